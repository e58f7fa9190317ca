// Shared pieces of the server-side tests: a liveness answer set by the test, a free
// loopback port, a temporary folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lanbox/controller.h"

namespace lanbox_test {

// Gives the scripted answer for every address and counts the calls. Both fields are atomic, so a
// test can change the answer or read the count while another thread pings.
class ScriptedLiveness : public tunedeck::lanbox::Liveness {
public:
    explicit ScriptedLiveness(int answer) : answer(answer) {}
    int PingController(uint32_t) override {
        ++calls;
        return answer.load();
    }
    std::atomic<int> answer;
    std::atomic<int> calls{0};
};

// A loopback port nobody listens on.
inline uint16_t closedPort() {
    // The port is left at zero, so bind lets the system pick a free one and getsockname reads it
    // back. The socket never listens.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/lanbox-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

inline std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    // A file that cannot be opened reads as an empty vector, the same as an empty file.
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace lanbox_test
