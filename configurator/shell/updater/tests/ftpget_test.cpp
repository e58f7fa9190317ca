/*
 * Tests the FTP download client from its small parsers up to whole sessions. The first tests check
 * commands, port draws, passive replies, announced sizes and the reply reader on plain strings.
 * The rest run an FtpGet against a TestFtpServer on loopback, mostly through Session, which
 * collects status texts and file bytes while the test pumps the client. Time-outs are reached by
 * advancing a virtual clock by hand, while waits for the sockets are bounded by real time. Server
 * and clock are declared before the session that uses them, so they outlive it.
 */
#include "updater/ftpget.h"

#include "ftp_test_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

using namespace tunedeck::updater;
using namespace tunedeck::updater::test;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;

// A port is p1 x 256 + p2: 17 x 256 + 42 = 4394. PORT sends the two numbers as they are, EPRT the
// finished port.
TEST(PortCommand, DottedAddressAndPortNumbers) {
    EXPECT_EQ(portCommand("192.168.0.5", {17, 42}), "PORT 192,168,0,5,17,42");
    EXPECT_EQ((DataPort{17, 42}.port()), 4394);
    EXPECT_EQ(portCommand("127.0.0.1", {4, 1}), "PORT 127,0,0,1,4,1");
    EXPECT_EQ(eprtCommand("192.168.0.5", {17, 42}), "EPRT |1|192.168.0.5|4394|");
    EXPECT_EQ((DataPort{126, 255}.port()), 32511);
    // The privileged ports are not data ports: 3 x 256 + 255 is 1023.
    EXPECT_FALSE((DataPort{3, 255}.valid()));
    EXPECT_TRUE((DataPort{4, 1}.valid()));
    // The first number ends at 126, so the highest port is 126 x 256 + 255 = 32511.
    EXPECT_FALSE((DataPort{127, 1}.valid()));
    // A second number of 0 is refused although 4 x 256 is 1024 and no longer privileged; the
    // lowest valid port is therefore 1025.
    EXPECT_FALSE((DataPort{4, 0}.valid()));
}

TEST(DrawDataPort, NeverAPrivilegedPort) {
    std::set<int> seen;
    // With first numbers 4 to 126 and second numbers 1 to 255 there are 123 x 255 = 31365 ports.
    // 200000 even draws hit nearly all of them, so asking for more than 25000 leaves ample room
    // for chance.
    for (int i = 0; i < 200000; ++i) {
        DataPort p = drawDataPort();
        ASSERT_TRUE(p.valid()) << p.p1 << "," << p.p2;
        ASSERT_GE(p.port(), 1024);
        ASSERT_LE(p.port(), 32511);
        seen.insert(p.port());
    }
    EXPECT_GT(seen.size(), 25000u) << "the port is drawn, not fixed";
    // Either of the two lowest ports, 1025 or 1026, will do, which makes an unlucky run far less
    // likely than asking for one of them.
    EXPECT_TRUE(seen.count(4 * 256 + 1) || seen.count(4 * 256 + 2)) << "the low end is reached";
}

