/*
 * Turns a raw device-control call (code, input bytes, output length) into a checked request, so
 * that later code can work with plain values instead of the caller's buffer. One switch picks the
 * checks for a code; small helpers load fields by offset, look for the NUL of a text and compare
 * the output length with what the reply needs. A failed check ends decoding at once with a status,
 * and the fields read up to then stay in the result. Nothing is kept between calls. A separate
 * lookup gives the codes' names as text.
 */
#include "vlmc/ioctl.h"

#include <cstring>

namespace tunedeck::vlmc {

namespace {

// Copies the bytes out because the input span promises no alignment for T. There is no bounds
// check here: callers compare in.size() with the end of the field first.
template <typename T>
T load(std::span<const uint8_t> in, size_t offset) {
    T v{};
    std::memcpy(&v, in.data() + offset, sizeof v);
    return v;
}

// Text of a fixed field that must hold its NUL within the field.
bool fieldText(std::span<const uint8_t> in, size_t offset, size_t width, std::string& out) {
    const auto* p = reinterpret_cast<const char*>(in.data() + offset);
    // The search stops at width, so a field filled to its last byte without a NUL is refused
    // rather than read on into the next one; out is then left unchanged. A NUL in the first byte
    // gives an empty string.
    const void* nul = std::memchr(p, 0, width);
    if (!nul) return false;
    out.assign(p, static_cast<const char*>(nul));
    return true;
}

// Adds in 64 bits so that a huge outputSize can't wrap: with a 14-byte head, 0xFFFFFFFF would come
// out as 13 in 32 bits and pass with a tiny output buffer.
bool replyFits(uint32_t outputSize, uint32_t outputLength) {
    return static_cast<uint64_t>(outputLength) >= static_cast<uint64_t>(outputSize) + kReplyHeadSize;
}

} // namespace

IoctlDecodeResult VqcDecodeIoctl(uint32_t code, std::span<const uint8_t> in, uint32_t outLen) {
    IoctlDecodeResult r;
    IoctlRequest& q = r.request;
    q.code = code;
    q.outputLength = outLen;
    // Returns a copy of the result, so what was decoded before the failure goes back together with
    // the status.
    auto fail = [&](NTSTATUS s) {
        r.status = s;
        return r;
    };
    // Stores the size before comparing, so requiredOutput tells how much was needed even when the
    // call is refused.
    auto needOut = [&](uint32_t n) { q.requiredOutput = n; return outLen >= n; };
    // The index is read as signed, so -1 is refused just like 8; 0 to 7 pass. A refused value
    // stays in q.index.
    auto indexIn = [&]() -> NTSTATUS {
        if (in.size() < 4) return STATUS_BUFFER_TOO_SMALL;
        q.index = load<int32_t>(in, 0);
        return (q.index < 0 || q.index > 7) ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    };

    switch (code) {
    case IOCTL_VLMC_GET_VERSION:
        if (!needOut(sizeof(_VLMC_VERSION))) return fail(STATUS_BUFFER_TOO_SMALL);
        return r;
    case IOCTL_VLMC_GET_ADAPTER_CONFIG:
        if (!needOut(sizeof(_VLMC_ADAPTER))) return fail(STATUS_BUFFER_TOO_SMALL);
        return r;
    case IOCTL_VLMC_REGISTER:
    case IOCTL_VLMC_UNREGISTER:
    case IOCTL_VLMC_RESET:
        return r;
    case IOCTL_VLMC_GET_EVENT:
        if (!needOut(sizeof(_VLMC_EVENT))) return fail(STATUS_BUFFER_TOO_SMALL);
        return r;
    case IOCTL_VLMC_EXECUTE_COMMAND: {
        // The whole structure must be present before a field is loaded; this one test covers the
        // offsets read below.
        if (in.size() < sizeof(_VLMC_COMMAND)) return fail(STATUS_BUFFER_TOO_SMALL);
        q.wAdapter = load<uint32_t>(in, offsetof(_VLMC_COMMAND, wAdapter));
        q.outputSize = load<uint32_t>(in, offsetof(_VLMC_COMMAND, OutputSize));
        // Checked ahead of the text, so a request with both a short output buffer and an
        // unterminated command reports the buffer. Unlike needOut, this leaves requiredOutput
        // alone.
        if (!replyFits(q.outputSize, outLen)) return fail(STATUS_BUFFER_TOO_SMALL);
        if (!fieldText(in, offsetof(_VLMC_COMMAND, CommandString), 690, q.command))
            return fail(STATUS_INVALID_PARAMETER);
        return r;
    }
    case IOCTL_VLMC_GET_FILE:
    case IOCTL_VLMC_PUT_FILE: {
        if (in.size() < sizeof(_VLMC_TRANSFER)) return fail(STATUS_BUFFER_TOO_SMALL);
        q.wAdapter = load<uint32_t>(in, offsetof(_VLMC_TRANSFER, wAdapter));
        q.outputSize = load<uint32_t>(in, offsetof(_VLMC_TRANSFER, OutputSize));
        if (!replyFits(q.outputSize, outLen)) return fail(STATUS_BUFFER_TOO_SMALL);
        // A missing NUL in the command ends the test before the file name is looked at, so
        // q.fileName is not filled in that case.
        if (!fieldText(in, offsetof(_VLMC_TRANSFER, CommandString), 690, q.command) ||
            !fieldText(in, offsetof(_VLMC_TRANSFER, FileName), 690, q.fileName))
            return fail(STATUS_INVALID_PARAMETER);
        return r;
    }
    case IOCTL_VLMC_SET_MESSAGE_TIMEOUT:
        if (in.size() < 2) return fail(STATUS_BUFFER_TOO_SMALL);
        q.timeout = load<uint16_t>(in, 0);
        // Accepts 0 to 32000, plus 0xFFFF as a separate case; 32001 and 0xFFFE are refused.
        if (!(q.timeout < 32001 || q.timeout == 0xFFFF)) return fail(STATUS_INVALID_PARAMETER);
        return r;
    case IOCTL_VLMC_FAST_GET_SWOUT:
    case IOCTL_VLMC_FAST_GET_DOUT:
    case IOCTL_VLMC_FAST_GET_DIN:
    case IOCTL_VLMC_FAST_GET_SWIN:
        if (!needOut(4)) return fail(STATUS_BUFFER_TOO_SMALL);
        return r;
    case IOCTL_VLMC_FAST_SET_SWIN:
        if (in.size() < 4) return fail(STATUS_BUFFER_TOO_SMALL);
        q.u32Value = load<uint32_t>(in, 0);
        return r;
    case IOCTL_VLMC_FAST_GET_MC_DOUBLE:
    case IOCTL_VLMC_FAST_GET_HOST_DOUBLE:
        // The output length is tested before the index, so a call that is wrong in both gets
        // STATUS_BUFFER_TOO_SMALL.
        if (!needOut(8)) return fail(STATUS_BUFFER_TOO_SMALL);
        if (NTSTATUS s = indexIn(); s != STATUS_SUCCESS) return fail(s);
        return r;
    case IOCTL_VLMC_FAST_GET_MC_INTEGER:
    case IOCTL_VLMC_FAST_GET_HOST_INTEGER:
        if (!needOut(4)) return fail(STATUS_BUFFER_TOO_SMALL);
        if (NTSTATUS s = indexIn(); s != STATUS_SUCCESS) return fail(s);
        return r;
    case IOCTL_VLMC_FAST_SET_HOST_INTEGER:
        // Asks for the full structure, not just the four bytes indexIn needs, because nValue is
        // loaded from it as well.
        if (in.size() < sizeof(_VLMC_HOST_INT)) return fail(STATUS_BUFFER_TOO_SMALL);
        if (NTSTATUS s = indexIn(); s != STATUS_SUCCESS) return fail(s);
        q.intValue = load<int32_t>(in, offsetof(_VLMC_HOST_INT, nValue));
        return r;
    case IOCTL_VLMC_FAST_SET_HOST_DOUBLE:
        if (in.size() < sizeof(_VLMC_HOST_DBL)) return fail(STATUS_BUFFER_TOO_SMALL);
        if (NTSTATUS s = indexIn(); s != STATUS_SUCCESS) return fail(s);
        q.dblValue = load<double>(in, offsetof(_VLMC_HOST_DBL, fValue));
        return r;
    case IOCTL_VLMC_FAST_GET_AXIS_DATA:
        if (!needOut(sizeof(_VLMC_AXIS_DATA))) return fail(STATUS_BUFFER_TOO_SMALL);
        if (in.size() < 4) return fail(STATUS_BUFFER_TOO_SMALL);
        // The upper half of the 32-bit input is ignored: 0x00010002 selects axis 2, while
        // 0x00010000 becomes 0 and fails the range test below.
        q.axis = static_cast<uint16_t>(load<uint32_t>(in, 0) & 0xFFFF);
        if (q.axis < 1 || q.axis > 16) return fail(STATUS_INVALID_PARAMETER);
        return r;
    default: // unknown codes, and the adapter count/config codes of the older driver
        return fail(STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Returns a string literal, never null, so there is nothing to free. It also names two codes that
// VqcDecodeIoctl refuses, IOCTL_VLMC_GET_ADAPTER_COUNT and IOCTL_VLMC_SET_ADAPTER_CONFIG.
const char* VqcIoctlName(uint32_t code) {
    switch (code) {
    case IOCTL_VLMC_GET_VERSION: return "IOCTL_VLMC_GET_VERSION";
    case IOCTL_VLMC_GET_ADAPTER_COUNT: return "IOCTL_VLMC_GET_ADAPTER_COUNT";
    case IOCTL_VLMC_REGISTER: return "IOCTL_VLMC_REGISTER";
    case IOCTL_VLMC_UNREGISTER: return "IOCTL_VLMC_UNREGISTER";
    case IOCTL_VLMC_GET_EVENT: return "IOCTL_VLMC_GET_EVENT";
    case IOCTL_VLMC_EXECUTE_COMMAND: return "IOCTL_VLMC_EXECUTE_COMMAND";
    case IOCTL_VLMC_GET_FILE: return "IOCTL_VLMC_GET_FILE";
    case IOCTL_VLMC_PUT_FILE: return "IOCTL_VLMC_PUT_FILE";
    case IOCTL_VLMC_SET_MESSAGE_TIMEOUT: return "IOCTL_VLMC_SET_MESSAGE_TIMEOUT";
    case IOCTL_VLMC_RESET: return "IOCTL_VLMC_RESET";
    case IOCTL_VLMC_GET_ADAPTER_CONFIG: return "IOCTL_VLMC_GET_ADAPTER_CONFIG";
    case IOCTL_VLMC_SET_ADAPTER_CONFIG: return "IOCTL_VLMC_SET_ADAPTER_CONFIG";
    case IOCTL_VLMC_FAST_GET_SWOUT: return "IOCTL_VLMC_FAST_GET_SWOUT";
    case IOCTL_VLMC_FAST_SET_SWIN: return "IOCTL_VLMC_FAST_SET_SWIN";
    case IOCTL_VLMC_FAST_GET_DOUT: return "IOCTL_VLMC_FAST_GET_DOUT";
    case IOCTL_VLMC_FAST_GET_DIN: return "IOCTL_VLMC_FAST_GET_DIN";
    case IOCTL_VLMC_FAST_GET_MC_DOUBLE: return "IOCTL_VLMC_FAST_GET_MC_DOUBLE";
    case IOCTL_VLMC_FAST_GET_MC_INTEGER: return "IOCTL_VLMC_FAST_GET_MC_INTEGER";
    case IOCTL_VLMC_FAST_SET_HOST_DOUBLE: return "IOCTL_VLMC_FAST_SET_HOST_DOUBLE";
    case IOCTL_VLMC_FAST_SET_HOST_INTEGER: return "IOCTL_VLMC_FAST_SET_HOST_INTEGER";
    case IOCTL_VLMC_FAST_GET_AXIS_DATA: return "IOCTL_VLMC_FAST_GET_AXIS_DATA";
    case IOCTL_VLMC_FAST_GET_SWIN: return "IOCTL_VLMC_FAST_GET_SWIN";
    case IOCTL_VLMC_FAST_GET_HOST_DOUBLE: return "IOCTL_VLMC_FAST_GET_HOST_DOUBLE";
    case IOCTL_VLMC_FAST_GET_HOST_INTEGER: return "IOCTL_VLMC_FAST_GET_HOST_INTEGER";
    default: return "unknown";
    }
}

} // namespace tunedeck::vlmc
