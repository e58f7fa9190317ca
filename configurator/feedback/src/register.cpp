/*
 * Adds the direction dialog and feedback screen to the registry under their ids, each with the
 * same shared context.
 */
#include "feedback/register.h"

#include "context/screen_context.h"
#include "feedback/frmDirInput.h"
#include "feedback/frmFeedback.h"

namespace tunedeck::configurator::feedback {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmDirInput>(ids::frmDirInput, context);
    registry.add<frmFeedback>(ids::frmFeedback, context);
}

} // namespace tunedeck::configurator::feedback
