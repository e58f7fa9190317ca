#include "motor/motor_send.h"
#include "motor/user_motor_file.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tunedeck::configurator::motor {

namespace dlg = tunedeck::dialogs;

namespace {
// A reply that is a number a drive variable holds; nothing for any other (a failed read, so
// nothing is written on its strength).
std::optional<double> numberOf(const std::optional<std::string>& reply) {
    return reply ? CommReplies::ParseVariableValue(vbrt::TrimAtNul(*reply)) : std::nullopt;
}
} // namespace

namespace send_text {

std::string NoMotor() {
    const std::string& cr = globals().gCr;
    return "Error - no motor is selected.  In order to send motor" + cr +
           "parameters to the drive, you must first select a motor" + cr + "using the Motor Model list box.";
}

std::string InvalidName() {
    return "This Motor Model has an invalid Name." + globals().gCr + "Download operation aborted.";
}

std::string EmptyValue(int userRow) {
    return "This motor has no value for " + vbrt::Trim(kRowCaptions[static_cast<size_t>(userRow + 1)]) + "." +
           globals().gCr + "Download operation aborted.";
}

std::string Linear2Notice() {
    const std::string& cr = globals().gCr;
    return "Notice:  you have selected an entry from the LINEAR2 motor database "
           "that has a value of 0 stored for Min Inductance.  Please contact " +
           globals().gCompanyName + " for assistance in setting the value of this parameter." + cr + cr +
           "Continue transmitting parameters to the drive?";
}

std::string ConfigFailed() {
    const std::string& cr = globals().gCr;
    return "The drive configuration command (CONFIG) failed.  This failure probably occurred because one or "
           "more of the following variables are out of range:" +
           cr + cr + "VLIM, VOSPD, VSCALE, ACC, DEC, O1RST" + cr + cr +
           "Click OK to let TUNEDECK try to fix this problem for you, or click CANCEL to fix the problem "
           "later yourself." +
           cr + cr + "If you're not sure what to do, click OK.";
}

std::string NotConfigured() {
    const std::string& cr = globals().gCr;
    return "The drive is not configured.  In order to configure the drive using the CONFIG command, you "
           "will probably need to lower the values of one or more of the following variables:" +
           cr + cr + "VLIM, VOSPD, VSCALE, ACC, DEC, O1RST" + cr + cr +
           "To do this, go to the Terminal Screen and enter new values for the listed variables, and then "
           "execute the CONFIG command.";
}

std::string TravelLimits() {
    const std::string& cr = globals().gCr;
    return "TUNEDECK has detected a tripped Travel Limit switch." + cr + cr +
           "Motion will not be allowed until either the Travel Limits switches are cleared or the Travel "
           "Limits are disabled (LIMDIS=1)." +
           cr + cr + "Do you want to DISABLE the Travel Limits?";
}

std::string InitializeEncoder() {
    const std::string& cr = globals().gCr;
    return "If you need to initialize the encoder, click 'OK.' This will take you to the Feedback Device "
           "Screen, where you can follow the directions to initialize the encoder." +
           cr + cr +
           "Click 'Cancel' if you don't want to initialize the encoder, or if the encoder does not have a "
           "marker." +
           cr + cr + "If you're not sure what to do, click 'OK' and follow the instructions on the next screen.";
}

std::string UnknownEnableState() {
    const std::string& cr = globals().gCr;
    return "The drive's enable state could not be read." + cr + cr +
           "No motor data were sent: nothing is written to a drive whose state is unknown.";
}

} // namespace send_text

namespace {

template <class F>
void call(const F& f) {
    if (f) f();
}

// One run of the sequence: the page's texts by role and the screen's error variable.
class Sequence {
public:
    Sequence(SendRequest& request, MotorScreenLink& screen, const SendHooks& hooks)
        : r_(request), s_(screen), h_(hooks), user_(request.source == SendSource::User) {}

    void run();

private:
    Globals& g = globals();
    SendRequest& r_;
    MotorScreenLink& s_;
    const SendHooks& h_;
    const bool user_;
    // A line gone in mid-send is said once; every later access fails at once, and the send
    // ends at its next look.
    CommLibrary::LineRun run_;

