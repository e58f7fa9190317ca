// The operation-mode screen offscreen: the lists per device kind, family and firmware, the
// drive's mode shown with its tool tip, a pick on-line through the confirmed mode change (and
// declined), off-line into gOpmode with the off-line limits; a SERCOS drive closes it at once.
#include "motor/drive/frmOpmodeCfg.h"

#include "motor/drive/drive_rules.h"
#include "screen_fixture.h"
#include "kit/uiform.h"

#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

using dialogs::Result;

// Drives the operation-mode screen as a user would and checks both the list and what goes out to
// the device. Each test puts the drive's kind, family, firmware and communication mode in the
// globals or through a fixture helper, then calls open(), because the screen takes its list and
// selection from them. Picks then go to a serial drive, the simulated controller or, off-line,
// gOpmode. This subclass makes Form_Activate callable, so open() can run the activation step
// itself.
struct Opmode : frmOpmodeCfg {
    using frmOpmodeCfg::frmOpmodeCfg;
    using frmOpmodeCfg::Form_Activate;
};

class OpmodeTest : public DriveScreenTest {
protected:
    std::unique_ptr<Opmode> s;
    void TearDown() override {
        // The screen goes first, while the line and port that the base TearDown closes still
        // exist.
        s.reset();
        DriveScreenTest::TearDown();
    }
    void open() {
        s = std::make_unique<Opmode>(ctx);
        s->load();
        // A screen that closed itself during load is neither shown nor activated, but s still
        // points to it, so a test can ask for its state.
        if (!s->isLoaded()) return;
        s->show();
        s->Form_Activate();
        // With the timer stopped, no ACTIVE query can slip into a transcript at a random moment; a
        // test that wants one calls pollOnce().
        s->poll().stop();
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (int i = 0; i < s->cboOpmode->listCount(); ++i) out.push_back(s->cboOpmode->list(i).toStdString());
        return out;
    }
    std::string selected() const { return s->cboOpmode->currentText().toStdString(); }
    // A failed ASSERT here leaves only pick(), not the calling test, which runs on with the old
    // selection.
    void pick(const char* entry) { ASSERT_TRUE(s->cboOpmode->selectByText(QString::fromLatin1(entry))); }
};

TEST_F(OpmodeTest, ListsFollowKindFamilyAndFirmware) {
    struct Row {
        int16_t kind;
        int16_t family;
        float firmware;
        std::vector<std::string> list;
    };
    const std::vector<Row> rows = {
        {kSerialDrive, 1, 350, {"Analog Velocity", "Analog Torque"}},
        {kSerialDrive, 3, 200, {"Analog Velocity", "Analog Torque", "Serial Torque", "Serial Velocity"}},
        {kSerialDrive, 3, 310,
         {"Analog Velocity", "Analog Torque", "Serial Torque", "Serial Velocity", "Gear Mode", "Serial Position"}},
        {kSerialDrive, 4, 350,
         {"Analog Velocity", "Analog Torque", "Serial Torque", "Serial Velocity", "Gear Mode", "Serial Position",
          "Analog Position"}},
        {kVlscAxis, 3, 350, {"Digital Velocity", "Digital Position", "Analog Velocity"}},
    };
    for (const Row& r : rows) {
        // The list lengths 2, 4, 6, 7 and 3 all differ, so the size alone tells which row failed.
        SCOPED_TRACE(r.list.size());
        g.gCommMode = kOffLine;
        g.gControllerType = r.kind;
        g.gDriveFamily = r.family;
        g.gFirmwareVersion = r.firmware;
        open();
        EXPECT_EQ(entries(), r.list);
        EXPECT_FALSE(s->fra3DSysEnable->isVisibleTo(s.get()));
        EXPECT_TRUE(s->pbtTerminal->isVisibleTo(s.get()));
        EXPECT_TRUE(kit::textFits(*s->cboOpmode));
        s->pbtExit->click();
        EXPECT_FALSE(s->isLoaded());
    }
}

