#include "context/waits.h"

#include "comm/globals.h"
#include "comm/idle.h"
#include "kit/screen.h"

#include "comm/vqapi.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator {

namespace {

// One wait of a device API call: counted as a wait of the line (the poll passes skip, the
// gap between exchanges is not taken inside it) and held as the kit's waits are.
struct DeviceApiWait {
    LineWait line;
    kit::ForeignWait kit;
};

std::vector<std::unique_ptr<DeviceApiWait>>& deviceApiWaits() {
    static std::vector<std::unique_ptr<DeviceApiWait>> waits;
    return waits;
}

// The device API library's calls wait in a loop of their own: through this the windows keep
// painting while one waits, and the user's input is held until it has ended, then handed on
// between two calls (at the gap before the next one, which inside a poll pass lets it run).
void deviceApiWait(int32_t phase) {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;  // the program's thread only
    auto& waits = deviceApiWaits();
    switch (phase) {
    case VQ_WAIT_BEGIN: waits.push_back(std::make_unique<DeviceApiWait>()); break;
    case VQ_WAIT_SERVE:
        if (!waits.empty()) waits.back()->kit.serve();
        break;
    case VQ_WAIT_END:
        if (!waits.empty()) waits.pop_back();
        break;
    default: break;
    }
}

} // namespace

void installIdleHook() {
    setDeviceApiWaitHook(deviceApiWait);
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
    // A screen closed between two exchanges of its handler's reads ends the rest of them.
    setExchangesEndedRule(kit::handlerReadsEnded);
    kit::setLineDeviceRule([] {
        const auto& g = globals();
        return std::to_string(g.gCommMode) + "/" + std::to_string(g.gControllerType) + "/" +
               std::to_string(g.gCurrentDevice) + "/" + std::to_string(g.gSerialAddress) + "/" +
               std::to_string(g.Comm1.commPort()) + ":" + g.Comm1.settings();
    });
}

void removeIdleHook() {
    setDeviceApiWaitHook({});
    setIdleHook({});
    kit::setLineBusyRule({});
    kit::watchLoopWakes({});
    setExchangeGapHook({});
    setExchangesEndedRule({});
    kit::setLineDeviceRule({});
}

} // namespace tunedeck::configurator
