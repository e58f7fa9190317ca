// Bode_Mod1 against stand-in identification libraries loaded under the real name from test
// folders, and the real matrix library.
#include "bode/bode_mod1.h"
#include "standin.h"

#include "platform/dialogs.h"
#include "platform/dynlib.h"
#include "platform/vbrt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace {

namespace bm = tunedeck::configurator::Bode_Mod1;
namespace dlg = tunedeck::dialogs;
namespace dynlib = tunedeck::dynlib;
namespace vbrt = tunedeck::vbrt;

class BodeModule : public ::testing::Test {
public:
    void SetUp() override {
        // The matrix library comes from a folder that holds nothing else, so a folder
        // without an identification library really has none to offer.
        ::setenv("TUNEDECK_LIBRARY_PATH", BODE_MATLIB_DIR, 1);
        bm::test_hooks::ResetState();
        bm::test_hooks::UseLibraryFolder(std::filesystem::path(BODE_STANDIN_DIR));
        standin_ = dynlib::Library::load("GLS206.DLL", std::filesystem::path(BODE_STANDIN_DIR));
        ASSERT_TRUE(standin_) << dynlib::lastError();
        matlib_ = dynlib::Library::load("matlib4.dll", std::filesystem::path(BODE_MATLIB_DIR));
        ASSERT_TRUE(matlib_) << dynlib::lastError();
        gls = standin_.entry<StandinState*()>("standin_state")();
        *gls = StandinState{};
        mtCountM = matlib_.entry<std::int32_t()>("mtCountM");
        mtInitM = matlib_.entry<std::int32_t()>("mtInitM");
        mtExitM = matlib_.entry<std::int32_t()>("mtExitM");
        mtCreate = matlib_.entry<std::int32_t(std::int32_t, std::int32_t, std::int32_t)>(
            "mtCreateDoubleMatrix");
        mtGetN = matlib_.entry<std::int32_t(std::int32_t)>("mtGetN");
        // The release checks later expect a count of exactly 1, which only means something when no
        // matrix is alive at the start.
        ASSERT_EQ(mtCountM(), 0);
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
    }
    // The module's state is global and outlives the fixture object, so inputs, results and loaded
    // libraries are dropped here rather than left for the next test.
    void TearDown() override { bm::test_hooks::ResetState(); }

    // Every setter given a distinct value inside its range, and three pairs.
    static void fillValid() {
        bm::Set_ID_Type(2);
        bm::Set_In_Var(1);
        bm::Set_Out_Var(2);
        bm::Set_Ts(0.002);
        bm::Set_MotorType(1);
        bm::Set_Units(1);
        bm::Set_DIPeak(1500);
        bm::Set_VLIM(12000);
        bm::Set_Feedback(2);
        bm::Set_MRESPOLES(8);
        // Too large for 16 bits, so this value arrives intact only if the whole path from setter
        // to matrix keeps 32 bits.
        bm::Set_MENCRES(9999999);
        bm::Set_PRBPARAM3(3);
        bm::Set_MPITCH(42);
        bm::Set_MSININT(256);
        // Kb goes to option 1 and Ka to option 2, so the options row handed over starts 12, 10.
        bm::Set_Kb(12);
        bm::Set_Ka(10);
        bm::Set_Deriv_Flag(1);
        bm::Set_Integ_Flag(1);
        bm::Set_Units_Type(2);
        bm::Reset_Data();
        // The smallest 32-bit value is written as a subtraction because 2147483648 on its own does
        // not fit an int. With the largest value two lines down, it shows that both extremes pass
        // through the double matrices unchanged.
        bm::Add_Data_Pair(-2147483647 - 1, 7);
        bm::Add_Data_Pair(5, -6);
        bm::Add_Data_Pair(2147483647, 0);
    }

    std::vector<dlg::MessageBoxRequest> shown() const {
        return boxes->requestsOf<dlg::MessageBoxRequest>();
    }

    // Runs `run` while this test holds the matrix library open with a matrix of its own:
    // the run must release every matrix it made and end the library exactly as often as it
    // started it.
    void expectEverythingReleased(const std::function<void()>& run) {
        // This start is the test's own and stays open across the run, so the run's start and end
        // are nested inside it and an end too many shows up in the checks below.
        mtInitM();
        const std::int32_t mine = mtCreate(1, 1, 0);
        run();
        EXPECT_EQ(mtCountM(), 1) << "only the test's own matrix is left";
        // A live 1 by 1 matrix answers 1 and a dead handle answers -1, so a 1 here proves the
        // library is still started.
        EXPECT_EQ(mtGetN(mine), 1) << "the run ended the library more often than it started it";
        // If the run balanced its own start, this is the last end: it takes the test's matrix with
        // it, although nobody destroyed that matrix, and the handle then answers -1.
        mtExitM();
        EXPECT_EQ(mtGetN(mine), -1) << "the run left the library started";
        EXPECT_EQ(mtCountM(), 0);
    }

