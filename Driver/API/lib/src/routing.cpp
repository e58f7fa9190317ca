// Command execution and file transfer: every command and file for a device is routed by
// its class and comm type to the serial axis transport, the card library, the Ethernet
// control server or the serial-line controller, and the reply is normalised on the way back.
#include "internal.h"

#include "platform/clock.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <strings.h>

namespace tunedeck::vqapi {

namespace {

// The card library's own codes (and its NT 4 build's, which lack the E0 byte) are given
// this library's meaning: a time-out the reset wait recognises, a cut reply, a bad fast-data
// argument, a refused request, and a card's error reply as the controller's device error
// that the controller's product-table library parses.
uint32_t mapCardError(uint32_t e) {
    switch (e) {
    case 0xE0030027u:
    case 0x00030027u:
        return VQ_DEVICE_ERROR_CONTROLLER_REPLY;
    case 0xE0800002u:
        return VQ_ERROR_TIMEOUT;
    case 0xE0800007u:
        return VQ_ERROR_BUFFER_TOO_SMALL;
    case 0xE0800022u:
        return VQ_ERROR_PARAMETER;
    case 0xE0800032u:
    case 0x00800032u:
        return VQ_ERROR_SYSTEM;
    default:
        return e;
    }
}

bool isCardCode(uint32_t e) {
    return (e & 0xFF000000u) == 0xE0000000u || e == 0x00030027u || e == 0x00800032u;
}

void setRaw(Context& ctx, const char* text) {
    ctx.lastRawReply.assign(text, strnlen(text, kDeviceTextSize - 1));
}

void clearLastError(Context& ctx) {
    ctx.lastDeviceErrorCode = 0;
    ctx.lastDeviceErrorText.clear();
    ctx.lastRawReply.clear();
}

// A device error: the reply is kept as the original device message and handed to the
// parser of the product-table library the result's high word names.
uint32_t parseDeviceError(Context& ctx, uint32_t result, char* reply) {
    setRaw(ctx, reply);
    const int index = static_cast<int16_t>(result >> 16);
    void* proc = (index >= 0 && index <= 4) ? getProductProc(ctx, index, "VQIPParseError") : nullptr;
    if (!proc) {
        reply[0] = 0;
        return result;
    }
    auto parse = reinterpret_cast<VQIPParseErrorFn>(proc);
    char text[kDeviceTextSize + 1] = {};
    uint32_t code = 0;
    uint32_t r = parse(reply, &code, text, static_cast<int32_t>(kDeviceTextSize));
    text[kDeviceTextSize - 1] = 0;
    ctx.lastDeviceErrorCode = code;
    ctx.lastDeviceErrorText = text;
    return r;
}

// A serial axis: the transport's exchange, then the context's original device message: the
// system's text for a success or a library code, the reply itself for a system error,
// which the product-table library's parser is given.
uint32_t serialAxisRoute(Context& ctx, Device& d, uint32_t timeout, const char* command,
                         char* reply, int32_t length) {
    uint32_t r = SerialAxisCommand(*d.line, d.commType, timeout, command, reply,
                                   static_cast<uint32_t>(length));
    reply[length] = 0;
    if (r == 0 || (r & kDeviceErrorBit)) {
        setRaw(ctx, r == 0 ? systemMessage(0).c_str() : "");
        return r;
    }
    return parseDeviceError(ctx, r, reply);
}

uint32_t controllerRoute(Context& ctx, uint32_t device, uint32_t timeout, const char* command,
                         char* reply, int32_t length) {
    uint32_t ch = VQGetAxisController(device);
    auto c = ch ? findDevice(ctx, ch) : nullptr;
    if (!c) return VQ_ERROR_NO_CONTROLLER;
    uint32_t result;
    bool cardReply = false;
    uint32_t cardRaw = 0;
    switch (c->commType) {
    case VQ_COMM_SERIAL:
    case VQ_COMM_ETHERNET:
        result = ethernetClient()->executeCmdResponse(c->serverIndex, command, reply, length);
        break;
    case VQ_COMM_CARD: {
        uint32_t error = 0;
        uint32_t size = static_cast<uint32_t>(length);
        bool ok = ctx.card->executeCmd(c->cardNumber, error, 0, timeout, command, reply, size);
        cardRaw = ok ? 0 : error;
        result = ok ? 0 : mapCardError(error);
        // The Windows 95 card library's results stand alone: no original device message.
        cardReply = !kWin95Build;
        break;
    }
    case VQ_COMM_SERIAL_CONTROLLER:
        result = SerialControllerCommand(timeout, command, reply, static_cast<uint32_t>(length));
        break;
    default:
        reply[0] = 0;
        return VQ_ERROR_NOT_IMPLEMENTED;
    }
    reply[length] = 0;
    normalizeLineEnds(reply);
    if (result == 0 || (result & kDeviceErrorBit)) {
        if (cardReply) {
            // The device's own text where it gave one (a refused request, a cut reply),
            // else the system's text for the result.
            if (isCardCode(cardRaw) && reply[0])
                setRaw(ctx, reply);
            else
                setRaw(ctx, systemMessage(cardRaw).c_str());
        }
        return result;
    }
    return parseDeviceError(ctx, result, reply);
}

uint32_t fileRoute(Context& ctx, uint32_t controller, const char* command, const char* hostPath,
                   bool get) {
    clearLastError(ctx);
    auto c = findDevice(ctx, controller);
    if (!c) return VQ_ERROR_PARAMETER;
    if (c->productClass != VQ_CLASS_CONTROLLER || c->productType != VQ_PRODUCT_CONTROLLER)
        return VQ_ERROR_NOT_IMPLEMENTED;
    char reply[kDeviceTextSize + 1] = {};
    uint32_t result;
    switch (c->commType) {
    case VQ_COMM_CARD: {
        uint32_t error = 0, size = kDeviceTextSize;
        bool ok = get ? ctx.card->getFile(c->cardNumber, error, kExportTimeout, hostPath, command,
                                          reply, size)
                      : ctx.card->putFile(c->cardNumber, error, kExportTimeout, hostPath, command,
                                          reply, size);
        result = ok ? 0 : mapCardError(error);
        break;
    }
    case VQ_COMM_SERIAL:
    case VQ_COMM_ETHERNET:
        result = get ? ethernetClient()->retrieveFile(c->serverIndex, command, hostPath, reply,
                                                      kDeviceTextSize)
                     : ethernetClient()->sendFile(c->serverIndex, command, hostPath, reply,
                                                  kDeviceTextSize);
        break;
    case VQ_COMM_SERIAL_CONTROLLER:
        result = get ? SerialControllerGetFile(command, hostPath, reply, kDeviceTextSize)
                     : SerialControllerPutFile(command, hostPath, reply, kDeviceTextSize);
        break;
    default:
        return VQ_ERROR_NOT_IMPLEMENTED;
    }
    reply[kDeviceTextSize] = 0;
    normalizeLineEnds(reply);
    if (result == 0 || (result & kDeviceErrorBit)) return result;
    return parseDeviceError(ctx, result, reply);
}

uint64_t nowSeconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock::current().now().time_since_epoch())
            .count());
}

} // namespace

