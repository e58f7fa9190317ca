/*
 * Runs the velocity screen: it builds the six tab pages, fills them from the drive or controller
 * and sends back what the user changes. A page turn comes in two parts: the activate handler
 * settles the compensator mode and loads values, and may refuse the page by writing -1 into its
 * number; the shown handler then fits frames, labels and window size. Form_Load must come before
 * the first activation, because it sets the tab set and gain bounds that the loads rely on. The
 * parts share the globals in ctx_.g and two flags, mSettingControls and mConfiguringTabs, which
 * keep changes made by code from being handled as the user's.
 */
#include "loops/frmVelocity.h"
#include "page_steps.h"

#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "kit/guards.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "loops/velocity_limits.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QLayout>

#include <initializer_list>
#include <string>

namespace tunedeck::configurator {

namespace {

using namespace velocity_pages;

constexpr const char* kCaptionSuffix = " Velocity Loop and Limits";

// The text of a reply's numeric value.
// A reply's number as text; nothing when the reply is no number (a failed read).
std::optional<std::string> numericText(const std::string& reply) {
    // The number is parsed and then formatted again, so a box shows the number's own text and not
    // the raw characters of the reply.
    const auto v = replyNumber(reply);
    if (!v) return std::nullopt;
    return vbrt::CStr(*v);
}

// Hides `w`; with `keepRoom` the layout keeps its place empty for it.
void hideKeepingRoom(QWidget& w, bool keepRoom) {
    // sizePolicy() returns a copy, so the changed policy has to be set back on the widget before
    // it has any effect.
    QSizePolicy policy = w.sizePolicy();
    policy.setRetainSizeWhenHidden(keepRoom);
    w.setSizePolicy(policy);
    w.hide();
}

} // namespace

frmVelocity::frmVelocity(ScreenContext& context, QWidget* parent)
    : kit::Screen(parent), ctx_(context) {
    // This creates the widgets that the rest of the constructor binds, fits and connects, so it
    // comes first.
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);

    screen_steps::addPages(*tbpVelocity, {{"&Velocity Limits", pageLimits}, {"P&I Control", pagePI},
                                          {"P&DFF Control", pagePDFF}, {"&Std. Pole Placement", pageStdPole},
                                          {"&Advanced Pole Placement", pageAdvPole}, {"&Filters", pageFilters}});
    setPageControl(tbpVelocity);
    wireGainPages();
    wireVectorPage();
    wireFilterPage();

    // The page number is passed by reference: the handler sets it to -1 to refuse the page.
    tbpVelocity->TabPageActivate = [this](int& page, int& unused) {
        tbpVelocity_TabPageActivate(page, unused);
    };
    tbpVelocity->TabPageShown = [this](int page) { tbpVelocity_TabPageShown(page); };
    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    connect(pbtStop, &QAbstractButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtSave, &QAbstractButton::clicked, this, [this] { pbtSave_Click(); });
    connect(pbtExit, &QAbstractButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtTerminal, &QAbstractButton::clicked, this, [this] { pbtTerminal_Click(); });
    connect(pbtVLIMDefault, &QAbstractButton::clicked, this, [this] { pbtVLIMDefault_Click(); });
    connect(pbtVOSPDDefault, &QAbstractButton::clicked, this, [this] { pbtVOSPDDefault_Click(); });
    connect(pbtAxisVelocityOverrideDefault, &QAbstractButton::clicked, this,
            [this] { pbtAxisVelocityOverrideDefault_Click(); });
    connect(pbtMCAxisVelLimits, &QAbstractButton::clicked, this,
            [this] { pbtMCAxisVelLimits_Click(); });

    // Only these two boxes get the drive link and a variable name here. The axis override is no
    // drive variable: its own Enter handler sends it as an axis command.
    for (kit::ParameterBox* box : {txtVLIM, txtVOSPD}) box->setLink(ctx_.driveLink());
    txtVLIM->setVariable("VLIM");
    txtVOSPD->setVariable("VOSPD");
    txtAxisVelocityOverride->Enter = [this] { txtAxisVelocityOverride_Enter(); };

