// The motor's variables written into the current axis: exact command transcripts on a
// pseudo-terminal drive for the drive families, amplifier types and firmware versions, on
// a SERCOS drive and a VLSC axis behind the simulated controller; the cancel rule, the
// name rules, the family-1 torque constant, line breaks in names, off-line.
#include "comm_fixture.h"
#include "motor/motor_writes.h"
#include "motor/user_motor_file.h"
#include "motor_test_util.h"
#include "platform/log.h"

#include <map>
#include <set>
#include <sstream>

namespace tunedeck::configurator::motor::test {
namespace {

using configurator::test::ControllerSim;
using configurator::test::SerialPeer;
using configurator::test::SerialTest;
using configurator::test::CommTest;
using R = dlg::Result;

// A complete page whose cells run in a fixed order: type caption, name, then the numbers. Tests
// that change one cell rely on these positions, for instance cells[5] for the 30 sent as MBEMF and
// cells[7] for the inertia sent as MJ. The caption is looked up by type, so type must be a valid
// index into the captions.
DatabasePage Database(const std::string& name = "QX7", int16_t type = 0) {
    DatabasePage d;
    d.cells = {kMotorTypeCaptions[static_cast<size_t>(type)], name, "4.5", "1.5", "3000", "30", "50", "0.000196",
               "2.5", "8", "40", "70", "100", "23", "10", "25", "15"};
    d.motorType = type;
    return d;
}

// The same motor as Database() for the user page, which has no type caption among its cells: row r
// takes database cell r + 1, so the name is row 0 and the inertia row 6. Both pages then start
// from equal values, and a difference between their transcripts comes from the send routine.
UserPage User(const std::string& name = "QX7", int16_t type = 0) {
    UserPage u;
    auto d = Database(name, type);
    for (int r = 0; r < kUserRows; ++r) u.cells[static_cast<size_t>(r)] = d.cells[static_cast<size_t>(r + 1)];
    u.motorType = type;
    return u;
}

// The commands of a rotary motor's variables after the name, as the drive receives them.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
    // Joins the groups in the order given. The transcripts are compared as whole vectors, so the
    // order of the groups is the expected sending order.
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A drive simulated by a lookup table: an assignment is stored in vars, a read is answered from
// it, and a line listed in refused gets an error. The screen's callbacks and the main window hook
// append to vectors, so a test can compare the labels and warnings as well as the commands.
class SerialWritesTest : public SerialTest {
protected:
    std::map<std::string, std::string> vars;
    std::set<std::string> refused;
    MotorScreenLink screen;
    std::vector<std::string> warnings, screenLabels, mainLabels;

