/*
 * Checks the plain functions behind the scope's setup: they turn a user's choices into list
 * entries, rate texts, serial commands and SERCOS writes, and turn drive replies back into lamps.
 * They take and return simple values, so no drive, clock or fixture is needed and the tests can
 * run in any order. A choice travels in two forms: the serial commands are built from names and a
 * gap, the SERCOS writes from list indexes and the rate text. That makes the position of each list
 * entry part of what is tested. Input that cannot be used mostly comes back as an empty optional,
 * not as a substitute number.
 */
#include <gtest/gtest.h>

#include "scope/recording_setup.h"

using namespace tunedeck::scope;

namespace {
// Besides building the vector, the call's parentheses shield the commas of the list, which
// EXPECT_EQ would otherwise take as separators between macro arguments.
std::vector<std::string> v(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }
}  // namespace

TEST(ScopeLists, SerialChannelsByFirmware) {
    auto l310 = channelLists(0, 310);
    EXPECT_EQ(l310.a, v({"ICMD", "IA", "IC", "I", "V", "VCMD", "PRD"}));
    // B and C may be left unused and so offer NONE; A has no such entry, because a record needs at
    // least one channel.
    EXPECT_EQ(l310.bc, v({"ICMD", "IA", "IC", "I", "V", "VCMD", "PRD", "NONE"}));

    auto l320 = channelLists(0, 320);
    ASSERT_EQ(l320.bc.size(), 21u);
    // NONE stands twice in the B and C list, at 7 and at the end. Without those two, the 21
    // entries become the 19 of list A, and entries after position 7 sit one lower there: "01" is
    // 12 here and 11 in A. An index from one list therefore cannot be used in the other.
    EXPECT_EQ(l320.bc[7], "NONE");
    EXPECT_EQ(l320.bc[20], "NONE");
    EXPECT_EQ(l320.bc[12], "01");  // digits zero and one in the channel lists
    EXPECT_EQ(l320.a.size(), 19u);
    EXPECT_EQ(l320.a[11], "01");

    auto l340 = channelLists(0, 340);
    ASSERT_EQ(l340.a.size(), 20u);
    EXPECT_EQ(l340.a.back(), "PRB");
    EXPECT_EQ(l340.bc, l320.bc);  // B and C never offer PRB
}

TEST(ScopeLists, ControllerChannelsAndTriggers) {
    // Both controller kinds share the same lists and defaults, even with the low firmware number
    // 100 for the channels.
    for (int kind : {1, 2}) {
        auto l = channelLists(kind, 100);
        ASSERT_EQ(l.a.size(), 19u);
        EXPECT_EQ(l.a[16], "01");
        EXPECT_EQ(l.a[18], "PFB");
        ASSERT_EQ(l.bc.size(), 20u);
        EXPECT_EQ(l.bc[19], "NONE");
        EXPECT_EQ(triggerList(kind, 340),
                  v({"PRD", "IA", "IC", "V", "ICMD", "VCMD", "Immediate", "PCMD", "PFB"}));
        // Defaults are positions, so inserting an entry in a list would silently move them to
        // another channel; looking up the names catches that.
        auto d = setupDefaults(kind);
        EXPECT_EQ(l.bc[static_cast<size_t>(d.chanC)], "PFB");
        EXPECT_EQ(l.bc[static_cast<size_t>(d.chanB)], "V");
        EXPECT_EQ(l.a[static_cast<size_t>(d.chanA)], "VCMD");
    }
    // The names follow list A exactly. Index 19, which is NONE in the B and C list, has no name,
    // and neither has a negative index.
    for (long i = 0; i <= 18; ++i) EXPECT_EQ(sercosChannelName(i), channelLists(1, 0).a[size_t(i)]);
    EXPECT_FALSE(sercosChannelName(19));
    EXPECT_FALSE(sercosChannelName(-1));
}

