/*
 * Draws a sketch of velocity over time for either a jog or a two-level step, taking its numbers
 * from line edits that are handed in. showJog or showStep picks the kind and fills the slots of
 * boxes_, and the paint methods read those slots by the same indexes. A change of text only asks
 * for a repaint; the texts are parsed during painting, in valueOf, which keeps the last good
 * number of each slot in last_. Nothing here writes to the boxes.
 */
#include "motion/profile_picture.h"

#include "kit/text.h"
#include "kit/typed_number.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tunedeck::configurator::motion {

namespace {

// Up to ten significant digits without trailing zeros, so 100.5 stays "100.5" and 500 does not
// become "500.0".
QString number(double v) { return QString::number(v, 'g', 10); }

// A horizontal measure from x1 to x2 at y: a line with an arrow head at each end.
void measure(QPainter& p, double x1, double x2, double y) {
    p.drawLine(QPointF(x1, y), QPointF(x2, y));
    const double h = 4;
    // Below 8 pixels the two heads would overlap, so the plain line has to do.
    if (x2 - x1 < 2 * h) return;
    p.drawLine(QPointF(x1, y), QPointF(x1 + h, y - h));
    p.drawLine(QPointF(x1, y), QPointF(x1 + h, y + h));
    p.drawLine(QPointF(x2, y), QPointF(x2 - h, y - h));
    p.drawLine(QPointF(x2, y), QPointF(x2 - h, y + h));
}

} // namespace

ProfilePicture::ProfilePicture(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ProfilePicture::follow(QLineEdit* box) {
    if (!box) return;
    // With this as the context object, the connection ends when the picture is destroyed.
    connect(box, &QLineEdit::textChanged, this, [this] { update(); });
}

void ProfilePicture::showJog(QLineEdit* speed, QLineEdit* time) {
    kind_ = Kind::Jog;
    boxes_[0] = speed;
    boxes_[1] = time;
    // A jog uses two slots only; the others are cleared so that no box of an earlier step stays
    // bound.
    boxes_[2] = boxes_[3] = nullptr;
    follow(speed);
    follow(time);
    update();
}

void ProfilePicture::showStep(QLineEdit* v1, QLineEdit* t1, QLineEdit* v2, QLineEdit* t2) {
    kind_ = Kind::Step;
    boxes_[0] = v1;
    boxes_[1] = t1;
    boxes_[2] = v2;
    boxes_[3] = t2;
    for (QLineEdit* b : {v1, t1, v2, t2}) follow(b);
    update();
}

void ProfilePicture::setSpeedUnit(const QString& unit) {
    if (unit == unit_) return;
    unit_ = unit;
    update();
}

// Although const, this updates last_, and it does so only while painting: a number that is typed
// over before the next repaint is not remembered. A slot without a box gives 0 and leaves last_
// alone. The index is not checked and must be 0 to 3.
double ProfilePicture::valueOf(int i) const {
    const QLineEdit* box = boxes_[i];
    if (!box) return 0;
    // A box that holds no number now (half typed, or a typo the screen refuses) leaves the
    // picture at the last number it held.
    if (const auto v = kit::typedNumber(kit::toCp1252(box->text()))) last_[size_t(i)] = *v;
    return last_[size_t(i)];
}

QSize ProfilePicture::sizeHint() const {
    // Measured in the widget's own font, so the picture asks for more room when the text grows.
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(QStringLiteral("Jog time 32767 ms")) * 2, fm.height() * 7};
}

QSize ProfilePicture::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(QStringLiteral("T1 32767 ms")) * 2, fm.height() * 6};
}

void ProfilePicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    p.setPen(QPen(pal.color(QPalette::Mid), 1));
    // A one pixel pen draws the right and bottom edges just outside the rectangle, so it is shrunk
    // by one to keep the frame visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const int m = fontMetrics().height() / 2 + 2;
    const QRect area = rect().adjusted(m, m, -m, -m);
    // Too little room for a curve: background and frame stay, and the boxes are not read.
    if (area.width() < 20 || area.height() < 20) return;
    if (kind_ == Kind::Jog)
        paintJog(p, area);
    else
        paintStep(p, area);
}

