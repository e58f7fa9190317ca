/*
 * Logs events by id while an EventLogCapture is in scope, then reads them back from it as rendered
 * lines and as entries with a priority. The capture has to be opened before the events it should
 * receive. The message table is checked on its own, without logging anything.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "platform/kernel.h"

using namespace tunedeck::kernel;

TEST(EventLog, LinesCarryTheIdAndTheDriversText) {
    EventLogCapture cap;
    LogEvent(0x40070000);
    // The third argument comes back as UniqueErrorValue: 20 here, checked on ev[1] below.
    LogEvent(0x40070011, {}, 20);
    LogEvent(0xC0070008, {}, 22);
    // An id missing from the table still yields a line, with the id itself as the text.
    LogEvent(0x12345678);
    auto ev = cap.events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "vlmc[0x40070000]: VLMC device driver loaded.",
                               "vlmc[0x40070011]: Did not Manage to locate VLMC "
                               "adapters(checksum did not match) but continued anyway.",
                               "vlmc[0xC0070008]: Failed to connect interrupt for adapter.",
                               "vlmc[0x12345678]: Unknown event 0x12345678",
                           }));
    // The top two bits of an id hold its severity, so 0x4... gives LOG_INFO and 0xC... gives
    // LOG_ERR.
    EXPECT_EQ(ev[0].priority, LOG_INFO);
    EXPECT_EQ(ev[2].priority, LOG_ERR);
    EXPECT_EQ(ev[1].entry.UniqueErrorValue, 20u);
    EXPECT_EQ(ev[2].entry.SequenceNumber, 0xFFFFFFFFu);
    EXPECT_EQ(ev[2].entry.FinalStatus, 0u);
}

TEST(EventLog, TheMessageTableIsComplete) {
    auto table = vlmcMessageTable();
    ASSERT_EQ(table.size(), 17u);
    struct Case {
        uint32_t id;
        const char* text;
    } cases[] = {
        {0x40070010, "Managed to locate VLMC adapters.\r\n"},
        {0xC0070001, "Failed to create driver extension.\r\n"},
        {0xC0070002, "Failed to allocate memory for Registry Parameters path.\r\n"},
        {0xC0070003, "Error creating adapter device object.\r\n"},
        {0xC0070004, "Could not create a symbolic link for device.\r\n"},
        {0xC007000C, "Failed to initialize watchdog timer.\r\n"},
        {0xC007000E, "No resources allocates for adapter.\r\n"},
        {0xC007000F, "No lower physical device found for adapter.\r\n"},
    };
    for (const auto& c : cases) {
        auto it = std::find_if(table.begin(), table.end(),
                               [&](const MessageText& m) { return m.id == c.id; });
        // Stops before the next line would dereference end().
        ASSERT_NE(it, table.end()) << std::hex << c.id;
        EXPECT_STREQ(it->text, c.text);
    }
    // Table texts end in CR LF, which formatting strips.
    EXPECT_EQ(formatEventMessage(0xC007000A), "Failed to map VLMC DPRAM into user-mode space.");
}

TEST(EventLog, NestedCaptureRestoresTheOuterOne) {
    EventLogCapture outer;
    {
        EventLogCapture inner;
        LogEvent(0xC0070003, {}, 16);
        EXPECT_EQ(inner.events().size(), 1u);
    }
    LogEvent(0xC007000F, {}, 21);
    // A size of one shows that the inner event never reached the outer capture.
    ASSERT_EQ(outer.events().size(), 1u);
    EXPECT_EQ(outer.events()[0].entry.ErrorCode, 0xC007000Fu);
}
