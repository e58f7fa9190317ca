// A number a person typed into a text box, taken only when the whole text is one. A box's
// text that only starts with a number ("3x0"), holds none ("", "abc") or is written with a
// decimal comma ("1,5") must never reach a drive as the number it starts with or as 0: a
// typo would become a current limit, a jog time or a gain nobody asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QString;

namespace tunedeck::kit {

// The number the whole text holds (blanks around it allowed): an optional sign, digits with
// at most one decimal point, an optional exponent ("1E3"); nothing for any other text.
std::optional<double> typedNumber(std::string_view text);

// The number typed in `box`. When the box holds none: a box titled `title` (exclamation
// icon, OK) says "<what> must be a number.", the box gets the focus with its text selected
// for correcting, and nothing is returned; the caller then sends nothing.
std::optional<double> takeTypedNumber(QLineEdit& box, const std::string& what, const std::string& title);

// A label's or frame's caption as a sentence names its box: without its unit ("Jog Time
// (msec)" names "Jog Time"), as Windows-1252 bytes.
std::string fieldName(const QString& caption);

} // namespace tunedeck::kit
