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

    // Bytes read off the master: the reader counts what it takes.
    void taken(size_t n);
    // Whether a host in this process has written bytes to the slave that the reader has not
    // taken yet, though the master's queue may not show them (the kernel passes them on a
    // moment later). A host's flush can drop bytes for good, so a count that has not moved
    // for a second of real time is taken as settled.
    bool bytesInFlight() const;

    int master = -1;
    int slaveKeep = -1;
    int wake[2] = {-1, -1};
    std::string slavePath;

private:
    mutable std::mutex m_;
    std::string linkPath_;
    uint64_t device_ = 0;  // the slave's device number
    // The host's count when this line opened (device numbers are reused), moved on past
    // bytes a flush dropped.
    mutable uint64_t writtenBase_ = 0;
    uint64_t taken_ = 0;
    mutable uint64_t lastSeen_ = 0;  // written + taken at the last look, to see a change
    mutable std::chrono::steady_clock::time_point stuckSince_{};
};

} // namespace tunedeck::sim
