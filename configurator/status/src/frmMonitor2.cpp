/*
 * Shows drive variables in rows and the selected row on a meter, with markers at its highest and
 * lowest reading. Form_Load lays out the rows for the current device and selects one;
 * Form_Activate then finds the velocity factor and starts the polling. A poll pass reads one row
 * in turn, the selected row and the enable state, so the selected value stays fresher than the
 * rest. Selecting a row or entering a new maximum changes the full scale and restarts both
 * extremes. mSuppress keeps options set by the program from being handled as clicks.
 */
#include "status/frmMonitor2.h"

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/globals.h"
#include "comm/vqapi.h"
#include "loopkit/loop_commands.h"
#include "kit/typed_number.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/uiform.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace tunedeck::configurator::status {

namespace st = ::tunedeck::status;
namespace dlg = ::tunedeck::dialogs;

namespace {

constexpr int kEnter = 13;
constexpr int16_t kNoBox = 0;
constexpr int16_t kShowBox = 1;

// Controls hold Unicode while the drive texts and the status helpers use Windows-1252, so text is
// converted on each crossing.
QString ui(const std::string& text) { return QString::fromStdString(vbrt::Cp1252ToUtf8(text)); }
std::string bytes(const QString& text) { return vbrt::Utf8ToCp1252(text.toStdString()); }

} // namespace

frmMonitor2::frmMonitor2(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optName", optName);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "lblName", lblName);
    kit::bindArray(*this, "lblUName", lblUName);
    kit::bindArray(*this, "lblMax", lblMax);

    // The two markers stand beside the meter and move with new extremes.
    shpMonMax = new QFrame(markerStrip);
    shpMonMax->setObjectName(QStringLiteral("shpMonMax"));
    shpMonMax->resize(20, 8);
    kit::setBackColor(*shpMonMax, kit::kRed);
    shpMonMin = new QFrame(markerStrip);
    shpMonMin->setObjectName(QStringLiteral("shpMonMin"));
    shpMonMin->resize(24, 8);
    kit::setBackColor(*shpMonMin, kit::RGB(0, 0, 255));
    kit::setForeColor(*lblMaxTitle, kit::kRed);
    kit::setForeColor(*lblMinTitle, kit::RGB(0, 0, 255));
    kit::setBackColor(*lblTitle3, kit::kYellow);
    // The two sliders stay hidden and only hold the meter positions of the extremes; the coloured
    // frames made above are what the user sees.
    mhsMonMax->setVisible(false);
    mhsMonMin->setVisible(false);
    // The full-scale labels are never shown either. They serve as storage: ConfigureScreen writes
    // them, and optName_Click and readRow read them back.
    for (QLabel* l : lblMax) l->setVisible(false);
    for (QLabel* l : lblName) kit::fitTexts(*l, {QStringLiteral("-2147483648.000")});
    kit::fitTexts(*lblTitle3, {QStringLiteral("Velocity Feedback"), QStringLiteral("External Position")});
    kit::fitTexts(*txtMaxBar, {QStringLiteral("2147483647")});
    kit::fitTexts(*lblMinBar, {QStringLiteral("-2147483647")});
    kit::fitTexts(*lblMonMax, {QStringLiteral("-2147483647.5")});
    kit::fitTexts(*lblMonMin, {QStringLiteral("-2147483647.5")});
    kit::fitTexts(*lblMonPresent, {QStringLiteral("-2147483647.5")});
    // The present value and the extremes show only readings: until the first one they are
    // empty, and a reset extreme shows nothing until a reading passes it.
    kit::startReadOutsEmpty({lblMonPresent, lblMonMax, lblMonMin});

    optName.Click = [this](int i) { optName_Click(i); };
    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    connect(pbtStop, &QPushButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtTerminal, &QPushButton::clicked, this, [this] { pbtTerminal_Click(); });
    connect(pbtHelp, &QPushButton::clicked, this, [this] { pbtHelp_Click(); });
    connect(pbtExit, &QPushButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtResetMonMax, &QPushButton::clicked, this, [this] { pbtResetMonMax_Click(); });
    connect(pbtResetMonMin, &QPushButton::clicked, this, [this] { pbtResetMonMin_Click(); });
    connect(pbtResetBoth, &QPushButton::clicked, this, [this] { pbtResetBoth_Click(); });
    // Runs on every change of the text, typed or set by code, so the lower end of the bar mirrors
    // the upper one even while a number is half typed.
    connect(txtMaxBar, &QLineEdit::textChanged, this,
            [this](const QString& text) { lblMinBar->setText(QStringLiteral("-") + text); });
    // The filter lets eventFilter see a key before the line edit does, which is how Enter can be
    // taken as the end of the entry.
    txtMaxBar->installEventFilter(this);
}

