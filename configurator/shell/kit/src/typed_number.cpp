/*
 * Reads a number from a text box and, when the text is not one, tells the user which field is
 * wrong. takeTypedNumber parses the text; on failure refuseTyped asks fieldLabel for a name, and
 * refuseTypedAs shows the message and returns the user to the box. The name comes from the window
 * itself at that moment: labelBeside searches buddies, layouts and frames, and fieldName strips
 * the caption it finds. Nothing is kept between calls.
 */
#include "kit/typed_number.h"

#include "kit/text.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cctype>

namespace tunedeck::kit {

std::optional<double> typedNumber(std::string_view text) { return vbrt::TypedNumber(text); }

namespace {

QString captionOf(const QWidget& w) {
    if (const auto* label = qobject_cast<const QLabel*>(&w)) return label->text();
    if (const auto* frame = qobject_cast<const QGroupBox*>(&w)) return frame->title();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) return button->text();
    return w.windowTitle();
}

// A label that can name a box: shown with the box, with a text that is no number (the range
// labels beside many boxes show their ends, "0" or "12000").
const QLabel* namingLabel(QWidget* w, const QWidget& box) {
    // The cast of a null pointer gives null, so callers may pass the widget of a spacer or of a
    // nested layout unchecked.
    const auto* label = qobject_cast<const QLabel*>(w);
    // Visibility is asked relative to the window, so a label counts as shown even while the window
    // itself is hidden.
    if (!label || !label->isVisibleTo(box.window())) return nullptr;
    const std::string text = fieldName(label->text());
    if (text.empty() || typedNumber(text)) return nullptr;
    return label;
}

// A null layout means the box was not found; the index is then -1 and must not be used.
struct Place {
    QLayout* layout = nullptr;
    int index = -1;
};

// Searches depth first and returns the innermost layout that holds the box directly, so the index
// can be used to reach its neighbours. It follows nested layouts but does not enter the layouts of
// child widgets.
Place placeIn(QLayout* layout, const QWidget& box) {
    if (!layout) return {};
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == &box) return {layout, i};
        if (const Place p = placeIn(item->layout(), box); p.layout) return p;
    }
    return {};
}

// The naming label before (`before`) or after the box in its row.
const QLabel* labelInRow(const Place& place, const QWidget& box, bool before) {
    if (auto* grid = qobject_cast<QGridLayout*>(place.layout)) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(place.index, &row, &column, &rowSpan, &columnSpan);
        if (before) {
            for (int c = column - 1; c >= 0; --c)
                if (QLayoutItem* item = grid->itemAtPosition(row, c))
                    if (const QLabel* l = namingLabel(item->widget(), box)) return l;
        } else {
            // Starts past the columns the box covers: a box in column 1 with a span of 2 is
            // searched from column 3.
            for (int c = column + columnSpan; c < grid->columnCount(); ++c)
                if (QLayoutItem* item = grid->itemAtPosition(row, c))
                    if (const QLabel* l = namingLabel(item->widget(), box)) return l;
        }
        return nullptr;
    }
    auto* row = qobject_cast<QBoxLayout*>(place.layout);
    // In a vertical layout the neighbours lie above and below, not in the box's row, so none of
    // them is taken. In a row, before and after follow the item order, whichever way the row runs.
    if (!row || (row->direction() != QBoxLayout::LeftToRight && row->direction() != QBoxLayout::RightToLeft))
        return nullptr;
    if (before) {
        for (int i = place.index - 1; i >= 0; --i)
            if (const QLabel* l = namingLabel(row->itemAt(i)->widget(), box)) return l;
    } else {
        for (int i = place.index + 1; i < row->count(); ++i)
            if (const QLabel* l = namingLabel(row->itemAt(i)->widget(), box)) return l;
    }
    return nullptr;
}

// The text boxes a person types into inside `frame` (not the editors inside spin boxes and
// lists, not boxes the screen keeps hidden).
int textBoxesIn(const QGroupBox& frame) {
    int n = 0;
    for (const QLineEdit* edit : frame.findChildren<QLineEdit*>()) {
        const QWidget* parent = edit->parentWidget();
        if (qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent)) continue;
        if (edit->isVisibleTo(&frame)) ++n;
    }
    return n;
}

const QGroupBox* frameAround(const QWidget& box) {
    // A frame without a usable title is passed over, and the search goes on outwards until the
    // window.
    for (const QWidget* w = box.parentWidget(); w && w != box.window(); w = w->parentWidget())
        if (const auto* frame = qobject_cast<const QGroupBox*>(w); frame && !fieldName(frame->title()).empty())
            return frame;
    return nullptr;
}

} // namespace

