// Number reading, conversion and writing. Everything goes through std::from_chars /
// std::to_chars, which ignore the locale, so a decimal-comma desktop never changes a value
// sent to a drive or written to a file.
#include "platform/vbrt.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tunedeck::vbrt {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Walks a text while skipping the characters the reader ignores wherever they stand.
class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) { skip(); }
    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[i_]; }
    void advance() {
        ++i_;
        skip();
    }

private:
    void skip() {
        while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
    }
    std::string_view s_;
    size_t i_ = 0;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "&H..." / "&O..." after the "&": the old run time's integer literal rules.
double readRadixLiteral(Cursor& c) {
    const char kind = c.peek();
    int radix;
    if (kind == 'H' || kind == 'h') {
        radix = 16;
    } else if (kind == 'O' || kind == 'o') {
        radix = 8;
    } else {
        return 0.0;
    }
    c.advance();
    uint64_t acc = 0;
    bool wide = false;  // more than 32 bits of value were read
    for (;;) {
        const int d = hexValue(c.peek());
        if (d < 0 || d >= radix) break;
        acc = acc * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
        if (acc > 0xFFFFFFFFull) {
            acc &= 0xFFFFFFFFull;
            wide = true;
        }
        c.advance();
    }
    if (!wide && acc <= 0xFFFF) return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(acc)));
    return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(acc)));
}

}  // namespace

double Val(std::string_view text) {
    Cursor c(text);
    if (c.peek() == '&') {
        c.advance();
        return readRadixLiteral(c);
    }
    bool negative = false;
    if (c.peek() == '+' || c.peek() == '-') {
        negative = c.peek() == '-';
        c.advance();
    }
    // Collect the significant digits and the position of the decimal point; leading zeros
    // are dropped so a long run of them costs nothing.
    std::string digits;   // significant digits, at most 800 (enough to round a double)
    long long exp10 = 0;  // value = digits (as an integer) * 10^exp10
    bool anyDigit = false;
    bool seenPoint = false;
    bool sticky = false;
    for (;;) {
        const char ch = c.peek();
        if (isDigit(ch)) {
            anyDigit = true;
            if (!(digits.empty() && ch == '0')) {
                if (digits.size() < 800) {
                    digits.push_back(ch);
                    if (seenPoint) --exp10;
                } else {
                    // Beyond what can decide the rounding: keep the magnitude, and whether
                    // anything but zeros was dropped.
                    if (!seenPoint) ++exp10;
                    if (ch != '0') sticky = true;
                }
            } else if (seenPoint) {
                --exp10;  // a leading zero after the point still shifts the value
            }
            c.advance();
        } else if (ch == '.' && !seenPoint) {
            seenPoint = true;
            c.advance();
        } else {
            break;
        }
    }
    if (!anyDigit) return 0.0;

    const char e = c.peek();
    if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
        c.advance();
        bool expNegative = false;
        if (c.peek() == '+' || c.peek() == '-') {
            expNegative = c.peek() == '-';
            c.advance();
        }
        long long expValue = 0;
        while (isDigit(c.peek())) {
            if (expValue < 100000) expValue = expValue * 10 + (c.peek() - '0');
            c.advance();
        }
        exp10 += expNegative ? -expValue : expValue;
    }
    if (digits.empty()) return 0.0;
    if (sticky) {  // a dropped non-zero tail still lifts a value off an exact halfway point
        digits.push_back('1');
        --exp10;
    }

    // Magnitude of the leading digit: value = d.ddd * 10^(magnitude).
    const long long magnitude = exp10 + static_cast<long long>(digits.size()) - 1;
    double value;
    if (magnitude > 400) {
        value = std::numeric_limits<double>::max();
    } else if (magnitude < -400) {
        value = 0.0;
    } else {
        std::string number = digits;
        number += 'e';
        number += std::to_string(exp10);
        const auto res = std::from_chars(number.data(), number.data() + number.size(), value,
                                         std::chars_format::scientific);
        if (res.ec == std::errc::result_out_of_range) {
            value = magnitude > 0 ? std::numeric_limits<double>::max() : 0.0;
        } else if (res.ec != std::errc()) {
            value = 0.0;
        }
        if (std::isinf(value)) value = std::numeric_limits<double>::max();
    }
    return negative ? -value + 0.0 : value;
}

