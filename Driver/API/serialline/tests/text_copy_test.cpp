/*
 * Checks two text helpers: a copy that cuts at a given length and ends in a NUL, and a prefix
 * comparison that ignores case.
 */
#include "text_copy.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tunedeck::vqapi;

TEST(CopyReply, CutsToLengthAndTerminates) {
    struct Case {
        const char* text;
        uint32_t len;
        const char* want;
    } cases[] = {{"hello", 10, "hello"}, {"hello", 5, "hello"}, {"hello", 3, "hel"},
                 {"hello", 0, ""},      {"", 4, ""}};
    for (const auto& k : cases) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        CopyReply(buf, k.len, k.text);
        EXPECT_STREQ(buf, k.want) << k.text << " " << k.len;
        // With "hello" and length 3 the NUL lands at index 3, so index 4 must still hold the
        // filler.
        EXPECT_EQ(buf[std::strlen(k.want) + 1], 'x') << "wrote past the NUL";
    }
}

TEST(StartsWithNoCase, ComparesOnlyThePrefix) {
    EXPECT_TRUE(StartsWithNoCase("DIR *.prg", "dir"));
    EXPECT_TRUE(StartsWithNoCase("?ErrorHistory", "?errorhistory"));
    EXPECT_FALSE(StartsWithNoCase("di", "dir"));
    EXPECT_FALSE(StartsWithNoCase("?errorhist", "?errorhistory"));
}
