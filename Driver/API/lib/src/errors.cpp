// Error codes and their texts: the library's own table, the last device error of the
// context, and the system's texts for system error codes.
#include "internal.h"

#include <cstring>
#include <string>

namespace tunedeck::vqapi {

namespace {

// The id is only 16 bits wide because callers look up the low word of a code. The texts are string
// literals, so a pointer to one stays good for the whole run.
struct TextEntry {
    uint16_t id;
    const char* text;
};

// VQErrorTexts, exactly as the library has always worded them.
constexpr TextEntry kErrorTexts[] = {
    {1, "Bad CRC value in communication"},
    {2, "Device timed out"},
    {3, "Bad device ID"},
    {4, "Device not installed"},
    {5, "Resource lock failed"},
    {6, "No data available"},
    {7, "Buffer too small for output"},
    {9, "Send message failed"},
    {10, "Failed to receive ACK/NAK"},
    {11, "Message not accepted"},
    {12, "Protocol error occurred"},
    {13, "Device failed to respond"},
    {14, "Unknown message type received"},
    {15, "Memory lock failed"},
    {16, "Failed to create file"},
    {17, "Failed to open file"},
    {18, "Failed to find file"},
    {19, "Unexpected end-of-file reached"},
    {20, "No context specified"},
    {21, "Memory allocation failed"},
    {22, "Invalid product type specified"},
    {23, "System error occurred"},
    {24, "Failed to find name"},
    {25, "Invalid type specified"},
    {26, "No default value available"},
    {27, "No max or min value available"},
    {28, "Bad IRQ number specified"},
    {29, "Invalid error format encountered"},
    {30, "Not implemented"},
    {31, "Message not found"},
    {32, "Note a device error"},
    {33, "Failed to open device"},
    {34, "Parameter value invalid"},
    {35, "Invalid device context"},
    {36, "Maximum number of axis in group exceeded"},
    {37, "Axis is already in group"},
    {38, "Failed to find device"},
    {39, "Device error occurred"},
    {40, "Failed to write to file"},
    {41, "Failed to read from file"},
    {42, "System configuration already exists"},
    {43, "Device already exists"},
    {48, "Failed to load product DLL function"},
    {49, "No controller for device"},
    {50, "Failed to conenct the sink to the TCPIP Server Control"},
    {51, "Failed to allocate interface pointer for the TCPIP Server Control"},
    {52, "Invalid TCPIP Server Control Interface Pointer"},
    {53, "Invalid TCPIP Server Control Sink Pointer"},
    {54, "VQTCPIP.EXE could not be initialized.  This file must be available and registered on "
         "this system."},
    {55, "Asynchronous message handler table is full"},
    {256, "Syntax error"},
};

// What a failed string-table read leaves as the last error: the resource was not found.
constexpr uint32_t kResourceNotFound = 1814;

} // namespace

// Compares the whole 32-bit id, so a caller must mask off the high word first. Ids absent from the
// table, such as 8 or 44, give nullptr, which the caller has to test.
const char* errorText(uint32_t id) {
    for (const auto& e : kErrorTexts)
        if (e.id == id) return e.text;
    return nullptr;
}

// Cuts the text to fit and ends it with a NUL: "Device timed out" into 8 bytes leaves "Device "
// and the NUL. The text must not overlap the buffer, since memcpy does the copy.
void copyBounded(char* buffer, size_t size, std::string_view text) {
    if (!buffer || size == 0) return;
    // size - 1 cannot wrap here, because a size of 0 has already returned.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

std::string systemMessage(uint32_t code) {
    char buf[256];
    // The returned pointer need not be buf, so the text is read through s and copied into the
    // string before buf goes away.
    const char* s = strerror_r(static_cast<int>(code), buf, sizeof buf);
    // An unknown code still yields a text beginning "Unknown error"; turning it into an empty
    // string lets VQFormatMessage report that nothing was found.
    if (!s || std::strncmp(s, "Unknown error", 13) == 0) return {};
    return s;
}

} // namespace tunedeck::vqapi

using namespace tunedeck;
using namespace tunedeck::vqapi;

extern "C" {

// Tries its sources in turn and the first with a text wins. A code no source knows still gets a
// generic text and VQ_SUCCESS.
VQApiErrorCode VQErrorGetMessage(VQApiErrorCode code, char* buffer, int32_t length) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    // Only the low 16 bits of length count: 40000 becomes -25536 and is refused below.
    const int16_t len = static_cast<int16_t>(length);
    if (!buffer || len <= 0) return VQ_ERROR_PARAMETER;
    const size_t size = static_cast<size_t>(len);
    buffer[0] = 0;
    if (code == 0) return VQ_SUCCESS;
    if (!(code & kDeviceErrorBit) && !ctx->lastDeviceErrorText.empty()) {
        copyBounded(buffer, size, ctx->lastDeviceErrorText);
        return VQ_SUCCESS;
    }
    // Such codes belong to the control server: 0x00810005 asks it for id 5. The client may write
    // length characters plus a NUL, hence len - 1. The call can start the server and wait on it.
    if ((code >> 16) == 0x0081) {
        if (!ethernetClient()->errorMessage(code & 0xFFFF, buffer, len - 1))
            copyBounded(buffer, size, "Error retrieving error message");
        buffer[size - 1] = 0;
        return VQ_SUCCESS;
    }
    // The high word is dropped, so the Ethernet client's 0x800032 finds entry 50.
    if (const char* t = errorText(code & 0xFFFF)) {
        copyBounded(buffer, size, t);
        return VQ_SUCCESS;
    }
#if VQAPI_WIN95
    copyBounded(buffer, size, "Unknown error message");
#else
    copyBounded(buffer, size,
                "Unknown error message. Last HOST error : " + std::to_string(kResourceNotFound));
#endif
    return VQ_SUCCESS;
}

// A null argument or a length below 1 gives the same answer as a missing context. The code is
// written only on success, and reading does not clear the stored error.
VQApiErrorCode VQErrorGetDeviceMessage(VQApiErrorCode* code, char* buffer, int32_t length) {
    auto ctx = currentContext();
    if (!ctx || !code || !buffer || length <= 0) return VQ_ERROR_NO_CONTEXT;
    buffer[0] = 0;
    if (ctx->lastDeviceErrorText.empty()) return VQ_ERROR_MESSAGE_NOT_FOUND;
    copyBounded(buffer, static_cast<size_t>(length), ctx->lastDeviceErrorText);
    *code = ctx->lastDeviceErrorCode;
    return VQ_SUCCESS;
}

// Follows the same pattern as VQErrorGetDeviceMessage, but hands out the stored raw reply and no
// code.
VQApiErrorCode VQErrorGetOriginalDeviceMessage(char* buffer, int32_t length) {
    auto ctx = currentContext();
    if (!ctx || !buffer || length <= 0) return VQ_ERROR_NO_CONTEXT;
    buffer[0] = 0;
    if (ctx->lastRawReply.empty()) return VQ_ERROR_MESSAGE_NOT_FOUND;
    copyBounded(buffer, static_cast<size_t>(length), ctx->lastRawReply);
    return VQ_SUCCESS;
}

// Gives the length written, without the NUL, or 0 with an emptied buffer when there is no text or
// no room.
int32_t VQFormatMessage(uint32_t code, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    std::string text = systemMessage(code);
    if (text.empty()) {
        buffer[0] = 0;
        return 0;
    }
    text += "\r\n";
    // Nothing is truncated here: a 25-character text grows to 27 with its line end and needs 28
    // bytes, so a size of 27 gives 0.
    if (text.size() + 1 > static_cast<size_t>(size)) {
        buffer[0] = 0;
        return 0;
    }
    copyBounded(buffer, static_cast<size_t>(size), text);
    return static_cast<int32_t>(text.size());
}

} // extern "C"