TEST(PassiveReplies, ThePortAndNothingElse) {
    struct Case {
        const char* reply;
        std::optional<std::uint16_t> extended, plain;
    } cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)\r\n", 6446, std::nullopt},
        {"229 Entering Extended Passive Mode (!!!65535!)\r\n", 65535, std::nullopt},
        {"229 Entering Extended Passive Mode (|||0|)\r\n", std::nullopt, std::nullopt},
        {"229 Entering Extended Passive Mode (|||65536|)\r\n", std::nullopt, std::nullopt},
        {"229 Entering Extended Passive Mode (|||123456|)\r\n", std::nullopt, std::nullopt},
        {"229 Entering Extended Passive Mode (||6446|)\r\n", std::nullopt, std::nullopt},
        {"229 Entering Extended Passive Mode (111211)\r\n", std::nullopt, std::nullopt},
        {"229 Entering Extended Passive Mode\r\n", std::nullopt, std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,25,46).\r\n", std::nullopt, 6446},
        {"227 Entering Passive Mode 10,1,2,3,255,255\r\n", std::nullopt, 65535},
        {"227 =127,0,0,1,0,21\r\n", std::nullopt, 21},
        {"227 Entering Passive Mode (127,0,0,1,0,0)\r\n", std::nullopt, std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,256,1)\r\n", std::nullopt, std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,25)\r\n", std::nullopt, std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,25,1234)\r\n", std::nullopt, std::nullopt},
    };
    // Each reply goes to both parsers, so a 229 must give nothing as a PASV reply and a 227
    // nothing as an EPSV one. 6446 appears in both notations, as |||6446| and as 25,46. The lower
    // limit is 1, not 1024: 0,21 gives 21, since this port is the server's choice.
    for (const auto& c : cases) {
        EXPECT_EQ(extendedPassivePort(c.reply), c.extended) << c.reply;
        EXPECT_EQ(passivePort(c.reply), c.plain) << c.reply;
    }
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
    // An empty result means no size is known, which differs from a size of 0. A number counts only
    // with the word "bytes" after it and a closing bracket, so (77) names no size.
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
            // A fresh reader for each way of cutting, so that nothing buffered or refused in one
            // run reaches the next.
            FtpReplyReader r;
            std::vector<std::pair<int, std::string>> got;
            // Stepping by at least 1 keeps the loop moving should a case have an empty stream,
            // whose whole length would be a step of 0.
            for (std::size_t off = 0; off < c.stream.size(); off += std::max<std::size_t>(piece, 1)) {
                // Replies are drained after every piece and not just at the end. In "good then
                // bad" the 220 has to come out even though the stream then turns malformed.
                r.feed(std::string_view(c.stream).substr(off, piece));
                while (auto reply = r.next()) got.emplace_back(reply->code, reply->text);
            }
            EXPECT_EQ(got, c.replies) << c.name << " in pieces of " << piece;
            // Waiting and malformed are different ends: "220 Rea" gives no reply but may still
            // become one, while "x" is refused without waiting for its line to end.
            EXPECT_EQ(r.malformed(), c.malformed) << c.name << " in pieces of " << piece;
        }
    }
}

namespace {

// One client with everything it reported. The callbacks hold `this`, so a Session must stay where
// it was built and not be copied or moved.
struct Session {
    std::vector<std::string> statuses;
    std::string file;
    // Declared last and so destroyed first, while the strings its callbacks write to still exist.
    std::unique_ptr<FtpGet> ftp;

    Session(const TestFtpServer& server, const std::string& remote, clk::Clock& clock,
            std::string host = "127.0.0.1", PortDraw draw = [] { return freeDataPort(); }) {
        FtpGetConfig c;
        c.host = std::move(host);
        c.port = server.port();
        c.password = "polka";
        c.remoteFile = remote;
        c.drawPort = std::move(draw);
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
        // Real time, not the session's clock: a virtual clock that stands still could never end
        // this loop.
        auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end) ftp->pump(10);
        // Asked once more, so a condition that the last pump fulfilled still counts after the
        // deadline.
        return done();
    }
    bool saw(const std::string& s) const {
        return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
    }
};

// Passive mode refused, as by a server that only connects out; `andEprt`: EPRT too.
void refusePassive(TestFtpServer& server, bool andEprt = false) {
    // With these two refused the client has to open a port itself and name it by EPRT; with EPRT
    // refused as well, PORT is what remains.
    server.setReply("EPSV", "502 EPSV not implemented\r\n");
    server.setReply("PASV", "502 PASV not implemented\r\n");
    if (andEprt) server.setReply("EPRT", "502 EPRT not implemented\r\n");
}

} // namespace

TEST(FtpGet, DataConnectionFromAnotherPeerIsRefused) {
    TestFtpServer server;
    // Without this the client would use EPSV and open no port for a stranger to reach.
    refusePassive(server);
    std::string program = sampleProgram(3000);
    server.addFile("/f.bin", program);
    // Atomic because the hook writes it on the server's thread while the test reads it on its own.
    std::atomic<bool> refused{false};
    // Someone else on the machine reaches the data port first (from 127.0.0.2; all of
    // 127/8 is loopback) and tries to slip its own bytes in.
    server.onPort([&](const std::string& host, int port) {
        // The hook runs before the server answers EPRT, so the stranger is there before the real
        // data connection. It holds the server until the client closes it, at most 3 s, which fits
        // into the 5 s of runUntil.
        refused = connectSendAndWaitClosed("127.0.0.2", host, port, "EVIL BYTES", 3000);
    });
    clk::VirtualClock vc(false);
    Session s(server, "/f.bin", vc);
    s.ftp->start();
    ASSERT_TRUE(s.runUntil([&] { return s.ftp->finished(); }));
    EXPECT_TRUE(refused) << "the foreign connection was closed by the client";
    // The refusal is reported as an error but does not end the session: the client goes on
    // listening, and the server's own connection then delivers the file.
    EXPECT_TRUE(s.saw("Error occured: Data connection from 127.0.0.2 refused"));
    EXPECT_EQ(s.ftp->result(), FtpGet::Result::Completed);
    EXPECT_EQ(s.file, program);
}

