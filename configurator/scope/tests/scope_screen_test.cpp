// The scope screen offscreen against the simulated serial drive on a pseudo-terminal: the
// record runs' traffic, Cancel and close during a wait, off-line quiet, the settings kept
// between openings, the CSV buttons, and pictures of the screen to look at.
#include "scope/frmPCScope2.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <qcustomplot.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <initializer_list>
#include <memory>

#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "controller_sim.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "platform/clock.h"
#include "pty_pair.h"
#include "scope/recording_text.h"
#include "sim/serial.h"
#include "testkit/testkit.h"

namespace tunedeck::configurator::test {
namespace {
using namespace std::chrono_literals;
constexpr int kCom = 4;

class ScopeScreenTest : public testkit::ScreenFixture {
protected:
    // A wait that sees nothing for 400 ms of real time jumps to its deadline: the drive still
    // answers in time on a busy machine.
    testkit::SimulatorClock vclock{400ms};
    clock::ScopedClock scopedClock{vclock};
    ControllerSim api;
    std::unique_ptr<ScopedVqApi> scopedApi;
    std::unique_ptr<sim::SerialDriveSim> drive;
    std::unique_ptr<serial::test::ScopedComPath> com;
    std::unique_ptr<frmPCScope2> screen;
    QTimer motor;  // the drive's model runs on while the screen waits

    void SetUp() override {
        ScreenFixture::SetUp();
        scopedApi = std::make_unique<ScopedVqApi>(api.api());
        api.clock = &vclock;
        sim::SerialDriveSim::Options o;
        o.clock = &vclock;
        o.modelTime = false;
        drive = std::make_unique<sim::SerialDriveSim>(o);
        drive->start();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, drive->slavePath());
        g.gCurrentDevice = ControllerSim::kSerialAxis;
        g.gControllerType = kSerialDrive;
        g.gCommMode = kOnLine;
        g.gFirmwareVersion = 350;
        g.gAmplifierType = 2;
        g.gOpmode = 1;
        // The program's start values of the scope settings, with 16 samples and "Immediate".
        g.gScopeRate = 2;
        g.gScopeSamples = 6;
        g.gScopeChanA = 5;
        g.gScopeChanB = 4;
        g.gScopeChanC = 7;  // "NONE"
        g.gScopeAutoScale = 1;
        g.gScopeTrigger = 8;
        g.gScopeTrigSlope = 0;
        g.gScopeTrigBit = 1;
        g.gScopeTrigLevel = 1;
        g.gRecordingText.clear();
        g.gCsvFileName = "SAMPLE.CSV";
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{kCom}, 9600), 0);
        motor.setInterval(5);
        QObject::connect(&motor, &QTimer::timeout, [this] { model().advance(0.01); });
        screen = std::make_unique<frmPCScope2>(ctx);
    }
    void TearDown() override {
        motor.stop();
        if (screen && screen->isLoaded()) screen->unload();
        screen.reset();
        g.Comm1.setPortOpen(false);
        drive->stop();
        ScreenFixture::TearDown();
    }
    sim::DriveModel& model() { return drive->drive(0); }
    std::vector<std::string> commands() { return drive->commands(0); }
    void clearCommands() { drive->clearTranscript(); }
    // Runs `act` once the screen's record run waits.
    void whenWaiting(std::function<void()> act) {
        auto* t = new QTimer(screen.get());
        t->setInterval(5);
        QObject::connect(t, &QTimer::timeout, [this, t, act] {
            if (!screen->waiting()) return;
            t->stop();
            act();
        });
        t->start();
    }
    void grab(const char* name) {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
            screen->show();
            screen->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
        }
    }
};

TEST_F(ScopeScreenTest, RecordRunOnASerialDriveInTheDrivesWords) {
    screen->load();
    EXPECT_EQ(screen->cboTrigger->currentText(), "Immediate");
    EXPECT_EQ(screen->txtRate->text(), ".001");  // the scroll bar agrees: left as it is
    EXPECT_EQ(screen->lblTotalTime->text(), "0.016");
    clearCommands();
    motor.start();
    screen->pbtRecord_Click();
    motor.stop();

    auto c = commands();
    ASSERT_GE(c.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 6),
              (std::vector<std::string>{"RECRDY", "RECRDY", "RECING", "RECDONE",
                                        "RECORD 2 16 \"VCMD \"V", "RECTRIG \"IMM 0 0 1"}));
    EXPECT_EQ(c[6], "ACTIVE");
    EXPECT_EQ(c.back(), "GET");
    EXPECT_EQ(std::vector<std::string>(c.end() - 4, c.end() - 1),
              (std::vector<std::string>{"RECRDY", "RECING", "RECDONE"}));
    EXPECT_TRUE(boxes().empty());
    auto p = scope::parseRecording(g.gRecordingText);
    ASSERT_EQ(p.result, scope::ParsedRecording::Result::Ok);
    EXPECT_EQ(p.names, (std::vector<std::string>{"VCMD", "V"}));
    EXPECT_EQ(screen->Chart1->graphCount(), 2);
    EXPECT_EQ(screen->Chart1->graph(1)->name(), "V");
    EXPECT_EQ(screen->mSampleCount, 16);
    EXPECT_EQ(screen->txtStat[2]->text(), "N/A");  // channel C "NONE"
    EXPECT_NE(screen->txtStat[0]->text(), "N/A");
    EXPECT_TRUE(screen->lampLit(screen->imgRecDone));
    EXPECT_EQ(kit::backColor(*screen->pbtRecord), 0xC0C0C0u);
    grab("scope_serial_plot");
}

