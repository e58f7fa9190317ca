/*
 * Shows a drive's position settings and gains on two pages and sends option and check box clicks
 * back to it. Activation runs the refusal test, reads the current page, lays it out and then
 * starts polling; turning to a page also reads first and lays out second, as does the return from
 * the terminal or the controller's limits screen. Setting an option in code would run its click
 * handler, so such changes are made under a guard on mSuppressClicks, which the handlers test
 * before sending. dirShown_ and plimShown_ keep the last known options, so that a failed polarity
 * read can put them back.
 */
#include "loops/frmPosition.h"

#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/guards.h"
#include "kit/uiform.h"
#include "loops/current_units.h"
#include "loopkit/loop_commands.h"
#include "loopkit/screen_steps.h"
#include "loops/position_rules.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QPainter>
#include <QPixmap>

#include <initializer_list>
#include <stdexcept>

namespace tunedeck::configurator {

using namespace screen_steps;

namespace {

constexpr const char* kCaptionSuffix = " Position Loop and Limits";
constexpr const char* kRefusalTitle = "Exit the Position Loops and Limits Screen";
// Blue is the high byte in this order, so 0x00FFFF is no blue with full green and full red.
constexpr kit::Bgr kYellow = 0xFFFF;
constexpr kit::Bgr kGrey = 0xC0C0C0;

// The SERCOS position polarity parameter.
std::optional<std::string> readPolarity() { return readIdn(55, 7); }

// An error from the library becomes no value, so callers can leave a control as it was. An empty
// answer without an error still counts as a value.
std::optional<std::string> readProperty(const std::string& name) {
    std::string answer;
    int16_t err = 0;
    CommLibrary::GetAxisProperty(std::string(name), answer, err, 0);
    if (err != 0) return std::nullopt;
    return answer;
}

QPixmap lamp(const QColor& color) {
    // A new pixmap holds undefined pixels, hence the transparent fill before painting. The
    // 14-pixel circle starting at 1 leaves a margin of one pixel for its smoothed outline.
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(color);
    painter.drawEllipse(1, 1, 14, 14);
    return p;
}

} // namespace

frmPosition::frmPosition(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optPLIM", optPLIM);
    kit::bindArray(*this, "optDIR", optDIR);
    kit::bindArray(*this, "optLIMDIS", optLIMDIS);

    // The order here fixes the page numbers: it must match the Page enum, with kLimits 0 and kLoop
    // 1, since the refresh, layout and polling code compare against those.
    addPages(*tbpPosition, {{"Position Limits", pageLimits}, {"&Position Loop", pageLoop}});
    tbpPosition->setTabsPerRow(2);
    setPageControl(tbpPosition);
    tbpPosition->TabPageActivate = [this](int& page, int& unused) { tbpPosition_TabPageActivate(page, unused); };
    tbpPosition->TabPageShown = [this](int page) { tbpPosition_TabPageShown(page); };

    // These Click hooks also answer values set in code, unlike the clicked signals of the push
    // buttons below, so their handlers have to respect mSuppressClicks.
    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    optPLIM.Click = [this](int i) { optPLIM_Click(i); };
    optDIR.Click = [this](int i) { optDIR_Click(i); };
    optLIMDIS.Click = [this](int i) { optLIMDIS_Click(i); };
    chkAxisPositionMinimumEnable->Click = [this] { chkAxisPositionMinimumEnable_Click(); };
    chkAxisPositionMaxEnable->Click = [this] { chkAxisPositionMaxEnable_Click(); };
    connect(pbtStop, &QAbstractButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtSave, &QAbstractButton::clicked, this, [this] { pbtSave_Click(); });
    connect(pbtExit, &QAbstractButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtTerminal, &QAbstractButton::clicked, this, [this] { pbtTerminal_Click(); });
    connect(pbtLinCvt, &QAbstractButton::clicked, this, [this] { pbtLinCvt_Click(); });
    connect(pbtMCAxisPosLimits, &QAbstractButton::clicked, this, [this] { pbtMCAxisPosLimits_Click(); });
    connect(pbtAxisPositionMinDefault, &QAbstractButton::clicked, this, [this] { pbtAxisPositionMinDefault_Click(); });
    connect(pbtAxisPositionMaxDefault, &QAbstractButton::clicked, this, [this] { pbtAxisPositionMaxDefault_Click(); });

    // Ties each box to the drive variable it shows. The gain boxes are later found and read by
    // this name, so a changed name here also changes what gain() accepts and what refreshLoop asks
    // for.
    const std::pair<kit::ParameterBox*, const char*> boxes[] = {
        {txtPMIN, "PMIN"},       {txtPMAX, "PMAX"},         {txtPEINPOS, "PEINPOS"},
        {txtPEMAX, "PEMAX"},     {txtDECSTOP2, "DECSTOP"},  {txtGPISATIN, "GPISATIN"},
        {txtGPISATOUT, "GPISATOUT"}, {txtGP, "GP"}, {txtGPI, "GPI"}, {txtGPD, "GPD"},
        {txtGPVFR, "GPVFR"}, {txtGPAFR, "GPAFR"}, {txtGPAFR2, "GPAFR2"}};
    for (auto [box, name] : boxes) {
        box->setLink(ctx_.driveLink());
        box->setVariable(name);
    }
    txtPEMAX->setReadBack(kit::ReadBack::Numeric);
    gp_ = std::make_unique<loops::GainBox>(*txtGP, *hsbGP, "GP", 1, 7000, 10, 100);
    gpi_ = std::make_unique<loops::GainBox>(*txtGPI, *hsbGPI, "GPI", 0, 10000, 10, 100);
    gpd_ = std::make_unique<loops::GainBox>(*txtGPD, *hsbGPD, "GPD", 0, 32767, 100, 1000);
    gpvfr_ = std::make_unique<loops::GainBox>(*txtGPVFR, *hsbGPVFR, "GPVFR", 0, 2000, 10, 100);
    gpafr_ = std::make_unique<loops::GainBox>(*txtGPAFR, *hsbGPAFR, "GPAFR", 0, 2000, 10, 100);
    // This range holds until refreshLoop replaces it with the one for the connected firmware.
    gpafr2_ = std::make_unique<loops::GainBox>(*txtGPAFR2, *hsbGPAFR2, "GPAFR2", 0, 2000, 10, 100);
    hsbGP->setVbValue(1000);  // the design value, which the box already shows: nothing is sent

    imgINPOSon->setPixmap(lamp(QColor(0, 200, 0)));
    imgINPOSoff->setPixmap(lamp(QColor(128, 128, 128)));
    imgINPOSon->hide();
    pbtLinCvt->hide();

    // Boxes are sized for the longest text they may have to show: a negative double with a
    // three-digit exponent here, the lowest 32-bit integer for the next group.
    for (QWidget* w : std::initializer_list<QWidget*>{txtPMIN, txtPMAX})
        kit::fitTexts(*w, {QStringLiteral("-1.7976931348623E+308")});
    for (QWidget* w : std::initializer_list<QWidget*>{txtPEINPOS, txtPEMAX, txtDECSTOP2, txtGPISATIN, txtGPISATOUT})
        kit::fitTexts(*w, {QStringLiteral("-2147483648")});
    for (QWidget* w : std::initializer_list<QWidget*>{txtGP, txtGPI, txtGPD, txtGPVFR, txtGPAFR, txtGPAFR2})
        kit::fitTexts(*w, {QStringLiteral("-10000.5")});
    for (QLabel* l : {lblCWLIM, lblCCWLIM}) {
        kit::fitTexts(*l, {QStringLiteral(" Off "), QStringLiteral(" ON ")});
        kit::setBackColor(*l, kGrey);
    }
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{pbtStop, pbtSave, pbtTerminal, pbtExit, pbtLinCvt, pbtMCAxisPosLimits})
        kit::fitTexts(*b, {b->text()});
    for (int i : {1, 2}) kit::fitTexts(*findChild<QLabel*>(kit::arrayName(QStringLiteral("lblSigma"), i)), {QStringLiteral("\u03a3\u03a3")});
    kit::fitTexts(*lblDECSTOPunits2, {QStringLiteral("mm/sec/msec"), QStringLiteral("RPM/msec")});
}

