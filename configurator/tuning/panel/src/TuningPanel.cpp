/*
 * Builds the seven tuning pages and turns what the user types or presses there into drive
 * commands. Sliders, texts and options are linked in pairs: a bar's change fills its text, Enter
 * in a text moves its bar, and the motion commands are then made from the texts. Device kind
 * decides the wording and the path, with serial drives, SERCOS drives and VLSC axes branching
 * inside the handlers. Handlers that change their own controls raise mSuppressEvents first, so the
 * clicks this causes send nothing. ConfigureTabs decides which pages are offered, activatePage
 * reads a page's values and layoutPage then arranges it.
 */
#include "tuning/TuningPanel.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/comm_library.h"
#include "comm/idle.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/boundary.h"
#include "kit/colors.h"
#include "kit/guards.h"
#include "kit/parambox.h"
#include "kit/pointer.h"
#include "kit/tabcontrol.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "tuning/motion_texts.h"

namespace tunedeck::tuning {
namespace vb = tunedeck::vbrt;
namespace dlg = tunedeck::dialogs;
namespace CL = configurator::CommLibrary;
namespace TD = configurator::TD3Routines;
using configurator::kOnLine;
using configurator::kSercosDrive;
using configurator::kSerialDrive;
using configurator::kVlscAxis;

namespace {
// Typed text turns grey while it is being edited and black once Enter has taken it. The same grey
// is the normal background of the Bode arm button in EndBodeArming. The type holds colours in BGR
// order.
constexpr kit::Bgr kGrey = 0xC0C0C0, kBlack = 0;
// The last argument of the communication calls: with kShow a failure is reported to the user, with
// kQuiet the caller only learns of it through err.
constexpr int16_t kShow = 1, kQuiet = 0;

// Turns the Windows-1252 bytes of the communication layer into Qt text; text() is the way back.
// Drive replies and composed texts go through here so that characters above 127 survive.
QString q(const std::string& s) { return QString::fromStdString(vb::Cp1252ToUtf8(s)); }

void initBar(kit::ScrollBar* bar, int min, int max, int small, int large, int value) {
    bar->setVbRange(min, max);
    bar->setSmallChange(small);
    bar->setLargeChange(large);
    bar->setVbValue(value);
}

// A drive's reply as a number; nothing when it is no number a drive variable holds ("abc",
// "12abc", "99999999999999999999"): such a reply is a failed read, never its leading number.
std::optional<double> replyNumber(const std::string& reply) {
    // Replies can arrive in fixed buffers filled up with NUL characters, as ExecuteSercosTune
    // passes them, so the text is cut at the first NUL before it is judged as a number.
    return configurator::CommReplies::ParseVariableValue(vb::TrimAtNul(reply));
}

// The number of a reply rounded to a 16-bit integer; nullopt when it is no number or does not
// fit.
std::optional<int16_t> rounded16(const std::string& reply) {
    // Option numbers and mode codes are kept in 16 bits. A reply such as "40000" is a number but
    // exceeds 32767, so it gives nullopt and the caller leaves its control as it was.
    const auto v = replyNumber(reply);
    return v ? vb::tryCInt(*v) : std::nullopt;
}
} // namespace

// The order matters: the widgets are made, the arrays bound to them, the pages moved into the tab
// control and the bars given their ranges; only then are the handlers connected. Connecting them
// earlier would let the set-up of a bar write its design value into the program-wide test-motion
// settings.
TuningPanel::TuningPanel(configurator::ScreenContext& context, ScopeHost& host)
    : ctx_(context), host_(host), st_(host.formState()) {
    // The form is built on a hidden holder owned by the screen's window. Adding a page to a layout
    // below gives that page widget a new parent, so the pages then belong to the tab control and
    // the holder keeps what is left.
    holder_ = new QWidget(host.form());
    holder_->hide();
    setupUi(holder_);
    kit::restoreArrayNames(*holder_);
    kit::bindArray(*holder_, "optCommandType", optCommandType);
    cboCOMPMODE->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    kit::bindArray(*holder_, "optMoveType2", optMoveType2);
    kit::bindArray(*holder_, "optPROFMODE", optPROFMODE);
    kit::bindArray(*holder_, "optCOMPFILT", optCOMPFILT);
    kit::bindArray(*holder_, "optFiltMode", optFiltMode);
    kit::bindArray(*holder_, "optTuneDir", optTuneDir);
    kit::bindArray(*holder_, "optLoopType", optLoopType);
    kit::bindArray(*holder_, "optPRBMode", optPRBMode);
    kit::bindArray(*holder_, "gpbMoveDir", gpbMoveDir);
    kit::bindArray(*holder_, "pbtStepStop", pbtStepStop);
    kit::bindArray(*holder_, "fra3DCommand", fra3DCommand);
    kit::bindArray(*holder_, "txtVValue", txtVValue);
    kit::bindArray(*holder_, "txtPValue", txtPValue);
    kit::bindArray(*holder_, "spnVValue", spnVValue);
    kit::bindArray(*holder_, "spnPValue", spnPValue);

    // Each page widget goes into its page of the screen's tab control.
    QWidget* const pages[] = {nullptr, pagMotion, pagVGains, pagPGains, pagFilters, pagTune, pagSave, pagBode};
    // The index of the pages array is the page number, with null for page 0, which the screen
    // fills itself. The loop also stops at the tab control's own page count, so a control with
    // fewer pages gets only those it has.
    kit::TabControl* tabs = host.tabs();
    for (int p = 1; p < 8 && p < tabs->pageCount(); ++p) {
        auto* l = new QVBoxLayout(tabs->page(p));
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(pages[p]);
    }

    // Design ranges, steps and values of the bars, before their handlers are wired.
    initBar(hsbTorque, 0, 1000, 10, 100, 50);
    initBar(hsbJog, 0, 12000, 10, 100, 100);
    initBar(hsbJTime, 0, 32767, 100, 1000, 0);
    initBar(hsbV1, -12000, 12000, 10, 100, 200);
    initBar(hsbT1, 0, 32767, 100, 1000, 100);
    initBar(hsbV2, -12000, 12000, 10, 100, -200);
    initBar(hsbT2, 0, 32767, 100, 1000, 100);
    initBar(hsbMoveVel, 0, 12000, 10, 100, 100);
    initBar(hsSmooth, -12000, 12000, 10, 100, 100);
    initBar(hsbTuneBW, 10, 100, 5, 10, 50);
    initBar(hsbTuneSpeed, 350, 1000, 100, 1000, 350);
    initBar(hsbLPFHZ1, 20, 800, 20, 100, 500);
    initBar(hsbLPFHZ2, 20, 800, 20, 100, 500);
    initBar(hsbNOTCHHZ, 30, 1000, 10, 100, 500);
    initBar(hsbNOTCHBW, 1, 100, 1, 10, 1);

    configurator::Globals& g = ctx_.g;
    // Each entry ties a bar to its text, says whether editing greys the text, and names the
    // setting the bar's Change keeps. The stores are 16-bit, so a bar listed here with a store
    // must keep its range within -32768 to 32767. The two auto-tune pairs have no store because
    // their values are not kept.
    pairs_ = {{hsbTorque, txtTorque, false, &g.gTestTorque}, {hsbJog, txtJog, false, &g.gJogSpeed},
              {hsbJTime, txtJTime, false, &g.gJogTime},      {hsbV1, txtV1, true, &g.gStepV1},
              {hsbT1, txtT1, true, &g.gStepT1},              {hsbV2, txtV2, true, &g.gStepV2},
              {hsbT2, txtT2, true, &g.gStepT2},              {hsbMoveVel, txtMoveVel, true, &g.gMoveVelocity},
              {hsbTuneBW, txtTuneBW, true, nullptr},         {hsbTuneSpeed, txtTuneSpeed, true, nullptr}};
    for (auto& p : pairs_) {
        kit::ScrollBar* bar = p.bar;
        // The handler captures the bar and looks the pair up again at each change, so it does not
        // depend on the loop's reference to the vector element.
        bar->Change = [this, bar] { sliderChange(bar); };
        p.text->installEventFilter(this);
    }
    txtCounts->installEventFilter(this);
    // The order is used by activatePage(4): it reads the first four entries, or only the first two
    // below firmware 310. The low-pass pairs must therefore come first, the notch pairs next, and
    // the smooth factor, which belongs to page 1, last.
    drivePairs_ = {{hsbLPFHZ1, txtLPFHZ1, "LPFHZ1", Grid::Twenty},
                   {hsbLPFHZ2, txtLPFHZ2, "LPFHZ2", Grid::Twenty},
                   {hsbNOTCHHZ, txtNOTCHHZ, "NOTCHHZ", Grid::Whole},
                   {hsbNOTCHBW, txtNOTCHBW, "NOTCHBW", Grid::Whole},
                   {hsSmooth, txtSmooth, "SMOOTH", Grid::Whole}};
    for (auto& p : drivePairs_) {
        kit::ScrollBar* bar = p.bar;
        bar->Change = [this, bar] { driveChange(bar); };
        p.text->installEventFilter(this);
    }
    hsSmooth->Change = [this] { hsSmooth_Change(); };
    for (int i = 0; i < 8; ++i) {
        // The spinner index, the text index and the row of gVelGainLimits are one and the same
        // number. The key handler takes the variable name from that row, so the three must stay in
        // step.
        spnVValue(i).setBuddy(txtVValue[size_t(i)]);
        txtVValue[size_t(i)]->installEventFilter(this);
    }
    for (int i = 0; i < 6; ++i) {
        spnPValue(i).setBuddy(txtPValue[size_t(i)]);
        txtPValue[size_t(i)]->installEventFilter(this);
    }
    spnVValue.Change = [this](int i) { spnVValue_Change(i); };
    spnPValue.Change = [this](int i) { spnPValue_Change(i); };
    cboCOMPMODE->Click = [this] { cboCOMPMODE_Click(); };
    optCOMPFILT.Click = [this](int i) { optCOMPFILT_Click(i); };
    optFiltMode.Click = [this](int i) { optFiltMode_Click(i); };
    pbtAutoTune->Click = [this] { pbtAutoTune_Click(); };
    pbtSave->Click = [this] { pbtSave_Click(); };
    pbtEditor->Click = [this] { pbtEditor_Click(); };
    pbtOpmode->Click = [this] { pbtOpmode_Click(); };
    pbtPSet->Click = [this] { pbtPSet_Click(); };

    // The profile's parameter boxes send as typed and read back when refused.
    txtACC->setVariable("ACC");
    txtDEC->setVariable("DEC");
    txtPROFSCRV->setVariable("PROFSCRV");
    for (kit::ParameterBox* b : {txtACC, txtDEC, txtPROFSCRV}) b->setLink(ctx_.driveLink());

    optCommandType.Click = [this](int i) { optCommandType_Click(i); };
    optMoveType2.Click = [this](int i) { optMoveType2_Click(i); };
    optPROFMODE.Click = [this](int i) { optPROFMODE_Click(i); };
    gpbMoveDir.Click = [this](int i) { gpbMoveDir_Click(i); };
    pbtStepStop.Click = [this](int i) { pbtStepStop_Click(i); };
    pbtTorquePlus->Click = [this] { pbtTorquePlus_Click(); };
    pbtTorqueMinus->Click = [this] { pbtTorqueMinus_Click(); };
    pbtTorqueStop->Click = [this] { pbtTorqueStop_Click(); };
    pbtJogPlus->Click = [this] { pbtJogPlus_Click(); };
    pbtJogMinus->Click = [this] { pbtJogMinus_Click(); };
    pbtJogStop->Click = [this] { pbtJogStop_Click(); };
    pbtStep->Click = [this] { pbtStep_Click(); };
    pbtMove->Click = [this] { pbtMove_Click(); };
    pbtChangeDir->Click = [this] { pbtChangeDir_Click(); };

    // The picture buttons that show a state are latching; the rest act as plain keys.
    for (kit::PictureButton* b : {pbtStep, pbtMove, pbtChangeDir, pbtOpmode, pbtEditor, pbtSave, pbtPSet,
                                  pbtAutoTune, pbtBodeRec, Stop, pbtAdvanced, pbtGoBode, pbtSaveAs})
        b->setCheckable(false);
    pbtStepStop(0).setCheckable(false);
    fraSmooth->hide();
    // The gain frames of one compensator at a time: those of the default mode until page 2 is
    // read (all eight side by side would widen the window for good).
    for (QWidget* f : {fraGV, fraGVI, fraKV, fraKVI, fraKVFR}) f->hide();
    // These are the captions that optMoveType2_Click and layoutMotionPage switch between at run
    // time. A caption changed there must be changed here too.
    kit::fitTexts(*lblCounts, {"Position (counts)", "Distance (counts)"});
    kit::fitTexts(*lblMoveVel, {"Velocity (RPM)", "Velocity (mm/sec)"});
    kit::fitTexts(*fra3DJogSpeed, {"Jog Speed (RPM)   ", "Jog Speed (mm/sec)   "});
    for (QLabel* l : {lblACCunits, lblDECunits}) kit::fitTexts(*l, {"RPM/sec", "mm/sec/sec"});
    kit::fitTexts(*pbtMove, {"Incremental  "});
    wireBodePage();
    // Never shown: state of the Bode page that its presets set and its dialog edits.
    for (QWidget* w : {static_cast<QWidget*>(fraPRBMODE), static_cast<QWidget*>(fraBodeFlags),
                       static_cast<QWidget*>(lblExciteLength), static_cast<QWidget*>(cboSamples2),
                       static_cast<QWidget*>(lblExciteRatio), static_cast<QWidget*>(recBodeExciteRatio)})
        w->hide();
}

TuningPanel::~TuningPanel() = default;

bool TuningPanel::online() const { return ctx_.g.gCommMode == kOnLine; }

// The text of a box as Windows-1252 bytes, the form in which commands are composed and sent.
std::string TuningPanel::text(const QLineEdit* box) const { return vb::Utf8ToCp1252(box->text().toStdString()); }

// ---------------------------------------------------------------------------------------
// The frame

void TuningPanel::ConfigureTabs() {
    configurator::Globals& g = ctx_.g;
    kit::TabControl* tabs = host_.tabs();
    auto hideQuietly = [&](int page) {
        kit::ChangeGuard<int16_t> guard(st_.mConfiguringTabs, 1);
        tabs->setPageHidden(page, true);
    };
    if (g.gAmplifierType == 1) {
        hideQuietly(3);
        hideQuietly(7);
        tabs->setTabsPerRow(6);
        return;
    }
    if (g.gControllerType != kSerialDrive) {
        tabs->setPageHidden(7, true);
        tabs->setPageHidden(3, false);
        tabs->setTabsPerRow(7);
        return;
    }
    // On-line the drive is asked for its mode; off-line the last known one decides. Modes 0 to 3
    // hide the position gains; a mode outside that range, a negative one included, shows them.
    const int16_t mode = online() ? TD::GetOpMode() : g.gOpmode;
    if (mode >= 0 && mode <= 3) {
        hideQuietly(3);
        tabs->setTabsPerRow(6);
    } else {
        tabs->setPageHidden(3, false);
        tabs->setTabsPerRow(7);
    }
    // The Bode page comes last because it adds one to the row count that the mode branch above has
    // just set. Moving this block up would let that branch overwrite the count.
    if (g.gFirmwareVersion >= 340 && g.gSweeplotInstalled != 0) {
        tabs->setTabsPerRow(tabs->tabsPerRow() + 1);
        tabs->setPageHidden(7, false);
    } else {
        tabs->setPageHidden(7, true);
    }
}

// Reads what a page shows when it becomes current. The reads are quiet, and a value that cannot be
// read leaves its control as it was. Options are selected under mSuppressEvents, since otherwise
// showing the drive's setting would send it back as a command.
void TuningPanel::activatePage(int page) {
    configurator::Globals& g = ctx_.g;
    switch (page) {
    case 1: {
        if (!online()) return;
        std::string v;
        int16_t err = 0;
        if (g.gControllerType == kVlscAxis) {
            // The bar was made with a range of -12000 to 12000; a VLSC axis takes -1 to 100. The
            // range is set before the value is read so that the bar accepts the value within the
            // right limits.
            hsSmooth->setVbRange(-1, 100);
            CL::GetValue("SMOOTH", v, err, kQuiet);
            // Whatever came back: its number shows, and the bar takes it when it can. A reply
            // that is no number leaves both as they are.
            const auto n = err == 0 ? replyNumber(v) : std::optional<double>(vb::Val(v));
            if (n) {
                txtSmooth->setText(q(vb::CStr(*n)));
                hsSmooth->setVbValue(static_cast<long>(vb::RoundHalfEven(*n)));
            }
        } else {
            CL::GetValue("ACC", v, err, kQuiet);
            if (err == 0) txtACC->setValueBytes(v);
            err = 0;
            CL::GetValue("DEC", v, err, kQuiet);
            if (err == 0) txtDEC->setValueBytes(v);
        }
        // PROFSCRV is asked for from firmware 330 on, the same boundary at which layoutMotionPage
        // stops disabling the third profile option.
        if (g.gFirmwareVersion >= 330) {
            err = 0;
            CL::GetValue("PROFSCRV", v, err, kQuiet);
            if (err == 0) txtPROFSCRV->setValueBytes(v);
        }
        return;
    }
    case 2: {
        int16_t mode = 0;
        std::string v;
        int16_t err = 0;
        // Off-line the frames follow the last known mode. On-line the local mode starts at 0 and
        // changes only when the reply is a 16-bit number.
        if (!online()) {
            mode = g.gCompMode;
        } else {
            CL::GetValue("COMPMODE", v, err, kQuiet);
            if (err == 0) {
                // A failed read shows mode 0's frames; gCompMode keeps the last known mode.
                if (auto n = rounded16(v)) {
                    mode = *n;
                    g.gCompMode = mode;
                    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
                    cboCOMPMODE->selectByData(mode);
                }
            }
        }
        if (online() && g.gAmplifierType != 1) {
            err = 0;
            CL::GetValue("COMPFILT", v, err, kQuiet);
            if (err == 0)
                if (auto n = rounded16(v); n && optCOMPFILT.contains(*n)) {
                    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, -1);
                    optCOMPFILT(*n).setValue(true);
                }
        }
        {
            // Repeats the selection from gCompMode, which also covers the off-line case and the
            // failed read, where the block above has selected nothing.
            kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, -1);
            cboCOMPMODE->selectByData(g.gCompMode);
        }
        showVelocityFrames(mode);
        if (!online()) return;
        // The rows read are those whose frames showVelocityFrames has just shown: 0 and 1 for mode
        // 0, 2 to 4 for mode 1, 5 to 7 for modes 2 and 4. A change to the frames of a mode needs
        // the same change here.
        int first = 0, last = 0;
        if (mode == 0) last = 1;
        else if (mode == 1) first = 2, last = 4;
        else if (mode == 2 || mode == 4) first = 5, last = 7;
        for (int row = first; row <= last; ++row) {
            err = 0;
            CL::GetValue(std::string(g.gVelGainLimits[size_t(row)].Name), v, err, kQuiet);
            if (err == 0) txtVValue[size_t(row)]->setText(q(v));
        }
        return;
    }
    case 3:
        ReadPositionGains();
        return;
    case 4: {
        if (!online()) return;
        std::string v;
        int16_t err = 0;
        CL::GetValue("FILTMODE", v, err, kQuiet);
        if (err == 0)
            if (auto n = rounded16(v); n && optFiltMode.contains(*n)) {
                kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, -1);
                optFiltMode(*n).setValue(true);
            }
        // Firmware below 310 has no notch boxes on this page (layoutPage hides them), so only the
        // two low-pass pairs are read there.
        const int pairs = g.gFirmwareVersion >= 310 ? 4 : 2;
        for (int i = 0; i < pairs; ++i) {
            DrivePair& p = drivePairs_[size_t(i)];
            err = 0;
            CL::GetValue(std::string(p.variable), v, err, kQuiet);
            const auto n = err == 0 ? replyNumber(v) : std::nullopt;
            if (!n) continue;
            // Text first, bar second: the bar's change brings the value to its grid.
            p.text->setText(q(v));
            p.bar->setVbValue(static_cast<long>(vb::RoundHalfEven(*n)));
        }
        return;
    }
    case 7: {
        // Nothing is read when the Bode page becomes current: the drive access code is sent, and a
        // failure is shown to the user, unlike the quiet reads of the other pages.
        if (!online()) return;
        int16_t err = 0;
        CL::SendCommand("PASSWORD " + g.gDriveAccessCode, err, kShow);
        return;
    }
    default:
        return;
    }
}

