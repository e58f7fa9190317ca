// The motor-database update against a real FTP server (python3-pyftpdlib) on 127.0.0.1.
#include "download_fixture.h"
#include "real_ftp_server.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace tunedeck::updater;
using namespace tunedeck::updater::test;
namespace clk = tunedeck::clock;
namespace fs = std::filesystem;

namespace {

// The size of the updater in the reports of the update against real servers.
const std::string kProgram = sampleProgram(245542);

// A download and the real server it talks to.
struct Rig {
    Download r;
    RealFtpServer server;

    bool start(const std::string& python, const std::vector<std::string>& options) {
        if (!server.start(python, options)) return false;
        r.settings.port = server.port();
        return true;
    }
    void serveSigned(const std::string& program) {
        server.addFile(kRemoteFile, program);
        server.addFile(kSig, r.key.sign(program));
    }
    // An updater installed before, which must outlive any failed update.
    void installOld() { std::ofstream(r.dir.path / "mdupdate.exe") << "old"; }
    bool logHas(const std::string& text) const {
        return server.log().find(text) != std::string::npos;
    }
    // The ports the server was told to connect to, by EPRT or PORT.
    std::vector<int> namedPorts() const {
        std::vector<int> ports;
        for (const std::string& c : server.commands()) {
            int h[6];
            if (std::sscanf(c.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3],
                            &h[4], &h[5]) == 6)
                ports.push_back(h[4] * 256 + h[5]);
            else if (std::sscanf(c.c_str(), "EPRT |1|%d.%d.%d.%d|%d|", &h[0], &h[1], &h[2],
                                 &h[3], &h[4]) == 5)
                ports.push_back(h[4]);
        }
        return ports;
    }
    // Nothing was installed or left behind, and the old updater is as it was.
    void expectUntouched() const {
        EXPECT_TRUE(r.launched.empty());
        EXPECT_EQ(r.dir.names(), std::vector<std::string>{"mdupdate.exe"});
        EXPECT_EQ(readFile(r.dir.path / "mdupdate.exe"), "old");
    }
};

class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto py = RealFtpServer::python(why);
        if (!py) GTEST_SKIP() << why;
        python = *py;
    }
    std::string python;
};

} // namespace

TEST_F(RealServer, GoodUpdateIsByteExactVerifiedAndPassive) {
    Rig g;
    ASSERT_TRUE(g.start(python, {})) << g.server.error();
    g.serveSigned(kProgram);
    ASSERT_EQ(g.r.go(), MotorDbUpdate::Outcome::Launched)
        << g.r.update->failure() << "\n" << g.server.log();
    fs::path installed = g.r.dir.path / "mdupdate.exe";
    EXPECT_EQ(g.r.launched, std::vector<fs::path>{installed});
    EXPECT_TRUE(readFile(installed) == kProgram) << "byte-exact";
    EXPECT_EQ(g.r.dir.names(), std::vector<std::string>{"mdupdate.exe"});
    EXPECT_EQ(g.r.counts.back(), "received 64") << "this server names no size";
    std::vector<std::string> expected;
    for (const std::string& f : {std::string(kRemoteFile), kSig})
        for (const std::string& c : {std::string("USER anonymous"), std::string("PASS ******"),
                                     std::string("TYPE I"), std::string("EPSV"), "RETR " + f})
            expected.push_back(c);
    EXPECT_EQ(g.server.commands(), expected);
    EXPECT_TRUE(g.r.draws.empty()) << "no port of ours was offered";
    EXPECT_TRUE(g.logHas("completed=1 bytes=245542")) << g.server.log();
    EXPECT_TRUE(g.logHas("completed=1 bytes=64")) << g.server.log();
}

