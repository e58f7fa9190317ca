/*
 * Enters four screen types in the caller's registry, each under its own id and with the same
 * context; a further screen here needs its own add call and id.
 */
#include "connection/register.h"

#include "connection/frmComSet.h"
#include "connection/frmComSet3.h"
#include "connection/frmRAS.h"
#include "connection/frmScanDrv.h"
#include "context/screen_context.h"

namespace tunedeck::configurator::connection {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmScanDrv>(ids::frmScanDrv, context);
    registry.add<frmComSet3>(ids::frmComSet3, context);
    registry.add<frmComSet>(ids::frmComSet, context);
    registry.add<frmRAS>(ids::frmRAS, context);
}

} // namespace tunedeck::configurator::connection
