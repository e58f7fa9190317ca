// The mouse wheel and the controls that stand for a value.
//
// A user turns the wheel to scroll what is under the pointer; the pointer passes over lists,
// boxes and bars on its way. Left to the toolkit, each of those that the wheel can move takes
// the notches that reach it (a drop-down list picks the next entry and runs its handler, a
// scroll bar moves and runs its Change), and a drop-down list takes the keyboard focus from
// the wheel as well, so that every later notch goes to it: settings of the drive change under
// a user who never touched them. Here:
//  - the wheel never gives the keyboard focus: no control's focus policy takes the wheel
//    (Qt::WheelFocus becomes Qt::StrongFocus, a click or Tab still gives it);
//  - a control that stands for a value (a drop-down list, a spin box, a slider or dial, a
//    scroll bar of its own rather than one that scrolls an area or a list) takes the wheel
//    only while it has the keyboard focus and the user gave it that focus (a click on it,
//    Tab or Shift+Tab onto it, its shortcut key); focus set by code, or given to the first
//    control as a window opens, does not count. It keeps the user's focus while its window
//    is behind another or its own drop-down is open;
//  - over any other such control the wheel goes on to what lies beneath it, as it does over
//    a label: the list or text that scrolls there, else the window's scrolling content, else
//    nowhere. Nothing of the control changes and none of its handlers runs.
// The kit's up-down takes no wheel at all; its buddy, a text box, neither. A display that does
// nothing with the wheel yet takes it (a plot that neither zooms nor scrolls) is marked to pass
// it on likewise (passWheelOn). kit::Application installs the rule, so the program and every
// test that runs it have it.
#pragma once

class QApplication;
class QWidget;

namespace tunedeck::kit {

void installWheelRule(QApplication& application);

// `display` does nothing with the wheel: the wheel over it goes on to what scrolls beneath.
void passWheelOn(QWidget& display);

// Whether the wheel moves `control` (one that stands for a value): it has the keyboard focus
// and the user gave it that.
bool takesWheel(const QWidget& control);

// Whether `control` is one whose value the wheel would move: a drop-down list, a spin box, a
// slider or dial, or a scroll bar that does not scroll an area.
bool standsForValue(const QWidget& control);

} // namespace tunedeck::kit
