// The Bode page's PRBPARAM fields, presets and record rates, table by table.
#include "tuning/bode_texts.h"

#include <gtest/gtest.h>

namespace tunedeck::tuning {
namespace {

TEST(BodeTexts, PrbParamSplitsIntoSixFieldsAndBack) {
    const auto f = splitPrbParam("127 100 \"ICMD 1 512 0");
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, (PrbFields{"127", "100", "ICMD", "1", "512", "0"}));
    EXPECT_EQ(prbParamCommand(*f), "PRBPARAM 127 100 \"ICMD 1 512 0");
    // Each field is trimmed before it is joined, so " 2 " becomes 2 and the command keeps single
    // spaces whatever blanks the caller leaves.
    EXPECT_EQ(prbParamCommand({" 2 ", "30", "VCMD ", "4", "1024", " 1"}), "PRBPARAM 2 30 \"VCMD 4 1024 1");
    // Runs of blanks, a blank after the quote and a trailing CR LF are all dropped by the split;
    // the quote itself belongs to no field and is put back by prbParamCommand.
    const auto g = splitPrbParam("  511   55  \"VF  2 64   1 \r\n");
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (PrbFields{"511", "55", "VF", "2", "64", "1"}));
    // Fewer than six fields: nothing to build a command from.
    for (const char* r : {"", "127", "127 100 \"ICMD 1 512", "E01 Syntax Error", "127 100 \" 1 512 0"})
        EXPECT_FALSE(splitPrbParam(r)) << r;
}

TEST(BodeTexts, LoopPresets) {
    EXPECT_STREQ(bodeLoopPreset(0).out, "PFB");
    EXPECT_STREQ(bodeLoopPreset(1).injection, "VCMD");
    EXPECT_EQ(bodeLoopPreset(1).injectionCode, 2);
    EXPECT_STREQ(bodeLoopPreset(2).in, "PRB");
    EXPECT_FALSE(bodeLoopPreset(2).derivative);
}

TEST(BodeTexts, RecordRatesToTheHalfMillisecond) {
    // Rates go to the nearest 0.0005 step: 0.00074 is 1.48 steps and gives 0.0005, while 0.00075
    // is 1.5 steps and gives 0.0010. 20 is cut to 5, and zero, negatives and words fall to 0.0005.
    const struct {
        const char *text, *rate;
    } cases[] = {{"0.002", "0.0020"}, {"0.0005", "0.0005"}, {"0.00074", "0.0005"}, {"0.00075", "0.0010"},
                 {"20", "5.0000"},    {"0", "0.0005"},      {"-3", "0.0005"},     {"abc", "0.0005"},
                 {".0125", "0.0125"}};
    for (const auto& c : cases) EXPECT_EQ(normalisedRate(c.text), c.rate) << c.text;
}

TEST(BodeTexts, NumericTexts) {
    // Exponents count as numbers here, unlike in isOneNumber of the motion texts, which refuses
    // 1e3.
    for (const char* t : {"5", " 12.25 ", "-1", "+3", ".5", "5.", "1e3", "2E-2"}) EXPECT_TRUE(isNumericText(t)) << t;
    for (const char* t : {"", " ", "abc", "5x", "1e", ".", "-", "1 2", "1,5"}) EXPECT_FALSE(isNumericText(t)) << t;
}

} // namespace
} // namespace tunedeck::tuning
