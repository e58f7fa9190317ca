/*
 * Checks the small helpers that clean up text and limit numbers, and the bounded string stack.
 * TrimAtNul and DigitsOnly return new text, whereas LfToCrLf and the two clamps change their
 * argument in place, so those tests work on a copy of each table row. The clamps also report
 * whether they changed anything.
 */
#include "platform/vbrt.h"

#include <gtest/gtest.h>

using namespace tunedeck::vbrt;

// The explicit lengths matter: built from the bare literal, the string would already end at its
// first NUL and the test would prove nothing.
TEST(TrimAtNul, CutsAtTheFirstNul) {
    EXPECT_EQ(TrimAtNul(std::string("abc\0def\0", 8)), "abc");
    EXPECT_EQ(TrimAtNul(std::string("\0abc", 4)), "");
    EXPECT_EQ(TrimAtNul("abc"), "abc");
    EXPECT_EQ(TrimAtNul(""), "");
}

TEST(DigitsOnly, KeepsDigitsAndTurnsCommasIntoBlanks) {
    EXPECT_EQ(DigitsOnly("1,2a3"), "1 23");
    EXPECT_EQ(DigitsOnly("-1.5 E+3"), "153");
    EXPECT_EQ(DigitsOnly(",,"), "  ");
    EXPECT_EQ(DigitsOnly(""), "");
    EXPECT_EQ(DigitsOnly("\xB2\xB3"), "");  // superscript digits are not digits
}

// A line feed gains a carriage return only if none stands right before it. Text that already has
// CR LF endings therefore passes unchanged, and a lone carriage return is left alone.
TEST(LfToCrLf, OnlyBareLineFeedsChange) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"\nA\n", "\r\nA\r\n"},
        {"\r\nA\r\n", "\r\nA\r\n"},
        {"", ""},
        {"\n\n", "\r\n\r\n"},
        {"\r\r\n\n", "\r\r\n\r\n"},
        {"A\rB", "A\rB"},
    };
    for (const auto& c : cases) {
        std::string t = c.in;
        LfToCrLf(t);
        EXPECT_EQ(t, c.out);
    }
}

TEST(Clamp, ToInteger) {
    const struct {
        float in, out;
        bool changed;
    } cases[] = {
        {40000, 32767, true},  {100, 100, false},     {32767, 32767, false},
        {32767.5f, 32767, true}, {-32768, -32768, false}, {-32768.5f, -32768, true},
        {-1e30f, -32768, true}, {0.25f, 0.25f, false},
    };
    for (const auto& c : cases) {
        float v = c.in;
        EXPECT_EQ(ClampToInteger(v), c.changed) << c.in;
        EXPECT_EQ(v, c.out) << c.in;
    }
}

// Just below 2^31 neighbouring floats lie 128 apart, so 2147483520 is the last one that fits and
// it passes unchanged. Anything outside the range becomes 2147399936 with the sign of the input,
// which is not the nearest limit.
TEST(Clamp, ToLongUsesTheLargestConvertibleSingles) {
    const struct {
        float in, out;
        bool changed;
    } cases[] = {
        {2147483648.0f, 2147399936.0f, true},  // the float nearest 2147483647 is above it
        {3e9f, 2147399936.0f, true},
        {2147483520.0f, 2147483520.0f, false},
        {-2147483648.0f, -2147483648.0f, false},
        {-2147483904.0f, -2147399936.0f, true},
        {-1e20f, -2147399936.0f, true},
        {12345.5f, 12345.5f, false},
    };
    for (const auto& c : cases) {
        float v = c.in;
        EXPECT_EQ(ClampToLong(v), c.changed) << c.in;
        EXPECT_EQ(v, c.out) << c.in;
    }
    // A clamped value must survive the conversion to a 32-bit integer exactly, although 3e9 itself
    // lies outside that range.
    float v = 3e9f;
    ClampToLong(v);
    EXPECT_EQ(CLng(v), 2147399936);
}

TEST(ClsStack, LastInFirstOut) {
    clsStack s;
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(s.push("one"));
    EXPECT_TRUE(s.push("two"));
    EXPECT_FALSE(s.isEmpty());
    EXPECT_EQ(s.pop(), "two");
    EXPECT_EQ(s.pop(), "one");
    EXPECT_TRUE(s.isEmpty());
    // Popping an empty stack yields an empty string instead of failing, so a caller that needs to
    // know must ask isEmpty first.
    EXPECT_EQ(s.pop(), "");
    EXPECT_TRUE(s.isEmpty());
}

TEST(ClsStack, HoldsAtMost51Items) {
    clsStack s;
    for (int i = 1; i <= 51; ++i) EXPECT_TRUE(s.push("item" + std::to_string(i)));
    // A refused push leaves the stack as it was: item51 is still on top, and one pop makes room
    // for one more item.
    EXPECT_FALSE(s.push("item52"));
    EXPECT_EQ(s.pop(), "item51");
    EXPECT_TRUE(s.push("again"));
    EXPECT_EQ(s.pop(), "again");
    s.StackClear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.pop(), "");
    EXPECT_TRUE(s.push("fresh"));
    EXPECT_EQ(s.pop(), "fresh");
}

TEST(ClsStack, InstancesAreIndependentAndKeepCopies) {
    clsStack a, b;
    std::string item = "x";
    a.push(item);
    item = "changed";
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(a.pop(), "x");
}
