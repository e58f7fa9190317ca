// Page 5 of the velocity screen: the velocity filters. Drives of every family but 1 take the
// filter mode and frequencies as variables, each change sent at once; drive family 1 takes
// coefficient vectors (VF, VD) that the page designs here from the same controls and sends
// only with its two Send buttons.
#include "loops/frmVelocity.h"
#include "page_steps.h"

#include "comm/comm_library.h"
#include "kit/colors.h"
#include "kit/guards.h"
#include "kit/text.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "loops/design_filter.h"
#include "platform/vbrt.h"

#include <cmath>
#include <exception>
#include <functional>
#include <string>

namespace tunedeck::configurator {

namespace {

using namespace velocity_pages;

// The number typed in `box`, whose frame's caption names it; nothing (a box says so, the text
// stays for correcting) when the text is no number, and then nothing is designed or sent.
std::optional<double> typedIn(QLineEdit& box, const QGroupBox& frame) {
    return kit::takeTypedNumber(box, frame);
}

// A box's text as a design parameter: its number rounded (halves to even), when the whole
// text is one (else the box above) and it fits 16 bits. A text that only starts with a number
// designs nothing.
std::optional<int16_t> parameterOf(QLineEdit& box, const QGroupBox& frame) {
    const auto v = typedIn(box, frame);
    if (!v) return std::nullopt;
    return vbrt::tryCInt(*v);
}

// Shown when filter mode 0 is clicked, and as the VF text of family 1 while off-line.
constexpr const char* kNeutralVf = "1 0 0 0 0 0 0";
constexpr const char* kNeutralVd = "1 0 0";

} // namespace

// Binds the controls to their handlers and gives the bars their ranges and start values. It ends
// with the family 1 controls hidden; showFilterPage brings them back through ConfigForFrx when the
// drive needs them.
void frmVelocity::wireFilterPage() {
    kit::bindArray(*this, "optFiltMode", optFiltMode);
    kit::bindArray(*this, "optVDFiltMode", optVDFiltMode);
    optFiltMode.Click = [this](int i) { optFiltMode_Click(i); };
    optVDFiltMode.Click = [this](int i) { optVDFiltMode_Click(i); };
    struct Bar {
        kit::ScrollBar* bar;
        int min, max, small, large, value;
    };
    // The minimum and maximum also bound typed numbers: lowPassEnter and notchEnter clamp to the
    // range of the bar, so a changed range here changes what can be sent.
    const Bar bars[] = {{hsbLPFHZ1, 20, 800, 20, 100, 500},  {hsbLPFHZ2, 20, 800, 20, 100, 500},
                        {hsbNOTCHHZ, 30, 1000, 10, 100, 500}, {hsbNOTCHBW, 1, 100, 1, 10, 1},
                        {hsbVDLPFHZ1, 20, 800, 20, 100, 500}, {hsbVDLPFHZ2, 20, 800, 20, 100, 500}};
    for (const auto& b : bars) {
        b.bar->setVbRange(b.min, b.max);
        b.bar->setSmallChange(b.small);
        b.bar->setLargeChange(b.large);
        b.bar->setVbValue(b.value);
        b.bar->setMinimumWidth(160);
    }
    // Attached after the start values are set, so that setting up the bars cannot run a handler
    // that designs or sends something.
    hsbLPFHZ1->Change = [this] { hsbLPFHZ1_Change(); };
    hsbLPFHZ2->Change = [this] { hsbLPFHZ2_Change(); };
    hsbNOTCHHZ->Change = [this] { hsbNOTCHHZ_Change(); };
    hsbNOTCHBW->Change = [this] { hsbNOTCHBW_Change(); };
    hsbVDLPFHZ1->Change = [this] { hsbVDLPFHZ1_Change(); };
    hsbVDLPFHZ2->Change = [this] { hsbVDLPFHZ2_Change(); };
    txtLPFHZ1->Enter = [this] { lowPassEnter(1); };
    txtLPFHZ2->Enter = [this] { lowPassEnter(2); };
    txtNOTCHHZ->Enter = [this] { notchEnter(true); };
    txtNOTCHBW->Enter = [this] { notchEnter(false); };
    txtVDLPFHZ1->Enter = [this] { vdLowPassEnter(1); };
    txtVDLPFHZ2->Enter = [this] { vdLowPassEnter(2); };
    for (QLineEdit* box : {txtLPFHZ1, txtLPFHZ2, txtNOTCHHZ, txtNOTCHBW, txtVDLPFHZ1, txtVDLPFHZ2})
        kit::fitTexts(*box, {QStringLiteral("00000.0")});
    for (QLineEdit* box : {txtVF, txtVD}) {
        kit::fitTexts(*box, {QStringLiteral("-32768 -32768 -32768 -32768 -32768 -32768 15")});
        // Both vectors are output only. Their text comes from the drive, from a design or from the
        // neutral constants, not from typing.
        box->setEnabled(false);
    }
    connect(pdtFrxSndVFDesign, &QAbstractButton::clicked, this, [this] { pdtFrxSndVFDesign_Click(); });
    connect(pdtFrxSndVDDesign, &QAbstractButton::clicked, this, [this] { pdtFrxSndVDDesign_Click(); });
    pdtFrxSndVFDesign->hide();
    pdtFrxSndVDDesign->hide();
    HideVDfilter();
}

// ---- page activation and layout ----

void frmVelocity::selectFilterMode(int value) {
    // While the guard is held optFiltMode_Click returns at once, so showing the drive's mode does
    // not send it back.
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    if (value >= 0 && value <= 3) {
        optFiltMode(value).setValue(true);
    } else {
        // A mode without a button here clears the selection, and showFilterPage then leaves the
        // enabled state alone.
        for (auto& [index, option] : optFiltMode) option->setValue(false);
    }
}

void frmVelocity::loadFilterPage() {
    auto& g = ctx_.g;
    // Off-line the controls keep the values they already have.
    if (g.gCommMode != kOnLine) return;
    step([&] {
        if (const auto v = readWhole("FILTMODE")) selectFilterMode(*v);
    });
    struct Pair {
        const char* name;
        kit::ParameterBox* box;
        kit::ScrollBar* bar;
    };
    std::vector<Pair> pairs = {{"LPFHZ1", txtLPFHZ1, hsbLPFHZ1}, {"LPFHZ2", txtLPFHZ2, hsbLPFHZ2}};
    // The same firmware number decides in showFilterPage whether the notch controls are visible.
    if (g.gFirmwareVersion >= 310) {
        pairs.push_back({"NOTCHHZ", txtNOTCHHZ, hsbNOTCHHZ});
        pairs.push_back({"NOTCHBW", txtNOTCHBW, hsbNOTCHBW});
    }
    for (const auto& p : pairs)
        step([&] {
            // A reply that is no number is a failed read: the box and the bar stay.
            auto v = readValue(p.name);
            const auto n = v ? replyNumber(*v) : std::nullopt;
            if (!n) return;
            // The box shows the reply as it came, while the bar holds whole numbers: a reply of
            // 2.7 leaves 2.7 in the box and 3 on the bar. hsbNOTCHBW_Change relies on this when it
            // compares the two.
            p.box->setValueBytes(*v);
            // Showing the drive's value sends nothing back: the bar's change handling waits.
            kit::ChangeGuard<int16_t> setting(mSettingControls);
            p.bar->setVbValue(long(vbrt::RoundHalfEven(*n)));
        });
}

void frmVelocity::showFilterPage() {
    auto& g = ctx_.g;
    step([&] {
        if (g.gDriveFamily == 1) {
            // Runs before the vectors are filled in, because it selects options, and their click
            // handlers may touch the same texts.
            ConfigForFrx();
            if (g.gCommMode != kOnLine) {
                txtVF->setText(QLatin1String(kNeutralVf));
                txtVD->setText(QLatin1String(kNeutralVd));
            } else {
                const auto vf = readValue("VF");
                const auto vd = readValue("VD");
                // A failed read shows an empty box instead of an older vector.
                txtVF->setText(vf ? q(*vf) : QString());
                txtVD->setText(vd ? q(*vd) : QString());
            }
            // Leaves only this step; the one after it still runs.
            return;
        }
        HideVDfilter();
        // The VF design is family 1's alone.
        pdtFrxSndVFDesign->hide();
        const bool notch = g.gFirmwareVersion >= 310;
        optFiltMode(3).setVisible(notch);
        fraNOTCHHZ->setVisible(notch);
        fraNOTCHBW->setVisible(notch);
    });
    // Selecting the mode under the guard skipped the click handler, so the frequency controls are
    // enabled here to match. Family 1 ends up on option 4, which is passed over.
    step([&] {
        const int selected = kit::selectedIndex(optFiltMode);
        if (selected >= 0 && selected <= 3) applyFilterEnables(selected);
    });
}

void frmVelocity::ShowVDfilter() {
    for (QWidget* w : std::initializer_list<QWidget*>{fraVDFiltmode, fraVDLPF1, fraVDLPF2, pdtFrxSndVDDesign})
        w->show();
    // Option 3 has no design behind it: the click handler changes the VD text only for 0, 1 and 2,
    // so a vector read from the drive can stay as it is.
    optVDFiltMode(3).setValue(true);
    txtVF->show();
    txtVD->show();
    optFiltMode(4).show();
}

void frmVelocity::ConfigForFrx() {
    ShowVDfilter();
    pdtFrxSndVFDesign->show();
    optFiltMode(3).show();
    fraNOTCHHZ->show();
    fraNOTCHBW->show();
    optFiltMode(4).show();
    // Option 4 likewise designs nothing and leaves the frequency controls disabled until the user
    // picks a filter.
    optFiltMode(4).setValue(true);
}

void frmVelocity::HideVDfilter() {
    for (QWidget* w : std::initializer_list<QWidget*>{fraVDFiltmode, fraVDLPF1, fraVDLPF2, pdtFrxSndVDDesign,
                                                      txtVD, txtVF})
        w->hide();
    optFiltMode(4).hide();
}

void frmVelocity::applyFilterEnables(int index) {
    // Mode 1 opens the first low-pass frequency, mode 2 both, and mode 3 the notch pair. Modes 0
    // and 4 open none.
    const bool lpf1 = index == 1 || index == 2, lpf2 = index == 2, notch = index == 3;
    for (QWidget* w : std::initializer_list<QWidget*>{fraLPF1, hsbLPFHZ1, txtLPFHZ1}) w->setEnabled(lpf1);
    for (QWidget* w : std::initializer_list<QWidget*>{fraLPF2, hsbLPFHZ2, txtLPFHZ2}) w->setEnabled(lpf2);
    for (QWidget* w : std::initializer_list<QWidget*>{fraNOTCHHZ, hsbNOTCHHZ, txtNOTCHHZ, fraNOTCHBW, hsbNOTCHBW,
                                                      txtNOTCHBW})
        w->setEnabled(notch);
    txtVF->setEnabled(false);
}

// ---- filter mode ----

void frmVelocity::optFiltMode_Click(int index) {
    if (mSettingControls) return;
    auto& g = ctx_.g;
    // Must be set before the handlers called below, since designVf takes the filter type from
    // here.
    mFilterType = int16_t(index);
    // Family 1 gets no FILTMODE: for it the mode only chooses which vector is designed.
    if (g.gCommMode == kOnLine && g.gDriveFamily != 1) {
        int16_t err = 0;
        CommLibrary::SendCommand("FILTMODE=" + std::to_string(index), err, 1);
        if (err != 0) {
            if (const auto v = readWhole("FILTMODE")) selectFilterMode(*v);
        }
    }
    applyFilterEnables(index);
    // Running the bar's handler puts its frequency in the box and takes the path of a typed value.
    // For family 1 that designs a new VF; for the others on-line it sends that frequency.
    switch (index) {
    case 0: txtVF->setText(QLatin1String(kNeutralVf)); break;
    case 1: hsbLPFHZ1_Change(); break;
    case 2: hsbLPFHZ2_Change(); break;
    case 3: hsbNOTCHHZ_Change(); break;
    default: break;
    }
}

// ---- low-pass and notch frequencies ----

void frmVelocity::hsbLPFHZ1_Change() {
    // lowPassEnter moves the bar itself under the guard, and without this return that would start
    // a second pass.
    if (mSettingControls) return;
    // Whole-number division drops to a multiple of 20, so 519 becomes 500.
    txtLPFHZ1->setText(QString::number(hsbLPFHZ1->vbValue() / 20 * 20));
    lowPassEnter(1);
}

void frmVelocity::hsbLPFHZ2_Change() {
    if (mSettingControls) return;
    txtLPFHZ2->setText(QString::number(hsbLPFHZ2->vbValue() / 20 * 20));
    lowPassEnter(2);
}

void frmVelocity::hsbNOTCHHZ_Change() {
    if (mSettingControls) return;
    // The notch centre has no step of 20; the bar's value is used as it is.
    txtNOTCHHZ->setText(QString::number(hsbNOTCHHZ->vbValue()));
    notchEnter(true);
}

void frmVelocity::hsbNOTCHBW_Change() {
    if (mSettingControls) return;
    // Compared as whole numbers: a box showing 2.7 stands for the bar's 3.
    if (vbrt::RoundHalfEven(vbrt::Val(txtNOTCHBW->text().toStdString())) == hsbNOTCHBW->vbValue()) return;
    txtNOTCHBW->setText(QString::number(hsbNOTCHBW->vbValue()));
    notchEnter(false);
}

void frmVelocity::designVf(int16_t p1, int16_t p2) {
    // The filter type decides what the two numbers mean. A design without result leaves the old
    // vector in the box.
    if (auto vf = TD3Routines::DesignFilter(mFilterType, p1, p2)) txtVF->setText(q(*vf));
}

// Common path for a typed value and a moved bar: read the box, bring the number into range, design
// or send it, then show the result in box and bar.
void frmVelocity::lowPassEnter(int which) {
    auto& g = ctx_.g;
    kit::ParameterBox* box = which == 1 ? txtLPFHZ1 : txtLPFHZ2;
    kit::ScrollBar* bar = which == 1 ? hsbLPFHZ1 : hsbLPFHZ2;
    const auto typed = typedIn(*box, which == 1 ? *fraLPF1 : *fraLPF2);
    // Nothing is designed, sent or overwritten when the text is no number.
    if (!typed) return;
    double v = 0;
    int qv = 0;
    step([&] {
        // Clamping comes first. As 20 and 800 are both multiples of 20, the result stays between
        // them after the rounding: 900 gives 800, and 515 gives 500. It therefore also fits the
        // 16-bit casts below.
        v = std::clamp(*typed, double(bar->vbMin()), double(bar->vbMax()));
        qv = int(vbrt::RoundHalfEven(v)) / 20 * 20;
    });
    step([&] {
        if (g.gDriveFamily != 1) return;
        if (which == 1) {
            // With mode 2 the design needs both frequencies, so a change of the first also reads
            // the second box. Otherwise the first stands alone and 0 is passed for the second.
            if (mFilterType == 2) {
                if (auto other = parameterOf(*txtLPFHZ2, *fraLPF2)) designVf(int16_t(qv), *other);
            } else {
                designVf(int16_t(qv), 0);
            }
        } else if (auto other = parameterOf(*txtLPFHZ1, *fraLPF1)) {
            // The first frequency goes first, although the second one was changed.
            designVf(*other, int16_t(qv));
        }
    });
    // Stays 0 when nothing is sent, so off-line and for family 1 the box is not marked as changed.
    int16_t err = 0;
    step([&] {
        if (g.gCommMode == kOnLine && g.gDriveFamily != 1)
            CommLibrary::SendCommand((which == 1 ? "LPFHZ1=" : "LPFHZ2=") + std::to_string(qv), err, 1);
    });
    step([&] {
        box->setText(QString::number(qv));
        // After a failed send the box stays marked, which shows that the drive may not have this
        // value.
        box->markChanged(err != 0);
        // The value is sent already: the bar only follows.
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        bar->setVbValue(qv);
    });
}

// Same path as lowPassEnter for the notch pair, but without the step of 20, so the box can keep a
// fraction.
void frmVelocity::notchEnter(bool centre) {
    auto& g = ctx_.g;
    kit::ParameterBox* box = centre ? txtNOTCHHZ : txtNOTCHBW;
    kit::ScrollBar* bar = centre ? hsbNOTCHHZ : hsbNOTCHBW;
    const auto typed = typedIn(*box, centre ? *fraNOTCHHZ : *fraNOTCHBW);
    if (!typed) return;
    float v = 0;
    step([&] {
        v = std::clamp(float(*typed), float(bar->vbMin()), float(bar->vbMax()));
    });
    // The box gets the clamped number with its fraction, while the command below is formatted as a
    // whole number: 2.7 shows as 2.7 and is sent as 3.
    const std::string shown = vbrt::FormatDecimal(vbrt::CStrSingle(v), "");
    step([&] {
        if (g.gDriveFamily != 1) return;
        const auto own = vbrt::tryCInt(v);
        const auto other = centre ? parameterOf(*txtNOTCHBW, *fraNOTCHBW) : parameterOf(*txtNOTCHHZ, *fraNOTCHHZ);
        // A notch design needs both numbers; if either cannot be used, the VF text stays.
        if (!own || !other) return;
        // The centre is passed before the bandwidth, whichever of the two was changed.
        if (centre)
            designVf(*own, *other);
        else
            designVf(*other, *own);
    });
    int16_t err = 0;
    step([&] {
        if (g.gCommMode == kOnLine && g.gDriveFamily != 1)
            CommLibrary::SendCommand((centre ? "NOTCHHZ=" : "NOTCHBW=") + vbrt::FormatDecimal(vbrt::CStrSingle(v), "####0"),
                                     err, 1);
    });
    step([&] {
        box->setText(q(shown));
        box->markChanged(err != 0);
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        bar->setVbValue(long(vbrt::RoundHalfEven(v)));
    });
}

// ---- the VD filter of drive family 1 ----

void frmVelocity::optVDFiltMode_Click(int index) {
    // Set first, because vdLowPassEnter looks at it. Nothing is sent from here: the choice only
    // changes the controls and the VD text, which goes out with its own Send button.
    mVdFilterType = int16_t(index);
    // Type 1 opens the first frequency and type 2 both; 0 and 3 open neither.
    const bool first = index == 1 || index == 2, second = index == 2;
    for (QWidget* w : std::initializer_list<QWidget*>{fraVDLPF1, hsbVDLPFHZ1, txtVDLPFHZ1}) w->setEnabled(first);
    for (QWidget* w : std::initializer_list<QWidget*>{fraVDLPF2, hsbVDLPFHZ2, txtVDLPFHZ2}) w->setEnabled(second);
    txtVD->setEnabled(false);
    if (index == 0) txtVD->setText(QLatin1String(kNeutralVd));
    if (index == 1) hsbVDLPFHZ1_Change();
    if (index == 2) hsbVDLPFHZ2_Change();
}

void frmVelocity::hsbVDLPFHZ1_Change() {
    if (mSettingControls) return;
    txtVDLPFHZ1->setText(QString::number(hsbVDLPFHZ1->vbValue() / 20 * 20));
    vdLowPassEnter(1);
}

void frmVelocity::hsbVDLPFHZ2_Change() {
    if (mSettingControls) return;
    txtVDLPFHZ2->setText(QString::number(hsbVDLPFHZ2->vbValue() / 20 * 20));
    vdLowPassEnter(2);
}

void frmVelocity::vdLowPassEnter(int which) {
    // The box that was changed is checked first, so a complaint about its text names the right
    // frame.
    if (!typedIn(which == 1 ? *txtVDLPFHZ1 : *txtVDLPFHZ2, which == 1 ? *fraVDLPF1 : *fraVDLPF2)) return;
    const auto first = parameterOf(*txtVDLPFHZ1, *fraVDLPF1);
    // Only tells whether a design succeeded; the text shown is taken from gVdFilterVector.
    std::optional<std::string> vf;
    // One frequency is enough unless type 2 is selected. A change in the second box asks for the
    // two-frequency design, and then both boxes must hold usable numbers.
    if (which == 1 && mVdFilterType != 2) {
        if (first) vf = TD3Routines::DesignFilter(1, *first, 0);
    } else if (first) {
        if (const auto second = parameterOf(*txtVDLPFHZ2, *fraVDLPF2))
            vf = TD3Routines::DesignFilter(2, *first, *second);
    }
    // A text that is no 16-bit number, or a design without result, leaves the box as it was.
    if (vf) txtVD->setText(q(ctx_.g.gVdFilterVector));
}

void frmVelocity::pdtFrxSndVFDesign_Click() {
    // Designing a vector leaves the drive untouched; on this page VF is sent only here, with the
    // text now in the box.
    if (ctx_.g.gCommMode != kOnLine) return;
    int16_t err = 0;
    CommLibrary::SendCommand("VF " + txtVF->text().toStdString(), err, 1);
}

void frmVelocity::pdtFrxSndVDDesign_Click() {
    // The VD counterpart, which likewise does nothing off-line.
    if (ctx_.g.gCommMode != kOnLine) return;
    int16_t err = 0;
    CommLibrary::SendCommand("VD " + txtVD->text().toStdString(), err, 1);
}

} // namespace tunedeck::configurator
