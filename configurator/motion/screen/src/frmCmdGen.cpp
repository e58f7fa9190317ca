/*
 * Runs the screen that sends motion commands to a drive: moves, presets, homing, jog, step and
 * torque, with a page for accel and decel settings. Loading asks the drive for its opmode and
 * hides the pages that mode cannot use. Showing a page then reads its values and arranges its
 * labels, and a repeated poll keeps lamps and positions current. Button handlers check the typed
 * fields, build the command text through the motion helpers and send it when on line. Two counters
 * join these paths: mSuppressClicks keeps program-made option changes from acting as clicks, and
 * mSuppressPageEvents keeps tab changes from reading the drive.
 */
#include "motion/frmCmdGen.h"

#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/guards.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "loopkit/loop_commands.h"
#include "loopkit/screen_steps.h"
#include "motion/commands.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "screens/help.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include <functional>
#include <initializer_list>
#include <optional>

namespace tunedeck::configurator {

// Static, so the count belongs to the class and not to one screen. The passes see 0 once, then 1,
// 2, 3, 1, 2, 3 and so on, which lets pollPass spread its slower reads over three passes.
int16_t frmCmdGen::mPollPass = 0;
// Set once a step procedure has started and cleared when it is stopped. Being static it outlives
// the screen, and Form_Load leaves it alone, so a step started earlier is still known when the
// screen is opened again.
int16_t frmCmdGen::mStepActive = 0;
// The device the step was started on. It means something only while mStepActive is set; both the
// close and the step stop compare it with the current device.
int32_t frmCmdGen::mStepDevice = 0;

using namespace screen_steps;

namespace {

constexpr const char* kCaptionSuffix = " Command Generator";
constexpr const char* kRefusalTitle = "Exit the Command Generator Screen";
constexpr const char* kBoxTitle = "Command Generator";

QPixmap lamp(bool lit) {
    QPixmap p(27, 27);
    // A new QPixmap has undefined contents, so it is cleared first; the corners around the circle
    // stay transparent.
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(lit ? QColor(255, 230, 0) : QColor(70, 70, 70));
    painter.drawEllipse(3, 3, 21, 21);
    return p;
}

// Enter in a plain text box runs `enter` and goes no further (not to the dialog's default
// button); other keys are typed as usual.
class EnterFilter : public QObject {
public:
    // The box passed as parent owns the filter, so Qt deletes both together.
    EnterFilter(QObject* parent, std::function<void()> enter) : QObject(parent), enter_(std::move(enter)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        // Qt reports the main Enter key as Key_Return and the keypad one as Key_Enter; both have
        // to count.
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        // An empty function is allowed: Enter is then swallowed without doing anything.
        if (enter_) enter_();
        return true;
    }

private:
    std::function<void()> enter_;
};

// The bar holds the limits of its field after the constructor has set them, so every later check
// of the text uses the same range as the bar.
motion::FieldRange rangeOf(const kit::ScrollBar& bar) { return {bar.vbMin(), bar.vbMax()}; }

} // namespace

// The order matters: setupUi creates the controls, the arrays are bound to them next, and only
// then can the helper objects and handlers be given those controls.
frmCmdGen::frmCmdGen(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optSysMotion", optSysMotion);
    kit::bindArray(*this, "optHOMETYPE", optHOMETYPE);
    kit::bindArray(*this, "optPROFMODE", optPROFMODE);
    kit::bindArray(*this, "optActFault", optActFault);
    kit::bindArray(*this, "pbtMoveStop", pbtMoveStop);
    kit::bindArray(*this, "txtMIDIST", txtMIDIST);
    kit::bindArray(*this, "txtMISPEED", txtMISPEED);
    kit::bindArray(*this, "txtMoveLabel", txtMoveLabel);
    for (auto [name, arr] : {std::pair{"imgINPOS", &imgINPOS}, {"imgSTOPPED", &imgSTOPPED},
                             {"imgIssettled", &imgIssettled}, {"lblissettled", &lblissettled}, {"lblPRD", &lblPRD},
                             {"lblPFB", &lblPFB}})
        kit::bindArray(*this, QString::fromLatin1(name), *arr);
    // The control names count from 1 while n counts from 0: n = 0 takes element 2 of imgIN1 and
    // element 1 of cboIN1MODE.
    for (int n = 0; n < 3; ++n) {
        imgIN[n] = kit::formControl<QLabel>(*this, kit::arrayName(QStringLiteral("imgIN%1").arg(n + 1), 2));
        cboINMODE[n] = kit::formControl<kit::ComboBox>(*this, kit::arrayName(QStringLiteral("cboIN%1MODE").arg(n + 1), 1));
    }

    // The position in this list is the page number used in the rest of the code, both as bare
    // numbers (0 to 5) and through the page constants. A changed order here would hide and refresh
    // the wrong pages.
    addPages(*tbpCmdGen, {{"&Immediate Moves", page0}, {"&Preset/Triggered Moves", page1}, {"&Homing", page2},
                          {"&Jog/Step Command", page3}, {"&Torque Command", page4}, {"&Accel/Decel Settings", page5}});
    tbpCmdGen->setTabsPerRow(6);
    setPageControl(tbpCmdGen);
    tbpCmdGen->TabPageActivate = [this](int& page, int& unused) { tbpCmdGen_TabPageActivate(page, unused); };
    tbpCmdGen->TabPageShown = [this](int page) { tbpCmdGen_TabPageShown(page); };

    // The three helpers are given mSuppressClicks, the same counter the click handlers here test,
    // so a change made by one part is recognised by the others.
    inputs_ = std::make_unique<motion::InputModeLists>(motion::CommandScreen::Generator, cboINMODE, mSuppressClicks);
    motion::HomingControls hc = motion::HomingControlsOf(*this);
    homing_ = std::make_unique<motion::HomingSettings>(motion::CommandScreen::Generator, hc, mSuppressClicks);
    motion::AccelControls ac = motion::AccelControlsOf(*this);
    ac.fra3DMCAccProps = fra3DMCAccProps;
    accel_ = std::make_unique<motion::AccelSettings>(motion::CommandScreen::Generator, ac, mSuppressClicks);

    // Parameter boxes.
    const std::pair<kit::ParameterBox*, const char*> boxes[] = {
        {txtPEINPOS, "PEINPOS"},   {txtMAPOS, "MAPOS"},     {txtMASPEED, "MASPEED"},   {txtHOMESPD, "HOMESPD"},
        {txtMISPEED0, "MISPEED0"}, {txtACC, "ACC"},         {txtDEC, "DEC"},           {txtDECSTOP, "DECSTOP"},
        {txtDISSPEED, "DISSPEED"}, {txtDISTIME, "DISTIME"}, {txtDISDELAY, "DISDELAY"}, {txtPROFSCRV, "PROFSCRV"}};
    // The variable name ties a box to a drive value; readInto is later given the same names when
    // the preset page is refreshed.
    for (auto [box, name] : boxes) {
        box->setLink(ctx_.driveLink());
        box->setVariable(name);
    }
    txtPEINPOS->setReadBack(kit::ReadBack::Numeric);
    for (int i = 0; i < 16; ++i) {
        for (bool distance : {true, false}) {
            kit::ParameterBox* box = distance ? txtMIDIST[i] : txtMISPEED[i];
            box->setLink(ctx_.driveLink());
            box->setVariable(motion::PresetQuery(distance, i));
            box->setToolTip(q(motion::PresetQuery(distance, i)));
            // The lambda outlives the loop, so distance and i are captured by value. Box 3 of the
            // distances then calls presetEnter(true, 3).
            box->Enter = [this, distance, i] { presetEnter(distance, i); };
        }
        txtMoveLabel[i]->setFocusPolicy(Qt::NoFocus);
    }

    // Scroll-bar fields: ranges, steps, design positions.
    struct Field {
        QLineEdit* box;
        kit::ScrollBar* bar;
        motion::FieldRange range;
        int small, large, position;
    };
    const Field fields[] = {{txtJog, hsbJog, motion::kJogSpeed, 10, 100, 100},
                            {txtJTime, hsbJTime, motion::kJogTime, 100, 1000, 0},
                            {txtV1, hsbV1, motion::kStepSpeed, 10, 100, 100},
                            {txtT1, hsbT1, motion::kStepTime, 100, 1000, 100},
                            {txtV2, hsbV2, motion::kStepSpeed, 10, 100, -100},
                            {txtT2, hsbT2, motion::kStepTime, 100, 1000, 100},
                            {txtTorque, hsbTorque, motion::kTorque, 10, 100, 100}};
    for (const auto& f : fields) {
        f.bar->setVbRange(static_cast<int>(f.range.min), static_cast<int>(f.range.max));
        f.bar->setSmallChange(f.small);
        f.bar->setLargeChange(f.large);
        // The position is set before Change is assigned below, so placing the bar at its start
        // does not rewrite the text in the box.
        f.bar->setVbValue(f.position);
        f.bar->setTracking(false);  // only a completed drag counts
        QLineEdit* box = f.box;
        kit::ScrollBar* bar = f.bar;
        bar->Change = [this, box, bar] { scrollBarChange(*box, *bar); };
        box->installEventFilter(new EnterFilter(box, [this, box, bar] { scrollFieldEnter(*box, *bar); }));
    }
    // These boxes have no scroll bar to follow. Enter does nothing in them, so a half-filled move
    // cannot be started from the keyboard through a default button.
    for (QLineEdit* box : {txtMIDistance, txtMIVelocity, txtMAPosition, txtMAVelocity})
        box->installEventFilter(new EnterFilter(box, {}));

    // Handlers.
    motion::WireSharedFrame(*this);
    optSysMotion.Click = [this](int i) { optSysMotion_Click(i); };
    // The input lists count inputs from 1, hence n + 1.
    for (int n = 0; n < 3; ++n) cboINMODE[n]->Click = [this, n] { inputs_->Click(n + 1); };
    pbtMCAxisAccel->Click = [this] { pbtMCAxisAccel_Click(); };
    pbtJogMinus->Click = [this] { pbtJog_Click(false); };
    pbtJogPlus->Click = [this] { pbtJog_Click(true); };
    pbtJogStop->Click = [this] { pbtJogStop_Click(); };
    pbtTorqueMinus->Click = [this] { pbtTorque_Click(false); };
    pbtTorquePlus->Click = [this] { pbtTorque_Click(true); };
    pbtTorqueStop->Click = [this] { pbtTorqueStop_Click(); };
    pbtStep->Click = [this] { pbtStep_Click(); };
    pbtStepStop->Click = [this] { pbtStepStop_Click(); };
    pbtMI->Click = [this] { pbtMI_Click(); };
    pbtMA->Click = [this] { pbtMA_Click(); };
    pbtMH->Click = [this] { pbtMH_Click(); };
    for (auto* b : pbtMoveStop) b->Click = [this] { pbtMoveStop_Click(); };

    // Room for the texts the screen puts in.
    for (QLabel* l : {lblMIVelocityMax, lblMAVelocityMax, lblMASPEEDMax, lblHOMESPDMax, lblHOMESPDMin})
        kit::fitTexts(*l, {QStringLiteral("-2147483648")});
    for (QLabel* l : lblPRD) kit::fitTexts(*l, {QStringLiteral("-2147483648")});
    for (QLabel* l : lblPFB) kit::fitTexts(*l, {QStringLiteral("-2147483648")});
    // The drive's values show once read: until then their labels are empty.
    kit::startReadOutsEmpty({lblPRD[0], lblPRD[1], lblPRD[2], lblPFB[0], lblPFB[1], lblPFB[2], lblDIPeak});
    for (QLineEdit* box : {txtJog, txtJTime, txtV1, txtT1, txtV2, txtT2, txtTorque})
        kit::fitTexts(*box, {QStringLiteral("-12000.5")});
    kit::fitTexts(*lblHOMESTATE, {q(motion::HomeStateTexts()[2])});
    // The pictures show what the boxes beside them will command, as they are typed.
    imgJog->showJog(txtJog, txtJTime);
    imgStep->showStep(txtV1, txtT1, txtV2, txtT2);
}

frmCmdGen::~frmCmdGen() = default;

// The name buffer starts zeroed, so without the library function the name comes out empty. The
// whole buffer is copied first and then cut at the first NUL.
std::string frmCmdGen::axisName() const {
    const auto& api = vqApi();
    char name[100] = {};
    if (api.VQGetDeviceName) api.VQGetDeviceName(ctx_.g.gCurrentDevice, name, sizeof name);
    return vbrt::TrimAtNul(std::string(name, sizeof name));
}

// ---- LEDs ----

int frmCmdGen::ledState(const QLabel& led) { return led.property("ledState").toInt(); }

// Starts each lamp lit and records state 1 with it. Picture and property must always be set
// together, because setLed trusts the property when it decides whether to repaint.
void frmCmdGen::InitLedImages() {
    std::vector<QLabel*> leds;
    for (auto* l : imgINPOS) leds.push_back(l);
    for (auto* l : imgSTOPPED) leds.push_back(l);
    for (auto* l : imgIssettled) leds.push_back(l);
    for (auto* l : imgIN) leds.push_back(l);
    for (QLabel* l : leds) {
        l->setPixmap(lamp(true));
        l->setProperty("ledState", 1);
    }
}

void frmCmdGen::setLed(QLabel* led, const std::string& reply) {
    // A reply that is no number, or neither 0 nor 1, leaves the LED as it is.
    const auto n = replyNumber(reply);
    if (!n) return;
    // Rounding comes before the test, with halves going to the even number: 0.5 counts as 0 and
    // 1.4 as 1, while 1.5 becomes 2 and is ignored.
    const double v = vbrt::RoundHalfEven(*n);
    if (v != 0 && v != 1) return;
    const int state = static_cast<int>(v);
    if (ledState(*led) == state) return;  // an unchanged state is not repainted
    led->setPixmap(lamp(state == 1));
    led->setProperty("ledState", state);
}

// ---- life cycle ----

void frmCmdGen::Form_Load() {
    auto& g = ctx_.g;
    // Cleared so that the next Form_Activate does its first-show work again; mClosing is cleared
    // so that pollPass runs again.
    mActivated = 0;
    mClosing = 0;
    mSuppressPageEvents = 0;
    mSuppressClicks = 0;
    g.gCmdGenOpen = 1;
    // Every page back before the road's and the mode's are chosen (done here rather than as
    // the screen closes, where the tab rows changing would resize a window still shown).
    ShowAllTabPages();
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    InitLedImages();
    const int kind = g.gControllerType;
    fra3DSysEnable->setVisible(kind == kSercosDrive);
    pbtTerminal->setVisible(kind != kSercosDrive);
    // On a serial drive the button depends on the amplifier type; with any other controller it is
    // shown.
    pbtLinCvt->setVisible(kind != kSerialDrive || g.gAmplifierType == 1);
    homing_->Load();
    loadLimitLabels();
    inputs_->FillInputModeLists();
    // False means that the screen has already been told to unload, so the rest of the load must
    // not run.
    if (!ConfigureTabsForOpmode()) return;
    accel_->Load();
    step([&] {
        std::optional<std::string> max;
        // A serial drive is asked by variable name, the other kinds by IDN. Off line max stays
        // empty, which leads to the fixed 12000 below.
        if (onLine()) max = kind == kSerialDrive ? readValue("VMAX") : readIdn(91, 6);
        // A maximum that is no number is a failed read.
        const auto n = max ? replyNumber(*max) : std::nullopt;
        if (n) {
            lblMASPEEDMax->setText(q(vbrt::CStr(*n)));
        } else {
            lblMASPEEDMax->setText(QStringLiteral("12000"));
            // Only an on-line read that gave no number also replaces the absolute move limit. Off
            // line that label keeps the text loadLimitLabels gave it.
            if (onLine()) lblMAVelocityMax->setText(QStringLiteral("12000"));
        }
    });
    // On line this label stays empty until the torque page is refreshed, which reads the real
    // value.
    if (!onLine()) lblDIPeak->setText(QStringLiteral("6.0"));
    int page = tbpCmdGen->activePage();
    int unused = 0;
    // Refreshes the page that is current at load by a direct call, since no tab change happens
    // that would do it.
    if (page >= 0) tbpCmdGen_TabPageActivate(page, unused);
    ctx_.shell.setBusy(false);
}

void frmCmdGen::loadLimitLabels() {
    auto& g = ctx_.g;
    // The variable's name serves as the text when there is no value to show. It stays for a Sercos
    // drive, for a serial drive with amplifier type 1, when off line and after a failed read.
    QString text = QStringLiteral("VLIM");
    if (g.gControllerType == kVlscAxis) {
        text = QStringLiteral("VLim");
        if (onLine())
            if (const auto v = readNumber("VLIM")) text = q(vbrt::CStr(*v));
    } else if (g.gControllerType == kSerialDrive && g.gAmplifierType != 1) {
        text = QStringLiteral("VLim");
        if (onLine())
            if (auto v = readValue("VLIM"); v && replyNumber(*v)) text = q(*v);
    }
    lblMIVelocityMax->setText(text);
    lblMAVelocityMax->setText(text);
}

void frmCmdGen::presetPage(int page) {
    // The load has refreshed the page it left current; an opener's page becomes current
    // without events and gets its refresh at the first show.
    if (page < 0 || page >= tbpCmdGen->pageCount() || tbpCmdGen->pageHidden(page)) return;
    // Noted only when the page really changes. The page already current was refreshed by the load,
    // and noting it would make Form_Activate read everything a second time.
    if (page != tbpCmdGen->activePage()) presetGiven_ = page;
    tbpCmdGen->setActivePage(page);
}

void frmCmdGen::Form_Activate() {
    // A window can be activated many times, for instance each time it regains focus; the work
    // below is for the first time after a load.
    if (mActivated) return;
    mActivated = 1;
    const int page = tbpCmdGen->activePage();
    if (page >= 0) {
        int p = page, unused = 0;
        // A page chosen by the opener has not been read yet, so it is refreshed here before it is
        // arranged. Any other page needs only the arranging.
        if (presetGiven_ == page) tbpCmdGen_TabPageActivate(p, unused);
        tbpCmdGen_TabPageShown(page);
    }
    // No page has number -1, so the note cannot match again.
    presetGiven_ = -1;
    startPolling();
}

void frmCmdGen::Form_QueryUnload(int&, int) {
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    g.gCmdGenOpen = 0;
    // From here on pollPass returns at once, and no more reads are sent for a screen that is going
    // away.
    mClosing = 1;
    // Asks only about a step started on the device that is current now. A step on another device
    // is left alone, since the stop would go to the wrong drive.
    if (onLine() && g.gControllerType != kSerialDrive && mStepActive && static_cast<VQHANDLE>(mStepDevice) == g.gCurrentDevice) {
        const auto answer = dialogs::messageBox("Cancel Active Step Procedure??", dialogs::Buttons::YesNo,
                                                dialogs::Icon::None, "Cancel Step?");
        // The question concerns the step and not the closing: with No the step keeps running, and
        // the screen closes after either answer.
        if (answer == dialogs::Result::Yes) {
            TD3Routines::StopMotion();
            mStepActive = 0;
        }
    }
}

void frmCmdGen::Form_Unload(int&) {}

void frmCmdGen::ShowAllTabPages() {
    // Showing tabs can change the current page; while the guard lives tbpCmdGen_TabPageActivate
    // returns at once, so no values are read for pages that may be hidden again a moment later.
    kit::ChangeGuard<int16_t> quiet(mSuppressPageEvents);
    for (int p = 0; p <= 4; ++p) tbpCmdGen->setPageHidden(p, false);
    tbpCmdGen->setTabsPerRow(6);
}

// ---- page set ----

void frmCmdGen::goToPage(int page) {
    // A successful selectPage needs nothing more. If the page is already current, or the selection
    // fails, the two handlers are called directly so that the page is still refreshed and
    // arranged.
    if (tbpCmdGen->activePage() != page && tbpCmdGen->selectPage(page)) return;
    int p = page, unused = 0;
    tbpCmdGen_TabPageActivate(p, unused);
    tbpCmdGen_TabPageShown(page);
}

// Chooses the visible pages from the controller kind and the opmode. Mode 0 leaves jog/step and
// accel, mode 2 leaves torque alone, and mode 8 leaves moves, homing and accel, plus presets where
// the kind has them. It returns false only after calling unload, and the caller must then stop
// touching the screen.
bool frmCmdGen::ConfigureTabsForOpmode() {
    auto& g = ctx_.g;
    const int kind = g.gControllerType;
    const bool vlsc = kind == kVlscAxis;
    step([&] {
        fra3DSysMotion->setVisible(vlsc);
        // The settled lamps exist for pages 0 and 2 only; the middle one belongs to the preset
        // page, which this kind of controller hides.
        for (int i : {0, 2}) {
            lblissettled[i]->setVisible(vlsc);
            imgIssettled[i]->setVisible(vlsc);
        }
        lblissettled[1]->hide();
        imgIssettled[1]->hide();
        if (vlsc) fra3DPROFMODE->hide();
    });
    auto hide = [&](std::initializer_list<int> pages) {
        for (int p : pages) tbpCmdGen->setPageHidden(p, true);
    };
    auto show = [&](std::initializer_list<int> pages) {
        for (int p : pages) tbpCmdGen->setPageHidden(p, false);
    };
    // Taken before any page is hidden, because hiding can move the current page and the tests
    // below need to know where the user was.
    const int before = tbpCmdGen->activePage();
    if (kind == kSercosDrive) {
        {
            kit::ChangeGuard<int16_t> quiet(mSuppressPageEvents);
            // A Sercos drive gets its pages without its opmode being asked. With all pages shown
            // beforehand, 0, 1, 3 and 5 remain, which fills the row of four tabs.
            hide({4, 2});
            tbpCmdGen->setPageCaption(0, QStringLiteral("Moves"));
        }
        show({3, 5});
        tbpCmdGen->setTabsPerRow(4);
        return true;
    }
    int mode = g.gOpmode;
    // On line the drive itself is asked, as its mode may have changed since the stored one was
    // noted.
    if (onLine()) mode = TD3Routines::GetOpMode();
    tbpCmdGen->setPageCaption(3, QStringLiteral("Jog/Step Command"));
    bool refused = mode != 0 && mode != 2 && mode != 8;
    // Mode 8 is refused as well when PCMDMODE reads 1. A failed read gives no value and so does
    // not refuse the screen.
    if (!refused && !vlsc && mode == 8 && onLine())
        if (const auto v = readNumber("PCMDMODE")) refused = *v == 1;
    if (refused) {
        const std::string text = vlsc ? "The drive is in an working mode that is not valid for this screen.  This "
                                        "screen will now close and return you to the Main Display Screen."
                                      : "The drive is in an opmode that is not valid for this screen.  This screen "
                                        "will now close and return you to the Main Display Screen.";
        dialogs::messageBox(text, dialogs::Buttons::OK, dialogs::Icon::Critical, kRefusalTitle);
        unload();
        return false;
    }
    const QString caption0 = vlsc ? QStringLiteral("Moves") : QStringLiteral("Immediate Moves");
    if (mode == 0) {
        {
            kit::ChangeGuard<int16_t> quiet(mSuppressPageEvents);
            hide({0, 1, 2, 4});
            tbpCmdGen->setPageCaption(0, caption0);
        }
        show({3, 5});
        tbpCmdGen->setTabsPerRow(2);
        // A user already on one of the two remaining pages stays there; from a page that was
        // hidden the screen moves to jog/step.
        if (before != 3 && before != 5) goToPage(3);
    } else if (mode == 2) {
        {
            kit::ChangeGuard<int16_t> quiet(mSuppressPageEvents);
            hide({0, 1, 2, 3, 5});
            tbpCmdGen->setPageCaption(0, caption0);
        }
        show({4});
        tbpCmdGen->setTabsPerRow(1);
        // Called even when torque is already current, because goToPage then still refreshes and
        // arranges it.
        goToPage(4);
    } else {
        {
            kit::ChangeGuard<int16_t> quiet(mSuppressPageEvents);
            hide({3, 4});
        }
        tbpCmdGen->setPageCaption(0, caption0);
        if (vlsc) {
            // Without presets three tabs remain, otherwise four; the tabs per row follow so that
            // they fill one row.
            show({0, 2, 5});
            hide({1});
            tbpCmdGen->setTabsPerRow(3);
        } else {
            show({0, 1, 2, 5});
            tbpCmdGen->setTabsPerRow(4);
        }
        // Only the jog/step and torque pages vanish in this mode, so only from them is a move to
        // page 0 needed.
        if (before == 3 || before == 4) goToPage(0);
    }
    return true;
}

// ---- page refresh and arrangement ----

void frmCmdGen::tbpCmdGen_TabPageActivate(int& page, int&) {
    // Reads the values of the page being opened; the texts and visibility that depend on motor and
    // controller are left to tbpCmdGen_TabPageShown. While page events are suppressed nothing is
    // sent to the drive.
    if (mSuppressPageEvents) return;
    Busy busy(ctx_);
    switch (page) {
    case kImmediate:
        if (onLine())
            step([&] {
                const auto v = readNumber("PEINPOS");
                // A failed read is passed on as an empty optional, so that showRead can tell it
                // from a value.
                kit::showRead(*txtPEINPOS, v ? std::optional<std::string>(vbrt::CStr(*v)) : std::nullopt);
            });
        break;
    case kPreset:
        if (!onLine()) break;
        readInto(txtMAPOS, "MAPOS");
        readInto(txtMASPEED, "MASPEED");
        // Sixteen distances and sixteen speeds, with MAPOS and MASPEED before them, make 34 reads
        // each time this page is opened; the Busy object covers that wait.
        for (int i = 0; i < 16; ++i) {
            for (auto* box : {txtMIDIST[i], txtMISPEED[i]})
                readInto(box, box->variable());
        }
        inputs_->ShowInputModes();
        break;
    case kHoming: homing_->Refresh(*inputs_); break;
    case kTorque:
        if (onLine())
            step([&] {
                // The drive gives this value in tenths: a reply of 60 is shown as 6.0.
                if (const auto v = readNumber("DIPEAK"))
                    lblDIPeak->setText(q(vbrt::FormatDecimal(vbrt::CStr(*v / 10), "###0.0")));
            });
        break;
    case kAccel: accel_->Refresh(); break;
    default: break;
    }
}

void frmCmdGen::tbpCmdGen_TabPageShown(int page) {
    auto& g = ctx_.g;
    // Motor type 2 is treated as linear and measured in mm/sec; every other type is shown in RPM.
    const QString units = g.gMotorType == 2 ? QStringLiteral("mm/sec") : QStringLiteral("RPM");
    switch (page) {
    case kImmediate:
    case kPreset: {
        step([&] {
            // The page number doubles as the array element, so page 0 gets the labels with element
            // 0 and page 1 those with element 1.
            kit::formControl<QLabel>(*this, kit::arrayName(QStringLiteral("lblMAvelocity"), page))->setText(units);
            kit::formControl<QLabel>(*this, kit::arrayName(QStringLiteral("lblMIvelocity"), page))->setText(units);
        });
        if (g.gControllerType == kVlscAxis) {
            for (QWidget* w : std::initializer_list<QWidget*>{lblMIVelocityMin, lblMIVelocityMax, lblMAVelocityMin,
                                                              lblMAVelocityMax, lblPEINPOSMin, lblPEINPOSMax})
                w->hide();
            if (onLine())
                step([&] {
                    const auto v = readNumber("PEINPOS");
                kit::showRead(*txtPEINPOS, v ? std::optional<std::string>(vbrt::CStr(*v)) : std::nullopt);
                });
        }
        break;
    }
    case kHoming: homing_->Layout(); break;
    case kJogStep: {
        const bool linear = g.gMotorType == 2;
        fraJog->setTitle(linear ? QStringLiteral("Jog Speed (mm/sec)") : QStringLiteral("Jog Speed (RPM)"));
        txtJog->setToolTip(linear ? QStringLiteral("0 to 12,000 mm/sec") : QStringLiteral("0 to 12,000 rpm"));
        fraV1->setTitle(linear ? QStringLiteral("Speed 1 (mm/sec)") : QStringLiteral("Speed 1 (RPM)"));
        fraV2->setTitle(linear ? QStringLiteral("Speed 2 (mm/sec)") : QStringLiteral("Speed 2 (RPM)"));
        const QString tip = linear ? QStringLiteral("-12,000 to 12,000 mm/sec") : QStringLiteral("-12,000 to 12,000 rpm");
        txtV1->setToolTip(tip);
        txtV2->setToolTip(tip);
        for (auto* picture : {imgJog, imgStep})
            picture->setSpeedUnit(linear ? QStringLiteral("mm/sec") : QStringLiteral("rpm"));
        fra3DJog->show();
        break;
    }
    case kAccel: accel_->Layout(); break;
    default: break;
    }
}

void frmCmdGen::refreshAndArrangeCurrent() {
    int page = tbpCmdGen->activePage();
    int unused = 0;
    if (page < 0) return;
    tbpCmdGen_TabPageActivate(page, unused);
    // The page is asked for again, so the arranging applies to whatever is current after the
    // refresh.
    tbpCmdGen_TabPageShown(tbpCmdGen->activePage());
}

// ---- poll ----

void frmCmdGen::pollPass() {
    // One pass of the regular poll. Enable states are read in one pass of three and the input
    // states in another, while lamps and positions are read each time one of the first three pages
    // is current.
    if (mClosing) return;
    auto& g = ctx_.g;
    if (mPollPass == 4) mPollPass = 1;
    struct Next {
        // The destructor counts the pass on every way out of the function, the early returns
        // included, and after the tests below have used the number.
        ~Next() { ++mPollPass; }
    } next;
    if (!onLine()) {
        // Setting an option from code can raise its click. Without the guard, showing a state
        // would be taken as the user's wish to change it.
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
        return;
    }
    const bool vlsc = g.gControllerType == kVlscAxis;
    if (mPollPass == 1) step([&] { TD3Routines::ReadEnableState(*this); });
    if (vlsc) {
        step([&] {
            const auto& api = vqApi();
            if (!api.VQExecuteCmdResponse || !api.VQGetAxisController) return;
            char answer[100] = {};
            api.VQExecuteCmdResponse(api.VQGetAxisController(g.gCurrentDevice), "?system.motion", answer,
                                     sizeof answer);
            // An answer that is no number chooses nothing.
            const auto n = wholeReply(answer);
            if (!n) return;
            // With the counter raised optSysMotion_Click returns at once, so showing the
            // controller's state does not send it back as a command.
            kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
            if (optSysMotion.contains(*n)) optSysMotion(*n).setValue(true);
        });
    }
    // Pages 0 to 2 each have their own lamps and position labels, indexed by page number; the
    // other pages have nothing more to poll.
    const int i = tbpCmdGen->activePage();
    if (i < 0 || i > 2) return;
    {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        step([&] {
            if (auto v = readValue("INPOS")) setLed(imgINPOS[i], *v);
        });
        if (vlsc) {
            step([&] {
                if (auto v = readController("?ISSETTLED")) setLed(imgIssettled[i], *v);
            });
            step([&] {
                // The question is negated so that 1 means standing still, as it does in the
                // STOPPED reply read below for the other drives.
                if (auto v = readController("?NOT(ISMOVING)")) setLed(imgSTOPPED[i], *v);
            });
        } else {
            step([&] {
                if (auto v = readValue("STOPPED")) setLed(imgSTOPPED[i], *v);
            });
        }
    }
    step([&] {
        // A reply that is no number shows as a failed read.
        auto v = readValue("PRD");
        lblPRD[i]->setText(v && replyNumber(*v) ? q(*v) : QStringLiteral("N/A"));
    });
    step([&] {
        // PFB is turned into a number and formatted again, whereas PRD above is shown just as the
        // drive sent it.
        const auto v = readNumber("PFB");
        lblPFB[i]->setText(v ? q(vbrt::Str(*v)) : QStringLiteral("N/A"));
    });
    // Pass 2 never coincides with the enable read of pass 1, so the two slower reads fall in
    // different passes.
    if (i != 0 && mPollPass == 2) {
        // A failed read leaves the input LEDs as they were.
        std::array<std::optional<std::string>, 3> states;
        // A reply that is not the inputs' digits is a failed read too.
        if (vlsc) {
            for (int n = 0; n < 3; ++n)
                if (auto v = readValue("IN" + std::to_string(n + 1)); v && replyNumber(*v)) states[n] = v->substr(0, 1);
        } else if (auto v = readValue("IN");
                   v && !v->empty() && v->find_first_not_of("0123456789") == std::string::npos) {
            // One reply carries all inputs, one digit each from the left: 101 gives 1, 0 and 1 for
            // inputs 1 to 3. A shorter reply gives an empty text for the digits it lacks.
            for (int n = 0; n < 3; ++n) states[n] = v->size() > size_t(n) ? v->substr(size_t(n), 1) : std::string();
        }
        if (i == 2)
            for (int n = 0; n < 3; ++n)
                if (states[n]) step([&] { setLed(imgIN[n], *states[n]); });
    }
    if (i == 2) step([&] { homing_->ShowHomeState(); });
}

// ---- enable pairs and common buttons ----

void frmCmdGen::setOptEnable(int16_t index) { loops::SetEnableOption(optEnable, mSuppressClicks, index); }
void frmCmdGen::setOptSysEnable(int16_t index) { loops::SetEnableOption(optSysEnable, mSuppressClicks, index); }

void frmCmdGen::optEnable_Click(int index) {
    auto& g = ctx_.g;
    // Program-made changes end here. What is left is a real click, or the call from pbtStep_Click,
    // which enables the drive this way.
    if (mSuppressClicks || g.gSuppressEvents) return;
    if (!onLine()) {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        optEnable(index).setValue(true);
        // Off line there is no drive to ask, so the choice is kept in the globals, and pollPass
        // shows the options from them.
        g.gAxisEnable = int16_t(index);
        return;
    }
    if (g.gControllerType == kSerialDrive) {
        (void)send(index == 1 ? "EN" : "DIS");
        return;
    }
    const auto& api = vqApi();
    if (api.VQExecuteCmd && api.VQGetAxisController) {
        // For an axis named A and index 1 this gives A.enable=1. The command goes to the
        // controller that owns the axis, which is why the axis has to be named in it.
        const std::string cmd = axisName() + ".enable=" + std::to_string(index);
        (void)api.VQExecuteCmd(api.VQGetAxisController(g.gCurrentDevice), cmd.c_str());
    }
}

void frmCmdGen::optSysEnable_Click(int index) { loops::SystemEnableClick(optSysEnable, mSuppressClicks, index); }

void frmCmdGen::optSysMotion_Click(int index) {
    auto& g = ctx_.g;
    if (mSuppressClicks || g.gSuppressEvents) return;
    if (!onLine()) {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        optSysMotion(index).setValue(true);
        // There are two options, 0 and 1, so 1 - index is the other one; exactly one stays chosen.
        optSysMotion(1 - index).setValue(false);
        g.gSystemMotion = int16_t(index);
        return;
    }
    if (g.gControllerType == kSerialDrive) return;
    const auto& api = vqApi();
    if (api.VQExecuteCmd && api.VQGetAxisController) {
        const std::string cmd = "system.motion=" + std::to_string(index);
        (void)api.VQExecuteCmd(api.VQGetAxisController(g.gCurrentDevice), cmd.c_str());
    }
}

void frmCmdGen::pbtStop_Click() { loops::StopClicked(); }
void frmCmdGen::pbtSave_Click() { loops::SaveClicked(); }
void frmCmdGen::pbtExit_Click() { unload(); }

void frmCmdGen::pbtLinCvt_Click() { (void)crossLink(ctx_, *this, false, ids::frmLinCvt); }

void frmCmdGen::pbtTerminal_Click() {
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    // The callback identifies the drive anew and chooses the pages again, because commands typed
    // in a terminal can change the opmode this screen was arranged for.
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        TD3Routines::IdentifyDrive();
        if (g.gFirmwareVersion != 0) inputs_->FillInputModeLists();
        // Either the mode was refused and the screen is unloading, or it was closed in the
        // meantime; in both cases the controls must not be filled any more.
        if (!ConfigureTabsForOpmode() || mClosing) return;
        refreshAndArrangeCurrent();
        pbtLinCvt->setVisible(g.gAmplifierType == 1);
        ctx_.shell.setCaption(*this, kCaptionSuffix);
        ctx_.shell.setBusy(false);
    });
}

