/*
 * Checks the conversion between BGR numbers and QColor, the colours set on controls, and the mouse
 * pointer, which shows through the application's override cursor. The pointer is state shared by
 * the whole process, so the pointer tests leave the default behind them. An hourglass scope must
 * restore what it found, whether it is left by a return, by a throw or inside another scope.
 */
#include "kit/colors.h"
#include "kit/pointer.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace tunedeck::kit;

// Each value goes both ways, so a swap of bytes made in both directions is still caught by the
// expected parts: 0x00123456 has red 0x56 in its low byte, then green 0x34, then blue 0x12.
TEST(Colors, BgrValuesBecomeTheirColours) {
    struct Case {
        Bgr bgr;
        int r, g, b;
    } cases[] = {
        {0x0000FFFF, 255, 255, 0},   // &H0000FFFF: yellow
        {0x00C0C0C0, 192, 192, 192}, // light grey
        {0x000000FF, 255, 0, 0},     // red is in the low byte
        {0x00FF0000, 0, 0, 255},     // blue in the high one
        {0x00123456, 0x56, 0x34, 0x12},
        {0x00FFFFFF, 255, 255, 255},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        QColor q = bgrToColor(c.bgr);
        EXPECT_EQ(q, QColor(c.r, c.g, c.b)) << std::hex << c.bgr;
        EXPECT_EQ(colorToBgr(q), c.bgr) << std::hex << c.bgr;
    }
    EXPECT_EQ(RGB(255, 0, 0), 0x0000FFu);
    EXPECT_EQ(RGB(255, 255, 0), kYellow);
    EXPECT_EQ(RGB(0x56, 0x34, 0x12), 0x123456u);
    // With the top bit set the result is an invalid colour, not one made from the low bytes (15,
    // 0, 0).
    EXPECT_FALSE(bgrToColor(0x8000000F).isValid()) << "no RGB colour";
}

TEST(Colors, BackAndForeColourOfControls) {
    QLabel lbl("No Faults");
    QLineEdit txt;
    setBackColor(lbl, kRed);
    setForeColor(txt, kLightGrey);
    // The second setter must keep what the first one set: the box ends with both its text colour
    // and its background.
    setBackColor(txt, kWhite);
    EXPECT_EQ(backColor(lbl), kRed);
    EXPECT_EQ(foreColor(txt), kLightGrey);
    EXPECT_EQ(backColor(txt), kWhite);
    setBackColor(lbl, 0x80000005); // ignored
    EXPECT_EQ(backColor(lbl), kRed);
}

TEST(Pointer, HourglassRestoredOnEveryWayOut) {
    ASSERT_EQ(mousePointer(), MousePointer::Default);
    // The ASSERT macro needs a function that returns void, and it leaves only this lambda when it
    // fails.
    auto handler = [](bool fail) {
        HourglassPointer busy;
        EXPECT_EQ(mousePointer(), MousePointer::Hourglass);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        if (fail) throw std::runtime_error("drive gone");
    };
    handler(false);
    EXPECT_EQ(mousePointer(), MousePointer::Default);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_THROW(handler(true), std::runtime_error);
    EXPECT_EQ(mousePointer(), MousePointer::Default);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(Pointer, NestedHourglassAndExplicitSetting) {
    {
        HourglassPointer outer;
        {
            HourglassPointer inner;
        }
        EXPECT_EQ(mousePointer(), MousePointer::Hourglass) << "the inner scope keeps the outer's";
    }
    EXPECT_EQ(mousePointer(), MousePointer::Default);
    // A close request sets the hourglass and the opener restores the default pointer later.
    setMousePointer(MousePointer::Hourglass);
    // Set twice and reset once: settings are not counted. Qt's own stack of override cursors would
    // need one restore for each cursor pushed, so a push on every call would leave one behind
    // here.
    setMousePointer(MousePointer::Hourglass);
    setMousePointer(MousePointer::Default);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(Pointer, SpinBusyCursorTurns) {
    resetSpinBusyCursor();
    // Four shapes in turn, with the fifth call back at the first. The reset before them makes the
    // turn start at SizeNS whatever ran earlier.
    const MousePointer expected[] = {MousePointer::SizeNS, MousePointer::SizeNESW, MousePointer::SizeWE,
                                     MousePointer::SizeNWSE, MousePointer::SizeNS};
    const Qt::CursorShape shapes[] = {Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                                      Qt::SizeFDiagCursor, Qt::SizeVerCursor};
    for (int i = 0; i < 5; ++i) {
        SpinBusyCursor();
        EXPECT_EQ(mousePointer(), expected[i]) << i;
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), shapes[i]) << i;
    }
    setMousePointer(MousePointer::Default);
    resetSpinBusyCursor();
}
