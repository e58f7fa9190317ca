// The Device Explorer against the real device API library: the list it mirrors, the tree
// the user edits, and what OK and the File menu make of it.
#include "connection/frmComSet3.h"
#include "connection/device_lists.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "pty_pair.h"
#include "sim/serial.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;

// Fills the table from the library's own export list: the X-macro is expanded once per exported
// name, so each listed name sets the member of the same name. A listed name with no matching
// member, or no such function, stops the build.
VqApi realApi() {
    VqApi a;
// The leading :: picks the library's global function, whatever the enclosing namespaces may
// declare under the same name.
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

// One entry of the device list as a plain value. The defaulted comparison covers name, port and
// baud together, so a test can compare whole vectors.
struct Device {
    std::string name;
    std::string port;
    int baud = 0;
    bool operator==(const Device&) const = default;
};
// Lets googletest print a mismatch in readable form, such as Axis 3@COM12:19200.
std::ostream& operator<<(std::ostream& os, const Device& d) { return os << d.name << "@" << d.port << ":" << d.baud; }

// Gives each test a freshly started device library and known globals. Member order matters: vclock
// comes before scopedClock and api before scopedApi, because each scoped object is built on the
// one above it and must be destroyed first.
class ComSet3Test : public testkit::ScreenFixture {
protected:
    testkit::SimulatorClock vclock; // waits jump only while the simulated drives have nothing in hand
    clock::ScopedClock scopedClock{vclock};
    VqApi api = realApi();
    ScopedVqApi scopedApi{api};
    // Raised by the restartDeviceApi hook from SetUp. Tests read it to see how many times the
    // screen had the list started afresh.
    int restarts = 0;

    // Runs the base set-up first, because the hook is stored in ctx. The globals get fixed
    // starting values that later expectations rest on: port 1, 9600 baud for each port, off-line
    // mode and no table file name.
    void SetUp() override {
        ScreenFixture::SetUp();
        // Terminate followed by Initialize drops whatever list the library still holds, so a test
        // begins with no devices.
        api.VQTerminate();
        api.VQInitialize();
        g.gComPort = 1;
        g.gComBaudRates.fill(9600);
        g.gCommMode = kOffLine;
        g.gDeviceTableFile.clear();
        g.gHelpFile = "VELTRA.HLP";
        g.gDevicesDefined = 0;
        // Does the same restart as above and counts it. After a call, handles taken from the old
        // list must not be used.
        ctx.shell.restartDeviceApi = [this] {
            ++restarts;
            api.VQTerminate();
            api.VQInitialize();
        };
    }
    // Ends the library while the fixture is still whole, then lets the base class clean up.
    void TearDown() override {
        api.VQTerminate();
        ScreenFixture::TearDown();
    }
    // Makes one axis on a port and sets its line to the given baud rate, 8 data bits, parity 0 and
    // 1 stop bit. A zero handle is reported without ending the test, so the caller still gets 0
    // back. The rate is a signed 16-bit value: 9600 and 19200 fit, 38400 would not.
    VQHANDLE serialAxis(const char* name, const char* port, int16_t baud) {
        VQHANDLE h = VQCreateSerialAxis(1, name, 1, port);
        EXPECT_NE(h, 0u);
        VQDeviceSetCommProperties(h, baud, 8, 0, 1);
        return h;
    }
    // The device API's list, in its order.
    static std::vector<Device> list() {
        // Walks the list with a library iterator until it yields handle 0, reading each device
        // back through the getters. The result depends on the library alone, not on the screen, so
        // it can confirm or contradict what the tree shows.
        std::vector<Device> out;
        VQITERATOR it = VQCreateDeviceIterator(0, 0);
        for (VQHANDLE h = VQGetNextDevice(it); h; h = VQGetNextDevice(it)) {
            // Declared inside the loop and zeroed for each device, so text left from the previous
            // device cannot show up in this one.
            char name[250] = {}, port[15] = {};
            VQGetDeviceName(h, name, sizeof name);
            VQGetDeviceCommPort(h, port, sizeof port);
            int16_t baud = 0, bits = 0, parity = 0, stop = 0;
            VQDeviceGetCommProperties(h, &baud, &bits, &parity, &stop);
            // The rate comes back signed. Going through uint16_t restores rates above 32767: 38400
            // is held as -27136 and becomes 38400 again.
            out.push_back({name, port, static_cast<uint16_t>(baud)});
        }
        // The iterator belongs to this function and is released once the walk has ended.
        VQDestroyDeviceIterator(it);
        return out;
    }
    // Joins text and tag into one string per node, such as Axis 3|1111, so a single comparison
    // checks number, order, text and tag of the nodes.
    static std::vector<std::string> keysOf(const std::vector<kit::TreeNode*>& nodes) {
        std::vector<std::string> v;
        for (auto* n : nodes) v.push_back(n->text().toStdString() + "|" + n->tag().toStdString());
        return v;
    }
};

// Follows the screen through load and Cancel with nothing defined. Loading raises the open flag
// and switches the help file; Cancel must undo both, and with no change made it does so without a
// question.
TEST_F(ComSet3Test, EmptyListLoadsAnEmptyTreeAndLeavingPutsTheHelpBack) {
    frmComSet3 s(ctx);
    s.load();
    EXPECT_EQ(g.gDeviceExplorerOpen, 1);
    EXPECT_EQ(g.gHelpFile, "VLSC.HLP");
    EXPECT_EQ(s.tvwDevTable->nodeCount(), 0);
    EXPECT_EQ(s.lblControllerCount->text(), " 0");
    EXPECT_EQ(s.lblSercosAxisCount->text(), " 0");
    EXPECT_EQ(s.lblSerialAxisCount->text(), " 0");
    EXPECT_TRUE(s.windowTitle().contains(" Communications Setup")) << s.windowTitle().toStdString();
    EXPECT_TRUE(s.optOffline(1).value());
    EXPECT_EQ(s.ComPortCombo->listCount(), 100);
    // List entries count from 0 and ports from 1, so entry 99 is COM100.
    EXPECT_EQ(s.ComPortCombo->list(99), "COM100");
    EXPECT_EQ(s.fraCom1Setup->title(), "COM1");
    // With no node the panel shows the unknown kind.
    s.GetDeviceInfo();
    EXPECT_EQ(s.lblDeviceType->text(), " Unknown");
    EXPECT_EQ(s.lblCommPort->text(), " Not Applicable");
    s.pbtCancel->click();
    EXPECT_FALSE(s.isLoaded()) << "Cancel without a change leaves at once";
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(g.gComSetCancelled, 1);
    EXPECT_EQ(g.gDeviceExplorerOpen, 0);
    EXPECT_EQ(g.gHelpFile, "VELTRA.HLP");
}

// COM1 is a prefix of COM12, so this fails if an axis is filed under a port by comparing the start
// of the name. Two axes belong to COM1 and one to COM12.
TEST_F(ComSet3Test, SerialAxesAreMirroredUnderTheirOwnPortNodes) {
    serialAxis("Axis 1", "COM1", 19200);
    serialAxis("Axis 2", "COM1", 9600);
    serialAxis("Axis 3", "COM12", 19200);
    frmComSet3 s(ctx);
    s.load();
    auto& t = *s.tvwDevTable;
    ASSERT_NE(t.node("COM1"), nullptr);
    ASSERT_NE(t.node("COM12"), nullptr) << "COM12 has a node of its own";
    EXPECT_EQ(t.node("COM12")->text(), "COM12 - 19200");
    // The rate table is indexed by port number minus one, so COM12 is slot 11. SetUp put 9600
    // there; loading replaced it with the device's 19200.
    EXPECT_EQ(g.gComBaudRates[11], 19200);
    std::vector<std::string> com1 = keysOf(t.node("COM1")->children());
    std::vector<std::string> com12 = keysOf(t.node("COM12")->children());
    EXPECT_EQ(com1.size(), 2u);
    EXPECT_EQ(com12, (std::vector<std::string>{"Axis 3|1111"})) << "the tag keeps four characters";
    EXPECT_EQ(s.lblSerialAxisCount->text(), " 3");
    EXPECT_EQ(s.lblControllerCount->text(), " 0");

    // Device Info of the COM12 axis and of its port.
    t.setSelectedNode(t.node("COM12")->childNode(0));
    EXPECT_EQ(s.lblDeviceType->text(), " Axis");
    EXPECT_EQ(s.lblCommType->text(), " Serial");
    EXPECT_EQ(s.lblCommPort->text(), " COM12");
    EXPECT_EQ(s.lblBaudRate->text(), " 19200 baud");
    EXPECT_EQ(s.lblDriveAddress->text(), " 3");
    EXPECT_EQ(g.gReselectAxisName, "Axis 3");
    EXPECT_FALSE(s.mnuDevicesAddSerialDrive->isEnabled());
    t.setSelectedNode(t.node("COM12"));
    EXPECT_EQ(s.lblDeviceType->text(), " COM Port");
    EXPECT_EQ(s.lblCommPort->text(), " COM12");
    EXPECT_TRUE(s.mnuDevicesAddSerialDrive->isEnabled());
    EXPECT_FALSE(s.mnuDevicesRenameDevice->isEnabled());
}

// Works through the tree interface directly, with no device in the library. The port node is added
// first because the drive names it as its parent.
TEST_F(ComSet3Test, ADriveTheScanFoundOnAPortAboveNineKeepsItsWholePort) {
    frmComSet3 s(ctx);
    s.load();
    ExplorerComTree& tree = s;
    tree.addPortNode("COM12");
    // Writes the port's current rate into the node text. Slot 11 still holds the 9600 from SetUp,
    // hence COM12 - 9600 at the end.
    tree.SetBaudRate(12, "COM12");
    ASSERT_TRUE(tree.addDriveNode({"COM12", "COM12:3", "Axis 3", "vlicon", "11112"}));
    EXPECT_FALSE(tree.addDriveNode({"COM12", "COM12:3", "Axis 3", "vlicon", "11112"})) << "a key is used once";
    // The count is asked for explicitly after the nodes were added. It gives 1 because the second
    // drive, with its repeated key, was turned away.
    tree.CountDevices();
    EXPECT_EQ(s.lblSerialAxisCount->text(), " 1");
    s.tvwDevTable->setSelectedNode(s.tvwDevTable->node("COM12:3"));
    // The node's key is COM12:3. Taking just one digit after COM would show COM1 here.
    EXPECT_EQ(s.lblCommPort->text(), " COM12");
    EXPECT_EQ(s.lblDriveAddress->text(), " 3");
    EXPECT_EQ(s.tvwDevTable->node("COM12")->text(), "COM12 - 9600");
}

// Runs each name through a real label edit: the menu command opens it, commitLabelEdit closes it,
// and the screen accepts the name or shows a box. Accepted names show that letter case, a leading
// zero and extra blanks do not matter; 32 is the first number past the permitted 0 to 31.
TEST_F(ComSet3Test, RenamingFollowsTheAxisNameRules) {
    serialAxis("Axis 1", "COM1", 9600);
    serialAxis("Axis 2", "COM1", 9600);
    frmComSet3 s(ctx);
    s.load();
    s.show();
    auto& t = *s.tvwDevTable;
    kit::TreeNode* axis = nullptr;
    // The axis is looked up by its text, so the test does not depend on the order of the children.
    for (auto* n : t.node("COM1")->children())
        if (n->text() == "Axis 1") axis = n;
    ASSERT_NE(axis, nullptr);
    const std::string axisBox = "You must enter an axis name in the form \"Axis N\", where\" N is a number between 0 and 31.";
    const std::string dupBox = "Error:  you entered a new name for this axis that is already in use.";
    struct Case {
        const char* name;
        const char* box; // nullptr: accepted
    };
    const Case cases[] = {
        {"axis 5", nullptr}, {"Axis 05", nullptr}, {"Axis  7", nullptr}, {"Axis 32", axisBox.c_str()},
        {"Axis", axisBox.c_str()}, {"Axis 100", axisBox.c_str()}, {"Axis 2", dupBox.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from Axis 1 again, since an accepted case leaves its new name on the
        // node. Setting the text directly does not open an edit.
        axis->setText("Axis 1");
        t.setSelectedNode(axis);
        // The recorded boxes add up over the loop, so each case compares with the count it started
        // from.
        const size_t before = boxes().size();
        s.mnuDevicesRenameDevice_Click();
        ASSERT_TRUE(t.labelEditing());
        // Queued before the commit because the box comes up inside commitLabelEdit and takes its
        // answer there.
        script->answer(dlg::Result::Cancel); // the duplicate box's Cancel ends the edit
        t.commitLabelEdit(c.name);
        if (c.box) {
            // Must end the test on a mismatch, because the next lines read the last box and there
            // may be none.
            ASSERT_EQ(boxes().size(), before + 1);
            EXPECT_EQ(boxes().back().text, c.box);
            EXPECT_EQ(boxes().back().title, "Invalid Axis Name");
            EXPECT_EQ(axis->text(), "Axis 1");
        } else {
            // An accepted name is kept exactly as typed: Axis 05 stays Axis 05 and is not tidied.
            EXPECT_EQ(boxes().size(), before);
            EXPECT_EQ(axis->text(), c.name);
        }
        // A refused name opens the edit again (except after the duplicate box's Cancel).
        QCoreApplication::processEvents();
        // A refused name's edit is reopened from the event loop, not inside the commit, so pending
        // events have to run before labelEditing can be trusted.
        QCoreApplication::processEvents();
        // Closes a reopened edit with a valid, unused name so that the next case does not begin
        // inside it. Axis 9 may then stay on the node; the reset at the top of the loop removes
        // it.
        if (t.labelEditing()) t.commitLabelEdit(axis->text() == "Axis 1" ? "Axis 9" : axis->text());
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(s.treeChanged());
    // A port node keeps its name.
    t.setSelectedNode(t.node("COM1"));
    s.mnuDevicesRenameDevice_Click();
    EXPECT_FALSE(t.labelEditing());
}

// Two ports with one axis each make four nodes. Answering No must leave all four and no change
// mark; answering Yes takes COM1 and its axis together, leaving two nodes and one counted axis.
TEST_F(ComSet3Test, RemoveAsksAndTakesTheNodeWithItsChildren) {
    serialAxis("Axis 1", "COM1", 9600);
    serialAxis("Axis 2", "COM2", 9600);
    frmComSet3 s(ctx);
    s.load();
    auto& t = *s.tvwDevTable;
    t.setSelectedNode(t.node("COM1"));
    script->answer(dlg::Result::No);
    s.mnuDevicesRemoveDevice_Click();
    EXPECT_EQ(t.nodeCount(), 4);
    EXPECT_FALSE(s.treeChanged());
    script->answer(dlg::Result::Yes);
    s.mnuDevicesRemoveDevice_Click();
    EXPECT_EQ(t.nodeCount(), 2);
    EXPECT_EQ(s.lblSerialAxisCount->text(), " 1");
    ASSERT_EQ(boxes().size(), 2u);
    // The box quotes the node's displayed text, baud rate included, and not just its key.
    EXPECT_EQ(boxes()[1].text, "Are you sure you want to remove the following device?\rDevice: COM1 - 9600");
    EXPECT_EQ(boxes()[1].title, "Remove Device from Device Table");
    EXPECT_TRUE(s.treeChanged());
}

// Choosing entry 2 makes COM3 the current port, yet the baud option changes slot 0 and leaves slot
// 2 at 9600. It also creates the COM1 node, which did not exist before.
TEST_F(ComSet3Test, Com1BaudOptionActsOnCom1WhateverPortTheComboShows) {
    frmComSet3 s(ctx);
    s.load();
    s.ComPortCombo->setListIndex(2);
    EXPECT_EQ(g.gComPort, 3);
    EXPECT_EQ(s.fraCom1Setup->title(), "COM3");
    s.optCom1Baud(1).setValue(true);
    ASSERT_NE(s.tvwDevTable->node("COM1"), nullptr);
    // The option writes a longer text than loading does: the words Baud Rate follow the number,
    // where a mirrored port shows just COM12 - 19200.
    EXPECT_EQ(s.tvwDevTable->node("COM1")->text(), "COM1 - 19200 Baud Rate");
    EXPECT_EQ(s.tvwDevTable->node("COM3"), nullptr);
    EXPECT_EQ(g.gComBaudRates[0], 19200);
    EXPECT_EQ(g.gComBaudRates[2], 9600);
    EXPECT_TRUE(s.treeChanged());
}

// Choosing a mode changes the global at once, before OK. Cancel therefore has to restore the mode
// held at load, and does so once the question is answered with Yes.
TEST_F(ComSet3Test, ModeChangeAndCancelGiveTheOldModeBackAfterAsking) {
    g.gCommMode = kOffLine;
    frmComSet3 s(ctx);
    s.load();
    s.optOffline(2).setValue(true);
    EXPECT_EQ(g.gCommMode, 2);
    script->answer(dlg::Result::No);
    s.pbtCancel->click();
    EXPECT_TRUE(s.isLoaded());
    script->answer(dlg::Result::Yes);
    s.pbtCancel->click();
    EXPECT_FALSE(s.isLoaded());
    EXPECT_EQ(g.gCommMode, kOffLine);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].text, "Exit without saving changes?");
    EXPECT_EQ(boxes()[0].title, "Cancel");
}

// With an empty tree, OK depends on the mode: on-line it refuses with a plain OK box, otherwise it
// asks, and the answer decides whether the screen closes.
TEST_F(ComSet3Test, OkWithoutDevicesStaysOrAsksByMode) {
    struct Case {
        int16_t mode;
        dlg::Result answer;
        const char* title;
        bool leaves;
    };
    const Case cases[] = {
        {kOnLine, dlg::Result::OK, "No Devices Defined", false},
        {kOffLine, dlg::Result::No, "Warning:  No Devices Defined", false},
        {kDemo, dlg::Result::Yes, "Warning:  No Devices Defined", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Set before the screen is built and loaded, so that it starts in this mode.
        g.gCommMode = c.mode;
        const size_t before = boxes().size();
        frmComSet3 s(ctx);
        s.load();
        if (c.answer != dlg::Result::OK) script->answer(c.answer); // an OK box needs no answer
        s.pbtExit->click();
        // The message is built when the count is wrong, which includes the case of no box at all;
        // the empty check keeps back() from being called on an empty vector.
        ASSERT_EQ(boxes().size(), before + 1) << (boxes().empty() ? "" : boxes().back().title);
        EXPECT_EQ(boxes().back().title, c.title);
        EXPECT_EQ(s.isLoaded(), !c.leaves);
        // A screen that stayed open is unloaded here, before the next round builds its own.
        if (s.isLoaded()) s.unload();
    }
}

// Leaving with OK writes the tree back to the library's list. Name, port and rate must survive the
// round trip from list to tree to list, each axis on its own port.
TEST_F(ComSet3Test, OkRebuildsTheListFromTheTree) {
    serialAxis("Axis 1", "COM1", 19200);
    serialAxis("Axis 3", "COM12", 9600);
    frmComSet3 s(ctx);
    s.load();
    s.pbtExit->click();
    EXPECT_FALSE(s.isLoaded());
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(g.gDevicesDefined, 1);
    EXPECT_EQ(g.gTableSerialAxes, 2);
    auto devices = list();
    // Sorted by name because the order of the rebuilt list is not part of what is checked.
    std::sort(devices.begin(), devices.end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ(devices, (std::vector<Device>{{"Axis 1", "COM1", 19200}, {"Axis 3", "COM12", 9600}}));
}

TEST_F(ComSet3Test, SaveAsWritesEachTreeDeviceOnceAndOpenTriesAgain) {
    serialAxis("Axis 1", "COM1", 9600);
    serialAxis("Axis 3", "COM12", 9600);
    // The file lies in the test's own home folder, like the other tables written here.
    const std::string path = (home->path() / "table.tbl").string();
    frmComSet3 s(ctx);
    s.load();
    // A node removed from the tree is not written.
    s.tvwDevTable->setSelectedNode(s.tvwDevTable->node("COM1"));
    script->answer(dlg::Result::Yes);
    s.mnuDevicesRemoveDevice_Click();
    // Save As takes its path from this queued answer and, once the write succeeds, keeps it as the
    // current table. The plain Save below writes to that path with no dialog.
    script->answerFile(path);
    s.mnuSaveDeviceTableAs_Click();
    EXPECT_FALSE(s.treeChanged());
    EXPECT_EQ(g.gDeviceTableFile, path);
    s.mnuFileSaveDeviceTable_Click(); // a second write: still once

    // The table holds the tree's one device, once.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto count = [&](const std::string& what) {
        size_t n = 0;
        // Moves on one character after each hit, so every occurrence is counted.
        for (size_t p = bytes.find(what); p != std::string::npos; p = bytes.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Axis 3"), 1u);
    EXPECT_EQ(count("Axis 1"), 0u);
    // A 32-byte header and a single 332-byte record make 364 bytes. A device written twice would
    // give 696.
    ASSERT_EQ(bytes.size(), 32u + 332u);
    // The record's port text reads COM1 although the axis is on COM12; the number 12 is in the
    // byte right after it, at 289. The explicit length 5 is needed because a string built from the
    // literal alone would stop at the zero byte.
    EXPECT_EQ(bytes.substr(32 + 284, 5), std::string("COM1\0", 5));
    EXPECT_EQ(static_cast<uint8_t>(bytes[32 + 289]), 12) << "COM12's port byte";

    frmComSet3& s2 = s;
    // A file that cannot be read: Try Again, then Cancel; the tree keeps its nodes.
    script->answer(dlg::Result::No); // "Save Device Table?"
    script->answerFile((home->path() / "missing.tbl").string());
    // The answers are used in the order queued: OK repeats the failed read, and Cancel then gives
    // up. Each attempt restarts the library first, hence two restarts.
    script->answer(dlg::Result::OK);
    script->answer(dlg::Result::Cancel);
    s2.mnuOpenDeviceTable_Click();
    EXPECT_EQ(restarts, 2) << "OK tries again";
    EXPECT_EQ(s2.tvwDevTable->nodeCount(), 2);
    EXPECT_TRUE(s2.listDestroyed()) << "no key is taken for a live handle any more";
    const auto b = boxes();
    EXPECT_EQ(b.back().title, "Open File");
}

TEST_F(ComSet3Test, OpenReadsATableIntoAFreshListAndMirrorsIt) {
    // Declared before the path mapping, so the pseudo-terminal outlives the mapping that points
    // COM12 at it.
    serial::test::PtyPair pty;
    serial::test::ScopedComPath com12(12, pty.slavePath());
    serialAxis("Axis 3", "COM12", 19200);
    const std::string path = (home->path() / "cell.tbl").string();
    ASSERT_EQ(VQWriteDeviceFile(path.c_str()), 0u);
    // The axis now exists in the file alone. The restarted list gets a different device on COM2,
    // which the open must replace and not add to.
    api.VQTerminate();
    api.VQInitialize();
    serialAxis("Other", "COM2", 9600);

    frmComSet3 s(ctx);
    s.load();
    ASSERT_NE(s.tvwDevTable->node("COM2"), nullptr);
    script->answer(dlg::Result::No); // "Save Device Table?"
    script->answerFile(path);
    s.mnuOpenDeviceTable_Click();
    EXPECT_EQ(restarts, 1) << "the list is started afresh before the read";
    EXPECT_EQ(list(), (std::vector<Device>{{"Axis 3", "COM12", 19200}}));
    auto& t = *s.tvwDevTable;
    EXPECT_EQ(t.node("COM2"), nullptr);
    ASSERT_NE(t.node("COM12"), nullptr);
    EXPECT_EQ(keysOf(t.node("COM12")->children()), (std::vector<std::string>{"Axis 3|1111"}));
    EXPECT_EQ(t.node("COM12")->text(), "COM12 - 19200");
    EXPECT_FALSE(s.listDestroyed()) << "the new list's handles are live";
    EXPECT_EQ(g.gDeviceTableFile, path);
    EXPECT_TRUE(s.windowTitle().contains(QString::fromStdString(" Communications Setup: " + path)))
        << s.windowTitle().toStdString();
    EXPECT_EQ(s.lblSerialAxisCount->text(), " 1");
    const auto filters = script->requestsOf<dlg::FileDialogRequest>();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].filter, " TUNEDECK Device Table Files (*.tbl)|*.TBL|All Files|*.*");
    // The pseudo-terminal goes away at the end of this body, before TearDown runs, so the library
    // with its COM12 axis is ended first.
    api.VQTerminate();
}

// A table that cannot be read: the box names why, the system's text for a file that cannot
// be opened, else what is wrong in it.
TEST_F(ComSet3Test, OpenNamesWhyATableCannotBeRead) {
    serialAxis("Axis 3", "COM12", 9600);
    const std::string good = (home->path() / "good.tbl").string();
    // A good table with one axis is the raw material; the damaged files below each differ from it
    // in one respect, so each reason can be traced to one cause.
    ASSERT_EQ(VQWriteDeviceFile(good.c_str()), 0u);
    std::ifstream in(good, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(whole.size(), 32u + 332u);
    // Writes the bytes under the given name and returns the path. The temporary stream is closed
    // at the end of its statement, so the file is complete before anyone opens it.
    auto file = [&](const std::string& name, const std::string& bytes) {
        const std::string p = (home->path() / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    };
    std::string version9 = whole;
    // Changes the first byte, which the reader checks as the table version before it looks at any
    // record.
    version9[0] = 9;
    std::string orphan = whole;  // an axis of a SERCOS controller the file does not hold
    // Byte 20 of the first record, counted after the 32-byte header, so offset 52 in the file.
    orphan[32 + 20] = 3;
    std::filesystem::create_directories(home->path() / "folder.tbl");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {(home->path() / "missing.tbl").string(), "No such file or directory"},
        {(home->path() / "folder.tbl").string(), "Is a directory"},
        {file("empty.tbl", ""), "The file is too short to be a device table (0 bytes)."},
        {file("short.tbl", whole.substr(0, 20)), "The file is too short to be a device table (20 bytes)."},
        {file("version.tbl", version9), "The file is not a device table (no known table version at its start)."},
        {file("cut.tbl", whole.substr(0, 32 + 100)), "The file ends inside a device record: it was cut short."},
        {file("orphan.tbl", orphan),
         "Failed to read from file: a device in the file cannot be made again (a damaged record, or one that names "
         "a controller or group the file does not hold)."},
    };
    // One screen goes through all the cases, so each failed open must leave it fit for the next.
    frmComSet3 s(ctx);
    s.load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Clears the boxes of the previous case, which is why exactly two are expected: the save
        // question, asked even though the tree is unchanged, and then the error.
        script->reset();
        script->answer(dlg::Result::No); // "Save Device Table?"
        script->answerFile(c.path);
        script->answer(dlg::Result::Cancel);
        s.mnuOpenDeviceTable_Click();
        const auto b = boxes();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[1].title, "Open File");
        EXPECT_EQ(b[1].text, "Error opening the file: " + c.path + "\r" + c.reason + "\rTry Again?");
    }
    api.VQTerminate();
}

// Nodes are added by hand, since what counts is their text and tag. For tag 3350 the link is SLIP
// when the configured address follows IP: directly, compared without regard to case.
TEST_F(ComSet3Test, SlipRuleNamesTheDialUpLink) {
    g.gSerialLinkIP = "10.1.2.3";
    frmComSet3 s(ctx);
    s.load();
    struct Case {
        const char* text;
        const char* tag;
        const char* commType;
    };
    const Case cases[] = {
        {"VELTRA   IP:10.1.2.3", "3350", " SLIP"},
        {"veltra ip:10.1.2.3", "3350", " SLIP"},       // any case
        {"VELTRA   IP:10.1.2.4", "3350", " Ethernet"},  // another address
        {"VELTRA   IP: 10.1.2.3", "3350", " Ethernet"}, // not at once after "IP:"
        {"My Serial Link", "3340", " SLIP"},
        {"VELTRA   1 DPRAM", "3340", " Plug-in card"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The running number gives every node a key of its own, since the tree accepts a key once.
        auto* node = s.tvwDevTable->add("", "N" + QString::number(++n), c.text, "contricon");
        // The tag must be in place before the node is selected, because selecting it fills the
        // panel that is checked next.
        node->setTag(c.tag);
        s.tvwDevTable->setSelectedNode(node);
        EXPECT_EQ(s.lblCommType->text(), c.commType);
    }
}

TEST_F(ComSet3Test, FailedWritesAreReportedAndSaveAsTriesAgain) {
    serialAxis("Axis 1", "COM1", 9600);
    const std::string bad = (home->path() / "no-such-folder" / "table.tbl").string();
    frmComSet3 s(ctx);
    s.load();
    s.optOffline(2).setValue(true); // a change, so that Save As has something to clear
    script->answerFile(bad);
    // OK writes again to the same path without a second file dialog, fails again, and Cancel ends
    // it: two boxes from one Save As.
    script->answer(dlg::Result::OK);
    script->answer(dlg::Result::Cancel);
    s.mnuSaveDeviceTableAs_Click();
    auto b = boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].title, "Save File Disk Error");
    EXPECT_EQ(b[0].text, "Error Opening the file: " + bad + "\rNo such file or directory\rTry Again?");
    EXPECT_TRUE(s.treeChanged()) << "cleared only after a write succeeded";
    EXPECT_EQ(g.gDeviceTableFile, "");

    // With a current table name, Save writes without asking for a file. Its failure gives one box
    // and no offer to try again.
    g.gDeviceTableFile = bad;
    s.mnuFileSaveDeviceTable_Click();
    ASSERT_EQ(boxes().size(), 3u);
    EXPECT_EQ(boxes().back().title, "Save File Disk Error") << "Save reports a failed write";
    EXPECT_EQ(s.tvwDevTable->nodeCount(), 2) << "the tree is kept";
}

