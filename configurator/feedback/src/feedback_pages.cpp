// The resolver page, the encoder properties, the inner encoder tab set (Enc type, Halls, Enc
// Start, Enc Init, Zeroing) of the feedback screen.
#include "feedback/frmFeedback.h"

#include "feedback/feedback_rules.h"
#include "feedback_common.h"

#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/colors.h"
#include "kit/guards.h"
#include "kit/typed_number.h"

#include <cctype>
#include <cstdlib>

namespace tunedeck::configurator {

using namespace fb;

namespace {

constexpr kit::Bgr kWhite = 0xFFFFFF;

// A box that holds a number sends only a whole one, on every road: a typo or an empty box
// would reach a drive as "3x0" or as nothing, and a controller axis as its leading number or
// 0. A text that is none is refused with the kit's box naming `label` (none: the label beside
// the box); it stays grey and selected for correcting, and nothing is sent.
std::optional<double> numberTyped(kit::ParameterBox& box, const QWidget* label) {
    const auto v = label ? kit::takeTypedNumber(box, *label, box.variable()) : kit::takeTypedNumber(box, box.variable());
    if (!v) box.markChanged(true);
    return v;
}

// The sine parameters go to the drive as one text: at least ten characters, no control
// character that would end or split the command, no quote.
bool sinparamAcceptable(const std::string& text) {
    // Ten is also the shortest text for which Text1_Enter() may write to text[9]; lowering this
    // limit would make that write run past the end.
    if (text.size() < 10) return false;
    // The bytes are read as unsigned because the text is Windows-1252: where char is signed, an
    // accented letter would be negative and would fail the test for values below 32.
    for (unsigned char c : text)
        if (c < 32 || c == 127 || c == '"') return false;
    return true;
}

void sinparamRefused() {
    box("The SINPARAM text must have at least 10 characters, and no control characters or quotes.",
        dialogs::Buttons::OK, dialogs::Icon::Exclamation, "SINPARAM");
}

// Puts the line break between the lines and not after the last, so {"a", "", "b"} gives a, one
// blank line, b. A caller that adds more text has to put gCrLf in front of it.
std::string joinLines(std::initializer_list<std::string> lines) {
    std::string out;
    bool first = true;
    for (const auto& l : lines) {
        if (!first) out += globals().gCrLf;
        out += l;
        first = false;
    }
    return out;
}

} // namespace

// ---- resolver page ----

void frmFeedback::loadResolverPage() {
    // Fills the page from the drive in separate guarded steps, so an exception in one does not
    // keep the later ones from running. A return inside a step leaves just that lambda, not the
    // method.
    if (!onLine()) return;
    auto& g = ctx_.g;
    step([&] {
        // The controller kinds have the zeroing current as parameter 32813. The bandwidth and sine
        // parameter frames are served here over the serial names alone, so they are hidden for the
        // other kinds.
        if (!serial()) {
            kit::showRead(*txtIZERO, readIdn(32813));
            fraResbw->hide();
            fraSinparam->hide();
            return;
        }
        // A value without an entry, or a reply that is no number, leaves the list as it is.
        if (const auto n = readNumber("ZERO")) {
            // Selecting an entry from code can raise the same click event as the user. The guard
            // marks mSettingControls for its lifetime, and the click handlers return on that mark,
            // so a value just read is not sent back to the drive.
            kit::ChangeGuard<int16_t> setting(mSettingControls);
            if (*n == 0 || *n == 1) cboZero->setListIndex(int(*n));
        }
        kit::showRead(*txtIZERO, readValue("IZERO"));
        kit::showRead(*txtResbw, readValue("RESBW"));
        kit::showRead(*txtSinparam, readValue("SINPARAM"));
    });
    step([&] {
        // For amplifier type 1 the step stops here: the position offset is read from firmware 200
        // on, and ILSBMODE and the motor direction are not asked for.
        if (g.gAmplifierType == 1) {
            if (g.gFirmwareVersion >= 200) GetPfbOff(*txtPFBOFF);
            return;
        }
        // A reply that is no number fails the read like any other: the options stay.
        const auto ilsb = readNumber("ILSBMODE");
        // This leaves the whole step, so without an ILSBMODE number the offset and the direction
        // below are not refreshed either.
        if (!ilsb) return;
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        const int64_t n = *ilsb;
        // Replies 1 and 2 select the option of that index; any other number, 0 included, selects
        // option 0.
        optILSBMODE(n == 1 || n == 2 ? int(n) : 0).setValue(true);
        GetPfbOff(*txtPFBOFF);
        // Bit 2 (value 4) of parameter 55 selects the direction option: 5 has it set and gives
        // option 1, 3 does not and gives option 0. A failed read counts as 0. Indexes 0 and 1 are
        // this page's pair, 2 and 3 the encoder page's.
        if (!serial()) optMotorDIR((readIdnNumber(55).value_or(0) & 4) ? 1 : 0).setValue(true);
    });
    step([&] {
        kit::showRead(*txtMRESPOLES, readValue("MRESPOLES"));
        txtMRESPOLES->markChanged(false);
    });
    step([&] { showResolution(); });
}

// Decides visibility from the global configuration without any drive traffic, so it also works
// off-line. The tests go from amplifier type to drive family to controller kind, and each early
// return leaves the controls handled further down in their present state.
void frmFeedback::showResolverPage() {
    auto& g = ctx_.g;
    const bool older = g.gAmplifierType == 1;
    for (int i = 0; i < 3; ++i) optILSBMODE(i).setVisible(!older);
    lblILSBMODE->setVisible(older);
    if (older) {
        fraSERCOSMtrDir[0]->hide();
        return;
    }
    if (g.gDriveFamily == 1) {
        fraSERCOSMtrDir[0]->hide();
        txtMRESPOLES->setEnabled(false);
        return;
    }
    // Below firmware 330 none of the three branches touches the direction frame, so it keeps the
    // state it had before.
    const bool from330 = g.gFirmwareVersion >= 330;
    if (serial()) {
        lblPFBOFF->show();
        txtPFBOFF->show();
        if (from330) fraSERCOSMtrDir[0]->hide();
    } else if (vlsc()) {
        lblPFBOFF->hide();
        txtPFBOFF->hide();
        if (from330) fraSERCOSMtrDir[0]->hide();
    } else if (from330) {
        fraSERCOSMtrDir[0]->show();
    }
}

// Writes one of three texts under a common title. The VLSC test comes before the drive family
// test, so a VLSC axis gets the Sercos sentence whatever its family. The title has no line break
// of its own, hence the leading nl in each branch.
void frmFeedback::ShowResolverZeroHelp() {
    auto& g = ctx_.g;
    std::string t = "RESOLVER ZERO ALIGNMENT CHECK DIRECTIONS";
    const std::string& nl = g.gCrLf;
    if (vlsc()) {
        t += nl + "Not applicable to this Sercos system.";
    } else if (g.gDriveFamily == 1) {
        t += nl + "Not applicable to this RX-SLIM drive.";
    } else {
        t += nl + joinLines({
            "Notice:  resolver zeroing works best if there is no load on the motor "
            "and the motor shaft is free to turn.",
            "",
            "1.)  STEP ONE (OF SEVEN):",
            "With the drive disabled, turn the resolver until the dial's needle is in the white "
            "zone (~ +/- 600 counts).  Note that this is a much greater range than "
            "the factory uses, but this range will give you a quick check that the "
            "resolver zeroing is close.",
            "",
            "2.)  STEP TWO (OF SEVEN):",
            "Select Axis Enable to enable the motor.",
            "",
            "3.)  STEP THREE (OF SEVEN):",
            "Select Zero On to enable resolver zeroing.",
            "",
            "4.)  STEP FOUR (OF SEVEN):",
            "If the dial's needle remains within the white zone, then "
            "your motor's resolver zero is probably okay (note that this quick check "
            "is not accurate enough to absolutely determine the true zero).",
            "",
            "5.)  STEP FIVE (OF SEVEN):",
            "If the dial's needle is outside the white zone, then increase the Zeroing "
            "current.  If the dial's needle is still outside the white zone, "
            "even after raising the Zeroing current to the highest allowable level, "
            "then manually turn the motor's shaft to the point of least torque and repeat "
            "step 3.",
            "",
            "6.)  STEP SIX (OF SEVEN):",
            "For TQM resolvers only, If the dial's needle remains within the white zone. "
            "Calculate new MPHASE value as following: MPHASE = 300 - 90*MPOLES / MRESPOLES. "
            "If you get negative result add 360 degrees until positive result. "
            "Set MPHASE accordingly.",
            "For non TQM resolvers set MPHASE to 0.",
            "",
            "7.)  STEP SEVEN (OF SEVEN):",
            "If the dial's needle is still not in the white zone, then contact your " + g.gCompanyName +
                " representative for assistance or contact the Factory "
                "Field Service group.",
        });
    }
    txtZero->setPlainText(q(t));
}

// Serves the offset boxes of both the resolver and the encoder page. A VLSC axis gets an empty box
// without a read. When the read fails the box shows N/A and is disabled, so that text cannot be
// entered as an offset.
void frmFeedback::GetPfbOff(kit::ParameterBox& box) {
    if (!onLine()) return;
    if (vlsc()) {
        box.setValueBytes("");
        return;
    }
    const auto v = serial() ? readValue("PFBOFF") : readIdn(32823);
    if (v) {
        box.setValueBytes(*v);
    } else {
        box.setValueBytes("N/A");
        box.setEnabled(false);
    }
}

void frmFeedback::SetPfboff(kit::ParameterBox& box) {
    if (!onLine()) {
        box.markChanged(false);
        return;
    }
    // Both pages send their offset through this method; comparing addresses tells which box
    // called, so that a refused entry is named by the caption on the same page.
    const QLabel& caption = &box == txtPFBOFFEnc ? *lblPFBOFFEnc : *lblPFBOFF;
    const auto v = numberTyped(box, &caption);
    if (!v) return;
    int16_t err = 0;
    if (serial()) {
        err = send("PFBOFF=" + box.valueBytes(), 1);
    } else {
        // The controller roads write the offset as a whole number.
        err = setIdn(32823, int32_t(static_cast<int64_t>(vbrt::RoundHalfEven(*v))), 1);
    }
    // After a failed send the box keeps the typed text and its changed mark, because the drive
    // does not hold that value. Nothing is read back here, unlike in txtIZERO_Enter().
    if (err == 0) box.markChanged(false);
}

// Sends the number stored with the selected entry, not its position in the list. Both tests come
// first because the handler can also run while loadResolverPage() selects the entry.
void frmFeedback::cboZero_Click() {
    if (mSettingControls || !onLine()) return;
    const int32_t value = cboZero->itemData32(cboZero->listIndex());
    if (serial())
        send("ZERO=" + std::to_string(value), 1);
    else
        setIdn(32825, value, 1);
}

void frmFeedback::cmdSinInit_Click() {
    if (!onLine()) return;
    if (serial())
        send("SININIT", 1);
    else
        setIdn(32993, 3, 1);
}

// An accepted send needs nothing more, as the clicked option is already on. After a refused one
// the drive is asked for the mode it still holds and that option is selected under the guard,
// which keeps the correction from being sent as a new choice. A reply outside 0 to 2 changes
// nothing.
void frmFeedback::optILSBMODE_Click(int index) {
    if (mSettingControls || !onLine()) return;
    if (send("ILSBMODE=" + std::to_string(index), 1) == 0) return;
    if (const auto n = readNumber("ILSBMODE")) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        if (*n >= 0 && *n <= 2) optILSBMODE(int(*n)).setValue(true);
    }
}

