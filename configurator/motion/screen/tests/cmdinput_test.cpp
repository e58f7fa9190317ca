// The command-input screen offscreen against a simulated serial drive on a pseudo-terminal:
// what goes over the line is compared; off-line and in demo mode nothing may reach it.
#include "motion/frmCmdInput.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;
using Presets = std::vector<std::pair<std::string, std::string>>;

class CmdInputTest : public testkit::ScreenFixture {
protected:
    std::unique_ptr<sim::SerialDriveSim> line;
    struct CmdInput : frmCmdInput {
        using frmCmdInput::frmCmdInput;
        using frmCmdInput::Form_Activate;
    };
    std::unique_ptr<CmdInput> s;

    void TearDown() override {
        s.reset();
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        unsetenv("TUNEDECK_COM1");
        testkit::ScreenFixture::TearDown();
    }
    void onLine(Presets presets = {}, int16_t family = 3, const std::string& firmware = "3.5.0",
                const sim::SerialFaults& faults = {}) {
        if (line) {
            g.Comm1.setPortOpen(false);
            line->stop();
        }
        sim::SerialDriveSim::Options o;
        o.drives[0].drive.firmware = firmware;
        line = std::make_unique<sim::SerialDriveSim>(o);
        for (auto& [n, v] : presets) ASSERT_EQ(line->drive(0).preset(n, v), "") << n;
        line->setFaults(0, faults);
        line->start();
        setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        g.gDriveFamily = family;
        g.gAmplifierType = 2;
        g.gFirmwareVersion = float(line->drive(0).firmwareNumber());
        ASSERT_EQ(TD3Routines::OpenComPort(int16_t{1}, 9600), 0);
    }
    Lines lines() {
        if (line) line->settle();  // everything sent is in the transcript
        return line ? line->log()->lines() : Lines{};
    }
    void clearLine() {
        if (line) line->log()->clear();
    }
    // Creates the screen with `before` current, loads, presets `page`, shows and activates as
    // the program does; `whileOpen` runs only when the screen stayed open.
    bool open(int before, int16_t page, const std::function<void()>& whileOpen) {
        s = std::make_unique<CmdInput>(ctx);
        s->tbpCmdInput->setActivePage(before);
        s->load();
        if (!s->isLoaded()) return false;
        if (page >= 0) s->presetPage(page);
        s->show();
        s->Form_Activate();
        s->poll().stop();
        whileOpen();
        if (s->isLoaded()) s->pbtExit->click();
        EXPECT_EQ(g.gCmdInputOpen, 0);
        return true;
    }
    void grab(const std::string& name) {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            s->grab().save(QString::fromLocal8Bit(dir) + "/" + QString::fromStdString(name) + ".png");
    }
    static void enterIn(kit::ParameterBox* box, const char* text) {
        box->setText(QString::fromLatin1(text));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &key);
    }
    std::vector<int> shownPages() {
        std::vector<int> p;
        for (int i = 0; i < 6; ++i)
            if (!s->tbpCmdInput->pageHidden(i)) p.push_back(i);
        return p;
    }
    std::string value(const std::string& name) { return line->drive(0).get(name).value_or("?"); }
};

