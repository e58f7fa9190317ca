#include "sim/serial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tunedeck::sim {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kBel = 7;
constexpr char kBs = 8;
constexpr char kDel = 127;
constexpr char kAck = 6;
constexpr char kNak = 21;
constexpr size_t kMaxLine = 128;

int speedOf(speed_t s) {
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

char alter(char c) { return c == '~' ? '!' : static_cast<char>(c + 1); }

} // namespace

SerialDriveSim::SerialDriveSim() : SerialDriveSim(Options{}) {}

SerialDriveSim::SerialDriveSim(Options opts)
    : opts_(std::move(opts)), log_(opts_.log ? opts_.log : std::make_shared<Transcript>()), draws_(opts_.seed) {
    clock_ = opts_.clock ? opts_.clock : &clock::current();
    lastAdvance_ = clock_->now();
    for (const auto& setup : opts_.drives) {
        if (setup.drive.address < 0 || setup.drive.address > 31)
            throw std::invalid_argument("drive address out of 0..31");
        for (const auto& d : drives_)
            if (d.address == setup.drive.address)
                throw std::invalid_argument("two drives at one address");
        Drive d;
        DriveConfig cfg = setup.drive;
        if (cfg.baud == 0) cfg.baud = setup.baud; // switch 6 follows the rate the drive hears
        d.model = std::make_unique<DriveModel>(cfg);
        d.address = setup.drive.address;
        d.prompt = setup.prompt;
        d.baud = setup.baud;
        drives_.push_back(std::move(d));
    }
    if (!drives_.empty()) selected_ = drives_.front().address;
}

SerialDriveSim::~SerialDriveSim() {
    stop();
}

std::string SerialDriveSim::link(const std::string& path) { return pty_.link(path); }

void SerialDriveSim::start() {
    if (running_.exchange(true)) return;
    if (auto* vc = dynamic_cast<clock::VirtualClock*>(clock_)) {
        participantOf_ = vc;
        participantId_ = vc->join([this] { return busy(); });
    }
    thread_ = std::thread([this] { loop(); });
}

void SerialDriveSim::stop() {
    if (running_.exchange(false)) {
        {
            std::lock_guard<std::mutex> g(stopM_);
            stopCv_.notify_all();
        }
        char c = 0;
        [[maybe_unused]] auto n = ::write(pty_.wake[1], &c, 1);
        if (thread_.joinable()) thread_.join();
        if (participantOf_) participantOf_->leave(participantId_);
        participantOf_ = nullptr;
    }
    pty_.unlink();
}

DriveModel& SerialDriveSim::drive(int address) {
    std::lock_guard<std::mutex> g(m_);
    Drive* d = find(address);
    if (!d) throw std::out_of_range("no drive at address " + std::to_string(address));
    return *d->model;
}

std::vector<int> SerialDriveSim::addresses() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<int> out;
    for (const auto& d : drives_) out.push_back(d.address);
    return out;
}

void SerialDriveSim::setFaults(int address, const SerialFaults& f) {
    std::lock_guard<std::mutex> g(m_);
    for (auto& d : drives_)
        if (address == -1 || d.address == address) {
            d.faults = f;
            d.received = 0;
            d.deafened = false;
        }
}

void SerialDriveSim::setPrompt(int address, const std::string& prompt) {
    std::lock_guard<std::mutex> g(m_);
    if (Drive* d = find(address)) d->prompt = prompt;
}

void SerialDriveSim::setBaud(int address, int baud) {
    std::lock_guard<std::mutex> g(m_);
    if (Drive* d = find(address)) d->baud = baud;
}

int SerialDriveSim::selected() const {
    std::lock_guard<std::mutex> g(m_);
    return selected_;
}

std::vector<SerialDriveSim::Entry> SerialDriveSim::transcript() const {
    std::lock_guard<std::mutex> g(m_);
    return {transcript_.begin(), transcript_.end()};
}

std::string SerialDriveSim::received(int address) const {
    std::lock_guard<std::mutex> g(m_);
    std::string out;
    for (const auto& e : transcript_)
        if (e.fromHost && e.address == address) out += e.bytes;
    return out;
}

std::string SerialDriveSim::sent(int address) const {
    std::lock_guard<std::mutex> g(m_);
    std::string out;
    for (const auto& e : transcript_)
        if (!e.fromHost && e.address == address) out += e.bytes;
    return out;
}

