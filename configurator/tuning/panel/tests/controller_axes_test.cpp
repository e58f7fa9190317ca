// The Setup Motion page and the drive control buttons on controller axes, over the real device
// API library on the card road: a simulated card in this process answers with the controllers'
// command set, its SERCOS drive reached through the product-table libraries, or a VLSC axis.
// The controller's transcript is what is compared.
// The platform and simulator headers come before Qt's, whose "slots" keyword they use as a name.
#include "testkit/card_road_fixture.h"
#include "inproc.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include "scope/frmPCScope2.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <QTest>

#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/tabcontrol.h"
#include "platform/clock.h"
#include "platform/vbrt.h"
#include "platform/registry.h"
#include "testkit/testkit.h"

namespace tunedeck::configurator::test {
namespace {
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Each test calls start() first, acts on the screen or its panel, then compares the lines the
// controller logged. The screen is not built in the constructor because the road, SERCOS or VLSC,
// is chosen per test.
class ControllerAxesTest : public testkit::CardRoadFixture {
protected:
    ControllerAxesTest() : CardRoadFixture(true, 100ms) {}
    std::unique_ptr<frmPCScope2> screen;
    tuning::TuningPanel* panel = nullptr;

    // Builds the axis, fills the globals, loads the screen and only then enables the axis. The
    // globals must be set before the load, because the expected commands carry these very values:
    // jog 100, move 4096, step 200 and -200 for 100 each.
    void start(bool vlsc) {
        startAxis({.vlsc = vlsc, .axes = 4, .named = false});
        g.gCurrentAxisName = "A1";
        g.gLastController = 0;  // no controller scanned last: the axis's own one is used
        g.gTestCmdType = 2;
        g.gTestTorque = 50;
        g.gTorqueDirPlus = g.gJogDirPlus = 1;
        g.gJogSpeed = 100;
        g.gStepV1 = 200;
        g.gStepV2 = -200;
        g.gStepT1 = g.gStepT2 = 100;
        g.gMoveVelocity = 100;
        g.gMoveCounts = 4096;
        screen = std::make_unique<frmPCScope2>(ctx);
        panel = screen->panel.get();
        // The answer is queued before load() because the question comes up during it. Its box
        // stays in boxes(), so VLSC tests count one box more than they cause themselves.
        if (vlsc) script->answer(dialogs::Result::No);  // "sys.conmode" question
        screen->load();
        // Both the drive and the controller's axis are enabled, so the Move button finds an
        // enabled axis and asks nothing. Clearing the transcript afterwards leaves the load's own
        // traffic out of most comparisons.
        drive().command("EN");
        controller->execute("A1.enable=1");
        transcript->clear();
    }
    void TearDown() override {
        // A test may fail before the screen exists or is loaded, so both are checked. The step
        // mark is cleared first, so the unload does not meet a step still marked active.
        if (screen && screen->isLoaded()) {
            screen->mStepActive = 0;
            screen->unload();
        }
        // The screen was constructed on ctx, so it is destroyed before the base fixture takes its
        // own parts down.
        screen.reset();
        CardRoadFixture::TearDown();
    }
    Lines sent() { return transcript->lines(); }
    bool sentLine(const std::string& l) { return transcript->contains(l); }
    // The lines from the first one equal to `from` on.
    Lines from(const std::string& first) {
        Lines all = sent();
        auto it = std::find(all.begin(), all.end(), first);
        return Lines(it, all.end());
    }
    void grab(const char* name) {
        // Pictures are written only when TUNEDECK_GRAB_DIR is set; otherwise this does nothing and
        // the test's page stays as it was.
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
            screen->show();
            screen->tbpRecord->selectPage(1);
            screen->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
        }
    }
};

// The stop sequence: 32952 is written 1 and then 0, with the following mode set to 0 in between.
// Each IDN write has its own ?A1.dadd query before it. Lines are compared exactly, so the mix of
// writeidnvalue and WriteIDNValue matters.
const Lines kStopMotion = {"?A1.followingmode", "?A1.dadd", "writeidnvalue drive=1 idn=32952 value=1",
                           "A1.followingmode=0", "?A1.dadd", "writeidnvalue drive=1 idn=32952 value=0"};
// 32948 to 32951 take first velocity, first duration, second velocity and second duration, here
// 200, 100, -200 and 100 from start(). The write of 3 to 32952 must come last, as it starts the
// step with the values already stored.
const Lines kSercosStep = {"?A1.dadd", "WriteIDNValue Drive=1 IDN=32948 Value=200", "?A1.dadd",
                           "WriteIDNValue Drive=1 IDN=32949 Value=100", "?A1.dadd",
                           "WriteIDNValue Drive=1 IDN=32950 Value=-200", "?A1.dadd",
                           "WriteIDNValue Drive=1 IDN=32951 Value=100", "A1.fmode = 1", "?A1.dadd",
                           "writeidnvalue drive=1 idn=32952 value=3"};
// The first list is taken by value, so joining onto kStopMotion leaves the shared constant
// unchanged.
Lines join(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ControllerAxesTest, SercosMotionTextsReachTheDriveWhole) {
    start(false);
    // The cases run in order on one screen, so what one sets stays for the next. Plus jogs carry
    // the accelerations and minus jogs do not, which is the same rule the jogText table shows.
    const struct {
        std::function<void()> act;
        Lines sent;
    } cases[] = {
        {[&] { panel->pbtJogPlus->click(); },
         {"DriveCommand Axis=A1 Command=JOG 100 ACCELERATION=350000 DECELERATION=350000"}},
        {[&] {
             // A jog time other than 0 adds TimeJog; the minus button negates the speed, so 100 is
             // sent as -100.
             panel->txtJTime->setText("500");
             panel->pbtJogMinus->click();
         },
         {"DriveCommand Axis=A1 Command=JOG -100 TimeJog=500"}},
        {[&] {
             // Option 0 is the absolute move, ABS=1, and option 1 the relative one, ABS=0; the
             // count 4096 is the same in both.
             panel->optMoveType2(0).setValue(true);
             panel->pbtMove->click();
         },
         {"DriveCommand Axis=A1 Command=MOVE 4096 VCRUISE= 100 ABS=1 ACCELERATION=350000 DECELERATION=350000"}},
        {[&] {
             panel->optMoveType2(1).setValue(true);
             panel->pbtMove->click();
         },
         {"DriveCommand Axis=A1 Command=MOVE 4096 VCRUISE= 100 ABS=0 ACCELERATION=350000 DECELERATION=350000"}},
        {[&] { panel->pbtStep->click(); }, join(kStopMotion, kSercosStep)},
    };
    for (const auto& c : cases) {
        transcript->clear();
        c.act();
        EXPECT_EQ(sent(), c.sent);
    }
    EXPECT_TRUE(boxes().empty()) << boxes()[0].text;
    EXPECT_EQ(screen->mStepActive, 1);
    // Reading the drive's own variables proves that the IDN writes arrived there and were not
    // merely logged by the controller.
    EXPECT_EQ(drive().number("STEPVELOCITY1"), 200);
    EXPECT_EQ(drive().number("STEPDURATION2"), 100);
}

TEST_F(ControllerAxesTest, SercosMoveButtonRunsTheStepTestThenTheLamps) {
    start(false);
    screen->pbtManualMove->click();
    // The enable query comes before anything moves. The axis is enabled, so the stop and step
    // sequences follow without a question, and the closing IDN 32967 query comes only after the
    // step has started.
    EXPECT_EQ(sent(), join(join(Lines{"?A1.enable"}, kStopMotion),
                           join(kSercosStep, {"?A1.dadd", "?IDNValue(1,32967,7)"})));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(screen->mStepActive, 1);
    // The stop button stops and proceeds the axis and leaves the step marked active.
    transcript->clear();
    screen->pbtStop->click();
    // The axis no longer counts as stopped because a proceed follows the stop; those are the two
    // lines counted below.
    EXPECT_TRUE(controller->stopped("A1") == false);
    EXPECT_EQ(screen->mStepActive, 1);
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(ControllerAxesTest, SercosMoveButtonOnADisabledDrive) {
    const struct {
        dialogs::Result answer;
        Lines first;
        bool stepped;
    } cases[] = {
        {dialogs::Result::No, {"?A1.enable"}, false},
        {dialogs::Result::Yes, {"?A1.enable", "A1.enable=1"}, true},
    };
    start(false);
    for (const auto& c : cases) {
        // Disabled again in every round, since the Yes case leaves the axis enabled and a later
        // case would then get no question.
        controller->execute("A1.enable=0");
        transcript->clear();
        script->answer(c.answer);
        screen->pbtManualMove->click();
        Lines got = sent();
        ASSERT_GE(got.size(), c.first.size());
        // Only the head is compared, because after Yes the whole stop and step sequence follows.
        // Whether the step really started is checked through the write of 3 to 32952.
        EXPECT_EQ(Lines(got.begin(), got.begin() + long(c.first.size())), c.first);
        EXPECT_EQ(sentLine("writeidnvalue drive=1 idn=32952 value=3"), c.stepped);
        // Boxes add up over the rounds, so the newest one is checked.
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes().back().text, "The Drive is in disable mode .\r\rIs it ok to enable the drive?");
    }
}

TEST_F(ControllerAxesTest, RefusedStepValuesStartNoStep) {
    start(false);
    // The Move button takes the step texts unclamped: the drive refuses 40000.
    panel->txtV1->setText("40000");
    script->answer(dialogs::Result::OK);
    screen->pbtManualMove->click();
    // The values go out one at a time and the first refusal ends the chain: 32948 is sent with
    // 40000, then neither the duration in 32949 nor the start in 32952 follows.
    EXPECT_TRUE(sentLine("WriteIDNValue Drive=1 IDN=32948 Value=40000"));
    EXPECT_FALSE(sentLine("WriteIDNValue Drive=1 IDN=32949 Value=100"));
    EXPECT_FALSE(sentLine("writeidnvalue drive=1 idn=32952 value=3"));
    EXPECT_EQ(screen->mStepActive, 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Sercos Error");
    // Words in a step text never reach a command.
    transcript->clear();
    // A box that starts with a valid number is still refused as a whole; 200 is not picked out of
    // it. The second box in the count is the one for this text.
    panel->txtV1->setText("200 x");
    script->answer(dialogs::Result::OK);
    screen->pbtManualMove->click();
    EXPECT_FALSE(sentLine("writeidnvalue drive=1 idn=32952 value=3"));
    EXPECT_EQ(boxes().size(), 2u);
}

// Move, Record and Plot with a step box that holds no number: the box says so, and neither a
// recording is armed (to wait for a motion that never comes) nor the axis stopped or moved.
TEST_F(ControllerAxesTest, MoveRecordWithAStepBoxThatIsNoNumberArmsNothing) {
    start(false);
    screen->show();
    screen->tbpRecord->selectPage(1);
    // Selecting everything first makes the typed keys replace the old duration instead of adding
    // to it. Real key and mouse events are used here, so the screen is shown and page 1 selected
    // beforehand.
    panel->txtT1->selectAll();
    QTest::keyClicks(panel->txtT1, "3x0");
    transcript->clear();
    script->answer(dialogs::Result::OK);
    QTest::mouseClick(screen->pbtMoveRec, Qt::LeftButton);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].text.find("must be a number."), std::string::npos) << boxes()[0].text;
    // Queries may still be sent; only lines that write, execute or change the following mode are
    // ruled out. Lower case is needed because the commands are spelled both WriteIDNValue and
    // writeidnvalue.
    for (const auto& l : sent()) {
        const std::string lower = vbrt::LCase(l);
        EXPECT_EQ(lower.find("write"), std::string::npos) << l;
        EXPECT_EQ(lower.find("execute"), std::string::npos) << l;
        EXPECT_EQ(lower.find("followingmode"), std::string::npos) << l;
    }
    EXPECT_EQ(screen->mStepActive, 0);
    EXPECT_EQ(panel->txtT1->text(), "3x0");
}

