// The handler table shared between processes: which handler window receives the messages
// of which Ethernet controller, whatever the order of creation, with several processes at
// once, and with the slots of processes that died cleaned away.
#include "api_fixture.h"

#include "vqapi/async_delivery.h"

#include "platform/handles.h"
#include "platform/winmsg.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

using namespace vqtest;
namespace winmsg = tunedeck::winmsg;
namespace shm = tunedeck::shm;
using tunedeck::vqapi::HandlerTableLayout;
using tunedeck::vqapi::HandlerTableRow;

namespace {

// Each lParam is a global handle that the test owns until VQAsyncGetMessage takes it. TearDown
// frees whatever is still listed here.
std::vector<winmsg::MSG> received;

winmsg::LRESULT handlerProc(winmsg::HWND h, winmsg::UINT m, winmsg::WPARAM w, winmsg::LPARAM l) {
    if (m == WM_VQ_ASYNC_MESSAGE) {
        received.push_back({h, m, w, l});
        return 0;
    }
    return winmsg::DefWindowProc(h, m, w, l);
}

// Registers the class on every call and ignores the result, so a second window or a forked child
// needs no setup of its own.
winmsg::HWND makeHandler() {
    winmsg::RegisterClass("VqapiTableHandler", &handlerProc);
    return winmsg::CreateWindow("VqapiTableHandler", "handler");
}

VQHANDLE ethernet(const std::string& ip) {
    return VQCreateController(VQ_PRODUCT_CONTROLLER, ("E" + ip).c_str(), VQ_COMM_ETHERNET, 0,
                              ("IP:" + ip).c_str());
}

// One filled slot with its row's name beside it; the defaulted comparison lets whole tables be
// compared as vectors.
struct Entry {
    std::string row;
    int32_t pid;
    uint32_t window;
    bool operator==(const Entry&) const = default;
};

// Every filled slot of the shared table, as another process sees it.
std::vector<Entry> tableEntries() {
    auto t = shm::SharedSection<HandlerTableLayout>::open(TempHome::handlerTableName(),
                                                          tunedeck::vqapi::kHandlerTableLayoutTag);
    // A missing section fails the test but still returns an empty list, so callers must check the
    // size before they index.
    EXPECT_NE(t, nullptr);
    std::vector<Entry> out;
    if (!t) return out;
    // Held for the whole walk, so that a process registering at the same time cannot change the
    // slots while they are copied.
    shm::Section::Guard g(t->section());
    for (const HandlerTableRow& row : t->data().rows)
        for (const auto& s : row.slots)
            if (s.pid != 0) out.push_back({std::string(row.name, strnlen(row.name, 30)), s.pid, s.window});
    // Sorted by row name, since the place of a row in the table depends on the order of
    // registration.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.row < b.row; });
    return out;
}

// Lists names even where no slot is filled, which shows whether a row was really given back or
// only emptied. A section that does not exist counts as no rows, without a failure.
std::vector<std::string> rowNames() {
    auto t = shm::SharedSection<HandlerTableLayout>::open(TempHome::handlerTableName(),
                                                          tunedeck::vqapi::kHandlerTableLayoutTag);
    std::vector<std::string> out;
    if (!t) return out;
    for (const HandlerTableRow& row : t->data().rows)
        if (row.name[0]) out.emplace_back(row.name, strnlen(row.name, 30));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class HandlerTable : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        received.clear();
        handler = makeHandler();
        ASSERT_NE(handler, 0u);
        me = ::getpid();
    }
    void TearDown() override {
        // The library ends first and the queue is pumped afterwards, while the window still
        // exists, so late messages also reach received and their memory is freed.
        ApiTest::TearDown();
        winmsg::ProcessPendingMessages();
        for (auto& m : received) tunedeck::handles::globalFree(static_cast<VQHGLOBAL>(m.lParam));
        winmsg::DestroyWindow(handler);
    }
    winmsg::HWND handler = 0;
    int32_t me = 0;
};

