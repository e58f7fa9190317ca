/*
 * Hosts Lanbox objects for client processes over a local socket and keeps the registry entries
 * that the server is registered with. Each connection gets its own object and event sink, held in
 * one state record that calls, events and the disconnect handler share under its lock. A call's
 * payload is decoded, run on that connection's object, and answered with a result code, the
 * outputs and then the gathered notices. Most calls go through a common wrapper that answers when
 * the method returns; command execution is wired by hand because its reply may come later. The
 * switch parser and the registry functions need no running server.
 */
#include "lanbox/lanbox_server.h"

#include <cctype>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/registry.h"

namespace tunedeck::lanbox {

namespace {

// A connection's object and its sink; the sink stops sending once the client has gone.
struct ConnectionState {
    std::shared_ptr<Lanbox> object;  // released when the client leaves
    // Guards both object and connection, because calls, events and the disconnect handler may meet
    // here on different threads.
    std::mutex lock;
    rpc::Connection* connection = nullptr;
};

// The object of the call's connection; null once the client has gone.
std::shared_ptr<Lanbox> objectOf(const rpc::PendingCall& call) {
    // The copy returned shares ownership, so a call that has it can finish even if the client
    // leaves meanwhile and the state lets its own reference go.
    auto state = call.connection() ? call.connection()->state<ConnectionState>() : nullptr;
    if (!state) return nullptr;
    std::lock_guard<std::mutex> g(state->lock);
    return state->object;
}

} // namespace

// Every connection's object is built from the same settings and IP table. The connect handler
// captures this, so the server object must stay in place while connections can arrive. All
// handlers are installed here, before the caller starts the server.
LanboxRpcServer::LanboxRpcServer(std::shared_ptr<const ServerSettings> settings, std::string socketPath,
                                 IPTable& table)
    : settings_(std::move(settings)), table_(table),
      server_([&] {
          rpc::ServerOptions o;
          o.socketPath = std::move(socketPath);
          return o;
      }()) {
    server_.onConnect([this](rpc::Connection& c) {
        auto state = std::make_shared<ConnectionState>();
        state->connection = &c;
        state->object = std::make_shared<Lanbox>(settings_, table_);
        // The state owns the object, and the object holds this callback. A shared pointer here
        // would close the ring, and neither would ever be freed.
        std::weak_ptr<ConnectionState> weak = state;
        state->object->Advise([weak](std::string_view message, int8_t type, std::string_view ip) {
            auto s = weak.lock();
            if (!s) return;
            // The event is encoded before the lock is taken, so the lock covers only the check and
            // the send. Holding it through the send keeps the disconnect handler from clearing the
            // pointer halfway.
            Writer w;
            w.bstr(message).i8(type).bstr(ip);
            std::lock_guard<std::mutex> g(s->lock);
            if (s->connection) s->connection->sendEvent(kSendAsyncMessageEvent, w.bytes());
        });
        c.setState(state);
        return true;
    });
    server_.onDisconnect([](rpc::Connection& c) {
        auto state = c.state<ConnectionState>();
        if (!state) return;
        std::shared_ptr<Lanbox> object;
        {
            // The object is only moved out under the lock and let go after it. Destroying a
            // controller joins its reader thread, and that thread may be in the sink waiting for
            // this very lock; releasing the object inside could then block for good.
            std::lock_guard<std::mutex> g(state->lock);
            state->connection = nullptr;
            object = std::move(state->object);
        }
        object.reset();  // a call still running keeps it until it returns
    });

    using M = LanboxMethod;
    bind(M::TestFunction, [](Lanbox& o, Reader&, Writer&, int32_t& hr) { hr = o.TestFunction(); });
    bind(M::ICreateController, [](Lanbox& o, Reader& r, Writer& w, int32_t& hr) {
        // Each initializer in this declaration finishes before the next starts, so the strings are
        // read in wire order. Reading them inside the argument list of the call would leave the
        // order open.
        auto address = r.bstr(), name = r.bstr(), serial = r.bstr();
        const int32_t dip = r.i32();
        // Leftover bytes mean the payload does not fit this method. The throw ends in bind, which
        // answers kE_INVALIDARG before the object has been touched.
        if (!r.atEnd()) throw std::invalid_argument("arguments");
        int32_t index = -1, error = 0;
        std::string ip;
        // A null string on the wire is passed on as a null pointer, so the method can tell it from
        // an empty one. The outputs are written whatever hr says, which gives the client one fixed
        // layout to read.
        hr = o.ICreateController(address ? &*address : nullptr, name ? &*name : nullptr,
                                 serial ? &*serial : nullptr, dip, &index, &error, &ip);
        w.i32(index).i32(error).bstr(std::string_view(ip));
    });
    bind(M::IDestroyController, [](Lanbox& o, Reader& r, Writer& w, int32_t& hr) {
        const int32_t index = r.i32();
        if (!r.atEnd()) throw std::invalid_argument("arguments");
        int32_t error = 0;
        hr = o.IDestroyController(index, &error);
        w.i32(error);
    });
    // The connection's thread sends the command and reads the controller's reply itself
    // (it waited only since the command went, so it wakes quicker than the link's thread,
    // which idles long between commands), and answers the call as soon as the reply is
    // complete. Frames the client sends meanwhile are read by the connection's watcher.
    server_.handle(static_cast<uint32_t>(M::IExecuteCmdResponse), [](rpc::PendingCall call) {
        // This method does not use bind, which replies as soon as its body returns; here the
        // result may arrive after the handler has gone.
        auto object = objectOf(call);
        if (!object) {
            call.reply(kE_UNEXPECTED);
            return;
        }
        Reader r(call.payload());
        const int32_t index = r.i32();
        auto cmd = r.bstr();
        if (!r.atEnd()) {
            call.reply(kE_INVALIDARG);
            return;
        }
        // The result meets the notices the call gathered on this thread: whichever of the
        // two comes last sends the reply. A result handed over on this thread, inside the
        // handler, comes after every notice: it is sent at once.
        struct Outcome {
            // Guards the fields below until both flags are set. If the result comes first on
            // another thread, it sets ended and leaves, and the handler sends. If the handler
            // finishes first, it sets handlerDone and leaves, and the result callback sends.
            std::mutex lock;
            rpc::PendingCall call;
            bool handlerDone = false;
            bool ended = false;
            int32_t hr = kS_FALSE;
            std::string response;
            int32_t error = 0;
            std::vector<Notice> notices;
            // Called without the lock, by the one side that found the other finished, so nothing
            // else changes the fields any more.
            void send() {
                Writer out;
                out.bstr(std::string_view(response)).i32(error);
                out.notices(notices);
                call.reply(hr, out.bytes());
            }
        };
        // Shared with the callback, which may run after the handler's own frame is gone.
        auto outcome = std::make_shared<Outcome>();
        outcome->call = call;
        try {
            NoticeScope scope;
            object->StartExecuteCmdResponse(
                index, cmd ? &*cmd : nullptr,
                [outcome, own = &scope](int32_t hr, std::string* response, const int32_t* error) {
                    // The callback uses own only while handlerDone is false. Later the scope it
                    // points to has ended with the handler.
                    std::unique_lock<std::mutex> g(outcome->lock);
                    outcome->hr = hr;
                    // Takes the text over from the caller instead of copying it. A null response
                    // or error leaves the empty text or the zero in place.
                    if (response) outcome->response = std::move(*response);
                    if (error) outcome->error = *error;
                    outcome->ended = true;
                    if (!outcome->handlerDone) {
                        // Another scope, or none, is current: the handler is still gathering
                        // notices, so it will find ended set and send the reply itself.
                        if (NoticeScope::current() != own) return;
                        outcome->notices = own->take();
                        outcome->handlerDone = true;
                    }
                    g.unlock();
                    outcome->send();
                },
                CController::ReplyReader::Caller);
            // Three cases meet here: the callback has answered on this thread, the result is
            // waiting to be sent, or it is still to come and the callback will send it.
            std::unique_lock<std::mutex> g(outcome->lock);
            if (outcome->handlerDone) return;  // answered already
            outcome->notices = scope.take();
            outcome->handlerDone = true;
            if (!outcome->ended) return;
        } catch (...) {
            call.reply(kE_UNEXPECTED);
            return;
        }
        outcome->send();
    });
    bind(M::IGetErrorMessage, [](Lanbox& o, Reader& r, Writer& w, int32_t& hr) {
        const int32_t code = r.i32();
        if (!r.atEnd()) throw std::invalid_argument("arguments");
        std::string text;
        hr = o.IGetErrorMessage(code, &text);
        w.bstr(std::string_view(text));
    });
    bind(M::IGetIPTableInfo, [](Lanbox& o, Reader& r, Writer& w, int32_t& hr) {
        // The method takes no arguments, so the payload must be empty.
        if (!r.atEnd()) throw std::invalid_argument("arguments");
        std::string names, ips, serials, dips;
        int32_t error = 0;
        hr = o.IGetIPTableInfo(&names, &ips, &serials, &dips, &error);
        w.bstr(std::string_view(names)).bstr(std::string_view(ips)).bstr(std::string_view(serials))
            .bstr(std::string_view(dips)).i32(error);
    });
    bind(M::IGetNumberIPTableEntries, [](Lanbox& o, Reader& r, Writer& w, int32_t& hr) {
        if (!r.atEnd()) throw std::invalid_argument("arguments");
        int32_t count = 0, error = 0;
        hr = o.IGetNumberIPTableEntries(&count, &error);
        w.i32(count).i32(error);
    });
    bind(M::IRefreshIPTable, [](Lanbox& o, Reader& r, Writer& w, int32_t& hr) {
        if (!r.atEnd()) throw std::invalid_argument("arguments");
        int32_t error = 0;
        hr = o.IRefreshIPTable(&error);
        w.i32(error);
    });
    // Sending and retrieving have the same arguments and outputs, so one factory makes both
    // handlers. The flag is captured by value because the factory's parameter is gone when the
    // handler runs.
    auto file = [](bool send) {
        return [send](Lanbox& o, Reader& r, Writer& w, int32_t& hr) {
            const int32_t index = r.i32();
            auto name = r.bstr(), path = r.bstr();
            if (!r.atEnd()) throw std::invalid_argument("arguments");
            std::string response;
            int32_t error = 0;
            hr = send ? o.ISendFile(index, name ? &*name : nullptr, path ? &*path : nullptr, &response, &error)
                      : o.IRetrieveFile(index, name ? &*name : nullptr, path ? &*path : nullptr, &response,
                                        &error);
            w.bstr(std::string_view(response)).i32(error);
        };
    };
    bind(M::IRetrieveFile, file(false));
    bind(M::ISendFile, file(true));
    bind(M::IReconnectController, [](Lanbox& o, Reader& r, Writer& w, int32_t& hr) {
        const int32_t index = r.i32();
        if (!r.atEnd()) throw std::invalid_argument("arguments");
        int32_t error = 0;
        hr = o.IReconnectController(index, &error);
        w.i32(error);
    });
}

// Wraps a body that decodes its arguments, calls the object and encodes its outputs. Each path
// replies once, before the handler returns. On an exception the client gets only the error code;
// outputs written so far are dropped.
void LanboxRpcServer::bind(LanboxMethod method,
                           std::function<void(Lanbox&, Reader&, Writer&, int32_t&)> body) {
    server_.handle(static_cast<uint32_t>(method), [body = std::move(body)](rpc::PendingCall call) {
        auto object = objectOf(call);
        if (!object) {
            call.reply(kE_UNEXPECTED);
            return;
        }
        Reader reader(call.payload());
        Writer out;
        int32_t hr = kS_FALSE;
        std::vector<Notice> notices;
        try {
            // Must be open while the body runs, to gather the notices raised on this thread, and
            // they must be taken before it closes.
            NoticeScope scope;
            body(*object, reader, out, hr);
            notices = scope.take();
        } catch (const std::invalid_argument&) {
            call.reply(kE_INVALIDARG);
            return;
        } catch (...) {
            // Only the methods without their own guard get here.
            call.reply(kE_UNEXPECTED);
            return;
        }
        // Notices follow the method's own outputs, the same order as in the command reply.
        out.notices(notices);
        call.reply(hr, out.bytes());
    });
}

// Joins the arguments with spaces and compares everything after each "-" or "/" with the switch
// names, so a switch counts only at the very end. "-x /regserver" fails at the first mark, with "x
// /regserver", and matches at the second; "-RegServer now" gives None.
Switch ParseSwitch(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        line += args[i];
    }
    auto equalNoCase = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        // The casts keep bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '-' && line[i] != '/') continue;
        const std::string_view rest = std::string_view(line).substr(i + 1);
        if (equalNoCase(rest, "UnregServer")) return Switch::UnregServer;
        if (equalNoCase(rest, "RegServer")) return Switch::RegServer;
    }
    return Switch::None;
}

