/*
 * Keeps keys and typed values in a text file and finds them by key path and name. Parsing turns
 * lines into an ordered list of keys with their values, and serializing writes that list back in
 * the escaped form the parser accepts. Lookups normalize the key path first, then compare without
 * regard to case. The file-backed calls keep no store between them: reads search a freshly loaded
 * copy, while changes go through one routine that locks, reads, applies the change in memory and
 * replaces the file.
 */
#include "platform/registry.h"

#include "platform/atomic_file.h"

#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tunedeck::registry {

using profile::equalsNoCase;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

Status fail(std::errc e) { return {std::make_error_code(e)}; }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// `path` is `parent` itself or lies below it.
bool isWithin(std::string_view path, std::string_view parent) {
    if (parent.empty())
        return true;
    // The backslash test keeps siblings apart: with parent A\B, the path A\B\C has a backslash at
    // index 3 and matches, while A\BC has a letter there and does not.
    return equalsNoCase(path, parent) ||
           (path.size() > parent.size() && path[parent.size()] == '\\' &&
            startsWithNoCase(path, parent));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char kHex[] = "0123456789abcdef";

// Line breaks are escaped with the other control bytes, so a string stays on one line of the file:
// LF comes out as \x0a. Bytes from 0x80 up pass unchanged.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// Reads a quoted text at the start of `s` (which begins with '"'); moves `s` past it.
std::optional<std::string> unquote(std::string_view& s) {
    std::string out;
    // Index 0 is the opening quote. The caller's view moves only once the closing quote is found;
    // on failure it stays where it was.
    std::size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= s.size())
            return std::nullopt;
        char e = s[i + 1];
        if (e == '\\' || e == '"') {
            out += e;
            i += 2;
        } else if (e == 'x' && i + 3 < s.size() && hexDigit(s[i + 2]) >= 0 &&
                   hexDigit(s[i + 3]) >= 0) {
            // \x41 gives 4 * 16 + 1 = 65, the byte 'A'.
            out += static_cast<char>(hexDigit(s[i + 2]) * 16 + hexDigit(s[i + 3]));
            i += 4;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A bare name must survive the parser: a leading [ would read as a section header, ; as a comment,
// a lone @ as the default value, and an = would end the name early. Backslashes may stay, since
// only quoted names are unescaped.
bool bareNameOk(std::string_view n) {
    if (n.empty() || n.front() == '[' || n.front() == ';' || n.front() == '@' ||
        isBlank(n.front()) || isBlank(n.back()))
        return false;
    for (char ch : n) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '=' || c == '"' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

std::string writeName(std::string_view n) {
    if (n.empty())
        return "@";
    return bareNameOk(n) ? std::string(n) : quote(n);
}

std::string writeData(const Value& v) {
    switch (v.type) {
    case Type::String:
        return quote(v.text);
    case Type::Dword: {
        std::string out = "dword:";
        // Eight digits from the highest four bits down, leading zeros kept: 1000 gives 000003e8.
        for (int shift = 28; shift >= 0; shift -= 4)
            out += kHex[(v.dword >> shift) & 15];
        return out;
    }
    case Type::Binary: {
        std::string out = "hex:";
        for (std::size_t i = 0; i < v.bytes.size(); ++i) {
            if (i)
                out += ',';
            out += kHex[v.bytes[i] >> 4];
            out += kHex[v.bytes[i] & 15];
        }
        return out;
    }
    }
    return {};
}

std::optional<Value> readData(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '"') {
        auto text = unquote(s);
        if (!text || !trim(s).empty())
            return std::nullopt;
        return Value::ofString(*text);
    }
    if (startsWithNoCase(s, "dword:")) {
        s = trim(s.substr(6));
        // Eight hex digits fill 32 bits, so the loop below cannot overflow. Fewer are accepted:
        // 3e8 runs through 3, 62 and 1000.
        if (s.empty() || s.size() > 8)
            return std::nullopt;
        std::uint32_t v = 0;
        for (char c : s) {
            int d = hexDigit(c);
            if (d < 0)
                return std::nullopt;
            v = v * 16u + static_cast<std::uint32_t>(d);
        }
        return Value::ofDword(v);
    }
    if (startsWithNoCase(s, "hex:")) {
        s = trim(s.substr(4));
        std::vector<std::uint8_t> bytes;
        // With nothing after the colon the loop is skipped and the value is an empty binary, which
        // writeData writes the same way.
        while (!s.empty()) {
            std::size_t comma = s.find(',');
            std::string_view item = trim(s.substr(0, comma));
            // Two digits at most keep b within 255. An empty item, as in 01,,02, rejects the whole
            // value.
            if (item.empty() || item.size() > 2)
                return std::nullopt;
            unsigned b = 0;
            for (char c : item) {
                int d = hexDigit(c);
                if (d < 0)
                    return std::nullopt;
                b = b * 16u + static_cast<unsigned>(d);
            }
            bytes.push_back(static_cast<std::uint8_t>(b));
            if (comma == std::string_view::npos)
                break;
            s = s.substr(comma + 1);
            if (trim(s).empty())
                return std::nullopt; // a trailing comma
        }
        return Value::ofBinary(std::move(bytes));
    }
    return std::nullopt;
}

// One "name=data" line; nothing when malformed.
std::optional<NamedValue> readValueLine(std::string_view line) {
    // The line must not be empty, because front() is read at once; parse skips empty lines before
    // calling.
    NamedValue nv;
    std::string_view rest = line;
    if (rest.front() == '"') {
        auto name = unquote(rest);
        if (!name)
            return std::nullopt;
        rest = trim(rest);
        if (rest.empty() || rest.front() != '=')
            return std::nullopt;
        nv.name = std::move(*name);
        rest.remove_prefix(1);
    } else {
        std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        std::string_view name = trim(rest.substr(0, eq));
        if (name.empty())
            return std::nullopt;
        // A bare @ leaves the name empty, meaning the default value. A quoted "@" takes the branch
        // above and stays a value named @.
        if (name != "@")
            nv.name = std::string(name);
        rest.remove_prefix(eq + 1);
    }
    auto v = readData(rest);
    if (!v)
        return std::nullopt;
    nv.value = std::move(*v);
    return nv;
}

} // namespace

Value Value::ofString(std::string_view s) {
    Value v;
    v.type = Type::String;
    v.text = std::string(s);
    return v;
}

Value Value::ofDword(std::uint32_t d) {
    Value v;
    v.type = Type::Dword;
    v.dword = d;
    return v;
}

Value Value::ofBinary(std::vector<std::uint8_t> b) {
    Value v;
    v.type = Type::Binary;
    v.bytes = std::move(b);
    return v;
}

std::size_t Value::dataSize() const {
    switch (type) {
    case Type::String: return text.size() + 1;
    case Type::Dword: return 4;
    case Type::Binary: return bytes.size();
    }
    return 0;
}

std::optional<std::string> normalizeKey(std::string_view key) {
    // The explicit length 3 brings the NUL into the search set. Line breaks are refused because a
    // key has to fit on one header line.
    if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::nullopt;
    while (!key.empty() && (isBlank(key.front()) || key.front() == '\\'))
        key.remove_prefix(1);
    while (!key.empty() && (isBlank(key.back()) || key.back() == '\\'))
        key.remove_suffix(1);
    // The ends are already stripped, so a double backslash here is an empty component inside the
    // path. The result may still be an empty string, which callers needing a real key must test
    // for.
    if (key.find("\\\\") != std::string_view::npos)
        return std::nullopt;
    return std::string(key);
}

Store Store::parse(std::string_view text) {
    Store st;
    Key* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // Cleared before the header is checked, so values under an unreadable header are
            // dropped instead of landing in the previous key.
            current = nullptr;
            // The last ] closes the header, so a key path may contain one: [A]B] names the key
            // A]B.
            std::size_t close = line.rfind(']');
            if (close == std::string_view::npos)
                continue;
            auto path = normalizeKey(line.substr(1, close - 1));
            if (!path || path->empty())
                continue;
            // A repeated section continues the first one. The pointer lasts until keys_ grows
            // again, which happens only at a later header, where current is set anew.
            current = st.find(*path);
            if (!current) {
                st.keys_.push_back({*path, {}});
                current = &st.keys_.back();
            }
            continue;
        }
        if (!current)
            continue;
        auto nv = readValueLine(line);
        if (!nv)
            continue;
        bool seen = false;
        // When a name repeats within a key, the first line wins.
        for (const NamedValue& have : current->values)
            seen = seen || equalsNoCase(have.name, nv->name);
        if (!seen)
            current->values.push_back(std::move(*nv));
    }
    return st;
}

