/*
 * Checks the string functions, which count characters from 1 and treat each byte as one
 * Windows-1252 character. Out-of-range arguments fall into two groups: lengths and positions past
 * the end are tolerated and give shorter or empty results, while negative counts and a position of
 * 0 raise InvalidCall.
 */
#include "platform/vbrt.h"

#include <gtest/gtest.h>

using namespace tunedeck::vbrt;

TEST(Strings, LeftRightMid) {
    EXPECT_EQ(Left("VLTDW", 3), "VLT");
    EXPECT_EQ(Left("VLTDW", 0), "");
    EXPECT_EQ(Left("VL", 10), "VL");
    EXPECT_EQ(Right("VLTDW", 2), "DW");
    EXPECT_EQ(Right("VL", 10), "VL");
    EXPECT_EQ(Right("VL", 0), "");
    EXPECT_EQ(Mid("abcdef", 3), "cdef");
    EXPECT_EQ(Mid("abcdef", 3, 2), "cd");
    EXPECT_EQ(Mid("abcdef", 6, 5), "f");
    EXPECT_EQ(Mid("abcdef", 7), "");
    EXPECT_EQ(Mid("abcdef", 100, 1), "");
    EXPECT_EQ(Mid("abcdef", 1, 0), "");
    // The length is given explicitly so that the NUL is part of the text; Mid must return it like
    // any other character.
    EXPECT_EQ(Mid(std::string("a\0b", 3), 2, 1), std::string("\0", 1));
}

TEST(Strings, BadArgumentsRaiseInvalidCall) {
    EXPECT_THROW(Left("abc", -1), InvalidCall);
    EXPECT_THROW(Right("abc", -1), InvalidCall);
    EXPECT_THROW(Mid("abc", 0), InvalidCall);
    EXPECT_THROW(Mid("abc", 1, -1), InvalidCall);
    EXPECT_THROW(InStr(0, "abc", "a"), InvalidCall);
    EXPECT_THROW(Space(-1), InvalidCall);
    EXPECT_THROW(String(-1, 'x'), InvalidCall);
    // A text argument supplies only its first character, so an empty one has nothing to repeat;
    // Asc fails on empty text for the same reason.
    EXPECT_THROW(String(3, ""), InvalidCall);
    EXPECT_THROW(Chr(256), InvalidCall);
    EXPECT_THROW(Chr(-1), InvalidCall);
    EXPECT_THROW(Asc(""), InvalidCall);
}

