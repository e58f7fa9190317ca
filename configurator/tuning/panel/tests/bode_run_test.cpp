// The Bode run on stored recording texts, with the real identification libraries: the log
// and the result file byte for byte, the recording's odd shapes, and the save names.
#include "tuning/bode_run.h"

#include "bode/bode_mod1.h"
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include "decimal_comma.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tunedeck::tuning {
namespace {
namespace bm = configurator::Bode_Mod1;
namespace dlg = tunedeck::dialogs;
namespace fs = std::filesystem;

// Binary mode keeps the "\r\n" pairs as they are on disk, which the byte for byte comparisons
// need. A file that cannot be opened also gives "", so an empty answer alone does not tell a
// missing file from an empty one.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at "\r\n" only. A closing line break adds no empty last entry, so "a\r\nb\r\n" gives two
// lines, and so does "a\r\nb".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        const size_t e = text.find("\r\n", from);
        if (e == std::string::npos) {
            out.push_back(text.substr(from));
            break;
        }
        out.push_back(text.substr(from, e - from));
        from = e + 2;
    }
    return out;
}

// A recording as the scope holds it: header, "n,gap", names, then the rows given.
std::string recording(const std::string& nGap, const std::vector<std::string>& rows,
                      const std::string& names = "\"Time\",\"ICMD\",\"PFB\"") {
    std::string t = "RECORDING\r\n" + nGap + "\r\n" + names + "\r\n";
    // Each row gets its line break here, so a test that needs an unfinished last row has to write
    // its whole text by hand.
    for (const auto& r : rows) t += r + "\r\n";
    return t;
}

// The 1023-step maximal-length sequence of +-a and a plant's answer to it.
std::string prbsRecording(int rows, double gain) {
    std::vector<std::string> r;
    // The register must not start at 0, because the feedback would then stay 0 and In would never
    // change. From 0x3FF the first input is 200, the next seven are -200, then 200 again.
    unsigned state = 0x3FF;
    for (int i = 0; i < rows; ++i) {
        const int in = (state & 1u) ? 200 : -200;
        state = ((state << 1) | (((state >> 9) ^ (state >> 6)) & 1u)) & 0x3FF;
        r.push_back(std::to_string(i * 0.0005) + "," + std::to_string(in) + "," + std::to_string(int(gain * in)));
    }
    return recording(std::to_string(rows) + ",1", r);
}

class BodeRun : public ::testing::Test {
protected:
    // The module's state outlives a single test, so it is reset before the library folder is set.
    // The process id in the path keeps test processes running at the same time apart. The folder
    // is removed and not made again: the run itself has to create it.
    void SetUp() override {
        bm::test_hooks::ResetState();
        bm::test_hooks::UseLibraryFolder(fs::path(BODE_LIB_DIR));
        folder = fs::temp_directory_path() / ("bode_run_" + std::to_string(::getpid())) / "Bode";
        fs::remove_all(folder.parent_path());
    }
    void TearDown() override {
        bm::test_hooks::ResetState();
        fs::remove_all(folder.parent_path());
    }
    // A complete input that the tests then alter field by field. The read callback holds this
    // fixture's pointer, so the input must not be used after the test has ended.
    BodeRunInput input(std::string text) {
        BodeRunInput in;
        in.recording = std::move(text);
        in.read = [this](const std::string& name) {
            // Each name asked for is noted in order, and the list keeps growing over several runs
            // in one test. A name that is not in the map answers with an empty string, so erasing
            // an entry plays a drive that does not reply.
            reads.push_back(name);
            auto it = drive.find(name);
            return it == drive.end() ? std::string() : it->second;
        };
        in.injectionCode = 1;
        in.idType = 0;
        in.derivFlag = 1;
        in.integFlag = 0;
        // Codes 2 and 6 are what bodeVarCode gives for ICMD and PFB, the channel names in the
        // default header of recording().
        in.inCode = 2;
        in.outCode = 6;
        in.folder = folder;
        return in;
    }
    std::string log() { return slurp(folder / "Bode.log"); }
    std::string result() { return slurp(folder / "Test_Bode.csv"); }

    fs::path folder;
    std::map<std::string, std::string> drive = {{"MOTORTYPE", "0"},   {"DIPEAK", "12.5"}, {"VLIM", "6000"},
                                                {"MRESPOLES", "8"},    {"MENCRES", "4096"}, {"MPITCH", "42"},
                                                {"VER 1", "Encoder"},  {"MSININT", "16"}};
    std::vector<std::string> reads;
    void logByteForByte();
    // Must stay declared before scoped, which is built from it: members are initialised in the
    // order of declaration and destroyed in reverse, so the provider is withdrawn before the
    // fixture lets go of it.
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scoped{boxes};
};

