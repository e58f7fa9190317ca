// Arbitrary bytes as a registry store: parsing never crashes, and what the store writes
// reads back to the same store (serialising twice gives the same bytes).
#include "platform/registry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using tunedeck::registry::Store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Store store = Store::parse(bytes);
    std::string once = store.serialize();
    Store again = Store::parse(once);
    if (again.serialize() != once)
        std::abort();
    for (const std::string& top : store.subkeys("")) {
        for (const auto& nv : store.values(top)) {
            auto v = again.get(top, nv.name);
            if (!v || !(*v == nv.value))
                std::abort();
        }
        store.subkeys(top);
    }
    return 0;
}
