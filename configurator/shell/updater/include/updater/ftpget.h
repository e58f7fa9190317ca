// One file fetched by anonymous FTP in active mode, as the motor-database updater does it:
// the server's greeting and four replies walk a fixed table of commands (USER, PASS, TYPE I,
// PORT, RETR), the transfer reply announces the size, and the server opens the data
// connection to a port we listen on. Everything runs on the caller's thread: the owner
// watches pollSet() (or simply calls pump() with a wait) and the session handles whatever
// is ready. Every wait has a time-out on the session's clock.
//
// Safety beyond the bare protocol: the data connection is taken only from the address the
// control connection is connected to (any other peer is refused and reported, and the
// listener keeps waiting); no data is read before the transfer reply has been handled, so
// the size is known before the first byte counts; replies and the announced size are
// bounded. Replies are read whole, however the bytes arrive and over as many lines as the
// server sends; the size is taken only from a transfer reply that names it ("(N bytes)"),
// else the end of the data connection ends the file; the file ends at the announced size
// (bytes beyond it are counted but not handed on).
#pragma once

#include "platform/clock.h"

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::updater {

// The data port the PORT command names: p1 in 1..126, p2 in 1..255, port p1 x 256 + p2.
struct DataPort {
    int p1 = 1;
    int p2 = 1;
    int port() const { return p1 * 256 + p2; }
};

// A pseudo-random data port in the ranges above.
DataPort drawDataPort();
using PortDraw = std::function<DataPort()>;

// "PORT " + the dotted address with "." replaced by "," + "," + p1 + "," + p2.
std::string portCommand(std::string_view dottedAddress, DataPort port);

// The size a transfer reply announces as "(N bytes)" (blanks allowed around N, "bytes" in
// any case); nothing when the reply names no size that way.
std::optional<std::int64_t> announcedSize(std::string_view reply);

// Reads the control connection's replies from bytes as they arrive: a reply is one line
// "ddd text" or several lines, from "ddd-text" to the first line that starts "ddd " with
// the same code; lines end with LF (CR LF as servers send them). A stream that holds
// anything else, or a reply longer than the bound, is malformed and stays so.
class FtpReplyReader {
public:
    static constexpr std::size_t kMaxReply = 64 * 1024;
    struct Reply {
        int code = 0;     // 100 to 599
        std::string text; // every line of it, with its line ends, as received
    };
    // Takes the next bytes; false once the stream is malformed.
    bool feed(std::string_view bytes);
    // The next whole reply, if one has been read.
    std::optional<Reply> next();
    bool malformed() const { return malformed_; }
    // The bytes of the reply being read (or of the malformed one).
    const std::string& pending() const { return buffer_; }

private:
    void scan();
    std::string buffer_;      // bytes not yet part of a whole reply
    std::size_t scanned_ = 0; // lines of buffer_ already looked at end here
    std::size_t searched_ = 0; // no line end before here
    int openCode_ = -1;       // the code of a multi-line reply being read
    bool malformed_ = false;
    std::vector<Reply> ready_;
};

struct Timeouts {
    clock::Duration resolve = std::chrono::seconds(30);     // host name look-up
    clock::Duration connect = std::chrono::seconds(30);     // control connection
    clock::Duration reply = std::chrono::seconds(60);       // each reply of the server
    clock::Duration dataConnect = std::chrono::seconds(60); // the server's data connection
    clock::Duration dataIdle = std::chrono::seconds(60);    // between two pieces of data
};

struct FtpGetConfig {
    std::string host;            // name or dotted IPv4 address
    std::uint16_t port = 21;
    std::string user = "anonymous";
    std::string password;
    std::string remoteFile;
    std::int64_t maxSize = 64 * 1024 * 1024; // a larger announced size fails the session
    Timeouts timeouts;
    PortDraw drawPort;           // empty: drawDataPort
};

class FtpGet {
public:
    enum class Result {
        Running,
        Completed,       // the announced number of bytes arrived (or, with no size
                         // announced, the server closed the data connection)
        NotFound,        // the transfer reply was "550 "
        UnexpectedReply, // a reply other than the expected one in the command table, a
                         // refused transfer or a malformed reply; reply()
        Failed,          // a local failure (listener, sink, size out of bounds); failure()
        Stalled,         // a socket error, a time-out or a short transfer: nothing more
                         // will happen until the owner gives up; failure() when an error
        Cancelled,
    };

    struct Listener {
        std::function<void(const std::string&)> status;    // the status text
        std::function<void(const std::string&)> byteCount; // "received N of SIZE"
        std::function<void(std::int64_t max, std::int64_t value)> progress;
    };
    // Takes the file's bytes in order; false is a failure of the local file.
    using Sink = std::function<bool(std::string_view bytes)>;

    FtpGet(FtpGetConfig config, Sink sink, Listener listener,
           clock::Clock& clock = clock::current());
    ~FtpGet();
    FtpGet(const FtpGet&) = delete;
    FtpGet& operator=(const FtpGet&) = delete;

    // Shows "Finding <host>", looks the host up and connects.
    void start();
    // Waits up to `waitMs` for socket activity, handles what is ready, then the time-outs.
    void pump(int waitMs);
    // The descriptors to watch and for what (POLLIN / POLLOUT); empty once finished. While
    // a host name is being looked up the set is empty too: pump() regularly.
    std::vector<pollfd> pollSet() const;
    // Closes everything; the result becomes Cancelled (unless already finished).
    void cancel();

    Result result() const { return result_; }
    bool finished() const { return result_ != Result::Running; }
    const std::string& reply() const { return reply_; }
    const std::string& failure() const { return failure_; }
    int step() const { return step_; }
    // The announced size; -1 while none is known.
    std::int64_t size() const { return size_; }
    std::int64_t received() const { return received_; }

private:
    struct Resolve;
    enum class Phase { Idle, Resolving, Connecting, Connected };

    void beginConnect();
    void onConnected();
    void onControlReadable();
    void onReply(const FtpReplyReader::Reply& reply);
    void onListenerReadable();
    void onDataReadable();
    void sendCommand(const std::string& command);
    void socketError(const std::string& description);
    void fail(const std::string& reason);
    void finish(Result r);
    void closeAll();
    void setDeadline(clock::Duration d);
    void status(const std::string& text);

    FtpGetConfig config_;
    Sink sink_;
    Listener listener_;
    clock::Clock& clock_;

    Phase phase_ = Phase::Idle;
    std::shared_ptr<Resolve> resolve_;
    std::uint32_t serverAddr_ = 0; // network order
    std::uint32_t peerAddr_ = 0;   // the control connection's peer, network order
    int control_ = -1;
    int listen_ = -1;
    int data_ = -1;
    std::string portCommand_;

    int step_ = 0;
    std::int64_t size_ = -1;
    FtpReplyReader replies_;
    std::int64_t received_ = 0;
    bool deadlineSet_ = false;
    clock::TimePoint deadline_{};

    Result result_ = Result::Running;
    std::string reply_;
    std::string failure_;
};

} // namespace tunedeck::updater