TEST_F(ControllerAxesTest, VlscStepJogAndSmooth) {
    start(true);
    // Stops here if the axis was not recognised as VLSC, since the expected lines below hold for
    // that kind only.
    ASSERT_EQ(g.gControllerType, kVlscAxis);
    screen->tbpRecord->selectPage(1);
    EXPECT_EQ(panel->hsSmooth->vbMin(), -1);
    EXPECT_EQ(panel->hsSmooth->vbMax(), 100);
    EXPECT_TRUE(sentLine("?SMOOTH"));
    // Visibility is asked relative to the page, so the answer does not depend on the screen being
    // shown. A VLSC axis offers the smooth frame in place of the acceleration frame, the command
    // types and the mode button.
    EXPECT_TRUE(panel->fraSmooth->isVisibleTo(panel->pagMotion));
    EXPECT_FALSE(panel->fraAccel->isVisibleTo(panel->pagMotion));
    EXPECT_FALSE(panel->optCommandType(0).isVisibleTo(panel->pagMotion));
    EXPECT_FALSE(panel->pbtOpmode->isVisibleTo(panel->pagMotion));
    grab("tuning_motion_vlsc");

    transcript->clear();
    panel->pbtStep->click();
    // A VLSC axis gets plain variable assignments without address queries. The order differs from
    // SERCOS too: both velocities, then both durations, with STOP before them and step last.
    EXPECT_EQ(sent(), (Lines{"STOP", "StepVelocity1=200", "StepVelocity2=-200", "StepDuration1=100",
                             "StepDuration2=100", "step"}));
    EXPECT_EQ(screen->mStepActive, 1);

    transcript->clear();
    panel->txtSACC->setText("1000");
    panel->pbtJogPlus->click();
    // Only the acceleration box was changed, so the deceleration keeps its 350000.
    EXPECT_EQ(sent(), (Lines{"JOG 100 ACCELERATION=1000 DECELERATION=350000"}));

    // Words typed into an acceleration box never reach the controller.
    transcript->clear();
    // Put into the command unchecked, this text would add a second DECELERATION. Jog and move each
    // refuse it with a box of their own, which with the one from the load makes three.
    panel->txtSACC->setText("1000 DECELERATION=1");
    panel->pbtJogPlus->click();
    panel->optMoveType2(0).setValue(true);
    panel->pbtMove->click();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(boxes().size(), 3u);  // after the load's configuration-mode question

    // The smooth pair: clamped to -1..100, sent as a whole number.
    transcript->clear();
    panel->txtSmooth->setText("150");
    // 13 is the Enter key. The handler takes the key by reference and may change it, so it is set
    // again before the second call.
    int key = 13;
    panel->txtSmooth_KeyPress(key);
    EXPECT_EQ(panel->txtSmooth->text(), "100");
    panel->txtSmooth->setText("-5");
    key = 13;
    panel->txtSmooth_KeyPress(key);
    EXPECT_EQ(sent(), (Lines{"SMOOTH=100", "SMOOTH=-1"}));
    EXPECT_EQ(panel->hsSmooth->vbValue(), -1);

    // A refused step value starts no step.
    transcript->clear();
    panel->txtV1->setText("40000");
    script->answer(dialogs::Result::OK);
    screen->pbtManualMove->click();
    // The refused velocity is the last value that matters: the line is sent, the drive rejects it,
    // and the closing step command is held back.
    EXPECT_TRUE(sentLine("StepVelocity1=40000"));
    EXPECT_FALSE(sentLine("step"));
}

