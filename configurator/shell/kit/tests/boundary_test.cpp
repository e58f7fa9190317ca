// The kit's fault boundary, its services and its registry of open screens.
#include "kit/boundary.h"
#include "kit/guards.h"
#include "kit/screen.h"
#include "kit/service.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace tunedeck::kit;

namespace {

// Collects the fault log's lines for one test. The log's callback holds this object's address, so
// the destructor takes the callback out before the lines are gone.
struct FaultCapture {
    std::vector<std::string> lines;
    FaultCapture() {
        setFaultLog([this](const std::string& l) { lines.push_back(l); });
    }
    ~FaultCapture() { setFaultLog({}); }
};

} // namespace

// The first pass throws while both guards are up. Unwinding has to lower them, and the loop has to
// log the exception once and stay active.
TEST(Boundary, AThrowingPollPassIsLoggedAndTheLoopGoesOnWithTheFlagsDown) {
    FaultCapture faults;
    int16_t mProgramChange = 0;
    int passes = 0;
    PollLoop loop([&] {
        ++passes;
        ChangeGuard<int16_t> guard(mProgramChange);
        SuppressEvents suppress;
        if (passes == 1) throw std::out_of_range("stoul");
    });
    loop.setInterval(1);
    loop.start();
    // A pass run by hand: the checks that follow see its result before the event loop has turned.
    loop.pollOnce();
    EXPECT_EQ(mProgramChange, 0);
    EXPECT_EQ(gSuppressEvents(), 0);
    ASSERT_EQ(faults.lines.size(), 1u);
    EXPECT_NE(faults.lines[0].find("poll pass: stoul"), std::string::npos) << faults.lines[0];
    EXPECT_TRUE(loop.isActive());
    // The timer's passes go on.
    QElapsedTimer t;
    t.start();
    while (passes < 3 && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GE(passes, 3);
    loop.stop();
}

TEST(Boundary, AThrowingClickHandlerLeavesTheProgramRunningAndTheSuppressFlagAsItWas) {
    FaultCapture faults;
    QPushButton button(QStringLiteral("Go"));
    button.setObjectName(QStringLiteral("pbtGo"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        gSuppressEvents() = -1;  // a raw raise that the throw skips the lowering of
        throw std::runtime_error("handler failed");
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2) << "the window still takes clicks";
    // No guard object stood in the handler, so the -1 it left must be undone outside it, back to
    // the 0 from before the click.
    EXPECT_EQ(gSuppressEvents(), 0);
    // One line for each click, and each starts from the button's object name, which is why the
    // test gives it one.
    ASSERT_EQ(faults.lines.size(), 2u);
    EXPECT_NE(faults.lines[0].find("pbtGo: handler failed"), std::string::npos) << faults.lines[0];
}

TEST(Boundary, GuardedReportsWhereAndWhat) {
    FaultCapture faults;
    // The result tells whether the body ran to its end. Only the one that threw leaves a line,
    // made of the place, a colon and the exception's text.
    EXPECT_TRUE(guarded("x", [] {}));
    EXPECT_FALSE(guarded("Form_Load", [] { throw std::logic_error("bad"); }));
    EXPECT_EQ(faults.lines, (std::vector<std::string>{"Form_Load: bad"}));
}

TEST(Service, AnUnwiredServiceFailsLoudlyWithItsName) {
    FaultCapture faults;
    std::vector<std::string> seen;
    // The setter hands back the observer it replaces; it is put back at the end, since this one
    // refers to a local vector.
    auto previous = setUnwiredServiceObserver([&](const std::string& n) { seen.push_back(n); });
    Service<int(int)> twice{"twice"};
    EXPECT_FALSE(twice.wired());
    try {
        // The call has no int to give, so it must throw. By the time the exception is caught, the
        // observer and the fault log have each had the name once.
        twice(2);
        ADD_FAILURE() << "no exception";
    } catch (const UnwiredService& e) {
        EXPECT_EQ(e.service(), "twice");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"twice"}));
    EXPECT_EQ(faults.lines, (std::vector<std::string>{"service not wired: twice"}));
    // Assigning a callable wires the service in place: the same object now gives 2 * 4 = 8.
    twice = [](int v) { return 2 * v; };
    EXPECT_EQ(twice(4), 8);
    setUnwiredServiceObserver(previous);
}

TEST(OpenScreens, AScreenIsOpenFromLoadToUnload) {
    Screen a, b;
    a.setObjectName(QStringLiteral("frmA"));
    b.setObjectName(QStringLiteral("frmB"));
    EXPECT_EQ(findOpenScreen(QStringLiteral("frmA")), nullptr);
    a.load();
    b.load();
    EXPECT_EQ(findOpenScreen(QStringLiteral("frmA")), &a);
    EXPECT_EQ(findOpenScreen<Screen>(QStringLiteral("frmB")), &b);
    // The list keeps the order of loading, a before b.
    EXPECT_EQ(openScreens(), (std::vector<QWidget*>{&a, &b}));
    a.unload();
    EXPECT_EQ(findOpenScreen(QStringLiteral("frmA")), nullptr);
    {
        QWidget other;
        other.setObjectName(QStringLiteral("frmOther"));
        // A widget that is no Screen is registered for as long as its entry lives. The entry is
        // declared after the widget and so goes first, and the registry never holds a dead widget.
        OpenScreenEntry entry(other);
        EXPECT_EQ(findOpenScreen(QStringLiteral("frmOther")), &other);
    }
    EXPECT_EQ(findOpenScreen(QStringLiteral("frmOther")), nullptr);
    // The registry is shared, so b has to leave it as well before it can be empty.
    b.unload();
    EXPECT_TRUE(openScreens().empty());
}
