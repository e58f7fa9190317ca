// Helpers shared by the communication layer's sources.
#pragma once

#include "comm/globals.h"
#include "comm/vqapi.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::configurator::detail {

inline Globals& G() { return globals(); }

// ---- device API, safe when the library is missing ----
int32_t productType(VQHANDLE device);
VQHANDLE axisController(VQHANDLE device);
// The device's name read into a buffer of `length` characters, cut at its first NUL.
std::string deviceName(VQHANDLE device, int32_t length);
VQApiErrorCode execCmd(VQHANDLE device, const std::string& command);

// A caller buffer of fixed length, as the device API fills it.
class TextBuffer {
public:
    explicit TextBuffer(int32_t length) : bytes_(static_cast<size_t>(length) + 1, '\0'), length_(length) {}
    char* data() { return bytes_.data(); }
    int32_t length() const { return length_; }
    std::string text() const;  // up to the first NUL
    void clear() { std::fill(bytes_.begin(), bytes_.end(), '\0'); }

private:
    std::vector<char> bytes_;
    int32_t length_;
};

VQApiErrorCode execCmdResponse(VQHANDLE device, const std::string& command, TextBuffer& reply);
// The SERCOS drive address of the current axis ("?<axis>.dadd", its answer in `dadd`), read
// from its controller; false when the read failed: whatever came back then is no address,
// and no command is built from it. `command` is the query sent.
bool readDriveAddress(VQHANDLE controller, int32_t nameLength, std::string& dadd, std::string& command);
// The last raw device message read into `length` characters ("" when there is none); when
// the library is missing, the reason it could not be bound.
std::string originalDeviceMessage(int32_t length = 250);
// Whether VQErrorGetOriginalDeviceMessage itself succeeded (file transfer's fallback).
bool originalDeviceMessage(int32_t length, std::string& text);
std::string errorMessage(VQApiErrorCode code, int32_t length);

// The current axis is not a SERCOS drive behind a controller (also with no axis).
bool isSerialAxis();
bool isSercosAxis();

// ---- texts ----
// The text before the first `marker`; the whole text when it has none.
std::string cutBefore(const std::string& text, std::string_view marker);
bool contains(std::string_view text, std::string_view part);
// A controller's error reply without its location: cut before ", Task:", or else before
// ", Module" ("Error 31: Value out of range, Module: 3" gives "Error 31: Value out of range").
std::string deviceMessageText(const std::string& text);
// A CR or LF other than the trailing line ends of the text: a second command would ride
// along with the first. Such names and values never reach a drive or controller.
bool hasInnerLineBreak(std::string_view text);
// Any CR or LF.
bool hasLineBreak(std::string_view text);
// Lines joined with CR.
std::string joinCr(std::initializer_list<std::string> lines);
std::string quoted(const std::string& text);
// A whole number written in decimal ("-3", "250").
std::string wholeNumber(double value);

// ---- the program's log (standard error) ----
void logLine(const std::string& text);

// ---- boxes ----
dialogs::Result box(const std::string& text, dialogs::Buttons buttons, dialogs::Icon icon,
                    const std::string& title, int defaultButton = 0);
// The box for a name or command refused for its line break.
void refusedBox(const std::string& what, const std::string& title);

// ---- the serial port control, failures read as silence ----
// Whatever is read or written goes into the account of the answers the drive still owes.
bool portOpen();
int inCount();
std::string readInput(int inputLen);
void output(std::string_view bytes);
// The account itself (serial_protocol.cpp): bytes sent to and read from the drive's line.
void noteSentToDrive(std::string_view bytes);
void noteReadFromDrive(std::string_view bytes);
// Reads what the drive still owes until it owes nothing (its last prompt has been read),
// then discards anything else received. False when it did not come to that: an answer owed
// is awaited `silent` from when the drive could take its line, or from its last character
// once it has begun, and a drive that goes on talking is read no longer than the longest
// reading (comm/owed_answers.h); the account then starts afresh. The default is as long as
// the identification waits for a line of a reply.
// With `keep`, answers still owed then stay owed, marked overdue: the next line's sender
// reads them before it sends anything.
bool awaitOwedAnswers(clock::Duration silent = std::chrono::seconds(2), bool keep = false);
// Who has the line once a wait's condition holds: where the drive goes on talking anyway,
// the windows' turn inside the wait costs the line nothing.
enum class LineNext {
    Program,  // the program speaks the moment it holds (the next character after an echo)
    Drive,    // the drive goes on talking (the lines of a reply, at least its prompt)
    Answer,   // the drive's whole answer is ahead (the echo of a command's CR)
};
// Watches the port until pred() holds or the deadline passes, on the deadline's clock; true
// when pred() held. pred() is looked at each time characters arrive, at once, also while
// characters counted earlier wait unread.
bool waitFor(const clock::Deadline& deadline, const std::function<bool()>& pred,
             LineNext next = LineNext::Program);
clock::Deadline seconds(double s);

} // namespace tunedeck::configurator::detail
