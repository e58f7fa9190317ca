// Libraries loaded at run time by the names the code knows them by ("VQVLTB32.DLL"), with
// entry points found by name.
//
// A name is mapped to a Linux file name (libraryFileName) and searched:
//   1. beside the loading library: the folder the caller gives, by default the folder of the
//      executable or shared library that contains this code (moduleDirectory());
//   2. each folder of TUNEDECK_LIBRARY_PATH (colon-separated; empty entries are skipped, and
//      the variable is ignored in set-id programs);
//   3. the normal dynamic-linker search (LD_LIBRARY_PATH, run paths, system folders).
// The first folder that holds the file decides: a file found there that cannot be loaded is
// reported, not silently passed over for another copy further down the list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::dynlib {

// "VQVLTB32.DLL" -> "libvqvltb32.so": the extension (if any) dropped, the base name in lower
// case (ASCII), "lib" in front and ".so" behind. A name that already is a Linux library name
// ("libfoo.so", "libfoo.so.1") is kept as it is. "" for an empty name.
std::string libraryFileName(std::string_view originalName);

// The folder of the executable or shared library that contains this code.
std::filesystem::path moduleDirectory();

// The folder of the executable or shared library that contains `address` (empty if unknown).
std::filesystem::path directoryOf(const void* address);

// The text of the last failure of load() or symbol() on the calling thread ("" when the last
// call succeeded).
std::string lastError();

class Library {
public:
    Library() = default;
    ~Library() { free(); }
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads by original name; `besideDir` replaces moduleDirectory() as the first folder
    // searched (an empty path skips that step). A name with a folder part ('/' or '\') is
    // refused. On failure the result is not loaded and lastError() tells why.
    static Library load(std::string_view originalName,
                        std::optional<std::filesystem::path> besideDir = std::nullopt);

    bool loaded() const { return handle_ != nullptr; }
    explicit operator bool() const { return loaded(); }

    // The entry point of that name; nullptr when missing (lastError() names it).
    void* symbol(const std::string& name) const;
    template <class Fn>
    Fn* entry(const std::string& name) const {
        return reinterpret_cast<Fn*>(symbol(name));
    }

    // Releases the library (each load is released once; the system counts loads).
    void free();

    const std::string& originalName() const { return original_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string original_;
    std::filesystem::path path_;
};

} // namespace tunedeck::dynlib