TEST_F(ControllerAxesTest, SercosAutoTuneEndings) {
    // The part common to every ending, up to the start command. 32953 takes the bandwidth 50,
    // 32954 the direction 1 chosen in the loop and 32955 the speed 350; the 3 written to 32956
    // starts the tune.
    const Lines head = {"?A1.en",
                        "?A1.dadd", "writeidnvalue drive=1 idn=32966 value=0",
                        "?A1.dadd", "?IDNValue(1,32967,7)",
                        "?A1.dadd", "WriteIDNValue Drive=1 IDN=32953 Value=50",
                        "?A1.dadd", "WriteIDNValue Drive=1 IDN=32954 Value=1",
                        "?A1.dadd", "WriteIDNValue Drive=1 IDN=32955 Value=350",
                        "?A1.dadd", "writeidnvalue drive=1 idn=32956 value=3"};
    // Sent after a tune that was started, however it ended: the procedure is cleared with 0 while
    // the following mode is 1, and the mode is then set to 0.
    const Lines restore = {"?A1.followingmode", "A1.followingmode=1", "?A1.dadd",
                           "writeidnvalue drive=1 idn=32956 value=0", "A1.followingmode=0"};
    const char* kFailed = "Sercos procedure failed.";
    const char* kNotStarted = "TUNEDECK was unable to successfully execute a Sercos procedure.";
    // The first script number is the count of polls still answered as running: 2 gives three
    // polls, the third seeing the end, and 1 gives two. A failing state query ends the wait at the
    // first poll, and a refused start is never polled.
    const struct {
        sim::ProcedureScript script;
        bool queriesFail;
        int polls;
        const char* box;  // first line, or nullptr
    } cases[] = {
        {{2, sim::ProcedureEnd::Done, false}, false, 3, nullptr},
        {{1, sim::ProcedureEnd::Error, false}, false, 2, kFailed},
        {{1, sim::ProcedureEnd::Done, true}, false, 0, kNotStarted},
        {{1, sim::ProcedureEnd::Done, false}, true, 1, kFailed},
    };
    start(false);
    for (const auto& c : cases) {
        controller->scriptProcedure(32956, c.script);
        controller->setStateQueriesFail(c.queriesFail);
        panel->optTuneDir(1).setValue(true);
        const size_t boxesBefore = boxes().size();
        // An answer is queued only for the endings that show a box, so none is left over for a
        // later round.
        if (c.box) script->answer(dialogs::Result::OK);
        transcript->clear();
        panel->pbtAutoTune->click();
        Lines want = head;
        for (int i = 0; i < c.polls; ++i) want.push_back("?idnstate(1,32956)");
        // A refused start leaves nothing running, so the transcript must end with the start
        // command and show no restoring lines.
        if (!c.script.refuseStart) want.insert(want.end(), restore.begin(), restore.end());
        EXPECT_EQ(sent(), want) << (c.box ? c.box : "done");
        if (c.box) {
            ASSERT_EQ(boxes().size(), boxesBefore + 1);
            EXPECT_EQ(boxes().back().title, "Sercos Procedure Error");
            EXPECT_EQ(boxes().back().text.substr(0, std::string(c.box).size()), c.box);
            // The box quotes the failed command on a line of its own, hence the carriage return on
            // both sides.
            EXPECT_NE(boxes().back().text.find("\r\"writeidnvalue drive=1 idn=32956 value=3\"\r"), std::string::npos);
        } else {
            EXPECT_EQ(boxes().size(), boxesBefore);
            EXPECT_EQ(drive().number("BW"), 50) << "the drive tuned with the bandwidth sent";
        }
        // Switched back so that the failure does not carry over into whatever is asked next.
        controller->setStateQueriesFail(false);
    }
    EXPECT_EQ(g.gTuneDir, 1);
}

