// The feedback device screen offscreen against a simulated serial drive on a pseudo-terminal
// (what goes over the line is compared), and off-line / in demo mode where nothing may reach
// the line. With TUNEDECK_GRAB_DIR set each page is saved as a picture.
#include "feedback/frmFeedback.h"
#include "testkit/testkit.h"

#include "testkit/serial_line.h"
#include "kit/colors.h"
#include "kit/uiform.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "feedback/feedback_rules.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The texts the watched labels showed, one entry per change, as seen at each look: the
// test looks after every step of the screen (its construction, its load and first showing,
// each poll pass), the only times the screen sets them.
class LabelTexts {
public:
    explicit LabelTexts(std::initializer_list<QLabel*> labels) {
        for (QLabel* l : labels) seen_[l];
        look();
    }
    void look() {
        for (auto& [label, texts] : seen_)
            if (texts.empty() || texts.back() != label->text().toStdString()) texts.push_back(label->text().toStdString());
    }
    const std::vector<std::string>& of(QLabel* l) { return seen_[l]; }

private:
    std::map<QLabel*, std::vector<std::string>> seen_;
};

class FeedbackTest : public testkit::SerialLineFixture {
protected:
    struct Feedback : frmFeedback {
        using frmFeedback::frmFeedback;
        using frmFeedback::Form_Activate;
    };
    std::unique_ptr<Feedback> s;

    void SetUp() override {
        SerialLineFixture::SetUp();
        g.gMfbdirTable = ::tunedeck::feedback::kMfbdirTable;
        g.gAmplifierType = 2;
        g.gDriveFamily = 3;
        g.gFirmwareVersion = 350;
        // Openings of other screens return at once.
        registry.setFallback([](QWidget*, const QString&, int16_t) {});
    }
    void TearDown() override {
        s.reset();
        SerialLineFixture::TearDown();
    }

    // A serial drive of family 3 on COM1, on-line, with chosen starting values.
    void onLine(int feedbackType, std::vector<std::pair<std::string, std::string>> presets = {},
                const char* firmware = "3.5.0") {
        g.gFeedbackType = int16_t(feedbackType);
        onSerialLine(serialDrive(firmware), presets);
    }
    static bool has(const Lines& l, const std::string& x) { return std::find(l.begin(), l.end(), x) != l.end(); }

    // Opens the screen as the program does (load, preset, show, first activation), runs
    // `whileOpen`, then closes it. The test runs the poll passes itself.
    void open(int16_t page, const std::function<void()>& whileOpen) {
        s = std::make_unique<Feedback>(ctx);
        testkit::showAsOpened(*s, page);
        whileOpen();
        if (s->isLoaded()) s->pbtExit->click();
        EXPECT_FALSE(s->isLoaded());
    }
    void grab(const char* name) { testkit::grab(*s, name); }
    std::vector<bool> hiddenPages() {
        std::vector<bool> h;
        for (int p = 0; p < 4; ++p) h.push_back(s->tbpFeedback->pageHidden(p));
        return h;
    }
    void typeAndEnter(kit::ParameterBox* box, const QString& text) {
        box->setText(text);
        box->markChanged(true);
        box->pressEnter();
    }
};

