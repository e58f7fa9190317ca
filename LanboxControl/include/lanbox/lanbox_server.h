// The server process's pieces: the rpc server that gives every client connection its own
// Lanbox object, the command line switches and the registration entries.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lanbox/lanbox_object.h"
#include "platform/rpc.h"

namespace tunedeck::lanbox {

// Serves ILanbox on `socketPath`: one Lanbox object per connection, created when the
// client connects (its connection point holds the client's sink) and released when it
// leaves. Calls run concurrently on the rpc worker threads.
class LanboxRpcServer {
public:
    LanboxRpcServer(std::shared_ptr<const ServerSettings> settings, std::string socketPath,
                    IPTable& table = TheIPTable());
    rpc::Server& server() { return server_; }

private:
    void bind(LanboxMethod method, std::function<void(Lanbox&, Reader&, Writer&, int32_t&)> body);
    std::shared_ptr<const ServerSettings> settings_;
    IPTable& table_;
    rpc::Server server_;
};

enum class Switch { None, RegServer, UnregServer };
// The first "-" or "/" (left to right) whose whole rest of the line equals "RegServer" or
// "UnregServer" without regard to case decides. `args` are the arguments after the program
// name, joined by blanks into the line.
Switch ParseSwitch(const std::vector<std::string>& args);

// Writes (or removes) the registration entries in the registry store; `executable` is the
// full path clients start. True on success.
bool RegisterServer(registry::Registry& registry, const std::string& executable);
bool UnregisterServer(registry::Registry& registry);

// The pool file a registration names when none is set: in the data folder.
inline constexpr const char* kDefaultPoolFileName = "IPPool.txt";
// Writes the server's settings that are still missing with their default values, so that a
// controller can be reached after registration alone: among them "IP Pool File Path",
// naming `dataDir`/IPPool.txt, which is created (with a comment line) when missing. Values
// already set are left as they are. False with `error` set when a value or the pool file
// cannot be written.
bool WriteServerDefaults(registry::Registry& registry, const std::filesystem::path& dataDir,
                         std::string* error = nullptr);

} // namespace tunedeck::lanbox
