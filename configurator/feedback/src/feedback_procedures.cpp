// The SERCOS encoder procedures, the Auto-Config run, the motor feedback direction and the jog
// of the feedback screen.
#include "feedback/frmFeedback.h"

#include "feedback/feedback_rules.h"
#include "feedback_common.h"

#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/colors.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/typed_number.h"
#include "platform/clock.h"
#include "screens/help.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tunedeck::configurator {

using namespace fb;
using namespace std::chrono_literals;

namespace {

// A controller call's text buffer cut at its first NUL.
std::string untilNul(const std::string& buffer) { return buffer.substr(0, buffer.find('\0')); }

// The pause between two polls of a procedure's state: the controller answers at its own pace,
// and the waits stay on the clock (a test's virtual clock moves on through it).
constexpr auto kPollPause = 10ms;

} // namespace

// ---- SERCOS encoder procedures ----

bool frmFeedback::procedureCommandStart(int32_t idnNumber, int32_t& controller, std::string& dadd,
                                        std::string& startCmd) {
    // Two controller calls make up the start: a query for the drive's address, then an IDN write
    // to that address. True comes back only when both succeed. On failure startCmd holds the
    // command that failed and deviceMessage_ the controller's text, ready for procedureFailureBox.
    const auto& api = vqApi();
    auto& g = ctx_.g;
    controller = api.VQGetAxisController ? api.VQGetAxisController(g.gCurrentDevice) : 0;
    std::string name(150, '\0');
    if (api.VQGetDeviceName) api.VQGetDeviceName(g.gCurrentDevice, name.data(), int32_t(name.size()));
    name = untilNul(name);
    std::string answer(10, '\0');
    // For an axis named X the query is "?X.dadd". The name was cut at its NUL first, otherwise the
    // padding of the 150-byte buffer would end the C string before ".dadd".
    const std::string query = "?" + name + ".dadd";
    const bool addressed = api.VQExecuteCmdResponse &&
                           api.VQExecuteCmdResponse(controller, query.c_str(), answer.data(), int32_t(answer.size())) == 0;
    dadd = untilNul(answer);
    // With address 5 and IDN 100 this gives "writeidnvalue drive=5 idn=100 value=3". In SERCOS, 3
    // sets and enables a procedure command; procedureEnd later writes 0 to the same IDN to take it
    // back.
    startCmd = "writeidnvalue drive=" + dadd + " idn=" + std::to_string(idnNumber) + " value=3";
    // Emptied on each start so that a message from an earlier failure cannot appear in this
    // procedure's box.
    deviceMessage_.clear();
    if (!addressed) {
        // An address that could not be read is none: no procedure is commanded with it, nor
        // reset with it afterwards (procedureEnd leaves an empty address alone).
        dadd.clear();
        // The write was not sent, so the failure box has to quote the query instead.
        startCmd = query;
    } else if (api.VQExecuteCmd && api.VQExecuteCmd(controller, startCmd.c_str()) == 0) {
        // deviceMessage_ stays empty here, which makes procedureFailureBox fetch the text itself
        // if the procedure fails later on.
        return true;
    }
    // Kept now: the commands that follow (the drive's status reads) would replace it.
    std::string raw(250, '\0');
    if (api.VQErrorGetOriginalDeviceMessage) api.VQErrorGetOriginalDeviceMessage(raw.data(), int32_t(raw.size()));
    deviceMessage_ = untilNul(raw);
    return false;
}

// Uses the message kept by a refused start if there is one, and otherwise asks the controller for
// its latest. Callers must show this box before procedureEnd, whose own command could replace that
// latest message.
void frmFeedback::procedureFailureBox(const std::string& firstLine, const std::string& startCmd) {
    auto& g = ctx_.g;
    const auto& api = vqApi();
    std::string raw = deviceMessage_;
    if (raw.empty()) {
        raw.assign(250, '\0');
        if (api.VQErrorGetOriginalDeviceMessage) api.VQErrorGetOriginalDeviceMessage(raw.data(), int32_t(raw.size()));
        raw = untilNul(raw);
    }
    // The device's own words, without the task tail the controller adds; a message without
    // that tail is shown whole.
    std::string message = raw.substr(0, raw.find(", Task:"));
    // Also reached when the text begins with ", Task:", since nothing is left in front of the
    // tail.
    if (message.empty()) message = "Unknown Error";
    const std::string& cr = g.gCr;
    box(firstLine + cr + cr + "The error message was:" + cr + message + cr + cr +
            "The procedure that was commanded was:" + cr + g.gQuote + startCmd + g.gQuote + cr + cr,
        dialogs::Buttons::OK, dialogs::Icon::None, "Sercos Procedure Error");
}