TEST_F(FeedbackTest, ResolverDriveLoadsPageZeroAndTurnsTheZeroModeOff) {
    onLine(0, {{"ZERO", "1"}, {"IZERO", "60"}, {"ILSBMODE", "1"}, {"PFBOFF", "123"}, {"MRESPOLES", "4"},
               {"RDRES", "12"}});
    open(-1, [&] {
        EXPECT_EQ(hiddenPages(), (std::vector<bool>{false, true, true, false}));
        EXPECT_EQ(s->tbpFeedback->activePage(), 0);
        EXPECT_EQ(s->tbpFeedback->pageCaption(0), "Resolver Zero and Display");
        EXPECT_EQ(s->tbpFeedback->tabsPerRow(), 2);
        const Lines l = lines();
        // The load's "Zero Off" choice is a user's choice: the zero mode goes off first.
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.front(), "ZERO=0");
        for (const char* r : {"ZERO", "IZERO", "RESBW", "SINPARAM", "ILSBMODE", "PFBOFF", "MRESPOLES", "RDRES"})
            EXPECT_TRUE(has(l, r)) << r;
        EXPECT_TRUE(boxes().empty());  // ZERO was already 0 when the page read it
        EXPECT_EQ(s->txtIZERO->text(), "60");
        EXPECT_TRUE(s->optILSBMODE(1).value());
        EXPECT_EQ(s->txtPFBOFF->text(), "123");
        EXPECT_EQ(s->txtMRESPOLES->text(), "4");
        EXPECT_EQ(s->lblRDRESVal->text(), "12");
        EXPECT_TRUE(s->txtZero->toPlainText().startsWith("RESOLVER ZERO ALIGNMENT CHECK DIRECTIONS"));
        EXPECT_TRUE(s->txtZero->toPlainText().contains("Notice:  resolver zeroing works best"));
        EXPECT_TRUE(s->txtZero->toPlainText().contains("contact your Vantorq representative"));
        EXPECT_FALSE(s->fraSERCOSMtrDir[0]->isVisible());
        grab("feedback_resolver_serial");

        // The live values: needle, position, feedback.
        clearLine();
        s->pollPass();
        EXPECT_EQ(lines(), (Lines{"PRD", "PFB"}));
        const double prd = s->lblPRD->text().toDouble();
        EXPECT_EQ(s->linResPointer->end(), ::tunedeck::feedback::needleEnd(s->linResPointer->start(), prd));
        // The third pass reads the enable state too.
        s->pollPass();
        clearLine();
        s->pollPass();
        EXPECT_GT(lines().size(), 2u);
    });
}

