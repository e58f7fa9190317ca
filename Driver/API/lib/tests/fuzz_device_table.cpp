// Arbitrary device table files through VQReadDeviceFile: a reading either succeeds or
// leaves no device behind, and never reads or writes outside its records.
#include "vqapi32.h"

#include "platform/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string setUp() {
    char tmpl[] = "/tmp/vqapi-fuzz-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    setenv("TUNEDECK_HOME", dir.c_str(), 1);
    // COM ports lead nowhere, so serial axes in the input never touch a real line.
    for (int n = 1; n <= 9; ++n)
        setenv(("TUNEDECK_COM" + std::to_string(n)).c_str(), (dir + "/none").c_str(), 1);
    std::FILE* ini = std::fopen((dir + "/IPINI.ini").c_str(), "w");
    if (ini) {
        std::fputs("1000 0\n", ini);
        std::fclose(ini);
    }
    tunedeck::registry::Registry().setString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\API",
                                             "Install Directory", dir);
    if (VQInitialize() != 0) std::abort();
    return dir + "/fuzz.tbl";
}

void clearDevices() {
    for (;;) {
        VQITERATOR it = VQCreateDeviceIterator(0, 0);
        VQHANDLE d = VQGetNextDevice(it);
        VQDestroyDeviceIterator(it);
        if (!d) return;
        VQDestroyDevice(d);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = setUp();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    // Most random inputs would fail at the header; the first byte picks a valid one (or
    // keeps the input's own) so that the records get exercised.
    if (size > 0 && data[0] < 0xC0) {
        uint8_t header[32] = {};
        header[0] = (data[0] & 1) ? 2 : 1;
        std::fwrite(header, 1, sizeof header, f);
        ++data;
        --size;
    }
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    VQApiErrorCode r = VQReadDeviceFile(path.c_str());
    VQITERATOR it = VQCreateDeviceIterator(0, 0);
    VQHANDLE first = VQGetNextDevice(it);
    VQDestroyDeviceIterator(it);
    if (r != 0 && first != 0) std::abort(); // a failed reading left devices behind
    if (r == 0) {
        VQWriteDeviceFile(path.c_str());
        clearDevices();
        if (VQReadDeviceFile(path.c_str()) != 0) std::abort(); // what was written reads back
    }
    clearDevices();
    return 0;
}
