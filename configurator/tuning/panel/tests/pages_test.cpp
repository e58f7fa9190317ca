// The velocity and position gain pages, the filters page, the auto-tune and the save/print
// page's links on the serial road: what the drive received and what the pages show.
#include "serial_screen.h"

#include <QLabel>

#include "kit/uiform.h"

namespace tunedeck::configurator::test {
namespace {

// Adds page picking and key entry to the serial screen fixture. Tests preset the simulated drive
// and the globals, call open(), and compare the commands the drive received since the last
// clearCommands().
class PagesTest : public SetupMotionTest {
protected:
    // Page `p` becomes current as a user's pick (activation, then layout).
    void pick(int p) {
        // Going to page 0 first makes the pick a real change even when p is already current, so
        // the page is read again. The compensator test picks page 2 in every round and relies on
        // this.
        screen->tbpRecord->setActivePage(0);
        screen->tbpRecord->selectPage(p);
    }
    void key(QLineEdit* box, const QString& text) {
        box->setText(text);
        int k = 13;
        // Enter is passed on only for the five boxes whose handler is driveKeyPress; for other
        // boxes the text is merely set, and a test calls their own handler itself.
        if (box == panel->txtSmooth || box == panel->txtLPFHZ1 || box == panel->txtLPFHZ2 ||
            box == panel->txtNOTCHHZ || box == panel->txtNOTCHBW)
            panel->driveKeyPress(box, k);
    }
    // Asks only whether the control itself is hidden within its parent, so it also works when the
    // page or screen is not showing.
    bool shown(QWidget* w) { return w->isVisibleTo(w->parentWidget()); }
};

TEST_F(PagesTest, VelocityGainPageFollowsTheCompensator) {
    g.gOpmode = 8;
    // The order of the cases matters: the one for value 6 expects the frames left by value 3. The
    // frame numbers are places in the frames array below, so {5, 6, 7} means BW, LMJR and TF.
    const struct {
        const char* mode;  // nullptr: the read fails
        std::vector<int> frames;
        Lines reads;
        bool compfilt, filtEnabled;
    } cases[] = {
        {"0", {0, 1}, {"COMPMODE", "COMPFILT", "GV", "GVI"}, true, true},
        {"1", {2, 3, 4}, {"COMPMODE", "COMPFILT", "KV", "KVI", "KVFR"}, true, true},
        {"2", {5, 6, 7}, {"COMPMODE", "COMPFILT", "BW", "LMJR", "TF"}, true, true},
        {"4", {5, 6, 7}, {"COMPMODE", "COMPFILT", "BW", "LMJR", "TF"}, true, false},
        // Mode 3 hides every gain frame and reads GV only; the layout shows COMPFILT again.
        {"3", {}, {"COMPMODE", "COMPFILT", "GV"}, true, false},
        // Mode 7 changes no frame (those of mode 3 stay).
        {"6", {}, {"COMPMODE", "COMPFILT", "GV"}, true, false},
        {nullptr, {0, 1}, {"COMPMODE", "COMPFILT", "GV", "GVI"}, true, true},
    };
    open();
    for (const auto& c : cases) {
        // Starts empty in every round, so only the last case gives the drive a faulty COMPMODE
        // reply.
        sim::SerialFaults f;
        if (c.mode) preset("COMPMODE", c.mode);
        else f.replies["COMPMODE"] = "\aE01 Syntax Error";
        drive->setFaults(0, f);
        // Remembered because a failed read must leave the global alone, even though the page then
        // falls back to the GV and GVI frames.
        const int16_t before = g.gCompMode;
        clearCommands();
        pick(2);
        EXPECT_EQ(commands(), c.reads) << (c.mode ? c.mode : "failed");
        QGroupBox* const frames[] = {panel->fraGV, panel->fraGVI, panel->fraKV, panel->fraKVI,
                                     panel->fraKVFR, panel->fraBW, panel->fraLMJR, panel->fraTF};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(shown(frames[i]),
                      std::find(c.frames.begin(), c.frames.end(), i) != c.frames.end())
                << (c.mode ? c.mode : "failed") << " frame " << i;
        EXPECT_EQ(shown(panel->fraCOMPFILT), c.compfilt);
        EXPECT_EQ(panel->optCOMPFILT(0).isEnabled(), c.filtEnabled) << (c.mode ? c.mode : "failed");
        if (c.mode)
            EXPECT_EQ(g.gCompMode, std::atoi(c.mode));
        else
            EXPECT_EQ(g.gCompMode, before) << "a failed read keeps the last known mode";
        drive->setFaults(0, {});
    }
    EXPECT_TRUE(boxes().empty());
}

TEST_F(PagesTest, CompensatorChoiceSendsAndRefreshes) {
    open();
    pick(2);
    clearCommands();
    // Picked by the mode number stored with the entry, not by its row. The choice is sent,
    // COMPMODE is read back, and then only the gains of that mode are read.
    panel->cboCOMPMODE->selectByData(4);
    EXPECT_EQ(commands(), (Lines{"COMPMODE=4", "COMPMODE", "COMPFILT", "BW", "LMJR", "TF"}));
    EXPECT_EQ(g.gCompMode, 4);
    EXPECT_EQ(panel->txtVValue[5]->toolTip(), "BW (0 to 400)");
    EXPECT_EQ(panel->spnVValue(5).maximum(), 200) << "the table is not rebuilt";
    clearCommands();
    panel->cboCOMPMODE->selectByData(3);
    EXPECT_EQ(commands(), (Lines{"COMPMODE=3", "COMPMODE", "COMPFILT", "GV"}));
    EXPECT_FALSE(shown(panel->fraBW));
    // COMPFILT: sent; a refusal flips the option back without reading.
    clearCommands();
    panel->optCOMPFILT(1).setValue(true);
    EXPECT_EQ(commands(), (Lines{"COMPFILT=1"}));
    sim::SerialFaults f;
    f.replies["COMPFILT=0"] = "\aE02 Value Out of Range";
    drive->setFaults(0, f);
    clearCommands();
    script->answer(dialogs::Result::OK);
    // The refused option jumps back to 1 on the screen only. If that jump were sent as a new
    // choice, a COMPFILT=1 would follow in the list.
    panel->optCOMPFILT(0).setValue(true);
    EXPECT_EQ(commands(), (Lines{"COMPFILT=0"}));
    EXPECT_TRUE(panel->optCOMPFILT(1).value());
}

TEST_F(PagesTest, GainBoxesSendAsTypedAndUpDownsSendTheirValue) {
    open();
    pick(2);
    // GVI beyond the drive's range: refused, read back, black.
    clearCommands();
    // The text is sent unclamped and the drive refuses it, as 70000 is above 65535. The box then
    // takes the value read back, 100.
    panel->txtVValue[1]->setText("70000");
    script->answer(dialogs::Result::OK);
    int k = 13;
    panel->txtVValue_KeyPress(1, k);
    EXPECT_EQ(commands(), (Lines{"GVI=70000", "GVI"}));
    EXPECT_EQ(panel->txtVValue[1]->text(), "100");
    EXPECT_EQ(kit::foreColor(*panel->txtVValue[1]), 0u);
    // The handler sets the key to 0, which marks Enter as used.
    EXPECT_EQ(k, 0);
    // The up-down steps from the shown value and sends at once; at its limit nothing.
    panel->spnVValue(1).setValue(100);
    clearCommands();
    // One step is 5, so 100 becomes 105 and is sent without Enter.
    panel->spnVValue(1).up();
    EXPECT_EQ(commands(), (Lines{"GVI=105"}));
    // Both the up-down and its box are put on the maximum, so a step up changes nothing and must
    // send nothing.
    panel->spnVValue(1).setValue(65535);
    clearCommands();
    panel->txtVValue[1]->setText("65535");
    panel->spnVValue(1).up();
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(panel->txtVValue[1]->toolTip(), "GVI (0 to 65535)");
    EXPECT_EQ(panel->spnVValue(0).toolTip(), "GV (0 to 1000000000)");
}

TEST_F(PagesTest, AmplifierTypeOneAndOldFirmware) {
    // Set before open(), because the compensator list is filled there and has four entries for
    // this amplifier.
    g.gAmplifierType = 1;
    g.gFirmwareVersion = 309;
    open();
    ASSERT_EQ(panel->cboCOMPMODE->count(), 4);
    EXPECT_EQ(panel->cboCOMPMODE->itemText(2), "Standard Pole Placement");
    pick(2);
    EXPECT_FALSE(shown(panel->fraCOMPFILT));
    auto c = commands();
    // The hidden COMPFILT frame is not read either, so a drive of this kind is never asked for it.
    EXPECT_EQ(std::count(c.begin(), c.end(), "COMPFILT"), 0);
    // Pages 3 and 4 below 3.10: GP alone, no notch.
    screen->tbpRecord->setPageHidden(3, false);
    clearCommands();
    pick(3);
    EXPECT_EQ(commands(), (Lines{"GP"}));
    EXPECT_FALSE(shown(panel->fraGPD));
    EXPECT_TRUE(shown(panel->fraGP));
    clearCommands();
    pick(4);
    EXPECT_EQ(commands(), (Lines{"FILTMODE", "LPFHZ1", "LPFHZ2"}));
    EXPECT_FALSE(shown(panel->fraNOTCHHZ));
    EXPECT_FALSE(shown(&panel->optFiltMode(3)));
}

TEST_F(PagesTest, PositionGainsFromFirmware310) {
    preset("OPMODE", "8");
    preset("GP", "1234");
    open();
    pick(3);
    EXPECT_EQ(commands(), (Lines{"GPD", "GPI", "GP", "GPVFR", "GPAFR", "GPAFR2"}));
    // The boxes are numbered in the order the gains are read, GPD, GPI, GP, GPVFR, GPAFR, GPAFR2,
    // so place 2 is GP and place 5 is GPAFR2.
    EXPECT_EQ(panel->txtPValue[2]->text(), "1234");
    EXPECT_TRUE(shown(panel->fraGPAFR2));
    EXPECT_EQ(panel->spnPValue(5).minimum(), 0);
}

TEST_F(PagesTest, FilterPairsQuantiseSendAndEndTheirEcho) {
    // All three are set before open(), and the values lie off the scale on purpose: 900 is above
    // the low pass maximum of 800, and 510 is no multiple of 20.
    preset("LPFHZ2", "510");
    preset("LPFHZ1", "900");
    preset("FILTMODE", "1");
    open();
    pick(4);
    // 900 stays in the text, the bar keeps its value; 510 is brought to 500 and sent.
    EXPECT_EQ(commands(), (Lines{"FILTMODE", "LPFHZ1", "LPFHZ2", "LPFHZ2=500", "NOTCHHZ", "NOTCHBW"}));
    EXPECT_EQ(panel->txtLPFHZ1->text(), "900");
    EXPECT_EQ(panel->hsbLPFHZ1->vbValue(), 500);
    EXPECT_EQ(panel->txtLPFHZ2->text(), "500");
    EXPECT_TRUE(panel->optFiltMode(1).value());
    // The filter mode decides which groups can be used: mode 1 enables the first low pass alone,
    // mode 3 further down the notch.
    EXPECT_TRUE(panel->fraLPF1->isEnabled());
    EXPECT_FALSE(panel->fraLPF2->isEnabled());
    // Low pass values go down to a multiple of 20, so 35 gives 20 and 539 gives 520. 519.6 is
    // rounded to 520 first, and 900 is cut to 800. Notch values are whole numbers without steps.
    // 512.5 is sent as 513, then settles at 512 and sends nothing further.
    const struct {
        QLineEdit* box;
        const char* typed;
        Lines sent;
        const char* shown;
    } cases[] = {
        {panel->txtLPFHZ1, "35", {"LPFHZ1=20"}, "20"},
        {panel->txtLPFHZ1, "539", {"LPFHZ1=520"}, "520"},
        {panel->txtLPFHZ1, "519.6", {"LPFHZ1=520"}, "520"},
        {panel->txtLPFHZ1, "900", {"LPFHZ1=800"}, "800"},
        // Not a number: nothing sent, the text left for correcting (the box is counted below).
        {panel->txtLPFHZ1, "word", {}, "word"},
        {panel->txtNOTCHBW, "0", {"NOTCHBW=1"}, "1"},
        {panel->txtNOTCHHZ, "1200", {"NOTCHHZ=1000"}, "1000"},
        {panel->txtNOTCHHZ, "500", {"NOTCHHZ=500"}, "500"},
        {panel->txtNOTCHHZ, "512.5", {"NOTCHHZ=513", "NOTCHHZ=512"}, "512"},
    };
    for (const auto& c : cases) {
        clearCommands();
        key(c.box, c.typed);
        EXPECT_EQ(commands(), c.sent) << c.typed;
        EXPECT_EQ(c.box->text(), c.shown) << c.typed;
    }
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "First Low Pass Filter must be a number.");
    // A drag to 555 shows and sends 540 and the bar follows.
    clearCommands();
    // Moving the bar goes through the same steps of 20: 555 holds 27 whole steps, so 540 is sent.
    // Putting the bar back to 540 must not send a second command.
    panel->hsbLPFHZ1->setVbValue(555);
    EXPECT_EQ(commands(), (Lines{"LPFHZ1=540"}));
    EXPECT_EQ(panel->hsbLPFHZ1->vbValue(), 540);
    // The mode: sent, groups by mode.
    clearCommands();
    panel->optFiltMode(3).setValue(true);
    EXPECT_EQ(commands(), (Lines{"FILTMODE=3"}));
    EXPECT_TRUE(panel->fraNOTCHHZ->isEnabled());
    EXPECT_FALSE(panel->fraLPF1->isEnabled());
    grab("tuning_filters");
}

TEST_F(PagesTest, SerialAutoTune) {
    open();
    pick(5);
    // The bandwidth is held between 10 and 100 and the speed raised to at least 350, so 150 and
    // 200 go out as 100 and 350. The boxes must show the values sent. TUNE takes bandwidth,
    // direction and speed in that order.
    const struct {
        const char *bw, *speed;
        int dir;
        std::string line;
        const char *bwShown, *speedShown;
    } cases[] = {
        {"150", "200", 0, "TUNE 100 0 350", "100", "350"},
        {"5", "500", 1, "TUNE 10 1 500", "10", "500"},
        {"40", "500", 2, "TUNE 40 2 500", "40", "500"},
    };
    for (const auto& c : cases) {
        panel->txtTuneBW->setText(c.bw);
        panel->txtTuneSpeed->setText(c.speed);
        panel->optTuneDir(c.dir).setValue(true);
        // A successful tune moves to page 2, so page 5 is made current again in every round;
        // otherwise the page check below would pass without any move.
        screen->tbpRecord->setActivePage(5);
        clearCommands();
        panel->pbtAutoTune->click();
        auto sent = commands();
        ASSERT_GE(sent.size(), 2u);
        // The drive is asked whether it is enabled before the tune is started.
        EXPECT_EQ(sent[0], "ACTIVE");
        EXPECT_EQ(sent[1], c.line);
        EXPECT_EQ(panel->txtTuneBW->text(), c.bwShown);
        EXPECT_EQ(panel->txtTuneSpeed->text(), c.speedShown);
        EXPECT_EQ(g.gTuneDir, c.dir);
        // Success: page 2 read anew and made current.
        EXPECT_EQ(screen->tbpRecord->activePage(), 2);
        EXPECT_NE(std::find(sent.begin(), sent.end(), "COMPMODE"), sent.end());
    }
    // The drive still holds the direction of the last case, which shows that it took the TUNE
    // line.
    EXPECT_EQ(model().number("TUNEROTDIR"), 2);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(PagesTest, AutoTuneOnADisabledDrive) {
    open();
    int16_t err = 0;
    // Sent past the screen, so the panel learns of the disabled drive only through its own ACTIVE
    // query.
    CommLibrary::SendCommand("DIS", err, 0);
    panel->txtTuneBW->setText("150");
    clearCommands();
    script->answer(dialogs::Result::No);
    panel->pbtAutoTune->click();
    EXPECT_EQ(commands(), (Lines{"ACTIVE"}));
    // The question comes before the boxes are clamped, so a No leaves even an out-of-range 150
    // untouched.
    EXPECT_EQ(panel->txtTuneBW->text(), "150") << "nothing clamped";
    // Yes: the Enable option runs; a drive that stays disabled gets no TUNE.
    sim::SerialFaults f;
    f.replies["EN"] = "\aE10 Drive Fault";
    drive->setFaults(0, f);
    clearCommands();
    // The answers are used in the order they are queued: the question, the box for the refused EN,
    // and the panel's own message.
    script->answer(dialogs::Result::Yes);
    script->answer(dialogs::Result::OK);  // the layer's box for the refused EN
    script->answer(dialogs::Result::OK);
    panel->pbtAutoTune->click();
    // ACTIVE is asked a second time after EN, and it is this reply that holds back the TUNE.
    EXPECT_EQ(commands(), (Lines{"ACTIVE", "DIS", "EN", "ACTIVE"}));
    EXPECT_EQ(boxes().back().title, "Unable to Enable the Drive");
    EXPECT_EQ(boxes().back().text, "Unable to enable the drive.  Auto-Tune cannot be executed.");
}

TEST_F(PagesTest, AutoTuneEchoErrorThenASilentSecondPromptWait) {
    open();
    sim::SerialFaults f;
    // The first echo comes back wrong, and with PROMPT at 0 the prompt that should follow never
    // arrives, so one click meets both failures.
    f.wrongEchoAt = 1;
    drive->setFaults(0, f);
    preset("PROMPT", "0");  // the drive gives no prompt back
    screen->tbpRecord->setActivePage(5);
    script->answer(dialogs::Result::OK);      // echo mismatch
    script->answer(dialogs::Result::OK);      // prompt time-out
    panel->pbtAutoTune->click();
    // Faults and prompt are put back before the checks, so later traffic with the drive runs
    // normally again.
    drive->setFaults(0, {});
    preset("PROMPT", "1");
    // The layer's two boxes; the second prompt wait shows none; page 5 stays current.
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].title, "Get Serial Echo");
    EXPECT_EQ(boxes()[1].title, "Get Serial Prompt");
    EXPECT_EQ(screen->tbpRecord->activePage(), 5);
}

