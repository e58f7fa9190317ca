#include "terminal/editor_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tunedeck::terminal;
namespace fs = std::filesystem;

namespace {
HeaderInfo info() { return {"Veltra", "3.1.0", {2026, 3, 7, 9, 5, 2}}; }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct TempDir {
    fs::path dir = fs::temp_directory_path() /
                   ("editor_files_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(dir); }
    ~TempDir() { fs::remove_all(dir); }
};
}  // namespace

TEST(VariableFileHeader, SerialBlocksByWhatWasRead) {
    struct Row {
        std::optional<std::string> ver2, ver1;
        std::string want;
    } rows[] = {
        {"2.30", "RESOLVER",
         "; ALL Veltra VARIABLES AND THEIR SETTINGS\r\n"
         "; Veltra firmware version 2.30\r\n"
         "; FEEDBACK TYPE: RESOLVER\r\n"
         "; TUNEDECK version 3.1.0\r\n"
         "; 03-07-2026  09:05:02\r\n"
         "; \r\n"},
        // Both reads failed: four lines.
        {std::nullopt, std::nullopt,
         "; ALL Veltra VARIABLES AND THEIR SETTINGS\r\n"
         "; TUNEDECK version 3.1.0\r\n"
         "; 03-07-2026  09:05:02\r\n"
         "; \r\n"},
        {std::nullopt, "ENC",
         "; ALL Veltra VARIABLES AND THEIR SETTINGS\r\n"
         "; FEEDBACK TYPE: ENC\r\n"
         "; TUNEDECK version 3.1.0\r\n"
         "; 03-07-2026  09:05:02\r\n"
         "; \r\n"},
    };
    for (const auto& r : rows) EXPECT_EQ(serialReceiveHeader(info(), r.ver2, r.ver1), r.want);
}

TEST(VariableFileHeader, ControllerVersionLinesUpToTheLastLf) {
    const std::string head = "; ALL Veltra VARIABLES AND THEIR SETTINGS\r\n";
    const std::string tail = "; TUNEDECK version 3.1.0\r\n; 03-07-2026  09:05:02\r\n; \r\n";
    struct Row {
        std::optional<std::string> ver;
        std::string middle;
    } rows[] = {
        {std::nullopt, ""},
        {"VLSC 4.2", ""},                                   // no LF: nothing
        {"  VLSC 4.2  \nrest", "; VLSC 4.2\r\n"},           // one LF, trimmed, tail dropped
        {"VLSC 4.2\r\nKernel 7\n", "; VLSC 4.2\r\n; Kernel 7\r\n"},  // two LF
    };
    for (const auto& r : rows)
        EXPECT_EQ(controllerReceiveHeader(info(), r.ver), head + r.middle + tail);
}

TEST(VariableFileHeader, CaptureTitlesAndBlocks) {
    EXPECT_EQ(captureTitle(Capture::List, "Veltra"), "LIST OF ALL VELTRA COMMANDS AND VARIABLES");
    EXPECT_EQ(captureTitle(Capture::MList, "Veltra"),
              "LIST OF ALL VELTRA MOTOR VARIABLES AND THEIR VALUES");
    EXPECT_EQ(captureTitle(Capture::Get, "Veltra"), "VELTRA PC SCOPE FUNCTION (RECORDED DATA)");
    EXPECT_STREQ(captureSpec(Capture::Eds).command, "EDS");
    EXPECT_FALSE(captureSpec(Capture::Eds).withHeader);
    EXPECT_TRUE(captureSpec(Capture::Get).withHeader);
    EXPECT_EQ(captureHeader(info(), "T", std::string("2.30")),
              "; T\r\n; Veltra firmware version 2.30\r\n; TUNEDECK version 3.1.0\r\n"
              "; 03-07-2026  09:05:02\r\n; \r\n");
    EXPECT_EQ(captureHeader(info(), "T", std::nullopt),
              "; T\r\n; TUNEDECK version 3.1.0\r\n; 03-07-2026  09:05:02\r\n; \r\n");
    EXPECT_TRUE(captureHasNoRecording("GET\r\nERR 44 no data\r\n"));
    EXPECT_FALSE(captureHasNoRecording("1,2,3\r\n"));
}

TEST(VariableFileNames, RememberedAndExportNames) {
    struct Row {
        std::string path, remembered, cdi;
    } rows[] = {
        {"/home/u/BACKUP", "/home/u/BACKUP", "/home/u/BACKUP.CDI"},
        {"/home/u/BACKUP.VLV", "/home/u/BACKUP", "/home/u/BACKUP.CDI"},
        {"/drives/axis.1/BACKUP.VLV", "/drives/axis.1/BACKUP", "/drives/axis.1/BACKUP.CDI"},
        {"/drives/axis.1/BACKUP", "/drives/axis.1/BACKUP", "/drives/axis.1/BACKUP.CDI"},
        {"C:\\DRIVES\\AXIS.1\\BACKUP.VLV", "C:\\DRIVES\\AXIS.1\\BACKUP",
         "C:\\DRIVES\\AXIS.1\\BACKUP.CDI"},
        {"/u/.hidden", "/u/.hidden", "/u/.hidden.CDI"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(rememberedName(r.path), r.remembered) << r.path;
        EXPECT_EQ(cdiTargetName(r.path), r.cdi) << r.path;
    }
}

TEST(VariableFileBytes, SaveLoadSaveKeepsTheBytes) {
    TempDir t;
    for (std::string text : {std::string(""), std::string("KP=1"), std::string("KP=1\r\n"),
                             std::string("; \xE9t\xE9\r\nKP=1\r\nKI=2")}) {
        const std::string first = variableFileBytes(text);
        EXPECT_TRUE(first.ends_with("\r\n"));
        ASSERT_FALSE(writeWhole(t.dir / "A.VLV", first));
        const LoadResult l = loadVariableFile(t.dir / "A.VLV");
        ASSERT_EQ(l.outcome, LoadOutcome::Loaded);
        EXPECT_EQ(l.text, first);  // bytes as written, no conversion
        EXPECT_EQ(variableFileBytes(l.text), first);
    }
}

// Any text loads, whatever it holds (comments, scripts, EDS listings, accented letters, DOS
// end-of-file marks); bytes no text file holds refuse the file, random bytes above all.
TEST(VariableFileBytes, TextLoadsAndOtherBytesAreRefused) {
    TempDir t;
    struct Case {
        std::string bytes;
        LoadOutcome outcome;
    };
    std::string random(4096, '\0');
    uint32_t x = 12345;
    for (char& c : random) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    const Case cases[] = {
        {"KP=1\r\nKI=2\r\n", LoadOutcome::Loaded},
        {"; \xE9t\xE9\t\xFF\x80\r\n#PAUSE go\r\n\x0C\x1A", LoadOutcome::Loaded},
        {"\x1B[1mKP=1\r\n", LoadOutcome::Loaded},
        {"", LoadOutcome::Loaded},
        {std::string("KP=1\r\n") + '\0', LoadOutcome::NotText},
        {"KP=1\x01\r\n", LoadOutcome::NotText},
        {"\x7F\x05\x1F", LoadOutcome::NotText},
        {random, LoadOutcome::NotText},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path f = t.dir / ("f" + std::to_string(n++) + ".VLV");
        ASSERT_FALSE(writeWhole(f, c.bytes));
        const LoadResult l = loadVariableFile(f);
        EXPECT_EQ(l.outcome, c.outcome) << n;
        EXPECT_EQ(l.text, c.outcome == LoadOutcome::Loaded ? c.bytes : std::string()) << n;
    }
}

TEST(VariableFileBytes, LoadLimitsAndFailures) {
    TempDir t;
    ASSERT_FALSE(writeWhole(t.dir / "full.VLV", std::string(32000, 'x')));
    ASSERT_FALSE(writeWhole(t.dir / "over.VLV", std::string(32001, 'x')));
    EXPECT_EQ(loadVariableFile(t.dir / "full.VLV").outcome, LoadOutcome::Loaded);
    EXPECT_EQ(loadVariableFile(t.dir / "full.VLV").text.size(), 32000u);
    EXPECT_EQ(loadVariableFile(t.dir / "over.VLV").outcome, LoadOutcome::TooLarge);
    const LoadResult missing = loadVariableFile(t.dir / "none.VLV");
    EXPECT_EQ(missing.outcome, LoadOutcome::OpenFailed);
    EXPECT_TRUE(missing.error);
    EXPECT_EQ(loadVariableFile(t.dir).outcome, LoadOutcome::OpenFailed);

    // A failed write leaves the old file whole.
    ASSERT_FALSE(writeWhole(t.dir / "keep.VLV", "OLD\r\n"));
    EXPECT_TRUE(writeWhole(t.dir / "nofolder" / "keep.VLV", "NEW\r\n"));
    EXPECT_EQ(slurp(t.dir / "keep.VLV"), "OLD\r\n");

    const Limited cut = limitToEditor(std::string(32001, 'y'));
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.text.size(), 32000u);
    EXPECT_FALSE(limitToEditor(std::string(32000, 'y')).cut);
}

TEST(Transmit, LinesAndCommandParts) {
    LineScanner s("KP=1\r\nKI=2 ; gain\r\n; note\r\n   ; x\r\n\r\nLAST");
    std::vector<std::string> parts;
    std::vector<std::int64_t> ends;
    while (auto line = s.next()) {
        parts.push_back(commandPart(*line));
        ends.push_back(s.lineEnd());
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"KP=1\r", "KI=2", "", "", "\r", "LAST"}));
    EXPECT_EQ(ends, (std::vector<std::int64_t>{6, 19, 27, 35, 37, 0}));

    LineScanner trailing("A\nB\n");
    EXPECT_EQ(trailing.next(), "A");
    EXPECT_EQ(trailing.rest(), "B\n");
    EXPECT_EQ(trailing.next(), "B");
    EXPECT_EQ(trailing.next(), std::nullopt);

    // Positions beyond 16 bits.
    std::string big(40000, 'x');
    big += "\nY";
    LineScanner b(big);
    b.next();
    EXPECT_EQ(b.lineEnd(), 40001);
    EXPECT_EQ(b.next(), "Y");
}

