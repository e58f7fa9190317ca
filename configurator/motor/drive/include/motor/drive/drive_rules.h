// The rules behind the drive configuration, bus voltage, operation-mode and start-up screens
// that need no window: how the drive's replies are read (version texts, DIP switches,
// address, bus voltage), which operation modes a drive offers, and the wizard's step
// counter. Texts are Windows-1252 bytes as the drive sends them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::configurator::drivecfg {

// ---- drive information ----

// The feedback class by its number: 0 resolver, 1 encoder, 2 sine encoder.
std::string feedbackName(int16_t feedbackType);

// A SERCOS drive's IDN 30 text: the amplifier firmware stands before the first blank, the
// SERCOS firmware after the second blank (empty when the text lacks them).
struct SercosVersions {
    std::string amplifier;
    std::string sercos;
};
SercosVersions parseIdn30(std::string_view text);

// The motion controller's firmware from its "?version" reply: the text after the first "="
// up to and including the first blank after it that is not its first character; empty when
// there is no such blank.
std::string motionControllerFirmware(std::string_view reply);

// A VLSC axis's "?version" reply: the controller firmware after the first "=" up to the first
// "," after it (empty without a comma); the amplifier firmware the ten characters that start
// five after the first line feed (at the fifth character when there is none).
struct VlscVersions {
    std::string controller;
    std::string amplifier;
};
VlscVersions parseVlscVersion(std::string_view reply);

// The fixed lines the list shows off-line or in demo mode.
std::vector<std::string> offLineDriveLines(bool controllerKind);

// ---- bus voltage ----

inline constexpr double kMinBusVoltage = 10;
inline constexpr double kMaxBusVoltage = 850;

// The number at the start of the text (0 without one) held within 10..850 and written as a
// plain decimal number with "." as its point.
std::string clampBusVoltage(std::string_view text);

// The "other" bus voltage a person typed, held within 10..850 as clampBusVoltage writes it;
// nothing when the text (blanks around it aside) is no number (an exponent is fine: "1e3"
// is held at 850 as 99999999 is). A typo such as
// "3x0" or an empty box must never become the 10 V its leading number would clamp to.
std::optional<std::string> typedBusVoltage(std::string_view text);

// Which bus-voltage option of the drive configuration screen a VBUS reply selects: 0 (325),
// 1 (160), 3 (80, only for a NANO-class drive) or 2 ("other", the reply then stands in the
// text box). The reply is compared as a whole text.
int busVoltageOption(std::string_view reply, bool nanoClass);

// The bus voltage dialog's motor check. A motor family is voltage-coded when its description
// names one of the families whose model names carry the voltage class as their second
// character: "1" for 160 V, "2" for 325 V.
bool voltageCodedFamily(std::string_view familyDescription);
char voltageDigit(std::string_view modelDescription);
// The dialog's preselection: 1 (160 V) or 0 (325 V). A VBUS read that failed (nullptr)
// preselects 325 V.
int busDialogPreselection(std::string_view familyDescription, std::string_view modelDescription,
                          const std::string* vbusReply);
// The mismatch question's first line for the selected option (0 = 325, 1 = 160), or empty when
// motor and drive voltages agree or the family is not voltage-coded.
std::string voltageMismatchLine(std::string_view familyDescription,
                                std::string_view modelDescription, int selectedOption);

// ---- DIP switches and address ----

// The switch positions a "DIP" reply shows, switch 1 first (true = on), for `switches`
// switches (10 from firmware 2.00, else 8). A serial drive sends its switches as digits,
// the last one switch 1; a controller sends them as one number (bit 0 switch 1), which is
// taken when it is a whole number from 0 to 1023, else every switch shows off.
std::vector<bool> dipSwitches(std::string_view reply, bool controllerKind, int switches);
// The bit text of a controller's DIP value: ten "1"/"0" characters, bit 9 first; ten "0"
// when the value is outside 0..1023.
std::string dipBitText(double value);
// What "ADDR=" shows for an ADDR reply: a serial drive's reply as it stands (the older
// firmware its numeric value); a controller's value divided by 257.
std::string addressText(std::string_view reply, bool controllerKind, bool olderFirmware);

// DIP captions, off side and on side, per switch 1..10 for a firmware and device kind
// (controllerType 0 serial drive, 1 SERCOS drive, 2 VLSC axis). An empty text keeps the
// form's caption; `onShown` false hides the on-side label, `present` false the whole switch.
struct DipCaption {
    std::string off;
    std::string on;
    bool onShown = true;
    bool present = true;
};
std::array<DipCaption, 10> dipCaptions(bool firmware200, int16_t controllerType);

// ---- operation modes ----

struct OpmodeChoice {
    std::string name;
    int32_t mode;  // the entry's ItemData: the OPMODE code, 9 for analog position
};
// The entries a device kind offers, in list order, up to the first gate that fails.
std::vector<OpmodeChoice> opmodeChoiceList(int16_t controllerType, int16_t driveFamily,
                                           float firmwareVersion);
// The list's tool tip for a mode.
std::string opmodeToolTip(int32_t mode);

// ---- start-up wizard ----

// The step Start runs next after step `step` ran from Start; family 1 has no tuning step.
int16_t nextWizardStep(int16_t step, int16_t driveFamily);

// The backup file's bytes: the text and one more CR LF.
std::string backupBytes(std::string_view editorText);

} // namespace tunedeck::configurator::drivecfg
