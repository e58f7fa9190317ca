// The travel direction sense dialog offscreen, against a simulated serial drive on a
// pseudo-terminal (what goes over the line is compared). The I/O and position screens are
// stood in for by small windows with a direction pair entered as open screens under their ids.
// With TUNEDECK_GRAB_DIR set the dialog is saved as a picture.
#include "feedback/frmDirInput.h"
#include "feedback/register.h"

#include "testkit/serial_line.h"
#include "kit/uiform.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "context/screen_faces.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

// A screen with a direction pair: its optDIR_Click sends nothing while it holds its handling
// off (as the screen that opened the dialog does) and otherwise notes the index it would send.
class DirectionScreen : public QWidget, public TravelDirectionFace {
public:
    explicit DirectionScreen(ScreenId id) {
        setObjectName(id.qname());
        auto* box = new QVBoxLayout(this);
        for (int i = 0; i < 2; ++i) {
            auto* b = new kit::OptionButton(i ? "+ Motion is CW" : "+ Motion is CCW", this);
            b->setObjectName(kit::arrayName("optDIR", i));
            box->addWidget(b);
            optDIR.add(i, b);
        }
        optDIR.Click = [this](int index) {
            if (mSettingControls) return;
            handled.push_back(index);
        };
    }
    void selectTravelDirection(int16_t index) override { optDIR(index).setValue(true); }
    // -1 when neither button is selected.
    int selected() const {
        for (int i = 0; i < 2; ++i)
            if (optDIR(i).value()) return i;
        return -1;
    }
    void clear() {
        for (int i = 0; i < 2; ++i) {
            optDIR(i).setAutoExclusive(false);
            optDIR(i).setChecked(false);
            optDIR(i).setAutoExclusive(true);
        }
    }

    kit::ControlArray<kit::OptionButton> optDIR;
    int16_t mSettingControls = 0;
    std::vector<int> handled;
};

class DirInputTest : public testkit::SerialLineFixture {
protected:

    void TearDown() override {
        SerialLineFixture::TearDown();
    }

    // A serial drive at firmware 3.50 on COM1, on-line.
    void onLine() {
        g.gFirmwareVersion = 350;
        onSerialLine();
    }

