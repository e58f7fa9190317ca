/*
 * Filters log lines by level and passes the rest to a single process-wide sink. write() tests the
 * threshold first, then picks up the current sink under the lock and calls it after letting go;
 * with no sink set, the line goes to stderr. Capture is built on setSink(): it installs a sink
 * that stores lines and puts the earlier one back when it ends.
 */
#include "platform/log.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

namespace tunedeck::log {

namespace {

// A null `sink` means stderr. Sharing ownership lets write() go on using a sink that setSink() has
// just replaced, and the atomic threshold lets dropped lines skip the mutex.
struct State {
    std::mutex m;
    std::shared_ptr<const Sink> sink;
    std::atomic<int> threshold{static_cast<int>(Level::Info)};
};

State& state() {
    static State* s = new State; // outlives every static that may log while exiting
    return *s;
}

} // namespace

const char* levelName(Level level) {
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    }
    return "?";
}

void stderrSink(Level level, std::string_view component, std::string_view text) {
    std::string line;
    // Level name and separators need at most 11 characters ("warning" is 7, the rest 4), so 16
    // spares a second allocation.
    line.reserve(component.size() + text.size() + 16);
    line += levelName(level);
    line += ' ';
    line += component;
    line += ": ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

Sink syslogSink() {
    return [](Level level, std::string_view component, std::string_view text) {
        int prio = level == Level::Error     ? LOG_ERR
                   : level == Level::Warning ? LOG_WARNING
                   : level == Level::Info    ? LOG_INFO
                                             : LOG_DEBUG;
        // Explicit lengths are needed because a string_view may lack a terminator. Passing the
        // text as an argument keeps a % in it from being read as a format.
        syslog(prio, "%.*s: %.*s", static_cast<int>(component.size()), component.data(),
               static_cast<int>(text.size()), text.data());
    };
}

void write(Level level, std::string_view component, std::string_view text) {
    State& s = state();
    // At the starting threshold, Debug (0 < 1) is dropped and Info (1) passes.
    if (static_cast<int>(level) < s.threshold.load()) return;
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard g(s.m);
        sink = s.sink;
    }
    // Called outside the lock, so a sink may itself log or change the sink.
    if (sink)
        (*sink)(level, component, text);
    else
        stderrSink(level, component, text);
}

Sink setSink(Sink sink) {
    State& s = state();
    std::shared_ptr<const Sink> next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard g(s.m);
    auto prev = std::exchange(s.sink, std::move(next));
    // An empty Sink says that stderr was in use; handing it back to setSink() restores just that.
    return prev ? *prev : Sink{};
}

Level setThreshold(Level level) {
    return static_cast<Level>(state().threshold.exchange(static_cast<int>(level)));
}

Capture::Capture() {
    // The threshold applies before this sink, so Debug lines are captured only once it is lowered.
    // The views are copied into strings because they need not outlive the call.
    previous_ = setSink([this](Level level, std::string_view component, std::string_view text) {
        // write() calls sinks without its own lock, so several threads can arrive here together.
        std::lock_guard g(m_);
        lines_.push_back({level, std::string(component), std::string(text)});
    });
}

Capture::~Capture() { setSink(std::move(previous_)); }

std::vector<Line> Capture::lines() const {
    std::lock_guard g(m_);
    return lines_;
}

bool Capture::contains(std::string_view part) const {
    std::lock_guard g(m_);
    for (const auto& l : lines_)
        if (l.text.find(part) != std::string::npos) return true;
    return false;
}

} // namespace tunedeck::log
