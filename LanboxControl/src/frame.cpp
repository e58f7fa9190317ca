// Frame building and checking. The header layout and the CRC are the card mailbox
// message's (vlmc/message.h); this file only adds the magic, the stream framing and the
// frame's own length limits.
#include "lanbox/frame.h"

#include <algorithm>
#include <cstring>

namespace tunedeck::lanbox {

std::string ControllerMessageFrame::text() const {
    const auto* begin = reinterpret_cast<const char*>(payload.data());
    const size_t n = std::find(payload.begin(), payload.end(), uint8_t{0}) - payload.begin();
    return std::string(begin, n);
}

std::vector<uint8_t> SealFrame(uint8_t type, uint32_t senderId, uint32_t receiverId,
                               const uint8_t* payload, size_t payloadLength) {
    vlmc::_DPRAM_MESSAGE msg;
    std::memset(&msg, 0, sizeof msg);
    uint16_t length = static_cast<uint16_t>(std::min<size_t>(payloadLength, vlmc::kMaxPayload));
    uint32_t serial = kFrameMagic;  // the frame's serial-number field is always the magic
    vlmc::VqcMakeMessage(serial, msg, type, length, senderId, receiverId, 1, 1, payload);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&msg);
    return std::vector<uint8_t>(bytes, bytes + length);
}

std::vector<uint8_t> BuildCommandFrame(std::string_view command, uint32_t senderId,
                                       uint32_t receiverId) {
    std::vector<uint8_t> payload(command.begin(),
                                 command.begin() + std::min(command.size(), kMaxCommandChars));
    payload.push_back('\n');
    payload.push_back(0);
    return SealFrame(kTypeData, senderId, receiverId, payload.data(), payload.size());
}

bool CheckFrame(const uint8_t* frame, size_t length, ControllerMessageFrame& out) {
    if (length < kMinFrameLength || length >= kFrameBufferSize) return false;
    vlmc::_DPRAM_MESSAGE msg;
    std::memset(&msg, 0, sizeof msg);
    std::memcpy(&msg, frame, length);
    if (msg.Header.MessageLength != length) return false;
    if (!vlmc::VqcCheckMessage(msg)) return false;
    out.Type = msg.Header.Type;
    out.SenderId = msg.Header.SenderId;
    out.ReceiverId = msg.Header.ReceiverId;
    out.PackageNumber = msg.Header.PackageNumber;
    out.NumberOfPackages = msg.Header.NumberOfPackages;
    out.payload.assign(msg.Buffer, msg.Buffer + msg.Header.MessageLength);
    return true;
}

std::vector<uint8_t> StuffBytes(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(length + length / 8);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(data[i]);
        if (data[i] == 0xE7) out.push_back(0x18);
    }
    return out;
}

void FrameScanner::reset() {
    *this = FrameScanner{};
}

void FrameScanner::beginScan() {
    stage_ = Stage::Scan;
    match_ = 0;
    have_ = 0;
    need_ = 0;
}

bool FrameScanner::unstuff(uint8_t byte) {
    static constexpr uint8_t pattern[2] = {0xE7, 0x18};
    stuffState_ = (byte == pattern[stuffState_]) ? stuffState_ + 1 : 0;
    if (stuffState_ == 2) {
        stuffState_ = 0;
        return false;
    }
    return true;
}

bool FrameScanner::feed(uint8_t byte) {
    switch (stage_) {
    case Stage::Scan: {
        ring_[ringPos_] = byte;
        ringPos_ = (ringPos_ + 1) % 5;
        // A byte that breaks a partial match is not tried as the first magic byte again.
        match_ = (byte == kMagicBytes[match_]) ? match_ + 1 : 0;
        if (match_ < 4) return false;
        // The ring now ends with the four magic bytes; the byte before them is the type.
        buffer_[0] = ring_[ringPos_];
        std::memcpy(buffer_ + 1, kMagicBytes, 4);
        have_ = 5;
        need_ = 7;
        stuffState_ = 0;
        match_ = 0;
        stage_ = Stage::Length;
        return false;
    }
    case Stage::Length:
        if (!unstuff(byte)) return false;
        buffer_[have_++] = byte;
        if (have_ < need_) return false;
        {
            const uint16_t length = static_cast<uint16_t>(buffer_[5] | (buffer_[6] << 8));
            if (length > kFrameBufferSize || length < kMinFrameLength) {
                ++refused_;
                beginScan();
                return false;
            }
            need_ = length;
            stuffState_ = 0;  // a fresh matcher for the rest of the frame
            stage_ = Stage::Rest;
        }
        return false;
    case Stage::Rest:
        if (!unstuff(byte)) return false;
        buffer_[have_++] = byte;
        if (have_ < need_) return false;
        {
            const bool ok = CheckFrame(buffer_, have_, frame_);
            if (!ok) ++refused_;
            beginScan();
            return ok;
        }
    }
    return false;
}

} // namespace tunedeck::lanbox
