// Pages 1 to 3 of the velocity screen: the compensator mode change with its questions, the
// gain boxes and spinners bounded by the velocity gain-limit table, the low-pass filter
// option pairs and the standard pole-placement page's model choice.
#include "loops/frmVelocity.h"
#include "page_steps.h"

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "kit/guards.h"
#include "kit/uiform.h"
#include "loops/comp_modes.h"
#include "loops/gain_steps.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <cmath>
#include <exception>
#include <string>

namespace tunedeck::configurator {

namespace {

using namespace velocity_pages;

// A reply's value as a whole number (halves to even); nothing when it is no number or out of
// range.
std::optional<int> wholeOf(const std::string& text) {
    const auto n = CommReplies::ParseVariableValue(text);
    if (!n) return std::nullopt;
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double v = vbrt::RoundHalfEven(*n);
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined in C++. The test follows the rounding, so it judges the value that is really
    // converted.
    if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0) return std::nullopt;
    return int(v);
}

// The drive's COMPMODE: a whole number in 16 bits. A reply that is anything else is a
// failed read (the "Check COMPMODE" box), never a mode such as 0 or -1 made up from it.
std::optional<int> compModeOf(const std::string& reply) {
    const auto n = wholeOf(reply);
    // Callers keep modes in 16 bits. Without this test a reply of 65536 would turn into mode 0
    // when narrowed.
    if (!n || *n < INT16_MIN || *n > INT16_MAX) return std::nullopt;
    return *n;
}

} // namespace

// Binds the gain controls and connects all eight rows to the same handlers. Rows 0 to 3 step
// geometrically on the up and down clicks, rows 4 to 7 linearly through Change and MouseUp; each
// handler checks the index and ignores the rows it is not for.
void frmVelocity::wireGainPages() {
    kit::bindArray(*this, "txtVValue", txtVValue);
    kit::bindArray(*this, "spnVValue", spnVValue);
    kit::bindArray(*this, "optCOMPFILT4", optCOMPFILT4);
    kit::bindArray(*this, "optCOMPFILT3", optCOMPFILT3);
    kit::bindArray(*this, "optCOMPFILT", optCOMPFILT);
    kit::bindArray(*this, "optModel", optModel);
    kit::bindArray(*this, "fraCOMPFILT", fraCOMPFILT);
    optCOMPFILT.Click = [this](int i) { optCOMPFILT_Click(i); };
    optCOMPFILT3.Click = [this](int i) { optCOMPFILT3_Click(i); };
    optCOMPFILT4.Click = [this](int i) { optCOMPFILT4_Click(i); };
    optModel.Click = [this](int i) { optModel_Click(i); };
    for (int i = 0; i < 8; ++i) {
        txtVValue[i]->setLink(ctx_.driveLink());
        txtVValue[i]->Enter = [this, i] { txtVValue_Enter(i); };
        kit::fitTexts(*txtVValue[i], {QStringLiteral("00000000000")});
        // The linear spinners step from what their box shows; the geometric ones scale it.
        if (i >= 4) spnVValue[i]->setBuddy(txtVValue[i]);
        spnVValue[i]->Change = [this, i] { spnVValue_Change(i); };
        spnVValue[i]->UpClick = [this, i] { spnVValue_UpClick(i); };
        spnVValue[i]->DownClick = [this, i] { spnVValue_DownClick(i); };
        spnVValue[i]->MouseUp = [this, i] { spnVValue_MouseUp(i); };
    }
}

// ---- gain bounds ----

