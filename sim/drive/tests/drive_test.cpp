/*
 * Drives a simulated servo drive through its text commands and compares the replies, from
 * variables and status words to motion and the recorder. Each test that needs a drive builds its
 * own, so no state passes between tests, but within a test the order of commands matters: motion
 * needs an enabled drive, and a recording needs a setup before its trigger. Simulated time is
 * moved on with advance(), so the motion checks depend on the steps given there and not on how
 * fast the test runs. A refused command answers with a BEL and an error text, while the typed
 * calls set() and presetAssignment() return that text without the BEL.
 */
#include "sim/drive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace tunedeck::sim;

namespace {

// A line break at the end adds no empty last element, and an empty reply gives an empty vector, so
// the size is the number of lines printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

// The last field is pushed even when it is empty, so n separators give n + 1 fields: "a," gives
// two, and an empty text gives one. The column counts of the recorder tests rely on this.
std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s) {
        if (ch == c) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    out.push_back(cur);
    return out;
}

// The family rules by which the configuration program tells drives apart from "VER".
int familyOf(const std::vector<std::string>& l) {
    // A line that is not there counts as no match, so a short answer falls through to the final 3
    // instead of reading past the end.
    auto has = [&](size_t i, const char* t) { return l.size() > i && l[i].find(t) != std::string::npos; };
    // The first rule that matches wins, so the order matters: a text with "RXL" in its second line
    // is family 1 even if a later rule would fit as well.
    if (has(1, "RXL") || has(0, "Slim")) return 1;
    if (has(3, "Nano") || has(0, "NQ")) return 2;
    if ((l.size() > 0 && l[0] == "Digital Servo Drive ") || has(0, "820") || has(3, "RX")) return 3;
    if (has(0, " V")) return 4;
    return 3;
}

// Enables a drive that must have neither a fault nor its remote enable off, and checks that it
// really became active. It returns the same drive, not a copy.
DriveModel& enabled(DriveModel& d) {
    EXPECT_EQ(d.execute("EN"), "");
    EXPECT_TRUE(d.active());
    return d;
}

} // namespace

TEST(DriveVariables, AssignmentsAndRefusals) {
    struct Case {
        const char* cmd;
        const char* reply;  // "" accepted; otherwise the drive's error text after BEL
        const char* readName;
        const char* readBack;
    };
    const Case cases[] = {
        {"BW=60", "", "BW", "60"},
        {"bw=70", "", "BW", "70"},
        {"BW=5", "\aE02 Value Out of Range", "BW", "50"},
        {"BW=401", "\aE02 Value Out of Range", "BW", "50"},
        {"ACTFAULT 0", "", "ACTFAULT", "0"},
        {"RELAYMODE= 2", "", "RELAYMODE", "2"},
        {"UVTIME=500", "\aE02 Value Out of Range", "UVTIME", "1"},
        {"UVTIME=300", "", "UVTIME", "300"},
        {"ILIM=250", "", "ILIM", "250"},
        {"ILIM=1001", "\aE02 Value Out of Range", "ILIM", "1000"},
        {"ISTOP=500", "", "ISTOP", "500"},
        {"DIPEAK=5", "\aE03 Read Only Variable", "DIPEAK", "60"},
        {"ACTIVE=1", "\aE03 Read Only Variable", "ACTIVE", "0"},
        {"MIPEAK=", "\aE05 Syntax Error", "MIPEAK", "72"},
        {"MIPEAK=abc", "\aE05 Syntax Error", "MIPEAK", "72"},
        {"OPMODE 8", "", "OPMODE", "8"},
        {"PCMDMODE=1", "", "PCMDMODE", "1"},
        {"NOSUCHVAR", "\aE01 Unknown Command", "BW", "50"},
        {"NOSUCHVAR=1", "\aE01 Unknown Command", "BW", "50"},
        {"MOTOR=\"QX7", "", "MOTOR", "\"QX7"},
        {"MOTOR=\"ABCDEFGHIJK", "\aE02 Value Out of Range", "MOTOR", "\"VT4-210"},
        {"echo 1", "", "ECHO", "1"},
        // The position scaling of the analog output counts per 10 V, so whole counts go in.
        {"PSCALE=65536", "", "PSCALE", "65536"},
        {"PSCALE=-1", "\aE02 Value Out of Range", "PSCALE", "0"},
    };
    for (const auto& c : cases) {
        // A fresh drive for each case, so after a refusal the read-back shows the starting value:
        // BW=5 is refused and BW still reads 50.
        DriveModel d;
        EXPECT_EQ(d.execute(c.cmd), c.reply) << c.cmd;
        EXPECT_EQ(d.execute(c.readName), c.readBack) << c.cmd;
    }
}