void normalizeLineEnds(char* reply) {
    size_t n = std::strlen(reply);
    if (n == 0) return;
    for (int i = 0; i < 2 && n > 0; ++i) {
        if (reply[n - 1] == '\r' || reply[n - 1] == '\n')
            reply[--n] = 0;
        else
            break;
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        if (reply[i] == '\n' && reply[i + 1] == '\r') {
            reply[i] = '\r';
            reply[i + 1] = '\n';
            ++i;
        }
    }
}

uint32_t executeCmdResponse(Context& ctx, uint32_t device, uint32_t timeout, const char* command,
                            char* reply, int32_t length) {
    clearLastError(ctx);
    reply[0] = 0;
    auto d = findDevice(ctx, device);
    if (!d) return VQ_ERROR_PARAMETER;
    switch (d->productClass) {
    case VQ_CLASS_AXIS:
        if (d->productType != VQ_PRODUCT_DRIVE && d->productType != VQ_PRODUCT_SERCOS_DRIVE)
            return VQ_ERROR_NOT_IMPLEMENTED;
        switch (d->commType) {
        case VQ_COMM_SERIAL:
        case VQ_COMM_SERIAL_MULTI:
            if (!d->line) return VQ_ERROR_NOT_IMPLEMENTED;
            return serialAxisRoute(ctx, *d, timeout, command, reply, length);
        case VQ_COMM_SERCOS:
            return controllerRoute(ctx, device, timeout, command, reply, length);
        case VQ_COMM_SERIAL_CONTROLLER: {
            uint32_t r = SerialControllerCommand(timeout, command, reply,
                                                 static_cast<uint32_t>(length));
            reply[length] = 0;
            return r;
        }
        default:
            return VQ_ERROR_NOT_IMPLEMENTED;
        }
    case VQ_CLASS_GROUP:
    case VQ_CLASS_CONTROLLER:
        if (d->productType != VQ_PRODUCT_CONTROLLER) return VQ_ERROR_NOT_IMPLEMENTED;
        return controllerRoute(ctx, device, timeout, command, reply, length);
    default:
        return VQ_ERROR_NOT_IMPLEMENTED;
    }
}

} // namespace tunedeck::vqapi

using namespace tunedeck;
using namespace tunedeck::vqapi;

extern "C" {

VQApiErrorCode VQIExecuteCmdResponse(VQCONTEXT context, VQHANDLE device, uint32_t timeout,
                                     const char* command, char* reply, int32_t length) {
    auto ctx = contextOf(context);
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!command || !reply || length < 0) return VQ_ERROR_PARAMETER;
    return executeCmdResponse(*ctx, device, timeout, command, reply, length);
}

