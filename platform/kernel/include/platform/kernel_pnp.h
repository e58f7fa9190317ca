// The driver's service parameters and a small Plug and Play manager.
//
// Parameters: the driver's registry path is
//   "\Registry\Machine\SYSTEM\CurrentControlSet\Services\<service>";
// its Parameters subkey lives in the registry store under
//   "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<service>\Parameters".
//
// Cards: each card is a subkey of kCardsKey in the registry store with the values
//   BusType (dword, default 5 = PCI), BusNumber, SlotNumber, MemoryBase, MemoryLength,
//   Irq, Latched (dword), WindowOffset (dword; default 0xDA000 on PCI,
//   0 otherwise: where the backend's bytes begin in the memory range),
//   Window (string: "shm:<card>", "uio:<device>[:<map>]", "file:<path>[:<offset>]"),
//   Interrupt (string: "doorbell", "uio:<device>", "poll").
// The manager adds the cards it does not have yet and removes those gone from the list.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel.h"
#include "platform/registry.h"

namespace tunedeck::kernel {

inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = 0xC00000BB;

// "\Registry\Machine\SYSTEM\CurrentControlSet\Services\<service>"
std::string serviceRegistryPath(std::string_view service);
// A kernel registry path in the store's form: "\Registry\Machine\X" -> "HKEY_LOCAL_MACHINE\X",
// "\Registry\User\X" -> "HKEY_USERS\X"; other paths unchanged.
std::string storeKeyFor(std::string_view kernelPath);
// One REG_DWORD value under `key` (kernel or store form); `def` when the key or value is
// missing or the value is not a DWORD (traced).
uint32_t readDwordParameter(const registry::Registry& store, std::string_view key,
                            std::string_view name, uint32_t def);

// The card driver's Parameters values with their defaults.
struct VlmcParameters {
    uint32_t MaxEventMessages = 1000;
    uint32_t PromptTimeout = 40000;
    uint32_t CmdAckNakTimeout = 1000;
    uint32_t PackageTimeout = 1000;
    uint32_t AckNakTimeout = 1000;
    static VlmcParameters read(const registry::Registry& store, std::string_view parametersKey);
    bool operator==(const VlmcParameters&) const = default;
};

inline constexpr std::string_view kCardsKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\TUNEDECK\\VLMC";

struct CardDescription {
    std::string name;         // instance name (the subkey)
    uint32_t busType = 5;     // 1 ISA, 2 EISA, 5 PCI, 14 ISA Plug and Play
    uint32_t busNumber = 0;
    uint32_t slotNumber = 0;
    uint64_t memoryBase = 0;
    uint32_t memoryLength = 0;
    uint32_t windowOffset = 0;
    uint32_t irq = 0;
    // The translated interrupt vector: 0 lets the manager give the card a vector of its own
    // (several cards may share an Irq level; each keeps its own interrupt source).
    uint32_t vector = 0;
    bool latched = false;
    CardHardware hardware;
    bool operator==(const CardDescription& o) const;
};
std::vector<CardDescription> readCardConfiguration(const registry::Registry& store,
                                                   std::string_view key = kCardsKey);

// An open handle on a device, as the I/O manager keeps it for a program.
class FileHandle : public std::enable_shared_from_this<FileHandle> {
public:
    // Sends CREATE to the top of the device's stack; nullptr with *status when refused.
    static std::shared_ptr<FileHandle> open(DeviceObject& device, NTSTATUS* status,
                                            uint32_t processId = 0, uint64_t threadId = 0,
                                            uint32_t userId = 0);
    ~FileHandle(); // closes
    // Overlapped device control: `done` runs once when the request completes (possibly
    // before this returns). The request is returned so it can be cancelled.
    IrpPtr deviceIoControlAsync(uint32_t code, std::span<const uint8_t> input,
                                uint32_t outputLength, std::function<void(Irp&)> done,
                                int hostFd = -1);
    // Synchronous device control: the final status; *output gets the returned bytes.
    NTSTATUS deviceIoControl(uint32_t code, std::span<const uint8_t> input,
                             uint32_t outputLength, std::vector<uint8_t>* output = nullptr,
                             int hostFd = -1);
    // Cancels every outstanding request, then sends CLEANUP and CLOSE (once).
    NTSTATUS close();
    size_t outstanding() const;
    const std::shared_ptr<FileObject>& fileObject() const { return file_; }

private:
    FileHandle() = default;
    NTSTATUS sendSimple(uint8_t major);
    std::shared_ptr<DeviceObject> device_;
    std::shared_ptr<FileObject> file_;
    mutable std::mutex m_;
    std::vector<std::weak_ptr<Irp>> outstanding_;
    bool closed_ = false;
};

// The device object's owner reference (a device stays alive while a handle refers to it).
std::shared_ptr<DeviceObject> deviceRef(DeviceObject& device);

class DeviceManager {
public:
    using DriverEntry = std::function<NTSTATUS(DriverObject&, const std::string& registryPath)>;
    DeviceManager();
    ~DeviceManager(); // removes every card and unloads the driver
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    NTSTATUS loadDriver(std::string_view service, DriverEntry entry);
    void unloadDriver();
    DriverObject* driver() { return driver_.get(); }

    // A card appears: its physical device, the driver's AddDevice, START with its resources,
    // then power D0. The card stays listed (and can be removed) even when its start failed.
    NTSTATUS addCard(const CardDescription& card);
    // Orderly removal (QUERY_REMOVE, power D3, REMOVE), or surprise removal
    // (SURPRISE_REMOVAL, REMOVE).
    NTSTATUS removeCard(std::string_view name, bool surprise = false);
    // QUERY_STOP + STOP, and START again with the same resources.
    NTSTATUS stopCard(std::string_view name);
    NTSTATUS restartCard(std::string_view name);
    NTSTATUS setPower(std::string_view name, DevicePowerState state);
    // Any Plug and Play request to the top of the card's stack.
    NTSTATUS sendPnp(std::string_view name, uint8_t minor);
    // Adds the listed cards not present, removes the present ones not listed (or changed).
    void reconcile(const std::vector<CardDescription>& cards);

    std::vector<std::string> cards() const;
    DeviceObject* physicalDevice(std::string_view name) const;
    DeviceObject* topDevice(std::string_view name) const;

private:
    struct Card {
        CardDescription desc;
        DeviceObject* pdo = nullptr;
        uint32_t vector = 0; // as assigned
    };
    uint32_t freeVector(uint32_t wanted) const;
    NTSTATUS send(DeviceObject& pdo, const IrpPtr& irp);
    NTSTATUS startCard(Card& card);
    mutable std::recursive_mutex m_;
    std::unique_ptr<DriverObject> driver_;
    std::unique_ptr<DriverObject> bus_;
    std::map<std::string, Card, std::less<>> cards_;
};

} // namespace tunedeck::kernel
