#include "platform/serial.h"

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

[[noreturn]] void throwComm(CommErrc c, const std::string& detail = {}) {
    std::string text = textOf(c);
    if (!detail.empty()) text += " (" + detail + ")";
    throw CommError(c, text);
}

// The port layer's failures as the control reports them.
[[noreturn]] void throwComm(const Error& e, CommErrc otherwise) {
    switch (e.code()) {
    case Errc::InvalidPort:
    case Errc::NoSuchPort: throwComm(CommErrc::InvalidPortNumber, e.what());
    case Errc::PortInUse:
    case Errc::AlreadyOpen: throwComm(CommErrc::PortAlreadyOpen, e.what());
    case Errc::NotOpen: throwComm(CommErrc::PortNotOpen, e.what());
    case Errc::BadSettings: throwComm(CommErrc::SetLineFailed, e.what());
    case Errc::HungUp:
    case Errc::Io: break;
    }
    throwComm(otherwise, e.what());
}

int clampCount(std::size_t n) { return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n); }

} // namespace

void CommControl::requireOpen(const char* what) const {
    if (!port_.isOpen()) throwComm(CommErrc::PortNotOpen, what);
}

void CommControl::setCommPort(int n) {
    if (n < 1 || n > kMaxComPort) throwComm(CommErrc::InvalidPortNumber, "COM" + std::to_string(n));
    if (port_.isOpen()) throwComm(CommErrc::PortAlreadyOpen, "close the port to change CommPort");
    commPort_ = n;
}

void CommControl::setSettings(std::string_view text) {
    LineSettings ls;
    try {
        ls = LineSettings::parse(text);
    } catch (const Error& e) {
        throwComm(CommErrc::InvalidPropertyValue, e.what());
    }
    if (port_.isOpen()) {
        try {
            port_.setLine(ls);
        } catch (const Error& e) {
            throwComm(e, CommErrc::SetLineFailed);
        }
    }
    line_ = ls;
    settings_ = ls.text();
}

void CommControl::applyModemLines() {
    // Devices without modem lines (pseudo-terminals) keep the setting for the next open.
    port_.setDtr(dtr_);
    if (handshake_ != Handshake::RtsCts && handshake_ != Handshake::RtsCtsXonXoff)
        port_.setRts(rts_);
}

void CommControl::setPortOpen(bool open) {
    if (!open) {
        port_.close();
        return;
    }
    if (port_.isOpen()) throwComm(CommErrc::PortAlreadyOpen, port_.describe());
    try {
        line_ = LineSettings::parse(settings_);
        port_.open(commPort_);
        port_.setLine(line_);
        port_.setHandshake(handshake_);
        applyModemLines();
        port_.purge(true, true);
    } catch (const Error& e) {
        port_.close();
        throwComm(e, CommErrc::DeviceIoError);
    }
}

void CommControl::output(std::string_view bytes) {
    requireOpen("Output");
    // The driver's queue takes the text at once unless the line is held up (handshaking)
    // or the queue is full; allow twice the time the bytes need on the line, plus 2 s.
    const uint32_t baud = line_.baud ? line_.baud : 9600;
    const auto lineTime = std::chrono::microseconds(
        static_cast<int64_t>(bytes.size()) * 10 * 2 * 1000000 / baud);
    clock::Deadline deadline(std::chrono::seconds(2) + lineTime);
    std::size_t sent = 0;
    try {
        sent = port_.writeAll(bytes, deadline);
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
    if (sent < bytes.size())
        throwComm(CommErrc::DeviceIoError, port_.describe() + ": write timed out after " +
                                           std::to_string(sent) + " of " +
                                           std::to_string(bytes.size()) + " bytes");
}

std::string CommControl::input() {
    requireOpen("Input");
    std::string out;
    try {
        if (inputLen_ > 0) {
            out.resize(static_cast<std::size_t>(inputLen_));
            out.resize(port_.readAvailable(out.data(), out.size()));
            return out;
        }
        char buf[4096];
        while (std::size_t n = port_.readAvailable(buf, sizeof buf)) out.append(buf, n);
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
    return out;
}

void CommControl::setInputLen(int n) {
    if (n < 0) throwComm(CommErrc::InvalidPropertyValue, "InputLen " + std::to_string(n));
    inputLen_ = n;
}

int CommControl::inBufferCount() const {
    requireOpen("InBufferCount");
    try {
        return clampCount(port_.inQueue());
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
}

void CommControl::setInBufferCount(int n) {
    if (n != 0) throwComm(CommErrc::InvalidPropertyValue, "InBufferCount can only be set to 0");
    requireOpen("InBufferCount");
    try {
        port_.purge(true, false);
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
}

int CommControl::outBufferCount() const {
    requireOpen("OutBufferCount");
    try {
        return clampCount(port_.outQueue());
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
}

void CommControl::setOutBufferCount(int n) {
    if (n != 0) throwComm(CommErrc::InvalidPropertyValue, "OutBufferCount can only be set to 0");
    requireOpen("OutBufferCount");
    try {
        port_.purge(false, true);
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
}

void CommControl::setInBufferSize(int n) {
    if (n < 1) throwComm(CommErrc::InvalidPropertyValue, "InBufferSize " + std::to_string(n));
    if (port_.isOpen()) throwComm(CommErrc::PortAlreadyOpen, "close the port to change InBufferSize");
    inBufferSize_ = n;
}

void CommControl::setOutBufferSize(int n) {
    if (n < 1) throwComm(CommErrc::InvalidPropertyValue, "OutBufferSize " + std::to_string(n));
    if (port_.isOpen()) throwComm(CommErrc::PortAlreadyOpen, "close the port to change OutBufferSize");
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
    if (port_.isOpen()) {
        try {
            port_.setHandshake(h);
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
    try {
        return port_.waitReadable(deadline);
    } catch (const Error& e) {
        throwComm(e, CommErrc::DeviceIoError);
    }
}

} // namespace tunedeck::serial