TEST_F(ScopeScreenTest, CancelDuringTheWaitEndsTheRunWithoutFetching) {
    g.gScopeTrigger = 0;       // V
    g.gScopeTrigLevel = 99999; // never reached
    screen->load();
    clearCommands();
    whenWaiting([this] { screen->pbtCancel->click(); });
    screen->pbtRecord_Click();
    auto c = commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "RECOFF"), 1);
    EXPECT_EQ(std::count(c.begin(), c.end(), "GET"), 0);
    // Cancel's own RECRDY and RECOFF, then the run's RECRDY finds nothing pending.
    auto off = std::find(c.begin(), c.end(), "RECOFF");
    ASSERT_NE(off, c.end());
    EXPECT_EQ(*(off - 1), "RECRDY");
    EXPECT_NE(std::find(off, c.end(), "RECRDY"), c.end());
    EXPECT_TRUE(g.gRecordingText.empty());
    EXPECT_FALSE(screen->waiting());
}

TEST_F(ScopeScreenTest, PendingRecordQuestionRefusedSendsNothingMore) {
    g.gScopeTrigger = 0;
    g.gScopeTrigLevel = 99999;
    screen->load();
    // A record left armed in the drive.
    int16_t err = 0;
    CommLibrary::SendCommand("RECORD 2 16 \"V", err, 0);
    CommLibrary::SendCommand("RECTRIG \"V 99999 0 1", err, 0);
    ASSERT_EQ(model().number("RECRDY"), 0);
    clearCommands();
    script->answer(dialogs::Result::Cancel);
    bool waited = false;  // a run that wrongly went on to wait is ended, not left hanging
    whenWaiting([&] {
        waited = true;
        screen->pbtCancel->click();
    });
    screen->pbtRecord_Click();
    EXPECT_FALSE(waited);
    EXPECT_EQ(commands(), (std::vector<std::string>{"RECRDY", "RECRDY", "RECING", "RECDONE"}));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Set Record");
    EXPECT_EQ(kit::backColor(*screen->pbtRecord), 0xC0C0C0u);
}

TEST_F(ScopeScreenTest, ClosingDuringTheWaitCancelsTheRecord) {
    g.gScopeTrigger = 0;
    g.gScopeTrigLevel = 99999;
    screen->load();
    clearCommands();
    whenWaiting([this] { screen->pbtExit->click(); });
    screen->pbtRecord_Click();
    auto c = commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "RECOFF"), 1);
    EXPECT_EQ(std::count(c.begin(), c.end(), "GET"), 0);
    EXPECT_EQ(c.back(), "PASSWORD");
    EXPECT_FALSE(screen->isLoaded());
}

// The screen's poll does not run inside a record run: between the arming and the end of
// the run the drive sees only the run's own reads, however often the poll's timer fires.
TEST_F(ScopeScreenTest, ThePollRestsWhileARecordRunWaits) {
    g.gScopeTrigger = 0;       // V
    g.gScopeTrigLevel = 99999; // never reached: the run waits until Cancel
    screen->load();
    screen->poll().setInterval(1);
    screen->startPolling();
    // A few passes of the poll before the run.
    ASSERT_TRUE(testkit::eventually([&] { return screen->poll().passes() >= 3; }));
    clearCommands();
    int seen = 0;
    auto* t = new QTimer(screen.get());
    t->setInterval(5);
    QObject::connect(t, &QTimer::timeout, [&, t] {
        if (!screen->waiting() || ++seen < 10) return;
        t->stop();
        screen->pbtCancel->click();
    });
    t->start();
    const int before = screen->poll().passes();
    screen->pbtRecord_Click();
    EXPECT_EQ(screen->poll().passes(), before);
    screen->poll().stop();
    auto c = commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "UNITS"), 0);
    auto trig = std::find_if(c.begin(), c.end(), [](const std::string& l) { return l.rfind("RECTRIG", 0) == 0; });
    ASSERT_NE(trig, c.end());
    EXPECT_EQ(std::count(c.begin(), c.end(), "RECOFF"), 1);
}

