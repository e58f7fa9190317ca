// COM ports on termios.
//
// `Port` is one exclusively opened serial line: line settings from the settings text
// ("9600,N,8,1"), reads and writes bounded by deadlines on platform/clock, purge, queue
// counts, line error counts, modem lines, break, handshaking, and a descriptor to poll for
// received characters. `CommControl` is the serial port control the configurator's screens
// drive (CommPort, Settings, PortOpen, Output, Input, InputLen, InBufferCount, ...), built on
// `Port`.
//
// COMn is found as: the environment variable TUNEDECK_COMn (a device path), else the
// resolver installed with setPortResolver, else the [Ports] section of tunedeck.ini in the
// configuration folder ("COM3=/dev/ttyUSB0"), else /dev/ttyS(n-1).
//
// Strings are bytes (Windows-1252 where they are text); nothing is converted.
//
// Threads: one thread may read while another writes on the same open Port (the serial-line
// controller's reader does that); open, close and setting changes must not run at the same
// time as any other call on that Port. A CommControl belongs to one thread.
#pragma once

#include "platform/clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tunedeck::serial {

// ---------------------------------------------------------------------------------------
// Errors of the port layer.

enum class Errc {
    InvalidPort,  // COM number out of range, or a port name that is not "COMn"
    NoSuchPort,   // the device path does not exist or is not a serial device
    PortInUse,    // another open (in this or another process) holds the port
    AlreadyOpen,  // open() on a Port that is open
    NotOpen,      // an operation on a closed Port
    BadSettings,  // settings text or values refused, or refused by the device
    HungUp,       // the other end closed the line (pseudo-terminal master gone)
    Io,           // any other system failure; sysError() holds errno
};

class Error : public std::runtime_error {
public:
    Error(Errc code, const std::string& text, int sysError = 0, std::string path = {},
          std::string reason = {})
        : std::runtime_error(text), code_(code), sysError_(sysError), path_(std::move(path)),
          reason_(std::move(reason)) {}
    Errc code() const { return code_; }
    // errno of the failing call, 0 when the failure was not a system call's.
    int sysError() const { return sysError_; }
    // The device path the failure concerns; empty when none was known (a bad COM number).
    const std::string& path() const { return path_; }
    // What failed, in the port layer's words ("no such port", "port in use"), without the
    // port's name and the system's error text.
    const std::string& reason() const { return reason_; }

private:
    Errc code_;
    int sysError_;
    std::string path_;
    std::string reason_;
};

// ---------------------------------------------------------------------------------------
// COM numbers and device paths.

constexpr int kMaxComPort = 255;

using PortResolver = std::function<std::optional<std::string>(int comNumber)>;

// Installs the resolver consulted when TUNEDECK_COMn is not set; an empty function removes
// it. A resolver that returns nullopt (or an empty path) falls through to /dev/ttyS(n-1).
void setPortResolver(PortResolver resolver);

// The device path of COMn. Throws Error(InvalidPort) outside 1..kMaxComPort.
std::string portPath(int comNumber);

// The number of a port name "COMn" (any case, n in 1..kMaxComPort, no blanks); nullopt for
// anything else.
std::optional<int> comNumberFromName(std::string_view name);

// ---------------------------------------------------------------------------------------
// Line settings.

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O', Mark = 'M', Space = 'S' };

struct LineSettings {
    uint32_t baud = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;  // 5 to 8
    int stopBits = 1;  // 1 or 2; one and a half stop bits cannot be set on this system

    // Parses "baud,parity,data bits,stop bits" (for example "9600,N,8,1"; the parity letter
    // in either case). Throws Error(BadSettings) whose text names the field that is wrong.
    static LineSettings parse(std::string_view text);
    // The settings text: numbers in plain decimal, upper-case parity letter, no blanks.
    std::string text() const;
    // Throws Error(BadSettings) naming the bad field when a value cannot be used.
    void validate() const;

    bool operator==(const LineSettings&) const = default;
};

// The baud rates a port accepts, ascending: 110 to 115200.
std::span<const uint32_t> supportedBaudRates();

// ---------------------------------------------------------------------------------------
// Line errors, as counted by the serial driver. Devices that keep no counts (pseudo-
// terminals) always report zeros.

