/*
 * Checks a simulated motion controller that is driven by text: a command goes into execute(), and
 * a list of typed texts comes back, 'D' for data and 'E' for an error, or an empty list when there
 * is nothing to report. Tables of commands run in order on one ControllerCommands object, so a row
 * often depends on the state left by the rows above it. Many tests also take the DriveModel behind
 * an axis, either to see that a command reached it or to change it and read the effect through the
 * controller. Options such as the axis count, the vlsc mode and the ring settings go into a
 * ControllerSetup before the controller is built from it.
 */
#include <gtest/gtest.h>

#include "sim/controller_commands.h"

#include "platform/clock.h"

#include <chrono>
#include <utility>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace tunedeck::sim;

namespace tunedeck::sim {
// GoogleTest finds this printer by argument-dependent lookup, so it must stand in the namespace of
// ControllerText and not in the anonymous one below. A failed comparison then shows D "4" instead
// of raw bytes.
void PrintTo(const ControllerText& t, std::ostream* os) { *os << t.type << " \"" << t.text << "\""; }
} // namespace tunedeck::sim

namespace {

using Texts = std::vector<ControllerText>;

// Expected answers are lists, so {D("4")} stands for exactly one data text, while {} means the
// command was accepted without a reply. {D("")} is different again: one reply whose text is empty.
ControllerText D(const std::string& t) { return {'D', t}; }
ControllerText E(const std::string& t) { return {'E', t}; }

// One command with its complete expected reply; type, text, count and order of the texts must all
// match.
struct Case {
    std::string command;
    Texts answer;
};

// Uses EXPECT, so a failed row does not stop the table. Rows share the controller, though: when an
// assignment fails, later rows that read the value fail too, and the first reported command is the
// one to look at.
void runAll(ControllerCommands& c, const std::vector<Case>& cases) {
    for (const auto& k : cases) EXPECT_EQ(c.execute(k.command), k.answer) << k.command;
}

} // namespace

// Names match without regard to case, and blanks around a command or around its equals sign do not
// count. Assigning an unknown name such as speed creates a variable, whereas reading an unknown
// one gives Error 102. The sys.name read near the end shows that the refused commands before it
// left the value alone.
TEST(ControllerCommands, VersionAndControllerVariables) {
    ControllerSetup setup;
    setup.version = "VLMC 9.99";
    setup.serialNumber = "SN42";
    ControllerCommands c(setup);
    runAll(c, {
        {"?sys.name", {D("SIMCTL")}},
        {"?VER", {D("VLMC 9.99")}},
        {"  ?ver  ", {D("VLMC 9.99")}},
        {"sys.name=\"ABC\"", {}},
        {"?SYS.NAME", {D("ABC")}},
        {"speed = 12", {}},
        {"?speed", {D("12")}},
        {"?nosuch", {E("Error 102: Unknown variable")}},
        {"?axislist", {D("A1,A2,A3,A4")}},
        {"?system.numberaxes", {D("4")}},
        {"?sercos.phase", {D("4")}},
        {"sercos.phase=0", {}},
        {"?SERCOS.PHASE", {D("0")}},
        {"sercos.phase=7", {E("Error 108: Invalid value")}},
        {"system.numberaxes=2", {E("Error 104: Read only variable")}},
        {"?system.enable", {D("1")}},
        {"?sys.serialnumber", {D("SN42")}},
        {"?sys.name", {D("ABC")}},
        {"sys.serialnumber=X", {E("Error 104: Read only variable")}},
        {"VER=1", {E("Error 104: Read only variable")}},
        {"a;b=1", {E("Error 105: Syntax error")}},
        {"?a b", {E("Error 105: Syntax error")}},
        {"FOO", {E("Error 101: Unknown command")}},
        {"JOG 100 TimeJog=5", {E("Error 105: Syntax error")}}, // a drive's command, not the controller's
        {"", {}},
    });
    // variable() gives the bare value, without the 'D' or 'E' wrapping, from the same store the
    // text commands use.
    EXPECT_EQ(c.variable("sys.name"), "ABC");
}

// Covers the read form with parentheses and the write form with Axis, Name and Value. An unknown
// axis, an unknown name, a value out of range and a malformed command each have their own error,
// so a host can tell them apart.
TEST(ControllerCommands, DriveVariablesThroughTheProductTableForms) {
    ControllerSetup setup;
    setup.axes = 2;
    ControllerCommands c(setup);
    EXPECT_EQ(c.axes(), (std::vector<std::string>{"A1", "A2"}));
    runAll(c, {
        {"?DriveVariable(A1,VLIM)", {D("6000")}},
        {"WriteDriveVariable Axis=A1 Name=VLIM Value=3000", {}},
        {"?DriveVariable(A1,VLIM)", {D("3000")}},
        {"?DriveVariable(A2,VLIM)", {D("6000")}}, // each axis has its own drive
        {"?drivevariable( a2 , vlim )", {D("6000")}},
        {"WriteDriveVariable Axis=A1 Name=VLIM Value=99999", {E("Error 2: Value Out of Range")}},
        {"WriteDriveVariable Axis=A1 Name=PFB Value=1", {E("Error 3: Read Only Variable")}},
        {"WriteDriveVariable Axis=A1 Name=NOSUCH Value=1", {E("Error 102: Unknown variable")}},
        {"?DriveVariable(A1,NOSUCH)", {E("Error 102: Unknown variable")}},
        {"?DriveVariable(A3,VLIM)", {E("Error 103: Unknown axis")}},
        {"WriteDriveVariable Axis=A9 Name=VLIM Value=1", {E("Error 103: Unknown axis")}},
        {"?DriveVariable(A1 VLIM)", {E("Error 105: Syntax error")}},
        {"?DriveVariable(A1,VL;IM)", {E("Error 105: Syntax error")}},
        {"WriteDriveVariable Axis=A1 Value=1", {E("Error 105: Syntax error")}},
        // The DIP switches as one number, the address in both bytes of a word.
        {"?DriveVariable(A1,DIP)", {D("1")}},  // drive address 1 on the address switches
        {"?DriveVariable(A1,ADDR)", {D("257")}},
    });
    // preset() returns an empty string on success. The switches are given as binary text, so
    // 0000000101 reads back as 5. Address 3 fills both bytes of the word: 3 * 256 + 3 = 771, just
    // as address 1 gave 257 above.
    ASSERT_EQ(c.drive("A2")->preset("DIP", "0000000101"), "");
    ASSERT_EQ(c.drive("A2")->preset("ADDR", "3"), "");
    runAll(c, {{"?DriveVariable(A2,DIP)", {D("5")}}, {"?DriveVariable(A2,ADDR)", {D("771")}}});
    // Axis lookup ignores case and gives null for an axis the setup does not have, so a caller
    // must know the axis exists before dereferencing the result.
    ASSERT_NE(c.drive("a1"), nullptr);
    EXPECT_EQ(c.drive("A1")->number("VLIM"), 3000);
    EXPECT_EQ(c.drive("A5"), nullptr);
}