TEST_F(CmdInputTest, PageSetsByOperationModeAndFamily) {
    enum Frames { Velocity, Torque, Position, Any };
    struct Case {
        const char* name;
        int opmode, pcmdmode;
        int16_t family;
        int before;
        int16_t preset;
        std::vector<int> pages;
        int current;
        int tabs;
        const char* caption0;
        const char* caption2;
        Frames frames;
    };
    const Case cases[] = {
        {"velocity", 1, 0, 3, 3, -1, {0, 2, 5}, 0, 3, "Analog &Input", "Velocity Command Scaling", Velocity},
        {"velocity preset accel", 1, 0, 3, 0, 5, {0, 2, 5}, 5, 3, "Analog &Input", "Velocity Command Scaling", Velocity},
        {"velocity family 1", 1, 0, 1, 3, -1, {0, 1, 2}, 0, 3, "Analog &Input1", "Velocity Command Scaling", Velocity},
        {"torque", 3, 0, 3, 3, 3, {0, 2}, 0, 2, "Analog &Input", "Torque Command Scaling", Torque},
        {"gearing", 4, 0, 3, 5, -1, {3, 5}, 3, 2, "Analog &Input", "Analog &Scaling", Any},
        {"gearing preset 0", 4, 0, 3, 0, 0, {3, 5}, 3, 2, "Analog &Input", "Analog &Scaling", Any},
        {"analog position", 8, 1, 3, 0, 4, {0, 2, 4, 5}, 4, 4, "Analog &Input", "Position Command Scaling", Position},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onLine({{"OPMODE", std::to_string(c.opmode)}, {"PCMDMODE", std::to_string(c.pcmdmode)}}, c.family);
        EXPECT_TRUE(open(c.before, c.preset, [&] {
            EXPECT_EQ(shownPages(), c.pages);
            EXPECT_EQ(s->tbpCmdInput->activePage(), c.current);
            EXPECT_EQ(s->tbpCmdInput->tabsPerRow(), c.tabs);
            EXPECT_EQ(s->tbpCmdInput->pageCaption(0), c.caption0);
            EXPECT_EQ(s->tbpCmdInput->pageCaption(2), c.caption2);
            if (c.frames != Any) {
                EXPECT_EQ(!s->fra3DMaxSpeed->isHidden(), c.frames == Velocity);
                EXPECT_EQ(!s->fra3DVSCALE->isHidden(), c.frames == Velocity);
                EXPECT_EQ(!s->fra3DDIPEAK->isHidden(), c.frames == Torque);
                EXPECT_EQ(!s->fra3DISCALE->isHidden(), c.frames == Torque);
                EXPECT_EQ(!s->fra3DPosScale->isHidden(), c.frames == Position);
                grab(std::string("cmdinput_") + c.name + "_scaling");
            }
            if (c.family == 1) {
                // The second input shows only its offset and reading.
                EXPECT_TRUE(s->pbtZero2->isHidden());
                EXPECT_TRUE(s->fraANDB2->isHidden());
                EXPECT_TRUE(s->fraANLPFHZ2->isHidden());
                EXPECT_FALSE(s->fraANOFF2->isHidden());
                ASSERT_TRUE(s->tbpCmdInput->selectPage(1));
                grab("cmdinput_family1_input2");
            }
            for (int p : c.pages) {
                ASSERT_TRUE(s->tbpCmdInput->selectPage(p));
                grab(std::string("cmdinput_") + c.name + "_page" + std::to_string(p));
            }
        }));
        EXPECT_TRUE(boxes().empty());
        // Closing shows pages 0 to 2 again, three to a row.
        EXPECT_FALSE(s->tbpCmdInput->pageHidden(1));
        EXPECT_EQ(s->tbpCmdInput->tabsPerRow(), 3);
    }
}

TEST_F(CmdInputTest, ModesItDoesNotServeAreRefused) {
    const std::pair<int, int> refused[] = {{0, 0}, {2, 0}, {8, 0}};
    for (auto [opmode, pcmd] : refused) {
        SCOPED_TRACE(opmode);
        onLine({{"OPMODE", std::to_string(opmode)}, {"PCMDMODE", std::to_string(pcmd)}});
        script->reset();
        EXPECT_FALSE(open(0, 0, [] {}));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Exit the Command Input Screen");
        EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
        EXPECT_EQ(boxes()[0].text, "The drive is in an opmode that is not valid for this screen.  This screen will "
                                   "now close and return you to the Main Display Screen.");
        EXPECT_EQ(lines(), (opmode == 8 ? Lines{"OPMODE", "PCMDMODE"} : Lines{"OPMODE"}));
        EXPECT_EQ(g.gCmdInputOpen, 0);
    }
    // Off-line a VLSC axis in a stored mode it does not serve gets the message naming the VLSC.
    for (int16_t mode : {2, 6}) {
        g.gCommMode = kOffLine;
        g.gControllerType = kVlscAxis;
        g.gOpmode = mode;
        script->reset();
        clearLine();
        EXPECT_FALSE(open(0, 0, [] {}));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, "The VLSC is in an opmode that is not valid for this screen.  This screen will "
                                   "now close and return you to the Main Display Screen.");
        EXPECT_TRUE(lines().empty());
    }
}

} // namespace
} // namespace tunedeck::configurator::test
