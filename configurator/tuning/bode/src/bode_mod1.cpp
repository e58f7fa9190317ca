#include "bode/bode_mod1.h"

#include "platform/dialogs.h"
#include "platform/dynlib.h"
#include "platform/vbrt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tunedeck::configurator::Bode_Mod1 {

namespace {

using MTHANDLE = std::int32_t;

// A failure of the run, with the description its box shows.
struct RunFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

BodeModuleState gState;

template <class T>
int16_t store(T& field, std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low || value > high) return 1;
    field = static_cast<T>(value);
    return 0;
}

// ---- the two libraries, loaded at their first call -----------------------------------------

// One library loaded by its original name, with entry points found at their first call.
class OutsideLibrary {
public:
    explicit OutsideLibrary(const char* name) : name_(name) {}

    template <class Fn>
    Fn* entry(const char* entryName) {
        if (!lib_) {
            lib_ = dynlib::Library::load(name_, folder_);
            if (!lib_) throw RunFailure(std::string("File not found: ") + name_);
        }
        void* p = lib_.symbol(entryName);
        if (!p) {
            throw RunFailure(std::string("Can't find DLL entry point ") + entryName + " in " + name_);
        }
        return reinterpret_cast<Fn*>(p);
    }

    // Loads the library now (once); a failure throws as an entry point would.
    void ensureLoaded() {
        if (!lib_) {
            lib_ = dynlib::Library::load(name_, folder_);
            if (!lib_) throw RunFailure(std::string("File not found: ") + name_);
        }
    }

    void release(std::optional<std::filesystem::path> folder) {
        lib_.free();
        folder_ = std::move(folder);
    }

private:
    const char* name_;
    std::optional<std::filesystem::path> folder_;
    dynlib::Library lib_;
};

OutsideLibrary& matlib() {
    static OutsideLibrary lib("matlib4.dll");
    return lib;
}
OutsideLibrary& glsLib() {
    static OutsideLibrary lib("GLS206.DLL");
    return lib;
}

using VoidFn = std::int32_t();
using CreateFn = MTHANDLE(std::int32_t, std::int32_t, std::int32_t);
using SetFn = std::int32_t(MTHANDLE, std::int32_t, std::int32_t, const double*);
using GetFn = std::int32_t(MTHANDLE, std::int32_t, std::int32_t, double*);
using HandleFn = std::int32_t(MTHANDLE);
using GlsFn = std::int32_t(MTHANDLE, MTHANDLE, MTHANDLE, MTHANDLE, MTHANDLE, MTHANDLE, MTHANDLE,
                           MTHANDLE, MTHANDLE*, MTHANDLE*, MTHANDLE*, MTHANDLE*, MTHANDLE*);

void mtInitM() { matlib().entry<VoidFn>("mtInitM")(); }
void mtExitM() { matlib().entry<VoidFn>("mtExitM")(); }
MTHANDLE mtCreateDoubleMatrix(std::int32_t rows, std::int32_t columns) {
    return matlib().entry<CreateFn>("mtCreateDoubleMatrix")(rows, columns, 0);
}
void mtSetR(MTHANDLE h, std::int32_t row, std::int32_t column, double value) {
    matlib().entry<SetFn>("mtSetR")(h, row, column, &value);
}
double mtGetR(MTHANDLE h, std::int32_t row, std::int32_t column) {
    double value = 0;
    matlib().entry<GetFn>("mtGetR")(h, row, column, &value);
    return value;
}
std::int32_t mtGetN(MTHANDLE h) { return matlib().entry<HandleFn>("mtGetN")(h); }
void mtDestroyMatrix(MTHANDLE h) { matlib().entry<HandleFn>("mtDestroyMatrix")(h); }

// ---- one run -----------------------------------------------------------------------------

// The matrices of one run. Whatever way the run ends, Free_Matrices runs for what was made
// and the library started by Build_Matrices is ended.
class Run {
public:
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // A run that ended early releases what it made, each step on its own, so one entry
    // point that cannot be reached does not keep the library from being ended.
    ~Run() {
        if (!started_) return;
        for (MTHANDLE* h : made()) {
            try {
                if (*h != 0) mtDestroyMatrix(*h);
            } catch (...) {
            }
            *h = 0;
        }
        started_ = false;
        try {
            mtExitM();
        } catch (...) {
        }
    }

