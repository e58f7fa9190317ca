#include "sim/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // Everything up to and including `needle`, or what came before the time-out (generous:
    // the machine may be busy).
    std::string readUntil(const std::string& needle, std::chrono::milliseconds timeout = 20s) {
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
        EXPECT_EQ(c.readUntil(std::string(1, ch)), std::string(1, ch));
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

TEST(SerialFaultInjection, AnEscapeIsDroppedOrKeptUnechoed) {
    // As a rule the drive drops an escape without an echo: the line runs without it. A drive
    // that keeps it runs it with the line (a stray), and a backspace erases it, echoed.
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    EXPECT_EQ(c.ask("\x1b" "BW"), "BW\r\n50\r\n-->");
    EXPECT_TRUE(sim.strayLines().empty());
    SerialFaults f;
    f.keepsControls = true;
    sim.setFaults(0, f);
    EXPECT_EQ(c.ask("\x1b" "BW"), "BW\r\n\aE01 Unknown Command\r\n-->");
    EXPECT_EQ(sim.strayLines(), std::vector<std::string>{"\x1b" "BW"});
    c.send("\x1b\b");
    EXPECT_EQ(c.readUntil("\b"), "\b");
    EXPECT_EQ(c.ask("BW"), "BW\r\n50\r\n-->");
}

TEST(SerialFaultInjection, DeafForAWhileFromACharacterOfALine) {
    // From the 4th character of a line the drive hears nothing for 3 s of its clock: that
    // character and the backspaces after it are lost, what it took before stays in its line.
    tunedeck::clock::VirtualClock vc(false);
    SerialDriveSim::Options o;
    o.clock = &vc;
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath());
    SerialFaults f;
    f.deafAt = 3;
    f.deafFor = 3s;
    sim.setFaults(0, f);
    c.send("VSCA");
    EXPECT_EQ(c.readUntil("VSC"), "VSC");
    sim.settle();
    c.send("\b\b");
    sim.settle();
    vc.advance(2999ms);
    c.send("\b");
    sim.settle();
    EXPECT_EQ(c.readFor(100ms), "");
    vc.advance(1ms);
    // Hearing again: one backspace leaves "VS", which the next characters join. Once only:
    // the 4th character of the next line is heard.
    EXPECT_EQ(c.ask("\bBW"), "\bBW\r\n\aE01 Unknown Command\r\n-->");
    EXPECT_EQ(sim.commands(0).back(), "VSBW");
    EXPECT_EQ(c.ask("ADDR"), "ADDR\r\n0\r\n-->");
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
    // Long enough that a busy machine's lateness never passes for it.
    f.promptDelay = 3s;
    sim.setFaults(0, f);
    auto t0 = Clock::now();
    c.send("BW\r");
    EXPECT_EQ(c.readUntil("50\r\n"), "BW\r\n50\r\n");
    EXPECT_LT(Clock::now() - t0, 2500ms);
    EXPECT_EQ(c.readUntil("-->"), "-->");
    EXPECT_GE(Clock::now() - t0, 2990ms);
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
    EXPECT_LT(Clock::now() - t0, 20s);  // far short of the delay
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

TEST(SerialPacing, TheHostsPausesCountInFull) {
    // Character by character, each sent 5 ms after the echo of the one before: "B" "W" CR
    // out, "B" "W" CR LF "50" CR LF "-->" back, 14 characters and two pauses on the line.
    tunedeck::clock::VirtualClock vc;
    SerialDriveSim::Options o;
    o.clock = &vc;
    o.paceLine = true;
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath());
    c.send("B");
    EXPECT_EQ(c.readUntil("B"), "B");
    sim.settle();
    vc.advance(5ms);
    c.send("W");
    EXPECT_EQ(c.readUntil("W"), "W");
    sim.settle();
    vc.advance(5ms);
    EXPECT_EQ(c.ask(""), "\r\n50\r\n-->");
    const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / 9600);
    EXPECT_EQ(vc.elapsed(), tunedeck::clock::Duration(14 * byteTime + 10ms));
}

