/*
 * Keeps a fixed-size, process-wide table of controllers, with address, serial number, name, DIP
 * switch and user count for each. The Find methods turn a key into an index, or -1, and the other
 * methods use that index to read or change the entry. Methods that touch entries hold the table
 * lock only for their own duration, so an index may refer to changed data by the next call. An
 * empty serial number marks a free slot.
 */
#include "lanbox/ip_table.h"

#include "lanbox/controller.h"
#include "lanbox/errors.h"

namespace tunedeck::lanbox {

namespace {
// Cuts at the first NUL and then at the limit, so stored texts and search keys are shortened alike
// and still compare equal.
std::string bounded(std::string_view text, size_t chars) {
    text = text.substr(0, text.find('\0'));
    return std::string(text.substr(0, chars));
}
} // namespace

// Built on the first call; the language makes that initialisation safe between threads.
IPTable& TheIPTable() {
    static IPTable table;
    return table;
}

int IPTable::FindByIP(std::string_view address) {
    const std::string a = bounded(address, kAddressChars);
    // Unused slots may hold an empty address, which an empty key would match.
    if (a.empty()) return -1;
    auto lk = Lock();
    for (int i = 0; i < kIPTableSize; ++i)
        if (entries_[i].address == a) return i;
    return -1;
}

int IPTable::FindBySerial(std::string_view serial) {
    const std::string s = bounded(serial, kSerialChars);
    auto lk = Lock();
    for (int i = 0; i < kIPTableSize; ++i)
        if (entries_[i].serialNumber == s) return i;
    return -1;
}

int IPTable::FindByName(std::string_view name) {
    const std::string n = bounded(name, kNameCompareChars);
    auto lk = Lock();
    // Both sides are cut to the same length, so names differing only beyond it count as equal and
    // the lowest index wins.
    for (int i = 0; i < kIPTableSize; ++i)
        if (entries_[i].name.substr(0, kNameCompareChars) == n) return i;
    return -1;
}

int IPTable::FindByDIP(int32_t dip) {
    // Limits the search to 0 to 16, so a stored value outside that range is never found.
    if (dip < 0 || dip > 16) return -1;
    auto lk = Lock();
    for (int i = 0; i < kIPTableSize; ++i)
        if (entries_[i].dipSwitch == dip) return i;
    return -1;
}

int IPTable::FindFreeEntry() {
    auto lk = Lock();
    for (int i = 0; i < kIPTableSize; ++i)
        if (entries_[i].serialNumber.empty()) return i;
    return -1;
}

// For a known address only the controller is replaced; serial, name and DIP switch keep their old
// values.
int32_t IPTable::AddEntry(std::string_view address, std::string_view serial, std::string_view name,
                          int32_t dip, std::shared_ptr<CController> controller) {
    if (bounded(address, kAddressChars).empty()) return kErrInvalidAddress;
    // Held across search and write so two threads cannot claim one slot. FindByIP and
    // FindFreeEntry lock again, so the lock must allow the same thread to re-enter.
    auto lk = Lock();
    int i = FindByIP(address);
    if (i >= 0) {
        entries_[i].controller = std::move(controller);
        return 0;
    }
    i = FindFreeEntry();
    if (i < 0) return kErrTableFull;
    auto& e = entries_[i];
    e.address = bounded(address, kAddressChars);
    e.serialNumber = bounded(serial, kSerialChars);
    e.name = bounded(name, kNameChars);
    e.controller = std::move(controller);
    e.dipSwitch = dip;
    return 0;
}

int32_t IPTable::GetController(int index, std::shared_ptr<CController>& controller) {
    if (!valid(index)) return kErrBadIndex;
    auto lk = Lock();
    if (!entries_[index].controller) return kErrNoController;
    // The shared pointer copy keeps the controller alive after the lock is released, even if the
    // entry is cleared. On an error the argument is left unchanged.
    controller = entries_[index].controller;
    return 0;
}

int32_t IPTable::ClearController(int index) {
    if (!valid(index)) return kErrBadIndex;
    auto lk = Lock();
    entries_[index].controller.reset();
    return 0;
}

std::shared_ptr<CController> IPTable::TakeController(int index) {
    if (!valid(index)) return nullptr;
    auto lk = Lock();
    // Moving the pointer out empties the entry and leaves the release to the caller, outside the
    // lock; ClearController drops it while the lock is held.
    return std::move(entries_[index].controller);
}

int32_t IPTable::GetIP(int index, std::string& address) {
    if (!valid(index)) return kErrBadIndex;
    auto lk = Lock();
    address = entries_[index].address;
    return 0;
}

int32_t IPTable::SetIP(int index, std::string_view address) {
    if (!valid(index)) return kErrBadIndex;
    auto lk = Lock();
    entries_[index].address = bounded(address, kAddressChars);
    return 0;
}

int32_t IPTable::GetSerial(int index, std::string& serial) {
    if (!valid(index)) return kErrBadIndex;
    auto lk = Lock();
    serial = entries_[index].serialNumber;
    return 0;
}

int32_t IPTable::GetEntry(int index, IPTableEntry& entry) {
    if (!valid(index)) return kErrBadIndex;
    auto lk = Lock();
    // Copies the whole entry under one lock, so its fields belong together, unlike values fetched
    // by separate calls.
    entry = entries_[index];
    return 0;
}

int32_t IPTable::SetChanged(int index, bool changed) {
    if (!valid(index)) return kErrBadIndex;
    auto lk = Lock();
    entries_[index].changed = changed;
    return 0;
}

int IPTable::CountEntries() {
    auto lk = Lock();
    int n = 0;
    for (const auto& e : entries_) n += e.serialNumber.empty() ? 0 : 1;
    return n;
}

int32_t IPTable::GetUserCount(int index) {
    // Signals a bad index with -1 rather than kErrBadIndex, because the return value is a count.
    if (!valid(index)) return -1;
    auto lk = Lock();
    return entries_[index].userCount;
}

int32_t IPTable::AddUser(int index) {
    if (!valid(index)) return kErrBadIndex;
    auto lk = Lock();
    ++entries_[index].userCount;
    return 0;
}

int32_t IPTable::RemoveUser(int index) {
    if (!valid(index)) return kErrBadIndex;
    auto lk = Lock();
    // Stops at zero, so a surplus removal still returns 0.
    if (entries_[index].userCount > 0) --entries_[index].userCount;
    return 0;
}

IPTableInfo IPTable::BuildInfoLists() {
    IPTableInfo info;
    auto pad = [](std::string& to, const std::string& text, size_t width) {
        to += text;
        if (text.size() < width) to.append(width - text.size(), '\n');
    };
    auto lk = Lock();
    for (const auto& e : entries_) {
        if (e.serialNumber.empty()) continue;
        pad(info.names, e.name, 19);
        pad(info.addresses, e.address, 19);
        pad(info.serials, e.serialNumber, 9);
        // Not padded; each number is followed by a comma, as in "3,7,".
        info.dips += std::to_string(e.dipSwitch) + ",";
    }
    return info;
}

} // namespace tunedeck::lanbox
