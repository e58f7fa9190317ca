/*
 * Checks the register window that a card side and a host side share, and the windows mapped from
 * device files. The SharedCard cases create a named segment, open it a second time as the host and
 * compare what each side reads, how many rings were counted and which accesses were refused; one
 * of them puts the host in a forked process. The DeviceRegion cases use ordinary temporary files
 * in place of device nodes, write through the window and then read the file back to see which byte
 * changed. Segments are named system objects, so the tests that create one unlink it at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/kernel.h"

using namespace tunedeck::kernel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
// The process id keeps test runs going on at the same time from meeting in one segment, and the
// tag separates the tests within a run.
std::string cardName(const char* tag) {
    return std::string("kt") + std::to_string(::getpid()) + "-" + tag;
}

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kernel-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Waits for one interrupt of `src`, at most `limit`.
bool waitOne(InterruptSource& src, std::chrono::milliseconds limit = 3000ms) {
    // The blocking wait runs on a second thread. A future from std::async joins that thread in its
    // destructor, so on a timeout the source must be woken first or leaving this function would
    // block.
    auto f = std::async(std::launch::async, [&] { return src.wait(); });
    if (f.wait_for(limit) != std::future_status::ready) {
        src.wake();
        f.get();
        return false;
    }
    return f.get();
}
} // namespace

TEST(SharedCard, NamesThatCouldPointElsewhereAreRefused) {
    // The list covers an empty name, path parts, a blank, a dot, bytes outside ASCII and a name of
    // 49 characters.
    for (const char* bad : {"", "../x", "a/b", "a b", "x.y", "\xC3\xA9",
                            "0123456789012345678901234567890123456789012345678"}) {
        NTSTATUS st = 0;
        EXPECT_EQ(SharedCard::create(bad, 1024, &st), nullptr) << bad;
        EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(SharedCard::open(bad, &st), nullptr);
        EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
    }
    EXPECT_TRUE(SharedCard::validName("card_0-A"));
    EXPECT_EQ(SharedCard::segmentName("c1"), "/tunedeck-card-c1-" + std::to_string(::geteuid()));
}

TEST(SharedCard, MissingSegmentAndForeignModeAreRefused) {
    const std::string name = cardName("mode");
    NTSTATUS st = 0;
    EXPECT_EQ(SharedCard::open(name, &st), nullptr);
    EXPECT_EQ(st, STATUS_NO_SUCH_DEVICE);
    auto card = SharedCard::create(name, 1024, &st);
    ASSERT_TRUE(card);
    // Linux shows POSIX shared memory as files under /dev/shm. The segment name brings its own
    // leading slash, so plain concatenation gives the path.
    const fs::path shm = "/dev/shm" + SharedCard::segmentName(name);
    struct stat sb {};
    ASSERT_EQ(::stat(shm.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    // Read permission for group and others is enough for open to refuse the segment, even though
    // the owner is still the same user.
    ASSERT_EQ(::chmod(shm.c_str(), 0644), 0);
    EXPECT_EQ(SharedCard::open(name, &st), nullptr);
    EXPECT_EQ(st, STATUS_ACCESS_DENIED);
    ::chmod(shm.c_str(), 0600);
    // The card side may come back: same size keeps the bytes, another size is refused.
    card->cardWindow()->write8(5, 0x42);
    // The first card object is still alive here, so this attaches to the existing segment; reading
    // 0x42 at offset 5 shows that it was not cleared.
    auto again = SharedCard::create(name, 1024, &st);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cardWindow()->read8(5), 0x42);
    EXPECT_EQ(SharedCard::create(name, 2048, &st), nullptr);
    EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
    SharedCard::unlink(name);
}

TEST(SharedCard, OutOfRangeAccessIsRefusedAndTraced) {
    std::vector<std::string> traced;
    setTraceSink([&](const std::string& s) { traced.push_back(s); });
    const std::string name = cardName("range");
    NTSTATUS st = 0;
    auto card = SharedCard::create(name, 1024, &st);
    ASSERT_TRUE(card);
    auto host = SharedCard::open(name, &st);
    ASSERT_TRUE(host);
    auto w = host->hostWindow();
    EXPECT_EQ(w->size(), 1024u);
    // Offset 1023 is the last valid byte of a 1024-byte window, so this pair must pass without
    // being counted as refused.
    WRITE_REGISTER_UCHAR(*w, 1023, 0x99);
    EXPECT_EQ(READ_REGISTER_UCHAR(*w, 1023), 0x99);
    w->write8(1024, 0x11);       // one past the end
    w->write8(0xFFFFFFFF, 0x11); // far out
    EXPECT_EQ(w->read8(1024), 0xFF);
    // Two refused writes and one refused read make 3; a refused read yields 0xFF.
    EXPECT_EQ(w->refusedAccesses(), 3u);
    // The bytes behind the window (the next segment page, if any) were never touched.
    EXPECT_EQ(card->cardWindow()->read8(1023), 0x99);
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_EQ(traced[0], "refused write at offset 0x400 outside the 1024-byte window");
    EXPECT_EQ(traced[2], "refused read at offset 0x400 outside the 1024-byte window");
    // The sink holds a reference to the local vector, so it has to be taken out before the vector
    // goes out of scope.
    setTraceSink({});
    SharedCard::unlink(name);
}

TEST(SharedCard, TwoProcessesShareTheWindowWithADoorbellEachWay) {
    const std::string name = cardName("fork");
    NTSTATUS st = 0;
    // The card: 2 KB, mailbox register 0x7FF rings it on a host write, 0x7FE on a host read.
    auto card = SharedCard::create(name, 2048, &st, {0x7FF}, {0x7FE});
    ASSERT_TRUE(card);
    // Made before the fork. A source counts only rings that come after its creation, so one made
    // later could miss the first ring of a fast child.
    auto cardIrq = card->cardInterrupt();
    auto cardWin = card->cardWindow();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code (10 open, 11 wait, 12 data), because a failed
    // expectation there would not reach the parent's results. It leaves with _exit so that the
    // test runner's cleanup is not run twice.
    if (pid == 0) {
        // The host process.
        ::alarm(10); // never outlive a failed parent
        NTSTATUS s = 0;
        auto host = SharedCard::open(name, &s);
        if (!host)
            ::_exit(10);
        auto irq = host->hostInterrupt();
        auto w = host->hostWindow();
        // Only rings made after the source was made count: ask for the first one now.
        w->write8(0x100, 0x01);
        // The data at 0x100 is written before the bell, since the card reads it as soon as it
        // wakes.
        w->write8(0x7FF, 0x90); // rings the card
        if (!irq->wait())
            ::_exit(11);
        if (w->read8(0x10) != 0x5A)
            ::_exit(12);
        w->write8(0x20, 0xA5);
        (void)w->read8(0x7FE); // acknowledges: rings the card
        ::_exit(0);
    }
    // The card waits for the host's mailbox write, answers with data and a ring.
    EXPECT_TRUE(waitOne(*cardIrq));
    EXPECT_EQ(cardWin->read8(0x100), 0x01);
    EXPECT_EQ(cardWin->read8(0x7FF), 0x90);
    EXPECT_EQ(card->writeRings(), 1u);
    // Same order the other way: the answer must be in place before the ring, because the host
    // checks 0x10 right after its wait.
    cardWin->write8(0x10, 0x5A);
    card->ringHost();
    EXPECT_TRUE(waitOne(*cardIrq)); // the acknowledging read
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(cardWin->read8(0x20), 0xA5);
    EXPECT_EQ(card->readRings(), 1u);
    // One ring from the mailbox write and one from the acknowledging read: 1 + 1 = 2.
    EXPECT_EQ(card->cardRings(), 2u);
    EXPECT_EQ(card->hostRings(), 1u);
    SharedCard::unlink(name);
}

// A card waiting on its doorbell itself: every ring counts whether or not the card asked
// to be woken by acknowledging reads, and a waiter is released by a ring or by a stop.
TEST(SharedCard, CardWaitsOnItsDoorbell) {
    const std::string name = cardName("door");
    NTSTATUS st = 0;
    auto card = SharedCard::create(name, 1024, &st, {0x3FF}, {0x3FE});
    ASSERT_TRUE(card);
    auto host = SharedCard::open(name, &st);
    ASSERT_TRUE(host);
    auto w = host->hostWindow();

    card->setQuietReads(true);
    // The wait compares the ring count with this earlier value, so a ring that comes between the
    // snapshot and the wait is still noticed. That is why the zero timeout below can succeed.
    uint32_t seen = card->cardRings();
    (void)w->read8(0x3FE);
    EXPECT_EQ(card->readRings(), 1u);
    EXPECT_TRUE(card->waitCardRing(seen, 0s)); // counted, though it woke nobody

    // Asking for wake-ups, then waiting: a read on another thread releases the wait.
    card->setQuietReads(false);
    // Taken before the reader thread starts; taken afterwards, it could already include the ring
    // being waited for.
    seen = card->cardRings();
    auto reader = std::async(std::launch::async, [&] { (void)w->read8(0x3FE); });
    EXPECT_TRUE(card->waitCardRing(seen, 10s));
    reader.get();
    seen = card->cardRings();
    auto writer = std::async(std::launch::async, [&] { w->write8(0x3FF, 0x90); });
    EXPECT_TRUE(card->waitCardRing(seen, 10s));
    writer.get();
    // By now there were two reads and one write on the ringing registers, so the total is 3.
    EXPECT_EQ(card->cardRings(), card->readRings() + card->writeRings());

    // A stop releases a waiter without a ring.
    seen = card->cardRings();
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        waiting = true;
        return card->waitCardRing(seen, 10s);
    });
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The flag is set just before the waiter enters its wait, so a single wake could come too
    // early and be lost. The wake is therefore repeated until the waiter returns or the deadline
    // passes.
    while (waiter.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
        if (waiting) card->wakeCardWaiters();
        std::this_thread::yield();
    }
    ASSERT_EQ(waiter.wait_for(0s), std::future_status::ready);
    // False tells a stop apart from a ring.
    EXPECT_FALSE(waiter.get());
    SharedCard::unlink(name);
}

TEST(SharedCard, HostInterruptThroughTheInterruptThread) {
    const std::string name = cardName("irq");
    NTSTATUS st = 0;
    auto card = SharedCard::create(name, 1024, &st);
    ASSERT_TRUE(card);
    auto host = SharedCard::open(name, &st);
    std::atomic<int> isr{0};
    InterruptConnection conn(host->hostInterrupt(), [&] {
        ++isr;
        return true;
    });
    // The four rings may come faster than the thread handles them; the test expects one routine
    // call for each, not one for the whole burst.
    for (int i = 0; i < 4; ++i)
        card->ringHost();
    auto end = std::chrono::steady_clock::now() + 3s;
    while (isr.load() < 4 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(isr.load(), 4);
    // No ring is pending now, so the interrupt thread is back in its wait. Disconnecting has to
    // release it promptly and not wait for another interrupt.
    const auto before = std::chrono::steady_clock::now();
    conn.disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    SharedCard::unlink(name);
}

TEST(DeviceRegion, MapsAFileRegionAndRefusesWhatDoesNotFit) {
    TempDir dir;
    const fs::path dev = dir.path / "region";
    writeFile(dev, std::string(8192, '\0'));
    NTSTATUS st = 0;
    // Maps the second 4096-byte page and starts the window 0x100 into it, which leaves 4096 - 256
    // = 3840 bytes. Window offset 0 is then file offset 4096 + 256 = 4352.
    auto w = mapDeviceRegion(dev, 4096, 4096, 0x100, &st);
    ASSERT_TRUE(w) << std::hex << st;
    EXPECT_EQ(w->size(), 4096u - 0x100);
    w->write8(0, 0xAB);
    // The window is released before the file is read back through ordinary file access.
    w.reset();
    std::ifstream in(dev, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(static_cast<uint8_t>(bytes[4096 + 0x100]), 0xAB);

    // Each row spoils one part of a request that would otherwise fit, so the status belongs to
    // that part. The last row asks for a region of zero length.
    struct Case {
        fs::path path;
        uint64_t fileOffset, length, windowOffset;
        NTSTATUS expected;
    } cases[] = {
        {dir.path / "missing", 0, 4096, 0, STATUS_NO_SUCH_DEVICE},
        {dev, 100, 4096, 0, STATUS_INVALID_PARAMETER},   // offset not page aligned
        {dev, 4096, 8192, 0, STATUS_INVALID_PARAMETER},  // past the end of the file
        {dev, 0, 4096, 4096, STATUS_INVALID_PARAMETER},  // window starts past the region
        {dev, 0, 0, 0, STATUS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapDeviceRegion(c.path, c.fileOffset, c.length, c.windowOffset, &st), nullptr);
        EXPECT_EQ(st, c.expected) << c.path << " " << c.fileOffset << " " << c.length;
    }
}

TEST(DeviceRegion, UioMapSizeComesFromSysfs) {
    TempDir dir;
    const fs::path dev = dir.path / "uio3";
    // UIO selects mapping N by a file offset of N pages, so map 1 lies in the second page and the
    // file needs two.
    writeFile(dev, std::string(2 * 4096, '\0'));
    NTSTATUS st = 0;
    // The last argument replaces the sysfs root, which lets the test build its own tree. The entry
    // is looked up under the device's file name, here uio3.
    EXPECT_EQ(mapUio(dev, 1, 0, &st, dir.path / "sys"), nullptr);
    EXPECT_EQ(st, STATUS_NO_SUCH_DEVICE); // no sysfs entry
    fs::create_directories(dir.path / "sys/uio3/maps/map1");
    writeFile(dir.path / "sys/uio3/maps/map1/size", "0x1000\n");
    auto w = mapUio(dev, 1, 0x10, &st, dir.path / "sys");
    ASSERT_TRUE(w) << std::hex << st;
    EXPECT_EQ(w->size(), 0x1000u - 0x10);
    // A size that is not a number is reported differently from a missing entry.
    writeFile(dir.path / "sys/uio3/maps/map1/size", "junk\n");
    EXPECT_EQ(mapUio(dev, 1, 0, &st, dir.path / "sys"), nullptr);
    EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
}

TEST(DeviceRegion, MmMapIoSpaceFindsTheCardsRange) {
    TempDir dir;
    const fs::path dev = dir.path / "bar0";
    writeFile(dev, std::string(0xDB000, '\0'));
    registerMemoryRange(0xFEB00000, 0xDB000, CardHardware{"file:" + dev.string(), 0, "poll"});
    NTSTATUS st = 0;
    // 0xDA000 + 0x1000 = 0xDB000, so this request ends exactly at the end of the range; the one of
    // 0x1001 bytes further down goes one byte beyond it.
    auto w = MmMapIoSpace(0xFEB00000 + 0xDA000, 0x1000, &st);
    ASSERT_TRUE(w) << std::hex << st;
    EXPECT_EQ(w->size(), 0x1000u);
    w->write8(0xE00, 1);
    w.reset();
    std::ifstream in(dev, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes[0xDA000 + 0xE00], 1);
    EXPECT_EQ(MmMapIoSpace(0xFEB00000 + 0xDA000, 0x1001, &st), nullptr); // past the range
    EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(MmMapIoSpace(0x1000, 0x10, &st), nullptr);
    EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
    // The registration outlives this test's objects, so it is taken back here; the same request
    // that succeeded before must now fail.
    unregisterCardHardware(0xFEB00000, 0);
    EXPECT_EQ(MmMapIoSpace(0xFEB00000 + 0xDA000, 0x1000, &st), nullptr);
}
