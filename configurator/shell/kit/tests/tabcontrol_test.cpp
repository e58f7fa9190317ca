/*
 * Drives a four-page TabControl by mouse clicks, selectPage, setActivePage, presetPage and page
 * hiding, and compares the page it ends on with the handler calls logged on the way. Each test
 * builds its own Tabs, whose activate handler can refuse or redirect a move by writing to its page
 * argument. A pick by click or selectPage runs activate and then shown, while setActivePage and
 * hiding log nothing. A preset page waits for the first show and then takes the same route as a
 * pick.
 */
#include "kit/tabcontrol.h"

#include <QAbstractButton>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tunedeck::kit;

namespace {

// A tab control with the velocity screen's pages and a log of its events.
struct Tabs {
    TabControl tbp;
    std::vector<std::string> log;
    // The default -2 matches no page index and also differs from the -1 that means refusal, so an
    // untouched Tabs lets every activation through unchanged.
    int refuse = -2; // page whose activation is refused
    int redirectFrom = -2, redirectTo = -2;

    Tabs() {
        for (const char* caption : {"&Velocity Limits", "P&I Control", "P&DFF Control", "Pole Placement"})
            tbp.addPage(caption);
        // The page comes by reference: -1 written back refuses the move, another index redirects
        // it. The log entry is made first, so it holds the page asked for, not the answer.
        tbp.TabPageActivate = [this](int& page, int&) {
            log.push_back("activate " + std::to_string(page));
            if (page == refuse) page = -1;
            if (page == redirectFrom) page = redirectTo;
        };
        tbp.TabPageShown = [this](int page) { log.push_back("shown " + std::to_string(page)); };
    }
};

} // namespace

TEST(TabControl, UserPickRaisesActivateThenShown) {
    Tabs t;
    EXPECT_EQ(t.tbp.activePage(), 0);
    // No page was preset, so this show activates nothing; the log below holds the click's two
    // entries alone.
    t.tbp.show();
    QTest::mouseClick(t.tbp.tabButton(2), Qt::LeftButton);
    EXPECT_EQ(t.tbp.activePage(), 2);
    EXPECT_EQ(t.log, (std::vector<std::string>{"activate 2", "shown 2"}));
    EXPECT_TRUE(t.tbp.tabButton(2)->isChecked());
    EXPECT_FALSE(t.tbp.tabButton(0)->isChecked());
}

TEST(TabControl, ActivationRefusedKeepsThePage) {
    Tabs t;
    t.refuse = 3;
    // Starting from page 1 rather than the default 0 shows that a refusal returns to the page held
    // before, not to the first one.
    t.tbp.setActivePage(1);
    t.tbp.show();
    QTest::mouseClick(t.tbp.tabButton(3), Qt::LeftButton);
    EXPECT_EQ(t.tbp.activePage(), 1);
    EXPECT_EQ(t.log, (std::vector<std::string>{"activate 3"})) << "no page-shown after a refusal";
    EXPECT_TRUE(t.tbp.tabButton(1)->isChecked());
    EXPECT_FALSE(t.tbp.tabButton(3)->isChecked()) << "the clicked tab does not stay down";
    // This asks the handler again and would log a second "activate 3", so it stands after the log
    // check.
    EXPECT_FALSE(t.tbp.selectPage(3));
}

TEST(TabControl, ActivationMayNameAnotherPage) {
    Tabs t;
    t.redirectFrom = 1;
    t.redirectTo = 2;
    // True means that some page was activated, not that page 1 was: activate is asked about 1,
    // answers 2, and shown reports 2.
    EXPECT_TRUE(t.tbp.selectPage(1));
    EXPECT_EQ(t.tbp.activePage(), 2);
    EXPECT_EQ(t.log, (std::vector<std::string>{"activate 1", "shown 2"}));
}

TEST(TabControl, PresetFromCodeRaisesNothingAndRefusesHiddenPages) {
    Tabs t;
    EXPECT_TRUE(t.tbp.setActivePage(3));
    EXPECT_EQ(t.tbp.activePage(), 3);
    t.tbp.setPageHidden(1, true);
    // From here the log covers the three refused calls: hidden page 1 by both routes and index 7,
    // past the last page 3. Even selectPage turns the hidden page down before asking the handler.
    t.log.clear();
    EXPECT_FALSE(t.tbp.setActivePage(1));
    EXPECT_FALSE(t.tbp.setActivePage(7));
    EXPECT_FALSE(t.tbp.selectPage(1));
    EXPECT_EQ(t.tbp.activePage(), 3);
    EXPECT_TRUE(t.log.empty());
}