std::vector<std::string> SerialDriveSim::commands(int address) const {
    std::lock_guard<std::mutex> g(m_);
    for (const auto& d : drives_)
        if (d.address == address) return {d.commands.begin(), d.commands.end()};
    return {};
}

void SerialDriveSim::clearTranscript() {
    std::lock_guard<std::mutex> g(m_);
    transcript_.clear();
    transcriptBytes_ = 0;
    for (auto& d : drives_) d.commands.clear();
    strays_.clear();
    timed_.clear();
}

std::vector<std::string> SerialDriveSim::strayLines() const {
    std::lock_guard<std::mutex> g(m_);
    return strays_;
}

// ------------------------------------------------------------------ the line

SerialDriveSim::Drive* SerialDriveSim::find(int address) {
    for (auto& d : drives_)
        if (d.address == address) return &d;
    return nullptr;
}

std::string SerialDriveSim::promptOf(const Drive& d) const {
    if (!d.prompt.empty()) return d.prompt;
    if (d.address == 0) return "-->";
    return std::string(1, addressChar(d.address)) + "->";
}

int SerialDriveSim::lineBaud() const {
    termios t{};
    if (tcgetattr(pty_.master, &t) != 0) return 0;
    return speedOf(cfgetispeed(&t));
}

void SerialDriveSim::note(int address, bool fromHost, const std::string& bytes) {
    if (bytes.empty()) return;
    if (!transcript_.empty() && transcript_.back().address == address &&
        transcript_.back().fromHost == fromHost)
        transcript_.back().bytes += bytes;
    else
        transcript_.push_back(Entry{address, fromHost, bytes});
    transcriptBytes_ += bytes.size();
    while (transcriptBytes_ > opts_.transcriptLimit && !transcript_.empty()) {
        Entry& first = transcript_.front();
        size_t over = transcriptBytes_ - opts_.transcriptLimit;
        if (first.bytes.size() > over && transcript_.size() == 1) {
            first.bytes.erase(0, over);
            transcriptBytes_ -= over;
        } else {
            transcriptBytes_ -= first.bytes.size();
            transcript_.pop_front();
        }
    }
}

void SerialDriveSim::logLine(int address, const std::string& line) {
    const std::string logged =
        drives_.size() <= 1 ? line
                            : (address == kAll ? std::string("*") : std::string(1, addressChar(address))) + ": " + line;
    TimedLine t = lineOpen_ ? open_ : TimedLine{};
    lineOpen_ = false;
    t.line = logged;
    timed_.push_back(std::move(t));
    while (timed_.size() > opts_.commandLimit) timed_.pop_front();
    log_->record(logged);
}

std::vector<SerialDriveSim::TimedLine> SerialDriveSim::timedLines() const {
    std::lock_guard<std::mutex> g(m_);
    return {timed_.begin(), timed_.end()};
}

void SerialDriveSim::noteCommand(Drive& d, const std::string& line) {
    d.commands.push_back(line);
    while (d.commands.size() > opts_.commandLimit) d.commands.pop_front();
}

