// A serial drive's bytes, arbitrary, through the configuration program's line readers on its
// COM port: the echo of a command, a data line, a line of a listing, the prompt after a
// command, the prompt search of the drive address, and the wizard's DUMP read that a drive
// backup is made of. The drive is a thread on the master end of a pseudo-terminal; waits run
// on a virtual clock that moves on only while that thread has nothing left to do, so a
// silent line times out at once and a busy machine changes nothing. None may crash or hang;
// what a reader keeps holds no line end, and a DUMP's text has one CR LF per line counted.
#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/names.h"
#include "comm/td3_routines.h"
#include "motor/drive/backup.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include "fuzz_support.h"
#include "fuzz_unattended.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace tunedeck;
using namespace tunedeck::configurator;
namespace dlg = tunedeck::dialogs;
namespace fuzz = tunedeck::fuzz;

namespace {
using fuzz::check;

using fuzz::Unattended;

constexpr int kCom = 4;

// The drive: echoes what the program sends and answers a command line's CR with CR LF and
// the bytes set for it.
class Drive {
public:
    Drive() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            std::abort();
        ::setenv(("TUNEDECK_COM" + std::to_string(kCom)).c_str(), name, 1);
        thread_ = std::thread([this] { loop(); });
    }
    // Whether the drive still has bytes to take or to answer.
    bool busy() const {
        int n = 0;
        ::ioctl(master_, FIONREAD, &n);
        return n > 0 || working_;
    }
    void setAnswer(std::string bytes) {
        std::lock_guard<std::mutex> g(m_);
        answer_ = std::move(bytes);
    }
    void send(std::string_view bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return;  // the program's side is full: the rest is lost
        }
    }

private:
    void loop() {
        std::string line;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            working_ = true;
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\r') {
                    line += buf[i];
                    send(std::string_view(&buf[i], 1));
                    continue;
                }
                std::string out = "\r\n";
                if (!line.empty()) {
                    std::lock_guard<std::mutex> g(m_);
                    out += answer_;
                }
                line.clear();
                send(out);
            }
            working_ = false;
        }
    }

    int master_ = -1;
    std::atomic<bool> working_{false};
    std::mutex m_;
    std::string answer_;
    std::thread thread_;
};

struct Line {
    Line() {
        static clock::VirtualClock virtualClock(true, std::chrono::milliseconds(1));
        static clock::ScopedClock use(virtualClock);
        virtualClock.setJumpWhenIdle(true);
        virtualClock.join([this] { return drive.busy(); });
        resetGlobals();
        Globals& g = globals();
        g.gControllerType = kSerialDrive;
        if (TD3Routines::OpenComPort(int16_t{kCom}, 9600) != 0) std::abort();
    }
    // Whatever the program has not read yet goes.
    void drain() {
        auto& c = globals().Comm1;
        c.setInputLen(0);
        while (c.inBufferCount() > 0) c.input();
    }
    dlg::ScopedProvider boxes{std::make_shared<Unattended>()};
    Drive drive;
};

bool noLineEnd(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Line* line = new Line;  // one line for the run, as in a program
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    // No more than the program's side of the line holds at once.
    const std::string bytes(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 2048));
    Globals& g = globals();
    g.gCommMode = kOnLine;
    g.gFirmwareVersion = (mode & 0x80) ? 330 : 200;
    line->drain();

    const int16_t showErrors = (mode >> 3) & 1;
    int16_t err = -1;
    switch (mode % 6) {
    case 0: {
        line->drive.send(bytes);
        std::string echo;
        CommLibrary::GetSerialEcho("KP=10\r", echo, 4, err, showErrors);
        check(noLineEnd(echo));
        break;
    }
    case 1: {
        line->drive.send(bytes);
        std::string reply;
        CommLibrary::GetSerialData("KP\r", reply, 4, err, showErrors);
        check(noLineEnd(reply));
        break;
    }
    case 2: {
        line->drive.send(bytes);
        for (int n = 0; n < 64; ++n) {
            std::string text;
            CommLibrary::SerialLineInput(text, 4, err, showErrors);
            check(noLineEnd(text));
            if (err != kCommOk) break;
        }
        break;
    }
    case 3:
        line->drive.send(bytes);
        CommLibrary::GetSerialPrompt("KP=10\r", err, showErrors);
        break;
    case 4: {
        line->drive.send(bytes);
        int16_t address = 0, timedOut = 0;
        CommLibrary::FindSerialPrompt(address, timedOut, showErrors);
        check(address >= -1 && address < kMultidropAddresses);
        break;
    }
    case 5: {
        line->drive.setAnswer(bytes);
        std::string text;
        int lines = 0;
        configurator::drivecfg::ReadSerialDump(text, nullptr, &lines);
        size_t ends = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++ends;
        check(ends == static_cast<size_t>(lines));
        break;
    }
    }
    return 0;
}
