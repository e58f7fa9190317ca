/*
 * Runs the axis properties screen: seven tabbed pages of boxes, options and check boxes tied to
 * axis, drive and controller values. The constructor wires the controls from a field table,
 * Form_Load arranges them for the controller kind, and the first activation reads one page and
 * starts the poll. Later a page is read when its tab is activated. Clicks are sent at once, and
 * optionClick and checkClick read the value back when one is refused. mSuppressClicks keeps values
 * the program sets from being sent as clicks, and mClosing stops the poll once the screen is
 * unloading.
 */
#include "motion/frmVLMC.h"

#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/parambox.h"
#include "kit/text.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "loopkit/loop_commands.h"
#include "loopkit/screen_steps.h"
#include "motion/axis_property_box.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "screens/help.h"

#include <QKeyEvent>
#include <QLabel>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace tunedeck::configurator {

namespace {

// The program caption comes first; the blank keeps the two from running together.
constexpr const char* kReturnCaption = " VELTRA MC Axis Properties";

// Load, page refresh and page layout go on after a failing statement.
using screen_steps::Busy;
using screen_steps::onLine;
using screen_steps::readController;
using screen_steps::readIdn;
using screen_steps::readValue;
using screen_steps::step;
// A reply that selects an option or ticks a box.
// An option's or a check box's index from a reply; nothing when the reply is no whole number
// (a failed read: the control stays as it is).
std::optional<int> replyIndex(const std::string& reply) { return screen_steps::wholeReply(reply); }

// Replies, captions and box values are handled as code page 1252 bytes, so they pass through here
// before they reach a Qt label, title or tool tip.
QString q(const std::string& bytes) { return kit::fromCp1252(bytes); }

// The label that names each number box when its text is refused.
constexpr std::pair<const char*, const char*> kFieldLabels[] = {
    {"txtAxisAccel", "Label8"},
    {"txtAxisAccelMaximum", "Label10"},
    {"txtAxisDecel", "Label12"},
    {"txtAxisDecelMaximum", "Label14"},
    {"txtAxisSmooth", "Label16"},
    {"txtAxisVelocityOverride", "Label22"},
    {"txtSystemVelocityOverride", "Label6"},
    {"txtAxisVelocityMaximum", "Label24"},
    {"txtVLim", "Label54"},
    {"txtAxisVelocityOverspeed", "Label28"},
    {"txtAxisPositionErrorSettle", "Label33"},
    {"txtTimeSettleMax", "Label35"},
    {"txtTimeSettle", "Label37"},
    {"txtAxisPositionLimitMin", "Label39"},
    {"txtAxisPositionLimitMax", "Label41"},
    {"txtAxisPositionErrorMax", "Label43"},
    {"txtAxisGearRatio", "Label46"},
    {"txtAxisMasterSource", "Label47"},
    {"txtAxisAccelerationFactor", "Label55"},
    {"txtAxisVelocityFactor", "Label57"},
    {"txtAxisPositionFactor", "Label59"},
};

} // namespace