// As a real drive: the CR echoed at once (CR LF), the answer lines and the prompt a
// turnaround later, a lone CR's prompt as any other line's; what the host sends meanwhile is
// taken, and echoed, only after the prompt. A selection, which nobody echoes, is answered a
// turnaround after its CR. On a clock that moves only when the test moves it.
TEST(SerialLine, TheCrIsEchoedAtOnceAndTheAnswerComesATurnaroundLater) {
    tunedeck::clock::VirtualClock vc(false);
    SerialDriveSim::Options o = drivesAt({0, 1});
    o.clock = &vc;
    o.modelTime = false;
    o.turnaround = 300ms;
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath());
    c.send("BW\r");
    EXPECT_EQ(c.readUntil("BW\r\n"), "BW\r\n");
    c.send("VER 2\r");
    EXPECT_EQ(c.readFor(100ms), "");
    vc.advance(299ms);
    EXPECT_EQ(c.readFor(100ms), "");
    vc.advance(1ms);
    EXPECT_EQ(c.readUntil("VER 2\r\n"), "50\r\n-->VER 2\r\n");
    vc.advance(300ms);
    EXPECT_EQ(c.readUntil("-->"), "3.5.0\r\n-->");
    c.send("\r");
    EXPECT_EQ(c.readUntil("\r\n"), "\r\n");
    EXPECT_EQ(c.readFor(100ms), "");
    vc.advance(300ms);
    EXPECT_EQ(c.readUntil("-->"), "-->");
    c.send("\\1\r");
    EXPECT_EQ(c.readFor(100ms), "");
    vc.advance(300ms);
    EXPECT_EQ(c.readUntil("1->"), "\r\n1->");
    EXPECT_EQ(sim.commands(0), (std::vector<std::string>{"BW", "VER 2", ""}));
    EXPECT_EQ(sim.hostBytesBeforePrompt(), 0u);  // counted on a paced line only
}

TEST(SerialPacing, ATurnaroundHoldsTheAnswerFromTheCrOnAndTheHostsNextLineWaits) {
    // "BW" CR typed ahead of "VER 2" CR: each CR is echoed as it crosses, each answer comes
    // 30 ms after its CR, and the second line's characters are taken only after the first
    // answer's prompt, where they are counted as sent before it.
    // On the paced line: 3 + 6 bytes out, 11 + 17 back, and two turnarounds, each CR's echo
    // (2 bytes) crossing within its turnaround.
    tunedeck::clock::VirtualClock vc;
    SerialDriveSim::Options o;
    o.clock = &vc;
    o.paceLine = true;
    o.turnaround = 30ms;
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath());
    c.send("BW\rVER 2\r");
    EXPECT_EQ(c.readUntil("3.5.0\r\n-->"), "BW\r\n50\r\n-->VER 2\r\n3.5.0\r\n-->");
    const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / 9600);
    EXPECT_EQ(vc.elapsed(), tunedeck::clock::Duration(33 * byteTime + 60ms));
    EXPECT_EQ(sim.hostBytesBeforePrompt(), 6u);
    // A selection's answer waits as long.
    const auto before = vc.elapsed();
    c.send("\\0\r");
    EXPECT_EQ(c.readUntil("-->"), "\r\n-->");
    EXPECT_EQ(vc.elapsed() - before, tunedeck::clock::Duration(8 * byteTime + 30ms));
}