namespace {
// "?idnstate(<address>,<idn>)": the state's number, nothing when the controller refused.
std::optional<int64_t> procedureState(int32_t controller, const std::string& dadd, int32_t idn) {
    // The callers test two bits of the number: 4 means still running and 8 means error. So 3 is
    // finished, 7 is busy, and 15 is a failure although bit 4 is set too.
    const auto& api = vqApi();
    std::string answer(250, '\0');
    const std::string cmd = "?idnstate(" + dadd + "," + std::to_string(idn) + ")";
    if (!api.VQExecuteCmdResponse ||
        api.VQExecuteCmdResponse(controller, cmd.c_str(), answer.data(), int32_t(answer.size())) != 0)
        return std::nullopt;
    // A state that is no number is one the controller cannot tell.
    return replyNumber(untilNul(answer));
}

// Called on success, failure and cancel alike, so that the procedure command does not stay set in
// the drive. The result is dropped because the outcome has already been decided by then.
void procedureEnd(int32_t controller, const std::string& dadd, int32_t idn) {
    if (dadd.empty()) return;  // no address was read: no procedure was commanded
    const auto& api = vqApi();
    const std::string cmd = "writeidnvalue drive=" + dadd + " idn=" + std::to_string(idn) + " value=0";
    if (api.VQExecuteCmd) (void)api.VQExecuteCmd(controller, cmd.c_str());
}
} // namespace

// Starts the procedure, waits for the drive's status, enables the axis and then polls the
// procedure to its end. noComp becomes 0 on success and 4 on failure, and is left untouched when
// off line, so the caller must preset it. pMsg of 0 suppresses the failure boxes but not the
// result.
void frmFeedback::ExecuteSercosEncStart(int32_t idnNumber, const std::string&, int16_t& noComp, int16_t pMsg) {
    if (!onLine()) return;
    auto& clk = clock::current();
    int32_t controller = 0;
    std::string dadd, startCmd;
    const bool started = procedureCommandStart(idnNumber, controller, dadd, startCmd);

    // Wait (at most 2 s) for the drive to clear bit 0x20 of IDN 181.
    bool lastReadFailed = false;
    // The deadline is tested after each read, so IDN 181 is read at least once even if the call
    // itself is slow.
    const clock::Deadline wait(clk, 2s);
    for (;;) {
        std::string text;
        int16_t err = 0;
        CommLibrary::GetIDNValue(181, int16_t{7}, text, err, 0);
        // A reply that is no number fails the read too.
        const auto n = err == 0 ? replyNumber(text) : std::nullopt;
        // Holds the outcome of the latest read only. A failed read counts as 0 below, which ends
        // the loop at once, and this flag then turns the run into a failure.
        lastReadFailed = !n;
        const int64_t v = n.value_or(0);
        // Running out of time with the bit still set is not a failure by itself; the procedure's
        // own state decides further down.
        if (!(v & 0x20) || wait.expired()) break;
        clk.sleepFor(kPollPause);
    }
    // A start the controller refused leaves the axis as it was.
    if (started) optEnable_Click(1);
    // startCmd is quoted in both cases: the refused command, or the accepted one whose status read
    // failed.
    if (!started || lastReadFailed) {
        noComp = 4;
        if (pMsg) procedureFailureBox("TUNEDECK was unable to successfully execute a Sercos procedure.", startCmd);
    } else {
        // Redraws before the pause, since the sleep and the polling below hold up this function.
        repaint();
        clk.sleepFor(250ms);
        // The second is counted from after the 250 ms pause. It only limits a state that is still
        // busy: a finished state read after the deadline counts as success.
        const clock::Deadline limit(clk, 1s);
        for (;;) {
            const auto state = procedureState(controller, dadd, idnNumber);
            // A state the controller cannot tell, or one with the error bit, is a failure.
            if (!state || (*state & 8) || ((*state & 4) && limit.expired())) {
                noComp = 4;
                if (pMsg) procedureFailureBox("Sercos procedure error.", startCmd);
                break;
            }
            if (!(*state & 4)) {
                noComp = 0;
                break;
            }
            clk.sleepFor(kPollPause);
        }
    }
    // Reached by every path past the on-line check. With no address read it does nothing.
    procedureEnd(controller, dadd, idnNumber);
}

