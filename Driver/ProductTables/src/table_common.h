// What both product-table libraries share: text checks, bounded copies, the device error
// parser and the command exchange through the device API.
#pragma once

#include "vqapi32.h"

#include <string>
#include <string_view>

namespace tunedeck::producttables {

// True when the text holds no control character (CR, LF, NUL, ESC...) and no double quote,
// so it cannot end one controller command and begin another or break a quoted field.
bool isSafeText(std::string_view s);
// A variable name: letters, digits, '_' and '.', not empty.
bool isVariableName(std::string_view s);

// Copies at most size-1 characters and a NUL.
void copyBounded(char* buffer, int32_t size, std::string_view text);

// Sends a command and gives the reply (at most 512 characters).
VQApiErrorCode query(VQCONTEXT ctx, VQHANDLE device, const std::string& command, std::string& reply);
VQApiErrorCode send(VQCONTEXT ctx, VQHANDLE device, const std::string& command);

// The name of the device, "" when it has none.
std::string deviceName(VQHANDLE device);

// Parses a controller error reply "Error <n>: <text>" (the number and colon optional): the
// error code is n (or `fallback` without a number), the text the rest, cut to size-1.
VQApiErrorCode parseError(const char* reply, VQApiErrorCode* code, char* text, int32_t size,
                          VQApiErrorCode fallback);

} // namespace tunedeck::producttables
