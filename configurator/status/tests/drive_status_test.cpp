/*
 * Pins down, line by line, how drive replies become the text a user reads. statusWord picks one
 * hex word out of a reply; decodeDriveStatus turns the five STATUS words into titled sections,
 * lets STATUS2 append more, and returns a flush-and-beep count beside the lines. offlineStatus
 * supplies replies for use without a drive, and these go through the same decoder. Lamps and fault
 * history lines are tested on their own with literal replies. Whole lists are compared, so blanks,
 * order and headings all count.
 */
#include "status/drive_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tunedeck::status;
using Lines = std::vector<std::string>;

namespace {
// Stands above each section heading, for STATUS and STATUS2 alike, and none follows the last
// section.
const std::string kSep = "  ------------------------------";

// The sections for five zero STATUS words: each still appears, with one line saying that nothing
// is set. In word 0 zero means "Drive Enabled", because a set bit such as 0x0002 gives a reason
// why the drive is not enabled.
Lines fiveSectionsAllZero() {
    return {kSep, "  ** ENABLE STATUS **",        "    o Drive Enabled",
            kSep, "  ** FAULT STATUS **",         "    o No Faults",
            kSep, "  ** SAFETY FEATURES **",      "    o Safety Features OK",
            kSep, "  ** SPECIAL MODES **",        "    o No Special Modes",
            kSep, "  ** HOLD POSITION STATUS **", "    o No Hold Position Modes"};
}
}  // namespace

// Words count from 0 and start six columns apart: an H, four digits and a blank. Word 4 therefore
// has its H at offset 24 and its digits from offset 25. A word that cannot be read comes back as
// 0, so the caller cannot tell it from a real zero.
TEST(StatusWords, WordsByPosition) {
    struct Case {
        std::string reply;
        int k;
        uint16_t value;
    } cases[] = {
        {"H0002 H0010 H0000 H0000 H0000", 0, 0x0002},
        {"H0002 H0010 H0000 H0000 H0000", 1, 0x0010},
        {"H0000 H0000 H0000 H0000 HFFFF", 4, 0xFFFF},
        {"H0000 H0000 H0000 H0000 Hab0z", 4, 0x0AB0},  // stops at the first non-hex digit
        {"H0000 H0000 Hxx12 H0000 H0000", 2, 0},        // no leading digit
        {"H0001", 3, 0},                                 // beyond the text
    };
    for (const Case& c : cases) EXPECT_EQ(statusWord(c.reply, c.k), c.value) << c.reply << " word " << c.k;
}

TEST(StatusDecoder, ExampleOfAnAmplifierTypeOneDrive) {
    // The list passed in, {"old"}, is absent from the expected lines: a readable STATUS replaces
    // the earlier list. 0x0002 is bit 1 of word 0 and 0x0010 is bit 4 of word 1, and each gives
    // one line in its section.
    const StatusDecode d = decodeDriveStatus(0, 1, "H0002 H0010 H0000 H0000 H0000", "", {"old"});
    const Lines expected = {"",
                            " STATUS = (H0002 H0010 H0000 H0000 H0000)",
                            "",
                            kSep,
                            "  ** ENABLE STATUS **",
                            "    o No Software Enable",
                            kSep,
                            "  ** FAULT STATUS **",
                            "    o Under Voltage",
                            kSep,
                            "  ** SAFETY FEATURES **",
                            "    o Safety Features OK",
                            kSep,
                            "  ** SPECIAL MODES **",
                            "    o No Special Modes",
                            kSep,
                            "  ** HOLD POSITION STATUS **",
                            "    o No Hold Position Modes"};
    EXPECT_EQ(d.lines, expected);
    EXPECT_EQ(d.flushAndBeep, 0);  // type 1: STATUS2 is neither read nor judged
}

TEST(StatusDecoder, UnlistedBitShowsNothingAndListedBitsAscend) {
    // 0x0040 on word 0 is not listed; word 1 has bits 13, 2 and 0; word 4 bit 11.
    const StatusDecode d = decodeDriveStatus(0, 1, "H0040 H2005 H0000 H0000 H0800", "", {});
    // The enable section has a heading and nothing below it. The "Drive Enabled" line depends on
    // the whole word being zero, not on finding no listed bit, so 0x0040 suppresses it. 0x2005 is
    // 0x2000 + 4 + 1, listed from bit 0 upwards.
    Lines expected = {"", " STATUS = (H0040 H2005 H0000 H0000 H0800)", "",
                      kSep, "  ** ENABLE STATUS **",
                      kSep, "  ** FAULT STATUS **", "    o Drive Over Temperature", "    o Over Current",
                      "    o Overtravel Fault",
                      kSep, "  ** SAFETY FEATURES **", "    o Safety Features OK",
                      kSep, "  ** SPECIAL MODES **", "    o No Special Modes",
                      kSep, "  ** HOLD POSITION STATUS **", "    o Analog Position Hold Before Homing"};
    EXPECT_EQ(d.lines, expected);
}

