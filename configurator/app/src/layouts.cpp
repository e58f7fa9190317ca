// The main window's controls (declared in forms/frmTuneDeck3.ui) wired to their handlers, and
// its layouts by device kind: which of them exist for the current axis, what some are
// called, and the operation-mode list's entries. The layouts only set the window's own controls; nothing
// here talks to a drive.
#include "app/labels.h"
#include "app/main_window.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "kit/forms.h"
#include "kit/placement.h"
#include "kit/uiform.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>

namespace tunedeck::configurator {

namespace {

Globals& G() { return globals(); }

void vis(QWidget* w, bool on) { w->setVisible(on); }
void vis(QAction* a, bool on) { a->setVisible(on); }

// A path of the diagram: image and lines visible and button enabled, or all off.
void path(QLabel* img, QFrame* in, QFrame* out, QPushButton* button, bool on) {
    img->setVisible(on);
    in->setVisible(on);
    out->setVisible(on);
    button->setEnabled(on);
}

// One operation-mode entry of the serial layout: code, text, offered when.
struct OpmodeEntry {
    int16_t code;
    const char* text;
};

} // namespace

void frmTuneDeck3::wireForm() {
    kit::restoreArrayNames(*this);
    applyPictureCaptions(*this);
    mnuHelp = mnuHelpMenu->menuAction();
    for (QAction* a : {mnuLine0, mnuLine2, mnuLine3, mnuLine4, mnuLine8}) a->setSeparator(true);

    // Every menu item runs the command of its name. A check mark changes only from code, as
    // the items' handlers set it, never by the click itself.
    for (QAction* bar : mainMenuBar->actions())
        for (QAction* a : bar->menu()->actions()) {
            if (a->isSeparator() || a->menu()) continue;
            connect(a, &QAction::triggered, this, [this, a](bool checked) {
                if (a->isCheckable()) a->setChecked(!checked);
                runCommand(a->objectName());
            });
        }
    kit::bindArray(*this, QStringLiteral("mnuOptionsMotor"), mnuOptionsMotorItems);
    // A COM port that does not open marks the off-line item from the communication layer.
    globals().hooks.setOffLineChecked = [item = QPointer<QAction>(mnuOffLine)](bool on) {
        if (item) item->setChecked(on);
    };

    // Toolbar: the keys run the command of their key; the spacer "PlaceHolder1" stands
    // before the status key.
    PlaceHolder1 = new QWidget(Toolbar1);
    QAction* spacer = Toolbar1->insertWidget(StatusScreen, PlaceHolder1);
    spacer->setObjectName(QStringLiteral("PlaceHolder1"));
    for (QAction* a : Toolbar1->actions()) {
        const QString key = a->objectName();
        Toolbar1Buttons[key] = a;
        if (a != spacer) connect(a, &QAction::triggered, this, [this, key] { runCommand(key); });
    }

    // Lists, control arrays, and the buttons and picture that run the command of their name.
    cboDevice->Click = [this] { cboDevice_Click(); };
    cboOpmode->Click = [this] { cboOpmode_Click(); };
    cboSercosPhase->Click = [this] { cboSercosPhase_Click(); };
    cboSercosBaudRate->Click = [this] { cboSercosBaudRate_Click(); };
    kit::bindArray(*this, QStringLiteral("txtStatus"), txtStatus);
    kit::bindArray(*this, QStringLiteral("optEnable"), optEnable);
    kit::bindArray(*this, QStringLiteral("optSysEnable"), optSysEnable);
    kit::bindArray(*this, QStringLiteral("optSysMotion"), optSysMotion);
    kit::bindArray(*this, QStringLiteral("pbtViewFlags"), pbtViewFlags);
    kit::bindArray(*this, QStringLiteral("pbtClearFaults"), pbtClearFaults);
    for (auto* b : mainBody->findChildren<QPushButton*>()) {
        const QString name = b->objectName();
        connect(b, &QPushButton::clicked, this, [this, name] { runCommand(name); });
    }
    imgMotor->Click = [this] { runCommand(QStringLiteral("imgMotor")); };

    fitTexts();
    syncMotorMarks();
}

void frmTuneDeck3::fitTexts() {
    // Each box is as wide as the longest text the window ever writes into it, so a text
    // that comes later is never cut and the window does not jump when it comes.
    const QStringList offLine{QStringLiteral("Off-Line"), QStringLiteral("Demo"), QStringLiteral("ComError")};
    QStringList enable = offLine + QStringList{QStringLiteral("Enable"), QStringLiteral("Disable"),
                                               QStringLiteral("Enabled")};
    for (const char* reason : kDisableReasons) enable << QString::fromLatin1(reason);
    kit::fitTexts(*txtStatus[0], enable);
    kit::fitTexts(*txtStatus[1], offLine + QStringList{QStringLiteral("No Fault"), QStringLiteral("Fault")});
    for (int i = 2; i < static_cast<int>(txtStatus.size()); ++i) kit::fitTexts(*txtStatus[i], offLine);
    // A diagnostic word that could not be read shows "ComError" as the serial boxes do.
    const QString comError = QStringLiteral("ComError");
    kit::fitTexts(*txtInterfaceStatus, {QStringLiteral("No Comm Faults"), QStringLiteral("COMM FAULT"), comError});
    for (QLabel* l : {lblC1DStatus, lblMC1DStatus})
        kit::fitTexts(*l, {QStringLiteral("No Faults"), QStringLiteral("FAULT"), comError});
    for (QLabel* l : {lblC2DStatus, lblMC2DStatus})
        kit::fitTexts(*l, {QStringLiteral("No Warnings"), QStringLiteral("WARNING"), comError});
}

void frmTuneDeck3::fitWindow() {
    // A layout that hides controls gives the room back: the window takes the size its
    // layout asks for, unless the user has maximised it.
    if (isMaximized() || isFullScreen()) return;
    // The layouts of the frames learn of changed captions and visibility through posted
    // requests, each of which may post one for the layout around it: run them all, so the
    // window's size hint is today's.
    for (int depth = 0; depth < 8; ++depth) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The window's layout keeps the size hint it last read from the body; a layout renews
    // that only when it runs, and it runs only while the window is shown. The load fits the
    // window before it shows, so each widget that holds a layout gives its hint anew here.
    for (QLayout* l : findChildren<QLayout*>()) {
        l->invalidate();
        if (QWidget* holder = l->parentWidget(); holder && holder != this) holder->updateGeometry();
    }
    // A window on the screen whose content scrolls already (its screen's room is smaller
    // than the form) takes that size within the room, in one step: sized past the room
    // first and fitted back after, it would be seen growing past the screen and shrinking
    // again each time.
    if (isVisible() && kit::fittingScrollArea(*this))
        kit::fitIntoArea(*this, kit::availableArea(*this));
    else
        resize(sizeHint().expandedTo(minimumSizeHint()));
}

void frmTuneDeck3::syncMotorMarks() {
    for (int i = 0; i < TD3Routines::kMotorFamilyCount; ++i)
        if (mnuOptionsMotorItems[i]) mnuOptionsMotorItems[i]->setChecked(mnuOptionsMotor[i]);
}

void frmTuneDeck3::placeDeviceFrame(bool besideAxis) {
    // The serial layout puts the frame where the hidden "System" frame stands, beside the
    // axis frame (left 2400 twips); the controller layouts after the "Motion" frame (3240).
    bottomRow->removeWidget(fraDevice);
    bottomRow->addWidget(fraDevice, 0, besideAxis ? 1 : 3);
}

void frmTuneDeck3::fillOpmodeList(bool vlsc) {
    const auto& g = G();
    cboOpmode->clearList();
    if (vlsc) {
        cboOpmode->addEntry(QStringLiteral("Digital Velocity"), 0);
        cboOpmode->addEntry(QStringLiteral("Digital Position"), 8);
        cboOpmode->addEntry(QStringLiteral("Analog Velocity"), 1);
        return;
    }
    const bool notOne = g.gDriveFamily != 1;
    const float fw = g.gFirmwareVersion;
    const struct {
        int16_t code;
        const char* text;
        bool offered;
    } entries[] = {
        {1, "Analog Velocity", true},
        {3, "Analog Torque", true},
        {0, "Serial Velocity", notOne},
        {2, "Serial Torque", notOne},
        {4, "Gear Mode", notOne && fw >= 210},
        {8, "Serial Position", notOne && fw >= 310},
        {9, "Analog Position", notOne && fw >= 320},
    };
    for (const auto& e : entries)
        if (e.offered) cboOpmode->addEntry(QString::fromLatin1(e.text), e.code);
}

void frmTuneDeck3::setFeedbackCaption() {
    const auto& g = G();
    const char* caption = " Resolver| Feedback";
    if (g.gCommMode != kOnLine)
        caption = " Feedback| Device";
    else if (g.gFeedbackType == 2)
        caption = " Sine| Encoder";
    else if (g.gFeedbackType == 1)
        caption = " Encoder| Feedback";
    setPictureCaption(*pbtFeedback, QString::fromLatin1(caption));
}

void frmTuneDeck3::setPlaceHolderWidth(int twips) {
    PlaceHolder1->setFixedWidth(kit::twipsToPixelsX(twips, this));
}

void frmTuneDeck3::markDeviceType(QAction* marked) {
    for (QAction* a : {mnuVLTRB, mnuVLXRBAnalog, mnuVLFRX, mnuQuark, mnuVLMC, mnuVLSC}) a->setChecked(a == marked);
}

namespace {

// What each layout does with a menu item, toolbar key or control, by its name:
//   'S' shown, 'H' hidden, '-' left as it is, and for the serial layout, by the drive:
//   'f' shown unless the drive family is 1, 'g' shown unless the family or the amplifier
//   type is 1, 'x' shown for family 1 and otherwise left, 'c' shown when controllers were
//   found, 'n' shown when none were.
struct LayoutRow {
    const char* name;
    char serial, sercos, vlsc;
};
constexpr LayoutRow kLayoutRows[] = {
    // menus
    {"mnuBackup", 'S', 'H', 'H'}, {"mnuRestore", 'S', 'H', 'H'}, {"mnuLine0", 'S', 'H', 'H'},
    {"mnuBackup2", 'S', 'H', 'H'}, {"mnuTerminal", 'S', 'H', 'S'}, {"mnuMonitor", 'S', 'H', 'H'},
    {"mnuProgram", 'H', 'S', 'S'}, {"mnuSercos", 'H', 'S', 'H'}, {"mnu123", 'S', 'H', 'S'},
    {"mnuLine8", 'S', 'H', 'S'}, {"mnuSetup", 'S', 'H', 'H'}, {"mnuVLFRX", 'S', 'S', 'S'},
    {"mnuQuark", 'S', 'S', 'S'}, {"mnuVLMC", 'S', 'S', 'S'}, {"mnuVLSC", 'S', 'S', 'S'},
    {"mnuComSet2", 'c', 'S', 'S'}, {"mnuComSet", 'n', 'H', 'H'}, {"mnuScan", 'n', 'H', 'H'},
    {"mnuRecord", 'f', 'S', 'S'}, {"mnuHistory", 'f', 'S', 'S'},
    // toolbar keys
    {"TerminalScreen", 'S', 'H', 'S'}, {"BackupScreen", 'S', 'H', 'S'}, {"MonitorScreen", 'S', 'S', 'S'},
    {"StatusScreen", '-', '-', 'S'}, {"StartCadenzo", 'H', 'S', 'S'}, {"ScopeScreen", 'f', 'S', 'S'},
    // status boxes, lists and frames
    {"cboSercosPhase", 'H', 'S', 'S'}, {"cboSercosBaudRate", 'H', 'S', 'H'}, {"txtInterfaceStatus", 'H', 'S', 'S'},
    {"txtStatus(0)", 'S', 'H', 'H'}, {"txtStatus(1)", 'S', 'H', 'H'}, {"txtStatus(2)", 'S', 'H', 'H'},
    {"txtStatus(3)", 'S', 'H', 'H'}, {"txtStatus(4)", 'S', 'H', 'H'},
    {"fraSercosDiagnostics", 'H', 'S', 'H'}, {"fraManufacturerDiagnostics", 'H', 'S', 'H'},
    {"cboOpmode", 'S', 'H', 'S'}, {"lblOpmodeLabel", 'S', 'H', 'S'}, {"fraDevice", '-', '-', 'S'},
    {"fra3DSysEnable", 'H', 'S', 'H'}, {"fra3DSysMotion", 'H', 'S', 'S'}, {"pbtHold", 'H', 'H', 'H'},
    // block diagram
    {"pbtEncOut", 'S', 'H', 'H'}, {"imgOut", 'S', 'H', 'H'}, {"linOut", 'S', 'H', 'H'},
    {"linSERCOSFeedback", 'H', 'S', 'S'}, {"pbtCmdInput", 'S', 'H', 'S'}, {"pbtCmdGen", 'f', 'S', 'S'},
    {"pbtGearing", 'g', 'H', 'H'}, {"pbtVLMC", 'H', 'S', 'H'},
    {"imgCmdInputIn", '-', 'H', 'H'}, {"linCmdInputIn", '-', 'H', 'H'}, {"imgGearingIn", '-', 'H', 'H'},
    {"linGearingIn", '-', 'H', 'H'}, {"linGearingOut", '-', 'H', 'H'}, {"linCmdInputOut", 'x', 'H', 'H'},
    {"imgCmdGenIn", 'f', 'H', 'H'}, {"linCmdGenIn", '-', 'H', 'H'}, {"linCmdGenOut", 'f', 'S', 'S'},
    {"Hor1", 'H', '-', '-'},
};

// The serial layout's rule for this drive: shown, hidden, or left as it is.
std::optional<bool> decide(char rule) {
    const auto& g = globals();
    const bool familyOne = g.gDriveFamily == 1;
    switch (rule) {
    case 'S': return true;
    case 'H': return false;
    case 'f': return !familyOne;
    case 'g': return !(familyOne || g.gAmplifierType == 1);
    case 'x': return familyOne ? std::optional<bool>(true) : std::nullopt;
    case 'c': return g.gNumControllers != 0;
    case 'n': return g.gNumControllers == 0;
    default: return std::nullopt;
    }
}

} // namespace

void frmTuneDeck3::showLayoutControls(int kind) {
    for (const auto& row : kLayoutRows) {
        const auto on = decide(kind == kSercosDrive ? row.sercos : kind == kVlscAxis ? row.vlsc : row.serial);
        if (!on) continue;
        QObject* control = kit::formControl<QObject>(*this, QString::fromLatin1(row.name));
        if (auto* a = qobject_cast<QAction*>(control))
            a->setVisible(*on);
        else if (auto* w = qobject_cast<QWidget*>(control))
            w->setVisible(*on);
    }
}

void frmTuneDeck3::SetupSerialLayout() {
    const auto& g = G();
    const bool familyOne = g.gDriveFamily == 1;
    showLayoutControls(kSerialDrive);
    mnuHistory->setText(QStringLiteral("Fault History"));
    // Device-type marks.
    const bool otherFamily = g.gDriveFamily != 1 && g.gDriveFamily != 2;
    QAction* marked = nullptr;
    if (g.gAmplifierType == 1 && otherFamily)
        marked = mnuVLTRB;
    else if (g.gAmplifierType == 2 && otherFamily)
        marked = mnuVLXRBAnalog;
    else if (g.gDriveFamily == 2)
        marked = mnuQuark;
    else if (g.gDriveFamily == 1)
        marked = mnuVLFRX;
    if (marked)
        for (QAction* a : {mnuVLTRB, mnuVLXRBAnalog, mnuQuark, mnuVLFRX}) a->setChecked(a == marked);
    mnuVLMC->setChecked(false);
    mnuVLSC->setChecked(false);
    // Toolbar.
    setPlaceHolderWidth(familyOne ? 6030 : 5460);
    StatusScreen->setToolTip(QStringLiteral("View Drive and Fault Status Details"));
    // Lists and frames.
    lblOpmodeLabel->setText(QStringLiteral("Operation Mode"));
    fillOpmodeList(false);
    placeDeviceFrame(true);
    // Block diagram.
    setPictureCaption(*pbtCmdGen, QStringLiteral(" Command| Generator"));
    setFeedbackCaption();
    fitWindow();
}

void frmTuneDeck3::SetupSercosLayout() {
    showLayoutControls(kSercosDrive);
    mnuHistory->setText(QStringLiteral("Fault History"));
    markDeviceType(mnuVLMC);
    // Toolbar.
    setPlaceHolderWidth(6030);
    StatusScreen->setToolTip(QStringLiteral("View Interface Status Details"));
    // Lists and frames.
    cboSercosPhase->setToolTip(QStringLiteral("SERCOS Phase"));
    cboSercosPhase->clearList();
    for (int i = 0; i <= 4; ++i) cboSercosPhase->addEntry(QStringLiteral("Phase CP%1").arg(i));
    cboSercosBaudRate->clearList();
    cboSercosBaudRate->addEntry(QStringLiteral("2 Meg"));
    cboSercosBaudRate->addEntry(QStringLiteral("4 Meg"));
    cboSercosBaudRate->setEnabled(true);
    txtInterfaceStatus->setToolTip(QStringLiteral("IDN 14 Interface Status Indication"));
    placeDeviceFrame(false);
    // Block diagram.
    pbtCmdGen->setEnabled(true);
    setPictureCaption(*pbtCmdGen, QStringLiteral("    Drive-|Controlled|   Profiles"));
    setPictureCaption(*pbtVLMC, QStringLiteral("VLMC|Properties"));
    pbtVLMC->setToolTip(QStringLiteral("Set VELTRA MC Axis Properties"));
    pbtVLMC->setIcon(toolbarPicture(14));
    pbtVLMC->setProperty("picture", 14);
    setFeedbackCaption();
    fitWindow();
}

void frmTuneDeck3::SetupVlscLayout() {
    showLayoutControls(kVlscAxis);
    mnuHistory->setText(QStringLiteral("Error History"));
    markDeviceType(mnuVLSC);
    // Toolbar.
    setPlaceHolderWidth(4880);
    StatusScreen->setToolTip(QStringLiteral("View Interface Status Details"));
    // Lists and frames.
    cboSercosPhase->setToolTip(QStringLiteral("Sys.ConMode"));
    cboSercosPhase->clearList();
    cboSercosPhase->addEntry(QStringLiteral("ConMode 1"));
    cboSercosPhase->addEntry(QStringLiteral("ConMode 2"));
    cboSercosBaudRate->clearList();
    cboSercosBaudRate->addEntry(QStringLiteral("2 Meg"));
    cboSercosBaudRate->addEntry(QStringLiteral("4 Meg"));
    {
        mProgramChange = 1;
        cboSercosBaudRate->setListIndex(1);
        mProgramChange = 0;
    }
    cboSercosBaudRate->setEnabled(false);
    txtInterfaceStatus->setToolTip(QStringLiteral("Status"));
    lblOpmodeLabel->setText(QStringLiteral("Operation Mode"));
    fillOpmodeList(true);
    placeDeviceFrame(false);
    // Block diagram.
    pbtCmdGen->setEnabled(true);
    setPictureCaption(*pbtCmdGen, QStringLiteral(" Command| Generator"));
    setFeedbackCaption();
    fitWindow();
}

void frmTuneDeck3::showLimitMenus(char set) {
    const bool noCurrentTuning = G().gAmplifierType == 1;
    switch (set) {
    case 'V':
        vis(mnuConfigureVelocityLimits, true);
        vis(mnuConfigureCurrentLimits, true);
        vis(mnuTuneVelocityLoop, true);
        vis(mnuConfigurePositionLimits, false);
        vis(mnuTunePositionLoop, false);
        vis(mnuTuneCurrentLoop, !noCurrentTuning);
        break;
    case 'T':
        vis(mnuConfigureCurrentLimits, true);
        vis(mnuTuneCurrentLoop, true);
        vis(mnuConfigurePositionLimits, false);
        vis(mnuTunePositionLoop, false);
        vis(mnuTuneVelocityLoop, false);
        break;
    case 'P':
        for (QAction* a : {mnuConfigurePositionLimits, mnuConfigureVelocityLimits, mnuConfigureCurrentLimits,
                           mnuTunePositionLoop, mnuTuneVelocityLoop})
            vis(a, true);
        vis(mnuTuneCurrentLoop, !noCurrentTuning);
        break;
    default: break;
    }
}

void frmTuneDeck3::ShowOpmodeDiagram(int16_t opmode) {
    if (opmode == 5 || opmode == 7) return;
    for (int i = 0; i < cboOpmode->listCount(); ++i) {
        const int32_t data = cboOpmode->itemData32(i);
        if (data != opmode) continue;
        mProgramChange = 1;
        cboOpmode->setListIndex(i);
        if (opmode == 8)
            cboOpmode->setToolTip(QStringLiteral("OPMODE = 8, PCMDMODE = 0"));
        else if (opmode == 9)
            cboOpmode->setToolTip(QStringLiteral("OPMODE = 8, PCMDMODE = 1"));
        else
            cboOpmode->setToolTip(QStringLiteral("OPMODE = %1").arg(data));
        mProgramChange = 0;
    }
    const bool vlsc = G().gControllerType == kVlscAxis;
    switch (opmode) {
    case 0:
    case 1: showLimitMenus('V'); break;
    case 2:
    case 3: showLimitMenus('T'); break;
    case 8: showLimitMenus('P'); break;
    case 4:
    case 9:
        if (!vlsc) showLimitMenus('P');
        break;
    default: break;
    }
    if (vlsc && (opmode == 4 || opmode == 9)) return;
    // command input, command generator, gearing, position loop, velocity loop
    static const struct {
        int16_t opmode;
        bool input, generator, gearing, position, velocity;
    } diagram[] = {
        {0, false, true, false, false, true}, {1, true, false, false, false, true},
        {2, false, true, false, false, false}, {3, true, false, false, false, false},
        {4, false, false, true, true, true},   {8, false, true, false, true, true},
        {9, true, false, false, true, true},
    };
    for (const auto& row : diagram) {
        if (row.opmode != opmode) continue;
        path(imgCmdInputIn, linCmdInputIn, linCmdInputOut, pbtCmdInput, row.input);
        path(imgCmdGenIn, linCmdGenIn, linCmdGenOut, pbtCmdGen, row.generator);
        path(imgGearingIn, linGearingIn, linGearingOut, pbtGearing, row.gearing);
        vis(pbtPosition, row.position);
        vis(linPosFeedback, row.position);
        vis(pbtVelocity, row.velocity);
        vis(linVelFeedback, row.velocity);
    }
}

void frmTuneDeck3::ShowControllerDiagram(int16_t opmode) {
    // The list's own click handling runs for this selection.
    if (G().gControllerType == kVlscAxis) cboOpmode->setListIndex(opmode);
    for (QWidget* w : {static_cast<QWidget*>(pbtPosition), static_cast<QWidget*>(linPosFeedback),
                       static_cast<QWidget*>(pbtVelocity), static_cast<QWidget*>(linVelFeedback)})
        vis(w, true);
    for (QAction* a : {mnuConfigurePositionLimits, mnuConfigureVelocityLimits, mnuConfigureCurrentLimits,
                       mnuTunePositionLoop, mnuTuneVelocityLoop, mnuTuneCurrentLoop})
        vis(a, true);
}

void frmTuneDeck3::SetupLayoutByKind() {
    switch (G().gControllerType) {
    case kSercosDrive:
        SetupSercosLayout();
        ShowControllerDiagram(TD3Routines::GetMcOpMode());
        break;
    case kVlscAxis:
        SetupVlscLayout();
        ShowOpmodeDiagram(TD3Routines::GetOpMode());
        break;
    default:
        SetupSerialLayout();
        ShowOpmodeDiagram(TD3Routines::GetOpMode());
        break;
    }
}

} // namespace tunedeck::configurator
