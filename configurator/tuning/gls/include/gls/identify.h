// The identification behind gls_8_5, on plain vectors (the C entry only moves data between
// the matrix library and these types).
#pragma once

#include <vector>

namespace tunedeck::gls {

enum ErrorCode : int {
    Ok = 0,
    TooFewSamples = 1,    // N < 2 * max(Ka, Kb) + 2 (types 0-2), fewer than 2 samples (5-7)
    NoInputVariation = 2, // the input never changes
    SingularFit = 3,      // the input does not excite the model, or no finite fit
    BadArguments = 4,     // sample time, type, orders or data shapes
    EndsEarly = 5,        // the samples end in (0, 0) pairs: rows the recording did not hold
};

struct Request {
    int type = 0;            // 0 plant, 1 closed loop, 2 open loop, 5 / 6 / 7 spectra
    std::vector<double> in;  // input samples
    std::vector<double> out; // output samples (same count)
    double ts = 0;           // sample time, seconds
    int ka = 0;              // denominator order (option 2)
    int kb = 0;              // numerator order (option 1)
    bool diffOutput = false; // option 3
    bool integrator = false; // option 4 (open loop only)
};

struct Response {
    int error = Ok;
    std::vector<double> hz;      // K frequencies
    std::vector<double> db;      // K magnitudes
    std::vector<double> degrees; // K unwrapped phases
    double residualRms = 0;
    double samplesUsed = 0;
};

// Points of the model's response (types 0-2).
inline constexpr int kModelPoints = 400;
// Largest model orders taken.
inline constexpr int kMaxOrder = 64;

Response identify(const Request& request);

} // namespace tunedeck::gls
