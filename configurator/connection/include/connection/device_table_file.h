// Why a device table file (*.TBL) could not be read or written, as the boxes that offer to
// try again name it.
#pragma once

#include "comm/vqapi.h"

#include <string>

namespace tunedeck::configurator {

// The reason `VQReadDeviceFile` gave `result` for `path`: the system's text when the file
// cannot be opened; what is wrong in it when its contents are not a whole device table;
// else the device API's text for the result.
std::string deviceTableReadError(const std::string& path, VQApiErrorCode result);

// The reason `VQWriteDeviceFile` gave `result` for `path`: the system's text when the file
// or its folder cannot be written (`systemError`, the reason the device API left in errno,
// when it gave one: a full disk shows only there); else the device API's text for the result.
std::string deviceTableWriteError(const std::string& path, VQApiErrorCode result, int systemError = 0);

// One writing of the device API's list to a table file (`VQWriteDeviceFile`), and what failed.
struct DeviceTableWrite {
    VQApiErrorCode result = 0;
    int systemError = 0; // errno as the device API left it, 0 when it left none

    bool ok() const { return result == 0; }
    // The step that failed: "Opening" when the file could not be created, else "writing"
    // (its contents could not be written whole or put in place).
    std::string operation() const;
    // The box's first lines: "Error <operation> the file: <path>", CR, the reason.
    std::string message(const std::string& path) const;
};
DeviceTableWrite writeDeviceTable(const std::string& path);

} // namespace tunedeck::configurator