// A drive answering garbage: chosen reads answer a raw text, "*" every variable read, while
// assignments and commands still run; an empty text ends the rule.
TEST(DriveVariables, RawRepliesStandInForReads) {
    DriveModel d;
    ASSERT_EQ(d.execute("BW=60"), "");
    // Kept as the drive's own way of printing 60, to be compared once the raw replies have ended.
    const std::string printed = d.execute("BW");
    d.rawReply("bw", "abc");
    EXPECT_EQ(d.execute("BW"), "abc");
    EXPECT_EQ(d.execute("BW=60"), "");
    // The assignment reached the stored value although reading BW as text still answers "abc": a
    // raw reply replaces the answer and leaves the variable alone.
    EXPECT_EQ(d.number("BW"), 60.0);
    EXPECT_EQ(d.execute("BW"), "abc");
    EXPECT_EQ(d.rawReplyAssignment("STATUS=H-001"), "");
    EXPECT_EQ(d.execute("STATUS"), "H-001");
    EXPECT_NE(d.rawReplyAssignment("=x"), "");
    d.rawReply("*", "99999999999999999999");
    EXPECT_EQ(d.execute("VLIM"), "99999999999999999999");
    // DUMP is a command and not a variable read, so the "*" rule must not touch it.
    EXPECT_NE(d.execute("DUMP"), "99999999999999999999");
    // Each rule is ended by itself; ending "*" does not end those set for BW and STATUS by name.
    d.rawReply("*", "");
    d.rawReply("BW", "");
    d.rawReply("STATUS", "");
    EXPECT_EQ(d.execute("BW"), printed);
    EXPECT_NE(d.execute("STATUS"), "H-001");
}

TEST(DriveVariables, RangesFollowFirmware) {
    struct Case {
        const char* fw;
        int family;
        double gvMax;
        bool hasUvMode;
        // STATUS2 prints words of five characters with a blank between them, so n words take 6n -
        // 1 characters: 23 is four words, 29 is five and 35 is six.
        int status2Len;  // 0: refused
    };
    const Case cases[] = {
        {"2.0.0", 3, 32767, false, 0},        {"3.0.0", 3, 65535, false, 23},
        {"3.2.0", 4, 65535, true, 29},        {"3.5.0", 3, 1000000000, true, 35},
        {"2.0.0", 1, 65535, false, 23},
    };
    for (const auto& c : cases) {
        // The family counts as well as the firmware: 2.0.0 refuses STATUS2 in family 3 but answers
        // it in family 1, with a larger GV limit.
        DriveModel d(DriveConfig{c.family, c.fw});
        EXPECT_EQ(d.info("GV")->max, c.gvMax) << c.fw;
        EXPECT_EQ(d.info("UVMODE").has_value(), c.hasUvMode) << c.fw;
        std::string s2 = d.execute("STATUS2");
        if (c.status2Len == 0)
            EXPECT_EQ(s2, "\aE01 Unknown Command");
        else
            EXPECT_EQ(s2.size(), static_cast<size_t>(c.status2Len)) << c.fw << " " << s2;
    }
}

TEST(DriveIdentification, VerAnswersPerFamilyAndFirmware) {
    struct Case {
        int family;
        const char* fw;
        Feedback fb;
        bool deviceNet;
        const char* ver1;
    };
    const Case cases[] = {
        {1, "3.5.0", Feedback::Resolver, false, "Resolver"},
        {2, "2.0.0X", Feedback::Encoder, false, "Encoder"},
        {3, "3.4.3A", Feedback::SineEncoder, true, "Sine Encoder"},
        {3, "2.1.0A", Feedback::EnDat, false, "EnDat Encoder"},
        {4, "3.2.0", Feedback::Hiperface, true, "Hiperface Encoder"},
    };
    for (const auto& c : cases) {
        DriveConfig cfg;
        cfg.family = c.family;
        cfg.firmware = c.fw;
        cfg.feedback = c.fb;
        cfg.deviceNet = c.deviceNet;
        DriveModel d(cfg);
        auto l = lines(d.execute("VER"));
        // The rules in familyOf() look at lines by position, so the number of lines is asserted
        // before the family is worked out.
        ASSERT_EQ(l.size(), 8u);
        EXPECT_EQ(familyOf(l), c.family) << c.family;
        if (c.family != 1) {
            // Compared in upper case, so the check does not depend on how the drive spells the
            // word.
            std::string l4 = l[3];
            for (auto& ch : l4) ch = static_cast<char>(std::toupper(ch));
            EXPECT_EQ(l4.find("DEVICENET") != std::string::npos, c.deviceNet);
        }
        EXPECT_EQ(d.execute("VER 1"), c.ver1);
        EXPECT_EQ(d.execute("VER 2"), c.fw);
        EXPECT_EQ(d.execute("ver 2"), c.fw);
        EXPECT_EQ(d.execute("VER 3"), "\aE05 Syntax Error");
    }
    DriveConfig endat;
    endat.feedback = Feedback::EnDat;
    DriveModel e(endat);
    EXPECT_EQ(e.execute("MENCTYPE"), "9");
}

