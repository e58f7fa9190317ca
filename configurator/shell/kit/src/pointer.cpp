#include "kit/pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace tunedeck::kit {

namespace {

MousePointer gPointer = MousePointer::Default;
MousePointer gLastSpin = MousePointer::Default;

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

} // namespace

// One override cursor stands for the program's pointer while it is not the default one.
void setMousePointer(MousePointer pointer) {
    if (pointer == gPointer) return;
    if (qGuiApp) {
        if (pointer == MousePointer::Default)
            QGuiApplication::restoreOverrideCursor();
        else if (gPointer == MousePointer::Default)
            QGuiApplication::setOverrideCursor(QCursor(shapeOf(pointer)));
        else
            QGuiApplication::changeOverrideCursor(QCursor(shapeOf(pointer)));
    }
    gPointer = pointer;
}

MousePointer mousePointer() { return gPointer; }

HourglassPointer::HourglassPointer() : saved_(gPointer) { setMousePointer(MousePointer::Hourglass); }

HourglassPointer::~HourglassPointer() { setMousePointer(saved_); }

void SpinBusyCursor() {
    MousePointer next;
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
