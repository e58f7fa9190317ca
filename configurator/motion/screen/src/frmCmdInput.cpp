/*
 * Drives the command input screen of a motion drive's configuration tool, whose six tab pages
 * cover analog inputs, scaling, gearing, homing and acceleration. Loading picks the visible pages
 * from the operating mode, and the first activation refreshes the current page and starts the
 * poll. A page change runs in two halves: the activate handler fetches values, then the shown
 * handler sets units and visibility. Option clicks and entry boxes send commands to the drive when
 * on-line. Setting an option from code counts as a click, so such code holds mSuppressClicks to
 * keep a value just read from being sent back. The peak current read on the scaling page is shared
 * by the current scale's range, display and conversion.
 */
#include "motion/frmCmdInput.h"

#include "comm/td3_routines.h"
#include "kit/guards.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "loopkit/loop_commands.h"
#include "loopkit/screen_steps.h"
#include "motion/commands.h"
#include "motion/scaling.h"
#include "motion/settings.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "screens/help.h"

#include <QPainter>
#include <QPixmap>

#include <initializer_list>
#include <optional>
#include <vector>

namespace tunedeck::configurator {

using namespace screen_steps;

namespace {

constexpr const char* kCaptionSuffix = " Command Input";
constexpr const char* kRefusalTitle = "Exit the Command Input Screen";

// The four LED pictures: 0 and 1 dark and lit green, 2 and 3 dark and lit red.
QPixmap lamp(int value) {
    QPixmap p(21, 21);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    const QColor colours[] = {QColor(30, 70, 30), QColor(40, 220, 40), QColor(80, 25, 25), QColor(235, 40, 40)};
    // The mask keeps the index inside the four colours for whatever int comes in: 5 picks entry 1.
    painter.setBrush(colours[value & 3]);
    painter.drawEllipse(2, 2, 17, 17);
    return p;
}

// The page-2 frame sets.
enum class ScaleFrames { Unchanged, Velocity, Torque, Position };

} // namespace

frmCmdInput::frmCmdInput(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    // Creates the controls, so it has to run before any of the pointers used below is touched.
    setupUi(this);
    kit::restoreArrayNames(*this);
    // The first entry spells out std::pair because a bare braced entry has no type to deduce from;
    // the others then convert to that type.
    for (auto [name, arr] : {std::pair{"optEnable", &optEnable}, {"optSysEnable", &optSysEnable},
                             {"optHOMETYPE", &optHOMETYPE}, {"optNormalize", &optNormalize},
                             {"optPROFMODE", &optPROFMODE}, {"optActFault", &optActFault}, {"optGEAR", &optGEAR},
                             {"optGEARMODE", &optGEARMODE}, {"optInputSource", &optInputSource}, {"optDir", &optDir},
                             {"optXENCDIR", &optXENCDIR}})
        kit::bindArray(*this, QString::fromLatin1(name), *arr);
    kit::bindArray(*this, QStringLiteral("imgLED"), imgLED);

    // The order of this list fixes the page numbers 0 to 5 that the set-ups in
    // ConfigureTabsForOpmode show and hide by.
    addPages(*tbpCmdInput, {{"Analog &Input1", page0}, {"Analog Input2", page1}, {"Analog &Scaling", page2},
                            {"&Gearing", page3}, {"&Homing", page4}, {"&Accel/Decel Settings", page5}});
    tbpCmdInput->setTabsPerRow(3);
    setPageControl(tbpCmdInput);
    tbpCmdInput->TabPageActivate = [this](int& page, int& unused) { tbpCmdInput_TabPageActivate(page, unused); };
    tbpCmdInput->TabPageShown = [this](int page) { tbpCmdInput_TabPageShown(page); };

    inputs_ = std::make_unique<motion::InputModeLists>(
        motion::CommandScreen::Input, std::array<kit::ComboBox*, 3>{cboIN1MODE, cboIN2MODE, cboIN3MODE}, mSuppressClicks);
    motion::HomingControls hc = motion::HomingControlsOf(*this);
    hc.fraAnalogHoming = fraAnalogHoming;
    hc.optNormalize = &optNormalize;
    homing_ = std::make_unique<motion::HomingSettings>(motion::CommandScreen::Input, hc, mSuppressClicks);
    motion::AccelControls ac = motion::AccelControlsOf(*this);
    accel_ = std::make_unique<motion::AccelSettings>(motion::CommandScreen::Input, ac, mSuppressClicks);

    // Parameter boxes. The analog boxes of the first input and the second input's filter pick
    // their variable when Enter is pressed (device kind and family).
    const std::pair<kit::ParameterBox*, const char*> boxes[] = {
        {txtANDB, "ANDB"},         {txtANOFF, "ANOFF"},       {txtANLPFHZ, "ANLPFHZ"},   {txtANDB2, "ANDB2"},
        {txtANOFF2, "ANOFF2"},     {txtANLPFHZ2, "ANLPFHZ2"}, {txtVSCALE, "VSCALE"},     {txtISCALE, "ISCALE"},
        {txtGEARI, "GEARI"},       {txtGEARO, "GEARO"},       {txtPosGEARI, "GEARI"},    {txtPosGEARO, "GEARO"},
        {txtPEXTOFF, "PEXTOFF"},   {txtXENCRES, "XENCRES"},   {txtHOMESPD, "HOMESPD"},   {txtMISPEED0, "MISPEED0"},
        {txtACC, "ACC"},           {txtDEC, "DEC"},           {txtDECSTOP, "DECSTOP"},   {txtDISSPEED, "DISSPEED"},
        {txtDISTIME, "DISTIME"},   {txtDISDELAY, "DISDELAY"}, {txtPROFSCRV, "PROFSCRV"}};
    // GEARI and GEARO each have two boxes, one refreshed with the gearing page and one with the
    // scaling page, so the same drive variable can be entered in either place.
    for (auto [box, name] : boxes) {
        box->setLink(ctx_.driveLink());
        box->setVariable(name);
    }
    // The second input's ANDB2 and ANOFF2 boxes are not in this list: their names do not vary with
    // the device, so the variable set above stands.
    for (auto* box : {txtANDB, txtANOFF, txtANLPFHZ, txtANLPFHZ2}) box->Enter = [this, box] { analogBoxEnter(box); };
    // This box holds amps while the drive takes per mille of its peak current, so its text cannot
    // be sent as it stands.
    txtISCALE->Enter = [this] { txtISCALE_Enter(); };
    for (auto* box : {txtGEARI, txtGEARO}) box->Enter = [this, box] { txtGEAR_Enter(box); };
    for (auto* box : {txtPosGEARI, txtPosGEARO}) box->Enter = [this, box] { txtPosGEAR_Enter(box); };

    // Handlers.
    motion::WireSharedFrame(*this);
    optNormalize.Click = [this](int i) { homing_->NormalizeClick(i); };
    optGEAR.Click = [this](int i) { optGEAR_Click(i); };
    optDir.Click = [this](int i) { optDIR_Click(i); };
    optXENCDIR.Click = [this](int i) { optXENCDIR_Click(i); };
    optGEARMODE.Click = [this](int i) { optGEARMODE_Click(i); };
    optInputSource.Click = [this](int i) { optInputSource_Click(i); };
    cboIN1MODE->Click = [this] { inputs_->Click(1); };
    cboIN2MODE->Click = [this] { inputs_->Click(2); };
    cboIN3MODE->Click = [this] { inputs_->Click(3); };
    pbtConfigIO->Click = [this] { pbtConfigIO_Click(); };
    pbtMH->Click = [this] { pbtMH_Click(); };
    pbtMoveStop->Click = [this] { pbtMoveStop_Click(); };
    pbtZero->Click = [this] { pbtZero_Click(); };
    pbtZero2->Click = [this] { pbtZero2_Click(); };
    pbtANDBDefault->Click = [this] { txtANDB->applyDefault(QStringLiteral("0")); };
    pbtANOFFDefault->Click = [this] { txtANOFF->applyDefault(QStringLiteral("0")); };
    pbtANLPFHZDefault->Click = [this] { txtANLPFHZ->applyDefault(QStringLiteral("10000")); };
    pbtANDBDefault2->Click = [this] { txtANDB2->applyDefault(QStringLiteral("0")); };
    pbtANOFFDefault2->Click = [this] { txtANOFF2->applyDefault(QStringLiteral("0")); };
    pbtANLPFHZDefault2->Click = [this] { txtANLPFHZ2->applyDefault(QStringLiteral("10000")); };
    pbtVSCALEDefault->Click = [this] { pbtVSCALEDefault_Click(); };
    pbtISCALEDefault->Click = [this] { pbtISCALEDefault_Click(); };

    // The read-outs keep one line's height whatever room their frame gets.
    for (QLabel* l : {lblVLIM, lblDIPeak2, lblPEXT, lblAnIn, lblAnIn2, lblGearRatio, lblPosGearRatio, lblCountsPer20V,
                      lblRevsPer20V, lblPRD, lblPFB})
        l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Room for the texts the screen puts in.
    const QString longNumber = QStringLiteral("-2147483648");
    // The sample is the lowest 32-bit signed number, eleven characters with its sign.
    for (QLabel* l : {lblPEXT, lblPRD, lblPFB, lblVLIM, lblHOMESPDMax, lblHOMESPDMin}) kit::fitTexts(*l, {longNumber});
    for (QLabel* l : {lblAnIn, lblAnIn2}) kit::fitTexts(*l, {QStringLiteral("-10.000")});
    for (QLabel* l : {lblGearRatio, lblPosGearRatio, lblCountsPer20V}) kit::fitTexts(*l, {QStringLiteral("-32767.0")});
    kit::fitTexts(*lblRevsPer20V, {QStringLiteral("-2047.9688")});
    // The drive's values show once read: until then their labels are empty.
    kit::startReadOutsEmpty({lblPRD, lblPFB, lblPEXT, lblAnIn, lblAnIn2, lblVLIM});
    for (QLabel* l : {lblDIPeak2, lblIScaleMin, lblIScaleMax}) kit::fitTexts(*l, {QStringLiteral("3276.70")});
    // The drive peak current and the current scale's range made of it: the form's texts are
    // their values off-line and until a read; on-line the labels show only a peak read.
    peakDesign_ = lblDIPeak2->text();
    iscaleRangeDesign_ = {lblIScaleMin->text(), lblIScaleMax->text()};
    // The design texts must have been copied by now, because this empties the very labels they
    // were taken from.
    kit::startReadOutsEmpty({lblDIPeak2, lblIScaleMin, lblIScaleMax});
    // Both unit texts are measured because tbpCmdInput_TabPageShown switches between them by motor
    // type.
    kit::fitTexts(*lblXENCRESunits, {QStringLiteral("lines/rev"), QStringLiteral("lines/mm")});
    kit::fitTexts(*lblVSCALEunits, {QStringLiteral("RPM/10 Volts"), QStringLiteral("mm/sec/10 Volts")});
    kit::fitTexts(*lblVLIMunits, {QStringLiteral("RPM"), QStringLiteral("mm/sec")});
    kit::fitTexts(*lblHOMESTATE, {q(motion::HomeStateTexts()[2])});
}

// Defined here, where the types behind inputs_, homing_ and accel_ are complete, which deleting
// them needs.
frmCmdInput::~frmCmdInput() = default;

// Every kind other than the serial drive counts as a controller axis, so this is true for a SERCOS
// drive as well as for a VLSC axis.
bool frmCmdInput::controllerAxis() const { return ctx_.g.gControllerType != kSerialDrive; }

// ---- LEDs ----

int frmCmdInput::ledState(const QLabel& led) { return led.property("ledState").toInt(); }

// Makes the four pictures that setLed later copies from, so it has to run before the first poll.
// Each label carries its picture's number in the ledState property, and the five indicators begin
// at 1, lit green.
void frmCmdInput::InitLedImages() {
    for (int n = 0; n < 4; ++n) {
        imgLED[n]->setPixmap(lamp(n));
        imgLED[n]->setProperty("ledState", n);
    }
    for (QLabel* l : {imgINPOS, imgSTOPPED, imgIN1, imgIN2, imgIN3}) {
        l->setPixmap(imgLED[1]->pixmap());
        // A property that was never set reads as 0. Without this line a first reply of 0 would
        // look unchanged to setLed, and the lit picture would stay.
        l->setProperty("ledState", 1);
    }
}

void frmCmdInput::setLed(QLabel* led, const std::string& reply) {
    // A reply that is no number, or one without a picture, leaves the LED as it is.
    const int value = wholeReply(reply).value_or(-1);
    if (value < 0 || value > 3) return;
    if (ledState(*led) == value) return;  // an unchanged picture is not replaced
    led->setPixmap(imgLED[value]->pixmap());
    led->setProperty("ledState", value);
}

// ---- life cycle ----

void frmCmdInput::Form_Load() {
    auto& g = ctx_.g;
    mClosing = 0;
    mActivated = 0;
    mSuppressClicks = 0;
    mSuppressPageEvents = 0;
    // Each load starts without a drive peak. Until refreshScaling reads one and sets this flag
    // again, txtISCALE_Enter refuses to send.
    peakFromDrive_ = false;
    peak_ = peakDesign_;
    iscaleRange_ = iscaleRangeDesign_;
    // Shows what peak_ and iscaleRange_ hold, so both must be reset first.
    showPeak(!onLine());
    g.gCmdInputOpen = 1;
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    InitLedImages();
    const int kind = g.gControllerType;
    fra3DSysEnable->setVisible(kind == kSercosDrive);
    pbtTerminal->setVisible(kind != kSercosDrive);
    pbtLinCvt->setVisible(g.gAmplifierType == 1);
    // On a refusal the message has been shown and unload() called, so the rest of the set-up is
    // skipped.
    if (!ConfigureTabsForOpmode()) return;
    inputs_->FillInputModeLists();
    homing_->Load();
    // The first input's tool tips by device kind: a VLSC axis names its inputs with a 1.
    const bool vlsc = kind == kVlscAxis;
    // One row per control, with a text for each device group; stored serves the kinds that are
    // neither serial nor VLSC.
    struct Tip {
        QWidget* control;
        const char* stored;
        const char* serial;
        const char* vlscTip;
    };
    const Tip tips[] = {
        {txtANOFF, "ANOFF", "ANOFF", "ANOFF1"},
        {txtANDB, "ANDB", "ANDB", "ANDB1"},
        {txtANLPFHZ, "ANLPFHZ", "ANLPFHZ", "ANLPFHZ1"},
        {lblAnIn, "ANIN / 1000", "ANIN", "ANIN1"},
        {pbtZero, "Execute the ANZERO command", "Execute the ANZERO command", "Execute the ANZERO1 command"},
        {pbtANOFFDefault, "Set ANOFF=0", "Set ANOFF=0", "Set ANOFF1=0"},
        {pbtANDBDefault, "Set ANDB=0", "Set ANDB=0", "Set ANDB1=0"},
        {pbtANLPFHZDefault, "Set ANLPFHZ=10000", "Set ANLPFHZ=10000", "Set ANLPFHZ1=10000"},
    };
    // Serial is tested first, then VLSC, and any other kind gets the stored text. The offset box
    // thus shows ANOFF on a serial drive and ANOFF1 on a VLSC axis. For a family 1 drive
    // refreshAnalog replaces two of these tips later.
    for (const auto& t : tips)
        t.control->setToolTip(QString::fromLatin1(kind == kSerialDrive ? t.serial : vlsc ? t.vlscTip : t.stored));
    ctx_.shell.setBusy(false);
}

void frmCmdInput::presetPage(int page) {
    // An opener's page becomes current without events; the first activation refreshes and
    // arranges whatever page is current. A page the set-up hid is not taken.
    tbpCmdInput->setActivePage(page);
}

void frmCmdInput::Form_Activate() {
    // Further activations end here. Form_Load clears the flag, so a new load refreshes and starts
    // the poll again.
    if (mActivated) return;
    mActivated = 1;
    refreshAndArrangeCurrent();
    mPollPass = 1;
    startPolling();
}

void frmCmdInput::Form_QueryUnload(int&, int) {
    ctx_.shell.setBusy(true);
    ctx_.g.gCmdInputOpen = 0;
    // From here on pollPass returns at once, and the callback in pbtTerminal_Click stops before it
    // refreshes the page.
    mClosing = 1;
}

void frmCmdInput::Form_Unload(int&) { ShowAllTabPages(); }

// Brings back pages 0 to 2 and leaves 3 to 5 as they are; the next load sets all six by mode
// anyway. The guard keeps a page event raised by this from starting a refresh while the screen
// closes.
void frmCmdInput::ShowAllTabPages() {
    kit::ChangeGuard<int16_t> quiet(mSuppressPageEvents);
    tbpCmdInput->setTabsPerRow(3);
    for (int p = 0; p <= 2; ++p) tbpCmdInput->setPageHidden(p, false);
}

// ---- page set ----

bool frmCmdInput::ConfigureTabsForOpmode() {
    // Fits pages, captions and frames to the operating mode. A false result means the screen is
    // already being unloaded, and the caller must do no more with it.
    auto& g = ctx_.g;
    // On-line the mode is asked of the device, while off-line the stored gOpmode decides.
    const int mode = onLine() ? TD3Routines::GetOpMode() : g.gOpmode;
    const bool serial = g.gControllerType == kSerialDrive;
    const bool family1 = serial && g.gDriveFamily == 1;

    // One page arrangement. A null caption2 leaves page 2's caption alone, and tabs matches the
    // number of pages in shown, which puts them in a single row.
    struct Setup {
        std::vector<int> shown;
        const char* caption0;
        const char* caption2;
        int tabs;
        ScaleFrames frames;
        bool toGearing;  // any page but 3 becomes page 3; otherwise page 3 becomes page 0
    };
    std::optional<Setup> s;
    // At most one condition holds, since mode has one value and family1 splits mode 1 in two. A
    // serial drive in mode 9 gets pages 0, 2, 4 and 5. Mode 4 on any other kind matches nothing,
    // so s stays empty and the screen is refused below.
    if (serial) {
        if (mode == 1 && !family1) s = Setup{{0, 2, 5}, "Analog &Input", "Velocity Command Scaling", 3, ScaleFrames::Velocity, false};
        if (mode == 1 && family1) s = Setup{{0, 1, 2}, "Analog &Input1", "Velocity Command Scaling", 3, ScaleFrames::Velocity, false};
        if (mode == 3) s = Setup{{0, 2}, "Analog &Input", "Torque Command Scaling", 2, ScaleFrames::Torque, false};
        if (mode == 4) s = Setup{{3, 5}, "Analog &Input", nullptr, 2, ScaleFrames::Unchanged, true};
        if (mode == 9) s = Setup{{0, 2, 4, 5}, "Analog &Input", "Position Command Scaling", 4, ScaleFrames::Position, false};
    } else {
        if (mode == 1) s = Setup{{0, 1, 2}, "Analog Input1", "Velocity Command Scaling", 3, ScaleFrames::Velocity, false};
        if (mode == 3) s = Setup{{0, 1, 2}, "Analog Input1", "Torque Command Scaling", 3, ScaleFrames::Torque, false};
    }
    if (!s) {
        const std::string text =
            serial ? "The drive is in an opmode that is not valid for this screen.  This screen will now close and "
                     "return you to the Main Display Screen."
                   : "The VLSC is in an opmode that is not valid for this screen.  This screen will now close and "
                     "return you to the Main Display Screen.";
        dialogs::messageBox(text, dialogs::Buttons::OK, dialogs::Icon::Critical, kRefusalTitle);
        unload();
        return false;
    }
    {
        // Page events are held off while the pages change, so nothing is refreshed here. That is
        // left to refreshAndArrangeCurrent, which runs at the first activation and after the
        // terminal.
        kit::ChangeGuard<int16_t> quiet(mSuppressPageEvents);
        // Taken before any page is hidden, so the choice of page at the end rests on what was
        // active on entry.
        const int current = tbpCmdInput->activePage();
        // Shown first, so that a page going hidden never leaves the control without one.
        for (int p : s->shown) tbpCmdInput->setPageHidden(p, false);
        for (int p = 0; p < 6; ++p) {
            bool shown = false;
            for (int k : s->shown) shown = shown || k == p;
            if (!shown) tbpCmdInput->setPageHidden(p, true);
        }
        tbpCmdInput->setPageCaption(0, QString::fromLatin1(s->caption0));
        if (s->caption2) tbpCmdInput->setPageCaption(2, QString::fromLatin1(s->caption2));
        tbpCmdInput->setTabsPerRow(s->tabs);
        step([&] {
            // Family 1 in mode 1: the second input shows only its offset and reading.
            pbtZero2->setVisible(!family1);
            fraANDB2->setVisible(!family1);
            // Only hidden here and never shown, because the amplifier type also has a say:
            // tbpCmdInput_TabPageShown decides when page 1 comes up.
            if (family1) fraANLPFHZ2->hide();
        });
        step([&] {
            // Mode 4 does not show the scaling page, so its frames can stay as they were.
            if (s->frames == ScaleFrames::Unchanged) return;
            const bool velocity = s->frames == ScaleFrames::Velocity, torque = s->frames == ScaleFrames::Torque;
            fra3DMaxSpeed->setVisible(velocity);
            fra3DVSCALE->setVisible(velocity);
            fra3DDIPEAK->setVisible(torque);
            fra3DISCALE->setVisible(torque);
            fra3DPosScale->setVisible(s->frames == ScaleFrames::Position);
        });
        // Mode 4 moves to gearing even from page 5, which it also shows. In the other modes only
        // an active gearing page has to give way, since none of them shows it; a page chosen by
        // presetPage otherwise stays.
        if (s->toGearing && current != kGearing) tbpCmdInput->selectPage(kGearing);
        if (!s->toGearing && current == kGearing) tbpCmdInput->selectPage(kAnalog1);
    }
    tbpCmdInput->update();
    return true;
}

// ---- page refresh and arrangement ----

void frmCmdInput::refreshAndArrangeCurrent() {
    // Calls both page handlers directly, in the order of a real page change, because pages
    // switched under mSuppressPageEvents raise no events. A negative number means that no page is
    // active.
    const int page = tbpCmdInput->activePage();
    if (page < 0) return;
    int p = page, unused = 0;
    tbpCmdInput_TabPageActivate(p, unused);
    tbpCmdInput_TabPageShown(page);
}

// The controller test comes first because the drive family counts only for a serial drive. With
// ANOFF, ANOFF1, ANOFF1 as arguments, a plain serial drive yields ANOFF, and a family 1 drive or a
// controller axis yields ANOFF1.
std::string frmCmdInput::firstInputVariable(const char* serial, const char* family1, const char* controller) const {
    const auto& g = ctx_.g;
    if (controllerAxis()) return controller;
    return g.gDriveFamily == 1 ? family1 : serial;
}

void frmCmdInput::tbpCmdInput_TabPageActivate(int& page, int&) {
    if (mSuppressPageEvents) return;
    Busy busy(ctx_);
    switch (page) {
    case kAnalog1:
    case kAnalog2:
        if (onLine()) refreshAnalog(page);
        break;
    // Called off-line too, unlike the analog and gearing refreshes, because the lower limit of the
    // velocity scale comes from the amplifier type and needs no drive. The method makes its own
    // on-line check after that.
    case kScaling: refreshScaling(); break;
    case kGearing:
        if (onLine()) refreshGearing();
        break;
    case kHoming: homing_->Refresh(*inputs_); break;
    case kAccel: accel_->Refresh(); break;
    default: break;
    }
}

// Expects to be on-line, which the caller checks. The filter is not read for amplifier type 1,
// matching the shown handler, which hides the filter frames for that type.
void frmCmdInput::refreshAnalog(int page) {
    const auto& g = ctx_.g;
    if (page == kAnalog2) {
        readInto(txtANDB2, "ANDB2");
        readInto(txtANOFF2, "ANOFF2");
        if (g.gAmplifierType != 1) readInto(txtANLPFHZ2, "ANLPFHZ2");
        return;
    }
    if (controllerAxis()) {
        readInto(txtANDB, "ANDB1");
        readInto(txtANOFF, "ANOFF1");
        if (g.gAmplifierType != 1) readInto(txtANLPFHZ, "ANLPFHZ1");
        return;
    }
    // Both serial families use ANDB here; only the offset's name depends on the family.
    readInto(txtANDB, "ANDB");
    if (g.gDriveFamily == 1) {
        // Form_Load chose these tips by device kind alone, so family 1 replaces them here with the
        // names it uses.
        lblAnIn->setToolTip(QStringLiteral("ANIN1 / 1000"));
        txtANOFF->setToolTip(QStringLiteral("ANOFF1"));
        readInto(txtANOFF, "ANOFF1");
    } else {
        readInto(txtANOFF, "ANOFF");
    }
    if (g.gAmplifierType != 1) readInto(txtANLPFHZ, "ANLPFHZ");
}

// The order of the steps matters: the peak current is read first, then the scale's range is made
// from it, and only then is ISCALE turned into amps with the same peak.
void frmCmdInput::refreshScaling() {
    const auto& g = ctx_.g;
    step([&] { lblVScaleMin->setText(q(motion::VScaleMin(g.gAmplifierType))); });
    if (!onLine()) return;
    step([&] {
        const auto v = readNumber("VLIM");
        lblVLIM->setText(v ? q(vbrt::CStr(*v)) : QString());
    });
    readInto(txtVSCALE, "VSCALE");
    step([&] {
        // A failed or non-numeric read changes neither the peak nor the flag, so a peak read
        // earlier since loading stays in use.
        if (auto v = readValue("DIPEAK"); v && replyNumber(*v)) {
            peak_ = q(motion::DrivePeakAmps(*v));
            peakFromDrive_ = true;
        }
    });
    step([&] {
        const auto r = motion::IScaleLimits(bytes(peak_));
        iscaleRange_ = {q(r.min), q(r.max)};
        // The range is worked out in either case, but with no peak read from the drive the three
        // labels are left empty rather than showing design values as if they were the drive's.
        showPeak(peakFromDrive_);
    });
    step([&] {
        const auto v = readValue("ISCALE");
        // A reply that is no number is passed on as no value at all, so it never reaches the
        // conversion to amps.
        kit::showRead(*txtISCALE, v && replyNumber(*v) ? std::optional<std::string>(motion::IScaleAmps(
                                                              *v, bytes(peak_)))
                                                        : std::nullopt);
    });
    readInto(txtPosGEARI, "GEARI");
    readInto(txtPosGEARO, "GEARO");
    // Works from the two gear boxes, so it has to follow their reads.
    step([&] { showPosGearLabels(); });
}

// Selects an option to show a value read from the drive. Without the guard the click handler would
// send that value straight back. An index with no button, such as 2 in a pair, leaves the
// selection as it was.
void frmCmdInput::selectQuietly(kit::ControlArray<kit::OptionButton>& options, int index) {
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks, -1);
    if (options.contains(index)) options(index).setValue(true);
}

