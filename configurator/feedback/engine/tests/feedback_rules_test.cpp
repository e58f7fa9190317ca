// The feedback screen's window-free rules, by tables.
#include "feedback/feedback_rules.h"

#include <gtest/gtest.h>

namespace tunedeck::feedback {
namespace {

using H = std::array<bool, 4>;

// The hidden column lists hidden pages, so false means visible: {false, true, true, false} offers
// pages 0 and 3. Rows differ in few inputs at a time, which shows which condition moved a page.
TEST(FeedbackTabsTable, PagesByModeKindFirmwareFamilyAndSwitch) {
    struct Case {
        const char* name;
        FeedbackTabInput in;
        H hidden;
        int perRow;
        bool capRes, capEnc, tabStop;
        CurrentPageRule current;
    };
    const auto U = CurrentPageRule::Unchanged, E = CurrentPageRule::EncoderUnlessAutoConfig;
    // In "unknown kind DEBUG" three base pages plus the switch give four tabs. "encoder family 1"
    // has the switch too, yet ends with one page because the family rule runs afterwards. In
    // "unknown kind family 1" the count stays 3 although only two pages are visible.
    const Case cases[] = {
        // commMode, controller, feedback, firmware, family, startMode
        {"resolver 3.20", {0, 0, 0, 320, 3, 0}, {false, true, true, false}, 2, false, false, false, U},
        {"resolver 3.30", {0, 0, 0, 330, 3, 0}, {false, true, true, false}, 2, true, false, true, U},
        {"resolver 3.30 DEBUG", {0, 0, 0, 330, 3, 2}, {false, true, false, false}, 3, true, false, true, U},
        {"resolver SERCOS 3.50 DEBUG", {0, 1, 0, 350, 3, 2}, {false, true, true, false}, 2, false, false, false, U},
        {"encoder 3.30", {0, 0, 1, 330, 3, 0}, {true, false, true, false}, 2, false, true, true, E},
        {"sine DEBUG", {0, 0, 2, 350, 3, 2}, {true, false, false, false}, 3, false, true, true, E},
        {"encoder VLSC", {0, 2, 1, 350, 3, 0}, {true, false, true, false}, 2, false, false, false, E},
        {"encoder family 1", {0, 0, 1, 350, 1, 2}, {true, false, true, true}, 1, false, true, true, E},
        {"unknown kind", {0, 0, 5, 350, 3, 0}, {false, false, true, false}, 3, true, true, true, U},
        {"unknown kind DEBUG", {0, 0, 5, 350, 3, 2}, {false, false, false, false}, 4, true, true, true, U},
        {"unknown kind old", {0, 0, 5, 320, 3, 2}, {false, false, true, false}, 3, true, true, true, U},
        {"unknown kind family 1", {0, 0, 5, 320, 1, 0}, {false, false, true, true}, 3, true, true, true, U},
        {"off-line capable", {1, 0, 0, 350, 3, 0}, {false, false, true, false}, 3, true, true, true, U},
        {"demo capable DEBUG", {2, 0, 1, 350, 3, 2}, {false, false, false, false}, 4, true, true, true, U},
        {"off-line family 1", {1, 0, 0, 350, 1, 2}, {false, false, true, true}, 2, true, true, true, U},
        {"off-line SERCOS", {1, 1, 0, 350, 3, 2}, {false, false, true, false}, 3, true, true, true, U},
        {"off-line old serial", {1, 0, 0, 320, 3, 2}, {false, false, true, true}, 2, true, true, true, U},
    };
    for (const Case& c : cases) {
        // All rows share the same assertions, so the row name is needed to tell which one failed.
        SCOPED_TRACE(c.name);
        const FeedbackTabs t = configureFeedbackTabs(c.in);
        EXPECT_EQ(t.hidden, c.hidden);
        EXPECT_EQ(t.tabsPerRow, c.perRow);
        EXPECT_EQ(t.captionResolver, c.capRes);
        EXPECT_EQ(t.captionEncoder, c.capEnc);
        EXPECT_EQ(t.tabStop, c.tabStop);
        EXPECT_EQ(t.current, c.current);
    }
    // These two flags have no column in the table. The MSININT display belongs to kind 2 alone,
    // while the encoder frames belong to kinds 1 and 2 but not to the resolver.
    EXPECT_TRUE(configureFeedbackTabs({0, 0, 2, 350, 3, 0}).showMsinint);
    EXPECT_FALSE(configureFeedbackTabs({0, 0, 1, 350, 3, 0}).showMsinint);
    EXPECT_TRUE(configureFeedbackTabs({0, 0, 1, 350, 3, 0}).encoderFrames);
    EXPECT_FALSE(configureFeedbackTabs({0, 0, 0, 350, 3, 0}).encoderFrames);
}

TEST(NeedleTable, EndPointsByReply) {
    // Different x and y values make a swapped coordinate visible. The needle is 1860 long, so
    // pointing left ends at x = 3000 - 1860 = 1140.
    const Point c{3000, 2000};
    struct Case { double reply; Point end; };
    // Quarter turns fix the direction of rotation, and the pair 181 and 181.5 fixes the order of
    // rounding and truncation. One degree lifts the end by about 32, hence 1968.
    const Case cases[] = {
        {0, {1140, 2000}},       // left
        {16384, {3000, 140}},    // 16384 \ 182 = 90: up
        {32768, {4860, 2000}},   // 180: right
        {65535, {1140, 2000}},   // 360, as 0
        {181, {1140, 2000}},     // still 0 degrees
        {181.5, {1140, 1968}},   // rounds to 182: one degree, a little up
        {-16384, {3000, 3860}},  // -90: down
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        const Point p = needleEnd(c, k.reply);
        // One unit of tolerance absorbs the shortened pi and the float angle, which can tip a
        // coordinate across a rounding boundary.
        EXPECT_NEAR(p.x, k.end.x, 1);
        EXPECT_NEAR(p.y, k.end.y, 1);
    }
    // At zero degrees the sine and cosine are exact, so this case can demand equality.
    EXPECT_EQ(needleEnd(c, 0), (Point{1140, 2000}));
}

TEST(HallsTable, SerialCharactersAndControllerBits) {
    struct Case { int kind; const char* reply; std::optional<std::string> text; };
    // Kind 0 is read by character and the others by bits, so "101" and "5" give the same text. Too
    // short a reply of kind 0 expects no value, whereas an empty one of another kind expects the
    // error text.
    const Case cases[] = {
        {0, "101", "1 0 1"}, {0, "0110", "0 1 1"}, {0, "10", std::nullopt}, {0, "", std::nullopt},
        {1, "5", "1 0 1"}, {1, "2", "0 1 0"}, {2, "7", "1 1 1"}, {2, "12", "1 0 0"}, {1, " 5.0\r\n", "1 0 1"},
        // Garbled replies are failed reads, never "0 0 0".
        {1, "x", "Error"}, {1, "", "Error"}, {2, "99999999999999999999", "Error"}, {1, "-1", "Error"},
        {1, "5.5", "Error"}, {1, "5x", "Error"}, {0, "abc", "Error"}, {0, "999", "Error"}, {0, "1a1", "Error"},
    };
    // Comparing optionals keeps a missing value apart from the error text; comparing strings alone
    // would lose that difference.
    for (const Case& c : cases) EXPECT_EQ(hallsText(c.kind, c.reply), c.text) << c.kind << " " << c.reply;
}

TEST(StatusTextTable, EncoderInitialisationAndResolution) {
    EXPECT_EQ(encInitStatusText(0, 0), "No Init");
    EXPECT_EQ(encInitStatusText(2, 0), "Not running");
    // Controller type 1 shares the wording of type 0; only type 2 has its own texts, and only for
    // codes 0 and 1.
    EXPECT_EQ(encInitStatusText(1, 1), "Start Init");
    EXPECT_EQ(encInitStatusText(2, 1), "Interupted");
    for (int k : {0, 1, 2}) {
        EXPECT_EQ(encInitStatusText(k, 2), "Finished Init");
        EXPECT_EQ(encInitStatusText(k, 3), "Finished Init");
        EXPECT_EQ(encInitStatusText(k, 7), "Running");
        EXPECT_EQ(encInitStatusText(k, 15), "Error");
        // Code 4 lies in a gap between known codes and must give no value rather than a
        // neighbour's text.
        EXPECT_EQ(encInitStatusText(k, 4), std::nullopt);
    }
    EXPECT_EQ(resolutionBits(1024), "10");
    EXPECT_EQ(resolutionBits(16384), "14");
    EXPECT_EQ(resolutionBits(65536), "16");
    // 16000 lies inside the range but is not a power of two. The next two are powers of two, one
    // step below and one step above the accepted 10 to 16 bits.
    EXPECT_EQ(resolutionBits(16000), "N/A");
    EXPECT_EQ(resolutionBits(512), "N/A");
    EXPECT_EQ(resolutionBits(131072), "N/A");
}

TEST(AutoConfigStatusTable, RepliesParsedOrRefused) {
    struct Case { const char* reply; bool ok; int word; int phase; const char* a; const char* b; };
    // The refused rows each break one rule: a lower-case marker, a non-hex digit, a phase above or
    // below the range, a missing second value, and replies that are too short. The FFFF row also
    // proves that line ends are stripped, since its last value must be exactly "34".
    const Case cases[] = {
        {"H8003 3 1024 1000", true, int16_t(0x8003), 3, "1024", "1000"},
        {"H0003 4 0 0", true, 3, 4, "0", "0"},
        {"HFFFF 8 12 34\r\n", true, -1, 8, "12", "34"},
        {"h8003 3 1 2", false, 0, 0, "", ""},
        {"H80G3 3 1 2", false, 0, 0, "", ""},
        {"H8003 9 1 2", false, 0, 0, "", ""},
        {"H8003 0 1 2", false, 0, 0, "", ""},
        {"H8003 3 1024", false, 0, 0, "", ""},
        {"H8003 3", false, 0, 0, "", ""},
        {"", false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto s = parseAutoConfigStatus(c.reply);
        // A mismatch ends the whole test here, so the rows after it are not run.
        ASSERT_EQ(s.has_value(), c.ok);
        // Refused rows are finished at this point; reading through an empty optional would be
        // undefined behaviour.
        if (!s) continue;
        EXPECT_EQ(s->word, c.word);
        EXPECT_EQ(s->phase, c.phase);
        EXPECT_EQ(s->expected, c.a);
        EXPECT_EQ(s->actual, c.b);
    }
    // Phases 7 and 8 are the ones whose masks break the doubling sequence, so a shift-based
    // shortcut would fail here.
    EXPECT_EQ(autoConfigPassBit(7), 0x80);
    EXPECT_EQ(autoConfigPassBit(8), 0x200);
}

// The round trip holds only while the first eight patterns are distinct, because the lookup
// returns the first match.
TEST(MfbdirTable, BothWays) {
    // MFBDIR -> pattern -> MFBDIR for every value.
    for (int v = 0; v <= 7; ++v) EXPECT_EQ(mfbdirFromPattern(kMfbdirTable, kMfbdirTable[size_t(v)]), v);
    EXPECT_EQ(mfbdirFromPattern(kMfbdirTable, 2 + 4), 1);  // PRD and HALL inverted
    // Zero is also the fallback for an unmatched pattern, so this result alone does not separate a
    // miss from a match at index 0.
    EXPECT_EQ(mfbdirFromPattern(kMfbdirTable, 9), 0);
}

TEST(EncoderTypeTable, DescriptionsAndEnableStates) {
    EXPECT_EQ(EncoderTypeNames().size(), 11u);
    EXPECT_STREQ(EncoderTypeNames()[9].caption, "Endat Sine Encoder");
    EXPECT_EQ(encoderTypeDescription(0, false), "Initialize using Enc Init tab");
    // Same type as the check before it, but read from the family 1 column.
    EXPECT_EQ(encoderTypeDescription(0, true), "A/B/Z/HALLS");
    EXPECT_EQ(encoderTypeDescription(6, true), "A/B/HALLS");
    EXPECT_EQ(encoderTypeDescription(10, true), "Six Step, HALLS only");
    EXPECT_EQ(encoderTypeDescription(10, false), "Stegmann");
    // Types above and below the range both fall back to type 0, and the family still chooses the
    // wording.
    EXPECT_EQ(encoderTypeDescription(12, false), "Initialize using Enc Init tab");
    EXPECT_EQ(encoderTypeDescription(-1, true), "A/B/Z/HALLS");

    using O = std::optional<bool>;
    // Keeps only the option states and drops the caption and hide flags. The input order is mode,
    // controller, family, amplifier, firmware, feedback kind.
    auto states = [](EncoderTypeStateInput in, std::optional<int> t = std::nullopt) {
        return encoderTypeStates(in, t).enabled;
    };
    // SERCOS 3.30 amplifier 2: 6 offered, 5, 7, 8, 9, 2, 4 not.
    auto s = states({0, 1, 3, 2, 330, 1});
    EXPECT_EQ(s[6], O(true));
    // Options 7, 8 and 9 are off because of firmware 3.30, 2 and 4 because of the controller, and
    // 5 because of both.
    for (int o : {2, 4, 5, 7, 8, 9}) EXPECT_EQ(s[size_t(o)], O(false)) << o;
    // An empty optional means the rules left option 0 alone, which is not the same as disabling
    // it.
    EXPECT_EQ(s[0], O());
    // 3.40 serial: the sine types only with sine feedback or off-line.
    EXPECT_EQ(states({0, 0, 3, 2, 340, 1})[7], O(false));
    // Only the feedback kind differs from the check before it. The next check keeps kind 1 and
    // goes off-line instead, so each half of the condition is proved separately.
    EXPECT_EQ(states({0, 0, 3, 2, 340, 2})[7], O(true));
    EXPECT_EQ(states({1, 0, 3, 2, 340, 1})[10], O(true));
    EXPECT_EQ(states({0, 0, 3, 2, 340, 1})[2], O(true));
    // below 3.10
    auto old = states({0, 0, 3, 2, 300, 1});
    for (int o : {5, 6, 7, 8, 9}) EXPECT_EQ(old[size_t(o)], O(false)) << o;
    // amplifier type 1
    auto a1 = states({0, 0, 3, 1, 350, 1});
    EXPECT_EQ(a1[2], O(true));
    // Firmware 3.50 with kind 1 on-line would also disable option 9, but here the amplifier rule
    // decides and returns first.
    EXPECT_EQ(a1[9], O(false));
    // family 1 on-line with MENCTYPE 10: only option 10.
    const auto f10 = encoderTypeStates({0, 0, 1, 2, 350, 1}, 10);
    EXPECT_TRUE(f10.hideOption9);
    EXPECT_TRUE(f10.sixStepCaption);
    // Includes option 0, which must be explicitly false here; the rules do not leave it unset when
    // the type is 10.
    for (int o = 0; o <= 10; ++o) EXPECT_EQ(f10.enabled[size_t(o)], O(o == 10)) << o;
    const auto f0 = encoderTypeStates({0, 0, 1, 2, 350, 1}, 5);
    // A type of 5 enables its whole group 0, 5 and 6, not just the option that was read.
    for (int o : {0, 5, 6}) EXPECT_EQ(f0.enabled[size_t(o)], O(true)) << o;
    const auto foff = encoderTypeStates({1, 0, 1, 2, 350, 1}, std::nullopt);
    EXPECT_FALSE(foff.sixStepCaption);
    EXPECT_EQ(foff.enabled[5], O(true));
    // Off-line, family 1 enables 5 and 6 and disables the rest of 1 to 10, but says nothing about
    // option 0.
    EXPECT_EQ(foff.enabled[0], O());
}

} // namespace
} // namespace tunedeck::feedback
