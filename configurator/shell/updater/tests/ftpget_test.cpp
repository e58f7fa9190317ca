#include "updater/ftpget.h"

#include "ftp_test_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

using namespace tunedeck::updater;
using namespace tunedeck::updater::test;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;

TEST(PortCommand, DottedAddressAndPortNumbers) {
    EXPECT_EQ(portCommand("192.168.0.5", {17, 42}), "PORT 192,168,0,5,17,42");
    EXPECT_EQ((DataPort{17, 42}.port()), 4394);
    EXPECT_EQ(portCommand("127.0.0.1", {1, 1}), "PORT 127,0,0,1,1,1");
    EXPECT_EQ((DataPort{126, 255}.port()), 32511);
}

TEST(DrawDataPort, StaysInTheProtocolsRange) {
    std::set<int> seen;
    for (int i = 0; i < 5000; ++i) {
        DataPort p = drawDataPort();
        ASSERT_GE(p.p1, 1);
        ASSERT_LE(p.p1, 126);
        ASSERT_GE(p.p2, 1);
        ASSERT_LE(p.p2, 255);
        ASSERT_GE(p.port(), 257);
        ASSERT_LE(p.port(), 32511);
        seen.insert(p.port());
    }
    EXPECT_GT(seen.size(), 1000u) << "the port is drawn, not fixed";
}

TEST(AnnouncedSize, OnlyAWellFormedByteCount) {
    struct Case {
        const char* reply;
        std::optional<std::int64_t> size;
    } cases[] = {
        {"150 Opening BINARY mode data connection for x (1234 bytes)\r\n", 1234},
        {"150 Opening BINARY mode data connection for x (1234 Bytes).\r\n", 1234},
        {"150 x ( 77 bytes)\r\n", 77},
        {"150 file (v2) (0 bytes)\r\n", 0},                 // the first group that names a size
        {"150 Opening BINARY mode data connection\r\n", std::nullopt}, // no size named
        {"150 x (12 34 bytes)\r\n", std::nullopt},
        {"150 x (abc)\r\n", std::nullopt},
        {"150 x (77)\r\n", std::nullopt},
        {"150 x (-5 bytes)\r\n", std::nullopt},
        {"150 x (77 bytes\r\n", std::nullopt},
        {"150 x (1234567890123456789012 bytes)\r\n", std::nullopt}, // beyond 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(announcedSize(c.reply), c.size) << c.reply;
}

TEST(FtpReplyReader, WholeRepliesHoweverTheBytesArrive) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::pair<int, std::string>> replies;
        bool malformed;
    } cases[] = {
        {"one line", "220 Ready\r\n", {{220, "220 Ready\r\n"}}, false},
        {"two replies at once", "331 Password\r\n230 In\r\n",
         {{331, "331 Password\r\n"}, {230, "230 In\r\n"}}, false},
        {"multi-line greeting", "220-Welcome\r\n220-to the server\r\n 220 indented\r\n220 Ready\r\n",
         {{220, "220-Welcome\r\n220-to the server\r\n 220 indented\r\n220 Ready\r\n"}}, false},
        {"inner lines with other codes", "150-Opening\r\n226 not the end\r\n150 Go\r\n",
         {{150, "150-Opening\r\n226 not the end\r\n150 Go\r\n"}}, false},
        {"bare LF and a bare code", "200\n230 ok\n", {{200, "200\n"}, {230, "230 ok\n"}}, false},
        {"incomplete last line waits", "220 Rea", {}, false},
        {"open multi-line waits", "220-Welcome\r\n220-more\r\n", {}, false},
        {"not a code", "hello\r\n", {}, true},
        {"refused before the line ends", "x", {}, true},
        {"code out of range", "620 What\r\n", {}, true},
        {"code run on", "2200 Ready\r\n", {}, true},
        {"good then bad", "220 Ready\r\nbad\r\n", {{220, "220 Ready\r\n"}}, true},
        {"endless line", std::string(FtpReplyReader::kMaxReply + 10, '2'), {}, true},
        {"endless multi-line reply",
         "220-x\r\n" + std::string(FtpReplyReader::kMaxReply, 'a') + "\r\n220 end\r\n", {}, true},
    };
    for (const auto& c : cases) {
        // Whole, byte by byte, and in pieces of 3: the replies are the same.
        for (std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{3}}) {
            FtpReplyReader r;
            std::vector<std::pair<int, std::string>> got;
            for (std::size_t off = 0; off < c.stream.size(); off += std::max<std::size_t>(piece, 1)) {
                r.feed(std::string_view(c.stream).substr(off, piece));
                while (auto reply = r.next()) got.emplace_back(reply->code, reply->text);
            }
            EXPECT_EQ(got, c.replies) << c.name << " in pieces of " << piece;
            EXPECT_EQ(r.malformed(), c.malformed) << c.name << " in pieces of " << piece;
        }
    }
}