// Expects to be on-line. Each option group is changed only if its read gave a whole number;
// otherwise the earlier selection stays.
void frmCmdInput::refreshGearing() {
    readInto(txtGEARI, "GEARI");
    readInto(txtGEARO, "GEARO");
    step([&] { showGearRatio(); });
    readInto(txtPEXTOFF, "PEXTOFF");
    readInto(txtXENCRES, "XENCRES");
    step([&] {
        if (const auto v = readWhole("GEAR")) selectQuietly(optGEAR, *v);
    });
    step([&] {
        if (const auto v = readWhole("GEARMODE")) {
            // GEARMODE packs input source and function into one value. It is split here for the
            // two groups, and the click handlers of those groups join it again.
            const auto o = motion::GearModeFromValue(*v);
            selectQuietly(optInputSource, o.source);
            selectQuietly(optGEARMODE, o.function);
        }
    });
    step([&] {
        if (const auto v = readWhole("DIR")) selectQuietly(optDir, *v);
    });
    step([&] {
        if (const auto v = readWhole("XENCDIR")) selectQuietly(optXENCDIR, *v);
    });
}

void frmCmdInput::showGearRatio() {
    // Uses the values held in the boxes, not the drive, so callers must have refreshed or accepted
    // them first.
    lblGearRatio->setText(q(motion::GearRatioText(motion::GearRatio(txtGEARI->valueBytes(), txtGEARO->valueBytes()))));
}

