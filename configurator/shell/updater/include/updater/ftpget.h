// One file fetched by anonymous FTP, as the motor-database updater does it: the server's
// greeting and the replies walk a fixed table of commands (USER, PASS, TYPE I, the data
// connection's command, RETR), the transfer reply may announce the size, and the file comes
// over a data connection. Everything runs on the caller's thread: the owner watches
// pollSet() (or simply calls pump() with a wait) and the session handles whatever is ready.
// Every wait has a time-out on the session's clock.
//
// The data connection is passive where the server allows it: EPSV, then PASV, and we connect
// to the server, which works behind NAT routers and desktop firewalls. Only a server that
// refuses both (a 5xx reply) gets an active data connection: EPRT, then PORT, naming a port
// we listen on, from 1024 up (servers refuse the privileged ports).
//
// Safety beyond the bare protocol: a passive data connection goes to the address the control
// connection is connected to, whatever address a PASV reply names; an active one is taken
// only from that address (any other peer is refused and reported, and the listener keeps
// waiting); no data is read before the transfer reply has been handled, so the size is known
// before the first byte counts; replies, the announced size and the file are bounded.
// Replies are read whole, however the bytes arrive and over as many lines as the server
// sends; the size is taken only from a transfer reply that names it ("(N bytes)").
//
// A file is complete only when the data connection has ended cleanly, the server has
// confirmed the transfer on the control connection (226 or 250) and, when a size was
// announced, exactly that many bytes came. A connection lost before that ends the session
// at once (ConnectionLost), with what had arrived by then counted.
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

// The data port an active data connection names: p1 in 4..126, p2 in 1..255, port
// p1 x 256 + p2, so 1025 to 32511 (never a privileged port, which servers refuse).
struct DataPort {
    int p1 = 4;
    int p2 = 1;
    int port() const { return p1 * 256 + p2; }
    bool valid() const { return p1 >= 4 && p1 <= 126 && p2 >= 1 && p2 <= 255; }
};

// A pseudo-random data port in the ranges above.
DataPort drawDataPort();
using PortDraw = std::function<DataPort()>;

// "PORT " + the dotted address with "." replaced by "," + "," + p1 + "," + p2.
std::string portCommand(std::string_view dottedAddress, DataPort port);
// "EPRT |1|" + the dotted address + "|" + the port + "|".
std::string eprtCommand(std::string_view dottedAddress, DataPort port);

// The port of a passive reply: "229 ... (|||port|)" (any one delimiter) for EPSV,
// "227 ... (h1,h2,h3,h4,p1,p2)" (brackets optional) for PASV; nothing when the reply names
// none, or port 0. The address a PASV reply names is not used: see above.
std::optional<std::uint16_t> extendedPassivePort(std::string_view reply);
std::optional<std::uint16_t> passivePort(std::string_view reply);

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
    std::int64_t maxSize = 64 * 1024 * 1024; // a larger file fails the session
    Timeouts timeouts;
    PortDraw drawPort;           // empty: drawDataPort
};

class FtpGet {
public:
    enum class Result {
        Running,
        Completed,       // the data connection ended cleanly, the server confirmed the
                         // transfer, and the announced number of bytes (if any) arrived
        NotFound,        // the transfer reply was "550 "
        UnexpectedReply, // a reply other than the expected one in the command table, a
                         // refused transfer, an aborted one or a malformed reply; reply()
        Failed,          // a local failure (listener, sink, size out of bounds, more bytes
                         // than announced); failure()
        Stalled,         // a socket error or a time-out before the transfer, or a time-out
                         // during it: nothing more will happen until the owner gives up;
                         // failure() when an error
        ConnectionLost,  // once RETR was sent, the control or the data connection ended
                         // before the file was complete; received() and size() tell how far
                         // it came, failure() how it ended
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
    // 0 to 3 walk the command table (greeting, USER, PASS, TYPE I), 4 waits for the data
    // connection to be agreed (and a passive one made), 5 for the transfer reply, 6 is the
    // transfer.
    int step() const { return step_; }
    // The announced size; -1 while none is known.
    std::int64_t size() const { return size_; }
    std::int64_t received() const { return received_; }

private:
    struct Resolve;
    enum class Phase { Idle, Resolving, Connecting, Connected };
    // The data connection's command being tried, in this order.
    enum class DataMode { Epsv, Pasv, Eprt, Port };

    void beginConnect();
    void onConnected();
    void onControlReadable();
    void onReply(const FtpReplyReader::Reply& reply);
    void onDataChannelReply(const FtpReplyReader::Reply& reply);
    void onTransferEnd(const FtpReplyReader::Reply& reply);
    void connectPassive(std::uint16_t port);
    void onDataConnected();
    void beginActive();
    void sendRetr();
    void onListenerReadable();
    void onDataReadable();
    void drainData();
    void checkComplete();
    void controlLost(const std::string& description);
    void connectionLost(const std::string& description);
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
    std::uint32_t localAddr_ = 0;  // the control connection's own address, network order
    int control_ = -1;
    int listen_ = -1;
    int data_ = -1;
    DataMode mode_ = DataMode::Epsv;
    bool dataConnecting_ = false; // a passive data connection being made
    bool dataClosed_ = false;     // the data connection ended cleanly
    bool confirmed_ = false;      // the server's 226 or 250 came
    std::string portCommand_;
    std::string eprtCommand_;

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
