// The simulators' end of a serial line: a pseudo-terminal whose slave side a host opens as
// its COM port. The simulator keeps its own hold on the slave so the line stays up (and raw)
// between hosts, and a wake pipe to interrupt its reader. A symbolic link may name the line
// at a stable path; it is removed again only while it still points at this line.
#pragma once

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

    int master = -1;
    int slaveKeep = -1;
    int wake[2] = {-1, -1};
    std::string slavePath;

private:
    std::mutex m_;
    std::string linkPath_;
};

} // namespace tunedeck::sim
