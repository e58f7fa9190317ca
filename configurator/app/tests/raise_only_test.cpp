// An opener clicked again while its screen is up (a double click that reached it during a
// device call, a button under the screen it opened): the open screen comes to the front and
// nothing else happens. Nothing goes to the drive or the controller, nothing of the main
// window changes, no second copy opens; the rebuild after the close follows the close alone.
#include "app/real_screens.h"
#include "kit/pointer.h"
#include "kit/screen.h"
#include "openers_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <optional>
#include <string>

namespace tunedeck::configurator::test {
namespace {

// Runs `act` once `condition` holds, looked at from a timer of whichever event loop runs at
// the moment (a screen's own modal loop); fails the test when it never holds.
void whenTrue(QObject* owner, std::function<bool()> condition, std::function<void()> act, const std::string& what) {
    auto* timer = new QTimer(owner);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        const bool holds = condition();
        if (!holds && started->elapsed() <= 60000) return;
        timer->stop();
        timer->deleteLater();
        if (!holds) ADD_FAILURE() << what;
        act();
    });
    timer->start(5);
}

// The modal window in front when it is the visible screen `name` and no exchange is under way.
QWidget* inFront(const QString& name) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal->objectName() != name) return nullptr;
    if (kit::communicationWaiting()) return nullptr;
    return modal;
}

int openCopies(const QString& name) {
    const auto open = kit::openScreens();
    return static_cast<int>(std::count_if(open.begin(), open.end(), [&](QWidget* s) { return s->objectName() == name; }));
}

// What a person sees of a window: every named control's state and text, the lists' entries.
std::string seen(QWidget& window) {
    std::string out = window.windowTitle().toStdString() + "\n";
    for (QWidget* c : window.findChildren<QWidget*>()) {
        if (c->objectName().isEmpty()) continue;
        out += c->objectName().toStdString() + (c->isVisibleTo(&window) ? " shown" : " hidden") +
               (c->isEnabled() ? "" : " disabled");
        if (auto* l = qobject_cast<QLabel*>(c)) out += " '" + l->text().toStdString() + "'";
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            out += " '" + b->text().toStdString() + "'" + (b->isChecked() ? " checked" : "");
        if (auto* e = qobject_cast<QLineEdit*>(c)) out += " '" + e->text().toStdString() + "'";
        if (auto* x = qobject_cast<QComboBox*>(c)) {
            out += " [" + std::to_string(x->currentIndex());
            for (int i = 0; i < x->count(); ++i) out += "|" + x->itemText(i).toStdString();
            out += "]";
        }
        if (auto* x = qobject_cast<QListWidget*>(c)) {
            out += " [" + std::to_string(x->currentRow());
            for (int i = 0; i < x->count(); ++i) out += "|" + x->item(i)->text().toStdString();
            out += "]";
        }
        out += "\n";
    }
    for (QAction* a : window.findChildren<QAction*>())
        if (!a->objectName().isEmpty())
            out += a->objectName().toStdString() + (a->isVisible() ? " shown" : " hidden") +
                   (a->isEnabled() ? "" : " disabled") + (a->isChecked() ? " checked" : "") + "\n";
    return out;
}

// ---- the main window's openers, each in front of a stand-in screen ------------------------------

// A screen that is only there: open from its load to its unload, counted as it is built.
class StandIn : public kit::Screen {
public:
    StandIn(const QString& name, QWidget* owner) : kit::Screen(owner) {
        setObjectName(name);
        setWindowTitle(name);
        ++built;
    }
    static int built;
};
int StandIn::built = 0;

enum class Kind { MenuItem, ToolbarKey, DiagramButton };

struct OpenerCase {
    const char* opener;
    Kind kind;
    int16_t controllerType;
    const char* screen;
    int identifications;  // the rebuild after the close identifies the drive (controller's ?VER)
    int16_t numControllers = 1;
};

const OpenerCase kOpeners[] = {
    // View > Status and the SERCOS view flags, the Communications Setup (Device Explorer)
    {"mnuStatus", Kind::MenuItem, kSercosDrive, "frmSercosStatus", 1},
    {"mnuStatus", Kind::MenuItem, kVlscAxis, "frmVLSCSercosStatus", 1},
    {"mnuHistory", Kind::MenuItem, kSercosDrive, "frmStatus", 1},
    {"mnuComSet2", Kind::MenuItem, kSercosDrive, "frmComSet3", 1},
    {"mnuDrive", Kind::MenuItem, kSercosDrive, "frmDriveCfg", 1},
    {"mnuTuneVelocityLoop", Kind::MenuItem, kSercosDrive, "frmVelocity", 0},
    {"mnuLinCvt", Kind::MenuItem, kSercosDrive, "frmLinCvt", 0},
    {"StatusScreen", Kind::ToolbarKey, kSercosDrive, "frmSercosStatus", 0},
    {"MonitorScreen", Kind::ToolbarKey, kSercosDrive, "frmMonitor2", 0},
    {"BasicSetupScreen", Kind::ToolbarKey, kSercosDrive, "frmDriveCfg", 0},
    {"ScopeScreen", Kind::ToolbarKey, kSercosDrive, "frmPCScope2", 0},
    {"pbtViewFlags(0)", Kind::DiagramButton, kSercosDrive, "frmSercosStatus", 0},
    {"pbtSetDevice", Kind::DiagramButton, kSercosDrive, "frmComSet3", 1},
    {"pbtVelocity", Kind::DiagramButton, kSercosDrive, "frmVelocity", 0},
    {"pbtSetMotor", Kind::DiagramButton, kSercosDrive, "frmMotrCfg3", 1},
    {"pbtCmdGen", Kind::DiagramButton, kSercosDrive, "frmCmdGen", 0},
};