// Like ExecuteSercosEncStart, but the drive needs the shaft turned by hand, so there is no fixed
// time limit: the user is asked again after each second of waiting. noComp becomes 0 when done, 4
// on failure and 5 when the user cancels; off line it is left alone.
void frmFeedback::ExecuteEncInitProcedure(int32_t idnNumber, const std::string&, int16_t& noComp, int16_t pMsg) {
    if (!onLine()) return;
    auto& g = ctx_.g;
    auto& clk = clock::current();
    int32_t controller = 0;
    std::string dadd, startCmd;
    if (!procedureCommandStart(idnNumber, controller, dadd, startCmd)) {
        noComp = 4;
        if (pMsg) procedureFailureBox("TUNEDECK was unable to successfully execute a Sercos procedure.", startCmd);
        // Needed even after a refused start, because the address may have been read and the write
        // only then refused. The box comes first so that it reports the start's error.
        procedureEnd(controller, dadd, idnNumber);
        return;
    }
    const std::string prompt = "Turn the motor shaft by hand for at least one full revolution." + g.gCr + g.gCr +
                               "This will enable the drive to find the encoder index and" + g.gCr +
                               "set the motor encoder offset.";
    box(prompt, dialogs::Buttons::OK, dialogs::Icon::None, "Turn Motor Shaft by Hand");
    // Each pass is one polling period of a second. The deadline is made anew after the prompt is
    // answered, so time spent in the box is not taken from the next period.
    for (bool going = true; going;) {
        repaint();
        const clock::Deadline period(clk, 1s);
        for (;;) {
            const auto state = procedureState(controller, dadd, idnNumber);
            if (!state || (*state & 8)) {
                noComp = 4;
                if (pMsg) procedureFailureBox("Sercos procedure failed.", startCmd);
                going = false;
                break;
            }
            // Tested before the deadline, so a search that finishes just as the second runs out is
            // not followed by another prompt.
            if (!(*state & 4)) {
                noComp = 0;
                going = false;
                break;
            }
            if (period.expired()) {
                if (box(prompt, dialogs::Buttons::OKCancel, dialogs::Icon::Information, "Turn Motor Shaft by Hand") !=
                    dialogs::Result::OK) {
                    // The user stopped the search: declined, not done.
                    noComp = 5;
                    going = false;
                }
                // Leaves the inner loop only. After OK, going is still true and a new period
                // begins; after Cancel the outer loop ends as well.
                break;
            }
            clk.sleepFor(kPollPause);
        }
    }
    procedureEnd(controller, dadd, idnNumber);
}

// ---- Auto-Config ----

void frmFeedback::ShowAutoConfigDirections() {
    const std::string& cr = ctx_.g.gCr;
    lblAConfigDirections->setText(q("WARNING:  THIS PROCESS WILL ENABLE THE" + cr + "DRIVE AND WILL MOVE THE MOTOR!  FOR" +
                                    cr + "ROTARY MOTORS, THE SHAFT WILL ROTATE" + cr + "FOUR REVOLUTIONS OR MORE.  IT IS" +
                                    cr + "RECOMMENDED THAT YOU DISCONNECT" + cr + "THE LOAD FROM THE MOTOR." + cr + cr +
                                    "This process is an automatic, drive-controlled process "
                                    "that checks the wiring configuration of the motor and "
                                    "feedback connections." +
                                    cr + cr + "To start, click the Auto Config button." + cr +
                                    "For more detailed help, click the Help button."));
}

