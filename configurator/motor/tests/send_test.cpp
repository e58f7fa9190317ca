// Sending a motor to the drive: the whole sequence against the pseudo-terminal drive (the
// exact command transcript, the boxes and their answers, the cancel rule, failing CONFIG
// with the recovery, travel limits, the encoder and save offers, the reads the limits must
// have) and against a SERCOS drive and a VLSC axis behind the simulated controller.
#include "comm_fixture.h"
#include "motor/motor_send.h"
#include "motor_test_util.h"
#include "platform/vbrt.h"

#include <algorithm>
#include <map>

namespace tunedeck::configurator::motor::test {
namespace {

using configurator::test::CommTest;
using configurator::test::ControllerSim;
using configurator::test::SimDriveTest;
using R = dlg::Result;

DatabasePage Database(int16_t type = 0) {
    DatabasePage d;
    d.cells = {kMotorTypeCaptions[static_cast<size_t>(type)], "QX7", "4.5", "1.5", "3000", "30", "50", "0.000196",
               "2.5", "8", "40", "70", "100", "23", "10", "25", "15"};
    d.motorType = type;
    d.fb.encType = 0;
    d.fb.encRes = "2048";
    d.fb.encOff = "0";
    d.fb.encMult = "1";
    d.fb.encPitch = "32";
    d.fb.resPoles = "2";
    d.fb.phase = "0";
    d.fb.hall = {1, 0, 1};
    return d;
}

UserPage User(int16_t type = 0) {
    UserPage u;
    auto d = Database(type);
    for (int r = 0; r < kUserRows; ++r) u.cells[static_cast<size_t>(r)] = d.cells[static_cast<size_t>(r + 1)];
    u.motorType = type;
    u.fb = d.fb;
    return u;
}

SendRequest DatabaseRequest(int16_t type = 0) {
    SendRequest r;
    r.source = SendSource::Database;
    r.database = Database(type);
    r.recordMotorType = type;
    r.familyFile = "ALPHA.QFM";
    return r;
}

SendRequest UserRequest(int16_t type = 0) {
    SendRequest r;
    r.source = SendSource::User;
    r.user = User(type);
    return r;
}

// What the window did during a send.
struct Window {
    int busVoltage = 0, driveType = 0, feedback = 0, commits = 0;
    SendHooks hooks(SendRequest& request) {
        SendHooks h;
        h.commitUserPage = [this, &request] {
            ++commits;
            return request.user;
        };
        h.showBusVoltage = [this] { ++busVoltage; };
        h.showDriveType = [this] { ++driveType; };
        h.showFeedbackEncoderPage = [this] { ++feedback; };
        return h;
    }
};

// The motor's own variables of Database() / User() on a family-3 drive at firmware 3.50.
std::vector<std::string> MotorLines(bool user) {
    std::vector<std::string> v = {"MOTOR=\"QX7", "MOTORTYPE=0", "MIPEAK=45", "MICONT=15", "MSPEED=3000", "MBEMF=30"};
    if (user) v.push_back("MBEMFCOMP=50");
    for (const char* s : {"MJ=196", "MLMIN=250", "MLMAX=250", "MPOLES=8", "MLGAINP=4", "MLGAINC=7", "MLGAINZ=10",
                          "MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15", "MBEMFCOMP=50"})
        v.push_back(s);
    return v;
}

class SerialSendTest : public SimDriveTest {
protected:
    MotorScreenLink screen;
    Window window;

