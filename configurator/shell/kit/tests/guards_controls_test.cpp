/*
 * Checks when a control's handler runs: a value set from code or by user input runs Click or
 * Change once when something really changes, while a refused or unchanged value runs nothing. The
 * list, option and check box tests work on a GuardedWindow whose handlers append to `sent`, so its
 * contents show which handlers got past the guards and in what order. The remaining tests cover
 * the guards themselves, scroll bar ranges, sparse control arrays, and a label compared with a
 * plain QLabel.
 */
#include "kit/controls.h"
#include "kit/guards.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace tunedeck::kit;

namespace {

// A window with the original's guard: its handlers return at once while it is set.
struct GuardedWindow {
    // Declared first because members are initialised in declaration order and the controls below
    // take it as their parent. As parent it also deletes them, so nothing here does.
    QWidget form;
    // Non-zero means code is making the change; tests bind a ChangeGuard to it.
    int16_t mProgramChange = 0;
    ComboBox* cboPhase = new ComboBox(&form);
    ControlArray<OptionButton> optEnable;
    CheckBox* chkAuto = new CheckBox("Auto", &form);
    std::vector<std::string> sent;

    GuardedWindow() {
        // Item data equals position, so index 2 is sent as "sercos.phase=2".
        for (int i = 0; i < 5; ++i) cboPhase->addEntry(QString("Phase CP%1").arg(i), i);
        optEnable.add(0, new OptionButton("Disable", &form));
        optEnable.add(1, new OptionButton("Enable", &form));
        // The handler reads listIndex() itself, so the new selection must already be in place when
        // Click runs.
        cboPhase->Click = [this] {
            if (mProgramChange || eventsSuppressed()) return;
            sent.push_back("sercos.phase=" + std::to_string(cboPhase->itemData32(cboPhase->listIndex())));
        };
        // One handler serves the whole array and receives the member's index: 0 gives DIS, 1 gives
        // EN.
        optEnable.Click = [this](int index) {
            if (mProgramChange || eventsSuppressed()) return;
            sent.push_back(index ? "EN" : "DIS");
        };
        // Looks at mProgramChange alone, unlike the two handlers above; the guard test changes the
        // check box under a ChangeGuard.
        chkAuto->Click = [this] {
            if (mProgramChange) return;
            sent.push_back("AUTO=" + std::to_string(chkAuto->value()));
        };
    }
};

} // namespace

