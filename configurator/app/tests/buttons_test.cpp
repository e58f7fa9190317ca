// The enable, stop and fault buttons by device kind and mode: what each click sends, and
// what the pairs and mirrors show afterwards.
#include "openers_fixture.h"

#include <cstdio>
#include <map>
#include <set>

namespace tunedeck::configurator::test {
namespace {

// Drive variable writes behind a controller (SendCommand on a SERCOS axis), with a set of
// names the controller refuses.
std::vector<std::string> gDriveWrites;
std::set<std::string> gRefused;

// Logs the write before choosing the result, so a refused command still appears in gDriveWrites.
// An empty text is logged as the bare name: "stop A1" with "" gives "stop A1", and with "1" it
// would give "stop A1=1". Refusal goes by the name alone.
VQApiErrorCode driveSetString(VQHANDLE, const char* name, const char* text) {
    gDriveWrites.push_back(std::string(name) + (*text ? "=" + std::string(text) : std::string()));
    return gRefused.count(name) ? 0x800001 : 0;
}

// Supplies the device's text for a failed call; snprintf cuts it to the given length and ends it
// with a null.
VQApiErrorCode originalMessage(char* buffer, int32_t length) {
    const std::string text = "Axis not ready, Task: 2";
    std::snprintf(buffer, static_cast<size_t>(length), "%s", text.c_str());
    return 0;
}

// Runs the window against the fake API with two entries replaced, so there are two logs to check:
// drive string writes land in gDriveWrites, other controller commands in fake.commands.
class ButtonsTest : public OpenersTest {
protected:
    VqApi api;
    std::unique_ptr<ScopedVqApi> scoped;