    void SetUp() override {
        SerialTest::SetUp();
        SerialPeer::Behaviour b;
        b.answer = [this](const std::string& l) -> std::string {
            // The whole line is matched, value included, so refusing "MICONT=15" would let
            // "MICONT=20" pass. The check comes before the assignment branch, so a refused value
            // is not stored.
            if (refused.count(l)) return "\aE05 Value out of range\r\n";
            auto eq = l.find('=');
            if (eq != std::string::npos) {
                vars[l.substr(0, eq)] = l.substr(eq + 1);
                return "";
            }
            // A read of a name that was neither assigned nor preset gets an error; the tests erase
            // an entry from vars to make a read fail.
            auto it = vars.find(l);
            if (it == vars.end()) return "\aE12 Unknown command\r\n";
            return it->second + "\r\n";
        };
        peer.set(b);
        screen.showEditWarning = [this](const std::string& w) { warnings.push_back(w); };
        screen.setMotorLabel = [this](const std::string& n) { screenLabels.push_back(n); };
        hooks().setMainMotorLabel = [this](const std::string& n) { mainLabels.push_back(n); };
        // The baseline for the tests below, which override single values: drive family 3,
        // amplifier type 2, firmware 350.
        g.gDriveFamily = 3;
        g.gAmplifierType = 2;
        g.gFirmwareVersion = 350;
    }
    void TearDown() override {
        // The hooks are global and the lambda set in SetUp captures this fixture, so it must be
        // removed before the fixture is destroyed.
        hooks() = {};
        SerialTest::TearDown();
    }
    // Splits what the drive received at CR, the end of a command. A CR inside a name would
    // therefore show up as an extra command, while an LF stays within its line. Text after the
    // last CR is not returned.
    std::vector<std::string> received() {
        std::vector<std::string> out;
        std::string all = line(), one;
        for (char c : all) {
            if (c == '\r') {
                out.push_back(one);
                one.clear();
            } else {
                one += c;
            }
        }
        return out;
    }
};

// Currents go in tenths: the cells 4.5 and 1.5 become 45 and 15, while the speed goes unchanged.
const std::vector<std::string> kCurrents = {"MIPEAK=45", "MICONT=15", "MSPEED=3000"};
const std::vector<std::string> kAdvances = {"MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15"};

TEST_F(SerialWritesTest, DatabaseMotorOnASerialDrive) {
    SendDatabaseMotor(Database(), screen);
    // The scaling can be followed from the cells: inertia 0.000196 x 1,000,000 = 196, inductance
    // 2.5 x 100 = 250 for both MLMIN and MLMAX, and the gains 40, 70 and 100 divided by 10. The
    // name has an opening quote but no closing one.
    EXPECT_EQ(received(), Lines({{"MOTOR=\"QX7", "MOTORTYPE=0"}, kCurrents,
                                 {"MBEMF=30", "MJ=196", "MLMIN=250", "MLMAX=250", "MPOLES=8", "MLGAINP=4",
                                  "MLGAINC=7", "MLGAINZ=10"},
                                 kAdvances, {"MBEMFCOMP=50"}}));
    EXPECT_EQ(screen.mCommErr, 0);
    EXPECT_EQ(screenLabels, std::vector<std::string>{"QX7"});
    EXPECT_EQ(mainLabels, std::vector<std::string>{"QX7"});
    EXPECT_TRUE(shown().empty());
}

TEST_F(SerialWritesTest, UserMotorOnASerialDrive) {
    // A linear motor: the mass goes as a whole number; the name is cut to 10 characters.
    UserPage u = User("LINEAR-MOTOR-1", kLinear);
    u.cells[kRowInertia] = "1500.4";
    // Unlike the database page, the user page sends MBEMFCOMP twice, once right after MBEMF and
    // again as the last command.
    SendUserMotor(u, screen);
    EXPECT_EQ(received(), Lines({{"MOTOR=\"LINEAR-MOT", "MOTORTYPE=2"}, kCurrents,
                                 {"MBEMF=30", "MBEMFCOMP=50", "MJ=1500", "MLMIN=250", "MLMAX=250", "MPOLES=8",
                                  "MLGAINP=4", "MLGAINC=7", "MLGAINZ=10"},
                                 kAdvances, {"MBEMFCOMP=50"}}));
    // The database page sends a linear mass cell as it stands.
    peer.clear();
    DatabasePage d = Database("LM", kLinear);
    d.cells[7] = "1500";
    SendDatabaseMotor(d, screen);
    auto r = received();
    EXPECT_NE(std::find(r.begin(), r.end(), "MJ=1500"), r.end());
}

// Family 1 takes a number as the motor name, and its command set is shorter: no MOTORTYPE, MJ,
// MLMAX or MLGAINZ, and MKT in place of MBEMF. Each case gives the name, the page, the expected
// name command, the number of warnings and the main window's label.
TEST_F(SerialWritesTest, DriveFamilyOneNames) {
    g.gDriveFamily = 1;
    // MKT is the MBEMF cell times 16.53979: 30 x 16.53979 = 496.2, sent as 496.
    const std::vector<std::string> rest = Lines({kCurrents, {"MKT=496", "MLMIN=250", "MPOLES=8", "MLGAINP=4", "MLGAINC=7"},
                                                 kAdvances, {"MBEMFCOMP=50"}});
    struct Case { std::string name; bool user; std::vector<std::string> first; size_t warnings; std::string label; };
    // A numeric name goes as it is. From "K12Z4" the digits 124 are taken, with a warning and a
    // space after the equals sign. "KZ" has no digits, so no MOTOR command goes and the label
    // stays, but the other variables are still sent. The user page sends MOTOR=0 for its name,
    // without a warning.
    const Case cases[] = {
        {"1234", false, {"MOTOR=1234"}, 0, "1234"},
        {"K12Z4", false, {"MOTOR= 124"}, 1, "K12Z4"},
        {"KZ", false, {}, 1, ""},
        {"K12Z4", true, {"MOTOR=0", "MBEMFCOMP=50"}, 0, "K12Z4"},
    };
    for (const auto& c : cases) {
        peer.clear();
        warnings.clear();
        mainLabels.clear();
        if (c.user) SendUserMotor(User(c.name), screen);
        else SendDatabaseMotor(Database(c.name), screen);
        auto expected = c.first;
        if (c.user) {
            // The user page sends its compensation after the torque constant.
            expected = {"MOTOR=0"};
            auto r = rest;
            // Inserting before MLMIN puts the compensation directly after MKT; the one that closes
            // rest stays, so the user page's two sends are both expected.
            r.insert(std::find(r.begin(), r.end(), "MLMIN=250"), "MBEMFCOMP=50");
            expected.insert(expected.end(), r.begin(), r.end());
        } else {
            expected.insert(expected.end(), rest.begin(), rest.end());
        }
        EXPECT_EQ(received(), expected) << c.name;
        EXPECT_EQ(warnings.size(), c.warnings) << c.name;
        // The label shows the name as typed, "K12Z4", and not the number sent to the drive.
        EXPECT_EQ(mainLabels, c.label.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.label});
    }
    // The warnings' texts.
    warnings.clear();
    SendDatabaseMotor(Database("K12Z4"), screen);
    SendDatabaseMotor(Database("KZ"), screen);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Warning: The RX-Slim can only recognize numeric values for the motor parameter.\r"
                           "TuneDeck has extracted the number 124 and will send the command MOTOR=124 to the drive.");
    EXPECT_EQ(warnings[1], "Warning: TuneDeck couldn't extract the number of the motor name parameter");
}

