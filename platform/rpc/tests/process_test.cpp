// Cases with other processes: a client killed mid-call, a peer of another user, and
// server activation by racing clients with the small test server.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/rpc.h"

using namespace tunedeck::rpc;
using namespace std::chrono_literals;

namespace {

// Gives each test a fresh folder with a socket path in it and gathers the server's log. The log
// callback keeps a pointer to the fixture, so a server using these options must end before the
// fixture does; the tests keep theirs as locals.
class RpcProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char tmpl[] = "/tmp/rpc-proc-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/s";
        opt.socketPath = path;
        opt.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> g(logM);
            logText += line + "\n";
        };
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string logged() {
        // The server may log from its own threads while a test reads, so the text is copied out
        // under the lock.
        std::lock_guard<std::mutex> g(logM);
        return logText;
    }

    std::string dir, path;
    ServerOptions opt;
    std::mutex logM;
    std::string logText;
};

// A forked child that waits for a go byte before running `body`, so that it is created
// before the test starts any thread; its exit code is body's result.
struct Child {
    // Above zero only while there is a child still to be reaped; -1 keeps the destructor from
    // killing anything.
    pid_t pid = -1;
    int go = -1;
    // The fork copies the parent's memory, so what `body` captured by reference is the child's own
    // copy: a change the parent makes later, such as to `opt`, does not reach it. Leaving through
    // _exit skips the destructors and exit handlers that came along with the copy.
    template <class F> explicit Child(F body) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(p[1]);
            char c;
            // If the write end is closed everywhere without a go byte, read returns 0 and the
            // child leaves with 90 instead of running `body`.
            if (::read(p[0], &c, 1) != 1) ::_exit(90);
            ::_exit(body());
        }
        ::close(p[0]);
        go = p[1];
    }
    void start() {
        (void)!::write(go, "g", 1);
        ::close(go);
        // Marks the end as closed, so that the destructor does not close the number again after it
        // may have been reused.
        go = -1;
    }
    // Gives the exit code, or 128 plus the signal number for a killed child, as shells do: SIGKILL
    // (9) gives 137.
    int wait() {
        int st = 0;
        ::waitpid(pid, &st, 0);
        pid = -1;
        if (WIFEXITED(st)) return WEXITSTATUS(st);
        if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
        return -1;
    }
    // A failed ASSERT leaves the test early; this then kills and reaps the child, so that none
    // stays behind.
    ~Child() {
        if (go >= 0) ::close(go);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The condition is tried before the time is looked at, so it runs at least once, whatever the
// limit.
bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A file that does not exist yet gives no lines, so callers can poll for it.
std::vector<std::string> lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

} // namespace

TEST_F(RpcProcessTest, ClientKilledMidCallIsCleanedUpAndTheNextClientIsServed) {
    Child child([&] {
        Client c;
        if (c.connect(path) != Errc::Ok) return 1;
        c.call(1);  // parked by the server until the child dies
        return 2;
    });
    // Kept apart because wait() sets child.pid to -1, while the disconnect handler may still have
    // to compare it.
    const pid_t childPid = child.pid;
    std::mutex m;
    std::condition_variable cv;
    std::vector<PendingCall> parked;
    int cancels = 0, disconnects = 0;
    // Declared after everything its handlers capture by reference, so it is destroyed before them.
    Server server(opt);
    server.handle(1, [&](PendingCall call) {
        // Registered before the call is moved away and before `m` is taken, since the callback
        // locks `m` itself.
        call.onCancel([&] {
            std::lock_guard<std::mutex> g(m);
            ++cancels;
            cv.notify_all();
        });
        std::lock_guard<std::mutex> g(m);
        parked.push_back(std::move(call));
        cv.notify_all();
    });
    server.handle(2, [](PendingCall call) { call.reply(22); });
    server.onDisconnect([&](Connection& c) {
        std::lock_guard<std::mutex> g(m);
        if (c.peer().pid == childPid) ++disconnects;
        cv.notify_all();
    });
    ASSERT_EQ(server.start(), Errc::Ok);
    child.start();
    {
        std::unique_lock<std::mutex> lk(m);
        // Killing only once the call is parked makes sure that the child dies in the middle of it.
        ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return parked.size() == 1; }));
    }
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
    {
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return disconnects == 1; }));
        // Read as soon as the disconnect is seen, so the cancel has to come before it.
        EXPECT_EQ(cancels, 1);
        EXPECT_TRUE(parked[0].cancelled());
        EXPECT_FALSE(parked[0].reply(0));
    }
    Client next;
    ASSERT_EQ(next.connect(path), Errc::Ok);
    EXPECT_EQ(next.call(2).reply.status, 22);
}

