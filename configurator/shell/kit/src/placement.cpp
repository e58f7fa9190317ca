#include "kit/placement.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSizeGrip>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace tunedeck::kit {

namespace {

constexpr const char* kCentred = "tunedeckCentred";
constexpr const char* kFitting = "tunedeckFitting";
// Set once the window manager's frame of a shown window is known and the window was placed
// with it.
constexpr const char* kFramed = "tunedeckFramed";
// Set once the window manager has moved a framed window for the first time.
constexpr const char* kWmPlaced = "tunedeckWmPlaced";
constexpr const char* kGrowing = "tunedeckGrowing";

bool placed(const QWidget* w) {
    if (!w || !w->isWindow() || !w->isVisible() || w->isMaximized() || w->isFullScreen()) return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet;
}

// Qt's own boxes and choosers size and lay out themselves.
bool sizesItself(const QWidget& w) {
    for (const char* kind : {"QMessageBox", "QFileDialog", "QInputDialog", "QColorDialog", "QFontDialog",
                             "QProgressDialog", "QErrorMessage", "QAbstractPrintDialog", "QPageSetupDialog",
                             "QPrintPreviewDialog", "QWizard"})
        if (w.inherits(kind)) return true;
    return false;
}

// The frame the window manager has put around the window, as the window system says now
// (a widget's own copy is taken at its last move or resize, and a window manager frames a
// window after it was shown, often without moving it).
QMargins marginsOf(const QWidget& w) {
    if (const QWindow* window = w.windowHandle(); window && w.isVisible()) return window->frameMargins();
    const QRect f = w.frameGeometry();
    const QRect g = w.geometry();
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

// The frame the window system gives the window: its own once it has one, before that the
// one another window of the program has (a window about to show has none yet).
QMargins frameMargins(const QWidget& w) {
    const QMargins own = marginsOf(w);
    if (!own.isNull()) return own;
    QMargins best;
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == &w || !placed(other)) continue;
        const QMargins m = marginsOf(*other);
        if (m.top() + m.bottom() > best.top() + best.bottom()) best = m;
    }
    return best;
}

// The window's frame: where the window manager's frame is once there is one; before that
// where the frame will be, taken as wide as another window's.
QRect frameRect(const QWidget& w) { return w.geometry().marginsAdded(frameMargins(w)); }

// Puts the window's frame's top left corner at `at`. A window's position counts from its
// frame only once the window system knows the frame; before that it is the window's own
// corner, and the frame the window manager adds later would reach past it.
void moveFrameTo(QWidget& w, QPoint at) {
    const QMargins m = frameMargins(w);
    const QPoint counted = w.geometry().topLeft() - w.pos();
    const QPoint target = at + QPoint(m.left(), m.top()) - counted;
    if (target != w.pos()) w.move(target);
}

void centre(QWidget& w) {
    const QRect area = availableArea(w);
    const QSize outer = frameRect(w).size();
    moveFrameTo(w, QPoint(std::max(area.x(), area.x() + (area.width() - outer.width()) / 2),
                          std::max(area.y(), area.y() + (area.height() - outer.height()) / 2)));
}

void growToContent(QWidget& w, Qt::Orientations grown);

// The scroll area a window's content goes into when the window cannot have its form's size:
// as large as the content asks (not the few dozen lines a scroll area usually offers), so
// the window still opens at the form's size as far as the room allows; no frame of its own,
// so the content looks as it did.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget* parent) : QScrollArea(parent) {
        setProperty(kFitting, true);
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
    }

    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const QSize s = contentSize();
        if (!known_.isValid()) known_ = s;
        const int f = 2 * frameWidth();
        return s + QSize(f, f);
    }