    // Room for the widest values the page shows.
    const QString wide = QStringLiteral("0000000");
    for (QWidget* w : std::initializer_list<QWidget*>{txtVLIM, txtVOSPD, txtVmax,
                                                      txtAxisVelocityOverride})
        kit::fitTexts(*w, {wide});
    // The sample is the longest text a 32-bit whole number can have, eleven characters with its
    // sign.
    for (QLabel* l : {lblVLimMax, lblVospdMax, lblVMax2, lblVB, lblMspeed, lblEV, lblSE})
        kit::fitTexts(*l, {QStringLiteral("-2147483648")});
    for (QLabel* l : {lblVLIMunits, lblVOSPDunits, lblVMAXunits})
        kit::fitTexts(*l, {QStringLiteral("mm/sec"), QStringLiteral("RPM")});
    kit::fitTexts(*lbl34_1_, {QStringLiteral("192,000 / MRESPOLES"), QStringLiteral("180,000,000 / MENCRES"),
                              QStringLiteral("24,576,000 / MENCRES")});
}

// ---- life cycle ----

void frmVelocity::Form_Load() {
    auto& g = ctx_.g;
    // The flags are cleared on each load, since closing leaves mClosing at 1 and pollPass would
    // otherwise do nothing after the screen is loaded again.
    mLoopStarted = 0;
    mClosing = 0;
    mSettingControls = 0;
    mFilterType = 0;
    g.gVelocityOpen = 1;
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    ConfigureVelocityTabs();
    fra3DSysEnable->setVisible(g.gControllerType == kSercosDrive);
    pbtTerminal->setVisible(g.gControllerType != kSercosDrive);
    // The gain limits are prepared before SetupVGainControls, which copies the ranges, steps and
    // names out of that table into the controls.
    TD3Routines::InitVelocityGainLimits();
    SetupVGainControls();
    fraLVMAX->hide();
    // The limits page's groups of the road come with the page's layout (showLimitsPage) and
    // are hidden until then; the road's own keeps its room meanwhile, so the window has the
    // size it keeps from its first showing, whichever page it opens on.
    hideKeepingRoom(*fra3DMCVelLimits, g.gControllerType == kSercosDrive);
    hideKeepingRoom(*fraVelOverride, g.gControllerType == kVlscAxis);
    fra3DSysVelLimits->show();
    lblSE->setText(QStringLiteral("N/A"));
    lblSE->hide();
    ctx_.shell.setBusy(false);
}

// Records that the opener has chosen a page, so that Form_Activate does not load a page a second
// time. Family 1 is redirected because ConfigureVelocityTabs hides those three tabs: a preset of
// kStdPole becomes kPDFF.
void frmVelocity::presetPage(int page) {
    // Drive family 1 has no PI, standard or advanced pole-placement page: it opens on PDFF.
    if (ctx_.g.gDriveFamily == 1 && (page == kPI || page == kStdPole || page == kAdvPole))
        page = kPDFF;
    presetGiven_ = true;
    kit::Screen::presetPage(page);
}

// Does its work on the first activation after a load; later ones return at once, so polling is
// started once and the page is not read again whenever the window comes to the front.
void frmVelocity::Form_Activate() {
    if (mLoopStarted) return;
    mLoopStarted = 1;
    // An opener's preset has had its activation at the tab control's first show.
    if (!presetGiven_) {
        // The handler gets a local copy of the page number, so a refusal here skips the load but
        // leaves the tab where it is.
        int page = tbpVelocity->activePage();
        int unused = 0;
        if (page >= 0) tbpVelocity_TabPageActivate(page, unused);
    }
    startPolling();
}

// One pass of the polling that Form_Activate starts. On line the enable state is read from the
// drive; otherwise the options are set from the globals, with mSettingControls at -1 so that the
// click handlers can tell this from a user's click.
void frmVelocity::pollPass() {
    if (mClosing) return;
    auto& g = ctx_.g;
    if (g.gCommMode == kOnLine) {
        TD3Routines::ReadEnableState(*this);
    } else {
        kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
    }
}

void frmVelocity::Form_QueryUnload(int&, int) {
    // From here on pollPass returns at once, so no pass reads the drive for a screen that is going
    // away.
    mClosing = 1;
    ctx_.g.gVelocityOpen = 0;
    ctx_.shell.setBusy(true);
}