// A turnaround drawn for each answer, a selection's too, lies in its range, or in the busy
// range for about one answer in busyEvery; the same seed gives the same times again, another
// seed others. On the simulator's clock, which moves only by the drive's waits here.
TEST(SerialPacing, ATurnaroundDrawnPerAnswerLiesInItsRangesAndFollowsItsSeed) {
    auto times = [](uint64_t seed) {
        tunedeck::clock::VirtualClock vc;
        vc.setJumpWhenIdle(true);  // the drive's waits pass at once
        SerialDriveSim::Options o;
        o.clock = &vc;
        o.turnaround = 30ms;
        o.turnaroundMost = 300ms;
        o.busyEvery = 5;
        o.busyLeast = 600ms;
        o.busyMost = 1500ms;
        o.seed = seed;
        SerialDriveSim sim(o);
        sim.start();
        Client c(sim.slavePath());
        std::vector<tunedeck::clock::Duration> out;
        for (int i = 0; i < 60; ++i) {
            const auto before = vc.elapsed();
            if (i % 3 == 2) {
                c.send("\\0\r");
                EXPECT_EQ(c.readUntil("-->"), "\r\n-->");
            } else {
                EXPECT_EQ(c.ask(""), "\r\n-->");
            }
            out.push_back(vc.elapsed() - before);
        }
        return out;
    };
    const auto first = times(7);
    int busy = 0;
    for (const auto t : first) {
        const bool quick = t >= 30ms && t <= 300ms;
        const bool held = t >= 600ms && t <= 1500ms;
        EXPECT_TRUE(quick || held) << std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
        busy += held;
    }
    EXPECT_GE(busy, 3);
    EXPECT_LE(busy, 30);
    const auto quickOnes = std::count_if(first.begin(), first.end(), [](auto t) { return t <= 300ms; });
    const auto shortest = *std::min_element(first.begin(), first.end());
    const auto longestQuick = *std::max_element(first.begin(), first.end(), [](auto a, auto b) {
        return (a <= 300ms ? a : 0ms) < (b <= 300ms ? b : 0ms);
    });
    EXPECT_GT(quickOnes, 10);
    EXPECT_GE(longestQuick - shortest, 100ms) << "the times vary";
    EXPECT_EQ(times(7), first);
    EXPECT_NE(times(8), first);
}

TEST(SerialPacing, AFixedRateHoldsWhateverTheHostSetsAndTheBytesAreCounted) {
    // On the real clock: a lower bound only, a loaded machine may take longer.
    SerialDriveSim::Options o;
    o.paceLine = true;
    o.paceBaud = 2400;
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath(), B38400);
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.ask("VER 2"), "VER 2\r\n3.5.0\r\n-->");
    const auto t1 = Clock::now();
    const auto count = sim.lineCount();
    EXPECT_EQ(count.fromHost, 3u * 6);
    EXPECT_EQ(count.toHost, 3u * 17);
    EXPECT_GE(t1 - t0, std::chrono::microseconds(3 * 23 * 10'000'000LL / 2400));
    EXPECT_GE(count.last, t0);
    EXPECT_LE(count.last, t1);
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

// Lines made of two commands' characters, or cut short, are listed apart (and marked in the
// log when asked), so a test can check that only whole commands of the table reached the drive.
TEST(SerialTranscript, StrayLinesAreNotWholeCommandsOfTheTable) {
    for (bool mark : {false, true}) {
        SerialDriveSim::Options o;
        o.markStrays = mark;
        SerialDriveSim sim(o);
        sim.start();
        Client c(sim.slavePath());
        for (const char* line : {"ZERO=0", "STATZERO=0", "STAT", "", "OSTAT", "MFOLDACTIVE", "vbus", "ILIM 500", ".5"})
            c.ask(line);
        const std::vector<std::string> strays{"STATZERO=0", "OSTAT", "MFOLDACTIVE", ".5"};
        EXPECT_EQ(sim.strayLines(), strays);
        const auto lines = sim.log()->lines();
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[1], mark ? "?? STATZERO=0" : "STATZERO=0");
        EXPECT_EQ(lines[2], "STAT");
        sim.clearTranscript();
        EXPECT_TRUE(sim.strayLines().empty());
    }
}

