/*
 * Adds the frmLinCvt and frmMotrCfg3 screen types to the registry under their own ids, handing
 * both the same context.
 */
#include "motor/register.h"

#include "context/screen_context.h"
#include "motor/frmLinCvt.h"
#include "motor/frmMotrCfg3.h"

namespace tunedeck::configurator::motor {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmLinCvt>(ids::frmLinCvt, context);
    registry.add<frmMotrCfg3>(ids::frmMotrCfg3, context);
}

} // namespace tunedeck::configurator::motor
