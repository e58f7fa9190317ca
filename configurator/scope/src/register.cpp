/*
 * Adds frmPCScope2 to the caller's registry under its id and hands the context along.
 */
#include "scope/register.h"

#include "context/screen_context.h"
#include "scope/frmPCScope2.h"

namespace tunedeck::configurator::scope {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmPCScope2>(ids::frmPCScope2, context);
}

} // namespace tunedeck::configurator::scope
