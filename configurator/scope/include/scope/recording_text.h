// The scope recording text: one recording as the program holds it and as the CSV file keeps
// it. Line 1 a header holding "RECORDING", line 2 "n,gap" (gap in 0.5 ms units), line 3 the
// names ("Time" and each channel in double quotes), then n rows of the time and one field per
// channel. Every line ends with CR LF. Texts are Windows-1252 bytes.
//
// Both fetches (serial GET and the SERCOS blocks) build it here, the plot and the Bode run
// read it with parseRecording, and the CSV files keep it byte for byte.
#pragma once

#include "platform/atomic_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tunedeck::scope {

// Serial time form: single precision, 7 significant digits, a blank before a value of 0 or
// more, no "0" before the point (" 0", " .0005", " 1.25").
std::string serialTimeForm(float seconds);
// SERCOS number form: up to 15 significant digits, "0" before the point, no blank ("0.0005").
std::string sercosNumberForm(double value);

// ---------------------------------------------------------------------------------------
// Serial GET

// The lines of a GET reply after its echo and before the prompt: three header lines, then the
// value lines. The recording text rebuilt from them.
struct SerialRebuild {
    enum class Result {
        Ok,            // text holds the rebuilt recording, samples n
        Incompatible,  // the header lacks "RECORDING": text holds the lines as gathered
        TooFewRows,    // fewer value lines than n: text holds the lines as gathered
        Invalid,       // fewer than three lines, or n / gap not a number that fits
    };
    Result result = Result::Invalid;
    std::string text;
    int32_t samples = 0;
};
// The lines as gathered (each with CR LF), the text the fetch holds before the rebuild.
std::string gatheredText(const std::vector<std::string>& lines);
SerialRebuild rebuildSerialRecording(const std::vector<std::string>& lines);

// ---------------------------------------------------------------------------------------
// SERCOS blocks

// The values of one block text: one value before each blank; a text without a final blank
// loses its last value.
std::vector<double> parseSercosBlock(std::string_view blockText);

struct SercosChannel {
    std::string name;
    std::vector<double> values;
};
// The header of a SERCOS recording: "VELTRA Recording", the samples text as the drive gave
// it and the gap units, and the names. `channels` are the marked ones (A first).
std::string sercosHeader(std::string_view samplesText, std::string_view gapText,
                         const std::vector<std::string>& names);
// The whole text: header and one row per value of channel A. nullopt when the value counts of
// the channels disagree (the caller keeps the header alone then).
std::optional<std::string> sercosRecordingText(std::string_view samplesText,
                                               std::string_view gapText,
                                               const std::vector<SercosChannel>& channels);

// ---------------------------------------------------------------------------------------
// Reading a recording (the plot and the Bode run)

struct ParsedRecording {
    enum class Result {
        Ok,
        Incompatible,   // line 1 lacks "RECORDING"
        NothingToPlot,  // no channel on line 3
        Invalid,        // any other fault of the layout
    };
    Result result = Result::Invalid;
    int32_t samples = 0;  // n
    int32_t gap = 0;      // in 0.5 ms units
    std::vector<std::string> names;             // without their quotes
    std::vector<std::vector<float>> values;     // [channel][sample]
};
inline constexpr int kMaxChannels = 6;
// A recording announcing more rows than its text holds is Invalid; the arrays are sized from
// the rows found, never from the announced count.
ParsedRecording parseRecording(std::string_view text);
// One value field of a row, read as the run time's Val reads it (the same double for every
// text), without building strings for the common plain numbers.
double fieldValue(std::string_view field);

// ---------------------------------------------------------------------------------------
// CSV files

// Writes the text unchanged, replacing the file whole (never a half-written file).
std::error_code saveCsv(const std::filesystem::path& file, std::string_view text);
// The same, naming the failed step (creating the file, or writing it).
std::error_code saveCsv(const std::filesystem::path& file, std::string_view text, files::WriteStep& failed);
// The whole file as bytes; nullopt and `error` on failure.
std::optional<std::string> loadCsv(const std::filesystem::path& file, std::error_code& error);

}  // namespace tunedeck::scope
