/*
 * Drives the input-function, homing and acceleration controls for both the command generator and
 * the command-input screen, with the screen value choosing between their differences. Globals such
 * as device kind, firmware and motor type decide what is shown and enabled, refreshes copy drive
 * values into the controls, and clicks send a command and read the drive back if it fails. The
 * classes take the owning screen's suppress flag by reference: code that selects an option or list
 * entry to mirror the drive raises it, and the click handlers return while it is non-zero, so a
 * value just read is not sent back. Off-line, the refreshes and clicks do no drive traffic.
 */
#include "motion/command_pages.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "kit/guards.h"
#include "loopkit/screen_steps.h"
#include "motion/commands.h"
#include "platform/vbrt.h"

#include <initializer_list>
#include <optional>

namespace tunedeck::configurator::motion {

namespace {

using namespace screen_steps;

int kind() { return globals().gControllerType; }
// A reply's number as text; nothing when the reply is no number (a failed read).
std::optional<std::string> numeric(const std::string& reply) {
    // Parsing and printing again normalizes the text, so what is shown is the number itself and
    // not the reply as it was spelled. A reply that does not parse becomes an empty optional,
    // which callers treat like a read that returned nothing.
    const auto v = replyNumber(reply);
    if (!v) return std::nullopt;
    return vbrt::CStr(*v);
}

// A box's value as read; a read that failed leaves the box without a value.
void setBox(kit::ParameterBox* box, const std::optional<std::string>& text) {
    // A null box is skipped, so a control that a screen does not supply needs no check at the
    // call.
    if (box) kit::showRead(*box, text);
}

} // namespace

// ---- input-function lists ----

InputModeLists::InputModeLists(CommandScreen screen, std::array<kit::ComboBox*, 3> lists, int16_t& suppress)
    : screen_(screen), lists_(lists), suppress_(suppress) {}

// Gives the three lists the same entries, chosen by screen, device kind and firmware, with the
// mode number stored beside the text. The later lookups go by that stored number, so entries can
// be left out for a device without shifting the meaning of the others.
void InputModeLists::FillInputModeLists() {
    const auto& g = globals();
    const auto entries = InputModeEntries(screen_, g.gControllerType, g.gFirmwareVersion);
    for (auto* list : lists_) {
        step([&] {
            list->clearList();
            for (const auto& e : entries) list->addEntry(q(e.Text), e.Mode);
        });
    }
    // The starting selections are placeholders until the drive is read, so they are made under the
    // guard and not sent as mode changes. List 0 takes entry 1, list 1 entry 2 and list 2 entry 3;
    // with just three entries the last list gets -1, no selection.
    kit::ChangeGuard<int16_t> suppress(suppress_);
    for (int n = 0; n < 3; ++n) step([&] { lists_[n]->setListIndex(n + 1 < lists_[n]->listCount() ? n + 1 : -1); });
}

// Takes the input number from 1 to 3, while the array counts from 0. The entry is found by its
// stored mode; a mode that has no entry on this device leaves the current selection standing.
void InputModeLists::select(int n, int mode) {
    kit::ChangeGuard<int16_t> suppress(suppress_);
    auto* list = lists_[n - 1];
    for (int i = 0; i < list->listCount(); ++i) {
        if (list->itemData32(i) == mode) {
            list->setListIndex(i);
            return;
        }
    }
}

// An input whose mode cannot be read as a whole number keeps its present selection, and the other
// inputs are still tried.
void InputModeLists::ShowInputModes() {
    if (!onLine()) return;
    for (int n = 1; n <= 3; ++n) {
        step([&] {
            if (const auto v = readWhole("IN" + std::to_string(n) + "MODE")) select(n, *v);
        });
    }
}

// Sends the chosen mode for input n, counted from 1. After a failed send the list would show a
// mode the drive does not have, so the mode is read back and selected under the guard.
void InputModeLists::Click(int n) {
    if (suppress_ || !onLine()) return;
    auto* list = lists_[n - 1];
    if (list->listIndex() < 0) return;
    const int16_t mode = static_cast<int16_t>(list->itemData32(list->listIndex()));
    if (send(InputModeCommand(screen_, n, mode)) == 0) return;
    if (const auto v = readWhole("IN" + std::to_string(n) + "MODE")) select(n, *v);
}

// ---- homing ----

HomingSettings::HomingSettings(CommandScreen screen, HomingControls controls, int16_t& suppress)
    : screen_(screen), c_(controls), suppress_(suppress) {}

// On the input screen this just restores the normalize choice kept in the globals. On the
// generator it fits the page to the device kind: the homing speed variable, the button tip and the
// home types on offer.
void HomingSettings::Load() {
    if (screen_ == CommandScreen::Input) {
        const int16_t index = globals().gHomeNoNormalize;
        step([&] {
            if (c_.optNormalize->contains(index)) (*c_.optNormalize)(index).setValue(true);
        });
        // Called directly so that the home type tips and the global agree with the restored
        // choice, without relying on the option's own click.
        NormalizeClick(index);
        return;
    }
    const int k = kind();
    const bool serial = k == 0;
    for (QWidget* w : std::initializer_list<QWidget*>{c_.txtMISPEED0, c_.lblMISPEED0, c_.lblMISPEED0Units})
        w->setVisible(serial);
    c_.txtHOMESPD->setToolTip(q(HomingVelocityVariable(screen_, k)));
    c_.txtHOMESPD->setVariable(HomingVelocityVariable(screen_, k));
    c_.pbtMH->setToolTip(serial ? QStringLiteral("MH") : QStringLiteral("HOME"));
    // Enabling the eight types first clears what an earlier device kind had disabled; the list
    // then takes away those this kind lacks.
    for (int i = 0; i < 8; ++i) (*c_.optHOMETYPE)(i).setEnabled(true);
    for (int i : HomeTypesDisabledAtLoad(screen_, k)) (*c_.optHOMETYPE)(i).setEnabled(false);
}

void HomingSettings::Layout() {
    const auto& g = globals();
    const QString units = g.gMotorType == 2 ? QStringLiteral("mm/sec") : QStringLiteral("RPM");
    step([&] {
        c_.lblHOMESPDunits->setText(units);
        c_.lblMISPEED0Units->setText(units);
    });
    // Firmware 330 is the boundary: from there on home types 6 and 7 and the MISPEED0 controls are
    // offered, and the speed limit labels give way. Version 329 still shows the limits.
    const bool newer = g.gFirmwareVersion >= 330;
    // On the generator with a controller axis, the visibility and enabling set by Load must stand,
    // so the firmware does not override them here.
    const bool follows = screen_ != CommandScreen::Generator || g.gControllerType == 0;
    step([&] {
        if (follows) {
            for (QWidget* w : std::initializer_list<QWidget*>{c_.txtMISPEED0, c_.lblMISPEED0, c_.lblMISPEED0Units})
                w->setVisible(newer);
            (*c_.optHOMETYPE)(6).setEnabled(newer);
            (*c_.optHOMETYPE)(7).setEnabled(newer);
        }
        c_.lblHOMESPDMin->setVisible(!newer);
        c_.lblHOMESPDMax->setVisible(!newer);
    });
    // TypeClick looks at whether this frame is hidden when it works out the home type value, so
    // its visibility affects what is sent as well as what is seen.
    if (screen_ == CommandScreen::Input) step([&] { c_.fraAnalogHoming->setVisible(newer && g.gOpmode == 9); });
}

void HomingSettings::Refresh(InputModeLists& lists) {
    const auto& g = globals();
    if (!onLine()) {
        c_.lblHOMESPDMax->setText(QStringLiteral("12000"));
        c_.lblHOMESPDMin->setText(QStringLiteral("-12000"));
        return;
    }
    step([&] {
        setBox(c_.txtHOMESPD, readValue("HOMESPD"));
    });
    step([&] {
        std::optional<std::string> max;
        if (g.gControllerType == 0) {
            max = readValue("VMAX");
        } else {
            // A controller axis gets its maximum through an IDN read instead of VMAX. A non-zero
            // err leaves max empty, which ends in the default range below.
            std::string text;
            int16_t err = 0;
            CommLibrary::GetIDNValue(91, 6, text, err, 0);
            if (err == 0) max = text;
        }
        // A maximum that is no number is a failed read: the default range.
        if (max && !replyNumber(*max)) max.reset();
        // The minimum is the maximum with a minus sign put before it: a reply of 8000 shows 8000
        // and -8000, and a failed read shows 12000 and -12000.
        c_.lblHOMESPDMax->setText(max ? q(*max) : QStringLiteral("12000"));
        c_.lblHOMESPDMin->setText(max ? QStringLiteral("-") + q(*max) : QStringLiteral("-12000"));
    });
    step([&] {
        if (g.gFirmwareVersion >= 330)
            setBox(c_.txtMISPEED0, readValue("MISPEED0"));
    });
    step([&] {
        const auto v = readWhole("HOMETYPE");
        if (!v) return;
        const auto shown = HomeTypeFromDrive(screen_, *v);
        // The normalize choice is handled before the guard is raised, because its handling must
        // run: it updates the global that TypeClick later combines with the home type. The home
        // type option itself is then selected quietly.
        if (shown.normalize) {
            // Selecting a normalize option runs its handling, as the user's click would.
            step([&] { (*c_.optNormalize)(*shown.normalize).setValue(true); });
            NormalizeClick(*shown.normalize);
        }
        kit::ChangeGuard<int16_t> suppress(suppress_);
        if (shown.option) (*c_.optHOMETYPE)(*shown.option).setValue(true);
    });
    lists.ShowInputModes();
}

void HomingSettings::TypeClick(int index) {
    if (suppress_ || !onLine()) return;
    // The frame pointer may be null. The test is isHidden, which reports the frame's own setting;
    // isVisible would also be false whenever a parent, such as a page not in front, is not
    // showing.
    const bool analogFrame = c_.fraAnalogHoming && !c_.fraAnalogHoming->isHidden();
    const int value = HomeTypeValue(screen_, index, globals().gHomeNoNormalize, analogFrame);
    if (send(HomeTypeCommand(value)) == 0) return;
    if (const auto v = readWhole("HOMETYPE")) {
        const int t = *v;
        kit::ChangeGuard<int16_t> suppress(suppress_);
        if (c_.optHOMETYPE->contains(t)) (*c_.optHOMETYPE)(t).setValue(true);
    }
}

// Keeps the choice in the globals, where Load and TypeClick pick it up, and rewrites the tips of
// the eight home types to match. Nothing is sent until a home type is clicked.
void HomingSettings::NormalizeClick(int index) {
    globals().gHomeNoNormalize = static_cast<int16_t>(index);
    for (int k = 0; k < 8; ++k)
        step([&] { (*c_.optHOMETYPE)(k).setToolTip(q(HomeTypeTip(screen_, k, static_cast<int16_t>(index)))); });
}

void HomingSettings::HomingSpeedEnter() { c_.txtHOMESPD->sendValue(); }

void HomingSettings::ShowHomeState() {
    // A state that is no number is a failed read: the label stays.
    auto v = readValue("HOMESTATE");
    if (!v || !replyNumber(*v)) return;
    // The caption now on the label goes in with the new state, converted to the code page of the
    // byte strings used here. Caption and tip come back separately, and a missing one leaves that
    // part of the label unchanged.
    const auto shown = HomeStateDisplay(vbrt::Utf8ToCp1252(c_.lblHOMESTATE->text().toStdString()), *v);
    if (shown.caption) c_.lblHOMESTATE->setText(q(*shown.caption));
    if (shown.tip) c_.lblHOMESTATE->setToolTip(q(*shown.tip));
}

// ---- acceleration, profile, active disable ----

AccelSettings::AccelSettings(CommandScreen screen, AccelControls controls, int16_t& suppress)
    : screen_(screen), c_(controls), suppress_(suppress) {
    if (screen_ == CommandScreen::Generator) {
        // Makes the read-back after an entry numeric, in line with Refresh, which also reduces ACC
        // and DEC to plain numbers on the generator.
        for (auto* b : {c_.txtACC, c_.txtDEC, c_.txtDECSTOP}) b->setReadBack(kit::ReadBack::Numeric);
    }
}

// Prepares the generator's disable speed limit, and off-line also fills boxes with stand-by
// values. ACC and DEC then copy their maximum labels, so they depend on the text those labels hold
// at that moment.
void AccelSettings::Load() {
    if (screen_ != CommandScreen::Generator) return;
    const auto& g = globals();
    if (!onLine()) {
        c_.lblDISSPEEDMax->setText(QStringLiteral("12000"));
        c_.txtDECSTOP->setText(QStringLiteral("5000"));
        c_.txtDISSPEED->setText(QStringLiteral("20"));
        c_.txtDISTIME->setText(QStringLiteral("10"));
        c_.txtACC->setText(c_.lblAccMax->text());
        c_.txtDEC->setText(c_.lblDecMax->text());
        return;
    }
    // Device kind 2 takes a fixed limit by motor type, without a read. Other kinds ask for MSPEED,
    // and a missing or non-numeric reply falls back to 12000.
    if (g.gControllerType == 2) {
        c_.lblDISSPEEDMax->setText(g.gMotorType == 0 ? QStringLiteral("14999") : QStringLiteral("3999"));
    } else {
        const auto v = readValue("MSPEED");
        const auto n = v ? numeric(*v) : std::nullopt;
        c_.lblDISSPEEDMax->setText(n ? q(*n) : QStringLiteral("12000"));
    }
}

void AccelSettings::Layout() {
    const auto& g = globals();
    const bool gen = screen_ == CommandScreen::Generator;
    const int k = g.gControllerType;
    step([&] {
        if (!gen) return;
        c_.fra3DMCAccProps->setVisible(k == 1);
        (*c_.optActFault)(0).setEnabled(k == 0);
        (*c_.optActFault)(1).setEnabled(k == 0);
        // These tips must match Default, which applies 1000 for this kind. The firmware step below
        // leaves them alone through its vlscGen test.
        if (k == 2) {
            c_.pbtACCDefault->setToolTip(QStringLiteral("Set ACC=1000"));
            c_.pbtDECDefault->setToolTip(QStringLiteral("Set DEC=1000"));
            c_.lblDISTIMEMax->setText(QStringLiteral("65535"));
        }
    });
    step([&] {
        // The S-curve option and its field need both firmware 330 or newer and device kind 0. The
        // field accepts input just while option 2 is selected.
        const bool scurve = g.gFirmwareVersion >= 330 && k == 0;
        (*c_.optPROFMODE)(2).setVisible(scurve);
        for (QWidget* w : std::initializer_list<QWidget*>{c_.lblPROFSCRV1, c_.lblPROFSCRV2, c_.lblPROFSCRVMin,
                                                          c_.lblPROFSCRVMax, c_.txtPROFSCRV})
            w->setVisible(scurve);
        c_.txtPROFSCRV->setEnabled((*c_.optPROFMODE)(2).value());
    });
    step([&] {
        c_.fra3DDISSPEED->setVisible(g.gAmplifierType != 1);
        c_.fra3DDISTIME->setVisible(g.gAmplifierType != 1);
    });
    const bool vlscGen = gen && k == 2;
    step([&] {
        // Below firmware 310 the range shown is 1 to 399987, from 310 on 10 to 400000. The maximum
        // labels are more than display: Default reads its ACC and DEC values from them.
        const bool older = g.gFirmwareVersion < 310;
        for (QLabel* l : {c_.lblAccMin, c_.lblDecMin}) l->setText(older ? QStringLiteral("1") : QStringLiteral("10"));
        for (QLabel* l : {c_.lblAccMax, c_.lblDecMax})
            l->setText(older ? QStringLiteral("399987") : QStringLiteral("400000"));
        if (!vlscGen) {
            c_.pbtACCDefault->setToolTip(older ? QStringLiteral("Set ACC=399,987") : QStringLiteral("Set ACC=400,000"));
            c_.pbtDECDefault->setToolTip(older ? QStringLiteral("Set DEC=399,987") : QStringLiteral("Set DEC=400,000"));
        }
    });
    step([&] {
        const bool linear = g.gMotorType == 2;
        c_.lblACCunits->setText(linear ? QStringLiteral("mm/sec/sec") : QStringLiteral("RPM/sec"));
        c_.lblDECunits->setText(linear ? QStringLiteral("mm/sec/sec") : QStringLiteral("RPM/sec"));
        // The stop deceleration is given per millisecond while ACC and DEC are per second, so
        // equal figures differ by a factor of 1000.
        c_.lblDECSTOPunits->setText(linear ? QStringLiteral("mm/sec/msec") : QStringLiteral("RPM/msec"));
        c_.lblDISSPEEDunits->setText(linear ? QStringLiteral("mm/sec") : QStringLiteral("RPM"));
        for (QWidget* w : std::initializer_list<QWidget*>{c_.pbtACCDefault, c_.pbtDECDefault, c_.pbtDECSTOPDefault,
                                                          c_.pbtDISSPEEDDefault, c_.lblDecStopMin, c_.lblDecStopMax,
                                                          c_.lblDISSPEEDMin, c_.lblDISSPEEDMax})
            w->setVisible(!linear);
        // These four labels are also hidden for device kind 2 on the generator, so they are kept
        // apart from the group above, which depends on the motor type alone.
        for (QWidget* w : std::initializer_list<QWidget*>{c_.lblAccMin, c_.lblAccMax, c_.lblDecMin, c_.lblDecMax})
            w->setVisible(!linear && !vlscGen);
    });
}

void AccelSettings::Refresh() {
    if (!onLine()) return;
    const auto& g = globals();
    const bool gen = screen_ == CommandScreen::Generator;
    step([&] {
        if (auto v = readValue("PROFMODE"); v && replyNumber(*v)) {
            // Without the guard, selecting the option would run ProfileClick and send the profile
            // just read back to the drive.
            kit::ChangeGuard<int16_t> suppress(suppress_, -1);
            (*c_.optPROFMODE)(ProfileOption(*v)).setValue(true);
        }
    });
    for (auto* box : {c_.txtACC, c_.txtDEC}) {
        step([&] {
            const auto v = readValue(box->variable());
            // The generator shows the bare number and empties the box if the reply is not one; the
            // input screen passes the reply on as it was read.
            setBox(box, gen && v ? numeric(*v) : v);
        });
    }
    step([&] {
        if (const auto v = readNumber("ACTFAULT")) {
            // A non-zero fault setting selects option 1 and zero selects option 0. The guard keeps
            // ActFaultClick from sending it again.
            kit::ChangeGuard<int16_t> suppress(suppress_, -1);
            (*c_.optActFault)(*v != 0 ? 1 : 0).setValue(true);
        }
    });
    step([&] {
        setBox(c_.txtDECSTOP, readValue("DECSTOP"));
    });
    // Layout hides the disable speed and time frames for this amplifier type, so their boxes are
    // left unread.
    if (g.gAmplifierType == 1) return;
    for (auto* box : {c_.txtDISSPEED, c_.txtDISTIME, c_.txtDISDELAY}) {
        step([&] {
            setBox(box, readValue(box->variable()));
        });
    }
    step([&] {
        if (g.gFirmwareVersion >= 330 && g.gControllerType == 0)
            setBox(c_.txtPROFSCRV, readValue("PROFSCRV"));
    });
}

// After a failed send the drive's own profile is selected again under the guard. The nested click
// returns at once, so the S-curve field is set last, from whichever option ended up selected; this
// also works off-line.
void AccelSettings::ProfileClick(int index) {
    if (suppress_) return;
    if (onLine() && send(ProfileCommand(screen_, index)) != 0) {
        kit::ChangeGuard<int16_t> suppress(suppress_);
        if (auto v = readValue("PROFMODE")) (*c_.optPROFMODE)(ProfileOption(*v)).setValue(true);
    }
    c_.txtPROFSCRV->setEnabled((*c_.optPROFMODE)(2).value());
}

void AccelSettings::ActFaultClick(int index) {
    if (suppress_ || !onLine()) return;
    (void)send(index == 1 ? "ACTFAULT=1" : "ACTFAULT=0");
}

// Picks the value by comparing the box pointer. On firmware 300, for example, ACC gets 399987 from
// its maximum label, but 1000 on the generator with device kind 2.
void AccelSettings::Default(kit::ParameterBox* box) {
    const bool vlscGen = screen_ == CommandScreen::Generator && kind() == 2;
    QString text;
    if (box == c_.txtACC) text = vlscGen ? QStringLiteral("1000") : c_.lblAccMax->text();
    if (box == c_.txtDEC) text = vlscGen ? QStringLiteral("1000") : c_.lblDecMax->text();
    if (box == c_.txtDECSTOP) text = QStringLiteral("5000");
    if (box == c_.txtDISSPEED) text = QStringLiteral("50");
    if (box == c_.txtDISTIME) text = QStringLiteral("100");
    if (box == c_.txtDISDELAY) text = QStringLiteral("0");
    box->applyDefault(text);
}

} // namespace tunedeck::configurator::motion