// The same on a desktop whose locale writes a decimal comma: the recording's and the drive's
// fractions ("12.5", ".002") are read, and the log written, as under the C locale.
TEST_F(BodeRun, LogByteForByte) {
    tunedeck::testing::underCAndDecimalCommaLocales([this](const char*) {
        // The body compares the whole list of names, so names left from the first locale would
        // make the second pass fail.
        reads.clear();
        logByteForByte();
    });
}

void BodeRun::logByteForByte() {
    // Gap 4 times 0.0005 s gives the sample time 0.002. Halves go to the even neighbour: 12.5
    // becomes 12, -3.5 becomes -4 and -2.5 becomes -2. Blanks around a number and the exponent
    // form 1e3 are accepted.
    const auto r = runBode(input(recording("3,4", {"0,12.5,-3.5", " .002, 7 ,8", "0.004,-2.5,1e3"})));
    EXPECT_EQ(log(),
              "Set_Ts: 0.002    Error_Code: 0\r\n"
              "Var1, Var2: 12,-4    Error_Code: 0\r\n"
              "Var1, Var2: 7,8    Error_Code: 0\r\n"
              "Var1, Var2: -2,1000    Error_Code: 0\r\n"
              "MotorType: 0    Error_Code: 0\r\n"
              "Units: 1    Error_Code: 0\r\n"
              "DIPeak: 12.5    Error_Code: 0\r\n"
              "VLIM: 6000    Error_Code: 0\r\n"
              "VER 1: 1    Error_Code: 0\r\n"
              "MRESPOLES: 8    Error_Code: 0\r\n"
              "MENCRES: 4096    Error_Code: 0\r\n"
              "PRBPARAM3: 1    Error_Code: 0\r\n"
              "MPITCH: 42    Error_Code: 0\r\n"
              "MSININT: 16    Error_Code: 0\r\n"
              "ID_Type: 0    Error_Code: 0\r\n"
              "Set_In_Var: 2    Error_Code: 0\r\n"
              "Set_Out_Var: 6    Error_Code: 0\r\n"
              "Set_Ka: 10    Error_Code: 0\r\n"
              "Set_Kb: 12    Error_Code: 0\r\n"
              "Set_Deriv_Flag: 1    Error_Code: 0\r\n"
              "Set_Integ_Flag: 0    Error_Code: 0\r\n"
              "Set_Units_Type: 2    Error_Code: 0\r\n"
              "ErrorID: 1    Error_Code: 1\r\n");
    // Three pairs are too few for the fit: its error code, and no points.
    EXPECT_EQ(r.errorCode, 1);
    EXPECT_EQ(r.points, 0);
    EXPECT_EQ(result(), "");
    // The order of asking is not the order of the log: "VER 1" is asked after MPITCH but logged
    // straight after VLIM. PRBPARAM3 has a log line without being asked from the drive.
    EXPECT_EQ(reads, (std::vector<std::string>{"MOTORTYPE", "DIPEAK", "VLIM", "MRESPOLES", "MENCRES", "MPITCH",
                                               "VER 1", "MSININT"}));
    // The log shows 12.5 as the drive sent it, while the module's vector holds the rounded whole
    // number.
    EXPECT_EQ(bm::State().ParamVector[3], 12);  // DIPEAK 12.5 to the even neighbour
}