frmPosition::~frmPosition() = default;

loops::GainBox& frmPosition::gain(const std::string& name) {
    // Searches by the variable name of the box, such as "GPVFR". An unknown name throws, because
    // there is no gain to return a reference to.
    for (auto* g : {gp_.get(), gpi_.get(), gpd_.get(), gpvfr_.get(), gpafr_.get(), gpafr2_.get()})
        if (g->box().variable() == name) return *g;
    throw std::out_of_range(name);
}

// ---- life cycle ----

void frmPosition::Form_Load() {
    auto& g = ctx_.g;
    mActivated = 0;
    mClosing = 0;
    mSuppressClicks = 0;
    // Marks the screen as open for the rest of the program; Form_QueryUnload clears it again.
    g.gPositionOpen = 1;
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    const int kind = g.gControllerType;
    fra3DSysEnable->setVisible(kind == kSercosDrive);
    pbtTerminal->setVisible(kind != kSercosDrive);
    // A first setting from the controller type alone; layoutLimits decides again with the firmware
    // version once the page is laid out.
    fraPLIM->setVisible(kind != kVlscAxis);
    for (QWidget* w : std::initializer_list<QWidget*>{pbtAxisPositionMinDefault, pbtAxisPositionMaxDefault,
                                                      chkAxisPositionMinimumEnable, chkAxisPositionMaxEnable})
        w->setVisible(kind == kVlscAxis);
    pbtLinCvt->setVisible(g.gAmplifierType == 1);
    ctx_.shell.setBusy(false);
}

