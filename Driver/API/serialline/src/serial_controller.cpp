#include "vqapi/serial_controller.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/serial.h"
#include "text_copy.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace tunedeck::vqapi {

namespace clk = tunedeck::clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReplyMax = 9999;        // the 10000-byte reply buffer, less its NUL
constexpr std::size_t kBlockMax = 4998;        // bytes of one reply block
constexpr std::size_t kNulSkipMax = 5000;      // NULs skipped inside a reply block
constexpr std::size_t kAsyncMax = 4999;        // bytes taken after RS
constexpr std::size_t kRawChunk = 255;         // raw data and file chunks
constexpr clk::Duration kReaderSlice = 20ms;   // how long the reader waits between stop checks
constexpr clk::Duration kFileDeadline = 100s;  // a whole file transfer
constexpr const char* kSerialDriver = "Serial Driver";

// ---------------------------------------------------------------------------------------
// Hooks.

std::mutex g_hookMutex;
SerialDriverBoxHook g_boxHook;
SerialDriverTraceHook g_traceHook;

void Box(const std::string& title, const std::string& text,
         dialogs::Icon icon = dialogs::Icon::None, bool topmost = false) {
    SerialDriverBoxHook hook;
    {
        std::lock_guard<std::mutex> g(g_hookMutex);
        hook = g_boxHook;
    }
    if (hook) {
        hook(title, text);
        return;
    }
    // The box service logs instead of showing when called off the program's UI thread.
    dialogs::MessageBoxRequest r;
    r.title = title;
    r.text = text;
    r.icon = icon;
    r.topmost = topmost;
    dialogs::messageBox(r);
}

void Trace(const std::string& text) {
    SerialDriverTraceHook hook;
    {
        std::lock_guard<std::mutex> g(g_hookMutex);
        hook = g_traceHook;
    }
    if (hook) hook(text);
}

std::string CeText(uint32_t code) { return "<CE-" + std::to_string(code) + ">"; }

bool TryTakeBusyCounter(int32_t& lock) {
    std::atomic_ref<int32_t> a(lock);
    int32_t v = a.load();
    while (v <= 0) {
        if (a.compare_exchange_weak(v, v + 1)) return true;
    }
    return false;
}

bool IsFrameByte(char b) { return b == kFrameGs || b == kFrameRs || b == kFrameUs || b == 0; }

// ---------------------------------------------------------------------------------------
// The link state, one per process.

struct Link {
    serial::Port port;
    std::atomic<int32_t> running{0};
    uint32_t writeMsPerByte = 0;
    SerialControllerMessageHook onMessage;

    // Reply buffer, written by the reader and taken by the program thread under replyLock.
    int32_t replyLock = 0;
    int32_t rawLock = 0;
    std::string reply;
    // Lock-free view of the reply buffer for the waiting side: text is waiting, the number
    // of the command the block answers, and a count of bytes stored so far.
    std::atomic<bool> replyWaiting{false};
    std::atomic<uint64_t> replySeq{0};
    std::atomic<uint64_t> progress{0};
    // Every command, file transfer and transfer phase takes the next number; a reply block
    // that began before the number was taken belongs to something earlier.
    std::atomic<uint64_t> cmdSeq{0};
    // The command number whose reply is a listing collected up to the "->" prompt; 0 none.
    std::atomic<uint64_t> promptWait{0};

    int lastRaw = -1;                  // first byte of the latest unframed data
    char raw[kRawChunk] = {};          // unframed data read by the reader (dropped)

    // Reads of the port are serialised here, so the reader and a file receive never split
    // the stream between them. `pushback` holds bytes a receive read past its end marker.
    std::mutex io;
    std::string pushback;
    bool receiveActive = false;  // a file receive waits for its data
    bool handedOver = false;     // the reader met the first data byte and stopped reading
    int firstData = -1;          // that byte

    // Wakes the program thread when the reader published something.
    std::mutex waitMutex;
    std::condition_variable waitCv;

    std::thread reader;
    bool readerStarted = false;