TEST(Transmit, MacroPrefix) {
    struct Row {
        std::string in, out;
        bool macro;
    } rows[] = {
        {"#MACRO\r\nKP=1", "\r\nKP=1", true},
        {"#macro", "", true},
        {"#MACR", "#MACR", false},
        {"  #MACRO", "  #MACRO", false},
    };
    for (auto r : rows) {
        EXPECT_EQ(takeMacro(r.in), r.macro);
        EXPECT_EQ(r.in, r.out);
    }
}

TEST(Transmit, DirectiveClassification) {
    struct Row {
        std::string part;
        Directive kind;
        bool blank;
        std::string argument, command;
    } rows[] = {
        {"#DELAY 500", Directive::Delay, true, "500", "#DELAY 500"},
        {"#delay 500\r", Directive::Delay, true, "500", "#delay 500\r"},
        {"#DELAY", Directive::Delay, false, "", "#DELAY"},
        {"#PAUSE Check the motor\r", Directive::Pause, true, "Check the motor", ""},
        {"#PRINT see #LIST here", Directive::Print, true, "see #LIST here", ""},
        {"#PRINT", Directive::Print, false, "", ""},
        {"#MEMW 1234\r", Directive::MemRead, true, "1234", "MEMW 1234\r"},
        {"#memb 10", Directive::MemRead, true, "10", "memb 10"},
        {"#DMEMW 10", Directive::MemRead, true, "10", "DMEMW 10"},
        {"#DMEMB 10", Directive::MemRead, true, "10", "DMEMB 10"},
        {"#RESET", Directive::Reset, false, "", ""},
        {"#SAVE out.txt\r", Directive::Save, true, "out.txt", ""},
        {"#SEND sub.VLV", Directive::Send, true, "sub.VLV", ""},
        {"#get", Directive::Capture, false, "", "GET"},
        {"#FLTHIST\r", Directive::Capture, false, "", "FLTHIST\r"},
        {"#X #DUMP", Directive::Capture, true, "#DUMP", "X #DUMP"},
        {"KP=1 #LIST", Directive::Plain, true, "#LIST", ""},  // only "#" lines capture
        {"  #DELAY 500", Directive::Plain, true, " #DELAY 500", ""},  // indented: a command
        {"mkti=1.5\r", Directive::MotorKti, false, "", ""},
        {"MPHASE=90\r", Directive::MPhase, false, "", "90"},
        {"mphase 45", Directive::MPhase, true, "45", "45"},
        {"MPHASE\r", Directive::MPhase, false, "", "MPHASE"},
        {"#kp", Directive::ReadVariable, false, "", "KP"},
        {"\r", Directive::Plain, false, "", "\r"},
    };
    for (const auto& r : rows) {
        const ScriptStep s = classify(r.part);
        EXPECT_EQ(s.kind, r.kind) << r.part;
        EXPECT_EQ(s.hasBlank, r.blank) << r.part;
        EXPECT_EQ(s.argument, r.argument) << r.part;
        if (!r.command.empty()) EXPECT_EQ(s.command, r.command) << r.part;
    }
    EXPECT_EQ(pauseText(classify("#PAUSE Hi")), "Hi\r\n\r\nClick OK to continue.");
    EXPECT_EQ(pauseText(classify("#PAUSE")), "Click OK to continue.");
}