TEST_F(ControllerAxesTest, SercosAutoTuneThatNeverEndsIsBounded) {
    start(false);
    // Replies come from the simulated card at once; a grace well above a busy machine's delay
    // keeps a slow reply from being taken for a silent one (time jumps only on waits that end).
    clock::VirtualClock fast{true, 500ms};
    clock::ScopedClock scoped{fast};
    const auto t0 = fast.now();
    controller->scriptProcedure(32956, {1, sim::ProcedureEnd::Never, false});
    script->answer(dialogs::Result::OK);
    panel->pbtAutoTune->click();
    // Measured on the virtual clock, so the five-minute limit passes without a real wait of that
    // length. The margin of ten seconds allows for the time the other commands take.
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(fast.now() - t0).count();
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 310);
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().text.substr(0, 24), "Sercos procedure failed.");
    // The restoring lines are sent after a time-out as well, down to the last one.
    EXPECT_EQ(sent().back(), "A1.followingmode=0");
    auto all = sent();
    const auto polls = std::count(all.begin(), all.end(), "?idnstate(1,32956)");
    // Over roughly 300 seconds these bounds mean one poll every 100 to 150 ms; a loop without a
    // pause or with a much longer one would fall outside them.
    EXPECT_GT(polls, 2000);
    EXPECT_LT(polls, 3100);
}

