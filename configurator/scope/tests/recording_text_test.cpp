#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/vbrt.h"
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

// The rows as the layout cuts them: a row up to its CR (the character after a CR skipped), the
// time up to the first comma, each value up to the next comma and the last one up to the CR,
// each read by fieldValue. The reader goes over each row once; it must cut and read alike.
TEST(ScopeParse, RowsCutAsTheLayoutHasThem) {
    auto reference = [](std::string_view body, int32_t n, std::vector<std::vector<float>>& out) {
        out.assign(2, {});
        size_t start = 0;
        for (int32_t k = 0; k < n; ++k) {
            if (start > body.size()) return false;
            const size_t cr = body.find('\r', start);
            if (cr == std::string_view::npos) return false;
            std::string_view row = body.substr(start, cr - start);
            start = cr + 2;
            const size_t comma = row.find(',');
            if (comma == std::string_view::npos) return false;
            row.remove_prefix(comma + 1);
            const size_t c = row.find(',');
            if (c == std::string_view::npos) return false;
            const auto a = tunedeck::vbrt::tryCSng(fieldValue(row.substr(0, c)));
            const auto b = tunedeck::vbrt::tryCSng(fieldValue(row.substr(c + 1)));
            if (!a || !b) return false;
            out[0].push_back(*a);
            out[1].push_back(*b);
        }
        return true;
    };
    const std::string head = "RECORDING\r\n";
    const std::string names = "\r\n\"Time\",\"A\",\"B\"\r\n";
    std::vector<std::string> bodies = {
        " 0,1,2\r\n 1, 12 ,-3.5\r\n",       // blanks after a value: Val's reading
        "0,1,2,3\r\n0,4,5\r\n",             // commas in the last field
        "0,1e3,&H10\r\n0,+5,.5\r\n",        // numbers only Val reads
        "0,1\r\n0,2,3\r\n",                 // a row short of a field
        "0,1,2\r0,3,4\r\n",                  // any character after a CR is skipped
        "0,1,2\r\n0,3,4",                     // the last row without its CR
        "0,1,2\r\n,3,4\r\n",                // an empty time
        "0,,\r\n0,-,.\r\n",                 // empty and signless fields read 0
        "0,1234567890123456,0.12345678901234567890123\r\n0,1,2\r\n",  // long digits
        "0,1,1e39\r\n0,1,2\r\n",            // beyond the single range
    };
    // And random rows over the characters that matter.
    std::mt19937 random(7);
    const std::string alphabet = "0123456789.-+e ,,,\r\n\r\nx&H";
    std::uniform_int_distribution<int> length(0, 40), pick(0, static_cast<int>(alphabet.size()) - 1);
    for (int i = 0; i < 3000; ++i) {
        std::string b;
        for (int k = length(random); k > 0; --k) b += alphabet[static_cast<size_t>(pick(random))];
        bodies.push_back(b);
    }
    for (const auto& body : bodies) {
        for (int32_t n : {1, 2, 3}) {
            const std::string text = head + std::to_string(n) + ",1" + names + body;
            std::vector<std::vector<float>> want;
            const bool ok = reference(body, n, want);
            const ParsedRecording p = parseRecording(text);
            ASSERT_EQ(p.result == ParsedRecording::Result::Ok, ok) << n << " rows of \"" << body << '"';
            if (!ok) continue;
            ASSERT_EQ(p.values.size(), 2u);
            for (size_t c = 0; c < 2; ++c) {
                ASSERT_EQ(p.values[c].size(), want[c].size()) << body;
                for (size_t k = 0; k < want[c].size(); ++k)
                    EXPECT_EQ(std::memcmp(&p.values[c][k], &want[c][k], sizeof(float)), 0)
                        << "row " << k << " of \"" << body << '"';
            }
        }
    }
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

// Files of every size come back whole: empty, smaller and larger than a page, a page exactly,
// and larger than the 2 MB blocks the buffer asks huge pages for (sizes that are no page
// multiple among them). Bytes of every value, CR and NUL included, come back as written.
TEST(ScopeCsv, LoadsEveryFileSizeWhole) {
    const fs::path dir = fs::temp_directory_path() / ("scope_csv_sizes_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 random(11);
    const auto bytesOf = [&](size_t size) {
        std::string b(size, '\0');
        for (char& c : b) c = static_cast<char>(random());
        return b;
    };
    constexpr size_t kPage = 4096, kBlock = size_t{2} << 20;
    for (size_t size : {size_t{0}, size_t{1}, kPage - 1, kPage, kPage + 1, kBlock - 1, kBlock,
                        kBlock + 1, 2 * kBlock + kPage + 77, 3 * kBlock + 1}) {
        const std::string written = bytesOf(size);
        const fs::path f = dir / ("size" + std::to_string(size) + ".csv");
        ASSERT_FALSE(saveCsv(f, written)) << size;
        std::error_code ec = std::make_error_code(std::errc::io_error);
        const auto loaded = loadCsv(f, ec);
        ASSERT_TRUE(loaded) << size;
        EXPECT_FALSE(ec) << size;
        EXPECT_EQ(loaded->size(), size);
        EXPECT_TRUE(*loaded == written) << "bytes differ in a file of " << size;
    }

    // Nothing that cannot be read as a file passes for one: a missing file, a folder.
    struct Refused { fs::path path; std::errc error; } refused[] = {
        {dir / "none.csv", std::errc::no_such_file_or_directory},
        {dir, std::errc::is_a_directory},
    };
    for (const auto& r : refused) {
        std::error_code ec;
        EXPECT_FALSE(loadCsv(r.path, ec)) << r.path;
        EXPECT_EQ(ec, std::make_error_code(r.error)) << r.path;
    }
    fs::remove_all(dir);
}

// A recording whose value arrays are larger than a few 2 MB blocks, through the file and back:
// every value where it belongs, the first and last rows and those at block edges alike.
TEST(ScopeCsv, RecordingLargerThanHugePages) {
    constexpr int32_t kRows = (1 << 20) + 12345;  // over 4 MB of singles in each channel
    std::string text = "VELTRA Recording\r\n" + std::to_string(kRows) + ",1\r\n\"Time\",\"A\",\"B\"\r\n";
    text.reserve(static_cast<size_t>(kRows) * 20);
    for (int32_t k = 0; k < kRows; ++k) {
        text += ' ';
        text += std::to_string(k % 1000);
        text += ',';
        text += std::to_string(k);
        text += ",-";
        text += std::to_string(k % 65536);
        text += ".5\r\n";
    }
    const fs::path f = fs::temp_directory_path() / ("scope_csv_large_" + std::to_string(::getpid()) + ".csv");
    ASSERT_FALSE(saveCsv(f, text));
    std::error_code ec;
    const auto loaded = loadCsv(f, ec);
    fs::remove(f);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(*loaded == text);

    const ParsedRecording p = parseRecording(*loaded);
    ASSERT_EQ(p.result, ParsedRecording::Result::Ok);
    ASSERT_EQ(p.values.size(), 2u);
    ASSERT_EQ(p.values[0].size(), static_cast<size_t>(kRows));
    ASSERT_EQ(p.values[1].size(), static_cast<size_t>(kRows));
    size_t wrong = 0;
    for (int32_t k = 0; k < kRows; ++k) {
        wrong += p.values[0][static_cast<size_t>(k)] != static_cast<float>(k);
        wrong += p.values[1][static_cast<size_t>(k)] != -(static_cast<float>(k % 65536) + 0.5f);
    }
    EXPECT_EQ(wrong, 0u);

    // The same text a row short of its count is still refused whole.
    const std::string shortText = text.substr(0, text.rfind(' '));
    EXPECT_EQ(parseRecording(shortText).result, ParsedRecording::Result::Invalid);
}
