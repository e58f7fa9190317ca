// The library's per-process state: the adapter table, the build's codes and limits, traces.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vlmc32.h"
#include "vlmc32/device.h"

namespace tunedeck::vlmc32 {

#ifdef VLMC32_NT4
inline constexpr bool kNt4 = true;
inline constexpr int kMaxCards = 4;
inline constexpr uint32_t kErrTimeout = VLMC_NT4_ERR_TIMEOUT;
inline constexpr uint32_t kErrCut = VLMC_NT4_ERR_CUT;
inline constexpr uint32_t kErrBadArgument = VLMC_NT4_ERR_BAD_ARGUMENT;
inline constexpr uint32_t kErrFailed = VLMC_NT4_ERR_FAILED;
inline constexpr uint32_t kErrCard = VLMC_NT4_ERR_CARD;
#else
inline constexpr bool kNt4 = false;
inline constexpr int kMaxCards = 8;
inline constexpr uint32_t kErrTimeout = VLMC_ERR_TIMEOUT;
inline constexpr uint32_t kErrCut = VLMC_ERR_CUT;
inline constexpr uint32_t kErrBadArgument = VLMC_ERR_BAD_ARGUMENT;
inline constexpr uint32_t kErrFailed = VLMC_ERR_FAILED;
inline constexpr uint32_t kErrCard = VLMC_ERR_CARD;
#endif

// System error codes the library writes itself.
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;

struct WindowEntry {
    uint32_t threadId = 0;
    uint32_t window = 0;
};

struct AdapterEntry {
    uint32_t index = 0;
    std::atomic<int> active{0};
    uint32_t openError = 0;
    std::string devicePath; // the interface path the device was opened by

    // The device; empty while not open. Requests take a copy under deviceLock.
    std::mutex deviceLock;
    std::shared_ptr<DeviceConnection> device;

    // Registered windows and listeners (window lock).
    std::mutex windowLock;
    int listenerCount = 0;
    std::list<WindowEntry> windows;

    // The event thread and its stop.
    std::atomic<int> stopFlag{0};
    std::atomic<uint64_t> eventRequestId{0};
    std::mutex stopLock;
    std::condition_variable stopEvent;
    std::thread eventThread;

    // One reopen at a time after the driver went away.
    std::mutex reopenLock;

    std::shared_ptr<DeviceConnection> connection() {
        std::lock_guard<std::mutex> g(deviceLock);
        return device;
    }
};

struct Library {
    std::array<AdapterEntry, kMaxCards> table;
    uint32_t adapterCount = 0;
    std::mutex providerLock;
    std::shared_ptr<DeviceProvider> provider;
    std::atomic<uint64_t> nextRequestId{1};
    // NT 4 build: the control device.
    std::shared_ptr<DeviceConnection> control;
    VLMC_HANDLE controlHandle = VLMC_INVALID_HANDLE_VALUE;
    VLMC_HANDLE nextControlHandle = 0x100;
};

Library& lib();
std::shared_ptr<DeviceProvider> currentProvider();

// The card's entry when the number is valid for a request (1..kMaxCards, device open).
AdapterEntry* validCard(int card);

// Debugger trace lines of the full build (the NT 4 build writes none of them) and the few
// that both builds write.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void traceAlways(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The card's device connection for a request: when the driver went away (ended or was
// restarted) the device is opened again and, when windows are registered for the card, the
// new handle is registered with the driver. While the driver is away the lost connection
// is returned, and its requests fail as before.
std::shared_ptr<DeviceConnection> liveConnection(AdapterEntry& entry);

// The request pattern: one I/O control on the card's device. Returns true on success; err
// gets the system error of a failure.
bool request(AdapterEntry& entry, const char* exportName, int* err, uint32_t code,
             std::span<const uint8_t> input, uint32_t outputLength, IoReply* reply = nullptr,
             int hostFd = -1);

// Stops the card's event thread (stop flag, cancel of the pending request, wait). Called
// without the window lock.
void stopEventThread(AdapterEntry& entry);

} // namespace tunedeck::vlmc32
