/*
 * Runs the velocity limit arithmetic against a drive made of a map. The first test checks the
 * rounding of the two text helpers alone. The second builds a FakeDrive per case, hands its link
 * to ComputeSystemVelLimits, and compares every label and the list of commands sent. A variable
 * absent from the map stands for a failed read.
 */
#include "loops/velocity_limits.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tunedeck::configurator::loops {
namespace {

TEST(VelocityLimits, VospdDefaultAndQuotientText) {
    // 5000, 1000 and 24000 end on a half and go up. VMAX 1 gives -0.3, whose sign survives the
    // rounding as "-0".
    struct { double vmax; const char* text; } vospd[] = {
        {5000, "5999"}, {1000, "1199"}, {24000, "28799"}, {1, "-0"}, {2.5, "2"}, {4, "3"},
        {0, "-2"},  // -1.5: halves away from zero
    };
    for (auto c : vospd) EXPECT_EQ(VospdDefault(c.vmax), c.text) << c.vmax;

    // 0.5 and -2.5 tell the rounding rule apart: halves to even would give 0 and -2.
    struct { double q; const char* text; } quot[] = {
        {3770.6666666, "3771"}, {87890.625, "87891"}, {24000, "24000"}, {0.5, "1"},
        {-2.5, "-3"}, {180000000, "180000000"},
        // single precision first: 8388608.5 is held as 8388608 and written "8388608"
        {8388608.5, "8388608"},
        // ... and as seven significant digits: 1234567.5 prints "1234568"
        {1234567.4, "1234567"},
    };
    for (auto c : quot) EXPECT_EQ(ShowQuotient(c.q).value_or("?"), c.text) << c.q;
    // 1e300 is beyond single precision, whose largest value is about 3.4e38.
    EXPECT_FALSE(ShowQuotient(1e300).has_value());
}

// The link's functions hold a pointer to this object, so it must outlive the link and must not be
// moved while the link is in use.
struct FakeDrive {
    std::map<std::string, std::string> vars;
    std::optional<std::string> idnVmax;
    std::vector<std::string> sent;
    VelLimitLink link() {
        return {[this](const std::string& v) -> std::optional<std::string> {
                    // find, not the index operator, which would create the missing variable and
                    // turn a failed read into an empty reply.
                    auto it = vars.find(v);
                    if (it == vars.end()) return std::nullopt;
                    return it->second;
                },
                [this] { return idnVmax; },
                [this](const std::string& c) {
                    sent.push_back(c);
                    // Acts like a drive that takes the new value; other commands are only
                    // recorded.
                    if (c == "MENCRES=2048") vars["MENCRES"] = "2048";
                }};
    }
};

TEST(VelocityLimits, SystemLimitsByFeedbackKind) {
    struct Case {
        const char* name;
        int16_t controller, feedback;
        std::map<std::string, std::string> vars;
        std::optional<std::string> idn;
        // The rows list its members in order: vmax2, vlimMax, vospdMax, vb, mspeed, ev, se,
        // mbemfZero.
        SystemVelLimits want;
        std::vector<std::string> sends;
    };
    const std::optional<std::string> none;
    // The two axis cases also hold a VMAX of 1 that must not show up: controller types 1 and 2
    // take the value from idn, and with idn empty the three VMAX labels stay empty. Feedback type
    // 5 matches no kind, so ev and se stay empty as well.
    const Case cases[] = {
        {"encoder", 0, 1,
         {{"VMAX", "5000 "}, {"MBEMF", "60"}, {"VBUS", "320"}, {"MSPEED", "6000.0"},
          {"MENCRES", "2048"}},
         none,
         {"5000 ", "5000 ", "5999", "3771", "6000", "87891", none, false},
         {}},
        {"encoder MENCRES 0 repaired", 0, 1,
         {{"VMAX", "5000"}, {"MBEMF", "0"}, {"VBUS", "320"}, {"MENCRES", "0"}},
         none,
         {"5000", "5000", "5999", none, none, "87891", none, true},
         {"MENCRES=2048"}},
        {"sine encoder", 0, 2,
         {{"MBEMF", "60"}, {"MENCRES", "1024"}, {"MSININT", "256"}},
         none,
         {none, none, none, none, none, "24000", "6000", false},
         {}},
        {"sine encoder, MSININT 0", 0, 2,
         {{"MENCRES", "1024"}, {"MSININT", "0"}},
         none,
         {none, none, none, none, none, "24000", "N/A", false},
         {}},
        {"sine encoder, MENCRES unreadable", 0, 2,
         {{"MSININT", "16"}},
         none,
         {none, none, none, none, none, none, none, false},
         {}},
        {"resolver 8 poles", 0, 0, {{"MRESPOLES", "8"}}, none,
         {none, none, none, none, none, "N/A", none, false}, {}},
        {"resolver 12 poles", 0, 0, {{"MRESPOLES", "12"}}, none,
         {none, none, none, none, none, "16000", none, false}, {}},
        {"controller axis reads IDN 91", 1, 5, {{"VMAX", "1"}}, std::string("3000"),
         {"3000", "3000", "3599", none, none, none, none, false}, {}},
        {"VLSC axis reads IDN 91", 2, 0, {{"VMAX", "1"}}, none,
         {none, none, none, none, none, none, none, false}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new drive per case keeps a repaired MENCRES and the recorded commands from reaching
        // the next one.
        FakeDrive d{c.vars, c.idn, {}};
        auto got = ComputeSystemVelLimits(d.link(), c.controller, c.feedback);
        EXPECT_EQ(got.vmax2, c.want.vmax2);
        EXPECT_EQ(got.vlimMax, c.want.vlimMax);
        EXPECT_EQ(got.vospdMax, c.want.vospdMax);
        EXPECT_EQ(got.vb, c.want.vb);
        EXPECT_EQ(got.mspeed, c.want.mspeed);
        EXPECT_EQ(got.ev, c.want.ev);
        EXPECT_EQ(got.se, c.want.se);
        EXPECT_EQ(got.mbemfZero, c.want.mbemfZero);
        // Comparing the whole list also proves that nothing is sent in the cases without a zero
        // MENCRES, the unreadable one included.
        EXPECT_EQ(d.sent, c.sends);
    }
}

} // namespace
} // namespace tunedeck::configurator::loops
