// The gain spinners' steps of the velocity gain pages. The geometric spinners (GV, GVI, KV,
// KVI) scale the box's text by 1.5 up or 0.5 down; the text is read by the number rule, so
// a text that is no number reads as 0 and steps like it.
#pragma once

#include <string>

namespace tunedeck::configurator::loops {

// Up: below 2 counts as 2; Int(Int(v) x 1.5); capped at 65535 for the integrators (GVI,
// KVI: indices 1 and 3) and at 1000000000 for the gains (GV, KV: 0 and 2).
std::string GeometricUp(const std::string& text, int index);
// Down: Int(Int(v) x 0.5), no lower bound.
std::string GeometricDown(const std::string& text);

} // namespace tunedeck::configurator::loops
