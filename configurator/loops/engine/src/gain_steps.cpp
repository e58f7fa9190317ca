/*
 * Computes a gain spinner's next value from the box's text and returns it as text.
 */
#include "loops/gain_steps.h"

#include "platform/vbrt.h"

namespace tunedeck::configurator::loops {

std::string GeometricUp(const std::string& text, int index) {
    double v = vbrt::Val(text);
    // Without this floor a 1 would stay 1, since Int(1 x 1.5) is 1.
    if (v < 2) v = 2;
    v = vbrt::Int(vbrt::Int(v) * 1.5);
    const double cap = index == 1 || index == 3 ? 65535.0 : 1000000000.0;
    if (v > cap) v = cap;
    return vbrt::CStr(v);
}

std::string GeometricDown(const std::string& text) {
    return vbrt::CStr(vbrt::Int(vbrt::Int(vbrt::Val(text)) * 0.5));
}

} // namespace tunedeck::configurator::loops
