// The Setup Motion page's texts and limits, table by table.
#include "tuning/motion_texts.h"

#include <gtest/gtest.h>

namespace tunedeck::tuning {
namespace {

// Spaces round the number are allowed, but a tab or a carriage return is not. One sign and one
// point may occur and at least one digit must. These texts are pasted into commands, where "4096
// VCRUISE=9999" would bring in a parameter of its own.
TEST(MotionTexts, OneNumberAndNothingElse) {
    const struct {
        const char* text;
        bool one;
    } cases[] = {{"100", true},    {" -200 ", true},  {"+5", true},          {"150.5", true}, {".5", true},
                 {"5.", true},     {"", false},       {" ", false},          {"-", false},    {".", false},
                 {"1.2.3", false}, {"12abc", false},  {"1 2", false},        {"1e3", false},  {"&H10", false},
                 {"4096 VCRUISE=9999", false},         {"100\r", false},     {"\t100", false}};
    // The text is printed between quotes so that a failing case made of blanks can still be
    // recognised.
    for (const auto& c : cases) EXPECT_EQ(isOneNumber(c.text), c.one) << '"' << c.text << '"';
}

TEST(MotionTexts, ClampingATextToItsBar) {
    // No result means that the text stays as typed. "abc" counts as 0 and is raised to the minimum
    // 10, while "12x" counts as 12, lies in range and is left for a later check. In single
    // precision 1000.00001 equals 1000.
    const struct {
        const char* text;
        int min, max;
        std::optional<std::string> result;
    } cases[] = {{"1500", 0, 1000, "1000"},    {"-5", 0, 1000, "0"},       {"500", 0, 1000, std::nullopt},
                 {"abc", 10, 100, "10"},       {"1000.00001", 0, 1000, std::nullopt},  // single precision
                 {"1000.1", 0, 1000, "1000"},  {"12x", 0, 1000, std::nullopt},          // left as typed
                 {"-12001", -12000, 12000, "-12000"}};
    for (const auto& c : cases) EXPECT_EQ(clampedToBar(c.text, c.min, c.max), c.result) << c.text;
}

TEST(MotionTexts, EveryMotionTextByKindAndDirection) {
    // The first argument of jogText and moveText picks the command family: 0 gives the short J, MA
    // and MI, 1 and 2 the long words. serialStepText drops its last two values when the third is
    // 0; fullStepText always writes all four. The blank after VCRUISE= belongs to the expected
    // text.
    const struct {
        std::string got, want;
    } cases[] = {
        {torqueText(true, "50"), "T 50"},
        {torqueText(false, "50"), "T -50"},
        {jogText(0, true, "100", "0", "1", "2"), "J 100"},
        {jogText(0, true, "100", "500", "1", "2"), "J 100 500"},
        {jogText(0, false, "100", "500", "1", "2"), "J -100 500"},
        {jogText(1, true, "100", "0", "350000", "350000"), "JOG 100 ACCELERATION=350000 DECELERATION=350000"},
        {jogText(2, true, "100", "500", "1000", "2000"), "JOG 100 TimeJog=500 ACCELERATION=1000 DECELERATION=2000"},
        {jogText(1, false, "100", "500", "1", "2"), "JOG -100 TimeJog=500"},
        {jogText(2, false, "100", "0", "1", "2"), "JOG -100"},
        {serialStepText("100", "200", "0", "-200"), "STEP 100 200"},
        {serialStepText("100", "200", "100", "-200"), "STEP 100 200 100 -200"},
        {fullStepText("100", "200", "0", "-200"), "STEP 100 200 0 -200"},
        {moveText(0, true, "4096", "100", "", ""), "MA 4096 100"},
        {moveText(0, false, "-4096", "100", "", ""), "MI -4096 100"},
        {moveText(1, true, "4096", "100", "350000", "350000"),
         "MOVE 4096 VCRUISE= 100 ABS=1 ACCELERATION=350000 DECELERATION=350000"},
        {moveText(2, false, "10", "50", "1", "2"), "MOVE 10 VCRUISE= 50 ABS=0 ACCELERATION=1 DECELERATION=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MotionTexts, VelocityLimitsFromVlim) {
    // The tune maximum is 70 percent of VLIM but at least 350: 3000 gives 2100, while 400 would
    // give 280 and is raised. 12000.5 is cut to 12000 first and then gives 8400. Words count as 0.
    // Thousands are grouped in the step and speed tips, not in the tune tip.
    const struct {
        const char* reply;
        bool linear;
        int vlim, tune;
        const char *step, *speed, *tuneTip;
    } cases[] = {
        {"3000", false, 3000, 2100, "-3,000 to 3,000 rpm", "0 to 3,000 rpm", "350 to 2100 rpm"},
        {"400", false, 400, 350, "-400 to 400 rpm", "0 to 400 rpm", "350 to 350 rpm"},
        {"0", false, 0, 350, "0 to 0 rpm", "0 to 0 rpm", "350 to 350 rpm"},
        {"abc", false, 0, 350, "0 to 0 rpm", "0 to 0 rpm", "350 to 350 rpm"},
        {"12000.5", true, 12000, 8400, "-12,000 to 12,000 mm/sec", "0 to 12,000 mm/sec", "350 to 8400 mm/sec"},
    };
    for (const auto& c : cases) {
        auto l = velocityLimits(c.reply, c.linear);
        ASSERT_TRUE(l) << c.reply;
        EXPECT_EQ(l->vlim, c.vlim);
        EXPECT_EQ(l->tuneMax, c.tune) << c.reply;
        EXPECT_EQ(l->stepTip, c.step);
        EXPECT_EQ(l->speedTip, c.speed);
        EXPECT_EQ(l->tuneTip, c.tuneTip);
    }
    EXPECT_FALSE(velocityLimits("40000", false)) << "beyond 16 bits the bars stay";
    // Currents follow the same rule as velocities: a reply too large for 16 bits gives no limit
    // rather than a cut one.
    EXPECT_EQ(currentLimit("800"), 800);
    EXPECT_FALSE(currentLimit("99999"));
    EXPECT_EQ(torqueTip(1200), "0 to 1,200");
}

} // namespace
} // namespace tunedeck::tuning