// Chooses an item of the screen's File menu with the mouse, as a user does.
void chooseFromFileMenu(frmComSet3& s, QAction* item) {
    // The click positions come from the menus' laid-out geometry, so the screen must be shown
    // before this is called.
    QTest::mouseClick(s.menuBar, Qt::LeftButton, {}, s.menuBar->actionGeometry(s.mnuFile->menuAction()).center());
    // The item can be clicked only once the popup is up. A failed assertion returns from this
    // helper alone; the calling test carries on.
    ASSERT_TRUE(testkit::eventually([&] { return s.mnuFile->isVisible(); })) << "the File menu did not open";
    QTest::mouseClick(s.mnuFile, Qt::LeftButton, {}, s.mnuFile->actionGeometry(item).center());
}

// A table that cannot be written whole names the step that failed and the system's reason,
// in Save and in Save As alike, and the table already on the disk stays as it was.
TEST_F(ComSet3Test, AFailedWriteNamesTheStepAndTheSystemsReason) {
    // Two axes on two ports give four tree nodes and a table of 32 + 2 * 332 = 696 bytes, more
    // than the limit set below.
    serialAxis("Axis 1", "COM1", 9600);
    serialAxis("Axis 2", "COM2", 9600);
    const std::string table = (home->path() / "CARD.TBL").string();
    ASSERT_EQ(VQWriteDeviceFile(table.c_str()), 0u);
    std::ifstream in(table, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guards the test itself: a table of 400 bytes or less would fit under the limit and no write
    // would fail.
    ASSERT_GT(before.size(), 400u);
    auto onDisk = [&] {
        std::ifstream f(table, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };

    frmComSet3 s(ctx);
    s.load();
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
    g.gDeviceTableFile = table;
    {
        // The limit ends with this block, before the file is read back. At 400 the first 364 bytes
        // fit, so the failure comes in the middle of writing and not on opening.
        testkit::FileSizeLimit full(400);  // the header and one record fit, the second does not
        chooseFromFileMenu(s, s.mnuFileSaveDeviceTable);
        // Queued after Save has run, so these answers go to Save As: the path, one retry, then
        // Cancel. Together with the single box from Save that makes three.
        script->answerFile(table);
        script->answer(dlg::Result::OK);
        script->answer(dlg::Result::Cancel);
        chooseFromFileMenu(s, s.mnuSaveDeviceTableAs);
    }
    const auto b = boxes();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].title, "Save File Disk Error");
    EXPECT_EQ(b[0].text, "Error writing the file: " + table + "\rFile too large");
    for (int i : {1, 2}) {
        EXPECT_EQ(b[i].title, "Save File Disk Error");
        EXPECT_EQ(b[i].text, "Error writing the file: " + table + "\rFile too large\rTry Again?");
    }
    EXPECT_EQ(onDisk(), before) << "the table on the disk is kept whole";
    EXPECT_EQ(s.tvwDevTable->nodeCount(), 4) << "the tree is kept";
    s.close();
}

