// The serial drive's recorder through the communication layer, against the simulated drive on
// a pseudo-terminal: what goes on the line, the lamps, and the recording text fetched.
#include "comm_fixture.h"

#include "scope/recorder.h"
#include "scope/recording_text.h"

namespace tunedeck::scope {
namespace {
using configurator::test::SimDriveTest;

// The base fixture supplies the simulated drive, the globals g, the command log and the scripted
// boxes. Its SetUp has to run before start(). Base members are built before rec, which is why rec
// can take g in its initializer.
class SerialRecorderTest : public SimDriveTest {
protected:
    Recorder rec{g};
    std::vector<int> progress;

    void SetUp() override {
        SimDriveTest::SetUp();
        start();
        rec.onProgress = [this](int p) { progress.push_back(p); };
    }
    // Channels and trigger are given by name, and the rate directly as a gap: 2 steps of 0.0005 s,
    // one sample each millisecond.
    RecordChoice choice() {
        RecordChoice c;
        c.gap = 2;
        c.samples = "16";
        c.chanA = "V";
        c.chanB = "ICMD";
        c.chanC = "NONE";
        c.trigger = "Immediate";
        c.preTrig = "0";
        return c;
    }
    // The drive's model runs on when the test says so.
    void runDrive(double seconds) { model().advance(seconds); }
};

TEST_F(SerialRecorderTest, RecordLampsAndFetchInTheDrivesWords) {
    RecordChoice c = choice();
    // RECORD settles rate, length and channels and RECTRIG then sets the trigger; the tests that
    // arm a record send them in this order.
    ASSERT_TRUE(rec.SendSerialRecord(c));
    ASSERT_TRUE(rec.SendSerialRectrig(c));
    rec.UpdateRecordStatus();
    // 16 samples at 1 ms take 16 ms, so the record is complete well within 0.1 s.
    runDrive(0.1);
    rec.UpdateRecordStatus();
    EXPECT_TRUE(rec.lamps.done);
    EXPECT_FALSE(rec.lamps.recording);
    rec.GetSerialRecording();

    // Each status update asks three questions in a fixed order, so the two updates account for six
    // lines. The whole recording then comes with a single GET. Channel C, being NONE, puts no word
    // in RECORD.
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "RECORD 2 16 \"V \"ICMD", "RECTRIG \"IMM 0 0 1", "RECRDY", "RECING",
                              "RECDONE", "RECRDY", "RECING", "RECDONE", "GET"}));
    EXPECT_TRUE(shown().empty());
    auto p = parseRecording(g.gRecordingText);
    ASSERT_EQ(p.result, ParsedRecording::Result::Ok) << g.gRecordingText;
    EXPECT_EQ(p.samples, 16);
    EXPECT_EQ(p.gap, 2);
    EXPECT_EQ(p.names, (std::vector<std::string>{"V", "ICMD"}));
    EXPECT_EQ(rec.sampleCount, 16);
    EXPECT_EQ(g.gRecordingText.substr(0, 39), "RECORDING\r\n16,2\r\n\"Time\",\"V\",\"ICMD\"\r\n 0,");
    // Times on this road lack the leading zero: .001 here, 0.001 in the SERCOS text.
    EXPECT_NE(g.gRecordingText.find("\r\n .001,"), std::string::npos);
    // Progress from 0 to the last line, then the frame hidden.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0);
    // 15 of 16 is 93.75 percent, rounded to 94, so unlike the SERCOS fetch this one does not show
    // 100 before the -1.
    EXPECT_EQ(progress[progress.size() - 2], 94);  // 15 of 16 lines before the last one
    EXPECT_EQ(progress.back(), -1);
}

TEST_F(SerialRecorderTest, OutputOneAndStateTriggersReachTheDrive) {
    RecordChoice c = choice();
    // The channel is spelled with the digits zero and one, and has to reach the drive as O1 with a
    // letter.
    c.chanB = "01";
    c.chanC = "NONE";
    c.trigger = "IN1";
    // For an input trigger the last field of RECTRIG is the state waited for, here 0, and the
    // level field is sent as 0. The 4 between them is the pre-trigger count.
    c.stateZero = true;
    c.preTrig = "4";
    ASSERT_TRUE(rec.SendSerialRecord(c));
    ASSERT_TRUE(rec.SendSerialRectrig(c));
    EXPECT_EQ(commands(), (std::vector<std::string>{"RECORD 2 16 \"V \"O1", "RECTRIG \"IN1 0 4 0"}));
    // The input stands at 0: the chosen state triggers the record.
    runDrive(0.1);
    rec.UpdateRecordStatus();
    EXPECT_TRUE(rec.lamps.done);
    EXPECT_TRUE(shown().empty());
}