void frmVelocity::SetupVGainControls() {
    // A new range can move a spinner's value and raise Change, which would overwrite the gain
    // shown in the box; the flag makes spnVValue_Change return.
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    const auto& rows = ctx_.g.gVelGainLimits;
    // Control i belongs to row i of the table. loadGainPage reads its variables by the same index,
    // so the order of the rows must match the order of the boxes.
    for (int i = 0; i < 8; ++i) {
        const auto& row = rows[size_t(i)];
        spnVValue[i]->setRange(row.Min, row.Max);
        spnVValue[i]->setIncrement(row.Increment);
        const QString tip = q(row.Name + " (" + std::to_string(row.Min) + " to " + std::to_string(row.Max) + ")");
        spnVValue[i]->setToolTip(tip);
        txtVValue[i]->setToolTip(tip);
        txtVValue[i]->setVariable(row.Name);
    }
}

// ---- mode change ----

void frmVelocity::checkCompModeBox() {
    dialogs::messageBox(std::string("Error--No response was seen from the drive when the current COMPMODE") +
                            " was requested.  Turn the drive power on or select the" +
                            " proper communications settings with the Options-" + "Communications menu.",
                        dialogs::Buttons::OK, dialogs::Icon::Critical, "Check COMPMODE");
}

// Gets the drive ready for a mode change. It returns true if the drive is inactive already or has
// taken the disable command. On false, err tells why: kModeDeclined when the user said no,
// otherwise the communication error.
bool frmVelocity::disableForModeChange(int16_t& err) {
    auto& g = ctx_.g;
    int16_t active = 0;
    err = 0;
    CommLibrary::GetDriveActive(active, err, 1);
    if (err != 0) return false;
    if (active == 0) return true;
    if (dialogs::messageBox("Is it OK to Disable the drive?", dialogs::Buttons::YesNo, dialogs::Icon::Question,
                            "Change COMPMODE") != dialogs::Result::Yes) {
        err = kModeDeclined;
        return false;
    }
    // A serial drive takes the disable command directly; for the other controller types it goes
    // through the axis.
    if (g.gControllerType == kSerialDrive)
        CommLibrary::SendCommand("DIS", err, 1);
    else
        TD3Routines::SendAxisCommand("en=0", err, 1);
    return err == 0;
}

// Moves the drive to newMode after asking the user, and reports through result: 0 when the mode
// fits or was changed, kModeDeclined for a refusal, another value for a failure. newMode is also
// an output, since a wanted 2 may become 4. The drive must be disabled before the mode is sent.
void frmVelocity::ChangeCompMode(int16_t& newMode, int16_t& result) {
    auto& g = ctx_.g;
    if (g.gCommMode != kOnLine) {
        result = kModeNotOnLine;
        return;
    }
    std::string reply;
    int16_t err = 0;
    CommLibrary::GetValue("COMPMODE", reply, err, 0);
    const auto mode = err == 0 ? compModeOf(reply) : std::nullopt;
    if (!mode) {
        checkCompModeBox();
        // A reply can arrive without an error and still be no usable mode. It then gets an error
        // code of its own, so that result does not read as success.
        result = err != 0 ? err : int16_t(kCommDeviceError);
        return;
    }
    const int current = *mode;
    // Modes 2 and 4 share the standard page, so opening it on a drive in mode 4 counts as a match
    // and asks nothing.
    if (newMode == current || (newMode == 2 && current == 4)) {
        result = 0;
        return;
    }
    // Coming from another mode, the selected model decides between the two: with the second option
    // chosen, a wanted 2 is sent as 4. Amplifier type 1 keeps 2. The question below must come
    // after this, since it names the mode that will be sent.
    if (optModel(1).value() && g.gAmplifierType != 1 && newMode == 2) newMode = 4;
    if (dialogs::messageBox(loops::CompModeQuestion(current, newMode, g.gCr), dialogs::Buttons::YesNo,
                            dialogs::Icon::Question, "COMPMODE Select") != dialogs::Result::Yes) {
        result = kModeDeclined;
        return;
    }
    if (!disableForModeChange(err)) {
        result = err;
        return;
    }
    CommLibrary::SendCommand("COMPMODE=" + std::to_string(newMode), err, 1);
    if (err != 0) {
        result = err;
        return;
    }
    // The global follows only once the drive has taken the command, so a failed change leaves the
    // old mode on record.
    g.gCompMode = newMode;
    result = 0;
}

