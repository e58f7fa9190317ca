// The Ethernet road through the device API: command round trips with VQExecuteCmdResponse
// (device API -> vqtcpip -> simulated controller on loopback) next to the same command
// through the server's proxy alone, and a call the server answers itself through each.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lanbox/lanbox_client.h"
#include "sim/controller.h"
#include "testkit/ethernet_road.h"
#include "vqapi32.h"
#include "server_process.h"

using namespace tunedeck;

using namespace tunedeck::lanbox::test;

namespace {

// A temporary home with the road built in it (the server registered, one simulated
// controller, the device API initialised, no controller card), and the controller created.
struct Rig {
    std::filesystem::path dir;
    std::unique_ptr<sim::SimController> controller = std::make_unique<sim::SimController>("127.0.0.2", 0);
    testkit::EthernetRoad road;
    const std::string& socket = road.socket();
    VQHANDLE mc = 0;

    Rig() {
        char tmpl[] = "/tmp/vqapi-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("TUNEDECK_HOME", dir.c_str(), 1);
        testkit::EthernetRoadSetup setup;
        setup.handlerTable = "vqapi-bench";
        setup.commandPort = controller->port();
        setup.controllers = {{.serial = "S1", .name = "MC1", .address = "127.0.0.2"}};
        setup.pool = "127.0.0.250";
        setup.noCards = true;
        if (const auto opened = road.open(dir, setup); !opened)
            std::fprintf(stderr, "%s\n", opened.message());
        else
            mc = VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_ETHERNET, 0, "SN:S1");
    }
    ~Rig() {
        road.close();
        std::filesystem::remove_all(dir);
    }
};

// The times the threads of process `pid` went to sleep (each one is woken again): the
// wake-ups a call costs in that process.
long sleeps(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
    }
    return total;
}

// Reports the server's wake-ups per iteration, read around the timed loop.
class ServerWakeups {
public:
    ServerWakeups(benchmark::State& state, const std::string& socket)
        : state_(state), pid_(serverPid(socket)), before_(pid_ > 0 ? sleeps(pid_) : 0) {}
    ~ServerWakeups() {
        if (pid_ > 0 && state_.iterations() > 0)
            state_.counters["server_wakeups"] =
                double(sleeps(pid_) - before_) / double(state_.iterations());
    }

private:
    benchmark::State& state_;
    pid_t pid_;
    long before_;
};

void BM_ApiCommandRoundTrip(benchmark::State& state) {
    Rig rig;
    if (!rig.mc) return state.SkipWithError("controller not created");
    char reply[256];
    {
        ServerWakeups wakeups(state, rig.socket);
        for (auto _ : state) {
            if (VQExecuteCmdResponse(rig.mc, "VER", reply, sizeof reply) != 0)
                return state.SkipWithError("command failed");
            benchmark::DoNotOptimize(reply);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiCommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same command through the server's proxy alone, in the same set-up: the server's own
// figure, which the device API's road adds its routing and copying to.
void BM_ProxyCommandRoundTrip(benchmark::State& state) {
    Rig rig;
    lanbox::LanboxClientOptions options;
    options.noticeHandler = [](const lanbox::Notice&) {};
    auto client = lanbox::LanboxClient::Create(options);
    if (!client) return state.SkipWithError("server not reached");
    int32_t index = -1, error = 0;
    std::string ip, response;
    if (client->ICreateController("", "", "S1", -1, &index, &error, &ip) != lanbox::kS_OK || error)
        return state.SkipWithError("controller not created");
    {
        ServerWakeups wakeups(state, rig.socket);
        for (auto _ : state) {
            client->IExecuteCmdResponse(index, "VER", &response, &error);
            benchmark::DoNotOptimize(response);
        }
    }
    state.SetItemsProcessed(state.iterations());
    client->IDestroyController(index, &error);
}
BENCHMARK(BM_ProxyCommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A call the server answers itself (an error text), through the device API.
void BM_ApiServerCallOnly(benchmark::State& state) {
    Rig rig;
    if (!rig.mc) return state.SkipWithError("controller not created");
    char text[300];
    for (auto _ : state) {
        VQErrorGetMessage(0x810000 | 389, text, sizeof text);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiServerCallOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