TEST_F(SerialRecorderTest, ArmingPutsOutTheDoneLampOfTheLastRecord) {
    // The lamps are lit by hand, so no earlier record is needed. The check follows both commands
    // and does not tell which of them clears the lamp.
    rec.lamps = {true, false, true};
    ASSERT_TRUE(rec.SendSerialRecord(choice()));
    ASSERT_TRUE(rec.SendSerialRectrig(choice()));
    EXPECT_FALSE(rec.lamps.done);
}

TEST_F(SerialRecorderTest, RefusedRecordIsReported) {
    RecordChoice c = choice();
    c.samples = "2048";
    // The answer is queued beforehand because the box opens inside SendSerialRecord.
    boxes->answer(dialogs::Result::OK);
    EXPECT_FALSE(rec.SendSerialRecord(c));
    EXPECT_EQ(shown().size(), 1u);
}

TEST_F(SerialRecorderTest, LampReplyOtherThanZeroOrOneLeavesTheLamp) {
    sim::SerialFaults f;
    // Only RECING gets a usable reply. The recording lamp changes from false to true while the
    // other two keep their values, which also shows that an unusable first reply does not stop the
    // later questions.
    f.replies["RECRDY"] = "2";
    f.replies["RECING"] = "1";
    f.replies["RECDONE"] = "7";
    drive->setFaults(0, f);
    rec.lamps = {true, false, true};
    rec.UpdateRecordStatus();
    EXPECT_TRUE(rec.lamps.ready);
    EXPECT_TRUE(rec.lamps.recording);
    EXPECT_TRUE(rec.lamps.done);
}

TEST_F(SerialRecorderTest, PendingTestAndCancel) {
    ASSERT_TRUE(rec.SendSerialRecord(choice()));
    RecordChoice c = choice();
    c.trigger = "V";
    c.trigLevel = "100000";  // never reached: the record stays pending
    ASSERT_TRUE(rec.SendSerialRectrig(c));
    // A pending test costs one RECRDY and a cancel one RECOFF. The comparison below skips the
    // first two commands, RECORD and RECTRIG, which armed the record.
    EXPECT_EQ(rec.RecordPending(false), true);
    EXPECT_TRUE(rec.CancelPendingRecord());
    EXPECT_EQ(rec.RecordPending(false), false);
    auto cmds = commands();
    EXPECT_EQ(std::vector<std::string>(cmds.begin() + 2, cmds.end()),
              (std::vector<std::string>{"RECRDY", "RECOFF", "RECRDY"}));
}

TEST_F(SerialRecorderTest, ShortReplyEndsInTheErrorBoxWithTheLinesKept) {
    sim::SerialFaults f;
    // The header promises 4 samples but two lines follow. sampleCount keeps the promised 4, so
    // after a failed fetch it is no count of the lines held.
    f.replies["GET"] = "RECORDING\r\n4,2\r\n\"V\"\r\n1\r\n2";
    drive->setFaults(0, f);
    rec.GetSerialRecording();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Get Plot Data");
    EXPECT_EQ(g.gRecordingText, "RECORDING\r\n4,2\r\n\"V\"\r\n1\r\n2\r\n");
    EXPECT_EQ(rec.sampleCount, 4);
}

TEST_F(SerialRecorderTest, ForeignHeaderIsIncompatible) {
    sim::SerialFaults f;
    // The count of 1 matches the single data line, so the first line alone makes this reply
    // unacceptable. The text is stored even so.
    f.replies["GET"] = "HELLO\r\n1,2\r\n\"V\"\r\n1";
    drive->setFaults(0, f);
    rec.GetSerialRecording();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, "Error - This data is incompatible with the TUNEDECK.");
    EXPECT_EQ(shown()[0].title, "PC SCOPE");
    EXPECT_EQ(g.gRecordingText, "HELLO\r\n1,2\r\n\"V\"\r\n1\r\n");
}

TEST_F(SerialRecorderTest, OffLineSendsNothing) {
    // SetUp has already gone through start(), so the mode is switched here, and both the command
    // log and the drive's own input must stay empty.
    g.gCommMode = configurator::kOffLine;
    rec.UpdateRecordStatus();
    rec.GetSerialRecording();
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(drive->received(0).empty());
}

}  // namespace
}  // namespace tunedeck::scope