    // Must be declared before `scoped`, which is initialised from it; members are built in
    // declaration order.
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scoped{boxes};
    dynlib::Library standin_, matlib_;
    StandinState* gls = nullptr;
    std::int32_t (*mtCountM)() = nullptr;
    std::int32_t (*mtInitM)() = nullptr;
    std::int32_t (*mtExitM)() = nullptr;
    std::int32_t (*mtCreate)(std::int32_t, std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*mtGetN)(std::int32_t) = nullptr;
};

// ---- setters --------------------------------------------------------------------------------

TEST_F(BodeModule, SettersTakeTheirRangeWithBothBoundsAndKeepTheOldValueOtherwise) {
    // A reference to the live state, not a copy, so each later read sees what the setter just did.
    const auto& s = bm::State();
    struct Setter {
        const char* name;
        // long carries the arguments of both the 16-bit setters and the 32-bit Set_MENCRES, so one
        // table can hold them all.
        std::function<int16_t(long)> set;
        long low, high;
        std::function<long()> field;
    };
    // The index is captured by value because the returned lambda outlives the call that made it; a
    // reference to `i` would dangle.
    auto p = [&](int i) { return [&s, i] { return long{s.ParamVector[i]}; }; };
    auto o = [&](int i) { return [&s, i] { return long{s.OptionVector[i]}; }; };
    // The cast loses nothing for the values tried: they run from -1 (a low bound of 0, less one)
    // to 20001 (Set_VLIM's high bound plus one).
    auto w16 = [](int16_t (*f)(int16_t)) { return [f](long v) { return f(static_cast<int16_t>(v)); }; };
    const Setter setters[] = {
        {"Set_ID_Type", w16(bm::Set_ID_Type), 0, 7, [&] { return long{s.IdType}; }},
        {"Set_In_Var", w16(bm::Set_In_Var), 1, 9, [&] { return long{s.InVarCode}; }},
        {"Set_Out_Var", w16(bm::Set_Out_Var), 1, 9, [&] { return long{s.OutVarCode}; }},
        {"Set_MotorType", w16(bm::Set_MotorType), 0, 2, p(1)},
        {"Set_Units", w16(bm::Set_Units), 0, 1, p(2)},
        {"Set_DIPeak", w16(bm::Set_DIPeak), 0, 2000, p(3)},
        {"Set_VLIM", w16(bm::Set_VLIM), 0, 20000, p(4)},
        {"Set_Feedback", w16(bm::Set_Feedback), 0, 2, p(5)},
        {"Set_MRESPOLES", w16(bm::Set_MRESPOLES), 0, 200, p(6)},
        {"Set_MENCRES", [](long v) { return bm::Set_MENCRES(static_cast<int32_t>(v)); }, 0, 10000000, p(7)},
        {"Set_PRBPARAM3", w16(bm::Set_PRBPARAM3), 1, 3, p(8)},
        {"Set_MPITCH", w16(bm::Set_MPITCH), 1, 300, p(9)},
        {"Set_MSININT", w16(bm::Set_MSININT), 1, 256, p(10)},
        {"Set_Kb", w16(bm::Set_Kb), 3, 15, o(1)},
        {"Set_Ka", w16(bm::Set_Ka), 1, 13, o(2)},
        {"Set_Deriv_Flag", w16(bm::Set_Deriv_Flag), 0, 1, o(3)},
        {"Set_Integ_Flag", w16(bm::Set_Integ_Flag), 0, 1, o(4)},
        {"Set_Units_Type", w16(bm::Set_Units_Type), 0, 2, o(5)},
    };
    for (const auto& st : setters) {
        SCOPED_TRACE(st.name);
        // The start-up 0 need not be a value the setter takes: Set_Kb accepts 3..15, yet its field
        // reads 0 until the first accepted call.
        EXPECT_EQ(st.field(), 0) << "every value starts at 0";
        EXPECT_EQ(st.set(st.low), 0);
        EXPECT_EQ(st.field(), st.low);
        EXPECT_EQ(st.set(st.high), 0);
        EXPECT_EQ(st.field(), st.high);
        // Both refusals come after the high bound was stored, so the value to be kept is known.
        // For Set_Kb, 3 and 15 are taken, 2 and 16 are refused, and the field stays 15.
        EXPECT_EQ(st.set(st.low - 1), 1);
        EXPECT_EQ(st.field(), st.high) << "a refused value keeps the old one";
        EXPECT_EQ(st.set(st.high + 1), 1);
        EXPECT_EQ(st.field(), st.high);
    }

    struct { double seconds; int16_t result; } ts[] = {
        {0.0005, 0}, {5, 0}, {0.0004999, 0}, {0.0004, 1}, {0.0004998, 1}, {5.0001, 1}, {-1, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1}, {std::numeric_limits<double>::infinity(), 1}};
    // Follows the last accepted time. The third row stores 0.0004999, and the refusals after it,
    // not-a-number and infinity included, must all leave exactly that.
    double kept = 0;
    for (auto [seconds, result] : ts) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(bm::Set_Ts(seconds), result);
        if (result == 0) kept = seconds;
        EXPECT_EQ(s.SampleTime, kept);
    }
    EXPECT_TRUE(shown().empty()) << "setters never show anything";
}

