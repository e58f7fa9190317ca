// The idle poll's texts by device kind: a serial drive's short status and disable reasons
// read from a simulated drive on a pseudo-terminal, and a controller axis's phase, baud rate
// and diagnostic words decoded from its replies.
#include "app/main_window.h"
#include "app/shell_screens.h"
#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "shell_fixture.h"
#include "sim/drive.h"
#include "sim/serial.h"

#include <chrono>

namespace tunedeck::configurator::test {
namespace {

// Runs the main window's poll one pass at a time against a scripted device and compares status
// boxes, option buttons and globals with what that device reported. The base fixture puts a
// simulated clock in force and builds the window; one derived fixture links it through a serial
// port to a drive model, the other feeds it canned replies keyed by query text. A test picks the
// device kind and communication mode in the global g, shapes the answers, then calls pollPass or
// the loop's pollOnce. Window and globals carry over between passes within a test, so the order of
// cases matters.
constexpr kit::Bgr kRed = kit::RGB(255, 0, 0);
constexpr kit::Bgr kYellow = kit::RGB(255, 255, 0);
constexpr kit::Bgr kWhite = kit::RGB(255, 255, 255);

class PollingTest : public ShellTest {
protected:
    // Members are built in the order written and destroyed in reverse, so the clock exists before
    // scopedClock takes it and outlives it.
    testkit::SimulatorClock vclock;
    clock::ScopedClock scopedClock{vclock};

    std::unique_ptr<frmTuneDeck3> w;

    void SetUp() override {
        ShellTest::SetUp();
        WireStartupPlaceholders(context.shell);
        w = std::make_unique<frmTuneDeck3>(context);
        // Replaced by a no-op, so that a request to end the program cannot end the test process.
        w->endProgram = [](int) {};
        boxes->onScriptError([](const std::string&) {});
    }
    void TearDown() override {
        // The window was built from the base fixture's context, so it goes before the base fixture
        // tears down.
        w.reset();
        ShellTest::TearDown();
    }
};

// ---- serial drive ----------------------------------------------------------------------------

class SerialPollingTest : public PollingTest {
protected:
    std::unique_ptr<sim::SerialDriveSim> line;

