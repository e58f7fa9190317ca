// The Auto-Config run of the feedback screen against a simulated serial drive whose status
// replies follow a script (what goes over the line is compared).
#include "feedback/frmFeedback.h"

#include "testkit/serial_line.h"
#include "kit/colors.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "feedback/feedback_rules.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Step = sim::DriveModel::AutoConfigStep;

class AutoConfigTest : public testkit::SerialLineFixture {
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
        g.gStartMode = 2;
        registry.setFallback([](QWidget*, const QString&, int16_t) {});
    }
    void TearDown() override {
        s.reset();
        SerialLineFixture::TearDown();
    }
    void onLine(int feedbackType, std::vector<Step> script,
                std::vector<std::pair<std::string, std::string>> presets = {}) {
        g.gFeedbackType = int16_t(feedbackType);
        onSerialLine({}, presets,
                     [&](sim::SerialDriveSim& l) { l.drive(0).scriptAutoConfig(std::move(script)); });
    }
    static bool has(const Lines& l, const std::string& x) { return std::find(l.begin(), l.end(), x) != l.end(); }
    void open() {
        s = std::make_unique<Feedback>(ctx);
        s->load();
        s->presetPage(frmFeedback::kAutoConfig);
        s->show();
        s->Form_Activate();
        s->poll().stop();
        ASSERT_EQ(s->tbpFeedback->activePage(), frmFeedback::kAutoConfig);
        line->log()->clear();
    }
    // A user's click later: mouse events, which a communication wait holds back until it ends
    // (a timer's direct call would cut into an exchange on the line).
    static void clickLater(QAbstractButton* b, int ms) {
        QTimer::singleShot(ms, b, [b] {
            const QPointF at(b->width() / 2.0, b->height() / 2.0);
            QCoreApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonPress, at, b->mapToGlobal(at),
                                                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonRelease, at, b->mapToGlobal(at),
                                                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        });
    }
    // The user's click once the screen shows what they react to (a fixed delay races the run
    // on a loaded machine: the click could land before the first status was shown).
    static void clickWhen(QAbstractButton* b, std::function<bool()> ready) {
        auto* t = new QTimer(b);
        QObject::connect(t, &QTimer::timeout, b, [t, b, ready] {
            if (!ready()) return;
            t->stop();
            t->deleteLater();
            clickLater(b, 0);
        });
        t->start(10);
    }
    QString status(int row) { return s->lblPhaseStatus[size_t(row)]->text(); }
    QString info() { return s->txtAdditionalInfo->toPlainText(); }
    void grab(const char* name) { testkit::grab(*s, name); }
};

TEST_F(AutoConfigTest, EncoderRunThatChangedTheOffsetCompletes) {
    onLine(1, {{"H8001 2 0 0", {}}, {"H803F 7 0 0", {}}, {"H80BF 8 0 0", {{"MENCOFF", "77"}}},
               {"H06BF 8 0 0", {}}},
           {{"MENCOFF", "12"}});
    open();
    script->answer(dlg::Result::OK);  // "Auto-Config is Ready"
    s->pbtACONFIG->click();
    for (int r = 0; r < 8; ++r) EXPECT_EQ(status(r), "Pass") << r;
    EXPECT_EQ(status(8), "Complete");
    EXPECT_EQ(kit::backColor(*s->lblPhaseStatus[8]), 0x00FF00u);
    EXPECT_TRUE(info().startsWith("CHANGE IN THE VALUE OF MENCOFF:"));
    EXPECT_TRUE(info().contains("The old value was 12, and the new value is 77."));
    EXPECT_TRUE(info().contains("Auto-Config was successful"));
    EXPECT_TRUE(s->pbtACONFIG->isEnabled());
    EXPECT_FALSE(s->pbtCancelACONFIG->isEnabled());
    const Lines l = lines();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "ACTIVE");
    EXPECT_EQ(l[1], "ACONFIG=1");
    EXPECT_EQ(l[2], "EN");
    EXPECT_EQ(boxes().front().title, "Auto-Config is Ready");
    grab("feedback_autoconfig_complete");
}

