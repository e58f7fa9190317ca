// The program's windows on a laptop's real desktop: an X server with a window manager that
// frames every window and a panel that takes its strip off the work area
// (scripts/tests/x_desktop.sh makes it and says so in TUNEDECK_TEST_DESKTOP). Each window
// must open with its whole frame, title bar included, inside the work area, and a screen's
// Stop and Close must be in view as it opens, without a scroll, and take a click sent
// through the X server there.
#include "openers_fixture.h"

#include "app/real_screens.h"
#include "context/screen_ids.h"
#include "kit/placement.h"
#include "kit/screen.h"
#include "qtdialogs/helpwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

std::string describe(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

xcb_connection_t* server() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atomNamed(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(server(), xcb_intern_atom(server(), 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : XCB_ATOM_NONE;
}

// A property of 32-bit numbers, as the X server holds it.
std::vector<uint32_t> numbers(xcb_window_t window, const char* name) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
        xcb_get_property_reply(server(),
                               xcb_get_property(server(), 0, window, atomNamed(name), XCB_ATOM_CARDINAL, 0, 64),
                               nullptr),
        &std::free);
    if (!r || r->format != 32) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return {v, v + xcb_get_property_value_length(r.get()) / 4};
}

xcb_window_t rootWindow() { return xcb_setup_roots_iterator(xcb_get_setup(server())).data->root; }

// The work area the window manager gives, in the screen's pixels.
QRect workArea() {
    const auto v = numbers(rootWindow(), "_NET_WORKAREA");
    return v.size() >= 4 ? QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3])) : QRect();
}

// The window's frame on the screen as the X server holds it: the window's own place and
// size, and the frame's extents the window manager put on it. Empty while it has none.
// The window's own place and size on the X server, or an empty rectangle.
QRect windowOnServer(const QWidget& window) {
    const auto id = xcb_window_t(window.winId());
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(server(), xcb_get_geometry(server(), id), nullptr), &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
        xcb_translate_coordinates_reply(server(), xcb_translate_coordinates(server(), id, rootWindow(), 0, 0),
                                        nullptr),
        &std::free);
    return g && at ? QRect(at->dst_x, at->dst_y, g->width, g->height) : QRect();
}

// Where the program has the window is where the X server has it (a move or resize the
// program asked for has been carried out), to a pixel of rounding: what the program sees of
// its controls is what the screen shows.
bool settledOnServer(const QWidget& window) {
    const QRect there = windowOnServer(window);
    const qreal scale = window.devicePixelRatioF();
    const QRect here = window.geometry();
    auto near = [](double a, int b) { return std::abs(a - b) <= 2; };
    return near(here.x() * scale, there.x()) && near(here.y() * scale, there.y()) &&
           near(here.width() * scale, there.width()) && near(here.height() * scale, there.height());
}

QRect frameOnServer(const QWidget& window) {
    const auto extents = numbers(xcb_window_t(window.winId()), "_NET_FRAME_EXTENTS");
    const QRect own = windowOnServer(window);
    if (extents.size() != 4 || own.isEmpty()) return {};
    return own.marginsAdded(QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3])));
}

