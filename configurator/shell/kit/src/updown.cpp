/*
 * A pair of arrow buttons that steps a whole number within a range and writes it to an optional
 * buddy text box. A click runs step, which starts from the buddy's text, limits or wraps the
 * result, stores and shows it, then calls Change if the value moved, the click handler, and
 * finally MouseUp.
 */
#include "kit/updown.h"

#include "platform/vbrt.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tunedeck::kit {

UpDown::UpDown(QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    up_->setObjectName(QStringLiteral("up"));
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    down_->setObjectName(QStringLiteral("down"));
    for (auto* b : {up_, down_}) {
        // A held button repeats its click, so MouseUp also runs after each repeated step.
        b->setAutoRepeat(true);
        // The buttons take no focus, so a click leaves it where the user was typing.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        v->addWidget(b);
    }
    connect(up_, &QToolButton::clicked, this, [this] {
        up();
        mouseUp();
    });
    connect(down_, &QToolButton::clicked, this, [this] {
        down();
        mouseUp();
    });
}

// Limits the stored value silently: neither the buddy nor Change hears of it here.
void UpDown::setRange(int32_t min, int32_t max) {
    min_ = min;
    max_ = max;
    value_ = clamp(value_);
}

int32_t UpDown::clamp(int32_t v) const {
    // Min may be larger than Max, but std::clamp needs its bounds in order.
    const int32_t lo = std::min(min_, max_), hi = std::max(min_, max_);
    return std::clamp(v, lo, hi);
}

void UpDown::writeBuddy() {
    if (buddy_) buddy_->setText(QString::number(value_));
}

void UpDown::setValue(int32_t value) {
    const int32_t v = clamp(value);
    const bool changed = v != value_;
    value_ = v;
    writeBuddy();
    if (changed && Change) {
        // Calling a copy lets the handler replace Change while it runs.
        auto h = Change;
        h();
    }
}

void UpDown::step(int direction) {
    int32_t base = value_;
    if (buddy_) {
        // The number the buddy shows now (the user may have typed one).
        const std::string text = buddy_->text().toStdString();
        // Blank or unconvertible text leaves the stored value as the base.
        if (auto n = vbrt::tryCLng(vbrt::Val(text)); n && !buddy_->text().trimmed().isEmpty()) base = *n;
    }
    // Up goes from Min towards Max, whichever is larger.
    const int sign = max_ >= min_ ? 1 : -1;
    // With Min 10 and Max 0, Up from 4 by 1 gives 3. The 64-bit sum can pass the 32-bit limits and
    // still compare correctly below.
    const int64_t next = static_cast<int64_t>(base) + static_cast<int64_t>(direction) * sign * increment_;
    const int32_t lo = std::min(min_, max_), hi = std::max(min_, max_);
    int32_t v;
    // Wrapping lands on the far end and drops the excess: in 0 to 10, 9 plus 3 gives 0, or 10
    // without wrapping.
    if (next > hi)
        v = wrap_ ? lo : hi;
    else if (next < lo)
        v = wrap_ ? hi : lo;
    else
        v = static_cast<int32_t>(next);
    const bool changed = v != value_;
    value_ = v;
    writeBuddy();
    if (changed && Change) {
        auto h = Change;
        h();
    }
    // Runs even when the value stayed at its limit.
    auto& click = direction > 0 ? UpClick : DownClick;
    if (click) {
        auto h = click;
        h();
    }
}

void UpDown::mouseUp() {
    if (MouseUp) {
        auto h = MouseUp;
        h();
    }
}

void UpDown::up() { step(1); }
void UpDown::down() { step(-1); }

} // namespace tunedeck::kit
