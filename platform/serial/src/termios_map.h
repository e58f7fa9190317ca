// How line settings and handshaking map onto termios. Kept apart from the port so the
// mapping can be checked bit by bit: a pseudo-terminal does not keep every bit it is given.
#pragma once

#include "platform/serial.h"

#include <optional>
#include <termios.h>

namespace tunedeck::serial::detail {

std::optional<speed_t> speedFor(uint32_t baud);
std::optional<uint32_t> baudFor(speed_t speed);

// Raw binary line: no echo, no line editing, no character translation, no signals; reads
// return what is there (VMIN 0, VTIME 0); receiver on, modem status lines ignored.
void makeRaw(termios& t);
// Baud, parity, data bits and stop bits; `s` must be valid.
void encodeLine(termios& t, const LineSettings& s);
LineSettings decodeLine(const termios& t);
void encodeHandshake(termios& t, Handshake h);
Handshake decodeHandshake(const termios& t);

} // namespace tunedeck::serial::detail
