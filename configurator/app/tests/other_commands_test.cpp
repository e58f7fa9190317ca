// The Help menu, the outside programs, About, save, the controller-detection choice and exit.
#include "app/main_commands.h"
#include "app/settings.h"
#include "openers_fixture.h"
#include "platform/profile.h"
#include "screens/apitest.h"
#include "screens/shell_state.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <QPlainTextEdit>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace tunedeck::configurator::test {
namespace {

// The desktop as the commands see it: programs that start, documents opened, windows.
class FakeDesktop : public Desktop {
public:
    // Paths that startProgram reports as started. It is empty until a test fills it, so by default
    // every start fails.
    std::set<std::string> startable;
    std::vector<std::string> started;
    std::vector<std::string> opened;
    std::vector<std::pair<WindowHandle, std::string>> windows;
    // Hiding and maximizing go into one list, so a test can check their order as well as their
    // presence.
    std::vector<std::string> events;

    // The path is recorded before the lookup, so failed attempts appear in started too. Tests rely
    // on this to see the first path tried and then the located one.
    bool startProgram(const std::string& path) override {
        started.push_back(path);
        return startable.count(path) != 0;
    }
    bool openDocument(const std::string& document, int) override {
        opened.push_back(document);
        return true;
    }
    std::vector<WindowHandle> topLevelWindows() override {
        std::vector<WindowHandle> out;
        for (const auto& w : windows) out.push_back(w.first);
        return out;
    }
    // A handle that is not in windows gives an empty title.
    std::string windowTitle(WindowHandle h) override {
        for (const auto& w : windows)
            if (w.first == h) return w.second;
        return {};
    }
    void hideWindow(WindowHandle h) override { events.push_back("hide " + std::to_string(h)); }
    void showWindowMaximized(WindowHandle h) override { events.push_back("maximize " + std::to_string(h)); }
};

class OtherCommandsTest : public OpenersTest {
protected:
    // The fixture keeps its own reference beside the one handed to setDesktop, so tests can set up
    // the fake and read its records while the commands use it.
    std::shared_ptr<FakeDesktop> desk = std::make_shared<FakeDesktop>();
    std::shared_ptr<Desktop> previousDesktop;