    void SetUp() override {
        OpenersTest::SetUp();
        // Both containers are globals and outlive a test, so entries left by an earlier one would
        // otherwise count in this one.
        gDriveWrites.clear();
        gRefused.clear();
        api = fake.api();
        // The replacements go into the table before ScopedVqApi is built from it.
        api.VQVariableDriveSetStringValue = &driveSetString;
        api.VQErrorGetOriginalDeviceMessage = &originalMessage;
        scoped = std::make_unique<ScopedVqApi>(api);
    }
    void TearDown() override {
        scoped.reset();
        OpenersTest::TearDown();
    }
    // Selects an item as the window's own change (no handler acts).
    void preset(kit::ControlArray<kit::OptionButton>& pair, int index) {
        w->mProgramChange = 1;
        pair(index).setValue(true);
        // The flag has to be back at 0 before a test clicks, or the click would pass for the
        // window's own change and send nothing.
        w->mProgramChange = 0;
    }
    std::vector<std::string> driveLines() {
        line->settle(std::chrono::seconds(20));  // every byte the screen sent is taken and handled
        return line->commands(5);
    }
};

// With no drive on line the click itself sets the state: gAxisEnable and gSystemEnable go from 0
// to 1 and the clicked items stay selected, while both logs stay empty.
TEST_F(ButtonsTest, OffLineAndDemoPairsMirrorTheClickAndSendNothing) {
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        prepare(kSercosDrive, mode);
        preset(w->optEnable, 0);
        preset(w->optSysEnable, 0);
        preset(w->optSysMotion, 0);
        g.gAxisEnable = g.gSystemEnable = 0;
        w->optEnable(1).click();
        w->optSysEnable(1).click();
        w->optSysMotion(1).click();
        EXPECT_EQ(g.gAxisEnable, 1);
        EXPECT_EQ(g.gSystemEnable, 1);
        EXPECT_TRUE(w->optEnable(1).value());
        EXPECT_TRUE(w->optSysMotion(1).value());
        EXPECT_FALSE(w->optSysMotion(0).value());
        EXPECT_TRUE(fake.commands.empty());
        EXPECT_TRUE(gDriveWrites.empty());
    }
}

// Two separate guards are covered. The six presets run with mProgramChange at 1; the two clicks
// after them run with it at 0 and are held back by gSuppressEvents instead.
TEST_F(ButtonsTest, TheWindowsOwnChangesAndSuppressedEventsSendNothing) {
    prepare(kSercosDrive, kOnLine);
    preset(w->optSysEnable, 0);
    preset(w->optSysMotion, 0);
    preset(w->optEnable, 0);
    preset(w->optSysEnable, 1);
    preset(w->optSysMotion, 1);
    preset(w->optEnable, 1);
    g.gSuppressEvents = -1;
    w->optSysEnable(0).click();
    w->optEnable(0).click();
    g.gSuppressEvents = 0;
    EXPECT_TRUE(fake.commands.empty());
}

// An empty sent list means that the click sends nothing for that kind. In this table the system
// pair sends for the SERCOS drive but not for the VLSC axis or the serial drive, and the motion
// pair sends for the first two but not for the serial drive.
TEST_F(ButtonsTest, SystemAndMotionPairsOnLineByKind) {
    struct Case {
        int16_t kind;
        bool motion;  // the motion pair, else the system pair
        int index;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {kSercosDrive, false, 1, {"system.enable=1"}},
        {kSercosDrive, false, 0, {"system.enable=0"}},
        {kVlscAxis, false, 1, {}},
        {kSerialDrive, false, 1, {}},
        {kSercosDrive, true, 1, {"system.motion=1"}},
        {kVlscAxis, true, 0, {"system.motion=0"}},
        {kSerialDrive, true, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.motion ? " motion " : " system ") + std::to_string(c.index));
        prepare(c.kind, kOnLine);
        auto& pair = c.motion ? w->optSysMotion : w->optSysEnable;
        // The opposite item is selected first so that the click is a real change: index 1 starts
        // from item 0, index 0 from item 1.
        preset(pair, 1 - c.index);
        // 7 is neither of the values an enable state takes, so finding it after the click proves
        // that the mirror was not written.
        g.gSystemEnable = 7;
        pair(c.index).click();
        EXPECT_EQ(fake.commands, c.sent);
        // Fire and forget: the mirror waits for the idle loop's reading.
        EXPECT_EQ(g.gSystemEnable, 7);
        EXPECT_TRUE(shown().empty());
    }
}

TEST_F(ButtonsTest, AxisEnableOnAControllerShowsWhatTheControllerReadsBack) {
    prepare(kSercosDrive, kOnLine);
    preset(w->optEnable, 0);
    // The write is accepted with an empty reply, but the reading that follows says 0.
    fake.replies["A1.enable=1"] = "";
    fake.replies["?A1.enable"] = "0";  // the drive did not take it
    fake.replies["?system.enable"] = "1";
    w->optEnable(1).click();
    EXPECT_EQ(fake.commands, (std::vector<std::string>{"A1.enable=1", "?A1.enable", "?system.enable"}));
    // The reading wins over the click: item 1 was clicked, "?A1.enable" gave 0, so the pair
    // returns to item 0 and gAxisEnable becomes 0. The system pair follows its own reading, 1,
    // although nobody clicked it.
    EXPECT_TRUE(w->optEnable(0).value());
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_TRUE(w->optSysEnable(1).value());
    EXPECT_EQ(g.gSystemEnable, 1);

    fake.commands.clear();
    // The pair stands at item 0 after the first round, so the same click is a change again, and
    // this time the reading confirms it.
    fake.replies["?A1.enable"] = "1";
    w->optEnable(1).click();
    EXPECT_TRUE(w->optEnable(1).value());
    EXPECT_EQ(g.gAxisEnable, 1);
}

