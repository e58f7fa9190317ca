// The client of the Ethernet control server: one per process, made on the first Ethernet
// use. Every operation is one ILanbox call through the server's rpc proxy; a call that the
// server or its connection could not complete is a "COM failure", shown in a box and
// answered with 1. The server's asynchronous controller messages come back as events on
// the thread of the first use and go to the handler windows registered for the controller.
#include "internal.h"

#include "lanbox/lanbox_client.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "platform/rpc_winmsg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <thread>
#include <mutex>
#include <new>
#include <vector>

namespace tunedeck::vqapi {

namespace {

constexpr uint32_t kComFailure = 1;
constexpr uint32_t kSinkNotConnected = 0x800032;
constexpr uint32_t kClientNotAllocated = 0x800033;

constexpr const char* kApiCaption = "Vantorq API Message";
constexpr const char* kDebugCaption = "Vantorq API Debug Message";

constexpr int32_t kClassNotRegistered = static_cast<int32_t>(0x80040154u);
constexpr int32_t kServerExecFailure = static_cast<int32_t>(0x80080005u);
constexpr int32_t kServerTooBusy = static_cast<int32_t>(0x800706BBu);

constexpr const char* kBusyTitle = "TCP/IP Communication";
constexpr const char* kBusyText =
    "The controller is not responding, possibly due to communication problems."
    "Press Retry if you think communication is functioning correctly.";

bool failed(int32_t hr) { return hr < 0; }

// The system's text for the HRESULTs this road can meet, else the run time's own forms.
std::string comErrorText(int32_t hr) {
    const auto u = static_cast<uint32_t>(hr);
    switch (u) {
    case 0x80040154u: return "Class not registered";
    case 0x80080005u: return "Server execution failed";
    case 0x800706BBu: return "The RPC server is too busy to complete this operation.";
    case 0x80010108u: return "The object invoked has disconnected from its clients.";
    case 0x80004003u: return "Invalid pointer";
    case 0x8000FFFFu: return "Catastrophic failure";
    case 0x80070057u: return "The parameter is incorrect.";
    case 0x8007000Eu: return "Not enough storage is available to complete this operation.";
    default: break;
    }
    char text[64];
    if (u >= 0x80040200u && u <= 0x8004FFFFu && ((u - 0x200u) & 0xFFFFu) != 0)
        std::snprintf(text, sizeof text, "IDispatch error #%u", (u - 0x200u) & 0xFFFFu);
    else
        std::snprintf(text, sizeof text, "Unknown error 0x%0lX", static_cast<unsigned long>(u));
    return text;
}

void errorBox(const char* caption, const std::string& text) {
    dialogs::MessageBoxRequest box;
    box.title = caption;
    box.text = text;
    box.icon = dialogs::Icon::Critical;
    dialogs::messageBox(box);
}

void comFailureBox(const char* method, int32_t hr) {
    errorBox(kApiCaption, std::string("The following COM error was encountered when calling the TCPIP "
                                      "Control function ") +
                              method + "():\n\n" + comErrorText(hr));
}

// ---- the busy message ---------------------------------------------------------------

// The calls of this thread that are waiting, innermost last (a call's wait processes window
// messages, which may make another call).
struct Waiting {
    clock::TimePoint since;
    bool quiet = false;  // the person declined further busy messages for this call
    bool asking = false;
};
thread_local std::vector<Waiting*> tWaiting;

// A call's wait, from before its request goes out until its result is in: the program's
// wait hook hears of its beginning and end (it holds its user's input meanwhile).
struct WaitScope {
    Waiting w{clock::current().now()};
    WaitScope() {
        tWaiting.push_back(&w);
        callWaitHook(VQ_WAIT_BEGIN);
    }
    ~WaitScope() {
        callWaitHook(VQ_WAIT_END);
        tWaiting.pop_back();
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

// Runs while a call waits (every few milliseconds): the thread's window messages (the
// server's events among them) and the program's turn through its wait hook (its windows
// painted, its timers run), then the busy message once the call has waited its time. Retry
// waits on and asks again after the same time; Cancel waits on without asking again. The
// call itself is never abandoned: the server bounds every exchange with its own time-outs.
void whileWaiting() {
    // Not while the context list is held (VQTerminate destroying its controllers): a window
    // procedure calling into the library would wait for the list this thread holds. The
    // messages then run at the next wait or in the program's own loop.
    if (contextListLock().acquireWithin(0)) {
        contextListLock().release();
        winmsg::ProcessPendingMessages();
        if (!tWaiting.empty()) callWaitHook(VQ_WAIT_SERVE);
    }
    if (tWaiting.empty()) return;
    Waiting& w = *tWaiting.back();
    if (w.quiet || w.asking) return;
    if (clock::current().now() - w.since < std::chrono::milliseconds(kBusyMessageWaitMs)) return;
    w.asking = true;
    dialogs::MessageBoxRequest box;
    box.title = kBusyTitle;
    box.text = kBusyText;
    box.buttons = dialogs::Buttons::RetryCancel;
    box.icon = dialogs::Icon::Exclamation;
    box.unattended = dialogs::Result::Retry;
    const dialogs::Result answer = dialogs::messageBox(box);
    w.asking = false;
    if (answer == dialogs::Result::Retry)
        w.since = clock::current().now();
    else
        w.quiet = true;
}

// ---- the sink -------------------------------------------------------------------------

class AsyncMessageSink : public lanbox::IDeliverAsyncMessage {
public:
    int32_t SendAsyncMessage(const std::string& message, int8_t type,
                             const std::string& returnedIP) override {
        // The texts arrive as the controller's bytes: nothing to convert, nothing to lose.
        dispatchControllerMessage(returnedIP, message, static_cast<char>(type));
        return lanbox::kS_OK;
    }
};

// ---- the client -------------------------------------------------------------------------

struct Connection {
    // Created on the thread of the first use; events run there. Declared first so that it
    // goes last, after the connection that feeds it.
    std::unique_ptr<rpc::WinmsgEventDispatcher> events;
    std::unique_ptr<lanbox::LanboxClient> lanbox;
    std::shared_ptr<AsyncMessageSink> sink;
    uint32_t cookie = 0;
};

class ServerEthernetClient final : public EthernetClient {
public:
    ~ServerEthernetClient() override { release(); }

    bool createController(const std::string& ip, const std::string& name, const std::string& serial,
                          int dip, int32_t& serverIndex, std::string& address,
                          uint32_t& error) override {
        std::shared_ptr<Connection> c;
        if (uint32_t r = get(c)) {
            error = r;
            return false;
        }
        int32_t index = -1, e = 0;
        std::string ipOut;
        const int32_t hr = call([&](lanbox::LanboxClient& l) {
            return l.ICreateController(ip.c_str(), name.c_str(), serial.c_str(), dip, &index, &e, &ipOut);
        }, *c);
        if (failed(hr)) {
            comFailureBox("ICreateController", hr);
            error = kComFailure;
            return false;
        }
        address = ipOut.empty() ? "\r\n" : ipOut;
        error = static_cast<uint32_t>(e);
        serverIndex = error == 0 ? remember(Created{ip, name, serial, dip, index}) : index;
        return error == 0;
    }

    void destroyController(int32_t serverIndex) override {
        std::shared_ptr<Connection> c;
        if (get(c)) return;
        const int32_t index = forget(serverIndex);
        int32_t e = 0;
        const int32_t hr =
            call([&](lanbox::LanboxClient& l) { return l.IDestroyController(index, &e); }, *c);
        if (failed(hr)) comFailureBox("IDestroyController", hr);
    }

    uint32_t executeCmdResponse(int32_t serverIndex, const char* command, char* reply,
                                int32_t length) override {
        std::shared_ptr<Connection> c;
        if (uint32_t r = get(c)) return r;
        std::string response;
        int32_t e = 0;
        const int32_t hr = call([&](lanbox::LanboxClient& l) {
            return l.IExecuteCmdResponse(current(serverIndex), command, &response, &e);
        }, *c);
        return textResult("IExecuteCmdResponse", hr, response, e, reply, length);
    }

    uint32_t retrieveFile(int32_t serverIndex, const char* command, const char* hostPath, char* reply,
                          int32_t length) override {
        std::shared_ptr<Connection> c;
        if (uint32_t r = get(c)) return r;
        std::string response;
        int32_t e = 0;
        const int32_t hr = call([&](lanbox::LanboxClient& l) {
            return l.IRetrieveFile(current(serverIndex), command, hostPath, &response, &e);
        }, *c);
        return textResult("IRetrieveFile", hr, response, e, reply, length);
    }

    uint32_t sendFile(int32_t serverIndex, const char* command, const char* hostPath, char* reply,
                      int32_t length) override {
        std::shared_ptr<Connection> c;
        if (uint32_t r = get(c)) return r;
        std::string response;
        int32_t e = 0;
        const int32_t hr = call([&](lanbox::LanboxClient& l) {
            return l.ISendFile(current(serverIndex), command, hostPath, &response, &e);
        }, *c);
        return textResult("ISendFile", hr, response, e, reply, length);
    }

    uint32_t reconnectController(int32_t serverIndex) override {
        std::shared_ptr<Connection> c;
        if (uint32_t r = get(c)) return r;
        int32_t e = 0;
        const int32_t hr =
            call([&](lanbox::LanboxClient& l) { return l.IReconnectController(current(serverIndex), &e); }, *c);
        if (failed(hr)) {
            comFailureBox("IReconnectController", hr);
            return kComFailure;
        }
        return static_cast<uint32_t>(e);
    }

    uint32_t refreshDevices() override {
        std::shared_ptr<Connection> c;
        {
            std::lock_guard g(m_);
            c = connection_;
        }
        // Without a client, making one runs the discovery.
        if (!c) return get(c);
        int32_t e = 0;
        const int32_t hr = call([&](lanbox::LanboxClient& l) { return l.IRefreshIPTable(&e); }, *c);
        if (failed(hr)) {
            comFailureBox("IRefreshIPTable", hr);
            return 0;
        }
        return static_cast<uint32_t>(e);
    }

    uint32_t getNumDevices(int16_t& count) override {
        std::shared_ptr<Connection> c;
        if (uint32_t r = get(c)) return r;
        int32_t n = 0, e = 0;
        const int32_t hr =
            call([&](lanbox::LanboxClient& l) { return l.IGetNumberIPTableEntries(&n, &e); }, *c);
        if (failed(hr)) {
            comFailureBox("IGetNumberIPTableEntries", hr);
            return kComFailure;
        }
        count = static_cast<int16_t>(static_cast<uint32_t>(n) & 0xFFFFu);
        return static_cast<uint32_t>(e);
    }

    uint32_t getDeviceInformation(char (*names)[20], char (*addresses)[20], char (*serials)[10],
                                  int16_t* dips, int32_t count) override {
        std::shared_ptr<Connection> c;
        if (uint32_t r = get(c)) return r;
        std::string nm, ad, sn, dp;
        int32_t e = 0;
        const int32_t hr =
            call([&](lanbox::LanboxClient& l) { return l.IGetIPTableInfo(&nm, &ad, &sn, &dp, &e); }, *c);
        if (failed(hr)) {
            comFailureBox("IGetIPTableInfo", hr);
            return kComFailure;
        }
        fillDips(dp, dips, count);
        for (int32_t k = 0; k < count; ++k) {
            const size_t wide = 19 * static_cast<size_t>(k), narrow = 9 * static_cast<size_t>(k);
            if (wide >= nm.size() || wide >= ad.size() || narrow >= sn.size()) break;
            fillSlot(names[k], nm, wide, 19);
            fillSlot(addresses[k], ad, wide, 19);
            fillSlot(serials[k], sn, narrow, 9);
        }
        return static_cast<uint32_t>(e);
    }

    bool errorMessage(uint32_t id, char* buffer, int32_t length) override {
        std::shared_ptr<Connection> c;
        if (get(c)) return false;
        std::string text;
        const int32_t hr = call(
            [&](lanbox::LanboxClient& l) { return l.IGetErrorMessage(static_cast<int32_t>(id), &text); }, *c);
        if (failed(hr)) {
            comFailureBox("IGetErrorMessage", hr);
            return false;
        }
        if (buffer && length >= 0) {
            const size_t n = std::min(text.size(), static_cast<size_t>(length));
            std::memcpy(buffer, text.data(), n);
            buffer[n] = 0;
        }
        return true;
    }

    std::string failureText() const override {
        std::lock_guard g(m_);
        return failure_;
    }

    void release() override {
        std::shared_ptr<Connection> c;
        {
            std::lock_guard g(m_);
            c.swap(connection_);
            controllers_.clear();
        }
        if (!c) return;
        // Unadvise, then leave: the server ends about a second after its last client.
        if (c->lanbox) c->lanbox->Unadvise();
        c->lanbox.reset();
        c->sink.reset();
        c.reset();
    }

private:
    // The server could not be reached: the box that says why, and its text kept for the
    // boxes of the calls that failed for it.
    void connectFailed(int32_t hr) {
        const std::string text = "The following COM error was encountered when attempting to connect to the "
                                 "LanboxControl:\n\n" +
                                 comErrorText(hr);
        {
            std::lock_guard g(m_);
            failure_ = text;
        }
        errorBox(kApiCaption, text);
    }

    // The client, made on first use: the server started (or found), the sink advised, one
    // discovery run. 0, or what the creation gave.
    uint32_t get(std::shared_ptr<Connection>& out) {
        std::shared_ptr<Connection> lost;
        {
            std::lock_guard g(m_);
            if (connection_ && connection_->lanbox && connection_->lanbox->Connected()) {
                out = connection_;
                return 0;
            }
            lost = connection_;
        }
        if (lost) return restart(lost, out);
        auto c = std::shared_ptr<Connection>(new (std::nothrow) Connection);
        if (!c) return kClientNotAllocated;
        c->events = std::make_unique<rpc::WinmsgEventDispatcher>();
        lanbox::LanboxClientOptions options;
        options.eventDispatcher = c->events->dispatcher();
        options.whileWaiting = &whileWaiting;
        rpc::Errc why = rpc::Errc::Ok;
        c->lanbox = lanbox::LanboxClient::Create(options, &why);
        if (!c->lanbox) {
            // Nothing registered to start, or the server would not start or answer, or it
            // serves as many clients as it may.
            const bool registered =
                !registry::Registry().getString(lanbox::kLocalServerKey, "").value_or("").empty();
            connectFailed(why == rpc::Errc::Busy ? kServerTooBusy
                          : registered          ? kServerExecFailure
                                                : kClassNotRegistered);
            return kComFailure;
        }
        // The connection point.
        c->cookie = 99;
        c->sink = std::make_shared<AsyncMessageSink>();
        c->lanbox->Advise(c->sink);
        if (!c->lanbox->Connected()) {
            errorBox(kDebugCaption, "Could not connect sink");
            return kSinkNotConnected;
        }
        c->cookie = 1;
        {
            std::lock_guard g(m_);
            failure_.clear();
            if (connection_) {  // another thread made one meanwhile: use that one
                out = connection_;
                return 0;
            }
            connection_ = c;
        }
        out = c;
        int32_t e = 0;
        const int32_t hr = call([&](lanbox::LanboxClient& l) { return l.IRefreshIPTable(&e); }, *c);
        if (failed(hr)) {
            comFailureBox("IInitializeControl", hr);
            return kComFailure;
        }
        return static_cast<uint32_t>(e);
    }

    // What a created controller was made from, to make it again at a new server.
    struct Created {
        std::string ip, name, serial;
        int dip = 0;
        int32_t serverIndex = -1;  // at the server of the current connection
    };

    // The index the caller keeps for a new controller: the server's own while it is free,
    // so that nothing changes as long as the server lives.
    int32_t remember(Created created) {
        std::lock_guard g(m_);
        int32_t key = created.serverIndex;
        if (controllers_.count(key)) key = controllers_.rbegin()->first + 1;
        controllers_[key] = std::move(created);
        return key;
    }
    int32_t forget(int32_t key) {
        std::lock_guard g(m_);
        auto it = controllers_.find(key);
        if (it == controllers_.end()) return key;
        const int32_t index = it->second.serverIndex;
        controllers_.erase(it);
        return index;
    }
    int32_t current(int32_t key) {
        std::lock_guard g(m_);
        auto it = controllers_.find(key);
        return it == controllers_.end() ? key : it->second.serverIndex;
    }

    // The server went away (it ended or was killed; its connection closed): start it again
    // through activation, advise the sink, run the discovery and create every controller
    // this client holds again. The caller's indices stay; they map to the new server's.
    uint32_t restart(const std::shared_ptr<Connection>& lost, std::shared_ptr<Connection>& out) {
        // A call below processes window messages; a window procedure that calls in meanwhile
        // is not let into a second start.
        if (restarter_.load() == std::this_thread::get_id()) return kComFailure;
        std::unique_lock rl(restartM_);
        restarter_ = std::this_thread::get_id();
        struct Done {
            std::atomic<std::thread::id>& who;
            ~Done() { who = std::thread::id(); }
        } done{restarter_};
        {
            std::lock_guard g(m_);
            if (connection_ != lost) {  // another thread did it meanwhile
                if (!connection_) return kComFailure;
                out = connection_;
                return 0;
            }
        }
        auto c = std::shared_ptr<Connection>(new (std::nothrow) Connection);
        if (!c) return kClientNotAllocated;
        // Events keep running on the thread of the first use.
        c->events = std::move(lost->events);
        if (!c->events) c->events = std::make_unique<rpc::WinmsgEventDispatcher>();
        lanbox::LanboxClientOptions options;
        options.eventDispatcher = c->events->dispatcher();
        options.whileWaiting = &whileWaiting;
        rpc::Errc why = rpc::Errc::Ok;
        c->lanbox = lanbox::LanboxClient::Create(options, &why);
        if (!c->lanbox) {
            lost->events = std::move(c->events);  // the next call tries again
            connectFailed(why == rpc::Errc::Busy ? kServerTooBusy : kServerExecFailure);
            return kComFailure;
        }
        c->sink = std::make_shared<AsyncMessageSink>();
        c->lanbox->Advise(c->sink);
        c->cookie = 1;
        {
            std::lock_guard g(m_);
            failure_.clear();
        }
        int32_t e = 0;
        call([&](lanbox::LanboxClient& l) { return l.IRefreshIPTable(&e); }, *c);
        std::map<int32_t, Created> held;
        {
            std::lock_guard g(m_);
            held = controllers_;
        }
        for (auto& entry : held) {
            Created& created = entry.second;  // (a lambda cannot take a structured binding)
            int32_t index = -1, error = 0;
            std::string ipOut;
            const int32_t hr = call([&](lanbox::LanboxClient& l) {
                return l.ICreateController(created.ip.c_str(), created.name.c_str(),
                                           created.serial.c_str(), created.dip, &index, &error, &ipOut);
            }, *c);
            // One that cannot be made now answers with the server's error for a bad index
            // until it is created anew.
            created.serverIndex = !failed(hr) && error == 0 ? index : -1;
        }
        {
            std::lock_guard g(m_);
            for (auto& [key, created] : held) {
                auto it = controllers_.find(key);
                if (it != controllers_.end()) it->second.serverIndex = created.serverIndex;
            }
            connection_ = c;
        }
        if (lost->lanbox) lost->lanbox->Unadvise();
        out = c;
        return 0;
    }

    template <class F>
    static int32_t call(F&& f, Connection& c) {
        if (!c.lanbox) return lanbox::kE_POINTER;
        WaitScope waiting;
        return f(*c.lanbox);
    }

    // The result of a call that gives a text: the server's error with the text in the
    // caller's buffer (len characters and a NUL; an empty text is "\r\n"); a COM failure
    // shows its box and gives 1 with the buffer emptied.
    static uint32_t textResult(const char* method, int32_t hr, const std::string& response,
                               int32_t error, char* reply, int32_t length) {
        if (failed(hr)) {
            comFailureBox(method, hr);
            if (reply && length > 0) reply[0] = 0;
            return kComFailure;
        }
        if (reply && length > 0) {
            const std::string& text = response.empty() ? std::string("\r\n") : response;
            const size_t n = std::min(text.size(), static_cast<size_t>(length));
            std::memcpy(reply, text.data(), n);
            reply[n] = 0;
        }
        return static_cast<uint32_t>(error);
    }

    // "3,12,-1," -> 3, 12, -1: fields of at most 31 characters, each ended by a comma.
    static void fillDips(const std::string& text, int16_t* dips, int32_t count) {
        std::string field;
        int32_t k = 0;
        for (char ch : text) {
            if (k >= count) break;
            if (ch == ',') {
                dips[k++] = static_cast<int16_t>(std::strtol(field.c_str(), nullptr, 10));
                field.clear();
            } else if (field.size() < 31) {
                field.push_back(ch);
            }
        }
    }

    // width characters of text from offset into slot (width + 1 bytes), NULs after the
    // text's end, line feeds made NULs, the last byte a NUL.
    static void fillSlot(char* slot, const std::string& text, size_t offset, size_t width) {
        std::memset(slot, 0, width + 1);
        const size_t n = std::min(width, text.size() - offset);
        std::memcpy(slot, text.data() + offset, n);
        std::replace(slot, slot + width, '\n', '\0');
        slot[width] = 0;
    }

    mutable std::mutex m_;
    std::string failure_;  // why the last attempt to reach the server failed; "" once reached
    std::shared_ptr<Connection> connection_;
    std::map<int32_t, Created> controllers_;  // by the index the caller holds
    std::mutex restartM_;
    std::atomic<std::thread::id> restarter_{};
};

} // namespace

std::shared_ptr<EthernetClient> makeServerEthernetClient() {
    return std::make_shared<ServerEthernetClient>();
}

} // namespace tunedeck::vqapi