// Shows or hides what the device kind and the firmware allow, without asking the drive. It runs
// after activatePage, because enableFilterGroups and the motion page go by the options that the
// read has selected.
void TuningPanel::layoutPage(int page) {
    const configurator::Globals& g = ctx_.g;
    switch (page) {
    case 1:
        layoutMotionPage();
        return;
    case 2:
        fraCOMPFILT->setVisible(g.gAmplifierType != 1);
        return;
    case 3: {
        // Below firmware 310 a single position gain frame is left, matching ReadPositionGains,
        // which then asks for one row only.
        const bool fw310 = g.gFirmwareVersion >= 310;
        for (QWidget* f : {fraGPD, fraGPI, fraGPVFR, fraGPAFR, fraGPAFR2}) f->setVisible(fw310);
        fraGP->show();
        return;
    }
    case 4: {
        const bool fw310 = g.gFirmwareVersion >= 310;
        optFiltMode(3).setVisible(fw310);
        fraNOTCHHZ->setVisible(fw310);
        fraNOTCHBW->setVisible(fw310);
        enableFilterGroups();
        return;
    }
    case 5:
        fra3DTuneSpeed->setTitle(g.gMotorType == 2 ? "Tune Speed (mm/sec)" : "Tune Speed (RPM)");
        return;
    case 6:
        pbtEditor->setVisible(g.gControllerType == kSerialDrive);
        return;
    case 7:
        layoutBodePage();
        return;
    default:
        return;
    }
}

