/*
 * Cuts reply text to a caller's buffer and matches prefixes by ASCII case only, whatever the
 * locale.
 */
#include "text_copy.h"

#include <algorithm>
#include <cstring>

namespace tunedeck::vqapi {

void CopyReply(char* dst, uint32_t len, std::string_view text) {
    if (!dst) return;
    std::size_t n = std::min<std::size_t>(text.size(), len);
    // An empty view may hold a null data(), which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

} // namespace tunedeck::vqapi