struct LineErrors {
    uint32_t framing = 0;
    uint32_t parity = 0;
    uint32_t overrun = 0;        // the UART lost characters
    uint32_t bufferOverrun = 0;  // the input queue overflowed
    uint32_t breaks = 0;

    bool any() const { return framing || parity || overrun || bufferOverrun || breaks; }
    // The error flag word the port's error boxes show ("<CE-%u>"): one bit per kind seen.
    uint32_t flags() const;
    bool operator==(const LineErrors&) const = default;
};

// Bits of LineErrors::flags().
constexpr uint32_t kErrorInputOverflow = 0x0001;  // bufferOverrun
constexpr uint32_t kErrorOverrun = 0x0002;
constexpr uint32_t kErrorParity = 0x0004;
constexpr uint32_t kErrorFraming = 0x0008;
constexpr uint32_t kErrorBreak = 0x0010;

// ---------------------------------------------------------------------------------------

enum class Handshake { None = 0, XonXoff = 1, RtsCts = 2, RtsCtsXonXoff = 3 };

class Port {
public:
    Port() = default;
    ~Port();
    Port(Port&& other) noexcept;
    Port& operator=(Port&& other) noexcept;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Opens COMn exclusively (see portPath). The line is put in raw binary mode (no echo, no
    // character translation, reads never wait in the driver), receiver on, modem status
    // lines ignored, no handshaking; the baud rate and framing stay as the device had them
    // until setLine. Throws Error: InvalidPort, NoSuchPort, PortInUse ("port in use"),
    // AlreadyOpen, Io.
    void open(int comNumber);
    // The same for an explicit device path; `comNumber` is only how messages name it.
    void openPath(const std::string& path, int comNumber = 0);
    // Closes the port; does nothing when it is closed. Never throws.
    void close() noexcept;
    bool isOpen() const { return fd_ >= 0; }
    int comNumber() const { return com_; }
    const std::string& path() const { return path_; }
    // "COMn (path)" or the path alone: how messages name the port.
    std::string describe() const;

    // Applies the settings at once. Throws Error(BadSettings) for unusable values or when
    // the device refuses the baud rate.
    void setLine(const LineSettings& settings);
    void setLine(std::string_view settingsText) { setLine(LineSettings::parse(settingsText)); }
    // The settings as the device reports them. A pseudo-terminal keeps the baud rate and
    // stop bits but always reports 8 data bits and no parity.
    LineSettings line() const;

    void setHandshake(Handshake h);
    Handshake handshake() const;

    // Reads what has been received, up to n bytes, without waiting.
    std::size_t readAvailable(void* buf, std::size_t n);
    // Reads up to n bytes, waiting until at least one byte is there or the deadline passes
    // (then 0).
    std::size_t read(void* buf, std::size_t n, const clock::Deadline& deadline);
    // Reads until n bytes are in or the deadline passes; returns the count read (n when
    // complete).
    std::size_t readExact(void* buf, std::size_t n, const clock::Deadline& deadline);
    // Writes as much as the driver takes now.
    std::size_t writeSome(const void* buf, std::size_t n);
    // Writes all n bytes, waiting for room until the deadline; returns the count handed to
    // the driver (n when complete).
    std::size_t writeAll(const void* buf, std::size_t n, const clock::Deadline& deadline);
    std::size_t writeAll(std::string_view bytes, const clock::Deadline& deadline) {
        return writeAll(bytes.data(), bytes.size(), deadline);
    }

    // Discards received bytes not yet read (rx) and bytes not yet sent (tx).
    void purge(bool rx, bool tx);
    // Bytes received and not yet read.
    std::size_t inQueue() const;
    // Bytes handed to the driver and not yet sent.
    std::size_t outQueue() const;

    // Error counts since the port was opened.
    LineErrors errorCounts() const;
    // Errors since the last call (or since open): read and clear.
    LineErrors takeErrors();

    // Modem lines and break. Return false when the device has no such lines (pseudo-
    // terminals); throw Error(Io) on other failures.
    bool setDtr(bool on);
    bool setRts(bool on);
    bool setBreak(bool on);
    // Break for `d` of the given clock's time.
    bool sendBreak(clock::Duration d, clock::Clock& c = clock::current());

    // Receive notification: the descriptor becomes readable (poll POLLIN) when a character
    // has been received. Valid while open; -1 when closed.
    int fd() const { return fd_; }
    // Waits until a character is there to read or the line hung up (true), or the deadline
    // passes (false). Deadlines on a virtual clock run in virtual time.
    bool waitReadable(const clock::Deadline& deadline) const;
    bool waitWritable(const clock::Deadline& deadline) const;
    // True when the other end is gone (the line hung up or the device failed) and nothing
    // received is left to read: nothing more will come on this open.
    bool hungUp() const;

    // The arrival watch, for code that counts received characters without reading them (an
    // echo counted now, read later): those keep the descriptor readable, so a wait for the
    // next character cannot sleep on it. The watch wakes only for characters that arrive
    // after it was last taken, whatever waits unread.
    //
    // takeArrivals: forgets what arrived so far; true when something had (or the line hung
    // up meanwhile). waitArrival: waits until characters arrive, or the line hangs up, after
    // the last takeArrivals or waitArrival (true), or the deadline passes (false); deadlines
    // on a virtual clock run in virtual time. A true answer may also be a wake-up with
    // nothing new: the caller looks at what it waits for again. arrivalFd: a descriptor
    // readable while arrivals wait to be taken (an event loop's watch); -1 when closed.
    bool takeArrivals() const;
    bool waitArrival(const clock::Deadline& deadline) const;
    int arrivalFd() const;

private:
    void openDevice(const std::string& path, int comNumber);
    void requireOpen(const char* what) const;
    [[noreturn]] void fail(Errc code, const std::string& what, int err) const;
    bool waitFor(short events, const clock::Deadline& deadline) const;
    bool modemLine(int bit, bool on);

    // The watch's epoll descriptor (edge-triggered on fd_), made at its first use.
    bool arrivalWatch() const;

    int fd_ = -1;
    mutable int watch_ = -1;
    int com_ = 0;
    std::string path_;
    LineErrors taken_;  // counts at the last takeErrors
    uint64_t device_ = 0;  // the line's device number (character devices), for clock::lineWritten
};

// ---------------------------------------------------------------------------------------
// The serial port control of the configurator's screens.

// Error numbers the control raises; the configurator's code knows the control's failures
// by these numbers.
enum class CommErrc {
    InvalidPropertyValue = 380,  // a property set to a value it cannot take
    InvalidPortNumber = 8002,    // CommPort out of range, or no such port on open
    PortAlreadyOpen = 8005,      // opened twice, port in use elsewhere, or a change needing it closed
    PortNotOpen = 8012,          // I/O or a count asked of a closed port
    SetLineFailed = 8015,        // the device refused the line settings
    DeviceIoError = 8020,        // a read or write failed, or the line hung up
};

class CommError : public std::runtime_error {
public:
    CommError(CommErrc code, const std::string& text) : std::runtime_error(text), code_(code) {}
    // A failure of the port below: its device path, errno and reason go along, so that the
    // person can be told which device failed and why.
    CommError(CommErrc code, const std::string& text, const Error& cause)
        : std::runtime_error(text), code_(code), path_(cause.path()), sysError_(cause.sysError()),
          reason_(cause.reason()) {}
    CommErrc code() const { return code_; }
    int number() const { return static_cast<int>(code_); }
    // The device path, errno and reason of the port failure behind this one (Error::path,
    // sysError, reason); empty and 0 when it did not come from a device.
    const std::string& path() const { return path_; }
    int sysError() const { return sysError_; }
    const std::string& reason() const { return reason_; }

private:
    CommErrc code_;
    std::string path_;
    int sysError_ = 0;
    std::string reason_;
};

// Why a serial device could not be opened, told to the person at the program: the cause
// names the device path and the system's error text ("/dev/ttyUSB0: Permission denied"),
// or the port layer's reason where no system call failed ("/dev/ttyS0: not a serial
// device"). For a permission error (EACCES, EPERM) the advice says what to do: the group
// the device node belongs to (for example dialout), joined with
// "sudo usermod -aG GROUP $USER" and a new login; otherwise it is empty.
struct OpenProblem {
    std::string cause;
    std::string advice;
    // The cause and the advice on one line (for the standard error).
    std::string line() const;
};
// The problem behind a failed open; nullopt when the failure names no device (a COM number
// out of range, a settings text refused before any device was touched).
std::optional<OpenProblem> explainOpenFailure(const CommError& e);
std::optional<OpenProblem> explainOpenFailure(const Error& e);

class CommControl {
public:
    CommControl() = default;