void frmPosition::presetPage(int page) { tbpPosition->setActivePage(page); }

void frmPosition::Form_Activate() {
    // Activation can come again while the screen is open. The flag is set before the refusal test,
    // so an activation arriving during its message box returns at once instead of testing twice.
    if (mActivated) return;
    mActivated = 1;
    if (!CheckPositionScreenValid()) return;
    refreshAndLayoutCurrent();
    // Laying out the limits page can open the travel direction dialog, and the screen may have
    // been unloaded by the time that returns. Polling must not start on a closed screen.
    if (!isLoaded()) return;
    startPolling();
}

bool frmPosition::CheckPositionScreenValid() {
    auto& g = ctx_.g;
    int opmode = g.gOpmode;
    // The mode is asked from the drive just for a serial drive on-line with an amplifier type
    // other than 1; otherwise the stored mode is judged. The answer stays local and gOpmode is not
    // changed here.
    if (g.gAmplifierType != 1 && g.gControllerType == kSerialDrive && onLine()) opmode = TD3Routines::GetOpMode();
    const auto message = loops::PositionRefusal(g.gAmplifierType, g.gControllerType, opmode);
    if (!message) return true;
    dialogs::messageBox(*message, dialogs::Buttons::OK, dialogs::Icon::Critical, kRefusalTitle);
    // Closing happens in here, so a caller that gets false must return without touching the page.
    unload();
    return false;
}

void frmPosition::pollPass() {
    if (mClosing) return;
    auto& g = ctx_.g;
    // Without a connection the enable pairs follow the program's stored state. The guard keeps
    // showing it from being taken for a user's click.
    if (g.gCommMode != kOnLine) {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
        return;
    }
    // Runs on both pages, because the enable pairs lie below the tab control. The lamps and limit
    // switches belong to page 0 and are not asked for while the gains are shown.
    TD3Routines::ReadEnableState(*this);
    if (tbpPosition->activePage() != kLimits) return;
    step([&] {
        // A reply that is no number is a failed read: the lamps stay as they are.
        if (const auto v = readNumber("INPOS")) {
            const bool in = *v == 1;
            imgINPOSon->setVisible(in);
            imgINPOSoff->setVisible(!in);
        }
    });
    step([&] {
        const auto v = readWhole("CWLIM");
        if (!v) return;
        // Rewritten only when its state changes.
        const bool on = *v != 0;
        if (on && lblCWLIM->text() != QStringLiteral("ON")) showLimitSwitch(*lblCWLIM, true);
        if (!on && lblCWLIM->text() != QStringLiteral("Off")) showLimitSwitch(*lblCWLIM, false);
    });
    step([&] {
        if (const auto v = readWhole("CCWLIM")) showLimitSwitch(*lblCCWLIM, *v != 0);
    });
}

