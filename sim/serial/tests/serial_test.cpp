#include "sim/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace tunedeck::sim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A terminal client on the slave end: raw, 9600 baud, like the program's COM port.
class Client {
public:
    explicit Client(const std::string& path, speed_t speed = B9600) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << path;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    void setSpeed(speed_t speed) {
        termios t{};
        tcgetattr(fd_, &t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd_, TCSANOW, &t);
    }
    void send(const std::string& s) { ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Everything up to and including `needle`, or what came before the time-out.
    std::string readUntil(const std::string& needle, std::chrono::milliseconds timeout = 2000ms) {
        auto end = Clock::now() + timeout;
        while (buf_.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left <= 0ms) break;
            if (!fill(static_cast<int>(left.count()))) continue;
        }
        auto at = buf_.find(needle);
        std::string out;
        if (at == std::string::npos) {
            out.swap(buf_);
        } else {
            out = buf_.substr(0, at + needle.size());
            buf_.erase(0, at + needle.size());
        }
        return out;
    }
    // Everything that arrives within `d`.
    std::string readFor(std::chrono::milliseconds d) {
        auto end = Clock::now() + d;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left <= 0ms) break;
            fill(static_cast<int>(left.count()));
        }
        std::string out;
        out.swap(buf_);
        return out;
    }
    // The dialogue of one command: the command and CR, everything up to the prompt.
    std::string ask(const std::string& cmd, const std::string& prompt = "-->") {
        send(cmd + "\r");
        return readUntil(prompt);
    }

private:
    bool fill(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char b[512];
        ssize_t n = ::read(fd_, b, sizeof b);
        if (n > 0) buf_.append(b, static_cast<size_t>(n));
        return n > 0;
    }
    int fd_ = -1;
    std::string buf_;
};

SerialDriveSim::Options drivesAt(std::initializer_list<int> addrs) {
    SerialDriveSim::Options o;
    o.drives.clear();
    for (int a : addrs) {
        SerialDriveSetup s;
        s.drive.address = a;
        o.drives.push_back(s);
    }
    return o;
}

std::string tempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name + "." + std::to_string(::getpid());
}

} // namespace

TEST(SerialLine, EchoAnswerErrorAndPrompt) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    EXPECT_EQ(c.ask("ABC"), "ABC\r\n\aE01 Unknown Command\r\n-->");
    EXPECT_EQ(c.ask("BW"), "BW\r\n50\r\n-->");
    EXPECT_EQ(c.ask("bw=60"), "bw=60\r\n-->");
    EXPECT_EQ(c.ask("BW"), "BW\r\n60\r\n-->");
    EXPECT_EQ(c.ask("BW=5"), "BW=5\r\n\aE02 Value Out of Range\r\n-->");
    EXPECT_EQ(c.ask(""), "\r\n-->");
    EXPECT_EQ(c.ask("VER 2"), "VER 2\r\n3.5.0\r\n-->");
    std::string ver = c.ask("VER");
    EXPECT_EQ(ver.substr(0, 27), "VER\r\nDigital Servo Drive \r\n");
    EXPECT_EQ(ver.substr(ver.size() - 3), "-->");
}

TEST(SerialLine, EachCharacterIsEchoedAsItArrives) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    for (char ch : std::string("MIPEAK")) {
        c.send(std::string(1, ch));
        EXPECT_EQ(c.readUntil(std::string(1, ch), 500ms), std::string(1, ch));
    }
    c.send("\r");
    EXPECT_EQ(c.readUntil("-->"), "\r\n72\r\n-->");
    // Backspace takes back the last character and is echoed; LF is ignored.
    EXPECT_EQ(c.ask("BX\bW\n"), "BX\bW\r\n50\r\n-->");
}

TEST(SerialLine, PromptForms) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    sim.setPrompt(0, "=>");
    EXPECT_EQ(c.ask("BW", "=>"), "BW\r\n50\r\n=>");
    sim.setPrompt(0, "l>");
    EXPECT_EQ(c.ask("BW", "l>"), "BW\r\n50\r\nl>");
}