// The Play caption reads the leading number of the UNITS reply: "*Play" exactly for 1.
TEST_F(ScopeScreenTest, PlayCaptionFromTheLeadingNumberOfUnits) {
    screen->load();
    struct Case {
        const char* reply;
        const char* caption;
    } cases[] = {
        {"1", "*Play"},     {"1.0", "*Play"},  {"1e0", "*Play"}, {" 1", "*Play"},   {"1 counts", "*Play"},
        {"1xyz", "*Play"},  {"+1", "*Play"},   {"0", "Play"},    {"2", "Play"},     {"1.5", "Play"},
        {"10", "Play"},     {"1 0", "Play"},   {"-1", "Play"},   {"abc", "Play"},   {"", "Play"},
        {"x1", "Play"},     {"1", "*Play"},
    };
    for (const auto& c : cases) {
        model().rawReply("UNITS", c.reply);
        // UNITS is read once while the screen is open: each reply is read at a new opening.
        screen->unload();
        screen->load();
        screen->poll().pollOnce();
        EXPECT_EQ(screen->pbtPlay->text().toStdString(), c.caption) << '"' << c.reply << '"';
    }
    // A refused read shows "Play".
    sim::SerialFaults f;
    f.replies["UNITS"] = "\aE02 Value Out of Range";
    drive->setFaults(0, f);
    screen->unload();
    screen->load();
    screen->poll().pollOnce();
    EXPECT_EQ(screen->pbtPlay->text().toStdString(), "Play");
    drive->setFaults(0, {});
}

// UNITS changes only when the program writes it: the poll reads it once while the screen is
// open, and again at the next opening. A failed read is tried again at the next pass.
TEST_F(ScopeScreenTest, ThePollReadsUnitsOnceWhileOpen) {
    screen->load();
    clearCommands();
    for (int i = 0; i < 4; ++i) screen->poll().pollOnce();
    auto c = commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "UNITS"), 1);
    EXPECT_EQ(std::count(c.begin(), c.end(), "ACTIVE"), 4);
    screen->unload();
    sim::SerialFaults f;
    f.replies["UNITS"] = "\aE02 Value Out of Range";
    drive->setFaults(0, f);
    screen->load();
    clearCommands();
    screen->poll().pollOnce();
    drive->setFaults(0, {});
    model().rawReply("UNITS", "1");
    screen->poll().pollOnce();
    screen->poll().pollOnce();
    c = commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "UNITS"), 2);
    EXPECT_EQ(screen->pbtPlay->text().toStdString(), "*Play");
}

TEST_F(ScopeScreenTest, OffLineSendsNothing) {
    g.gCommMode = kOffLine;
    clearCommands();
    screen->load();
    screen->pbtRecord_Click();
    screen->pbtMoveRec_Click();
    screen->pbtCancel_Click();
    screen->pbtRecUpdate_Click();
    screen->pbtPlay_Click();
    screen->poll().pollOnce();
    screen->unload();
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(drive->received(0).empty());
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(screen->txtStat[0]->text(), "N/A");  // no plot: no statistics
}

TEST_F(ScopeScreenTest, SettingsAreKeptAcrossOpenings) {
    g.gCommMode = kOffLine;
    screen->load();
    screen->cboChanC->setListIndex(2);
    screen->cboTrigger->setListIndex(3);  // ICMD
    screen->optDir(1).setValue(true);
    screen->txtTrigLevel->setText("12.6");
    screen->txtRate->setText("0.00175");
    int key = 13;
    screen->txtRate_KeyPress(key);
    EXPECT_EQ(screen->txtRate->text(), "0.0020");
    EXPECT_EQ(screen->hsbRate->vbValue(), 4);
    screen->unload();
    EXPECT_EQ(g.gScopeTrigLevel, 13);
    EXPECT_EQ(g.gScopeTrigSlope, 1);

    screen->load();
    EXPECT_EQ(screen->cboChanC->listIndex(), 2);
    EXPECT_EQ(screen->cboTrigger->currentText(), "ICMD");
    EXPECT_TRUE(screen->optDir(1).value());
    EXPECT_EQ(screen->txtTrigLevel->text(), "13");
    EXPECT_EQ(screen->txtRate->text(), "0.0020");
    EXPECT_EQ(screen->lblTotalTime->text(), "0.032");
    EXPECT_FALSE(screen->lampLit(screen->imgRecDone));
}

