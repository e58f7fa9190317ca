// The start-up wizard offscreen: Start's counter for both drive families (the step screens
// recorded as openings), the closing box, the backup from a simulated serial drive and from
// the simulated controller (bytes compared), off-line, a failed listing, the retry after a
// failed open, and what the wizard leaves in the program's settings.
#include "motor/drive/frmNewVL.h"

#include "screen_fixture.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

using dialogs::Result;
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

class WizardTest : public DriveScreenTest {
protected:
    std::unique_ptr<frmNewVL> s;
    void TearDown() override {
        s.reset();
        DriveScreenTest::TearDown();
    }
    void open() {
        s = std::make_unique<frmNewVL>(ctx);
        s->load();
        s->show();
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        for (const auto& o : openings())
            out.push_back(o.screen.toStdString() + (o.page >= 0 ? "@" + std::to_string(o.page) : ""));
        return out;
    }
    fs::path backupPath(const char* name) const { return home->path() / name; }
};

TEST_F(WizardTest, StartRunsEveryStepInTurnForBothFamilies) {
    for (int16_t family : {int16_t{3}, int16_t{1}}) {
        SCOPED_TRACE(family);
        recorder.clear();
        g.gCommMode = kOffLine;
        g.gDriveFamily = family;
        open();
        EXPECT_EQ(g.gWizardActive, -1);
        EXPECT_EQ(s->pbtNew[4]->isVisibleTo(s.get()), family != 1);
        EXPECT_TRUE(s->lbl1->text().startsWith("Welcome to the VELTRA New Amplifier Startup."));
        grab(*s, family == 1 ? "frmNewVL-family1" : "frmNewVL");
        for (int i = 0; i < 7; ++i) EXPECT_FALSE(s->pbtNew[static_cast<std::size_t>(i)]->isEnabled()) << i;

        std::vector<std::string> captions;
        const int presses = family == 1 ? 5 : 6;
        for (int press = 0; press < presses; ++press) {
            if (s->mStep == 4) script->answer(Result::Cancel);  // the EEPROM offer
            if (s->mStep == 5) script->answer(Result::Cancel);  // "Backup Drive"
            s->pbtStart->click();
            captions.push_back(s->pbtStart->text().toStdString());
        }
        std::vector<std::string> want = {"frmDriveCfg", "frmMotrCfg3@0", "frmFeedback", "frmOpmodeCfg"};
        if (family != 1) want.push_back("frmPCScope2");
        EXPECT_EQ(opened(), want);
        EXPECT_EQ(captions.front(), "Next");
        EXPECT_EQ(captions.back(), "Finished!");
        EXPECT_EQ(s->mStep, 6);
        EXPECT_TRUE(s->pbtNew[6]->isEnabled());
        EXPECT_TRUE(s->lbl1->text().contains("Click 'Exit' or 'Go' to go to the Main TUNEDECK screen."));
        grab(*s, family == 1 ? "frmNewVL-finished-family1" : "frmNewVL-finished");

        // Every later press shows the closing box and runs nothing.
        script->reset();
        script->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        recorder.clear();
        s->pbtStart->click();
        s->pbtStart->click();
        ASSERT_EQ(boxes().size(), 2u);
        EXPECT_EQ(boxes()[0].title, "Finished New VELTRA Setup");
        EXPECT_EQ(boxes()[0].text,
                  "You have finished setting up this VELTRA axis.\r\rYou can go back to any setup screen  by clicking "
                  "the appropriate button or\r\rClick 'Exit' to go to the Main TUNEDECK screen.");
        EXPECT_TRUE(openings().empty());

        // A reached step runs again from its button; the counter stays.
        s->pbtNew[1]->click();
        EXPECT_EQ(opened(), (std::vector<std::string>{"frmMotrCfg3@0"}));
        EXPECT_EQ(s->mStep, 6);
        s->pbtNew[6]->click();
        EXPECT_FALSE(s->isLoaded());
        EXPECT_EQ(g.gWizardActive, 0);
        script->reset();
        script->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
    }
}

