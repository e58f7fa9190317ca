// The tuning panel's frame and Setup Motion page on the scope screen, offscreen against the
// simulated serial drive on a pseudo-terminal: the page offer, the test motions' texts as the
// drive received them, the limits read from the drive, the profile options, the Move and Stop
// buttons, and off-line quiet. Pictures of the page for each device kind.
#include "serial_screen.h"

namespace tunedeck::configurator::test {
namespace {

TEST_F(SetupMotionTest, PageOfferByAmplifierKindModeAndFirmware) {
    // perRow is eight less the hidden ones of pages 3 and 7: the first row hides both and gets 6,
    // the fourth hides neither and gets 8. Rows two and three differ only in firmware, 340 against
    // 339, and so pin the lowest version that offers page 7. Rows four and five differ only in
    // gSweeplotInstalled, where 0 takes page 7 away.
    const struct {
        int16_t amp, kind, opmode;
        float fw;
        int16_t sweeplot;
        bool hidden3, hidden7;
        int perRow;
    } cases[] = {
        {1, kSerialDrive, 8, 350, -1, true, true, 6},
        {2, kSerialDrive, 2, 340, -1, true, false, 7},
        {2, kSerialDrive, 2, 339, -1, true, true, 6},
        {2, kSerialDrive, 8, 350, -1, false, false, 8},
        {2, kSerialDrive, 8, 350, 0, false, true, 7},
        {2, kSerialDrive, 3, 350, 0, true, true, 6},
        {2, kSercosDrive, 2, 350, -1, false, true, 7},
        {2, kVlscAxis, 0, 350, -1, false, true, 7},
    };
    // Off-line the operating mode comes from gOpmode, so each row can set it without touching the
    // drive. The empty transcript after the loop proves that nothing was asked.
    g.gCommMode = kOffLine;
    for (const auto& c : cases) {
        g.gAmplifierType = c.amp;
        g.gControllerType = c.kind;
        g.gOpmode = c.opmode;
        g.gFirmwareVersion = c.fw;
        g.gSweeplotInstalled = c.sweeplot;
        screen->ConfigureTabs();
        kit::TabControl* t = screen->tbpRecord;
        EXPECT_EQ(t->pageHidden(3), c.hidden3) << c.amp << " " << c.kind << " " << c.opmode << " " << c.fw;
        EXPECT_EQ(t->pageHidden(7), c.hidden7) << c.amp << " " << c.kind << " " << c.opmode << " " << c.fw;
        EXPECT_EQ(t->tabsPerRow(), c.perRow) << c.amp << " " << c.kind << " " << c.opmode << " " << c.fw;
        EXPECT_EQ(screen->mConfiguringTabs, 0);
    }
    EXPECT_TRUE(commands().empty());
    // On-line the serial drive's mode is read from the drive.
    g.gCommMode = kOnLine;
    // The last row left another controller kind and gOpmode at 0. The kind is put back here, while
    // the 8 that brings page 3 out is held by the drive alone.
    g.gControllerType = kSerialDrive;
    preset("OPMODE", "8");
    screen->ConfigureTabs();
    EXPECT_FALSE(screen->tbpRecord->pageHidden(3));
    EXPECT_EQ(commands(), (Lines{"OPMODE", "PCMDMODE"}));
}

TEST_F(SetupMotionTest, SerialMotionTextsAsTheDriveReceivedThem) {
    open();
    // The rows share one screen, so what a row types stays for the next ones. The jog time of 500
    // is set back to 0 in the row after it, and the MI choice still holds when the velocity
    // becomes 20000. A zero jog time or a zero second step time drops out of the text: with T2 at
    // 0, "STEP 100 200 100 -200" shrinks to "STEP 100 200". Torque is held to its bar, so 1500
    // goes as 1000 and -5 as 0.
    const struct {
        std::function<void()> setup;
        std::function<void()> act;
        Lines sent;
    } cases[] = {
        {[] {}, [&] { panel->pbtTorquePlus->click(); }, {"T 50"}},
        {[] {}, [&] { panel->pbtTorqueMinus->click(); }, {"T -50"}},
        {[&] { panel->txtTorque->setText("1500"); }, [&] { panel->pbtTorquePlus->click(); }, {"T 1000"}},
        {[&] { panel->txtTorque->setText("-5"); }, [&] { panel->pbtTorquePlus->click(); }, {"T 0"}},
        {[] {}, [&] { panel->pbtTorqueStop->click(); }, {"STOP"}},
        {[] {}, [&] { panel->pbtJogPlus->click(); }, {"J 100"}},
        {[&] { panel->txtJTime->setText("500"); }, [&] { panel->pbtJogMinus->click(); }, {"J -100 500"}},
        {[&] { panel->txtJTime->setText("0"); }, [&] { panel->pbtJogStop->click(); }, {"STOP"}},
        {[] {}, [&] { panel->pbtStep->click(); }, {"STEP 100 200 100 -200"}},
        {[&] { panel->txtT2->setText("0"); }, [&] { panel->pbtStep->click(); }, {"STEP 100 200"}},
        {[] {}, [&] { panel->pbtStepStop(0).click(); }, {"STOP"}},
        {[&] { panel->optMoveType2(0).setValue(true); }, [&] { panel->pbtMove->click(); }, {"MA 4096 100"}},
        {[&] { panel->optMoveType2(1).setValue(true); }, [&] { panel->pbtMove->click(); }, {"MI 4096 100"}},
        // The move sends its numbers unclamped.
        {[&] {
             // The refusal brings up a box, and its OK has to be queued before the button is
             // clicked.
             panel->txtMoveVel->setText("20000");
             script->answer(dialogs::Result::OK);  // the drive refuses it
         },
         [&] { panel->pbtMove->click(); },
         {"MI 4096 20000"}},
    };
    for (const auto& c : cases) {
        c.setup();
        // Cleared after the setup, so whatever a changed option sends by itself is not counted as
        // the button's text.
        clearCommands();
        c.act();
        EXPECT_EQ(commands(), c.sent) << (c.sent.empty() ? "" : c.sent[0]);
    }
    EXPECT_EQ(screen->mSuppressEvents, 0);
    // Only the refused move may have shown a box. A second one would mean that another row was
    // refused too.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].text.find("E02"), std::string::npos);
}

TEST_F(SetupMotionTest, ButtonsDirectionsAndBuildMotionCommand) {
    open();
    panel->pbtTorqueMinus->click();
    EXPECT_TRUE(panel->pbtTorqueMinus->value());
    EXPECT_FALSE(panel->pbtTorquePlus->value());
    EXPECT_FALSE(panel->pbtTorqueStop->value());
    // The gpbMoveDir buttons work in pairs, 0 and 1 for jog, 2 and 3 for torque, with the odd one
    // meaning minus. A click on either the torque button or its direction button must leave just
    // one of the pair set and the matching global in step.
    EXPECT_TRUE(panel->gpbMoveDir(3).value());
    EXPECT_FALSE(panel->gpbMoveDir(2).value());
    EXPECT_EQ(g.gTorqueDirPlus, 0);
    panel->gpbMoveDir(1).click();
    EXPECT_TRUE(panel->gpbMoveDir(1).value());
    EXPECT_FALSE(panel->gpbMoveDir(0).value());
    EXPECT_EQ(g.gJogDirPlus, 0);
    // The minus directions chosen above carry into these rows, which is why torque and jog come
    // out negative. Edits add up as well: the row that zeroes T2 still has the 152 left by 151.5,
    // giving "STEP 100 152".
    const struct {
        int type;
        std::function<void()> setup;
        std::string text;
    } cases[] = {
        {0, [] {}, "T -50"},
        {1, [] {}, "J -100"},
        {1, [&] { panel->txtJTime->setText("500"); }, "J -100 500"},
        {2, [] {}, "STEP 100 200 100 -200"},
        // Halves to even: 150.5 sets the bar to 150 and its change rewrites the text.
        {2, [&] { panel->txtV1->setText("150.5"); }, "STEP 100 150 100 -200"},
        {2, [&] { panel->txtV1->setText("151.5"); }, "STEP 100 152 100 -200"},
        {2, [&] { panel->txtT2->setText("0"); }, "STEP 100 152"},
        {3, [] {}, "MA 4096 100"},
    };
    for (const auto& c : cases) {
        panel->optCommandType(c.type).setValue(true);
        c.setup();
        EXPECT_EQ(panel->BuildMotionCommand(), c.text);
    }
    // By the time the text is built, the typed 151.5 has reached both the bar and the program-wide
    // value as 152, so all three agree.
    EXPECT_EQ(panel->hsbV1->vbValue(), 152);
    EXPECT_EQ(g.gStepV1, 152);
    // With all four types off there is no motion to build. Off-line the same state yields STOP, so
    // the communication mode decides before the chosen type does.
    for (int i = 0; i < 4; ++i) panel->optCommandType(i).setValue(false);
    EXPECT_EQ(panel->BuildMotionCommand(), "");
    g.gCommMode = kOffLine;
    EXPECT_EQ(panel->BuildMotionCommand(), "STOP");
}

TEST_F(SetupMotionTest, SliderPairsHoldTheirTextsToTheBars) {
    open();
    // Row order counts: "abc" expects the bar at 10 because the row before it typed 5, which was
    // raised to the bandwidth minimum of 10.
    const struct {
        QLineEdit* box;
        kit::ScrollBar* bar;
        const char* typed;
        const char* text;
        int value;
    } cases[] = {
        {panel->txtTuneBW, panel->hsbTuneBW, "150", "100", 100},
        {panel->txtTuneBW, panel->hsbTuneBW, "5", "10", 10},
        // Not a number: left as typed for correcting, the bar where it was.
        {panel->txtTuneBW, panel->hsbTuneBW, "abc", "abc", 10},
        {panel->txtV1, panel->hsbV1, "150.5", "150", 150},
        {panel->txtTorque, panel->hsbTorque, "1500", "1000", 1000},
        {panel->txtJog, panel->hsbJog, "250", "250", 250},
    };
    for (const auto& c : cases) {
        enter(c.box, c.typed);
        EXPECT_EQ(c.box->text(), c.text) << c.typed;
        EXPECT_EQ(c.bar->vbValue(), c.value) << c.typed;
    }
    // Out-of-range numbers are corrected silently; only the text that is no number may raise a
    // box.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Tune Bandwidth must be a number.");
    EXPECT_EQ(g.gTestTorque, 1000);
    EXPECT_EQ(g.gJogSpeed, 250);
    // The jog bar compares the whole text: "12abc" is replaced even where 12 is the value.
    panel->hsbJog->setVbValue(12);
    panel->txtJog->setText("12abc");
    panel->hsbJog->setVbValue(13);
    panel->hsbJog->setVbValue(12);
    EXPECT_EQ(panel->txtJog->text(), "12");
    // txtCounts: Enter stores; the toggle negates without storing.
    panel->txtCounts->setText("1000");
    int key = 13;
    panel->txtCounts_KeyPress(key);
    EXPECT_EQ(g.gMoveCounts, 1000);
    panel->pbtChangeDir_Click();
    EXPECT_EQ(panel->txtCounts->text(), "-1000");
    panel->pbtChangeDir_Click();
    EXPECT_EQ(panel->txtCounts->text(), "1000");
    // Enter in these boxes and the direction toggle work on the screen and the globals alone.
    // Sending is left to the motion buttons.
    EXPECT_TRUE(commands().empty());
}

TEST_F(SetupMotionTest, MotionLimitsFromVlimAndIlim) {
    // vMax is VLIM itself, and the tuning speed ends at 70 percent of it but not below 350: 3000
    // gives 2100, while 400 would give 280 and is raised to 350, so its range shrinks to "350 to
    // 350". A stored second step velocity outside the range is pulled in, as -5000 becomes -3000.
    const struct {
        const char *vlim, *ilim;
        int16_t motor;
        int v2Start;
        int vMax, v2, tuneMax;
        const char *stepTip, *tuneTip;
        int torqueMax;
        const char* torqueTip;
    } cases[] = {
        {"3000", "800", 0, -200, 3000, -200, 2100, "-3,000 to 3,000 rpm", "350 to 2100 rpm", 800, "0 to 800"},
        {"3000", "800", 0, -5000, 3000, -3000, 2100, "-3,000 to 3,000 rpm", "350 to 2100 rpm", 800, "0 to 800"},
        {"400", "30", 2, -200, 400, -200, 350, "-400 to 400 mm/sec", "350 to 350 mm/sec", 1000,
         "T % of DIPEAK x 0.1"},
    };
    for (const auto& c : cases) {
        preset("VLIM", c.vlim);
        preset("ILIM", c.ilim);
        g.gMotorType = c.motor;
        g.gStepV2 = static_cast<int16_t>(c.v2Start);
        // The limits are read during load, so each row needs a fresh screen once its presets and
        // globals are in place. The new screen is constructed before the assignment destroys the
        // old one, which has been unloaded by then, and panel must be taken again.
        screen = std::make_unique<frmPCScope2>(ctx);
        panel = screen->panel.get();
        screen->load();
        EXPECT_EQ(panel->hsbV1->vbMax(), c.vMax) << c.vlim;
        EXPECT_EQ(panel->hsbV1->vbMin(), -c.vMax);
        EXPECT_EQ(panel->hsbV2->vbValue(), c.v2) << c.vlim;
        EXPECT_EQ(panel->txtV2->text(), QString::number(c.v2));
        EXPECT_EQ(panel->hsbJog->vbMax(), c.vMax);
        EXPECT_EQ(panel->hsbMoveVel->vbMax(), c.vMax);
        EXPECT_EQ(panel->hsbTuneSpeed->vbMax(), c.tuneMax);
        EXPECT_EQ(panel->txtV1->toolTip(), c.stepTip);
        EXPECT_EQ(panel->txtTuneSpeed->toolTip(), c.tuneTip);
        EXPECT_EQ(panel->hsbTorque->vbMax(), c.torqueMax) << c.ilim;
        EXPECT_EQ(panel->txtTorque->toolTip(), c.torqueTip);
        screen->unload();
    }
    // Off-line nothing is read and the design ranges stay.
    g.gCommMode = kOffLine;
    screen = std::make_unique<frmPCScope2>(ctx);
    panel = screen->panel.get();
    clearCommands();
    screen->load();
    EXPECT_EQ(panel->hsbV1->vbMax(), 12000);
    EXPECT_EQ(panel->txtJog->toolTip(), "0 to 12,000 rpm");
    EXPECT_TRUE(commands().empty());
}

TEST_F(SetupMotionTest, CommandTypeSetsProfileOptionsWithoutSending) {
    preset("PROFMODE", "0");
    open();
    panel->optCommandType(3).setValue(true);  // Move: None is barred, Linear chosen silently
    // Lower-case "profmode" is the read made when a command type is chosen; a write has the form
    // "PROFMODE=n". Seeing the read alone proves that the switch from None to Linear stayed on the
    // screen.
    EXPECT_EQ(commands(), (Lines{"profmode"}));
    EXPECT_TRUE(panel->optPROFMODE(1).value());
    EXPECT_FALSE(panel->optPROFMODE(0).isEnabled());
    EXPECT_TRUE(panel->optPROFMODE(2).isEnabled());
    EXPECT_TRUE(panel->fraAccel->isVisibleTo(panel->pagMotion));
    EXPECT_TRUE(panel->fra3DCommand[3]->isVisibleTo(panel->pagMotion));
    EXPECT_FALSE(panel->fra3DCommand[2]->isVisibleTo(panel->pagMotion));
    EXPECT_EQ(g.gTestCmdType, 3);
    // Back at zero, so the pick that follows counts as the user's own and is sent.
    EXPECT_EQ(screen->mSkipProfmodeClick, 0);
    // The user's next pick sends.
    clearCommands();
    panel->optPROFMODE(2).setValue(true);
    EXPECT_EQ(commands(), (Lines{"PROFMODE=2"}));
    EXPECT_TRUE(panel->txtPROFSCRV->isEnabled());
    panel->optCommandType(1).setValue(true);  // Jog: S-curve barred, Linear chosen silently
    EXPECT_TRUE(panel->optPROFMODE(1).value());
    EXPECT_FALSE(panel->optPROFMODE(2).isEnabled());
    // Screen and drive differ here on purpose: the option shows Linear while the drive keeps
    // S-curve, because a forced choice is not written.
    EXPECT_EQ(model().number("PROFMODE"), 2);
    panel->optCommandType(0).setValue(true);
    EXPECT_FALSE(panel->fraAccel->isVisibleTo(panel->pagMotion));
    // None disables the boxes and sends.
    clearCommands();
    // Step allows None, unlike Move, so the pick below is accepted. This choice contributes the
    // read and the pick contributes the write.
    panel->optCommandType(2).setValue(true);
    panel->optPROFMODE(0).setValue(true);
    EXPECT_EQ(commands(), (Lines{"profmode", "PROFMODE=0"}));
    EXPECT_FALSE(panel->txtACC->isEnabled());
    EXPECT_FALSE(panel->txtPROFSCRV->isEnabled());
}

TEST_F(SetupMotionTest, MoveButtonWithADisabledDrive) {
    struct Case {
        dialogs::Result answer;
        bool failEnable;
        Lines sent;
    };
    // Each row stops at a later or earlier point of the same path: ask ACTIVE, put the question,
    // send EN, send the motion, poll the recorder. Answering No ends it after the first read, and
    // a failed EN ends it before the motion. The motion is STEP because the fixture sets
    // gTestCmdType to 2.
    const Case cases[] = {
        {dialogs::Result::Yes, false, {"ACTIVE", "EN", "STEP 100 200 100 -200", "RECRDY", "RECING", "RECDONE"}},
        {dialogs::Result::No, false, {"ACTIVE"}},
        {dialogs::Result::Yes, true, {"ACTIVE", "EN"}},
    };
    open();
    for (const auto& c : cases) {
        int16_t err = 0;
        CommLibrary::SendCommand("DIS", err, 0);
        sim::SerialFaults f;
        if (c.failEnable) f.replies["EN"] = "\aE10 Drive Fault";
        drive->setFaults(0, f);
        // Cleared after the DIS above, which belongs to the preparation and not to what the button
        // sends.
        clearCommands();
        script->answer(c.answer);
        // Answers are used in order: the first goes to the question about enabling, this one to
        // the box that reports the failed EN.
        if (c.failEnable) script->answer(dialogs::Result::OK);
        screen->pbtManualMove->click();
        EXPECT_EQ(commands(), c.sent);
        drive->setFaults(0, {});
    }
}

// A drive answering garbage: its enable state is unknown, so Move asks nothing and moves
// nothing; garbled limits leave the ranges as they were, as failed reads do.
TEST_F(SetupMotionTest, GarbledRepliesMoveNothingAndKeepTheLimits) {
    preset("VLIM", "3000");
    preset("ILIM", "800");
    open();
    ASSERT_EQ(panel->hsbV1->vbMax(), 3000);
    ASSERT_EQ(panel->hsbTorque->vbMax(), 800);
    // Each text defeats a different careless parser: one has no digits, one is too large for a
    // 64-bit integer, and "0abc" starts with a 0 that could pass for a disabled drive and bring up
    // the enable question.
    for (const char* garbage : {"abc", "99999999999999999999", "0abc"}) {
        SCOPED_TRACE(garbage);
        for (const char* v : {"ACTIVE", "VLIM", "ILIM"}) model().rawReply(v, garbage);
        clearCommands();
        script->reset();
        screen->pbtManualMove->click();
        EXPECT_EQ(commands(), Lines{"ACTIVE"});
        EXPECT_TRUE(boxes().empty());
        // Called directly to read the limits again without a reload. The 3000 and 800 from the
        // good replies at load must survive.
        panel->SetupMotionLimits();
        EXPECT_EQ(panel->hsbV1->vbMax(), 3000);
        EXPECT_EQ(panel->hsbTorque->vbMax(), 800);
        for (const char* v : {"ACTIVE", "VLIM", "ILIM"}) model().rawReply(v, "");
    }
}

TEST_F(SetupMotionTest, StopButtonEndsTheBodeArming) {
    open();
    // The armed state is built by hand, with the flag, the asterisks on three captions and the
    // white button, so the test needs no real Bode recording.
    screen->mBodeRecordMode = -1;
    screen->pbtRecord->setText("*Record");
    screen->pbtMoveRec->setText("*Move, Record,\nand Plot");
    screen->pbtManualMove->setText("*Move");
    kit::setBackColor(*panel->pbtBodeRec, 0xFFFFFF);
    // Both start at 1, so the zeros expected below can only come from the Stop button.
    g.gAxisEnable = g.gSystemEnable = 1;
    screen->pbtStop->click();
    // This button sends K, whereas the stop buttons on the motion page send STOP.
    EXPECT_EQ(commands(), (Lines{"K"}));
    EXPECT_EQ(screen->mBodeRecordMode, 0);
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);
    EXPECT_EQ(screen->pbtRecord->text(), "Record");
    EXPECT_EQ(screen->pbtMoveRec->text(), "Move, Record,\nand Plot");
    EXPECT_EQ(screen->pbtManualMove->text(), "Move");
    EXPECT_EQ(kit::backColor(*panel->pbtBodeRec), 0xC0C0C0u);
}

TEST_F(SetupMotionTest, NoRawTextInAMotionCommand) {
    open();
    // A slider text that is no number sends no motion at all: it stays for correcting.
    panel->txtJog->setText("12abc");
    panel->pbtJogPlus->click();
    EXPECT_EQ(panel->txtJog->text(), "12abc");
    // This text begins with a valid number and goes on with a second command. Sent raw it would
    // pass "T 900" to the drive, and cut at the first blank it would run a torque nobody asked
    // for, so the whole text must be a number.
    panel->txtTorque->setText("50 T 900");
    panel->pbtTorquePlus->click();
    EXPECT_TRUE(commands().empty());
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].text, "Jog Speed must be a number.");
    EXPECT_EQ(boxes()[1].text, "Drive Torque must be a number.");
    script->reset();
    // Counts and move velocity must be numbers, else nothing is sent.
    clearCommands();
    panel->txtCounts->setText("4096 VCRUISE=9999");
    panel->pbtMove->click();
    panel->optCommandType(3).setValue(true);
    // Choosing the Move type reads the profile mode, and that read must not count against
    // BuildMotionCommand.
    clearCommands();
    EXPECT_EQ(panel->BuildMotionCommand(), "");
    EXPECT_TRUE(commands().empty());
    // One box comes from the Move button and one from BuildMotionCommand, so both ways to a motion
    // check the text.
    ASSERT_EQ(boxes().size(), 2u);
    // The field is called Position because the absolute move is chosen; for the relative move the
    // same box is reported as Distance.
    EXPECT_EQ(boxes()[0].text, "Position must be a number.");
    EXPECT_EQ(boxes()[0].title, panel->txtCounts->window()->windowTitle().toStdString());
}