protected:
    // The content's layout changed after the window was fitted (a page shows groups its form
    // had hidden): a scroll area keeps the size it asked for, so the window's layout is told,
    // and the window grows where its content grew.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest && known_.isValid()) {
            const QSize now = contentSize();
            if (now.width() > known_.width()) grown_ |= Qt::Horizontal;
            if (now.height() > known_.height()) grown_ |= Qt::Vertical;
            known_ = now;
            updateGeometry();
            if (grown_ && !growing_) {
                growing_ = true;
                // Once the content's layout has settled and the window's has taken it in.
                QTimer::singleShot(0, this, [this] {
                    const Qt::Orientations grown = grown_;
                    grown_ = {};
                    growing_ = false;
                    growToContent(*window(), grown);
                });
            }
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    QSize contentSize() const {
        const QWidget* content = widget();
        QSize s = content->sizeHint().expandedTo(content->minimumSize());
        if (content->hasHeightForWidth()) s.setHeight(std::max(s.height(), content->heightForWidth(s.width())));
        return s;
    }

    // The content's size the window last took in.
    mutable QSize known_;
    Qt::Orientations grown_;
    bool growing_ = false;
};

// What the window's form asks for: its layout's size with the height its width needs (Qt
// opens a window at no more than two thirds of its screen, down to its minimum size, which
// cuts wrapped texts).
QSize formSize(const QWidget& w) {
    const QLayout* l = w.layout();
    QSize s = l ? l->totalSizeHint() : w.sizeHint();
    if (l && l->hasHeightForWidth()) s.setHeight(std::max(s.height(), l->totalHeightForWidth(s.width())));
    return s.expandedTo(w.minimumSize()).boundedTo(w.maximumSize());
}

// The widgets an item of a layout holds, its nested layouts' included.
void widgetsOf(QLayoutItem* item, std::vector<QWidget*>& out) {
    if (QWidget* widget = item->widget()) {
        out.push_back(widget);
    } else if (QLayout* layout = item->layout()) {
        for (int i = 0; i < layout->count(); ++i) widgetsOf(layout->itemAt(i), out);
    }
}

bool horizontal(const QLayout* l) {
    const auto* box = qobject_cast<const QBoxLayout*>(l);
    return box && (box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft);
}

// The form's bottom row of commands: the last item of a form laid out top to bottom, when it
// is a row (a horizontal layout, or a widget laid out as one) that holds the form's buttons
// (a screen's axis Enable/Disable, Stop, Save, Terminal and Close; a dialog's OK and Cancel).
// Its index in the form's layout, or -1 when the form has none.
int bottomRowOf(const QLayout& form) {
    const auto* column = qobject_cast<const QBoxLayout*>(&form);
    if (!column || (column->direction() != QBoxLayout::TopToBottom)) return -1;
    for (int i = form.count() - 1; i >= 0; --i) {
        QLayoutItem* item = form.itemAt(i);
        if (item->spacerItem()) continue;
        const bool row = horizontal(item->layout()) || (item->widget() && horizontal(item->widget()->layout()));
        if (!row) return -1;
        std::vector<QWidget*> widgets;
        widgetsOf(item, widgets);
        for (QWidget* widget : widgets) {
            if (qobject_cast<QAbstractButton*>(widget) ||
                !widget->findChildren<QAbstractButton*>().isEmpty())
                return i;
        }
        return -1;
    }
    return -1;
}