TEST_F(ButtonsTest, F9DisablesAControllerAxisThroughTheAxisPair) {
    prepare(kSercosDrive, kOnLine);
    preset(w->optEnable, 1);
    fake.replies["A1.enable=0"] = "";
    fake.replies["?A1.enable"] = "0";
    fake.replies["?system.enable"] = "1";
    g.gAxisEnable = g.gSystemEnable = 1;
    // 120 is the key code of F9.
    w->Form_KeyDown(120, 0);
    EXPECT_EQ(fake.commands, (std::vector<std::string>{"A1.enable=0", "?A1.enable", "?system.enable"}));
    EXPECT_TRUE(w->optEnable(0).value());
    EXPECT_EQ(g.gAxisEnable, 0);
    // The controller still reads 1 for system.enable, yet the mirror must end at 0: F9 leaves both
    // mirrors disabled even then.
    EXPECT_EQ(g.gSystemEnable, 0);

    // Under the window's own change nothing is sent; the mirrors still say disabled.
    fake.commands.clear();
    g.gAxisEnable = g.gSystemEnable = 1;
    w->mProgramChange = 1;
    w->Form_KeyDown(120, 0);
    w->mProgramChange = 0;
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);
}

// The same three commands go out in both passes; what differs is whether the drive becomes active.
// With remote true the pair shows item 1 and the mirror is 1; with false the drive stays inactive,
// so item 1 is not left selected and the mirror is 0.
TEST_F(ButtonsTest, SerialEnableShowsTheDrivesActiveState) {
    for (bool remote : {true, false}) {
        SCOPED_TRACE(remote);
        startLine(remote);
        preset(w->optEnable, 0);
        w->optEnable(1).click();
        const auto lines = driveLines();
        // The size is asserted first because the next check reads three elements; any lines after
        // those are ignored.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                  (std::vector<std::string>{"DIS", "EN", "ACTIVE"}));
        EXPECT_EQ(line->drive(5).active(), remote);
        EXPECT_EQ(w->optEnable(1).value(), remote);
        EXPECT_EQ(g.gAxisEnable, remote ? 1 : 0);
        // The next pass calls startLine again, so the port, the line and the device list of this
        // one are taken down first.
        g.Comm1.setPortOpen(false);
        line->stop();
        line.reset();
        w->cboDevice->clearList();
    }
}

TEST_F(ButtonsTest, StopOnAControllerAxisIsDoneOnlyWhenBothCommandsWentThrough) {
    struct Case {
        std::set<std::string> refused;
        bool mirrorsCleared;
        size_t boxes;
    };
    // Both commands go out even when the first is refused, and each refusal brings its own box.
    // Refusing "stop A1" alone gives one box and refusing both gives two; in either case the
    // mirrors stay at 1.
    const Case cases[] = {
        {{}, true, 0},
        {{"stop A1"}, false, 1},     // only the last result counted before
        {{"proceed A1"}, false, 1},
        {{"stop A1", "proceed A1"}, false, 2},
    };
    for (const auto& c : cases) {
        prepare(kSercosDrive, kOnLine);
        gDriveWrites.clear();
        gRefused = c.refused;
        // The box count below is per row, so boxes from the row before must go.
        boxes->reset();
        g.gAxisEnable = g.gSystemEnable = 1;
        ASSERT_TRUE(w->runCommand(QStringLiteral("pbtStop")));
        EXPECT_EQ(gDriveWrites, (std::vector<std::string>{"stop A1", "proceed A1"}));
        EXPECT_EQ(g.gAxisEnable, c.mirrorsCleared ? 0 : 1);
        EXPECT_EQ(g.gSystemEnable, c.mirrorsCleared ? 0 : 1);
        ASSERT_EQ(shown().size(), c.boxes);
        for (const auto& b : shown()) EXPECT_EQ(b.title, "Sercos Error");
    }
}

