// The motion commands of the command generator, per device kind (0 serial drive, 1 SERCOS
// drive behind a controller, 2 VLSC axis), and the checks their fields pass before a command
// is built. Texts are the fields' texts after those checks; nothing here sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tunedeck::configurator::motion {

// Numbers in command texts: the plain decimal form ("PROFMODE=1") and the blank-prefixed
// form, one blank before a value of zero or more ("HOMETYPE= 3", "HOMESTATE =-1").
std::string BlankPrefixed(long value);
std::string PlainNumber(double value);

// One decimal number: blanks around it only, an optional sign, digits with at most one point
// (at least one digit). "100 ABS=1", "1e3", "abc" and "" are not.
bool IsDecimalNumber(const std::string& text);

// A value as a command's argument: the shortest plain decimal that reads back as the value,
// never an exponent ("1000" for a typed "1e3"), and "0" for -0. Whatever form a box's number
// was typed in, the command carries only this one.
std::string CommandNumber(double value);

// A scroll-bar field (jog speed and time, step speeds and times, torque magnitude).
struct FieldRange {
    long min, max;
};
inline constexpr FieldRange kJogSpeed{0, 12000}, kJogTime{0, 32767}, kStepSpeed{-12000, 12000},
    kStepTime{0, 32767}, kTorque{0, 1000};

// Enter in the field whose bar stands at `barPosition`: the value held to the range, shown
// as a plain number, and the bar's new position (nearest, halves to the even one); when the
// bar moves, it rewrites a fraction as its whole position.
struct FieldEntry {
    std::string text;
    long position;
};
FieldEntry EnterField(const std::string& text, FieldRange range, long barPosition);
// Before a command uses the field: a number above or below the range becomes the end it
// passed; a number inside stays exactly as typed. A text that is not one decimal number is
// rewritten as its Enter would be, so no raw text reaches a command.
std::string CheckedField(const std::string& text, FieldRange range, long barPosition);

// Jog with the checked speed and time: serial "J [-]speed[ time]", controllers
// "JOG [-]speed[ TimeJog=time]"; the time only when it is not 0.
std::string JogCommand(int kind, bool plus, const std::string& speed, const std::string& time);
// "T magnitude" / "T -magnitude", every device kind.
std::string TorqueCommand(bool plus, const std::string& magnitude);
inline std::string StopCommand() { return "STOP"; }
// Incremental or absolute move: serial "MI d v" / "MA p v", controllers
// "MOVE d VCRUISE=v ABS=0" / "ABS=1", of the numbers the screen read from its boxes (so no
// typed text such as "100 ABS=1" can turn an incremental move absolute).
std::string MoveCommand(int kind, bool absolute, double target, double velocity);
// "MH 0" on a serial drive, "HOME" on the controller kinds.
std::string HomeCommand(int kind);

// Step. Serial: "STEP t1 v1", with " t2 v2" after it when T2 is not 0 (`longForm` always).
std::string SerialStepCommand(const std::string& t1, const std::string& v1, const std::string& t2,
                              const std::string& v2, bool longForm = false);
// SERCOS: the four parameter writes in their order (IDN, whole value, halves to the even
// one), then the step procedure.
inline constexpr int32_t kStepProcedureIdn = 32952;
std::vector<std::pair<int32_t, int32_t>> SercosStepWrites(const std::string& v1, const std::string& t1,
                                                          const std::string& v2, const std::string& t2);
// VLSC: the four parameter commands in their order, then "step".
std::vector<std::string> VlscStepCommands(const std::string& v1, const std::string& t1, const std::string& v2,
                                          const std::string& t2);

// The preset moves: distance or speed of preset 0..15, its query and its write of a value.
std::string PresetQuery(bool distance, int index);
std::string PresetWrite(bool distance, int index, double value);

} // namespace tunedeck::configurator::motion
