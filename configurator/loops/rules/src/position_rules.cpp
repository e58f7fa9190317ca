/*
 * Decides what a position screen may show and which direction text goes to a drive, using only the
 * arguments passed in. The polarity functions share one number parser, and the direction functions
 * branch on the controller type, as 1, 2 or anything else, for reading a reply, building a command
 * and wording a tip.
 */
#include "loops/position_rules.h"

#include "platform/vbrt.h"

namespace tunedeck::configurator::loops {

namespace {
std::optional<long> numberRead(const std::string& text) {
    const std::string t = vbrt::Trim(text);
    if (t.empty()) return std::nullopt;
    const char c = t[0];
    // Without this test "abc" would read as 0 and pass for a real parameter value.
    if (!(c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9') || c == '&')) return std::nullopt;
    const auto v = vbrt::tryCLng(vbrt::Val(t));
    if (!v) return std::nullopt;
    return *v;
}
} // namespace

std::optional<long> PolarityWrite(const std::string& valueRead, long mask, bool set) {
    const auto v = numberRead(valueRead);
    if (!v) return std::nullopt;
    // Only the low 16 bits are kept, so -1 becomes 65535 and clearing bit 0 gives 65534.
    long bits = *v & 0xFFFF;
    return set ? (bits | mask) : (bits & ~mask);
}

bool PolarityBit(const std::string& valueRead, long mask) {
    const auto v = numberRead(valueRead);
    // An unreadable value counts as a clear bit.
    return v && (*v & mask) != 0;
}

int DirectionOption(int controllerType, const std::string& reply) {
    switch (controllerType) {
    case 1: return PolarityBit(reply, kPolarityDirection) ? 1 : 0;
    case 2: return !reply.empty() && reply[0] == '1' ? 1 : 0;
    // Only the first character decides, so "0 1 0" gives 0.
    default: return vbrt::Val(vbrt::Left(reply, 1)) != 0 ? 1 : 0;
    }
}

std::string DirectionCommand(int controllerType, double firmware, int index) {
    if (controllerType == 2) return index == 0 ? "DIRECTION=-1" : "DIRECTION=1";
    std::string cmd = "DIR=" + std::to_string(index);
    // From firmware 340 the command carries three values, in the form DirectionTripleValid
    // accepts.
    if (firmware >= 340) cmd += " 0 0";
    return cmd;
}

std::string DirectionTip(int controllerType, int index) {
    if (controllerType == 2) return index == 0 ? "Set Direction=-1" : "Set Direction=1";
    return index == 0 ? "Set DIR=0" : "Set DIR=1";
}

bool DirectionTripleValid(const std::string& dir) { return dir == "0 0 0" || dir == "1 0 0"; }

std::optional<std::string> PositionRefusal(int amplifierType, int controllerType, int opmode) {
    if (amplifierType == 1)
        return "The currently selected drive does not support the features found on this "
               "screen.  This screen will now close and return you to the Main Display Screen.";
    // Modes 4 and 8 upwards pass. The mode matters only for controller type 0, and a negative mode
    // is refused as well.
    if (controllerType == 0 && opmode != 4 && opmode < 8)
        return "The drive is in an opmode that is not valid for this screen.  This screen will "
               "now close and return you to the Main Display Screen.";
    return std::nullopt;
}

PlimOptions PlimOptionsFor(int controllerType, double firmware) {
    switch (controllerType) {
    case 1: return {true, {true, true, false, false}};
    case 2: return {false, {true, true, false, false}};
    default: return {true, {true, true, true, firmware >= 350}};
    }
}

GainRange Gpafr2Range(double firmware) {
    if (firmware >= 321) return {-10000, 10000, "GPAFR2 (-10000 to 10000 (x0.1%))"};
    return {0, 2000, "GPAFR2 (0 to 2000 (x0.1%))"};
}

} // namespace tunedeck::configurator::loops
