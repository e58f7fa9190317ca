// The texts of the Setup Motion page's test motions and the limits it reads from the drive,
// without any window: what a torque, jog, step or move sends on each device kind, how a
// slider's text is held to its bar, and the ranges and tool tips that VLIM and ILIM give.
//
// Texts are Windows-1252 bytes, as the communication layer sends them. Device kinds are the
// program's ControllerType values (0 serial drive, 1 SERCOS drive, 2 VLSC axis).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunedeck::tuning {

// One decimal number and nothing else: blanks around it, an optional sign, digits with at
// most one point (at least one digit). A motion command takes only such texts, so typed text
// can never add words to the command ("4096 VCRUISE=9999" is not one).
bool isOneNumber(std::string_view text);

// Holding a slider's text to its bar: the leading number of the text, in single precision,
// above Max gives Max and below Min gives Min, each as a plain integer; a text inside the
// range is left as typed (nullopt).
std::optional<std::string> clampedToBar(std::string_view text, int min, int max);

// The whole text as one number ("12abc" and "" are none), as the jog bar compares it.
std::optional<double> wholeNumber(std::string_view text);

// Torque command, every device kind: "T " torque, or "T -" torque.
std::string torqueText(bool plus, std::string_view torque);

// Jog command. Serial: "J " / "J -" speed and, when the time's number is not 0, " " time.
// Controller kinds: "JOG " / "JOG -" speed, " TimeJog=" time when not 0, and on the positive
// jog only " ACCELERATION=" acc " DECELERATION=" dec.
std::string jogText(int16_t controllerType, bool plus, std::string_view speed, std::string_view time,
                    std::string_view acc, std::string_view dec);

// The serial step: "STEP " T1 " " V1, then " " T2 " " V2 when the number of T2 is not 0.
std::string serialStepText(std::string_view t1, std::string_view v1, std::string_view t2,
                           std::string_view v2);
// All four fields, the serial equivalent handed to a controller's step procedure.
std::string fullStepText(std::string_view t1, std::string_view v1, std::string_view t2,
                         std::string_view v2);

// Move command. Serial: "MA " / "MI " counts " " velocity. Controller kinds: "MOVE " counts
// " VCRUISE= " velocity " ABS=1" (or 0) " ACCELERATION=" acc " DECELERATION=" dec.
std::string moveText(int16_t controllerType, bool absolute, std::string_view counts,
                     std::string_view velocity, std::string_view acc, std::string_view dec);

// What a VLIM reply makes of the velocity bars: the limit, the tune speed maximum (0.7 x
// VLIM halves to even, at least 350) and the five tool tips. nullopt when the reply's
// number does not fit a 16-bit integer (the bars then stay as they were).
struct VelocityLimits {
    int16_t vlim = 0;
    int32_t tuneMax = 350;
    std::string stepTip;   // txtV1, txtV2: "-3,000 to 3,000 rpm"
    std::string speedTip;  // txtJog, txtMoveVel: "0 to 3,000 rpm"
    std::string tuneTip;   // txtTuneSpeed: "350 to 2100 rpm"
};
std::optional<VelocityLimits> velocityLimits(std::string_view vlimReply, bool linearMotor);

// ILIM: the 16-bit limit (nullopt when it does not fit) and its torque tip "0 to 800".
std::optional<int16_t> currentLimit(std::string_view ilimReply);
std::string torqueTip(int16_t ilim);

} // namespace tunedeck::tuning
