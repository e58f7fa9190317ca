#include "kit/placement.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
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

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

namespace tunedeck::kit {

namespace {

constexpr const char* kCentred = "tunedeckCentred";
constexpr const char* kFitting = "tunedeckFitting";
// Set once the window manager's frame of a shown window is known and the window was placed
// with it.
constexpr const char* kFramed = "tunedeckFramed";
// Set once the window manager has moved a framed window for the first time.
constexpr const char* kWmPlaced = "tunedeckWmPlaced";
// Set once the window is on the screen (the window system has exposed it): from then on the
// user can move it, and a move the window system tells of is where the window stays.
constexpr const char* kOnScreen = "tunedeckOnScreen";
// Set once the window system has moved a window on the screen to a place other than the
// program's (the user's drag): the program does not move it again, except to keep it inside
// the free area when it grows.
constexpr const char* kUserPlaced = "tunedeckUserPlaced";
constexpr const char* kGrowing = "tunedeckGrowing";
// The layout that holds a form's commands beside its scrolling content, and the way they
// run (Qt::Horizontal: a bottom row; Qt::Vertical: a right-hand column).
constexpr const char* kCommandsLine = "tunedeckCommands";
constexpr const char* kAlong = "tunedeckAlong";
// Where the program put the window (its own corner, not the frame's), for as long as it is
// shown: the window system may tell of passing places while the window is being framed.
constexpr const char* kHeldPlace = "tunedeckHeldPlace";
// The size the window had when it was last placed.
constexpr const char* kPlacedSize = "tunedeckPlacedSize";
// What the window is centred on as it is shown (an empty rectangle: it is not centred), and
// whether the placement is settling it.
constexpr const char* kCentredOn = "tunedeckCentredOn";
constexpr const char* kSettling = "tunedeckSettling";
// The frame a window is taken to get until the window manager has framed it (expectFrame).
constexpr const char* kExpectedFrame = "tunedeckExpectedFrame";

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
// window after it was shown, often without moving it). None while the window system does not
// know it (on an X server, while a window is being framed, Qt may work one out from windows
// that are not the frame yet: no frame has a side below nothing).
QMargins marginsOf(const QWidget& w) {
    QMargins m;
    if (const QWindow* window = w.windowHandle(); window && w.isVisible()) {
        m = window->frameMargins();
    } else {
        const QRect f = w.frameGeometry();
        const QRect g = w.geometry();
        m = {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
    }
    if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return {};
    return m;
}

// The frame of the last window the window manager framed, in the program's units: a window
// about to show whose frame is not known yet gets one like it.
QMargins& lastFrame() {
    static QMargins m;
    return m;
}

bool frameless(const QWidget& w) { return w.windowFlags() & Qt::FramelessWindowHint; }

// The frame another window of the program has now, the largest; else the last one known.
QMargins othersFrame(const QWidget& w) {
    QMargins best;
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == &w || !placed(other) || frameless(*other)) continue;
        const QMargins m = marginsOf(*other);
        if (m.top() + m.bottom() > best.top() + best.bottom()) best = m;
    }
    return best.isNull() ? lastFrame() : best;
}

// The frame the window system gives the window: its own once it has one; before that the
// one it was expected to get as it was shown (expectFrame), or the one another window of
// the program has (a window about to show has none yet).
QMargins frameMargins(const QWidget& w) {
    const QMargins own = marginsOf(w);
    if (!own.isNull()) return own;
    if (frameless(w)) return {};
    if (const QVariant expected = w.property(kExpectedFrame); expected.isValid()) return expected.value<QMargins>();
    return othersFrame(w);
}

xcb_connection_t* x11Connection() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    XReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The windows the window manager was asked about (askWindowManager) that are not mapped yet.
std::set<xcb_window_t>& unmappedAsked() {
    static std::set<xcb_window_t> windows;
    return windows;
}

// The frame a window manager will put around a window that is not on the screen yet, as it
// tells when asked (_NET_REQUEST_FRAME_EXTENTS: it sets the window's _NET_FRAME_EXTENTS
// before it maps the window), in the program's units; none where the window manager does
// not say (none runs, it does not know the request, it does not answer in time). Asked on a
// connection of its own, so the program's own events are not touched.
QMargins askWindowManager(QWidget& w) {
    static bool unanswered = false;
    if (unanswered || !x11Connection()) return {};
    static xcb_connection_t* c = nullptr;
    if (!c) {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            unanswered = true;
            return {};
        }
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    static const xcb_atom_t request = atomNamed(c, "_NET_REQUEST_FRAME_EXTENTS");
    static const xcb_atom_t extents = atomNamed(c, "_NET_FRAME_EXTENTS");
    static const bool supported = [&] {
        XReply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atomNamed(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 1024), nullptr),
            &std::free);
        if (!r) return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
        const int n = xcb_get_property_value_length(r.get()) / 4;
        return std::find(atoms, atoms + n, request) != atoms + n;
    }();
    if (!supported || request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE) {
        unanswered = true;
        return {};
    }
    const auto id = static_cast<xcb_window_t>(w.winId());
    const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, mask);
    // Listening before the request goes out.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = id;
    ask.type = request;
    // The window manager works the frame out by framing the window for a moment, which may
    // move and resize it and tell it so: until the window is mapped, the program's own place
    // and size stand (see unmappedAsked), and the program's requests go out after this.
    unmappedAsked().insert(id);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c);
    // The answer: the window's _NET_FRAME_EXTENTS set (a busy machine's window manager may
    // take a while; one that never answers is not asked again).
    bool told = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!told) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                told = told || (change->window == id && change->atom == extents);
            }
            std::free(e);
        }
        if (told || xcb_connection_has_error(c)) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(left.count()));
    }
    const uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, none);
    xcb_flush(c);
    if (!told) {
        unanswered = true;
        return {};
    }
    XReply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr), &std::free);
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 16) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // left, right, top, bottom, in the screen's pixels.
    const qreal scale = w.devicePixelRatioF();
    return {qRound(v[0] / scale), qRound(v[2] / scale), qRound(v[1] / scale), qRound(v[3] / scale)};
}