// Commands for a drive are passed on by axis, and the drive's own refusal comes back as the
// answer: J 100 fails because the drive has not been enabled.
TEST(ControllerCommands, DriveAndAxisCommands) {
    ControllerCommands c;
    runAll(c, {
        {"DriveCommand Axis=A1 Command=J 100", {E("Error 6: Drive Not Active")}},
        {"DriveCommand Axis=A1 Command=SAVE", {}},
        {"DriveCommand Axis=A4 Command=SAVE", {}},
        {"DriveCommand Axis=A5 Command=SAVE", {E("Error 103: Unknown axis")}},
        {"DriveCommand Axis=A1 Command=", {E("Error 105: Syntax error")}},
        {"stop A1", {}},
        {"STOP a9", {E("Error 103: Unknown axis")}},
    });
    // Each drive counts its own saves, so the SAVE for A1 must not show on A2.
    EXPECT_EQ(c.drive("A1")->saveCount(), 1);
    EXPECT_EQ(c.drive("A2")->saveCount(), 0);
    // The stop is a lasting state of the axis, held until Proceed releases it.
    EXPECT_TRUE(c.stopped("A1"));
    EXPECT_EQ(c.execute("Proceed A1"), Texts{});
    EXPECT_FALSE(c.stopped("A1"));
    // A command that prints lines answers them as one text.
    auto st = c.execute("DriveCommand Axis=A2 Command=STATUS");
    // ASSERT rather than EXPECT, because the next lines index the first element and would read
    // past the end of an empty list.
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].type, 'D');
    EXPECT_EQ(st[0].text, c.drive("A2")->execute("STATUS"));
}

namespace {

// What the host program does with a SERCOS value it reads: divides it by the variable's
// unit factor (single precision, the ratings' ratio as the controller gives them in IDNs 110,
// 109 and 111) and keeps the whole part.
double hostReads(const std::string& reply, float factor) {
    // floor rounds down, so the controller's answer must never land slightly below the true
    // product: a serial value of 7 whose quotient came to 6.9999999 would be read as 6. For
    // negative values the same slip turns -2 into -3.
    return std::floor(std::strtod(reply.c_str(), nullptr) / factor);
}

// Reads the operating value (element 7) of two IDNs on drive 1 and divides them in double
// precision, rounding to float once at the end. The common scale cancels: 100000 / 30000 gives
// 3.3333. An error reply makes std::stod throw, which fails the test.
float ratio(ControllerCommands& c, int a, int b) {
    auto idn = [&](int n) { return std::stod(c.execute("?IDNValue(1," + std::to_string(n) + ",7)").at(0).text); };
    return static_cast<float>(idn(a) / idn(b));
}

} // namespace

