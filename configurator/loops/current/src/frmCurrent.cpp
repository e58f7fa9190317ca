/*
 * Shows a drive's current ratings, limits and foldback settings and sends what the user enters
 * back to it. A page is served in two passes: TabPageActivate reads the values when on-line, then
 * TabPageShown decides which widgets are visible. In the limits refresh the drive peak is read
 * first, because the amps shown after it are computed from it and drivePeakRead_ gates that
 * conversion. Code that sets an option button itself holds mSuppressClicks, so that the click
 * handlers do not send the drive's own state back. The foldback settings go by variable name on a
 * serial drive and by IDN on a SERCOS drive.
 */
#include "loops/frmCurrent.h"

#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/guards.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "loops/current_units.h"
#include "loopkit/loop_commands.h"
#include "loopkit/screen_steps.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <vector>

namespace tunedeck::configurator {

using namespace screen_steps;

namespace {

constexpr const char* kCaptionSuffix = " Current Loop and Limits";
// The title of the screen's message boxes about its entries.
constexpr const char* kBoxTitle = "Current Loop and Limits";
// Red sits in the low byte of these values, so 0xFFFF is full red plus full green. Read as RGB the
// same number would be cyan.
constexpr kit::Bgr kYellow = 0xFFFF;
constexpr kit::Bgr kGrey = 0xC0C0C0;

// Returns 0 when the write succeeded; callers treat anything else as a failure. The 7 is the same
// one the refresh passes to readIdn for these settings, so a write and a later read address the
// same data.
int16_t writeIdn(int32_t idn, int32_t value) {
    int16_t err = 0;
    CommLibrary::SetIDNValue(idn, 7, value, err, 1);
    return err;
}

// A typed value as a whole number, halves to the even one (one beyond 32 bits reads 0).
int32_t wholeOf(double typed) {
    // So 2.5 gives 2, 3.5 gives 4 and 3000000000 gives 0.
    return vbrt::tryCLng(typed).value_or(0);
}

} // namespace

frmCurrent::frmCurrent(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    // Creates the widgets that everything below reaches, so it has to stay first.
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optFoldmode", optFoldmode);
    kit::bindArray(*this, "optMFOLDDIS", optMFOLDDIS);
    kit::bindArray(*this, "lblGPAFR", lblGPAFR);
    kit::bindArray(*this, "linGPAFR", linGPAFR);
    kit::bindArray(*this, "Lin2", Lin2);

    // The order must match the Page enum, because the handlers compare the page number with
    // kLimits (0) and kLoop (1).
    addPages(*tbpCurrent, {{"&Current Limits", pageLimits}, {"Current &Loop", pageLoop}});
    setPageControl(tbpCurrent);
    tbpCurrent->TabPageActivate = [this](int& page, int& unused) { tbpCurrent_TabPageActivate(page, unused); };
    tbpCurrent->TabPageShown = [this](int page) { tbpCurrent_TabPageShown(page); };

    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    optFoldmode.Click = [this](int i) { optFoldmode_Click(i); };
    optMFOLDDIS.Click = [this](int i) { optMFOLDDIS_Click(i); };
    connect(pbtStop, &QAbstractButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtSave, &QAbstractButton::clicked, this, [this] { pbtSave_Click(); });
    connect(pbtExit, &QAbstractButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtTerminal, &QAbstractButton::clicked, this, [this] { pbtTerminal_Click(); });
    connect(pbtICONTDefault, &QAbstractButton::clicked, this, [this] { pbtICONTDefault_Click(); });
    connect(pbtILIMDefault, &QAbstractButton::clicked, this, [this] { pbtILIMDefault_Click(); });
    connect(pbtILIM2Default, &QAbstractButton::clicked, this, [this] { pbtILIM2Default_Click(); });

    for (kit::ParameterBox* box : {txtICONT, txtILIM, txtILIM2, txtFOLDTIME, txtMFOLDD, txtMFOLDT, txtMFOLDR,
                                   txtIFRIC, txtIGRAV})
        box->setLink(ctx_.driveLink());
    txtICONT->setVariable("ICONT");
    txtILIM->setVariable("ILIM");
    txtILIM2->setVariable("ILIM2");
    txtFOLDTIME->setVariable("FOLDTIME");
    txtMFOLDD->setVariable("MFOLDD");
    txtMFOLDT->setVariable("MFOLDT");
    txtMFOLDR->setVariable("MFOLDR");
    txtICONT->Enter = [this] { txtICONT_Enter(); };
    txtILIM->Enter = [this] { txtILIM_Enter(); };
    txtILIM2->Enter = [this] { txtILIM2_Enter(); };
    txtFOLDTIME->Enter = [this] { txtFOLDTIME_Enter(); };
    // The IDNs do not follow the order of the boxes: MFOLDT is 33002 and MFOLDR is 33001. The
    // table at the end of refreshLimits holds the same pairs, and the two must agree or a box
    // would write one setting and show another.
    txtMFOLDD->Enter = [this] { txtMFOLD_Enter(*txtMFOLDD, *lblMFOLDDText15, 33000); };
    txtMFOLDT->Enter = [this] { txtMFOLD_Enter(*txtMFOLDT, *lblMFOLDTText17, 33002); };
    txtMFOLDR->Enter = [this] { txtMFOLD_Enter(*txtMFOLDR, *lblMFOLDRText19, 33001); };
    // IFRIC runs from 0 to 500, while IGRAV below is signed and runs from -500 to 500. An entry of
    // 600 in either box is clamped to 500 before it is sent.
    ifric_ = std::make_unique<loops::GainBox>(*txtIFRIC, *hsbIFRIC, "IFRIC", 0, 500, 10, 100);
    igrav_ = std::make_unique<loops::GainBox>(*txtIGRAV, *hsbIGRAV, "IGRAV", -500, 500, 10, 100);

    // Room for the widest values and every caption a layout gives.
    for (QWidget* w : std::initializer_list<QWidget*>{txtICONT, txtILIM, txtILIM2, txtFOLDTIME, txtMFOLDD,
                                                      txtMFOLDT, txtMFOLDR, txtIFRIC, txtIGRAV})
        kit::fitTexts(*w, {QStringLiteral("-0000.00")});
    for (QLabel* l : {lblDIPeak, lblMIPeak, lblDICont, lblMICont, lblIMax, lblIMAXMax, lblIcontMax, lblILimMax,
                      lblILIM2Max})
        kit::fitTexts(*l, {QStringLiteral("00000.00")});
    // The ratings, the application peak and the ranges made of them are the drive's values:
    // on-line they show only what was read. The form's texts are the values off-line and
    // until a read, kept for the conversions and the Default buttons.
    for (QLabel* l : readOuts()) designTexts_.push_back(l->text());
    // This must follow the loop that fills designTexts_; once the labels are emptied, the form's
    // values can no longer be taken from them.
    for (QLabel* l : readOuts()) kit::startReadOutsEmpty({l});
    for (QLabel* l : {lblFOLD, lblMFOLD}) kit::fitTexts(*l, {QStringLiteral(" Off "), QStringLiteral(" On ")});
    kit::fitTexts(*lblILIM1, {QStringLiteral("Limit 1"), QStringLiteral("Current Limit")});
    kit::fitTexts(optFoldmode(1), {QStringLiteral("Fold Back, Fault After Foldback Time"),
                                             QStringLiteral("Fold Back, Fault After 30 Seconds")});
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{pbtStop, pbtSave, pbtTerminal, pbtExit})
        kit::fitTexts(*b, {b->text()});
    // Both lamps start in the colour that showFoldState uses for off, and keep it until a numeric
    // reply says otherwise.
    kit::setBackColor(*lblFOLD, kGrey);
    kit::setBackColor(*lblMFOLD, kGrey);
}

