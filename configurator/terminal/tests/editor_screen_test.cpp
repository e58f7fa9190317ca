// The parameter editor screen offscreen against a simulated serial drive on a pseudo-terminal.
#include "terminal/editor_register.h"
#include "terminal/frmEditor.h"

#include "testkit/testkit.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/text.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "qtdialogs/qtprovider.h"
#include "pty_pair.h"
#include "sim/serial.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using terminal_editor::frmEditor;

constexpr int kCom = 4;

VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class EditorScreenTest : public testkit::ScreenFixture {
protected:
    testkit::SimulatorClock vclock{40ms};
    clock::ScopedClock scopedClock{vclock};
    VqApi api = realApi();
    ScopedVqApi scopedApi{api};
    std::unique_ptr<sim::SerialDriveSim> line;
    std::unique_ptr<serial::test::ScopedComPath> com;

    void SetUp() override {
        ScreenFixture::SetUp();
        fs::current_path(home->path());
        api.VQTerminate();
        api.VQInitialize();
        g.gComPort = kCom;
        g.gBaudRate = 9600;
        g.gCommMode = kOnLine;
        g.gControllerType = kSerialDrive;
        g.gEditorDocName = "<none>";
        g.gParamFileName = "SAMPLE";
        g.gEditorText.clear();
        ctx.bindCommHooks();
        terminal_editor::registerScreens(registry, ctx);
    }
    void TearDown() override {
        g.Comm1.setPortOpen(false);
        api.VQTerminate();
        if (line) line->stop();
        ScreenFixture::TearDown();
    }
    void drive(const std::function<void(sim::SerialDriveSim::Options&)>& tune = {}) {
        sim::SerialDriveSim::Options o;
        o.clock = &vclock;
        o.modelTime = false;
        if (tune) tune(o);
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        com = std::make_unique<serial::test::ScopedComPath>(kCom, line->slavePath());
        ASSERT_EQ(TD3Routines::OpenComPort(kCom, 9600), 0);
        g.gCurrentDevice = api.VQCreateSerialAxis(1, "Axis 0", 1, "COM4");
    }
    std::vector<std::string> commands() {
        std::string all;
        if (line)
            for (const auto& e : line->transcript())
                if (e.fromHost) all += e.bytes;
        std::vector<std::string> out;
        std::string cur;
        for (char c : all) {
            if (c == '\r') {
                if (!cur.empty()) out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        return out;
    }
    void grab(frmEditor& e, const char* name) {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            e.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
    }
};

TEST_F(EditorScreenTest, KeepsItsTextBetweenOpeningsAndShowsPanelsByKind) {
    g.gCommMode = kOffLine;
    g.gEditorText = "; note\r\nGV=1\r\n";
    for (int16_t kind : {kSerialDrive, kSercosDrive, kVlscAxis}) {
        g.gControllerType = kind;
        frmEditor e(ctx);
        e.load();
        EXPECT_EQ(e.objectName(), "frmEditor");
        EXPECT_EQ(e.windowTitle(), "VELTRA TUNEDECK Editor: <none>  (Off-Line)");
        EXPECT_EQ(e.text(), "; note\r\nGV=1\r\n");
        EXPECT_EQ(e.fra3DSysEnable->isVisibleTo(&e), kind == kSercosDrive);
        EXPECT_EQ(e.pbtTerminal->isVisibleTo(&e), kind != kSercosDrive);
        EXPECT_FALSE(e.pbtEds->isVisibleTo(&e));
        EXPECT_FALSE(e.fra3DProgress->isVisibleTo(&e));
        e.show();
        grab(e, kind == kSercosDrive ? "frmEditor_sercos" : "frmEditor_serial");
        g.gEditorText = "changed meanwhile";
        e.unload();
        EXPECT_EQ(g.gEditorText, "; note\r\nGV=1\r\n");
    }
}

TEST_F(EditorScreenTest, LoadRefusesOverTheLimitAndSaveRoundTrips) {
    g.gCommMode = kOffLine;
    put("full.VLV", std::string(31998, 'x') + "\r\n");
    put("over.VLV", std::string(32001, 'y'));
    frmEditor e(ctx);
    e.load();
    script->answerFile((home->path() / "over.VLV").string());
    e.pbtFile_Click(0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "File Too Large");
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(g.gEditorDocName, "<none>");  // names change only once a file was read

    script->answerFile((home->path() / "full.VLV").string());
    e.pbtFile_Click(0);
    EXPECT_EQ(e.text().size(), 32000u);
    EXPECT_EQ(g.gParamFileName, (home->path() / "full.VLV").string());

    fs::create_directories(home->path() / "a.b");
    const fs::path saved = home->path() / "a.b" / "OUT.VLV";
    script->answerFile(saved.string());
    e.pbtFile_Click(1);
    EXPECT_EQ(slurp(saved), slurp("full.VLV"));  // ends with CR LF already: nothing added
    EXPECT_EQ(g.gParamFileName, (home->path() / "a.b" / "OUT").string());
    EXPECT_EQ(e.windowTitle().toStdString(), "VELTRA TUNEDECK Editor: " + saved.string() + "  (Off-Line)");
    EXPECT_TRUE(commands().empty());
}

TEST_F(EditorScreenTest, ReceiveFillsTheBoxAndOffLineSendsNothing) {
    drive();
    frmEditor e(ctx);
    e.load();
    e.pbtFile_Click(2);
    EXPECT_EQ(e.text().rfind("; ALL VELTRA VARIABLES AND THEIR SETTINGS\r\n", 0), 0u);
    EXPECT_NE(e.text().find("GV="), std::string::npos);
    EXPECT_EQ(g.gEditorDocName, "from VELTRA");
    EXPECT_EQ(e.windowTitle(), "VELTRA TUNEDECK Editor: from VELTRA");
    EXPECT_EQ(commands(), (std::vector<std::string>{"VER 2", "VER 1", "DUMP"}));

    line->clearTranscript();
    g.gCommMode = kOffLine;
    e.pbtFile_Click(2);
    e.pbtFile_Click(3);
    script->answer(dlg::Result::OK);
    e.mnuResetVars_Click();
    EXPECT_TRUE(commands().empty());
}

TEST_F(EditorScreenTest, ResetVariablesWithATrippedLimit) {
    drive();
    line->drive(0).preset("CWLIM", "1");
    line->drive(0).preset("LIMDIS", "0");
    frmEditor e(ctx);
    e.load();
    script->answer(dlg::Result::OK).answer(dlg::Result::Yes);
    e.mnuResetVars_Click();
    EXPECT_EQ(commands(), (std::vector<std::string>{"RSTVAR", "CWLIM", "CCWLIM", "LIMDIS", "LIMDIS=1"}));
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "Travel Limits");
    // Limit states that are no number are failed reads: no question, nothing written.
    for (const char* garbage : {"abc", "99999999999999999999", "1abc"}) {
        SCOPED_TRACE(garbage);
        line->drive(0).rawReply("CWLIM", garbage);
        line->drive(0).rawReply("CCWLIM", garbage);
        line->clearTranscript();
        script->reset();
        script->answer(dlg::Result::OK);
        e.mnuResetVars_Click();
        EXPECT_EQ(commands(), (std::vector<std::string>{"RSTVAR", "CWLIM", "CCWLIM"}));
        EXPECT_EQ(boxes().size(), 1u);
    }
    line->drive(0).rawReply("CWLIM", "");
    line->drive(0).rawReply("CCWLIM", "");
}

TEST_F(EditorScreenTest, PasteOverTheLimitIsRefused) {
    g.gCommMode = kOffLine;
    g.gEditorText = std::string(31500, 'a');
    frmEditor e(ctx);
    e.load();
    QApplication::clipboard()->setText(QString(1000, QLatin1Char('b')));
    e.mnuPaste_Click();
    EXPECT_EQ(e.text().size(), 31500u);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Data too large to fit in editor");

    e.txtEdit->setPlainText(QString(30000, QLatin1Char('a')));
    QApplication::clipboard()->setText(QString(1200, QLatin1Char('b')));
    e.mnuPaste_Click();
    EXPECT_EQ(e.text().size(), 31200u);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "File Too Large");
}

