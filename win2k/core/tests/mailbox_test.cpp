/*
 * Drives the command mailbox between the adapter and a simulated card that can be told to refuse,
 * lose, repeat or damage messages. A typical test clears the card's host log, arms one fault, runs
 * a command with rig.exec, and then compares the log with the adapter's history and serial
 * numbers. The log holds both real messages and the short NULL_* answers. Most fault tests end
 * with a plain ?VER exchange, which shows that both sides are back in step. Waiting loops sleep in
 * real time, while time limits are measured on the rig's virtual clock.
 */
#include "rig.h"

using namespace vt;

namespace {

// Messages are matched by type and NULL_* answers by code, so what is a letter such as 'D' when
// message is true and a NULL_* value when it is false.
int count(const std::vector<sim::card::HostItem>& log, bool message, uint8_t what) {
    int n = 0;
    for (auto& i : log) n += (i.message == message && (message ? i.type : i.code) == what) ? 1 : 0;
    return n;
}

} // namespace

struct ProbeCase {
    uint32_t dpram;
    uint32_t window;
    bool pci;
    uint32_t expectedSize;
};

TEST(Mailbox, ProbesTheDpramSizeAndServesEitherSize) {
    const ProbeCase cases[] = {
        {2048, 0, false, 2048}, {1024, 0, false, 1024}, {1024, 2048, false, 1024}, // mirrored cells
        {2048, 0, true, 2048},  {1024, 0, true, 1024},
    };
    for (const auto& c : cases) {
        sim::card::Config cfg;
        cfg.dpramSize = c.dpram;
        cfg.windowSize = c.window;
        cfg.pci = c.pci;
        AdapterConfig ac;
        // The bus is set on both the card and the adapter side from the same case field, so the
        // two agree.
        ac.busType = c.pci ? BUS_PCI : BUS_ISA;
        Rig rig(cfg, ac);
        auto info = rig.adapter.info();
        EXPECT_EQ(info.ActualDpramSize, c.expectedSize);
        // These four cells are counted down from the probed size: 2047, 2041, 2046 and 2040 for
        // 2048 bytes, 1023, 1017, 1022 and 1016 for 1024. A wrong probe would therefore misplace
        // the handshake. HostDataArea does not follow that rule; it moves by 0x200 between the two
        // sizes.
        EXPECT_EQ(info.H2Z, c.expectedSize - 1);
        EXPECT_EQ(info.HIZ, c.expectedSize - 7);
        EXPECT_EQ(info.Z2H, c.expectedSize - 2);
        EXPECT_EQ(info.ZIH, c.expectedSize - 8);
        EXPECT_EQ(info.HostDataArea, c.expectedSize == 2048 ? 0x512u : 0x312u);
        EXPECT_TRUE(rig.adapter.cardDetected());
        EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20") << c.dpram << " " << c.pci;
    }
}

TEST(Mailbox, ACardWithAWrongCheckByteIsStillServed) {
    sim::card::Config cfg;
    cfg.checkByteMatches = false;
    Rig rig(cfg);
    // A failed detection is reported and traced but does not block the mailbox.
    EXPECT_FALSE(rig.adapter.cardDetected());
    EXPECT_TRUE(rig.traced("Did not Manage to locate VLMC adapters"));
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Mailbox, HistoryKeepsTheNewestTwentyMessages) {
    Rig rig;
    // Serial numbers start at 0 and each command takes one, so 25 commands use 0 to 24. With room
    // for twenty, 0 to 4 drop out and 5 to 24 remain. The assertion is fatal because a failed
    // command would upset this count.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(rig.exec("?VER").code, STATUS_SUCCESS);
    std::vector<uint32_t> expected;
    for (uint32_t s = 5; s < 25; ++s) expected.push_back(s);
    EXPECT_EQ(rig.adapter.historySerials(), expected);
    EXPECT_EQ(rig.adapter.info().HistoryListCount, 20u);
}

