// The serial-line controller transport: a motion controller on a COM port, driven by the
// device API itself.
//
// The controller answers commands and sends asynchronous messages and file data on the
// same line, in the framing `SerialControllerStream`:
//   host to controller: open marker "\\ 255", close marker "\\ 0", commands ending in CR,
//     file transfer commands without CR, file data in chunks of at most 255 bytes followed
//     by the end marker 1A 1A 1A "MCEOF".
//   controller to host: blocks that begin with a frame byte and end with FS (28):
//     GS (29) a block to discard, RS (30) an asynchronous message (type byte, text),
//     US (31) a reply; NUL where a frame byte is expected is ignored; anything else is
//     unframed data (a file being received), ending with the end marker. Unframed data
//     that no receive waits for is dropped up to the next frame start, never a block with
//     it; a listing's prompt block ends with its FS like any other.
//
// One link per process. `SerialControllerOpen` opens and sets up the port and sends the
// open marker; `SerialControllerStartReader` starts the reader thread that splits the
// incoming bytes; `SerialControllerCommand`, `SerialControllerGetFile` and
// `SerialControllerPutFile` are called from one program thread; `SerialControllerClose`
// sends the close marker, stops the reader (it waits in short slices, so it ends within a
// few tens of milliseconds) and closes the port.
//
// Reply buffers: a buffer passed with length len receives at most len characters and a
// NUL, so it holds len + 1 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tunedeck::vqapi {

using VQApiErrorCode = uint32_t;

// Codes of the device API's own table (0x800000 | text number) that the transports return.
constexpr VQApiErrorCode kErrTimeout = 0x800002;         // "Device timed out"
constexpr VQApiErrorCode kErrNotImplemented = 0x80001E;  // "Not implemented"
constexpr VQApiErrorCode kErrWriteFile = 0x800028;       // "Failed to write to file"
constexpr VQApiErrorCode kErrReadFile = 0x800029;        // "Failed to read from file"
// A controller's error reply: a device error whose high word (3) names the controller's
// product-table library, which parses the reply left in the reply buffer.
constexpr VQApiErrorCode kControllerErrorReply = 0x30027;
// Host file errors of a transfer, as the Ethernet road numbers them.
constexpr VQApiErrorCode kHostFileNotCreated = 375;
constexpr VQApiErrorCode kHostFileNotFound = 367;

// The command time-out the device API's command exports pass; the serial-line controller
// waits timeout / 300000 ms for a reply (4700 ms for this value).
constexpr uint32_t kCommandTimeout = 0x540BE400;

// Stream bytes.
inline constexpr char kFrameFs = 28;
inline constexpr char kFrameGs = 29;
inline constexpr char kFrameRs = 30;
inline constexpr char kFrameUs = 31;
inline constexpr std::string_view kOpenMarker{"\x5C\x20\x32\x35\x35", 5};
inline constexpr std::string_view kCloseMarker{"\x5C\x20\x30", 3};
inline constexpr std::string_view kFileEndMarker{"\x1A\x1A\x1A" "MCEOF", 8};

// ---------------------------------------------------------------------------------------
// What the transport hands to the rest of the library.

// An asynchronous message of the controller: its text (as the controller sent it after
// the type byte, the closing FS included) and its type character with bit 7 cleared. The
// device API turns it into a VQAsyncMessage for the context's handler window (or drops it
// when forwarding is off or there is no handler). Called on the reader thread.
using SerialControllerMessageHook = std::function<void(const std::string& text, char type)>;

// The transport's failure boxes ("Serial Driver", "TTY Error!", "Vantorq Serial Debug
// Message"): title and text. Called on the reader thread or the program thread; must not
// block on the program thread's message loop. The default is the program's box service
// (platform/dialogs), which logs the text when called off the UI thread.
using SerialDriverBoxHook = std::function<void(const std::string& title, const std::string& text)>;