    // Shows the dialog modal over `owner` as the registry does and runs `act` on it inside its
    // own event loop; returns when the dialog has closed.
    void showDialog(QWidget* owner, std::function<void(frmDirInput*)> act) {
        feedback::registerScreens(registry, ctx);
        testkit::onModal<frmDirInput>([&](frmDirInput* d) {
            grab(*d);
            act(d);
        });
        registry.show(owner, ids::frmDirInput, kNoPagePreset);
    }
    static void pressEnter(QWidget* w) {
        QWidget* target = w->focusWidget() ? w->focusWidget() : w;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
    static void grab(frmDirInput& d) {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            d.grab().save(QString::fromLocal8Bit(dir) + "/dir_input.png");
    }
};

TEST(TravelDirectionSenseTable, ChoiceGivesPairIndexAndTriple) {
    EXPECT_EQ(travelDirectionSense(true).index, 0);
    EXPECT_STREQ(travelDirectionSense(true).dir, "0 0 0");
    EXPECT_EQ(travelDirectionSense(false).index, 1);
    EXPECT_STREQ(travelDirectionSense(false).dir, "1 0 0");
}

TEST_F(DirInputTest, EnterAtOnceChoosesClockwiseOnBothScreensAndSendsIt) {
    onLine();
    DirectionScreen io(ids::frmIO), position(ids::frmPosition);
    kit::OpenScreenEntry ioOpen(io), positionOpen(position);
    io.clear();
    position.clear();
    io.mSettingControls = -1;  // the I/O screen opened the dialog and holds its handling off
    bool shownWhole = true;
    showDialog(&io, [&](frmDirInput* d) {
        EXPECT_EQ(d->windowTitle(), "Travel Direction Sense");
        EXPECT_TRUE(d->optDIR(1).value());
        EXPECT_FALSE(d->optDIR(0).value());
        EXPECT_EQ(d->optDIR(1).toolTip(), "Set DIR=1");
        EXPECT_EQ(d->optDIR(0).toolTip(), "Set DIR=0");
        EXPECT_TRUE(d->cmdOK->isDefault());
        for (QWidget* w : std::initializer_list<QWidget*>{d->Label1, d->Label2, d->Label3, d->Label4,
                                                          &d->optDIR(0), &d->optDIR(1), d->cmdOK})
            shownWhole = shownWhole && kit::textFits(*w);
        pressEnter(d);
    });
    EXPECT_TRUE(shownWhole);
    EXPECT_EQ(io.selected(), 1);
    EXPECT_EQ(position.selected(), 1);
    EXPECT_TRUE(io.handled.empty());                         // held off on the opener
    EXPECT_EQ(position.handled, std::vector<int>{1});        // the other screen's own handling ran
    EXPECT_EQ(lines(), std::vector<std::string>{"DIR=1 0 0"});
    EXPECT_EQ(line->drive(0).get("DIR"), std::optional<std::string>("1 0 0"));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(DirInputTest, ChoiceReachesEveryOpenScreenThenTheDrive) {
    struct Case {
        const char* name;
        bool ccw;
        bool ioOpen, positionOpen;
        int16_t mode;
        int want;                        // pair index on the open screens
        std::vector<std::string> sent;   // on the line
    };
    const Case cases[] = {
        {"ccw, both open", true, true, true, kOnLine, 0, {"DIR=0 0 0"}},
        {"cw, I/O only", false, true, false, kOnLine, 1, {"DIR=1 0 0"}},
        {"ccw, position only", true, false, true, kOnLine, 0, {"DIR=0 0 0"}},
        {"ccw, neither open", true, false, false, kOnLine, 0, {"DIR=0 0 0"}},
        {"ccw off-line", true, true, true, kOffLine, 0, {}},
        {"cw in demo", false, true, true, kDemo, 1, {}},
    };
    onLine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line->log()->clear();
        g.gCommMode = c.mode;
        DirectionScreen io(ids::frmIO), position(ids::frmPosition);
        io.clear();
        position.clear();
        std::unique_ptr<kit::OpenScreenEntry> ioOpen, positionOpen;
        if (c.ioOpen) ioOpen = std::make_unique<kit::OpenScreenEntry>(io);
        if (c.positionOpen) positionOpen = std::make_unique<kit::OpenScreenEntry>(position);
        showDialog(c.ioOpen ? static_cast<QWidget*>(&io) : nullptr, [&](frmDirInput* d) {
            d->optDIR(c.ccw ? 0 : 1).setValue(true);
            d->cmdOK->click();
        });
        EXPECT_EQ(io.selected(), c.ioOpen ? c.want : -1);
        EXPECT_EQ(position.selected(), c.positionOpen ? c.want : -1);
        EXPECT_EQ(lines(), c.sent);
    }
    EXPECT_TRUE(boxes().empty());
}

TEST_F(DirInputTest, CloseBoxSendsNothingAndLeavesThePairsClear) {
    onLine();
    DirectionScreen io(ids::frmIO), position(ids::frmPosition);
    kit::OpenScreenEntry ioOpen(io), positionOpen(position);
    io.clear();
    position.clear();
    showDialog(&io, [&](frmDirInput* d) {
        d->optDIR(0).setValue(true);
        d->close();
    });
    EXPECT_EQ(io.selected(), -1);
    EXPECT_EQ(position.selected(), -1);
    EXPECT_TRUE(lines().empty());
}

TEST_F(DirInputTest, RefusedAssignmentShowsTheBoxAndTheChoiceStays) {
    onLine();
    sim::SerialFaults refuse;
    refuse.errorReply = "E05 Not allowed";
    line->setFaults(0, refuse);
    DirectionScreen io(ids::frmIO);
    kit::OpenScreenEntry ioOpen(io);
    io.clear();
    bool closed = false;
    script->answer(dialogs::Result::OK);
    showDialog(&io, [&](frmDirInput* d) {
        d->optDIR(0).setValue(true);
        d->cmdOK->click();
        closed = !d->isLoaded();
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(io.selected(), 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"DIR=0 0 0"});
    EXPECT_EQ(boxes().size(), 1u);
}

} // namespace
} // namespace tunedeck::configurator::test
