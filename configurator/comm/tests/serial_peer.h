// A scripted drive on the master end of a pseudo-terminal: it echoes what it receives,
// runs each line at CR through the test's answer function and prints its prompt, and can
// be told to echo wrongly, fall silent or answer with raw bytes. The code under test opens
// the slave end as COM4.
#pragma once

#include "platform/clock.h"
#include "pty_pair.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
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

    SerialPeer() : com_(kCom, pty_.slavePath()) {
        struct stat st{};
        if (::stat(pty_.slavePath().c_str(), &st) == 0) device_ = st.st_rdev;
        // Device numbers are reused: count only what is written from now on.
        writtenBase_ = clock::lineWritten(device_);
        thread_ = std::thread([this] { loop(); });
    }
    ~SerialPeer() {
        stop_ = true;
        thread_.join();
    }

    void set(Behaviour b) {
        std::lock_guard<std::mutex> g(m_);
        b_ = std::move(b);
        count_ = 0;
    }
    // Bytes the peer sends unprompted.
    void send(const std::string& bytes) { pty_.write(bytes); }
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
    void loop() {
        std::string line;
        while (!stop_) {
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            if (n <= 0) {
                ::usleep(1000);
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) onByte(buf[i], line);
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
            pty_.write(std::string(1, e));
            return;
        }
        std::string out = b.crEcho;
        if (b.answer) out += b.answer(line);
        out += b.prompt;
        line.clear();
        pty_.write(out);
    }

    serial::test::PtyPair pty_;
    serial::test::ScopedComPath com_;
    mutable std::mutex m_;
    Behaviour b_;
    int count_ = 0;
    std::string received_;
    uint64_t device_ = 0;       // the slave's device number
    uint64_t writtenBase_ = 0;  // bytes written to that device before this peer
    std::atomic<uint64_t> taken_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace tunedeck::configurator::test
