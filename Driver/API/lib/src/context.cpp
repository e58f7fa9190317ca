// The per-process context: creation and end, the context list and its lock, IPINI.ini,
// and the opening of the card library with the hidden window's registration on the cards.
#include "internal.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "platform/registry.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace tunedeck::vqapi {

namespace {

constexpr const char* kHiddenClass = "VQIDefaultErrorHdlr";
constexpr const char* kInstallKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\API";
constexpr const char* kInstallValue = "Install Directory";
constexpr uint32_t kLockTimeoutMs = 9000;

std::shared_ptr<CardLibrary> defaultCardLibrary() {
#if VQAPI_WIN95
    return makeWin95CardLibrary();
#elif defined(VQAPI_CARD_LIBRARY)
    return std::make_shared<VlmcCardLibrary>();
#else
    return std::make_shared<NoCardLibrary>();
#endif
}

std::shared_ptr<EthernetClient> defaultEthernetClient() {
    if (auto client = makeServerEthernetClient()) return client;
    return std::make_shared<UnconnectedEthernetClient>();
}

// Module state lives on the heap and is never destroyed, so nothing that runs late in
// process exit (the unload hook, a product-table library's destructor) meets a dead object.
struct Module {
    handles::HandleTable<Device> devices{kDeviceTag};
    handles::HandleTable<Context> contexts{kContextTag};
    std::vector<std::shared_ptr<Context>> list; // newest first; the first is current
    std::atomic<bool> lockByte{false};
    ContextListLock lock;
    std::atomic<uint32_t> resetWait{0};
    std::mutex hooksMutex;
    std::shared_ptr<CardLibrary> card = defaultCardLibrary();
    std::shared_ptr<EthernetClient> ethernet = defaultEthernetClient();
    bool classRegistered = false;
};

Module& module() {
    static Module* m = new Module;
    return *m;
}

} // namespace

handles::HandleTable<Device>& deviceTable() { return module().devices; }
handles::HandleTable<Context>& contextTable() { return module().contexts; }
ContextListLock& contextListLock() { return module().lock; }

bool ContextListLock::acquire() { return acquireWithin(kLockTimeoutMs); }

bool ContextListLock::acquireWithin(unsigned ms) {
    // A bound on a busy spin, not a protocol time-out: real time, and no object that may
    // already be gone when the library is unloaded at process exit.
    auto& byte = module().lockByte;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (!byte.exchange(true, std::memory_order_acquire)) return true;
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms))
            return false;
        std::this_thread::yield();
    }
}

void ContextListLock::release() { module().lockByte.store(false, std::memory_order_release); }

namespace {
struct LockGuard {
    bool held = contextListLock().acquire();
    ~LockGuard() {
        if (held) contextListLock().release();
    }
};
} // namespace

std::shared_ptr<Context> currentContext() {
    LockGuard g;
    if (!g.held) return nullptr;
    auto& l = module().list;
    return l.empty() ? nullptr : l.front();
}

std::shared_ptr<Context> currentContextWithin(unsigned ms) {
    if (!contextListLock().acquireWithin(ms)) return nullptr;
    auto& l = module().list;
    auto ctx = l.empty() ? nullptr : l.front();
    contextListLock().release();
    return ctx;
}

std::shared_ptr<Context> contextOf(uint32_t handle) { return module().contexts.lookup(handle); }

std::shared_ptr<Device> findDevice(const Context& ctx, uint32_t handle) {
    auto d = module().devices.lookup(handle);
    if (!d || d->context != ctx.handle) return nullptr;
    return d;
}

uint32_t resetWaitSeconds() { return module().resetWait.load(); }
void setResetWaitSeconds(uint32_t s) { module().resetWait.store(s); }

std::shared_ptr<CardLibrary> cardLibrary() {
    std::lock_guard g(module().hooksMutex);
    return module().card;
}

std::shared_ptr<EthernetClient> ethernetClient() {
    std::lock_guard g(module().hooksMutex);
    return module().ethernet;
}

std::shared_ptr<CardLibrary> setCardLibrary(std::shared_ptr<CardLibrary> library) {
    std::lock_guard g(module().hooksMutex);
    auto old = module().card;
    module().card = library ? std::move(library) : defaultCardLibrary();
    return old;
}