bool frmMonitor2::online() const { return ctx_.g.gCommMode == kOnLine; }

// Clicks are ignored while this screen, the program's globals or the kit asks for quiet; any one
// of the three is enough.
bool frmMonitor2::suppressed() const { return mSuppress != 0 || ctx_.g.gSuppressEvents != 0 || kit::eventsSuppressed(); }

int frmMonitor2::meterValue() const { return mhsMonPresent->value(); }

void frmMonitor2::Form_Load() {
    ctx_.shell.setBusy(true);
    kit::SetFormFonts(*this);
    mClosing = 0;
    mActivated = 0;
    mSuppress = 0;
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    ctx_.shell.setCaption(*this, " Monitor");
    fraVariables->setFrameShape(QFrame::NoFrame);
    // Full scales remembered for the groups last for one load of the screen only.
    mMemory = {};
    // The control character matches no label text, so the first optName_Click finds a changed full
    // scale and fills in the bar's ends.
    mPrevFullScaleText = "\x01";
    mFullScaleText = "\x02";
    mFullScale = 6;
    mSelected = 0;
    // monitorLayout keeps the former visibility of rows that a device kind does not name, so all
    // rows have to start as visible before the first call.
    for (int i = 0; i < st::kMonitorRows; ++i) mLayout.visible[static_cast<std::size_t>(i)] = true;
    // Must precede optName_Click, which works from the row range, captions and full-scale labels
    // set here.
    ConfigureScreen();
    optName_Click(mSelected);
    ctx_.shell.setBusy(false);
}

// Rebuilds the rows from the device kind in the globals and, when on-line, refreshes the
// full-scale labels from the drive. It runs at load and again after the terminal was open.
// Off-line the labels keep the text they have.
void frmMonitor2::ConfigureScreen() {
    auto& g = ctx_.g;
    const st::MonitorDevice device{g.gControllerType, g.gAmplifierType, g.gDriveFamily, g.gFirmwareVersion,
                                   g.gMotorType};
    mLayout = st::monitorLayout(device, mLayout.visible);
    for (int i = 0; i < st::kMonitorRows; ++i) {
        const auto r = static_cast<std::size_t>(i);
        optName(i).setText(QString::fromLatin1(mLayout.caption[r]));
        optName(i).setVisible(mLayout.visible[r]);
        lblName[r]->setVisible(mLayout.visible[r]);
        lblUName[r]->setVisible(mLayout.visible[r]);
        lblName[r]->setToolTip(QString::fromLatin1(mLayout.variable[r]));
        lblUName[r]->setText(QString::fromLatin1(mLayout.unit[r]));
    }
    fraSysEnable->setVisible(mLayout.systemFrame);
    pbtTerminal->setVisible(mLayout.terminalButton);

    if (online()) {
        std::string reply;
        int16_t err = 0;
        CommLibrary::GetValue("DIPEAK", reply, err, kNoBox);
        // A reply that is no number is a failed read: the full scale falls back as for one.
        auto isNumber = [&] { return err == 0 && CommReplies::ParseVariableValue(reply).has_value(); };
        const QString peak = isNumber() ? ui(reply).trimmed() : QStringLiteral("6");
        lblMax[0]->setText(peak);
        lblMax[1]->setText(peak);
        // Reply and error are reset because isNumber looks at the same two variables for both
        // reads; a leftover peak current must not pass for a speed.
        reply.clear();
        err = 0;
        if (g.gControllerType == kSercosDrive)
            CommLibrary::GetIDNValue(91, 6, reply, err, kNoBox);
        else
            CommLibrary::GetValue("VMAX", reply, err, kNoBox);
        const QString speed = isNumber() ? ui(reply).trimmed() : QStringLiteral("15000");
        // Rows 2 to 5 share one speed limit as their full scale.
        for (int r = 2; r <= 5; ++r) lblMax[static_cast<std::size_t>(r)]->setText(speed);
    }
    // The selected row may have just been hidden by the new layout; row 3 then takes its place.
    if (!mLayout.visible[static_cast<std::size_t>(mSelected)]) optName(3).setValue(true);
}

