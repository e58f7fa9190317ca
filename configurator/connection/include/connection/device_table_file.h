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
// or its folder cannot be written; else the device API's text for the result.
std::string deviceTableWriteError(const std::string& path, VQApiErrorCode result);

} // namespace tunedeck::configurator
