// The controls of the main window's menu bar, toolbar `Toolbar1`, servo-loop block diagram
// and frames, named as the window names them. frmTuneDeck3 inherits them, so they are its
// members (w.mnuBackup, w.pbtPosition). Every menu item, toolbar key and diagram button
// carries its name as objectName and runs frmTuneDeck3::runCommand(objectName) when
// activated; members of a control array are named "pbtViewFlags(0)", "mnuOptionsMotor(3)".
#pragma once

#include "kit/controls.h"

#include <QAction>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QToolBar>

#include <array>
#include <functional>
#include <map>

namespace tunedeck::configurator {

// A picture (image control) that can be clicked.
class PictureBox : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> Click;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

struct MainWindowControls {
    // ---- menu bar (the menus themselves, then their items in menu order) ----
    QMenu* mnuFileMenu = nullptr;
    QMenu* mnuEditMenu = nullptr;
    QMenu* mnuViewMenu = nullptr;
    QMenu* mnuConfigureMenu = nullptr;
    QMenu* mnuTuneMenu = nullptr;
    QMenu* mnuOptionsMenu = nullptr;
    QMenu* mnuHelpMenu = nullptr;
    QAction *mnuBackup = nullptr, *mnuRestore = nullptr, *mnuLine0 = nullptr, *mnuExit = nullptr;
    QAction *mnuBackup2 = nullptr, *mnuProgram = nullptr;
    QAction *mnuTerminal = nullptr, *mnuMonitor = nullptr, *mnuRecord = nullptr, *mnuStatus = nullptr;
    QAction *mnu123 = nullptr, *mnuLine8 = nullptr, *mnuDrive = nullptr, *mnuMotor = nullptr,
            *mnuFeedback = nullptr, *mnuIO = nullptr, *mnuConfigurePositionLimits = nullptr,
            *mnuConfigureVelocityLimits = nullptr, *mnuConfigureCurrentLimits = nullptr, *mnuSercos = nullptr,
            *mnuSave = nullptr;
    QAction *mnuTunePositionLoop = nullptr, *mnuTuneVelocityLoop = nullptr, *mnuTuneCurrentLoop = nullptr;
    QAction *mnuComSet = nullptr, *mnuScan = nullptr, *mnuComSet2 = nullptr, *mnuLine2 = nullptr,
            *mnuLine3 = nullptr, *mnuLine4 = nullptr;
    // The motor-type items; their marks mirror frmTuneDeck3::mnuOptionsMotor.
    std::array<QAction*, 9> mnuOptionsMotorItems{};
    QAction *mnuVLTRB = nullptr, *mnuVLXRBAnalog = nullptr, *mnuVLFRX = nullptr, *mnuQuark = nullptr,
            *mnuVLMC = nullptr, *mnuVLSC = nullptr;
    QAction *mnuOffLine = nullptr, *mnuDemo = nullptr;
    QAction *mnuHelpContents = nullptr, *mnuSearch = nullptr, *mnuScreen = nullptr, *mnuCmnds = nullptr,
            *mnuFirmware = nullptr, *mnuSetup = nullptr, *mnuLinCvt = nullptr, *mnuHistory = nullptr,
            *mnuPhone = nullptr, *mnuUpdate = nullptr, *mnuMdbupdate = nullptr, *mnuAbout = nullptr,
            *mnuHelpTDRev = nullptr;

    // ---- toolbar: buttons by key ("TerminalScreen", ..., "PlaceHolder1") ----
    QToolBar* Toolbar1 = nullptr;
    std::map<QString, QAction*> Toolbar1Buttons;
    QWidget* PlaceHolder1 = nullptr;   // the spacer behind the "PlaceHolder1" key
    int PlaceHolder1Twips = 0;         // its width as the layouts set it

    // ---- the servo-loop block diagram on fraSystem ----
    QGroupBox* fraSystem = nullptr;
    QPushButton *pbtCmdInput = nullptr, *pbtGearing = nullptr, *pbtPosition = nullptr,
                *pbtVelocity = nullptr, *pbtCurrent = nullptr, *pbtEncOut = nullptr, *pbtFeedback = nullptr,
                *pbtIO = nullptr, *pbtSetMotor = nullptr, *pbtSetAmp = nullptr;
    QLabel *imgCmdInputIn = nullptr, *imgCmdGenIn = nullptr, *imgGearingIn = nullptr, *imgOut = nullptr,
           *Image1 = nullptr;
    QFrame *linCmdInputIn = nullptr, *linCmdInputOut = nullptr, *linCmdGenIn = nullptr,
           *linCmdGenOut = nullptr, *linGearingIn = nullptr, *linGearingOut = nullptr,
           *linPosFeedback = nullptr, *linVelFeedback = nullptr, *linSERCOSFeedback = nullptr,
           *linOut = nullptr, *linLoop = nullptr, *linCLoop = nullptr, *Hor1 = nullptr;
    PictureBox* imgMotor = nullptr;
    QLabel *lblAmp = nullptr, *lblMotor = nullptr, *lblOpmodeLabel = nullptr;

    // ---- frames and buttons around the diagram ----
    QGroupBox *fraDevice = nullptr, *fraSercosDiagnostics = nullptr, *fraManufacturerDiagnostics = nullptr,
              *fra3DAxisEnable = nullptr, *fra3DSysEnable = nullptr, *fra3DSysMotion = nullptr;
    QPushButton *pbtSetDevice = nullptr, *pbtStop = nullptr, *pbtExit = nullptr;
    kit::ControlArray<QPushButton> pbtViewFlags, pbtClearFaults;


    QAction* Toolbar1Button(const QString& key) const {
        auto it = Toolbar1Buttons.find(key);
        return it == Toolbar1Buttons.end() ? nullptr : it->second;
    }
};

// Picture-button captions break into lines at "|"; the caption is kept as given.
void setPictureCaption(QAbstractButton& button, const QString& caption);
QString pictureCaption(const QAbstractButton& button);

// Positions the layouts give in twips of the form (kept as the control's place; the Qt
// layout decides the pixels).
void setTwipsPosition(QWidget& control, int left, int top);
int twipsLeft(const QWidget& control);
int twipsTop(const QWidget& control);

// The pictures of the program: the nine motor families (by picture name, "imgCorvel") and
// the toolbar image list `imlstToolbarPics` (images 1 to 15). The name of the picture a
// control shows is kept as its "picture" property.
QPixmap motorFamilyPicture(const QString& pictureName);
QPixmap toolbarPicture(int index);
void showPicture(QLabel& control, const QString& pictureName);
QString pictureName(const QWidget& control);

} // namespace tunedeck::configurator
