/*
 * Checks the rules behind the axis properties screen: how replies become shown text, how defaults
 * and tool tips are worked out, what each device kind shows, and which names a page reads when
 * refreshed. The tests are independent of each other and share no state. They run tables of inputs
 * and expected results through plain function calls, so no controller or window is needed. Device
 * kinds are the numbers 0 for serial, 1 for SERCOS and 2 for VLSC.
 */
#include "motion/axis_properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunedeck::configurator::motion {
namespace {

// The reply counts milliseconds, and the part below a second is dropped, not rounded: 3723500 is
// 3723 whole seconds, which is 3600 + 2 * 60 + 3.
TEST(AxisProperties, ClockShownAsHoursMinutesSeconds) {
    const std::pair<const char*, const char*> cases[] = {
        {"3723500", "1:02:03"},       // one hour, two minutes, 3.5 seconds
        {"59999", "0:00:59"},         // a millisecond short of a minute
        {"43323000", "12:02:03"},     // hours are not padded
        {"0", "0:00:00"},
        {"no clock", "0:00:00"},      // no number reads 0
        {"3600000", "1:00:00"},
        {"360000000", "100:00:00"},
        {" 61000 ms", "0:01:01"},     // the leading number
    };
    for (auto [reply, shown] : cases) EXPECT_EQ(ClockText(reply), shown) << reply;
}

// A reply is shown as the number it holds, without trailing zeros or line ending. Large values
// keep 15 significant digits and switch to an exponent, so 123456789012345678 ends in ...346E+17.
TEST(AxisProperties, RepliesAsANumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"1500.000000", "1500"}, {"-1", "-1"}, {"abc", "0"}, {"", "0"},
        {"0.5000", "0.5"},       {"1000.000000\r\n", "1000"},
        {"-1.7976931348623E+308", "-1.7976931348623E+308"},
        {"123456789012345678", "1.23456789012346E+17"},
    };
    for (auto [reply, shown] : cases) EXPECT_EQ(AsNumber(reply), shown) << reply;
    // The overspeed default is 1.2 times the given speed: 2500.5 * 1.2 = 3000.6. Text without a
    // number counts as 0.
    EXPECT_EQ(OverspeedDefault("1000"), "1200");
    EXPECT_EQ(OverspeedDefault("fast"), "0");
    EXPECT_EQ(OverspeedDefault("2500.5"), "3000.6");
}

// The kind replaces "MC" only when the caption is "Default" and the tip contains it. The Close row
// shows that the caption matters: its tip names the MC and still stays as it is.
TEST(AxisProperties, DefaultTipsNameTheControllerKind) {
    struct Case {
        const char *caption, *tip, *kind, *shown;
    };
    const Case cases[] = {
        {"Default", "Set Acceleration to its Default Value in the VELTRA MC", "SC",
         "Set Acceleration to its Default Value in the VELTRA SC"},
        {"Default", "Set the Value of Vord Equal to its Default in the VELTRA MC", "SC",
         "Set the Value of Vord Equal to its Default in the VELTRA SC"},
        {"Default", "Set DECSTOP=5000", "SC", "Set DECSTOP=5000"},  // no "MC": kept
        {"Close", "Exit VELTRA MC Axis Properties Screen", "SC", "Exit VELTRA MC Axis Properties Screen"},
        {"", "Go to the VELTRA Velocity Limits Screen", "SC", "Go to the VELTRA Velocity Limits Screen"},
    };
    for (const auto& c : cases) EXPECT_EQ(ControllerDefaultTip(c.caption, c.tip, c.kind), c.shown) << c.tip;
}