class DesktopFitTest : public RealScreensOpenersTest {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("TUNEDECK_TEST_DESKTOP") || !server())
            GTEST_SKIP() << "runs on the desktop scripts/tests/x_desktop.sh makes";
        RealScreensOpenersTest::SetUp();
        static bool installed = false;
        if (!installed) kit::installWindowPlacement(*QApplication::instance());
        installed = true;
    }

    // The window manager has framed the window and the frame lies inside the work area, in
    // the screen's own pixels, as the X server holds them.
    static void expectFramedInside(QWidget& window) {
        const QRect area = workArea();
        SCOPED_TRACE("work area " + describe(area));
        const bool inside = testkit::eventually([&] {
            const QRect frame = frameOnServer(window);
            return !frame.isEmpty() && area.contains(frame);
        });
        EXPECT_TRUE(inside) << "frame " << describe(frameOnServer(window)) << " (the program has the window at "
                            << describe(window.geometry()) << ")";
    }

    // Shown as the window opened, no scroll needed: within the window and, when the control
    // is in the part that scrolls, within the part in view at the scroll's start.
    static bool inViewUnscrolled(const QWidget& control) {
        if (!control.isVisible()) return false;
        const QWidget* window = control.window();
        const QRect whole(control.mapTo(window, QPoint(0, 0)), control.size());
        QRect shown = whole & window->rect();
        if (QScrollArea* area = kit::fittingScrollArea(*window); area && area->widget()->isAncestorOf(&control)) {
            if (area->verticalScrollBar()->value() != 0 || area->horizontalScrollBar()->value() != 0) return false;
            shown &= QRect(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
        }
        return shown == whole && QApplication::widgetAt(control.mapToGlobal(control.rect().center())) == &control &&
               settledOnServer(*window);
    }

    // What is at the middle of the control as the program sees it, for a failure's message.
    static std::string whatIsAt(const QWidget& control) {
        const QPoint at = control.mapToGlobal(control.rect().center());
        const QWidget* there = QApplication::widgetAt(at);
        return "the middle " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " of a window at " +
               describe(control.window()->geometry()) + " (its frame on the X server " +
               describe(frameOnServer(*control.window())) + ") holds " +
               (there ? there->metaObject()->className() + std::string(" ") + there->objectName().toStdString()
                      : std::string("nothing"));
    }

    // A click at the middle of the control, sent through the X server as a user's is, until
    // `took` holds; empty when it did, else what went wrong. A window can still move or take
    // its final size after it came up (the window manager places it, a page shown resizes
    // it); a person would click again where the control is now, and so does this, a few
    // times.
    static std::string clickThroughServer(QWidget& control, const std::function<bool()>& took) {
        std::string why;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!testkit::eventually([&] { return inViewUnscrolled(control); }, std::chrono::seconds(10))) {
                why = "not in view: " + whatIsAt(control);
                continue;
            }
            const QPoint at = control.mapToGlobal(control.rect().center());
            const qreal scale = control.devicePixelRatioF();
            const QStringList args{QStringLiteral("mousemove"), QString::number(std::lround(at.x() * scale)),
                                   QString::number(std::lround(at.y() * scale)), QStringLiteral("click"),
                                   QStringLiteral("1")};
            if (QProcess::execute(QStringLiteral("xdotool"), args) != 0) return "xdotool failed";
            if (testkit::eventually(took, std::chrono::seconds(attempt == 2 ? 20 : 5))) return {};
            why = "clicked, nothing came of it: " + whatIsAt(control);
        }
        return why;
    }
};

TEST_F(DesktopFitTest, EveryScreenOpensFramedInsideTheWorkAreaWithStopAndCloseInView) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool";
    prepare(kSerialDrive, kOnLine);
    startLine();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    {
        SCOPED_TRACE("main window");
        expectFramedInside(*w);
    }
    const ScreenId screens[] = {
        ids::frmMotrCfg3, ids::frmFeedback, ids::frmIO,       ids::frmDriveCfg, ids::frmOpmodeCfg,
        ids::frmCmdGen,   ids::frmVelocity, ids::frmCurrent,  ids::frmMonitor2, ids::frmTerminal,
        ids::frmEditor,   ids::frmPCScope2,
        // Last: it opens only in the analog modes, which the drive is put in first.
        ids::frmCmdInput,
    };
    for (const ScreenId& id : screens) {
        SCOPED_TRACE(id.qname().toStdString());
        if (id == ids::frmCmdInput) line->drive(5).preset("OPMODE", "1");
        bool seen = false;
        testkit::onModalOnceUp<kit::Screen>(
            [&](kit::Screen* s) {
                seen = true;
                kit::whenLineFree(s, [s] {
                    expectFramedInside(*s);
                    auto* stop = s->findChild<QAbstractButton*>(QStringLiteral("pbtStop"));
                    auto* close = s->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
                    for (QAbstractButton* key : {stop, close}) {
                        ASSERT_NE(key, nullptr);
                        EXPECT_TRUE(testkit::eventually([&] { return inViewUnscrolled(*key); }))
                            << key->objectName().toStdString() << " at "
                            << describe(QRect(key->mapTo(s, QPoint(0, 0)), key->size())) << " in a window of "
                            << describe(s->geometry());
                    }
                    int stops = 0;
                    QObject::connect(stop, &QAbstractButton::clicked, s, [&stops] { ++stops; });
                    EXPECT_EQ(clickThroughServer(*stop, [&] { return stops > 0; }), "") << "Stop took no click";
                    const std::string closing = clickThroughServer(*close, [&] { return !s->isVisible(); });
                    if (closing.empty()) return;
                    ADD_FAILURE() << "Close did not close it: " << closing << "; the modal window is "
                                  << (QApplication::activeModalWidget()
                                          ? QApplication::activeModalWidget()->metaObject()->className()
                                          : "none");
                    s->unload();
                });
            },
            w.get());
        w->openScreen(id);
        EXPECT_TRUE(seen);
    }
}

TEST_F(DesktopFitTest, TheHelpWindowOpensFramedInsideTheWorkArea) {
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("page.htm"));
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><head><title>TUNEDECK Help - Drives</title></head><body><p>Drives</p></body></html>");
    file.close();
    qtdialogs::HelpWindow help;
    help.showPage(QUrl::fromLocalFile(page), QUrl::fromLocalFile(page));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    expectFramedInside(help);
}

} // namespace
} // namespace tunedeck::configurator::test
