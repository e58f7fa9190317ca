// The colour map of the program's windows on an X server.
//
// The toolkit gives each window a colour map of its own, even for the screen's default
// visual. The pixels on the screen are right, but whatever reads the screen back colour map
// by colour map (a screen dump, a viewer that follows colour maps) composes overlapping
// windows that share such a private map wrongly: a menu, a drop-down list or a message box
// over another window of the program comes out as a black block. A window of the default
// visual therefore takes the screen's default colour map, as any plain X program's does.
#pragma once

class QObject;
class QWindow;

namespace tunedeck::kit {

// From now on, every native window the application creates takes its screen's default
// colour map when it has the screen's default visual (windows of another visual, such as
// translucent ones, keep theirs). Does nothing off an X server.
void installDefaultColormap(QObject& application);

// The same for one window already created.
void useDefaultColormap(QWindow& window);

} // namespace tunedeck::kit