    int16_t& err() { return s_.mCommErr; }
    bool serial() const { return g.gControllerType == kSerialDrive; }
    bool sercos() const { return g.gControllerType == kSercosDrive; }
    bool vlsc() const { return g.gControllerType == kVlscAxis; }
    const FeedbackTexts& fb() const { return user_ ? r_.user.fb : r_.database.fb; }
    // Whether a feedback box gives the motor a value to write; the database page's boxes
    // show the record's numbers and always do.
    bool given(FeedbackBox box) const {
        return !user_ || FeedbackGiven(box, r_.user.fb, r_.user.motorType, h_.feedbackShown);
    }

    void spin() {
        if (hooks().spinBusyCursor) hooks().spinBusyCursor();
    }
    // The line is gone: nothing more is sent or asked.
    bool gone() const { return run_.lineGone(); }
    // The cancel check: a failed write the user answered with Cancel, or a line gone, ends
    // the sequence.
    bool cancelled() const { return gone() || (s_.mCommErr != 0 && g.gSerialCancel == 1); }
    // Write T with errors shown (1) or silent (0).
    void write(std::string text, int16_t show) {
        err() = 0;
        CommLibrary::SendCommand(text, err(), show);
    }
    // Read N silently: the reply, or nothing when the read failed.
    std::optional<std::string> read(std::string name) {
        std::string value;
        err() = 0;
        CommLibrary::GetValue(name, value, err(), int16_t{0});
        if (err() != 0) return std::nullopt;
        return value;
    }
    std::optional<std::string> controllerText(const std::string& command) {
        std::string answer;
        err() = 0;
        TD3Routines::GetControllerText(command, answer, err(), int16_t{0});
        if (err() != 0) return std::nullopt;
        return answer;
    }
    std::optional<std::string> idn(int32_t number, int16_t element) {
        std::string text;
        err() = 0;
        CommLibrary::GetIDNValue(number, element, text, err(), int16_t{0});
        if (err() != 0) return std::nullopt;
        return text;
    }
    // The drive's enable state (errors shown); nothing when it could not be read.
    std::optional<bool> driveActive() {
        int16_t active = 0;
        err() = 0;
        CommLibrary::GetDriveActive(active, err(), int16_t{1});
        if (err() != 0) return std::nullopt;
        return active != 0;
    }
    void disable() {
        err() = 0;
        if (g.gControllerType == kSercosDrive || g.gControllerType == kVlscAxis)
            TD3Routines::SendAxisCommand("en=0", err(), int16_t{1});
        else
            CommLibrary::SendCommand("DIS", err(), int16_t{1});
    }

