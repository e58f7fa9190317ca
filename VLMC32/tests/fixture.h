// The library opened against simulated cards in the test's own process.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "inproc.h"
#include "platform/log.h"
#include "platform/winmsg.h"
#include "vlmc32.h"
#include "vlmc32/device.h"

namespace vt {

using namespace tunedeck;
using namespace std::chrono_literals;

// Base of the library tests. The initial -1 in err and count shows whether the open wrote them,
// since 0 is a legitimate result for both.
struct Opened : ::testing::Test {
    void open(int cards, bool nt4 = false) {
        provider = std::make_shared<vlmc32::inproc::Provider>(cards, nt4);
        vlmc32::setDeviceProvider(provider);
        ok = VqiVlmcOpen(&control, &err, &count);
    }
    // Runs after failed asserts too and may close a control that the test has already closed, so
    // the result is ignored. The library is detached from the provider before the fixture drops
    // its own reference.
    void TearDown() override {
        int e = 0;
        VqiVlmcClose(control, &e);
        vlmc32::setDeviceProvider(nullptr);
        provider.reset();
    }
    std::vector<uint32_t> codes() { return provider->codes(); }

    std::shared_ptr<vlmc32::inproc::Provider> provider;
    VLMC_HANDLE control = VLMC_INVALID_HANDLE_VALUE;
    int err = -1;
    int count = -1;
    int ok = 0;
};

// Waits (real time, bounded) for a condition another thread makes true.
template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return f();
}

// A reply of fixed texts.
inline sim::card::Responder answer(char type, std::string text) {
    return [type, text](const std::string&) {
        sim::card::Reply r;
        r.texts.push_back({type, text});
        return r;
    };
}

struct Cmd {
    int ok;
    int err;
    int size;
    std::string reply;
};

inline Cmd exec(int card, const char* command, int size) {
    // The buffer has one byte more than the library is told about, and '#' marks what was never
    // written. Tests read the reply through c_str(), which stops at the terminator the library
    // wrote.
    std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
    Cmd c{};
    c.size = size;
    c.ok = VqiVlmcExecuteCmd(card, &c.err, 0, 0, command, buf.data(), &c.size);
    c.reply.assign(buf.data(), static_cast<size_t>(size) + 1);
    return c;
}

} // namespace vt
