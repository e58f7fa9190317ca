// The drive's velocity-loop compensator modes (COMPMODE 0 to 4): their names, the tab page of
// the velocity screen that shows each, and the question asked before the drive is switched.
#pragma once

#include <cstdint>
#include <string>

namespace tunedeck::configurator::loops {

// "PI Mode", "PDFF Mode", ...; a mode outside 0 to 4 is named by its number ("Mode 7").
std::string CompModeNames(int mode);

// The tab page of a mode: the mode plus 1, mode 4 on page 3 (high-frequency model of the
// standard pole placement). -1 for a mode outside 0 to 4.
int CompModePage(int mode);

// "The drive is in Compmode 2 (...).<cr>Is it OK to change to Compmode 4 (...)?", both
// numbers with their leading blank.
std::string CompModeQuestion(int current, int wanted, const std::string& cr);

} // namespace tunedeck::configurator::loops
