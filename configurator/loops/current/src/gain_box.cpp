#include "loops/gain_box.h"

#include "kit/text.h"
#include "kit/typed_number.h"
#include "loops/current_units.h"
#include "platform/vbrt.h"

#include <QGroupBox>

namespace tunedeck::configurator::loops {

GainBox::GainBox(kit::ParameterBox& box, kit::ScrollBar& bar, std::string name, long min, long max,
                 int smallStep, int largeStep)
    : box_(box), bar_(bar), name_(std::move(name)) {
    box_.setVariable(name_);
    bar_.setVbRange(static_cast<int>(min), static_cast<int>(max));
    bar_.setSmallChange(smallStep);
    bar_.setLargeChange(largeStep);
    box_.Enter = [this] { enter(); };
    bar_.Change = [this] { barChange(); };
}

void GainBox::setRange(long min, long max) {
    // A bar pushed inside a new range is not the user's step: nothing is sent.
    quiet_ = true;
    bar_.setVbRange(static_cast<int>(min), static_cast<int>(max));
    quiet_ = false;
}

const QWidget* GainBox::caption() const {
    for (const QWidget* w = box_.parentWidget(); w && w != box_.window(); w = w->parentWidget())
        if (const auto* frame = qobject_cast<const QGroupBox*>(w); frame && !frame->title().isEmpty()) return frame;
    return nullptr;
}

void GainBox::enter() {
    // A text that only starts with a number, or holds none, is left as typed for correcting:
    // neither sent nor turned into the range's end.
    if (!kit::typedNumber(box_.valueBytes())) {
        kit::refuseTyped(box_, caption(), name_);
        return;
    }
    const GainEntry v = ClampGain(box_.valueBytes(), bar_.vbMin(), bar_.vbMax());
    int err = 0;
    const auto& link = box_.link();
    if (link.online && link.online() && link.send) err = link.send(name_, vbrt::Format(v.value, "####0"));
    box_.markChanged(err != 0);
    box_.setValueBytes(vbrt::FormatDecimal(vbrt::CStr(v.value), ""));
    bar_.setVbValue(v.whole);
}

void GainBox::barChange() {
    if (quiet_ || bar_.vbValue() == vbrt::Val(box_.valueBytes())) return;
    box_.setValueBytes(vbrt::CStr(bar_.vbValue()));
    enter();
}

void GainBox::showRead(const std::string& reply) {
    box_.setValueBytes(reply);
    const double whole = vbrt::RoundHalfEven(vbrt::Val(reply));
    // Showing what the drive holds sends nothing, even when the bar rounds a fraction.
    quiet_ = true;
    if (bar_.inRange(static_cast<long>(whole))) bar_.setVbValue(static_cast<long>(whole));
    quiet_ = false;
    box_.markChanged(false);
}

void GainBox::showNotRead() {
    box_.setValueBytes(std::string());
    box_.markChanged(false);
}

} // namespace tunedeck::configurator::loops
