// Drives that answer late, and each in its own time: what the serial layer learns of a
// drive's turnaround and keeps across a new line setting, the answers a selection owes, and
// the device pick that waits for a drive busy or behind a device server. On the virtual
// clock, which moves only while the simulated drives have nothing in hand.
#include "comm_fixture.h"

#include "comm/names.h"

#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

class LateAnswersTest : public CommTest {
protected:
    std::unique_ptr<sim::SerialDriveSim> drives;
    std::unique_ptr<serial::test::ScopedComPath> com;

    // Drives at `addresses` on COM4, the line paced at 9600 baud, every answer `turnaround`
    // after its line end (drawn from `turnaround` to `most` when that is longer, one in
    // `busyEvery` from `busyLeast` to `busyMost`), each CR echoed at once; the drive at the
    // first address selected and on-line.
    void start(std::vector<int> addresses, clock::Duration turnaround, clock::Duration most = {}, int busyEvery = 0,
               clock::Duration busyLeast = {}, clock::Duration busyMost = {}) {
        g.Comm1.setPortOpen(false);
        com.reset();
        drives.reset();
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        for (int a : addresses) {
            sim::SerialDriveSetup d;
            d.drive.address = a;
            o.drives.push_back(d);
        }
        o.turnaround = turnaround;
        o.turnaroundMost = most;
        o.busyEvery = busyEvery;
        o.busyLeast = busyLeast;
        o.busyMost = busyMost;
        o.seed = 3;
        o.paceLine = true;
        o.paceBaud = 9600;
        o.clock = &vclock;
        o.modelTime = false;
        vclock.setJumpWhenIdle(true);
        drives = std::make_unique<sim::SerialDriveSim>(o);
        drives->start();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, drives->slavePath());
        g.gCurrentDevice = ControllerSim::kSerialAxis;
        g.gControllerType = kSerialDrive;
        g.gCommMode = kOnLine;
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{kCom}, 9600), 0);
    }
    void TearDown() override {
        CommTest::TearDown();
        if (drives) drives->stop();
    }
    static constexpr int kCom = 4;

    // Reads of DICONT, VBUS and ADDR get the drive at `address`'s own values, without an error.
    void readsGiveTheValuesOf(int address) {
        for (const char* name : {"DICONT", "VBUS", "ADDR"}) {
            int16_t err = 0;
            std::string value;
            CommLibrary::GetValue(name, value, err, 0);
            EXPECT_EQ(err, 0) << name;
            EXPECT_EQ(value, drives->drive(address).execute(name)) << name;
        }
    }
    clock::Duration flushTakes() {
        const auto t0 = vclock.elapsed();
        CommLibrary::FlushSerialInput();
        return vclock.elapsed() - t0;
    }
    void expectInStep() {
        EXPECT_EQ(drives->hostBytesBeforePrompt(), 0u);
        EXPECT_TRUE(drives->strayLines().empty()) << drives->strayLines().front();
    }
};

// A drive learnt to answer 500 ms after each line end keeps that turnaround when the port is
// opened again at another rate and back (a scan trying both rates, a device pick): the first
// flush after it waits for its answer.
TEST_F(LateAnswersTest, WhatIsLearntOfADrivesTurnaroundOutlivesANewLineSetting) {
    start({1}, 500ms);
    int16_t found = -1, timedOut = 0;
    CommLibrary::PickSerialDrive(1, found, timedOut, 0);
    ASSERT_EQ(found, 1);
    readsGiveTheValuesOf(1);
    for (const int32_t rate : {19200, 9600}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{kCom}, rate), 0);
        if (rate != 9600) continue;
        EXPECT_GE(flushTakes(), 500ms);
        // Nothing was left for the next exchange to wait for.
        const auto t0 = vclock.elapsed();
        readsGiveTheValuesOf(1);
        EXPECT_LT(vclock.elapsed() - t0, 3 * (500ms + 40ms));
    }
    expectInStep();
    EXPECT_TRUE(shown().empty());
}

// A selection's answer that comes after its prompt window (a drive answering 600 ms late) is
// still owed by a drive that has answered on the line before: the next command reads it
// first, as its own line's answer, and gets its own reply.
TEST_F(LateAnswersTest, ASelectionsLateAnswerIsReadBeforeTheNextCommand) {
    start({1, 2}, 600ms);
    for (int address : {1, 2}) {
        int16_t found = -1, timedOut = 0;
        CommLibrary::PickSerialDrive(static_cast<int16_t>(address), found, timedOut, 0);
        ASSERT_EQ(found, address);
    }
    for (int address : {1, 2, 1}) {
        SCOPED_TRACE(address);
        TD3Routines::SerialOutput(std::string("\\") + MultidropChar(address) + "\r");
        int16_t found = -1, timedOut = 0;
        CommLibrary::FindSerialPrompt(found, timedOut, 0);
        // The window is the window.
        EXPECT_EQ(timedOut, 1);
        readsGiveTheValuesOf(address);
    }
    expectInStep();
    EXPECT_TRUE(shown().empty());
}