// Checks the unit conversion in both directions. First each value read through the controller must
// survive the host's division and rounding down; then a value scaled by the host must arrive in
// the drive as the intended serial value.
TEST(ControllerCommands, SercosUnitsAreTheInverseOfTheHostsFactors) {
    ControllerCommands c;
    DriveModel& d = *c.drive("A1");
    // Ratings that make the current ratios inexact in binary.
    d.force("DIPEAK", 1000);
    d.force("MIPEAK", 300);
    d.force("MICONT", 700);
    // Here cont is 1000 / 700, about 1.42857, and serves as the factor of the current limits
    // below. It is computed once, so it holds only while the ratings stay as they are.
    const float peak = ratio(c, 110, 109), cont = ratio(c, 110, 111);
    EXPECT_FLOAT_EQ(peak, 1000.0f / 300.0f);
    struct Row {
        std::string name;
        std::string serial; // set on the drive ("" keeps its value)
        // Host's divisor for this variable. Zero marks a value that passes without scaling, and a
        // negative factor also turns the sign.
        float factor;
    };
    // As an example, MSPEED at 3000 with factor 10000 has to be answered as about 30000000, and
    // DEC at 12345 with factor -1 as about -12345.
    const std::vector<Row> rows = {
        {"MIPEAK", "", 100},   {"DIPEAK", "", 100},  {"MICONT", "", 100},     {"DICONT", "", 100},
        {"MSPEED", "3000", 10000}, {"MENCRES", "2048", 4}, {"RDRES", "12", 1}, {"XENCRES", "1000", 4},
        {"DEC", "12345", -1},  {"ENCOUT", "1000", 4}, {"DECSTOP", "40000", 1000},
        {"ILIM", "7", cont},   {"ICONT", "3", cont}, {"ILIM2", "5", cont},    {"IFRIC", "1", cont},
        {"IGRAV", "-2", cont}, {"VLIM", "3000", 0},
    };
    for (const auto& r : rows) {
        if (!r.serial.empty()) {
            ASSERT_EQ(d.set(r.name, r.serial), "") << r.name;
        }
        // Takes the value from the drive and not from the row, because some rows set nothing and
        // keep what the drive already holds.
        const double serial = *d.number(r.name);
        const auto answer = c.execute("?DriveVariable(A1," + r.name + ")");
        ASSERT_EQ(answer.size(), 1u) << r.name;
        ASSERT_EQ(answer[0].type, 'D') << r.name << ": " << answer[0].text;
        // Unscaled rows must leave the loop here, since hostReads would divide by zero. Their text
        // has to equal the drive's own, character for character.
        if (r.factor == 0) {
            EXPECT_EQ(answer[0].text, *d.get(r.name)) << r.name;
            continue;
        }
        EXPECT_EQ(hostReads(answer[0].text, r.factor), std::floor(serial)) << r.name << ": " << answer[0].text;
    }
    // And back: the host writes the serial value times the factor, rounded.
    for (const auto& r : rows) {
        // Read-only variables cannot be written, and unscaled ones have no factor to test. The
        // motor ratings are left out because a new MICONT would change the ratio behind cont in
        // the middle of the loop, and the IDN rows at the end expect both ratings unchanged.
        if (r.factor == 0 || d.info(r.name)->readOnly || r.name.starts_with("MI")) continue;
        const double serial = *d.number(r.name);
        char text[64];
        // Adding 1 makes sure the write changes something. For ILIM at 7 the host sends round(8 *
        // 1.42857) = 11, which the drive takes as 11 / 1.42857 = 7.7. That is 0.3 away from 8,
        // inside the allowed 0.5 / 1.42857 = 0.35.
        std::snprintf(text, sizeof text, "%.0f", std::round((serial + 1) * r.factor));
        EXPECT_EQ(c.execute("WriteDriveVariable Axis=A1 Name=" + r.name + " Value=" + text), Texts{}) << r.name;
        // Within the host's rounding to whole SERCOS units.
        EXPECT_NEAR(*d.number(r.name), serial + 1, 0.5 / std::fabs(r.factor) + 1e-6) << r.name;
    }
    // The ratings as IDNs, in 0.001 A.
    runAll(c, {
        {"?IDNValue(1,109,7)", {D("30000")}},
        {"?IDNValue(1,110,7)", {D("100000")}},
        {"?IDNValue(1,111,7)", {D("70000")}},
    });
}

// The last argument of a read selects the element: 1 answers the number itself, 2 the name, 5 and
// 6 the limits, 7 the value. A write without Element goes to the value, and naming element 6 is
// refused as read only. IDN 0, IDN 70000 and element 8 are all refused, with different errors for
// a bad number and a bad element.
TEST(ControllerCommands, IdnsWithTheirElements) {
    ControllerSetup setup;
    setup.drive.firmware = "3.6.1";
    setup.drive.feedback = Feedback::SineEncoder;
    ControllerCommands c(setup);
    runAll(c, {
        {"?A2.dadd", {D("2")}},
        {"?IDNValue(2,32805,7)", {D("0")}},
        {"WriteIDNValue Drive=2 IDN=32805 Value=9", {}},
        {"?IDNValue(2, 32805, 7)", {D("9")}},
        {"?IDNValue(2,32805,1)", {D("32805")}},
        {"?IDNValue(2,32805,2)", {D("Motor encoder type")}},
        {"?IDNValue(2,32805,5)", {D("0")}},
        {"?IDNValue(2,32805,6)", {D("11")}},
        {"?IDNValue(2,109,6)", {D("10000000")}},
        {"WriteIDNValue Drive=2 IDN=32805 Value=99", {E("Error 2: Value Out of Range")}},
        {"writeidnvalue drive=2 idn=32948 value=250", {}},
        {"?IDNValue(2,32948,7)", {D("250")}},
        {"WriteIDNValue Drive=2 IDN=32948 Element=7 Value=300", {}},
        {"?IDNValue(2,32948,7)", {D("300")}},
        {"WriteIDNValue Drive=2 IDN=32948 Element=6 Value=300", {E("Error 104: Read only variable")}},
        {"WriteIDNValue Drive=2 IDN=32948 Value=abc", {E("Error 108: Invalid value")}},
        {"?IDNString(2, 30, 7)", {D("3.6.1 DIGITAL 2.0.0")}},
        {"?IDNValue(2,32835,7)", {D("16384")}},
        {"?IDNString(2,141,7)", {D("SIM MOTOR")}},
        {"WriteIDNString Drive=2 IDN=141 String=MY MOTOR 4", {}},
        {"?IDNString(2,141,7)", {D("MY MOTOR 4")}},
        // The motor screen's form: the quotes delimit the string.
        {"WriteIDNString Drive=2 IDN=141 String=\"SM-40-200\"", {}},
        {"?IDNString(2,141,7)", {D("SM-40-200")}},
        {"WriteIDNString Drive=2 IDN=141 String=\"\"", {}},
        {"?IDNString(2,141,7)", {D("")}},
        {"?IDNString(1,141,7)", {D("SIM MOTOR")}}, // each drive keeps its own
        // The Hall inversion mask of the feedback screen: the drive's MHINV.
        {"WriteIDNValue Drive=1 IDN=32803 Value=5", {}},
        {"?IDNValue(1,32803,7)", {D("5")}},
        {"WriteIDNValue Drive=1 IDN=32803 Value=8", {E("Error 2: Value Out of Range")}},
        {"?IDNValue(9,109,7)", {E("Error 103: Unknown axis")}},
        {"?IDNValue(1,0,7)", {E("Error 106: Unknown IDN")}},
        {"?IDNValue(1,70000,7)", {E("Error 106: Unknown IDN")}},
        {"?IDNValue(1,109,8)", {E("Error 105: Syntax error")}},
        {"?IDNValue(1,109)", {E("Error 105: Syntax error")}},
        {"?IDNValue(1,x,7)", {E("Error 105: Syntax error")}},
        {"WriteIDNValue Drive=1 IDN=109", {E("Error 105: Syntax error")}},
    });
    // These IDNs are another view of the drive's variables, not copies in the controller. The
    // refused writes of 99 and 8 must have left the earlier values in place.
    EXPECT_EQ(c.drive("A2")->number("MENCTYPE"), 9);
    EXPECT_EQ(c.drive("A1")->number("MHINV"), 5);
    // A fault of the drive shows in the class 1 diagnostic (its own bit, over voltage 8, and
    // bit 15) until procedure 99 resets it.
    c.drive("A1")->injectFault(FaultCode::OverVoltage);
    // Bit 15 plus bit 8: 32768 + 256 = 33024.
    EXPECT_EQ(c.execute("?IDNValue(1,11,7)"), (Texts{D("33024")}));
    EXPECT_EQ(c.execute("WriteIDNValue Drive=1 IDN=99 Value=3"), Texts{});
    // This poll's answer is dropped on purpose, as the procedure may still report that it is
    // running. The next poll must report 3, done, and only after that is the diagnostic expected
    // to be clear.
    c.execute("?idnstate(1,99)");
    EXPECT_EQ(c.execute("?idnstate(1,99)"), (Texts{D("3")}));
    EXPECT_EQ(c.execute("?IDNValue(1,11,7)"), (Texts{D("0")}));
}

