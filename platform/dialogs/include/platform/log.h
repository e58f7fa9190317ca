// A tiny log: one line per call, a level, the component that speaks, the text. Lines go to a
// sink: stderr unless another is set (a daemon sets syslogSink(), a test a Capture).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::log {

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// "debug", "info", "warning", "error".
const char* levelName(Level level);

using Sink = std::function<void(Level, std::string_view component, std::string_view text)>;

// Hands the line to the sink when `level` is at or above the threshold. Thread-safe.
void write(Level level, std::string_view component, std::string_view text);

// Replaces the sink and returns the previous one; an empty sink restores stderr.
Sink setSink(Sink sink);

// Lines below `level` are dropped (Info at start). Returns the previous threshold.
Level setThreshold(Level level);

// The default sink: "<level> <component>: <text>\n" on stderr, one write per line.
void stderrSink(Level level, std::string_view component, std::string_view text);

// A sink for daemons: syslog with the level's priority, "<component>: <text>".
Sink syslogSink();

struct Line {
    Level level;
    std::string component;
    std::string text;
};

// Collects lines while it lives (for tests); puts the previous sink back afterwards.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    // True when some captured line's text contains `part`.
    bool contains(std::string_view part) const;

private:
    mutable std::mutex m_;
    std::vector<Line> lines_;
    Sink previous_;
};

} // namespace tunedeck::log