    // The base fixture is set up first and the fake installed after it; TearDown undoes the two in
    // reverse order.
    void SetUp() override {
        OpenersTest::SetUp();
        previousDesktop = setDesktop(desk);
    }
    void TearDown() override {
        // Without this, the fake of a finished test would stay installed for whatever runs next in
        // the same process.
        setDesktop(previousDesktop);
        OpenersTest::TearDown();
    }
    // Quit requests are left out, so a comparison sees just the requests that put help on the
    // screen, in the order they were made.
    std::vector<std::pair<dlg::HelpCommand, uint32_t>> helpShown() const {
        std::vector<std::pair<dlg::HelpCommand, uint32_t>> out;
        for (const auto& r : boxes->requestsOf<dlg::HelpRequest>())
            if (r.command != dlg::HelpCommand::Quit) out.emplace_back(r.command, r.contextId);
        return out;
    }
    // Unlike helpShown, this looks at the last request of any kind, Quit included. It drops the
    // folder, so the expected names hold wherever the help files are installed, and it gives an
    // empty string when no help was requested.
    std::string lastHelpFile() const {
        auto r = boxes->requestsOf<dlg::HelpRequest>();
        return r.empty() ? std::string() : std::filesystem::path(r.back().file).filename().string();
    }
};

TEST_F(OtherCommandsTest, HelpTopicsInTheHelpFileOfTheDeviceKind) {
    using HC = dlg::HelpCommand;
    struct Case {
        const char* command;
        int16_t kind;
        int16_t family;
        const char* file;
        std::vector<std::pair<HC, uint32_t>> shown;
    };
    // The help file depends on the family as well as the kind: kSerialDrive gives FLRX.HLP with
    // family 1 and Veltra.HLP with family 3. mnuSearch is the one case with two requests, a
    // context followed by a search, and their order is part of the check.
    const std::vector<Case> cases = {
        {"mnuHelpContents", kSerialDrive, 3, "Veltra.HLP", {{HC::Context, 2530}}},
        {"mnuScreen", kSerialDrive, 1, "FLRX.HLP", {{HC::Context, 10}}},
        {"mnuSearch", kSercosDrive, 0, "SERCOS.HLP", {{HC::Context, 10}, {HC::Search, 0}}},
        {"mnuCmnds", kVlscAxis, 0, "VLSC.HLP", {{HC::Context, 2550}}},
        {"mnuFirmware", kSerialDrive, 3, "Veltra.HLP", {{HC::Context, 26400}}},
        {"mnuSetup", kSercosDrive, 0, "SERCOS.HLP", {{HC::Context, 5260}}},
        {"mnuPhone", kSerialDrive, 3, "Veltra.HLP", {{HC::Context, 24690}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        prepare(c.kind, kOffLine);
        // Set after prepare, so the family of this case is the one in force when the command runs.
        g.gDriveFamily = c.family;
        // The requests pile up in boxes, so those of the previous case must be dropped before this
        // one is compared.
        boxes->reset();
        ASSERT_TRUE(w->runCommand(QString::fromLatin1(c.command)));
        EXPECT_EQ(helpShown(), c.shown);
        EXPECT_EQ(lastHelpFile(), c.file);
        EXPECT_TRUE(shown().empty());
    }
}

TEST_F(OtherCommandsTest, TechnicalSupportOnlyUnderTheMakersOwnName) {
    // "vantorq" differs only in its first letter from the "Vantorq" that the About test expects as
    // the name, so the comparison has to be case-sensitive. Under the name left by the fixture,
    // mnuPhone opens help context 24690, as the table in the test above shows.
    for (const char* company : {"vantorq", "Acme Drives"}) {
        SCOPED_TRACE(company);
        prepare(kSerialDrive, kOffLine);
        g.gCompanyName = company;
        boxes->reset();
        w->runCommand(QStringLiteral("mnuPhone"));
        EXPECT_TRUE(helpShown().empty());
        // An assertion rather than an expectation, because the lines below index the first box.
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].text, "Help is currently not available for this topic.");
        EXPECT_EQ(shown()[0].title, "");
        EXPECT_EQ(shown()[0].buttons, dlg::Buttons::OK);
    }
}

TEST_F(OtherCommandsTest, RunningStudioIsOnlyBroughtToTheFront) {
    // Window 1 is a decoy that must be left alone. The title of window 2 carries a project name at
    // its end, so the studio has to be recognised by part of its title.
    desk->windows = {{1, "VELTRA TUNEDECK"}, {2, "CADENZO DEVELOPMENT STUDIO - project1"}};
    for (const char* command : {"mnuProgram", "StartCadenzo"}) {
        desk->events.clear();
        ASSERT_TRUE(w->runCommand(QString::fromLatin1(command)));
        // The order matters here: the window is hidden first and then shown maximized. Nothing may
        // be started once a running studio is found.
        EXPECT_EQ(desk->events, (std::vector<std::string>{"hide 2", "maximize 2"}));
        EXPECT_TRUE(desk->started.empty());
    }
}

TEST_F(OtherCommandsTest, StudioNotFoundIsLocatedKeptAndTriedAgain) {
    const std::string original = "c:\\program files\\vqtg motion suite\\cadenzo\\cadenzo.exe";
    g.gCadenzoPath = original;
    const std::string located = "/opt/cadenzo/CADENZO.EXE";
    // The answers are used up in order: OK on the first box, a file from the dialog, Cancel on the
    // second box. As startable is empty, the located program fails to start too, which brings the
    // second box, and Cancel ends the loop.
    boxes->answer(dlg::Result::OK).answerFile(located).answer(dlg::Result::Cancel);
    w->runCommand(QStringLiteral("mnuProgram"));
    EXPECT_EQ(desk->started, (std::vector<std::string>{original, located}));
    auto texts = shown();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text,
              "The Cadenzo Development Studio program was not found at the \rexpected location:  "
              "c:\\program files\\vqtg motion suite\\cadenzo\\cadenzo.exe\r\rClick 'OK' to manually locate the "
              "program (the program's\rdefault file name is CADENZO.EXE).\r");
    EXPECT_EQ(texts[0].title, "Error Locating Cadenzo");
    EXPECT_EQ(texts[0].icon, dlg::Icon::Exclamation);
    EXPECT_EQ(texts[0].buttons, dlg::Buttons::OKCancel);
    // The box comes back with the new path in it.
    EXPECT_NE(texts[1].text.find("expected location:  " + located + "\r"), std::string::npos);
    // One beep for each of the two boxes.
    EXPECT_EQ(boxes->beeps(), 2u);
    auto dialogsShown = boxes->requestsOf<dlg::FileDialogRequest>();
    ASSERT_EQ(dialogsShown.size(), 1u);
    // The old path is split at its last backslash: the folder opens the dialog and the rest is
    // offered as the file name.
    EXPECT_EQ(dialogsShown[0].initialDir, "c:\\program files\\vqtg motion suite\\cadenzo");
    EXPECT_EQ(dialogsShown[0].fileName, "cadenzo.exe");
    EXPECT_EQ(dialogsShown[0].filter, "Programs|*.EXE|All Files|*.*");
    // The located path is kept although starting it failed, both in memory and in the settings
    // file.
    EXPECT_EQ(g.gCadenzoPath, located);
    EXPECT_EQ(profile::readString(TD3Routines::SettingsFile(), TD3Routines::kSettingsSection, "VELTRA MC Editor"),
              located);
}