    void startDrive(sim::DriveConfig cfg = {}) {
        start(cfg);
        TD3Routines::IdentifyDrive();
        g.gCommMode = kOnLine;
        g.gCr = "\r";
        drive->clearTranscript();
    }
    void send(SendRequest request) { SendMotorToDrive(request, screen, window.hooks(request)); }
    // The commands after the motor's own variables, and those before them.
    std::vector<std::string> after(const std::string& last) {
        auto c = commands();
        auto it = std::find(c.begin(), c.end(), last);
        if (it == c.end()) return c;
        return std::vector<std::string>(it + 1, c.end());
    }
    std::vector<std::string> titles() {
        std::vector<std::string> t;
        for (const auto& b : shown()) t.push_back(b.title);
        return t;
    }
};

TEST_F(SerialSendTest, DatabaseSendTranscript) {
    startDrive();
    ASSERT_EQ(model().preset("VMAX", "3001"), "");
    boxes->answer(R::No);  // save offer
    auto request = DatabaseRequest();
    request.sineMultiplierVisible = true;
    send(request);
    std::vector<std::string> expected = {"ACTIVE"};
    auto motor = MotorLines(false);
    expected.insert(expected.end(), motor.begin(), motor.end());
    for (const char* s : {"MRESPOLES=2", "MENCTYPE", "MPHASE=0", "MENCTYPE=0", "MENCRES=2048", "MENCOFF=0",
                          "MSININT=1", "MHINVA=1", "MHINVB=0", "MHINVC=1", "IMAX", "ILIM=1000", "VMAX", "VLIM=3001",
                          "VOSPD= 3601", "CONFIG", "ACTIVE", "CWLIM", "CCWLIM", "VER 1"})
        expected.push_back(s);
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(titles(), std::vector<std::string>{"Motor Config"});
    EXPECT_EQ(window.busVoltage, 1);
    EXPECT_EQ(window.driveType, 1);
    EXPECT_EQ(screen.mCommErr, 0);
}

TEST_F(SerialSendTest, UserSendDiffersFromTheDatabaseSend) {
    startDrive();
    ASSERT_EQ(model().preset("VMAX", "3001"), "");
    boxes->answer(R::Yes);  // save offer: SAVE
    auto request = UserRequest();
    request.polePitchVisible = true;
    request.sineMultiplierVisible = true;
    send(request);
    std::vector<std::string> expected = {"ACTIVE", "MPITCH=32"};
    auto motor = MotorLines(true);
    expected.insert(expected.end(), motor.begin(), motor.end());
    for (const char* s : {"MRESPOLES=2", "MENCTYPE", "MPHASE=0", "MENCTYPE=0", "MENCRES=2048", "MENCOFF=0",
                          "MSININT=1", "MHINVA=1", "MHINVB=0", "MHINVC=1", "IMAX", "ILIM=1000", "VMAX", "VLIM=3001",
                          "VOSPD= 3601", "CONFIG", "ACTIVE", "CWLIM", "CCWLIM", "VER 1", "SAVE"})
        expected.push_back(s);
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(window.commits, 1);
    EXPECT_EQ(window.busVoltage, 0);
    EXPECT_EQ(window.driveType, 0);
    EXPECT_EQ(model().saveCount(), 1);
}

// A motor without an encoder resolution (a resolver motor's 0, an empty box) writes none,
// from either page; the offset and everything after go as always, and no box interrupts.
TEST_F(SerialSendTest, NoResolutionNoResolutionWrite) {
    startDrive();
    for (const char* res : {"0", ""})
        for (bool user : {false, true}) {
            SCOPED_TRACE(std::string(user ? "user" : "database") + " resolution \"" + res + "\"");
            drive->clearTranscript();
            boxes->reset();
            boxes->answer(R::No);
            auto request = user ? UserRequest() : DatabaseRequest();
            (user ? request.user.fb : request.database.fb).encRes = res;
            send(request);
            auto tail = after("MENCTYPE=0");
            ASSERT_GE(tail.size(), 2u);
            EXPECT_EQ(tail[0], "MENCOFF=0");
            EXPECT_EQ(tail.back(), "VER 1");
            EXPECT_EQ(titles(), std::vector<std::string>{"Motor Config"});
            EXPECT_EQ(screen.mCommErr, 0);
            EXPECT_EQ(model().number("MENCRES").value_or(-1), 1024);
        }
}

TEST_F(SerialSendTest, RefusedStartsAndOffLine) {
    startDrive();
    // No motor chosen: the box even off-line, and nothing sent.
    g.gCommMode = kOffLine;
    auto none = DatabaseRequest();
    none.motorChosen = false;
    send(none);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Send Motor Data");
    EXPECT_EQ(shown()[0].text, send_text::NoMotor());
    EXPECT_EQ(shown()[0].icon, dlg::Icon::Exclamation);
    EXPECT_EQ(boxes->beeps(), 1u);
    // Off-line a chosen motor and a user send end silently; the user page is not even read.
    send(DatabaseRequest());
    send(UserRequest());
    EXPECT_EQ(shown().size(), 1u);
    EXPECT_EQ(window.commits, 0);
    // On-line: the user page's reserved name, and the LINEAR2 notice answered No.
    g.gCommMode = kOnLine;
    auto reserved = UserRequest();
    reserved.user.cells[kRowModel] = "USER DATABASE";
    send(reserved);
    EXPECT_EQ(shown().back().text, send_text::InvalidName());
    auto linear2 = DatabaseRequest();
    linear2.familyFile = "LINEAR2.QFM";
    linear2.database.cells[kRowLmin + 1] = "0.0";
    boxes->answer(R::No);
    send(linear2);
    EXPECT_EQ(shown().back().text, send_text::Linear2Notice());
    EXPECT_EQ(shown().back().title, "");
    EXPECT_EQ(shown().back().buttons, dlg::Buttons::YesNo);
    EXPECT_TRUE(commands().empty());
}

TEST_F(SerialSendTest, EnabledDriveIsDisabledOnlyWithYes) {
    startDrive();
    ASSERT_EQ(model().set("EN", ""), "");
    ASSERT_TRUE(model().active());
    boxes->answer(R::No);
    send(DatabaseRequest());
    EXPECT_EQ(commands(), std::vector<std::string>{"ACTIVE"});
    EXPECT_EQ(shown().back().text, "Is it OK to Disable the Drive?");
    EXPECT_EQ(shown().back().title, "Variable Send");
    drive->clearTranscript();
    boxes->answer(R::Yes).answer(R::No);
    send(DatabaseRequest());
    auto c = commands();
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[0], "ACTIVE");
    EXPECT_EQ(c[1], "DIS");
    EXPECT_EQ(c[2], "MOTOR=\"QX7");
    EXPECT_FALSE(model().active());
}

TEST_F(SerialSendTest, UnreadableEnableStateWritesNothing) {
    startDrive();
    sim::SerialFaults f;
    f.replies["ACTIVE"] = "\aE12 Unknown command\r\n";
    drive->setFaults(-1, f);
    boxes->answer(R::OK);  // the layer's error box; ours has OK only
    send(DatabaseRequest());
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back().text, send_text::UnknownEnableState());
    for (const auto& c : commands()) EXPECT_EQ(c.find('='), std::string::npos) << c;
}