TEST(ScopeLists, SerialTriggersAndDefaults) {
    auto t310 = triggerList(0, 310);
    ASSERT_EQ(t310.size(), 10u);
    EXPECT_EQ(t310[6], "Immediate");
    auto t320 = triggerList(0, 320);
    ASSERT_EQ(t320.size(), 16u);
    EXPECT_EQ(t320.back(), "O1");  // letter O in the trigger list
    // Immediate moves from position 6 to 8 between these firmware lists, so a serial trigger has
    // to be identified by its text, not its index.
    EXPECT_EQ(t320[8], "Immediate");
    auto d = setupDefaults(0);
    auto l = channelLists(0, 320);
    EXPECT_EQ(l.a[size_t(d.chanA)], "VCMD");
    EXPECT_EQ(l.bc[size_t(d.chanB)], "V");
    EXPECT_EQ(l.bc[size_t(d.chanC)], "I");
    EXPECT_EQ(d.trigger, 0);
    EXPECT_EQ(samplesList()[size_t(d.samples)], "1024");
    EXPECT_EQ(samplesList()[size_t(d.samples2)], "512");
    EXPECT_EQ(preTriggerList().size(), 12u);
}

TEST(ScopeLists, CompensationModes) {
    auto a1 = compModeList(1);
    ASSERT_EQ(a1.size(), 4u);
    EXPECT_EQ(a1[2], (std::pair<std::string, int>{"Standard Pole Placement", 2}));
    auto a2 = compModeList(2);
    ASSERT_EQ(a2.size(), 5u);
    std::vector<int> values;
    for (auto& e : a2) values.push_back(e.second);
    // The values do not follow the row order: row 3 carries 4 and row 4 carries 3. The value to
    // use is the second of the pair, not the row selected.
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 4, 3}));
    EXPECT_EQ(a2[3].first, "Standard Pole Placement-Hi Frequency");
}

TEST(ScopeLists, TriggerKinds) {
    // The spelling decides: O1 with a letter is a state trigger, while the channel list's 01 is no
    // trigger of a known kind.
    struct Case { const char* text; TriggerKind kind; } cases[] = {
        {"Immediate", TriggerKind::Immediate}, {"V", TriggerKind::Variable},
        {"PFB", TriggerKind::Variable},        {"IN1", TriggerKind::State},
        {"O1", TriggerKind::State},            {"CW Limit Switch", TriggerKind::State},
        {"01", TriggerKind::Other},            {"", TriggerKind::Other}};
    for (auto& c : cases) EXPECT_EQ(triggerKind(c.text), c.kind) << c.text;
}

TEST(ScopeRate, EnterRoundsClampsAndFormats) {
    // The gap is the time divided by 0.0005, rounded with halves to even and held to 1 through
    // 10000. So 0.00125 is 2.5 steps and gives 2, 0.00175 is 3.5 and gives 4, and 7 is cut to
    // 10000, shown as 5.0000. Zero and negative times give 1.
    struct Case { const char* typed; int gap; const char* shown; } cases[] = {
        {"0", 1, "0.0005"},        {" 5 ", 10000, "5.0000"}, {"7", 10000, "5.0000"},
        {"0.00074", 1, "0.0005"},  {"0.00075", 2, "0.0010"}, {"0.00125", 2, "0.0010"},
        {"0.00175", 4, "0.0020"},  {".001", 2, "0.0010"},    {"-3", 1, "0.0005"},
        {"1e9", 10000, "5.0000"},  {"2E-3", 4, "0.0020"},    {"-0", 1, "0.0005"}};
    for (auto& c : cases) {
        auto e = applyRateText(c.typed);
        ASSERT_TRUE(e) << c.typed;
        EXPECT_EQ(e->gap, c.gap) << c.typed;
        EXPECT_EQ(e->text, c.shown) << c.typed;
    }
    // A text that is no number is no sample time: not its leading number, not the shortest.
    for (const char* typed : {"abc", "", "3x0", "2,5", " .0 1", "0.002s"}) {
        EXPECT_FALSE(applyRateText(typed)) << typed;
        EXPECT_FALSE(gapOfRateText(typed)) << typed;
    }
    EXPECT_EQ(rateTextFromGap(10000), "5.0000");
    EXPECT_EQ(rateTextFromGap(1), "0.0005");
    EXPECT_EQ(gapOfRateText("5.0000"), 10000);
    EXPECT_EQ(gapOfRateText("0.0010"), 2);
    // gapOfRateText refuses a time beyond the range, where applyRateText would clamp it.
    EXPECT_FALSE(gapOfRateText("99999"));
}