TEST_F(WizardTest, SerialBackupWritesTheListingLinesAndOneMoreLineEnd) {
    serialDrive(3, "3.5.0", 350);
    const std::string expected = [&] {
        sim::DriveModel copy(line->drive(0).config());
        std::string listing = copy.execute("DUMP");
        std::string out;
        std::size_t start = 0;
        while (start <= listing.size()) {
            const auto lf = listing.find('\n', start);
            out += listing.substr(start, lf == std::string::npos ? std::string::npos : lf - start) + "\r\n";
            if (lf == std::string::npos) break;
            start = lf + 1;
        }
        return out;
    }();
    g.gParamFileName = "SAMPLE";
    open();
    const fs::path target = backupPath("drive.vlv");
    script->answer(Result::OK).answerFile(target.string());
    s->pbtNew[5]->setEnabled(true);
    s->pbtNew[5]->click();
    ASSERT_TRUE(fs::exists(target));
    const std::string bytes = readFile(target);
    EXPECT_EQ(bytes, expected + "\r\n");
    EXPECT_EQ(g.gEditorText, expected);
    EXPECT_EQ(g.gEditorDocName, "from VELTRA");
    EXPECT_EQ(g.gParamFileName, target.string());
    EXPECT_TRUE(s->pbtNew[6]->isEnabled());
    EXPECT_EQ(s->pbtStart->text(), "Finished");
    const auto files = script->requestsOf<dialogs::FileDialogRequest>();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].kind, dialogs::FileDialogKind::Save);
    EXPECT_EQ(files[0].fileName, "SAMPLE");
    EXPECT_EQ(files[0].filter, "VELTRA Files|*.VLV|All Files|*.*");
    EXPECT_EQ(sent(), (Lines{"DUMP"}));
}

TEST_F(WizardTest, VlscBackupAndAFailedListing) {
    controllerAxis(kVlscAxis, 350);
    controller.answers["dump"] = "KP=10\r\nKV=200\r\nOPMODE=8";
    open();
    const fs::path target = backupPath("vlsc.vlv");
    script->answer(Result::OK).answerFile(target.string());
    s->pbtNew[5]->setEnabled(true);
    s->pbtNew[5]->click();
    EXPECT_EQ(readFile(target), "KP=10\r\nKV=200\r\nOPMODE=8\r\n");
    EXPECT_TRUE(s->pbtNew[6]->isEnabled());

    // A refused listing is no backup: no file, the box says why, no finish.
    s.reset();
    open();
    controller.answers.erase("dump");
    controller.refused["dump"] = "Out of memory, Task: 2";
    const fs::path second = backupPath("failed.vlv");
    script->reset();
    script->answer(Result::OK);
    s->pbtNew[5]->setEnabled(true);
    s->pbtNew[5]->click();
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(s->pbtNew[6]->isEnabled());
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "VELTRA SC Error");
    EXPECT_TRUE(script->requestsOf<dialogs::FileDialogRequest>().empty());
}

// A backup read from a drive whose line is gone: the box says that the line is gone, naming
// the port, once; no time-out box follows, nothing is offered for saving, nothing finishes.
TEST_F(WizardTest, ABackupOnALineThatIsGoneSaysSoOnceAndSavesNothing) {
    serialDrive(3, "3.5.0", 350);
    const std::string path = line->slavePath();
    open();
    line->stop();
    line.reset();
    script->answer(Result::OK).answer(Result::OK);
    s->pbtNew[5]->setEnabled(true);
    s->pbtNew[5]->click();
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "Serial Line Gone");
    EXPECT_EQ(boxes()[1].text.rfind("The line is gone: the serial port COM1 (" + path + ")", 0), 0u) << boxes()[1].text;
    EXPECT_TRUE(script->requestsOf<dialogs::FileDialogRequest>().empty());
    EXPECT_FALSE(s->pbtNew[6]->isEnabled());
}