void frmCmdInput::showPosGearLabels() {
    const auto l = motion::GearLabels(motion::GearRatio(txtPosGEARI->valueBytes(), txtPosGEARO->valueBytes()));
    lblPosGearRatio->setText(q(l.ratio));
    lblCountsPer20V->setText(q(l.counts));
    lblRevsPer20V->setText(q(l.revolutions));
}

// Arranges a page from the stored device data alone, without reading the drive, so it works the
// same on-line and off-line.
void frmCmdInput::tbpCmdInput_TabPageShown(int page) {
    const auto& g = ctx_.g;
    // Motor type 2 is measured in millimetres instead of revolutions. The limits and the default
    // button written for rotary units are hidden for it.
    const bool linear = g.gMotorType == 2;
    switch (page) {
    case kAnalog1: fraANLPFHZ->setVisible(g.gAmplifierType != 1); break;
    case kAnalog2:
        // Family 1 has no filter box of its own for the second input, so the frame stays hidden
        // there whatever the amplifier type.
        fraANLPFHZ2->setVisible(g.gAmplifierType != 1 && !(g.gControllerType == kSerialDrive && g.gDriveFamily == 1));
        break;
    case kScaling:
        lblVSCALEunits->setText(linear ? QStringLiteral("mm/sec/10 Volts") : QStringLiteral("RPM/10 Volts"));
        lblVLIMunits->setText(linear ? QStringLiteral("mm/sec") : QStringLiteral("RPM"));
        // The element type is written out because the list mixes label and button pointers, from
        // which no common type can be deduced.
        for (QWidget* w : std::initializer_list<QWidget*>{lblVScaleMin, lblVScaleMax, pbtVSCALEDefault})
            w->setVisible(!linear);
        break;
    case kGearing:
        lblXENCRESunits->setText(linear ? QStringLiteral("lines/mm") : QStringLiteral("lines/rev"));
        lblXENCRESMin->setVisible(!linear);
        lblXENCRESMax->setVisible(!linear);
        break;
    case kHoming: homing_->Layout(); break;
    case kAccel: accel_->Layout(); break;
    default: break;
    }
}