// The variable p exists only after its declaration, and starts at 0. Once set to 0x8000 it serves
// as a base inside an IDN, so p+240 means 32768 + 240 = 33008. An undeclared name there, such as
// q, is a syntax error.
TEST(ControllerCommands, StatusScreenVocabularyFromTheDrivesState) {
    ControllerSetup setup;
    setup.axes = 2;
    ControllerCommands c(setup);
    DriveModel& d = *c.drive("A2");
    ASSERT_EQ(d.preset("VMAX", "4500"), "");
    // The order of these two faults matters: the class 1 diagnostic is expected to show the later
    // one, under voltage, as 0x8000 + 0x200 = 33280, while both stay in the fault history.
    d.injectFault(FaultCode::OverSpeed);
    d.injectFault(FaultCode::UnderVoltage);
    // With the switch forced on and LIMDIS at 0, the rows below expect 32768 in IDN 12 and 1 in
    // IDN 181.
    d.force("CWLIM", 1);
    d.force("LIMDIS", 0);
    // The expected texts are fetched from the drive while the table is being built, before the
    // first command runs. That is why the row with both history entries can stand in the same
    // table as the later command that clears them.
    runAll(c, {
        // The controller variable p and the short forms built on it.
        {"?p", {E("Error 102: Unknown variable")}},
        {"common shared p as long", {}},
        {"?p", {D("0")}},
        {"p=0x8000", {}},
        {"common shared p as long", {}},  // declared again: keeps its value
        {"?istr(2,p+240,7)", {D(*d.get("TRUN"))}},
        {"?istr(2,95,7)", {D(*d.get("ERR"))}},
        {"?istr(2,p+239,7)", {D(d.faultHistory().at(0) + "\n" + d.faultHistory().at(1))}},
        {"?istr(2,q+1,7)", {E("Error 105: Syntax error")}},
        {"common p", {E("Error 105: Syntax error")}},
        // Diagnostics: under voltage (C1D bit 9 and 15), over speed before it (MC1D bit 9),
        // the CW limit switch (MC2D bit 0, so C2D bit 15), standing still (C3D bit 1), the
        // ring in phase 4.
        {"?IDNValue(2,11,7)", {D(std::to_string(0x8000 | 0x200))}},
        {"?IDNValue(2,12,7)", {D("32768")}},
        {"?IDNValue(2,13,7)", {D(std::to_string(0x2 | (d.number("INPOS").value_or(0) != 0 ? 0x40 : 0)))}},
        {"?IDNValue(2,14,7)", {D("4")}},
        {"?IDNValue(2,181,7)", {D("1")}},
        {"?IDNValue(2,182,7)", {D("0")}},
        {"?IDNValue(1,11,7)", {D("0")}},  // the other drive is well
        {"?IDNString(2,2,7)", {D("1000")}},
        {"?IDNValue(2,91,6)", {D(*d.get("VMAX"))}},
        {"?IDNValue(2,91,7)", {D(*d.get("VMAX"))}},
        // The fault history's clear procedure empties the drive's history as it starts.
        {"wival drive=2 idn=p+241 value=3", {}},
        {"wival drive=2 idn=p+241 value=0", {}},
        {"?istr(2,p+239,7)", {D("")}},
        {"sercos.phase=2", {}},
        {"?IDNValue(2,14,7)", {D("2")}},
    });
    EXPECT_TRUE(d.faultHistory().empty());
    // The enable switches of the status screens.
    runAll(c, {
        {"?system.enable", {D("1")}},
        {"system.enable=0", {}},
        {"?system.enable", {D("0")}},
        {"A1.enable=1", {}},
        {"?A1.followingmode", {D("0")}},
        {"?A1.driveon", {D("1")}},
        {"?A1.driveenable", {D("1")}},
        {"?A1.haltrestart", {D("1")}},
    });
    // The enable property keeps what was requested, while en reports whether the drive is really
    // active. Since system.enable is 0 at this point the two may differ, so en is compared with
    // the drive itself and not with a fixed value.
    EXPECT_EQ(c.execute("?A1.en"), (Texts{D(c.drive("A1")->active() ? "1" : "0")}));
    EXPECT_EQ(c.execute("?A1.enable"), (Texts{D("1")}));
}

