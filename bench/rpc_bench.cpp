// Round trips of the local RPC against a bare Unix-socket ping-pong of the same size, so
// the layer's own cost (framing, id matching, worker hand-off) shows.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/rpc.h"
#include "side_by_side.h"

using namespace tunedeck::rpc;

namespace {

struct RpcRig {
    std::string dir;
    std::unique_ptr<Server> server;
    Client client;
    RpcRig() {
        char tmpl[] = "/tmp/rpc-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ServerOptions o;
        o.socketPath = dir + "/s";
        server = std::make_unique<Server>(o);
        server->handle(1, [](PendingCall c) { c.reply(0); });
        server->handle(2, [](PendingCall c) { c.reply(0, c.payload()); });
        server->start();
        client.connect(o.socketPath);
    }
    ~RpcRig() {
        client.close();
        server.reset();
        std::filesystem::remove_all(dir);
    }
};

void BM_RpcEmptyCall(benchmark::State& state) {
    RpcRig rig;
    for (auto _ : state) {
        auto r = rig.client.call(1);
        if (!r.ok()) state.SkipWithError("call failed");
    }
}
BENCHMARK(BM_RpcEmptyCall)->UseRealTime();

// 4 KB request echoed back as a 4 KB reply.
void BM_RpcCall4KEcho(benchmark::State& state) {
    RpcRig rig;
    std::vector<uint8_t> payload(4096, 0x5A);
    for (auto _ : state) {
        auto r = rig.client.call(2, payload);
        if (!r.ok() || r.reply.payload.size() != payload.size()) state.SkipWithError("call failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * 4096);
}
BENCHMARK(BM_RpcCall4KEcho)->UseRealTime();

// A thread echoes whatever arrives; `size` bytes go each way per round trip.
struct PingPong {
    int sv[2] = {-1, -1};
    size_t size;
    std::vector<uint8_t> buf;
    std::thread echo;
    explicit PingPong(size_t n) : size(n), buf(n, 1) {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        echo = std::thread([fd = sv[1], n] {
            std::vector<uint8_t> b(n);
            for (;;) {
                size_t got = 0;
                while (got < n) {
                    ssize_t r = ::read(fd, b.data() + got, n - got);
                    if (r <= 0) return;
                    got += size_t(r);
                }
                if (::write(fd, b.data(), n) != ssize_t(n)) return;
            }
        });
    }
    ~PingPong() {
        ::shutdown(sv[0], SHUT_RDWR);
        echo.join();
        ::close(sv[0]);
        ::close(sv[1]);
    }
    bool trip() {
        if (::write(sv[0], buf.data(), size) != ssize_t(size)) return false;
        size_t got = 0;
        while (got < size) {
            ssize_t n = ::read(sv[0], buf.data() + got, size - got);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    }
};

void socketPingPong(benchmark::State& state, size_t size) {
    PingPong p(size);
    for (auto _ : state)
        if (!p.trip()) state.SkipWithError("ping-pong failed");
}

// 17 bytes: the size of an empty frame.
void BM_UnixSocketPingPong17(benchmark::State& state) { socketPingPong(state, kLengthSize + kHeaderSize); }
BENCHMARK(BM_UnixSocketPingPong17)->UseRealTime();

void BM_UnixSocketPingPong4K(benchmark::State& state) { socketPingPong(state, 4096 + kLengthSize + kHeaderSize); }
BENCHMARK(BM_UnixSocketPingPong4K)->UseRealTime();

// The goal figures: an rpc call against a bare ping-pong of the same bytes, alternately in
// one run ("ratio" = median rpc / median socket; the goal is at most 1.5).
void BM_RpcEmptyCallVsSocket(benchmark::State& state) {
    RpcRig rig;
    PingPong p(kLengthSize + kHeaderSize);
    tunedeck::bench::sideBySide(
        state, "rpc", [&] { return rig.client.call(1).ok(); }, "socket", [&] { return p.trip(); });
}
BENCHMARK(BM_RpcEmptyCallVsSocket)->UseRealTime()->MinTime(2.0);

void BM_Rpc4KEchoVsSocket(benchmark::State& state) {
    RpcRig rig;
    PingPong p(4096 + kLengthSize + kHeaderSize);
    std::vector<uint8_t> payload(4096, 0x5A);
    tunedeck::bench::sideBySide(
        state, "rpc",
        [&] {
            auto r = rig.client.call(2, payload);
            return r.ok() && r.reply.payload.size() == payload.size();
        },
        "socket", [&] { return p.trip(); });
}
BENCHMARK(BM_Rpc4KEchoVsSocket)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