// The firmware gates of the encoder type and the Hall writes: 1.15 takes MHINVB only.
TEST_F(SerialSendTest, FirmwareGatesOfEncoderTypeAndHalls) {
    startDrive();
    g.gFirmwareVersion = 115;
    boxes->answer(R::No);
    send(DatabaseRequest());
    auto c = commands();
    auto has = [&](const std::string& s) { return std::find(c.begin(), c.end(), s) != c.end(); };
    EXPECT_TRUE(has("MHINVB=0"));
    EXPECT_FALSE(has("MHINVA=1"));
    EXPECT_FALSE(has("MHINVC=1"));
    EXPECT_FALSE(has("MENCTYPE=0"));
}

// The limits need their source: a failed IMAX or VMAX read writes no ILIM, VLIM or VOSPD.
TEST_F(SerialSendTest, LimitsWithoutTheirSourceAreNotWritten) {
    startDrive();
    sim::SerialFaults f;
    f.replies["IMAX"] = "\aE12 Unknown command\r\n";
    f.replies["VMAX"] = "\aE12 Unknown command\r\n";
    drive->setFaults(-1, f);
    boxes->answer(R::No);
    send(DatabaseRequest());
    auto rest = after("MHINVC=1");
    EXPECT_EQ(rest, (std::vector<std::string>{"IMAX", "VMAX", "CONFIG", "ACTIVE", "CWLIM", "CCWLIM", "VER 1"}));
}

