// Every tool screen and the main window on the screens laptops have: run on the offscreen
// platform with a screen and Qt's scale factor that make a logical screen of 1280x720,
// 960x540 or 1920x1080 (CMake registers the cases once per screen). Each screen is opened
// through the main window's opener against a simulated serial drive and must come up within
// the screen's free area, with its Stop and Close keys reachable (scrolled to when its
// content scrolls) and no wrapped text cut; Close is then clicked. A screen with pages keeps
// its size through them.
#include "openers_fixture.h"

#include "app/real_screens.h"
#include "context/screen_ids.h"
#include "kit/placement.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"
#include "kit/uiform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

void ensurePlacement() {
    static bool installed = false;
    if (!installed) kit::installWindowPlacement(*QApplication::instance());
    installed = true;
}

std::string describe(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

// Fully shown: within its window, and within the part of the window's content that shows
// when the content scrolls.
bool fullyShown(const QWidget& w) {
    if (!w.isVisible()) return false;
    QWidget* window = w.window();
    const QRect whole(w.mapTo(window, QPoint(0, 0)), w.size());
    QRect shown = whole & window->rect();
    if (QScrollArea* area = kit::fittingScrollArea(*window); area && area->widget()->isAncestorOf(&w))
        shown &= QRect(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
    return shown == whole;
}

// What a user of this window must be able to see and reach.
void expectUsable(QWidget& window, std::initializer_list<const char*> keys) {
    const QRect area = window.screen()->availableGeometry();
    SCOPED_TRACE("screen's free area " + describe(area));
    EXPECT_TRUE(testkit::eventually([&] { return area.contains(window.frameGeometry()); }))
        << "window " << describe(window.frameGeometry());
    for (const char* name : keys) {
        auto* key = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(key, nullptr) << name;
        kit::scrollIntoView(*key);
        EXPECT_TRUE(testkit::eventually([&] { return fullyShown(*key); }))
            << name << " at " << describe(QRect(key->mapTo(&window, QPoint(0, 0)), key->size())) << " in a window of "
            << describe(window.geometry())
            << (kit::fittingScrollArea(window) ? " whose view is " + describe(kit::fittingScrollArea(window)->viewport()->geometry()) : std::string(" (no scrolling)"));
    }
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->wordWrap() && label->isVisible() && !label->text().isEmpty())
            EXPECT_TRUE(kit::textFits(*label)) << label->objectName().toStdString() << " has " << label->height()
                                               << " of " << label->heightForWidth(label->width());
}

// Within the window's width as it stands, no horizontal scrolling asked: the control's
// columns lie inside the part of the window's content that shows.
bool withinWidth(const QWidget& w) {
    QWidget* window = w.window();
    const int left = w.mapTo(window, QPoint(0, 0)).x();
    int shownLeft = 0, shownRight = window->width();
    // (A control of the bottom row, which stays below the part that scrolls, is shown across
    // the window's whole width.)
    if (QScrollArea* area = kit::fittingScrollArea(*window); area && area->widget()->isAncestorOf(&w)) {
        if (area->horizontalScrollBar()->isVisible() || area->horizontalScrollBar()->value() != 0) return false;
        shownLeft = area->viewport()->mapTo(window, QPoint(0, 0)).x();
        shownRight = shownLeft + area->viewport()->width();
    }
    return left >= shownLeft && left + w.width() <= shownRight;
}

class ScreensFitTest : public RealScreensOpenersTest {};

TEST_F(ScreensFitTest, EveryScreenOpensWithinTheRoomWithStopAndCloseReachable) {
    ensurePlacement();
    prepare(kSerialDrive, kOnLine);
    startLine();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    {
        SCOPED_TRACE("main window");
        expectUsable(*w, {});
    }
    struct Case {
        ScreenId id;
        const char* stop;
        const char* close;
    } cases[] = {
        {ids::frmMotrCfg3, "pbtStop", "pbtExit"},   {ids::frmFeedback, "pbtStop", "pbtExit"},
        {ids::frmIO, "pbtStop", "pbtExit"},         {ids::frmDriveCfg, "pbtStop", "pbtExit"},
        {ids::frmOpmodeCfg, "pbtStop", "pbtExit"},
        {ids::frmCmdGen, "pbtStop", "pbtExit"},
        {ids::frmVelocity, "pbtStop", "pbtExit"},   {ids::frmCurrent, "pbtStop", "pbtExit"},
        {ids::frmMonitor2, "pbtStop", "pbtExit"},
        {ids::frmTerminal, "pbtStop", "pbtExit"},   {ids::frmEditor, "pbtStop", "pbtExit"},
        {ids::frmPCScope2, "pbtStop", "pbtExit"},
        // Last: it opens only in the analog modes, which the drive is put in first.
        {ids::frmCmdInput, "pbtStop", "pbtExit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.qname().toStdString());
        if (c.id == ids::frmCmdInput) line->drive(5).preset("OPMODE", "1");
        bool seen = false;
        testkit::onModalOnceUp<kit::Screen>(
            [&](kit::Screen* s) {
                seen = true;
                // As a user would look and click: from the event loop, once no exchange waits
                // (a timer may fire inside a communication wait, which holds the user's input).
                kit::whenLineFree(s, [&c, s] {
                    if (c.stop)
                        expectUsable(*s, {c.stop, c.close});
                    else
                        expectUsable(*s, {c.close});
                    auto* close = s->findChild<QAbstractButton*>(QString::fromLatin1(c.close));
                    if (close) QTest::mouseClick(close, Qt::LeftButton);
                    if (!testkit::eventually([&] { return !s->isVisible(); })) {
                        ADD_FAILURE() << "Close did not close it";
                        s->unload();
                    }
                });
            },
            w.get());
        w->openScreen(c.id);
        EXPECT_TRUE(seen) << "boxes: " << shown().size() << (shown().empty() ? "" : " " + shown().back().text);
    }
}

// Each screen with pages, opened through the main window against the simulated drive, keeps
// the size it came on the screen with through its pages, each shown by a click on its tab
// (its reads let finish), and the first again: what a page shows has its room from the start,
// so nothing the user aims at moves as the pages change.
TEST_F(ScreensFitTest, EveryScreenKeepsItsSizeThroughItsPages) {
    ensurePlacement();
    prepare(kSerialDrive, kOnLine);
    startLine();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    struct Case {
        ScreenId id;
        const char* opmode; // the drive's mode it needs (nullptr: any)
    } cases[] = {
        {ids::frmMotrCfg3, nullptr}, {ids::frmFeedback, nullptr}, {ids::frmIO, nullptr},
        {ids::frmDriveCfg, nullptr}, {ids::frmCmdGen, nullptr},   {ids::frmVelocity, nullptr},
        {ids::frmCurrent, nullptr},  {ids::frmStatus, nullptr},   {ids::frmPCScope2, nullptr},
        {ids::frmLinCvt, nullptr},   {ids::frmPosition, "8"},     {ids::frmCmdGen, "8"},
        // In an analog mode.
        {ids::frmCmdInput, "1"},
    };
    int pagesSeen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.qname().toStdString() + (c.opmode ? std::string(", OPMODE ") + c.opmode : std::string()));
        if (c.opmode) line->drive(5).preset("OPMODE", c.opmode);
        bool seen = false;
        testkit::onModalOnceUp<kit::Screen>(
            [&](kit::Screen* s) {
                seen = true;
                kit::whenLineFree(s, [&, s] {
                    // What the placement does with a layout's change runs from the event loop.
                    const auto settled = [] {
                        for (int i = 0; i < 5; ++i) {
                            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                            QCoreApplication::processEvents();
                        }
                    };
                    settled();
                    const QSize opened = s->size();
                    for (auto* tabs : s->findChildren<kit::TabControl*>()) {
                        const int first = tabs->activePage();
                        std::vector<int> order;
                        for (int i = 0; i < tabs->pageCount(); ++i)
                            if (i != first) order.push_back(i);
                        order.push_back(first);
                        for (int i : order) {
                            QAbstractButton* tab = tabs->tabButton(i);
                            if (!s->isVisible() || !tabs->isVisible() || tabs->pageHidden(i)) continue;
                            if (!tab || !tab->isVisible() || !tab->isEnabled() || tabs->activePage() == i) continue;
                            SCOPED_TRACE("page " + tabs->pageCaption(i).toStdString());
                            kit::scrollIntoView(*tab);
                            QTest::mouseClick(tab, Qt::LeftButton);
                            EXPECT_TRUE(testkit::eventually([] { return !kit::communicationWaiting(); }));
                            settled();
                            ++pagesSeen;
                            EXPECT_EQ(s->size(), opened) << "opened at " << describe(QRect(QPoint(), opened))
                                                         << ", now " << describe(s->geometry());
                        }
                    }
                    if (s->isVisible()) s->unload();
                });
            },
            w.get());
        w->openScreen(c.id);
        EXPECT_TRUE(seen) << "boxes: " << shown().size() << (shown().empty() ? "" : " " + shown().back().text);
        ASSERT_TRUE(testkit::eventually([] {
            if (QWidget* m = QApplication::activeModalWidget()) m->close();
            return QApplication::activeModalWidget() == nullptr && !kit::communicationWaiting();
        }));
    }
    // The pages gone through (more than 40 when this was written): the count guards the check
    // from passing on screens whose tabs never showed.
    EXPECT_GE(pagesSeen, 30);
}

