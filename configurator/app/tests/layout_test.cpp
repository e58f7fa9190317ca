// The main window's controls and its layouts by device kind, family, amplifier and firmware.
#include "kit/forms.h"
#include "layout_fixture.h"

#include <QMenuBar>
#include <QTest>

namespace tunedeck::configurator::test {
namespace {

// Names serve twice: findChild looks the action up by object name, and the same text is the key of
// its command. A trailing index such as "(3)" is part of the name. The length of this table also
// enters the total at the end of the first test, so an item that triggers must be listed here
// once.
const char* const kMenuItems[] = {
    "mnuBackup", "mnuRestore", "mnuExit", "mnuBackup2", "mnuProgram", "mnuTerminal", "mnuMonitor", "mnuRecord",
    "mnuStatus", "mnu123", "mnuDrive", "mnuMotor", "mnuFeedback", "mnuIO", "mnuConfigurePositionLimits",
    "mnuConfigureVelocityLimits", "mnuConfigureCurrentLimits", "mnuSercos", "mnuSave", "mnuTunePositionLoop",
    "mnuTuneVelocityLoop", "mnuTuneCurrentLoop", "mnuComSet", "mnuScan", "mnuComSet2", "mnuStartup",
    "mnuOptionsMotor(0)", "mnuOptionsMotor(1)", "mnuOptionsMotor(2)", "mnuOptionsMotor(3)", "mnuOptionsMotor(4)",
    "mnuOptionsMotor(5)", "mnuOptionsMotor(6)", "mnuOptionsMotor(7)", "mnuOptionsMotor(8)", "mnuVLTRB",
    "mnuVLXRBAnalog", "mnuVLFRX", "mnuQuark", "mnuVLMC", "mnuVLSC", "mnuOffLine", "mnuDemo", "mnuHelpContents",
    "mnuSearch", "mnuScreen", "mnuCmnds", "mnuFirmware", "mnuSetup", "mnuLinCvt", "mnuHistory", "mnuPhone",
    "mnuUpdate", "mnuMdbupdate", "mnuAbout", "mnuHelpTDRev"};
// Looked up through Toolbar1Button rather than findChild. The spacer PlaceHolder1 is left out
// because the loop over this table triggers what it finds; it appears only in the order check that
// follows the loops.
const char* const kToolbarKeys[] = {"TerminalScreen", "BackupScreen", "BasicSetupScreen", "MonitorScreen",
                                    "ScopeScreen",    "SavetoEEPROM", "StartCadenzo",     "StatusScreen"};
// Found as QPushButton, so a control of another class would come back null and fail the lookup.
// The motor picture is for that reason clicked apart from this table.
const char* const kButtons[] = {"pbtCmdInput", "pbtCmdGen", "pbtGearing", "pbtPosition", "pbtVelocity",
                                "pbtCurrent", "pbtEncOut", "pbtFeedback", "pbtIO", "pbtSetMotor", "pbtSetAmp",
                                "pbtVLMC", "pbtSetDevice", "pbtStop", "pbtExit", "pbtViewFlags(0)",
                                "pbtViewFlags(1)", "pbtClearFaults(0)", "pbtClearFaults(1)"};

// Puts a recorder in place of the command registered for a name, operates the control and looks at
// which name was recorded last. The real commands do not run, so no screen opens and no drive is
// needed.
TEST_F(LayoutTest, EveryNamedControlRunsTheCommandOfItsName) {
    std::vector<QString> ran;
    // The name is captured by copy because the recorder outlives the loop variable it came from;
    // the vector is captured by reference and must live until the last click. Installing a
    // recorder registers the name, so hasCommand has to be asked before this is called, or it
    // would hold for a name the window does not know.
    auto probe = [&](const QString& name) { w->addCommand(name, [&ran, name] { ran.push_back(name); }); };
    for (const char* n : kMenuItems) {
        const QString name = QString::fromLatin1(n);
        auto* a = w->findChild<QAction*>(name);
        ASSERT_NE(a, nullptr) << n;
        EXPECT_TRUE(w->hasCommand(name)) << n;
        probe(name);
        const bool checked = a->isChecked();
        a->trigger();
        // A click never changes a check mark by itself; the command does.
        EXPECT_EQ(a->isChecked(), checked) << n;
        // Fatal, since back() on an empty vector is undefined. The later loops can do without this
        // check: the menu loop has filled the vector by then, and a control that ran nothing
        // leaves the previous name there, which does not match.
        ASSERT_FALSE(ran.empty()) << n;
        EXPECT_EQ(ran.back(), name);
    }
    for (const char* k : kToolbarKeys) {
        const QString name = QString::fromLatin1(k);
        ASSERT_NE(key(k), nullptr) << k;
        EXPECT_TRUE(w->hasCommand(name)) << k;
        probe(name);
        key(k)->trigger();
        EXPECT_EQ(ran.back(), name);
    }
    for (const char* b : kButtons) {
        const QString name = QString::fromLatin1(b);
        auto* button = w->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << b;
        EXPECT_TRUE(w->hasCommand(name)) << b;
        probe(name);
        button->click();
        EXPECT_EQ(ran.back(), name);
    }
    probe(QStringLiteral("imgMotor"));
    // A picture has no click() of its own as a push button has, so it gets a mouse event.
    QTest::mouseClick(w->imgMotor, Qt::LeftButton);
    EXPECT_EQ(ran.back(), QStringLiteral("imgMotor"));
    // 56 menu items, 8 toolbar keys, 19 buttons and the picture make 84 runs. Comparing the last
    // name alone would miss a control wired twice, which would run its command two times and raise
    // this total.
    EXPECT_EQ(ran.size(), std::size(kMenuItems) + std::size(kToolbarKeys) + std::size(kButtons) + 1);
    // The toolbar's keys in their order, the spacer among them.
    QStringList keys;
    for (QAction* a : w->Toolbar1->actions()) keys << a->objectName();
    EXPECT_EQ(keys, (QStringList{"TerminalScreen", "BackupScreen", "BasicSetupScreen", "MonitorScreen", "ScopeScreen",
                                 "SavetoEEPROM", "StartCadenzo", "PlaceHolder1", "StatusScreen"}));
    EXPECT_EQ(key("StatusScreen")->toolTip(), "View Drive Status Details");
}

// Compares captions as stored, with their mnemonic marks, on a window on which no layout has run.
// Both "Communications" entries are therefore expected, although a serial layout shows one or the
// other.
TEST_F(LayoutTest, MenuBarInOrderWithItsCaptions) {
    QStringList menus;
    for (QAction* a : w->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Configure", "&Tune", "&Options", " &Help"}));
    // Separators become a dash so that the grouping takes part in the comparison. actions()
    // returns hidden entries as well, so visibility has no bearing on the result.
    auto items = [](QMenu* m) {
        QStringList l;
        for (QAction* a : m->actions()) l << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return l;
    };
    EXPECT_EQ(items(w->mnuFileMenu), (QStringList{"&Backup", "&Restore", "-", "E&xit"}));
    // A single ampersand marks the letter after it as the mnemonic and is not drawn: "VELTRA M&C
    // Properties" reads VELTRA MC Properties with the C underlined.
    EXPECT_EQ(items(w->mnuConfigureMenu),
              (QStringList{"&New Drive (123)", "-", "&Drive", "&Motor", "&Feedback Devices", "&I/O", "-",
                           "&Position Limits", "&Velocity Limits", "&Current Limits", "VELTRA M&C Properties", "-",
                           "&Save Drive Configuration"}));
    EXPECT_EQ(items(w->mnuOptionsMenu),
              (QStringList{"&Communications", "&Scan for Drives", "&Communications Setup", "Display com. startup", "-",
                           "&Rotary motor", "&Auriga motor", "Auriga &XT motor", "&Corvel motor", "&Tessel motor",
                           "T&WE motor", "&QC Linear motor", "Q&L Linear motor", "&FRR motor", "-", "VELTRA TRB",
                           "VELTRA XRB", "VELTRA FRX", "VELTRA QUARK", "SERCOS VELTRA/VLMC", "VELTRA VLSC", "-",
                           "&Off-Line", "&Demo Off-Line"}));
    // The doubled ampersand in "Commands && &Variables" is Qt's way to draw a literal one; the
    // single one after it marks the V.
    EXPECT_EQ(items(w->mnuHelpMenu),
              (QStringList{"&Contents", "&Search For Help On...", "T&his Screen", "-", "Commands && &Variables",
                           "&Firmware Versions", "-", "S&etting Up A Drive", "&Linear Motor Units Calculator", "-",
                           "Fault &History", "&Obtaining Technical Support", "-", "TUNEDECK &UPDATE",
                           "MOTOR DATABASE UPDATE", "-", "&About TUNEDECK", "TUNEDECK &Revision History"}));
    EXPECT_EQ(w->mnuScreen->shortcut(), QKeySequence(Qt::Key_F1));
}

// One set of drive properties and the layout expected from it. The codes are the item data of the
// operation mode list in list order, the placeholder is a width in twips, and the mark is the
// object name of the one drive-type menu item left checked.
struct SerialCase {
    int16_t family, amplifier;
    float firmware;
    int16_t controllers;
    std::vector<int> codes;
    bool scope, gearing, generator;
    int placeholder;
    const char* marked;
};

// Runs the serial layout again and again on one window, so a case also fails when the layout does
// not undo what the case before it left behind.
TEST_F(LayoutTest, SerialLayoutByFamilyAmplifierAndFirmware) {
    // The three rows for family 3 with amplifier type 2 differ in firmware and show the list
    // growing: 205 gives modes 1, 3, 0 and 2, 315 adds 4 and 8, and 320 adds 9. Family 1 gets 1
    // and 3 alone, whatever its firmware of 350 would give another family.
    const SerialCase cases[] = {
        {1, 0, 350, 0, {1, 3}, false, false, false, 6030, "mnuVLFRX"},
        {3, 2, 205, 0, {1, 3, 0, 2}, true, true, true, 5460, "mnuVLXRBAnalog"},
        {3, 2, 315, 1, {1, 3, 0, 2, 4, 8}, true, true, true, 5460, "mnuVLXRBAnalog"},
        {3, 2, 320, 0, {1, 3, 0, 2, 4, 8, 9}, true, true, true, 5460, "mnuVLXRBAnalog"},
        {3, 1, 121, 0, {1, 3, 0, 2}, true, false, true, 5460, "mnuVLTRB"},
        {2, 2, 350, 0, {1, 3, 0, 2, 4, 8, 9}, true, true, true, 5460, "mnuQuark"},
        // Amplifier type 0 of another family keeps the marks as they were.
        {4, 0, 350, 0, {1, 3, 0, 2, 4, 8, 9}, true, true, true, 5460, "mnuVLTRB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("family " + std::to_string(c.family) + " amplifier " + std::to_string(c.amplifier) +
                     " firmware " + std::to_string(c.firmware));
        g.gDriveFamily = c.family;
        g.gAmplifierType = c.amplifier;
        g.gFirmwareVersion = c.firmware;
        g.gNumControllers = c.controllers;
        // Starts from marks that are mostly wrong for the case. The layout has to clear the two
        // controller marks itself, and in the last case, where it leaves the drive-type marks
        // alone, the mark set here on mnuVLTRB is the one expected to remain.
        for (QAction* a : {w->mnuVLTRB, w->mnuVLMC, w->mnuVLSC}) a->setChecked(true);
        for (QAction* a : {w->mnuVLXRBAnalog, w->mnuVLFRX, w->mnuQuark}) a->setChecked(false);
        w->SetupSerialLayout();
        EXPECT_EQ(opmodeCodes(), c.codes);
        EXPECT_EQ(w->cboOpmode->listIndex(), -1);  // the diagram step selects
        EXPECT_EQ(shownIn(key("ScopeScreen")), c.scope);
        EXPECT_EQ(shownIn(w->mnuRecord), c.scope);
        EXPECT_EQ(shownIn(w->mnuHistory), c.scope);
        EXPECT_EQ(shownIn(w->pbtGearing), c.gearing);
        EXPECT_EQ(shownIn(w->pbtCmdGen), c.generator);
        EXPECT_EQ(shownIn(w->imgCmdGenIn), c.generator);
        EXPECT_EQ(shownIn(w->linCmdGenOut), c.generator);
        // The expected width goes through the same twips conversion with the same window, so the
        // check does not depend on the screen's resolution. In these cases the spacer is 6030
        // twips where the scope key is hidden and 5460 where it is shown.
        EXPECT_EQ(w->PlaceHolder1->minimumWidth(), kit::twipsToPixelsX(c.placeholder, w.get()));
        for (QAction* a : {w->mnuVLTRB, w->mnuVLXRBAnalog, w->mnuVLFRX, w->mnuQuark})
            EXPECT_EQ(a->isChecked(), a->objectName() == c.marked) << a->objectName().toStdString();
        EXPECT_FALSE(w->mnuVLMC->isChecked());
        EXPECT_FALSE(w->mnuVLSC->isChecked());
        // The two ways to the communication settings exclude each other: with a controller present
        // mnuComSet2 replaces both mnuComSet and mnuScan.
        EXPECT_EQ(shownIn(w->mnuComSet2), c.controllers != 0);
        EXPECT_EQ(shownIn(w->mnuComSet), c.controllers == 0);
        EXPECT_EQ(shownIn(w->mnuScan), c.controllers == 0);
    }
    // Family 1 shows the command input's outgoing line itself.
    g.gDriveFamily = 1;
    // Hidden by hand first, so that finding it shown afterwards proves the layout did it.
    w->linCmdInputOut->setVisible(false);
    w->SetupSerialLayout();
    EXPECT_TRUE(shownIn(w->linCmdInputOut));
    // The amplifier type is still 0 from the last case. Firmware 350 offers the full list, so the
    // seven texts can be compared in one go.
    g.gDriveFamily = 3;
    g.gFirmwareVersion = 350;
    w->SetupSerialLayout();
    QStringList texts;
    for (int i = 0; i < w->cboOpmode->listCount(); ++i) texts << w->cboOpmode->list(i);
    // By position these texts belong to the codes 1, 3, 0, 2, 4, 8 and 9. List order and code
    // order differ, so a position must not be taken for a mode.
    EXPECT_EQ(texts, (QStringList{"Analog Velocity", "Analog Torque", "Serial Velocity", "Serial Torque", "Gear Mode",
                                  "Serial Position", "Analog Position"}));
}

// Tables give the expected visibility of each control under the three device kinds, and the
// layouts run one after another on the same window. A layout that shows a control but relies on
// the previous one to hide another would fail here. A new control needs one row in the table of
// its class.
TEST_F(LayoutTest, LayoutsByDeviceKind) {
    g.gDriveFamily = 3;
    g.gAmplifierType = 2;
    g.gFirmwareVersion = 350;
    g.gNumControllers = 0;
    // serial, SERCOS, VLSC
    struct Row {
        const char* name;
        bool serial, sercos, vlsc;
    };
    // Ones and zeros stand for shown and hidden, in the order serial, SERCOS, VLSC. "mnuTerminal",
    // 1, 0, 1 means the item is shown for a serial drive and a VLSC axis and hidden for a SERCOS
    // drive.
    const Row actions[] = {
        {"mnuBackup", 1, 0, 0},  {"mnuRestore", 1, 0, 0}, {"mnuLine0", 1, 0, 0},   {"mnuBackup2", 1, 0, 0},
        {"mnuTerminal", 1, 0, 1}, {"mnuMonitor", 1, 0, 0}, {"mnuProgram", 0, 1, 1}, {"mnuSercos", 0, 1, 0},
        {"mnu123", 1, 0, 1},     {"mnuLine8", 1, 0, 1},   {"mnuSetup", 1, 0, 0},   {"mnuVLFRX", 1, 1, 1},
        {"mnuQuark", 1, 1, 1},   {"mnuVLMC", 1, 1, 1},    {"mnuVLSC", 1, 1, 1},    {"mnuComSet2", 0, 1, 1},
        {"mnuComSet", 1, 0, 0},  {"mnuScan", 1, 0, 0},    {"mnuRecord", 1, 1, 1},  {"mnuHistory", 1, 1, 1},
    };
    const Row keys[] = {{"TerminalScreen", 1, 0, 1}, {"BackupScreen", 1, 0, 1}, {"MonitorScreen", 1, 1, 1},
                        {"StartCadenzo", 0, 1, 1},   {"ScopeScreen", 1, 1, 1},  {"StatusScreen", 1, 1, 1}};
    const Row widgets[] = {
        {"cboSercosPhase", 0, 1, 1}, {"cboSercosBaudRate", 0, 1, 0}, {"fraSercosDiagnostics", 0, 1, 0},
        {"fraManufacturerDiagnostics", 0, 1, 0}, {"cboOpmode", 1, 0, 1}, {"lblOpmodeLabel", 1, 0, 1},
        {"fra3DSysEnable", 0, 1, 0}, {"fra3DSysMotion", 0, 1, 1}, {"pbtEncOut", 1, 0, 0}, {"imgOut", 1, 0, 0},
        {"linOut", 1, 0, 0}, {"linSERCOSFeedback", 0, 1, 1}, {"pbtCmdInput", 1, 0, 1}, {"pbtCmdGen", 1, 1, 1},
        {"pbtGearing", 1, 0, 0}, {"pbtVLMC", 0, 1, 0}, {"linCmdGenOut", 1, 1, 1}, {"imgCmdGenIn", 1, 0, 0},
    };
    // The type is the value written to gControllerType before the layout runs: 0 serial, 1 SERCOS,
    // 2 VLSC. It also picks the column of the row tables, so the two must agree.
    struct Kind {
        int16_t type;
        std::function<void()> layout;
        int placeholder;
        const char* history;
        const char* statusTip;
        QStringList phases;
        const char* phaseTip;
        const char* interfaceTip;
        const char* generator;
        int deviceLeft, deviceTop;
        const char* marked;
    };
    // The serial row carries no phase or interface data because the checks on them are skipped for
    // type 0.
    const Kind kinds[] = {
        {0, [&] { w->SetupSerialLayout(); }, 5460, "Fault History", "View Drive and Fault Status Details", {}, "",
         "", " Command| Generator", 2400, 5895, "mnuVLXRBAnalog"},
        {1, [&] { w->SetupSercosLayout(); }, 6030, "Fault History", "View Interface Status Details",
         {"Phase CP0", "Phase CP1", "Phase CP2", "Phase CP3", "Phase CP4"}, "SERCOS Phase",
         "IDN 14 Interface Status Indication", "    Drive-|Controlled|   Profiles", 3240, 4860, "mnuVLMC"},
        {2, [&] { w->SetupVlscLayout(); }, 4880, "Error History", "View Interface Status Details",
         {"ConMode 1", "ConMode 2"}, "Sys.ConMode", "Status", " Command| Generator", 3240, 4860, "mnuVLSC"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE("kind " + std::to_string(k.type));
        g.gControllerType = k.type;
        // These three controls are put into the state opposite to what some layout sets. Without
        // that, a layout that does not touch a control could not be told from one that sets it:
        // Hor1 still shown after the two controller layouts means they left it alone.
        w->Hor1->setVisible(true);
        w->fraDevice->setVisible(false);
        w->pbtHold->setVisible(true);
        k.layout();
        auto want = [&](const Row& r) { return k.type == 0 ? r.serial : k.type == 1 ? r.sercos : r.vlsc; };
        for (const auto& r : actions)
            EXPECT_EQ(shownIn(w->findChild<QAction*>(QString::fromLatin1(r.name))), want(r)) << r.name;
        for (const auto& r : keys) EXPECT_EQ(shownIn(key(r.name)), want(r)) << r.name;
        for (const auto& r : widgets) {
            auto* c = w->findChild<QWidget*>(QString::fromLatin1(r.name));
            ASSERT_NE(c, nullptr) << r.name;
            EXPECT_EQ(shownIn(c), want(r)) << r.name;
        }
        // The row of drive status boxes and the single interface status box take turns: a serial
        // drive has the former, the controller kinds the latter.
        for (auto* box : w->txtStatus) EXPECT_EQ(shownIn(box), k.type == 0);
        EXPECT_EQ(shownIn(w->txtInterfaceStatus), k.type != 0);
        EXPECT_FALSE(shownIn(w->pbtHold));
        EXPECT_EQ(shownIn(w->Hor1), k.type != 0);  // only the serial layout hides it
        EXPECT_EQ(shownIn(w->fraDevice), k.type == 2);  // only the VLSC layout makes it visible
        EXPECT_EQ(w->PlaceHolder1->minimumWidth(), kit::twipsToPixelsX(k.placeholder, w.get()));
        EXPECT_EQ(w->mnuHistory->text(), k.history);
        EXPECT_EQ(key("StatusScreen")->toolTip(), k.statusTip);
        EXPECT_EQ(pictureCaption(*w->pbtCmdGen), k.generator);
        // The device frame stands beside the axis frame in the serial layout (left 2400
        // twips) and after the "Motion" frame in the controller layouts (3240).
        int row = 0, column = 0, rows = 0, columns = 0;
        w->bottomRow->getItemPosition(w->bottomRow->indexOf(w->fraDevice), &row, &column, &rows, &columns);
        EXPECT_EQ(column, k.deviceLeft == 2400 ? 1 : 3);
        if (k.type != 0) {
            QStringList phases;
            for (int i = 0; i < w->cboSercosPhase->listCount(); ++i) phases << w->cboSercosPhase->list(i);
            EXPECT_EQ(phases, k.phases);
            EXPECT_EQ(w->cboSercosPhase->toolTip(), k.phaseTip);
            EXPECT_EQ(w->txtInterfaceStatus->toolTip(), k.interfaceTip);
            EXPECT_EQ(w->cboSercosBaudRate->listCount(), 2);
            EXPECT_EQ(w->cboSercosBaudRate->isEnabled(), k.type == 1);
            // Both controller kinds list two baud rates, but a VLSC axis gets the second one
            // selected in a disabled list, while a SERCOS drive gets an enabled list with nothing
            // chosen yet.
            EXPECT_EQ(w->cboSercosBaudRate->listIndex(), k.type == 1 ? -1 : 1);
            for (QAction* a : {w->mnuVLTRB, w->mnuVLXRBAnalog, w->mnuVLFRX, w->mnuQuark, w->mnuVLMC, w->mnuVLSC})
                EXPECT_EQ(a->isChecked(), a->objectName() == k.marked) << a->objectName().toStdString();
        }
        if (k.type != 1) {
            EXPECT_EQ(w->lblOpmodeLabel->text(), "Operation Mode");
        }
        if (k.type == 1) {
            EXPECT_EQ(pictureCaption(*w->pbtVLMC), "VLMC|Properties");
            EXPECT_EQ(w->pbtVLMC->toolTip(), "Set VELTRA MC Axis Properties");
            EXPECT_EQ(w->pbtVLMC->property("picture").toInt(), 14);
            EXPECT_TRUE(w->pbtCmdGen->isEnabled());
        }
        if (k.type == 2) {
            // The VLSC list is short and has an order of its own: position 0 carries code 0,
            // position 1 code 8 and position 2 code 1. The controller diagram test further down
            // selects position 2 and relies on this.
            EXPECT_EQ(opmodeCodes(), (std::vector<int>{0, 8, 1}));
            EXPECT_EQ(w->cboOpmode->list(0), "Digital Velocity");
            EXPECT_EQ(w->cboOpmode->list(1), "Digital Position");
            EXPECT_EQ(w->cboOpmode->list(2), "Analog Velocity");
        }
    }
}

// Off line and in demo the caption is the neutral one whatever feedback type is stored; on line
// the type decides. Type 7 stands for a value without a caption of its own and falls back to the
// resolver text.
TEST_F(LayoutTest, FeedbackCaptionByModeAndClass) {
    struct Case {
        int16_t mode, feedback;
        const char* caption;
    } cases[] = {
        {kOffLine, 2, " Feedback| Device"}, {kDemo, 0, " Feedback| Device"}, {kOnLine, 0, " Resolver| Feedback"},
        {kOnLine, 1, " Encoder| Feedback"}, {kOnLine, 2, " Sine| Encoder"},  {kOnLine, 7, " Resolver| Feedback"},
    };
    // Six cases times three layouts give 18 combinations. All three layouts have to set the
    // caption alike, so it is read after each of them.
    for (const auto& c : cases)
        for (int kind = 0; kind <= 2; ++kind) {
            g.gCommMode = c.mode;
            g.gFeedbackType = c.feedback;
            g.gControllerType = static_cast<int16_t>(kind);
            if (kind == 0) w->SetupSerialLayout();
            if (kind == 1) w->SetupSercosLayout();
            if (kind == 2) w->SetupVlscLayout();
            EXPECT_EQ(pictureCaption(*w->pbtFeedback), c.caption) << c.mode << " " << c.feedback << " " << kind;
        }
}

// The five groups of the diagram as one string: input, generator, gearing, position, velocity.
std::string diagram(const frmTuneDeck3& w) {
    // A command path counts as on when its picture and both lines are shown and its button is
    // enabled, and as off when all of that is reversed. The button is judged by being enabled, not
    // by being shown. A mixture gives a question mark, which no expected string contains, so a
    // half-switched path fails.
    auto path = [](QLabel* img, QFrame* in, QFrame* out, QPushButton* b) {
        const bool on = !img->isHidden() && !in->isHidden() && !out->isHidden() && b->isEnabled();
        const bool off = img->isHidden() && in->isHidden() && out->isHidden() && !b->isEnabled();
        return on ? 'S' : off ? 'h' : '?';
    };
    // The loops are judged by visibility for the button as well as for its feedback line.
    auto loop = [](QWidget* b, QWidget* l) { return !b->isHidden() && !l->isHidden() ? 'S' : b->isHidden() && l->isHidden() ? 'h' : '?'; };
    // Five characters in braces build the string, one per group. "hShhS" thus means that the
    // generator path and the velocity loop are on and the other three are off.
    return {path(w.imgCmdInputIn, w.linCmdInputIn, w.linCmdInputOut, w.pbtCmdInput),
            path(w.imgCmdGenIn, w.linCmdGenIn, w.linCmdGenOut, w.pbtCmdGen),
            path(w.imgGearingIn, w.linGearingIn, w.linGearingOut, w.pbtGearing), loop(w.pbtPosition, w.linPosFeedback),
            loop(w.pbtVelocity, w.linVelFeedback)};
}
// Position limits, velocity limits, current limits, position loop, velocity loop, current loop.
std::string limitMenus(const frmTuneDeck3& w) {
    // Six letters in the order given above. Mode 0 on amplifier type 2 gives "hSShSS": the
    // position limits and the position loop are hidden, the other four items are shown.
    std::string s;
    for (QAction* a : {w.mnuConfigurePositionLimits, w.mnuConfigureVelocityLimits, w.mnuConfigureCurrentLimits,
                       w.mnuTunePositionLoop, w.mnuTuneVelocityLoop, w.mnuTuneCurrentLoop})
        s += a->isVisible() ? 'S' : 'h';
    return s;
}

// Checks list entry, tool tip, diagram and menus for each mode, and that showing the mode leaves
// the stored one alone. Code 9 exists in the list only: its tip names OPMODE 8 with PCMDMODE 1,
// while code 8 is the same OPMODE with PCMDMODE 0. The rows for amplifier type 1 differ from those
// for type 2 in the last letter, as the current loop item is hidden.
TEST_F(LayoutTest, OpmodeDiagramSelectsWithoutClickAndSetsDiagramAndMenus) {
    struct Case {
        int16_t opmode, amplifier;
        const char* diagram;
        const char* menus;  // velocity limits start hidden: torque modes leave them so
        const char* tip;
        const char* entry;
    } cases[] = {
        {0, 2, "hShhS", "hSShSS", "OPMODE = 0", "Serial Velocity"},
        {1, 2, "ShhhS", "hSShSS", "OPMODE = 1", "Analog Velocity"},
        {1, 1, "ShhhS", "hSShSh", "OPMODE = 1", "Analog Velocity"},
        {2, 2, "hShhh", "hhShhS", "OPMODE = 2", "Serial Torque"},
        {3, 2, "Shhhh", "hhShhS", "OPMODE = 3", "Analog Torque"},
        {4, 2, "hhSSS", "SSSSSS", "OPMODE = 4", "Gear Mode"},
        {4, 1, "hhSSS", "SSSSSh", "OPMODE = 4", "Gear Mode"},
        {8, 2, "hShSS", "SSSSSS", "OPMODE = 8, PCMDMODE = 0", "Serial Position"},
        {9, 2, "ShhSS", "SSSSSS", "OPMODE = 8, PCMDMODE = 1", "Analog Position"},
    };
    g.gCommMode = kOffLine;
    g.gDriveFamily = 3;
    g.gFirmwareVersion = 350;
    for (const auto& c : cases) {
        SCOPED_TRACE("opmode " + std::to_string(c.opmode));
        g.gAmplifierType = 2;  // every entry offered
        w->SetupSerialLayout();
        // The case's own amplifier type is set after the list has been built, so it bears on the
        // diagram step alone.
        g.gAmplifierType = c.amplifier;
        w->mnuConfigureVelocityLimits->setVisible(false);
        // 55 is no code of the list. If selecting the entry ran the click handling, a real mode
        // would be stored over it.
        g.gOpmode = 55;
        w->ShowOpmodeDiagram(c.opmode);
        EXPECT_EQ(g.gOpmode, 55);  // the list's click handling did not run
        // The flag that silences the list while the program changes it has to be down again, or
        // the user's next choice would be taken for the program's own.
        EXPECT_EQ(w->mProgramChange, 0);
        EXPECT_EQ(w->cboOpmode->currentText(), c.entry);
        EXPECT_EQ(w->cboOpmode->toolTip(), c.tip);
        EXPECT_EQ(diagram(*w), c.diagram);
        EXPECT_EQ(limitMenus(*w), c.menus);
    }
    // Torque keeps the velocity-limits item as it was.
    w->mnuConfigureVelocityLimits->setVisible(true);
    // The torque rows above expect "hhShhS" after the item was hidden beforehand. The second
    // letter now comes out as S because the item was shown beforehand, with the same mode.
    w->ShowOpmodeDiagram(3);
    EXPECT_EQ(limitMenus(*w), "hSShhS");
}

// A mode the layout has no handling for must leave the list, the tip, the diagram and the menus as
// they were.
TEST_F(LayoutTest, OpmodesFiveAndSevenAndVlscGearAndAnalogPositionChangeNothing) {
    g.gCommMode = kOffLine;
    g.gDriveFamily = 3;
    g.gAmplifierType = 2;
    g.gFirmwareVersion = 350;
    w->SetupSerialLayout();
    w->ShowOpmodeDiagram(8);
    // Mode 8 is the reference because it has all six menu items shown and several groups on, so a
    // stray change is likely to show up as a different letter.
    const std::string d = diagram(*w), m = limitMenus(*w);
    for (int16_t mode : {5, 7, 6, 12}) {
        w->ShowOpmodeDiagram(mode);
        EXPECT_EQ(w->cboOpmode->currentText(), "Serial Position") << mode;
        EXPECT_EQ(w->cboOpmode->toolTip(), "OPMODE = 8, PCMDMODE = 0") << mode;
        EXPECT_EQ(diagram(*w), d) << mode;
        EXPECT_EQ(limitMenus(*w), m) << mode;
    }
    g.gControllerType = kVlscAxis;
    w->SetupVlscLayout();
    w->ShowOpmodeDiagram(1);
    EXPECT_EQ(w->cboOpmode->currentText(), "Analog Velocity");
    const std::string vd = diagram(*w), vm = limitMenus(*w);
    // Codes 4 and 9 are valid for a serial drive but missing from the VLSC list, which holds 0, 8
    // and 1.
    for (int16_t mode : {4, 9}) {
        w->ShowOpmodeDiagram(mode);
        EXPECT_EQ(diagram(*w), vd) << mode;
        EXPECT_EQ(limitMenus(*w), vm) << mode;
        EXPECT_EQ(w->cboOpmode->currentText(), "Analog Velocity");
    }
    // A stored VLSC mode of 2 has no entry: the selection stays, the torque diagram shows.
    w->ShowOpmodeDiagram(2);
    EXPECT_EQ(w->cboOpmode->currentText(), "Analog Velocity");
    EXPECT_EQ(diagram(*w), "hShhh");
}

TEST_F(LayoutTest, ControllerDiagramShowsBothLoopsAndEveryLimitMenu) {
    g.gCommMode = kOffLine;
    // On a serial drive this amplifier type hides the current loop item. The six S expected below
    // show that the controller diagram does not apply that rule.
    g.gAmplifierType = 1;
    g.gControllerType = kSercosDrive;
    w->SetupSercosLayout();
    w->ShowControllerDiagram(1);
    EXPECT_EQ(limitMenus(*w), "SSSSSS");
    EXPECT_TRUE(shownIn(w->pbtPosition) && shownIn(w->linPosFeedback));
    EXPECT_TRUE(shownIn(w->pbtVelocity) && shownIn(w->linVelFeedback));
    // The command paths stay as the layout left them.
    EXPECT_TRUE(shownIn(w->pbtCmdGen) && shownIn(w->linCmdGenOut) && shownIn(w->linSERCOSFeedback));
    EXPECT_FALSE(shownIn(w->pbtCmdInput));

    // On a VLSC axis the selection by position runs the list's click handling.
    g.gControllerType = kVlscAxis;
    // Set to 0 so that the 2 found afterwards can come from nothing but the click handling.
    g.gOpmode = 0;
    w->SetupVlscLayout();
    // The argument is a position, not a code: position 2 holds code 1, "Analog Velocity".
    // ShowOpmodeDiagram, in contrast, takes the code.
    w->ShowControllerDiagram(2);
    EXPECT_EQ(w->cboOpmode->currentText(), "Analog Velocity");
    EXPECT_EQ(g.gOpmode, 2);  // the click stored 1, which the stored-mode rule of a VLSC axis makes 2
    EXPECT_EQ(limitMenus(*w), "SSSSSS");
    // The last two letters are the position and velocity loops; the three command paths are left
    // out of this comparison.
    EXPECT_EQ(diagram(*w).substr(3), "SS");
}

} // namespace
} // namespace tunedeck::configurator::test
