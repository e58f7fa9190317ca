/*
 * Adds the velocity screen to the registry under its id, handing it the context.
 */
#include "loops/register.h"

#include "context/screen_context.h"
#include "loops/frmVelocity.h"

namespace tunedeck::configurator::loops {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmVelocity>(ids::frmVelocity, context);
}

} // namespace tunedeck::configurator::loops
