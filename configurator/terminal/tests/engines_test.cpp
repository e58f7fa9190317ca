// Table tests of the terminal's engines.
#include "terminal/engines.h"

#include <gtest/gtest.h>

namespace tunedeck::configurator::terminal {
namespace {

// One row of the table. The chunks go in order through a single box and a single state, and expect
// is the whole box text after the last of them, boxBefore included.
struct DisplayCase {
    const char* name;
    int16_t mode;
    std::vector<std::string> chunks;
    // The column counts from 1 and names the place of the next character, so "def" after a break
    // ends at column 4. It is not worked out from boxBefore: a row that starts with "ab" in the
    // box has to give column 3 itself.
    DisplayState start;
    DisplayOptions options;
    std::string boxBefore;
    std::string expect;
    int16_t column;
    bool crFlag;
    int beeps;
};

// The three fields are the right margin, whether a space is shown as itself rather than as a
// label, and whether a labelled CR LF also breaks the line.
DisplayOptions margin(int16_t m, bool force = true) { return DisplayOptions{m, true, force}; }

TEST(AppendTerminalText, EdgeCases) {
    // A break comes once the column passes the margin: from column 1, 80 characters reach 81, so
    // CR LF follows at once and the column is 1 again. From column 0 with margin 5, a sixth
    // character still fits. Chunk limits matter too: CR, x and LF sent separately leave just "x",
    // while "\rx\n" in one chunk gives "x" and a break. Labels count at their full width, so
    // "<8><07>" moves the column from 1 to 8.
    const std::vector<DisplayCase> cases = {
        {"abc CR LF def", 0, {"abc\r\ndef"}, {1, false}, margin(80), "", "abc\r\ndef", 4, false, 0},
        {"CR then LF across chunks", 0, {"ab\r", "\ncd"}, {1, false}, margin(80), "", "ab\r\ncd", 3, false, 0},
        {"x as rest clears flag", 0, {"\r", "x", "\n"}, {1, false}, margin(80), "", "x", 2, false, 0},
        {"CR x LF in one chunk", 0, {"\rx\n"}, {1, false}, margin(80), "", "x\r\n", 1, false, 0},
        {"lone LF, lone CR, TAB, ESC", 0, {"\n", "\r", "a\tb\x1b"}, {1, false}, margin(80), "", "ab", 3, true, 0},
        {"BS removes last", 0, {"\b"}, {3, false}, margin(80), "ab", "a", 2, false, 0},
        {"BS after CR LF", 0, {"\b"}, {1, false}, margin(80), "ab\r\n", "ab\r\n", 1, false, 0},
        {"BS on empty box", 0, {"\b"}, {1, false}, margin(80), "", "", 1, false, 0},
        {"BEL beeps, ACK NAK labels", 0, {"\a\x06\x15"}, {1, false}, margin(80), "", "<ack><nak>", 11, false, 1},
        {"hex labels", 2, {std::string("\x10\x1b") + '\0'}, {1, false}, margin(80), "", "<10h><1Bh><00h>", 16, false, 0},
        {"decimal labels", 3, {"\b\a"}, {1, false}, margin(80), "", "<8><07>", 8, false, 1},
        {"mode 9 is decimal", 9, {"\x1b"}, {1, false}, margin(80), "", "<27>", 5, false, 0},
        {"ascii forced break", 1, {"\r\nab"}, {1, false}, margin(80, true), "", "<cr><lf>\r\nab", 3, false, 0},
        {"ascii without force", 1, {"\r\nab"}, {1, false}, margin(80, false), "", "<cr><lf>ab", 11, false, 0},
        {"80 characters break at once", 0, {std::string(80, 'a')}, {1, false}, margin(80), "",
         std::string(80, 'a') + "\r\n", 1, false, 0},
        {"85 characters", 0, {std::string(85, 'a')}, {1, false}, margin(80), "",
         std::string(80, 'a') + "\r\n" + std::string(5, 'a'), 6, false, 0},
        {"margin below column", 0, {"z"}, {50, false}, margin(10), "", "\r\nz", 2, false, 0},
        {"first call at column 0", 0, {std::string(6, 'q')}, {0, false}, margin(5), "", "qqqqqq\r\n", 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringSink box;
        box.text = c.boxBefore;
        DisplayState state = c.start;
        // The state must outlive the chunk: "ab\r" leaves a CR pending, and the LF that opens
        // "\ncd" completes the break, ending at column 3.
        for (const auto& chunk : c.chunks) AppendTerminalText(box, c.mode, chunk, c.options, state);
        EXPECT_EQ(box.text, c.expect);
        EXPECT_EQ(state.column, c.column);
        EXPECT_EQ(state.crFlag, c.crFlag);
        EXPECT_EQ(box.beeps, c.beeps);
    }
}

TEST(AppendTerminalText, SpaceLabelsFollowShowSpace) {
    for (auto [mode, label] : {std::pair<int16_t, const char*>{1, "<sp>"}, {2, "<20h>"}, {3, "<32>"}}) {
        StringSink shown, labelled;
        // Two states, because the call moves the column it is given and the label is wider than
        // the space.
        DisplayState s1{1, false}, s2{1, false};
        AppendTerminalText(shown, mode, " ", DisplayOptions{80, true, true}, s1);
        AppendTerminalText(labelled, mode, " ", DisplayOptions{80, false, true}, s2);
        EXPECT_EQ(shown.text, " ");
        EXPECT_EQ(labelled.text, label);
    }
}

// The margin of 200 keeps line breaks out of these short appends, so the sizes show the trimming
// alone.
TEST(AppendTerminalText, SizeCapTrimsOnceAtEntry) {
    StringSink box;
    box.text = std::string(16001, 'x');
    DisplayState s{1, false};
    AppendTerminalText(box, 0, "new", DisplayOptions{200, true, true}, s);
    // The trim comes before the append: 16001 characters lose 4096, leaving 11905, and then the
    // three of "new" are added.
    EXPECT_EQ(box.text.size(), 11905u + 3u);
    box.text = std::string(16000, 'x');
    AppendTerminalText(box, 0, "y", DisplayOptions{200, true, true}, s);
    EXPECT_EQ(box.text.size(), 16001u);  // not above the cap at entry: kept
}

// The clock is moved by hand, so the 0.1 s limit between presses is tested exactly and without
// waiting.
TEST(CommandHistory, RingRecallAndStampsOnVirtualTime) {
    clock::VirtualClock vc(false);
    CommandHistory h(vc);
    std::string typed;
    bool has = false;
    EXPECT_FALSE(h.recall(typed, has));  // empty: nothing
    for (auto line : {"A", "B", "C"}) {
        h.store(line);
        h.recallNewest();
    }
    // Recall walks back from the newest entry, gives one empty step after the oldest, then starts
    // again at the newest.
    const std::vector<std::string> expectTyped = {"C", "B", "A", "", "C"};
    // The sent text first erases what the previous recall typed, here one backspace for one
    // character. The fifth has none because the empty step left nothing to erase.
    const std::vector<std::string> expectSent = {"C", "\bB", "\bA", "\b", "C"};
    for (size_t i = 0; i < expectTyped.size(); ++i) {
        // A gap of exactly 100 ms is already enough for the press to count.
        vc.advance(clock::milliseconds(100));
        auto sent = h.recall(typed, has);
        ASSERT_TRUE(sent) << i;
        EXPECT_EQ(*sent, expectSent[i]) << i;
        EXPECT_EQ(typed, expectTyped[i]) << i;
    }
    // Within 0.1 s a second press does nothing; the same for the repeat.
    vc.advance(clock::milliseconds(50));
    EXPECT_FALSE(h.recall(typed, has));
    // Repeat is accepted at the very moment recall is refused, so the two keep separate time
    // stamps.
    auto r = h.repeat(typed, has);
    ASSERT_TRUE(r);
    EXPECT_FALSE(h.repeat(typed, has));
    vc.advance(clock::milliseconds(100));
    EXPECT_TRUE(h.repeat(typed, has));
    // A repeat leaves no typed text behind, so the flag is down as well.
    EXPECT_TRUE(typed.empty());
    EXPECT_FALSE(has);
}

TEST(CommandHistory, DuplicatesAndFullRing) {
    CommandHistory h;
    h.store("VER");
    h.store("VER");
    EXPECT_EQ(h.count, 1);
    h.store("ver");  // exact comparison
    EXPECT_EQ(h.count, 2);
    // Two entries plus eleven make 13 for ten places, so the three oldest, "VER", "ver" and "C0",
    // drop out and "C1" to "C10" remain.
    for (int i = 0; i < 11; ++i) h.store("C" + std::to_string(i));
    EXPECT_EQ(h.count, 10);
    for (const auto& e : h.entries) EXPECT_NE(e, "C0");
    EXPECT_EQ(h.entries[static_cast<size_t>(h.newest)], "C10");
    // Recall wraps to 9 on a full ring.
    h.recallIndex = 0;
    std::string typed;
    bool has = false;
    clock::VirtualClock vc(false);
    CommandHistory full(vc);
    for (int i = 0; i < 10; ++i) full.store("L" + std::to_string(i));
    // Stepping back from index 0 goes to the last slot, 9, since all ten are filled.
    full.recallIndex = 0;
    vc.advance(clock::milliseconds(200));
    full.recall(typed, has);
    EXPECT_EQ(full.recallIndex, 9);
}

TEST(FunctionKeys, Copies) {
    struct Case {
        const char* data;
        std::string send, history;
    };
    // In the sent copy "|" becomes CR and a caret with its character becomes a control code, in
    // either case of letter; the history copy drops "|", a closing "^M" and the carets. A caret
    // pair that is no control code ends the translation: in "^J^1^M" the LF is made, but "^1^M"
    // stays as written in both copies. The NUL is appended separately because a plain literal
    // would end at it.
    const std::vector<Case> cases = {
        {"VER|", "VER\r", "VER"},
        {"VER", "VER", "VER"},
        {"A|B|", "A\rB\r", "AB"},
        {"^CVER^M", "\x03VER\r", "CVER"},
        {"^cver^m", "\x03ver\r", "cver"},
        {"X^1Y", "X^1Y", "X^1Y"},
        {"AB^", "AB^", "AB^"},
        {"^[^@", std::string("\x1b") + '\0', "[@"},
        {"^J^1^M", "\n^1^M", "J^1^M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        auto k = TranslateFunctionKey(c.data);
        EXPECT_EQ(k.send, c.send);
        EXPECT_EQ(k.history, c.history);
    }
}

TEST(FunctionKeys, DefaultsMappingAndLabels) {
    // The second dozen keys repeat the defaults of the first, 12 higher: 3 and 15, 11 and 23.
    for (int key : {3, 11, 15, 23}) EXPECT_EQ(BuiltInKeyDefault(key), "LASTCMND");
    for (int key : {4, 16}) EXPECT_EQ(BuiltInKeyDefault(key), "FINDAGAIN");
    for (int key : {12, 24}) EXPECT_EQ(BuiltInKeyDefault(key), "LASTCMNDCR");
    EXPECT_EQ(BuiltInKeyDefault(5), "");
    // The second set lies 12 above the first, so key 2 becomes 14; the flag swaps the two sets.
    EXPECT_EQ(MapFunctionKey(2, false, 1), 2);
    EXPECT_EQ(MapFunctionKey(2, false, 2), 14);
    EXPECT_EQ(MapFunctionKey(2, true, 1), 14);
    EXPECT_EQ(MapFunctionKey(2, true, 2), 2);
    EXPECT_EQ(MapFunctionButton(0, 1), 1);
    // Buttons count from 0, keys from 1: button 9 in the second set is 9 + 1 + 12 = 22.
    EXPECT_EQ(MapFunctionButton(9, 2), 22);
    // A label is used only when the key has data as well; otherwise the key number is shown.
    EXPECT_EQ(FunctionKeyLabel("VER|", "", 3), "F3");
    EXPECT_EQ(FunctionKeyLabel("", "Ver", 3), "F3");
    EXPECT_EQ(FunctionKeyLabel("VER|", "Ver", 3), "Ver");
    EXPECT_TRUE(IsFunctionKeyCode("SHOWCRLF"));
    EXPECT_FALSE(IsFunctionKeyCode("lastcmnd"));
}

TEST(Checksum, DigitsAlwaysComplete) {
    struct Case {
        std::string text, total, checksum;
    };
    // The total adds the bytes as unsigned values: 56h + 45h + 52h = EDh for "VER". It has at
    // least four digits and grows past them, as 300 times 255 is 12AD4h. The checksum is the low
    // byte, with its leading zero kept.
    const std::vector<Case> cases = {
        {"VER", "00EDh", "ED"},
        {std::string("\x80\x80"), "0100h", "00"},
        {std::string("\x05"), "0005h", "05"},
        {std::string(300, '\xff'), "12AD4h", "D4"},
    };
    for (const auto& c : cases) {
        auto k = MakeChecksummedCommand(c.text);
        EXPECT_EQ(k.total, c.total);
        EXPECT_EQ(k.checksum, c.checksum);
    }
    EXPECT_EQ(MakeChecksummedCommand("VER").report("VELTRA"),
              "\r\n\r\nThe String is:              VER\r\nThe Total Checksum is:      00EDh\r\n"
              "The VELTRA Checksum is:  ED\r\nEnter this string:          VERED\r\n\r\n");
}

TEST(Listing, CentringAndForms) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so month 0 prints as 01.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    auto l = MakeTerminalListing("VELTRA TUNEDECK", t);
    // The indents fit centring on 80 columns with halves rounded to even: the 39-character title
    // gives 20.5, so 20, and the 21-character date gives 29.5, so 30.
    EXPECT_EQ(l.title, std::string(20, ' ') + "VELTRA TUNEDECK Terminal Screen Listing");
    EXPECT_EQ(l.date, std::string(30, ' ') + "01-05-2026   07:08:09");
    // The saved file: an empty line, title, date, an empty line, the box text; each closed by CR LF.
    const std::string head = "\r\n" + l.title + "\r\n" + l.date + "\r\n\r\n";
    // The closing CR LF is added even when the box text already ends with one, so the last row has
    // two.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"", head + "\r\n"},
        {"VLT1 Off-Line>", head + "VLT1 Off-Line>\r\n"},
        {"A\r\nB\r\nC", head + "A\r\nB\r\nC\r\n"},
        {"A\r\nB\r\n", head + "A\r\nB\r\n\r\n"},
    };
    for (const auto& [box, file] : files) EXPECT_EQ(l.fileText(box), file) << box;
    // Printing differs from the file here: a closing CR LF gives no empty last line.
    EXPECT_EQ(TerminalListing::printLines("A\r\nB\r\n"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(TerminalListing::printLines("A\r\nB"), (std::vector<std::string>{"A", "B"}));
}

TEST(Settings, RightMarginAnswersAndCaptions) {
    // Cancel, empty text, words and numbers outside 2 to 200 fall back to 80. Halves round to the
    // even number, so "2.5" gives 2 and "3.5" gives 4.
    const std::vector<std::pair<std::optional<std::string>, int16_t>> cases = {
        {"150", 150}, {"1", 80}, {"201", 80}, {"word", 80}, {std::nullopt, 80}, {"2.5", 2},
        {"3.5", 4}, {"200", 200}, {"", 80}, {" 120", 120}};
    for (const auto& [answer, margin] : cases) EXPECT_EQ(RightMarginAnswer(answer), margin) << answer.value_or("<cancel>");
    EXPECT_EQ(RightMarginCaption(200), "&Right Margin (200)");
    EXPECT_EQ(FontCaption("Courier", 10), "&Font  (Courier -  10 pt)");
}

TEST(DeviceEntries, AddressCharactersAndNames) {
    // The address is one character, digits first and then letters from A = 10, so V is 31; an
    // entry without one gives -1.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Axis 0 ( COM1 : 9600)", 0}, {"Axis 9 ( COM1 : 9600)", 9}, {"Axis A ( COM1 : 9600)", 10},
        {"Axis B ( COM1 : 9600)", 11}, {"Axis V ( COM1 : 9600)", 31}, {"Axis", -1}};
    for (const auto& [entry, address] : cases) EXPECT_EQ(MultidropAddress(entry), address) << entry;
    EXPECT_EQ(AxisNameOfEntry("Axis B ( COM1 : 9600)"), "Axis B");
    EXPECT_EQ(AxisNameOfEntry("A1 (VLSC1)"), "A1");
}

TEST(FileWords, FirstWordOnly) {
    struct Case {
        std::string line;
        FileWord word;
        std::string name;
        bool dialog;
    };
    // The word counts in either case, but only as the whole first word of the line. The name keeps
    // its case and loses the blanks around it; without a name the dialog flag is set.
    const std::vector<Case> cases = {
        {"send prog.prg", FileWord::Send, "prog.prg", false},
        {"SEND", FileWord::Send, "", true},
        {"upgradefirmware", FileWord::UpgradeFirmware, "", true},
        {"retrieve  Log.txt ", FileWord::Retrieve, "Log.txt", false},
        {"?SENDSTATE", FileWord::None, "", false},
        {"x=1 SEND", FileWord::None, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto f = ParseFileCommand(c.line);
        EXPECT_EQ(f.word, c.word);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.dialog, c.dialog);
    }
    EXPECT_EQ(LocalFilePath("/work", "Prog.prg"), "/work/Prog.prg");
    // The root folder already ends in a slash, so no second one is added.
    EXPECT_EQ(LocalFilePath("/", "Prog.prg"), "/Prog.prg");
}

} // namespace
} // namespace tunedeck::configurator::terminal
