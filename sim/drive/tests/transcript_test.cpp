/*
 * Exercises Transcript, a bounded in-memory log of command lines, first alone and then attached to
 * a DriveModel. Lines enter through record() and can be read back from memory, from a file named
 * with writeTo(), or through a listener. The count keeps running after old lines are dropped, and
 * since() takes its positions from that count.
 */
#include "sim/transcript.h"
#include "sim/drive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace tunedeck::sim;
using namespace std::chrono_literals;

TEST(Transcript, KeepsLinesInOrderEscapedLimitedAndCounted) {
    Transcript t(3);
    t.record("VER");
    t.record("ILIM=500");
    t.record("a\rb\nc\x07");
    EXPECT_EQ(t.lines(), (std::vector<std::string>{"VER", "ILIM=500", "a\\rb\\nc\\x07"}));
    t.record("EN");
    EXPECT_EQ(t.lines(), (std::vector<std::string>{"ILIM=500", "a\\rb\\nc\\x07", "EN"}));
    EXPECT_EQ(t.count(), 4u);
    // Four lines have been recorded and the limit of 3 has dropped VER, so position 3 is the
    // fourth line, EN, not an index into the three kept.
    EXPECT_EQ(t.since(3), (std::vector<std::string>{"EN"}));
    EXPECT_EQ(t.since(0).size(), 3u);  // the dropped first line cannot come back
    EXPECT_EQ(t.since(4), std::vector<std::string>{});
    EXPECT_TRUE(t.contains("EN"));
    EXPECT_FALSE(t.contains("VER"));
    t.clear();
    EXPECT_EQ(t.count(), 0u);
    EXPECT_TRUE(t.lines().empty());
}

TEST(Transcript, FileGetsEveryLineAsItComesAndManyThreadsLoseNone) {
    // The process id keeps test processes running at the same time off each other's file.
    const std::string path = ::testing::TempDir() + "transcript." + std::to_string(::getpid());
    std::remove(path.c_str());
    Transcript t(10);
    ASSERT_EQ(t.writeTo(path), "");
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&t, k] {
            for (int i = 0; i < 50; ++i) t.record("T" + std::to_string(k) + " " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(t.count(), 200u);
    // The transcript is still open here, so the lines must have reached the file without waiting
    // for its destructor.
    std::ifstream in(path);
    std::string l;
    int n = 0;
    while (std::getline(in, l)) ++n;
    EXPECT_EQ(n, 200);
    std::remove(path.c_str());
    EXPECT_NE(t.writeTo("/nonexistent-dir/x"), "");
}

TEST(Transcript, WaitForSeesALineFromAnotherThread) {
    Transcript t;
    std::thread th([&] {
        std::this_thread::sleep_for(5ms);
        t.record("STOP");
    });
    EXPECT_TRUE(t.waitFor("STOP", 10s));
    th.join();
    EXPECT_FALSE(t.waitFor("NEVER", 1ms));
}

TEST(Transcript, DriveModelRecordsCommandsAndSetsWithItsPrefix) {
    auto t = std::make_shared<Transcript>();
    DriveModel d;
    d.execute("VER 2");  // before the hook: not recorded
    d.setTranscript(t, "A1 ");
    d.execute("ILIM=500");
    d.set("GV", "2000");
    // The name already holds an argument, so the value is joined with a space, where GV above gets
    // an equals sign.
    d.set("MIDISTX 4", "100");  // a command with arguments: the line the drive runs
    d.execute("BOGUS");
    d.setTranscript(nullptr);
    d.execute("EN");
    EXPECT_EQ(t->lines(),
              (std::vector<std::string>{"A1 ILIM=500", "A1 GV=2000", "A1 MIDISTX 4 100", "A1 BOGUS"}));
}

TEST(Transcript, ListenerSeesEachLineAsRecorded) {
    Transcript all;
    Transcript one(1);
    // The listener holds a reference to `all`, which is declared first and so outlives `one`. The
    // carriage return must come out escaped exactly once although the line passes through two
    // transcripts.
    one.setListener([&all](const std::string& line) { all.record("10.0.0.2 " + line); });
    one.record("?VER");
    one.record("a\rb");
    EXPECT_EQ(all.lines(), (std::vector<std::string>{"10.0.0.2 ?VER", "10.0.0.2 a\\rb"}));
}
