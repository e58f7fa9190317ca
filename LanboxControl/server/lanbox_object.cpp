#include "lanbox/lanbox_object.h"

#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <mutex>

#include "lanbox/errors.h"
#include "lanbox/report.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tunedeck::lanbox {

namespace {

constexpr const char* kDebugTitle = "Vantorq LanboxControl Debug Message";
constexpr uint32_t kIconError = 16;
constexpr uint32_t kIconInformation = 64;
constexpr int32_t kSenderId = 123;

std::mutex LogLock;
std::filesystem::path g_logFile;

thread_local NoticeScope* t_scope = nullptr;

void installLogWriter() {
    static std::once_flag once;
    std::call_once(once, [] { setServerLogWriter([](std::string_view text) { WriteLog(text); }); });
}

std::string bounded(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

} // namespace

// ---- LanboxLog -------------------------------------------------------------------------

void InitLog(const std::filesystem::path& dir) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[96];
    std::snprintf(name, sizeof name, "LanboxLog %u-%u-%u (%u_%u_%u).log", unsigned(local.tm_mday),
                  unsigned(local.tm_mon + 1), unsigned(local.tm_year + 1900), unsigned(local.tm_hour),
                  unsigned(local.tm_min), unsigned(local.tm_sec));
    std::lock_guard<std::mutex> g(LogLock);
    g_logFile = dir / name;
}

void WriteLog(std::string_view text) {
    std::lock_guard<std::mutex> g(LogLock);
    if (g_logFile.empty()) return;
    std::FILE* f = std::fopen(g_logFile.c_str(), "a");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
}

std::filesystem::path LogFilePath() {
    std::lock_guard<std::mutex> g(LogLock);
    return g_logFile;
}

// ---- notices ---------------------------------------------------------------------------

NoticeScope::NoticeScope() : previous_(t_scope) { t_scope = this; }
NoticeScope::~NoticeScope() { t_scope = previous_; }
NoticeScope* NoticeScope::current() { return t_scope; }

void Tell(std::string_view title, uint32_t icon, std::string_view text, bool toServerLog) {
    reportProblem(title, text, toServerLog);
    if (t_scope) t_scope->notices_.push_back(Notice{std::string(title), icon, std::string(text)});
}

// ---- settings --------------------------------------------------------------------------

ServerSettings LoadServerSettings(std::shared_ptr<registry::Registry> reg) {
    if (!reg) reg = std::make_shared<registry::Registry>();
    ServerSettings s;
    s.discovery.registry = reg;
    if (auto v = reg->getString(kServerRegistryKey, "RBOOTP Destination"); v && !v->empty())
        s.discovery.destination = *v;
    if (auto v = reg->getDword(kServerRegistryKey, "RBOOTP Port"); v && *v > 0 && *v < 65536)
        s.discovery.port = static_cast<uint16_t>(*v);
    if (auto v = reg->getDword(kServerRegistryKey, "Controller Port"); v && *v > 0 && *v < 65536)
        s.link.commandPort = static_cast<uint16_t>(*v);
    if (auto v = reg->getString(kServerRegistryKey, "SerialLinkIP")) s.discovery.serialLinkIP = *v;
    if (auto v = reg->getString(kServerRegistryKey, "Log Directory"); v && !v->empty())
        s.logDirectory = *v;
    else
        s.logDirectory = paths::dataDir();
    return s;
}

// ---- the object ------------------------------------------------------------------------

std::string ErrorMessageText(int32_t iErrorCode) {
    const int32_t id = static_cast<int16_t>(iErrorCode & 0xFFFF);
    auto text = ownErrorText(id);
    if (!text) return "Unknown error message (IGetErrorMessage)";
    return bounded(*text, 1023);
}

Lanbox::Lanbox(std::shared_ptr<const ServerSettings> settings, IPTable& table)
    : settings_(std::move(settings)), table_(table), sinks_(std::make_shared<SinkList>()) {
    installLogWriter();
    InitLog(settings_->logDirectory);
}

Lanbox::~Lanbox() {
    std::lock_guard<std::mutex> g(cookiesLock_);
    for (uint32_t c : cookies_) sinks_->Unadvise(c);
}

uint32_t Lanbox::Advise(SinkCallback sink) {
    const uint32_t cookie = sinks_->Advise(std::move(sink));
    std::lock_guard<std::mutex> g(cookiesLock_);
    cookies_.push_back(cookie);
    return cookie;
}

bool Lanbox::Unadvise(uint32_t cookie) {
    {
        std::lock_guard<std::mutex> g(cookiesLock_);
        std::erase(cookies_, cookie);
    }
    return sinks_->Unadvise(cookie);
}

