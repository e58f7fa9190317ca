#include "context/waits.h"

#include "comm/globals.h"
#include "comm/idle.h"
#include "kit/screen.h"

#include <string>

namespace tunedeck::configurator {

void installIdleHook() {
    setIdleHook([](const std::function<bool()>& done, const clock::Deadline& deadline, int wakeFd) {
        return kit::waitWithoutInput(done, deadline, std::chrono::milliseconds(5), wakeFd);
    });
    // The poll loops skip their passes while any communication wait is in progress, also
    // one that keeps the windows alive by other means than the hook.
    kit::setLineBusyRule([] { return lineWaitDepth() > 0; });
    // An exchange started from the event loop counts the windows' next turn from the moment
    // the loop woke for it: they were served just then.
    kit::watchLoopWakes(noteWindowsServed);
    // A poll pass gives way to the user between two of its commands, and ends there when the
    // line's device changed meanwhile.
    setExchangeGapHook(kit::betweenExchanges);
    kit::setLineDeviceRule([] {
        const auto& g = globals();
        return std::to_string(g.gCommMode) + "/" + std::to_string(g.gControllerType) + "/" +
               std::to_string(g.gCurrentDevice) + "/" + std::to_string(g.gSerialAddress) + "/" +
               std::to_string(g.Comm1.commPort()) + ":" + g.Comm1.settings();
    });
}

void removeIdleHook() {
    setIdleHook({});
    kit::setLineBusyRule({});
    kit::watchLoopWakes({});
    setExchangeGapHook({});
    kit::setLineDeviceRule({});
}

} // namespace tunedeck::configurator