TEST(SerialLine, DriveSettingsEchoPromptMsgAckmode) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    EXPECT_EQ(c.ask("ECHO=0"), "ECHO=0\r\n-->");
    EXPECT_EQ(c.ask("BW"), "50\r\n-->");
    EXPECT_EQ(c.ask("echo 1"), "-->");  // the CR is not echoed either
    EXPECT_EQ(c.ask("MSG=0"), "MSG=0\r\n-->");
    EXPECT_EQ(c.ask("XYZ"), "XYZ\r\n-->");
    EXPECT_EQ(c.ask("MSG=1"), "MSG=1\r\n-->");
    EXPECT_EQ(c.ask("ACKMODE=1"), "ACKMODE=1\r\n\x06-->");
    EXPECT_EQ(c.ask("XYZ"), "XYZ\r\n\aE01 Unknown Command\r\n\x15-->");
    EXPECT_EQ(c.ask("ACKMODE=0"), "ACKMODE=0\r\n-->");
    c.send("PROMPT=0\r");
    EXPECT_EQ(c.readFor(200ms), "PROMPT=0\r\n");
    c.send("BW\r");
    EXPECT_EQ(c.readFor(200ms), "BW\r\n50\r\n");
    EXPECT_EQ(c.ask("PROMPT=1"), "PROMPT=1\r\n-->");
}

TEST(SerialMultidrop, SelectionPromptsAndBroadcast) {
    SerialDriveSim sim(drivesAt({0, 3, 12}));
    sim.start();
    Client c(sim.slavePath());
    EXPECT_EQ(sim.selected(), 0);
    EXPECT_EQ(c.ask("ADDR"), "ADDR\r\n0\r\n-->");
    c.send("\\3\r");
    EXPECT_EQ(c.readUntil("3->"), "\r\n3->");
    EXPECT_EQ(sim.selected(), 3);
    EXPECT_EQ(c.ask("ADDR", "3->"), "ADDR\r\n3\r\n3->");
    c.send("\\C\r");
    EXPECT_EQ(c.readUntil("C->"), "\r\nC->");
    EXPECT_EQ(c.ask("BW=99", "C->"), "BW=99\r\nC->");
    // Nobody at address 5: the line stays silent, also for commands.
    c.send("\\5\r");
    EXPECT_EQ(c.readFor(150ms), "");
    c.send("BW\r");
    EXPECT_EQ(c.readFor(150ms), "");
    // All drives take a broadcast command; none answers.
    c.send("\\*\rBW=77\r");
    EXPECT_EQ(c.readFor(150ms), "");
    EXPECT_EQ(sim.selected(), SerialDriveSim::kAll);
    for (int a : {0, 3, 12}) EXPECT_EQ(sim.drive(a).number("BW"), 77) << a;
    c.send("\\0\r");
    EXPECT_EQ(c.readUntil("-->"), "\r\n-->");
    EXPECT_EQ(sim.commands(3), (std::vector<std::string>{"ADDR", "BW=77"}));
    EXPECT_EQ(sim.commands(12), (std::vector<std::string>{"BW=99", "BW=77"}));
    EXPECT_EQ(sim.received(3), "ADDR\r");
    EXPECT_EQ(sim.sent(3), "\r\n3->ADDR\r\n3\r\n3->");
    EXPECT_EQ(sim.received(SerialDriveSim::kAll), "BW=77\r");
}

TEST(SerialMultidrop, AddressCharactersOfTheScan) {
    SerialDriveSim sim(drivesAt({1, 9, 10, 31}));
    sim.start();
    Client c(sim.slavePath());
    const std::pair<const char*, const char*> cases[] = {
        {"\\1\r", "\r\n1->"}, {"\\9\r", "\r\n9->"}, {"\\A\r", "\r\nA->"}, {"\\a\r", "\r\nA->"}, {"\\V\r", "\r\nV->"}};
    for (const auto& [sel, prompt] : cases) {
        c.send(sel);
        EXPECT_EQ(c.readUntil(prompt), prompt) << sel;
    }
    // A backslash inside a command is part of it, not a selection.
    EXPECT_EQ(c.ask("B\\W", "V->"), "B\\W\r\n\aE01 Unknown Command\r\nV->");
    c.send("\\W\r");  // no such address character: the selection stays
    EXPECT_EQ(c.ask("ADDR", "V->"), "ADDR\r\n31\r\nV->");
}

TEST(SerialFaultInjection, NoEchoWrongEchoAndDroppedCharacters) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    SerialFaults f;
    f.noEcho = true;
    sim.setFaults(0, f);
    EXPECT_EQ(c.ask("BW"), "50\r\n-->");

    f = {};
    f.wrongEchoAt = 2;
    sim.setFaults(0, f);
    EXPECT_EQ(c.ask("ABC"), "ABD\r\n\aE01 Unknown Command\r\n-->");

    f = {};
    f.dropEvery = 3;  // the third character is lost: BWX arrives as BW
    sim.setFaults(0, f);
    EXPECT_EQ(c.ask("BWX"), "BW\r\n50\r\n-->");
    EXPECT_EQ(sim.commands(0).back(), "BW");

    sim.setFaults(0, {});
    EXPECT_EQ(c.ask("BW"), "BW\r\n50\r\n-->");
}