VQApiErrorCode VQIExecuteCmd(VQCONTEXT context, VQHANDLE device, uint32_t timeout,
                             const char* command) {
    char scratch[VQ_REPLY_SCRATCH_SIZE + 1] = {};
    return VQIExecuteCmdResponse(context, device, timeout, command, scratch, VQ_REPLY_SCRATCH_SIZE);
}

VQApiErrorCode VQExecuteCmd(VQHANDLE device, const char* command) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!device || !command) return VQ_ERROR_PARAMETER;
    return VQIExecuteCmd(ctx->handle, device, kExportTimeout, command);
}

VQApiErrorCode VQExecuteCmdResponse(VQHANDLE device, const char* command, char* reply,
                                    int32_t length) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!device || !command || !reply || length <= 0) return VQ_ERROR_PARAMETER;
#if VQAPI_WIN95
    {
        // The transports are given the caller's whole length, and they may write that many
        // characters and a terminator: they write into a buffer one longer, and the reply
        // reaches the caller cut to its buffer. There is no wait after "reset all".
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
        if (!buffer) return VQ_ERROR_MEMORY_ALLOC;
        buffer[0] = 0;
        const uint32_t r =
            executeCmdResponse(*ctx, device, kExportTimeout, command, buffer.get(), length);
        buffer[length] = 0;
        copyBounded(reply, static_cast<size_t>(length), buffer.get());
        return r;
    }
#endif
    uint32_t r = executeCmdResponse(*ctx, device, VQ_COMMAND_TIMEOUT, command, reply, length - 1);
    if (r == VQ_ERROR_TIMEOUT && strncasecmp(command, "reset all", 9) == 0) {
        const uint64_t deadline = nowSeconds() + resetWaitSeconds();
        while (nowSeconds() <= deadline) {
            r = executeCmdResponse(*ctx, device, VQ_COMMAND_TIMEOUT, "?sys.name", reply, length - 1);
            if (r == 0) break;
        }
        VQResetProtocol(device);
        reply[0] = 0;
    }
    return r;
}

VQApiErrorCode VQGetFile(VQHANDLE controller, const char* command, const char* hostPath) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!controller || !command || !hostPath || !*hostPath) return VQ_ERROR_PARAMETER;
#if VQAPI_WIN95
    std::string path;
    if (uint32_t r = win95PrepareGetFile(hostPath, path); r != 0) return r;
    return fileRoute(*ctx, controller, command, path.c_str(), true);
#endif
    return fileRoute(*ctx, controller, command, hostPath, true);
}

VQApiErrorCode VQPutFile(VQHANDLE controller, const char* command, const char* hostPath) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!controller || !command || !hostPath || !*hostPath) return VQ_ERROR_PARAMETER;
    // The host file must exist (as the short-name conversion demands); its full path must
    // fit the 1024-character buffer the transfer is given.
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(hostPath, ec);
    if (ec || !std::filesystem::exists(full, ec)) return VQ_ERROR_PARAMETER;
    const std::string path = full.string();
    if (path.size() >= 1024) return VQ_ERROR_BUFFER_TOO_SMALL;
    return fileRoute(*ctx, controller, command, path.c_str(), false);
}

VQApiErrorCode VQResetProtocol(VQHANDLE controller) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    auto c = findDevice(*ctx, controller);
    if (!c) return VQ_ERROR_PARAMETER;
    if (c->productClass != VQ_CLASS_CONTROLLER || c->productType != VQ_PRODUCT_CONTROLLER)
        return VQ_ERROR_NOT_IMPLEMENTED;
    switch (c->commType) {
    case VQ_COMM_SERIAL:
    case VQ_COMM_ETHERNET: {
        uint32_t r = ethernetClient()->refreshDevices();
        if (r != 0) return r;
        return ethernetClient()->reconnectController(c->serverIndex);
    }
    case VQ_COMM_CARD: {
        uint32_t error = 0;
        return ctx->card->reset(c->cardNumber, error) ? 0 : error;
    }
    default:
        return VQ_ERROR_NOT_IMPLEMENTED;
    }
}

VQApiErrorCode VQTCPRefreshDevices(void) { return ethernetClient()->refreshDevices(); }

VQApiErrorCode VQTCPGetNumDevices(int16_t* count) {
    if (!count) return VQ_ERROR_PARAMETER;
    return ethernetClient()->getNumDevices(*count);
}

VQApiErrorCode VQTCPGetDeviceInformation(char (*names)[VQ_TCP_NAME_SLOT],
                                         char (*addresses)[VQ_TCP_NAME_SLOT],
                                         char (*serials)[VQ_TCP_SERIAL_SLOT], int16_t* dips,
                                         int32_t count) {
    if (!names || !addresses || !serials || !dips || count < 0) return VQ_ERROR_PARAMETER;
    return ethernetClient()->getDeviceInformation(names, addresses, serials, dips, count);
}

} // extern "C"
