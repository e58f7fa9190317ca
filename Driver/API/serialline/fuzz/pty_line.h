// The far end of a serial line for the fuzz targets: a pseudo-terminal whose slave the
// transport opens as COMn (through TUNEDECK_COMn), whose master the harness writes to.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tunedeck::vqapi::fuzz {

class PtyLine {
public:
    explicit PtyLine(int comNumber) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            std::abort();
        ::setenv(("TUNEDECK_COM" + std::to_string(comNumber)).c_str(), name, 1);
    }
    void write(const void* data, size_t size) {
        const auto* p = static_cast<const char*>(data);
        size_t done = 0;
        int stalls = 0;
        while (done < size && stalls < 50) {
            const ssize_t w = ::write(master_, p + done, size - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                stalls = 0;
                continue;
            }
            drain();  // the line's own output must not block the far end
            pollfd q{master_, POLLOUT, 0};
            ::poll(&q, 1, 10);
            ++stalls;
        }
    }
    void write(const std::string& s) { write(s.data(), s.size()); }
    // Reads and drops what the transport sent.
    void drain() {
        char buf[4096];
        while (::read(master_, buf, sizeof buf) > 0) {
        }
    }

private:
    int master_ = -1;
};

} // namespace tunedeck::vqapi::fuzz
