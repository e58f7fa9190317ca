#include "app/probe.h"

#include "app/main_window.h"
#include "bode/bode_mod1.h"
#include "context/screen_ids.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSaveFile>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>

namespace tunedeck::configurator {

namespace {

QByteArray local(const QString& s) { return s.toLocal8Bit(); }

// A box met on the way is said and closed.
bool closeBox(QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return false;
    std::fprintf(stderr, "vltdw32: probe closing \"%s\": %s\n", local(box->windowTitle()).constData(),
                 local(box->text().simplified()).constData());
    box->close();
    return true;
}

// Runs `look` on every tick of 50 ms while `open` (which shows a modal screen) runs.
void whileOpen(const std::function<void()>& open, const std::function<void(QTimer&)>& look) {
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] { look(timer); });
    timer.start();
    open();
    timer.stop();
}

// Lets the window system and the layouts settle (a picture for a person, not a test).
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

void probeStartup(frmTuneDeck3& window) {
    const std::string problem = Bode_Mod1::LibraryProblem();
    std::fprintf(stderr, "vltdw32: probe bode libraries: %s\n", problem.empty() ? "found" : problem.c_str());
    whileOpen([&] { window.runCommand(QStringLiteral("mnuMotor")); },
              [](QTimer& timer) {
                  QWidget* modal = QApplication::activeModalWidget();
                  if (!modal || closeBox(modal)) return;
                  if (modal->objectName() != QLatin1String("frmMotrCfg3")) return;
                  auto* families = modal->findChild<QComboBox*>(QStringLiteral("cboFamily"));
                  if (!families || families->count() == 0) return;
                  QStringList names;
                  for (int i = 0; i < families->count(); ++i) names << families->itemText(i);
                  std::fprintf(stderr, "vltdw32: probe motor families: %s\n",
                               local(names.join(QStringLiteral(", "))).constData());
                  timer.stop();
                  modal->close();
              });
    std::fprintf(stderr, "vltdw32: probe done\n");
}

void probeScreens(frmTuneDeck3& window, const QString& folder) {
    QDir().mkpath(folder);
    const ScreenId all[] = {ids::frmMotrCfg3, ids::frmFeedback, ids::frmIO, ids::frmDriveCfg, ids::frmOpmodeCfg,
                            ids::frmCmdInput, ids::frmCmdGen, ids::frmPosition, ids::frmVelocity,
                            ids::frmCurrent, ids::frmJerk, ids::frmVLMC, ids::frmStatus, ids::frmSercosStatus,
                            ids::frmTerminal, ids::frmEditor, ids::frmMonitor2, ids::frmPCScope2,
                            ids::frmLinCvt, ids::frmComSet, ids::frmComSet3, ids::frmNewVL};
    int shots = 0;
    auto picture = [&](const QString& name, QWidget* w) {
        settle(400);
        QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        const QRect frame = w->frameGeometry();
        const bool fits = area.contains(frame);
        const QString file = QStringLiteral("%1/%2-%3.png").arg(folder).arg(++shots, 2, 10, QLatin1Char('0')).arg(name);
        screen->grabWindow(0).save(file);
        std::fprintf(stderr, "vltdw32: probe screen %s: %dx%d at %d,%d %s (%s)\n", local(name).constData(),
                     frame.width(), frame.height(), frame.x(), frame.y(), fits ? "fits" : "PAST THE SCREEN",
                     local(file).constData());
    };
    // Boxes and other windows that a screen or one of its pages raises are pictured and
    // closed by a timer of their own (a timer's handler is not entered again while it runs,
    // and the pages are shown from inside one).
    ScreenId current = ids::frmMotrCfg3;
    bool inScreen = false;
    QTimer boxes;
    boxes.setInterval(50);
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !inScreen || modal->objectName() == current.qname()) return;
        picture(current.qname() + QStringLiteral("-") +
                    (modal->objectName().isEmpty() ? QStringLiteral("box") : modal->objectName()),
                modal);
        if (!closeBox(modal)) modal->close();
    });
    boxes.start();
    for (ScreenId id : all) {
        current = id;
        bool seen = false;
        inScreen = true;
        whileOpen([&] { window.openScreen(id); },
                  [&](QTimer& timer) {
                      QWidget* modal = QApplication::activeModalWidget();
                      if (!modal || seen || modal->objectName() != id.qname()) return;
                      // Pages are flipped as a person would: once the screen's own exchanges
                      // (its activation, a poll pass) have ended, not from inside their waits.
                      if (kit::communicationWaiting()) return;
                      seen = true;
                      timer.stop();
                      auto* screen = qobject_cast<kit::Screen*>(modal);
                      kit::TabControl* pages = screen ? screen->pageControl() : nullptr;
                      if (!pages || pages->pageCount() == 0) {
                          picture(id.qname(), modal);
                      } else {
                          for (int p = 0; p < pages->pageCount() && modal->isVisible(); ++p) {
                              pages->selectPage(p);
                              picture(id.qname() + QStringLiteral("-page%1").arg(p), modal);
                          }
                      }
                      if (modal->isVisible()) modal->close();
                  });
        inScreen = false;
        const QRect main = window.frameGeometry();
        std::fprintf(stderr, "vltdw32: probe main window after %s: %dx%d at %d,%d\n", local(id.qname()).constData(),
                     main.width(), main.height(), main.x(), main.y());
    }
    std::fprintf(stderr, "vltdw32: probe done\n");
}

