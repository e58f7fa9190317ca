// Page 7 of the tuning panel: the Bode measurement. The drive injects an excitation
// (PRBPARAM describes it, PRBMODE switches it), the scope records it, and the Bode run turns
// the recording into a frequency response shown in the plot window.
#include "tuning/TuningPanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "kit/boundary.h"
#include "kit/colors.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/uiform.h"
#include "platform/atomic_file.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "tuning/bode_plot.h"
#include "tuning/bode_run.h"
#include "tuning/frmBodeAdv.h"

namespace tunedeck::tuning {
namespace vb = tunedeck::vbrt;
namespace dlg = tunedeck::dialogs;
namespace CL = configurator::CommLibrary;
namespace CommReplies = configurator::CommReplies;
namespace fs = std::filesystem;
using configurator::kOnLine;

namespace {
constexpr kit::Bgr kGrey = 0xC0C0C0, kBlack = 0, kWhite = 0xFFFFFF;
constexpr int16_t kShow = 1, kQuiet = 0;

QString q(const std::string& s) { return QString::fromStdString(vb::Cp1252ToUtf8(s)); }
std::string bytes(const QString& t) { return vb::Utf8ToCp1252(t.toStdString()); }

// Copies a run's file over the user's copy whole: read first, then written beside the target
// and renamed over it, so a failed copy leaves the user's earlier copy as it was. A source that
// cannot be read is `readFailed` (nothing is written); the error is the target's.
std::error_code copyWhole(const fs::path& from, const fs::path& to, bool& readFailed) {
    readFailed = false;
    std::ifstream in(from, std::ios::binary);
    std::string content;
    if (in) content.assign(std::istreambuf_iterator<char>(in), {});
    if (!in || in.bad()) {
        readFailed = true;
        return std::make_error_code(std::errc::io_error);
    }
    return files::writeAtomic(to, content);
}
} // namespace

void TuningPanel::wireBodePage() {
    optLoopType.Click = [this](int i) { optLoopType_Click(i); };
    optPRBMode.Click = [this](int i) { optPRBMode_Click(i); };
    pbtBodeRec->Click = [this] { pbtBodeRec_Click(); };
    Stop->Click = [this] { Stop_Click(); };
    pbtAdvanced->Click = [this] { pbtAdvanced_Click(); };
    pbtGoBode->Click = [this] { pbtGoBode_Click(); };
    pbtSaveAs->Click = [this] { pbtSaveAs_Click(); };
    for (QWidget* w : {static_cast<QWidget*>(txtAmplitude), static_cast<QWidget*>(recBodeExciteRatio),
                       static_cast<QWidget*>(recBodeRate), static_cast<QWidget*>(cboSamples2),
                       static_cast<QWidget*>(cboChanAA), static_cast<QWidget*>(cboChanBB),
                       static_cast<QWidget*>(cboChanCC)})
        w->installEventFilter(this);
    optPRBMode(1).setValue(true);
    kit::setBackColor(*pbtBodeRec, kGrey);
    kit::fitTexts(*pbtAdvanced, {"*Advanced ..."});
}

// Shown on-line: a running excitation is switched off, and the amplitude is read back.
void TuningPanel::layoutBodePage() {
    if (!online()) return;
    std::string v;
    int16_t err = 0;
    CL::GetValue("PRBMODE", v, err, kQuiet);
    // A reply that is no number is a failed read: nothing is switched off on its strength.
    const auto mode = err == 0 ? CommReplies::ParseVariableValue(v) : std::nullopt;
    if (mode && *mode > 0) {
        dlg::messageBox("PRBMODE is Active.\rDisabling PRBMODE.", dlg::Buttons::OK, dlg::Icon::Exclamation, "PRBMODE");
        err = 0;
        CL::SendCommand("PRBMODE=0", err, kShow);
    }
    PrbFields f;
    if (GetPRBParam(f)) txtAmplitude->setText(q(vb::CStr(vb::Val(f[1]) / 10)));
}

// ---------------------------------------------------------------------------------------
// PRBPARAM

bool TuningPanel::GetPRBParam(PrbFields& fields) {
    std::string v;
    int16_t err = 0;
    CL::GetValue("PRBPARAM", v, err, kShow);
    if (err != 0) return false;
    auto f = splitPrbParam(v);
    if (!f) return false;
    fields = *f;
    return true;
}

void TuningPanel::SetupPRBFullParam(const PrbFields& fields) {
    int16_t err = 0;
    CL::SendCommand(prbParamCommand(fields), err, kQuiet);
}

void TuningPanel::SetupPRBParam(std::string_view fieldName, const std::string& newValue) {
    PrbFields f;
    // Never a command built from fields the drive did not give.
    if (!GetPRBParam(f)) return;
    for (size_t i = 0; i < kPrbFieldKeys.size(); ++i)
        if (fieldName == kPrbFieldKeys[i]) f[i] = vb::Trim(newValue);
    SetupPRBFullParam(f);
}

// ---------------------------------------------------------------------------------------
// Loop type, PRB mode, the channels

void TuningPanel::selectChannel(int channel, const char* name) {
    kit::ComboBox* bode[] = {cboChanAA, cboChanBB, cboChanCC};
    host_.recorderChannel(channel)->selectByText(name);
    bode[channel]->selectByText(name);
}

// The record rate to the half millisecond, the recorder's bar (and, for a preset, its sample
// time) and total time after it.
void TuningPanel::normaliseBodeRate(bool setSampleTime) {
    recBodeRate->setText(q(normalisedRate(text(recBodeRate))));
    const auto gap = vb::tryCInt(vb::RoundHalfEven(vb::Val(text(recBodeRate)) * 2000));
    if (gap) host_.recorderRateBar()->setVbValue(*gap);
    const std::string samples = bytes(host_.recorderSamples()->currentText());
    if (setSampleTime) {
        host_.recorderRateText()->setText(q(vb::FormatDecimal(vb::CStr(host_.recorderRateBar()->vbValue() * 0.0005), "####0.0000")));
        host_.recorderTotalTime()->setText(
            q(vb::FormatDecimal(vb::CStr(vb::Val(bytes(host_.recorderRateText()->text())) * vb::Val(samples)), "####0.000")));
    } else {
        host_.recorderTotalTime()->setText(
            q(vb::FormatDecimal(vb::CStr(vb::Val(text(recBodeRate)) * vb::Val(samples)), "####0.000")));
    }
}

void TuningPanel::optLoopType_Click(int index) {
    configurator::Globals& g = ctx_.g;
    // While the advanced dialog is open the options are only its identification type.
    if (st_.advancedDialogOpen) return;
    kit::setMousePointer(kit::MousePointer::Hourglass);
    if (online()) {
        const BodeLoopPreset& p = bodeLoopPreset(index);
        selectChannel(0, p.in);
        selectChannel(1, p.out);
        selectChannel(2, p.aux);
        recBodeRate->setText(p.rate);
        recBodeExciteRatio->setText("1");
        cboSamples2->setListIndex(1);
        txtAmplitude->setText(p.amplitude);
        for (QWidget* w : {static_cast<QWidget*>(recBodeRate), static_cast<QWidget*>(recBodeExciteRatio),
                           static_cast<QWidget*>(cboSamples2), static_cast<QWidget*>(txtAmplitude)})
            w->repaint();
        Integrator->setValue(p.integrator ? 1 : 0);
        Derv->setValue(p.derivative ? 1 : 0);
        g.gBodeIntegFlag = p.integrator ? 1 : 0;
        g.gBodeDerivFlag = p.derivative ? 1 : 0;
        g.gBodeInjectionCode = p.injectionCode;
        SetupPRBFullParam({"127", vb::CStr(vb::Val(p.amplitude) * 10), p.injection, text(recBodeExciteRatio),
                           bytes(cboSamples2->currentText()), "0"});
        optPRBMode(1).setValue(true);
    }
    normaliseBodeRate(true);
    kit::setMousePointer(kit::MousePointer::Default);
    pbtAdvanced->setText("Advanced ...");
    host_.recorderSamples()->setListIndex(cboSamples2->listIndex());
}

void TuningPanel::optPRBMode_Click(int index) {
    if (index == 0) return;
    switch (kit::selectedIndex(optLoopType)) {
    case 0:
        selectChannel(0, "ICMD");
        selectChannel(1, "PFB");
        break;
    case 1:
        selectChannel(0, "VCMD");
        selectChannel(1, "PFB");
        break;
    case 2:
        selectChannel(0, "PRB");
        selectChannel(1, "ICMD");
        break;
    default:
        break;
    }
    selectChannel(2, "NONE");
}

// The recorder's channel lists hold an extra "NONE" the Aux list lacks: the choice goes over
// by name.
void TuningPanel::cboChanAA_LostFocus() { host_.recorderChannel(0)->selectByText(cboChanAA->currentText()); }
void TuningPanel::cboChanBB_LostFocus() { host_.recorderChannel(1)->selectByText(cboChanBB->currentText()); }
void TuningPanel::cboChanCC_LostFocus() { host_.recorderChannel(2)->selectByText(cboChanCC->currentText()); }

// ---------------------------------------------------------------------------------------
// Amplitude, excite ratio and length, record rate

void TuningPanel::sendAmplitude() {
    if (online()) {
        if (auto tenths = vb::tryCInt(vb::Val(text(txtAmplitude)) * 10)) SetupPRBParam("SignalAmp", vb::CStr(*tenths));
    }
    kit::setForeColor(*txtAmplitude, kBlack);
}

void TuningPanel::txtAmplitude_KeyPress(int& keyAscii) {
    if (keyAscii != 13) {
        kit::setForeColor(*txtAmplitude, kGrey);
        return;
    }
    const std::string t = text(txtAmplitude);
    if (!isNumericText(t)) {
        // "1,5" or a typo: the refusal every box gives, the text left for correcting.
        refusingAmplitude_ = true;
        typedNumbers({txtAmplitude});
        refusingAmplitude_ = false;
        return;
    }
    const double v = vb::Val(t);
    if (v < 0 || v > 100) return;
    sendAmplitude();
    keyAscii = 0;
}

void TuningPanel::txtAmplitude_LostFocus() {
    if (refusingAmplitude_) return;
    const std::string t = text(txtAmplitude);
    const double v = vb::Val(t);
    // A text that is no number is no amplitude either: the same message, never a 0 sent.
    if (!isNumericText(t) || v < 0 || v > 100) {
        dlg::messageBox("Valid Range for Signal Amplitude: 0-100", dlg::Buttons::OK, dlg::Icon::None, "Bode");
        txtAmplitude->setText("5");
        return;
    }
    sendAmplitude();
}

void TuningPanel::recBodeExciteRatio_KeyPress(int& keyAscii) {
    if (keyAscii != 13) {
        kit::setForeColor(*recBodeExciteRatio, kGrey);
        return;
    }
    const std::string t = text(recBodeExciteRatio);
    if (!isNumericText(t)) return;
    // A ratio beyond 16 bits is no value the drive could take: nothing is sent and the text
    // stays marked.
    const auto ratio = vb::tryCInt(vb::Val(t));
    if (!ratio) {
        kit::setForeColor(*recBodeExciteRatio, kGrey);
        return;
    }
    if (online()) SetupPRBParam("PRBUpdate", vb::CStr(*ratio));
    kit::setForeColor(*recBodeExciteRatio, kBlack);
    keyAscii = 0;
}

void TuningPanel::Change_recBodeExciteRatio() {
    int key = 13;
    recBodeExciteRatio_KeyPress(key);
}

void TuningPanel::cboSamples2_LostFocus() {
    if (!online()) return;
    SetupPRBParam("PRBLength", vb::CStr(vb::Val(bytes(cboSamples2->currentText()))));
}

void TuningPanel::Change_cboSamples2() { cboSamples2_LostFocus(); }

void TuningPanel::recBodeRate_KeyPress(int& keyAscii) {
    if (keyAscii != 13) {
        kit::setForeColor(*recBodeRate, kGrey);
        return;
    }
    keyAscii = 0;
    // The rate moves the recorder's bar, whose gap the next recording sends: a typo must not
    // become the rate its leading digits spell. The text stays grey for correcting.
    if (!typedNumbers({recBodeRate})) return;
    normaliseBodeRate(false);
    kit::setForeColor(*recBodeRate, kBlack);
}

// ---------------------------------------------------------------------------------------
// Arm, cancel, the advanced dialog

void TuningPanel::pbtBodeRec_Click() {
    if (!online()) return;
    std::string v;
    int16_t err = 0;
    CL::GetValue("ACTIVE", v, err, kQuiet);
    const auto active = err == 0 ? CommReplies::ParseVariableValue(v) : std::nullopt;
    if (active && *active == 0) {
        dlg::messageBox("Drive is Disabled.\rEnable Drive before doing Bode Analysis.", dlg::Buttons::OK,
                        dlg::Icon::Exclamation, "Bode Error");
        return;
    }
    if (kit::backColor(*pbtBodeRec) == kWhite) return;  // armed already
    kit::setBackColor(*pbtBodeRec, kWhite);
    host_.moveRecordButton()->setText("*Move, Record,\nand Plot");
    host_.recordButton()->setText("*Record");
    host_.manualMoveButton()->setText("*Move");
    st_.mBodeRecordMode = -1;
    err = 0;
    CL::SendCommand(optPRBMode(1).value() ? "PRBMODE=1" : "PRBMODE=2", err, kShow);
    // The value the record's end puts back; a failed read leaves nothing to put back.
    err = 0;
    CL::GetValue("UNITS", v, err, kQuiet);
    st_.mBodeSavedUnits = err == 0 ? vb::Trim(v) : std::string();
}

void TuningPanel::Stop_Click() {
    if (online()) {
        int16_t err = 0;
        CL::SendCommand("PRBMODE=0", err, kShow);
    }
    EndBodeArming();
}

void TuningPanel::AdvancedSet() { st_.advancedDialogOpen = -1; }
void TuningPanel::AdvancedReset() { st_.advancedDialogOpen = 0; }

void TuningPanel::pbtAdvanced_Click() {
    {
        frmBodeAdv dialog(ctx_, *this, host_.form());
        dialog.showModal();
    }
    pbtAdvanced->setText("*Advanced ...");
}

// ---------------------------------------------------------------------------------------
// The Bode and FFT runs

void TuningPanel::GetBodeVarCodes(int16_t& inCode, int16_t& outCode) {
    inCode = bodeVarCode(bytes(cboChanAA->currentText()));
    outCode = bodeVarCode(bytes(cboChanBB->currentText()));
}

void TuningPanel::pbtGoBode_Click() { bodeRun(false, 0); }

void TuningPanel::PlotFFT(int idType) { bodeRun(true, idType); }

void TuningPanel::bodeRun(bool fft, int idType) {
    configurator::Globals& g = ctx_.g;
    if (!online()) return;
    kit::setMousePointer(kit::MousePointer::ArrowHourglass);
    struct Restore {
        ~Restore() { kit::setMousePointer(kit::MousePointer::Default); }
    } restore;
    if (!fft && g.gRecordingText.empty()) {
        dlg::messageBox("There is no recorded data in the drive that can be retrieved.\r\rYou must first record "
                        "data before playing it back.",
                        dlg::Buttons::OK, dlg::Icon::Information, "No Recorded Data Available");
        return;
    }
    BodeRunInput in;
    in.recording = g.gRecordingText;
    in.hasChannelC = host_.recorderChannel(2)->currentText() != "NONE";
    in.fft = fft;
    // Every value but the "VER 1" text is a number: a reply that is no number fails its read,
    // which leaves the empty text, not a value made from the reply.
    in.read = [](const std::string& name) {
        std::string n = name, v;
        int16_t err = 0;
        CL::GetValue(n, v, err, kQuiet);
        if (err != 0) return std::string();
        if (name != "VER 1" && !CommReplies::ParseVariableValue(v)) return std::string();
        return v;
    };
    in.injectionCode = g.gBodeInjectionCode;
    GetBodeVarCodes(mBodeInCode, mBodeOutCode);
    in.inCode = mBodeInCode;
    in.outCode = mBodeOutCode;
    if (fft) {
        in.idType = idType;
        in.derivFlag = g.gBodeDerivFlag;
        in.integFlag = g.gBodeIntegFlag;
    } else {
        const int loop = kit::selectedIndex(optLoopType);
        if (loop >= 0) {
            in.idType = loop;
            in.derivFlag = g.gBodeDerivFlag;
            in.integFlag = g.gBodeIntegFlag;
        }
    }
    in.folder = fs::path(g.gSweeplotPath);
    BodeRunResult r;
    try {
        r = runBode(in);
    } catch (const std::exception&) {
        dlg::messageBox(g.gRecordingText.empty() ? "No Recording to Plot.\rPlease Record, then try again."
                                                 : "Error Attempting Bode Plot!\rPlease review settings and try again.",
                        dlg::Buttons::OK, dlg::Icon::Exclamation, "Bode Plot Error");
        return;
    }
    int16_t& count = fft ? fftRunCount : bodeRunCount;
    if (count < INT16_MAX) ++count;
    // A recording the identification refused is said on the screen, not only in the log; an
    // identification that did not finish has said why in its own box.
    if (const std::string refused = bodeRefusalText(r); !refused.empty()) {
        dlg::messageBox(refused, dlg::Buttons::OK, dlg::Icon::Exclamation, "Bode Plot Error");
        return;
    }
    if (r.points > 0)
        showBodePlot((fft ? "FFT Plot " : "Bode Plot ") + std::to_string(count), r.resultFile.string());
}

void TuningPanel::showBodePlot(const std::string& title, const std::string& resultFile) {
    auto* w = qobject_cast<frmBodePlot*>(plot_.data());
    if (!w) {
        w = new frmBodePlot(host_.form());
        plot_ = w;
    }
    w->plotFile(q(title), resultFile);
    w->show();
    w->raise();
    w->activateWindow();
}

// ---------------------------------------------------------------------------------------
// Save

void TuningPanel::pbtSaveAs_Click() {
    configurator::Globals& g = ctx_.g;
    dlg::FileDialogRequest r;
    r.kind = dlg::FileDialogKind::Save;
    r.fileName = g.gCsvFileName;
    r.filter = "Scope Files|*.CSV|All Files|*.*";
    const auto chosen = dlg::fileDialog(r);
    if (!chosen.ok) return;
    const std::string path = chosen.fileName;
    g.gCsvFileName = path;
    ctx_.shell.setCaption(*host_.form(), " PC Scope: " + path);
    const BodeSaveNames names = bodeSaveNames(path);
    const fs::path folder(g.gSweeplotPath);
    std::error_code ec;
    // The result copy; only a target that cannot be written is told (no result yet is not).
    const fs::path result = folder / kBodeResultName;
    if (fs::is_regular_file(result, ec) && !fs::equivalent(result, names.result, ec)) {
        ec.clear();
        bool readFailed = false;
        ec = copyWhole(result, names.result, readFailed);
        if (ec && !readFailed)
            dlg::messageBox(ec.message() + "\rUnable to Write to file", dlg::Buttons::OK, dlg::Icon::Exclamation,
                            "File Error");
    }
    ec.clear();
    const fs::path log = folder / kBodeLogName;
    if (fs::is_regular_file(log, ec) && !fs::equivalent(log, names.log, ec)) {
        ec.clear();
        bool readFailed = false;
        ec = copyWhole(log, names.log, readFailed);
    }
    host_.SaveCsv(names.recording.string());
}

} // namespace tunedeck::tuning