// The pairs and sample time a recording gives, shape by shape.
TEST_F(BodeRun, RecordingShapes) {
    std::vector<std::string> r1024;
    for (int i = 0; i < 1024; ++i) r1024.push_back("0," + std::to_string(i) + "," + std::to_string(-i));
    const struct {
        const char* name;
        std::string text;
        // Decides where B's field stops. For "0,1,2,3" B is "2" with channel C and "2,3" without
        // it, and both read as 2.
        bool hasC;
        // The gap times 0.0005 s, so a gap of 2 gives 0.001. Gap 10001 gives 5.0005, just above
        // the 5 s limit, and is logged with Error_Code 1.
        std::string ts;                   // the Set_Ts line
        std::vector<std::string> pairs;   // the Var lines' values and answers, as logged
    } cases[] = {
        {"gap 0: refused, the run goes on", recording("1,0", {"0,1,2"}), false, "Set_Ts: 0    Error_Code: 1",
         {"1,2    Error_Code: 0"}},
        {"gap 10001: refused", recording("1,10001", {"0,1,2"}), false, "Set_Ts: 5.0005    Error_Code: 1",
         {"1,2    Error_Code: 0"}},
        {"missing rows are (0, 0)", recording(" 3 , 2 ", {"0,5,6"}), false, "Set_Ts: 0.001    Error_Code: 0",
         {"5,6    Error_Code: 0", "0,0    Error_Code: 0", "0,0    Error_Code: 0"}},
        {"short rows", recording("3,2", {"0,5", "0", "0,7,"}), false, "Set_Ts: 0.001    Error_Code: 0",
         {"5,0    Error_Code: 0", "0,0    Error_Code: 0", "7,0    Error_Code: 0"}},
        {"channel C: B ends at its comma", recording("2,2", {"0,1,2,3", "0,4,5"}), true,
         "Set_Ts: 0.001    Error_Code: 0", {"1,2    Error_Code: 0", "4,5    Error_Code: 0"}},
        {"no channel C: B up to the line end", recording("1,2", {"0,1,2,3"}), false,
         "Set_Ts: 0.001    Error_Code: 0", {"1,2    Error_Code: 0"}},
        {"a last row without its line break", "RECORDING\r\n2,2\r\nnames\r\n0,1,2\r\n0,3,4", false,
         "Set_Ts: 0.001    Error_Code: 0", {"1,2    Error_Code: 0", "3,0    Error_Code: 0"}},
        {"fields that are no numbers", recording("1,2", {"0,abc, x"}), false, "Set_Ts: 0.001    Error_Code: 0",
         {"0,0    Error_Code: 0"}},
        {"n of 0", recording("0,2", {"0,1,2"}), false, "Set_Ts: 0.001    Error_Code: 0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = input(c.text);
        in.hasChannelC = c.hasC;
        runBode(in);
        const auto l = lines(log());
        ASSERT_GE(l.size(), 1u);
        EXPECT_EQ(l[0], c.ts);
        std::vector<std::string> pairs;
        for (const auto& x : l)
            if (x.rfind("Var1, Var2: ", 0) == 0) pairs.push_back(x.substr(12));
        EXPECT_EQ(pairs, c.pairs);
        // One Set_Ts line, the pairs, then 19 lines from MotorType to ErrorID. This shows that a
        // refused sample time or an n of 0 does not cut the run short.
        EXPECT_EQ(l.size(), 1 + c.pairs.size() + 19) << log();
    }
    // 1024 rows: the module keeps 1023, the last answer is 1.
    runBode(input(recording("1024,1", r1024)));
    const auto l = lines(log());
    EXPECT_EQ(l[1023], "Var1, Var2: 1022,-1022    Error_Code: 0");
    EXPECT_EQ(l[1024], "Var1, Var2: 1023,-1023    Error_Code: 1");
    // The count includes the refused pair, so it can be one more than the pairs kept.
    EXPECT_EQ(bm::State().PairCount, 1024);
}

TEST_F(BodeRun, MalformedRecordingsFailBeforeAnyFile) {
    // In turn: no text, no second line, no gap, an n that is no number, an n above what a signed
    // 16-bit number holds, and text behind the gap.
    const std::string cases[] = {"", "RECORDING", "RECORDING\r\n512\r\n", "RECORDING\r\nabc,4\r\n",
                                 "RECORDING\r\n40000,4\r\n", "RECORDING\r\n5,4x\r\n"};
    // These must come before the runs below, which do write a log: the check for a missing
    // Bode.log relies on the folder still being untouched.
    for (const auto& t : cases) {
        EXPECT_THROW(runBode(input(t)), BodeRunError) << t;
        EXPECT_FALSE(fs::exists(folder / "Bode.log")) << t;
    }
    // A value beyond 32 bits fails the run at its row; the log written so far is closed.
    EXPECT_THROW(runBode(input(recording("2,2", {"0,1,2", "0,1e12,3"}))), BodeRunError);
    EXPECT_EQ(log(), "Set_Ts: 0.001    Error_Code: 0\r\nVar1, Var2: 1,2    Error_Code: 0\r\n");
    // A drive value beyond 16 bits as well.
    drive["VLIM"] = "70000";
    EXPECT_THROW(runBode(input(recording("1,2", {"0,1,2"}))), BodeRunError);
}

// A run that stops leaves the previous result file whole (no partial one) and no temporary
// files; its log so far is in place, whole.
TEST_F(BodeRun, AStoppedRunLeavesThePreviousResultWhole) {
    auto gain = input(prbsRecording(1023, 3));
    gain.derivFlag = 0;
    ASSERT_EQ(runBode(gain).points, 400);
    const std::string previous = result();
    // Without a filled earlier result the comparisons below would also hold for two empty texts.
    ASSERT_FALSE(previous.empty());
    EXPECT_THROW(runBode(input(recording("2,2", {"0,1,2", "0,1e12,3"}))), BodeRunError);
    EXPECT_EQ(result(), previous);
    // Only the second run's lines are there: the log is replaced even by a run that stops, while
    // the result file is not.
    EXPECT_EQ(log(), "Set_Ts: 0.001    Error_Code: 0\r\nVar1, Var2: 1,2    Error_Code: 0\r\n");
    // The first stop came in the middle of the rows; this one comes later, while the drive's
    // values are being read.
    drive["VLIM"] = "70000";
    EXPECT_THROW(runBode(input(recording("1,2", {"0,1,2"}))), BodeRunError);
    EXPECT_EQ(result(), previous);
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_TRUE(e.path().filename() == "Bode.log" || e.path().filename() == "Test_Bode.csv") << e.path();
}

TEST_F(BodeRun, DriveValuesThatFailOrDoNotFit) {
    drive.erase("MSININT");
    drive["VER 1"] = "endat 2.2";
    drive["MENCRES"] = "10000001";
    auto in = input(recording("1,1", {"0,1,2"}));
    in.fft = true;
    in.idType = 7;
    runBode(in);
    const std::string l = log();
    // The missing reply is logged as an empty value with Error_Code 1, and the run goes on. The
    // searched texts start with "\r\n" so that they match only whole lines.
    EXPECT_NE(l.find("\r\nMSININT:     Error_Code: 1\r\n"), std::string::npos) << l;
    EXPECT_NE(l.find("\r\nVER 1: 2    Error_Code: 0\r\n"), std::string::npos);
    // 10000001 fits in 32 bits, so it is refused in the log and does not throw as the VLIM of
    // 70000 does.
    EXPECT_NE(l.find("\r\nMENCRES: 10000001    Error_Code: 1\r\n"), std::string::npos);
    EXPECT_NE(l.find("\r\nID_Type: 7    Error_Code: 0\r\n"), std::string::npos);
    // The FFT run asks MSININT before "VER 1".
    EXPECT_EQ(reads[6], "MSININT");
    EXPECT_EQ(reads[7], "VER 1");
}

TEST_F(BodeRun, PointsOfAPlantAndOfAFailedIdentification) {
    // A gain of 3: 400 points, 9.54 dB, 0 degrees, each line three plain numbers.
    auto gain = input(prbsRecording(1023, 3));
    gain.derivFlag = 0;
    const auto r = runBode(gain);
    EXPECT_EQ(r.errorCode, 0);
    ASSERT_EQ(r.points, 400);
    const auto l = lines(result());
    ASSERT_EQ(l.size(), 400u);
    for (const auto& x : l) {
        // Rules out exponents, blanks and words such as "nan", which sscanf alone could let
        // through.
        ASSERT_EQ(x.find_first_not_of("0123456789.,-"), std::string::npos) << x;
        double f = 0, m = 0, p = 0;
        ASSERT_EQ(std::sscanf(x.c_str(), "%lf,%lf,%lf", &f, &m, &p), 3) << x;
        EXPECT_NEAR(m, 20 * std::log10(3.0), 1e-3);
        EXPECT_NEAR(p, 0, 1e-3);
    }
    EXPECT_EQ(l.back().substr(0, 5), "1000,");
    EXPECT_TRUE(boxes->requestsOf<dlg::MessageBoxRequest>().empty());

    // The same run on a library without its entry point: the module's box, and no points of
    // the earlier run in the file.
    bm::test_hooks::UseLibraryFolder(fs::path(BODE_NOENTRY_DIR));
    const auto f = runBode(input(prbsRecording(1023, 3)));
    EXPECT_EQ(f.points, 0);
    // This run ends normally without points and so empties the result file, unlike a run that
    // throws, which leaves the earlier one.
    EXPECT_EQ(result(), "");
    ASSERT_EQ(boxes->requestsOf<dlg::MessageBoxRequest>().size(), 1u);
    EXPECT_EQ(boxes->requestsOf<dlg::MessageBoxRequest>()[0].text.rfind("Error Description ", 0), 0u);
}

// A recording the identification refuses comes back with its code and the text the screen
// shows, naming what is wrong with the recording; a run with a result has no such text.
TEST_F(BodeRun, ARefusedRecordingIsNamed) {
    auto withLine2 = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const std::string prbs = prbsRecording(1023, 3);
    // In stays at 50 and not at 0, so the rows count as present and only the missing excitation is
    // reported.
    const std::vector<std::string> still(1023, "0,50,150");
    const std::string again = "\rPlease Record, then try again.";
    const struct {
        const char* name;
        std::string recording;
        int16_t code;
        // ErrorID 5 has two texts, one for too few rows and one for zeros at the end. In the zeros
        // case, 1000 rows and three zero rows make up the 1003 announced, so the row count itself
        // is right.
        std::string text;
    } cases[] = {
        {"a good one", prbs, 0, ""},
        {"gap 0", withLine2(prbs, "1023,1", "1023,0"), 4,
         "The recording's sample gap 0 gives no sample time of .0005 to 5 sec (ErrorID 4)." + again},
        {"25 samples", prbsRecording(25, 3), 1,
         "The recording holds too few samples (25) for the analysis (ErrorID 1)." + again},
        {"no excitation", recording("1023,1", still), 2,
         "The recording's In channel never changes: no excitation was recorded (ErrorID 2)." + again},
        {"rows missing", recording("1023,1", {"0,1,2", "0,-1,5", "0,1,1"}), 5,
         "The recording ends early: it holds 3 of the 1023 samples its line 2 announces (ErrorID 5)." + again},
        {"zeros at the end", withLine2(prbsRecording(1000, 3), "1000,1", "1003,1") + "0,0,0\r\n0,0,0\r\n0,0,0\r\n", 5,
         "The recording ends early: its last samples are 0 in both channels (ErrorID 5)." + again},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = input(c.recording);
        in.derivFlag = 0;
        const BodeRunResult r = runBode(in);
        EXPECT_EQ(r.errorCode, c.code);
        EXPECT_EQ(bodeRefusalText(r), c.text);
        if (c.code != 0) EXPECT_EQ(r.points, 0);
    }
    // Refusals come back in the result only; no message box is raised, unlike for the library
    // without its entry point.
    EXPECT_TRUE(boxes->requestsOf<dlg::MessageBoxRequest>().empty());
}

TEST(BodeTexts, FeedbackClassesAndVariableCodes) {
    const struct {
        const char* reply;
        int16_t cls;
    } fb[] = {{"RESOLVER", 0}, {"resolver", 0}, {"Encoder", 1}, {"ENCODER 2", 0}, {"Sine Encoder", 2},
              {"ENDAT", 2},    {"hiperface", 2}, {"", 0},       {"HALLS", 0}};
    // Case does not matter here, but "Encoder" must be the whole reply: "ENCODER 2" falls to 0, as
    // do an empty or unknown reply.
    for (const auto& c : fb) EXPECT_EQ(BodeFeedbackClass(c.reply), c.cls) << c.reply;
    const struct {
        const char* name;
        int16_t code;
    } vc[] = {{"PRB", 1}, {"ICMD", 2}, {"V", 3}, {"VCMD", 4}, {"PRD", 5}, {"PFB", 6},
              {"PE", 7},  {"PCMD", 8}, {"icmd", 9}, {"ANIN", 9}, {"", 9}};
    // Here case does matter: "icmd" gets 9, the code for each name outside the list.
    for (const auto& c : vc) EXPECT_EQ(bodeVarCode(c.name), c.code) << c.name;
    // Small values are written out in plain decimals without an exponent, and below, negative zero
    // loses its sign.
    EXPECT_EQ(bodeResultLine(0.5, -20.25, 1e-7), "0.5,-20.25,0.0000001\r\n");
    EXPECT_EQ(bodeResultLine(1000, 0.1, -0.0), "1000,0.1,0\r\n");
}

TEST(BodeTexts, SaveNames) {
    // The name is cut at the first dot after the last slash, so "m1.a.CSV" gives "m1.log" and the
    // dot in "my.runs" is left alone. The result keeps the chosen name unchanged, even without an
    // extension.
    const struct {
        const char *chosen, *log, *recording;
    } cases[] = {
        {"/data/runs/motor1.csv", "/data/runs/motor1.log", "/data/runs/motor1Plot.csv"},
        {"/data/my.runs/m1.csv", "/data/my.runs/m1.log", "/data/my.runs/m1Plot.csv"},
        {"/data/runs/m1.a.CSV", "/data/runs/m1.log", "/data/runs/m1Plot.csv"},
        {"/data/my.runs/m1", "/data/my.runs/m1.log", "/data/my.runs/m1Plot.csv"},
        {"m2.csv", "m2.log", "m2Plot.csv"},
    };
    for (const auto& c : cases) {
        const auto n = bodeSaveNames(c.chosen);
        EXPECT_EQ(n.result, c.chosen);
        EXPECT_EQ(n.log, c.log);
        EXPECT_EQ(n.recording, c.recording);
    }
}

} // namespace
} // namespace tunedeck::tuning
