/*
 * Checks the polarity bits, the direction texts, the refusal messages and the limit options,
 * mostly by tables of inputs and expected results. The cases sit on both sides of the firmware
 * numbers 321, 340 and 350 and of the opmode limits. Others feed replies that are empty, not
 * numeric or wider than 16 bits. The message texts are written out again in full, so a changed
 * wording fails the test.
 */
#include "loops/position_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tunedeck::configurator::loops {
namespace {

TEST(PositionRules, PolarityWriteKeepsTheOtherSixteenBits) {
    struct Case {
        const char* read;
        long mask;
        bool set;
        std::optional<long> written;
    };
    // The rows fix the two masks as bit 0 and bit 4: 17 holds both, and clearing one leaves 16 or
    // 1. Unreadable text must give no value at all, since a write built on an assumed 0 would wipe
    // the other bits.
    const Case cases[] = {
        {"17", kPolarityDirection, false, 16},  // CW and limits: "+ Motion is CCW"
        {"16", kPolarityLimits, false, 0},
        {"0", kPolarityDirection, true, 1},
        {"0", kPolarityLimits, true, 16},
        {"65535", kPolarityLimits, false, 65519},
        {"65536", kPolarityDirection, true, 1},      // bit 16 is not the parameter's
        {"131089", kPolarityDirection, false, 16},   // 0x20011: bits above 15 dropped
        {"-1", kPolarityDirection, false, 65534},
        {"", kPolarityDirection, true, std::nullopt},
        {"abc", kPolarityDirection, true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PolarityWrite(c.read, c.mask, c.set), c.written) << c.read;
    EXPECT_TRUE(PolarityBit("17", kPolarityDirection));
    EXPECT_TRUE(PolarityBit("17", kPolarityLimits));
    // 16 has only the limits bit set, so the direction bit must read as clear.
    EXPECT_FALSE(PolarityBit("16", kPolarityDirection));
    EXPECT_FALSE(PolarityBit("", kPolarityLimits));
}

TEST(PositionRules, DirectionPerDeviceKind) {
    struct Case {
        int kind;
        const char* reply;
        int option;
    };
    // The kinds read the same text differently. Kind 1 takes a bit of the number, so "16" gives 0
    // although it starts with a 1, while kind 2 looks for a leading "1" and so takes "-1" as 0.
    const Case cases[] = {
        {0, "1 0 0", 1}, {0, "0 0 0", 0}, {0, "1", 1}, {0, "0", 0}, {0, "0 1 0", 0},
        {1, "17", 1},    {1, "16", 0},    {1, "1", 1},
        {2, "1", 1},     {2, "-1", 0},    {2, "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(DirectionOption(c.kind, c.reply), c.option) << c.kind << c.reply;

    EXPECT_EQ(DirectionCommand(0, 340, 1), "DIR=1 0 0");
    EXPECT_EQ(DirectionCommand(0, 350, 0), "DIR=0 0 0");
    // Below 340 the command ends after the index.
    EXPECT_EQ(DirectionCommand(0, 330, 1), "DIR=1");
    // Kind 2 has its own command word and gets no extra zeros, even at firmware 350.
    EXPECT_EQ(DirectionCommand(2, 350, 0), "DIRECTION=-1");
    EXPECT_EQ(DirectionCommand(2, 350, 1), "DIRECTION=1");
    EXPECT_EQ(DirectionTip(0, 0), "Set DIR=0");
    EXPECT_EQ(DirectionTip(1, 1), "Set DIR=1");
    EXPECT_EQ(DirectionTip(2, 0), "Set Direction=-1");
    EXPECT_EQ(DirectionTip(2, 1), "Set Direction=1");
    for (const char* ok : {"0 0 0", "1 0 0"}) EXPECT_TRUE(DirectionTripleValid(ok));
    // The comparison is exact: a trailing space, a lone "1" or a nonzero second value is enough to
    // fail.
    for (const char* bad : {"0 1 0", "1", "1 0 0 ", "", "2 0 0"}) EXPECT_FALSE(DirectionTripleValid(bad)) << bad;
}

TEST(PositionRules, RefusalByAmplifierKindAndMode) {
    const std::string amp = "The currently selected drive does not support the features found on this "
                            "screen.  This screen will now close and return you to the Main Display Screen.";
    const std::string mode = "The drive is in an opmode that is not valid for this screen.  This screen "
                             "will now close and return you to the Main Display Screen.";
    struct Case {
        int amp, kind, opmode;
        // A null pointer means that the screen may open.
        const std::string* message;
    };
    // The rows for amplifier type 1 use modes that would otherwise pass, so the refusal can only
    // come from the amplifier. The last two rows have modes that kind 0 would refuse, and kinds 1
    // and 2 let them through.
    const Case cases[] = {
        {1, 0, 4, &amp}, {1, 1, 4, &amp}, {1, 2, 8, &amp},
        {2, 0, 4, nullptr}, {2, 0, 8, nullptr}, {2, 0, 9, nullptr}, {2, 0, 12, nullptr},
        {2, 0, 0, &mode}, {2, 0, 3, &mode}, {2, 0, 5, &mode}, {2, 0, 7, &mode}, {2, 0, -1, &mode},
        {2, 1, 0, nullptr}, {2, 2, 2, nullptr},
    };
    for (const auto& c : cases) {
        const auto m = PositionRefusal(c.amp, c.kind, c.opmode);
        if (c.message) {
            // ASSERT leaves the test on failure, so the next line does not dereference an empty
            // optional.
            ASSERT_TRUE(m) << c.amp << "/" << c.kind << "/" << c.opmode;
            EXPECT_EQ(*m, *c.message);
        } else {
            EXPECT_FALSE(m) << c.amp << "/" << c.kind << "/" << c.opmode;
        }
    }
}

TEST(PositionRules, LimitOptionsAndGainRanges) {
    // Packs the result into one text: F or a dash for the frame, then 1 or 0 for each option.
    // "F1110" means a frame with the fourth option hidden.
    auto shown = [](PlimOptions p) {
        std::string s;
        for (bool b : p.shown) s += b ? '1' : '0';
        return (p.frame ? "F" : "-") + s;
    };
    EXPECT_EQ(shown(PlimOptionsFor(0, 350)), "F1111");
    EXPECT_EQ(shown(PlimOptionsFor(0, 340)), "F1110");
    EXPECT_EQ(shown(PlimOptionsFor(1, 350)), "F1100");
    EXPECT_EQ(shown(PlimOptionsFor(2, 350)), "-1100");
    // 321 is the first firmware with the signed range, so 320 must still give the older one.
    const auto newer = Gpafr2Range(321), older = Gpafr2Range(320);
    EXPECT_EQ(newer.min, -10000);
    EXPECT_EQ(newer.max, 10000);
    EXPECT_EQ(newer.tip, "GPAFR2 (-10000 to 10000 (x0.1%))");
    EXPECT_EQ(older.min, 0);
    EXPECT_EQ(older.max, 2000);
    EXPECT_EQ(older.tip, "GPAFR2 (0 to 2000 (x0.1%))");
}

} // namespace
} // namespace tunedeck::configurator::loops
