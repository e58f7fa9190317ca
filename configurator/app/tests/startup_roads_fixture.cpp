#include "startup_roads_fixture.h"

#include "app/tool_screens.h"
#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "platform/profile.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace tunedeck::configurator::test {

void StartupRoadsTest::SetUp() {
    ShellTest::SetUp();
    // Waits jump only while the simulators have nothing in hand, never on a real-time pause.
    vclock.setJumpWhenIdle(true);
    toolScreens().reset();
    toolScreens().setFallback([this](QWidget*, const QString& screen, int16_t) { opened.push_back(screen); });
    w = std::make_unique<frmTuneDeck3>(context);
    screens.attach(*w, context);
    // The splash's own time runs on the clock, which stands still here unless something
    // waits on it: the splash goes at once.
    screens.setSplashMilliseconds(0);
    w->endProgram = [this](int code) { ended.push_back(code); };
    // What the boxes answer is scripted per test; boxes a test does not look at go by.
    boxes->onScriptError([](const std::string&) {});
}

void StartupRoadsTest::TearDown() {
    toolScreens().reset();
    w.reset();
    ShellTest::TearDown();
}

void StartupRoadsTest::ini(const std::string& body) {
    profile::writeFileAtomic(TD3Routines::SettingsFile(), "[VELTRA TUNEDECK for Windows]\r\n" + body);
}

void StartupRoadsTest::onStartScreen(std::function<void(frmStart&)> action) {
    auto* t = new QTimer(w.get());
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, w.get(), [this, t, action] {
        frmStart* s = screens.startScreen();
        QWidget* modal = QApplication::activeModalWidget();
        if (!s || !s->isVisible() || (modal != nullptr && modal != s)) return;
        t->stop();
        t->deleteLater();
        action(*s);
    });
    t->start();
}

std::vector<std::string> StartupRoadsTest::titles() const {
    std::vector<std::string> out;
    for (const auto& b : shown()) out.push_back(b.title);
    return out;
}

size_t StartupRoadsTest::count(const std::string& call) const {
    return std::count(fake.calls.begin(), fake.calls.end(), call);
}

void SerialRoadTest::startLine(int paceBaud, std::chrono::milliseconds turnaround) {
    if (line) line->stop();
    sim::SerialDriveSim::Options o;
    o.drives.clear();
    sim::SerialDriveSetup s;
    s.drive.address = 3;
    s.drive.family = 3;
    o.drives.push_back(s);
    o.paceLine = paceBaud > 0;
    o.paceBaud = paceBaud;
    o.turnaround = turnaround;
    line = std::make_unique<sim::SerialDriveSim>(o);
    line->start();
    setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
}

void SerialRoadTest::startToMainWindow() {
    ini("Network Detection=2\r\nNo 123=1\r\n");
    onStartScreen([&](frmStart& s) { s.pbtStart_Click(); });
    w->Form_Load();
    ASSERT_TRUE(w->loaded());
    EXPECT_EQ(g.gSerialAddress, 3);
    EXPECT_EQ(g.gDriveFamily, 3);
    const std::string vbus = line->drive(3).execute("VBUS");
    ASSERT_FALSE(vbus.empty());
    EXPECT_TRUE(w->lblAmp->text().endsWith(QString::fromStdString("@" + vbus + " volts"))) << w->lblAmp->text().toStdString();
    EXPECT_FALSE(w->lblAmp->text().contains(QStringLiteral("00@"))) << w->lblAmp->text().toStdString();
}

void SerialRoadTest::SetUp() {
    StartupRoadsTest::SetUp();
    startLine();
    // The serial drive scan: it probes the address on the open port and enters the drive
    // that answers as a serial axis, as the scan screen does.
    toolScreens().plug(QStringLiteral("frmScanDrv"), [this](QWidget*, int16_t) {
        opened.push_back(QStringLiteral("frmScanDrv"));
        auto& g = globals();
        if (TD3Routines::OpenComPort(g.gComPort, g.gBaudRate) != 0) return;
        const auto& a = vqApi();
        a.VQTerminate();
        a.VQInitialize();
        TD3Routines::SerialOutput("\\3\r");
        int16_t found = -1, timedOut = 0;
        CommLibrary::FindSerialPrompt(found, timedOut, 0);
        if (found != 3) {
            g.gSerialAddress = g.gComActive = 0;
            return;
        }
        const VQHANDLE h = a.VQCreateSerialAxis(1, "Axis 3", 1, "COM1");
        a.VQDeviceSetCommProperties(h, 9600, 8, 0, 1);
        g.gDevicesDefined = 1;
        g.gSerialAddress = 3;
        g.gComActive = -1;
        TD3Routines::FillDeviceCombo();
    });
}

void SerialRoadTest::TearDown() {
    globals().Comm1.setPortOpen(false);
    line->stop();
    unsetenv("TUNEDECK_COM1");
    StartupRoadsTest::TearDown();
}

} // namespace tunedeck::configurator::test