// An empty history is still answered with one data text, an empty one, and not with an empty list.
TEST(ControllerCommands, VlscErrorHistoryIsTheDrivesFaultHistory) {
    ControllerSetup setup;
    setup.vlsc = true;
    ControllerCommands c(setup);
    DriveModel& d = *c.drive("A1");
    EXPECT_EQ(c.execute("?ErrorHistory"), (Texts{D("")}));
    d.injectFault(FaultCode::OverCurrent);
    d.injectFault(FaultCode::FeedbackLoss);
    // Plain auto makes a copy, so the entries remain usable as expected values whatever happens to
    // the drive's history afterwards.
    const auto history = d.faultHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(c.execute("?ErrorHistory"), (Texts{D(history[0] + "\n" + history[1])}));
    EXPECT_EQ(c.execute("ErrorHistoryClear"), Texts{});
    EXPECT_EQ(c.execute("?errorhistory"), (Texts{D("")}));
    EXPECT_TRUE(d.faultHistory().empty());
}

// The two modes word their version differently, down to the comma and the blank after the equals
// sign, so the texts are compared whole. In vlsc mode a second line carries the firmware given for
// the drive.
TEST(ControllerCommands, VlscVersionNamesItsFirmwareAndItsDrivesOnTheNextLine) {
    ControllerSetup setup;
    setup.vlsc = true;
    setup.drive.firmware = "3.4.0";
    ControllerCommands c(setup);
    EXPECT_EQ(c.execute("?version"), (Texts{D("Firmware=3.20, SIM\nAMP: 3.4.0")}));
    ControllerCommands sercos{ControllerSetup{}};
    EXPECT_EQ(sercos.execute("?version"), (Texts{D("Firmware= 3.20 SIM")}));
}

// On a SERCOS controller DUMP answers one text made of name=value lines and accepts no argument.
// With vlsc set, the drive's own dump is passed through instead.
TEST(ControllerCommands, DumpListsWhatTheControllerKeeps) {
    ControllerSetup setup;
    setup.axes = 2;
    ControllerCommands sercos(setup);
    sercos.execute("A2.acceleration=1234");
    const Texts dump = sercos.execute("DUMP");
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0].type, 'D');
    // rfind with position 0 can match only at the start, so a result of 0 means the dump begins
    // with these two lines in this order.
    EXPECT_EQ(dump[0].text.rfind("A1.enable=0\r\nA1.driveon=1\r\n", 0), 0u);
    // The line break in front of the name makes this match a whole line and not the tail of a
    // longer one.
    EXPECT_NE(dump[0].text.find("\r\nA2.acceleration=1234\r\n"), std::string::npos);
    EXPECT_EQ(dump[0].text.substr(dump[0].text.size() - 2), "\r\n");
    EXPECT_EQ(sercos.execute("DUMP A1"), (Texts{E("Error 105: Syntax error")}));

    setup.vlsc = true;
    ControllerCommands vlsc(setup);
    // Fetched from the drive directly, to serve as the reference for what the controller passes
    // on.
    const std::string own = vlsc.drive("A1")->execute("DUMP");
    EXPECT_EQ(vlsc.execute("DUMP"), (Texts{D(own)}));
}

// A procedure starts with value 3 and is followed by polling its state: 7 while it runs, 3 when
// done, 15 after an error. The local Case hides the one at the top of the file, so runAll cannot
// take these rows.
TEST(ControllerCommands, ProceduresRunToTheirEnd) {
    struct Case {
        std::string name;
        // The first number is how many polls still answer 7 before the end state appears: 2 with
        // Done gives 7, 7, 3, and 0 with Done gives 3 at once. With Never the count has no effect.
        // The last field makes the start itself be refused.
        ProcedureScript script;
        int polls;             // state polls made
        std::vector<int> seen; // the states they answered
    };
    const std::vector<Case> cases = {
        {"done", {2, ProcedureEnd::Done, false}, 3, {7, 7, 3}},
        {"error", {1, ProcedureEnd::Error, false}, 3, {7, 15, 15}},
        {"never ends", {0, ProcedureEnd::Never, false}, 4, {7, 7, 7, 7}},
        {"done at once", {0, ProcedureEnd::Done, false}, 1, {3}},
    };
    for (const auto& k : cases) {
        // A fresh controller per case, so that the save count below starts from zero.
        ControllerCommands c;
        c.scriptProcedure(264, k.script);
        EXPECT_EQ(c.execute("writeidnvalue drive=1 idn=264 value=3"), Texts{}) << k.name;
        std::vector<int> seen;
        // Each state query moves the script on by one step, so an additional query anywhere in
        // this loop would shift the expected sequence.
        for (int i = 0; i < k.polls; ++i) seen.push_back(std::stoi(c.execute("?idnstate(1,264)").at(0).text));
        EXPECT_EQ(seen, k.seen) << k.name;
        // Procedure 264 saves the drive's variables, but only on reaching done; the cases that
        // fail or never finish must leave the count at 0.
        EXPECT_EQ(c.drive("A1")->saveCount(), k.seen.back() == 3 ? 1 : 0) << k.name;
        // Writing 0 ends the command from whatever state it is in, running, done or failed, and
        // the state returns to 0.
        EXPECT_EQ(c.execute("writeidnvalue drive=1 idn=264 value=0"), Texts{}) << k.name;
        EXPECT_EQ(c.execute("?idnstate(1,264)"), (Texts{D("0")})) << k.name;
    }
}