TEST(ScopeRate, TotalTime) {
    EXPECT_EQ(totalTimeText("1024", "0.0010"), "1.024");
    EXPECT_EQ(totalTimeText("16", "0.0005"), "0.008");
    // An empty sample count works as 0 and gives a zero time, not an error.
    EXPECT_EQ(totalTimeText("", "0.0010"), "0.000");
    EXPECT_EQ(totalTimeText("1024", "5.0000"), "5120.000");
}

TEST(ScopeSerialCommands, RecordText) {
    RecordChoice c;
    c.gap = 2;
    c.samples = "256";
    c.chanA = "V";
    c.chanB = "ICMD";
    c.chanC = "NONE";
    EXPECT_EQ(buildSerialRECORD(c), "RECORD 2 256 \"V \"ICMD");
    // A NONE in channel B is skipped, not sent as a gap, so C's IA becomes the second channel
    // recorded.
    c.chanB = "NONE";
    c.chanC = "IA";
    EXPECT_EQ(buildSerialRECORD(c), "RECORD 2 256 \"V \"IA");
    c.chanB = "01";  // the drive's output O1
    c.chanC = "NONE";
    c.gap = 10000;
    c.samples = "16";
    EXPECT_EQ(buildSerialRECORD(c), "RECORD 10000 16 \"V \"O1");
}

TEST(ScopeSerialCommands, TriggerText) {
    // The fields after the name are level, pre-trigger and a final flag. For a variable the flag
    // is the direction, 1 for greater. For a state trigger it is 0 when stateZero is set and 1
    // otherwise, whatever dirGreater says: IN3 has dirGreater false and still ends in 1.
    struct Case {
        const char* trigger; const char* level; const char* pre; bool dirGreater; bool stateZero;
        const char* text;
    } cases[] = {
        {"CW Limit Switch", "100", "16", true, true, "RECTRIG \"CW 0 16 0"},
        {"Immediate", "100", "64", true, false, "RECTRIG \"IMM 0 64 1"},
        {"Remote Enable", "5", "0", false, false, "RECTRIG \"RMT 0 0 1"},
        {"CCW Limit Switch", "5", "2", false, true, "RECTRIG \"CCW 0 2 0"},
        {"ICMD", "-50", "0", false, false, "RECTRIG \"ICMD -50 0 0"},
        {"V", "100", "8", true, false, "RECTRIG \"V 100 8 1"},
        // Inputs and output 1 carry their own name and the chosen state, not the hidden level.
        {"IN1", "100", "4", true, true, "RECTRIG \"IN1 0 4 0"},
        {"IN3", "100", "4", false, false, "RECTRIG \"IN3 0 4 1"},
        {"O1", "-7", "0", true, false, "RECTRIG \"O1 0 0 1"},
    };
    for (auto& k : cases) {
        RecordChoice c;
        c.trigger = k.trigger;
        c.trigLevel = k.level;
        c.preTrig = k.pre;
        c.dirGreater = k.dirGreater;
        c.stateZero = k.stateZero;
        EXPECT_EQ(buildSerialRECTRIG(c), k.text) << k.trigger;
    }
}

