/*
 * Builds motion command lines from the text of entry fields, and turns drive replies into limits
 * and range hints. Nothing is sent and no state is kept, so calls need no order among themselves.
 * The command builders copy their operands as typed without validating them; a caller wanting a
 * check runs isOneNumber, wholeNumber or clampedToBar first. In jogText and moveText, controller
 * type 0 picks the short serial forms and other values the keyword forms.
 */
#include "tuning/motion_texts.h"

#include "platform/vbrt.h"

#include <cctype>
#include <cmath>

namespace tunedeck::tuning {
namespace vb = tunedeck::vbrt;

namespace {
std::string plainInteger(long v) { return std::to_string(v); }
bool isSerial(int16_t kind) { return kind == 0; }
} // namespace

// Only spaces at the ends are skipped. " -2.5 ", "5." and ".5" pass; "1e3", "1,5", "- 5" and "3x0"
// fail.
bool isOneNumber(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    bool digit = false, point = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // Refuses empty text, a lone sign and a lone point.
    return digit;
}

// An empty result means the text can stay as typed. With 0 to 100, "150" gives "100", while "100"
// itself gives nullopt.
std::optional<std::string> clampedToBar(std::string_view text, int min, int max) {
    const float x = static_cast<float>(vb::Val(text));
    if (x > static_cast<float>(max)) return plainInteger(max);
    if (x < static_cast<float>(min)) return plainInteger(min);
    return std::nullopt;
}

// The whole text must be numeric, but fractions are allowed: "2.5" gives 2.5.
std::optional<double> wholeNumber(std::string_view text) {
    if (!isOneNumber(text)) return std::nullopt;
    return vb::Val(text);
}

// The sign comes from plus alone, so torque is passed as a magnitude: false with "5" gives "T -5".
std::string torqueText(bool plus, std::string_view torque) {
    return std::string(plus ? "T " : "T -") + std::string(torque);
}

std::string jogText(int16_t controllerType, bool plus, std::string_view speed, std::string_view time,
                    std::string_view acc, std::string_view dec) {
    // A zero time leaves the duration out: serial, minus, "500" and "0" give "J -500", but "2000"
    // gives "J -500 2000".
    const bool timed = vb::Val(time) != 0;
    if (isSerial(controllerType)) {
        std::string t = std::string(plus ? "J " : "J -") + std::string(speed);
        if (timed) t += " " + std::string(time);
        return t;
    }
    std::string t = std::string(plus ? "JOG " : "JOG -") + std::string(speed);
    if (timed) t += " TimeJog=" + std::string(time);
    if (plus) t += " ACCELERATION=" + std::string(acc) + " DECELERATION=" + std::string(dec);
    return t;
}

std::string serialStepText(std::string_view t1, std::string_view v1, std::string_view t2,
                           std::string_view v2) {
    std::string t = "STEP " + std::string(t1) + " " + std::string(v1);
    // A zero t2 drops the second step, v2 included.
    if (vb::Val(t2) != 0) t += " " + std::string(t2) + " " + std::string(v2);
    return t;
}

// Keeps all four fields even when t2 is zero, unlike serialStepText.
std::string fullStepText(std::string_view t1, std::string_view v1, std::string_view t2,
                         std::string_view v2) {
    return "STEP " + std::string(t1) + " " + std::string(v1) + " " + std::string(t2) + " " +
           std::string(v2);
}

std::string moveText(int16_t controllerType, bool absolute, std::string_view counts,
                     std::string_view velocity, std::string_view acc, std::string_view dec) {
    // The serial form carries absolute or incremental in its verb and ignores acc and dec.
    if (isSerial(controllerType))
        return std::string(absolute ? "MA " : "MI ") + std::string(counts) + " " + std::string(velocity);
    return "MOVE " + std::string(counts) + " VCRUISE= " + std::string(velocity) +
           (absolute ? " ABS=1" : " ABS=0") + " ACCELERATION=" + std::string(acc) +
           " DECELERATION=" + std::string(dec);
}

std::optional<VelocityLimits> velocityLimits(std::string_view vlimReply, bool linearMotor) {
    const auto v = vb::tryCInt(vb::Val(vlimReply));
    if (!v) return std::nullopt;
    VelocityLimits l;
    l.vlim = *v;
    const double tune = vb::RoundHalfEven(0.7 * l.vlim);
    // The floor keeps the "350 to" hint from running backwards: 3000 gives 2100, but 400 gives
    // 280, raised to 350.
    l.tuneMax = tune < 350 ? 350 : static_cast<int32_t>(tune);
    const std::string unit = linearMotor ? " mm/sec" : " rpm";
    l.stepTip = vb::Format(-l.vlim, "##,##0") + " to " + vb::Format(l.vlim, "##,##0") + unit;
    l.speedTip = "0 to " + vb::Format(l.vlim, "#,##0") + unit;
    l.tuneTip = "350 to " + std::to_string(l.tuneMax) + unit;
    return l;
}

// Nullopt marks a reply that does not convert, distinct from a limit of 0.
std::optional<int16_t> currentLimit(std::string_view ilimReply) { return vb::tryCInt(vb::Val(ilimReply)); }

std::string torqueTip(int16_t ilim) { return "0 to " + vb::Format(ilim, "#,##0"); }

} // namespace tunedeck::tuning
