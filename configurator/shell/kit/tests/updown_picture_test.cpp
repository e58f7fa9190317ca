// The up-down control with its buddy, the latching picture button and the busy pointers.
#include "kit/picturebutton.h"
#include "kit/pointer.h"
#include "kit/updown.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tunedeck::kit;

TEST(UpDown, ArrowsStepFromTheBuddysNumberWithinTheRange) {
    QLineEdit txt;
    UpDown upd;
    upd.setBuddy(&txt);
    upd.setRange(0, 100);
    upd.setIncrement(10);
    std::vector<std::string> log;
    // The value is read inside the handler, so the control must have stored the new one before it
    // runs Change.
    upd.Change = [&] { log.push_back("change " + std::to_string(upd.value())); };
    upd.UpClick = [&] { log.push_back("up"); };
    upd.DownClick = [&] { log.push_back("down"); };
    upd.MouseUp = [&] { log.push_back("release"); };
    struct Case {
        const char* typed;  // nullptr: leave the buddy as it is
        bool up;
        int32_t value;
        const char* shown;
    };
    // The cases run in order on one control, each starting from the value the last one left. "95"
    // plus 10 is 105, kept at 100; "3" less 10 is -7, kept at 0; the empty buddy then counts from
    // that 0 and gives 10.
    const Case cases[] = {
        {nullptr, true, 10, "10"},
        {"45", true, 55, "55"},   // the user's number is the base
        {"95", true, 100, "100"}, // kept at Max
        {nullptr, true, 100, "100"},
        {"3", false, 0, "0"},     // kept at Min
        {"", true, 10, "10"},     // an empty buddy: the control's own value
    };
    for (const auto& c : cases) {
        // Typing alone runs no Change; the number is taken up at the next arrow click.
        if (c.typed) txt.setText(QString::fromLatin1(c.typed));
        if (c.up)
            QTest::mouseClick(upd.upButton(), Qt::LeftButton);
        else
            QTest::mouseClick(upd.downButton(), Qt::LeftButton);
        EXPECT_EQ(upd.value(), c.value) << c.typed;
        EXPECT_EQ(txt.text().toStdString(), c.shown) << c.typed;
    }
    // The release comes after the click's Change and UpClick / DownClick.
    EXPECT_EQ(log, (std::vector<std::string>{"change 10", "up", "release", "change 55", "up", "release",
                                             "change 100", "up", "release", "up", "release", "change 0",
                                             "down", "release", "change 10", "up", "release"}));
}

TEST(UpDown, WrapAndValueFromCode) {
    QLineEdit txt;
    UpDown upd;
    upd.setBuddy(&txt);
    upd.setRange(1, 3);
    upd.setWrap(true);
    int changes = 0;
    upd.Change = [&] { ++changes; };
    // Setting the value from code both runs Change and writes the number to the buddy.
    upd.setValue(3);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(txt.text(), "3");
    upd.setValue(3);
    EXPECT_EQ(changes, 1) << "no change, no event";
    // With wrap on, a step beyond 3 lands on 1 instead of staying at the limit.
    upd.up();
    EXPECT_EQ(upd.value(), 1) << "wraps past Max";
    upd.down();
    EXPECT_EQ(upd.value(), 3) << "wraps past Min";
    // Wrapping applies to steps only: a value set from code is limited to the range, so 99 becomes
    // 3.
    upd.setValue(99);
    EXPECT_EQ(upd.value(), 3) << "clamped";
}

TEST(PictureButton, LatchesOnlyWhenTheScreenSaysSo) {
    PictureButton b(QIcon(), QStringLiteral("Record"));
    int clicks = 0;
    // The latch is changed here by the handler; the click by itself does not change it.
    b.Click = [&] {
        ++clicks;
        b.setLatched(!b.latched());
    };
    b.show();
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(b.latched());
    EXPECT_TRUE(b.isChecked()) << "drawn pressed in";
    // A plain checkable button would come up at this click. This one must stay down, because its
    // handler leaves the latch alone.
    b.Click = [&] { ++clicks; };  // a click that does not unlatch
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(b.latched());
    b.setLatched(false);
    EXPECT_EQ(clicks, 2) << "the latch from code runs nothing";
    EXPECT_FALSE(b.latched());
}

TEST(PictureButton, ValueFromCodeRunsClickOncePerChangeAndCaptionsBreakAtBars) {
    PictureButton b;
    int clicks = 0;
    b.Click = [&] { ++clicks; };
    // The second call changes nothing and runs no Click; going back to false is a change and runs
    // it again.
    b.setValue(true);
    b.setValue(true);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(b.value());
    b.setValue(false);
    EXPECT_EQ(clicks, 2);
    // The bar becomes a line break in the drawn text, while caption() returns the string as it was
    // set.
    b.setCaption(QStringLiteral("Move|Absolute"));
    EXPECT_EQ(b.text(), QStringLiteral("Move\nAbsolute"));
    EXPECT_EQ(b.caption(), QStringLiteral("Move|Absolute"));
}

TEST(Pointer, ArrowWithHourglassIsTheBusyCursor) {
    setMousePointer(MousePointer::ArrowHourglass);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // Qt keeps override cursors on a stack. The hourglass must replace the arrow's entry, not add
    // to it, or the single Default below would uncover the busy cursor instead of leaving none.
    setMousePointer(MousePointer::Hourglass);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    setMousePointer(MousePointer::Default);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
