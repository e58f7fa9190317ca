// The Bode run without any window: the scope recording read sample by sample, the drive's
// values and the page's choices handed to the Bode analysis module with every hand-over
// logged in "Bode.log", the identification, and its result points written to
// "Test_Bode.csv". Both files lie in the plot folder (absolute paths), so the save finds the
// log of the last run whatever the working folder is. The screen binds it (pointer, boxes,
// counters, the plot window).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::tuning {

// Any fault of a run between reading the recording and writing the result: a malformed
// recording, a number too large for its width, a file that cannot be written.
struct BodeRunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kBodeLogName = "Bode.log";
inline constexpr const char* kBodeResultName = "Test_Bode.csv";

// The number of a recording field or a drive reply: leading blanks skipped, a decimal number
// with "." read up to the first character that cannot continue it (nothing: 0), to the
// nearest whole number with halves to even. Throws BodeRunError when it does not fit 32 bits.
int32_t bodeFieldValue(std::string_view field);

// The feedback class of the reply to "VER 1": "RESOLVER" 0, "ENCODER" 1, a text holding
// "SINE", "ENDAT" or "HIPERFACE" 2, anything else 0 (case-insensitive).
int16_t BodeFeedbackClass(std::string_view ver1Reply);
// The identification's code of a Bode channel name (exact case): PRB 1, ICMD 2, V 3, VCMD 4,
// PRD 5, PFB 6, PE 7, PCMD 8, any other 9.
int16_t bodeVarCode(std::string_view channel);

// One line of the log: label, value, four blanks, "Error_Code: ", the module's answer, CR LF.
std::string bodeLogLine(std::string_view label, std::string_view value, int16_t code);
// One result point: the three values in their shortest plain decimal form, commas, CR LF.
std::string bodeResultLine(double frequency, double magnitude, double phase);

// What a run takes from the screen and the drive.
struct BodeRunInput {
    std::string recording;          // the scope recording text
    bool hasChannelC = false;       // the recording's channel C is not "NONE"
    bool fft = false;               // an FFT run (MSININT is read before "VER 1")
    // Reads one drive value ("MOTORTYPE", ..., "VER 1"); "" when the read failed.
    std::function<std::string(const std::string&)> read;
    int32_t injectionCode = 0;
    int32_t idType = 0, derivFlag = 0, integFlag = 0;
    int16_t inCode = 9, outCode = 9;
    std::filesystem::path folder;   // the plot folder, created when missing
};

struct BodeRunResult {
    int16_t points = 0;             // result points written
    int16_t errorCode = 0;          // the identification's error code
    std::filesystem::path resultFile;
    // What the recording gave: its line 2 (n, gap), the rows of the n it held, and whether
    // the module refused the sample time gap x 0.0005 s.
    int16_t samples = 0, gap = 0;
    int rowsHeld = 0;
    bool sampleTimeRefused = false;
};

// The run from the recording's line 2 to the closed log. Throws BodeRunError at the first
// fault (files written so far are closed). A run whose identification failed or reported an
// error writes an empty result file.
BodeRunResult runBode(const BodeRunInput& input);

// What the screen says of a run whose recording the identification refused (error code above
// 0): the first line names what is wrong with the recording and carries the code the log
// gives; the second what to do. "" for a run with a result, and for an identification that
// did not finish (its own box said why).
std::string bodeRefusalText(const BodeRunResult& result);

// The names a Bode save writes from the chosen path: the result copy (the path itself), the
// log copy and the recording, cut at the first "." of the file name (not of its folders);
// a name without "." gets "log" / "Plot.csv" after a "." / directly.
struct BodeSaveNames {
    std::filesystem::path result, log, recording;
};
BodeSaveNames bodeSaveNames(const std::string& chosen);

} // namespace tunedeck::tuning