frmVLMC::frmVLMC(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optAxisType", optAxisType);
    kit::bindArray(*this, "optAxisSlave", optAxisSlave);
    kit::bindArray(*this, "optActFault", optActFault);
    kit::bindArray(*this, "optProfile", optProfile);

    screen_steps::addPages(*tbpAxis, {{"Ge&neral Properties", page0},       {"&Acceleration Properties", page1},
                                      {"&Velocity Properties", page2},      {"&Position Properties", page3},
                                      {"&Gearing/Camming Properties", page4}, {"&Profile Properties", page5},
                                      {"&User Units", page6}});
    tbpAxis->setTabsPerRow(4);
    setPageControl(tbpAxis);
    tbpAxis->TabPageActivate = [this](int& page, int& unused) { tbpAxis_TabPageActivate(page, unused); };
    tbpAxis->TabPageShown = [this](int page) { tbpAxis_TabPageShown(page); };

    // The fields of the pages, from the field table.
    for (const auto& f : motion::AxisFields()) {
        // The table also lists labels, options and check boxes. For those the typed lookup gives
        // null and nothing is wired here; showField fills them by name on a refresh.
        auto* box = findChild<kit::ParameterBox*>(QString::fromLatin1(f.control));
        if (box) {
            switch (f.kind) {
            case motion::FieldKind::AxisProperty: {
                std::function<void()> after;
                // Whether the jerk button can be used depends on the smoothing value, so this
                // box's binding carries a callback that sets the button again. showField does the
                // same when the value comes from a read.
                if (box == txtAxisSmooth)
                    after = [this] { pbtadv->setEnabled(motion::JerkButtonEnabled(txtAxisSmooth->valueBytes())); };
                motion::BindAxisPropertyBox(*box, f.write, f.shown, after, labelOf(f.control));
                break;
            }
            case motion::FieldKind::DriveVariable:
                // A drive variable is reached through the drive link under its own name, not
                // through the axis property binding used above.
                box->setLink(ctx_.driveLink());
                box->setVariable(f.write);
                break;
            case motion::FieldKind::SystemOverride: box->Enter = [this] { systemOverrideEnter(); }; break;
            default: break;
            }
        }
        // The handler takes the box pointer and the text by value, because it runs long after this
        // loop's locals are gone. A Default button gets a handler here only if its row has a
        // default text and a box was found.
        if (f.defaultButton && f.defaultText && box) {
            auto* button = kit::formControl<kit::PictureButton>(*this, QString::fromLatin1(f.defaultButton));
            const QString text = QString::fromLatin1(f.defaultText);
            button->Click = [box, text] { box->applyDefault(text); };
        }
    }
    pbtAxisVelocityOverspeedDef->Click = [this] { pbtAxisVelocityOverspeedDef_Click(); };

    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    optAxisType.Click = [this](int i) { optAxisType_Click(i); };
    optAxisSlave.Click = [this](int i) { optAxisSlave_Click(i); };
    optActFault.Click = [this](int i) { optActFault_Click(i); };
    chkAxisPositionMinimumEnable->Click = [this] { chkAxisPositionMinimumEnable_Click(); };
    chkAxisPositionMaxEnable->Click = [this] { chkAxisPositionMaxEnable_Click(); };
    pbtVLAccel->Click = [this] { pbtVLAccel_Click(); };
    pbtVLPosition->Click = [this] { pbtVLPosition_Click(); };
    pbtVLVelocity->Click = [this] { pbtVLVelocity_Click(); };
    pbtTerminal->Click = [this] { pbtTerminal_Click(); };
    pbtLinCvt->Click = [this] { pbtLinCvt_Click(); };
    pbtadv->Click = [this] { pbtadv_Click(); };
    pbtExit->Click = [this] { pbtExit_Click(); };
    pbtStop->Click = [this] { pbtStop_Click(); };

    // Room for the texts the screen puts in.
    for (auto* b : findChildren<kit::PictureButton*>()) kit::fitTexts(*b, {b->text()});
    // The widest text is the largest unsigned 32-bit number. Read as milliseconds it is 4294967
    // whole seconds, which is 1193 hours, 2 minutes and 47 seconds, hence the width given to the
    // next label.
    kit::fitTexts(*lblSystemClock, {QStringLiteral("4294967295")});
    kit::fitTexts(*lblClockEquivalent, {QStringLiteral("1193:02:47")});
    // The drive's values show once read: until then their labels are empty.
    kit::startReadOutsEmpty({lblSystemClock, lblClockEquivalent});
    kit::fitTexts(*lblFirmware, {QStringLiteral("VELTRA SC Firmware 9.99.99 (1999-12-31)")});
    kit::fitTexts(*Frame3D7, {QStringLiteral("System Clock (time since MC power-up)")});
    // The lowest signed 32-bit number, with its sign, is the longest text such a value can need.
    // lblDISSPEEDMax is sized here but not emptied below, because layoutForKind gives it a text at
    // load.
    for (QLabel* l : {lblACCvalue, lblDECvalue, lblDECSTOPvalue, lblVMAXvalue, lblVOSPDvalue, lblDISSPEEDMax})
        kit::fitTexts(*l, {QStringLiteral("-2147483648")});
    // The drive's values show once read: until then their labels are empty.
    kit::startReadOutsEmpty({lblACCvalue, lblDECvalue, lblDECSTOPvalue, lblVMAXvalue, lblVOSPDvalue});
    for (QLabel* l : {lblACCunits, lblDECunits})
        kit::fitTexts(*l, {QStringLiteral("mm/sec/sec"), QStringLiteral("RPM/sec")});
    for (QLabel* l : {lblDECSTOPunits, lblDECSTOPvalueUnits})
        kit::fitTexts(*l, {QStringLiteral("mm/sec/msec"), QStringLiteral("RPM/msec")});
    for (QLabel* l : {lblDISSPEEDunits, lblVMAXunits, lblVOSPDunits})
        kit::fitTexts(*l, {QStringLiteral("mm/sec"), QStringLiteral("RPM")});
}