frmCurrent::~frmCurrent() = default;

// ---- life cycle ----

void frmCurrent::Form_Load() {
    // Resets the state of an earlier opening: mActivated so that the first activation does its
    // work again, mClosing so that polling is no longer blocked.
    auto& g = ctx_.g;
    mActivated = 0;
    mClosing = 0;
    mSuppressClicks = 0;
    // A peak read in an earlier opening must not scale the currents of this one, as the drive may
    // have changed in between.
    drivePeakRead_ = false;
    {
        // Off-line and in demo mode the screen opens with its design values; on-line each
        // read-out waits for its read.
        const auto labels = readOuts();
        for (size_t i = 0; i < labels.size(); ++i) labels[i]->setText(onLine() ? QString() : designTexts_[i]);
        // Indexes 0 to 4 rely on the order of readOuts(). These members get the design values even
        // on-line, where the labels themselves stay blank until the refresh fills both.
        dipeak_ = designTexts_[0];
        mipeak_ = designTexts_[1];
        dicont_ = designTexts_[2];
        micont_ = designTexts_[3];
        imax_ = designTexts_[4];
    }
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    // Family 1 has no foldback frame and no usable second limit here; ConfigureCurrentTabs also
    // hides its Current Loop page.
    if (g.gDriveFamily == 1) {
        fraFoldback->hide();
        txtILIM2->setEnabled(false);
        pbtILIM2Default->setEnabled(false);
    } else {
        fraFoldback->show();
    }
    // The system enable pair belongs to SERCOS drives alone, and the terminal to every other kind.
    // The pair's visibility is set again after the terminal callback identifies the drive.
    fra3DSysEnable->setVisible(g.gControllerType == kSercosDrive);
    pbtTerminal->setVisible(g.gControllerType != kSercosDrive);
    ConfigureCurrentTabs();
    ctx_.shell.setBusy(false);
}

