/*
 * Runs the PC scope screen: it takes the recording set-up, arms the drive's recorder, waits for
 * the record, fetches it and plots it. A run goes through setupTyped, the Recorder's arming calls,
 * waitForRecord, fetchRecording and PlotRecording, which reads gRecordingText, the text a CSV load
 * also fills. Waiting handles window events, so buttons and closing act inside a run; they reach
 * it through mCancelRecord, mRecordSuperseded and mClosing, while mWaiting holds the poll back.
 * Scaling, cursor and statistics work from mSeries. Form_Load puts back the set-up kept in the
 * globals and Form_QueryUnload stores it.
 */
#include "scope/frmPCScope2.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <qcustomplot.h>

#include <cmath>
#include <functional>
#include <filesystem>
#include <thread>

#include "comm/comm_library.h"
#include "comm/idle.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "kit/boundary.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/wheel.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/tabcontrol.h"
#include "kit/text.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "scope/chart_math.h"
#include "scope/recording_text.h"

namespace tunedeck::configurator {
namespace vb = tunedeck::vbrt;
namespace dlg = tunedeck::dialogs;
namespace CL = CommLibrary;
namespace TD = TD3Routines;
using namespace tunedeck::scope;

namespace {

// A drive's reply as a number; nothing when it is no number a drive variable holds ("abc",
// "12abc", "99999999999999999999"): such a reply is a failed read, never its leading number.
std::optional<double> replyNumber(const std::string& reply) {
    return tunedeck::configurator::CommReplies::ParseVariableValue(vb::TrimAtNul(reply));
}

// Bgr holds red in the low byte, so 0xFFFF is yellow. These colours also carry state: busy reads
// kBusy back from a button, and lampLit reads kLampLit from a lamp.
constexpr kit::Bgr kNormal = 0xC0C0C0, kBusy = 0xFFFFFF, kGrey = 0xC0C0C0, kYellow = 0xFFFF;
constexpr kit::Bgr kLampLit = kit::RGB(0, 255, 0), kLampUnlit = kit::RGB(128, 128, 128);
// In channel order A, B, C; the same colours mark the channel lists, the curves and the statistics
// rows.
const QColor kSeriesColors[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
constexpr int16_t kShow = 1, kQuiet = 0;

// Program texts are Windows-1252 bytes and Qt's are Unicode, so a text changes form here on its
// way to a widget, and in s on its way back. Left unconverted, characters beyond ASCII would come
// out as others.
QString q(const std::string& s) { return QString::fromStdString(vb::Cp1252ToUtf8(s)); }
std::string s(const QString& t) { return vb::Utf8ToCp1252(t.toStdString()); }

// The position is the page number that tbpRecord_TabPageActivate and the panel's activatePage
// receive; the ampersand marks the access key.
const char* const kPageCaptions[] = {"Setup &Record", "Setup &Motion", "&Vel. Gains",
                                     "&Posn. Gains",  "&Filters",      "Auto &Tune",
                                     "&Save/Print",   "&Bode"};

// Marks `step` apart along an axis (the screen's grid or time marks), with a label on every
// k-th mark, k the least that keeps the labels from running into each other at the axis's
// present length; the marks between stay as short ticks. Without a step of its own it takes
// the plot's automatic one. Labels come from `label` (the mark's value and the labelled
// step), so a time axis reads in the recording's seconds and a value axis in plain digits,
// never in powers of ten.
class SpacedTicker : public QCPAxisTicker {
public:
    using Label = std::function<QString(double value, double labelStep)>;
    // A step of 0 or less asks for the plot's automatic step. The axis must live as long as the
    // ticker is used, as its size, font and margins are read at each set-up of the marks.
    SpacedTicker(QCPAxis* axis, double step, Label label) : axis_(axis), step_(step), label_(std::move(label)) {}

protected:
    // The plot asks for the step before sub-ticks and labels, so stride_ and labelStep_ set here
    // serve the two overrides below. The step returned is the labelled one: with marks 50 apart
    // and a stride of 4, labels stand 200 apart.
    double getTickStep(const QCPRange& range) override {
        const double step = step_ > 0 ? step_ : QCPAxisTicker::getTickStep(range);
        stride_ = 1;
        if (step > 0 && range.size() > 0) {
            // The chart's present size less the axis rect's margins: the marks are set up
            // before the rect is laid out anew, so its own size may still be the last one.
            const bool across = axis_->orientation() == Qt::Horizontal;
            const QRect view = axis_->parentPlot()->viewport();
            const QMargins m = axis_->axisRect()->margins();
            const double length = across ? view.width() - m.left() - m.right() : view.height() - m.top() - m.bottom();
            const QFontMetrics fm(axis_->tickLabelFont());
            double extent = fm.height();
            if (across) {
                // The widest of the labels at both ends stands for them all.
                const double first = std::ceil(range.lower / step) * step;
                // first and last are the outermost marks inside the range: for 0..1023 and a step
                // of 51 they are 0 and 1020.
                const double last = std::floor(range.upper / step) * step;
                extent = std::max(fm.horizontalAdvance(label_(first, step)), fm.horizontalAdvance(label_(last, step)));
            }
            const double gap = across ? fm.horizontalAdvance(QLatin1Char('0')) : fm.height() / 2.0;
            // step / range.size() * length is the distance between marks in pixels: a step of 51
            // over 1023 on 600 pixels is about 30.
            stride_ = labelStride(extent, step / range.size() * length, gap);
        }
        labelStep_ = step * stride_;
        return labelStep_;
    }
    // A stride of 4 leaves three unlabelled marks between two labels; these become the sub-ticks.
    int getSubTickCount(double) override { return stride_ - 1; }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override { return label_(tick, labelStep_); }

private:
    QCPAxis* axis_;
    double step_;
    Label label_;
    int stride_ = 1;
    double labelStep_ = 0;
};

// A value label in plain digits with the decimals its step needs.
QString valueLabel(double value, double labelStep) {
    // The decimals follow the step, not the value: with labels 0.25 apart, 0.5 reads 0.50, so the
    // labels along an axis line up.
    const int decimals = tickDecimals(labelStep);
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;  // no "-0"
    return QString::number(value, 'f', decimals);
}

// A pause that keeps the window alive: events run, the processor rests.
void restFor(int ms) {
    // The local loop handles events until the timer quits it, so button handlers can run before
    // this returns; a caller must look at its state again afterwards.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
}  // namespace

// Builds the window once; values that depend on the drive or on earlier use are set in Form_Load.
// The recorder works on the same globals as this screen, which is how a fetched recording reaches
// PlotRecording.
frmPCScope2::frmPCScope2(ScreenContext& context, QWidget* parent)
    : kit::Screen(parent), recorder(context.g), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optDir", optDir);
    kit::bindArray(*this, "optTrig", optTrig);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "pbtCSV", pbtCSV);
    kit::bindArray(*this, "txtStat", txtStat);
    kit::bindArray(*this, "txtPos", txtPos);
    kit::bindArray(*this, "lblColor", lblColor);
    kit::bindArray(*this, "imgStatus", imgStatus);

    for (int p = 0; p < 8; ++p) tbpRecord->addPage(kPageCaptions[p]);
    auto* l0 = new QVBoxLayout(tbpRecord->page(0));
    l0->setContentsMargins(0, 0, 0, 0);
    l0->addWidget(fraSetupRecord);
    // Pages 1 to 7 are the tuning panel's; the set-up keeps some of its lists in step.
    panel = std::make_unique<tuning::TuningPanel>(ctx_, *this);
    // These pointers alias widgets of the panel, so the panel must be made before them and must
    // live as long as the screen uses them.
    cboCOMPMODE = panel->cboCOMPMODE;
    cboChanAA = panel->cboChanAA;
    cboChanBB = panel->cboChanBB;
    cboChanCC = panel->cboChanCC;
    cboSamples2 = panel->cboSamples2;
    recBodeRate = panel->recBodeRate;
    // The scope's CSV load and save stand on the Save/Print page.
    panel->Frame3D2->layout()->addWidget(fraCSV);
    for (kit::ComboBox* c : {cboChanAA, cboChanBB, cboChanCC}) c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cboChanAA->setStyleSheet("QComboBox { background-color: rgb(255,0,0); color: black; }");
    cboChanBB->setStyleSheet("QComboBox { background-color: rgb(0,255,0); color: black; }");
    cboChanCC->setStyleSheet("QComboBox { background-color: rgb(0,0,255); color: white; }");
    setPageControl(tbpRecord);
    // A record run's wait lets the window live, and so the poll's timer; but the run is one
    // handler, and the poll runs between handlers, never inside one.
    poll().setSkipWhen([this] { return mWaiting > 0; });

