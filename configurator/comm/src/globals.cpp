/*
 * Holds the program's one Globals object, built on first use; a reset closes the serial port, then
 * overwrites the object in place, so references stay valid.
 */
#include "comm/globals.h"

#include <memory>

namespace tunedeck::configurator {

namespace {
std::unique_ptr<Globals>& instance() {
    static std::unique_ptr<Globals> g = std::make_unique<Globals>();
    return g;
}
} // namespace

Globals& globals() { return *instance(); }

void resetGlobals() {
    Globals& g = *instance();
    g.Comm1.setPortOpen(false);
    g = Globals{};
}

} // namespace tunedeck::configurator
