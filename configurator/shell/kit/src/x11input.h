// The window system's pointer input looked at before the toolkit takes it: while a screen is
// kept out of sight for its first reads, a click on a Stop the user can see still acts (the
// toolkit would drop it, the hidden screen being the modal window). Inside the kit only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

namespace tunedeck::kit::hold {

// Screens kept out of sight now; while there are none the watch looks at nothing.
int& screensOutOfSight();
// The Stop pressed, and the one clicked (pressed and released on it), behind a screen kept
// out of sight.
QPointer<QAbstractButton>& stopPressed();
QPointer<QAbstractButton>& stopClicked();
// Puts the watch in place (once; on an X server only).
void watchStopWhileOutOfSight();
// The widget under the pointer on the screen: a screen out of sight for its first reads, which
// the toolkit takes as a window there, is not.
QWidget* widgetUnderPointer();
// A Stop clicked behind a screen out of sight, run now (between two exchanges).
void runStopClickedBehind();

} // namespace tunedeck::kit::hold