// The frame the window is to get, settled before the window manager frames it: the window
// manager's answer when asked, else its own from an earlier showing or another window's. The
// place and size of the window are worked out with it until the real one is known.
void expectFrame(QWidget& w) {
    w.setProperty(kExpectedFrame, QVariant());
    if (frameless(w)) return;
    // The window manager's answer first: the window then has its frame's extents before it is
    // mapped, and the window system tells the program the frame it has from the start.
    QMargins m = askWindowManager(w);
    if (m.isNull()) m = marginsOf(w);
    if (m.isNull()) m = othersFrame(w);
    if (!m.isNull()) w.setProperty(kExpectedFrame, QVariant::fromValue(m));
}

// The window's frame: where the window manager's frame is once there is one; before that
// where the frame will be (frameMargins). While the window is shown, its place is the one the
// program put it at or the user moved it to (kHeldPlace), not a passing one the window system
// told of while framing it.
QRect frameRect(const QWidget& w) {
    QRect g = w.geometry();
    if (const QVariant held = w.property(kHeldPlace); held.isValid() && w.isVisible()) g.moveTopLeft(held.toPoint());
    return g.marginsAdded(frameMargins(w));
}

// Puts the window's frame's top left corner at `at`. A window's position counts from its
// frame only once the window system knows the frame; before that it is the window's own
// corner, and the frame the window manager adds later would reach past it.
void moveFrameTo(QWidget& w, QPoint at) {
    const QMargins m = frameMargins(w);
    const QPoint counted = w.geometry().topLeft() - w.pos();
    const QPoint target = at + QPoint(m.left(), m.top()) - counted;
    if (target != w.pos()) w.move(target);
}

