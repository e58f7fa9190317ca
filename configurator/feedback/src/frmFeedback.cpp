/*
 * Runs the feedback device screen: nested tab pages whose values are read from the drive, and a
 * poll that keeps positions, Hall states and enable options current. Form_Load resets the state
 * and picks the pages, Form_Activate runs the first page's handlers and starts the poll, and
 * Form_QueryUnload stops the poll's work and a running Auto-Config. A page change goes through an
 * Activate handler, which may ask or warn before it loads values, then a Shown handler. The flags
 * mConfiguringTabs and mSettingControls mark changes made by code, so that handlers don't take
 * them for the user's.
 */
#include "feedback/frmFeedback.h"

#include "feedback/feedback_rules.h"
#include "feedback_common.h"

#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/uiform.h"
#include "loops/loop_commands.h"
#include "platform/clock.h"

#include <QVBoxLayout>

#include <chrono>

namespace tunedeck::configurator {

using namespace fb;

namespace {

constexpr const char* kCaptionSuffix = " Feedback Device";
constexpr kit::Bgr kGrey = 0xC0C0C0;

// Puts a page's controls (declared in the form's holder) into a tab control's page.
void placePage(kit::TabControl& tabs, int index, QWidget* content) {
    // The page owns this layout, and adding the content moves it from the holder to the page,
    // which then deletes it.
    auto* layout = new QVBoxLayout(tabs.page(index));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

// Restores the default pointer when a handler ends, however it ends.
struct NormalPointer {
    ScreenContext& c;
    ~NormalPointer() { c.shell.setBusy(false); }
};

} // namespace

// Does the work needed once per object, in order: arrays, pages, handlers, design values. What
// depends on the drive waits for Form_Load.
frmFeedback::frmFeedback(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optILSBMODE", optILSBMODE);
    kit::bindArray(*this, "optILSBMODEEnc", optILSBMODEEnc);
    kit::bindArray(*this, "optMotorDIR", optMotorDIR);
    kit::bindArray(*this, "optAbsPosMod", optAbsPosMod);
    kit::bindArray(*this, "optEncType", optEncType);
    kit::bindArray(*this, "optHallA", optHallA);
    kit::bindArray(*this, "optHallB", optHallB);
    kit::bindArray(*this, "optHallC", optHallC);
    kit::bindArray(*this, "OptencInitMode", OptencInitMode);
    kit::bindArray(*this, "optEncZero", optEncZero);
    kit::bindArray(*this, "Sinopt", Sinopt);
    kit::bindArray(*this, "optMfbdir", optMfbdir);
    kit::bindArray(*this, "lblPhaseDescription", lblPhaseDescription);
    kit::bindArray(*this, "lblPhaseStatus", lblPhaseStatus);
    kit::bindArray(*this, "fraBit", fraBit);
    kit::bindArray(*this, "fraSERCOSMtrDir", fraSERCOSMtrDir);

    // placePage finds a page by its index, so the captions must stand in the order of kResolver,
    // kEncoder, kAutoConfig and kMfbdir, and the pages must exist before they are filled.
    for (const char* c : {"&Resolver Zero and Display", "&Encoder Init and Display", "&Auto-Config",
                          "&Motor Feedback Direction"})
        tbpFeedback->addPage(QString::fromLatin1(c));
    placePage(*tbpFeedback, kResolver, pageResolver);
    placePage(*tbpFeedback, kEncoder, pageEncoder);
    placePage(*tbpFeedback, kAutoConfig, pageAutoConfig);
    placePage(*tbpFeedback, kMfbdir, pageMfbdir);
    for (const char* c : {"Enc &type", "&Halls", "Enc &Start", "Enc &Init", "&Zeroing"})
        tbpEnc->addPage(QString::fromLatin1(c));
    placePage(*tbpEnc, kEncType, pageEncType);
    placePage(*tbpEnc, kHalls, pageHalls);
    placePage(*tbpEnc, kEncStart, pageEncStart);
    placePage(*tbpEnc, kEncInit, pageEncInit);
    placePage(*tbpEnc, kEncZero, pageEncZero);
    tbpEnc->setTabsPerRow(5);
    tbpFeedback->setActivePage(kResolver);
    tbpEnc->setActivePage(kEncType);
    setPageControl(tbpFeedback);

    // Set after the setActivePage calls above, so choosing the first pages runs no page handler
    // during construction.
    tbpFeedback->TabPageActivate = [this](int& p, int& u) { tbpFeedback_TabPageActivate(p, u); };
    tbpFeedback->TabPageShown = [this](int p) { tbpFeedback_TabPageShown(p); };
    tbpEnc->TabPageActivate = [this](int& p, int& u) { tbpEnc_TabPageActivate(p, u); };
    tbpEnc->TabPageShown = [this](int p) { tbpEnc_TabPageShown(p); };

    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    optILSBMODE.Click = [this](int i) { optILSBMODE_Click(i); };
    optILSBMODEEnc.Click = [this](int i) { optILSBMODEEnc_Click(i); };
    optMotorDIR.Click = [this](int i) { optMotorDIR_Click(i); };
    optAbsPosMod.Click = [this](int i) { optAbsPosMod_Click(i); };
    optEncType.Click = [this](int i) { optEncType_Click(i); };
    optHallA.Click = [this](int i) { optHall_Click('A', i); };
    optHallB.Click = [this](int i) { optHall_Click('B', i); };
    optHallC.Click = [this](int i) { optHall_Click('C', i); };
    OptencInitMode.Click = [this](int i) { optEncInitMode_Click(i); };
    optEncZero.Click = [this](int i) { optEncZero_Click(i); };
    Sinopt.Click = [this](int i) { Sinopt_Click(i); };
    optMfbdir.Click = [this](int) { GetMbdir(); };
    cboZero->Click = [this] { cboZero_Click(); };

    auto button = [this](QAbstractButton* b, void (frmFeedback::*handler)()) {
        connect(b, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    button(pbtExit, &frmFeedback::pbtExit_Click);
    button(pbtSave, &frmFeedback::pbtSave_Click);
    button(pbtStop, &frmFeedback::pbtStop_Click);
    button(pbtLinCvt, &frmFeedback::pbtLinCvt_Click);
    button(pbtTerminal, &frmFeedback::pbtTerminal_Click);
    button(pbtDetails, &frmFeedback::pbtDetails_Click);
    button(pbtHsave, &frmFeedback::pbtHsave_Click);
    button(cmdSinInit, &frmFeedback::cmdSinInit_Click);
    button(Config, &frmFeedback::Config_Click);
    button(pbtEncStart, &frmFeedback::pbtEncStart_Click);
    button(pbtInitEnc, &frmFeedback::pbtInitEnc_Click);
    button(CommandSininit, &frmFeedback::CommandSininit_Click);
    button(pbtACONFIG, &frmFeedback::pbtACONFIG_Click);
    button(pbtCancelACONFIG, &frmFeedback::pbtCancelACONFIG_Click);
    button(pbtACONFIGHelp, &frmFeedback::pbtACONFIGHelp_Click);
    button(cmdSetmfbdir, &frmFeedback::cmdSetmfbdir_Click);
    pbtJogPlus->Click = [this] { pbtJog_Click(1); };
    pbtJogMinus->Click = [this] { pbtJog_Click(-1); };
    pbtJogStop->Click = [this] { pbtJogStop_Click(); };

    txtMRESPOLES->Enter = [this] { txtMRESPOLES_Enter(); };
    txtIZERO->Enter = [this] { txtIZERO_Enter(); };
    txtResbw->Enter = [this] { txtResbw_Enter(); };
    txtSinparam->Enter = [this] { txtSinparam_Enter(); };
    txtPFBOFF->Enter = [this] { SetPfboff(*txtPFBOFF); };
    txtPFBOFFEnc->Enter = [this] { SetPfboff(*txtPFBOFFEnc); };
    txtMENCRES->Enter = [this] { txtMENCRES_Enter(); };
    txtMSININT->Enter = [this] { txtMSININT_Enter(); };
    txtIENCSTART->Enter = [this] { txtIENCSTART_Enter(); };
    txtMENCOFF->Enter = [this] { txtMENCOFF_Enter(); };
    txtIEncZero->Enter = [this] { txtIEncZero_Enter(); };
    Text1->Enter = [this] { Text1_Enter(); };
    txtJog->Enter = [this] { txtJog_Enter(); };
    // The MFBDIR box is written by the Set button only.
    txtMfbdir->Enter = [] {};

    hsbJog->setVbRange(0, 12000);
    hsbJog->setSmallChange(10);
    hsbJog->setLargeChange(100);
    hsbJog->setVbValue(100);
    // Attached after the range and the start value of 100 are set, so neither of them runs
    // hsbJog_Change.
    hsbJog->Change = [this] { hsbJog_Change(); };

    // Design state of the direction pairs: PFB Normal, PRD Invert, HALL Invert.
    {
        // The option handlers are attached by now. The flag is nonzero for this block, and click
        // handlers that test it, such as optEnable_Click, return at once.
        kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
        // The array holds its pairs one after another with Normal first: PFB is 0 and 1, PRD 2 and
        // 3, HALL 4 and 5, so 0, 3 and 5 give the state named above.
        for (int i : {0, 3, 5}) optMfbdir(i).setValue(true);
        optEncType(0).setValue(true);
        optEncZero(0).setValue(true);
    }
    pbtHsave->hide();
    kit::fitTexts(*lblEncInitS, {QStringLiteral("Finished Init"), QStringLiteral("Not running")});
    kit::fitTexts(*lblHalls, {QStringLiteral("0 0 0"), QStringLiteral("Error")});
    for (QLabel* l : {lblPRD, lblPFB, lblEZero, lblPFBEnc}) kit::fitTexts(*l, {QStringLiteral("-2147483648")});
    for (QLabel* l : lblPhaseStatus) kit::fitTexts(*l, {QStringLiteral("Complete"), QStringLiteral("Running")});
    kit::fitTexts(*lblEncResUnits, {QStringLiteral("lines/pitch"), QStringLiteral("lines/rev")});
    kit::fitTexts(*lblRDRESVal, {QStringLiteral("N/A"), QStringLiteral("16")});
    // The drive's values show once read: until then their labels are empty.
    kit::startReadOutsEmpty({lblRDRESVal, lblPRD, lblPFB, lblEZero, lblPFBEnc, lblHalls, lblMICONT});
}

// ---- life cycle ----

void frmFeedback::Form_Load() {
    // The flags are put back before anything else can test them. A cleared mLoopStarted lets
    // Form_Activate do its work again after a new load, and pollCounter_ at 0 makes the first pass
    // count as 1.
    auto& g = ctx_.g;
    mClosing = mLoopStarted = mSettingControls = mReadEncoderOffset = mCancelAutoConfig = 0;
    mSineOption = 0;
    pollCounter_ = 0;
    kit::SetFormFonts(*this);
    // For this family the inner tab control keeps just the encoder type page, so one tab fills the
    // row and the control needs no stop in the tab order.
    if (g.gDriveFamily == 1) {
        for (int p = kHalls; p <= kEncZero; ++p) tbpEnc->setPageHidden(p, true);
        tbpEnc->setTabsPerRow(1);
        tbpEnc->setTabStop(false);
    } else {
        tbpEnc->setPageHidden(kHalls, false);
    }
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    ConfigureFeedbackTabs();
    ShowAutoConfigDirections();
    pbtACONFIG->setEnabled(true);
    pbtCancelACONFIG->setEnabled(false);
    cboZero->clearList();
    cboZero->addEntry(QStringLiteral("Zero Off"), 0);
    cboZero->addEntry(QStringLiteral("Zero On"), 1);
    // A user's choice: on-line this turns the zero mode off.
    cboZero->setListIndex(0);
    // The system enable frame and the terminal button exclude each other by controller type.
    // rebuildAfterReturn repeats both lines, as the type may differ by then.
    fra3DSysEnable->setVisible(g.gControllerType == kSercosDrive);
    pbtTerminal->setVisible(g.gControllerType != kSercosDrive);
    lblEncInitS->setToolTip(g.gControllerType == kVlscAxis ? QStringLiteral("EncinitStatus")
                                                           : QStringLiteral("EncinitSt"));
    pbtLinCvt->setVisible(g.gAmplifierType == 1);
    // The guidance texts are in place before any page event (an opener's preset included).
    ShowResolverZeroHelp();
    ShowEncoderInitHelp();
    LoadAutoConfigFailureTexts();
    ctx_.shell.setBusy(false);
}

void frmFeedback::presetPage(int page) {
    // The base call comes first because it hands the page on; after it presetPending can tell
    // whether an activation is still due. Form_Activate then skips its own, so the page isn't
    // loaded twice.
    kit::Screen::presetPage(page);
    presetGiven_ = tbpFeedback->presetPending();
}

void frmFeedback::Form_Activate() {
    // Activation can come many times while the screen is open; this flag lets the message, the
    // first page load and the start of the poll happen once per load.
    if (mLoopStarted) return;
    mLoopStarted = 1;
    auto& g = ctx_.g;
    if (g.gWizardActive) {
        const std::string& cr = g.gCr;
        std::string t = "Feedback Configuration:" + cr + cr +
                        "Verify that the information shown on this Feedback Device" + cr +
                        "screen is correct.  Most of the information displayed on this" + cr +
                        "screen was downloaded during the Motor Configuration portion of" + cr +
                        "New Amplifier Startup, and should be correct." + cr + cr;
        // The text grows by what applies: gFeedbackType 0 with firmware 350 adds just the
        // Auto-Config paragraph, type 1 with firmware 320 just the encoder one.
        if (g.gFeedbackType == 1 || g.gFeedbackType == 2)
            t += "After verifying the displayed information, initialize your encoder" + cr +
                 "using the Enc Start and/or Enc Init buttons as appropriate." + cr + cr;
        if (g.gFirmwareVersion >= 330)
            t += "To automatically check your motor leads, feedback wiring, and" + cr +
                 "feedback configuration, click the Auto-Config tab to execute the" + cr +
                 "VELTRA's Auto-Config function." + cr + cr;
        t += "You can call up Windows help for this screen by pressing F1." + cr + cr +
             "When you're done on this screen, click 'Close' and the New Amplifier" + cr +
             "Startup routine will continue.";
        box(t, dialogs::Buttons::OK, dialogs::Icon::None, "New Amplifier Startup");
    }
    // Arms the one-time filling of the offset box, which pollEncInitStatus does once the search is
    // reported finished.
    mReadEncoderOffset = 1;
    mCancelAutoConfig = 0;
    // An opener's preset had its activation when the tab control was first shown.
    if (!presetGiven_) {
        int page = tbpFeedback->activePage();
        int unused = 0;
        if (page >= 0) {
            tbpFeedback_TabPageActivate(page, unused);
            tbpFeedback_TabPageShown(tbpFeedback->activePage());
        }
    }
    startPolling();
}

void frmFeedback::Form_QueryUnload(int&, int) {
    if (onLine()) {
        // The reads and sends here show no boxes; a failed read, or a reply that is no
        // number, counts as 0.
        if (serial()) {
            // The question comes just for a reply other than 0: a 1 shows the box, OK sends
            // ZERO=0, and Cancel leaves the mode on while the screen still closes. ZERO is asked
            // over the serial line alone, ACONFIG below on every on-line link.
            const auto zero = readNumber("ZERO");
            if (zero && *zero != 0 &&
                box("Is it OK to turn the Zero Mode Off?", dialogs::Buttons::OKCancel, dialogs::Icon::Question,
                    "Zero Mode Active") == dialogs::Result::OK)
                send("ZERO=0", 0);
        }
        const auto aconfig = readNumber("ACONFIG");
        if (aconfig && *aconfig != 0 &&
            box("Is it OK to turn the Auto-Config function off?", dialogs::Buttons::OKCancel,
                dialogs::Icon::Question, "Auto-Config Active") == dialogs::Result::OK)
            send("ACONFIG=0", 0);
    }
    // Set after the questions: from here on pollPass returns at once, and an Auto-Config run still
    // in progress is told to end before the screen goes.
    mClosing = 1;
    mCancelAutoConfig = 1;
    ctx_.shell.setBusy(true);
}

void frmFeedback::Form_Unload(int&) {
    // Shows the resolver and encoder pages again for the next load. Forgetting the preset lets a
    // later load without one run its first activation in Form_Activate.
    ResetFeedbackTabs();
    presetGiven_ = false;
}

// ---- pages ----

void frmFeedback::ConfigureFeedbackTabs() {
    // configureFeedbackTabs decides from six settings, passed by position, so their order matters;
    // this method just applies its answer.
    auto& g = ctx_.g;
    // While this holds, both tbpFeedback handlers return at once, so showing, hiding or switching
    // pages here asks nothing and reads nothing. A caller that needs the new page's values must
    // run the handlers itself, as rebuildAfterReturn does.
    kit::ChangeGuard<int16_t> configuring(mConfiguringTabs);
    const ::tunedeck::feedback::FeedbackTabs t = ::tunedeck::feedback::configureFeedbackTabs(
        {g.gCommMode, g.gControllerType, g.gFeedbackType, static_cast<int>(g.gFirmwareVersion), g.gDriveFamily, g.gStartMode});
    // Show first, so that hiding the current page has somewhere to go.
    for (int p = 0; p < 4; ++p)
        if (!t.hidden[size_t(p)]) tbpFeedback->setPageHidden(p, false);
    for (int p = 0; p < 4; ++p)
        if (t.hidden[size_t(p)]) tbpFeedback->setPageHidden(p, true);
    if (t.captionResolver) tbpFeedback->setPageCaption(kResolver, QStringLiteral("Resolver Zero and Display"));
    if (t.captionEncoder) tbpFeedback->setPageCaption(kEncoder, QStringLiteral("Encoder Init and Display"));
    tbpFeedback->setTabsPerRow(t.tabsPerRow);
    tbpFeedback->setTabStop(t.tabStop);
    // An open Auto-Config page is kept; from any other page this rule moves to the encoder page.
    if (t.current == ::tunedeck::feedback::CurrentPageRule::EncoderUnlessAutoConfig && tbpFeedback->activePage() != kAutoConfig)
        tbpFeedback->setActivePage(kEncoder);
    if (t.encoderFrames) fraMSININT->setVisible(t.showMsinint);
}

void frmFeedback::ResetFeedbackTabs() {
    kit::ChangeGuard<int16_t> configuring(mConfiguringTabs);
    tbpFeedback->setTabsPerRow(2);
    tbpFeedback->setPageHidden(kResolver, false);
    tbpFeedback->setPageHidden(kEncoder, false);
}

void frmFeedback::tbpFeedback_TabPageActivate(int& page, int&) {
    if (mConfiguringTabs) return;
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    NormalPointer normal{ctx_};
    if (page == kResolver) {
        // The returns inside the lambda leave this step, not the handler, so the checks after it
        // still run.
        step([&] {
            if (!onLine() || !serial()) return;
            const auto zero = readNumber("ZERO");
            if (zero && *zero != 0 &&
                box("Is it OK to turn the Resolver Zero Mode Off?", dialogs::Buttons::OKCancel,
                    dialogs::Icon::Question, "Zero Mode Active") == dialogs::Result::OK)
                send("ZERO=0", 0);
        });
        if (!onLine()) return;
        // A mismatch only warns: after the box the page is loaded all the same. With type 1 the
        // box comes here, with type 0 on the encoder page below.
        if (g.gFeedbackType != 0)
            box("TUNEDECK has detected that this is an Encoder based " + g.gProductName +
                    ".  You will Not be able to Zero the Resolver.",
                dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Resolver Zero");
        loadResolverPage();
    } else if (page == kEncoder) {
        // Off-line the inner page isn't run from here, which is why rebuildAfterReturn does it
        // itself in that case.
        if (!onLine()) return;
        if (g.gFeedbackType != 1 && g.gFeedbackType != 2)
            box("TUNEDECK has detected that this is a Resolver based " + g.gProductName +
                    ".  You will Not be able to Initialize.",
                dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Encoder Initialize");
        loadEncoderPage();
        int inner = tbpEnc->activePage();
        int unused = 0;
        // Here a refusal only shows its box.
        tbpEnc_TabPageActivate(inner, unused);
        tbpEnc_TabPageShown(tbpEnc->activePage());
    }
}

void frmFeedback::tbpFeedback_TabPageShown(int page) {
    if (mConfiguringTabs) return;
    switch (page) {
    case kResolver: step([&] { showResolverPage(); }); break;
    case kEncoder: step([&] { showEncoderPage(); }); break;
    case kAutoConfig: step([&] { showAutoConfigPage(); }); break;
    case kMfbdir: step([&] { ReadMfbdir(); }); break;
    default: break;
    }
}

// ---- poll ----

void frmFeedback::pollPass() {
    // The Auto-Config run owns the screen's message processing; the poll waits for its end.
    if (mClosing || mAutoConfigRunning) return;
    auto& g = ctx_.g;
    // Counts 1, 2, 3, 1 and so on: from 3, 3 % 3 + 1 gives 1. On-line the enable state is read on
    // count 3, so it adds its requests to one pass in three.
    pollCounter_ = pollCounter_ % 3 + 1;
    if (!onLine()) {
        // Off-line the options follow the stored globals; the guard keeps these changes from being
        // taken as clicks and sent on as enable commands.
        kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
        setPair(optEnable, g.gAxisEnable);
        setPair(optSysEnable, g.gSystemEnable);
        return;
    }
    if (pollCounter_ == 3) TD3Routines::ReadEnableState(*this);
    const int page = tbpFeedback->activePage();
    if (page != kResolver && page != kEncoder) return;
    FeedbackDial* dial = page == kResolver ? linResPointer : linEncPointer;
    QLabel* position = page == kResolver ? lblPRD : lblEZero;
    QLabel* feedbackLabel = page == kResolver ? lblPFB : lblPFBEnc;
    // A reply that is no number is a failed read: the needle and its label stay, the
    // feedback label shows "N/A", never the 0 the text would read as.
    const auto prd = readValue("PRD");
    if (const auto n = prd ? CommReplies::ParseVariableValue(*prd) : std::nullopt) {
        // The needle is worked out from the dial's start and the number, while the label shows the
        // reply as the drive sent it. The feedback label below gets the parsed number turned back
        // into text instead.
        dial->setEnd(::tunedeck::feedback::needleEnd(dial->start(), *n));
        position->setText(q(*prd));
    }
    const auto pfb = readValue("PFB");
    if (const auto n = pfb ? CommReplies::ParseVariableValue(*pfb) : std::nullopt)
        feedbackLabel->setText(q(vbrt::CStr(*n)));
    else
        feedbackLabel->setText(QStringLiteral("N/A"));
    if (page != kEncoder) return;
    // An error text or a failed read shows Error. A reply that gives no text keeps the last good
    // one in view through lastHalls_, and a good text replaces it there.
    if (const auto halls = readValue("HALLS")) {
        const auto text = ::tunedeck::feedback::hallsText(g.gControllerType, *halls);
        if (text && *text == ::tunedeck::feedback::kHallsError) {
            lblHalls->setText(QStringLiteral("Error"));
        } else {
            if (text) lastHalls_ = *text;
            lblHalls->setText(q(lastHalls_));
        }
    } else {
        lblHalls->setText(QStringLiteral("Error"));
    }
    if (tbpEnc->activePage() == kEncInit) pollEncInitStatus();
}

void frmFeedback::pollEncInitStatus() {
    std::string reply;
    int16_t err = 0;
    if (vlsc())
        CommLibrary::GetControllerValue("?encinitstatus", reply, err, 0);
    else
        CommLibrary::GetValue(std::string("ENCINITST"), reply, err, 0);
    // A failed read leaves the label, the button and the offset flag as they are; a later pass
    // tries again.
    if (err != 0) return;
    // A status that is no whole number is a failed read too (not the "No Init" of a 0).
    const auto parsed = CommReplies::ParseWholeNumber(vbrt::TrimAtNul(reply));
    if (!parsed) return;
    const int status = *parsed;
    const auto text = ::tunedeck::feedback::encInitStatusText(ctx_.g.gControllerType, status);
    if (text) lblEncInitS->setText(q(*text));
    // With either status the button goes back to grey on each pass, but the offset box is filled
    // once, so later passes don't overwrite what is typed there.
    if (status == 2 || status == 3) {
        const auto offset = readValue("MENCOFF");
        if (mReadEncoderOffset) {
            mReadEncoderOffset = 0;
            // The drive settles its offset after it reports the search finished.
            clock::current().sleepFor(std::chrono::milliseconds(500));
            if (offset) txtMENCOFF->setValueBytes(*offset);
        }
        kit::setBackColor(*pbtInitEnc, kGrey);
    }
}

// ---- shared buttons ----

void frmFeedback::setPair(kit::ControlArray<kit::OptionButton>& pair, int index) {
    // A state that could not be read shows as neither option.
    if (index == TD3Routines::EnableOptionButtons::kNotRead)
        kit::selectNone(pair);
    else if (index == 0 || index == 1)
        pair(index).setValue(true);
}

// Shows a state without commanding it: the guard stops the change from reaching the drive through
// optEnable_Click.
void frmFeedback::setOptEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
    setPair(optEnable, index);
}

void frmFeedback::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
    setPair(optSysEnable, index);
}

void frmFeedback::optEnable_Click(int index) {
    if (mSettingControls || ctx_.g.gSuppressEvents) return;
    if (loops::AxisEnableClicked(int16_t(index))) {
        // The pair is set to the clicked option under the guard; without it, the change could come
        // back here as a second click.
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        setPair(optEnable, index);
    }
}

void frmFeedback::optSysEnable_Click(int index) {
    if (mSettingControls || ctx_.g.gSuppressEvents) return;
    if (loops::SystemEnableClicked(int16_t(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        setPair(optSysEnable, index);
    }
}

void frmFeedback::pbtExit_Click() { unload(); }
void frmFeedback::pbtSave_Click() { loops::SaveClicked(); }
void frmFeedback::pbtStop_Click() { loops::StopClicked(); }

void frmFeedback::pbtLinCvt_Click() {
    ctx_.shell.setBusy(true);
    // Coming back from this screen just restores the pointer; the terminal and status screens go
    // through rebuildAfterReturn instead.
    ctx_.open(this, ids::frmLinCvt, kNoPagePreset, [&] {
        ctx_.shell.setBusy(false);
    });
}

void frmFeedback::pbtTerminal_Click() {
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        rebuildAfterReturn();
    });
}

void frmFeedback::pbtDetails_Click() {
    ctx_.shell.setBusy(true);
    const auto rebuild = [this] { rebuildAfterReturn(); };
    switch (ctx_.g.gControllerType) {
    case kSercosDrive: ctx_.open(this, ids::frmSercosStatus, 0, rebuild); break;
    case kVlscAxis: ctx_.open(this, ids::frmVLSCSercosStatus, kNoPagePreset, rebuild); break;
    default: ctx_.open(this, ids::frmStatus, kNoPagePreset, rebuild); break;
    }
}

void frmFeedback::rebuildAfterReturn() {
    auto& g = ctx_.g;
    NormalPointer normal{ctx_};
    // Must come first: the tabs, the visible controls and the page handlers below work from the
    // globals describing the drive, which may have changed while the other screen was open.
    TD3Routines::IdentifyDrive();
    ConfigureFeedbackTabs();
    fra3DSysEnable->setVisible(g.gControllerType == kSercosDrive);
    pbtTerminal->setVisible(g.gControllerType != kSercosDrive);
    int page = tbpFeedback->activePage();
    int unused = 0;
    if (page >= 0) {
        tbpFeedback_TabPageActivate(page, unused);
        tbpFeedback_TabPageShown(tbpFeedback->activePage());
    }
    // On-line the encoder page's activation has run its inner page already.
    if (tbpFeedback->activePage() == kEncoder && !onLine()) {
        int inner = tbpEnc->activePage();
        tbpEnc_TabPageActivate(inner, unused);
        tbpEnc_TabPageShown(tbpEnc->activePage());
    }
    pbtLinCvt->setVisible(g.gAmplifierType == 1);
    ctx_.shell.setCaption(*this, kCaptionSuffix);
}

// Sends CONFIG by the route the link needs: as a plain command on the serial line, otherwise as
// the argument of ResetSercosFaults.
void frmFeedback::reconfigure() {
    if (serial()) {
        send("CONFIG", 0);
    } else {
        int16_t err = 0;
        TD3Routines::ResetSercosFaults("CONFIG", err, 0);
    }
}

} // namespace tunedeck::configurator