// A drive answering garbage to the limits' sources and the limit switches: each is a failed
// read, so no ILIM, VLIM or VOSPD is written from such a reply and the travel-limits check is
// skipped, exactly as when those reads fail.
TEST_F(SerialSendTest, GarbledLimitSourcesAreFailedReads) {
    startDrive();
    for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
        SCOPED_TRACE(garbage);
        for (const char* v : {"IMAX", "VMAX", "CWLIM", "CCWLIM"}) model().rawReply(v, garbage);
        drive->clearTranscript();
        boxes->reset();
        boxes->answer(R::No);
        send(DatabaseRequest());
        EXPECT_EQ(after("MHINVC=1"), (std::vector<std::string>{"IMAX", "VMAX", "CONFIG", "ACTIVE", "CWLIM", "CCWLIM",
                                                                "VER 1"}));
        EXPECT_EQ(titles(), std::vector<std::string>{"Motor Config"});
        for (const char* v : {"IMAX", "VMAX", "CWLIM", "CCWLIM"}) model().rawReply(v, "");
    }
}

// CONFIG refused: a rotary motor gets only the layer's box (OK goes on, Cancel stops); a
// linear motor the recovery offer, whose OK runs the recovery and Cancel says what to do.
TEST_F(SerialSendTest, FailingConfigurationAndRecovery) {
    startDrive();
    model().refuseConfigAbove("VLIM", 0);
    // Rotary, OK in the layer's box: the sequence goes on to its end.
    boxes->answer(R::OK).answer(R::No);
    send(DatabaseRequest());
    EXPECT_EQ(after("CONFIG"), (std::vector<std::string>{"ACTIVE", "CWLIM", "CCWLIM", "VER 1"}));
    // Rotary, Cancel in the layer's box: it stops there.
    drive->clearTranscript();
    boxes->reset();
    boxes->answer(R::Cancel);
    send(DatabaseRequest());
    EXPECT_TRUE(after("CONFIG").empty());
    EXPECT_EQ(shown().size(), 1u);
    // Linear: Cancel in the offer gives the not-configured box.
    drive->clearTranscript();
    boxes->reset();
    g.gSerialCancel = 0;
    boxes->answer(R::OK).answer(R::Cancel).answer(R::No);
    send(DatabaseRequest(kLinear));
    auto t = titles();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1], "The Drive Configuration Command Failed");
    EXPECT_EQ(shown()[1].text, send_text::ConfigFailed());
    EXPECT_EQ(shown()[1].buttons, dlg::Buttons::OKCancel);
    EXPECT_EQ(t[2], "The Drive is Not Configured");
    EXPECT_EQ(shown()[2].text, send_text::NotConfigured());
    // Linear: OK runs the recovery, which lowers VLIM and configures.
    drive->clearTranscript();
    boxes->reset();
    model().clearConfigRules();
    model().refuseConfigAbove("VSCALE", 4000);
    ASSERT_EQ(model().preset("VSCALE", "5000"), "");
    ASSERT_EQ(model().preset("VMAX", "3500"), "");
    boxes->answer(R::OK).answer(R::OK).answer(R::No);
    send(DatabaseRequest(kLinear));
    t = titles();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[2], "Drive Configuration Results");
    EXPECT_NE(shown()[2].text.find("The drive has been successfully configured."), std::string::npos);
}

TEST_F(SerialSendTest, TravelLimitsBoxByLimitsAndLimdis) {
    struct Case {
        const char* cw;
        const char* ccw;
        const char* limdis;
        R answer;  // R::Abort: no box expected
        const char* written;
    };
    const std::vector<Case> cases = {
        {"0", "1", "0", R::Yes, "LIMDIS=1"},
        {"1", "0", "0", R::No, "LIMDIS=0"},
        {"1", "1", "0", R::Cancel, nullptr},
        {"0", "1", "1", R::Abort, nullptr},
        {"0", "0", "0", R::Abort, nullptr},
    };
    startDrive();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cw) + c.ccw + c.limdis);
        drive->clearTranscript();
        boxes->reset();
        ASSERT_EQ(model().preset("CWLIM", c.cw), "");
        ASSERT_EQ(model().preset("CCWLIM", c.ccw), "");
        ASSERT_EQ(model().preset("LIMDIS", c.limdis), "");
        if (c.answer != R::Abort) boxes->answer(c.answer);
        boxes->answer(R::No);
        send(DatabaseRequest());
        auto t = titles();
        EXPECT_EQ(std::count(t.begin(), t.end(), "Travel Limits"), c.answer != R::Abort ? 1 : 0);
        auto rest = after("CCWLIM");
        std::vector<std::string> expected;
        if (std::string(c.cw) != "0" || std::string(c.ccw) != "0") expected.push_back("LIMDIS");
        if (c.written) expected.push_back(c.written);
        expected.push_back("VER 1");
        EXPECT_EQ(rest, expected);
    }
}

