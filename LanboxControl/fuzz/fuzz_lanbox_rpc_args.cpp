// A client's request bytes for any ILanbox method, through the server's rpc binding: the
// arguments are decoded, the Lanbox object runs the method (an empty IP table, discovery
// without a pool file, so nothing leaves the machine) and a well-formed reply comes back.
// The server and the client connection live for the whole run; the connection must never
// be dropped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "lanbox/lanbox_server.h"
#include "lanbox/protocol.h"
#include "platform/rpc.h"

using namespace tunedeck;
using namespace tunedeck::lanbox;

namespace {

struct Fixture {
    Fixture() {
        char tmpl[] = "/tmp/lanbox-fuzz-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("TUNEDECK_HOME", dir.c_str(), 1);
        auto s = std::make_shared<ServerSettings>();
        s->discovery.destination = "127.0.0.1";
        s->discovery.port = 9;
        s->discovery.gatherWait = std::chrono::milliseconds(0);
        s->discovery.passPause = std::chrono::milliseconds(0);
        s->discovery.hostAddresses = std::vector<std::string>{"127.0.0.1"};
        s->logDirectory = dir + "/no-log-folder";  // not created: no log files pile up
        settings = s;
        server = std::make_unique<LanboxRpcServer>(settings, dir + "/vqtcpip.sock", table);
        if (server->server().start() != rpc::Errc::Ok) std::abort();
        if (client.connect(dir + "/vqtcpip.sock") != rpc::Errc::Ok) std::abort();
        static std::string removeAtExit = dir;
        std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    }
    std::string dir;
    std::shared_ptr<const ServerSettings> settings;
    IPTable table;
    std::unique_ptr<LanboxRpcServer> server;
    rpc::Client client;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* f = new Fixture;  // kept to the end of the process
    if (size == 0) return 0;
    const uint32_t method = data[0] % 13;  // 0 and 12 are no method
    rpc::CallOptions options;
    options.timeout = std::chrono::seconds(20);
    auto r = f->client.call(method, std::span<const uint8_t>(data + 1, size - 1), {}, options);
    if (!r.ok()) std::abort();  // the server dropped the client or hung
    const int32_t hr = r.reply.status;
    if (method == 0 || method == 12) {
        if (hr != rpc::kStatusUnknownMethod) std::abort();
        return 0;
    }
    // The method's own results, or the refusal of arguments that do not decode.
    if (hr != kS_OK && hr != kS_FALSE && hr != kE_INVALIDARG && hr != kE_UNEXPECTED && hr != kE_POINTER)
        std::abort();
    return 0;
}