// Tries the strongest tie first: a label whose buddy is the box, then a label before it in its
// row, then the frame if the box is alone there, then a label after it, and last the frame
// regardless. The result is null when none of these exists.
const QWidget* labelBeside(const QWidget& box) {
    const QWidget* window = box.window();
    for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() == &box && !fieldName(label->text()).empty()) return label;
    Place place;
    if (QWidget* parent = box.parentWidget()) place = placeIn(parent->layout(), box);
    if (place.layout)
        if (const QLabel* l = labelInRow(place, box, true)) return l;
    const QGroupBox* frame = frameAround(box);
    // With two or more text boxes the title would name them all alike, so a label after the box
    // gets its chance first.
    if (frame && textBoxesIn(*frame) <= 1) return frame;
    if (place.layout)
        if (const QLabel* l = labelInRow(place, box, false)) return l;
    return frame;
}

std::string fieldLabel(const QWidget& box, const QWidget* label, const std::string& variable) {
    if (!label) label = labelBeside(box);
    const std::string name = label ? fieldName(captionOf(*label)) : std::string();
    // The variable may be empty too; refuseTypedAs then falls back to a general wording.
    if (name.empty()) return variable;
    // A unit, or a button's caption (what the button does), names no value: the variable says
    // which one is meant.
    const bool noName = isBareUnit(name) || qobject_cast<const QAbstractButton*>(label);
    // A label "ms" with the variable "Delay" gives "ms (Delay)"; without a variable the unit alone
    // is used.
    if (!variable.empty() && noName) return name + " (" + variable + ")";
    return name;
}

void refuseTyped(QLineEdit& box, const QWidget* label, const std::string& variable) {
    refuseTypedAs(box, fieldLabel(box, label, variable));
}

void refuseTypedAs(QLineEdit& box, const std::string& named) {
    const std::string field = named.empty() ? std::string("The value") : named;
    dialogs::messageBox(field + " must be a number.", dialogs::Buttons::OK, dialogs::Icon::Exclamation,
                        toCp1252(box.window()->windowTitle()));
    // Focus and selection follow the message, so what the user types next replaces the refused
    // text.
    box.setFocus();
    box.selectAll();
}

// An empty result means the user has already been told, so a caller needs no message of its own.
std::optional<double> takeTypedNumber(QLineEdit& box, const std::string& variable) {
    if (const auto v = typedNumber(toCp1252(box.text()))) return v;
    refuseTyped(box, nullptr, variable);
    return std::nullopt;
}

// The caller's label takes the place of the search in labelBeside, for boxes whose surroundings
// would give another name.
std::optional<double> takeTypedNumber(QLineEdit& box, const QWidget& label, const std::string& variable) {
    if (const auto v = typedNumber(toCp1252(box.text()))) return v;
    refuseTyped(box, &label, variable);
    return std::nullopt;
}

// Reduces a caption to the bare name in the code page of the messages: "&Delay (ms):" loses its
// mark, then the colon, then the unit, leaving "Delay". The colon must go before the unit, since
// the unit is recognised by a closing bracket at the very end.
std::string fieldName(const QString& caption) {
    QString name;
    // Access-key marks: "&Jog" shows "Jog", "&&" shows "&".
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // Skipping the mark and copying the next character blindly turns "&&" into "&"; a lone "&"
        // at the end stays.
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
        name += caption[i];
    }
    name = name.simplified();
    while (name.endsWith(QLatin1Char(':'))) name.chop(1);
    name = name.trimmed();
    const qsizetype unit = name.lastIndexOf(QLatin1String(" ("));
    // A caption that is just "(ms)" has no space before its bracket and stays whole, so isBareUnit
    // can still recognise it.
    if (unit > 0 && name.endsWith(QLatin1Char(')'))) name.truncate(unit);
    return toCp1252(name.trimmed());
}

// Compares without case, blanks and brackets: "[RPM]" becomes "rpm" and matches, while "12 ms"
// becomes "12ms" and does not.
bool isBareUnit(const std::string& name) {
    std::string u;
    for (char c : name)
        if (c != '(' && c != ')' && c != '[' && c != ']' && c != ' ')
            u += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kUnits[] = {
        "rpm", "rps", "msec", "ms", "sec", "s", "usec", "us", "min", "a", "amps", "ma", "v", "volts", "mv",
        "%", "counts", "count", "cnts", "mm", "mm/sec", "mm/s", "mm/sec^2", "rpm/sec", "rev", "revs", "deg",
        "degrees", "hz", "khz", "lines", "bits", "ohm", "ohms", "mh", "nm", "oz-in", "x", "times",
    };
    if (u.empty()) return false;
    return std::any_of(std::begin(kUnits), std::end(kUnits), [&](const char* k) { return u == k; });
}

} // namespace tunedeck::kit
