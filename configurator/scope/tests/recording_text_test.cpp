#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>

#include "scope/recording_text.h"

using namespace tunedeck::scope;
namespace fs = std::filesystem;

TEST(ScopeNumberForms, SerialTimeAndSercosNumber) {
    struct Case { double v; const char* serial; const char* sercos; } cases[] = {
        {0, " 0", "0"},          {0.0005, " .0005", "0.0005"}, {0.002, " .002", "0.002"},
        {1.25, " 1.25", "1.25"}, {12, " 12", "12"},           {-3.5, "-3.5", "-3.5"},
        {0.1, " .1", "0.1"}};
    for (auto& c : cases) {
        EXPECT_EQ(serialTimeForm(static_cast<float>(c.v)), c.serial) << c.v;
        EXPECT_EQ(sercosNumberForm(c.v), c.sercos) << c.v;
    }
    // A decimal-comma system setting changes nothing.
    const char* was = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = was ? was : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        EXPECT_EQ(sercosNumberForm(0.0005), "0.0005");
        EXPECT_EQ(serialTimeForm(0.0005f), " .0005");
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ScopeSerialGet, RebuildsTheRecording) {
    std::vector<std::string> lines = {"RECORDING", "3,4", "\"V\",\"ICMD\"", "10,-2", "11,-3",
                                      "12,-4", "13,-5"};
    auto r = rebuildSerialRecording(lines);
    ASSERT_EQ(r.result, SerialRebuild::Result::Ok);
    EXPECT_EQ(r.samples, 3);
    EXPECT_EQ(r.text,
              "RECORDING\r\n3,4\r\n\"Time\",\"V\",\"ICMD\"\r\n"
              " 0,10,-2\r\n .002,11,-3\r\n .004,12,-4\r\n");  // value lines past n dropped

    // Gap 1: the serial time form.
    r = rebuildSerialRecording({"Recording", "2,1", "\"V\"", "1", "2"});
    EXPECT_EQ(r.text, "Recording\r\n2,1\r\n\"Time\",\"V\"\r\n 0,1\r\n .0005,2\r\n");

    // "0,4": no rows.
    r = rebuildSerialRecording({"RECORDING", "0,4", "\"V\""});
    ASSERT_EQ(r.result, SerialRebuild::Result::Ok);
    EXPECT_EQ(r.text, "RECORDING\r\n0,4\r\n\"Time\",\"V\"\r\n");
}

TEST(ScopeSerialGet, FaultsKeepTheLinesAsGathered) {
    std::vector<std::string> shortReply = {"RECORDING", "4,2", "\"V\"", "1", "2"};
    auto r = rebuildSerialRecording(shortReply);
    EXPECT_EQ(r.result, SerialRebuild::Result::TooFewRows);
    EXPECT_EQ(r.samples, 4);
    EXPECT_EQ(r.text, "RECORDING\r\n4,2\r\n\"V\"\r\n1\r\n2\r\n");

    r = rebuildSerialRecording({"HELLO", "1,2", "\"V\"", "1"});
    EXPECT_EQ(r.result, SerialRebuild::Result::Incompatible);
    EXPECT_EQ(r.text, "HELLO\r\n1,2\r\n\"V\"\r\n1\r\n");

    EXPECT_EQ(rebuildSerialRecording({"RECORDING", "12", "\"V\""}).result,
              SerialRebuild::Result::Invalid);
    EXPECT_EQ(rebuildSerialRecording({}).result, SerialRebuild::Result::Invalid);
}

TEST(ScopeSerialGet, NoSixteenBitLimits) {
    // 40000 samples: more lines and characters than 16-bit positions could address.
    std::vector<std::string> lines = {"RECORDING", "40000,1", "\"V\",\"I\",\"PFB\""};
    for (int k = 0; k < 40000; ++k) lines.push_back("1000,-2000,123456");
    auto r = rebuildSerialRecording(lines);
    ASSERT_EQ(r.result, SerialRebuild::Result::Ok);
    EXPECT_EQ(r.samples, 40000);
    auto p = parseRecording(r.text);
    ASSERT_EQ(p.result, ParsedRecording::Result::Ok);
    EXPECT_EQ(p.samples, 40000);
    EXPECT_EQ(p.values[2][39999], 123456.0f);
    EXPECT_GT(r.text.size(), 32767u * 10);
}

TEST(ScopeSercos, BlockTexts) {
    EXPECT_EQ(parseSercosBlock("12 -3 7 "), (std::vector<double>{12, -3, 7}));
    EXPECT_EQ(parseSercosBlock("12 -3 7"), (std::vector<double>{12, -3}));
    EXPECT_EQ(parseSercosBlock(""), (std::vector<double>{}));
    EXPECT_EQ(parseSercosBlock("1.5e2 x "), (std::vector<double>{150, 0}));
}

