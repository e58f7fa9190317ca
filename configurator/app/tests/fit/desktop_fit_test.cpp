// The program's windows on a laptop's real desktop: an X server with a window manager that
// frames every window and a panel that takes its strip off the work area
// (scripts/tests/x_desktop.sh makes it and says so in TUNEDECK_TEST_DESKTOP). Each window
// must open with its whole frame, title bar included, inside the work area, and a screen's
// Stop and Close must be in view as it opens, without a scroll, and take a click sent
// through the X server there. A window's commands (its bottom row, its right-hand column,
// the main window's STOP and Exit) stay in view however its content is scrolled, on every
// road. Every window is mapped once, where it stays: watched from the X server, no frame
// moves or changes its size after it came on the screen.
#include "openers_fixture.h"

#include "app/real_screens.h"
#include "context/screen_ids.h"
#include "kit/placement.h"
#include "kit/screen.h"
#include "qtdialogs/helpwindow.h"
#include "qtdialogs/qtprovider.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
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
#include <map>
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
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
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

// What the X server tells of the framed windows (the root window's children), on a
// connection of its own, as a program watching the screen sees them: where each frame came
// on the screen and each later move or change of size by more than 4 pixels (a jump).
class FrameWatch {
public:
    FrameWatch() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, mask);
        drain();
        jumps.clear();
        maps.clear();
    }
    ~FrameWatch() { xcb_disconnect(c_); }
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    // Takes in everything the server has told until now (a round trip first).
    void drain() {
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            take(e);
            free(e);
        }
    }

    // The frame (the root's child) that holds the window.
    xcb_window_t frameOf(xcb_window_t w) const {
        for (int depth = 0; depth < 8; ++depth) {
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
                xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr), &std::free);
            if (!tree) return XCB_WINDOW_NONE;
            if (tree->parent == root_) return w;
            w = tree->parent;
        }
        return XCB_WINDOW_NONE;
    }

    // The window's frame is on the screen, as far as the server has told.
    bool mapped(xcb_window_t window) {
        drain();
        const auto f = frames_.find(frameOf(window));
        return f != frames_.end() && f->second.mapped;
    }

    // Each jump seen: the frame's name, from where to where.
    std::vector<std::string> jumps;
    // The frames that came on the screen, with where.
    std::vector<std::pair<xcb_window_t, QRect>> maps;