void frmCurrent::presetPage(int page) {
    // Tells Form_Activate that the page's refresh and layout are taken care of, so it does not
    // read everything from the drive a second time.
    presetGiven_ = true;
    kit::Screen::presetPage(page);
}

// Does its work once per load; later activations return at once, so coming back to the window
// neither rereads the page nor restarts polling.
void frmCurrent::Form_Activate() {
    if (mActivated) return;
    mActivated = 1;
    // An opener's preset had its refresh and layout at the tab control's first show; without
    // one the page current at load gets both here.
    if (!presetGiven_) {
        int page = tbpCurrent->activePage();
        int unused = 0;
        // A negative page means that none is active, and then there is nothing to read or lay out.
        // The refresh comes before the layout, in the same order as in refreshAndLayoutCurrent.
        if (page >= 0) tbpCurrent_TabPageActivate(page, unused);
        if (page >= 0) tbpCurrent_TabPageShown(page);
    }
    // Polling starts last, after the first refresh has been made.
    startPolling();
}

void frmCurrent::pollPass() {
    // Once closing has begun, no further enable state is read from the drive.
    if (mClosing) return;
    auto& g = ctx_.g;
    if (g.gCommMode == kOnLine) {
        // The screen passes itself as the EnableOptionButtons interface, so the state that is read
        // arrives through setOptEnable and setOptSysEnable.
        TD3Routines::ReadEnableState(*this);
    } else {
        // Setting the options from the globals must not count as the user enabling or disabling
        // the axis.
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
    }
}

void frmCurrent::Form_QueryUnload(int&, int) {
    // Stops pollPass for the rest of the unload. The cancel argument is left alone, so this screen
    // does not veto its own closing.
    mClosing = 1;
    ctx_.shell.setBusy(true);
}

// The next opening counts as having no preset unless presetPage is called again.
void frmCurrent::Form_Unload(int&) { presetGiven_ = false; }

void frmCurrent::ConfigureCurrentTabs() {
    // Hiding a page can make the tab control activate another one. While this guard is held
    // TabPageActivate returns at once, so configuring the tabs triggers no drive reads.
    kit::ChangeGuard<int16_t> configuring(mConfiguring);
    if (ctx_.g.gDriveFamily == 1) {
        tbpCurrent->setPageHidden(kLoop, true);
        tbpCurrent->setTabsPerRow(1);
        tbpCurrent->setTabStop(false);
    } else {
        tbpCurrent->setPageHidden(kLoop, false);
        tbpCurrent->setTabsPerRow(2);
    }
}

// ---- page refresh ----