std::shared_ptr<EthernetClient> setEthernetClient(std::shared_ptr<EthernetClient> client) {
    std::lock_guard g(module().hooksMutex);
    auto old = module().ethernet;
    module().ethernet = client ? std::move(client) : defaultEthernetClient();
    return old;
}

void freeContextDevices(Context& ctx) {
    // Axes first, so that controllers have none left to destroy.
    for (auto list : {&ctx.axes, &ctx.groups, &ctx.controllers}) {
        while (!list->empty()) {
            uint32_t h = list->front();
            if (destroyDevice(ctx, h) != 0) list->erase(list->begin()); // never loop forever
        }
    }
    releaseProductDlls(ctx);
}

namespace {

void eraseContext(const std::shared_ptr<Context>& ctx) {
    module().contexts.erase(ctx->handle);
}

#if !VQAPI_WIN95
std::filesystem::path installDirectory() {
    registry::Registry reg;
    if (auto dir = reg.getString(kInstallKey, kInstallValue); dir && !dir->empty())
        return std::filesystem::path(*dir);
    return dynlib::directoryOf(reinterpret_cast<const void*>(&VQInitialize));
}

// The second number of IPINI.ini is the wait after "reset all"; the first belongs to the
// Ethernet control server.
void readIpIni() {
    const std::filesystem::path file = installDirectory() / "IPINI.ini";
    std::ifstream in(file);
    if (!in) {
        dialogs::MessageBoxRequest box;
        box.title = "Vantorq API Message";
        box.text = "Open IPINI.ini failed. Timeout defaults to 0";
        dialogs::messageBox(box);
        setResetWaitSeconds(0);
        return;
    }
    unsigned long first = 0, second = 0;
    if (in >> first >> second)
        setResetWaitSeconds(static_cast<uint32_t>(second));
    else
        setResetWaitSeconds(0);
}
#endif

} // namespace

// The unload hook: contexts still alive when the library goes release their ports and
// product-table libraries. Windows are left alone; their layer may already be gone.
__attribute__((destructor)) static void vqapiUnload() {
    Module& m = module();
    if (!m.lock.acquire()) return;
    for (auto& ctx : m.list) {
        freeContextDevices(*ctx);
        m.contexts.erase(ctx->handle);
    }
    m.list.clear();
    m.lock.release();
}

__attribute__((constructor)) static void vqapiLoad() {
#if VQAPI_WIN95
    module().classRegistered = winmsg::RegisterClass(kHiddenClass, &win95HiddenWindowProc);
#else
    module().classRegistered = winmsg::RegisterClass(kHiddenClass, &hiddenWindowProc);
#endif
    if (!module().classRegistered)
        log::write(log::Level::Error, "vqapi32", "window class VQIDefaultErrorHdlr not registered");
}

namespace {
struct WaitHook {
    VQWAITHOOK hook = nullptr;
    void* context = nullptr;
};
std::mutex& waitHookLock() {
    static std::mutex m;
    return m;
}
WaitHook& waitHook() {
    static WaitHook h;
    return h;
}
} // namespace

void callWaitHook(int32_t phase) {
    WaitHook h;
    {
        std::lock_guard<std::mutex> g(waitHookLock());
        h = waitHook();
    }
    if (h.hook) h.hook(h.context, phase);
}

} // namespace tunedeck::vqapi

using namespace tunedeck;
using namespace tunedeck::vqapi;

