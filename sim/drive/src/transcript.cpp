/*
 * Keeps the newest recorded lines in memory with their control characters made visible, and can
 * copy them to a file and pass them to one listener. record() is the only way in: it escapes,
 * stores, trims to the limit and writes the file, then wakes waitFor() and calls the listener. One
 * mutex guards the lines, the running total, the file and the listener.
 */
#include "sim/transcript.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tunedeck::sim {

Transcript::Transcript(size_t limit) : limit_(std::max<size_t>(1, limit)) {}

Transcript::~Transcript() {
    if (file_) std::fclose(file_);
}

// The result holds no raw line break, so one record stays one line in the file. Bytes from 128 up
// pass unchanged; a BEL becomes \x07.
std::string Transcript::escape(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 32 || u == 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

void Transcript::record(const std::string& raw) {
    const std::string line = escape(raw);
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back(line);
        ++total_;
        while (lines_.size() > limit_) lines_.pop_front();
        if (file_) {
            std::fputs(line.c_str(), file_);
            std::fputc('\n', file_);
            std::fflush(file_);
        }
        listener = listener_;
    }
    cv_.notify_all();
    // Called on a copy after the lock is released, so a listener may itself call lines() or
    // setListener() without deadlocking on the mutex.
    if (listener) listener(line);
}

std::string Transcript::writeTo(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return "cannot open the transcript file " + path + ": " + std::strerror(errno);
    std::lock_guard<std::mutex> g(m_);
    // The old file is closed only once the new one is open, so a failed call leaves it in use.
    if (file_) std::fclose(file_);
    file_ = f;
    return "";
}

std::vector<std::string> Transcript::lines() const {
    std::lock_guard<std::mutex> g(m_);
    return {lines_.begin(), lines_.end()};
}

std::vector<std::string> Transcript::since(size_t from) const {
    std::lock_guard<std::mutex> g(m_);
    const size_t first = total_ - lines_.size();  // number of the oldest line kept
    const size_t skip = from > first ? from - first : 0;
    if (skip >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(skip), lines_.end()};
}

size_t Transcript::count() const {
    std::lock_guard<std::mutex> g(m_);
    return total_;
}

bool Transcript::contains(const std::string& line) const {
    std::lock_guard<std::mutex> g(m_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

void Transcript::clear() {
    std::lock_guard<std::mutex> g(m_);
    lines_.clear();
    total_ = 0;
}

// The kept lines are searched before any waiting, so a line already there returns true at once.
// The text must be given in its escaped form.
bool Transcript::waitFor(const std::string& line, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, timeout, [&] {
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
}

void Transcript::setListener(std::function<void(const std::string&)> f) {
    std::lock_guard<std::mutex> g(m_);
    listener_ = std::move(f);
}

} // namespace tunedeck::sim
