/*
 * Draws a round dial in a square space of kSize units scaled to the widget, with a red needle from
 * the centre to the point last given to setEnd(), which must be in those same units.
 */
#include "feedback/feedback_dial.h"

#include <QPainter>
#include <QPainterPath>

namespace tunedeck::configurator {

FeedbackDial::FeedbackDial(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

void FeedbackDial::setEnd(::tunedeck::feedback::Point end) {
    if (end == end_) return;
    end_ = end;
    update();
}

void FeedbackDial::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    p.translate((width() - side) / 2.0, (height() - side) / 2.0);
    p.scale(side / kSize, side / kSize);
    const QPointF c(start().x, start().y);
    const double r = 1950;
    p.setPen(QPen(Qt::black, 30));
    p.setBrush(QColor(0xC0, 0xC0, 0xC0));
    p.drawEllipse(c, r, r);
    // The zero zone around 0 counts (the needle's left position), about ±600 of 65536.
    const double spanDeg = 600.0 / 65536.0 * 360.0;
    QPainterPath zone;
    zone.moveTo(c);
    // Qt measures arc angles in degrees counter-clockwise from three o'clock, so 180 is the left
    // side; spanDeg is about 3.3, giving a wedge from 176.7 to 183.3.
    zone.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 180 - spanDeg, 2 * spanDeg);
    zone.closeSubpath();
    p.fillPath(zone, Qt::white);
    p.setPen(QPen(Qt::red, 60));
    p.drawLine(c, QPointF(end_.x, end_.y));
    p.setBrush(Qt::black);
    p.drawEllipse(c, 80, 80);
}

} // namespace tunedeck::configurator