void frmCmdGen::pbtMCAxisAccel_Click() {
    auto& g = ctx_.g;
    // Everything below is needed only when the link succeeded; the drive is then identified again
    // before its pages are chosen.
    if (!crossLink(ctx_, *this, g.gVlmcOpen, ids::frmVLMC, 1)) return;
    TD3Routines::IdentifyDrive();
    if (!ConfigureTabsForOpmode()) return;
    // The controller kind may differ after the new identification, so the buttons that depend on
    // it are set once more.
    fra3DSysEnable->setVisible(g.gControllerType == kSercosDrive);
    pbtTerminal->setVisible(g.gControllerType != kSercosDrive);
    refreshAndArrangeCurrent();
    pbtLinCvt->setVisible(g.gAmplifierType == 1);
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    ctx_.shell.setBusy(false);
}

// ---- scroll-bar fields ----

void frmCmdGen::scrollBarChange(QLineEdit& box, kit::ScrollBar& bar) {
    // Compares numbers and not texts: with the bar at 100, a typed 100.0 is left as it is.
    // Otherwise moving the bar from code would reformat what the user wrote.
    if (vbrt::Val(bytes(box.text())) != bar.vbValue()) box.setText(q(motion::PlainNumber(bar.vbValue())));
}

void frmCmdGen::scrollFieldEnter(QLineEdit& box, kit::ScrollBar& bar) {
    // A text that is no number stays as typed for correcting; the bar keeps its place.
    if (!typedNumbers({&box})) return;
    // EnterField gets the text, the limits and the bar's present position, and answers with both a
    // text and a position, so box and bar are set from one result.
    const auto e = motion::EnterField(bytes(box.text()), rangeOf(bar), bar.vbValue());
    box.setText(q(e.text));
    bar.setVbValue(e.position);
}