void frmPosition::showLimitSwitch(QLabel& label, bool on) {
    label.setText(on ? QStringLiteral("ON") : QStringLiteral("Off"));
    kit::setBackColor(label, on ? kYellow : kGrey);
}

void frmPosition::Form_QueryUnload(int&, int) {
    ctx_.shell.setBusy(true);
    ctx_.g.gPositionOpen = 0;
    // From here on pollPass and afterReturn do nothing, so a late poll or a returning dialog does
    // not talk to the drive for a closing screen.
    mClosing = 1;
}

// ---- page refresh ----

void frmPosition::tbpPosition_TabPageActivate(int& page, int&) {
    Busy busy(ctx_);
    // Off-line the page keeps what it shows; the layout that follows still runs.
    if (!onLine()) return;
    if (page == kLimits) refreshLimits();
    if (page == kLoop) refreshLoop();
}

void frmPosition::showDirection(std::optional<int> index) {
    // Without the guard, selecting the option would run optDIR_Click and send the direction just
    // read straight back to the drive. No index clears both options, which leaves the direction
    // visibly undecided.
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    dirShown_ = index;
    if (index) {
        optDIR(*index).setValue(true);
    } else {
        optDIR(0).setValue(false);
        optDIR(1).setValue(false);
    }
}

void frmPosition::refreshLimits() {
    auto& g = ctx_.g;
    const int kind = g.gControllerType;
    const double fw = g.gFirmwareVersion;
    // A value not read shows none.
    auto asRead = [](kit::ParameterBox* box, const std::optional<std::string>& v) {
        kit::showRead(*box, v);
        // A value loaded from the drive is not a user's edit, so the box must not stay marked as
        // changed.
        box->markChanged(false);
    };
    if (kind == kVlscAxis) {
        const std::pair<const char*, kit::CheckBox*> enables[] = {
            {"pminen", chkAxisPositionMinimumEnable}, {"pmaxen", chkAxisPositionMaxEnable}};
        for (auto [prop, box] : enables) {
            step([&, prop = prop, box = box] {
                const auto v = readProperty(prop);
                // A failed read or a reply that is no whole number leaves the check box as it was.
                if (const auto n = v ? wholeReply(*v) : std::nullopt) {
                    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
                    box->setValue(*n);
                }
            });
        }
    }
    step([&] { optPLIM(3).setVisible(fw >= 350 && kind == kSerialDrive); });
    step([&] {
        if (const auto v = readNumber("LIMDIS")) {
            kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
            // LIMDIS counts as a flag: zero selects option 0 and a reply of 1 or another nonzero
            // number selects option 1.
            optLIMDIS(*v != 0 ? 1 : 0).setValue(true);
        }
    });
    step([&] {
        std::optional<std::string> v;
        // On SERCOS the direction is one bit of the polarity parameter; VLSC axes and serial
        // drives have a variable of their own, under different names. A failed read leaves the
        // options and dirShown_ untouched.
        if (kind == kSercosDrive) v = readPolarity();
        else v = readValue(kind == kVlscAxis ? "DIRECTION" : "DIR");
        // A reply that is not numbers is a failed read (DIR from 3.40 is three digits, the
        // first the direction).
        if (v && kind != kSercosDrive && !replyOfNumbers(*v)) v.reset();
        if (v) showDirection(loops::DirectionOption(kind, *v));
    });
    step([&] {
        asRead(txtDECSTOP2, readValue("DECSTOP"));
    });
    // Versions are held as hundredths, 3.10 as 310. A drive at 300 gets past this line and shows
    // PEINPOS and PEMAX, but returns at the next test, before PLIM, PMIN and PMAX are asked for.
    if (fw <= 201) return;
    step([&] {
        asRead(txtPEINPOS, readValue("PEINPOS"));
    });
    step([&] {
        // The reply goes through a number and back to text, so the box shows the value and not the
        // drive's formatting; its read-back is set to numeric in the constructor to match.
        const auto v = readNumber("PEMAX");
        asRead(txtPEMAX, v ? std::optional<std::string>(vbrt::CStr(*v)) : std::nullopt);
    });
    if (fw < 310) return;
    step([&] {
        std::optional<int> index;
        if (kind == kSercosDrive) {
            // One bit can tell two states apart, so a SERCOS drive yields option 0 or 1, while
            // PLIM on the other drives gives the option number itself.
            if (auto v = readPolarity()) index = loops::PolarityBit(*v, loops::kPolarityLimits) ? 1 : 0;
        } else {
            index = readWhole("PLIM");
        }
        if (!index) return;
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        plimShown_ = index;
        optPLIM(*index).setValue(true);
    });
    step([&] {
        asRead(txtPMIN, readValue("PMIN"));
    });
    step([&] {
        asRead(txtPMAX, readValue("PMAX"));
    });
}