// Both passes run in one process, so each must leave the table empty for the next.
TEST_F(HandlerTable, EveryPairIsRegisteredWhateverTheOrder) {
    // handler first, controllers after, and the other way round
    for (bool handlerFirst : {true, false}) {
        SCOPED_TRACE(handlerFirst);
        if (handlerFirst) {
            EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
        }
        VQHANDLE a = ethernet("10.0.0.1");
        VQHANDLE b = ethernet("10.0.0.2");
        ASSERT_TRUE(a && b);
        if (!handlerFirst) {
            EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
        }
        EXPECT_EQ(tableEntries(), (std::vector<Entry>{{"IP:10.0.0.1", me, handler},
                                                      {"IP:10.0.0.2", me, handler}}));
        // Setting the handler again registers nothing twice.
        EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
        EXPECT_EQ(tableEntries().size(), 2u);
        // A destroyed controller's row goes.
        EXPECT_EQ(VQDestroyDevice(a), 0u);
        EXPECT_EQ(tableEntries(), (std::vector<Entry>{{"IP:10.0.0.2", me, handler}}));
        // The name has to go along with the slot, or the row would stay taken.
        EXPECT_EQ(rowNames(), std::vector<std::string>{"IP:10.0.0.2"});
        EXPECT_EQ(VQDestroyDevice(b), 0u);
        EXPECT_TRUE(tableEntries().empty());
        // Without this the second pass would create its controllers with a handler already set and
        // repeat the first order.
        EXPECT_EQ(VQAsyncSetHandler(0), 0u);
    }
}

TEST_F(HandlerTable, ANewHandlerReplacesTheOldAndTerminateLeaves) {
    ethernet("10.0.0.1");
    EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
    winmsg::HWND other = makeHandler();
    EXPECT_EQ(VQAsyncSetHandler(other), 0u);
    // A single entry shows that the new window took over the old one's slot and was not added
    // beside it.
    EXPECT_EQ(tableEntries(), (std::vector<Entry>{{"IP:10.0.0.1", me, other}}));
    EXPECT_EQ(VQTerminate(), 0u);
    EXPECT_TRUE(tableEntries().empty());
    EXPECT_TRUE(rowNames().empty());
    winmsg::DestroyWindow(other);
    // The fixture's TearDown expects a library context, which VQTerminate has just removed.
    ASSERT_EQ(VQInitialize(), 0u);
}

TEST_F(HandlerTable, MessagesGoOnlyToTheHandlerRegisteredForTheController) {
    ethernet("10.0.0.1");
    EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
    using tunedeck::vqapi::postControllerMessage;
    EXPECT_TRUE(postControllerMessage("IP:10.0.0.1", "Axis fault\r\n", 'E'));
    EXPECT_FALSE(postControllerMessage("IP:10.0.0.2", "not ours", 'E'));
    EXPECT_FALSE(postControllerMessage("IP:10.0.0.", "a prefix is not the name", 'E'));
    winmsg::ProcessPendingMessages();
    // Of the three posts only the first had a registered row, so exactly one message may arrive.
    ASSERT_EQ(received.size(), 1u);
    char text[100];
    char type = 0;
    EXPECT_EQ(VQAsyncGetMessage(static_cast<VQHGLOBAL>(received[0].lParam), text, sizeof text, &type),
              0u);
    // The handle was given up to VQAsyncGetMessage; leaving it listed would make TearDown free it
    // a second time.
    received.clear();
    // The trailing CR and LF of the posted text are gone.
    EXPECT_STREQ(text, "Axis fault");
    EXPECT_EQ(type, 'E');
    EXPECT_EQ(VQAsyncEnableMessages(0), 0u);
    // The row is still registered, but with messages switched off the post is refused.
    EXPECT_FALSE(postControllerMessage("IP:10.0.0.1", "off", 'E'));
}