namespace {

// One variable of the screens on the serial road: its value as the drive starts, a value it
// takes and prints back, and one it refuses with its error (empty: no refusal tried).
struct VariableCase {
    const char* name;
    const char* initial;
    const char* write;
    const char* readBack;
    const char* refused;
    const char* error;
};

// Every row is read, written, read back and refused over the pseudo-terminal, and the
// transcript holds each line in order.
void runVariableTable(const DriveConfig& cfg, const std::vector<VariableCase>& cases) {
    SerialDriveSim::Options o;
    o.drives[0].drive = cfg;
    SerialDriveSim sim(o);
    sim.start();
    Client c(sim.slavePath());
    std::vector<std::string> sent;
    auto ask = [&](const std::string& cmd) {
        sent.push_back(cmd);
        return c.ask(cmd);
    };
    for (const auto& k : cases) {
        const std::string n = k.name;
        EXPECT_EQ(ask(n), n + "\r\n" + k.initial + "\r\n-->") << n;
        const std::string w = n + "=" + k.write;
        EXPECT_EQ(ask(w), w + "\r\n-->") << w;
        EXPECT_EQ(ask(n), n + "\r\n" + k.readBack + "\r\n-->") << n;
        if (*k.refused) {
            const std::string r = n + "=" + k.refused;
            EXPECT_EQ(ask(r), r + "\r\n\a" + k.error + "\r\n-->") << r;
            EXPECT_EQ(ask(n), n + "\r\n" + k.readBack + "\r\n-->") << n << " after a refusal";
        }
    }
    EXPECT_EQ(sim.log()->lines(), sent);
}

const char* const kRange = "E02 Value Out of Range";
const char* const kReadOnly = "E03 Read Only Variable";
const char* const kSyntax = "E05 Syntax Error";

} // namespace

TEST(SerialDriveTable, CurrentRatingsLimitsAndFoldback) {
    runVariableTable(DriveConfig{}, {
        {"MIPEAK", "72", "150", "150", "-1", kRange},    // 0.1 A
        {"MICONT", "24", "50", "50", "x", kSyntax},
        {"ICONT", "400", "500", "500", "1001", kRange},  // per mille of DIPEAK
        {"ILIM", "1000", "250", "250", "1001", kRange},
        {"ILIM2", "100", "1000", "1000", "-1", kRange},
        {"ISTOP", "500", "0", "0", "1001", kRange},
        {"IFRIC", "0", "500", "500", "501", kRange},
        {"IGRAV", "0", "-500", "-500", "-501", kRange},
        {"FOLDMODE", "0", "2", "2", "4", kRange},
        {"FOLDTIME", "30", "10", "10", "-1", kRange},
        {"MFOLDDIS", "0", "1", "1", "2", kRange},
        {"MFOLDD", "10", "5", "5", "-1", kRange},
        {"MFOLDT", "100", "50", "50", "-1", kRange},
        {"MFOLDR", "60", "30", "30", "-1", kRange},
        {"MKTI", "0.500", "0.8", "0.800", "-1", kRange},
        {"MLMAX", "10.000", "12.5", "12.500", "-1", kRange},
    });
}

