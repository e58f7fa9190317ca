#include "comm/names.h"

namespace tunedeck::configurator {

namespace {
constexpr DeviceKindFacts kKinds[] = {
    // A serial drive has no ring; its row keeps what the phase handlers did for it.
    {kSerialDrive, true, true, "?sercos.phase", "sys.conmode=", 0, true},
    {kSercosDrive, false, false, "?sercos.phase", "sercos.phase=", 0, true},
    {kVlscAxis, false, true, "?sys.conmode", "sys.conmode=", 1, false},
};
} // namespace

const DeviceKindFacts& deviceKind(int16_t controllerType) {
    for (const auto& k : kKinds)
        if (k.kind == controllerType) return k;
    return kKinds[0];
}

} // namespace tunedeck::configurator
