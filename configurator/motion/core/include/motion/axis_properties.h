// The controller axis properties screen's texts and rules without Qt: the system clock shown
// as hours, minutes and seconds, replies shown "as a number", the Default buttons' tool tips
// on a VLSC axis, the screen's layout per device kind and the table of its fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tunedeck::configurator::motion {

// A "?system.clock" reply (milliseconds since the controller powered up) as "h:mm:ss"; the
// count is held in single precision, as the controller's clock label always was.
std::string ClockText(const std::string& reply);

// A reply "as a number": its leading number (0 when there is none) in general form with up
// to 15 significant digits and no leading blank ("1500.000000" -> "1500").
std::string AsNumber(const std::string& reply);

// The tool tip a button carries on a controller of kind `kindName` ("SC"): a "Default"
// button whose tip mentions "MC" has its last two characters replaced by the kind's name;
// any other button keeps its tip.
std::string ControllerDefaultTip(const std::string& caption, const std::string& tip, const std::string& kindName);

// The overspeed Default: the velocity maximum box's number times 1.2, as a number.
std::string OverspeedDefault(const std::string& velocityMaximumText);

// What the screen's load sets up for a device kind (0 serial drive, 1 SERCOS drive behind a
// controller, 2 VLSC axis).
struct AxisScreenLayout {
    std::string caption;
    bool velocityLimitRow = false;   // Label54, txtVLim, pbtVLim
    bool systemOverrideRow = true;   // Label6, txtSystemVelocityOverride, its Default (and Label27)
    bool jerkButton = false;         // pbtadv
    bool settleAndActiveDisable = false;  // frIssettled, fra3DActiveDisable
    bool systemEnable = false;       // fra3DSysEnable
    bool terminal = true;            // pbtTerminal
    bool driveCrossLinks = false;    // fra3DMCAccProps, Frame3D2, Frame3D3
    bool driveAddressAndAxes = true; // fraAxisDriveAddress, fraNumberAxes
    std::vector<int> hiddenPages;
    int tabsPerRow = 4;
    // Initial texts of txtDECSTOP, txtDISSPEED, txtDISTIME.
    std::string decstop = "0", disspeed = "0", distime = "0";
    bool velocityMaximumEnabled = true;  // txtAxisVelocityMaximum and its Default shown
    bool disspeedMaxFromDrive = false;   // lblDISSPEEDMax takes the drive's MSPEED
    int helpContext = 27070;
};
AxisScreenLayout AxisScreenLayoutFor(int controllerType);

// What lblDISSPEEDMax shows on a VLSC axis: the MSPEED read (nothing when it failed, or
// off-line) or "12000".
std::string DisspeedMaximum(const std::optional<std::string>& mspeed);

// The fields of the screen's pages.
enum class FieldKind {
    AxisProperty,    // axis property box: written "<P>=text" on the axis, read back when refused
    DriveVariable,   // drive variable box: the parameter text box
    SystemOverride,  // "system.vord=text" on the controller, "?system.vord" read back
    Option,          // option group: "<P>=index"
    Check,           // check box: "<P>=value" on the axis
    Display,         // shown only
};
enum class FieldSource {
    AxisProperty,     // CommLibrary.GetAxisProperty of `read`
    DriveVariable,    // CommLibrary.GetValue of `read`
    ControllerValue,  // CommLibrary.GetControllerValue of `read` (a "?..." query)
    IdnMaximum,       // SERCOS parameter `read` element 6
};
enum class Shown { AsNumber, AsItCame };

struct AxisField {
    int page;
    const char* control;
    FieldKind kind;
    FieldSource source;
    const char* read;         // the name the page refresh reads
    const char* write;        // the write and read-back name; "" for displays
    Shown shown;
    const char* initial;      // the text until a read succeeds; nullptr: as laid out
    const char* defaultButton;  // nullptr: none
    const char* defaultText;    // nullptr: computed (overspeed) or none
    bool vlscOnly;            // read only on a VLSC axis
    bool notAmplifier1;       // read only when gAmplifierType is not 1
};
// Every field, in the page refresh's order within each page.
const std::vector<AxisField>& AxisFields();
const AxisField* FindAxisField(const std::string& control);

// The refresh's reads of one page on a device kind, in order, as the names sent: axis
// properties plain ("acceleration"), drive variables upper case ("ACC"), controller values
// as the query ("?version"), the SERCOS maximum as "IDN 91.6".
std::vector<std::string> PageRefreshReads(int page, int controllerType, int amplifierType);

// The jerk dialog's rule: its button is enabled exactly when smoothing is -1.
bool JerkButtonEnabled(const std::string& smoothText);

} // namespace tunedeck::configurator::motion
