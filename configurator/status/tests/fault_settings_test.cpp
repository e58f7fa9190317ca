/*
 * Checks the conversions between drive units and the amperes shown or typed. Currents are in
 * thousandths of the drive peak and DIPEAK is in tenths of an ampere, so amperes are value *
 * DIPEAK / 10000, and istopFromAmps inverts this.
 */
#include "status/fault_settings.h"

#include <gtest/gtest.h>

using namespace tunedeck::status;

// A value of zero or more gets a blank where a minus would stand.
TEST(FaultSettings, CommandsCarryTheSignPosition) {
    EXPECT_EQ(settingCommand("RELAYMODE=", 2), "RELAYMODE= 2");
    EXPECT_EQ(settingCommand("ACTFAULT", 1), "ACTFAULT 1");
    EXPECT_EQ(settingCommand("UVRECOVER", 0), "UVRECOVER 0");
    EXPECT_EQ(settingCommand("STOPMODE", -1), "STOPMODE-1");
}

// Halves round to even, and whatever fails or exceeds 16 bits becomes 1000.
TEST(BrakingCurrent, DrivePeakAsKept) {
    struct Case {
        bool ok;
        const char* reply;
        int16_t peak;
    } cases[] = {{true, "120", 120},  {false, "120", 1000}, {true, "59.5", 60}, {true, "60.5", 60},
                 {true, "40000", 1000}, {true, " 75\r", 75},
                 // A reply that is no number is a failed read.
                 {true, "", 1000}, {true, "abc", 1000}, {true, "12abc", 1000}, {true, "99999999999999999999", 1000}};
    for (const Case& c : cases) EXPECT_EQ(drivePeakFrom(c.ok, c.reply), c.peak) << c.reply;
}

TEST(BrakingCurrent, AmperesShown) {
    EXPECT_EQ(ampsText(1000, 120), "12.00");  // IMAX 1000 with DIPEAK 120
    EXPECT_EQ(ampsText(500, 1000), "50.00");  // a failed DIPEAK read scales with 1000
    EXPECT_EQ(ampsText(0, 120), "0.00");
    EXPECT_EQ(ampsText(333, 75), "2.50");     // 2.4975
    EXPECT_EQ(ampsTextSingle(500, 120), "6.00");
}

// 6.0 A at DIPEAK 120 is 6 * 10000 / 120 = 500. A zero peak yields no value, even for 0 A.
TEST(BrakingCurrent, TypedAmperesToIstop) {
    struct Case {
        double amps, peak;
        std::optional<int16_t> istop;
    } cases[] = {
        {6.0, 120, 500},
        {2.5, 10000, 2},     // halves to even
        {3.5, 10000, 4},
        {-2.5, 10000, -2},
        {12.0, 120, 1000},
        {4, 1, std::nullopt},  // 40000: outside 16 bits
        {1, 0, std::nullopt},  // DIPEAK 0
        {0, 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(istopFromAmps(c.amps, c.peak), c.istop) << c.amps << " / " << c.peak;
    EXPECT_EQ(istopCommand(500), "ISTOP=500");
    EXPECT_EQ(istopCommand(0), "ISTOP=0");
}

// Trailing zeros go but one decimal stays; 3.33 halves to 1.665, shown as 1.67.
TEST(BrakingCurrent, DefaultIsHalfTheMaximum) {
    EXPECT_EQ(defaultIstopText("12.00"), "6.0");
    EXPECT_EQ(defaultIstopText("12.50"), "6.25");
    EXPECT_EQ(defaultIstopText("0.00"), "0.0");
    EXPECT_EQ(defaultIstopText("3.33"), "1.67");
    EXPECT_EQ(istopFromAmps(6.0, 120).value(), 500);  // the Default button's assignment
}
