// String functions on Windows-1252 byte strings, with the old run time's 1-based positions
// and argument checks. No <cctype>: its answers depend on the process locale.
#include "platform/vbrt.h"

#include <algorithm>

namespace tunedeck::vbrt {

namespace {

// The sign is tested before the cast because -1 as a size_t is a huge count, which substr would
// clip to the whole text instead of reporting an error.
size_t checkedLength(long length) {
    if (length < 0) throw InvalidCall();
    return static_cast<size_t>(length);
}

// Bytes 0xE0 to 0xFE sit 32 above their capitals, so 0xE9 becomes 0xC9; 0xF7 is the division sign
// and stays. The switch covers letters whose partner lies elsewhere. 0xDF has no capital in this
// code page and is returned unchanged.
unsigned char upper1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
    }
}

// Mirror of upper1252; here the byte to leave alone inside the letter range is 0xD7, the
// multiplication sign.
unsigned char lower1252(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
    }
}

// One byte in gives one byte out, so a position in the result is the same position in the source.
// InStr depends on this.
template <typename F>
std::string mapBytes(std::string_view text, F f) {
    std::string out(text);
    for (char& ch : out) ch = static_cast<char>(f(static_cast<unsigned char>(ch)));
    return out;
}

}  // namespace

std::string Left(std::string_view text, long length) {
    return std::string(text.substr(0, checkedLength(length)));
}

std::string Right(std::string_view text, long length) {
    // Without the cap, a length above the text size would make the subtraction below wrap around.
    const size_t n = std::min(checkedLength(length), text.size());
    return std::string(text.substr(text.size() - n));
}

std::string Mid(std::string_view text, long start) {
    if (start < 1) throw InvalidCall();
    const size_t from = static_cast<size_t>(start - 1);
    // A start past the end gives an empty string; substr alone would throw std::out_of_range
    // there. For "abc", start 4 gives from = 3 and an empty result.
    return from >= text.size() ? std::string() : std::string(text.substr(from));
}

std::string Mid(std::string_view text, long start, long length) {
    if (start < 1) throw InvalidCall();
    const size_t n = checkedLength(length);
    const size_t from = static_cast<size_t>(start - 1);
    return from >= text.size() ? std::string() : std::string(text.substr(from, n));
}

long InStr(std::string_view text, std::string_view find) {
    return InStr(1, text, find, Compare::Binary);
}

// The result counts from the beginning of text, not from start: searching "abcabc" for "b" from 3
// gives 5. The order of the early returns matters: an empty text or a start past the end gives 0
// even when find is empty, otherwise an empty find matches at start.
long InStr(long start, std::string_view text, std::string_view find, Compare compare) {
    if (start < 1) throw InvalidCall();
    const size_t from = static_cast<size_t>(start - 1);
    if (text.empty() || from >= text.size()) return 0;
    if (find.empty()) return start;
    size_t at;
    if (compare == Compare::Text) {
        const std::string t = UCase(text), f = UCase(find);
        at = t.find(f, from);
    } else {
        at = text.find(find, from);
    }
    return at == std::string_view::npos ? 0 : static_cast<long>(at + 1);
}

std::string LTrim(std::string_view text) {
    const size_t i = text.find_first_not_of(' ');
    return i == std::string_view::npos ? std::string() : std::string(text.substr(i));
}

std::string RTrim(std::string_view text) {
    const size_t i = text.find_last_not_of(' ');
    return i == std::string_view::npos ? std::string() : std::string(text.substr(0, i + 1));
}

// The string RTrim returns lives until the whole expression ends, so the view LTrim takes of it
// stays valid. Only blanks are removed; tabs and line ends stay.
std::string Trim(std::string_view text) { return LTrim(RTrim(text)); }

std::string UCase(std::string_view text) { return mapBytes(text, upper1252); }
std::string LCase(std::string_view text) { return mapBytes(text, lower1252); }

std::string Space(long count) { return std::string(checkedLength(count), ' '); }

