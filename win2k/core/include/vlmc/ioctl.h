// Decodes and checks one device I/O control request before any card work is done: buffer
// sizes, texts ended within their fields, the message time-out bounds and the fast-data
// index and axis ranges. A dispatcher calls VqcDecodeIoctl and hands the result to the card.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vlmc/vlmcdd.h"

namespace tunedeck::vlmc {

struct IoctlRequest {
    uint32_t code = 0;
    uint32_t outputLength = 0;   // length of the caller's output buffer
    uint32_t requiredOutput = 0; // bytes the request returns on success (fixed-size outputs)
    // EXECUTE_COMMAND, GET_FILE, PUT_FILE
    uint32_t wAdapter = 0;
    uint32_t outputSize = 0; // the record's OutputSize
    std::string command;
    std::string fileName; // informational: host files travel as descriptors
    // SET_MESSAGE_TIMEOUT
    uint16_t timeout = 0;
    // fast data
    int32_t index = 0;   // 0..7
    uint16_t axis = 0;   // 1..16
    uint32_t u32Value = 0;
    int32_t intValue = 0;
    double dblValue = 0;
};

struct IoctlDecodeResult {
    NTSTATUS status = STATUS_SUCCESS;
    IoctlRequest request;
};

IoctlDecodeResult VqcDecodeIoctl(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength);

// Name of a code for traces ("IOCTL_VLMC_GET_EVENT"), or "unknown".
const char* VqcIoctlName(uint32_t code);

} // namespace tunedeck::vlmc
