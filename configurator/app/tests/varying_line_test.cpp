// The program on serial lines as real ones are, in real time: a drive that echoes each CR at
// once and answers after a turnaround drawn afresh for each answer, with now and then an
// answer held much longer, and a drive reached through a serial device server on loopback,
// the network held back each way. What the program shows there is what it shows on a quick
// line; and on a line with no drive the scan takes the time it is given.
#include "app/real_screens.h"
#include "app/tool_screens.h"
#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "connection/frmScanDrv.h"
#include "device_server.h"
#include "kit/colors.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"
#include "platform/clock.h"
#include "sim/serial.h"
#include "startup_roads_fixture.h"
#include "testkit/testkit.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTableWidget>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

// A line as real ones are: the drive's turnaround drawn afresh for each answer from a range,
// and now and then an answer held much longer by a drive busy elsewhere; or a drive reached
// through a serial device server, the network holding every chunk of bytes `eachWayMs` each
// way (-1: no device server).
struct LineKind {
    int paceBaud;  // 0: not paced, answers at once
    int leastMs, mostMs;
    int busyEvery, busyLeastMs, busyMostMs;
    int eachWayMs = -1;
};

// The program on such a line, against what it shows on a quick line: the start-up up to the
// main window, the main window's poll, Configure > Drive, each page of the I/O screen, and,
// with two drives, a pick of the other drive in the main window's device list (and back).
// In real time: a clock that jumped over the drive's turnarounds would also jump over the
// program's waits for them and hide a wait that gives up too soon.
class VaryingLineRoadTest : public SerialRoadTest {
protected:
    clock::ScopedClock realTime{clock::system()};
    std::vector<int> addresses{1};
    std::unique_ptr<DeviceServer> server;
    // How long the main window polls; how many turns each screen's poll takes before its
    // values are taken.
    std::chrono::seconds statusFor{20};
    int turnsPerPage = 2;

    using Shown = std::vector<std::pair<std::string, std::string>>;

    void TearDown() override {
        globals().Comm1.setPortOpen(false);
        server.reset();
        SerialRoadTest::TearDown();
    }

    void startVaryingLine(const LineKind& k, uint64_t seed = 1) {
        if (line) line->stop();
        sim::SerialDriveSim::Options o;
        o.drives.clear();
        for (int a : addresses) {
            sim::SerialDriveSetup s;
            s.drive.address = a;
            s.drive.family = 3;
            o.drives.push_back(s);
        }
        o.paceLine = k.paceBaud > 0;
        o.paceBaud = k.paceBaud;
        o.turnaround = std::chrono::milliseconds(k.leastMs);
        o.turnaroundMost = std::chrono::milliseconds(k.mostMs);
        o.busyEvery = k.busyEvery;
        o.busyLeast = std::chrono::milliseconds(k.busyLeastMs);
        o.busyMost = std::chrono::milliseconds(k.busyMostMs);
        o.seed = seed;
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        if (k.eachWayMs >= 0) {
            server = std::make_unique<DeviceServer>(line->slavePath(), std::chrono::milliseconds(k.eachWayMs),
                                                    home / "com1");
            ASSERT_TRUE(server->up()) << server->problem();
            setenv("TUNEDECK_COM1", server->comPath().c_str(), 1);
        } else {
            setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        }
        // The scan (a stand-in: the scan screen's own probes keep their short window, see
        // ScanDrvTest) finds the drives at their addresses and enters them, the first current.
        toolScreens().plug(QStringLiteral("frmScanDrv"), [this](QWidget*, int16_t) {
            opened.push_back(QStringLiteral("frmScanDrv"));
            auto& g = globals();
            if (TD3Routines::OpenComPort(g.gComPort, g.gBaudRate) != 0) return;
            const auto& a = vqApi();
            a.VQTerminate();
            a.VQInitialize();
            int first = 0;
            for (int address : addresses) {
                int16_t found = -1, timedOut = 0;
                CommLibrary::PickSerialDrive(static_cast<int16_t>(address), found, timedOut, 0);
                EXPECT_EQ(found, address);
                if (found != address) continue;
                const std::string name = "Axis " + std::to_string(address);
                const VQHANDLE h = a.VQCreateSerialAxis(1, name.c_str(), address, "COM1");
                a.VQDeviceSetCommProperties(h, 9600, 8, 0, 1);
                if (first == 0) first = address;
            }
            if (first == 0) return;
            int16_t found = -1, timedOut = 0;
            CommLibrary::PickSerialDrive(static_cast<int16_t>(first), found, timedOut, 0);
            g.gDevicesDefined = 1;
            g.gSerialAddress = static_cast<int16_t>(first);
            g.gComActive = -1;
            TD3Routines::FillDeviceCombo();
        });
    }

