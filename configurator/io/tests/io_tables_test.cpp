// The I/O screen's tables and rules, case by case.
#include "io/io_tables.h"

#include "comm/globals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunedeck::configurator::io {
namespace {

// Splits the text column out of a list in list order, as values() does for the numbers, so a
// failing comparison shows which of the two columns is off.
std::vector<std::string> texts(const std::vector<ModeEntry>& l) {
    std::vector<std::string> t;
    for (const auto& e : l) t.push_back(e.text);
    return t;
}
std::vector<int32_t> values(const std::vector<ModeEntry>& l) {
    std::vector<int32_t> v;
    for (const auto& e : l) v.push_back(e.value);
    return v;
}
// Takes the list by value, so the names are rewritten in a local copy. Expected texts go through
// InputFunctionText like the real entries, which means comparisons using this helper don't pin the
// width itself; the 28-character checks do that.
std::vector<std::string> padded(std::vector<std::string> names) {
    for (auto& n : names) n = InputFunctionText(n);
    return names;
}

// Firmware is given as version times 100, so 310 is 3.10. The serial list grows in steps from 0
// entries at 121 to 29 at 650, and the last text shows which end moved. Kind 7 matches no known
// kind and must give an empty list.
TEST(InputFunctions, CountsByKindAndFirmware) {
    struct Case {
        int16_t kind;
        double fw;
        size_t count;
        std::string last;
    } cases[] = {
        {kSerialDrive, 121, 0, ""},
        {kSerialDrive, 210, 9, "Hold Position"},
        {kSerialDrive, 310, 18, "Hold Position"},
        {kSerialDrive, 340, 21, "Clear faults"},
        {kSerialDrive, 350, 23, "Burst PFB on EncSim"},
        {kSerialDrive, 610, 24, "Control Fault Relay 2"},
        {kSerialDrive, 650, 29, "Trigger Absolute Move Buffer"},
        {kSercosDrive, 300, 4, "Trigger Active Disable"},
        {kSercosDrive, 310, 7, "Trigger Active Disable"},
        {kVlscAxis, 300, 2, "CCW Limit Switch"},
        {kVlscAxis, 310, 4, "Home Switch"},
        {7, 650, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(c.fw));
        const auto e = InputFunctionEntries(c.kind, c.fw);
        // ASSERT rather than EXPECT, because back() below is undefined on an empty vector. A wrong
        // count therefore ends the whole test, and later cases don't run.
        ASSERT_EQ(e.size(), c.count);
        if (c.count) {
            EXPECT_EQ(e.back().text, InputFunctionText(c.last));
        }
        for (const auto& entry : e) EXPECT_EQ(entry.text.size(), 28u);
    }
}

TEST(InputFunctions, ControllerAxesListCaptureAndNoGearRows) {
    EXPECT_EQ(texts(InputFunctionEntries(kSercosDrive, 310)),
              padded({"No Function", "CW Limit Switch", "CCW Limit Switch", "Capture",
                      "Use ILIM2 as Current Limit", "Home Switch", "Trigger Active Disable"}));
    // The values are not row positions: Capture stands fourth but carries 16, and Home Switch
    // carries 10. Code that uses a selection must take the entry's value, not its index.
    EXPECT_EQ(values(InputFunctionEntries(kSercosDrive, 310)), (std::vector<int32_t>{0, 1, 2, 16, 8, 10, 17}));
    EXPECT_EQ(texts(InputFunctionEntries(kSercosDrive, 300)),
              padded({"No Function", "CW Limit Switch", "CCW Limit Switch", "Trigger Active Disable"}));
    EXPECT_EQ(texts(InputFunctionEntries(kVlscAxis, 310)),
              padded({"CW Limit Switch", "CCW Limit Switch", "Capture", "Home Switch"}));
    // There is no "No Function" row for this kind, so the list starts at value 1 and value 0 has
    // no entry.
    EXPECT_EQ(values(InputFunctionEntries(kVlscAxis, 650)), (std::vector<int32_t>{1, 2, 16, 10}));
    // A serial drive keeps "Gear B Input" in row 6.
    EXPECT_EQ(InputFunctionTable(kSerialDrive, 350)[6].Mode, 6);
    EXPECT_EQ(InputFunctionTable(kSerialDrive, 350)[6].Text, InputFunctionText("Gear B Input"));
}

// Row 7 changes its name between 329 and 330, so both sides of that boundary are tested.
TEST(InputFunctions, RowSevenByFirmwareAndLongTextsCut) {
    struct Case {
        double fw;
        const char* text;
    } cases[] = {{329, "Trigger Incremental Move"}, {330, "Trigger MI or Jog"}, {650, "Trigger MI or Jog"}};
    for (const auto& c : cases) EXPECT_EQ(InputFunctionTable(kSerialDrive, c.fw)[7].Text, InputFunctionText(c.text));
    // Written out as a literal, trailing space included, to pin the cut at exactly 28 characters.
    // The next check pins the opposite case: 11 characters followed by 17 spaces.
    EXPECT_EQ(InputFunctionTable(kSerialDrive, 350)[19].Text, "Triger MI with no lookahead ");
    EXPECT_EQ(InputFunctionText("No Function"), "No Function                 ");
    // Listed from 3.10 on, whatever the name.
    EXPECT_EQ(InputFunctionEntries(kSerialDrive, 309).size(), 9u);
    // Being listed and being renamed are separate thresholds. At 310 the row is already in the
    // list but still has the text used before 330.
    EXPECT_EQ(InputFunctionEntries(kSerialDrive, 310)[7].text, InputFunctionText("Trigger Incremental Move"));
}

TEST(ChoiceLists, OutputAndAnalogListsAt339And340) {
    EXPECT_EQ(OutputModeList(339).size(), 12u);
    EXPECT_EQ(values(OutputModeList(339)), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13}));
    // From 340 on, value 11 is inserted ahead of 10, so the list is not sorted by value: index 10
    // holds 11 and index 11 holds 10.
    EXPECT_EQ(values(OutputModeList(340)), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10, 13}));
    EXPECT_EQ(OutputModeList(340)[10].text, "ON = Encoder Init Complete");
    EXPECT_EQ(values(AnalogOutputModeList(339)), (std::vector<int32_t>{0, 1, 2, 3, 5, 8, 10}));
    EXPECT_EQ(values(AnalogOutputModeList(340)), (std::vector<int32_t>{0, 1, 2, 3, 5, 8, 9, 10}));
    // The entry new at 340 has value 9 but sits at index 6, since the analog list skips some
    // numbers.
    EXPECT_EQ(AnalogOutputModeList(340)[6].text, "Velocity Compensator Output");
    EXPECT_EQ(BurstOverflowModeList(),
              (std::vector<ModeEntry>{{"Ignore Burst Overflow Fault", 0},
                                      {"Burst Overflow Fault if Frequency > 2.5 MHz", 1}}));
}