    hsbRate->setVbRange(1, 10000);
    hsbRate->setSmallChange(1);
    hsbRate->setLargeChange(100);
    // The channel lists wear their series' colours: black text on red and green, white on blue.
    cboChanA->setStyleSheet("QComboBox { background-color: rgb(255,0,0); color: black; }");
    cboChanB->setStyleSheet("QComboBox { background-color: rgb(0,255,0); color: black; }");
    cboChanC->setStyleSheet("QComboBox { background-color: rgb(0,0,255); color: white; }");
    QFont ticks = Chart1->xAxis->tickLabelFont();
    ticks.setPointSizeF(ticks.pointSizeF() * 0.8);
    Chart1->xAxis->setTickLabelFont(ticks);
    Chart1->yAxis->setTicker(QSharedPointer<SpacedTicker>::create(Chart1->yAxis, 0, valueLabel));
    fraProgress->hide();
    fraStat->hide();
    kit::fitTexts(*pbtEnlarge, {"Enlarge Plot", "Reduce Plot"});
    kit::fitTexts(*pbtPlay, {"Play", "*Play"});
    kit::fitTexts(*pbtRecord, {"Record", "*Record"});

    Chart1->legend->setVisible(true);
    Chart1->setInteractions({});
    // Nor does the wheel do anything to it: over the chart it scrolls the window's content.
    kit::passWheelOn(*Chart1);
    // The chart's top layer holds only the selection rectangle of mouse interactions, which
    // it has none of. Drawn with the layers under it, it needs no paint buffer of its own:
    // a chart-sized one made and cleared at every show and blended over the chart, empty,
    // at every paint.
    if (QCPLayer* overlay = Chart1->layer(QStringLiteral("overlay"))) overlay->setMode(QCPLayer::lmLogical);

    // Handlers.
    cboTrigger->Click = [this] { cboTrigger_Click(); };
    cboSamples->Click = [this] { cboSamples_Click(); };
    hsbRate->Change = [this] { hsbRate_Change(); };
    cboFunc->Click = [this] { cboFunc_click(); };
    chkStopMotion->Click = [this] { chkStopMotion_Click(); };
    chkShowTools->Click = [this] { chkShowTools_Click(); };
    Check1->Click = [this] { Check1_Click(); };
    connect(cboFunc, &QComboBox::editTextChanged, this, [this] { cboFunc_click(); });
    tbpRecord->TabPageActivate = [this](int& p, int& u) { tbpRecord_TabPageActivate(p, u); };
    tbpRecord->TabPageShown = [this](int p) { tbpRecord_TabPageShown(p); };
    auto click = [this](QPushButton* b, void (frmPCScope2::*h)()) {
        connect(b, &QPushButton::clicked, this, [this, h] { kit::guarded("frmPCScope2", [&] { (this->*h)(); }); });
    };
    click(pbtRecord, &frmPCScope2::pbtRecord_Click);
    click(pbtMoveRec, &frmPCScope2::pbtMoveRec_Click);
    click(pbtCancel, &frmPCScope2::pbtCancel_Click);
    click(pbtRecUpdate, &frmPCScope2::pbtRecUpdate_Click);
    click(pbtPlay, &frmPCScope2::pbtPlay_Click);
    click(pbtUp, &frmPCScope2::pbtUp_Click);
    click(pbtDown, &frmPCScope2::pbtDown_Click);
    click(pbtScale, &frmPCScope2::pbtScale_Click);
    click(pbtEnlarge, &frmPCScope2::pbtEnlarge_Click);
    click(pbtTerm, &frmPCScope2::pbtTerm_Click);
    click(pbtExit, &frmPCScope2::pbtExit_Click);
    for (int i = 0; i < 2; ++i)
        connect(pbtCSV.at(i), &QPushButton::clicked, this,
                [this, i] { kit::guarded("frmPCScope2", [&] { pbtCSV_Click(i); }); });
    // The drive control buttons beside the pages are the tuning panel's.
    connect(pbtStop, &QPushButton::clicked, this, [this] { kit::guarded("frmPCScope2", [this] { panel->pbtStop_Click(); }); });
    connect(pbtManualMove, &QPushButton::clicked, this,
            [this] { kit::guarded("frmPCScope2", [this] { panel->pbtManualMove_Click(); }); });
    connect(pbtManualStop, &QPushButton::clicked, this,
            [this] { kit::guarded("frmPCScope2", [this] { panel->pbtManualStop_Click(); }); });
    optEnable.Click = [this](int index) { panel->optEnable_Click(index); };
    for (QObject* o : {static_cast<QObject*>(txtRate), static_cast<QObject*>(txtMax),
                       static_cast<QObject*>(txtMin), static_cast<QObject*>(cboSamples),
                       static_cast<QObject*>(cboChanA), static_cast<QObject*>(cboChanB),
                       static_cast<QObject*>(cboChanC), static_cast<QObject*>(lblStopMotion)})
        o->installEventFilter(this);
    Chart1->installEventFilter(this);

