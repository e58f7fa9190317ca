/*
 * Turns frames into bytes and back, and manages the lifetime of owned descriptors. A frame is a
 * little-endian length, then kind, id, method and status, then the payload. decodeFrame relies on
 * decodeHeader for the checks and copies the payload once all of it is there. NeedMore asks the
 * caller to retry with more bytes, while Malformed means that more bytes cannot help.
 */
#include "platform/rpc.h"

#include <unistd.h>
#include <fcntl.h>

namespace tunedeck::rpc {

void UniqueFd::reset(int fd) {
    // Resetting to the descriptor already held must not close it, or the object would keep a dead
    // number.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

UniqueFd UniqueFd::dup() const {
    if (fd_ < 0) return UniqueFd();
    // The copy is close-on-exec from the start, so no exec in another thread can inherit it. On
    // failure fcntl gives -1, which counts as empty.
    return UniqueFd(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

namespace {

uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool knownKind(uint8_t k) {
    // A range test: Request and Hello must stay the lowest and highest kinds.
    return k >= uint8_t(FrameKind::Request) && k <= uint8_t(FrameKind::Hello);
}

DecodeStatus fail(std::string* why, const char* text) {
    if (why) *why = text;
    return DecodeStatus::Malformed;
}

} // namespace

// Needs only the length and header, not the payload. `out` is written only on Ok.
DecodeStatus decodeHeader(std::span<const uint8_t> in, FrameHeader& out, size_t maxFrame,
                          std::string* why) {
    if (in.size() < kLengthSize) return DecodeStatus::NeedMore;
    const uint32_t length = getU32(in.data());
    // The length is checked before the rest of the header has arrived, so a peer that
    // announces garbage is dropped at once.
    if (length < kHeaderSize) return fail(why, "frame shorter than its header");
    // The limit covers header and payload but not the length field itself.
    if (length > maxFrame) return fail(why, "frame over the size limit");
    if (in.size() < kLengthSize + kHeaderSize) return DecodeStatus::NeedMore;
    const uint8_t* h = in.data() + kLengthSize;
    if (!knownKind(h[0])) return fail(why, "unknown frame kind");
    out.kind = FrameKind(h[0]);
    out.id = getU32(h + 1);
    out.method = getU32(h + 5);
    out.status = int32_t(getU32(h + 9));
    // Cannot wrap below zero, since a length under kHeaderSize was turned away above.
    out.payloadSize = length - uint32_t(kHeaderSize);
    return DecodeStatus::Ok;
}

// `out` and `consumed` change only on Ok; bytes past `consumed` belong to the next frame.
DecodeStatus decodeFrame(std::span<const uint8_t> in, DecodedFrame& out, size_t& consumed,
                         size_t maxFrame, std::string* why) {
    FrameHeader h;
    DecodeStatus s = decodeHeader(in, h, maxFrame, why);
    if (s != DecodeStatus::Ok) return s;
    const size_t total = kLengthSize + kHeaderSize + size_t(h.payloadSize);
    if (in.size() < total) return DecodeStatus::NeedMore;
    out.header = h;
    out.payload.assign(in.begin() + kLengthSize + kHeaderSize, in.begin() + total);
    consumed = total;
    return DecodeStatus::Ok;
}

std::vector<uint8_t> encodeFrame(FrameKind kind, uint32_t id, uint32_t method, int32_t status,
                                 std::span<const uint8_t> payload) {
    std::vector<uint8_t> out(kLengthSize + kHeaderSize + payload.size());
    // The length leaves itself out: the header takes 13 bytes (1 + 3 * 4), so a 5-byte payload
    // gives 18, and 22 bytes in all.
    putU32(out.data(), uint32_t(kHeaderSize + payload.size()));
    out[4] = uint8_t(kind);
    putU32(out.data() + 5, id);
    putU32(out.data() + 9, method);
    putU32(out.data() + 13, uint32_t(status));
    std::copy(payload.begin(), payload.end(), out.begin() + kLengthSize + kHeaderSize);
    return out;
}

const char* errcText(Errc e) {
    switch (e) {
    case Errc::Ok: return "ok";
    case Errc::NotConnected: return "not connected";
    case Errc::Disconnected: return "disconnected";
    case Errc::Timeout: return "timed out";
    case Errc::Cancelled: return "cancelled";
    case Errc::Refused: return "refused by the server";
    case Errc::TooLarge: return "too large";
    case Errc::NoServer: return "no server";
    case Errc::StartFailed: return "server could not be started";
    case Errc::System: return "system error";
    case Errc::Busy: return "the server serves as many connections as it may";
    }
    // Reached for a value outside the enum, such as one cast from an integer.
    return "unknown";
}

} // namespace tunedeck::rpc
