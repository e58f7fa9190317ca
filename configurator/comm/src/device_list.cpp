// The device list helpers: counting the device API's devices by kind and the entries of the
// main window's device list.
#include "comm/td3_routines.h"
#include "detail.h"
#include "platform/serial.h"
#include "platform/vbrt.h"

namespace tunedeck::configurator {

namespace {

using detail::G;

const VqApi& api() { return vqApi(); }

// Walks every device of the device API list in iterator order; false when no iterator is
// given.
template <typename Fn>
bool forEachDevice(Fn&& fn) {
    const auto& a = api();
    if (!a.VQCreateDeviceIterator || !a.VQGetNextDevice) return false;
    VQITERATOR it = a.VQCreateDeviceIterator(0, 0);
    if (it == 0) return false;
    for (VQHANDLE d = a.VQGetNextDevice(it); d != 0; d = a.VQGetNextDevice(it)) fn(d);
    if (a.VQDestroyDeviceIterator) a.VQDestroyDeviceIterator(it);
    return true;
}

std::string readText(VQApiErrorCode (*fn)(VQHANDLE, char*, int32_t), VQHANDLE d, int32_t length) {
    if (!fn) return {};
    detail::TextBuffer buf(length);
    fn(d, buf.data(), buf.length());
    return buf.text();
}

} // namespace

void TD3Routines::CountApiDevices() {
    auto& g = G();
    const auto& a = api();
    int all = 0, controllers = 0, sercosAxes = 0, serialAxes = 0;
    forEachDevice([&](VQHANDLE d) {
        ++all;
        switch (a.VQGetDeviceProductType ? a.VQGetDeviceProductType(d) : 0) {
        case 1: {
            ++serialAxes;
            // The whole port number: COM12's rate belongs to COM12, not to COM1.
            const auto port = serial::comNumberFromName(readText(a.VQGetDeviceCommPort, d, 15));
            int16_t baud = 0, dataBits = 0, parity = 0, stopBits = 0;
            if (a.VQDeviceGetCommProperties)
                a.VQDeviceGetCommProperties(d, &baud, &dataBits, &parity, &stopBits);
            // The device API keeps the rate in 16 bits: 38400 and above come back negative.
            if (port && *port >= 1 && *port <= static_cast<int>(g.gComBaudRates.size()))
                g.gComBaudRates[static_cast<size_t>(*port - 1)] = static_cast<uint16_t>(baud);
            break;
        }
        case 2: ++sercosAxes; break;
        case 3: ++controllers; break;
        default: break;
        }
    });
    g.gDevicesDefined = all != 0 ? 1 : 0;
    g.gTableControllers = static_cast<int16_t>(controllers);
    g.gTableSercosAxes = static_cast<int16_t>(sercosAxes);
    g.gTableSerialAxes = static_cast<int16_t>(serialAxes);
}

std::optional<std::vector<DeviceComboItem>> TD3Routines::DeviceComboItems() {
    auto& g = G();
    const auto& a = api();
    std::vector<DeviceComboItem> items;
    const bool listed = forEachDevice([&](VQHANDLE d) {
        if (!a.VQGetDeviceProductClass || a.VQGetDeviceProductClass(d) != 1) return;
        const VQHANDLE c = a.VQGetAxisController ? a.VQGetAxisController(d) : 0;
        std::string suffix;
        if (c != 0 && a.VQGetDeviceProductClass(c) == 3) {
            suffix = readText(a.VQGetDeviceName, c, 250);
            // Off-line and in demo mode nothing goes to a controller: the name stays its own.
            if (suffix.find("SC") != std::string::npos && g.gCommMode == kOnLine && a.VQExecuteCmdResponse) {
                detail::TextBuffer reply(250);
                const std::string cmd = "?sys.name" + g.gCr;
                if (a.VQExecuteCmdResponse(c, cmd.c_str(), reply.data(), reply.length()) == 0 &&
                    vbrt::UCase(reply.text()).find("NO NAME") == std::string::npos)
                    suffix = "SC " + reply.text();
            }
            if (suffix.rfind("VELTRA", 0) == 0) suffix.erase(0, 6);
        } else {
            suffix = " COM" + std::to_string(g.gComPort) + " : " + std::to_string(g.gBaudRate);
        }
        items.push_back({readText(a.VQGetDeviceName, d, 250) + " (" + suffix + ")", d});
    });
    if (!listed) return std::nullopt;
    return items;
}

void TD3Routines::FillDeviceCombo() {
    auto items = DeviceComboItems();
    if (!items) return;
    if (G().hooks.fillDeviceCombo) G().hooks.fillDeviceCombo(*items);
}

} // namespace tunedeck::configurator
