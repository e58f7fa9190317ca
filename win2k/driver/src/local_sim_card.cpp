#include "vlmc/local_sim_card.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/kernel.h"
#include "sim/card.h"

namespace tunedeck::vlmc::driver {

using namespace std::chrono_literals;

namespace {

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The simulated card inside the driver process, on a shared window of its own, plus two
// commands a test sends to make the card act on its own: "SIMASYNC <type> <text>" has the
// card send an asynchronous message after the command's prompt, "SIMSLEEP <ms>" keeps the
// card busy (at most 800 ms, within the card's acknowledgement time).
class SimLocal final : public LocalCard {
public:
    static std::string segmentFor(const std::string& name) {
        return "vlmc" + std::to_string(::getpid()) + "-" + name;
    }
    static std::unique_ptr<SimLocal> create(const std::string& name, std::string& error) {
        const std::string segment = segmentFor(name);
        if (!kernel::SharedCard::validName(segment)) {
            error = "simulated card name " + name + " is too long";
            return nullptr;
        }
        uint32_t status = 0;
        auto window = sim::card::createSharedWindow(segment, 2048, &status);
        if (!window) {
            error = "simulated card " + name + ": no shared window (status " + hex32(status) + ")";
            return nullptr;
        }
        return std::unique_ptr<SimLocal>(new SimLocal(name, segment, std::move(window)));
    }
    ~SimLocal() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        poster_.join();
        sim_.reset();
        window_.reset();
        kernel::SharedCard::unlink(segment_);
    }
    const std::string& segment() const override { return segment_; }
    void settle() override { sim_->waitIdle(500ms); }

private:
    SimLocal(std::string name, std::string segment, std::shared_ptr<kernel::SharedCard> window)
        : name_(std::move(name)), segment_(std::move(segment)), window_(std::move(window)) {
        sim::card::Config c;
        c.heartbeatPeriod = 100ms; // a live card: the watchdog stays quiet
        sim_ = std::make_unique<sim::card::SimCard>(window_, c);
        auto base = sim::card::defaultResponder();
        sim_->setResponder([this, base](const std::string& command) {
            if (command.rfind("SIMASYNC ", 0) == 0 && command.size() >= 11) {
                later(command[9], command.substr(11));
                return sim::card::Reply{};
            }
            if (command.rfind("SIMSLEEP ", 0) == 0) {
                const long ms = std::clamp(std::atol(command.c_str() + 9), 0L, 800L);
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return sim::card::Reply{};
            }
            return base(command);
        });
        poster_ = std::thread([this] { post(); });
    }
    // The responder runs under the card's own lock: the message is sent from another thread.
    void later(char type, std::string text) {
        {
            std::lock_guard<std::mutex> g(m_);
            queue_.emplace_back(type, std::move(text));
        }
        cv_.notify_all();
    }
    void post() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            auto [type, text] = std::move(queue_.front());
            queue_.pop_front();
            lk.unlock();
            sim_->waitIdle(500ms); // after the prompt of the command that asked for it
            sim_->sendAsync(type, text);
            lk.lock();
        }
    }

    std::string name_, segment_;
    std::shared_ptr<kernel::SharedCard> window_;
    std::unique_ptr<sim::card::SimCard> sim_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::deque<std::pair<char, std::string>> queue_;
    std::thread poster_;
};

} // namespace

LocalCardFactory simulatedLocalCards() {
    return [](const std::string& name, std::string& error) -> std::unique_ptr<LocalCard> {
        return SimLocal::create(name, error);
    };
}

} // namespace tunedeck::vlmc::driver