TEST_F(EditorScreenTest, PdaExportWritesTheRecords) {
    g.gCommMode = kOffLine;
    put("B.VLV", "; word\r\nKP=100\r\nKI=20\r\n");
    frmEditor e(ctx);
    e.load();
    e.txtEdit->setPlainText(QStringLiteral("typed"));
    script->answerFile((home->path() / "B.VLV").string());
    script->answerFile((home->path() / "B.CDI").string());
    e.pbtPalm_Click(6);
    EXPECT_EQ(slurp("B.CDI"), terminal::cdiExport("; word\r\nKP=100\r\nKI=20\r\n"));
    EXPECT_EQ(script->requestsOf<dlg::FileDialogRequest>()[1].fileName, (home->path() / "B.CDI").string());
    EXPECT_EQ(e.text(), "typed");
}

TEST_F(EditorScreenTest, FindComparesExactlyFromTheCaretAndFindAgainMovesOn) {
    g.gCommMode = kOffLine;
    g.gEditorText = "KP=1\r\nKP=2\r\nx KP kp Kp";
    frmEditor e(ctx);
    e.load();
    EXPECT_FALSE(e.munFind->menuAction()->isVisible());
    struct Answer {
        std::string text;
        int16_t cancelled;
    } answer{"KP", 0};
    int asked = 0;
    registry.plug(ids::frmFind, [&](QWidget*, int16_t) {
        ++asked;
        g.gFindText = answer.text;
        g.gFindCancelled = answer.cancelled;
    });
    auto selection = [&e] {
        const QTextCursor c = e.txtEdit->textCursor();
        return std::make_pair(c.selectionStart(), c.selectionEnd() - c.selectionStart());
    };
    QTextCursor c = e.txtEdit->textCursor();
    c.setPosition(0);
    e.txtEdit->setTextCursor(c);
    // Find starts at the caret itself; Find Again one character further; the hidden menu's
    // copies do the same.
    e.mnuFind->trigger();
    EXPECT_EQ(selection(), std::make_pair(0, 2));
    e.mnuFindAgain->trigger();
    EXPECT_EQ(selection(), std::make_pair(5, 2));
    e.munFindAgain->trigger();
    EXPECT_EQ(selection(), std::make_pair(12, 2));
    // "kp" and "Kp" after it are no hits.
    e.mnuFindAgain_Click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "\"KP\" was not found.");
    EXPECT_EQ(boxes()[0].title, "Find Text Again");
    EXPECT_EQ(selection(), std::make_pair(12, 2));
    // A new Find from the caret (the selection's start) finds the hit under it again.
    e.munFindFind->trigger();
    EXPECT_EQ(selection(), std::make_pair(12, 2));
    // Cancel, or an empty text, searches nothing.
    answer = {"NOPE", 1};
    e.mnuFind_Click();
    answer = {"", 0};
    e.mnuFind_Click();
    EXPECT_EQ(boxes().size(), 1u);
    answer = {"NOPE", 0};
    e.mnuFind_Click();
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "Find Text");
    EXPECT_EQ(script->beeps(), 2u);
    EXPECT_EQ(asked, 5);
    // Find Again with no search text does nothing.
    g.gFindText.clear();
    e.mnuFindAgain_Click();
    EXPECT_EQ(boxes().size(), 2u);
    e.unload();
}