TEST(Mailbox, NullNIsAnsweredWithTheNewestMessageAgain) {
    Rig rig;
    rig.card.clearHostLog();
    rig.card.nullNStorm(2);
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.text, "VLMC SIM 3.20");
    auto log = rig.card.hostLog();
    // One first sending plus two repeats. The send count checked below is 2 because it counts the
    // repeats only.
    ASSERT_EQ(count(log, true, 'D'), 3);
    for (auto& i : log)
        if (i.message) {
            EXPECT_EQ(i.serial, 0u); // sent again unchanged
        }
    EXPECT_EQ(rig.adapter.historySendCounts(), std::vector<uint32_t>{2});
}

TEST(Mailbox, NullNStormIsBoundedThenCancelledAndTheWaiterFails) {
    AdapterConfig ac;
    // Five repeats after the first sending make the six 'D' messages expected below; the next
    // refusal leads to a single NULL_CAN and an empty history.
    ac.maxResends = 5;
    Rig rig({}, ac);
    rig.card.clearHostLog();
    rig.card.nullNStorm(1000000);
    const auto t0 = rig.vclock.now();
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.code, STATUS_UNSUCCESSFUL);
    EXPECT_LT(rig.vclock.now() - t0, clock::Duration(1s)); // failed at once, not by time-out
    auto log = rig.card.hostLog();
    EXPECT_EQ(count(log, true, 'D'), 6);
    EXPECT_EQ(count(log, false, NULL_CAN), 1);
    EXPECT_TRUE(rig.traced("refused too often"));
    EXPECT_TRUE(rig.adapter.historySerials().empty());
    rig.card.nullNStorm(0);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Mailbox, NullRepDropsTheNewestAndSendsThePreviousAgain) {
    Rig rig;
    // These two commands take serials 0 and 1, so B=2 goes out as 2. NULL_REP removes 2 from the
    // history and sends 1 again, which is the order the log must show.
    rig.exec("?VER");
    rig.exec("A=1");
    rig.card.clearHostLog();
    rig.card.forceNullRep(1);
    auto r = rig.exec("B=2");
    EXPECT_EQ(r.code, STATUS_TIMEOUT); // the dropped command is never answered
    auto log = rig.card.hostLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].serial, 2u);
    // The payload has one more byte after the text, which end() - 1 leaves out.
    EXPECT_EQ(std::string(log[0].payload.begin(), log[0].payload.end() - 1), "B=2");
    EXPECT_EQ(log[1].serial, 1u);
    EXPECT_EQ(std::string(log[1].payload.begin(), log[1].payload.end() - 1), "A=1");
    EXPECT_EQ(rig.adapter.historySerials(), (std::vector<uint32_t>{0, 1}));
    // The next exchange starts by putting both sides back in step.
    rig.card.clearHostLog();
    EXPECT_EQ(rig.exec("?A").text, "1");
    log = rig.card.hostLog();
    ASSERT_FALSE(log.empty());
    EXPECT_FALSE(log[0].message);
    EXPECT_EQ(log[0].code, NULL_CAN);
}