    void Build_Matrices();
    void Identify();
    void Read_Results();
    void Free_Matrices();

private:
    // Inputs 1 to 8, then outputs 1, 2, 3, 5 and 4: the order they are destroyed in.
    std::array<MTHANDLE*, 13> made() {
        return {&inputs_[1], &inputs_[2], &inputs_[3], &inputs_[4], &inputs_[5],
                &inputs_[6], &inputs_[7], &inputs_[8], &outputs_[1], &outputs_[2],
                &outputs_[3], &outputs_[5], &outputs_[4]};
    }

    bool started_ = false;
    MTHANDLE inputs_[9] = {};  // 1..8
    MTHANDLE outputs_[6] = {}; // 1..5
};

void Run::Build_Matrices() {
    const std::int32_t n = gState.PairCount > 1 ? gState.PairCount - 1 : 0;
    mtInitM();
    started_ = true;
    // The identification runs at normal priority; this thread already does, so the step
    // that asked for it has nothing to do here.

    const std::int32_t shapes[9][2] = {{0, 0}, {1, 1}, {1, 1}, {1, 10}, {1, 5},
                                       {1, 1}, {1, 1}, {n, 1},  {n, 1}};
    for (int m = 1; m <= 8; ++m) inputs_[m] = mtCreateDoubleMatrix(shapes[m][0], shapes[m][1]);

    mtSetR(inputs_[1], 1, 1, gState.InVarCode);
    mtSetR(inputs_[2], 1, 1, gState.OutVarCode);
    for (int i = 1; i <= 10; ++i) mtSetR(inputs_[3], 1, i, gState.ParamVector[i]);
    for (int i = 1; i <= 5; ++i) mtSetR(inputs_[4], 1, i, gState.OptionVector[i]);
    mtSetR(inputs_[5], 1, 1, gState.SampleTime);
    mtSetR(inputs_[6], 1, 1, gState.IdType);
    for (std::int32_t i = 1; i <= n; ++i) mtSetR(inputs_[7], i, 1, gState.InData[i]);
    for (std::int32_t i = 1; i <= n; ++i) mtSetR(inputs_[8], i, 1, gState.OutData[i]);
}

void Run::Identify() {
    auto* gls = glsLib().entry<GlsFn>("gls_8_5");
    gls(inputs_[6], inputs_[7], inputs_[1], inputs_[8], inputs_[2], inputs_[5], inputs_[3],
        inputs_[4], &outputs_[1], &outputs_[2], &outputs_[3], &outputs_[4], &outputs_[5]);
}

void Run::Read_Results() {
    gState.ErrorValue = mtGetR(outputs_[5], 1, 1);
    gState.AuxValues[0] = mtGetR(outputs_[4], 1, 1);
    gState.AuxValues[1] = mtGetR(outputs_[4], 1, 2);
    const int16_t k = vbrt::CInt(mtGetN(outputs_[1]));
    if (k < 0) throw RunFailure("gls_8_5 returned no result matrix");
    for (int16_t i = 1; i <= k; ++i) {
        if (i > kMaxPoints) throw SubscriptOutOfRange();
        gState.Result1[i] = mtGetR(outputs_[1], 1, i);
        gState.Result2[i] = mtGetR(outputs_[2], i, 1);
        gState.Result3[i] = mtGetR(outputs_[3], i, 1);
    }
    gState.NumPoints = k;
}

void Run::Free_Matrices() {
    if (!started_) return;
    for (MTHANDLE* h : made()) {
        if (*h != 0) mtDestroyMatrix(*h);
        *h = 0;
    }
    started_ = false;
    mtExitM();
}

void failureBox(const std::string& description) {
    dialogs::MessageBoxRequest box;
    // No title of its own: the box carries the program's title.
    box.text = "Error Description " + description;
    box.buttons = dialogs::Buttons::OK;
    box.icon = dialogs::Icon::Critical;
    dialogs::messageBox(box);
}

} // namespace

// ---- setters ------------------------------------------------------------------------------

int16_t Set_ID_Type(int16_t v) { return store(gState.IdType, v, 0, 7); }
int16_t Set_In_Var(int16_t v) { return store(gState.InVarCode, v, 1, 9); }
int16_t Set_Out_Var(int16_t v) { return store(gState.OutVarCode, v, 1, 9); }

int16_t Set_Ts(double seconds) {
    if (!(seconds >= 0.0004999 && seconds <= 5)) return 1; // NaN fails both
    gState.SampleTime = seconds;
    return 0;
}