    void notify() {
        { std::lock_guard<std::mutex> g(waitMutex); }
        waitCv.notify_all();
    }

    // Reads up to n bytes (pushed-back bytes first), never waiting. `io` must be held.
    // Throws serial::Error when the line failed.
    std::size_t readLocked(char* buf, std::size_t n) {
        if (n == 0) return 0;
        if (!pushback.empty()) {
            std::size_t k = std::min(n, pushback.size());
            std::memcpy(buf, pushback.data(), k);
            pushback.erase(0, k);
            return k;
        }
        return port.readAvailable(buf, n);
    }

    bool replyFor(uint64_t seq) const { return replyWaiting.load() && replySeq.load() == seq; }
};

std::mutex g_linkMutex;
std::unique_ptr<Link> g_link;

Link* CurrentLink() {
    std::lock_guard<std::mutex> g(g_linkMutex);
    return g_link.get();
}

// ---------------------------------------------------------------------------------------
// Writing and reading.

int WriteBytes(Link& l, const void* bytes, std::size_t n) {
    if (n == 0) return 1;
    // The driver's write time-out: 19200 / baud ms per byte; a line that moves at all is
    // given at least two seconds.
    auto limit = std::max<clk::Duration>(2s, std::chrono::milliseconds(l.writeMsPerByte * n));
    try {
        std::size_t w = l.port.writeAll(bytes, n, clk::Deadline(limit));
        if (w == n) {
            Trace("\n" + std::to_string(w) + " bytes written");
        } else {
            Trace("\nProbable Write Timeout: Total of " + std::to_string(w) + " bytes sent");
        }
        return 1;
    } catch (const serial::Error&) {
        uint32_t flags = 0;
        try {
            flags = l.port.takeErrors().flags();
        } catch (const serial::Error&) {
        }
        if (flags) Box(kSerialDriver, CeText(flags));
        return 0;
    }
}

int WriteText(Link& l, std::string_view s) { return WriteBytes(l, s.data(), s.size()); }