// Checks the boxes in the order given and stops at the first one that holds no number, so the user
// sees one refusal at a time. Callers run this before they change a button or send anything.
bool frmCmdGen::typedNumbers(std::initializer_list<QLineEdit*> boxes) {
    const std::pair<const QLineEdit*, const QGroupBox*> frames[] = {
        {txtJog, fraJog}, {txtJTime, fraJTime}, {txtV1, fraV1},          {txtT1, fraT1},
        {txtV2, fraV2},   {txtT2, fraT2},       {txtTorque, fraTorque}};
    for (QLineEdit* box : boxes) {
        // The title of the surrounding frame names the field in the refusal. A box missing from
        // the table would be refused without a label.
        const QWidget* label = nullptr;
        for (const auto& [b, frame] : frames)
            if (b == box) label = frame;
        if (kit::typedNumber(bytes(box->text()))) continue;
        kit::refuseTyped(*box, label);
        return false;
    }
    return true;
}

// Brings one field to its checked form, writes that back to the box and returns what the box then
// holds, so the command carries the number the user sees. With moveBar false the bar stays where
// it is for a numeric text.
std::string frmCmdGen::checked(QLineEdit& box, kit::ScrollBar& bar, bool moveBar) {
    const std::string typed = bytes(box.text());
    const std::string text = motion::CheckedField(typed, rangeOf(bar), bar.vbValue());
    box.setText(q(text));
    // A text that was no number is rewritten as its Enter would be, bar included.
    if (moveBar || !motion::IsDecimalNumber(typed))
        bar.setVbValue(static_cast<long>(vbrt::RoundHalfEven(vbrt::Val(text))));
    return bytes(box.text());
}

