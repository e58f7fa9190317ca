// The card road inside a test's own process: the real device API library over one simulated
// controller card, whose controller answers the controllers' command set. Tests that link the
// device API (vqapi32), the in-process card (vlmc32_inproc) and the controller simulator use it.
//
// Include it before any Qt header: the shared section's names include Qt's "slots" keyword.
#pragma once

#include "platform/shared_section.h"

#include "comm/vqapi.h"
#include "inproc.h"
#include "platform/registry.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace tunedeck::testkit {

using configurator::VqApi;

// The device API's own functions, for a ScopedVqApi.
inline VqApi realVqApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

class CardRoad {
public:
    // Points the device API at the `cards` cards of this process (no Ethernet), with its
    // install folder and reply time-out under `home`; `name` names the process's handler
    // table. Returns VQInitialize's result (0: ready).
    unsigned open(const std::filesystem::path& home, const std::string& name, int cards = 1) {
        registry::Registry().setString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\API", "Install Directory",
                                       home.string());
        std::ofstream(home / "IPINI.ini") << "1000 5\n";
        static const std::string table = name + "-" + std::to_string(::getpid());
        if (!std::getenv("TUNEDECK_VQAPI_HANDLER_TABLE")) {
            setenv("TUNEDECK_VQAPI_HANDLER_TABLE", table.c_str(), 1);
            std::atexit([] { shm::Section::remove(table); });
        }
        vqapi::setEthernetClient(std::make_shared<vqapi::UnconnectedEthernetClient>());
        provider = std::make_shared<vlmc32::inproc::Provider>(cards);
        vlmc32::setDeviceProvider(provider);
        vqapi::setCardLibrary(nullptr);
        VQTerminate();
        return static_cast<unsigned>(VQInitialize());
    }
    void close() {
        VQTerminate();
        vlmc32::setDeviceProvider(nullptr);
        provider.reset();
        vqapi::setEthernetClient(nullptr);
    }
    // The card's controller answers with `controller`'s command set from now on.
    void answerWith(const std::shared_ptr<sim::ControllerCommands>& controller) {
        provider->card(0).sim.setResponder(sim::card::controllerResponder(controller));
    }

    std::shared_ptr<vlmc32::inproc::Provider> provider;
};

} // namespace tunedeck::testkit