// ---- poll ----

void frmCmdInput::pollPass() {
    if (mClosing) return;
    auto& g = ctx_.g;
    // Passes run 1, 2, 3 and then 1 again: the count reaches 4 after the third pass and is put
    // back here. Work tied to pass 2 is therefore done on every third call.
    if (mPollPass >= 4) mPollPass = 1;
    // Counts the pass in its destructor, so the off-line return below is counted as well as a full
    // pass.
    struct Next {
        int16_t& pass;
        ~Next() { ++pass; }
    } next{mPollPass};
    if (!onLine()) {
        // Showing the stored enable state sets options, which must not act like clicks by the
        // user.
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
        return;
    }
    step([&] { TD3Routines::ReadEnableState(*this); });
    // Only the active page's variables are read. The scaling and acceleration pages have none to
    // poll, so only the enable state is read while they are up.
    switch (tbpCmdInput->activePage()) {
    case kAnalog1:
    case kAnalog2: {
        const bool first = tbpCmdInput->activePage() == kAnalog1;
        // The first input is ANIN on a plain serial drive and ANIN1 on family 1 or a controller
        // axis; the second is ANIN2 for all of them.
        const std::string name = first ? firstInputVariable("ANIN", "ANIN1", "ANIN1") : "ANIN2";
        step([&] {
            const auto v = readValue(name);
            (first ? lblAnIn : lblAnIn2)->setText(v ? q(motion::AnalogInputVolts(*v)) : QString());
        });
        break;
    }
    case kGearing:
        step([&] {
            const auto v = readValue("PEXT");
            // A failed read empties the label, so an old position is not taken for a current one.
            lblPEXT->setText(v ? q(*v) : QString());
        });
        break;
    case kHoming: {
        step([&] {
            // Unlike the position labels below, which change to N/A, an LED keeps its last picture
            // when the read fails.
            if (auto v = readValue("INPOS")) setLed(imgINPOS, *v);
        });
        step([&] {
            if (auto v = readValue("STOPPED")) setLed(imgSTOPPED, *v);
        });
        step([&] {
            auto v = readValue("PRD");
            lblPRD->setText(v ? q(*v) : QStringLiteral("N/A"));
        });
        step([&] {
            auto v = readValue("PFB");
            lblPFB->setText(v ? q(*v) : QStringLiteral("N/A"));
        });
        if (mPollPass == 2) {
            // A failed read leaves the input LEDs as they were (an empty reply would turn
            // them all off).
            step([&] {
                auto v = readValue("IN");
                if (!v) return;
                QLabel* leds[] = {imgIN1, imgIN2, imgIN3};
                // Each character of the reply belongs to one input: 101 lights the first and third
                // LED and darkens the second. A reply of two characters hands the third LED an
                // empty string.
                for (size_t n = 0; n < 3; ++n)
                    step([&] { setLed(leds[n], v->size() > n ? v->substr(n, 1) : std::string()); });
            });
            step([&] { homing_->ShowHomeState(); });
        }
        break;
    }
    default: break;
    }
    (void)g;
}