void frmPosition::refreshLoop() {
    // The range depends on the firmware and is set before the gains are read, so that GPAFR2 is
    // shown against the limits that apply to this drive.
    const auto range = loops::Gpafr2Range(ctx_.g.gFirmwareVersion);
    step([&] {
        gpafr2_->setRange(range.min, range.max);
        txtGPAFR2->setToolTip(QString::fromStdString(range.tip));
    });
    for (auto* g : {gp_.get(), gpi_.get(), gpd_.get(), gpvfr_.get(), gpafr_.get(), gpafr2_.get()}) {
        step([&] {
            if (auto v = readValue(g->box().variable()))
                g->showRead(*v);
            else
                g->showNotRead();
        });
    }
    for (kit::ParameterBox* box : {txtGPISATIN, txtGPISATOUT}) {
        step([&] {
            kit::showRead(*box, readValue(box->variable()));
            box->markChanged(false);
        });
    }
}

// ---- page layout ----

void frmPosition::tbpPosition_TabPageShown(int page) {
    // Layout does not depend on a connection, so off-line the page still takes the form that fits
    // the stored controller type and firmware.
    if (page == kLimits) layoutLimits();
    if (page == kLoop) layoutLoop();
}

void frmPosition::layoutLimits() {
    auto& g = ctx_.g;
    const int kind = g.gControllerType;
    step([&] {
        const auto plim = loops::PlimOptionsFor(kind, g.gFirmwareVersion);
        fraPLIM->setVisible(plim.frame);
        for (int i = 0; i < 4; ++i) optPLIM(i).setVisible(plim.shown[i]);
    });
    step([&] { lblPEMAXNote->setVisible(kind != kSercosDrive); });
    step([&] {
        for (int i = 0; i < 2; ++i) optDIR(i).setToolTip(QString::fromStdString(loops::DirectionTip(kind, i)));
    });
    step([&] { fra3DMCPosLimits->setVisible(kind == kSercosDrive); });
    step([&] { fraSWPosLimits->setVisible(g.gFirmwareVersion >= 310); });
    step([&] {
        lblDECSTOPunits2->setText(g.gMotorType == 2 ? QStringLiteral("mm/sec/msec") : QStringLiteral("RPM/msec"));
    });
    // Comes last because it may open a dialog over the page, which should be laid out by then. It
    // is limited to serial drives from 3.40, whose DIR is a triple.
    if (kind == kSerialDrive && g.gFirmwareVersion >= 340) step([&] { directionCheck(); });
}

void frmPosition::directionCheck() {
    std::string dir = "1 0 0";
    // Off-line the fixed triple 1 0 0 is tested in place of a reply, so nothing is read.
    if (onLine()) {
        // A reply that is not numbers is a failed read, not an invalid direction to ask about.
        auto v = readValue("DIR");
        if (!v || !replyOfNumbers(*v)) return;
        dir = *v;
    }
    if (loops::DirectionTripleValid(dir)) return;
    // The dialog selects the option the user chose here and sends the direction itself.
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    showDirection(std::nullopt);
    // Once the dialog returns, the option it selected becomes the one shown as the drive's. If it
    // selected neither, dirShown_ stays empty from the call above.
    ctx_.open(this, ids::frmDirInput, kNoPagePreset, [&] {
        if (optDIR(1).value()) dirShown_ = 1;
        if (optDIR(0).value()) dirShown_ = 0;
    });
}

