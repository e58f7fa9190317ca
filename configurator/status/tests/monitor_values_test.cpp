/*
 * Checks the monitor's row layout for different devices and the path from a raw reply to shown
 * text, meter position and marker position. A device and a visibility array go into monitorLayout;
 * a reply goes through displayValue and displayText, with the SERCOS case taking its factor from
 * velocityFactor. The full-scale test passes one FullScaleMemory through its calls, so its steps
 * depend on their order: a limit typed for one row is what another row of the same group gets back
 * later.
 */
#include "status/monitor_values.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tunedeck::status;

namespace {
std::vector<std::string> shownVariables(const MonitorLayout& l) {
    std::vector<std::string> out;
    for (int i = 0; i < kMonitorRows; ++i)
        if (l.visible[i]) out.push_back(l.variable[i]);
    return out;
}
// The array's elements are indeterminate until fill runs. Starting from all true means a row
// missing from a result was hidden by monitorLayout itself.
std::array<bool, kMonitorRows> allShown() {
    std::array<bool, kMonitorRows> v;
    v.fill(true);
    return v;
}
}  // namespace

TEST(MonitorRows, ByDeviceKind) {
    // The first device number separates serial (0), SERCOS (1) and VLSC (2); the second is the
    // class, the third the family, and the fourth the firmware times 100, so 3.10 is 310.
    struct Case {
        const char* name;
        MonitorDevice device;
        std::vector<std::string> shown;
        bool system, terminal;
        int lastRow;
    } cases[] = {
        {"serial, class 2, firmware 3.00", {0, 2, 2, 300, 0},
         {"ICMD", "I", "VCMD", "V", "VE", "VEXT", "PRD", "PFB", "PE", "PEXT", "ANIN"}, false, true, 11},
        {"serial, class 2, firmware 3.10", {0, 2, 2, 310, 0},
         {"ICMD", "I", "VCMD", "V", "VE", "VEXT", "PRD", "PCMD", "PFB", "PE", "PEXT", "ANIN"}, false, true, 11},
        {"serial, class 1", {0, 1, 2, 400, 0},
         {"ICMD", "I", "VCMD", "V", "VE", "PRD", "ANIN"}, false, true, 11},
        {"serial, family 1", {0, 0, 1, 400, 0}, {"ICMD", "I", "VCMD", "V", "ANIN1"}, false, true, 11},
        {"SERCOS drive", {1, 2, 2, 0, 0}, {"I", "V", "PRD", "PFB", "PE", "PEXT", "ANIN"}, true, false, 11},
        {"VLSC axis", {2, 2, 2, 0, 0},
         {"I", "VFB", "PRD", "PFB", "PE", "PEXT", "ANIN1", "ANIN2"}, false, true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MonitorLayout l = monitorLayout(c.device, allShown());
        EXPECT_EQ(shownVariables(l), c.shown);
        EXPECT_EQ(l.systemFrame, c.system);
        EXPECT_EQ(l.terminalButton, c.terminal);
        EXPECT_EQ(l.lastRow, c.lastRow);
        EXPECT_EQ(l.unit[3], "RPM");
        EXPECT_EQ(l.divisor[0], 10);
        EXPECT_EQ(l.divisor[11], 1000);
        // Row 12 holds the second analog input on a VLSC axis, so there it shares row 11's divisor
        // of 1000; the other kinds leave it at 1.
        EXPECT_EQ(l.divisor[12], c.device.controllerType == 2 ? 1000 : 1);
    }
    const MonitorLayout vlsc = monitorLayout({2, 2, 2, 0, 0}, allShown());
    EXPECT_EQ(vlsc.caption[11], "Analog Input1");
    EXPECT_EQ(monitorLayout({0, 2, 2, 0, 0}, allShown()).caption[11], "Analog Input");
    EXPECT_TRUE(monitorLayout({0, 0, 1, 0, 0}, allShown()).familyOneRows);

    // A last device number of 2 switches the velocity rows, 2 to 5, to mm/sec, while the current
    // rows keep Amps.
    const MonitorLayout linear = monitorLayout({0, 2, 2, 400, 2}, allShown());
    for (int r = 2; r <= 5; ++r) EXPECT_EQ(linear.unit[r], "mm/sec");
    EXPECT_EQ(linear.unit[0], "Amps");

    // Rows a kind does not name keep what they had: after a class-1 serial drive, a SERCOS
    // drive still has rows 8 to 10 hidden.
    const MonitorLayout before = monitorLayout({0, 1, 2, 400, 0}, allShown());
    const MonitorLayout after = monitorLayout({1, 2, 2, 0, 0}, before.visible);
    // Row 8 is PFB. A SERCOS drive shows it when it starts from allShown(), so it is hidden here
    // purely because of the array passed in. Row 6, PRD, was visible for both drives.
    EXPECT_FALSE(after.visible[8]);
    EXPECT_TRUE(after.visible[6]);
}

TEST(MonitorValues, VelocityFactor) {
    const float f = velocityFactor(1, std::string("2000")).value();
    // A 2000 microsecond cycle gives 60000000 / 2000 = 30000 cycles a minute; divided by 16777216
    // the factor is about 0.001788.
    EXPECT_FLOAT_EQ(f, static_cast<float>(60000000.0 / 2000 / 16777216));
    EXPECT_EQ(velocityFactor(0, std::nullopt), 1.0f);
    EXPECT_EQ(velocityFactor(2, std::string("2000")), 1.0f);
    EXPECT_FALSE(velocityFactor(1, std::nullopt).has_value());  // cycle time unreadable
    // A zero cycle time would divide by zero and an empty one holds no number, so both give no
    // factor.
    EXPECT_FALSE(velocityFactor(1, std::string("0")).has_value());
    EXPECT_FALSE(velocityFactor(1, std::string("")).has_value());
}

TEST(MonitorValues, DisplayValues) {
    const auto sercos = velocityFactor(1, std::string("2000"));
    // Current replies are thousandths of the limit, which is in tenths of an amp: 500 * 60 / 1000
    // / 10 = 3.000. SERCOS velocity is multiplied by the factor and rounded: 1000000 gives
    // 1788.139, shown as 1788.000.
    struct Case {
        const char* name;
        int row;
        double reply;
        const char* label;
        int16_t divisor, kind;
        std::optional<float> factor;
        std::optional<std::string> shown;
    } cases[] = {
        {"ICMD with DIPEAK 60", 0, 500, "60", 10, 0, 1.0f, "3.000"},
        {"I negative", 1, -250, "60", 10, 0, 1.0f, "-1.500"},
        {"SERCOS V", 3, 1000000, "15000", 1, 1, sercos, "1788.000"},
        {"VLSC VFB rounded", 3, 12.6, "15000", 1, 2, 1.0f, "13.000"},
        {"serial V as read", 3, 12.6, "15000", 1, 0, 1.0f, "12.600"},
        {"SERCOS V without cycle time", 3, 1000, "15000", 1, 1, std::nullopt, std::nullopt},
        {"ANIN volts", 11, 2500, "10", 1000, 0, 1.0f, "2.500"},
        {"PFB counts", 8, -123456, "2147483647", 1, 0, 1.0f, "-123456.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = displayValue(c.row, c.reply, c.label, c.divisor, c.kind, c.factor);
        // ASSERT leaves the test on a mismatch, so once v holds a value c.shown does too and can
        // be dereferenced.
        ASSERT_EQ(v.has_value(), c.shown.has_value());
        if (v) { EXPECT_EQ(displayText(*v), *c.shown); }
    }
}

TEST(MonitorValues, MeterAndFullScales) {
    FullScaleMemory memory;
    // ICMD with DIPEAK 60.
    double fs = selectFullScale(0, "60", memory);
    EXPECT_EQ(fs, 60);
    EXPECT_EQ(maxBarText(0, fs), "6.000");
    // 500 thousandths of 60 is 30, half the full scale. The meter has zero at 50 and full scale at
    // 100, hence 50 + 50 * 30 / 60 = 75.
    EXPECT_DOUBLE_EQ(meterValue(0, 500, "60", fs).value(), 75);
    // 10 typed: 100 exceeds 60, the full scale stays 60.
    fs = enterFullScale(0, "10", "60", memory);
    EXPECT_EQ(fs, 60);
    EXPECT_EQ(maxBarText(0, fs), "6.000");
    // Amps typed on a current row are stored in tenths: 3 becomes 30, which is below the limit of
    // 60 and is accepted.
    fs = enterFullScale(0, "3", "60", memory);
    EXPECT_EQ(fs, 30);
    EXPECT_EQ(maxBarText(0, fs), "3.000");

    // V with VMAX 15000: 5000 typed.
    fs = selectFullScale(3, "15000", memory);
    EXPECT_EQ(fs, 15000);
    fs = enterFullScale(3, "5000", "15000", memory);
    EXPECT_EQ(fs, 5000);
    EXPECT_EQ(maxBarText(3, fs), "5000");
    EXPECT_DOUBLE_EQ(meterValue(3, 2500, "15000", fs).value(), 75);
    // VE shares the velocity group; ICMD restores its own.
    EXPECT_EQ(selectFullScale(4, "15000", memory), 5000);
    // Row 1 gets the 30 typed on row 0, not its label's 60, because the two current rows share one
    // remembered scale.
    EXPECT_EQ(selectFullScale(1, "60", memory), 30);
    // A negative entry within the limit keeps its sign.
    EXPECT_EQ(enterFullScale(2, "-200", "15000", memory), -200);

    // Analog: rows 11 and 12 share; volts from millivolts.
    EXPECT_EQ(selectFullScale(11, "10", memory), 10);
    EXPECT_EQ(maxBarText(11, 10), "10.000");
    EXPECT_DOUBLE_EQ(meterValue(12, 5000, "10", 10).value(), 75);
    EXPECT_EQ(enterFullScale(12, "5", "10", memory), 5);
    EXPECT_EQ(selectFullScale(11, "10", memory), 5);

    // Position group keeps a double; shaft position its own.
    EXPECT_EQ(selectFullScale(8, "2147483647", memory), 2147483647.0);
    EXPECT_EQ(maxBarText(8, 2147483647.0), "2147483647");
    EXPECT_EQ(selectFullScale(6, "65535", memory), 65535);

    // A zero full scale leaves the meter alone.
    EXPECT_FALSE(meterValue(3, 100, "15000", 0).has_value());
    EXPECT_FALSE(meterValue(0, 100, "0", 0).has_value());
}

TEST(MonitorValues, MarkersAndHelp) {
    EXPECT_DOUBLE_EQ(markerTop(75, 960, 4410, 120), 0.25 * 4410 + 960 - 60);
    EXPECT_DOUBLE_EQ(markerTop(100.4, 960, 4410, 120), 960 - 60);
    // Halves go to the even neighbour. Rounding 50.5 up to 51 would put the marker at 49 instead
    // of 50.
    EXPECT_DOUBLE_EQ(markerTop(50.5, 0, 100, 0), 50);  // 50.5 rounds to 50
    const std::string help = monitorHelpText();
    EXPECT_EQ(help.substr(0, 25), "How to use this screen:\r\r");
    EXPECT_NE(help.find("slower rate.\r\r2.)  Adjust"), std::string::npos);
    EXPECT_EQ(help.substr(help.size() - 14), "  the meter).\r");
}
