#include "context/waits.h"

#include "comm/idle.h"
#include "kit/screen.h"

namespace tunedeck::configurator {

void installIdleHook() {
    setIdleHook([](const std::function<bool()>& done, const clock::Deadline& deadline, int wakeFd) {
        return kit::waitWithoutInput(done, deadline, std::chrono::milliseconds(5), wakeFd);
    });
}

void removeIdleHook() { setIdleHook({}); }

} // namespace tunedeck::configurator