// The jog is a trapezoid in schematic proportions, not to scale. Its height is a quarter of the
// room plus speed / 16000: 4000 gives 0.25 + 0.25, half the height, and from 12000 on it stays at
// the top. A speed of 0 lies on the axis.
void ProfilePicture::paintJog(QPainter& p, const QRect& area) {
    const QPalette& pal = palette();
    const QFontMetrics fm = fontMetrics();
    // The sign is dropped, so a jog of -300 is drawn above the axis and labelled 300.
    const double speed = std::fabs(valueOf(0));
    // A negative time counts as 0 and is therefore drawn as a jog without end.
    const double time = std::max(0.0, valueOf(1));

    // Axes: velocity up the left, time along the bottom (under the measure line).
    const double left = area.left() + fm.horizontalAdvance(QLatin1Char('v')) + 4;
    const double right = area.right();
    // Leaves a line of text free below the axis for the measure or "until Stop".
    const double zero = area.bottom() - fm.height() - 6;
    const double top = area.top() + fm.height() + 4;
    p.setPen(QPen(pal.color(QPalette::Text), 1));
    p.drawLine(QPointF(left, zero), QPointF(right, zero));
    p.drawLine(QPointF(left, zero), QPointF(left, area.top()));
    p.drawText(QRectF(area.left(), area.top(), left - area.left(), fm.height()), Qt::AlignLeft, QStringLiteral("v"));
    p.drawText(QRectF(right - fm.horizontalAdvance(QLatin1Char('t')), zero - fm.height(), fm.height(), fm.height()),
               Qt::AlignLeft, QStringLiteral("t"));

    // The speed's height grows with the speed up to the top of the picture; the time the
    // speed is held, with the jog time (0: held until Stop, out of the picture).
    const double level = speed <= 0 ? zero : zero - (zero - top) * std::clamp(0.25 + speed / 16000.0, 0.25, 1.0);
    const double width = right - left - 12;
    // The ramps are a fixed 12 percent of the width each; no acceleration enters the picture.
    const double ramp = width * 0.12;
    const bool endless = time <= 0;
    // The held part grows ever more slowly with the time, so the ramp down stays in the picture
    // however long the jog is. 1000 ms gives 0.15 + 0.85 * 0.5 = 0.575 of the room between the
    // ramps, and a very short time still gets 0.15.
    const double hold = endless ? width - ramp : (width - 2 * ramp) * (0.15 + 0.85 * time / (time + 1000.0));
    QPainterPath path(QPointF(left, zero));
    path.lineTo(left + ramp, level);
    path.lineTo(left + ramp + hold, level);
    if (!endless) path.lineTo(left + 2 * ramp + hold, zero);
    p.setPen(QPen(pal.color(QPalette::Highlight), 2));
    p.drawPath(path);

    p.setPen(QPen(pal.color(QPalette::Text), 1));
    p.drawText(QRectF(left + ramp + 4, level - fm.height() - 1, width, fm.height()), Qt::AlignLeft,
               number(speed) + QLatin1Char(' ') + unit_);
    const double markY = zero + fm.height() / 2.0 + 3;
    if (endless) {
        p.drawText(QRectF(left, zero + 2, width, fm.height() + 4), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("until Stop"));
        return;
    }
    // The jog time runs from the start to the ramp down.
    const double end = left + ramp + hold;
    p.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DashLine));
    p.drawLine(QPointF(end, level), QPointF(end, markY));
    p.setPen(QPen(pal.color(QPalette::Text), 1));
    measure(p, left, end, markY);
    const QString text = QStringLiteral("Jog time %1 ms").arg(number(time));
    const double tw = fm.horizontalAdvance(text) + 6;
    const double tx = std::clamp((left + end - tw) / 2, left, right - tw);
    // Blanks the middle of the measure line behind the text, so this must come after measure() and
    // before the text is drawn.
    p.fillRect(QRectF(tx, markY - fm.height() / 2.0, tw, fm.height()), pal.color(QPalette::Base));
    p.drawText(QRectF(tx, markY - fm.height() / 2.0, tw, fm.height()), Qt::AlignCenter, text);
}