namespace {

// Every guarded method: an exception is logged, told to the client and gives S_FALSE.
template <class Body>
int32_t guarded(const ServerSettings& settings, const char* method, Body body) {
    try {
        if (settings.methodHook) settings.methodHook(method);
        return body();
    } catch (...) {
        const std::string text = std::string("Exception Caught!  ") + method + " caused an exception.";
        try {
            Tell(kDebugTitle, kIconError, text, true);
        } catch (...) {
        }
        return kS_FALSE;
    }
}

} // namespace

int32_t Lanbox::TestFunction() {
    sinks_->FireAsyncMessage("Testing...Testing...", 'X', LastControllerAddress());
    return kS_OK;
}

int32_t Lanbox::InitializeController(const std::string& address, const std::string& name,
                                     const std::string& serial, int32_t dip, int32_t& index,
                                     std::string& addressOut) {
    try {
        index = -1;
        std::string use;
        int found = -1;
        {
            auto lk = table_.Lock();
            if (!serial.empty()) {
                found = table_.FindBySerial(serial);
                if (found < 0) return 396;
                table_.GetIP(found, use);
            } else if (!address.empty()) {
                found = table_.FindByIP(address);
                if (found < 0) {
                    const std::string& serialLink = settings_->discovery.serialLinkIP;
                    if (serialLink.empty() || address != serialLink) return 393;
                    const int32_t r =
                        AddRBOOTPEntryToIPTable(table_, serialLink, "Serial Device", "Serial", -1);
                    if (r != 0) {
                        lk.unlock();
                        std::string text =
                            "The TCPIP Control could not connect to the VLMC CController at IP address = " +
                            address + " due to the following reason: \n" +
                            ownErrorText(r).value_or("Unknown error message (InitializeController)");
                        Tell("Vantorq VLMC Ethernet Connection Failed", kIconInformation,
                             bounded(text, 1023));
                        return 399;
                    }
                    found = table_.FindByIP(address);
                    if (found < 0) {
                        lk.unlock();
                        Tell("Vantorq TCPIP Debug Message", kIconInformation,
                             "ERROR: The CController just assigned was not found in the IP table");
                        return 400;
                    }
                }
                use = bounded(address, 24);
            } else if (!name.empty()) {
                found = table_.FindByName(name);
                if (found < 0) return 404;
                table_.GetIP(found, use);
            } else {
                // Described by its DIP switch alone.
                if (dip < 0 || dip > 16) return 395;
                found = table_.FindByDIP(dip);
                if (found < 0) return 405;
                table_.GetIP(found, use);
            }

            std::shared_ptr<CController> existing;
            const int32_t r = table_.GetController(found, existing);
            if (r == 0) {
                index = found;
                table_.AddUser(found);
                addressOut = use;
                return 0;
            }
            if (r != kErrNoController) return r;
        }

        // Connect without holding the table lock.
        int32_t error = 0;
        auto controller = std::make_shared<CController>(use, sinks_, error, settings_->link);
        if (error != 0) {
            controller.reset();
            return error;
        }
        std::shared_ptr<CController> discard;
        {
            auto lk = table_.Lock();
            std::shared_ptr<CController> raced;
            if (table_.GetController(found, raced) == 0) {
                // Another client connected the same controller meanwhile: share that one.
                discard = std::move(controller);
                index = found;
                table_.AddUser(found);
                addressOut = use;
            } else {
                std::string entrySerial, entryName;
                IPTableEntry entry;
                table_.GetEntry(found, entry);
                const int32_t added = table_.AddEntry(use, serial.empty() ? entry.serialNumber : serial,
                                                      name.empty() ? entry.name : name, dip, controller);
                if (added != 0) {
                    discard = std::move(controller);
                    lk.unlock();
                    discard.reset();
                    return added;
                }
                index = table_.FindByIP(use);
                table_.AddUser(index);
                addressOut = use;
            }
        }
        discard.reset();
        return 0;
    } catch (...) {
        Tell(kDebugTitle, kIconError, "Exception Caught!  AddControllerToIPTable caused an exception.",
             true);
        return 1;
    }
}

