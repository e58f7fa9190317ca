// The card driver vlmc as a function driver on the kernel layer: its entry routine, device
// creation, Plug and Play, power and the dispatch of create, close and device controls.
// Each card device carries the card engine (Adapter) over the card's mapped window, its
// interrupt (service routine and deferred routine on the card's interrupt thread), the
// one-second I/O timer for the watchdog while a handle is open, and the remove lock.
//
// The driver process loads it through the kernel's device manager and learns of the card
// devices through their device interface (enabled when a card starts, disabled when it goes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/kernel.h"
#include "platform/registry.h"

namespace tunedeck::vlmc::wdm {

inline constexpr std::string_view GUID_VLMC_INTERFACE = "{B45E2C07-1F3A-4D8E-9C21-7A60D4E8F153}";

// The driver's message ids (event log).
inline constexpr uint32_t VLMC_DRIVER_LOADED = 0x40070000;
inline constexpr uint32_t VLMC_ADAPTER_FOUND = 0x40070010;
inline constexpr uint32_t VLMC_ADAPTER_CHECK_MISMATCH = 0x40070011;
inline constexpr uint32_t VLMC_NO_DRIVER_EXTENSION = 0xC0070001;
inline constexpr uint32_t VLMC_NO_PARAMETERS_PATH = 0xC0070002;
inline constexpr uint32_t VLMC_CREATE_DEVICE_FAILED = 0xC0070003;
inline constexpr uint32_t VLMC_NO_SYMBOLIC_LINK = 0xC0070004;
inline constexpr uint32_t VLMC_CONNECT_INTERRUPT_FAILED = 0xC0070008;
inline constexpr uint32_t VLMC_MAP_FAILED = 0xC0070009;
inline constexpr uint32_t VLMC_TIMER_FAILED = 0xC007000C;
inline constexpr uint32_t VLMC_NO_RESOURCES = 0xC007000E;
inline constexpr uint32_t VLMC_NO_LOWER_DEVICE = 0xC007000F;

// The driver object's extension.
struct _DRIVER_INFO {
    std::string ParametersKey;            // "<registry path>\Parameters"
    uint32_t AdapterCount = 0;            // devices added and not removed
    uint32_t EventMessagePoolSize = 1000; // MaxEventMessages
};

// The store the driver reads its Parameters from (the configuration file). Set it before
// the driver is loaded; none: every value takes its default.
void setParameterStore(std::shared_ptr<const registry::Registry> store);

kernel::NTSTATUS DriverEntry(kernel::DriverObject& driver, const std::string& registryPath);

// What the driver process needs of a card device, by its interface's symbolic link.
struct DeviceView {
    kernel::DeviceObject* device = nullptr; // the driver's device (top of the card's stack)
    uint32_t deviceNumber = 0;
    int state = 0;
};
DeviceView deviceForInterface(std::string_view symbolicLink);
// The state of a card device (STOPPED .. REMOVED) and its trace name.
int deviceState(kernel::DeviceObject& device);
const char* stateName(int state);
// Plug and Play minor names for the trace.
const char* pnpMinorName(uint8_t minor);

} // namespace tunedeck::vlmc::wdm
