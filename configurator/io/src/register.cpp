/*
 * Registers the I/O form under its id, passing along the shared screen context.
 */
#include "io/register.h"

#include "context/screen_context.h"
#include "io/frmIO.h"

namespace tunedeck::configurator::io {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmIO>(ids::frmIO, context);
}

} // namespace tunedeck::configurator::io