void frmFeedback::LoadAutoConfigFailureTexts() {
    // Indexed by phase minus 1, so the order and the eight entries must stay. Phases 4 and 6 hold
    // only a heading because their explanation depends on the feedback type and is appended by the
    // fail lambda in RunAutoConfig.
    const std::string& nl = ctx_.g.gCrLf;
    mAutoConfigFailureText = {
        "PHASE 1 FAILURE - POSSIBLE CAUSES:" + nl + "  Failure not possible",
        "PHASE 2 FAILURE - POSSIBLE CAUSES:" + nl + "  Check motor leads and brakes.",
        "PHASE 3 FAILURE - POSSIBLE CAUSES:" + nl + "  Check motor lead connections.",
        "PHASE 4 FAILURE - POSSIBLE CAUSES:",
        "PHASE 5 FAILURE - POSSIBLE CAUSES:" + nl +
            "  Two motor leads may be switched, or the feedback device may be phased incorrectly." + nl + nl +
            "  You can fix this one of two ways: (1) switch the motor leads and/or feedback wiring so they are wired "
            "correctly, or (2) change the value of the motor feedback direction variable MFBDIR.  MFBDIR can have a "
            "value of 0 to 3, and it can be changed in TUNEDECK's Terminal Screen (for more information on MFBDIR, "
            "click the Help button or press F1)." +
            nl + nl +
            "  After changing MFBDIR, rerun Auto-Config.  If Auto-Config passes, then conduct a jog test on the motor.  "
            "If the motor jogs in the wrong direction, then both the motor leads and the feedback wiring are "
            "incorrect, so they will need to be rewired correctly.",
        "PHASE 6 FAILURE - POSSIBLE CAUSES:",
        "PHASE 7 FAILURE - POSSIBLE CAUSES:" + nl +
            "  A Hall switch is disconnected, or the distance between two Hall switches is too big or too small (not "
            "within 5 degrees of 60 degrees).",
        "PHASE 8 FAILURE - POSSIBLE CAUSES:" + nl +
            "  A marker pulse was not detected during one rotation of the motor.",
    };
}

// Rows count from 0, so 6 and 7 are phases 7 and 8, which are hidden for a resolver (type 0).
// RunAutoConfig reads this visibility back to decide which phases to judge, so it is more than a
// matter of looks.
void frmFeedback::showAutoConfigPage() {
    const bool encoder = ctx_.g.gFeedbackType != 0;
    for (int row : {6, 7}) {
        lblPhaseDescription[size_t(row)]->setVisible(encoder);
        lblPhaseStatus[size_t(row)]->setVisible(encoder);
    }
}

// Rows 0 to 7 stand for phases 1 to 8, and row 8 for the run as a whole. The texts matter beyond
// display: RunAutoConfig compares a row with "Pass" to judge its phase.
void frmFeedback::setPhaseStatus(int row, const char* text) {
    QLabel* label = lblPhaseStatus[size_t(row)];
    // The polling loop sets the same texts over and over; returning here spares the label needless
    // updates. The colour is skipped along with the text.
    if (label->text() == QLatin1String(text)) return;
    const std::string t = text;
    // The colours are in blue-green-red order, so 0x00FFFF is yellow and 0x0000FF is red. White
    // remains for "Ready" and any other text.
    kit::Bgr color = 0xFFFFFF;
    if (t == "Running") color = 0x00FFFF;
    else if (t == "Pass" || t == "Complete") color = 0x00FF00;
    else if (t == "Fail" || t == "Failed") color = 0x0000FF;
    label->setText(QString::fromLatin1(text));
    kit::setBackColor(*label, color);
}

void frmFeedback::appendInfo(const std::string& text) {
    txtAdditionalInfo->setPlainText(txtAdditionalInfo->toPlainText() + q(text + ctx_.g.gCrLf + ctx_.g.gCrLf));
}

// Resets the page, makes sure the drive is disabled and only then starts the run. An active state
// that cannot be read, a No from the user or a failed DIS ends it before ACONFIG is sent.
void frmFeedback::pbtACONFIG_Click() {
    if (!onLine()) return;
    step([&] {
        for (int r = 0; r < 9; ++r) {
            // Cleared first because setPhaseStatus returns early on an equal text; this way
            // "Ready" is written and its white background set even on a row that already says so.
            lblPhaseStatus[size_t(r)]->setText(QString());
            setPhaseStatus(r, "Ready");
        }
        txtAdditionalInfo->setPlainText(QString());
    });
    int16_t active = 0, err = 0;
    CommLibrary::GetDriveActive(active, err, 1);
    if (err != 0) return;
    if (active) {
        if (box("Is it OK to Disable the drive?", dialogs::Buttons::YesNo, dialogs::Icon::Question,
                "Disable drive before starting?") != dialogs::Result::Yes)
            return;
        if (send("DIS", 1) != 0) {
            box("Unable to disable the drive, so Auto-Config cannot be executed.", dialogs::Buttons::OK,
                dialogs::Icon::Information, "Unable to start Auto-Config");
            return;
        }
    }
    RunAutoConfig();
}

