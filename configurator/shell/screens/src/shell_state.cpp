/*
 * Keeps one ShellState, built on first use; a reset assigns over it, so held references stay
 * valid.
 */
#include "screens/shell_state.h"

namespace tunedeck::configurator {

ShellState& shellState() {
    static ShellState state;
    return state;
}

void resetShellState() { shellState() = ShellState{}; }

} // namespace tunedeck::configurator
