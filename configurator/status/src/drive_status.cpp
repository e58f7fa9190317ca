/*
 * Turns the drive's raw reply texts into the lines and lamp states of a status display, without
 * talking to the drive or the screen itself. decodeDriveStatus cuts STATUS and STATUS2 into
 * hexadecimal words with statusWord, and addSection turns the set bits of a word into lines taken
 * from two fixed tables. Table and reply share one order, so word k belongs to section k.
 * offlineStatus supplies texts of the same form for use without a drive, and the remaining
 * functions lay out the fault history. Nothing is remembered between calls.
 */
#include "status/drive_status.h"

#include "comm/replies.h"
#include "platform/vbrt.h"

#include <cctype>
#include <utility>

namespace tunedeck::status {

namespace {

// The bit is a position counted from 0 at the low end, so it goes into a shift and not directly
// into a mask.
struct BitText {
    int bit;
    const char* text;
};

struct Section {
    const char* title;
    const char* zeroItem;  // nullptr: a word of 0 shows no item (STATUS2)
    std::vector<BitText> bits;
};

// The order is fixed by the reply: decodeDriveStatus pairs section k with word k of STATUS, so a
// section moved or inserted here would be decoded from another section's word.
const std::vector<Section>& statusSections() {
    static const std::vector<Section> sections = {
        {"ENABLE STATUS",
         "Drive Enabled",
         {{0, "No Remote Enable"},
          {1, "No Software Enable"},
          {2, "No DIP Enable"},
          {3, "Fault Disable"},
          {4, "Velocity Loop Design Failure"},
          {5, "Encoder Not Initialized"}}},
        {"FAULT STATUS",
         "No Faults",
         {{0, "Drive Over Temperature"},
          {1, "Over Voltage"},
          {2, "Over Current"},
          {3, "Feedback Loss"},
          {4, "Under Voltage"},
          {5, "Motor Over Temperature"},
          {6, "Analog Supply Loss"},
          {7, "Over Speed"},
          {8, "EEPROM Fault"},
          {9, "E2PROM Checksum Fault"},
          {10, "No Compensation Loaded"},
          {11, "Foldback"},
          {13, "Overtravel Fault"},
          {14, "Position Deviation Fault"}}},
        {"SAFETY FEATURES",
         "Safety Features OK",
         {{0, "CW Limit Switch Tripped"},
          {1, "CCW Limit Switch Tripped"},
          {2, "Travel Limit Disabled"},
          {3, "Thermostat Override"},
          {4, "Drive Current Foldback Mode"},
          {5, "LIMDIS=0, CW switch not routed"},
          {6, "LIMDIS=0, CCW switch not routed"},
          {7, "Positive Overtravel (PFB>PMAX)"},
          {8, "Negative Overtravel (PFB<PMIN)"},
          {9, "Motor Current Foldback Mode"}}},
        {"SPECIAL MODES",
         "No Special Modes",
         {{0, "Step Mode"},
          {1, "Burnin Mode"},
          {2, "Zeroing Mode"},
          {3, "Gear Mode"},
          {4, "Motion Gating Mode"}}},
        {"HOLD POSITION STATUS",
         "No Hold Position Modes",
         {{0, "Serial HOLD Command"},
          {1, "DIP Switch HOLD (Sw 7 is On)"},
          {2, "Active Disable"},
          {3, "Limit Switch Tripped"},
          {4, "User I/O Hold (INxMODE=19)"},
          {5, "Internal Hold During Homing"},
          {11, "Analog Position Hold Before Homing"}}},
    };
    return sections;
}

// Same pairing as for STATUS. Shorter replies carry only the first four or five words, so the
// sections that may be absent have to stay at the end.
const std::vector<Section>& status2Sections() {
    static const std::vector<Section> sections = {
        {"FEEDBACK LOSS STATUS",
         nullptr,
         {{0, "Resolver Line Break"},
          {1, "R/DC Error Bit"},
          {2, "Sine Encoder Board Initialization Failed"},
          {3, "Encoder Line Break, A/B Input"},
          {4, "Encoder Line Break, Index Input"},
          {5, "Illegal Halls State"},
          {6, "Sine Encoder Line Break, C/D Input"},
          {7, "Sine Encoder A/B Lines Out of Range"},
          {8, "Sine Encoder Burst Overflow"},
          {9, "Line Break, External Feedback"}}},
        {"ANALOG SUPPLY FAULT STATUS",
         nullptr,
         {{0, "Positive Supply Fault"}, {1, "Negative Supply Fault"}, {2, "Pos and Neg Supply Fault"}}},
        {"OVERTRAVEL FAULTS",
         nullptr,
         {{0, "Numerical Position Deviation Fault"},
          {1, "PE exceeded PEMAX"},
          {2, "Positive Overtravel (PFB>PMAX)"},
          {3, "Negative Overtravel (PFB<PMIN)"}}},
        {"LIMIT SWITCHES STATUS",
         nullptr,
         {{0, "CW Limit Switch Tripped"}, {1, "CCW Limit Switch Tripped"}}},
        {"ENCODER INITIALIZATION STATUS",
         nullptr,
         {{0, "MENCRES, MPOLES, or low IENCSTART"},
          {1, "Phase A Current Mismatch"},
          {2, "Phase C Current Mismatch"},
          {3, "Limit Switch Tripped During Initialization"},
          {4, "Stillstart process failed because of internal time-out "},
          {5, "Stillstart too high velocity or too much motion (more than quarter of a rev) "},
          {6, "Stillstart internal verification failed "},
          {7, "Stillstart below minimum required movement"}}},
        {"OVER SPEED INITIALIZATION STATUS",
         nullptr,
         {{0, "Velocity Feedback > VOSPD"}, {1, "Velocity Feedback > 1.8 * VLIM"}}},
    };
    return sections;
}

const std::string kSeparator = "  " + std::string(30, '-');

// Appends a separator, the heading and one item for each set bit that the section lists. A set bit
// without an entry adds no item: a FAULT STATUS word of 1000 hex (bit 12) gives the heading alone,
// because the zero item is tied to the whole word being 0.
void addSection(std::vector<std::string>& lines, const Section& section, uint16_t word) {
    lines.push_back(kSeparator);
    lines.push_back(std::string("  ** ") + section.title + " **");
    if (word == 0 && section.zeroItem) lines.push_back(std::string("    o ") + section.zeroItem);
    for (const BitText& bit : section.bits)
        if (word & (1u << bit.bit)) lines.push_back(std::string("    o ") + bit.text);
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit. The cast to unsigned char is
// needed because toupper is undefined for negative values, which bytes above 127 can be.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A reply that is no number gives no lamp at all, so the caller can tell a failed read from a lamp
// that is off. Any value but 0 counts as on.
std::optional<Lamp> lampFor(std::string_view reply) {
    const auto v = configurator::CommReplies::ParseVariableValue(reply);
    if (!v) return std::nullopt;
    return Lamp{*v != 0};
}

// Words are five characters, a letter and four digits, with one blank between them, hence the step
// of 6 and the 1 that skips the letter. In "H0002 H0010", k = 1 starts at index 7 and yields 10
// hex, or 16.
uint16_t statusWord(std::string_view reply, int k) {
    const std::size_t start = 1 + 6 * static_cast<std::size_t>(k);  // 0-based
    uint32_t value = 0;
    // Four digits at most keep the value within 16 bits. A text that ends early, or a character
    // that is no digit, ends the word with what was read so far, which is 0 if nothing was.
    for (std::size_t i = start; i < start + 4 && i < reply.size(); ++i) {
        const int digit = hexDigit(reply[i]);
        if (digit < 0) break;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<uint16_t>(value);
}

// With the axis disabled the first word is 2, so bit 1 is set and the decoder lists "No Software
// Enable", in step with the ACTIVE, READY and SWEN lamps being off.
DefaultStatus offlineStatus(int16_t axisEnable) {
    DefaultStatus d;
    const bool enabled = axisEnable != 0;
    d.status = enabled ? "H0000 H0000 H0000 H0000 H0000" : "H0002 H0000 H0000 H0000 H0000";
    d.status2 = "H0000 H0000 H0000 H0000 H0000 H0000";
    // ACTIVE, READY, DRIVEOK, REMOTE, DIPEN, SWEN
    d.lamps = {Lamp{enabled}, Lamp{enabled}, Lamp{true}, Lamp{true}, Lamp{true}, Lamp{enabled}};
    return d;
}

// Takes the lines shown so far by value and returns them unchanged if neither reply can be used.
// flushAndBeep counts the replies refused for their length, at most one for each of the two texts.
StatusDecode decodeDriveStatus(int16_t commMode, int16_t amplifierType, std::string_view status,
                               std::string_view status2, std::vector<std::string> previous) {
    StatusDecode out;
    out.lines = std::move(previous);
    const bool hasStatus2 = amplifierType != 1;

    // The length must match exactly, because statusWord finds its words by position alone. The old
    // lines are cleared only after this test, so a garbled reply does not empty the list.
    if (status.size() != kStatusLength) {
        ++out.flushAndBeep;
    } else {
        out.lines.clear();
        if (commMode == 1) out.lines.push_back("             ** Off-Line Mode **");
        else if (commMode == 2) out.lines.push_back("              ** Demo Mode **");
        out.lines.push_back("");
        out.lines.push_back(" STATUS = (" + std::string(status) + ")");
        if (hasStatus2) out.lines.push_back(" STATUS2 = (" + std::string(status2) + ")");
        out.lines.push_back("");
        const auto& sections = statusSections();
        // All five sections are written even when their word is 0, since each has a zero item to
        // show.
        for (int k = 0; k < 5; ++k) addSection(out.lines, sections[k], statusWord(status, k));
    }

    // Amplifier type 1 has no STATUS2 here, so its text is neither checked for length nor decoded.
    if (!hasStatus2) return out;
    if (status2.size() < kStatus2ShortLength) {
        ++out.flushAndBeep;
        return out;
    }
    // The number of words follows from the length: four at the short length, five above it, and
    // six only at exactly the long length. The last test must come second, as a long reply also
    // passes the first.
    int words = 4;
    if (status2.size() > kStatus2ShortLength) words = 5;
    if (status2.size() == kStatus2LongLength) words = 6;
    const auto& sections = status2Sections();
    // Unlike the STATUS sections, these appear only when their word has a bit set.
    for (int k = 0; k < words; ++k) {
        const uint16_t word = statusWord(status2, k);
        if (word != 0) addSection(out.lines, sections[k], word);
    }
    return out;
}

std::vector<std::string> faultHistoryHead(std::string_view date, std::string_view time) {
    return {"FAULT HISTORY BUFFER    " + std::string(date) + "  " + std::string(time), "",
            " #| Flt# |Fault Message and Time of Fault", "--+------+-------------------------------"};
}

// Comm mode 2 is demo mode; any other value is headed as off-line.
std::vector<std::string> offlineFaultHistory(int16_t commMode) {
    return {commMode == 2 ? "           ** Demo Mode **" : "          ** Off-Line Mode **",
            "",
            " #|Flt#|Fault Message and Time of Fault",
            "--+----+-------------------------------",
            "",
            " ** NO FAULT INFORMATION AVAILABLE **"};
}

// Shifts the line so that the blank after the fault number lands at index 4, where the column bar
// replaces it. For amplifier type 1, "5 text" gets three blanks and "12 text" gets two, which
// gives "   5|text" and "  12|text". For the other types one blank is added when the gap is at
// index 3.
std::string prepareFaultLine(std::string_view line, int16_t amplifierType) {
    std::string out;
    if (amplifierType == 1) {
        out = (line.size() >= 2 && line[1] == ' ') ? "   " : "  ";
    } else if (line.size() >= 4 && line[3] == ' ') {
        out = " ";
    }
    out += line;
    // Short and empty lines are padded to five characters first, so that writing index 4 stays
    // inside the string.
    if (out.size() < 5) out.resize(5, ' ');
    out[4] = '|';
    return out;
}

std::string numberedFaultLine(long n, std::string_view line, int16_t amplifierType) {
    return vbrt::Format(static_cast<double>(n), "0#") + "|  " + prepareFaultLine(line, amplifierType);
}

}  // namespace tunedeck::status