TEST_F(FeedbackTest, PageSetsFollowFirmwareAndTheDebugSwitch) {
    struct Case {
        const char* name;
        int feedback;
        const char* firmware;
        int16_t startMode;
        std::vector<bool> hidden;
        int perRow;
        int page;
    };
    const Case cases[] = {
        {"resolver 3.20", 0, "3.2.0", 0, {false, true, true, false}, 2, 0},
        {"resolver 3.30", 0, "3.3.0", 0, {false, true, true, false}, 2, 0},
        {"resolver 3.30 DEBUG", 0, "3.3.0", 2, {false, true, false, false}, 3, 0},
        {"encoder 3.50", 1, "3.5.0", 0, {true, false, true, false}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onLine(c.feedback, {}, c.firmware);
        g.gFirmwareVersion = int16_t(std::atoi(c.firmware) * 100 + (c.firmware[2] - '0') * 10);
        g.gStartMode = c.startMode;
        open(-1, [&] {
            EXPECT_EQ(hiddenPages(), c.hidden);
            EXPECT_EQ(s->tbpFeedback->tabsPerRow(), c.perRow);
            EXPECT_EQ(s->tbpFeedback->activePage(), c.page);
        });
        g.Comm1.setPortOpen(false);
        line->stop();
        line.reset();
    }
}

TEST_F(FeedbackTest, ResolverBoxesSendAndReadBackWhenRefused) {
    onLine(0, {{"RDRES", "14"}});
    open(0, [&] {
        clearLine();
        // Out of the drive's range: refused, read back, stays grey.
        script->answer(dlg::Result::OK);
        typeAndEnter(s->txtMRESPOLES, "999");
        typeAndEnter(s->txtIZERO, "70");
        s->cboZero->setListIndex(1);
        Lines l = lines();
        EXPECT_EQ(l, (Lines{"MRESPOLES=999", "MRESPOLES", "IZERO=70", "ZERO=1"}));
        EXPECT_EQ(s->txtMRESPOLES->text(), "2");
        EXPECT_TRUE(s->txtMRESPOLES->isChanged());
        EXPECT_FALSE(s->txtIZERO->isChanged());
        EXPECT_EQ(boxes().size(), 1u);  // the refusal's box
        clearLine();
        typeAndEnter(s->txtMRESPOLES, "8");
        EXPECT_EQ(lines(), (Lines{"MRESPOLES=8", "CONFIG", "RDRES"}));
        EXPECT_FALSE(s->txtMRESPOLES->isChanged());
        // A control character would end the line early: nothing is sent.
        clearLine();
        typeAndEnter(s->txtSinparam, "1 2 3 4\r5 6");
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(boxes().back().title, "SINPARAM");
        typeAndEnter(s->txtSinparam, "1 2 3 4 5 6 7");
        EXPECT_TRUE(has(lines(), "SINPARAM=1 2 3 4 5 6 7"));
        // Closing with the zero mode on asks once; Cancel leaves it on.
        clearLine();
        script->answer(dlg::Result::Cancel);
        s->pbtExit->click();
        EXPECT_EQ(boxes().back().text, "Is it OK to turn the Zero Mode Off?");
        EXPECT_EQ(lines(), (Lines{"ZERO", "ACONFIG"}));
    });
}

// A value typed as no number, or an empty box, reaches no drive (it went out as
// "MRESPOLES=3x0" or "IZERO="): a box names the field, the text stays grey and selected.
TEST_F(FeedbackTest, ResolverBoxesSendOnlyNumbers) {
    onLine(0, {{"RDRES", "14"}});
    open(0, [&] {
        struct Box {
            kit::ParameterBox* box;
            const char* field;
        } rows[] = {{s->txtMRESPOLES, "Poles"}, {s->txtIZERO, "Zeroing Current"},
                    {s->txtPFBOFF, "Position Feedback Offset"}};
        for (const auto& r : rows) {
            for (const char* typed : {"3x0", ""}) {
                SCOPED_TRACE(std::string(r.field) + " '" + typed + "'");
                clearLine();
                const size_t before = boxes().size();
                testkit::typeOver(r.box, QString::fromLatin1(typed));
                QTest::keyClick(r.box, Qt::Key_Return);
                EXPECT_TRUE(lines().empty());
                ASSERT_EQ(boxes().size(), before + 1);
                EXPECT_EQ(boxes().back().text, std::string(r.field) + " must be a number.");
                EXPECT_EQ(boxes().back().title, s->windowTitle().toStdString());
                EXPECT_EQ(r.box->selectedText(), QString::fromLatin1(typed));
                EXPECT_TRUE(r.box->isChanged());
            }
        }
        clearLine();
        QTest::keyClicks(s->txtIZERO, QStringLiteral("5"));
        QTest::keyClick(s->txtIZERO, Qt::Key_Return);
        EXPECT_TRUE(has(lines(), "IZERO=5"));
        EXPECT_FALSE(s->txtIZERO->isChanged());
    });
}

TEST_F(FeedbackTest, EncoderPageShowsHallsAndFollowsTheInitialisation) {
    // The clock first: the simulated drive made after it joins it, so a wait jumps only
    // while the drive has nothing in hand, never on the real-time grace.
    testkit::SimulatorClock vclock;
    clock::ScopedClock scoped(vclock);
    onLine(1, {{"MENCRES", "2048"}, {"ABSPOSMOD", "1"}, {"MENCTYPE", "1"}, {"MENCOFF", "0"}});
    open(1, [&] {
        EXPECT_EQ(s->tbpFeedback->activePage(), 1);
        EXPECT_EQ(s->txtMENCRES->text(), "2048");
        EXPECT_TRUE(s->optAbsPosMod(1).value());
        EXPECT_TRUE(s->optEncType(1).value());
        EXPECT_EQ(s->lblEncTypeDesc->text(), "Initialize using Enc Start followed by Enc Init");
        EXPECT_TRUE(s->txtInit->toPlainText().startsWith("ENCODER TYPE AND RESOLUTION SELECTION"));
        grab("feedback_encoder_serial");

        // Halls: three characters, a short reply keeps the last text.
        line->drive(0).preset("HALLS", "011");
        s->pollPass();
        EXPECT_EQ(s->lblHalls->text(), "0 1 1");
        line->drive(0).preset("HALLS", "1");
        s->pollPass();
        EXPECT_EQ(s->lblHalls->text(), "0 1 1");

        // The marker search page: a status sequence 7, 7, 2.
        ASSERT_TRUE(s->tbpEnc->selectPage(3));
        grab("feedback_encinit_serial");
        line->drive(0).force("ENCINITST", 7);
        s->pollPass();
        EXPECT_EQ(s->lblEncInitS->text(), "Running");
        s->pollPass();
        line->drive(0).force("ENCINITST", 2);
        line->drive(0).preset("MENCOFF", "345");
        const auto before = vclock.now();
        s->pollPass();
        EXPECT_EQ(s->lblEncInitS->text(), "Finished Init");
        EXPECT_EQ(s->txtMENCOFF->text(), "345");
        EXPECT_GE(vclock.now() - before, 500ms);
        EXPECT_EQ(kit::backColor(*s->pbtInitEnc), 0xC0C0C0u);
        // Filled once: a later offset is not put into the box.
        line->drive(0).preset("MENCOFF", "999");
        s->pollPass();
        EXPECT_EQ(s->txtMENCOFF->text(), "345");
    });
    // The drive leaves the clock before the clock goes.
    g.Comm1.setPortOpen(false);
    line->stop();
}

// A drive answering garbage: the position needle and label stay, the feedback label says
// "N/A" and the Halls "Error", as for failed reads; the status label keeps its text. None of
// them shows the 0 a garbled reply would read as.
TEST_F(FeedbackTest, GarbledLiveRepliesAreFailedReads) {
    for (const char* garbage : {"abc", "99999999999999999999", "1a1"}) {
        SCOPED_TRACE(garbage);
        onLine(1, {{"MENCTYPE", "1"}, {"HALLS", "011"}});
        open(1, [&] {
            ASSERT_TRUE(s->tbpEnc->selectPage(3));
            line->drive(0).force("ENCINITST", 7);
            s->pollPass();
            ASSERT_EQ(s->lblHalls->text(), "0 1 1");
            ASSERT_EQ(s->lblEncInitS->text(), "Running");
            const QString position = s->lblEZero->text();
            const auto needle = s->linEncPointer->end();
            line->drive(0).rawReply("*", garbage);
            s->pollPass();
            EXPECT_EQ(s->lblEZero->text(), position);
            EXPECT_EQ(s->linEncPointer->end(), needle);
            EXPECT_EQ(s->lblPFBEnc->text(), "N/A");
            EXPECT_EQ(s->lblHalls->text(), "Error");
            EXPECT_EQ(s->lblEncInitS->text(), "Running");
            line->drive(0).rawReply("*", "");
            s->pollPass();
            EXPECT_EQ(s->lblHalls->text(), "0 1 1");
            EXPECT_NE(s->lblPFBEnc->text(), "N/A");
        });
    }
}

// A drive whose every reply is no number: the position and the position feedback never
// show a number, nor do the resolution and the Halls: from the screen's construction on,
// after its load and after every poll pass, each is empty or says the read failed.
TEST_F(FeedbackTest, ReadOutsNeverShowANumberNobodyRead) {
    struct Case {
        const char* what;
        int feedbackType;
        int16_t page;
        std::vector<std::pair<QLabel* frmFeedback::*, std::vector<std::string>>> labels;  // with the texts allowed
    };
    const std::vector<std::string> none{""}, failed{"", "N/A"}, error{"", "Error"};
    const Case cases[] = {
        {"encoder page", 1, 1, {{&frmFeedback::lblEZero, none}, {&frmFeedback::lblPFBEnc, failed}, {&frmFeedback::lblHalls, error}}},
        {"resolver page", 0, 0, {{&frmFeedback::lblPRD, none}, {&frmFeedback::lblPFB, failed}, {&frmFeedback::lblRDRESVal, none}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onLine(c.feedbackType, {{"MENCTYPE", "1"}});
        line->drive(0).rawReply("*", "abc");
        s = std::make_unique<Feedback>(ctx);
        std::vector<QLabel*> labels;
        for (const auto& [label, allowed] : c.labels) labels.push_back((*s).*label);
        LabelTexts watched({labels[0], labels[1], labels[2]});
        ASSERT_TRUE(testkit::showAsOpened(*s, c.page));
        watched.look();
        ASSERT_EQ(s->tbpFeedback->activePage(), c.page);
        for (int pass = 0; pass < 4; ++pass) {
            s->pollPass();
            watched.look();
        }
        EXPECT_TRUE(has(lines(), "PRD"));
        EXPECT_TRUE(has(lines(), "PFB"));
        // The position feedback says its read failed.
        EXPECT_EQ(labels[1]->text(), "N/A");
        for (size_t i = 0; i < labels.size(); ++i) {
            SCOPED_TRACE(labels[i]->objectName().toStdString());
            const auto& allowed = c.labels[i].second;
            ASSERT_FALSE(watched.of(labels[i]).empty());
            for (const std::string& text : watched.of(labels[i]))
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), text), allowed.end()) << "shown: " << text;
        }
        s->pbtExit->click();
        EXPECT_FALSE(s->isLoaded());
    }
}

