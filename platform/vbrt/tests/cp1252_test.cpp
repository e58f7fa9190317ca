#include "platform/vbrt.h"

#include <gtest/gtest.h>

using namespace tunedeck::vbrt;

TEST(Cp1252, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
}

TEST(Cp1252, KnownCharacters) {
    const struct {
        const char* cp1252;
        const char* utf8;
    } cases[] = {
        {"A", "A"},
        {"\x80", "\xE2\x82\xAC"},          // euro
        {"\x81", "\xC2\x81"},              // undefined: the C1 control of the same number
        {"\x8D", "\xC2\x8D"},
        {"\x8F", "\xC2\x8F"},
        {"\x90", "\xC2\x90"},
        {"\x9D", "\xC2\x9D"},
        {"\x85", "\xE2\x80\xA6"},          // ellipsis
        {"\x8A", "\xC5\xA0"},              // S caron
        {"\x93\x94", "\xE2\x80\x9C\xE2\x80\x9D"},
        {"\x99", "\xE2\x84\xA2"},          // trade mark
        {"\x9F", "\xC5\xB8"},              // Y diaeresis
        {"\xA0", "\xC2\xA0"},
        {"\xB0", "\xC2\xB0"},              // degree
        {"\xB5", "\xC2\xB5"},              // micro
        {"\xE4", "\xC3\xA4"},
        {"\xFF", "\xC3\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8) << c.cp1252;
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
    }
}

TEST(Cp1252, BadOrUnmappableUtf8BecomesQuestionMark) {
    const struct {
        std::string utf8;
        std::string cp1252;
    } cases[] = {
        {"\xE4\xB8\xAD", "?"},              // a character the code page lacks
        {"\xC2\x80", "?"},                  // C1 control 0x80 is the euro's byte, not its own
        {"\xF0\x9F\x98\x80", "?"},          // outside the basic plane
        {"\xFF", "?"},
        {"\x80", "?"},                      // stray continuation byte
        {"\xC3", "?"},                      // truncated at the end
        {"\xC3x", "?x"},                    // truncated before an ASCII byte
        {"\xE2\x82x", "?x"},
        {"\xC0\xAF", "??"},                 // overlong
        {"\xE0\x80\xAF", "???"},
        {"\xED\xA0\x80", "???"},            // surrogate
        {"\xF4\x90\x80\x80", "????"},       // above U+10FFFF
        {"a\xC3\xA4\xFE" "b", "a\xE4?b"},
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
}
