// Colours as the original program writes them: a 32-bit value &H00BBGGRR (blue in the high
// byte of the three, red in the low one), and the RGB(r, g, b) function that builds one.
#pragma once

#include <QColor>
#include <cstdint>

class QWidget;

namespace tunedeck::kit {

using Bgr = uint32_t;

constexpr Bgr RGB(int r, int g, int b) {
    return static_cast<Bgr>(r & 0xFF) | (static_cast<Bgr>(g & 0xFF) << 8) |
           (static_cast<Bgr>(b & 0xFF) << 16);
}

constexpr Bgr kBlack = 0x000000;
constexpr Bgr kWhite = 0xFFFFFF;
constexpr Bgr kRed = RGB(255, 0, 0);
constexpr Bgr kYellow = 0x00FFFF;     // &H0000FFFF
constexpr Bgr kLightGrey = 0xC0C0C0;  // &HC0C0C0: grey text of a changed parameter box, lamps
constexpr Bgr kDarkGrey = 0x808080;

// &H00BBGGRR -> QColor. Values above &H00FFFFFF are no RGB colour (the old system-colour
// form, which the program does not use) and give an invalid QColor.
QColor bgrToColor(Bgr bgr);
// QColor -> &H00BBGGRR (alpha dropped).
Bgr colorToBgr(const QColor& color);

// BackColor / ForeColor of a control. The back colour fills the widget's background role
// (the edit area of a text box, the face of a label); the fore colour is its text.
void setBackColor(QWidget& control, Bgr bgr);
Bgr backColor(const QWidget& control);
void setForeColor(QWidget& control, Bgr bgr);
Bgr foreColor(const QWidget& control);

} // namespace tunedeck::kit
