// The card engine wired to the simulated card, on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/card.h"
#include "vlmc/adapter.h"

namespace vt {

using namespace tunedeck;
using namespace tunedeck::vlmc;
using namespace std::chrono_literals;

// A reply taken apart. The fields after length keep their zeros when the output is too short for a
// reply head, so look at status or length first.
struct Reply {
    NTSTATUS status = 0; // of the request
    uint32_t length = 0; // returned length
    uint32_t wAdapter = 0;
    uint32_t code = 0; // VQErrorCode
    char type = 0;
    uint32_t outputSize = 0;
    std::string text;
};

// A copy of a value, so a packed field is never bound to a reference.
template <typename T>
T cp(T v) {
    return v;
}

inline Reply parseReply(const IoResult& r) {
    Reply p;
    p.status = r.status;
    p.length = static_cast<uint32_t>(r.output.size());
    // The head is packed: adapter at byte 0, code at 4, type at 8, output size at 9, text from 13.
    // The size at 9 is unaligned, hence the copies by memcpy.
    if (r.output.size() >= kReplyHeadSize) {
        std::memcpy(&p.wAdapter, &r.output[0], 4);
        std::memcpy(&p.code, &r.output[4], 4);
        p.type = static_cast<char>(r.output[8]);
        std::memcpy(&p.outputSize, &r.output[9], 4);
        p.text.assign(reinterpret_cast<const char*>(&r.output[13]), r.output.size() - kReplyHeadSize);
    }
    return p;
}

inline std::vector<uint8_t> commandRecord(const std::string& cmd, uint32_t outputSize, uint32_t adapter = 0) {
    _VLMC_COMMAND c{};
    c.wAdapter = adapter;
    c.OutputSize = outputSize;
    // The full length of cmd, even where the copy below cuts the text to fit; the zeroed record
    // and the - 1 keep a terminating zero.
    c.CommandSize = static_cast<uint32_t>(cmd.size());
    std::strncpy(c.CommandString, cmd.c_str(), sizeof c.CommandString - 1);
    std::vector<uint8_t> v(sizeof c);
    std::memcpy(v.data(), &c, sizeof c);
    return v;
}

inline std::vector<uint8_t> transferRecord(const std::string& cmd, const std::string& file, uint32_t outputSize) {
    _VLMC_TRANSFER t{};
    t.OutputSize = outputSize;
    std::strncpy(t.CommandString, cmd.c_str(), sizeof t.CommandString - 1);
    std::strncpy(t.FileName, file.c_str(), sizeof t.FileName - 1);
    std::vector<uint8_t> v(sizeof t);
    std::memcpy(v.data(), &t, sizeof t);
    return v;
}

// T must be trivially copyable; padding bytes, if it has them, go along.
template <typename T>
std::vector<uint8_t> bytesOf(const T& v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

// Members are built in declaration order, so clock and card exist before the adapter that is given
// them, and are destroyed after it. Waiting for an idle card after start and after open gives a
// test a quiet card to begin with. With open = false the handle stays null, and ioctl and the
// helpers built on it must not be called until the test has set it.
struct Rig {
    explicit Rig(sim::card::Config cardConfig = {}, AdapterConfig config = {},
                 clock::Duration grace = 250ms, bool open = true)
        : vclock(true, grace), card(cardConfig),
          adapter(card.window(), card.interrupts(), withTrace(config), vclock) {
        EXPECT_EQ(adapter.VqcStartDevice(), STATUS_SUCCESS);
        card.waitIdle();
        if (open) {
            NTSTATUS s = 0;
            handle = adapter.VqcOpen(s);
            EXPECT_EQ(s, STATUS_SUCCESS);
            card.waitIdle();
        }
    }
    ~Rig() {
        // A test that closes the handle itself must also reset it, or it is closed here a second
        // time.
        if (handle) adapter.VqcClose(handle);
        adapter.VqcStopDevice();
    }

    AdapterConfig withTrace(AdapterConfig c) {
        // Replaces a trace hook the caller put into the config.
        c.trace = [this](const std::string& line) {
            std::lock_guard<std::mutex> g(traceLock);
            traces.push_back(line);
        };
        return c;
    }
    bool traced(const std::string& part) {
        std::lock_guard<std::mutex> g(traceLock);
        for (auto& t : traces)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    IoResult ioctl(uint32_t code, const std::vector<uint8_t>& in, uint32_t outLen, int fd = -1) {
        return adapter.deviceControl(*handle, code, in, outLen, fd);
    }
    Reply exec(const std::string& cmd, uint32_t outputSize = 1000) {
        // Room for the 13-byte head, the text and one byte more: 1000 gives 1014.
        return parseReply(ioctl(IOCTL_VLMC_EXECUTE_COMMAND, commandRecord(cmd, outputSize), outputSize + 14));
    }
    // The path in the record is fixed; a test chooses the host file through fd.
    Reply getFile(const std::string& cmd, int fd, uint32_t outputSize = 512) {
        return parseReply(ioctl(IOCTL_VLMC_GET_FILE, transferRecord(cmd, "\\??\\/tmp/x", outputSize), outputSize + 14, fd));
    }
    Reply putFile(const std::string& cmd, int fd, uint32_t outputSize = 512) {
        return parseReply(ioctl(IOCTL_VLMC_PUT_FILE, transferRecord(cmd, "\\??\\/tmp/x", outputSize), outputSize + 14, fd));
    }

    clock::VirtualClock vclock;
    sim::card::SimCard card;
    Adapter adapter;
    std::shared_ptr<OpenInstance> handle;
    std::mutex traceLock;
    std::vector<std::string> traces;
};

} // namespace vt