void frmCurrent::tbpCurrent_TabPageActivate(int& page, int&) {
    if (mConfiguring) return;
    Busy busy(ctx_);
    // Off-line the page keeps the design values or whatever the user has typed.
    if (!onLine()) return;
    if (page == kLimits) refreshLimits();
    if (page == kLoop) refreshLoop();
}

std::vector<QLabel*> frmCurrent::readOuts() const {
    // The order is a contract: designTexts_ is filled in it, and Form_Load takes the first five
    // entries as drive peak, motor peak, drive continuous, motor continuous and application peak.
    // A new label belongs at the end.
    return {lblDIPeak, lblMIPeak, lblDICont, lblMICont, lblIMax, lblIMAXMax, lblIcontMax, lblILimMax, lblILIM2Max};
}

// Parsed from the text on each call and not cached, so it follows dipeak_ whenever the refresh
// replaces it.
double frmCurrent::drivePeak() const { return vbrt::Val(bytes(dipeak_)); }

void frmCurrent::showFoldState(QLabel& label, const std::string& reply) {
    // A reply that is no number is a failed read: the lamp keeps its state.
    const auto v = replyNumber(reply);
    if (!v) return;
    // Any nonzero number counts as on, not just 1.
    const bool on = *v != 0;
    label.setText(on ? QStringLiteral("On") : QStringLiteral("Off"));
    kit::setBackColor(label, on ? kYellow : kGrey);
}

