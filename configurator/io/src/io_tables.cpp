/*
 * Holds the rules that turn drive replies, mode numbers and firmware levels into what an I/O
 * screen shows, and turn screen choices back into command text or register values. The functions
 * keep no state between calls, so a result follows from the arguments alone. For input functions,
 * a constant table is turned into display rows, paired by index with per-controller flags, then
 * filtered by firmware into list entries. Output modes lead to a kind of level, and that kind to
 * the units, limits and texts of a level field.
 */
#include "io/io_tables.h"

#include "comm/globals.h"
#include "comm/replies.h"
#include "platform/vbrt.h"

#include <cmath>

namespace tunedeck::configurator::io {

namespace {

// The position in the table and the mode number part ways after row 10, because 11 and 16 have no
// row: row 11 carries mode 12. Look modes up through the mode field, not by index.
struct RowDef {
    int16_t mode;
    const char* text;
    int16_t minFirmware;
    bool serial, sercos, vlsc;
};

// Row 7's text is chosen by firmware and row 6 is replaced on controller axes (below).
constexpr RowDef kRows[kInputFunctionRows] = {
    {0, "No Function", 210, true, true, false},
    {1, "CW Limit Switch", 210, true, true, true},
    {2, "CCW Limit Switch", 210, true, true, true},
    {3, "Gear Disable Input", 210, true, false, false},
    {4, "Gear Mask Input", 210, true, false, false},
    {5, "Gear A Input", 210, true, false, false},
    {6, "Gear B Input", 210, true, true, true},
    {7, "Trigger Incremental Move", 310, true, false, false},
    {8, "Use ILIM2 as Current Limit", 310, true, true, false},
    {9, "Switch Opmode from 1 to 3", 310, true, false, false},
    {10, "Home Switch", 310, true, true, true},
    {12, "Move to Home Switch", 310, true, false, false},
    {13, "Trigger Absolute Move", 310, true, false, false},
    {14, "MIDIST/MISPEED Selection MSB", 310, true, false, false},
    {15, "MIDIST/MISPEED Selection LSB", 310, true, false, false},
    {17, "Trigger Active Disable", 210, true, true, false},
    {18, "Control Fault Relay", 310, true, false, false},
    {19, "Hold Position", 210, true, false, false},
    {20, "Switch from OPMODE 1 TO 4", 340, true, false, false},
    {21, "Triger MI with no lookahead buffer", 350, true, false, false},
    {22, "Divider Head 1", 650, true, false, false},
    {23, "Divider Head 2", 650, true, false, false},
    {24, "Switch from OPMODE 4 TO 8", 340, true, false, false},
    {25, "Clear faults", 340, true, false, false},
    {26, "Burst PFB on EncSim", 350, true, false, false},
    {27, "Control Fault Relay 2", 610, true, false, false},
    {28, "MIDIST/MISPEED bit 2", 650, true, false, false},
    {29, "MIDIST/MISPEED bit 3", 650, true, false, false},
    {30, "Trigger Absolute Move Buffer", 650, true, false, false},
};

// Both kinds get the Capture row in place of Gear B.
bool controllerAxis(int16_t kind) { return kind == kSercosDrive || kind == kVlscAxis; }

LabelState grey(const char* caption) { return {caption, kLightGrey}; }
LabelState yellow(const char* caption) { return {caption, kYellow}; }

} // namespace

// Cuts or pads to one fixed width, so table texts have equal length and a comparison must use the
// padded form.
std::string InputFunctionText(std::string_view name) {
    std::string t(name.substr(0, std::min(name.size(), kInputFunctionTextLength)));
    t.resize(kInputFunctionTextLength, ' ');
    return t;
}

std::array<InputFunctionRow, kInputFunctionRows> InputFunctionTable(int16_t controllerType, double firmware) {
    std::array<InputFunctionRow, kInputFunctionRows> rows;
    for (int i = 0; i < kInputFunctionRows; ++i) {
        const RowDef& d = kRows[i];
        std::string text = d.text;
        // Row 7 keeps its minimum of 310, so firmware 310 to 329 is offered the incremental move
        // text and 330 onwards this one.
        if (i == 7 && firmware >= 330) text = "Trigger MI or Jog";
        rows[size_t(i)] = {d.mode, InputFunctionText(text), d.minFirmware};
    }
    // Must replace the same index whose sercos and vlsc flags are true in the table. Those flags
    // stand for Capture, mode 16, and not for Gear B, which carries a false-free row just for this
    // swap.
    if (controllerAxis(controllerType)) rows[6] = {16, InputFunctionText("Capture"), 310};
    return rows;
}

std::array<bool, kInputFunctionRows> InputFunctionOffered(int16_t controllerType) {
    std::array<bool, kInputFunctionRows> offered{};
    for (int i = 0; i < kInputFunctionRows; ++i) {
        const RowDef& d = kRows[i];
        // An unknown controller type is offered nothing, which leaves its list of entries empty.
        offered[size_t(i)] = controllerType == kSerialDrive   ? d.serial
                             : controllerType == kSercosDrive ? d.sercos
                             : controllerType == kVlscAxis    ? d.vlsc
                                                              : false;
    }
    return offered;
}

std::vector<ModeEntry> InputFunctionEntries(int16_t controllerType, double firmware) {
    const auto rows = InputFunctionTable(controllerType, firmware);
    const auto offered = InputFunctionOffered(controllerType);
    std::vector<ModeEntry> entries;
    // Both arrays are walked by the same index, so they must keep the same row order. On a VLSC
    // axis with firmware 310 the entries have modes 1, 2, 16 and 10, so a list position is not a
    // mode.
    for (size_t i = 0; i < rows.size(); ++i)
        if (offered[i] && firmware >= rows[i].MinFirmware) entries.push_back({rows[i].Text, rows[i].Mode});
    return entries;
}

std::vector<ModeEntry> OutputModeList(double firmware) {
    std::vector<ModeEntry> l = {{"Disabled", 0},
                                {"Indicates Speed > Trig Level", 1},
                                {"Indicates Current Out > Trig Level", 2},
                                {"Foldback Indicator", 3},
                                {"Trig Level < Speed < Reset Level", 4},
                                {"OFF=drive disabled or active disable", 5},
                                {"Motion Complete (STOPPED)", 6},
                                {"In Position (INPOS)", 7},
                                {"Indicates Speed < Trig Level", 8},
                                {"Trig Level < PFB < Reset Level", 9}};
    // Goes in ahead of mode 10, so from firmware 340 position 10 holds mode 11 and position 11
    // holds mode 10. Select by the stored number.
    if (firmware >= 340) l.push_back({"ON = Encoder Init Complete", 11});
    l.push_back({"ON = Drive is active", 10});
    l.push_back({"PFB burst done", 13});
    return l;
}

std::vector<ModeEntry> AnalogOutputModeList(double firmware) {
    std::vector<ModeEntry> l = {{"Velocity Tachometer", 0},    {"Current Monitor", 1},
                                {"Velocity Error Monitor", 2}, {"Torque Command Out", 3},
                                {"Position Error", 5},         {"Position Feedback", 8}};
    // Modes 4, 6 and 7 are not listed, so here too the position differs from the mode.
    if (firmware >= 340) l.push_back({"Velocity Compensator Output", 9});
    l.push_back({"VEXT", 10});
    return l;
}

std::vector<ModeEntry> BurstOverflowModeList() {
    return {{"Ignore Burst Overflow Fault", 0}, {"Burst Overflow Fault if Frequency > 2.5 MHz", 1}};
}

IOTabSet ConfigureIOTabs(int16_t amplifierType, int16_t controllerType, int16_t driveFamily) {
    IOTabSet s;
    if (amplifierType == 1) {
        s.hidden[kDriveIO] = true;
        s.hidden[kEncoderOutput] = false;
        s.tabsPerRow = 3;
    } else {
        s.hidden[kDriveIO] = false;
        const bool serial = controllerType == kSerialDrive;
        s.hidden[kEncoderOutput] = !serial;
        s.tabsPerRow = serial ? 4 : 3;
    }
    // Runs last on purpose: for this family it overrides whatever the amplifier and controller
    // types chose above. Moving it up would let those branches hide the pages again.
    if (driveFamily == 1) {
        s.hidden[kDriveIO] = false;
        s.hidden[kEncoderOutput] = false;
        s.hidden[kTravelLimits] = false;
        s.hidden[kThermostat] = true;
        s.tabsPerRow = 3;
    }
    return s;
}

// Mirrors the tab rules: the one combination that hides the drive I/O page opens on the thermostat
// page instead. Change both together.
int InitialIOPage(int16_t amplifierType, int16_t driveFamily) {
    return amplifierType == 1 && driveFamily != 1 ? kThermostat : kDriveIO;
}

// The numbers are those of the output mode list. Modes 5, 6, 7 and 11 fall to the default.
LevelKind TriggerLevelKind(int32_t m) {
    switch (m) {
    case 1: case 4: case 8: return LevelKind::Speed;
    case 2: return LevelKind::Current;
    case 3: case 9: case 10: case 13: return LevelKind::Counts;
    default: return LevelKind::NotApplicable;
    }
}

// Modes 1, 2 and 8 compare against a single level, so they have a trigger kind but no reset kind.
// Mode 4 is a speed window and needs both.
LevelKind ResetLevelKind(int32_t m) {
    switch (m) {
    case 4: return LevelKind::Speed;
    case 3: case 9: case 10: case 13: return LevelKind::Counts;
    default: return LevelKind::NotApplicable;
    }
}

// The trigger flag affects just the off-line text; units and limits are the same for both levels.
LevelField LevelFieldFor(LevelKind kind, bool trigger, bool linearMotor, const std::optional<std::string>& dipeak) {
    LevelField f;
    switch (kind) {
    case LevelKind::Speed:
        f.units = linearMotor ? "mm/sec" : "RPM";
        f.min = "0";
        f.max = "15000";
        // The limits are filled in for a linear motor too, but are not marked to be shown.
        f.rangeShown = !linearMotor;
        f.offLineText = trigger ? "9000" : "7500";
        break;
    case LevelKind::Current:
        // The drive's peak current is in tenths of an amp.
        f.units = dipeak ? "x 0.1% of " + vbrt::FormatDecimal(vbrt::CStr(vbrt::Val(*dipeak) / 10), "####0.0") + " amps"
                         : "x 0.1% of DIPEAK";
        f.min = "0";
        f.max = "1000";
        f.offLineText = "9000";
        break;
    case LevelKind::Counts:
        f.units = "counts";
        f.min = "-2147483647";
        f.max = "2147483647";
        f.rangeShown = true;
        f.offLineText = trigger ? "-2147483647" : "2147483647";
        break;
    case LevelKind::NotApplicable:
        f.units = " ";
        f.min = " ";
        f.max = " ";
        f.offLineText = "Not applicable";
        f.enabled = false;
        break;
    }
    return f;
}

// Modes 5 and 8, and any number not listed, get the position scaling.
Scaling ScalingFor(int32_t anout, bool linearMotor) {
    switch (anout) {
    case 0: case 2: case 9:
        return {"VSCALE", "Velocity Scaling", linearMotor ? "mm/sec/10V of Output" : "RPM/10V of Output"};
    case 1: case 3:
        return {"ISCALE", "Current Scaling", "x 0.1% of peak/10V"};
    default:
        return {"PSCALE", "Position Scaling", "Counts/10V of Output"};
    }
}

// The reply is in millivolts: 1500 becomes "1.500 V". A reply that does not parse, or a magnitude
// of a million or more, gives no text.
std::optional<std::string> AnalogInputText(const std::string& reply) {
    const auto mv = CommReplies::ParseVariableValue(reply);
    if (!mv || std::fabs(*mv) >= 1e6) return std::nullopt;
    return vbrt::FormatDecimal(vbrt::CStr(*mv / 1000), "##0.000") + " V";
}

LabelState LiveInputState(double value) { return value != 0 ? grey("On") : yellow("OFF"); }
// Stricter than the input rule: a value of 2 reads "OFF" here but "On" for an input.
LabelState LiveRelayState(double value) { return value == 1 ? grey("On") : yellow("OFF"); }

// Returns nothing when the caption already matches or the value is neither 0 nor 1, so the caller
// can leave the label alone. The caption comparison is case-sensitive.
std::optional<LabelState> PollSwitchState(double value, const std::string& caption) {
    if (value == 1 && caption != "ON") return yellow("ON");
    if (value == 0 && caption != "Off") return grey("Off");
    return std::nullopt;
}

LabelState SwitchState(double value, const std::string& on) {
    return value != 0 ? LabelState{on, kYellow} : grey("Off");
}

// Inputs count from 1, one character each: input 2 of "011" is 1. Zero must be refused before n -
// 1 becomes an offset.
std::optional<double> InputStateOf(const std::string& states, int n) {
    if (n < 1 || size_t(n) > states.size()) return std::nullopt;
    return vbrt::Val(states.substr(size_t(n - 1), 1));
}

VelocityBuffers SelectVelocityBuffer(const std::array<std::optional<int32_t>, 3>& modes, const std::string& states) {
    bool trigger = false, msb = false, lsb = false;
    double msbState = 0, lsbState = 0;
    for (int n = 1; n <= 3; ++n) {
        const auto& m = modes[size_t(n - 1)];
        // An input without a known mode is skipped. As three functions are needed from three
        // inputs, one gap is enough to give the default result.
        if (!m) continue;
        // A later input with the same function counts over an earlier one.
        if (*m == 7) trigger = true;
        if (*m == 14) {
            msb = true;
            msbState = InputStateOf(states, n).value_or(0);
        }
        if (*m == 15) {
            lsb = true;
            lsbState = InputStateOf(states, n).value_or(0);
        }
    }
    if (!(trigger && msb && lsb)) return {};
    // With modes 7, 14 and 15 and states "110", the high bit is 1 and the low bit 0, which selects
    // box 2.
    const double buffer = 2 * msbState + lsbState;
    // An input state other than 0 or 1 selects no box.
    const int selected = buffer >= 0 && buffer <= 3 && buffer == std::floor(buffer) ? int(buffer) : -1;
    return {true, selected};
}

// Whole numbers 1 to 5 pass through; others, such as 2.5 or 6, give 0.
int ThermodeOption(double value) {
    return value >= 1 && value <= 5 && value == std::floor(value) ? int(value) : 0;
}

// Inverse of EncOutLines for indexes 4 to 11, that is 128 to 16384 lines. An unmatched value gives
// 7, the index of 1024 lines.
int EncOutIndex(double encout) {
    for (int i = 4; i <= 11; ++i)
        if (encout == EncOutLines(i)) return i;
    return 7;
}

int32_t EncOutLines(int index) { return int32_t(1) << (index + 3); }
// Four counts per line: index 7 gives 1024 lines and 4096 counts.
int32_t EncOutCounts(int index) { return int32_t(1) << (index + 5); }

// Exact multiples of 45 from 45 to 315 map to 1 to 7, so 90 gives 2; other values, 0 included,
// give 0.
int IndexPosEntry(double v) {
    for (int e = 1; e <= 7; ++e)
        if (v == 45.0 * e) return e;
    return 0;
}

std::optional<std::string> ResolutionText(double a, double b, double c) {
    if (b == 0) return std::nullopt;
    return vbrt::CStr(a * c / b);
}

ZposBounds ZposBoundsFor(const std::string& mencres, const std::string& sinintout) {
    const auto m = vbrt::tryCInt(vbrt::Val(mencres));
    const auto s = vbrt::tryCInt(vbrt::Val(sinintout));
    if (!m || !s) return {};
    // A bound outside the signed 16-bit range is left empty instead of being wrapped. A product of
    // 16384 just fits, giving -32768 and 32767.
    auto fit = [](long v) -> std::optional<int32_t> {
        if (v < -32768 || v > 32767) return std::nullopt;
        return int32_t(v);
    };
    const long sm = long(*s) * long(*m);
    return {fit(sm * -2), fit(sm * 2 - 1)};
}

// Reads the first character alone, so "1 0 0" gives 1 and an empty reply gives 0.
int DirOptionFromDir(const std::string& reply) {
    return vbrt::Val(reply.substr(0, std::min<size_t>(1, reply.size()))) == 0 ? 0 : 1;
}

// For "-1" the first character is the minus sign, whose value is 0, so the reply still maps to
// option 0.
int DirOptionFromDirection(const std::string& reply) {
    return vbrt::Val(reply.substr(0, std::min<size_t>(1, reply.size()))) == 1 ? 1 : 0;
}

// From firmware 340 the assignment carries three values, in the shape DirTripleValid accepts.
std::string DirAssignment(int index, double firmware) {
    return "DIR=" + std::to_string(index) + (firmware >= 340 ? " 0 0" : "");
}

std::string DirectionAssignment(int index) { return index == 0 ? "DIRECTION=-1" : "DIRECTION=1"; }

// Direction is bit 0: 5 with index 0 becomes 4, and 4 with index 1 becomes 5. The clearing mask
// also drops bits above 15.
int32_t Idn55Value(int32_t current, int index) { return index == 1 ? (current | 1) : (current & 65534); }

bool DirTripleValid(const std::string& reply) { return reply == "0 0 0" || reply == "1 0 0"; }

} // namespace tunedeck::configurator::io
