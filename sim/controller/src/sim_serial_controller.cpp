/*
 * Plays a controller on a serial line, using a pseudo-terminal. One thread reads the host's bytes
 * and feeds them to a small state machine that collects a command line, an open or close marker,
 * or file contents; a finished command goes to the responder, and its reply is written back as
 * blocks that begin with a frame character and end with FS. The state machine's fields belong to
 * that thread, while m_ guards what callers read or set and writeM_ keeps blocks from different
 * threads whole. start() must run before commands are handled, and stop() ends the thread.
 */
#include "sim/serial_controller.h"

#include <algorithm>
#include <cctype>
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

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kLineMax = 4096;         // a command longer than this is cut
constexpr size_t kReplyTextMax = 4997;    // the host keeps 4998 bytes of a block, FS included
constexpr size_t kReceivedMax = 1 << 20;  // the transcript of host bytes keeps the newest
constexpr size_t kFileMax = 64 << 20;     // a file for the controller larger than this is refused
// The number is fixed, because here the file follows on the same line and no separate connection
// is opened.
constexpr const char* kNewRecipient = "New recipient 1\n\r";

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string block(char frame, std::string_view text) {
    std::string b(1, frame);
    b.append(text);
    b.push_back(kStreamFs);
    return b;
}

} // namespace

SimSerialController::SimSerialController() : SimSerialController(Options{}) {}

SimSerialController::SimSerialController(Options opts)
    : opts_(opts), firmware_(std::make_shared<DefaultControllerFirmware>()) {
    auto fw = firmware_;
    responder_ = [fw](std::string_view c) { return (*fw)(c); };
}

SimSerialController::~SimSerialController() {
    stop();
}

std::string SimSerialController::link(const std::string& path) { return pty_.link(path); }

void SimSerialController::start() {
    if (running_.exchange(true)) return;
    stopping_.store(false);
    // The loop polls this pipe but does not read it, so a byte left over would make each later
    // poll, and the fileGap pause, return at once.
    char drain[16];
    while (::read(pty_.wake[0], drain, sizeof drain) > 0) {
    }  // the wake-up of an earlier stop()
    if (auto* vc = dynamic_cast<clock::VirtualClock*>(opts_.clock)) {
        participantOf_ = vc;
        participantId_ = vc->join([this] { return busy(); });
    }
    thread_ = std::thread([this] { loop(); });
}

bool SimSerialController::busy() const {
    if (!running_.load()) return false;
    // The line first: once the loop takes bytes it is working before the line empties.
    int pending = 0;
    if (::ioctl(pty_.master, FIONREAD, &pending) == 0 && pending > 0) return true;
    if (working_.load() || awaitingQuiet_.load()) return true;
    // The host's reader thread takes the bytes off the line for the waiting caller.
    return pty_.bytesInFlight(false);
}

// stopping_ is set first so that a write() or awaitHostRead() under way gives up and the join does
// not wait for its 5 s limit. The clock is left after the join. A second call finds running_ false
// and skips all that, so the destructor may follow an explicit stop().
void SimSerialController::stop() {
    stopping_.store(true);
    if (running_.exchange(false)) {
        char c = 0;
        [[maybe_unused]] auto n = ::write(pty_.wake[1], &c, 1);
        if (thread_.joinable()) thread_.join();
        if (participantOf_) participantOf_->leave(participantId_);
        participantOf_ = nullptr;
    }
    pty_.unlink();
}

void SimSerialController::setResponder(ControllerResponder responder) {
    std::lock_guard<std::mutex> g(m_);
    responder_ = std::move(responder);
}

void SimSerialController::setFaults(const SerialControllerFaults& faults) {
    std::lock_guard<std::mutex> g(m_);
    faults_ = faults;
}

namespace {

std::string messageBlock(uint8_t type, std::string_view text) {
    std::string t(1, static_cast<char>(type | 0x80));
    t.append(text);
    return block(kStreamRs, t);
}

} // namespace

void SimSerialController::sendAsync(uint8_t type, std::string_view text) { write(messageBlock(type, text)); }

void SimSerialController::sendDiscardBlock(std::string_view text) { write(block(kStreamGs, text)); }