    // CommPort: 1..kMaxComPort (default 1); not changeable while open (8005); out of range
    // is 8002.
    int commPort() const { return commPort_; }
    void setCommPort(int n);

    // Settings: "baud,parity,data bits,stop bits", default "9600,N,8,1". A text the port
    // cannot use is refused at once (380) with the bad field named; while open the line
    // changes at once.
    const std::string& settings() const { return settings_; }
    void setSettings(std::string_view text);

    // PortOpen: true opens the port with the current properties and empties both queues;
    // false closes it. Opening an open control is 8005; closing a closed one does nothing.
    //
    // A line whose device hangs up or fails (an adapter unplugged, the far end's terminal
    // gone) stays open as the program sees it: the device is closed, and opened again by the
    // same path with the same settings at the next use. While it cannot be had, output fails
    // (8020), nothing is received and waits end at once (lineDown()); the attempts to open it
    // again are spaced out (from the next use up to every 2 s), so a dead line costs nothing.
    bool portOpen() const { return open_; }
    void setPortOpen(bool open);
    // True while the line is open but its device is gone and could not be opened again.
    bool lineDown() const;

    // Output: sends the bytes now (no echo wait). The driver takes them at once unless the
    // line is held up; then the call waits a bounded time before failing (8020).
    void output(std::string_view bytes);

