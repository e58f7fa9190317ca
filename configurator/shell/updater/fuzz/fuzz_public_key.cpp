// The public-key text from the settings, and a signature check with it: any text gives a
// key of exactly 32 bytes or none, a key written back as hexadecimal reads the same, and a
// check with any key, signature and data answers without reading outside them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/verify.h"

using namespace tunedeck::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto key = parsePublicKey(text);
    if (key) {
        std::string hex;
        char two[3];
        for (unsigned char b : *key) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        const auto again = parsePublicKey(hex);
        if (!again || *again != *key) std::abort();
    }
    // The first 64 bytes (when there are that many) as a signature of the rest, checked
    // with the whole input as the key text.
    if (size >= kSignatureBytes) {
        const Verdict v = verifySignature(text.substr(kSignatureBytes), text.substr(0, kSignatureBytes), text);
        if (v.ok && !key) std::abort();
        if (!v.ok && v.reason.empty()) std::abort();
    }
    (void)verifySignature(text, text.substr(0, size / 2), text);
    return 0;
}
