// The serial drive's status words and fault history as the status screen shows them: the
// STATUS / STATUS2 decoder, the off-line default replies, the signal lamps, and the lines of
// the fault-history listing. No Qt: the status screen binds these.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace tunedeck::status {

// ---------------------------------------------------------------------------------------
// Signal lamps ("On" on light grey when the reply's number is not 0, "OFF" on yellow when it
// is 0). A reply that is no number is a failed read: no lamp (the lamp keeps its state),
// never the "OFF" a garbled reply would read as.

struct Lamp {
    bool on = false;
    const char* caption() const { return on ? "On" : "OFF"; }
    // Background as 0x00BBGGRR.
    uint32_t backColor() const { return on ? 0xC0C0C0u : 0x00FFFFu; }
};
std::optional<Lamp> lampFor(std::string_view reply);

// The six lamp variables of the status page, in the order they are read.
inline constexpr std::array<const char*, 6> kLampVariables = {"ACTIVE", "READY",  "DRIVEOK",
                                                              "REMOTE", "DIPEN", "SWEN"};

// ---------------------------------------------------------------------------------------
// Status words

inline constexpr std::size_t kStatusLength = 29;        // STATUS: five words
inline constexpr std::size_t kStatus2ShortLength = 23;  // STATUS2: four words
inline constexpr std::size_t kStatus2LongLength = 35;   // STATUS2: six words

// Word k (from 0) of a reply: the leading hexadecimal digits of its four characters after
// the "H" (characters 2 + 6k to 5 + 6k, 1-based), as a 16-bit value; no digit gives 0.
uint16_t statusWord(std::string_view reply, int k);

// The replies shown off-line and in demo mode, and the lamps that go with them (in the order
// of kLampVariables).
struct DefaultStatus {
    std::string status;
    std::string status2;
    std::array<Lamp, 6> lamps;
};
DefaultStatus offlineStatus(int16_t axisEnable);

// What a refresh of the status list does: the list (kept as it was when STATUS has the wrong
// length), and how many times the caller flushes the serial input and beeps (one for a bad
// STATUS, one for a short STATUS2).
struct StatusDecode {
    std::vector<std::string> lines;
    int flushAndBeep = 0;
};
// commMode 0 on-line, 1 off-line, 2 demo; amplifierType 1 has no STATUS2. `previous` is the
// list as it stands on the screen.
StatusDecode decodeDriveStatus(int16_t commMode, int16_t amplifierType, std::string_view status,
                               std::string_view status2, std::vector<std::string> previous);

// ---------------------------------------------------------------------------------------
// Fault history listing

// The four head lines of the on-line listing; date "mm-dd-yyyy" and time "hh:mm:ss".
std::vector<std::string> faultHistoryHead(std::string_view date, std::string_view time);
// The whole listing off-line (commMode 1) or in demo (2).
std::vector<std::string> offlineFaultHistory(int16_t commMode);
// A drive's reply line made ready for the table: blanks put in front by amplifier type so the
// fault number ends in column 4, then a bar in column 5. A line too short for the bar is
// padded with blanks first, so it is never cut.
std::string prepareFaultLine(std::string_view line, int16_t amplifierType);
// The listing line for reply line n (from 1): "01|  " + the prepared line.
std::string numberedFaultLine(long n, std::string_view line, int16_t amplifierType);

}  // namespace tunedeck::status