TEST(SerialDriveTable, PositionLimitsPresetsAndProfile) {
    runVariableTable(DriveConfig{}, {
        {"PLIM", "0", "3", "3", "4", kRange},
        {"PMIN", "-2147483648", "-1000", "-1000", "-2147483649", kRange},
        {"PMAX", "2147483647", "1000", "1000", "2147483648", kRange},
        {"GPISATIN", "0", "1000000", "1000000", "-1", kRange},
        {"GPISATOUT", "0", "500", "500", "-1", kRange},
        {"MAPOS", "0", "-65536", "-65536", "", ""},
        {"MASPEED", "100", "3000", "3000", "0", kRange},
        {"MIDIST0", "0", "1000", "1000", "", ""},
        {"MIDIST3", "0", "-2000", "-2000", "", ""},
        {"MISPEED0", "100", "500", "500", "0", kRange},
        {"MISPEED3", "100", "700", "700", "0", kRange},
        {"ACC", "10000", "400000", "400000", "400001", kRange},
        {"DEC", "10000", "350000", "350000", "0", kRange},
        {"DECSTOP", "5000", "20000", "20000", "0", kRange},
        {"DISDELAY", "0", "100", "100", "-1", kRange},
        {"PROFMODE", "0", "2", "2", "3", kRange},
        {"PROFSCRV", "0", "50", "50", "101", kRange},
        {"SMOOTH", "100", "-1", "-1", "101", kRange},
        {"HOMETYPE", "0", "7", "7", "58", kRange},
        {"TUNEROTDIR", "0", "2", "2", "3", kRange},
        {"TUNEBW", "50", "400", "400", "9", kRange},
        {"GEAR", "0", "1", "1", "2", kRange},
        {"GEARMODE", "0", "5", "5", "6", kRange},
        {"PEXTOFF", "0", "-5", "-5", "", ""},
        {"DIRECTION", "1", "-1", "-1", "2", kRange},
    });
}

TEST(SerialDriveTable, InputsOutputsAndEncoderOutput) {
    runVariableTable(DriveConfig{}, {
        {"ININV2", "0", "1", "1", "2", kRange},
        {"ININV3", "0", "1", "1", "2", kRange},
        {"ININV4", "0", "1", "1", "2", kRange},
        {"ININV5", "0", "1", "1", "2", kRange},
        {"ANOUT", "0", "10", "10", "11", kRange},
        {"ANOUTVAL", "0", "-32768", "-32768", "32768", kRange},
        {"THERMODE", "0", "5", "5", "6", kRange},
        {"O1MODE", "0", "13", "13", "14", kRange},
        {"O1TRIG", "0", "9000", "9000", "", ""},
        {"O1RST", "0", "10000", "10000", "", ""},
        {"ENCOUT", "1024", "16384", "16384", "100", kRange},
        {"ENCOUTO", "1", "4", "4", "0", kRange},   // never 0: the screens divide by it
        {"ENCOUTMOD", "0", "1", "1", "4", kRange},
        {"INDEXPOS", "0", "315", "315", "316", kRange},
        {"SININTOUT", "1", "128", "128", "0", kRange},
        {"ZPOS", "0", "-32768", "-32768", "32768", kRange},
        {"MSINFRQ", "0", "1", "1", "2", kRange},
    });
}

TEST(SerialDriveTable, AnalogCommandInputScalingAndGearing) {
    runVariableTable(DriveConfig{}, {
        {"ANDB", "0.000", "250", "250.000", "10001", kRange},
        {"ANOFF1", "0", "-10000", "-10000", "10001", kRange},
        {"ANLPFHZ", "1000", "10000", "10000", "10001", kRange},
        {"ANLPFHZ2", "1000", "1", "1", "0", kRange},
        {"ISCALE", "1000", "10000", "10000", "99", kRange},
        {"VSCALE", "3000", "32767", "32767", "9", kRange},
        {"XENCRES", "1024", "10000000", "10000000", "99", kRange},
        {"GEARO", "1", "32767", "32767", "0", kRange},
        {"XENCDIR", "0", "1", "1", "2", kRange},
    });
}

