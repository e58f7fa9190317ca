/*
 * Shapes reply texts for display, chooses a screen layout by controller type and, from one table
 * of fields, lists what a page has to read. PageRefreshReads and FindAxisField both walk the table
 * that AxisFields builds, so a row added there reaches both without further code. The layout and
 * the table do not consult each other, so hiding a page in the layout does not shorten its reads.
 * Apart from that constant table nothing is kept between calls, and the caller does the actual
 * reading and writing.
 */
#include "motion/axis_properties.h"

#include "platform/vbrt.h"

#include <cmath>

namespace tunedeck::configurator::motion {

namespace {

// One or two digits: one gets a "0" in front.
std::string twoDigits(float v) {
    // Expects a whole value from 0 to 99, which ClockText's floored minutes and seconds supply.
    // The test is on text length: 5 gives "05", 12 stays "12".
    std::string t = vbrt::CStrSingle(v);
    return t.size() == 1 ? "0" + t : t;
}

// The controller types that need their own treatment. Any other number takes the default branch of
// the layout and is refused the VLSC-only fields.
constexpr int kSercos = 1, kVlsc = 2;

} // namespace

// Takes a reply in thousandths of a second and gives hours:minutes:seconds. "3725000" is 3725 s,
// which splits into 1 h, 2 min and 5 s and reads "1:02:05". Hours are neither padded nor wrapped
// at 24, so a long running time just shows a larger first number.
std::string ClockText(const std::string& reply) {
    // Every step in single precision, as the label was always computed.
    const float t = static_cast<float>(vbrt::Val(reply) / 1000.0);
    // The fraction is dropped before the split, so 59.9 s shows as 59 and never rounds up to a
    // seconds part of 60.
    const float s = std::floor(t);
    const float hours = std::floor(s / 3600.0f);
    // Total minutes less those already counted as hours: 3725 / 60 is 62.08, less 60 leaves 2.08,
    // floored to 2. The seconds below subtract both parts, so this order of steps has to stay.
    const float minutes = std::floor(s / 60.0f - hours * 60.0f);
    const float seconds = std::floor(s - minutes * 60.0f - hours * 3600.0f);
    return vbrt::CStrSingle(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
}

// Parsing and printing again gives one text per value, so replies that spell the same number
// differently compare and display alike.
std::string AsNumber(const std::string& reply) { return vbrt::CStr(vbrt::Val(reply)); }

// Puts the controller's own name into the tip of a Default button; any other caption, or a tip
// without "MC", comes back unchanged.
std::string ControllerDefaultTip(const std::string& caption, const std::string& tip, const std::string& kindName) {
    if (caption != "Default" || tip.find("MC") == std::string::npos) return tip;
    // Cuts the last two characters, so the tip is expected to end in "MC": "Set MC" with "VLSC"
    // becomes "Set VLSC". The search above has already shown that the tip holds at least two
    // characters, so the subtraction cannot wrap.
    return tip.substr(0, tip.size() - 2) + kindName;
}

// The overspeed default follows the maximum velocity at 120 %, "1000" giving "1200". It is
// computed from the text passed in, which is why the overspeed row of the field table carries null
// where its neighbours have a fixed number.
std::string OverspeedDefault(const std::string& velocityMaximumText) {
    return vbrt::CStr(vbrt::Val(velocityMaximumText) * 1.2);
}

// Starts from the struct's own initial values and sets just what differs per type, so changing an
// initial value also changes each type that does not override it here.
AxisScreenLayout AxisScreenLayoutFor(int controllerType) {
    AxisScreenLayout l;
    // Set before the switch so that SERCOS and unlisted types share it; the VLSC branch replaces
    // it.
    l.caption = "VELTRA MC Properties";
    switch (controllerType) {
    case kSercos:
        l.systemEnable = true;
        l.terminal = false;
        l.driveCrossLinks = true;
        // The assignment replaces the whole list. The field table has no row for page 5, so no
        // field reads belong to it.
        l.hiddenPages = {5};
        l.tabsPerRow = 3;
        break;
    case kVlsc:
        l.caption = "VELTRA VLSC Properties";
        l.velocityLimitRow = true;
        l.systemOverrideRow = false;
        l.jerkButton = true;
        l.settleAndActiveDisable = true;
        l.driveAddressAndAxes = false;
        // Pages 2 to 6 are hidden here, although the table still has rows for some of them.
        // PageRefreshReads would return those if asked, so a caller that wants no reads for hidden
        // pages must skip them itself.
        l.hiddenPages = {2, 3, 4, 5, 6};
        l.tabsPerRow = 2;
        // These three texts are specific to this type. The table rows for DISSPEED and DISTIME
        // carry 50 and 100 where this branch has 20 and 10, while DECSTOP is 5000 in both, so a
        // change to one place does not carry over to the other.
        l.decstop = "5000";
        l.disspeed = "20";
        l.distime = "10";
        l.velocityMaximumEnabled = false;
        l.disspeedMaxFromDrive = true;
        l.helpContext = 27080;
        break;
    default: break;
    }
    return l;
}

// The drive's text is passed on unparsed, even when it is empty; "12000" stands in just when there
// is no value at all.
std::string DisspeedMaximum(const std::optional<std::string>& mspeed) { return mspeed ? *mspeed : "12000"; }

// Row order matters: PageRefreshReads returns its texts in this order, and FindAxisField stops at
// the first row with a matching name, so control names should stay unique.
const std::vector<AxisField>& AxisFields() {
    using K = FieldKind;
    using S = FieldSource;
    // Built once, on the first call, and never changed. References to the table and pointers to
    // its rows therefore stay valid until the program ends.
    static const std::vector<AxisField> fields = {
        // page 0
        {0, "lblSystemNumberAxes", K::Display, S::ControllerValue, "?system.numberaxes", "", Shown::AsItCame, "0-255",
         nullptr, nullptr, false, false},
        {0, "lblSercosNumberAxes", K::Display, S::ControllerValue, "?sercos.numberaxes", "", Shown::AsItCame, "0-255",
         nullptr, nullptr, false, false},
        {0, "lblFirmware", K::Display, S::ControllerValue, "?version", "", Shown::AsItCame, nullptr, nullptr, nullptr,
         false, false},
        {0, "txtDriveAddress", K::Display, S::AxisProperty, "dadd", "", Shown::AsItCame, nullptr, nullptr, nullptr,
         false, false},
        {0, "optAxisType", K::Option, S::AxisProperty, "motiontype", "motiontype", Shown::AsNumber, nullptr, nullptr,
         nullptr, false, false},
        // page 1
        {1, "txtAxisAccel", K::AxisProperty, S::AxisProperty, "acceleration", "acc", Shown::AsNumber, "100000",
         "pbtAxisAccelDefault", "1000", false, false},
        {1, "txtAxisAccelMaximum", K::AxisProperty, S::AxisProperty, "amax", "amax", Shown::AsNumber, "100000",
         "pbtAxisAccelMaximumDefault", "1000", false, false},
        {1, "txtAxisDecel", K::AxisProperty, S::AxisProperty, "deceleration", "dec", Shown::AsNumber, "100000",
         "pbtAxisDecelDefault", "1000", false, false},
        {1, "txtAxisDecelMaximum", K::AxisProperty, S::AxisProperty, "decelmax", "dmax", Shown::AsNumber, "100000",
         "pbtAxisDecelMaximumDefault", "1000", false, false},
        {1, "txtAxisSmooth", K::AxisProperty, S::AxisProperty, "smooth", "smooth", Shown::AsNumber, "100000",
         "pbtAxisSmoothDefault", "1", false, false},
        {1, "lblACCvalue", K::Display, S::DriveVariable, "ACC", "", Shown::AsNumber, "300000", nullptr, nullptr, false,
         false},
        {1, "lblDECvalue", K::Display, S::DriveVariable, "DEC", "", Shown::AsNumber, "300000", nullptr, nullptr, false,
         false},
        {1, "optActFault", K::Option, S::DriveVariable, "ACTFAULT", "ACTFAULT", Shown::AsNumber, nullptr, nullptr,
         nullptr, true, false},
        {1, "txtDECSTOP", K::DriveVariable, S::DriveVariable, "DECSTOP", "DECSTOP", Shown::AsItCame, nullptr,
         "pbtDECSTOPDefault", "5000", true, false},
        {1, "txtDISSPEED", K::DriveVariable, S::DriveVariable, "DISSPEED", "DISSPEED", Shown::AsItCame, nullptr,
         "pbtDISSPEEDDefault", "50", true, true},
        {1, "txtDISTIME", K::DriveVariable, S::DriveVariable, "DISTIME", "DISTIME", Shown::AsItCame, nullptr,
         "pbtDISTIMEDefault", "100", true, true},
        {1, "lblDECSTOPvalue", K::Display, S::DriveVariable, "DECSTOP", "", Shown::AsNumber, "5000", nullptr, nullptr,
         false, false},
        // page 2
        {2, "txtAxisVelocityOverride", K::AxisProperty, S::AxisProperty, "vord", "vord", Shown::AsNumber, "10",
         "pbtAxisVelocityOverrideDefault", "100", false, false},
        {2, "txtAxisVelocityMaximum", K::AxisProperty, S::AxisProperty, "vmax", "vmax", Shown::AsNumber, "100000",
         "pbtAxisVelocityMaxDefault", "1000", false, false},
        {2, "txtAxisVelocityOverspeed", K::AxisProperty, S::AxisProperty, "vospd", "vospd", Shown::AsNumber, "100000",
         "pbtAxisVelocityOverspeedDef", nullptr, false, false},
        {2, "txtSystemVelocityOverride", K::SystemOverride, S::ControllerValue, "?system.velocityoverride",
         "system.vord", Shown::AsNumber, "10", "pbtSystemVelocityOverrideDef", "100", false, false},
        {2, "lblVOSPDvalue", K::Display, S::DriveVariable, "VOSPD", "", Shown::AsItCame, "0", nullptr, nullptr, false,
         false},
        {2, "lblVMAXvalue", K::Display, S::IdnMaximum, "91", "", Shown::AsItCame, "0", nullptr, nullptr, false, false},
        {2, "txtVLim", K::AxisProperty, S::AxisProperty, "vlim", "vlim", Shown::AsNumber, "100000", "pbtVLim", "4200",
         true, false},
        // page 3
        {3, "txtAxisPositionLimitMin", K::AxisProperty, S::AxisProperty, "pmin", "pmin", Shown::AsNumber, "0",
         "pbtAxisPositionMinDefault", "-1.7976931348623E+308", false, false},
        {3, "chkAxisPositionMinimumEnable", K::Check, S::AxisProperty, "pminen", "pminen", Shown::AsNumber, nullptr,
         nullptr, nullptr, false, false},
        {3, "txtAxisPositionLimitMax", K::AxisProperty, S::AxisProperty, "pmax", "pmax", Shown::AsNumber,
         "2147483647", "pbtAxisPositionMaxDefault", "1.7976931348623E+308", false, false},
        {3, "chkAxisPositionMaxEnable", K::Check, S::AxisProperty, "pmaxen", "pmaxen", Shown::AsNumber, nullptr,
         nullptr, nullptr, false, false},
        {3, "txtAxisPositionErrorMax", K::AxisProperty, S::AxisProperty, "pemax", "pemax", Shown::AsNumber, "0",
         "pbtAxisPositionErrorMaxDefault", "0.000001", false, false},
        // The settle error's Default is the negative extreme, where the settle times take
        // the positive one.
        {3, "txtAxisPositionErrorSettle", K::AxisProperty, S::AxisProperty, "pesettle", "pesettle", Shown::AsNumber,
         "2147483647", "pbtAxisPositionErrorSettle", "-1.7976931348623E+308", false, false},
        {3, "txtTimeSettleMax", K::AxisProperty, S::AxisProperty, "timesettlemax", "timesettlemax", Shown::AsNumber,
         "0", "PicBtn2", "1.7976931348623E+308", true, false},
        {3, "txtTimeSettle", K::AxisProperty, S::AxisProperty, "timesettle", "timesettle", Shown::AsNumber,
         "2147483647", "PicBtn1", "1.7976931348623E+308", true, false},
        // page 4
        {4, "optAxisSlave", K::Option, S::AxisProperty, "slave", "slave", Shown::AsNumber, nullptr, nullptr, nullptr,
         false, false},
        {4, "txtAxisMasterSource", K::AxisProperty, S::AxisProperty, "mastersource", "mastersource", Shown::AsItCame,
         "", nullptr, nullptr, false, false},
        {4, "txtAxisGearRatio", K::AxisProperty, S::AxisProperty, "gearratio", "gearratio", Shown::AsNumber, "1.000",
         nullptr, nullptr, false, false},
        // page 6
        {6, "txtAxisAccelerationFactor", K::AxisProperty, S::AxisProperty, "afac", "afac", Shown::AsNumber, "1",
         "pbtAxisAFacDefault", "1", false, false},
        {6, "txtAxisVelocityFactor", K::AxisProperty, S::AxisProperty, "vfac", "vfac", Shown::AsNumber, "1",
         "pbtAxisVFacDefault", "1", false, false},
        {6, "txtAxisPositionFactor", K::AxisProperty, S::AxisProperty, "pfac", "pfac", Shown::AsNumber, "1",
         "pbtAxisPFacDefault", "1", false, false},
    };
    return fields;
}

// Compares whole names, case included. The pointer is null for a name without a row, so the caller
// must test it; otherwise it points into the shared table and must not be deleted.
const AxisField* FindAxisField(const std::string& control) {
    for (const auto& f : AxisFields())
        if (control == f.control) return &f;
    return nullptr;
}

// Gives one text per matching row without removing duplicates: DECSTOP feeds both a box and a
// label on page 1 and can appear twice. A page without rows gives an empty list.
std::vector<std::string> PageRefreshReads(int page, int controllerType, int amplifierType) {
    std::vector<std::string> reads;
    for (const auto& f : AxisFields()) {
        if (f.page != page) continue;
        // The two flags exclude independently. The DISSPEED and DISTIME rows set both, so they are
        // read on a VLSC axis whose amplifier type is not 1 and nowhere else.
        if (f.vlscOnly && controllerType != kVlsc) continue;
        if (f.notAmplifier1 && amplifierType == 1) continue;
        // An IdnMaximum row stores just the number, so "91" becomes "IDN 91.6"; other sources use
        // their text as it stands. The result no longer tells which source a text belongs to.
        reads.push_back(f.source == FieldSource::IdnMaximum ? std::string("IDN ") + f.read + ".6" : f.read);
    }
    return reads;
}

// Compares the parsed number, so another spelling of -1 counts too, while -1.5 does not.
bool JerkButtonEnabled(const std::string& smoothText) { return vbrt::Val(smoothText) == -1; }

} // namespace tunedeck::configurator::motion
