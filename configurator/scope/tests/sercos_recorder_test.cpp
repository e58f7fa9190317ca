// The SERCOS recorder over the real device API library on the card road: a simulated card in
// this process answers with the controllers' command set; its drive's recorder sits behind the
// recorder parameters 32957 to 32969 and procedure 32966.
#include "testkit/card_road.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "scope/recorder.h"
#include "scope/recording_text.h"
#include "sim/controller_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tunedeck::scope {
namespace {

namespace fs = std::filesystem;
namespace dlg = tunedeck::dialogs;
using namespace tunedeck::configurator;

// Members are built in the order declared and destroyed in reverse, so vclock, boxes and api stand
// before the scoped objects that take them, and g before the recorder built on it. A new member
// has to respect that order.
class SercosRecorder : public ::testing::Test {
protected:
    clock::VirtualClock vclock{true, std::chrono::milliseconds(400)};
    clock::ScopedClock scopedClock{vclock};
    fs::path home;
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scopedBoxes{boxes};
    VqApi api = testkit::realVqApi();
    ScopedVqApi scopedApi{api};
    testkit::CardRoad road;
    std::shared_ptr<sim::Transcript> transcript = std::make_shared<sim::Transcript>();
    std::shared_ptr<sim::ControllerCommands> controller;
    VQHANDLE mc = 0, axis = 0;
    Globals& g = globals();
    Recorder rec{g};
    std::vector<int> progress;

    // Puts a simulated controller with one axis behind the card, makes that axis the current
    // device and goes on line. SetUp must have opened the road first. Each test calls this itself,
    // since SetUp leaves the globals reset and no device created. The axis is created second
    // because it needs the controller's handle.
    void start(bool vlsc = false) {
        sim::ControllerSetup setup;
        setup.vlsc = vlsc;
        setup.transcript = transcript;
        controller = std::make_shared<sim::ControllerCommands>(setup);
        road.answerWith(controller);
        mc = VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_CARD, 1, "");
        ASSERT_NE(mc, 0u);
        axis = VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
        ASSERT_NE(axis, 0u);
        g.gCurrentDevice = axis;
        g.gCommMode = kOnLine;
        TD3Routines::IdentifyDrive();
        // Dropping whatever creation and identification logged lets a test read the transcript as
        // the recorder's own traffic, which OffLineSendsNothing depends on.
        transcript->clear();
    }