// Sends the same drive variable as optILSBMODE_Click(), but the encoder page has its own control
// array, so a refused send is corrected there. The resolver page's options follow when
// loadResolverPage() next reads the mode.
void frmFeedback::optILSBMODEEnc_Click(int index) {
    if (mSettingControls || !onLine()) return;
    if (send("ILSBMODE=" + std::to_string(index), 1) == 0) return;
    if (const auto n = readNumber("ILSBMODE")) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        if (*n >= 0 && *n <= 2) optILSBMODEEnc(int(*n)).setValue(true);
    }
}

// Handles the direction options of both pages: 0 and 1 are the resolver page's, 2 and 3 the
// encoder page's, and the odd index of each pair stands for bit 2 set. A serial drive is left out,
// as the direction is reached here through a SERCOS parameter.
void frmFeedback::optMotorDIR_Click(int index) {
    if (mSettingControls || !onLine() || serial()) return;
    // A reply that is no number fails the read: nothing is written from it.
    const auto v = readIdnNumber(55);
    if (!v) return;
    const int64_t value = *v;
    // The parameter carries other bits too, so it is read, changed in one bit and written back
    // whole. Reading 9 and choosing an odd index writes 13; reading 13 and choosing an even one
    // writes 9. The mask 0xFFFB also limits the result to 16 bits.
    const int64_t written = (index == 1 || index == 3) ? (value | 4) : (value & 0xFFFB);
    if (setIdn(55, int32_t(written), 1) == 0) return;
    if (const auto again = readIdnNumber(55)) {
        // The correction has to land in the pair that was clicked: index 3 gives base 2, so a
        // reply with bit 2 clear selects option 2 and leaves the resolver page's pair alone.
        const int base = index >= 2 ? 2 : 0;
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        optMotorDIR(base + ((*again & 4) ? 1 : 0)).setValue(true);
    }
}

