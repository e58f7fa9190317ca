// A serial device server on loopback, as a drive far from the PC is reached: ser2net in front
// of a simulated drive's pseudo-terminal, the network between held back by a relay of the
// test's own (every chunk of bytes delivered a fixed time after it came, each way), and socat
// giving the program a pseudo-terminal of its own that carries the TCP connection, as a
// networked COM port. ser2net and socat are Debian's (scripts/install-deps installs them);
// where either is missing, missing() says why and the test skips.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tunedeck::configurator::test {

class DelayRelay;

class DeviceServer {
public:
    // Where ser2net or socat is; empty when not installed.
    static std::string program(const char* name);
    // Empty when both programs are there, else what is missing.
    static std::string missing();

    // ser2net in front of the drive's terminal `drivePath`, the relay holding every chunk
    // `eachWay` each way, socat's terminal for the program at `comPath`. The programs' output
    // goes to files beside `comPath`. Returns once socat's terminal is there, or once it is
    // clear that it will not be (up() false, problem() says why). Waits serve the windows.
    DeviceServer(const std::string& drivePath, std::chrono::milliseconds eachWay, std::filesystem::path comPath);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    bool up() const;
    // Why the server is not up, with the output of the program that failed; empty when it is.
    const std::string& problem() const { return problem_; }
    const std::filesystem::path& comPath() const { return comPath_; }
    // The loopback TCP port ser2net listens on (0 when it never listened).
    int port() const { return port_; }
    // The line as the program sees it, from the relay between it and the drive: the bytes
    // the program sent while a prompt it was owed had not reached it (each line end it sends
    // is owed one, "\*" excepted), and those bytes with the time they came (to say where).
    uint64_t sentBeforePrompt() const;
    std::string earlySends() const;

private:
    bool startSer2net(const std::string& drivePath);
    bool startSocat(std::chrono::milliseconds eachWay);

    std::filesystem::path comPath_;
    std::filesystem::path ser2netOutput_;
    std::filesystem::path socatOutput_;
    std::string problem_;
    int port_ = 0;
    pid_t ser2net_ = -1;
    pid_t socat_ = -1;
    std::unique_ptr<DelayRelay> relay_;
};

} // namespace tunedeck::configurator::test
