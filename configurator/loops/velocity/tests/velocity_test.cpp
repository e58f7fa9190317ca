// The velocity loop and limits screen offscreen: against a simulated serial drive on a
// pseudo-terminal (what goes over the line is compared), and off-line / in demo mode where
// nothing may reach the line. With TUNEDECK_GRAB_DIR set each layout is saved as a picture.
#include "velocity_fixture.h"
#include "testkit/testkit.h"

#include "kit/text.h"

#include <QTest>

namespace tunedeck::configurator::test {
namespace {

TEST_F(VelocityTest, LimitsPageReadsTheDriveAndShowsSystemLimits) {
    onLine(3, {{"VMAX", "5000"}, {"VBUS", "320"}, {"MBEMF", "60"}, {"MRESPOLES", "12"},
               {"VLIM", "4000"}, {"VOSPD", "5500"}});
    g.gFeedbackType = 0;
    open(0, [&] {
        EXPECT_EQ(s->tbpVelocity->activePage(), 0);
        EXPECT_EQ(s->lblVospdMax->text(), "5999");
        EXPECT_EQ(s->lblVLimMax->text(), s->lblVMax2->text());
        EXPECT_EQ(s->lblVB->text(), "3771");
        EXPECT_EQ(s->lblEV->text(), "16000");
        EXPECT_EQ(s->lblMspeed->text(), "6000");
        EXPECT_EQ(s->txtVLIM->text(), "4000");
        EXPECT_EQ(s->txtVOSPD->text(), "5500");
        EXPECT_TRUE(s->fra3DSysVelLimits->isVisible());
        EXPECT_FALSE(s->fraLVMAX->isVisible());
        EXPECT_FALSE(s->fra3DMCVelLimits->isVisible());
        EXPECT_FALSE(s->fra3DSysEnable->isVisible());
        EXPECT_EQ(s->lblVLimMin->text(), "10");
        for (QWidget* w : std::initializer_list<QWidget*>{s->lblVLimMax, s->lblVospdMax, s->txtVLIM,
                                                          s->txtVOSPD, s->lblVB, s->lblEV})
            EXPECT_TRUE(kit::textFits(*w)) << w->objectName().toStdString();
        grab("velocity_limits_serial");
        const auto l = lines();
        const std::vector<std::string> want = {"MOTORTYPE", "VMAX", "MBEMF", "VBUS", "MSPEED",
                                               "MRESPOLES", "VOSPD", "VLIM", "MOTORTYPE"};
        ASSERT_GE(l.size(), want.size());
        EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + want.size()), want);

        // Enter in VLIM sends the text as typed; the Default button sends VMAX x 1.2 - 1.5.
        clearLine();
        s->txtVLIM->setText("4500");
        s->txtVLIM->pressEnter();
        s->pbtVOSPDDefault->click();
        const auto sent = lines();
        EXPECT_TRUE(has(sent, "VLIM=4500"));
        EXPECT_TRUE(has(sent, "VOSPD=5999"));
        EXPECT_EQ(s->txtVOSPD->text(), "5999");
    });
    EXPECT_EQ(g.gVelocityOpen, 0);
}

// A limit or a gain typed as no number, or an empty box, reaches no drive (it went out as
// "VLIM=3x0" and "VLIM="): a box titled with the screen's caption names the variable, the text
// stays grey and selected for correcting. A number is sent as typed.
TEST_F(VelocityTest, ALimitOrGainThatIsNoNumberIsNotSent) {
    onLine(3, {{"VMAX", "5000"}, {"VLIM", "4000"}, {"VOSPD", "5500"}, {"COMPMODE", "0"}, {"GV", "0"}});
    const auto enter = [&](kit::ParameterBox* box, const char* typed) {
        testkit::typeOver(box, QString::fromLatin1(typed));
        QTest::keyClick(box, Qt::Key_Return);
    };
    // The refusal names the box by the caption the user sees beside it, not its variable.
    const auto refused = [&](kit::ParameterBox* box, const std::string& field) {
        const std::string name = box->variable();
        for (const char* typed : {"3x0", ""}) {
            SCOPED_TRACE(name + " '" + typed + "'");
            clearLine();
            script->reset();
            enter(box, typed);
            for (const auto& l : lines()) EXPECT_NE(l.rfind(name + "=", 0), 0u) << l;
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].text, field + " must be a number.");
            EXPECT_EQ(boxes()[0].title, kit::toCp1252(s->windowTitle()));
            EXPECT_EQ(box->text(), QString::fromLatin1(typed));
            EXPECT_EQ(box->selectedText(), QString::fromLatin1(typed));
            EXPECT_TRUE(box->isChanged());
        }
        script->reset();
        clearLine();
        enter(box, "5");
        EXPECT_TRUE(has(lines(), name + "=5"));
        EXPECT_TRUE(boxes().empty());
        EXPECT_FALSE(box->isChanged());
    };
    open(0, [&] {
        refused(s->txtVLIM, "User Velocity Limit");
        refused(s->txtVOSPD, "Overspeed Limit");
    });
    open(1, [&] { refused(s->txtVValue[0], "Velocity Gain"); });
}

