/*
 * Adds the four status and monitor screens to the registry, giving them the same ScreenContext; an
 * id is tied to its screen class here, so a new status screen needs a line of its own.
 */
#include "status/register.h"

#include "context/screen_context.h"
#include "status/frmMonitor2.h"
#include "status/frmSercosStatus.h"
#include "status/frmStatus.h"
#include "status/frmVLSCSercosStatus.h"

namespace tunedeck::configurator::status {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmStatus>(ids::frmStatus, context);
    registry.add<frmMonitor2>(ids::frmMonitor2, context);
    registry.add<frmSercosStatus>(ids::frmSercosStatus, context);
    registry.add<frmVLSCSercosStatus>(ids::frmVLSCSercosStatus, context);
}

} // namespace tunedeck::configurator::status
