#include "comm/vqapi.h"

#include "platform/dynlib.h"

#include <mutex>

namespace tunedeck::configurator {

namespace {

struct Loaded {
    dynlib::Library library;
    VqApi api;
    std::string error;
};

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
    });
    return l;
}

const VqApi* g_installed = nullptr;

} // namespace

const VqApi& vqApi() {
    if (g_installed) return *g_installed;
    return loaded().api;
}

std::string vqApiLoadError() {
    if (g_installed) return {};
    return loaded().error;
}

ScopedVqApi::ScopedVqApi(const VqApi& api) : previous_(g_installed) { g_installed = &api; }
ScopedVqApi::~ScopedVqApi() { g_installed = previous_; }

} // namespace tunedeck::configurator