void frmVelocity::Form_Unload(int&) {
    // The tabs go back to the full set, and the preset mark is dropped so that a later load
    // without a preset activates its own page.
    ResetVelocityTabs();
    presetGiven_ = false;
}

// ---- tab set ----

void frmVelocity::ConfigureVelocityTabs() {
    // Hiding or showing tabs can change the active page. While this flag is set the activate
    // handler returns at once, so rearranging tabs neither reads the drive nor asks about a mode
    // change.
    kit::ChangeGuard<int16_t> configuring(mConfiguringTabs);
    if (ctx_.g.gDriveFamily == 1) {
        // Family 1 is left with the limits, P&DFF and filter pages.
        for (int p : {kPI, kStdPole, kAdvPole}) tbpVelocity->setPageHidden(p, true);
    } else {
        for (int p : {kPI, kStdPole, kAdvPole, kFilters}) tbpVelocity->setPageHidden(p, false);
    }
    // Three to a row puts the full set of six tabs in two rows.
    tbpVelocity->setTabsPerRow(3);
}

void frmVelocity::ResetVelocityTabs() {
    // Guarded for the same reason as in ConfigureVelocityTabs: unhiding pages must not start a
    // load.
    kit::ChangeGuard<int16_t> configuring(mConfiguringTabs);
    tbpVelocity->setTabsPerRow(6);
    for (int p = 0; p < tbpVelocity->pageCount(); ++p) tbpVelocity->setPageHidden(p, false);
}

// ---- page dispatch ----

void frmVelocity::tbpVelocity_TabPageActivate(int& page, int&) {
    // Set while the tab set is being rearranged; such activations are not the user's.
    if (mConfiguringTabs) return;
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    // The destructor ends the busy state on each way out, including the early returns for a
    // refused page.
    struct Normal {
        ScreenContext& c;
        ~Normal() { c.shell.setBusy(false); }
    } normal{ctx_};

    if (g.gCommMode != kOnLine) {
        step([&] {
            // Off line there is no drive to ask, so the page itself decides the mode: 0 for P&I, 1
            // for P&DFF and 3 for advanced. The standard page is left out because it serves two
            // modes, 2 and 4, and is settled in the next step.
            if (page == kPI || page == kPDFF || page == kAdvPole) g.gCompMode = int16_t(page - 1);
        });
        step([&] {
            if (page != kStdPole) return;
            // A high-frequency mode stays; else the model option chooses.
            if (g.gCompMode != 4) g.gCompMode = optModel(0).value() ? 2 : 4;
            applyModelLayout(g.gCompMode != 2);
        });
        step([&] {
            if (page == kAdvPole) LoadPolePlacementVectors();
        });
        step([&] {
            if (page == kLimits) {
                const QString min = g.gAmplifierType == 1 ? QStringLiteral("100") : QStringLiteral("10");
                lblVospdMin->setText(min);
                lblVLimMin->setText(min);
            }
        });
        return;
    }

    // A mode that could not be read is neither asked about nor changed from: the failed read
    // is reported, and the page opens without the change.
    bool modeUnread = false;
    if (page == kAdvPole) {
        // The mode is read before anything is asked, so a drive already in mode 3 opens the page
        // without this warning. After an OK the change still goes through ChangeCompMode, which
        // puts its own question.
        const auto n = TD3Routines::ReadCompMode();
        if (!n) {
            modeUnread = true;
            step([&] { checkCompModeBox(); });
        } else if (*n != 3) {
            const auto answer = dialogs::messageBox(
                "This COMPMODE requires a file that is generated "
                "with the VARSYN frequency analysis system." + g.gCr + "Do you want to continue?",
                dialogs::Buttons::OKCancel, dialogs::Icon::Exclamation, "Change to COMPMODE 3");
            if (answer == dialogs::Result::Cancel) {
                // Refuses the page; nothing has been sent to the drive at this point.
                page = -1;
                return;
            }
        }
    }
    // The range test needs the four compensator pages to be numbered without a gap. For kStdPole
    // the wanted mode is 2, and ChangeCompMode may raise it to 4 or accept a drive already in 4.
    if (page >= kPI && page <= kAdvPole && g.gDriveFamily != 1 && !modeUnread) {
        int16_t mode = int16_t(page - 1);
        int16_t result = 0;
        step([&] { ChangeCompMode(mode, result); });
        // Only the user's own refusal keeps the page from opening. After any other failed change
        // the page still opens and loads what the drive reports.
        if (result == kModeDeclined) {
            page = -1;
            return;
        }
    }
    // The loads come after the mode change, because the standard page reads the mode back to
    // choose its layout.
    if (page == kLimits) loadLimitsPage();
    if (page >= kPI && page <= kStdPole) loadGainPage(page);
    if (page == kAdvPole) step([&] { LoadPolePlacementVectors(); });
    if (page == kFilters) loadFilterPage();
}

