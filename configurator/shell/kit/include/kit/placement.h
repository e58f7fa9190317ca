// Where the program's windows sit on the screen, how large they open, and which boxes their
// frames carry.
//
// A form is laid out from its designer sizes, then grows or shrinks to what its layout
// needs once it is shown, and may grow again when a page of it changes. CenterForm centres
// what it knows at load; the window placement keeps the promise once the final size is
// known and keeps every window of the program on its screen.
//
// A window opens at the size its form asks for. Where that is more than the room its screen
// leaves it (a laptop's panel at 150 or 200 %, a desktop's panels taking their share), the
// window opens within the room and its content scrolls: every control stays reachable, and
// keeps its name and its place among the window's children (findChild by name finds it as
// before), except the row of commands the form puts along its bottom (Stop, Close...), which
// stays below the part that scrolls, always in view. Where the form fits, nothing of it
// changes. A window whose form holds wrapped texts is never made so low that a text is cut:
// its height for its width is honoured.
//
// A window manager frames each window after the program has shown it. Until it has, a
// window's frame is taken as wide as another window's; once the window system knows the real
// frame (on an X server, the window manager's _NET_FRAME_EXTENTS), a window whose frame then
// reaches past the free area is brought inside it, once.
#pragma once

#include <QRect>
#include <QSize>

class QObject;
class QScrollArea;
class QWidget;

namespace tunedeck::kit {

// The frame of a dialog: title, system menu and close box, no minimise or maximise box.
// Screens get it when they are made; a form that wants other boxes sets its own flags
// after that.
void setDialogFrame(QWidget& dialog);

// Marks a form as centred (CenterForm does): the placement centres it again on its screen
// once it is shown at its final size.
void markCentred(QWidget& form);

// Moves a window whose frame reaches past its screen's free area back inside it (its top
// left corner first when it is larger than the area).
void keepOnScreen(QWidget& window);

// The free area of the screen the window is on (the primary screen's before it has one).
QRect availableArea(const QWidget& window);

// Brings a window's size within `area` (a screen's free area; the window's frame counts):
// a window whose form asks for more than the area gives has its content put in a scroll
// area (once) and takes the form's size as far as the area allows. A window that fits is
// left as it is. The placement does this for every window it watches, on the free area of
// the window's screen; a test gives the area of the screen it means.
void fitIntoArea(QWidget& window, const QRect& area);

// The scroll area fitting put the window's content in, or null while the window has its
// form as laid out (it never needed one).
QScrollArea* fittingScrollArea(const QWidget& window);

// Scrolls the window of `control` (when its content scrolls) so that the control shows.
void scrollIntoView(QWidget& control);

// Watches every window of the application from now on: a window shown is fitted into its
// screen's free area (fitIntoArea), centred again when it was centred (markCentred) and
// kept on its screen; a window that grows later (a page that needs more room) is fitted
// and kept on its screen too. A window whose content scrolls and later asks for more (a page
// shows groups its form had hidden) grows that way to what the content needs, as far as the
// room allows; the other way, and where it is larger already (the user's drag), it keeps its
// size. The program installs it once; tests that look at placement install it themselves.
void installWindowPlacement(QObject& application);

} // namespace tunedeck::kit