private:
    struct Frame {
        QRect at;
        bool mapped = false;
    };

    void take(const xcb_generic_event_t* e) {
        switch (e->response_type & ~0x80) {
        case XCB_CREATE_NOTIFY: {
            const auto* n = reinterpret_cast<const xcb_create_notify_event_t*>(e);
            if (n->parent == root_) frames_[n->window] = {QRect(n->x, n->y, n->width, n->height), false};
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            if (n->event != root_) break;
            Frame& f = frames_[n->window];
            const QRect now(n->x, n->y, n->width, n->height);
            auto far = [](int a, int b) { return std::abs(a - b) > 4; };
            if (f.mapped && (far(now.x(), f.at.x()) || far(now.y(), f.at.y()) || far(now.width(), f.at.width()) ||
                             far(now.height(), f.at.height())))
                jumps.push_back("frame " + std::to_string(n->window) + " from " + describe(f.at) + " to " +
                                describe(now));
            f.at = now;
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* n = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if (n->event != root_ || n->override_redirect) break;
            Frame& f = frames_[n->window];
            f.mapped = true;
            maps.emplace_back(n->window, f.at);
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* n = reinterpret_cast<const xcb_unmap_notify_event_t*>(e);
            if (n->event == root_) frames_[n->window].mapped = false;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* n = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
            if (n->event == root_) frames_.erase(n->window);
            break;
        }
        default:
            break;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::map<xcb_window_t, Frame> frames_;
};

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

    // In view as the window is scrolled now: within the window and, when the control is in
    // the part that scrolls, within the part in view.
    static bool inWindow(const QWidget& control) {
        if (!control.isVisible()) return false;
        const QWidget* window = control.window();
        const QRect whole(control.mapTo(window, QPoint(0, 0)), control.size());
        QRect shown = whole & window->rect();
        if (QScrollArea* area = kit::fittingScrollArea(*window); area && area->widget()->isAncestorOf(&control))
            shown &= QRect(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
        return shown == whole && QApplication::widgetAt(control.mapToGlobal(control.rect().center())) == &control;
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

// Every window's commands, wherever its form puts them (a screen's right-hand column: the
// scope's Stop of a manual move, its Stop and Close, a status screen's Stop and Close; the
// main window's STOP and Exit in its bottom row), on each road: in view as the window opens,
// still in view with the rest of the content scrolled to its far corner, and taking a click
// sent through the X server there. (The card road shows the SERCOS road's windows.)
TEST_F(DesktopFitTest, EveryWindowsCommandsStayInViewWhileTheRestScrollsAndTakeAClick) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool";
    struct Case {
        const char* road;
        int16_t controllerType;
        const ScreenId* id;  // null: the main window
        std::vector<const char*> keys;
    } const cases[] = {
        {"serial", kSerialDrive, nullptr, {"pbtStop", "pbtExit"}},
        {"serial", kSerialDrive, &ids::frmPCScope2, {"pbtManualStop", "pbtStop", "pbtExit"}},
        {"SERCOS", kSercosDrive, nullptr, {"pbtStop", "pbtExit"}},
        {"SERCOS", kSercosDrive, &ids::frmSercosStatus, {"pbtStop", "pbtExit"}},
        {"SERCOS", kSercosDrive, &ids::frmPCScope2, {"pbtManualStop", "pbtStop", "pbtExit"}},
        {"VLSC", kVlscAxis, nullptr, {"pbtStop", "pbtExit"}},
        {"VLSC", kVlscAxis, &ids::frmVLSCSercosStatus, {"pbtStop", "pbtExit"}},
        {"VLSC", kVlscAxis, &ids::frmPCScope2, {"pbtManualStop", "pbtStop", "pbtExit"}},
    };
    // The window's commands: in view unscrolled, in view with the rest scrolled to its far
    // corner, and each taking a click through the X server (the last one, Close or Exit,
    // closes the window).
    const auto check = [](QWidget& window, const std::vector<const char*>& names) {
        std::vector<QAbstractButton*> keys;
        for (const char* name : names) {
            auto* key = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
            ASSERT_NE(key, nullptr) << name;
            ASSERT_EQ(key->window(), &window) << name;
            keys.push_back(key);
        }
        for (QAbstractButton* key : keys)
            EXPECT_TRUE(testkit::eventually([&] { return inViewUnscrolled(*key); }))
                << key->objectName().toStdString() << " at "
                << describe(QRect(key->mapTo(&window, QPoint(0, 0)), key->size())) << " in a window of "
                << describe(window.geometry()) << ": " << whatIsAt(*key);
        if (QScrollArea* area = kit::fittingScrollArea(window)) {
            for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) bar->setValue(bar->maximum());
            for (QAbstractButton* key : keys) {
                EXPECT_FALSE(area->widget()->isAncestorOf(key)) << key->objectName().toStdString() << " scrolls";
                EXPECT_TRUE(testkit::eventually([&] { return inWindow(*key); }))
                    << key->objectName().toStdString() << " with the rest scrolled to its end: " << whatIsAt(*key);
            }
            for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) bar->setValue(0);
        }
        for (QAbstractButton* key : keys) {
            // (The scope's Stop of a manual move takes clicks while a move runs.)
            if (!key->isEnabled()) key->setEnabled(true);
            int clicks = 0;
            const auto counting = QObject::connect(key, &QAbstractButton::clicked, [&clicks] { ++clicks; });
            EXPECT_EQ(clickThroughServer(*key, [&] { return clicks > 0; }), "")
                << key->objectName().toStdString() << " took no click";
            QObject::disconnect(counting);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.road) + " road, " + (c.id ? c.id->qname().toStdString() : "main window"));
        prepare(c.controllerType, kOnLine);
        if (c.controllerType == kSerialDrive && !line) startLine();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        // The road's controls, as the main window shows them once it has the road's axis.
        w->SetupLayoutByKind();
        if (!c.id) {
            check(*w, c.keys);
            continue;
        }
        bool seen = false;
        testkit::onModalOnceUp<kit::Screen>(
            [&](kit::Screen* s) {
                seen = true;
                kit::whenLineFree(s, [&, s] {
                    check(*s, c.keys);
                    if (!testkit::eventually([&] { return !s->isVisible(); })) {
                        ADD_FAILURE() << "Close did not close it";
                        s->unload();
                    }
                });
            },
            w.get());
        w->openScreen(*c.id);
        EXPECT_TRUE(seen);
    }
}

