// One small local RPC over Unix-domain stream sockets, used wherever work crosses a process
// boundary: the Ethernet control server's object and the card driver's device controls.
//
// Wire format: every frame is a u32 little-endian length (of what follows), then a 13-byte
// header {u8 kind, u32 request id, u32 method, i32 status} and the payload bytes. File
// descriptors travel as SCM_RIGHTS attached to the first bytes of their frame.
//
// The client speaks first: a hello frame (method kProtocolVersion) at once after it
// connects; the server answers with its own hello (status 0) once it admitted the client,
// or with status kStatusBusy before it hangs up when it serves all the connections it may.
//
// A request gets exactly one reply with the same id: the handler's, or a "cancelled" reply
// once the client cancelled it. Events are pushed from the server to a client at any time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace tunedeck::rpc {

using clock::Duration;

// ---------------------------------------------------------------------------------------
// File descriptors

// Owns one file descriptor and closes it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);
    // A new descriptor for the same open file (close-on-exec); invalid on failure.
    UniqueFd dup() const;

private:
    int fd_ = -1;
};

// ---------------------------------------------------------------------------------------
// Frames

enum class FrameKind : uint8_t { Request = 1, Reply = 2, Cancel = 3, Event = 4, Hello = 5 };

constexpr size_t kLengthSize = 4;
constexpr size_t kHeaderSize = 13;                 // kind, id, method, status
constexpr size_t kMaxFrameSize = 16u * 1024 * 1024; // header + payload
constexpr size_t kMaxPayloadSize = kMaxFrameSize - kHeaderSize;
constexpr size_t kMaxFds = 16;                      // per frame
constexpr uint32_t kProtocolVersion = 2;            // method field of either side's hello

struct FrameHeader {
    FrameKind kind = FrameKind::Request;
    uint32_t id = 0;
    uint32_t method = 0;
    int32_t status = 0;
    uint32_t payloadSize = 0;
};

struct DecodedFrame {
    FrameHeader header;
    std::vector<uint8_t> payload;
};

enum class DecodeStatus { Ok, NeedMore, Malformed };

// Checks the length prefix and header at the start of `in` (kLengthSize + kHeaderSize
// bytes). Malformed: a length shorter than the header, longer than `maxFrame`, or an
// unknown kind. `why` (optional) receives a short reason.
DecodeStatus decodeHeader(std::span<const uint8_t> in, FrameHeader& out,
                          size_t maxFrame = kMaxFrameSize, std::string* why = nullptr);

// Decodes one whole frame from the start of `in`; `consumed` is set to its size on Ok.
DecodeStatus decodeFrame(std::span<const uint8_t> in, DecodedFrame& out, size_t& consumed,
                         size_t maxFrame = kMaxFrameSize, std::string* why = nullptr);

std::vector<uint8_t> encodeFrame(FrameKind kind, uint32_t id, uint32_t method, int32_t status,
                                 std::span<const uint8_t> payload);

// ---------------------------------------------------------------------------------------
// Statuses the layer itself puts into replies (handlers choose their own for the rest;
// the card driver uses its NTSTATUS values, which never collide with these small ones).

constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusNoReply = -5;         // the handler dropped the call unanswered
constexpr int32_t kStatusUnknownMethod = -38;  // no handler for the method
constexpr int32_t kStatusShuttingDown = -108;  // the server is stopping
constexpr int32_t kStatusCancelled = -125;     // the client cancelled the call
constexpr int32_t kStatusBusy = -16;           // (server's hello) no room for another connection

// Results of the client side.
enum class Errc {
    Ok = 0,
    NotConnected,  // no connection (never made, or closed by this side)
    Disconnected,  // the server went away or broke the protocol
    Timeout,
    Cancelled,
    Refused,       // the server closed the connection before greeting (credentials)
    TooLarge,      // payload or descriptor count over the limits
    NoServer,      // nothing listens on the path
    StartFailed,   // the server executable could not be started
    System,        // a system call failed (see errno in the log)
    Busy,          // the server serves as many connections as it may
};
const char* errcText(Errc e);

// ---------------------------------------------------------------------------------------
// Sockets and their private folder

// The folder for the sockets of this user: $XDG_RUNTIME_DIR/tunedeck, else
// /tmp/tunedeck-<uid>; created (0700) when missing. Empty with `error` set when the folder
// is not a real directory owned by us.
std::string defaultSocketDir(std::string* error = nullptr);