// Comments and lines that parse skipped are not written back, and a hand-written dword:3e8 becomes
// dword:000003e8. A key without values still gets its header, so it exists after reloading.
std::string Store::serialize() const {
    std::string out;
    for (const Key& k : keys_) {
        if (!out.empty())
            out += '\n';
        out += '[';
        out += k.path;
        out += "]\n";
        for (const NamedValue& nv : k.values) {
            out += writeName(nv.name);
            out += '=';
            out += writeData(nv.value);
            out += '\n';
        }
    }
    return out;
}

// Expects a path as normalizeKey returns it. The pointer must not be used after keys_ grows or
// shrinks.
Store::Key* Store::find(std::string_view canonical) {
    for (Key& k : keys_)
        if (equalsNoCase(k.path, canonical))
            return &k;
    return nullptr;
}

const Store::Key* Store::find(std::string_view canonical) const {
    return const_cast<Store*>(this)->find(canonical);
}

// A key also exists when only something below it has a section: with just [A\B] stored, A exists
// although find returns nothing for it.
bool Store::keyExists(std::string_view key) const {
    auto path = normalizeKey(key);
    if (!path || path->empty())
        return false;
    for (const Key& k : keys_)
        if (isWithin(k.path, *path))
            return true;
    return false;
}

std::optional<Value> Store::get(std::string_view key, std::string_view name) const {
    auto path = normalizeKey(key);
    if (!path)
        return std::nullopt;
    if (const Key* k = find(*path))
        for (const NamedValue& nv : k->values)
            if (equalsNoCase(nv.name, name))
                return nv.value;
    return std::nullopt;
}