// Find compares characters exactly: the search text comes upper-cased from the dialog, and a
// text that occurs only in lower case is not found.
TEST_F(EditorScreenTest, FindFindsOnlyWhatIsWrittenInTheSearchTextsCase) {
    g.gCommMode = kOffLine;
    g.gEditorText = "gp=1\r\nGP=2\r\nVLIM=3 ; vlimx\r\nGP=4";
    frmEditor e(ctx);
    e.load();
    std::string search;
    registry.plug(ids::frmFind, [&](QWidget*, int16_t) {
        g.gFindText = search;
        g.gFindCancelled = 0;
    });
    struct Case {
        const char* search;
        int caret;
        bool again;  // Find Again instead of Find
        int at;      // -1: not found
    };
    const Case cases[] = {
        {"GP", 0, false, 5},     // not the "gp" at 0
        {"GP", 5, true, 25},
        {"GP", 25, true, -1},    // nothing after the last upper-case one
        {"VLIMX", 0, false, -1}, // only in lower case
        {"VLIM", 0, false, 10},
        {"VLIM", 10, true, -1},  // "vlim" of the comment is no hit
        {"P=", 0, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.search) + " from " + std::to_string(c.caret) + (c.again ? " again" : ""));
        script->reset();
        QTextCursor cur = e.txtEdit->textCursor();
        cur.setPosition(c.caret);
        e.txtEdit->setTextCursor(cur);
        search = c.search;
        g.gFindText = c.search;
        if (c.again)
            e.mnuFindAgain_Click();
        else
            e.mnuFind_Click();
        const QTextCursor now = e.txtEdit->textCursor();
        if (c.at < 0) {
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].text, "\"" + std::string(c.search) + "\" was not found.");
            EXPECT_EQ(boxes()[0].title, c.again ? "Find Text Again" : "Find Text");
            EXPECT_FALSE(now.hasSelection());
        } else {
            EXPECT_TRUE(boxes().empty());
            EXPECT_EQ(now.selectionStart(), c.at);
            EXPECT_EQ(now.selectionEnd() - now.selectionStart(), static_cast<int>(std::string(c.search).size()));
        }
    }
    e.unload();
}

TEST_F(EditorScreenTest, PrintsTheTextOrTheSelectionThroughTheLinePrinter) {
    g.gCommMode = kOffLine;
    frmEditor e(ctx);
    e.load();
    // Nothing to print: said so, no dialog.
    e.pbtFile_Click(5);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "The editor is empty.  There is nothing to print.");
    EXPECT_EQ(boxes()[0].title, "Editor Print");
    EXPECT_TRUE(script->requestsOf<dlg::PrintDialogRequest>().empty());

    // The last line has no line break and is printed all the same.
    e.setText("KP=100\r\nKI=20\r\nKD=3");
    script->answerPrint();
    e.pbtFile_Click(5);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], (std::vector<std::string>{"", "", "", "     KP=100", "     KI=20", "     KD=3", ""}));
    auto requests = script->requestsOf<dlg::PrintDialogRequest>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, dlg::PrintDialogKind::Print);
    EXPECT_TRUE(requests[0].noPageNums);
    EXPECT_TRUE(requests[0].noSelection);

    // The selection, when the user chose it.
    QTextCursor c = e.txtEdit->textCursor();
    c.setPosition(7);
    c.setPosition(15, QTextCursor::KeepAnchor);  // "KI=20\nKD"
    e.txtEdit->setTextCursor(c);
    script->answerPrint(true);
    e.mnuPrint->trigger();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[1], (std::vector<std::string>{"", "", "", "     KI=20", "     KD", ""}));
    EXPECT_FALSE(script->requestsOf<dlg::PrintDialogRequest>()[1].noSelection);

    // Cancel prints nothing; a failing printer ends quietly.
    script->cancelPrint();
    e.pbtFile_Click(5);
    printerFails = true;
    script->answerPrint();
    e.pbtFile_Click(5);
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(boxes().size(), 1u);

    // Print Setup: the dialog in its set-up form, from the menu and from pbtFile(6).
    script->cancelPrint();
    e.mnuPrintSetup->trigger();
    script->cancelPrint();
    e.pbtFile_Click(6);
    requests = script->requestsOf<dlg::PrintDialogRequest>();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[4].kind, dlg::PrintDialogKind::PrintSetup);
    EXPECT_EQ(requests[5].kind, dlg::PrintDialogKind::PrintSetup);
    e.unload();
}

