#include "context/waits.h"

#include "comm/idle.h"
#include "kit/screen.h"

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
}

void removeIdleHook() {
    setIdleHook({});
    kit::setLineBusyRule({});
    kit::watchLoopWakes({});
}

} // namespace tunedeck::configurator