TEST_F(ButtonsTest, StopOnAVlscAxisAndInDemoMode) {
    prepare(kVlscAxis, kOnLine);
    fake.replies["stop A1"] = "";
    fake.replies["proceed A1"] = "";
    g.gAxisEnable = g.gSystemEnable = 1;
    w->pbtStop_Click();
    // On a VLSC axis the two stop commands travel as controller commands, so they are found in
    // fake.commands, not in gDriveWrites as for a SERCOS axis.
    EXPECT_EQ(fake.commands, (std::vector<std::string>{"stop A1", "proceed A1"}));
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);

    // In demo mode stop sends nothing but still clears both mirrors.
    prepare(kSercosDrive, kDemo);
    g.gAxisEnable = g.gSystemEnable = 1;
    w->pbtStop_Click();
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_TRUE(gDriveWrites.empty());
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);
}

TEST_F(ButtonsTest, StopOnASerialDriveSendsKAndKeepsTheMirrorsWhenRefused) {
    startLine();
    g.gAxisEnable = g.gSystemEnable = 1;
    w->pbtStop_Click();
    EXPECT_EQ(driveLines(), (std::vector<std::string>{"K"}));
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);

    sim::SerialFaults refuse;
    refuse.errorReply = "Command not allowed";
    line->setFaults(5, refuse);
    g.gAxisEnable = g.gSystemEnable = 1;
    boxes->onScriptError([](const std::string&) {});
    w->pbtStop_Click();
    // A refused stop must not be shown as a disabled axis: both mirrors keep their 1 and a message
    // box appears.
    EXPECT_EQ(g.gAxisEnable, 1);
    EXPECT_EQ(g.gSystemEnable, 1);
    EXPECT_FALSE(shown().empty());
}

TEST_F(ButtonsTest, FaultResetOffLineDoesNothing) {
    prepare(kSercosDrive, kOffLine);
    // SizeNS serves as a marker: a reset that ran would leave the pointer at Default, as the
    // on-line test below checks.
    kit::setMousePointer(kit::MousePointer::SizeNS);
    ASSERT_TRUE(w->runCommand(QStringLiteral("pbtClearFaults(0)")));
    EXPECT_EQ(kit::mousePointer(), kit::MousePointer::SizeNS);
    EXPECT_TRUE(fake.commands.empty());
}

TEST_F(ButtonsTest, FaultResetShowsTheDiagnosticsReadAfterIt) {
    prepare(kSercosDrive, kOnLine);
    fake.replies["?A1.dadd"] = "1";
    fake.replies["?sercos.phase"] = "4";
    fake.replies["?IDNValue(1,11,7)"] = "1";  // a class-1 fault is still there
    fake.replies["?IDNValue(1,12,7)"] = "0";
    fake.replies["?IDNValue(1,14,7)"] = "0";
    boxes->onScriptError([](const std::string&) {});
    ASSERT_TRUE(w->runCommand(QStringLiteral("pbtClearFaults(1)")));
    // The reply 1 for IDN 11 turns the first label to FAULT, and the 0 for IDN 12 gives "No
    // Warnings" in the second.
    EXPECT_EQ(w->lblC1DStatus->text(), "FAULT");
    EXPECT_EQ(w->lblC2DStatus->text(), "No Warnings");
    // The reset came first, the reading after it.
    const auto reset = std::find(fake.commands.begin(), fake.commands.end(), "?sercos.phase");
    // Searched from the back, to find the last reading of this IDN.
    const auto read = std::find(fake.commands.rbegin(), fake.commands.rend(), "?IDNValue(1,11,7)");
    ASSERT_NE(reset, fake.commands.end());
    ASSERT_NE(read, fake.commands.rend());
    // rend() - read - 1 turns the reverse position into a forward index. With 10 commands and the
    // last reading at index 6, rend() - read is 7, and less 1 gives 6. The first phase query must
    // have a smaller index.
    EXPECT_LT(reset - fake.commands.begin(), fake.commands.rend() - read - 1);
    EXPECT_EQ(kit::mousePointer(), kit::MousePointer::Default);
}

} // namespace
} // namespace tunedeck::configurator::test
