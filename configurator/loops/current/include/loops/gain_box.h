// The scroll-bar gain box of the loop screens: a parameter text box paired with a horizontal
// scroll bar whose Min and Max are the value's range. Enter takes only a text that is a number
// as a whole (else the kit's refusal box names the frame's caption, and nothing is sent or rewritten),
// clamps the value to the range, sends NAME "=" and the whole value on-line (errors shown),
// reads nothing back, turns the text grey when the send failed, then shows the clamped value
// and moves the bar to it. A bar change that leaves the bar and the box differing puts the
// bar's value into the box and runs Enter, so every step is sent at once.
#pragma once

#include "kit/controls.h"
#include "kit/parambox.h"

#include <string>

namespace tunedeck::configurator::loops {

class GainBox {
public:
    GainBox(kit::ParameterBox& box, kit::ScrollBar& bar, std::string name, long min, long max,
            int smallStep, int largeStep);

    // A new range (the bar keeps its value when it still holds it).
    void setRange(long min, long max);
    // Enter and the bar's Change, as described above.
    void enter();
    void barChange();
    // A refresh read: the text as read, the bar at its whole number when inside the range
    // (else where it was), the text black.
    void showRead(const std::string& reply);
    // A refresh whose read failed: no value in the box (the bar stays), the text black.
    void showNotRead();

    kit::ParameterBox& box() { return box_; }
    kit::ScrollBar& bar() { return bar_; }

private:
    // What the user sees the value called: the frame around the box (none: the kit's label
    // beside it, else NAME).
    const QWidget* caption() const;

    kit::ParameterBox& box_;
    kit::ScrollBar& bar_;
    std::string name_;
    bool quiet_ = false;
};

} // namespace tunedeck::configurator::loops