// The command-input screen writes with a blank ("GEAR 1", "GEARMODE 4"), and zeroes an input
// by making its offset cancel what the input reads now.
TEST(SerialDriveTable, BlankAssignmentsAndZeroingTheInputs) {
    SerialDriveSim sim;
    for (auto [n, v] : {std::pair{"ANIN", "1200"}, {"ANIN1", "-40"}, {"ANIN2", "250"}})
        ASSERT_EQ(sim.drive(0).preset(n, v), "") << n;
    sim.start();
    Client c(sim.slavePath());
    const std::pair<const char*, const char*> cases[] = {
        {"GEAR 1", "GEAR"},         {"GEARMODE 4", "GEARMODE"}, {"XENCDIR 1", "XENCDIR"},
        {"ANZERO", "ANOFF"},        {"ANZERO1", "ANOFF1"},      {"ANZERO2", "ANOFF2"},
        {"IN3MODE 0", "IN3MODE"},   {"PROFMODE 2", "PROFMODE"},
    };
    const char* const expected[] = {"1", "4", "1", "-1200", "40", "-250", "0", "2"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string cmd = cases[i].first, name = cases[i].second;
        EXPECT_EQ(c.ask(cmd), cmd + "\r\n-->") << cmd;
        EXPECT_EQ(c.ask(name), name + "\r\n" + expected[i] + "\r\n-->") << cmd;
    }
    EXPECT_EQ(c.ask("ANIN2"), "ANIN2\r\n250.000\r\n-->");  // the input itself is read-only
    EXPECT_EQ(c.ask("ANIN2=3"), "ANIN2=3\r\n\a" + std::string(kReadOnly) + "\r\n-->");
}

TEST(SerialDriveTable, FeedbackAndVelocityLoop) {
    runVariableTable(DriveConfig{}, {
        {"ABSPOSMOD", "0", "1", "1", "2", kRange},
        {"IZERO", "50", "177", "177", "0", kRange},
        {"IENCSTART", "50", "1", "1", "178", kRange},
        {"SINPARAM", "0 0 00000 0", "1 2 34567 8", "1 2 34567 8", "", ""},
        {"MHINV", "0", "5", "5", "8", kRange},
        {"LPFHZ1", "500", "800", "800", "5001", kRange},   // inside the 20..800 scroll bar
        {"LPFHZ2", "500", "20", "20", "9", kRange},
        {"NOTCHHZ", "500", "1000", "1000", "9", kRange},
        {"NOTCHBW", "10", "100", "100", "0", kRange},
        {"VR", "-16511,11131,-2812,0,0,13", "(1,2,3,4,5,6)", "1,2,3,4,5,6", "1,2,3", kRange},
        {"VD", "3382,32,0,0,0,0", "6,5,4,3,2,1", "6,5,4,3,2,1", "1,x,3,4,5,6", kSyntax},
        {"VH", "1438948262,28,-1352196633,28,0,0,0,0", "1,2,3,4,5,6,7,8", "1,2,3,4,5,6,7,8",
         "1,2,3,4,5,6,7", kRange},
        {"VF", "14262,282,-135,4,550,5580,7", "1,1,1,1,1,1,1", "1,1,1,1,1,1,1", "", ""},
        {"VFI", "1,0,0,0,0,0,0", "2,0,0,0,0,0,0", "2,0,0,0,0,0,0", "", ""},
        {"DIR", "0 0 0", "1 0 0", "1 0 0", "2 0 0", kRange},
    });
}

// Older drives: DIR is a digit, and the older amplifier has R, D, H in place of VR, VD, VH.
TEST(SerialDriveTable, OlderFirmwareForms) {
    DriveConfig old;
    old.firmware = "2.0.0";
    runVariableTable(old, {
        {"DIR", "0", "1", "1", "2", kRange},
        {"R", "-16511,11131,-2812,0,0,13", "1,2,3,4,5,6", "1,2,3,4,5,6", "", ""},
        {"ACC", "10000", "399987", "399987", "400000", kRange},
    });
    DriveModel d(old);
    for (const char* n : {"VR", "VFI", "PRBPARAM", "PLIM", "INDEXPOS", "MFOLD"})
        EXPECT_EQ(d.execute(n), "\aE01 Unknown Command") << n;
    DriveModel v340(DriveConfig{3, "3.4.0"});
    EXPECT_EQ(v340.firmwareNumber(), 340);
    EXPECT_EQ(DriveModel(DriveConfig{3, "2.0.0A"}).firmwareNumber(), 201);
    EXPECT_EQ(DriveModel(DriveConfig{3, "1.1.5"}).firmwareNumber(), 115);
    EXPECT_EQ(v340.execute("R"), "\aE01 Unknown Command");
}

