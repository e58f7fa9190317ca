// The serial axis transport: a drive on a COM port that the device API talks to itself.
// Fixed line settings (9600 baud, 8 data bits, no parity, one stop bit); a command goes out
// followed by CR and the reply is read up to the drive's ">" prompt.
#pragma once

#include "platform/clock.h"
#include "platform/serial.h"
#include "vqapi/serial_controller.h"

#include <cstdint>
#include <string>

namespace tunedeck::vqapi {

// System error numbers the transport reports, with the system's values, as the device API
// hands "the system error" on.
constexpr uint32_t kSysErrorFileNotFound = 2;    // no such port
constexpr uint32_t kSysErrorAccessDenied = 5;    // the port is in use
constexpr uint32_t kSysErrorInvalidHandle = 6;   // the port is not open
constexpr uint32_t kSysErrorWriteFault = 29;     // the line took the command only in part
constexpr uint32_t kSysErrorReadFault = 30;      // the line failed while reading the reply
constexpr uint32_t kSysErrorGenFailure = 31;     // any other failure of the port
constexpr uint32_t kSysErrorInvalidParameter = 87;  // settings the port refused

// The comm type this transport serves (VQ_COMM_SERIAL); multidrop (2) is not served.
constexpr int kCommSerial = 1;

// How long a drive may stay silent while its reply is read, and how long a reply may take
// in all, before the command gives up with kErrTimeout.
constexpr clock::Duration kSerialAxisSilence = std::chrono::seconds(5);
constexpr clock::Duration kSerialAxisReplyLimit = std::chrono::seconds(60);

// The serial part of a serial axis: its port name, the line settings the open port
// reported (16-bit values: baud, data bits, parity code 0 none 1 odd 2 even, stop-bit code
// 0 one, 1 one and a half, 2 two), and the port itself (closed: no handle).
struct SerialAxisLine {
    std::string portName;  // "COM" and the number
    uint16_t baud = 0;
    uint16_t dataBits = 0;
    uint16_t parity = 0;
    uint16_t stopBits = 0;
    serial::Port port;
    // The device opened. A line whose device hung up or failed (an adapter replugged, the
    // far end's terminal gone) is opened again by this path, with the same settings, at
    // the next command.
    std::string path;
    bool lost = false;
};

// Opens the port exclusively at 9600 8N1 (no flow control, DTR and RTS on) and stores
// what the port reports. 0 or a system error number (the port stays closed).
uint32_t SerialAxisOpen(SerialAxisLine& line);

// Closes the port when open. 0.
uint32_t SerialAxisClose(SerialAxisLine& line);

// Sends the command (cut to 512 characters) and CR, reads the reply up to ">" and gives
// the caller the reply's line ends normalised and cut two characters before the first ">".
// `reply` holds `len` bytes: at most len - 1 characters and a NUL. Returns 0,
// kErrNotImplemented (comm type other than 1; nothing sent), kErrTimeout (the drive went
// silent before its prompt; empty reply), or a system error number of the write (reply left
// as the caller gave it, normalised and cut) or of the read (empty reply).
//
// What the device API does with the result afterwards (the context's original device
// message, the product-table library's error parser) is its own business.
VQApiErrorCode SerialAxisCommand(SerialAxisLine& line, int commType, uint32_t timeout,
                                 const char* command, char* reply, uint32_t len);

// Removes up to two trailing line-end characters (CR or LF), then turns every LF CR pair
// into CR LF; a lone LF stays.
void NormaliseLineEnds(std::string& text);
// The same on a NUL-terminated text in place.
void NormaliseLineEnds(char* text);

} // namespace tunedeck::vqapi
