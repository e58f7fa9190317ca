// The velocity screen's advanced pole-placement page against the simulated serial drive:
// vectors read and split into their lists, written back by "Send Design" in the drive's
// form, the REFRESH question; off-line the demo vectors and nothing sent.
#include "velocity_fixture.h"

#include <QTest>

namespace tunedeck::configurator::test {
namespace {

using Lines = std::vector<std::string>;
using R = dlg::Result;

std::vector<std::string> items(const kit::ComboBox& list) {
    std::vector<std::string> out;
    for (int k = 0; k < list.listCount(); ++k) out.push_back(list.list(k).toStdString());
    return out;
}

TEST_F(VelocityTest, VectorsLoadSplitAndGoBackWithTheirSigns) {
    onLine(3, {{"COMPMODE", "3"}});
    open(4, [&] {
        EXPECT_EQ(s->tbpVelocity->activePage(), 4);
        EXPECT_TRUE(boxes().empty());  // the drive runs COMPMODE 3: nothing asked
        EXPECT_EQ(items(*s->cboR), (Lines{"-16511", "11131", "-2812", "0", "0", "13"}));
        EXPECT_EQ(items(*s->cboH), (Lines{"1438948262", "28", "-1352196633", "28", "0", "0", "0", "0"}));
        EXPECT_EQ(items(*s->cboF), (Lines{"14262", "282", "-135", "4", "550", "5580", "7"}));
        EXPECT_EQ(s->cboR->currentText(), "-16511");
        EXPECT_EQ(s->fraVR->title(), "VR");
        EXPECT_EQ(s->fraVD->title(), "1/(1+VD)");
        EXPECT_TRUE(s->fraVF->isVisible());
        EXPECT_TRUE(s->fraVFI->isVisible());
        grab("velocity_vectors");

        clearLine();
        script->answer(R::Yes);
        s->pbtSendDesign->click();
        const Lines sent = {"VR=-16511,11131,-2812,0,0,13", "VD=3382,32,0,0,0,0",
                            "VH=1438948262,28,-1352196633,28,0,0,0,0", "VFI=1,0,0,0,0,0,0", "REFRESH"};
        EXPECT_EQ(lines(), sent);
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Refresh Drive");
        EXPECT_EQ(boxes()[0].text,
                  "Would you like to REFRESH the pole-placement algorithm?\rThe following polynomials were set:\r"
                  "   VR=-16511,11131,-2812,0,0,13   VD=3382,32,0,0,0,0   VH=1438948262,28,-1352196633,28,0,0,0,0"
                  "   VFI=1,0,0,0,0,0,0");
        EXPECT_EQ(line->drive(0).get("VR"), "-16511,11131,-2812,0,0,13");

        // Answering No leaves the vectors written without REFRESH.
        clearLine();
        script->answer(R::No);
        s->pbtSendDesign->click();
        EXPECT_EQ(lines(), Lines(sent.begin(), sent.end() - 1));

        // Replies of other lengths: the rest stays in the last item; too few items refuse.
        sim::SerialFaults f;
        f.replies["VR"] = "1,2,,4,5,6,7,8,9";
        line->setFaults(-1, f);
        s->pbtLoadRDH->click();
        EXPECT_EQ(items(*s->cboR), (Lines{"1", "2", "", "4", "5", "6 7 8 9"}));
        f.replies["VR"] = "1,2,3";
        line->setFaults(-1, f);
        s->pbtLoadRDH->click();
        EXPECT_EQ(items(*s->cboR), (Lines{"1", "2", "3"}));
        clearLine();
        s->pbtSendDesign->click();
        EXPECT_TRUE(lines().empty());
        ASSERT_EQ(boxes().size(), 3u);
        EXPECT_EQ(boxes()[2].title, "Send Design");
        EXPECT_EQ(boxes()[2].text, "Error -- Wrong number of vectors");

        // A vector that cannot be read: every list shows "<none>".
        f.replies["VH"] = "\aE01 Unknown Command";
        line->setFaults(-1, f);
        s->pbtLoadRDH->click();
        for (auto* list : {s->cboR, s->cboD, s->cboH, s->cboF, s->cboVFI})
            EXPECT_EQ(items(*list), Lines{"<none>"});
        line->setFaults(-1, sim::SerialFaults{});
    });
}

TEST_F(VelocityTest, OlderAmplifiersTakeTheirVectorsWithBlanks) {
    firmware = "2.0.0";
    onLine(3, {{"COMPMODE", "3"}});
    g.gAmplifierType = 1;
    open(4, [&] {
        EXPECT_EQ(s->fraVR->title(), "R");
        EXPECT_EQ(s->fraVD->title(), "1/(1+D)");
        EXPECT_EQ(s->fraVH->title(), "H");
        EXPECT_FALSE(s->fraVF->isVisible());
        EXPECT_FALSE(s->fraVFI->isVisible());
        grab("velocity_vectors_older");
        const auto l = lines();
        EXPECT_TRUE(has(l, "R") && has(l, "D") && has(l, "H"));
        EXPECT_FALSE(has(l, "VF") || has(l, "VFI"));
        clearLine();
        // The drive refuses the empty VFI (its box), then No to the REFRESH question.
        script->answer(R::OK).answer(R::No);
        s->pbtSendDesign->click();
        const auto sent = lines();
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[0].substr(0, 2), "R=");
        EXPECT_EQ(sent[3], "VFI=      ");  // the VFI list was never filled: seven empty items
        EXPECT_EQ(std::count(sent[0].begin(), sent[0].end(), ' '), 5);
    });
}

TEST_F(VelocityTest, OffLineShowsTheDemoVectorsAndSendsNothing) {
    onLine(3);
    g.gCommMode = kDemo;
    clearLine();
    open(4, [&] {
        EXPECT_EQ(g.gCompMode, 3);
        EXPECT_EQ(s->cboR->currentText(), "-16511");
        EXPECT_EQ(items(*s->cboR).size(), 6u);
        s->pbtLoadRDH->click();
        EXPECT_EQ(items(*s->cboR).size(), 6u);
        EXPECT_EQ(items(*s->cboD), (Lines{"3382", "32", "0", "0", "0", "0"}));
        s->pbtSendDesign->click();
        EXPECT_TRUE(boxes().empty());
        // The lists take no typing.
        QTest::keyClick(s->cboR, Qt::Key_Down);
        EXPECT_EQ(s->cboR->currentIndex(), 0);
    });
    EXPECT_TRUE(lines().empty());
}

} // namespace
} // namespace tunedeck::configurator::test