TEST_F(SetupMotionTest, OffLineAndDemoSendNothingYetSetButtonsAndTexts) {
    // Both modes get their own screen and run through every button, so a send that is guarded for
    // one mode only would show up.
    for (int16_t mode : {kOffLine, kDemo}) {
        g.gCommMode = mode;
        screen = std::make_unique<frmPCScope2>(ctx);
        panel = screen->panel.get();
        clearCommands();
        screen->load();
        panel->txtTorque->setText("1500");
        panel->pbtTorqueMinus->click();
        EXPECT_EQ(panel->txtTorque->text(), "1000");
        EXPECT_TRUE(panel->pbtTorqueMinus->value());
        EXPECT_TRUE(panel->gpbMoveDir(3).value());
        panel->pbtJogPlus->click();
        EXPECT_TRUE(panel->pbtJogPlus->value());
        // No limits were read in these modes, so the bar keeps its design range and 99999 is held
        // to 12000.
        panel->txtV1->setText("99999");
        panel->pbtStep->click();
        EXPECT_EQ(panel->txtV1->text(), "12000");
        EXPECT_EQ(panel->hsbV1->vbValue(), 12000);
        panel->pbtMove->click();
        panel->pbtStepStop(0).click();
        panel->optPROFMODE(0).setValue(true);
        EXPECT_FALSE(panel->txtACC->isEnabled());
        screen->pbtManualMove->click();
        screen->pbtManualStop->click();
        screen->pbtStop->click();
        screen->optEnable(0).setValue(true);
        EXPECT_EQ(g.gAxisEnable, 0);
        int page = 1, unused = 0;
        screen->tbpRecord_TabPageActivate(page, unused);
        screen->tbpRecord_TabPageShown(1);
        panel->txtACC->pressEnter();
        // Enter takes the changed mark off the box even though no value could be sent.
        EXPECT_FALSE(panel->txtACC->isChanged());
        screen->unload();
        // Checked after the unload, so that is covered as well. The streamed message is evaluated
        // only when the check fails, so commands()[0] is not reached on an empty list.
        EXPECT_TRUE(commands().empty()) << mode << " " << commands()[0];
        EXPECT_TRUE(boxes().empty());
    }
}