// Tells the window system that the window's place is the program's: a window manager maps
// it there (on an X server: the position in its WM_NORMAL_HINTS, which Qt sets when the
// program moves a window it has made) instead of placing it by its own rules. Qt says so
// only for a move to another place: the window goes a step aside and back, before it is on
// the screen.
void holdPlace(QWidget& w) {
    const QPoint at = w.pos();
    w.move(at + QPoint(1, 0));
    w.move(at);
}

// Centres the window's frame on `around` (its screen's free area when none is given).
void centre(QWidget& w, QRect around = {}) {
    const QRect area = availableArea(w);
    if (around.isEmpty()) around = area;
    const QSize outer = frameRect(w).size();
    moveFrameTo(w, QPoint(std::max(area.x(), around.x() + (around.width() - outer.width()) / 2),
                          std::max(area.y(), around.y() + (around.height() - outer.height()) / 2)));
}

// Where a window that was never given a place is centred: a dialog over its parent's window,
// as Qt places a dialog (it would do so only as the dialog is shown, after the placement has
// settled the dialog's place); any other window on its screen's free area.
QRect centreOf(const QWidget& w) {
    const QWidget* parent = w.parentWidget() ? w.parentWidget()->window() : nullptr;
    if (qobject_cast<const QDialog*>(&w) && parent && parent->isVisible()) return frameRect(*parent);
    return availableArea(w);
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

// The window's corner on the X server, in the screen's pixels; none off an X server.
std::optional<QPoint> cornerOnServer(QWidget& w) {
    xcb_connection_t* c = x11Connection();
    if (!c || !w.windowHandle() || !w.windowHandle()->handle()) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(w.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    XReply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr), &std::free);
    if (!at) return std::nullopt;
    return QPoint(at->dst_x, at->dst_y);
}

bool near(QPoint place, const QPoint& pixels, qreal scale) {
    return std::abs(qRound(place.x() * scale) - pixels.x()) <= 1 && std::abs(qRound(place.y() * scale) - pixels.y()) <= 1;
}

// Where the program has the window is where the X server has it (anywhere else than on an
// X server: taken so).
bool onServerAt(QWidget& w) {
    const auto there = cornerOnServer(w);
    return !there || near(w.geometry().topLeft(), *there, w.devicePixelRatioF());
}

// The size the program has for the window is the one the X server has: the window system
// tells of each size a window had on the way (Qt's requests before the window was shown
// included), and one that is told late is not the window's size any more.
bool sizeOnServer(QWidget& w) {
    xcb_connection_t* c = x11Connection();
    if (!c || !w.windowHandle() || !w.windowHandle()->handle()) return true;
    XReply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(w.winId())), nullptr), &std::free);
    if (!g) return true;
    return near(QPoint(w.width(), w.height()), QPoint(g->width, g->height), w.devicePixelRatioF());
}

// Resizes a window; one on the screen keeps its place. (A resize also asks for the place Qt
// has for the window, which may be a passing one the window system told of while it framed
// the window.)
void resizeWindow(QWidget& w, QSize size) {
    const QVariant held = w.property(kHeldPlace);
    if (w.isVisible() && held.isValid())
        w.setGeometry(QRect(held.toPoint(), size));
    else
        w.resize(size);
}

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

// A line of a layout along `o`: a box layout that way, or a grid of one row (one column).
bool lineAlong(const QLayout* l, Qt::Orientation o) {
    if (const auto* box = qobject_cast<const QBoxLayout*>(l)) {
        const bool across = box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft;
        return across == (o == Qt::Horizontal);
    }
    if (const auto* grid = qobject_cast<const QGridLayout*>(l))
        return o == Qt::Horizontal ? grid->rowCount() == 1 : grid->columnCount() == 1;
    return false;
}