// The first word tells why the drive is not active: 2 before EN or after DIS, 1 with the remote
// enable off, 8 with a fault. The second word carries the fault itself, H0010 for under voltage.
TEST(DriveStatus, WordsFollowEnableFaultsAndInputs) {
    DriveModel d;
    EXPECT_EQ(d.execute("STATUS"), "H0002 H0000 H0004 H0000 H0000");
    EXPECT_EQ(d.execute("ACTIVE"), "0");
    EXPECT_EQ(d.execute("SWEN"), "0");
    enabled(d);
    EXPECT_EQ(d.execute("STATUS"), "H0000 H0000 H0004 H0000 H0000");
    d.setRemoteEnable(false);
    EXPECT_EQ(d.execute("ACTIVE"), "0");
    EXPECT_EQ(d.execute("REMOTE"), "0");
    EXPECT_EQ(d.execute("STATUS"), "H0001 H0000 H0004 H0000 H0000");
    d.setRemoteEnable(true);
    d.injectFault(FaultCode::UnderVoltage);
    EXPECT_EQ(d.execute("STATUS"), "H0008 H0010 H0004 H0000 H0000");
    EXPECT_EQ(d.execute("DRIVEOK"), "0");
    EXPECT_EQ(d.execute("READY"), "0");
    EXPECT_EQ(d.execute("ERR"), "5 Under Voltage");
    // A fault blocks EN until DIS has cleared it; afterwards the words are those of a drive that
    // was never enabled.
    EXPECT_EQ(d.execute("EN"), "\aE09 Drive Fault, Disable to Clear");
    EXPECT_EQ(d.execute("DIS"), "");
    EXPECT_EQ(d.execute("STATUS"), "H0002 H0000 H0004 H0000 H0000");
    EXPECT_EQ(d.execute("STATUS=1"), "\aE03 Read Only Variable");
}

// The last digit is a sum: 1 while the drive is not active and 2 for a fault, so a faulted drive,
// which is also inactive, shows 3.
TEST(DriveStatus, ShortStatusFlagsEnableAndFault) {
    DriveModel d;
    EXPECT_EQ(d.execute("STAT"), "00001");
    enabled(d);
    EXPECT_EQ(d.execute("STAT"), "00000");
    d.setRemoteEnable(false);
    EXPECT_EQ(d.execute("STAT"), "00001");
    d.setRemoteEnable(true);
    d.injectFault(FaultCode::UnderVoltage);
    EXPECT_EQ(d.execute("STAT"), "00003");
    EXPECT_EQ(d.execute("STAT=0"), "\aE03 Read Only Variable");
}

TEST(DriveFaults, HistoryLinesAndClear) {
    DriveModel d;
    EXPECT_EQ(d.execute("FLTHIST"), "");
    d.injectFault(FaultCode::UnderVoltage);
    // DIS clears the present fault but not the history, so both faults are listed below, the
    // oldest first.
    d.execute("DIS");
    d.injectFault(FaultCode::OverCurrent);
    auto l = lines(d.execute("FLTHIST"));
    ASSERT_EQ(l.size(), 2u);
    // Newer drives: the fault number right-aligned in three columns, then a blank.
    EXPECT_EQ(l[0].substr(0, 18), "  5 Under Voltage ");
    EXPECT_EQ(l[1].substr(0, 17), " 12 Over Current ");
    EXPECT_EQ(d.execute("FLTCLR"), "");
    EXPECT_EQ(d.execute("FLTHIST"), "");
    // No DIS was sent after the second fault, so FLTCLR has cleared the present fault along with
    // the history.
    EXPECT_EQ(d.execute("ERR"), "0 No Error");

    DriveModel old(DriveConfig{3, "2.0.0"});
    // With firmware 2.0.0 the entry has no padding in front and nothing after the text, so the
    // whole reply can be compared.
    old.injectFault(FaultCode::UnderVoltage);
    EXPECT_EQ(old.execute("FLTHIST"), "5 Under Voltage");
    EXPECT_EQ(old.execute("TRUN"), "1234:56 (hr:min)");
}

TEST(DriveActions, OpmodeNeedsDisabledDrive) {
    DriveModel d;
    enabled(d);
    EXPECT_EQ(d.execute("OPMODE 8"), "\aE04 Drive Must Be Disabled");
    EXPECT_EQ(d.execute("OPMODE 0"), "");  // unchanged value is no change
    EXPECT_EQ(d.execute("DIS"), "");
    EXPECT_EQ(d.execute("OPMODE 8"), "");
    // Disabling a drive that is already disabled is accepted and does not stop a later EN.
    EXPECT_EQ(d.execute("DIS"), "");
    EXPECT_EQ(d.execute("EN"), "");
    EXPECT_EQ(d.execute("K"), "");
    EXPECT_FALSE(d.active());
}