TEST_F(ScopeScreenTest, CsvSaveAndLoadByteForByte) {
    g.gCommMode = kOffLine;
    screen->load();
    const std::string text =
        "VELTRA Recording\r\n3,2\r\n\"Time\",\"V\",\"ICMD\"\r\n 0,1,-1\r\n 0.001,2,0\r\n 0.002,3,12\r\n";
    g.gRecordingText = text;
    const std::string file = (home->path() / "rec.CSV").string();
    script->answerFile(file);
    screen->pbtCSV(1).click();
    EXPECT_EQ(g.gCsvFileName, file);
    g.gRecordingText.clear();
    script->answerFile(file);
    screen->pbtCSV(0).click();
    EXPECT_EQ(g.gRecordingText, text);
    EXPECT_EQ(screen->Chart1->graphCount(), 2);
    EXPECT_EQ(screen->txtStat[0]->text(), "1");  // Min of V
    // A file that cannot be read changes neither the name nor the text.
    script->answerFile((home->path() / "none.csv").string());
    script->answer(dialogs::Result::Cancel);
    screen->pbtCSV(0).click();
    EXPECT_EQ(g.gCsvFileName, file);
    EXPECT_EQ(g.gRecordingText, text);
}

// A recording that cannot be written whole (a full disk) is named with the step and the
// system's reason, and the file saved before stays as it was.
TEST_F(ScopeScreenTest, CsvSaveThatCannotBeWrittenNamesTheStepAndTheReason) {
    g.gCommMode = kOffLine;
    screen->load();
    screen->show();
    const std::string file = (home->path() / "rec.CSV").string();
    ASSERT_FALSE(scope::saveCsv(file, "old"));
    g.gRecordingText = "VELTRA Recording\r\n3,2\r\n\"Time\",\"V\",\"ICMD\"\r\n 0,1,-1\r\n 0.001,2,0\r\n";
    script->answerFile(file);
    script->answer(dialogs::Result::Cancel);
    {
        testkit::FileSizeLimit full(8);
        QTest::mouseClick(&screen->pbtCSV(1), Qt::LeftButton);
    }
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Save File");
    EXPECT_EQ(boxes()[0].text, "Error writing the file: " + file + "\rFile too large\rTry Again?");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

// A recording that announces far more rows than it holds (45 bytes announcing 300030005
// samples; the largest count over six channels) is refused at once with the invalid plot data
// box, and the chart keeps nothing of it.
TEST_F(ScopeScreenTest, CsvAnnouncingRowsItDoesNotHoldGivesTheInvalidPlotDataBox) {
    g.gCommMode = kOffLine;
    screen->load();
    const std::string texts[] = {
        "MY RECORDING\r\n300030005,1\r\n\"Time\",\"V\"\r\n0,10\r\n",
        "RECORDING\r\n2147483647,1\r\n\"Time\",\"A\",\"B\",\"C\",\"D\",\"E\",\"F\"\r\n"
        "0,1,2,3,4,5,6\r\n",
    };
    ASSERT_EQ(texts[0].size(), 45u);
    for (const std::string& text : texts) {
        const std::string file = (home->path() / "short.CSV").string();
        ASSERT_FALSE(scope::saveCsv(file, text));
        const size_t before = boxes().size();
        script->answerFile(file);
        screen->pbtCSV(0).click();
        ASSERT_EQ(boxes().size(), before + 1);
        EXPECT_EQ(boxes().back().title, "Plot Data");
        EXPECT_NE(boxes().back().text.find("invalid plot data"), std::string::npos) << boxes().back().text;
        EXPECT_EQ(g.gRecordingText, text);  // kept as read, to be saved for analysis
    }
}

TEST_F(ScopeScreenTest, MoveRecordOnADisabledDriveAnsweredNoSendsNothingElse) {
    screen->load();
    clearCommands();
    script->answer(dialogs::Result::No);
    screen->pbtMoveRec_Click();
    EXPECT_EQ(commands(), (std::vector<std::string>{"ACTIVE"}));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "The Drive is in disable mode .\r\rIs it ok to enable the drive?");
}

// A drive whose enable state is garbage: the state is unknown, so Move, Record and Plot asks
// nothing, enables nothing and moves nothing.
TEST_F(ScopeScreenTest, MoveRecordOnAGarbledEnableStateSendsNothingElse) {
    screen->load();
    for (const char* garbage : {"abc", "99999999999999999999", "0abc"}) {
        SCOPED_TRACE(garbage);
        model().rawReply("ACTIVE", garbage);
        clearCommands();
        script->reset();
        screen->pbtMoveRec_Click();
        EXPECT_EQ(commands(), (std::vector<std::string>{"ACTIVE"}));
        EXPECT_TRUE(boxes().empty());
    }
    model().rawReply("ACTIVE", "");
}

// A step value typed as no number: the box says so, and the drive is neither asked, enabled
// nor armed to record a motion that never comes.
TEST_F(ScopeScreenTest, MoveRecordWithAStepValueThatIsNoNumberSendsNothing) {
    g.gTestCmdType = 2;
    screen->load();
    screen->show();
    screen->tbpRecord->selectPage(1);
    screen->panel->txtV2->selectAll();
    QTest::keyClicks(screen->panel->txtV2, "-1x0");
    clearCommands();
    QTest::mouseClick(screen->pbtMoveRec, Qt::LeftButton);
    EXPECT_TRUE(commands().empty()) << ::testing::PrintToString(commands());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].text.find("must be a number."), std::string::npos) << boxes()[0].text;
    EXPECT_EQ(screen->panel->txtV2->text(), "-1x0");
}

