#include "vlmc/driver.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/rpc.h"
#include "sim/card.h"
#include "vlmc/adapter.h"
#include "vlmc/vlmcdd.h"

namespace tunedeck::vlmc::driver {

using namespace std::chrono_literals;

std::optional<CardSpec> parseCardSpec(const std::string& text, std::string& error) {
    const std::string prefix = "simlocal:";
    if (text.compare(0, prefix.size(), prefix) == 0 && text.size() > prefix.size()) {
        CardSpec s;
        s.kind = CardSpec::Kind::SimLocal;
        s.name = text.substr(prefix.size());
        return s;
    }
    error = "unknown card \"" + text + "\" (expected simlocal:NAME)";
    return std::nullopt;
}

std::string defaultSocketDir() {
    if (const char* d = std::getenv("TUNEDECK_VLMC_DIR"); d && *d) return d;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return std::string(x) + "/tunedeck/vlmc";
    return "/tmp/tunedeck-" + std::to_string(::getuid()) + "/vlmc";
}

std::vector<uint8_t> encodeRequest(uint32_t outputLength, const uint8_t* input, size_t inputLength) {
    std::vector<uint8_t> body(4 + inputLength);
    for (int i = 0; i < 4; ++i) body[static_cast<size_t>(i)] = static_cast<uint8_t>(outputLength >> (8 * i));
    if (inputLength) std::memcpy(body.data() + 4, input, inputLength);
    return body;
}

namespace {

// The simulated card's firmware inside the driver process: the default firmware, plus two
// commands a test sends to make the card act on its own: "SIMASYNC <type> <text>" has the
// card send an asynchronous message after the command's prompt, "SIMSLEEP <ms>" keeps the
// card busy (at most 800 ms, within the card's acknowledgement time).
class SimLocal {
public:
    explicit SimLocal(std::string name) : name_(std::move(name)), sim_(config()) {
        auto base = sim::card::defaultResponder();
        sim_.setResponder([this, base](const std::string& command) {
            if (command.rfind("SIMASYNC ", 0) == 0 && command.size() >= 11) {
                later(command[9], command.substr(11));
                return sim::card::Reply{};
            }
            if (command.rfind("SIMSLEEP ", 0) == 0) {
                const long ms = std::clamp(std::atol(command.c_str() + 9), 0L, 800L);
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return sim::card::Reply{};
            }
            return base(command);
        });
        poster_ = std::thread([this] { post(); });
    }
    ~SimLocal() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        poster_.join();
    }
    sim::card::SimCard& sim() { return sim_; }

private:
    static sim::card::Config config() {
        sim::card::Config c;
        c.heartbeatPeriod = 100ms; // a live card: the watchdog stays quiet
        return c;
    }
    // The responder runs under the card's own lock: the message is sent from another thread.
    void later(char type, std::string text) {
        {
            std::lock_guard<std::mutex> g(m_);
            queue_.emplace_back(type, std::move(text));
        }
        cv_.notify_all();
    }
    void post() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            auto [type, text] = std::move(queue_.front());
            queue_.pop_front();
            lk.unlock();
            sim_.waitIdle(500ms); // after the prompt of the command that asked for it
            sim_.sendAsync(type, text);
            lk.lock();
        }
    }

    std::string name_;
    sim::card::SimCard sim_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::deque<std::pair<char, std::string>> queue_;
    std::thread poster_;
};

// What a connection (an open handle) carries.
struct Handle {
    std::shared_ptr<OpenInstance> instance;
};

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

struct Driver::Card {
    size_t number = 0;
    std::string path;
    std::function<void(const std::string&)> log;
    std::unique_ptr<SimLocal> simLocal;
    std::unique_ptr<Adapter> adapter;
    std::unique_ptr<rpc::Server> server;
    std::atomic<size_t> handles{0};

    // The one-second I/O timer: the watchdog runs while some handle is open.
    std::mutex timerM;
    std::condition_variable timerCv;
    bool timerStop = false;
    std::thread timer;

    void runTimer() {
        auto& clk = clock::current();
        std::unique_lock<std::mutex> lk(timerM);
        while (!clk.waitFor(timerCv, lk, 1s, [&] { return timerStop; })) {
            if (!adapter->watchdogTimerRunning()) continue;
            lk.unlock();
            adapter->VqcWatchdogTimerDpc();
            lk.lock();
        }
    }

    bool onConnect(rpc::Connection& c) {
        NTSTATUS s = STATUS_SUCCESS;
        auto inst = adapter->VqcOpen(s);
        if (!inst || s != STATUS_SUCCESS) {
            log("card" + std::to_string(number) + ": open refused, status " + std::to_string(s));
            return false;
        }
        // The first open resets the mailbox; let the card settle before requests flow.
        if (simLocal) simLocal->sim().waitIdle(500ms);
        auto h = std::make_shared<Handle>();
        h->instance = std::move(inst);
        c.setState(h);
        ++handles;
        return true;
    }

    void onDisconnect(rpc::Connection& c) {
        if (auto h = c.state<Handle>()) {
            adapter->VqcClose(h->instance);
            --handles;
        }
    }