TEST(ControllerCommands, ProcedurePauseCancelAndRefusal) {
    ControllerCommands c;
    // Never keeps the procedure running until the test cancels it, so pausing and resuming can be
    // observed without a race against its end.
    c.scriptProcedure(32952, {0, ProcedureEnd::Never, false});
    // Value 1 pauses a running procedure (state 5) and 3 resumes it (state 7), while 2 is refused.
    // Reading element 7 of the procedure's IDN gives the state too.
    runAll(c, {
        {"A1.enable=1", {}},
        {"WriteIDNValue Drive=1 IDN=32948 Value=300", {}},  // V1
        {"WriteIDNValue Drive=1 IDN=32949 Value=1000", {}}, // T1
        {"writeidnvalue drive=1 idn=32952 value=3", {}},
        {"?idnstate(1,32952)", {D("7")}},
        {"?IDNValue(1,32952,7)", {D("7")}},
        {"writeidnvalue drive=1 idn=32952 value=1", {}},
        {"?idnstate(1,32952)", {D("5")}},
        {"writeidnvalue drive=1 idn=32952 value=3", {}},
        {"?idnstate(1,32952)", {D("7")}},
        {"writeidnvalue drive=1 idn=32952 value=2", {E("Error 108: Invalid value")}},
    });
    c.advance(0.5);
    EXPECT_GT(c.drive("A1")->velocityRpm(), 100); // the test motion runs on the drive
    EXPECT_EQ(c.execute("writeidnvalue drive=1 idn=32952 value=0"), Texts{});
    EXPECT_EQ(c.procedureState("A1", 32952), procedure_state::Idle);
    // Cancelling makes the procedure idle at once, but the motor needs simulated time to slow down
    // before its speed is checked.
    c.advance(2.0);
    EXPECT_NEAR(c.drive("A1")->velocityRpm(), 0, 1); // cancelled: the motion stopped

    // A refused start (the drive not ready for its configuration) until the test allows it.
    c.scriptProcedure(99, {0, ProcedureEnd::Done, true});
    // A refused start leaves the state at 0 and not at 15: the procedure never began, so it did
    // not fail either.
    EXPECT_EQ(c.execute("writeidnvalue drive=1 idn=99 value=3"), (Texts{E("Error 107: Procedure command refused")}));
    EXPECT_EQ(c.execute("?idnstate(1,99)"), (Texts{D("0")}));
    // A default script replaces the refusing one, and the same command is then accepted.
    c.scriptProcedure(99, {});
    EXPECT_EQ(c.execute("writeidnvalue drive=1 idn=99 value=3"), Texts{});
    // A parameter that is no procedure has no state.
    EXPECT_EQ(c.execute("?idnstate(1,109)"), (Texts{D("0")}));
    EXPECT_EQ(c.execute("?idnstate(7,99)"), (Texts{E("Error 103: Unknown axis")}));
}

// Properties belong to one axis, so enabling A1 leaves A2 at 0. A write through a short name such
// as acc is read back through the long one. Unknown properties are refused on writing as well,
// unlike plain controller variables, which an assignment creates.
TEST(ControllerCommands, AxisProperties) {
    ControllerCommands c;
    runAll(c, {
        {"?A1.enable", {D("0")}},
        {"?A1.en", {D("0")}},
        {"A1.enable=1", {}},
        {"?a1.enable", {D("1")}},
        {"?A1.en", {D("1")}},
        {"?A2.en", {D("0")}},
        {"?A1.driveon", {D("1")}},
        {"A1.driveon=0", {}},
        {"?A1.driveon", {D("0")}},
        {"A1.acc=2500", {}},
        {"?A1.acceleration", {D("2500")}},
        {"A1.deceleration=1500", {}},
        {"?A1.dec", {D("1500")}},
        {"A1.pminen=1", {}},
        {"?A1.pminen", {D("1")}},
        {"?A1.pmaxen", {D("0")}},
        {"A1.jerk=10", {}},
        {"?A1.jerk", {D("10")}},
        {"?A1.followingmode", {D("0")}},
        {"A1.followingmode=1", {}},
        {"?A1.followingmode", {D("1")}},
        {"?A1.motiontype", {D("0")}},
        {"?A1.simulated", {D("0")}},
        {"?A1.pfb", {D("0")}},
        {"A1.en=1", {E("Error 104: Read only variable")}},
        {"A1.jerk=fast", {E("Error 108: Invalid value")}},
        {"?A1.nosuch", {E("Error 102: Unknown variable")}},
        {"A1.nosuch=1", {E("Error 102: Unknown variable")}},
        {"A1.enable=0", {}},
    });
    EXPECT_FALSE(c.drive("A1")->active());
    // Written above as acc and read here by its long name, as bare text without a reply type.
    EXPECT_EQ(c.axisProperty("A1", "acceleration"), "2500");
}

TEST(ControllerCommands, AxisPropertiesAnswerToTheirLongAndShortNames) {
    ControllerCommands c;
    // Each pair names one property: a write under either name reads back under both.
    const std::pair<const char*, const char*> pairs[] = {
        {"acceleration", "acc"}, {"deceleration", "dec"},  {"decelmax", "dmax"},
        {"jerkmax", "jmax"},     {"velocityoverride", "vord"},
    };
    // Raised before each write, giving 101 to 110, so a value left over from an earlier write can
    // never pass as the new one.
    int value = 100;
    for (auto [longName, shortName] : pairs) {
        // Tries both directions, since a link that works only from the long to the short name
        // would pass a one-way check.
        for (auto [written, other] : {std::pair{longName, shortName}, std::pair{shortName, longName}}) {
            const std::string v = std::to_string(++value);
            EXPECT_EQ(c.execute(std::string("A1.") + written + "=" + v), Texts{}) << written;
            EXPECT_EQ(c.execute(std::string("?A1.") + other), Texts{D(v)}) << other;
            EXPECT_EQ(c.execute(std::string("?A1.") + written), Texts{D(v)}) << written;
        }
    }
    // Some properties have starting values (pesettle 100, vlim 6000) while others start at 0. A
    // written number keeps its text, so 1000.000000 is not shortened to 1000. The override has a
    // long and a short name under system as well.
    runAll(c, {
        {"?A1.pesettle", {D("100")}},
        {"A1.timesettlemax=250", {}},
        {"?A1.timesettlemax", {D("250")}},
        {"?A1.timesettle", {D("0")}},
        {"?A1.vlim", {D("6000")}},
        {"A1.gearratio=0.5", {}},
        {"?A1.gearratio", {D("0.5")}},
        {"A1.amax=1000.000000", {}},
        {"?A1.amax", {D("1000.000000")}},
        {"system.vord=50", {}},
        {"?system.velocityoverride", {D("50")}},
        {"system.velocityoverride=70", {}},
        {"?system.vord", {D("70")}},
        {"?version", {D("Firmware= 3.20 SIM")}},
        {"?sercos.numberaxes", {D("4")}},
        {"sercos.numberaxes=1", {E("Error 104: Read only variable")}},
        {"system.clock=-5", {E("Error 108: Invalid value")}},
    });
}