// Arranges the command options in one column or in a two by two block. The widgets are first taken
// out of the grid, as one added again without that would keep its old cell as well; taking out
// neither hides nor deletes them. The cast requires the frame's layout to be a grid in the form.
void TuningPanel::placeCommandOptions(bool column) {
    auto* grid = static_cast<QGridLayout*>(fra3DCommandType->layout());
    for (int i = 0; i < 4; ++i) grid->removeWidget(&optCommandType(i));
    grid->removeWidget(pbtOpmode);
    if (column) {
        grid->addWidget(&optCommandType(1), 0, 0);
        grid->addWidget(&optCommandType(2), 1, 0);
        grid->addWidget(&optCommandType(3), 2, 0);
        // Option 0 goes below the other three because the column is used for VLSC axes, where that
        // option is hidden: the remaining options then start at the top without a gap.
        grid->addWidget(&optCommandType(0), 3, 0);
        grid->addWidget(pbtOpmode, 4, 0);
    } else {
        grid->addWidget(&optCommandType(1), 0, 0);
        grid->addWidget(&optCommandType(2), 0, 1);
        grid->addWidget(&optCommandType(0), 1, 0);
        grid->addWidget(&optCommandType(3), 1, 1);
        grid->addWidget(pbtOpmode, 2, 0, 1, 2);
    }
}

// Serial and SERCOS devices show the ACC and DEC boxes, a VLSC axis the smooth factor and the
// column of options. Each branch sets the visibility both ways, since the same panel may be laid
// out again after the device has changed.
void TuningPanel::layoutMotionPage() {
    configurator::Globals& g = ctx_.g;
    if (g.gControllerType != kVlscAxis) {
        fraAccel->show();
        fraSmooth->hide();
        fra3DCommandType->show();
        optPROFMODE(2).show();
        txtPROFSCRV->show();
        lblPROFSCRV->show();
        placeCommandOptions(false);
        pbtOpmode->show();
        optCommandType(0).show();
        const bool moveOffered = g.gAmplifierType != 1 && g.gFirmwareVersion >= 310;
        optCommandType(3).setVisible(moveOffered);
        // A hidden option could otherwise stay selected, and the loop below would go on showing
        // its move frame. Option 1, the jog, takes its place, and this must happen before the
        // frames are shown by the selected option.
        if (!moveOffered && optCommandType(3).value()) optCommandType(1).setValue(true);
        for (int i = 0; i < 4; ++i) fra3DCommand[size_t(i)]->setVisible(optCommandType(i).value());
        // A SERCOS drive shares the layout above but not the torque option and not the operating
        // mode button, so both are hidden again after the common part has shown them.
        if (g.gControllerType == kSercosDrive) {
            pbtOpmode->hide();
            optCommandType(0).hide();
        }
    } else {
        fraSmooth->show();
        fraAccel->hide();
        pbtOpmode->hide();
        optCommandType(0).hide();
        fra3DCommand[0]->hide();
        optCommandType(3).show();
        placeCommandOptions(true);
        optPROFMODE(2).show();
        txtPROFSCRV->show();
        lblPROFSCRV->show();
        fra3DCommandType->show();
    }
    const bool none = optPROFMODE(0).value();
    txtACC->setEnabled(!none);
    txtDEC->setEnabled(!none);
    if (g.gFirmwareVersion < 330) optPROFMODE(2).setEnabled(false);
    const bool linear = g.gMotorType == 2;
    fra3DJogSpeed->setTitle(linear ? "Jog Speed (mm/sec)" : "Jog Speed (RPM)");
    lblMoveVel->setText(linear ? "Velocity (mm/sec)" : "Velocity (RPM)");
    lblACCunits->setText(linear ? "mm/sec/sec" : "RPM/sec");
    lblDECunits->setText(linear ? "mm/sec/sec" : "RPM/sec");
    for (QLineEdit* t : {txtV1, txtV2, txtMoveVel}) t->setToolTip(txtJog->toolTip());
    const bool fw310 = g.gFirmwareVersion >= 310;
    txtACC->setToolTip(fw310 ? "ACC (1 to 400,000)" : "ACC (1 to 399,987)");
    txtDEC->setToolTip(fw310 ? "DEC (1 to 400,000)" : "DEC (1 to 399,987)");
}

// Only the bars are set for torque, jog, step and move velocity: each bar's Change goes through
// sliderChange, which fills the text and writes the same value back to its setting. The position
// counts have no bar and are written into their text directly.
void TuningPanel::restoreTestMotion() {
    configurator::Globals& g = ctx_.g;
    if (optCommandType.contains(g.gTestCmdType)) optCommandType(g.gTestCmdType).setValue(true);
    hsbTorque->setVbValue(g.gTestTorque);
    // The four direction buttons form two pairs: 0 and 1 are plus and minus of the jog, 2 and 3
    // plus and minus of the torque. Setting one leaves it to gpbMoveDir_Click to release its
    // partner.
    gpbMoveDir(g.gTorqueDirPlus ? 2 : 3).setValue(true);
    hsbJog->setVbValue(g.gJogSpeed);
    hsbJTime->setVbValue(g.gJogTime);
    gpbMoveDir(g.gJogDirPlus ? 0 : 1).setValue(true);
    hsbV1->setVbValue(g.gStepV1);
    hsbV2->setVbValue(g.gStepV2);
    hsbT1->setVbValue(g.gStepT1);
    hsbT2->setVbValue(g.gStepT2);
    if (optMoveType2.contains(g.gMoveType)) optMoveType2(g.gMoveType).setValue(true);
    hsbMoveVel->setVbValue(g.gMoveVelocity);
    txtCounts->setText(q(vb::FormatDecimal(vb::CStr(g.gMoveCounts), "")));
    // The auto-tune values are not kept between openings.
    txtTuneBW->setText("50");
    hsbTuneBW->setVbValue(50);
    txtTuneSpeed->setText("350");
    hsbTuneSpeed->setVbValue(350);
    optTuneDir(0).setValue(true);
}

// ---------------------------------------------------------------------------------------
// Slider pairs

TuningPanel::LocalPair* TuningPanel::pairOf(kit::ScrollBar* bar) {
    for (auto& p : pairs_)
        if (p.bar == bar) return &p;
    return nullptr;
}

TuningPanel::LocalPair* TuningPanel::pairOf(QLineEdit* box) {
    for (auto& p : pairs_)
        if (p.text == box) return &p;
    return nullptr;
}

// Carries a bar's new value into its setting and its text. The text is rewritten only when its
// number differs, which ends the round trip when localEnter has set text and bar itself. With the
// bar at 100, the text "100 x" is rewritten for the jog, since it is no whole number, while for
// the other bars its leading 100 counts as equal and the text stays.
void TuningPanel::sliderChange(kit::ScrollBar* bar) {
    LocalPair* p = pairOf(bar);
    if (!p) return;
    const int value = bar->vbValue();
    if (p->store) *p->store = static_cast<int16_t>(value);
    // The jog bar compares the whole text as one number; the others its leading number.
    bool differs;
    if (bar == hsbJog) {
        const auto n = wholeNumber(text(p->text));
        differs = !n || *n != value;
    } else {
        differs = vb::Val(text(p->text)) != value;
    }
    if (differs) p->text->setText(QString::number(value));
}

// Takes a text as entered: its number is held to the bar's range, written back in plain form, and
// then given to the bar. With a range of 10 to 100, "150" becomes "100" and the bar goes to 100.
// The text comes first so that the bar's Change finds it equal. Nothing is sent to a drive; these
// values are only used when a motion or a tune starts.
void TuningPanel::localEnter(LocalPair& p) {
    double x = vb::Val(text(p.text));
    const float xs = static_cast<float>(x);
    if (xs > static_cast<float>(p.bar->vbMax()))
        x = p.bar->vbMax();
    else if (xs < static_cast<float>(p.bar->vbMin()))
        x = p.bar->vbMin();
    p.text->setText(q(vb::FormatDecimal(vb::CStr(x), "")));
    p.bar->setVbValue(static_cast<long>(vb::RoundHalfEven(x)));
    if (p.marks) kit::setForeColor(*p.text, kBlack);
}

// Enter is marked as handled by setting the key to 0 before the text is judged, so a refused text
// does not pass its Enter on to the window either. Other keys only grey the text, and only for the
// pairs that mark their editing.
void TuningPanel::sliderKeyPress(QLineEdit* box, int& keyAscii) {
    LocalPair* p = pairOf(box);
    if (!p) return;
    if (keyAscii == 13) {
        keyAscii = 0;
        // A text that is no number stays as typed for correcting; the bar keeps its value.
        if (!typedNumbers({box})) return;
        localEnter(*p);
        return;
    }
    if (p->marks) kit::setForeColor(*box, kGrey);
}

// typedNumbers lets an exponent through, but a motion command takes plain digits only. A torque
// typed as "1e3" passes the first test, fails isOneNumber and is rewritten here as "1000", or as
// the bar's maximum when that is lower. A plain number is left as typed.
void TuningPanel::normaliseText(kit::ScrollBar* bar) {
    LocalPair* p = pairOf(bar);
    if (p && !isOneNumber(text(p->text))) localEnter(*p);
}

