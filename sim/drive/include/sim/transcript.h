// What a simulator received, one line per command or write, in the order it came: the
// record a test (or a person, through `tunedeck-sim ... --transcript FILE`) reads to see the
// exact texts a program sent. Thread-safe: the simulators' threads record, tests read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

namespace tunedeck::sim {

class Transcript {
public:
    // Keeps at most `limit` lines in memory (the oldest go first); a file, once opened,
    // gets every line.
    explicit Transcript(size_t limit = 100000);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // One line received. Line ends inside it are shown as "\r" and "\n", other control
    // characters as "\xHH", so each record stays one line of the file.
    void record(const std::string& line);

    // Also appends every later line to the file at `path` (created, or added to), flushed
    // line by line so a reader sees it while the simulator runs. The error text, or empty.
    std::string writeTo(const std::string& path);

    std::vector<std::string> lines() const;
    // The lines recorded since `from` lines were seen (counted over the whole run, so lines
    // dropped by the limit still count); pairs with count().
    std::vector<std::string> since(size_t from) const;
    size_t count() const;       // lines recorded since construction or the last clear()
    bool contains(const std::string& line) const;
    void clear();

    // Waits up to `timeout` until a line equal to `line` has been recorded.
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout) const;

    // Called with every line after it is recorded (outside the lock); one listener.
    void setListener(std::function<void(const std::string&)> f);

    // The line as recorded (control characters escaped).
    static std::string escape(const std::string& line);

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    size_t limit_;
    size_t total_ = 0;
    std::deque<std::string> lines_;
    std::FILE* file_ = nullptr;
    std::function<void(const std::string&)> listener_;
};

} // namespace tunedeck::sim