TEST(ControllerCommands, SystemClockCountsMillisecondsFromItsSetting) {
    tunedeck::clock::VirtualClock virtualClock(false);
    // Must come before the controller is built, so that the controller's zero point is taken from
    // the virtual clock. The order of declaration also destroys the controller first, while this
    // clock is still in place.
    tunedeck::clock::ScopedClock scoped(virtualClock);
    ControllerCommands c;
    EXPECT_EQ(c.execute("?system.clock"), Texts{D("0")});
    virtualClock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(c.execute("?system.clock"), Texts{D("1500")});
    // Setting the clock moves its base and it keeps counting from there: 3723500 plus the 20 ms
    // that follow gives 3723520.
    EXPECT_EQ(c.execute("system.clock=3723500"), Texts{});
    virtualClock.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(c.execute("?SYSTEM.CLOCK"), Texts{D("3723520")});
    EXPECT_EQ(c.variable("system.clock"), "3723520");
}

// en is refused as read only when 1 is written to it, yet 0 is accepted and takes the drive out of
// operation.
TEST(ControllerCommands, WritingEnZeroDisablesTheDrive) {
    ControllerCommands c;
    runAll(c, {
        {"A1.enable=1", {}},
        {"?A1.en", {D("1")}},
        {"A1.en=0", {}},
        {"?A1.en", {D("0")}},
    });
    EXPECT_FALSE(c.drive("A1")->active());
}

// presetIdn() returns an empty string on success and a message otherwise. One call sets the
// parameter on all axes, which is why the rows below read it from several drives.
TEST(ControllerCommands, ParameterPresetsReachEveryAxis) {
    ControllerCommands c;
    EXPECT_EQ(c.presetIdn(141, "QX7"), "");
    EXPECT_EQ(c.presetIdn(40000, "12"), "");
    EXPECT_EQ(c.presetIdn(109, "4500"), "");  // a drive variable in SERCOS units
    EXPECT_NE(c.presetIdn(32873, "3"), "");   // a procedure takes no preset
    EXPECT_NE(c.presetIdn(0, "1"), "");
    // received() records what came in through execute(), so a test can set up parameters without
    // disturbing the list of commands it checks later.
    EXPECT_TRUE(c.received().empty());  // presets are no commands
    runAll(c, {
        {"?IDNString(2,141,7)", {D("QX7")}},
        {"?IDNValue(1,40000,7)", {D("12")}},
        {"?IDNValue(3,40000,7)", {D("12")}},
    });
    // The preset of 4500 is in SERCOS units, 100 to one serial unit, so the drive holds 45.
    EXPECT_EQ(c.drive("A2")->number("MIPEAK"), 45);
}

// The arguments ACCELERATION, DECELERATION and VCRUISE are also stored as properties of the axis,
// so a motion command changes what later reads of those properties answer.
TEST(ControllerCommands, MotionCommandsWithArgumentsReachTheDrive) {
    ControllerCommands c;
    runAll(c, {
        {"DriveCommand Axis=A1 Command=JOG 250 TimeJog=500", {E("Error 6: Drive Not Active")}},
        {"A1.enable=1", {}},
        {"DriveCommand Axis=A1 Command=JOG 250 TimeJog=500 ACCELERATION=2000 DECELERATION=3000", {}},
        {"?A1.acceleration", {D("2000")}},
        {"?A1.deceleration", {D("3000")}},
    });
    // TimeJog=500 is in milliseconds: at 0.3 s the jog is still running, and after a further
    // second it has ended and the motor has stopped.
    c.advance(0.3);
    EXPECT_NEAR(c.drive("A1")->velocityRpm(), 250, 25);
    c.advance(1.0); // the jog time ran out
    EXPECT_NEAR(c.drive("A1")->velocityRpm(), 0, 5);

    // ABS=1 takes the number as a position, and the blank after VCRUISE= is accepted.
    runAll(c, {
        {"DriveCommand Axis=A1 Command=MOVE 65536 VCRUISE= 600 ABS=1 ACCELERATION=100 DECELERATION=100", {}},
        {"?A1.vcruise", {D("600")}},
    });
    c.advance(3.0);
    EXPECT_NEAR(c.drive("A1")->positionCounts(), 65536, 200);
    // The same number with ABS=0 is a distance from the present position: 65536 + 65536 = 131072.
    // Taken as a position, it would leave the motor where it is.
    runAll(c, {
        {"DriveCommand Axis=A1 Command=MOVE 65536 VCRUISE=600 ABS=0", {}},
    });
    c.advance(3.0);
    EXPECT_NEAR(c.drive("A1")->positionCounts(), 131072, 200);
    // JOG works without further arguments, but MOVE needs both VCRUISE and ABS, and ABS must be 0
    // or 1. Unknown arguments and a speed that is no number are refused as well.
    runAll(c, {
        {"DriveCommand Axis=A1 Command=JOG -300", {}},
        {"DriveCommand Axis=A1 Command=STOP", {}},
        {"DriveCommand Axis=A1 Command=HOME", {}},
        {"DriveCommand Axis=A1 Command=MOVE 100", {E("Error 105: Syntax error")}},
        {"DriveCommand Axis=A1 Command=MOVE 100 VCRUISE=10 ABS=2", {E("Error 105: Syntax error")}},
        {"DriveCommand Axis=A1 Command=JOG 100 SPEED=3", {E("Error 105: Syntax error")}},
        {"DriveCommand Axis=A1 Command=JOG fast", {E("Error 105: Syntax error")}},
    });
}