void frmPosition::layoutLoop() {
    // Below 3.10 the extra gains and their parts of the diagram are hidden, which leaves a simple
    // loop around GP.
    const bool full = ctx_.g.gFirmwareVersion >= 310;
    step([&] {
        std::vector<QWidget*> parts = {fraGPI, fraGPD, fraGPVFR, fraGPAFR, fraGPAFR2, lblToCurLoop, lblPosFeedback,
                                       lblSquared, shpGPVFRinput, shpGPAFRinput, lblGPISATIN, txtGPISATIN,
                                       lblGPISATOUT, txtGPISATOUT};
        for (const char* array : {"lblDerivative", "linPosLoop", "shpSigmaCircle", "lblSigma", "lblSign",
                                  "linGPISATIN", "linGPISATOUT"}) {
            for (int i = 0; i <= 16; ++i) {
                // This first line of the diagram is left out of the list, so it keeps its
                // visibility on old firmware too.
                if (std::string(array) == "linPosLoop" && i == 0) continue;
                // The arrays have different sizes and may have gaps; an index without a control
                // finds null and is skipped.
                if (auto* w = findChild<QWidget*>(kit::arrayName(QString::fromLatin1(array), i))) parts.push_back(w);
            }
        }
        for (QWidget* w : parts) w->setVisible(full);
    });
}

void frmPosition::refreshAndLayoutCurrent() {
    int page = tbpPosition->activePage();
    int unused = 0;
    // Without a current page there is nothing to read or lay out.
    if (page < 0) return;
    tbpPosition_TabPageActivate(page, unused);
    tbpPosition_TabPageShown(tbpPosition->activePage());
}

// ---- options and check boxes ----