// The result counts from the beginning of the text, not from the start position: searching
// "abcabc" for "bc" from 3 gives 5. An empty search text is found at the start position itself,
// unless the searched text is empty too, which gives 0. Text comparison ignores case for accented
// letters as well.
TEST(Strings, InStr) {
    const struct {
        long start;
        const char* text;
        const char* find;
        Compare compare;
        long expected;
    } cases[] = {
        {1, "IP:10.0.0.5 DEBUG", "IP:", Compare::Binary, 1},
        {1, "-x ip:1.2.3.4", "IP:", Compare::Binary, 0},
        {1, "-x ip:1.2.3.4", "IP:", Compare::Text, 4},
        {1, "abcabc", "bc", Compare::Binary, 2},
        {3, "abcabc", "bc", Compare::Binary, 5},
        {6, "abcabc", "bc", Compare::Binary, 0},
        {7, "abcabc", "c", Compare::Binary, 0},
        {1, "abc", "", Compare::Binary, 1},
        {2, "abc", "", Compare::Binary, 2},
        {1, "", "", Compare::Binary, 0},
        {1, "", "a", Compare::Binary, 0},
        {1, "stra\xDF" "e", "\xC4", Compare::Text, 0},
        {1, "\xE9t\xE9", "\xC9T", Compare::Text, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InStr(c.start, c.text, c.find, c.compare), c.expected) << c.text << " / " << c.find;
    EXPECT_EQ(InStr("a>b", ">"), 2);
}

TEST(Strings, TrimOnlyBlanks) {
    EXPECT_EQ(LTrim("  a b  "), "a b  ");
    EXPECT_EQ(RTrim("  a b  "), "  a b");
    EXPECT_EQ(Trim("  a b  "), "a b");
    EXPECT_EQ(Trim("\ta\t"), "\ta\t");
    EXPECT_EQ(Trim("    "), "");
    EXPECT_EQ(Trim(""), "");
}

// Shifting a letter by 0x20 is not enough: that would turn the divide sign 0xF7 into the multiply
// sign 0xD7, and 0xFF into sharp s instead of 0x9F.
TEST(Strings, CaseMappingFollowsWindows1252) {
    EXPECT_EQ(UCase("abc XYZ 123"), "ABC XYZ 123");
    EXPECT_EQ(LCase("ABC xyz 123"), "abc xyz 123");
    // accented letters, s/z caron, oe, y diaeresis; sharp s, micro, multiply/divide unchanged
    EXPECT_EQ(UCase("\xE0\xE9\xFE\x9A\x9C\x9E\xFF\xDF\xB5\xF7"), "\xC0\xC9\xDE\x8A\x8C\x8E\x9F\xDF\xB5\xF7");
    EXPECT_EQ(LCase("\xC0\xC9\xDE\x8A\x8C\x8E\x9F\xD7"), "\xE0\xE9\xFE\x9A\x9C\x9E\xFF\xD7");
    // Going up and down again must lose nothing for any byte, including those without an
    // upper-case partner.
    for (int b = 0; b < 256; ++b) {
        const std::string s(1, static_cast<char>(b));
        EXPECT_EQ(LCase(UCase(LCase(s))), LCase(s)) << b;
    }
}

TEST(Strings, SpaceStringChrAsc) {
    EXPECT_EQ(Space(3), "   ");
    EXPECT_EQ(Space(0), "");
    EXPECT_EQ(String(4, '='), "====");
    EXPECT_EQ(String(2, "xyz"), "xx");
    EXPECT_EQ(Chr(13), "\r");
    EXPECT_EQ(Chr(0), std::string(1, '\0'));
    EXPECT_EQ(Chr(128), "\x80");
    EXPECT_EQ(Asc("A"), 65);
    // Bytes from 0x80 up must come back as 128 to 255, not as the negative numbers a signed char
    // would give.
    EXPECT_EQ(Asc("\xFF"), 255);
    EXPECT_EQ(Asc("\x80x"), 128);
    for (int code = 0; code < 256; ++code) EXPECT_EQ(Asc(Chr(code)), code);
}

TEST(Strings, Replace) {
    EXPECT_EQ(Replace("a,b,,c", ",", ";"), "a;b;;c");
    // The search runs from the left and resumes behind each match, so the first two letters become
    // "b" and the last one stays.
    EXPECT_EQ(Replace("aaa", "aa", "b"), "ba");
    EXPECT_EQ(Replace("abc", "", "x"), "abc");
    EXPECT_EQ(Replace("abc", "abc", ""), "");
    // The replacement contains the search text, so inserted text must not be searched again, or
    // this would never end.
    EXPECT_EQ(Replace("x\ny\n", "\n", "\r\n"), "x\r\ny\r\n");
}

// Each separator adds one item, so empty items at either end or in between are kept and "," gives
// two. Empty text is the exception and gives no items at all, while an empty separator leaves the
// text whole.
TEST(Strings, Split) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("A1,A2,A3", ","), (V{"A1", "A2", "A3"}));
    EXPECT_EQ(Split(" A1, A2", ","), (V{" A1", " A2"}));
    EXPECT_EQ(Split("a,,b,", ","), (V{"a", "", "b", ""}));
    EXPECT_EQ(Split("", ","), V{});
    EXPECT_EQ(Split(",", ","), (V{"", ""}));
    EXPECT_EQ(Split("a b", ""), V{"a b"});
    EXPECT_EQ(Split("1 2  3"), (V{"1", "2", "", "3"}));
    EXPECT_EQ(Split("a<>b<>c", "<>"), (V{"a", "b", "c"}));
}
