// Controller discovery and address assignment (RBOOTP): 64-byte UDP datagrams on port
// 5002, a discover from the server, a reply from every controller, an assign packet that
// gives a controller without address one from the IP pool file. RunRBOOTP brings the IP
// table up to date from the answers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tunedeck::registry {
class Registry;
}

namespace tunedeck::lanbox {

class IPTable;

inline constexpr uint32_t kRbootpMagic = 0x7F5E9017;
inline constexpr size_t kRbootpSize = 64;
inline constexpr int kPoolSize = 128;

enum RbootpOpcode : uint8_t { kRbootpDiscover = 0, kRbootpReply = 1, kRbootpAssign = 2 };

inline constexpr const char* kServerRegistryKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\TCPIP Control";
inline constexpr const char* kApiRegistryKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\API";

// One datagram, its fields decoded. Addresses are in network byte order.
struct RbootpPacket {
    uint8_t opcode = 0;
    uint32_t word = 0;         // reply: the controller's word; assign: echoed
    uint32_t address = 0;      // reply: current address (0: none); assign: the one given
    uint32_t mask = 0;         // assign: the subnet mask given
    uint32_t hostAddress = 0;  // discover: the host address the discovery runs on
    std::string serial;        // reply: at most 20 characters (its field)
    std::string name;          // reply: at most 12 characters (its field)
    int16_t dip = 0;
    uint8_t flags = 0;         // bit 0: the controller keeps its own address
};

// The checksum byte: the sum of all 64 bytes with byte 3 taken as 0, plus 1, modulo 256.
uint8_t RbootpChecksum(const uint8_t* packet64);
std::array<uint8_t, kRbootpSize> EncodeRbootp(const RbootpPacket& packet);
// A datagram of at least 64 bytes (the first 64 count) with the right magic and checksum;
// texts are bounded by their fields. Any opcode is returned; the caller checks it.
std::optional<RbootpPacket> DecodeRbootp(const uint8_t* data, size_t length);

// The subnet mask of an address's class: 255.0.0.0, 255.255.0.0, 255.255.255.0, else 0.0.0.0.
std::string ClassfulMask(const std::string& address);

struct IPPoolRecord {
    bool unusable = true;
    bool found = false;
    std::string address;  // at most 17 characters
    std::string mask;
    std::string serial;
    int16_t dip = 0;
    std::string name;
};
using IPPool = std::array<IPPoolRecord, kPoolSize>;

// Resets the items and fills them from the pool file ("address [mask]" per line). False
// when the file cannot be opened.
bool ReadIPPoolFile(const std::filesystem::path& path, IPPool& items);

// The first number of IPINI.ini (the reply time-out in milliseconds, clamped to 32 bits);
// nothing when the file cannot be read or does not begin with a number.
std::optional<int32_t> ReadIpIniReplyTimeout(const std::filesystem::path& file);

struct DiscoverySettings {
    // Where the datagrams go. Loopback has no broadcast, so tests name 127.0.0.1.
    std::string destination = "255.255.255.255";
    uint16_t port = 5002;
    clock::Duration gatherWait = std::chrono::milliseconds(100);  // per datagram
    clock::Duration passPause = std::chrono::milliseconds(100);   // after an assigning pass
    int assignPasses = 3;
    // The registry holding the pool file path, the chosen host address and the install
    // directory of IPINI.ini; null: the default store.
    std::shared_ptr<registry::Registry> registry;
    // The PC's addresses; empty: the IPv4 addresses of the interfaces that are up.
    std::optional<std::vector<std::string>> hostAddresses;
    // Picks the host address when there are several and none was chosen before; returns an
    // index (negative counts as 0). Null: the first address.
    std::function<int(const std::vector<std::string>&)> chooseAddress;
    // The fixed address of the serial-link controller, which keeps its address.
    std::string serialLinkIP;
    // Where IPINI.ini is looked for when the store names no install directory (the
    // server's own folder); empty: nowhere.
    std::filesystem::path defaultInstallDirectory;
};

// The IPv4 addresses of the interfaces that are up, loopback left out.
std::vector<std::string> HostAddresses();

// One exchange: a discover, the replies and (with `assign`) assign packets. The number of
// addresses handed out, or -1 with `error` set.
int RbootpExchange(IPPool& items, const std::string& hostAddress, bool assign, int32_t& error,
                   const DiscoverySettings& settings);

// If no entry has the address, adds one without controller (0, 209 or 212); else 0.
int32_t AddRBOOTPEntryToIPTable(IPTable& table, const std::string& address,
                                const std::string& name, const std::string& serial, int32_t dip);

// A full discovery with address assignment and the table update. 0 or an error id.
// Problems the user would be told about are logged and, when `notices` is given, appended
// there (in the order they arose) for a client to be told.
int32_t RunRBOOTP(IPTable& table, const DiscoverySettings& settings,
                  std::vector<std::string>* notices = nullptr);

} // namespace tunedeck::lanbox
