// What the card engine needs of the hardware: byte access to the card's memory window and
// the card's interrupt. The driver process maps a real card (or a shared-memory simulator);
// tests hand in the in-process simulated card.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace tunedeck::vlmc {

// The card's memory window. Every access is one byte; registers have side effects, so the
// engine never reads or writes a byte it does not mean to.
class DpramWindow {
public:
    virtual ~DpramWindow() = default;
    // Length of the window as assigned (1 KB or 2 KB of DPRAM; a PCI window also covers the
    // interrupt status and enable bytes).
    virtual uint32_t size() const = 0;
    virtual uint8_t read8(uint32_t offset) = 0;
    virtual void write8(uint32_t offset, uint8_t value) = 0;
};

// The card's interrupt line as the host sees it: every raise is seen by one wait.
class InterruptSource {
public:
    virtual ~InterruptSource() = default;
    // Card side: raise the interrupt once.
    virtual void signal() = 0;
    // Host side: waits until a raise not yet consumed, `deadline` on `clk`, or wake();
    // true when it consumed an interrupt.
    virtual bool wait(clock::Clock& clk, clock::TimePoint deadline) = 0;
    // Ends every current wait (used to stop the interrupt thread).
    virtual void wake() = 0;
};

// A counting interrupt line (also the polling fallback of the driver process).
class InterruptLine final : public InterruptSource {
public:
    void signal() override {
        {
            std::lock_guard<std::mutex> g(m_);
            ++raised_;
        }
        cv_.notify_all();
    }
    bool wait(clock::Clock& clk, clock::TimePoint deadline) override {
        std::unique_lock<std::mutex> lk(m_);
        const uint64_t woken = woken_;
        clk.waitUntil(cv_, lk, deadline, [&] { return raised_ > consumed_ || woken_ != woken; });
        if (raised_ > consumed_) {
            ++consumed_;
            return true;
        }
        return false;
    }
    void wake() override {
        {
            std::lock_guard<std::mutex> g(m_);
            ++woken_;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t raised_ = 0, consumed_ = 0, woken_ = 0;
};

} // namespace tunedeck::vlmc