TEST(DriveActions, SaveLoadAndReset) {
    DriveModel d;
    EXPECT_EQ(d.execute("BW=80"), "");
    EXPECT_EQ(d.execute("SAVE"), "");
    EXPECT_EQ(d.execute("BW=90"), "");
    // LOAD brings back the saved 80 and drops the unsaved 90, while RSTVAR goes past the saved
    // value to the default 50.
    EXPECT_EQ(d.execute("LOAD"), "");
    EXPECT_EQ(d.execute("BW"), "80");
    EXPECT_EQ(d.execute("RSTVAR"), "");
    EXPECT_EQ(d.execute("BW"), "50");
    EXPECT_EQ(d.execute("HSAVE"), "");
    // The two kinds of save are counted apart, and neither LOAD nor RSTVAR adds to a count.
    EXPECT_EQ(d.saveCount(), 1);
    EXPECT_EQ(d.hsaveCount(), 1);
}

// The dump of one drive is fed line by line, in printed order, into a second one with default
// values. Every line must name a writable variable and be accepted, so a dump can serve as a
// complete parameter file.
TEST(DriveDump, EveryLineIsAnAssignmentTheDriveTakesBack) {
    DriveModel d;
    d.execute("MOTOR=\"QX7");
    d.execute("ILIM=325");
    auto l = lines(d.execute("DUMP"));
    ASSERT_GT(l.size(), 100u);
    DriveModel other;
    for (const auto& line : l) {
        // Asserted before the name is cut out, because without a '=' the whole line would be taken
        // for the name.
        auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        auto info = d.info(line.substr(0, eq));
        ASSERT_TRUE(info.has_value()) << line;
        EXPECT_FALSE(info->readOnly) << line;
        EXPECT_EQ(other.execute(line), "") << line;
    }
    EXPECT_EQ(other.execute("MOTOR"), "\"QX7");
    EXPECT_EQ(other.execute("ILIM"), "325");
    EXPECT_NE(std::find(l.begin(), l.end(), "BW=50"), l.end());
    // LIST also shows the read-only ones.
    auto all = lines(d.execute("LIST"));
    EXPECT_NE(std::find(all.begin(), all.end(), "DIPEAK=60"), all.end());
}

TEST(DriveMotion, RefusedWhileDisabled) {
    DriveModel d;
    for (const char* c : {"J 100", "T 100", "MI 1000 100", "MA 0 100", "MH 0", "STEP 100 100", "TUNE"})
        EXPECT_EQ(d.execute(c), "\aE06 Drive Not Active") << c;
    // STOP is accepted on a disabled drive, unlike the motion commands above.
    EXPECT_EQ(d.execute("STOP"), "");
    // The drive is enabled first because the argument errors below would otherwise be hidden by
    // the refusal of an inactive drive.
    enabled(d);
    EXPECT_EQ(d.execute("J"), "\aE05 Syntax Error");
    EXPECT_EQ(d.execute("J 99999"), "\aE02 Value Out of Range");
    EXPECT_EQ(d.execute("T 1500"), "\aE02 Value Out of Range");
    EXPECT_EQ(d.execute("MI 1000 7000"), "\aE02 Value Out of Range");  // above VLIM
    EXPECT_EQ(d.execute("STEP 100"), "\aE05 Syntax Error");
    // 3000000000 lies above 2147483647, the largest signed 32-bit value, and must be refused
    // rather than wrap round to another target.
    EXPECT_EQ(d.execute("MI 3000000000 100"), "\aE02 Value Out of Range");
    EXPECT_EQ(d.execute("MA -3000000000 100"), "\aE02 Value Out of Range");
}

TEST(DriveMotion, JogReachesSpeedAndStops) {
    DriveModel d;
    enabled(d);
    EXPECT_EQ(d.execute("J 1000"), "");
    d.advance(0.5);
    EXPECT_NEAR(d.velocityRpm(), 1000, 20);
    // 1000 rpm over 60 times 65536 counts per turn is the speed in counts per second; 0.3 s of it
    // makes 327680 counts. The jog ran for 0.5 s, which leaves room for the run-up.
    EXPECT_GT(d.positionCounts(), 1000.0 / 60 * 65536 * 0.3);
    EXPECT_EQ(d.execute("STOPPED"), "0");
    EXPECT_EQ(d.execute("STOP"), "");
    d.advance(0.5);
    EXPECT_NEAR(d.velocityRpm(), 0, 5);
    EXPECT_EQ(d.execute("STOPPED"), "1");
    // A timed jog ends by itself.
    EXPECT_EQ(d.execute("J -500 200"), "");
    // 0.15 s lies inside the 200 ms of the jog, and the next check at 0.65 s lies well after its
    // end.
    d.advance(0.15);
    EXPECT_NEAR(d.velocityRpm(), -500, 25);
    d.advance(0.5);
    EXPECT_NEAR(d.velocityRpm(), 0, 5);
}

