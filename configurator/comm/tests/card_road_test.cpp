// The communication layer over the real device API library on the card road: a simulated
// card in this process answers with the controllers' command set, its SERCOS drives reached
// through the product-table libraries. What the screens read after the layer's unit
// conversion must be what a serial drive shows.
#include "testkit/card_road.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/controller_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace fs = std::filesystem;
namespace dlg = tunedeck::dialogs;

class CardRoad : public ::testing::Test {
protected:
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

    void start(sim::ControllerSetup setup = {}) {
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
    }

    void SetUp() override {
        char tmpl[] = "/tmp/comm-card-road-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("TUNEDECK_HOME", home.c_str(), 1);
        ASSERT_EQ(road.open(home, "comm-card-road"), 0u);
        resetGlobals();
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
    }
    void TearDown() override {
        resetGlobals();
        road.close();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    std::vector<dlg::MessageBoxRequest> shown() const { return boxes->requestsOf<dlg::MessageBoxRequest>(); }
    sim::DriveModel& drive() { return *controller->drive("A1"); }
    std::string read(std::string name) {
        std::string value;
        int16_t err = 0;
        CommLibrary::GetValue(name, value, err, 1);
        EXPECT_EQ(err, 0) << name;
        return value;
    }
};

// A rating or unit-scaled variable read through the controller equals the serial drive's
// value, and a write lands as the serial value.
TEST_F(CardRoad, SercosUnitsRoundTripToTheSerialValues) {
    sim::ControllerSetup setup;
    start(setup);
    drive().force("DIPEAK", 1000);
    drive().force("MIPEAK", 300);
    drive().force("MICONT", 700);
    TD3Routines::ReadCurrentRatings();  // the factors follow the ratings
    EXPECT_EQ(g.gControllerType, kSercosDrive);
    EXPECT_EQ(g.gDrivePeakCurrent, 100000);
    struct Row {
        const char* name;
        const char* serial;  // set on the drive first, when not null
    };
    for (Row r : {Row{"MIPEAK", nullptr}, Row{"DIPEAK", nullptr}, Row{"MICONT", nullptr}, Row{"DICONT", nullptr},
                  Row{"MSPEED", "3000"}, Row{"MENCRES", "2048"}, Row{"RDRES", "12"}, Row{"XENCRES", "1000"},
                  Row{"DEC", "12345"}, Row{"ENCOUT", "1000"}, Row{"DECSTOP", "40000"}, Row{"ILIM", "7"},
                  Row{"ICONT", "3"}, Row{"ILIM2", "5"}, Row{"IGRAV", "-2"}, Row{"VLIM", "3000"}}) {
        if (r.serial) ASSERT_EQ(drive().set(r.name, r.serial), "") << r.name;
        const double serial = *drive().number(r.name);
        EXPECT_EQ(std::atof(read(r.name).c_str()), std::floor(serial)) << r.name;
    }
    int16_t err = 0;
    CommLibrary::SendCommand("VLIM=2500", err, 1);
    CommLibrary::SendCommand("DEC=20000", err, 1);
    CommLibrary::SendCommand("MENCRES=4096", err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(drive().number("VLIM"), 2500);
    EXPECT_EQ(drive().number("DEC"), 20000);
    EXPECT_EQ(drive().number("MENCRES"), 4096);
    EXPECT_TRUE(transcript->contains("WriteDriveVariable Axis=A1 Name=DEC Value=-20000"));
    EXPECT_TRUE(transcript->contains("WriteDriveVariable Axis=A1 Name=MENCRES Value=16384"));
    EXPECT_TRUE(shown().empty());
}

// The layer's SERCOS motion commands carry arguments through the product table to the drive.
TEST_F(CardRoad, MotionCommandWithArgumentsReachesTheDrive) {
    start();
    std::string prop = "enable=1";
    int16_t err = 0;
    TD3Routines::SendAxisCommand(prop, err, 1);
    CommLibrary::SendCommand("JOG 250 TimeJog=500 ACCELERATION=2000 DECELERATION=3000", err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(transcript->contains(
        "DriveCommand Axis=A1 Command=JOG 250 TimeJog=500 ACCELERATION=2000 DECELERATION=3000"));
    controller->advance(0.3);
    EXPECT_NEAR(drive().velocityRpm(), 250, 25);
    EXPECT_EQ(controller->axisProperty("A1", "acceleration"), "2000");
    CommLibrary::SendCommand("MOVE 65536 VCRUISE= 600 ABS=1", err, 1);
    EXPECT_EQ(err, 0);
    controller->advance(3.0);
    EXPECT_NEAR(drive().positionCounts(), 65536, 200);
    // A refused motion shows the drive's refusal in the layer's box.
    CommLibrary::SendCommand("MOVE 1 VCRUISE=99999 ABS=1", err, 1);
    EXPECT_EQ(err, 4);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Sercos Error");
}

// Procedures on the real road: done, error, time-out (never ends) and a refused start. The
// time-out case polls for the whole bound in virtual time, each poll a real card exchange
// (about two seconds).
TEST_F(CardRoad, ProceduresEndInDoneErrorTimeOutAndRefusal) {
    clock::VirtualClock vclock{true, std::chrono::milliseconds(400)};
    clock::ScopedClock scoped{vclock};
    start();
    struct C {
        const char* name;
        sim::ProcedureScript script;
        int16_t err;
        bool cancelled;
    };
    for (C c : {C{"done", {2, sim::ProcedureEnd::Done, false}, 0, true},
                C{"error", {1, sim::ProcedureEnd::Error, false}, 4, true},
                C{"time-out", {0, sim::ProcedureEnd::Never, false}, 4, true},
                C{"refused", {0, sim::ProcedureEnd::Done, true}, 4, false}}) {
        controller->scriptProcedure(264, c.script);
        const size_t before = transcript->count();
        const int saves = drive().saveCount();
        int16_t err = 0;
        TD3Routines::ExecuteSercosProcedure(264, "SAVE", err, 0);
        EXPECT_EQ(err, c.err) << c.name;
        const auto lines = transcript->since(before);
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back() == "writeidnvalue drive=1 idn=264 value=0", c.cancelled) << c.name;
        EXPECT_EQ(drive().saveCount() - saves, c.err == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(controller->procedureState("A1", 264), sim::procedure_state::Idle) << c.name;
    }
    // Reset of the faults: the axis properties are kept around procedure 99.
    drive().injectFault(sim::FaultCode::OverVoltage);
    int16_t err = 0;
    TD3Routines::ResetSercosFaults("", err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(drive().number("DRIVEOK"), 1);
    EXPECT_EQ(controller->axisProperty("A1", "driveon"), "1");
    EXPECT_TRUE(transcript->contains("A1.driveon=0"));
    // Stop of motion: following mode read, procedure 32952 paused and cancelled.
    TD3Routines::StopMotion();
    EXPECT_TRUE(transcript->contains("?A1.followingmode"));
    EXPECT_TRUE(transcript->contains("A1.followingmode=0"));
}

// IDN reads and writes with elements through the layer.
TEST_F(CardRoad, IdnsThroughTheLayer) {
    start();
    std::string text;
    int16_t err = 0;
    CommLibrary::SetIDNValue(32805, 7, 9, err, 1);
    CommLibrary::GetIDNValue(32805, 7, text, err, 1);
    EXPECT_EQ(text, "9");
    EXPECT_EQ(drive().number("MENCTYPE"), 9);
    CommLibrary::GetIDNValue(32805, 6, text, err, 1);
    EXPECT_EQ(text, "11");
    TD3Routines::SetSercosMotorName(err, "MOTOR 7", 1);
    TD3Routines::GetSercosMotorName(err, text);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(text, "\"MOTOR 7");
    EXPECT_EQ(err, 0);
    CommLibrary::GetIDNValue(70000, 7, text, err, 0);
    EXPECT_EQ(err, 4);
    EXPECT_TRUE(shown().empty());
}

// Reset of the faults on a closed ring: the three axis properties read, each set to 0, the
// procedure, then each written back as it was read, in this order on the controller's line;
// on a ring short of phase 4 only the procedure runs.
TEST_F(CardRoad, ResetSercosFaultsKeepsTheThreeAxisProperties) {
    struct Case {
        int phase;
        const char* driveon;
        const char* driveenable;
        const char* haltrestart;
    };
    for (const Case c : {Case{4, "1", "0", "1"}, Case{4, "0", "1", "0"}, Case{4, "1", "1", "1"},
                         Case{2, "0", "0", "1"}}) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase << " " << c.driveon << c.driveenable
                                        << c.haltrestart);
        sim::ControllerSetup setup;
        setup.phase = c.phase;
        start(setup);
        for (const auto& [name, value] : {std::pair{"driveon", c.driveon}, std::pair{"driveenable", c.driveenable},
                                          std::pair{"haltrestart", c.haltrestart}})
            controller->execute(std::string("A1.") + name + "=" + value);
        const size_t before = transcript->count();
        int16_t err = 7;
        TD3Routines::ResetSercosFaults("CONFIG", err, 1);
        EXPECT_EQ(err, 0);
        std::vector<std::string> expected{"?sercos.phase"};
        if (c.phase == 4)
            expected.insert(expected.end(), {"?A1.driveon", "?A1.driveenable", "?A1.haltrestart", "A1.driveon=0",
                                             "A1.driveenable=0", "A1.haltrestart=0"});
        // The procedure's own exchange (drive address, start, state polls, end) in between.
        std::vector<std::string> lines = transcript->since(before);
        const auto start99 = std::find(lines.begin(), lines.end(), "writeidnvalue drive=1 idn=99 value=3");
        ASSERT_NE(start99, lines.end());
        const auto end99 = std::find(start99, lines.end(), "writeidnvalue drive=1 idn=99 value=0");
        ASSERT_NE(end99, lines.end());
        std::vector<std::string> before99(lines.begin(), start99);
        if (!before99.empty() && before99.back() == "?A1.dadd") before99.pop_back();
        EXPECT_EQ(before99, expected);
        std::vector<std::string> after99(end99 + 1, lines.end());
        std::vector<std::string> restores;
        if (c.phase == 4)
            restores = {std::string("A1.driveon=") + c.driveon, std::string("A1.driveenable=") + c.driveenable,
                        std::string("A1.haltrestart=") + c.haltrestart};
        EXPECT_EQ(after99, restores);
        EXPECT_EQ(controller->axisProperty("A1", "driveon"), c.driveon);
        EXPECT_EQ(controller->axisProperty("A1", "driveenable"), c.driveenable);
        EXPECT_EQ(controller->axisProperty("A1", "haltrestart"), c.haltrestart);
        VQDestroyDevice(axis);
        VQDestroyDevice(mc);
    }
    EXPECT_TRUE(shown().empty());
}

// A VLSC controller: plain names reach the axis's drive in its serial units.
TEST_F(CardRoad, VlscAxisReadsAndWritesItsDrive) {
    sim::ControllerSetup setup;
    setup.vlsc = true;
    start(setup);
    EXPECT_EQ(g.gControllerType, kVlscAxis);
    int16_t err = 0;
    CommLibrary::SendCommand("MIPEAK=45", err, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read("MIPEAK"), "45");
    EXPECT_EQ(read("ILIM"), *drive().get("ILIM"));  // no unit factors on this road
    EXPECT_TRUE(transcript->contains("MIPEAK=45"));
    EXPECT_TRUE(transcript->contains("?MIPEAK"));
    TD3Routines::SaveToDrive();
    EXPECT_EQ(drive().saveCount(), 1);
    EXPECT_TRUE(shown().empty());
}

// A typed value reaches a controller's drive only when the whole value is a number: an empty
// value or a typo is refused before anything goes out (an error with the road's box), never
// written as 0 or as the number it starts with. Blanks around a number and an exponent are
// fine; a scaled name is scaled as before; on a VLSC axis nothing is scaled. A variable that
// holds text (the motor's name) still takes text.
TEST_F(CardRoad, AssignmentsTakeOnlyWholeNumbers) {
    struct Row {
        const char* name;
        const char* value;
        std::optional<double> kept;  // the drive's value after the write; nothing: refused
    };
    const std::vector<Row> rows = {
        {"DECSTOP", "", std::nullopt},  {"DECSTOP", "3x0", std::nullopt}, {"DECSTOP", "abc", std::nullopt},
        {"DECSTOP", " 5 ", 5},          {"DECSTOP", "1e3", 1000},        {"VLIM", "", std::nullopt},
        {"VLIM", "3x0", std::nullopt},  {"VLIM", "abc", std::nullopt},   {"VLIM", " 5 ", 5},
        {"VLIM", "1e3", 1000},
    };
    for (const bool vlsc : {false, true}) {
        sim::ControllerSetup setup;
        setup.vlsc = vlsc;
        start(setup);
        ASSERT_EQ(g.gControllerType, vlsc ? kVlscAxis : kSercosDrive);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << (vlsc ? "VLSC " : "SERCOS ") << r.name << "=\"" << r.value << '"');
            ASSERT_EQ(drive().set(r.name, "777"), "");
            boxes->reset();
            boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
            const size_t before = transcript->count();
            int16_t err = 9;
            CommLibrary::SendCommand(std::string(r.name) + "=" + r.value, err, 1);
            EXPECT_EQ(drive().number(r.name), r.kept ? *r.kept : 777.0);
            if (r.kept) {
                EXPECT_EQ(err, 0);
                EXPECT_TRUE(shown().empty());
                continue;
            }
            EXPECT_EQ(err, kCommDeviceError);
            EXPECT_EQ(transcript->since(before), std::vector<std::string>{});
            ASSERT_EQ(shown().size(), 1u);
            EXPECT_EQ(shown()[0].title, vlsc ? "VLSC Error" : "Sercos Error");
            EXPECT_EQ(shown()[0].text, std::string("TUNEDECK did not send this command because its value is no "
                                                   "number:\r\r\"") + r.name + "=" + r.value + "\"");
        }
        // The scaled name is scaled as before; the unscaled one and the VLSC road pass the text.
        if (!vlsc) EXPECT_TRUE(transcript->contains("WriteDriveVariable Axis=A1 Name=DECSTOP Value=1000000"));
        int16_t err = 9;
        CommLibrary::SendCommand("MOTOR=ABC-1", err, 1);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(drive().get("MOTOR"), "\"ABC-1");
        VQDestroyDevice(axis);
        VQDestroyDevice(mc);
    }
}

} // namespace
} // namespace tunedeck::configurator::test
