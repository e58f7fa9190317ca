/*
 * Answers a 64-byte UDP discovery protocol on behalf of a list of simulated devices. One thread
 * receives packets and drops those with a wrong size, magic or checksum; a discover packet draws
 * one reply from each device that is not silent, and an assign packet stores a new address and
 * mask in the devices whose word matches. Later discover replies then carry that address. The
 * caller's methods and the thread share the device list and counters under m_.
 */
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/controller.h"

namespace tunedeck::sim {

namespace {

constexpr uint8_t kMagic[4] = {0x17, 0x90, 0x5E, 0x7F};

// Sums the packet without byte 3, which holds the result, adds 1 and keeps the low byte: a sum of
// 300 gives 301 - 256 = 45.
uint8_t checksum(const uint8_t* p) {
    unsigned sum = 0;
    for (int i = 0; i < 64; ++i)
        if (i != 3) sum += p[i];
    return static_cast<uint8_t>(sum + 1);
}

} // namespace

// The thread starts only after a successful bind; otherwise the object stays idle and the
// destructor just closes the socket, if there is one.
SimRbootp::SimRbootp(std::string address, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
}

SimRbootp::~SimRbootp() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

size_t SimRbootp::addDevice(SimRbootpDevice device) {
    std::lock_guard<std::mutex> g(m_);
    devices_.push_back(std::move(device));
    // Devices are not removed, so an index stays valid. setSilent() ignores an unknown index,
    // while device() throws std::out_of_range.
    return devices_.size() - 1;
}

void SimRbootp::setSilent(size_t index, bool silent) {
    std::lock_guard<std::mutex> g(m_);
    if (index < devices_.size()) devices_[index].silent = silent;
}

SimRbootpDevice SimRbootp::device(size_t index) const {
    std::lock_guard<std::mutex> g(m_);
    return devices_.at(index);
}

int SimRbootp::discoverCount() const {
    std::lock_guard<std::mutex> g(m_);
    return discovers_;
}

uint32_t SimRbootp::lastHostAddress() const {
    std::lock_guard<std::mutex> g(m_);
    return lastHost_;
}

void SimRbootp::loop() {
    while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        // Larger than a packet on purpose: a 65-byte datagram shows up as n == 65 and is refused
        // instead of being cut to a valid-looking 64.
        uint8_t in[128];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n != 64 || std::memcmp(in + 4, kMagic, 4) != 0 || checksum(in) != in[3]) continue;
        std::lock_guard<std::mutex> g(m_);
        if (in[0] == 0) {
            ++discovers_;
            std::memcpy(&lastHost_, in + 20, 4);
            for (const auto& d : devices_) {
                if (d.silent) continue;
                uint8_t out[64] = {};
                out[0] = 1;
                std::memcpy(out + 4, kMagic, 4);
                for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(d.word >> (8 * i));
                if (!d.address.empty()) ::inet_pton(AF_INET, d.address.c_str(), out + 12);
                // Serial and name are cut to their fields of 20 and 12 bytes; one that fills its
                // field has no NUL after it.
                std::memcpy(out + 24, d.serial.data(), std::min<size_t>(d.serial.size(), 20));
                std::memcpy(out + 44, d.name.data(), std::min<size_t>(d.name.size(), 12));
                out[56] = static_cast<uint8_t>(static_cast<uint16_t>(d.dip));
                out[57] = static_cast<uint8_t>(static_cast<uint16_t>(d.dip) >> 8);
                out[58] = d.keepsAddress ? 1 : 0;
                out[3] = checksum(out);
                // Magic and Opcode compute the checksum again after the change, so the packet is
                // wrong in that one field and the host cannot reject it on the checksum.
                switch (d.corrupt) {
                case SimRbootpDevice::Corrupt::Checksum: out[3] ^= 0x5A; break;
                case SimRbootpDevice::Corrupt::Magic: out[7] ^= 0x01; out[3] = checksum(out); break;
                case SimRbootpDevice::Corrupt::Opcode: out[0] = 2; out[3] = checksum(out); break;
                case SimRbootpDevice::Corrupt::None: break;
                }
                ::sendto(fd_, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
            }
        } else if (in[0] == 2) {
            uint32_t word = 0;
            for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(in[8 + i]) << (8 * i);
            for (auto& d : devices_) {
                // Devices sharing a word all take the assignment. No reply is sent; the result
                // shows in device() and in the next discover.
                if (d.word != word || d.silent) continue;
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, in + 12, text, sizeof text);
                d.address = text;
                ::inet_ntop(AF_INET, in + 16, text, sizeof text);
                d.assignedMask = text;
                ++d.assignCount;
            }
        }
    }
}

} // namespace tunedeck::sim
