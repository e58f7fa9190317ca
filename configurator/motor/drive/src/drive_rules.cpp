/*
 * Turns drive replies, typed voltages and device kinds into the values and texts that the screens
 * show, with functions that keep no state between calls. Replies are cut at separators or read as
 * numbers, and one that lacks them gives a default or an empty text instead of an error. Bus
 * voltages share one clamp, a controller's DIP number becomes a bit text before it is split into
 * switches, and captions, modes and wizard steps follow from device kind, family or firmware.
 */
#include "motor/drive/drive_rules.h"

#include "platform/vbrt.h"

#include <cmath>

namespace tunedeck::configurator::drivecfg {

namespace {

// The test keeps substr from throwing when `pos` lies beyond the end; callers may pass the
// position after a separator that ends the text.
std::string after(std::string_view text, std::size_t pos) {
    return pos >= text.size() ? std::string() : std::string(text.substr(pos));
}

} // namespace

std::string feedbackName(int16_t feedbackType) {
    switch (feedbackType) {
    case 0: return "Resolver";
    case 1: return "Encoder";
    case 2: return "Sine Encoder";
    default: return "Unknown";
    }
}

SercosVersions parseIdn30(std::string_view text) {
    SercosVersions v;
    const auto first = text.find(' ');
    // Without a blank `first` is npos and the whole text becomes the amplifier version. "A B C"
    // gives amplifier "A" and sercos "C"; the part between the blanks is dropped.
    v.amplifier = std::string(text.substr(0, first));
    if (first != std::string_view::npos) {
        const auto second = text.find(' ', first + 1);
        if (second != std::string_view::npos) v.sercos = after(text, second + 1);
    }
    return v;
}

std::string motionControllerFirmware(std::string_view reply) {
    const auto eq = reply.find('=');
    // A reply without "=" is searched from its start. "V=2.0.0 x" gives "2.0.0 " with its closing
    // blank kept.
    const std::string rest = eq == std::string_view::npos ? std::string(reply) : after(reply, eq + 1);
    // A blank right after the "=" belongs to the reply's form, not to the version.
    const auto blank = rest.find(' ', 1);
    if (rest.empty() || blank == std::string::npos) return {};
    return rest.substr(0, blank + 1);
}

VlscVersions parseVlscVersion(std::string_view reply) {
    VlscVersions v;
    const auto eq = reply.find('=');
    const std::string rest = eq == std::string_view::npos ? std::string(reply) : after(reply, eq + 1);
    // The comma is looked for only after the "=", while the line feed below is looked for in the
    // whole reply.
    const auto comma = rest.find(',');
    if (comma != std::string::npos) v.controller = rest.substr(0, comma);
    const auto lf = reply.find('\n');
    // With a line feed at index 10 the amplifier text starts at index 15. A reply that ends before
    // the start leaves it empty, and one with fewer than ten characters left gives what there is.
    const std::size_t start = lf == std::string_view::npos ? 4 : lf + 5;
    if (start < reply.size()) v.amplifier = std::string(reply.substr(start, 10));
    return v;
}

std::vector<std::string> offLineDriveLines(bool controllerKind) {
    if (controllerKind)
        return {" ",
                " Amplifier:  Vantorq VELTRA",
                " Feedback Type:  Resolver",
                " Amplifier Firmware Version Number:  3.3.0",
                " ",
                " Controller:  Vantorq VELTRA MC",
                " VELTRA MC Firmware Version Number:  2.0.0",
                " Sercos Firmware Version Number:  2.0.0"};
    return {"",
            " The following information was detected:",
            "    Off-Line/Demo Communications Mode",
            "    Feedback Type: Resolver",
            "    6 Amp continuous; 12 Amp peak rating",
            "    Firmware Version 1.2.0",
            "    Opt 0#",
            "    Serial No.: 12-3465-78",
            "    Runtime: 316:45"};
}

namespace {

// Both ways in, the lenient and the strict reading, end here, so they share limits and number
// format: 5 becomes 10 and 900 becomes 850.
std::string clampedBusVoltage(double v) {
    if (v < kMinBusVoltage) v = kMinBusVoltage;
    if (v > kMaxBusVoltage) v = kMaxBusVoltage;
    return vbrt::FormatDecimal(vbrt::CStr(v), "");
}

} // namespace

std::string clampBusVoltage(std::string_view text) { return clampedBusVoltage(vbrt::Val(text)); }

std::optional<std::string> typedBusVoltage(std::string_view text) {
    // The strict reading refuses "3x0", where clampBusVoltage would take the leading 3 and raise
    // it to 10.
    const auto v = vbrt::TypedNumber(text);
    if (!v) return std::nullopt;
    return clampedBusVoltage(*v);
}

int busVoltageOption(std::string_view reply, bool nanoClass) {
    if (reply == "325") return 0;
    if (reply == "160") return 1;
    if (reply == "80" && nanoClass) return 3;
    // A reply of "80" from a drive outside the NANO class also lands here, as does "325.0", since
    // the texts must match exactly.
    return 2;
}

bool voltageCodedFamily(std::string_view familyDescription) {
    return familyDescription.find("Auriga XT") != std::string_view::npos ||
           familyDescription.find("Flatring Rotary") != std::string_view::npos;
}

char voltageDigit(std::string_view modelDescription) {
    // The zero character for a name that is too short equals neither '1' nor '2', so such a motor
    // never raises a mismatch.
    return modelDescription.size() >= 2 ? modelDescription[1] : '\0';
}

int busDialogPreselection(std::string_view familyDescription, std::string_view modelDescription,
                          const std::string* vbusReply) {
    // For a coded family the motor's name alone decides and the VBUS reply is ignored; a digit
    // other than '1' preselects 325 V.
    if (voltageCodedFamily(familyDescription)) return voltageDigit(modelDescription) == '1' ? 1 : 0;
    return vbusReply && vbrt::Val(*vbusReply) == 160 ? 1 : 0;
}

std::string voltageMismatchLine(std::string_view familyDescription,
                                std::string_view modelDescription, int selectedOption) {
    if (!voltageCodedFamily(familyDescription)) return {};
    const char digit = voltageDigit(modelDescription);
    if (digit == '1' && selectedOption == 0) return "The motor and drive voltages DO NOT MATCH.";
    if (digit == '2' && selectedOption == 1) return "The Motor and Drive Voltages do NOT match.";
    return {};
}

std::string dipBitText(double value) {
    // Written as a negated range so that a NaN, which fails every comparison, also gives zeros.
    // 1023 is the largest value ten bits hold.
    if (!(value >= 0 && value <= 1023)) return std::string(10, '0');
    const long n = static_cast<long>(value);
    std::string bits;
    // Bit 9 goes first, so 5 gives "0000000101".
    for (int bit = 9; bit >= 0; --bit) bits += (n >> bit) & 1 ? '1' : '0';
    return bits;
}

std::vector<bool> dipSwitches(std::string_view reply, bool controllerKind, int switches) {
    // The cut comes before the commas are removed, so each comma uses up one of the twelve
    // characters.
    std::string bits = vbrt::Replace(reply.substr(0, 12), ",", "");
    if (controllerKind) bits = dipBitText(vbrt::RoundHalfEven(vbrt::Val(bits)));
    std::vector<bool> on(static_cast<std::size_t>(switches), false);
    for (int i = 1; i <= switches; ++i) {
        const long pos = switches + 1 - i;  // switch 1 is the last character
        // A position past the end of a short reply leaves its switch off. For ten switches a
        // controller's "5" becomes "0000000101", which turns on switches 1 and 3.
        if (pos <= static_cast<long>(bits.size()))
            on[static_cast<std::size_t>(i - 1)] = vbrt::Val(bits.substr(static_cast<std::size_t>(pos - 1), 1)) != 0;
    }
    return on;
}

std::string addressText(std::string_view reply, bool controllerKind, bool olderFirmware) {
    // Older firmware is tested first and so outranks the controller kind: its value is never
    // divided. Otherwise a controller's 1285 shows as 5.
    if (olderFirmware) return vbrt::CStr(vbrt::Val(reply));
    if (controllerKind) return vbrt::CStr(vbrt::Val(reply) / 257);
    return std::string(reply);
}

std::array<DipCaption, 10> dipCaptions(bool firmware200, int16_t controllerType) {
    // Index n - 1 holds switch n. Entries that name only the two texts keep the defaults, with
    // both the switch and its on-side label shown.
    std::array<DipCaption, 10> c{};
    c[0] = {"Address 0", ""};
    c[1] = {"Address 1", ""};
    c[2] = {"Address 2", ""};
    c[3] = {"Address 3", ""};
    c[6] = {"Normal", "Hold Position"};
    // Before firmware 2.00 the controller type plays no part. Switches 9 and 10 are marked not
    // present, which fits the eight switches of that firmware.
    if (!firmware200) {
        c[4] = {"Reserved", "Must be set to 0"};
        c[5] = {"9600 baud", "19200 baud"};
        c[7] = {"Normal", "Disable Drive"};
        c[8] = {"Hi-power Sercos", "Low-power Sercos", true, false};
        c[9] = {"Normal", "Flash ROM Active", true, false};
        return c;
    }
    // Here switch 5 is an address switch, and its on-side label is hidden.
    c[4] = {"Address 4", "", false};
    switch (controllerType) {
    case 1:
        c[5] = {"2 Mbit", "4 Mbit"};
        c[7] = {"Normal", "Disable Drive"};
        c[8] = {"Hi-power Sercos", "Low-power Sercos"};
        c[9] = {"Normal", "Flash ROM Active"};
        break;
    case 2:
        c[5] = {"Bypass config file", "Normal"};
        c[7] = {"Normal", "Disable VLSC"};
        c[8] = {"Normal", "Load backup software"};
        c[9] = {"Normal", "Boot diagnostic"};
        break;
    default:
        c[5] = {"9600 baud", "19200 baud"};
        c[7] = {"Normal", "Disable Drive"};
        c[8] = {"Hi-power Sercos", "Low-power Sercos"};
        c[9] = {"Normal", "Flash ROM Active"};
        break;
    }
    return c;
}

std::vector<OpmodeChoice> opmodeChoiceList(int16_t controllerType, int16_t driveFamily,
                                           float firmwareVersion) {
    if (controllerType == 2) return {{"Digital Velocity", 0}, {"Digital Position", 8}, {"Analog Velocity", 1}};
    if (controllerType != 0) return {};
    struct Row {
        OpmodeChoice choice;
        bool offered;
    };
    // Family 1 is offered just the two analog modes at the top of the table.
    const bool full = driveFamily != 1;
    // Row order is both list order and gate order, so the firmware limits must not fall from one
    // row to the next. With firmware 250 and a family other than 1, the list ends after Gear Mode.
    const Row rows[] = {
        {{"Analog Velocity", 1}, true},
        {{"Analog Torque", 3}, true},
        {{"Serial Torque", 2}, full},
        {{"Serial Velocity", 0}, full},
        {{"Gear Mode", 4}, full && firmwareVersion >= 210},
        {{"Serial Position", 8}, full && firmwareVersion >= 310},
        {{"Analog Position", 9}, full && firmwareVersion >= 320},
    };
    std::vector<OpmodeChoice> list;
    for (const Row& r : rows) {
        if (!r.offered) break;
        list.push_back(r.choice);
    }
    return list;
}

std::string opmodeToolTip(int32_t mode) {
    if (mode == 8) return "OPMODE = 8, PCMDMODE = 0";
    // 9 is the list's own code: the drive's OPMODE is 8 for both position modes, and PCMDMODE
    // tells them apart.
    if (mode == 9) return "OPMODE = 8, PCMDMODE = 1";
    return "OPMODE = " + std::to_string(mode);
}

int16_t nextWizardStep(int16_t step, int16_t driveFamily) {
    // Step 6 is the last and returns itself, so the result stays within the wizard's seven steps.
    if (step >= 6) return step;
    int16_t next = static_cast<int16_t>(step + 1);
    // For family 1 step 3 leads to 5, past tuning; for other families it leads to 4.
    if (next == 4 && driveFamily == 1) next = 5;
    return next;
}

// The CR LF is added even when the text already ends in one, so a DUMP text is followed by an
// empty line.
std::string backupBytes(std::string_view editorText) { return std::string(editorText) + "\r\n"; }

} // namespace tunedeck::configurator::drivecfg