int SetLine(Link& l, uint32_t baud, int parity, uint8_t dataBits, float stopBits) {
    serial::LineSettings s;
    switch (parity) {
    case 0: s.parity = serial::Parity::None; break;
    case 1: s.parity = serial::Parity::Odd; break;
    case 2: s.parity = serial::Parity::Even; break;
    default:
        Box(kSerialDriver, "Parity must be 0,1 or 2");
        return -1;
    }
    if (stopBits == 1.0f) {
        s.stopBits = 1;
    } else if (stopBits == 2.0f) {
        s.stopBits = 2;
    } else if (stopBits == 1.5f) {
        return -1;  // a valid setting that this system's ports cannot take
    } else {
        Box(kSerialDriver, "StopBits must be 1,1.5 or 2");
        return -1;
    }
    if (baud == 0) return -1;
    s.baud = baud;
    s.dataBits = dataBits;
    l.writeMsPerByte = 19200 / baud;
    try {
        l.port.setLine(s);
    } catch (const serial::Error&) {
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// The reader.

class Reader {
public:
    explicit Reader(Link& l) : l_(l) {}

    uint32_t run() {
        while (l_.running.load()) {
            char b;
            if (!nextByte(b, true)) continue;
            switch (b) {
            case kFrameGs: discardBlock(); break;
            case kFrameRs: asyncMessage(); break;
            case kFrameUs: replyBlock(); break;
            case 0: break;
            default: rawData(b); break;
            }
        }
        return lastWait_;
    }

private:
    // One byte from the line; waits in slices while the line is quiet. False when the link
    // is stopping, or, at a frame start, when a file receive owns the line (then the first
    // data byte is handed to it).
    bool nextByte(char& b, bool frameStart) {
        while (l_.running.load()) {
            // A listing whose command has given up is not waited for any longer.
            if (listingSeq_ != 0 && l_.promptWait.load() != listingSeq_) return false;
            bool failed = false;
            bool owned = false;
            {
                std::lock_guard<std::mutex> g(l_.io);
                if (frameStart && l_.handedOver) {
                    owned = true;
                } else {
                    std::size_t n = 0;
                    try {
                        n = l_.readLocked(&b, 1);
                    } catch (const serial::Error&) {
                        failed = true;
                    }
                    if (n == 1) {
                        // The FS that closes a listing's prompt block ends that block; it
                        // is no unframed data.
                        if (frameStart && promptFs_) {
                            promptFs_ = false;
                            if (b == kFrameFs) continue;
                        }
                        if (frameStart && l_.receiveActive && !IsFrameByte(b)) {
                            l_.handedOver = true;
                            l_.firstData = static_cast<unsigned char>(b);
                            owned = true;
                        } else {
                            return true;
                        }
                    }
                }
            }
            if (owned) {
                l_.notify();
                if (frameStart) {
                    std::this_thread::sleep_for(kReaderSlice);
                    return false;
                }
            }
            if (failed) {
                // The line is gone (the far end hung up); keep polling the stop flag.
                std::this_thread::sleep_for(kReaderSlice);
                continue;
            }
            try {
                lastWait_ = l_.port.waitReadable(clk::Deadline(clk::system(), kReaderSlice)) ? 1 : 0;
            } catch (const serial::Error&) {
                std::this_thread::sleep_for(kReaderSlice);
            }
        }
        return false;
    }

    void discardBlock() {
        char c;
        while (nextByte(c, false)) {
            if (c == kFrameFs) return;
        }
    }

    void asyncMessage() {
        // Give the message time to arrive in full.
        clk::current().sleepFor(100ms);
        std::string block;
        char c;
        while (block.size() < kAsyncMax) {
            if (!nextByte(c, false)) return;  // stopping
            block.push_back(c);
            if (c == kFrameFs) break;
        }
        if (block.empty() || !l_.onMessage) return;
        char type = static_cast<char>(static_cast<unsigned char>(block[0]) & 0x7F);
        l_.onMessage(block.substr(1), type);
    }

    void store(char c) {
        l_.reply.push_back(c);
        l_.progress.fetch_add(1);
        if (!l_.replyWaiting.load()) l_.replyWaiting.store(true);
        l_.notify();
    }

    void replyBlock() {
        TakeBusyCounter(l_.replyLock);
        l_.reply.clear();
        l_.replyWaiting.store(false);
        const uint64_t seq = l_.cmdSeq.load();
        l_.replySeq.store(seq);
        std::size_t nuls = 0;
        bool ended = false;
        char c;
        while (l_.reply.size() < kBlockMax) {
            if (!nextByte(c, false)) break;
            if (c == 0) {
                if (++nuls >= kNulSkipMax) break;
                continue;
            }
            store(c);
            if (c == kFrameFs) {
                ended = true;
                break;
            }
        }
        if (seq != 0 && l_.promptWait.load() == seq) {
            listingSeq_ = seq;
            listing(ended);
            listingSeq_ = 0;
            uint64_t expect = seq;
            l_.promptWait.compare_exchange_strong(expect, 0);
        }
        ReleaseBusyCounter(l_.replyLock);
        l_.notify();
    }

    // A listing goes on across blocks until the controller's "->" prompt. The blocks' own
    // FS and US bytes are not part of it; an asynchronous message or a discard block that
    // comes between two blocks is handled as such. A prompt inside a block leaves that
    // block's FS on the line: the next frame start takes it as the block's end.
    void listing(bool atBoundary) {
        if (atBoundary && !l_.reply.empty() && l_.reply.back() == kFrameFs) l_.reply.pop_back();
        bool inBlock = !atBoundary;
        auto prompted = [&] {
            const std::string& r = l_.reply;
            return r.size() >= 2 && r.compare(r.size() - 2, 2, "->") == 0;
        };
        char c;
        while (!prompted() && l_.reply.size() <= kReplyMax - 1) {
            if (!nextByte(c, false)) return;
            if (c == 0) continue;
            if (c == kFrameFs) {
                atBoundary = true;
                inBlock = false;
                continue;
            }
            if (c == kFrameUs) {
                atBoundary = false;
                inBlock = true;
                continue;
            }
            if (atBoundary && c == kFrameRs) {
                asyncMessage();
                continue;
            }
            if (atBoundary && c == kFrameGs) {
                discardBlock();
                continue;
            }
            atBoundary = false;
            store(c);
        }
        promptFs_ = inBlock && prompted();
    }

    void rawData(char first) {
        l_.lastRaw = static_cast<unsigned char>(first);
        while (!TryTakeBusyCounter(l_.rawLock)) {
            if (!l_.running.load()) return;
            std::this_thread::sleep_for(1ms);
        }
        {
            std::lock_guard<std::mutex> g(l_.io);
            try {
                // Unframed data nobody waits for is dropped, but only up to the next frame
                // start: a reply or a message that arrived in the same read is the
                // controller's next block and goes back to the line for the frame loop.
                const std::size_t n = l_.readLocked(l_.raw, kRawChunk);
                const char* begin = l_.raw;
                const char* end = begin + n;
                const char* frame = std::find_if(begin, end, [](char c) {
                    return c == kFrameUs || c == kFrameRs || c == kFrameGs;
                });
                if (frame != end) l_.pushback.insert(0, frame, static_cast<std::size_t>(end - frame));
            } catch (const serial::Error&) {
            }
        }
        ReleaseBusyCounter(l_.rawLock);
    }

    Link& l_;
    uint32_t lastWait_ = 0;
    uint64_t listingSeq_ = 0;  // the command whose listing is being collected
    bool promptFs_ = false;    // a listing ended inside its prompt block, whose FS is to come
};

// ---------------------------------------------------------------------------------------
// The program thread's side.

// Waits on the clock until `pred` holds or `until` passes; the reader's notifications wake
// the wait.
bool WaitFor(Link& l, clk::Clock& c, clk::TimePoint until, const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lk(l.waitMutex);
    return c.waitUntil(l.waitCv, lk, until, pred);
}

// Takes the reply lock. The reader holds it while a block (or a listing) is still coming
// in; give up when no byte has arrived for `quiet`.
bool TakeReplyLock(Link& l, clk::Clock& c, clk::Duration quiet) {
    uint64_t seen = l.progress.load();
    for (;;) {
        bool got = false;
        WaitFor(l, c, c.now() + quiet, [&] {
            if (TryTakeBusyCounter(l.replyLock)) {
                got = true;
                return true;
            }
            return l.progress.load() != seen;
        });
        if (got) return true;
        uint64_t p = l.progress.load();
        if (p == seen) return false;
        seen = p;
    }
}

// Takes the waiting reply text and empties the reply buffer. The lock must be held.
std::string TakeReplyLocked(Link& l) {
    std::string text = std::move(l.reply);
    l.reply.clear();
    l.replyWaiting.store(false);
    return text;
}

// A reply block's text without the frame's closing FS.
std::string WithoutFs(std::string text) {
    if (!text.empty() && text.back() == kFrameFs) text.pop_back();
    return text;
}

// The start of the second `plus` seconds after the current one.
clk::TimePoint SecondsAhead(clk::Clock& c, int plus) {
    auto s = std::chrono::floor<std::chrono::seconds>(c.now().time_since_epoch());
    return clk::TimePoint(std::chrono::duration_cast<clk::TimePoint::duration>(
        s + std::chrono::seconds(plus)));
}

void ClearBuffer(char* reply, uint32_t len) {
    if (!reply) return;
    std::memset(reply, 0, std::min<std::size_t>(len, kReplyMax));
    reply[0] = '\0';
}

void EndReceive(Link& l, std::string leftover) {
    std::lock_guard<std::mutex> g(l.io);
    l.receiveActive = false;
    l.handedOver = false;
    l.firstData = -1;
    if (!leftover.empty()) l.pushback.insert(0, leftover);
}

} // namespace

// ---------------------------------------------------------------------------------------

void SetSerialDriverBoxHook(SerialDriverBoxHook hook) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_boxHook = std::move(hook);
}

