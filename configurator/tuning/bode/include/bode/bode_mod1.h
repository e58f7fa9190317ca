// Bode_Mod1: the bridge from the Bode runs to the identification routine. It collects one
// identification's inputs (the recorded (In, Out) pairs, ten drive parameters, five options,
// the sample time, the identification type and the two variable codes), hands them to
// gls_8_5 of "GLS206.DLL" as matrices of "matlib4.dll", and keeps the result points.
//
// One identification at a time, on the user-interface thread: module-level state, no
// objects. Setters return 0 when the value is taken and 1 when it lies outside its range
// (both bounds included); a refused value leaves the old one in place. Setters never show
// anything; only Run_Identification shows a box, when it fails.
//
// Nothing of one identification reaches the next: a run starts with Clear_Inputs, so a value
// its setter refuses leaves the start-up value (a sample time of 0, which the identification
// refuses) rather than the last run's, and Run_Identification drops the last run's results
// before it starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tunedeck::configurator::Bode_Mod1 {

// Run-time error 9, raised by the result getters for an index outside 0..800.
struct SubscriptOutOfRange : std::out_of_range {
    SubscriptOutOfRange() : std::out_of_range("Subscript out of range") {}
};

inline constexpr int kMaxPairs = 1023;
inline constexpr int kMaxPoints = 800;
// The error code of an identification that did not run to its end (its box said why); the
// identification's own codes are 0 and above.
inline constexpr int16_t kIdentificationFailed = -1;

// ---- setters ------------------------------------------------------------------------------
int16_t Set_ID_Type(int16_t value);     // 0..7
int16_t Set_In_Var(int16_t value);      // 1..9
int16_t Set_Out_Var(int16_t value);     // 1..9
int16_t Set_Ts(double seconds);         // 0.0004999..5; not a number is refused

int16_t Set_MotorType(int16_t value);   // 0..2
int16_t Set_Units(int16_t value);       // 0..1
int16_t Set_DIPeak(int16_t value);      // 0..2000
int16_t Set_VLIM(int16_t value);        // 0..20000
int16_t Set_Feedback(int16_t value);    // 0..2
int16_t Set_MRESPOLES(int16_t value);   // 0..200
int16_t Set_MENCRES(int32_t value);     // 0..10,000,000
int16_t Set_PRBPARAM3(int16_t value);   // 1..3
int16_t Set_MPITCH(int16_t value);      // 1..300
int16_t Set_MSININT(int16_t value);     // 1..256

int16_t Set_Kb(int16_t value);          // 3..15
int16_t Set_Ka(int16_t value);          // 1..13
int16_t Set_Deriv_Flag(int16_t value);  // 0..1
int16_t Set_Integ_Flag(int16_t value);  // 0..1
int16_t Set_Units_Type(int16_t value);  // 0..2

// ---- pairs and the run ----------------------------------------------------------------------
// Every input back to its start-up value (codes, parameters, options, sample time and type
// 0; no pairs). A run calls it before its first setter.
void Clear_Inputs();
void Reset_Data();
// 0 stored; 1 when 1023 pairs are already stored (the pair is lost).
int16_t Add_Data_Pair(int32_t inValue, int32_t outValue);
// The whole identification. A failure shows the critical box ("Error Description " and the
// failure's description) and returns normally, with no result points and the error code
// kIdentificationFailed.
void Run_Identification();
// Loads the two libraries as the identification does (nothing is run): "" when both are
// there, else the description the identification's box would give ("File not found:
// matlib4.dll"). A program's start-up check and its tests use it.
std::string LibraryProblem();

// ---- results --------------------------------------------------------------------------------
int16_t Get_Num_Points();
// Slot i (0..800) of the frequencies (Hz), magnitudes (dB), phases (degrees); slot 0 is
// never filled. Throws SubscriptOutOfRange outside 0..800.
double Get_Result1(int16_t i);
double Get_Result2(int16_t i);
double Get_Result3(int16_t i);
// The error value of the last run, nearest whole number (halves to even), in `code` and as
// the result. Throws vbrt::Overflow outside the 16-bit range.
int16_t Get_Error_Code(int16_t& code);

// ---- the module's state, read-only, for the tests ------------------------------------------
struct BodeModuleState {
    int16_t InVarCode = 0;
    int16_t OutVarCode = 0;
    int32_t ParamVector[11] = {};  // elements 1..10
    int16_t OptionVector[6] = {};  // elements 1..5
    double SampleTime = 0;
    int16_t IdType = 0;
    int32_t InData[1025] = {};
    int32_t OutData[1025] = {};
    int16_t PairCount = 0;
    double ErrorValue = 0;
    double Result1[801] = {};
    double Result2[801] = {};
    double Result3[801] = {};
    double AuxValues[2] = {};
    int16_t NumPoints = 0;
};
const BodeModuleState& State();

namespace test_hooks {
// Back to the start-up state (every field 0) and the libraries released.
void ResetState();
// Releases the loaded libraries; the next load searches `folder` first (nothing: the
// module's own folder, as in the program).
void UseLibraryFolder(std::optional<std::filesystem::path> folder);
} // namespace test_hooks

} // namespace tunedeck::configurator::Bode_Mod1
