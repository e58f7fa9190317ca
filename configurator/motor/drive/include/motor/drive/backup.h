// The start-up wizard's reading of a serial drive's configuration: the DUMP listing, line by
// line until the drive's prompt, as the backup file holds it. No window: the wizard binds it
// and the benchmarks time it on the simulated line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tunedeck::configurator::drivecfg {

// What a DUMP read gave.
enum class DumpResult {
    Complete,      // the listing ended at the drive's prompt
    NotSent,       // the DUMP request failed (its error shown by the communication layer)
    Broken,        // no prompt: a line timed out (the layer's box shown)
    LineGone,      // the serial line went (said once by the communication layer)
};

// Flushes the line, sends DUMP and appends each reply line with CR LF to `text` (emptied
// first), calling `perLine` after each (the busy cursor). `lines` counts the lines read.
DumpResult ReadSerialDump(std::string& text, const std::function<void()>& perLine, int* lines = nullptr);

} // namespace tunedeck::configurator::drivecfg