// Tells the drive to stop and raises the flag that the loop in RunAutoConfig checks on its next
// pass. The loop does the cleaning up, not this handler.
void frmFeedback::pbtCancelACONFIG_Click() {
    if (onLine()) send("ACONFIG=0", 1);
    mCancelAutoConfig = 1;
}

void frmFeedback::pbtACONFIGHelp_Click() { ContextIDs::ShowHelpContext(27050); }

// The common end of a run: it restores the pointer, flags and buttons but sends nothing to the
// drive. Clearing the cancel flag matters, as one left set would end the next run on its first
// pass.
void frmFeedback::endAutoConfig() {
    kit::setMousePointer(kit::MousePointer::Default);
    mCancelAutoConfig = 0;
    mAutoConfigRunning = 0;
    // While the form is closing, the buttons are left alone.
    if (!mClosing) {
        pbtACONFIG->setEnabled(true);
        pbtCancelACONFIG->setEnabled(false);
    }
}

// Arms the drive with ACONFIG=1, enables it after the user's consent, then polls ACONFIGST until
// the drive reports the end. The phases are then judged in order and the first one that did not
// pass is explained. The function returns only when the run is over, handling events itself
// meanwhile.
void frmFeedback::RunAutoConfig() {
    auto& g = ctx_.g;
    kit::setMousePointer(kit::MousePointer::ArrowHourglass);
    if (send("ACONFIG=1", 1) != 0) {
        kit::setMousePointer(kit::MousePointer::Default);
        return;
    }
    if (box("Auto-Config has been enabled.  To start the procedure, click OK, and TUNEDECK will enable your drive, "
            "and Auto-Config will run automatically." +
                g.gCr + g.gCr + "To cancel Auto-Config, click Cancel.",
            dialogs::Buttons::OKCancel, dialogs::Icon::Information, "Auto-Config is Ready") != dialogs::Result::OK) {
        // Called directly to disarm the drive. It also sets the cancel flag, which endAutoConfig
        // clears again.
        pbtCancelACONFIG_Click();
        endAutoConfig();
        return;
    }
    // Whether EN worked is judged from the enable state read back next, not from this reply.
    send("EN", 1);
    TD3Routines::ReadEnableState(*this);
    if (optEnable(0).value()) {
        box("Unable to enable the drive.  There may be an existing fault condition that is preventing the drive from "
            "enabling.  Click the red Stop button to clear a possible fault condition, and then try to run "
            "Auto-Config again.",
            dialogs::Buttons::OK, dialogs::Icon::None, "Unable to Enable the Drive");
        // The drive was armed above, so it is disarmed before leaving; otherwise a later enable
        // could still find Auto-Config set.
        send("ACONFIG=0", 1);
        kit::setMousePointer(kit::MousePointer::Default);
        return;
    }
    pbtCancelACONFIG->setEnabled(true);
    pbtACONFIG->setEnabled(false);
    // A failed read becomes an empty text. These values only appear in the messages at the end, so
    // a missing one must not stop the run.
    auto quiet = [](const char* name) { return readValue(name).value_or(""); };
    // This value, the Hall inversions and MENCOFF are kept from before the polling, since the
    // drive may change them and the messages quote old and new side by side.
    const std::string oldMphase = quiet("MPHASE");
    // One read per statement: the drive sees them in this order (the operands of + have none).
    auto quietHalls = [&] {
        const std::string a = quiet("MHINVA");
        const std::string b = quiet("MHINVB");
        const std::string c = quiet("MHINVC");
        return a + b + c;
    };
    const std::string oldHalls = quietHalls();
    const std::string oldMencoff = quiet("MENCOFF");

    mAutoConfigRunning = 1;
    ::tunedeck::feedback::AutoConfigStatus status;
    for (;;) {
        // Lets a click on Cancel arrive and the status rows repaint while this loop holds the
        // thread. The flag is checked straight afterwards so that a cancelled run asks the drive
        // nothing more.
        QCoreApplication::processEvents();
        if (mCancelAutoConfig) {
            endAutoConfig();
            return;
        }
        const auto reply = readValue("ACONFIGST");
        // A failed read is tried again rather than ending the run; going back through the event
        // handling keeps Cancel working meanwhile.
        if (!reply) continue;
        const auto parsed = ::tunedeck::feedback::parseAutoConfigStatus(*reply);
        // A reply that makes no sense ends the run as a Cancel would.
        if (!parsed) {
            endAutoConfig();
            return;
        }
        status = *parsed;
        // Set before the loop below so that a pass bit can overrule it. In phase 3 with only phase
        // 1's pass bit set, row 0 shows Pass, row 1 Fail and row 2 Running.
        setPhaseStatus(status.phase - 1, "Running");
        for (int k = 1; k <= 8; ++k) {
            if (status.word & ::tunedeck::feedback::autoConfigPassBit(k))
                setPhaseStatus(k - 1, "Pass");
            else if (status.phase > k)
                setPhaseStatus(k - 1, "Fail");
        }
        // Bit 15 stays set while the drive is busy. The word that ends the loop is kept in status
        // and supplies the result and change bits used below.
        if (!(status.word & 0x8000)) break;
        setPhaseStatus(8, "Running");
    }
    // The cast leaves just the low 16 bits, so a set bit 15 does not carry a sign into w.
    const int w = static_cast<uint16_t>(status.word);
    // isHidden reports whether the row itself was hidden. isVisible would also be false whenever a
    // parent widget is not showing.
    const bool phase7Row = !lblPhaseStatus[6]->isHidden();
    const bool phase8Row = !lblPhaseStatus[7]->isHidden();
    // The loop marks a phase failed only once a later one has begun, so the last phase could stay
    // at Running. Its row is settled here from the final word: phase 8 when that row is shown,
    // otherwise phase 6.
    if (phase8Row)
        setPhaseStatus(7, (w & 0x200) ? "Pass" : "Fail");
    else
        setPhaseStatus(5, (w & 0x20) ? "Pass" : "Fail");

    const bool resolver = g.gFeedbackType == 0;
    auto passed = [&](int phase) { return lblPhaseStatus[size_t(phase - 1)]->text() == QLatin1String("Pass"); };
    // Marks the phase, adds its explanation, sets the overall row and ends the run, so callers
    // must return right after it.
    auto fail = [&](int phase) {
        setPhaseStatus(phase - 1, "Fail");
        appendInfo(mAutoConfigFailureText[size_t(phase - 1)]);
        if (phase == 4) {
            // For example, 2 resolver poles and 4 motor poles give 65536 * 2 / 4 = 32768.
            std::string t = resolver ? "  The drive checked the value of 65536 times the number of resolver poles "
                                       "divided by the number of motor poles (65536 * MRESPOLES / MPOLES).  "
                                     : "  The drive checked the value of the encoder resolution "
                                       "divided by the number of motor poles (MENCRES / MPOLES).  ";
            t += "The expected value, based on the settings stored in the drive, was " + status.expected +
                 ", but the actual value was " + status.actual + ".";
            t += resolver ? "  Correct the value(s) of Resolver Poles (MRESPOLES) and/or Motor Poles (MPOLES) to fix this."
                          : "  Correct the value(s) of Encoder Resolution (MENCRES) and/or Motor Poles (MPOLES) to fix "
                            "this.";
            appendInfo(t);
        } else if (phase == 6) {
            appendInfo(resolver ? "  The value entered for the resolver poles (MRESPOLES) may be incorrect."
                                : "  The value entered for the encoder resolution (MENCRES) may be incorrect.");
        }
        setPhaseStatus(8, "Failed");
        endAutoConfig();
    };
    // Stops at the first phase without a Pass, so only one failure is explained even if later rows
    // failed too.
    for (int k = 1; k <= 6; ++k) {
        if (!passed(k)) {
            fail(k);
            return;
        }
        // Bit 0x40 reports a changed MPHASE, and is looked at only after phase 6 has passed. The
        // new value is read from the drive at this point.
        if (k == 6 && (w & 0x40))
            appendInfo("CHANGE IN THE VALUE OF MPHASE:" + g.gCrLf + "  The drive changed the value of MPHASE.  The old value was " +
                       oldMphase + ", and the new value is " + quiet("MPHASE") +
                       ". Click the Save to EEPROM button to save the new MPHASE to EEPROM in the drive.");
    }
    if (phase7Row) {
        if (!passed(7)) {
            fail(7);
            return;
        }
        if (w & 0x100) {
            // Read in statements of their own, ahead of the text, so that the drive gets the
            // queries in a fixed order.
            const std::string mphase = quiet("MPHASE");
            const std::string halls = quietHalls();
            appendInfo("CHANGE IN THE VALUE OF MPHASE AND/OR HALLS:" + g.gCrLf +
                       "  The drive changed the value of MPHASE and/or the Hall inversion switches.  The old value of "
                       "MPHASE was " +
                       oldMphase + ", and the current value is " + mphase +
                       ".  The old values for the Hall inversion switches (MHINVA-MHINVB-MHINVC) were " + oldHalls +
                       ", and the new values are " + halls +
                       ".  Click the Save to EEPROM button to save new values to EEPROM in the drive.");
        }
        if (phase8Row) {
            if (!passed(8)) {
                fail(8);
                return;
            }
            if (w & 0x400)
                appendInfo("CHANGE IN THE VALUE OF MENCOFF:" + g.gCrLf +
                           "  The drive changed the value of MENCOFF.  The old value was " + oldMencoff +
                           ", and the new value is " + quiet("MENCOFF") +
                           ". Click the Save to EEPROM button to save the new value to EEPROM in the drive.");
        }
    }
    setPhaseStatus(8, "Complete");
    const std::string& nl = g.gCrLf;
    txtAdditionalInfo->setPlainText(
        txtAdditionalInfo->toPlainText() +
        q("Auto-Config was successful, but it is still possible that your motor and/or feedback connections are "
          "incorrect.  To verify your wiring and configuration, use the Jog controls to issue a jog command to the "
          "motor." +
          nl + nl +
          "If the motor jogs in the correct direction, then your system is configured properly.  If the motor jogs in "
          "the wrong direction, you can take one of two steps to correct the error:" +
          nl + nl +
          "1.)  Correct your wiring problems.  Check both the motor leads and the feedback connections, because they "
          "are both probably wrong." +
          nl + nl +
          "2.)  Change the setting of the DIR variable to make the motor jog in the correct direction.  Note that in "
          "this case, the definition of the DIR variable will be backwards (CW and CCW will be swapped)."));
    endAutoConfig();
}