namespace {
// Registering and unregistering both build their paths from these, so what one writes the other
// finds.
const std::string kRoot = "HKEY_CLASSES_ROOT\\";
std::string clsidKey() { return kRoot + "CLSID\\" + kLanboxClsid; }
std::string appIdKey() { return kRoot + "AppID\\" + kLanboxAppId; }
std::string typeLibKey() { return kRoot + "TypeLib\\" + kLanboxTypeLib; }
} // namespace

// A failed write does not stop the rest: every entry is tried, nothing is rolled back, and the
// result is false if a counted step failed.
bool RegisterServer(registry::Registry& reg, const std::string& executable) {
    bool ok = true;
    auto set = [&](const std::string& key, std::string_view name, std::string_view value) {
        // The write stands before "&& ok" on purpose; the other way round, one failure would skip
        // all later writes.
        ok = static_cast<bool>(reg.setString(key, name, value)) && ok;
    };
    // Application part.
    set(appIdKey(), "", "LanboxControl");
    set(kRoot + "AppID\\LanboxControl.EXE", "AppID", kLanboxAppId);
    // Class part; the class's key is replaced as a whole.
    const std::string v1 = kRoot + kLanboxProgIdVersioned, vi = kRoot + kLanboxProgId;
    set(v1, "", "Lanbox Class");
    set(v1 + "\\CLSID", "", kLanboxClsid);
    set(vi, "", "Lanbox Class");
    set(vi + "\\CLSID", "", kLanboxClsid);
    set(vi + "\\CurVer", "", kLanboxProgIdVersioned);
    // Has to come before the class values below, or it would delete them too. Its result is left
    // out of ok, so a first registration, with no such key yet, cannot fail on it.
    reg.deleteKey(clsidKey());
    set(clsidKey(), "", "Lanbox Class");
    set(clsidKey(), "AppID", kLanboxAppId);
    set(clsidKey() + "\\ProgID", "", kLanboxProgIdVersioned);
    set(clsidKey() + "\\VersionIndependentProgID", "", kLanboxProgId);
    // This key carries no value, so it is created directly.
    ok = static_cast<bool>(reg.createKey(clsidKey() + "\\Programmable")) && ok;
    set(clsidKey() + "\\LocalServer32", "", executable);
    set(clsidKey() + "\\TypeLib", "", kLanboxTypeLib);
    // Type library.
    set(typeLibKey() + "\\1.0", "", "LanboxControl 1.0 Type Library");
    return ok;
}

