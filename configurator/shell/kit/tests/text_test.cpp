// The program's one text conversion against the run-time layer's table and for every byte.
#include "kit/text.h"

#include "platform/vbrt.h"

#include <gtest/gtest.h>

using namespace tunedeck;

TEST(Cp1252, EveryByteSurvivesTheRoundTripAndMatchesTheRunTimeTable) {
    std::string all;
    // The counter is an int because an 8-bit one could never exceed 0xFF and the loop would not
    // end.
    for (int b = 0; b <= 0xFF; ++b) all += static_cast<char>(b);
    const QString shown = kit::fromCp1252(all);
    // Each byte, zero included, must become exactly one UTF-16 unit.
    ASSERT_EQ(shown.size(), 256);
    EXPECT_EQ(kit::toCp1252(shown), all);
    EXPECT_EQ(shown.toStdString(), vbrt::Cp1252ToUtf8(all));
    // Single bytes name the one that fails, which the whole-string comparison does not.
    for (int b = 0; b <= 0xFF; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(kit::toCp1252(kit::fromCp1252(one)), one) << b;
    }
}

TEST(Cp1252, TypedCharactersTheCodePageCannotHoldBecomeAQuestionMark) {
    struct Case {
        QString typed;
        std::string bytes;
    };
    // The fourth text starts with a character QString stores as two UTF-16 units; it must still
    // give one question mark.
    const Case cases[] = {
        {QStringLiteral("\u20AC 5"), "\x80 5"},
        {QStringLiteral("\u00E9t\u00E9"), "\xE9t\xE9"},
        {QStringLiteral("\u03A9"), "?"},
        {QString::fromUtf8("\xF0\x9F\x98\x80x"), "?x"},
        {QStringLiteral("\u0178\u017E"), "\x9F\x9E"},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::toCp1252(c.typed), c.bytes) << c.typed.toStdString();
}