TEST(SerialFaultInjection, ErrorRepliesAndSilence) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    SerialFaults f;
    f.errorReply = "E99 Busy";
    sim.setFaults(0, f);
    EXPECT_EQ(c.ask("BW=60"), "BW=60\r\n\aE99 Busy\r\n-->");
    EXPECT_EQ(sim.drive(0).number("BW"), 50);

    f = {};
    f.silence = true;
    sim.setFaults(0, f);
    sim.clearTranscript();
    c.send("BW=70\r");
    EXPECT_EQ(c.readFor(200ms), "");
    EXPECT_TRUE(sim.commands(0).empty());
    EXPECT_EQ(sim.drive(0).number("BW"), 50);
    EXPECT_EQ(sim.received(0), "BW=70\r");  // the line still carried it
}

TEST(SerialFaultInjection, DelayedPrompt) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    SerialFaults f;
    f.promptDelay = 400ms;
    sim.setFaults(0, f);
    auto t0 = Clock::now();
    c.send("BW\r");
    EXPECT_EQ(c.readUntil("50\r\n"), "BW\r\n50\r\n");
    EXPECT_LT(Clock::now() - t0, 350ms);
    EXPECT_EQ(c.readUntil("-->"), "-->");
    EXPECT_GE(Clock::now() - t0, 390ms);
}

TEST(SerialFaultInjection, StopCutsALongPromptDelayShort) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    SerialFaults f;
    f.promptDelay = 60s;
    sim.setFaults(0, f);
    c.send("BW\r");
    EXPECT_EQ(c.readUntil("50\r\n"), "BW\r\n50\r\n");
    auto t0 = Clock::now();
    sim.stop();
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(c.readFor(50ms), "");  // the prompt never came
}

TEST(SerialFaultInjection, DelayRunsOnTheInjectedClock) {
    tunedeck::clock::VirtualClock vc;  // a 100 s delay passes at once in virtual time
    SerialDriveSim::Options o;
    o.clock = &vc;
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath());
    SerialFaults f;
    f.promptDelay = 100s;
    sim.setFaults(0, f);
    auto t0 = Clock::now();
    EXPECT_EQ(c.ask("BW"), "BW\r\n50\r\n-->");
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_GE(vc.elapsed(), tunedeck::clock::Duration(100s));
}

TEST(SerialPacing, AnExchangeTakesTenBitsPerByteEachWayAtTheHostsRate) {
    // "VER 2" CR out, "VER 2" CR LF "3.5.0" CR LF "-->" back: 6 + 17 bytes on the line.
    const struct {
        speed_t speed;
        long long baud;
    } cases[] = {{B9600, 9600}, {B19200, 19200}, {B1200, 1200}};
    for (const auto& k : cases) {
        tunedeck::clock::VirtualClock vc;
        SerialDriveSim::Options o;
        o.clock = &vc;
        o.paceLine = true;
        SerialDriveSim sim(o);
        sim.start();
        Client c(sim.slavePath(), k.speed);
        EXPECT_EQ(c.ask("VER 2"), "VER 2\r\n3.5.0\r\n-->");
        const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / k.baud);
        EXPECT_EQ(vc.elapsed(), tunedeck::clock::Duration(23 * byteTime)) << k.baud;
    }
    // Unpaced, the line takes no time at all.
    tunedeck::clock::VirtualClock vc;
    SerialDriveSim::Options o;
    o.clock = &vc;
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath());
    EXPECT_EQ(c.ask("VER 2"), "VER 2\r\n3.5.0\r\n-->");
    EXPECT_EQ(vc.elapsed(), tunedeck::clock::Duration::zero());
}

TEST(SerialTranscript, KeepsOnlyTheNewestBytesAndCommands) {
    SerialDriveSim::Options o;
    o.transcriptLimit = 16;
    o.commandLimit = 2;
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath());
    for (const char* cmd : {"BW", "ILIM", "VER 2"}) c.ask(cmd);
    size_t total = 0;
    for (const auto& e : sim.transcript()) total += e.bytes.size();
    EXPECT_EQ(total, 16u);
    EXPECT_EQ(sim.sent(0).substr(sim.sent(0).size() - 3), "-->");
    EXPECT_EQ(sim.commands(0), (std::vector<std::string>{"ILIM", "VER 2"}));
}

TEST(SerialFaultInjection, DriveHearsOnlyItsBaudRate) {
    SerialDriveSetup s;
    s.baud = 19200;
    SerialDriveSim::Options o;
    o.drives = {s};
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath(), B9600);
    c.send("BW\r");
    EXPECT_EQ(c.readFor(150ms), "");
    c.setSpeed(B19200);
    EXPECT_EQ(c.ask("BW"), "BW\r\n50\r\n-->");
}