// A torque constant that is no number, or too large once scaled, is left out with one warning, and
// the rest of the motor is still sent. The cell 2000 gives 2000 x 16.53979 = 33079.6, which is
// above 32767.
TEST_F(SerialWritesTest, FamilyOneTorqueConstantThatCannotBeSent) {
    g.gDriveFamily = 1;
    for (std::string cell : {"N/A", "2000", ""}) {
        peer.clear();
        warnings.clear();
        DatabasePage d = Database("1234");
        d.cells[5] = cell;
        SendDatabaseMotor(d, screen);
        auto r = received();
        // rfind with position 0 tests only the start of the line, so this means that no command
        // begins with MKT=.
        EXPECT_TRUE(std::none_of(r.begin(), r.end(), [](auto& l) { return l.rfind("MKT=", 0) == 0; })) << cell;
        EXPECT_EQ(r.back(), "MBEMFCOMP=50") << cell;        // the others still go
        EXPECT_EQ(r.size(), 13u) << cell;   // 14 with MKT
        ASSERT_EQ(warnings.size(), 1u) << cell;
        EXPECT_NE(warnings[0].find("MKT"), std::string::npos);
    }
    // 1981 still fits: 1981 x 16.53979 = 32765.3.
    peer.clear();
    DatabasePage d = Database("1234");
    d.cells[5] = "1981";
    SendDatabaseMotor(d, screen);
    auto r = received();
    EXPECT_NE(std::find(r.begin(), r.end(), "MKT=32765"), r.end());
}

