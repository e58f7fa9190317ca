/*
 * Checks the tables that describe the SERCOS diagnostic words and the decoding of a drive's reply
 * against them. A table is looked up by its IDN and decodeDiagnostic turns the reply text into a
 * binary string, a read flag and an optional state per bit. That state has three outcomes: yes,
 * no, or empty, the last for a reserved bit or a failed read.
 */
#include "status/sercos_diag.h"

#include <gtest/gtest.h>

using namespace tunedeck::status;

namespace {
// Returns a reference into the collection diagnosticTables() hands out, so that collection must
// outlive the call. An unknown IDN throws, which fails the test that asked for it.
const DiagTable& table(int idn) {
    for (const DiagTable& t : diagnosticTables())
        if (t.idn == idn) return t;
    throw std::runtime_error("no table");
}
}  // namespace

TEST(SercosDiagnostics, TablesInScreenOrderCoverEveryBit) {
    const int idns[] = {11, 12, 13, 129, 181, 182, 14};
    const int pages[] = {0, 0, 0, 1, 1, 1, 2};
    ASSERT_EQ(diagnosticTables().size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        const DiagTable& t = diagnosticTables()[i];
        EXPECT_EQ(t.idn, idns[i]);
        EXPECT_EQ(t.page, pages[i]);
        // Tracks the first bit not yet covered. Rows must start exactly there, so a gap or an
        // overlap fails: after IDN 13's row "2-5" the next must start at 6. Ending on 16 proves
        // the whole word is covered.
        int next = 0;
        for (const DiagRow& r : t.rows) {
            EXPECT_EQ(r.firstBit, next) << t.title;
            EXPECT_EQ(r.description[0], ' ');
            next = r.lastBit + 1;
        }
        EXPECT_EQ(next, 16) << t.title;
    }
    EXPECT_EQ(bitColumnText(table(11).rows[0]), "LSB0");
    EXPECT_EQ(bitColumnText(table(13).rows[2]), "2-5");
    EXPECT_EQ(bitColumnText(table(14).rows.back()), "10-15");
    EXPECT_EQ(bitColumnText(table(11).rows[9]), "9");
}

TEST(SercosDiagnostics, RepliesDecode) {
    // Replies may be signed or unsigned: 32769 is 32768 + 1 and sets bits 15 and 0, while -32768
    // has the same top bit alone.
    struct Case {
        int idn;
        const char* reply;
        const char* value;
        std::vector<int> yes;  // live bits shown YES; every other live bit No
    } cases[] = {
        {11, "32769", "Value:  1000000000000001", {0, 15}},
        {11, "-32768", "Value:  1000000000000000", {15}},
        {11, "65535", "Value:  1111111111111111", {0, 1, 2, 4, 5, 6, 7, 8, 9, 11, 12, 13, 15}},
        {13, "65", "Value:  0000000001000001", {6}},   // bit 0 is reserved
        {14, "4", "Value:  0000000000000100", {2}},
        {12, "0", "Value:  0000000000000000", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const DiagTable& t = table(c.idn);
        const DiagDecode d = decodeDiagnostic(t, c.reply);
        EXPECT_EQ(d.valueText, c.value);
        for (int bit = 0; bit < 16; ++bit) {
            if (!t.isLive(bit)) {
                // A reserved bit has no state even when the word sets it, as bits 3, 10 and 14 of
                // IDN 11 are in 65535. The binary text still shows it as 1.
                EXPECT_FALSE(d.state[bit].has_value()) << "reserved bit " << bit;
                continue;
            }
            ASSERT_TRUE(d.state[bit].has_value()) << bit;
            const bool yes = std::find(c.yes.begin(), c.yes.end(), bit) != c.yes.end();
            EXPECT_EQ(*d.state[bit], yes) << "bit " << bit;
        }
    }
}

// A failed read, and a reply that is no number or beyond the diagnostic word, give no row a
// state.
TEST(SercosDiagnostics, FailedReadGivesNoRowAState) {
    // The whole reply must be a number in range: "12abc" fails on its tail and the row of twenty
    // nines exceeds even 64 bits.
    for (const char* reply : {kNotAvailable, "abc", "12abc", "", "99999999999999999999", "1E12"}) {
        const DiagDecode d = decodeDiagnostic(table(13), reply);
        EXPECT_EQ(d.valueText, "Value:  Not Available") << reply;
        EXPECT_FALSE(d.read) << reply;
        for (const auto& s : d.state) EXPECT_FALSE(s.has_value()) << reply;
    }
}

TEST(SercosDiagnostics, LiveBitsAndColours) {
    auto live = [](int idn) {
        std::vector<int> bits;
        for (int b = 0; b < 16; ++b)
            if (table(idn).isLive(b)) bits.push_back(b);
        return bits;
    };
    EXPECT_EQ(live(12), (std::vector<int>{0, 2, 15}));
    EXPECT_EQ(live(13), (std::vector<int>{1, 6, 15}));
    EXPECT_EQ(live(129), (std::vector<int>{0, 1, 8, 9, 12, 13, 14, 15}));
    EXPECT_EQ(live(181), (std::vector<int>{0, 1, 2, 3, 4, 5, 13, 14, 15}));
    EXPECT_EQ(live(182), (std::vector<int>{0}));
    EXPECT_EQ(live(14), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The status screen puts this colour behind a YES, as its own test checks for IDN 11 and IDN
    // 14.
    EXPECT_EQ(table(11).yesColor, 0x0000FFu);
    EXPECT_EQ(table(12).yesColor, 0x00FFFFu);
    EXPECT_EQ(table(13).yesColor, 0x00FF00u);
    EXPECT_EQ(table(129).yesColor, 0x0000FFu);
    EXPECT_EQ(table(14).yesColor, 0x00FFFFu);
}