// In each case perRow equals four minus the hidden pages. Amplifier 1 hides the first page, except
// with family 1, where the second is hidden instead.
TEST(PageSet, ByAmplifierKindAndFamily) {
    struct Case {
        int16_t amp, kind, family;
        std::array<bool, 4> hidden;
        int perRow, initial;
    } cases[] = {
        {2, kSerialDrive, 3, {false, false, false, false}, 4, 0},
        {1, kSerialDrive, 3, {true, false, false, false}, 3, 1},
        {2, kSercosDrive, 0, {false, false, true, false}, 3, 0},
        {2, kVlscAxis, 0, {false, false, true, false}, 3, 0},
        {2, kSerialDrive, 1, {false, true, false, false}, 3, 0},
        {1, kSerialDrive, 1, {false, true, false, false}, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.amp) + "/" + std::to_string(c.kind) + "/" + std::to_string(c.family));
        const auto s = ConfigureIOTabs(c.amp, c.kind, c.family);
        EXPECT_EQ(s.hidden, c.hidden);
        EXPECT_EQ(s.tabsPerRow, c.perRow);
        // The start page comes from a separate function that isn't given the kind. It has to agree
        // with the hidden flags: when page 0 is hidden it must return 1, or the screen would open
        // on a hidden page.
        EXPECT_EQ(InitialIOPage(c.amp, c.family), c.initial);
    }
}

