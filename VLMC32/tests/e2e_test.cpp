// The card library against the driver process: the library's exports, the card socket, a
// `vlmc` process started by the test, and the simulated card inside that process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/winmsg.h"
#include "vlmc/vlmcdd.h"
#include "vlmc32.h"
#include "vlmc32/device.h"

extern char** environ;

namespace {

using namespace tunedeck;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls every 2 ms and stops at the first true result, which matters for conditions with a side
// effect such as reaping a child. The last call after the deadline catches a condition that came
// true during the final sleep.
template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return f();
}

// Reads what a child wrote to a pipe until `want` is in it (bounded).
bool readUntil(int fd, const std::string& want, std::string& got, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (got.find(want) == std::string::npos) {
        // Recomputed on each turn, so output that trickles in can't stretch the overall limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero means the writing end is closed, as when the child has ended, so more waiting would
        // bring nothing.
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Starts a program with its standard output on a pipe.
pid_t spawn(const std::vector<std::string>& args, int& out, const std::vector<std::string>& extraEnv = {}) {
    int p[2];
    // Close-on-exec keeps both original pipe ends out of the child; the copy made on descriptor 1
    // doesn't carry the flag and stays open. With the parent's write end closed below, the child's
    // end shows up as end of file.
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (auto& e : extraEnv) env.push_back(e);
    // Pointers are taken only once env is complete, because adding a string could move the earlier
    // ones.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno, and takes args[0] as a path without
    // searching PATH.
    if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    out = p[0];
    return pid;
}

// Waits (bounded) for a child's end; -1 when it did not end.
int waitExit(pid_t pid, std::chrono::milliseconds limit = 5000ms) {
    int status = 0;
    // A successful waitpid also reaps the child, so its exit status can be collected only once; a
    // second wait for the same pid runs to the limit and gives -1.
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
    // A signal is reported the way a shell does: SIGKILL, number 9, gives 137, which normal exit
    // codes used here don't reach.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One driver process serving simulated cards, with its sockets in a private temporary
// folder that the library enumerates.
struct DriverProcess {
    explicit DriverProcess(int cards = 1) {
        char tmpl[] = "/tmp/vlmc-e2e-XXXXXX";
        root = ::mkdtemp(tmpl);
        dir = root + "/vlmc";
        ::setenv("TUNEDECK_VLMC_DIR", dir.c_str(), 1);
        std::vector<std::string> args{VLMC_EXE, "--foreground", "--socket-dir", dir};
        for (int i = 0; i < cards; ++i) {
            args.push_back("--card");
            args.push_back("simlocal:card" + std::to_string(i));
        }
        // Kept so that start() can run the same command on the same sockets again after kill().
        this->args = args;
        this->cards = cards;
        start();
    }
    void start() {
        pid = spawn(args, out);
        // It names each socket once it listens.
        started = pid > 0 && readUntil(out, dir + "/card" + std::to_string(cards - 1) + ".sock", output);
    }
    // Killed at once, as a crash would end it.
    void kill() {
        ::kill(pid, SIGKILL);
        // Reaps the process, so the old driver is gone before a new one is started on the same
        // folder.
        waitExit(pid);
        ::close(out);
        // Marks the pipe as closed, so the destructor doesn't close a descriptor number that may
        // have been reused.
        out = -1;
        output.clear();
    }
    ~DriverProcess() {
        // Signal 0 only asks whether the process exists. A driver that a test has already waited
        // for is reaped, so this fails and the shutdown is skipped.
        if (pid > 0 && ::kill(pid, 0) == 0) {
            ::kill(pid, SIGTERM);
            // SIGTERM gets the default five seconds to work before the driver is killed outright.
            if (waitExit(pid) < 0) {
                ::kill(pid, SIGKILL);
                waitExit(pid);
            }
        }
        if (out >= 0) ::close(out);
        ::unsetenv("TUNEDECK_VLMC_DIR");
        fs::remove_all(root);
    }
    // Zero from waitpid means still running. If the driver has ended, this call reaps it, and a
    // later waitExit can't get its status.
    bool alive() { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
    std::string socket(int card) const { return dir + "/card" + std::to_string(card) + ".sock"; }

    std::string root, dir, output;
    std::vector<std::string> args;
    int cards = 1;
    pid_t pid = -1;
    int out = -1;
    bool started = false;
};

struct Cmd {
    int ok;
    int err;
    int size;
    std::string reply;
};

// Runs one command and gathers everything the library hands back. The size goes in as the room for
// the reply and comes out as its length, so "VLMC SIM 3.20" turns 100 into 13. The buffer has one
// byte more than announced and is filled with '#', so a reply without a terminator shows up as
// extra characters instead of passing unnoticed.
Cmd exec(int card, const char* command, int size = 200) {
    std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
    Cmd c{};
    c.size = size;
    c.ok = VqiVlmcExecuteCmd(card, &c.err, 0, 0, command, buf.data(), &c.size);
    c.reply.assign(buf.data(), strnlen(buf.data(), buf.size()));
    return c;
}

struct EndToEnd : ::testing::Test {
    // A failed ASSERT here leaves only this helper, not the test, so each test checks opened
    // itself before going on.
    void openLibrary(int cards = 1) {
        driver = std::make_unique<DriverProcess>(cards);
        ASSERT_TRUE(driver->started) << driver->output;
        vlmc32::setDeviceProvider(nullptr);
        opened = VqiVlmcOpen(&control, &err, &count);
    }
    void TearDown() override {
        int e = 0;
        // The library is closed while the driver still runs. A test that closes it itself sets
        // opened to 0 to keep this from closing it twice.
        if (opened) VqiVlmcClose(control, &e);
        driver.reset();
    }
    std::unique_ptr<DriverProcess> driver;
    VLMC_HANDLE control = VLMC_INVALID_HANDLE_VALUE;
    int err = -1, count = -1, opened = 0;
};

TEST_F(EndToEnd, OpenCommandErrorReplyAndClose) {
    openLibrary(2);
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(VqiVlmcIsAdapterActive(1), 1);
    EXPECT_EQ(VqiVlmcIsAdapterActive(2), 1);

    auto c = exec(1, "?VER", 100);
    EXPECT_EQ(c.ok, 1);
    EXPECT_EQ(c.err, 0);
    EXPECT_EQ(c.reply, "VLMC SIM 3.20");
    EXPECT_EQ(c.size, 13);

    c = exec(2, "FOO", 100);
    EXPECT_EQ(c.ok, 0);
    // The error is returned in a signed int and this code has its top bit set, so it is compared
    // as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(c.err), 0xE0030027u);
    EXPECT_EQ(c.reply, "Error: unknown command");
    EXPECT_EQ(c.size, 22);

    // Each card keeps its own variables.
    EXPECT_EQ(exec(1, "SPEED=12").ok, 1);
    EXPECT_EQ(exec(1, "?SPEED").reply, "12");
    EXPECT_EQ(exec(2, "?SPEED").reply, "Error: unknown variable");

    int e = -1;
    EXPECT_EQ(VqiVlmcClose(control, &e), 1);
    opened = 0;
    EXPECT_EQ(e, 0);
    // After the close a command must fail with 87 and not reach a card through a leftover handle.
    EXPECT_EQ(exec(1, "?VER").err, 87);
}

TEST_F(EndToEnd, FilesTravelAsDescriptorsBothWays) {
    openLibrary();
    ASSERT_EQ(opened, 1);
    std::vector<uint8_t> data(1500);
    // Since 7 is odd, 256 steps run through every byte value, zeros and line ends included: index
    // 36 gives 255 and index 37 wraps to 6. A transfer that treated the file as text would be
    // noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string up = driver->root + "/up.prg", down = driver->root + "/down.prg";
    std::ofstream(up, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 1500);

    char reply[100];
    int size = 100, e = -1;
    ASSERT_EQ(VqiVlmcPutFile(1, &e, 0, up.c_str(), "PUTFILE prog.prg", reply, &size), 1);
    EXPECT_EQ(e, 0);
    // The previous call may have overwritten size with the reply's length, so the full room is set
    // again before each call.
    size = 100;
    ASSERT_EQ(VqiVlmcGetFile(1, &e, 0, down.c_str(), "GETFILE prog.prg", reply, &size), 1);
    EXPECT_EQ(e, 0);
    std::ifstream in(down, std::ios::binary);
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, data);

    // A card file that is not there: no host file is made.
    size = 100;
    const std::string none = driver->root + "/none.prg";
    EXPECT_EQ(VqiVlmcGetFile(1, &e, 0, none.c_str(), "GETFILE missing.prg", reply, &size), 0);
    EXPECT_NE(e, 0);
    EXPECT_FALSE(fs::exists(none));
}

// ---- asynchronous messages --------------------------------------------------------------

thread_local std::vector<std::pair<uint32_t, VLMC_HGLOBAL>> t_messages;

// Runs on the thread that pumps the window's messages, so the thread-local list needs no lock. It
// only stores the handle; the pump loop reads and releases it.
winmsg::LRESULT receiverProc(winmsg::HWND, winmsg::UINT msg, winmsg::WPARAM wp, winmsg::LPARAM lp) {
    if (msg == WM_VQ_ASYNC_MESSAGE) t_messages.emplace_back(static_cast<uint32_t>(wp), static_cast<VLMC_HGLOBAL>(lp));
    return 0;
}

struct Received {
    uint32_t wparam = 0;
    int cardIndex = -1;
    std::string text;
    char type = 0;
};

// A thread with a window registered for a card, pumping its messages.
struct Receiver {
    // Creates, registers and pumps the window on one thread, and returns once registration has
    // been tried or the wait has run out. In the second case registered is still 0, which the
    // tests check.
    explicit Receiver(int card) {
        // A static initializer registers the class once per process, however many receivers the
        // tests create.
        static const bool once = (winmsg::RegisterClass("Vlmc32E2eReceiver", receiverProc), true);
        (void)once;
        thread = std::thread([this, card] {
            const auto hwnd = winmsg::CreateWindow("Vlmc32E2eReceiver", "receiver");
            int e = 0;
            registered = VqiVlmcRegister(card, hwnd, &e);
            // Set after registered, so a test that has seen ready can read that plain int without
            // a race.
            ready = true;
            while (!stop) {
                winmsg::ProcessPendingMessages();
                for (auto& [wp, h] : t_messages) {
                    Received r;
                    r.wparam = wp;
                    char* text = nullptr;
                    int length = 0;
                    // The text is copied out before the handle is released below, because the
                    // pointer refers to the library's buffer. The release happens even if this
                    // call fails.
                    if (VqiVlmcGetErrorBuffer(h, &r.cardIndex, &text, &length, &r.type))
                        r.text.assign(text, strnlen(text, static_cast<size_t>(length)));
                    VqiVlmcReleaseErrorBuffer(h);
                    // The test thread copies the list through messages() while this thread adds to
                    // it.
                    std::lock_guard<std::mutex> g(m);
                    got.push_back(r);
                }
                t_messages.clear();
                // Unregistering is done on the thread that registered the window. The exchange
                // clears the flag, so one request leads to one call, and the result is stored
                // before unregisterDone announces it.
                if (unregisterNow.exchange(false)) {
                    int ue = 0;
                    unregistered = VqiVlmcUnregister(card, &ue);
                    unregisterDone = true;
                }
                std::this_thread::sleep_for(1ms);
            }
            winmsg::DestroyWindow(hwnd);
        });
        eventually([&] { return ready.load(); });
    }
    // Ends the thread and destroys the window without unregistering it; tests that want that call
    // unregister() first.
    ~Receiver() {
        stop = true;
        thread.join();
    }
    std::vector<Received> messages() {
        std::lock_guard<std::mutex> g(m);
        return got;
    }
    // True means only that the library's call returned in time; its result is in unregistered.
    bool unregister() {
        unregisterNow = true;
        return eventually([&] { return unregisterDone.load(); });
    }
    // Assigned in the constructor's body, when the flags, mutex and list below already exist for
    // the new thread to use.
    std::thread thread;
    std::atomic<bool> ready{false}, stop{false}, unregisterNow{false}, unregisterDone{false};
    int registered = 0;
    int unregistered = -1;
    std::mutex m;
    std::vector<Received> got;
};

TEST_F(EndToEnd, ACardMessageReachesTheRegisteredWindow) {
    openLibrary();
    ASSERT_EQ(opened, 1);
    Receiver r(1);
    ASSERT_EQ(r.registered, 1);
    EXPECT_EQ(exec(1, "SIMASYNC E Fault 12").ok, 1);
    ASSERT_TRUE(eventually([&] { return r.messages().size() == 1; }));
    const auto m = r.messages()[0];
    // The library numbers cards from 1 but the buffer reports an index from 0, so card 1 comes
    // back as 0. The word after SIMASYNC becomes the type and the rest becomes the text.
    EXPECT_EQ(m.wparam, 3u);
    EXPECT_EQ(m.cardIndex, 0);
    EXPECT_EQ(m.type, 'E');
    EXPECT_EQ(m.text, "Fault 12");
    EXPECT_TRUE(r.unregister());
    EXPECT_EQ(r.unregistered, 1);
}

TEST_F(EndToEnd, UnregisterCancelsTheParkedEventRequest) {
    openLibrary();
    ASSERT_EQ(opened, 1);
    // The second round shows that a window can be registered again after the first request was
    // cancelled.
    for (int round = 0; round < 2; ++round) {
        Receiver r(1);
        ASSERT_EQ(r.registered, 1);
        std::this_thread::sleep_for(50ms); // its GET_EVENT is parked in the driver by now
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(r.unregister()) << round;
        EXPECT_EQ(r.unregistered, 1);
        // Well under the five seconds unregister() would wait, so a request that ended only by
        // some slow timeout would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
        EXPECT_TRUE(r.messages().empty());
    }
    // The handle serves requests as before.
    EXPECT_EQ(exec(1, "?VER").reply, "VLMC SIM 3.20");
}

// ---- a client that dies ------------------------------------------------------------------

// The child: one raw handle with a parked event request and a long command in flight; it
// says "R" and waits to be killed.
int childMain(const char* socketPath) {
    uint32_t error = 0;
    auto dev = vlmc32::openSocketConnection(socketPath, error);
    if (!dev) return 3;
    if (dev->ioctl(vlmc::IOCTL_VLMC_REGISTER, {}, 0).status != 0) return 4;
    // Request id 1 marks this as a request that can be cancelled, and it blocks its thread, hence
    // a second thread for the command.
    std::thread parked([&] { dev->ioctl(vlmc::IOCTL_VLMC_GET_EVENT, {}, sizeof(vlmc::_VLMC_EVENT), -1, 1); });
    std::thread busy([&] {
        vlmc::_VLMC_COMMAND c{};
        c.wAdapter = 0;
        c.OutputSize = 100;
        // At 700 ms the command outlasts the 150 ms pause below, so it is still running when "R"
        // is written.
        std::strcpy(c.CommandString, "SIMSLEEP 700");
        // The size counts the terminating zero.
        c.CommandSize = static_cast<uint32_t>(std::strlen(c.CommandString) + 1);
        dev->ioctl(vlmc::IOCTL_VLMC_EXECUTE_COMMAND,
                   std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&c), sizeof c), 200);
    });
    std::this_thread::sleep_for(150ms);
    (void)!::write(1, "R", 1);
    // If the parent never kills it, the child ends itself after ten seconds. _exit skips
    // destructors, which would otherwise meet two threads that are still joinable.
    std::this_thread::sleep_for(10s);
    ::_exit(0);
}

// The constructor of this global runs before main, so when the test binary is started again with
// the variable set, it becomes the client and exits without running any tests. In a normal run the
// variable is absent and nothing happens.
struct ChildHook {
    ChildHook() {
        if (const char* p = std::getenv("VLMC_E2E_CHILD")) ::_exit(childMain(p));
    }
} childHook;

TEST_F(EndToEnd, AClientKilledMidCallLeavesTheDriverServing) {
    openLibrary();
    ASSERT_EQ(opened, 1);
    int e = 0;
    // The library lets go of the card first, so the child is its only client when it is killed.
    ASSERT_EQ(VqiVlmcClose(control, &e), 1);
    opened = 0;

    int out = -1;
    // Starts this same test binary; socket(0) belongs to the card the library calls 1.
    const pid_t child = spawn({"/proc/self/exe"}, out, {"VLMC_E2E_CHILD=" + driver->socket(0)});
    ASSERT_GT(child, 0);
    std::string said;
    ASSERT_TRUE(readUntil(out, "R", said)) << said;
    ::kill(child, SIGKILL);
    EXPECT_EQ(waitExit(child), 128 + SIGKILL);
    ::close(out);

    EXPECT_TRUE(driver->alive());
    opened = VqiVlmcOpen(&control, &err, &count);
    ASSERT_EQ(opened, 1);
    const auto c = exec(1, "?VER");
    EXPECT_EQ(c.ok, 1);
    EXPECT_EQ(c.reply, "VLMC SIM 3.20");
    // A fresh registration and message show that the dead client's registration and parked request
    // don't block the card's events.
    Receiver r(1);
    EXPECT_EQ(r.registered, 1);
    EXPECT_EQ(exec(1, "SIMASYNC D after").ok, 1);
    EXPECT_TRUE(eventually([&] { return r.messages().size() == 1; }));
    EXPECT_TRUE(r.unregister());
    EXPECT_TRUE(driver->alive());
}

TEST_F(EndToEnd, TermStopsTheDriverInOrder) {
    openLibrary();
    ASSERT_EQ(opened, 1);
    Receiver r(1);
    ASSERT_EQ(r.registered, 1);
    ASSERT_TRUE(fs::exists(driver->socket(0)));
    ::kill(driver->pid, SIGTERM);
    // Exit code 0 means the driver handled SIGTERM itself; death by the signal would give 143. The
    // wait also reaps it, so the fixture won't signal it again.
    EXPECT_EQ(waitExit(driver->pid), 0);
    EXPECT_FALSE(fs::exists(driver->socket(0)));
    // The library's requests fail now instead of hanging.
    EXPECT_NE(exec(1, "?VER").ok, 1);
    // Unregistering must still return although the driver it would talk to is gone.
    EXPECT_TRUE(r.unregister());
}

// The driver killed at each point of an exchange and started again: the library opens
// the card's device again at the next call and registers its windows again, without a
// close and open of the library.
TEST_F(EndToEnd, ARestartedDriverIsReachedAgainAtTheNextCall) {
    openLibrary();
    ASSERT_EQ(opened, 1);
    Receiver r(1);
    ASSERT_EQ(r.registered, 1);
    enum class When { BetweenCalls, DuringACommand, WhileAway };
    for (When when : {When::BetweenCalls, When::DuringACommand, When::WhileAway}) {
        SCOPED_TRACE(int(when));
        if (when == When::DuringACommand) {
            // The command would take 3 s and the driver dies about 100 ms into it, so the call has
            // to come back as failed. Joining before the restart keeps it from meeting the new
            // driver.
            std::thread busy([] { EXPECT_EQ(exec(1, "SIMSLEEP 3000").ok, 0); });
            std::this_thread::sleep_for(100ms);
            driver->kill();
            busy.join();
        } else {
            driver->kill();
        }
        if (when == When::WhileAway) {
            // Calls while the driver is away fail at once, again and again.
            for (int i = 0; i < 3; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                EXPECT_EQ(exec(1, "?VER").ok, 0);
                EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
            }
        }
        driver->start();
        ASSERT_TRUE(driver->started) << driver->output;
        const auto back = std::chrono::steady_clock::now();
        // Made once, without a retry loop: the very first call after the restart has to succeed.
        const auto c = exec(1, "?VER");
        EXPECT_EQ(c.ok, 1) << c.err;
        EXPECT_EQ(c.reply, "VLMC SIM 3.20");
        std::printf("first call after the driver was back: %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - back).count()));
        // The window registered before the restart gets the card's messages again.
        const size_t before = r.messages().size();
        EXPECT_EQ(exec(1, "SIMASYNC E again").ok, 1);
        EXPECT_TRUE(eventually([&] { return r.messages().size() == before + 1; }));
    }
    EXPECT_TRUE(r.unregister());
    EXPECT_EQ(r.unregistered, 1);
}

TEST(NoDriver, ASocketNobodyServesOpensNoCard) {
    char tmpl[] = "/tmp/vlmc-e2e-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    uint32_t error = 0;
    // The new folder is empty, so no socket exists at this path; the open must return null and
    // error 2.
    EXPECT_EQ(vlmc32::openSocketConnection(dir + "/card0.sock", error), nullptr);
    EXPECT_EQ(error, 2u);
    fs::remove_all(dir);
}

} // namespace