void SimSerialController::sendRaw(std::string_view bytes) { write(bytes); }

std::vector<std::string> SimSerialController::commands() const {
    std::lock_guard<std::mutex> g(m_);
    return commands_;
}

bool SimSerialController::waitForCommands(size_t n, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lk(m_);
    return changed_.wait_for(lk, wait, [&] { return commands_.size() >= n; });
}

int SimSerialController::openMarkers() const {
    std::lock_guard<std::mutex> g(m_);
    return opens_;
}

int SimSerialController::closeMarkers() const {
    std::lock_guard<std::mutex> g(m_);
    return closes_;
}

bool SimSerialController::waitForOpen(int n, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lk(m_);
    return changed_.wait_for(lk, wait, [&] { return opens_ >= n; });
}

std::string SimSerialController::received() const {
    std::lock_guard<std::mutex> g(m_);
    return received_;
}

std::vector<std::string> SimSerialController::listingLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

bool SimSerialController::isListing(const std::string& command) {
    const std::string lower = lowerCase(command);
    return lower.starts_with("dir") || lower.starts_with("?errorhistory");
}

// ------------------------------------------------------------------------- the line

void SimSerialController::write(std::string_view bytes) {
    // The loop thread and callers of sendAsync() or sendRaw() can write at the same time; the lock
    // keeps one block from landing inside another, also when it takes several partial writes.
    std::lock_guard<std::mutex> g(writeM_);
    size_t done = 0;
    // A host that stops reading holds the line up; give up when nothing moves for a while.
    auto lastMove = SteadyClock::now();
    while (done < bytes.size() && !stopping_.load()) {
        const ssize_t n = ::write(pty_.master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            pty_.given(static_cast<size_t>(n));
            done += static_cast<size_t>(n);
            lastMove = SteadyClock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        if (SteadyClock::now() - lastMove > std::chrono::seconds(5)) return;
        pollfd p{pty_.master, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
}

void SimSerialController::awaitHostRead() {
    // Bounded as a write is: a host that stops reading does not hold the controller up.
    const auto end = SteadyClock::now() + std::chrono::seconds(5);
    while (pty_.bytesInFlight(false) && !stopping_.load() && SteadyClock::now() < end) {
        // Serves as a 2 ms sleep that a wake-up from stop() cuts short.
        pollfd p{pty_.wake[0], POLLIN, 0};
        ::poll(&p, 1, 2);
    }
}

void SimSerialController::loop() {
    char buf[512];
    lastByte_ = SteadyClock::now();
    while (running_.load()) {
        pollfd p[2] = {{pty_.master, POLLIN, 0}, {pty_.wake[0], POLLIN, 0}};
        const int r = ::poll(p, 2, 10);
        if (!running_.load()) break;
        if (r > 0 && (p[0].revents & POLLIN)) {
            // Set before the read empties the line, so busy() has no moment in which the bytes are
            // gone from the line and the work is not yet visible.
            working_ = true;
            const ssize_t n = ::read(pty_.master, buf, sizeof buf);
            if (n > 0) {
                pty_.taken(static_cast<size_t>(n));
                lastByte_ = SteadyClock::now();
                onBytes(buf, static_cast<size_t>(n));
            }
            // Updated before working_ is cleared, so busy() keeps returning true while half a
            // command waits for more bytes or for the quiet time. A file transfer waiting for data
            // does not count as waiting here.
            awaitingQuiet_ = (mode_ == Mode::Line && !line_.empty()) || mode_ == Mode::Marker;
            working_ = false;
            continue;
        }
        // A quiet line ends a command sent without CR, and a marker cut short is text.
        const auto quiet = SteadyClock::now() - lastByte_;
        // This falls through to the next test with the same quiet time, so a lone backslash
        // becomes the line and is run as a command in the same pass.
        if (mode_ == Mode::Marker && quiet >= opts_.commandQuiet) {
            line_ = marker_;
            marker_.clear();
            mode_ = Mode::Line;
        }
        if (mode_ == Mode::Line && !line_.empty() && quiet >= opts_.commandQuiet) {
            working_ = true;
            awaitingQuiet_ = false;
            std::string command;
            command.swap(line_);
            runCommand(command);
            working_ = false;
        }
        awaitingQuiet_ = (mode_ == Mode::Line && !line_.empty()) || mode_ == Mode::Marker;
        if (mode_ == Mode::FileData && quiet >= opts_.dataSilence) {
            fileData_.clear();  // the host gave up
            mode_ = Mode::Line;
        }
    }
}

void SimSerialController::onBytes(const char* data, size_t n) {
    {
        std::lock_guard<std::mutex> g(m_);
        received_.append(data, n);
        if (received_.size() > kReceivedMax) received_.erase(0, received_.size() - kReceivedMax);
    }
    // The mode is looked at for each byte, because one byte can change it: in a single read, the
    // CR after "send x" switches to FileData and the bytes behind it already belong to the file.
    for (size_t i = 0; i < n && running_.load(); ++i) {
        switch (mode_) {
        case Mode::Line: onLineByte(data[i]); break;
        case Mode::Marker: onMarkerByte(data[i]); break;
        case Mode::FileData: onFileByte(data[i]); break;
        }
    }
}

void SimSerialController::onLineByte(char c) {
    if (c == '\\' && line_.empty()) {
        mode_ = Mode::Marker;
        marker_.assign(1, c);
        return;
    }
    if (c == '\r') {
        std::string command;
        command.swap(line_);
        if (!command.empty()) runCommand(command);
        return;
    }
    // Together with the empty-line test above, this makes "ver\r\n" one command: the CR runs it
    // and the LF is dropped.
    if (c == '\n' || c == 0) return;
    if (line_.size() < kLineMax) line_.push_back(c);
}

void SimSerialController::onMarkerByte(char c) {
    marker_.push_back(c);
    auto seen = [&](int& count) {
        {
            std::lock_guard<std::mutex> g(m_);
            ++count;
        }
        changed_.notify_all();
        marker_.clear();
        mode_ = Mode::Line;
    };
    // The full match has to be tested before the prefixes, since a complete marker is also a
    // prefix of itself and would otherwise wait for more bytes.
    if (marker_ == kStreamOpenMarker) return seen(opens_);
    if (marker_ == kStreamCloseMarker) return seen(closes_);
    if (kStreamOpenMarker.starts_with(marker_) || kStreamCloseMarker.starts_with(marker_)) return;
    // Not a marker after all: what came so far is the start of a command.
    mode_ = Mode::Line;
    // The last byte is left out here and goes through onLineByte(), so a CR that breaks the match
    // still ends and runs the text before it.
    line_ = marker_.substr(0, marker_.size() - 1);
    marker_.clear();
    onLineByte(c);
}

void SimSerialController::onFileByte(char c) {
    fileData_.push_back(c);
    if (fileData_.size() > kFileMax) {
        fileData_.clear();
        mode_ = Mode::Line;
        write(block(kStreamUs, "File too large\r\n"));
        return;
    }
    // Checked after each byte, so an end mark split over two reads is still found. Bytes behind it
    // in the same read are handled as command input again.
    if (fileData_.size() >= kStreamFileEnd.size() && std::string_view(fileData_).ends_with(kStreamFileEnd))
        finishFileFromHost();
}

void SimSerialController::finishFileFromHost() {
    // The end mark is cut off before storing and counting, so a 10-byte file is answered with "10
    // bytes received". The file goes to firmware_ whatever responder is set.
    fileData_.resize(fileData_.size() - kStreamFileEnd.size());
    const size_t n = fileData_.size();
    {
        std::lock_guard<std::mutex> g(firmware_->lock);
        firmware_->files[fileName_].assign(fileData_.begin(), fileData_.end());
    }
    fileData_.clear();
    mode_ = Mode::Line;
    write(block(kStreamUs, std::to_string(n) + " bytes received\r\n"));
}

// Runs on the loop thread, so no further input is handled until the reply is written. The command
// is recorded before the silence fault is looked at, and responder and faults are copied so that
// m_ is free during the responder call. reply.error makes no difference here; its text goes out
// like any other.
void SimSerialController::runCommand(const std::string& command) {
    ControllerResponder responder;
    SerialControllerFaults faults;
    {
        std::lock_guard<std::mutex> g(m_);
        commands_.push_back(command);
        responder = responder_;
        faults = faults_;
    }
    changed_.notify_all();
    if (faults.silence) return;
    const ControllerReply reply = responder ? responder(command) : ControllerReply{};

    if (reply.file == ControllerReply::File::Receive) {
        write(block(kStreamUs, kNewRecipient));
        fileName_ = reply.fileName;
        fileData_.clear();
        mode_ = Mode::FileData;
        return;
    }
    if (reply.file == ControllerReply::File::Provide) {
        sendFileToHost(reply, faults);
        return;
    }
    if (isListing(command)) {
        std::string out;
        // Listings go out with one block per line and a prompt block at the end: "a\r\nb\r\n"
        // gives two line blocks and "->". Other replies are a single block without a prompt.
        for (const auto& line : listingLines(reply.text)) out += block(kStreamUs, line);
        if (!faults.noPrompt) out += block(kStreamUs, "->");
        if (const auto& m = faults.afterPrompt) {
            const std::string after = m->strayBefore + messageBlock(m->type, m->text);
            if (m->ownWrite) {
                write(out);
                // Waiting until the host has taken the listing makes the message arrive separately
                // from the prompt, whereas the other branch puts both into one write.
                awaitHostRead();
                write(after);
            } else {
                write(out + after);
            }
            return;
        }
        write(out);
        return;
    }
    if (reply.text.empty()) return;  // nothing to say: the host's wait for a reply ends
    write(block(kStreamUs, std::string_view(reply.text).substr(0, kReplyTextMax)));
}

void SimSerialController::sendFileToHost(const ControllerReply& reply,
                                         const SerialControllerFaults& faults) {
    const std::string data(reply.fileData.begin(), reply.fileData.end());
    std::string first = block(kStreamUs, kNewRecipient);
    std::string rest;
    // With a gap the file is sent in halves: of 5 bytes, 2 go before the pause and 3 after it,
    // followed by the end mark. If stop() ends the pause, stopping_ is already set and the second
    // write sends nothing.
    if (faults.fileGap.count() > 0) {
        first += data.substr(0, data.size() / 2);
        rest = data.substr(data.size() / 2);
    } else {
        first += data;
    }
    if (!faults.noFileEnd) rest += kStreamFileEnd;
    write(first);
    if (faults.fileGap.count() > 0) {
        // Wait for the gap, or for stop().
        pollfd p{pty_.wake[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(faults.fileGap.count()));
    }
    write(rest);
}

// ------------------------------------------------------------------------- responder

ControllerResponder commandSetResponder(std::shared_ptr<ControllerCommands> commands,
                                        std::shared_ptr<DefaultControllerFirmware> files) {
    return [commands, files](std::string_view command) {
        std::string cmd(command);
        while (!cmd.empty() && std::isspace(static_cast<unsigned char>(cmd.back()))) cmd.pop_back();
        size_t lead = 0;
        while (lead < cmd.size() && std::isspace(static_cast<unsigned char>(cmd[lead]))) ++lead;
        cmd.erase(0, lead);
        const std::string lower = lowerCase(cmd);
        // File commands and "ver" stay with the firmware object, which holds the files and knows
        // how to start transfers; other commands go to the command set.
        if (lower == "ver" || lower == "dir" || lower == "upgradefirmware" ||
            lower.starts_with("send ") || lower.starts_with("get ") ||
            lower.starts_with("retrieve ")) {
            // The firmware's own commands are received too.
            if (!cmd.empty()) commands->transcript()->record(cmd);
            return (*files)(cmd);
        }
        ControllerReply r;
        // One command can yield several texts. They are joined with CR LF into one reply, and a
        // single 'E' among them marks the whole reply as an error.
        for (const auto& t : commands->execute(cmd)) {
            if (t.type == 'E') r.error = true;
            r.text += t.text + "\r\n";
        }
        return r;
    };
}

} // namespace tunedeck::sim
