// The terminal on a VLSC axis and beside controller axes, against the in-process controller
// that answers the device API calls: command lines, file words, refusals.
#include "terminal/frmTerminal.h"
#include "terminal/register.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/vqapi.h"
#include "controller_sim.h"
#include "kit/controls.h"
#include "platform/dialogs.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tunedeck::configurator::test {
namespace {

// The simulator's name and product type for A2 and the second entry of the main list are all keyed
// by this handle, so they must keep using the same value for a switch to reach A2.
constexpr VQHANDLE kSecondAxis = 103;

// Member order matters here: `sim` is declared before `scopedApi`, so the simulator outlives the
// API hook built from it. `mainList` belongs to the fixture because the shell hook hands out its
// address.
class TerminalVlscTest : public testkit::ScreenFixture {
protected:
    ControllerSim sim;
    std::unique_ptr<ScopedVqApi> scopedApi;
    kit::ComboBox mainList;

    void SetUp() override {
        // The base set-up comes first because the lines below already use what it provides, such
        // as `home` for the file folder.
        ScreenFixture::SetUp();
        scopedApi = std::make_unique<ScopedVqApi>(sim.api());
        sim.names[kSecondAxis] = "A2";
        sim.productTypes[kSecondAxis] = 2;
        sim.values["VER"] = "VLSC firmware 2.1";
        g.gCommMode = kOnLine;
        g.gControllerType = kVlscAxis;
        g.gCurrentDevice = ControllerSim::kAxis;
        g.gCurrentAxisName = "A1";
        g.gLastFileFolder = home->path().string();
        mainList.addEntry(QStringLiteral("A1 (MC1)"), static_cast<int32_t>(ControllerSim::kAxis));
        mainList.addEntry(QStringLiteral("A2 (MC1)"), static_cast<int32_t>(kSecondAxis));
        // Entry 0 is A1, which matches `gCurrentDevice` and `gCurrentAxisName` above, so each test
        // starts with list and globals in agreement.
        mainList.setListIndex(0);
        ctx.shell.mainDeviceList = [this] { return &mainList; };
        ctx.shell.setOffLineChecked = [](bool) {};
        ctx.shell.selectHelpFile = [] {};
        ctx.bindCommHooks();
        terminal::registerScreens(registry, ctx);
        // The display state lives outside the form, so it is reset here to keep one test from
        // starting with what another left.
        terminal::terminalDisplayState() = {};
    }
    void TearDown() override {
        // The API hook is released before the base fixture is torn down, the reverse of the order
        // in `SetUp`.
        scopedApi.reset();
        ScreenFixture::TearDown();
    }
    // Sends real key events, so the form's own key handling runs. The Return key is what submits
    // the line.
    void line(frmTerminal& t, const char* text) {
        QTest::keyClicks(t.txtTerm, QString::fromLatin1(text));
        QTest::keyClick(t.txtTerm, Qt::Key_Return);
    }
};

TEST_F(TerminalVlscTest, CommandLinesGetTheirRepliesBelow) {
    sim.values["MIPEAK"] = "45\n";
    frmTerminal t(ctx);
    t.load();
    EXPECT_EQ(t.lblStatus->text(), "VLSC Cotroller");
    EXPECT_EQ(t.text(), "\r\n-->");
    line(t, "?MIPEAK");
    EXPECT_NE(std::find(sim.commands.begin(), sim.commands.end(), "?MIPEAK"), sim.commands.end());
    // The reply "45\n" appears as "45\r\n", and the new prompt brings its own leading "\r\n",
    // which gives the blank line between them.
    EXPECT_EQ(t.text(), "\r\n-->?MIPEAK\r\n45\r\n\r\n-->");
    // An empty line takes the text after the last ">".
    sim.commands.clear();
    // The command gets into the box without key presses, so Return can only find it by reading the
    // text behind the prompt. The record was cleared first so that the earlier "?MIPEAK" cannot
    // satisfy the search.
    t.AppendText("?MIPEAK");
    QTest::keyClick(t.txtTerm, Qt::Key_Return);
    EXPECT_NE(std::find(sim.commands.begin(), sim.commands.end(), "?MIPEAK"), sim.commands.end());
    // A refused command shows the controller's message in the box, no box.
    // A refused command shows the controller's message without its location tail; one
    // without that tail shows whole.
    for (const auto& [message, shownText] : std::vector<std::pair<std::string, std::string>>{
             {"Unknown command, Task: 3, Module: 2", "Unknown command"},
             {"Axis busy, Module: 4", "Axis busy, Module: 4"}}) {
        SCOPED_TRACE(message);
        sim.refused["BAD"] = message;
        // Text from earlier lines stays in the box, so only what is added after this position is
        // checked. "Module: 4" alone does not cause a cut; the message with "Task: 3" loses
        // everything from the comma before it.
        const auto before = t.text().size();
        line(t, "BAD");
        const std::string added = t.text().substr(before);
        EXPECT_NE(added.find("\r\n" + shownText + "\r\n"), std::string::npos) << added;
        EXPECT_EQ(added.find("Task:"), std::string::npos) << added;
    }
    EXPECT_TRUE(boxes().empty());
    // Saves a picture only when the variable is set; no expectation depends on it.
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
        t.show();
        t.grab().save(QString::fromLatin1(dir) + "/frmTerminal_vlsc.png");
    }
    // One click has to send both commands with the current axis name. The searches do not check
    // their order.
    t.pbtStop->click();
    EXPECT_NE(std::find(sim.commands.begin(), sim.commands.end(), "stop A1"), sim.commands.end());
    EXPECT_NE(std::find(sim.commands.begin(), sim.commands.end(), "proceed A1"), sim.commands.end());
    t.unload();
}

