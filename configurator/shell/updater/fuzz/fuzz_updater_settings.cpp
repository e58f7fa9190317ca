// The program's settings file of arbitrary bytes, as the motor-database updater reads it:
// host, port, password and public key from its section. None may crash; the port is always
// one a connection can use, and a host or password is never empty (the default stands in).
#include "updater/update.h"
#include "updater/verify.h"

#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz = tunedeck::fuzz;
using namespace tunedeck::updater;

namespace {
const std::filesystem::path& scratchFile() { return fuzz::scratchFile("fuzz_updater_settings", "VLTDW.INI"); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::writeInput(scratchFile(), data, size);
    const UpdaterSettings s = loadUpdaterSettings(scratchFile());
    if (s.port == 0) std::abort();
    if (s.host.empty() || s.password.empty()) std::abort();
    parsePublicKey(s.publicKey);
    return 0;
}
