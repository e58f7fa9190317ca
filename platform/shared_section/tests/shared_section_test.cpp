/*
 * Tests a named shared-memory block that several processes open, lock and use for tables of
 * per-process slots. The fixture gives each test its own block name and removes the object before
 * and after. The multi-process cases fork a child that opens the same name itself; single bytes
 * over pipes fix the order of steps, and the child's exit code tells which step failed. Other
 * cases cover process identity, blocks refused for size, layout or permissions, and a block its
 * creator left unfinished.
 */
#include "platform/shared_section.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

using namespace tunedeck::shm;

namespace {

// A layout like the device library's handler table: 5 rows, each a controller name and
// 10 handler windows, every window slot stamped with the process that put it there.
struct HandlerSlot {
    SlotOwner owner;
    uint32_t window;
    uint32_t pad;
};
struct HandlerRow {
    char name[30];
    // The 30 name bytes and these 2 make 32, which keeps the slots on an 8-byte boundary within
    // the row.
    char pad[2];
    HandlerSlot slots[10];
};
struct HandlerTable {
    HandlerRow rows[5];
};

struct Counter {
    uint64_t value;
    int32_t writer;
    int32_t pad;
};

class SharedSectionTest : public ::testing::Test {
protected:
    std::string name;
    void SetUp() override {
        name = std::string("test-") + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // An object left under this name would make the first open attach instead of create, and
        // tests that expect created() or zeroed data would fail.
        Section::remove(name);
    }
    void TearDown() override { Section::remove(name); }
};

// Runs `body` in a forked child; the child's exit code is what body returns.
template <class F>
pid_t forkChild(F body) {
    pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent, and keeps the child
    // out of TearDown, which would remove the name the parent still uses.
    if (pid == 0) ::_exit(body());
    return pid;
}

// Reaps the child. -1 stands for an end by signal and cannot be mistaken for an exit code, as
// those are 0 to 255.
int waitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Blocks until a byte arrives. End-of-file and read errors both give 0, so a message must be a
// non-zero character.
char readByte(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : 0;
}

// Returns void because a failing ASSERT_EQ leaves the function with a plain return.
void writeByte(int fd, char c) { ASSERT_EQ(::write(fd, &c, 1), 1); }

} // namespace

TEST_F(SharedSectionTest, NamesArePerUserAndChecked) {
    EXPECT_EQ(Section::objectName("vqapi32"), "/tunedeck-vqapi32-" + std::to_string(::geteuid()));
    for (const char* bad : {"", "a/b", "..", "x y", "semi;colon"}) {
        std::string err;
        EXPECT_EQ(Section::open({bad, 16, 0}, &err), nullptr) << bad;
        EXPECT_NE(err.find("is not allowed"), std::string::npos) << err;
    }
}

