// INI ("private profile") files read and written the way the Windows profile functions do:
// case-insensitive sections and keys, the first match wins, values trimmed and unquoted on
// read, CR LF or LF accepted, "[Section]" / "key=value" lines with CR LF written. Bytes are
// Windows-1252 and are never converted. Every line the program does not change (comments,
// blank lines, lines it cannot make sense of) comes back byte for byte when the file is
// written, and a file is only ever replaced whole (temporary file + rename).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tunedeck::profile {

// Result of an operation that may fail; true on success.
struct Status {
    std::error_code error;
    explicit operator bool() const noexcept { return !error; }
};

// Compares Windows-1252 text without regard to case (ASCII and the accented letters).
bool equalsNoCase(std::string_view a, std::string_view b);
// Windows-1252 upper-case of one byte.
unsigned char upperCase(unsigned char c);

// The leading integer of a text as GetPrivateProfileInt reads it: blanks skipped, an
// optional sign, decimal digits up to the first other character, wrapping at 32 bits.
// A text without digits gives 0.
int leadingInt(std::string_view text);

// One INI file in memory: the exact lines of the file plus the operations on them.
class Document {
public:
    Document() = default;
    static Document parse(std::string_view bytes);
    // The file's bytes: unchanged lines as they were read, changed ones in the written form.
    std::string serialize() const;

    // The value of the first `key` in the first section named `section`, trimmed and with
    // one pair of enclosing quotes (double or single) removed; nothing when absent.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    bool hasSection(std::string_view section) const;
    // Section names in file order, each name once (the first spelling).
    std::vector<std::string> sections() const;
    // Key names of the first section named `section`, in file order, each once.
    std::vector<std::string> keys(std::string_view section) const;
    // "key", "value" pairs of that section (values as get() returns them), in file order.
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

    // Sets a key: an existing key's line becomes "key=value" (the key keeps its spelling in
    // the file); a new key goes after the last non-blank line of its section; a new section
    // goes at the end of the file after a blank line. The value is written as given. Fails
    // (invalid_argument) for names or values holding CR, LF or NUL, an empty key or a key
    // holding '=' or beginning with '[' or ';', since such a line could not be read back.
    Status set(std::string_view section, std::string_view key, std::string_view value);
    // Removes the key from the first section of that name; false when it was not there.
    bool removeKey(std::string_view section, std::string_view key);
    // Removes every section of that name with all its lines; false when there was none.
    bool removeSection(std::string_view section);

private:
    struct Line {
        std::string text; // without the line end
        std::string eol;  // "\r\n", "\n" or "" (last line without an end)
    };
    std::vector<Line> lines_;
};

// Reads a whole file. A missing file is an empty text, not an error.
Status readFile(const std::filesystem::path& file, std::string& bytes);
// Replaces a file with `bytes` through a temporary file in the same folder and a rename,
// so the old file stays whole when anything fails (files::writeAtomic). A symbolic link is followed (the link
// stays), an existing file keeps its permission bits, a new one gets 0666 less the umask.
Status writeFileAtomic(const std::filesystem::path& file, std::string_view bytes);

// The profile functions on a file. Reads of a missing or unreadable file give the default.
// GetPrivateProfileString: the value, or `def` without its trailing blanks.
std::string readString(const std::filesystem::path& file, std::string_view section,
                       std::string_view key, std::string_view def = {});
// GetPrivateProfileInt: the leading integer of the value; `def` when the key is missing or
// its value empty.
int readInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
            int def);
// WritePrivateProfileString with a key and a value: creates file, section and key as needed.
Status writeString(const std::filesystem::path& file, std::string_view section,
                   std::string_view key, std::string_view value);
// WritePrivateProfileString with a null value: removes the key (success when it was absent).
Status deleteKey(const std::filesystem::path& file, std::string_view section,
                 std::string_view key);
// WritePrivateProfileString with a null key: removes the section (success when absent).
Status deleteSection(const std::filesystem::path& file, std::string_view section);
std::vector<std::string> sectionNames(const std::filesystem::path& file);
std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section);

} // namespace tunedeck::profile
