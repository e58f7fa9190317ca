// The drive and controller identification replies under arbitrary bytes: the VLSC axis's
// "?version", the motion controller's firmware, a SERCOS drive's IDN 30, the bus voltage, the
// DIP switches, the address, and the feedback's Auto-Config status. None may crash; what a
// reader takes from a reply is part of it, and an accepted Auto-Config status is in range.
#include "feedback/feedback_rules.h"
#include "motor/drive/drive_rules.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tunedeck::configurator::drivecfg;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
bool within(std::string_view part, std::string_view whole) {
    return part.empty() || whole.find(part) != std::string_view::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);

    const VlscVersions vlsc = parseVlscVersion(reply);
    check(within(vlsc.controller, reply) && within(vlsc.amplifier, reply));
    check(vlsc.amplifier.size() <= 10);
    check(within(motionControllerFirmware(reply), reply));
    const SercosVersions idn30 = parseIdn30(reply);
    check(within(idn30.amplifier, reply) && within(idn30.sercos, reply));

    clampBusVoltage(reply);
    const int option = busVoltageOption(reply, mode & 1);
    check(option >= 0 && option <= 3);
    const int switches = (mode & 2) ? 10 : 8;
    check(dipSwitches(reply, mode & 4, switches).size() == static_cast<size_t>(switches));
    addressText(reply, mode & 4, mode & 8);
    voltageDigit(reply);
    voltageCodedFamily(reply);

    namespace fb = tunedeck::feedback;
    if (auto status = fb::parseAutoConfigStatus(reply)) {
        check(status->phase >= 1 && status->phase <= 8);
        check(within(status->expected, reply) && within(status->actual, reply));
        fb::autoConfigPassBit(status->phase);
    }
    return 0;
}
