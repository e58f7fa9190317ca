// The program's settings file of arbitrary bytes, as the motor-database updater reads it:
// host, port, password and public key from its section. None may crash; the port is always
// one a connection can use, and a host or password is never empty (the default stands in).
#include "updater/update.h"
#include "updater/verify.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace tunedeck::updater;

namespace {
// A file of its own for the run, removed at exit (kept on the heap, so it outlives the
// exit handlers).
const std::filesystem::path& scratchFile() {
    static const std::filesystem::path* file = [] {
        auto* dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                              ("fuzz_updater_settings." + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir);
        static const std::filesystem::path* folder = dir;
        std::atexit([] { std::error_code e; std::filesystem::remove_all(*folder, e); });
        return new std::filesystem::path(*dir / "VLTDW.INI");
    }();
    return *file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const UpdaterSettings s = loadUpdaterSettings(scratchFile());
    if (s.port == 0) std::abort();
    if (s.host.empty() || s.password.empty()) std::abort();
    parsePublicKey(s.publicKey);
    return 0;
}