TEST_F(SerialSendTest, EncoderOfferOnAnEncoderDriveButNotInTheWizard) {
    sim::DriveConfig cfg;
    cfg.feedback = sim::Feedback::Encoder;
    startDrive(cfg);
    boxes->answer(R::OK).answer(R::No);
    send(DatabaseRequest());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Initialize the Encoder?", "Motor Config"}));
    EXPECT_EQ(shown()[0].text, send_text::InitializeEncoder());
    EXPECT_EQ(window.feedback, 1);
    boxes->reset();
    g.gWizardActive = -1;
    boxes->answer(R::No);
    send(DatabaseRequest());
    EXPECT_EQ(titles(), std::vector<std::string>{"Motor Config"});
    EXPECT_EQ(window.feedback, 1);
}

// A drive that goes away in mid-send, in the motor's own writes (an access that shows its
// errors finds it) or before the current limit's read (a silent one does): the line's going
// is said once, naming the port, and the send ends there, asking nothing more; a drive that
// is back on the line by then gets nothing.
TEST_F(SerialSendTest, ADriveGoneInMidSendIsSaidOnceAndEndsTheSend) {
    TempHome home;
    const std::string link = (home.path() / "com").string();
    struct Boxes : dlg::ScriptedProvider {
        std::function<void()> onFirst;
        dlg::Result messageBox(const dlg::MessageBoxRequest& r) override {
            if (onFirst) std::exchange(onFirst, nullptr)();
            return dlg::ScriptedProvider::messageBox(r);
        }
    };
    struct Unhook {
        ~Unhook() { hooks().spinBusyCursor = nullptr; }
    } unhook;
    for (const char* goneAfter : {"MIPEAK=45", "MHINVC=1"}) {
        SCOPED_TRACE(goneAfter);
        g.Comm1.setPortOpen(false);
        com.reset();
        startDrive();
        g.Comm1.setPortOpen(false);
        com.reset();
        ASSERT_EQ(drive->link(link), "");
        com = std::make_unique<serial::test::ScopedComPath>(configurator::test::kCom, link);
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{configurator::test::kCom}, 9600), 0);

        std::vector<std::string> sent;
        hooks().spinBusyCursor = [&] {
            if (drive && !commands().empty() && commands().back() == goneAfter) {
                sent = commands();
                drive->stop();
                drive.reset();
            }
        };
        auto said = std::make_shared<Boxes>();
        said->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        said->answer(R::OK);
        std::unique_ptr<sim::SerialDriveSim> back;
        said->onFirst = [&] {
            sim::SerialDriveSim::Options o;
            o.clock = &vclock;
            o.modelTime = false;
            back = std::make_unique<sim::SerialDriveSim>(o);
            ASSERT_EQ(back->link(link), "");
            back->start();
        };
        {
            dlg::ScopedProvider scoped{said};
            send(DatabaseRequest());
        }
        hooks().spinBusyCursor = nullptr;

        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), goneAfter);
        const auto boxes = said->requestsOf<dlg::MessageBoxRequest>();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Serial Line Gone");
        EXPECT_EQ(boxes[0].text.rfind("The line is gone: the serial port COM4 (" + link + ")", 0), 0u) << boxes[0].text;
        EXPECT_EQ(screen.mCommErr, kCommLineGone);
        ASSERT_TRUE(back);
        back->settle();
        for (const auto& e : back->transcript()) EXPECT_FALSE(e.fromHost) << e.bytes;
        back->stop();
        g.Comm1.setPortOpen(false);
    }
}

