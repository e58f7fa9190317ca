// The Lanbox object of the server: one per client connection, every ILanbox method with
// its arguments in their order and its HRESULT (S_OK / S_FALSE with the error
// out-parameter), the connection point of asynchronous controller messages, the server's
// log file and the settings the server reads from the registry store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lanbox/controller.h"
#include "lanbox/ip_table.h"
#include "lanbox/protocol.h"
#include "lanbox/rbootp.h"

namespace tunedeck::registry {
class Registry;
}

namespace tunedeck::lanbox {

// ---- LanboxLog ------------------------------------------------------------------------

// Sets the log file name: "LanboxLog D-M-YYYY (h_m_s).log" (local time) in `dir`.
void InitLog(const std::filesystem::path& dir);
// Appends the text and a line feed to the current log file; skipped silently when there is
// none or it cannot be opened.
void WriteLog(std::string_view text);
std::filesystem::path LogFilePath();

// ---- notices --------------------------------------------------------------------------

// Collects, on the calling thread, the boxes a method would have shown, so the server can
// send them to the client with the reply.
class NoticeScope {
public:
    NoticeScope();
    ~NoticeScope();
    NoticeScope(const NoticeScope&) = delete;
    NoticeScope& operator=(const NoticeScope&) = delete;
    std::vector<Notice> take() { return std::move(notices_); }
    void add(Notice notice) { notices_.push_back(std::move(notice)); }
    // The innermost scope of the calling thread, or null.
    static NoticeScope* current();

private:
    friend void Tell(std::string_view, uint32_t, std::string_view, bool);
    std::vector<Notice> notices_;
    NoticeScope* previous_;
};

// Reports a box the server cannot show: logged (and written to LanboxLog with
// `toServerLog`), and handed to the current NoticeScope for the client.
void Tell(std::string_view title, uint32_t icon, std::string_view text, bool toServerLog = false);

// ---- settings -------------------------------------------------------------------------

struct ServerSettings {
    DiscoverySettings discovery;
    LinkSettings link;
    // Where the LanboxLog files go.
    std::filesystem::path logDirectory;
    // Runs at the start of every guarded method with its name (tests raise an exception
    // here to check the guards).
    std::function<void(std::string_view method)> methodHook;
};

// The settings from the registry store, key "HKEY_LOCAL_MACHINE\SOFTWARE\Vantorq\TCPIP
// Control": "RBOOTP Destination" (string, default 255.255.255.255), "RBOOTP Port" and
// "Controller Port" (dwords, 5002 and 5001), "SerialLinkIP" (string), "Log Directory"
// (string, default the data folder). The pool file path, the chosen host address and
// IPINI.ini are read by each discovery from the same store.
ServerSettings LoadServerSettings(std::shared_ptr<registry::Registry> registry);

// ---- the object -----------------------------------------------------------------------

class Lanbox {
public:
    using SinkCallback = SinkList::Callback;

    // Constructing an object sets the log file name.
    explicit Lanbox(std::shared_ptr<const ServerSettings> settings, IPTable& table = TheIPTable());
    // Unadvises this object's sinks; controllers it created keep it as their (now silent)
    // owner until they are destroyed.
    ~Lanbox();
    Lanbox(const Lanbox&) = delete;
    Lanbox& operator=(const Lanbox&) = delete;

    // The connection point of IDeliverAsyncMessage.
    uint32_t Advise(SinkCallback sink);
    bool Unadvise(uint32_t cookie);

    // Null [in] texts are given as null pointers; [out] pointers may not be null.
    int32_t TestFunction();
    int32_t ICreateController(const std::string* bstrAddress, const std::string* bstrName,
                              const std::string* bstrSerial, int32_t iDIP, int32_t* piTableIndex,
                              int32_t* piErrorCode, std::string* bstrIP);
    int32_t IDestroyController(int32_t iTableIndex, int32_t* piErrorCode);
    int32_t IExecuteCmdResponse(int32_t iTableIndex, const std::string* bstrCmd,
                                std::string* bstrResponse, int32_t* piErrorCode);
    // IExecuteCmdResponse without a wait of its own for the controller's reply: `done` gets
    // the HRESULT and what IExecuteCmdResponse would leave in its response and error code
    // (null where it leaves them as they were), exactly once: on this thread when the call
    // ends at once or when this thread reads the reply itself (`reader` Caller, see
    // CController::StartCommand), else on a thread of the controller's link once the reply
    // is complete or has failed. Commands on one controller still go out one at a time. The
    // response is `done`'s to take (moved from, not copied).
    using CommandDone =
        std::function<void(int32_t hr, std::string* response, const int32_t* errorCode)>;
    void StartExecuteCmdResponse(int32_t iTableIndex, const std::string* bstrCmd, CommandDone done,
                                 CController::ReplyReader reader = CController::ReplyReader::Link);
    int32_t IGetErrorMessage(int32_t iErrorCode, std::string* bstrErrorMessage);
    int32_t IGetIPTableInfo(std::string* bstrNames, std::string* bstrIPs, std::string* bstrSerials,
                            std::string* bstrDIPs, int32_t* piErrorCode);
    int32_t IGetNumberIPTableEntries(int32_t* piCount, int32_t* piErrorCode);
    int32_t IRefreshIPTable(int32_t* piErrorCode);
    int32_t IRetrieveFile(int32_t iTableIndex, const std::string* bstrFileName,
                          const std::string* bstrFilePath, std::string* bstrResponse,
                          int32_t* piErrorCode);
    int32_t ISendFile(int32_t iTableIndex, const std::string* bstrFileName,
                      const std::string* bstrFilePath, std::string* bstrResponse,
                      int32_t* piErrorCode);
    int32_t IReconnectController(int32_t iTableIndex, int32_t* piErrorCode);

    // The lookup behind ICreateController: 0 or an error id.
    int32_t InitializeController(const std::string& address, const std::string& name,
                                 const std::string& serial, int32_t dip, int32_t& index,
                                 std::string& addressOut);

private:
    int32_t fileCommand(bool send, int32_t iTableIndex, const std::string* bstrFileName,
                        const std::string* bstrFilePath, std::string* bstrResponse,
                        int32_t* piErrorCode);

    std::shared_ptr<const ServerSettings> settings_;
    IPTable& table_;
    std::shared_ptr<SinkList> sinks_;
    std::mutex cookiesLock_;
    std::vector<uint32_t> cookies_;
    bool socketsStarted_ = true;
};

// The text of `iErrorCode`'s low 16 bits, as IGetErrorMessage gives it.
std::string ErrorMessageText(int32_t iErrorCode);

} // namespace tunedeck::lanbox
