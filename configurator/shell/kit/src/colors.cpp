/*
 * Converts between Bgr numbers, with red in the lowest byte, and QColor, and sets or reads a
 * control's colours through its palette.
 */
#include "kit/colors.h"

#include <QPalette>
#include <QWidget>

namespace tunedeck::kit {

// 0xFF8000 gives red 0, green 128, blue 255. Anything above 0xFFFFFF gives an invalid colour,
// which makes the setters leave the control unchanged.
QColor bgrToColor(Bgr bgr) {
    if (bgr > 0xFFFFFF) return QColor();
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

Bgr colorToBgr(const QColor& color) {
    QColor c = color.toRgb();
    return RGB(c.red(), c.green(), c.blue());
}

void setBackColor(QWidget& control, Bgr bgr) {
    QColor c = bgrToColor(bgr);
    if (!c.isValid()) return;
    QPalette p = control.palette();
    p.setColor(control.backgroundRole(), c);
    control.setPalette(p);
    // Without this a plain child widget lets its parent's background show through.
    control.setAutoFillBackground(true);
}

Bgr backColor(const QWidget& control) {
    return colorToBgr(control.palette().color(control.backgroundRole()));
}

void setForeColor(QWidget& control, Bgr bgr) {
    QColor c = bgrToColor(bgr);
    if (!c.isValid()) return;
    QPalette p = control.palette();
    // Text boxes draw with Text, labels with WindowText, buttons with ButtonText.
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        // The Disabled group is left alone, so a disabled control keeps its greyed text.
        p.setColor(QPalette::Active, role, c);
        p.setColor(QPalette::Inactive, role, c);
    }
    control.setPalette(p);
}

Bgr foreColor(const QWidget& control) {
    return colorToBgr(control.palette().color(QPalette::Active, control.foregroundRole()));
}

} // namespace tunedeck::kit