TEST_F(WizardTest, OffLineBackupShowsTheDialogAndWritesNothing) {
    g.gCommMode = kOffLine;
    g.gParamFileName = "SAMPLE";
    open();
    const fs::path target = backupPath("never.vlv");
    script->answer(Result::OK).answerFile(target.string());
    s->pbtNew[5]->setEnabled(true);
    s->pbtNew[5]->click();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(g.gParamFileName, "SAMPLE");
    EXPECT_TRUE(s->pbtNew[6]->isEnabled());
    // Cancel in the first box finishes too, without any dialog.
    s.reset();
    open();
    script->reset();
    script->answer(Result::Cancel);
    s->pbtNew[5]->setEnabled(true);
    s->pbtNew[5]->click();
    EXPECT_TRUE(s->pbtNew[6]->isEnabled());
    EXPECT_TRUE(script->requestsOf<dialogs::FileDialogRequest>().empty());
}

// Answers from the script, and before the retry question runs `beforeRetry` (the user fixing
// what kept the file from opening).
class RetryProvider : public dialogs::ScriptedProvider {
public:
    std::function<void()> beforeRetry;
    Result messageBox(const dialogs::MessageBoxRequest& r) override {
        if (r.title == "Save File Disk Error" && beforeRetry) beforeRetry();
        return ScriptedProvider::messageBox(r);
    }
};

TEST_F(WizardTest, OpenFailureIsOfferedAgainAndTheRetryWrites) {
    controllerAxis(kVlscAxis, 350);
    controller.answers["dump"] = "KP=10";
    auto retry = std::make_shared<RetryProvider>();
    dialogs::ScopedProvider scoped(retry);
    const fs::path folder = backupPath("later");
    std::ofstream(folder.string()) << "a file where the folder should be";
    const fs::path target = folder / "b.vlv";
    retry->beforeRetry = [&] {
        fs::remove(folder);
        fs::create_directories(folder);
    };
    retry->answer(Result::OK).answerFile(target.string()).answer(Result::OK);
    open();
    s->pbtNew[5]->setEnabled(true);
    s->pbtNew[5]->click();
    const auto b = retry->requestsOf<dialogs::MessageBoxRequest>();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].text.rfind("Error Opening the file: " + target.string() + "\r", 0), 0u);
    EXPECT_EQ(b[1].buttons, dialogs::Buttons::OKCancel);
    EXPECT_EQ(readFile(target), "KP=10\r\n");
    EXPECT_TRUE(s->pbtNew[6]->isEnabled());
}

// A write that fails half-way (here: the file size limit of the process) leaves no partial
// backup, says why and does not finish the step.
TEST_F(WizardTest, FailedWriteLeavesNoFileAndNoFinish) {
    controllerAxis(kVlscAxis, 350);
    controller.answers["dump"] = std::string(3000, 'K');
    open();
    const fs::path target = backupPath("partial.vlv");
    script->answer(Result::OK).answerFile(target.string());
    s->pbtNew[5]->setEnabled(true);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    s->pbtNew[5]->click();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(s->pbtNew[6]->isEnabled());
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "Save File Disk Error");
    EXPECT_EQ(boxes()[1].text.rfind("Error Writing the file: " + target.string() + "\r", 0), 0u);
    for (const auto& e : fs::directory_iterator(home->path())) EXPECT_NE(e.path().filename(), "partial.vlv");
}