// With VLIM 30000 the tune speed may go to 21000, which the drive refuses.
class RefusedTuneTest : public ControllerAxesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedTuneTest, RefusedTuneValuesStartNoTune) {
    const bool vlsc = GetParam();
    start(vlsc);
    // An empty string means that the drive took the preset. The limits are then read anew, and the
    // bar's maximum becomes 70 percent of VLIM: 30000 gives 21000.
    ASSERT_EQ(drive().preset("VLIM", "30000"), "");
    screen->SetupMotionLimits();
    ASSERT_EQ(panel->hsbTuneSpeed->vbMax(), 21000);
    // 20000 lies within the bar, so it is not clamped and it is the drive that has to refuse it.
    panel->txtTuneSpeed->setText("20000");
    transcript->clear();
    script->answer(dialogs::Result::OK);
    panel->pbtAutoTune->click();
    if (vlsc) {
        // The speed is the last value before the start, so a refusal shows as a transcript that
        // ends with TUNEVELOCITY and has no TUNE.
        EXPECT_EQ(sent(), (Lines{"?A1.en", "TUNEBW=50", "TUNEROTDIR=0", "TUNEVELOCITY=20000"}));
    } else {
        EXPECT_TRUE(sentLine("WriteIDNValue Drive=1 IDN=32955 Value=20000"));
        EXPECT_FALSE(sentLine("writeidnvalue drive=1 idn=32956 value=3"));
    }
    EXPECT_FALSE(boxes().empty());
}
// Bool() runs the test with false for the SERCOS axis and with true for the VLSC axis.
INSTANTIATE_TEST_SUITE_P(SercosAndVlsc, RefusedTuneTest, ::testing::Bool());

TEST_F(ControllerAxesTest, VlscAutoTuneOrder) {
    start(true);
    panel->txtTuneBW->setText("55");
    panel->optTuneDir(1).setValue(true);
    panel->pbtAutoTune->click();
    // The three values must be in the drive before TUNE starts it. The speed box was not touched
    // and sends its 350.
    EXPECT_EQ(sent(), (Lines{"?A1.en", "TUNEBW=55", "TUNEROTDIR=1", "TUNEVELOCITY=350", "TUNE"}));
    EXPECT_EQ(drive().number("BW"), 55);
}

} // namespace
} // namespace tunedeck::configurator::test