// SERCOS drive and VLSC axis behind the simulated controller.
class ControllerSendTest : public CommTest {
protected:
    MotorScreenLink screen;
    Window window;

    void SetUp() override {
        CommTest::SetUp();
        g.gCr = "\r";
        g.gDriveFamily = 3;
        g.gAmplifierType = 2;
        g.gFirmwareVersion = 350;
        g.gCurrentAxisName = "A1";
        sim.values["A1.en"] = "0";
        sim.idns[91] = "3001";
        sim.idns[92] = "1500";
        sim.idns[109] = "6000";
        sim.idns[110] = "4000";
        sim.idns[111] = "2000";
        sim.idns[32835] = "0";
        sim.values["vmax"] = "3001";
        sim.values["MIPEAK"] = "6000";
        sim.values["DIPEAK"] = "4000";
        sim.values["MICONT"] = "2000";
        sim.values["feedback"] = "0";
        sim.values["sys.conmode"] = "1";
        sim.driveVariables = {{"CWLIM", "0"}, {"CCWLIM", "0"}, {"LIMDIS", "1"}, {"MENCTYPE", "0"}};
    }
    void send(SendRequest request) { SendMotorToDrive(request, screen, window.hooks(request)); }
    std::string written(const std::string& name) {
        std::string v = "<none>";
        for (const auto& [n, value] : sim.variableWrites)
            if (n == name) v = value;
        return v;
    }
    bool sent(const std::string& command) {
        return std::find(sim.commands.begin(), sim.commands.end(), command) != sim.commands.end();
    }
    std::vector<std::string> titles() {
        std::vector<std::string> t;
        for (const auto& b : shown()) t.push_back(b.title);
        return t;
    }
};

TEST_F(ControllerSendTest, SercosHallMaskLimitsAndFeedbackClass) {
    onSercosAxis(kSercosDrive);
    sim.idns[32835] = std::to_string(0x4000);
    boxes->answer(R::OK).answer(R::No);
    send(DatabaseRequest());

    EXPECT_EQ(sim.idns[32803], "5");  // A and C inverted
    // 1500 / (4000 / 2000) = 750, which the layer scales back to the drive's unit (x 2)
    EXPECT_EQ(written("ILIM"), "1500");
    EXPECT_EQ(written("VLIM"), "3001");
    EXPECT_EQ(vbrt::Trim(written("VOSPD")), "3601");
    EXPECT_EQ(written("ILIMPOS"), "<none>");
    EXPECT_EQ(g.gFeedbackType, 2);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Initialize the Encoder?", "Motor Config"}));
    EXPECT_EQ(window.feedback, 1);
    // A zero continuous rating: no division, no ILIM.
    sim.variableWrites.clear();
    sim.idns[111] = "0";
    boxes->reset();
    g.gWizardActive = -1;
    boxes->answer(R::No);
    send(DatabaseRequest());
    EXPECT_EQ(written("ILIM"), "<none>");
    EXPECT_EQ(written("VLIM"), "3001");
}

// The motor's ratings as the VLSC axis keeps them once the motor is written: 600 A peak,
// 200 A continuous (in tenths).
SendRequest VlscDatabase() {
    auto r = DatabaseRequest();
    r.database.cells[kRowPeak + 1] = "600";
    r.database.cells[kRowCont + 1] = "200";
    return r;
}

