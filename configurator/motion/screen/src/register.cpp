#include "motion/register.h"

#include "context/screen_context.h"
#include "motion/frmCmdGen.h"
#include "motion/frmCmdInput.h"

namespace tunedeck::configurator::motion {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmCmdGen>(ids::frmCmdGen, context);
    registry.add<frmCmdInput>(ids::frmCmdInput, context);
}

} // namespace tunedeck::configurator::motion