int32_t Lanbox::ICreateController(const std::string* bstrAddress, const std::string* bstrName,
                                  const std::string* bstrSerial, int32_t iDIP, int32_t* piTableIndex,
                                  int32_t* piErrorCode, std::string* bstrIP) {
    return guarded(*settings_, "ICreateController", [&] {
        if (!bstrAddress || !bstrName || !bstrSerial || !piTableIndex || !piErrorCode) {
            Tell(kDebugTitle, kIconError,
                 "ICreateController received bad pointers for one or all of the parameters.");
            return kS_FALSE;
        }
        *piErrorCode = 0;
        int32_t index = -1;
        std::string address;
        int32_t r = InitializeController(*bstrAddress, *bstrName, *bstrSerial, iDIP, index, address);
        if (r == 393 || r == 396 || r == 404 || r == 405) {
            // No controller of that description in the table: one that was silent during
            // the last discovery (restarted, or switched on later) is looked for once more
            // before the create fails.
            if (RunRBOOTP(table_, settings_->discovery, nullptr) == 0)
                r = InitializeController(*bstrAddress, *bstrName, *bstrSerial, iDIP, index, address);
        }
        *piTableIndex = index;
        if (bstrIP) *bstrIP = bounded(address, 20);
        if (r != 0) {
            *piErrorCode = r | kServerErrorBase;
            return kS_FALSE;
        }
        return kS_OK;
    });
}

int32_t Lanbox::IDestroyController(int32_t iTableIndex, int32_t* piErrorCode) {
    return guarded(*settings_, "IDestroyController", [&] {
        *piErrorCode = 0;
        std::shared_ptr<CController> doomed;
        {
            auto lk = table_.Lock();
            std::shared_ptr<CController> controller;
            const int32_t r = table_.GetController(iTableIndex, controller);
            if (r != 0) {
                *piErrorCode = r | kServerErrorBase;
                return kS_FALSE;
            }
            table_.RemoveUser(iTableIndex);
            if (table_.GetUserCount(iTableIndex) > 0) return kS_OK;
            doomed = table_.TakeController(iTableIndex);
        }
        doomed.reset();  // disconnects, outside the table lock
        return kS_OK;
    });
}

int32_t Lanbox::IExecuteCmdResponse(int32_t iTableIndex, const std::string* bstrCmd,
                                    std::string* bstrResponse, int32_t* piErrorCode) {
    if (!bstrResponse || !piErrorCode) {
        return guarded(*settings_, "IExecuteCmdResponse", [&] {
            Tell(kDebugTitle, kIconError,
                 "IExecuteCmdResponse received bad pointers for one or all of the parameters.");
            return kS_FALSE;
        });
    }
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    int32_t hr = kS_FALSE;
    StartExecuteCmdResponse(iTableIndex, bstrCmd,
                            [&](int32_t result, std::string* response, const int32_t* error) {
                                std::lock_guard<std::mutex> g(m);
                                hr = result;
                                if (response) *bstrResponse = std::move(*response);
                                if (error) *piErrorCode = *error;
                                ended = true;
                                cv.notify_all();
                            },
                            CController::ReplyReader::Caller);
    // The controller's deadlines end every command: no wait of our own is needed.
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return ended; });
    return hr;
}

void Lanbox::StartExecuteCmdResponse(int32_t iTableIndex, const std::string* bstrCmd, CommandDone done,
                                     CController::ReplyReader reader) {
    int32_t errorCode = 0;
    bool errorSet = false;
    bool started = false;
    const int32_t hr = guarded(*settings_, "IExecuteCmdResponse", [&] {
        if (!bstrCmd) {
            Tell(kDebugTitle, kIconError,
                 "IExecuteCmdResponse received bad pointers for one or all of the parameters.");
            return kS_FALSE;
        }
        errorSet = true;
        std::shared_ptr<CController> controller;
        if (const int32_t r = table_.GetController(iTableIndex, controller); r != 0) {
            errorCode = r | kServerErrorBase;
            return kS_FALSE;
        }
        if (bstrCmd->empty()) {
            Tell(kDebugTitle, kIconError, "IExecuteCmdResponse was called with an empty command string.");
            return kS_FALSE;
        }
        // The reply is handed over by this thread or by the controller's link. It holds no
        // reference to the controller: one destroyed meanwhile ends the command before it goes.
        controller->StartCommand(*bstrCmd, kSenderId, [done](CController::CommandResult& result) {
            int32_t error = 0;
            if (result.errorId == kControllerErrorReply)
                error = result.errorId;
            else if (result.errorId != 0)
                error = result.errorId | kServerErrorBase;
            std::string response = result.reply.empty() ? std::string("\r\n") : std::move(result.reply);
            done(kS_OK, &response, &error);
        }, reader);
        started = true;
        return kS_OK;
    });
    if (!started) done(hr, nullptr, errorSet ? &errorCode : nullptr);
}

int32_t Lanbox::IGetErrorMessage(int32_t iErrorCode, std::string* bstrErrorMessage) {
    if (bstrErrorMessage) *bstrErrorMessage = ErrorMessageText(iErrorCode);
    return kS_OK;
}