TEST_F(ComSet3Test, TerminalDeviceListHoldsAxisNamesAndSelectsTheFirst) {
    kit::ComboBox list;
    // An entry from an earlier fill, there to show that filling clears the list first, even when
    // there is nothing to put in.
    list.addEntry("stale", 99);
    int clicks = 0;
    list.Click = [&] { ++clicks; };
    FillTerminalDeviceCombo(list);
    EXPECT_EQ(list.listCount(), 0) << "an empty device list empties the terminal's";
    EXPECT_EQ(clicks, 0);
    const VQHANDLE a = serialAxis("Axis 1", "COM1", 9600);
    const VQHANDLE b = serialAxis("Axis 2", "COM2", 9600);
    FillTerminalDeviceCombo(list);
    ASSERT_EQ(list.listCount(), 2);
    std::vector<std::pair<std::string, VQHANDLE>> items;
    // Each entry carries its device handle as item data, by which the terminal finds the device.
    // The pairs are sorted because the list order is not checked.
    for (int i = 0; i < 2; ++i) items.push_back({list.list(i).toStdString(), static_cast<VQHANDLE>(list.itemData32(i))});
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::pair<std::string, VQHANDLE>>{{"Axis 1", a}, {"Axis 2", b}}));
    EXPECT_EQ(list.listIndex(), 0);
    EXPECT_EQ(clicks, 1) << "selecting item 0 runs the terminal's device selection";
}