// The I/O screen lays out its Drive I/O page for the kind of drive once it is up (a VLSC axis
// shows its J10 and J8 connectors and its digital output): on every road it is as wide as what
// that road shows, as far as the room allows. Where the room is wide enough nothing scrolls
// across: every tab and Close are in view (Close scrolled to when the window is lower than
// its content); where it is not, the window takes the room's whole width.
TEST_F(ScreensFitTest, TheIOScreenIsAsWideAsItsRoadsLayout) {
    ensurePlacement();
    struct Road {
        const char* name;
        int16_t controllerType;
    } roads[] = {{"VLSC axis", kVlscAxis}, {"SERCOS drive", kSercosDrive}, {"serial drive", kSerialDrive}};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        prepare(road.controllerType, kOnLine);
        if (road.controllerType == kSerialDrive) startLine();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        bool seen = false;
        testkit::onModalOnceUp<kit::Screen>(
            [&](kit::Screen* s) {
                seen = true;
                kit::whenLineFree(s, [s] {
                    auto* tabs = s->findChild<kit::TabControl*>(QStringLiteral("tbpIO"));
                    auto* close = s->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
                    auto* output = s->findChild<QWidget*>(QStringLiteral("fra3DOutput"));
                    ASSERT_TRUE(tabs && close && output);
                    const QRect area = s->screen()->availableGeometry();
                    SCOPED_TRACE("screen's free area " + describe(area));
                    auto view = [s] {
                        QScrollArea* a = kit::fittingScrollArea(*s);
                        return "window " + describe(s->frameGeometry()) +
                               (a ? ", its view " + describe(a->viewport()->geometry()) + " of content " +
                                        describe(a->widget()->geometry())
                                  : std::string(" (no scrolling)"));
                    };
                    EXPECT_TRUE(testkit::eventually([&] { return area.contains(s->frameGeometry()); })) << view();
                    // Narrower than its content only when the room is: then it takes all of it.
                    const auto scrollsAcross = [s] {
                        QScrollArea* a = kit::fittingScrollArea(*s);
                        return a && a->horizontalScrollBar()->isVisible();
                    };
                    EXPECT_TRUE(testkit::eventually([&] {
                        return !scrollsAcross() ? withinWidth(*output) : s->frameGeometry().width() >= area.width();
                    })) << "the output group at "
                        << describe(QRect(output->mapTo(s, QPoint(0, 0)), output->size())) << " in " << view();
                    const bool across = scrollsAcross();
                    for (int i = 0; i < tabs->pageCount(); ++i) {
                        if (tabs->pageHidden(i) || across) continue;
                        EXPECT_TRUE(fullyShown(*tabs->tabButton(i)))
                            << "tab " << tabs->pageCaption(i).toStdString() << " in " << view();
                    }
                    kit::scrollIntoView(*close);
                    EXPECT_TRUE(testkit::eventually([&] { return fullyShown(*close) && (across || withinWidth(*close)); }))
                        << "Close at " << describe(QRect(close->mapTo(s, QPoint(0, 0)), close->size())) << " in "
                        << view();
                    QTest::mouseClick(close, Qt::LeftButton);
                    if (!testkit::eventually([&] { return !s->isVisible(); })) {
                        ADD_FAILURE() << "Close did not close it";
                        s->unload();
                    }
                });
            },
            w.get());
        w->openScreen(ids::frmIO);
        EXPECT_TRUE(seen) << "boxes: " << shown().size() << (shown().empty() ? "" : " " + shown().back().text);
    }
}

} // namespace
} // namespace tunedeck::configurator::test
