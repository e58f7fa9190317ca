// The identification routine of the Bode analysis, loaded by the name "GLS206.DLL"
// (libgls206.so). What it computes is described in the README beside this folder.
#pragma once

#include "matlib/matlib4.h"

#include <cstdint>

extern "C" {

// Eight input matrices of the matrix library, then five variables that receive the handles
// of five new matrices of the same library (the caller destroys them):
//   type       1x1  identification type: 0 plant, 1 closed loop, 2 open loop,
//                   5 / 6 / 7 the spectrum of In / of Out / Out over In
//   in         Nx1  input samples
//   inVar      1x1  input variable code (not used)
//   out        Nx1  output samples
//   outVar     1x1  output variable code (not used)
//   ts         1x1  sample time in seconds
//   params     1x10 drive parameters (not used)
//   options    1x5  Kb, Ka, "Diff. Output" flag, "Assume Integrator" flag, units type
// Outputs: 1 1xK frequencies in Hz, 2 Kx1 magnitudes in dB, 3 Kx1 phases in degrees,
// 4 1x2 [residual RMS, samples used], 5 1x1 error code (also the result).
// Never throws.
std::int32_t gls_8_5(MTHANDLE type, MTHANDLE in, MTHANDLE inVar, MTHANDLE out, MTHANDLE outVar,
                     MTHANDLE ts, MTHANDLE params, MTHANDLE options, MTHANDLE* out1,
                     MTHANDLE* out2, MTHANDLE* out3, MTHANDLE* out4, MTHANDLE* out5);

} // extern "C"
