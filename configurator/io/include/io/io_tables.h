// The I/O screen's tables and rules without Qt: the digital-input function table and the
// choice lists of the output, analog output and burst-overflow settings, the page set by
// device kind, the units and ranges of the output level fields, the analog output scaling,
// the encoder-equivalent output values, the travel direction values and the texts and
// colours of the state labels. The screen binds them to its controls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::configurator::io {

// One list entry: the text shown and the value sent to the drive (its item data).
struct ModeEntry {
    std::string text;
    int32_t value = 0;
    bool operator==(const ModeEntry&) const = default;
};

// ---- digital input functions ----

// Every input function name is shown in exactly this many characters.
constexpr size_t kInputFunctionTextLength = 28;
constexpr int kInputFunctionRows = 29;

struct InputFunctionRow {
    int16_t Mode = 0;
    std::string Text;  // padded with blanks or cut to 28 characters
    int16_t MinFirmware = 0;
};

// A name padded with blanks, or cut, to 28 characters.
std::string InputFunctionText(std::string_view name);
// The 29 rows as they stand for a device kind (gControllerType) and firmware (x 100): row 7
// is named by the firmware, row 6 is "Capture" (mode 16) on controller axes.
std::array<InputFunctionRow, kInputFunctionRows> InputFunctionTable(int16_t controllerType, double firmware);
// Whether each row is offered to a device kind; the flag belongs to the row, not the mode.
std::array<bool, kInputFunctionRows> InputFunctionOffered(int16_t controllerType);
// The entries of each of the six input lists: the offered rows the firmware knows, in row order.
std::vector<ModeEntry> InputFunctionEntries(int16_t controllerType, double firmware);

// ---- the other choice lists ----
std::vector<ModeEntry> OutputModeList(double firmware);
std::vector<ModeEntry> AnalogOutputModeList(double firmware);
std::vector<ModeEntry> BurstOverflowModeList();

// ---- page set ----
enum IOPage : int { kDriveIO = 0, kThermostat = 1, kEncoderOutput = 2, kTravelLimits = 3 };
constexpr int kIOPages = 4;

struct IOTabSet {
    std::array<bool, kIOPages> hidden{};
    int tabsPerRow = 4;
    bool operator==(const IOTabSet&) const = default;
};
IOTabSet ConfigureIOTabs(int16_t amplifierType, int16_t controllerType, int16_t driveFamily);
// The page the screen opens on when no opener presets one.
int InitialIOPage(int16_t amplifierType, int16_t driveFamily);

// ---- output level fields ----
enum class LevelKind { Speed, Current, Counts, NotApplicable };
// The kinds of the trigger and the reset level for an output function (O1MODE).
LevelKind TriggerLevelKind(int32_t o1mode);
LevelKind ResetLevelKind(int32_t o1mode);

struct LevelField {
    std::string units;
    std::string min, max;
    // Shown or hidden range labels; nullopt leaves their visibility as it is.
    std::optional<bool> rangeShown;
    std::string offLineText;
    bool enabled = true;
};
// How a level field of `kind` looks. `dipeak` is the drive's peak current as read (nullopt
// when not read or off-line), used by the current kind only.
LevelField LevelFieldFor(LevelKind kind, bool trigger, bool linearMotor, const std::optional<std::string>& dipeak);

// ---- analog output scaling ----
struct Scaling {
    std::string variable, type, units;
    bool operator==(const Scaling&) const = default;
};
Scaling ScalingFor(int32_t anout, bool linearMotor);

// ---- live display ----
// An analog input reply in millivolts as shown: "1.234 V". A reply that is no number, or a
// reading no analog input gives (1000 V or more, beyond the label's "##0.000"), is a failed
// read: nothing, and the label keeps its last reading.
std::optional<std::string> AnalogInputText(const std::string& reply);

// State label texts and colours (BGR as the screens give them).
constexpr uint32_t kYellow = 0x0000FFFF;
constexpr uint32_t kLightGrey = 0x00C0C0C0;
constexpr uint32_t kWhite = 0x00FFFFFF;
struct LabelState {
    std::string caption;
    uint32_t color = kLightGrey;
    bool operator==(const LabelState&) const = default;
};
// Inputs and the output in the live display: not 0 "On" grey, 0 "OFF" yellow.
LabelState LiveInputState(double value);
// Relay, remote enable and system input: 1 "On" grey, anything else "OFF" yellow.
LabelState LiveRelayState(double value);
// The poll of the thermostat and limit switches: 1 "ON" yellow, 0 "Off" grey, other values
// nothing; nothing either when the label already reads the new caption.
std::optional<LabelState> PollSwitchState(double value, const std::string& caption);
// Page loads and the output-function handler: not 0 `on` on yellow, 0 "Off" grey.
LabelState SwitchState(double value, const std::string& on = "ON");

// The velocity buffers: which of the four the inputs select. `modes` are the functions of
// inputs 1 to 3 (nullopt: no selection), `states` the "IN" reply (its first three
// characters are the inputs' states; controller axes pass "").
struct VelocityBuffers {
    bool enabled = false;
    int selected = -1;  // 0 to 3 when enabled
    bool operator==(const VelocityBuffers&) const = default;
};
VelocityBuffers SelectVelocityBuffer(const std::array<std::optional<int32_t>, 3>& modes, const std::string& states);
// The state of input n (1 to 3) in an "IN" reply; nullopt when the reply is shorter.
std::optional<double> InputStateOf(const std::string& states, int n);

// ---- thermostat ----
// The option a THERMODE value chooses: 1 to 5 their own, anything else "Disable Drive" (0).
int ThermodeOption(double value);

// ---- encoder-equivalent output ----
// optEncOut index 4 to 11 for an ENCOUT value; any other value shows 1024 (index 7).
int EncOutIndex(double encout);
// Lines (128 to 16384) and counts (512 to 65536) of an index.
int32_t EncOutLines(int index);
int32_t EncOutCounts(int index);
// The INDEXPOS list entry of a value: 45 to 315 in steps of 45 their own, else entry 0.
int IndexPosEntry(double indexpos);
// a / b (times c) written as a number (up to 15 significant digits); nullopt for a zero divisor.
std::optional<std::string> ResolutionText(double a, double b, double c = 1);
// The zero position scroll bar's bounds from the encoder resolution and the interpolation
// factor, each taken as a 16-bit integer; a bound whose product leaves -32768..32767 is nullopt
// (the bar keeps it). Both nullopt when a reading is not a 16-bit integer.
struct ZposBounds {
    std::optional<int32_t> lower, upper;
    bool operator==(const ZposBounds&) const = default;
};
ZposBounds ZposBoundsFor(const std::string& mencres, const std::string& sinintout);

// ---- travel direction ----
// The option a DIR reply (serial drive) or DIRECTION reply (VLSC axis) chooses.
int DirOptionFromDir(const std::string& reply);
int DirOptionFromDirection(const std::string& reply);
// A serial drive's assignment for an option: "DIR=1 0 0" from firmware 3.40, else "DIR=1".
std::string DirAssignment(int index, double firmware);
// The VLSC assignment: "DIRECTION=-1" or "DIRECTION=1".
std::string DirectionAssignment(int index);
// IDN 55 with bit 0 set for option 1, cleared (masked with 65534) for option 0.
int32_t Idn55Value(int32_t current, int index);
// From firmware 3.40 a serial drive must report "0 0 0" or "1 0 0".
bool DirTripleValid(const std::string& reply);

} // namespace tunedeck::configurator::io