    // One I/O control, on one of the server's worker threads, so a long dialogue never
    // holds up fast data or event requests of other handles.
    void onCall(rpc::PendingCall call) {
        auto conn = call.connection();
        auto h = conn ? conn->state<Handle>() : nullptr;
        if (!h) {
            call.reply(static_cast<int32_t>(STATUS_INVALID_HANDLE));
            return;
        }
        const auto& body = call.payload();
        if (body.size() < 4) {
            call.reply(static_cast<int32_t>(STATUS_INVALID_PARAMETER));
            return;
        }
        if (call.fds().size() > 1) {
            call.reply(static_cast<int32_t>(STATUS_INVALID_PARAMETER));
            return;
        }
        const uint32_t outputLength = le32(body.data());
        const int hostFd = call.fds().empty() ? -1 : call.fds()[0].get();
        const uint32_t id = call.id();
        IoResult r = adapter->deviceControl(
            *h->instance, call.method(), std::span<const uint8_t>(body).subspan(4), outputLength, hostFd, id,
            [call](NTSTATUS s, std::vector<uint8_t> out) mutable { call.reply(static_cast<int32_t>(s), out); });
        if (r.status == STATUS_PENDING) {
            // Parked until an event completes it, or its cancel (the client's, or the
            // connection's end) takes it back.
            Adapter* a = adapter.get();
            std::weak_ptr<OpenInstance> weak = h->instance;
            call.onCancel([a, weak, id] {
                if (auto inst = weak.lock()) a->VqcCancel(*inst, id);
            });
            return;
        }
        call.reply(static_cast<int32_t>(r.status), r.output);
    }
};

Driver::Driver(Options options) : options_(std::move(options)) {
    if (!options_.log) options_.log = [](const std::string& line) { std::cerr << "vlmc: " << line << std::endl; };
    if (options_.socketDir.empty()) options_.socketDir = defaultSocketDir();
}

Driver::~Driver() { stop(); }

bool Driver::start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        options_.log(why);
        stop();
        return false;
    };
    if (started_) return true;
    started_ = true;
    std::string why;
    // The socket folder and its parent are private to the user.
    const std::filesystem::path dir(options_.socketDir);
    if (dir.has_parent_path() && !std::filesystem::exists(dir.parent_path()) &&
        !rpc::ensurePrivateDir(dir.parent_path().string(), std::nullopt, &why))
        return fail("socket folder " + dir.parent_path().string() + ": " + why);
    if (!rpc::ensurePrivateDir(options_.socketDir, std::nullopt, &why))
        return fail("socket folder " + options_.socketDir + ": " + why);

    for (size_t i = 0; i < options_.cards.size(); ++i) {
        auto card = std::make_unique<Card>();
        Card& c = *card;
        c.number = i;
        c.log = options_.log;
        c.path = options_.socketDir + "/card" + std::to_string(i) + ".sock";
        c.simLocal = std::make_unique<SimLocal>(options_.cards[i].name);
        AdapterConfig cfg;
        cfg.deviceNumber = static_cast<uint32_t>(i);
        c.adapter = std::make_unique<Adapter>(c.simLocal->sim().window(), c.simLocal->sim().interrupts(), cfg);
        cards_.push_back(std::move(card));
        if (c.adapter->VqcStartDevice() != STATUS_SUCCESS)
            return fail("card" + std::to_string(i) + " (" + options_.cards[i].name + "): the card does not start");
        c.simLocal->sim().waitIdle();
        c.timer = std::thread([&c] { c.runTimer(); });

        rpc::ServerOptions so;
        so.socketPath = c.path;
        so.log = options_.log;
        c.server = std::make_unique<rpc::Server>(so);
        for (uint32_t code = IOCTL_VLMC_GET_VERSION; code <= IOCTL_VLMC_FAST_GET_HOST_INTEGER; code += 4)
            c.server->handle(code, [&c](rpc::PendingCall call) { c.onCall(std::move(call)); });
        c.server->onConnect([&c](rpc::Connection& conn) { return c.onConnect(conn); });
        c.server->onDisconnect([&c](rpc::Connection& conn) { c.onDisconnect(conn); });
        if (c.server->start(&why) != rpc::Errc::Ok) return fail(c.path + ": " + why);
    }
    return true;
}

void Driver::stop() {
    if (!started_) return;
    started_ = false;
    // Sockets first: no new handles, every pending request cancelled, every handle closed.
    for (auto& c : cards_)
        if (c->server) c->server->stop();
    for (auto& c : cards_) {
        {
            std::lock_guard<std::mutex> g(c->timerM);
            c->timerStop = true;
        }
        c->timerCv.notify_all();
        if (c->timer.joinable()) c->timer.join();
        if (c->adapter) c->adapter->VqcStopDevice();
    }
    for (auto& c : cards_) {
        c->server.reset();
        c->adapter.reset();
        c->simLocal.reset();
        ::unlink(c->path.c_str());
    }
    cards_.clear();
}

size_t Driver::cardCount() const { return cards_.size(); }

std::string Driver::socketPath(size_t card) const { return cards_.at(card)->path; }

size_t Driver::openHandles(size_t card) const { return cards_.at(card)->handles.load(); }

} // namespace tunedeck::vlmc::driver