int16_t Set_MotorType(int16_t v) { return store(gState.ParamVector[1], v, 0, 2); }
int16_t Set_Units(int16_t v) { return store(gState.ParamVector[2], v, 0, 1); }
int16_t Set_DIPeak(int16_t v) { return store(gState.ParamVector[3], v, 0, 2000); }
int16_t Set_VLIM(int16_t v) { return store(gState.ParamVector[4], v, 0, 20000); }
int16_t Set_Feedback(int16_t v) { return store(gState.ParamVector[5], v, 0, 2); }
int16_t Set_MRESPOLES(int16_t v) { return store(gState.ParamVector[6], v, 0, 200); }
int16_t Set_MENCRES(int32_t v) { return store(gState.ParamVector[7], v, 0, 10000000); }
int16_t Set_PRBPARAM3(int16_t v) { return store(gState.ParamVector[8], v, 1, 3); }
int16_t Set_MPITCH(int16_t v) { return store(gState.ParamVector[9], v, 1, 300); }
int16_t Set_MSININT(int16_t v) { return store(gState.ParamVector[10], v, 1, 256); }

int16_t Set_Kb(int16_t v) { return store(gState.OptionVector[1], v, 3, 15); }
int16_t Set_Ka(int16_t v) { return store(gState.OptionVector[2], v, 1, 13); }
int16_t Set_Deriv_Flag(int16_t v) { return store(gState.OptionVector[3], v, 0, 1); }
int16_t Set_Integ_Flag(int16_t v) { return store(gState.OptionVector[4], v, 0, 1); }
int16_t Set_Units_Type(int16_t v) { return store(gState.OptionVector[5], v, 0, 2); }

// ---- pairs and the run ----------------------------------------------------------------------

void Clear_Inputs() {
    BodeModuleState& s = gState;
    s.InVarCode = s.OutVarCode = 0;
    std::fill(std::begin(s.ParamVector), std::end(s.ParamVector), 0);
    std::fill(std::begin(s.OptionVector), std::end(s.OptionVector), int16_t{0});
    s.SampleTime = 0;
    s.IdType = 0;
    std::fill(std::begin(s.InData), std::end(s.InData), 0);
    std::fill(std::begin(s.OutData), std::end(s.OutData), 0);
    s.PairCount = 1;
}

void Reset_Data() { gState.PairCount = 1; }

int16_t Add_Data_Pair(int32_t inValue, int32_t outValue) {
    // Slot 0 is never used, so a buffer emptied at program start (count 0) takes its first
    // pair in slot 1 as after Reset_Data.
    if (gState.PairCount < 1) gState.PairCount = 1;
    if (gState.PairCount > kMaxPairs) return 1;
    gState.InData[gState.PairCount] = inValue;
    gState.OutData[gState.PairCount] = outValue;
    ++gState.PairCount;
    return 0;
}

void Run_Identification() {
    // The last run's results go first: whatever way this one ends, nothing it reports is the
    // last run's.
    gState.ErrorValue = 0;
    gState.AuxValues[0] = gState.AuxValues[1] = 0;
    gState.NumPoints = 0;
    for (double* r : {gState.Result1, gState.Result2, gState.Result3}) std::fill(r, r + kMaxPoints + 1, 0.0);
    try {
        Run run;
        run.Build_Matrices();
        run.Identify();
        run.Read_Results();
        run.Free_Matrices();
    } catch (const std::exception& e) {
        // No result points survive a failed run, and its error code says it did not finish.
        gState.NumPoints = 0;
        gState.ErrorValue = kIdentificationFailed;
        failureBox(e.what());
    }
}

// ---- results --------------------------------------------------------------------------------

int16_t Get_Num_Points() { return gState.NumPoints; }

namespace {
double slot(const double (&values)[801], int16_t i) {
    if (i < 0 || i > kMaxPoints) throw SubscriptOutOfRange();
    return values[i];
}
} // namespace

double Get_Result1(int16_t i) { return slot(gState.Result1, i); }
double Get_Result2(int16_t i) { return slot(gState.Result2, i); }
double Get_Result3(int16_t i) { return slot(gState.Result3, i); }

int16_t Get_Error_Code(int16_t& code) {
    const int16_t value = vbrt::CInt(gState.ErrorValue);
    code = value;
    return value;
}

const BodeModuleState& State() { return gState; }

std::string LibraryProblem() {
    try {
        matlib().ensureLoaded();
        glsLib().ensureLoaded();
    } catch (const RunFailure& failure) {
        return failure.what();
    }
    return {};
}

namespace test_hooks {
void ResetState() {
    gState = BodeModuleState{};
    UseLibraryFolder(std::nullopt);
}
void UseLibraryFolder(std::optional<std::filesystem::path> folder) {
    glsLib().release(folder);
    matlib().release(folder);
}
} // namespace test_hooks

} // namespace tunedeck::configurator::Bode_Mod1
