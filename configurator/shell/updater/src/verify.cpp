/*
 * Decides whether a detached signature matches some data under a public key given as text.
 * verifySignature() rules out a library that cannot start, a missing or malformed key and a wrong
 * signature length, each with its own reason, before it runs the cryptographic check.
 */
#include "updater/verify.h"

#include <sodium.h>

#include <cctype>

namespace tunedeck::updater {

namespace {

bool sodiumReady() {
    // Runs once per process; sodium_init() returns 1 when the library was already initialised, so
    // only a negative value is a failure.
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view t) {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    return t;
}

} // namespace

std::optional<PublicKey> parsePublicKey(std::string_view text) {
    if (!sodiumReady()) return std::nullopt;
    text = trim(text);
    if (text.empty()) return std::nullopt;
    PublicKey key{};
    std::size_t len = 0;
    const char* end = nullptr;
    // A 32-byte key is 64 hex digits. The end check matters because the decoder stops at a foreign
    // character and still reports success.
    if (text.size() == 2 * kPublicKeyBytes &&
        ::sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &len,
                         &end) == 0 &&
        len == kPublicKeyBytes && end == text.data() + text.size())
        return key;
    // The padded form of 32 bytes has 44 characters, the unpadded one 43, and each variant accepts
    // only its own. The buffer has spare room, so 44 characters without padding decode to 33 bytes
    // and are turned down by the length test.
    for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
        unsigned char buf[kPublicKeyBytes + 3];
        if (::sodium_base642bin(buf, sizeof buf, text.data(), text.size(), nullptr, &len, &end,
                                variant) == 0 &&
            len == kPublicKeyBytes && end == text.data() + text.size()) {
            std::copy(buf, buf + kPublicKeyBytes, key.begin());
            return key;
        }
    }
    return std::nullopt;
}

Verdict verifySignature(std::string_view data, std::string_view signature,
                        std::string_view publicKeyText) {
    if (!sodiumReady()) return {false, "the signature library cannot start"};
    if (trim(publicKeyText).empty()) return {false, "no public key for updates is configured"};
    auto key = parsePublicKey(publicKeyText);
    if (!key) return {false, "the public key for updates is not a valid key"};
    // The verify call takes no signature length and reads a fixed number of bytes, so a shorter
    // one would be read past its end.
    if (signature.size() != kSignatureBytes)
        return {false, "the signature is not " + std::to_string(kSignatureBytes) + " bytes long"};
    if (::crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                      reinterpret_cast<const unsigned char*>(data.data()),
                                      data.size(), key->data()) != 0)
        return {false, "the signature does not match the file"};
    return {true, {}};
}

} // namespace tunedeck::updater