TEST(FtpGet, OnlyAForeignPeerNeverDeliversAndTheWaitEnds) {
    TestFtpServer server;
    // EPRT has to be refused too: the scripted PASV and EPRT replies make the client fall back to
    // PORT, which is where the hook runs here.
    refusePassive(server, true);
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
    // The foreign connection must be closed before the clock moves, so that its end comes from the
    // refusal and not from the time-out.
    ASSERT_TRUE(s.runUntil([&] { return refused.load(); }));
    EXPECT_TRUE(s.file.empty());
    // Until now the clock stood still, so 61 s pass in one step and a single pump(0) is enough to
    // notice it.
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
    ASSERT_TRUE(s.runUntil([&] { return server.sessions() == 1 && s.ftp->pollSet().size() == 1; }))
        << "connected, and listening for nothing yet";
    for (int i = 0; i < 5; ++i) s.ftp->pump(5);
    // The limit is closed in from both sides: 59 s after the last pumps the session still waits,
    // and 2 s more, 61 s in all, ends it.
    vc.advance(59s);
    s.ftp->pump(0);
    EXPECT_FALSE(s.ftp->finished()) << "still inside the reply time-out";
    vc.advance(2s);
    s.ftp->pump(0);
    EXPECT_EQ(s.ftp->result(), FtpGet::Result::Stalled);
    EXPECT_EQ(s.ftp->failure(), "Connection timed out");
    // The full list, so a "Connecting to" shown before the server's greeting would fail here.
    EXPECT_EQ(s.statuses, (std::vector<std::string>{"Finding 127.0.0.1",
                                                    "Error occured: Connection timed out"}));
    // The session is still alive at this point, so it is the time-out that closed the connection
    // and not the destructor.
    EXPECT_TRUE(server.waitForClientClose(3000)) << "the control connection is closed";
}