frmVLMC::~frmVLMC() = default;

// ---- life cycle ----

void frmVLMC::Form_Load() {
    auto& g = ctx_.g;
    // Each step stands alone, so a failure in the fonts, the size or the layout does not keep the
    // rest of the load from running.
    step([&] { kit::SetFormFonts(*this); });
    if (g.gControllerType == kVlscAxis) {
        // The Default buttons name the controller kind they set a value in.
        const std::string kind = TD3Routines::ControllerKindName();
        for (auto* b : findChildren<kit::PictureButton*>())
            b->setToolTip(q(motion::ControllerDefaultTip(kit::toCp1252(b->caption()), kit::toCp1252(b->toolTip()), kind)));
    }
    // A fresh load starts from a known state: the next activation counts as the first, the poll
    // may run, clicks are sent, and no hidden page waits to be refreshed (-1).
    mActivated = 0;
    mClosing = 0;
    mSuppressClicks = 0;
    mPollPass = 0;
    hiddenPreset_ = -1;
    // Tells the other screens that this one is open; Form_QueryUnload sets it back to 0.
    g.gVlmcOpen = 1;
    step([&] {
        kit::SetStandardFormSize(*this);
        kit::CenterForm(*this);
    });
    step([&] { layoutForKind(); });
    pbtLinCvt->setVisible(g.gAmplifierType == 1);
    ctx_.shell.setBusy(false);
}

// Applies the layout record for the controller kind. What is shown, hidden, captioned or enabled
// per kind comes from that record, so a new difference between kinds belongs there and not in a
// test here.
void frmVLMC::layoutForKind() {
    auto& g = ctx_.g;
    const int kind = g.gControllerType;
    const auto l = motion::AxisScreenLayoutFor(kind);
    setWindowTitle(q(l.caption));
    for (QWidget* w : std::initializer_list<QWidget*>{Label54, txtVLim, lblVLimUnits, pbtVLim})
        w->setVisible(l.velocityLimitRow);
    for (QWidget* w : std::initializer_list<QWidget*>{Label6, txtSystemVelocityOverride, pbtSystemVelocityOverrideDef,
                                                      Label27})
        w->setVisible(l.systemOverrideRow);
    pbtadv->setVisible(l.jerkButton);
    frIssettled->setVisible(l.settleAndActiveDisable);
    fra3DActiveDisable->setVisible(l.settleAndActiveDisable);
    fra3DSysEnable->setVisible(l.systemEnable);
    pbtTerminal->setVisible(l.terminal);
    for (QWidget* w : std::initializer_list<QWidget*>{fra3DMCAccProps, Frame3D2, Frame3D3}) w->setVisible(l.driveCrossLinks);
    fraAxisDriveAddress->setVisible(l.driveAddressAndAxes);
    fraNumberAxes->setVisible(l.driveAddressAndAxes);
    // All pages are unhidden first, so the pages hidden afterwards are exactly those in the
    // layout's list, whatever was hidden before.
    for (int p = 0; p < tbpAxis->pageCount(); ++p) tbpAxis->setPageHidden(p, false);
    for (int p : l.hiddenPages) tbpAxis->setPageHidden(p, true);
    tbpAxis->setTabsPerRow(l.tabsPerRow);
    txtDECSTOP->setValueBytes(l.decstop);
    txtDISSPEED->setValueBytes(l.disspeed);
    txtDISTIME->setValueBytes(l.distime);
    txtAxisVelocityMaximum->setEnabled(l.velocityMaximumEnabled);
    pbtAxisVelocityMaxDefault->setVisible(l.velocityMaximumEnabled);
    // mspeed stays empty when off line or when the read gives nothing, and DisspeedMaximum then
    // has to supply the text without it. Kinds that do not take the limit from the drive show the
    // variable's name instead.
    if (l.disspeedMaxFromDrive) {
        std::optional<std::string> mspeed;
        if (onLine()) mspeed = readValue("MSPEED");
        lblDISSPEEDMax->setText(q(motion::DisspeedMaximum(mspeed)));
    } else {
        lblDISSPEEDMax->setText(QStringLiteral("MSPEED"));
    }
    mHelpContextID = l.helpContext;
}

