// The multidrop address character both ways and the device-kind facts.
#include "comm/names.h"

#include <gtest/gtest.h>

namespace tunedeck::configurator {
namespace {

TEST(Multidrop, EveryAddressHasItsCharacterAndBack) {
    // Indexed by address: 10 gives 'A' and 31 gives 'V'. The string holds 32 characters, so a
    // larger kMultidropAddresses would run the loop onto its terminator and then past the array.
    const char expected[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    for (int a = 0; a < kMultidropAddresses; ++a) {
        EXPECT_EQ(MultidropChar(a), expected[a]) << a;
        EXPECT_EQ(MultidropAddress(expected[a]), a) << a;
    }
}

TEST(DeviceKind, FactsByKind) {
    struct Case {
        int16_t kind;
        bool serialPoll, terminal;
        const char* query;
        const char* command;
        int offset;
        bool baud;
    };
    // The first two kinds ask for the phase with the same query but set it with different
    // commands, so neither text can be derived from the other.
    const Case cases[] = {
        {kSerialDrive, true, true, "?sercos.phase", "sys.conmode=", 0, true},
        {kSercosDrive, false, false, "?sercos.phase", "sercos.phase=", 0, true},
        {kVlscAxis, false, true, "?sys.conmode", "sys.conmode=", 1, false},
    };
    for (const auto& c : cases) {
        const auto& k = deviceKind(c.kind);
        EXPECT_EQ(k.pollsSerialStatus, c.serialPoll) << c.kind;
        EXPECT_EQ(k.hasTerminal, c.terminal) << c.kind;
        // EXPECT_STREQ compares the characters; EXPECT_EQ would compare the pointers.
        EXPECT_STREQ(k.phaseQuery, c.query) << c.kind;
        EXPECT_STREQ(k.phaseCommand, c.command) << c.kind;
        EXPECT_EQ(k.phaseListOffset, c.offset) << c.kind;
        EXPECT_EQ(k.baudRateSettable, c.baud) << c.kind;
    }
}

} // namespace
} // namespace tunedeck::configurator
