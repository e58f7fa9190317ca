// An in-process device API for the shell's tests: a list of devices (serial axes on COM
// ports, SERCOS axes behind controllers) and a log of the calls the shell makes.
#pragma once

#include "comm/vqapi.h"

#include <map>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {

struct FakeDevice {
    int32_t productType = 1;     // 1 serial axis, 2 SERCOS axis, 3 controller
    std::string name;
    std::string port;            // "COM1"
    int16_t baud = 9600;
    VQHANDLE controller = 0;
};

struct FakeApi {
    FakeApi();
    ~FakeApi();
    const VqApi& api() const { return api_; }

    std::map<VQHANDLE, FakeDevice> devices;
    VQApiErrorCode initializeResult = 0;
    VQApiErrorCode writeResult = 0;
    int writeErrno = 0; // left in errno by a failed VQWriteDeviceFile, as the library does
    int16_t cards = 0;
    std::map<std::string, std::string> replies;   // controller command -> reply
    std::vector<std::string> calls;               // "VQInitialize", "VQAsyncEnableMessages(0)", ...
    std::vector<std::string> commands;            // commands sent to controllers
    VQHANDLE nextHandle = 500;
    // Device table files VQReadDeviceFile knows: path -> the devices it creates (in order).
    std::map<std::string, std::vector<FakeDevice>> tables;
    // The device list in the device API's order (newest first), as its iterator walks it.
    std::vector<VQHANDLE> order() const;

private:
    VqApi api_;
};

FakeApi& fakeApi();
// The device list calls of the fake (iterator, product class, device file, serial axes).
void installDeviceListCalls(VqApi& api);

} // namespace tunedeck::configurator::test