// Chooses the page to start on. It has to come after the load, which decides the hidden pages, and
// before the first activation, which uses up hiddenPreset_. A page number outside the tab range is
// ignored.
void frmVLMC::presetPage(int page) {
    if (page < 0 || page >= tbpAxis->pageCount()) return;
    // A page the load hid (a VLSC axis opened from the velocity or position screen) stays
    // unseen, the tab control keeping its page; the page is refreshed all the same.
    if (tbpAxis->pageHidden(page)) {
        hiddenPreset_ = page;
        return;
    }
    hiddenPreset_ = -1;
    tbpAxis->setActivePage(page);
}

// Does its work once per load; later activations return at once. The page is read before the shown
// page is laid out, and polling starts last. If page 3 was preset while hidden and page 0 is
// showing, page 3's fields are read and page 0's captions are set.
void frmVLMC::Form_Activate() {
    if (mActivated) return;
    mActivated = 1;
    const int shown = tbpAxis->activePage();
    int page = hiddenPreset_ >= 0 ? hiddenPreset_ : shown;
    hiddenPreset_ = -1;
    int unused = 0;
    if (page >= 0) tbpAxis_TabPageActivate(page, unused);
    if (shown >= 0) tbpAxis_TabPageShown(shown);
    startPolling();
}

// Setting mClosing makes later poll passes return at once and tells crossLinkReturn not to touch
// the screen further. The shell is left busy, so code that unloads the screen itself may have to
// clear that afterwards.
void frmVLMC::Form_QueryUnload(int&, int) {
    ctx_.shell.setBusy(true);
    ctx_.g.gVlmcOpen = 0;
    mClosing = 1;
}

void frmVLMC::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ContextIDs::ShowHelpContext(mHelpContextID);
        return;
    }
    kit::Screen::keyPressEvent(event);
}

// Closes the screen when the selected axis is a plain serial drive. The busy state is cleared
// before the message so that the user can answer it. Callers must test mClosing afterwards, since
// the screen may be on its way out.
void frmVLMC::CheckControllerAxis() {
    if (ctx_.g.gControllerType != kSerialDrive) return;
    ctx_.shell.setBusy(false);
    dialogs::messageBox("You have switched to an axis that does not contain a VELTRA MC.  This screen will now close "
                        "and return you to the previous screen.",
                        dialogs::Buttons::OK, dialogs::Icon::Critical, "Exit the VELTRA MC Axis Properties Screen");
    unload();
}

// ---- poll ----

void frmVLMC::pollPass() {
    if (mClosing) return;
    auto& g = ctx_.g;
    // The count runs from 1 to 10 and then starts again at 1, so the clock read below, tied to
    // pass 10, happens at most once in ten passes.
    if (++mPollPass >= 11) mPollPass = 1;
    // Off line no reply can be had, so the options are set from the global enable state instead.
    // The guard keeps that from being taken for a user's click.
    if (!onLine()) {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
        return;
    }
    step([&] { TD3Routines::ReadEnableState(*this); });
    if (tbpAxis->activePage() == kGeneral && mPollPass == 10 && g.gControllerType != kSerialDrive) {
        step([&] {
            // Both labels change together, and only for a numeric reply; after a failed read the
            // last clock and its time equivalent stay on show.
            if (auto clock = readController("?system.clock"); clock && screen_steps::replyNumber(*clock)) {
                lblSystemClock->setText(q(*clock));
                lblClockEquivalent->setText(q(motion::ClockText(*clock)));
            }
        });
    }
}

// The suppress counter goes along with the index because this shows a state already in force; it
// must not be sent back as a new enable command.
void frmVLMC::setOptEnable(int16_t index) { loops::SetEnableOption(optEnable, mSuppressClicks, index); }
void frmVLMC::setOptSysEnable(int16_t index) { loops::SetEnableOption(optSysEnable, mSuppressClicks, index); }

// ---- page refresh and page layout ----

void frmVLMC::tbpAxis_TabPageActivate(int& page, int&) { refreshPage(page); }