    // Input: removes and returns what has been received, at most InputLen bytes
    // (0 = everything waiting); "" when nothing is there.
    std::string input();
    int inputLen() const { return inputLen_; }
    void setInputLen(int n);  // n >= 0

    // Received bytes not yet read; setting it to 0 discards them (other values: 380).
    int inBufferCount() const;
    void setInBufferCount(int n);
    // Bytes not yet sent; setting it to 0 discards them.
    int outBufferCount() const;
    void setOutBufferCount(int n);

    // Buffer sizes are kept for code that sets them (while closed; open: 8005); the
    // system's queues have fixed sizes.
    int inBufferSize() const { return inBufferSize_; }
    void setInBufferSize(int n);
    int outBufferSize() const { return outBufferSize_; }
    void setOutBufferSize(int n);

    Handshake handshaking() const { return handshake_; }
    void setHandshaking(Handshake h);
    // Modem lines held on while the port is open (where the device has them); with RTS/CTS
    // handshaking the driver drives RTS itself. Default: DTR on, RTS off.
    bool dtrEnable() const { return dtr_; }
    void setDTREnable(bool on);
    bool rtsEnable() const { return rts_; }
    void setRTSEnable(bool on);

    // Receive notification and waits for the code that polls the control.
    bool waitInput(const clock::Deadline& deadline) const;
    // The port's arrival watch (Port::takeArrivals): waits for characters beyond those
    // already counted, for code that polls the count for a change. waitArrival answers false
    // at once while the line is down; arrivalFd is -1 then.
    void takeArrivals() const;
    bool waitArrival(const clock::Deadline& deadline) const;
    int arrivalFd() const;
    Port& port() { return port_; }
    const Port& port() const { return port_; }

private:
    void requireOpen(const char* what) const;
    void applyModemLines() const;
    // Opens a gone line's device again when it is time to try; false while it is down.
    bool live() const;
    // The device failed: it is closed, to be opened again at the next use.
    void lineFailed(const Error& e) const;

    mutable Port port_;
    bool open_ = false;
    std::string path_;  // the device opened, opened again after a hang-up
    mutable bool down_ = false;
    mutable clock::TimePoint retryAt_{};
    mutable clock::Duration backoff_{};
    int commPort_ = 1;
    std::string settings_ = "9600,N,8,1";
    LineSettings line_;
    int inputLen_ = 0;
    int inBufferSize_ = 1024;
    int outBufferSize_ = 512;
    Handshake handshake_ = Handshake::None;
    bool dtr_ = true;
    bool rts_ = false;
};

} // namespace tunedeck::serial
