/*
 * Converts line settings between text such as "9600,N,8,1", the LineSettings structure and the
 * termios form the driver uses, and does the same for handshaking. Text goes through parse() and
 * validate(); the functions in detail work on a termios that the caller has read from the device.
 * Each encoder changes only the flags it is responsible for, so they can be applied one after
 * another without undoing the rest. One table of speeds serves the checks and both directions of
 * the baud conversion.
 */
#include "platform/serial.h"
#include "termios_map.h"

#include <array>
#include <charconv>

namespace tunedeck::serial {

namespace {

// Pairs a rate with its termios constant, whose numeric value need not be the rate itself.
struct SpeedRow {
    uint32_t baud;
    speed_t speed;
};

// The size must match the rows: a spare element would be filled with zeros and make baud 0 pass as
// supported. A row added here reaches validate(), supportedBaudRates() and both lookups.
constexpr std::array<SpeedRow, 11> kSpeeds{{
    {110, B110},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
}};

// Built at compile time from kSpeeds. It has static storage, so the span handed out by
// supportedBaudRates() stays valid.
constexpr std::array<uint32_t, kSpeeds.size()> kBauds = [] {
    std::array<uint32_t, kSpeeds.size()> a{};
    for (std::size_t i = 0; i < kSpeeds.size(); ++i) a[i] = kSpeeds[i].baud;
    return a;
}();

[[noreturn]] void bad(const std::string& text) { throw Error(Errc::BadSettings, text); }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A field that is all decimal digits (no sign, no blanks) and fits in 32 bits.
std::optional<uint32_t> plainNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The digits are already checked, so this catches overflow: "4294967296" is refused, not
    // wrapped to 0.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Accepts capitals only; parse() raises the letter first.
bool isParity(char c) {
    switch (c) {
    case 'N': case 'E': case 'O': case 'M': case 'S': return true;
    default: return false;
    }
}

} // namespace

std::span<const uint32_t> supportedBaudRates() { return kBauds; }

// Also covers structures not made by parse(). Port::setLine() calls it before touching the driver,
// so a baud of 0 from decodeLine() is turned down here.
void LineSettings::validate() const {
    bool baudOk = false;
    for (uint32_t b : kBauds) baudOk = baudOk || b == baud;
    if (!baudOk) bad("Invalid baud rate: " + std::to_string(baud));
    if (!isParity(static_cast<char>(parity)))
        bad("Invalid parity: " + quoted(std::string(1, static_cast<char>(parity))));
    if (dataBits < 5 || dataBits > 8) bad("Invalid data bits: " + std::to_string(dataBits));
    if (stopBits != 1 && stopBits != 2) bad("Invalid stop bits: " + std::to_string(stopBits));
}

// Fields are checked from left to right and the first bad one is named. Blanks are not skipped: in
// "9600, N,8,1" the parity field is two characters long and is refused.
LineSettings LineSettings::parse(std::string_view text) {
    std::array<std::string_view, 4> f;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        std::string_view field = text.substr(start, comma == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : comma - start);
        // Extra fields are counted but not stored, so "9600,N,8,1,x" ends with count 5 and is
        // rejected. Empty text counts as one empty field.
        if (count < f.size()) f[count] = field;
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (count != 4)
        bad("Invalid settings " + quoted(text) +
            ": expected four fields: baud rate,parity,data bits,stop bits");

    LineSettings s;
    auto baud = plainNumber(f[0]);
    if (!baud) bad("Invalid baud rate: " + quoted(f[0]));
    s.baud = *baud;

    if (f[1].size() != 1) bad("Invalid parity: " + quoted(f[1]));
    char p = f[1][0];
    if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
    if (!isParity(p)) bad("Invalid parity: " + quoted(f[1]));
    s.parity = static_cast<Parity>(p);

    auto data = plainNumber(f[2]);
    if (!data || *data < 5 || *data > 8) bad("Invalid data bits: " + quoted(f[2]));
    s.dataBits = static_cast<int>(*data);

    if (f[3] == "1.5") bad("Invalid stop bits: \"1.5\": 1.5 stop bits are not supported");
    if (f[3] != "1" && f[3] != "2") bad("Invalid stop bits: " + quoted(f[3]));
    s.stopBits = f[3][0] - '0';

    // "9601,N,8,1" gets this far, since 9601 is a plain number, and fails here because no row has
    // that rate.
    s.validate();  // the baud rate list
    return s;
}

std::string LineSettings::text() const {
    return std::to_string(baud) + "," + std::string(1, static_cast<char>(parity)) + "," +
           std::to_string(dataBits) + "," + std::to_string(stopBits);
}

// Each kind of error becomes one bit, however high its count: three framing errors and one break
// give kErrorFraming | kErrorBreak.
uint32_t LineErrors::flags() const {
    uint32_t f = 0;
    if (bufferOverrun) f |= kErrorInputOverflow;
    if (overrun) f |= kErrorOverrun;
    if (parity) f |= kErrorParity;
    if (framing) f |= kErrorFraming;
    if (breaks) f |= kErrorBreak;
    return f;
}

namespace detail {

std::optional<speed_t> speedFor(uint32_t baud) {
    for (const auto& r : kSpeeds)
        if (r.baud == baud) return r.speed;
    return std::nullopt;
}

std::optional<uint32_t> baudFor(speed_t speed) {
    for (const auto& r : kSpeeds)
        if (r.speed == speed) return r.baud;
    return std::nullopt;
}

// Turns off everything that would alter, echo or interpret bytes, and any handshaking left by an
// earlier user. Speed, character size and parity stay as found.
void makeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF | IXANY | IGNPAR | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    // CLOCAL ignores the carrier line, and without CREAD nothing would be received.
    t.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read returns at once instead of holding out for a minimum count or a timer.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

void encodeLine(termios& t, const LineSettings& s) {
    // The old bits go first, because the cases below only add: after mark parity, a change to none
    // would otherwise keep parity on.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (s.parity) {
    case Parity::None: break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    // CMSPAR fixes the parity bit, and PARODD then picks its value: set for mark (1), clear for
    // space (0).
    case Parity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    // Parity is checked whenever it is sent; a character that fails the check still
    // arrives (as NUL), and the error is counted by the driver.
    if (s.parity == Parity::None)
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    else
        t.c_iflag |= INPCK;
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    // setLine() has validated the rate, so the fallback matters only to a caller that did not.
    speed_t sp = speedFor(s.baud).value_or(B9600);
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
}

LineSettings decodeLine(const termios& t) {
    LineSettings s;
    // A speed outside the table is reported as 0, not as the nearest rate.
    s.baud = baudFor(cfgetospeed(&t)).value_or(0);
    switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
    }
    // PARENB is tested first, as the other two flags mean nothing without it.
    if (!(t.c_cflag & PARENB))
        s.parity = Parity::None;
    else if (t.c_cflag & CMSPAR)
        s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

void encodeHandshake(termios& t, Handshake h) {
    const bool rtscts = h == Handshake::RtsCts || h == Handshake::RtsCtsXonXoff;
    const bool xonxoff = h == Handshake::XonXoff || h == Handshake::RtsCtsXonXoff;
    if (rtscts)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (xonxoff) {
        t.c_iflag |= IXON | IXOFF;
        // Set explicitly, since the structure read from the device may hold other characters.
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
    } else {
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    }
    // With IXANY any received character would restart held output, not just the start character.
    t.c_iflag &= ~static_cast<tcflag_t>(IXANY);
}

Handshake decodeHandshake(const termios& t) {
    const bool rtscts = (t.c_cflag & CRTSCTS) != 0;
    // Either direction alone counts, so a device with only IXON reads as XonXoff; encoding that
    // again switches on both.
    const bool xonxoff = (t.c_iflag & (IXON | IXOFF)) != 0;
    if (rtscts && xonxoff) return Handshake::RtsCtsXonXoff;
    if (rtscts) return Handshake::RtsCts;
    if (xonxoff) return Handshake::XonXoff;
    return Handshake::None;
}

} // namespace detail

} // namespace tunedeck::serial
