/*
 * Registers frmPosition under its screen id together with the context, so the registry can supply
 * the screen.
 */
#include "loops/position_register.h"

#include "context/screen_context.h"
#include "loops/frmPosition.h"

namespace tunedeck::configurator::loops {

void registerPositionScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmPosition>(ids::frmPosition, context);
}

} // namespace tunedeck::configurator::loops