// In this mode commands carry no axis name. A name the drive knows goes to the drive, as MIPEAK
// does; another assigned name, such as speed, becomes a controller variable. Unknown commands are
// handed to the drive too, so the refusal is its Error 1 and not the controller's Error 101.
TEST(ControllerCommands, VlscModeReachesTheAxisDriveInItsSerialUnits) {
    ControllerSetup setup;
    setup.vlsc = true;
    setup.axes = 4;
    ControllerCommands c(setup);
    // The four axes asked for in the setup are ignored here: vlsc mode has a single drive.
    EXPECT_EQ(c.axes(), (std::vector<std::string>{"A1"}));
    EXPECT_NE(c.execute("?VER").at(0).text.find("VLSC"), std::string::npos);
    DriveModel& d = *c.drive("A1");
    runAll(c, {
        {"MIPEAK=45", {}},
        {"?MIPEAK", {D("45")}},
        {"?mipeak", {D("45")}},
        {"?vmax", {D(*d.get("VMAX"))}},
        {"?ILIM", {D(*d.get("ILIM"))}}, // no unit factors on this road
        {"?opmode", {D("0")}},
        {"Opmode 1", {}},
        {"?opmode", {D("1")}},
        {"?encinitstatus", {D("0")}},
        {"ENCINIT", {}},
        {"?encinitstatus", {D("2")}}, // the drive's ENCINITST: the search finished
        {"MHINV=5", {}},
        {"?MHINV", {D("5")}},
        {"MHINV=8", {E("Error 2: Value Out of Range")}},
        {"?DIP", {D("1")}},
        {"?ADDR", {D("257")}},
        {"enable=1", {}},
        {"?A1.en", {D("1")}},
        {"VLIM=99999", {E("Error 2: Value Out of Range")}},
        {"?sercos.phase", {D("4")}},
        {"speed=12", {}}, // not the drive's: a controller variable
        {"?speed", {D("12")}},
        {"?nosuch", {E("Error 102: Unknown variable")}},
        {"STORE", {}},
        {"StepVelocity1=100", {}},
        {"StepDuration1=200", {}},
        {"step", {}},
        {"STOP", {}},
        {"JOG 250 TimeJog=500 ACCELERATION=100 DECELERATION=100", {}},
        {"DIS", {}},
        {"XYZZY", {E("Error 1: Unknown Command")}}, // the drive's own refusal
    });
    EXPECT_EQ(d.saveCount(), 1);
    // Index 1, because the ?VER query above was the first command received.
    EXPECT_EQ(c.received().at(1), "MIPEAK=45");
}

// Ring options are applied to the setup first and take effect when the controller is built. An
// empty result means the option was accepted.
TEST(ControllerCommands, SercosRingAddressesRatesAndPhases) {
    ControllerSetup setup;
    setup.axes = 3;
    ASSERT_EQ(applyRingOption(setup, "dadd", "a2=0"), "");
    ASSERT_EQ(applyRingOption(setup, "simulated", "A3"), "");
    ASSERT_EQ(applyRingOption(setup, "drive-rate", "2"), "");
    // Without this the ring would already be in phase 4, and the step out of phase 0, where the
    // rate is compared, could not be tested.
    ASSERT_EQ(applyRingOption(setup, "phase", "0"), "");
    // Missing values, numbers out of range and an unknown option are all refused. They are tried
    // on the setup that is used next, so the rows below also show that A1 keeps address 1 and the
    // phase stays 0.
    for (auto [option, value] : {std::pair{"dadd", "A1"}, {"dadd", "A1=32"}, {"drive-rate", "3"}, {"phase", "5"},
                                 {"simulated", ""}, {"ring", "1"}})
        EXPECT_NE(applyRingOption(setup, option, value), "") << option << " " << value;
    ControllerCommands c(setup);
    runAll(c, {
        {"?A1.dadd", {D("1")}},
        {"?a2.dadd", {D("0")}},
        {"?A3.simulated", {D("1")}},
        {"?A1.simulated", {D("0")}},
        {"a2.DADD= 5", {}},
        {"?A2.dadd", {D("5")}},
        {"?sercos.phase", {D("0")}},
        // The ring runs at 4 while the drives are set to 2: it cannot close.
        {"sercos.phase=1", {E("Error 109: Sercos ring not closed")}},
        {"?sercos.phase", {D("0")}},
        {"sercos.brat=3", {E("Error 108: Invalid value")}},
        {"sercos.brat=2    ", {}},
        {"?sercos.brat", {D("2")}},
        {"?sercos.baudrate", {D("2")}},
        {"sercos.scan=32", {}},
        {"sercos.ctim=4000", {}},
        {"sercos.phase=1", {}},
        {"sercos.phase=4", {}},
        {"?sercos.phase", {D("4")}},
        // Only closing the ring from phase 0 checks the rate.
        {"sercos.brat=4", {}},
        {"sercos.phase=2", {}},
        {"?sys.name", {D("SIMCTL")}},
    });
}

// No single rate suits all drives here, so the ring fails to close at its starting rate as well as
// at 2, and each refusal leaves the phase at 0.
TEST(ControllerCommands, DrivesAtMixedRatesNeverCloseTheRing) {
    ControllerSetup setup;
    ASSERT_EQ(applyRingOption(setup, "drive-rate", "mixed"), "");
    ASSERT_EQ(applyRingOption(setup, "phase", "0"), "");
    ControllerCommands c(setup);
    runAll(c, {
        {"sercos.phase=1", {E("Error 109: Sercos ring not closed")}},
        {"sercos.brat=2", {}},
        {"sercos.phase=1", {E("Error 109: Sercos ring not closed")}},
        {"?sercos.phase", {D("0")}},
    });
}