// A drive answering garbage to the reads of the page loads: each control stays as a failed
// read leaves it (no option chosen, a label with its design text, the absolute-mode frame
// hidden, the offset not read after a failed ILSBMODE), never what the reply's leading number
// would choose; nothing is written from such a reply and closing asks nothing.
TEST_F(FeedbackTest, GarbledPageReadsAreFailedReads) {
    using Presets = std::vector<std::pair<std::string, std::string>>;
    auto noneChosen = [](kit::ControlArray<kit::OptionButton>& group, int count) {
        for (int i = 0; i < count; ++i)
            if (group(i).value()) return false;
        return true;
    };
    const char* garbageNow = "";
    struct Case {
        const char* what;
        int feedbackType;
        int16_t page;
        int innerPage;  // -1: the inner page the screen opens with
        Presets presets;
        std::vector<const char*> garbled;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"resolver page", 0, 0, -1, {{"ILSBMODE", "1"}, {"PFBOFF", "123"}, {"RDRES", "12"}}, {"ILSBMODE", "RDRES"},
         [&] {
             EXPECT_TRUE(noneChosen(s->optILSBMODE, 3));
             EXPECT_EQ(s->lblRDRESVal->text(), "");  // not read: no value, not the form's
             EXPECT_FALSE(has(lines(), "PFBOFF"));
         }},
        {"encoder page", 1, 1, -1, {{"ILSBMODE", "1"}, {"ABSPOSMOD", "1"}}, {"ILSBMODE", "ABSPOSMOD"},
         [&] {
             EXPECT_TRUE(noneChosen(s->optILSBMODEEnc, 3));
             EXPECT_TRUE(s->fraAbsPosMod->isHidden());
         }},
        // Read well first, then garbled when the page is shown again: the type read stays.
        {"encoder type", 1, 1, -1, {{"MENCTYPE", "1"}}, {},
         [&] {
             ASSERT_TRUE(s->optEncType(1).value());
             line->drive(0).rawReply("MENCTYPE", garbageNow);
             ASSERT_TRUE(s->tbpEnc->selectPage(2));
             ASSERT_TRUE(s->tbpEnc->selectPage(0));
             EXPECT_TRUE(s->optEncType(1).value());
             EXPECT_EQ(s->lblEncTypeDesc->text(), "Initialize using Enc Start followed by Enc Init");
             line->drive(0).rawReply("MENCTYPE", "");
         }},
        {"halls", 1, 1, 1, {{"MENCTYPE", "0"}, {"MHINVA", "1"}, {"MHINVB", "1"}, {"MHINVC", "1"}},
         {"MHINVA", "MHINVB", "MHINVC"},
         [&] {
             EXPECT_TRUE(noneChosen(s->optHallA, 2));
             EXPECT_TRUE(noneChosen(s->optHallB, 2));
             EXPECT_TRUE(noneChosen(s->optHallC, 2));
         }},
        {"encoder start", 1, 1, 2, {{"MENCTYPE", "1"}, {"INITMODE", "1"}, {"MICONT", "45"}}, {"INITMODE", "MICONT"},
         [&] {
             EXPECT_TRUE(noneChosen(s->OptencInitMode, 3));
             EXPECT_EQ(s->lblMICONT->text(), "");  // not read: no value, not the form's
         }},
        {"zeroing", 1, 1, 4, {{"MENCTYPE", "1"}, {"ZERO", "1"}, {"ACONFIG", "1"}}, {"ZERO", "ACONFIG"},
         [&] {  // the design choice stays
             EXPECT_TRUE(s->optEncZero(0).value());
             EXPECT_FALSE(s->optEncZero(1).value());
         }},
    };
    for (const Case& c : cases) {
        for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
            SCOPED_TRACE(std::string(c.what) + " answering " + garbage);
            garbageNow = garbage;
            onLine(c.feedbackType, c.presets);
            for (const char* v : c.garbled) line->drive(0).rawReply(v, garbage);
            open(c.page, [&] {
                if (c.innerPage >= 0) {
                    ASSERT_TRUE(s->tbpEnc->selectPage(c.innerPage));
                }
                c.check();
                // Only the load's own choices reach the drive; nothing written from a reply.
                for (const std::string& l : lines())
                    for (const char* v : c.garbled)
                        EXPECT_FALSE(l.rfind(std::string(v) + "=", 0) == 0 && l != "ZERO=0") << l;
            });
            for (const auto& b : boxes()) EXPECT_TRUE(b.title != "Zero Mode Active" && b.title != "Auto-Config Active");
        }
    }
}

