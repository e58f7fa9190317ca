// The process-wide table of the controllers the server knows (128 entries; the index is
// the controller handle of every client call). Texts are kept within their field sizes
// (address and name 19 characters, serial number 9) and always terminated.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tunedeck::lanbox {

class CController;

inline constexpr int kIPTableSize = 128;
inline constexpr size_t kAddressChars = 19;
inline constexpr size_t kNameChars = 19;
inline constexpr size_t kSerialChars = 9;
inline constexpr size_t kNameCompareChars = 10;

struct IPTableEntry {
    std::string address = "0.0.0.0";
    std::string name;
    std::string serialNumber;  // in use exactly when not empty
    std::shared_ptr<CController> controller;
    bool changed = false;
    int32_t userCount = 0;
    int32_t dipSwitch = -1;
};

// The texts of the table as clients get them.
struct IPTableInfo {
    std::string names, addresses, serials, dips;
};

class IPTable {
public:
    IPTable() = default;
    IPTable(const IPTable&) = delete;
    IPTable& operator=(const IPTable&) = delete;

    // The table lock (re-entrant): hold it across a lookup and the change that follows.
    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(IPTableLock); }

    int FindByIP(std::string_view address);
    int FindBySerial(std::string_view serial);
    // Names agree when their first 10 characters do.
    int FindByName(std::string_view name);
    int FindByDIP(int32_t dip);
    int FindFreeEntry();
    // 0, 209 (empty address) or 212 (table full).
    int32_t AddEntry(std::string_view address, std::string_view serial, std::string_view name,
                     int32_t dip, std::shared_ptr<CController> controller);
    // 0 with the controller, 388 (index outside 0-127) or 389 (no controller).
    int32_t GetController(int index, std::shared_ptr<CController>& controller);
    int32_t ClearController(int index);
    // The forgotten controller, for destruction outside the lock; null when none.
    std::shared_ptr<CController> TakeController(int index);
    int32_t GetIP(int index, std::string& address);
    int32_t SetIP(int index, std::string_view address);
    int32_t GetSerial(int index, std::string& serial);
    int32_t GetEntry(int index, IPTableEntry& entry);
    int32_t SetChanged(int index, bool changed);
    int CountEntries();
    int32_t GetUserCount(int index);
    int32_t AddUser(int index);
    int32_t RemoveUser(int index);
    IPTableInfo BuildInfoLists();

private:
    static bool valid(int index) { return index >= 0 && index < kIPTableSize; }
    std::recursive_mutex IPTableLock;
    std::array<IPTableEntry, kIPTableSize> entries_;
};

// The one table of the process.
IPTable& TheIPTable();

} // namespace tunedeck::lanbox
