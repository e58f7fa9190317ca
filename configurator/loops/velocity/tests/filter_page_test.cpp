// The velocity screen's filter page against the simulated serial drive: the drive's values
// shown without sending them back, the clamps and steps of the frequency boxes, the enable
// states by filter mode; drive family 1's VF and VD designs, sent only by their buttons.
#include "velocity_fixture.h"
#include "testkit/testkit.h"

#include "loops/design_filter.h"

#include <QTest>

namespace tunedeck::configurator::test {
namespace {

using Lines = std::vector<std::string>;
using R = dlg::Result;

// Which of the four frequency groups are enabled: LPFHZ1, LPFHZ2, NOTCHHZ, NOTCHBW.
std::vector<bool> groups(const frmVelocity& s) {
    return {s.fraLPF1->isEnabled() && s.txtLPFHZ1->isEnabled() && s.hsbLPFHZ1->isEnabled(),
            s.fraLPF2->isEnabled() && s.txtLPFHZ2->isEnabled(),
            s.fraNOTCHHZ->isEnabled() && s.txtNOTCHHZ->isEnabled(),
            s.fraNOTCHBW->isEnabled() && s.hsbNOTCHBW->isEnabled()};
}

TEST_F(VelocityTest, FilterPageShowsTheDriveAndSendsOnlyWhatTheUserChanges) {
    onLine(3, {{"FILTMODE", "1"}, {"LPFHZ1", "790"}, {"LPFHZ2", "1000"}, {"NOTCHHZ", "500"}, {"NOTCHBW", "10"}});
    open(5, [&] {
        // Opening reads and sends nothing back (the bars follow without their Enter handling).
        EXPECT_EQ(lines(), (Lines{"FILTMODE", "LPFHZ1", "LPFHZ2", "NOTCHHZ", "NOTCHBW"}));
        EXPECT_TRUE(s->optFiltMode(1).isChecked());
        EXPECT_EQ(s->txtLPFHZ1->text(), "790");
        EXPECT_EQ(s->hsbLPFHZ1->vbValue(), 790);
        EXPECT_EQ(s->txtLPFHZ2->text(), "1000");  // out of the bar's range: the bar stays
        EXPECT_EQ(s->hsbLPFHZ2->vbValue(), 500);
        EXPECT_EQ(groups(*s), (std::vector<bool>{true, false, false, false}));
        EXPECT_TRUE(s->optFiltMode(3).isVisible());
        EXPECT_FALSE(s->optFiltMode(4).isVisible());
        EXPECT_FALSE(s->fraVDFiltmode->isVisible());
        EXPECT_FALSE(s->pdtFrxSndVFDesign->isVisible());
        grab("velocity_filters");

        struct Step {
            QLineEdit* box;
            const char* typed;
            Lines sent;
            const char* shown;
            kit::ScrollBar* bar;
            int barValue;
        };
        const Step steps[] = {
            {s->txtLPFHZ1, "805", {"LPFHZ1=800"}, "800", s->hsbLPFHZ1, 800},
            {s->txtLPFHZ1, "519", {"LPFHZ1=500"}, "500", s->hsbLPFHZ1, 500},
            {s->txtLPFHZ1, "5", {"LPFHZ1=20"}, "20", s->hsbLPFHZ1, 20},
            {s->txtNOTCHBW, "2.7", {"NOTCHBW=3"}, "2.7", s->hsbNOTCHBW, 3},
            {s->txtNOTCHHZ, "2000", {"NOTCHHZ=1000"}, "1000", s->hsbNOTCHHZ, 1000},
        };
        for (const auto& st : steps) {
            SCOPED_TRACE(st.typed);
            st.box->setText(QString::fromLatin1(st.typed));
            clearLine();
            static_cast<kit::ParameterBox*>(st.box)->pressEnter();
            EXPECT_EQ(lines(), st.sent);
            EXPECT_EQ(st.box->text(), st.shown);
            EXPECT_EQ(st.bar->vbValue(), st.barValue);
        }

        struct Mode {
            int index;
            Lines sent;
            std::vector<bool> enabled;
        };
        const Mode modes[] = {
            {2, {"FILTMODE=2", "LPFHZ2=500"}, {true, true, false, false}},
            {3, {"FILTMODE=3", "NOTCHHZ=1000"}, {false, false, true, true}},
            {0, {"FILTMODE=0"}, {false, false, false, false}},
        };
        for (const auto& m : modes) {
            SCOPED_TRACE(m.index);
            clearLine();
            s->optFiltMode(m.index).click();
            EXPECT_EQ(lines(), m.sent);
            EXPECT_EQ(groups(*s), m.enabled);
        }
        EXPECT_EQ(line->drive(0).get("FILTMODE"), "0");
    });
}

// Types `text` over what the box holds and presses Enter, key by key as a user does.
void typeAndEnter(QLineEdit* box, const char* text) {
    testkit::typeOver(box, QString::fromLatin1(text));
    QTest::keyClick(box, Qt::Key_Return);
}

// A frequency typed as no number is neither sent nor turned into the bar's minimum (LPFHZ1
// "3x0" used to go out as 20 Hz, NOTCHHZ "abc" as 30 Hz): a box names the frame, the text stays
// for correcting, the bar where it was.
TEST_F(VelocityTest, FilterFrequenciesThatAreNoNumberAreNotSent) {
    onLine(3, {{"FILTMODE", "1"}, {"LPFHZ1", "400"}, {"LPFHZ2", "300"}, {"NOTCHHZ", "500"}, {"NOTCHBW", "10"}});
    open(5, [&] {
        struct Case {
            int mode;  // the filter mode that enables the box
            QLineEdit* box;
            kit::ScrollBar* bar;
            const char* typed;
            const char* what;
        };
        const Case cases[] = {{1, s->txtLPFHZ1, s->hsbLPFHZ1, "3x0", "First Low Pass Filter"},
                              {2, s->txtLPFHZ2, s->hsbLPFHZ2, "", "Second Low Pass Filter"},
                              {3, s->txtNOTCHHZ, s->hsbNOTCHHZ, "abc", "Notch Filter Center Freq."},
                              {3, s->txtNOTCHBW, s->hsbNOTCHBW, "1,5", "Notch Filter Bandwidth"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " '" + c.typed + "'");
            s->optFiltMode(c.mode).click();
            const long held = c.bar->vbValue();
            clearLine();
            const size_t before = boxes().size();
            typeAndEnter(c.box, c.typed);
            EXPECT_TRUE(lines().empty());
            ASSERT_EQ(boxes().size(), before + 1);
            EXPECT_EQ(boxes().back().text, std::string(c.what) + " must be a number.");
            EXPECT_EQ(boxes().back().title, c.box->window()->windowTitle().toStdString());
            EXPECT_EQ(boxes().back().icon, dlg::Icon::Exclamation);
            EXPECT_EQ(c.box->text(), QString::fromLatin1(c.typed));
            EXPECT_EQ(c.box->selectedText(), QString::fromLatin1(c.typed));
            EXPECT_EQ(c.bar->vbValue(), held);
        }
        EXPECT_EQ(line->drive(0).number("LPFHZ1"), 400);
        EXPECT_EQ(line->drive(0).number("NOTCHHZ"), 500);
        EXPECT_EQ(line->drive(0).number("NOTCHBW"), 10);
        // A number is taken as ever.
        clearLine();
        typeAndEnter(s->txtNOTCHHZ, "2000");
        EXPECT_EQ(lines(), Lines{"NOTCHHZ=1000"});
        EXPECT_EQ(s->txtNOTCHHZ->text(), "1000");
    });
}

TEST_F(VelocityTest, FirmwareBelow310HasNoNotch) {
    onLine(3, {{"FILTMODE", "2"}});
    g.gFirmwareVersion = 300;
    open(5, [&] {
        EXPECT_EQ(lines(), (Lines{"FILTMODE", "LPFHZ1", "LPFHZ2"}));
        EXPECT_FALSE(s->optFiltMode(3).isVisible());
        EXPECT_FALSE(s->fraNOTCHHZ->isVisible());
        EXPECT_FALSE(s->fraNOTCHBW->isVisible());
        EXPECT_EQ(groups(*s), (std::vector<bool>{true, true, false, false}));
    });
}

class FamilyOneFilters : public VelocityTest {
protected:
    void designAndSend(int16_t mode) {
        onLine(1);
        g.gCommMode = mode;
        clearLine();
        open(5, [&] {
            EXPECT_TRUE(s->optFiltMode(4).isChecked());
            EXPECT_TRUE(s->optVDFiltMode(3).isChecked());
            EXPECT_TRUE(s->fraVDFiltmode->isVisible());
            EXPECT_TRUE(s->pdtFrxSndVFDesign->isVisible());
            EXPECT_TRUE(s->pdtFrxSndVDDesign->isVisible());
            EXPECT_EQ(groups(*s), (std::vector<bool>{false, false, false, false}));
            if (mode == kOnLine) {
                EXPECT_EQ(lines(), (Lines{"FILTMODE", "LPFHZ1", "LPFHZ2", "NOTCHHZ", "NOTCHBW", "VF", "VD"}));
                EXPECT_EQ(s->txtVF->text().toStdString(), *line->drive(0).get("VF"));
                EXPECT_EQ(s->txtVD->text().toStdString(), *line->drive(0).get("VD"));
            } else {
                EXPECT_EQ(s->txtVF->text(), "1 0 0 0 0 0 0");
                EXPECT_EQ(s->txtVD->text(), "1 0 0");
            }
            grab(mode == kOnLine ? "velocity_filters_frx" : "velocity_filters_frx_offline");
            clearLine();
            // One low pass at the box's 500 Hz: designed into the box, nothing sent.
            s->optFiltMode(1).click();
            EXPECT_EQ(groups(*s), (std::vector<bool>{true, false, false, false}));
            EXPECT_EQ(s->txtVF->text().toStdString(), *TD3Routines::DesignFilter(1, 500, 0));
            // Two low passes: Enter in the second box designs from both boxes.
            s->optFiltMode(2).click();
            s->txtLPFHZ2->setText("300");
            s->txtLPFHZ2->pressEnter();
            EXPECT_EQ(s->txtVF->text().toStdString(), *TD3Routines::DesignFilter(2, 500, 300));
            s->optVDFiltMode(1).click();
            const std::string vd = loops::DesignFilterVectors(1, 500, 0)->vd;
            EXPECT_EQ(s->txtVD->text().toStdString(), vd);
            EXPECT_TRUE(lines().empty());
            s->pdtFrxSndVFDesign->click();
            s->pdtFrxSndVDDesign->click();
            if (mode == kOnLine) {
                EXPECT_EQ(lines(), (Lines{"VF " + s->txtVF->text().toStdString(), "VD " + vd}));
                std::string stored = vd;
                std::replace(stored.begin(), stored.end(), ' ', ',');
                EXPECT_EQ(line->drive(0).get("VD"), stored);
            } else {
                EXPECT_TRUE(lines().empty());
            }
        });
    }
};

TEST_F(FamilyOneFilters, OnLineTheButtonsSendTheDesigns) { designAndSend(kOnLine); }

// Drive family 1: no VF or VD is designed from a text that is no number, typed in the box or
// left in the other box a design takes; the Send buttons send the design the boxes showed.
TEST_F(FamilyOneFilters, NoDesignFromATextThatIsNoNumber) {
    onLine(1);
    open(5, [&] {
        s->optFiltMode(1).click();
        const std::string vf = *TD3Routines::DesignFilter(1, 500, 0);
        ASSERT_EQ(s->txtVF->text().toStdString(), vf);
        s->optVDFiltMode(1).click();
        const std::string vd = loops::DesignFilterVectors(1, 500, 0)->vd;
        ASSERT_EQ(s->txtVD->text().toStdString(), vd);

        struct Case {
            std::function<void()> act;
            const char* what;
        };
        const Case cases[] = {
            {[&] { typeAndEnter(s->txtLPFHZ1, "3x0"); }, "First Low Pass Filter"},
            // The second low pass designs from both boxes: the first still holds "3x0".
            {[&] { s->optFiltMode(2).click(); }, "First Low Pass Filter"},
            {[&] { typeAndEnter(s->txtLPFHZ2, "300"); }, "First Low Pass Filter"},
            {[&] { typeAndEnter(s->txtVDLPFHZ1, "abc"); }, "First Low Pass Filter"},
        };
        for (const auto& c : cases) {
            const size_t before = boxes().size();
            clearLine();
            c.act();
            EXPECT_TRUE(lines().empty());
            ASSERT_EQ(boxes().size(), before + 1);
            EXPECT_EQ(boxes().back().text, std::string(c.what) + " must be a number.");
            EXPECT_EQ(s->txtVF->text().toStdString(), vf);
            EXPECT_EQ(s->txtVD->text().toStdString(), vd);
        }
        EXPECT_EQ(s->txtVDLPFHZ1->text(), "abc");
        clearLine();
        s->pdtFrxSndVFDesign->click();
        s->pdtFrxSndVDDesign->click();
        EXPECT_EQ(lines(), (Lines{"VF " + vf, "VD " + vd}));
    });
}
TEST_F(FamilyOneFilters, OffLineNothingIsSent) { designAndSend(kOffLine); }

} // namespace
} // namespace tunedeck::configurator::test