// Makes sure `dir` is a directory owned by us, not a symlink, writable by nobody else
// (0700; 0710 and group `group` when one is given). Creates it when missing.
bool ensurePrivateDir(const std::string& dir, std::optional<gid_t> group = std::nullopt,
                      std::string* error = nullptr);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// ---------------------------------------------------------------------------------------
// Server

class Connection;

// One request seen by the server. Copies share the call. The call is answered once:
// reply() returns false when it was answered, cancelled or the client has gone. A call
// dropped by every copy without an answer is answered with kStatusNoReply.
class PendingCall {
public:
    PendingCall() = default;
    uint32_t id() const;
    uint32_t method() const;
    const std::vector<uint8_t>& payload() const;
    // Descriptors that came with the request; take them with std::move.
    std::vector<UniqueFd>& fds();
    std::shared_ptr<Connection> connection() const;

    bool reply(int32_t status, std::span<const uint8_t> payload = {},
               std::vector<UniqueFd> fds = {});
    bool cancelled() const;
    bool completed() const;  // answered or cancelled
    // Runs `cb` when the call is cancelled (client cancel or disconnect, server stop), on
    // the thread that sees the cancel; at once when it already was. Keep it short.
    void onCancel(std::function<void()> cb);
    explicit operator bool() const { return guard_ != nullptr; }

    struct State;
    struct Guard;

private:
    friend class ServerConnection;
    std::shared_ptr<Guard> guard_;
};

// Handlers run on the connection's reader thread as soon as their request is read, so a
// short call costs no hand-over between threads; while one runs, further frames of that
// connection are read by a worker and their handlers run on workers (so a handler may wait
// for a later call, and a cancel reaches a running call).
using Handler = std::function<void(PendingCall)>;

// One client connection (for the card driver: one open handle).
class Connection {
public:
    virtual ~Connection() = default;
    virtual uint64_t id() const = 0;
    virtual PeerCredentials peer() const = 0;
    virtual bool open() const = 0;
    // Pushes an event to this client; false when it could not be sent (the connection is
    // then closed).
    virtual bool sendEvent(uint32_t code, std::span<const uint8_t> payload = {},
                           std::vector<UniqueFd> fds = {}, int32_t status = 0) = 0;
    virtual void close() = 0;

    // Per-connection state, set by the connect callback and dropped after the disconnect
    // callback has run (empty from then on).
    void setState(std::shared_ptr<void> s) {
        std::lock_guard<std::mutex> g(stateM_);
        state_ = std::move(s);
    }
    template <class T> std::shared_ptr<T> state() const {
        std::lock_guard<std::mutex> g(stateM_);
        return std::static_pointer_cast<T>(state_);
    }

private:
    mutable std::mutex stateM_;
    std::shared_ptr<void> state_;
};

struct ServerOptions {
    std::string socketPath;             // required
    std::optional<gid_t> group;         // also admit members of this group (socket 0660)
    size_t maxWorkers = 64;             // handler threads (more calls wait in a queue)
    size_t maxFrame = kMaxFrameSize;
    Duration sendTimeout = std::chrono::seconds(10);  // a client that stops reading is dropped
    // A client that stops in the middle of a frame is dropped after this (on clock::current()).
    Duration frameTimeout = std::chrono::seconds(10);
    // A client whose hello has not come this long after it connected is dropped (on
    // clock::current()): a peer that connects and says nothing holds no room for long.
    Duration helloTimeout = std::chrono::seconds(10);
    // Connections served at once. When they are all taken, the oldest connection whose
    // client has not said hello yet is closed to make room for the newcomer; when every one
    // has, the newcomer is let in one over the limit, and once it says hello the connection
    // idle longest (one with no call in flight first) is closed. A newcomer finding no room
    // even so is refused (a busy hello, then the hang-up; logged).
    size_t maxConnections = 128;
    // Log lines (refused peers, broken frames); default: standard error.
    std::function<void(const std::string&)> log;
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Register before start().
    void handle(uint32_t method, Handler h);
    // The handler of every method that has none of its own; without it such a call is
    // answered kStatusUnknownMethod. Register before start().
    void handleOthers(Handler h);
    // Runs for each admitted connection before its first request; may set its state;
    // returning false closes it.
    void onConnect(std::function<bool(Connection&)> cb);
    // Runs after the connection's pending calls were cancelled.
    void onDisconnect(std::function<void(Connection&)> cb);
    // `onIdle` runs once when no client has been connected for `after` (counted from
    // start() too, so a server that nobody reaches ends as well); waitUntilIdle() returns
    // after it ran. The server stops listening before it calls `onIdle`, which may call
    // stop() but must not destroy the server.
    void setIdleShutdown(Duration after, std::function<void()> onIdle = {});