    bool start();
    void currentLimit();
    void velocityLimits();
    void hallPolarity();
    void encoderOffer();
};

bool Sequence::start() {
    if (!user_) {
        // 1.
        if (!r_.motorChosen) {
            dlg::beep();
            dlg::messageBox(send_text::NoMotor(), dlg::Buttons::OK, dlg::Icon::Exclamation, "Send Motor Data");
            return false;
        }
        // 2.
        if (g.gCommMode != kOnLine) return false;
        // 3.
        if (r_.familyFile.rfind("LINEAR2", 0) == 0 && vbrt::Val(r_.database.cells[kRowLmin + 1]) == 0) {
            if (dlg::messageBox(send_text::Linear2Notice(), dlg::Buttons::YesNo, dlg::Icon::None) == dlg::Result::No)
                return false;
        }
        return true;
    }
    // 2., then a pending cell edit, then the name.
    if (g.gCommMode != kOnLine) return false;
    if (h_.commitUserPage) r_.user = h_.commitUserPage();
    if (r_.user.cells[kRowModel] == "USER DATABASE") {
        dlg::beep();
        dlg::messageBox(send_text::InvalidName(), dlg::Buttons::OK, dlg::Icon::Exclamation, "Send Motor Data");
        return false;
    }
    // Nothing goes to the drive from a motor with a value missing.
    if (const auto row = FirstEmptyUserRow(r_.user)) {
        dlg::beep();
        dlg::messageBox(send_text::EmptyValue(*row), dlg::Buttons::OK, dlg::Icon::Exclamation, "Send Motor Data");
        return false;
    }
    // The feedback boxes go out as typed, after the motor's own variables: one that is no
    // number would be refused by the drive only once half of the new motor stands in it.
    // They are checked as the send below writes them: a box that gives the motor no value
    // (left empty where the motor need not use it, as Add files it) is not written.
    const FeedbackTexts& fb = r_.user.fb;
    struct Written {
        FeedbackBox box;
        const std::string& text;
        bool written;
    };
    const bool family1 = g.gDriveFamily == 1;
    const bool encoderAxis = serial() || g.gFeedbackType != 0;
    const Written written[] = {
        {FeedbackBox::EncPitch, fb.encPitch, r_.polePitchVisible},
        {FeedbackBox::ResPoles, fb.resPoles, !family1},
        {FeedbackBox::Phase, fb.phase, !family1},
        {FeedbackBox::EncRes, fb.encRes, encoderAxis},
        {FeedbackBox::EncOff, fb.encOff, true},
        {FeedbackBox::EncMult, fb.encMult, serial() && !family1 && r_.sineMultiplierVisible},
    };
    for (const Written& w : written) {
        if (!w.written || !given(w.box) || IsNumeric(w.text)) continue;
        dlg::beep();
        dlg::messageBox(std::string(FeedbackCaption(w.box)) + " must be a number." + g.gCr +
                            "Download operation aborted.",
                        dlg::Buttons::OK, dlg::Icon::Exclamation, "Send Motor Data");
        return false;
    }
    return true;
}

void Sequence::hallPolarity() {
    const auto& hall = fb().hall;
    if (serial()) {
        if (g.gDriveFamily == 1) return;
        if (g.gFirmwareVersion >= 120) write(hall[0] == 0 ? "MHINVA=0" : "MHINVA=1", 1);
        if (g.gFirmwareVersion >= 111) write(hall[1] == 0 ? "MHINVB=0" : "MHINVB=1", 1);
        if (g.gFirmwareVersion >= 120) write(hall[2] == 0 ? "MHINVC=0" : "MHINVC=1", 1);
        return;
    }
    const int32_t mask = (hall[2] != 0 ? 4 : 0) + (hall[1] != 0 ? 2 : 0) + (hall[0] != 0 ? 1 : 0);
    if (sercos()) {
        err() = 0;
        CommLibrary::SetIDNValue(32803, 7, mask, err(), int16_t{1});
    } else {
        write("MHINV=" + std::to_string(mask), 1);
    }
}

// The current limit from the drive's own maxima. A limit whose source could not be read,
// that would divide by a zero rating or that leaves the 16-bit range is not written: the
// drive keeps its present limit rather than taking an error text or a wrapped number.
void Sequence::currentLimit() {
    std::optional<std::string> limit;
    auto whole16 = [](double v) -> std::optional<std::string> {
        if (!std::isfinite(v) || v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
            return std::nullopt;
        return std::to_string(static_cast<int32_t>(v));
    };
    if (serial()) {
        limit = read("IMAX");
        if (!numberOf(limit)) limit.reset();
    } else {
        TD3Routines::ReadCurrentRatings();
        const double motorPeak = g.gMotorPeakCurrent, drivePeak = g.gDrivePeakCurrent, motorCont = g.gMotorContCurrent;
        if (sercos()) {
            const auto v = numberOf(idn(92, 6));
            if (v && drivePeak != 0 && motorCont != 0)
                limit = whole16(std::floor(*v / (drivePeak / motorCont)));
        } else if (!user_) {
            if (drivePeak == 0) limit = "1000";
            else if (auto l = vbrt::tryCInt(std::min(motorPeak, drivePeak) * 1000.0 / drivePeak)) limit = std::to_string(*l);
        } else if (motorCont != 0) {
            const bool lastOk = err() == 0;
            if (auto l1 = vbrt::tryCInt(std::min(motorPeak, drivePeak) * 1000.0 / motorCont)) {
                if (!lastOk) limit = std::to_string(*l1);
                else if (drivePeak != 0) limit = whole16(std::floor(*l1 / (drivePeak / motorCont)));
            }
        }
    }
    if (!limit) return;
    write("ILIM=" + *limit, 0);
    if (vlsc() && !user_) {
        write("ILIMPOS=" + *limit, 0);
        write("ILIMNEG=-" + *limit, 0);
    }
}

// VLIM takes the drive's maximum speed as read; VOSPD 1.2 times it, the fraction cut, with
// the sign position. Nothing is written when the maximum speed could not be read.
void Sequence::velocityLimits() {
    std::optional<std::string> speed;
    if (serial()) speed = read("VMAX");
    else if (sercos()) speed = idn(91, 6);
    else speed = controllerText("?vmax");
    // A maximum speed that is no number is one that could not be read.
    const auto n = numberOf(speed);
    if (!n) return;
    write("VLIM=" + *speed, 0);
    if (auto over = vbrt::tryCLng(vbrt::Fix(*n * 1.2)))
        write("VOSPD=" + vbrt::Str(static_cast<double>(*over)), 0);
}

void Sequence::encoderOffer() {
    bool offer = false;
    if (!serial()) {
        // A reply that is no number leaves the feedback type as it was.
        const auto v = numberOf(sercos() ? idn(32835, 7) : controllerText("?feedback"));
        if (const auto whole = v ? vbrt::tryCLng(*v) : std::nullopt) {
            const int32_t x = *whole;
            g.gFeedbackType = (x & 0x4000) ? 2 : (x & 0x2000) ? 1 : 0;
        }
        offer = g.gFeedbackType == 1 || g.gFeedbackType == 2;
    } else {
        auto v = read("VER 1");
        offer = v && vbrt::UCase(*v) == "ENCODER";
    }
    if (!offer || g.gWizardActive != 0 || g.gDriveFamily == 1) return;
    if (dlg::messageBox(send_text::InitializeEncoder(), dlg::Buttons::OKCancel, dlg::Icon::Question,
                        "Initialize the Encoder?") == dlg::Result::OK) {
        call(h_.showFeedbackEncoderPage);
        call(h_.defaultPointer);
    }
}

void Sequence::run() {
    if (!start()) return;
    auto finish = [this] { call(h_.defaultPointer); };

    // 4. An enable state that cannot be read ends the send: nothing is written to a drive
    // in an unknown state.
    auto active = driveActive();
    if (!active) {
        if (gone()) return finish();
        dlg::messageBox(send_text::UnknownEnableState(), dlg::Buttons::OK, dlg::Icon::Exclamation, "Variable Send");
        return;
    }
    if (*active) {
        if (dlg::messageBox("Is it OK to Disable the Drive?", dlg::Buttons::YesNoCancel, dlg::Icon::Question,
                            "Variable Send") != dlg::Result::Yes)
            return;
        disable();
        if (gone()) return finish();
    }
    // 5.
    if (vlsc()) {
        std::string mode = controllerText("?sys.conmode").value_or(std::string());
        mode.resize(10, ' ');
        if (numberOf(mode) == 2.0 &&
            dlg::messageBox("For set motor parameters you need set configuration mode to 1. Do you want set "
                            "sys.conmode=1 now ?",
                            dlg::Buttons::YesNo, dlg::Icon::Information) == dlg::Result::Yes)
            write("sys.conmode=1", 1);
    }
    // 6.
    spin();
    if (r_.polePitchVisible && (user_ || g.gAmplifierType != 1) && given(FeedbackBox::EncPitch))
        write("MPITCH=" + fb().encPitch, 1);
    // 7.
    spin();
    if (user_) SendUserMotor(r_.user, s_);
    else SendDatabaseMotor(r_.database, s_);
    if (cancelled()) return finish();
    // 8.
    spin();
    if (g.gDriveFamily != 1) {
        if (given(FeedbackBox::ResPoles)) {
            write("MRESPOLES=" + fb().resPoles, 1);
            if (cancelled()) return finish();
        }
        if (given(FeedbackBox::Phase)) TD3Routines::SetMPhase(fb().phase);
    }
    // 9.
    spin();
    if (g.gFirmwareVersion >= 120) write("MENCTYPE=" + std::to_string(std::clamp<int>(fb().encType, 0, 9)), 1);
    // 10.
    spin();
    if (cancelled()) return finish();
    const bool encoderAxis = serial() || g.gFeedbackType != 0;
    // A motor without an encoder (a resolver motor: its record holds resolution 0) has no
    // resolution to give. The drive refuses 0, and the refusal's box would offer to cancel
    // the rest of the send; the drive keeps the resolution it has.
    if (encoderAxis && given(FeedbackBox::EncRes) && vbrt::Val(fb().encRes) != 0) write("MENCRES=" + fb().encRes, 1);
    // 11.
    spin();
    if (cancelled()) return finish();
    if ((user_ || encoderAxis) && given(FeedbackBox::EncOff)) write("MENCOFF=" + fb().encOff, 1);
    // 12.
    spin();
    if (cancelled()) return finish();
    if (serial() && g.gDriveFamily != 1 && r_.sineMultiplierVisible && given(FeedbackBox::EncMult))
        write("MSININT=" + fb().encMult, 1);
    // 13.
    spin();
    if (cancelled()) return finish();
    hallPolarity();
    // 14.
    spin();
    if (cancelled()) return finish();
    if (!user_) {
        if (g.gDriveFamily != 2 && g.gSercosDriveType != 5) call(h_.showBusVoltage);
        call(h_.showDriveType);
    }
    // 15.-16.
    spin();
    currentLimit();
    spin();
    velocityLimits();
    // 17.
    spin();
    err() = 0;
    if (serial()) CommLibrary::SendCommand("CONFIG", err(), int16_t{1});
    else if (sercos() || user_) TD3Routines::ResetSercosFaults("CONFIG", err(), int16_t{1});
    else CommLibrary::SendCommand("sys.motion=1", err(), int16_t{1});
    // 18.
    spin();
    if (cancelled()) return finish();
    const bool linear = user_ ? r_.user.motorType == kLinear : r_.recordMotorType == kLinear;
    if (err() != 0 && linear) {
        if (dlg::messageBox(send_text::ConfigFailed(), dlg::Buttons::OKCancel, dlg::Icon::Information,
                            "The Drive Configuration Command Failed") == dlg::Result::OK)
            FixConfigFailure(err());
        else
            dlg::messageBox(send_text::NotConfigured(), dlg::Buttons::OK, dlg::Icon::Information,
                            "The Drive is Not Configured");
    }
    // 19.
    spin();
    if (gone()) return finish();
    if (auto on = driveActive(); on && *on) disable();
    // 20.
    spin();
    if (gone()) return finish();
    if (auto cw = read("CWLIM")) {
        if (auto ccw = read("CCWLIM")) {
            // A switch state that is no number skips the check, as a failed read does.
            const auto cwOn = numberOf(cw), ccwOn = numberOf(ccw);
            if (cwOn && ccwOn && (*cwOn != 0 || *ccwOn != 0)) {
                const auto limdis = numberOf(read("LIMDIS"));
                if (limdis && *limdis == 0) {
                    switch (dlg::messageBox(send_text::TravelLimits(), dlg::Buttons::YesNoCancel,
                                            dlg::Icon::Exclamation, "Travel Limits")) {
                    case dlg::Result::Yes: write("LIMDIS=1", 1); break;
                    case dlg::Result::No: write("LIMDIS=0", 1); break;
                    default: break;
                    }
                }
            }
        }
    }
    // 21.
    spin();
    if (gone()) return finish();
    encoderOffer();
    // 22.
    spin();
    if (gone()) return finish();
    if (dlg::messageBox("Would you like to save all variables so they will be used on the next powerup?",
                        dlg::Buttons::YesNo, dlg::Icon::Question, "Motor Config") == dlg::Result::Yes)
        TD3Routines::SaveToDrive();
    // 23.
    finish();
}

} // namespace

void SendMotorToDrive(SendRequest& request, MotorScreenLink& screen, const SendHooks& hooks) {
    Sequence(request, screen, hooks).run();
}

} // namespace tunedeck::configurator::motor