// Corrects the text only; the bar keeps its position. A text inside the range stays exactly as
// typed, so "50.5" reaches the command with its fraction.
void TuningPanel::clampToBar(kit::ScrollBar* bar) {
    LocalPair* p = pairOf(bar);
    if (!p) return;
    if (auto t = clampedToBar(text(p->text), bar->vbMin(), bar->vbMax())) p->text->setText(q(*t));
}

// Brings the four step texts into a form the step command can carry, in three steps each: plain
// digits, within the bar's range, then the bar moved to match. With velocity bars limited to 3000,
// "3500" becomes "3000". The caller must have checked with typedNumbers first, as a text without a
// number would be rewritten here instead of refused.
void TuningPanel::clampStepTexts() {
    for (kit::ScrollBar* bar : {hsbV1, hsbT1, hsbV2, hsbT2}) {
        normaliseText(bar);
        clampToBar(bar);
        if (auto v = vb::tryCInt(vb::Val(text(pairOf(bar)->text)))) bar->setVbValue(*v);
    }
}

// Turns Qt's key and focus events into the KeyPress and LostFocus handlers of the boxes. Leaving a
// box is only observed: the event goes on to the widget. A key is consumed only when it was Enter
// and the handler set it to 0; ordinary characters reach the box after the handler has seen them.
bool TuningPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        kit::guarded("frmPCScope2", [&] {
            if (watched == txtAmplitude) txtAmplitude_LostFocus();
            else if (watched == cboSamples2) cboSamples2_LostFocus();
            else if (watched == cboChanAA) cboChanAA_LostFocus();
            else if (watched == cboChanBB) cboChanBB_LostFocus();
            else if (watched == cboChanCC) cboChanCC_LostFocus();
        });
        return QObject::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* k = static_cast<QKeyEvent*>(event);
    // Both Enter keys become 13. A key without text, such as an arrow or Shift, becomes -1 and is
    // passed on untouched, so moving the cursor does not turn a box grey.
    int key = (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) ? 13
              : k->text().isEmpty()                                    ? -1
                                                                       : k->text().at(0).unicode();
    if (key < 0) return false;
    const int before = key;
    kit::guarded("frmPCScope2", [&] {
        // The box is found by comparing pointers, the gain arrays first. sliderKeyPress stands
        // last as the general case and ignores a box that belongs to no pair, so a new box needs
        // its own branch before it or an entry in one of the pair lists.
        auto* box = qobject_cast<QLineEdit*>(watched);
        if (!box) return;
        for (int i = 0; i < 8; ++i)
            if (box == txtVValue[size_t(i)]) return txtVValue_KeyPress(i, key);
        for (int i = 0; i < 6; ++i)
            if (box == txtPValue[size_t(i)]) return txtPValue_KeyPress(i, key);
        if (box == txtAmplitude)
            txtAmplitude_KeyPress(key);
        else if (box == recBodeExciteRatio)
            recBodeExciteRatio_KeyPress(key);
        else if (box == recBodeRate)
            recBodeRate_KeyPress(key);
        else if (box == txtCounts)
            txtCounts_KeyPress(key);
        else if (box == txtSmooth)
            txtSmooth_KeyPress(key);
        else if (drivePairOf(box))
            driveKeyPress(box, key);
        else
            sliderKeyPress(box, key);
    });
    return before == 13 && key == 0;
}

// ---------------------------------------------------------------------------------------
// Command type, move type, directions

void TuningPanel::optCommandType_Click(int index) {
    configurator::Globals& g = ctx_.g;
    for (int i = 0; i < 4; ++i) fra3DCommand[size_t(i)]->setVisible(i == index);
    fraAccel->setVisible(index != 0);
    g.gTestCmdType = static_cast<int16_t>(index);
    if (online()) {
        std::string v;
        int16_t err = 0;
        CL::GetValue("profmode", v, err, kQuiet);
        if (err == 0) {
            if (auto n = rounded16(v); n && optPROFMODE.contains(*n)) {
                // Selecting an option from code runs its click handler, which would send PROFMODE.
                // The flag makes that one click return; optPROFMODE_Click resets it, so it is
                // raised again before the second selection below.
                st_.mSkipProfmodeClick = -1;
                optPROFMODE(*n).setValue(true);
            }
        }
        const bool jogOrStep = index == 1 || index == 2;
        const int barred = jogOrStep ? 2 : 0, other = jogOrStep ? 0 : 2;
        optPROFMODE(barred).setEnabled(false);
        if (optPROFMODE(barred).value()) {
            st_.mSkipProfmodeClick = -1;
            optPROFMODE(1).setValue(true);
        }
        optPROFMODE(other).setEnabled(true);
        // When the option was already selected, setting it may cause no click and the flag would
        // stay up. Clearing it here keeps the user's next profile click from being swallowed.
        st_.mSkipProfmodeClick = 0;
    }
    // On a VLSC axis the step command carries no acceleration or deceleration, so their boxes are
    // disabled while the step is chosen.
    if (g.gControllerType == kVlscAxis) {
        txtSACC->setEnabled(index != 2);
        txtSDEC->setEnabled(index != 2);
    }
}

// Index 0 is the absolute move, 1 the incremental one; the move commands ask option 0 whether to
// send an absolute target. The Move button changes its grid row with the type, as the direction
// button is shown for incremental moves only. It is taken out of the grid first so that it does
// not hold two cells.
void TuningPanel::optMoveType2_Click(int index) {
    auto* grid = static_cast<QGridLayout*>(fra3DCommand[3]->layout());
    grid->removeWidget(pbtMove);
    if (index == 1) {
        pbtMove->setCaption("Move|Incremental");
        pbtMove->setToolTip("Issue Move Incremental (MI) Command to Amplifier");
        lblCounts->setText("Distance (counts)");
        grid->addWidget(pbtMove, 2, 1);
        pbtChangeDir->show();
    } else {
        pbtMove->setCaption("Move|Absolute");
        pbtMove->setToolTip("Issue Move Absolute (MA) Command to Amplifier");
        lblCounts->setText("Position (counts)");
        pbtChangeDir->hide();
        grid->addWidget(pbtMove, 3, 1);
    }
    ctx_.g.gMoveType = static_cast<int16_t>(index);
    if (optMoveType2.contains(index)) optMoveType2(index).setFocus();
}

// Makes two of the four latching buttons act as a pair. The partner is worked out from the index:
// for 3 the pair starts at 2 and the partner is 2 + 0 = 2; for 2 it is 2 + 1 = 3. Setting the
// clicked button again keeps it down when it is pressed a second time.
void TuningPanel::gpbMoveDir_Click(int index) {
    if (st_.mSuppressEvents) return;
    // Both setValue calls below can come back into this handler; with the flag up they return at
    // the first line.
    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
    configurator::Globals& g = ctx_.g;
    const int pair = index < 2 ? 0 : 2;
    gpbMoveDir(index).setValue(true);
    gpbMoveDir(pair + (index == pair ? 1 : 0)).setValue(false);
    if (index < 2)
        g.gJogDirPlus = index == 0 ? 1 : 0;
    else
        g.gTorqueDirPlus = index == 2 ? 1 : 0;
}

void TuningPanel::pbtChangeDir_Click() {
    // Only a number changes sign: any other text stays for correcting.
    if (!typedNumbers({txtCounts})) return;
    // Only the text changes sign, and the move is sent from the text. The stored gMoveCounts takes
    // a value when Enter is pressed in the box. A typed "1e3" comes out as "-1000", a form that
    // checkNumber accepts.
    txtCounts->setText(q(vb::CStr(-vb::Val(text(txtCounts)))));
}

void TuningPanel::txtCounts_KeyPress(int& keyAscii) {
    if (keyAscii != 13) return;
    keyAscii = 0;
    if (!typedNumbers({txtCounts})) return;
    ctx_.g.gMoveCounts = vb::Val(text(txtCounts));
    kit::setForeColor(*txtCounts, kBlack);
}

// ---------------------------------------------------------------------------------------
// Test motions

bool TuningPanel::checkNumber(QLineEdit* box) {
    // A motion command carries the text as typed: plain digits only, no exponent.
    if (isOneNumber(text(box))) return true;
    kit::refuseTyped(*box, captionOf(box));
    return false;
}

// Finds the label or frame whose caption names a box in the refusal message. A box missing from
// the table gives null, and the message then falls back on the label beside the box.
const QWidget* TuningPanel::captionOf(const QLineEdit* box) const {
    const std::pair<const QLineEdit*, const QWidget*> captions[] = {
        {txtTorque, fraDriveTorque},   {txtJog, fra3DJogSpeed}, {txtJTime, fra3DJogTime}, {txtV1, lblV1},
        {txtT1, lblT1},                {txtV2, lblV2},          {txtT2, lblT2},           {txtMoveVel, lblMoveVel},
        {txtCounts, lblCounts},        {txtTuneBW, Frame1},     {txtTuneSpeed, fra3DTuneSpeed},
        {txtLPFHZ1, fraLPF1},          {txtLPFHZ2, fraLPF2},    {txtNOTCHHZ, fraNOTCHHZ},
        {txtNOTCHBW, fraNOTCHBW},      {txtSmooth, lblSmooth},  {recBodeRate, lblBodeRate}};
    for (const auto& [b, caption] : captions)
        if (b == box) return caption;
    return nullptr;
}

// Checks before anything is sent or changed, and stops at the first bad box so that the user gets
// one message at a time. The order of the list is thus the order in which faults are reported.
bool TuningPanel::typedNumbers(std::initializer_list<QLineEdit*> boxes) {
    for (QLineEdit* box : boxes) {
        if (kit::typedNumber(text(box))) continue;
        kit::refuseTyped(*box, captionOf(box));
        return false;
    }
    return true;
}

// Makes three latching buttons act as one choice. Each caller holds mSuppressEvents, because
// pressing Stop from code would otherwise run its click handler and send a STOP. The jog trio
// below follows the same rule.
void TuningPanel::setTorqueButtons(int pressed) {
    pbtTorquePlus->setValue(pressed == 0);
    pbtTorqueMinus->setValue(pressed == 1);
    pbtTorqueStop->setValue(pressed == 2);
}