// ---- motor feedback direction ----

void frmFeedback::ReadMfbdir() {
    // Shows the drive's value and sets the three pairs of option buttons to match. When vlsc()
    // holds nothing is read: v stays 0, the buttons show that entry of the table and the text box
    // is left alone.
    if (!onLine()) return;
    auto& g = ctx_.g;
    int64_t v = 0;
    if (!vlsc()) {
        const auto reply = serial() ? readValue("MFBDIR") : readIdn(32812);
        if (!reply) {
            txtMfbdir->setValueBytes("N/A");
            return;
        }
        // A reply that is no number is a failed read as well.
        const auto n = CommReplies::ParseVariableValue(vbrt::TrimAtNul(*reply));
        if (!n) {
            txtMfbdir->setValueBytes("N/A");
            return;
        }
        txtMfbdir->setValueBytes(*reply);
        // Clamped before the cast so that a huge reply cannot overflow the integer. The limits -1
        // and 8 lie just outside the valid range: 5.7 becomes 5, while 300 becomes 8 and is turned
        // away below.
        v = static_cast<int64_t>(std::max(-1.0, std::min(8.0, std::floor(*n))));
    }
    // The text box still shows such a reply, but it must not index the table, so the buttons keep
    // their setting.
    if (v < 0 || v > 7) return;
    const int pattern = g.gMfbdirTable[size_t(v)];
    // Bit i picks one button of the pair 2i and 2i+1. Pattern 5 (binary 101) selects buttons 1, 2
    // and 5.
    for (int i = 0; i < 3; ++i) optMfbdir((pattern >> i) & 1 ? 2 * i + 1 : 2 * i).setValue(true);
}