extern "C" {

void VQSetWaitHook(VQWAITHOOK hook, void* context) {
    std::lock_guard<std::mutex> g(waitHookLock());
    waitHook() = WaitHook{hook, context};
}

VQApiErrorCode VQInitialize(void) {
    auto ctx = std::make_shared<Context>();
    ctx->asyncEnable = 1;
    ctx->handle = contextTable().insert(ctx);
    if (ctx->handle == 0) return VQ_ERROR_MEMORY_LOCK;

    ctx->hidden = winmsg::CreateWindow("VQIDefaultErrorHdlr", "VQIDefaultErrorHdlr");
    if (ctx->hidden == 0) {
        contextTable().erase(ctx->handle);
        return VQ_ERROR_NO_HIDDEN_WINDOW;
    }
    ctx->handler = 0;

    {
        LockGuard g;
        if (!g.held) {
            winmsg::DestroyWindow(ctx->hidden);
            contextTable().erase(ctx->handle);
            return VQ_ERROR_MEMORY_LOCK;
        }
        // Every earlier context of the process is given up: its devices and libraries go.
        // Its hidden window stays: it may be the one the cards post to.
        auto& list = module().list;
        for (auto& old : list) {
            freeContextDevices(*old);
            eraseContext(old);
        }
        list.clear();
        list.insert(list.begin(), ctx);
    }

#if VQAPI_WIN95
    // No settings are read; one registration of the hidden window serves every card, and
    // its result is of no consequence.
    ctx->card = cardLibrary();
    uint32_t error = 0;
    ctx->card->registerWindow(0, ctx->hidden, error);
#else
    readIpIni();

    ctx->card = cardLibrary();
    uint32_t error = 0;
    if (ctx->card->open(ctx->cardControl, error, ctx->cardCount)) {
        for (int card = 1; card <= 4; ++card)
            if (ctx->card->isAdapterActive(card)) ctx->card->registerWindow(card, ctx->hidden, error);
    }
#endif
    return VQ_SUCCESS;
}

VQApiErrorCode VQTerminate(void) {
    leaveEthernetTable();
    auto ctx = currentContext();
    if (!ctx) {
        ethernetClient()->release();
        return VQ_ERROR_NO_CONTEXT;
    }

    uint32_t error = 0;
#if VQAPI_WIN95
    ctx->card->unregisterWindow(0, error);
#else
    for (int card = 1; card <= 4; ++card)
        if (ctx->card->isAdapterActive(card)) ctx->card->unregisterWindow(card, error);
    ctx->card->close(ctx->cardControl, error);
#endif

    winmsg::DestroyWindow(ctx->hidden);
    ctx->hidden = 0;

    {
        LockGuard g;
        if (!g.held) return VQ_ERROR_MEMORY_LOCK;
        freeContextDevices(*ctx);
    }
    // The controllers are gone at the server; now the server may go too.
    ethernetClient()->release();
    {
        LockGuard g;
        if (!g.held) return VQ_ERROR_MEMORY_LOCK;
        auto& list = module().list;
        std::erase(list, ctx);
        eraseContext(ctx);
    }
    return VQ_SUCCESS;
}

} // extern "C"

namespace tunedeck::vqapi {

bool NoCardLibrary::open(uint32_t&, uint32_t& error, uint32_t& count) {
    error = 0;
    count = 0;
    return true;
}

bool NoCardLibrary::close(uint32_t, uint32_t& error) {
    error = 0;
    return true;
}

bool NoCardLibrary::executeCmd(int, uint32_t& error, uint32_t, uint32_t, const char*, char* reply,
                               uint32_t& replySize) {
    if (reply && replySize > 0) reply[0] = 0;
    replySize = 0;
    return fail(error);
}

bool NoCardLibrary::getFile(int, uint32_t& error, uint32_t, const char*, const char*, char* reply,
                            uint32_t& replySize) {
    return executeCmd(0, error, 0, 0, nullptr, reply, replySize);
}

bool NoCardLibrary::putFile(int, uint32_t& error, uint32_t, const char*, const char*, char* reply,
                            uint32_t& replySize) {
    return executeCmd(0, error, 0, 0, nullptr, reply, replySize);
}

bool UnconnectedEthernetClient::createController(const std::string& ip, const std::string& name,
                                                 const std::string& serial, int dip,
                                                 int32_t& serverIndex, std::string& address,
                                                 uint32_t& error) {
    (void)name;
    (void)serial;
    (void)dip;
    serverIndex = next_++;
    address = ip;
    error = 0;
    return true;
}

uint32_t UnconnectedEthernetClient::executeCmdResponse(int32_t, const char*, char* reply, int32_t) {
    if (reply) reply[0] = 0;
    return kNotImplemented;
}

uint32_t UnconnectedEthernetClient::retrieveFile(int32_t, const char*, const char*, char* reply,
                                                 int32_t) {
    if (reply) reply[0] = 0;
    return kNotImplemented;
}

uint32_t UnconnectedEthernetClient::sendFile(int32_t, const char*, const char*, char* reply, int32_t) {
    if (reply) reply[0] = 0;
    return kNotImplemented;
}

} // namespace tunedeck::vqapi