TEST_F(RealServer, PassiveRefusedActiveUsed) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> verbs; // after TYPE I, up to RETR
    } cases[] = {
        {{"--no-passive"}, {"EPSV", "PASV", "EPRT", "RETR"}},
        {{"--no-passive", "--no-eprt"}, {"EPSV", "PASV", "EPRT", "PORT", "RETR"}},
    };
    for (const auto& c : cases) {
        const std::string name = c.options.back();
        Rig g;
        g.r.draw = drawDataPort; // the program's own draw
        ASSERT_TRUE(g.start(python, c.options)) << g.server.error();
        g.serveSigned(kProgram);
        ASSERT_EQ(g.r.go(), MotorDbUpdate::Outcome::Launched)
            << name << ": " << g.r.update->failure() << "\n" << g.server.log();
        EXPECT_TRUE(readFile(g.r.dir.path / "mdupdate.exe") == kProgram) << name;
        auto cmds = g.server.commands();
        ASSERT_EQ(cmds.size(), 2 * (3 + c.verbs.size())) << name;
        for (std::size_t i = 0; i < c.verbs.size(); ++i)
            EXPECT_EQ(cmds[3 + i].substr(0, 4), c.verbs[i]) << name;
        auto ports = g.namedPorts();
        EXPECT_EQ(ports.size(), 2 * (c.verbs.size() - 3)) << name;
        for (int p : ports) EXPECT_GE(p, 1024) << name;
        EXPECT_FALSE(g.logHas("privileged port")) << name;
        EXPECT_TRUE(g.logHas("502 EPSV not implemented.")) << name;
    }
}

TEST_F(RealServer, KilledMidTransferEndsAtOnceAndLeavesNothing) {
    Rig g;
    g.installOld();
    // The transfer reply names the size, as many servers do; the server hangs after half
    // the file and is then killed.
    ASSERT_TRUE(g.start(python, {"--name-size", "--stall-after", "131072"})) << g.server.error();
    g.serveSigned(kProgram);
    g.r.begin();
    ASSERT_TRUE(g.r.runUntil([&] {
        return !g.r.counts.empty() && g.r.counts.back() == "received 131072 of 245542";
    })) << g.server.log();
    ASSERT_EQ(g.server.readLine(std::chrono::seconds(20)), "STALLED");
    EXPECT_FALSE(g.r.update->finished()) << "nothing ended yet";
    g.server.kill();
    ASSERT_TRUE(g.r.runUntil([&] { return g.r.update->finished(); }));
    ASSERT_EQ(g.r.update->outcome(), MotorDbUpdate::Outcome::ConnectionLost)
        << g.r.update->failure();
    auto box = outcomeBox(*g.r.update);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "The connection to 127.0.0.1 was lost after 131072 of 245542 bytes.");
    EXPECT_EQ(box->icon, tunedeck::dialogs::Icon::Critical);
    EXPECT_EQ(g.r.clock.elapsed(), clk::Duration::zero()) << "no time-out did it";
    g.expectUntouched();
}

TEST_F(RealServer, AnswerWithoutSizeThenDeathIsNoFile) {
    Rig g;
    g.installOld();
    // In active mode this server connects as soon as it is told the port, so it answers
    // RETR "125 Data connection already open", with no size; it dies after 65536 bytes.
    ASSERT_TRUE(g.start(python, {"--no-passive", "--exit-after", "65536"})) << g.server.error();
    g.serveSigned(kProgram);
    ASSERT_EQ(g.r.go(), MotorDbUpdate::Outcome::ConnectionLost) << g.r.update->failure();
    EXPECT_EQ(outcomeBox(*g.r.update)->text,
              "The connection to 127.0.0.1 was lost after 65536 bytes.");
    EXPECT_EQ(g.r.counts.back(), "received 65536");
    EXPECT_TRUE(g.server.waitExit(std::chrono::seconds(20)));
    EXPECT_TRUE(g.logHas("-> 125 Data connection already open. Transfer starting."))
        << g.server.log();
    EXPECT_EQ(g.server.commands().back(), std::string("RETR ") + kRemoteFile)
        << "the signature was not asked for";
    EXPECT_EQ(g.r.clock.elapsed(), clk::Duration::zero());
    g.expectUntouched();
}