class RaiseOnlyTest : public OpenersTest {
protected:
    void SetUp() override {
        OpenersTest::SetUp();
        boxes->onScriptError([](const std::string&) {});
        for (const auto& c : kOpeners) {
            const QString name = QString::fromLatin1(c.screen);
            toolScreens().plug(name, [name](QWidget* owner, int16_t page) {
                StandIn s(name, owner);
                showScreen(s, page);
            });
        }
    }

    // The menu item `name` clicked as a person does: its menu's title in the menu bar, then the
    // item in the menu that drops down.
    void clickMenuItem(const QString& name) {
        QAction* item = w->findChild<QAction*>(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        QMenu* menu = nullptr;
        for (QAction* top : w->menuBar()->actions())
            if (top->menu() && top->menu()->actions().contains(item)) menu = top->menu();
        ASSERT_NE(menu, nullptr) << name.toStdString() << " is in no menu of the menu bar";
        ASSERT_TRUE(item->isVisible() && item->isEnabled()) << name.toStdString();
        QTest::mouseClick(w->menuBar(), Qt::LeftButton, {}, w->menuBar()->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); })) << "the menu drops down";
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }

    void click(const OpenerCase& c) {
        const QString name = QString::fromLatin1(c.opener);
        switch (c.kind) {
        case Kind::MenuItem: clickMenuItem(name); return;
        case Kind::ToolbarKey: {
            QAction* key = w->findChild<QAction*>(name);
            ASSERT_NE(key, nullptr) << c.opener;
            QWidget* button = w->Toolbar1->widgetForAction(key);
            ASSERT_TRUE(button && button->isVisible()) << c.opener;
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        case Kind::DiagramButton: {
            auto* button = w->findChild<QAbstractButton*>(name);
            ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << c.opener;
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        }
    }
};

TEST_F(RaiseOnlyTest, AnOpenerClickedAgainWhileItsScreenIsUpOnlyRaisesIt) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    for (const auto& c : kOpeners) {
        SCOPED_TRACE(std::string(c.opener) + " kind " + std::to_string(c.controllerType));
        prepare(c.controllerType, kOnLine);
        g.gDevicesDefined = 1;
        g.gNumControllers = c.numControllers;
        globals().gComSetCancelled = 1;  // the Device Explorer left with Cancel: no list change
        w->RebuildDisplay(false);
        StandIn::built = 0;
        const QString screen = QString::fromLatin1(c.screen);

        QObject watch;
        bool clickedAgain = false;
        std::string before, after;
        std::vector<std::string> sentBefore, sentDuring;
        whenTrue(&watch, [&] { return inFront(screen) != nullptr; },
                 [&] {
                     QWidget* s = inFront(screen);
                     if (!s) return;
                     before = seen(*w);
                     sentBefore = fake.commands;
                     kit::setMousePointer(kit::MousePointer::Default);
                     click(c);
                     clickedAgain = true;
                     sentDuring = fake.commands;
                     after = seen(*w);
                     EXPECT_EQ(QApplication::activeModalWidget(), s) << "the open screen stays in front";
                     EXPECT_EQ(openCopies(screen), 1);
                     EXPECT_EQ(kit::mousePointer(), kit::MousePointer::Default);
                     // What the close is followed by counts from here.
                     fake.commands.clear();
                     static_cast<kit::Screen*>(s)->unload();
                 },
                 std::string(c.screen) + " did not open");
        click(c);
        ASSERT_TRUE(testkit::eventually([] { return QApplication::activeModalWidget() == nullptr; }));
        EXPECT_TRUE(clickedAgain);
        EXPECT_EQ(StandIn::built, 1) << "one copy of the screen";
        EXPECT_EQ(sentDuring, sentBefore) << "nothing reached the controller on the second click";
        EXPECT_EQ(after, before) << "the main window as it was";
        EXPECT_EQ(count(fake.commands, "?VER"), c.identifications) << "the rebuild after the close";
        EXPECT_EQ(openCopies(screen), 0);
    }
}