void SetSerialDriverTraceHook(SerialDriverTraceHook hook) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_traceHook = std::move(hook);
}

void TakeBusyCounter(int32_t& lock) {
    while (!TryTakeBusyCounter(lock)) std::this_thread::sleep_for(1ms);
}

void ReleaseBusyCounter(int32_t& lock) { std::atomic_ref<int32_t>(lock).fetch_sub(1); }

int SerialControllerOpen(const char* portName, uint32_t baud, int parity, uint8_t dataBits,
                         float stopBits, SerialControllerMessageHook onMessage) {
    std::lock_guard<std::mutex> g(g_linkMutex);
    if (g_link || !portName) return -1;
    auto com = serial::comNumberFromName(portName);
    if (!com) return -1;
    auto l = std::make_unique<Link>();
    try {
        l->port.open(*com);
        l->port.purge(true, true);
    } catch (const serial::Error&) {
        return -1;
    }
    l->running.store(1);
    l->onMessage = std::move(onMessage);
    if (SetLine(*l, baud, parity, dataBits, stopBits) != 0) {
        // A line the controller cannot follow is no link: close it rather than hold the
        // port for a controller that was never created.
        l->port.close();
        return -1;
    }
    WriteText(*l, kOpenMarker);
    g_link = std::move(l);
    return 0;
}

