// File transfer on a data connection: the controller offers a port in its reply to the
// file command; the file travels as a 4-byte size, the bytes and a one-byte ACK.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lanbox/controller.h"
#include "lanbox/errors.h"
#include "lanbox/file_transfer.h"
#include "net.h"

namespace tunedeck::lanbox {

namespace {

// Sent by RetrieveFile after the file is in place and expected by SendFile as the controller's
// answer.
constexpr uint8_t kAck = 6;

// Owns one descriptor and closes it on every return path; -1 means nothing to close. Do not copy
// it, or two destructors would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A file beside the target that is renamed over it once the transfer is complete.
std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
    // Atomic, so concurrent calls in one process draw different numbers; the process id and the
    // random part separate other processes and leftovers.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto name = "." + target.filename().string() + ".part-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++) + "-" + std::to_string(rd() & 0xFFFFFF);
    // Staying in the target's directory keeps the later rename within one file system, where it
    // replaces the target in a single step.
    return target.parent_path() / name;
}

} // namespace

// Returns 0 when there is no usable port: "New recipient 5001" gives 5001, while 0, -1 and 70000
// give 0.
uint16_t PortFromReply(const std::string& reply) {
    int port = 0;
    if (std::sscanf(reply.c_str(), "New recipient %d", &port) != 1) return 0;
    // A blank in a sscanf format also matches no blank at all, so "New recipient5001" passes the
    // scan; this comparison demands the exact 14 characters.
    if (reply.compare(0, 14, "New recipient ") != 0) return 0;
    return (port > 0 && port <= 65535) ? static_cast<uint16_t>(port) : 0;
}

// Lowest byte first: 00 10 00 00 is 4096. Zero is accepted and yields an empty file.
std::optional<int32_t> AnnouncedFileSize(const uint8_t bytes[4], int64_t maxSize) {
    const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) |
                                              static_cast<uint32_t>(bytes[1]) << 8 |
                                              static_cast<uint32_t>(bytes[2]) << 16 |
                                              static_cast<uint32_t>(bytes[3]) << 24);
    // A top byte of 0x80 or more turns the number negative and is refused here.
    if (size < 0 || size > maxSize) return std::nullopt;
    return size;
}

// Returns 0 or one of the caller's codes. The descriptor is handed over through fd even when a
// later step fails, so the caller's Fd must close it.
int32_t CController::OpenDataConnection(uint16_t port, int& fd, int32_t socketError,
                                        int32_t connectError, int32_t optionError) {
    int socketErrno = 0;
    fd = net::connectTcp(address_.load(), port, settings_.dataTimeout, &socketErrno);
    if (fd < 0) return socketErrno != 0 ? socketError : connectError;
    // Relies on the blocking-mode code directly following the connect code in both sets of errors.
    if (!net::setBlocking(fd)) return connectError + 1;  // blocking mode: 371 / 379
    const int one = 1;
    // Turns off the delay that collects small writes, so the 4-byte size and the ACK leave at
    // once.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return optionError;
    return 0;
}

// The host file is opened before the command is sent, so a missing file never makes the controller
// offer a port.
int32_t CController::SendFile(std::string_view command, const std::filesystem::path& hostPath,
                              int32_t& senderId, std::string& reply) {
    Fd file;
    file.fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    // The S_ISREG test is needed because opening a directory read-only succeeds. This reply
    // already ends in the prompt and therefore bypasses finish.
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reply = "File " + hostPath.string() + " does not exists\n-->";
        return kErrSendFileOpen;
    }
    int32_t error = 0;
    if (ExecuteCmdResponse(command, senderId, reply, error) != 0 || error != 0) return error;

    // Exits after the command go through here so that the reply ends in the prompt. After success
    // the reply is exactly "-->".
    auto finish = [&](int32_t result) {
        reply += "-->";
        return result;
    };
    const uint16_t port = PortFromReply(reply);
    if (port == 0) {
        reply = "Unable to retrieve port from device\n";
        return finish(kErrSendFileNoPort);
    }
    Fd data;
    const int32_t opened = OpenDataConnection(port, data.fd, kErrSendFileSocket,
                                              kErrSendFileConnect, kErrSendFileOptions);
    if (opened != 0) return finish(opened);

    // The size travels as a signed 32-bit number: a larger file cannot be announced.
    if (st.st_size > INT32_MAX) return finish(kErrSendFileSize);
    const int32_t size = static_cast<int32_t>(st.st_size);
    uint8_t sizeBytes[4];
    // Writes the order AnnouncedFileSize reads: 4096 becomes 00 10 00 00.
    for (int i = 0; i < 4; ++i) sizeBytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
    if (!net::sendAll(data.fd, sizeBytes, 4, settings_.dataTimeout)) return finish(kErrSendFileSize);

    uint8_t chunk[512];
    // Ends on end of file, read error or failed send alike; only the ACK below decides whether the
    // transfer succeeded.
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!net::sendAll(data.fd, chunk, static_cast<size_t>(n), settings_.dataTimeout)) break;
    }
    uint8_t ack = 0;
    if (net::recvExact(data.fd, &ack, 1, settings_.dataTimeout) == 1 && ack == kAck) {
        reply.clear();
        return finish(0);
    }
    reply = "Error transmitting file\n";
    return finish(kErrSendFileAck);
}