    // The recorder has no window: lamp changes and fetch progress come back through these two
    // functions while a recorder call is still running.
    recorder.onLamps = [this] { showLamps(); };
    recorder.onProgress = [this](int p) { setProgress(p); };
}

frmPCScope2::~frmPCScope2() = default;

// ---------------------------------------------------------------------------------------
// Life cycle

void frmPCScope2::Form_Load() {
    // Order matters: InitComboBoxes empties and refills the lists and selects defaults, so the
    // indexes kept in the globals are put back after it. The flags are cleared before that, so
    // marks left by an earlier use of the screen do not affect this one.
    Globals& g = ctx_.g;
    unitsKnown_ = false;
    kit::SetFormFonts(*this);
    mActivated = mSkipProfmodeClick = mClosing = mSuppressEvents = mConfiguringTabs = 0;
    mCancelRecord = mRecordSuperseded = 0;
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    ctx_.shell.setCaption(*this, " PC Scope");
    ConfigureTabs();
    InitComboBoxes();
    TD::InitVelocityGainLimits();
    SetupVGainControls();
    TD::InitPositionGainLimits();
    SetupPGainControls();

    // The rate text is not kept on its own: hsbRate_Change derives it from the bar's value.
    hsbRate->setVbValue(g.gScopeRate);
    cboSamples->setListIndex(g.gScopeSamples);
    cboSamples2->setListIndex(1);
    cboChanA->setListIndex(g.gScopeChanA);
    cboChanB->setListIndex(g.gScopeChanB);
    cboChanC->setListIndex(g.gScopeChanC);
    cboChanAA->setListIndex(g.gScopeChanA);
    cboChanBB->setListIndex(g.gScopeChanB);
    cboChanCC->setListIndex(g.gScopeChanC);
    chkAuto->setValue(g.gScopeAutoScale);
    txtMax->setText(q(g.gScopeMax));
    txtMin->setText(q(g.gScopeMin));
    panel->restoreTestMotion();
    // The direction and state options are not restored here but in cboTrigger_Click, from
    // gScopeTrigSlope and gScopeTrigBit.
    cboTrigger->setListIndex(g.gScopeTrigger);
    txtTrigLevel->setText(q(vb::FormatDecimal(std::to_string(g.gScopeTrigLevel), "")));
    cboPreTrig->setListIndex(g.gScopePreTrig);

    for (QLabel* l : {imgRecRdy, imgRecDone, imgRecing}) setLamp(l, false);
    recorder.lamps = {false, false, false};
    pbtTerm->setVisible(g.gControllerType == kSerialDrive);
    SetupMotionLimits();
    mBodeIntegrator = 0;
    kit::setMousePointer(kit::MousePointer::Default);

    cboFunc->clearList();
    for (auto n : kStatisticNames) cboFunc->addEntry(QString::fromLatin1(n.data(), int(n.size())));
    cboFunc->setListIndex(0);
    for (int c = 0; c < 3; ++c) kit::setBackColor(*lblColor[c], kit::colorToBgr(kSeriesColors[c]));

    // Concerns a VLSC axis on-line. A failed read, a reply that is no number and a value other
    // than 2 each lead to the question; only Yes changes the setting.
    if (g.gControllerType == kVlscAxis && g.gCommMode == kOnLine) {
        std::string answer;
        int16_t err = 0;
        TD::GetControllerText("?sys.conmode", answer, err, kQuiet);
        if (err != 0 || replyNumber(answer) != 2.0) {
            auto r = dlg::messageBox("For tuning the VLSC you need to set the configuration mode to "
                                     "2. Do you want set sys.conmode=2 now ?",
                                     dlg::Buttons::YesNo, dlg::Icon::Information, g.gCaptionString);
            if (r == dlg::Result::Yes) {
                err = 0;
                CL::SendCommand("sys.conmode=2", err, kShow);
            }
        }
    }
}

void frmPCScope2::changeEvent(QEvent* event) {
    kit::Screen::changeEvent(event);
    // Back from a screen or box above this one: what it wrote is read again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) unitsKnown_ = false;
}

void frmPCScope2::Form_Activate() {
    // Runs once per load, as Form_Load clears mActivated. The page in view is activated by hand,
    // page 0 when none is active yet. Polling starts last, after the wizard's message has been
    // answered.
    if (mActivated) return;
    mActivated = 1;
    int page = tbpRecord->activePage() < 0 ? 0 : tbpRecord->activePage();
    int unused = 0;
    tbpRecord_TabPageActivate(page, unused);
    if (ctx_.g.gWizardActive) {
        dlg::messageBox("Tune the Drive:\r\rUse this screen to plot the drive's response to a "
                        "command\rinput and to tune the control loops.\r\rYou can call up "
                        "Windows help for this screen by pressing F1.\r\rWhen you're done on "
                        "this screen, click 'Close' and the New Amplifier\rStartup routine will "
                        "continue.",
                        dlg::Buttons::OK, dlg::Icon::None, "New Amplifier Startup");
    }
    startPolling();
}

void frmPCScope2::pollPass() {
    // One pass of the periodic refresh. Off-line the enable buttons show the kept gAxisEnable; a
    // controller's axis is asked for its enable property; a serial drive is asked for UNITS while
    // that is unknown, and then for its active state. A failed active read leaves both the global
    // and the buttons as they were.
    Globals& g = ctx_.g;
    if (mClosing) return;
    if (g.gCommMode != kOnLine) {
        selectEnable(g.gAxisEnable);
        return;
    }
    if (g.gControllerType != kSerialDrive) {
        std::string answer;
        int16_t err = 0;
        CL::GetAxisProperty("enable", answer, err, kQuiet);
        // A reply that is no number leaves the enable state as it was.
        const auto n = err == 0 ? replyNumber(answer) : std::optional<double>(vb::Val(answer));
        if (auto v = n ? vb::tryCInt(*n) : std::nullopt) g.gAxisEnable = *v;
        selectEnable(g.gAxisEnable);
        return;
    }
    int16_t err = 0;
    // UNITS changes only when this program writes it: it is read as the screen opens, after
    // the screen wrote it and when the screen is the active window again (a screen or box
    // opened from it may have written it), not every pass: on a slow line each pass's
    // characters delay the user's next command. A failed read is tried again next pass.
    if (!unitsKnown_) {
        std::string units;
        CL::GetValue("UNITS", units, err, kQuiet);
        unitsKnown_ = err == 0;
        // The caption reads the reply's leading number as it stands ("1 counts" is 1), unlike
        // the settings, where a reply that is no number is a failed read.
        pbtPlay->setText(err == 0 && vb::Val(vb::TrimAtNul(units)) == 1.0 ? "*Play" : "Play");
    }
    int16_t active = 0;
    err = 0;
    CL::GetDriveActive(active, err, kQuiet);
    if (err == 0) {
        g.gAxisEnable = active != 0 ? 1 : 0;
        selectEnable(g.gAxisEnable);
    }
}

void frmPCScope2::Form_QueryUnload(int&, int) {
    // mCancelRecord is set before the drive is touched and mClosing at the very end. A run waiting
    // in waitForRecord resumes after this handler, finds mClosing first and leaves without
    // cancelling the recorder a second time.
    Globals& g = ctx_.g;
    mCancelRecord = 1;
    kit::setMousePointer(kit::MousePointer::Hourglass);
    if (g.gCommMode == kOnLine) {
        int16_t err = 0;
        if (g.gControllerType != kSerialDrive) {
            // mStepActive is cleared only when the user agrees to stop the step; the recorder
            // procedure is cancelled in either case.
            if (mStepActive) {
                if (dlg::messageBox("Cancel Active Step Procedure??", dlg::Buttons::YesNo,
                                    dlg::Icon::None, "Cancel Step?") == dlg::Result::Yes) {
                    TD::StopMotion();
                    mStepActive = 0;
                }
            }
            TD::CancelSercosProcedure(kIdnRecordProc, err, kQuiet);
        } else {
            std::string v;
            CL::GetValue("RECRDY", v, err, kQuiet);
            // RECRDY reading 0 is taken as a record still pending; only then is RECOFF sent.
            if (err == 0 && replyNumber(v) == 0.0) {
                err = 0;
                CL::SendCommand("RECOFF", err, kQuiet);
            }
        }
    }
    // List positions are stored, not texts, so they name the same entries next time only if the
    // lists are filled for the same kind of device and firmware.
    g.gScopeRate = static_cast<int16_t>(hsbRate->vbValue());
    g.gScopeSamples = static_cast<int16_t>(cboSamples->listIndex());
    g.gScopeChanA = static_cast<int16_t>(cboChanA->listIndex());
    g.gScopeChanB = static_cast<int16_t>(cboChanB->listIndex());
    g.gScopeChanC = static_cast<int16_t>(cboChanC->listIndex());
    g.gStopMotionAfterRec = static_cast<int16_t>(chkStopMotion->value());
    g.gScopeAutoScale = static_cast<int16_t>(chkAuto->value());
    g.gScopeMax = s(txtMax->text());
    g.gScopeMin = s(txtMin->text());
    g.gScopeTrigger = static_cast<int16_t>(cboTrigger->listIndex());
    if (optTrig(0).value()) g.gScopeTrigBit = 0;
    if (optTrig(1).value()) g.gScopeTrigBit = 1;
    if (optDir(0).value()) g.gScopeTrigSlope = 0;
    if (optDir(1).value()) g.gScopeTrigSlope = 1;
    // A level that is no number keeps the one kept before.
    if (const auto typed = kit::typedNumber(s(txtTrigLevel->text())))
        if (auto level = vb::tryCLng(*typed)) g.gScopeTrigLevel = *level;
    g.gScopePreTrig = static_cast<int16_t>(cboPreTrig->listIndex());
    if (g.gCommMode == kOnLine) {
        int16_t err = 0;
        CL::SendCommand("PASSWORD", err, kQuiet);
    }
    // From here on pollPass returns at once and a waiting run ends.
    mClosing = 1;
    kit::setMousePointer(kit::MousePointer::Hourglass);
}

void frmPCScope2::selectEnable(int16_t index) {
    // mSuppressEvents is raised while the button is set, which marks the change as the program's
    // own and not a click. An index without a button, such as an unexpected enable value from the
    // drive, is ignored.
    if (!optEnable.contains(index)) return;
    kit::ChangeGuard<int16_t> guard(mSuppressEvents, -1);
    optEnable(index).setValue(true);
}

void frmPCScope2::ConfigureTabs() { panel->ConfigureTabs(); }

void frmPCScope2::tbpRecord_TabPageActivate(int& page, int&) {
    // An activation is ignored while mConfiguringTabs is set. Page 0 needs just the stop option
    // from the globals; the other pages are loaded by the panel.
    if (mConfiguringTabs) return;
    kit::HourglassPointer hourglass;
    if (page == 0)
        chkStopMotion->setValue(ctx_.g.gStopMotionAfterRec);
    else
        panel->activatePage(page);
}

void frmPCScope2::tbpRecord_TabPageShown(int page) {
    if (page > 0) panel->layoutPage(page);
}

void frmPCScope2::refreshPage(int page) {
    int unused = 0;
    tbpRecord_TabPageActivate(page, unused);
    tbpRecord_TabPageShown(page);
}

// ---------------------------------------------------------------------------------------
// Recording set-up

void frmPCScope2::InitComboBoxes() {
    // The lists must be filled before an index is set. B, C and their Bode partners share one
    // list, A and its partner another, so equal indexes mean equal channels, which the LostFocus
    // copies rely on.
    Globals& g = ctx_.g;
    for (kit::ComboBox* c : {cboChanA, cboChanB, cboChanC, cboChanAA, cboChanBB, cboChanCC,
                             cboTrigger, cboSamples, cboSamples2, cboPreTrig, cboCOMPMODE})
        c->clearList();
    const ChannelLists lists = channelLists(g.gControllerType, g.gFirmwareVersion);
    for (auto* c : {cboChanA, cboChanAA})
        for (auto& e : lists.a) c->addEntry(q(e));
    for (auto* c : {cboChanB, cboChanBB, cboChanC, cboChanCC})
        for (auto& e : lists.bc) c->addEntry(q(e));
    for (auto& e : triggerList(g.gControllerType, g.gFirmwareVersion)) cboTrigger->addEntry(q(e));
    const SetupDefaults d = setupDefaults(g.gControllerType);
    cboChanA->setListIndex(d.chanA);
    cboChanB->setListIndex(d.chanB);
    cboChanC->setListIndex(d.chanC);
    cboChanAA->setListIndex(d.chanA);
    cboChanBB->setListIndex(d.chanB);
    cboChanCC->setListIndex(d.chanC);
    cboTrigger->setListIndex(d.trigger);
    for (auto& e : samplesList()) {
        cboSamples->addEntry(q(e));
        cboSamples2->addEntry(q(e));
    }
    cboSamples->setListIndex(d.samples);
    cboSamples2->setListIndex(d.samples2);
    for (auto& e : preTriggerList()) cboPreTrig->addEntry(q(e));
    cboPreTrig->setListIndex(d.preTrig);
    for (auto& [text, value] : compModeList(g.gAmplifierType)) cboCOMPMODE->addEntry(q(text), value);
    kit::ChangeGuard<int16_t> guard(mSuppressEvents, 1);
    cboCOMPMODE->setListIndex(d.compMode);
}

void frmPCScope2::cboTrigger_Click() {
    // Shows the fields that belong to the trigger: direction and level for a variable, the 0/1
    // choice for a state, and the pre-trigger for both. An immediate trigger hides these fields. A
    // text of another kind leaves them as they are.
    const Globals& g = ctx_.g;
    const TriggerKind k = triggerKind(s(cboTrigger->currentText()));
    if (k == TriggerKind::Other) return;
    const bool variable = k == TriggerKind::Variable, state = k == TriggerKind::State;
    lblDir->setVisible(variable);
    optDir(0).setVisible(variable);
    optDir(1).setVisible(variable);
    txtTrigLevel->setVisible(variable);
    lblDirEqual->setVisible(state);
    optTrig(0).setVisible(state);
    optTrig(1).setVisible(state);
    lblTrigLevel->setVisible(variable || state);
    lblPreTrig->setVisible(variable || state);
    cboPreTrig->setVisible(variable || state);
    if (variable && optDir.contains(g.gScopeTrigSlope)) optDir(g.gScopeTrigSlope).setValue(true);
    if (state && optTrig.contains(g.gScopeTrigBit)) optTrig(g.gScopeTrigBit).setValue(true);
}

// A sample time that is no number ("3x0", an empty box) is refused with the box naming the
// field, its text selected for correcting: the bar, the total time and the rate kept stay.
bool frmPCScope2::rateTyped() {
    return kit::takeTypedNumber(*txtRate, *lblRate).has_value();
}

// The text is written before the bar moves: the bar's Change handler then finds a text that
// already stands for its value and returns, so the two do not set each other in a loop. A typed
// 0.0035 becomes the gap 7.
void frmPCScope2::applyRateEnter() {
    if (!rateTyped()) return;
    const auto e = applyRateText(s(txtRate->text()));
    if (!e) return;
    txtRate->setText(q(e->text));
    hsbRate->setVbValue(e->gap);
    showTotalTime();
    kit::setForeColor(*txtRate, 0);
}

void frmPCScope2::txtRate_KeyPress(int& keyAscii) {
    // Enter applies the text and is set to 0 so that eventFilter swallows it; another key greys
    // the text to show it is not in force yet.
    if (keyAscii == 13) {
        applyRateEnter();
        keyAscii = 0;
    } else {
        kit::setForeColor(*txtRate, kGrey);
    }
}

// The Bode page's rate follows the sample time, but only as a number: a typo left in the box
// stays here, where Record refuses it, rather than waiting on the Bode page to be entered.
void frmPCScope2::txtRate_LostFocus() {
    if (kit::typedNumber(s(txtRate->text()))) recBodeRate->setText(txtRate->text());
}

void frmPCScope2::hsbRate_Change() {
    // A bar value of 7 writes 0.0035, whose gap is 7 again. Equal values mean the text already
    // fits the bar, and nothing is left to do.
    if (gapOfRateText(s(txtRate->text())) == hsbRate->vbValue()) return;
    txtRate->setText(q(vb::CStr(hsbRate->vbValue() * 0.0005)));
    applyRateEnter();
    txtRate_LostFocus();
}

void frmPCScope2::showTotalTime() {
    lblTotalTime->setText(q(totalTimeText(s(cboSamples->currentText()), s(txtRate->text()))));
}

void frmPCScope2::cboSamples_Click() { showTotalTime(); }

void frmPCScope2::cboSamples_LostFocus() {
    // Leaving the samples list rewrites the rate from the bar, so a rate typed but not entered is
    // dropped here, and the total time is shown for the rate in force.
    txtRate->setText(q(rateTextFromGap(hsbRate->vbValue())));
    showTotalTime();
}

// The Bode page's lists take over the choice when the focus leaves, not at each step through the
// list.
void frmPCScope2::cboChanA_LostFocus() { cboChanAA->setListIndex(cboChanA->listIndex()); }
void frmPCScope2::cboChanB_LostFocus() { cboChanBB->setListIndex(cboChanB->listIndex()); }
void frmPCScope2::cboChanC_LostFocus() { cboChanCC->setListIndex(cboChanC->listIndex()); }

RecordChoice frmPCScope2::choice() const {
    // A snapshot of the page, so a run does not depend on widgets the user may change while it
    // goes on. gap comes from the bar and rateText from the box; the two differ while a typed rate
    // has not been entered.
    RecordChoice c;
    c.gap = hsbRate->vbValue();
    c.rateText = s(txtRate->text());
    c.samples = s(cboSamples->currentText());
    c.chanA = s(cboChanA->currentText());
    c.chanB = s(cboChanB->currentText());
    c.chanC = s(cboChanC->currentText());
    c.chanAIndex = cboChanA->listIndex();
    c.chanBIndex = cboChanB->listIndex();
    c.chanCIndex = cboChanC->listIndex();
    c.trigger = s(cboTrigger->currentText());
    c.triggerIndex = cboTrigger->listIndex();
    c.trigLevel = s(txtTrigLevel->text());
    c.preTrig = s(cboPreTrig->currentText());
    c.dirGreater = optDir(0).value();
    c.stateZero = optTrig(0).value();
    return c;
}

std::string frmPCScope2::BuildSerialRECORD() const { return buildSerialRECORD(choice()); }
std::string frmPCScope2::BuildSerialRECTRIG() const { return buildSerialRECTRIG(choice()); }

bool frmPCScope2::eventFilter(QObject* watched, QEvent* event) {
    // Turns key events into the number the KeyPress handlers take: 13 for both Enter keys, the
    // first character otherwise, and -1 for keys without text, which are passed over.
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        int key = (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) ? 13
                  : k->text().isEmpty()                                    ? -1
                                                                           : k->text().at(0).unicode();
        if (key >= 0) {
            int before = key;
            kit::guarded("frmPCScope2", [&] {
                if (watched == txtRate) txtRate_KeyPress(key);
                else if (watched == txtMax) txtMax_KeyPress(key);
                else if (watched == txtMin) txtMin_KeyPress(key);
            });
            // An Enter that the handler set to 0 stops here and does not reach the box or the
            // window; other keys go on to the box, whose text still has to change.
            if (before == 13 && key == 0 &&
                (watched == txtRate || watched == txtMax || watched == txtMin))
                return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        kit::guarded("frmPCScope2", [&] {
            if (watched == txtRate) txtRate_LostFocus();
            else if (watched == cboSamples) cboSamples_LostFocus();
            else if (watched == cboChanA) cboChanA_LostFocus();
            else if (watched == cboChanB) cboChanB_LostFocus();
            else if (watched == cboChanC) cboChanC_LostFocus();
        });
    } else if (event->type() == QEvent::MouseButtonPress && watched == lblStopMotion) {
        // The label serves as the text of the check box, so a click on it toggles the box.
        kit::guarded("frmPCScope2", [&] { chkStopMotion->setValue(chkStopMotion->value() ? 0 : 1); });
    } else if (event->type() == QEvent::MouseButtonRelease && watched == Chart1) {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() == Qt::RightButton)
            kit::guarded("frmPCScope2", [&] { Chart1_RButtonUp(static_cast<int>(m->position().x())); });
    }
    return kit::Screen::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Lamps and the recorder

void frmPCScope2::setLamp(QLabel* lamp, bool lit) { kit::setBackColor(*lamp, lit ? kLampLit : kLampUnlit); }

// Reads the colour back from the label, so a lamp's state must be set through setLamp alone.
bool frmPCScope2::lampLit(QLabel* lamp) const { return kit::backColor(*lamp) == kLampLit; }

void frmPCScope2::showLamps() {
    setLamp(imgRecRdy, recorder.lamps.ready);
    setLamp(imgRecing, recorder.lamps.recording);
    setLamp(imgRecDone, recorder.lamps.done);
}

void frmPCScope2::setProgress(int percent) {
    // A negative percent ends a fetch: the frame is hidden and put back to 0 for the next one.
    if (percent < 0) {
        fraProgress->hide();
        lblProgress->setText("0%");
        shpProgress->setValue(0);
        return;
    }
    fraProgress->show();
    shpProgress->setValue(percent);
    lblProgress->setText(q(vb::Format(percent, "##0") + "%"));
    // repaint draws at once, without waiting for the event loop, which a running fetch may hold
    // up.
    fraProgress->repaint();
}

void frmPCScope2::UpdateRecordStatus() {
    recorder.UpdateRecordStatus();
    showLamps();
}

void frmPCScope2::GetSerialRecording() {
    kit::HourglassPointer hourglass;
    recorder.GetSerialRecording();
    mSampleCount = recorder.sampleCount;
}

void frmPCScope2::GetSercosRecording() {
    kit::HourglassPointer hourglass;
    recorder.GetSercosRecording();
}

void frmPCScope2::ExecuteSercosRecord() {
    recorder.ExecuteSercosRecord(choice());
    showLamps();
}

// ---------------------------------------------------------------------------------------
// Record runs

bool frmPCScope2::busy(QPushButton* b) const { return kit::backColor(*b) == kBusy; }

// Called on the ways out of a run, whether or not it served the Bode page; anything but -1 in
// mBodeRecordMode means there is nothing to undo.
void frmPCScope2::BodeModeReset() {
    if (mBodeRecordMode != -1) return;
    panel->EndBodeArming();
    // UNITS goes back to the value the Bode page read when it armed the mode; nothing is
    // sent when that read failed, and nothing at all off-line.
    if (ctx_.g.gCommMode == kOnLine) {
        int16_t err = 0;
        if (!mBodeSavedUnits.empty()) CL::SendCommand("UNITS=" + mBodeSavedUnits, err, kQuiet);
        unitsKnown_ = false;
        err = 0;
        CL::SendCommand("PRBMODE=0", err, kShow);
    }
}

// Stands in for a drive when off-line: reads sample.chf from the working directory as an ordinary
// recording text. A missing, unreadable or invalid file gives false and leaves the chart alone.
bool frmPCScope2::importDemoChart() {
    std::error_code ec;
    if (!std::filesystem::exists("sample.chf", ec)) return false;
    auto text = loadCsv("sample.chf", ec);
    if (!text) return false;
    ParsedRecording p = parseRecording(*text);
    if (p.result != ParsedRecording::Result::Ok) return false;
    std::vector<std::vector<double>> series;
    for (auto& v : p.values) series.emplace_back(v.begin(), v.end());
    setChartValues(std::move(series), p.names);
    // Set before ApplyScale, which with auto-scale on takes the span from the axis to find the
    // grid step.
    Chart1->yAxis->setRangeUpper(2000);
    ApplyScale();
    Chart1->xAxis->grid()->setPen(QPen(kit::bgrToColor(0x808080), 0, Qt::DotLine));
    Chart1->replot();
    return true;
}

void frmPCScope2::offLineRun() {
    if (importDemoChart()) ctx_.shell.setCaption(*this, " PC Scope");
}

// Returns true once the done lamp is lit, and false when the screen closes or the run is
// cancelled. There is no time limit: a trigger that does not come is waited for until Cancel.
// recordRun tells a Record run, which a later Move-Record may supersede, from a Move-Record run,
// which ignores mRecordSuperseded.
bool frmPCScope2::waitForRecord(bool recordRun) {
    ++mWaiting;
    // The count goes down on each way out, including an exception; left raised, it would keep the
    // poll from running. It is a count, not a flag, since a run started inside a wait nests in it.
    struct Leave {
        int& w;
        ~Leave() { --w; }
    } leave{mWaiting};
    const Globals& g = ctx_.g;
    auto processMessages = [this](int restMs) {
        // User actions run only here, never inside a drive request of the poll.
        pausing_ = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (restMs > 0) restFor(restMs);
        pausing_ = false;
    };
    for (bool first = true;; first = false) {
        // Each pass rests a little, so a fast link does not keep the processor spinning.
        processMessages(first ? 0 : 20);
        // Closing is tested before cancelling, because Form_QueryUnload sets both marks and has
        // already dealt with the drive's recorder.
        if (mClosing) {
            BodeModeReset();
            return false;
        }
        // The Cancel button's handler runs inside processMessages above and cannot end this loop
        // itself; it leaves the mark that is found here.
        if (mCancelRecord || (recordRun && mRecordSuperseded)) {
            if (recordRun) kit::setBackColor(*pbtRecord, kNormal);
            int16_t err = 0;
            if (g.gControllerType != kSerialDrive) {
                TD::CancelSercosProcedure(kIdnRecordProc, err, kShow);
            } else {
                std::string v;
                CL::GetValue("RECRDY", v, err, kShow);
                if (err == 0 && replyNumber(v) == 0.0) {
                    err = 0;
                    CL::SendCommand("RECOFF", err, kShow);
                }
            }
            if (!recordRun) kit::setBackColor(*pbtMoveRec, kNormal);
            BodeModeReset();
            return false;
        }
        int16_t active = 0, err = 0;
        CL::GetDriveActive(active, err, kQuiet);
        if (err == 0) {
            kit::ChangeGuard<int16_t> guard(mSuppressEvents, -1);
            optEnable(active != 0 ? 1 : 0).setValue(true);
        }
        UpdateRecordStatus();
        // Tested right after the refresh, so the lamp shows the drive's present state and not that
        // of an earlier record.
        if (recorder.lamps.done) return true;
    }
}

void frmPCScope2::stopAfterRecord() {
    // The stop option applies to Record and Move-Record alike. On a serial drive the panel shows
    // the stop only if the command went through.
    if (!chkStopMotion->value()) return;
    if (ctx_.g.gControllerType != kSerialDrive) {
        TD::StopMotion();
        mStepActive = 0;
        return;
    }
    int16_t err = 0;
    CL::SendCommand("STOP", err, kShow);
    if (err == 0) panel->showStopped();
}

void frmPCScope2::fetchRecording() {
    // The caption *Record marks a run for the Bode page, whose values are fetched with UNITS=1.
    // The order is read, set, fetch and put back, whatever the fetch brought.
    const bool bode = pbtRecord->text() == "*Record";
    int16_t err = 0;
    std::string units;
    if (bode) {
        // UNITS goes back to what it was after the fetch.
        CL::GetValue("UNITS", units, err, kQuiet);
        err = 0;
        CL::SendCommand("UNITS=1", err, kQuiet);
    }
    if (ctx_.g.gControllerType != kSerialDrive)
        GetSercosRecording();
    else
        GetSerialRecording();
    if (bode) {
        err = 0;
        // A reply that was no number puts back 0, as a failed read does.
        const auto kept = replyNumber(units);
        const std::string back = kept ? vb::CStr(*kept) : "0";
        CL::SendCommand("UNITS=" + back, err, kQuiet);
        // The Play caption depends on UNITS, so the next poll pass reads it anew.
        unitsKnown_ = false;
    }
}

// A trigger on a variable compares it with the level: a level that is no number ("3x0", an
// empty box) arms nothing, rather than a trigger at the number it starts with or at 0.
bool frmPCScope2::trigLevelTyped() {
    // Immediate and state triggers do not use the level, so whatever stands in the box is accepted
    // for them.
    if (triggerKind(s(cboTrigger->currentText())) != TriggerKind::Variable) return true;
    return kit::takeTypedNumber(*txtTrigLevel, *lblTrigLevel).has_value();
}

// The set-up's typed values before anything is armed: the sample time (a controller's drive
// is given it as typed, whether Enter applied it or not) and the trigger level.
bool frmPCScope2::setupTyped() { return rateTyped() && trigLevelTyped(); }

void frmPCScope2::pbtRecord_Click() {
    // Nothing is armed until the run is on-line, the typed values are numbers and a pending record
    // may be cancelled. Then the recorder is armed, the wait runs, the motion is stopped if
    // chosen, and the recording is fetched and plotted. The white background set here turns away a
    // second click, which can arrive during the wait.
    Globals& g = ctx_.g;
    if (busy(pbtRecord)) return;
    kit::setBackColor(*pbtRecord, kBusy);
    kit::setBackColor(*pbtScale, kNormal);
    auto end = [&] {
        ctx_.shell.setCaption(*this, " PC Scope");
        kit::setMousePointer(kit::MousePointer::Default);
        kit::setBackColor(*pbtRecord, kNormal);
        BodeModeReset();
    };
    if (g.gCommMode != kOnLine) {
        offLineRun();
        kit::setBackColor(*pbtRecord, kNormal);
        BodeModeReset();
        return;
    }
    if (!setupTyped()) {
        kit::setBackColor(*pbtRecord, kNormal);
        BodeModeReset();
        return;
    }
    // A failed read (nullopt) counts as nothing pending and goes on to the arming.
    if (auto pending = recorder.RecordPending(false); pending && *pending) {
        UpdateRecordStatus();
        if (dlg::messageBox("The RECORD command is already active.\r\rIs it OK to cancel the "
                            "current RECORD?",
                            dlg::Buttons::OKCancel, dlg::Icon::Question, "Set Record") != dlg::Result::OK) {
            kit::setBackColor(*pbtRecord, kNormal);
            BodeModeReset();
            return;
        }
        recorder.CancelPendingRecord();
    }
    UpdateRecordStatus();
    kit::setMousePointer(kit::MousePointer::Hourglass);
    if (g.gControllerType != kSerialDrive) {
        ExecuteSercosRecord();
    } else {
        // One snapshot serves both commands, so RECORD and RECTRIG describe the same set-up;
        // RECTRIG is not sent when RECORD is refused.
        const RecordChoice c = choice();
        if (!recorder.SendSerialRecord(c) || !recorder.SendSerialRectrig(c)) {
            end();
            return;
        }
        showLamps();
    }
    kit::setMousePointer(kit::MousePointer::Default);
    // Cleared just before the wait, so a Cancel given to an earlier run does not end this one.
    mCancelRecord = 0;
    mRecordSuperseded = 0;
    if (!waitForRecord(true)) return;
    stopAfterRecord();
    UpdateRecordStatus();
    fetchRecording();
    PlotRecording();
    end();
}

void frmPCScope2::pbtMoveRec_Click() {
    // Arms the recorder and then starts a motion, so that the trigger can catch its beginning.
    // Before that the typed values are checked, a disabled drive is enabled if the user agrees,
    // and a pending record is cancelled, again after a question. Refusing either question ends the
    // run with no motion started.
    Globals& g = ctx_.g;
    if (busy(pbtMoveRec)) return;
    kit::setBackColor(*pbtScale, kNormal);
    if (g.gCommMode != kOnLine) {
        offLineRun();
        getStatistics();
        BodeModeReset();
        return;
    }
    const bool controller = g.gControllerType != kSerialDrive;
    // The motion's typed values first: one that is no number starts nothing, so neither the
    // drive is enabled nor a recording armed to wait for a motion that never comes. A SERCOS
    // drive always runs the step test; a VLSC axis the chosen step or jog (a move checks its
    // own values, a torque runs nothing); a serial drive the chosen motion.
    const int motion = !controller ? kit::selectedIndex(panel->optCommandType)
                       : g.gControllerType == kSercosDrive || panel->optCommandType(2).value() ? 2
                       : panel->optCommandType(1).value()                                       ? 1
                                                                                                 : -1;
    if (!setupTyped() || !panel->testMotionTyped(motion)) {
        BodeModeReset();
        return;
    }
    auto askEnable = [&]() {
        return dlg::messageBox("The Drive is in disable mode .\r\rIs it ok to enable the drive?",
                               dlg::Buttons::YesNo, dlg::Icon::Question,
                               "VELTRA TUNEDECK") == dlg::Result::Yes;
    };
    std::optional<bool> pending;
    int16_t err = 0;
    if (controller) {
        // A controller's drive uses the Move-Record reads here; a serial drive uses the same reads
        // as Record.
        pending = recorder.RecordPending(true);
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
    } else {
        std::string active;
        CL::GetValue("ACTIVE", active, err, kQuiet);
        // An enable state that is no number moves nothing: the drive's state is unknown.
        const auto activeState = err == 0 ? replyNumber(active) : std::nullopt;
        if (err == 0 && !activeState) return;
        if (activeState && *activeState == 0) {
            if (!askEnable()) return;
            err = 0;
            CL::SendCommand("EN", err, kShow);
            if (err != 0) return;
        }
        pending = recorder.RecordPending(false);
    }
    if (pending && *pending) {
        UpdateRecordStatus();
        if (dlg::messageBox("The RECORD command is already active.\r\rIs it OK to cancel the "
                            "current RECORD?",
                            dlg::Buttons::OKCancel, dlg::Icon::Question, "Set Record") != dlg::Result::OK) {
            mRecordSuperseded = 0;
            UpdateRecordStatus();
            BodeModeReset();
            return;
        }
        recorder.CancelPendingRecord();
        // A Record run may be waiting further down the call stack, since this click can be handled
        // inside its wait. The mark makes that run end, where it would otherwise go on to fetch
        // this run's recording.
        mRecordSuperseded = 1;
    }
    UpdateRecordStatus();
    kit::setBackColor(*pbtMoveRec, kBusy);
    kit::setMousePointer(kit::MousePointer::Hourglass);
    auto end = [&] {
        kit::setBackColor(*pbtMoveRec, kNormal);
        UpdateRecordStatus();
        kit::setMousePointer(kit::MousePointer::Default);
        BodeModeReset();
    };
    bool failed = false;
    if (controller) {
        // A SERCOS drive always runs the step test; a VLSC axis the chosen motion (none for
        // Torque), the jog always positive.
        TD::StopMotion();
        ExecuteSercosRecord();
        if (g.gControllerType == kSercosDrive || panel->optCommandType(2).value())
            pbtStep_Click();
        else if (panel->optCommandType(1).value())
            pbtJogPlus_Click();
        else if (panel->optCommandType(3).value())
            pbtMove_Click();
    } else {
        const RecordChoice c = choice();
        if (!recorder.SendSerialRecord(c)) {
            end();
            return;
        }
        UpdateRecordStatus();
        if (!recorder.SendSerialRectrig(c)) {
            end();
            return;
        }
        UpdateRecordStatus();
        // A motion refused before it was sent (a field that is no number) fails as a refused
        // command does: the record stays armed.
        std::string motion = BuildMotionCommand();
        int16_t e = motion.empty() ? int16_t{kCommDeviceError} : int16_t{0};
        if (!motion.empty()) CL::SendCommand(motion, e, kShow);
        failed = e != 0;
    }
    if (failed) {
        end();
        return;
    }
    mCancelRecord = 0;
    kit::setMousePointer(kit::MousePointer::Default);
    if (!waitForRecord(false)) return;
    stopAfterRecord();
    UpdateRecordStatus();
    presetChart();
    fetchRecording();
    PlotRecording();
    end();
}

void frmPCScope2::presetChart() {
    // For 1024 samples and a gap of 2 the marks stand 51 samples apart, and the first after 0
    // reads 51 x 0.001 = 0.051. Fewer than 512 samples skip this.
    const long n = static_cast<long>(vb::Val(s(cboSamples->currentText())));
    if (n < 512) return;
    // A long fetch shows the empty chart of the coming recording first, with its time axis.
    for (int i = 0; i < Chart1->graphCount(); ++i) Chart1->graph(i)->data()->clear();
    mSampleCount = static_cast<int32_t>(n);
    const long step = static_cast<long>(vb::RoundHalfEven(static_cast<double>(n) / 20));
    const double sampleTime = 0.0005 * hsbRate->vbValue();
    // sampleTime is captured by value, since the ticker outlives this call and the bar may move.
    Chart1->xAxis->setTicker(QSharedPointer<SpacedTicker>::create(
        Chart1->xAxis, static_cast<double>(std::max(1L, step)), [sampleTime](double k, double) {
            return q(vb::FormatDecimal(vb::CStr(std::round(k) * sampleTime), "0.000"));
        }));
    Chart1->xAxis->setRange(0, static_cast<double>(n - 1));
    Chart1->replot();
}

void frmPCScope2::pbtCancel_Click() {
    // The mark is set first and even off-line; a waiting run sees it at its next pass. The drive
    // is also told directly, because a record can be pending with no run waiting for it.
    const Globals& g = ctx_.g;
    mCancelRecord = 1;
    if (g.gCommMode != kOnLine) return;
    int16_t err = 0;
    if (g.gControllerType != kSerialDrive) {
        TD::CancelSercosProcedure(kIdnRecordProc, err, kShow);
    } else {
        std::string v;
        CL::GetValue("RECRDY", v, err, kShow);
        // With no record pending, neither RECOFF nor the STOP that goes with it is sent.
        if (err == 0 && replyNumber(v) == 0.0) {
            err = 0;
            CL::SendCommand("RECOFF", err, kShow);
            if (chkStopMotion->value()) {
                err = 0;
                CL::SendCommand("STOP", err, kShow);
            }
        }
    }
    UpdateRecordStatus();
}

void frmPCScope2::pbtRecUpdate_Click() { UpdateRecordStatus(); }

void frmPCScope2::chkStopMotion_Click() {
    ctx_.g.gStopMotionAfterRec = static_cast<int16_t>(chkStopMotion->value());
}

// ---------------------------------------------------------------------------------------
// Plot

void frmPCScope2::setChartValues(std::vector<std::vector<double>> series,
                                 const std::vector<std::string>& names) {
    // Replaces the curves and the values kept behind them. Scaling, cursor and statistics read
    // mSeries, so it must match the graphs. The x coordinate is the sample number, not the time;
    // the axis ticker turns it into seconds.
    mSeries = std::move(series);
    if (cursorLine_) {
        Chart1->removeItem(cursorLine_);
        // removeItem deletes the line, so the pointer must not be kept.
        cursorLine_ = nullptr;
    }
    Chart1->clearGraphs();
    for (size_t c = 0; c < mSeries.size(); ++c) {
        QCPGraph* gr = Chart1->addGraph();
        // There are three series colours, while a recording can hold up to six channels; the rest
        // are drawn black.
        gr->setPen(QPen(c < 3 ? kSeriesColors[c] : QColor(Qt::black)));
        gr->setName(c < names.size() ? q(names[c]) : QString());
        QVector<double> x(static_cast<int>(mSeries[c].size())), y(x.size());
        for (int i = 0; i < x.size(); ++i) {
            x[i] = i;
            y[i] = mSeries[c][static_cast<size_t>(i)];
        }
        // The x values ascend, so the plot is told to skip its sorting.
        gr->setData(x, y, true);
    }
    if (!mSeries.empty() && !mSeries[0].empty())
        Chart1->xAxis->setRange(0, static_cast<double>(mSeries[0].size() - 1));
}

void frmPCScope2::setYAxis(double min, double max, double step) {
    // A step of 0, which gridStep gives for small ranges, reaches the ticker as a request for the
    // automatic one.
    Chart1->yAxis->setRange(min, max);
    // The grid step when there is one, else the plot's own; labels in plain digits.
    Chart1->yAxis->setTicker(QSharedPointer<SpacedTicker>::create(Chart1->yAxis, step > 0 ? step : 0, valueLabel));
}

void frmPCScope2::PlotRecording() {
    // Draws whatever gRecordingText holds, whether fetched or loaded from a file. The text is
    // parsed in full before the chart is touched, so one that cannot be read leaves the old curves
    // in place. Restore puts the pointer back on each way out.
    struct Restore {
        ~Restore() { kit::setMousePointer(kit::MousePointer::Default); }
    } restore;
    ParsedRecording p = parseRecording(ctx_.g.gRecordingText);
    using R = ParsedRecording::Result;
    if (p.result == R::Incompatible) {
        dlg::messageBox("Error - This data is incompatible with the TUNEDECK.", dlg::Buttons::OK,
                        dlg::Icon::Critical, "PC SCOPE");
        return;
    }
    if (p.result == R::NothingToPlot) {
        dlg::messageBox("Error - Nothing to plot !", dlg::Buttons::OK, dlg::Icon::Critical, "PC SCOPE");
        pbtScale->setEnabled(false);
        return;
    }
    auto invalid = [] {
        dlg::messageBox("There has been an error due to invalid plot data.\rPlease save this plot "
                        "data to a file for analysis.",
                        dlg::Buttons::OK, dlg::Icon::Critical, "Plot Data");
    };
    if (p.result != R::Ok) {
        invalid();
        return;
    }
    pbtScale->setEnabled(true);
    mSampleCount = p.samples;
    mChannelCount = static_cast<int32_t>(p.values.size());
    std::vector<std::vector<double>> series;
    double lo = 0, hi = 0;
    bool any = false;
    for (auto& v : p.values) {
        series.emplace_back(v.begin(), v.end());
        for (float x : v) {
            // The first value sets both ends; starting from 0 would pull 0 into the range of data
            // such as 500..600.
            if (!any) lo = hi = x, any = true;
            lo = std::min<double>(lo, x);
            hi = std::max<double>(hi, x);
        }
    }
    setChartValues(std::move(series), p.names);

    // With auto-scale on, data from -230 to 230 takes the axis to -250..250; otherwise the two
    // boxes give the ends as they stand.
    YRange r = chkAuto->value() ? autoYRange(lo, hi)
                                : manualYRange(vb::Val(s(txtMin->text())), vb::Val(s(txtMax->text())));
    if (!chkAuto->value()) {
        kit::setForeColor(*txtMax, 0);
        kit::setForeColor(*txtMin, 0);
    }
    if (!r.valid) {
        invalid();
        return;
    }
    setYAxis(r.min, r.max, r.step);

    const long gap = p.gap;
    // gap is captured by value because p is gone when the axis is drawn again. With a gap of 2,
    // sample 100 reads 0.100.
    Chart1->xAxis->setTicker(QSharedPointer<SpacedTicker>::create(
        Chart1->xAxis, static_cast<double>(labelStep(p.samples)),
        [gap](double k, double) { return q(xLabel(std::lround(k), gap)); }));
    Chart1->replot();
    getStatistics();
}

void frmPCScope2::ApplyScale() {
    // Finds a new grid step; the axis's range does not change here. The span comes from the axis
    // with auto-scale on and from the boxes otherwise, so a caller sets the axis first. A span of
    // 0 has no step and keeps the present ticker.
    double mx, mn;
    if (chkAuto->value()) {
        mx = Chart1->yAxis->range().upper;
        mn = Chart1->yAxis->range().lower;
    } else {
        mx = vb::Val(s(txtMax->text()));
        mn = vb::Val(s(txtMin->text()));
        kit::setForeColor(*txtMax, 0);
        kit::setForeColor(*txtMin, 0);
    }
    if (auto step = gridStep(static_cast<float>(mx - mn)))
        setYAxis(Chart1->yAxis->range().lower, Chart1->yAxis->range().upper, *step);
    Chart1->replot();
}

// The scale boxes take a number as every typed number is taken: a text that only starts with
// one ("3x0") is refused with the kit's box, and the plot keeps its scale.
std::optional<double> frmPCScope2::scaleTyped(QLineEdit& box) {
    QWidget& button = &box == txtMax ? static_cast<QWidget&>(*pbtUp) : static_cast<QWidget&>(*pbtDown);
    return kit::takeTypedNumber(box, button, &box == txtMax ? "Y-axis maximum" : "Y-axis minimum");
}

bool frmPCScope2::scaleBoxesTyped() {
    // With auto-scale on the boxes are not read and so not checked. A refused maximum ends the
    // test, so one message appears at a time.
    return chkAuto->value() || (scaleTyped(*txtMax) && scaleTyped(*txtMin));
}

void frmPCScope2::pbtUp_Click() {
    // Moves both ends through rangeUp. With auto-scale off the new ends also go into the boxes, as
    // ApplyScale reads them there.
    if (!scaleBoxesTyped()) return;
    double mx, mn;
    if (chkAuto->value()) {
        mx = rangeUp(Chart1->yAxis->range().upper);
        mn = rangeUp(Chart1->yAxis->range().lower);
    } else {
        mx = rangeUp(vb::Val(s(txtMax->text())));
        mn = rangeUp(vb::Val(s(txtMin->text())));
        txtMax->setText(q(vb::CStr(mx)));
        txtMin->setText(q(vb::CStr(mn)));
        kit::setForeColor(*txtMax, 0);
        kit::setForeColor(*txtMin, 0);
    }
    Chart1->yAxis->setRange(mn, mx);
    ApplyScale();
    // The pause after a scale step keeps the window painting and holds input.
    idleSleep(std::chrono::milliseconds(100));
}

void frmPCScope2::pbtDown_Click() {
    // Halves both ends: 250 becomes 125, then 62. An axis maximum that would fall below 1 is
    // refused with a beep before a box is read.
    if (downRefused(Chart1->yAxis->range().upper)) {
        dlg::beep();
        return;
    }
    if (!scaleBoxesTyped()) return;
    double mx, mn;
    if (chkAuto->value()) {
        mx = rangeDown(Chart1->yAxis->range().upper);
        mn = rangeDown(Chart1->yAxis->range().lower);
    } else {
        mx = rangeDown(vb::Val(s(txtMax->text())));
        mn = rangeDown(vb::Val(s(txtMin->text())));
        txtMax->setText(q(vb::CStr(mx)));
        txtMin->setText(q(vb::CStr(mn)));
        kit::setForeColor(*txtMax, 0);
        kit::setForeColor(*txtMin, 0);
    }
    Chart1->yAxis->setRange(mn, mx);
    ApplyScale();
    // The pause after a scale step keeps the window painting and holds input.
    idleSleep(std::chrono::milliseconds(100));
}

void frmPCScope2::txtMax_KeyPress(int& keyAscii) {
    // Grey shows a text that the axis does not use yet. Enter is marked as used before the number
    // is checked, so a refused text does not send the key on as well.
    if (keyAscii != 13) {
        kit::setForeColor(*txtMax, kGrey);
        return;
    }
    keyAscii = 0;
    const auto typed = scaleTyped(*txtMax);
    if (!typed) return;
    Chart1->yAxis->setRangeUpper(*typed);
    ApplyScale();
    kit::setForeColor(*txtMax, 0);
    keyAscii = 0;
}

void frmPCScope2::txtMin_KeyPress(int& keyAscii) {
    if (keyAscii != 13) {
        kit::setForeColor(*txtMin, kGrey);
        return;
    }
    keyAscii = 0;
    const auto typed = scaleTyped(*txtMin);
    if (!typed) return;
    Chart1->yAxis->setRangeLower(*typed);
    ApplyScale();
    kit::setForeColor(*txtMin, 0);
    keyAscii = 0;
}

void frmPCScope2::pbtScale_Click() {
    // A single channel has nothing to be matched to. The scaled copy replaces mSeries and so the
    // values the cursor shows; gRecordingText and the statistics already worked out keep the
    // recorded values, so a new PlotRecording undoes the scaling.
    if (mChannelCount == 1) return;
    kit::setBackColor(*pbtScale, kYellow);
    std::vector<std::vector<double>> v = mSeries;
    scaleChannels(v);
    std::vector<std::string> names;
    // Read before setChartValues, which clears the graphs that hold the names.
    for (int i = 0; i < Chart1->graphCount(); ++i) names.push_back(s(Chart1->graph(i)->name()));
    const QCPRange y = Chart1->yAxis->range();
    auto ticker = Chart1->yAxis->ticker();
    setChartValues(std::move(v), names);
    Chart1->yAxis->setRange(y);
    Chart1->yAxis->setTicker(ticker);
    Chart1->replot();
}

void frmPCScope2::pbtEnlarge_Click() {
    // The caption is the state: Chart1_RButtonUp and chkShowTools_Click rely on it as well, so its
    // wording cannot change here alone.
    if (pbtEnlarge->text().contains("Enlarge")) {
        tbpRecord->hide();
        enlarged_ = true;
        Chart1->setMinimumSize(kit::twipsToPixelsX(9495, this), kit::twipsToPixelsY(6135, this));
        pbtEnlarge->setText("Reduce Plot");
        pbtEnlarge->setToolTip("Click to Reduce the Plot Size");
        chkShowTools->setEnabled(true);
        for (auto* t : txtPos) t->clear();
        // 3480 twips give the control frame its full height, 510 its first row.
        setControlFrameHeight(chkShowTools->value() != 0 ? 3480 : 510);
        fraStat->show();
    } else {
        enlarged_ = false;
        Chart1->setMinimumSize(kit::twipsToPixelsX(7815, this), kit::twipsToPixelsY(3735, this));
        setControlFrameHeight(3480);
        pbtEnlarge->setText("Enlarge Plot");
        pbtEnlarge->setToolTip("Click to Enlarge the Plot Size");
        chkShowTools->setEnabled(false);
        tbpRecord->show();
        fraStat->hide();
    }
}

void frmPCScope2::chkShowTools_Click() {
    // Outside the enlarged view the frame keeps its full height, whatever the box says.
    if (pbtEnlarge->text().contains("Reduce")) setControlFrameHeight(chkShowTools->value() != 0 ? 3480 : 510);
}

// The enlarged plot leaves the control frame one row high unless "Show Buttons" is checked:
// the record buttons below that row are then out of sight, not moved.
void frmPCScope2::setControlFrameHeight(int twips) {
    fraControl->setFixedHeight(kit::twipsToPixelsY(twips, this));
}

void frmPCScope2::Check1_Click() {
    for (int c = 0; c < 3; ++c) {
        txtStat[size_t(c)]->setVisible(Check1->value() != 0);
        txtPos[size_t(c)]->setVisible(Check1->value() != 0);
    }
}

void frmPCScope2::Chart1_RButtonUp(int x) {
    // Places the cursor at the sample nearest to a right click and shows each channel's value
    // there. Clicks beside the plot area and recordings under 16 samples do nothing.
    QCPAxisRect* area = Chart1->axisRect();
    if (x > area->right() || x < area->left()) return;
    if (mSeries.empty() || mSeries[0].size() < 16) return;
    // The caption is set by hand so that pbtEnlarge_Click enlarges even when the plot is enlarged
    // already; called plainly it would switch back.
    pbtEnlarge->setText("Enlarge");
    pbtEnlarge_Click();
    fraStat->show();
    const size_t ref = mSeries.size() > 1 ? 1 : 0;
    std::vector<int> xs;
    xs.reserve(mSeries[ref].size());
    for (size_t i = 0; i < mSeries[ref].size(); ++i)
        xs.push_back(static_cast<int>(std::lround(Chart1->xAxis->coordToPixel(static_cast<double>(i)))));
    auto point = nearestPoint(xs, x);
    if (!point) return;
    if (!cursorLine_) cursorLine_ = new QCPItemStraightLine(Chart1);
    // Two points with the same x give a vertical line, which the plot draws over its full height.
    cursorLine_->point1->setCoords(static_cast<double>(*point), 0);
    cursorLine_->point2->setCoords(static_cast<double>(*point), 1);
    Chart1->replot();
    for (size_t c = 0; c < 3; ++c) {
        if (c < mSeries.size() && *point < mSeries[c].size())
            txtPos[c]->setText(q(vb::CStr(mSeries[c][*point])));
        kit::setBackColor(*lblColor[c], kit::colorToBgr(kSeriesColors[c]));
    }
    cboFunc_click();
}

void frmPCScope2::getStatistics() {
    // The figures are worked out here once and kept; choosing another statistic then just reads
    // mStatistics. Channels without a series hold nullopt and read N/A.
    for (size_t c = 0; c < 3; ++c)
        mStatistics[c] = c < mSeries.size() ? statistics(mSeries[c]) : std::nullopt;
    for (int c = 0; c < 3; ++c) kit::setBackColor(*lblColor[size_t(c)], kit::colorToBgr(kSeriesColors[c]));
    cboFunc_click();
}

void frmPCScope2::cboFunc_click() { showStatistic(); }

void frmPCScope2::showStatistic() {
    // A text that is no statistic, as can stand in the list while the user types, leaves the
    // fields as they were.
    if (auto st = statisticOf(s(cboFunc->currentText()))) {
        for (size_t c = 0; c < 3; ++c)
            txtStat[c]->setText(mStatistics[c] ? q(vb::CStr((*mStatistics[c])[*st])) : "N/A");
    }
    // Counts from the channel lists, not from the chart: with B chosen and C on NONE the count is
    // 2, and the third row reads N/A.
    const int shown = recordedChannels(s(cboChanB->currentText()), s(cboChanC->currentText()));
    for (int c = shown; c < 3; ++c) {
        txtPos[size_t(c)]->setText("N/A");
        txtStat[size_t(c)]->setText("N/A");
    }
}

void frmPCScope2::pbtTerm_Click() {
    // The callback identifies the drive anew before it repeats the tab and limit set-up of
    // Form_Load, so that the pages fit the drive as it is then. The page in view is activated and
    // laid out again last.
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        kit::setMousePointer(kit::MousePointer::Hourglass);
        TD::IdentifyDrive();
        // Replies still waiting on the line are dropped, so they are not taken for answers to the
        // requests that follow.
        CL::FlushSerialInput();
        ConfigureTabs();
        TD::InitVelocityGainLimits();
        SetupVGainControls();
        TD::InitPositionGainLimits();
        SetupPGainControls();
        int page = tbpRecord->activePage() < 0 ? 0 : tbpRecord->activePage();
        int unused = 0;
        tbpRecord_TabPageActivate(page, unused);
        tbpRecord_TabPageShown(page);
        SetupMotionLimits();
        ctx_.shell.setCaption(*this, " PC Scope");
        kit::setMousePointer(kit::MousePointer::Default);
    });
}