TEST_F(VelocityTest, EncoderWithZeroResolutionIsRepairedAndLinearMotorShowsVmaxOnly) {
    onLine(3, {{"VMAX", "5000"}, {"MBEMF", "0"}});
    g.gFeedbackType = 1;
    line->drive(0).force("MENCRES", 0);
    open(0, [&] {
        EXPECT_EQ(s->lblEV->text(), "87891");
        EXPECT_EQ(s->lbl34_1_->text(), "180,000,000 / MENCRES");
        EXPECT_TRUE(has(lines(), "MENCRES=2048"));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "System Velocity Limits");
        EXPECT_EQ(boxes()[0].text, "Error - Motor parameter MBEMF is set to 0.\rPlease initialize the motor.");
    });
    line->drive(0).preset("MOTORTYPE", "2");
    g.gMotorType = 2;
    open(0, [&] {
        EXPECT_FALSE(s->fra3DSysVelLimits->isVisible());
        EXPECT_TRUE(s->fraLVMAX->isVisible());
        EXPECT_EQ(s->txtVmax->text(), "5000");
        EXPECT_EQ(s->lblVLIMunits->text(), "mm/sec");
        grab("velocity_limits_linear");
    });
}

// A drive answering garbage: the limits and filter pages keep what the good reads showed
// where the page computes from them, the boxes whose read failed show no value, and nothing is sent on the strength of such a reply (no resolution is
// "repaired" from a reply read as 0).
TEST_F(VelocityTest, GarbledRepliesAreFailedReads) {
    onLine(3, {{"VMAX", "5000"}, {"VBUS", "320"}, {"MBEMF", "60"}, {"MENCRES", "1024"}, {"VLIM", "4000"},
               {"VOSPD", "5500"}, {"FILTMODE", "1"}, {"LPFHZ1", "790"}});
    g.gFeedbackType = 1;
    open(0, [&] {
        auto limits = [&] {
            return std::vector<QString>{s->lblVMax2->text(), s->lblVLimMax->text(), s->lblVospdMax->text(),
                                        s->lblVB->text(),    s->lblEV->text(),      s->lblMspeed->text(),
                                        s->txtVLIM->text(),  s->txtVOSPD->text()};
        };
        auto filters = [&] {
            return std::vector<QString>{s->optFiltMode(1).isChecked() ? "mode 1" : "mode ?", s->txtLPFHZ1->text(),
                                        QString::number(s->hsbLPFHZ1->vbValue())};
        };
        const auto goodLimits = limits();
        ASSERT_EQ(goodLimits[6], "4000");
        ASSERT_TRUE(s->tbpVelocity->selectPage(5));
        const auto goodFilters = filters();
        ASSERT_EQ(goodFilters, (std::vector<QString>{"mode 1", "790", "790"}));
        const char* const read[] = {"VMAX", "MBEMF", "VBUS", "MSPEED", "MENCRES", "VLIM", "VOSPD",
                                    "FILTMODE", "LPFHZ1", "LPFHZ2", "NOTCHHZ", "NOTCHBW"};
        for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
            SCOPED_TRACE(garbage);
            for (const char* v : read) line->drive(0).rawReply(v, garbage);
            clearLine();
            ASSERT_TRUE(s->tbpVelocity->selectPage(0));
            // The boxes whose read failed show no value.
            auto limitsNotRead = goodLimits;
            limitsNotRead[6] = limitsNotRead[7] = "";
            EXPECT_EQ(limits(), limitsNotRead);
            ASSERT_TRUE(s->tbpVelocity->selectPage(5));
            EXPECT_EQ(filters(), goodFilters);
            for (const std::string& l : lines()) EXPECT_EQ(l.find('='), std::string::npos) << l;
            for (const char* v : read) line->drive(0).rawReply(v, "");
        }
    });
}

TEST_F(VelocityTest, FamilyOneOpensOnPdffForItsHiddenPages) {
    onLine(1);
    struct Case { int16_t preset; int page; };
    for (Case c : {Case{0, 0}, Case{1, 2}, Case{2, 2}, Case{3, 2}, Case{4, 2}, Case{5, 5}}) {
        SCOPED_TRACE(c.preset);
        open(c.preset, [&] {
            EXPECT_EQ(s->tbpVelocity->activePage(), c.page);
            for (int p : {1, 3, 4}) EXPECT_TRUE(s->tbpVelocity->pageHidden(p));
        });
    }
    // Closing puts every page back.
    for (int p = 0; p < 6; ++p) EXPECT_FALSE(s->tbpVelocity->pageHidden(p));
}

