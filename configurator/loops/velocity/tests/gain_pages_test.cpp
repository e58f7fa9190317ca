// The velocity screen's compensator pages against the simulated serial drive: the mode change
// with its questions, the gain boxes and spinners, the low-pass filter pairs and the model
// choice; off-line the same controls send nothing.
#include "velocity_fixture.h"

#include "comm/comm_library.h"
#include "context/screen_registry.h"
#include "kit/guards.h"
#include "kit/screen.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>

namespace tunedeck::configurator::test {
namespace {

using Lines = std::vector<std::string>;
using R = dlg::Result;

// Goes through the same communication layer as the screen, so the command lands in the recorded
// lines and callers clear them afterwards. A failed ASSERT here leaves only this helper; the
// calling test runs on.
void enableDrive(bool on) {
    int16_t err = 0;
    CommLibrary::SendCommand(on ? "EN" : "DIS", err, 1);
    ASSERT_EQ(err, 0);
}

// Each case opens the screen on page 0, picks a compensator page and compares the whole exchange:
// the mode read, the question, the ACTIVE read, DIS if the drive is enabled, the new mode, then
// the page's own reads. A declined question ends the exchange where it stands and leaves page 0
// showing.
TEST_F(VelocityTest, ModeChangeAsksDisablesAndSendsTheNewMode) {
    struct Case {
        const char* name;
        int driveMode;
        bool enabled;
        bool highSelected;
        int16_t amplifier;
        int page;
        std::vector<R> answers;
        Lines sent;
        int pageAfter;
        const char* question;  // empty: none asked
        int16_t compMode;      // gCompMode after a page opened
    };
    // Shared by the first four cases, which differ only in the drive's enable state and the
    // answers.
    const char* piToPdff = "The drive is in Compmode 0 (PI Mode).\rIs it OK to change to Compmode 1 (PDFF Mode)?";
    const Case cases[] = {
        {"disabled drive", 0, false, false, 2, 2, {R::Yes},
         {"COMPMODE", "ACTIVE", "COMPMODE=1", "KV", "KVI", "KVFR", "COMPFILT"}, 2, piToPdff, 1},
        {"enabled drive, disable allowed", 0, true, false, 2, 2, {R::Yes, R::Yes},
         {"COMPMODE", "ACTIVE", "DIS", "COMPMODE=1", "KV", "KVI", "KVFR", "COMPFILT"}, 2, piToPdff, 1},
        {"enabled drive, disable declined", 0, true, false, 2, 2, {R::Yes, R::No}, {"COMPMODE", "ACTIVE"}, 0,
         piToPdff, 0},
        {"change declined", 0, false, false, 2, 2, {R::No}, {"COMPMODE"}, 0, piToPdff, 0},
        {"high frequency chosen", 0, false, true, 2, 3, {R::Yes},
         {"COMPMODE", "ACTIVE", "COMPMODE=4", "COMPMODE", "BW", "LMJR", "TF", "COMPFILT"}, 3,
         "The drive is in Compmode 0 (PI Mode).\rIs it OK to change to Compmode 4 (Standard Pole-Placement, "
         "High Frequency)?", 4},
        {"high frequency chosen, amplifier type 1", 0, false, true, 1, 3, {R::Yes},
         {"COMPMODE", "ACTIVE", "COMPMODE=2", "COMPMODE", "BW", "LMJR", "TF"}, 3,
         "The drive is in Compmode 0 (PI Mode).\rIs it OK to change to Compmode 2 (Standard Pole-Placement, "
         "Low Frequency)?", 2},
        {"low frequency running while high is chosen", 2, false, true, 2, 3, {},
         {"COMPMODE", "COMPMODE", "BW", "LMJR", "TF", "COMPFILT"}, 3, "", 2},
        {"high frequency running", 4, false, false, 2, 3, {}, {"COMPMODE", "COMPMODE", "BW", "LMJR", "TF", "COMPFILT"},
         3, "", 4},
        {"a mode the screen does not know", 7, false, false, 2, 1, {R::Yes},
         {"COMPMODE", "ACTIVE", "COMPMODE=0", "GV", "GVI", "COMPFILT"}, 1,
         "The drive is in Compmode 7 (Mode 7).\rIs it OK to change to Compmode 0 (PI Mode)?", 0},
    };
    // 300 Hz lies between the two BW limits, 200 and 400. The low-frequency cases thereby show
    // that a value read from the drive is displayed as it is, even above the spinner's maximum.
    onLine(3, {{"BW", "300"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, because the accepted changes of earlier cases have altered the
        // mode in the same simulated drive.
        line->drive(0).force("COMPMODE", c.driveMode);
        g.gAmplifierType = c.amplifier;
        // Boxes and errors pile up over the cases, so each case judges only what came after these
        // counts.
        const size_t boxesBefore = boxes().size();
        const size_t errorsBefore = script->errors().size();
        open(0, [&] {
            enableDrive(c.enabled);
            if (c.highSelected) {
                // The guard marks this as the program setting a control, so the preset is not
                // handled as a choice the user made.
                kit::ChangeGuard<int16_t> setting(s->mSettingControls);
                s->optModel(1).setValue(true);
            }
            // Queued before the page is picked, since the questions are asked and answered inside
            // selectPage.
            for (R r : c.answers) script->answer(r);
            // Drops the reads of the opening and the EN or DIS above, leaving only what the page
            // change sends.
            clearLine();
            // selectPage tells whether the wanted page was reached: with page 2 declined,
            // pageAfter is 0 and the result must be false.
            EXPECT_EQ(s->tbpVelocity->selectPage(c.page), c.pageAfter == c.page);
            EXPECT_EQ(s->tbpVelocity->activePage(), c.pageAfter);
            EXPECT_EQ(lines(), c.sent);
            const auto all = boxes();
            const std::vector<dlg::MessageBoxRequest> b(all.begin() + long(boxesBefore), all.end());
            if (*c.question) {
                // Has to be an ASSERT, as b[0] is read next; it leaves the lambda only.
                ASSERT_FALSE(b.empty());
                EXPECT_EQ(b[0].title, "COMPMODE Select");
                EXPECT_EQ(b[0].text, c.question);
                EXPECT_EQ(b[0].buttons, dlg::Buttons::YesNo);
                // An enabled drive brings a second question before DIS; a disabled one goes
                // straight to the mode command.
                if (c.enabled) {
                    ASSERT_EQ(b.size(), 2u);
                    EXPECT_EQ(b[1].title, "Change COMPMODE");
                    EXPECT_EQ(b[1].text, "Is it OK to Disable the drive?");
                }
            } else {
                EXPECT_TRUE(b.empty());
            }
            if (c.pageAfter == 3) {
                // Every case that ends on page 3 has at least six lines, so sent[2] exists. Where
                // the drive already runs mode 2 while high is selected, sent[2] is "BW" and the
                // drive mode is not 4, so high is false: the option must follow the drive.
                const bool high = c.sent[2] == "COMPMODE=4" || c.driveMode == 4;
                EXPECT_EQ(s->optModel(1).isChecked(), high);
                EXPECT_EQ(s->spnVValue[5]->maximum(), high ? 400 : 200);
                EXPECT_EQ(s->txtVValue[5]->toolTip(), high ? "BW (10 to 400 Hz)" : "BW (10 to 200 Hz)");
                EXPECT_EQ(s->txtVValue[5]->text(), "300");
                EXPECT_EQ(s->fraCOMPFILT[2]->isVisible(), !high && c.amplifier != 1);
                EXPECT_EQ(s->fraSelectedModel->isVisible(), c.amplifier != 1);
                grab(high ? "velocity_stdpole_high" : "velocity_stdpole_low");
            }
            // The global mode is compared only when a page opened; after a refusal the case makes
            // no claim about it.
            if (c.pageAfter != 0) {
                EXPECT_EQ(g.gCompMode, c.compMode);
            }
            EXPECT_EQ(script->errors().size(), errorsBefore);
        });
    }
}

TEST_F(VelocityTest, ASilentDriveIsNoRefusalOfThePage) {
    virtualTime = true;
    onLine(3, {{"COMPMODE", "0"}, {"KV", "1234"}});
    open(0, [&] {
        sim::SerialFaults f;
        f.silence = true;
        // Silence starts only after the screen has opened, so the page change is the first thing
        // to meet it.
        line->setFaults(-1, f);
        // The read's time-out gives "Check COMPMODE"; the page still opens, its boxes without
        // values (none could be read).
        EXPECT_TRUE(s->tbpVelocity->selectPage(2));
        EXPECT_EQ(s->tbpVelocity->activePage(), 2);
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes()[0].title, "Check COMPMODE");
        EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
        EXPECT_EQ(boxes()[0].text,
                  "Error--No response was seen from the drive when the current COMPMODE was requested.  Turn the "
                  "drive power on or select the proper communications settings with the Options-Communications "
                  "menu.");
        // The drive holds KV 1234, so an empty box proves that no value was read or made up.
        EXPECT_EQ(s->txtVValue[2]->text(), "");
        // Default faults end the silence before the lambda returns and the screen is closed.
        line->setFaults(-1, sim::SerialFaults{});
    });
}

// A COMPMODE reply that is no mode the drive can hold is a failed read: the "Check COMPMODE"
// box, no question naming a made-up mode ("Compmode 0", "Compmode-1 (Mode -1)"), nothing sent.
// The advanced page asks nothing on it either (its question is about leaving the mode the
// drive is in, which nobody read): the page opens, as after any failed read of the mode.
TEST_F(VelocityTest, AGarbledCompModeIsAFailedRead) {
    // Mode 0 would bring a question on page 2 if it were read properly, so a question that slips
    // through the garbled read would show.
    onLine(3, {{"COMPMODE", "0"}, {"KV", "1234"}});
    // Four ways to be no mode: no digits at all, a number too big for 64 bits, one that fits 32
    // bits but not 16, and a digit with a letter after it.
    for (const char* garbage : {"abc", "99999999999999999999", "70000", "1x"})
        for (int page : {2, 4}) {
            SCOPED_TRACE(testing::Message() << garbage << ", page " << page);
            const size_t boxesBefore = boxes().size();
            open(0, [&] {
                // Garbled only once the screen is open, so the opening itself runs on proper
                // replies.
                line->drive(0).rawReply("COMPMODE", garbage);
                clearLine();
                QTest::mouseClick(s->tbpVelocity->tabButton(page), Qt::LeftButton);
                EXPECT_EQ(s->tbpVelocity->activePage(), page);
                const auto all = boxes();
                // Exactly one new box: the failed read is reported, and no mode question comes
                // before or after it.
                ASSERT_EQ(all.size(), boxesBefore + 1);
                EXPECT_EQ(all.back().title, "Check COMPMODE");
                for (const auto& l : lines())
                    EXPECT_EQ(l.find("COMPMODE="), std::string::npos) << l;
                line->drive(0).rawReply("COMPMODE", "");
            });
        }
}

// On a slow line (paced at 9600 baud, every answer 40 ms after its command) a tab clicked
// while the screen's first reads still run brings what a quick line brings and nothing else:
// no question where the drive is in the tab's mode already, the mode's question where it is
// not (answered No: nothing changes). The screen opens on its opener's page as the program
// opens it.
TEST_F(VelocityTest, ATabClickedDuringTheFirstReadsAsksWhatAQuickLineAsks) {
    // One tab click: the mode the drive is in, the page the screen opens on, the tab clicked, and
    // the question and page expected.
    struct Case {
        const char* name;
        int driveMode;
        int16_t opensOn;
        int tab;
        const char* question; // empty: none
        int pageAfter;
    };
    // Mode 4 belongs to the standard page just as mode 2 does, so that tab asks nothing. Both
    // cases with a question are answered No and must end on the page they opened on, 0 or the
    // advanced one.
    const Case cases[] = {
        {"PDFF from the limits, the drive in PDFF", 1, 0, frmVelocity::kPDFF, "",
         frmVelocity::kPDFF},
        {"advanced from the limits, the drive in advanced", 3, 0, frmVelocity::kAdvPole, "",
         frmVelocity::kAdvPole},
        {"standard from the limits, the drive in its high-frequency mode", 4, 0,
         frmVelocity::kStdPole, "", frmVelocity::kStdPole},
        {"PI from the limits, the drive in PDFF", 1, 0, frmVelocity::kPI,
         "The drive is in Compmode 1 (PDFF Mode).\rIs it OK to change to Compmode 0 (PI Mode)?", 0},
        {"PDFF from advanced, the drive in advanced", 3, frmVelocity::kAdvPole, frmVelocity::kPDFF,
         "The drive is in Compmode 3 (Advanced Pole-Placement).\rIs it OK to change to Compmode 1 "
         "(PDFF Mode)?",
         frmVelocity::kAdvPole},
    };
    // The quick line runs first, and both runs are held to the same table: timing alone may change
    // nothing.
    for (const bool slow : {false, true}) {
        // Pace and turnaround are set before onLine, which sets up the line for the cases that
        // follow.
        paceBaud = slow ? 9600 : 0;
        turnaround = std::chrono::milliseconds(slow ? 40 : 0);
        onLine(3);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (slow ? "slow line: " : "quick line: ") << c.name);
            line->drive(0).force("COMPMODE", c.driveMode);
            // Starts each case with an empty record, so boxes() below needs no count from before.
            script->reset();
            if (*c.question) script->answer(R::No);
            clearLine();
            // Built by hand instead of through open(), because the click has to fall inside
            // showScreen, while the first reads are still running.
            s = std::make_unique<Velocity>(ctx);
            bool clicked = false, duringFirstReads = false, closed = false;
            QElapsedTimer since;
            since.start();
            // Plays the user: showScreen returns only when the screen is closed, so the click, the
            // waiting and the exit all happen in this timer's handler.
            QTimer user;
            user.setInterval(1);
            QObject::connect(&user, &QTimer::timeout, [&] {
                if (!s->isLoaded() || !s->isVisible()) return;
                // A screen that never gets where the test waits for is closed all the same.
                const bool late = since.elapsed() > 60000;
                // After a minute the screen is closed without setting closed, so the test fails on
                // that flag instead of hanging. It still waits for a moment with no exchange under
                // way.
                if (late && !kit::communicationWaiting()) {
                    user.stop();
                    QTest::mouseClick(s->pbtExit, Qt::LeftButton);
                    return;
                }
                // As long as the poll has not finished a pass, the first reads count as running.
                const bool firstReads = s->poll().passes() == 0;
                if (!clicked) {
                    // On the slow line inside an exchange of the first reads; on the quick
                    // line once the screen is up, as a user finds it.
                    if (slow ? !(firstReads && kit::communicationWaiting())
                             : (firstReads || kit::communicationWaiting() || s->outOfSight()))
                        return;
                    // Set before the click, because the click's handler may run events while it
                    // waits for the drive; this timer could then fire again and click a second
                    // time.
                    clicked = true;
                    duringFirstReads = firstReads;
                    QTest::mouseClick(s->tbpVelocity->tabButton(c.tab), Qt::LeftButton);
                    return;
                }
                // With a question expected, its box marks the end; without one, the page itself
                // does.
                const bool settled =
                    *c.question ? !boxes().empty() : s->tbpVelocity->activePage() == c.pageAfter;
                if (kit::communicationWaiting() || s->outOfSight() || firstReads || !settled) return;
                // Stopped first, so that no further tick clicks Exit again while the screen is
                // closing.
                user.stop();
                closed = true;
                QTest::mouseClick(s->pbtExit, Qt::LeftButton);
            });
            user.start();
            configurator::showScreen(*s, c.opensOn);
            user.stop();
            EXPECT_TRUE(clicked);
            EXPECT_TRUE(closed);
            // Proves that each run hit its moment: inside the first reads on the slow line, after
            // them on the quick one.
            EXPECT_EQ(duringFirstReads, slow);
            EXPECT_FALSE(s->isLoaded());
            EXPECT_EQ(s->tbpVelocity->activePage(), c.pageAfter);
            std::vector<std::string> asked;
            for (const auto& b : boxes())
                asked.push_back(b.title + ": " + b.text);
            const std::vector<std::string> expected =
                *c.question
                    ? std::vector<std::string>{std::string("COMPMODE Select: ") + c.question}
                    : std::vector<std::string>{};
            // Comparing the full list catches a missing question, a second one and any other box
            // alike.
            EXPECT_EQ(asked, expected);
            for (const auto& l : lines()) EXPECT_EQ(l.find("COMPMODE="), std::string::npos) << l;
            EXPECT_EQ(line->drive(0).number("COMPMODE"), c.driveMode);
            // Destroys this screen before the next case forces another mode and builds its own.
            s.reset();
        }
    }
}

// Each press of Enter or an arrow must send one assignment, and only a refused one is followed by
// a read.
TEST_F(VelocityTest, GainBoxesAndSpinnersSendOncePerAction) {
    onLine(3, {{"COMPMODE", "0"}, {"GV", "0"}, {"GVI", "50000"}});
    open(1, [&] {
        EXPECT_EQ(s->tbpVelocity->activePage(), 1);
        EXPECT_EQ(s->txtVValue[0]->text(), "0");
        EXPECT_EQ(s->txtVValue[1]->text(), "50000");
        EXPECT_EQ(s->spnVValue[0]->toolTip(), "GV (0 to 1000000000)");
        EXPECT_EQ(s->txtVValue[1]->toolTip(), "GVI (0 to 65535)");
        grab("velocity_pi");
        struct Step {
            int index;
            const char* typed;  // nullptr: the box as it is
            int action;         // 0 Enter, 1 up arrow, -1 down arrow
            Lines sent;
            const char* shown;
        };
        // The rows run in order on one screen, each starting from what the last left: GV goes 0,
        // 3, 1, 0. "abc" reads as 0, which counts as 2, so the up arrow gives 3 again. The last
        // row's refusal brings back the 750 that the row before it stored.
        const Step steps[] = {
            {0, nullptr, 1, {"GV=3"}, "3"},               // below 2 counts as 2
            {0, nullptr, -1, {"GV=1"}, "1"},
            {0, nullptr, -1, {"GV=0"}, "0"},
            {1, nullptr, 1, {"GVI=65535"}, "65535"},      // the integrator's cap
            {0, "abc", 1, {"GV=3"}, "3"},                 // no number reads as 0
            {0, "750", 0, {"GV=750"}, "750"},
            {0, "2000000000", 0, {"GV=2000000000", "GV"}, "750"},  // refused: the drive's value back
        };
        for (const auto& st : steps) {
            SCOPED_TRACE(st.sent.front());
            // Two expected lines mean a refusal followed by a read, and the box announcing it
            // needs an answer queued beforehand.
            if (st.sent.size() > 1) script->answer(R::OK);  // the communication layer's box
            if (st.typed) s->txtVValue[st.index]->setText(QString::fromLatin1(st.typed));
            clearLine();
            if (st.action == 0)
                s->txtVValue[st.index]->pressEnter();
            else
                (st.action > 0 ? s->spnVValue[st.index]->upButton() : s->spnVValue[st.index]->downButton())->click();
            EXPECT_EQ(lines(), st.sent);
            EXPECT_EQ(s->txtVValue[st.index]->text(), st.shown);
            // Whether accepted or refused, the box must no longer count as edited.
            EXPECT_FALSE(s->txtVValue[st.index]->isChanged());
        }
        // Enter leaves the whole text selected for the next value.
        EXPECT_EQ(s->txtVValue[0]->selectedText(), "750");
    });
}

TEST_F(VelocityTest, LinearSpinnersSendOnReleaseAndARefusedFilterOptionGoesBack) {
    // Mode 1 is what page 2 wants, so the page opens without a question.
    onLine(3, {{"COMPMODE", "1"}, {"KVFR", "0"}, {"COMPFILT", "0"}});
    open(2, [&] {
        // The two option groups show the same COMPFILT value, so both must stand at 0.
        EXPECT_TRUE(s->optCOMPFILT3(0).isChecked());
        EXPECT_TRUE(s->optCOMPFILT(0).isChecked());
        EXPECT_EQ(s->txtVValue[4]->toolTip(), "KVFR (0 to 1000)");
        clearLine();
        // A linear spinner moves by a fixed amount: one click takes KVFR from 0 to 5, in a single
        // command.
        s->spnVValue[4]->upButton()->click();
        EXPECT_EQ(lines(), Lines{"KVFR=5"});
        EXPECT_EQ(s->txtVValue[4]->text(), "5");

        clearLine();
        // Accepted by the drive, which makes option 1 the state that the refusal below must
        // restore.
        s->optCOMPFILT3(1).click();
        EXPECT_EQ(lines(), Lines{"COMPFILT=1"});
        sim::SerialFaults f;
        // Only this one command is refused; the leading bell character marks the reply as an
        // error.
        f.replies["COMPFILT=0"] = "\aInvalid Value";
        line->setFaults(-1, f);
        clearLine();
        script->answer(R::OK);
        s->optCOMPFILT3(0).click();
        EXPECT_EQ(lines(), Lines{"COMPFILT=0"});
        // The click had already moved the selection to 0, so the screen has to put it back to
        // match the drive.
        EXPECT_TRUE(s->optCOMPFILT3(1).isChecked());
        line->setFaults(-1, sim::SerialFaults{});
        grab("velocity_pdff");
    });
}

TEST_F(VelocityTest, OffLineModelChoiceAndGainBoxesSendNothing) {
    // The simulated line is set up although the test runs off-line, so that anything sent by
    // mistake would be recorded.
    onLine(3);
    g.gCommMode = kOffLine;
    g.gCompMode = 0;
    clearLine();
    open(3, [&] {
        // Opening the standard page off-line moves the mode from 0 to 2, the low-frequency model,
        // without asking a drive.
        EXPECT_EQ(g.gCompMode, 2);
        EXPECT_TRUE(s->optModel(0).isChecked());
        s->optModel(1).click();
        EXPECT_EQ(g.gCompMode, 4);
        EXPECT_FALSE(s->fraCOMPFILT[2]->isVisible());
        EXPECT_EQ(s->spnVValue[5]->maximum(), 400);
        // 350 fits the high-frequency range of up to 400; going back to the low model must cut it
        // to that model's maximum, 200.
        s->txtVValue[5]->setText("350");
        s->optModel(0).click();
        EXPECT_EQ(g.gCompMode, 2);
        EXPECT_EQ(s->txtVValue[5]->text(), "200");
        EXPECT_TRUE(s->fraCOMPFILT[2]->isVisible());
        // Text set by the program is followed by a typed key, since it is the key that must mark
        // the box as changed. The 5 is appended, giving 1505.
        s->txtVValue[6]->setText("150");
        QTest::keyClick(s->txtVValue[6], Qt::Key_5);
        EXPECT_TRUE(s->txtVValue[6]->isChanged());
        s->txtVValue[6]->pressEnter();
        EXPECT_FALSE(s->txtVValue[6]->isChanged());
        EXPECT_EQ(s->txtVValue[6]->selectedText(), "1505");
        // These spinners are worked without changing the page, so controls beyond the standard
        // page's own are covered too.
        s->spnVValue[0]->upButton()->click();
        s->spnVValue[7]->upButton()->click();
        s->optCOMPFILT(1).click();
        EXPECT_TRUE(s->optCOMPFILT(1).isChecked());
        grab("velocity_stdpole_offline");
    });
    // Checked after the screen has closed, so that closing is held to sending nothing as well.
    EXPECT_TRUE(lines().empty());
}

} // namespace
} // namespace tunedeck::configurator::test
