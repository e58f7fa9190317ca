// Integrity of the downloaded updater: a detached Ed25519 signature of the whole file,
// checked against the public key held in the settings.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::updater {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

using PublicKey = std::array<unsigned char, kPublicKeyBytes>;

// A public key written as 64 hexadecimal digits (either case) or as base64 (standard
// alphabet, with or without padding); blanks around it are ignored. Nothing when the text
// is neither or does not give exactly 32 bytes.
std::optional<PublicKey> parsePublicKey(std::string_view text);

struct Verdict {
    bool ok = false;
    std::string reason; // why not, when not
};

// Checks `signature` (the 64 raw bytes of a detached Ed25519 signature) of `data` against
// the key written in `publicKeyText`.
Verdict verifySignature(std::string_view data, std::string_view signature,
                        std::string_view publicKeyText);

} // namespace tunedeck::updater
