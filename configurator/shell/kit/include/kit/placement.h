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
// before), except the form's commands, which stay beside the part that scrolls, always in
// view. A form's commands are where the form puts them:
// - a bottom row: the last item of a form laid out top to bottom, when it is a row (a
//   horizontal layout, a grid of one row, or a widget laid out as one) that holds buttons:
//   a screen's Stop, Save, Terminal and Close, a dialog's OK and Cancel, the main window's
//   Hold, STOP and Exit (the main window's form is its central widget's);
// - a right-hand column: the last item of a form laid out left to right, when it is a column
//   (a vertical layout, a grid of one column, or a widget laid out as one) that holds
//   buttons: a status screen's Stop, Update, Save and Close, the scope's record controls,
//   Stop and Close.
// A row wider than the window can be (a column higher) keeps its buttons in view; its other
// items go to the end of the content and scroll with it, the least of a command first (a
// group of choices or a list, then a group that holds push buttons, from the line's start).
// Where the form fits, nothing of it changes. A window whose form holds wrapped texts is
// never made so low that a text is cut: its height for its width is honoured.
//
// A window is shown once, at the place and size it keeps: both are settled before the window
// system maps it, with the frame the window manager is to put around it (on an X server the
// window manager is asked, _NET_REQUEST_FRAME_EXTENTS; else another window's frame is taken),
// and the window manager is told that the place is the program's (WM_NORMAL_HINTS), so it
// maps the window there. (A screen is mapped once its first reads are done, at the size its
// values need: see kit/screen.h.) Once shown, a window moves or changes its size only when
// the user does, or when its content grows past it: the program never makes a window on the
// screen smaller (a page that needs less room leaves it as it is). A window manager that
// framed it elsewhere before it was on the screen is asked once for the program's place, and
// a frame other than the one expected (a window manager that did not say) brings the window
// inside the free area again, once. Once the window is on the screen, a move the window
// system tells of (the user's drag by the title bar) is the window's place from then on: the
// program never moves it back, whatever its size does afterwards, except to keep it inside
// the free area when it grows past it.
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

// Marks a form as centred (CenterForm does): the placement centres it on its screen at the
// size it is shown with, before it is mapped.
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

// The scroll area fitting put the window's content in (a dialog's, or a main window's
// central widget's), or null while the window has its form as laid out (it never needed one).
QScrollArea* fittingScrollArea(const QWidget& window);

// Scrolls the window of `control` (when its content scrolls) so that the control shows.
void scrollIntoView(QWidget& control);

// Watches every window of the application from now on: a window about to be shown is
// fitted into its screen's free area (fitIntoArea), centred when it was centred
// (markCentred) or never given a place, and kept on its screen, all before it is mapped; a
// window that grows later (a page that needs more room) is fitted and kept on its screen too. A window whose content scrolls and later asks for more (a page
// shows groups its form had hidden) grows that way to what the content needs, as far as the
// room allows; the other way, and where it is larger already (the user's drag), it keeps its
// size. The program installs it once; tests that look at placement install it themselves.
void installWindowPlacement(QObject& application);

} // namespace tunedeck::kit