TEST(SerialModel, MotorMovesWithTheClockAndRecordsOverTheLine) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    EXPECT_EQ(c.ask("EN"), "EN\r\n-->");
    EXPECT_EQ(c.ask("RECORD 1 16 \"V"), "RECORD 1 16 \"V\r\n-->");
    EXPECT_EQ(c.ask("J 1000"), "J 1000\r\n-->");
    EXPECT_EQ(c.ask("RECTRIG \"IMM 0 0 0"), "RECTRIG \"IMM 0 0 0\r\n-->");
    std::this_thread::sleep_for(200ms);
    std::string v = c.ask("V");
    EXPECT_GT(std::atof(v.substr(3).c_str()), 500) << v;
    EXPECT_EQ(c.ask("RECDONE"), "RECDONE\r\n1\r\n-->");
    std::string get = c.ask("GET");
    EXPECT_EQ(get.substr(0, 27), "GET\r\nRECORDING\r\n16,1\r\n\"V\"\r\n");
    size_t rows = 0;
    for (size_t at = 0; (at = get.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
    EXPECT_EQ(rows, 1u + 3u + 16u);
    EXPECT_EQ(c.ask("K"), "K\r\n-->");
}

TEST(SerialLink, SymlinkPointsAtTheLineAndGoesAway) {
    std::string path = tempPath("tunedeck-sim-link");
    ::unlink(path.c_str());
    {
        SerialDriveSim sim;
        ASSERT_EQ(sim.link(path), "");
        sim.start();
        char buf[256] = {};
        ASSERT_GT(::readlink(path.c_str(), buf, sizeof buf - 1), 0);
        EXPECT_EQ(std::string(buf), sim.slavePath());
        Client c(path);
        EXPECT_EQ(c.ask("BW"), "BW\r\n50\r\n-->");
        // A second client after the first has gone.
    }
    struct stat st{};
    EXPECT_NE(::lstat(path.c_str(), &st), 0);

    // A stale link is replaced; a regular file is refused and kept.
    ASSERT_EQ(::symlink("/nonexistent", path.c_str()), 0);
    {
        SerialDriveSim sim;
        EXPECT_EQ(sim.link(path), "");
    }
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        SerialDriveSim sim;
        EXPECT_NE(sim.link(path), "");
    }
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ::unlink(path.c_str());
}

TEST(SerialLink, ClientsComeAndGo) {
    SerialDriveSim sim;
    sim.start();
    {
        Client c(sim.slavePath());
        EXPECT_EQ(c.ask("BW=70"), "BW=70\r\n-->");
    }
    Client c2(sim.slavePath());
    EXPECT_EQ(c2.ask("BW"), "BW\r\n70\r\n-->");
}

TEST(SerialSetup, RejectsBadAddresses) {
    EXPECT_THROW(SerialDriveSim(drivesAt({32})), std::invalid_argument);
    EXPECT_THROW(SerialDriveSim(drivesAt({4, 4})), std::invalid_argument);
    SerialDriveSim sim(drivesAt({4}));
    EXPECT_THROW(sim.drive(0), std::out_of_range);
    EXPECT_EQ(sim.addresses(), std::vector<int>{4});
}

// The log holds each command line as the drive took it, refused and broadcast ones too;
// on a line with several drives each line names its addressee.
TEST(SerialTranscript, LogHoldsEveryCommandLineInOrder) {
    {
        auto log = std::make_shared<Transcript>();
        SerialDriveSim::Options o;
        o.log = log;
        SerialDriveSim sim(o);
        sim.start();
        Client c(sim.slavePath());
        c.ask("ILIM=500");
        c.ask("BOGUS 1");
        c.send("GV=12\x08" "3\r");
        c.readUntil("-->");
        EXPECT_EQ(sim.log(), log);
        EXPECT_EQ(log->lines(), (std::vector<std::string>{"ILIM=500", "BOGUS 1", "GV=13"}));
    }
    SerialDriveSim sim(drivesAt({0, 10}));
    sim.start();
    Client c(sim.slavePath());
    c.ask("VER 2");
    c.send("\\A\r");
    c.readUntil("A->");
    c.ask("BW=60", "A->");
    c.send("\\*\r");
    c.send("DIS\r");
    EXPECT_TRUE(sim.log()->waitFor("*: DIS", 5000ms));
    EXPECT_EQ(sim.log()->lines(), (std::vector<std::string>{"0: VER 2", "A: BW=60", "*: DIS"}));
}