bool UnregisterServer(registry::Registry& reg) {
    bool ok = true;
    auto remove = [&](const std::string& key) {
        // A key that is not there counts as removed, so unregistering twice still succeeds. As in
        // registration, one failure does not keep the other keys from being tried.
        if (reg.keyExists(key)) ok = static_cast<bool>(reg.deleteKey(key)) && ok;
    };
    remove(appIdKey());
    remove(kRoot + "AppID\\LanboxControl.EXE");
    remove(kRoot + kLanboxProgIdVersioned);
    remove(kRoot + kLanboxProgId);
    remove(clsidKey());
    remove(typeLibKey());
    return ok;
}

// Fills in only what is absent, so registering again keeps settings that were changed. It stops at
// the first failure and describes it in error, if given; values written before that stay.
bool WriteServerDefaults(registry::Registry& reg, const std::filesystem::path& dataDir,
                         std::string* error) {
    auto failed = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const ServerSettings defaults;
    // Looks for a value of any type under the name, so one of an unexpected type is also left
    // alone.
    auto missing = [&](std::string_view name) { return !reg.getValue(kServerRegistryKey, name); };
    if (missing("RBOOTP Destination") &&
        !reg.setString(kServerRegistryKey, "RBOOTP Destination", defaults.discovery.destination))
        return failed("cannot write the setting RBOOTP Destination");
    if (missing("RBOOTP Port") &&
        !reg.setDword(kServerRegistryKey, "RBOOTP Port", defaults.discovery.port))
        return failed("cannot write the setting RBOOTP Port");
    if (missing("Controller Port") &&
        !reg.setDword(kServerRegistryKey, "Controller Port", defaults.link.commandPort))
        return failed("cannot write the setting Controller Port");

    std::filesystem::path pool;
    // Unlike the settings above, a path that exists but is empty is treated as missing and
    // replaced by the default.
    if (auto v = reg.getString(kServerRegistryKey, "IP Pool File Path"); v && !v->empty()) {
        pool = *v;
    } else {
        pool = dataDir / kDefaultPoolFileName;
        if (!reg.setString(kServerRegistryKey, "IP Pool File Path", pool.string()))
            return failed("cannot write the setting IP Pool File Path");
    }
    std::error_code ec;
    if (!std::filesystem::exists(pool, ec)) {
        // A bare file name has no parent to create. A failure here is not checked, since writing
        // the file then fails and gives the message.
        if (pool.has_parent_path()) std::filesystem::create_directories(pool.parent_path(), ec);
        const std::string text =
            "# IP pool: one address per line that the server may give to a controller without "
            "one, optionally followed by its subnet mask (192.168.0.50 255.255.255.0).\n";
        // The returned error tests true on failure, so this branch is the failing one.
        if (auto e = files::writeAtomic(pool, text))
            return failed("cannot create the IP pool file " + pool.string() + ": " + e.message());
    }
    return true;
}

} // namespace tunedeck::lanbox
