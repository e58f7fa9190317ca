// vltdw32: the configuration program.
#include "app/main_window.h"
#include "app/mdl_main.h"
#include "app/probe.h"
#include "app/real_screens.h"
#include "app/tool_screens.h"
#include "context/waits.h"
#include "kit/boundary.h"
#include "kit/placement.h"
#include "comm/globals.h"
#include "kit/winmsgpump.h"
#include "platform/dialogs.h"
#include "qtdialogs/lineprinter.h"
#include "qtdialogs/qtprovider.h"
#include "screens/frmStart.h"

#include <QApplication>
#include <QIcon>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

using namespace tunedeck;
using namespace tunedeck::configurator;

namespace {

const char* const kUsage =
    "usage: vltdw32 [IP:ADDRESS] [Qt options]\n"
    "       vltdw32 --help\n"
    "The configuration program. IP:ADDRESS connects to the one Ethernet controller at that\n"
    "address and activates its axis A1 (the address ends at a blank or \"/\"). Settings and\n"
    "device tables live in the configuration and data folders ($TUNEDECK_HOME overrides\n"
    "them); COMn is $TUNEDECK_COMn when set.\n";

bool probeDone = false;

} // namespace

int main(int argc, char** argv) {
    // Answered before the window system is asked for anything.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    QElapsedTimer started;
    started.start();
    kit::Application app(argc, argv);
    // Qt has taken its own options out; the program's words ("IP:...", "DEBUG") are free
    // text, but an option the program does not know is a mistake worth saying.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).rfind("--", 0) == 0) {
            std::fprintf(stderr, "vltdw32: unknown option %s\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        }
    // The window names its desktop entry, so a desktop links the running program to the
    // menu entry; its icon is the installed theme's, else the one built in.
    QGuiApplication::setDesktopFileName(QStringLiteral("tunedeck"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tunedeck"), QIcon(QStringLiteral(":/tunedeck.svg"))));
    dialogs::setProvider(std::make_shared<qtdialogs::QtProvider>(QStringLiteral("VELTRA TUNEDECK")));
    // Centred forms centred at their final size, every window kept on its screen.
    kit::installWindowPlacement(app);
    if (const char* places = std::getenv("TUNEDECK_PLACES")) watchPlaces(app, QString::fromLocal8Bit(places));
    if (std::getenv("TUNEDECK_CLICK_TRACE")) traceButtonClicks(app);
    dialogs::setUiThread();
    kit::WinmsgPump pump;
    // Every communication wait keeps the windows painting and holds user input.
    installIdleHook();

    // Test-only: close by itself after the given time: every open box and placeholder is
    // closed, a start screen still up is left with Start, then the window unloads without
    // the question.
    frmTuneDeck3* mainWindow = nullptr;
    RealScreens* realScreens = nullptr;
    QTimer exitTimer;
    bool firstPollDone = false;
    int loadedTicks = 0;
    // Test-only (app/probe.h): once the main window has polled, the probes asked for run;
    // the close above waits for them.
    const char* probeScreensDir = std::getenv("TUNEDECK_PROBE_SCREENS");
    const bool probe = std::getenv("TUNEDECK_PROBE_STARTUP") != nullptr || probeScreensDir;
    bool probing = false;
    if (const char* ms = std::getenv("TUNEDECK_EXIT_AFTER_MS")) {
        exitTimer.setInterval(std::max(0, std::atoi(ms)));
        QObject::connect(&exitTimer, &QTimer::timeout, [&] {
            exitTimer.setInterval(1000);
            if (probing || (probe && firstPollDone && !probeDone)) return;
            ScreenRegistry::closePlaceholders();
            frmStart* start = realScreens ? realScreens->startScreen() : nullptr;
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != start) {
                // Said on standard error, so a run can tell which boxes came up.
                QString text;
                if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
                std::fprintf(stderr, "vltdw32: closing \"%s\": %s\n",
                             modal->windowTitle().toLocal8Bit().constData(),
                             text.simplified().toLocal8Bit().constData());
                modal->close();
            }
            if (start && start->isVisible() && (!modal || modal == start)) {
                // Posted: Start may open modal screens, which this timer must be free to close.
                QTimer::singleShot(0, start, [realScreens] {
                    if (auto* s = realScreens->startScreen(); s && s->isVisible()) s->pbtStart_Click();
                });
            }
            // The main window closes once it has polled (or has had three ticks to do so).
            if (mainWindow && mainWindow->loaded() && (firstPollDone || ++loadedTicks > 3))
                mainWindow->exitNow();
        });
        exitTimer.start();
    }

    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    if (!mdlMain::StartUp(commandLine)) return 1;

    ScreenContext context(toolScreens());
    RealScreens screens;
    realScreens = &screens;
    frmTuneDeck3 window(context);
    screens.attach(window, context);
    PlugToolScreens(window, context);
    if (std::getenv("TUNEDECK_MENU_TRACE")) traceMenuItems(window);
    // Listings print on the printer the Qt print dialogs set up.
    context.shell.printLines = [](const std::vector<std::string>& lines) { return qtdialogs::printDocument(lines); };
    mainWindow = &window;
    window.endProgram = [](int code) {
        std::fflush(nullptr);
        ::_exit(code);
    };
    const bool timing = std::getenv("TUNEDECK_TIMING") != nullptr;
    window.onFirstPoll = [&started, &firstPollDone, timing, probe, probeScreensDir, &probing, &window] {
        firstPollDone = true;
        if (timing)
            std::fprintf(stderr, "vltdw32: first poll %lld ms after start\n",
                         static_cast<long long>(started.elapsed()));
        if (probe && !probeDone) {
            probing = true;
            QTimer::singleShot(0, &window, [&probing, &window, probeScreensDir] {
                if (std::getenv("TUNEDECK_PROBE_STARTUP")) probeStartup(window);
                if (probeScreensDir) probeScreens(window, QString::fromLocal8Bit(probeScreensDir));
                probing = false;
                probeDone = true;
            });
        }
    };
    QObject::connect(&pump, &kit::WinmsgPump::quitRequested, [&](int) { window.exitNow(); });
    window.Form_Load();
    window.show();
    if (std::getenv("TUNEDECK_TIMING"))
        std::fprintf(stderr, "vltdw32: main window shown %lld ms after start\n",
                     static_cast<long long>(started.elapsed()));
    const int rc = app.exec();
    mdlMain::TerminateApi();
    return rc;
}
