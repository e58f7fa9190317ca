// The drive set-up rules that need no window, as tables of replies and what they give.
#include "motor/drive/drive_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tunedeck::configurator::drivecfg {
namespace {

// Replies that lack a part must give an empty string for it, not an error, since the screen joins
// these parts to its captions.
TEST(DriveRules, VersionReplies) {
    struct Idn {
        const char* text;
        const char* amplifier;
        const char* sercos;
    };
    // The second version needs the word SERCOS before it: "3.3.0 X" has text after the first
    // version and still gives none.
    for (const Idn& c : std::vector<Idn>{{"3.3.0 SERCOS 2.0.0", "3.3.0", "2.0.0"},
                                         {"3.3.0", "3.3.0", ""},
                                         {"3.3.0 X", "3.3.0", ""},
                                         {"", "", ""}}) {
        const auto v = parseIdn30(c.text);
        EXPECT_EQ(v.amplifier, c.amplifier) << c.text;
        EXPECT_EQ(v.sercos, c.sercos) << c.text;
    }
    struct Mc {
        const char* reply;
        const char* firmware;
    };
    // The result runs from behind the "=", or from the start without one, up to and including the
    // blank after the version. A blank right behind the "=" is kept, and a reply with no blank
    // after the version gives nothing.
    for (const Mc& c : std::vector<Mc>{{"version= 2.0.0 build 12", " 2.0.0 "},
                                       {"version=2.0.0 build", "2.0.0 "},
                                       {"version=2.0.0", ""},
                                       {"2.1.0 x", "2.1.0 "}}) {
        EXPECT_EQ(motionControllerFirmware(c.reply), c.firmware) << c.reply;
    }
    struct Sc {
        const char* reply;
        const char* controller;
        const char* amplifier;
    };
    // The controller's version lies between "=" and the comma. The amplifier's is the ten
    // characters behind "AMP:", blank included, so " 3.4.0 rev" loses its "B". With no "AMP:" in
    // the reply the ten are taken from the fifth character on: "ion=1.4.2 ".
    for (const Sc& c : std::vector<Sc>{{"version=1.4.2, 2003\nAMP: 3.4.0 rev B", "1.4.2", " 3.4.0 rev"},
                                       {"version=1.4.2 no comma", "", "ion=1.4.2 "},
                                       {"", "", ""}}) {
        const auto v = parseVlscVersion(c.reply);
        EXPECT_EQ(v.controller, c.controller) << c.reply;
        EXPECT_EQ(v.amplifier, c.amplifier) << c.reply;
    }
    EXPECT_EQ(feedbackName(0), "Resolver");
    EXPECT_EQ(feedbackName(2), "Sine Encoder");
    EXPECT_EQ(feedbackName(7), "Unknown");
    EXPECT_EQ(offLineDriveLines(true).size(), 8u);
    EXPECT_EQ(offLineDriveLines(false)[1], " The following information was detected:");
}

// Two rules share the range 10 to 850: clampBusVoltage makes a number of whatever it gets, while
// typedBusVoltage refuses text that is no number as a whole.
TEST(DriveRules, BusVoltage) {
    struct Clamp {
        const char* text;
        const char* shown;
    };
    // The number at the start counts and the rest is dropped, so "300,5" gives 300. Text with no
    // number at the start ends at the lower limit, 10.
    for (const Clamp& c : std::vector<Clamp>{{"5", "10"}, {"abc", "10"}, {"2000", "850"}, {"325", "325"},
                                             {"47.5", "47.5"}, {"", "10"}, {"300,5", "300"}, {"300.5", "300.5"}})
        EXPECT_EQ(clampBusVoltage(c.text), c.shown) << c.text;
    struct Typed {
        const char* text;
        std::optional<std::string> taken;
    };
    // Blanks around the number, a sign and an exponent are allowed: "3e2" is 300, and "1e3" is
    // 1000, cut to 850. "3e" lacks the digits of its exponent and is refused. A number out of
    // range is not refused but moved to the nearer limit, so "-3" gives 10.
    for (const Typed& c : std::vector<Typed>{{"325", "325"}, {" 48 ", "48"}, {"5", "10"}, {"2000", "850"},
                                             {"47.5", "47.5"}, {".5", "10"}, {"+300", "300"}, {"-3", "10"},
                                             {"3x0", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
                                             {"abc", std::nullopt}, {"300,5", std::nullopt}, {".", std::nullopt},
                                             {"1.2.3", std::nullopt}, {"3e2", "300"}, {"1e3", "850"},
                                             {"99999999", "850"}, {"-0", "10"}, {"3e", std::nullopt},
                                             {"-", std::nullopt}})
        EXPECT_EQ(typedBusVoltage(c.text), c.taken) << '"' << c.text << '"';
    struct Option {
        const char* reply;
        bool nano;
        int option;
    };
    // The reply is matched as text, so "325.0" is not the 325 option but "other", number 2. With
    // the flag set, 80 has an option of its own, number 3; without it 80 is "other" as well.
    for (const Option& c : std::vector<Option>{{"325", false, 0}, {"160", false, 1}, {"80", true, 3},
                                               {"80", false, 2}, {"540", false, 2}, {"680", true, 2},
                                               {"325.0", false, 2}, {"160", true, 1}})
        EXPECT_EQ(busVoltageOption(c.reply, c.nano), c.option) << c.reply;
}

TEST(DriveRules, BusDialogMotorCheck) {
    const std::string coded = "Auriga XT Series Motors";
    const std::string other = "Servo motors";
    const std::string v160 = "A1-200 small", v325 = "A2-300 large";
    std::string r160 = "160", r325 = "325", rBad = "x";
    // Pointers, so that a case can pass nullptr for a reply that could not be read.
    struct Pre {
        const std::string* family;
        const std::string* model;
        const std::string* reply;
        int option;
    };
    // In a coded family the model's digit wins over the drive's reply: A1 gives option 1 (160 V)
    // though the drive says 325. In other families the reply decides, and an unusable or absent
    // one gives option 0.
    for (const Pre& c : std::vector<Pre>{{&coded, &v160, &r325, 1}, {&coded, &v325, &r160, 0},
                                         {&other, &v160, &r160, 1}, {&other, &v160, &r325, 0},
                                         {&other, &v160, &rBad, 0}, {&other, &v160, nullptr, 0}})
        EXPECT_EQ(busDialogPreselection(*c.family, *c.model, c.reply), c.option);
    // The family is recognised by words inside a longer description, not by the whole text.
    EXPECT_TRUE(voltageCodedFamily("The Flatring Rotary family"));
    // The two directions have their own wording, and the capitals differ too. A family that is not
    // coded never gives a line, whatever the option.
    EXPECT_EQ(voltageMismatchLine(coded, v160, 0), "The motor and drive voltages DO NOT MATCH.");
    EXPECT_EQ(voltageMismatchLine(coded, v325, 1), "The Motor and Drive Voltages do NOT match.");
    EXPECT_EQ(voltageMismatchLine(coded, v160, 1), "");
    EXPECT_EQ(voltageMismatchLine(coded, v325, 0), "");
    EXPECT_EQ(voltageMismatchLine(other, v160, 0), "");
}

TEST(DriveRules, DipSwitchesAndAddress) {
    struct Dip {
        const char* reply;
        bool controller;
        int switches;
        std::vector<int> on;  // switch numbers shown on
    };
    // A drive answers with one digit per switch, the highest switch first, so the last digit is
    // switch 1. A controller answers with a decimal number whose lowest bit is switch 1: 5 is 101
    // in binary, switches 1 and 3.
    for (const Dip& c : std::vector<Dip>{
             {"0000000101", false, 10, {1, 3}},
             {"1000000000", false, 10, {10}},
             {"0,0,0,0,1,0,1,0,1", false, 10, {6}},  // the first 12 characters, then the commas go
             {"11", false, 10, {9, 10}},          // short: the missing switches (the last ones) are off
             {"5", true, 10, {1, 3}},
             {"1023", true, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
             {"1024", true, 10, {}},              // outside 0..1023: every switch off
             {"-1", true, 10, {}},
             {"4.6", true, 10, {1, 3}},           // rounded to 5
             {"00000011", false, 8, {1, 2}},
         }) {
        const auto got = dipSwitches(c.reply, c.controller, c.switches);
        std::vector<int> on;
        // The result is indexed from 0 for switch 1, while the tables use the numbers printed on
        // the screen.
        for (int i = 0; i < c.switches; ++i)
            if (got[static_cast<std::size_t>(i)]) on.push_back(i + 1);
        EXPECT_EQ(on, c.on) << c.reply;
    }
    // 512 is the tenth bit alone, so the text has ten digits, in the order a drive itself would
    // send.
    EXPECT_EQ(dipBitText(512), "1000000000");
    struct Addr {
        const char* reply;
        bool controller;
        bool older;
        const char* shown;
    };
    // A controller's 771 is 3 * 256 + 3 and is shown as 3. For older firmware blanks are dropped
    // and an empty reply reads as 0; otherwise a drive's text is shown as it came, even "A".
    for (const Addr& c : std::vector<Addr>{{"771", true, false, "3"}, {"12", false, false, "12"},
                                           {" 7", false, true, "7"}, {"", false, true, "0"},
                                           {"A", false, false, "A"}})
        EXPECT_EQ(addressText(c.reply, c.controller, c.older), c.shown) << c.reply;
}

// Entry i of the captions belongs to switch i + 1, so old[8] and old[9] are switches 9 and 10,
// which older firmware does not have.
TEST(DriveRules, DipCaptionsPerFirmwareAndKind) {
    const auto old = dipCaptions(false, 2);
    EXPECT_EQ(old[4].off, "Reserved");
    EXPECT_EQ(old[4].on, "Must be set to 0");
    EXPECT_EQ(old[5].off, "9600 baud");
    EXPECT_FALSE(old[8].present);
    EXPECT_FALSE(old[9].present);
    struct Row {
        int16_t kind;
        const char* six;
        const char* eightOn;
        const char* nineOff;
        const char* tenOn;
    };
    // Kinds 0 and 1 differ at switch 6 alone among these columns; kind 2 has its own captions from
    // switch 6 to 10.
    for (const Row& r : std::vector<Row>{{0, "9600 baud", "Disable Drive", "Hi-power Sercos", "Flash ROM Active"},
                                         {1, "2 Mbit", "Disable Drive", "Hi-power Sercos", "Flash ROM Active"},
                                         {2, "Bypass config file", "Disable VLSC", "Normal", "Boot diagnostic"}}) {
        const auto c = dipCaptions(true, r.kind);
        EXPECT_EQ(c[4].off, "Address 4");
        EXPECT_FALSE(c[4].onShown);
        EXPECT_EQ(c[5].off, r.six);
        EXPECT_EQ(c[7].on, r.eightOn);
        EXPECT_EQ(c[8].off, r.nineOff);
        EXPECT_EQ(c[9].on, r.tenOn);
        EXPECT_TRUE(c[9].present);
    }
}

TEST(DriveRules, OpmodeLists) {
    struct Row {
        int16_t kind;
        int16_t family;
        float firmware;
        std::vector<int> modes;
    };
    // Order matters, as it is the order in the list on the screen. Newer firmware adds modes at
    // the end: 4 is there at 210, 8 at 310 and 9 at 320. Family 1 gets two modes even at 350, and
    // kind 1 gets an empty list.
    for (const Row& r : std::vector<Row>{
             {0, 1, 350, {1, 3}},
             {0, 3, 200, {1, 3, 2, 0}},
             {0, 3, 210, {1, 3, 2, 0, 4}},
             {0, 3, 310, {1, 3, 2, 0, 4, 8}},
             {0, 3, 320, {1, 3, 2, 0, 4, 8, 9}},
             {2, 3, 100, {0, 8, 1}},
             {1, 3, 350, {}},
         }) {
        std::vector<int> modes;
        for (const auto& c : opmodeChoiceList(r.kind, r.family, r.firmware)) modes.push_back(c.mode);
        EXPECT_EQ(modes, r.modes) << r.kind << " " << r.family << " " << r.firmware;
    }
    EXPECT_EQ(opmodeChoiceList(0, 3, 320).back().name, "Analog Position");
    EXPECT_EQ(opmodeToolTip(8), "OPMODE = 8, PCMDMODE = 0");
    // Choice 9 is no OPMODE of its own: it is OPMODE 8 with PCMDMODE 1.
    EXPECT_EQ(opmodeToolTip(9), "OPMODE = 8, PCMDMODE = 1");
    EXPECT_EQ(opmodeToolTip(3), "OPMODE = 3");
}

TEST(DriveRules, WizardCounterAndBackupBytes) {
    for (int16_t family : {int16_t{1}, int16_t{3}}) {
        std::vector<int> run;
        int16_t s = 0;
        // Eight presses are more than either family needs, which shows that the counter stays at 6
        // once it is there. Family 1 skips step 4 and arrives after five presses, family 3 after
        // six.
        for (int press = 0; press < 8; ++press) {
            if (s < 6) run.push_back(s);
            s = nextWizardStep(s, family);
        }
        EXPECT_EQ(run, family == 1 ? (std::vector<int>{0, 1, 2, 3, 5}) : (std::vector<int>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(s, 6);
    }
    // The text is kept as it is and one more line end follows it.
    EXPECT_EQ(backupBytes("A=1\r\nB=2\r\nC=3\r\n"), "A=1\r\nB=2\r\nC=3\r\n\r\n");
}

} // namespace
} // namespace tunedeck::configurator::drivecfg