// ---------------------------------------------------------------------------------------

double RoundHalfEven(double value) {
    if (!std::isfinite(value)) return value;
    const double f = std::floor(value);
    const double d = value - f;  // exact: the fraction of a double is representable
    if (d > 0.5) return f + 1.0;
    if (d < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

std::optional<int16_t> tryCInt(double value) {
    const double r = RoundHalfEven(value);
    if (!(r >= -32768.0 && r <= 32767.0)) return std::nullopt;
    return static_cast<int16_t>(r);
}

std::optional<int32_t> tryCLng(double value) {
    const double r = RoundHalfEven(value);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return std::nullopt;
    return static_cast<int32_t>(r);
}

int16_t CInt(double value) {
    if (auto v = tryCInt(value)) return *v;
    throw Overflow();
}

int32_t CLng(double value) {
    if (auto v = tryCLng(value)) return *v;
    throw Overflow();
}

std::optional<float> tryCSng(double value) {
    if (std::isnan(value)) return static_cast<float>(value);
    if (std::isinf(value)) return std::nullopt;
    // Values that round to the largest float still fit; from half a step above it they
    // would round to infinity (the step at the top of the float range is 2^104).
    constexpr double limit = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
    if (value >= limit || value <= -limit) return std::nullopt;
    return static_cast<float>(value);
}

float CSng(double value) {
    if (auto v = tryCSng(value)) return *v;
    throw Overflow();
}

double Int(double value) { return std::floor(value); }
double Fix(double value) { return std::trunc(value); }

// ---------------------------------------------------------------------------------------

namespace {

std::string nonFinite(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

// %.{precision}G in the C locale, as the old run time's general number form.
template <typename T>
std::string general(T value, int precision) {
    if (!std::isfinite(value)) return nonFinite(static_cast<double>(value));
    if (value == 0) return "0";
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::general, precision);
    std::string s(buf.data(), res.ptr);
    for (char& ch : s)
        if (ch == 'e') ch = 'E';
    return s;
}

std::string withSignPosition(std::string s) {
    // The old Str: no zero before the point, a blank in the sign position.
    if (s.size() > 1 && s[0] == '0' && s[1] == '.') s.erase(0, 1);
    else if (s.size() > 2 && s[0] == '-' && s[1] == '0' && s[2] == '.') s.erase(1, 1);
    if (s[0] != '-') s.insert(s.begin(), ' ');
    return s;
}

}  // namespace

std::string CStr(double value) { return general(value, 15); }
std::string Str(double value) { return withSignPosition(CStr(value)); }
std::string CStrSingle(float value) { return general(value, 7); }
std::string StrSingle(float value) { return withSignPosition(CStrSingle(value)); }

// ---------------------------------------------------------------------------------------

namespace {

struct Picture {
    std::string_view prefix, suffix;
    int minInt = 0;       // integer digits always shown
    bool grouping = false;
    bool point = false;
    int minDec = 0, maxDec = 0;
    bool literalOnly = false;  // no digit placeholders: the picture is shown as it stands
};

bool isPlaceholder(char c) { return c == '0' || c == '#'; }

Picture parsePicture(std::string_view p) {
    Picture pic;
    size_t first = p.size(), last = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (isPlaceholder(p[i]) || p[i] == '.') {
            if (first == p.size()) first = i;
            last = i + 1;
        }
    }
    if (first == p.size()) {  // no placeholders at all: the text is a literal
        pic.prefix = p;
        pic.literalOnly = true;
        return pic;
    }
    pic.prefix = p.substr(0, first);
    pic.suffix = p.substr(last);
    const std::string_view field = p.substr(first, last - first);
    const size_t dot = field.find('.');
    const std::string_view intPart = field.substr(0, dot);
    int placeholders = 0, fromFirstZero = -1;
    bool placeholderSeen = false;
    for (char ch : intPart) {
        if (isPlaceholder(ch)) {
            if (ch == '0' && fromFirstZero < 0) fromFirstZero = 0;
            if (fromFirstZero >= 0) ++fromFirstZero;
            ++placeholders;
            placeholderSeen = true;
        } else if (ch == ',' && placeholderSeen) {
            pic.grouping = true;
        }
    }
    pic.minInt = fromFirstZero < 0 ? 0 : fromFirstZero;
    if (dot != std::string_view::npos) {
        pic.point = true;
        int n = 0;
        for (char ch : field.substr(dot + 1)) {
            if (!isPlaceholder(ch)) continue;
            ++n;
            if (ch == '0') pic.minDec = n;
        }
        pic.maxDec = n;
    }
    return pic;
}

// |value| as significant digits and the power of ten of the first: value = 0.DDDD * 10^point.
struct Digits {
    std::string digits;
    long point = 0;
};

template <typename T>
Digits significantDigits(T absValue, int count) {
    Digits d;
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), absValue,
                                   std::chars_format::scientific, count - 1);
    const std::string_view s(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
    const size_t e = s.find('e');
    for (char ch : s.substr(0, e))
        if (isDigit(ch)) d.digits.push_back(ch);
    int exp = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    d.point = exp + 1;
    return d;
}

std::string formatDigits(bool negative, Digits d, const Picture& pic) {
    if (pic.literalOnly) return std::string(pic.prefix);
    if (d.digits.find_first_not_of('0') == std::string::npos) d.point = 0;
    // Keep `kept` digits of the scaled value |v| * 10^maxDec, rounding half away from zero.
    const long kept = d.point + pic.maxDec;
    std::string n;
    if (kept <= 0) {
        n = (kept == 0 && !d.digits.empty() && d.digits[0] >= '5') ? "1" : "0";
    } else if (kept >= static_cast<long>(d.digits.size())) {
        n = d.digits + std::string(static_cast<size_t>(kept) - d.digits.size(), '0');
    } else {
        n = d.digits.substr(0, static_cast<size_t>(kept));
        if (d.digits[static_cast<size_t>(kept)] >= '5') {
            size_t i = n.size();
            while (i > 0 && n[i - 1] == '9') n[--i] = '0';
            if (i == 0) n.insert(n.begin(), '1');
            else ++n[i - 1];
        }
    }
    const size_t dec = static_cast<size_t>(pic.maxDec);
    if (n.size() <= dec) n.insert(0, dec + 1 - n.size(), '0');
    std::string intDigits = n.substr(0, n.size() - dec);
    std::string frac = n.substr(n.size() - dec);
    while (frac.size() > static_cast<size_t>(pic.minDec) && frac.back() == '0') frac.pop_back();
    const size_t nz = intDigits.find_first_not_of('0');
    intDigits.erase(0, nz == std::string::npos ? intDigits.size() : nz);
    if (intDigits.size() < static_cast<size_t>(pic.minInt))
        intDigits.insert(0, static_cast<size_t>(pic.minInt) - intDigits.size(), '0');
    if (pic.grouping && intDigits.size() > 3) {
        std::string grouped;
        const size_t lead = intDigits.size() % 3 == 0 ? 3 : intDigits.size() % 3;
        grouped.append(intDigits, 0, lead);
        for (size_t i = lead; i < intDigits.size(); i += 3) {
            grouped.push_back(',');
            grouped.append(intDigits, i, 3);
        }
        intDigits.swap(grouped);
    }
    std::string out;
    if (negative) out.push_back('-');
    out.append(pic.prefix);
    out.append(intDigits);
    if (pic.point) {
        out.push_back('.');
        out.append(frac);
    }
    out.append(pic.suffix);
    return out;
}

}  // namespace