// Walks the field table and reads the rows of one page in table order, skipping those that do not
// apply to this controller or amplifier. Each read is its own step, so one failing field does not
// stop the others. Off line nothing is read and the controls keep their values.
void frmVLMC::refreshPage(int page) {
    auto& g = ctx_.g;
    Busy busy(ctx_);
    if (!onLine()) return;
    const bool vlsc = g.gControllerType == kVlscAxis;
    for (const auto& f : motion::AxisFields()) {
        if (f.page != page) continue;
        if (f.vlscOnly && !vlsc) continue;
        if (f.notAmplifier1 && g.gAmplifierType == 1) continue;
        // The active-disable boxes are arranged for the motor type before the last read.
        if (vlsc && f.control == std::string("lblDECSTOPvalue")) step([&] { activeDisableLayout(); });
        step([&] {
            std::optional<std::string> reply;
            switch (f.source) {
            case motion::FieldSource::AxisProperty: reply = motion::ReadAxisProperty(f.read); break;
            case motion::FieldSource::DriveVariable: reply = readValue(f.read); break;
            case motion::FieldSource::ControllerValue: reply = readController(f.read); break;
            // For these rows the read name is an IDN number held as text, so it must start with
            // digits: std::stoi throws otherwise, and the enclosing step then passes over the
            // field.
            case motion::FieldSource::IdnMaximum: reply = readIdn(std::stoi(f.read), 6); break;
            }
            if (reply) showField(f, *reply);
        });
    }
}

