#include "feedback/register.h"

#include "context/screen_context.h"
#include "feedback/frmDirInput.h"

namespace tunedeck::configurator::feedback {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmDirInput>(ids::frmDirInput, context);
}

} // namespace tunedeck::configurator::feedback