TEST_F(HandlerTable, AFullTableHasItsOwnError) {
    EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
    std::vector<VQHANDLE> five;
    for (int i = 1; i <= 5; ++i) five.push_back(ethernet("10.0.1." + std::to_string(i)));
    ASSERT_EQ(std::count(five.begin(), five.end(), 0u), 0);
    // The sixth controller is made all the same; its pair finds no row.
    VQHANDLE sixth = ethernet("10.0.1.6");
    EXPECT_NE(sixth, 0u);
    // Each of the five rows holds one controller, so the sixth leaves the table as it was.
    EXPECT_EQ(tableEntries().size(), 5u);
    // Setting the same handler again retries the pairs that are not registered yet, which is how
    // the failure at creation becomes visible.
    EXPECT_EQ(VQAsyncSetHandler(handler), VQ_ERROR_HANDLER_TABLE_FULL);
    char text[100];
    EXPECT_EQ(VQErrorGetMessage(VQ_ERROR_HANDLER_TABLE_FULL, text, sizeof text), 0u);
    EXPECT_STREQ(text, "Asynchronous message handler table is full");
    // Room again once a controller goes.
    EXPECT_EQ(VQDestroyDevice(five[0]), 0u);
    EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
    auto entries = tableEntries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.back().row, "IP:10.0.1.6");
}

TEST_F(HandlerTable, AddToEthernetTableTakesASlotOfRowZero) {
    EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
    // The return value is 0 with and without a context, so only the table's contents show whether
    // the call did anything.
    EXPECT_EQ(VQAddToEthernetTable(7, "IP:10.0.5.1"), 0);
    EXPECT_EQ(tableEntries(), (std::vector<Entry>{{"IP:10.0.5.1", me, handler}}));
    EXPECT_TRUE(tunedeck::vqapi::postControllerMessage("IP:10.0.5.1", "x", 'M'));
    EXPECT_EQ(VQTerminate(), 0u);
    EXPECT_TRUE(tableEntries().empty());
    EXPECT_EQ(VQAddToEthernetTable(7, "IP:10.0.5.1"), 0); // no context
    ASSERT_EQ(VQInitialize(), 0u);
}

// ---- several processes --------------------------------------------------------------------

namespace {

// A forked process using the library on its own; the test talks to it over two pipes.
class Child {
public:
    // Runs body in the forked process with this same object; the int it returns becomes the exit
    // code that wait() reports.
    template <class F>
    explicit Child(F body) {
        // Both pipes must exist before the fork so that each side inherits them. Each side then
        // closes the ends it does not use, which lets receive() see end of file when the child
        // dies instead of blocking.
        if (::pipe(toChild_) != 0 || ::pipe(toParent_) != 0) ADD_FAILURE() << "pipe";
        pid_ = ::fork();
        // The child leaves through _exit, so it never returns into the test runner and runs none
        // of the exit handlers inherited from the parent.
        if (pid_ == 0) {
            ::close(toChild_[1]);
            ::close(toParent_[0]);
            in_ = toChild_[0];
            out_ = toParent_[1];
            ::_exit(body(*this));
        }
        ::close(toChild_[0]);
        ::close(toParent_[1]);
        in_ = toParent_[0];
        out_ = toChild_[1];
    }
    ~Child() {
        ::close(in_);
        ::close(out_);
        // A test that stops at a failed assertion still leaves no process behind.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    void send(char c) {
        if (::write(out_, &c, 1) != 1) ADD_FAILURE() << "write";
    }
    // Blocks until a byte comes. 0 means that the other side has gone or the read failed, so it
    // cannot serve as a message.
    char receive() {
        char c = 0;
        return ::read(in_, &c, 1) == 1 ? c : 0;
    }
    // Gives the exit code, or -1 for a child ended by a signal, as after kill().
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        // A killed process keeps its pid until it is reaped, and would still look alive to a check
        // by pid.
        wait();
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int toChild_[2] = {-1, -1}, toParent_[2] = {-1, -1};
    // Set on each side to its own ends, so send() and receive() work alike in parent and child.
    int in_ = -1, out_ = -1;
    bool reaped_ = false;
};

// In the child: the library, a handler window and one Ethernet controller at `ip`; reports
// its window and waits for 'q' before terminating.
int registeredChild(Child& c, const std::string& ip) {
    // Each step has its own exit code, so the parent's check of wait() tells which one failed.
    if (VQInitialize() != 0) return 1;
    winmsg::HWND h = makeHandler();
    if (!h || !ethernet(ip)) return 2;
    if (VQAsyncSetHandler(h) != 0) return 3;
    // Sent only after registration, so receiving it means the row is filled. One char carries just
    // the low seven bits: a window 0x10005 is sent as 5, and the parent masks the same way.
    c.send(static_cast<char>(h & 0x7F));
    if (c.receive() != 'q') return 4;
    return VQTerminate() == 0 ? 0 : 5;
}

} // namespace