TEST_F(EditorScreenTest, EscDuringATransmitAbortsItAndLeavesTheEditorOpen) {
    drive();
    frmEditor e(ctx);
    e.load();
    e.show();
    e.setText("#MACRO\r\nGV=1\r\nGV=2\r\n");
    // An Esc the user pressed while the run waits on the drive reaches the run between
    // lines: it sends the escape character and stops; the editor stays open.
    QCoreApplication::postEvent(e.txtEdit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(e.txtEdit, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    e.pbtFile_Click(3);
    // The escape, unechoed, is erased before the flush's CR (the drive got it all the same).
    EXPECT_EQ(commands(), (std::vector<std::string>{"\x1b\b"}));
    EXPECT_TRUE(e.isLoaded());
    EXPECT_FALSE(e.fra3DProgress->isVisibleTo(&e));
    EXPECT_EQ(e.lblProgress->text(), "0%");
    QCoreApplication::processEvents();
    EXPECT_TRUE(e.isLoaded());

    // Without Esc the run sends every line; other keys typed meanwhile reach the box after it,
    // and a menu shortcut runs its command only then.
    line->clearTranscript();
    QCoreApplication::postEvent(e.txtEdit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    QCoreApplication::postEvent(e.mnuClear, new QShortcutEvent(QKeySequence(QStringLiteral("Ctrl+K")), 0));
    e.pbtFile_Click(3);
    EXPECT_EQ(commands(), (std::vector<std::string>{"GV=1", "GV=2"}));
    EXPECT_TRUE(boxes().empty());
    script->answer(dlg::Result::No);
    EXPECT_TRUE(testkit::eventually([&] { return e.text().find('a') != std::string::npos && !boxes().empty(); }));
    EXPECT_EQ(boxes()[0].title, "Clear Editor");
    e.unload();
}

// A long #DELAY in a run keeps the screen alive, and the Stop button ends it: while the
// script waits, the windows paint and run their timers; a click on Stop (an input event) ends
// the pause and the run at once (the escape character goes to the drive, nothing after the
// pause is sent), and the click itself stops the drive once the run is over. The pause runs on
// the test clock.
TEST_F(EditorScreenTest, ALongDelayKeepsTheScreenAliveAndStopEndsIt) {
    drive();
    frmEditor e(ctx);
    e.load();
    e.show();
    ASSERT_TRUE(e.pbtStop->isVisible());
    e.setText("#MACRO\r\nGV=1\r\n#DELAY 600000\r\nGV=2\r\n");
    struct PaintCount : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* ev) override {
            if (ev->type() == QEvent::Paint) ++n;
            return false;
        }
    } paints;
    e.txtEdit->viewport()->installEventFilter(&paints);
    // Looks at every turn the windows get: once the drive has taken GV=1, only the pause lets
    // the clock run a second further; the box is asked to paint, and once it has, Stop is
    // clicked.
    std::optional<clock::TimePoint> afterFirst;
    int paintsAsked = -1;
    bool clicked = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (clicked) return;
        if (!afterFirst) {
            const auto sent = commands();
            if (std::find(sent.begin(), sent.end(), "GV=1") != sent.end()) afterFirst = vclock.now();
            return;
        }
        if (vclock.now() - *afterFirst < 1s) return;
        if (paintsAsked < 0) {
            paintsAsked = paints.n;
            e.txtEdit->viewport()->update();
            return;
        }
        if (paints.n == paintsAsked) return;
        clicked = true;
        QTest::mouseClick(e.pbtStop, Qt::LeftButton);
    });
    watch.start();
    const auto start = vclock.now();
    e.pbtFile_Click(3);
    watch.stop();
    EXPECT_TRUE(clicked);
    EXPECT_LT(vclock.now() - start, 60s);
    EXPECT_EQ(commands(), (std::vector<std::string>{"GV=1", "\x1b\b"}));
    EXPECT_TRUE(e.isLoaded());
    EXPECT_FALSE(e.fra3DProgress->isVisibleTo(&e));
    EXPECT_TRUE(testkit::eventually([&] { return commands().size() == 3; }));
    EXPECT_EQ(commands(), (std::vector<std::string>{"GV=1", "\x1b\b", "K"}));
    EXPECT_TRUE(boxes().empty());
    e.unload();
}

// Esc in a run on a drive that takes the escape without an echo, the line paced at 9600 baud
// and each answer 50 ms after its CR: the escape still reaches the drive and is erased before
// the flush's CR, and the run ends well within a second of the key, whether it comes between
// the lines of a Transmit or in a script's pause; a key typed after it then reaches the box.
// The drive drops the escape, or keeps it in its line: either way no line it runs is a stray,
// and the next command finds the line clean.
TEST_F(EditorScreenTest, EscOnADriveThatTakesItWithoutAnEchoEndsTheRunAtOnceOnACleanLine) {
    struct Case {
        const char* name;
        const char* text;
        bool keepsEscape;
    };
    const char* const transmit = "GV=1\r\nGV=2\r\nGV=3\r\nGV=4\r\nGV=5\r\nGV=6\r\n";
    const char* const script = "#MACRO\r\nGV=1\r\n#DELAY 5000\r\nGV=6\r\n";
    const Case cases[] = {
        {"TransmitDropsTheEscape", transmit, false},
        {"TransmitKeepsTheEscape", transmit, true},
        {"ScriptPauseDropsTheEscape", script, false},
        {"ScriptPauseKeepsTheEscape", script, true},
    };
    drive([](sim::SerialDriveSim::Options& o) {
        o.paceLine = true;
        o.paceBaud = 9600;
        o.turnaround = 50ms;
    });
    frmEditor e(ctx);
    e.load();
    e.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SerialFaults f;
        f.keepsControls = c.keepsEscape;
        line->setFaults(0, f);
        line->clearTranscript();
        e.setText(c.text);
        // Once the drive has run GV=1 (looked at whenever the windows get a turn): Esc, then a
        // key for the box.
        std::optional<clock::TimePoint> pressed;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (pressed) return;
            const auto ran = line->commands(0);
            if (std::find(ran.begin(), ran.end(), "GV=1") == ran.end()) return;
            pressed = vclock.now();
            QTest::keyClick(e.txtEdit, Qt::Key_Escape);
            QTest::keyClick(e.txtEdit, Qt::Key_X);
        });
        watch.start();
        QTest::mouseClick(&e.pbtFile(3), Qt::LeftButton);
        const auto ended = vclock.now();
        watch.stop();

        ASSERT_TRUE(pressed);
        EXPECT_LT(ended - *pressed, 1s);
        const auto sent = commands();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), "\x1b\b");
        EXPECT_EQ(std::find(sent.begin(), sent.end(), "GV=6"), sent.end());
        EXPECT_TRUE(testkit::eventually([&] { return e.text().find('x') != std::string::npos; }));
        EXPECT_FALSE(e.fra3DProgress->isVisibleTo(&e));
        std::string name = "GV", value;
        int16_t err = -1;
        CommLibrary::GetValue(name, value, err, 0);
        EXPECT_EQ(err, 0);
        EXPECT_TRUE(line->strayLines().empty()) << line->strayLines().front();
        EXPECT_TRUE(boxes().empty());
    }
    e.unload();
}