// Makes a row the metered one: moves the highlight, picks the full scale and restarts the
// extremes. It can be called directly as well as from a click, so it also sets the option button
// itself, under the guard.
void frmMonitor2::optName_Click(int index) {
    mSelected = index;
    for (int i = 0; i <= mLayout.lastRow; ++i) {
        lblName[static_cast<std::size_t>(i)]->setAutoFillBackground(false);
        lblName[static_cast<std::size_t>(i)]->setPalette(QPalette());
    }
    kit::setBackColor(*lblName[static_cast<std::size_t>(index)], kit::kYellow);
    {
        kit::ChangeGuard<int16_t> quiet(mSuppress);
        if (!optName(index).value()) optName(index).setChecked(true);
    }
    mFullScaleText = bytes(lblMax[static_cast<std::size_t>(index)]->text());
    // Rows with the same full-scale text keep the current scale. After an on-line ConfigureScreen
    // that holds for rows 2 to 5, so a maximum typed for row 2 still applies when row 3 is
    // selected.
    if (mFullScaleText != mPrevFullScaleText) {
        mFullScale = st::selectFullScale(index, mFullScaleText, mMemory);
        txtMaxBar->setText(ui(st::maxBarText(index, mFullScale)));
        lblMinBar->setText(QStringLiteral("-") + txtMaxBar->text());
    }
    lblTitle3->setText(optName(index).text());
    // The old extremes belong to another row. The resets take their start values from the two ends
    // of the bar, so they must follow the update above.
    pbtResetMonMin_Click();
    pbtResetMonMax_Click();
    mPrevFullScaleText = mFullScaleText;
}

// Does its work once per load; later activations return at the flag. The velocity factor has to be
// known before the first poll, because row 3 of a SERCOS drive cannot be shown without it.
void frmMonitor2::Form_Activate() {
    if (mActivated) return;
    mActivated = 1;
    optName(mSelected).setValue(true);
    auto& g = ctx_.g;
    std::optional<std::string> cycleTime;
    if (g.gControllerType != kSerialDrive) {
        if (online()) {
            std::string text;
            int16_t err = 0;
            CommLibrary::GetIDNString(2, 7, text, err, kNoBox);
            // A cycle time that is no number is a failed read: no velocity factor.
            if (err == 0 && CommReplies::ParseVariableValue(text)) cycleTime = text;
        } else {
            // Stands in for the drive's cycle time when off-line. For a SERCOS drive it gives
            // 60000000 / (2000 x 256 x 65536), about 0.00179.
            cycleTime = "2000";
        }
    }
    mVelocityFactor = st::velocityFactor(g.gControllerType, cycleTime);
    mRotating = 0;
    // The loop's first cycle runs now, so the enable options show the drive's state as the
    // screen opens; the timer's cycles follow every interval.
    poll().pollOnce();
    startPolling();
}

// One cycle of the poll. Off-line it sends nothing and only shows the enable state held in the
// globals. The closing test comes first so that a late pass does not touch a screen that is going
// away.
void frmMonitor2::pollPass() {
    if (mClosing || isClosing()) return;
    if (!online()) {
        kit::ChangeGuard<int16_t> quiet(mSuppress);
        loops::ShowEnableGlobals(optEnable, nullptr);
        return;
    }
    // isVisible is false for every row while the screen itself is not yet shown, so the layout's
    // own flag is asked too. A pass that lands on a hidden row only moves on to the next.
    if (optName(mRotating).isVisible() || mLayout.visible[static_cast<std::size_t>(mRotating)]) {
        readRow(mRotating, false);
        readRow(mSelected, true);
        TD3Routines::ReadEnableState(*this);
    }
    // With a last row of 11, the rotation takes twelve passes to come back to row 0.
    mRotating = mRotating >= mLayout.lastRow ? 0 : mRotating + 1;
}

