// Bode_Mod1 with the real matrix library and identification routine, fed as a Bode run
// feeds it: whole-number samples, the run's options.
#include "bode/bode_mod1.h"

#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

namespace bm = tunedeck::configurator::Bode_Mod1;
namespace dlg = tunedeck::dialogs;

class BodeIdentify : public ::testing::Test {
protected:
    void SetUp() override {
        bm::test_hooks::ResetState();
        bm::test_hooks::UseLibraryFolder(std::filesystem::path(BODE_LIB_DIR));
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        EXPECT_EQ(bm::Set_Ts(0.0005), 0);
        EXPECT_EQ(bm::Set_Ka(10), 0);
        EXPECT_EQ(bm::Set_Kb(12), 0);
        EXPECT_EQ(bm::Set_Units_Type(2), 0);
    }
    void TearDown() override { bm::test_hooks::ResetState(); }

    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scoped{boxes};
};

// A drive recording of a pure gain of 3 on a +-200 count PRBS: a flat 9.54 dB, 0 degrees.
TEST_F(BodeIdentify, PlantRunGivesTheResponseAsPoints) {
    EXPECT_EQ(bm::Set_ID_Type(0), 0);
    bm::Reset_Data();
    unsigned state = 0x3FF;
    for (int i = 0; i < 1023; ++i) {
        const int in = (state & 1u) ? 200 : -200;
        state = ((state << 1) | (((state >> 9) ^ (state >> 6)) & 1u)) & 0x3FF;
        ASSERT_EQ(bm::Add_Data_Pair(in, 3 * in), 0);
    }
    bm::Run_Identification();
    EXPECT_TRUE(boxes->requestsOf<dlg::MessageBoxRequest>().empty());
    int16_t code = -1;
    EXPECT_EQ(bm::Get_Error_Code(code), 0);
    const int16_t k = bm::Get_Num_Points();
    ASSERT_EQ(k, 400);
    EXPECT_NEAR(bm::Get_Result1(1), 1 / (1023 * 0.0005), 1e-9);
    EXPECT_NEAR(bm::Get_Result1(k), 1000, 1e-9);
    for (int16_t i = 1; i <= k; ++i) {
        ASSERT_NEAR(bm::Get_Result2(i), 20 * std::log10(3.0), 1e-6) << i;
        ASSERT_NEAR(bm::Get_Result3(i), 0, 1e-6) << i;
    }
    EXPECT_EQ(bm::State().AuxValues[1], 1023 - 12);
}

// An identification that fails on its own data is a finished run with an error code and no
// points, not a failure of the module.
TEST_F(BodeIdentify, TooFewSamplesAndConstantInputComeBackAsErrorCodes) {
    struct { const char* name; int pairs; bool constant; int16_t code; } cases[] = {
        {"25 pairs for Ka 10, Kb 12", 25, false, 1},
        {"no pairs", 0, false, 1},
        {"a constant input", 1023, true, 2},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        bm::Reset_Data();
        for (int i = 0; i < c.pairs; ++i) bm::Add_Data_Pair(c.constant ? 50 : (i * 7919) % 13, i % 5);
        bm::Run_Identification();
        int16_t code = -1;
        EXPECT_EQ(bm::Get_Error_Code(code), c.code);
        EXPECT_EQ(bm::Get_Num_Points(), 0);
    }
    EXPECT_TRUE(boxes->requestsOf<dlg::MessageBoxRequest>().empty());
}

} // namespace
