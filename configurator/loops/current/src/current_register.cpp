/*
 * Registers frmCurrent with the screen registry under its screen id, handing over the context its
 * constructor takes.
 */
#include "loops/current_register.h"

#include "context/screen_context.h"
#include "loops/frmCurrent.h"

namespace tunedeck::configurator::loops {

void registerCurrentScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmCurrent>(ids::frmCurrent, context);
}

} // namespace tunedeck::configurator::loops