bool SerialControllerStartReader() {
    std::lock_guard<std::mutex> g(g_linkMutex);
    if (!g_link || g_link->readerStarted) return false;
    g_link->readerStarted = true;
    g_link->reader = std::thread([] { SerialControllerReader(); });
    return true;
}

uint32_t SerialControllerReader() {
    Link* l = CurrentLink();
    if (!l) return 0;
    return Reader(*l).run();
}

int SerialControllerClose() {
    std::unique_ptr<Link> l;
    {
        std::lock_guard<std::mutex> g(g_linkMutex);
        l = std::move(g_link);
    }
    if (!l) return 0;
    WriteText(*l, kCloseMarker);
    l->running.store(0);
    if (l->reader.joinable()) {
        if (l->reader.get_id() == std::this_thread::get_id()) {
            l->reader.detach();
        } else {
            l->reader.join();
        }
    }
    l->port.close();
    return 1;
}

bool SerialControllerIsOpen() { return CurrentLink() != nullptr; }

int SerialControllerSetLine(uint32_t baud, int parity, uint8_t dataBits, float stopBits) {
    Link* l = CurrentLink();
    return l ? SetLine(*l, baud, parity, dataBits, stopBits) : -1;
}

int SerialControllerWrite(const void* bytes, std::size_t n) {
    Link* l = CurrentLink();
    return l ? WriteBytes(*l, bytes, n) : 0;
}

std::size_t SerialControllerRead(void* buffer, std::size_t n) {
    Link* l = CurrentLink();
    if (!l || !buffer) return 0;
    std::lock_guard<std::mutex> g(l->io);
    try {
        return l->readLocked(static_cast<char*>(buffer), n);
    } catch (const serial::Error& e) {
        Box(kSerialDriver, CeText(static_cast<uint32_t>(e.sysError())));
        return 0;
    }
}

