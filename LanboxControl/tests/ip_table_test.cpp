/*
 * Checks IPTable, the fixed-size list of known controllers: adding entries, finding them by
 * address, serial number, name or DIP switch, counting users, and building the padded lists.
 * Entries are added with a null controller, so no connection is needed. Lookups return an index,
 * or -1 when nothing matches.
 */
#include <gtest/gtest.h>

#include "lanbox/controller.h"
#include "lanbox/errors.h"
#include "lanbox/ip_table.h"

using namespace tunedeck::lanbox;

TEST(IPTable, AddEntryForAKnownAddressOnlyReplacesItsController) {
    IPTable t;
    EXPECT_EQ(t.AddEntry("10.0.0.5", "S100", "Alpha", 3, nullptr), 0);
    // Reports success, yet serial number, name and DIP switch keep their first values and no
    // second entry appears.
    EXPECT_EQ(t.AddEntry("10.0.0.5", "S999", "Beta", 7, nullptr), 0);
    IPTableEntry e;
    ASSERT_EQ(t.GetEntry(0, e), 0);
    EXPECT_EQ(e.serialNumber, "S100");
    EXPECT_EQ(e.name, "Alpha");
    EXPECT_EQ(e.dipSwitch, 3);
    EXPECT_EQ(t.CountEntries(), 1);
    EXPECT_EQ(t.AddEntry("", "S1", "x", 0, nullptr), kErrInvalidAddress);
}

TEST(IPTable, FullTableGives212) {
    IPTable t;
    for (int i = 0; i < kIPTableSize; ++i)
        ASSERT_EQ(t.AddEntry("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1),
                             "S" + std::to_string(i), "n", -1, nullptr),
                  0);
    EXPECT_EQ(t.AddEntry("10.9.9.9", "Snew", "n", -1, nullptr), kErrTableFull);
    EXPECT_EQ(t.FindFreeEntry(), -1);
    EXPECT_EQ(t.CountEntries(), kIPTableSize);
}

TEST(IPTable, FieldsAreBoundedTerminatedAndComparedWhole) {
    IPTable t;
    // Each text is one or more characters too long and gets cut: address 20 to 19, serial number
    // 11 to 9, name 25 to 19.
    ASSERT_EQ(t.AddEntry("123.123.123.123.9999", "SERIAL12345", std::string(25, 'N'), 1, nullptr), 0);
    IPTableEntry e;
    t.GetEntry(0, e);
    EXPECT_EQ(e.address, "123.123.123.123.999");
    EXPECT_EQ(e.serialNumber, "SERIAL123");
    EXPECT_EQ(e.name, std::string(19, 'N'));
    // Whole comparison: a prefix of a stored text does not match it.
    t.AddEntry("10.0.0.12", "AB12", "x", 2, nullptr);
    EXPECT_EQ(t.FindByIP("10.0.0.1"), -1);
    EXPECT_EQ(t.FindByIP("10.0.0.12"), 1);
    EXPECT_EQ(t.FindBySerial("AB1"), -1);
    EXPECT_EQ(t.FindBySerial("AB12"), 1);
    EXPECT_EQ(t.FindByIP(""), -1);
}

TEST(IPTable, NamesAgreeInTheirFirstTenCharacters) {
    IPTable t;
    t.AddEntry("10.0.0.1", "S1", "LineOneCtrlA", 0, nullptr);
    EXPECT_EQ(t.FindByName("LineOneCtrlZZZZ"), 0);  // 15 characters, first 10 agree
    EXPECT_EQ(t.FindByName("LineOneCtr"), 0);
    // Seven characters are not enough: a shorter name does not match as a prefix.
    EXPECT_EQ(t.FindByName("LineOne"), -1);
}

TEST(IPTable, DipLookupAndUserCountsAndIndexChecks) {
    IPTable t;
    t.AddEntry("10.0.0.1", "S1", "a", 16, nullptr);
    EXPECT_EQ(t.FindByDIP(16), 0);
    EXPECT_EQ(t.FindByDIP(17), -1);
    EXPECT_EQ(t.FindByDIP(-1), -1);

    // Removing a user at zero succeeds and leaves the count at zero, never negative.
    EXPECT_EQ(t.RemoveUser(0), 0);
    EXPECT_EQ(t.GetUserCount(0), 0);
    t.AddUser(0);
    t.AddUser(0);
    t.RemoveUser(0);
    EXPECT_EQ(t.GetUserCount(0), 1);
    // This method returns a count, so a bad index gives -1 here rather than kErrBadIndex.
    EXPECT_EQ(t.GetUserCount(128), -1);
    EXPECT_EQ(t.AddUser(-1), kErrBadIndex);

    std::shared_ptr<CController> c;
    EXPECT_EQ(t.GetController(128, c), kErrBadIndex);
    EXPECT_EQ(t.GetController(-1, c), kErrBadIndex);
    // The index is valid but the entry holds a null controller, which has its own code.
    EXPECT_EQ(t.GetController(0, c), kErrNoController);
    std::string s;
    EXPECT_EQ(t.GetIP(200, s), kErrBadIndex);
    EXPECT_EQ(t.SetIP(0, "10.0.0.9"), 0);
    EXPECT_EQ(t.GetIP(0, s), 0);
    EXPECT_EQ(s, "10.0.0.9");
}

TEST(IPTable, InfoListsArePaddedWithLineFeeds) {
    IPTable t;
    t.AddEntry("10.0.0.1", "1234", "abc", 3, nullptr);
    t.AddEntry("192.168.100.200", "Serial", "Serial Device", -1, nullptr);
    const auto info = t.BuildInfoLists();
    // Names and addresses are filled up to 19 characters, serial numbers to 9, the same widths the
    // fields are cut to: "abc" gets 16 line feeds, "1234" gets 5. DIP switches are not padded but
    // each is followed by a comma.
    EXPECT_EQ(info.names, "abc" + std::string(16, '\n') + "Serial Device" + std::string(6, '\n'));
    EXPECT_EQ(info.addresses, "10.0.0.1" + std::string(11, '\n') + "192.168.100.200" + std::string(4, '\n'));
    EXPECT_EQ(info.serials, "1234" + std::string(5, '\n') + "Serial" + std::string(3, '\n'));
    EXPECT_EQ(info.dips, "3,-1,");
}