// With amplifier type 1 no MOTORTYPE is sent, and the firmware version decides whether MLGAINC
// goes and how the closing compensation command is spelled, if it goes at all.
TEST_F(SerialWritesTest, OlderAmplifierByFirmware) {
    g.gAmplifierType = 1;
    const auto head = Lines({{"MOTOR=\"QX7"}, kCurrents, {"MBEMF=30", "MBEMFCOMP=50", "MJ=196", "MLMIN=250",
                                                             "MLMAX=250", "MPOLES=8", "MLGAINP=4"}});
    struct Case { float fw; std::string ver; std::vector<std::string> tail; };
    // At 200 the closing command is BEMFCOMP. At 201 the drive is first asked for VER 2: a version
    // ending in V or v gets BEMFCOMP, another letter or a failed read gets MBEMFCOMP. At 201.5
    // there is neither a question nor a closing command.
    const Case cases[] = {
        {115, "", {"MLGAINZ=10"}},
        {200, "", {"MLGAINC=7", "MLGAINZ=10", "MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15", "BEMFCOMP=50"}},
        {201, "2.01V", {"MLGAINC=7", "MLGAINZ=10", "MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15", "VER 2", "BEMFCOMP=50"}},
        {201, "2.01v", {"MLGAINC=7", "MLGAINZ=10", "MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15", "VER 2", "BEMFCOMP=50"}},
        {201, "2.01A", {"MLGAINC=7", "MLGAINZ=10", "MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15", "VER 2", "MBEMFCOMP=50"}},
        {201, "", {"MLGAINC=7", "MLGAINZ=10", "MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15", "VER 2", "MBEMFCOMP=50"}},
        {201.5f, "", {"MLGAINC=7", "MLGAINZ=10", "MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15"}},
    };
    for (const auto& c : cases) {
        peer.clear();
        g.gFirmwareVersion = c.fw;
        // vars lasts through the whole loop, so the entry must be erased; otherwise the version of
        // the case before would answer and the failed read would not be exercised.
        if (c.ver.empty()) vars.erase("VER 2");
        else vars["VER 2"] = c.ver;
        SendUserMotor(User(), screen);
        auto expected = head;
        // Firmware 115 is expected to get the advance angles but neither MLGAINC nor a closing
        // compensation.
        if (c.fw == 115) expected.insert(expected.end(), {"MLGAINZ=10", "MTANGLP=23", "MTANGLC=10", "MVANGLF=25", "MVANGLH=15"});
        else expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(received(), expected) << c.fw << " " << c.ver;
    }
}

// Cancel in the error box ends the send after the refused command: the fourth command, MICONT, is
// the last one received, and both gSerialCancel and the screen's mCommErr record it.
TEST_F(SerialWritesTest, CancelInASerialErrorBoxStopsAtOnce) {
    refused = {"MICONT=15"};
    boxes->answer(R::Cancel);
    SendDatabaseMotor(Database(), screen);
    EXPECT_EQ(received(), (std::vector<std::string>{"MOTOR=\"QX7", "MOTORTYPE=0", "MIPEAK=45", "MICONT=15"}));
    EXPECT_EQ(g.gSerialCancel, 1);
    EXPECT_NE(screen.mCommErr, 0);

    // OK in the box goes on.
    peer.clear();
    boxes->reset();
    boxes->answer(R::OK);
    SendDatabaseMotor(Database(), screen);
    // All 18 commands of the full transcript arrive, the refused MICONT among them. The cancel
    // flag left by the first send neither stops this one nor remains set after it.
    EXPECT_EQ(received().size(), 18u);
    EXPECT_EQ(g.gSerialCancel, 0);

    // A refused name leaves the labels and, with Cancel, ends the send.
    peer.clear();
    boxes->reset();
    mainLabels.clear();
    refused = {"MOTOR=\"QX7"};
    boxes->answer(R::Cancel);
    SendDatabaseMotor(Database(), screen);
    EXPECT_EQ(received(), std::vector<std::string>{"MOTOR=\"QX7"});
    EXPECT_TRUE(mainLabels.empty());
}