void TuningPanel::setJogButtons(int pressed) {
    pbtJogPlus->setValue(pressed == 0);
    pbtJogMinus->setValue(pressed == 1);
    pbtJogStop->setValue(pressed == 2);
}

// Only the display changes: with the flag up, pressing the two Stop buttons from code sends no
// command.
void TuningPanel::showStopped() {
    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
    setJogButtons(2);
    setTorqueButtons(2);
}

// Gives the command of the selected test motion in the serial drive's wording, whatever the device
// kind. Off-line it returns "STOP". An empty string means that no option is selected or that a box
// holds no usable number, and the caller must then send nothing. Slider texts may be rewritten on
// the way.
std::string TuningPanel::BuildMotionCommand() {
    configurator::Globals& g = ctx_.g;
    if (g.gCommMode != kOnLine) return "STOP";
    int type = -1;
    for (int i = 0; i < 4 && type < 0; ++i)
        if (optCommandType(i).value()) type = i;
    // A test motion's box that holds no number sends nothing (the box says which).
    if (!testMotionTyped(type)) return "";
    switch (type) {
    case 0:
        normaliseText(hsbTorque);
        return torqueText(gpbMoveDir(2).value(), text(txtTorque));
    case 1:
        normaliseText(hsbJog);
        normaliseText(hsbJTime);
        return jogText(kSerialDrive, gpbMoveDir(0).value(), text(txtJog), text(txtJTime), "", "");
    case 2:
        // The step is held to its bars here, whereas torque and jog are only brought to plain
        // digits, so a torque or jog text above its bar's maximum goes into the command as typed.
        clampStepTexts();
        return serialStepText(text(txtT1), text(txtV1), text(txtT2), text(txtV2));
    case 3:
        if (!checkNumber(txtCounts) || !checkNumber(txtMoveVel)) return "";
        return moveText(kSerialDrive, optMoveType2(0).value(), text(txtCounts), text(txtMoveVel), "", "");
    default:
        return "";
    }
}

bool TuningPanel::testMotionTyped(int type) {
    switch (type) {
    case 0: return typedNumbers({txtTorque});
    case 1: return typedNumbers({txtJog, txtJTime});
    case 2: return typedNumbers({txtV1, txtT1, txtV2, txtT2});
    default: return true;
    }
}

void TuningPanel::pbtTorquePlus_Click() { torqueClick(true); }

void TuningPanel::pbtTorqueMinus_Click() { torqueClick(false); }

// Checks the torque, shows the new direction, holds the text to its bar and then sends. Off-line
// the buttons and the direction still change, but nothing is sent. If the drive refuses the
// command, the trio goes back to Stop so that the page does not show a torque that is not running.
void TuningPanel::torqueClick(bool plus) {
    if (st_.mSuppressEvents) return;
    // Blocks the click handlers of the buttons set below. gpbMoveDir_Click returns early as well,
    // which is why the partner button and gTorqueDirPlus are set here by hand.
    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
    // A torque that is no number starts nothing: the buttons stay as they were.
    if (!typedNumbers({txtTorque})) return;
    setTorqueButtons(plus ? 0 : 1);
    gpbMoveDir(plus ? 2 : 3).setValue(true);
    gpbMoveDir(plus ? 3 : 2).setValue(false);
    ctx_.g.gTorqueDirPlus = plus ? 1 : 0;
    normaliseText(hsbTorque);
    clampToBar(hsbTorque);
    if (!online()) return;
    int16_t err = 0;
    CL::SendCommand(torqueText(plus, text(txtTorque)), err, kShow);
    if (err != 0) setTorqueButtons(2);
}

void TuningPanel::pbtTorqueStop_Click() {
    if (st_.mSuppressEvents) return;
    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
    setTorqueButtons(2);
    if (!online()) return;
    int16_t err = 0;
    CL::SendCommand("STOP", err, kShow);
}

void TuningPanel::pbtJogPlus_Click() { jogClick(true); }

void TuningPanel::pbtJogMinus_Click() { jogClick(false); }

// Follows torqueClick with two texts to hold to their bars. The time needs the same care as the
// speed: jogText leaves a time of 0 out of the command, and the jog then has no time limit.
void TuningPanel::jogClick(bool plus) {
    if (st_.mSuppressEvents) return;
    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
    configurator::Globals& g = ctx_.g;
    // An empty or garbled jog time is no "0" (a jog without end): nothing starts.
    if (!typedNumbers({txtJog, txtJTime})) return;
    setJogButtons(plus ? 0 : 1);
    gpbMoveDir(plus ? 0 : 1).setValue(true);
    gpbMoveDir(plus ? 1 : 0).setValue(false);
    g.gJogDirPlus = plus ? 1 : 0;
    normaliseText(hsbJog);
    clampToBar(hsbJog);
    normaliseText(hsbJTime);
    clampToBar(hsbJTime);
    if (!online()) return;
    // Only the positive jog of a controller carries the profile's acceleration and
    // deceleration (jogText leaves them out otherwise), so only it checks them.
    if (plus && g.gControllerType != kSerialDrive &&
        (!checkNumber(txtSACC) || !checkNumber(txtSDEC)))
        return;
    int16_t err = 0;
    CL::SendCommand(jogText(g.gControllerType, plus, text(txtJog), text(txtJTime), text(txtSACC), text(txtSDEC)),
                    err, kShow);
}

void TuningPanel::pbtJogStop_Click() {
    if (st_.mSuppressEvents) return;
    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
    setJogButtons(2);
    if (!online()) return;
    int16_t err = 0;
    CL::SendCommand("STOP", err, kShow);
}

// Writes the step's parameters first and starts the step only when each was accepted. The texts
// are used as they stand, so callers must have checked them; the Step button also clamps them.
// mStepActive is set only after an accepted start, since the screen asks about cancelling a
// running step when it closes.
void TuningPanel::startControllerStep() {
    configurator::Globals& g = ctx_.g;
    int16_t err = 0;
    if (g.gControllerType == kSercosDrive) {
        // Velocity and duration alternate in the parameter numbers: 32948 and 32949 are the first
        // pair, 32950 and 32951 the second. The procedure started below, 32952, is the number
        // after them.
        const std::pair<int32_t, QLineEdit*> writes[] = {{32948, txtV1}, {32949, txtT1}, {32950, txtV2}, {32951, txtT2}};
        for (auto& [idn, box] : writes) {
            // The IDN takes a 32-bit whole number. A text such as "3000000000" is a number but
            // does not fit, and it stops the step with a message. Parameters already written
            // before that point keep their new values, but no step starts.
            const auto value = vb::tryCLng(vb::Val(text(box)));
            if (!value) {
                dlg::messageBox("The step value \"" + text(box) + "\" is out of range.\r\rNothing was sent to the drive.",
                                dlg::Buttons::OK, dlg::Icon::Exclamation, g.gCaptionString);
                return;
            }
            err = 0;
            CL::SetIDNValue(idn, 7, *value, err, kShow);
            // A refused step parameter starts no step: the drive would run old values.
            if (err != 0) return;
        }
        // The following mode goes to the axis's own controller.
        const configurator::VqApi& api = configurator::vqApi();
        if (api.VQExecuteCmd && api.VQGetAxisController) {
            const std::string fmode = g.gCurrentAxisName + ".fmode = 1";
            api.VQExecuteCmd(api.VQGetAxisController(g.gCurrentDevice), fmode.c_str());
        }
        err = 0;
        TD::StartSercosProcedure(32952, fullStepText(text(txtT1), text(txtV1), text(txtT2), text(txtV2)), err, kShow);
        if (err == 0) st_.mStepActive = 1;
        return;
    }
    const std::pair<const char*, QLineEdit*> writes[] = {
        {"StepVelocity1=", txtV1}, {"StepVelocity2=", txtV2}, {"StepDuration1=", txtT1}, {"StepDuration2=", txtT2}};
    for (auto& [name, box] : writes) {
        err = 0;
        CL::SendCommand(name + text(box), err, kShow);
        if (err != 0) return;
    }
    err = 0;
    CL::SendCommand("step", err, kShow);
    if (err == 0) st_.mStepActive = 1;
}

// A serial drive gets the whole step in one command. For a controller any running motion is
// stopped first and mStepActive cleared, so that a start that then fails leaves the flag at 0.
void TuningPanel::pbtStep_Click() {
    configurator::Globals& g = ctx_.g;
    if (!typedNumbers({txtV1, txtT1, txtV2, txtT2})) return;
    clampStepTexts();
    if (!online()) return;
    if (g.gControllerType == kSerialDrive) {
        int16_t err = 0;
        CL::SendCommand(serialStepText(text(txtT1), text(txtV1), text(txtT2), text(txtV2)), err, kShow);
        return;
    }
    {
        kit::HourglassPointer hourglass;
        TD::StopMotion();
        st_.mStepActive = 0;
    }
    startControllerStep();
}

// Controllers stop through StopMotion, which also ends the step for the screen's question at
// closing. A serial drive gets a plain STOP, and mStepActive needs no change because serial steps
// do not set it.
void TuningPanel::pbtStepStop_Click(int) {
    if (!online()) return;
    if (ctx_.g.gControllerType != kSerialDrive) {
        TD::StopMotion();
        st_.mStepActive = 0;
        return;
    }
    int16_t err = 0;
    CL::SendCommand("STOP", err, kShow);
}

void TuningPanel::pbtMove_Click() {
    configurator::Globals& g = ctx_.g;
    if (!online()) return;
    // The counts have no bar, so neither they nor the velocity are clamped here: both go as typed,
    // provided they are plain digits. The acceleration boxes are checked only for controllers, as
    // a serial move command does not carry them.
    if (!checkNumber(txtCounts) || !checkNumber(txtMoveVel)) return;
    if (g.gControllerType != kSerialDrive && (!checkNumber(txtSACC) || !checkNumber(txtSDEC)))
        return;
    int16_t err = 0;
    CL::SendCommand(moveText(g.gControllerType, optMoveType2(0).value(), text(txtCounts), text(txtMoveVel),
                             text(txtSACC), text(txtSDEC)),
                    err, kShow);
}

// ---------------------------------------------------------------------------------------
// Motion limits

