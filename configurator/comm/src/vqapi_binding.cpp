#include "comm/vqapi.h"

#include "comm/idle.h"

#include "platform/dynlib.h"

#include <mutex>
#include <type_traits>

namespace tunedeck::configurator {

namespace {

struct Loaded {
    dynlib::Library library;
    VqApi api;
    std::string error;
};

std::function<void(int32_t)>& waitHook() {
    static std::function<void(int32_t)> h;
    return h;
}

// What the library calls while a call waits: the program's hook, when one is set.
void waitTrampoline(void*, int32_t phase) {
    if (auto& h = waitHook()) {
        auto copy = h;
        copy(phase);
    }
}

void applyWaitHook(const VqApi& api) {
    if (api.VQSetWaitHook) api.VQSetWaitHook(&waitTrampoline, nullptr);
}

Loaded& loaded() {
    static Loaded l;
    static std::once_flag once;
    std::call_once(once, [] {
        l.library = dynlib::Library::load("libvqapi32.so");
        if (!l.library) {
            l.error = "libvqapi32.so: " + dynlib::lastError();
            return;
        }
#define TUNEDECK_VQAPI_RESOLVE(name) \
    l.api.name = l.library.entry<std::remove_pointer_t<decltype(VqApi::name)>>(#name);
        TUNEDECK_VQAPI_EXPORTS(TUNEDECK_VQAPI_RESOLVE)
#undef TUNEDECK_VQAPI_RESOLVE
        applyWaitHook(l.api);
    });
    return l;
}

const VqApi* g_installed = nullptr;

// The binding the calls go to: the installed one, else the library.
const VqApi& underlying() { return g_installed ? *g_installed : loaded().api; }

// An export that talks to a device, called through the gap between exchanges first.
template <auto Member, class Fn>
struct GapThunk;
template <auto Member, class R, class... A>
struct GapThunk<Member, R (*)(A...)> {
    static R call(A... args) {
        exchangeGap();  // may end a poll pass: nothing has reached the library then
        // A screen closed between two of its handler's calls: the rest of them fail at once.
        if constexpr (std::is_same_v<R, VQApiErrorCode>)
            if (exchangesEnded()) return VQ_ERROR_TIMEOUT;
        return (underlying().*Member)(args...);
    }
};

} // namespace

const VqApi& vqApi() {
    // The binding as it is now (a test may change its binding's members after installing
    // it), each export that talks to a device behind the gap.
    static VqApi gapped;
    gapped = underlying();
#define TUNEDECK_VQAPI_GAP(name) \
    if (gapped.name) gapped.name = &GapThunk<&VqApi::name, decltype(VqApi::name)>::call;
    TUNEDECK_VQAPI_TALKING(TUNEDECK_VQAPI_GAP)
#undef TUNEDECK_VQAPI_GAP
    return gapped;
}

std::string vqApiLoadError() {
    if (g_installed) return {};
    return loaded().error;
}

void setDeviceApiWaitHook(std::function<void(int32_t phase)> hook) { waitHook() = std::move(hook); }

ScopedVqApi::ScopedVqApi(const VqApi& api) : previous_(g_installed) {
    g_installed = &api;
    applyWaitHook(api);
}
ScopedVqApi::~ScopedVqApi() {
    g_installed = previous_;
    if (previous_) applyWaitHook(*previous_);
}

} // namespace tunedeck::configurator