// A missing key and a key without values both give an empty list; keyExists tells them apart.
std::vector<NamedValue> Store::values(std::string_view key) const {
    auto path = normalizeKey(key);
    if (!path)
        return {};
    const Key* k = find(*path);
    return k ? k->values : std::vector<NamedValue>{};
}

std::vector<std::string> Store::subkeys(std::string_view key) const {
    std::vector<std::string> names;
    auto path = normalizeKey(key);
    if (!path)
        return names;
    // The length to cut includes the backslash after the key: for key A and stored path A\B\C,
    // skip is 2, rest is B\C and child is B. An empty key cuts nothing and so lists the top-level
    // names.
    std::size_t skip = path->empty() ? 0 : path->size() + 1;
    for (const Key& k : keys_) {
        if (k.path.size() <= skip || !isWithin(k.path, *path))
            continue;
        std::string_view rest = std::string_view(k.path).substr(skip);
        std::string_view child = rest.substr(0, rest.find('\\'));
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || equalsNoCase(n, child);
        if (!seen)
            names.emplace_back(child);
    }
    return names;
}

Status Store::createKey(std::string_view key) {
    auto path = normalizeKey(key);
    if (!path || path->empty())
        return fail(std::errc::invalid_argument);
    // Every key up the path gets its own section, so a parent outlives a deleted child as
    // it does in the registry.
    for (std::size_t at = 0;; ++at) {
        // For A\B\C, at becomes 1, 3 and then npos, giving the prefixes A, A\B and the whole path.
        // The loop's ++at steps over the backslash just found.
        at = path->find('\\', at);
        std::string_view prefix = std::string_view(*path).substr(0, at);
        if (!find(prefix))
            keys_.push_back({std::string(prefix), {}});
        if (at == std::string::npos)
            break;
    }
    return {};
}

Status Store::set(std::string_view key, std::string_view name, const Value& v) {
    if (Status st = createKey(key); !st)
        return st;
    // After createKey succeeds, both the path and the key are sure to be there. The lookup has to
    // follow it, because adding sections can move the keys in memory.
    Key* k = find(*normalizeKey(key));
    for (NamedValue& nv : k->values)
        if (equalsNoCase(nv.name, name)) {
            nv.value = v;
            return {};
        }
    k->values.push_back({std::string(name), v});
    return {};
}

Status Store::removeValue(std::string_view key, std::string_view name) {
    auto path = normalizeKey(key);
    if (!path || path->empty())
        return fail(std::errc::invalid_argument);
    Key* k = find(*path);
    if (!k)
        return fail(std::errc::no_such_file_or_directory);
    for (auto it = k->values.begin(); it != k->values.end(); ++it)
        if (equalsNoCase(it->name, name)) {
            // The key stays even when its last value goes. The return must follow at once, since
            // erase invalidates the iterator.
            k->values.erase(it);
            return {};
        }
    return fail(std::errc::no_such_file_or_directory);
}

Status Store::removeKey(std::string_view key) {
    auto path = normalizeKey(key);
    // The empty path must be refused: isWithin takes it as the parent of everything, so the whole
    // store would be erased.
    if (!path || path->empty())
        return fail(std::errc::invalid_argument);
    std::size_t before = keys_.size();
    std::erase_if(keys_, [&](const Key& k) { return isWithin(k.path, *path); });
    return keys_.size() == before ? fail(std::errc::no_such_file_or_directory) : Status{};
}

