/*
 * Checks where log lines go, which of them the threshold drops, and that writes from several
 * threads stay whole. A Capture takes the sink's place for its lifetime, so the tests write and
 * then read the lines back from it. Sink and threshold belong to the whole process, so a test that
 * changes either puts it back.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tunedeck;

TEST(Log, CaptureGetsLevelComponentAndTextAndRestoresThePreviousSink) {
    std::vector<std::string> outer;
    // Refers to the local `outer`, so it must be taken out again before the test ends; the empty
    // sink set on the last line does that.
    log::setSink([&](log::Level, std::string_view c, std::string_view t) {
        outer.push_back(std::string(c) + "|" + std::string(t));
    });
    {
        log::Capture cap;
        log::write(log::Level::Warning, "serial", "COM3 busy");
        log::write(log::Level::Error, "rpc", "peer refused");
        auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, log::Level::Warning);
        EXPECT_EQ(lines[0].component, "serial");
        EXPECT_EQ(lines[0].text, "COM3 busy");
        EXPECT_EQ(lines[1].level, log::Level::Error);
        EXPECT_TRUE(cap.contains("refused"));
        EXPECT_FALSE(cap.contains("COM4"));
    }
    log::write(log::Level::Info, "x", "after");
    // One line, not three: the capture replaced this sink while it lived instead of copying lines
    // to it.
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(outer[0], "x|after");
    log::setSink({});
}

TEST(Log, ThresholdDropsLowerLevels) {
    log::Capture cap;
    struct Case {
        log::Level threshold, level;
        bool kept;
    } cases[] = {
        {log::Level::Info, log::Level::Debug, false},
        {log::Level::Info, log::Level::Info, true},
        {log::Level::Warning, log::Level::Info, false},
        {log::Level::Warning, log::Level::Error, true},
        {log::Level::Debug, log::Level::Debug, true},
    };
    for (const auto& c : cases) {
        // The capture spans all cases, so each one is judged by how much the count grew.
        auto before = cap.lines().size();
        auto prev = log::setThreshold(c.threshold);
        log::write(c.level, "t", "line");
        log::setThreshold(prev);
        EXPECT_EQ(cap.lines().size() - before, c.kept ? 1u : 0u)
            << log::levelName(c.threshold) << " / " << log::levelName(c.level);
    }
    // Each case put back the value it found, so the one returned here is the threshold from before
    // the loop.
    EXPECT_EQ(log::setThreshold(log::Level::Info), log::Level::Info) << "default threshold";
}

TEST(Log, DefaultSinkWritesOneLineToStderr) {
    testing::internal::CaptureStderr();
    log::write(log::Level::Warning, "dialogs", "Parity must be 0,1 or 2");
    // Debug lies below the default threshold of Info, so stderr must hold the warning alone.
    log::write(log::Level::Debug, "dialogs", "dropped");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning dialogs: Parity must be 0,1 or 2\n");
}

TEST(Log, ManyThreadsWriteWholeLines) {
    log::Capture cap;
    std::vector<std::thread> ts;
    for (int n = 0; n < 4; ++n)
        ts.emplace_back([n] {
            for (int i = 0; i < 500; ++i) log::write(log::Level::Info, "t", std::to_string(n));
        });
    for (auto& t : ts) t.join();
    auto lines = cap.lines();
    // Four threads with 500 writes each give 2000 lines. Each text is a single digit, so a merged
    // or torn line would show in the count or in the length.
    EXPECT_EQ(lines.size(), 2000u);
    for (const auto& l : lines) EXPECT_EQ(l.text.size(), 1u);
}