// Waits until the next byte, ready at `ready`, has crossed the paced line: it starts when
// the line is free and the byte is ready, and takes 10 bits at the pacing rate. The drive
// answers at once (its bytes are ready when the line is); a host's byte is ready when it
// arrived, less the simulator's own lateness (a sleep that overslept, a busy machine), so
// the host's pauses count in full and the simulator's are made up by the bytes that follow.
void SerialDriveSim::paceByte(clock::TimePoint ready) {
    int baud = opts_.paceBaud;
    if (baud <= 0) baud = lineBaud();
    if (baud <= 0) baud = 9600;
    const auto byteTime = std::chrono::duration_cast<clock::Duration>(
        std::chrono::nanoseconds(10'000'000'000LL / baud));
    lineFree_ = std::max(lineFree_, ready) + byteTime;
    const auto now = clock_->now();
    if (lineFree_ > now) clock_->sleepFor(lineFree_ - now);
}

void SerialDriveSim::counted(bool fromHost) {
    (fromHost ? fromHostCount_ : toHostCount_).fetch_add(1);
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now().time_since_epoch()).count();
    lastByteNs_ = ns;
    if (!fromHost) lastToHostNs_ = ns;
    int64_t none = 0;
    firstByteNs_.compare_exchange_strong(none, ns);
}

SerialDriveSim::LineCount SerialDriveSim::lineCount() const {
    LineCount c;
    c.fromHost = fromHostCount_;
    c.toHost = toHostCount_;
    c.last = clock::TimePoint(std::chrono::duration_cast<clock::TimePoint::duration>(
        std::chrono::nanoseconds(lastByteNs_.load())));
    c.first = clock::TimePoint(std::chrono::duration_cast<clock::TimePoint::duration>(
        std::chrono::nanoseconds(firstByteNs_.load())));
    return c;
}

void SerialDriveSim::writeAll(const std::string& bytes) {
    if (opts_.paceLine) {
        for (size_t i = 0; i < bytes.size() && running_; ++i) {
            // The drive answers at once; only a wait of its own (a delayed prompt) is a pause.
            paceByte(lineFree_);
            // Counted before the write: a host that has read the byte finds it counted.
            counted(false);
            size_t done = 0;
            while (done == 0 && running_) {
                const ssize_t n = ::write(pty_.master, bytes.data() + i, 1);
                if (n == 1) {
                    pty_.given(1);
                    done = 1;
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    toHostCount_.fetch_sub(1);
                    return;
                } else {
                    pollfd p{pty_.master, POLLOUT, 0};
                    ::poll(&p, 1, 50);
                }
            }
        }
        return;
    }
    size_t done = 0;
    while (done < bytes.size() && running_) {
        // Counted before the write (what did not go is taken back): a host that has read
        // the bytes finds them counted.
        const size_t trying = bytes.size() - done;
        for (size_t k = 0; k < trying; ++k) counted(false);
        ssize_t n = ::write(pty_.master, bytes.data() + done, trying);
        toHostCount_.fetch_sub(trying - static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) {
            pty_.given(static_cast<size_t>(n));
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd p{pty_.master, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
}

// Called with m_ held; the write itself happens outside the lock where it could block.
void SerialDriveSim::out(Drive& d, const std::string& bytes) {
    note(d.address, false, bytes);
    m_.unlock();
    writeAll(bytes);
    m_.lock();
}

void SerialDriveSim::catchUp() {
    if (!opts_.modelTime) return;
    auto now = clock_->now();
    double dt = std::chrono::duration<double>(now - lastAdvance_).count();
    lastAdvance_ = now;
    if (dt <= 0) return;
    for (auto& d : drives_) d.model->advance(dt);
}

bool SerialDriveSim::hears(Drive& d, char c) {
    if (d.faults.silence) return false;
    if (d.baud != 0 && lineBaud() != d.baud) return false;
    if (d.faults.deafAt >= 0 && !d.deafened && c != kLf && line_.size() == static_cast<size_t>(d.faults.deafAt)) {
        d.deafened = true;
        d.deafUntil = clock_->now() + d.faults.deafFor;
    }
    if (d.deafened && clock_->now() < d.deafUntil) return false;
    ++d.received;
    if (d.faults.dropEvery > 0 && d.received % static_cast<uint64_t>(d.faults.dropEvery) == 0)
        return false;
    return true;
}

void SerialDriveSim::settle(std::chrono::milliseconds bound) const {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (running_ && std::chrono::steady_clock::now() < end) {
        int pending = 0;
        const bool queued = ::ioctl(pty_.master, FIONREAD, &pending) == 0 && pending > 0;
        if (!queued && !working_ && !pty_.hostBytesUntaken()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool SerialDriveSim::busy() const {
    if (!running_ || onClock_) return false;
    // The line first: bytes the loop has not taken yet. Once it takes them it is working
    // before the line empties, so this order never misses a byte in flight.
    int pending = 0;
    if (::ioctl(pty_.master, FIONREAD, &pending) == 0 && pending > 0) return true;
    if (working_) return true;
    // Written by a host in this process and still inside the kernel.
    return pty_.bytesInFlight();
}

void SerialDriveSim::loop() {
    char buf[256];
    while (running_) {
        pollfd p[2] = {{pty_.master, POLLIN, 0}, {pty_.wake[0], POLLIN, 0}};
        int r = ::poll(p, 2, 100);
        if (!running_) break;
        if (r <= 0) continue;
        if (p[0].revents & POLLIN) {
            working_ = true;
            // A paced line takes the host's bytes one at a time, each when it has crossed,
            // so the rest wait in the host's output queue as on a real port.
            ssize_t n = ::read(pty_.master, buf, opts_.paceLine ? 1 : sizeof buf);
            if (n > 0) pty_.taken(static_cast<size_t>(n));
            const auto arrived = clock_->now();
            for (ssize_t i = 0; i < n && running_; ++i) {
                if (opts_.paceLine) paceByte(arrived - late_);
                counted(true);
                std::lock_guard<std::mutex> g(m_);
                onByte(buf[i]);
            }
            if (opts_.paceLine) {
                // From here the simulator waits for the host: what it took beyond the line's
                // schedule until now was its own time.
                const auto now = clock_->now();
                late_ = now > lineFree_ ? now - lineFree_ : clock::Duration::zero();
            }
            working_ = false;
        } else if (p[0].revents & (POLLHUP | POLLERR)) {
            ::poll(&p[1], 1, 50);  // no reader on the line: do not spin
        }
    }
}

void SerialDriveSim::onByte(char c) {
    // A backslash at the start of a line selects a drive: "\" and its address character, or
    // "\*" for every drive, then CR. Nobody echoes a selection.
    if (selecting_) {
        note(-1, true, std::string(1, c));
        if (c == kCr)
            finishSelection();
        else if (c == kBs || c == kDel) {
            // The line editor erases a selection's characters as any others, its "\" last.
            if (!selection_.empty())
                selection_.pop_back();
            else
                selecting_ = false;
        } else if (c != kLf && selection_.size() < 8)
            selection_ += c;
        return;
    }
    if (c == '\\' && line_.empty()) {
        selecting_ = true;
        selection_.clear();
        note(-1, true, std::string(1, c));
        return;
    }
    note(selected_, true, std::string(1, c));
    if (!lineOpen_) {
        // The line's first character has crossed: the moment the command began on the line.
        lineOpen_ = true;
        open_.start = clock_->now();
        open_.heardBefore = clock::TimePoint(
            std::chrono::duration_cast<clock::TimePoint::duration>(std::chrono::nanoseconds(lastToHostNs_.load())));
    }
    // A line that ends unlogged (a drive that does not hear it) leaves no start to the next.
    struct EndAtCr {
        bool cr;
        bool& open;
        ~EndAtCr() {
            if (cr) open = false;
        }
    } endAtCr{c == kCr, lineOpen_};

    if (selected_ == kAll) {
        // Every drive takes the command; none answers, so the line stays quiet.
        if (c == kCr) {
            std::string line = line_;
            line_.clear();
            catchUp();
            logLine(kAll, line);
            for (auto& d : drives_) {
                if (d.faults.silence) continue;
                noteCommand(d, line);
                d.model->command(line);
            }
        } else if ((c == kBs || c == kDel) && !line_.empty()) {
            line_.pop_back();
        } else if (static_cast<unsigned char>(c) >= 32 && c != kDel && line_.size() < kMaxLine) {
            line_ += c;
        }
        return;
    }

    Drive* d = find(selected_);
    if (!d || !hears(*d, c)) return;
    bool echo = !d->faults.noEcho && d->model->number("ECHO").value_or(1) != 0;
    if (c == kCr) {
        // The CR is echoed at once, as CR LF, as every character is; then the drive does the
        // line's work, and its answer lines and prompt come a turnaround later. What the host
        // sends meanwhile waits on the line, taken (and echoed) after the prompt.
        // The turnaround runs from the CR's arrival: the echo crosses the line meanwhile.
        const clock::TimePoint due = fromNow(nextTurnaround());
        if (echo) out(*d, "\r\n");
        if (!waitOnClock(due)) return;
        std::string line = line_;
        line_.clear();
        runLine(d, line);
        return;
    }
    if (c == kLf) return;
    if (c == kBs || c == kDel) {
        if (!line_.empty()) {
            line_.pop_back();
            if (echo) out(*d, std::string(1, c));
        }
        return;
    }
    if (line_.size() >= kMaxLine) return;
    if (static_cast<unsigned char>(c) < 32) {
        if (d->faults.keepsControls) line_ += c;
        return;
    }
    int pos = static_cast<int>(line_.size());
    line_ += c;
    if (echo) out(*d, std::string(1, pos == d->faults.wrongEchoAt ? alter(c) : c));
}

// Called with m_ held: the moment `delay` after now on the line: on a paced line, after the
// last byte has crossed it on the line's schedule (the simulator's own lateness is made up
// by what follows), else on the simulator's clock.
clock::TimePoint SerialDriveSim::fromNow(clock::Duration delay) const {
    return (opts_.paceLine ? lineFree_ : clock_->now()) + delay;
}

// Called with m_ held (given up meanwhile): waits until `due` on the simulator's clock before
// the drive says more. False when the simulator stopped meanwhile. On a paced line the bytes
// that follow are ready no earlier.
bool SerialDriveSim::waitOnClock(clock::TimePoint due) {
    if (opts_.paceLine) lineFree_ = std::max(lineFree_, due);
    if (due <= clock_->now()) return running_;
    m_.unlock();
    {
        // Waiting on the clock: idle for it, or time could never reach the end of the wait.
        working_ = false;
        onClock_ = true;
        struct Resume {
            std::atomic<bool>& w;
            std::atomic<bool>& c;
            ~Resume() {
                w = true;
                c = false;
            }
        } resume{working_, onClock_};
        std::unique_lock<std::mutex> lk(stopM_);
        const auto until = due;
        clock_->waitUntil(stopCv_, lk, until, [this, until] {
            // The moment has come: busy again before the wait ends, so no other waiter lets
            // time pass before the drive's next bytes are on the line.
            if (running_ && clock_->now() >= until) {
                working_ = true;
                onClock_ = false;
            }
            return !running_;
        });
    }
    m_.lock();
    return running_;
}

// Called with m_ held: how long the drive takes before it answers the line just ended.
clock::Duration SerialDriveSim::nextTurnaround() {
    auto between = [this](clock::Duration least, clock::Duration most) {
        if (most <= least) return least;
        std::uniform_int_distribution<int64_t> pick(least.count(), most.count());
        return clock::Duration(pick(draws_));
    };
    if (opts_.busyEvery > 0 && std::uniform_int_distribution<int>(1, opts_.busyEvery)(draws_) == 1)
        return between(opts_.busyLeast, opts_.busyMost);
    return between(opts_.turnaround, opts_.turnaroundMost);
}

void SerialDriveSim::runLine(Drive* d, const std::string& line) {
    if (d->faults.realLag > std::chrono::milliseconds(0)) {
        // A drive thread the machine runs late: real time passes, the clock's does not.
        const auto lag = d->faults.realLag;
        m_.unlock();
        std::this_thread::sleep_for(lag);
        m_.lock();
    }
    catchUp();
    if (!d->model->isTableCommand(line)) {
        if (strays_.size() < 10000) strays_.push_back(line);
        logLine(d->address, opts_.markStrays ? "?? " + line : line);
    } else {
        logLine(d->address, line);
    }
    Reply r;
    if (!d->faults.errorReply.empty()) {
        r.error = d->faults.errorReply;
    } else if (auto it = d->faults.replies.find(line); it != d->faults.replies.end()) {
        noteCommand(*d, line);
        r.lines = {it->second};
    } else {
        noteCommand(*d, line);
        r = d->model->command(line);
    }
    std::string text;
    for (const auto& l : r.lines) text += l + "\r\n";
    DriveModel& m = *d->model;
    if (!r.ok() && m.number("MSG").value_or(1) != 0) text += std::string(1, kBel) + r.error + "\r\n";
    if (m.number("ACKMODE").value_or(0) != 0) text += r.ok() ? kAck : kNak;
    if (!text.empty()) out(*d, text);
    if (m.number("PROMPT").value_or(1) == 0) return;
    if (d->faults.noPromptAfter.count(line) != 0) return;
    if (!waitOnClock(fromNow(d->faults.promptDelay))) return;
    promptOut(*d);
}

// Called with m_ held. What waits on a paced line unread as the prompt goes out was sent
// before the host could have seen it.
void SerialDriveSim::promptOut(Drive& d, const std::string& lead) {
    int pending = 0;
    if (opts_.paceLine && ::ioctl(pty_.master, FIONREAD, &pending) == 0 && pending > 0)
        beforePrompt_ += static_cast<uint64_t>(pending);
    out(d, lead + promptOf(d));
}

void SerialDriveSim::finishSelection() {
    selecting_ = false;
    line_.clear();
    std::string s = selection_;
    selection_.clear();
    if (s == "*") {
        selected_ = kAll;
        return;
    }
    if (s.size() != 1 || addressOf(s[0]) < 0) return;  // not a selection: nothing changes
    selected_ = addressOf(s[0]);
    Drive* d = find(selected_);
    if (!d || d->faults.silence) return;
    if (d->baud != 0 && lineBaud() != d->baud) return;
    if (d->model->number("PROMPT").value_or(1) == 0) return;
    if (!waitOnClock(fromNow(nextTurnaround()))) return;
    promptOut(*d, "\r\n");
}

} // namespace tunedeck::sim