TEST_F(OtherCommandsTest, LocatedStudioStartsAndCancelledDialogEndsSilently) {
    g.gCadenzoPath = "cadenzo";
    // Only the located path can start, so the first try with "cadenzo" fails and the second
    // succeeds, which needs no further answer.
    desk->startable = {"/opt/c/cadenzo"};
    boxes->answer(dlg::Result::OK).answerFile("/opt/c/cadenzo");
    w->runCommand(QStringLiteral("StartCadenzo"));
    EXPECT_EQ(desk->started, (std::vector<std::string>{"cadenzo", "/opt/c/cadenzo"}));
    ASSERT_EQ(boxes->requestsOf<dlg::FileDialogRequest>().size(), 1u);
    // A path without a folder is both the folder and the file name.
    EXPECT_EQ(boxes->requestsOf<dlg::FileDialogRequest>()[0].initialDir, "cadenzo");
    EXPECT_EQ(boxes->requestsOf<dlg::FileDialogRequest>()[0].fileName, "cadenzo");

    boxes->reset();
    desk->started.clear();
    // The path kept from the first half now fails as well, so the box appears again. Cancelling
    // the file dialog then ends the command after one start and one box, with the kept path
    // unchanged.
    desk->startable.clear();
    boxes->answer(dlg::Result::OK).cancelFile();
    w->runCommand(QStringLiteral("StartCadenzo"));
    EXPECT_EQ(desk->started.size(), 1u);
    EXPECT_EQ(shown().size(), 1u);
    EXPECT_EQ(g.gCadenzoPath, "/opt/c/cadenzo");
}