void frmVelocity::tbpVelocity_TabPageShown(int page) {
    showGainPage(page);
    if (page == kLimits) showLimitsPage();
    if (page == kAdvPole) step([&] { showVectorPage(); });
    if (page == kFilters) showFilterPage();
    // Frames shown by the layout may need more room than the window had.
    step([&] {
        // Activating the layout brings the size hint up to date with the frames just shown or
        // hidden. The window only grows, each side on its own: at 800 by 500 with 700 by 600
        // wanted it becomes 800 by 600.
        if (QLayout* l = layout()) l->activate();
        const QSize want = sizeHint();
        if (width() < want.width() || height() < want.height()) resize(size().expandedTo(want));
    });
}

// ---- enable pairs, stop, save, close, terminal ----

void frmVelocity::setOptEnable(int16_t index) {
    // The option is moved by code here, so mSettingControls is held at -1 while it changes.
    kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
    loops::SelectEnableOption(optEnable, index);
}

void frmVelocity::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
    loops::SelectEnableOption(optSysEnable, index);
}

// The flag goes along with the click, so the shared routine can tell a user's click from an option
// set by code.
void frmVelocity::optEnable_Click(int index) { loops::AxisEnableClick(optEnable, mSettingControls, index); }
void frmVelocity::optSysEnable_Click(int index) { loops::SystemEnableClick(optSysEnable, mSettingControls, index); }

void frmVelocity::pbtStop_Click() { loops::StopClicked(); }
void frmVelocity::pbtSave_Click() { loops::SaveClicked(); }
void frmVelocity::pbtExit_Click() { unload(); }

void frmVelocity::pbtTerminal_Click() {
    ctx_.shell.setBusy(true);
    // The callback runs on return from the terminal. Commands typed there may have changed the
    // mode or the drive's settings, so the screen is rebuilt from the drive and not from what it
    // showed before.
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        rebuildAfterReturn(true);
    });
}

// Brings the screen up to date after another screen was used: identify the drive, fix the tab set,
// then load and lay out the current page as a page turn would. IdentifyDrive goes first because
// the tab set and the gain bounds depend on what it finds.
void frmVelocity::rebuildAfterReturn(bool fromTerminal) {
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    TD3Routines::IdentifyDrive();
    ConfigureVelocityTabs();
    fra3DSysEnable->setVisible(g.gControllerType == kSercosDrive);
    if (fromTerminal) {
        TD3Routines::InitVelocityGainLimits();
        SetupVGainControls();
        const int current = tbpVelocity->activePage();
        if (current != kLimits && current != kFilters && g.gDriveFamily != 1) {
            // A mode that could not be read, or one outside the known ones, has no page: the
            // current page stays (a page of a mode the drive did not tell would offer to
            // change the drive to it).
            const auto m = TD3Routines::ReadCompMode();
            // Modes 0 to 3 have their page at mode + 1, so mode 1 leads to page 2. Mode 4 has no
            // page of its own and shares the standard one.
            if (m && *m >= 0 && *m <= 4) tbpVelocity->setActivePage(*m == 4 ? kStdPole : *m + 1);
        }
    } else {
        pbtTerminal->setVisible(g.gControllerType != kSercosDrive);
    }
    int page = tbpVelocity->activePage();
    int unused = 0;
    // A refusal here leaves the page current without its load.
    if (page >= 0) tbpVelocity_TabPageActivate(page, unused);
    // The number is fetched again because a refusal has set the local copy to -1 while the tab
    // control still has its page.
    page = tbpVelocity->activePage();
    if (page >= 0) tbpVelocity_TabPageShown(page);
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    ctx_.shell.setBusy(false);
}