int32_t Lanbox::IGetIPTableInfo(std::string* bstrNames, std::string* bstrIPs, std::string* bstrSerials,
                                std::string* bstrDIPs, int32_t* piErrorCode) {
    return guarded(*settings_, "IGetIPTableInfo", [&] {
        *piErrorCode = 0;
        IPTableInfo info = table_.BuildInfoLists();
        *bstrNames = std::move(info.names);
        *bstrIPs = std::move(info.addresses);
        *bstrSerials = std::move(info.serials);
        *bstrDIPs = std::move(info.dips);
        return kS_OK;
    });
}

int32_t Lanbox::IGetNumberIPTableEntries(int32_t* piCount, int32_t* piErrorCode) {
    return guarded(*settings_, "IGetNumberIPTableEntries", [&] {
        *piCount = table_.CountEntries();
        *piErrorCode = 0;
        return kS_OK;
    });
}

int32_t Lanbox::IRefreshIPTable(int32_t* piErrorCode) {
    return guarded(*settings_, "IRefreshIPTable", [&] {
        *piErrorCode = 0;
        // The sockets layer needs no start-up here; the object's flag stays set.
        socketsStarted_ = true;
        std::vector<std::string> notices;
        const int32_t r = RunRBOOTP(table_, settings_->discovery, &notices);
        for (const auto& n : notices)
            if (t_scope) t_scope->add(Notice{"Vantorq TCP/IP Server Message", kIconInformation, n});
        if (r != 0) {
            *piErrorCode = r | kServerErrorBase;
            return kS_FALSE;
        }
        return kS_OK;
    });
}

int32_t Lanbox::fileCommand(bool send, int32_t iTableIndex, const std::string* bstrFileName,
                            const std::string* bstrFilePath, std::string* bstrResponse,
                            int32_t* piErrorCode) {
    if (!bstrFileName || !bstrFilePath || !bstrResponse || !piErrorCode) {
        if (send)
            Tell(kDebugTitle, kIconError, "ISendFile received bad pointers for one or all of the parameters.");
        return kS_FALSE;
    }
    *piErrorCode = 0;
    std::shared_ptr<CController> controller;
    if (const int32_t r = table_.GetController(iTableIndex, controller); r != 0) {
        *piErrorCode = r | kServerErrorBase;
        return kS_FALSE;
    }
    int32_t senderId = kSenderId;
    std::string reply;
    const int32_t r = send ? controller->SendFile(*bstrFileName, *bstrFilePath, senderId, reply)
                           : controller->RetrieveFile(*bstrFileName, *bstrFilePath, senderId, reply);
    *piErrorCode = r;
    if (r != 0 && r != kControllerErrorReply) {
        *piErrorCode = r | kServerErrorBase;
        return kS_FALSE;
    }
    *bstrResponse = reply;
    return kS_OK;
}

int32_t Lanbox::IRetrieveFile(int32_t iTableIndex, const std::string* bstrFileName,
                              const std::string* bstrFilePath, std::string* bstrResponse,
                              int32_t* piErrorCode) {
    return guarded(*settings_, "IRetrieveFile", [&] {
        return fileCommand(false, iTableIndex, bstrFileName, bstrFilePath, bstrResponse, piErrorCode);
    });
}

int32_t Lanbox::ISendFile(int32_t iTableIndex, const std::string* bstrFileName,
                          const std::string* bstrFilePath, std::string* bstrResponse,
                          int32_t* piErrorCode) {
    return guarded(*settings_, "ISendFile", [&] {
        return fileCommand(true, iTableIndex, bstrFileName, bstrFilePath, bstrResponse, piErrorCode);
    });
}

int32_t Lanbox::IReconnectController(int32_t iTableIndex, int32_t* piErrorCode) {
    *piErrorCode = 0;
    std::shared_ptr<CController> controller;
    std::string address;
    {
        auto lk = table_.Lock();
        if (const int32_t r = table_.GetController(iTableIndex, controller); r != 0) {
            *piErrorCode = r | kServerErrorBase;
            return kS_FALSE;
        }
        table_.GetIP(iTableIndex, address);
    }
    if (address == "0.0.0.0") {
        *piErrorCode = 406 | kServerErrorBase;
        return kS_FALSE;
    }
    controller->Disconnect();
    if (const int32_t r = controller->Connect(address); r != 0) {
        *piErrorCode = r | kServerErrorBase;
        return kS_FALSE;
    }
    return kS_OK;
}

} // namespace tunedeck::lanbox