// ---- pairs ---------------------------------------------------------------------------------

TEST_F(BodeModule, HoldsUpTo1023PairsAndEachLandsInItsRow) {
    bm::Reset_Data();
    // The module's count is the next free slot: 1 after Reset_Data and 1024 after 1023 pairs,
    // which is past the limit, so the next pair is refused.
    for (int i = 1; i <= 1023; ++i) ASSERT_EQ(bm::Add_Data_Pair(i * 3, -i), 0) << i;
    EXPECT_EQ(bm::Add_Data_Pair(1, 1), 1) << "the 1024th pair";
    // A second refusal shows that the first one did not move the count.
    EXPECT_EQ(bm::Add_Data_Pair(1, 1), 1);
    bm::Run_Identification();
    ASSERT_EQ(gls->calls, 1);
    const StandinMatrix& in = gls->inputs[1];
    const StandinMatrix& out = gls->inputs[3];
    ASSERT_EQ(in.rows, 1023);
    ASSERT_EQ(in.columns, 1);
    ASSERT_EQ(out.rows, 1023);
    for (int i = 1; i <= 1023; ++i) {
        ASSERT_EQ(in.at(i, 1), i * 3) << i;
        ASSERT_EQ(out.at(i, 1), -i) << i;
    }

    // Reset_Data empties the buffer; with no pairs the data matrices have no rows.
    bm::Reset_Data();
    bm::Run_Identification();
    // The call count adds up over the runs of a test, while `inputs` describes the latest call.
    ASSERT_EQ(gls->calls, 2);
    EXPECT_EQ(gls->inputs[1].rows, 0);
    EXPECT_EQ(gls->inputs[1].columns, 1);
    EXPECT_EQ(gls->inputs[3].rows, 0);
    EXPECT_TRUE(shown().empty());
}

// At program start the buffer is empty too: the first pair goes to row 1 even before any
// Reset_Data, instead of into the unused slot 0.
TEST_F(BodeModule, APairAddedBeforeAnyResetLandsInRowOne) {
    // After ResetState the count is 0, not 1 as after Reset_Data; Add_Data_Pair raises it to 1
    // before storing, so two pairs give a count of 3 and two rows.
    EXPECT_EQ(bm::Add_Data_Pair(11, 22), 0);
    EXPECT_EQ(bm::Add_Data_Pair(33, 44), 0);
    bm::Run_Identification();
    ASSERT_EQ(gls->calls, 1);
    EXPECT_EQ(gls->inputs[1].values, (std::vector<double>{11, 33}));
    EXPECT_EQ(gls->inputs[3].values, (std::vector<double>{22, 44}));
}

// ---- the call and the results ----------------------------------------------------------------

