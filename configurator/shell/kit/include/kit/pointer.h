// The program's mouse pointer (the original's Screen.MousePointer): one setting for the whole
// program, shown over every window. Handlers that may take time show the hourglass and put
// the pointer back on every way out; HourglassPointer does that as a scope guard.
#pragma once

#include <cstdint>

namespace tunedeck::kit {

// The original's pointer numbers.
enum class MousePointer : int16_t {
    Default = 0,
    SizeNESW = 6, // north-east / south-west
    SizeNS = 7,
    SizeNWSE = 8, // north-west / south-east
    SizeWE = 9,
    Hourglass = 11,
    ArrowHourglass = 13, // arrow with hourglass: busy, but the user may still act
};

void setMousePointer(MousePointer pointer);
MousePointer mousePointer();

// Shows the hourglass; puts back the pointer that was shown before when it goes out of
// scope, also when the scope is left by an exception.
class HourglassPointer {
public:
    HourglassPointer();
    ~HourglassPointer();
    HourglassPointer(const HourglassPointer&) = delete;
    HourglassPointer& operator=(const HourglassPointer&) = delete;

private:
    MousePointer saved_;
};

// While a screen is being prepared out of sight (its first reads, before it is shown), the
// hourglass shows whatever pointer the program sets meanwhile; the program's own setting is
// kept, and shown once the last such hold ends. Holds nest.
class BusyHold {
public:
    BusyHold();
    ~BusyHold();
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;
};

// TD3Routines.SpinBusyCursor: shows the pointer that follows the last one it showed
// (north-south, north-east/south-west, west-east, north-west/south-east, north-south ...);
// the first call shows north-south. Long command sequences call it between commands.
void SpinBusyCursor();
// Forgets the last pointer SpinBusyCursor showed (tests; the program starts that way).
void resetSpinBusyCursor();

} // namespace tunedeck::kit
