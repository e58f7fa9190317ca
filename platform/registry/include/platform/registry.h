// A small key/value store in place of the system registry. Keys are backslash-separated
// paths ("HKEY_LOCAL_MACHINE\SOFTWARE\Vantorq\TCPIP Control"), compared without regard to
// case; each key holds named values (the default value has the empty name) of type string,
// DWORD or binary. The store is one INI-style text file, one section per key:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vantorq\TCPIP Control]
//   IP Pool File Path="/home/me/pool.txt"
//   @="default value"
//   CmdAckNakTimeout=dword:000003e8
//   Blob=hex:01,02,ff
//
// In a string '\\', '"' and control bytes are written as \\, \" and \xHH; a name that
// cannot stand bare (holding '=' or '"', blanks at its ends, starting with '[', ';' or '@')
// is written quoted the same way. Lines the store cannot read are skipped.
//
// Reads take the file as it is (writes replace it whole by rename, so a reader never sees
// half a file); every write is a read-modify-write of the whole file under an flock on
// "<file>.lock", so writers in several processes never lose each other's changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace tunedeck::registry {

using Status = profile::Status;

enum class Type { String, Dword, Binary };

struct Value {
    Type type = Type::String;
    std::string text;                // String (Windows-1252 bytes, may hold any byte)
    std::uint32_t dword = 0;         // Dword
    std::vector<std::uint8_t> bytes; // Binary

    static Value ofString(std::string_view s);
    static Value ofDword(std::uint32_t v);
    static Value ofBinary(std::vector<std::uint8_t> b);
    // Size of the data as the registry reports it: a string with its terminating NUL.
    std::size_t dataSize() const;
    bool operator==(const Value&) const = default;
};

struct NamedValue {
    std::string name;
    Value value;
};

// A key path in its canonical form: blanks and backslashes at both ends removed. Nothing
// when a component is empty ("A\\B") or the path holds CR, LF or NUL.
std::optional<std::string> normalizeKey(std::string_view key);

// The store's contents in memory.
class Store {
public:
    static Store parse(std::string_view text);
    std::string serialize() const;

    bool keyExists(std::string_view key) const;
    std::optional<Value> get(std::string_view key, std::string_view name) const;
    // Values of the key in stored order.
    std::vector<NamedValue> values(std::string_view key) const;
    // Names of the key's direct subkeys, in stored order, each once.
    std::vector<std::string> subkeys(std::string_view key) const;

    Status createKey(std::string_view key);
    // Creates the key when missing; a value of that name (any case) is replaced in place.
    Status set(std::string_view key, std::string_view name, const Value& v);
    // no_such_file_or_directory when the key or value does not exist.
    Status removeValue(std::string_view key, std::string_view name);
    // Removes the key with all its subkeys and values.
    Status removeKey(std::string_view key);

private:
    struct Key {
        std::string path; // canonical form, spelling as created
        std::vector<NamedValue> values;
    };
    Key* find(std::string_view canonical);
    const Key* find(std::string_view canonical) const;
    std::vector<Key> keys_;
};

// The store file: $TUNEDECK_HOME/registry.ini when TUNEDECK_HOME is set, else
// registry.ini in the configuration folder (paths::configDir()).
std::filesystem::path defaultPath();

// The file-backed store. Every call reads the file afresh, so changes by other processes
// are seen at once. A missing file is an empty store; an unreadable one reads as empty and
// refuses writes.
class Registry {
public:
    Registry();                                   // the default file
    explicit Registry(std::filesystem::path file); // an explicit file (tests, tools)
    const std::filesystem::path& file() const { return file_; }

    bool keyExists(std::string_view key) const;
    std::optional<Value> getValue(std::string_view key, std::string_view name) const;
    // The value when it has that type.
    std::optional<std::string> getString(std::string_view key, std::string_view name) const;
    std::optional<std::uint32_t> getDword(std::string_view key, std::string_view name) const;
    std::optional<std::vector<std::uint8_t>> getBinary(std::string_view key,
                                                       std::string_view name) const;
    std::vector<NamedValue> values(std::string_view key) const;
    std::vector<std::string> subkeys(std::string_view key) const;

    Status createKey(std::string_view key);
    Status setValue(std::string_view key, std::string_view name, const Value& v);
    Status setString(std::string_view key, std::string_view name, std::string_view s);
    Status setDword(std::string_view key, std::string_view name, std::uint32_t v);
    Status setBinary(std::string_view key, std::string_view name, std::vector<std::uint8_t> b);
    Status deleteValue(std::string_view key, std::string_view name);
    Status deleteKey(std::string_view key);

    // The whole store as read now.
    Store load() const;

private:
    template <class Change>
    Status modify(Change change);
    std::filesystem::path file_;
};

} // namespace tunedeck::registry