// ---- a screen's button under the screen it opened ------------------------------------------------

// A tool screen reached from the main window, and its button that opens another screen.
struct ButtonCase {
    const char* opener;  // the main window's toolbar key or diagram button
    const char* screen;
    const char* button;
    const char* opens;
};

const ButtonCase kButtons[] = {
    {"BackupScreen", "frmEditor", "pbtTerminal", "frmTerminal"},
    {"MonitorScreen", "frmMonitor2", "pbtTerminal", "frmTerminal"},
    {"StatusScreen", "frmStatus", "pbtTerm", "frmTerminal"},
    {"pbtIO", "frmIO", "pbtTerminal", "frmTerminal"},
    {"pbtVelocity", "frmVelocity", "pbtTerminal", "frmTerminal"},
};

class ScreenButtonRaiseOnlyTest : public RealScreensOpenersTest {
protected:
    QWidget* control(const char* name) {
        if (auto* a = w->findChild<QAction*>(QString::fromLatin1(name))) return w->Toolbar1->widgetForAction(a);
        return w->findChild<QWidget*>(QString::fromLatin1(name));
    }
};

// The screen's button clicked again under the screen it opened (the terminal): nothing goes
// to the drive, one terminal; after the terminal's close the screen identifies the drive.
TEST_F(ScreenButtonRaiseOnlyTest, AScreensButtonClickedAgainUnderTheScreenItOpenedOnlyRaisesIt) {
    prepare(kSerialDrive, kOnLine);
    startLine(pacedDriveAtFive(3, std::chrono::milliseconds(20)));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    for (const ButtonCase& c : kButtons) {
        SCOPED_TRACE(std::string(c.screen) + "." + c.button);
        const QString screen = QString::fromLatin1(c.screen), opens = QString::fromLatin1(c.opens);
        QObject watch;
        bool clickedAgain = false, verAfterClose = false;
        size_t linesBefore = 0, linesAfter = 0;
        QAbstractButton* button = nullptr;
        // Second: the opened screen up and idle, the button under it clicked again, then the
        // opened screen's Exit.
        auto whenOpenedIsUp = [&] {
            // Up and done with its own opening (the terminal's prompt goes out as it loads).
            whenTrue(&watch, [&] { return inFront(opens) != nullptr && !kit::communicationWaiting(); },
                     [&] {
                         QWidget* o = inFront(opens);
                         if (!o || !button) return;
                         // A command written before the click may still be crossing the
                         // paced line: counted before, not as the click's.
                         line->settle();
                         linesBefore = line->log()->count();
                         QTest::mouseClick(button, Qt::LeftButton);
                         clickedAgain = true;
                         line->settle();
                         // A lone CR is the terminal's own prompt, which its opening may
                         // still have on the way when the line is paced; a command is not.
                         linesAfter = linesBefore;
                         for (const auto& l : line->log()->since(linesBefore))
                             if (!l.empty()) ++linesAfter;
                         EXPECT_EQ(QApplication::activeModalWidget(), o) << "the opened screen stays in front";
                         EXPECT_EQ(openCopies(opens), 1);
                         line->clearTranscript();
                         auto* exit = o->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
                         ASSERT_NE(exit, nullptr);
                         QTest::mouseClick(exit, Qt::LeftButton);
                     },
                     std::string(c.opens) + " did not open");
        };
        // First: the screen up and idle, its button clicked; once the opened screen closed and
        // the screen is idle again, whether it identified the drive; then its Exit.
        whenTrue(&watch, [&] { return inFront(screen) != nullptr && kit::mousePointer() == kit::MousePointer::Default; },
                 [&] {
                     QWidget* s = inFront(screen);
                     if (!s) return;
                     button = s->findChild<QAbstractButton*>(QString::fromLatin1(c.button));
                     ASSERT_TRUE(button && button->isVisible()) << c.button;
                     whenOpenedIsUp();
                     QTest::mouseClick(button, Qt::LeftButton);
                     const auto sent = line->commands(5);
                     verAfterClose = std::find(sent.begin(), sent.end(), "VER") != sent.end();
                     auto* exit = s->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
                     if (exit && exit->isVisible())
                         QTest::mouseClick(exit, Qt::LeftButton);
                     else
                         s->close();
                 },
                 std::string(c.screen) + " did not open");
        QWidget* opener = control(c.opener);
        ASSERT_NE(opener, nullptr);
        QTest::mouseClick(opener, Qt::LeftButton);
        ASSERT_TRUE(testkit::eventually([] { return QApplication::activeModalWidget() == nullptr; }));
        EXPECT_TRUE(clickedAgain);
        EXPECT_EQ(linesAfter, linesBefore) << "nothing reached the drive on the second click";
        EXPECT_TRUE(verAfterClose) << "the screen identified the drive after the close";
    }
}

} // namespace
} // namespace tunedeck::configurator::test
