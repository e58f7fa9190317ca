#include "loops/design_filter.h"

#include "comm/globals.h"

#include <gtest/gtest.h>

namespace tunedeck::configurator {
namespace {

struct DesignCase {
    int16_t type, p1, p2;
    const char* vf;
    const char* vd;
};

// The first six rows are the drive maker's reference values; the rest were computed
// independently for every type across the filter page's ranges and beyond.
const DesignCase kCases[] = {
    {0, 0, 0, "16384 0 0 14 0 0 14", "0 0 14"},
    {1, 500, 0, "8914 0 0 14 -7470 0 14", "-7470 0 14"},
    {2, 500, 500, "4850 0 0 14 -14940 3406 14", "-14940 3406 14"},
    {3, 500, 10, "16256 -22990 16256 14 -22990 16128 14", "-22990 16128 14"},
    {4, 500, 0, "9598 0 0 14 -23170 16384 14", "-23170 16384 14"},
    {7, 0, 0, "0 0 0 15 0 0 15", "0 0 15"},
    {-1, 123, 456, "0 0 0 15 0 0 15", "0 0 15"},
    {1, 20, 0, "507 0 0 14 -15877 0 14", "-15877 0 14"},
    {1, 800, 0, "11721 0 0 14 -4663 0 14", "-4663 0 14"},
    {1, 0, 0, "0 0 0 14 -16384 0 14", "-16384 0 14"},
    {2, 100, 700, "1589 0 0 14 -19459 4664 14", "-19459 4664 14"},
    {2, 20, 20, "16 0 0 14 -31755 15387 14", "-31755 15387 14"},
    {3, 120, 40, "15885 -31207 15885 14 -31207 15386 14", "-31207 15386 14"},
    // centre at a quarter of the sample rate: b1 and a1 are tiny negatives, written "0"
    {3, 1000, 200, "14144 0 14144 14 0 11904 14", "0 11904 14"},
    {4, 300, 707, "2607 0 0 14 -22191 8414 14", "-22191 8414 14"},
    {4, 800, 1000, "8385 0 0 14 -9326 1327 14", "-9326 1327 14"},
    {4, 100, -300, "212 0 0 13 -16982 9002 13", "-16982 9002 13"},
};

TEST(DesignFilter, VectorsForEveryTypeAndTheVdGlobal) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.type << "," << c.p1 << "," << c.p2);
        globals().gVdFilterVector = "old";
        auto vf = TD3Routines::DesignFilter(c.type, c.p1, c.p2);
        ASSERT_TRUE(vf.has_value());
        EXPECT_EQ(*vf, c.vf);
        EXPECT_EQ(globals().gVdFilterVector, c.vd);
        EXPECT_EQ(vf->find("-0"), std::string::npos);
        EXPECT_EQ(vf->find(".0"), std::string::npos);
    }
}

TEST(DesignFilter, IntegerFilterKeepsUnityGainAtZeroFrequency) {
    for (int16_t type : {1, 2, 4})
        for (int16_t f = 20; f <= 800; f += 37) {
            auto v = loops::DesignFilterVectors(type, f, type == 4 ? 600 : 250);
            ASSERT_TRUE(v);
            long ib0, ib1, ib2, q, ia1, ia2, q2;
            ASSERT_EQ(std::sscanf(v->vf.c_str(), "%ld %ld %ld %ld %ld %ld %ld", &ib0, &ib1, &ib2,
                                  &q, &ia1, &ia2, &q2), 7);
            EXPECT_EQ(q, q2);
            EXPECT_EQ(ib0 + ib1 + ib2, (1L << q) + ia1 + ia2) << v->vf;
        }
}

TEST(DesignFilter, NoResultLeavesTheVdGlobal) {
    const DesignCase kErrors[] = {
        {4, 500, 1001, "", ""},    // damping above 1: square root of a negative number
        {4, 500, -1001, "", ""},
        {1, -10000, 0, "", ""},    // exp grows: a scaled coefficient no longer fits 16 bits
        {2, 500, -20000, "", ""},
        {3, 500, -1000, "", ""},   // notch divisor near 0
    };
    for (const auto& c : kErrors) {
        SCOPED_TRACE(testing::Message() << c.type << "," << c.p1 << "," << c.p2);
        globals().gVdFilterVector = "-7470 0 14";
        EXPECT_FALSE(TD3Routines::DesignFilter(c.type, c.p1, c.p2).has_value());
        EXPECT_EQ(globals().gVdFilterVector, "-7470 0 14");
    }
    // exactly critical damping is still a design
    EXPECT_TRUE(TD3Routines::DesignFilter(4, 500, 1000).has_value());
}

} // namespace
} // namespace tunedeck::configurator