void frmFeedback::pbtHsave_Click() {
    if (mSettingControls || !onLine()) return;
    send("HSAVE", 1);
}

// The pattern shared with the other resolution boxes: off-line the mark is just dropped, and a
// text that is no number is refused before anything is sent. If the drive refuses the value, its
// own value comes back into the box, but the changed mark stays to show that the entry was not
// taken.
void frmFeedback::txtMRESPOLES_Enter() {
    if (!onLine()) {
        txtMRESPOLES->markChanged(false);
        return;
    }
    if (!numberTyped(*txtMRESPOLES, fraPoles)) return;
    if (send("MRESPOLES=" + txtMRESPOLES->valueBytes(), 1) != 0) {
        if (auto v = readValue("MRESPOLES")) txtMRESPOLES->setValueBytes(*v);
        txtMRESPOLES->markChanged(true);
        return;
    }
    txtMRESPOLES->markChanged(false);
    // Runs only after an accepted send. RDRES is read after reconfigure(), so the label shows the
    // resolution reported once that call is done.
    reconfigure();
    showResolution();
}

void frmFeedback::showResolution() {
    // A reply that is no number is a failed read: the label keeps what it showed.
    const auto v = readValue("RDRES");
    const auto n = v ? replyNumber(*v) : std::nullopt;
    if (!n) return;
    // A serial drive's reply is shown as it came; for the other kinds the number first goes
    // through resolutionBits(), so the two kinds of reply must not be mixed up.
    lblRDRESVal->setText(q(serial() ? *v : ::tunedeck::feedback::resolutionBits(double(*n))));
}

// A serial drive gets the text as typed, the others the number rounded half to even, so 2.5 is
// written as 2 and 3.5 as 4. On an error the old value is fetched by the same road it was sent on.
// The mark is cleared only if the send succeeded.
void frmFeedback::txtIZERO_Enter() {
    if (!onLine()) {
        txtIZERO->markChanged(false);
        return;
    }
    const auto v = numberTyped(*txtIZERO, lblIZEROCaption);
    if (!v) return;
    int16_t err = 0;
    if (serial()) {
        err = send("IZERO=" + txtIZERO->valueBytes(), 1);
        if (err != 0)
            if (auto back = readValue("IZERO")) txtIZERO->setValueBytes(*back);
    } else {
        err = setIdn(32813, int32_t(vbrt::RoundHalfEven(*v)), 1);
        if (err != 0)
            if (auto back = readIdn(32813)) txtIZERO->setValueBytes(*back);
    }
    txtIZERO->markChanged(err != 0);
}

void frmFeedback::txtResbw_Enter() {
    // Only a serial drive has the bandwidth, and only on-line is anything sent.
    if (!serial() || !onLine()) {
        txtResbw->markChanged(false);
        return;
    }
    if (!numberTyped(*txtResbw, fraResbw)) return;
    const int16_t err = send("RESBW=" + txtResbw->valueBytes(), 1);
    if (err != 0)
        if (auto v = readValue("RESBW")) txtResbw->setValueBytes(*v);
    txtResbw->markChanged(err != 0);
}

// The text is checked as a whole because it becomes part of a command line. It is sent as typed on
// every controller kind; the comma placement of Text1_Enter() does not happen here.
void frmFeedback::txtSinparam_Enter() {
    if (!onLine()) {
        txtSinparam->markChanged(false);
        return;
    }
    const std::string text = txtSinparam->valueBytes();
    if (!sinparamAcceptable(text)) {
        sinparamRefused();
        txtSinparam->markChanged(true);
        return;
    }
    const int16_t err = send("SINPARAM=" + text, 1);
    if (err != 0)
        if (auto v = readValue("SINPARAM")) txtSinparam->setValueBytes(*v);
    txtSinparam->markChanged(err != 0);
}

// ---- encoder properties ----

void frmFeedback::loadEncoderPage() {
    // Works like loadResolverPage(): separate guarded steps, with the guard held wherever an
    // option is selected. The steps do not depend on each other, so a failed ILSBMODE read does
    // not stop the offset from being read.
    if (!onLine()) return;
    auto& g = ctx_.g;
    step([&] {
        // The communication layer gives MENCRES in lines on every device kind; the box shows
        // and sends that one unit, so an unchanged Enter writes the same resolution back.
        kit::showRead(*txtMENCRES, readValue("MENCRES"));
        txtMENCRES->markChanged(false);
    });
    // Amplifier type 1 gets the resolution and, from firmware 200, the offset. The return then
    // skips the mode, direction and absolute position steps.
    if (g.gAmplifierType == 1) {
        step([&] {
            if (g.gFirmwareVersion >= 200) GetPfbOff(*txtPFBOFFEnc);
        });
        return;
    }
    step([&] {
        if (const auto n = readNumber("ILSBMODE")) {
            kit::ChangeGuard<int16_t> setting(mSettingControls);
            optILSBMODEEnc(*n == 1 || *n == 2 ? int(*n) : 0).setValue(true);
        }
    });
    step([&] { GetPfbOff(*txtPFBOFFEnc); });
    step([&] {
        if (serial()) return;
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        // This page's direction pair is 2 and 3, read from the same bit of parameter 55 that
        // loadResolverPage() shows in options 0 and 1.
        optMotorDIR((readIdnNumber(55).value_or(0) & 4) ? 3 : 2).setValue(true);
    });
    step([&] {
        if (vlsc()) return;
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        std::optional<std::string> mode;
        if (serial()) {
            kit::showRead(*txtMSININT, readValue("MSININT"));
            mode = readValue("ABSPOSMOD");
        } else {
            mode = readIdn(33014);
        }
        // A reply that is no number fails the read as well.
        if (mode && !replyNumber(*mode)) mode.reset();
        // No usable reply hides the frame. Otherwise the first character decides: 0 selects option
        // 0, 1 selects option 1, and a reply that starts with something else, such as 2, leaves
        // both options as they are.
        if (!mode) {
            fraAbsPosMod->hide();
        } else if (!mode->empty() && (*mode)[0] == '0') {
            optAbsPosMod(0).setValue(true);
        } else if (!mode->empty() && (*mode)[0] == '1') {
            optAbsPosMod(1).setValue(true);
        }
    });
}