TEST(ScopeLamps, SerialRepliesAndSercosStatus) {
    EXPECT_EQ(lampState("0"), 0);
    EXPECT_EQ(lampState(" 1"), 1);
    // A fraction is dropped, so 1.2 reads as 1; a number other than 0 or 1 gives no state, and the
    // caller leaves its lamp alone.
    EXPECT_EQ(lampState("1.2"), 1);
    EXPECT_FALSE(lampState("2"));
    EXPECT_FALSE(lampState("-1"));
    EXPECT_EQ(lampState("junk"), 0);  // no number reads 0, as every reply does
    EXPECT_FALSE(lampState("99999"));

    // Recording overrides the rest: 0x41 has its lowest bit set, as 1 and 7 do, yet done stays
    // dark. Among the values that are not recording, 6 lacks that bit and shows ready alone.
    struct Case { int32_t s; bool ready, rec, done; } cases[] = {
        {0, true, false, false},    {1, true, false, true},   {7, true, false, true},
        {0x41, false, true, false}, {0x80, false, true, false}, {6, true, false, false}};
    for (auto& c : cases) {
        auto l = sercosLamps(c.s);
        EXPECT_EQ(l.ready, c.ready) << c.s;
        EXPECT_EQ(l.recording, c.rec) << c.s;
        EXPECT_EQ(l.done, c.done) << c.s;
    }
}

TEST(ScopeSercosArming, WritesInOrder) {
    RecordChoice c;
    c.rateText = "0.0005";
    c.samples = "256";
    c.chanAIndex = 5;
    c.chanBIndex = 2;
    c.chanCIndex = 19;
    c.triggerIndex = 6;
    c.trigLevel = "-12.5";
    c.preTrig = "16";
    c.dirGreater = false;
    auto w = sercosArmingWrites(c);
    ASSERT_EQ(w.size(), 9u);
    std::vector<int> idns;
    for (auto& x : w) idns.push_back(x.idn);
    EXPECT_EQ(idns, (std::vector<int>{32957, 32958, 32959, 32960, 32961, 32962, 32963, 32964,
                                      32965}));
    // The rate is written in microseconds: 0.0005 s is 500.
    EXPECT_EQ(w[0].value, 500);
    EXPECT_EQ(w[1].value, 256);
    EXPECT_EQ(w[2].value, 5);
    // An unused channel is still written, as 19, so the list keeps its nine entries.
    EXPECT_EQ(w[4].value, 19);
    EXPECT_EQ(w[5].value, 6);
    EXPECT_EQ(w[6].value, -12);  // halves to even
    EXPECT_EQ(w[7].value, 0);    // "<"
    EXPECT_EQ(w[8].value, 16);
    c.rateText = "0.0010";
    c.dirGreater = true;
    // 1e12 is far above the 32-bit limit of 2147483647. The entry stays in the list without a
    // value, so the later positions do not shift.
    c.trigLevel = "1e12";
    w = sercosArmingWrites(c);
    EXPECT_EQ(w[0].value, 1000);
    EXPECT_EQ(w[7].value, 1);
    EXPECT_FALSE(w[6].value);  // does not fit 32 bits: that step fails
    // A rate or level that is no number is not written: neither its leading number nor 0.
    for (const char* typed : {"3x0", "", "abc"}) {
        c.rateText = typed;
        c.trigLevel = typed;
        w = sercosArmingWrites(c);
        EXPECT_FALSE(w[0].value) << typed;
        EXPECT_FALSE(w[6].value) << typed;
        EXPECT_EQ(w[1].value, 256) << typed;
    }
    // Spaces around a number and an exponent are accepted: 0.002 s becomes 2000 and 1e3 becomes
    // 1000.
    c.rateText = " 0.002 ";
    c.trigLevel = " 1e3 ";
    w = sercosArmingWrites(c);
    EXPECT_EQ(w[0].value, 2000);
    EXPECT_EQ(w[6].value, 1000);
}

TEST(ScopeProgress, Percent) {
    EXPECT_EQ(progressPercent(0, 256), 0);
    // 288 of 256 would be 112.5 percent and is capped at 100.
    EXPECT_EQ(progressPercent(6 * 48, 256), 100);
    EXPECT_EQ(progressPercent(128, 256), 50);
    // A total of 0 counts as finished, which avoids a division by zero.
    EXPECT_EQ(progressPercent(5, 0), 100);
}
