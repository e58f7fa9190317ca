// How the card library reaches the card driver: a provider lists the card devices and opens
// one connection per card (one per open handle of the driver). Everything the library does
// with a card is a device I/O control on that connection: the IOCTL_VLMC_* code, the packed
// _VLMC_* record as input, the length of the output buffer, and for file transfers the host
// file as an open descriptor (the driver never opens a path a client names).
//
// The library uses the folder provider (card<N>.sock in the driver's socket folder) unless a
// test installs another one with setDeviceProvider().
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tunedeck::vlmc32 {

// The driver's completion of one request: its NTSTATUS and the bytes it returned.
struct IoReply {
    uint32_t status = 0;
    std::vector<uint8_t> output; // size = the returned length
};

class DeviceConnection {
public:
    virtual ~DeviceConnection() = default;
    // One I/O control; blocks until the driver completes it. `hostFd` (or -1) is lent for
    // the call only. A non-zero `requestId` (unique per connection) makes the request
    // cancellable through cancel().
    virtual IoReply ioctl(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength,
                          int hostFd = -1, uint64_t requestId = 0) = 0;
    // Cancels the request with this id: a pending one completes with STATUS_CANCELLED, and
    // an id not issued yet completes so the moment it is issued (so a stop never races the
    // issue of the next request).
    virtual void cancel(uint64_t requestId) = 0;
    // Closes the handle; requests still pending complete as cancelled.
    virtual void close() = 0;
    // True when the driver's end went away (the driver ended or was restarted): the handle
    // can serve nothing more, and the card's device is to be opened again.
    virtual bool lost() const { return false; }
};

class DeviceProvider {
public:
    virtual ~DeviceProvider() = default;
    // The interface paths of the present card devices, in the driver's order. `error` gets
    // a system error when the list cannot be read (an empty list is not an error).
    virtual std::vector<std::string> enumerate(uint32_t& error) = 0;
    // Opens a device by its interface path (for the NT 4 build also the fixed names
    // "\\.\VLMC" and "\\.\VLMC0".."\\.\VLMC3"). nullptr with a system error on failure.
    virtual std::unique_ptr<DeviceConnection> open(const std::string& path, uint32_t& error) = 0;
};

// Installs the provider the next open uses (nullptr: back to the folder provider).
void setDeviceProvider(std::shared_ptr<DeviceProvider> provider);

// The driver's socket folder: $TUNEDECK_VLMC_DIR, else $XDG_RUNTIME_DIR/tunedeck/vlmc,
// else /tmp/tunedeck-<uid>/vlmc.
std::string deviceFolder();

// The folder provider: enumerates card<N>.sock there by N; maps "\\.\NAME" to NAME.sock.
std::shared_ptr<DeviceProvider> folderProvider();

// Opens the driver's socket at `socketPath` as a device connection (transport file).
std::unique_ptr<DeviceConnection> openSocketConnection(const std::string& socketPath, uint32_t& error);

// The system error code a driver status maps to (0 for success statuses).
uint32_t systemErrorOf(uint32_t ntstatus);
// The system's text for an error code ("" when there is none).
std::string systemErrorText(uint32_t code);

} // namespace tunedeck::vlmc32