TEST(DriveMotion, IncrementalMoveEndsInPosition) {
    DriveModel d;
    enabled(d);
    double start = d.positionCounts();
    EXPECT_EQ(d.execute("MI 655360 1000"), "");  // ten turns
    // Ten turns at 1000 rpm take at least 0.6 s, so the move is still under way after 0.2 s and
    // over after 1.7 s.
    d.advance(0.2);
    EXPECT_EQ(d.execute("INPOS"), "0");
    d.advance(1.5);
    EXPECT_NEAR(d.positionCounts() - start, 655360, 200);
    EXPECT_EQ(d.execute("INPOS"), "1");
    EXPECT_EQ(d.execute("MA 0 2000"), "");
    d.advance(2.0);
    // MA goes to an absolute position, so the result is compared with 0 and not with the start.
    EXPECT_NEAR(d.positionCounts(), 0, 200);
    EXPECT_EQ(d.execute("MH 0"), "");
    EXPECT_EQ(d.execute("HOMESTATE"), "1");
    d.advance(0.2);
    EXPECT_EQ(d.execute("HOMESTATE"), "2");
}

// The command generator's incremental move on the motors the program sends: each ends in
// position; and a drive disabled in the middle of a move lets its motor come to rest.
TEST(DriveMotion, MovesEndInPositionAndADisabledMotorComesToRest) {
    struct Case {
        const char* what;
        std::vector<const char*> setup;
    };
    const std::vector<Case> cases = {
        {"drive defaults", {}},
        {"rotary database motor", {"MJ=196"}},
        {"linear database motor", {"MOTORTYPE=2", "MJ=1500", "MPITCH=32"}},
        {"heavy rotary motor", {"MJ=2000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            DriveModel d;
            for (const char* line : c.setup) EXPECT_EQ(d.execute(line), "") << line;
            enabled(d);
            const double start = d.positionCounts();
            EXPECT_EQ(d.execute("MI 655350 500"), "");
            double waited = 0;
            // The limit of 10 is simulated seconds; it ends the loop when a move never settles,
            // and the check after it then fails. Ten turns at 500 rpm need about 1.2 s.
            while (d.execute("INPOS") != "1" && waited < 10) {
                d.advance(0.1);
                waited += 0.1;
            }
            EXPECT_EQ(d.execute("INPOS"), "1");
            EXPECT_NEAR(d.positionCounts() - start, 655350, 100);
            d.advance(1.0);  // and it stays there
            EXPECT_EQ(d.execute("INPOS"), "1");
            EXPECT_NEAR(d.positionCounts() - start, 655350, 100);
            EXPECT_NEAR(d.velocityRpm(), 0, 1);
        }
        {
            DriveModel d;
            for (const char* line : c.setup) EXPECT_EQ(d.execute(line), "") << line;
            enabled(d);
            EXPECT_EQ(d.execute("J 500"), "");
            d.advance(2.0);
            // The bound is far below the commanded 500 because it only has to show that the motor
            // was moving before DIS.
            EXPECT_GT(std::fabs(d.velocityRpm()), 50);
            EXPECT_EQ(d.execute("DIS"), "");
            d.advance(1.0);
            EXPECT_EQ(d.execute("ACTIVE"), "0");
            EXPECT_EQ(d.execute("V"), "0.000");
            EXPECT_EQ(d.execute("STOPPED"), "1");
            // Comparing the printed position across another second shows that the motor truly
            // rests, which a speed rounded to 0.000 would not prove.
            const std::string pfb = d.execute("PFB");
            d.advance(1.0);
            EXPECT_EQ(d.execute("PFB"), pfb);
        }
    }
}

TEST(DriveMotion, TorqueCommandAccelerates) {
    DriveModel d;
    enabled(d);
    EXPECT_EQ(d.execute("T 100"), "");  // 10 % of the 6 A drive peak
    d.advance(0.05);
    EXPECT_NEAR(d.currentAmps(), 0.6, 0.01);
    EXPECT_GT(d.velocityRpm(), 100);
    EXPECT_EQ(d.execute("ICMD"), "0.600");
}

TEST(DriveMotion, StepResponseIsDampedAndGainsMatter) {
    // Gives how far the speed rises above the commanded 500 rpm for one gain. The gain is set
    // before enabling, and the 300 steps of 1 ms span exactly the 300 ms of the step, so the last
    // speed is read while the command still holds.
    auto overshoot = [](const char* gv) {
        DriveModel d;
        EXPECT_EQ(d.execute(gv), "");
        enabled(d);
        EXPECT_EQ(d.execute("STEP 300 500"), "");
        double peak = 0;
        for (int i = 0; i < 300; ++i) {
            d.advance(0.001);
            peak = std::max(peak, d.velocityRpm());
        }
        EXPECT_NEAR(d.velocityRpm(), 500, 10);
        return peak - 500;
    };
    double normal = overshoot("GV=1000");
    double soft = overshoot("GV=300");
    // 250 rpm is half the height of the step.
    EXPECT_LT(normal, 250);
    // Only a difference is asked for, not which gain overshoots more; equal peaks would mean that
    // GV has no effect on the loop.
    EXPECT_NE(normal, soft);
}

TEST(DriveMotion, OverSpeedFaultDisables) {
    DriveModel d;
    // The speed limit is set below the jog speed, so the motor runs into the fault on its way to
    // 1000 rpm.
    EXPECT_EQ(d.execute("VOSPD=500"), "");
    enabled(d);
    EXPECT_EQ(d.execute("J 1000"), "");
    d.advance(0.5);
    EXPECT_FALSE(d.active());
    EXPECT_EQ(d.execute("ERR"), "7 Over Speed");
    // Eleven characters cover the first two words: the fault flag and the bit of the fault.
    EXPECT_EQ(d.execute("STATUS").substr(0, 11), "H0008 H0080");
    EXPECT_EQ(d.execute("STATUS2"), "H0000 H0000 H0000 H0000 H0000 H0001");
}

TEST(DriveRecorder, ImmediateRecordingShape) {
    DriveModel d;
    EXPECT_EQ(d.execute("GET"), "\aERR 44 No Recording Available");
    EXPECT_EQ(d.execute("RECTRIG \"IMM 0 0 0"), "\aE08 Recorder Not Set Up");
    // The drive is never enabled here: recording works without motion. An interval of 2 gives
    // samples 1 ms apart, so 256 of them are still incomplete at 0.2 s and complete at 0.26 s.
    EXPECT_EQ(d.execute("RECORD 2 256 \"V \"ICMD"), "");
    EXPECT_EQ(d.execute("RECRDY"), "1");
    EXPECT_EQ(d.execute("RECTRIG \"IMM 0 0 0"), "");
    EXPECT_EQ(d.execute("RECRDY"), "0");
    EXPECT_EQ(d.execute("RECING"), "1");
    EXPECT_EQ(d.execute("RECDONE"), "0");
    d.advance(0.2);  // 256 samples of 1 ms
    EXPECT_EQ(d.execute("RECDONE"), "0");
    d.advance(0.06);
    EXPECT_EQ(d.execute("RECDONE"), "1");
    EXPECT_EQ(d.execute("RECRDY"), "1");
    EXPECT_EQ(d.execute("RECING"), "0");
    auto l = lines(d.execute("GET"));
    // Three header lines, then one row per sample with one column for each recorded variable.
    ASSERT_EQ(l.size(), 3u + 256u);
    EXPECT_EQ(l[0], "RECORDING");
    EXPECT_EQ(l[1], "256,2");
    EXPECT_EQ(l[2], "\"V\",\"ICMD\"");
    for (size_t i = 3; i < l.size(); ++i) EXPECT_EQ(split(l[i], ',').size(), 2u) << l[i];
}

TEST(DriveRecorder, VariableTriggerKeepsPreTrigger) {
    DriveModel d;
    enabled(d);
    EXPECT_EQ(d.execute("RECORD 1 64 \"V \"VCMD \"PFB"), "");
    // Triggers when V rises above 500 and keeps 16 samples from before that moment.
    EXPECT_EQ(d.execute("RECTRIG \"V 500 16 1"), "");
    // The recorder waits while the motor stands still, so RECING stays 0 until the jog passes the
    // level.
    d.advance(0.05);
    EXPECT_EQ(d.execute("RECING"), "0");
    EXPECT_EQ(d.execute("J 1000"), "");
    d.advance(0.3);
    ASSERT_EQ(d.execute("RECDONE"), "1");
    auto l = lines(d.execute("GET"));
    ASSERT_EQ(l.size(), 3u + 64u);
    EXPECT_EQ(l[2], "\"V\",\"VCMD\",\"PFB\"");
    // Sixteen rows come before the trigger, numbers 0 to 15 after the three header lines, so row
    // 15 is the last one at or below 500 and row 16 the first above it.
    double before = std::atof(split(l[3 + 15], ',')[0].c_str());
    double at = std::atof(split(l[3 + 16], ',')[0].c_str());
    EXPECT_LE(before, 500);
    EXPECT_GT(at, 500);
    // Positions are whole counts, speeds carry decimals.
    EXPECT_EQ(split(l[3 + 20], ',')[2].find('.'), std::string::npos);
    EXPECT_NE(split(l[3 + 20], ',')[0].find('.'), std::string::npos);
}

TEST(DriveRecorder, RecoffCancelsAndBadSetupsAreRefused) {
    DriveModel d;
    EXPECT_EQ(d.execute("RECORD 2 256 \"NOPE"), "\aE01 Unknown Command");
    EXPECT_EQ(d.execute("RECORD 0 256 \"V"), "\aE02 Value Out of Range");
    EXPECT_EQ(d.execute("RECORD 2 2048 \"V"), "\aE02 Value Out of Range");
    EXPECT_EQ(d.execute("RECORD 2 256"), "\aE05 Syntax Error");
    EXPECT_EQ(d.execute("RECORD 2 256 \"V"), "");
    // 256 samples before the trigger would fill the whole recording of 256, so the count is
    // refused; 16 is accepted.
    EXPECT_EQ(d.execute("RECTRIG \"CW 0 256 1"), "\aE02 Value Out of Range");
    EXPECT_EQ(d.execute("RECTRIG \"CW 0 16 1"), "");
    d.advance(0.1);
    // Armed but not triggered: neither ready for a new setup nor recording. RECOFF makes the
    // recorder ready again without leaving data for GET.
    EXPECT_EQ(d.execute("RECRDY"), "0");
    EXPECT_EQ(d.execute("RECING"), "0");
    EXPECT_EQ(d.execute("RECOFF"), "");
    EXPECT_EQ(d.execute("RECRDY"), "1");
    EXPECT_EQ(d.execute("GET"), "\aERR 44 No Recording Available");
}

// One thread moves time on while the other sends commands and reads the speed. The speed itself is
// not checked, as it depends on how the two interleave; each reply must still be correct.
TEST(DriveModelThreads, CommandsAndAdvanceFromSeveralThreads) {
    DriveModel d;
    enabled(d);
    std::thread t([&] {
        for (int i = 0; i < 200; ++i) d.advance(0.001);
    });
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(d.execute(i % 2 ? "J 100" : "STOP"), "");
        EXPECT_FALSE(d.execute("V").empty());
    }
    // Joined before d goes out of scope, since the thread works on it by reference and destroying
    // a joinable std::thread ends the program.
    t.join();
}