void frmPosition::polarityClick(kit::ControlArray<kit::OptionButton>& group, int index, long mask,
                                std::optional<int>& shown, const char* what) {
    // Held for the whole function, so that putting an option back below does not run the click
    // handler again and write a second time.
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    const auto before = readPolarity();
    if (!before) {
        // Nothing can be written without the other bits of the parameter: say so and show
        // what the options showed before.
        dialogs::messageBox(std::string("The position polarity parameter (IDN 55) could not be read from the "
                                        "drive, so the ") + what + " was not changed.",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Position Loop and Limits");
        if (shown) {
            group(*shown).setValue(true);
        } else {
            for (auto& [i, option] : group) option->setValue(false);
        }
        return;
    }
    // Changes the bit under the mask and carries the others over. With 17 read, bits 0 and 4 set,
    // choosing direction 0 clears bit 0 and writes 16, which leaves the position limit bit alone.
    const auto value = loops::PolarityWrite(*before, mask, index != 0);
    int16_t err = 0;
    if (value) CommLibrary::SetIDNValue(55, 7, static_cast<int32_t>(*value), err, 1);
    if (value && err == 0) {
        shown = index != 0 ? 1 : 0;
        return;
    }
    // Nothing was written or the drive refused it, so the parameter is read again and the options
    // follow the drive rather than the click. If this read fails too, the remembered option is not
    // changed.
    if (auto after = readPolarity()) {
        shown = loops::PolarityBit(*after, mask) ? 1 : 0;
        group(*shown).setValue(true);
    }
}

void frmPosition::optDIR_Click(int index) {
    if (mSuppressClicks || !onLine()) return;
    const int kind = ctx_.g.gControllerType;
    if (kind == kSercosDrive) {
        polarityClick(optDIR, index, loops::kPolarityDirection, dirShown_, "travel direction");
        return;
    }
    if (send(loops::DirectionCommand(kind, ctx_.g.gFirmwareVersion, index)) != 0) {
        // There are two directions, so a refused command means the other one still holds: a failed
        // click on 1 shows 0 again.
        showDirection(1 - index);
        return;
    }
    dirShown_ = index;
}

void frmPosition::optPLIM_Click(int index) {
    if (mSuppressClicks || !onLine()) return;
    if (ctx_.g.gControllerType == kSercosDrive) {
        polarityClick(optPLIM, index, loops::kPolarityLimits, plimShown_, "position limit function");
        return;
    }
    if (send("PLIM=" + std::to_string(index)) == 0) {
        plimShown_ = index;
        return;
    }
    // PLIM has up to four options, so the earlier one cannot be worked out from the clicked index
    // as with the direction. It is read from the drive instead.
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    if (const auto v = readWhole("PLIM")) {
        plimShown_ = *v;
        selectOption(optPLIM, *plimShown_);
    }
}

void frmPosition::optLIMDIS_Click(int index) {
    if (mSuppressClicks || !onLine()) return;
    if (send("LIMDIS=" + std::to_string(index)) != 0) {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        // With two options, the one not clicked is the state before the refused command.
        optLIMDIS(1 - index).setValue(true);
    }
}

void frmPosition::axisEnableClick(kit::CheckBox& box, const char* property) {
    if (mSuppressClicks || !onLine()) return;
    int16_t err = 0;
    // The box has already changed when its click arrives, so its value is the wanted state:
    // ticking the maximum limit sends pmaxen=1. On an error the property is read back and shown
    // under the guard.
    TD3Routines::SendAxisCommand(std::string(property) + "=" + std::to_string(box.value()), err, 1);
    if (err == 0) return;
    const auto v = readProperty(property);
    if (const auto n = v ? wholeReply(*v) : std::nullopt) {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        box.setValue(*n);
    }
}

void frmPosition::chkAxisPositionMinimumEnable_Click() { axisEnableClick(*chkAxisPositionMinimumEnable, "pminen"); }
void frmPosition::chkAxisPositionMaxEnable_Click() { axisEnableClick(*chkAxisPositionMaxEnable, "pmaxen"); }

void frmPosition::pbtAxisPositionMinDefault_Click() {
    // The largest double cut to 14 digits, which keeps it just inside the range when parsed. As a
    // limit it is practically none; the other default is the same number without the sign.
    txtPMIN->applyDefault(QStringLiteral("-1.7976931348623E+308"));
}

void frmPosition::pbtAxisPositionMaxDefault_Click() {
    txtPMAX->applyDefault(QStringLiteral("1.7976931348623E+308"));
}

// ---- enable pairs and buttons ----

void frmPosition::setOptEnable(int16_t index) { loops::SetEnableOption(optEnable, mSuppressClicks, index); }
// Like setOptEnable, takes the suppress counter along, so that showing a state reported by the
// drive does not send an enable command.
void frmPosition::setOptSysEnable(int16_t index) { loops::SetEnableOption(optSysEnable, mSuppressClicks, index); }

void frmPosition::selectTravelDirection(int16_t index) {
    // An index without a button is ignored. Selecting sends nothing as long as directionCheck
    // holds its guard around the dialog.
    if (optDIR.contains(index)) optDIR(index).setValue(true);
}

void frmPosition::optEnable_Click(int index) { loops::AxisEnableClick(optEnable, mSuppressClicks, index); }
void frmPosition::optSysEnable_Click(int index) { loops::SystemEnableClick(optSysEnable, mSuppressClicks, index); }

void frmPosition::pbtStop_Click() { loops::StopClicked(); }
void frmPosition::pbtSave_Click() { loops::SaveClicked(); }
void frmPosition::pbtExit_Click() { unload(); }

// The result is dropped because this screen reads nothing again after the calculator.
void frmPosition::pbtLinCvt_Click() { (void)crossLink(ctx_, *this, false, ids::frmLinCvt); }

void frmPosition::pbtTerminal_Click() {
    ctx_.shell.setBusy(true);
    // Commands entered in the terminal may have changed the drive, so on return it is identified
    // again and the current page is read anew.
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        afterReturn(true);
    });
}

void frmPosition::pbtMCAxisPosLimits_Click() {
    // The refresh depends on the result of crossLink; when that is false the page stays as it is.
    if (crossLink(ctx_, *this, ctx_.g.gVlmcOpen, ids::frmVLMC, 3)) afterReturn(false);
}

void frmPosition::afterReturn(bool fromTerminal) {
    auto& g = ctx_.g;
    if (mClosing) return;
    // Identification comes first, so that the refusal test and the visibility settings below judge
    // the drive as it is now. It may no longer suit this screen, in which case the test closes it
    // and the rest is skipped.
    TD3Routines::IdentifyDrive();
    if (!CheckPositionScreenValid()) return;
    fra3DSysEnable->setVisible(g.gControllerType == kSercosDrive);
    if (!fromTerminal) pbtTerminal->setVisible(g.gControllerType != kSercosDrive);
    refreshAndLayoutCurrent();
    pbtLinCvt->setVisible(g.gAmplifierType == 1);
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    ctx_.shell.setBusy(false);
}

} // namespace tunedeck::configurator