// ---- jog and torque ----

void frmCmdGen::latchJog(kit::PictureButton* down) {
    // Exactly the button passed in ends up latched; the other two are released in the same loop.
    for (auto* b : {pbtJogMinus, pbtJogPlus, pbtJogStop}) b->setLatched(b == down);
}

void frmCmdGen::latchTorque(kit::PictureButton* down) {
    for (auto* b : {pbtTorqueMinus, pbtTorquePlus, pbtTorqueStop}) b->setLatched(b == down);
}

void frmCmdGen::pbtJog_Click(bool plus) {
    if (mSuppressClicks) return;
    // Held to the end of the handler, so a further jog or torque click that arrives while this one
    // is still at work is dropped.
    kit::ChangeGuard<int16_t> busy(mSuppressClicks);
    // An empty or garbled jog time is no "0" (a jog without end): nothing starts and the
    // buttons stay as they were.
    if (!typedNumbers({txtJog, txtJTime})) return;
    latchJog(plus ? pbtJogPlus : pbtJogMinus);
    // Off line the fields are still checked and the button latched; only the sending is left out.
    const std::string speed = checked(*txtJog, *hsbJog, false);
    const std::string time = checked(*txtJTime, *hsbJTime, false);
    if (onLine()) (void)send(motion::JogCommand(ctx_.g.gControllerType, plus, speed, time));
}