TEST_F(EditorScreenTest, ScriptFilesLieInTheFolderOfTheFileLastChosen) {
    drive();
    const fs::path work = home->path() / "work.d";
    fs::create_directories(work);
    put(work / "run.VLV", "#MACRO\r\n#RESET\r\n#PRINT one\r\n#SEND inner.txt\r\n#SAVE out.txt\r\n");
    put(work / "inner.txt", "#MACRO\r\n#PRINT two\r\n");
    frmEditor e(ctx);
    e.load();
    script->answerFile((work / "run.VLV").string());
    e.pbtFile_Click(0);
    EXPECT_EQ(g.gLastFileFolder, work.string());
    // The resumed remainder is part of the macro that was started: no save question.
    e.pbtFile_Click(3);
    EXPECT_EQ(slurp(work / "out.txt"), "one\r\ntwo\r\n");
    EXPECT_EQ(slurp(work / "~SCRIPT.DAT"), "one\r\ntwo\r\n");
    EXPECT_FALSE(fs::exists(home->path() / "~SCRIPT.DAT"));
    EXPECT_FALSE(fs::exists(home->path() / "out.txt"));
    EXPECT_TRUE(boxes().empty());
    e.unload();
}

TEST_F(EditorScreenTest, EepromCommands) {
    drive();
    frmEditor e(ctx);
    e.load();
    // Load EE only after OK.
    script->answer(dlg::Result::Cancel);
    e.mnuLoadEE_Click();
    EXPECT_TRUE(commands().empty());
    script->answer(dlg::Result::OK);
    e.mnuLoadEE_Click();
    EXPECT_EQ(commands(), (std::vector<std::string>{"LOAD"}));
    EXPECT_EQ(boxes()[1].title, "Load Variables");
    // Save EE asks; the button saves at once.
    const int saves = line->drive(0).saveCount();
    script->answer(dlg::Result::Cancel);
    e.mnuSaveEE_Click();
    EXPECT_EQ(line->drive(0).saveCount(), saves);
    script->answer(dlg::Result::OK);
    e.mnuSaveEE_Click();
    EXPECT_EQ(line->drive(0).saveCount(), saves + 1);
    const auto asked = boxes().size();
    e.pbtFile_Click(7);
    EXPECT_EQ(line->drive(0).saveCount(), saves + 2);
    EXPECT_EQ(boxes().size(), asked);
    EXPECT_EQ(boxes()[2].title, "Save Variables");
    e.unload();
}

// A file of random bytes is no variable file: the load says so and leaves the editor, its
// text and its names as they were; the PDA export refuses it before writing anything.
TEST_F(EditorScreenTest, AFileThatIsNoTextIsRefusedClearly) {
    g.gCommMode = kOffLine;
    g.gEditorText = "KP=1\r\n";
    std::string random(2000, '\0');
    uint32_t x = 7;
    for (char& c : random) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    put("noise.VLV", random);
    frmEditor e(ctx);
    e.load();
    const std::string before = g.gParamFileName;
    script->answerFile((home->path() / "noise.VLV").string());
    e.pbtFile_Click(0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Open File");
    EXPECT_EQ(boxes()[0].icon, dlg::Icon::Exclamation);
    EXPECT_EQ(boxes()[0].text.rfind("The file " + (home->path() / "noise.VLV").string() +
                                        " is not a drive variable file",
                                    0),
              0u)
        << boxes()[0].text;
    EXPECT_EQ(e.text(), "KP=1\r\n");
    EXPECT_EQ(g.gEditorText, "KP=1\r\n");
    EXPECT_EQ(g.gParamFileName, before);

    script->answerFile((home->path() / "noise.VLV").string());
    script->answerFile((home->path() / "noise.CDI").string());
    e.pbtPalm_Click(6);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "Open File");
    EXPECT_FALSE(fs::exists(home->path() / "noise.CDI"));
    e.unload();
}

