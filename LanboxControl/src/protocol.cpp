/*
 * Writes integers, strings and notice lists into a little-endian byte stream, reads them back, and
 * picks the path of the server's socket. Reading fails for good: the first read past the end
 * clears a flag, and later reads yield zeros or empty results, so a caller can decode a whole
 * message and check once.
 */
#include "lanbox/protocol.h"

#include <cstdlib>
#include <cstring>

#include "platform/rpc.h"

namespace tunedeck::lanbox {

namespace {
// Length that marks an absent string, distinct from an empty one with length 0.
constexpr uint32_t kNullBstr = 0xFFFFFFFFu;
}

// Lowest byte first on every host: 0x01020304 is stored as 04 03 02 01.
Writer& Writer::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}
Writer& Writer::i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
Writer& Writer::i8(int8_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    return *this;
}
Writer& Writer::bstr(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
}
Writer& Writer::bstr(const std::optional<std::string>& s) {
    if (!s) return u32(kNullBstr);
    // The explicit view selects the other overload; a plain std::string would convert to either.
    return bstr(std::string_view(*s));
}
Writer& Writer::notices(const std::vector<Notice>& list) {
    u32(static_cast<uint32_t>(list.size()));
    for (const auto& n : list) {
        bstr(std::string_view(n.title));
        u32(n.icon);
        bstr(std::string_view(n.text));
    }
    return *this;
}

bool Reader::take(void* out, size_t n) {
    if (!ok_ || left_ < n) {
        ok_ = false;
        return false;
    }
    // On failure nothing is consumed.
    if (n) std::memcpy(out, p_, n);
    p_ += n;
    left_ -= n;
    return true;
}
uint32_t Reader::u32() {
    uint8_t b[4] = {};
    if (!take(b, 4)) return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
int32_t Reader::i32() { return static_cast<int32_t>(u32()); }
int8_t Reader::i8() {
    int8_t v = 0;
    take(&v, 1);
    return v;
}
std::optional<std::string> Reader::bstr() {
    const uint32_t n = u32();
    if (!ok_ || n == kNullBstr) return std::nullopt;
    // Checked before the string is built, so a bogus length cannot cause a huge allocation.
    if (n > left_) {
        ok_ = false;
        return std::nullopt;
    }
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
}
std::vector<Notice> Reader::notices() {
    std::vector<Notice> list;
    const uint32_t n = u32();
    for (uint32_t i = 0; ok_ && i < n; ++i) {
        Notice notice;
        notice.title = bstr().value_or("");
        notice.icon = u32();
        notice.text = bstr().value_or("");
        // A notice cut off midway is dropped, and the loop then stops whatever count was
        // announced.
        if (ok_) list.push_back(std::move(notice));
    }
    return list;
}

std::string ServerSocketPath() {
    if (const char* env = std::getenv("TUNEDECK_VQTCPIP_SOCKET"); env && *env) return env;
    const std::string dir = rpc::defaultSocketDir();
    if (dir.empty()) return {};
    return dir + "/vqtcpip.sock";
}

} // namespace tunedeck::lanbox