void frmCurrent::refreshLimits() {
    auto& g = ctx_.g;
    const int kind = g.gControllerType;
    // Each row ties a variable to its label and to the member the conversions and Default buttons
    // use. DIPEAK comes first because the currents further down are scaled by it.
    const std::tuple<const char*, QLabel*, QString*> ratings[] = {{"DIPEAK", lblDIPeak, &dipeak_},
                                                                  {"MIPEAK", lblMIPeak, &mipeak_},
                                                                  {"DICONT", lblDICont, &dicont_},
                                                                  {"MICONT", lblMICont, &micont_}};
    for (auto [name, label, value] : ratings) {
        // C++17 lambdas cannot capture structured bindings directly, hence the named copies. The
        // label and value copies are pointers, so the writes still reach the widget and the
        // member.
        step([&, name = name, label = label, value = value] {
            // A rating that is no number is a failed read (the label and the peak stay unread).
            if (auto v = readValue(name); v && replyNumber(*v)) {
                *value = q(loops::RatingText(*v));
                if (label == lblDIPeak) drivePeakRead_ = true;
            } else {
                value->clear();
            }
            label->setText(*value);
        });
    }
    // Currents are shown only with a drive peak read from this drive; a current not read
    // shows none.
    auto showAmps = [&](QWidget* w, const std::optional<std::string>& reply) {
        // Replies are per mille of the drive peak: 500 with a 20 A peak is shown as 10 A. If the
        // reply is missing or not a number, the widget goes blank and does not keep an old value.
        // A box also loses its changed mark, because its text now comes from the drive.
        const auto amps = reply ? replyNumber(*reply) : std::nullopt;
        const QString t = drivePeakRead_ && amps ? q(loops::AmpsText(*amps, drivePeak())) : QString();
        if (auto* box = qobject_cast<kit::ParameterBox*>(w)) {
            box->setText(t);
            box->markChanged(false);
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            l->setText(t);
        }
    };
    std::optional<std::string> peak;
    step([&] {
        if (kind == kSerialDrive) {
            peak = readValue("IMAX");
        } else {
            // Other kinds do not report the application peak as IMAX, so it is computed from this
            // maximum and the drive peak and motor continuous globals, with ReadCurrentRatings
            // called before they are used. The result becomes text again so that showAmps can
            // treat it like an IMAX reply.
            auto max = readIdn(92, 6);
            TD3Routines::ReadCurrentRatings();
            if (max) {
                if (auto v = loops::ControllerApplicationPeak(*replyNumber(*max), g.gDrivePeakCurrent,
                                                              g.gMotorContCurrent))
                    peak = std::to_string(*v);
            }
        }
    });
    step([&] {
        showAmps(lblIMax, peak);
        // Taken from the label, so the ILIM and ILIM2 defaults start from the same amps text the
        // user sees.
        imax_ = lblIMax->text();
        if (!peak || !drivePeakRead_) return;
        // The application peak may go up to the drive peak itself, while ICONT, ILIM and ILIM2 are
        // bounded by the application peak. That is why this label takes dipeak_ and the three
        // below take imax_.
        lblIMAXMax->setText(q(vbrt::FormatDecimal(bytes(dipeak_), "###0.00")));
        for (QLabel* l : {lblIcontMax, lblILimMax, lblILIM2Max}) l->setText(imax_);
    });
    step([&] {
        showAmps(txtICONT, readValue("ICONT"));
    });
    step([&] { showAmps(txtILIM, readValue("ILIM")); });
    step([&] {
        // ILIM2 is asked for only on amplifier type 2 with firmware 310 or later; on others the
        // box is not touched.
        if (g.gAmplifierType == 2 && g.gFirmwareVersion >= 310) showAmps(txtILIM2, readValue("ILIM2"));
    });
    step([&] {
        auto v = kind == kSerialDrive ? readValue("FOLDMODE") : readIdn(32840, 7);
        const auto n = v ? replyNumber(*v) : std::nullopt;
        if (!n) return;
        const double t = std::trunc(*n);
        // The choice is made on the double, before the cast, because converting an out-of-range
        // double to int16_t is undefined. Only 0, 1 or 2 can reach the cast: 1.7 was truncated to
        // 1, and 70000 becomes 0.
        const int16_t m = static_cast<int16_t>(t == 1 || t == 2 ? t : 0);
        const int index = m == 2 ? 2 : m == 1 ? 1 : 0;
        // Without the guard, showing the mode just read would run optFoldmode_Click and send
        // FOLDMODE back to the drive.
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        optFoldmode(index).setValue(true);
        foldmodeShown_ = index;
    });
    step([&] {
        if (auto v = readValue("FOLD")) showFoldState(*lblFOLD, *v);
    });
    step([&] {
        if (g.gFirmwareVersion < 210) return;
        std::optional<std::string> v;
        if (kind == kSerialDrive) v = readValue("FOLDTIME");
        if (kind == kSercosDrive) v = readIdn(32841, 7);
        // Leaves before showRead, so the box of a VLSC axis keeps its text and an empty result is
        // not shown as a failed read.
        if (kind == kVlscAxis) return;
        kit::showRead(*txtFOLDTIME, v);
        txtFOLDTIME->markChanged(false);
    });
    // Ends the whole refresh, not one step: everything below concerns motor foldback, which is
    // read only from firmware 320 on.
    if (g.gFirmwareVersion < 320) return;
    step([&] {
        if (auto v = readValue("MFOLD")) showFoldState(*lblMFOLD, *v);
    });
    // A VLSC axis gets the motor foldback lamp above but none of the settings below.
    if (kind == kVlscAxis) return;
    step([&] {
        auto v = kind == kSerialDrive ? readValue("MFOLDDIS") : readIdn(32999, 7);
        const auto n = v ? wholeReply(*v) : std::nullopt;
        if (!n) return;
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        selectOption(optMFOLDDIS, *n);
    });
    const std::tuple<const char*, int32_t, kit::ParameterBox*> times[] = {
        {"MFOLDD", 33000, txtMFOLDD}, {"MFOLDT", 33002, txtMFOLDT}, {"MFOLDR", 33001, txtMFOLDR}};
    for (auto [name, idn, box] : times) {
        // Copies of the bindings for the same reason as in the ratings loop; the box is a pointer,
        // so the widget itself is updated.
        step([&, name = name, idn = idn, box = box] {
            kit::showRead(*box, kind == kSerialDrive ? readValue(name) : readIdn(idn, 7));
            box->markChanged(false);
        });
    }
}

void frmCurrent::refreshLoop() {
    step([&] {
        // An answer that is not a number counts as a failed read, so the box is emptied and does
        // not show the drive's message as a gain.
        if (auto v = readValue("IGRAV"); v && replyNumber(*v))
            igrav_->showRead(*v);
        else
            igrav_->showNotRead();
    });
    step([&] {
        if (auto v = readValue("IFRIC"); v && replyNumber(*v))
            ifric_->showRead(*v);
        else
            ifric_->showNotRead();
    });
}