// The reverse of ReadMfbdir: an unselected even button sets its pair's bit, so buttons 1, 2 and 5
// give 1 + 4 = 5, which is then translated through the same table. Only the text box changes; the
// drive gets the value in cmdSetmfbdir_Click.
void frmFeedback::GetMbdir() {
    int pattern = 0;
    for (int i = 0; i < 3; ++i)
        if (!optMfbdir(2 * i).value()) pattern += 1 << i;
    txtMfbdir->setValueBytes(std::to_string(::tunedeck::feedback::mfbdirFromPattern(ctx_.g.gMfbdirTable, pattern)));
}

void frmFeedback::cmdSetmfbdir_Click() {
    if (!onLine()) return;
    const std::string text = txtMfbdir->valueBytes();
    // Only a whole number 0 to 7 is a direction word ("N/A" after a failed read is not).
    const bool whole = !text.empty() && text.size() == 1 && text[0] >= '0' && text[0] <= '7';
    if (!whole) {
        box("MFBDIR must be a whole number from 0 to 7.", dialogs::Buttons::OK, dialogs::Icon::Exclamation, "MFBDIR");
        return;
    }
    if (serial())
        send("MFBDIR=" + text, 1);
    else if (sercos())
        setIdn(32812, int32_t(number(text)), 1);
    // Sent after the new value, so that the drive already holds it when CONFIG arrives.
    send("CONFIG", 0);
}