TEST_F(BodeModule, HandsOverEightMatricesInCallOrderAndReadsTheFiveResults) {
    fillValid();
    gls->k = 3;
    gls->errorValue = 2;
    gls->aux[0] = 0.125;
    gls->aux[1] = 3;
    expectEverythingReleased([] { bm::Run_Identification(); });
    EXPECT_TRUE(shown().empty());
    ASSERT_EQ(gls->calls, 1);
    ASSERT_EQ(gls->inputs.size(), 8u);

    // type, In data, In code, Out data, Out code, Ts, parameters, options.
    struct Expected { int rows, columns; std::vector<double> values; } expected[] = {
        {1, 1, {2}},
        {3, 1, {-2147483648.0, 5, 2147483647}},
        {1, 1, {1}},
        {3, 1, {7, -6, 0}},
        {1, 1, {2}},
        {1, 1, {0.002}},
        {1, 10, {1, 1, 1500, 12000, 2, 8, 9999999, 3, 42, 256}},
        {1, 5, {12, 10, 1, 1, 2}},
    };
    for (int a = 0; a < 8; ++a) {
        SCOPED_TRACE(testing::Message() << "argument " << a + 1);
        EXPECT_EQ(gls->inputs[a].rows, expected[a].rows);
        EXPECT_EQ(gls->inputs[a].columns, expected[a].columns);
        EXPECT_EQ(gls->inputs[a].values, expected[a].values);
    }
    // Every handle given and made was destroyed.
    for (const auto& m : gls->inputs) EXPECT_EQ(mtGetN(m.handle), -1);
    for (std::int32_t h : gls->outputs) EXPECT_EQ(mtGetN(h), -1);

    EXPECT_EQ(bm::Get_Num_Points(), 3);
    // Each result has its own formula, so a mix-up between the three output matrices, or an index
    // off by one, cannot pass.
    for (int16_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(bm::Get_Result1(i), 10.0 * i);
        EXPECT_EQ(bm::Get_Result2(i), -1.0 * i);
        EXPECT_EQ(bm::Get_Result3(i), 1000.0 + i);
    }
    EXPECT_EQ(bm::Get_Result1(0), 0) << "slot 0 stays empty";
    EXPECT_EQ(bm::State().AuxValues[0], 0.125);
    EXPECT_EQ(bm::State().AuxValues[1], 3);
    // Starts at a value the run does not produce, so the check below proves the reference was
    // written as well as the return value.
    int16_t code = -9;
    EXPECT_EQ(bm::Get_Error_Code(code), 2);
    EXPECT_EQ(code, 2);
}

// A run that starts with Clear_Inputs hands over nothing of the run before: a value its
// setter refuses is the start-up value, and there are no pairs until it adds its own.
TEST_F(BodeModule, ClearedInputsHandOverNothingOfTheRunBefore) {
    // Loads every input with a value other than 0 first, so anything Clear_Inputs missed would
    // show as a nonzero element in the second call.
    fillValid();
    bm::Run_Identification();
    ASSERT_EQ(gls->calls, 1);
    bm::Clear_Inputs();
    // 0 lies below the range of both setters, so each refuses it and the cleared 0 is what gets
    // handed over.
    EXPECT_EQ(bm::Set_Ts(0), 1);
    EXPECT_EQ(bm::Set_MSININT(0), 1);
    bm::Run_Identification();
    ASSERT_EQ(gls->calls, 2);
    ASSERT_EQ(gls->inputs.size(), 8u);
    // Row counts in argument order; the two zeros are the In and Out data, which have no elements
    // for the loop to compare.
    const int rows[] = {1, 0, 1, 0, 1, 1, 1, 1};
    for (int a = 0; a < 8; ++a) {
        SCOPED_TRACE(testing::Message() << "argument " << a + 1);
        EXPECT_EQ(gls->inputs[a].rows, rows[a]);
        for (double v : gls->inputs[a].values) EXPECT_EQ(v, 0);
    }
}

TEST_F(BodeModule, ResultSlotsReachEightHundredAndNoFurther) {
    gls->k = 800;
    bm::Reset_Data();
    bm::Run_Identification();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(bm::Get_Num_Points(), 800);
    EXPECT_EQ(bm::Get_Result1(800), 8000);
    EXPECT_EQ(bm::Get_Result3(800), 1800);
    for (int16_t bad : {int16_t{801}, int16_t{-1}, int16_t{32767}}) {
        EXPECT_THROW(bm::Get_Result1(bad), bm::SubscriptOutOfRange) << bad;
        EXPECT_THROW(bm::Get_Result2(bad), bm::SubscriptOutOfRange) << bad;
        EXPECT_THROW(bm::Get_Result3(bad), bm::SubscriptOutOfRange) << bad;
    }
}

TEST_F(BodeModule, NoResultPointsIsARunWithoutPoints) {
    gls->k = 5;
    bm::Reset_Data();
    bm::Run_Identification();
    // Five points are on record before the empty run, so the 0 expected later shows that old
    // points were dropped.
    ASSERT_EQ(bm::Get_Num_Points(), 5);
    gls->k = 0;
    gls->errorValue = 1;
    // A column count of 0 is a valid result: the reading loop does not run and no failure is
    // raised. Only a negative count makes the run fail.
    expectEverythingReleased([] { bm::Run_Identification(); });
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(bm::Get_Num_Points(), 0);
    int16_t code = 0;
    EXPECT_EQ(bm::Get_Error_Code(code), 1);
}

