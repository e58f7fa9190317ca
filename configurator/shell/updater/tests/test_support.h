// Shared by the updater's tests: a key pair made with libsodium, a private temporary
// folder, and a data port that is free right now.
#pragma once

#include "updater/ftpget.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace tunedeck::updater::test {

struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    KeyPair() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk, sk);
    }
    std::string publicHex() const {
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
        return hex;
    }
    std::string publicBase64(int variant = sodium_base64_VARIANT_ORIGINAL) const {
        std::string b(sodium_base64_ENCODED_LEN(sizeof pk, variant), '\0');
        sodium_bin2base64(b.data(), b.size(), pk, sizeof pk, variant);
        b.resize(std::strlen(b.c_str()));
        return b;
    }
    std::string sign(const std::string& data) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             sk);
        return sig;
    }
};

// A folder of its own under the system's temporary folder, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "updater-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(path))
            out.push_back(e.path().filename().string());
        return out;
    }
};

// A data port in the protocol's range that can be bound on 127.0.0.1 at this moment (the
// tests run side by side, so a fixed port could be taken).
inline DataPort freeDataPort() {
    static std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<int> p1(8, 126), p2(1, 255);
    for (int i = 0; i < 200; ++i) {
        DataPort p{p1(gen), p2(gen)};
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(p.port()));
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok) return p;
    }
    return {100, 100};
}

// A file of `n` bytes, every value present.
inline std::string sampleProgram(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

} // namespace tunedeck::updater::test
