// Wiring a screen: the registry opens a screen built from the context with its page preset,
// a screen open already is brought to the front rather than opened twice, and a service
// nobody wired fails loudly.
#include "context/screen_context.h"
#include "context/screen_registry.h"
#include "kit/tabcontrol.h"
#include "testkit/testkit.h"

#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace tunedeck::configurator {
namespace {

// A screen with two tab pages that, once shown, opens another screen and closes itself.
class frmPaged : public kit::Screen {
public:
    frmPaged(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx(context) {
        setObjectName(QStringLiteral("frmVelocity"));
        tbp = new kit::TabControl(this);
        tbp->addPage(QStringLiteral("Limits"));
        tbp->addPage(QStringLiteral("PI"));
        tbp->TabPageActivate = [this](int& page, int&) { log.push_back("activate " + std::to_string(page)); };
        tbp->TabPageShown = [this](int page) { log.push_back("shown " + std::to_string(page)); };
        setPageControl(tbp);
    }
    void Form_Activate() override {
        log.push_back("form activate");
        ctx.open(this, ids::frmStatus, 1);
        unload();
    }
    ScreenContext& ctx;
    kit::TabControl* tbp;
    static std::vector<std::string> log;
};
std::vector<std::string> frmPaged::log;

class ContextTest : public testkit::ScreenFixture {};

TEST_F(ContextTest, ARegisteredScreenOpensWithItsPagePresetActivatedAtFirstShow) {
    frmPaged::log.clear();
    registry.add<frmPaged>(ids::frmVelocity, ctx);
    EXPECT_TRUE(registry.plugged(ids::frmVelocity));
    ctx.open(nullptr, ids::frmVelocity, 1);
    EXPECT_EQ(frmPaged::log, (std::vector<std::string>{"activate 1", "shown 1", "form activate"}));
    EXPECT_EQ(openings(), (std::vector<testkit::Opening>{{QStringLiteral("frmVelocity"), 1},
                                                         {QStringLiteral("frmStatus"), 1}}));
    EXPECT_TRUE(kit::openScreens().empty());
}

// A screen that counts its copies and, once shown, runs what the test gives it.
class frmOnce : public kit::Screen {
public:
    frmOnce(ScreenContext&, QWidget* parent) : kit::Screen(parent) {
        setObjectName(QStringLiteral("frmMonitor2"));
        ++built;
    }
    void Form_Activate() override {
        if (onActivate) onActivate(*this);
    }
    static int built;
    static std::function<void(frmOnce&)> onActivate;
};
int frmOnce::built = 0;
std::function<void(frmOnce&)> frmOnce::onActivate;

// Its opener run again while it is up (twice, from the window under it and from the screen
// itself): the open screen comes to the front and stays the only one; one unload closes it,
// and the next opening opens it again.
TEST_F(ContextTest, AScreenOpenAlreadyComesToTheFrontInsteadOfASecondCopy) {
    frmOnce::built = 0;
    registry.add<frmOnce>(ids::frmMonitor2, ctx);
    QWidget under;
    under.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&under));
    bool reopened = false;
    bool frontAfter = false;
    frmOnce::onActivate = [&](frmOnce& s) {
        under.activateWindow();
        ctx.open(&under, ids::frmMonitor2);
        ctx.open(&s, ids::frmMonitor2, 1);
        reopened = true;
        frontAfter = QTest::qWaitForWindowActive(&s) && s.isVisible() && s.isLoaded();
        s.unload();
    };
    ctx.open(&under, ids::frmMonitor2);
    EXPECT_TRUE(reopened);
    EXPECT_EQ(frmOnce::built, 1) << "one copy";
    EXPECT_TRUE(frontAfter) << "the open one is the active window";
    EXPECT_EQ(openings(), (std::vector<testkit::Opening>{{QStringLiteral("frmMonitor2"), kNoPagePreset}}));
    EXPECT_TRUE(kit::openScreens().empty()) << "one unload closed it";

    frmOnce::onActivate = [](frmOnce& s) { s.unload(); };
    ctx.open(&under, ids::frmMonitor2);
    EXPECT_EQ(frmOnce::built, 2) << "closed, it opens again";
    frmOnce::onActivate = {};
}

TEST_F(ContextTest, AnUnwiredServiceFailsLoudlyAndNamesItself) {
    expectUnwired = true;
    bool threw = false;
    try {
        ctx.shell.mainDeviceList();
    } catch (const kit::UnwiredService& e) {
        threw = true;
        EXPECT_EQ(e.service(), "mainDeviceList");
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(unwired, (std::vector<std::string>{"mainDeviceList"}));
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0], "service not wired: mainDeviceList");
    // The busy pointer and the caption are the kit's from the start.
    EXPECT_TRUE(ctx.shell.setBusy.wired());
    EXPECT_TRUE(ctx.shell.setCaption.wired());
}

TEST_F(ContextTest, TheCommunicationLayersPlugPointsReachTheContextsServices) {
    std::vector<std::string> terminal;
    ctx.shell.appendTerminalText = [&](const std::string& t) { terminal.push_back(t); };
    ctx.bindCommHooks();
    g.hooks.appendTerminalText("\r\nOff-Line>");
    EXPECT_EQ(terminal, (std::vector<std::string>{"\r\nOff-Line>"}));
    ctx.unbindCommHooks();
    EXPECT_FALSE(static_cast<bool>(g.hooks.appendTerminalText));
}

} // namespace
} // namespace tunedeck::configurator
