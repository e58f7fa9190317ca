/*
 * Drives a serial port through checked properties and turns the port layer's Error into CommError.
 * Two flags carry the state: open_ says the program opened the port, down_ says the device was
 * lost while open_ stayed true. When a transfer, a count or a wait finds the line gone,
 * lineFailed() closes port_ and sets down_, and live() tries to open the same path again at a
 * later use. Settings, handshaking and modem lines are therefore kept in members, so that they can
 * be put back on a reopened line. Methods that need the device call requireOpen() first and live()
 * second.
 */
#include "platform/serial.h"

#include "platform/log.h"

#include <algorithm>

namespace tunedeck::serial {

namespace {

const char* textOf(CommErrc c) {
    switch (c) {
    case CommErrc::InvalidPropertyValue: return "Invalid property value";
    case CommErrc::InvalidPortNumber: return "Invalid port number";
    case CommErrc::PortAlreadyOpen: return "Port already open";
    case CommErrc::PortNotOpen: return "Port not open";
    case CommErrc::SetLineFailed: return "Could not set the line settings";
    case CommErrc::DeviceIoError: return "Serial device I/O error";
    }
    return "Serial port error";
}

// For example, PortNotOpen with the detail "Output" gives "Port not open (Output)"; an empty
// detail leaves out the brackets.
std::string textWith(CommErrc c, const std::string& detail) {
    std::string text = textOf(c);
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

[[noreturn]] void throwComm(CommErrc c, const std::string& detail = {}) {
    throw CommError(c, textWith(c, detail));
}

// The port layer's failures as the control reports them; the device path and errno go
// along for the boxes that tell the person why.
[[noreturn]] void throwComm(const Error& e, CommErrc otherwise) {
    // The caller's fallback stands for codes the switch leaves alone, so the same Io failure reads
    // as SetLineFailed from setSettings() and as DeviceIoError from output().
    CommErrc c = otherwise;
    switch (e.code()) {
    case Errc::InvalidPort:
    case Errc::NoSuchPort: c = CommErrc::InvalidPortNumber; break;
    case Errc::PortInUse:
    case Errc::AlreadyOpen: c = CommErrc::PortAlreadyOpen; break;
    case Errc::NotOpen: c = CommErrc::PortNotOpen; break;
    case Errc::BadSettings: c = CommErrc::SetLineFailed; break;
    case Errc::HungUp:
    case Errc::Io: break;
    }
    throw CommError(c, textWith(c, e.what()), e);
}

// The count properties are int: a size above 2147483647 is held at that value instead of turning
// negative in the cast.
int clampCount(std::size_t n) { return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n); }

} // namespace

// Tests open_ and not port_.isOpen(), since port_ is closed during an outage while the program
// still counts as having the port open.
void CommControl::requireOpen(const char* what) const {
    if (!open_) throwComm(CommErrc::PortNotOpen, what);
}

void CommControl::lineFailed(const Error& e) const {
    // Only the change from up to down is logged.
    if (!down_)
        log::write(log::Level::Warning, "serial",
                   std::string(e.what()) + "; the line is opened again at its next use");
    // openPath() refuses a port that is still open, so the dead descriptor has to go before live()
    // can try again.
    port_.close();
    down_ = true;
    // The first attempt is at the very next use; later ones are spaced out.
    backoff_ = clock::Duration::zero();
    retryAt_ = clock::current().now();
}

// Tells whether the device can be used now, and while it is down makes the attempt to get it back.
// Before retryAt_ it returns false without touching the device, so a program that polls quickly
// does not hammer it.
bool CommControl::live() const {
    if (!down_) return true;
    clock::Clock& c = clock::current();
    if (c.now() < retryAt_) return false;
    try {
        // Uses the path saved at the first open: resolving the COM number again could lead to
        // another device if the mapping changed meanwhile.
        port_.openPath(path_, commPort_);
        port_.setLine(line_);
        port_.setHandshake(handshake_);
        applyModemLines();
        port_.purge(true, true);
    } catch (const Error&) {
        // A later step may have failed after openPath() succeeded; left open, the port would make
        // each further attempt fail with AlreadyOpen.
        port_.close();
        // Zero doubled is still zero, so the clamp makes the first pause 250 ms; further failures
        // give 500 ms, 1 s, 2 s and then stay at 2 s.
        backoff_ = std::clamp<clock::Duration>(backoff_ * 2, std::chrono::milliseconds(250),
                                               std::chrono::seconds(2));
        retryAt_ = c.now() + backoff_;
        return false;
    }
    down_ = false;
    log::write(log::Level::Info, "serial", port_.describe() + ": line opened again");
    return true;
}

// More than a query: a hang-up found here closes the port, and live() tries to reopen it at once.
// The result is false if that works, and also when the program has not opened the port.
bool CommControl::lineDown() const {
    if (!open_) return false;
    if (!down_ && port_.hungUp()) lineFailed(Error(Errc::HungUp, port_.describe() + ": line hung up"));
    return !live();
}

void CommControl::setCommPort(int n) {
    if (n < 1 || n > kMaxComPort) throwComm(CommErrc::InvalidPortNumber, "COM" + std::to_string(n));
    if (open_) throwComm(CommErrc::PortAlreadyOpen, "close the port to change CommPort");
    commPort_ = n;
}

// The text is parsed in full before anything changes, so a bad string leaves the old settings in
// force. While the line is down the new settings are only stored, and live() applies them on
// reopening.
void CommControl::setSettings(std::string_view text) {
    LineSettings ls;
    try {
        ls = LineSettings::parse(text);
    } catch (const Error& e) {
        throwComm(CommErrc::InvalidPropertyValue, e.what());
    }
    if (open_ && live()) {
        try {
            port_.setLine(ls);
        } catch (const Error& e) {
            throwComm(e, CommErrc::SetLineFailed);
        }
    }
    // Stored only once the driver has accepted them. The text is kept in normal form: "9600,n,8,1"
    // reads back as "9600,N,8,1".
    line_ = ls;
    settings_ = ls.text();
}

void CommControl::applyModemLines() const {
    // Devices without modem lines (pseudo-terminals) keep the setting for the next open.
    port_.setDtr(dtr_);
    // Under RTS/CTS the driver works RTS itself, and setting it by hand would disturb the flow
    // control.
    if (handshake_ != Handshake::RtsCts && handshake_ != Handshake::RtsCtsXonXoff)
        port_.setRts(rts_);
}

// Closing is allowed in any state and also ends an outage. Opening either completes every step or
// leaves the port closed with open_ still false.
void CommControl::setPortOpen(bool open) {
    if (!open) {
        port_.close();
        open_ = false;
        down_ = false;
        return;
    }
    if (open_) throwComm(CommErrc::PortAlreadyOpen, port_.describe());
    try {
        line_ = LineSettings::parse(settings_);
        port_.open(commPort_);
        port_.setLine(line_);
        port_.setHandshake(handshake_);
        applyModemLines();
        port_.purge(true, true);
    } catch (const Error& e) {
        // Gives back the descriptor and its lock when the device opened but a later step failed.
        port_.close();
        throwComm(e, CommErrc::DeviceIoError);
    }
    open_ = true;
    down_ = false;
    path_ = port_.path();
}

// Sends all the bytes or throws. After a hang-up or I/O error the line is also marked down, so the
// next use tries to reopen it; nothing is sent again by itself.
void CommControl::output(std::string_view bytes) {
    requireOpen("Output");
    if (!live()) throwComm(CommErrc::DeviceIoError, port_.describe() + ": the line is down");
    // The driver's queue takes the text at once unless the line is held up (handshaking)
    // or the queue is full; allow twice the time the bytes need on the line, plus 2 s.
    const uint32_t baud = line_.baud ? line_.baud : 9600;
    // Ten bits per byte, doubled, in microseconds: 960 bytes at 9600 baud give 2,000,000 us, so
    // the deadline is 4 s in all. The 64-bit cast keeps the product from overflowing.
    const auto lineTime = std::chrono::microseconds(
        static_cast<int64_t>(bytes.size()) * 10 * 2 * 1000000 / baud);
    clock::Deadline deadline(std::chrono::seconds(2) + lineTime);
    std::size_t sent = 0;
    try {
        sent = port_.writeAll(bytes, deadline);
    } catch (const Error& e) {
        if (e.code() == Errc::HungUp || e.code() == Errc::Io) lineFailed(e);
        throwComm(e, CommErrc::DeviceIoError);
    }
    // A timeout does not mark the line down, since handshaking may merely be holding it up. The
    // bytes already counted in sent stay with the driver.
    if (sent < bytes.size())
        throwComm(CommErrc::DeviceIoError, port_.describe() + ": write timed out after " +
                                           std::to_string(sent) + " of " +
                                           std::to_string(bytes.size()) + " bytes");
}

std::string CommControl::input() {
    requireOpen("Input");
    std::string out;
    if (!live()) return out;
    try {
        if (inputLen_ > 0) {
            out.resize(static_cast<std::size_t>(inputLen_));
            out.resize(port_.readAvailable(out.data(), out.size()));
            return out;
        }
        // InputLen 0 means everything waiting: blocks are appended until a read brings nothing.
        char buf[4096];
        while (std::size_t n = port_.readAvailable(buf, sizeof buf)) out.append(buf, n);
    } catch (const Error& e) {
        if (e.code() != Errc::HungUp && e.code() != Errc::Io) throwComm(e, CommErrc::DeviceIoError);
        // The line is gone: what arrived before is still the program's, and the line is
        // opened again at the next use.
        lineFailed(e);
    }
    return out;
}

// 0 is valid and lifts the limit; a negative value would become a huge size in input().
void CommControl::setInputLen(int n) {
    if (n < 0) throwComm(CommErrc::InvalidPropertyValue, "InputLen " + std::to_string(n));
    inputLen_ = n;
}

int CommControl::inBufferCount() const {
    requireOpen("InBufferCount");
    if (!live()) return 0;
    try {
        const std::size_t n = port_.inQueue();
        // Nothing to read and the other end gone: found here, since code that polls the
        // count may never read.
        if (n == 0 && port_.hungUp()) {
            lineFailed(Error(Errc::HungUp, port_.describe() + ": line hung up"));
            return 0;
        }
        return clampCount(n);
    } catch (const Error& e) {
        if (e.code() != Errc::HungUp && e.code() != Errc::Io) throwComm(e, CommErrc::DeviceIoError);
        // The line is gone: nothing is waiting, and it is opened again at the next use.
        lineFailed(e);
        return 0;
    }
}

// Setting the count to 0 is the request to discard unread input, hence no other value is accepted.
// With the line down there is nothing to discard.
void CommControl::setInBufferCount(int n) {
    if (n != 0) throwComm(CommErrc::InvalidPropertyValue, "InBufferCount can only be set to 0");
    requireOpen("InBufferCount");
    if (!live()) return;
    try {
        port_.purge(true, false);
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
}

int CommControl::outBufferCount() const {
    requireOpen("OutBufferCount");
    if (!live()) return 0;
    try {
        return clampCount(port_.outQueue());
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
}

void CommControl::setOutBufferCount(int n) {
    if (n != 0) throwComm(CommErrc::InvalidPropertyValue, "OutBufferCount can only be set to 0");
    requireOpen("OutBufferCount");
    if (!live()) return;
    try {
        port_.purge(false, true);
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
}

void CommControl::setInBufferSize(int n) {
    if (n < 1) throwComm(CommErrc::InvalidPropertyValue, "InBufferSize " + std::to_string(n));
    if (open_) throwComm(CommErrc::PortAlreadyOpen, "close the port to change InBufferSize");
    inBufferSize_ = n;
}

void CommControl::setOutBufferSize(int n) {
    if (n < 1) throwComm(CommErrc::InvalidPropertyValue, "OutBufferSize " + std::to_string(n));
    if (open_) throwComm(CommErrc::PortAlreadyOpen, "close the port to change OutBufferSize");
    outBufferSize_ = n;
}

void CommControl::setHandshaking(Handshake h) {
    switch (h) {
    case Handshake::None:
    case Handshake::XonXoff:
    case Handshake::RtsCts:
    case Handshake::RtsCtsXonXoff: break;
    default:
        throwComm(CommErrc::InvalidPropertyValue, "Handshaking " + std::to_string(static_cast<int>(h)));
    }
    // During an outage port_ is closed, so the value is only stored here and live() applies it.
    if (port_.isOpen()) {
        try {
            port_.setHandshake(h);
            // Must be set before applyModemLines(), which reads it: going from RtsCts to None, the
            // old value would keep rts_ from being put back on the line.
            handshake_ = h;
            applyModemLines();
        } catch (const Error& e) {
            throwComm(e, CommErrc::SetLineFailed);
        }
    }
    handshake_ = h;
}

void CommControl::setDTREnable(bool on) {
    dtr_ = on;
    if (port_.isOpen()) {
        try {
            port_.setDtr(on);
        } catch (const Error& e) {
            throwComm(e, CommErrc::DeviceIoError);
        }
    }
}

// Under RTS/CTS the value is only remembered; setHandshaking() applies it when a mode without
// RTS/CTS is chosen.
void CommControl::setRTSEnable(bool on) {
    rts_ = on;
    if (port_.isOpen() && handshake_ != Handshake::RtsCts &&
        handshake_ != Handshake::RtsCtsXonXoff) {
        try {
            port_.setRts(on);
        } catch (const Error& e) {
            throwComm(e, CommErrc::DeviceIoError);
        }
    }
}

bool CommControl::waitInput(const clock::Deadline& deadline) const {
    requireOpen("wait");
    // A line that is down has nothing to wait for.
    if (!live()) return false;
    try {
        if (!port_.waitReadable(deadline)) return false;
        // The wait also ends on a hang-up. hungUp() stays false while bytes are unread, so those
        // are still announced as input.
        if (port_.hungUp()) {
            lineFailed(Error(Errc::HungUp, port_.describe() + ": line hung up"));
            return false;
        }
        return true;
    } catch (const Error& e) {
        if (e.code() != Errc::HungUp && e.code() != Errc::Io) throwComm(e, CommErrc::DeviceIoError);
        lineFailed(e);
        return false;
    }
}

// Clears a pending arrival so that the next waitArrival() waits for a new one. It does not try to
// reopen a lost line.
void CommControl::takeArrivals() const {
    if (open_ && !down_) port_.takeArrivals();
}

// True is a reason to look at the input, not a promise of bytes: without a watch the port returns
// true after a short sleep.
bool CommControl::waitArrival(const clock::Deadline& deadline) const {
    requireOpen("wait");
    if (!live()) return false;
    try {
        return port_.waitArrival(deadline);
    } catch (const Error& e) {
        if (e.code() != Errc::HungUp && e.code() != Errc::Io) throwComm(e, CommErrc::DeviceIoError);
        lineFailed(e);
        return false;
    }
}

// Reopening the line closes the old watch, so callers must ask again after an outage and not keep
// the number.
int CommControl::arrivalFd() const { return open_ && !down_ ? port_.arrivalFd() : -1; }

} // namespace tunedeck::serial