    void SetUp() override {
        // mkdtemp writes the unique suffix over the X's, so the template must be a writable array,
        // not a string literal.
        char tmpl[] = "/tmp/scope-card-road-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("TUNEDECK_HOME", home.c_str(), 1);
        ASSERT_EQ(road.open(home, "scope-card-road"), 0u);
        resetGlobals();
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        rec.onProgress = [this](int p) { progress.push_back(p); };
    }
    void TearDown() override {
        resetGlobals();
        road.close();
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    std::vector<dlg::MessageBoxRequest> shown() const { return boxes->requestsOf<dlg::MessageBoxRequest>(); }
    // On this road the indexes themselves are written to the drive, where the serial commands
    // carry names. Channel names run from 0 to 18, so 19 stands for no channel.
    RecordChoice choice() {
        RecordChoice c;
        c.rateText = "0.0010";
        c.samples = "128";
        c.chanAIndex = 5;   // VCMD
        c.chanBIndex = 2;   // V
        c.chanCIndex = 19;  // NONE
        c.triggerIndex = 6; // Immediate
        c.trigLevel = "100";
        c.preTrig = "0";
        c.dirGreater = false;
        return c;
    }
};

TEST_F(SercosRecorder, ArmsWatchesAndFetchesThroughTheRecorderParameters) {
    start();
    ASSERT_EQ(g.gControllerType, kSercosDrive);
    rec.lamps = {true, false, true};
    rec.ExecuteSercosRecord(choice());
    EXPECT_FALSE(rec.lamps.done);  // a lamp left lit by an earlier record does not hold
    // The rate goes out in microseconds, so 0.0010 s becomes 1000, and dirGreater false becomes 0
    // in 32964. This loop checks presence, not order; ScopeSercosArming in setup_test.cpp holds
    // the order.
    for (const char* w : {"WriteIDNValue Drive=1 IDN=32957 Value=1000",
                          "WriteIDNValue Drive=1 IDN=32958 Value=128",
                          "WriteIDNValue Drive=1 IDN=32959 Value=5", "WriteIDNValue Drive=1 IDN=32960 Value=2",
                          "WriteIDNValue Drive=1 IDN=32961 Value=19", "WriteIDNValue Drive=1 IDN=32962 Value=6",
                          "WriteIDNValue Drive=1 IDN=32963 Value=100", "WriteIDNValue Drive=1 IDN=32964 Value=0",
                          "WriteIDNValue Drive=1 IDN=32965 Value=0"})
        EXPECT_TRUE(transcript->contains(w)) << w;
    EXPECT_TRUE(shown().empty()) << shown()[0].text;
    // 128 samples spaced 0.001 s need 0.128 s, so half a second completes an immediate record.
    controller->advance(0.5);
    rec.UpdateRecordStatus();
    EXPECT_TRUE(rec.lamps.ready);
    EXPECT_FALSE(rec.lamps.recording);
    EXPECT_TRUE(rec.lamps.done);

    rec.GetSercosRecording();
    EXPECT_TRUE(shown().empty()) << shown()[0].text;
    auto p = parseRecording(g.gRecordingText);
    ASSERT_EQ(p.result, ParsedRecording::Result::Ok) << g.gRecordingText.substr(0, 200);
    EXPECT_EQ(p.samples, 128);
    // The gap counts steps of 0.0005 s, so the rate 0.0010 gives 2 and the second row stands at
    // 0.001. Channel C was NONE and adds no name.
    EXPECT_EQ(p.gap, 2);
    EXPECT_EQ(p.names, (std::vector<std::string>{"VCMD", "V"}));
    EXPECT_EQ(g.gRecordingText.substr(0, 47),
              "VELTRA Recording\r\n128,2\r\n\"Time\",\"VCMD\",\"V\"\r\n 0,");
    EXPECT_NE(g.gRecordingText.find("\r\n 0.001,"), std::string::npos);
    ASSERT_FALSE(progress.empty());
    // The closing -1 is an end mark, not a percentage, so the last real figure is the one before
    // it.
    EXPECT_EQ(progress[progress.size() - 2], 100);
    EXPECT_EQ(progress.back(), -1);
}

TEST_F(SercosRecorder, PendingRecordAndNoDataBox) {
    start();
    RecordChoice c = choice();
    // Triggers have their own numbering: V is 3 here but 2 among the channels. The level of 99999
    // is not reached, so the record stays armed.
    c.triggerIndex = 3;  // V
    c.trigLevel = "99999";
    c.dirGreater = true;
    rec.ExecuteSercosRecord(c);
    EXPECT_EQ(rec.RecordPending(true), true);
    rec.UpdateRecordStatus();
    EXPECT_TRUE(rec.lamps.recording);
    EXPECT_TRUE(rec.CancelPendingRecord());
    EXPECT_EQ(rec.RecordPending(true), false);

    // A marker text shows that a fetch without data leaves the earlier recording in place.
    g.gRecordingText = "kept";
    rec.GetSercosRecording();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "No Recorded Data Available");
    EXPECT_EQ(g.gRecordingText, "kept");
}

TEST_F(SercosRecorder, OffLineSendsNothing) {
    start();
    // Going off line after start() leaves a valid axis as current device, so the mode alone has to
    // hold back both calls.
    g.gCommMode = kOffLine;
    rec.UpdateRecordStatus();
    rec.GetSercosRecording();
    EXPECT_TRUE(transcript->lines().empty());
}

}  // namespace
}  // namespace tunedeck::scope