// A trigger level that is no number arms nothing, on a serial drive and on a SERCOS drive
// behind a controller: "3x0" or an empty box, then Record, gives the box naming the field
// (the text selected) and nothing reaches the far end; a number is armed as typed.
TEST_F(ScopeScreenTest, TriggerLevelThatIsNoNumberArmsNothing) {
    for (const bool sercos : {false, true}) {
        SCOPED_TRACE(sercos ? "SERCOS" : "serial");
        if (sercos) {
            g.gCurrentDevice = ControllerSim::kAxis;
            g.gControllerType = kSercosDrive;
            g.gScopeTrigger = 3;  // V on a controller's list
        } else {
            g.gScopeTrigger = 1;  // VCMD
        }
        g.gScopeTrigLevel = 99999;  // never reached: the armed run is cancelled while it waits
        screen->load();
        screen->show();
        ASSERT_EQ(screen->cboTrigger->currentText(), sercos ? "V" : "VCMD");
        QLineEdit* box = screen->txtTrigLevel;
        const std::string title = screen->windowTitle().toStdString();
        for (const char* typed : {"3x0", ""}) {
            SCOPED_TRACE(typed);
            testkit::typeOver(box, QString::fromLatin1(typed));
            clearCommands();
            api.commands.clear();
            const size_t shown = boxes().size();
            whenWaiting([this] { screen->pbtCancel->click(); });  // a run armed anyway ends
            QTest::mouseClick(screen->pbtRecord, Qt::LeftButton);
            EXPECT_TRUE(commands().empty()) << ::testing::PrintToString(commands());
            EXPECT_TRUE(api.commands.empty()) << ::testing::PrintToString(api.commands);
            ASSERT_EQ(boxes().size(), shown + 1);
            EXPECT_EQ(boxes().back().text, "Trig. Level must be a number.");
            EXPECT_EQ(boxes().back().title, title);
            EXPECT_EQ(box->selectedText().toStdString(), typed);
            EXPECT_EQ(kit::backColor(*screen->pbtRecord), 0xC0C0C0u);
        }
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, QStringLiteral("5"));
        clearCommands();
        api.commands.clear();
        whenWaiting([this] { screen->pbtCancel->click(); });
        QTest::mouseClick(screen->pbtRecord, Qt::LeftButton);
        if (sercos) {
            EXPECT_NE(std::find(api.commands.begin(), api.commands.end(), "WriteIDNValue Drive=1 IDN=32963 Value=5"),
                      api.commands.end())
                << ::testing::PrintToString(api.commands);
        } else {
            const auto c = commands();
            EXPECT_NE(std::find(c.begin(), c.end(), "RECTRIG \"VCMD 5 0 1"), c.end()) << ::testing::PrintToString(c);
        }
        screen->unload();
    }
}

// A sample time that is no number, entered with Enter: the box naming the field (the text
// selected), and nothing of it taken: the bar, the total time and the rate kept stay. A number
// is applied as before, rounded to the half millisecond.
TEST_F(ScopeScreenTest, SampleRateThatIsNoNumberIsNotApplied) {
    screen->load();
    screen->show();
    screen->activateWindow();  // the boxes get and lose the focus
    ASSERT_TRUE(testkit::eventually([&] { return screen->isActiveWindow(); }));
    QLineEdit* box = screen->txtRate;
    const std::string title = screen->windowTitle().toStdString();
    const QString bodeRate = screen->recBodeRate->text();
    for (const char* typed : {"3x0", ""}) {
        SCOPED_TRACE(typed);
        testkit::typeOver(box, QString::fromLatin1(typed));
        clearCommands();
        const size_t shown = boxes().size();
        QTest::keyClick(box, Qt::Key_Return);
        ASSERT_EQ(boxes().size(), shown + 1);
        EXPECT_EQ(boxes().back().text, "Sample Rate must be a number.");
        EXPECT_EQ(boxes().back().title, title);
        EXPECT_EQ(box->text().toStdString(), typed);
        EXPECT_EQ(box->selectedText().toStdString(), typed);
        EXPECT_EQ(screen->hsbRate->vbValue(), 2);
        EXPECT_EQ(screen->lblTotalTime->text(), "0.016");
        EXPECT_TRUE(commands().empty()) << ::testing::PrintToString(commands());
        // Leaving the box does not hand the typo to the Bode page's rate either.
        screen->pbtRecord->setFocus();
        EXPECT_EQ(screen->recBodeRate->text(), bodeRate);
    }
    const size_t shown = boxes().size();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QStringLiteral("0.002"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(boxes().size(), shown);
    EXPECT_EQ(box->text(), "0.0020");
    EXPECT_EQ(screen->hsbRate->vbValue(), 4);
    EXPECT_EQ(screen->lblTotalTime->text(), "0.032");
    screen->pbtRecord->setFocus();
    EXPECT_EQ(screen->recBodeRate->text(), "0.0020");
    screen->unload();
    EXPECT_EQ(g.gScopeRate, 4);

    // A refused rate leaves the kept one as it was.
    screen->load();
    screen->show();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QStringLiteral("3x0"));
    QTest::keyClick(box, Qt::Key_Return);
    screen->unload();
    EXPECT_EQ(g.gScopeRate, 4);
}

