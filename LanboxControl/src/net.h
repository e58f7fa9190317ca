// Socket helpers and the mapping of socket errors to the server's error ids.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <netinet/in.h>

namespace tunedeck::lanbox::net {

// Error families: each maps errno values to ids, `other` for the rest.
int32_t connectError(int err);         // 317-335
int32_t optionError(int err);          // 304-313
int32_t sendError(int err);            // 342-361
int32_t udpSocketError(int err);       // 237-247
int32_t udpOptionError(int err);       // 248-257
int32_t udpSendError(int err);         // 258-281
int32_t udpCloseError(int err);        // 282-288

// Milliseconds for poll(), clamped to int range and at least 0.
int pollMillis(std::chrono::nanoseconds d);
// Waits until `fd` is readable (or writable). 1 ready, 0 timed out, -1 error.
int waitReadable(int fd, std::chrono::nanoseconds timeout);
int waitWritable(int fd, std::chrono::nanoseconds timeout);
// Sends all bytes, each wait bounded by `timeout`; false with errno on failure.
bool sendAll(int fd, const uint8_t* data, size_t length, std::chrono::nanoseconds timeout);
// Receives exactly `length` bytes unless the peer closes, an error happens or a wait
// exceeds `timeout`; returns the bytes received.
size_t recvExact(int fd, uint8_t* data, size_t length, std::chrono::nanoseconds timeout);
// Connects a new TCP socket with a bounded wait; -1 with errno on failure.
int connectTcp(uint32_t addressNetOrder, uint16_t port, std::chrono::nanoseconds timeout,
               int* socketErrno = nullptr);
bool setBlocking(int fd);

// Dotted text -> network-order address; false for text that is not an address.
bool parseAddress(const std::string& text, uint32_t& addressNetOrder);

} // namespace tunedeck::lanbox::net
