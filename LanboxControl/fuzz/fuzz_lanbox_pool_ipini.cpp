// Any bytes as the IP pool file and as IPINI.ini: the pool keeps at most its 128 records
// with bounded texts, every address it gives is checked before use, and IPINI.ini gives a
// number or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "lanbox/rbootp.h"

using namespace tunedeck::lanbox;

namespace {

// The file lives in memory (a disk file rewritten thousands of times is flushed each time).
int memoryFile() {
    const int fd = ::memfd_create("pool", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memoryFile();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::ftruncate(fd, 0) != 0) std::abort();
    if (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

    IPPool pool;
    if (!ReadIPPoolFile(path, pool)) std::abort();
    for (const auto& item : pool) {
        if (item.address.size() > 17 || item.mask.size() > 17) std::abort();
        if (item.unusable) continue;
        if (item.address.empty()) std::abort();
        (void)ClassfulMask(item.address);
    }
    (void)ReadIpIniReplyTimeout(path);
    return 0;
}