TEST_F(PagesTest, LinksRefreshTheOfferAndTheCurrentPage) {
    g.gOpmode = 8;
    preset("OPMODE", "8");
    open();
    pick(3);
    EXPECT_FALSE(screen->tbpRecord->pageHidden(3));
    Lines during;
    // Stands in for the operation-mode screen: it checks which screen was asked for, then changes
    // the drive as a user would, and returning true reports it as opened.
    ctx.shell.openScreen = [&](QWidget*, ScreenId id, int16_t) {
        EXPECT_EQ(std::string(id.name), "frmOpmodeCfg");
        // The operation-mode screen changes the mode to a velocity mode.
        int16_t err = 0;
        CommLibrary::SendCommand("DIS", err, 0);
        CommLibrary::SendCommand("OPMODE=1", err, 0);
        CommLibrary::SendCommand("EN", err, 0);
        return true;
    };
    screen->tbpRecord->selectPage(1);
    clearCommands();
    panel->pbtOpmode->click();
    auto c = commands();
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c[3], "OPMODE");
    // Mode 1 has no use for the position gains, so page 3 is taken out of the offer again and the
    // tabs are laid out six to a row.
    EXPECT_TRUE(screen->tbpRecord->pageHidden(3));
    EXPECT_EQ(screen->tbpRecord->tabsPerRow(), 6);
    // Then the limits, then page 1 read again.
    auto vlim = std::find(c.begin(), c.end(), "VLIM");
    ASSERT_NE(vlim, c.end());
    // The search begins at VLIM, so it proves the order as well: ACC has to be read after the
    // limits.
    EXPECT_NE(std::find(vlim, c.end(), "ACC"), c.end());
    // The editor link also renews the caption.
    ctx.shell.openScreen = [&](QWidget*, ScreenId id, int16_t) {
        EXPECT_EQ(std::string(id.name), "frmEditor");
        return true;
    };
    // A wrong title is set first; without it an unchanged caption would look like a renewed one.
    screen->setWindowTitle("x");
    panel->pbtEditor->click();
    EXPECT_EQ(screen->windowTitle().toStdString(), g.gCaptionString + " PC Scope");
    // Printer set-up cancelled: nothing said.
    script->cancelPrint();
    panel->pbtPSet->click();
    EXPECT_TRUE(boxes().empty());
}

