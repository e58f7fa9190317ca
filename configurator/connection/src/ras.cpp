#include "connection/ras.h"

#include "platform/dialup.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tunedeck::configurator::RAS {

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void putText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t width) {
    CopyStringToMemory(b.data() + at, text, width);
}
void putBytes(std::vector<uint8_t>& b, size_t at, const uint8_t* bytes, size_t n) {
    std::memcpy(b.data() + at, bytes, n);
}

} // namespace

void CopyStringToMemory(uint8_t* address, const std::string& text, size_t maximum) {
    if (text.empty() || !address) return;
    std::memcpy(address, text.data(), std::min(text.size(), maximum));
}

std::vector<uint8_t> BuildRasEntry(const RasEntryDescription& e, uint32_t size) {
    std::vector<uint8_t> b(size + e.alternates.size() + 2, 0);
    put32(b, 0, size);
    put32(b, 4, e.dwfOptions);
    put32(b, 8, e.dwCountryID);
    put32(b, 12, e.dwCountryCode);
    putText(b, 16, e.szAreaCode, 11);
    putText(b, 27, e.szLocalPhoneNumber, 129);
    // 156: dwAlternateOffset, set below when there are alternates.
    putBytes(b, 160, e.ipaddr.data(), 4);
    putBytes(b, 164, e.ipaddrDns.data(), 4);
    putBytes(b, 168, e.ipaddrDnsAlt.data(), 4);
    putBytes(b, 172, e.ipaddrWins.data(), 4);
    putBytes(b, 176, e.ipaddrWinsAlt.data(), 4);
    put32(b, 180, e.dwFrameSize);
    put32(b, 184, e.dwfNetProtocols);
    put32(b, 188, e.dwFramingProtocol);
    putText(b, 192, e.szScript, 260);
    putText(b, 452, e.szAutodialDll, 260);
    putText(b, 712, e.szAutodialFunc, 260);
    putText(b, 972, e.szDeviceType, 17);
    // The smallest layout has a device name of 33 bytes: what follows sits 96 bytes lower.
    const size_t name = size == 1672 ? 33 : 129;
    putText(b, 989, e.szDeviceName, name);
    const size_t pad = 989 + name;
    putText(b, pad, e.szX25PadType, 33);
    putText(b, pad + 33, e.szX25Address, 201);
    putText(b, pad + 234, e.szX25Facilities, 201);
    putText(b, pad + 435, e.szX25UserData, 201);
    const size_t channels = (pad + 636 + 3) / 4 * 4;
    put32(b, channels, e.dwChannels);
    // Two reserved words follow, never written.
    if (size > 1768) {
        const uint32_t words[] = {e.dwSubEntries,         e.dwDialMode,
                                  e.dwDialExtraPercent,   e.dwDialExtraSampleSeconds,
                                  e.dwHangUpExtraPercent, e.dwHangUpExtraSampleSeconds,
                                  e.dwIdleDisconnectSeconds};
        for (size_t i = 0; i < 7; ++i) put32(b, 1768 + 4 * i, words[i]);
    }
    if (size > 1796) {
        put32(b, 1796, e.dwType);
        put32(b, 1800, e.dwEncryptionType);
        put32(b, 1804, e.dwCustomAuthKey);
        putBytes(b, 1808, e.guidId.data(), 16);
        putText(b, 1824, e.szCustomDialDll, 260);
        put32(b, 2084, e.dwVpnStrategy);
    }
    if (!e.alternates.empty()) {
        CopyStringToMemory(b.data() + size, e.alternates, e.alternates.size());
        put32(b, 156, size);
    }
    return b;
}

int32_t WriteRasEntry(const std::string& entryName, const RasEntryDescription& entry, const std::string& phoneBook) {
    uint32_t size = 0;
    const uint32_t asked = dialup::getEntryProperties("", "", nullptr, size);
    if (asked != dialup::kBufferTooSmall) return static_cast<int32_t>(asked);
    const std::vector<uint8_t> record = BuildRasEntry(entry, size);
    return static_cast<int32_t>(dialup::setEntryProperties(phoneBook, entryName, record.data(), size));
}

std::string GetRasErrorText(uint32_t code) {
    const std::string text = code <= 600 ? dialup::systemErrorText(code) : dialup::dialUpErrorText(code);
    // A code without a text still says which it is.
    return text.empty() ? "Error " + std::to_string(code) : text;
}

std::string NewEntryName(const std::vector<std::string>& names) {
    std::string name = "VQ NULL MODEM CONNECTION";
    // Changed until no entry equals it: a name taken again later in the list after a change
    // is caught on the next walk, so New never overwrites an entry.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& n : names) {
            // Entries are told apart without regard to case, as the phone book keeps them.
            if (n.size() != name.size() ||
                !std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
                }))
                continue;
            const char last = name.back();
            if (last >= '0' && last <= '9') {
                // The last digit d becomes d + 1 ("9" becomes "10").
                name = name.substr(0, name.size() - 1) + std::to_string(last - '0' + 1);
            } else {
                name += "1";
            }
            changed = true;
        }
    }
    return name;
}

} // namespace tunedeck::configurator::RAS
