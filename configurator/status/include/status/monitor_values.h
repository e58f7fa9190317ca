// The monitor screen's rows and arithmetic: the thirteen rows and which exist for a device,
// display values, the meter value, the SERCOS velocity factor, the full-scale groups and the
// full-scale entry, and the marker positions. No Qt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::status {

inline constexpr int kMonitorRows = 13;

enum class FullScaleGroup { Current, Velocity, ShaftPosition, Position, Analog };

struct MonitorRow {
    const char* caption;
    const char* variable;
    const char* unit;
    const char* designFullScale;
    FullScaleGroup group;
};
const std::array<MonitorRow, kMonitorRows>& monitorRows();
FullScaleGroup groupOf(int row);

// What the rows are for the current axis.
struct MonitorDevice {
    int16_t controllerType = 0;  // 0 serial drive, 1 SERCOS drive, 2 VLSC axis
    int16_t amplifierType = 2;
    int16_t driveFamily = 2;
    float firmwareVersion = 0;   // x 100
    int16_t motorType = 0;       // 2 linear
};

struct MonitorLayout {
    int lastRow = 11;
    std::array<bool, kMonitorRows> visible{};
    std::array<std::string, kMonitorRows> caption;
    std::array<std::string, kMonitorRows> variable;
    std::array<std::string, kMonitorRows> unit;
    std::array<int16_t, kMonitorRows> divisor{};
    bool systemFrame = false;
    bool terminalButton = true;
    bool familyOneRows = false;  // rows 0..3 moved down, row 11 up
};
// The layout from the design state. `previous` holds the visibility of rows that a device
// kind does not name (they keep what they had).
MonitorLayout monitorLayout(const MonitorDevice& device,
                            const std::array<bool, kMonitorRows>& previous);

// The SERCOS velocity factor: 60000000 / (t x 256 x 65536) for a SERCOS drive, t the cycle
// time's leading number; 1 for the other kinds. Nothing when a SERCOS drive's cycle time is
// unknown (read failed) or 0.
std::optional<float> velocityFactor(int16_t controllerType, std::optional<std::string> cycleTime);

// The number a row shows for a reply r. `fullScaleLabel` is the row's full-scale text. Row 3
// on a controller kind needs the velocity factor; without one there is nothing to show.
std::optional<double> displayValue(int row, double r, std::string_view fullScaleLabel, int16_t divisor,
                                   int16_t controllerType, std::optional<float> factor);
// The text of a display value ("###0.000").
std::string displayText(double value);

// The meter's position (0..100, 50 is zero) for the selected row's reply r (row 3 after its
// velocity factor). Nothing when the full scale is 0.
std::optional<double> meterValue(int row, double r, std::string_view fullScaleLabel, double fullScale);

// Remembered full scales per group (0: not yet set).
struct FullScaleMemory {
    float current = 0, velocity = 0, shaft = 0, analog = 0;
    double position = 0;
    double get(FullScaleGroup group) const;
    void set(FullScaleGroup group, double value);
};

// txtMaxBar for a row and full scale.
std::string maxBarText(int row, double fullScale);

// Selecting a row whose full-scale text changed: the group's remembered value, else the
// number of the full-scale label (then remembered).
double selectFullScale(int row, std::string_view fullScaleLabel, FullScaleMemory& memory);

// Enter in txtMaxBar: the typed number T checked against the label's number L.
double enterFullScale(int row, std::string_view typed, std::string_view fullScaleLabel,
                      FullScaleMemory& memory);

// Top of a marker for meter value v: (100 - v) / 100 x bar height + bar top - marker height / 2.
double markerTop(double meter, double barTop, double barHeight, double markerHeight);

// The Help box text.
std::string monitorHelpText();

}  // namespace tunedeck::status
