// Drive actions (enable, stop, fault reset, save, MPHASE), operation modes and the gain
// limit tables.
#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "detail.h"
#include "comm/idle.h"

#include "platform/vbrt.h"

#include <cstdint>
#include <optional>

namespace tunedeck::configurator {

using namespace detail;
using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;

namespace {
bool onLine() { return G().gCommMode == kOnLine; }

// Counterpart of replied16 for a value the user typed: where replied16 gives nothing, this gives
// 0, also for a number that does not fit in 16 bits.
int16_t rounded16(const std::string& text) { return vbrt::tryCInt(vbrt::Val(text)).value_or(0); }

// A reply that came as a number, rounded to 16 bits; nothing when it is no number a drive
// variable holds ("abc", "12abc", "99999999999999999999") or does not fit.
std::optional<int16_t> replied16(const std::string& text) {
    // The text is cut at its first NUL because controller answers come out of fixed buffers; the
    // strict parser would otherwise refuse a good number for what follows it.
    const auto v = CommReplies::ParseVariableValue(vbrt::TrimAtNul(text));
    return v ? vbrt::tryCInt(*v) : std::nullopt;
}

// An operation mode as the drive answers it: a whole number in 16 bits.
std::optional<int16_t> opmodeOf(const std::string& text) {
    const auto n = CommReplies::ParseWholeNumber(text);
    // The range is checked before the cast, which would otherwise wrap: a garbled 65544 would come
    // out as 8 and pass for a real mode.
    if (!n || *n < INT16_MIN || *n > INT16_MAX) return std::nullopt;
    return static_cast<int16_t>(*n);
}

// Operation mode 8 with PCMDMODE added, computed in 32 bits; a PCMDMODE that cannot be read,
// is no number or would carry the mode out of 16 bits leaves 8.
int16_t withPcmdMode(int16_t opmode) {
    std::string pcmd;
    int16_t pe = kCommOk;
    CommLibrary::GetValue("PCMDMODE", pcmd, pe, 0);
    const auto p = pe == kCommOk ? CommReplies::ParseWholeNumber(pcmd) : std::nullopt;
    if (!p) return opmode;
    // The sum is taken in 64 bits, so a PCMDMODE near the 32-bit limit cannot overflow before the
    // range check. With opmode 8, PCMDMODE 0 gives 8 and PCMDMODE 1 gives 9, the mode OpmodeName
    // calls "Analog Position".
    const int64_t mode = int64_t{opmode} + *p;
    if (mode < INT16_MIN || mode > INT16_MAX) return opmode;
    return static_cast<int16_t>(mode);
}
} // namespace

// Brings the option buttons and the remembered enable states in line with the device. A serial
// drive has one state and leaves the system pair untouched; on the controller road the axis and
// the system are asked separately, so one failed answer does not spoil the other.
void TD3Routines::ReadEnableState(EnableOptionButtons& form) {
    auto& g = G();
    constexpr int16_t kNotRead = EnableOptionButtons::kNotRead;
    if (g.gControllerType == kSerialDrive) {
        int16_t active = 0, e = kCommOk;
        CommLibrary::GetDriveActive(active, e, 0);
        if (e != kCommOk) {
            form.setOptEnable(kNotRead);
            return;
        }
        // Setting an element raises the screen's Click handling as a user's click does, so
        // gSuppressEvents is up while the button and gAxisEnable change. The failed read above
        // returns before this point, since clearing the pair raises no Click.
        g.gSuppressEvents = -1;
        form.setOptEnable(active ? 1 : 0);
        g.gAxisEnable = active ? 1 : 0;
        g.gSuppressEvents = 0;
        return;
    }
    VQHANDLE controller = axisController(g.gCurrentDevice);
    // A failed request, and an answer that is no number, is no state: the pair shows
    // neither option and the remembered state stays as it was.
    auto state = [&](const std::string& query) -> std::optional<int16_t> {
        TextBuffer answer(100);
        if (execCmdResponse(controller, query, answer) != 0) return std::nullopt;
        return replied16(answer.text());
    };
    const auto axis = state("?" + deviceName(g.gCurrentDevice, 100) + ".enable");
    const auto system = state("?system.enable");
    // Both states are stored before either pair is set, because setting an element runs the Click
    // handling at once. An answer such as 2 is stored too, but changes no button, as the pair has
    // no such element.
    if (axis) g.gAxisEnable = *axis;
    if (system) g.gSystemEnable = *system;
    form.setOptEnable(axis ? *axis : kNotRead);
    form.setOptSysEnable(system ? *system : kNotRead);
}

// On a serial drive 0 sends DIS and 1 sends DIS followed by EN; other values send nothing. On the
// controller road the value goes into the command as it is, with the axis name in front on a
// SERCOS drive and without it on a VLSC axis.
void TD3Routines::SetDriveEnable(const int16_t& state) {
    auto& g = G();
    if (g.gControllerType == kSerialDrive) {
        int16_t e = kCommOk;
        if (state == 0) {
            CommLibrary::SendCommand("DIS", e, 1);
        } else if (state == 1) {
            CommLibrary::SendCommand("DIS", e, 1);
            // EN is sent whatever DIS returned, so it starts from a cleared error.
            e = kCommOk;
            CommLibrary::SendCommand("EN", e, 1);
        }
        return;
    }
    std::string command = g.gControllerType == kSercosDrive
                              ? deviceName(g.gCurrentDevice, 100) + ".enable=" + std::to_string(state)
                              : "enable=" + std::to_string(state);
    if (execCmd(axisController(g.gCurrentDevice), command) == 0) return;
    // The message is fetched directly after the failed command, before another device call could
    // replace it.
    std::string dev = deviceMessageText(originalDeviceMessage(150));
    if (dev.empty()) dev = "Unknown Error";
    const bool sercos = g.gControllerType == kSercosDrive;
    box(joinCr({sercos ? "TUNEDECK was unable to successfully initiate a Sercos procedure."
                       : "TUNEDECK was unable to successfully initiate a VLSC procedure.",
                "", "The error message was:", dev, "", "The procedure that was commanded was:",
                quoted(command)}) +
            "\r\r",
        Buttons::OK, Icon::None, sercos ? "Sercos Procedure Error" : "VLSC Procedure Error");
}

// A VLSC axis stops with a single command. Otherwise the order is: pause procedure 32952, switch
// following off, wait, then cancel the procedure. Each step runs quietly with a cleared error, so
// a failure in one does not keep the later ones from being sent.
void TD3Routines::StopMotion() {
    int16_t e = kCommOk;
    if (G().gControllerType == kVlscAxis) {
        CommLibrary::SendCommand("STOP", e, 0);
        return;
    }
    // The following mode is read before it is switched off (the value is kept, not restored).
    std::string following;
    CommLibrary::GetAxisProperty("followingmode", following, e, 0);
    e = kCommOk;
    PauseSercosProcedure(32952, e, 0);
    e = kCommOk;
    SendAxisCommand("followingmode=0", e, 0);
    // The two pauses add up to one second between switching following off and cancelling the
    // procedure.
    idleSleep(std::chrono::milliseconds(500));
    idleSleep(std::chrono::milliseconds(500));
    e = kCommOk;
    CancelSercosProcedure(32952, e, 0);
}

// Runs procedure 99, and in phase 4 sets three axis properties to 0 around it. The caller's err
// and showErrors go to the procedure alone; the property reads and writes are silent and use a
// local error. Off line it returns with err untouched. The serial command is ignored.
void TD3Routines::ResetSercosFaults(const std::string&, int16_t& err, const int16_t& showErrors) {
    if (!onLine()) return;
    std::string phaseText;
    int16_t e = kCommOk;
    CommLibrary::GetControllerValue("?sercos.phase", phaseText, e, 0);
    // A phase that is no number is not phase 4.
    const bool phase4 = CommReplies::ParseVariableValue(vbrt::TrimAtNul(phaseText)) == 4.0;
    const char* props[] = {"driveon", "driveenable", "haltrestart"};
    std::string kept[3];
    if (phase4) {
        // All three values are read before the first is set to 0, so what is kept is the state
        // from before the reset.
        for (int i = 0; i < 3; ++i) {
            e = kCommOk;
            CommLibrary::GetAxisProperty(props[i], kept[i], e, 0);
        }
        for (const char* p : props) {
            e = kCommOk;
            SendAxisCommand(std::string(p) + "=0", e, 0);
        }
    }
    ExecuteSercosProcedure(99, "", err, showErrors);
    // The kept values are written back whether or not the procedure succeeded, in the order they
    // were read.
    if (phase4) {
        for (int i = 0; i < 3; ++i) {
            e = kCommOk;
            SendAxisCommand(std::string(props[i]) + "=" + kept[i], e, 0);
        }
    }
}

// Saves by the road the device needs: SAVE on a serial drive, procedure 264 on a SERCOS drive,
// STORE for the rest. The off-line return comes before the busy pointer is set, so switching it on
// and off stays paired.
void TD3Routines::SaveToDrive() {
    auto& g = G();
    if (!onLine()) return;
    if (g.hooks.setBusyPointer) g.hooks.setBusyPointer(true);
    int16_t e = kCommOk;
    switch (g.gControllerType) {
    case kSerialDrive:
        if (g.gEndatEncoder == -1) {
            Result r = box("When using an ENDAT encoder system some variables are saved in the "
                           "encoder.Would you like to update these values? ",
                           Buttons::YesNo, Icon::Information, "", 1);
            // A No skips HSAVE alone; the SAVE below is sent either way.
            if (r == Result::Yes) CommLibrary::SendCommand("HSAVE", e, 1);
        }
        e = kCommOk;
        CommLibrary::SendCommand("SAVE", e, 1);
        break;
    case kSercosDrive:
        // This call does not return until the procedure ends or kProcedureTimeoutSec passes, so
        // the busy pointer can stay on for up to about two minutes.
        ExecuteSercosProcedure(264, "SAVE", e, 1);
        break;
    default:
        CommLibrary::SendControllerCommand("STORE", e, 1);
        break;
    }
    if (g.hooks.setBusyPointer) g.hooks.setBusyPointer(false);
}

// Encoder type 9 gets a confirmation before MPHASE changes; for other types the command goes out
// at once. The type comes from IDN 32805 on the controller road and from MENCTYPE on a serial
// drive.
void TD3Routines::SetMPhase(const std::string& value) {
    auto& g = G();
    if (!onLine()) return;
    std::string text;
    int16_t e = kCommOk;
    if (g.gControllerType != kSerialDrive)
        CommLibrary::GetIDNValue(32805, 7, text, e, 0);
    else
        CommLibrary::GetValue("MENCTYPE", text, e, 0);
    // A type that is no number counts as a failed read.
    const int16_t type = e == kCommOk ? replied16(text).value_or(0) : 0;
    if (type == 9) {
        std::string present;
        e = kCommOk;
        CommLibrary::GetValue("MPHASE", present, e, 0);
        const int16_t now = e == kCommOk ? replied16(present).value_or(0) : 0;
        // The comparison uses rounded 16-bit numbers, while the command further down sends the
        // text as typed. With 120 in the drive, typing 120.3 counts as no change and nothing is
        // sent.
        if (now == rounded16(value)) return;
        Result r = box("Caution: you are attempting to set MPHASE to a value that is different than the factory setting."
                       "This may cause the motor to be uncontrollable. Note the present value is  " +
                           std::to_string(now) + ". " +
                           "If you are not sure, do not change this value.Press No to stay with the present value. "
                           "Press Yes to change the value.",
                       Buttons::YesNo, Icon::Exclamation, "WARNING", 1);
        if (r != Result::Yes) return;
    }
    e = kCommOk;
    CommLibrary::SendCommand("MPHASE=" + value, e, 1);
}

// ---------------------------------------------------------------------------------------
// Operation modes

std::string TD3Routines::OpmodeName(int16_t mode, bool vlsc) {
    // The mode is the index into these tables, so the bounds tested below must match their
    // lengths: ten drive names (0 to 9) and nine VLSC names (0 to 8). Drive mode 9 is mode 8 with
    // PCMDMODE 1.
    static const char* const drive[] = {"Serial Velocity", "Analog Velocity", "Serial Torque", "Analog Torque",
                                        "Gearing",         "SERCOS",          "Undefined",     "Undefined",
                                        "Serial Position", "Analog Position"};
    static const char* const vlscNames[] = {"Digital Velocity", "Analog Velocity", "", "", "", "", "", "",
                                            "Digital Position"};
    if (mode < 0) return "";
    if (vlsc) return mode < 9 ? vlscNames[mode] : "";
    return mode < 10 ? drive[mode] : "";
}

// The 0 returned after a failed read is not stored: gCompMode keeps its earlier value, so the two
// can differ.
int16_t TD3Routines::GetCompMode() {
    return ReadCompMode().value_or(int16_t{0});
}

std::optional<int16_t> TD3Routines::ReadCompMode() {
    auto& g = G();
    // Off line the stored mode is the answer, so an empty result means a failed read on line.
    if (!onLine()) return g.gCompMode;
    std::string text;
    int16_t e = kCommOk;
    CommLibrary::GetValue("COMPMODE", text, e, 0);
    // A reply that is no mode counts as a failed read.
    const auto mode = e == kCommOk ? opmodeOf(text) : std::nullopt;
    if (!mode) return std::nullopt;
    // InitVelocityGainLimits takes the BW limit from this stored value, so that table has to be
    // filled again after the mode changes.
    g.gCompMode = *mode;
    return g.gCompMode;
}

// Returns the mode and keeps gOpmode in step with it. On line it asks the device, and a failed or
// malformed answer leaves the stored mode. Off line it corrects a stored mode that does not suit
// the selected device.
int16_t TD3Routines::GetOpMode() {
    auto& g = G();
    if (!onLine()) {
        // The three corrections run in this order, each on the result of the one before. With
        // gAmplifierType 1 and gDriveFamily 1, a stored 5 becomes 0 and then 1; on a VLSC axis it
        // would go on to 2.
        if (g.gAmplifierType == 1 && g.gOpmode > 3) g.gOpmode = 0;
        if (g.gDriveFamily == 1 && g.gOpmode != 1 && g.gOpmode != 3) g.gOpmode = 1;
        if (g.gControllerType == kVlscAxis && g.gOpmode != 2 && g.gOpmode != 3 && g.gOpmode != 6) g.gOpmode = 2;
        return g.gOpmode;
    }
    std::string text;
    int16_t e = kCommOk;
    if (g.gControllerType == kVlscAxis) {
        CommLibrary::GetControllerValue("?opmode", text, e, 0);
        if (const auto mode = opmodeOf(vbrt::TrimAtNul(text)); e == kCommOk && mode) g.gOpmode = *mode;
        return g.gOpmode;
    }
    CommLibrary::GetValue("OPMODE", text, e, 0);
    // A reply that is no operation mode leaves the stored mode, as a failed read does.
    const auto opmode = e == kCommOk ? opmodeOf(text) : std::nullopt;
    if (opmode) {
        g.gOpmode = *opmode;
        // The drive itself reports 8 for both position modes; PCMDMODE tells them apart, and
        // gOpmode holds 9 for the analog one. If PCMDMODE cannot be read, 8 stays.
        if (g.gOpmode == 8) g.gOpmode = withPcmdMode(8);
    }
    return g.gOpmode;
}

// Asks no device: it returns the stored controller mode, first replacing it with 2 on a VLSC axis
// when it is not 2, 3 or 6.
int16_t TD3Routines::GetMcOpMode() {
    auto& g = G();
    if (g.gControllerType == kVlscAxis && g.gControllerOpmode != 2 && g.gControllerOpmode != 3 &&
        g.gControllerOpmode != 6)
        g.gControllerOpmode = 2;
    return g.gControllerOpmode;
}

// Changes the mode after the user agrees. The current mode is read first, both to show it and to
// skip the question when nothing would change; without a valid reading no change is offered. A
// serial or SERCOS drive must also be disabled before the new mode is sent, and nothing here
// enables it again.
void TD3Routines::SelectOpMode(const int16_t& newMode) {
    auto& g = G();
    if (!onLine()) return;
    auto str = [](int v) { return vbrt::Str(v); };
    if (g.gControllerType == kVlscAxis) {
        std::string answer;
        int16_t e = kCommOk;
        CommLibrary::GetControllerValue("?opmode", answer, e, 0);
        if (e != kCommOk || !opmodeOf(vbrt::TrimAtNul(answer))) {
            box("Error-No response was seen from the VLSC when the current OPMODE"
                " was requested.  Turn the VLSC power on or select the"
                " proper communications settings with the Options-"
                "Communications menu.",
                Buttons::OK, Icon::Critical, "Check OPMODE");
            return;
        }
        // The same text was parsed successfully in the test above, so the optional holds a value
        // here.
        const int16_t current = *opmodeOf(vbrt::TrimAtNul(answer));
        if (current == newMode) return;
        Result r = box("The VLSC is in Opmode" + str(current) + " (" + OpmodeName(current, true) + ")." + "\r" +
                           "Is it OK to change to Opmode" + str(newMode) + " (" + OpmodeName(newMode, true) + ")?",
                       Buttons::YesNo, Icon::Question, "OPMODE Select");
        if (r != Result::Yes) return;
        e = kCommOk;
        CommLibrary::SendControllerCommand("Opmode " + str(newMode), e, 1);
        return;
    }
    std::string text;
    int16_t e = kCommOk;
    CommLibrary::GetValue("OPMODE", text, e, 0);
    // A reply that is no operation mode is no answer either.
    if (e != kCommOk || !opmodeOf(text)) {
        box("Error-No response was seen from the drive when the current OPMODE"
            " was requested.  Turn the drive power on or select the"
            " proper communications settings with the Options-"
            "Communications menu.",
            Buttons::OK, Icon::Critical, "Check OPMODE");
        return;
    }
    int16_t current = *opmodeOf(text);
    // The reading is brought to the numbering newMode uses, so a drive in 8 with PCMDMODE 1 counts
    // as 9. A request for 9 then ends here, while a request for 8 goes on.
    if (current == 8) current = withPcmdMode(8);
    if (current == newMode) return;
    // The drive knows no OPMODE 9, so the number shown and sent is 8, while the name is still
    // looked up with 9: the user sees Opmode 8 with "Analog Position".
    const int shownCurrent = current == 9 ? 8 : current;
    const int shownNew = newMode == 9 ? 8 : newMode;
    Result r = box("The drive is in Opmode" + str(shownCurrent) + " (" + OpmodeName(current, false) + ")." + "\r" +
                       "Is it OK to change to Opmode" + str(shownNew) + " (" + OpmodeName(newMode, false) + ")?",
                   Buttons::YesNo, Icon::Question, "OPMODE Select");
    if (r != Result::Yes) return;
    int16_t active = 0;
    e = kCommOk;
    CommLibrary::GetDriveActive(active, e, 1);
    // Without knowing whether the drive is enabled the change is given up, as it is when the user
    // declines the disable or DIS fails. The mode is then still the old one.
    if (e != kCommOk) return;
    if (active) {
        if (box("Is it OK to Disable the drive?", Buttons::YesNo, Icon::Question, "Change OPMODE") != Result::Yes)
            return;
        CommLibrary::SendCommand("DIS", e, 1);
        if (e != kCommOk) return;
    }
    CommLibrary::SendCommand("OPMODE" + str(shownNew), e, 1);
    e = kCommOk;
    // PCMDMODE completes the choice between 9 and 8, which both sent OPMODE 8 above. Other modes
    // leave it as it is.
    if (newMode == 9) CommLibrary::SendCommand("PCMDMODE=1", e, 1);
    if (newMode == 8) CommLibrary::SendCommand("PCMDMODE=0", e, 1);
}

// ---------------------------------------------------------------------------------------
// Gain limits

void TD3Routines::InitPositionGainLimits() {
    // The version is compared on the scale of ParseFirmwareVersion, where 3.2.1 is 321. It affects
    // GPAFR2 alone: 0 to 2000 from 321 on, -10000 to 10000 before. gFirmwareVersion must therefore
    // be set before this runs.
    auto& g = G();
    const bool v321 = g.gFirmwareVersion >= 321;
    g.gPosGainLimits[0] = {"GPD", 0, 32767, 1000};
    g.gPosGainLimits[1] = {"GPI", 0, 10000, 1000};
    g.gPosGainLimits[2] = {"GP", 1, 7000, 100};
    g.gPosGainLimits[3] = {"GPVFR", 0, 2000, 100};
    g.gPosGainLimits[4] = {"GPAFR", 0, 2000, 100};
    g.gPosGainLimits[5] = {"GPAFR2", v321 ? 0 : -10000, v321 ? 2000 : 10000, v321 ? 100 : 1000};
}

void TD3Routines::InitVelocityGainLimits() {
    auto& g = G();
    // The amplifier type outranks the firmware: type 1 gets 32767 for both limits at any version.
    // For other types the firmware moves just the limit shared by GV and KV, 65535 at 329 and
    // 1000000000 at 330, while GVI and KVI stay at 65535.
    const bool a1 = g.gAmplifierType == 1;
    const bool v330 = g.gFirmwareVersion >= 330;
    const int32_t wide = a1 ? 32767 : v330 ? 1000000000 : 65535;
    const int32_t integ = a1 ? 32767 : 65535;
    g.gVelGainLimits[0] = {"GV", 0, wide, 50};
    g.gVelGainLimits[1] = {"GVI", 0, integ, 5};
    g.gVelGainLimits[2] = {"KV", 1, wide, 1000};
    g.gVelGainLimits[3] = {"KVI", 0, integ, 1000};
    g.gVelGainLimits[4] = {"KVFR", 0, 1000, 5};
    g.gVelGainLimits[5] = {"BW", 10, g.gCompMode == 4 ? 400 : 200, 5};
    // The upper limit is 400 in compensation mode 4 and 200 otherwise, taken from gCompMode as it
    // stands when the table is filled.
    g.gVelGainLimits[6] = {"LMJR", 0, 10000, 100};
    g.gVelGainLimits[7] = {"TF", 0, 200, 10};
}

} // namespace tunedeck::configurator
