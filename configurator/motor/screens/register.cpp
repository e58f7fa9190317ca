#include "motor/register.h"

#include "context/screen_context.h"
#include "motor/frmLinCvt.h"

namespace tunedeck::configurator::motor {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmLinCvt>(ids::frmLinCvt, context);
}

} // namespace tunedeck::configurator::motor
