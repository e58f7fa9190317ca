/*
 * Runs the advanced Bode settings as a second view of the tuning panel: Form_Load fills the
 * controls from the panel and from the drive's PRBPARAM reply, and the handlers carry changes back
 * to the panel, the shared globals or the drive. Clicks act at once, while the sample lists and
 * the excitation ratio are carried over when they lose focus. Form_Load ends with the panel's
 * AdvancedSet and Form_Unload calls AdvancedReset, so the two must stay paired.
 */
#include "tuning/frmBodeAdv.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>

#include "comm/comm_library.h"
#include "kit/boundary.h"
#include "kit/controls.h"
#include "kit/forms.h"
#include "kit/pointer.h"
#include "platform/vbrt.h"
#include "tuning/TuningPanel.h"

namespace tunedeck::tuning {
namespace vb = tunedeck::vbrt;
namespace CL = configurator::CommLibrary;
using configurator::kOffLine;
using configurator::kOnLine;

namespace {
constexpr int16_t kShow = 1;
const char* const kLengths[] = {"1024", "512", "256", "128", "64", "32", "16"};
// Control texts are Unicode while the vbrt helpers work on code page 1252 bytes; these two convert
// at that border.
std::string bytes(const QString& t) { return vb::Utf8ToCp1252(t.toStdString()); }
QString q(const std::string& s) { return QString::fromStdString(vb::Cp1252ToUtf8(s)); }
} // namespace

// One set of fields for the whole program, empty until the first good read. It outlives the
// dialog, so a later opening whose read fails still finds the last fields.
PrbFields& frmBodeAdv::keptFields() {
    static PrbFields fields;
    return fields;
}

frmBodeAdv::frmBodeAdv(configurator::ScreenContext& context, TuningPanel& panel, QWidget* owner)
    : kit::Screen(owner), ctx_(context), panel_(panel) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    cbo_idtype->Click = [this] { cbo_idtype_Click(); };
    cboInjectionPoint->Click = [this] { cboInjectionPoint_Click(); };
    cboNoisePreference->Click = [this] { cboNoisePreference_Click(); };
    ch_hold->Click = [this] { ch_hold_Click(); };
    ch_freerun->Click = [this] { ch_freerun_Click(); };
    ch_integrator->Click = [this] { ch_integrator_Click(); };
    ch_diff->Click = [this] { ch_diff_Click(); };
    pbtGoBode->Click = [this] { pbtGoBode_Click(); };
    pbt_FFT->Click = [this] { pbt_FFT_Click(); };
    pbtSaveAs->Click = [this] { pbtSaveAs_Click(); };
    for (kit::PictureButton* b : {pbtGoBode, pbt_FFT, pbtSaveAs}) b->setCheckable(false);
    connect(cmdOK, &QPushButton::clicked, this, [this] { kit::guarded("frmBodeAdv", [this] { cmdOK_Click(); }); });
    // Combo boxes have no signal for losing focus, so eventFilter catches the event for these
    // three controls.
    for (QWidget* w : {static_cast<QWidget*>(cboSamples2), static_cast<QWidget*>(cboSamples3),
                       static_cast<QWidget*>(recBodeExciteRatio)})
        w->installEventFilter(this);
    cbo_ChanFFT->setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

frmBodeAdv::~frmBodeAdv() = default;

bool frmBodeAdv::online() const { return ctx_.g.gCommMode == kOnLine; }

// Returns true only when a fresh reply was split into all six fields; offline, on an error code or
// with an incomplete reply the kept fields stay as they were.
bool frmBodeAdv::GetPRBParam() {
    if (!online()) return false;
    std::string v;
    int16_t err = 0;
    CL::GetValue("PRBPARAM", v, err, kShow);
    if (err != 0) return false;
    auto f = splitPrbParam(v);
    if (!f) return false;
    keptFields() = *f;
    return true;
}

void frmBodeAdv::SetupPRBParam(std::string_view fieldName, const std::string& newValue) {
    if (!online()) return;
    // Never a command built from fields the drive did not give this time.
    if (!GetPRBParam()) return;
    // The command carries all six fields, so the other five come from the read just made. A field
    // name that matches no key changes nothing, and the fields go back as read.
    PrbFields f = keptFields();
    for (size_t i = 0; i < kPrbFieldKeys.size(); ++i)
        if (fieldName == kPrbFieldKeys[i]) f[i] = vb::Trim(newValue);
    keptFields() = f;
    int16_t err = 0;
    CL::SendCommand(prbParamCommand(f), err, kShow);
}

void frmBodeAdv::Form_Load() {
    configurator::Globals& g = ctx_.g;
    kit::SetFormFonts(*this);
    // While this is nonzero, cbo_idtype_Click does nothing and cboInjectionPoint_Click sends
    // nothing, so selections made by code here are not taken for the user's.
    mLoading = -1;
    GetPRBParam();
    // A reference, not a copy: if a handler rewrites the kept fields during loading, the tests
    // below see the new values.
    const PrbFields& f = keptFields();
    for (kit::ComboBox* c : {cboSamples3, cboSamples2, cbo_ChanFFT, cboInjectionPoint, cbo_idtype, cboNoisePreference})
        c->clearList();
    for (const char* l : kLengths) cboSamples3->addEntry(l);
    cboSamples3->setListIndex(0);
    for (const char* l : kLengths) cboSamples2->addEntry(l);
    // Only the index is carried over, here and on the way back, so both lists must hold the same
    // lengths in the same order.
    cboSamples2->setListIndex(panel_.cboSamples2->listIndex());
    const QString in = panel_.cboChanAA->currentText(), out = panel_.cboChanBB->currentText();
    cbo_ChanFFT->addEntry(in);
    cbo_ChanFFT->addEntry(out);
    cbo_ChanFFT->addEntry(out + " / " + in);
    cbo_ChanFFT->setListIndex(0);
    cboSamples3->setListIndex(panel_.host().recorderSamples()->listIndex());
    for (const char* p : {"ICMD", "VCMD", "VF"}) cboInjectionPoint->addEntry(p);
    for (const char* t : {"Plant", "Closed Loop", "Open Loop"}) cbo_idtype->addEntry(t);
    cbo_idtype->setListIndex(kit::selectedIndex(panel_.optLoopType));
    if (vb::Val(f[5]) == 1) ch_hold->setValue(1);
    // The box is the inverse of the panel's option 1: it is checked when that option is off.
    ch_freerun->setValue(panel_.optPRBMode(1).value() ? 0 : 1);
    // Offline the first entry is taken even if the kept fields still hold, say, "VCMD" from an
    // earlier connection.
    if (f[2] == "ICMD" || g.gCommMode == kOffLine) {
        cboInjectionPoint->setListIndex(0);
        g.gBodeInjectionCode = 1;
    } else if (f[2] == "VCMD") {
        cboInjectionPoint->setListIndex(1);
        g.gBodeInjectionCode = 2;
    } else {
        // Any other text lands here, including the empty field left when no read has succeeded
        // yet.
        cboInjectionPoint->setListIndex(2);
        g.gBodeInjectionCode = 3;
    }
    for (const char* n : {"SQUARE", "POWER", "DENSITY"}) cboNoisePreference->addEntry(n);
    const double type = vb::Val(f[0]);
    // The codes match those cboNoisePreference_Click sends; with an empty field or any other code
    // no entry is selected here.
    if (!f[0].empty()) {
        if (type == 2) cboNoisePreference->setListIndex(0);
        else if (type == 127) cboNoisePreference->setListIndex(1);
        else if (type == 511) cboNoisePreference->setListIndex(2);
    }
    ch_integrator->setValue(panel_.Integrator->value());
    ch_diff->setValue(panel_.Derv->value());
    recBodeExciteRatio->setText(panel_.recBodeExciteRatio->text());
    mLoading = 0;
    panel_.AdvancedSet();
}

void frmBodeAdv::Form_Unload(int&) { panel_.AdvancedReset(); }

void frmBodeAdv::cbo_idtype_Click() {
    if (mLoading) return;
    // The index need not name an option, as when nothing is selected, hence the contains() test.
    const int i = cbo_idtype->listIndex();
    // The scope's option as a plain selection: its presets do not run while this is open.
    if (panel_.optLoopType.contains(i)) panel_.optLoopType(i).setValue(true);
}

void frmBodeAdv::cboInjectionPoint_Click() {
    const std::string point = bytes(cboInjectionPoint->currentText());
    if (!mLoading && online()) SetupPRBParam("Injectionpt", point);
    // Set even while loading or offline, so the code follows the selection whether or not the
    // drive was told.
    ctx_.g.gBodeInjectionCode = point == "ICMD" ? 1 : point == "VCMD" ? 2 : 3;
}

void frmBodeAdv::cboNoisePreference_Click() {
    if (!online()) return;
    const char* codes[] = {"2", "127", "511"};
    const int i = cboNoisePreference->listIndex();
    if (i >= 0 && i < 3) SetupPRBParam("SignalType", codes[i]);
}

void frmBodeAdv::ch_hold_Click() {
    if (!online()) return;
    SetupPRBParam("ICmdHold", ch_hold->value() == 1 ? "1" : "0");
}

void frmBodeAdv::ch_freerun_Click() {
    // Unchecked: "Activated during Record" again, and its channel presets when that changes
    // the selection.
    panel_.optPRBMode(1).setValue(ch_freerun->value() == 0);
}

// The panel's box and the global flag are set together so that they agree; any state other than 1
// counts as 0. The next handler follows the same pattern.
void frmBodeAdv::ch_integrator_Click() {
    const int v = ch_integrator->value() == 1 ? 1 : 0;
    panel_.Integrator->setValue(v);
    ctx_.g.gBodeIntegFlag = v;
}

void frmBodeAdv::ch_diff_Click() {
    const int v = ch_diff->value() == 1 ? 1 : 0;
    panel_.Derv->setValue(v);
    ctx_.g.gBodeDerivFlag = v;
}

void frmBodeAdv::cboSamples2_LostFocus() {
    // The panel's list takes the new index before its change routine is called.
    panel_.cboSamples2->setListIndex(cboSamples2->listIndex());
    panel_.Change_cboSamples2();
}

void frmBodeAdv::cboSamples3_LostFocus() {
    ScopeHost& host = panel_.host();
    host.recorderSamples()->setListIndex(cboSamples3->listIndex());
    // A bar value of 4 gives 0.002, shown as "0.0020".
    host.recorderRateText()->setText(q(vb::FormatDecimal(vb::CStr(host.recorderRateBar()->vbValue() * 0.0005), "####0.0000")));
    // Reads back the rate text just written, so it must come second: 1024 samples at "0.0020" give
    // "2.048".
    host.recorderTotalTime()->setText(q(vb::FormatDecimal(
        vb::CStr(vb::Val(bytes(cboSamples3->currentText())) * vb::Val(bytes(host.recorderRateText()->text()))), "####0.000")));
}

void frmBodeAdv::recBodeExciteRatio_LostFocus() {
    panel_.recBodeExciteRatio->setText(recBodeExciteRatio->text());
    panel_.Change_recBodeExciteRatio();
}

void frmBodeAdv::pbtGoBode_Click() { panel_.Call_Bode(); }
// The list's order fixes the code: In gives 5, Out 6 and Out / In 7.
void frmBodeAdv::pbt_FFT_Click() { panel_.PlotFFT(cbo_ChanFFT->listIndex() + 5); }
void frmBodeAdv::pbtSaveAs_Click() { panel_.Call_SaveAs(); }

void frmBodeAdv::cmdOK_Click() {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    kit::setMousePointer(kit::MousePointer::Default);
    unload();
}

bool frmBodeAdv::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        kit::guarded("frmBodeAdv", [&] {
            if (watched == cboSamples2) cboSamples2_LostFocus();
            else if (watched == cboSamples3) cboSamples3_LostFocus();
            else if (watched == recBodeExciteRatio) recBodeExciteRatio_LostFocus();
        });
    }
    // The event is passed on in every case, so the control still does its own focus handling.
    return kit::Screen::eventFilter(watched, event);
}

} // namespace tunedeck::tuning