std::string Format(double value, std::string_view picture) {
    if (picture.empty() || !std::isfinite(value)) return CStr(value);
    const Picture pic = parsePicture(picture);
    return formatDigits(std::signbit(value) && value != 0, significantDigits(std::fabs(value), 15), pic);
}

std::string FormatSingle(float value, std::string_view picture) {
    if (picture.empty() || !std::isfinite(value)) return CStrSingle(value);
    const Picture pic = parsePicture(picture);
    return formatDigits(std::signbit(value) && value != 0, significantDigits(std::fabs(value), 7), pic);
}

std::string FormatDecimal(std::string_view text, std::string_view picture) {
    std::string copy(text);
    for (char& ch : copy)
        if (ch == ',') ch = '.';
    return Format(Val(copy), picture);
}

namespace {

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether a number the reader found too large or too small for a double is too large: the
// decimal (or, for hexadecimal, binary) magnitude of its first significant digit, with its
// exponent, is above zero.
bool beyondRange(std::string_view number, bool hex) {
    const auto digit = [hex](char c) { return isDigit(c) || (hex && hexValue(c) >= 0); };
    const long long perDigit = hex ? 4 : 1;
    const char expMark = hex ? 'p' : 'e';
    size_t i = 0;
    long long magnitude = 0;
    bool significant = false;
    while (i < number.size() && digit(number[i])) {
        if (number[i] != '0') significant = true;
        if (significant) magnitude += perDigit;
        ++i;
    }
    if (i < number.size() && number[i] == '.') {
        ++i;
        while (!significant && i < number.size() && number[i] == '0') magnitude -= perDigit, ++i;
        while (i < number.size() && digit(number[i])) ++i;
    }
    if (i < number.size() && (number[i] == expMark || number[i] == expMark - 32)) {
        ++i;
        bool negative = false;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
        long long e = 0;
        while (i < number.size() && isDigit(number[i])) {
            if (e < 1000000) e = e * 10 + (number[i] - '0');
            ++i;
        }
        magnitude += negative ? -e : e;
    }
    return magnitude > 0;
}

}  // namespace