void frmPCScope2::pbtExit_Click() { unload(); }

// ---------------------------------------------------------------------------------------
// CSV files and Play

void frmPCScope2::SaveCsv(const std::string& fileSpec) {
    // Tries again as often as the user agrees. The pointer is put back here after success; after
    // giving up, Restore in pbtCSV_Click does it.
    kit::setMousePointer(kit::MousePointer::Hourglass);
    for (;;) {
        files::WriteStep failed{};
        std::error_code ec = saveCsv(fileSpec, ctx_.g.gRecordingText, failed);
        if (!ec) break;
        if (dlg::messageBox(files::failedStepText(failed) + fileSpec + "\r" + ec.message() + "\rTry Again?",
                            dlg::Buttons::OKCancel, dlg::Icon::Question, "Save File") != dlg::Result::OK)
            return;
    }
    kit::setMousePointer(kit::MousePointer::Default);
}

void frmPCScope2::pbtCSV_Click(int index) {
    Globals& g = ctx_.g;
    dlg::FileDialogRequest r;
    r.kind = index == 0 ? dlg::FileDialogKind::Open : dlg::FileDialogKind::Save;
    r.fileName = g.gCsvFileName;
    r.filter = "Scope Files|*.CSV|All Files|*.*";
    auto chosen = dlg::fileDialog(r);
    // Puts the pointer back on each of the returns below, also when the dialog or a retry is given
    // up.
    struct Restore {
        ~Restore() { kit::setMousePointer(kit::MousePointer::Default); }
    } restore;
    if (!chosen.ok) return;
    if (index == 1) {
        g.gCsvFileName = chosen.fileName;
        ctx_.shell.setCaption(*this, " PC Scope: " + chosen.fileName);
        SaveCsv(chosen.fileName);
        return;
    }
    kit::setMousePointer(kit::MousePointer::Hourglass);
    std::optional<std::string> text;
    for (;;) {
        std::error_code ec;
        text = loadCsv(chosen.fileName, ec);
        if (text) break;
        if (dlg::messageBox("Error opening the file: " + chosen.fileName + "\r" + ec.message() +
                                "\rTry Again?",
                            dlg::Buttons::OKCancel, dlg::Icon::Question, "Open File") != dlg::Result::OK)
            return;
    }
    // The file name and caption change only once the file was read.
    g.gCsvFileName = chosen.fileName;
    ctx_.shell.setCaption(*this, " PC Scope: " + chosen.fileName);
    kit::setMousePointer(kit::MousePointer::Default);
    // Held before it is plotted, so a file that cannot be plotted still becomes the recording that
    // Save writes.
    g.gRecordingText = std::move(*text);
    PlotRecording();
}