    // Binds and listens. A live server on the path: Errc::System with errno EADDRINUSE.
    Errc start(std::string* error = nullptr);
    // Stops listening, closes every connection (their calls are cancelled) and waits for
    // running handlers to return.
    void stop();
    // Blocks until the idle shutdown fired or stop() was called.
    void waitUntilIdle();

    const std::string& socketPath() const;
    size_t connectionCount() const;
    std::vector<std::shared_ptr<Connection>> connections() const;
    // Pushes an event to every connection; returns how many got it.
    size_t broadcastEvent(uint32_t code, std::span<const uint8_t> payload = {}, int32_t status = 0);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------
// Client

struct Reply {
    int32_t status = 0;
    std::vector<uint8_t> payload;
    std::vector<UniqueFd> fds;
};

struct CallResult {
    Errc error = Errc::Ok;
    Reply reply;
    bool ok() const { return error == Errc::Ok; }
};

struct Event {
    uint32_t code = 0;
    int32_t status = 0;
    std::vector<uint8_t> payload;
    std::vector<UniqueFd> fds;
};

constexpr Duration kNoTimeout = Duration::max();

struct CallOptions {
    Duration timeout = kNoTimeout;
    // Called every `pumpInterval` while a synchronous call waits, and once more after the
    // reply came, so that work posted to the caller's thread before the reply (events)
    // runs before the call returns.
    std::function<void()> whileWaiting;
    Duration pumpInterval = std::chrono::milliseconds(5);
};

class Client;

// A call in flight. Copies share the call.
class AsyncCall {
public:
    AsyncCall() = default;
    uint32_t id() const;
    bool ready() const;
    // Waits for the reply; false on time-out (the call stays in flight).
    bool wait(Duration timeout = kNoTimeout) const;
    // The result once ready (waits as long as needed); the reply's descriptors are moved
    // out by the first get().
    CallResult get();
    // Gives the call up: the result becomes Errc::Cancelled (unless the reply was already
    // there) and the server is told.
    void cancel();
    explicit operator bool() const { return state_ != nullptr; }

    struct State;

private:
    friend class Client;
    std::shared_ptr<State> state_;
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects and waits for the server's greeting (in real time: it depends only on a
    // local process).
    Errc connect(const std::string& socketPath, Duration timeout = std::chrono::seconds(5));
    bool connected() const;
    // Closes the connection; calls in flight end with Errc::NotConnected.
    void close();

    CallResult call(uint32_t method, std::span<const uint8_t> payload = {},
                    std::vector<UniqueFd> fds = {}, const CallOptions& options = {});
    AsyncCall callAsync(uint32_t method, std::span<const uint8_t> payload = {},
                        std::vector<UniqueFd> fds = {});

    // Events are handed, in arrival order, to the dispatcher as tasks; the default
    // dispatcher runs them at once on the connection's reader thread, where a synchronous
    // call() is refused (Errc::System, EDEADLK: its reply could never be read). Set both
    // before connect() or while no event can arrive.
    void setEventHandler(std::function<void(Event&)> h);
    void setEventDispatcher(std::function<void(std::function<void()>)> d);
    // Runs (through the dispatcher, after the last event) when the server goes away.
    void setDisconnectHandler(std::function<void()> h);

    struct Impl;

private:
    // `own`: the call's state belongs to the calling thread (a synchronous call).
    AsyncCall start(uint32_t method, std::span<const uint8_t> payload, std::vector<UniqueFd> fds,
                    bool own);
    std::shared_ptr<Impl> impl_;
};

// Connects to the server at `socketPath`; when none answers, starts `serverExecutable`
// with `args` (detached in its own session, standard streams to /dev/null or `logFile`)
// under an exclusive lock on "<socketPath>.lock", so that racing clients start one server,
// and waits up to `timeout` (real time) for it to accept.
Errc connectOrStart(Client& client, const std::string& socketPath,
                    const std::string& serverExecutable, const std::vector<std::string>& args,
                    Duration timeout = std::chrono::seconds(10), const std::string& logFile = {});

} // namespace tunedeck::rpc