TEST_F(RpcProcessTest, PeerOfAnotherUserIsRefusedUnlessInTheServersGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // nobody/nogroup; the folder and socket are opened up so that only the credential
    // check can refuse.
    auto asNobody = [&](gid_t gid) {
        // Captures `gid` by value because the parameter is gone by the time the child runs this.
        // The exit code tells where it ended: 10 could not change user, 20 refused, 30 and up
        // another connect error, 40 a wrong answer, 0 served.
        return [this, gid] {
            // The groups go first: once setuid has given up root, the process may no longer change
            // them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(65534) != 0) return 10;
            Client c;
            Errc e = c.connect(path, 3s);
            if (e == Errc::Refused) return 20;
            if (e != Errc::Ok) return 30 + int(e);
            return c.call(1).reply.status == 5 ? 0 : 40;
        };
    };
    // mkdtemp makes the folder 0700, which would stop the other user before the socket is reached.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    {
        Child refused(asNobody(65534));
        Server server(opt);
        server.handle(1, [](PendingCall c) { c.reply(5); });
        ASSERT_EQ(server.start(), Errc::Ok);
        // Has to follow start(), which creates the socket, and come before the child gets its go
        // byte.
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        refused.start();
        EXPECT_EQ(refused.wait(), 20);
        EXPECT_NE(logged().find("connection refused: pid"), std::string::npos) << logged();
        EXPECT_NE(logged().find("uid 65534"), std::string::npos) << logged();
        // And the server still serves its own user.
        Client own;
        ASSERT_EQ(own.connect(path), Errc::Ok);
        EXPECT_EQ(own.call(1).reply.status, 5);
    }
    {
        Child member(asNobody(65534));
        // The child is the same as before; only this option differs, so it alone turns the refusal
        // into an answer.
        opt.group = 65534;
        Server server(opt);
        server.handle(1, [](PendingCall c) { c.reply(5); });
        ASSERT_EQ(server.start(), Errc::Ok);
        member.start();
        EXPECT_EQ(member.wait(), 0);
    }
    {
        // With the socket left at its own mode, the file system keeps the other user out
        // before the server even sees it.
        Child outsider([this] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
            Client c;
            return c.connect(path, 3s) == Errc::System && errno == EACCES ? 0 : 1;
        });
        // Undoes the group set for the block above, which would otherwise let the outsider in.
        opt.group.reset();
        Server server(opt);
        ASSERT_EQ(server.start(), Errc::Ok);
        outsider.start();
        EXPECT_EQ(outsider.wait(), 0);
    }
}

TEST_F(RpcProcessTest, RacingClientsStartOneServerWhichEndsAfterTheLastClient) {
    const std::string record = dir + "/record";
    // Every client stays connected until all have been served, so one server must do.
    int up[2], release[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(release), 0);
    // Each child closes the pipe ends it does not use; a copy of release[1] kept here would hide
    // the end of file it waits for below.
    auto client = [&] {
        ::close(up[0]);
        ::close(release[1]);
        Client c;
        Errc e = connectOrStart(c, path, RPC_TEST_SERVER, {path, record}, 10s, dir + "/server.log");
        if (e != Errc::Ok) return 10 + int(e);
        auto r = c.call(2);
        if (!r.ok() || r.reply.payload.size() != 4) return 3;
        int32_t pid;
        std::memcpy(&pid, r.reply.payload.data(), 4);
        // Named after the client's own pid so that the parent can find it. The stream closes at
        // the end of this statement, so the file is complete before the byte on `up` reports it.
        std::ofstream(dir + "/pid." + std::to_string(::getpid())) << pid;
        (void)!::write(up[1], "u", 1);
        // Nothing is ever written to `release`: the read returns when the parent closes its end,
        // and until then `c` stays connected.
        char b;
        (void)!::read(release[0], &b, 1);
        return 0;
    };
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 4; ++i) children.push_back(std::make_unique<Child>(client));
    ::close(up[1]);
    ::close(release[0]);
    // All four exist before the first one starts, so they race to find no server.
    for (auto& c : children) c->start();
    int served = 0;
    char b;
    while (served < 4 && ::read(up[0], &b, 1) == 1) ++served;
    EXPECT_EQ(served, 4);
    ::close(release[1]);  // end of file releases them all
    ::close(up[0]);
    std::vector<pid_t> pids;
    for (auto& c : children) {
        // Taken before wait(), which clears it.
        pids.push_back(c->pid);
        EXPECT_EQ(c->wait(), 0);
    }
    // Read before the idle server adds its exit line, so a single line means a single start.
    auto rec = lines(record);
    ASSERT_EQ(rec.size(), 1u) << "more than one server started";
    // The pid is the text before the first blank: "4711 start" gives "4711".
    const std::string serverPid = rec[0].substr(0, rec[0].find(' '));
    EXPECT_EQ(rec[0], serverPid + " start");
    for (pid_t p : pids) {
        std::ifstream in(dir + "/pid." + std::to_string(p));
        std::string got;
        in >> got;
        EXPECT_EQ(got, serverPid);
    }
    // All clients gone: the server ends about one second later.
    auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return lines(record).size() == 2; }, 5s));
    auto after = std::chrono::steady_clock::now() - gone;
    EXPECT_EQ(lines(record)[1], serverPid + " exit");
    // Only an upper bound is checked: the clock here starts after the children were reaped, a
    // little later than the server lost its last client.
    EXPECT_LT(after, 3s);
    // Checked right after the exit line shows, so the socket must be removed before that line is
    // written.
    EXPECT_FALSE(std::filesystem::exists(path));

    // A new client then starts a new server.
    Client again;
    ASSERT_EQ(connectOrStart(again, path, RPC_TEST_SERVER, {path, record}, 10s), Errc::Ok);
    auto r = again.call(1, std::vector<uint8_t>{'o', 'k'});
    EXPECT_EQ(std::string(r.reply.payload.begin(), r.reply.payload.end()), "ok");
    again.close();
    // Start and exit of two servers make four lines. Waiting for the last one also lets the server
    // finish before TearDown removes its folder.
    ASSERT_TRUE(eventually([&] { return lines(record).size() == 4; }, 5s));
}

// The path lies in the test's fresh folder, so nothing exists there. StartFailed must come from
// the failed start, not from the 60 seconds running out.
TEST_F(RpcProcessTest, ActivationOfAMissingExecutableFailsPromptly) {
    Client c;
    auto t0 = std::chrono::steady_clock::now();
    // The time allowed is long, so "promptly" stands clear of a busy machine's slowness.
    EXPECT_EQ(connectOrStart(c, path, dir + "/no-such-server", {}, 60s), Errc::StartFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
}