// Addresses 0 to 31 map to 0-9 and then A-V: 10 is 'A', and 31 is 21 letters further on, 'V'. The
// way back also takes small letters and gives -1 for any other character.
TEST(DriveAddress, Characters) {
    EXPECT_EQ(addressChar(0), '0');
    EXPECT_EQ(addressChar(9), '9');
    EXPECT_EQ(addressChar(10), 'A');
    EXPECT_EQ(addressChar(31), 'V');
    EXPECT_EQ(addressOf('V'), 31);
    EXPECT_EQ(addressOf('a'), 10);
    EXPECT_EQ(addressOf('W'), -1);
    EXPECT_EQ(addressOf('*'), -1);
}

// The controllers hand a drive command with arguments over as a variable write whose name
// holds blanks; the drive runs it as the line it stands for.
TEST(DriveTypedAccess, NamesWithBlanksAreCommandLines) {
    DriveModel d;
    // All cases share this one drive and run in order, so it has to stay enabled for the motions
    // and each motion follows on from the one before.
    enabled(d);
    struct Case {
        const char* name;
        const char* value;
        const char* error;
        const char* readName;
        const char* readBack;
    };
    const Case cases[] = {
        {"MIDISTX 4", "1000", "", "MIDIST4", "1000"},
        {"MISPEEDX 15", "0", "E02 Value Out of Range", "MISPEED15", "100"},
        {"JOG 250 TimeJog", "500", "", "", ""},
        {"STOP", "", "", "", ""},
        {"MOVE 1000 VCRUISE", "100 ABS=1", "", "INPOS", "0"},
        {"MOVE 1000 VCRUISE", " 100 ABS=0 ACCELERATION=350000 DECELERATION=350000", "", "INPOS", "0"},
        {"JOG 250 ACCELERATION", "350000 DECELERATION=350000", "", "", ""},
        {"JOG 250 TimeJog", "x", "E05 Syntax Error", "", ""},
        {"HOME", "", "", "HOMESTATE", "1"},
        {"ILIM", "300", "", "ILIM", "300"},
        {"NOSUCH 1", "2", "E01 Unknown Command", "", ""},
        {"", "1", "E01 Unknown Command", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.set(c.name, c.value), c.error) << c.name;
        if (*c.readName) {
            // No time is advanced between set() and this read, so INPOS still reads 0 for a move
            // just begun and HOMESTATE reads 1.
            EXPECT_EQ(d.execute(c.readName), c.readBack) << c.name;
        }
    }
}

