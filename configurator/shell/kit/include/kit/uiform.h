// Forms declared in Qt Designer files (forms/<form>.ui, compiled by CMake's AUTOUIC). The
// .ui file holds every control of the form with its name, caption, tooltip and place in
// the form's layouts; the screen's class inherits the generated Ui class, so the controls
// are the screen's members under the names the form gives them.
//
// A member of a control array is declared in the .ui under its full name, "optEnable(1)".
// uic turns that into a C++ member "optEnable_1_" and sets that as objectName; after
// setupUi, restoreArrayNames gives every such control and action its name "optEnable(1)"
// back, and bindArray gathers the members into the screen's ControlArray (or std::array).
#pragma once

#include "kit/controls.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>

class QLabel;

namespace tunedeck::kit {

// "name(index)": the name of a member of a control array.
QString arrayName(const QString& name, int index);

// Renames every descendant (widgets, layouts and actions) whose objectName uic derived
// from a control-array name: "txtStatus_0_" becomes "txtStatus(0)".
void restoreArrayNames(QObject& form);

// The form's control of this name and kind; a name the form lacks is a fault of the form
// (std::logic_error naming it), never a silent null.
template <class T>
T* formControl(const QObject& form, const QString& name) {
    auto* c = form.findChild<T*>(name);
    if (!c)
        throw std::logic_error("form " + form.objectName().toStdString() + " has no control " +
                               name.toStdString());
    return c;
}

// Gathers the members "name(0)", "name(1)", ... of the form into a control array (gaps
// allowed). A form with none of them is a fault.
template <class T>
void bindArray(const QObject& form, const QString& name, ControlArray<T>& array) {
    const QString prefix = name + QLatin1Char('(');
    int found = 0;
    for (T* c : form.findChildren<T*>()) {
        const QString n = c->objectName();
        if (!n.startsWith(prefix) || !n.endsWith(QLatin1Char(')'))) continue;
        bool ok = false;
        const int index = n.mid(prefix.size(), n.size() - prefix.size() - 1).toInt(&ok);
        if (!ok) continue;
        array.add(index, c);
        ++found;
    }
    if (found == 0)
        throw std::logic_error("form " + form.objectName().toStdString() + " has no control array " +
                               name.toStdString());
}

// The same for an array whose members 0 .. N-1 all exist.
template <class T, std::size_t N>
void bindArray(const QObject& form, const QString& name, std::array<T*, N>& array) {
    for (std::size_t i = 0; i < N; ++i)
        array[i] = formControl<T>(form, arrayName(name, static_cast<int>(i)));
}

// Texts that fit, in any font. widthForText: the width a line edit, label, button or combo
// box needs to show the text whole in its own font and style. fitTexts: makes the control
// at least as wide as the longest of the texts the program will put into it. textFits:
// whether the control, as laid out now, shows its current text whole.
QSize sizeForText(const QWidget& control, const QString& text);
int widthForText(const QWidget& control, const QString& text);
void fitTexts(QWidget& control, const QStringList& texts);
bool textFits(const QWidget& control);
// The text a control shows (line edit, label, button, combo box), empty for other kinds.
QString shownText(const QWidget& control);

// Read-outs: labels that show a value read from the drive. Their text in the form is a
// sample value that gives them their room; at run time a read-out starts empty, so that it
// never shows a number nobody read, and keeps the room its sample gave it.
void startReadOutsEmpty(std::initializer_list<QLabel*> labels);

} // namespace tunedeck::kit