// ---- page loads ----

void frmVelocity::applyModelLayout(bool highFrequency) {
    // Setting the option and the range by code can raise their handlers. Without the flag,
    // optModel_Click would take this for a user's choice and start a mode change.
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    fraCOMPFILT[2]->setVisible(!highFrequency);
    optModel(highFrequency ? 1 : 0).setValue(true);
    // Only the upper bound depends on the model. The minimum is passed back as it stands, so the
    // one set by SetupVGainControls is kept.
    spnVValue[5]->setRange(spnVValue[5]->minimum(), highFrequency ? 400 : 200);
    const QString tip = highFrequency ? QStringLiteral("BW (10 to 400 Hz)") : QStringLiteral("BW (10 to 200 Hz)");
    spnVValue[5]->setToolTip(tip);
    txtVValue[5]->setToolTip(tip);
}

void frmVelocity::loadGainPage(int page) {
    auto& g = ctx_.g;
    // The layout follows the mode the drive reports, 4 being the high-frequency model, and not the
    // option that was last selected.
    if (page == kStdPole) step([&] { applyModelLayout(TD3Routines::GetCompMode() == 4); });
    const int first = page == kPI ? 0 : page == kPDFF ? 2 : 5;
    const int last = page == kPI ? 1 : page == kPDFF ? 4 : 7;
    for (int i = first; i <= last; ++i)
        step([&] {
            kit::showRead(*txtVValue[i], readValue(g.gVelGainLimits[size_t(i)].Name));
        });
    step([&] {
        // showGainPage hides the filter frames for amplifier type 1, so COMPFILT is not read for
        // it.
        if (g.gAmplifierType == 1) return;
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        auto v = readValue("COMPFILT");
        if (!v) return;
        const auto n = wholeOf(*v);
        // The value is used as an option index below, and each pair has just the options 0 and 1.
        if (!n || (*n != 0 && *n != 1)) return;
        // The three pairs show one and the same drive setting, so a single reading sets them all.
        for (auto* pair : {&optCOMPFILT, &optCOMPFILT3, &optCOMPFILT4}) (*pair)(*n).setValue(true);
    });
}

void frmVelocity::showGainPage(int page) {
    auto& g = ctx_.g;
    step([&] {
        // This runs for whichever page is shown, not just the gain pages.
        if (g.gAmplifierType == 1)
            for (auto* f : fraCOMPFILT) f->hide();
    });
    if (page != kStdPole) return;
    step([&] {
        if (g.gAmplifierType == 1) {
            fraSelectedModel->hide();
        } else {
            // The filter frame depends on the selected model, as in applyModelLayout; the mode 4
            // model has none.
            fraCOMPFILT[2]->setVisible(!optModel(1).value());
            fraSelectedModel->show();
        }
    });
}

// ---- model and low-pass options ----

void frmVelocity::optModel_Click(int index) {
    // Set by applyModelLayout or putBack, not clicked by the user.
    if (mSettingControls) return;
    auto& g = ctx_.g;
    // Option 0 stands for COMPMODE 2 and option 1 for COMPMODE 4.
    const int16_t wanted = int16_t(2 * index + 2);
    auto layout = [&] {
        applyModelLayout(index == 1);
        // Going back to the lower model cuts a bandwidth above its bound: 300 becomes 200, while
        // 150 stays. Only the text of the box is changed here; the gain is not sent.
        if (index == 0 && vbrt::Val(txtVValue[5]->valueBytes()) > 200) txtVValue[5]->setText(QStringLiteral("200"));
    };
    // Selects the other option again under the flag, so restoring it does not count as a new click
    // and ask the question once more.
    auto putBack = [&] {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        optModel(index == 0 ? 1 : 0).setValue(true);
    };
    if (g.gCommMode != kOnLine) {
        g.gCompMode = wanted;
        layout();
        return;
    }
    std::string reply;
    int16_t err = 0;
    CommLibrary::GetValue("COMPMODE", reply, err, 0);
    const auto mode = err == 0 ? compModeOf(reply) : std::nullopt;
    if (!mode) {
        checkCompModeBox();
        return;
    }
    const int current = *mode;
    // The drive is in the wanted mode already, so there is nothing to ask or send.
    if (current == wanted) return;
    if (dialogs::messageBox(loops::CompModeQuestion(current, wanted, g.gCr), dialogs::Buttons::YesNo,
                            dialogs::Icon::Question, "COMPMODE Select") != dialogs::Result::Yes) {
        putBack();
        return;
    }
    if (!disableForModeChange(err)) {
        if (err == kModeDeclined) putBack();
        return;
    }
    CommLibrary::SendCommand("COMPMODE=" + std::to_string(wanted), err, 1);
    if (err != 0) {
        putBack();
        return;
    }
    g.gCompMode = wanted;
    layout();
}