// The device pick: a drive that answers its selection after the prompt window, however
// late within the first character's time-out, is found, nothing going onto the line before
// its answer; a drive that never answers is asked twice, each given as long as the line has
// shown it needs (at least 2 s), and then said not to have answered.
TEST_F(LateAnswersTest, ADevicePickWaitsForALateDriveAndAsksAgainBeforeItGivesUp) {
    for (const auto turnaround : {0ms, 300ms, 1500ms}) {
        SCOPED_TRACE(turnaround.count());
        g.serialAccount = {};
        start({1, 2}, turnaround);
        for (int address : {2, 1, 2}) {
            const auto t0 = vclock.elapsed();
            int16_t found = -1, timedOut = 0;
            CommLibrary::PickSerialDrive(static_cast<int16_t>(address), found, timedOut, 1);
            EXPECT_EQ(found, address);
            EXPECT_EQ(timedOut, 0);
            EXPECT_LT(vclock.elapsed() - t0, turnaround + 100ms);
            readsGiveTheValuesOf(address);
        }
        expectInStep();
    }
    EXPECT_TRUE(shown().empty());
    // Nobody at address 5: two selections, each given twice the longest turnaround the line
    // has shown (1.5 s: 3 s, more than a first character's 2 s, less than a line end's 6 s),
    // then the box.
    const uint64_t sent = drives->lineCount().fromHost;
    boxes->answer(dlg::Result::OK);
    const auto t0 = vclock.elapsed();
    int16_t found = 0, timedOut = 0;
    CommLibrary::PickSerialDrive(5, found, timedOut, 1);
    const auto took = vclock.elapsed() - t0;
    EXPECT_EQ(found, -1);
    EXPECT_EQ(timedOut, 1);
    EXPECT_GE(took, 6s);
    EXPECT_LE(took, 6s + 200ms);
    EXPECT_EQ(drives->lineCount().fromHost - sent, 6u);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Find Serial Prompt");
    EXPECT_EQ(shown()[0].text, "** Error #1 - Time Out, No Echo Received from Drive**\rData received: ");
    // Back to drive 1: in step.
    CommLibrary::PickSerialDrive(1, found, timedOut, 0);
    EXPECT_EQ(found, 1);
    readsGiveTheValuesOf(1);
    expectInStep();
}

// A drive that echoes each CR at once and answers after its work, every other answer held
// 1.2 to 1.4 s (busy), the others 30 to 100 ms: identification after identification (the
// drive's VER, its lines, a flush and "echo 1"), reads and flushes, the program reads every
// answer as its own line's, the late prompt of a flush's lone CR included: the drive is
// identified each time, its values read, no box, no byte before a prompt, whole commands only.
// What it learns of the drive's timing is the time from a CR to its prompt: after held
// answers a flush waits as long as it ever does (2 s), not the 0.1 s the echo's coming at
// once would have it wait.
TEST_F(LateAnswersTest, ADriveThatEchoesAtOnceAndIsBusyNowAndThenStaysInStep) {
    start({0}, 30ms, 100ms, 2, 1200ms, 1400ms);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        g.gDriveFamily = 0;
        TD3Routines::IdentifyDrive();
        EXPECT_EQ(g.gDriveFamily, 3);
        readsGiveTheValuesOf(0);
        CommLibrary::FlushSerialInput();
        readsGiveTheValuesOf(0);
    }
    expectInStep();
    EXPECT_TRUE(shown().empty()) << shown().front().text;
    EXPECT_EQ(g.serialAccount.flushWait(), OwedAnswers::kLongestFlushWait);
}

// A selection's answer that the prompt window cuts in two (its "1-" read as the window ends,
// its ">" after): the next search reads the prompt whole, as a scan's next probe does; not
// when something else was read in between.
TEST_F(SerialTest, APromptCutByTheWindowIsReadWholeByTheNextSearch) {
    int16_t address = -2, timedOut = 0;
    peer.send("\r\n1-");
    CommLibrary::FindSerialPrompt(address, timedOut, 0);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(address, -1);
    peer.send(">");
    CommLibrary::FindSerialPrompt(address, timedOut, 0);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(address, 1);

    peer.send("\r\n2-");
    CommLibrary::FindSerialPrompt(address, timedOut, 0);
    EXPECT_EQ(timedOut, 1);
    peer.send("x");
    peer.settle();
    EXPECT_EQ(CommLibrary::TakeSerialInput(), "x");
    peer.send(">");
    CommLibrary::FindSerialPrompt(address, timedOut, 0);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(address, -1);
    EXPECT_TRUE(shown().empty());
}

} // namespace
} // namespace tunedeck::configurator::test