// The read-only variables the screens read: the write is refused and the value stays.
TEST(SerialDriveTable, ReadOnlyVariables) {
    SerialDriveSim sim;
    sim.start();
    Client c(sim.slavePath());
    const std::pair<const char*, const char*> cases[] = {
        {"DIPEAK", "60"}, {"DICONT", "30"}, {"IMAX", "1000"}, {"FOLD", "0"},   {"MFOLD", "0"},
        {"IN", "000000"}, {"IN4", "0"},     {"HALLS", "101"}, {"VE", "0.000"}, {"HOMESTATE", "0"},
        {"ACONFIGST", "H0000 0 0 0"},
    };
    for (const auto& [n, v] : cases) {
        EXPECT_EQ(c.ask(n), std::string(n) + "\r\n" + v + "\r\n-->") << n;
        const std::string w = std::string(n) + "=1";
        EXPECT_EQ(c.ask(w), w + "\r\n\a" + kReadOnly + "\r\n-->") << n;
    }
}

// The commands the screens send, on the serial road: each line, its reply, and a check of
// what it did to the drive.
TEST(SerialDriveTable, CommandsAndWhatTheyDo) {
    DriveConfig cfg;
    cfg.deviceNet = true;
    SerialDriveSim::Options o;
    o.drives[0].drive = cfg;
    SerialDriveSim sim(o);
    DriveModel& d = sim.drive(0);
    d.setMemory(0x1000, 0x12345);
    sim.start();
    Client c(sim.slavePath());
    struct Case {
        const char* cmd;
        const char* reply;      // the lines between echo and prompt
        const char* name;       // then this variable ...
        const char* value;      // ... reads this ("" : no check)
    };
    const Case cases[] = {
        {"TUNE 40 2 500", "\aE06 Drive Not Active\r\n", "TUNEBW", "50"},
        {"EN", "", "ACTIVE", "1"},
        {"TUNE 40 2 500", "", "TUNEVELOCITY", "500"},
        {"TUNEBW", "40\r\n", "TUNEROTDIR", "2"},
        {"TUNE 40 3 500", "\aE02 Value Out of Range\r\n", "TUNEROTDIR", "2"},
        {"TUNE 40 2", "\aE05 Syntax Error\r\n", "BW", "40"},
        {"MIDISTX 12 5000", "", "MIDIST12", "5000"},
        {"MIDISTX 12", "5000\r\n", "", ""},
        {"MISPEEDX 4 900", "", "MISPEED4", "900"},
        {"MISPEEDX 16 900", "\aE02 Value Out of Range\r\n", "", ""},
        {"MISPEEDX 4 0", "\aE02 Value Out of Range\r\n", "MISPEED4", "900"},
        {"MEMW 0x1000", "H2345\r\n", "", ""},
        {"DMEMW 4096", "H12345\r\n", "", ""},
        {"MEMB H1000", "H45\r\n", "", ""},
        {"MEMW 0x1000 7", "", "", ""},
        {"MEMW 0x1000", "H7\r\n", "", ""},
        {"MEMW zz", "\aE05 Syntax Error\r\n", "", ""},
        {"PRBPARAM 2 30 \"VCMD 4 512 1", "\aE11 Password Protected\r\n", "PRBPARAM", "127 100 \"ICMD 1 512 0"},
        {"PASSWORD QZ742", "", "", ""},
        {"PRBPARAM 2 30 \"VCMD 4 512 1", "", "PRBPARAM", "2 30 \"VCMD 4 512 1"},
        {"PASSWORD", "", "", ""},
        {"PRBMODE=2", "\aE11 Password Protected\r\n", "PRBMODE", "0"},
        {"PASSWORD 12345", "\aE07 Invalid Password\r\n", "", ""},
        {"REFRESH", "", "", ""},
        {"ANZERO", "", "ANOFF", "0"},
        {"ANZERO1", "", "ANOFF1", "0"},
        {"J 250 100", "", "", ""},
        {"JOG 250 TimeJog=100", "", "", ""},
        {"JOG 250 100", "\aE05 Syntax Error\r\n", "", ""},
        {"JOG -250 TimeJog=500 ACCELERATION=350000 DECELERATION=350000", "", "", ""},
        {"JOG 250 SPEED=1", "\aE05 Syntax Error\r\n", "", ""},
        {"STOP", "", "", ""},
        {"MOVE 1000 VCRUISE= 100 ABS=1 ACCELERATION=350000 DECELERATION=350000", "", "INPOS", "0"},
        {"STORE", "", "", ""},
        {"STOP", "", "", ""},
        {"MOVE 1000 VCRUISE=100 ABS=0", "", "INPOS", "0"},
        {"MOVE 1000 VCRUISE=100 ABS=2", "\aE05 Syntax Error\r\n", "", ""},
        {"K", "", "ACTIVE", "0"},
        {"HOME", "\aE06 Drive Not Active\r\n", "", ""},
        {"STEP", "\aE06 Drive Not Active\r\n", "", ""},
        {"ACONFIG=1", "", "ACONFIG", "1"},
    };
    for (const auto& k : cases) {
        const std::string cmd = k.cmd;
        EXPECT_EQ(c.ask(cmd), cmd + "\r\n" + k.reply + "-->") << cmd;
        if (*k.name) {
            const std::string n = k.name;
            EXPECT_EQ(c.ask(n), n + "\r\n" + k.value + "\r\n-->") << cmd;
        }
    }
    // The listings: every line an assignment.
    for (const char* listing : {"MLIST", "EDS"}) {
        const std::string reply = c.ask(listing);
        EXPECT_GT(std::count(reply.begin(), reply.end(), '\n'), 5) << listing;
    }
    const std::string mlist = c.ask("MLIST");
    EXPECT_NE(mlist.find("\r\nMPOLES=8\r\n"), std::string::npos) << mlist;
    EXPECT_EQ(mlist.find("MIDIST"), std::string::npos);
    EXPECT_EQ(mlist.find("VLIM"), std::string::npos);
    EXPECT_NE(c.ask("EDS").find("[Device]"), std::string::npos);
}

