// The simulators' end of a serial line: a pseudo-terminal whose slave side a host opens as
// its COM port. The simulator keeps its own hold on the slave so the line stays up (and raw)
// between hosts, and a wake pipe to interrupt its reader. A symbolic link may name the line
// at a stable path; it is removed again only while it still points at this line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tunedeck::sim {

class PtyLine {
public:
    // Opens the line (master non-blocking; slave raw at 9600). Throws std::runtime_error.
    PtyLine();
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Puts a symbolic link to the slave at `path` (replacing only an older link); the error
    // text, or empty.
    std::string link(const std::string& path);
    // Removes the link made by link(), if it still points at this line.
    void unlink();

    // Bytes read off the master, and bytes written to it: the simulator counts both.
    void taken(size_t n);
    void given(size_t n);
    // Whether bytes are still on their way between a host in this process and the simulator:
    // written by the host and not yet taken, or given by the simulator and not yet read by
    // the host. Neither end's queue shows bytes the kernel has yet to pass on (a pty hands
    // them over from a work queue a moment later); the host's counts do. A flush or a close
    // can drop bytes for good, so a difference that has not moved for half a second of real
    // time is taken as settled.
    //
    // `queuedHasArrived`: bytes waiting in the host's input queue have arrived (a host that
    // reads the line in the thread that waits for it: whether and when it reads them is its
    // own affair, and a reply it ignores may stay there until its next exchange). False for
    // a host whose reader thread takes them off the line for a waiter: they are still on
    // their way to the waiter until the reader has taken them.
    //
    // Bytes the host has read count as on their way for 20 ms of real time more: it has yet
    // to act on them.
    bool bytesInFlight(bool queuedHasArrived = true) const;
    // The host-to-simulator half of that: written by the host and not yet taken.
    bool hostBytesUntaken() const;

    int master = -1;
    int slaveKeep = -1;
    int wake[2] = {-1, -1};
    std::string slavePath;

private:
    mutable std::mutex m_;
    std::string linkPath_;
    uint64_t device_ = 0;  // the slave's device number
    // One direction of the line: what one end handed over against what the other end has
    // taken. `base` starts at the host's count when this line opened (device numbers are
    // reused) and moves past bytes that were dropped.
    struct Flow {
        uint64_t base = 0;
        uint64_t simCount = 0;  // taken or given by the simulator
        uint64_t lastSeen = 0;
        std::chrono::steady_clock::time_point stuckSince{};
    };
    // Whether `flow` has bytes on the way, where `host` is the host's count and `hostSends`
    // says which end is ahead when bytes are in flight.
    static bool pending(Flow& flow, uint64_t host, bool hostSends);
    mutable Flow toSim_, toHost_;
    // The host's read count when last looked at, and when it last moved.
    mutable uint64_t lastRead_ = 0;
    mutable std::chrono::steady_clock::time_point readMovedAt_{};
};

} // namespace tunedeck::sim