// ---- page layout ----

void frmCurrent::tbpCurrent_TabPageShown(int page) {
    // Unlike the refresh, the layout also runs off-line, where it goes by the drive data held in
    // the globals.
    if (page == kLimits) layoutLimits();
    if (page == kLoop) layoutLoop();
}

void frmCurrent::layoutLimits() {
    auto& g = ctx_.g;
    step([&] {
        // Visibility and captions depend only on amplifier type, firmware version and controller
        // kind, so this can be repeated at any time without a read, as the ILIM and ILIM2 Default
        // buttons do.
        const auto l = loops::CurrentLimitsLayoutFor(g.gAmplifierType, g.gFirmwareVersion, g.gControllerType);
        for (QWidget* w : std::initializer_list<QWidget*>{txtILIM2, pbtILIM2Default, lblILIM2, lblILIM2Amps,
                                                          lblILIM2Min, lblILIM2Max})
            w->setVisible(l.secondLimit);
        lblILIM1->setText(QString::fromStdString(l.limit1Caption));
        fra3DUserCurLims->setToolTip(QString::fromStdString(l.userLimitsTip));
        optFoldmode(1).setText(QString::fromStdString(l.foldOption1));
        for (QWidget* w : std::initializer_list<QWidget*>{lblFOLDTIME, txtFOLDTIME, lblFOLDTIMEUnits})
            w->setVisible(l.foldbackTime);
        lblMFOLDCaption->setVisible(l.motorFoldbackState);
        lblMFOLD->setVisible(l.motorFoldbackState);
        fraMotorFoldback->show();
    });
}

void frmCurrent::layoutLoop() {
    // Stays 0 if the operating mode is not obtained, and the terms are then chosen for mode 0.
    int mode = 0;
    step([&] { mode = TD3Routines::GetOpMode(); });
    const auto t = loops::CurrentLoopTermsFor(mode);
    // There are three outcomes: true shows the widgets, false hides them, and no value leaves them
    // as they are. The first test asks whether a value exists, the dereference inside asks which
    // one.
    if (t.frictionGravity) {
        for (QWidget* w : std::initializer_list<QWidget*>{fraIFRIC, fraIGRAV, lblIFRIC, linIGRAV, lblIGRAV})
            w->setVisible(*t.frictionGravity);
    }
    if (t.accelFeedforward) {
        for (QWidget* w : std::initializer_list<QWidget*>{lblGPAFR[0], lblGPAFR[1], linGPAFR[0], linGPAFR[1]})
            w->setVisible(*t.accelFeedforward);
    }
}

void frmCurrent::refreshAndLayoutCurrent() {
    int page = tbpCurrent->activePage();
    int unused = 0;
    if (page < 0) return;
    tbpCurrent_TabPageActivate(page, unused);
    // The active page is asked for again, so the layout follows the page that is current after the
    // refresh.
    tbpCurrent_TabPageShown(tbpCurrent->activePage());
}

// ---- current entries ----