// Starting values: read-only variables too, only of the variable's kind, and kept by RSTVAR.
TEST(DriveTypedAccess, PresetsAndConfigRefusals) {
    // One drive for all cases, because the preset VLIM of 99999 is used again after the loop.
    DriveModel d;
    struct Case {
        const char* assignment;
        const char* error;
        const char* readName;
        const char* readBack;
    };
    const Case cases[] = {
        {"DIPEAK=120", "", "DIPEAK", "120"},
        {"remote=0", "", "REMOTE", "0"},
        {"VLIM=99999", "", "VLIM", "99999"},  // no range check for a chosen start
        {"DIR=1", "", "DIR", "1 0 0"},  // from 3.40 the direction triple
        {"MOTOR=\"ABC", "", "MOTOR", "\"ABC"},
        {"BW=abc", "E05 Syntax Error", "BW", "50"},
        {"VR=1,2", "E02 Value Out of Range", "VR", "-16511,11131,-2812,0,0,13"},
        {"V=5", "E03 Read Only Variable", "V", "0.000"},  // follows the motor
        {"NOSUCH=1", "E01 Unknown Command", "", ""},
        {"NOEQUALS", "E05 Syntax Error", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.presetAssignment(c.assignment), c.error) << c.assignment;
        if (*c.readName) {
            EXPECT_EQ(d.execute(c.readName), c.readBack) << c.assignment;
        }
    }
    // A preset replaces the default and not just the present value, so RSTVAR returns to 99999 and
    // not to the drive's usual limit.
    EXPECT_EQ(d.execute("VLIM=3000"), "");
    EXPECT_EQ(d.execute("RSTVAR"), "");
    EXPECT_EQ(d.execute("VLIM"), "99999");

    // The rules act when CONFIG runs, not on the assignment: values over a limit can still be
    // stored.
    d.refuseConfigAbove("VLIM", 5000);
    d.refuseConfigAbove("acc", 200000);
    EXPECT_EQ(d.execute("CONFIG"), std::string("\a") + DriveModel::kConfigError);
    // A value equal to the limit passes; 200001 for ACC, one above its limit, is enough to fail.
    EXPECT_EQ(d.execute("VLIM=5000"), "");
    EXPECT_EQ(d.execute("CONFIG"), "");
    EXPECT_EQ(d.execute("ACC=200001"), "");
    EXPECT_EQ(d.execute("CONFIG"), std::string("\a") + DriveModel::kConfigError);
    d.clearConfigRules();
    // ACC still holds 200001, so CONFIG succeeds only because the rules are gone.
    EXPECT_EQ(d.execute("CONFIG"), "");
}