// Arranges the page from the global configuration and reads nothing from the drive. The resolution
// ranges in the tool tips depend on amplifier type and firmware, so they are set here again each
// time the page is shown.
void frmFeedback::showEncoderPage() {
    auto& g = ctx_.g;
    const bool older = g.gAmplifierType == 1;
    for (int i = 0; i < 3; ++i) optILSBMODEEnc(i).setVisible(!older);
    lblILSBMODEEnc->setVisible(older);
    if (older) {
        fraMSININT->hide();
        fraSERCOSMtrDir[1]->hide();
        txtMENCRES->setToolTip(QStringLiteral("MENCRES (100-32,254)"));
    } else {
        txtMENCRES->setToolTip(g.gFirmwareVersion >= 320 ? QStringLiteral("MENCRES (1-10,000,000)")
                                                         : QStringLiteral("MENCRES (100-10,000,000)"));
        // Below firmware 211 this branch comes before the controller kind is looked at, and it
        // leaves the resolution and direction frames as they are.
        if (g.gFirmwareVersion < 211) {
            fraMSININT->hide();
            txtMSININT->hide();
        } else if (serial()) {
            fraEncRes->show();
            // Off-line the frame is shown whatever the feedback type, so that it can be looked at
            // without a drive; on-line it needs feedback type 2.
            fraMSININT->setVisible(!onLine() || g.gFeedbackType == 2);
            fraSERCOSMtrDir[1]->hide();
        } else if (sercos()) {
            fraEncRes->show();
            fraMSININT->hide();
            fraSERCOSMtrDir[1]->setVisible(g.gFirmwareVersion >= 330);
        } else {
            fraEncRes->show();
            fraMSININT->hide();
            fraSERCOSMtrDir[1]->hide();
        }
    }
    // Motor type 2 counts lines over a length, per pitch from firmware 320 and per millimetre
    // before; every other motor type counts them per revolution.
    QString units = QStringLiteral("lines/rev");
    if (g.gMotorType == 2) units = g.gFirmwareVersion >= 320 ? QStringLiteral("lines/pitch") : QStringLiteral("lines/mm");
    lblEncResUnits->setText(units);
    // Has to stay behind the controller branches: a serial drive of family 1 may just have had
    // fraMSININT shown, and this hides it again.
    if (g.gDriveFamily == 1) {
        fraMSININT->hide();
        Label11->show();
        lblPFBEnc->show();
    }
}

// Follows the same pattern as txtMRESPOLES_Enter(): the drive's value replaces a refused one while
// the mark stays, and reconfigure() is called only once the drive has accepted the new resolution.
void frmFeedback::txtMENCRES_Enter() {
    if (!onLine()) {
        txtMENCRES->markChanged(false);
        return;
    }
    if (!numberTyped(*txtMENCRES, fraEncRes)) return;
    if (send("MENCRES=" + txtMENCRES->valueBytes(), 1) != 0) {
        if (auto v = readValue("MENCRES")) txtMENCRES->setValueBytes(*v);
        txtMENCRES->markChanged(true);
        return;
    }
    txtMENCRES->markChanged(false);
    reconfigure();
}

// Same course as txtMENCRES_Enter(), for MSININT. Both need reconfigure() after an accepted send,
// so a change to one of these handlers usually belongs in the other as well.
void frmFeedback::txtMSININT_Enter() {
    if (!onLine()) {
        txtMSININT->markChanged(false);
        return;
    }
    if (!numberTyped(*txtMSININT, fraMSININT)) return;
    if (send("MSININT=" + txtMSININT->valueBytes(), 1) != 0) {
        if (auto v = readValue("MSININT")) txtMSININT->setValueBytes(*v);
        txtMSININT->markChanged(true);
        return;
    }
    txtMSININT->markChanged(false);
    reconfigure();
}

void frmFeedback::Config_Click() {
    if (!onLine()) return;
    send("CONFIG", 1);
}

// The option's index is the value sent. A VLSC axis falls through both tests and gets nothing, in
// line with loadEncoderPage(), which does not read the mode for it.
void frmFeedback::optAbsPosMod_Click(int index) {
    if (mSettingControls || !onLine()) return;
    if (serial())
        send("ABSPOSMOD=" + std::to_string(index), 1);
    else if (sercos())
        setIdn(33014, index, 1);
}

// ---- inner encoder tab set ----

int frmFeedback::encTypeSelected() const {
    // Gives -1 when no option is on. The tab checks compare against listed types, so -1 is turned
    // away from the Halls and Enc Init tabs but passes the Enc Start check, which refuses type 0
    // alone.
    for (int i = 0; i <= 10; ++i)
        if (optEncType(i).value()) return i;
    return -1;
}

