// The linear motor units calculator's arithmetic, without Qt: the texts of every input and
// result of the calculator and the chain that carries a changed text on to the texts built
// from it. Each step reads the texts it builds on, as shown (rounded), so a result is what a
// person would get by working from the figures on the screen.
//
// Setting a text to the one it already has changes nothing further. A step whose result is
// not a finite number (or does not fit a single-precision number where the step works in
// single precision) leaves its target text as it is and the chain goes on.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tunedeck::configurator::motor {

enum class LinField : int {
    // inputs
    txtPolePitch, txtPolesPerRev, txtPolePitchin, txtLinesPermm, txtMulti, txtLinesPerIn,
    txtSigPeriod, txtLinearKe, txtVelInPerSec, txtGs,
    // results and unit texts
    lblmmPerRev0, lblmmPerRev1, lblmmPerRev2, lblLinesPerRev, lblmmPerSec0, lblmmPerSec1,
    lblConvert, lbllblConvert, lblVRInPerSec0, lblVRInPerSec1, lblVRInPerSec2, lblVRInPerSec3,
    lbllblVRInPerSec0, lbllblVRInPerSec1, lbllblVRInPerSec2, lbllblVRInPerSec3, lbl2lblVRInPerSec0,
    lblVoltsPerkRPM, lblLinearKe, lblVelInPerSec, lblVelRevPerMin, lblG, lbllblG, lblRPMPerSec,
    Count
};
constexpr int kLinFieldCount = static_cast<int>(LinField::Count);

// The units options: index 1 English (inches), 0 metric (meters).
constexpr int kUnitsMetric = 0;
constexpr int kUnitsEnglish = 1;

// The inputs kept between openings, as typed.
struct LinearInputs {
    std::string polePitch = "16", polesPerRev = "2", linesPerMm = "50", multiplier = "1",
                ke = ".85", velocity = "20", gs = "1";
    bool operator==(const LinearInputs&) const = default;
};

class LinearUnits {
public:
    // English unit texts, every other text empty, mConverting 0.
    LinearUnits();

    const std::string& text(LinField f) const { return texts_[static_cast<int>(f)]; }
    // Sets a text (as a person typing it, or a step of the chain) and runs what its change
    // runs; the same text again does nothing.
    void set(LinField f, const std::string& text);

    // The opening: the seven inputs in the order pole pitch, poles, lines per mm,
    // multiplier, Ke, velocity, G; then every result from them.
    void load(const LinearInputs& inputs);
    // The seven input texts as they stand now.
    LinearInputs inputs() const;
    // The inputs to keep for the next opening, which always starts in English units: in
    // metric units Ke and the velocity are given converted to English as a units change
    // would show them.
    LinearInputs keptInputs() const;

    // The units options' Click (1 English, 0 metric).
    void optUnits_Click(int index);
    int units() const { return units_; }

    // DECSTOP: the ACC/DEC result in thousands, whole.
    std::string decStop() const;

    int16_t mConverting = 0;

private:
    void changed(LinField f);
    void distancePerRev();
    void encoderLines();
    void velocityRatio();
    void backEmf();
    void velocityLimit();
    void acceleration();
    void showRatio(double v);

    std::array<std::string, kLinFieldCount> texts_;
    int units_ = kUnitsEnglish;
};

} // namespace tunedeck::configurator::motor
