// The card in a child process on a shared window, the card engine in this one over the
// host side of the same window.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/kernel.h"
#include "sim/card.h"
#include "vlmc/adapter.h"

using namespace tunedeck;
using namespace std::chrono_literals;

namespace {

// Unpacked reply to one command. When the output is too short to hold a reply head, `type` stays 0
// and `text` empty, so a check for 'D' or 'E' fails.
struct Answer {
    vlmc::NTSTATUS status = 0;
    char type = 0;
    std::string text;
};

Answer execute(vlmc::Adapter& a, vlmc::OpenInstance& h, const std::string& cmd) {
    vlmc::_VLMC_COMMAND c{};
    c.OutputSize = 1000;
    c.CommandSize = static_cast<uint32_t>(cmd.size());
    // Copies at most one byte less than the field holds; as `c` starts zeroed, the string keeps
    // its NUL.
    std::strncpy(c.CommandString, cmd.c_str(), sizeof c.CommandString - 1);
    std::vector<uint8_t> in(sizeof c);
    std::memcpy(in.data(), &c, sizeof c);
    auto r = a.deviceControl(h, vlmc::IOCTL_VLMC_EXECUTE_COMMAND, in, 1000 + vlmc::kReplyHeadSize);
    Answer out;
    out.status = r.status;
    // This check keeps the fixed offsets below inside the output and the subtraction from
    // wrapping. For the text "3000" the output is 14 + 4 = 18 bytes, and 18 - 14 gives back the 4
    // characters.
    if (r.output.size() >= vlmc::kReplyHeadSize) {
        out.type = static_cast<char>(r.output[8]);
        // wAdapter, error code, type, output size (13 bytes), then the text; the head size
        // counts the text's NUL as well.
        out.text.assign(reinterpret_cast<const char*>(&r.output[13]), r.output.size() - vlmc::kReplyHeadSize);
    }
    return out;
}

// Waits for one byte on `fd` (bounded); 0 when none came.
char readByte(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    // A closed pipe also makes poll return 1, but read then gives 0 bytes. A child that dies
    // before reporting is therefore noticed at once, without waiting out the limit.
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::read(fd, &c, 1) == 1) return c;
    return 0;
}

// Waits for the child to end (bounded); kills it when it does not. Its exit status.
int reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        // WNOHANG keeps each look at the child from blocking, so the deadline holds. A child ended
        // by a signal has no exit code and gives -1.
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Outside the exit codes 0 to 255 and different from -1, so a hung child can be told from a
    // crashed one.
    return -2;
}

// The card process: reports 'r' once its window is up, then takes orders byte by byte
// ('a': an asynchronous message, 'q' or the parent gone: power off and remove the window).
struct CardProcess {
    pid_t pid = -1;
    int orders = -1;
    int ready = -1;

    CardProcess(const std::string& name, uint32_t size) {
        int o[2], r[2];
        EXPECT_EQ(::pipe(o), 0);
        EXPECT_EQ(::pipe(r), 0);
        // Only the calling thread lives on in the child, so the window and the card are built
        // after the fork, on the child's side.
        pid = ::fork();
        if (pid == 0) {
            ::close(o[1]);
            ::close(r[0]);
            // Exit codes tell the failures apart: 3 when the window can't be created, 4 when the
            // ready byte can't be written. The inner block matters because _exit runs no
            // destructors: the card and its window must go out of scope before the name is
            // unlinked.
            int code = 0;
            {
                uint32_t st = 0;
                auto window = sim::card::createSharedWindow(name, size, &st);
                // _exit skips the exit handlers and stdio buffers copied from the test process. No
                // 'r' is sent, so the parent's readByte returns 0.
                if (!window) ::_exit(3);
                sim::card::SimCard card(window);
                card.setResponder(sim::card::controllerResponder(std::make_shared<sim::ControllerCommands>()));
                char c = 'r';
                if (::write(r[1], &c, 1) != 1) code = 4;
                // read returns 0 once no write end is open, which is how the parent's death ends
                // the loop. That works only because the child closed its own copy of o[1] above.
                while (::read(o[0], &c, 1) == 1 && c != 'q')
                    if (c == 'a') card.sendAsync('D', "axis 1 fault");
            }
            kernel::SharedCard::unlink(name);
            ::_exit(code);
        }
        ::close(o[0]);
        ::close(r[1]);
        orders = o[1];
        ready = r[0];
    }
    void order(char c) { EXPECT_EQ(::write(orders, &c, 1), 1); }
    // Call it once and last, since it closes both pipe ends. Returns what reap gives: 0 for a card
    // that shut down in order.
    int quit() {
        order('q');
        ::close(orders);
        ::close(ready);
        return reap(pid, 5000ms);
    }
};

