// What the controller tells about a file transfer: the data port in its reply to the file
// command, and the size in front of a file it sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tunedeck::lanbox {

// The port of "New recipient <port>"; 0 when the reply holds none.
uint16_t PortFromReply(const std::string& reply);

// The size a controller announces (4 bytes, little endian, signed): its value when it lies
// in 0..maxSize, else nothing (a negative size, or one beyond what a controller's file can
// be, is refused before anything is written or allocated for it).
std::optional<int32_t> AnnouncedFileSize(const uint8_t bytes[4], int64_t maxSize);

} // namespace tunedeck::lanbox