// Auto-Config runs its phases on an active drive and ends by switching ACONFIG off; the
// status the Auto-Config screen polls shows the running phase and the passed ones.
TEST(SerialDriveTable, AutoConfigRunsItsPhases) {
    DriveModel d;
    EXPECT_EQ(d.execute("ACONFIGST"), "H0000 0 0 0");
    EXPECT_EQ(d.execute("ACONFIG=1"), "");
    d.advance(0.5);  // a disabled drive waits in phase 1
    EXPECT_EQ(d.execute("ACONFIGST"), "H8000 1 0 0");
    EXPECT_EQ(d.execute("EN"), "");
    d.advance(0.3);
    EXPECT_EQ(d.execute("ACONFIGST"), "H8001 2 0 0");
    d.advance(2.0);
    EXPECT_EQ(d.execute("ACONFIGST"), "H003F 6 0 0");  // a resolver drive ends after phase 6
    EXPECT_EQ(d.execute("ACONFIG"), "0");
    EXPECT_EQ(d.execute("ACONFIG=1"), "");  // a second run starts over
    EXPECT_EQ(d.execute("ACONFIGST"), "H8000 1 0 0");
    EXPECT_EQ(d.execute("ACONFIG=0"), "");
    EXPECT_EQ(d.execute("ACONFIGST"), "H0000 0 0 0");

    DriveConfig encoder;
    encoder.feedback = Feedback::Encoder;
    DriveModel e(encoder);
    EXPECT_EQ(e.execute("ACONFIG=1"), "");
    EXPECT_EQ(e.execute("EN"), "");
    e.advance(3.0);
    EXPECT_EQ(e.execute("ACONFIGST"), "H02BF 8 0 0");  // phases 1 to 8 passed
}