void TuningPanel::SetupMotionLimits() {
    configurator::Globals& g = ctx_.g;
    if (!online()) return;
    std::string v;
    int16_t err = 0;
    CL::GetValue("VLIM", v, err, kQuiet);
    if (err == 0 && replyNumber(v)) {
        if (auto l = velocityLimits(v, g.gMotorType == 2)) {
            const int vlim = l->vlim;
            for (kit::ScrollBar* bar : {hsbV1, hsbV2}) {
                // The value is brought inside before the range is narrowed. A bar at 5000 with a
                // limit of 3000 first goes to 3000, which also corrects its text through
                // sliderChange, and only then gets its new maximum.
                if (bar->vbValue() > vlim)
                    bar->setVbValue(vlim);
                else if (bar->vbValue() < -vlim)
                    bar->setVbValue(-vlim);
                bar->setVbMax(vlim);
                bar->setVbMin(-vlim);
            }
            for (kit::ScrollBar* bar : {hsbJog, hsbMoveVel}) {
                if (bar->vbValue() > vlim) bar->setVbValue(vlim);
                bar->setVbMax(vlim);
            }
            // The tune maximum does not fall below 350, the bar's minimum: a limit of 400 would
            // give 280 and is raised to 350, so the range cannot turn upside down.
            if (hsbTuneSpeed->vbValue() > l->tuneMax) hsbTuneSpeed->setVbValue(l->tuneMax);
            hsbTuneSpeed->setVbMax(l->tuneMax);
            txtV1->setToolTip(q(l->stepTip));
            txtV2->setToolTip(q(l->stepTip));
            txtJog->setToolTip(q(l->speedTip));
            txtMoveVel->setToolTip(q(l->speedTip));
            txtTuneSpeed->setToolTip(q(l->tuneTip));
        }
    }
    err = 0;
    v.clear();
    CL::GetValue("ILIM", v, err, kQuiet);
    if (err != 0 || !replyNumber(v)) return;
    const auto ilim = currentLimit(v);
    if (!ilim) return;
    if (hsbTorque->vbValue() < *ilim) {
        hsbTorque->setVbMax(*ilim);
        txtTorque->setToolTip(q(torqueTip(*ilim)));
    }
}

// ---------------------------------------------------------------------------------------
// Motion profile

void TuningPanel::setProfileBoxes() {
    const bool none = optPROFMODE(0).value(), scurve = optPROFMODE(2).value();
    txtACC->setEnabled(!none);
    txtDEC->setEnabled(!none);
    txtPROFSCRV->setEnabled(scurve);
}

// Sends the chosen profile and, when the drive refuses it, selects the profile the drive reports.
// That selection runs this handler again under mSuppressEvents, where it only brings the boxes
// into line. A click announced by mSkipProfmodeClick uses up the flag and returns.
void TuningPanel::optPROFMODE_Click(int index) {
    if (!st_.mSuppressEvents) {
        if (st_.mSkipProfmodeClick == -1) {
            st_.mSkipProfmodeClick = 0;
            return;
        }
        if (online()) {
            int16_t err = 0;
            CL::SendCommand("PROFMODE=" + std::to_string(index), err, kShow);
            if (err != 0) {
                kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
                std::string v;
                int16_t e = 0;
                CL::GetValue("PROFMODE", v, e, kQuiet);
                if (e == 0)
                    if (auto n = rounded16(v); n && optPROFMODE.contains(*n)) optPROFMODE(*n).setValue(true);
            }
        }
    }
    setProfileBoxes();
}

void TuningPanel::txtSmooth_KeyPress(int& keyAscii) { driveKeyPress(txtSmooth, keyAscii); }

void TuningPanel::hsSmooth_Change() { driveChange(hsSmooth); }

// ---------------------------------------------------------------------------------------
// Drive control buttons

void TuningPanel::pbtManualMove_Click() {
    configurator::Globals& g = ctx_.g;
    if (!online()) return;
    auto askEnable = [&] {
        return dlg::messageBox("The Drive is in disable mode .\r\rIs it ok to enable the drive?", dlg::Buttons::YesNo,
                               dlg::Icon::Question, "VELTRA TUNEDECK") == dlg::Result::Yes;
    };
    // The motion's boxes first (a controller axis runs the step): a box that holds no number
    // asks nothing, enables nothing and moves nothing.
    if (!testMotionTyped(g.gControllerType != kSerialDrive ? 2 : kit::selectedIndex(optCommandType))) return;
    int16_t err = 0;
    if (g.gControllerType != kSerialDrive) {
        std::string enable;
        CL::GetAxisProperty("enable", enable, err, kQuiet);
        // An enable state that is no number moves nothing: the drive's state is unknown.
        const auto enableState = err == 0 ? replyNumber(enable) : std::nullopt;
        if (err == 0 && !enableState) return;
        if (enableState && *enableState == 0) {
            if (!askEnable()) return;
            err = 0;
            TD::SendAxisCommand("enable=1", err, kShow);
            if (err != 0) return;
        }
        {
            kit::HourglassPointer hourglass;
            TD::StopMotion();
            st_.mStepActive = 0;
        }
        // The step texts go as they stand, unclamped, but only as numbers.
        if (checkNumber(txtV1) && checkNumber(txtT1) && checkNumber(txtV2) && checkNumber(txtT2))
            startControllerStep();
    } else {
        std::string active;
        CL::GetValue("ACTIVE", active, err, kShow);
        // An enable state that is no number moves nothing: the drive's state is unknown.
        const auto activeState = err == 0 ? replyNumber(active) : std::nullopt;
        if (err == 0 && !activeState) return;
        if (activeState && *activeState == 0) {
            if (!askEnable()) return;
            err = 0;
            CL::SendCommand("EN", err, kShow);
            if (err != 0) return;
        }
        // The boxes are checked a second time inside, since the command is built from texts that
        // must also be plain digits. An empty result has already been explained to the user by the
        // box that refused, so it is passed over quietly.
        std::string cmd = BuildMotionCommand();
        if (!cmd.empty()) {
            err = 0;
            CL::SendCommand(cmd, err, kShow);
        }
    }
    host_.UpdateRecordStatus();
}

void TuningPanel::pbtManualStop_Click() {
    if (!online()) return;
    if (ctx_.g.gControllerType != kSerialDrive) {
        TD::StopMotion();
        st_.mStepActive = 0;
        return;
    }
    int16_t err = 0;
    CL::SendCommand("STOP", err, kShow);
}

void TuningPanel::pbtStop_Click() {
    configurator::Globals& g = ctx_.g;
    if (online()) {
        int16_t err = 0;
        if (g.gControllerType == kSerialDrive) {
            CL::SendCommand("K", err, kShow);
        } else {
            CL::SendCommand("stop " + g.gCurrentAxisName, err, kShow);
            // The proceed command follows whatever the stop command returned, with its own error
            // code. Both name the current axis.
            err = 0;
            CL::SendCommand("proceed " + g.gCurrentAxisName, err, kShow);
        }
    }
    // The enable flags are cleared and the Bode arming ended off-line too, so the screen shows a
    // disabled drive in either case.
    g.gAxisEnable = 0;
    g.gSystemEnable = 0;
    EndBodeArming();
}

// Off-line the choice is only remembered, with the option set under the guard so that this handler
// does not run again. On-line SetDriveEnable does the work. Two flags are respected: the screen's
// own and the program-wide one. pbtAutoTune_Click calls this with 1 to enable the drive.
void TuningPanel::optEnable_Click(int index) {
    configurator::Globals& g = ctx_.g;
    if (st_.mSuppressEvents || g.gSuppressEvents) return;
    if (!online()) {
        kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
        if (host_.axisOptions().contains(index)) host_.axisOptions()(index).setValue(true);
        g.gAxisEnable = static_cast<int16_t>(index);
    } else {
        TD::SetDriveEnable(static_cast<int16_t>(index));
    }
    EndBodeArming();
}

// ---------------------------------------------------------------------------------------
// Gain pages

void TuningPanel::SetupVGainControls() {
    const configurator::Globals& g = ctx_.g;
    for (int i = 0; i < 8; ++i) {
        kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
        const configurator::GainLimit& row = g.gVelGainLimits[size_t(i)];
        spnVValue(i).setRange(row.Min, row.Max);
        spnVValue(i).setIncrement(row.Increment);
        const QString tip = q(row.Name + " (" + std::to_string(row.Min) + " to " + std::to_string(row.Max) + ")");
        spnVValue(i).setToolTip(tip);
        txtVValue[size_t(i)]->setToolTip(tip);
    }
}

void TuningPanel::SetupPGainControls() {
    const configurator::Globals& g = ctx_.g;
    for (int i = 0; i < 6; ++i) {
        kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
        const configurator::GainLimit& row = g.gPosGainLimits[size_t(i)];
        spnPValue(i).setRange(row.Min, row.Max);
        spnPValue(i).setIncrement(row.Increment);
        const QString tip = q(row.Name + " (" + std::to_string(row.Min) + " to " + std::to_string(row.Max) + ")");
        spnPValue(i).setToolTip(tip);
        txtPValue[size_t(i)]->setToolTip(tip);
    }
}

void TuningPanel::ReadPositionGains() {
    const configurator::Globals& g = ctx_.g;
    if (!online()) return;
    const bool fw310 = g.gFirmwareVersion >= 310;
    for (int row = 0; row < 6; ++row) {
        // Row 2 is the one position gain asked for below firmware 310; layoutPage shows a single
        // frame there.
        if (!fw310 && row != 2) continue;
        std::string v;
        int16_t err = 0;
        CL::GetValue(std::string(g.gPosGainLimits[size_t(row)].Name), v, err, kQuiet);
        if (err == 0) txtPValue[size_t(row)]->setText(q(v));
    }
}

// The array order equals the row numbers of gVelGainLimits and txtVValue, so the lists name both
// the frame and the gain. A mode outside 0 to 4 changes nothing, which leaves the frames of the
// last mode in view.
void TuningPanel::showVelocityFrames(int mode) {
    QGroupBox* const frames[] = {fraGV, fraGVI, fraKV, fraKVI, fraKVFR, fraBW, fraLMJR, fraTF};
    auto show = [&](std::initializer_list<int> shown) {
        for (int i = 0; i < 8; ++i) frames[i]->setVisible(std::find(shown.begin(), shown.end(), i) != shown.end());
    };
    switch (mode) {
    case 0: show({0, 1}); break;
    case 1: show({2, 3, 4}); break;
    case 2:
    case 4: show({5, 6, 7}); break;
    case 3:
        show({});
        fraCOMPFILT->hide();
        return;
    default:
        return;
    }
    fraCOMPFILT->show();
    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
    // In mode 4 the two COMPFILT options stay visible but cannot be chosen.
    optCOMPFILT(0).setEnabled(mode != 4);
    optCOMPFILT(1).setEnabled(mode != 4);
}