// ---- jog ----

void frmFeedback::hsbJog_Change() {
    // Compares numbers, not texts, so a typed "100.0" is not rewritten when the slider already
    // stands at 100.
    if (vbrt::Val(txtJog->valueBytes()) != hsbJog->vbValue())
        txtJog->setValueBytes(vbrt::CStr(hsbJog->vbValue()));
}

void frmFeedback::txtJog_Enter() {
    // Val yields 0 for text without a leading number, which is then limited to the slider's range
    // like any other value.
    float v = static_cast<float>(vbrt::Val(txtJog->valueBytes()));
    if (v < hsbJog->vbMin())
        v = float(hsbJog->vbMin());
    else if (v > hsbJog->vbMax())
        v = float(hsbJog->vbMax());
    txtJog->setValueBytes(vbrt::CStrSingle(v));
    txtJog->markChanged(false);
    // Set after the text, so that hsbJog_Change compares against the limited value. Halves go to
    // the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    hsbJog->setVbValue(long(vbrt::RoundHalfEven(v)));
}

void frmFeedback::pbtJog_Click(int direction) {
    // Ignores clicks that arrive while a jog handler is itself setting the buttons.
    if (mSettingControls) return;
    const std::string typed = txtJog->valueBytes();
    // A velocity that is no number (nor a hexadecimal or infinite form) is not sent as 0 or
    // as the drive's reading of it.
    if (!kit::typedNumber(typed)) {
        kit::refuseTyped(*txtJog);
        return;
    }
    // Held until the function returns, so it also covers the limiting of the text and the send.
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    pbtJogPlus->setLatched(direction > 0);
    pbtJogMinus->setLatched(direction < 0);
    pbtJogStop->setLatched(false);
    const float v = static_cast<float>(vbrt::Val(typed));
    // Only a value outside the slider's range is replaced; otherwise the text goes out as typed.
    // The limiting must come before the send, which reads the box again.
    if (v > hsbJog->vbMax())
        txtJog->setValueBytes(vbrt::CStr(hsbJog->vbMax()));
    else if (v < hsbJog->vbMin())
        txtJog->setValueBytes(vbrt::CStr(hsbJog->vbMin()));
    // A typed 100 is sent as "J 100" or "J -100"; the direction lies in the sign alone.
    if (onLine()) send((direction > 0 ? "J " : "J -") + txtJog->valueBytes(), 1);
}

// Does not look at the velocity box, so a text that pbtJog_Click would refuse cannot hold up a
// STOP.
void frmFeedback::pbtJogStop_Click() {
    if (mSettingControls) return;
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    pbtJogStop->setLatched(true);
    pbtJogPlus->setLatched(false);
    pbtJogMinus->setLatched(false);
    if (onLine()) send("STOP", 1);
}

} // namespace tunedeck::configurator
