// The motor-database update without its window, against a server on 127.0.0.1: shared by
// the tests with the in-house server and those with a real one.
#pragma once

#include "ftp_test_server.h"
#include "test_support.h"
#include "updater/update.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tunedeck::updater::test {

inline const std::string kSig = std::string(kRemoteFile) + ".sig";

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Download {
    // Never advanced: whatever ends a download here ends it without a time-out.
    clock::VirtualClock clock{false};
    TempDir dir;
    KeyPair key;
    TestFtpServer server;
    UpdaterSettings settings;
    std::vector<std::filesystem::path> launched;
    bool launchResult = true;
    std::vector<std::string> statuses;
    std::vector<std::string> counts;
    std::vector<DataPort> draws;
    PortDraw draw = [] { return freeDataPort(); };
    std::unique_ptr<MotorDbUpdate> update;

    Download() {
        settings.host = "127.0.0.1";
        settings.port = server.port();
        settings.publicKey = key.publicHex();
    }
    void serveSigned(const std::string& program) {
        server.addFile(kRemoteFile, program);
        server.addFile(kSig, key.sign(program));
    }
    // Starts the update.
    void begin() {
        UpdaterOptions o;
        o.dataDir = dir.path;
        o.launcher = [this](const std::filesystem::path& p) {
            launched.push_back(p);
            return launchResult;
        };
        o.drawPort = [this] {
            draws.push_back(draw());
            return draws.back();
        };
        o.clock = &clock;
        FtpGet::Listener l;
        l.status = [this](const std::string& s) { statuses.push_back(s); };
        l.byteCount = [this](const std::string& s) { counts.push_back(s); };
        update = std::make_unique<MotorDbUpdate>(settings, o, l);
        update->start();
    }
    // Pumps until `done`, or until the update ends, or a bound of real time.
    bool runUntil(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && !update->finished() && std::chrono::steady_clock::now() < end)
            update->pump(10);
        return done();
    }
    MotorDbUpdate::Outcome go() {
        begin();
        runUntil([this] { return update->finished(); });
        return update->outcome();
    }
};

} // namespace tunedeck::updater::test