// Sends the compensator chosen in the list, then reads and lays out the page again, because each
// mode has its own gains. The mode comes from the entry's data, not from its position in the list.
// When the drive refuses, the list goes back to the mode the drive reports.
void TuningPanel::cboCOMPMODE_Click() {
    configurator::Globals& g = ctx_.g;
    auto bwTip = [&] {
        const int32_t item = cboCOMPMODE->itemData32(cboCOMPMODE->listIndex());
        if (item == 4) txtVValue[5]->setToolTip("BW (0 to 400)");
        else if (item == 2) txtVValue[5]->setToolTip("BW (0 to 200)");
    };
    if (cboCOMPMODE->listIndex() < 0) return;
    // A selection made from code still updates the range shown for BW, 400 for mode 4 and 200 for
    // mode 2, but sends nothing. Without this return, activatePage(2) would send the mode it had
    // just read.
    if (st_.mSuppressEvents) {
        bwTip();
        return;
    }
    const int32_t item = cboCOMPMODE->itemData32(cboCOMPMODE->listIndex());
    if (!online()) {
        g.gCompMode = static_cast<int16_t>(item);
    } else {
        int16_t err = 0;
        CL::SendCommand("COMPMODE=" + std::to_string(item), err, kShow);
        if (err == 0) {
            g.gCompMode = static_cast<int16_t>(item);
        } else {
            std::string v;
            int16_t e = 0;
            CL::GetValue("COMPMODE", v, e, kQuiet);
            if (e == 0)
                if (auto n = rounded16(v)) {
                    g.gCompMode = *n;
                    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
                    cboCOMPMODE->selectByData(g.gCompMode);
                }
        }
    }
    bwTip();
    activatePage(2);
    layoutPage(2);
}

void TuningPanel::optCOMPFILT_Click(int index) {
    if (st_.mSuppressEvents || !online()) return;
    int16_t err = 0;
    CL::SendCommand("COMPFILT=" + std::to_string(index), err, kShow);
    if (err == 0) return;
    // Refused: the option that was selected before comes back; nothing is read.
    kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
    // There are two options, 0 and 1, so the one selected before is 1 minus the one clicked.
    if (optCOMPFILT.contains(1 - index)) optCOMPFILT(1 - index).setValue(true);
}

// Enter in a gain box. On-line the text is checked and sent as variable=value; if it is refused,
// the box shows the drive's present value. The text ends up black in both cases, since it then
// agrees with the drive as far as could be read. Off-line it only turns black.
void TuningPanel::gainEnter(QLineEdit* box, const std::string& variable) {
    if (online()) {
        // A gain that is no number is not sent: it stays grey, selected for correcting. A
        // number goes to the drive as typed: the drive judges it, and a refused one shows
        // the drive's value.
        if (!kit::takeTypedNumber(*box, variable)) return;
        int16_t err = 0;
        CL::SendCommand(variable + "=" + text(box), err, kShow);
        if (err != 0) {
            std::string v;
            int16_t e = 0;
            CL::GetValue(std::string(variable), v, e, kQuiet);
            if (e == 0) box->setText(q(v));
        }
    }
    kit::setForeColor(*box, kBlack);
    box->setFocus();
    box->selectAll();
}

void TuningPanel::txtVValue_KeyPress(int index, int& keyAscii) {
    QLineEdit* box = txtVValue[size_t(index)];
    if (keyAscii != 13) {
        kit::setForeColor(*box, kGrey);
        return;
    }
    gainEnter(box, ctx_.g.gVelGainLimits[size_t(index)].Name);
    keyAscii = 0;
}

void TuningPanel::txtPValue_KeyPress(int index, int& keyAscii) {
    QLineEdit* box = txtPValue[size_t(index)];
    if (keyAscii != 13) {
        kit::setForeColor(*box, kGrey);
        return;
    }
    gainEnter(box, ctx_.g.gPosGainLimits[size_t(index)].Name);
    keyAscii = 0;
}

void TuningPanel::spnVValue_Change(int index) {
    if (st_.mSuppressEvents) return;
    txtVValue[size_t(index)]->setText(QString::number(spnVValue(index).value()));
    // The spinner writes its value into the text and then acts as if Enter had been pressed, so a
    // stepped gain takes the same path as a typed one, with the same read-back when it is refused.
    // The position spinner does likewise.
    int key = 13;
    txtVValue_KeyPress(index, key);
}

void TuningPanel::spnPValue_Change(int index) {
    if (st_.mSuppressEvents) return;
    txtPValue[size_t(index)]->setText(QString::number(spnPValue(index).value()));
    int key = 13;
    txtPValue_KeyPress(index, key);
}

// ---------------------------------------------------------------------------------------
// Filters page and the drive slider pairs

void TuningPanel::enableFilterGroups() {
    const int mode = kit::selectedIndex(optFiltMode);
    const bool lp1 = mode == 1 || mode == 2, lp2 = mode == 2, notch = mode == 3;
    auto group = [](QGroupBox* f, bool on) {
        // The frame, its bar and its text together.
        f->setEnabled(on);
    };
    group(fraLPF1, lp1);
    group(fraLPF2, lp2);
    group(fraNOTCHHZ, notch);
    group(fraNOTCHBW, notch);
}

void TuningPanel::optFiltMode_Click(int index) {
    if (st_.mSuppressEvents) return;
    if (online()) {
        int16_t err = 0;
        CL::SendCommand("FILTMODE=" + std::to_string(index), err, kShow);
        if (err != 0) {
            kit::ChangeGuard<int16_t> guard(st_.mSuppressEvents, 1);
            std::string v;
            int16_t e = 0;
            CL::GetValue("FILTMODE", v, e, kQuiet);
            if (e == 0)
                if (auto n = rounded16(v); n && optFiltMode.contains(*n)) optFiltMode(*n).setValue(true);
        }
    }
    enableFilterGroups();
}

TuningPanel::DrivePair* TuningPanel::drivePairOf(kit::ScrollBar* bar) {
    for (auto& p : drivePairs_)
        if (p.bar == bar) return &p;
    return nullptr;
}

TuningPanel::DrivePair* TuningPanel::drivePairOf(QLineEdit* box) {
    for (auto& p : drivePairs_)
        if (p.text == box) return &p;
    return nullptr;
}

// Holds the typed value to the bar's range, sends it and shows what was sent. Text that the drive
// refused stays grey. Off-line err stays 0, so the text turns black without anything being sent.
void TuningPanel::driveEnter(DrivePair& p) {
    double v = vb::Val(text(p.text));
    int16_t err = 0;
    if (p.grid == Grid::Twenty) {
        if (v > p.bar->vbMax())
            v = p.bar->vbMax();
        else if (v < p.bar->vbMin())
            v = p.bar->vbMin();
        // Low-pass frequencies go in steps of 20, rounded down by the integer division: 519 / 20 =
        // 25, and 25 x 20 = 500. The range of 20 to 800 is applied first, so the result cannot
        // fall to 0.
        const long grid = static_cast<long>(vb::RoundHalfEven(v)) / 20 * 20;
        if (online()) CL::SendCommand(std::string(p.variable) + "=" + std::to_string(grid), err, kShow);
        kit::setForeColor(*p.text, err != 0 ? kGrey : kBlack);
        // The text must be written before the bar moves. driveChange then finds 500 in both and
        // stops; with the old 519 still in the text, it would enter and send the value a second
        // time.
        p.text->setText(QString::number(grid));
        p.bar->setVbValue(grid);
        return;
    }
    if (v < p.bar->vbMin())
        v = p.bar->vbMin();
    else if (v > p.bar->vbMax())
        v = p.bar->vbMax();
    if (online()) CL::SendCommand(std::string(p.variable) + "=" + vb::FormatDecimal(vb::CStr(v), "####0"), err, kShow);
    kit::setForeColor(*p.text, err != 0 ? kGrey : kBlack);
    p.text->setText(q(vb::FormatDecimal(vb::CStr(v), "")));
    p.bar->setVbValue(static_cast<long>(vb::RoundHalfEven(v)));
}

void TuningPanel::driveKeyPress(QLineEdit* box, int& keyAscii) {
    DrivePair* p = drivePairOf(box);
    if (!p) return;
    if (keyAscii == 13) {
        keyAscii = 0;
        // A text that is no number is not sent, nor rewritten to the bar's minimum.
        if (!typedNumbers({box})) return;
        driveEnter(*p);
        return;
    }
    kit::setForeColor(*box, kGrey);
}

// A moved bar is brought to its grid, written into the text and entered like a typed value, which
// sends it. For a low-pass bar at 530 the value is 530 / 20 * 20 = 520. When the text already
// holds that value, nothing is sent, which is also what keeps a value just read by activatePage
// from going back to the drive.
void TuningPanel::driveChange(kit::ScrollBar* bar) {
    DrivePair* p = drivePairOf(bar);
    if (!p) return;
    const long value = p->grid == Grid::Twenty ? bar->vbValue() / 20 * 20 : bar->vbValue();
    // The text already shows the bar's value: the echo of an Enter ends here.
    if (vb::Val(text(p->text)) == static_cast<double>(value)) return;
    p->text->setText(QString::number(value));
    driveEnter(*p);
}

// ---------------------------------------------------------------------------------------
// Auto-tune