    void SetUp() override {
        PollingTest::SetUp();
        sim::SerialDriveSim::Options o;
        // Drops whatever drives the options start with, so the one pushed below is index 0, the
        // index that drive() uses.
        o.drives.clear();
        sim::SerialDriveSetup s;
        s.drive.address = 0;
        s.drive.family = 3;
        o.drives.push_back(s);
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        // The order is fixed: the line is started, its path is published for COM1, and only then
        // is port 1 opened.
        setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        // A failed open leaves SetUp here, before the globals are set; the test body is then
        // skipped, but TearDown still runs.
        ASSERT_EQ(TD3Routines::OpenComPort(1, 9600), 0);
        g.gControllerType = kSerialDrive;
        g.gDriveFamily = 3;
        g.gCommMode = kOnLine;
    }
    void TearDown() override {
        // The host side closes before the simulator behind it stops, and the variable is removed
        // last so that a later test does not inherit a dead path.
        g.Comm1.setPortOpen(false);
        line->stop();
        unsetenv("TUNEDECK_COM1");
        PollingTest::TearDown();
    }
    sim::DriveModel& drive() { return line->drive(0); }
};

// The cases form one sequence on one drive, each starting from the state the previous one left. EN
// is sent once, in the second case: taking the remote enable away then gives "No Remote (H/W)
// Enable", and giving it back returns to "Enabled" without another EN. Reordering the rows changes
// the expected texts.
TEST_F(SerialPollingTest, ShortStatusAndDisableReasons) {
    struct Case {
        const char* what;
        std::function<void(sim::DriveModel&)> setUp;
        const char* box0;
        kit::Bgr color0;
        const char* box1;
        kit::Bgr color1;
        // Serves both as the expected value of the enable globals and as the index of the option
        // button that must be chosen: 1 for enabled, 0 for disabled.
        int state;
    };
    auto en = [](sim::DriveModel& d) { d.execute("EN"); };
    const Case cases[] = {
        {"no software enable", [](sim::DriveModel&) {}, "No Software (S/W) Enable", kRed, "No Fault", kWhite, 0},
        {"enabled", en, "Enabled", kWhite, "No Fault", kWhite, 1},
        {"no remote enable", [](sim::DriveModel& d) { d.setRemoteEnable(false); }, "No Remote (H/W) Enable", kRed,
         "No Fault", kWhite, 0},
        {"enabled again", [&](sim::DriveModel& d) { d.setRemoteEnable(true); }, "Enabled", kWhite, "No Fault",
         kWhite, 1},
        {"fault", [](sim::DriveModel& d) { d.injectFault(sim::FaultCode::UnderVoltage); },
         "Fault Disable", kRed, "Fault", kRed, 0},
    };
    for (const auto& c : cases) {
        c.setUp(drive());
        w->pollPass();
        EXPECT_EQ(w->txtStatus[0]->text(), c.box0) << c.what;
        EXPECT_EQ(kit::backColor(*w->txtStatus[0]), c.color0) << c.what;
        EXPECT_EQ(w->txtStatus[1]->text(), c.box1) << c.what;
        EXPECT_EQ(kit::backColor(*w->txtStatus[1]), c.color1) << c.what;
        EXPECT_EQ(g.gAxisEnable, c.state) << c.what;
        EXPECT_EQ(g.gSystemEnable, c.state) << c.what;
        EXPECT_TRUE(w->optEnable(c.state).value()) << c.what;
        EXPECT_TRUE(w->optSysEnable(c.state).value()) << c.what;
        EXPECT_EQ(w->pbtHold->isEnabled(), c.state == 1) << c.what;
    }
    // A drive that reports a fault has still answered, so no case here may count as a
    // communication error.
    EXPECT_EQ(w->commErrorState(), 0);
}

// The STATUS reasons are four hexadecimal digits after the first character; any other reply
// gives no reason (the box keeps its text), never every reason bit from a signed or garbled
// number.
TEST_F(SerialPollingTest, AGarbledStatusGivesNoReason) {
    struct Case {
        const char* status;
        const char* box0;
    };
    // The first character is skipped whatever it is. "00001" leaves 0001, bit 0, the remote enable
    // reason; "H0010 more" leaves 0010, bit 4, and the space ends the number. "000010" also has
    // 0001 after its first character, but a further digit follows, so it is refused rather than
    // cut short.
    const Case cases[] = {
        {"H-001", "No Software (S/W) Enable"}, {"Xzzzz", "No Software (S/W) Enable"},
        {"0 001", "No Software (S/W) Enable"}, {"000010", "No Software (S/W) Enable"},
        {"99999999999999999999", "No Software (S/W) Enable"}, {"abc", "No Software (S/W) Enable"},
        {"00001", "No Remote (H/W) Enable"},   {"H0010 more", "Vel Loop Design Fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        drive().rawReply("STATUS", "");
        w->pollPass();
        // Each round needs this known text first, because a refused reply leaves the box alone.
        // Otherwise the reason shown for one row could pass for the result of the next.
        ASSERT_EQ(w->txtStatus[0]->text(), "No Software (S/W) Enable");
        drive().rawReply("STATUS", c.status);
        w->pollPass();
        EXPECT_EQ(w->txtStatus[0]->text(), c.box0);
        EXPECT_EQ(kit::backColor(*w->txtStatus[0]), kRed);
        EXPECT_EQ(w->commErrorState(), 0);
    }
}

// Family 1: a DRIVEOK that is no number changes nothing (as its failed read), an ACTIVE that
// is no number is the communication error its failed read is; neither reads as 0.
TEST_F(SerialPollingTest, FamilyOneGarbledDriveOkAndActiveAreFailedReads) {
    g.gDriveFamily = 1;
    // Replaces the whole fault set and then polls once, so every call fixes both replies and
    // nothing of the previous pair remains.
    auto answer = [&](const char* driveOk, const char* active) {
        sim::SerialFaults f;
        f.replies["DRIVEOK"] = driveOk;
        f.replies["ACTIVE"] = active;
        line->setFaults(0, f);
        w->pollPass();
    };
    // A good pass first: a garbled DRIVEOK must leave the boxes unchanged, which can only be seen
    // when they already hold known texts.
    answer("1", "1");
    ASSERT_EQ(w->txtStatus[1]->text(), "No Fault");
    ASSERT_EQ(w->txtStatus[0]->text(), "Enable");
    // "1x" begins with a valid 1, so as the ACTIVE reply it checks that the whole text must be a
    // number, not just its start.
    for (const char* garbage : {"abc", "99999999999999999999", "1x"}) {
        SCOPED_TRACE(garbage);
        answer(garbage, "1");
        EXPECT_EQ(w->txtStatus[1]->text(), "No Fault");
        EXPECT_EQ(w->txtStatus[0]->text(), "Enable");
        answer("1", garbage);
        EXPECT_EQ(w->txtStatus[0]->text(), "ComError");
        EXPECT_NE(w->commErrorState(), 0);
        // One good pass clears the error text and restores the starting point for the next piece
        // of garbage.
        answer("1", "1");
        EXPECT_EQ(w->txtStatus[0]->text(), "Enable");
    }
    line->setFaults(0, {});
}

TEST_F(SerialPollingTest, BackOnLineNoBoxKeepsTheOffLineText) {
    // The window is laid out as on screen, so the texts can be measured against the boxes.
    w->mPollingActive = 1;  // no poll of its own
    w->show();
    // Off line and in demo mode the pass writes the mode's name into every status box, while an
    // on-line pass has texts for the first two only. Boxes 2 to 4 must therefore be emptied and
    // turned white, or "Off-Line" would stay in them beside live values.
    for (auto [mode, text] : {std::pair{kOffLine, "Off-Line"}, std::pair{kDemo, "Demo"}}) {
        SCOPED_TRACE(text);
        g.gCommMode = mode;
        w->pollPass();
        for (auto* box : w->txtStatus) EXPECT_EQ(box->text(), text);
        g.gCommMode = kOnLine;
        w->pollPass();
        EXPECT_EQ(w->txtStatus[0]->text(), "No Software (S/W) Enable");
        EXPECT_EQ(w->txtStatus[1]->text(), "No Fault");
        for (int i = 2; i <= 4; ++i) {
            EXPECT_EQ(w->txtStatus[i]->text(), "") << i;
            EXPECT_EQ(kit::backColor(*w->txtStatus[i]), kWhite) << i;
        }
        for (auto* box : w->txtStatus) EXPECT_TRUE(kit::textFits(*box)) << box->objectName().toStdString();
    }
}

TEST_F(SerialPollingTest, OnlyTheShortStatusIsReadWhileEnabled) {
    drive().execute("EN");
    // Forgets earlier traffic, so that the transcript holds this one pass alone.
    line->clearTranscript();
    w->pollPass();
    std::string sent;
    // Only the host's bytes count; what the drive sends back must not be taken for a command.
    for (const auto& e : line->transcript())
        if (e.fromHost) sent += e.bytes;
    // The carriage return matters: "STAT" alone would also be found inside "STATUS".
    EXPECT_NE(sent.find("STAT\r"), std::string::npos);
    EXPECT_EQ(sent.find("STATUS"), std::string::npos);
}

TEST_F(SerialPollingTest, AShortStatusThatIsNotFiveHexDigitsIsACommErrorAndThePollGoesOn) {
    drive().execute("EN");
    // In turn: no hex digits, one digit too few, one too many, a letter beyond F, and the right
    // length but with a leading space.
    for (const char* garbled : {"ZZZZZ", "0001", "000001", "0G001", " 0001"}) {
        sim::SerialFaults f;
        f.replies["STAT"] = garbled;
        line->setFaults(0, f);
        // Through the poll loop, as the timer runs it: nothing may escape a pass.
        w->poll().pollOnce();
        EXPECT_EQ(w->txtStatus[0]->text(), "ComError") << garbled;
        EXPECT_EQ(kit::backColor(*w->txtStatus[0]), kRed) << garbled;
        // Both must be back at 0 even though the read failed midway; a value left set would
        // outlast the pass and affect what the window does next.
        EXPECT_EQ(w->mProgramChange, 0) << garbled;
        EXPECT_EQ(g.gSuppressEvents, 0) << garbled;
        EXPECT_NE(w->commErrorState(), 0) << garbled;
        // The good reply again: the window is back to the drive's state at the next pass.
        line->setFaults(0, {});
        w->poll().pollOnce();
        EXPECT_EQ(w->txtStatus[0]->text(), "Enabled") << garbled;
        EXPECT_EQ(w->commErrorState(), 0) << garbled;
    }
}

TEST_F(SerialPollingTest, ADriveTheMachineRunsLateStillAnswersBeforeTheTimeOut) {
    drive().execute("EN");
    // Each command line takes the drive's thread far longer in real time than the clock's
    // grace: the clock waits for the line to go idle instead of timing the poll out.
    sim::SerialFaults slow;
    slow.realLag = std::chrono::milliseconds(400);
    line->setFaults(0, slow);
    // Measured on the simulated clock, so the 400 ms of real lag per command need not show up in
    // the difference checked below.
    const auto before = vclock.elapsed();
    w->poll().pollOnce();
    EXPECT_EQ(w->txtStatus[0]->text(), "Enabled");
    EXPECT_EQ(w->commErrorState(), 0);
    EXPECT_LT(vclock.elapsed() - before, clock::Duration(std::chrono::seconds(1)));

    // A drive that stays silent is still timed out, at once in real time.
    sim::SerialFaults silent;
    silent.silence = true;
    line->setFaults(0, silent);
    w->poll().pollOnce();
    EXPECT_EQ(w->txtStatus[0]->text(), "ComError");
    EXPECT_NE(w->commErrorState(), 0);
}

// ---- controller axes ---------------------------------------------------------------------

class ControllerPollingTest : public PollingTest {
protected:
    // The axis and system enable replies differ on purpose, 1 and 0, so a pass that mixed up the
    // two queries would fail the checks on the enable globals.
    void SetUp() override {
        PollingTest::SetUp();
        fake.devices[100] = FakeDevice{3, "MC1", {}, 0, 0};
        fake.devices[101] = FakeDevice{2, "A1", {}, 0, 100};
        fake.replies["?A1.dadd"] = "1";
        fake.replies["?A1.enable"] = "1";
        fake.replies["?system.enable"] = "0";
        fake.replies["?system.motion"] = "1";
        g.gCurrentDevice = 101;
        g.gCommMode = kOnLine;
    }
    // Sets the reply for one numbered word, in decimal: 0x8000 is answered as "32768". The leading
    // 1 in the query is the value SetUp gives as the ?A1.dadd reply.
    void idn(int n, int value) { fake.replies["?IDNValue(1," + std::to_string(n) + ",7)"] = std::to_string(value); }
};

TEST_F(ControllerPollingTest, DiagnosticWordsByTheirMasks) {
    g.gControllerType = kSercosDrive;
    // The three words are answered as numbers 11, 12 and 14. The first two each feed two labels
    // through different masks: in c1d, 0x8000 marks both c1 and mc1, 0x0001 marks c1 alone and
    // 0x0008 marks neither. In ifs, 0x0008 is a fault, while 0x0007, all the bits below it, is
    // not.
    struct Case {
        int c1d, c2d, ifs;
        const char *c1, *c2, *mc1, *mc2, *itf;
    };
    // The interface box starts white, so its "No Comm Faults" is written only after a fault.
    const Case cases[] = {
        {0, 0, 0x0008, "No Faults", "No Warnings", "No Faults", "No Warnings", "COMM FAULT"},
        {0x8000, 0, 0, "FAULT", "No Warnings", "FAULT", "No Warnings", "No Comm Faults"},
        {0x0001, 0, 0, "FAULT", "No Warnings", "No Faults", "No Warnings", "No Comm Faults"},
        {0x0008, 0, 0, "No Faults", "No Warnings", "No Faults", "No Warnings", "No Comm Faults"},
        {0, 0x0004, 0, "No Faults", "WARNING", "No Faults", "No Warnings", "No Comm Faults"},
        {0, 0x8000, 0x0007, "No Faults", "WARNING", "No Faults", "WARNING", "No Comm Faults"},
    };
    // Takes the colour from the text on display, so the checks below tie the two together. "COMM
    // FAULT" is yellow like a warning; only "FAULT" is red.
    auto colorOf = [](const QString& text) {
        if (text == "FAULT") return kRed;
        return text == "WARNING" || text == "COMM FAULT" ? kYellow : kWhite;
    };
    for (const auto& c : cases) {
        idn(11, c.c1d);
        idn(12, c.c2d);
        idn(14, c.ifs);
        w->pollPass();
        const std::string where = std::to_string(c.c1d) + "/" + std::to_string(c.c2d) + "/" + std::to_string(c.ifs);
        EXPECT_EQ(w->lblC1DStatus->text(), c.c1) << where;
        EXPECT_EQ(w->lblC2DStatus->text(), c.c2) << where;
        EXPECT_EQ(w->lblMC1DStatus->text(), c.mc1) << where;
        EXPECT_EQ(w->lblMC2DStatus->text(), c.mc2) << where;
        EXPECT_EQ(w->txtInterfaceStatus->text(), c.itf) << where;
        for (QWidget* box : {static_cast<QWidget*>(w->lblC1DStatus), static_cast<QWidget*>(w->lblC2DStatus),
                             static_cast<QWidget*>(w->lblMC1DStatus), static_cast<QWidget*>(w->lblMC2DStatus)})
            EXPECT_EQ(kit::backColor(*box), colorOf(qobject_cast<QLabel*>(box)->text())) << where;
        EXPECT_EQ(kit::backColor(*w->txtInterfaceStatus), colorOf(w->txtInterfaceStatus->text())) << where;
    }
    // The enable replies, as they come.
    EXPECT_EQ(g.gAxisEnable, 1);
    EXPECT_EQ(g.gSystemEnable, 0);
    EXPECT_TRUE(w->optEnable(1).value());
    EXPECT_TRUE(w->optSysEnable(0).value());
    EXPECT_TRUE(w->optSysMotion(1).value());
}

TEST_F(ControllerPollingTest, PhaseFollowsTheRingWithoutSendingAPhase) {
    g.gControllerType = kSercosDrive;
    // Entry positions equal phase numbers here, so the reply "2" means entry 2. The baud rate list
    // differs: "4" must find "4 Meg", which is at position 1, so it cannot be used as an index.
    for (int i = 0; i <= 4; ++i) w->cboSercosPhase->addEntry(QStringLiteral("Phase CP%1").arg(i));
    w->cboSercosBaudRate->addEntry(QStringLiteral("2 Meg"));
    w->cboSercosBaudRate->addEntry(QStringLiteral("4 Meg"));
    w->mProgramChange = 1;
    // Starts away from the phase the ring will report, so that ending on CP2 proves the poll moved
    // the list.
    w->cboSercosPhase->setListIndex(4);
    w->mProgramChange = 0;
    fake.replies["?sercos.phase"] = "2";
    fake.replies["?sercos.baudrate"] = "4";
    w->pollPass();
    EXPECT_EQ(w->cboSercosPhase->currentText(), "Phase CP2");
    EXPECT_EQ(w->cboSercosBaudRate->currentText(), "4 Meg");
    // The equals sign separates setting a phase from the query "?sercos.phase", which the poll is
    // free to send. The search covers the commands of the setup above as well.
    for (const auto& c : fake.commands) EXPECT_EQ(c.find("sercos.phase="), std::string::npos) << c;
    fake.commands.clear();
    w->pollPass();  // nothing changed: the lists stay
    EXPECT_EQ(w->cboSercosPhase->currentText(), "Phase CP2");
    // A garbled phase is a failed query: no entry is chosen from it (not phase 0).
    for (const char* garbage : {"abc", "99999999999999999999", "2x"}) {
        fake.replies["?sercos.phase"] = garbage;
        w->pollPass();
        EXPECT_EQ(w->cboSercosPhase->currentText(), "Phase CP2") << garbage;
    }
}

// The same list box shows the connection mode for this kind of axis. Modes count from 1, so the
// reply "2" selects the second entry, at position 1, and the phase query must not go out at all.
TEST_F(ControllerPollingTest, VlscAxisReadsItsConnectionMode) {
    g.gControllerType = kVlscAxis;
    w->cboSercosPhase->addEntry(QStringLiteral("ConMode 1"));
    w->cboSercosPhase->addEntry(QStringLiteral("ConMode 2"));
    fake.replies["?sys.conmode"] = "2";
    w->pollPass();
    EXPECT_EQ(w->cboSercosPhase->currentText(), "ConMode 2");
    EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), "?sercos.phase"), 0);
}

} // namespace
} // namespace tunedeck::configurator::test
