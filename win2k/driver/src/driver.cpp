/*
 * Runs the card driver in a process and puts its cards on local sockets. Driver::start prepares
 * the socket folder, parameter store and interface watcher, loads the driver into a device
 * manager, opens the control socket and calls reload, which hands the manager the wanted cards.
 * The watcher, onInterface, makes a CardSocket when a card's interface is enabled and stops it
 * when it is disabled. There a connection is one open handle, and a valid call becomes an IRP
 * whose completion sends the reply. Driver::stop keeps what the handlers point to alive until
 * their servers have stopped.
 */
#include "vlmc/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/rpc.h"
#include "vlmc/vlmcdd.h"
#include "vlmc/wdm.h"

namespace tunedeck::vlmc::driver {

using namespace std::chrono_literals;

// The prefix picks the kind and the rest is the name or device path. "uio:/dev/uio0:1" gives
// device /dev/uio0, map 1 and name uio0; without a number the map stays 0. error is written just
// on failure.
std::optional<CardSpec> parseCardSpec(const std::string& text, std::string& error) {
    // Matches at the start of the text only. The colon belongs to the prefix, so "sim:" does not
    // match "simlocal:x". A text shorter than the prefix simply compares unequal.
    auto after = [&](const std::string& prefix) -> std::optional<std::string> {
        if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
        return text.substr(prefix.size());
    };
    CardSpec s;
    if (auto rest = after("simlocal:")) {
        s.kind = CardSpec::Kind::SimLocal;
        s.name = *rest;
    } else if (auto rest2 = after("sim:")) {
        s.kind = CardSpec::Kind::Sim;
        s.name = *rest2;
    } else if (auto rest3 = after("uio:")) {
        s.kind = CardSpec::Kind::Uio;
        std::string dev = *rest3;
        // "/dev/uio0:1": memory map 1 of the device.
        if (auto colon = dev.rfind(':');
            colon != std::string::npos && colon + 1 < dev.size() &&
            std::all_of(dev.begin() + static_cast<long>(colon) + 1, dev.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            // Two digits at most, so stoul below cannot overflow: maps 0 to 99 pass, ":100" is
            // refused. A colon with nothing or a non-digit behind it does not get here and stays
            // part of the path.
            if (dev.size() - colon - 1 > 2) {
                error = "unknown card \"" + text + "\" (memory map number out of range)";
                return std::nullopt;
            }
            s.map = static_cast<unsigned>(std::stoul(dev.substr(colon + 1)));
            // Cuts the map suffix off after it has been read, so that the checks and the name
            // below see the bare device path.
            dev.resize(colon);
        }
        if (dev.size() < 2 || dev[0] != '/' || dev.find('\n') != std::string::npos) {
            error = "unknown card \"" + text + "\" (expected uio:/dev/uioN[:MAP])";
            return std::nullopt;
        }
        s.device = dev;
        s.name = std::filesystem::path(dev).filename().string();
        if (!kernel::SharedCard::validName(s.name)) {
            error = "unknown card \"" + text + "\" (the device's name is not a card name)";
            return std::nullopt;
        }
        return s;
    } else {
        error = "unknown card \"" + text +
                "\" (expected sim:NAME, uio:/dev/uioN[:MAP] or simlocal:NAME)";
        return std::nullopt;
    }
    // Covers both simulated kinds; the uio branch has checked its own name and returned.
    if (!kernel::SharedCard::validName(s.name)) {
        error = "unknown card \"" + text + "\" (a card name has 1 to 48 letters, digits, - or _)";
        return std::nullopt;
    }
    return s;
}

// A variable that is set but empty counts as unset, so the next choice applies.
std::string defaultSocketDir() {
    if (const char* d = std::getenv("TUNEDECK_VLMC_DIR"); d && *d) return d;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
        return std::string(x) + "/tunedeck/vlmc";
    return "/tmp/tunedeck-" + std::to_string(::getuid()) + "/vlmc";
}

std::vector<uint8_t> encodeRequest(uint32_t outputLength, const uint8_t* input,
                                   size_t inputLength) {
    std::vector<uint8_t> body(4 + inputLength);
    // Little endian whatever the host: 1014 (0x3F6) becomes F6 03 00 00. le32 below is the
    // counterpart.
    for (int i = 0; i < 4; ++i)
        body[static_cast<size_t>(i)] = static_cast<uint8_t>(outputLength >> (8 * i));
    // Skipped for an empty record, for which input may be null.
    if (inputLength) std::memcpy(body.data() + 4, input, inputLength);
    return body;
}

bool uioHasInterrupt(const std::string& device) {
    // Without O_NONBLOCK the read below would wait for an interrupt on a quiet card.
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // An ordinary file could also yield four bytes, so a full read counts just for a character
    // device.
    const bool charDevice = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    uint32_t count = 0;
    const ssize_t n = ::read(fd, &count, sizeof count);
    // Saved at once, since the write and close that follow may change errno.
    const int err = errno;
    if (n == static_cast<ssize_t>(sizeof count) && charDevice) {
        // The probe took an interrupt: let the next one through again.
        const uint32_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    ::close(fd);
    // EAGAIN means there is an interrupt line with nothing pending. Another error, such as EIO,
    // counts as no interrupt.
    if (n < 0) return err == EAGAIN;
    return n == static_cast<ssize_t>(sizeof count) && charDevice;
}

namespace {

// Put together byte by byte, so neither alignment nor host byte order matters. The caller must
// have at least four bytes; onCall and onControl check that first. The casts keep the shift by 24
// out of signed arithmetic.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// A system buffer is made for the larger of input and output; a request may not make the
// driver allocate more than any reply can use (a reply text is at most 65535 characters).
constexpr uint32_t kMaxOutputLength = 1u << 20;

// What a connection (an open handle) carries.
struct Handle {
    // Set before the Handle is attached to its connection, so a connection that has this state
    // also has an open file.
    std::shared_ptr<kernel::FileHandle> file;
};

// A started card's sockets.
struct CardSocket {
    // The interface's symbolic link, which is also the key in Impl::sockets.
    std::string link;
    kernel::DeviceObject* device = nullptr;
    std::shared_ptr<kernel::DeviceObject> ref; // keeps the device while its socket serves
    uint32_t number = 0;
    // nt4Path stays empty for a card without an NT 4 name, and stop() then has nothing to unlink
    // for it.
    std::string path, nt4Path;
    std::unique_ptr<rpc::Server> server, nt4;
    // Counts the handles of both servers. It is atomic because openHandles reads it while
    // connections come and go.
    std::atomic<size_t> handles{0};
    // Points into Impl::simLocals, which owns the card and is cleared after the sockets have
    // stopped. Null for other cards.
    LocalCard* settle = nullptr; // an in-process card to let settle after an open
    std::function<void(const std::string&)> log;

    bool onConnect(rpc::Connection& c) {
        const auto peer = c.peer();
        kernel::NTSTATUS st = kernel::STATUS_SUCCESS;
        // The handle is opened in the name of the connecting process, with its process and user
        // id.
        auto file = kernel::FileHandle::open(*device, &st, static_cast<uint32_t>(peer.pid), 0,
                                             static_cast<uint32_t>(peer.uid));
        if (!file) {
            log("card" + std::to_string(number) + ": open refused, status " + hex32(st));
            return false;
        }
        // The first open resets the mailbox; let an in-process card settle before requests flow.
        if (settle) settle->settle();
        // State and count are set only after a successful open. A refused connection therefore has
        // no state, and onDisconnect, which looks for it, leaves the count alone.
        auto h = std::make_shared<Handle>();
        h->file = std::move(file);
        c.setState(h);
        ++handles;
        return true;
    }

    void onDisconnect(rpc::Connection& c) {
        if (auto h = c.state<Handle>()) {
            // The count drops after the close, so openHandles still includes a handle that is
            // being closed.
            h->file->close(); // pending requests cancelled, then cleanup and close
            --handles;
        }
    }

    // One I/O control, on the reader thread of its handle's connection (a worker reads that
    // handle's further requests meanwhile), so a long dialogue never holds up fast data or
    // event requests of this or other handles.
    void onCall(rpc::PendingCall call) {
        // The connection may have ended before the call is handled; that is answered like a
        // connection without a handle.
        auto conn = call.connection();
        auto h = conn ? conn->state<Handle>() : nullptr;
        if (!h) {
            call.reply(static_cast<int32_t>(STATUS_INVALID_HANDLE));
            return;
        }
        const auto& body = call.payload();
        // The body needs the four length bytes, while the input record after them may be empty. A
        // request carries at most one host file.
        if (body.size() < 4 || call.fds().size() > 1) {
            call.reply(static_cast<int32_t>(STATUS_INVALID_PARAMETER));
            return;
        }
        const uint32_t outputLength = le32(body.data());
        // Checked before the IRP is made, so an oversized length allocates nothing. Exactly 1 MiB
        // still passes.
        if (outputLength > kMaxOutputLength) {
            call.reply(static_cast<int32_t>(STATUS_INSUFFICIENT_RESOURCES));
            return;
        }
        // -1 tells the driver that no host file came with the request.
        const int hostFd = call.fds().empty() ? -1 : call.fds()[0].get();
        // The completion routine sends the one reply, with the IRP's own status, whether the IRP
        // finishes inside this call or later on another thread. It holds a copy of the call so
        // that it can answer after onCall has returned.
        auto irp = h->file->deviceIoControlAsync(
            call.method(), std::span<const uint8_t>(body).subspan(4), outputLength,
            [call](kernel::Irp& r) mutable {
                const auto out = r.output();
                call.reply(static_cast<int32_t>(r.IoStatus.Status), out);
            },
            hostFd);
        // An IRP that is already complete has been answered and needs no cancel hook.
        if (!irp->completed()) {
            // Parked until an event completes it, or its cancel (the client's, or the
            // connection's end) takes it back.
            std::weak_ptr<kernel::Irp> weak = irp;
            // The weak pointer keeps the hook from holding a finished IRP; a late cancel then
            // finds nothing to do.
            call.onCancel([weak] {
                if (auto p = weak.lock()) kernel::IoCancelIrp(*p);
            });
        }
    }

    // The servers stop before their socket files go. Callers run this without holding Impl::m,
    // because ending the connections closes handles and may take time.
    void stop() {
        if (server) server->stop();
        if (nt4) nt4->stop();
        if (!path.empty()) ::unlink(path.c_str());
        if (!nt4Path.empty()) ::unlink(nt4Path.c_str());
    }
};

_VLMC_VERSION driverVersion() {
    // Zeroed first, since the whole record is copied into a reply and unused bytes go out with it.
    _VLMC_VERSION v{};
    v.MajorVersion = 5;
    v.MinorVersion = 0;
    v.MinorSubVersion = 1;
    v.BuildType = 'C';
    std::snprintf(v.BuildTimeStamp, sizeof v.BuildTimeStamp, "%s %s", __DATE__, __TIME__);
    return v;
}

// The size of a UIO device's memory map, from sysfs; 0 when unknown.
uint32_t uioMapSize(const std::string& device, unsigned map) {
    // For /dev/uio0 and map 1 this is /sys/class/uio/uio0/maps/map1/size.
    const std::string file = "/sys/class/uio/" + std::filesystem::path(device).filename().string() +
                             "/maps/map" + std::to_string(map) + "/size";
    std::ifstream in(file);
    std::string text;
    if (!(in >> text)) return 0;
    try {
        // Base 0 accepts the 0x form: "0x2000" gives 8192. Text that is no number throws and ends
        // as 0.
        const unsigned long long v = std::stoull(text, nullptr, 0);
        // A size beyond 32 bits counts as unknown; cut to 32 bits, 0x100000000 would turn into 0
        // and 0x100001000 into a wrong 4096.
        return v > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(v);
    } catch (...) {
        return 0;
    }
}

// The identity of a shared card segment (it changes when the card process starts again).
uint64_t segmentIdentity(const std::string& segment) {
    struct stat st {};
    const std::string path = "/dev/shm" + kernel::SharedCard::segmentName(segment);
    // 0 stands for a segment that is not there.
    if (::stat(path.c_str(), &st) != 0) return 0;
    // A segment made anew normally gets another inode, so comparing this value shows the change
    // although the name is the same.
    return static_cast<uint64_t>(st.st_ino) ^ (static_cast<uint64_t>(st.st_dev) << 40);
}

} // namespace

// The state behind Driver. m guards the sockets map; reloadM keeps a reload and the teardown of
// the manager apart. simLocals needs no lock: it is filled before the manager exists and cleared
// after the manager has gone.
struct Driver::Impl {
    Options options;
    std::shared_ptr<registry::Registry> store;
    // Null until start has got that far and again after stop; reload and cards() take null as "no
    // cards".
    std::unique_ptr<kernel::DeviceManager> manager;
    std::unique_ptr<rpc::Server> control;
    std::string controlPath;
    std::map<std::string, std::unique_ptr<LocalCard>> simLocals; // by card name
    std::map<std::string, uint64_t> segmentOf;                  // sim cards added, by name
    mutable std::mutex m;                                       // sockets
    std::map<std::string, std::unique_ptr<CardSocket>> sockets; // by interface link
    std::mutex reloadM;
    // Has no lock, so start and stop must not run at the same time on different threads.
    bool started = false;

    // options.log is callable here because the Driver constructor fills in a default.
    void log(const std::string& line) { options.log(line); }

    void onInterface(const kernel::InterfaceChange& change) {
        if (change.classGuid != wdm::GUID_VLMC_INTERFACE) return;
        if (!change.enabled) {
            std::unique_ptr<CardSocket> gone;
            {
                // The entry leaves the map under the lock but is stopped outside it, so sockets()
                // and openHandles() need not wait while handles close.
                std::lock_guard<std::mutex> g(m);
                auto it = sockets.find(change.symbolicLink);
                // A card whose main socket could not be opened was not entered in the map.
                if (it == sockets.end()) return;
                gone = std::move(it->second);
                sockets.erase(it);
            }
            gone->stop();
            return;
        }
        const wdm::DeviceView view = wdm::deviceForInterface(change.symbolicLink);
        if (!view.device) return;
        // On the heap before the servers are made: their handlers capture the object by reference,
        // and its address stays the same when the pointer moves into the map.
        auto s = std::make_unique<CardSocket>();
        CardSocket& c = *s;
        c.link = change.symbolicLink;
        c.device = view.device;
        c.ref = kernel::deviceRef(*view.device);
        c.number = view.deviceNumber;
        c.log = options.log;
        c.path = options.socketDir + "/card" + std::to_string(c.number) + ".sock";
        const std::string instancePrefix = "TUNEDECK\\VLMC\\";
        // Instance "TUNEDECK\VLMC\demo" is looked up as "demo". A match means the card runs in
        // this process and must settle after an open.
        if (change.instanceId.rfind(instancePrefix, 0) == 0) {
            auto it = simLocals.find(change.instanceId.substr(instancePrefix.size()));
            if (it != simLocals.end()) c.settle = it->second.get();
        }
        auto makeServer = [&](const std::string& path) {
            rpc::ServerOptions so;
            so.socketPath = path;
            so.log = options.log;
            auto server = std::make_unique<rpc::Server>(so);
            // Every code goes to the dispatch routine, which answers one it does not know
            // as a driver does (not the socket layer's "unknown method").
            server->handleOthers([&c](rpc::PendingCall call) { c.onCall(std::move(call)); });
            // The handlers are in place before start, so the first client already meets them.
            server->onConnect([&c](rpc::Connection& conn) { return c.onConnect(conn); });
            server->onDisconnect([&c](rpc::Connection& conn) { c.onDisconnect(conn); });
            std::string why;
            if (server->start(&why) != rpc::Errc::Ok) {
                log(path + ": " + why);
                return std::unique_ptr<rpc::Server>();
            }
            return server;
        };
        c.server = makeServer(c.path);
        // Without its main socket the card is not offered; the CardSocket is dropped here.
        if (!c.server) return;
        // Numbers 0 to 3 have an NT 4 name. If that second socket fails, the card still serves on
        // the first, and the cleared path keeps stop() from unlinking a file that is not its own.
        if (c.number < 4) {
            c.nt4Path = options.socketDir + "/VLMC" + std::to_string(c.number) + ".sock";
            c.nt4 = makeServer(c.nt4Path);
            if (!c.nt4) c.nt4Path.clear();
        }
        // Copied now, because once the lock is released a disable may remove and destroy the
        // entry.
        const std::string path = c.path;
        {
            std::lock_guard<std::mutex> g(m);
            sockets[change.symbolicLink] = std::move(s);
        }
        // Called without the lock, so the callback may itself ask for sockets().
        if (options.onSocket) options.onSocket(path);
    }

    // The control device of the NT 4 road: the card count and the driver's version.
    void onControl(rpc::PendingCall call) {
        const auto& body = call.payload();
        if (body.size() < 4) {
            call.reply(static_cast<int32_t>(STATUS_INVALID_PARAMETER));
            return;
        }
        const uint32_t outputLength = le32(body.data());
        if (call.method() == IOCTL_VLMC_GET_ADAPTER_COUNT) {
            // The reply is eight bytes: the count in the first four, zeros in the rest.
            if (outputLength < 8) {
                call.reply(static_cast<int32_t>(STATUS_BUFFER_TOO_SMALL));
                return;
            }
            uint32_t count;
            {
                std::lock_guard<std::mutex> g(m);
                // Counts the cards with an open socket, not the cards present in the manager.
                count = static_cast<uint32_t>(sockets.size());
            }
            std::vector<uint8_t> out(8, 0);
            std::memcpy(out.data(), &count, 4);
            call.reply(static_cast<int32_t>(STATUS_SUCCESS), out);
            return;
        }
        if (call.method() == IOCTL_VLMC_GET_VERSION) {
            // 64 bytes are still too few; 65 is the first length accepted.
            if (outputLength <= 64) {
                call.reply(static_cast<int32_t>(STATUS_BUFFER_TOO_SMALL));
                return;
            }
            const _VLMC_VERSION v = driverVersion();
            std::vector<uint8_t> out(sizeof v);
            std::memcpy(out.data(), &v, sizeof v);
            call.reply(static_cast<int32_t>(STATUS_SUCCESS), out);
            return;
        }
        call.reply(static_cast<int32_t>(STATUS_INVALID_DEVICE_REQUEST));
    }

    // The cards the driver should have now: the configuration's, then the command line's.
    std::vector<kernel::CardDescription> wanted() {
        // The configuration comes first, so it wins over a command line card of the same name.
        std::vector<kernel::CardDescription> out = kernel::readCardConfiguration(*store);
        // The index also fixes the memory base: the third card (i = 2) gets 0x10200000 even if
        // earlier ones are left out. Its description thus stays the same from one reload to the
        // next.
        for (size_t i = 0; i < options.cards.size(); ++i) {
            const CardSpec& spec = options.cards[i];
            if (std::any_of(out.begin(), out.end(),
                            [&](const auto& d) { return d.name == spec.name; })) {
                log("card " + spec.name + " is named twice; the configuration's is used");
                continue;
            }
            kernel::CardDescription d;
            d.name = spec.name;
            d.busType = BUS_ISA;
            d.irq = 5;
            // A memory range of its own for each card given on the command line.
            d.memoryBase = 0x10000000ull + 0x100000ull * i;
            if (spec.kind == CardSpec::Kind::Uio) {
                d.memoryLength = uioMapSize(spec.device, spec.map);
                // A card left out here is looked at again on the next reload, as wanted() starts
                // afresh.
                if (d.memoryLength == 0) {
                    log("card " + spec.name + ": the size of memory map " +
                        std::to_string(spec.map) + " of " + spec.device + " is unknown");
                    continue;
                }
                d.hardware.window = "uio:" + spec.device + ":" + std::to_string(spec.map);
                // For /dev/uio0 the source is "uio:/dev/uio0", or "poll" when the probe finds no
                // interrupt.
                d.hardware.interrupt = uioHasInterrupt(spec.device) ? "uio:" + spec.device : "poll";
                if (d.hardware.interrupt == "poll")
                    log("card " + spec.name + ": " + spec.device +
                        " gives no interrupt; the card is polled");
            } else {
                std::string segment = spec.name;
                if (spec.kind == CardSpec::Kind::SimLocal) {
                    auto local = simLocals.find(spec.name);
                    if (local == simLocals.end()) continue;
                    // An in-process card has a segment name of its own, which need not be the
                    // card's name.
                    segment = local->second->segment();
                }
                kernel::NTSTATUS st = kernel::STATUS_SUCCESS;
                // Opened to learn that the card is running and how large its window is; the
                // mapping is let go at the end of this block.
                auto shared = kernel::SharedCard::open(segment, &st);
                if (!shared) {
                    log("card " + spec.name + ": no simulated card " + spec.name +
                        " is running (status " + hex32(st) + ")");
                    continue;
                }
                d.memoryLength = shared->windowSize();
                d.hardware.window = "shm:" + segment;
                d.hardware.interrupt = "doorbell";
            }
            out.push_back(std::move(d));
        }
        return out;
    }

    // Brings the manager's cards in line with wanted(). The lock makes a second reload wait, and a
    // reload that comes after stop finds no manager and does nothing.
    void reload() {
        std::lock_guard<std::mutex> g(reloadM);
        if (!manager) return;
        auto cards = wanted();
        // A simulated card whose process started again has a new window: the card goes and
        // comes back with it.
        for (const auto& d : cards) {
            if (d.hardware.window.rfind("shm:", 0) != 0) continue;
            const uint64_t id = segmentIdentity(d.hardware.window.substr(4));
            auto it = segmentOf.find(d.name);
            // The card's description can be the same as before the restart, so reconcile alone
            // might see no change. Removing the card first makes reconcile add it anew, on the new
            // window.
            if (it != segmentOf.end() && it->second != id) manager->removeCard(d.name);
            segmentOf[d.name] = id;
        }
        manager->reconcile(cards);
        // Forgets the identities of cards the manager does not have, whether removed or not added.
        // An old value would otherwise cause a needless removal when the card comes back.
        for (auto it = segmentOf.begin(); it != segmentOf.end();) {
            const auto present = manager->cards();
            if (std::find(present.begin(), present.end(), it->first) == present.end())
                it = segmentOf.erase(it);
            else
                ++it;
        }
    }
};

// Only fills in the defaults; nothing is opened before start.
Driver::Driver(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (!impl_->options.log)
        impl_->options.log = [](const std::string& line) {
            std::cerr << "vlmc: " << line << std::endl;
        };
    if (impl_->options.socketDir.empty()) impl_->options.socketDir = defaultSocketDir();
}

Driver::~Driver() {
    stop();
}

// The order of the steps matters: store and watcher must be set before the manager loads the
// driver and adds cards, or parameters and interface changes would be missed. A second start while
// running returns true and does nothing.
bool Driver::start(std::string* error) {
    Impl& I = *impl_;
    if (I.started) return true;
    // Undoes the steps taken so far through stop(), which copes with parts that were not made yet.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        I.log(why);
        stop();
        return false;
    };
    // Set before the first step that can fail, because stop() returns at once while this is false.
    I.started = true;
    std::string why;
    // The socket folder and its parent are private to the user.
    const std::filesystem::path dir(I.options.socketDir);
    // A parent folder that exists is left as it is; just a missing one is made here.
    if (dir.has_parent_path() && !std::filesystem::exists(dir.parent_path()) &&
        !rpc::ensurePrivateDir(dir.parent_path().string(), std::nullopt, &why))
        return fail("socket folder " + dir.parent_path().string() + ": " + why);
    if (!rpc::ensurePrivateDir(I.options.socketDir, std::nullopt, &why))
        return fail("socket folder " + I.options.socketDir + ": " + why);

    I.store = I.options.configFile.empty()
                  ? std::make_shared<registry::Registry>()
                  : std::make_shared<registry::Registry>(I.options.configFile);
    wdm::setParameterStore(I.store);
    kernel::setInterfaceWatcher([&I](const kernel::InterfaceChange& c) { I.onInterface(c); });

    for (const CardSpec& spec : I.options.cards) {
        // A name given twice gets one in-process card.
        if (spec.kind != CardSpec::Kind::SimLocal || I.simLocals.count(spec.name)) continue;
        if (!I.options.localCards)
            return fail("card " + spec.name +
                        ": this driver runs no simulated cards of its own; start one with "
                        "tunedeck-sim card --name " + spec.name + " and give --card sim:" +
                        spec.name);
        auto s = I.options.localCards(spec.name, why);
        // Unlike a card that cannot be added in reload, a failure here ends the whole start.
        if (!s) return fail(why);
        I.simLocals[spec.name] = std::move(s);
    }

    I.manager = std::make_unique<kernel::DeviceManager>();
    const kernel::NTSTATUS st = I.manager->loadDriver("vlmc", wdm::DriverEntry);
    if (!NT_SUCCESS(st)) return fail("the driver does not load (status " + hex32(st) + ")");

    rpc::ServerOptions so;
    // Kept in controlPath as well, so that stop() can unlink the file.
    so.socketPath = I.controlPath = I.options.socketDir + "/VLMC.sock";
    so.log = I.options.log;
    I.control = std::make_unique<rpc::Server>(so);
    I.control->handleOthers([&I](rpc::PendingCall call) { I.onControl(std::move(call)); });
    if (I.control->start(&why) != rpc::Errc::Ok) return fail(I.controlPath + ": " + why);

    // Comes last. Its failures are logged for the card concerned and do not make start fail.
    I.reload();
    return true;
}

void Driver::reload() {
    impl_->reload();
}

// The order is the reverse of need: the manager with its cards, the control socket, remaining card
// sockets, the watcher and store, then the in-process cards. The flag is cleared first, so a
// second call, also from the destructor, does nothing.
void Driver::stop() {
    Impl& I = *impl_;
    if (!I.started) return;
    I.started = false;
    {
        // Waits for a reload in progress, which is still using the manager.
        std::lock_guard<std::mutex> g(I.reloadM);
        // Every card removed: its socket closed (handles closed, pending requests cancelled).
        I.manager.reset();
        I.segmentOf.clear();
    }
    // Null when start failed before the control socket was made.
    if (I.control) {
        I.control->stop();
        I.control.reset();
        ::unlink(I.controlPath.c_str());
    }
    // Takes over sockets whose disable did not come through onInterface. Swapped out under the
    // lock, stopped outside it.
    std::map<std::string, std::unique_ptr<CardSocket>> left;
    {
        std::lock_guard<std::mutex> g(I.m);
        left.swap(I.sockets);
    }
    for (auto& [link, s] : left)
        s->stop();
    kernel::setInterfaceWatcher(nullptr);
    wdm::setParameterStore(nullptr);
    // After the sockets, because CardSocket::settle points to these cards.
    I.simLocals.clear();
}

std::vector<std::string> Driver::cards() const {
    return impl_->manager ? impl_->manager->cards() : std::vector<std::string>{};
}

std::vector<std::string> Driver::sockets() const {
    std::vector<std::pair<uint32_t, std::string>> v;
    {
        std::lock_guard<std::mutex> g(impl_->m);
        for (auto& [link, s] : impl_->sockets)
            v.emplace_back(s->number, s->path);
    }
    // Pairs sort by number first, so card 10 comes after card 2; sorted by path, card10.sock would
    // come before card2.sock.
    std::sort(v.begin(), v.end());
    std::vector<std::string> out;
    for (auto& p : v)
        out.push_back(p.second);
    return out;
}

// The lock keeps the CardSocket from being destroyed during the read. A number without an open
// socket gives 0, the same as a card with no handles.
size_t Driver::openHandles(uint32_t deviceNumber) const {
    std::lock_guard<std::mutex> g(impl_->m);
    for (auto& [link, s] : impl_->sockets)
        if (s->number == deviceNumber) return s->handles.load();
    return 0;
}

} // namespace tunedeck::vlmc::driver