TEST_F(FeedbackTest, EncoderTypeAndHallClicksWriteAndConfigure) {
    onLine(2, {{"MENCTYPE", "0"}});
    open(1, [&] {
        clearLine();
        s->optEncType(9).click();
        EXPECT_EQ(lines(), (Lines{"MENCTYPE=9", "CONFIG", "MENCTYPE"}));
        EXPECT_TRUE(s->pbtHsave->isVisible());
        EXPECT_EQ(s->lblEncTypeDesc->text(), "Initialize using Zero Button");
        // The Halls page is refused for type 9.
        EXPECT_FALSE(s->tbpEnc->selectPage(1));
        EXPECT_EQ(boxes().back().title, "Hall Tab");
        EXPECT_EQ(s->tbpEnc->activePage(), 0);
        s->optEncType(0).click();
        EXPECT_FALSE(s->pbtHsave->isVisible());
        ASSERT_TRUE(s->tbpEnc->selectPage(1));
        clearLine();
        s->optHallB(1).click();
        EXPECT_EQ(lines(), (Lines{"MHINVB=1", "CONFIG"}));
        // A refused write puts the pair back.
        sim::SerialFaults refuse;
        refuse.errorReply = "E05 Not allowed";
        line->setFaults(0, refuse);
        script->answer(dlg::Result::OK);
        s->optHallA(1).click();
        EXPECT_TRUE(s->optHallA(0).value());
        line->setFaults(0, {});
        grab("feedback_halls_serial");
    });
}

