// The position loop screen's rules by device kind (0 serial drive, 1 SERCOS drive behind a
// controller, 2 VLSC axis) and firmware (version x 100).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tunedeck::configurator::loops {

// The SERCOS position polarity parameter (IDN 55): bit 0 the travel direction ("+ Motion is
// CW" when set), bit 4 the position limit function.
inline constexpr long kPolarityDirection = 0x1;
inline constexpr long kPolarityLimits = 0x10;
// The value to write: the 16 bits of the value read, with only `mask` set or cleared.
// Nothing when the value read is no number.
std::optional<long> PolarityWrite(const std::string& valueRead, long mask, bool set);
// Whether `mask` is set in a value read (no number: clear).
bool PolarityBit(const std::string& valueRead, long mask);

// The direction option (0 "+ Motion is CCW", 1 "+ Motion is CW") a drive's reply selects.
int DirectionOption(int controllerType, const std::string& reply);
// The command a click on direction option `index` sends (serial drive and VLSC axis).
std::string DirectionCommand(int controllerType, double firmware, int index);
// The tool tip of direction option `index`.
std::string DirectionTip(int controllerType, int index);
// From firmware 3.40 a serial drive's direction is a triple; anything but these two needs
// the user to choose.
bool DirectionTripleValid(const std::string& dir);

// The refusal of the position screen: the message to show, nothing when the screen serves
// the axis. `opmode` counts on serial drives only.
std::optional<std::string> PositionRefusal(int amplifierType, int controllerType, int opmode);

// Which position-limit function options a page shows.
struct PlimOptions {
    bool frame;       // fraPLIM
    bool shown[4];
};
PlimOptions PlimOptionsFor(int controllerType, double firmware);

// The range and tool tip of the second acceleration feedforward gain.
struct GainRange {
    long min, max;
    std::string tip;
};
GainRange Gpafr2Range(double firmware);

} // namespace tunedeck::configurator::loops
