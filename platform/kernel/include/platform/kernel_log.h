// The system event log as the driver writes it: entries carry a message id of the driver's
// message table (severity in the id's top two bits) and optional insertion strings; each
// becomes one syslog line "vlmc[0x40070000]: VLMC device driver loaded.". A test installs
// an EventLogCapture, which takes the entries instead of syslog.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel.h"

namespace tunedeck::kernel {

struct MessageText {
    uint32_t id;
    const char* text; // as in the message table, "\r\n" ended
};

// The card driver's message table.
std::span<const MessageText> vlmcMessageTable();
// The text of an id with %1..%9 replaced by the insertion strings and the trailing line end
// removed; an id not in the table gives "Unknown event 0x%08X".
std::string formatEventMessage(uint32_t id, const std::vector<std::string>& strings = {});

struct ErrorLogEntry {
    uint32_t ErrorCode = 0; // the message id
    uint8_t MajorFunctionCode = 0;
    uint32_t IoControlCode = 0;
    uint32_t UniqueErrorValue = 0;
    NTSTATUS FinalStatus = 0;
    uint32_t SequenceNumber = 0xFFFFFFFF;
    std::vector<uint8_t> DumpData;
    std::vector<std::string> Strings;
};

struct LoggedEvent {
    ErrorLogEntry entry;
    int priority = 0;  // syslog priority (LOG_INFO, LOG_WARNING, LOG_ERR)
    std::string text;  // the formatted message
    std::string line;  // the whole syslog line
};

// Writes the entry (source: the driver's name, "vlmc").
void IoWriteErrorLogEntry(const ErrorLogEntry& entry, std::string_view source = "vlmc");
// Shorthand: an entry of `id` with insertion strings and a unique value.
void LogEvent(uint32_t id, std::vector<std::string> strings = {}, uint32_t uniqueValue = 0);

// While alive, entries are collected here instead of going to syslog.
class EventLogCapture {
public:
    EventLogCapture();
    ~EventLogCapture();
    EventLogCapture(const EventLogCapture&) = delete;
    EventLogCapture& operator=(const EventLogCapture&) = delete;
    std::vector<LoggedEvent> events() const;
    std::vector<std::string> lines() const;
    void add(LoggedEvent e);

private:
    mutable std::mutex m_;
    std::vector<LoggedEvent> events_;
    EventLogCapture* previous_;
};

} // namespace tunedeck::kernel