TEST_F(SharedSectionTest, FirstOpenerCreatesZeroFilledOthersAttach) {
    auto a = SharedSection<HandlerTable>::open(name, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->created());
    const auto* bytes = reinterpret_cast<const unsigned char*>(&a->data());
    // Goes over raw bytes so that padding is checked as well as the named fields.
    for (size_t i = 0; i < sizeof(HandlerTable); ++i) ASSERT_EQ(bytes[i], 0) << i;

    struct stat st{};
    int fd = ::shm_open(Section::objectName(name).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    // The mask drops the file-type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    a->data().rows[2].slots[3].window = 0x10001;
    auto b = SharedSection<HandlerTable>::open(name, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->created());
    EXPECT_EQ(b->data().rows[2].slots[3].window, 0x10001u);
    EXPECT_NE(&a->data(), &b->data()); // two mappings of one block
}

TEST_F(SharedSectionTest, TwoProcessesSeeEachOthersWrites) {
    auto s = SharedSection<Counter>::open(name);
    ASSERT_NE(s, nullptr);
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t child = forkChild([&] {
        // The child maps the block by name on its own.
        auto c = SharedSection<Counter>::open(name);
        // The parent opened the block before the fork, so the child must attach rather than
        // create.
        if (!c || c->created()) return 1;
        // Waits until the parent has stored 41, which puts the unlocked read below in a fixed
        // order.
        if (readByte(toChild[0]) != 'w') return 2;
        if (c->data().value != 41) return 3;
        if (c->lock() != LockResult::Acquired) return 4;
        c->data().value = 42;
        c->data().writer = ::getpid();
        c->unlock();
        writeByte(toParent[1], 'd');
        return 0;
    });
    s->data().value = 41;
    writeByte(toChild[1], 'w');
    EXPECT_EQ(readByte(toParent[0]), 'd');
    EXPECT_EQ(waitExit(child), 0);
    {
        Section::Guard g(s->section());
        ASSERT_TRUE(g);
        // The child unlocked before it exited, so its end must not be reported as a holder's
        // death.
        EXPECT_FALSE(g.ownerDied());
        EXPECT_EQ(s->data().value, 42u);
        EXPECT_EQ(s->data().writer, child);
    }
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST_F(SharedSectionTest, HolderKilledWhileLockedIsReportedToTheNextLocker) {
    auto s = SharedSection<Counter>::open(name);
    ASSERT_NE(s, nullptr);
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t child = forkChild([&] {
        auto c = SharedSection<Counter>::open(name);
        if (!c || c->lock() != LockResult::Acquired) return 1;
        c->data().value = 7; // half-way through an update
        writeByte(toParent[1], 'l');
        for (;;) ::pause();
    });
    // Once 'l' arrives the child holds the lock and has stored 7, so the kill hits it inside the
    // update.
    ASSERT_EQ(readByte(toParent[0]), 'l');
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    {
        Section::Guard g(s->section());
        ASSERT_TRUE(g);
        // The lock is held here all the same; ownerDied() adds that the data may be half written,
        // and the 7 is still there for the new holder to repair.
        EXPECT_TRUE(g.ownerDied());
        EXPECT_EQ(s->data().value, 7u);
        s->data().value = 0; // repaired
    }
    // Usable as normal afterwards.
    EXPECT_EQ(s->lock(), LockResult::Acquired);
    s->unlock();
    ::close(toParent[0]);
    ::close(toParent[1]);
}

TEST_F(SharedSectionTest, LockingTwiceFromOneThreadFailsInsteadOfHanging) {
    auto s = SharedSection<Counter>::open(name);
    ASSERT_EQ(s->lock(), LockResult::Acquired);
    EXPECT_EQ(s->lock(), LockResult::Failed);
    // One unlock is enough, since the second attempt took nothing.
    s->unlock();
}

TEST_F(SharedSectionTest, SlotsOfExitedProcessesAreCleaned) {
    auto s = SharedSection<HandlerTable>::open(name, 1);
    ASSERT_NE(s, nullptr);
    std::span<HandlerSlot> row0(s->data().rows[0].slots);
    {
        Section::Guard g(s->section());
        HandlerSlot* mine = claimSlot(row0);
        ASSERT_EQ(mine, &row0[0]);
        mine->window = 0x100;
    }
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t child = forkChild([&] {
        auto c = SharedSection<HandlerTable>::open(name, 1);
        if (!c) return 1;
        Section::Guard g(c->section());
        HandlerSlot* slot = claimSlot(std::span<HandlerSlot>(c->data().rows[0].slots));
        // Slot 0 belongs to the living parent, so the claim must move on to slot 1.
        if (slot != &c->data().rows[0].slots[1]) return 2;
        slot->window = 0x200;
        return 0;
    });
    // The pipe reads end-of-file once the child has ended. It is not reaped yet: a zombie
    // is as dead as a reaped process.
    ::close(toParent[1]);
    EXPECT_EQ(readByte(toParent[0]), 0);
    // End-of-file can come slightly before the process counts as dead, so this polls in 1 ms
    // steps, up to 20000 times or about 20 seconds.
    for (int i = 0; i < 20000 && processAlive(row0[1].owner); ++i) ::usleep(1000);
    // Death alone clears nothing: pid and window stay until cleanDeadSlots runs.
    EXPECT_EQ(row0[1].owner.pid, child);
    EXPECT_EQ(row0[1].window, 0x200u);
    {
        Section::Guard g(s->section());
        EXPECT_EQ(cleanDeadSlots(row0), 1u);
    }
    EXPECT_TRUE(row0[1].owner.empty());
    EXPECT_EQ(row0[1].window, 0u);
    EXPECT_EQ(row0[0].window, 0x100u); // our own slot stays
    // Reaped only now, so the cleaning above met a zombie, whose pid cannot go to a new process
    // meanwhile.
    EXPECT_EQ(waitExit(child), 0);
    {
        Section::Guard g(s->section());
        EXPECT_EQ(cleanDeadSlots(row0), 0u);
        EXPECT_EQ(releaseOwnSlots(row0), 1u);
    }
    EXPECT_TRUE(row0[0].owner.empty());
    ::close(toParent[0]);
}

TEST(ProcessIdentity, ReusedPidIsNotMistakenForItsOwner) {
    SlotOwner me = currentProcess();
    EXPECT_EQ(me.pid, ::getpid());
    // processStartTime gives 0 for a process that does not exist, so a living one must have
    // another value.
    EXPECT_NE(me.startTime, 0u);
    EXPECT_TRUE(processAlive(me));
    SlotOwner impostor = me;
    impostor.startTime += 1; // same pid, another process's start
    EXPECT_FALSE(processAlive(impostor));
    EXPECT_FALSE(processAlive(SlotOwner{}));
    // This pid lies far above the largest one Linux hands out, so no process can have it.
    EXPECT_FALSE(processAlive(SlotOwner{0x7FFFFFF0, 0, 1}));
    EXPECT_EQ(processStartTime(0x7FFFFFF0), 0u);
}

TEST_F(SharedSectionTest, MismatchedSizeOrLayoutIsRefused) {
    auto a = Section::open({name, 350, 1});
    ASSERT_NE(a, nullptr);
    std::string err;
    EXPECT_EQ(Section::open({name, 400, 1}, &err), nullptr);
    EXPECT_EQ(err, "shared section " + Section::objectName(name) +
                       " holds 350 data bytes of layout 1, this program expects 400 bytes of "
                       "layout 1");
    EXPECT_EQ(Section::open({name, 350, 2}, &err), nullptr);
    EXPECT_NE(err.find("expects 350 bytes of layout 2"), std::string::npos) << err;
    // A matching open still succeeds, so the two refusals left the block usable.
    EXPECT_NE(Section::open({name, 350, 1}, &err), nullptr);
}

TEST_F(SharedSectionTest, AnObjectOpenToOthersIsRefused) {
    std::string obj = Section::objectName(name);
    int fd = ::shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // fchmod sets the mode exactly, whereas the mode given to shm_open is cut down by the umask.
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    std::string err;
    EXPECT_EQ(Section::open({name, 16, 0}, &err), nullptr);
    EXPECT_NE(err.find("belongs to another user or is open to others"), std::string::npos) << err;
}

TEST_F(SharedSectionTest, ABlockWhoseCreatorNeverFinishedIsReported) {
    // The creator claimed the name and died before sizing it.
    int fd = ::shm_open(Section::objectName(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Opening an unsized block waits for its creator. The wait runs on the installed clock, so the
    // three seconds checked below pass in virtual time.
    tunedeck::clock::VirtualClock vc;
    tunedeck::clock::ScopedClock use(vc);
    std::string err;
    EXPECT_EQ(Section::open({name, 16, 0}, &err), nullptr);
    EXPECT_NE(err.find("was never initialised"), std::string::npos) << err;
    EXPECT_GE(vc.elapsed(), std::chrono::seconds(3));
    // Removing it lets the next opener start afresh.
    EXPECT_TRUE(Section::remove(name));
    auto s = Section::open({name, 16, 0}, &err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_TRUE(s->created());
}