TEST_F(OpmodeTest, SerialDriveShowsItsModeAndChangesOnConfirmation) {
    // OPMODE 8 stands for two entries, and PCMDMODE decides between them: 1 gives Analog Position,
    // 0 gives Serial Position.
    serialDrive(3, "3.5.0", 350, {{"OPMODE", "8"}, {"PCMDMODE", "1"}});
    open();
    EXPECT_EQ(selected(), "Analog Position");
    EXPECT_EQ(s->cboOpmode->toolTip(), "OPMODE = 8, PCMDMODE = 1");
    grab(*s, "frmOpmodeCfg-serial");

    // Declined: nothing is sent and the list goes back to the drive's mode.
    clearSent();
    // The answer must be queued before the pick, which raises the question before it returns.
    script->answer(Result::No);
    pick("Serial Velocity");
    EXPECT_EQ(selected(), "Analog Position");
    // Both transcripts start with one read of the pair and end with another; after a No, no ACTIVE
    // query and no write come between them.
    EXPECT_EQ(sent(), (Lines{"OPMODE", "PCMDMODE", "OPMODE", "PCMDMODE"}));

    // Confirmed: the drive (not enabled) gets the mode, the list shows what it reports.
    clearSent();
    script->answer(Result::Yes);
    pick("Serial Position");
    EXPECT_EQ(sent(), (Lines{"OPMODE", "PCMDMODE", "ACTIVE", "OPMODE 8", "PCMDMODE=0", "OPMODE", "PCMDMODE"}));
    EXPECT_EQ(selected(), "Serial Position");
    EXPECT_EQ(s->cboOpmode->toolTip(), "OPMODE = 8, PCMDMODE = 0");
    // One box per pick: clearSent() empties the transcripts but not the recorded boxes, so index 1
    // is the confirmed change.
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "OPMODE Select");

    // The poll reads the enable state; Stop sends K.
    clearSent();
    s->poll().pollOnce();
    s->pbtStop->click();
    EXPECT_EQ(sent(), (Lines{"ACTIVE", "K"}));
}

TEST_F(OpmodeTest, ModesWithoutAnEntryLeaveTheListAlone) {
    serialDrive(3, "3.5.0", 350, {{"OPMODE", "5"}});
    open();
    EXPECT_EQ(s->cboOpmode->listIndex(), -1);
    EXPECT_TRUE(s->cboOpmode->toolTip().isEmpty());
}

TEST_F(OpmodeTest, OffLinePickIsStoredUnderTheOffLineLimits) {
    g.gCommMode = kDemo;
    g.gControllerType = kVlscAxis;
    g.gDriveFamily = 3;
    g.gOpmode = 2;
    open();
    EXPECT_EQ(s->cboOpmode->listIndex(), -1);
    pick("Digital Velocity");
    EXPECT_EQ(g.gOpmode, 2);  // 0 stored, the VLSC limits make it 2, which no entry has
    // The list keeps the picked entry although the stored 2 matches none.
    EXPECT_EQ(selected(), "Digital Velocity");

    // For a serial drive 2 does have an entry, so Serial Torque is stored unchanged.
    g.gControllerType = kSerialDrive;
    g.gOpmode = 3;
    open();
    EXPECT_EQ(selected(), "Analog Torque");
    pick("Serial Torque");
    EXPECT_EQ(g.gOpmode, 2);
    EXPECT_EQ(s->cboOpmode->toolTip(), "OPMODE = 2");
    s->optEnable(1).click();
    EXPECT_EQ(g.gAxisEnable, 1);
    grab(*s, "frmOpmodeCfg-offline");
    EXPECT_TRUE(controller.commands.empty());
}

TEST_F(OpmodeTest, VlscAxisGoesThroughTheController) {
    controllerAxis(kVlscAxis, 350);
    controller.values["opmode"] = "8";
    open();
    EXPECT_EQ(selected(), "Digital Position");
    controller.commands.clear();
    script->answer(Result::Yes);
    pick("Analog Velocity");
    // The mode is read, written as 1 and read again; the lines are compared exactly, including the
    // two spaces in the write.
    EXPECT_EQ(controller.commands, (Lines{"?opmode", "Opmode  1", "?opmode"}));
    EXPECT_EQ(selected(), "Analog Velocity");
    grab(*s, "frmOpmodeCfg-vlsc");
}

TEST_F(OpmodeTest, SercosDriveClosesTheScreenAtLoad) {
    controllerAxis(kSercosDrive, 350);
    open();
    EXPECT_FALSE(s->isLoaded());
    EXPECT_FALSE(s->isVisible());
}

TEST_F(OpmodeTest, TerminalRebuildsTheListForTheNewDrive) {
    g.gCommMode = kOffLine;
    // The start-up wizard holds this at -1 while it is open; here it brings up the one box
    // expected right after open().
    g.gWizardActive = -1;
    g.gControllerType = kSerialDrive;
    g.gDriveFamily = 3;
    g.gFirmwareVersion = 350;
    open();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "New Amplifier Startup");
    s->pbtTerminal->click();
    ASSERT_EQ(openings().size(), 1u);
    EXPECT_EQ(openings()[0].screen, "frmTerminal");
    // The list is the one of the drive as identified again (off-line: its defaults).
    EXPECT_EQ(entries().size(), drivecfg::opmodeChoiceList(g.gControllerType, g.gDriveFamily, g.gFirmwareVersion).size());
}

} // namespace
} // namespace tunedeck::configurator::test