// Lowers a process limit from the moment the file is chosen (the listing is read by then)
// until the first disk error box, so only the writing of the backup meets it.
class LimitProvider : public dialogs::ScriptedProvider {
public:
    int resource = RLIMIT_FSIZE;
    rlim_t limit = RLIM_INFINITY;
    dialogs::FileDialogResult fileDialog(const dialogs::FileDialogRequest& r) override {
        auto res = ScriptedProvider::fileDialog(r);
        if (!lowered_) {
            EXPECT_EQ(::getrlimit(resource, &saved_), 0);
            rlimit small = saved_;
            small.rlim_cur = limit;
            EXPECT_EQ(::setrlimit(resource, &small), 0);
            lowered_ = true;
        }
        return res;
    }
    Result messageBox(const dialogs::MessageBoxRequest& r) override {
        restore();
        return ScriptedProvider::messageBox(r);
    }
    void restore() {
        if (lowered_) ::setrlimit(resource, &saved_);
        lowered_ = false;
    }

private:
    bool lowered_ = false;
    rlimit saved_{};
};

// Whatever keeps a new backup from being written, the previous backup under the chosen name
// stays as it was (never emptied first, never deleted), and no temporary file is left.
TEST_F(WizardTest, AFailedBackupLeavesThePreviousBackupAsItWas) {
    struct Case {
        const char* name;
        int resource;  // the limit lowered while the backup is written
        rlim_t limit;
        const char* diskBox;
    };
    const Case cases[] = {
        // The disk fills half-way through the new backup.
        {"write", RLIMIT_FSIZE, 1000, "Error Writing the file: "},
        // The new file cannot even be created; the user gives up.
        {"open", RLIMIT_NOFILE, 0, "Error Opening the file: "},
    };
    controllerAxis(kVlscAxis, 350);
    controller.answers["dump"] = std::string(3000, 'K');
    const std::string previous = "KP=10\r\nKV=200\r\n";
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = backupPath((std::string(c.name) + ".vlv").c_str());
        std::ofstream(target, std::ios::binary) << previous;
        auto limited = std::make_shared<LimitProvider>();
        limited->resource = c.resource;
        limited->limit = c.limit;
        dialogs::ScopedProvider scoped(limited);
        limited->answer(Result::OK).answerFile(target.string());
        if (c.resource == RLIMIT_NOFILE) limited->answer(Result::Cancel);  // to "Try Again?"
        s.reset();
        open();
        s->pbtNew[5]->setEnabled(true);
        s->pbtNew[5]->click();
        limited->restore();
        EXPECT_EQ(readFile(target), previous);
        EXPECT_FALSE(s->pbtNew[6]->isEnabled());
        const auto b = limited->requestsOf<dialogs::MessageBoxRequest>();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[1].title, "Save File Disk Error");
        EXPECT_EQ(b[1].text.rfind(c.diskBox + target.string() + "\r", 0), 0u) << b[1].text;
        for (const auto& e : fs::directory_iterator(home->path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    std::signal(SIGXFSZ, previousHandler);
    // And a backup that succeeds replaces the previous one whole.
    const fs::path target = backupPath("write.vlv");
    s.reset();
    script->reset();
    script->answer(Result::OK).answerFile(target.string());
    open();
    s->pbtNew[5]->setEnabled(true);
    s->pbtNew[5]->click();
    EXPECT_EQ(readFile(target), std::string(3000, 'K') + "\r\n");
    EXPECT_TRUE(s->pbtNew[6]->isEnabled());
}

TEST_F(WizardTest, CloseStoresTheStartupChoiceAndHelpOpensItsTopic) {
    g.gCommMode = kOffLine;
    g.gNoStartupWizard = 0;
    open();
    EXPECT_EQ(s->chkNoShow->value(), 0);
    s->chkNoShow->setValue(1);
    s->pbtHelp->click();
    const auto help = script->requestsOf<dialogs::HelpRequest>();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].contextId, 1880u);
    s->close();
    EXPECT_FALSE(s->isLoaded());
    EXPECT_EQ(g.gNoStartupWizard, 1);
    EXPECT_EQ(g.gWizardActive, 0);
    open();
    EXPECT_EQ(s->chkNoShow->value(), 1);
    s->chkNoShow->setValue(0);
    s->pbtExit->click();
    EXPECT_EQ(g.gNoStartupWizard, 0);
}

} // namespace
} // namespace tunedeck::configurator::test