// A script that names a binary file with #SEND: the file is refused as Open refuses it, with
// the same text, and none of its bytes reach the drive; the run goes on with its next line.
TEST_F(EditorScreenTest, SendOfAFileThatIsNoTextIsRefusedAsOpenRefusesIt) {
    drive();
    const std::string binary = (home->path() / "image.bin").string();
    put(binary, std::string("{4Q\r\n\x01\x02\x03\x10\x11\x7f\r\n", 13) + std::string("\0\x05KP=9\r\n", 8));
    frmEditor e(ctx);
    e.load();
    e.show();
    script->answerFile(binary);
    e.pbtFile_Click(0);
    ASSERT_EQ(boxes().size(), 1u);
    const std::string openSays = boxes()[0].text;
    EXPECT_NE(openSays.find(" is not a drive variable file"), std::string::npos) << openSays;

    e.setText("#MACRO\r\nGV=1\r\n#SEND " + binary + "\r\nGV=2\r\n");
    e.pbtFile_Click(3);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].text, openSays);
    EXPECT_EQ(boxes()[1].title, "TUNE DECK");
    EXPECT_EQ(commands(), (std::vector<std::string>{"GV=1", "GV=2"}));
    e.unload();
}

TEST_F(EditorScreenTest, PdaExportOfATooLargeFileWritesNothing) {
    g.gCommMode = kOffLine;
    put("big.VLV", std::string(32001, 'x'));
    frmEditor e(ctx);
    e.load();
    script->answerFile((home->path() / "big.VLV").string());
    script->answerFile((home->path() / "big.CDI").string());
    e.pbtPalm_Click(6);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "File Too Large");
    EXPECT_FALSE(fs::exists(home->path() / "big.CDI"));
    e.unload();
}

TEST_F(EditorScreenTest, HelpAboutCalculatorClearStopTerminalAndEsc) {
    g.gCommMode = kOffLine;
    g.gEditorText = "KP=1\r\n";
    frmEditor e(ctx);
    e.load();
    e.show();
    // The three help topics.
    struct Topic {
        QAction* item;
        uint32_t context;
    } topics[] = {{e.mnuHelpScreen, 770}, {e.mnuHelpContents, 2530}, {e.mnuHelpCommands, 2550}};
    for (const auto& t : topics) {
        t.item->trigger();
        const auto help = script->requestsOf<dlg::HelpRequest>();
        ASSERT_FALSE(help.empty());
        EXPECT_EQ(help.back().contextId, t.context);
    }
    // About with events suppressed while it shows; the calculator.
    int16_t suppressedDuringAbout = 0;
    registry.plug(ids::frmAbout, [&](QWidget*, int16_t) { suppressedDuringAbout = g.gSuppressEvents; });
    e.mnuAbout->trigger();
    EXPECT_EQ(suppressedDuringAbout, 1);
    EXPECT_EQ(g.gSuppressEvents, 0);
    e.mnuLinCvt->trigger();
    ASSERT_GE(openings().size(), 2u);
    EXPECT_EQ(openings().back().screen, ids::frmLinCvt.qname());

    // Clear asks; No keeps the text.
    script->answer(dlg::Result::No);
    e.mnuClear->trigger();
    EXPECT_EQ(e.text(), "KP=1\r\n");
    script->answer(dlg::Result::Yes);
    e.pbtFile_Click(4);
    EXPECT_EQ(e.text(), "");
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].title, "Clear Editor");

    // Stop off-line clears both enable globals; a poll shows it.
    g.gAxisEnable = 1;
    g.gSystemEnable = 1;
    e.pbtStop->click();
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);
    e.poll().pollOnce();
    EXPECT_TRUE(e.optEnable(0).value());

    // The terminal, then the panels by the kind it left.
    registry.plug(ids::frmTerminal, [&](QWidget*, int16_t) { g.gControllerType = kSercosDrive; });
    e.pbtTerminal->click();
    EXPECT_EQ(openings().back().screen, ids::frmTerminal.qname());
    EXPECT_TRUE(e.fra3DSysEnable->isVisibleTo(&e));
    EXPECT_FALSE(e.pbtTerminal->isVisibleTo(&e));

    // Esc in the text closes the screen, the text kept.
    e.txtEdit->setPlainText(QStringLiteral("GV=2"));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(e.txtEdit, &esc);
    EXPECT_FALSE(e.isLoaded());
    EXPECT_EQ(g.gEditorText, "GV=2");
}

TEST_F(EditorScreenTest, LoadAndSaveTryAgainAndTheSaveFilterFollowsTheLastChoice) {
    g.gCommMode = kOffLine;
    g.gEditorText = "KP=1\r\n";
    frmEditor e(ctx);
    e.load();
    // A file that cannot be read: "Try Again?" until Cancel; nothing changes.
    const std::string missing = (home->path() / "missing.VLV").string();
    script->answerFile(missing).answer(dlg::Result::OK).answer(dlg::Result::Cancel);
    e.pbtFile_Click(0);
    ASSERT_EQ(boxes().size(), 2u);
    for (const auto& b : boxes()) {
        EXPECT_EQ(b.title, "Open File");
        EXPECT_EQ(b.text.rfind("Error opening the file: " + missing + "\r", 0), 0u);
        EXPECT_NE(b.text.find("\rTry Again?"), std::string::npos);
    }
    EXPECT_EQ(e.text(), "KP=1\r\n");
    EXPECT_EQ(g.gEditorDocName, "<none>");

    // A save the folder cannot take: the same question, titled for the save.
    const std::string nowhere = (home->path() / "no folder" / "X.VLV").string();
    script->answerFile(nowhere).answer(dlg::Result::Cancel);
    e.pbtFile_Click(1);
    ASSERT_EQ(boxes().size(), 3u);
    EXPECT_EQ(boxes()[2].title, "Save File Disk Error");
    EXPECT_EQ(boxes()[2].text.rfind("Error Opening the file: " + nowhere + "\r", 0), 0u);
    EXPECT_FALSE(fs::exists(nowhere));

    // The save dialog shows the filter chosen last: EDS after the EDS button, the user's own
    // choice otherwise; it asks before overwriting.
    e.pbtEds_Click();
    script->answerFile((home->path() / "A.EDS").string(), 3);
    e.pbtFile_Click(1);
    script->cancelFile();
    e.pbtFile_Click(1);
    const auto requests = script->requestsOf<dlg::FileDialogRequest>();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].filterIndex, 2);
    EXPECT_EQ(requests[3].filterIndex, 3);
    EXPECT_TRUE(requests[3].overwritePrompt);
    EXPECT_EQ(requests[3].filter, "VELTRA Files|*.VLV|EDS Files|*.EDS|All Files|*.*");
    EXPECT_EQ(slurp(home->path() / "A.EDS"), "KP=1\r\n");
    e.unload();
}