// A sample time left in the box as no number, without Enter: Record and Move, Record and Plot
// arm nothing and send nothing, on a serial drive (which records at the bar's rate) and on a
// SERCOS drive (which is given the box's rate). A number left there records as before: the
// serial drive at the bar's rate, the SERCOS drive at the typed one.
TEST_F(ScopeScreenTest, SampleRateLeftAsNoNumberArmsNothing) {
    for (const bool sercos : {false, true}) {
        SCOPED_TRACE(sercos ? "SERCOS" : "serial");
        if (sercos) {
            g.gCurrentDevice = ControllerSim::kAxis;
            g.gControllerType = kSercosDrive;
            api.idns[32967] = "0";  // the recorder's status: ready, nothing recorded
        }
        g.gScopeTrigger = sercos ? 3 : 0;  // V, at a level never reached
        g.gScopeTrigLevel = 99999;
        screen->load();
        screen->show();
        QLineEdit* box = screen->txtRate;
        for (QPushButton* button : {screen->pbtRecord, screen->pbtMoveRec}) {
            SCOPED_TRACE(button->objectName().toStdString());
            box->setFocus();
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, QStringLiteral("3x0"));
            clearCommands();
            api.commands.clear();
            const size_t shown = boxes().size();
            whenWaiting([this] { screen->pbtCancel->click(); });  // a run armed anyway ends
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_TRUE(commands().empty()) << ::testing::PrintToString(commands());
            EXPECT_TRUE(api.commands.empty()) << ::testing::PrintToString(api.commands);
            ASSERT_EQ(boxes().size(), shown + 1);
            EXPECT_EQ(boxes().back().text, "Sample Rate must be a number.");
            EXPECT_EQ(box->selectedText(), "3x0");
            EXPECT_NE(kit::backColor(*button), 0xFFFFFFu);  // not left busy
        }
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, QStringLiteral("0.002"));
        clearCommands();
        api.commands.clear();
        const size_t shown = boxes().size();
        whenWaiting([this] { screen->pbtCancel->click(); });
        QTest::mouseClick(screen->pbtRecord, Qt::LeftButton);
        EXPECT_EQ(boxes().size(), shown);
        if (sercos) {
            EXPECT_NE(std::find(api.commands.begin(), api.commands.end(), "WriteIDNValue Drive=1 IDN=32957 Value=2000"),
                      api.commands.end())
                << ::testing::PrintToString(api.commands);
        } else {
            const auto c = commands();
            EXPECT_NE(std::find(c.begin(), c.end(), "RECORD 2 16 \"VCMD \"V"), c.end()) << ::testing::PrintToString(c);
        }
        screen->unload();
    }
}

// With a trigger that compares nothing (Immediate) a SERCOS drive does not use the level: the
// hidden level box is written when it holds a number, and left out when it holds none, so the
// drive keeps its own rather than the number the text starts with or 0. The record runs.
TEST_F(ScopeScreenTest, ImmediateTriggerLeavesOutALevelThatIsNoNumber) {
    g.gCurrentDevice = ControllerSim::kAxis;
    g.gControllerType = kSercosDrive;
    g.gScopeTrigger = 3;  // V
    g.gScopeTrigLevel = 7;
    api.idns[32967] = "0";  // the recorder's status: ready, nothing recorded
    screen->load();
    screen->show();
    QLineEdit* box = screen->txtTrigLevel;
    kit::ComboBox* trigger = screen->cboTrigger;
    auto chooseImmediate = [&] {
        trigger->setFocus();
        while (trigger->currentText() != "Immediate" && trigger->currentIndex() + 1 < trigger->count())
            QTest::keyClick(trigger, Qt::Key_Down);
        ASSERT_EQ(trigger->currentText(), "Immediate");
        EXPECT_FALSE(box->isVisible());
    };
    auto levelWrites = [&] {
        return std::count_if(api.commands.begin(), api.commands.end(),
                             [](const std::string& l) { return l.find("IDN=32963 ") != std::string::npos; });
    };
    auto record = [&] {
        clearCommands();
        api.commands.clear();
        whenWaiting([this] { screen->pbtCancel->click(); });
        QTest::mouseClick(screen->pbtRecord, Qt::LeftButton);
        EXPECT_TRUE(boxes().empty()) << boxes().back().text;
        EXPECT_NE(std::find(api.commands.begin(), api.commands.end(), "WriteIDNValue Drive=1 IDN=32962 Value=6"),
                  api.commands.end())
            << ::testing::PrintToString(api.commands);
    };
    chooseImmediate();
    record();
    EXPECT_NE(std::find(api.commands.begin(), api.commands.end(), "WriteIDNValue Drive=1 IDN=32963 Value=7"),
              api.commands.end())
        << ::testing::PrintToString(api.commands);

    for (const char* typed : {"3x0", ""}) {
        SCOPED_TRACE(typed);
        trigger->setFocus();
        while (trigger->currentText() != "V") QTest::keyClick(trigger, Qt::Key_Up);
        ASSERT_TRUE(box->isVisible());
        testkit::typeOver(box, QString::fromLatin1(typed));
        chooseImmediate();
        record();
        EXPECT_EQ(levelWrites(), 0) << ::testing::PrintToString(api.commands);
    }
}

