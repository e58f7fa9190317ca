// A number a person typed into a text box, taken only when the whole text is one. A box's
// text that only starts with a number ("3x0"), holds none ("", "abc") or is written with a
// decimal comma ("1,5") must never reach a drive as the number it starts with or as 0: a
// typo would become a current limit, a jog time or a gain nobody asked for.
//
// Every screen refuses such a text with one box, made here and only here: titled with the
// screen's caption (the box's window), saying "<field> must be a number.", where <field> is
// the label the user sees beside the text box. A label that names nothing by itself (a bare
// unit such as "rpm", or no label at all) is followed by the drive variable in brackets:
// "rpm (VLIM) must be a number.".
#pragma once

#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QString;
class QWidget;

namespace tunedeck::kit {

// The number the whole text holds (blanks around it allowed): an optional sign, digits with
// at most one decimal point, an optional exponent ("1E3"); nothing for any other text.
std::optional<double> typedNumber(std::string_view text);

// The number typed in `box`. When the box holds none: the refusal box above (exclamation
// icon, OK), the box gets the focus with its text selected for correcting, and nothing is
// returned; the caller then sends nothing. `variable` is the drive variable behind the box,
// named only where the label is no name. `label` is the caption widget (a label or a frame)
// for a box whose label cannot be found beside it (see fieldLabel).
std::optional<double> takeTypedNumber(QLineEdit& box, const std::string& variable = {});
std::optional<double> takeTypedNumber(QLineEdit& box, const QWidget& label, const std::string& variable = {});

// Shows the refusal box for `box` without reading it (for a text refused by a rule of its
// own, e.g. a number the box's type cannot hold).
void refuseTyped(QLineEdit& box, const QWidget* label = nullptr, const std::string& variable = {});
// The same for a box that two captions name together (a row's and a column's label, a frame's
// and a label's): `field` is what the user reads, as Windows-1252 bytes.
void refuseTypedAs(QLineEdit& box, const std::string& field);

// The caption widget the user sees beside `box`: a label whose buddy it is; else the label
// before it in its row (a grid row or a row of widgets); else the frame around it when that
// frame holds no other text box; else a label after it in its row (commonly a unit); else the
// frame around it. Nothing when there is none.
const QWidget* labelBeside(const QWidget& box);

// What the refusal names, as Windows-1252 bytes: the caption of `label` (labelBeside when
// null) as fieldName gives it, followed by " (<variable>)" when that caption is a bare unit;
// the variable alone when there is no caption. A button beside the box (the action it takes
// on the box's value) names no value either and is followed by the variable the same way.
std::string fieldLabel(const QWidget& box, const QWidget* label = nullptr, const std::string& variable = {});

// A label's or frame's caption as a sentence names its box: without its access-key marks, a
// closing colon and its unit ("Jog Time (msec)" names "Jog Time"), as Windows-1252 bytes.
std::string fieldName(const QString& caption);

// Whether a caption (as fieldName gives it) is only a unit of measure ("rpm", "msec", "A",
// "%", "(counts)").
bool isBareUnit(const std::string& name);

} // namespace tunedeck::kit