int32_t CController::RetrieveFile(std::string_view command, const std::filesystem::path& hostPath,
                                  int32_t& senderId, std::string& reply) {
    int32_t error = 0;
    if (ExecuteCmdResponse(command, senderId, reply, error) != 0 || error != 0) return error;

    auto finish = [&](int32_t result) {
        reply += "-->";
        return result;
    };
    // The host file is written through a temporary file and only replaced when the whole
    // file has arrived; a failed transfer leaves the host file as it was.
    const auto temp = temporaryBeside(hostPath);
    Fd file;
    // O_EXCL refuses an existing name, so no other file is overwritten.
    file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd < 0) {
        reply = "File " + hostPath.string() + " could not be created\n";
        return finish(kErrRetrieveFileCreate);
    }
    bool keep = false;
    // Removes the temporary file on each early return. It holds references, so temp and keep must
    // be declared before it.
    struct Remover {
        const std::filesystem::path& path;
        bool& keep;
        ~Remover() {
            if (!keep) ::unlink(path.c_str());
        }
    } remover{temp, keep};

    const uint16_t port = PortFromReply(reply);
    if (port == 0) {
        reply = "Unable to retrieve port from device\n";
        return finish(kErrRetrieveFileNoPort);
    }
    Fd data;
    const int32_t opened = OpenDataConnection(port, data.fd, kErrRetrieveFileSocket,
                                              kErrRetrieveFileConnect, kErrRetrieveFileOptions);
    if (opened != 0) return finish(opened);

    uint8_t sizeBytes[4];
    if (net::recvExact(data.fd, sizeBytes, 4, settings_.dataTimeout) != 4) {
        reply = "Error recieving file\n";
        return finish(kErrRetrieveFileSize);
    }
    const auto size = AnnouncedFileSize(sizeBytes, settings_.maxFileSize);
    if (!size) {
        reply = "Error recieving file\n";
        return finish(kErrRetrieveFileSize);
    }
    int64_t outstanding = *size;
    uint8_t chunk[1000];
    while (outstanding > 0) {
        // Never asks for more than is left: 2500 bytes take at least three reads, with limits of
        // 1000, 1000 and 500 if each is filled.
        const size_t want = static_cast<size_t>(std::min<int64_t>(outstanding, sizeof chunk));
        // Stays -1 when the wait times out, which then fails like a receive error or a connection
        // closed early.
        ssize_t n = -1;
        if (net::waitReadable(data.fd, settings_.dataTimeout) == 1) {
            do n = ::recv(data.fd, chunk, want, 0);
            while (n < 0 && errno == EINTR);
        }
        bool written = n > 0;
        // write may take only part of the chunk, so the rest is offered again from off.
        for (ssize_t off = 0; written && off < n;) {
            const ssize_t w = ::write(file.fd, chunk + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) written = false;
            else off += w;
        }
        if (!written) {
            reply = "Error recieving file\n";
            return finish(kErrRetrieveFileData);
        }
        outstanding -= n;
    }
    const int fd = file.fd;
    // Takes the descriptor away from Fd, so that the result of close can be checked here and the
    // destructor does not close it again.
    file.fd = -1;
    // The order matters: the data is flushed before the rename makes it visible under the host
    // name.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), hostPath.c_str()) != 0) {
        reply = "File " + hostPath.string() + " could not be created\n";
        return finish(kErrRetrieveFileCreate);
    }
    // The temporary name has become the host file, so Remover has nothing left to delete.
    keep = true;
    const uint8_t ack = kAck;
    // Sent only after the rename, so the controller is not told of success before the file is in
    // place. A failed send does not change the result.
    net::sendAll(data.fd, &ack, 1, settings_.dataTimeout);
    reply.clear();
    return finish(0);
}

} // namespace tunedeck::lanbox
