// Test-only looks at a running program, asked for through the environment and said on
// standard error, so a test or a person can check what a user meets without driving the
// windows by hand.
//   TUNEDECK_PROBE_STARTUP     whether the Bode analysis finds its libraries; the motor
//                              screen opened as its menu item does, and its motor families
//   TUNEDECK_PROBE_SCREENS=DIR every tool screen opened in turn, each of its pages shown: a
//                              picture of the whole screen per page in DIR, and its size
//                              and place against the screen's free area
//   TUNEDECK_PLACES=FILE       where the program's windows and their controls are on the
//                              screen, kept up to date in FILE as windows open, move and
//                              close, so a check from outside can aim its clicks by the
//                              controls' names (or captions) and look at each window's
//                              pixels on the window system's own screen
//   TUNEDECK_MENU_TRACE        each item of the main window's menus, as it runs: a line
//                              "vltdw32: menu item NAME" (the item's objectName), so a
//                              check can count how often a click ran an item whose work
//                              leaves nothing else to see (an opener that only raised its
//                              open screen)
//   TUNEDECK_CLICK_TRACE       each click of a button (any QAbstractButton: by the pointer,
//                              by a key, from code): a line "vltdw32: clicked WINDOW NAME"
//                              (the window's and the button's objectName), so a check can
//                              count how often a held key clicked a button
#pragma once

class QObject;
class QString;

namespace tunedeck::configurator {

class frmTuneDeck3;

void probeStartup(frmTuneDeck3& window);
void probeScreens(frmTuneDeck3& window, const QString& folder);
// One line a visible window or control, tab-separated: the window's objectName, the
// control's objectName ("." for the window itself), its class, its caption, and its
// screen rectangle "x y width height". An open menu also gets one line per visible item: the
// menu's objectName, the item's (the action's) objectName, class "QAction", the item's
// text and its rectangle on the screen. Rewritten whole (a new file renamed over the old).
void watchPlaces(QObject& application, const QString& file);
void traceMenuItems(frmTuneDeck3& window);
void traceButtonClicks(QObject& application);

} // namespace tunedeck::configurator