std::filesystem::path defaultPath() {
    return paths::configDir() / "registry.ini";
}

Registry::Registry() : file_(defaultPath()) {}

Registry::Registry(std::filesystem::path file) : file_(std::move(file)) {}

// Reads take no lock, and two getter calls may see different states of the file. Values that
// belong together should come from one Store returned here.
Store Registry::load() const {
    std::string text;
    profile::readFile(file_, text); // unreadable: an empty store
    return Store::parse(text);
}

bool Registry::keyExists(std::string_view key) const { return load().keyExists(key); }

std::optional<Value> Registry::getValue(std::string_view key, std::string_view name) const {
    return load().get(key, name);
}

// A value of another type gives the same answer as a missing one; nothing is converted.
std::optional<std::string> Registry::getString(std::string_view key, std::string_view name) const {
    auto v = getValue(key, name);
    if (!v || v->type != Type::String)
        return std::nullopt;
    return v->text;
}

std::optional<std::uint32_t> Registry::getDword(std::string_view key, std::string_view name) const {
    auto v = getValue(key, name);
    if (!v || v->type != Type::Dword)
        return std::nullopt;
    return v->dword;
}

std::optional<std::vector<std::uint8_t>> Registry::getBinary(std::string_view key,
                                                             std::string_view name) const {
    auto v = getValue(key, name);
    if (!v || v->type != Type::Binary)
        return std::nullopt;
    return v->bytes;
}

std::vector<NamedValue> Registry::values(std::string_view key) const { return load().values(key); }

std::vector<std::string> Registry::subkeys(std::string_view key) const {
    return load().subkeys(key);
}

namespace {

// An exclusive flock on "<file>.lock" for one read-modify-write.
class LockFile {
public:
    explicit LockFile(const std::filesystem::path& file) {
        // The lock has a file of its own because a write renames a new file over the store, and a
        // lock on the store would stay with the replaced one.
        std::filesystem::path lock = file;
        lock += ".lock";
        // Each object opens its own descriptor, so the flock also holds back other threads of this
        // process. O_CLOEXEC keeps a program started by exec from inheriting the lock.
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = {errno, std::generic_category()};
            return;
        }
        // Waits without a time limit; a signal only restarts the wait.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = {errno, std::generic_category()};
                break;
            }
        }
    }
    ~LockFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    std::error_code error() const { return error_; }

private:
    int fd_ = -1;
    std::error_code error_;
};

} // namespace

// Runs change on a freshly parsed store and goes on to write only if it returns success, so a
// failed change leaves the file as it was.
template <class Change>
Status Registry::modify(Change change) {
    // The lock file lives in the same folder, so the folder must exist before the lock is taken.
    if (std::error_code ec = paths::makeDirs(file_.parent_path()))
        return {ec};
    // Held from before the read until return. With the read outside it, two writers could start
    // from the same text and the later rename would discard the earlier change.
    LockFile lock(file_);
    if (lock.error())
        return {lock.error()};
    std::string text;
    if (Status st = profile::readFile(file_, text); !st)
        return st; // never replace a store that could not be read
    Store store = Store::parse(text);
    if (Status st = change(store); !st)
        return st;
    // Setting a value to what it already holds costs no write when the file is in serialize's
    // form. A file with comments differs from out and is rewritten without them.
    std::string out = store.serialize();
    if (out == text) {
        // Nothing to write, but what a killed writer left is cleared all the same.
        files::removeStaleTemporaries(file_);
        return {};
    }
    return profile::writeFileAtomic(file_, out);
}

Status Registry::createKey(std::string_view key) {
    // Capturing by reference works because modify runs the change before it returns.
    return modify([&](Store& s) { return s.createKey(key); });
}

Status Registry::setValue(std::string_view key, std::string_view name, const Value& v) {
    return modify([&](Store& s) { return s.set(key, name, v); });
}

Status Registry::setString(std::string_view key, std::string_view name, std::string_view s) {
    return setValue(key, name, Value::ofString(s));
}

Status Registry::setDword(std::string_view key, std::string_view name, std::uint32_t v) {
    return setValue(key, name, Value::ofDword(v));
}

Status Registry::setBinary(std::string_view key, std::string_view name,
                           std::vector<std::uint8_t> b) {
    return setValue(key, name, Value::ofBinary(std::move(b)));
}

Status Registry::deleteValue(std::string_view key, std::string_view name) {
    return modify([&](Store& s) { return s.removeValue(key, name); });
}

Status Registry::deleteKey(std::string_view key) {
    return modify([&](Store& s) { return s.removeKey(key); });
}

} // namespace tunedeck::registry
