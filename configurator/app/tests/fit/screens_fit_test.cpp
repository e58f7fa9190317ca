// Every tool screen and the main window on the screens laptops have: run on the offscreen
// platform with a screen and Qt's scale factor that make a logical screen of 1280x720,
// 960x540 or 1920x1080 (CMake registers the cases once per screen). Each screen is opened
// through the main window's opener against a simulated serial drive and must come up within
// the screen's free area, with its Stop and Close keys reachable (scrolled to when its
// content scrolls) and no wrapped text cut; Close is then clicked.
#include "openers_fixture.h"

#include "app/real_screens.h"
#include "context/screen_ids.h"
#include "kit/placement.h"
#include "kit/screen.h"
#include "kit/uiform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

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

} // namespace
} // namespace tunedeck::configurator::test