// Puts the window's content (a dialog's layout with its controls, a main window's central
// widget) into a scroll area that takes its place. The controls keep their names and stay
// in the same window, so they are found by name and keep their order of focus. A form's
// bottom row of commands stays below the scroll area, in view whatever part of the content
// shows: a drive's Stop never needs a scroll to be reached.
QScrollArea* wrap(QWidget& w) {
    if (QScrollArea* done = fittingScrollArea(w)) return done;
    if (auto* main = qobject_cast<QMainWindow*>(&w)) {
        if (!main->centralWidget()) return nullptr;
        auto* area = new FittingScrollArea(main);
        QWidget* central = main->takeCentralWidget();
        area->setWidget(central);
        main->setCentralWidget(area);
        area->show();
        return area;
    }
    QLayout* form = w.layout();
    if (!form) return nullptr;
    auto* area = new FittingScrollArea(&w);
    auto* content = new QWidget(area->viewport());
    // The margins a window's layout has, kept where a child widget's would be narrower.
    const QMargins margins = form->contentsMargins();
    form->setContentsMargins(margins);
    // The bottom row leaves the form with its controls, which stay the window's children.
    QLayoutItem* bottom = nullptr;
    std::vector<QWidget*> staying;
    if (const int row = bottomRowOf(*form); row >= 0) {
        bottom = form->takeAt(row);
        widgetsOf(bottom, staying);
        // The content's last row now ends where the bottom row begins.
        form->setContentsMargins(margins.left(), margins.top(), margins.right(), 0);
    }
    const auto children = w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // The layout moves with the controls it holds; the window has none after this.
    content->setLayout(form);
    // Controls the layout does not hold (placed by code) move along, keeping their places.
    for (QWidget* child : children)
        if (child != area && child->parentWidget() == &w && !child->isWindow() && !qobject_cast<QSizeGrip*>(child) &&
            std::find(staying.begin(), staying.end(), child) == staying.end())
            child->setParent(content);
    area->setWidget(content);
    // The form's own limits were the window's; its content keeps them now.
    w.setMinimumSize(0, 0);
    w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    auto* outer = new QVBoxLayout(&w);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(area, 1);
    if (bottom) {
        auto* row = new QVBoxLayout;
        row->setContentsMargins(margins.left(), form->spacing() > 0 ? form->spacing() : margins.bottom(),
                                margins.right(), margins.bottom());
        if (QLayout* l = bottom->layout()) {
            row->addLayout(l);
        } else {
            QWidget* widget = bottom->widget();
            delete bottom;
            row->addWidget(widget);
        }
        outer->addLayout(row);
    }
    area->show();
    return area;
}

// A wrapped text must never be cut: the window's minimum height is at least what its layout
// needs at the window's width (Qt's own minimum takes a text's height at a wider width).
// Nothing when that is more than the room: the window's content scrolls instead.
bool honourHeightForWidth(QWidget& w, int roomHeight) {
    QLayout* l = w.layout();
    if (!l || !l->hasHeightForWidth() || qobject_cast<QMainWindow*>(&w)) return true;
    const int need = std::max(l->totalMinimumSize().height(), l->totalMinimumHeightForWidth(w.width()));
    if (need > roomHeight) return false;
    if (need > w.minimumHeight()) w.setMinimumHeight(need);
    return true;
}

// The room the window's own area has in `area`: the area less the window's frame.
QSize roomIn(const QWidget& w, const QRect& area) {
    const QMargins frame = frameMargins(w);
    return {area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom()};
}

// The size a window of content `content` asks for in `room` once its content scrolls: a
// scroll bar takes its share beside (below) content that is cut the other way.
QSize withScrollBars(const QScrollArea& scroll, QSize content, QSize room) {
    const int bar = scroll.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &scroll);
    QSize size = content;
    if (content.height() > room.height()) size.rwidth() += bar;
    if (content.width() > room.width() || size.width() > room.width()) size.rheight() += bar;
    if (content.height() <= room.height() && size.height() > room.height()) size.rwidth() += bar;
    return size;
}

// Fits the window into `area`: with its form's size (`formSized`: it opens, or code asked
// for the size its layout wants) or the size it has now (the user sized it).
void fit(QWidget& w, const QRect& area, bool formSized) {
    if (!w.isWindow() || sizesItself(w) || w.isMaximized() || w.isFullScreen()) return;
    if (!w.layout() && !qobject_cast<QMainWindow*>(&w)) return;
    const QSize room = roomIn(w, area);
    if (room.width() <= 0 || room.height() <= 0) return;
    QScrollArea* scroll = fittingScrollArea(w);
    if (!scroll) {
        const bool lowEnough = honourHeightForWidth(w, room.height());
        const QSize size = (formSized ? formSize(w) : w.size()).expandedTo(w.minimumSize());
        if (lowEnough && size.width() <= room.width() && size.height() <= room.height()) {
            if (size != w.size()) w.resize(size);
            return;
        }
        scroll = wrap(w);
        if (!scroll) return;
        formSized = true;
    }
    QSize size = formSized ? formSize(w) : w.size();
    if (formSized) {
        size = withScrollBars(*scroll, size, room);
    }
    size = size.boundedTo(room).expandedTo(w.minimumSize());
    if (size != w.size()) w.resize(size);
}

