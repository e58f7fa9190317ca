// Stand-ins for the shell's start-up screens, for a main window that runs without the
// program's own (benchmarks, tests of the poll): each is a placeholder window titled with the
// screen's name saying it is not built yet (modal ones wait until it is closed); the device
// list is left as it is. The program wires the real screens (app/real_screens.h).
#pragma once

namespace tunedeck::configurator {

struct ShellServices;

void WireStartupPlaceholders(ShellServices& shell);

} // namespace tunedeck::configurator
