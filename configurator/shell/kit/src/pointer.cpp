/*
 * Keeps one application-wide mouse pointer and mirrors it in at most one Qt override cursor, which
 * is pushed, swapped or popped as the pointer changes. Requests are recorded even while busy holds
 * are counted, but the hourglass stays up until the last hold ends.
 */
#include "kit/pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace tunedeck::kit {

namespace {

MousePointer gPointer = MousePointer::Default;
MousePointer gLastSpin = MousePointer::Default;
// The pointer shown (the override cursor's), which a BusyHold keeps at the hourglass.
MousePointer gShown = MousePointer::Default;
int gBusyHolds = 0;

Qt::CursorShape shapeOf(MousePointer p) {
    switch (p) {
    case MousePointer::SizeNESW: return Qt::SizeBDiagCursor;
    case MousePointer::SizeNS: return Qt::SizeVerCursor;
    case MousePointer::SizeNWSE: return Qt::SizeFDiagCursor;
    case MousePointer::SizeWE: return Qt::SizeHorCursor;
    case MousePointer::Hourglass: return Qt::WaitCursor;
    case MousePointer::ArrowHourglass: return Qt::BusyCursor;
    case MousePointer::Default: break;
    }
    return Qt::ArrowCursor;
}

// One override cursor stands for the pointer shown while it is not the default one.
void show(MousePointer pointer) {
    // Without this return, a repeated Default would pop an override cursor that was not pushed
    // here.
    if (pointer == gShown) return;
    if (qGuiApp) {
        if (pointer == MousePointer::Default)
            QGuiApplication::restoreOverrideCursor();
        else if (gShown == MousePointer::Default)
            QGuiApplication::setOverrideCursor(QCursor(shapeOf(pointer)));
        else
            QGuiApplication::changeOverrideCursor(QCursor(shapeOf(pointer)));
    }
    gShown = pointer;
}

} // namespace

void setMousePointer(MousePointer pointer) {
    gPointer = pointer;
    show(gBusyHolds > 0 ? MousePointer::Hourglass : pointer);
}

MousePointer mousePointer() { return gPointer; }

// Saves the requested pointer, not the shown one, so a surrounding BusyHold does not leak its
// hourglass into the restore; nested instances must end in reverse order.
HourglassPointer::HourglassPointer() : saved_(gPointer) { setMousePointer(MousePointer::Hourglass); }

HourglassPointer::~HourglassPointer() { setMousePointer(saved_); }

BusyHold::BusyHold() {
    ++gBusyHolds;
    show(MousePointer::Hourglass);
}

BusyHold::~BusyHold() {
    // With two holds alive, the first to end leaves the count at 1 and the hourglass up.
    if (--gBusyHolds == 0) show(gPointer);
}

void SpinBusyCursor() {
    MousePointer next;
    // From Default the calls give SizeNS, SizeNESW, SizeWE, SizeNWSE, then SizeNS again through
    // the default branch.
    switch (gLastSpin) {
    case MousePointer::SizeNS: next = MousePointer::SizeNESW; break;
    case MousePointer::SizeNESW: next = MousePointer::SizeWE; break;
    case MousePointer::SizeWE: next = MousePointer::SizeNWSE; break;
    default: next = MousePointer::SizeNS; break;
    }
    gLastSpin = next;
    setMousePointer(next);
}

void resetSpinBusyCursor() { gLastSpin = MousePointer::Default; }

} // namespace tunedeck::kit