// Every screen on each road, opened twice, and the main window: each is mapped once, at
// the place and size it keeps. Watched from the X server: once a frame is on the screen it
// neither moves nor changes its size by more than 4 pixels (the window manager was told the
// place is the program's, and the place was worked out with the frame it was to get).
TEST_F(DesktopFitTest, EveryWindowIsShownOnceWhereItStays) {
    FrameWatch watch;
    struct Road {
        const char* name;
        int16_t controllerType;
        ScreenId status;
    } const roads[] = {
        {"serial", kSerialDrive, ids::frmStatus},
        {"SERCOS", kSercosDrive, ids::frmSercosStatus},
        {"VLSC", kVlscAxis, ids::frmVLSCSercosStatus},
    };
    // Up as a user sees it, its activation done, where the program has it on the X server,
    // framed; then all the X server has told since taken in.
    const auto settled = [&](QWidget& window) {
        EXPECT_TRUE(testkit::eventually([&] {
            return window.isVisible() && settledOnServer(window) && !frameOnServer(window).isEmpty() &&
                   watch.mapped(xcb_window_t(window.winId()));
        })) << describe(window.geometry());
        // What the show set going (a page laid out, the frame learned) has run.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        watch.drain();
    };
    const auto expectShownOnce = [&](QWidget& window, const std::string& what) {
        const xcb_window_t frame = watch.frameOf(xcb_window_t(window.winId()));
        int mapped = 0;
        for (const auto& [f, at] : watch.maps) mapped += f == frame;
        std::string seenMaps;
        for (const auto& [f, at] : watch.maps) seenMaps += " " + std::to_string(f) + "@" + describe(at);
        EXPECT_EQ(mapped, 1) << what << " mapped " << mapped << " times; its frame " << frame << ", the main window's "
                             << watch.frameOf(xcb_window_t(w->winId())) << "; maps:" << seenMaps;
        for (const std::string& jump : watch.jumps) ADD_FAILURE() << what << ": " << jump;
        watch.jumps.clear();
        watch.maps.clear();
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(std::string(road.name) + " road");
        prepare(road.controllerType, kOnLine);
        if (road.controllerType == kSerialDrive && !line) startLine();
        watch.drain();
        watch.jumps.clear();
        watch.maps.clear();
        const bool wasUp = w->isVisible();
        if (!wasUp) w->SetupLayoutByKind();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        settled(*w);
        if (!wasUp) {
            expectShownOnce(*w, "main window");
            // A message box over it: centred on it, as Qt places a dialog, and shown there.
            QMessageBox box(QMessageBox::Question, QStringLiteral("Communication Settings"),
                            QStringLiteral("Would you like to Scan for drives?"), QMessageBox::Yes | QMessageBox::No,
                            w.get());
            box.open();
            settled(box);
            expectShownOnce(box, "message box");
            const QPoint boxMiddle = frameOnServer(box).center(), mainMiddle = frameOnServer(*w).center();
            EXPECT_LE(std::abs(boxMiddle.x() - mainMiddle.x()), 4) << describe(frameOnServer(box));
            EXPECT_LE(std::abs(boxMiddle.y() - mainMiddle.y()), 4) << describe(frameOnServer(box));
            box.reject();
            // The program's own box, whose one line is wider than Qt makes a box (the scope's
            // question on a VLSC axis): widened to its line before it is mapped, and neither
            // moved nor resized once it is on the screen.
            qtdialogs::QtProvider provider(QStringLiteral("VELTRA TUNEDECK"));
            bool wideSeen = false;
            testkit::onModalOnceUp<QMessageBox>(
                [&](QMessageBox* wide) {
                    wideSeen = true;
                    settled(*wide);
                    expectShownOnce(*wide, "a box wider than Qt makes one");
                    wide->reject();
                },
                w.get());
            dialogs::MessageBoxRequest wide;
            wide.text = "For tuning the VLSC you need to set the configuration mode to "
                        "2. Do you want set sys.conmode=2 now ?";
            wide.buttons = dialogs::Buttons::YesNo;
            wide.icon = dialogs::Icon::Information;
            provider.messageBox(wide);
            EXPECT_TRUE(wideSeen);
        }
        std::vector<ScreenId> screens = {
            ids::frmMotrCfg3, ids::frmFeedback,  ids::frmIO,       ids::frmDriveCfg, ids::frmOpmodeCfg,
            ids::frmCmdGen,   ids::frmVelocity,  ids::frmCurrent,  road.status,      ids::frmMonitor2,
            ids::frmTerminal, ids::frmEditor,    ids::frmPCScope2, ids::frmComSet,
        };
        // (The Operating Mode screen does not open for a SERCOS drive.)
        if (road.controllerType == kSercosDrive) std::erase(screens, ids::frmOpmodeCfg);
        for (int round = 0; round < 2; ++round) {
            for (const ScreenId& id : screens) {
                const std::string what = id.qname().toStdString() + (round ? ", opened again" : "");
                SCOPED_TRACE(what);
                watch.drain();
                watch.jumps.clear();
                watch.maps.clear();
                bool seen = false;
                testkit::onModalOnceUp<QDialog>(
                    [&](QDialog* s) {
                        seen = true;
                        const auto look = [&, s] {
                            settled(*s);
                            expectShownOnce(*s, what);
                            if (auto* screen = qobject_cast<kit::Screen*>(s)) {
                                if (!screen->unload()) s->reject();
                            } else {
                                s->reject();
                            }
                        };
                        kit::whenLineFree(s, look);
                    },
                    w.get());
                w->openScreen(id);
                EXPECT_TRUE(seen);
                // The main window stayed where it is.
                watch.drain();
                for (const std::string& jump : watch.jumps) ADD_FAILURE() << "after " << what << ": " << jump;
            }
        }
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
