/*
 * Enters the four drive screens in the registry, each class under the id of the same name and all
 * with the one context the caller passes in.
 */
#include "motor/drive/register.h"

#include "context/screen_context.h"
#include "motor/drive/frmDriveCfg.h"
#include "motor/drive/frmNewVL.h"
#include "motor/drive/frmOpmodeCfg.h"
#include "motor/drive/frmVBusInput.h"

namespace tunedeck::configurator::drivecfg {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmDriveCfg>(ids::frmDriveCfg, context);
    registry.add<frmVBusInput>(ids::frmVBusInput, context);
    registry.add<frmOpmodeCfg>(ids::frmOpmodeCfg, context);
    registry.add<frmNewVL>(ids::frmNewVL, context);
}

} // namespace tunedeck::configurator::drivecfg