// Puts one reply into the control its table row names. Options and check boxes need a whole
// number; the other controls take the text made for the row's display form.
void frmVLMC::showField(const motion::AxisField& f, const std::string& reply) {
    const QString name = QString::fromLatin1(f.control);
    const std::string text = motion::ShownText(reply, f.shown);
    // A number shown that is no number is a failed read: the control stays as it is.
    if (f.shown == motion::Shown::AsNumber && !screen_steps::replyNumber(reply)) return;
    if (f.kind == motion::FieldKind::Option) {
        const auto read = replyIndex(reply);
        if (!read) return;
        // Setting an option can raise its Click handler, which would send the value just read
        // straight back. The handlers return early while this guard holds the counter.
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        int index = *read;
        // This group has two buttons, so any nonzero reply selects the second: 0 gives 0, while 1
        // or 3 gives 1. The other groups ignore an index for which they have no button.
        if (&f == motion::FindAxisField("optActFault")) {
            index = index == 0 ? 0 : 1;
            optActFault(index).setValue(true);
        } else if (f.control == std::string("optAxisType")) {
            if (optAxisType.contains(index)) optAxisType(index).setValue(true);
        } else if (optAxisSlave.contains(index)) {
            optAxisSlave(index).setValue(true);
        }
        return;
    }
    if (f.kind == motion::FieldKind::Check) {
        const auto read = replyIndex(reply);
        if (!read) return;
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        kit::formControl<kit::CheckBox>(*this, name)->setValue(*read);
        return;
    }
    QWidget* w = kit::formControl<QWidget>(*this, name);
    // A parameter box takes the bytes as they are, while line edits and labels need them converted
    // to a QString first. A control of another type is left alone.
    if (auto* box = qobject_cast<kit::ParameterBox*>(w)) {
        box->setValueBytes(text);
        if (box == txtAxisSmooth) pbtadv->setEnabled(motion::JerkButtonEnabled(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(q(text));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(q(text));
    }
}

// Sets the units for a linear motor (type 2) or a rotary one, and shows the default buttons and
// speed limits for the rotary case only. refreshPage calls it just before it reads
// lblDECSTOPvalue.
void frmVLMC::activeDisableLayout() {
    const bool linear = ctx_.g.gMotorType == 2;
    lblDECSTOPunits->setText(linear ? QStringLiteral("mm/sec/msec") : QStringLiteral("RPM/msec"));
    lblDISSPEEDunits->setText(linear ? QStringLiteral("mm/sec") : QStringLiteral("RPM"));
    for (QWidget* w : std::initializer_list<QWidget*>{pbtDECSTOPDefault, pbtDISSPEEDDefault, lblDISSPEEDMin,
                                                      lblDISSPEEDMax})
        w->setVisible(!linear);
    if (!linear) {
        lblDecStopMin->show();
        lblDecStopMax->show();
    }
}

// Sets titles, units and visibility from the known controller, motor and amplifier types. It reads
// nothing from the device, so it works off line too, where refreshPage returns early.
void frmVLMC::tbpAxis_TabPageShown(int page) {
    auto& g = ctx_.g;
    const bool vlsc = g.gControllerType == kVlscAxis;
    const bool linear = g.gMotorType == 2;
    switch (page) {
    case kGeneral:
        if (vlsc) {
            Frame3D7->setTitle(QStringLiteral("System Clock (time since SC power-up)"));
            fra3D12->setTitle(QStringLiteral("VLMC Firmware Version"));
        }
        break;
    case kAcceleration:
        lblACCunits->setText(linear ? QStringLiteral("mm/sec/sec") : QStringLiteral("RPM/sec"));
        lblDECunits->setText(lblACCunits->text());
        lblDECSTOPunits->setText(linear ? QStringLiteral("mm/sec/msec") : QStringLiteral("RPM/msec"));
        lblDECSTOPvalueUnits->setText(lblDECSTOPunits->text());
        // The active-fault mode is shown on a VLSC axis, not set.
        if (vlsc)
            for (int i = 0; i < 2; ++i) optActFault(i).setEnabled(false);
        // These two frames go with the amplifier type, in the same way as refreshPage passes over
        // rows marked notAmplifier1.
        fra3DDISSPEED->setVisible(g.gAmplifierType != 1);
        fra3DDISTIME->setVisible(g.gAmplifierType != 1);
        break;
    case kVelocity:
        lblVMAXunits->setText(linear ? QStringLiteral("mm/sec") : QStringLiteral("RPM"));
        lblVOSPDunits->setText(lblVMAXunits->text());
        break;
    default: break;
    }
}

// ---- fields ----

const QLabel* frmVLMC::labelOf(const char* control) const {
    // The string_view makes this compare characters; two plain char pointers would compare
    // addresses. A box without a table entry gets null, so callers that dereference the result
    // need their box listed above.
    for (const auto& [box, label] : kFieldLabels)
        if (std::string_view(box) == control) return findChild<QLabel*>(QString::fromLatin1(label));
    return nullptr;
}

// Sends the typed system override. If it is refused, the controller's own value is read back into
// the box, and a successful read clears the error. The box stays marked as changed only when the
// text is no number or when both the send and the read-back fail.
void frmVLMC::systemOverrideEnter() {
    int16_t err = 0;
    if (onLine()) {
        // The override is a percentage: text that is no number sets none.
        if (!kit::takeTypedNumber(*txtSystemVelocityOverride, *labelOf("txtSystemVelocityOverride"), "vord")) {
            txtSystemVelocityOverride->markChanged(true);
            return;
        }
        CommLibrary::SendControllerCommand("system.vord=" + txtSystemVelocityOverride->valueBytes(), err, 1);
        if (err != 0) {
            if (auto v = readController("?system.vord")) {
                txtSystemVelocityOverride->setValueBytes(motion::AsNumber(*v));
                err = 0;
            }
        }
    }
    txtSystemVelocityOverride->markChanged(err != 0);
}

void frmVLMC::pbtAxisVelocityOverspeedDef_Click() {
    // The default is made from the typed velocity maximum: a text that is no number gives
    // none (not 1.2 times the number it starts with, nor 0), and nothing is sent.
    if (!kit::takeTypedNumber(*txtAxisVelocityMaximum, *Label24, txtAxisVelocityMaximum->variable())) return;
    txtAxisVelocityOverspeed->applyDefault(q(motion::OverspeedDefault(txtAxisVelocityMaximum->valueBytes())));
}

// Sends property=index for a clicked option, so index 1 of the axis type goes out as
// "motiontype=1". On an error the property is read back and its button selected under the guard,
// so the screen again shows what the controller holds. If that read fails too, or names no button,
// the selection stays as clicked.
void frmVLMC::optionClick(kit::ControlArray<kit::OptionButton>& group, const char* property, int index) {
    if (mSuppressClicks || !onLine()) return;
    int16_t err = 0;
    TD3Routines::SendAxisCommand(std::string(property) + "=" + std::to_string(index), err, 1);
    if (err == 0) return;
    const auto v = motion::ReadAxisProperty(property);
    if (const auto n = v ? replyIndex(*v) : std::nullopt) {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        if (group.contains(*n)) group(*n).setValue(true);
    }
}

void frmVLMC::optAxisType_Click(int index) { optionClick(optAxisType, "motiontype", index); }
void frmVLMC::optAxisSlave_Click(int index) { optionClick(optAxisSlave, "slave", index); }

// This one is a drive command and not an axis property, so it goes through CommLibrary instead of
// optionClick. Index 0 sends 0 and any other index sends 1.
void frmVLMC::optActFault_Click(int index) {
    if (mSuppressClicks || !onLine()) return;
    int16_t err = 0;
    CommLibrary::SendCommand(index == 0 ? "ACTFAULT=0" : "ACTFAULT=1", err, 1);
}

// The same pattern as optionClick, but the value sent is the box's state as it stands after the
// click, such as "pminen=1" for a box just ticked.
void frmVLMC::checkClick(kit::CheckBox& box, const char* property) {
    if (mSuppressClicks || !onLine()) return;
    int16_t err = 0;
    TD3Routines::SendAxisCommand(std::string(property) + "=" + std::to_string(box.value()), err, 1);
    if (err == 0) return;
    const auto v = motion::ReadAxisProperty(property);
    if (const auto n = v ? replyIndex(*v) : std::nullopt) {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        box.setValue(*n);
    }
}

void frmVLMC::chkAxisPositionMinimumEnable_Click() { checkClick(*chkAxisPositionMinimumEnable, "pminen"); }
void frmVLMC::chkAxisPositionMaxEnable_Click() { checkClick(*chkAxisPositionMaxEnable, "pmaxen"); }

// ---- enables, Stop, common buttons ----

void frmVLMC::optEnable_Click(int index) { loops::AxisEnableClick(optEnable, mSuppressClicks, index); }
// The shared loop code gets the suppress counter as well, as with the axis enable, so that
// programmed changes to the group can be told from clicks.
void frmVLMC::optSysEnable_Click(int index) { loops::SystemEnableClick(optSysEnable, mSuppressClicks, index); }

void frmVLMC::pbtStop_Click() { loops::StopClicked(); }
void frmVLMC::pbtExit_Click() { unload(); }
void frmVLMC::pbtadv_Click() { ctx_.open(this, ids::frmJerk); }

// The result is dropped here, so unlike crossLinkToLoop this path does not run crossLinkReturn.
void frmVLMC::pbtLinCvt_Click() { (void)screen_steps::crossLink(ctx_, *this, false, ids::frmLinCvt); }

// ---- cross-links ----

void frmVLMC::crossLinkReturn() {
    auto& g = ctx_.g;
    // The other screen may have left a different axis selected, so the drive is identified again
    // before anything relies on its type. The axis check follows and may close this screen, in
    // which case nothing below may run. Otherwise the button that depends on the amplifier and the
    // active page are brought up to date.
    TD3Routines::IdentifyDrive();
    CheckControllerAxis();
    if (mClosing) {
        ctx_.shell.setBusy(false);
        return;
    }
    pbtLinCvt->setVisible(g.gAmplifierType == 1);
    refreshPage(tbpAxis->activePage());
    ctx_.shell.setCaption(*this, kReturnCaption);
}

// A loop screen opened from here; when one opened this screen, this one closes instead.
void frmVLMC::crossLinkToLoop(ScreenId screen) {
    // An open position or velocity screen means this one was reached from there. Only a true
    // result from crossLink leads to the refresh.
    const auto& g = ctx_.g;
    if (screen_steps::crossLink(ctx_, *this, g.gPositionOpen || g.gVelocityOpen, screen, 0)) crossLinkReturn();
}

void frmVLMC::pbtVLPosition_Click() { crossLinkToLoop(ids::frmPosition); }
void frmVLMC::pbtVLVelocity_Click() { crossLinkToLoop(ids::frmVelocity); }

void frmVLMC::pbtVLAccel_Click() {
    // With the command generator already open, this screen closes rather than opening it again.
    // Unloading sets the shell busy, so that is cleared afterwards.
    if (ctx_.g.gCmdGenOpen) {
        unload();
        ctx_.shell.setBusy(false);
        return;
    }
    // The 5 is the page preset for the opened screen, in the place where pbtTerminal_Click passes
    // kNoPagePreset.
    ctx_.open(this, ids::frmCmdGen, 5, [&] {
        ctx_.shell.setBusy(true);
        crossLinkReturn();
    });
}

void frmVLMC::pbtTerminal_Click() {
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        crossLinkReturn();
        // crossLinkReturn clears the busy state itself only when the screen is closing, so it is
        // cleared here for the ordinary return.
        ctx_.shell.setBusy(false);
    });
}

} // namespace tunedeck::configurator
