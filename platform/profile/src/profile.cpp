/*
 * Keeps an INI file as a list of exact lines and interprets them afresh on each lookup, so that
 * text nobody changed can be written back as it was. Lookups load the file, classify its lines,
 * find the line ranges of the wanted section and search the first one. Changes go through one
 * routine that holds a lock while it reads the file, applies the edit to the parsed lines and
 * replaces the file whole. Lookups take no lock and rely on that replacement to see either the old
 * content or the new.
 */
#include "platform/profile.h"

#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunedeck::profile {

namespace {

// The blanks the profile functions trim (C isspace in the "C" locale).
bool isBlank(char c) {
    // Spelled out instead of calling isspace, which depends on the locale and is undefined for
    // negative char values. The Windows-1252 no-break space (0xA0) is not trimmed.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::error_code lastErrno() { return {errno, std::generic_category()}; }

enum class Kind { Other, Section, Key };

// Both views point into the text given to classify, so they are valid only until that line is
// changed or moved.
struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed, quotes kept
};

// Reads one line as the profile functions do. Lines that are neither a section header
// nor "key=value" (blank lines, ';' comments, a '[' without ']', a line without '=' or
// with an empty key) are kept in the file but take no part in lookups.
Parsed classify(std::string_view text) {
    Parsed p;
    std::string_view s = trim(text);
    if (s.empty() || s.front() == ';')
        return p;
    if (s.front() == '[') {
        // The last ']' closes the name and what follows it is ignored: "[a]b] x" is the section
        // "a]b". For "[]" the length is 0 and the name is empty.
        std::size_t close = s.rfind(']');
        if (close == std::string_view::npos)
            return p;
        p.kind = Kind::Section;
        p.name = trim(s.substr(1, close - 1));
        return p;
    }
    // The first '=' separates, so "a=b=c" is key "a" with value "b=c".
    std::size_t eq = s.find('=');
    if (eq == std::string_view::npos)
        return p;
    std::string_view key = trim(s.substr(0, eq));
    if (key.empty())
        return p;
    p.kind = Kind::Key;
    p.name = key;
    p.value = trim(s.substr(eq + 1));
    return p;
}

// Takes off one matching pair only, so blanks inside the quotes survive. A lone quote or a mixed
// pair such as "x' stays as it is; the size test keeps a single quote character from being taken
// for both ends.
std::string unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool hasLineBreakOrNul(std::string_view s) {
    // The explicit length 3 is needed because a view built from the plain literal would end before
    // the NUL.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Serialises read-modify-write of profile files: a mutex between threads, and an flock on
// the file's folder between processes (the file itself is replaced by rename, so it cannot
// carry the lock). Without a readable folder only the mutex holds.
class FolderLock {
public:
    // The mutex is taken first and released last: the destructor body closes the descriptor before
    // guard_ is destroyed. The mutex is not recursive, so code running under this lock must not
    // call another function that changes a profile file.
    explicit FolderLock(const std::filesystem::path& file) : guard_(mutex()) {
        std::filesystem::path dir = file.parent_path();
        if (dir.empty())
            dir = ".";
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            // A signal can interrupt the blocking call, in which case it is repeated; any other
            // failure leaves only the mutex in force.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the flock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    // One mutex serves the whole process, so changes to unrelated files also wait for each other.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

// The lock spans reading, editing and replacing. Without that, two writers could start from the
// same content and the later one would undo the other's change. The callback edits the document
// and sets `changed`; if it returns an error, the file is left alone.
template <class Change>
Status modifyFile(const std::filesystem::path& file, Change change) {
    FolderLock lock(file);
    std::string bytes;
    if (Status st = readFile(file, bytes); !st)
        return st; // never replace a file that could not be read
    Document doc = Document::parse(bytes);
    bool changed = false;
    if (Status st = change(doc, changed); !st)
        return st;
    if (!changed) {
        // Nothing to write, but what a killed writer left is cleared all the same.
        files::removeStaleTemporaries(file);
        return {};
    }
    return writeFileAtomic(file, doc.serialize());
}

} // namespace

unsigned char upperCase(unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 32);
    // Accented letters lie 32 apart, for example 0xE9 to 0xC9. 0xFF stays out of the range because
    // 0xFF - 32 is 0xDF, a different letter, and its capital is 0x9F.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) // à..þ except ÷
        return static_cast<unsigned char>(c - 32);
    switch (c) {
    case 0x9A: return 0x8A; // š
    case 0x9C: return 0x8C; // œ
    case 0x9E: return 0x8E; // ž
    case 0xFF: return 0x9F; // ÿ
    default: return c;
    }
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Upper-casing maps one byte to one byte, so texts of different length cannot be equal.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperCase(static_cast<unsigned char>(a[i])) != upperCase(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int leadingInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Unsigned arithmetic makes the wrap well defined, where signed overflow would not be.
    // "4294967297" gives 1 and "4294967295" gives -1 after the cast.
    std::uint32_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10u + static_cast<std::uint32_t>(text[i] - '0');
    if (negative)
        v = 0u - v;
    return static_cast<int>(v);
}

// Each byte goes into either the text or the end of exactly one line, which is what lets serialize
// return the input unchanged. Empty input gives no lines, and a CR without an LF after it stays in
// the text.
Document Document::parse(std::string_view bytes) {
    Document d;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t lf = bytes.find('\n', pos);
        Line line;
        if (lf == std::string_view::npos) {
            line.text.assign(bytes.substr(pos));
            pos = bytes.size();
        } else {
            std::size_t end = lf;
            // The check against `pos` keeps the look back inside the current line; for an LF at
            // the very start of the input it would otherwise read before the buffer.
            if (end > pos && bytes[end - 1] == '\r') {
                --end;
                line.eol = "\r\n";
            } else {
                line.eol = "\n";
            }
            line.text.assign(bytes.substr(pos, end - pos));
            pos = lf + 1;
        }
        d.lines_.push_back(std::move(line));
    }
    return d;
}

std::string Document::serialize() const {
    std::string out;
    for (const Line& l : lines_) {
        out += l.text;
        out += l.eol;
    }
    return out;
}

namespace {

// [begin, end) line ranges of the sections named `section`, in file order. The header is
// at `begin`.
template <class Lines>
std::vector<std::pair<std::size_t, std::size_t>> sectionRanges(const Lines& lines,
                                                                std::string_view section) {
    // For the lines "[A]", "x=1", "[B]", "[a]" and the name "a" the result is {0,2} and {3,4}. A
    // range is opened as if it ran to the end of the file and is shortened when the next header
    // turns up, whatever that header's name.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    section = trim(section);
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed p = classify(lines[i].text);
        if (p.kind != Kind::Section)
            continue;
        if (inside)
            ranges.back().second = i;
        inside = equalsNoCase(p.name, section);
        if (inside)
            ranges.push_back({i, lines.size()});
    }
    return ranges;
}

} // namespace

std::optional<std::string> Document::get(std::string_view section, std::string_view key) const {
    auto ranges = sectionRanges(lines_, section);
    if (ranges.empty())
        return std::nullopt;
    key = trim(key);
    // Only the first section of that name is searched; a key that stands only in a later section
    // of the same name counts as absent.
    for (std::size_t i = ranges.front().first + 1; i < ranges.front().second; ++i) {
        Parsed p = classify(lines_[i].text);
        if (p.kind == Kind::Key && equalsNoCase(p.name, key))
            return unquote(p.value);
    }
    return std::nullopt;
}

bool Document::hasSection(std::string_view section) const {
    return !sectionRanges(lines_, section).empty();
}

std::vector<std::string> Document::sections() const {
    std::vector<std::string> names;
    for (const Line& l : lines_) {
        Parsed p = classify(l.text);
        if (p.kind != Kind::Section)
            continue;
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || equalsNoCase(n, p.name);
        if (!seen)
            names.emplace_back(p.name);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> Document::entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    auto ranges = sectionRanges(lines_, section);
    if (ranges.empty())
        return out;
    for (std::size_t i = ranges.front().first + 1; i < ranges.front().second; ++i) {
        Parsed p = classify(lines_[i].text);
        if (p.kind != Kind::Key)
            continue;
        // Later duplicates are skipped, so the pairs listed here agree with what get returns for
        // each key.
        bool seen = false;
        for (const auto& e : out)
            seen = seen || equalsNoCase(e.first, p.name);
        if (!seen)
            out.emplace_back(std::string(p.name), unquote(p.value));
    }
    return out;
}

std::vector<std::string> Document::keys(std::string_view section) const {
    std::vector<std::string> names;
    for (auto& e : entries(section))
        names.push_back(std::move(e.first));
    return names;
}

Status Document::set(std::string_view section, std::string_view key, std::string_view value) {
    // Names are trimmed before the checks, so a key of blanks counts as empty and is refused. The
    // value is not trimmed: " x" is stored with its blank but reads back as "x". All checks come
    // before the first edit, so a refused call leaves the lines untouched.
    section = trim(section);
    key = trim(key);
    if (hasLineBreakOrNul(section) || hasLineBreakOrNul(key) || hasLineBreakOrNul(value) ||
        key.empty() || key.find('=') != std::string_view::npos || key.front() == '[' ||
        key.front() == ';')
        return {std::make_error_code(std::errc::invalid_argument)};

    auto ranges = sectionRanges(lines_, section);
    if (ranges.empty()) {
        // An empty document gets no leading blank line. Otherwise a last line without an end must
        // get one first, or the header would be joined to it, as in "a=1[New]".
        if (!lines_.empty()) {
            if (lines_.back().eol.empty())
                lines_.back().eol = "\r\n";
            if (!trim(lines_.back().text).empty())
                lines_.push_back({"", "\r\n"});
        }
        lines_.push_back({"[" + std::string(section) + "]", "\r\n"});
        lines_.push_back({std::string(key) + "=" + std::string(value), "\r\n"});
        return {};
    }

    auto [begin, end] = ranges.front();
    // Starting at the header puts the first key of an empty section directly below it.
    std::size_t lastNonBlank = begin;
    for (std::size_t i = begin + 1; i < end; ++i) {
        Parsed p = classify(lines_[i].text);
        // The comparison uses the stored value with its quotes, so setting x where the file has
        // "x" in quotes rewrites the line without them. The new text copies the name before the
        // line it points into is overwritten.
        if (p.kind == Kind::Key && equalsNoCase(p.name, key)) {
            // The same value leaves the line as it stands, blanks and all.
            if (p.value != value)
                lines_[i].text = std::string(p.name) + "=" + std::string(value);
            return {};
        }
        if (!trim(lines_[i].text).empty())
            lastNonBlank = i;
    }
    if (lines_[lastNonBlank].eol.empty())
        lines_[lastNonBlank].eol = "\r\n";
    // With the header at 0, "a=1" at 1, a blank line at 2 and the next header at 3, the new key
    // goes in at index 2 and the blank line still separates the sections. Comments count as
    // non-blank, so the key goes below them too.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastNonBlank) + 1,
                  Line{std::string(key) + "=" + std::string(value), "\r\n"});
    return {};
}

bool Document::removeKey(std::string_view section, std::string_view key) {
    auto ranges = sectionRanges(lines_, section);
    if (ranges.empty())
        return false;
    key = trim(key);
    bool removed = false;
    auto [begin, end] = ranges.front();
    // Runs from the last line of the section back to the one after the header, so an erase shifts
    // only lines already visited. All duplicates go, since one left behind would become the value
    // that get finds.
    for (std::size_t i = end; i-- > begin + 1;) {
        Parsed p = classify(lines_[i].text);
        if (p.kind == Kind::Key && equalsNoCase(p.name, key)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    return removed;
}

bool Document::removeSection(std::string_view section) {
    auto ranges = sectionRanges(lines_, section);
    // The ranges are erased from the last to the first, which keeps the indices of the earlier
    // ones valid.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(it->first),
                     lines_.begin() + static_cast<std::ptrdiff_t>(it->second));
    return !ranges.empty();
}

Status readFile(const std::filesystem::path& file, std::string& bytes) {
    bytes.clear();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that does not exist counts as empty. Other errors are returned, and
        // modifyFile depends on that to avoid overwriting content it could not read.
        if (errno == ENOENT)
            return {};
        return {lastErrno()};
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The error is saved before the close, which may change errno, and a partly read text
            // is dropped so that the caller cannot mistake it for the whole file.
            Status st{lastErrno()};
            ::close(fd);
            bytes.clear();
            return st;
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

Status writeFileAtomic(const std::filesystem::path& file, std::string_view bytes) {
    return {files::writeAtomic(file, bytes)};
}

namespace {
// The parsed document owns copies of its lines, so it does not depend on the local buffer.
Document load(const std::filesystem::path& file) {
    std::string bytes;
    readFile(file, bytes); // an unreadable file reads as empty: the defaults apply
    return Document::parse(bytes);
}
} // namespace

std::string readString(const std::filesystem::path& file, std::string_view section,
                       std::string_view key, std::string_view def) {
    // A key that is present with an empty value gives an empty string, not the default.
    if (auto v = load(file).get(section, key))
        return *v;
    while (!def.empty() && def.back() == ' ')
        def.remove_suffix(1);
    return std::string(def);
}

int readInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
            int def) {
    auto v = load(file).get(section, key);
    // Quotes are already removed, so a value of two quotes counts as empty and gives the default.
    // A value without leading digits, such as "abc", gives 0.
    if (!v || v->empty())
        return def;
    return leadingInt(*v);
}

Status writeString(const std::filesystem::path& file, std::string_view section,
                   std::string_view key, std::string_view value) {
    return modifyFile(file, [&](Document& doc, bool& changed) {
        // Whole texts are compared because set can rewrite a line to the same bytes: "k= x" set to
        // " x" differs from the trimmed value but yields the same line. The file is then not
        // replaced.
        std::string before = doc.serialize();
        Status st = doc.set(section, key, value);
        changed = st && doc.serialize() != before;
        return st;
    });
}

Status deleteKey(const std::filesystem::path& file, std::string_view section,
                 std::string_view key) {
    return modifyFile(file, [&](Document& doc, bool& changed) {
        // For a missing file or key nothing changes, so the call succeeds without creating a file.
        changed = doc.removeKey(section, key);
        return Status{};
    });
}

Status deleteSection(const std::filesystem::path& file, std::string_view section) {
    return modifyFile(file, [&](Document& doc, bool& changed) {
        changed = doc.removeSection(section);
        return Status{};
    });
}

std::vector<std::string> sectionNames(const std::filesystem::path& file) {
    return load(file).sections();
}

std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section) {
    return load(file).keys(section);
}

} // namespace tunedeck::profile