// A drive's generation as the program numbers it, from the text it answers to VER 2.
TEST(DriveIdentification, FirmwareTextsAndTheirGeneration) {
    // The three digits are joined, so 1.1.5 gives 115. A trailing A in either case can raise the
    // number, as 2.0.0A counts as 201, while an X changes nothing. Some texts map to a fixed
    // generation, such as 3.4.3A to 340, and an unreadable one counts as 350.
    const std::pair<const char*, int> cases[] = {
        {"1.1.5", 115}, {"2.0.0", 200}, {"2.0.1", 201}, {"3.4.0", 340}, {"2.0.0A", 201},
        {"2.1.0a", 211}, {"3.4.3A", 340}, {"3.2.1A", 330}, {"2.0.0X", 200}, {"bad", 350},
    };
    for (const auto& [text, fw] : cases) {
        DriveModel d(DriveConfig{3, text});
        EXPECT_EQ(d.firmwareNumber(), fw) << text;
        // VER 2 returns the text as configured, even where no number can be read from it.
        EXPECT_EQ(d.execute("VER 2"), text);
    }
    EXPECT_EQ(DriveModel(DriveConfig{2, "2.0.0"}).firmwareNumber(), 201);  // family 2 numbering
}

// The profile clauses of the controllers' motion commands shape that motion only.
TEST(DriveMotion, ControllerJogAndMoveFollowTheirOwnProfile) {
    DriveModel d;
    enabled(d);
    // Set far above the ramp of the JOG below: with ACC the motor would be at 1000 rpm within
    // milliseconds, so 500 rpm after half a second shows that the clause was used.
    EXPECT_EQ(d.execute("ACC=400000"), "");
    EXPECT_EQ(d.execute("JOG 1000 ACCELERATION=1000 DECELERATION=1000"), "");
    d.advance(0.5);
    EXPECT_NEAR(d.velocityRpm(), 500, 60);  // 1000 rpm/s for half a second
    EXPECT_EQ(d.execute("J 1000"), "");      // the next motion takes ACC again
    d.advance(0.3);
    // Had the 1000 rpm/s of the JOG remained in force, 0.3 s would have brought the motor only
    // from 500 to about 800 rpm.
    EXPECT_NEAR(d.velocityRpm(), 1000, 60);
    EXPECT_EQ(d.execute("STOP"), "");
    d.advance(1.0);
    // Read once the motor has come to rest; ABS=0 makes the move relative, so the one turn of
    // 65536 counts is measured from here.
    const double start = d.positionCounts();
    EXPECT_EQ(d.execute("MOVE 65536 VCRUISE= 600 ABS=0"), "");
    d.advance(2.0);
    EXPECT_NEAR(d.positionCounts() - start, 65536, 200);
    EXPECT_EQ(d.execute("INPOS"), "1");
}