// The boxes a transmit shows in mid-run are answered by the window system's keys and clicks,
// as a person answers them; input for the editor under them stays held until the run ends.
// A save that cannot be written whole (a full disk) names the step, the file and the
// system's reason, and leaves the old file: the editor's Save, and the PDA export, which
// names its target and not the source it read.
TEST_F(EditorScreenTest, SavesThatCannotBeWrittenNameTheStepAndTheReason) {
    g.gCommMode = kOffLine;
    put("B.VLV", "; word\r\nKP=100\r\nKI=20\r\n");
    put("OLD.VLV", "old");
    put("B.CDI", "old");
    frmEditor e(ctx);
    e.load();
    e.show();
    e.txtEdit->setPlainText(QStringLiteral("KP=1\r\nKI=2\r\n"));
    const std::string saved = (home->path() / "OLD.VLV").string(), target = (home->path() / "B.CDI").string();
    script->answerFile(saved).answer(dlg::Result::Cancel);
    script->answerFile((home->path() / "B.VLV").string()).answerFile(target).answer(dlg::Result::Cancel);
    {
        testkit::FileSizeLimit full(4);
        QTest::mouseClick(&e.pbtFile(1), Qt::LeftButton);
        QTest::mouseClick(kit::formControl<QPushButton>(e, kit::arrayName(QStringLiteral("pbtPalm"), 6)),
                          Qt::LeftButton);
    }
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].title, "Save File Disk Error");
    EXPECT_EQ(boxes()[0].text, "Error writing the file: " + saved + "\rFile too large\rTry Again?");
    EXPECT_EQ(boxes()[1].title, "Save File Disk Error");
    EXPECT_EQ(boxes()[1].text, "Error writing the file: " + target + "\rFile too large\rTry Again?");
    EXPECT_EQ(slurp("OLD.VLV"), "old");
    EXPECT_EQ(slurp("B.CDI"), "old");
}

TEST_F(EditorScreenTest, BoxesOfATransmitAnswerTheWindowSystemsInput) {
    drive();
    dlg::setProvider(std::make_shared<qtdialogs::QtProvider>(QStringLiteral("VELTRA TUNEDECK")));
    struct Restore {
        std::shared_ptr<dlg::ScriptedProvider> script;
        ~Restore() { dlg::setProvider(script); }
    } restore{script};

    frmEditor e(ctx);
    e.load();
    e.show();
    e.setText("#PAUSE check the brake\r\nKP=10\r\nNOSUCH=1\r\nKV=20\r\n");
    // Keys typed at the editor while the run goes on reach it only after the run.
    QCoreApplication::postEvent(e.txtEdit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));

    std::vector<std::string> seen;
    auto key = [](QMessageBox* box, int k) { QTest::keyClick(box->windowHandle(), Qt::Key(k)); };
    auto clickFirstButton = [](QMessageBox* box) {
        QAbstractButton* button = box->buttons().value(0);
        const QPoint at = button->mapTo(box, button->rect().center());
        QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, at);
    };
    // #PAUSE: Return; the drive's refusal of NOSUCH: a click on its button; the closing
    // question "save all variables?": Esc, which answers No and ends the run's boxes.
    std::function<void()> answerNext = [&] {
        testkit::onModalOnceUp<QMessageBox>([&](QMessageBox* box) {
            seen.push_back(box->text().toStdString());
            if (seen.size() > 6) {
                // Not answered by the input: closed here, so the run goes on to its end.
                ADD_FAILURE() << "a box does not take the answer: " << seen.back();
                const bool last = box->standardButtons().testFlag(QMessageBox::No);
                box->done(QMessageBox::No);
                if (!last) answerNext();
                return;
            }
            if (box->standardButtons().testFlag(QMessageBox::No)) {
                key(box, Qt::Key_Escape);
                return;
            }
            if (seen.size() == 1)
                key(box, Qt::Key_Return);
            else
                clickFirstButton(box);
            answerNext();
        });
    };
    answerNext();
    e.pbtFile_Click(3);

    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().rfind("check the brake", 0), 0u) << seen.front();
    EXPECT_EQ(seen.back(), "Would you like to save all variables so they will be used on the next powerup?");
    const auto sent = commands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "KP=10"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "KV=20"), sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "SAVE"), sent.end()) << "Esc answered the question No";
    EXPECT_TRUE(e.isLoaded());
    EXPECT_FALSE(e.fra3DProgress->isVisibleTo(&e));
    EXPECT_TRUE(testkit::eventually([&] { return e.text().find('a') != std::string::npos; }));
    e.unload();
}

