#include "comm/owed_answers.h"

#include <cctype>
#include <cstdlib>

namespace tunedeck::configurator {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kBs = '\b';
constexpr char kDel = 127;

// A multidrop address from its character ("1", "A"; small letters too); -1 for any other.
int addressOfChar(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'V') return c - 'A' + 10;
    return -1;
}

bool printable(char c) { return static_cast<unsigned char>(c) >= 32 && c != kDel; }

bool promptIn(std::string_view s) {
    return s.find("l>") != s.npos || s.find("->") != s.npos || s.find("=>") != s.npos;
}

} // namespace

bool OwedAnswers::useLine(int port, const std::string& settings) {
    if (haveLine_ && port == port_ && settings == settings_) return false;
    port_ = port;
    settings_ = settings;
    haveLine_ = true;
    debts_.clear();
    lastPaid_ = lastHeard_ = {};
    lineStart_ = true;
    typed_ = 0;
    selecting_ = false;
    selectionText_.clear();
    nobodyAnswers_ = false;
    unechoed_ = echoOfLine_ = 0;
    afterLineEnd_ = false;
    tail_.clear();
    return true;
}

// ---- what is sent ----

void OwedAnswers::sent(std::string_view bytes, clock::Clock& c) {
    for (char ch : bytes) {
        // The drive echoes the characters of a line, not those of a selection.
        if (!selecting_ && !(ch == '\\' && lineStart_) && printable(ch)) ++unechoed_;
        if (ch == kCr) {
            echoOfLine_ = std::min(unechoed_, typed_);
            unechoed_ = 0;
            typed_ = 0;
        } else if (ch == kBs || ch == kDel) {
            // A backspace takes one character off the line; on an empty line it does nothing.
            if (typed_ > 0) --typed_;
            if (selecting_) {
                if (!selectionText_.empty()) selectionText_.pop_back();
                else selecting_ = false;  // the "\" itself erased
            }
            if (typed_ == 0) lineStart_ = true;
            continue;
        } else if (ch != kLf) {
            // Any other character may stay in the drive's line, a control character too: what
            // a drive does with an escape, say, is not known.
            ++typed_;
        }
        if (selecting_) {
            if (ch == kCr) {
                selection(c.now());
            } else if (ch != kLf && selectionText_.size() < 8) {
                selectionText_ += ch;
            }
        } else if (ch == '\\' && lineStart_) {
            selecting_ = true;
            selectionText_.clear();
        } else if (ch == kCr) {
            lineStart_ = true;
            if (!nobodyAnswers_) {
                const auto now = c.now();
                dropStale(now);
                Debt d;
                d.address = addressed();
                d.sentAt = now;
                d.echoLeft = echoOfLine_;
                debts_.push_back(d);
            }
        } else if (printable(ch)) {
            lineStart_ = false;
        }
    }
}

// A selection's CR has gone: the drive at its address answers it (only a drive that is
// there); "\*" selects every drive, and none answers.
void OwedAnswers::selection(clock::TimePoint now) {
    selecting_ = false;
    lineStart_ = true;
    echoOfLine_ = 0;
    nobodyAnswers_ = selectionText_ == "*";
    if (nobodyAnswers_) {
        std::erase_if(debts_, [](const Debt& d) { return d.kind == Kind::Selection && d.phase == Phase::Nothing; });
        addressed_.erase(port_);
        return;
    }
    const int address = selectionText_.size() == 1 ? addressOfChar(selectionText_[0]) : -1;
    if (address < 0) return;  // no selection: the drive does nothing with it
    addressed_[port_] = address;
    dropStale(now);
    Debt d;
    d.kind = Kind::Selection;
    d.address = address;
    d.sentAt = now;
    d.window = timingOf(address).answered ? pickPatience() : kPromptWindow;
    debts_.push_back(d);
}

void OwedAnswers::selectedTwice(int address, clock::Clock& c) {
    Debt d;
    d.kind = Kind::Selection;
    d.address = address;
    d.sentAt = c.now();
    d.window = pickPatience();
    debts_.push_back(d);
}

// Selections at the head of what is owed that nothing has answered in their window are
// answered no more (no drive at that address): a prompt that comes now belongs to a line
// sent since.
void OwedAnswers::dropStale(clock::TimePoint now) {
    while (!debts_.empty()) {
        const Debt& d = debts_.front();
        if (d.kind != Kind::Selection || d.phase != Phase::Nothing || now < startOf(d) + d.window) return;
        debts_.pop_front();
    }
}

// ---- what is read ----

void OwedAnswers::read(std::string_view bytes, clock::Clock& c) {
    if (bytes.empty()) return;
    const auto now = c.now();
    lastHeard_ = now;
    dropStale(now);
    for (char ch : bytes) {
        // The echo of a line's characters read before its CR went.
        if (debts_.empty() && unechoed_ > 0 && printable(ch)) --unechoed_;
        progress(ch);
        if (ch == kCr || ch == kLf) {
            afterLineEnd_ = true;
            tail_.clear();
            continue;
        }
        if (!afterLineEnd_) continue;
        tail_ += ch;
        if (tail_.size() > 3) tail_.erase(0, tail_.size() - 3);
        if (!promptIn(std::string_view(tail_).substr(tail_.size() >= 2 ? tail_.size() - 2 : 0))) continue;
        // The prompt names the drive that gave it ("1->"; "-->" at address 0): that drive is
        // there, and the line talks to it.
        int address = -1;
        if (tail_.size() == 3 && tail_[1] == '-' && tail_[2] == '>') {
            address = tail_[0] == '-' ? 0 : addressOfChar(tail_[0]);
            if (address >= 0) {
                timingOf(address).answered = true;
                addressed_[port_] = address;
            }
        }
        afterLineEnd_ = false;
        tail_.clear();
        heard_ = {heard_.count + 1, address};
        paid(address, now);
    }
}