namespace {

QString captionOf(const QWidget& w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(&w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(&w)) return l->text();
    if (auto* m = qobject_cast<const QMenu*>(&w)) return m->title();
    if (auto* c = qobject_cast<const QComboBox*>(&w)) return c->currentText();
    if (w.isWindow()) return w.windowTitle();
    return {};
}

QString flat(QString s) {
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return s;
}

class PlacesWatch : public QObject {
public:
    PlacesWatch(QObject& application, QString file) : QObject(&application), file_(std::move(file)) {
        timer_.setSingleShot(true);
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] { write(); });
        application.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        // A caption that changed (a list refilled, a label's value, a title) is repainted:
        // the file follows what the screen shows, not only where it shows it.
        case QEvent::Paint:
        case QEvent::WindowTitleChange:
            if (watched->isWidgetType() && !timer_.isActive()) timer_.start();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void write() {
        QSaveFile out(file_);
        if (!out.open(QIODevice::WriteOnly)) return;
        auto line = [&out](const QWidget& top, const QWidget* w) {
            const QWidget& c = w ? *w : top;
            const QPoint at = c.mapToGlobal(QPoint(0, 0));
            const QString text = QStringLiteral("%1\t%2\t%3\t%4\t%5 %6 %7 %8\n")
                                     .arg(top.objectName(), w ? w->objectName() : QStringLiteral("."),
                                          QString::fromLatin1(c.metaObject()->className()), flat(captionOf(c)))
                                     .arg(at.x())
                                     .arg(at.y())
                                     .arg(c.width())
                                     .arg(c.height());
            out.write(text.toUtf8());
        };
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // A screen kept out of sight for its first reads is not on the screen yet.
            const auto* screen = qobject_cast<const kit::Screen*>(top);
            if (!top->isVisible() || (screen && screen->outOfSight())) continue;
            line(*top, nullptr);
            for (QWidget* w : top->findChildren<QWidget*>())
                if (w->isVisible() && w->window() == top && (!w->objectName().isEmpty() || !captionOf(*w).isEmpty()))
                    line(*top, w);
            // A menu's items are no widgets: each visible one gets its own line, so a check
            // can aim at an item as the user does, with the pointer.
            if (auto* menu = qobject_cast<QMenu*>(top))
                for (QAction* a : menu->actions()) {
                    if (!a->isVisible()) continue;
                    const QRect r = menu->actionGeometry(a);
                    if (r.isEmpty()) continue;
                    const QPoint at = menu->mapToGlobal(r.topLeft());
                    out.write(QStringLiteral("%1\t%2\tQAction\t%3\t%4 %5 %6 %7\n")
                                  .arg(menu->objectName(), a->objectName(), flat(a->text()))
                                  .arg(at.x())
                                  .arg(at.y())
                                  .arg(r.width())
                                  .arg(r.height())
                                  .toUtf8());
                }
        }
        out.commit();
    }

    QString file_;
    QTimer timer_;
};

} // namespace

void traceMenuItems(frmTuneDeck3& window) {
    for (QAction* bar : window.mainMenuBar->actions())
        for (QAction* a : bar->menu()->actions()) {
            if (a->isSeparator() || a->menu()) continue;
            QObject::connect(a, &QAction::triggered, &window, [a] {
                std::fprintf(stderr, "vltdw32: menu item %s\n", local(a->objectName()).constData());
            });
        }
}

namespace {

// Connects each button to the trace as it is first polished (before it is first shown).
class ClickTrace : public QObject {
public:
    explicit ClickTrace(QObject& application) : QObject(&application) { application.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Polish) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || button->property("tunedeckClickTraced").toBool()) return false;
        button->setProperty("tunedeckClickTraced", true);
        connect(button, &QAbstractButton::clicked, this, [button] {
            std::fprintf(stderr, "vltdw32: clicked %s %s\n", local(button->window()->objectName()).constData(),
                         local(button->objectName()).constData());
        });
        return false;
    }
};

} // namespace

void traceButtonClicks(QObject& application) { new ClickTrace(application); }

void watchPlaces(QObject& application, const QString& file) {
    // Named now, before the start-up moves the working folder to the data folder: a relative
    // name is where the program was started from, as the person or script naming it meant.
    new PlacesWatch(application, QFileInfo(file).absoluteFilePath());
}

} // namespace tunedeck::configurator