// Answers each message box that comes up with Return, as a person does, and keeps its text.
class ReturnToEveryBox {
public:
    ReturnToEveryBox() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == answered_) return;
            if (!box->isActiveWindow()) QApplication::processEvents();
            if (box != QApplication::activeModalWidget() || !box->isVisible()) return;
            answered_ = box;
            texts.push_back(box->text().toStdString());
            if (onBox) onBox();
            QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        });
        timer_.start();
    }
    std::vector<std::string> texts;
    std::function<void()> onBox;

private:
    QTimer timer_;
    QPointer<QMessageBox> answered_;
};

struct QtBoxes {
    std::shared_ptr<dlg::ScriptedProvider> script;
    explicit QtBoxes(std::shared_ptr<dlg::ScriptedProvider> s) : script(std::move(s)) {
        dlg::setProvider(std::make_shared<qtdialogs::QtProvider>(QStringLiteral("VELTRA TUNEDECK")));
    }
    ~QtBoxes() { dlg::setProvider(script); }
};

// A drive that goes away in the middle of a Transmit of a long file: its going is said once,
// in a box that names the port, and the run ends there: the progress panel goes, no question
// follows, nothing more reaches the script output file, and a drive that is back on the line
// by the time the box is answered gets nothing.
TEST_F(EditorScreenTest, ADriveGoneInMidTransmitIsSaidOnceAndEndsTheRun) {
    const std::string link = (home->path() / "com").string();
    drive();
    g.Comm1.setPortOpen(false);
    com.reset();
    ASSERT_EQ(line->link(link), "");
    com = std::make_unique<serial::test::ScopedComPath>(kCom, link);
    ASSERT_EQ(TD3Routines::OpenComPort(kCom, 9600), 0);
    QtBoxes qtBoxes{script};
    g.gLastFileFolder = home->path().string();  // where the script output file goes

    std::string text = "#RESET\r\n";
    for (int i = 0; i < 400; ++i)
        text += (i % 20 == 19 ? "#PRINT line " : "ACC=10") + std::to_string(i % 100) + "\r\n";
    frmEditor e(ctx);
    e.load();
    e.show();
    e.setText(text);

    // The drive goes once it has taken 40 lines (looked at whenever the windows get a turn).
    std::vector<std::string> sent;
    std::string written;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!line || commands().size() < 40) return;
        sent = commands();
        written = slurp(home->path() / "~SCRIPT.DAT");
        line->stop();
        line.reset();
    });
    watch.start();
    std::unique_ptr<sim::SerialDriveSim> back;
    ReturnToEveryBox answer;
    answer.onBox = [&] {
        if (back || line) return;
        sim::SerialDriveSim::Options o;
        o.clock = &vclock;
        o.modelTime = false;
        back = std::make_unique<sim::SerialDriveSim>(o);
        ASSERT_EQ(back->link(link), "");
        back->start();
    };
    QTest::mouseClick(&e.pbtFile(3), Qt::LeftButton);
    watch.stop();

    ASSERT_FALSE(sent.empty()) << "the drive never went";
    EXPECT_LT(sent.size(), 200u);
    ASSERT_EQ(answer.texts.size(), 1u) << answer.texts.back();
    EXPECT_EQ(answer.texts[0].rfind("The line is gone: the serial port COM4 (" + link + ") hung up or failed", 0), 0u)
        << answer.texts[0];
    EXPECT_FALSE(e.fra3DProgress->isVisibleTo(&e));
    EXPECT_EQ(e.lblProgress->text(), "0%");
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(slurp(home->path() / "~SCRIPT.DAT"), written);
    ASSERT_TRUE(back);
    back->settle();
    for (const auto& t : back->transcript()) EXPECT_FALSE(t.fromHost) << t.bytes;
    back->stop();
    EXPECT_TRUE(e.isLoaded());
    e.unload();
}

// A macro that names itself until the files nest too deeply: after the "nested too deeply"
// box, answered with Return, the run goes back through the remainders as the macro they are
// part of: no enable-state read, no "save all variables?" question, no SAVE on the drive.
TEST_F(EditorScreenTest, AMacroNestedTooDeeplyStaysAMacroToItsEnd) {
    drive();
    QtBoxes qtBoxes{script};
    g.gLastFileFolder = home->path().string();
    put(home->path() / "LOOP.VLV", "#MACRO\r\nGV=1\r\n#SEND LOOP.VLV\r\n");
    frmEditor e(ctx);
    e.load();
    e.show();
    e.setText("#MACRO\r\n#SEND LOOP.VLV\r\n");
    const int saves = line->drive(0).saveCount();
    ReturnToEveryBox answer;
    QTest::mouseClick(&e.pbtFile(3), Qt::LeftButton);

    ASSERT_EQ(answer.texts.size(), 1u) << answer.texts.back();
    EXPECT_NE(answer.texts[0].find("LOOP.VLV: files are nested too deeply."), std::string::npos) << answer.texts[0];
    const auto sent = commands();
    ASSERT_FALSE(sent.empty());
    for (const auto& c : sent) EXPECT_EQ(c, "GV=1");
    EXPECT_EQ(line->drive(0).saveCount(), saves);
    EXPECT_FALSE(e.fra3DProgress->isVisibleTo(&e));
    e.unload();
}

}  // namespace
}  // namespace tunedeck::configurator::test