bool holdsButton(QLayoutItem* item) {
    std::vector<QWidget*> widgets;
    widgetsOf(item, widgets);
    for (QWidget* widget : widgets)
        if (qobject_cast<QAbstractButton*>(widget) || !widget->findChildren<QAbstractButton*>().isEmpty()) return true;
    return false;
}

// Where a form puts its commands (Stop, Close...), which stay in view while the rest of the
// form scrolls:
// - a bottom row: the last item of a form laid out top to bottom, when it is a row (a
//   horizontal layout, a grid of one row, or a widget laid out as one) that holds buttons
//   (a screen's axis Enable/Disable, Stop, Save, Terminal and Close; a dialog's OK and
//   Cancel; the main window's Hold, STOP and Exit);
// - a right-hand column: the last item of a form laid out left to right, when it is a column
//   (a vertical layout, a grid of one column, or a widget laid out as one) that holds buttons
//   (a status screen's Stop, Update, Save and Close below its Enable/Disable groups; the
//   scope's record controls, Stop and Close).
struct Commands {
    int index = -1;
    Qt::Orientation along = Qt::Horizontal; // the row's; Qt::Vertical for the column
};

Commands commandsOf(const QLayout& form) {
    const auto* box = qobject_cast<const QBoxLayout*>(&form);
    if (!box) return {};
    Qt::Orientation along;
    if (box->direction() == QBoxLayout::TopToBottom)
        along = Qt::Horizontal;
    else if (box->direction() == QBoxLayout::LeftToRight)
        along = Qt::Vertical;
    else
        return {};
    for (int i = form.count() - 1; i >= 0; --i) {
        QLayoutItem* item = form.itemAt(i);
        if (item->spacerItem()) continue;
        const bool line = lineAlong(item->layout(), along) || (item->widget() && lineAlong(item->widget()->layout(), along));
        if (line && holdsButton(item)) return {i, along};
        return {};
    }
    return {};
}

// The widget whose layout holds a window's form: the window itself, or a main window's
// central widget.
QWidget* formHost(const QWidget& w) {
    if (const auto* main = qobject_cast<const QMainWindow*>(&w)) return main->centralWidget();
    return const_cast<QWidget*>(&w);
}

// Puts the form of `host` (a dialog, or a main window's central widget) into a scroll area
// that takes its place. The controls keep their names and stay in the same window, so they
// are found by name and keep their order of focus. The form's commands (its bottom row or
// right-hand column) stay beside the scroll area, in view whatever part of the content
// shows: a drive's Stop never needs a scroll to be reached.
QScrollArea* wrapForm(QWidget& host) {
    QLayout* form = host.layout();
    if (!form) return nullptr;
    auto* area = new FittingScrollArea(&host);
    auto* content = new QWidget(area->viewport());
    // The margins a window's layout has, kept where a child widget's would be narrower.
    const QMargins margins = form->contentsMargins();
    const int spacing = form->spacing() > 0 ? form->spacing() : -1;
    form->setContentsMargins(margins);
    // The commands leave the form with their controls, which stay the window's children.
    const Commands commands = commandsOf(*form);
    QLayoutItem* kept = nullptr;
    std::vector<QWidget*> staying;
    if (commands.index >= 0) {
        kept = form->takeAt(commands.index);
        widgetsOf(kept, staying);
        // The content now ends where the commands begin.
        if (commands.along == Qt::Horizontal)
            form->setContentsMargins(margins.left(), margins.top(), margins.right(), 0);
        else
            form->setContentsMargins(margins.left(), margins.top(), 0, margins.bottom());
    }
    const auto children = host.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // The layout moves with the controls it holds; the window has none after this.
    content->setLayout(form);
    // Controls the layout does not hold (placed by code) move along, keeping their places.
    for (QWidget* child : children)
        if (child != area && child->parentWidget() == &host && !child->isWindow() && !qobject_cast<QSizeGrip*>(child) &&
            std::find(staying.begin(), staying.end(), child) == staying.end())
            child->setParent(content);
    area->setWidget(content);
    // The form's own limits were the window's; its content keeps them now.
    host.setMinimumSize(0, 0);
    host.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QBoxLayout* outer = commands.index >= 0 && commands.along == Qt::Vertical
                            ? static_cast<QBoxLayout*>(new QHBoxLayout(&host))
                            : static_cast<QBoxLayout*>(new QVBoxLayout(&host));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(area, 1);
    if (kept) {
        auto* line = new QVBoxLayout;
        line->setObjectName(QString::fromLatin1(kCommandsLine));
        line->setProperty(kAlong, int(commands.along));
        if (commands.along == Qt::Horizontal)
            line->setContentsMargins(margins.left(), spacing >= 0 ? spacing : margins.bottom(), margins.right(),
                                     margins.bottom());
        else
            line->setContentsMargins(spacing >= 0 ? spacing : margins.right(), margins.top(), margins.right(),
                                     margins.bottom());
        if (QLayout* l = kept->layout()) {
            line->addLayout(l);
        } else {
            QWidget* widget = kept->widget();
            delete kept;
            line->addWidget(widget);
        }
        outer->addLayout(line);
    }
    area->show();
    return area;
}

