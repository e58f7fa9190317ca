// One TCP connection to an Ethernet motion controller: commands with their gathered
// replies, asynchronous frames handed to the owner, file transfer on a second connection,
// and the liveness check that decides when a silent controller is given up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lanbox/frame.h"
#include "lanbox/owed_replies.h"
#include "platform/clock.h"

namespace tunedeck::lanbox {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The reply time-out in milliseconds (the first number of IPINI.ini, read by each
// discovery). It is the longest wait for each reply frame and the base of the whole
// reply's deadline. Before any discovery has read it, it is this default.
inline constexpr int32_t kDefaultReplyTimeout = 1000;
int32_t ReplyTimeout();
void SetReplyTimeout(int32_t milliseconds);

// Address (network byte order) of the controller from which any reader received a frame
// last; 0 before any frame arrived.
uint32_t LastControllerAddress();

// "a.b.c.d" of an address in network byte order; "IP:" + that for asynchronous messages.
std::string DottedAddress(uint32_t addressNetOrder);
std::string AsyncAddressText(uint32_t addressNetOrder);

// Decides whether a controller that has been silent still answers.
class Liveness {
public:
    virtual ~Liveness() = default;
    // 0 when the controller answers, 1 when not.
    virtual int PingController(uint32_t addressNetOrder) = 0;
};

// The ICMP echo: four requests, each answered within `wait`. An answer counts only when it
// is an echo reply from that address with our identifier and that try's sequence number.
// Uses an unprivileged ping socket where the system allows one, else a raw socket.
class IcmpLiveness : public Liveness {
public:
    explicit IcmpLiveness(milliseconds wait = milliseconds(2000), int tries = 4)
        : wait_(wait), tries_(tries) {}
    int PingController(uint32_t addressNetOrder) override;
    // Whether this process may open either kind of ICMP socket.
    static bool available();

private:
    milliseconds wait_;
    int tries_;
};

// Where no ICMP socket may be opened: a TCP connection attempt to the controller's command
// port; an accepted or actively refused connection shows that the controller is there.
class TcpLiveness : public Liveness {
public:
    explicit TcpLiveness(uint16_t port = 5001, milliseconds wait = milliseconds(2000))
        : port_(port), wait_(wait) {}
    int PingController(uint32_t addressNetOrder) override;

private:
    uint16_t port_;
    milliseconds wait_;
};

// IcmpLiveness when available, else TcpLiveness on `port`.
std::shared_ptr<Liveness> DefaultLiveness(uint16_t port = 5001);

// Receiver of a controller's asynchronous frames: the object that created the controller.
class AsyncSink {
public:
    virtual ~AsyncSink() = default;
    // `text`: the payload up to its NUL; `type`: the frame type with bit 7 cleared;
    // `addressNetOrder`: the controller's address.
    virtual void FireAsyncMessage(std::string_view text, uint8_t type,
                                  uint32_t addressNetOrder) = 0;
};

// A list of advised callbacks (one object's connection point): firing takes a snapshot
// under the list's lock and calls each callback outside it, in advise order; a callback
// that throws is logged and the remaining ones are skipped.
class SinkList : public AsyncSink {
public:
    using Callback = std::function<void(std::string_view message, int8_t type,
                                        std::string_view returnedIP)>;
    // Returns the cookie for Unadvise (never 0).
    uint32_t Advise(Callback callback);
    bool Unadvise(uint32_t cookie);
    size_t size() const;
    void FireAsyncMessage(std::string_view text, uint8_t type, uint32_t addressNetOrder) override;

private:
    mutable std::mutex lock_;
    uint32_t next_ = 1;
    std::vector<std::pair<uint32_t, std::shared_ptr<Callback>>> sinks_;
};

struct LinkSettings {
    uint16_t commandPort = 5001;
    uint16_t fallbackPort = 5003;  // tried when the command port refuses
    // The reader waits this long for bytes before it checks that the controller answers.
    clock::Duration silenceBeforeCheck = seconds(10);
    clock::Duration commandLockWait = seconds(10);
    // Opening the command connection (real time: the system's connect).
    clock::Duration connectTimeout = seconds(10);
    // How long Disconnect lets the controller close its end before it closes ours.
    clock::Duration disconnectWait = seconds(30);
    // File data connection: connect, each receive and send, and the acknowledgement.
    clock::Duration dataTimeout = seconds(30);
    // The largest file a controller may announce for a retrieval (its files are programs
    // and tables); a larger size is refused before anything is written.
    int64_t maxFileSize = 64 * 1024 * 1024;
    // Reply frames kept for the running command at most (a flood beyond it drops the oldest).
    size_t maxQueuedFrames = 4096;
    // The controller answers every command in order, each reply ending with one 'P' frame.
    // A command given up before its 'P' frame came leaves the rest of its reply owed when it
    // may still come: until that 'P' frame has come, what arrives is that late reply and is
    // dropped, never taken by the next command. Which replies are owed:
    // - one of which nothing came within the reply time-out (or that nobody waited for): a
    //   slow network may bring all of it later;
    // - one cut at its whole deadline while its frames still came: the rest is on its way.
    // A reply whose frames began and then stopped for the reply time-out before its 'P'
    // frame was ended there by the controller: it is not owed (given up at that point, it
    // costs its own command; owed and begun, it is written off when the pause is over).
    // A command goes out only once a late reply that is coming has ended (at most this long).
    // A debt that nothing has paid for this long (no late frame came since it was made) is
    // written off, as is every debt on a new connection and when a broken frame leaves the
    // count unknown.
    clock::Duration lateReplyWriteOff = seconds(10);
    std::shared_ptr<Liveness> liveness;  // null: DefaultLiveness(commandPort)
};

class CController {
public:
    // Connects at once; `errorId` is Connect's result (0 on success). A controller whose
    // error id is not 0 is to be destroyed again by its creator.
    CController(std::string_view address, std::shared_ptr<AsyncSink> owner, int32_t& errorId,
                LinkSettings settings = {});
    ~CController();
    CController(const CController&) = delete;
    CController& operator=(const CController&) = delete;

    // Sends one 'D' frame and gathers the reply until the 'P' frame. 0 or -1 (error in
    // `errorId`); an 'E' reply gives 0 with `errorId` 0x30027. `reply` is replaced by the
    // texts of the reply frames in arrival order (a final "-->" removed); after a time-out
    // it holds what arrived. `senderId` goes out in the frame and comes back as the SenderId
    // of the last reply frame read. The caller sets `errorId` to 0 first. Frames that were
    // waiting before the command was sent are dropped, never taken as its reply.
    int ExecuteCmdResponse(std::string_view command, int32_t& senderId, std::string& reply,
                           int32_t& errorId);

    // What ExecuteCmdResponse gives back, for a command that does not wait for its reply.
    struct CommandResult {
        int result = 0;        // 0 or -1
        int32_t errorId = 0;
        int32_t senderId = 0;  // as ExecuteCmdResponse leaves it
        std::string reply;
    };
    using CommandDone = std::function<void(CommandResult&)>;
    // ExecuteCmdResponse without a thread waiting for the reply: the command goes out from
    // the calling thread (which waits for the command lock as ExecuteCmdResponse does), and
    // `done` gets the same result exactly once: on the calling thread when the command ends
    // before anything was to be awaited, else on the reader thread when the reply is
    // complete or the link ends, or on the controller's deadline thread when the reply time
    // runs out. The command lock is held until then, so commands never interleave on the
    // wire, and the controller is not destroyed while a command waits for its reply. When
    // it throws, `done` has not been called and will not be. The deadlines run on the
    // clock current when the command starts, which must outlive the controller.
    //
    // With ReplyReader::Caller the calling thread waits for the reply and reads it off the
    // socket itself, so that the link's reader thread is not woken for it; `done` then runs
    // on the calling thread before StartCommand returns, and asynchronous frames that come
    // meanwhile go to the owner from that thread, in their order. The link's thread reads
    // again once the reply is complete. A command started on another clock than the
    // system's, or from inside the handing-on of this controller's frames (a sink's
    // callback), is read by the link's thread all the same.
    enum class ReplyReader { Link, Caller };
    void StartCommand(std::string_view command, int32_t senderId, CommandDone done,
                      ReplyReader reader = ReplyReader::Link);
    // A 'D' frame with SenderId 0 and the given ReceiverId; no reply, no command lock.
    int SendData(std::string_view text, int32_t receiverId);
    // File transfer on a data connection offered by the controller. 0, 0x30027 or an id.
    int32_t SendFile(std::string_view command, const std::filesystem::path& hostPath,
                     int32_t& senderId, std::string& reply);
    int32_t RetrieveFile(std::string_view command, const std::filesystem::path& hostPath,
                         int32_t& senderId, std::string& reply);

    // Connect and Disconnect run under the command lock, so never while a command or a
    // file command of this controller runs. Connect: 0 or an id (362 when the lock wait
    // runs out). Reconnect: Disconnect then Connect to the same address.
    int32_t Connect(std::string_view address);
    int Disconnect();
    int32_t Reconnect();

    // Reply frames dropped so far as part of a late reply (one of a command given up), and
    // the replies still owed by commands given up on this connection.
    uint64_t LateFramesDropped() const;
    uint32_t RepliesOwed() const;

    // The receiver of asynchronous frames; they are delivered on the reader thread, so a
    // sink must not destroy this controller from inside its callback.
    void SetOwner(std::shared_ptr<AsyncSink> owner);
    std::shared_ptr<AsyncSink> Owner() const;
    std::string AddressText() const;
    uint32_t Address() const { return address_.load(); }  // network byte order
    uint16_t ConnectedPort() const { return port_.load(); }
    // True while the reader runs (the connection is up).
    bool ReaderRunning() const;

private:
    struct Record {
        uint8_t type;
        uint32_t senderId;
        std::vector<uint8_t> payload;
    };
    class CommandLock;
    // The reply of one command as its frames come in.
    struct Gathering {
        clock::TimePoint start;
        milliseconds wait{0};
        std::string reply;
        int32_t errorId = 0;
        bool haveLast = false;
        bool prompted = false;  // its 'P' frame came: the controller owes nothing more
        uint32_t lastSender = 0;
        // Takes one reply frame; true when the reply is complete (its prompt, or its
        // deadline passed).
        bool take(uint8_t type, uint32_t senderId, const std::vector<uint8_t>& payload,
                  clock::TimePoint now);
        // The reply as the caller gets it ("-->" removed, the last frame's SenderId).
        void finish(int32_t& senderId);
    };
    // The reply that the command's sending thread reads itself (readLock_).
    struct CallerRead {
        Gathering gathering;
        clock::TimePoint frameDeadline;  // on the system clock
        bool complete = false;
    };
    // What one turn at reading the socket came to.
    enum class ReadOutcome {
        Drained,   // nothing more to read now
        Complete,  // the caller's reply is complete; bytes behind it are held
        Ended,     // the controller closed the link, or it failed
    };
    // The command waiting for its reply without a thread of its own.
    struct Awaited {
        Gathering gathering;
        clock::Clock* clock = nullptr;
        clock::TimePoint frameDeadline;  // the next frame must come before this
        CommandResult result;
        CommandDone done;
    };

    int32_t ConnectLocked(std::string_view address);
    // True when the command connection is not open or its reader ended (the controller
    // closed it or stopped answering).
    bool LinkLost() const;
    // A connection that was made and then lost (not one disconnected on purpose) is opened
    // again: 0, or the connect error.
    int32_t RestoreLinkLocked();
    void DisconnectLocked();
    // Sends the command frame under the command lock, opening a lost link again: 0 or -1
    // with `errorId` set.
    int SendCommandLocked(std::string_view command, int32_t senderId, int32_t& errorId);
    // Before a command goes out: what came before it is never taken as its reply.
    void DropWaitingLocked();
    // Before a command goes out while a late reply is coming (its frames began): waits until
    // that reply has ended, with its 'P' frame or by a pause that writes it off, so that the
    // controller, which answers in order, is not answering the new command yet. At most
    // lateReplyWriteOff; not while the link is down.
    void WaitForLateReplyLocked();
    // A command stops gathering its reply before its 'P' frame while the link is up:
    // `stillComing` when it was cut at its whole deadline as a frame came, else its wait
    // for the next frame ran out. Owes the rest of the reply when it may still come (see
    // LinkSettings::lateReplyWriteOff). Under queueLock_.
    void GiveUpReplyLocked(const Gathering& gathering, clock::Clock& c, bool stillComing);
    // A command sent with no reply awaited: all of its reply is owed, the frames of it that
    // the reader queued since it went out counted against the debt at once. Under queueLock_.
    void OweWholeReplyLocked(clock::Clock& c);
    // Writes off the oldest owed reply when its frames began and then stopped for its
    // pause: the controller ended it there. Under queueLock_.
    void SettleOwedLocked(clock::Clock& c);
    // Logs late replies written off because their frames stopped.
    void NoteStoppedLateReplies(size_t count);
    // Whether a synchronous frame is part of a late reply (dropped, its 'P' paying one
    // debt), as seen at `c`'s time. Under queueLock_.
    bool TakeLateFrameLocked(uint8_t type, clock::Clock& c);
    // Ends the awaited command (taken out under the queue lock): releases the command lock,
    // then hands the result over.
    void Complete(std::unique_ptr<Awaited> awaited, bool failed);
    void DeadlineLoop();
    void MessageHandler(int fd, int waitSet);
    // Scans the bytes held from an earlier turn and then (with `receive`) what the socket
    // has, handing on each frame; under readLock_.
    ReadOutcome ReadAvailableLocked(int fd, bool receive);
    // The calling thread's wait for its reply: Complete, Ended, or Drained when the
    // deadline passed.
    ReadOutcome ReadOwnReply(CallerRead& read);
    // Opens the waits on a new connection's socket; false with errno set.
    bool OpenWaitsLocked(int fd);
    void CloseWaitsLocked();
    static void Signal(int eventFd);
    void HandleFrame(const ControllerMessageFrame& frame);
    void Dispatch(uint8_t type, const std::vector<uint8_t>& payload);
    int32_t OpenDataConnection(uint16_t port, int& fd, int32_t socketError, int32_t connectError,
                               int32_t optionError);

    LinkSettings settings_;
    std::shared_ptr<Liveness> liveness_;
    std::unique_ptr<CommandLock> commandLock_;

    mutable std::mutex ownerLock_;
    std::shared_ptr<AsyncSink> owner_;

    mutable std::mutex addressLock_;
    std::string addressText_;
    std::atomic<uint32_t> address_{0};
    std::atomic<uint16_t> port_{0};

    std::atomic<int> fd_{-1};  // changed only under the command lock
    // Connected on purpose and not disconnected since: a lost link is opened again.
    std::atomic<bool> linkWanted_{false};
    std::thread reader_;
    std::atomic<bool> stopping_{false};

    // Two waits share the socket, both exclusive, the sending thread's registered first:
    // the system wakes the first whose set has a thread waiting in it, so a sender waiting
    // for its reply is woken alone, and the reader only while no sender waits (the
    // reader's wait is edge-triggered, so what a sender reads does not wake it over and
    // over). `endFd_` (in both sets) tells that the link ended or is being closed. Changed
    // only under the command lock.
    int senderWait_ = -1;
    int readerWait_ = -1;
    int endFd_ = -1;
    // When bytes came last (steady clock, in nanoseconds), whoever read them: the reader's
    // silence before its liveness check counts from there.
    std::atomic<int64_t> lastBytes_{0};

    // The right to read the socket and to scan what came. The reader takes it for each
    // turn; a command's sender that reads its own reply marks it as its own meanwhile.
    std::mutex readLock_;
    FrameScanner scanner_;            // (readLock_)
    uint8_t held_[2048];              // bytes received and not yet scanned (readLock_)
    size_t heldAt_ = 0, heldEnd_ = 0;
    bool filled_ = false;  // the last receive filled held_: the socket may hold more
    CallerRead* callerRead_ = nullptr;  // a sender reads its own reply (readLock_)
    // The same, for the reader to see without the read lock (set under it).
    std::atomic<bool> callerReading_{false};
    // The reader was woken while a sender read: the sender looks at the socket once more
    // when it stops.
    std::atomic<bool> readerMissed_{false};
    bool linkEnded_ = false;     // the end of the stream was read (readLock_)

    mutable std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<Record> queue_;
    bool readerEnded_ = true;
    bool overflowReported_ = false;
    // The replies owed by commands given up on this connection (queueLock_), kept on the
    // clock the commands and frames are timed on.
    OwedReplies owed_;
    uint64_t refusedSeen_ = 0;  // the scanner's refusals already looked at (readLock_)

    // The awaited command and the thread that ends it when its time runs out (queueLock_).
    // The deadline thread sleeps to the deadline it saw last and looks again, so a command
    // that follows another on the same clock costs it no wake-up.
    std::unique_ptr<Awaited> awaited_;
    std::thread deadlineThread_;
    std::condition_variable deadlineChanged_;
    bool deadlineStop_ = false;
    bool deadlineArmed_ = false;  // sleeping to deadlineAt_ on deadlineClock_
    clock::Clock* deadlineClock_ = nullptr;
    clock::TimePoint deadlineAt_;
    uint64_t deadlineKicks_ = 0;
};

} // namespace tunedeck::lanbox
