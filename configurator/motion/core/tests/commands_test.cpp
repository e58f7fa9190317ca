/*
 * Pins down the exact texts and parameter writes that the motion commands produce. Typed field
 * text is first checked and limited to a range, then placed into a command whose form depends on
 * the device kind, and the tests follow those stages. Blanks, signs and "=" are part of what is
 * compared, so a change in spacing fails here. The tests share no state and send nothing.
 */
#include "motion/commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tunedeck::configurator::motion {
namespace {

// BlankPrefixed keeps the sign's place, with a blank for zero and positive numbers, while
// PlainNumber adds none.
TEST(MotionCommands, NumberForms) {
    EXPECT_EQ(BlankPrefixed(5), " 5");
    EXPECT_EQ(BlankPrefixed(0), " 0");
    EXPECT_EQ(BlankPrefixed(-1), "-1");
    EXPECT_EQ(PlainNumber(100), "100");
    EXPECT_EQ(PlainNumber(100.5), "100.5");
    EXPECT_EQ(PlainNumber(-12000), "-12000");
    struct Case {
        const char* text;
        bool number;
    };
    // A number needs at least one digit, and may have one sign, one point and blanks around it.
    // Exponents, tabs and inner blanks are refused, so "100 ABS=1" cannot carry a further argument
    // into a command.
    const Case cases[] = {{"100", true},    {" 100 ", true},  {"-100", true},      {"+5", true},
                          {"12.5", true},   {".5", true},     {"5.", true},        {"", false},
                          {"  ", false},    {"-", false},     {".", false},        {"100 ABS=1", false},
                          {"1e3", false},   {"1.2.3", false}, {"abc", false},      {"1 2", false},
                          {"--1", false},   {"&H10", false},  {"12\t", false}};
    for (const auto& c : cases) EXPECT_EQ(IsDecimalNumber(c.text), c.number) << '"' << c.text << '"';
}

// EnterField gives the text and bar position after Enter, while CheckedField only returns the text
// to use in a command.
TEST(MotionCommands, ScrollBarFieldsOnEnterAndBeforeACommand) {
    struct EnterCase {
        const char* text;
        FieldRange range;
        long bar;
        const char* shown;
        long position;
    };
    // The third value is the bar's position before Enter. 100.5 rounds to 100: from 50 the bar
    // moves and the text becomes "100", but from 100 nothing moves and "100.5" remains.
    const EnterCase enters[] = {
        {"-12500", kStepSpeed, 100, "-12000", -12000},
        {"100.5", kStepSpeed, 50, "100", 100},     // the bar moves: its whole position
        {"100.5", kStepSpeed, 100, "100.5", 100},  // the bar stays: the text stays
        {"101.5", kStepSpeed, 0, "102", 102},      // halves to the even one
        {"abc", kJogSpeed, 100, "0", 0},
        {"20000", kJogSpeed, 100, "12000", 12000},
        {"-300", kJogSpeed, 100, "0", 0},
    };
    for (const auto& e : enters) {
        const auto r = EnterField(e.text, e.range, e.bar);
        EXPECT_EQ(r.text, e.shown) << e.text;
        EXPECT_EQ(r.position, e.position) << e.text;
    }
    struct CheckCase {
        const char* text;
        FieldRange range;
        const char* checked;
    };
    // Text is rewritten only when it is out of range or not a clean number: "1500" becomes the
    // torque limit "1000", and "250abc" keeps its leading 250.
    const CheckCase checks[] = {
        {"-300", kJogSpeed, "0"},      {"20000", kJogSpeed, "12000"}, {"250", kJogSpeed, "250"},
        {" 250.0", kJogSpeed, " 250.0"},  // inside the range: exactly as typed
        {"1500", kTorque, "1000"},     {"abc", kJogSpeed, "0"},        {"250abc", kJogSpeed, "250"},
        {"", kJogTime, "0"},           {"-20000", kStepSpeed, "-12000"},
    };
    for (const auto& c : checks) EXPECT_EQ(CheckedField(c.text, c.range, 0), c.checked) << c.text;
}

TEST(MotionCommands, TextsPerDeviceKind) {
    struct Case {
        std::string got, want;
    };
    // Kind 0 uses the short serial forms and kinds 1 and 2 the named ones. A jog time of "0" is
    // left out, and a reverse jog puts "-" before the text, which gives "J -0" for zero. A serial
    // step with a third value of "0" drops the last two values unless the extra flag is true.
    const Case cases[] = {
        {JogCommand(0, true, "250", "0"), "J 250"},
        {JogCommand(0, true, "250", "500"), "J 250 500"},
        {JogCommand(0, false, "0", "0"), "J -0"},
        {JogCommand(1, true, "250", "500"), "JOG 250 TimeJog=500"},
        {JogCommand(2, false, "250", "0"), "JOG -250"},
        {TorqueCommand(true, "1000"), "T 1000"},
        {TorqueCommand(false, "100"), "T -100"},
        {StopCommand(), "STOP"},
        {MoveCommand(0, false, 655350, 500), "MI 655350 500"},
        {MoveCommand(0, true, 0, 500), "MA 0 500"},
        {MoveCommand(1, false, 1000, 500), "MOVE 1000 VCRUISE=500 ABS=0"},
        {MoveCommand(2, true, -20, 300.5), "MOVE -20 VCRUISE=300.5 ABS=1"},
        {HomeCommand(0), "MH 0"},
        {HomeCommand(1), "HOME"},
        {HomeCommand(2), "HOME"},
        {SerialStepCommand("100", "100", "0", "-100"), "STEP 100 100"},
        {SerialStepCommand("100", "100", "200", "-100"), "STEP 100 100 200 -100"},
        {SerialStepCommand("100", "100", "0", "-100", true), "STEP 100 100 0 -100"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A command's arguments carry plain decimals only, whatever form the number was typed in.
TEST(MotionCommands, CommandNumbersArePlainDecimals) {
    // Values are written out without an exponent however large or small they are, so 1.5e-7
    // becomes "0.00000015", and negative zero loses its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1e3, "1000"},     {5, "5"},          {-0.0, "0"},          {0, "0"},
        {-20, "-20"},      {100.5, "100.5"},  {0.1, "0.1"},         {-2147483647, "-2147483647"},
        {1.5e-7, "0.00000015"},               {1e20, "100000000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandNumber(c.value), c.text) << c.value;
}

TEST(MotionCommands, StepParametersOnControllerAxes) {
    // The arguments run velocity, duration, velocity, duration, and go to consecutive numbers from
    // 32948 in that order. Halves round to the even number, so 100.5 gives 100 and 101.5 gives
    // 102.
    const auto writes = SercosStepWrites("100.5", "200", "-100", "101.5");
    const std::vector<std::pair<int32_t, int32_t>> want = {{32948, 100}, {32949, 200}, {32950, -100}, {32951, 102}};
    EXPECT_EQ(writes, want);
    EXPECT_EQ(kStepProcedureIdn, 32952);
    // The same argument order comes out regrouped here, both velocities before both durations.
    EXPECT_EQ(VlscStepCommands("100", "200", "-100", "300"),
              (std::vector<std::string>{"StepVelocity1=100", "StepVelocity2=-100", "StepDuration1=200",
                                        "StepDuration2=300"}));
}

TEST(MotionCommands, PresetNames) {
    struct Case {
        bool distance;
        int index;
        const char* query;
        const char* write;
    };
    // The form changes between index 3 and 4 for distances: up to 3 the index is part of the name
    // and the value follows "=", from 4 on a blank separates name, index and value.
    const Case cases[] = {{true, 0, "MIDIST0", "MIDIST0=5"},       {true, 3, "MIDIST3", "MIDIST3=5"},
                          {true, 4, "MIDISTX 4", "MIDISTX 4 5"},   {true, 15, "MIDISTX 15", "MIDISTX 15 5"},
                          {false, 1, "MISPEED1", "MISPEED1=5"},    {false, 9, "MISPEEDX 9", "MISPEEDX 9 5"}};
    for (const auto& c : cases) {
        EXPECT_EQ(PresetQuery(c.distance, c.index), c.query);
        EXPECT_EQ(PresetWrite(c.distance, c.index, 5), c.write);
    }
    EXPECT_EQ(PresetWrite(true, 2, 1e3), "MIDIST2=1000");
    EXPECT_EQ(PresetWrite(false, 12, -0.0), "MISPEEDX 12 0");
}

} // namespace
} // namespace tunedeck::configurator::motion