// ---- enable pairs and common buttons ----

void frmCmdInput::setOptEnable(int16_t index) { loops::SetEnableOption(optEnable, mSuppressClicks, index); }
void frmCmdInput::setOptSysEnable(int16_t index) { loops::SetEnableOption(optSysEnable, mSuppressClicks, index); }
void frmCmdInput::optEnable_Click(int index) { loops::AxisEnableClick(optEnable, mSuppressClicks, index); }
void frmCmdInput::optSysEnable_Click(int index) { loops::SystemEnableClick(optSysEnable, mSuppressClicks, index); }

void frmCmdInput::pbtStop_Click() { loops::StopClicked(); }
void frmCmdInput::pbtSave_Click() { loops::SaveClicked(); }
void frmCmdInput::pbtExit_Click() { unload(); }

void frmCmdInput::pbtLinCvt_Click() { (void)crossLink(ctx_, *this, false, ids::frmLinCvt); }

void frmCmdInput::pbtTerminal_Click() {
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    // The callback repeats the parts of loading that depend on the device, because its identity or
    // mode may have changed. The page set comes before the refresh, since it can make another page
    // current without raising events.
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        TD3Routines::IdentifyDrive();
        // A firmware version of 0 leaves the input mode lists as they were.
        if (g.gFirmwareVersion != 0) inputs_->FillInputModeLists();
        // A screen that was refused for the new mode, or is closing, must not be refreshed.
        if (!ConfigureTabsForOpmode() || mClosing) return;
        pbtLinCvt->setVisible(g.gAmplifierType == 1);
        refreshAndArrangeCurrent();
        ctx_.shell.setCaption(*this, kCaptionSuffix);
        ctx_.shell.setBusy(false);
    });
}

