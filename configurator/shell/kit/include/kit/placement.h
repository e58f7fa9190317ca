// Where the program's windows sit on the screen, and which boxes their frames carry.
//
// A form is laid out from its designer sizes, then grows or shrinks to what its layout
// needs once it is shown, and may grow again when a page of it changes. CenterForm centres
// what it knows at load; the window placement keeps the promise once the final size is
// known and keeps every window of the program on its screen.
#pragma once

class QObject;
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

// Watches every window of the application from now on: a window shown is centred again
// when it was centred (markCentred) and kept on its screen; a window that grows later (a
// page that needs more room) is kept on its screen too. The program installs it once;
// tests that look at placement install it themselves.
void installWindowPlacement(QObject& application);

} // namespace tunedeck::kit