void TuningPanel::pbtAutoTune_Click() {
    configurator::Globals& g = ctx_.g;
    if (!online()) return;
    // A bandwidth or speed that is no number starts no tune (and enables no drive for one).
    if (!typedNumbers({txtTuneBW, txtTuneSpeed})) return;
    int16_t active = 0, err = 0;
    CL::GetDriveActive(active, err, kQuiet);
    if (err == 0 && active == 0) {
        if (dlg::messageBox("Is it OK to enable the drive?", dlg::Buttons::YesNoCancel, dlg::Icon::Question,
                            "Enable the Drive?") != dlg::Result::Yes)
            return;
        optEnable_Click(1);
        active = 0;
        // The state is read again after enabling, because optEnable_Click returns no result. A
        // drive that still reports inactive ends the tune with a message.
        err = 0;
        CL::GetDriveActive(active, err, kQuiet);
        if (err == 0 && active == 0) {
            dlg::messageBox("Unable to enable the drive.  Auto-Tune cannot be executed.", dlg::Buttons::OK,
                            dlg::Icon::None, "Unable to Enable the Drive");
            return;
        }
    }
    localEnter(*pairOf(hsbTuneBW));
    // With no direction selected the index is negative, and 0 is used instead.
    const int dir = std::max(0, kit::selectedIndex(optTuneDir));
    g.gTuneDir = static_cast<int16_t>(dir);
    localEnter(*pairOf(hsbTuneSpeed));
    const std::string bw = text(txtTuneBW), speed = text(txtTuneSpeed);

    if (g.gControllerType == kSerialDrive) {
        // The line is sent as raw text with its carriage return, since a tune is followed by hand
        // here: first the echo, then the prompt that shows the drive is ready again.
        const std::string line = "TUNE " + bw + " " + std::to_string(dir) + " " + speed + "\r";
        err = 0;
        TD::SerialPutStringWait(line, 2, err, kShow);
        if (err == 0) {
            std::string echo;
            CL::GetSerialEcho(line, echo, 4, err, kShow);
        }
        // After a timeout or a lost line no prompt can be expected, so the wait for it is skipped.
        if (err == configurator::kCommTimeOut || err == configurator::kCommTimeOutPart ||
            err == configurator::kCommLineGone)
            return;
        int16_t prompt = 0;
        CL::GetSerialPrompt(line, prompt, kShow);
        // An error from sending or from the echo outranks the prompt's result. Only 0 leads on to
        // the velocity gains page, which is read again first so that it shows the gains the tune
        // has set.
        int16_t result = err == 0 ? prompt : err;
        if (err != 0 && prompt == 1) {
            // The drive may still be tuning: its prompt is awaited once more, quietly.
            int16_t again = 0;
            CL::GetSerialPrompt(line, again, kQuiet);
        }
        if (result != 0) return;
        activatePage(2);
        layoutPage(2);
        host_.tabs()->selectPage(2);
        return;
    }
    if (g.gControllerType == kSercosDrive) {
        err = 0;
        TD::CancelSercosProcedure(32966, err, kShow);
        host_.UpdateRecordStatus();
        const std::pair<int32_t, int32_t> writes[] = {
            {32953, vb::tryCLng(vb::Val(bw)).value_or(0)}, {32954, dir}, {32955, vb::tryCLng(vb::Val(speed)).value_or(0)}};
        for (auto& [idn, value] : writes) {
            err = 0;
            CL::SetIDNValue(idn, 7, value, err, kShow);
            // A refused tune parameter starts no tune: the drive would tune with old values.
            if (err != 0) return;
        }
        int16_t noComp = 0;
        ExecuteSercosTune(noComp, 1);
        return;
    }
    // A VLSC axis takes its tune settings as three separate commands, and the first refusal ends
    // the attempt before TUNE is sent. TUNE itself goes quietly, and its outcome is not awaited
    // here.
    const std::string sends[] = {"TUNEBW=" + vb::FormatDecimal(bw, ""), "TUNEROTDIR=" + std::to_string(dir),
                                 "TUNEVELOCITY=" + vb::FormatDecimal(speed, "")};
    for (const auto& c : sends) {
        err = 0;
        CL::SendCommand(std::string(c), err, kShow);
        if (err != 0) return;
    }
    err = 0;
    CL::SendCommand("TUNE", err, kQuiet);
}

// Starts the drive's tuning procedure and waits for its end. noComp becomes 0 when the procedure
// ended and 4 on a failure; off-line it is left as the caller set it, so the caller should give it
// a value first. Messages are shown only when pMsg is not 0.
void TuningPanel::ExecuteSercosTune(int16_t& noComp, int16_t pMsg) {
    const configurator::Globals& g = ctx_.g;
    if (!online()) return;
    const configurator::VqApi& api = configurator::vqApi();
    // The functions of the controller interface are pointers that may be null. The three needed
    // throughout are checked here once; the two others are tested where they are used.
    if (!api.VQGetAxisController || !api.VQExecuteCmd || !api.VQExecuteCmdResponse) {
        noComp = 4;
        return;
    }
    const VQHANDLE controller = api.VQGetAxisController(g.gCurrentDevice);
    std::string name(150, '\0');
    if (api.VQGetDeviceName) api.VQGetDeviceName(g.gCurrentDevice, name.data(), 150);
    name = vb::TrimAtNul(name);
    std::string dadd(10, '\0');
    const std::string daddQuery = "?" + name + ".dadd";
    // An address that could not be read is none: the procedure is not commanded with it.
    const bool addressed = api.VQExecuteCmdResponse(controller, daddQuery.c_str(), dadd.data(), 10) == 0;
    dadd = vb::TrimAtNul(dadd);
    // Without an address the procedure command cannot be built, so the text holds the failed query
    // instead. The failure message quotes this text, and so names the request that really went
    // wrong.
    const std::string start = addressed ? "writeidnvalue drive=" + dadd + " idn=32956 value=3" : daddQuery;
    auto failure = [&](const char* first) {
        if (!pMsg) return;
        std::string dev(250, '\0');
        if (api.VQErrorGetOriginalDeviceMessage) api.VQErrorGetOriginalDeviceMessage(dev.data(), 250);
        dev = vb::TrimAtNul(dev);
        // The part of the device message before ", Task:" is shown. A message without that mark is
        // replaced by "Unknown Error".
        const auto task = dev.find(", Task:");
        dev = task == std::string::npos ? "Unknown Error" : dev.substr(0, task);
        dlg::messageBox(std::string(first) + "\r\rThe error message was:\r" + dev +
                            "\r\rThe procedure that was commanded was:\r\"" + start + "\"\r",
                        dlg::Buttons::OK, dlg::Icon::None, "Sercos Procedure Error");
    };
    if (!addressed || api.VQExecuteCmd(controller, start.c_str()) != 0) {
        noComp = 4;
        failure("TUNEDECK was unable to successfully execute a Sercos procedure.");
        return;
    }
    clock::Clock& c = clock::current();
    // A first state without bit 4 counts as finished, so the pause before the first question gives
    // the procedure time to start.
    configurator::idleSleep(std::chrono::milliseconds(250), c);
    // The drive's tuning run takes seconds to minutes: the state is asked every 100 ms, for
    // at most 300 s; a state that cannot be asked, or the bound, ends it as a failure.
    clock::Deadline deadline(c, std::chrono::seconds(300));
    const std::string poll = "?idnstate(" + dadd + ",32956)";
    for (;;) {
        std::string reply(250, '\0');
        if (api.VQExecuteCmdResponse(controller, poll.c_str(), reply.data(), 250) != 0) {
            noComp = 4;
            failure("Sercos procedure failed.");
            break;
        }
        // A state that is no number is one that cannot be asked.
        const auto read = replyNumber(reply);
        const auto whole = read ? vb::tryCLng(*read) : std::nullopt;
        if (!whole) {
            noComp = 4;
            failure("Sercos procedure failed.");
            break;
        }
        const int32_t state = *whole;
        // The state is read as bits: 3 has bit 4 clear and ends the wait as done, 7 has it set and
        // bit 8 clear and is asked again after 100 ms, 12 has both set and ends as a failure. The
        // end is tested before the failure bit and the time limit.
        if (!(state & 4)) {
            noComp = 0;
            break;
        }
        if (state & 8) {
            noComp = 4;
            failure("Sercos procedure failed.");
            break;
        }
        if (deadline.expired()) {
            noComp = 4;
            failure("Sercos procedure failed.");
            break;
        }
        configurator::idleSleep(std::chrono::milliseconds(100), c);
    }
    // The loop is left by break, not by return, so this closing part runs after a failure as well.
    // The following mode is noted, set to 1 while the procedure is cancelled, and put back
    // afterwards. Its commands are quiet, so a failure already reported is not followed by further
    // boxes.
    std::string following;
    int16_t err = 0;
    CL::GetAxisProperty("followingmode", following, err, kQuiet);
    // A mode that is no number is not put back: nothing is sent made from such a reply.
    const auto keptMode = err == 0 ? replyNumber(following) : std::optional<double>(vb::Val(following));
    const std::string kept = keptMode ? vb::CStr(*keptMode) : std::string();
    err = 0;
    TD::SendAxisCommand("followingmode=1", err, kQuiet);
    configurator::idleSleep(std::chrono::milliseconds(500), c);
    err = 0;
    TD::CancelSercosProcedure(32956, err, kQuiet);
    err = 0;
    if (keptMode) TD::SendAxisCommand("followingmode=" + kept, err, kQuiet);
}

// ---------------------------------------------------------------------------------------
// Save/print page and the screen links

void TuningPanel::pbtSave_Click() { TD::SaveToDrive(); }

// The page offer comes first, because a changed operating mode may hide the page that was current;
// the active page is asked for only after that. A negative page number means there is none to
// refresh. The pointer ends as the default one, which closes the hourglass set by the button
// handlers.
void TuningPanel::refreshAfterLink(bool caption) {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ConfigureTabs();
    SetupMotionLimits();
    const int page = host_.tabs()->activePage();
    if (page >= 0) host_.refreshPage(page);
    if (caption) ctx_.shell.setCaption(*host_.form(), " PC Scope");
    kit::setMousePointer(kit::MousePointer::Default);
}

void TuningPanel::pbtEditor_Click() {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    // The caption is set again on the way back from the editor only; the operating mode screen
    // passes false.
    ctx_.open(host_.form(), configurator::ids::frmEditor, configurator::kNoPagePreset, [&] {
        refreshAfterLink(true);
    });
}

void TuningPanel::pbtOpmode_Click() {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ctx_.open(host_.form(), configurator::ids::frmOpmodeCfg, configurator::kNoPagePreset, [&] {
        refreshAfterLink(false);
    });
}

void TuningPanel::pbtPSet_Click() {
    dlg::PrintDialogRequest r;
    r.kind = dlg::PrintDialogKind::PrintSetup;
    dlg::printDialog(r);  // a cancel changes nothing and says nothing
}

// Puts the arm button and the three captions back to their normal state. Stopping the drive and
// changing its enable both end the arming through here, on-line or off-line. The captions are
// those of an unarmed recorder, so a caption changed on the screen must be changed here as well.
void TuningPanel::EndBodeArming() {
    kit::setBackColor(*pbtBodeRec, kGrey);
    st_.mBodeRecordMode = 0;
    host_.moveRecordButton()->setText("Move, Record,\nand Plot");
    host_.recordButton()->setText("Record");
    host_.manualMoveButton()->setText("Move");
}

} // namespace tunedeck::tuning