TEST_F(VelocityTest, AdvancedPageAsksUnlessTheDriveIsInCompmode3AndCancelKeepsThePage) {
    onLine(3, {{"COMPMODE", "1"}});
    open(2, [&] {
        clearLine();
        script->answer(dlg::Result::Cancel);
        EXPECT_FALSE(s->tbpVelocity->selectPage(4));
        EXPECT_EQ(s->tbpVelocity->activePage(), 2);
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Change to COMPMODE 3");
        EXPECT_EQ(boxes()[0].text,
                  "This COMPMODE requires a file that is generated with the VARSYN frequency "
                  "analysis system.\rDo you want to continue?");
        EXPECT_EQ(lines(), std::vector<std::string>{"COMPMODE"});
    });
    line->drive(0).preset("COMPMODE", "3");
    open(0, [&] {
        EXPECT_TRUE(s->tbpVelocity->selectPage(4));
        EXPECT_EQ(boxes().size(), 1u);  // no second question
    });
}

TEST_F(VelocityTest, StopAndEnableOnTheSerialLine) {
    onLine(3);
    open(0, [&] {
        clearLine();
        s->pbtStop->click();
        EXPECT_TRUE(has(lines(), "K"));
        EXPECT_EQ(g.gAxisEnable, 0);
        clearLine();
        s->optSysEnable(1).click();  // a serial drive has no system enable
        EXPECT_TRUE(lines().empty());
    });
}

TEST_F(VelocityTest, OffLineAndDemoSendNothingAndMirrorTheEnableGlobals) {
    onLine(3);  // a drive on the line that must hear nothing
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        g.gAmplifierType = 1;
        g.gFirmwareVersion = 130;
        g.gAxisEnable = 1;
        clearLine();
        open(0, [&] {
            EXPECT_EQ(s->lblVLimMin->text(), "100");
            s->pollPass();
            EXPECT_TRUE(s->optEnable(1).isChecked());
            s->txtVLIM->setText("100");
            s->txtVLIM->pressEnter();
            s->pbtVLIMDefault->click();
            s->pbtAxisVelocityOverrideDefault->click();
            s->pbtStop->click();
            s->pollPass();
            EXPECT_TRUE(s->optEnable(0).isChecked());
            EXPECT_TRUE(s->optSysEnable(0).isChecked());
            s->optEnable(1).click();
            EXPECT_EQ(g.gAxisEnable, 1);
            EXPECT_TRUE(s->tbpVelocity->selectPage(2));
            EXPECT_EQ(g.gCompMode, 1);
            EXPECT_TRUE(s->tbpVelocity->selectPage(4));
            EXPECT_EQ(g.gCompMode, 3);
            g.gCompMode = 4;
            EXPECT_TRUE(s->tbpVelocity->selectPage(3));
            EXPECT_EQ(g.gCompMode, 4);
            s->pbtSave->click();
            grab(mode == kOffLine ? "velocity_offline" : "velocity_demo");
        });
        EXPECT_TRUE(lines().empty());
    }
}

TEST_F(VelocityTest, TerminalReturnFollowsTheDrivesCompensatorMode) {
    onLine(3, {{"COMPMODE", "1"}});
    open(2, [&] {
        // The user switches the drive to the high-frequency model in the terminal.
        line->drive(0).preset("COMPMODE", "4");
        s->pbtTerminal->click();
        ASSERT_FALSE(openings().empty());
        EXPECT_EQ(openings().back().screen, ids::frmTerminal.qname());
        EXPECT_EQ(s->tbpVelocity->activePage(), 3);
        EXPECT_EQ(s->windowTitle().toStdString().find("Velocity Loop and Limits") != std::string::npos, true);
    });
    open(0, [&] {
        s->pbtTerminal->click();
        EXPECT_EQ(s->tbpVelocity->activePage(), 0);
    });
}

// In the terminal the user reaches another drive, here one of family 1: the page set, the
// gain limits and the page follow it, and its page loads without a mode change.
TEST_F(VelocityTest, TerminalReturnOntoADriveOfAnotherFamily) {
    onLine(3, {{"COMPMODE", "0"}});
    std::unique_ptr<sim::SerialDriveSim> other;
    registry.setFallback([&](QWidget*, const QString& name, int16_t) {
        if (name != ids::frmTerminal.qname()) return;
        sim::SerialDriveSim::Options o;
        o.drives[0].drive.family = 1;
        other = std::make_unique<sim::SerialDriveSim>(o);
        other->start();
        g.Comm1.setPortOpen(false);
        setenv("TUNEDECK_COM1", other->slavePath().c_str(), 1);
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{1}, 9600), 0);
    });
    open(1, [&] {
        EXPECT_EQ(s->tbpVelocity->activePage(), 1);
        EXPECT_FALSE(s->tbpVelocity->pageHidden(1));
        s->pbtTerminal->click();
        ASSERT_TRUE(other);
        EXPECT_EQ(g.gDriveFamily, 1);
        for (int p : {1, 3, 4}) EXPECT_TRUE(s->tbpVelocity->pageHidden(p));
        EXPECT_EQ(s->tbpVelocity->activePage(), 2);
        other->settle();
        const auto heard = other->log()->lines();
        EXPECT_TRUE(has(heard, "KV") && has(heard, "KVFR")) << heard.size();
        EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                                [](const std::string& l) { return l.rfind("COMPMODE=", 0) == 0; }),
                  0);
    });
    g.Comm1.setPortOpen(false);
    if (other) other->stop();
}

} // namespace
} // namespace tunedeck::configurator::test
