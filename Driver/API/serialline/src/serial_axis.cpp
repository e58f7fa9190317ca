#include "vqapi/serial_axis.h"

#include <algorithm>
#include <cstring>

namespace tunedeck::vqapi {

namespace clk = tunedeck::clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kCommandMax = 512;

uint32_t SystemError(const serial::Error& e) {
    switch (e.code()) {
    case serial::Errc::InvalidPort:
    case serial::Errc::NoSuchPort: return kSysErrorFileNotFound;
    case serial::Errc::PortInUse:
    case serial::Errc::AlreadyOpen: return kSysErrorAccessDenied;
    case serial::Errc::NotOpen: return kSysErrorInvalidHandle;
    case serial::Errc::BadSettings: return kSysErrorInvalidParameter;
    default: return kSysErrorGenFailure;
    }
}

uint16_t ParityCode(serial::Parity p) {
    switch (p) {
    case serial::Parity::Odd: return 1;
    case serial::Parity::Even: return 2;
    case serial::Parity::Mark: return 3;
    case serial::Parity::Space: return 4;
    default: return 0;
    }
}

// Line ends, then the cut before the prompt, then into the caller's buffer of len bytes.
void Finish(std::string text, char* reply, uint32_t len) {
    NormaliseLineEnds(text);
    auto p = text.find('>');
    if (p != std::string::npos) text.resize(p >= 2 ? p - 2 : 0);
    if (len == 0) return;
    std::size_t n = std::min<std::size_t>(text.size(), len - 1);
    std::memcpy(reply, text.data(), n);
    reply[n] = '\0';
}

} // namespace

void NormaliseLineEnds(std::string& text) {
    auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
    for (int i = 0; i < 2 && !text.empty() && isEnd(text.back()); ++i) text.pop_back();
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\n' && text[i + 1] == '\r') {
            text[i] = '\r';
            text[i + 1] = '\n';
            ++i;
        }
    }
}

void NormaliseLineEnds(char* text) {
    if (!text) return;
    std::string s(text);
    NormaliseLineEnds(s);
    std::memcpy(text, s.c_str(), s.size() + 1);
}

namespace {

void configure(serial::Port& port) {
    serial::LineSettings s;  // 9600, no parity, 8 data bits, one stop bit
    port.setLine(s);
    port.setHandshake(serial::Handshake::None);
    port.setDtr(true);
    port.setRts(true);
}

bool lineGone(const serial::Error& e) {
    return e.code() == serial::Errc::HungUp || e.code() == serial::Errc::Io;
}

// A line whose device is gone is opened again by its path; when that fails too, the
// command fails as on a dead line and the next one tries again.
void reopenIfLost(SerialAxisLine& line) {
    if (line.path.empty() || (!line.lost && !line.port.hungUp())) return;
    line.port.close();
    line.lost = true;
    serial::Port port;
    try {
        port.openPath(line.path, serial::comNumberFromName(line.portName).value_or(0));
        configure(port);
    } catch (const serial::Error&) {
        return;
    }
    line.port = std::move(port);
    line.lost = false;
}

} // namespace

uint32_t SerialAxisOpen(SerialAxisLine& line) {
    auto com = serial::comNumberFromName(line.portName);
    if (!com) return kSysErrorFileNotFound;
    serial::Port port;
    try {
        port.open(*com);
        configure(port);
        serial::LineSettings now = port.line();
        line.baud = static_cast<uint16_t>(now.baud & 0xFFFF);
        line.dataBits = static_cast<uint16_t>(now.dataBits);
        line.parity = ParityCode(now.parity);
        line.stopBits = now.stopBits == 2 ? 2 : 0;
    } catch (const serial::Error& e) {
        return SystemError(e);
    }
    line.path = port.path();
    line.lost = false;
    line.port = std::move(port);
    return 0;
}

uint32_t SerialAxisClose(SerialAxisLine& line) {
    line.port.close();
    line.path.clear();
    line.lost = false;
    return 0;
}

VQApiErrorCode SerialAxisCommand(SerialAxisLine& line, int commType, uint32_t /*timeout*/,
                                 const char* command, char* reply, uint32_t len) {
    std::string out(command ? command : "");
    if (out.size() > kCommandMax) out.resize(kCommandMax);
    out.push_back('\r');
    if (commType != kCommSerial) return kErrNotImplemented;
    if (!reply) return kSysErrorInvalidParameter;

    clk::Clock& c = clk::current();
    reopenIfLost(line);
    try {
        line.port.purge(false, true);
        line.port.purge(true, false);
    } catch (const serial::Error&) {
        // A closed port fails at the write below, with the error callers expect.
    }

    uint32_t result = 0;
    try {
        if (line.port.writeAll(out, clk::Deadline(c, kSerialAxisSilence)) != out.size())
            result = kSysErrorWriteFault;
    } catch (const serial::Error& e) {
        if (lineGone(e)) line.lost = true;
        result = SystemError(e);
    }
    if (result != 0) {
        // The reply stays as the caller gave it; only its first len - 1 characters count.
        std::string given = len ? std::string(reply, strnlen(reply, len - 1)) : std::string();
        Finish(std::move(given), reply, len);
        return result;
    }

    std::string got;
    const clk::Deadline limit(c, kSerialAxisReplyLimit);
    for (;;) {
        char b;
        std::size_t n = 0;
        try {
            clk::Deadline quiet(c, kSerialAxisSilence);
            n = line.port.read(&b, 1, quiet.at() < limit.at() ? quiet : limit);
        } catch (const serial::Error& e) {
            if (lineGone(e)) line.lost = true;
            result = kSysErrorReadFault;
            break;
        }
        if (n == 0) {
            result = kErrTimeout;  // the drive went silent before its prompt
            break;
        }
        // Bytes beyond the buffer are read and dropped, so the next command starts on a
        // clean line.
        if (len > 0 && got.size() < len - 1) got.push_back(b);
        if (b == '>') break;
    }
    if (result != 0) got.clear();
    Finish(std::move(got), reply, len);
    return result;
}

} // namespace tunedeck::vqapi