TEST(Transmit, AmpersandLiterals) {
    struct Row {
        std::string reply;
        std::string line;
    } rows[] = {
        {"H1F", "31"},    {"h1f", "31"},   {"HFFFF", "-1"}, {"H10000", "65536"},
        {"17", "15"},     {"O17", "15"},   {"18", "1"},     {"H", "0"},
        {"", "0"},        {"-5", "0"},     {"X12", "0"},    {"H12G", "18"},
    };
    for (const auto& r : rows) EXPECT_EQ(memoryLine(r.reply), r.line) << r.reply;
}

TEST(PdaExport, RecordsFromItems) {
    const std::string head =
        "#CDBID:CASL\r\n#MAJREV:2\r\n#MINREV:0\r\n#FLDCNT:2\r\n#RECCNT:";
    const std::string fields =
        "\r\n#SYNCMODE:PC_TO_PDA\r\n#FLDNUM:1 TYPE:N SIZE:0\r\n#FLDNUM:2 TYPE:S SIZE:0\r\n";
    const std::string p = "0x00000000,0x0000,";
    struct Row {
        std::string source, want;
    } rows[] = {
        {"; word\r\nKP=100\r\nKI=20\r\n",
         head + "3" + fields + p + "1,KP=100\r\n" + p + "2,KI=20\r\n" + p + "3,END\r\n"},
        {"; only\r\n; comments\r\n", head + "1" + fields + p + "1,END\r\n"},
        {"GEARI=1,2\r\n", head + "3" + fields + p + "1,GEARI=1\r\n" + p + "2,2\r\n" + p + "3,END\r\n"},
        {"KP=100 ; c\r\n", head + "1" + fields + p + "1,END\r\n"},
        {"; a, b,c\r\n", head + "3" + fields + p + "1,b\r\n" + p + "2,c\r\n" + p + "3,END\r\n"},
        {"A=1\r\n\r\n  \"Q, R\" ,B\r\nLAST",
         head + "5" + fields + p + "1,A=1\r\n" + p + "2,\r\n" + p + "3,Q, R\r\n" + p + "4,B\r\n" +
             p + "5,LAST\r\n" + p + "6,END\r\n"},
        {"", head + "1" + fields + p + "1,END\r\n"},
    };
    // The last source: A=1, empty line, quoted item, B, LAST = 5 items, n = 6.
    rows[5].want = head + "6" + fields + p + "1,A=1\r\n" + p + "2,\r\n" + p + "3,Q, R\r\n" + p +
                   "4,B\r\n" + p + "5,LAST\r\n" + p + "6,END\r\n";
    for (const auto& r : rows) EXPECT_EQ(cdiExport(r.source), r.want) << r.source;
}

TEST(EditorPrint, LinesSplitAtCarriageReturns) {
    using L = std::vector<std::string>;
    struct Row {
        std::string text;
        L body;  // between the three empty lines and the last empty line
    } rows[] = {
        {"KP=100\r\nKI=20\r\n", {"     KP=100", "     KI=20"}},
        // The last line without a line break is printed too.
        {"KP=100\r\nKI=20", {"     KP=100", "     KI=20"}},
        {"A\r\n\r\nB", {"     A", "     ", "     B"}},
        {"ONLY", {"     ONLY"}},
        {"", {}},
        // A CR at the very end: its LF is missing, nothing follows it.
        {"A\r", {"     A"}},
    };
    for (const auto& r : rows) {
        L want = {"", "", ""};
        want.insert(want.end(), r.body.begin(), r.body.end());
        want.push_back("");
        EXPECT_EQ(editorPrintLines(r.text), want) << r.text;
    }
}
