#include "kit/placement.h"

#include <QApplication>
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

#include <algorithm>

namespace tunedeck::kit {

namespace {

constexpr const char* kCentred = "tunedeckCentred";
constexpr const char* kFitting = "tunedeckFitting";
constexpr const char* kGrowing = "tunedeckGrowing";

// The outer size: the frame the window system gives once it is there, else the window's
// own size (no frame known yet).
QSize outerSize(const QWidget& w) {
    const QSize frame = w.frameGeometry().size();
    const QSize inner = w.size();
    return frame.width() >= inner.width() && frame.height() >= inner.height() ? frame : inner;
}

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

QMargins marginsOf(const QWidget& w) {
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

void centre(QWidget& w) {
    const QRect area = availableArea(w);
    const QSize outer = outerSize(w);
    // A window's position is that of its frame.
    w.move(std::max(area.x(), area.x() + (area.width() - outer.width()) / 2),
           std::max(area.y(), area.y() + (area.height() - outer.height()) / 2));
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

// Puts the window's content (a dialog's layout with its controls, a main window's central
// widget) into a scroll area that takes its place. The controls keep their names and stay
// in the same window, so they are found by name and keep their order of focus.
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
    form->setContentsMargins(form->contentsMargins());
    const auto children = w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // The layout moves with the controls it holds; the window has none after this.
    content->setLayout(form);
    // Controls the layout does not hold (placed by code) move along, keeping their places.
    for (QWidget* child : children)
        if (child != area && child->parentWidget() == &w && !child->isWindow() && !qobject_cast<QSizeGrip*>(child))
            child->setParent(content);
    area->setWidget(content);
    // The form's own limits were the window's; its content keeps them now.
    w.setMinimumSize(0, 0);
    w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    auto* outer = new QVBoxLayout(&w);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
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

// Fits the window into `area`: with its form's size (`formSized`: it opens, or code asked
// for the size its layout wants) or the size it has now (the user sized it).
void fit(QWidget& w, const QRect& area, bool formSized) {
    if (!w.isWindow() || sizesItself(w) || w.isMaximized() || w.isFullScreen()) return;
    if (!w.layout() && !qobject_cast<QMainWindow*>(&w)) return;
    const QMargins frame = frameMargins(w);
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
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
        // A scroll bar takes its share beside (below) content that is cut the other way.
        const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
        const QSize content = size;
        if (content.height() > room.height()) size.rwidth() += bar;
        if (content.width() > room.width() || size.width() > room.width()) size.rheight() += bar;
        if (content.height() <= room.height() && size.height() > room.height()) size.rwidth() += bar;
    }
    size = size.boundedTo(room).expandedTo(w.minimumSize());
    if (size != w.size()) w.resize(size);
}

// The window's content asks for more than it did (`grown`: across, down or both): the window
// takes the form's size that way, as far as the room allows, and keeps the size it has (the
// user's drag) the other way and where it is larger already.
void growToContent(QWidget& w, Qt::Orientations grown) {
    QScrollArea* scroll = fittingScrollArea(w);
    if (!placed(&w) || !scroll || sizesItself(w)) return;
    const QRect area = availableArea(w);
    const QMargins frame = frameMargins(w);
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    if (room.width() <= 0 || room.height() <= 0) return;
    // A scroll bar takes its share beside (below) content that is cut the other way, as fit has it.
    const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    const QSize content = formSize(w);
    QSize want = content;
    if (content.height() > room.height()) want.rwidth() += bar;
    if (content.width() > room.width() || want.width() > room.width()) want.rheight() += bar;
    if (content.height() <= room.height() && want.height() > room.height()) want.rwidth() += bar;
    want = want.boundedTo(room);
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
        if (!watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow()) return false;
        switch (event->type()) {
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
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

void setDialogFrame(QWidget& dialog) {
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
}

void markCentred(QWidget& form) { form.setProperty(kCentred, true); }

void keepOnScreen(QWidget& window) {
    if (window.isMaximized() || window.isFullScreen()) return;
    const QRect area = availableArea(window);
    const QRect frame(window.frameGeometry().topLeft(), outerSize(window));
    int x = frame.x(), y = frame.y();
    if (frame.right() > area.right()) x = area.right() + 1 - frame.width();
    if (frame.bottom() > area.bottom()) y = area.bottom() + 1 - frame.height();
    if (x < area.x()) x = area.x();
    if (y < area.y()) y = area.y();
    if (x != frame.x() || y != frame.y()) window.move(x, y);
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
}

} // namespace tunedeck::kit