// Reads one variable and fills its value label; for the selected row it goes on to the meter, the
// present value and the extremes. A failed read leaves the meter and the extremes as they were.
void frmMonitor2::readRow(int row, bool selected) {
    const auto r = static_cast<std::size_t>(row);
    std::string reply;
    int16_t err = 0;
    std::string name = mLayout.variable[r];
    CommLibrary::GetValue(name, reply, err, kNoBox);
    QLabel& value = *lblName[r];
    // A reply that is no number is a failed read, shown as one: never a value made from it.
    const auto parsed = err == 0 ? CommReplies::ParseVariableValue(reply) : std::nullopt;
    if (!parsed) {
        value.setText(QStringLiteral("N/A"));
        return;
    }
    double reading = *parsed;
    const std::string scaleText = bytes(lblMax[r]->text());
    const std::optional<double> shown =
        st::displayValue(row, reading, scaleText, mLayout.divisor[r], ctx_.g.gControllerType, mVelocityFactor);
    if (!shown) {
        // Without the SERCOS cycle time there is no speed to show.
        value.setText(QStringLiteral("N/A"));
        return;
    }
    value.setText(ui(st::displayText(*shown)));
    if (!selected) return;
    // The velocity factor is already in the displayed value, and the meter has to compare the
    // scaled speed with the full scale, not the raw reply.
    if (row == 3 && ctx_.g.gControllerType != kSerialDrive) reading = *shown;
    const std::optional<double> meter = st::meterValue(row, reading, scaleText, mFullScale);
    if (!meter) return;  // a zero full scale leaves the meter alone
    // The slider takes whole steps from 0 to 100, so a reading beyond the full scale rests at the
    // end. The markers get the unrounded value instead.
    mhsMonPresent->setValue(static_cast<int>(std::clamp(vbrt::RoundHalfEven(*meter), 0.0, 100.0)));
    mPresentText = vbrt::CStr(*shown);
    lblMonPresent->setText(ui(mPresentText));
    // Comes last because updateMarkers copies the slider position, mPresentText and the label set
    // just above.
    updateMarkers(*meter);
}

void frmMonitor2::placeMarker(QFrame& marker, double meter) {
    // The slider and the marker strip have different parents or offsets, so both are mapped into
    // meterPanel; the difference is the slider's top as seen from the strip.
    const int sliderTop = mhsMonPresent->mapTo(meterPanel, QPoint(0, 0)).y() - markerStrip->mapTo(meterPanel, QPoint(0, 0)).y();
    const double barTop = sliderTop + 4;
    // The bar is taken to start 4 pixels inside the slider at each end. With the slider at 0 and
    // 208 high, the bar is 200 high from 4; meter value 75 puts an 8-pixel marker at 50 + 4 - 4 =
    // 50.
    const double barHeight = mhsMonPresent->height() - 8;
    const double top = st::markerTop(std::clamp(meter, 0.0, 100.0), barTop, barHeight, marker.height());
    marker.move(0, static_cast<int>(std::lround(top)));
}

// The two tests are independent because one reading can set both extremes. After a reset at full
// scale 6 the stored limits are -6 for the maximum and 6 for the minimum, so a first reading of
// 2.5 passes both. Equal readings change nothing.
void frmMonitor2::updateMarkers(double meter) {
    const double p = vbrt::Val(mPresentText);
    if (p > vbrt::Val(mMaxText)) {
        placeMarker(*shpMonMax, meter);
        mhsMonMax->setValue(mhsMonPresent->value());
        mMaxText = mPresentText;
        if (lblMonMax->text() != lblMonPresent->text()) lblMonMax->setText(lblMonPresent->text());
    }
    if (p < vbrt::Val(mMinText)) {
        placeMarker(*shpMonMin, meter);
        mhsMonMin->setValue(mhsMonPresent->value());
        mMinText = mPresentText;
        if (lblMonMin->text() != lblMonPresent->text()) lblMonMin->setText(lblMonPresent->text());
    }
}

// A reset extreme starts from the full scale of the other side, so that the next reading
// passes it; it is no reading, so its label shows nothing until one does.
void frmMonitor2::pbtResetMonMax_Click() {
    mMaxText = bytes(lblMinBar->text());
    lblMonMax->clear();
}
void frmMonitor2::pbtResetMonMin_Click() {
    mMinText = bytes(txtMaxBar->text());
    lblMonMin->clear();
}
void frmMonitor2::pbtResetBoth_Click() {
    pbtResetMonMin_Click();
    pbtResetMonMax_Click();
}