void frmPCScope2::pbtPlay_Click() {
    Globals& g = ctx_.g;
    kit::setBackColor(*pbtScale, kNormal);
    kit::setBackColor(*pbtPlay, kBusy);
    // Drawn at once: the fetch below keeps this handler busy, and the busy colour might otherwise
    // appear too late.
    fraControl->repaint();
    if (g.gCommMode == kOnLine) {
        UpdateRecordStatus();
        if (lampLit(imgRecDone)) {
            if (g.gControllerType != kSerialDrive)
                GetSercosRecording();
            else
                GetSerialRecording();
            PlotRecording();
            ctx_.shell.setCaption(*this, " PC Scope");
        } else {
            dlg::messageBox("There is no recorded data in the drive that can be retrieved.\r\rYou "
                            "must first record data before playing it back.",
                            dlg::Buttons::OK, dlg::Icon::Information, "No Recorded Data Available");
        }
        kit::setBackColor(*pbtPlay, kNormal);
        fraControl->repaint();
        return;
    }
    if (importDemoChart()) ctx_.shell.setCaption(*this, " PC Scope");
    kit::setBackColor(*pbtPlay, kNormal);
    fraControl->repaint();
    // PlotRecording ends with the statistics but importDemoChart does not, so they are worked out
    // here.
    getStatistics();
}

}  // namespace tunedeck::configurator
