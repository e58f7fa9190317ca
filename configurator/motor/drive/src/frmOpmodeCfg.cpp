/*
 * Lets the user choose the drive's operation mode from a list that depends on the controller type,
 * drive family and firmware. Each entry carries its mode number, so list positions and modes are
 * matched by that number and not by order. A choice goes to the drive, or to gOpmode when off
 * line, and the list is then set from GetOpMode. Code that changes the list or the enable options
 * raises mSuppressClicks so that the handlers ignore it, and Form_Activate starts the polling of
 * the enable state.
 */
#include "motor/drive/frmOpmodeCfg.h"

#include "kit/guards.h"
#include "kit/text.h"
#include "kit/uiform.h"
#include "motor/drive/drive_rules.h"
#include "motor/drive/screen_common.h"

#include <QFont>

namespace tunedeck::configurator {

namespace {
constexpr const char* kCaptionSuffix = " Operation Mode Configuration";
} // namespace

frmOpmodeCfg::frmOpmodeCfg(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    QFont listFont = cboOpmode->font();
    listFont.setFamily(QStringLiteral("Arial"));
    listFont.setPointSizeF(9.75);
    cboOpmode->setFont(listFont);
    // Room for the longest entry of any device kind.
    kit::fitTexts(*cboOpmode, {QStringLiteral("Analog Position WW"), QStringLiteral("Digital Velocity WW")});
    // The starting options are set before the Click handlers are attached below, so they cannot be
    // taken for a user's request.
    optEnable(0).setValue(true);
    optSysEnable(0).setValue(true);

    cboOpmode->Click = [this] { cboOpmode_Click(); };
    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    connect(pbtStop, &QAbstractButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtSave, &QAbstractButton::clicked, this, [this] { pbtSave_Click(); });
    connect(pbtTerminal, &QAbstractButton::clicked, this, [this] { pbtTerminal_Click(); });
    connect(pbtExit, &QAbstractButton::clicked, this, [this] { pbtExit_Click(); });
    pbtExit->setAutoDefault(false);
}

// ---- life cycle ----

void frmOpmodeCfg::Form_Load() {
    mActivated = 0;
    mClosing = 0;
    mSuppressClicks = 0;
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    // The list has to be filled first, because CheckOpmodeDevice selects the current mode in it.
    FillOpmodeList();
    CheckOpmodeDevice();
    ctx_.shell.setBusy(false);
}

void frmOpmodeCfg::Form_Activate() {
    if (mActivated) return;
    // Set before the guidance is shown, so that a further activation does not show it or start
    // polling a second time.
    mActivated = 1;
    if (ctx_.g.gWizardActive)
        drivecfg::showWizardGuidance(
            "Operation Mode Configuration:\r\rUse this screen to select the operation mode of the drive.\r\r"
            "You can call up Windows help for this screen by pressing F1.\r\rWhen you're done on this "
            "screen, click 'Close' and the New Amplifier\rStartup routine will continue.");
    startPolling();
}

void frmOpmodeCfg::pollPass() {
    if (mClosing) return;
    auto& g = ctx_.g;
    if (g.gCommMode == kOnLine) {
        TD3Routines::ReadEnableState(*this);
    } else {
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        // Off line the options follow the stored state, under the guard so that no enable request
        // comes of it.
        setPair(optEnable, g.gAxisEnable);
        setPair(optSysEnable, g.gSystemEnable);
    }
}

void frmOpmodeCfg::Form_QueryUnload(int&, int) {
    ctx_.shell.setBusy(true);
    mClosing = 1;
}

// ---- the list ----

void frmOpmodeCfg::FillOpmodeList() {
    const auto& g = ctx_.g;
    // Clearing and refilling can move the selection; without the guard that could reach
    // cboOpmode_Click and change the drive's mode.
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    cboOpmode->clearList();
    for (const auto& c : drivecfg::opmodeChoiceList(g.gControllerType, g.gDriveFamily, g.gFirmwareVersion))
        cboOpmode->addEntry(kit::fromCp1252(c.name), c.mode);
}

void frmOpmodeCfg::CheckOpmodeDevice() {
    // The screen is not used with a SERCOS drive and closes itself. This also applies on return
    // from the terminal, when the drive identified may be another one.
    if (ctx_.g.gControllerType == kSercosDrive) {
        unload();
        return;
    }
    fra3DSysEnable->hide();
    pbtTerminal->show();
    fra3DOpmodeButtons->show();
    SelectOpmode(TD3Routines::GetOpMode());
}

// Looks for the entry whose stored number equals the mode. Modes 5, 6 and 7, and a mode with no
// entry, leave both selection and tooltip as they are.
void frmOpmodeCfg::SelectOpmode(int16_t mode) {
    if (mode == 5 || mode == 6 || mode == 7) return;
    for (int i = 0; i < cboOpmode->listCount(); ++i) {
        if (cboOpmode->itemData32(i) != mode) continue;
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        cboOpmode->setListIndex(i);
        cboOpmode->setToolTip(kit::fromCp1252(drivecfg::opmodeToolTip(mode)));
    }
}

void frmOpmodeCfg::cboOpmode_Click() {
    if (mSuppressClicks || ctx_.g.gSuppressEvents) return;
    const int index = cboOpmode->listIndex();
    // A negative index means that no entry is selected, so there is no mode to send.
    if (index < 0) return;
    const auto mode = static_cast<int16_t>(cboOpmode->itemData32(index));
    if (ctx_.g.gCommMode == kOnLine)
        TD3Routines::SelectOpMode(mode);
    else
        ctx_.g.gOpmode = mode;
    // The list shows the mode the drive has now: the old one when the change was declined.
    SelectOpmode(TD3Routines::GetOpMode());
}

// ---- enable pairs and buttons ----

void frmOpmodeCfg::setPair(kit::ControlArray<kit::OptionButton>& pair, int index) {
    // A state that could not be read shows as neither option.
    if (index == TD3Routines::EnableOptionButtons::kNotRead)
        kit::selectNone(pair);
    else if (pair.contains(index))
        pair(index).setValue(true);
}

void frmOpmodeCfg::setOptEnable(int16_t index) {
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    setPair(optEnable, index);
}

void frmOpmodeCfg::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    setPair(optSysEnable, index);
}

void frmOpmodeCfg::optEnable_Click(int index) {
    if (mSuppressClicks || ctx_.g.gSuppressEvents) return;
    // A true result sets the clicked option again through the guarded setter, so the handler is
    // not entered for it a second time.
    if (drivecfg::axisEnableClicked(int16_t(index))) setOptEnable(int16_t(index));
}

void frmOpmodeCfg::optSysEnable_Click(int index) {
    if (mSuppressClicks || ctx_.g.gSuppressEvents) return;
    if (drivecfg::systemEnableClicked(int16_t(index))) setOptSysEnable(int16_t(index));
}

void frmOpmodeCfg::pbtStop_Click() { drivecfg::stopClicked(); }
void frmOpmodeCfg::pbtSave_Click() { TD3Routines::SaveToDrive(); }
void frmOpmodeCfg::pbtExit_Click() { unload(); }

void frmOpmodeCfg::pbtTerminal_Click() {
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        // The entries depend on what is identified here, so the list is rebuilt afterwards and the
        // mode selected last.
        TD3Routines::IdentifyDrive();
        FillOpmodeList();
        CheckOpmodeDevice();
        ctx_.shell.setCaption(*this, kCaptionSuffix);
        ctx_.shell.setBusy(false);
    });
}

} // namespace tunedeck::configurator