// The revision history is the installed text, shown in the program's own window whatever
// the current folder (a README.TXT there is not it); a missing text gives the box.
TEST_F(OtherCommandsTest, RevisionHistoryInTheProgramsWindowFromAnyFolderOrTheBox) {
    // The working folder is moved to where the decoy README.TXT is written, so a lookup relative
    // to the current folder would find the wrong text.
    std::filesystem::current_path(home);
    std::ofstream(home / "README.TXT") << "not the revision history\r\n";
    const auto file = RevisionHistoryFile();
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_NE(file.parent_path(), home);
    std::ifstream in(file, std::ios::binary);
    const std::string installed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guards the comparison below: an empty or wrong installed file would otherwise match a window
    // showing the same.
    ASSERT_NE(installed.find("TuneDeck revision history"), std::string::npos);

    // The second pass triggers the menu with the window already there. Still finding exactly one
    // child of that name shows that the window is reused.
    for (int choice = 0; choice < 2; ++choice) {
        SCOPED_TRACE(choice);
        w->mnuHelpTDRev->trigger();
        const auto windows = w->findChildren<QWidget*>(QStringLiteral("frmRevisionHistory"));
        ASSERT_EQ(windows.size(), 1u) << "one window, brought up again";
        EXPECT_TRUE(windows[0]->isVisible());
        // The window is found among the children of the main window, yet it must be a top-level
        // window of its own and not a widget embedded in it.
        EXPECT_TRUE(windows[0]->isWindow());
        EXPECT_EQ(windows[0]->windowTitle(), QStringLiteral("TUNEDECK Revision History"));
        auto* text = windows[0]->findChild<QPlainTextEdit*>(QStringLiteral("txtRevisions"));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isReadOnly());
        // toPlainText separates lines with a bare line feed, so this equality also requires the
        // installed text to have no carriage returns.
        EXPECT_EQ(text->toPlainText().toStdString(), installed);
    }
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(desk->opened.empty()) << "no outside program";
    EXPECT_EQ(boxes->beeps(), 0u);

    // Without the text: the box, as when the editor could not be started.
    const std::filesystem::path empty = home / "no-data";
    std::filesystem::create_directories(empty);
    // The environment belongs to the whole process, so the variable is removed right after the
    // trigger, before a failing assertion could leave the test with it still set.
    setenv("TUNEDECK_DATA_DIR", empty.c_str(), 1);
    boxes->answer(dlg::Result::OK);
    w->mnuHelpTDRev->trigger();
    unsetenv("TUNEDECK_DATA_DIR");
    EXPECT_EQ(boxes->beeps(), 1u);
    // The single box also shows that answering OK does not bring it up again.
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, "Unable to launch Windows NotePad.\r\n\r\n");
    EXPECT_EQ(shown()[0].title, "Error Locating Windows NotePad");
    EXPECT_EQ(shown()[0].icon, dlg::Icon::Exclamation);
    EXPECT_EQ(shown()[0].buttons, dlg::Buttons::OKCancel);
}

TEST_F(OtherCommandsTest, UpdatePageIsASetting) {
    w->runCommand(QStringLiteral("mnuUpdate"));
    EXPECT_EQ(desk->opened, (std::vector<std::string>{kDefaultUpdatePage}));
    // The setting is written between two runs of the command in the same window, so the page has
    // to be read each time and not just once at start-up.
    profile::writeString(TD3Routines::SettingsFile(), TD3Routines::kSettingsSection, kUpdatePageKey,
                         "https://example.invalid/td");
    desk->opened.clear();
    w->runCommand(QStringLiteral("mnuUpdate"));
    EXPECT_EQ(desk->opened, (std::vector<std::string>{"https://example.invalid/td"}));
}

TEST_F(OtherCommandsTest, SaveAsksFromTheMenuButNotFromTheToolbar) {
    prepare(kVlscAxis, kOnLine);
    fake.replies["STORE"] = "";
    boxes->answer(dlg::Result::Cancel);
    w->runCommand(QStringLiteral("mnuSave"));
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, "Would you like to save all variables so they will be used on the next powerup?");
    EXPECT_EQ(shown()[0].title, "Save Variables");
    EXPECT_EQ(shown()[0].icon, dlg::Icon::Question);
    EXPECT_EQ(shown()[0].buttons, dlg::Buttons::OKCancel);
    // Cancel must keep the command from reaching the controller at all.
    EXPECT_EQ(count(fake.commands, "STORE"), 0);

    boxes->answer(dlg::Result::OK);
    w->runCommand(QStringLiteral("mnuSave"));
    EXPECT_EQ(count(fake.commands, "STORE"), 1);

    boxes->reset();
    w->runCommand(QStringLiteral("SavetoEEPROM"));
    EXPECT_TRUE(shown().empty());
    // The count runs on over the whole test, since resetting boxes does not touch fake.commands:
    // one STORE from the confirmed menu save plus one from the toolbar.
    EXPECT_EQ(count(fake.commands, "STORE"), 2);
}

