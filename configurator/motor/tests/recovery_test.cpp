// The configuration recovery: three stages against a pseudo-terminal drive whose CONFIG is
// refused while a rule holds, and against a SERCOS drive and a VLSC axis behind the
// simulated controller; the report's texts; the reads it must have before writing.
#include "comm_fixture.h"
#include "motor/motor_writes.h"
#include "motor_test_util.h"
#include "platform/vbrt.h"

#include <functional>
#include <map>
#include <set>

namespace tunedeck::configurator::motor::test {
namespace {

using configurator::test::CommTest;
using configurator::test::SerialPeer;
using configurator::test::SerialTest;

const std::string CR = "\r";

// Builds the whole text expected in the box, so wording and line breaks are compared exactly. The
// lines passed in must bring their own CR after each sentence; the CR added here then makes the
// blank line. The flag changes both the headline and the lead-in.
std::string Report(bool ok, const std::string& lines) {
    return std::string(ok ? "The drive has been successfully configured." : "TUNEDECK was not able to successfully configure the drive.") +
           CR + CR + (ok ? "While configuring the drive, " : "While attempting to configure the drive, ") +
           "TUNEDECK changed the values of the following variables:" + CR + CR + lines + CR +
           "Make note of these changes.  You can later set these values to anything you desire, as long as the "
           "values you set are within allowable ranges.";
}

// Plays the drive from a table of variables: an accepted write changes vars, a read answers from
// it, and CONFIG asks configures at that moment. A test shapes what the recovery meets by setting
// vars, configures and refused before the call.
class SerialRecoveryTest : public SerialTest {
protected:
    std::map<std::string, std::string> vars{{"VMAX", "3000"},  {"VLIM", "6000"}, {"VOSPD", "7200"},
                                            {"VSCALE", "3000"}, {"ACC", "10000"}, {"DEC", "7"},
                                            {"O1RST", "0"}};
    std::function<bool()> configures = [] { return true; };
    std::set<std::string> refused;
    int16_t err = 0;