xcb_connection_t* x11Connection() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// A window manager that frames a window as it maps it may leave it where it placed it
// rather than where the program last asked (a request that crossed the mapping), without a
// word: the program then holds a place the window is not at, and would never ask again. On
// an X server the window is asked once more for the place the program holds.
void askForHeldPlace(QWidget& w) {
    xcb_connection_t* c = x11Connection();
    if (!c || !w.windowHandle() || !w.windowHandle()->handle()) return;
    const auto id = static_cast<xcb_window_t>(w.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr), &std::free);
    if (!at) return;
    const qreal scale = w.devicePixelRatioF();
    const QPoint held(qRound(w.geometry().x() * scale), qRound(w.geometry().y() * scale));
    if (std::abs(held.x() - at->dst_x) <= 1 && std::abs(held.y() - at->dst_y) <= 1) return;
    const uint32_t place[] = {static_cast<uint32_t>(held.x()), static_cast<uint32_t>(held.y())};
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    xcb_flush(c);
}

// The window was placed before the window manager framed it, on a guess of its frame
// (another window's) or none: once the window system knows the frame, the window is brought
// within the room and inside the free area again, if it needs to be. Once per showing.
void framedLater(QWindow* window) {
    QWidget* w = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) w = top;
    if (!placed(w) || w->property(kFramed).toBool()) return;
    QPointer<QWidget> guard(w);
    QPointer<QWindow> handle(window);
    // After the window system's own handling of what told of the frame.
    QTimer::singleShot(0, w, [guard, handle] {
        if (!placed(guard) || !handle || guard->property(kFramed).toBool() || handle->frameMargins().isNull())
            return;
        guard->setProperty(kFramed, true);
        fit(*guard, availableArea(*guard), false);
        keepOnScreen(*guard);
        askForHeldPlace(*guard);
    });
}

// On an X server the window manager tells a window its frame (_NET_FRAME_EXTENTS) when it
// frames it, which need not move the window nor come before the window is first shown.
class FrameExtentsWatch : public QAbstractNativeEventFilter {
public:
    explicit FrameExtentsWatch(xcb_connection_t* c) {
        static const char name[] = "_NET_FRAME_EXTENTS";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr), &std::free);
        atom_ = r ? r->atom : XCB_ATOM_NONE;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (atom_ == XCB_ATOM_NONE || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->atom != atom_) return false;
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->handle() && window->winId() == change->window) framedLater(window);
        return false;
    }

private:
    xcb_atom_t atom_ = XCB_ATOM_NONE;
};

// The window's content asks for more than it did (`grown`: across, down or both): the window
// takes the form's size that way, as far as the room allows, and keeps the size it has (the
// user's drag) the other way and where it is larger already.
void growToContent(QWidget& w, Qt::Orientations grown) {
    QScrollArea* scroll = fittingScrollArea(w);
    if (!placed(&w) || !scroll || sizesItself(w)) return;
    const QSize room = roomIn(w, availableArea(w));
    if (room.width() <= 0 || room.height() <= 0) return;
    const QSize want = withScrollBars(*scroll, formSize(w), room).boundedTo(room);
    QSize size = w.size();
    if (grown & Qt::Horizontal) size.setWidth(std::max(size.width(), want.width()));
    if (grown & Qt::Vertical) size.setHeight(std::max(size.height(), want.height()));
    if (size == w.size()) return;
    // Not a request for the form's size in both directions, which a resize from code is.
    w.setProperty(kGrowing, true);
    w.resize(size);
    w.setProperty(kGrowing, false);
    keepOnScreen(w);
}