TEST_F(SetupMotionTest, PageActivationReadsTheProfileAndLaysItOut) {
    preset("ACC", "20000");
    preset("DEC", "30000");
    preset("PROFSCRV", "40");
    // Motor type 2 switches the units to millimetres, and it must be set before the load and the
    // page activation that write the captions.
    g.gMotorType = 2;
    open();
    screen->tbpRecord->selectPage(1);
    EXPECT_EQ(commands(), (Lines{"ACC", "DEC", "PROFSCRV"}));
    EXPECT_EQ(panel->txtACC->text(), "20000");
    EXPECT_EQ(panel->txtDEC->text(), "30000");
    EXPECT_EQ(panel->txtPROFSCRV->text(), "40");
    EXPECT_EQ(panel->fra3DJogSpeed->title(), "Jog Speed (mm/sec)");
    EXPECT_EQ(panel->lblACCunits->text(), "mm/sec/sec");
    // After activation the step box carries the jog box's tip, while the load gives it a range
    // from minus to plus the limit.
    EXPECT_EQ(panel->txtV1->toolTip(), panel->txtJog->toolTip());
    EXPECT_TRUE(panel->optCommandType(3).isVisibleTo(panel->pagMotion));
    // A refused ACC shows the drive's value, black.
    clearCommands();
    panel->txtACC->setText("999999999");
    script->answer(dialogs::Result::OK);
    panel->txtACC->pressEnter();
    // The refused write is followed by a read, and the 20000 it returns replaces the typed number.
    EXPECT_EQ(commands(), (Lines{"ACC=999999999", "ACC"}));
    EXPECT_EQ(panel->txtACC->text(), "20000");
    EXPECT_FALSE(panel->txtACC->isChanged());
    grab("tuning_motion_serial");
    // Move is left chosen on purpose, so that the firmware change below has a selection to
    // replace.
    panel->optCommandType(3).setValue(true);
    panel->optMoveType2(1).setValue(true);
    grab("tuning_motion_serial_move");
    // Below 3.10 Move is not offered: Jog takes its place.
    g.gFirmwareVersion = 300;
    // Showing the page is enough to apply the firmware rule: the vanished Move choice falls back
    // to Jog, which in turn bars S-curve.
    screen->tbpRecord_TabPageShown(1);
    EXPECT_FALSE(panel->optCommandType(3).isVisibleTo(panel->pagMotion));
    EXPECT_TRUE(panel->optCommandType(1).value());
    EXPECT_FALSE(panel->optPROFMODE(2).isEnabled());
    EXPECT_EQ(panel->txtACC->toolTip(), "ACC (1 to 399,987)");
}

} // namespace
} // namespace tunedeck::configurator::test