// A character of the answer at the head: a line's answer begins with the echo of the line's
// characters not yet read and of its CR (CR LF), unless the drive echoes nothing; what
// follows is the answer proper.
void OwedAnswers::progress(char ch) {
    if (debts_.empty()) return;
    Debt& d = debts_.front();
    const bool lineEnd = ch == kCr || ch == kLf;
    if (d.phase != Phase::Answer && d.kind == Kind::Line && (lineEnd || d.echoLeft > 0)) {
        if (!lineEnd) --d.echoLeft;
        d.phase = Phase::Echo;
        return;
    }
    d.phase = Phase::Answer;
    ++d.answerBytes;
}

// A prompt (of the drive at `promptAddress`, -1 when it names none) ends the answer at the
// head, unless that is a selection of another drive: the prompt is then the late answer of a
// selection written off before.
void OwedAnswers::paid(int promptAddress, clock::TimePoint now) {
    if (debts_.empty()) return;
    Debt& d = debts_.front();
    if (d.kind == Kind::Selection && promptAddress >= 0 && promptAddress != d.address) {
        // Nothing of the selection's own answer has come.
        d.phase = Phase::Nothing;
        d.answerBytes = 0;
        return;
    }
    const auto onLine = std::chrono::duration_cast<clock::Duration>(byteTime() * static_cast<int64_t>(d.answerBytes));
    const int address = d.kind == Kind::Selection ? d.address : promptAddress >= 0 ? promptAddress : d.address;
    noteTurnaround(address, now - startOf(d) - onLine);
    debts_.pop_front();
    lastPaid_ = now;
}

void OwedAnswers::noteTurnaround(int address, clock::Duration d) {
    auto& t = timingOf(address);
    d = std::clamp<clock::Duration>(d, clock::Duration::zero(), kLongestTurnaround);
    t.recent[t.next] = d;
    t.next = (t.next + 1) % t.recent.size();
    t.longest = std::max(t.longest, d);
}

// 10 bits a character at the line's rate (9600 baud when the setting names none).
clock::Duration OwedAnswers::byteTime() const {
    const long baud = std::strtol(settings_.c_str(), nullptr, 10);
    return std::chrono::duration_cast<clock::Duration>(std::chrono::nanoseconds(10'000'000'000LL / (baud > 0 ? baud : 9600)));
}

// ---- the reader ----

OwedAnswers::Patience OwedAnswers::beforeCommand(int timeoutSec) const {
    const auto wait = std::max<clock::Duration>(std::chrono::seconds(std::max(timeoutSec, 0)), kFirstEcho);
    return {wait, wait, flushWait(), false};
}

OwedAnswers::Patience OwedAnswers::beforeFlush() const { return {flushWait(), kFirstEcho, flushWait(), false}; }

OwedAnswers::Patience OwedAnswers::afterFlush() const { return allOf(flushWait(), true); }

OwedAnswers::Next OwedAnswers::next(const Patience& p, clock::TimePoint began, bool waited, clock::Clock& c) {
    const auto now = c.now();
    dropStale(now);
    if (debts_.empty()) return {true, false, {}};
    const Debt& d = debts_.front();
    const auto start = startOf(d);
    clock::TimePoint end;
    switch (d.phase) {
    case Phase::Nothing: end = start + (d.kind == Kind::Selection ? d.window : p.nothing); break;
    case Phase::Echo: end = start + p.working; break;
    case Phase::Answer: end = std::max(start, lastHeard_) + p.quiet; break;
    }
    end = std::min(end, began + kLongestReading);
    if (now < end) return {false, false, end};
    // Waited for in vain (an account that had gone stale before this reading, nobody having
    // waited for it, is no sign of a silent drive).
    const bool silent = d.kind == Kind::Line && d.phase == Phase::Nothing && (waited || d.overdue);
    if (p.keep) {
        for (auto& o : debts_) o.overdue = true;
    } else {
        debts_.clear();
    }
    return {true, silent, {}};
}

bool OwedAnswers::lineGone() {
    const bool line = std::any_of(debts_.begin(), debts_.end(), [](const Debt& d) { return d.kind == Kind::Line; });
    debts_.clear();
    return line;
}

// ---- what is known ----

size_t OwedAnswers::owed(clock::Clock& c) {
    dropStale(c.now());
    return debts_.size();
}

int OwedAnswers::addressed() const {
    auto it = addressed_.find(port_);
    return it == addressed_.end() ? -1 : it->second;
}

clock::Duration OwedAnswers::flushWait() const {
    auto recentLongest = [](const Timing& t) { return *std::max_element(t.recent.begin(), t.recent.end()); };
    clock::Duration late{};
    if (auto it = timing_.find({port_, addressed()}); it != timing_.end()) late = recentLongest(it->second);
    if (late == clock::Duration::zero())
        for (const auto& [key, t] : timing_)
            if (key.first == port_) late = std::max(late, recentLongest(t));
    return std::clamp<clock::Duration>(2 * late, kFloor, kLongestFlushWait);
}

clock::Duration OwedAnswers::pickPatience() const {
    clock::Duration longest{};
    for (const auto& [key, t] : timing_)
        if (key.first == port_) longest = std::max(longest, t.longest);
    return std::clamp<clock::Duration>(2 * longest, kFirstEcho, kLongestTurnaround);
}

} // namespace tunedeck::configurator
