// The Ethernet control server end to end: command round trips from a client through the
// vqtcpip process to a simulated controller on loopback (and, for comparison, straight
// from a controller link in process), and one discovery of 32 simulated controllers.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lanbox/controller.h"
#include "lanbox/lanbox_client.h"
#include "lanbox/rbootp.h"
#include "platform/registry.h"
#include "sim/controller.h"
#include "server_process.h"
#include "side_by_side.h"

using namespace tunedeck;
using namespace tunedeck::lanbox;

using namespace tunedeck::lanbox::test;

namespace {

// A temporary home with the server registered and pointed at the simulators.
struct Rig {
    std::filesystem::path dir;
    std::string socket;
    sim::SimRbootp rbootp;
    std::unique_ptr<sim::SimController> controller;
    std::unique_ptr<LanboxClient> client;

    explicit Rig(int devices) {
        char tmpl[] = "/tmp/lanbox-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("TUNEDECK_HOME", dir.c_str(), 1);
        socket = (dir / "vqtcpip.sock").string();
        ::setenv("TUNEDECK_VQTCPIP_SOCKET", socket.c_str(), 1);
        controller = std::make_unique<sim::SimController>("127.0.0.2", 0);
        registry::Registry reg;
        reg.setString(kLocalServerKey, "", VQTCPIP_EXECUTABLE);
        std::ofstream(dir / "pool.txt") << "127.0.0.250\n";
        reg.setString(kServerRegistryKey, "IP Pool File Path", (dir / "pool.txt").string());
        reg.setString(kServerRegistryKey, "RBOOTP Destination", "127.0.0.1");
        reg.setDword(kServerRegistryKey, "RBOOTP Port", rbootp.port());
        reg.setDword(kServerRegistryKey, "Controller Port", controller->port());
        reg.setString(kServerRegistryKey, "Log Directory", dir.string());
        for (int i = 0; i < devices; ++i) {
            sim::SimRbootpDevice d;
            d.serial = "S" + std::to_string(i + 1);
            d.name = "MC" + std::to_string(i + 1);
            d.address = "127.0.0." + std::to_string(i + 2);
            d.keepsAddress = true;
            rbootp.addDevice(d);
        }
        LanboxClientOptions options;
        options.noticeHandler = [](const Notice&) {};
        client = LanboxClient::Create(options);
    }
    ~Rig() {
        client.reset();
        if (const pid_t pid = serverPid(socket); pid > 0) ::kill(pid, SIGKILL);
        std::filesystem::remove_all(dir);
    }
};

void BM_CommandThroughServer(benchmark::State& state) {
    Rig rig(1);
    if (!rig.client) return state.SkipWithError("server not reached");
    int32_t error = 0, index = -1;
    std::string ip, response;
    rig.client->IRefreshIPTable(&error);
    if (rig.client->ICreateController("", "", "S1", -1, &index, &error, &ip) != kS_OK)
        return state.SkipWithError("controller not created");
    for (auto _ : state) {
        rig.client->IExecuteCmdResponse(index, "VER", &response, &error);
        benchmark::DoNotOptimize(response);
    }
    state.SetItemsProcessed(state.iterations());
    rig.client->IDestroyController(index, &error);
}
BENCHMARK(BM_CommandThroughServer)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A call the server answers itself: the cost of the client, the rpc and the object.
void BM_ServerCallOnly(benchmark::State& state) {
    Rig rig(0);
    if (!rig.client) return state.SkipWithError("server not reached");
    std::string text;
    for (auto _ : state) {
        rig.client->IGetErrorMessage(0x810000 | 389, &text);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerCallOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A controller link in this process, with its own simulated controller.
struct InProcessLink {
    sim::SimController controller{"127.0.0.1", 0};
    LinkSettings link;
    int32_t error = 0;
    std::unique_ptr<CController> c;
    std::string reply;
    InProcessLink() {
        link.commandPort = controller.port();
        c = std::make_unique<CController>("127.0.0.1", nullptr, error, link);
    }
    bool trip() {
        int32_t sender = 123, e = 0;
        return c->ExecuteCmdResponse("VER", sender, reply, e) == 0 && e == 0;
    }
};

void BM_CommandInProcess(benchmark::State& state) {
    InProcessLink l;
    if (l.error) return state.SkipWithError("connect failed");
    for (auto _ : state) {
        l.trip();
        benchmark::DoNotOptimize(l.reply);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommandInProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The goal figure: a command through the server process against the same command from a
// controller link in this process, alternately in one run ("ratio" = median server /
// median in-process; the goal is at most 1.5).
void BM_CommandThroughServerVsInProcess(benchmark::State& state) {
    Rig rig(1);
    if (!rig.client) return state.SkipWithError("server not reached");
    int32_t error = 0, index = -1;
    std::string ip, response;
    rig.client->IRefreshIPTable(&error);
    if (rig.client->ICreateController("", "", "S1", -1, &index, &error, &ip) != kS_OK)
        return state.SkipWithError("controller not created");
    InProcessLink l;
    if (l.error) return state.SkipWithError("connect failed");
    tunedeck::bench::sideBySide(
        state, "server",
        [&] {
            return rig.client->IExecuteCmdResponse(index, "VER", &response, &error) == kS_OK && error == 0;
        },
        "inprocess", [&] { return l.trip(); });
    rig.client->IDestroyController(index, &error);
}
BENCHMARK(BM_CommandThroughServerVsInProcess)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_Discovery32(benchmark::State& state) {
    Rig rig(32);
    if (!rig.client) return state.SkipWithError("server not reached");
    int32_t count = 0;
    for (auto _ : state) {
        int32_t error = 0;
        rig.client->IRefreshIPTable(&error);
        if (error) return state.SkipWithError("discovery failed");
    }
    int32_t error = 0;
    rig.client->IGetNumberIPTableEntries(&count, &error);
    state.counters["controllers"] = count;
}
BENCHMARK(BM_Discovery32)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