TEST_F(AutoConfigTest, PhaseFailuresExplainThemselves) {
    struct Case {
        const char* name;
        int feedback;
        std::vector<Step> script;
        int failedRow;
        const char* start;
        const char* more;
    };
    const Case cases[] = {
        {"phase 3 missed", 1, {{"H8003 3 0 0", {}}, {"H0003 4 0 0", {}}}, 2, "PHASE 3 FAILURE - POSSIBLE CAUSES:",
         "Check motor lead connections."},
        {"phase 4 counts", 1, {{"H8007 4 1024 1000", {}}, {"H0007 5 1024 1000", {}}}, 3,
         "PHASE 4 FAILURE - POSSIBLE CAUSES:",
         "was 1024, but the actual value was 1000.  Correct the value(s) of Encoder Resolution (MENCRES)"},
        {"resolver phase 6", 0, {{"H801F 6 0 0", {}}, {"H001F 6 0 0", {}}}, 5, "PHASE 6 FAILURE - POSSIBLE CAUSES:",
         "resolver poles (MRESPOLES) may be incorrect."},
        {"halls", 1, {{"H003F 7 0 0", {}}}, 6, "PHASE 7 FAILURE", "A Hall switch is disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onLine(c.feedback, c.script);
        open();
        script->answer(dlg::Result::OK);
        s->pbtACONFIG->click();
        EXPECT_EQ(status(c.failedRow), "Fail");
        EXPECT_EQ(status(8), "Failed");
        EXPECT_EQ(kit::backColor(*s->lblPhaseStatus[size_t(c.failedRow)]), 0x0000FFu);
        EXPECT_TRUE(info().startsWith(c.start)) << info().toStdString();
        EXPECT_TRUE(info().contains(c.more)) << info().toStdString();
        EXPECT_FALSE(info().contains("Auto-Config was successful"));
        EXPECT_TRUE(s->pbtACONFIG->isEnabled());
        if (c.feedback == 0) {
            EXPECT_TRUE(s->lblPhaseStatus[6]->isHidden());
        }
        script->answer(dlg::Result::Cancel);  // leave Auto-Config as the drive has it
        s->pbtExit->click();
        s.reset();
        g.Comm1.setPortOpen(false);
        line->stop();
        line.reset();
    }
}

TEST_F(AutoConfigTest, ChangeNotesForPhaseAndHalls) {
    onLine(1,
           {{"H8001 2 0 0", {}},
            {"H83FF 8 0 0", {{"MPHASE", "90"}, {"MHINVB", "1"}, {"MHINVC", "0"}}},
            {"H03FF 8 0 0", {}}},
           {{"MPHASE", "30"}, {"MHINVA", "1"}, {"MHINVC", "1"}});
    open();
    script->answer(dlg::Result::OK);
    s->pbtACONFIG->click();
    EXPECT_EQ(status(8), "Complete");
    EXPECT_TRUE(info().startsWith("CHANGE IN THE VALUE OF MPHASE:"));
    EXPECT_TRUE(info().contains("The old value was 30, and the new value is 90."));
    EXPECT_TRUE(info().contains("The old value of MPHASE was 30, and the current value is 90."));
    EXPECT_TRUE(info().contains("(MHINVA-MHINVB-MHINVC) were 101, and the new values are 110."));
    // The drive sees the snapshot and the reads of the change notes in the order they are listed.
    const Lines l = lines();
    const auto firstStatus = std::find(l.begin(), l.end(), "ACONFIGST");
    ASSERT_NE(firstStatus, l.end());
    EXPECT_EQ(Lines(l.begin(), firstStatus),
              (Lines{"ACTIVE", "ACONFIG=1", "EN", "ACTIVE", "MPHASE", "MHINVA", "MHINVB", "MHINVC", "MENCOFF"}));
    const auto lastStatus = std::find(l.rbegin(), l.rend(), "ACONFIGST").base();
    EXPECT_EQ(Lines(lastStatus, l.end()), (Lines{"MPHASE", "MPHASE", "MHINVA", "MHINVB", "MHINVC"}));
}

TEST_F(AutoConfigTest, CancelBadStatusAndRefusals) {
    // Cancel in the ready box: ACONFIG goes off, the labels stay "Ready".
    onLine(1, {{"H8001 2 0 0", {}}});
    open();
    script->answer(dlg::Result::Cancel);
    s->pbtACONFIG->click();
    EXPECT_EQ(lines(), (Lines{"ACTIVE", "ACONFIG=1", "ACONFIG=0"}));
    for (int r = 0; r < 9; ++r) EXPECT_EQ(status(r), "Ready");
    EXPECT_TRUE(s->pbtACONFIG->isEnabled());

    // A status that makes no sense ends the run as a Cancel does.
    line->drive(0).scriptAutoConfig({{"garbage", {}}});
    script->answer(dlg::Result::OK);
    s->pbtACONFIG->click();
    EXPECT_TRUE(s->pbtACONFIG->isEnabled());
    EXPECT_FALSE(s->pbtCancelACONFIG->isEnabled());
    EXPECT_EQ(s->mAutoConfigRunning, 0);

    // Cancel while running: the run ends without a verdict. The drive is enabled now (the
    // run before enabled it): the user lets it be disabled first.
    line->drive(0).scriptAutoConfig({{"H8001 2 0 0", {}}});
    script->answer(dlg::Result::Yes);
    script->answer(dlg::Result::OK);
    clickWhen(s->pbtCancelACONFIG, [this] { return status(1) == "Running" && status(8) == "Running"; });
    line->log()->clear();
    s->pbtACONFIG->click();
    EXPECT_EQ(status(1), "Running");
    EXPECT_EQ(status(8), "Running");
    EXPECT_TRUE(has(lines(), "ACONFIG=0"));
    EXPECT_TRUE(s->pbtACONFIG->isEnabled());

    // An enabled drive the user keeps enabled: nothing is sent, no run.
    line->log()->clear();
    script->answer(dlg::Result::No);
    s->pbtACONFIG->click();
    EXPECT_EQ(lines(), (Lines{"ACTIVE"}));
    EXPECT_EQ(boxes().back().title, "Disable drive before starting?");
}

TEST_F(AutoConfigTest, ClosingMidRunEndsTheRun) {
    onLine(1, {{"H8001 2 0 0", {}}});
    open();
    script->answer(dlg::Result::OK);                // ready
    script->answer(dlg::Result::OK);                // turn Auto-Config off on closing
    clickWhen(s->pbtExit, [this] { return status(8) == "Running"; });
    s->pbtACONFIG->click();
    EXPECT_FALSE(s->isLoaded());
    EXPECT_EQ(s->mAutoConfigRunning, 0);
    EXPECT_TRUE(has(lines(), "ACONFIG=0"));
    EXPECT_EQ(boxes().back().title, "Auto-Config Active");
}

} // namespace
} // namespace tunedeck::configurator::test