VQApiErrorCode SerialControllerCommand(uint32_t timeout, const char* command, char* reply,
                                       uint32_t len) {
    Link* l = CurrentLink();
    if (!l || !command) {
        CopyReply(reply, len, "");
        return kErrTimeout;
    }
    clk::Clock& c = clk::current();
    const auto wait = std::chrono::milliseconds(timeout / 300000);
    const clk::TimePoint deadline = c.now() + wait;
    const std::string_view cmd(command);
    const bool isDir = StartsWithNoCase(cmd, "dir");
    const bool query = (len != 0 && cmd.starts_with('?')) || isDir;
    const bool listing = isDir || StartsWithNoCase(cmd, "?errorhistory");

    // A number for this command before it goes out: a block that began earlier (the late
    // answer of a command that timed out) is not this command's reply.
    const uint64_t seq = l->cmdSeq.fetch_add(1) + 1;
    if (listing) l->promptWait.store(seq);
    WriteText(*l, std::string(cmd) + '\r');
    auto done = [&](VQApiErrorCode r) {
        uint64_t expect = seq;
        l->promptWait.compare_exchange_strong(expect, 0);
        return r;
    };

    if (!query) {
        ClearBuffer(reply, len);
        if (cmd.starts_with("\r\n")) return done(0);
        if (!WaitFor(*l, c, SecondsAhead(c, 2), [&] { return l->replyFor(seq); }))
            return done(0);  // commands that answer nothing succeed
    }
    if (!WaitFor(*l, c, deadline, [&] { return l->replyFor(seq); })) {
        CopyReply(reply, len, "");
        return done(kErrTimeout);
    }
    ClearBuffer(reply, len);
    if (!TakeReplyLock(*l, c, wait)) {
        CopyReply(reply, len, "");
        return done(kErrTimeout);
    }
    std::string text = TakeReplyLocked(*l);
    ReleaseBusyCounter(l->replyLock);

    // Only the frame's own end goes: the closing FS of a block, or the prompt of a listing.
    if (listing && text.size() >= 2 && text.compare(text.size() - 2, 2, "->") == 0) {
        text.resize(text.size() - 2);
    } else {
        text = WithoutFs(std::move(text));
    }
    CopyReply(reply, len, text);
    return done(0);
}

VQApiErrorCode SerialControllerGetFile(const char* command, const char* hostPath, char* reply,
                                       uint32_t len) {
    clk::Clock& c = clk::current();
    const clk::Deadline deadline(c, kFileDeadline);
    if (!command || !hostPath || !reply) {
        Box("Vantorq Serial Debug Message",
            "SSendFile received bad pointers for one or all of the parameters.",
            dialogs::Icon::Critical, true);
        return 1;
    }
    Link* l = CurrentLink();
    if (!l) {
        CopyReply(reply, len, "");
        return kErrTimeout;
    }
    // The host file is written beside itself and put in place at the end (with what did
    // arrive, as a failed transfer leaves it), so a program killed mid-transfer leaves the
    // file as it was.
    files::AtomicWriter out;
    if (out.open(hostPath)) {
        CopyReply(reply, len, std::string("File ") + hostPath + " could not be created\n");
        return kHostFileNotCreated;
    }

    const uint64_t seq = l->cmdSeq.fetch_add(1) + 1;
    {
        std::lock_guard<std::mutex> g(l->io);
        l->receiveActive = true;
        l->handedOver = false;
        l->firstData = -1;
    }
    WriteText(*l, command);

    VQApiErrorCode result = kErrTimeout;
    std::string held;  // received bytes not yet written: they may begin the end marker
    bool writeFailed = false;
    auto writeOut = [&](std::string_view bytes) {
        if (!writeFailed && !bytes.empty() && out.write(bytes)) writeFailed = true;
    };

    bool rawTaken = false;
    std::string leftover;
    if (WaitFor(*l, c, deadline.at(), [&] { return l->replyFor(seq); }) &&
        TakeReplyLock(*l, c, deadline.remaining())) {
        CopyReply(reply, len, WithoutFs(TakeReplyLocked(*l)));
        ReleaseBusyCounter(l->replyLock);

        // A further reply block instead of data means the controller sends no file.
        const uint64_t after = l->cmdSeq.fetch_add(1) + 1;
        c.sleepFor(100ms);
        bool data = false;
        WaitFor(*l, c, deadline.at(), [&] {
            std::lock_guard<std::mutex> g(l->io);
            data = l->handedOver;
            return data || l->replyFor(after);
        });
        if (!data) {
            result = l->replyFor(after) ? kErrReadFile : kErrTimeout;
        } else {
            // The reader stopped at the first data byte; the line is this receive's now.
            TakeBusyCounter(l->rawLock);
            rawTaken = true;
            {
                std::lock_guard<std::mutex> g(l->io);
                held.push_back(static_cast<char>(l->firstData));
            }
            char chunk[kRawChunk];
            for (;;) {
                auto at = held.find(kFileEndMarker);
                if (at != std::string::npos) {
                    writeOut(std::string_view(held).substr(0, at));
                    leftover = held.substr(at + kFileEndMarker.size());
                    result = writeFailed ? kErrWriteFile : 0;
                    break;
                }
                // Everything but a possible start of the marker can go to the file.
                if (held.size() >= kFileEndMarker.size()) {
                    std::size_t keep = kFileEndMarker.size() - 1;
                    writeOut(std::string_view(held).substr(0, held.size() - keep));
                    held.erase(0, held.size() - keep);
                }
                std::size_t n = 0;
                try {
                    std::lock_guard<std::mutex> g(l->io);
                    n = l->readLocked(chunk, sizeof chunk);
                } catch (const serial::Error&) {
                    result = kErrReadFile;
                    break;
                }
                if (n == 0) {
                    // A pause in the data: wait for more until the transfer's deadline.
                    bool more = false;
                    try {
                        more = l->port.waitReadable(deadline);
                    } catch (const serial::Error&) {
                        result = kErrReadFile;
                        break;
                    }
                    if (!more) {
                        result = kErrTimeout;
                        break;
                    }
                    continue;
                }
                held.append(chunk, n);
                if (held.find(kFileEndMarker) != std::string::npos) continue;
                c.sleepFor(20ms);
                if (deadline.expired()) {
                    result = kErrTimeout;
                    break;
                }
            }
        }
    }
    if (result != 0 && result != kErrWriteFile) writeOut(held);  // what did arrive
    if (rawTaken) ReleaseBusyCounter(l->rawLock);
    EndReceive(*l, std::move(leftover));
    if (out.commit() && result == 0) result = kErrWriteFile;
    return result;
}