// Modes 1, 2 and 8 have a trigger level but no reset level. Where both apply they share one kind,
// and an unknown mode such as 99 has neither.
TEST(LevelFields, KindsByOutputFunction) {
    struct Case {
        int32_t mode;
        LevelKind trig, reset;
    } cases[] = {
        {0, LevelKind::NotApplicable, LevelKind::NotApplicable}, {1, LevelKind::Speed, LevelKind::NotApplicable},
        {2, LevelKind::Current, LevelKind::NotApplicable},       {3, LevelKind::Counts, LevelKind::Counts},
        {4, LevelKind::Speed, LevelKind::Speed},                 {5, LevelKind::NotApplicable, LevelKind::NotApplicable},
        {7, LevelKind::NotApplicable, LevelKind::NotApplicable}, {8, LevelKind::Speed, LevelKind::NotApplicable},
        {9, LevelKind::Counts, LevelKind::Counts},               {10, LevelKind::Counts, LevelKind::Counts},
        {11, LevelKind::NotApplicable, LevelKind::NotApplicable}, {13, LevelKind::Counts, LevelKind::Counts},
        {99, LevelKind::NotApplicable, LevelKind::NotApplicable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(TriggerLevelKind(c.mode), c.trig);
        EXPECT_EQ(ResetLevelKind(c.mode), c.reset);
    }
}

TEST(LevelFields, UnitsRangesAndOffLineTexts) {
    // The second argument picks the off-line text: 9000 or 7500 for speeds, the lower or upper
    // limit for counts. The third switches speed units from RPM to mm/sec.
    auto speed = LevelFieldFor(LevelKind::Speed, true, false, std::nullopt);
    EXPECT_EQ(speed.units, "RPM");
    EXPECT_EQ(speed.rangeShown, true);
    EXPECT_EQ(speed.offLineText, "9000");
    EXPECT_EQ(LevelFieldFor(LevelKind::Speed, false, false, std::nullopt).offLineText, "7500");
    auto linear = LevelFieldFor(LevelKind::Speed, true, true, std::nullopt);
    EXPECT_EQ(linear.units, "mm/sec");
    EXPECT_EQ(linear.rangeShown, false);
    auto current = LevelFieldFor(LevelKind::Current, true, false, std::string("120"));
    // The peak current arrives as text in tenths of an amp, so "120" becomes 12.0 and "65" becomes
    // 6.5. Without a value the units name DIPEAK instead.
    EXPECT_EQ(current.units, "x 0.1% of 12.0 amps");
    EXPECT_EQ(current.max, "1000");
    // rangeShown has three states. An empty optional is not equal to false, so this case differs
    // from the linear one above, which explicitly gives false.
    EXPECT_EQ(current.rangeShown, std::nullopt);
    EXPECT_EQ(LevelFieldFor(LevelKind::Current, true, false, std::nullopt).units, "x 0.1% of DIPEAK");
    EXPECT_EQ(LevelFieldFor(LevelKind::Current, true, false, std::string("65")).units, "x 0.1% of 6.5 amps");
    auto counts = LevelFieldFor(LevelKind::Counts, false, false, std::nullopt);
    EXPECT_EQ(counts.min, "-2147483647");
    EXPECT_EQ(counts.offLineText, "2147483647");
    EXPECT_EQ(LevelFieldFor(LevelKind::Counts, true, false, std::nullopt).offLineText, "-2147483647");
    auto na = LevelFieldFor(LevelKind::NotApplicable, true, false, std::nullopt);
    EXPECT_EQ(na.units, " ");
    EXPECT_EQ(na.offLineText, "Not applicable");
    EXPECT_FALSE(na.enabled);
}

// Sources 0, 2 and 9 scale velocity, 1 and 3 scale current, and the rest, even the unknown 42,
// fall to position. The linear flag changes the velocity units but leaves the current units alone.
TEST(Scaling, BySource) {
    struct Case {
        int32_t anout;
        bool linear;
        Scaling want;
    } cases[] = {
        {0, false, {"VSCALE", "Velocity Scaling", "RPM/10V of Output"}},
        {2, true, {"VSCALE", "Velocity Scaling", "mm/sec/10V of Output"}},
        {9, false, {"VSCALE", "Velocity Scaling", "RPM/10V of Output"}},
        {1, false, {"ISCALE", "Current Scaling", "x 0.1% of peak/10V"}},
        {3, true, {"ISCALE", "Current Scaling", "x 0.1% of peak/10V"}},
        {5, false, {"PSCALE", "Position Scaling", "Counts/10V of Output"}},
        {10, false, {"PSCALE", "Position Scaling", "Counts/10V of Output"}},
        {42, false, {"PSCALE", "Position Scaling", "Counts/10V of Output"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ScalingFor(c.anout, c.linear), c.want) << c.anout;
}

TEST(LiveDisplay, LabelsAndAnalogInput) {
    // The reading is text in millivolts, shown as volts with three decimals: 250 gives 0.250, with
    // the zeros kept.
    EXPECT_EQ(AnalogInputText("1234"), "1.234 V");
    EXPECT_EQ(AnalogInputText("250"), "0.250 V");
    EXPECT_EQ(AnalogInputText("-10000"), "-10.000 V");
    EXPECT_EQ(LiveInputState(0), (LabelState{"OFF", kYellow}));
    EXPECT_EQ(LiveInputState(1), (LabelState{"On", kLightGrey}));
    EXPECT_EQ(LiveRelayState(1), (LabelState{"On", kLightGrey}));
    EXPECT_EQ(LiveRelayState(2), (LabelState{"OFF", kYellow}));
    // The second argument is the label now on screen, and nullopt means it needs no change. The
    // comparison is case-sensitive, so "On" is still replaced by "ON".
    EXPECT_EQ(PollSwitchState(1, "On"), (LabelState{"ON", kYellow}));
    EXPECT_EQ(PollSwitchState(1, "ON"), std::nullopt);
    EXPECT_EQ(PollSwitchState(0, "ON"), (LabelState{"Off", kLightGrey}));
    EXPECT_EQ(PollSwitchState(2, "Off"), std::nullopt);
    EXPECT_EQ(SwitchState(3, "On"), (LabelState{"On", kYellow}));
}

// Modes and input characters pair up by position. An input in mode 15 adds 1 and one in mode 14
// adds 2, so {7, 14, 15} with "011000" gives 3. If either mode is unassigned the result is {false,
// -1}; missing characters count as 0.
TEST(LiveDisplay, VelocityBufferSelection) {
    using M = std::array<std::optional<int32_t>, 3>;
    struct Case {
        M modes;
        std::string in;
        VelocityBuffers want;
    } cases[] = {
        {{7, 14, 15}, "011000", {true, 3}},
        {{7, 14, 15}, "001000", {true, 1}},
        {{7, 14, 15}, "010000", {true, 2}},
        {{15, 7, 14}, "100000", {true, 1}},
        {{7, 14, 1}, "011000", {false, -1}},
        {{7, 14, std::nullopt}, "011", {false, -1}},
        {{7, 14, 15}, "", {true, 0}},      // controller axes: both selects 0
    };
    for (const auto& c : cases) EXPECT_EQ(SelectVelocityBuffer(c.modes, c.in), c.want) << c.in;
}

TEST(EncoderOutput, ChoicesQuotientsAndBounds) {
    struct Enc {
        double v;
        int index;
    } encs[] = {{128, 4}, {256, 5}, {512, 6}, {1024, 7}, {2048, 8}, {4096, 9}, {8192, 10}, {16384, 11}, {0, 7}, {100, 7}};
    // The index is the power of two minus 3: 128 is 2^7, hence 4. Values outside the list, such as
    // 0 or 100, fall back to 7, the entry for 1024.
    for (const auto& e : encs) EXPECT_EQ(EncOutIndex(e.v), e.index) << e.v;
    EXPECT_EQ(EncOutLines(4), 128);
    EXPECT_EQ(EncOutLines(11), 16384);
    // Counts are four times the lines, so index 11 reaches 65536, which no longer fits in 16 bits.
    EXPECT_EQ(EncOutCounts(4), 512);
    EXPECT_EQ(EncOutCounts(11), 65536);
    // Entries are 45 degrees apart. An angle that isn't one of them gives 0, and so does 360.
    for (auto [v, e] : std::vector<std::pair<double, int>>{{0, 0}, {45, 1}, {90, 2}, {315, 7}, {30, 0}, {360, 0}})
        EXPECT_EQ(IndexPosEntry(v), e) << v;
    EXPECT_EQ(ResolutionText(2048, 4), "512");
    EXPECT_EQ(ResolutionText(2048, 3), "682.666666666667");
    // The optional third argument multiplies the result: 1024 / 4 * 2 is 512. A zero divisor gives
    // nullopt rather than a division.
    EXPECT_EQ(ResolutionText(1024, 4, 2), "512");
    EXPECT_EQ(ResolutionText(2048, 0), std::nullopt);
    // The bounds are -2ms and 2ms - 1: 2048 times 2 doubled is 8192, giving -8192 to 8191. The
    // largest span that fits is 32768, reached by 4096 and 4.
    struct Z {
        const char *m, *s;
        ZposBounds want;
    } zs[] = {
        {"2048", "2", {-8192, 8191}},
        {"4096", "4", {-32768, 32767}},
        {"8192", "4", {std::nullopt, std::nullopt}},   // beyond 16 bits: the bar keeps its bounds
        {"16383", "1", {-32766, 32765}},
        {"1024", "1", {-2048, 2047}},
        {"70000", "1", {std::nullopt, std::nullopt}},  // not a 16-bit integer
    };
    for (const auto& z : zs) EXPECT_EQ(ZposBoundsFor(z.m, z.s), z.want) << z.m << " " << z.s;
}

// Both readers use the first number of the reply, and an empty reply gives 0. They differ on 2,
// which DirOptionFromDir takes as 1 and DirOptionFromDirection as 0.
TEST(Direction, ValuesByKind) {
    struct Dir {
        const char* reply;
        int dir, direction;
    } dirs[] = {{"0 0 0", 0, 0}, {"1 0 0", 1, 1}, {"1 1 0", 1, 1}, {"0", 0, 0}, {"-1", 0, 0}, {"1", 1, 1}, {"", 0, 0}, {"2 0 0", 1, 0}};
    for (const auto& d : dirs) {
        EXPECT_EQ(DirOptionFromDir(d.reply), d.dir) << d.reply;
        EXPECT_EQ(DirOptionFromDirection(d.reply), d.direction) << d.reply;
    }
    EXPECT_EQ(DirAssignment(1, 340), "DIR=1 0 0");
    EXPECT_EQ(DirAssignment(0, 350), "DIR=0 0 0");
    EXPECT_EQ(DirAssignment(1, 330), "DIR=1");
    // Option 0 is written as -1, not 0; DirOptionFromDirection turns -1 back into option 0, so the
    // setting survives a round trip.
    EXPECT_EQ(DirectionAssignment(0), "DIRECTION=-1");
    EXPECT_EQ(DirectionAssignment(1), "DIRECTION=1");
    // Only bit 0 carries the direction. The other low 16 bits are kept, so 5 becomes 4 and 4
    // becomes 5.
    EXPECT_EQ(Idn55Value(5, 0), 4);
    EXPECT_EQ(Idn55Value(4, 1), 5);
    EXPECT_EQ(Idn55Value(65535, 0), 65534);
    EXPECT_EQ(Idn55Value(-1, 0), 65534);  // masked with 65534: the high bits go
    EXPECT_TRUE(DirTripleValid("0 0 0"));
    EXPECT_TRUE(DirTripleValid("1 0 0"));
    // Stricter than reading: DirOptionFromDir accepts "1 1 0" and a lone "1", but neither counts
    // as a valid triple.
    EXPECT_FALSE(DirTripleValid("1 1 0"));
    EXPECT_FALSE(DirTripleValid("1"));
}

// Known codes map to themselves. Anything else tested gives 0, including the fractional 2.5, which
// is not rounded to a neighbouring option.
TEST(Thermostat, ModeOptions) {
    for (auto [v, o] : std::vector<std::pair<double, int>>{{0, 0}, {1, 1}, {4, 4}, {5, 5}, {9, 0}, {-1, 0}, {2.5, 0}})
        EXPECT_EQ(ThermodeOption(v), o) << v;
}

} // namespace
} // namespace tunedeck::configurator::io