TEST(TabControl, HidingTheCurrentPageMovesToTheNextVisibleOneWithoutEvents) {
    Tabs t;
    t.tbp.setActivePage(1);
    t.tbp.setPageHidden(1, true);
    EXPECT_EQ(t.tbp.activePage(), 2);
    EXPECT_TRUE(t.log.empty()) << "moving off a hidden page raises no page events";
    // The last page hidden while current: back to the nearest visible one before it.
    t.log.clear();
    t.tbp.setActivePage(3);
    t.tbp.setPageHidden(2, true);
    EXPECT_TRUE(t.log.empty()) << "hiding another page raises nothing";
    t.refuse = 0; // such a move asks nobody
    // Nothing visible follows page 3, and going back passes hidden pages 2 and 1, so page 0 is
    // reached.
    t.tbp.setPageHidden(3, true);
    EXPECT_EQ(t.tbp.activePage(), 0);
    EXPECT_TRUE(t.log.empty());
    EXPECT_TRUE(t.tbp.pageHidden(3));
    // The control is not shown in this test, so isVisible would be false for every tab;
    // isVisibleTo tells the hidden one apart.
    EXPECT_FALSE(t.tbp.tabButton(3)->isVisibleTo(&t.tbp));
}

TEST(TabControl, PresetPageIsActivatedAtFirstShowAsAUserPick) {
    struct Case {
        int preset;
        int refuse;
        int expectedPage;
        std::vector<std::string> expectedLog;
    };
    // The last case presets the page that is already current: it is still activated and shown, so
    // the first show does not depend on a change of page.
    const Case cases[] = {
        {2, -2, 2, {"activate 2", "shown 2"}},
        {3, 3, 0, {"activate 3"}},  // refused: stays on the page it had
        {0, -2, 0, {"activate 0", "shown 0"}},
    };
    for (const auto& c : cases) {
        Tabs t;
        t.refuse = c.refuse;
        EXPECT_TRUE(t.tbp.presetPage(c.preset));
        EXPECT_TRUE(t.log.empty()) << "nothing before the control is shown";
        t.tbp.show();
        EXPECT_EQ(t.tbp.activePage(), c.expectedPage) << c.preset;
        EXPECT_EQ(t.log, c.expectedLog) << c.preset;
        t.log.clear();
        t.tbp.hide();
        t.tbp.show();
        EXPECT_TRUE(t.log.empty()) << "only the first show activates";
    }
}

TEST(TabControl, TabsPerRowArrangeTheVisibleTabs) {
    Tabs t;
    struct Case {
        int perRow;
        std::vector<int> hidden;
        std::vector<int> rows; // row of pages 0..3, -1 hidden
    } cases[] = {
        {4, {}, {0, 0, 0, 0}},
        {2, {}, {0, 0, 1, 1}},
        {3, {}, {0, 0, 0, 1}},
        {1, {}, {0, 1, 2, 3}},
        {2, {0}, {-1, 0, 0, 1}},
        {0, {}, {0, 1, 2, 3}}, // fewer than one counts as one
    };
    for (const auto& c : cases) {
        // One control serves all cases, so pages hidden by an earlier one are brought back first.
        // A hidden tab takes no place: with two per row and page 0 hidden, pages 1 and 2 fill row
        // 0 and page 3 starts row 1.
        for (int p = 0; p < 4; ++p) t.tbp.setPageHidden(p, false);
        for (int p : c.hidden) t.tbp.setPageHidden(p, true);
        t.tbp.setTabsPerRow(c.perRow);
        for (int p = 0; p < 4; ++p) EXPECT_EQ(t.tbp.tabRow(p), c.rows[p]) << "per row " << c.perRow << " page " << p;
    }
}

TEST(TabControl, CaptionsAndTabStop) {
    Tabs t;
    EXPECT_EQ(t.tbp.pageCaption(1), "P&I Control");
    t.tbp.setPageCaption(1, "Enc Type");
    EXPECT_EQ(t.tbp.pageCaption(1), "Enc Type");
    EXPECT_EQ(t.tbp.tabButton(1)->text(), "Enc Type");
    t.tbp.setTabStop(false);
    EXPECT_FALSE(t.tbp.tabStop());
    EXPECT_EQ(t.tbp.tabButton(0)->focusPolicy(), Qt::NoFocus);
    EXPECT_NE(t.tbp.page(0), nullptr);
    // Index 4 is one past the last page and gives null.
    EXPECT_EQ(t.tbp.page(4), nullptr);
}