// Runs before a tab page opens and can refuse it by setting page to -1, after telling the user
// why. Once the checks pass, the guidance text is set and, on-line, the page's values are loaded;
// tbpEnc_TabPageShown() later handles visibility. While mConfiguringTabs is set nothing is checked
// or loaded.
void frmFeedback::tbpEnc_TabPageActivate(int& page, int&) {
    if (mConfiguringTabs) return;
    auto& g = ctx_.g;
    const int type = encTypeSelected();
    const std::string& cr = g.gCr;
    // Encoder types 0 and 6 are the ones treated as having Halls. The early return also keeps the
    // guidance of the refused page from being shown.
    if (page == kHalls && type != 0 && type != 6) {
        box("The Encoder Type you have selected does not have Halls," + cr +
                "so you can't select this tab or set Hall properties." + cr + cr,
            dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Hall Tab");
        page = -1;
        return;
    }
    if (page == kEncStart) {
        if (type == 0) {
            box("The Encoder Type you have selected does not need to use the Encoder Start Initilization method." +
                    cr + cr + "The selected Encoder Type has Halls and does not need to be Start Initialized.",
                dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Encoder Start (no Halls)");
            page = -1;
            return;
        }
        step([&] {
            if (!onLine()) return;
            // A VLSC axis is not asked for a mode; option 0 is simply selected. For the others the
            // mode comes from INITMODE or parameter 33004, and a number outside 0 to 2 leaves the
            // options alone.
            if (vlsc()) {
                kit::ChangeGuard<int16_t> setting(mSettingControls);
                OptencInitMode(0).setValue(true);
                return;
            }
            const auto mode = serial() ? readNumber("INITMODE") : readIdnNumber(33004);
            if (!mode) return;
            const int64_t n = *mode;
            kit::ChangeGuard<int16_t> setting(mSettingControls);
            if (n >= 0 && n <= 2) OptencInitMode(int(n)).setValue(true);
        });
    }
    // Types 0, 1 and 2 are the ones treated as having a marker pulse, which the Enc Init page
    // needs.
    if (page == kEncInit && type != 0 && type != 1 && type != 2) {
        box("The Encoder Type you have selected does not have a Marker Pulse and therefore you can't select the "
            "Encoder Initialize tab." +
                cr + cr,
            dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Encoder Marker Initialize");
        page = -1;
        return;
    }
    const std::string guidance = encGuidance(page);
    // Stands before the on-line test on purpose: the guidance can be read off-line too, while the
    // loaders below need a drive. An empty text means the page has none, and the previous text
    // stays.
    if (!guidance.empty()) txtInit->setPlainText(q(guidance));
    if (!onLine()) return;
    switch (page) {
    case kEncType: step([&] { loadEncTypePage(); }); break;
    case kHalls: step([&] { loadHallsPage(); }); break;
    case kEncStart: step([&] { loadEncStartPage(); }); break;
    case kEncInit: step([&] { loadEncInitPage(); }); break;
    case kEncZero: step([&] { loadEncZeroPage(); }); break;
    default: break;
    }
}

// Deals with what is visible once the page is up; the values were loaded by
// tbpEnc_TabPageActivate().
void frmFeedback::tbpEnc_TabPageShown(int page) {
    if (mConfiguringTabs) return;
    if (page == kEncType) step([&] { showEncTypePage(); });
    if (page == kEncStart) step([&] { showEncStartPage(); });
    if (page == kEncInit) {
        fra3D43->show();
        fra3D44->show();
        pbtInitEnc->show();
    }
    // Applies to whichever page was shown, not just one tab: without feedback type 2 the sine
    // encoder frame is hidden each time.
    if (ctx_.g.gFeedbackType != 2) fraSinEnc->hide();
}

// Builds the text for a page without touching a control, so both tbpEnc_TabPageActivate() and
// ShowEncoderInitHelp() can use it. An unknown page gives an empty string.
std::string frmFeedback::encGuidance(int page) const {
    auto& g = ctx_.g;
    const std::string& nl = g.gCrLf;
    std::string guidance;
    switch (page) {
    case kEncType:
        guidance = "ENCODER TYPE AND RESOLUTION SELECTION" + nl + nl +
                   "Select the Encoder Type using the controls on the Enc Type tab.  Set the Resolution by entering a "
                   "value in the Encoder Resolution frame." +
                   nl + nl +
                   "Using the Halls, Enc Start, and Enc Init tabs to initialize the encoder is dependent upon the "
                   "Encoder Type that you select.  Refer to the Encoder Type radio buttons and the on-line help (press "
                   "F1) for more guidance on encoder initialization.";
        break;
    case kHalls:
        guidance = "HALL POLARITY SELECTION" + nl + nl +
                   "Use the radio buttons to select whether or not you want individual Halls to be inverted.";
        break;
    case kEncStart: guidance = encStartGuidance(); break;
    case kEncInit:
        guidance = joinLines({"ENCODER MARKER INITIALIZATION AND CHECK", "", "1.)  STEP ONE (OF FIVE):",
                              "Ensure proper system wiring.", "", "2.)  STEP TWO (OF FIVE):",
                              "Use the Encoder Display and the Encoder Position reading to verify proper operation.  "
                              "The Encoder should count up for clockwise motor rotation (as viewed from the output "
                              "shaft).",
                              "", "3.)  STEP THREE (OF FIVE):", "Click the 'Find Marker' button.", "",
                              "4.)  STEP FOUR (OF FIVE):", "Slowly rotate the motor shaft two turns clockwise.", "",
                              "5.)  STEP FIVE (OF FIVE):",
                              "Encoder Status should go from 'Init Start' to 'Finished Init.'"});
        break;
    case kEncZero:
        // The escapes \x93 and \x94 are curly quotes in Windows-1252, which is why the text must
        // go through q() on its way to the screen. A hex escape runs on over following hex digits;
        // it ends properly here because an l and a space come next.
        guidance = joinLines(
            {"ENCODER ZERO ", "",
             "The ZERO process \x93locks\x94 the motor at (near) zero commutation point,   by applying IZERO current "
             "from motor phase C to phase B.  This process allows checking the alignment of the absolute feedback to "
             "the commutation.When the motor is zeroed properly, MPHASE should be 0. For halls sensor, zero "
             "commutation is when h1 is high, h3 is low, and h2 toggles.For EnDat feedback (MENCTYPE=9) only, the "
             "ZERO process calculates MPHASE automatically. HSAVE command should be used to save MPHASE value to the "
             "EnDat internal memory. ",
             "", "Notice: zeroing works best if there is no load on the motor and the motor shaft is free to turn."});
        break;
    default: break;
    }
    return guidance;
}

// The common part ends with the heading of step three, so each firmware branch has to begin with
// the body of that step. From firmware 330 the text describes a pattern of rotations, before that
// a pull into a fixed position.
std::string frmFeedback::encStartGuidance() const {
    auto& g = ctx_.g;
    // Option 1 is the type without Halls but with a marker, so its text also points on to the Enc
    // Init tab.
    const bool withMarker = optEncType(1).value();
    std::string t = joinLines({"NON-HALL ENCODER START INITIALIZATION", "", "1.)  STEP ONE (OF SIX):",
                               "Ensure proper system wiring.", "", "2.)  STEP TWO (OF SIX):",
                               "Use the Encoder Display and the Encoder Position reading to verify proper operation.  "
                               "Turn the motor shaft by hand and the Encoder should count up for clockwise motor "
                               "rotation (as viewed from the output shaft).",
                               "", "3.)  STEP THREE (OF SIX):"});
    const std::string& nl = g.gCrLf;
    if (g.gFirmwareVersion >= 330) {
        t += nl + (serial() ? std::string("Make sure the drive is disabled.  Click the 'Init Encoder' button, then "
                                          "enable the drive.")
                            : std::string("Make sure the drive is disabled.  Click the 'Init Encoder' button."));
        t += nl + joinLines({"", "4.)  STEP FOUR (OF SIX):",
                             "The motor should enable start a pattern of CW and CCW rotations, with a current value "
                             "that builds in magnitude.  Upon completion, TUNEDECK will check for the success of the "
                             "procedure and will notify you whether it worked.",
                             "", "5.)  STEP FIVE (OF SIX):",
                             "If the previous step was not successful, or the motor didn't move, the Encoder Start "
                             "Current might have to be raised above the default value of 25% in order to accurately "
                             "move the motor.",
                             "", "6.)  STEP SIX (OF SIX):",
                             "If the Encoder Start process is not successful (you won't be able to enable the drive), "
                             "click the Status button to find out more information."});
        if (withMarker)
            t += "  If the Encoder Start process is successful and your encoder has a marker, proceed to the Enc Init "
                 "tab and follow the directions there.";
    } else {
        t += nl + joinLines({"Click the 'Init Encoder' button, then enable the drive.", "", "4.)  STEP FOUR (OF SIX):",
                             "The motor should enable its A and C phases, thus causing the motor shaft (and encoder) "
                             "to pull into a known magnetic pole alignment position.",
                             "", "5.)  STEP FIVE (OF SIX):",
                             "The Encoder Start Current might have to be raised above the default 25% in order to "
                             "accurately pull the motor shaft into position.",
                             "", "6.)  STEP SIX (OF SIX):",
                             "Once the motor shaft pulls into position, then the Encoder Start Initialization process "
                             "is complete."});
        if (withMarker) t += "  If your encoder has a marker, proceed to the Enc Init tab and follow the directions there.";
    }
    return t;
}

void frmFeedback::ShowEncoderInitHelp() { txtInit->setPlainText(q(encGuidance(kEncType))); }

// Selects the option and shows its description; a type outside 0 to 10 becomes 0. It takes no
// guard itself, so the caller must hold one, as loadEncTypePage() and optEncType_Click() do.
// Without it the selection could run the click handler and send the type to the drive.
void frmFeedback::SetEncoderTabDescription(int16_t encType) {
    if (encType < 0 || encType > 10) encType = 0;
    optEncType(encType).setValue(true);
    lblEncTypeDesc->setText(q(::tunedeck::feedback::encoderTypeDescription(encType, ctx_.g.gDriveFamily == 1)));
}

void frmFeedback::loadEncTypePage() {
    // A reply that is no number leaves the options and the description as they are.
    const auto v = readNumber("MENCTYPE");
    if (!v) return;
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    // The range is tested on the 64-bit number, before it is narrowed: 65545 cut to 16 bits would
    // read as type 9, but here it becomes 0.
    SetEncoderTabDescription(*v >= 0 && *v <= 10 ? int16_t(*v) : int16_t{0});
}

void frmFeedback::showEncTypePage() {
    auto& g = ctx_.g;
    std::optional<int> type;
    // Only a drive of family 1 on-line is asked for its type; otherwise it stays empty. A number
    // too big for an int becomes -1, which matches none of the options.
    if (g.gDriveFamily == 1 && onLine())
        if (const auto v = readNumber("MENCTYPE")) type = *v >= INT32_MIN && *v <= INT32_MAX ? int(*v) : -1;
    const auto s = ::tunedeck::feedback::encoderTypeStates({g.gCommMode, g.gControllerType, g.gDriveFamily, g.gAmplifierType,
                                                static_cast<int>(g.gFirmwareVersion), g.gFeedbackType},
                                               type);
    if (s.hideOption9) optEncType(9).hide();
    if (s.sixStepCaption) optEncType(10).setText(QStringLiteral("Six Step"));
    // An option without an entry in the rules keeps its present state; an empty entry does not
    // mean disabled.
    for (int i = 0; i <= 10; ++i)
        if (s.enabled[size_t(i)]) optEncType(i).setEnabled(*s.enabled[size_t(i)]);
}

// On-line the choice is sent, the configuration is renewed and the type is read back, so the page
// ends up showing what the drive holds rather than what was clicked. Sending and reading back are
// separate steps, so an exception in the first does not prevent the second.
void frmFeedback::optEncType_Click(int index) {
    if (mSettingControls) return;
    int chosen = index;
    if (onLine()) {
        step([&] {
            if (serial()) {
                send("MENCTYPE=" + std::to_string(index), 1);
                // The new type is followed by CONFIG with error boxes off, while a refused
                // MENCTYPE is reported. The controller kinds do the same through
                // ResetSercosFaults(), whose error is not looked at.
                send("CONFIG", 0);
            } else {
                setIdn(32805, index, 1);
                int16_t err = 0;
                TD3Routines::ResetSercosFaults("CONFIG", err, 0);
            }
        });
        step([&] {
            kit::ChangeGuard<int16_t> setting(mSettingControls);
            if (const auto v = readNumber("MENCTYPE")) {
                // A failed read keeps the clicked index. A number outside 0 to 10 gives -1, which
                // SetEncoderTabDescription() then turns into type 0: a reply of 12 ends with
                // option 0 selected and its description shown.
                chosen = *v >= 0 && *v <= 10 ? int(*v) : -1;
                if (chosen >= 0) optEncType(chosen).setValue(true);
            }
        });
    }
    {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        SetEncoderTabDescription(int16_t(chosen));
    }
    // The HSAVE button goes with option 9, the type for which the zeroing guidance asks the user
    // to save MPHASE with that command. The test uses the clicked index, not the type read back.
    if (index == 9) {
        pbtHsave->show();
        optEncType(9).setFocus();
    } else {
        pbtHsave->hide();
    }
}

void frmFeedback::loadHallsPage() {
    kit::ControlArray<kit::OptionButton>* pairs[] = {&optHallA, &optHallB, &optHallC};
    if (serial()) {
        const char* names[] = {"MHINVA", "MHINVB", "MHINVC"};
        // A serial drive has one variable for each sensor, so a failed read leaves just that
        // sensor's pair unchanged.
        for (int i = 0; i < 3; ++i)
            if (const auto v = readNumber(names[i])) {
                kit::ChangeGuard<int16_t> setting(mSettingControls);
                (*pairs[i])(*v != 0 ? 1 : 0).setValue(true);
            }
        return;
    }
    // The other kinds keep all three sensors in one number: bit 0 for A, bit 1 for B, bit 2 for C.
    // A reply of 5 therefore selects option 1 for C and A and option 0 for B.
    const auto v = vlsc() ? readNumber("MHINV") : readIdnNumber(32803);
    if (!v) return;
    const int64_t mask = *v;
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    optHallC(int((mask >> 2) & 1)).setValue(true);
    optHallB(int((mask >> 1) & 1)).setValue(true);
    optHallA(int(mask & 1)).setValue(true);
}

void frmFeedback::optHall_Click(char sensor, int index) {
    if (mSettingControls || !onLine()) return;
    auto& pair = sensor == 'A' ? optHallA : sensor == 'B' ? optHallB : optHallC;
    int16_t err = 0;
    if (serial()) {
        err = send(std::string("MHINV") + sensor + "=" + std::to_string(index), 1);
    } else {
        // One number covers the three sensors, so the mask is rebuilt from all the options even
        // though one was clicked: C and A on gives 4 + 1 = 5. This relies on the clicked option
        // already being on when the handler runs, and on loadHallsPage() having filled the other
        // pairs.
        const int mask = (optHallC(1).value() ? 4 : 0) + (optHallB(1).value() ? 2 : 0) + (optHallA(1).value() ? 1 : 0);
        err = vlsc() ? send("MHINV=" + std::to_string(mask), 1) : setIdn(32803, mask, 1);
    }
    if (err != 0) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        // Each pair has two options, so 1 - index is the one that was on before the click. The
        // guard keeps the return to it from being sent, and reconfigure() is skipped because
        // nothing changed.
        pair(1 - index).setValue(true);
        return;
    }
    reconfigure();
}

// ---- Enc Start, Enc Init, Zeroing ----

void frmFeedback::GetDriveParam(kit::ParameterBox& box, const std::string& serialCmnd, int32_t idn) {
    // Reads by name on a serial drive and by parameter number on the others, as GetPfbOff() does,
    // but leaves the display of a failed read to showRead() instead of writing N/A. A VLSC axis
    // gets an empty box and no read.
    if (!onLine()) return;
    if (vlsc()) {
        box.setValueBytes("");
        return;
    }
    const auto v = serial() ? readValue(serialCmnd) : readIdn(idn);
    if (!v) box.setEnabled(false);
    kit::showRead(box, v);
}

void frmFeedback::loadEncStartPage() {
    GetDriveParam(*txtIENCSTART, "IENCSTART", 32827);
    if (vlsc()) return;
    const auto v = serial() ? readValue("MICONT") : readIdn(111);
    const auto current = v ? CommReplies::ParseVariableValue(vbrt::TrimAtNul(*v)) : std::nullopt;
    // Without a usable number the label is cleared, so a rated current from an earlier read does
    // not stay beside the start current.
    if (!current) return lblMICONT->clear();
    // The two roads use different units: a serial drive's 60 and a controller's 6000 both come out
    // as 6.0 amperes.
    const double amps = *current / (serial() ? 10.0 : 1000.0);
    lblMICONT->setText(q(vbrt::Format(amps, "##0.0")));
}

void frmFeedback::showEncStartPage() {
    auto& g = ctx_.g;
    pbtDetails->setVisible(g.gFirmwareVersion > 322);
    fraEncInitMode->setVisible(g.gFirmwareVersion >= 340);
}

// The index is the mode itself, written to the same places tbpEnc_TabPageActivate() reads it from.
// A VLSC axis gets nothing, as its page always shows option 0.
void frmFeedback::optEncInitMode_Click(int index) {
    if (mSettingControls || !onLine()) return;
    if (serial())
        send("INITMODE=" + std::to_string(index), 1);
    else if (sercos())
        setIdn(33004, index, 1);
}

namespace {
// A current box (start or zeroing current): serial by name, controller axes as an IDN.
void currentEnter(kit::ParameterBox& box, const QWidget* label, const char* name, int32_t idn) {
    // Serves both current boxes of the encoder tabs with the course of txtIZERO_Enter(): refuse a
    // text that is no number, send, fetch the old value after an error, and keep the mark unless
    // the send succeeded.
    if (!onLine()) {
        box.markChanged(false);
        return;
    }
    const auto v = numberTyped(box, label);
    if (!v) return;
    int16_t err = 0;
    if (serial()) {
        err = send(std::string(name) + "=" + box.valueBytes(), 1);
        if (err != 0)
            if (auto back = readValue(name)) box.setValueBytes(*back);
    } else {
        err = setIdn(idn, int32_t(vbrt::RoundHalfEven(*v)), 1);
        // After an error the value is read back for a SERCOS drive; on another axis kind the typed
        // text stays in the box, marked as changed.
        if (err != 0 && sercos())
            if (auto back = readIdn(idn)) box.setValueBytes(*back);
    }
    box.markChanged(err != 0);
}
} // namespace

void frmFeedback::txtIENCSTART_Enter() { currentEnter(*txtIENCSTART, nullptr, "IENCSTART", 32827); }
// This is the same current, IZERO or parameter 32813, that txtIZERO shows on the resolver page.
// The other box is not updated here; it catches up when its page is loaded.
void frmFeedback::txtIEncZero_Enter() { currentEnter(*txtIEncZero, lblIEncZeroCaption, "IZERO", 32813); }

// A SERCOS drive runs the start as a procedure on parameter 32828, the others take the ENCSTART
// command. The busy state surrounds the call, so a return added in between must end it first.
void frmFeedback::pbtEncStart_Click() {
    if (!onLine()) return;
    ctx_.shell.setBusy(true);
    if (sercos()) {
        int16_t noComp = 0;
        ExecuteSercosEncStart(32828, "ENCSTART", noComp, 1);
    } else {
        send("ENCSTART", 1);
    }
    ctx_.shell.setBusy(false);
}

void frmFeedback::loadEncInitPage() {
    kit::showRead(*txtMENCOFF, readValue("MENCOFF"));
    txtMENCOFF->markChanged(false);
}

// Starts the marker search. An enabled drive leads to a question first: Cancel gives up, Yes
// disables the drive and goes on, No goes on with the drive still enabled. If the drive's state
// cannot be read, the question is left out and the start is attempted. mReadEncoderOffset is set
// off-line as well, but not after Cancel.
void frmFeedback::pbtInitEnc_Click() {
    if (!onLine()) {
        mReadEncoderOffset = 1;
        return;
    }
    ctx_.shell.setBusy(true);
    int16_t active = 0, err = 0;
    CommLibrary::GetDriveActive(active, err, 1);
    if (err == 0 && active) {
        const auto answer = box("Is it OK to Disable the Drive?", dialogs::Buttons::YesNoCancel,
                                dialogs::Icon::Question, "Variable Send");
        if (answer == dialogs::Result::Cancel) {
            // This exit lies inside the busy section, so it has to end the busy state itself.
            ctx_.shell.setBusy(false);
            return;
        }
        if (answer == dialogs::Result::Yes) {
            if (serial())
                send("DIS", 1);
            else
                TD3Routines::SetDriveEnable(0);
        }
    }
    // Zero means success on both roads: the procedure call fills this variable and send() returns
    // its error code into it. The button turns white only then, while the offset is read and shown
    // in either case.
    int16_t started = 0;
    if (sercos())
        ExecuteEncInitProcedure(32830, "ENCINIT", started, 1);
    else
        started = send("ENCINIT", 1);
    if (started == 0) kit::setBackColor(*pbtInitEnc, kWhite);
    kit::showRead(*txtMENCOFF, readValue("MENCOFF"));
    ctx_.shell.setBusy(false);
    mReadEncoderOffset = 1;
}

void frmFeedback::txtMENCOFF_Enter() {
    if (!onLine()) {
        txtMENCOFF->markChanged(false);
        return;
    }
    if (!numberTyped(*txtMENCOFF, fra3D44)) return;
    // Unlike the resolution boxes, a refused offset loses its changed mark once the drive's own
    // value is back in the box. If that read fails too, the typed text and its mark stay.
    if (send("MENCOFF=" + txtMENCOFF->valueBytes(), 1) != 0) {
        if (auto v = readValue("MENCOFF")) {
            txtMENCOFF->setValueBytes(*v);
            txtMENCOFF->markChanged(false);
        }
        return;
    }
    reconfigure();
    txtMENCOFF->markChanged(false);
}

// The current and the zeroing state come by name on a serial drive and from parameters 32813 and
// 32825 on a SERCOS drive; other kinds leave the page untouched. Any state other than 0 selects
// option 1, and a failed read leaves the options alone.
void frmFeedback::loadEncZeroPage() {
    std::optional<int64_t> zero;
    if (serial()) {
        zero = readNumber("ZERO");
    } else if (sercos()) {
        kit::showRead(*txtIEncZero, readIdn(32813));
        zero = readIdnNumber(32825);
    } else {
        return;
    }
    if (zero) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        optEncZero(*zero != 0 ? 1 : 0).setValue(true);
    }
    if (serial()) kit::showRead(*txtIEncZero, readValue("IZERO"));
}

void frmFeedback::optEncZero_Click(int index) {
    if (mSettingControls || !onLine()) return;
    const int16_t err = serial() ? send("ZERO=" + std::to_string(index), 1) : setIdn(32825, index, 1);
    if (err != 0) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        // With two options, 1 - index is the state before the click. It is restored under the
        // guard, so a refused Zero On does not go out again as a Zero Off.
        optEncZero(1 - index).setValue(true);
    }
}