// ---- limits page ----

void frmVelocity::loadLimitsPage() {
    auto& g = ctx_.g;
    // Stays 0 when the motor type cannot be read, which leads to the computed system limits and
    // not to the VMAX reading.
    int motorType = 0;
    step([&] {
        if (const auto mt = readWhole("MOTORTYPE")) motorType = *mt;
    });
    step([&] {
        if (motorType != 0) {
            const auto v = readValue("VMAX");
            const auto t = v ? numericText(*v) : std::nullopt;
            // A failed read empties the box, so no VMAX from an earlier load stays in view.
            txtVmax->setText(t ? q(*t) : QString());
        } else {
            PutSystemVelLimits();
        }
    });
    step([&] {
        const auto v = readValue("VOSPD");
        kit::showRead(*txtVOSPD, v ? numericText(*v) : std::nullopt);
    });
    step([&] {
        const auto v = readValue("VLIM");
        kit::showRead(*txtVLIM, v ? numericText(*v) : std::nullopt);
    });
    step([&] {
        if (g.gControllerType != kVlscAxis) return;
        std::string answer;
        int16_t err = 0;
        CommLibrary::GetAxisProperty("vord", answer, err, 0);
        // The answer is used only when the call reported no error; otherwise the box is told that
        // there is no value.
        kit::showRead(*txtAxisVelocityOverride, err == 0 ? numericText(answer) : std::nullopt);
    });
}

void frmVelocity::showLimitsPage() {
    auto& g = ctx_.g;
    step([&] {
        if (g.gControllerType == kSercosDrive) {
            fra3DMCVelLimits->show();
        } else if (g.gControllerType == kVlscAxis) {
            fraVelOverride->show();
            fra3DMCVelLimits->hide();
        } else {
            fra3DMCVelLimits->hide();
            int motorType = 0;
            if (const auto mt = readWhole("MOTORTYPE")) motorType = *mt;
            // Just one of the two frames is visible: the computed system limits for motor type 0,
            // the plain VMAX frame for other types. This is the same split by which loadLimitsPage
            // chose what to fill.
            fra3DSysVelLimits->setVisible(motorType == 0);
            fraLVMAX->setVisible(motorType != 0);
            if (motorType == 0) {
                const bool sine = g.gFeedbackType == 2;
                if (g.gFeedbackType == 0) {
                    lbl34_1_->setText(QStringLiteral("192,000 / MRESPOLES"));
                    lblEV->setToolTip(QStringLiteral("Resolver Limiting Value"));
                } else if (g.gFeedbackType == 1) {
                    lbl34_1_->setText(QStringLiteral("180,000,000 / MENCRES"));
                    lblEV->setToolTip(QStringLiteral("Encoder Limiting Value"));
                } else if (sine) {
                    lbl34_1_->setText(QStringLiteral("24,576,000 / MENCRES"));
                    lblEV->setToolTip(QStringLiteral("Sine Encoder Limiting Value"));
                }
                // A feedback type outside 0 to 2 leaves the formula, the tool tip and these three
                // widgets as they were.
                if (g.gFeedbackType >= 0 && g.gFeedbackType <= 2) {
                    lblSE->setVisible(sine);
                    lbl34_2_->setVisible(sine);
                    Lin3_4_->setVisible(sine);
                }
            }
        }
    });
    step([&] {
        const QString units = g.gMotorType == 2 ? QStringLiteral("mm/sec") : QStringLiteral("RPM");
        for (QLabel* l : {lblVMAXunits, lblVOSPDunits, lblVLIMunits}) l->setText(units);
    });
    step([&] {
        // The comparison is strict: 130 still shows a minimum of 100, and 131 shows 10.
        const QString min = g.gFirmwareVersion > 130 ? QStringLiteral("10") : QStringLiteral("100");
        lblVLimMin->setText(min);
        lblVospdMin->setText(min);
    });
}