// Hands the completion from the adapter's callback to the waiting test. `m` guards the other
// fields, and `done` is set under the same lock as the results, so a waiter that sees it can read
// them.
struct Parked {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    vlmc::NTSTATUS status = 0;
    std::vector<uint8_t> out;
};

class SharedCardTest : public ::testing::TestWithParam<uint32_t> {};

} // namespace

TEST_P(SharedCardTest, TheEngineTalksToTheCardInAnotherProcess) {
    const uint32_t size = GetParam();
    // Process id and size keep parallel runs and the two parameter values from sharing a segment.
    const std::string name = "simcard-test-" + std::to_string(::getpid()) + "-" + std::to_string(size);
    CardProcess child(name, size);
    ASSERT_GT(child.pid, 0);
    // The child creates the segment, so opening it has to wait for this byte.
    ASSERT_EQ(readByte(child.ready, 5000ms), 'r');

    kernel::NTSTATUS st = 0;
    auto host = kernel::SharedCard::open(name, &st);
    ASSERT_TRUE(host) << std::hex << st;
    EXPECT_EQ(host->windowSize(), size);
    {
        // The adapter uses the window and the interrupt, so it is declared last and destroyed
        // first. The block ends all three before `host` is released.
        sim::card::SharedHostWindow window(host->hostWindow());
        sim::card::SharedHostInterrupt irq(host->hostInterrupt());
        vlmc::Adapter adapter(window, irq);
        ASSERT_EQ(adapter.VqcStartDevice(), vlmc::STATUS_SUCCESS);
        EXPECT_TRUE(adapter.cardDetected());
        EXPECT_EQ(adapter.info().ActualDpramSize, size);
        vlmc::NTSTATUS s = 0;
        auto h = adapter.VqcOpen(s);
        ASSERT_EQ(s, vlmc::STATUS_SUCCESS);

        auto ver = execute(adapter, *h, "?VER");
        EXPECT_EQ(ver.status, vlmc::STATUS_SUCCESS);
        EXPECT_EQ(ver.type, 'D');
        EXPECT_EQ(ver.text, "VLMC SIM 3.20");

        auto w = execute(adapter, *h, "WriteDriveVariable Axis=A1 Name=VLIM Value=3000");
        EXPECT_EQ(w.status, vlmc::STATUS_SUCCESS);
        EXPECT_EQ(w.text, "");
        auto r = execute(adapter, *h, "?DriveVariable(A1,VLIM)");
        EXPECT_EQ(r.type, 'D');
        EXPECT_EQ(r.text, "3000");
        // A2 was not written, so its unchanged 6000 shows that the write reached A1 alone.
        EXPECT_EQ(execute(adapter, *h, "?DriveVariable(A2,VLIM)").text, "6000");

        auto e = execute(adapter, *h, "?DriveVariable(A9,VLIM)");
        // A command the card refuses is still a completed request: the status is success and the
        // refusal shows in the type and text.
        EXPECT_EQ(e.status, vlmc::STATUS_SUCCESS);
        EXPECT_EQ(e.type, 'E');
        EXPECT_EQ(e.text, "Error 103: Unknown axis");

        // An asynchronous message completes a parked event request.
        ASSERT_EQ(adapter.deviceControl(*h, vlmc::IOCTL_VLMC_REGISTER, {}, 0).status, vlmc::STATUS_SUCCESS);
        Parked parked;
        // The callback captures `parked` by reference, so `parked` must stay alive until the
        // request completes.
        auto pending = adapter.deviceControl(*h, vlmc::IOCTL_VLMC_GET_EVENT, {}, 709, -1, 7,
                                             [&](vlmc::NTSTATUS s2, std::vector<uint8_t> out) {
                                                 std::lock_guard<std::mutex> g(parked.m);
                                                 parked.status = s2;
                                                 parked.out = std::move(out);
                                                 parked.done = true;
                                                 parked.cv.notify_all();
                                             });
        ASSERT_EQ(pending.status, vlmc::STATUS_PENDING);
        // Ordered only after the request is known to be pending, so its completion must come from
        // this message.
        child.order('a');
        {
            std::unique_lock<std::mutex> lk(parked.m);
            // The predicate covers a callback that ran before the wait began, as well as spurious
            // wakeups.
            ASSERT_TRUE(parked.cv.wait_for(lk, 3s, [&] { return parked.done; }));
        }
        EXPECT_EQ(parked.status, vlmc::STATUS_SUCCESS);
        ASSERT_EQ(parked.out.size(), sizeof(vlmc::_VLMC_EVENT));
        vlmc::_VLMC_EVENT ev;
        std::memcpy(&ev, parked.out.data(), sizeof ev);
        EXPECT_EQ(ev.chMessageType, 'D');
        // The event's length counts the NUL: 12 characters plus 1 make 13 bytes.
        EXPECT_EQ(std::string(ev.Buffer, ev.wLength), std::string("axis 1 fault") + '\0');

        // Still in step after the event.
        EXPECT_EQ(execute(adapter, *h, "?VER").text, "VLMC SIM 3.20");
        adapter.VqcClose(h);
        adapter.VqcStopDevice();
    }
    // The host rang the card through its two registers only.
    EXPECT_GT(host->writeRings(), 0u);
    EXPECT_GT(host->readRings(), 0u);
    EXPECT_EQ(host->cardRings(), host->writeRings() + host->readRings());
    host.reset();

    EXPECT_EQ(child.quit(), 0);
    // The child unlinked the name before exiting, so the same open that worked earlier now finds
    // nothing.
    EXPECT_FALSE(kernel::SharedCard::open(name, &st));
    EXPECT_EQ(st, kernel::STATUS_NO_SUCH_DEVICE);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SharedCardTest, ::testing::Values(1024u, 2048u));

