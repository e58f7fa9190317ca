/*
 * Drives the simulated card directly through its own window, in one process and without the
 * adapter. The tests write the bytes a host would write, then check the cells, the interrupt and
 * the card's log of host posts. The command responder and the heartbeat are tested apart from the
 * window.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sim/card.h"

using namespace tunedeck;
using namespace tunedeck::sim::card;
using namespace std::chrono_literals;

TEST(SimCard, IdentityBytes) {
    Config cfg;
    cfg.version = 7;
    cfg.protocol = 4;
    SimCard card(cfg);
    EXPECT_EQ(card.window().size(), 2048u);
    EXPECT_EQ(card.window().read8(0), 7);
    EXPECT_EQ(card.window().read8(1), 4);
    // The check byte is version plus protocol plus one: 7 + 4 + 1 = 12.
    EXPECT_EQ(card.window().read8(2), 12);
    cfg.checkByteMatches = false;
    SimCard wrong(cfg);
    EXPECT_NE(wrong.window().read8(2), 12);
}

TEST(SimCard, A1KCardInA2KWindowMirrorsItsCells) {
    Config cfg;
    cfg.dpramSize = 1024;
    cfg.windowSize = 2048;
    SimCard card(cfg);
    // 0x7FD is 1024 above 0x3FD, so on a 1K card both addresses reach the same cell.
    card.window().write8(0x7FD, 0xAA);
    EXPECT_EQ(card.window().read8(0x3FD), 0xAA);
}

TEST(SimCard, TheHostsPostIsTakenAndAcknowledgedByClearingTheHandshakeBit) {
    SimCard card;
    auto& w = card.window();
    w.write8(2048 - 7, 0x50);
    w.write8(2048 - 1, 0x50); // NULL_Y posted
    // Read back with no wait, so the card must have taken the post by the time write8 returns.
    EXPECT_EQ(w.read8(2048 - 1) & 0x10, 0);
    auto log = card.hostLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, vlmc::NULL_Y);

    card.stuckHandshake(true);
    w.write8(2048 - 1, 0x50);
    EXPECT_EQ(w.read8(2048 - 1) & 0x10, 0x10);
}

TEST(SimCard, CardPostRaisesTheInterruptAndReadingZ2HAcknowledgesIt) {
    Config cfg;
    cfg.pci = true;
    SimCard card(cfg);
    auto& w = card.window();
    EXPECT_EQ(w.size(), 4096u);
    w.write8(0xE00, 1);
    card.sendAsync('D', "hi");
    ASSERT_TRUE(card.interrupts().wait(clock::system(), std::chrono::steady_clock::now() + 2s));
    EXPECT_EQ(w.read8(0xD00) & 0x10, 0x10);
    EXPECT_EQ(w.read8(2048 - 8), 0x90);
    // Bit 7 marks the message as asynchronous: 'D' is 0x44, stored as 0xC4.
    EXPECT_EQ(w.read8(0x1BA), 'D' | 0x80);
    (void)w.read8(2048 - 2);
    EXPECT_EQ(w.read8(0xD00) & 0x10, 0);
}

TEST(SimCard, DefaultResponder) {
    auto vars = std::make_shared<std::map<std::string, std::string>>();
    auto r = defaultResponder(vars);
    EXPECT_EQ(r("?VER").texts.at(0).text, "VLMC SIM 3.20");
    EXPECT_TRUE(r("KP = 12").texts.empty());
    EXPECT_EQ(vars->at("KP"), "12");
    // Stored as "KP" but found as "kp": queries ignore case, and the spaces around "=" were
    // dropped.
    EXPECT_EQ(r("?kp").texts.at(0).text, "12");
    EXPECT_EQ(r("?NONE").texts.at(0).type, 'E');
    EXPECT_EQ(r("FOO").texts.at(0).type, 'E');
    auto g = r("GETFILE a.prg");
    EXPECT_EQ(g.transfer, Reply::Transfer::ToHost);
    EXPECT_EQ(g.file, "a.prg");
    EXPECT_EQ(r("PUTFILE b").transfer, Reply::Transfer::FromHost);
}

TEST(SimCard, HeartbeatMovesOnBeatAndOnItsOwnUnlessStopped) {
    SimCard card;
    const uint16_t h0 = card.heartbeat();
    card.beat();
    EXPECT_EQ(card.heartbeat(), h0 + 1);
    // Stopping also holds back explicit beats, so the count stays at h0 + 1.
    card.stopHeartbeat(true);
    card.beat();
    EXPECT_EQ(card.heartbeat(), h0 + 1);

    Config cfg;
    cfg.heartbeatPeriod = 1ms;
    SimCard running(cfg);
    const uint16_t r0 = running.heartbeat();
    // Leaves at the first change; the large bound only allows for a slow machine. Several beats
    // may pass between reads, so the check asks for a difference, not for one step.
    for (int i = 0; i < 20000 && running.heartbeat() == r0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_NE(running.heartbeat(), r0);
}