TEST_F(ComSet3Test, FormHasItsControlsAndLooksWhole) {
    serialAxis("Axis 1", "COM1", 9600);
    frmComSet3 s(ctx);
    s.load();
    // Finds the controls by object name. Members of a control array carry their index in the name,
    // as in optOffline(2).
    for (const char* name : {"tvwDevTable", "lblDeviceInfoHeader", "Label3", "lblCommPortCaption", "lblBaudRateCaption",
                             "lblControllerCount", "fraTDCommStatus", "optOffline(2)", "Comtab", "txtAxisList",
                             "pbtScanControllers", "pbtScanSercos", "ComPortCombo", "optCom1Baud(1)", "pbtScanSerial",
                             "fraRAS", "PicBtn1", "PicBtn2", "PicBtn3", "PicBtn4", "pbtCancel", "pbtExit"})
        EXPECT_NE(s.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(s.pbtExit->toolTip(), "Exit This Screen and Save Changes");
    EXPECT_EQ(s.Comtab->pageCaption(1), "&RS-232");
    EXPECT_FALSE(s.mnuScanAllDevices->isVisible());
    s.show();
    s.tvwDevTable->setSelectedNode(s.tvwDevTable->node("COM1")->childNode(0));
    // Shows each tab page in turn. Pictures are saved just when TUNEDECK_GRAB_DIR is set;
    // otherwise this only runs the pages through the event loop.
    for (int page = 0; page < 3; ++page) {
        s.Comtab->setActivePage(page);
        QCoreApplication::processEvents();
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            s.grab().save(QString("%1/frmComSet3_%2.png").arg(dir).arg(page));
    }
}

TEST_F(ComSet3Test, DestroyingAllDevicesLeavesNoneBehind) {
    // Five devices sharing one name but on different ports. A walk that skipped an entry after
    // each removal would leave some of them behind.
    for (const char* port : {"COM1", "COM2", "COM3", "COM4", "COM5"}) serialAxis("Axis 1", port, 9600);
    ASSERT_EQ(list().size(), 5u);
    TD3Routines::DestroyAllDevices();
    EXPECT_EQ(list(), std::vector<Device>{});
}

// The COM port scans of the Device Explorer: the scan screen runs over the open screen's
// tree with drives on a pseudo-terminal.
class ComSet3PortScanTest : public ComSet3Test {
protected:
    kit::ComboBox mainList;
    // The simulated drives, created by drives() and stopped in TearDown; null in a test that
    // attaches none.
    std::unique_ptr<sim::SerialDriveSim> line;

    // Adds the shell hooks a scan needs and makes opening the settings screen a failure. COM1 to
    // COM20 are pointed at paths that do not exist, so a port opens only after drives() has
    // redirected it; call that after this set-up.
    void SetUp() override {
        ComSet3Test::SetUp();
        ctx.shell.mainDeviceList = [this] { return &mainList; };
        ctx.shell.fillDeviceCombo = [](const std::vector<DeviceComboItem>&) {};
        ctx.shell.selectHelpFile = [] {};
        ctx.shell.setOffLineChecked = [](bool) {};
        ctx.bindCommHooks();
        registry.plug(ids::frmComSet, [](QWidget*, int16_t) { ADD_FAILURE() << "no settings screen"; });
        // No serial port of this machine is touched.
        for (int n = 1; n <= 20; ++n)
            setenv(("TUNEDECK_COM" + std::to_string(n)).c_str(), (home->path() / ("none" + std::to_string(n))).c_str(), 1);
    }
    void TearDown() override {
        // The line is stopped while the clock it uses still exists. The port variables are cleared
        // too, including one set by drives(), since they would outlast the test.
        if (line) line->stop();
        for (int n = 1; n <= 20; ++n) unsetenv(("TUNEDECK_COM" + std::to_string(n)).c_str());
        ComSet3Test::TearDown();
    }
    // Drives at these addresses on COM `port`.
    void drives(int port, std::vector<int> addresses) {
        sim::SerialDriveSim::Options o;
        // Drops any drives the options come with, so that just the given addresses answer.
        o.drives.clear();
        for (int a : addresses) {
            sim::SerialDriveSetup d;
            d.drive.address = a;
            o.drives.push_back(d);
        }
        // The simulator shares the fixture's clock, so its time and the scan's waits move
        // together.
        o.clock = &vclock;
        o.modelTime = false;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        // Set after the start, replacing the dead path from SetUp with the simulator's terminal.
        setenv(("TUNEDECK_COM" + std::to_string(port)).c_str(), line->slavePath().c_str(), 1);
    }
};

TEST_F(ComSet3PortScanTest, ComOneBesideComElevenAndFifteen) {
    // COM1 begins the names of COM11 and COM15, so a scan of COM1 that matched by prefix would
    // clear their axes too. The stale Axis 9 must go, and the drives at 1 and 5 take its place.
    drives(1, {1, 5});
    frmComSet3 s(ctx);
    s.load();
    auto& t = *s.tvwDevTable;
    for (int p : {11, 15}) {
        const QString key = "COM" + QString::number(p);
        t.add("", key, key, "comicon")->setTag(key);
        t.add(key, key + ":3", "Axis 3", "vlicon")->setTag("1111");
    }
    t.add("", "COM1", "COM1", "comicon")->setTag("COM1");
    t.add("COM1", "COM1:9", "Axis 9", "vlicon")->setTag("1111"); // from an earlier scan
    g.gCommMode = kOffLine;
    // The scan has finished when trigger returns, so the result can be checked straight away.
    s.mnuScanComPort[1]->trigger();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Serial Drives Detected");
    EXPECT_EQ(boxes()[0].text, "The scan for serial drives was successful.   2 drives were detected.");
    EXPECT_EQ(keysOf(t.node("COM1")->children()), (std::vector<std::string>{"Axis 1|1111", "Axis 5|1111"}));
    EXPECT_EQ(t.node("COM1")->text(), "COM1 - 9600");
    for (const char* p : {"COM11", "COM15"}) EXPECT_EQ(keysOf(t.node(p)->children()), (std::vector<std::string>{"Axis 3|1111"}));
    // Two drives found on COM1 plus one kept under each of COM11 and COM15.
    EXPECT_EQ(s.lblSerialAxisCount->text(), " 4");
    EXPECT_EQ(g.gCommMode, kOffLine) << "the mode of before the scan";
    EXPECT_EQ(g.gComPort, 1);
    EXPECT_TRUE(s.treeChanged());
    EXPECT_EQ(list(), std::vector<Device>{}) << "the device API's list is untouched";
}

TEST_F(ComSet3PortScanTest, TheScanButtonScansTheCombosPortAndAPortThatWillNotOpenIsReported) {
    frmComSet3 s(ctx);
    s.load();
    // Entry 11 is COM12, which SetUp pointed at the missing file none12; that path then appears in
    // the box.
    s.ComPortCombo->setListIndex(11);
    s.pbtScanSerial->click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Can't Open COM Port");
    EXPECT_EQ(boxes()[0].text, "Error Opening Com Port:\r" + (home->path() / "none12").string() +
                                   ": No such file or directory\r\rUnable to scan COM12");
    EXPECT_EQ(s.tvwDevTable->node("COM12"), nullptr) << "the empty port node goes";
    EXPECT_EQ(s.lblSerialAxisCount->text(), " 0");
    EXPECT_EQ(g.gCommMode, kOffLine);
}

} // namespace
} // namespace tunedeck::configurator::test