void frmCmdInput::pbtConfigIO_Click() { (void)crossLink(ctx_, *this, ctx_.g.gIoOpen, ids::frmIO, 0); }

void frmCmdInput::pbtMH_Click() {
    // The kind is fixed here rather than taken from the globals; ConfigureTabsForOpmode offers the
    // homing page to a serial drive only.
    if (onLine()) (void)send(motion::HomeCommand(kSerialDrive));
}

void frmCmdInput::pbtMoveStop_Click() {
    if (onLine()) (void)send(motion::StopCommand());
}

// ---- analog inputs and scaling ----

frmCmdInput::BoxResult frmCmdInput::enterBox(kit::ParameterBox& box, const std::string& sendName,
                                             const std::string& readName) {
    // Off-line the entry is kept as it is and counts as settled. The separate result lets each
    // caller decide whether to update its labels from a value that no drive has confirmed.
    if (!onLine()) {
        box.markChanged(false);
        return BoxResult::OffLine;
    }
    // Text the box cannot take ends here, before anything is sent.
    if (!box.takeTyped()) return BoxResult::Refused;
    const auto& link = box.link();
    if (link.send(sendName, box.valueBytes()) == 0) {
        box.markChanged(false);
        return BoxResult::Taken;
    }
    // The drive refused the value, so its own is read back to replace the typed one. This also
    // counts as Taken, because the box then agrees with the drive and labels can be worked out
    // from it.
    std::string reply;
    if (link.read(readName, reply) == 0) {
        box.setValueBytes(reply);
        box.markChanged(false);
        return BoxResult::Taken;
    }
    // Neither sending nor reading worked, so the typed value stays in the box, marked as changed.
    box.markChanged(true);
    return BoxResult::Refused;
}