TEST_F(ScopeScreenTest, MoveRecordEnablesArmsAndStartsTheStepTest) {
    g.gTestCmdType = 2;
    g.gStepT1 = 100;
    g.gStepV1 = 200;
    g.gStepT2 = 100;
    g.gStepV2 = -200;
    screen->load();
    clearCommands();
    script->answer(dialogs::Result::Yes);
    motor.start();
    screen->pbtMoveRec_Click();
    motor.stop();
    auto c = commands();
    ASSERT_GE(c.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 14),
              (std::vector<std::string>{"ACTIVE", "EN", "RECRDY", "RECRDY", "RECING", "RECDONE",
                                        "RECORD 2 16 \"VCMD \"V", "RECRDY", "RECING", "RECDONE",
                                        "RECTRIG \"IMM 0 0 1", "RECRDY", "RECING", "RECDONE"}));
    EXPECT_EQ(c[14], "STEP 100 200 100 -200");
    EXPECT_EQ(std::count(c.begin(), c.end(), "GET"), 1);
    EXPECT_EQ(screen->Chart1->graphCount(), 2);
    EXPECT_EQ(kit::backColor(*screen->pbtMoveRec), 0xC0C0C0u);
}

TEST_F(ScopeScreenTest, BodeRecordWrapsTheFetchInUnitsAndEndsTheMode) {
    screen->load();
    int16_t err = 0;
    CommLibrary::SendCommand("UNITS=1", err, 0);  // the drive works in its second unit set
    screen->mBodeRecordMode = -1;
    screen->pbtRecord->setText("*Record");
    screen->pbtMoveRec->setText("*Move, Record,\nand Plot");
    clearCommands();
    motor.start();
    screen->pbtRecord_Click();
    motor.stop();
    auto c = commands();
    auto get = std::find(c.begin(), c.end(), "GET");
    ASSERT_NE(get, c.end());
    EXPECT_EQ(std::vector<std::string>(get - 2, get), (std::vector<std::string>{"UNITS", "UNITS=1"}));
    // UNITS goes back to what it was; no empty UNITS assignment; the excitation off.
    EXPECT_EQ(std::vector<std::string>(get + 1, c.end()), (std::vector<std::string>{"UNITS=1", "PRBMODE=0"}));
    EXPECT_EQ(screen->mBodeRecordMode, 0);
    EXPECT_EQ(screen->pbtRecord->text(), "Record");
    EXPECT_EQ(screen->pbtMoveRec->text(), "Move, Record,\nand Plot");
}

TEST_F(ScopeScreenTest, EnlargeAndShowButtonsLayouts) {
    g.gCommMode = kOffLine;
    screen->load();
    screen->show();
    const auto px = [&](int twipsX, int twipsY) {
        return QSize(kit::twipsToPixelsX(twipsX, screen.get()), kit::twipsToPixelsY(twipsY, screen.get()));
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool enlarged;
        int controlTwips;
    };
    const std::vector<Step> steps = {
        {"enlarge", [&] { screen->pbtEnlarge->click(); }, true, 510},
        {"show buttons", [&] { screen->chkShowTools->click(); }, true, 3480},
        {"hide buttons", [&] { screen->chkShowTools->click(); }, true, 510},
        {"reduce", [&] { screen->pbtEnlarge->click(); }, false, 3480},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.act();
        EXPECT_EQ(screen->pbtEnlarge->text(), st.enlarged ? "Reduce Plot" : "Enlarge Plot");
        EXPECT_EQ(screen->pbtEnlarge->toolTip(),
                  st.enlarged ? "Click to Reduce the Plot Size" : "Click to Enlarge the Plot Size");
        EXPECT_EQ(screen->tbpRecord->isVisible(), !st.enlarged);
        EXPECT_EQ(screen->fraStat->isVisible(), st.enlarged);
        EXPECT_EQ(screen->chkShowTools->isEnabled(), st.enlarged);
        EXPECT_EQ(screen->Chart1->minimumSize(), st.enlarged ? px(9495, 6135) : px(7815, 3735));
        EXPECT_EQ(screen->fraControl->height(), kit::twipsToPixelsY(st.controlTwips, screen.get()));
    }
}