void frmFeedback::Sinopt_Click(int index) {
    // Remembered even off-line, because Text1_Enter() uses it to tell what the shared box holds.
    // Option 0 shows SININITST or parameter 32994 as a number; the other options show SINPARAM or
    // parameter 32995, which is read as a string.
    mSineOption = int16_t(index);
    if (!onLine()) return;
    std::optional<std::string> v;
    if (index == 0)
        v = serial() ? readValue("SININITST") : readIdn(32994);
    else
        v = serial() ? readValue("SINPARAM") : readIdnString(32995);
    // The option's own value, or none: never the one the box showed for another option.
    kit::showRead(*Text1, v);
    Text1->markChanged(false);
}

void frmFeedback::Text1_Enter() {
    if (!onLine()) {
        Text1->markChanged(false);
        return;
    }
    // What Enter does depends on the option last chosen. Option 0 is only read again and nothing
    // is written, option 2 sends the text, and for any other option ok stays false, so the box
    // remains marked.
    bool ok = false;
    if (mSineOption == 0) {
        const auto v = serial() ? readValue("SININITST") : readIdn(32994);
        if (v) Text1->setValueBytes(*v);
        ok = v.has_value();
    } else if (mSineOption == 2) {
        std::string text = Text1->valueBytes();
        if (!sinparamAcceptable(text)) {
            sinparamRefused();
            Text1->markChanged(true);
            return;
        }
        if (serial()) {
            ok = send("SINPARAM=" + text, 1) == 0;
            if (ok)
                if (auto v = readValue("SINPARAM")) Text1->setValueBytes(*v);
        } else {
            // The controller road needs commas at these three places, whatever was typed there: "1
            // 2 12345 7" becomes "1,2,12345,7". sinparamAcceptable() has already made sure that
            // index 9 exists.
            text[1] = text[3] = text[9] = ',';
            Text1->setValueBytes(text);
            // The library's entries are function pointers that may be null, so each is tested
            // before its call. The device name leads to the drive address, and the address goes
            // into the write command.
            const auto& api = vqApi();
            const auto controller = api.VQGetAxisController ? api.VQGetAxisController(ctx_.g.gCurrentDevice) : 0;
            std::string name(150, '\0');
            if (api.VQGetDeviceName) api.VQGetDeviceName(ctx_.g.gCurrentDevice, name.data(), int32_t(name.size()));
            // The buffer is cut at its first NUL so that the padding does not end up in the query.
            // If the name was not filled in, this leaves an empty string.
            name = name.substr(0, name.find('\0'));
            std::string dadd(10, '\0');
            // An address that could not be read is none: nothing is written with it.
            const bool addressed =
                api.VQExecuteCmdResponse &&
                api.VQExecuteCmdResponse(controller, ("?" + name + ".dadd").c_str(), dadd.data(), int32_t(dadd.size())) == 0;
            dadd = dadd.substr(0, dadd.find('\0'));
            const std::string cmd = "WriteIDNValue Drive=" + dadd + " IDN=32995 Value=" + text;
            // The tests run from left to right, so the write is not attempted without an address
            // or without the entry point. Each of these cases counts as a failure and brings the
            // drive's present text back into the box.
            ok = addressed && api.VQExecuteCmd && api.VQExecuteCmd(controller, cmd.c_str()) == 0;
            if (!ok)
                if (auto v = readIdnString(32995)) Text1->setValueBytes(*v);
        }
    }
    Text1->markChanged(!ok);
}

// Starts the same initialization as cmdSinInit_Click() but also uses Text1. A serial drive's
// SININIT value is shown after success, whereas on the other kinds parameter 32993 is read and
// shown only after the write has failed.
void frmFeedback::CommandSininit_Click() {
    if (!onLine()) return;
    if (serial()) {
        if (send("SININIT", 1) == 0)
            if (auto v = readValue("SININIT")) Text1->setValueBytes(*v);
    } else if (setIdn(32993, 3, 1) != 0) {
        if (auto v = readIdn(32993)) Text1->setValueBytes(*v);
    }
}

} // namespace tunedeck::configurator