// The variable is chosen at each Enter because the device kind and family can change while the
// screen is open, as after a visit to the terminal.
void frmCmdInput::analogBoxEnter(kit::ParameterBox* box) {
    const bool family1 = ctx_.g.gControllerType == kSerialDrive && ctx_.g.gDriveFamily == 1;
    if (box == txtANLPFHZ2) {
        // Family 1 has one filter: the second input's box writes it and shows the second's.
        (void)enterBox(*box, family1 ? "ANLPFHZ" : "ANLPFHZ2", "ANLPFHZ2");
        return;
    }
    // One of the three tests below always matches: the constructor gives this handler to four
    // boxes, and the second filter has already returned.
    std::string name;
    if (box == txtANDB) name = controllerAxis() ? "ANDB1" : "ANDB";
    if (box == txtANOFF) name = firstInputVariable("ANOFF", "ANOFF1", "ANOFF1");
    if (box == txtANLPFHZ) name = controllerAxis() ? "ANLPFHZ1" : "ANLPFHZ";
    // The name has to be set before sendValue, which is given none of its own.
    box->setVariable(name);
    box->sendValue();
}

// Asks the user to short the input, sends the zero command and then reads the offset back into its
// box. Off-line the question still appears, but nothing is sent whatever the answer.
void frmCmdInput::zero(bool second) {
    auto& g = ctx_.g;
    const bool controller = controllerAxis();
    const bool family1 = !controller && g.gDriveFamily == 1;
    const std::string n = second ? " 2" : controller ? " 1" : "";
    const std::string text = "This will zero the Analog Input" + n + "." + g.gCr + g.gCr +
                             "Please short the Analog Input" + n + ":" + g.gCr + " (Connector C3 - pin 2 to pin 3).";
    const auto answer = dialogs::messageBox(text, dialogs::Buttons::OKCancel, dialogs::Icon::Information,
                                            "Zero Analog Input" + n);
    if (answer == dialogs::Result::Cancel || !onLine()) return;
    // The first input of a family 1 drive is zeroed with ANZERO, yet its offset is read back from
    // ANOFF1. Command and offset names are therefore chosen separately.
    std::string command = controller ? "ANZERO1" : "ANZERO";
    if (second) command = family1 ? "ANZERO" : "ANZERO2";
    // A result of 0 means the command was accepted. After a refusal the offset box keeps what it
    // shows.
    if (send(command) != 0) return;
    const std::string offset = second ? "ANOFF2" : (controller || family1) ? "ANOFF1" : "ANOFF";
    kit::showRead(*(second ? txtANOFF2 : txtANOFF), readValue(offset));
}

