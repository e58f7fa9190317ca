// Where the program's windows come up: a centred form centred at the size it has once
// shown, a window kept on its screen when it grows, and the frame of a screen (a dialog
// with a close box, no minimise or maximise box).
#include "kit/forms.h"
#include "kit/placement.h"
#include "kit/screen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tunedeck::kit;

namespace {

QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Installed once for the whole test program, as the program does.
void ensurePlacement() {
    static bool installed = false;
    if (!installed) installWindowPlacement(*QApplication::instance());
    installed = true;
}

} // namespace

TEST(WindowPlacement, ScreensHaveACloseBoxAndNoMinimiseOrMaximiseBox) {
    Screen screen;
    const Qt::WindowFlags f = screen.windowFlags();
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(f & Qt::WindowTitleHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(screen.isModal());
}

TEST(WindowPlacement, CentredFormIsCentredAtTheSizeItIsShownWith) {
    ensurePlacement();
    QWidget form(nullptr, Qt::Dialog);
    form.resize(200, 100);
    CenterForm(form);
    // The layout needs more room than the designer size: the form grows when shown.
    auto* box = new QVBoxLayout(&form);
    auto* body = new QWidget;
    body->setMinimumSize(area().width() / 2, area().height() / 2);
    box->addWidget(body);
    form.show();
    const QRect a = area();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QRect g = form.frameGeometry();
        return g.width() >= a.width() / 2 && std::abs(g.center().x() - a.center().x()) <= 1 &&
               std::abs(g.center().y() - a.center().y()) <= 1;
    })) << "at " << form.frameGeometry().x() << "," << form.frameGeometry().y() << " size "
        << form.frameGeometry().width() << "x" << form.frameGeometry().height();
}

TEST(WindowPlacement, WindowThatGrowsPastTheScreenIsMovedBackInside) {
    ensurePlacement();
    const QRect a = area();
    QWidget w(nullptr, Qt::Dialog);
    w.resize(a.width() / 4, a.height() / 4);
    w.move(a.right() - a.width() / 4 - 10, a.bottom() - a.height() / 4 - 10);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // A page that needs more room: the window widens past the right and bottom edges.
    w.resize(a.width() / 2, a.height() / 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.contains(w.frameGeometry()); }))
        << "at " << w.frameGeometry().x() << "," << w.frameGeometry().y();
    // A window larger than the screen keeps its top left corner on it.
    w.resize(a.width() + 100, a.height() + 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry().topLeft() == a.topLeft(); }));
}
