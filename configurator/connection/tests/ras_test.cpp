// The module RAS: the entry record in each of the four layouts, the name New gives the
// program's entry, and the texts of error codes.
#include "connection/ras.h"

#include "platform/dialup.h"
#include "platform/profile.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads four bytes as a little-endian number, taking the highest byte first. Bytes 88 06 00 00
// give 0x0688, which is 1672. The caller must keep at + 3 inside the record.
uint32_t word(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}
// Stops at the first NUL, or returns the full width when the field is filled to its end without
// one.
std::string text(const Bytes& b, size_t at, size_t width) {
    std::string s(reinterpret_cast<const char*>(b.data() + at), width);
    return s.substr(0, s.find('\0'));
}

// The sample entry for these tests. In the record its option flag is stored as 2, IP as 4 and Slip
// as 2, which the words at 4, 184 and 188 are checked against.
RAS::RasEntryDescription programEntry() {
    RAS::RasEntryDescription e;
    e.dwfOptions = RAS::RASEO_UseSpecificIpAddress;
    e.ipaddr = {192, 168, 0, 2};
    e.ipaddrDns = {192, 168, 0, 2};
    e.dwFrameSize = 1006;
    e.dwfNetProtocols = RAS::RASNP_Ip;
    e.dwFramingProtocol = RAS::RASFP_Slip;
    e.szDeviceName = "MC-Host Slip connection";
    return e;
}

TEST(RasEntry, LayoutsBySize) {
    struct Case {
        uint32_t size;
        size_t name;      // device name width
        size_t channels;  // offset of dwChannels
    };
    // The device name grows from 33 to 129 bytes between the first two sizes, and that difference
    // of 96 moves the channel count from 1660 to 1756. The count and two reserved words end the
    // smaller records: 1660 + 12 is 1672 and 1756 + 12 is 1768. The larger layouts append fields,
    // so these offsets stay put.
    for (const Case& c : {Case{1672, 33, 1660}, Case{1768, 129, 1756}, Case{1796, 129, 1756}, Case{2088, 129, 1756}}) {
        SCOPED_TRACE(c.size);
        auto e = programEntry();
        e.szAreaCode = "01234567890123"; // longer than its 11 bytes: cut, no NUL
        e.dwChannels = 3;
        e.dwIdleDisconnectSeconds = 60;
        e.dwVpnStrategy = 9;
        e.szDeviceName = std::string(200, 'N');
        const Bytes b = RAS::BuildRasEntry(e, c.size);
        // Even without alternates the buffer is two bytes longer than the record, while the size
        // in its first word leaves them out.
        ASSERT_EQ(b.size(), c.size + 2u);
        EXPECT_EQ(word(b, 0), c.size);
        EXPECT_EQ(word(b, 4), 2u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[16]), 11), "01234567890");
        EXPECT_EQ(b[27], 0) << "the phone number stays empty";
        EXPECT_EQ(word(b, 156), 0u) << "no alternates";
        EXPECT_EQ((Bytes{b[160], b[161], b[162], b[163]}), (Bytes{192, 168, 0, 2}));
        EXPECT_EQ((Bytes{b[164], b[165], b[166], b[167]}), (Bytes{192, 168, 0, 2}));
        EXPECT_EQ(word(b, 180), 1006u);
        EXPECT_EQ(word(b, 184), 4u);
        EXPECT_EQ(word(b, 188), 2u);
        EXPECT_EQ(text(b, 989, c.name), std::string(c.name, 'N')) << "cut at its width";
        EXPECT_EQ(b[989 + c.name], 0) << "the next field starts empty";
        EXPECT_EQ(word(b, c.channels), 3u);
        EXPECT_EQ(word(b, c.channels + 4), 0u) << "reserved words untouched";
        EXPECT_EQ(word(b, c.channels + 8), 0u);
        // The idle time exists only in layouts above 1768 bytes and the strategy only above 1796.
        // Each is the last word of the layout that adds it: 1792 + 4 is 1796 and 2084 + 4 is 2088.
        if (c.size > 1768) {
            EXPECT_EQ(word(b, 1792), 60u);
        }
        if (c.size > 1796) {
            EXPECT_EQ(word(b, 2084), 9u);
        }
    }
    // Alternates go behind the record, which points at them.
    auto e = programEntry();
    e.alternates = "5551234";
    const Bytes b = RAS::BuildRasEntry(e, 1768);
    // The word at 156 is an offset from the start of the record, 0 when there are no alternates.
    // Here it equals the record size, because the text starts right behind it.
    EXPECT_EQ(word(b, 156), 1768u);
    EXPECT_EQ(text(b, 1768, 9), "5551234");
}

// The plain name is used when it is free, otherwise the first free number from 1 is added. With
// the plain name and 1 to 9 taken, the result ends in 10.
TEST(RasEntry, NewEntryNames) {
    const std::string base = "VQ NULL MODEM CONNECTION";
    struct Case {
        std::vector<std::string> list;
        std::string name;
    };
    const Case cases[] = {
        {{}, base},
        {{"Office"}, base},
        {{base, base + "1"}, base + "2"},
        {{base}, base + "1"},
        {{base + "1", base}, base + "2"},  // a name taken earlier in the list is still caught
        {{base, base + "1", base + "2", base + "3", base + "4", base + "5", base + "6", base + "7", base + "8", base + "9"},
         base + "10"},
        {{"vq null modem connection"}, base + "1"}, // the phone book tells names apart without case
    };
    for (const auto& c : cases) EXPECT_EQ(RAS::NewEntryName(c.list), c.name);
}

// Code 6 takes the system's text and 678 the dial-up one. For 600 and 601 the result is just the
// number behind the word Error.
TEST(RasEntry, ErrorTexts) {
    EXPECT_EQ(RAS::GetRasErrorText(6), dialup::systemErrorText(6));
    EXPECT_EQ(RAS::GetRasErrorText(678), dialup::dialUpErrorText(678));
    EXPECT_EQ(RAS::GetRasErrorText(600), "Error 600");
    EXPECT_EQ(RAS::GetRasErrorText(601), "Error 601");
}

TEST(RasEntry, WrittenToThePhoneBookInThePlatformsSize) {
    // mkdtemp writes the directory's name over the X characters, so this has to be a writable
    // array. The home variable is set before the registry is used, which keeps the settings below
    // in that directory.
    char tmpl[] = "/tmp/tunedeck-ras-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    ::setenv("TUNEDECK_HOME", home.c_str(), 1);
    registry::Registry().setString(dialup::kSettingsKey, "Backend", "simulated");
    registry::Registry().setString(dialup::kSettingsKey, "Record Size", "1672");
    const std::string book = (home / "book.ini").string();
    EXPECT_EQ(RAS::WriteRasEntry("VQ NULL MODEM CONNECTION", programEntry(), book), 0);
    const std::string hex = profile::readString(book, "VQ NULL MODEM CONNECTION", "Record");
    // The record is stored as two hex digits a byte, without the two extra bytes of the buffer.
    // Its first word, 1672, is 0x0688 and so reads 88060000 with the lowest byte first.
    ASSERT_EQ(hex.size(), 2u * 1672);
    EXPECT_EQ(hex.substr(0, 8), "88060000");
    EXPECT_EQ(RAS::WriteRasEntry("", programEntry(), book), static_cast<int32_t>(dialup::kInvalidParameter));
    ::unsetenv("TUNEDECK_HOME");
    std::filesystem::remove_all(home);
}

} // namespace
} // namespace tunedeck::configurator::test
