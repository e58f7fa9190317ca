/*
 * Runs commands and file transfers from the host driver against a simulated card and checks both
 * ends: the reply the caller gets, and the card's log of what the host sent. A responder or a
 * stored file sets up what the card will say, fault switches disturb the exchange, and then one
 * exec, getFile or putFile call runs the whole dialogue. The ioctl status and the code inside the
 * reply are separate results, and many tests depend on the difference. Several tests end with a
 * plain ?VER to prove that the link still works after a fault.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <numeric>

#include "rig.h"

using namespace vt;
using CardReply = sim::card::Reply;
using sim::card::Text;

namespace {

CardReply texts(std::vector<Text> t, bool nak = false) {
    CardReply r;
    r.texts = std::move(t);
    r.nak = nak;
    return r;
}

// Host side of a transfer: an open temporary file that is removed again at the end of the test.
// Tests hand fd to the driver, so the object has to outlive the call.
struct TempFile {
    std::string path;
    int fd = -1;
    TempFile() {
        char tmpl[] = "/tmp/vlmc-core-test-XXXXXX";
        // mkstemp replaces the X characters in tmpl itself, so the path can be copied only after
        // the call.
        fd = ::mkstemp(tmpl);
        path = tmpl;
    }
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
    void write(const std::vector<uint8_t>& bytes) {
        // Emptying the file first keeps the tail of a longer earlier content from surviving a
        // shorter write.
        EXPECT_EQ(::ftruncate(fd, 0), 0);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<uint8_t> read() {
        std::vector<uint8_t> out;
        uint8_t buf[4096];
        off_t at = 0;
        // Reads by explicit offset, so neither the result nor the descriptor's file position
        // depends on where the driver left it. A read error ends the loop just like the end of the
        // file.
        for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) out.insert(out.end(), buf, buf + n);
        return out;
    }
};

// Test bytes that show up misplaced packages. The i / 256 term keeps the pattern from repeating
// every 256 bytes: byte 0 is 0 and byte 256 is 1. The 690-byte packages of a transfer start with
// 0, 224 and 193.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
    return v;
}

} // namespace

TEST(Command, DefaultFirmwareAnswersVariables) {
    Rig rig;
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.code, STATUS_SUCCESS);
    EXPECT_EQ(r.type, 'D');
    EXPECT_EQ(r.text, "VLMC SIM 3.20");
    EXPECT_EQ(r.outputSize, 13u);
    // length counts the 14-byte reply head as well, while outputSize is the 13 characters of text
    // alone.
    EXPECT_EQ(r.length, 13u + 14);
    EXPECT_EQ(rig.exec("SPEED=1500").text, "");
    // Set in upper case and read back in lower case: the simulated card doesn't distinguish them
    // in variable names.
    EXPECT_EQ(rig.exec("?speed").text, "1500");
    auto e = rig.exec("?NOPE");
    EXPECT_EQ(e.type, 'E');
    EXPECT_EQ(e.text, "Error: unknown variable");
}

TEST(Command, TheCommandMessageAndTheSerialNumbersOfBothSides) {
    Rig rig;
    rig.card.clearHostLog();
    rig.exec("?VER");
    auto log = rig.card.hostLog();
    // The 'D' command, then NULL_Y for each card message: 'A', 'D' text and 'P'.
    ASSERT_GE(log.size(), 4u);
    EXPECT_TRUE(log[0].message);
    EXPECT_EQ(log[0].type, 'D');
    EXPECT_EQ(log[0].serial, 0u);
    EXPECT_TRUE(log[0].crcOk);
    EXPECT_EQ(log[0].receiverId, 0u);
    // The terminating NUL is part of the payload that travels to the card.
    EXPECT_EQ(std::string(log[0].payload.begin(), log[0].payload.end()), std::string("?VER") + '\0');
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE(log[i].message);
        EXPECT_EQ(log[i].code, NULL_Y);
    }
    auto info = rig.adapter.info();
    // Each counter holds the next number: one command sent moves the outgoing side from 0 to 1,
    // and the three card messages move the incoming side to 3. The second command below brings
    // them to 2 and 6.
    EXPECT_EQ(info.OutgoingSerialNumber, 1u);
    EXPECT_EQ(info.IncomingSerialNumber, 3u);
    rig.exec("?VER");
    EXPECT_EQ(rig.adapter.info().OutgoingSerialNumber, 2u);
    EXPECT_EQ(rig.adapter.info().IncomingSerialNumber, 6u);
    EXPECT_EQ(rig.adapter.historySerials(), (std::vector<uint32_t>{0, 1}));
}

// One row: the texts the card sends, the caller's output limit, and the code, type and text
// expected in the reply.
struct GatherCase {
    std::vector<Text> texts;
    uint32_t limit;
    NTSTATUS code;
    char type;
    std::string reply;
};

TEST(Command, ReplyGatheringUpToThePromptWithTheOutputLimit) {
    // Overflow is reported when a text arrives and the buffer is already full, not when a text is
    // cut. With limit 10, two texts of six store 6 + 4 characters and still succeed; a third finds
    // no room and gives STATUS_BUFFER_OVERFLOW. Limit 0 overflows on the first text. The type
    // comes from the first text, so 'E' followed by 'D' stays 'E', and no text at all gives 'D'.
    const GatherCase cases[] = {
        {{}, 100, STATUS_SUCCESS, 'D', ""},
        {{{'D', "abcdef"}, {'D', "ghijkl"}}, 10, STATUS_SUCCESS, 'D', "abcdefghij"},
        {{{'D', "abcdef"}, {'D', "ghijkl"}, {'D', "mnopqr"}}, 10, STATUS_BUFFER_OVERFLOW, 'D', "abcdefghij"},
        {{{'E', "bad"}, {'D', "more"}}, 100, STATUS_SUCCESS, 'E', "badmore"},
        {{{'D', "one"}, {'D', "two"}}, 6, STATUS_SUCCESS, 'D', "onetwo"},
        {{{'D', "x"}}, 0, STATUS_BUFFER_OVERFLOW, 'D', ""},
        {{{'D', std::string(689, 'q')}}, 1000, STATUS_SUCCESS, 'D', std::string(689, 'q')},
    };
    Rig rig;
    for (const auto& c : cases) {
        rig.card.setResponder([&](const std::string&) { return texts(c.texts); });
        auto r = rig.exec("LIST", c.limit);
        // The ioctl itself succeeds even for the overflow rows; the overflow is told in the
        // reply's code.
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.text, c.reply);
        EXPECT_EQ(r.length, c.reply.size() + 14);
    }
}

TEST(Command, AnsweredNakStillCollectsTheReply) {
    Rig rig;
    // The true argument makes the card refuse the command, yet its text must still reach the
    // caller.
    rig.card.setResponder([](const std::string&) { return texts({{'D', "refused but said"}}, true); });
    auto r = rig.exec("X");
    EXPECT_EQ(r.code, STATUS_SUCCESS);
    EXPECT_EQ(r.text, "refused but said");
}

TEST(Command, NoAnswerTimesOutWithAnEmptyReply) {
    Rig rig;
    rig.card.silent(true);
    const auto t0 = rig.vclock.now();
    auto r = rig.exec("?VER");
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    // A time-out is a completed call with a bare 14-byte head, so the failure is seen in code and
    // not in status.
    EXPECT_EQ(r.code, STATUS_TIMEOUT);
    EXPECT_EQ(r.length, 14u);
    EXPECT_EQ(r.text, "");
    // Measured on the rig's virtual clock, not in real time.
    EXPECT_GE(rig.vclock.now() - t0, clock::Duration(1s));
    rig.card.silent(false);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}

TEST(Command, ConcurrentRequestsAreToldApartBySenderId) {
    Rig rig;
    rig.card.setResponder([](const std::string& c) { return texts({{'D', "re:" + c}}); });
    std::vector<std::thread> threads;
    // One slot per thread, so no lock is needed. A slot stays empty unless its thread received a
    // reply meant for another command.
    std::vector<std::string> got(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                auto r = rig.exec("C" + std::to_string(i));
                if (r.text != "re:C" + std::to_string(i)) got[i] = r.text;
            }
        });
    for (auto& t : threads) t.join();
    for (auto& g : got) EXPECT_EQ(g, "");
}

TEST(Command, ALongCommandOnA1KCardIsRefusedWithoutWritingPastTheArea) {
    sim::card::Config cfg;
    cfg.dpramSize = 1024;
    Rig rig(cfg);
    EXPECT_EQ(rig.adapter.info().ActualDpramSize, 1024u);
    // The room for a payload towards the card is 230 bytes here, and the incoming area is 0x312 -
    // 0x1BA = 344 bytes. The sizes used below (300, 400 and 500) are chosen to exceed one or the
    // other.
    EXPECT_EQ(rig.adapter.outgoingCapacity(), 230u);
    EXPECT_EQ(rig.adapter.incomingCapacity(), 0x312u - 0x1BA);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
    rig.card.clearHostLog();
    auto r = rig.exec(std::string(300, 'A'));
    EXPECT_EQ(r.code, STATUS_TIMEOUT);
    EXPECT_TRUE(rig.traced("does not fit"));
    // Nothing was posted: the command was turned down on the host side, and the caller sees it as
    // a time-out.
    for (auto& item : rig.card.hostLog()) EXPECT_FALSE(item.message);
    // A card message longer than the incoming area of a 1 KB card is refused unread.
    rig.card.badLength(1, 400);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
    EXPECT_TRUE(rig.traced("reply refused (length 400"));
    // The registers survived: the next command still works.
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
    // A long card text reaches the host in pieces that fit its incoming area.
    rig.card.setResponder([](const std::string&) { return texts({{'D', std::string(500, 'z')}}); });
    // 500 characters need at least two messages through 344 bytes, and the host joins them without
    // a gap.
    EXPECT_EQ(rig.exec("LONG").text, std::string(500, 'z'));
}

// The parameter is the file size in bytes.
class FileTransfer : public ::testing::TestWithParam<size_t> {};

TEST_P(FileTransfer, CardFileToHostFile) {
    Rig rig;
    const auto data = pattern(GetParam());
    rig.card.setFile("prog.prg", data);
    TempFile host;
    // Old content shows that a successful get replaces the file; with size 0 it must end up empty.
    host.write({'o', 'l', 'd'});
    rig.card.clearHostLog();
    auto r = rig.getFile("GETFILE prog.prg", host.fd);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.code, STATUS_SUCCESS);
    EXPECT_EQ(r.text, "New recipient 3");
    EXPECT_EQ(host.read(), data);
    // The host's acknowledgements go to the recipient: one before package 1 and one per package.
    int acks = 0;
    for (auto& item : rig.card.hostLog())
        if (item.message && item.type == 'A') {
            EXPECT_EQ(item.receiverId, 3u);
            EXPECT_EQ(item.payload, std::vector<uint8_t>{ACK});
            ++acks;
        }
    // Rounds up to packages of 690 bytes, with at least one: 0 bytes still make one empty package,
    // 1380 make two and 1381 make three.
    const size_t packages = std::max<size_t>(1, (data.size() + 689) / 690);
    EXPECT_EQ(acks, static_cast<int>(packages + 1));
}

TEST_P(FileTransfer, HostFileToCardFile) {
    Rig rig;
    const auto data = pattern(GetParam());
    TempFile host;
    host.write(data);
    rig.card.clearHostLog();
    auto r = rig.putFile("PUTFILE prog.prg", host.fd);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.code, STATUS_SUCCESS);
    EXPECT_EQ(r.text, "New recipient 3");
    auto stored = rig.card.file("prog.prg");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, data);
    // Collects the payload sizes in sending order, so a repeated, missing or badly split package
    // shows as a difference.
    std::vector<size_t> sizes;
    for (auto& item : rig.card.hostLog())
        if (item.message && item.type == 'B') {
            EXPECT_EQ(item.receiverId, 3u);
            sizes.push_back(item.payload.size());
        }
    const size_t n = GetParam();
    std::vector<size_t> expected;
    if (n == 0) expected = {0};
    // For 1381 bytes this gives 690, 690 and 1; an empty file is handled above because the loop
    // wouldn't run.
    for (size_t at = 0; at < n; at += 690) expected.push_back(std::min<size_t>(690, n - at));
    EXPECT_EQ(sizes, expected);
}

// No data, exactly one package, exactly two, and two plus a single byte.
INSTANTIATE_TEST_SUITE_P(Sizes, FileTransfer, ::testing::Values(0, 690, 1380, 1381));

TEST(FileTransferFaults, GetWithoutRecipientFailsAndKeepsTheHostFile) {
    Rig rig;
    TempFile host;
    host.write({'k', 'e', 'e', 'p'});
    rig.card.setResponder([](const std::string&) { return texts({{'D', "Busy"}}); });
    auto r = rig.getFile("GETFILE a", host.fd);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    // The command was answered, so status is success, but without a recipient number there is no
    // transfer and code reports the failure.
    EXPECT_EQ(r.code, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.text, "Busy");
    EXPECT_EQ(host.read(), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // A reply of the recipient text alone names no recipient either.
    rig.card.setResponder([](const std::string&) { return texts({{'D', "New recipient "}}); });
    EXPECT_EQ(rig.getFile("GETFILE a", host.fd).code, STATUS_UNSUCCESSFUL);
    rig.card.setResponder(sim::card::defaultResponder());
    auto e = rig.getFile("GETFILE missing", host.fd);
    EXPECT_EQ(e.type, 'E');
    EXPECT_EQ(host.read(), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST(FileTransferFaults, FailedFetchLeavesTheHostFileAlone) {
    Rig rig;
    rig.card.setFile("big", pattern(3000));
    TempFile host;
    host.write({'k', 'e', 'e', 'p'});
    // The card stops sending after the second of five packages.
    rig.card.stallTransfers(2);
    auto r = rig.getFile("GETFILE big", host.fd);
    // Here the transfer had begun, and the failure is in the ioctl status itself.
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    // Two packages had already arrived, so received data must not touch the host file until the
    // fetch is complete.
    EXPECT_EQ(host.read(), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    rig.card.stallTransfers(-1);
    // Lets the card finish with the broken transfer before the next command is sent.
    rig.card.waitIdle();
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
    auto again = rig.getFile("GETFILE big", host.fd);
    EXPECT_EQ(again.status, STATUS_SUCCESS);
    EXPECT_EQ(host.read(), pattern(3000));
}

TEST(FileTransferFaults, AStalePackageIsAnsweredNakAndTheRightOneFollows) {
    Rig rig;
    rig.card.setFile("three", pattern(1381));
    rig.card.repeatPackageOnce(2); // package 2 arrives when 3 is expected
    TempFile host;
    rig.card.clearHostLog();
    auto r = rig.getFile("GETFILE three", host.fd);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(host.read(), pattern(1381));
    int naks = 0;
    for (auto& item : rig.card.hostLog())
        if (item.message && item.type == 'A' && item.payload == std::vector<uint8_t>{NAK}) ++naks;
    // One repeated package costs exactly one NAK; more would mean that the repeat upset the
    // numbering.
    EXPECT_EQ(naks, 1);
}

TEST(FileTransferFaults, MailboxFaultsDuringTransfersAreRecovered) {
    // Many recoveries in a row, none of which waits for a time-out: virtual time only moves
    // on after a minute of real time in one wait. The grace counts from the start of a wait,
    // not from the last message, and a put through a storm of refusals is one wait: on a
    // heavily loaded machine that wait took more than five seconds and was cut short.
    Rig rig({}, {}, 60s);
    rig.card.setFile("f", pattern(2000));
    TempFile host;
    // These faults are armed together, so the get has to recover from damaged, doubled and lost
    // messages in a single transfer.
    rig.card.corruptCrc(2);
    rig.card.duplicateMessages(2);
    rig.card.loseMessages(1);
    auto r = rig.getFile("GETFILE f", host.fd);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(host.read(), pattern(2000));
    TempFile up;
    up.write(pattern(1500));
    // The get has returned, but the card may still be taking the host's last acknowledgement:
    // a storm armed now could refuse that one instead of the put's command.
    ASSERT_TRUE(rig.card.waitIdle(std::chrono::milliseconds(60000)));
    rig.card.nullNStorm(3);
    EXPECT_EQ(rig.putFile("PUTFILE g", up.fd).status, STATUS_SUCCESS);
    EXPECT_EQ(rig.card.file("g").value_or(std::vector<uint8_t>{}), pattern(1500));
}

TEST(FileTransferFaults, TransfersNeedAHostFile) {
    Rig rig;
    EXPECT_EQ(rig.getFile("GETFILE a", -1).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(rig.putFile("PUTFILE a", -1).status, STATUS_INVALID_HANDLE);
}

TEST(FileTransferFaults, PutOfAFileTooBigForThePackageNumbersIsRefused) {
    Rig rig;
    TempFile host;
    // A sparse file just past 65535 packages, at a 64-bit size.
    ASSERT_EQ(::ftruncate(host.fd, static_cast<off_t>(65535ull * 690 + 1)), 0);
    rig.card.clearHostLog();
    EXPECT_EQ(rig.putFile("PUTFILE a", host.fd).status, STATUS_FILE_TOO_LARGE);
    // The size is tested before the command goes out, so the card never learns of the put. One
    // byte past 65535 * 690 would need package 65536, which a 16-bit number can't hold.
    EXPECT_TRUE(rig.card.hostLog().empty());
    // The low 32 bits of this size are zero, so a size cut to 32 bits would look like an empty
    // file and be accepted.
    ASSERT_EQ(::ftruncate(host.fd, static_cast<off_t>(5ull << 32)), 0);
    EXPECT_EQ(rig.putFile("PUTFILE a", host.fd).status, STATUS_FILE_TOO_LARGE);
}

TEST(FileTransferFaults, PackageRefusedFiveTimesFailsThePut) {
    Rig rig;
    TempFile host;
    host.write(pattern(100));
    // The card forgets the transfer: every package is out of place and answered NAK.
    rig.card.setResponder([](const std::string& c) {
        sim::card::Reply r;
        // Names a recipient without opening a transfer behind it. rfind with position 0 tests for
        // the prefix alone.
        if (c.rfind("PUTFILE", 0) == 0) r.texts.push_back({'D', "New recipient 77"});
        return r;
    });
    auto r = rig.putFile("PUTFILE a", host.fd);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.code, STATUS_UNSUCCESSFUL);
    int packages = 0;
    for (auto& item : rig.card.hostLog()) packages += (item.message && item.type == 'B') ? 1 : 0;
    // The same package is tried five times in all, then the put gives up.
    EXPECT_EQ(packages, 5);
    rig.card.setResponder(sim::card::defaultResponder());
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}
