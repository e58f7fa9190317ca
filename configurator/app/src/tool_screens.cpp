/*
 * Returns one shared screen registry, built on the first call.
 */
#include "app/tool_screens.h"

namespace tunedeck::configurator {

ScreenRegistry& toolScreens() {
    static ScreenRegistry registry;
    return registry;
}

} // namespace tunedeck::configurator