namespace {

struct Session {
    std::vector<std::string> statuses;
    std::string file;
    std::unique_ptr<FtpGet> ftp;

    Session(const TestFtpServer& server, const std::string& remote, clk::Clock& clock,
            std::string host = "127.0.0.1") {
        FtpGetConfig c;
        c.host = std::move(host);
        c.port = server.port();
        c.password = "polka";
        c.remoteFile = remote;
        c.drawPort = [] { return freeDataPort(); };
        FtpGet::Listener l;
        l.status = [this](const std::string& s) { statuses.push_back(s); };
        ftp = std::make_unique<FtpGet>(
            c,
            [this](std::string_view b) {
                file.append(b);
                return true;
            },
            l, clock);
    }
    // Pumps until `done` or 5 s of real time.
    bool runUntil(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end) ftp->pump(10);
        return done();
    }
    bool saw(const std::string& s) const {
        return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
    }
};

} // namespace

TEST(FtpGet, DataConnectionFromAnotherPeerIsRefused) {
    TestFtpServer server;
    std::string program = sampleProgram(3000);
    server.addFile("/f.bin", program);
    std::atomic<bool> refused{false};
    // Someone else on the machine reaches the data port first (from 127.0.0.2; all of
    // 127/8 is loopback) and tries to slip its own bytes in.
    server.onPort([&](const std::string& host, int port) {
        refused = connectSendAndWaitClosed("127.0.0.2", host, port, "EVIL BYTES", 3000);
    });
    clk::VirtualClock vc(false);
    Session s(server, "/f.bin", vc);
    s.ftp->start();
    ASSERT_TRUE(s.runUntil([&] { return s.ftp->finished(); }));
    EXPECT_TRUE(refused) << "the foreign connection was closed by the client";
    EXPECT_TRUE(s.saw("Error occured: Data connection from 127.0.0.2 refused"));
    EXPECT_EQ(s.ftp->result(), FtpGet::Result::Completed);
    EXPECT_EQ(s.file, program);
}

TEST(FtpGet, OnlyAForeignPeerNeverDeliversAndTheWaitEnds) {
    TestFtpServer server;
    // The server announces the file but never connects; a stranger does.
    server.setReply("RETR", "150 Opening BINARY mode data connection for /f.bin (10 bytes)\r\n");
    std::atomic<bool> refused{false};
    server.onPort([&](const std::string& host, int port) {
        refused = connectSendAndWaitClosed("127.0.0.2", host, port, "0123456789", 3000);
    });
    clk::VirtualClock vc(false);
    Session s(server, "/f.bin", vc);
    s.ftp->start();
    ASSERT_TRUE(s.runUntil([&] { return s.ftp->step() == 6; }));
    ASSERT_TRUE(s.runUntil([&] { return refused.load(); }));
    EXPECT_TRUE(s.file.empty());
    vc.advance(61s);
    s.ftp->pump(0);
    EXPECT_EQ(s.ftp->result(), FtpGet::Result::Stalled);
    EXPECT_EQ(s.statuses.back(), "Error occured: Connection timed out");
    EXPECT_TRUE(s.ftp->pollSet().empty()) << "nothing is waited on any more";
}