TEST_F(OtherCommandsTest, ControllerDetectionChoice) {
    struct Case {
        int16_t setting;
        int16_t answer;  // this run's answer to the start-up question
        int16_t after;
    };
    // From 0 the answer decides: 1 leads to 1, and 0 leads to 2. From 1 or 2 the command goes back
    // to 0, and the answers chosen there show that it has no influence.
    const Case cases[] = {{0, 1, 1}, {0, 0, 2}, {1, 0, 0}, {2, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + "/" + std::to_string(c.answer));
        g.gNetworkDetection = c.setting;
        g.gDetectNetwork = c.answer;
        w->mnuStartup->setChecked(c.setting == 0);  // as the load leaves it
        w->runCommand(QStringLiteral("mnuStartup"));
        EXPECT_EQ(g.gNetworkDetection, c.after);
        EXPECT_EQ(w->mnuStartup->isChecked(), c.after == 0);
    }
    // A menu that toggled the mark itself before the command ran gives the same result.
    g.gNetworkDetection = 0;
    g.gDetectNetwork = 0;
    // The mark is off while the setting is still 0. The result must be 2, so the command has to
    // work from the setting and not from the mark.
    w->mnuStartup->setChecked(false);
    w->runCommand(QStringLiteral("mnuStartup"));
    EXPECT_EQ(g.gNetworkDetection, 2);
    EXPECT_FALSE(w->mnuStartup->isChecked());
}

TEST_F(OtherCommandsTest, AboutHoldsEventsBackWhileItIsShown) {
    int16_t during = 0, kitDuring = 0;
    // The values are captured while the screen is open, because both are back at 0 by the time
    // runCommand returns.
    onOpen = [&] {
        during = g.gSuppressEvents;
        kitDuring = kit::gSuppressEvents();
    };
    w->runCommand(QStringLiteral("mnuAbout"));
    EXPECT_EQ(during, 1);
    EXPECT_EQ(kitDuring, 1);
    EXPECT_EQ(g.gSuppressEvents, 0);
    EXPECT_EQ(kit::gSuppressEvents(), 0);
    ASSERT_EQ(pointers.size(), 1u);
    EXPECT_EQ(pointers[0], kit::MousePointer::Hourglass);
    EXPECT_EQ(kit::mousePointer(), kit::MousePointer::Default);
}

TEST_F(OtherCommandsTest, ExitAsksFirst) {
    for (const char* command : {"mnuExit", "pbtExit"}) {
        SCOPED_TRACE(command);
        boxes->reset();
        boxes->answer(dlg::Result::No);
        w->runCommand(QString::fromLatin1(command));
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].text, "Are you sure you want to Exit TUNEDECK?");
        // Answering No must leave the program running, so no end is recorded for either command.
        EXPECT_TRUE(ended.empty());
    }
    boxes->answer(dlg::Result::Yes);
    w->runCommand(QStringLiteral("pbtExit"));
    EXPECT_EQ(ended, (std::vector<int>{0}));
}

// The About box from the menu on the maker's branding shows the company line inside its
// picture frame, as the splash does: the label is not left empty and narrow.
TEST_F(OtherCommandsTest, AboutShowsTheCompanyLineOnTheMakersBranding) {
    // The company line is expected under this name only, so the test states the name it depends
    // on.
    ASSERT_EQ(g.gCompanyName, "Vantorq");
    toolScreens().setFallback({});
    std::string shownLine;
    int width = 0;
    // The About box is modal and runCommand does not return until it closes. The checks therefore
    // run from a timer, which the event loop of the box keeps serving.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* about = QApplication::activeModalWidget();
        // Returning without stopping the timer means trying again 10 ms later, until the box is
        // really on the screen.
        if (!about || about->objectName() != QLatin1String("frmAbout") || !about->isVisible()) return;
        // Stopped first, so the checks run once even if events are processed while the box closes.
        closer.stop();
        auto* line = about->findChild<QLabel*>(QStringLiteral("lblCompany(0)"));
        if (line && line->isVisible()) {
            // The text and width are copied out because the label need not outlive the box.
            shownLine = line->text().toStdString();
            width = line->width();
        }
        EXPECT_FALSE(about->findChild<QLabel*>(QStringLiteral("lblCompany(1)"))->isVisible());
        // Closing the box is what lets runCommand return to the checks below.
        about->close();
    });
    closer.start();
    w->runCommand(QStringLiteral("mnuAbout"));
    EXPECT_EQ(shownLine, shellState().companyLine);
    EXPECT_FALSE(shownLine.empty());
    // Half the text width is a loose bound, as the label may use another font than the
    // application. If the label was never seen visible, width is still 0 and this fails.
    EXPECT_GE(width, QFontMetrics(QApplication::font()).horizontalAdvance(QString::fromStdString(shownLine)) / 2);
}

} // namespace
} // namespace tunedeck::configurator::test