void frmCurrent::currentEnter(kit::ParameterBox& box, const std::string& name, const QWidget& label) {
    // A text that only starts with a number, or holds none, is no current: it stays as typed
    // for correcting and nothing is sent.
    const auto amps = kit::takeTypedNumber(box, label, name);
    const std::string field = kit::fieldLabel(box, &label, name);
    // The box has already been refused by takeTypedNumber at this point, so there is nothing left
    // to report.
    if (!amps) return;
    // Off-line the typed amps are accepted as they stand, with no conversion, since there is no
    // drive to send them to.
    if (!onLine()) {
        box.markChanged(false);
        return;
    }
    const QString title = QString::fromLatin1(kBoxTitle);
    // A drive peak that is only the form's design value would scale the entry wrongly.
    if (!drivePeakRead_) {
        dialogs::messageBox(field + ": the drive peak current could not be read from the drive, so "
                                "the entry cannot be converted to the drive's units. Nothing was sent.",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation, bytes(title));
        // The mark stays on because the drive does not hold this value.
        box.markChanged(true);
        return;
    }
    const double peak = drivePeak();
    // With a 20 A drive peak, an entry of 5 A becomes 250 per mille. No result means the entry
    // cannot be expressed with this peak, which is reported below with both numbers.
    const auto n = loops::PerMille(*amps, peak);
    if (!n) {
        dialogs::messageBox(field + ": " + box.valueBytes() + " A cannot be converted to the drive's "
                                "units with a drive peak current of " + bytes(dipeak_) +
                                " A. Nothing was sent.",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation, bytes(title));
        box.markChanged(true);
        return;
    }
    // The format has no decimals, so the example above goes out as ICONT=250.
    int16_t err = send(name + "=" + vbrt::Format(*n, "####0"));
    if (err == 0) {
        // The box is rewritten from the per mille value and not left as typed, so it has the same
        // form as after a refresh.
        step([&] { box.setValueBytes(loops::AmpsText(*n, peak)); });
    } else if (auto v = readNumber(name)) {
        // The send failed but the drive still answers, so the box returns to the value the drive
        // holds. Text and drive then agree, and the error is cleared. If this read fails too, the
        // typed text stays and is marked as changed.
        step([&] { box.setValueBytes(loops::AmpsText(*v, peak)); });
        err = 0;
    }
    box.markChanged(err != 0);
}

void frmCurrent::txtICONT_Enter() { currentEnter(*txtICONT, "ICONT", *fraICONT); }
void frmCurrent::txtILIM_Enter() { currentEnter(*txtILIM, "ILIM", *lblILIM1); }
void frmCurrent::txtILIM2_Enter() { currentEnter(*txtILIM2, "ILIM2", *lblILIM2); }

void frmCurrent::txtFOLDTIME_Enter() {
    const int kind = ctx_.g.gControllerType;
    if (!onLine()) {
        txtFOLDTIME->markChanged(false);
        return;
    }
    if (kind == kVlscAxis) {
        // Not the screen's to write on this axis; a text that is no number is still refused
        // as on every box, not taken in silence.
        if (kit::takeTypedNumber(*txtFOLDTIME, *lblFOLDTIME, "FOLDTIME")) txtFOLDTIME->markChanged(false);
        return;
    }
    if (kind == kSerialDrive) {
        // The box sends its own text, using the link and the variable name given to it in the
        // constructor.
        txtFOLDTIME->sendValue();
        return;
    }
    const auto seconds = kit::takeTypedNumber(*txtFOLDTIME, *lblFOLDTIME, "FOLDTIME");
    if (!seconds) return;
    // The IDN takes a whole number, so 2.5 is written as 2. The changed mark stays only if the
    // write failed.
    txtFOLDTIME->markChanged(writeIdn(32841, wholeOf(*seconds)) != 0);
}

// Shared by the three motor foldback times. The idn matters only when the drive is not a serial
// one; a serial drive is addressed through the box's own variable name.
void frmCurrent::txtMFOLD_Enter(kit::ParameterBox& box, const QLabel& caption, int32_t idn) {
    if (!onLine()) {
        box.markChanged(false);
        return;
    }
    if (ctx_.g.gControllerType == kSerialDrive) {
        box.sendValue();
        return;
    }
    const auto seconds = kit::takeTypedNumber(box, caption, box.variable());
    if (!seconds) return;
    int16_t err = writeIdn(idn, wholeOf(*seconds));
    if (err != 0) {
        // After a failed write the box falls back to the drive's value, which clears the mark. If
        // that cannot be read either, the entry stays and remains marked.
        if (auto v = readIdn(idn, 7)) {
            box.setValueBytes(*v);
            err = 0;
        }
    }
    box.markChanged(err != 0);
}

// ---- foldback options ----