TEST(FtpGet, SilentServerTimesOut) {
    TestFtpServer server;
    server.setGreeting(""); // accepts, never says a word
    clk::VirtualClock vc(false);
    Session s(server, "/f.bin", vc);
    s.ftp->start();
    ASSERT_TRUE(s.runUntil([&] { return server.sessions() == 1 && s.ftp->pollSet().size() == 2; }))
        << "connected and listening";
    for (int i = 0; i < 5; ++i) s.ftp->pump(5);
    vc.advance(59s);
    s.ftp->pump(0);
    EXPECT_FALSE(s.ftp->finished()) << "still inside the reply time-out";
    vc.advance(2s);
    s.ftp->pump(0);
    EXPECT_EQ(s.ftp->result(), FtpGet::Result::Stalled);
    EXPECT_EQ(s.ftp->failure(), "Connection timed out");
    EXPECT_EQ(s.statuses, (std::vector<std::string>{"Finding 127.0.0.1",
                                                    "Error occured: Connection timed out"}));
    EXPECT_TRUE(server.waitForClientClose(3000)) << "the control connection is closed";
}

TEST(FtpGet, EveryLaterWaitIsBoundedToo) {
    // Silent after each of the first replies in turn, and after the transfer reply.
    for (const char* verb : {"USER", "PASS", "TYPE", "PORT", "RETR"}) {
        TestFtpServer server;
        server.setReply(verb, "");
        clk::VirtualClock vc(false);
        Session s(server, "/f.bin", vc);
        s.ftp->start();
        ASSERT_TRUE(s.runUntil([&] { return !server.commands().empty() &&
                                            server.commands().back().rfind(verb, 0) == 0; }))
            << verb;
        for (int i = 0; i < 5; ++i) s.ftp->pump(5);
        vc.advance(61s);
        s.ftp->pump(0);
        EXPECT_EQ(s.ftp->result(), FtpGet::Result::Stalled) << verb;
        EXPECT_EQ(s.ftp->failure(), "Connection timed out") << verb;
    }
}

TEST(FtpGet, RefusedConnectionOnlyShowsTheError) {
    int port;
    {
        TestFtpServer gone;
        port = gone.port();
    }
    FtpGetConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(port);
    c.remoteFile = "/f.bin";
    std::vector<std::string> statuses;
    FtpGet::Listener l;
    l.status = [&](const std::string& s) { statuses.push_back(s); };
    FtpGet ftp(c, [](std::string_view) { return true; }, l);
    ftp.start();
    for (int i = 0; i < 100 && !ftp.finished(); ++i) ftp.pump(10);
    EXPECT_EQ(ftp.result(), FtpGet::Result::Stalled);
    EXPECT_EQ(statuses.back(), "Error occured: Connection refused");
}

TEST(FtpGet, HostNamesAreLookedUp) {
    TestFtpServer server;
    server.addFile("/f.bin", "x");
    clk::VirtualClock vc(false);
    Session s(server, "/f.bin", vc, "localhost");
    s.ftp->start();
    ASSERT_TRUE(s.runUntil([&] { return s.ftp->finished(); }));
    EXPECT_EQ(s.ftp->result(), FtpGet::Result::Completed);
    EXPECT_EQ(s.statuses.front(), "Finding localhost");
    EXPECT_EQ(s.file, "x");
}

TEST(FtpGet, TransferRepliesAndSizes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> reply150;
        std::int64_t maxSize;
        FtpGet::Result result;
        std::int64_t size;
        std::string file;
    } cases[] = {
        {"exact", "abcdef", std::nullopt, 100, FtpGet::Result::Completed, 6, "abcdef"},
        {"short: the server closes below the size", "abc", "150 Opening (6 bytes)\r\n", 100,
         FtpGet::Result::Stalled, 6, "abc"},
        // The piece that crosses the size ends the file; what follows it is not the file.
        {"more than announced ends at the size", "abcdefgh", "150 Opening (5 bytes)\r\n", 100,
         FtpGet::Result::Completed, 5, "abcde"},
        {"no size named: the file ends with the data connection", std::string(150, 'z'),
         "150 Opening\r\n", 1000, FtpGet::Result::Completed, -1, std::string(150, 'z')},
        {"size announced over several lines", "abcdef",
         "150-Opening data connection\r\n150 for /f.bin (6 bytes)\r\n", 100,
         FtpGet::Result::Completed, 6, "abcdef"},
        {"a refused transfer ends the session", "q", "425 Cannot open\r\n", 100,
         FtpGet::Result::UnexpectedReply, -1, ""},
        {"malformed transfer reply", "q", "15O Opening (1 bytes)\r\n", 100,
         FtpGet::Result::UnexpectedReply, -1, ""},
        {"announced beyond the bound", "abc", "150 Opening (1000 bytes)\r\n", 999,
         FtpGet::Result::Failed, -1, ""},
    };
    for (const auto& c : cases) {
        TestFtpServer server;
        server.addFile("/f.bin", c.bytes, c.reply150);
        clk::VirtualClock vc(false);
        Session s(server, "/f.bin", vc);
        FtpGetConfig cfg;
        s.ftp.reset();
        cfg.host = "127.0.0.1";
        cfg.port = server.port();
        cfg.remoteFile = "/f.bin";
        cfg.maxSize = c.maxSize;
        cfg.drawPort = [] { return freeDataPort(); };
        s.ftp = std::make_unique<FtpGet>(
            cfg,
            [&s](std::string_view b) {
                s.file.append(b);
                return true;
            },
            FtpGet::Listener{}, vc);
        s.ftp->start();
        ASSERT_TRUE(s.runUntil([&] { return s.ftp->finished(); })) << c.name;
        EXPECT_EQ(s.ftp->result(), c.result) << c.name;
        EXPECT_EQ(s.ftp->size(), c.size) << c.name;
        EXPECT_EQ(s.file, c.file) << c.name;
    }
}

