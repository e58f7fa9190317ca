// How the Lanbox object is reached over the local RPC (platform/rpc): method codes, the
// binary encoding of arguments and results, the event of an asynchronous controller
// message, the socket path and the registration entries.
//
// Encoding (all integers little-endian):
//   INT          4 bytes, signed
//   I1           1 byte, signed
//   BSTR         u32 length, then that many bytes (Windows-1252 text, as the controller
//                sends it); the length 0xFFFFFFFF stands for a null BSTR (no bytes follow)
// Request payload: the method's [in] arguments in their order.
// Reply: the rpc status is the method's HRESULT (S_OK 0 or S_FALSE 1); the payload holds
// the method's [out] arguments in their order, then u32 n and n notices, each
// {BSTR title, u32 icon, BSTR text}: the boxes the server could not show itself (it has no
// screen), for the client to show or log.
// Event kSendAsyncMessage: {BSTR message, I1 type, BSTR returnedIP}, pushed only to the
// client whose object created the controller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::lanbox {

// The methods of ILanbox; the codes are their dispatch ids.
enum class LanboxMethod : uint32_t {
    TestFunction = 1,
    ICreateController = 2,
    IDestroyController = 3,
    IExecuteCmdResponse = 4,
    IGetErrorMessage = 5,
    IGetIPTableInfo = 6,
    IGetNumberIPTableEntries = 7,
    IRefreshIPTable = 8,
    IRetrieveFile = 9,
    ISendFile = 10,
    IReconnectController = 11,
};

// IDeliverAsyncMessage::SendAsyncMessage as an rpc event code.
inline constexpr uint32_t kSendAsyncMessageEvent = 1;

// Results.
inline constexpr int32_t kS_OK = 0;
inline constexpr int32_t kS_FALSE = 1;
inline constexpr int32_t kE_POINTER = static_cast<int32_t>(0x80004003u);
inline constexpr int32_t kE_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);
inline constexpr int32_t kE_INVALIDARG = static_cast<int32_t>(0x80070057u);
// The server went away or could not be reached during a call.
inline constexpr int32_t kRPC_E_DISCONNECTED = static_cast<int32_t>(0x80010108u);

// A box the server would have shown. `icon` uses the message-box icon values (16 error,
// 64 information).
struct Notice {
    std::string title;
    uint32_t icon = 16;
    std::string text;
    bool operator==(const Notice&) const = default;
};

// ---- encoding --------------------------------------------------------------------------

class Writer {
public:
    Writer& i32(int32_t v);
    Writer& u32(uint32_t v);
    Writer& i8(int8_t v);
    Writer& bstr(std::string_view s);
    Writer& bstr(const std::optional<std::string>& s);  // nullopt: null BSTR
    Writer& notices(const std::vector<Notice>& list);
    const std::vector<uint8_t>& bytes() const { return out_; }

private:
    std::vector<uint8_t> out_;
};

// Reads fields in order; a field past the end or a string longer than what is left makes
// every later read fail (ok() false).
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    explicit Reader(const std::vector<uint8_t>& v) : Reader(v.data(), v.size()) {}
    int32_t i32();
    uint32_t u32();
    int8_t i8();
    std::optional<std::string> bstr();
    std::vector<Notice> notices();
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && left_ == 0; }

private:
    bool take(void* out, size_t n);
    const uint8_t* p_;
    size_t left_;
    bool ok_ = true;
};

// ---- where the server is --------------------------------------------------------------

// $TUNEDECK_VQTCPIP_SOCKET when set, else "vqtcpip.sock" in rpc::defaultSocketDir() (empty
// when that folder is unsafe).
std::string ServerSocketPath();

// Registration entries in the registry store.
inline constexpr const char* kLanboxClsid = "{3C1A7E31-9D4B-4F60-A8E2-6B5D0F3C9A11}";
inline constexpr const char* kLanboxAppId = "{3C1A7E22-9D4B-4F60-A8E2-6B5D0F3C9A11}";
inline constexpr const char* kLanboxTypeLib = "{3C1A7E21-9D4B-4F60-A8E2-6B5D0F3C9A11}";
inline constexpr const char* kLanboxProgId = "LanboxControl.Lanbox";
inline constexpr const char* kLanboxProgIdVersioned = "LanboxControl.Lanbox.1";
// The key whose default value is the server executable's full path.
inline constexpr const char* kLocalServerKey =
    "HKEY_CLASSES_ROOT\\CLSID\\{3C1A7E31-9D4B-4F60-A8E2-6B5D0F3C9A11}\\LocalServer32";

} // namespace tunedeck::lanbox
