/*
 * Assembles command texts from numbers and from field texts. Field texts should pass through
 * CheckedField first, because the jog, torque and serial step builders paste them in unexamined.
 * Moves and preset writes take doubles instead and print them through CommandNumber, so typed text
 * cannot reach those commands.
 */
#include "motion/commands.h"

#include "platform/vbrt.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tunedeck::configurator::motion {

// The blank doubles as the separator after a command name, so a negative value follows the name
// directly.
std::string BlankPrefixed(long value) { return value >= 0 ? " " + std::to_string(value) : std::to_string(value); }

std::string PlainNumber(double value) { return vbrt::FormatDecimal(vbrt::CStr(value), ""); }

bool IsDecimalNumber(const std::string& text) {
    size_t i = 0, end = text.size();
    while (i < end && text[i] == ' ') ++i;
    while (end > i && text[end - 1] == ' ') --end;
    // One sign, directly before the number: "- 5" fails because the loop below accepts no blank.
    if (i < end && (text[i] == '-' || text[i] == '+')) ++i;
    int digits = 0, points = 0;
    for (; i < end; ++i) {
        // std::isdigit is undefined for negative char values, hence the cast.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isdigit(c)) {
            ++digits;
        } else if (c == '.' && points == 0) {
            ++points;
        } else {
            return false;
        }
    }
    // Rejects a lone sign or point, while "5." and ".5" pass.
    return digits > 0;
}

std::string CommandNumber(double value) {
    // -0 compares equal to 0 and so loses its sign here; infinities and NaN also become "0".
    if (value == 0 || !std::isfinite(value)) return "0";
    // Fixed notation, shortest round trip: every digit the value needs and no exponent.
    char buf[400];
    // Fixed notation of the largest double takes 309 digits and the tiniest ones fewer than 400
    // characters, so the buffer suffices.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

FieldEntry EnterField(const std::string& text, FieldRange range, long barPosition) {
    double v = vbrt::Val(text);
    if (v < range.min) {
        v = range.min;
    } else if (v > range.max) {
        v = range.max;
    }
    // Rounded after the clamp, so the position stays within the range.
    const long position = static_cast<long>(vbrt::RoundHalfEven(v));
    // The bar then rewrites a fractional text with its whole position.
    std::string shown = PlainNumber(v);
    // "100.5" with the bar at 90 moves it to 100 and shows "100"; with the bar already at 100 the
    // text stays "100.5".
    if (position != barPosition && position != v) shown = PlainNumber(static_cast<double>(position));
    return {shown, position};
}

std::string CheckedField(const std::string& text, FieldRange range, long barPosition) {
    // Must come before Val, which could accept the leading number of a text such as "100 ABS=1"
    // and let the rest through.
    if (!IsDecimalNumber(text)) return EnterField(text, range, barPosition).text;
    const double v = vbrt::Val(text);
    if (v > range.max) return PlainNumber(static_cast<double>(range.max));
    if (v < range.min) return PlainNumber(static_cast<double>(range.min));
    return text;
}

std::string JogCommand(int kind, bool plus, const std::string& speed, const std::string& time) {
    const bool serial = kind == 0;
    std::string cmd = serial ? "J " : "JOG ";
    // The sign is pasted before the text, so speed must not be negative; kJogSpeed starts at 0 for
    // this. Minus with "500" and "200" gives "J -500 200" or "JOG -500 TimeJog=200".
    if (!plus) cmd += "-";
    cmd += speed;
    if (vbrt::Val(time) != 0) cmd += (serial ? " " : " TimeJog=") + time;
    return cmd;
}

std::string TorqueCommand(bool plus, const std::string& magnitude) {
    return (plus ? "T " : "T -") + magnitude;
}

std::string MoveCommand(int kind, bool absolute, double target, double velocity) {
    const std::string t = CommandNumber(target), v = CommandNumber(velocity);
    if (kind == 0) return (absolute ? "MA " : "MI ") + t + " " + v;
    return "MOVE " + t + " VCRUISE=" + v + (absolute ? " ABS=1" : " ABS=0");
}

std::string HomeCommand(int kind) { return kind == 0 ? "MH 0" : "HOME"; }

// Takes time before speed, unlike the SERCOS and VLSC functions below. All are strings, so swapped
// arguments still compile.
std::string SerialStepCommand(const std::string& t1, const std::string& v1, const std::string& t2,
                              const std::string& v2, bool longForm) {
    std::string cmd = "STEP " + t1 + " " + v1;
    if (longForm || vbrt::Val(t2) != 0) cmd += " " + t2 + " " + v2;
    return cmd;
}

std::vector<std::pair<int32_t, int32_t>> SercosStepWrites(const std::string& v1, const std::string& t1,
                                                          const std::string& v2, const std::string& t2) {
    // A value beyond 32 bits is written as 0.
    auto whole = [](const std::string& t) { return vbrt::tryCLng(vbrt::Val(t)).value_or(0); };
    return {{32948, whole(v1)}, {32949, whole(t1)}, {32950, whole(v2)}, {32951, whole(t2)}};
}

std::vector<std::string> VlscStepCommands(const std::string& v1, const std::string& t1, const std::string& v2,
                                          const std::string& t2) {
    // Both velocities precede both durations here, whereas SERCOS alternates them. The closing
    // "step" is left to the caller.
    return {"StepVelocity1=" + v1, "StepVelocity2=" + v2, "StepDuration1=" + t1, "StepDuration2=" + t2};
}

std::string PresetQuery(bool distance, int index) {
    const std::string base = distance ? "MIDIST" : "MISPEED";
    // Presets 0 to 3 have the number in the name, higher ones after an X: "MIDIST3", "MIDISTX 4".
    // PresetWrite splits at the same index, giving "MIDIST3=100" but "MIDISTX 4 100".
    if (index <= 3) return base + std::to_string(index);
    return base + "X " + std::to_string(index);
}

std::string PresetWrite(bool distance, int index, double value) {
    return PresetQuery(distance, index) + (index <= 3 ? "=" : " ") + CommandNumber(value);
}

} // namespace tunedeck::configurator::motion