TEST(AxisProperties, LayoutPerDeviceKind) {
    const auto serial = AxisScreenLayoutFor(0), sercos = AxisScreenLayoutFor(1), vlsc = AxisScreenLayoutFor(2);
    EXPECT_EQ(serial.caption, "VELTRA MC Properties");
    EXPECT_EQ(sercos.caption, "VELTRA MC Properties");
    EXPECT_EQ(vlsc.caption, "VELTRA VLSC Properties");
    EXPECT_EQ(serial.hiddenPages, std::vector<int>{});
    EXPECT_EQ(sercos.hiddenPages, std::vector<int>{5});
    // These are the pages taken away, not those left. The inner parentheses keep the commas of the
    // braced list from splitting the macro's arguments.
    EXPECT_EQ(vlsc.hiddenPages, (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(sercos.tabsPerRow, 3);
    EXPECT_EQ(vlsc.tabsPerRow, 2);
    EXPECT_EQ((std::vector<std::string>{vlsc.decstop, vlsc.disspeed, vlsc.distime}),
              (std::vector<std::string>{"5000", "20", "10"}));
    EXPECT_EQ((std::vector<std::string>{sercos.decstop, sercos.disspeed, sercos.distime}),
              (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(serial.helpContext, 27070);
    EXPECT_EQ(sercos.helpContext, 27070);
    EXPECT_EQ(vlsc.helpContext, 27080);
    // What each kind shows: serial, SERCOS, VLSC.
    const std::vector<bool AxisScreenLayout::*> rows = {
        &AxisScreenLayout::velocityLimitRow, &AxisScreenLayout::systemOverrideRow, &AxisScreenLayout::jerkButton,
        &AxisScreenLayout::settleAndActiveDisable, &AxisScreenLayout::systemEnable, &AxisScreenLayout::terminal,
        &AxisScreenLayout::driveCrossLinks, &AxisScreenLayout::driveAddressAndAxes,
        &AxisScreenLayout::velocityMaximumEnabled};
    // Row r here belongs to member pointer r in the list above, with columns in the order serial,
    // SERCOS, VLSC. The third row, for example, says that only VLSC shows the jerk button. A new
    // entry must go into both lists at the same place.
    const std::vector<std::vector<bool>> expected = {
        {false, false, true}, {true, true, false}, {false, false, true}, {false, false, true}, {false, true, false},
        {true, false, true},  {false, true, false}, {true, true, false},  {true, true, false}};
    // The loop runs over the member pointers and indexes the expectations without a bounds check,
    // so that list must not be shorter. The printed r tells which flag failed.
    for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(serial.*rows[r], expected[r][0]) << r;
        EXPECT_EQ(sercos.*rows[r], expected[r][1]) << r;
        EXPECT_EQ(vlsc.*rows[r], expected[r][2]) << r;
    }
    // 12000 stands in when no maximum is given; a given one is passed through as text.
    EXPECT_EQ(DisspeedMaximum(std::nullopt), "12000");
    EXPECT_EQ(DisspeedMaximum(std::string("6000")), "6000");
}

// The vectors are compared element by element, so the order of the reads and their repeats count
// as well as the names.
TEST(AxisProperties, PageRefreshReadsPerKind) {
    using V = std::vector<std::string>;
    struct Case {
        int page, kind, amplifier;
        V reads;
    };
    // On page 1, kind 2 adds ACTFAULT and a second DECSTOP, and with amplifier 2 also DISSPEED and
    // DISTIME; amplifier 1 leaves those two out. Pages 2 and 3 only gain reads at the end for kind
    // 2. Page 5 reads nothing.
    const Case cases[] = {
        {0, 1, 2, {"?system.numberaxes", "?sercos.numberaxes", "?version", "dadd", "motiontype"}},
        {1, 1, 2, {"acceleration", "amax", "deceleration", "decelmax", "smooth", "ACC", "DEC", "DECSTOP"}},
        {1, 2, 2,
         {"acceleration", "amax", "deceleration", "decelmax", "smooth", "ACC", "DEC", "ACTFAULT", "DECSTOP",
          "DISSPEED", "DISTIME", "DECSTOP"}},
        {1, 2, 1,
         {"acceleration", "amax", "deceleration", "decelmax", "smooth", "ACC", "DEC", "ACTFAULT", "DECSTOP",
          "DECSTOP"}},
        {2, 1, 2, {"vord", "vmax", "vospd", "?system.velocityoverride", "VOSPD", "IDN 91.6"}},
        {2, 2, 2, {"vord", "vmax", "vospd", "?system.velocityoverride", "VOSPD", "IDN 91.6", "vlim"}},
        {3, 1, 2, {"pmin", "pminen", "pmax", "pmaxen", "pemax", "pesettle"}},
        {3, 2, 2, {"pmin", "pminen", "pmax", "pmaxen", "pemax", "pesettle", "timesettlemax", "timesettle"}},
        {4, 1, 2, {"slave", "mastersource", "gearratio"}},
        {5, 1, 2, {}},
        {6, 1, 2, {"afac", "vfac", "pfac"}},
    };
    for (const auto& c : cases) EXPECT_EQ(PageRefreshReads(c.page, c.kind, c.amplifier), c.reads) << c.page;
}

TEST(AxisProperties, FieldsKeepTheirWriteNamesAndDefaults) {
    struct Case {
        const char *control, *write, *defaultText;
    };
    const Case cases[] = {
        {"txtAxisAccel", "acc", "1000"},
        {"txtAxisDecel", "dec", "1000"},
        {"txtAxisDecelMaximum", "dmax", "1000"},
        {"txtAxisSmooth", "smooth", "1"},
        {"txtSystemVelocityOverride", "system.vord", "100"},
        {"txtVLim", "vlim", "4200"},
        {"txtAxisPositionLimitMin", "pmin", "-1.7976931348623E+308"},
        {"txtAxisPositionErrorSettle", "pesettle", "-1.7976931348623E+308"},
        {"txtTimeSettle", "timesettle", "1.7976931348623E+308"},
        {"txtAxisPositionErrorMax", "pemax", "0.000001"},
        {"txtDISSPEED", "DISSPEED", "50"},
    };
    for (const auto& c : cases) {
        const AxisField* f = FindAxisField(c.control);
        // ASSERT_NE leaves the test on a missing field, so the lines below never follow a null
        // pointer; EXPECT_NE would go on.
        ASSERT_NE(f, nullptr) << c.control;
        EXPECT_STREQ(f->write, c.write) << c.control;
        EXPECT_STREQ(f->defaultText, c.defaultText) << c.control;
    }
    // Two different nulls: the overspeed field exists but has no fixed default text, while an
    // unknown control name finds no field at all.
    EXPECT_EQ(FindAxisField("txtAxisVelocityOverspeed")->defaultText, nullptr);
    EXPECT_EQ(FindAxisField("txtNothing"), nullptr);
    // The text is compared as a number, so "-1.000000" enables the button just as "-1" does, and
    // an empty text does not.
    const std::pair<const char*, bool> smooth[] = {{"-1", true}, {"-1.000000", true}, {"1", false}, {"", false}};
    for (auto [text, enabled] : smooth) EXPECT_EQ(JerkButtonEnabled(text), enabled) << text;
}

} // namespace
} // namespace tunedeck::configurator::motion
