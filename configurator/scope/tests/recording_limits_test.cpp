// What a recording file can make the reader do: a short file announcing millions of rows is
// refused without reserving memory for them, and the in-place number reader gives exactly the
// run time's Val for every field text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "platform/vbrt.h"
#include "scope/recording_text.h"

// The largest single allocation asked for while a probe is armed, over the whole program.
namespace {
std::atomic<bool> gProbeArmed{false};
std::atomic<std::size_t> gLargestAllocation{0};
}  // namespace

void* operator new(std::size_t size) {
    if (gProbeArmed.load(std::memory_order_relaxed)) {
        std::size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
        while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement pair above and here both go to malloc / free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace tunedeck::scope;

namespace {

struct AllocationProbe {
    AllocationProbe() {
        gLargestAllocation = 0;
        gProbeArmed = true;
    }
    ~AllocationProbe() { gProbeArmed = false; }
    std::size_t largest() const { return gLargestAllocation.load(); }
};

TEST(ScopeRecordingLimits, RowsAnnouncedButNotThereAreRefusedWithoutTheirMemory) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        // 45 bytes: 300030005 samples announced, one row.
        {"the 45-byte file",
         "MY RECORDING\r\n300030005,1\r\n\"Time\",\"V\"\r\n0,10\r\n"},
        {"the largest count, six channels",
         "RECORDING\r\n2147483647,1\r\n\"Time\",\"A\",\"B\",\"C\",\"D\",\"E\",\"F\"\r\n"
         "0,1,2,3,4,5,6\r\n"},
        {"a million rows announced, a thousand line ends",
         "RECORDING\r\n1000000,1\r\n\"Time\",\"V\"\r\n" + std::string(2000, '\r')},
    };
    ASSERT_EQ(cases[0].text.size(), 45u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationProbe probe;
        const ParsedRecording p = parseRecording(c.text);
        EXPECT_EQ(p.result, ParsedRecording::Result::Invalid);
        EXPECT_TRUE(p.values.empty());
        // What the reader sets aside is of the order of the text, not of the announcement.
        EXPECT_LE(probe.largest(), 16 * c.text.size() + 4096) << probe.largest();
    }
    // The same text with its rows there is read, in arrays of exactly those rows.
    std::string full = "RECORDING\r\n3,1\r\n\"Time\",\"V\",\"W\"\r\n";
    for (int k = 0; k < 3; ++k) full += "0," + std::to_string(k) + ",-" + std::to_string(k) + "\r\n";
    const ParsedRecording p = parseRecording(full);
    ASSERT_EQ(p.result, ParsedRecording::Result::Ok);
    ASSERT_EQ(p.values.size(), 2u);
    EXPECT_EQ(p.values[0], (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(p.values[1], (std::vector<float>{0, -1, -2}));
}

bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ScopeRecordingLimits, FieldsReadExactlyAsValReadsThem) {
    const char* table[] = {
        "", " ", "0", "-0", "+0", "1000", "-1000", " 12", "  -3.5", "12 ", "1 2", "\t7", "7\t",
        "\n7", ".5", "-.5", "5.", "-5.", ".", "-", "+", "-.", "+5", "+.5", "1e3", "1E3", "1e+3",
        "1e-3", "1E-03", "1d3", "1D-3", "1e", "1e+", "1e-", "-1e", "1.5e", "e3", ".e3", "1.2.3",
        "12abc", "abc", "0x1A", "&H10", "&HFFFF", "&h8000", "&O17", "&", "--5", "-+5", "1,5",
        "inf", "-inf", "nan", "infinity", "1e308", "1.8e308", "1e309", "-1e309", "1e-307",
        "4.9e-324", "2e-324", "1e-330", "-1e-330", "1e400", "1e-400", "1e99999999999",
        "1e-99999999999", "0e99999999999", "0.000000000000000000000000000001",
        "123456789012345678901234567890", "0.1", "0.2", "0.30000000000000004",
        "9007199254740993", "2.2250738585072011e-308", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "00012", "-000.000", "3.4028235e38",
        "3.4028236e38", " 0.0005", "1e0000000000000000000005",
    };
    for (const char* t : table) {
        const double want = tunedeck::vbrt::Val(t), got = fieldValue(t);
        EXPECT_TRUE(sameDouble(got, want) || (std::isnan(got) && std::isnan(want)))
            << '"' << t << "\" read " << got << ", Val " << want;
    }
    // Random texts over the characters that matter, and random doubles written out in full.
    std::mt19937 random(44);
    const std::string alphabet = "0123456789.-+eEdD &Hh\tx";
    std::uniform_int_distribution<int> length(0, 14), pick(0, static_cast<int>(alphabet.size()) - 1);
    int differences = 0;
    for (int i = 0; i < 200000 && differences < 10; ++i) {
        std::string t;
        for (int n = length(random); n > 0; --n) t += alphabet[static_cast<size_t>(pick(random))];
        if (!sameDouble(fieldValue(t), tunedeck::vbrt::Val(t))) {
            ++differences;
            ADD_FAILURE() << '"' << t << "\" read " << fieldValue(t) << ", Val " << tunedeck::vbrt::Val(t);
        }
    }
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 100000 && differences < 10; ++i) {
        const std::uint64_t b = bits(random);
        double d;
        std::memcpy(&d, &b, sizeof d);
        if (!std::isfinite(d)) continue;
        char buf[400];
        int exponent = 0;
        static const char* const forms[] = {"%.17g", "%.25e", "%.15g", "%.6f", "%.9g", "%.3f"};
        const double scaled = i % 3 ? std::ldexp(std::frexp(d, &exponent), exponent % 64) : d;
        std::snprintf(buf, sizeof buf, forms[i % 6], scaled);
        if (!sameDouble(fieldValue(buf), tunedeck::vbrt::Val(buf))) {
            ++differences;
            ADD_FAILURE() << buf << " read " << fieldValue(buf) << ", Val " << tunedeck::vbrt::Val(buf);
        }
    }
}

}  // namespace
