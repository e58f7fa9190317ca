// Dial-up networking of our own: a phone book of entries, dialing an entry into a
// connection with progress events, the connections (which outlive the program that dialed
// them), hanging up, and the texts of the error codes.
//
// The phone book is an INI file (profile layer): one section per entry, named by the entry;
// key "Record" holds the entry's record as upper-case hex, two digits a byte, and our own
// keys "Port" (the COM port number) and "Rate" (its baud rate) name the serial line of a
// null-modem link. The default phone book is "phonebook.ini" in the configuration folder.
//
// Two backends, chosen by the setting "Backend" under kSettingsKey: "system" (default) links
// the entry's serial line to a network interface of its own with our SLIP helper (the
// entry's address on our side, a route to the far end), which needs the right to make
// network interfaces; "simulated" runs the dialing's state sequence without touching any
// line, and fails with the code of the setting "Fail" (0: it connects) after the state of
// the setting "Fail State". The setting "Record Size" (1672, 1768, 1796 or 2088; default 1768)
// is the record size the size query reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tunedeck::dialup {

inline constexpr const char* kSettingsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\Dialup";

// Error codes as the dial-up services number them (600 and up) and system codes below.
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBufferTooSmall = 603;
inline constexpr uint32_t kCannotOpenPhonebook = 621;
inline constexpr uint32_t kCannotWritePhonebook = 624;
inline constexpr uint32_t kCannotFindPhonebookEntry = 623;
inline constexpr uint32_t kInvalidSize = 632;
inline constexpr uint32_t kPortNotAvailable = 633;
inline constexpr uint32_t kNoConnection = 668;
inline constexpr uint32_t kNoAnswer = 678;
inline constexpr uint32_t kServicesUnavailable = 711;
inline constexpr uint32_t kNoNetworkRight = 720;

// Connection states (RASCONNSTATE numbers).
inline constexpr uint32_t kOpenPort = 0;
inline constexpr uint32_t kPortOpened = 1;
inline constexpr uint32_t kConnectDevice = 2;
inline constexpr uint32_t kDeviceConnected = 3;
inline constexpr uint32_t kAllDevicesConnected = 4;
inline constexpr uint32_t kAuthenticate = 5;
inline constexpr uint32_t kAuthenticated = 14;
inline constexpr uint32_t kConnected = 0x2000;
inline constexpr uint32_t kDisconnected = 0x2001;

// The phone book's path: `phoneBook` as given, the default one when it is empty.
std::filesystem::path phoneBookPath(const std::string& phoneBook);

// The record size this platform reports (the setting "Record Size").
uint32_t recordSize();
// The size query: with no buffer, kBufferTooSmall and the size. With a buffer of at least
// the size, the entry's record (kCannotFindPhonebookEntry when there is none).
uint32_t getEntryProperties(const std::string& phoneBook, const std::string& entry, uint8_t* buffer,
                            uint32_t& size);
// Writes the entry's record (its size must be the platform's, and the record's first word
// the same): creates or replaces the entry. 0 or an error code.
uint32_t setEntryProperties(const std::string& phoneBook, const std::string& entry, const uint8_t* record,
                            uint32_t size);
uint32_t deleteEntry(const std::string& phoneBook, const std::string& entry);
// The entry names in the phone book's order; nothing when it cannot be read.
std::vector<std::string> entries(const std::string& phoneBook);

// The serial line of an entry: its COM port and rate (defaults 1 and 19200).
struct EntryLine {
    int port = 1;
    int baud = 19200;
};
EntryLine entryLine(const std::string& phoneBook, const std::string& entry);
uint32_t setEntryLine(const std::string& phoneBook, const std::string& entry, const EntryLine& line);

// Whether dial-up networking can be used here at all (the backend's own check).
bool available();

// A connection as the connection list holds it.
struct Connection {
    uint32_t handle = 0;
    std::string entry;
    std::string phoneBook;
};
std::vector<Connection> connections();
// Whether the entry (of that phone book) has a connection.
std::optional<Connection> connectionOf(const std::string& phoneBook, const std::string& entry);
uint32_t hangUp(uint32_t handle);

// Dialing. The events reach the caller through `post`, which runs each on the caller's
// thread in order (a dial returns before any of them runs).
struct DialEvents {
    std::function<void(uint32_t newState, uint32_t oldState)> stateChanged;
    // error 0 when none; state kConnected or kDisconnected; the connection's handle (0 when
    // not connected).
    std::function<void(uint32_t error, uint32_t state, uint32_t handle)> done;
    std::function<void(std::function<void()>)> post;
};
// Starts dialing; 0, or an error code when it could not start (no events then).
uint32_t dial(const std::string& phoneBook, const std::string& entry, DialEvents events);
// The text of a connection state ("Port opened", "Connected" ...).
std::string stateText(uint32_t state);

// Texts of error codes: dial-up codes (601 and up), and system codes (up to 600). Empty
// when the code has none.
std::string dialUpErrorText(uint32_t code);
std::string systemErrorText(uint32_t code);

} // namespace tunedeck::dialup