// CR ends a command, so "AB\rMOTOR=1" sent as it stands would reach the drive as two commands, the
// second choosing motor 1. Such a name is withheld with one warning and the labels stay, while the
// remaining variables go, beginning with MOTORTYPE.
TEST_F(SerialWritesTest, ANameWithALineBreakReachesNoDrive) {
    for (std::string name : {"AB\rMOTOR=1", "AB\nX", "\r"}) {
        peer.clear();
        warnings.clear();
        mainLabels.clear();
        SendDatabaseMotor(Database(name), screen);
        auto r = received();
        EXPECT_TRUE(std::none_of(r.begin(), r.end(), [](auto& l) { return l.find("MOTOR=") != std::string::npos && l.find("MOTORTYPE") == std::string::npos; }))
            << r.front();
        EXPECT_EQ(r.front(), "MOTORTYPE=0");
        EXPECT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(mainLabels.empty());
    }
}

// In both modes without a drive, neither page may send a byte or change the main window's label.
TEST_F(SerialWritesTest, OffLineSendsNothing) {
    for (int16_t mode : {kOffLine, kDemo}) {
        g.gCommMode = mode;
        SendDatabaseMotor(Database(), screen);
        SendUserMotor(User(), screen);
    }
    EXPECT_EQ(line(), "");
    EXPECT_TRUE(mainLabels.empty());
}

TEST_F(SerialWritesTest, AnUnsetMainWindowLabelIsLogged) {
    // Clearing the hooks leaves the main window's label without a receiver. The send must still
    // set the screen's own label, and the name goes to the log under "motor" instead of being
    // lost.
    hooks() = {};
    tunedeck::log::Capture capture;
    SendDatabaseMotor(Database(), screen);
    EXPECT_EQ(screenLabels, std::vector<std::string>{"QX7"});
    bool logged = false;
    for (auto& l : capture.lines()) logged |= l.component == "motor" && l.text.find("QX7") != std::string::npos;
    EXPECT_TRUE(logged);
}

// On family 1, ToUser reads MENCTYPE and from it decides which of the ten encoder options are
// enabled. It sends only this read, so moving a motor to the user page changes nothing in the
// drive.
TEST_F(SerialWritesTest, ToUserOnDriveFamilyOneOffersTheDrivesEncoderKinds) {
    g.gDriveFamily = 1;
    MotorRecord buffer;
    UserMotorEditor ed(buffer);
    struct Case { std::string menctype; std::array<bool, 10> enabled; };
    // Kind 5 leaves options 5 and 9 enabled, kind 2 leaves 0, 6 and 9.
    const Case cases[] = {
        {"5", {false, false, false, false, false, true, false, false, false, true}},
        {"2", {true, false, false, false, false, false, true, false, false, true}},
    };
    for (const auto& c : cases) {
        peer.clear();
        vars["MENCTYPE"] = c.menctype;
        // Starting with all options enabled makes each false in the expected array a change made
        // by ToUser.
        ed.page.fb.encEnabled.fill(true);
        ed.ToUser(Database());
        EXPECT_EQ(ed.page.fb.encEnabled, c.enabled) << c.menctype;
        EXPECT_EQ(received(), std::vector<std::string>{"MENCTYPE"});
    }
    // A failed read leaves the options as they were.
    vars.erase("MENCTYPE");
    ed.page.fb.encEnabled.fill(true);
    ed.ToUser(Database());
    EXPECT_EQ(ed.page.fb.encEnabled, (std::array<bool, 10>{true, true, true, true, true, true, true, true, true, true}));
    EXPECT_TRUE(shown().empty());
}

// ---- behind the controller ----

class ControllerWritesTest : public CommTest {
protected:
    MotorScreenLink screen;
    std::vector<std::string> mainLabels;
    void SetUp() override {
        CommTest::SetUp();
        hooks().setMainMotorLabel = [this](const std::string& n) { mainLabels.push_back(n); };
        g.gDriveFamily = 0;
        g.gAmplifierType = 2;
        g.gFirmwareVersion = 350;
    }
    void TearDown() override {
        hooks() = {};
        CommTest::TearDown();
    }
};