double CNumber(std::string_view t, size_t* used) {
    if (used) *used = 0;
    size_t i = 0;
    while (i < t.size() && isCSpace(t[i])) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // from_chars takes a "-" of its own; after the sign read here a second one is no number.
    if (i >= t.size() || t[i] == '-' || t[i] == '+') return 0.0;
    const char* first = t.data() + i;
    const char* last = t.data() + t.size();
    double value = 0.0;
    std::from_chars_result r{first, std::errc::invalid_argument};
    bool hex = false;
    if (last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        hex = true;
        if (last - first > 2 && first[2] != '-' && first[2] != '+')
            r = std::from_chars(first + 2, last, value, std::chars_format::hex);
        if (r.ec == std::errc::invalid_argument) r = {first + 1, std::errc()};  // "0x" alone is 0
        if (r.ptr == first + 1) hex = false;
    } else {
        r = std::from_chars(first, last, value, std::chars_format::general);
    }
    if (r.ec == std::errc::invalid_argument) return 0.0;
    if (r.ec == std::errc::result_out_of_range) {
        const std::string_view number(hex ? first + 2 : first, static_cast<size_t>(r.ptr - (hex ? first + 2 : first)));
        value = beyondRange(number, hex) ? HUGE_VAL : 0.0;
    }
    if (used) *used = static_cast<size_t>(r.ptr - t.data());
    return negative ? -value : value;
}

std::string CFormat(double value, char form, int precision) {
    std::chars_format fmt;
    switch (form) {
    case 'f': case 'F': fmt = std::chars_format::fixed; break;
    case 'e': case 'E': fmt = std::chars_format::scientific; break;
    default: fmt = std::chars_format::general; break;
    }
    if (precision < 0) precision = 6;
    // %f of a large value may take up to 309 digits before the point.
    std::array<char, 400> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, fmt, std::min(precision, 60));
    std::string out(buf.data(), res.ec == std::errc() ? res.ptr : buf.data());
    if (form == 'E' || form == 'G' || form == 'F')
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::optional<double> StrictNumber(std::string_view s) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) ++i, ++digits;
    }
    if (digits == 0 || digits > 40) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        size_t exponent = 0;
        while (i < s.size() && digit(s[i])) ++i, ++exponent;
        if (exponent == 0 || exponent > 3) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    const double v = CNumber(s);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> TypedNumber(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return StrictNumber(text);
}

}  // namespace tunedeck::vbrt
