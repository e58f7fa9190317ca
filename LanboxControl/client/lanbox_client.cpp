/*
 * Client end of the Lanbox calls: each public method packs its arguments into a Writer, sends them
 * as one rpc request through invoke, and unpacks the reply into the caller's pointers. Create must
 * come first, since it is what fills in the options, installs the event handler and connects.
 * Results come back on the calling thread, while asynchronous messages arrive as rpc events and go
 * to the sink set by Advise. The event handler and the client share only the sink holder and its
 * lock.
 */
#include "lanbox/lanbox_client.h"

#include "platform/dialogs.h"
#include "platform/registry.h"

namespace tunedeck::lanbox {

namespace {

void showNotice(const Notice& n) {
    dialogs::MessageBoxRequest box;
    box.title = n.title;
    box.text = n.text;
    // The icon number is passed on unchanged, so the values in a Notice must keep the numbering of
    // dialogs::Icon.
    box.icon = static_cast<dialogs::Icon>(n.icon);
    box.topmost = true;
    dialogs::messageBox(box);
}

// Keeps a null pointer distinct from an empty string: null becomes nullopt, "" becomes a present
// string of length 0.
std::optional<std::string> text(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

} // namespace

std::unique_ptr<LanboxClient> LanboxClient::Create(LanboxClientOptions options, rpc::Errc* error) {
    auto setError = [&](rpc::Errc e) {
        if (error) *error = e;
    };
    if (options.socketPath.empty()) options.socketPath = ServerSocketPath();
    // ServerSocketPath may itself give nothing; without a path there is nothing to connect to, so
    // this ends before a client is built.
    if (options.socketPath.empty()) {
        setError(rpc::Errc::System);
        return nullptr;
    }
    if (options.serverExecutable.empty()) {
        registry::Registry reg;
        options.serverExecutable = reg.getString(kLocalServerKey, "").value_or("");
    }
    // From here on the handler is never empty, which invoke relies on when it calls it unchecked.
    if (!options.noticeHandler) options.noticeHandler = showNotice;

    std::unique_ptr<LanboxClient> self(new LanboxClient());
    self->options_ = std::move(options);
    if (self->options_.eventDispatcher) self->client_.setEventDispatcher(self->options_.eventDispatcher);
    // The handler holds the sink holder weakly and does not capture the client, so an event that
    // comes after the holder is gone is simply dropped.
    std::weak_ptr<SinkHolder> weak = self->sink_;
    self->client_.setEventHandler([weak](rpc::Event& event) {
        if (event.code != kSendAsyncMessageEvent) return;
        auto holder = weak.lock();
        if (!holder) return;
        Reader r(event.payload);
        // The fields must be read in wire order: message, type, address.
        auto message = r.bstr();
        const int8_t type = r.i8();
        auto ip = r.bstr();
        // A payload that is not used up exactly by the three fields is dropped whole, so the sink
        // never gets a partly decoded message.
        if (!r.atEnd()) return;
        std::shared_ptr<IDeliverAsyncMessage> sink;
        {
            // The lock covers only the copying of the pointer. The sink is called outside it, so a
            // callback may call Advise without deadlocking, and the copy keeps the sink alive
            // during the call.
            std::lock_guard<std::mutex> g(holder->lock);
            sink = holder->sink;
        }
        if (sink) sink->SendAsyncMessage(message.value_or(""), type, ip.value_or(""));
    });

    rpc::Errc e;
    if (self->options_.serverExecutable.empty())
        e = self->client_.connect(self->options_.socketPath);  // not registered: only a running one
    else
        e = rpc::connectOrStart(self->client_, self->options_.socketPath, self->options_.serverExecutable,
                                {}, self->options_.startTimeout);
    setError(e);
    if (e != rpc::Errc::Ok) {
        // With no executable to start, whatever connect reported is replaced by StartFailed.
        if (self->options_.serverExecutable.empty()) setError(rpc::Errc::StartFailed);
        return nullptr;
    }
    return self;
}

LanboxClient::~LanboxClient() {
    Advise(nullptr);
    client_.close();
}

// Replaces the single sink; null stops delivery. An event that copied the old pointer before the
// swap may still reach the old sink afterwards.
void LanboxClient::Advise(std::shared_ptr<IDeliverAsyncMessage> sink) {
    std::lock_guard<std::mutex> g(sink_->lock);
    sink_->sink = std::move(sink);
}

bool LanboxClient::Connected() const { return client_.connected(); }

// Returns kRPC_E_DISCONNECTED when the call fails or its reply does not decode to the end,
// otherwise the server's status. `out` runs before this returns, so it may capture the caller's
// locals by reference.
int32_t LanboxClient::invoke(LanboxMethod method, const Writer& in, const std::function<void(Reader&)>& out) {
    rpc::CallOptions options;
    options.whileWaiting = options_.whileWaiting;
    rpc::CallResult result = client_.call(static_cast<uint32_t>(method), in.bytes(), {}, options);
    if (!result.ok()) return kRPC_E_DISCONNECTED;
    const int32_t hr = result.reply.status;
    // Only these two statuses are followed by results; with any other, the payload is not read and
    // the caller's outputs stay as they were.
    if (hr != kS_OK && hr != kS_FALSE) return hr;
    Reader r(result.reply.payload);
    // Results come first, notices after them. For ICreateController that is two i32, one string,
    // the notices, then the end, so `out` must read exactly its own fields or the notices are read
    // from the wrong place.
    out(r);
    const auto notices = r.notices();
    if (!r.atEnd()) return kRPC_E_DISCONNECTED;
    // Notices are shown only after the whole reply has proved well formed, on the calling thread
    // and before the method returns.
    for (const auto& n : notices) options_.noticeHandler(n);
    return hr;
}

int32_t LanboxClient::TestFunction() {
    return invoke(LanboxMethod::TestFunction, Writer(), [](Reader&) {});
}

int32_t LanboxClient::ICreateController(const char* bstrAddress, const char* bstrName, const char* bstrSerial,
                                        int32_t iDIP, int32_t* piTableIndex, int32_t* piErrorCode,
                                        std::string* bstrIP) {
    // Checked before anything is sent, so a bad pointer never causes a controller to be created on
    // the server.
    if (!piTableIndex || !piErrorCode || !bstrIP) return kE_POINTER;
    Writer w;
    w.bstr(text(bstrAddress)).bstr(text(bstrName)).bstr(text(bstrSerial)).i32(iDIP);
    return invoke(LanboxMethod::ICreateController, w, [&](Reader& r) {
        const int32_t index = r.i32(), error = r.i32();
        auto ip = r.bstr();
        // Everything is decoded into locals first; the outputs are assigned together or not at
        // all.
        if (!r.ok()) return;
        *piTableIndex = index;
        *piErrorCode = error;
        *bstrIP = ip.value_or("");
    });
}

int32_t LanboxClient::IDestroyController(int32_t iTableIndex, int32_t* piErrorCode) {
    if (!piErrorCode) return kE_POINTER;
    Writer w;
    w.i32(iTableIndex);
    return invoke(LanboxMethod::IDestroyController, w, [&](Reader& r) {
        const int32_t error = r.i32();
        if (r.ok()) *piErrorCode = error;
    });
}

// The return value and *piErrorCode are independent: kS_OK means the reply was read, and the error
// number in it may still be nonzero.
int32_t LanboxClient::IExecuteCmdResponse(int32_t iTableIndex, const char* bstrCmd, std::string* bstrResponse,
                                          int32_t* piErrorCode) {
    if (!bstrResponse || !piErrorCode) return kE_POINTER;
    Writer w;
    w.i32(iTableIndex).bstr(text(bstrCmd));
    return invoke(LanboxMethod::IExecuteCmdResponse, w, [&](Reader& r) {
        auto response = r.bstr();
        const int32_t error = r.i32();
        if (!r.ok()) return;
        *bstrResponse = response.value_or("");
        *piErrorCode = error;
    });
}

int32_t LanboxClient::IGetErrorMessage(int32_t iErrorCode, std::string* bstrErrorMessage) {
    if (!bstrErrorMessage) return kE_POINTER;
    Writer w;
    w.i32(iErrorCode);
    return invoke(LanboxMethod::IGetErrorMessage, w, [&](Reader& r) {
        auto t = r.bstr();
        if (r.ok()) *bstrErrorMessage = t.value_or("");
    });
}

int32_t LanboxClient::IGetIPTableInfo(std::string* bstrNames, std::string* bstrIPs, std::string* bstrSerials,
                                      std::string* bstrDIPs, int32_t* piErrorCode) {
    if (!bstrNames || !bstrIPs || !bstrSerials || !bstrDIPs || !piErrorCode) return kE_POINTER;
    return invoke(LanboxMethod::IGetIPTableInfo, Writer(), [&](Reader& r) {
        // Declarators are initialised left to right, so this order is the wire order and must not
        // be rearranged.
        auto names = r.bstr(), ips = r.bstr(), serials = r.bstr(), dips = r.bstr();
        const int32_t error = r.i32();
        if (!r.ok()) return;
        *bstrNames = names.value_or("");
        *bstrIPs = ips.value_or("");
        *bstrSerials = serials.value_or("");
        *bstrDIPs = dips.value_or("");
        *piErrorCode = error;
    });
}

int32_t LanboxClient::IGetNumberIPTableEntries(int32_t* piCount, int32_t* piErrorCode) {
    if (!piCount || !piErrorCode) return kE_POINTER;
    return invoke(LanboxMethod::IGetNumberIPTableEntries, Writer(), [&](Reader& r) {
        const int32_t count = r.i32(), error = r.i32();
        if (!r.ok()) return;
        *piCount = count;
        *piErrorCode = error;
    });
}

int32_t LanboxClient::IRefreshIPTable(int32_t* piErrorCode) {
    if (!piErrorCode) return kE_POINTER;
    return invoke(LanboxMethod::IRefreshIPTable, Writer(), [&](Reader& r) {
        const int32_t error = r.i32();
        if (r.ok()) *piErrorCode = error;
    });
}

namespace {
// Shared body of IRetrieveFile and ISendFile, which differ only in the method number. As a free
// function it reaches the member invoke through the callable passed in.
template <class Invoke>
int32_t fileCall(Invoke invoke, LanboxMethod method, int32_t index, const char* name, const char* path,
                 std::string* response, int32_t* error) {
    if (!response || !error) return kE_POINTER;
    Writer w;
    w.i32(index).bstr(text(name)).bstr(text(path));
    return invoke(method, w, [&](Reader& r) {
        auto t = r.bstr();
        const int32_t e = r.i32();
        if (!r.ok()) return;
        *response = t.value_or("");
        *error = e;
    });
}
} // namespace

int32_t LanboxClient::IRetrieveFile(int32_t iTableIndex, const char* bstrFileName, const char* bstrFilePath,
                                    std::string* bstrResponse, int32_t* piErrorCode) {
    // The lambda takes its arguments by value, so the Writer and the decoder are copied; the
    // decoder's captures are references, so results still land in the caller's variables.
    return fileCall([this](auto... a) { return invoke(a...); }, LanboxMethod::IRetrieveFile, iTableIndex,
                    bstrFileName, bstrFilePath, bstrResponse, piErrorCode);
}

int32_t LanboxClient::ISendFile(int32_t iTableIndex, const char* bstrFileName, const char* bstrFilePath,
                                std::string* bstrResponse, int32_t* piErrorCode) {
    return fileCall([this](auto... a) { return invoke(a...); }, LanboxMethod::ISendFile, iTableIndex,
                    bstrFileName, bstrFilePath, bstrResponse, piErrorCode);
}

int32_t LanboxClient::IReconnectController(int32_t iTableIndex, int32_t* piErrorCode) {
    if (!piErrorCode) return kE_POINTER;
    Writer w;
    w.i32(iTableIndex);
    // The reply carries only the error number; the caller's table index is not changed.
    return invoke(LanboxMethod::IReconnectController, w, [&](Reader& r) {
        const int32_t error = r.i32();
        if (r.ok()) *piErrorCode = error;
    });
}

} // namespace tunedeck::lanbox
