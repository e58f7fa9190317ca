// The client side of the Ethernet control server: connects to vqtcpip (starting it from
// its registered path when none runs) and offers ILanbox with the same method names,
// argument order and results. Asynchronous controller messages arrive through the advised
// IDeliverAsyncMessage sink, on the thread the event dispatcher chooses (the device API
// passes rpc::WinmsgEventDispatcher's, so they run on the thread that owns the object).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lanbox/protocol.h"
#include "platform/rpc.h"

namespace tunedeck::lanbox {

class IDeliverAsyncMessage {
public:
    virtual ~IDeliverAsyncMessage() = default;
    // The result is ignored by the server.
    virtual int32_t SendAsyncMessage(const std::string& bstrMessage, int8_t cType,
                                     const std::string& returnedIP) = 0;
};

struct LanboxClientOptions {
    // Empty: ServerSocketPath().
    std::string socketPath;
    // Empty: the registered LocalServer32 path from the registry store.
    std::string serverExecutable;
    rpc::Duration startTimeout = std::chrono::seconds(10);
    // Runs event tasks (default: at once, on the connection's reader thread).
    std::function<void(std::function<void()>)> eventDispatcher;
    // Boxes the server could not show. Default: a message box through platform/dialogs
    // (which logs them where no screen is installed).
    std::function<void(const Notice&)> noticeHandler;
    // Called while a call waits (see rpc::CallOptions::whileWaiting).
    std::function<void()> whileWaiting;
};

class LanboxClient {
public:
    // Connects, starting the server when none answers. Null with `error` set when the
    // server is not registered (rpc::Errc::StartFailed) or cannot be reached.
    static std::unique_ptr<LanboxClient> Create(LanboxClientOptions options = {},
                                                rpc::Errc* error = nullptr);
    ~LanboxClient();
    LanboxClient(const LanboxClient&) = delete;
    LanboxClient& operator=(const LanboxClient&) = delete;

    // The connection point: one sink at a time (a later Advise replaces it); null unadvises.
    void Advise(std::shared_ptr<IDeliverAsyncMessage> sink);
    void Unadvise() { Advise(nullptr); }
    bool Connected() const;

    // Each returns the server's S_OK / S_FALSE, E_POINTER for a null [out] pointer and
    // RPC_E_DISCONNECTED when the server cannot be reached. A null [in] text is sent as a
    // null BSTR.
    int32_t TestFunction();
    int32_t ICreateController(const char* bstrAddress, const char* bstrName, const char* bstrSerial,
                              int32_t iDIP, int32_t* piTableIndex, int32_t* piErrorCode,
                              std::string* bstrIP);
    int32_t IDestroyController(int32_t iTableIndex, int32_t* piErrorCode);
    int32_t IExecuteCmdResponse(int32_t iTableIndex, const char* bstrCmd, std::string* bstrResponse,
                                int32_t* piErrorCode);
    int32_t IGetErrorMessage(int32_t iErrorCode, std::string* bstrErrorMessage);
    int32_t IGetIPTableInfo(std::string* bstrNames, std::string* bstrIPs, std::string* bstrSerials,
                            std::string* bstrDIPs, int32_t* piErrorCode);
    int32_t IGetNumberIPTableEntries(int32_t* piCount, int32_t* piErrorCode);
    int32_t IRefreshIPTable(int32_t* piErrorCode);
    int32_t IRetrieveFile(int32_t iTableIndex, const char* bstrFileName, const char* bstrFilePath,
                          std::string* bstrResponse, int32_t* piErrorCode);
    int32_t ISendFile(int32_t iTableIndex, const char* bstrFileName, const char* bstrFilePath,
                      std::string* bstrResponse, int32_t* piErrorCode);
    int32_t IReconnectController(int32_t iTableIndex, int32_t* piErrorCode);

private:
    LanboxClient() = default;
    // One call; on success `out` reads the [out] values and the notices were handled.
    int32_t invoke(LanboxMethod method, const Writer& in, const std::function<void(Reader&)>& out);

    LanboxClientOptions options_;
    rpc::Client client_;
    struct SinkHolder {
        std::mutex lock;
        std::shared_ptr<IDeliverAsyncMessage> sink;
    };
    std::shared_ptr<SinkHolder> sink_ = std::make_shared<SinkHolder>();
};

} // namespace tunedeck::lanbox
