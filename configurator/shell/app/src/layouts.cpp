// The main window's controls (menu bar, toolbar, block diagram, frames) and its layouts by
// device kind: which of them exist for the current axis, what some are called, and the
// operation-mode list's entries. The layouts only set the window's own controls; nothing
// here talks to a drive.
#include "app/labels.h"
#include "app/main_window.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "kit/forms.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPointer>
#include <QVBoxLayout>

namespace tunedeck::configurator {

namespace {

// Builds the main window's controls once, in buildLayoutControls, and afterwards only shows,
// hides, renames and refills them. SetupLayoutByKind picks one of three layouts from
// gControllerType and then has ShowOpmodeDiagram or ShowControllerDiagram adjust the block diagram
// on top of it. The controls are shared by the layouts, so whatever one layout hides or relabels
// has to be put back by another that needs it. Menu items, toolbar keys and diagram buttons built
// here reach the program through runCommand with their names, which makes those names part of the
// behaviour. Drive family, amplifier type and firmware version come from the globals and decide
// the finer differences.
Globals& G() { return globals(); }

// Callers here leave the orientation at its default, so the lines they get are horizontal. The
// minimum size keeps a line from shrinking to nothing in the grid: 24 pixels along its direction
// and 4 across.
QFrame* line(QWidget* parent, const char* name, Qt::Orientation o = Qt::Horizontal) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setFrameShape(o == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    f->setLineWidth(2);
    f->setMinimumSize(o == Qt::Horizontal ? QSize(24, 4) : QSize(4, 24));
    return f;
}

QLabel* image(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setText(QStringLiteral("\u25B6"));  // an arrow head: where a signal enters a block
    return l;
}

// The two overloads let the layouts treat widgets and actions alike. Neither checks for null, and
// Toolbar1Button returns null for an unknown key, so a key used by a layout must exist in the
// toolbar table of buildLayoutControls.
void vis(QWidget* w, bool on) { w->setVisible(on); }
void vis(QAction* a, bool on) { a->setVisible(on); }

// A path of the diagram: image and lines visible and button enabled, or all off.
void path(QLabel* img, QFrame* in, QFrame* out, QPushButton* button, bool on) {
    // The arrow and the lines disappear when the path is off, but the button is only disabled and
    // stays where it is. Whether the button is visible at all was decided by the layout, and
    // turning a path on does not bring back a button the layout has hidden.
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

// Needs the controls made at construction: the startup and help items, and a central widget whose
// layout holds the controls that take() moves. It has to run before any layout function, because
// those use the pointers filled here without checking them. A second run would add the menus and
// the toolbar again.
void frmTuneDeck3::buildLayoutControls() {
    auto* bar = menuBar();
    // The Options menu is found through the parent of its startup item, so that item must have
    // been created as a child of a QMenu. Otherwise the cast gives null and the naming below
    // fails. Both menus are needed early: Options is the anchor for inserting the other menus.
    mnuOptionsMenu = qobject_cast<QMenu*>(mnuStartup->parent());
    mnuHelpMenu = mnuHelp->menu();
    mnuOptionsMenu->setObjectName(QStringLiteral("mnuOptionsMenu"));
    mnuHelpMenu->setObjectName(QStringLiteral("mnuHelpMenu"));

    // Every item runs the command of its name. A check mark changes only from code, as
    // the items' handlers set it, never by the click itself.
    auto wire = [this](QAction* a) {
        // Qt has already toggled a checkable action when triggered arrives, so the old mark is
        // restored before the command runs. Clicking an unchecked mnuDemo, for instance, arrives
        // with checked = true, is set back to false, and the handler then decides. setChecked does
        // not emit triggered, so there is no loop. The name is read at the time of the click, not
        // when wiring.
        connect(a, &QAction::triggered, this, [this, a](bool checked) {
            if (a->isCheckable()) a->setChecked(!checked);
            runCommand(a->objectName());
        });
    };
    // Each new menu goes directly before Options, so the menus appear in the order of these calls,
    // File first and Tune last, with Options and what follows it behind them.
    auto menu = [&](const char* name, const char* caption) {
        auto* m = new QMenu(QString::fromLatin1(caption), bar);
        m->setObjectName(QString::fromLatin1(name));
        bar->insertMenu(mnuOptionsMenu->menuAction(), m);
        return m;
    };
    // With no `before`, the item goes to the end of the menu, so the order of the calls is the
    // order on screen. The menu is the parent and deletes the item with itself.
    auto item = [&](QMenu* m, const QString& name, const char* caption, QAction* before = nullptr,
                    bool checkable = false) {
        auto* a = new QAction(QString::fromLatin1(caption), m);
        a->setObjectName(name);
        a->setCheckable(checkable);
        if (before)
            m->insertAction(before, a);
        else
            m->addAction(a);
        wire(a);
        return a;
    };
    // Separators are not wired and so run no command. A null name is for separators that no member
    // keeps; the named ones can be shown or hidden by the layouts, as mnuLine0 and mnuLine8 are.
    auto sep = [&](QMenu* m, const char* name, QAction* before = nullptr) {
        auto* a = new QAction(m);
        a->setSeparator(true);
        if (name) a->setObjectName(QString::fromLatin1(name));
        if (before)
            m->insertAction(before, a);
        else
            m->addAction(a);
        return a;
    };
// One token gives both the member and the object name, so mnuBackup is stored in mnuBackup and
// runs the command "mnuBackup". Renaming a member here therefore also renames its command, and
// runCommand has to know the new name. The ## drops the comma when no optional arguments follow
// the caption.
#define ITEM(menuPtr, member, caption, ...) member = item(menuPtr, QStringLiteral(#member), caption, ##__VA_ARGS__)

    mnuFileMenu = menu("mnuFileMenu", "&File");
    ITEM(mnuFileMenu, mnuBackup, "&Backup");
    ITEM(mnuFileMenu, mnuRestore, "&Restore");
    mnuLine0 = sep(mnuFileMenu, "mnuLine0");
    ITEM(mnuFileMenu, mnuExit, "E&xit");

    mnuEditMenu = menu("mnuEditMenu", "&Edit");
    ITEM(mnuEditMenu, mnuBackup2, "&Backup Variables");
    ITEM(mnuEditMenu, mnuProgram, "&Start Cadenzo");

    mnuViewMenu = menu("mnuViewMenu", "&View");
    ITEM(mnuViewMenu, mnuTerminal, "&Terminal");
    ITEM(mnuViewMenu, mnuMonitor, "&Monitor");
    ITEM(mnuViewMenu, mnuRecord, "&PC Scope");
    ITEM(mnuViewMenu, mnuStatus, "&Status");

    mnuConfigureMenu = menu("mnuConfigureMenu", "&Configure");
    ITEM(mnuConfigureMenu, mnu123, "&New Drive (123)");
    mnuLine8 = sep(mnuConfigureMenu, "mnuLine8");
    ITEM(mnuConfigureMenu, mnuDrive, "&Drive");
    ITEM(mnuConfigureMenu, mnuMotor, "&Motor");
    ITEM(mnuConfigureMenu, mnuFeedback, "&Feedback Devices");
    ITEM(mnuConfigureMenu, mnuIO, "&I/O");
    sep(mnuConfigureMenu, nullptr);
    ITEM(mnuConfigureMenu, mnuConfigurePositionLimits, "&Position Limits");
    ITEM(mnuConfigureMenu, mnuConfigureVelocityLimits, "&Velocity Limits");
    ITEM(mnuConfigureMenu, mnuConfigureCurrentLimits, "&Current Limits");
    ITEM(mnuConfigureMenu, mnuSercos, "VELTRA M&C Properties");
    sep(mnuConfigureMenu, nullptr);
    ITEM(mnuConfigureMenu, mnuSave, "&Save Drive Configuration");

    mnuTuneMenu = menu("mnuTuneMenu", "&Tune");
    ITEM(mnuTuneMenu, mnuTunePositionLoop, "&Position Loop");
    ITEM(mnuTuneMenu, mnuTuneVelocityLoop, "&Velocity Loop and Filters");
    ITEM(mnuTuneMenu, mnuTuneCurrentLoop, "&Current Loop");

    // Options: the communication items stand before "Display com. startup".
    ITEM(mnuOptionsMenu, mnuComSet, "&Communications", mnuStartup);
    ITEM(mnuOptionsMenu, mnuScan, "&Scan for Drives", mnuStartup);
    ITEM(mnuOptionsMenu, mnuComSet2, "&Communications Setup", mnuStartup);
    // This item exists since construction, so it did not pass through item() and is wired by hand.
    // Naming it one line later is early enough, because the wiring looks the name up only on a
    // click.
    wire(mnuStartup);
    mnuStartup->setObjectName(QStringLiteral("mnuStartup"));
    mnuLine2 = sep(mnuOptionsMenu, "mnuLine2");
    // The index ties three things together: the slot in mnuOptionsMotorItems, the entry in
    // MotorFamilies() and the number in the command name, as in "mnuOptionsMotor(3)". The array
    // has nine slots, so kMotorFamilyCount must not grow beyond 9 without enlarging it.
    for (int i = 0; i < TD3Routines::kMotorFamilyCount; ++i)
        mnuOptionsMotorItems[i] = item(mnuOptionsMenu, QStringLiteral("mnuOptionsMotor(%1)").arg(i),
                                       TD3Routines::MotorFamilies()[i].menuCaption, nullptr, true);
    mnuLine3 = sep(mnuOptionsMenu, "mnuLine3");
    ITEM(mnuOptionsMenu, mnuVLTRB, "VELTRA TRB", nullptr, true);
    ITEM(mnuOptionsMenu, mnuVLXRBAnalog, "VELTRA XRB", nullptr, true);
    ITEM(mnuOptionsMenu, mnuVLFRX, "VELTRA FRX", nullptr, true);
    ITEM(mnuOptionsMenu, mnuQuark, "VELTRA QUARK", nullptr, true);
    ITEM(mnuOptionsMenu, mnuVLMC, "SERCOS VELTRA/VLMC", nullptr, true);
    ITEM(mnuOptionsMenu, mnuVLSC, "VELTRA VLSC", nullptr, true);
    mnuLine4 = sep(mnuOptionsMenu, "mnuLine4");
    ITEM(mnuOptionsMenu, mnuOffLine, "&Off-Line", nullptr, true);
    ITEM(mnuOptionsMenu, mnuDemo, "&Demo Off-Line", nullptr, true);
    // A COM port that does not open marks the off-line item from the communication layer.
    globals().hooks.setOffLineChecked = [item = QPointer<QAction>(mnuOffLine)](bool on) {
        // The hook is stored in the globals and can outlive the window. The QPointer turns null
        // when the action is deleted, and the call then does nothing. Setting the mark from here
        // does not trigger the item's command.
        if (item) item->setChecked(on);
    };

    ITEM(mnuHelpMenu, mnuHelpContents, "&Contents");
    ITEM(mnuHelpMenu, mnuSearch, "&Search For Help On...");
    ITEM(mnuHelpMenu, mnuScreen, "T&his Screen");
    mnuScreen->setShortcut(QKeySequence(Qt::Key_F1));
    sep(mnuHelpMenu, nullptr);
    // The doubled ampersand shows as a single one; the ampersand before "V" marks the shortcut
    // letter.
    ITEM(mnuHelpMenu, mnuCmnds, "Commands && &Variables");
    ITEM(mnuHelpMenu, mnuFirmware, "&Firmware Versions");
    sep(mnuHelpMenu, nullptr);
    ITEM(mnuHelpMenu, mnuSetup, "S&etting Up A Drive");
    ITEM(mnuHelpMenu, mnuLinCvt, "&Linear Motor Units Calculator");
    sep(mnuHelpMenu, nullptr);
    ITEM(mnuHelpMenu, mnuHistory, "Fault &History");
    ITEM(mnuHelpMenu, mnuPhone, "&Obtaining Technical Support");
    sep(mnuHelpMenu, nullptr);
    ITEM(mnuHelpMenu, mnuUpdate, "TUNEDECK &UPDATE");
    ITEM(mnuHelpMenu, mnuMdbupdate, "MOTOR DATABASE UPDATE");
    sep(mnuHelpMenu, nullptr);
    ITEM(mnuHelpMenu, mnuAbout, "&About TUNEDECK");
    ITEM(mnuHelpMenu, mnuHelpTDRev, "TUNEDECK &Revision History");
#undef ITEM

    // ---- toolbar ----
    Toolbar1 = new QToolBar(this);
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setMovable(false);
    addToolBar(Toolbar1);
    // The order of the rows is the order on the toolbar. A key serves as object name, as command
    // and as index into Toolbar1Buttons, so changing one affects the layouts and runCommand too. A
    // null tip marks the row that becomes the spacer instead of a button.
    static const struct {
        const char* key;
        const char* tip;
    } keys[] = {
        {"TerminalScreen", "Go To Terminal Screen"},
        {"BackupScreen", "Backup Drive Data to Disk"},
        {"BasicSetupScreen", "Basic Drive Setup"},
        {"MonitorScreen", "Monitor System Variables"},
        {"ScopeScreen", "Tune the Drive and Record Data"},
        {"SavetoEEPROM", "Save Data to EEPROM in Drive"},
        {"StartCadenzo", "Launch Cadenzo Development Studio"},
        {"PlaceHolder1", nullptr},
        {"StatusScreen", "View Drive Status Details"},
    };
    // Counts buttons, not rows, since the spacer has no picture. "TerminalScreen" gets picture 1,
    // "StartCadenzo" picture 7, and "StatusScreen", although it is the ninth row, picture 8.
    // Inserting a button shifts the pictures of the buttons after it.
    int picture = 1;
    for (const auto& k : keys) {
        const QString key = QString::fromLatin1(k.key);
        QAction* a;
        if (!k.tip) {
            PlaceHolder1 = new QWidget(Toolbar1);
            // addWidget returns the action that stands for the widget in the toolbar, so the
            // spacer can be kept in the same map as the buttons. Its width is set later by
            // setPlaceHolderWidth, which moves the status button behind it.
            a = Toolbar1->addWidget(PlaceHolder1);
        } else {
            a = Toolbar1->addAction(QIcon(toolbarPicture(picture++)), QString());
            a->setToolTip(QString::fromLatin1(k.tip));
            connect(a, &QAction::triggered, this, [this, key] { runCommand(key); });
        }
        a->setObjectName(key);
        Toolbar1Buttons[key] = a;
    }

    // ---- the window's body: the controls made at construction move into the frames ----
    // They are named as the window names them.
    for (auto [c, n] : {std::pair<QWidget*, const char*>{cboDevice, "cboDevice"}, {cboSercosPhase, "cboSercosPhase"},
                        {cboSercosBaudRate, "cboSercosBaudRate"}, {txtInterfaceStatus, "txtInterfaceStatus"},
                        {lblC1DStatus, "lblC1DStatus"}, {lblC2DStatus, "lblC2DStatus"},
                        {lblMC1DStatus, "lblMC1DStatus"}, {lblMC2DStatus, "lblMC2DStatus"}, {pbtHold, "pbtHold"}})
        c->setObjectName(QString::fromLatin1(n));
    for (int i = 0; i < static_cast<int>(txtStatus.size()); ++i)
        txtStatus[i]->setObjectName(QStringLiteral("txtStatus(%1)").arg(i));
    QWidget* oldCentral = centralWidget();
    QLayout* old = oldCentral->layout();
    auto* central = new QWidget(this);
    // Takes a control out of the old body's layout and makes it a child of the new one. Every
    // control that must survive has to pass through here, directly or inside its frame, before
    // setCentralWidget at the end: QMainWindow deletes the former central widget, and with it the
    // children still left there.
    auto take = [&](QWidget* w) {
        old->removeWidget(w);
        w->setParent(central);
        return w;
    };
    // Unlike the menu wiring, the name is copied when the button is made, so a later setObjectName
    // would not change the command it runs. The parent given here owns the button.
    auto button = [&](QWidget* parent, const char* name, const char* tip, const char* caption) {
        auto* b = new QPushButton(parent);
        b->setObjectName(QString::fromLatin1(name));
        if (tip) b->setToolTip(QString::fromLatin1(tip));
        setPictureCaption(*b, QString::fromLatin1(caption));
        const QString n = b->objectName();
        connect(b, &QPushButton::clicked, this, [this, n] { runCommand(n); });
        return b;
    };

    auto* top = new QHBoxLayout;
    lblAmp = new QLabel(central);
    lblAmp->setObjectName(QStringLiteral("lblAmp"));
    lblAmp->setToolTip(QStringLiteral("Amplifer Model Number"));
    lblMotor = new QLabel(central);
    lblMotor->setObjectName(QStringLiteral("lblMotor"));
    lblMotor->setToolTip(QStringLiteral("Motor Model Number"));
    top->addWidget(lblAmp);
    top->addWidget(lblMotor);
    for (auto* box : txtStatus) top->addWidget(take(box));
    top->addWidget(take(cboSercosPhase));
    top->addWidget(take(cboSercosBaudRate));
    top->addWidget(take(txtInterfaceStatus));

    // Fills the frame member through the reference and builds one row: two status labels, then a
    // view and a reset button. The index separates the two frames: 0 gives "pbtViewFlags(0)" and
    // "pbtClearFaults(0)" for the Sercos frame, 1 the same pair for the manufacturer frame. The
    // index in the control arrays and the one in the command names must stay equal.
    auto diagnostics = [&](QGroupBox*& frame, const char* name, const char* caption, QLabel* a, QLabel* b, int i,
                           const char* viewTip) {
        frame = new QGroupBox(QString::fromLatin1(caption), central);
        frame->setObjectName(QString::fromLatin1(name));
        auto* h = new QHBoxLayout(frame);
        h->addWidget(take(a));
        h->addWidget(take(b));
        const QString view = QStringLiteral("pbtViewFlags(%1)").arg(i);
        const QString clear = QStringLiteral("pbtClearFaults(%1)").arg(i);
        auto* v = pbtViewFlags.add(i, new QPushButton(QStringLiteral("View"), frame));
        v->setObjectName(view);
        v->setToolTip(QString::fromLatin1(viewTip));
        connect(v, &QPushButton::clicked, this, [this, view] { runCommand(view); });
        auto* c = pbtClearFaults.add(i, new QPushButton(QStringLiteral("Reset"), frame));
        c->setObjectName(clear);
        c->setToolTip(QStringLiteral("Execute Sercos Class 1 Diagnostic Reset to Clear Faults"));
        connect(c, &QPushButton::clicked, this, [this, clear] { runCommand(clear); });
        h->addWidget(v);
        h->addWidget(c);
    };
    auto* second = new QHBoxLayout;
    diagnostics(fraSercosDiagnostics, "fraSercosDiagnostics", "Sercos Drive Diagnostics", lblC1DStatus, lblC2DStatus,
                0, "View Sercos Drive Diagnostic Details");
    diagnostics(fraManufacturerDiagnostics, "fraManufacturerDiagnostics", "Manufacturer Drive Diagnostics",
                lblMC1DStatus, lblMC2DStatus, 1, "View Manufacturer Drive Diagnostic Details");
    second->addWidget(fraSercosDiagnostics);
    second->addWidget(fraManufacturerDiagnostics);
    lblOpmodeLabel = new QLabel(QStringLiteral("Operation Mode"), central);
    lblOpmodeLabel->setObjectName(QStringLiteral("lblOpmodeLabel"));
    second->addWidget(lblOpmodeLabel);
    second->addWidget(take(cboOpmode));
    cboOpmode->setObjectName(QStringLiteral("cboOpmode"));

    // The servo-loop block diagram: command paths on the left, the loops, the motor and
    // the feedback device on the right, the feedback lines underneath.
    fraSystem = new QGroupBox(central);
    fraSystem->setObjectName(QStringLiteral("fraSystem"));
    auto* d = new QGridLayout(fraSystem);
    imgCmdInputIn = image(fraSystem, "imgCmdInputIn");
    linCmdInputIn = line(fraSystem, "linCmdInputIn");
    pbtCmdInput = button(fraSystem, "pbtCmdInput", "Set Analog Input Properties", " Analog| Input");
    linCmdInputOut = line(fraSystem, "linCmdInputOut");
    imgCmdGenIn = image(fraSystem, "imgCmdGenIn");
    linCmdGenIn = line(fraSystem, "linCmdGenIn");
    // take() is still needed although the parent changes again at once, because it also removes
    // the button from the old layout. The button was made at construction, so its name, tip,
    // caption and click connection are given here one by one rather than by button().
    take(pbtCmdGen)->setParent(fraSystem);
    pbtCmdGen->setObjectName(QStringLiteral("pbtCmdGen"));
    pbtCmdGen->setToolTip(QStringLiteral("Generate Motion Commands"));
    setPictureCaption(*pbtCmdGen, QStringLiteral(" Command| Generator"));
    connect(pbtCmdGen, &QPushButton::clicked, this, [this] { runCommand(QStringLiteral("pbtCmdGen")); });
    linCmdGenOut = line(fraSystem, "linCmdGenOut");
    imgGearingIn = image(fraSystem, "imgGearingIn");
    linGearingIn = line(fraSystem, "linGearingIn");
    pbtGearing = button(fraSystem, "pbtGearing", "Set Gearing Input Properties", " Gearing| Input");
    linGearingOut = line(fraSystem, "linGearingOut");
    take(pbtVLMC)->setParent(fraSystem);
    pbtVLMC->setObjectName(QStringLiteral("pbtVLMC"));
    connect(pbtVLMC, &QPushButton::clicked, this, [this] { runCommand(QStringLiteral("pbtVLMC")); });
    pbtPosition = button(fraSystem, "pbtPosition", "Configure Position Loop and Limits", "Position|  Loop");
    pbtVelocity = button(fraSystem, "pbtVelocity", "Configure Velocity Loop, Velocity Limits, and Filters",
                         "Velocity|  Loop");
    pbtCurrent = button(fraSystem, "pbtCurrent", "Configure Current Loop and Limits", "Current|  Loop");
    pbtSetAmp = button(fraSystem, "pbtSetAmp", "Set/View Amplifier Properties", "Amplifier");
    pbtSetAmp->setVisible(false);  // its handler serves the toolbar key "BasicSetupScreen"
    pbtSetMotor = button(fraSystem, "pbtSetMotor", "Set Motor Properties", " Motor");
    imgMotor = new PictureBox(fraSystem);
    imgMotor->setObjectName(QStringLiteral("imgMotor"));
    imgMotor->setToolTip(QStringLiteral("Click to Set Motor Variables"));
    // A QLabel has no clicked signal, so the picture reports a click through this function object
    // instead of a connection.
    imgMotor->Click = [this] { runCommand(QStringLiteral("imgMotor")); };
    pbtFeedback = button(fraSystem, "pbtFeedback", "Configure Feedback Device", " Resolver| Feedback");
    pbtIO = button(fraSystem, "pbtIO", "Configure System I/O", "I/O");
    imgOut = image(fraSystem, "imgOut");
    linOut = line(fraSystem, "linOut");
    pbtEncOut = button(fraSystem, "pbtEncOut", "Configure Encoder Output Properties", " Encoder| Output");
    Image1 = image(fraSystem, "Image1");
    linPosFeedback = line(fraSystem, "linPosFeedback");
    linVelFeedback = line(fraSystem, "linVelFeedback");
    linSERCOSFeedback = line(fraSystem, "linSERCOSFeedback");
    linLoop = line(fraSystem, "linLoop");
    linCLoop = line(fraSystem, "linCLoop");
    Hor1 = line(fraSystem, "Hor1");
    // The first index is the grid row and the second the column: analog input, command generator
    // and gearing lie one below the other, each as arrow, incoming line, button and outgoing line
    // in columns 0 to 3. These are the same groups that path() switches together.
    QWidget* rows[3][4] = {{imgCmdInputIn, linCmdInputIn, pbtCmdInput, linCmdInputOut},
                           {imgCmdGenIn, linCmdGenIn, pbtCmdGen, linCmdGenOut},
                           {imgGearingIn, linGearingIn, pbtGearing, linGearingOut}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) d->addWidget(rows[r][c], r, c);
    d->addWidget(pbtVLMC, 3, 2);
    d->addWidget(Image1, 1, 4);
    // Each loop button starts in row 0 and spans three rows, which centres it on row 1, where the
    // connecting lines in columns 6 and 8 are. The chain reads position in column 5, velocity in
    // 7, current in 9 and the motor in 10.
    d->addWidget(pbtPosition, 0, 5, 3, 1);
    d->addWidget(linLoop, 1, 6);
    d->addWidget(pbtVelocity, 0, 7, 3, 1);
    d->addWidget(linCLoop, 1, 8);
    d->addWidget(pbtCurrent, 0, 9, 3, 1);
    d->addWidget(pbtSetAmp, 3, 9);
    d->addWidget(pbtSetMotor, 0, 10);
    d->addWidget(imgMotor, 1, 10);
    d->addWidget(pbtFeedback, 2, 10);
    d->addWidget(pbtIO, 3, 10);
    // The last two numbers are the row and column spans. The position feedback line starts at
    // column 5 and covers six columns, 5 to 10, so it runs from the feedback device back to the
    // position loop. The velocity line starts at 7 and covers four, ending at its own loop. The
    // SERCOS line takes all eleven columns.
    d->addWidget(linPosFeedback, 4, 5, 1, 6);
    d->addWidget(linVelFeedback, 5, 7, 1, 4);
    d->addWidget(linSERCOSFeedback, 6, 0, 1, 11);
    d->addWidget(Hor1, 7, 0, 1, 11);
    d->addWidget(imgOut, 8, 8);
    d->addWidget(linOut, 8, 9);
    d->addWidget(pbtEncOut, 8, 10);

    // Bottom row: the enable frames, the device frame (placed by the layouts), hold, stop
    // and exit.
    auto* bottom = new QGridLayout;
    // placeDeviceFrame finds this grid by its name, so the two strings must match. If they differ,
    // the device frame silently stays in the column it is given below.
    bottom->setObjectName(QStringLiteral("bottomRow"));
    // The frames are reached through the first option button in each, whose direct parent must
    // therefore be the group box; another parent would give null here. Moving a frame takes its
    // option buttons along, as they are its children.
    fra3DAxisEnable = qobject_cast<QGroupBox*>(optEnable(0).parentWidget());
    fra3DSysEnable = qobject_cast<QGroupBox*>(optSysEnable(0).parentWidget());
    fra3DSysMotion = qobject_cast<QGroupBox*>(optSysMotion(0).parentWidget());
    fra3DAxisEnable->setObjectName(QStringLiteral("fra3DAxisEnable"));
    fra3DSysEnable->setObjectName(QStringLiteral("fra3DSysEnable"));
    fra3DSysMotion->setObjectName(QStringLiteral("fra3DSysMotion"));
    bottom->addWidget(take(fra3DAxisEnable), 0, 0);
    bottom->addWidget(take(fra3DSysEnable), 0, 1);
    bottom->addWidget(take(fra3DSysMotion), 0, 2);
    fraDevice = new QGroupBox(QStringLiteral("Device Select"), central);
    fraDevice->setObjectName(QStringLiteral("fraDevice"));
    auto* dev = new QHBoxLayout(fraDevice);
    dev->addWidget(take(cboDevice));
    cboDevice->setParent(fraDevice);
    pbtSetDevice = button(fraDevice, "pbtSetDevice", "Configure Communications Settings", "...");
    dev->addWidget(pbtSetDevice);
    bottom->addWidget(fraDevice, 0, 3);
    bottom->addWidget(take(pbtHold), 0, 4);
    pbtStop = button(central, "pbtStop", "Click to Disable Axis (Can Also Press F9)", "STOP");
    pbtExit = button(central, "pbtExit", "Exit TUNEDECK", "Exit");
    bottom->addWidget(pbtStop, 0, 5);
    bottom->addWidget(pbtExit, 0, 6);

    auto* v = new QVBoxLayout(central);
    v->addLayout(top);
    v->addLayout(second);
    v->addWidget(fraSystem);
    v->addLayout(bottom);
    setCentralWidget(central);  // the old body, now empty, goes

    // The motor items were created without marks, so the stored choice is copied to them once the
    // menu is complete.
    syncMotorMarks();
}

// Works in one direction only: the flags in mnuOptionsMotor decide and the menu marks follow. A
// click never changes a mark by itself, so code that changes the flags has to call this for the
// menu to show it. The null test allows a call before the items are built.
void frmTuneDeck3::syncMotorMarks() {
    for (int i = 0; i < TD3Routines::kMotorFamilyCount; ++i)
        if (mnuOptionsMotorItems[i]) mnuOptionsMotorItems[i]->setChecked(mnuOptionsMotor[i]);
}

// The twips position is only recorded on the control; what moves the frame on screen is the change
// of grid column. It goes to column 1 for the serial layout, which hides fra3DSysEnable there, and
// back to column 3 for the others. Removing it first keeps it from holding two cells.
void frmTuneDeck3::placeDeviceFrame(int left, int top, bool besideAxis) {
    setTwipsPosition(*fraDevice, left, top);
    if (auto* bottom = centralWidget()->findChild<QGridLayout*>(QStringLiteral("bottomRow"))) {
        bottom->removeWidget(fraDevice);
        // The serial layout puts the frame where the hidden "System" frame stands.
        bottom->addWidget(fraDevice, 0, besideAxis ? 1 : 3);
    }
}

// Each entry carries its opmode code as data, and ShowOpmodeDiagram searches by that code, because
// the position in the list says nothing about it: in the VLSC list, index 1 is code 8. Rebuilding
// the list drops its entries, so the current mode has to be selected again afterwards, which
// SetupLayoutByKind does.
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
    // The rows are in display order. Drive family 1 is offered only codes 1 and 3. For another
    // family with firmware 315, the tests for 210 and 310 pass and the one for 320 fails, so the
    // list ends with "Serial Position" and code 9 is left out.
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

// The communication mode is tested first, so without an on-line drive the neutral caption is shown
// whatever gFeedbackType holds. On line, type 2 means sine encoder and type 1 encoder; any other
// value keeps the resolver caption. Each layout calls this last.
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

// The twips are kept beside the pixel width, so the value the layout asked for can still be read
// exactly. A twip is 1/1440 inch, which makes 6030 twips 402 pixels at 96 dots per inch.
void frmTuneDeck3::setPlaceHolderWidth(int twips) {
    PlaceHolder1Twips = twips;
    PlaceHolder1->setFixedWidth(kit::twipsToPixelsX(twips, this));
}

// The six items are independent check marks without an action group, so it is this loop that keeps
// at most one of them set. Passing null would clear all six.
void frmTuneDeck3::markDeviceType(QAction* marked) {
    for (QAction* a : {mnuVLTRB, mnuVLXRBAnalog, mnuVLFRX, mnuQuark, mnuVLMC, mnuVLSC}) a->setChecked(a == marked);
}

// Serves every controller type that is neither a SERCOS drive nor a VLSC axis. Drive family 1 gets
// a reduced window: no scope, fault history, command generator or gearing, and a wider toolbar
// spacer in place of the missing scope button. The arrows and loops set here are only a starting
// state for ShowOpmodeDiagram.
void frmTuneDeck3::SetupSerialLayout() {
    const auto& g = G();
    const bool familyOne = g.gDriveFamily == 1;
    // Menus.
    for (QAction* a : {mnuBackup, mnuRestore, mnuLine0, mnuBackup2, mnuTerminal, mnuMonitor, mnu123, mnuLine8,
                       mnuSetup, mnuVLFRX, mnuQuark, mnuVLMC, mnuVLSC})
        vis(a, true);
    vis(mnuProgram, false);
    vis(mnuSercos, false);
    mnuHistory->setText(QStringLiteral("Fault History"));
    // Exactly one of two sets is visible. With controllers present it is the communications setup
    // item alone; with gNumControllers at 0 it is the serial communications item together with the
    // scan item.
    vis(mnuComSet2, g.gNumControllers != 0);
    vis(mnuComSet, g.gNumControllers == 0);
    vis(mnuScan, g.gNumControllers == 0);
    vis(mnuRecord, !familyOne);
    vis(mnuHistory, !familyOne);
    // Device-type marks.
    const bool otherFamily = g.gDriveFamily != 1 && g.gDriveFamily != 2;
    // The amplifier type counts only when the drive family is neither 1 nor 2. A drive of family 2
    // with amplifier type 1 is thus marked as Quark, not as TRB.
    QAction* marked = nullptr;
    if (g.gAmplifierType == 1 && otherFamily)
        marked = mnuVLTRB;
    else if (g.gAmplifierType == 2 && otherFamily)
        marked = mnuVLXRBAnalog;
    else if (g.gDriveFamily == 2)
        marked = mnuQuark;
    else if (g.gDriveFamily == 1)
        marked = mnuVLFRX;
    // When no case applied, these four marks keep their present state, which is why
    // markDeviceType, which would clear them, is not used here. The VLMC and VLSC marks are
    // cleared either way.
    if (marked)
        for (QAction* a : {mnuVLTRB, mnuVLXRBAnalog, mnuQuark, mnuVLFRX}) a->setChecked(a == marked);
    mnuVLMC->setChecked(false);
    mnuVLSC->setChecked(false);
    // Toolbar.
    setPlaceHolderWidth(familyOne ? 6030 : 5460);
    vis(Toolbar1Button(QStringLiteral("TerminalScreen")), true);
    vis(Toolbar1Button(QStringLiteral("BackupScreen")), true);
    vis(Toolbar1Button(QStringLiteral("MonitorScreen")), true);
    Toolbar1Button(QStringLiteral("StatusScreen"))->setToolTip(QStringLiteral("View Drive and Fault Status Details"));
    vis(Toolbar1Button(QStringLiteral("StartCadenzo")), false);
    vis(Toolbar1Button(QStringLiteral("ScopeScreen")), !familyOne);
    // Status boxes, lists and frames.
    vis(cboSercosPhase, false);
    vis(cboSercosBaudRate, false);
    vis(txtInterfaceStatus, false);
    for (auto* box : txtStatus) vis(box, true);
    vis(fraSercosDiagnostics, false);
    vis(fraManufacturerDiagnostics, false);
    vis(cboOpmode, true);
    vis(lblOpmodeLabel, true);
    setTwipsPosition(*cboOpmode, 0, 720);
    lblOpmodeLabel->setText(QStringLiteral("Operation Mode"));
    fillOpmodeList(false);
    placeDeviceFrame(2400, 5895, true);
    vis(fra3DSysEnable, false);
    vis(fra3DSysMotion, false);
    vis(pbtHold, false);
    // Block diagram.
    vis(pbtEncOut, true);
    vis(imgOut, true);
    vis(linOut, true);
    vis(linSERCOSFeedback, false);
    vis(pbtCmdInput, true);
    setPictureCaption(*pbtCmdGen, QStringLiteral(" Command| Generator"));
    vis(pbtCmdGen, !familyOne);
    // Gearing needs both conditions: a drive family other than 1 and an amplifier type other than
    // 1. ShowOpmodeDiagram later enables or disables the button but does not change its
    // visibility.
    vis(pbtGearing, !(familyOne || g.gAmplifierType == 1));
    vis(pbtVLMC, false);
    // Starting values for the command lines. ShowOpmodeDiagram runs next and sets them again for
    // each opmode in its table; for an opmode it leaves alone, such as 5, they remain as set here.
    if (familyOne) vis(linCmdInputOut, true);
    vis(imgCmdGenIn, !familyOne);
    vis(linCmdGenOut, !familyOne);
    vis(Hor1, false);
    setFeedbackCaption();
}

// Shows the phase, baud rate and diagnostic frames in place of the status boxes and the opmode
// list, and reduces the command side of the diagram to the drive-controlled profiles.
// ShowControllerDiagram follows this layout and does not touch the command paths, so their final
// state is the one set here.
void frmTuneDeck3::SetupSercosLayout() {
    // Menus.
    for (QAction* a : {mnuBackup, mnuRestore, mnuLine0, mnuBackup2, mnuTerminal, mnuMonitor, mnu123, mnuLine8,
                       mnuSetup, mnuComSet, mnuScan})
        vis(a, false);
    for (QAction* a : {mnuProgram, mnuSercos, mnuVLFRX, mnuQuark, mnuVLMC, mnuVLSC, mnuComSet2, mnuRecord, mnuHistory})
        vis(a, true);
    mnuHistory->setText(QStringLiteral("Fault History"));
    markDeviceType(mnuVLMC);
    // Toolbar.
    setPlaceHolderWidth(6030);
    vis(Toolbar1Button(QStringLiteral("TerminalScreen")), false);
    vis(Toolbar1Button(QStringLiteral("BackupScreen")), false);
    vis(Toolbar1Button(QStringLiteral("MonitorScreen")), true);
    Toolbar1Button(QStringLiteral("StatusScreen"))->setToolTip(QStringLiteral("View Interface Status Details"));
    vis(Toolbar1Button(QStringLiteral("StartCadenzo")), true);
    vis(Toolbar1Button(QStringLiteral("ScopeScreen")), true);
    // Status boxes, lists and frames.
    vis(cboSercosPhase, true);
    cboSercosPhase->setToolTip(QStringLiteral("SERCOS Phase"));
    cboSercosPhase->clearList();
    // Starting at 0 makes the list index equal to the phase number, from "Phase CP0" to "Phase
    // CP4". No entry is selected here.
    for (int i = 0; i <= 4; ++i) cboSercosPhase->addEntry(QStringLiteral("Phase CP%1").arg(i));
    vis(cboSercosBaudRate, true);
    cboSercosBaudRate->clearList();
    cboSercosBaudRate->addEntry(QStringLiteral("2 Meg"));
    cboSercosBaudRate->addEntry(QStringLiteral("4 Meg"));
    cboSercosBaudRate->setEnabled(true);
    vis(txtInterfaceStatus, true);
    txtInterfaceStatus->setToolTip(QStringLiteral("IDN 14 Interface Status Indication"));
    for (auto* box : txtStatus) vis(box, false);
    vis(fraSercosDiagnostics, true);
    vis(fraManufacturerDiagnostics, true);
    vis(cboOpmode, false);
    vis(lblOpmodeLabel, false);
    placeDeviceFrame(3240, 4860, false);
    vis(fra3DSysEnable, true);
    vis(fra3DSysMotion, true);
    vis(pbtHold, false);
    // Block diagram.
    for (QWidget* w : {static_cast<QWidget*>(pbtEncOut), static_cast<QWidget*>(imgOut), static_cast<QWidget*>(linOut),
                       static_cast<QWidget*>(pbtCmdInput), static_cast<QWidget*>(pbtGearing)})
        vis(w, false);
    vis(linSERCOSFeedback, true);
    vis(pbtCmdGen, true);
    // An earlier opmode diagram may have disabled this button; opmode 1, for example, switches the
    // generator path off. Nothing later in the SERCOS path enables it again, so it is done here.
    pbtCmdGen->setEnabled(true);
    setPictureCaption(*pbtCmdGen, QStringLiteral("    Drive-|Controlled|   Profiles"));
    vis(pbtVLMC, true);
    setPictureCaption(*pbtVLMC, QStringLiteral("VLMC|Properties"));
    pbtVLMC->setToolTip(QStringLiteral("Set VELTRA MC Axis Properties"));
    // The pixmap itself does not tell which picture it came from, so the number is stored as a
    // property next to it. Both must be changed together.
    pbtVLMC->setIcon(QIcon(toolbarPicture(14)));
    pbtVLMC->setProperty("picture", 14);
    // Clears the arrows and lines an earlier layout or opmode may have left visible. Only the
    // generator's outgoing line is shown afterwards, leaving a single command source that leads
    // into the loops.
    for (QWidget* w : {static_cast<QWidget*>(imgCmdInputIn), static_cast<QWidget*>(linCmdInputIn),
                       static_cast<QWidget*>(imgGearingIn), static_cast<QWidget*>(linGearingIn),
                       static_cast<QWidget*>(linGearingOut), static_cast<QWidget*>(linCmdInputOut),
                       static_cast<QWidget*>(imgCmdGenIn), static_cast<QWidget*>(linCmdGenIn)})
        vis(w, false);
    vis(linCmdGenOut, true);
    setFeedbackCaption();
}

// Combines parts of the other two: the opmode list as in the serial layout, but with three
// entries, and the interface status box and SERCOS feedback line as in the SERCOS one. It also
// renames the history item to "Error History", which the other layouts set back to "Fault
// History".
void frmTuneDeck3::SetupVlscLayout() {
    // Menus.
    for (QAction* a : {mnuBackup, mnuRestore, mnuLine0, mnuBackup2, mnuMonitor, mnuSercos, mnuSetup, mnuComSet,
                       mnuScan})
        vis(a, false);
    for (QAction* a : {mnuTerminal, mnuProgram, mnu123, mnuLine8, mnuVLFRX, mnuQuark, mnuVLMC, mnuVLSC, mnuComSet2,
                       mnuRecord, mnuHistory})
        vis(a, true);
    mnuHistory->setText(QStringLiteral("Error History"));
    markDeviceType(mnuVLSC);
    // Toolbar.
    setPlaceHolderWidth(4880);
    for (const char* key : {"TerminalScreen", "BackupScreen", "MonitorScreen", "StatusScreen", "StartCadenzo",
                            "ScopeScreen"})
        vis(Toolbar1Button(QString::fromLatin1(key)), true);
    Toolbar1Button(QStringLiteral("StatusScreen"))->setToolTip(QStringLiteral("View Interface Status Details"));
    // Status boxes, lists and frames.
    vis(cboSercosPhase, true);
    // The phase list is reused here for the connection mode, so tip and entries are replaced. The
    // index no longer equals the number shown: index 0 is "ConMode 1" and index 1 is "ConMode 2".
    cboSercosPhase->setToolTip(QStringLiteral("Sys.ConMode"));
    cboSercosPhase->clearList();
    cboSercosPhase->addEntry(QStringLiteral("ConMode 1"));
    cboSercosPhase->addEntry(QStringLiteral("ConMode 2"));
    vis(cboSercosBaudRate, false);
    cboSercosBaudRate->clearList();
    cboSercosBaudRate->addEntry(QStringLiteral("2 Meg"));
    cboSercosBaudRate->addEntry(QStringLiteral("4 Meg"));
    {
        // Index 1 is "4 Meg", so the selection has to come after both entries are added.
        // mProgramChange is raised only around it, marking the change as made by the program and
        // not the user, and must go back to 0 so that later user choices count.
        mProgramChange = 1;
        cboSercosBaudRate->setListIndex(1);
        mProgramChange = 0;
    }
    cboSercosBaudRate->setEnabled(false);
    vis(txtInterfaceStatus, true);
    txtInterfaceStatus->setToolTip(QStringLiteral("Status"));
    for (auto* box : txtStatus) vis(box, false);
    vis(fraSercosDiagnostics, false);
    vis(fraManufacturerDiagnostics, false);
    vis(cboOpmode, true);
    vis(lblOpmodeLabel, true);
    setTwipsPosition(*cboOpmode, 0, 720);
    lblOpmodeLabel->setText(QStringLiteral("Operation Mode"));
    fillOpmodeList(true);
    vis(fraDevice, true);
    placeDeviceFrame(3240, 4860, false);
    vis(fra3DSysEnable, false);
    vis(fra3DSysMotion, true);
    vis(pbtHold, false);
    // Block diagram.
    for (QWidget* w : {static_cast<QWidget*>(pbtEncOut), static_cast<QWidget*>(imgOut), static_cast<QWidget*>(linOut),
                       static_cast<QWidget*>(pbtGearing), static_cast<QWidget*>(pbtVLMC)})
        vis(w, false);
    vis(linSERCOSFeedback, true);
    vis(pbtCmdInput, true);
    vis(pbtCmdGen, true);
    pbtCmdGen->setEnabled(true);
    setPictureCaption(*pbtCmdGen, QStringLiteral(" Command| Generator"));
    // Hidden as a base state only. ShowOpmodeDiagram follows and turns on the path that belongs to
    // the opmode: for opmode 1 the analog input arrow and lines return, and the generator's
    // outgoing line, shown below, goes off again.
    for (QWidget* w : {static_cast<QWidget*>(imgCmdInputIn), static_cast<QWidget*>(linCmdInputIn),
                       static_cast<QWidget*>(imgGearingIn), static_cast<QWidget*>(linGearingIn),
                       static_cast<QWidget*>(linGearingOut), static_cast<QWidget*>(linCmdInputOut),
                       static_cast<QWidget*>(imgCmdGenIn), static_cast<QWidget*>(linCmdGenIn)})
        vis(w, false);
    vis(linCmdGenOut, true);
    setFeedbackCaption();
}

// The letter names the outermost loop in use: 'T' torque, 'V' velocity, 'P' position. Each outer
// loop works through the inner ones, so 'P' offers the items of all three, while 'V' hides the
// position items. For 'V' and 'P', amplifier type 1 has no current loop tuning item. Another
// letter changes nothing.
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

// Does three things in order: selects the entry with this code in the opmode list, sets the limit
// and tuning menus, and redraws the command paths and loops. It expects the list to have been
// filled by the layout before. Opmodes 5 and 7 leave the window as it is, and so does a code found
// neither in the list nor in the table, such as 6.
void frmTuneDeck3::ShowOpmodeDiagram(int16_t opmode) {
    if (opmode == 5 || opmode == 7) return;
    for (int i = 0; i < cboOpmode->listCount(); ++i) {
        const int32_t data = cboOpmode->itemData32(i);
        if (data != opmode) continue;
        mProgramChange = 1;
        cboOpmode->setListIndex(i);
        // Codes 8 and 9 are one drive OPMODE, 8, told apart by PCMDMODE: 0 for serial position and
        // 1 for analog position. The tip shows the drive's own values, so the code 9 of the list
        // never appears in it.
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
    // A VLSC axis has no list entry or menu set for these two codes, so for it the diagram stays
    // exactly as SetupVlscLayout left it.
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
    // Each row has exactly one command source on, and a row with the position loop also has the
    // velocity loop. Opmode 3, for example, turns on the analog input path, switches generator and
    // gearing off and hides both outer loops with their feedback lines, which leaves the current
    // loop, never hidden here, as the only loop. The feedback lines always follow their loop
    // button.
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

// Shows both outer loops, their feedback lines and all six limit and tuning items regardless of
// the opmode, undoing what an earlier ShowOpmodeDiagram or showLimitMenus has hidden. The command
// paths are left as the layout set them.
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

// The layout has to come before the diagram: it refills the opmode list that ShowOpmodeDiagram
// searches, and it sets base visibilities that the diagram then refines. In the other order the
// layout would overwrite the diagram. A SERCOS drive takes its mode from GetMcOpMode, the other
// kinds from GetOpMode.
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