// Without another process: the shared window's host view serves the card's own window().
TEST(SharedCard, TheCardsWindowIsAHostViewOfTheSegment) {
    const std::string name = "simcard-view-" + std::to_string(::getpid());
    auto shared = sim::card::createSharedWindow(name, 2048);
    ASSERT_TRUE(shared);
    {
        sim::card::SimCard card(shared);
        EXPECT_EQ(card.window().size(), 2048u);
        EXPECT_EQ(card.window().read8(2), card.window().read8(0) + card.window().read8(1) + 1);
        // The host posts a NULL answer: the card takes it and clears the handshake bit.
        const auto before = shared->writeRings();
        // The data byte goes in before the handshake byte, since the second write announces the
        // post. The two writes together ring the card once. 0x50 contains the handshake bit 0x10.
        card.window().write8(2048 - 7, 0x50);
        card.window().write8(2048 - 1, 0x50);
        EXPECT_EQ(shared->writeRings(), before + 1);
        const auto end = std::chrono::steady_clock::now() + 2s;
        // The card takes the post in its own time here, so the bit is polled for up to 2 s; the
        // check after the loop decides.
        while ((card.window().read8(2048 - 1) & 0x10) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(card.window().read8(2048 - 1) & 0x10, 0);
        auto log = card.hostLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, vlmc::NULL_Y);
    }
    EXPECT_EQ(sim::card::createSharedWindow(name, 1000), nullptr);
    kernel::SharedCard::unlink(name);
}