TEST_F(ControllerSendTest, VlscConfigurationModeHallsAndCurrentLimits) {
    onSercosAxis(kVlscAxis);
    sim.values["sys.conmode"] = "2";
    boxes->answer(R::Yes).answer(R::No);
    send(VlscDatabase());

    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown()[0].text, "For set motor parameters you need set configuration mode to 1. Do you want set "
                               "sys.conmode=1 now ?");
    EXPECT_EQ(sim.values["sys.conmode"], "1");
    EXPECT_TRUE(sent("MHINV=5"));
    // min(6000, 4000) x 1000 / 4000
    EXPECT_TRUE(sent("ILIM=1000"));
    EXPECT_TRUE(sent("ILIMPOS=1000"));
    EXPECT_TRUE(sent("ILIMNEG=-1000"));
    EXPECT_TRUE(sent("VLIM=3001"));
    EXPECT_TRUE(sent("VOSPD= 3601"));
    EXPECT_TRUE(sent("sys.motion=1"));
    // Conmode 1 or 3: no question.
    for (const char* mode : {"1", "3"}) {
        boxes->reset();
        sim.values["sys.conmode"] = mode;
        boxes->answer(R::No);
        send(VlscDatabase());
        EXPECT_EQ(titles(), std::vector<std::string>{"Motor Config"}) << mode;
    }
    // A drive peak of 0 gives 1000.
    sim.commands.clear();
    sim.values["DIPEAK"] = "0";
    boxes->reset();
    boxes->answer(R::No);
    send(VlscDatabase());
    EXPECT_TRUE(sent("ILIM=1000"));
    // The feedback class 0x2000 sets encoder feedback and offers the encoder page.
    sim.values["feedback"] = std::to_string(0x2000);
    boxes->reset();
    boxes->answer(R::Cancel).answer(R::No);
    send(VlscDatabase());
    EXPECT_EQ(g.gFeedbackType, 1);
    EXPECT_EQ(window.feedback, 0);
}

TEST_F(ControllerSendTest, VlscUserSendCurrentLimitAndConfigure) {
    onSercosAxis(kVlscAxis);
    auto request = UserRequest();
    request.user.cells[kRowPeak] = "600";
    request.user.cells[kRowCont] = "200";
    boxes->answer(R::No);
    send(request);
    // L1 = 4000 x 1000 / 2000 = 2000; L = 2000 / (4000 / 2000) = 1000
    EXPECT_TRUE(sent("ILIM=1000"));
    EXPECT_FALSE(sent("ILIMPOS=1000"));
    EXPECT_FALSE(sent("sys.motion=1"));
    EXPECT_TRUE(sent("writeidnvalue drive=1 idn=99 value=3"));
    // A zero continuous rating writes no limit.
    sim.commands.clear();
    auto zero = request;
    zero.user.cells[kRowCont] = "0";
    boxes->reset();
    boxes->answer(R::No);
    send(zero);
    for (const auto& c : sim.commands) EXPECT_NE(c.rfind("ILIM=", 0), 0u) << c;
}

// Which empty row stops a user send depends on what the send writes to this drive: family 1
// takes no inertia and no gain at zero current, an early amplifier no gain at continuous
// current; every other row must hold something (blanks count as nothing).
TEST(FirstEmptyUserRow, OnlyRowsTheDriveIsWrittenCount) {
    Globals& g = globals();
    const auto family = g.gDriveFamily;
    const auto amplifier = g.gAmplifierType;
    const auto firmware = g.gFirmwareVersion;
    struct Case {
        int16_t family, amplifier;
        float firmware;
        int emptied;
        std::optional<int> found;
    };
    for (const Case& c : {Case{3, 0, 350, kRowPeak, kRowPeak}, Case{3, 0, 350, kRowInertia, kRowInertia},
                          Case{1, 0, 350, kRowInertia, std::nullopt}, Case{1, 0, 350, kRowGainZ, std::nullopt},
                          Case{3, 0, 350, kRowGainZ, kRowGainZ}, Case{3, 1, 110, kRowGainC, std::nullopt},
                          Case{3, 1, 120, kRowGainC, kRowGainC}, Case{1, 0, 350, kRowVAdvH, kRowVAdvH},
                          Case{3, 0, 350, kRowModel, std::nullopt}}) {
        SCOPED_TRACE(::testing::Message() << "family " << c.family << ", amplifier " << c.amplifier << ", row "
                                          << c.emptied);
        g.gDriveFamily = c.family;
        g.gAmplifierType = c.amplifier;
        g.gFirmwareVersion = c.firmware;
        UserPage u = User();
        EXPECT_EQ(FirstEmptyUserRow(u), std::nullopt);
        u.cells[static_cast<size_t>(c.emptied)] = "  ";
        EXPECT_EQ(FirstEmptyUserRow(u), c.found);
    }
    g.gDriveFamily = family;
    g.gAmplifierType = amplifier;
    g.gFirmwareVersion = firmware;
}

} // namespace
} // namespace tunedeck::configurator::motor::test
