/*
 * Holds the calculations behind a monitor display of 13 drive variables, without touching a
 * control. monitorRows gives the fixed row table and monitorLayout adapts its captions, variables,
 * divisors and visibility to the connected device. A raw reading goes through displayValue to
 * become a number for text and through meterValue to become a percentage, which markerTop turns
 * into a marker position. The meter's full scale is shared by the rows of a group and kept in a
 * FullScaleMemory owned by the caller; for the current rows it is held at ten times the displayed
 * amperes.
 */
#include "status/monitor_values.h"

#include "platform/vbrt.h"

#include <cmath>

namespace tunedeck::status {

namespace {
constexpr FullScaleGroup C = FullScaleGroup::Current, V = FullScaleGroup::Velocity,
                         S = FullScaleGroup::ShaftPosition, P = FullScaleGroup::Position,
                         A = FullScaleGroup::Analog;

// Rows are known by their index in the monitorRows table, here and in monitorLayout, so moving a
// table row means changing these tests as well.
bool isCurrentRow(int row) { return row == 0 || row == 1; }
bool isAnalogRow(int row) { return row == 11 || row == 12; }
}  // namespace

const std::array<MonitorRow, kMonitorRows>& monitorRows() {
    static const std::array<MonitorRow, kMonitorRows> rows = {{
        {"Current Command", "ICMD", "Amps", "60", C},
        {"Current Feedback", "I", "Amps", "60", C},
        {"Velocity Command", "VCMD", "RPM", "15000", V},
        {"Velocity Feedback", "V", "RPM", "15000", V},
        {"Velocity Error", "VE", "RPM", "15000", V},
        {"External Velocity", "VEXT", "RPM", "15000", V},
        {"Shaft Position", "PRD", "Counts", "65535", S},
        {"Position Command", "PCMD", "Counts", "2147483647", P},
        {"Position Feedback", "PFB", "Counts", "2147483647", P},
        {"Position Error", "PE", "Counts", "2147483647", P},
        {"External Position", "PEXT", "Counts", "2147483647", P},
        {"Analog Input", "ANIN", "Volts", "10", A},
        {"Analog Input2", "ANIN2", "Volts", "10", A},
    }};
    return rows;
}

// at() throws std::out_of_range for a row outside 0 to 12; a negative row becomes a huge index and
// throws too.
FullScaleGroup groupOf(int row) { return monitorRows().at(static_cast<std::size_t>(row)).group; }

// Visibility starts from previous, and only the rows named below are changed. Rows 1, 3 and 11
// therefore keep the state the caller passed in for every device.
MonitorLayout monitorLayout(const MonitorDevice& device, const std::array<bool, kMonitorRows>& previous) {
    MonitorLayout l;
    l.visible = previous;
    for (int i = 0; i < kMonitorRows; ++i) {
        const MonitorRow& row = monitorRows()[static_cast<std::size_t>(i)];
        l.caption[i] = row.caption;
        l.variable[i] = row.variable;
        l.unit[i] = row.unit;
        l.divisor[i] = 1;
    }
    const bool vlsc = device.controllerType == 2;
    if (vlsc) {
        l.caption[11] = "Analog Input1";
        l.variable[11] = "ANIN1";
        l.variable[3] = "VFB";
        l.lastRow = 12;
    }
    if (device.driveFamily == 1) l.variable[11] = "ANIN1";
    l.divisor[0] = l.divisor[1] = 10;
    l.divisor[11] = 1000;
    // Row 12 is shown for controller type 2 alone, so no other device needs its divisor of 1000.
    if (vlsc) l.divisor[12] = 1000;

    auto show = [&](std::initializer_list<int> rows, bool on) {
        for (int r : rows) l.visible[static_cast<std::size_t>(r)] = on;
    };
    if (device.controllerType == 0) {
        show({0, 2, 4}, true);
        show({12}, false);
        if (device.amplifierType == 1) {
            show({5, 7, 8, 9, 10}, false);
        } else {
            show({5}, true);
            // The row for PCMD needs firmware 310 or later on this kind of device.
            show({7}, device.firmwareVersion >= 310);
            show({8, 9, 10}, true);
        }
        l.systemFrame = false;
        l.terminalButton = true;
        if (device.driveFamily == 1) {
            // Has to follow the amplifier branch, because it hides rows 5 and 7 to 10 again after
            // that branch may have shown them.
            show({4, 5, 6, 7, 8, 9, 10}, false);
            l.familyOneRows = true;
        }
    } else {
        l.systemFrame = !vlsc;
        l.terminalButton = vlsc;
        show({0, 2, 4, 5, 7}, false);
        show({12}, vlsc);
    }
    const char* speed = device.motorType == 2 ? "mm/sec" : "RPM";
    // Replaces the table's RPM in rows 2 to 5, the velocity rows.
    for (int r = 2; r <= 5; ++r) l.unit[r] = speed;
    return l;
}

// Gives the factor from raw velocity counts to the shown speed. Controller types other than 1 need
// no scaling; for type 1 a missing or zero cycle time gives nothing, and displayValue then has no
// value for row 3.
std::optional<float> velocityFactor(int16_t controllerType, std::optional<std::string> cycleTime) {
    if (controllerType != 1) return 1.0f;
    if (!cycleTime) return std::nullopt;
    const double t = vbrt::Val(*cycleTime);
    if (t == 0) return std::nullopt;
    // A cycle time of 250 gives 60000000 / (250 * 16777216), about 0.0143.
    const double factor = 60000000.0 / (t * 256 * 65536);
    if (!std::isfinite(factor)) return std::nullopt;
    return vbrt::tryCSng(factor);
}

std::optional<double> displayValue(int row, double r, std::string_view fullScaleLabel, int16_t divisor,
                                   int16_t controllerType, std::optional<float> factor) {
    // The label is the full scale in tenths of an ampere and the reading is in thousandths of it:
    // 500 with a label of 60 gives 500 / 1000 * 60 / 10 = 3 amperes.
    if (isCurrentRow(row)) return r / 1000 * vbrt::Val(fullScaleLabel) / 10;
    if (isAnalogRow(row)) {
        if (divisor == 0) return std::nullopt;
        return r / divisor;
    }
    if (row == 3 && controllerType != 0) {
        if (!factor) return std::nullopt;
        // Rounds to whole units with ties going to the even number, so 2.5 becomes 2 and 3.5
        // becomes 4.
        return vbrt::RoundHalfEven(r * static_cast<double>(*factor));
    }
    return r;
}

std::string displayText(double value) { return vbrt::Format(value, "###0.000"); }

// Maps a reading to percent of the bar, with zero in the middle. Readings beyond the full scale
// are not clamped and give less than 0 or more than 100.
std::optional<double> meterValue(int row, double r, std::string_view fullScaleLabel, double fullScale) {
    if (fullScale == 0) return std::nullopt;
    double reading = r;
    // Unlike displayValue this does not divide by 10, as the full scale is in tenths too: 500 with
    // label 60 and full scale 60 gives 30, and (30 + 60) / 120 * 100 = 75.
    if (isCurrentRow(row)) reading = r / 1000 * vbrt::Val(fullScaleLabel);
    else if (isAnalogRow(row)) reading = r / 1000;
    return (reading + fullScale) / (2 * fullScale) * 100;
}

double FullScaleMemory::get(FullScaleGroup group) const {
    switch (group) {
        case FullScaleGroup::Current: return current;
        case FullScaleGroup::Velocity: return velocity;
        case FullScaleGroup::ShaftPosition: return shaft;
        case FullScaleGroup::Position: return position;
        case FullScaleGroup::Analog: return analog;
    }
    return 0;
}

void FullScaleMemory::set(FullScaleGroup group, double value) {
    switch (group) {
        case FullScaleGroup::Current: current = static_cast<float>(value); break;
        case FullScaleGroup::Velocity: velocity = static_cast<float>(value); break;
        case FullScaleGroup::ShaftPosition: shaft = static_cast<float>(value); break;
        // Kept as a double because a float cannot hold 2147483647 and would round it to
        // 2147483648.
        case FullScaleGroup::Position: position = value; break;
        case FullScaleGroup::Analog: analog = static_cast<float>(value); break;
    }
}

std::string maxBarText(int row, double fullScale) {
    if (isCurrentRow(row)) return vbrt::Format(fullScale / 10, "###0.000");
    if (isAnalogRow(row)) return vbrt::Format(fullScale, "###0.000");
    return vbrt::Format(fullScale, "##########");
}

// A remembered 0 counts as not set, and the label's value is then stored for the whole group.
// Going from VCMD to VE thus keeps the scale.
double selectFullScale(int row, std::string_view fullScaleLabel, FullScaleMemory& memory) {
    const FullScaleGroup group = groupOf(row);
    const double remembered = memory.get(group);
    if (remembered != 0) return remembered;
    const double fs = vbrt::Val(fullScaleLabel);
    memory.set(group, fs);
    return fs;
}

double enterFullScale(int row, std::string_view typed, std::string_view fullScaleLabel,
                      FullScaleMemory& memory) {
    const double t = vbrt::Val(typed);
    const double limit = vbrt::Val(fullScaleLabel);
    const double scale = isCurrentRow(row) ? 10 : 1;
    // For a current row, a typed 5 becomes 50 and fits a label of 60; a typed 7 becomes 70 and is
    // cut to 60.
    const double fs = limit >= std::fabs(t) * scale ? t * scale : limit;
    memory.set(groupOf(row), fs);
    return fs;
}

// Screen coordinates grow downward, hence 100 - meter. With meter 75, bar top 100, height 200 and
// a marker of 10, the result is 25 / 100 * 200 + 100 - 5 = 145, which centres the marker on the
// value.
double markerTop(double meter, double barTop, double barHeight, double markerHeight) {
    return (100 - vbrt::RoundHalfEven(meter)) / 100 * barHeight + barTop - markerHeight / 2;
}

std::string monitorHelpText() {
    const std::string cr = "\r";
    return "How to use this screen:" + cr + cr +
           "1.)  Select a value for display on the meter by clicking the option" + cr +
           "      button next to the variable name.  The selected variable will update" + cr +
           "      rapidly, and all other variables will update at a slower rate." + cr + cr +
           "2.)  Adjust the display range of the meter by typing in a new value" + cr +
           "      in the maxium limit box (located at the upper left hand corner of" + cr +
           "      the meter)." + cr;
}

}  // namespace tunedeck::status