// Unlike the jog, the step keeps the signs of its speeds, and both levels share one scale. With
// top 20, bottom 120, V1 100 and V2 -50, the axis lies at 70 and the scale is 50 / 100 = 0.5,
// which puts V1 at 20 and V2 at 95.
void ProfilePicture::paintStep(QPainter& p, const QRect& area) {
    const QPalette& pal = palette();
    const QFontMetrics fm = fontMetrics();
    const double v1 = valueOf(0), t1 = std::max(0.0, valueOf(1));
    const double v2 = valueOf(2), t2 = std::max(0.0, valueOf(3));

    const double left = area.left() + fm.horizontalAdvance(QLatin1Char('v')) + 4;
    const double right = area.right();
    // The strips above top and below bottom each hold one line of text: a label at the highest or
    // lowest level, or the times when the axis lies at that edge.
    const double top = area.top() + fm.height() + 2;
    const double bottom = area.bottom() - fm.height() - 4;
    // The floor of 1 avoids a division by zero when both speeds are 0.
    const double peak = std::max({std::fabs(v1), std::fabs(v2), 1.0});
    const bool negative = v1 < 0 || v2 < 0;
    const bool positive = v1 > 0 || v2 > 0;
    // The time axis lies where the velocity is 0: in the middle when the step goes both ways.
    const double zero = negative && positive ? (top + bottom) / 2 : negative ? top : bottom;
    const double scale = (negative && positive ? (bottom - top) / 2 : bottom - top) / peak;
    // Minus, because y grows downward on the screen.
    auto y = [&](double v) { return zero - v * scale; };

    p.setPen(QPen(pal.color(QPalette::Text), 1));
    p.drawLine(QPointF(left, zero), QPointF(right, zero));
    p.drawLine(QPointF(left, area.top()), QPointF(left, area.bottom()));
    p.drawText(QRectF(area.left(), area.top(), left - area.left(), fm.height()), Qt::AlignLeft, QStringLiteral("v"));

    // T1 and T2 share the width by their lengths, each at least a fifth of it.
    const double width = (right - left) * 0.8;
    const double total = t1 + t2;
    // Two times of 0 split the width evenly instead of dividing by 0. For 100 and 3000 ms the
    // share is about 0.03, which the clamp raises to 0.2.
    double share = total > 0 ? t1 / total : 0.5;
    share = std::clamp(share, 0.2, 0.8);
    const double x1 = left + width * share;
    const double x2 = left + width;
    QPainterPath path(QPointF(left, zero));
    path.lineTo(left, y(v1));
    path.lineTo(x1, y(v1));
    path.lineTo(x1, y(v2));
    path.lineTo(x2, y(v2));
    path.lineTo(x2, zero);
    // The last fifth of the axis shows the velocity back at 0 after T2.
    path.lineTo(right, zero);
    p.setPen(QPen(pal.color(QPalette::Highlight), 2));
    p.drawPath(path);

    // Each level is named beside it, each time under (or over) the axis.
    p.setPen(QPen(pal.color(QPalette::Text), 1));
    auto levelText = [&](const QString& name, double v, double from, double to) {
        // Above a positive or zero level and below a negative one, so the label stays off its own
        // line.
        const double ly = v >= 0 ? y(v) - fm.height() - 1 : y(v) + 1;
        // The width comes to right - from: a label may run past the end of its level rather than
        // be cut off there.
        p.drawText(QRectF(from + 3, ly, std::max(to - from, 0.0) + (right - to), fm.height()), Qt::AlignLeft,
                   name + QLatin1Char(' ') + number(v) + QLatin1Char(' ') + unit_);
    };
    levelText(QStringLiteral("V1"), v1, left, x1);
    levelText(QStringLiteral("V2"), v2, x1, x2);
    auto timeText = [&](const QString& name, double t, double from, double to, double v) {
        // Opposite the level, so the time does not cross the line.
        const double ty = v >= 0 ? zero + 2 : zero - fm.height() - 2;
        p.drawText(QRectF(from, ty, to - from, fm.height()), Qt::AlignCenter,
                   name + QLatin1Char(' ') + number(t) + QStringLiteral(" ms"));
    };
    timeText(QStringLiteral("T1"), t1, left, x1, v1);
    timeText(QStringLiteral("T2"), t2, x1, x2, v2);
}

} // namespace tunedeck::configurator::motion
