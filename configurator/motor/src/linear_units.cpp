/*
 * Keeps the linear motor conversion fields as texts and recomputes dependent ones when a text
 * changes. set stores a text and calls changed, which runs the formulas for that field; their
 * results go through set again, so one edit runs down the whole chain. Pole pitch and poles give
 * the distance per revolution, that gives the velocity ratio, and the ratio feeds back EMF,
 * velocity limit and acceleration. Formulas take their inputs from the displayed, already rounded
 * texts, so a changed format can change results. mConverting stops fields that convert into each
 * other from answering back.
 */
#include "motor/linear_units.h"

#include "platform/vbrt.h"

#include <cmath>
#include <optional>

namespace tunedeck::configurator::motor {

namespace {

using F = LinField;

constexpr double kMmPerInch = 25.4;
constexpr double kInchPerMm = 0.03937;
constexpr double kInchPerMeter = 39.37;
// Revolutions per second at 1000 RPM, as the screen shows it (not 1000 / 60).
constexpr double kRevPerSecAt1000 = 16.67;

struct UnitTexts {
    const char* convert;
    const char* convertUnit;
    const char* velocityUnit;
    const char* velocityCaption;
    const char* g;
    const char* gUnit;
    const char* ratioPattern;
};
// Indexed by kUnitsMetric and kUnitsEnglish, so the row order must match those constants. convert
// is the number of millimetres in the length unit of the velocity.
constexpr UnitTexts kUnits[2] = {
    {"1000", "m/mm", "m/sec", "Linear Velocity (m)", "9.815", "m/sec^2", "####0.0###"},
    {"25.4", "in/mm", "in/sec", "Linear Velocity (in)", "386.4", "in/sec^2", "####0.00"},
};

// An infinite or NaN value gives no text; callers that fill a field then leave its old text
// standing.
std::optional<std::string> shown(double v, const char* pattern) {
    if (!std::isfinite(v)) return std::nullopt;
    return vbrt::Format(v, pattern);
}

std::optional<std::string> shownSingle(double v, const char* pattern) {
    auto s = std::isfinite(v) ? vbrt::tryCSng(v) : std::nullopt;
    if (!s) return std::nullopt;
    return vbrt::FormatSingle(*s, pattern);
}

} // namespace

// Writes texts_ directly instead of through set, so no formula runs while the labels are still
// incomplete.
LinearUnits::LinearUnits() {
    const auto& u = kUnits[kUnitsEnglish];
    texts_[int(F::lblConvert)] = u.convert;
    texts_[int(F::lbllblConvert)] = u.convertUnit;
    for (F f : {F::lbllblVRInPerSec0, F::lbllblVRInPerSec1, F::lbllblVRInPerSec2, F::lbllblVRInPerSec3,
                F::lblLinearKe, F::lblVelInPerSec})
        texts_[int(f)] = u.velocityUnit;
    texts_[int(F::lbl2lblVRInPerSec0)] = u.velocityCaption;
    texts_[int(F::lblG)] = u.g;
    texts_[int(F::lbllblG)] = u.gUnit;
}

void LinearUnits::set(LinField f, const std::string& text) {
    auto& t = texts_[static_cast<int>(f)];
    // An equal text ends the cascade here. A new one is stored before changed runs, because the
    // formulas read it back from texts_.
    if (t == text) return;
    t = text;
    changed(f);
}

// The inputs must be in English units, because the reset brings back the constructor's English
// labels; keptInputs delivers them that way.
void LinearUnits::load(const LinearInputs& in) {
    *this = LinearUnits();
    set(F::txtPolePitch, in.polePitch);
    set(F::txtPolesPerRev, in.polesPerRev);
    set(F::txtLinesPermm, in.linesPerMm);
    set(F::txtMulti, in.multiplier);
    set(F::txtLinearKe, in.ke);
    set(F::txtVelInPerSec, in.velocity);
    set(F::txtGs, in.gs);
    // Every result from the inputs, also where an input stayed empty.
    distancePerRev();
    encoderLines();
    velocityRatio();
    backEmf();
    velocityLimit();
    acceleration();
}

LinearInputs LinearUnits::inputs() const {
    return {text(F::txtPolePitch), text(F::txtPolesPerRev), text(F::txtLinesPermm), text(F::txtMulti),
            text(F::txtLinearKe), text(F::txtVelInPerSec), text(F::txtGs)};
}

// Ke and velocity are the two inputs that follow the unit choice, so in metric they are turned
// back for load: 2.54 m/sec becomes 100.00 in/sec and a Ke of 78.74 becomes 2.00.
LinearInputs LinearUnits::keptInputs() const {
    LinearInputs in = inputs();
    if (units_ == kUnitsMetric) {
        if (auto ke = shown(double(float(vbrt::Val(in.ke))) / kInchPerMeter, "###0.00")) in.ke = *ke;
        if (auto v = shown(double(float(vbrt::Val(in.velocity))) * kInchPerMeter, "##0.00")) in.velocity = *v;
    }
    return in;
}

std::string LinearUnits::decStop() const {
    // Works on the rounded label, in thousands: 19624 RPM per second gives "20".
    return shown(vbrt::Val(text(F::lblRPMPerSec)) / 1000.0, "#####0").value_or(std::string());
}

void LinearUnits::changed(LinField f) {
    auto num = [this](F g) { return vbrt::Val(text(g)); };
    switch (f) {
    case F::txtPolePitch:
        distancePerRev();
        // Without the guard the inch field would rewrite the pitch in whole millimetres: 30.4 mm
        // gives 1.20 in, which would come back as 30.
        if (mConverting == 0) {
            mConverting = 1;
            if (auto t = shown(double(float(num(F::txtPolePitch))) / kMmPerInch, "####0.00"))
                set(F::txtPolePitchin, *t);
            mConverting = 0;
        }
        break;
    case F::txtPolesPerRev:
        distancePerRev();
        break;
    case F::txtPolePitchin:
        if (mConverting == 0) {
            mConverting = 1;
            if (auto t = shown(double(float(num(F::txtPolePitchin))) * kMmPerInch, "#####0"))
                set(F::txtPolePitch, *t);
            mConverting = 0;
        }
        break;
    case F::lblmmPerRev1:
    case F::txtMulti:
        encoderLines();
        break;
    case F::txtLinesPermm:
        // Stays outside the guard, so the lines per revolution also follow when the inch or period
        // field rewrites this one.
        encoderLines();
        if (mConverting == 0) {
            mConverting = 1;
            const double lines = float(num(F::txtLinesPermm));
            if (lines == 0) {
                set(F::txtSigPeriod, "0");
                set(F::txtLinesPerIn, "0");
            } else {
                // 50 lines per mm give 1270 lines per inch and a signal period of 20.
                if (auto t = shown(lines / kInchPerMm, "#####0")) set(F::txtLinesPerIn, *t);
                if (auto t = shown(1.0 / lines * 1000.0, "#####0")) set(F::txtSigPeriod, *t);
            }
            mConverting = 0;
        }
        break;
    case F::txtLinesPerIn:
        if (mConverting == 0) {
            mConverting = 1;
            const double lines = float(num(F::txtLinesPerIn));
            if (lines == 0) {
                set(F::txtLinesPermm, "0");
                set(F::txtSigPeriod, "0");
            } else {
                if (auto t = shown(lines * kInchPerMm, "#####0")) set(F::txtLinesPermm, *t);
                // Reads back the rounded text, so the period agrees with the lines per mm on
                // screen. 10 lines per inch round to 0 per mm; the period then keeps its old text
                // instead of dividing by zero.
                const double perMm = num(F::txtLinesPermm);
                if (perMm != 0)
                    if (auto t = shown(1.0 / perMm * 1000.0, "#####0")) set(F::txtSigPeriod, *t);
            }
            mConverting = 0;
        }
        break;
    case F::txtSigPeriod:
        if (mConverting == 0) {
            mConverting = 1;
            const double period = float(num(F::txtSigPeriod));
            if (period == 0) {
                set(F::txtLinesPermm, "0");
                set(F::txtLinesPerIn, "0");
            } else {
                if (auto t = shown(1.0 / period * 1000.0, "#####0")) set(F::txtLinesPermm, *t);
                // Starts from the rounded lines per mm as well: a period of 3 gives 333 per mm,
                // and from that 8458 per inch.
                if (auto t = shown(num(F::txtLinesPermm) / kInchPerMm, "#####0")) set(F::txtLinesPerIn, *t);
            }
            mConverting = 0;
        }
        break;
    case F::lblmmPerRev2:
        velocityRatio();
        break;
    case F::lblVRInPerSec0: {
        // Each copy triggers its own formula in turn: back EMF, velocity limit, then acceleration.
        const std::string k = text(F::lblVRInPerSec0);
        set(F::lblVRInPerSec1, k);
        set(F::lblVRInPerSec2, k);
        set(F::lblVRInPerSec3, k);
        break;
    }
    case F::txtLinearKe:
    case F::lblVRInPerSec1:
        backEmf();
        break;
    case F::txtVelInPerSec:
    case F::lblVRInPerSec2:
        velocityLimit();
        break;
    case F::txtGs:
    case F::lblVRInPerSec3:
        acceleration();
        break;
    default:
        break;
    }
}

void LinearUnits::distancePerRev() {
    // A pitch of 30 mm and 2 poles give "60.00" in all three labels. The second label then drives
    // encoderLines and the third velocityRatio.
    const double d = double(float(vbrt::Val(text(F::txtPolePitch)))) * double(float(vbrt::Val(text(F::txtPolesPerRev))));
    auto t = shownSingle(d, "####0.00");
    if (!t) return;
    set(F::lblmmPerRev0, *t);
    set(F::lblmmPerRev1, *t);
    set(F::lblmmPerRev2, *t);
}

void LinearUnits::encoderLines() {
    auto sng = [](double v) { return vbrt::tryCSng(v); };
    auto m = sng(vbrt::Val(text(F::txtMulti)));
    auto l = sng(vbrt::Val(text(F::txtLinesPermm)));
    auto d = sng(vbrt::Val(text(F::lblmmPerRev1)));
    // If a factor does not fit a single, the old result stays. Otherwise 4 times 50 lines per mm
    // times 60 mm gives 12000.
    if (!m || !l || !d) return;
    const float lines = *m * *l * *d;
    if (auto t = shownSingle(lines, "#####0")) set(F::lblLinesPerRev, *t);
}

void LinearUnits::showRatio(double v) {
    const double k = v / vbrt::Val(text(F::lblConvert));
    if (auto t = shown(k, kUnits[units_].ratioPattern)) set(F::lblVRInPerSec0, *t);
}

void LinearUnits::velocityRatio() {
    // 60 mm per revolution gives 1000.20 mm per second at 1000 RPM. showRatio gets the unrounded
    // value and divides it by lblConvert: 39.38 in/sec in English, 1.0002 m/sec in metric.
    const double v = vbrt::Val(text(F::lblmmPerRev2)) * kRevPerSecAt1000;
    if (auto t = shown(v, "####0.00")) {
        set(F::lblmmPerSec0, *t);
        set(F::lblmmPerSec1, *t);
    }
    showRatio(v);
}

void LinearUnits::backEmf() {
    auto ke = vbrt::tryCSng(vbrt::Val(text(F::txtLinearKe)));
    auto k = vbrt::tryCSng(vbrt::Val(text(F::lblVRInPerSec1)));
    if (!ke || !k) return;
    // A Ke of 2 with a ratio of 39.38 gives 78.76, shown as "79".
    if (auto t = shownSingle(*ke * *k, "#####0")) set(F::lblVoltsPerkRPM, *t);
}

void LinearUnits::velocityLimit() {
    const double k = vbrt::Val(text(F::lblVRInPerSec2));
    // A zero ratio shows a limit of 0 instead of dividing by it. Otherwise 100 in/sec at 39.38
    // in/sec per 1000 RPM gives 2539 RPM.
    if (k == 0) {
        set(F::lblVelRevPerMin, "0");
        return;
    }
    auto v = vbrt::tryCSng(vbrt::Val(text(F::txtVelInPerSec)));
    auto ks = vbrt::tryCSng(k);
    if (!v || !ks) return;
    if (auto t = shownSingle(*v * 1000.0f / *ks, "#####0")) set(F::lblVelRevPerMin, *t);
}

void LinearUnits::acceleration() {
    const double k = vbrt::Val(text(F::lblVRInPerSec3));
    if (k == 0) {
        set(F::lblRPMPerSec, "0");
        return;
    }
    auto g = vbrt::tryCSng(vbrt::Val(text(F::txtGs)));
    if (!g) return;
    // lblG and the ratio must be in the same length unit: 2 g times 386.4 times 1000 over 39.38
    // gives 19624 RPM per second.
    if (auto t = shown(double(*g) * vbrt::Val(text(F::lblG)) * 1000.0 / k, "#####0")) set(F::lblRPMPerSec, *t);
}

void LinearUnits::optUnits_Click(int index) {
    if (index != kUnitsEnglish && index != kUnitsMetric) return;
    const auto& u = kUnits[index];
    set(F::lblConvert, u.convert);
    set(F::lbllblConvert, u.convertUnit);
    for (F f : {F::lbllblVRInPerSec0, F::lbllblVRInPerSec1, F::lbllblVRInPerSec2, F::lbllblVRInPerSec3})
        set(f, u.velocityUnit);
    set(F::lbl2lblVRInPerSec0, u.velocityCaption);
    const bool english = index == kUnitsEnglish;
    // The unit label records which unit the number beside it is in, so choosing the same units
    // twice does not convert it twice.
    if (text(F::lblLinearKe) != u.velocityUnit) {
        set(F::lblLinearKe, u.velocityUnit);
        // Ke is per unit of velocity, so it scales opposite to the velocity below: going to
        // metric, 2 becomes 78.74 while 100 in/sec becomes 2.54 m/sec.
        const double ke = float(vbrt::Val(text(F::txtLinearKe)));
        if (auto t = english ? shown(ke / kInchPerMeter, "###0.00") : shown(ke * kInchPerMeter, "###0.0###"))
            set(F::txtLinearKe, *t);
    }
    if (text(F::lblVelInPerSec) != u.velocityUnit) {
        set(F::lblVelInPerSec, u.velocityUnit);
        const double v = float(vbrt::Val(text(F::txtVelInPerSec)));
        if (auto t = english ? shown(v * kInchPerMeter, "##0.00") : shown(v / kInchPerMeter, "##0.0###"))
            set(F::txtVelInPerSec, *t);
    }
    set(F::lblG, u.g);
    set(F::lbllblG, u.gUnit);
    // showRatio picks its format by units_ and divides by lblConvert, so both are set before it.
    // Its cascade also redoes the back EMF, limit and acceleration with the new ratio and lblG,
    // replacing values worked out above with the old ratio.
    units_ = index;
    showRatio(vbrt::Val(text(F::lblmmPerRev0)) * kRevPerSecAt1000);
}

} // namespace tunedeck::configurator::motor
