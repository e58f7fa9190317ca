// A controller's reply bytes through the whole reading side of a command: the frame
// scanner on the reader thread, the asynchronous frames handed to the owner, the reply
// frames gathered into the command's reply, and the file-transfer port and size read from
// it. A loopback peer answers the command with the input, then a prompt frame, so every
// input ends its command; a new connection per input keeps runs reproducible.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lanbox/controller.h"
#include "lanbox/file_transfer.h"
#include "lanbox/frame.h"

using namespace tunedeck::lanbox;

namespace {

class Peer {
public:
    Peer() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listenFd_, 4) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    uint16_t port() const { return port_; }
    void answerWith(std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> g(m_);
        answer_ = std::move(bytes);
    }

private:
    void serve() {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            uint8_t buf[1024];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);  // the command frame
            if (n > 0) {
                std::vector<uint8_t> out;
                {
                    std::lock_guard<std::mutex> g(m_);
                    out = answer_;
                }
                const char prompt[] = "-->";
                const auto p = SealFrame('P', 1, 0, reinterpret_cast<const uint8_t*>(prompt), sizeof prompt);
                out.insert(out.end(), p.begin(), p.end());
                (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            }
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ::close(fd);
        }
    }
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::mutex m_;
    std::vector<uint8_t> answer_;
};

class Sink : public AsyncSink {
public:
    void FireAsyncMessage(std::string_view text, uint8_t type, uint32_t) override {
        if (text.size() > 690 || (type & 0x80)) std::abort();
    }
};

class Quiet : public Liveness {
public:
    int PingController(uint32_t) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Peer peer;
    static const bool once = [] {
        SetReplyTimeout(50);
        return true;
    }();
    (void)once;

    // The decoders of the transfer replies, on the bytes as they stand.
    const std::string asText(reinterpret_cast<const char*>(data), size);
    const uint16_t port = PortFromReply(asText);
    if (port != 0 && asText.compare(0, 14, "New recipient ") != 0) std::abort();
    if (size >= 4) {
        const auto s = AnnouncedFileSize(data, 1 << 20);
        if (s && (*s < 0 || *s > (1 << 20))) std::abort();
    }

    peer.answerWith(std::vector<uint8_t>(data, data + size));
    LinkSettings settings;
    settings.commandPort = peer.port();
    settings.fallbackPort = peer.port();
    settings.liveness = std::make_shared<Quiet>();
    settings.disconnectWait = std::chrono::seconds(2);
    settings.maxQueuedFrames = 64;
    int32_t error = 0;
    CController controller("127.0.0.1", std::make_shared<Sink>(), error, settings);
    if (error != 0) return 0;
    int32_t sender = 123;
    std::string reply;
    error = 0;
    controller.ExecuteCmdResponse("VER", sender, reply, error);
    (void)PortFromReply(reply);
    return 0;
}