    // Every field the named controls of `w` show: a text box's or label's text and colours, a
    // list's entries and choice, a drop-down list's entries and choice, an option's or check
    // box's state (grey included), a scroll bar's value, a grid's cells; and whether each
    // is shown and can be used.
    static Shown shownOn(QWidget& w) {
        Shown out;
        for (auto* c : w.findChildren<QWidget*>()) {
            const std::string name = c->objectName().toStdString();
            if (name.empty() || name.rfind("qt_", 0) == 0) continue;
            std::string v;
            auto colours = [&] {
                v += "|back " + std::to_string(kit::backColor(*c)) + "|fore " + std::to_string(kit::foreColor(*c));
            };
            if (auto* e = qobject_cast<QLineEdit*>(c)) {
                v = e->text().toStdString();
                colours();
            } else if (auto* l = qobject_cast<QLabel*>(c)) {
                v = l->text().toStdString();
                colours();
            } else if (auto* b = qobject_cast<kit::ListBox*>(c)) {
                for (int i = 0; i < b->listCount(); ++i) v += b->list(i).toStdString() + "|";
                v += "chosen " + std::to_string(b->listIndex());
            } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
                for (int i = 0; i < cb->count(); ++i) v += cb->itemText(i).toStdString() + "|";
                v += "chosen " + std::to_string(cb->currentIndex());
            } else if (auto* o = qobject_cast<QAbstractButton*>(c); o && o->isCheckable()) {
                auto* box = qobject_cast<QCheckBox*>(c);
                v = std::to_string(box ? static_cast<int>(box->checkState()) : o->isChecked() ? 2 : 0);
            } else if (auto* sb = qobject_cast<QAbstractSlider*>(c)) {
                v = std::to_string(sb->value());
            } else if (auto* t = qobject_cast<QTableWidget*>(c)) {
                for (int r = 0; r < t->rowCount(); ++r)
                    for (int k = 0; k < t->columnCount(); ++k)
                        v += (t->item(r, k) ? t->item(r, k)->text().toStdString() : std::string()) + "|";
            } else {
                continue;
            }
            v += std::string(c->isVisibleTo(&w) ? "|shown" : "|hidden") + (c->isEnabled() ? "|usable" : "|grey");
            out.emplace_back(name, v);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Runs the main window's `command` and `act` on the screen it opens once that is up and
    // idle; then closes it by a click on its Exit button.
    void onScreen(const char* command, const std::function<void(kit::Screen&)>& act) {
        bool done = false;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* s = qobject_cast<kit::Screen*>(QApplication::activeModalWidget());
            if (!s || !s->isVisible() || kit::communicationWaiting() || done) return;
            timer.stop();
            done = true;
            act(*s);
            if (!s->isLoaded()) return;
            auto* exit = s->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
            ASSERT_NE(exit, nullptr);
            QTest::mouseClick(exit, Qt::LeftButton);
        });
        timer.start();
        EXPECT_TRUE(w->runCommand(QString::fromLatin1(command)));
        EXPECT_TRUE(done) << command;
    }

    bool turns(kit::Screen& s, int n) {
        const int until = s.poll().passes() + n;
        return testkit::eventually([&] { return s.poll().passes() >= until; }, std::chrono::seconds(180));
    }

    struct Run {
        std::vector<std::pair<QString, QString>> statuses;
        Shown drive;
        std::vector<Shown> ioPages;
        std::vector<std::pair<QString, QString>> picked;
    };

    void startToMainWindowOf(int address) {
        ini("Network Detection=2\r\nNo 123=1\r\n");
        onStartScreen([&](frmStart& s) { s.pbtStart_Click(); });
        w->Form_Load();
        ASSERT_TRUE(w->loaded());
        EXPECT_EQ(g.gSerialAddress, address);
        EXPECT_EQ(g.gDriveFamily, 3);
        const std::string vbus = line->drive(address).execute("VBUS");
        EXPECT_TRUE(w->lblAmp->text().endsWith(QString::fromStdString("@" + vbus + " volts"))) << w->lblAmp->text().toStdString();
    }

    Run runOn(const LineKind& k) {
        Run r;
        PlugToolScreens(*w, context);
        startVaryingLine(k);
        if (HasFatalFailure()) return r;
        startToMainWindowOf(addresses.front());
        if (HasFatalFailure()) return r;
        using steady = std::chrono::steady_clock;
        for (const auto until = steady::now() + (k.paceBaud ? statusFor : std::chrono::seconds(1)); steady::now() < until;) {
            w->pollPass();
            r.statuses.emplace_back(status(0), status(1));
        }
        onScreen("mnuDrive", [&](kit::Screen& s) {
            EXPECT_TRUE(turns(s, turnsPerPage));
            r.drive = shownOn(s);
        });
        onScreen("mnuIO", [&](kit::Screen& s) {
            auto* tabs = s.findChild<kit::TabControl*>(QStringLiteral("tbpIO"));
            ASSERT_NE(tabs, nullptr);
            for (int page = 0; page < tabs->pageCount(); ++page) {
                if (tabs->pageHidden(page)) continue;
                QTest::mouseClick(tabs->tabButton(page), Qt::LeftButton);
                EXPECT_TRUE(turns(s, turnsPerPage));
                r.ioPages.push_back(shownOn(*tabs->page(page)));
            }
        });
        if (addresses.size() > 1) {
            for (int i : {1, 0}) {
                w->cboDevice->setListIndex(i);
                w->pollPass();
                w->pollPass();
                r.picked.emplace_back(w->cboDevice->currentText(), status(0) + "|" + status(1));
            }
        }
        return r;
    }

    // The same start-up again on a fresh program (the run before on a quick line).
    void restart() {
        TearDown();
        SetUp();
    }

    void expectTheSame(const Run& slow, const Run& quick) {
        ASSERT_FALSE(quick.statuses.empty());
        for (const auto& st : slow.statuses) EXPECT_EQ(st, quick.statuses.front());
        EXPECT_EQ(slow.drive, quick.drive);
        ASSERT_EQ(slow.ioPages.size(), quick.ioPages.size());
        for (size_t i = 0; i < slow.ioPages.size(); ++i) EXPECT_EQ(slow.ioPages[i], quick.ioPages[i]) << "page " << i;
        EXPECT_EQ(slow.picked, quick.picked);
        EXPECT_TRUE(titles().empty()) << titles().front() << ": " << shown().front().text;
        EXPECT_EQ(line->hostBytesBeforePrompt(), 0u);
        // Behind a device server, read where the program's side of the line is.
        if (server) {
            EXPECT_EQ(server->sentBeforePrompt(), 0u) << server->earlySends();
        }
        // The I/O screen's poll asks for the controller's system input, which a drive has not.
        for (const auto& stray : line->strayLines()) EXPECT_EQ(stray, "sys.din.1");
    }
};

