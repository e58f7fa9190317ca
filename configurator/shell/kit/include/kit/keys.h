// A key held down, as the window system tells it, acts as it does on an idle program.
//
// On an X server a held key repeats as pairs of a release and a press with the same time
// stamp and key code, one pair per repeat. The toolkit's X platform tells them from a real
// release and press by looking, at each release, at the event that follows it in its queue:
// a press of the same key with the same time makes both "autorepeat" (QKeyEvent::isAutoRepeat),
// which a button ignores (it clicks once, on the key's last release). Input held during a
// communication wait (waitWithoutInput) is kept by the toolkit aside from that queue, so
// when it is handed on afterwards no release finds its press behind it: every repeat would
// come as a release and a press of its own, and a button would click once per repeat.
//
// Here the order in which the X server sent the key events is noted as the program's
// thread takes them from the server (a native event filter), and each key event the window
// system hands to a window is judged by that order, whenever it comes: a release directly
// followed by a press of the same key with the same time, and that press, are autorepeat.
//
// A key also acts only in the window that took its press: its repeats and its release go
// nowhere once another window has the keyboard (a screen the key's press opened, or one
// that opened while the key was held), and a key whose press the program never had (it went
// to another program, or to a window under a modal one) acts nowhere until it is released
// and pressed again. Modifier keys are left as they come; they act only with other keys.
//
// kit::Application applies both rules to every key event the window system sends a window
// (nativeScanCode not 0); key events sent to widgets from code (QTest's) are left alone.
#pragma once

#include <cstdint>

class QKeyEvent;
class QObject;
class QWindow;

namespace tunedeck::kit {

// Starts noting the X server's key events (nothing off an X server).
void installHeldKeys(QObject& application);

// What a key event from the window system to `window` becomes.
enum class KeyVerdict {
    Pass,      // delivered as it is
    Repeat,    // delivered as autorepeat, which the toolkit could not tell (held input)
    NoRepeat,  // delivered as no autorepeat, though the toolkit took it for one
    Drop,      // goes nowhere: the key's press went to another window, or was never had
};
KeyVerdict judgeWindowKey(const QWindow& window, const QKeyEvent& key);

// The X server's key event as the program's thread took it (the native event filter calls
// it; a test calls it to stand for the server).
void noteServerKey(bool press, uint32_t keycode, uint32_t time);
// Forgets what was noted and which window has which key (tests).
void resetHeldKeys();

} // namespace tunedeck::kit