TEST_F(BodeModule, ErrorCodeRoundsHalfToEvenAndRaisesOutsideSixteenBits) {
    // Ties go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4 and -2.5 becomes -2.
    struct { double value; int16_t code; } rounds[] = {
        {2.5, 2}, {3.5, 4}, {-1, -1}, {-2.5, -2}, {0.49, 0}, {32767, 32767}, {-32768, -32768}};
    for (auto [value, expected] : rounds) {
        SCOPED_TRACE(value);
        gls->errorValue = value;
        bm::Run_Identification();
        int16_t code = 99;
        EXPECT_EQ(bm::Get_Error_Code(code), expected);
        EXPECT_EQ(code, expected);
    }
    // 32767.5 is a tie that rounds up to the even 32768, one past the 16-bit maximum, so it
    // overflows although its whole part fits.
    for (double value : {40000.0, -32769.0, 32767.5, std::nan("")}) {
        SCOPED_TRACE(value);
        gls->errorValue = value;
        bm::Run_Identification();
        int16_t code = 99;
        EXPECT_THROW(bm::Get_Error_Code(code), vbrt::Overflow);
        // The conversion throws before the reference is assigned, so the caller's variable keeps
        // its 99.
        EXPECT_EQ(code, 99);
    }
    // The run stores the error value unrounded and succeeds; the overflow arises only in the
    // getter, outside the run's own catch, so no box appears.
    EXPECT_TRUE(shown().empty());
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(BodeModule, AFailedRunShowsItsBoxReleasesEverythingAndKeepsNoPoints) {
    struct Case {
        const char* name;
        std::function<void(BodeModule&)> arrange;
        std::string text;
    };
    // The first three cases fail while results are read, after the outputs were requested: point
    // 801 has no slot, 40000 does not fit the 16-bit count, and a missing matrix reports a
    // negative one. The last two fail before the identification is called, when only the eight
    // inputs exist.
    const Case cases[] = {
        {"801 result points", [](BodeModule& t) { t.gls->k = 801; },
         "Error Description Subscript out of range"},
        {"more points than 16 bits count", [](BodeModule& t) { t.gls->k = 40000; },
         "Error Description Overflow"},
        {"no first output", [](BodeModule& t) { t.gls->noOutput1 = true; },
         "Error Description gls_8_5 returned no result matrix"},
        {"no entry point", [](BodeModule&) {
             // Changing the folder also releases the module's libraries, which forces a fresh load
             // from the new folder at the next run.
             bm::test_hooks::UseLibraryFolder(std::filesystem::path(BODE_NOENTRY_DIR));
         },
         "Error Description Can't find DLL entry point gls_8_5 in GLS206.DLL"},
        // Last: the test's own hold on the stand-in goes too, so nothing is left loaded
        // under that name.
        {"no identification library", [](BodeModule& t) {
             bm::test_hooks::UseLibraryFolder(std::filesystem::path(BODE_MATLIB_DIR));
             // The pointer leads into the library released on the next line, so it is cleared
             // first. The loop writes through it at the start of each case, another reason this
             // case has to be last.
             t.gls = nullptr;
             t.standin_.free();
         },
         "Error Description File not found: GLS206.DLL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the boxes of earlier cases, so that exactly one is expected below.
        boxes->reset();
        bm::test_hooks::UseLibraryFolder(std::filesystem::path(BODE_STANDIN_DIR));
        *gls = StandinState{};
        fillValid();
        gls->k = 4;
        // Leaves four points and a finished run's error code behind, so the checks after the
        // failure can tell cleared results from stale ones.
        bm::Run_Identification();
        ASSERT_EQ(bm::Get_Num_Points(), 4) << "a good run first";

        c.arrange(*this);
        // The failed run never reaches its own Free_Matrices call, so this checks the release done
        // when the run object is destroyed by the exception.
        expectEverythingReleased([] { bm::Run_Identification(); });
        EXPECT_EQ(bm::Get_Num_Points(), 0) << "no points of the old or the failed run";
        int16_t code = 0;
        EXPECT_EQ(bm::Get_Error_Code(code), bm::kIdentificationFailed) << "not the good run's code";
        const auto b = shown();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].icon, dlg::Icon::Critical);
        EXPECT_EQ(b[0].buttons, dlg::Buttons::OK);
        EXPECT_EQ(b[0].title, "") << "the program's own title";
        EXPECT_EQ(b[0].text, c.text);
    }
}

} // namespace