TEST_F(FeedbackTest, MotorFeedbackDirectionBothWays) {
    onLine(0, {{"MFBDIR", "5"}});
    open(3, [&] {
        EXPECT_EQ(s->txtMfbdir->text(), "5");
        // 5: pattern 2 (PRD inverted).
        EXPECT_TRUE(s->optMfbdir(0).value());  // PFB Normal
        EXPECT_TRUE(s->optMfbdir(3).value());  // PRD Invert
        EXPECT_TRUE(s->optMfbdir(4).value());  // HALL Normal
        s->optMfbdir(5).click();               // HALL Invert: pattern 6, value 1
        EXPECT_EQ(s->txtMfbdir->text(), "1");
        grab("feedback_mfbdir_serial");
        clearLine();
        s->cmdSetmfbdir->click();
        EXPECT_EQ(lines(), (Lines{"MFBDIR=1", "CONFIG"}));
        // Not a direction word: a box, nothing sent.
        clearLine();
        s->txtMfbdir->setText("N/A");
        s->cmdSetmfbdir->click();
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(boxes().back().title, "MFBDIR");
        // Outside 0 to 7 the pairs stay.
        line->drive(0).force("MFBDIR", 3);
        int page = 3;
        int unused = 0;
        s->tbpFeedback_TabPageActivate(page, unused);
        s->tbpFeedback_TabPageShown(3);
        for (int i : {1, 3, 5}) EXPECT_TRUE(s->optMfbdir(i).value()) << i;
    });
}