TEST_F(PagesTest, OffLineSendsNothing) {
    // Set before the load, since the load and everything after it up to the unload must send
    // nothing.
    g.gCommMode = kOffLine;
    g.gCompMode = 1;
    clearCommands();
    screen->load();
    for (int p : {2, 3, 4, 5, 6}) {
        // Pages the load may have left hidden are offered by hand, so that each is really entered
        // while off line.
        screen->tbpRecord->setPageHidden(p, false);
        pick(p);
    }
    // With no drive to ask, the page follows the global mode 1 and shows the KV frames; a choice
    // in the list then changes that global directly.
    EXPECT_TRUE(shown(panel->fraKV));
    panel->cboCOMPMODE->selectByData(0);
    EXPECT_EQ(g.gCompMode, 0);
    panel->txtVValue[0]->setText("70000");
    int k = 13;
    panel->txtVValue_KeyPress(0, k);
    key(panel->txtLPFHZ1, "539");
    // The rounding to steps of 20 is done on the panel, so it works without a drive too.
    EXPECT_EQ(panel->txtLPFHZ1->text(), "520");
    panel->optFiltMode(2).setValue(true);
    panel->pbtAutoTune->click();
    panel->pbtSave->click();
    screen->unload();
    // Checked after the unload, so the buttons, the key entries and the leaving of the screen are
    // all covered.
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(boxes().empty());
}

TEST_F(PagesTest, PicturesOfEveryPage) {
    preset("OPMODE", "8");
    preset("COMPMODE", "1");
    // Like the two presets, this is set before open(), because the loop requires pages 1 to 7 all
    // to be on offer.
    g.gSweeplotInstalled = -1;
    open();
    for (int p = 1; p < 8; ++p) {
        ASSERT_FALSE(screen->tbpRecord->pageHidden(p)) << p;
        script->answer(dialogs::Result::OK);  // the PRBMODE check may speak on page 7
        pick(p);
        // Shown, so the layouts have given every control its size.
        screen->show();
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            screen->grab().save(QString::fromLocal8Bit(dir) + "/tuning_page" + QString::number(p) + ".png");
        for (QLabel* l : screen->tbpRecord->page(p)->findChildren<QLabel*>()) {
            // Labels in frames the current mode hides are skipped, as only what a user can see has
            // to fit its text.
            if (l->isVisibleTo(screen.get())) {
                EXPECT_TRUE(kit::textFits(*l)) << l->objectName().toStdString();
            }
        }
    }
    // An answer was queued for each page but may not have been used, so the leftovers are dropped
    // before the fixture closes.
    script->reset();
}

} // namespace
} // namespace tunedeck::configurator::test
