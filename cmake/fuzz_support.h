// What the fuzz targets that read files share: a check that stops the run where a decoder
// broke its promise, and a scratch file of the run's own that each input is written to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tunedeck::fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

// The file `name` in a folder of this run's own (`target`.PID in the temporary folder),
// removed at exit. The paths are kept on the heap, so they outlive the exit handlers.
inline const std::filesystem::path& scratchFile(const char* target, const char* name) {
    static const std::filesystem::path* file = [&] {
        auto* dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                              (std::string(target) + "." + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir);
        static const std::filesystem::path* folder = dir;
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(*folder, e);
        });
        return new std::filesystem::path(*dir / name);
    }();
    return *file;
}

// Writes an input as the whole of `file`.
inline void writeInput(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace tunedeck::fuzz