void frmCurrent::optFoldmode_Click(int index) {
    if (mSuppressClicks) return;
    if (!onLine()) {
        // Remembers the user's choice so that a later restore has a mode to return to.
        foldmodeShown_ = index;
        return;
    }
    // Held for the whole switch because the branches that put an option back call setValue, which
    // would otherwise enter this handler again and send another command.
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    switch (ctx_.g.gControllerType) {
    case kSerialDrive: {
        if (send("FOLDMODE=" + std::to_string(index)) == 0) {
            foldmodeShown_ = index;
            return;
        }
        // The drive refused: show what it holds; when even that cannot be read, what the
        // options showed before the click.
        if (const auto m = readWhole("FOLDMODE")) foldmodeShown_ = (*m == 1 || *m == 2) ? *m : 0;
        optFoldmode(foldmodeShown_).setValue(true);
        return;
    }
    case kSercosDrive:
        (void)writeIdn(32840, index);
        // Keeps the remembered mode in step with the option now selected.
        foldmodeShown_ = index;
        return;
    default:
        // A VLSC axis takes no foldback mode from here: the options keep showing its own.
        optFoldmode(foldmodeShown_).setValue(true);
        return;
    }
}

void frmCurrent::optMFOLDDIS_Click(int index) {
    // Off-line the clicked option simply stays selected; unlike the foldback mode, nothing is
    // remembered.
    if (mSuppressClicks || !onLine()) return;
    int16_t err = 0;
    switch (ctx_.g.gControllerType) {
    case kSerialDrive: err = send("MFOLDDIS=" + std::to_string(index)); break;
    case kSercosDrive: err = writeIdn(32999, index); break;
    default: err = 1; break;  // a VLSC axis takes no motor-foldback setting from here
    }
    if (err != 0) {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        // The pair has only indexes 0 and 1, so 1 - index is the option that was selected before
        // the click: a refused 1 goes back to 0. The VLSC case sets err to 1 to end up here
        // without sending anything.
        selectOption(optMFOLDDIS, 1 - index);
    }
}

// ---- defaults ----

void frmCurrent::pbtICONTDefault_Click() {
    // Worked out from the drive and motor continuous ratings kept by the last refresh, or from the
    // form's values before one; nothing is read for it.
    txtICONT->applyDefault(q(loops::IcontDefault(bytes(dicont_), bytes(micont_))));
}

void frmCurrent::pbtILIMDefault_Click() {
    // imax_ is already amps text, the form in which this box takes entries, so it needs no
    // conversion here.
    txtILIM->applyDefault(imax_);
    layoutLimits();
}

void frmCurrent::pbtILIM2Default_Click() {
    txtILIM2->applyDefault(q(loops::Ilim2Default(bytes(imax_))));
    layoutLimits();
}

// ---- enable pairs and buttons ----

void frmCurrent::setOptEnable(int16_t index) { loops::SetEnableOption(optEnable, mSuppressClicks, index); }
// Like setOptEnable above, this is reached from ReadEnableState during polling. The helper
// receives the suppress counter so that showing a polled state can be told apart from a user's
// click.
void frmCurrent::setOptSysEnable(int16_t index) { loops::SetEnableOption(optSysEnable, mSuppressClicks, index); }

// Both click handlers hand over the same counter that the setters use, which ties the two
// directions together.
void frmCurrent::optEnable_Click(int index) { loops::AxisEnableClick(optEnable, mSuppressClicks, index); }
void frmCurrent::optSysEnable_Click(int index) { loops::SystemEnableClick(optSysEnable, mSuppressClicks, index); }

void frmCurrent::pbtStop_Click() { loops::StopClicked(); }
void frmCurrent::pbtSave_Click() { loops::SaveClicked(); }
void frmCurrent::pbtExit_Click() { unload(); }

void frmCurrent::pbtTerminal_Click() {
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        // Identification comes first because the visibility, refresh and layout below all branch
        // on the controller type and firmware in the globals.
        TD3Routines::IdentifyDrive();
        // Leftover serial input has to go before the refresh, or its first read could take old
        // characters for its reply.
        CommLibrary::FlushSerialInput();
        fra3DSysEnable->setVisible(ctx_.g.gControllerType == kSercosDrive);
        // Rereads the page in view, since its values and its layout may no longer fit the drive
        // just identified.
        refreshAndLayoutCurrent();
        ctx_.shell.setCaption(*this, kCaptionSuffix);
        ctx_.shell.setBusy(false);
    });
}

} // namespace tunedeck::configurator