// How much an item of a line of commands is a command: 2 for a command proper (a button, or
// a layout or widget that holds buttons only: a grid of Stop, Terminal and Close), 1 for a
// group that holds push buttons among other controls (the scope's record controls with the
// Stop of a manual move), 0 for the rest (a group of Enable/Disable choices, a list).
int commandWeight(QLayoutItem* item) {
    std::vector<QWidget*> widgets;
    widgetsOf(item, widgets);
    if (widgets.empty()) return 0;
    bool buttonsOnly = true;
    for (QWidget* widget : widgets)
        buttonsOnly = buttonsOnly && qobject_cast<QAbstractButton*>(widget);
    if (buttonsOnly) return 2;
    for (QWidget* widget : widgets)
        for (QAbstractButton* b : widget->findChildren<QAbstractButton*>())
            if (!b->isCheckable()) return 1;
    return 0;
}

// The commands kept beside the scrolling content need more room along their line (a bottom
// row wider than the window can be, a column higher) than `room`, the window's room less what
// a main window has around its content: the line's other items go to the end of the content,
// where they scroll with the rest, the least of a command first (a group of choices or a
// list, then a group with push buttons, from the line's start) until the rest of the line
// fits; its buttons always stay in view. Once moved they stay there.
void makeRoomForCommands(QWidget& w, QSize room) {
    QWidget* host = formHost(w);
    QScrollArea* scroll = fittingScrollArea(w);
    if (!host || !scroll || !scroll->widget()) return;
    auto* holder = host->findChild<QBoxLayout*>(QString::fromLatin1(kCommandsLine));
    auto* form = qobject_cast<QBoxLayout*>(scroll->widget()->layout());
    if (!holder || !form || holder->count() == 0) return;
    const auto along = Qt::Orientation(holder->property(kAlong).toInt());
    QLayoutItem* kept = holder->itemAt(0);
    QLayout* line = kept->layout() ? kept->layout() : kept->widget() ? kept->widget()->layout() : nullptr;
    if (!line) return;
    if (host != &w && w.layout()) room -= w.layout()->totalMinimumSize() - host->minimumSizeHint();
    const auto fits = [&] {
        // The line keeps the sizes it last worked out until it is told: an item taken out of
        // it is gone from its need only once it is invalidated itself, not only its holder.
        line->invalidate();
        holder->invalidate();
        const QSize need = holder->minimumSize();
        return along == Qt::Horizontal ? need.width() <= room.width() : need.height() <= room.height();
    };
    QBoxLayout* moved = nullptr;
    for (int weight = 0; weight < 2 && !fits(); ++weight) {
        for (int i = 0; i < line->count() && !fits();) {
            QLayoutItem* item = line->itemAt(i);
            if (item->spacerItem() || commandWeight(item) != weight) {
                ++i;
                continue;
            }
            // Moved into the content, a control goes to another parent, which hides it until
            // the layout shows it later on its own; shown at once, it counts in the size the
            // window is fitted to now, rather than growing the window after it is shown.
            std::vector<QWidget*> shown;
            widgetsOf(item, shown);
            std::erase_if(shown, [](const QWidget* c) { return c->isHidden(); });
            line->takeAt(i);
            if (!moved) {
                moved = new QBoxLayout(along == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
                form->addLayout(moved);
                moved->addStretch();
            }
            // In the line's order, before the stretch that closes the moved line.
            const int at = moved->count() - 1;
            if (QLayout* l = item->layout()) {
                moved->insertLayout(at, l);
            } else if (QWidget* widget = item->widget()) {
                delete item;
                moved->insertWidget(at, widget);
            } else {
                delete item;
            }
            for (QWidget* c : shown) c->show();
        }
    }
}

QScrollArea* wrap(QWidget& w) {
    if (QScrollArea* done = fittingScrollArea(w)) return done;
    auto* main = qobject_cast<QMainWindow*>(&w);
    if (main && main->centralWidget() && main->centralWidget()->layout()) return wrapForm(*main->centralWidget());
    if (main) {
        // A central widget laid out by code: it scrolls whole.
        if (!main->centralWidget()) return nullptr;
        auto* area = new FittingScrollArea(main);
        QWidget* central = main->takeCentralWidget();
        area->setWidget(central);
        main->setCentralWidget(area);
        area->show();
        return area;
    }
    return wrapForm(w);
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
    // A window on the screen is not made smaller by the program (a page that needs less room
    // than the one before leaves the window as it is, as a form keeps its size): what the user
    // aims at stays where it is. A screen is fitted before its first map (while out of sight),
    // so where its form asks for more than the room, it opens within the room and scrolls.
    // What the window has past the room (a free area that shrank) is no reason to scroll.
    const QSize kept = w.property(kOnScreen).toBool() ? w.size().boundedTo(room) : QSize(0, 0);
    QScrollArea* scroll = fittingScrollArea(w);
    if (!scroll) {
        const bool lowEnough = honourHeightForWidth(w, room.height());
        const QSize size = (formSized ? formSize(w).expandedTo(kept) : w.size()).expandedTo(w.minimumSize());
        if (lowEnough && size.width() <= room.width() && size.height() <= room.height()) {
            if (size != w.size()) resizeWindow(w, size);
            return;
        }
        scroll = wrap(w);
        if (!scroll) return;
        formSized = true;
    }
    makeRoomForCommands(w, room);
    QSize size = formSized ? formSize(w) : w.size();
    if (formSized) {
        size = withScrollBars(*scroll, size, room).expandedTo(kept);
    }
    size = size.boundedTo(room).expandedTo(w.minimumSize());
    if (size != w.size()) resizeWindow(w, size);
}

// A window manager that frames a window as it maps it may leave it where it placed it
// rather than where the program last asked (a request that crossed the mapping), without a
// word: the program then holds a place the window is not at, and would never ask again. On
// an X server the window is asked once more for the place the program holds.
void askForHeldPlace(QWidget& w) {
    if (w.property(kUserPlaced).toBool()) return;
    const auto there = cornerOnServer(w);
    if (!there) return;
    const qreal scale = w.devicePixelRatioF();
    const QVariant kept = w.property(kHeldPlace);
    const QPoint asked = kept.isValid() ? kept.toPoint() : w.geometry().topLeft();
    if (near(asked, *there, scale)) return;
    const uint32_t place[] = {static_cast<uint32_t>(qRound(asked.x() * scale)),
                              static_cast<uint32_t>(qRound(asked.y() * scale))};
    xcb_connection_t* c = x11Connection();
    xcb_configure_window(c, static_cast<xcb_window_t>(w.winId()), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    xcb_flush(c);
}

// The window was placed before the window manager framed it, with the frame it was expected
// to get (expectFrame). Once the window system knows the real frame, a window whose frame is
// another (a window manager that did not say, and no other window to go by) is brought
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
        if (!placed(guard) || !handle || guard->property(kFramed).toBool()) return;
        const QMargins real = marginsOf(*guard);
        if (real.isNull()) return;
        guard->setProperty(kFramed, true);
        if (!frameless(*guard)) lastFrame() = real;
        // Placed with the frame it got: nothing to do.
        const QVariant expected = guard->property(kExpectedFrame);
        if (expected.isValid()) {
            const QMargins e = expected.value<QMargins>();
            if (std::abs(e.left() - real.left()) <= 1 && std::abs(e.top() - real.top()) <= 1 &&
                std::abs(e.right() - real.right()) <= 1 && std::abs(e.bottom() - real.bottom()) <= 1)
                return;
        }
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
        atom_ = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & ~0x80) {
        case XCB_CONFIGURE_NOTIFY:
            // What the window manager's trial framing did to a window the program has not
            // mapped yet (see askWindowManager): not the window's place and size, which are
            // the program's until the window is mapped.
            return unmappedAsked().count(reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window) > 0;
        case XCB_MAP_NOTIFY:
            unmappedAsked().erase(reinterpret_cast<const xcb_map_notify_event_t*>(event)->window);
            return false;
        case XCB_DESTROY_NOTIFY:
            unmappedAsked().erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
            return false;
        default:
            break;
        }
        if (atom_ == XCB_ATOM_NONE || (event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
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
    resizeWindow(w, size);
    w.setProperty(kGrowing, false);
    keepOnScreen(w);
}

// The window's place before it is mapped, for the size it has: centred on `centredOn` when
// that is given (see the Show event), inside the free area, and told to the window system as
// the program's.
void placeBeforeMap(QWidget& w) {
    w.setProperty(kSettling, true);
    const QRect centredOn = w.property(kCentredOn).toRect();
    if (!centredOn.isEmpty()) centre(w, centredOn);
    keepOnScreen(w);
    holdPlace(w);
    w.setProperty(kHeldPlace, w.geometry().topLeft());
    w.setProperty(kPlacedSize, w.size());
    w.setProperty(kSettling, false);
}

// The window's size and place before it is mapped, worked out with the frame it is expected
// to get: it appears at them.
void settleBeforeMap(QWidget& w, bool formSized) {
    w.setProperty(kSettling, true);
    // Fitted again once what the first fit changed is laid out (a form put in a scroll area
    // asks for its size anew): the size it is shown at is the one the window's settled layout
    // gives.
    for (int i = 0; i < 3; ++i) {
        const QSize before = w.size();
        fit(w, availableArea(w), formSized || fittingScrollArea(w));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (w.layout()) w.layout()->activate();
        if (w.size() == before) break;
    }
    placeBeforeMap(w);
}

class WindowPlacement : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window is first shown on the screen once the window manager has framed it.
        if (watched->isWindowType() && event->type() == QEvent::Expose) {
            auto* window = static_cast<QWindow*>(watched);
            if (window->isExposed())
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->windowHandle() == window && top->isVisible()) top->setProperty(kOnScreen, true);
            framedLater(window);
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
            w->setProperty(kOnScreen, QVariant());
            w->setProperty(kUserPlaced, QVariant());
            w->setProperty(kHeldPlace, QVariant());
            w->setProperty(kPlacedSize, QVariant());
            w->setProperty(kCentredOn, QVariant());
            break;
        case QEvent::Move:
            if (!w->isVisible() || !w->property(kHeldPlace).isValid()) break;
            // The program's own move of a window on the screen: the place it holds.
            if (!event->spontaneous()) {
                w->setProperty(kHeldPlace, w->geometry().topLeft());
                break;
            }
            // A window the user can see and reach: a move the window system tells of, where
            // the X server has the window now, is the user's (a drag by the title bar, which
            // the window manager carries out), and the place the window keeps from then on,
            // whatever its size does (one told late, a place passed on the way, is let be).
            if (w->property(kOnScreen).toBool()) {
                if (!onServerAt(*w)) break;
                const QPoint now = w->geometry().topLeft();
                if (now != w->property(kHeldPlace).toPoint()) w->setProperty(kUserPlaced, true);
                w->setProperty(kHeldPlace, now);
                w->setProperty(kWmPlaced, true);
                break;
            }
            // The first move the window system tells of once the window is framed: the window
            // manager's (one that places windows by its own rules whatever the program said,
            // or a passing place while it frames the window). The window is asked for the
            // program's place, if the X server has it elsewhere.
            if (w->property(kFramed).toBool() && !w->property(kWmPlaced).toBool()) {
                w->setProperty(kWmPlaced, true);
                QPointer<QWidget> guard(w);
                QTimer::singleShot(0, w, [guard] {
                    if (placed(guard)) askForHeldPlace(*guard);
                });
                break;
            }
            // Later moves are the user's, where the X server has the window there.
            if (w->property(kWmPlaced).toBool() && onServerAt(*w)) w->setProperty(kHeldPlace, w->geometry().topLeft());
            break;
        case QEvent::Show:
            // Before the window reaches the screen: it appears at its size, not first at
            // the form's and then smaller. A screen opened again takes its form's size again.
            // A window restored by the window system keeps the size it had. Its place is
            // settled too, with the frame it is to get: it appears where it stays.
            if (placed(w) && !event->spontaneous()) {
                expectFrame(*w);
                const bool formSized = !w->testAttribute(Qt::WA_Resized) || fittingScrollArea(*w);
                // A window that was never given a place is centred (a dialog over its
                // parent) rather than left to the window manager.
                QRect around;
                if (w->property(kCentred).toBool())
                    around = availableArea(*w);
                else if (!w->testAttribute(Qt::WA_Moved))
                    around = centreOf(*w);
                w->setProperty(kCentredOn, around);
                settleBeforeMap(*w, formSized);
            }
            settleLater(w, true, false);
            break;
        case QEvent::Resize:
            // A size the window system gives (the user's drag) stays; code asks for the
            // form's size (a page that needs more room, groups hidden or shown), except where
            // the window grows with its content (the other way its size stays). A size told
            // late, which the window no longer has, is let be.
            // A window that sizes itself as it is shown (a message box), before it is
            // mapped: placed again for that size.
            if (!event->spontaneous() && w->isVisible() && w->property(kHeldPlace).isValid() &&
                !w->property(kSettling).toBool() && w->windowHandle() && !w->windowHandle()->isExposed()) {
                placeBeforeMap(*w);
                break;
            }
            if (w->isVisible() && (!event->spontaneous() || sizeOnServer(*w)))
                settleLater(w, false, !event->spontaneous() && !w->property(kGrowing).toBool());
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
    // A window whose size is the one it was placed with stays where it is: it was shown at
    // its place (the Show settled it), and a window that is on the screen moves only when it
    // has grown past the free area.
    static void settleLater(QWidget* w, bool shown, bool formSized) {
        QPointer<QWidget> guard(w);
        QTimer::singleShot(0, w, [guard, shown, formSized] {
            if (!placed(guard)) return;
            // The size the program has is the window's (see sizeOnServer), or one code asked for.
            if (!formSized && !sizeOnServer(*guard)) return;
            fit(*guard, availableArea(*guard), formSized && fittingScrollArea(*guard));
            if (guard->size() == guard->property(kPlacedSize).toSize()) return;
            guard->setProperty(kPlacedSize, guard->size());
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
    const QWidget* host = formHost(window);
    for (const QWidget* in : {&window, host}) {
        if (!in) continue;
        for (auto* area : in->findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly))
            if (area->property(kFitting).toBool()) return area;
    }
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