// The guard puts back the value it found, not zero. Here the flag goes 0, 1, -1, back to 1, then
// 0.
TEST(ChangeGuard, SetsAndRestoresIncludingNestingAndExceptions) {
    int16_t flag = 0;
    {
        ChangeGuard g(flag);
        EXPECT_EQ(flag, 1);
        {
            ChangeGuard inner(flag, int16_t(-1));
            EXPECT_EQ(flag, -1);
        }
        EXPECT_EQ(flag, 1) << "the inner guard must not clear the outer one";
    }
    EXPECT_EQ(flag, 0);
    // Unwinding destroys the guard before the catch block is entered, so a throwing handler cannot
    // leave the flag set.
    try {
        ChangeGuard g(flag);
        throw std::runtime_error("handler failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(flag, 0);
}

// This flag is shared by the whole test program, so a test that left it set would silence handlers
// in later ones.
TEST(ChangeGuard, ProgramWideSuppressFlag) {
    EXPECT_EQ(gSuppressEvents(), 0);
    {
        SuppressEvents s;
        EXPECT_EQ(gSuppressEvents(), -1);
        EXPECT_TRUE(eventsSuppressed());
    }
    EXPECT_FALSE(eventsSuppressed());
}

TEST(Controls, SettingAListSelectionFromCodeRunsClickOnce) {
    GuardedWindow w;
    EXPECT_EQ(w.cboPhase->listIndex(), -1) << "a filled list starts without a selection";
    // The result says whether the index is acceptable, not whether anything changed: repeating 2
    // below also returns true.
    EXPECT_TRUE(w.cboPhase->setListIndex(2));
    ASSERT_EQ(w.sent, (std::vector<std::string>{"sercos.phase=2"}));
    // The same entry again is no change: nothing runs.
    EXPECT_TRUE(w.cboPhase->setListIndex(2));
    EXPECT_EQ(w.sent.size(), 1u);
    // Out of range: refused, selection kept, nothing runs.
    EXPECT_FALSE(w.cboPhase->setListIndex(5));
    EXPECT_FALSE(w.cboPhase->setListIndex(-2));
    EXPECT_EQ(w.cboPhase->listIndex(), 2);
    EXPECT_EQ(w.sent.size(), 1u);
    // By item data: the first entry carrying it; none carrying it leaves the selection.
    EXPECT_TRUE(w.cboPhase->selectByData(4));
    EXPECT_FALSE(w.cboPhase->selectByData(9));
    EXPECT_EQ(w.cboPhase->listIndex(), 4);
    EXPECT_EQ(w.sent, (std::vector<std::string>{"sercos.phase=2", "sercos.phase=4"}));
}

// Suppression lives in the handlers, so the controls still take their new values while nothing is
// sent.
TEST(Controls, GuardsSuppressHandlersOfCodeChanges) {
    GuardedWindow w;
    {
        ChangeGuard g(w.mProgramChange);
        w.cboPhase->setListIndex(3);
        w.optEnable(1).setValue(true);
        w.chkAuto->setValue(1);
    }
    {
        SuppressEvents s;
        // The first block left entry 3 and option 1 selected, so both calls here are real changes;
        // without that, an empty `sent` would prove nothing about this guard.
        w.cboPhase->setListIndex(1);
        w.optEnable(0).setValue(true);
    }
    EXPECT_TRUE(w.sent.empty());
    EXPECT_EQ(w.cboPhase->listIndex(), 1);
    EXPECT_TRUE(w.optEnable(0).value());
    EXPECT_FALSE(w.optEnable(1).value());
    EXPECT_EQ(w.chkAuto->value(), 1);
}

TEST(Controls, OptionSelectedFromCodeRunsClickOnlyWhenNotYetSelected) {
    GuardedWindow w;
    // The cases share one window and run in order, so sentAfter is the accumulated list, not what
    // one step adds.
    struct Case {
        int select;
        std::vector<std::string> sentAfter;
    } cases[] = {
        {1, {"EN"}},
        {1, {"EN"}},        // already selected: nothing
        {0, {"EN", "DIS"}}, // the other one: its Click, and option 1 cleared
    };
    for (const auto& c : cases) {
        w.optEnable(c.select).setValue(true);
        EXPECT_EQ(w.sent, c.sentAfter) << "select " << c.select;
        EXPECT_TRUE(w.optEnable(c.select).value());
        // With two options, 1 - select is the other one.
        EXPECT_FALSE(w.optEnable(1 - c.select).value());
    }
    EXPECT_EQ(selectedIndex(w.optEnable), 0);
    // Value = False clears it, runs nothing, and leaves no option selected.
    w.optEnable(0).setValue(false);
    // -1 means no option is selected.
    EXPECT_EQ(selectedIndex(w.optEnable), -1);
    EXPECT_EQ(w.sent.size(), 2u);
}

TEST(Controls, UsersClickRunsTheSameHandlers) {
    GuardedWindow w;
    w.form.show();
    QTest::mouseClick(&w.optEnable(1), Qt::LeftButton);
    QTest::mouseClick(w.chkAuto, Qt::LeftButton);
    QTest::mouseClick(w.chkAuto, Qt::LeftButton);
    EXPECT_EQ(w.sent, (std::vector<std::string>{"EN", "AUTO=1", "AUTO=0"}));
    // A user's pick in the list with the keyboard.
    w.cboPhase->setListIndex(0);
    // Selecting entry 0 from code already sent "sercos.phase=0"; it is dropped so that what
    // follows comes from the key alone.
    w.sent.clear();
    QTest::keyClick(w.cboPhase, Qt::Key_Down);
    EXPECT_EQ(w.cboPhase->listIndex(), 1);
    EXPECT_EQ(w.sent, (std::vector<std::string>{"sercos.phase=1"}));
}

// Values 0 to 2 are taken and 3 is refused, leaving the 2 set before it.
TEST(Controls, CheckBoxValuesFromCode) {
    GuardedWindow w;
    EXPECT_TRUE(w.chkAuto->setValue(0)); // unchanged: nothing
    EXPECT_TRUE(w.chkAuto->setValue(2));
    EXPECT_FALSE(w.chkAuto->setValue(3));
    EXPECT_EQ(w.chkAuto->value(), 2);
    EXPECT_EQ(w.sent, (std::vector<std::string>{"AUTO=2"}));
}

TEST(Controls, ListBoxCodeAndUserSelection) {
    ListBox lst;
    int clicks = 0;
    lst.Click = [&] { ++clicks; };
    lst.addEntry("A", 10);
    lst.addEntry("B", 20);
    EXPECT_EQ(clicks, 0) << "filling runs nothing";
    EXPECT_EQ(lst.listIndex(), -1) << "and selects nothing";
    EXPECT_TRUE(lst.setListIndex(1));
    EXPECT_TRUE(lst.setListIndex(1));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(lst.selectByData(10));
    EXPECT_EQ(lst.listIndex(), 0);
    EXPECT_EQ(clicks, 2);
    // Entry 0 is selected at this point, so clearing removes a selection and still runs no Click.
    lst.clearList();
    EXPECT_EQ(clicks, 2);
}

TEST(ScrollBar, ValueFromCodeOutsideTheRangeLeavesTheBarAlone) {
    ScrollBar hsb;
    hsb.setVbRange(20, 1000);
    hsb.setVbValue(500);
    int changes = 0;
    // Attached after the starting value is set, so that setup is not counted.
    hsb.Change = [&] { ++changes; };
    struct Case {
        long value;
        bool taken;
        int barAfter;
        int changesAfter;
    } cases[] = {
        {1020, false, 500, 0}, // the drive's value beyond Max: bar unchanged, no Change
        {19, false, 500, 0},   // below Min
        {-5, false, 500, 0},
        {500, true, 500, 0},   // same value: no Change
        {1000, true, 1000, 1}, // Max itself is inside
        {20, true, 20, 2},
    };
    for (const auto& c : cases) {
        // An outside value is refused, not clamped: 1020 returns false and leaves the bar at 500
        // instead of moving it to 1000.
        EXPECT_EQ(hsb.setVbValue(c.value), c.taken) << c.value;
        EXPECT_EQ(hsb.vbValue(), c.barAfter) << c.value;
        EXPECT_EQ(changes, c.changesAfter) << c.value;
    }
}

TEST(ScrollBar, ReversedRangeAndRangeThatDropsTheValue) {
    ScrollBar vsb(Qt::Vertical);
    vsb.setVbRange(100, -100); // Min above Max: the bar runs the other way
    EXPECT_TRUE(vsb.setVbValue(-100));
    EXPECT_TRUE(vsb.setVbValue(100));
    EXPECT_FALSE(vsb.setVbValue(101));
    int changes = 0;
    vsb.Change = [&] { ++changes; };
    vsb.setVbMin(50);
    vsb.setVbMax(0); // 100 no longer fits: moved to 50, Change once
    // The range is now 50 down to 0. Unlike a value from code, which is refused, a value stranded
    // by a range change moves to the nearest end, and the two setters together run Change once.
    EXPECT_EQ(vsb.vbValue(), 50);
    EXPECT_EQ(changes, 1);
}

TEST(ScrollBar, UsersStepRunsChange) {
    ScrollBar hsb;
    hsb.setVbRange(0, 10);
    int changes = 0;
    hsb.Change = [&] { ++changes; };
    // Goes through the slider's own action path, as an arrow click does, instead of setVbValue.
    hsb.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(hsb.vbValue(), 1);
    EXPECT_EQ(changes, 1);
}

TEST(ControlArray, IndexesWithGapsAndMissingMembers) {
    QWidget form;
    ControlArray<CheckBox> chk;
    chk.add(0, new CheckBox("a", &form));
    chk.add(3, new CheckBox("b", &form));
    std::vector<int> clicked;
    // Set after the members were added, so they must find the array's handler when they fire, not
    // when they join.
    chk.Click = [&](int index) { clicked.push_back(index); };
    chk(3).setValue(1);
    chk(0).setValue(1);
    EXPECT_EQ(clicked, (std::vector<int>{3, 0}));
    EXPECT_EQ(chk.count(), 2);
    EXPECT_EQ(chk.lbound(), 0);
    // The bounds span four indexes but count() is 2, so a loop from lbound to ubound has to ask
    // contains() first.
    EXPECT_EQ(chk.ubound(), 3);
    EXPECT_EQ(chk.indexes(), (std::vector<int>{0, 3}));
    EXPECT_FALSE(chk.contains(1));
    // For a missing index the call operator throws, while at() returns null.
    EXPECT_THROW(chk(1), std::out_of_range);
    EXPECT_EQ(chk.at(1), nullptr);

    ControlArray<ScrollBar> hsb;
    hsb.add(2, new ScrollBar(Qt::Horizontal, &form));
    // No member has index -1, so this value surviving would mean the handler never ran.
    int changed = -1;
    hsb.Change = [&](int index) { changed = index; };
    hsb(2).setVbValue(7);
    EXPECT_EQ(changed, 2);
}

// A wrapping label answers every width as a plain wrapping label does, also after its text,
// font, margins or indent change between the questions.
TEST(Label, KeptHeightForWidthAnswersFollowTheLabelsChanges) {
    QWidget form;
    auto* kept = new Label(&form);
    auto* plain = new QLabel(&form);
    const auto same = [&](const char* when) {
        // Widths such as 90 and 40 come back after others, so an answer kept from an earlier
        // question is asked for again, and one kept across a change would differ from the plain
        // label's.
        for (int width : {40, 90, 160, 90, 300, 40, 90, 600, 160})
            EXPECT_EQ(kept->heightForWidth(width), plain->heightForWidth(width)) << when << " at " << width;
    };
    // The change is made through QLabel&, whose setters are not virtual. Label therefore has to
    // notice it by other means than setters of its own with the same names.
    const auto both = [&](const std::function<void(QLabel&)>& change) {
        change(*kept);
        change(*plain);
    };
    both([](QLabel& l) {
        l.setWordWrap(true);
        l.setText("The algorithm is not implemented in this version of drive firmware.");
    });
    same("first text");
    both([](QLabel& l) { l.setText("Short."); });
    same("shorter text");
    both([](QLabel& l) { l.setText("A longer guidance text that needs several lines at most of these widths, and more."); });
    same("longer text");
    both([](QLabel& l) {
        QFont f = l.font();
        f.setPointSize(f.pointSize() + 6);
        l.setFont(f);
    });
    same("larger font");
    both([](QLabel& l) { l.setContentsMargins(10, 4, 12, 4); });
    same("contents margins");
    both([](QLabel& l) { l.setIndent(20); });
    same("indent");
    both([](QLabel& l) { l.setMargin(6); });
    same("margin");
    both([](QLabel& l) { l.setWordWrap(false); });
    same("no wrap");
}