// The parent never initialises the library here, so every entry comes from a child. The home is
// made before the forks and shared by them.
class HandlerTableProcesses : public ::testing::Test {
protected:
    TempHome home;
};

TEST_F(HandlerTableProcesses, TwoProcessesForTwoControllers) {
    Child a([](Child& c) { return registeredChild(c, "10.0.2.1"); });
    Child b([](Child& c) { return registeredChild(c, "10.0.2.2"); });
    // Waiting for both bytes ensures that both rows are filled before the table is read.
    const char wa = a.receive(), wb = b.receive();
    ASSERT_TRUE(wa && wb);
    auto entries = tableEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].row, "IP:10.0.2.1");
    EXPECT_EQ(entries[0].pid, a.pid());
    EXPECT_EQ(entries[0].window & 0x7F, static_cast<uint32_t>(wa));
    EXPECT_EQ(entries[1].row, "IP:10.0.2.2");
    EXPECT_EQ(entries[1].pid, b.pid());
    EXPECT_EQ(entries[1].window & 0x7F, static_cast<uint32_t>(wb));
    a.send('q');
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(tableEntries(), (std::vector<Entry>{{"IP:10.0.2.2", b.pid(), entries[1].window}}));
    b.send('q');
    EXPECT_EQ(b.wait(), 0);
    EXPECT_TRUE(tableEntries().empty());
    EXPECT_TRUE(rowNames().empty());
}

TEST_F(HandlerTableProcesses, AKilledProcessesSlotsAreCleanedOnAttach) {
    Child killed([](Child& c) { return registeredChild(c, "10.0.3.1"); });
    ASSERT_NE(killed.receive(), 0);
    killed.kill();
    // SIGKILL gave the child no chance to run VQTerminate.
    EXPECT_EQ(tableEntries().size(), 1u); // left behind
    Child next([](Child& c) { return registeredChild(c, "10.0.3.2"); });
    ASSERT_NE(next.receive(), 0);
    auto entries = tableEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].pid, next.pid());
    EXPECT_EQ(rowNames(), std::vector<std::string>{"IP:10.0.3.2"});
    next.send('q');
    EXPECT_EQ(next.wait(), 0);
}

// The dead process's row takes one of the five, and the filler needs all five. Cleaning at attach
// cannot help, because the filler attached before the other process existed.
TEST_F(HandlerTableProcesses, AKilledProcessesSlotsAreCleanedWhenTheTableIsFull) {
    // This one attaches first, while the other is alive.
    Child filler([](Child& c) {
        if (VQInitialize() != 0) return 1;
        winmsg::HWND h = makeHandler();
        if (VQAsyncSetHandler(h) != 0) return 2;
        c.send('a');
        if (c.receive() != 'f') return 3;
        for (int i = 1; i <= 5; ++i)
            if (!ethernet("10.0.4." + std::to_string(i))) return 4;
        // 'k' means that every pair found a row, so the dead slot was reclaimed.
        c.send(VQAsyncSetHandler(h) == 0 ? 'k' : 'x');
        if (c.receive() != 'q') return 5;
        return VQTerminate() == 0 ? 0 : 6;
    });
    ASSERT_EQ(filler.receive(), 'a');
    Child killed([](Child& c) { return registeredChild(c, "10.0.4.9"); });
    ASSERT_NE(killed.receive(), 0);
    killed.kill();
    filler.send('f');
    EXPECT_EQ(filler.receive(), 'k');
    auto entries = tableEntries();
    EXPECT_EQ(entries.size(), 5u);
    for (const auto& e : entries) EXPECT_EQ(e.pid, filler.pid()) << e.row;
    filler.send('q');
    EXPECT_EQ(filler.wait(), 0);
}