void frmCmdInput::pbtZero_Click() { zero(false); }
void frmCmdInput::pbtZero2_Click() { zero(true); }

void frmCmdInput::pbtVSCALEDefault_Click() {
    // The default is worked out from the drive's own VLIM, so there is none to offer off-line.
    if (!onLine()) return;
    // A VLIM that is no number gives no default: nothing is sent made from it.
    auto v = readValue("VLIM", 1);
    if (!v || !replyNumber(*v)) return;
    txtVSCALE->applyDefault(q(motion::VScaleDefault(*v)));
}

// Takes amps, limits them to the range held in iscaleRange_, and sends them as per mille of the
// drive's peak current.
void frmCmdInput::txtISCALE_Enter() {
    // A text that only starts with a number, or holds none, stays as typed for correcting:
    // it is neither sent nor turned into the range's minimum.
    if (!kit::takeTypedNumber(*txtISCALE, *fra3DISCALE, "ISCALE")) return;
    const std::string shown =
        motion::ClampedIScale(txtISCALE->valueBytes(), bytes(iscaleRange_.first), bytes(iscaleRange_.second));
    // The limited value goes back into the box before the on-line check, so an off-line entry is
    // held to the range too.
    txtISCALE->setValueBytes(shown);
    if (!onLine()) {
        txtISCALE->markChanged(false);
        return;
    }
    // The amps are converted through the drive peak current: without one read from the drive
    // (or with 0) there is no per mille to send.
    const auto perMille = motion::IScalePerMille(shown, bytes(peak_));
    // Both tests are needed. Before a read peak_ holds the form's design value, so the conversion
    // could succeed with a peak that is not this drive's.
    if (!peakFromDrive_ || !perMille) {
        dialogs::messageBox("The drive peak current is not known (it could not be read from the drive, or it is 0), "
                            "so the current input scale factor cannot be converted to ISCALE.  Nothing was sent.",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Current Input Scale Factor");
        txtISCALE->markChanged(true);
        return;
    }
    // The box stays marked as changed if the drive refused the command.
    txtISCALE->markChanged(send(motion::IScaleCommand(*perMille)) != 0);
}

void frmCmdInput::pbtISCALEDefault_Click() {
    txtISCALE->applyDefault(q(motion::IScaleDefault(bytes(peak_))));
}

// Changes the labels only. With shown false, peak_ and iscaleRange_ keep their values for later
// calculations.
void frmCmdInput::showPeak(bool shown) {
    lblDIPeak2->setText(shown ? peak_ : QString());
    lblIScaleMin->setText(shown ? iscaleRange_.first : QString());
    lblIScaleMax->setText(shown ? iscaleRange_.second : QString());
}

// ---- gearing ----

void frmCmdInput::twoWay(kit::ControlArray<kit::OptionButton>& pair, const char* name, int index) {
    // Serves pairs numbered 0 and 1. A suppressed click comes from code showing a state, so it
    // must not send anything.
    if (mSuppressClicks || !onLine()) return;
    if (send(motion::TwoWayCommand(name, index)) == 0) return;
    // Refused: the other option of the pair goes back, without reading the drive.
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    // A refused 1 puts option 0 back and a refused 0 puts option 1 back. The guard keeps this from
    // sending a command of its own.
    if (pair.contains(1 - index)) pair(1 - index).setValue(true);
}

void frmCmdInput::optGEAR_Click(int index) { twoWay(optGEAR, "GEAR", index); }
void frmCmdInput::optDIR_Click(int index) { twoWay(optDir, "DIR", index); }
void frmCmdInput::optXENCDIR_Click(int index) { twoWay(optXENCDIR, "XENCDIR", index); }

void frmCmdInput::optGEARMODE_Click(int index) {
    if (mSuppressClicks || !onLine()) return;
    // The drive takes source and function as one value, so the clicked function is joined with the
    // source now selected. With no source selected the negative index becomes 0.
    const int source = std::max(kit::selectedIndex(optInputSource), 0);
    (void)send(motion::GearModeCommand(motion::GearModeValue(source, index)));
}

void frmCmdInput::optInputSource_Click(int index) {
    if (mSuppressClicks || !onLine()) return;
    // The counterpart of optGEARMODE_Click: the source is the clicked index, and the function
    // comes from the other group.
    const int function = std::max(kit::selectedIndex(optGEARMODE), 0);
    (void)send(motion::GearModeCommand(motion::GearModeValue(index, function)));
}

void frmCmdInput::txtGEAR_Enter(kit::ParameterBox* box) {
    // The ratio follows only a value agreed with the drive, whether it was accepted or read back.
    // An off-line entry leaves the label as it was.
    if (enterBox(*box, box->variable(), box->variable()) == BoxResult::Taken) showGearRatio();
}

void frmCmdInput::txtPosGEAR_Enter(kit::ParameterBox* box) {
    // Here an off-line entry updates the labels as well; only a refused one leaves them.
    if (enterBox(*box, box->variable(), box->variable()) != BoxResult::Refused) showPosGearLabels();
}

} // namespace tunedeck::configurator