// Turns a key press in txtMaxBar into a character code for txtMaxBar_KeyPress. Keys without text,
// such as the arrows, go on as usual. A code set to 0 by the handler means the key is used up, and
// returning true keeps it from the line edit.
bool frmMonitor2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtMaxBar && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        int code = key->text().isEmpty() ? 0 : key->text().at(0).unicode();
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) code = kEnter;
        if (code == 0) return kit::Screen::eventFilter(watched, event);
        txtMaxBar_KeyPress(code);
        return code == 0;
    }
    return kit::Screen::eventFilter(watched, event);
}

void frmMonitor2::txtMaxBar_KeyPress(int& keyAscii) {
    if (keyAscii != kEnter) {
        // Grey text marks a maximum that is typed but not yet in force; Enter turns it black again
        // once it is accepted.
        kit::setForeColor(*txtMaxBar, kit::kLightGrey);
        return;
    }
    // Cleared before the check so that Enter is swallowed even when the number is refused.
    keyAscii = 0;
    // A maximum that only starts with a number is refused, as every typed number is: the bar
    // keeps its scale and the text stays for correcting.
    // The box has no label of its own: it is the top of the meter titled above it.
    if (!kit::typedNumber(bytes(txtMaxBar->text()))) {
        kit::refuseTypedAs(*txtMaxBar, bytes(lblTitle3->text()) + " maximum");
        return;
    }
    const auto r = static_cast<std::size_t>(mSelected);
    mFullScale = st::enterFullScale(mSelected, bytes(txtMaxBar->text()), bytes(lblMax[r]->text()), mMemory);
    // Writes back the scale actually taken, which enterFullScale settles from the typed number and
    // the row's label.
    txtMaxBar->setText(ui(st::maxBarText(mSelected, mFullScale)));
    lblMinBar->setText(QStringLiteral("-") + txtMaxBar->text());
    keyAscii = 0;
    kit::setForeColor(*txtMaxBar, kit::kBlack);
    pbtResetMonMin_Click();
    pbtResetMonMax_Click();
}

// Called through ReadEnableState during a poll. The guard makes optEnable_Click ignore the change,
// so a state read from the drive is not sent back to it as a command.
void frmMonitor2::setOptEnable(int16_t index) {
    kit::ChangeGuard<int16_t> quiet(mSuppress);
    loops::SelectEnableOption(optEnable, index);
}

void frmMonitor2::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> quiet(mSuppress);
    loops::SelectEnableOption(optSysEnable, index);
}

// Only a click that passes the suppression test reaches AxisEnableClicked. The option is selected
// here only if that call returns true, again under the guard so that it does not count as a second
// click.
void frmMonitor2::optEnable_Click(int index) {
    if (suppressed()) return;
    if (!loops::AxisEnableClicked(static_cast<int16_t>(index))) return;
    kit::ChangeGuard<int16_t> quiet(mSuppress);
    loops::SelectEnableOption(optEnable, index);
}

void frmMonitor2::optSysEnable_Click(int index) {
    if (suppressed()) return;
    if (!loops::SystemEnableClicked(static_cast<int16_t>(index))) return;
    kit::ChangeGuard<int16_t> quiet(mSuppress);
    loops::SelectEnableOption(optSysEnable, index);
}

void frmMonitor2::pbtStop_Click() { loops::StopClicked(); }

void frmMonitor2::pbtTerminal_Click() {
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        // The drive is identified before the layout is rebuilt, since ConfigureScreen takes the
        // device kind from the globals. Selecting the row again then applies any changed
        // full-scale label.
        TD3Routines::IdentifyDrive();
        ConfigureScreen();
        optName_Click(mSelected);
        ctx_.shell.setCaption(*this, " Monitor");
        ctx_.shell.setBusy(false);
    });
}

void frmMonitor2::pbtHelp_Click() {
    dlg::messageBox(st::monitorHelpText(), dlg::Buttons::OK, dlg::Icon::None, "Monitor Screen Help");
}

void frmMonitor2::pbtExit_Click() { unload(); }

void frmMonitor2::Form_QueryUnload(int& cancel, int) {
    (void)cancel;
    // Makes any poll pass that still arrives return at once. cancel stays as it is, so this screen
    // never holds up its own closing.
    mClosing = 1;
}

} // namespace tunedeck::configurator::status