TEST(FtpGet, RepliesInPiecesAndOverSeveralLines) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{0}}) {
        TestFtpServer server;
        std::string program = sampleProgram(5000);
        server.setGreeting("220-Welcome to the motor database\r\n220-Anonymous users welcome\r\n"
                           "220 Ready\r\n");
        server.setReply("USER", "331-Anonymous login ok,\r\n331 send your address as password\r\n");
        server.addFile("/f.bin", program);
        server.splitReplies(piece, 2);
        clk::VirtualClock vc(false);
        Session s(server, "/f.bin", vc);
        s.ftp->start();
        ASSERT_TRUE(s.runUntil([&] { return s.ftp->finished(); })) << piece;
        EXPECT_EQ(s.ftp->result(), FtpGet::Result::Completed) << piece << " " << s.ftp->reply();
        EXPECT_EQ(s.ftp->size(), 5000) << piece;
        EXPECT_EQ(s.file, program) << piece;
        auto cmds = server.commands();
        ASSERT_GE(cmds.size(), 5u);
        EXPECT_EQ(cmds[0], "USER anonymous");
        EXPECT_EQ(cmds[1], "PASS polka");
    }
}

TEST(FtpGet, UnwritableLocalFileFails) {
    TestFtpServer server;
    server.addFile("/f.bin", "abc");
    FtpGetConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.remoteFile = "/f.bin";
    c.drawPort = [] { return freeDataPort(); };
    FtpGet ftp(c, [](std::string_view) { return false; }, {});
    ftp.start();
    for (int i = 0; i < 500 && !ftp.finished(); ++i) ftp.pump(10);
    EXPECT_EQ(ftp.result(), FtpGet::Result::Failed);
    EXPECT_EQ(ftp.failure(), "cannot write the local file");
}

TEST(FtpGet, PortsThatCannotBeHadAreDrawnAgain) {
    TestFtpServer server;
    server.addFile("/f.bin", "abc");
    // The first draw is outside the protocol's range, the second is held by someone else
    // (as a port below 1024 is for an ordinary user).
    DataPort held = freeDataPort();
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(held.port()));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    std::vector<DataPort> draws;
    FtpGetConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.remoteFile = "/f.bin";
    c.drawPort = [&] {
        DataPort p = draws.empty() ? DataPort{0, 7} : draws.size() == 1 ? held : freeDataPort();
        draws.push_back(p);
        return p;
    };
    std::string file;
    FtpGet ftp(c, [&](std::string_view b) { file.append(b); return true; }, {});
    ftp.start();
    for (int i = 0; i < 500 && !ftp.finished(); ++i) ftp.pump(10);
    ::close(holder);
    EXPECT_EQ(ftp.result(), FtpGet::Result::Completed);
    ASSERT_EQ(draws.size(), 3u);
    auto cmds = server.commands();
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ(cmds[3], portCommand("127.0.0.1", draws[2]));
    EXPECT_EQ(file, "abc");
}