// Debugger output (write counts, pending reads): ignored by default.
using SerialDriverTraceHook = std::function<void(const std::string& text)>;

// Installs the hooks; an empty function restores the default. Set them before opening.
void SetSerialDriverBoxHook(SerialDriverBoxHook hook);
void SetSerialDriverTraceHook(SerialDriverTraceHook hook);

// ---------------------------------------------------------------------------------------
// The link.

// Opens the port ("COM1" ...; any case) exclusively and sets it up: parity 0 none, 1 odd,
// 2 even; data bits 5 to 8; stop bits 1, 1.5 or 2. Sends the open marker when the line is
// set. Returns 0, or -1 when the port cannot be opened, a link is already open, or the
// line settings are refused (the port is then closed again). `onMessage` receives the
// controller's asynchronous messages.
int SerialControllerOpen(const char* portName, uint32_t baud, int parity, uint8_t dataBits,
                         float stopBits, SerialControllerMessageHook onMessage = {});

// Starts `SerialControllerReader` on a thread owned by the link. False when no link is
// open or the reader already runs.
bool SerialControllerStartReader();

// The reader's thread procedure: runs until the link is closed. Its result is 1 when its
// last wait for a character succeeded, else 0.
uint32_t SerialControllerReader();

// Sends the close marker, stops and joins the reader, closes the port. Returns 1, or 0
// when no link is open.
int SerialControllerClose();

bool SerialControllerIsOpen();

// Sends `command` followed by CR and returns the reply in `reply` (at most len characters
// and a NUL). Queries ("?..." and "dir") wait timeout / 300000 ms for the reply and give
// kErrTimeout with an empty reply when none comes; other commands wait about two seconds
// and succeed with an empty reply when the controller answers nothing. "dir" and
// "?errorhistory" collect the listing up to the controller's "->" prompt. The reply is
// the block's text without its closing FS (or without the "->" of a listing).
VQApiErrorCode SerialControllerCommand(uint32_t timeout, const char* command, char* reply,
                                       uint32_t len);

// Controller file to host file: sends `command` (no CR), takes the controller's reply into
// `reply`, then writes the unframed data that follows to `hostPath` up to the end marker.
// Returns 0, 1 (missing argument), kHostFileNotCreated (text in reply), kErrTimeout (no
// reply, or no end marker within 100 s of the start), kErrReadFile (the controller
// answered another block instead of data, or the line failed) or kErrWriteFile (the host
// file could not be written; the data is still read to its end marker).
VQApiErrorCode SerialControllerGetFile(const char* command, const char* hostPath, char* reply,
                                       uint32_t len);

// Host file to controller: sends `command` (no CR); when the controller's reply begins
// with "New recipient", sends the file in chunks of at most 255 bytes and the end marker
// and takes the controller's final reply (if any within about two seconds) into `reply`.
// Returns 0, 1 (missing argument), kHostFileNotFound (text in reply), kErrTimeout (no
// reply) or kControllerErrorReply (the controller refused; its reply is in `reply`).
VQApiErrorCode SerialControllerPutFile(const char* command, const char* hostPath, char* reply,
                                       uint32_t len);

// ---------------------------------------------------------------------------------------
// Helpers of the link (exposed for the device API's own needs and for tests).

// Applies the line settings to the open port. 0 or -1.
int SerialControllerSetLine(uint32_t baud, int parity, uint8_t dataBits, float stopBits);
// Writes n bytes; 1 when the write started (also when only part went out before its time-
// out), 0 when it could not start.
int SerialControllerWrite(const void* bytes, std::size_t n);
// Reads what has been received, at most n bytes; 0 when nothing is waiting.
std::size_t SerialControllerRead(void* buffer, std::size_t n);

// The link's two locks: busy counters, 0 when free. Take polls every 1 ms.
void TakeBusyCounter(int32_t& lock);
void ReleaseBusyCounter(int32_t& lock);

} // namespace tunedeck::vqapi