std::string String(long count, char character) {
    return std::string(checkedLength(count), character);
}

std::string String(long count, std::string_view firstOf) {
    // Tested before the count, so an empty text throws even when count is 0.
    if (firstOf.empty()) throw InvalidCall();
    return String(count, firstOf.front());
}

std::string Chr(long code) {
    if (code < 0 || code > 255) throw InvalidCall();
    return std::string(1, static_cast<char>(static_cast<unsigned char>(code)));
}

int Asc(std::string_view text) {
    if (text.empty()) throw InvalidCall();
    // Going through unsigned char keeps the result in 0 to 255, matching Chr; where char is
    // signed, byte 0xE9 would otherwise give -23 instead of 233.
    return static_cast<unsigned char>(text.front());
}

std::string Replace(std::string_view text, std::string_view find, std::string_view replacement) {
    // An empty find would match at pos without ever moving it, and the loop would not end.
    if (find.empty()) return std::string(text);
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find(find, pos);
        if (at == std::string_view::npos) break;
        out.append(text, pos, at - pos);
        out.append(replacement);
        // Searching resumes after the match in the source, so inserted text is not searched again:
        // replacing "a" by "aa" in "aa" gives "aaaa".
        pos = at + find.size();
    }
    out.append(text, pos);
    return out;
}

// An empty text gives no parts at all, not one empty part. Otherwise there is one part more than
// delimiters found, so "a,,b" gives "a", "" and "b", and "a," ends with an empty part.
std::vector<std::string> Split(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    if (delimiter.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find(delimiter, pos);
        if (at == std::string_view::npos) break;
        parts.emplace_back(text.substr(pos, at - pos));
        pos = at + delimiter.size();
    }
    parts.emplace_back(text.substr(pos));
    return parts;
}

// ---------------------------------------------------------------------------------------

std::string TrimAtNul(std::string_view text) {
    // With no NUL, find returns npos and substr keeps the whole text.
    return std::string(text.substr(0, text.find('\0')));
}

// Commas turn into blanks and other non-digits vanish, so "1,250 rpm" becomes "1 250".
std::string DigitsOnly(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') out.push_back(ch);
        else if (ch == ',') out.push_back(' ');
    }
    return out;
}

void LfToCrLf(std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks back in the source, not in out, so both breaks of "\n\n" get a CR while an
        // existing CR LF pair is left alone. Running it twice changes nothing more.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(text[i]);
    }
    text.swap(out);
}

// Returns whether value was changed. NaN fails both comparisons and passes through with false, so
// a later CInt still throws on it.
bool ClampToInteger(float& value) {
    if (value > 32767.0f) {
        value = 32767.0f;
        return true;
    }
    if (value < -32768.0f) {
        value = -32768.0f;
        return true;
    }
    return false;
}

bool ClampToLong(float& value) {
    // Compared as doubles: the float nearest 2147483647 is 2147483648, which is above it.
    // The replacement values are the largest floats that still convert to 32 bits.
    const double v = value;
    // 2147483648.0f is caught here; compared as floats, the limit would round up to that same
    // value and the test would miss it.
    if (v > 2147483647.0) {
        value = 2147399936.0f;
        return true;
    }
    if (v < -2147483648.0) {
        value = -2147399936.0f;
        return true;
    }
    return false;
}

// count_ is both the number of items and the next free slot. A full stack refuses the item and
// stays as it was.
bool clsStack::push(std::string_view item) {
    if (count_ >= kCapacity) return false;
    items_[count_++] = std::string(item);
    return true;
}

std::string clsStack::pop() {
    if (count_ == 0) return std::string();
    std::string top = std::move(items_[--count_]);
    // A moved-from string has unspecified content, so the slot is emptied explicitly.
    items_[count_].clear();
    return top;
}

void clsStack::StackClear() {
    for (int16_t i = 0; i < count_; ++i) items_[i].clear();
    count_ = 0;
}

}  // namespace tunedeck::vbrt