// A long recording of a position around two million counts, as a Bode record brings: the
// time labels stand apart at the chart's normal size and the value labels read in digits.
TEST_F(ScopeScreenTest, LongRecordingAxesAreReadable) {
    constexpr int kSamples = 512;
    g.gRecordingText = "VELTRA Recording\r\n" + std::to_string(kSamples) + ",1\r\n\"Time\",\"PFB\"\r\n";
    for (int k = 0; k < kSamples; ++k)
        g.gRecordingText += " " + std::to_string(k * 0.0005) + "," + std::to_string(2000000 + (k * 7) % 61) + "\r\n";
    g.gCommMode = kOffLine;
    g.gScopeChanB = 7;  // "NONE"
    screen->load();
    screen->show();
    screen->PlotRecording();
    ASSERT_TRUE(boxes().empty());
    QCoreApplication::processEvents();
    screen->Chart1->replot();  // laid out at its shown size
    grab("scope_long_recording");

    QCPAxis* x = screen->Chart1->xAxis;
    const QFontMetrics xfm(x->tickLabelFont());
    const QVector<double> xt = x->tickVector();
    const QVector<QString> xl = x->tickVectorLabels();
    ASSERT_GE(xt.size(), 3);
    for (int i = 1; i < xt.size(); ++i) {
        SCOPED_TRACE(xl[i - 1].toStdString() + " | " + xl[i].toStdString());
        const double apart = x->coordToPixel(xt[i]) - x->coordToPixel(xt[i - 1]);
        EXPECT_GT(apart, (xfm.horizontalAdvance(xl[i - 1]) + xfm.horizontalAdvance(xl[i])) / 2.0);
    }
    EXPECT_EQ(xl[0], "0.000");

    QCPAxis* y = screen->Chart1->yAxis;
    const QVector<double> yt = y->tickVector();
    const QVector<QString> yl = y->tickVectorLabels();
    ASSERT_GE(yt.size(), 2);
    const double pitch = yt[1] - yt[0];
    for (int i = 0; i < yt.size(); ++i) {
        SCOPED_TRACE(yl[i].toStdString());
        bool plain = false;
        const double v = yl[i].toDouble(&plain);
        EXPECT_TRUE(plain && !yl[i].contains('e', Qt::CaseInsensitive));
        EXPECT_NEAR(v, yt[i], pitch / 2);
        if (i > 0) {
            EXPECT_NE(yl[i], yl[i - 1]);
        }
    }
    const QFontMetrics yfm(y->tickLabelFont());
    EXPECT_GE(y->coordToPixel(yt[0]) - y->coordToPixel(yt[1]), yfm.height());
}

// The set-up page's boxes stand inside the page with room to spare at its right edge, where
// the page's frame is drawn: the "Total Time" box shows whole.
TEST_F(ScopeScreenTest, SetupPageBoxesStandInsideThePage) {
    g.gCommMode = kOffLine;
    screen->load();
    screen->show();
    QCoreApplication::processEvents();
    QWidget* page = screen->tbpRecord->page(0);
    ASSERT_NE(page, nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{screen->lblTotalTime, screen->cboSamples, screen->cboTrigger,
                                                      screen->txtRate, screen->hsbRate}) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
        EXPECT_GE(r.left(), 0);
        EXPECT_LE(r.right(), page->width() - 4);
    }
}

TEST_F(ScopeScreenTest, PicturesOfTheScreen) {
    g.gRecordingText =
        "VELTRA Recording\r\n40,2\r\n\"Time\",\"VCMD\",\"V\",\"I\"\r\n";
    for (int k = 0; k < 40; ++k)
        g.gRecordingText += " " + std::to_string(k * 0.001) + "," + std::to_string(k < 10 ? 0 : 500) +
                            "," + std::to_string(k < 10 ? 0 : 500 - 400 / (k - 8)) + "," +
                            std::to_string(k % 7 * 10) + "\r\n";
    g.gCommMode = kOffLine;
    g.gScopeChanC = 3;
    screen->load();
    screen->PlotRecording();
    EXPECT_TRUE(boxes().empty());
    grab("scope_setup_page");
    screen->pbtEnlarge_Click();
    grab("scope_enlarged");
    screen->pbtEnlarge_Click();
    g.gControllerType = kSercosDrive;
    screen->unload();
    screen->load();
    EXPECT_FALSE(screen->pbtTerm->isVisibleTo(screen.get()));
    EXPECT_EQ(screen->cboChanC->currentText(), "PRD");
    grab("scope_sercos");
}

}  // namespace
}  // namespace tunedeck::configurator::test
