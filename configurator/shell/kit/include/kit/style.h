// How the program's windows draw what their style draws.
//
// The frames of the screens' group boxes are drawn as the desktop's style draws them. Qt's
// raster painter hands a stretched picture taller than about a hundred rows to worker
// threads and waits for them; a screen's first paint draws dozens of such frames, each then
// waiting for threads to be scheduled. FrameBandsStyle draws the same frame in bands low
// enough to be drawn on the program's thread, from a picture loaded once: the same pixels.
#pragma once

#include <QProxyStyle>
#include <QPixmap>

class QApplication;

namespace tunedeck::kit {

class FrameBandsStyle : public QProxyStyle {
public:
    // Draws over a new instance of the style named `base` (the application's own).
    explicit FrameBandsStyle(const QString& base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

private:
    QPixmap groupFrame_;
};

// Puts FrameBandsStyle over the application's style when that is the one whose group box
// frames it knows (Fusion); leaves any other style alone.
void installFrameBands(QApplication& application);

} // namespace tunedeck::kit