TEST_F(FeedbackTest, OffLineAndDemoSendNothing) {
    for (int16_t mode : {int16_t(kOffLine), int16_t(kDemo)}) {
        SCOPED_TRACE(mode);
        onLine(1);
        g.gCommMode = mode;
        clearLine();
        open(-1, [&] {
            EXPECT_EQ(hiddenPages(), (std::vector<bool>{false, false, true, false}));
            grab(mode == kOffLine ? "feedback_offline" : "feedback_demo");
            s->optEnable(1).click();
            EXPECT_EQ(g.gAxisEnable, 1);
            s->pollPass();
            EXPECT_TRUE(s->optEnable(1).value());
            typeAndEnter(s->txtMRESPOLES, "6");
            EXPECT_FALSE(s->txtMRESPOLES->isChanged());
            typeAndEnter(s->txtResbw, "500");
            s->cmdSinInit->click();
            s->Config->click();
            s->optEncType(3).click();
            ASSERT_TRUE(s->tbpFeedback->selectPage(1));
            s->pbtInitEnc->click();
            EXPECT_EQ(s->mReadEncoderOffset, 1);
            s->pbtJogPlus->click();
            EXPECT_TRUE(s->pbtJogPlus->latched());
            s->cmdSetmfbdir->click();
            s->pbtStop->click();
            EXPECT_EQ(g.gAxisEnable, 0);
        });
        EXPECT_TRUE(lines().empty());
        g.Comm1.setPortOpen(false);
        line->stop();
        line.reset();
    }
}

TEST_F(FeedbackTest, JogVelocityBoxAndButtons) {
    onLine(0);
    g.gStartMode = 2;
    g.gFirmwareVersion = 350;
    open(2, [&] {
        EXPECT_EQ(s->tbpFeedback->activePage(), 2);
        grab("feedback_autoconfig_serial");
        typeAndEnter(s->txtJog, "15000");
        EXPECT_EQ(s->txtJog->text(), "12000");
        EXPECT_EQ(s->hsbJog->vbValue(), 12000);
        typeAndEnter(s->txtJog, "-5");
        EXPECT_EQ(s->txtJog->text(), "0");
        s->hsbJog->setVbValue(250);
        EXPECT_EQ(s->txtJog->text(), "250");
        typeAndEnter(s->txtJog, "250.5");
        EXPECT_EQ(s->txtJog->text(), "250.5");
        EXPECT_EQ(s->hsbJog->vbValue(), 250);
        s->optEnable(1).click();  // a jog needs the axis enabled
        clearLine();
        s->pbtJogPlus->click();
        s->txtJog->setText("20000");
        s->pbtJogMinus->click();
        s->pbtJogStop->click();
        EXPECT_EQ(lines(), (Lines{"J 250.5", "J -12000", "STOP"}));
        EXPECT_TRUE(s->pbtJogStop->latched());
        EXPECT_FALSE(s->pbtJogMinus->latched());
        // A velocity that is no number: a box and nothing sent.
        clearLine();
        s->txtJog->setText("fast");
        s->pbtJogPlus->click();
        EXPECT_TRUE(lines().empty());
        // The refusal every screen gives a typed value that is no number.
        EXPECT_EQ(boxes().back().title, s->windowTitle().toStdString());
        EXPECT_NE(boxes().back().text.find(" must be a number."), std::string::npos) << boxes().back().text;
    });
}

} // namespace
} // namespace tunedeck::configurator::test