// The length of STATUS2 decides which words are examined. Four full words take 23 characters, five
// take 29 and six take 35, so the 32-character reply ends inside word 5. Unlike STATUS, a zero
// word here adds no section at all, which is why the six-word case shows nothing for words 1 and
// 4.
TEST(StatusDecoder, Status2ByLength) {
    const std::string status = "H0000 H0000 H0000 H0000 H0000";
    struct Case {
        const char* name;
        std::string status2;
        // Empty when STATUS2 adds nothing, either because its words are zero or because the reply
        // is too short to use.
        Lines tail;  // lines after the STATUS sections
        int beeps;
    } cases[] = {
        {"four words: words 4 and 5 not looked at", "H0001 H0000 H0000 H0000",
         {kSep, "  ** FEEDBACK LOSS STATUS **", "    o Resolver Line Break"}, 0},
        {"five words: Stillstart items, sixth word never read", "H0000 H0000 H0000 H0000 H00F0",
         {kSep, "  ** ENCODER INITIALIZATION STATUS **",
          "    o Stillstart process failed because of internal time-out ",
          "    o Stillstart too high velocity or too much motion (more than quarter of a rev) ",
          "    o Stillstart internal verification failed ",
          "    o Stillstart below minimum required movement"},
         0},
        {"six words, bits 8 and 9 of word 0 and word 5", "H0300 H0000 H0004 H0002 H0000 H0003",
         {kSep, "  ** FEEDBACK LOSS STATUS **", "    o Sine Encoder Burst Overflow",
          "    o Line Break, External Feedback", kSep, "  ** OVERTRAVEL FAULTS **",
          "    o Positive Overtravel (PFB>PMAX)", kSep, "  ** LIMIT SWITCHES STATUS **",
          "    o CCW Limit Switch Tripped", kSep, "  ** OVER SPEED INITIALIZATION STATUS **",
          "    o Velocity Feedback > VOSPD", "    o Velocity Feedback > 1.8 * VLIM"},
         0},
        {"32 characters: word 5 is not read", "H0000 H0000 H0000 H0000 H0000 H0",
         {}, 0},
        {"short reply: flush and beep", "H0001 H0000", {}, 1},
        {"analog supply word", "H0000 H0007 H0000 H0000",
         {kSep, "  ** ANALOG SUPPLY FAULT STATUS **", "    o Positive Supply Fault",
          "    o Negative Supply Fault", "    o Pos and Neg Supply Fault"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusDecode d = decodeDriveStatus(0, 2, status, c.status2, {});
        // Both replies are echoed as received, even a STATUS2 that is too short to decode.
        Lines expected = {"", " STATUS = (" + status + ")", " STATUS2 = (" + c.status2 + ")", ""};
        for (const auto& l : fiveSectionsAllZero()) expected.push_back(l);
        for (const auto& l : c.tail) expected.push_back(l);
        EXPECT_EQ(d.lines, expected);
        EXPECT_EQ(d.flushAndBeep, c.beeps);
    }
}

// An unusable STATUS costs one flush and beep and leaves the old list without a new header.
// STATUS2 is still judged separately: a good one appends its section, and a bad one raises the
// count to 2.
TEST(StatusDecoder, BadStatusKeepsTheListAndAppendsStatus2) {
    const StatusDecode d = decodeDriveStatus(0, 2, "", "H0001 H0000 H0000 H0000", {"old line"});
    EXPECT_EQ(d.lines, (Lines{"old line", kSep, "  ** FEEDBACK LOSS STATUS **", "    o Resolver Line Break"}));
    EXPECT_EQ(d.flushAndBeep, 1);
    EXPECT_EQ(decodeDriveStatus(0, 2, "H0000", "", {"old"}).flushAndBeep, 2);
    EXPECT_EQ(decodeDriveStatus(0, 2, "H0000", "", {"old"}).lines, Lines{"old"});
}

TEST(StatusDecoder, OfflineAndDemoDefaults) {
    for (int16_t enable : {0, 1}) {
        const DefaultStatus def = offlineStatus(enable);
        EXPECT_EQ(def.status2, "H0000 H0000 H0000 H0000 H0000 H0000");
        const bool on = enable != 0;
        // Lamps 0, 1 and 5 follow the enable flag; lamps 2, 3 and 4 are on either way.
        const bool expectedLamps[6] = {on, on, true, true, true, on};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(def.lamps[i].on, expectedLamps[i]) << kLampVariables[i];
    }
    const DefaultStatus off = offlineStatus(0);
    // A first argument of 1 or 2 puts a mode title on top, so the STATUS echo moves from index 1
    // to index 2 and the first section's item lands at index 7.
    StatusDecode d = decodeDriveStatus(1, 2, off.status, off.status2, {});
    ASSERT_GE(d.lines.size(), 8u);
    EXPECT_EQ(d.lines[0], "             ** Off-Line Mode **");
    EXPECT_EQ(d.lines[2], " STATUS = (H0002 H0000 H0000 H0000 H0000)");
    EXPECT_EQ(d.lines[3], " STATUS2 = (H0000 H0000 H0000 H0000 H0000 H0000)");
    EXPECT_EQ(d.lines[7], "    o No Software Enable");
    EXPECT_EQ(d.lines.back(), "    o No Hold Position Modes");  // no STATUS2 section
    EXPECT_EQ(d.flushAndBeep, 0);
    d = decodeDriveStatus(2, 2, offlineStatus(1).status, off.status2, {});
    EXPECT_EQ(d.lines[0], "              ** Demo Mode **");
    EXPECT_EQ(d.lines[7], "    o Drive Enabled");
}

// Anything but zero is on, and the fraction is not cut off first: 0.5 lights the lamp. Surrounding
// blanks and a carriage return are accepted, but trailing letters as in "1x" are not.
TEST(StatusLamps, TheReplysNumberDecidesAndGarbageIsNoLamp) {
    struct Case {
        const char* reply;
        bool on;
    } cases[] = {{"1", true}, {"0", false}, {" 0\r", false}, {"-1", true}, {"0.5", true}};
    for (const Case& c : cases) {
        const auto lamp = lampFor(c.reply);
        ASSERT_TRUE(lamp) << c.reply;
        EXPECT_EQ(lamp->on, c.on) << c.reply;
        EXPECT_STREQ(lamp->caption(), c.on ? "On" : "OFF");
        EXPECT_EQ(lamp->backColor(), c.on ? 0xC0C0C0u : 0x00FFFFu);
    }
    // A reply that is no number is a failed read, not "OFF".
    for (const char* garbage : {"", "x1", "abc", "1x", "99999999999999999999"}) EXPECT_FALSE(lampFor(garbage)) << garbage;
}

TEST(FaultHistory, HeadAndOfflineListing) {
    EXPECT_EQ(faultHistoryHead("12-14-2026", "21:05:09"),
              (Lines{"FAULT HISTORY BUFFER    12-14-2026  21:05:09", "",
                     " #| Flt# |Fault Message and Time of Fault", "--+------+-------------------------------"}));
    EXPECT_EQ(offlineFaultHistory(1),
              (Lines{"          ** Off-Line Mode **", "", " #|Flt#|Fault Message and Time of Fault",
                     "--+----+-------------------------------", "", " ** NO FAULT INFORMATION AVAILABLE **"}));
    EXPECT_EQ(offlineFaultHistory(2)[0], "           ** Demo Mode **");
}

// The fault number sits in a field six columns wide, matching the six dashes in the
// faultHistoryHead rule, and the blank after it gives way to the bar. The running number has at
// least two digits; from 100 on it widens and shifts the rest of the line by one column.
TEST(FaultHistory, LinePreparationByAmplifierType) {
    struct Case {
        int16_t amp;
        long n;
        std::string reply;
        std::string listed;
    } cases[] = {
        // type 1: fault number ends in column 4, bar in column 5
        {1, 1, "5 Under Voltage", "01|     5|Under Voltage"},
        {1, 2, "12 Over Current", "02|    12|Over Current"},
        // type 2: one blank before a two-digit fault number
        {2, 1, " 12 Over Current  00:10", "01|    12|Over Current  00:10"},
        {2, 9, "  5 Under Voltage 01:00", "09|     5|Under Voltage 01:00"},
        {2, 10, "101 Feedback Loss", "10|   101|Feedback Loss"},
        // running number past 99
        {2, 100, "  5 Under Voltage", "100|     5|Under Voltage"},
        // too short for the bar: padded, never cut
        {2, 3, "", "03|      |"},
        {2, 4, "7", "04|  7   |"},
        {1, 5, "7", "05|    7 |"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numberedFaultLine(c.n, c.reply, c.amp), c.listed) << c.reply << " type " << c.amp;
}