// One drive or two (at addresses 1 and 2) answering each line 30 to 300 ms after its CR, one
// answer in 20 held 0.6 to 1.5 s, on a line paced at 9600 baud: every value shown is the one
// shown on a quick line, no box comes up, the program puts no byte onto the line before the
// drive's prompt for the line before, and the drives run only whole commands. The run takes
// what some 300 exchanges take on that line (a turnaround of 165 ms on average, and the
// main window's poll for 20 s): about a minute for each number of drives.
class VaryingLineRoads : public VaryingLineRoadTest, public ::testing::WithParamInterface<int> {};

TEST_P(VaryingLineRoads, TheProgramShowsWhatItShowsOnAQuickLine) {
    if (GetParam() == 2) addresses = {1, 2};
    const Run quick = runOn({0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(titles().empty()) << titles().front();
    restart();
    const Run slow = runOn({9600, 30, 300, 20, 600, 1500});
    expectTheSame(slow, quick);
}

INSTANTIATE_TEST_SUITE_P(Drives, VaryingLineRoads, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? std::string("OneDrive") : std::string("TwoDrives"); });

// The drive behind a serial device server on loopback (ser2net in front of its terminal,
// socat's terminal as the COM port), the network holding every chunk 0, 20 or 60 ms each
// way: the same values as on a quick line, no box, no byte before a prompt (read where the
// program's side of the line is, a flush's prompt included); and a Close clicked while the
// I/O screen reads the page it opens at closes it after the exchange in flight, no later.
// The drive echoes each CR at once and answers after its turnaround, sampled rather than
// multiplied: 30 to 300 ms with one answer in 20 held 0.6 to 1.5 s behind the server that
// holds nothing back, 30 to 300 ms at 20 ms each way, at once at 60 ms (where every exchange
// is already a round trip of 120 ms per character). Each character's echo crosses the
// network twice, so an exchange takes about as many round trips as its command has
// characters: the main window polls for 5 s and each screen's values are taken after one
// turn of its poll, which keeps the run at 60 ms each way near two minutes (about one at 0
// and 20 ms).
class DeviceServerRoads : public VaryingLineRoadTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeviceServerRoads, TheProgramShowsWhatItShowsOnAQuickLineAndClosesBetweenTwoReads) {
    if (const std::string m = DeviceServer::missing(); !m.empty()) GTEST_SKIP() << m;
    statusFor = std::chrono::seconds(5);
    turnsPerPage = 1;
    const Run quick = runOn({0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(HasFailure());
    restart();
    const int eachWay = GetParam();
    const LineKind served = eachWay == 0    ? LineKind{9600, 30, 300, 20, 600, 1500, eachWay}
                            : eachWay == 20 ? LineKind{9600, 30, 300, 0, 0, 0, eachWay}
                                            : LineKind{9600, 0, 0, 0, 0, 0, eachWay};
    expectTheSame(runOn(served), quick);

    // Close clicked while the I/O screen reads its first page, inside an exchange.
    size_t atClick = 0, atClose = 0;
    QTimer click;
    click.setInterval(1);
    QObject::connect(&click, &QTimer::timeout, [&] {
        auto* s = qobject_cast<kit::Screen*>(QApplication::activeModalWidget());
        if (atClick > 0 || !s || !s->isVisible() || !kit::communicationWaiting()) return;
        const auto l = line->log()->lines();
        if (l.size() < 3) return;
        atClick = l.size();
        // The lines the drive had run when the screen closed.
        QObject::connect(s, &QDialog::finished, s, [&] { atClose = std::max<size_t>(line->log()->lines().size(), 1); });
        QTest::mouseClick(s->findChild<QAbstractButton*>(QStringLiteral("pbtExit")), Qt::LeftButton);
    });
    line->log()->clear();
    click.start();
    EXPECT_TRUE(w->runCommand(QStringLiteral("mnuIO")));
    click.stop();
    EXPECT_GT(atClick, 0u);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The screen had closed once the command on the line at the click had run, or before.
    EXPECT_GT(atClose, 0u);
    EXPECT_LE(atClose, atClick + 1) << testing::PrintToString(line->log()->lines());
    EXPECT_TRUE(titles().empty()) << titles().front();
    // The main window polls the drive as before.
    w->pollPass();
    EXPECT_EQ(std::make_pair(status(0), status(1)), quick.statuses.front());
}

INSTANTIATE_TEST_SUITE_P(EachWay, DeviceServerRoads, ::testing::Values(0, 20, 60),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// The serial drive scan with no drive on the line, as a new user meets it (Start on the start
// screen): both rates are tried, each with a flush, the probe of address 0 and the probes of
// addresses 1 to 31, each probe given its 0.21 s window. Nothing answered the flush's CR, so
// the flush waits its 0.1 s, not as for a slow drive: from the scan's first byte on the line
// to "could not detect" the scan takes its time (two passes of a 0.1 s flush and 32 windows,
// 13.64 s) within 5 %. In real time, on a line paced at 9600 baud.
TEST_F(VaryingLineRoadTest, TheScanWithNoDriveTakesItsTime) {
    using steady = std::chrono::steady_clock;
    constexpr auto kScanTime = std::chrono::milliseconds(2 * (100 + 32 * 210));
    PlugToolScreens(*w, context);
    if (line) line->stop();
    sim::SerialDriveSim::Options o;
    o.drives.clear();
    o.paceLine = true;
    o.paceBaud = 9600;
    line = std::make_unique<sim::SerialDriveSim>(o);
    line->start();
    setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
    ini("Network Detection=2\r\nNo 123=1\r\n");
    bool seen = false;
    std::optional<steady::time_point> failed;
    std::string shownText;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* s = qobject_cast<frmScanDrv*>(QApplication::activeModalWidget());
        if (!s || !s->isVisible()) return;
        if (!seen) {
            seen = true;
            line->markStretch();
        }
        if (failed || s->noScanText().empty()) return;
        failed = steady::now();
        shownText = s->noScanText();
        QTest::mouseClick(s->pbtCancel, Qt::LeftButton);
    });
    watch.start();
    onStartScreen([&](frmStart& s) { s.pbtStart_Click(); });
    w->Form_Load();
    watch.stop();
    ASSERT_TRUE(w->loaded());
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(shownText.find("could not detect"), std::string::npos) << shownText;
    const auto first = line->lineCount().first;
    ASSERT_NE(first, clock::TimePoint{});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*failed - first);
    RecordProperty("scan_ms", static_cast<int>(took.count()));
    EXPECT_GE(took, kScanTime * 95 / 100);
    EXPECT_LE(took, kScanTime * 105 / 100);
    EXPECT_EQ(g.gCommMode, kOffLine);
    EXPECT_TRUE(titles().empty()) << titles().front();
}

} // namespace
} // namespace tunedeck::configurator::test