void frmVelocity::compFiltClicked(kit::ControlArray<kit::OptionButton>& pair, int index) {
    // Off line the option simply stays where the user put it.
    if (mSettingControls || ctx_.g.gCommMode != kOnLine) return;
    int16_t err = 0;
    CommLibrary::SendCommand("COMPFILT=" + std::to_string(index), err, 1);
    if (err != 0) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        // The drive did not take the setting, so the pair goes back to its other option, under the
        // flag so that this is not sent as a new choice. The other two pairs are not touched here;
        // they catch up when loadGainPage next reads COMPFILT.
        pair(index == 0 ? 1 : 0).setValue(true);
    }
}

void frmVelocity::optCOMPFILT_Click(int index) { compFiltClicked(optCOMPFILT, index); }
void frmVelocity::optCOMPFILT3_Click(int index) { compFiltClicked(optCOMPFILT3, index); }
void frmVelocity::optCOMPFILT4_Click(int index) { compFiltClicked(optCOMPFILT4, index); }

// ---- gain boxes and spinners ----

void frmVelocity::txtVValue_Enter(int index) {
    kit::ParameterBox* box = txtVValue[index];
    // A gain that is no number is refused by the box: it stays grey, selected for correcting.
    if (ctx_.g.gCommMode == kOnLine && !box->takeTyped()) return;
    step([&] { box->sendValue(); });
    step([&] {
        // The sent value no longer counts as changed. Focus and selection return to the box so the
        // next gain can be typed straight over it.
        box->markChanged(false);
        box->setFocus();
        box->selectAll();
    });
}

void frmVelocity::spnVValue_Change(int index) {
    // Only the linear rows copy their spinner into the box, and only when the user moved it.
    // Nothing is sent yet: that waits for the mouse button to be released.
    if (mSettingControls || index < 4) return;
    txtVValue[index]->setText(QString::number(spnVValue[index]->value()));
}

void frmVelocity::spnVValue_UpClick(int index) {
    if (index >= 4) return;
    // The new gain is worked out from the text in the box, so a value just typed is the one that
    // gets scaled. Stepping up also needs the row index, stepping down does not.
    txtVValue[index]->setValueBytes(loops::GeometricUp(txtVValue[index]->valueBytes(), index));
    txtVValue[index]->pressEnter();
}

void frmVelocity::spnVValue_DownClick(int index) {
    if (index >= 4) return;
    txtVValue[index]->setValueBytes(loops::GeometricDown(txtVValue[index]->valueBytes()));
    txtVValue[index]->pressEnter();
}

void frmVelocity::spnVValue_MouseUp(int index) {
    // A geometric spinner has sent its value on the click already: one send per click.
    if (index < 4) return;
    // A linear spinner may pass through many values while held. Running from 50 to 80 changes the
    // text at each step, but Enter is pressed once, on release, with the final 80.
    txtVValue[index]->pressEnter();
}

} // namespace tunedeck::configurator