TEST(Mailbox, NullRepWithASingleMessageInTheHistoryCancels) {
    Rig rig;
    rig.card.clearHostLog();
    rig.card.forceNullRep(1);
    EXPECT_EQ(rig.exec("?VER").code, STATUS_TIMEOUT);
    auto log = rig.card.hostLog();
    // Serial 0 was the only entry. Once it is dropped there is no previous message to repeat, so
    // the host cancels instead.
    EXPECT_EQ(count(log, false, NULL_CAN), 1);
    EXPECT_TRUE(rig.adapter.historySerials().empty());
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Mailbox, NullNOrNullRepWithAnEmptyHistoryCancel) {
    for (uint8_t code : {NULL_N, NULL_REP}) {
        Rig rig;
        rig.card.clearHostLog();
        rig.card.postNull(code);
        rig.card.waitIdle();
        // No command is running whose return would mark the host's answer, so the log is polled,
        // for 20000 sleeps of 1 ms at most.
        for (int i = 0; i < 20000 && count(rig.card.hostLog(), false, NULL_CAN) == 0; ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(count(rig.card.hostLog(), false, NULL_CAN), 1) << int(code);
        EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
    }
}

TEST(Mailbox, CardCancelRestartsBothSerialNumbers) {
    Rig rig;
    rig.exec("?VER");
    rig.exec("?VER");
    ASSERT_EQ(rig.adapter.info().OutgoingSerialNumber, 2u);
    rig.card.postNull(NULL_CAN);
    for (int i = 0; i < 20000 && rig.adapter.info().OutgoingSerialNumber != 0; ++i) std::this_thread::sleep_for(1ms);
    auto info = rig.adapter.info();
    // Both directions must restart together: if one side kept counting, the next message would
    // carry a serial the other does not expect.
    EXPECT_EQ(info.OutgoingSerialNumber, 0u);
    EXPECT_EQ(info.IncomingSerialNumber, 0u);
    EXPECT_TRUE(rig.adapter.historySerials().empty());
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Mailbox, DuplicateReplyIsAnsweredNullYAndDiscarded) {
    Rig rig;
    rig.card.clearHostLog();
    rig.card.duplicateMessages(1); // the 'A' arrives twice
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.code, STATUS_SUCCESS);
    EXPECT_EQ(r.text, "VLMC SIM 3.20");
    // The exchange brings three new messages from the card, and the repeated 'A' makes a fourth.
    // It is acknowledged like the others but does not advance the incoming serial number, which
    // stays at 3.
    EXPECT_EQ(count(rig.card.hostLog(), false, NULL_Y), 4);
    EXPECT_EQ(rig.adapter.info().IncomingSerialNumber, 3u);
}

TEST(Mailbox, LostCardMessageIsAnsweredNullRepAndRecovered) {
    Rig rig;
    rig.card.clearHostLog();
    rig.card.loseMessages(1);
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.code, STATUS_SUCCESS);
    EXPECT_EQ(r.text, "VLMC SIM 3.20");
    // The gap in the serial numbers draws one NULL_REP, after which the command still completes
    // with its normal reply.
    EXPECT_EQ(count(rig.card.hostLog(), false, NULL_REP), 1);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Mailbox, DamagedReplyIsAnsweredNullNAndTakenWhenSentAgain) {
    Rig rig;
    rig.card.clearHostLog();
    rig.card.corruptCrc(2);
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.code, STATUS_SUCCESS);
    EXPECT_EQ(r.text, "VLMC SIM 3.20");
    // One NULL_N for each damaged copy; the third copy is intact and is taken.
    EXPECT_EQ(count(rig.card.hostLog(), false, NULL_N), 2);
}

