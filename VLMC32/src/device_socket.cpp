// The connection to the driver process over its card socket. One local RPC connection is
// one open handle of the card. A request's method is the I/O control code; its body is the
// output buffer length (u32, little endian) followed by the packed input record; a host
// file goes along as a descriptor (a duplicate, so the caller's own stays untouched). The
// reply's status is the driver's NTSTATUS and its payload the output bytes.
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>
#include <mutex>

#include "platform/rpc.h"
#include "state.h"
#include "vlmc/vlmcdd.h"

namespace tunedeck::vlmc32 {

namespace {

using namespace tunedeck::vlmc;

class SocketConnection final : public DeviceConnection {
public:
    rpc::Errc connect(const std::string& path) { return client_.connect(path); }

    IoReply ioctl(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength, int hostFd,
                  uint64_t requestId) override {
        std::vector<uint8_t> body(4 + input.size());
        for (int i = 0; i < 4; ++i) body[static_cast<size_t>(i)] = static_cast<uint8_t>(outputLength >> (8 * i));
        std::copy(input.begin(), input.end(), body.begin() + 4);
        std::vector<rpc::UniqueFd> fds;
        if (hostFd >= 0) {
            rpc::UniqueFd copy(::fcntl(hostFd, F_DUPFD_CLOEXEC, 0));
            if (!copy) return {STATUS_INSUFFICIENT_RESOURCES, {}};
            fds.push_back(std::move(copy));
        }
        rpc::AsyncCall call;
        {
            std::lock_guard<std::mutex> g(m_);
            if (requestId != 0) {
                // A cancel that came before the request was issued completes it now.
                if (early_.erase(requestId)) return {STATUS_CANCELLED, {}};
                if (requestId > highestId_) highestId_ = requestId;
            }
            if (closed_) return {STATUS_INVALID_HANDLE, {}};
            call = client_.callAsync(code, body, std::move(fds));
            if (requestId != 0) inFlight_[requestId] = call;
        }
        rpc::CallResult res = call.get();
        if (requestId != 0) {
            std::lock_guard<std::mutex> g(m_);
            inFlight_.erase(requestId);
        }
        return toReply(res);
    }

    void cancel(uint64_t requestId) override {
        if (requestId == 0) return;
        rpc::AsyncCall call;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = inFlight_.find(requestId);
            if (it != inFlight_.end()) {
                call = it->second;
            } else if (requestId > highestId_) {
                early_.insert(requestId); // not issued yet (an id at or below is done)
                return;
            } else {
                return;
            }
        }
        call.cancel();
    }

    void close() override {
        {
            std::lock_guard<std::mutex> g(m_);
            if (closed_) return;
            closed_ = true;
        }
        client_.close(); // requests in flight end as cancelled
    }

    bool lost() const override {
        {
            std::lock_guard<std::mutex> g(m_);
            if (closed_) return false;  // closed by us: nothing to open again
        }
        return !client_.connected();
    }

    ~SocketConnection() override { close(); }

private:
    static IoReply toReply(rpc::CallResult& res) {
        switch (res.error) {
        case rpc::Errc::Ok: break;
        case rpc::Errc::Cancelled:
        case rpc::Errc::NotConnected: return {STATUS_CANCELLED, {}};
        case rpc::Errc::Disconnected: return {STATUS_NO_SUCH_DEVICE, {}}; // the driver went away
        case rpc::Errc::TooLarge: return {STATUS_INVALID_PARAMETER, {}};
        default: return {STATUS_UNSUCCESSFUL, {}};
        }
        switch (res.reply.status) {
        case rpc::kStatusCancelled: return {STATUS_CANCELLED, {}};
        case rpc::kStatusUnknownMethod: return {STATUS_INVALID_DEVICE_REQUEST, {}};
        case rpc::kStatusShuttingDown: return {STATUS_NO_SUCH_DEVICE, {}};
        case rpc::kStatusNoReply: return {STATUS_UNSUCCESSFUL, {}};
        default: break;
        }
        return {static_cast<uint32_t>(res.reply.status), std::move(res.reply.payload)};
    }

    rpc::Client client_;
    mutable std::mutex m_;
    bool closed_ = false;
    uint64_t highestId_ = 0;
    std::map<uint64_t, rpc::AsyncCall> inFlight_;
    std::set<uint64_t> early_;
};

} // namespace

std::unique_ptr<DeviceConnection> openSocketConnection(const std::string& socketPath, uint32_t& error) {
    error = 0;
    auto c = std::make_unique<SocketConnection>();
    switch (c->connect(socketPath)) {
    case rpc::Errc::Ok: return c;
    case rpc::Errc::NoServer: error = ERROR_FILE_NOT_FOUND; break;
    case rpc::Errc::Refused: error = ERROR_ACCESS_DENIED; break;
    // The driver serves as many handles as it may: said as the system says it.
    case rpc::Errc::Busy: error = 1450; break; // ERROR_NO_SYSTEM_RESOURCES
    default: error = ERROR_GEN_FAILURE; break;
    }
    return nullptr;
}

} // namespace tunedeck::vlmc32
