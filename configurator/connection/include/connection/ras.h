// Module RAS: writing a dial-up phone-book entry record and the texts of dial-up error
// codes. The record is the platform's entry record in the layout its reported size selects
// (1672, 1768, 1796 or 2088 bytes): 32-bit little-endian words on 4-byte boundaries, texts cut
// at their fields' widths, everything not written zero.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tunedeck::configurator::RAS {

// The entry's description: the record's fields from dwfOptions to dwVpnStrategy in record
// order, without dwSize and the two reserved words; texts as strings, and one text of
// alternate phone numbers in the place of dwAlternateOffset.
struct RasEntryDescription {
    uint32_t dwfOptions = 0;
    uint32_t dwCountryID = 0;
    uint32_t dwCountryCode = 0;
    std::string szAreaCode;
    std::string szLocalPhoneNumber;
    std::string alternates;
    std::array<uint8_t, 4> ipaddr{};
    std::array<uint8_t, 4> ipaddrDns{};
    std::array<uint8_t, 4> ipaddrDnsAlt{};
    std::array<uint8_t, 4> ipaddrWins{};
    std::array<uint8_t, 4> ipaddrWinsAlt{};
    uint32_t dwFrameSize = 0;
    uint32_t dwfNetProtocols = 0;
    uint32_t dwFramingProtocol = 0;
    std::string szScript;
    std::string szAutodialDll;
    std::string szAutodialFunc;
    std::string szDeviceType;
    std::string szDeviceName;
    std::string szX25PadType;
    std::string szX25Address;
    std::string szX25Facilities;
    std::string szX25UserData;
    uint32_t dwChannels = 0;
    uint32_t dwSubEntries = 0;
    uint32_t dwDialMode = 0;
    uint32_t dwDialExtraPercent = 0;
    uint32_t dwDialExtraSampleSeconds = 0;
    uint32_t dwHangUpExtraPercent = 0;
    uint32_t dwHangUpExtraSampleSeconds = 0;
    uint32_t dwIdleDisconnectSeconds = 0;
    uint32_t dwType = 0;
    uint32_t dwEncryptionType = 0;
    uint32_t dwCustomAuthKey = 0;
    std::array<uint8_t, 16> guidId{};
    std::string szCustomDialDll;
    uint32_t dwVpnStrategy = 0;
};

// Option, protocol and framing values the program's entry uses.
inline constexpr uint32_t RASEO_UseSpecificIpAddress = 2;
inline constexpr uint32_t RASNP_Ip = 4;
inline constexpr uint32_t RASFP_Slip = 2;

// The record bytes of `size` (a size the platform reports) for the description, plus the
// alternate numbers behind it when there are any.
std::vector<uint8_t> BuildRasEntry(const RasEntryDescription& entry, uint32_t size);
// Copies the ANSI text, at most `maximum` bytes, nothing for an empty text.
void CopyStringToMemory(uint8_t* address, const std::string& text, size_t maximum);
// Asks the platform for the record size, writes the entry; 0 or a dial-up error code.
int32_t WriteRasEntry(const std::string& entryName, const RasEntryDescription& entry, const std::string& phoneBook);
// The text of an error code: system texts up to 600, dial-up texts from 601; "Error <n>" when
// the code has no text.
std::string GetRasErrorText(uint32_t code);
// The name New gives the program's entry: "VQ NULL MODEM CONNECTION", changed until no entry
// of `names` is equal to it.
std::string NewEntryName(const std::vector<std::string>& names);

} // namespace tunedeck::configurator::RAS