TEST(ScopeSercos, RecordingText) {
    std::vector<SercosChannel> ch = {{"V", {1, 2, 3}}, {"ICMD", {-0.5, 0, 12}}};
    auto t = sercosRecordingText("3", "1000", ch);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t,
              "VELTRA Recording\r\n3,2\r\n\"Time\",\"V\",\"ICMD\"\r\n"
              " 0,1,-0.5\r\n 0.001,2,0\r\n 0.002,3,12\r\n");
    auto g = sercosRecordingText("2", "500", {{"IA", {4, 5}}});
    EXPECT_EQ(*g, "VELTRA Recording\r\n2,1\r\n\"Time\",\"IA\"\r\n 0,4\r\n 0.0005,5\r\n");

    ch[1].values.pop_back();  // counts disagree
    EXPECT_FALSE(sercosRecordingText("3", "1000", ch));
    EXPECT_EQ(sercosHeader("3", "1000", {"V", "ICMD"}),
              "VELTRA Recording\r\n3,2\r\n\"Time\",\"V\",\"ICMD\"\r\n");
}

TEST(ScopeParse, ReadsTheLayout) {
    const std::string t =
        "VELTRA Recording\r\n3,2\r\n\"Time\",\"V\",\"ICMD\"\r\n"
        " 0,1,-0.5\r\n 0.001, 2 0,abc\r\n 0.002,3,\r\n";
    auto p = parseRecording(t);
    ASSERT_EQ(p.result, ParsedRecording::Result::Ok);
    EXPECT_EQ(p.samples, 3);
    EXPECT_EQ(p.gap, 2);
    EXPECT_EQ(p.names, (std::vector<std::string>{"V", "ICMD"}));
    EXPECT_EQ(p.values[0], (std::vector<float>{1, 20, 3}));  // blanks skipped
    EXPECT_EQ(p.values[1], (std::vector<float>{-0.5f, 0, 0}));  // letters and empty read 0
}

TEST(ScopeParse, Refusals) {
    using R = ParsedRecording::Result;
    struct Case { const char* text; R result; } cases[] = {
        {"Data\r\n1,1\r\n\"Time\",\"V\"\r\n0,1\r\n", R::Incompatible},
        {"recording\r\n1,1\r\n\"Time\",\"V\"\r\n0,1\r\n", R::Ok},
        {"RECORDING\r\n1,1\r\n\"Time\"\r\n0,1\r\n", R::NothingToPlot},
        {"", R::Invalid},
        {"RECORDING", R::Invalid},
        {"RECORDING\r\n11\r\n\"Time\",\"V\"\r\n0,1\r\n", R::Invalid},   // no comma in line 2
        {"RECORDING\r\n2,1\r\n\"Time\",\"V\"\r\n0,1\r\n", R::Invalid},  // fewer rows than n
        {"RECORDING\r\n1,1\r\n\"Time\",V\r\n0,1\r\n", R::Invalid},      // one-letter name
        {"RECORDING\r\n1,1\r\n\"Time\",\"V\",\"I\"\r\n0,1\r\n", R::Invalid},  // fewer fields
        {"RECORDING\r\n1,1\r\n\"Time\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\"\r\n0,1,1,1,1,1,1,1\r\n",
         R::Invalid},  // more than six channels
        {"RECORDING\r\n1,1\r\n\"Time\",\"V\"\r\n0,1e300\r\n", R::Invalid},  // beyond single
        {"RECORDING\r\n1,1\r\n\"Time\",\"V\"\r\n0,1", R::Invalid},  // row without its line end
    };
    for (auto& c : cases) EXPECT_EQ(parseRecording(c.text).result, c.result) << c.text;
}

TEST(ScopeCsv, RoundTripByteForByte) {
    fs::path dir = fs::temp_directory_path() / ("scope_csv_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string text = "VELTRA Recording\r\n2,1\r\n\"Time\",\"V\"\r\n 0,1\r\n 0.0005,\xb5\r\n";
    fs::path f = dir / "Sample.CSV";
    ASSERT_FALSE(saveCsv(f, text));
    std::error_code ec;
    EXPECT_EQ(loadCsv(f, ec), text);
    EXPECT_FALSE(ec);

    ASSERT_FALSE(saveCsv(f, ""));  // an empty recording gives an empty file
    EXPECT_EQ(fs::file_size(f), 0u);
    EXPECT_EQ(loadCsv(f, ec), "");

    // A failed write reports itself and leaves the old file.
    ASSERT_FALSE(saveCsv(f, text));
    EXPECT_TRUE(saveCsv(dir / "missing" / "x.csv", text));
    EXPECT_EQ(loadCsv(f, ec), text);

    EXPECT_FALSE(loadCsv(dir / "none.csv", ec));
    EXPECT_TRUE(ec);
    fs::remove_all(dir);
}