VQApiErrorCode SerialControllerPutFile(const char* command, const char* hostPath, char* reply,
                                       uint32_t len) {
    clk::Clock& c = clk::current();
    const clk::Deadline deadline(c, kFileDeadline);
    if (!command || !hostPath || !reply) {
        Box("Vantorq Serial Debug Message",
            "SSendFile received bad pointers for one or all of the parameters.",
            dialogs::Icon::Critical, true);
        return 1;
    }
    Link* l = CurrentLink();
    if (!l) {
        CopyReply(reply, len, "");
        return kErrTimeout;
    }
    std::FILE* f = std::fopen(hostPath, "rb");
    if (!f) {
        CopyReply(reply, len, std::string("File ") + hostPath + " does not exists\n");
        return kHostFileNotFound;
    }
    const uint64_t seq = l->cmdSeq.fetch_add(1) + 1;
    WriteText(*l, command);
    if (!WaitFor(*l, c, deadline.at(), [&] { return l->replyFor(seq); }) ||
        !TakeReplyLock(*l, c, deadline.remaining())) {
        std::fclose(f);
        return kErrTimeout;
    }
    std::string text = WithoutFs(TakeReplyLocked(*l));
    ReleaseBusyCounter(l->replyLock);
    CopyReply(reply, len, text);
    if (text.compare(0, 13, "New recipient") != 0) {
        // The controller refused the file: its reply says why.
        std::fclose(f);
        return kControllerErrorReply;
    }

    // A reply from here on answers the data (or interrupts it).
    const uint64_t after = l->cmdSeq.fetch_add(1) + 1;
    VQApiErrorCode result = 0;
    char chunk[kRawChunk];
    for (;;) {
        std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        if (n > 0) WriteBytes(*l, chunk, n);
        if (n < sizeof chunk) {
            if (std::ferror(f)) result = kErrReadFile;
            break;
        }
    }
    // The end marker goes out in any case, so the controller's receive ends.
    WriteText(*l, kFileEndMarker);
    if (WaitFor(*l, c, SecondsAhead(c, 3), [&] { return l->replyFor(after); }) &&
        TakeReplyLock(*l, c, 2s)) {
        CopyReply(reply, len, WithoutFs(TakeReplyLocked(*l)));
        ReleaseBusyCounter(l->replyLock);
    }
    std::fclose(f);
    return result;
}

} // namespace tunedeck::vqapi