    void SetUp() override {
        SerialTest::SetUp();
        SerialPeer::Behaviour b;
        b.answer = [this](const std::string& l) -> std::string {
            // Refusals come first, so a refused write leaves vars as it was. The set holds whole
            // lines, blank included, such as "VOSPD= 3600". Error replies start with BEL, while an
            // accepted write or CONFIG answers with nothing.
            if (refused.count(l)) return "\aE05 Value out of range\r\n";
            if (l == "CONFIG") return configures() ? "" : "\aE41 Configuration failed\r\n";
            auto eq = l.find('=');
            if (eq != std::string::npos) {
                vars[l.substr(0, eq)] = vbrt::Trim(l.substr(eq + 1));
                return "";
            }
            // The [] operator would add a missing name with an empty text; the tests that erase
            // VMAX or DEC need the error reply instead.
            auto it = vars.find(l);
            if (it == vars.end()) return "\aE12 Unknown command\r\n";
            return it->second + "\r\n";
        };
        peer.set(b);
    }
    double num(const std::string& n) { return vbrt::Val(vars[n]); }
    std::vector<std::string> received() {
        std::vector<std::string> out;
        std::string one;
        for (char c : line()) {
            if (c == '\r') {
                out.push_back(one);
                one.clear();
            } else {
                one += c;
            }
        }
        return out;
    }
    std::string report() {
        auto s = shown();
        EXPECT_EQ(s.size(), 1u);
        if (s.empty()) return {};
        EXPECT_EQ(s.back().title, "Drive Configuration Results");
        EXPECT_EQ(s.back().buttons, dlg::Buttons::OK);
        EXPECT_EQ(s.back().icon, dlg::Icon::None);
        return s.back().text;
    }
};

// All seven are read before the first write: the report needs the old values, and stage three
// scales the old ACC and DEC.
const std::vector<std::string> kReads = {"VMAX", "VLIM", "VOSPD", "VSCALE", "ACC", "DEC", "O1RST"};
// With VMAX at 3000, VLIM and VSCALE take it as it is and VOSPD takes 1.2 times it, 3600. A
// successful write gets its line even when the value stays the same, as VSCALE does here.
const std::string kStage1 = "Velocity Limit (VLIM) was changed from 6000 to 3000." + CR +
                            "Velocity Overspeed Limit (VOSPD) was changed from 7200 to 3600." + CR +
                            "Velocity Scale Factor (VSCALE) was changed from 3000 to 3000." + CR;

TEST_F(SerialRecoveryTest, StageOneIsEnough) {
    FixConfigFailure(err);
    auto expected = kReads;
    expected.insert(expected.end(), {"VLIM= 3000", "VOSPD= 3600", "VSCALE= 3000", "CONFIG"});
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(report(), Report(true, kStage1));
    EXPECT_EQ(err, 0);
}

TEST_F(SerialRecoveryTest, OverspeedKeepsItsFraction) {
    vars["VMAX"] = "3001";
    FixConfigFailure(err);
    auto r = received();
    // Index 8 comes after the seven reads and VLIM. 3001 * 1.2 = 3601.2 goes out unrounded, while
    // stage three rounds DEC to a whole number.
    EXPECT_EQ(r[8], "VOSPD= 3601.2");
    EXPECT_NE(report().find("to 3601.2."), std::string::npos);
}

TEST_F(SerialRecoveryTest, StageTwoThenThreeInTenths) {
    struct Case { double accLimit; std::vector<std::string> tail; std::string lines; };
    // Between 90 % and 50 %, DEC goes from 5.6 to 6, 4.9 to 5 and 4.2 to 4. Scaling from the step
    // before would give an ACC of 8100 at the second step instead of 8000.
    const Case cases[] = {
        // Refused until ACC is at most 9000: success at 90 % (DEC 7 x 0.9 = 6.3 gives 6).
        {9000, {"ACC= 9000", "DEC= 6", "CONFIG"},
         "Acceleration (ACC) was changed from 10000 to 9000." + CR + "Deceleration (DEC) was changed from 7 to 6." + CR},
        // At 50 %: DEC 3.5 goes to the even neighbour 4; every step starts from the old values.
        {5000, {"ACC= 9000", "DEC= 6", "CONFIG", "ACC= 8000", "DEC= 6", "CONFIG", "ACC= 7000", "DEC= 5", "CONFIG",
                "ACC= 6000", "DEC= 4", "CONFIG", "ACC= 5000", "DEC= 4", "CONFIG"},
         "Acceleration (ACC) was changed from 10000 to 5000." + CR + "Deceleration (DEC) was changed from 7 to 4." + CR},
    };
    for (const auto& c : cases) {
        peer.clear();
        boxes->reset();
        vars = {{"VMAX", "3000"}, {"VLIM", "6000"}, {"VOSPD", "7200"}, {"VSCALE", "3000"},
                {"ACC", "10000"}, {"DEC", "7"}, {"O1RST", "0"}};
        // The rule looks at vars when CONFIG arrives, so stages one and two fail while ACC is
        // still 10000. It holds the case by reference and must not be called once the loop has
        // left it. The table is refilled above because a run leaves its lowered values there.
        configures = [this, &c] { return num("ACC") <= c.accLimit; };
        FixConfigFailure(err);
        auto expected = kReads;
        expected.insert(expected.end(), {"VLIM= 3000", "VOSPD= 3600", "VSCALE= 3000", "CONFIG", "O1RST=8000", "CONFIG"});
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(received(), expected) << c.accLimit;
        EXPECT_EQ(report(), Report(true, kStage1 + "O1 Reset Level (O1RST) was changed from 0 to 8000." + CR + c.lines));
    }
}

TEST_F(SerialRecoveryTest, FailureInEveryStage) {
    configures = [] { return false; };
    refused = {"VOSPD= 3600", "O1RST=8000"};    // failed writes leave their lines out
    FixConfigFailure(err);
    auto r = received();
    // One CONFIG ends stage one, one follows O1RST and nine belong to the steps from 90 % down to
    // 10 %. The last step sends ACC 1000 and DEC 0.7 rounded to 1. A refused write does not end
    // its stage.
    EXPECT_EQ(std::count(r.begin(), r.end(), "CONFIG"), 11);
    EXPECT_EQ(r.back(), "CONFIG");
    EXPECT_EQ(r[r.size() - 3], "ACC= 1000");
    EXPECT_EQ(r[r.size() - 2], "DEC= 1");
    EXPECT_EQ(report(), Report(false, "Velocity Limit (VLIM) was changed from 6000 to 3000." + CR +
                                          "Velocity Scale Factor (VSCALE) was changed from 3000 to 3000." + CR));
    EXPECT_NE(err, 0);
}

TEST_F(SerialRecoveryTest, NoMaximumSpeedNoWrites) {
    vars.erase("VMAX");
    FixConfigFailure(err);
    // Stage one takes all three of its values from VMAX, so the recovery stops after this one
    // read. The box still comes, with the reason in its text.
    EXPECT_EQ(received(), std::vector<std::string>{"VMAX"});
    std::string text = report();
    EXPECT_NE(text.find("TUNEDECK was not able to successfully configure the drive."), std::string::npos);
    EXPECT_NE(text.find("(VMAX) could not be read"), std::string::npos) << text;
}

TEST_F(SerialRecoveryTest, NoStageThreeWithoutTheOldRates) {
    vars.erase("DEC");
    configures = [] { return false; };
    FixConfigFailure(err);
    auto r = received();
    // ACC can be read here, but it must not be lowered alone: stage three needs both old rates.
    // Stages one and two do not use them and still run, hence two CONFIG.
    EXPECT_TRUE(std::none_of(r.begin(), r.end(), [](auto& l) { return l.rfind("ACC=", 0) == 0 || l.rfind("DEC=", 0) == 0; }));
    EXPECT_EQ(std::count(r.begin(), r.end(), "CONFIG"), 2);
    std::string text = report();
    EXPECT_EQ(text.rfind(Report(false, kStage1 + "O1 Reset Level (O1RST) was changed from 0 to 8000." + CR), 0), 0u);
    EXPECT_NE(text.find("could not be read"), std::string::npos);
}

// ---- behind the controller ----

class ControllerRecoveryTest : public CommTest {
protected:
    int16_t err = 0;
    std::string report() {
        auto s = shown();
        EXPECT_FALSE(s.empty());
        return s.empty() ? std::string() : s.back().text;
    }
};

TEST_F(ControllerRecoveryTest, SercosDriveReadsIdn91AndRunsProcedure99) {
    onSercosAxis(kSercosDrive);
    // The maximum speed comes from IDN 91 here and the configuration runs as procedure 99, so
    // neither shows among the variable writes checked below.
    sim.idns[91] = "3000";
    for (auto n : {"VLIM", "VOSPD", "VSCALE", "ACC", "DEC", "O1RST"}) sim.driveVariables[n] = "100";
    FixConfigFailure(err);
    EXPECT_NE(std::find(sim.commands.begin(), sim.commands.end(), "?IDNValue(1,91,6)"), sim.commands.end());
    EXPECT_NE(std::find(sim.commands.begin(), sim.commands.end(), "writeidnvalue drive=1 idn=99 value=3"),
              sim.commands.end());
    std::vector<std::string> names;
    for (auto& w : sim.variableWrites) names.push_back(w.first);
    EXPECT_EQ(names, (std::vector<std::string>{"VLIM", "VOSPD", "VSCALE"}));
    EXPECT_EQ(report().rfind("The drive has been successfully configured.", 0), 0u);
    EXPECT_EQ(err, 0);

    // A procedure that always fails: all three stages, the nine tenths.
    sim.variableWrites.clear();
    boxes->reset();
    sim.procedures[99].fails = true;
    FixConfigFailure(err);
    names.clear();
    for (auto& w : sim.variableWrites) names.push_back(w.first);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ACC"), 9);
    // The three writes of stage one come first, which puts O1RST at index 3.
    EXPECT_EQ(names[3], "O1RST");
    EXPECT_EQ(report().rfind("TUNEDECK was not able to successfully configure the drive.", 0), 0u);
}

TEST_F(ControllerRecoveryTest, VlscAxisAsksItsControllerForVmax) {
    onSercosAxis(kVlscAxis);
    sim.values["vmax"] = "2500";
    for (auto n : {"VLIM", "VOSPD", "VSCALE", "ACC", "DEC", "O1RST"}) sim.values[n] = "100";
    FixConfigFailure(err);
    // VOSPD is 2500 * 1.2 = 3000. The assignments have the same form as on the serial line, but
    // the maximum speed is asked with a question mark.
    for (std::string c : {"?vmax", "VLIM= 2500", "VOSPD= 3000", "VSCALE= 2500"})
        EXPECT_NE(std::find(sim.commands.begin(), sim.commands.end(), c), sim.commands.end()) << c;
    EXPECT_NE(report().find("Velocity Limit (VLIM) was changed from 100 to 2500."), std::string::npos);

    // No maximum speed: nothing is written.
    sim.commands.clear();
    boxes->reset();
    sim.values.erase("vmax");
    FixConfigFailure(err);
    // A write on this road has '=' in its command and the question for vmax has none, so finding
    // no '=' shows that the recovery stopped before stage one.
    for (auto& c : sim.commands) EXPECT_EQ(c.find('='), std::string::npos) << c;
    EXPECT_NE(report().find("could not be read"), std::string::npos);
}

} // namespace
} // namespace tunedeck::configurator::motor::test
