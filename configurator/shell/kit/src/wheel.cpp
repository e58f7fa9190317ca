#include "kit/wheel.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include "window_input.h"

namespace tunedeck::kit {

namespace {

// The mark of a widget whose keyboard focus the user gave it.
constexpr const char* kUserFocus = "tunedeckUserFocus";
// The mark of a display that passes the wheel on.
constexpr const char* kPassesWheel = "tunedeckPassesWheel";

void mark(QWidget& w, bool user) {
    if (w.property(kUserFocus).toBool() != user) w.setProperty(kUserFocus, user);
}

// A focus policy that the wheel would use to give the focus keeps the rest of it.
void keepFromWheel(QWidget& w) {
    if ((w.focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) w.setFocusPolicy(Qt::StrongFocus);
}

// The scroll bar scrolls an area (a scrolling window's content, a list, a text): the
// wheel over the area goes to it, as its own.
bool scrollsAnArea(const QAbstractSlider& bar) {
    auto* scrollBar = qobject_cast<const QScrollBar*>(&bar);
    if (!scrollBar) return false;
    for (QWidget* up = bar.parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up))
            return area->verticalScrollBar() == scrollBar || area->horizontalScrollBar() == scrollBar;
    return false;
}

class WheelRule : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Polish:
            if (target->isWidgetType()) keepFromWheel(*static_cast<QWidget*>(target));
            return false;
        case QEvent::KeyPress:
            if (target->isWidgetType()) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                tabIn_ = key == Qt::Key_Tab || key == Qt::Key_Backtab ? static_cast<QWidget*>(target)->window() : nullptr;
            }
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (target->isWidgetType()) {
                tabIn_ = nullptr;
                // A click on the control that has the focus already (the program gave it, or
                // the window did as it opened) is the user's choice of it all the same.
                auto* w = static_cast<QWidget*>(target);
                if (QWidget* focus = QApplication::focusWidget(); focus && (focus == w || w->hasFocus()))
                    mark(*focus, true);
            }
            return false;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (target->isWidgetType()) noteFocus(*static_cast<QWidget*>(target), *static_cast<QFocusEvent*>(event));
            return false;
        case QEvent::Hide:
            // A window that closes takes the user's choice with it: opened again, its first
            // control is focused as any window's is.
            if (target->isWidgetType()) {
                auto* w = static_cast<QWidget*>(target);
                if (w->isWindow() && w->windowType() != Qt::Popup)
                    if (QWidget* focus = w->focusWidget()) mark(*focus, false);
            }
            return false;
        case QEvent::Wheel:
            if (target->isWindowType()) {
                beforeDelivery(*static_cast<QWindow*>(target), *static_cast<QWheelEvent*>(event));
                return false;
            }
            if (target->isWidgetType()) {
                auto* w = static_cast<QWidget*>(target);
                if (w->property(kPassesWheel).toBool()) {
                    passOn(*w, *static_cast<QWheelEvent*>(event));
                    return true;
                }
                if (standsForValue(*w) && !takesWheel(*w)) {
                    // On to the widget beneath, as if this one took no wheel.
                    event->ignore();
                    return true;
                }
            }
            return false;
        default:
            return false;
        }
    }

private:
    void noteFocus(QWidget& w, const QFocusEvent& focus) {
        switch (focus.reason()) {
        case Qt::MouseFocusReason:
        case Qt::ShortcutFocusReason:
            mark(w, focus.gotFocus());
            break;
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
            // The toolkit gives a window's first control its focus as the window shows "by
            // Tab" too: only a Tab key the user pressed in that window is a choice.
            if (focus.gotFocus()) {
                mark(w, tabIn_ && tabIn_ == w.window());
                tabIn_ = nullptr;
            } else {
                mark(w, false);
            }
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            // Away for a moment and back (the window behind another, its drop-down open).
            break;
        default:
            // Code moved the focus: onto a control, no choice; off one, it may come back.
            if (focus.gotFocus()) mark(w, false);
            break;
        }
    }

    // The window in which the user pressed Tab (or Shift+Tab) last, until the focus moves.
    QPointer<QWidget> tabIn_;

    // A display that passes the wheel on may keep the mouse's input from its parents (a plot
    // does): the wheel is handed to its parent here, as the toolkit hands on what a widget
    // did not take.
    static void passOn(QWidget& display, QWheelEvent& wheel) {
        QWidget* parent = display.isWindow() ? nullptr : display.parentWidget();
        if (!parent || !wheel.spontaneous()) {
            wheel.ignore();
            return;
        }
        LikeWindowSystems<QWheelEvent> onward(wheel, display.mapToParent(wheel.position()), wheel.globalPosition(),
                                              wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(), wheel.modifiers(),
                                              wheel.phase(), wheel.inverted(), Qt::MouseEventNotSynthesized,
                                              wheel.pointingDevice());
        onward.setTimestamp(wheel.timestamp());
        QApplication::instance()->notify(parent, &onward);
        wheel.setAccepted(onward.isAccepted());
    }

    // The toolkit gives the focus to the first widget under the pointer, or above it, whose
    // policy takes the wheel, before the wheel reaches any widget: a policy set after the
    // widget was first polished is kept from the wheel here, in time.
    static void beforeDelivery(QWindow& window, const QWheelEvent& wheel) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() != &window) continue;
            QWidget* under = top->childAt(top->mapFromGlobal(wheel.globalPosition().toPoint()));
            for (QWidget* w = under ? under : top; w; w = w->isWindow() ? nullptr : w->parentWidget())
                keepFromWheel(*w);
            return;
        }
    }
};

} // namespace

bool standsForValue(const QWidget& control) {
    if (qobject_cast<const QComboBox*>(&control) || qobject_cast<const QAbstractSpinBox*>(&control)) return true;
    if (auto* slider = qobject_cast<const QAbstractSlider*>(&control)) return !scrollsAnArea(*slider);
    return false;
}

bool takesWheel(const QWidget& control) {
    if (!control.hasFocus()) return false;
    // The widget that has the focus: the control, or the one it hands its focus to (an
    // editable list's text).
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->property(kUserFocus).toBool();
}

void passWheelOn(QWidget& display) { display.setProperty(kPassesWheel, true); }

void installWheelRule(QApplication& application) {
    static QPointer<WheelRule> rule;
    if (rule) return;
    rule = new WheelRule(&application);
    application.installEventFilter(rule);
}

} // namespace tunedeck::kit