TEST(Mailbox, DamagedRepliesAreAnsweredNullNOnlyABoundedNumberOfTimes) {
    AdapterConfig ac;
    // The sixth damaged copy gets NULL_CAN instead of another NULL_N, which ends an exchange that
    // could otherwise go on without limit.
    ac.maxNullN = 5;
    Rig rig({}, ac);
    rig.card.clearHostLog();
    rig.card.corruptCrc(1000000);
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    // The card keeps sending the damaged message again; the host gives up with NULL_CAN.
    for (int i = 0; i < 2000 && count(rig.card.hostLog(), false, NULL_CAN) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    auto log = rig.card.hostLog();
    EXPECT_EQ(count(log, false, NULL_N), 5);
    EXPECT_EQ(count(log, false, NULL_CAN), 1);
    rig.card.corruptCrc(0);
    rig.card.waitIdle();
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Mailbox, ReplyWithALengthOutsideTheMessageIsRefusedWithNullN) {
    // The lengths lie on both sides of what is valid, from too short to the 16-bit maximum. A
    // refused length costs one NULL_N, and the card's second sending then completes the command.
    for (uint16_t length : {uint16_t{5}, uint16_t{20}, uint16_t{712}, uint16_t{2000}, uint16_t{0xFFFF}}) {
        Rig rig;
        rig.card.clearHostLog();
        rig.card.badLength(1, length);
        auto r = rig.exec("?VER");
        EXPECT_EQ(r.text, "VLMC SIM 3.20") << length;
        EXPECT_EQ(count(rig.card.hostLog(), false, NULL_N), 1) << length;
        EXPECT_TRUE(rig.traced("reply refused (length " + std::to_string(length)));
    }
}

TEST(Mailbox, StuckHandshakeFailsTheCommandAndTheNextOneIsServed) {
    Rig rig;
    rig.card.stuckHandshake(true);
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.code, STATUS_TIMEOUT);
    // 14 bytes is the reply without any text, the same fixed part that the decoder adds to the
    // output size.
    EXPECT_EQ(r.length, 14u);
    EXPECT_TRUE(rig.traced("handshake timed out"));
    EXPECT_TRUE(rig.adapter.historySerials().empty());
    rig.card.stuckHandshake(false);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

// The host's NULL_Y answer is not waited for; the next post waits for it. An answer the card
// never takes (the card went away right after its message) fails that next command within
// one handshake's polls, not two.
TEST(Mailbox, AnAnswerNeverTakenFailsTheNextCommandWithinOneHandshake) {
    Rig rig;
    rig.card.stuckHandshake(true);
    const uint32_t before = rig.adapter.info().InterruptCount;
    rig.card.sendAsync('D', "x"); // answered NULL_Y by the host; the card takes nothing now
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // Starting the command earlier could let it run before the host has received the card's
    // message, and then no untaken answer would be pending. The 10 s limit is real time, so a
    // missing interrupt cannot hang the test.
    while (rig.adapter.info().InterruptCount == before && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_GT(rig.adapter.info().InterruptCount, before);
    const auto start = rig.vclock.elapsed();
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.code, STATUS_TIMEOUT);
    EXPECT_TRUE(rig.traced("not taken"));
    // 150 ms lies between one handshake of 100 ms and two of 200 ms, so waiting once for the old
    // answer and again for the new command would fail here.
    EXPECT_LT(rig.vclock.elapsed() - start, 150ms); // a handshake polls for 100 ms
    rig.card.stuckHandshake(false);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Mailbox, ResetCancelsTheHistory) {
    Rig rig;
    rig.exec("?VER");
    rig.card.clearHostLog();
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_RESET, {}, 0).status, STATUS_SUCCESS);
    // Checked without polling, so the cancel must have reached the card by the time the reset
    // request returns.
    EXPECT_EQ(count(rig.card.hostLog(), false, NULL_CAN), 1);
    EXPECT_EQ(rig.adapter.info().OutgoingSerialNumber, 0u);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Mailbox, ASecondInterruptBeforeTheDeferredRoutineIsAcknowledgedOnly) {
    AdapterConfig ac;
    // Without the interrupt thread the test calls the service and deferred routines itself, which
    // fixes their order: two interrupts, then one deferred run.
    ac.interruptThread = false;
    Rig rig({}, ac, 250ms, false);
    NTSTATUS s = 0;
    rig.handle = rig.adapter.VqcOpen(s);
    rig.card.waitIdle(200ms);
    const auto before = rig.card.postsToHost();
    rig.card.sendAsync('D', "x");
    for (int i = 0; i < 20000 && rig.card.postsToHost() == before; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(rig.adapter.VqcInterruptService());
    EXPECT_TRUE(rig.adapter.VqcInterruptService());
    EXPECT_TRUE(rig.traced("overrun"));
    rig.adapter.VqcDpcForIsr();
    // Both interrupts were claimed, but the second found the first still pending, so just one is
    // counted.
    EXPECT_EQ(rig.adapter.info().InterruptCount, 1u);
}
