/*
 * Runs the tunedeck-sim executable as a child process and checks it from outside: exit codes,
 * output, and its answers over pseudo-terminals, loopback sockets and a shared card window. A test
 * of a running simulator spawns it, reads its first line, which names the endpoint and shows that
 * it is up, talks to that endpoint, then sends SIGTERM and expects exit code 0. A test of a run
 * that should end by itself collects its output and its exit code instead. The helpers put
 * deadlines on the waits for a line, a reply, a transcript or an exit, so a simulator that stays
 * silent there fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel.h"
#include "sim/card.h"
#include "vlmc/adapter.h"

using namespace std::chrono_literals;

namespace {

// A started simulator. There is no destructor, so the test that spawned it must reap `pid` through
// waitExit and close both descriptors itself.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

Child spawn(const std::vector<std::string>& args) {
    // One pipe each for standard output and standard error, since tests check that text lands on
    // the right one. Index 0 is the end to read, index 1 the end to write.
    int o[2], e[2];
    EXPECT_EQ(::pipe(o), 0);
    EXPECT_EQ(::pipe(e), 0);
    Child c;
    c.pid = ::fork();
    // Child side: the pipes take the place of descriptors 1 and 2 before execv, which keeps open
    // descriptors. execv returns only on failure; _exit(127) then ends the copy at once, without
    // running the test program's exit handlers or flushing its buffered output a second time. 127
    // differs from the 0, 1 and 2 the tests expect.
    if (c.pid == 0) {
        ::dup2(o[1], 1);
        ::dup2(e[1], 2);
        ::close(o[0]);
        ::close(e[0]);
        // The pointers borrow from `args`, which stays alive in the child's copy of memory until
        // execv replaces it. The program path goes first as argv[0], and execv needs the null
        // pointer at the end to find where the list stops.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TUNEDECK_SIM_EXE));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TUNEDECK_SIM_EXE, argv.data());
        ::_exit(127);
    }
    ::close(o[1]);
    ::close(e[1]);
    // The parent has let go of its write ends by now. If it kept them, readAll would never see end
    // of file, even after the child had exited.
    c.out = o[0];
    c.err = e[0];
    return c;
}

// Reads up to and including the next newline. What comes back lacks the newline, and may be empty,
// when the time runs out, the pipe closes or a call fails, so callers check for that before they
// strip the last character.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (s.empty() || s.back() != '\n') {
        // The remaining time is worked out anew for each byte, so the timeout covers the whole
        // line and not each wait. The cast drops fractions, so less than 1 ms left counts as none.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        // One byte at a time, so nothing beyond the newline is taken from the pipe and the next
        // call starts exactly at the next line.
        char c;
        if (::read(fd, &c, 1) != 1) break;
        s += c;
    }
    return s;
}

// Reads until end of file, with no timeout. On a child's pipe that comes when the child has
// exited, so use it for runs that end by themselves, not for a simulator that is still serving.
std::string readAll(int fd) {
    std::string s;
    char b[256];
    ssize_t n;
    while ((n = ::read(fd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
    return s;
}

// The process id at the end keeps test programs running at the same time apart, for example
// /tmp/tunedeck-sim-file.4711. Nothing is created here, and the same name gives the same path
// again within one run, so tests that must not share a file need different names.
std::string tempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name + "." + std::to_string(::getpid());
}

// Polls 300 times, 10 ms apart, so a child gets about 3 s to end. A child ended by a signal gives
// 128 plus the signal's number: a SIGTERM it did not handle would show as 143, not 0. One that is
// still running is killed and reaped, and gives -1.
int waitExit(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Declared here because a test uses it before its definition further down. Unnamed namespaces in
// one source file are all the same namespace, so the two match.
std::string waitForFile(const std::string& path, const std::string& want);

// Opens a pseudo-terminal the simulator made, raw; -1 when it cannot.
int openRaw(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test program.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    // Raw mode switches off the terminal's own echo, line buffering and CR/LF translation. The
    // replies are compared byte for byte, echo included, so those bytes must come from the
    // simulator and not from the terminal driver.
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// What comes on `fd` until `enough` holds of it, or 3 s have passed.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& enough) {
    // Returned even if `enough` never held, so that the caller's comparison shows what did arrive.
    // It can also hold more than was asked for, because a read takes whatever is there, up to 256
    // bytes.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (!enough(got) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 100 ms, so the deadline is looked at again even when nothing comes.
        if (::poll(&p, 1, 100) > 0) {
            char b[256];
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n > 0) got.append(b, static_cast<size_t>(n));
        }
    }
    return got;
}

} // namespace

TEST(TunedeckSimTool, SerialAnswersVerAndRemovesItsLinkOnSigterm) {
    std::string link = tempPath("tunedeck-sim-tool");
    ::unlink(link.c_str());
    Child c = spawn({"serial", "--link", link, "--family", "2", "--firmware", "2.0.0X", "--pace", "1200",
                     "--turnaround", "200-250", "--busy", "50,300-400", "--seed", "3"});
    // The first line on standard output is the pseudo-terminal's path. The link has to exist by
    // the time it is printed, because it is read right after.
    std::string path = readLine(c.out, 5000ms);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(path.back(), '\n');
    path.pop_back();
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    // readlink writes no terminator. The zeroed buffer and the size less one leave a NUL after the
    // longest target it can hold.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), path);

    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    // Differs from the 1200 given with --pace, which is the rate the timing check below reckons
    // with.
    cfsetspeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
    // Taken before the write, so that the time the command needs on the line counts too. The floor
    // checked below is 22 bytes of 10 bits at 1200 baud, about 183 ms, plus the shortest
    // turnaround of 200 ms: 383 ms in all.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fd, "VER 2\r", 6), 6);
    const std::string got = readUntil(fd, [](const std::string& g) { return g.find("-->") != std::string::npos; });
    EXPECT_EQ(got, "VER 2\r\n2.0.0X\r\n-->");
    // Paced at 1200 baud whatever the port says: 6 + 18 bytes of 10 bits and the turnaround
    // (200 to 250 ms, or 300 to 400 when the drive is busy) from the CR on, during which the
    // CR's echo (2 bytes) crosses, at the least.
    EXPECT_GE(std::chrono::steady_clock::now() - sent,
              std::chrono::microseconds(22 * 10'000'000LL / 1200) + std::chrono::milliseconds(200));
    ::close(fd);

    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(c.pid), 0);
    struct stat st{};
    // lstat looks at the link itself. stat would follow it to a terminal that is gone and fail, so
    // a link left behind would go unnoticed.
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";
    ::close(c.out);
    ::close(c.err);
}

TEST(TunedeckSimTool, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"nonsense"}, {"serial", "--drives", "33"}, {"serial", "--family", "5"},
        {"serial", "--firmware", "3.5"}, {"serial", "--link"}, {"serial", "--bogus", "1"},
        {"card"}, {"card", "--name", "../x"}, {"card", "--name", "c", "--size", "4k"},
        {"card", "--name", "c", "--axes", "17"}, {"card", "--name"},
        {"serialctl", "--axes", "17"}, {"serialctl", "--link"}, {"serialctl", "--bogus", "1"},
        {"controller", "--count", "33"}, {"controller", "--address", "nowhere"},
        {"controller", "--address", "127.0.0.250", "--count", "10"},
        {"controller", "--name", "ELEVENCHARS"}, {"controller", "--port", "70000"},
        {"controller", "--port", "12345678901"}, {"controller", "--port", "-1"},
        {"serial", "stray"}, {"serial", "--set", "NOEQUALS"}, {"serial", "--set", "=1"},
        {"serial", "--set", "NOSUCH=1"}, {"serial", "--set", "BW=abc"}, {"serial", "--set", "PASSWORD=qz742"},
        {"serial", "--raw", "NOEQUALS"}, {"serial", "--raw", "ANIN="},
        {"serial", "--refuse-config", "VLIM"}, {"serial", "--refuse-config", "VLIM>x"},
        {"serial", "--transcript"}, {"controller", "--set", "ILIM=abc", "--port", "0", "--discovery-port", "0"},
        {"serialctl", "--dadd", "A1"}, {"serialctl", "--dadd", "A1=32"}, {"card", "--name", "c", "--drive-rate", "3"},
        {"controller", "--phase", "5"}, {"serial", "--phase", "0"},
        {"serial", "--idn", "141=QX7"}, {"serialctl", "--idn", "0=1"}, {"serialctl", "--idn", "abc=1"},
        {"serialctl", "--idn", "32873=3"}, {"serial", "--pace", "299"}, {"serial", "--pace", "9600x"},
        {"serial", "--pace", "230400"}, {"serial", "--turnaround", "10001"}, {"serial", "--turnaround", "-1"},
        {"serial", "--turnaround", "300-30"}, {"serial", "--turnaround", "30-"}, {"serial", "--busy", "20"},
        {"serial", "--busy", "1,600-1500"}, {"serial", "--busy", "20,600-20000"}, {"serial", "--seed", "x"}};
    for (const auto& args : cases) {
        Child c = spawn(args);
        std::string err = readAll(c.err);
        // The first case has no arguments at all, so args[0] may not be touched for it.
        EXPECT_EQ(waitExit(c.pid), 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(err.find("usage: tunedeck-sim <command>"), std::string::npos) << err;
        ::close(c.out);
        ::close(c.err);
    }
}

TEST(TunedeckSimTool, SerialControllerAnswersFromItsAxesAndRemovesItsLinkOnSigterm) {
    std::string link = tempPath("tunedeck-sim-serialctl");
    ::unlink(link.c_str());
    const std::string transcript = tempPath("tunedeck-sim-serialctl-transcript");
    ::unlink(transcript.c_str());
    Child c = spawn({"serialctl", "--link", link, "--axes", "2", "--transcript", transcript});
    std::string path = readLine(c.out, 5000ms);
    ASSERT_FALSE(path.empty());
    // Strips the newline so that the path can be compared with the link's target.
    path.pop_back();
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), path);

    const int fd = openRaw(link);
    ASSERT_GE(fd, 0);
    // The open marker, a query of the controller, one of an axis that is not there.
    const std::string sent = std::string("\x5C\x20\x32\x35\x35") + "?VER\r?DriveVariable(A3,VBUS)\r";
    ASSERT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // The literals are split after \x1F on purpose: a hex escape takes in every hex digit that
    // follows, so the E of Error or a leading 0 would become part of it. Each reply stands between
    // \x1F and \x1C, and the two come in the order of the queries. A3 is unknown because --axes 2
    // gives only A1 and A2.
    const std::string want = "\x1F" "VLMC SIM 3.20\r\n\x1C\x1F" "Error 103: Unknown axis\r\n\x1C";
    // Stops by length and not at a closing byte, since the first reply already has one. Surplus
    // bytes that arrive with the last read still make the comparison fail.
    const std::string got = readUntil(fd, [&](const std::string& g) { return g.size() >= want.size(); });
    EXPECT_EQ(got, want);
    ::close(fd);
    // The controller's transcript: each command as received.
    const std::string commands = "?VER\n?DriveVariable(A3,VBUS)\n";
    // The simulator is still running here, so this also shows that the transcript is written as
    // commands come in and not only at the end. The opening bytes are not in it, and each
    // command's CR appears as a newline.
    EXPECT_EQ(waitForFile(transcript, commands), commands);
    ::unlink(transcript.c_str());

    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(c.pid), 0);
    struct stat st{};
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";
    ::close(c.out);
    ::close(c.err);
}

// The SERCOS ring options: drive addresses, simulated axes, the drives' rate and the phase.
TEST(TunedeckSimTool, SerialControllerRingStartsAsChosen) {
    // The option names the axis as a2 and the query below as A2, so this also checks that case
    // does not matter there.
    Child c = spawn({"serialctl", "--axes", "3", "--dadd", "a2=0", "--simulated", "A3", "--drive-rate", "2",
                     "--phase", "0"});
    std::string path = readLine(c.out, 5000ms);
    ASSERT_FALSE(path.empty());
    path.pop_back();
    // No --link was given, so the printed path is opened directly.
    const int fd = openRaw(path);
    ASSERT_GE(fd, 0);
    const std::string sent = std::string("\x5C\x20\x32\x35\x35") +
                             "?A2.dadd\r?A3.simulated\r?sercos.phase\rsercos.phase=1\rsercos.brat=2\rsercos.phase=1\r"
                             "?sercos.phase\r";
    ASSERT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // Seven commands give five replies, because an assignment that succeeds answers nothing. The
    // first sercos.phase=1 fails with error 109. After sercos.brat=2, which equals the
    // --drive-rate of 2, the same command goes through silently, and the last query reads 1.
    const std::string want = "\x1F" "0\r\n\x1C\x1F" "1\r\n\x1C\x1F" "0\r\n\x1C\x1F"
                             "Error 109: Sercos ring not closed\r\n\x1C\x1F" "1\r\n\x1C";
    const std::string got = readUntil(fd, [&](const std::string& g) { return g.size() >= want.size(); });
    EXPECT_EQ(got, want);
    ::close(fd);
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(c.pid), 0);
    ::close(c.out);
    ::close(c.err);
}

// The SERCOS drives behind a controller start from the chosen values too: read-only ones
// and the outputs, which hold theirs; a value the model computes is still refused.
TEST(TunedeckSimTool, SercosDrivesStartFromChosenValuesOutputsIncluded) {
    {
        Child refused = spawn({"serialctl", "--set", "ACTIVE=1"});
        // The exit is awaited before the text is read: the pipe keeps the message after the child
        // has gone, and a run that did not refuse would be killed after 3 s instead of leaving
        // readAll waiting.
        EXPECT_EQ(waitExit(refused.pid), 2);
        EXPECT_NE(readAll(refused.err).find("--set ACTIVE=1: E03 Read Only Variable"), std::string::npos);
        ::close(refused.out);
        ::close(refused.err);
    }
    // --set names no axis, so the value goes to every drive behind the controller. The queries
    // below find RELAY at 0 on both A1 and A2.
    Child c = spawn({"serialctl", "--axes", "2", "--set", "RELAY=0", "--set", "O1=1", "--set", "REMOTE=0"});
    std::string path = readLine(c.out, 5000ms);
    // The text after << is evaluated only when the check fails, so readAll does not block a run
    // that started well.
    ASSERT_FALSE(path.empty()) << readAll(c.err);
    path.pop_back();
    const int fd = openRaw(path);
    ASSERT_GE(fd, 0);
    const std::string sent = std::string("\x5C\x20\x32\x35\x35") +
                             "?DriveVariable(A1,RELAY)\r?DriveVariable(A2,RELAY)\r?DriveVariable(A1,O1)\r"
                             "?DriveVariable(A2,REMOTE)\r";
    ASSERT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    const std::string want = "\x1F" "0\r\n\x1C\x1F" "0\r\n\x1C\x1F" "1\r\n\x1C\x1F" "0\r\n\x1C";
    const std::string got = readUntil(fd, [&](const std::string& g) { return g.size() >= want.size(); });
    EXPECT_EQ(got, want);
    ::close(fd);
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(c.pid), 0);
    ::close(c.out);
    ::close(c.err);
}

// Two Ethernet controllers: each accepts the controller link on its own loopback address,
// and one discovery request is answered once per controller with its name and serial.
TEST(TunedeckSimTool, EthernetControllersListenAndAnswerDiscovery) {
    // Port 0 lets the system pick free ports, so the test collides with nothing else on the
    // machine; the real numbers have to be read from the printed lines. With two controllers the
    // name and serial are numbered: CTL1 with S1-1, CTL2 with S1-2.
    Child c = spawn({"controller", "--count", "2", "--port", "0", "--discovery-port", "0",
                     "--name", "CTL", "--serial", "S1", "--axes", "1"});
    std::vector<std::string> lines;
    // One line per controller and then the discovery line. A line that does not come in time is
    // still added, empty or cut short, and fails the prefix checks that follow.
    for (int i = 0; i < 3; ++i) lines.push_back(readLine(c.out, 5000ms));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("CTL1 S1-1 127.0.0.1:", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("CTL2 S1-2 127.0.0.2:", 0), 0u) << lines[1];
    ASSERT_EQ(lines[2].rfind("discovery 127.0.0.1:", 0), 0u) << lines[2];
    for (int i = 0; i < 2; ++i) {
        const std::string& l = lines[static_cast<size_t>(i)];
        const auto colon = l.rfind(':');
        const auto space = l.rfind(' ', colon);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(l.substr(colon + 1))));
        ASSERT_EQ(::inet_pton(AF_INET, l.substr(space + 1, colon - space - 1).c_str(), &a.sin_addr), 1);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << l;
        ::close(fd);
    }
    // A discover request: opcode 0, the magic, the checksum over the other 63 bytes + 1.
    uint8_t req[64] = {};
    const uint8_t magic[4] = {0x17, 0x90, 0x5E, 0x7F};
    std::memcpy(req + 4, magic, 4);
    unsigned sum = 0;
    for (int i = 0; i < 64; ++i)
        if (i != 3) sum += req[i];
    // Byte 3 holds the checksum and is left out of the sum. Only the four magic bytes are not zero
    // here: they add up to 388, plus 1 is 389, and the low 8 bits of that are 133, or 0x85.
    req[3] = static_cast<uint8_t>(sum + 1);
    int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(static_cast<uint16_t>(std::stoi(lines[2].substr(lines[2].rfind(':') + 1))));
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(u, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&d), sizeof d), 64);
    // Collects until two replies are in or 3 s pass without one. A missing or short reply leaves
    // the list short, which the comparison below reports.
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        pollfd p{u, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) break;
        uint8_t reply[64] = {};
        if (::recv(u, reply, sizeof reply, 0) != 64) break;
        EXPECT_EQ(reply[0], 1);
        // The text at 24 is read up to its NUL. The one at 44 is limited to 12 bytes, so a name
        // that fills them needs no terminator.
        seen.push_back(std::string(reinterpret_cast<char*>(reply + 24)) + "/" +
                      std::string(reinterpret_cast<char*>(reply + 44), ::strnlen(reinterpret_cast<char*>(reply + 44), 12)));
    }
    ::close(u);
    // The order counts as well: controller 1 must answer before controller 2.
    EXPECT_EQ(seen, (std::vector<std::string>{"S1-1/CTL1", "S1-2/CTL2"}));
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(c.pid), 0);
    ::close(c.out);
    ::close(c.err);
}

TEST(TunedeckSimTool, RefusesToReplaceAFile) {
    std::string file = tempPath("tunedeck-sim-file");
    // An ordinary file stands where the link should go. The simulator must end with 1, not the 2
    // of a usage error, and leave the file in place.
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Child c = spawn({"serial", "--link", file});
    std::string err = readAll(c.err);
    EXPECT_EQ(waitExit(c.pid), 1);
    EXPECT_NE(err.find("not a symbolic link"), std::string::npos) << err;
    struct stat st{};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0);
    ::unlink(file.c_str());
    ::close(c.out);
    ::close(c.err);
}

namespace {
// One command through the card engine: the reply's type and text.
std::pair<char, std::string> execute(tunedeck::vlmc::Adapter& a, tunedeck::vlmc::OpenInstance& h,
                                     const std::string& cmd) {
    using namespace tunedeck::vlmc;
    // Zeroed first, so the copy below, which stops one byte short of the array, always ends in a
    // NUL. Commands must be shorter than CommandString.
    _VLMC_COMMAND c{};
    // The same 500 bytes of reply text that the output buffer below allows for in addition to the
    // reply head.
    c.OutputSize = 500;
    c.CommandSize = static_cast<uint32_t>(cmd.size());
    std::strncpy(c.CommandString, cmd.c_str(), sizeof c.CommandString - 1);
    std::vector<uint8_t> in(sizeof c);
    std::memcpy(in.data(), &c, sizeof c);
    auto r = a.deviceControl(h, IOCTL_VLMC_EXECUTE_COMMAND, in, 500 + kReplyHeadSize);
    EXPECT_EQ(r.status, STATUS_SUCCESS) << cmd;
    // A reply too short to hold its head gives a type of 0, which equals neither the 'D' nor the
    // 'E' the tests expect.
    if (r.output.size() < kReplyHeadSize) return {0, ""};
    return {static_cast<char>(r.output[8]),
            std::string(reinterpret_cast<const char*>(&r.output[13]), r.output.size() - kReplyHeadSize)};
}
} // namespace

TEST(TunedeckSimTool, CardAnswersTheDriverOverItsSharedWindowAndRemovesItOnSigterm) {
    using namespace tunedeck;
    // Holds the process id, so that test programs running side by side do not meet on one card.
    const std::string name = "tool-test-" + std::to_string(::getpid());
    Child c = spawn({"card", "--name", name, "--size", "1k", "--axes", "2"});
    EXPECT_EQ(readLine(c.out, 5000ms), "sim:" + name + "\n");
    kernel::NTSTATUS st = 0;
    auto host = kernel::SharedCard::open(name, &st);
    ASSERT_TRUE(host) << std::hex << st;
    // The 1k of --size means 1024 bytes.
    EXPECT_EQ(host->windowSize(), 1024u);
    {
        // The adapter works through this window and interrupt, so they are made before it and, as
        // locals, destroyed after it. The inner scope ends all three before `host` is released
        // further down.
        sim::card::SharedHostWindow window(host->hostWindow());
        sim::card::SharedHostInterrupt irq(host->hostInterrupt());
        vlmc::Adapter adapter(window, irq);
        // The driver's order is start, open, commands, close, stop.
        ASSERT_EQ(adapter.VqcStartDevice(), vlmc::STATUS_SUCCESS);
        vlmc::NTSTATUS s = 0;
        auto h = adapter.VqcOpen(s);
        ASSERT_EQ(s, vlmc::STATUS_SUCCESS);
        using Answer = std::pair<char, std::string>;
        EXPECT_EQ(execute(adapter, *h, "?VER"), Answer('D', "VLMC SIM 3.20"));
        EXPECT_EQ(execute(adapter, *h, "WriteDriveVariable Axis=A2 Name=ILIM Value=350"), Answer('D', ""));
        EXPECT_EQ(execute(adapter, *h, "?DriveVariable(A2,ILIM)"), Answer('D', "350"));
        EXPECT_EQ(execute(adapter, *h, "?DriveVariable(A3,ILIM)"), Answer('E', "Error 103: Unknown axis"));
        // The card keeps a heartbeat for the driver's watchdog.
        const uint16_t hb = window.read8(0x1B8) | (window.read8(0x1B9) << 8);
        const auto end = std::chrono::steady_clock::now() + 2s;
        while ((window.read8(0x1B8) | (window.read8(0x1B9) << 8)) == hb && std::chrono::steady_clock::now() < end)
            ::usleep(10000);
        EXPECT_NE(window.read8(0x1B8) | (window.read8(0x1B9) << 8), hb);
        adapter.VqcClose(h);
        adapter.VqcStopDevice();
    }
    host.reset();
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(c.pid), 0);
    // With the simulator gone, opening the same name must fail with the status for a missing
    // device, which shows that the card was removed.
    EXPECT_FALSE(kernel::SharedCard::open(name, &st));
    EXPECT_EQ(st, kernel::STATUS_NO_SUCH_DEVICE);
    ::close(c.out);
    ::close(c.err);
}

// --help asks for the usage: on standard output, exit 0, for the program and every command.
TEST(TunedeckSimTool, HelpGoesToStandardOutput) {
    // The first list spells out its type because the element type of the whole range is deduced
    // from it; the bare braces after it could not supply one. The last case puts --help behind
    // other options, where it must still win.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"serial", "--help"}, {"card", "-h"},
          {"serialctl", "--help"}, {"controller", "--port", "0", "--help"}}) {
        Child c = spawn(args);
        const std::string out = readAll(c.out);
        const std::string err = readAll(c.err);
        EXPECT_EQ(waitExit(c.pid), 0) << args[0];
        EXPECT_EQ(out.rfind("usage: tunedeck-sim <command>", 0), 0u) << out;
        EXPECT_EQ(err, "");
        ::close(c.out);
        ::close(c.err);
    }
}

// The variables a drive knows, listed for its firmware: a newcomer's name that is not there
// is one the drive refuses.
TEST(TunedeckSimTool, SerialListsTheVariablesOfTheDrivesFirmware) {
    // `has` and `hasNot` begin with the newline and indent and end with a space, so they match a
    // whole name at the start of a line: "\n  R " finds R but not RELAY. The two firmwares tested
    // swap the pair, one listing VR and the other R.
    struct Case {
        std::vector<std::string> args;
        const char* has;
        const char* hasNot;
    };
    const Case cases[] = {
        {{"serial", "--list-variables"}, "\n  VR ", "\n  R "},
        {{"serial", "--firmware", "1.1.5", "--list-variables"}, "\n  R ", "\n  VR "},
    };
    for (const auto& c : cases) {
        Child child = spawn(c.args);
        const std::string out = readAll(child.out);
        const std::string err = readAll(child.err);
        EXPECT_EQ(waitExit(child.pid), 0);
        EXPECT_EQ(err, "");
        // The padding is part of the match, so a change to the width of the name column shows up
        // here.
        EXPECT_NE(out.find("\n  GP          1 to 7000\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\n  ADDR        0 to 31, read-only\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("\n  KP "), std::string::npos);
        // The number of arguments tells the cases apart in a failure message: 2 without
        // --firmware, 4 with it.
        EXPECT_NE(out.find(c.has), std::string::npos) << c.args.size();
        EXPECT_EQ(out.find(c.hasNot), std::string::npos) << c.args.size();
        EXPECT_NE(out.find("\ncommands:\n"), std::string::npos);
        ::close(child.out);
        ::close(child.err);
    }
}

namespace {
// Port N's line of a started controller, or "".
std::vector<std::string> controllerLines(Child& c) {
    // For a single controller: its own line first, then the discovery line. Each is given 5 s and
    // may come back empty or cut short.
    std::vector<std::string> lines;
    for (int i = 0; i < 2; ++i) lines.push_back(readLine(c.out, 5000ms));
    return lines;
}

// Binds to port 0 so that the system picks a port, then asks which one it was. The socket never
// listens and is closed before the number is returned, which leaves the port for the simulator to
// take.
int freeTcpPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}
} // namespace

// A port of four or five digits is taken; a port another program listens on ends the
// simulator with a message instead of a controller nobody can reach.
TEST(TunedeckSimTool, ControllerPortIsTakenWholeAndABusyPortFails) {
    const int port = freeTcpPort();
    // The test is about numbers of four digits or more being kept whole, so a shorter one would
    // prove nothing.
    ASSERT_GE(port, 1000);
    Child first = spawn({"controller", "--port", std::to_string(port), "--discovery-port", "0"});
    // Waiting for the first simulator's lines makes sure it holds the port before the second one
    // tries to take it.
    auto lines = controllerLines(first);
    EXPECT_EQ(lines[0], "SIMCTL SIM0001 127.0.0.1:" + std::to_string(port) + "\n");

    // Discovery port 0 again, so the TCP port is what the two compete for.
    Child second = spawn({"controller", "--port", std::to_string(port), "--discovery-port", "0"});
    const std::string out = readAll(second.out);
    const std::string err = readAll(second.err);
    EXPECT_EQ(waitExit(second.pid), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("cannot listen on TCP 127.0.0.1:" + std::to_string(port)), std::string::npos) << err;
    ::close(second.out);
    ::close(second.err);

    ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(first.pid), 0);
    ::close(first.out);
    ::close(first.err);
}

namespace {
// A file that does not exist yet reads as empty, so waitForFile simply goes on polling until the
// simulator has made it.
std::string fileText(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "";
    std::string s = readAll(fd);
    ::close(fd);
    return s;
}

// Waits until the file holds `want` (the simulator writes it line by line).
std::string waitForFile(const std::string& path, const std::string& want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        got = fileText(path);
        // Looks for the exact text, not a prefix. If there are too many lines, or wrong ones, the
        // wait runs its full 5 s and then returns the last text read for the caller to show.
        if (got == want) break;
        ::usleep(10000);
    }
    return got;
}

// One command on a raw line: the bytes up to the prompt.
std::string ask(int fd, const std::string& cmd) {
    const std::string line = cmd + "\r";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // The longer prompt "-->" contains "->" as its last two characters, so the search ends only
    // once either prompt is complete. The result begins with the echo of the command. A reply must
    // not contain "->" itself, or it could end the wait early.
    return readUntil(fd, [](const std::string& g) { return g.find("->") != std::string::npos; });
}
} // namespace

// The serial drive starts from the chosen values (read-only ones too), refuses CONFIG by
// the rule given, and writes every command line it takes into the transcript file.
TEST(TunedeckSimTool, SerialStartsFromChosenValuesAndKeepsATranscript) {
    const std::string transcript = tempPath("tunedeck-sim-transcript");
    ::unlink(transcript.c_str());
    Child c = spawn({"serial", "--set", "DIPEAK=120", "--set", "REMOTE=0", "--set", "HALLS=110",
                     "--set", "VLIM=3000", "--refuse-config", "VLIM>2000", "--transcript", transcript,
                     "--firmware", "3.4.0", "--set", "PASSWORD=AB123", "--raw", "ANIN=abc", "--set", "RELAY=0"});
    std::string path = readLine(c.out, 5000ms);
    ASSERT_FALSE(path.empty());
    path.pop_back();
    const int fd = openRaw(path);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* cmd;
        const char* reply;
    };
    // The order matters, as the drive keeps its state from one command to the next. The first
    // CONFIG fails because VLIM starts at 3000, above the 2000 of the rule; once VLIM is exactly
    // 2000 the condition no longer holds and the same command succeeds.
    const Case cases[] = {
        {"DIPEAK", "DIPEAK\r\n120\r\n-->"},
        {"REMOTE", "REMOTE\r\n0\r\n-->"},
        {"HALLS", "HALLS\r\n110\r\n-->"},
        {"DIR", "DIR\r\n0 0 0\r\n-->"},
        {"CONFIG", "CONFIG\r\n\aE10 Configuration Failed\r\n-->"},
        {"VLIM=2000", "VLIM=2000\r\n-->"},
        {"CONFIG", "CONFIG\r\n-->"},
        {"PASSWORD QZ742", "PASSWORD QZ742\r\n\aE07 Invalid Password\r\n-->"},
        {"PASSWORD AB123", "PASSWORD AB123\r\n-->"},
        {"PRBMODE=2", "PRBMODE=2\r\n-->"},
        {"ANIN", "ANIN\r\nabc\r\n-->"},  // a drive answering garbage
        {"RELAY", "RELAY\r\n0\r\n-->"},   // an output holds its chosen value
    };
    for (const auto& k : cases) EXPECT_EQ(ask(fd, k.cmd), k.reply) << k.cmd;
    ::close(fd);
    // Commands the drive refused, the first CONFIG and the wrong password, are recorded like the
    // others.
    const std::string lines = "DIPEAK\nREMOTE\nHALLS\nDIR\nCONFIG\nVLIM=2000\nCONFIG\nPASSWORD QZ742\n"
                              "PASSWORD AB123\nPRBMODE=2\nANIN\nRELAY\n";
    EXPECT_EQ(waitForFile(transcript, lines), lines);
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(c.pid), 0);
    ::close(c.out);
    ::close(c.err);
    ::unlink(transcript.c_str());
}

// The card's drives start from the chosen values, and the card records every command it
// receives.
TEST(TunedeckSimTool, CardDrivesStartFromChosenValuesAndKeepATranscript) {
    using namespace tunedeck;
    const std::string transcript = tempPath("tunedeck-sim-card-transcript");
    ::unlink(transcript.c_str());
    const std::string name = "tool-set-" + std::to_string(::getpid());
    Child c = spawn({"card", "--name", name, "--axes", "2", "--set", "ILIM=400", "--transcript", transcript});
    EXPECT_EQ(readLine(c.out, 5000ms), "sim:" + name + "\n");
    kernel::NTSTATUS st = 0;
    auto host = kernel::SharedCard::open(name, &st);
    ASSERT_TRUE(host) << std::hex << st;
    {
        sim::card::SharedHostWindow window(host->hostWindow());
        sim::card::SharedHostInterrupt irq(host->hostInterrupt());
        vlmc::Adapter adapter(window, irq);
        ASSERT_EQ(adapter.VqcStartDevice(), vlmc::STATUS_SUCCESS);
        vlmc::NTSTATUS s = 0;
        auto h = adapter.VqcOpen(s);
        ASSERT_EQ(s, vlmc::STATUS_SUCCESS);
        using Answer = std::pair<char, std::string>;
        // The controller gives ILIM in SERCOS units: per mille of the motor's continuous
        // current (the drive's 400 per mille of DIPEAK 6 A is 1000 per mille of MICONT 2.4 A).
        EXPECT_EQ(execute(adapter, *h, "?DriveVariable(A2,ILIM)"), Answer('D', "1000"));
        EXPECT_EQ(execute(adapter, *h, "WriteDriveVariable Axis=A2 Name=ILIM Value=300"), Answer('D', ""));
        // With a value after the index the command stores it and answers with empty text; without
        // one, as in the next line, it reads the stored 1000 back.
        EXPECT_EQ(execute(adapter, *h, "DriveCommand Axis=A1 Command=MIDISTX 4 1000"), Answer('D', ""));
        EXPECT_EQ(execute(adapter, *h, "DriveCommand Axis=A1 Command=MIDISTX 4"), Answer('D', "1000"));
        adapter.VqcClose(h);
        adapter.VqcStopDevice();
    }
    host.reset();
    // Just the four commands in the order sent: starting, opening and closing the adapter leave no
    // lines.
    const std::string want =
        "?DriveVariable(A2,ILIM)\nWriteDriveVariable Axis=A2 Name=ILIM Value=300\n"
        "DriveCommand Axis=A1 Command=MIDISTX 4 1000\nDriveCommand Axis=A1 Command=MIDISTX 4\n";
    EXPECT_EQ(waitForFile(transcript, want), want);
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(c.pid), 0);
    ::close(c.out);
    ::close(c.err);
    ::unlink(transcript.c_str());
}

// Drives at the addresses given: each answers its selection with its prompt and reads its
// own address back; nobody answers at 0, so the next selection's prompt is all that comes.
// The list alone gives the number of drives.
TEST(TunedeckSimTool, SerialDrivesAnswerAtTheAddressesGiven) {
    // The second line gives the addresses in reverse and has no --drives. It must behave like the
    // first, which shows that the order in the list does not matter.
    const std::vector<std::vector<std::string>> lines = {
        {"serial", "--drives", "2", "--addresses", "1,2"},
        {"serial", "--addresses", "2,1"},
    };
    struct Case {
        const char* sent;
        const char* reply;
    };
    // A selection stays in force, so each ADDR goes to the drive chosen by the entry before it,
    // and the entries cannot be reordered. The selection itself is not echoed: "\1" brings only
    // the new drive's prompt.
    const Case cases[] = {
        {"\\1\r", "\r\n1->"},
        {"ADDR\r", "ADDR\r\n1\r\n1->"},
        {"\\2\r", "\r\n2->"},
        {"ADDR\r", "ADDR\r\n2\r\n2->"},
        {"\\0\rADDR\r\\1\r", "\r\n1->"},  // nobody at 0: neither the selection nor ADDR answered
        {"\\3\r\\2\r", "\r\n2->"},
    };
    for (const auto& args : lines) {
        // Marks failures with the number of arguments, 5 for the first line and 3 for the second.
        SCOPED_TRACE(args.size());
        Child c = spawn(args);
        std::string path = readLine(c.out, 5000ms);
        ASSERT_FALSE(path.empty()) << readAll(c.err);
        path.pop_back();
        const int fd = openRaw(path);
        ASSERT_GE(fd, 0);
        for (const auto& k : cases) {
            const std::string sent = k.sent;
            ASSERT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
            const std::string got = readUntil(fd, [](const std::string& g) {
                // The shortest prompt, such as "1->", has three characters; checking the size
                // first also keeps g.size() - 2 from wrapping round on an empty string. Looking
                // only at the end means an echo still coming in does not stop the wait.
                return g.size() >= 3 && g.compare(g.size() - 2, 2, "->") == 0;
            });
            EXPECT_EQ(got, k.reply) << sent;
        }
        ::close(fd);
        ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
        EXPECT_EQ(waitExit(c.pid), 0);
        ::close(c.out);
        ::close(c.err);
    }
}

// A list of addresses that cannot be a line's is refused with what is wrong with it.
TEST(TunedeckSimTool, SerialAddressListErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Addresses are compared as numbers, so 02 repeats 2. The last two cases set the list against
    // --drives with the options in either order, so the counts have to be compared after all the
    // arguments are read.
    const Case cases[] = {
        {{"serial", "--addresses", ""}, "--addresses takes addresses 0 to 31 apart by commas, like 1,2"},
        {{"serial", "--addresses", "1,,2"}, "--addresses takes addresses 0 to 31 apart by commas"},
        {{"serial", "--addresses", "1,"}, "--addresses takes addresses 0 to 31 apart by commas"},
        {{"serial", "--addresses", "1 2"}, "(not 1 2)"},
        {{"serial", "--addresses", "-1"}, "(not -1)"},
        {{"serial", "--addresses", "A"}, "(not A)"},
        {{"serial", "--addresses", "1,32"}, "--addresses: 32 is out of 0 to 31"},
        {{"serial", "--addresses", "2,1,02"}, "--addresses: 2 is given twice"},
        {{"serial", "--drives", "3", "--addresses", "1,2"}, "--addresses gives 2 addresses for --drives 3"},
        {{"serial", "--addresses", "5", "--drives", "2"}, "--addresses gives 1 address for --drives 2"},
    };
    for (const auto& k : cases) {
        Child c = spawn(k.args);
        const std::string out = readAll(c.out);
        const std::string err = readAll(c.err);
        EXPECT_EQ(waitExit(c.pid), 2) << k.says;
        EXPECT_EQ(out, "");
        // The specific complaint must come first, with the usage text after it, so that the reason
        // is not buried under the help.
        EXPECT_EQ(err.rfind("tunedeck-sim: ", 0), 0u) << err;
        EXPECT_NE(err.find(k.says), std::string::npos) << err;
        EXPECT_NE(err.find("usage: tunedeck-sim <command>"), std::string::npos) << err;
        ::close(c.out);
        ::close(c.err);
    }
}
