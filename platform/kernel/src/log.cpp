// The event log: the driver's message table, formatting, syslog and the test capture.
#include <syslog.h>

#include <cstdio>

#include "platform/kernel.h"

namespace tunedeck::kernel {

namespace {
// Turns event ids into readable lines and delivers them either to a capture or to syslog. LogEvent
// fills an entry and passes it to IoWriteErrorLogEntry, which finds the text in this table,
// derives the priority from the id and builds the line. The innermost live EventLogCapture takes
// the event instead of syslog. One mutex guards which capture is current, and each capture guards
// its own list with another.
constexpr MessageText kVlmcMessages[] = {
    {0x40070000, "VLMC device driver loaded.\r\n"},
    {0x40070010, "Managed to locate VLMC adapters.\r\n"},
    {0x40070011, "Did not Manage to locate VLMC adapters(checksum did not match) but continued "
                 "anyway.\r\n"},
    {0xC0070001, "Failed to create driver extension.\r\n"},
    {0xC0070002, "Failed to allocate memory for Registry Parameters path.\r\n"},
    {0xC0070003, "Error creating adapter device object.\r\n"},
    {0xC0070004, "Could not create a symbolic link for device.\r\n"},
    {0xC0070005, "Failed to locate any VLMC adapters.\r\n"},
    {0xC0070006, "Invalid IRQ defined for adapter.\r\n"},
    {0xC0070007, "Error assigning resources for adapter.\r\n"},
    {0xC0070008, "Failed to connect interrupt for adapter.\r\n"},
    {0xC0070009, "HAL error mapping device space address.\r\n"},
    {0xC007000A, "Failed to map VLMC DPRAM into user-mode space.\r\n"},
    {0xC007000C, "Failed to initialize watchdog timer.\r\n"},
    {0xC007000D, "Invalid base memory address defined for adapter.\r\n"},
    {0xC007000E, "No resources allocates for adapter.\r\n"},
    {0xC007000F, "No lower physical device found for adapter.\r\n"},
};

std::mutex& captureMutex() {
    static std::mutex m;
    return m;
}
// Returns a reference so that captures can replace the pointer in place; callers hold captureMutex
// while using it. Null means events go to syslog.
EventLogCapture*& currentCapture() {
    static EventLogCapture* c = nullptr;
    return c;
}

int priorityOf(uint32_t id) {
    // The top two bits carry the severity: 0x40070000 >> 30 is 1, an informational message, and
    // 0xC0070001 >> 30 is 3, an error.
    switch (id >> 30) {
    case 0:
        return LOG_NOTICE;
    case 1:
        return LOG_INFO;
    case 2:
        return LOG_WARNING;
    default:
        return LOG_ERR;
    }
}
} // namespace

std::span<const MessageText> vlmcMessageTable() { return kVlmcMessages; }

std::string formatEventMessage(uint32_t id, const std::vector<std::string>& strings) {
    const char* text = nullptr;
    for (const auto& m : kVlmcMessages)
        if (m.id == id)
            text = m.text;
    if (!text) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "Unknown event 0x%08X", id);
        return buf;
    }
    std::string out;
    for (const char* p = text; *p; ++p) {
        // %1 to %9 stand for strings[0] to strings[8], and a placeholder without a string
        // vanishes. Only one digit is read, so %10 is %1 followed by a 0. A % at the very end is
        // kept, as p[1] is then the terminator.
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            size_t i = static_cast<size_t>(p[1] - '1');
            if (i < strings.size())
                out += strings[i];
            ++p;
            continue;
        }
        out += *p;
    }
    // Table texts end in CR LF, which would break up the single log line.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

void IoWriteErrorLogEntry(const ErrorLogEntry& entry, std::string_view source) {
    LoggedEvent e;
    e.entry = entry;
    e.priority = priorityOf(entry.ErrorCode);
    e.text = formatEventMessage(entry.ErrorCode, entry.Strings);
    char head[64];
    std::snprintf(head, sizeof head, "[0x%08X]: ", entry.ErrorCode);
    // For example, source "drv" gives "drv[0x40070000]: VLMC device driver loaded."
    e.line = std::string(source) + head + e.text;
    {
        // Held across add, because the capture's destructor needs the same mutex and so cannot
        // finish while the event is being stored. It is released before syslog, which gets the
        // line as an argument to "%s" so that percent signs in it are not read as formats.
        std::lock_guard<std::mutex> g(captureMutex());
        if (EventLogCapture* c = currentCapture()) {
            c->add(std::move(e));
            return;
        }
    }
    ::syslog(LOG_DAEMON | e.priority, "%s", e.line.c_str());
}

void LogEvent(uint32_t id, std::vector<std::string> strings, uint32_t uniqueValue) {
    ErrorLogEntry e;
    e.ErrorCode = id;
    e.UniqueErrorValue = uniqueValue;
    e.Strings = std::move(strings);
    IoWriteErrorLogEntry(e);
}

EventLogCapture::EventLogCapture() {
    std::lock_guard<std::mutex> g(captureMutex());
    // Captures nest: the newest receives events and remembers the one it displaced. They must be
    // destroyed in reverse order, since the destructor puts previous_ back without checking.
    previous_ = currentCapture();
    currentCapture() = this;
}

EventLogCapture::~EventLogCapture() {
    std::lock_guard<std::mutex> g(captureMutex());
    currentCapture() = previous_;
}

void EventLogCapture::add(LoggedEvent e) {
    std::lock_guard<std::mutex> g(m_);
    events_.push_back(std::move(e));
}

std::vector<LoggedEvent> EventLogCapture::events() const {
    std::lock_guard<std::mutex> g(m_);
    // A copy made under the lock, so the caller can walk it while other threads go on logging.
    return events_;
}

std::vector<std::string> EventLogCapture::lines() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& e : events_)
        out.push_back(e.line);
    return out;
}

} // namespace tunedeck::kernel