// Hands ComputeSystemVelLimits the means to read and send, then shows what it returns. The
// calculation stays there; this method only supplies the link and fills the labels.
void frmVelocity::PutSystemVelLimits() {
    auto& g = ctx_.g;
    loops::VelLimitLink link;
    // Every value of the limits is a number: a reply that is no number is a failed read, so
    // nothing (such as a repaired resolution) is sent on its strength.
    link.read = [](const std::string& name) {
        auto v = readValue(name);
        if (v && !replyNumber(*v)) v.reset();
        return v;
    };
    link.readControllerVmax = [] { return screen_steps::readIdn(91, 6); };
    link.send = [](const std::string& cmd) { (void)screen_steps::send(cmd, 0); };
    const auto r = loops::ComputeSystemVelLimits(link, g.gControllerType, g.gFeedbackType);
    auto put = [](QLabel* l, const std::optional<std::string>& t) {
        // A result without a value leaves its label unchanged instead of blanking it.
        if (t) l->setText(q(*t));
    };
    put(lblVMax2, r.vmax2);
    put(lblVLimMax, r.vlimMax);
    put(lblVospdMax, r.vospdMax);
    put(lblVB, r.vb);
    put(lblMspeed, r.mspeed);
    put(lblEV, r.ev);
    put(lblSE, r.se);
    // The warning comes after the labels are filled, so the limits that could be worked out are on
    // the page when the box appears.
    if (r.mbemfZero)
        dialogs::messageBox("Error - Motor parameter MBEMF is set to 0." + g.gCr +
                                "Please initialize the motor.",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation,
                            "System Velocity Limits");
}

void frmVelocity::pbtVLIMDefault_Click() {
    if (auto v = readValue("VMAX"))
        if (const auto t = numericText(*v)) txtVLIM->applyDefault(q(*t));
}

void frmVelocity::pbtVOSPDDefault_Click() {
    // VOSPD's default is calculated from VMAX by VospdDefault, while VLIM's is the VMAX reading
    // itself. If VMAX cannot be read, neither box changes.
    if (const auto v = readNumber("VMAX")) txtVOSPD->applyDefault(q(loops::VospdDefault(*v)));
}

void frmVelocity::pbtAxisVelocityOverrideDefault_Click() {
    txtAxisVelocityOverride->applyDefault(QStringLiteral("100"));
}

void frmVelocity::txtAxisVelocityOverride_Enter() {
    if (ctx_.g.gCommMode != kOnLine) {
        // Off line nothing is sent; the typed text stays and only its changed mark is cleared.
        txtAxisVelocityOverride->markChanged(false);
        return;
    }
    // An override that is no number is not written: the controller would take "3x0" as 3 and
    // an empty box as 0.
    if (!txtAxisVelocityOverride->takeTyped()) return;
    int16_t err = 0;
    TD3Routines::SendAxisCommand("vord=" + txtAxisVelocityOverride->valueBytes(), err, 1);
    // After a failed write the controller is asked what it holds. If 120 was typed and it answers
    // 80, the box shows 80 and loses its changed mark, since it now agrees with the controller. If
    // that read fails too, the typed value stays marked as changed.
    if (err != 0) {
        std::string answer;
        int16_t readErr = 0;
        CommLibrary::GetAxisProperty("vord", answer, readErr, 0);
        if (const auto t = readErr == 0 ? numericText(answer) : std::nullopt) {
            txtAxisVelocityOverride->setValueBytes(*t);
            err = 0;
        }
    }
    if (err == 0) txtAxisVelocityOverride->markChanged(false);
}

void frmVelocity::pbtMCAxisVelLimits_Click() {
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    // If the limits screen is already open, this screen closes instead of opening it again.
    // Otherwise it is opened, and on return the page is rebuilt without following the drive's mode
    // to another tab.
    if (g.gVlmcOpen) {
        unload();
        ctx_.shell.setBusy(false);
        return;
    }
    ctx_.open(this, ids::frmVLMC, 2, [&] {
        ctx_.shell.setBusy(false);
        rebuildAfterReturn(false);
    });
}

} // namespace tunedeck::configurator
