/*
 * Adds the motion screens to the given registry, pairing each screen type with its own id and
 * passing the same context along with every one of them.
 */
#include "motion/register.h"

#include "context/screen_context.h"
#include "motion/frmCmdGen.h"
#include "motion/frmCmdInput.h"
#include "motion/frmJerk.h"
#include "motion/frmVLMC.h"

namespace tunedeck::configurator::motion {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmCmdGen>(ids::frmCmdGen, context);
    registry.add<frmCmdInput>(ids::frmCmdInput, context);
    registry.add<frmVLMC>(ids::frmVLMC, context);
    registry.add<frmJerk>(ids::frmJerk, context);
}

} // namespace tunedeck::configurator::motion