class WindowPlacement : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window is first shown on the screen once the window manager has framed it.
        if (watched->isWindowType() && event->type() == QEvent::Expose) {
            framedLater(static_cast<QWindow*>(watched));
            return false;
        }
        if (!watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow()) return false;
        switch (event->type()) {
        case QEvent::Hide:
            // Shown again, it is framed and placed again.
            w->setProperty(kFramed, QVariant());
            w->setProperty(kWmPlaced, QVariant());
            break;
        case QEvent::Move:
            // The window manager's own placement of a window it has framed (it may place it
            // after the program did, its frame reaching past the free area): brought inside
            // once. Later moves are the user's.
            if (event->spontaneous() && w->isVisible() && w->property(kFramed).toBool() &&
                !w->property(kWmPlaced).toBool()) {
                w->setProperty(kWmPlaced, true);
                QPointer<QWidget> guard(w);
                QTimer::singleShot(0, w, [guard] {
                    if (!placed(guard)) return;
                    keepOnScreen(*guard);
                    askForHeldPlace(*guard);
                });
            }
            break;
        case QEvent::Show:
            // Before the window reaches the screen: it appears at its size, not first at
            // the form's and then smaller. A screen opened again takes its form's size again.
            // A window restored by the window system keeps the size it had.
            if (placed(w) && !event->spontaneous())
                fit(*w, availableArea(*w), !w->testAttribute(Qt::WA_Resized) || fittingScrollArea(*w));
            settleLater(w, true, false);
            break;
        case QEvent::Resize:
            // A size the window system gives (the user's drag) stays; code asks for the
            // form's size (a page that needs more room, groups hidden or shown), except where
            // the window grows with its content (the other way its size stays).
            if (w->isVisible()) settleLater(w, false, !event->spontaneous() && !w->property(kGrowing).toBool());
            break;
        case QEvent::LayoutRequest:
            if (w->isVisible() && w->layout() && w->layout()->hasHeightForWidth()) settleLater(w, false, false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    // After the show or resize has run its course (the layout settled, the frame known).
    static void settleLater(QWidget* w, bool shown, bool formSized) {
        QPointer<QWidget> guard(w);
        QTimer::singleShot(0, w, [guard, shown, formSized] {
            if (!placed(guard)) return;
            fit(*guard, availableArea(*guard), formSized && fittingScrollArea(*guard));
            if (shown && guard->property(kCentred).toBool()) centre(*guard);
            keepOnScreen(*guard);
        });
    }
};

} // namespace

QRect availableArea(const QWidget& w) {
    const QScreen* s = w.screen();
    if (!s) s = QGuiApplication::primaryScreen();
    if (!s) return QRect(0, 0, 1024, 768);
    QRect area = s->availableGeometry();
    // At a scale that is no whole number (125 %) the free area in the program's units is
    // rounded from the screen's pixels and may reach a fraction of a pixel past it; a window
    // filling it would reach past the work area by a pixel, and the window manager would then
    // move or shrink it. One unit in from each edge is inside it.
    const qreal scale = s->devicePixelRatio();
    if (scale != std::floor(scale)) area.adjust(1, 1, -1, -1);
    return area;
}

void setDialogFrame(QWidget& dialog) {
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
}

void markCentred(QWidget& form) { form.setProperty(kCentred, true); }

void keepOnScreen(QWidget& window) {
    if (window.isMaximized() || window.isFullScreen()) return;
    const QRect area = availableArea(window);
    const QRect frame = frameRect(window);
    int x = frame.x(), y = frame.y();
    if (frame.right() > area.right()) x = area.right() + 1 - frame.width();
    if (frame.bottom() > area.bottom()) y = area.bottom() + 1 - frame.height();
    if (x < area.x()) x = area.x();
    if (y < area.y()) y = area.y();
    if (x != frame.x() || y != frame.y()) moveFrameTo(window, QPoint(x, y));
}

void fitIntoArea(QWidget& window, const QRect& area) { fit(window, area, true); }

QScrollArea* fittingScrollArea(const QWidget& window) {
    for (auto* area : window.findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly))
        if (area->property(kFitting).toBool()) return area;
    return nullptr;
}

void scrollIntoView(QWidget& control) {
    QScrollArea* area = fittingScrollArea(*control.window());
    if (area && area->widget() && area->widget()->isAncestorOf(&control)) area->ensureWidgetVisible(&control, 0, 0);
}

void installWindowPlacement(QObject& application) {
    auto* placement = new WindowPlacement(&application);
    application.installEventFilter(placement);
    if (xcb_connection_t* c = x11Connection()) {
        static FrameExtentsWatch* watch = nullptr;
        if (!watch) {
            watch = new FrameExtentsWatch(c);
            QCoreApplication::instance()->installNativeEventFilter(watch);
        }
    }
}

} // namespace tunedeck::kit
