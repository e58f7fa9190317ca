// A scripted drive on the master end of a pseudo-terminal: it echoes what it receives,
// runs each line at CR through the test's answer function and prints its prompt, and can
// be told to echo wrongly, fall silent or answer with raw bytes. The code under test opens
// the slave end as COM4.
//
// On a virtual clock the peer joins as a participant: busy while the code's bytes wait on
// the line unread, while it handles them, and while bytes are on their way either side. A
// clock that jumps only when everyone is idle then never times out a peer that is still
// answering, however late a busy machine runs its thread, and a silent peer times out at
// once.
#pragma once

#include "platform/clock.h"
#include "pty_pair.h"
#include "sim/pty_line.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunedeck::configurator::test {

constexpr int kCom = 4;

class SerialPeer {
public:
    struct Behaviour {
        // The bytes sent after the echo of a line's CR (answer lines with CR LF, error messages
        // as BEL, text, CR LF); the prompt follows. Null: no answer lines.
        std::function<std::string(const std::string& line)> answer;
        std::string prompt = "-->";
        int silentAfter = -1;   // characters echoed before the drive falls silent; -1 never
        int wrongEchoAt = -1;   // position in a line whose echo is altered
        std::string crEcho = "\r\n";  // what the drive sends for a line's CR
    };

    explicit SerialPeer(clock::VirtualClock* clock = nullptr) : com_(kCom, pty_.slavePath) {
        struct stat st{};
        if (::stat(pty_.slavePath.c_str(), &st) == 0) device_ = st.st_rdev;
        // Device numbers are reused: count only what is written from now on.
        writtenBase_ = clock::lineWritten(device_);
        thread_ = std::thread([this] { loop(); });
        if (clock) {
            clock_ = clock;
            participant_ = clock->join([this] { return busy(); });
        }
    }
    ~SerialPeer() {
        if (clock_) clock_->leave(participant_);
        stop_ = true;
        thread_.join();
    }

    void set(Behaviour b) {
        std::lock_guard<std::mutex> g(m_);
        b_ = std::move(b);
        count_ = 0;
    }
    // Bytes the peer sends unprompted.
    void send(const std::string& bytes) { write(bytes); }
    std::string received() const {
        std::lock_guard<std::mutex> g(m_);
        return received_;
    }
    // Returns once the peer has taken every byte the code under test wrote to the line (it
    // counts its writes), or after `bound` of real time (generous: the machine is shared;
    // bytes a flush dropped never arrive).
    void settle(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (device_ == 0 || clock::lineWritten(device_) - writtenBase_ <= taken_.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        received_.clear();
    }

private:
    // Whether the peer has work in hand for the clock (see the top of the file). The line
    // first: once the loop takes bytes off it, it is handling them before the line empties.
    bool busy() const {
        if (stop_) return false;
        int queued = 0;
        if (::ioctl(pty_.master, FIONREAD, &queued) == 0 && queued > 0) return true;
        if (handling_) return true;
        return pty_.bytesInFlight();
    }
    void write(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(pty_.master, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                pty_.given(static_cast<std::size_t>(w));
                done += static_cast<std::size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                ADD_FAILURE() << "peer write: " << std::strerror(errno);
                return;
            } else {
                pollfd p{pty_.master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }
    void loop() {
        std::string line;
        while (!stop_) {
            pollfd p{pty_.master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            handling_ = true;
            char buf[256];
            ssize_t n = ::read(pty_.master, buf, sizeof buf);
            if (n > 0) pty_.taken(static_cast<std::size_t>(n));
            for (ssize_t i = 0; i < n; ++i) onByte(buf[i], line);
            handling_ = false;
            if (n <= 0) ::usleep(1000);
        }
    }
    void onByte(char c, std::string& line) {
        Behaviour b;
        int count;
        {
            std::lock_guard<std::mutex> g(m_);
            received_ += c;
            b = b_;
            count = count_++;
        }
        ++taken_;
        if (b.silentAfter >= 0 && count >= b.silentAfter) return;
        if (c != '\r') {
            char e = static_cast<int>(line.size()) == b.wrongEchoAt ? static_cast<char>(c + 1) : c;
            line += c;
            write(std::string(1, e));
            return;
        }
        std::string out = b.crEcho;
        if (b.answer) out += b.answer(line);
        out += b.prompt;
        line.clear();
        write(out);
    }

    sim::PtyLine pty_;
    serial::test::ScopedComPath com_;
    mutable std::mutex m_;
    Behaviour b_;
    int count_ = 0;
    std::string received_;
    uint64_t device_ = 0;       // the slave's device number
    uint64_t writtenBase_ = 0;  // bytes written to that device before this peer
    std::atomic<uint64_t> taken_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> handling_{false};  // bytes taken off the line and not yet answered
    clock::VirtualClock* clock_ = nullptr;
    int participant_ = 0;
    std::thread thread_;
};

} // namespace tunedeck::configurator::test