TEST(FtpGet, EveryLaterWaitIsBoundedToo) {
    // Silent after each of the first replies in turn (the active ones once passive mode is
    // refused), and after the transfer reply.
    for (const char* verb : {"USER", "PASS", "TYPE", "EPSV", "PASV", "EPRT", "PORT", "RETR"}) {
        TestFtpServer server;
        std::string v = verb;
        // Each later command is reached only when the ones before it were refused: PASV needs EPSV
        // refused, EPRT needs both, and PORT needs EPRT refused too.
        if (v == "PASV" || v == "EPRT" || v == "PORT") refusePassive(server, v == "PORT");
        if (v == "PASV") server.setReply("EPSV", "500 EPSV not understood\r\n");
        // Set last, as it has to replace a refusal that refusePassive() may have scripted for the
        // same verb.
        server.setReply(verb, "");
        clk::VirtualClock vc(false);
        Session s(server, "/f.bin", vc);
        s.ftp->start();
        // The server records a command before it decides on a reply, so the silent one can be
        // waited for by name. The file was never added, which does not matter, since the scripted
        // RETR is looked at first.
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
        // Started and destroyed just to get a port that had a listener a moment ago and has none
        // now.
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
    // No virtual clock here: the refusal comes from the system at once, and the loop is bounded by
    // 100 pumps.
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
    // The status shows the name as it was given, not the address it was resolved to.
    EXPECT_EQ(s.statuses.front(), "Finding localhost");
    EXPECT_EQ(s.file, "x");
}

TEST(FtpGet, TransferRepliesAndSizes) {
    using R = FtpGet::Result;
    // Without a reply of its own the served file announces its true size, so "abcdef" goes out as
    // (6 bytes). Cases that need a wrong size or none pass their own text.
    auto file = [](std::string bytes, std::optional<std::string> reply150 = std::nullopt,
                   std::string completion = "226 Transfer complete\r\n") {
        TestFtpServer::File f;
        f.bytes = std::move(bytes);
        f.reply150 = std::move(reply150);
        f.completion = std::move(completion);
        return f;
    };
    // A cut file gets no completion reply; the control connection goes down with the data
    // connection.
    auto cut = [](TestFtpServer::File f, std::size_t after, bool reset = false) {
        f.cutAfter = after;
        f.reset = reset;
        return f;
    };
    const std::string big = sampleProgram(300000);
    struct Case {
        const char* name;
        TestFtpServer::File served;
        // The bound applies to an announced size (1000 against 999 is refused with nothing
        // received) and to the bytes counted when none is named (150 against 100).
        std::int64_t maxSize;
        R result;
        // -1 where no size was accepted: none named, the transfer refused, or the size beyond the
        // bound.
        std::int64_t size;
        // Left open after a reset, because a reset may throw away bytes still on their way, and
        // where too many bytes came.
        std::optional<std::int64_t> received; // nothing: not looked at
        std::optional<std::string> file;      // nothing: not looked at
    } cases[] = {
        {"exact", file("abcdef"), 100, R::Completed, 6, 6, "abcdef"},
        {"empty file", file("", "150 Opening (0 bytes)\r\n"), 100, R::Completed, 0, 0, ""},
        {"completion as 250", file("abcdef", std::nullopt, "250 Closing data connection\r\n"),
         100, R::Completed, 6, 6, "abcdef"},
        {"short: the server closes cleanly below the size", file("abc", "150 Opening (6 bytes)\r\n"),
         100, R::ConnectionLost, 6, 3, "abc"},
        {"more than announced is no file", file("abcdefgh", "150 Opening (5 bytes)\r\n"), 100,
         R::Failed, 5, std::nullopt, std::nullopt},
        {"no size named: the file ends with the data connection and the 226",
         file(std::string(150, 'z'), "150 Opening\r\n"), 1000, R::Completed, -1, 150,
         std::string(150, 'z')},
        {"no size named and larger than the bound", file(std::string(150, 'z'), "150 Opening\r\n"),
         100, R::Failed, -1, std::nullopt, std::nullopt},
        {"size announced over several lines",
         file("abcdef", "150-Opening data connection\r\n150 for /f.bin (6 bytes)\r\n"), 100,
         R::Completed, 6, 6, "abcdef"},
        {"the server aborts the transfer after the data",
         file("abcdef", std::nullopt, "426 Transfer aborted\r\n"), 100, R::UnexpectedReply, 6, 6,
         std::nullopt},
        {"the server dies after part of an announced file", cut(file(big), 70000), 1 << 20,
         R::ConnectionLost, 300000, 70000, big.substr(0, 70000)},
        {"the server dies after the whole announced file, before its 226", cut(file(big), 300000),
         1 << 20, R::ConnectionLost, 300000, 300000, big},
        {"125 without a size, and the server dies",
         cut(file(big, "125 Data connection already open; transfer starting.\r\n"), 65536),
         1 << 20, R::ConnectionLost, -1, 65536, big.substr(0, 65536)},
        {"the data connection is reset", cut(file(big), 70000, true), 1 << 20, R::ConnectionLost,
         300000, std::nullopt, std::nullopt},
        {"a refused transfer ends the session", file("q", "425 Cannot open\r\n"), 100,
         R::UnexpectedReply, -1, 0, ""},
        {"malformed transfer reply", file("q", "15O Opening (1 bytes)\r\n"), 100,
         R::UnexpectedReply, -1, 0, ""},
        {"announced beyond the bound", file("abc", "150 Opening (1000 bytes)\r\n"), 999,
         R::Failed, -1, 0, ""},
    };
    for (const auto& c : cases) {
        TestFtpServer server;
        server.addFile("/f.bin", c.served);
        clk::VirtualClock vc(false);
        Session s(server, "/f.bin", vc);
        FtpGetConfig cfg;
        // The session's own client is replaced, as its constructor has no way to set maxSize. The
        // new one writes to the same s.file, but its listener is empty, so statuses stays empty.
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
        // Every end comes at once: the session's clock never moves.
        ASSERT_TRUE(s.runUntil([&] { return s.ftp->finished(); })) << c.name;
        EXPECT_EQ(s.ftp->result(), c.result) << c.name << ": " << s.ftp->failure();
        EXPECT_EQ(s.ftp->size(), c.size) << c.name;
        if (c.received) {
            EXPECT_EQ(s.ftp->received(), *c.received) << c.name;
        }
        if (c.file) {
            // Compared as a bool so that a mismatch prints the length and not up to 300000 bytes.
            EXPECT_TRUE(s.file == *c.file) << c.name << ": " << s.file.size() << " bytes";
        }
        // However the session ended, it must have let go of both connections.
        EXPECT_TRUE(s.ftp->pollSet().empty()) << c.name;
    }
}

TEST(FtpGet, TheFileIsCompleteOnlyWithTheServersConfirmation) {
    // Every byte came and the data connection closed, but no 226: the session waits for
    // it, and a server that never sends it is a time-out, not a file.
    TestFtpServer server;
    TestFtpServer::File f;
    f.bytes = "abcdef";
    // The server sends no 226 but keeps the control connection open; a close would end the session
    // as a lost connection and not as a time-out.
    f.completion = "";
    server.addFile("/f.bin", f);
    clk::VirtualClock vc(false);
    Session s(server, "/f.bin", vc);
    s.ftp->start();
    // Six bytes in and one socket left to poll: the data connection is done and just the control
    // connection remains.
    ASSERT_TRUE(s.runUntil([&] { return s.ftp->received() == 6 && s.ftp->pollSet().size() == 1; }));
    for (int i = 0; i < 5; ++i) s.ftp->pump(5);
    EXPECT_FALSE(s.ftp->finished());
    vc.advance(61s);
    s.ftp->pump(0);
    EXPECT_EQ(s.ftp->result(), FtpGet::Result::Stalled);
    EXPECT_EQ(s.ftp->failure(), "Connection timed out");
}

TEST(FtpGet, PassiveFirstThenActive) {
    // The data connection's commands each server gets, the same file each time, and the
    // same status texts.
    struct Case {
        const char* name;
        std::function<void(TestFtpServer&)> setUp;
        std::vector<std::string> verbs; // after TYPE I, up to RETR
        FtpGet::Result result;
    } cases[] = {
        {"extended passive", [](TestFtpServer&) {}, {"EPSV"}, FtpGet::Result::Completed},
        {"EPSV not understood: PASV",
         [](TestFtpServer& s) { s.setReply("EPSV", "500 'EPSV': command not understood\r\n"); },
         {"EPSV", "PASV"}, FtpGet::Result::Completed},
        {"PASV naming another address: the server's own is used",
         [](TestFtpServer& s) {
             s.setReply("EPSV", "502 EPSV not implemented\r\n");
             s.namePassiveAddress("10,99,0,1");
         },
         {"EPSV", "PASV"}, FtpGet::Result::Completed},
        {"passive refused: EPRT", [](TestFtpServer& s) { refusePassive(s); },
         {"EPSV", "PASV", "EPRT"}, FtpGet::Result::Completed},
        {"EPRT refused too: PORT", [](TestFtpServer& s) { refusePassive(s, true); },
         {"EPSV", "PASV", "EPRT", "PORT"}, FtpGet::Result::Completed},
        {"EPSV answered without a port",
         [](TestFtpServer& s) { s.setReply("EPSV", "229 Entering Extended Passive Mode\r\n"); },
         {"EPSV"}, FtpGet::Result::UnexpectedReply},
        {"EPSV failing for now is no refusal",
         [](TestFtpServer& s) { s.setReply("EPSV", "425 Can't open data connection\r\n"); },
         {"EPSV"}, FtpGet::Result::UnexpectedReply},
        {"PORT refused", [](TestFtpServer& s) {
             refusePassive(s, true);
             s.setReply("PORT", "500 Illegal PORT command.\r\n");
         },
         {"EPSV", "PASV", "EPRT", "PORT"}, FtpGet::Result::UnexpectedReply},
    };
    const std::string program = sampleProgram(100000);
    for (const auto& c : cases) {
        TestFtpServer server;
        server.addFile("/f.bin", program);
        c.setUp(server);
        clk::VirtualClock vc(false);
        Session s(server, "/f.bin", vc);
        s.ftp->start();
        ASSERT_TRUE(s.runUntil([&] { return s.ftp->finished(); })) << c.name;
        EXPECT_EQ(s.ftp->result(), c.result) << c.name << ": " << s.ftp->reply();
        auto cmds = server.commands();
        std::vector<std::string> verbs;
        // The first three commands are USER, PASS and TYPE. Four characters are enough to tell the
        // rest apart: "PORT 127,0,0,1,17,42" becomes "PORT".
        for (std::size_t i = 3; i < cmds.size() && cmds[i].rfind("RETR", 0) != 0; ++i)
            verbs.push_back(cmds[i].substr(0, 4));
        EXPECT_EQ(verbs, c.verbs) << c.name;
        if (c.result != FtpGet::Result::Completed) continue;
        EXPECT_EQ(cmds.back(), "RETR /f.bin") << c.name;
        EXPECT_TRUE(s.file == program) << c.name;
        std::vector<std::string> expected{"Finding 127.0.0.1"};
        // The count of "Connecting to" lines is the same in each completed case, so it does not
        // grow with the extra commands of a fallback.
        for (int i = 0; i < 5; ++i) expected.push_back("Connecting to 127.0.0.1");
        expected.push_back("Connected to 127.0.0.1\r\ndownloading /f.bin");
        EXPECT_EQ(s.statuses, expected) << c.name;
    }
}

TEST(FtpGet, EveryDataPortNamedIsUnprivileged) {
    // The ports named on the wire, over many sessions with the real draw: EPRT and PORT
    // both, as a server that takes neither passive mode nor EPRT sees them.
    TestFtpServer server;
    refusePassive(server, true);
    server.addFile("/f.bin", "x");
    int named = 0;
    // One server for all sessions, since its command list keeps growing over them and is read once
    // at the end.
    for (int i = 0; i < 150; ++i) {
        clk::VirtualClock vc(false);
        Session s(server, "/f.bin", vc, "127.0.0.1", drawDataPort);
        s.ftp->start();
        ASSERT_TRUE(s.runUntil([&] { return s.ftp->finished(); })) << i;
        ASSERT_EQ(s.ftp->result(), FtpGet::Result::Completed) << i << s.ftp->failure();
    }
    for (const std::string& c : server.commands()) {
        int port = -1, h[6];
        // PORT splits the port, EPRT gives it whole: 17,42 and 4394 are the same port. Lines
        // matching neither form are passed over.
        if (std::sscanf(c.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &h[4],
                        &h[5]) == 6)
            port = h[4] * 256 + h[5];
        else if (std::sscanf(c.c_str(), "EPRT |1|%d.%d.%d.%d|%d|", &h[0], &h[1], &h[2], &h[3],
                             &h[4]) == 5)
            port = h[4];
        else
            continue;
        ++named;
        EXPECT_GE(port, 1024) << c;
        EXPECT_LE(port, 32511) << c;
    }
    // 150 sessions with one EPRT and one PORT each. The exact count shows that the patterns above
    // matched and the range was really checked.
    EXPECT_EQ(named, 300);
}

TEST(FtpGet, RepliesInPiecesAndOverSeveralLines) {
    // Single bytes, pieces of 4, and 0 for whole replies. The greeting has 75 bytes, so byte by
    // byte it takes 74 pauses of 2 ms, about 0.15 s, well inside runUntil's 5 s.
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
        // USER, PASS, TYPE, EPSV and RETR: a reply taken apart wrongly would send a command early
        // or not at all.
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
    // A sink that returns false stands for a full or unwritable disk; it ends the session as
    // failed even though the server did everything right.
    FtpGet ftp(c, [](std::string_view) { return false; }, {});
    ftp.start();
    for (int i = 0; i < 500 && !ftp.finished(); ++i) ftp.pump(10);
    EXPECT_EQ(ftp.result(), FtpGet::Result::Failed);
    EXPECT_EQ(ftp.failure(), "cannot write the local file");
}

TEST(FtpGet, PortsThatCannotBeHadAreDrawnAgain) {
    TestFtpServer server;
    refusePassive(server);
    server.addFile("/f.bin", "abc");
    // The first draw is a privileged port (1023), the second is held by someone else.
    DataPort held = freeDataPort();
    // Bound and listening for the whole session, so the client's own attempt to use this port has
    // to fail.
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
        // Chosen by how many draws came before: first {3, 255}, which is 1023, then the held port,
        // and from the third on a free one.
        DataPort p = draws.empty() ? DataPort{3, 255} : draws.size() == 1 ? held : freeDataPort();
        draws.push_back(p);
        return p;
    };
    std::string file;
    FtpGet ftp(c, [&](std::string_view b) { file.append(b); return true; }, {});
    ftp.start();
    for (int i = 0; i < 500 && !ftp.finished(); ++i) ftp.pump(10);
    ::close(holder);
    EXPECT_EQ(ftp.result(), FtpGet::Result::Completed);
    // Exactly three draws: each bad port costs one, and the first good one is kept.
    ASSERT_EQ(draws.size(), 3u);
    auto cmds = server.commands();
    ASSERT_GE(cmds.size(), 6u);
    // Index 5 follows USER, PASS, TYPE, EPSV and PASV. The first port the server hears of is the
    // third draw, so neither bad one was named to it.
    EXPECT_EQ(cmds[5], eprtCommand("127.0.0.1", draws[2]));
    EXPECT_EQ(file, "abc");
}