TEST_F(ControllerWritesTest, SercosDriveTakesTheNameAsIdn141) {
    onSercosAxis(kSercosDrive);
    SendDatabaseMotor(Database(), screen);
    // Through IDN 141 the name is quoted at both ends, whereas the serial command has only the
    // opening quote.
    EXPECT_EQ(sim.idns[141], "\"QX7\"");
    EXPECT_NE(std::find(sim.commands.begin(), sim.commands.end(), "WriteIDNString Drive=1 IDN=141 String=\"QX7\""),
              sim.commands.end());
    std::vector<std::string> names;
    for (auto& w : sim.variableWrites) names.push_back(w.first);
    // Only names and order are compared here, not values. MLMAX, which the serial drive gets after
    // MLMIN, is absent.
    EXPECT_EQ(names, (std::vector<std::string>{"MOTORTYPE", "MIPEAK", "MICONT", "MSPEED", "MBEMF", "MJ", "MLMIN",
                                               "MPOLES", "MLGAINP", "MLGAINC", "MLGAINZ", "MTANGLP", "MTANGLC",
                                               "MVANGLF", "MVANGLH", "MBEMFCOMP"}));
    EXPECT_EQ(mainLabels, std::vector<std::string>{"QX7"});
}

TEST_F(ControllerWritesTest, VlscAxisTakesBareAssignments) {
    onSercosAxis(kVlscAxis);
    SendUserMotor(User("QX7", 0), screen);
    std::vector<std::string> expected = {"WriteIDNString Drive=1 IDN=141 String=\"QX7\"", "MOTORTYPE=0", "MIPEAK=45",
                                         "MICONT=15", "MSPEED=3000", "MBEMF=30", "MBEMFCOMP=50", "MJ=196", "MLMIN=250",
                                         "MPOLES=8", "MLGAINP=4", "MLGAINC=7", "MLGAINZ=10", "MTANGLP=23",
                                         "MTANGLC=10", "MVANGLF=25", "MVANGLH=15", "MBEMFCOMP=50"};
    std::vector<std::string> got;
    // Commands that start with a question mark are reads, which are left out so that the
    // comparison covers only what was written.
    for (auto& c : sim.commands)
        if (c.rfind("?", 0) != 0) got.push_back(c);
    EXPECT_EQ(got, expected);
}

TEST_F(ControllerWritesTest, AFailedNameWriteLeavesTheLabels) {
    onSercosAxis(kSercosDrive);
    // The simulator answers exactly this command with the error text, so the variable writes that
    // follow still succeed.
    sim.refused["WriteIDNString Drive=1 IDN=141 String=\"QX7\""] = "Parameter write protected, Task: 1, Module: 2";
    SendDatabaseMotor(Database(), screen);
    EXPECT_TRUE(mainLabels.empty());
    auto s = shown();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].title, "Sercos Communications Error");
    // Not a serial box: the send goes on.
    EXPECT_EQ(sim.variableWrites.size(), 16u);
}

// ExtractDigits joins the digits in order and drops signs and points, so "9-8.7" gives 987. Its 0
// means either no digits or only zeros. IsNumeric accepts surrounding spaces, a sign, a leading
// point and a complete exponent, but not "1E" or a lone point.
TEST(MotorNames, DigitsAndNumbers) {
    EXPECT_EQ(ExtractDigits("K12Z4"), 124);
    EXPECT_EQ(ExtractDigits("KZ"), 0);
    EXPECT_EQ(ExtractDigits("a0b0"), 0);
    EXPECT_EQ(ExtractDigits("9-8.7"), 987);
    for (std::string s : {"1234", "12.5", " 12 ", "-3", "1E3", ".5"}) EXPECT_TRUE(IsNumeric(s)) << s;
    for (std::string s : {"K12Z4", "", " ", "12a", "1E", ".", "1.2.3", "--1"}) EXPECT_FALSE(IsNumeric(s)) << s;
}

} // namespace
} // namespace tunedeck::configurator::motor::test
