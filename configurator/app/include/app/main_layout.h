// Helpers of the main window's form. The form itself (menu bar, toolbar `Toolbar1`,
// status boxes, servo-loop block diagram and frames) is declared in forms/frmTuneDeck3.ui;
// frmTuneDeck3 inherits it, so its controls are members (w.mnuBackup, w.pbtPosition).
// Every menu item, toolbar key and diagram button carries its name as objectName and runs
// frmTuneDeck3::runCommand(objectName) when activated; members of a control array are named
// "pbtViewFlags(0)", "mnuOptionsMotor(3)".
#pragma once

#include "kit/controls.h"

#include <QAction>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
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

// What the form (forms/frmTuneDeck3.ui) cannot declare: the members of its control arrays
// gathered by index, the toolbar's keys by name and the toolbar's spacer.
struct MainWindowControls {
    // The motor-type items "mnuOptionsMotor(0)" .. (8); their marks mirror
    // frmTuneDeck3::mnuOptionsMotor.
    std::array<QAction*, 9> mnuOptionsMotorItems{};
    // Toolbar keys by name ("TerminalScreen", ..., "PlaceHolder1").
    std::map<QString, QAction*> Toolbar1Buttons;
    QWidget* PlaceHolder1 = nullptr;   // the spacer behind the "PlaceHolder1" key (width: layouts)
    kit::ControlArray<QPushButton> pbtViewFlags, pbtClearFaults;

    QAction* Toolbar1Button(const QString& key) const {
        auto it = Toolbar1Buttons.find(key);
        return it == Toolbar1Buttons.end() ? nullptr : it->second;
    }
};

// Picture-button captions break into lines at "|"; the caption is kept as given.
void setPictureCaption(QAbstractButton& button, const QString& caption);
QString pictureCaption(const QAbstractButton& button);
// Gives every button of a form that declares a "pictureCaption" property its caption.
void applyPictureCaptions(QWidget& form);

// The pictures of the program: the nine motor families (by picture name, "imgCorvel") and
// the toolbar image list `imlstToolbarPics` (drawn icons in the program's resources:
// images 1 to 8 are the toolbar keys in their order, 14 the controller axis properties). The name of the picture a
// control shows is kept as its "picture" property.
QPixmap motorFamilyPicture(const QString& pictureName);
QIcon toolbarPicture(int index);
// Registers the program's resources (pictures); safe to call again.
void initAppResources();
void showPicture(QLabel& control, const QString& pictureName);
QString pictureName(const QWidget& control);

} // namespace tunedeck::configurator