TEST_F(TerminalVlscTest, FileWordsOnlyAsTheFirstWord) {
    frmTerminal t(ctx);
    t.load();
    const std::string folder = home->path().string();
    line(t, "send Prog.prg");
    line(t, "retrieve Log.TXT");
    line(t, "?SENDSTATE");
    // Stops the test before the indexing below if a transfer is missing. "?SENDSTATE" contains a
    // file word but must not add a third entry.
    ASSERT_EQ(sim.fileTransfers.size(), 2u);
    // Each record reads direction, typed line, full path. The bare file name is joined to
    // `gLastFileFolder`, and its letter case is kept.
    EXPECT_EQ(sim.fileTransfers[0], "put|send Prog.prg|" + folder + "/Prog.prg");
    EXPECT_EQ(sim.fileTransfers[1], "get|retrieve Log.TXT|" + folder + "/Log.TXT");
    EXPECT_NE(std::find(sim.commands.begin(), sim.commands.end(), "?SENDSTATE"), sim.commands.end());
    // SEND alone: a cancelled dialog sends and shows nothing.
    const std::string before = t.text();
    // The answer is queued before the line is typed, because the dialog opens while Return is
    // being handled.
    script->cancelFile();
    line(t, "SEND");
    EXPECT_EQ(sim.fileTransfers.size(), 2u);
    EXPECT_EQ(t.text(), before + "SEND\r\n-->");
    // A failed transfer shows the controller's text.
    sim.fileError = "File not found";
    line(t, "retrieve none.prg");
    EXPECT_NE(t.text().find("\r\nFile not found"), std::string::npos);
    t.unload();
}

TEST_F(TerminalVlscTest, SwitchRefusalsGoBackOnceWithoutLoops) {
    // A VLMC controller: the refusal, then back to the first entry, refused too, once.
    sim.values["VER"] = "VLMC 3.0";
    frmTerminal t(ctx);
    t.load();
    // Selecting A2 gives the first refusal; going back to entry 0 gives the second, since both
    // axes report the same "VER". Exactly two boxes show that the return does not set off another
    // round.
    t.cboDevice->setListIndex(1);
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "You Can't Select a VLMC Axis.");
    EXPECT_EQ(t.cboDevice->listIndex(), 0);
    EXPECT_EQ(g.gCurrentDevice, ControllerSim::kAxis);
    EXPECT_EQ(g.gCurrentAxisName, "A1");
    t.unload();
}

TEST_F(TerminalVlscTest, SwitchToAnotherVlscAxisAndOffLineSendsNothing) {
    frmTerminal t(ctx);
    t.load();
    // "VER" still names a VLSC here, so the switch is accepted, and the box ends up holding a
    // single fresh prompt.
    t.cboDevice->setListIndex(1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(t.lastDeviceIndex(), 1);
    EXPECT_EQ(g.gCurrentAxisName, "A2");
    EXPECT_EQ(t.text(), "\r\n-->");
    // Off-line: keys echo only, the switch does nothing.
    t.mnuCommOffLine->trigger();
    EXPECT_EQ(g.gCommMode, kOffLine);
    // Cleared after the accepted switch, so the check below covers only what is typed and selected
    // off-line.
    sim.commands.clear();
    line(t, "?VER");
    t.cboDevice->setListIndex(0);
    EXPECT_TRUE(sim.commands.empty());
    EXPECT_EQ(g.gCurrentAxisName, "A2");
    t.unload();
}


TEST_F(TerminalVlscTest, LeavingOffLineWithoutDevicesLeadsToTheSettings) {
    g.gCommMode = kOffLine;
    g.gDevicesDefined = 0;
    g.gNumControllers = 0;
    int comSet = 0;
    // The plugged function stands in for the settings screen and acts like a user who cancels it.
    // It captures `comSet` by reference, so the counter must outlive the trigger.
    registry.plug(ids::frmComSet, [&](QWidget*, int16_t) {
        ++comSet;
        g.gComSetCancelled = 1;
    });
    frmTerminal t(ctx);
    t.load();
    EXPECT_TRUE(t.mnuCommOffLine->isChecked());
    t.mnuCommOffLine->trigger();
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes()[0].title, "No Devices Defined");
    EXPECT_EQ(comSet, 1);
    EXPECT_EQ(g.gCommMode, kOffLine);
    // Triggering a checkable action flips its mark, so the form has to set it again when the mode
    // stays off-line.
    EXPECT_TRUE(t.mnuCommOffLine->isChecked());
    t.unload();
}

TEST_F(TerminalVlscTest, ScanForDrivesInDemoOnlySaysSo) {
    g.gCommMode = kDemo;
    g.gNumControllers = 0;
    int scans = 0, comSet = 0;
    // Both screens are replaced by counters, so the test can tell which one the menu opened.
    registry.plug(ids::frmScanDrv, [&](QWidget*, int16_t) { ++scans; });
    registry.plug(ids::frmComSet, [&](QWidget*, int16_t) { ++comSet; });
    frmTerminal t(ctx);
    t.load();
    EXPECT_TRUE(t.mnuScan->isVisible());  // no controllers: the scan is offered
    t.mnuScan->trigger();
    EXPECT_EQ(scans, 0);
    EXPECT_EQ(comSet, 1);  // the port is closed: the settings first
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "In order to scan, you must select a COM port.  You selected DEMO mode.");
    // The record is never cleared in this test, so this also covers `load()`: demo mode sends
    // nothing from the start.
    EXPECT_TRUE(sim.commands.empty());
    t.unload();
}

} // namespace
} // namespace tunedeck::configurator::test