void frmCmdGen::pbtJogStop_Click() {
    if (mSuppressClicks) return;
    kit::ChangeGuard<int16_t> busy(mSuppressClicks);
    // The jog fields are not checked here: a wrongly typed speed or time must not keep the user
    // from stopping.
    latchJog(pbtJogStop);
    if (onLine()) (void)send(motion::StopCommand());
}

void frmCmdGen::pbtTorque_Click(bool plus) {
    if (mSuppressClicks) return;
    kit::ChangeGuard<int16_t> busy(mSuppressClicks);
    if (!typedNumbers({txtTorque})) return;
    // The button alone gives the direction; the box supplies the size of the torque.
    latchTorque(plus ? pbtTorquePlus : pbtTorqueMinus);
    const std::string magnitude = checked(*txtTorque, *hsbTorque, false);
    if (onLine()) (void)send(motion::TorqueCommand(plus, magnitude));
}

void frmCmdGen::pbtTorqueStop_Click() {
    if (mSuppressClicks) return;
    kit::ChangeGuard<int16_t> busy(mSuppressClicks);
    latchTorque(pbtTorqueStop);
    if (onLine()) (void)send(motion::StopCommand());
}

// ---- step ----

void frmCmdGen::pbtStep_Click() {
    auto& g = ctx_.g;
    // All four fields must be numbers before any of them is rewritten or its bar moved, so a
    // refusal leaves the rest as typed.
    if (!typedNumbers({txtV1, txtT1, txtV2, txtT2})) return;
    const std::string v1 = checked(*txtV1, *hsbV1, true);
    const std::string t1 = checked(*txtT1, *hsbT1, true);
    const std::string v2 = checked(*txtV2, *hsbV2, true);
    const std::string t2 = checked(*txtT2, *hsbT2, true);
    if (!onLine()) return;
    const int kind = g.gControllerType;
    if (kind == kSerialDrive) {
        (void)send(motion::SerialStepCommand(t1, v1, t2, v2));
        return;
    }
    int16_t active = 0, err = 0;
    CommLibrary::GetDriveActive(active, err, 0);
    if (err == 0 && active == 0) {
        const auto answer = dialogs::messageBox("Is it OK to enable the drive?", dialogs::Buttons::YesNoCancel,
                                                dialogs::Icon::Question, "Enable the Drive?");
        // No and Cancel both end here, before anything has been stopped or written.
        if (answer != dialogs::Result::Yes) return;
        optEnable_Click(1);
        // Cleared so that the second query cannot pass on values left from the first. The drive's
        // own answer decides whether enabling worked, not the sending of the command.
        active = 0;
        err = 0;
        CommLibrary::GetDriveActive(active, err, 0);
        if (err != 0 || active == 0) {
            dialogs::messageBox("Unable to enable the drive.  The Step procedure cannot be executed.",
                                dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Unable to Enable the Drive");
            return;
        }
    }
    const std::string serialText = motion::SerialStepCommand(t1, v1, t2, v2, true);
    {
        Busy busy(ctx_);
        // A step that may still be running is stopped before its parameters are overwritten, and
        // the flag is cleared so that a failure further down does not leave it set.
        TD3Routines::StopMotion();
        mStepActive = 0;
    }
    // A step whose parameters did not all reach the drive would run with old ones: it is
    // not started.
    bool written = true;
    if (kind == kSercosDrive) {
        for (auto [idn, value] : motion::SercosStepWrites(v1, t1, v2, t2)) {
            int16_t e = 0;
            CommLibrary::SetIDNValue(idn, 7, value, e, 0);
            // Each write has its own error value, and one failure keeps written false to the end,
            // though the remaining writes are still tried.
            written = written && e == 0;
        }
    } else {
        // The send stands left of && on purpose: with the operands swapped, the first failure
        // would keep the remaining commands from being sent.
        for (const auto& cmd : motion::VlscStepCommands(v1, t1, v2, t2)) written = send(cmd, 0) == 0 && written;
    }
    if (!written) {
        dialogs::messageBox("The step parameters could not be written to the drive, so the step was not started.",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation, kBoxTitle);
        return;
    }
    // The enable query above used the same variable, so it is cleared before the start reports
    // into it.
    err = 0;
    if (kind == kSercosDrive) {
        TD3Routines::StartSercosProcedure(motion::kStepProcedureIdn, serialText, err, 1);
    } else {
        err = send("step");
    }
    if (err == 0) {
        mStepActive = 1;
        // Kept with the flag so that the close and the stop button can tell whether the step
        // belongs to the device current at that time.
        mStepDevice = static_cast<int32_t>(g.gCurrentDevice);
    }
}

void frmCmdGen::pbtStepStop_Click() {
    auto& g = ctx_.g;
    if (!onLine()) return;
    if (g.gControllerType == kSerialDrive) {
        (void)send(motion::StopCommand());
        return;
    }
    step([] { TD3Routines::StopMotion(); });
    // After a change of device the stop went to another drive, so the step on the first one stays
    // marked as active.
    if (mStepDevice == static_cast<int32_t>(g.gCurrentDevice)) mStepActive = 0;
}

// ---- moves ----

std::optional<double> frmCmdGen::numberField(QLineEdit& box, const QString& field) {
    // Returns the number, or refuses the box under the given field name and returns nothing;
    // callers then leave without sending.
    if (const auto v = kit::typedNumber(bytes(box.text()))) return v;
    kit::refuseTypedAs(box, bytes(field));
    return std::nullopt;
}

void frmCmdGen::pbtMI_Click() {
    if (!onLine()) return;
    const auto distance = numberField(*txtMIDistance, QStringLiteral("Incremental Move Distance"));
    if (!distance) return;
    // Asked only once the distance has been accepted, so two bad fields give two refusals one
    // after the other. The move is sent only with both numbers.
    const auto velocity = numberField(*txtMIVelocity, QStringLiteral("Incremental Move Velocity"));
    if (!velocity) return;
    (void)send(motion::MoveCommand(ctx_.g.gControllerType, false, *distance, *velocity));
}

void frmCmdGen::pbtMA_Click() {
    if (!onLine()) return;
    const auto position = numberField(*txtMAPosition, QStringLiteral("Absolute Move Target Position"));
    if (!position) return;
    const auto velocity = numberField(*txtMAVelocity, QStringLiteral("Absolute Move Velocity"));
    if (!velocity) return;
    (void)send(motion::MoveCommand(ctx_.g.gControllerType, true, *position, *velocity));
}

void frmCmdGen::pbtMH_Click() {
    if (onLine()) (void)send(motion::HomeCommand(ctx_.g.gControllerType));
}

void frmCmdGen::pbtMoveStop_Click() {
    // Works without looking at the move fields, so their contents cannot hold back a stop.
    if (onLine()) (void)send(motion::StopCommand());
}

// ---- presets ----

void frmCmdGen::presetEnter(bool distance, int index) {
    kit::ParameterBox* box = distance ? txtMIDIST[index] : txtMISPEED[index];
    if (!onLine()) {
        // Off line there is nothing to write to, so the box must not stay marked as holding an
        // unsent change.
        box->markChanged(false);
        return;
    }
    // Names the field in a refusal, for example Move #3 Distance; the number is the preset's
    // index, counted from 0.
    const QString field = QStringLiteral("Move #%1 %2").arg(index).arg(distance ? "Distance" : "Velocity");
    const auto value = numberField(*box, field);
    if (!value) return;
    int16_t err = send(motion::PresetWrite(distance, index, *value));
    if (err != 0) {
        // When the write failed, the value the drive still holds is read back into the box. Box
        // and drive then agree, so the error is cleared.
        if (auto v = readValue(motion::PresetQuery(distance, index))) {
            box->setValueBytes(*v);
            err = 0;
        }
    }
    // The mark stays only when both the write and the read back failed, since the box may then
    // differ from the drive.
    box->markChanged(err != 0);
}

} // namespace tunedeck::configurator
