/*
 * Drives the update window through whole updates against a local test server and checks the
 * outcome, the labels, the message boxes and the files left behind. Fixture builds the window with
 * a launcher that only records paths, and show() runs it modally while a timer lets a test act on
 * it. Boxes notes for each message box whether the window was still visible, which is how the
 * tests tell a box shown before closing from one shown after.
 */
#include "kit/uiform.h"
#include "updater/frmUpdate.h"

#include "ftp_test_server.h"
#include "test_support.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace tunedeck::updater;
using namespace tunedeck::updater::test;
namespace dlg = tunedeck::dialogs;
namespace fs = std::filesystem;

namespace {

const std::string kSig = std::string(kRemoteFile) + ".sig";

// Records, with each box, whether the window was still on screen.
struct Boxes : dlg::ScriptedProvider {
    // Must follow the form when a test replaces it, or messageBox() would use a destroyed widget.
    QWidget* window = nullptr;
    std::vector<bool> windowVisible;
    dlg::Result messageBox(const dlg::MessageBoxRequest& r) override {
        // Recorded before the base class answers, so the entries keep the order in which the boxes
        // came up.
        windowVisible.push_back(window && window->isVisible());
        return ScriptedProvider::messageBox(r);
    }
};

// The form is declared last and so destroyed first, while the server, the folder and the box
// provider it works with still exist.
struct Fixture {
    TempDir dir;
    KeyPair key;
    TestFtpServer server;
    std::shared_ptr<Boxes> boxes = std::make_shared<Boxes>();
    dlg::ScopedProvider scoped{boxes};
    std::vector<fs::path> launched;
    std::unique_ptr<frmUpdate> form;

    Fixture() {
        // A script error in the provider counts as a test failure.
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        UpdaterSettings s;
        s.host = "127.0.0.1";
        s.port = server.port();
        s.publicKey = key.publicHex();
        UpdaterOptions o;
        o.dataDir = dir.path;
        o.launcher = [this](const fs::path& p) {
            launched.push_back(p);
            return true;
        };
        o.drawPort = [] { return freeDataPort(); };
        form = std::make_unique<frmUpdate>(s, o);
        boxes->window = form.get();
    }
    void serveSigned(const std::string& program) {
        server.addFile(kRemoteFile, program);
        server.addFile(kSig, key.sign(program));
    }
    // Shows the window modal; `whileOpen` runs every 10 ms while it is open.
    void show(std::function<void()> whileOpen = {}) {
        // Fires inside the modal loop of showModal() and ends with this call. The visibility test
        // keeps whileOpen from running once the window is hidden, for instance while a later box
        // is up.
        QTimer poke;
        poke.setInterval(10);
        QObject::connect(&poke, &QTimer::timeout, [&] {
            if (whileOpen && form->isVisible()) whileOpen();
        });
        poke.start();
        // Stops a window that never closes from hanging the test run. The form as context cancels
        // the shot if the form is destroyed first.
        QTimer::singleShot(5000, form.get(), [this] {
            ADD_FAILURE() << "watchdog closed the window";
            form->done(0);
        });
        form->showModal();
    }
    std::vector<dlg::MessageBoxRequest> shown() const {
        return boxes->requestsOf<dlg::MessageBoxRequest>();
    }
};

} // namespace

TEST(frmUpdate, TheWindow) {
    Fixture f;
    EXPECT_EQ(f.form->windowTitle(), "Updating Motor Data Base");
    EXPECT_EQ(f.form->objectName(), "frmUpdate");
    // The four child widgets must keep non-empty object names.
    for (QWidget* w : std::initializer_list<QWidget*>{f.form->lblStatus, f.form->ProgressBar, f.form->lblStatus2,
                                                      f.form->cmdCancel})
        EXPECT_FALSE(w->objectName().isEmpty());
    EXPECT_EQ(f.form->cmdCancel->text(), "Cancel");
    EXPECT_TRUE(f.form->windowFlags() & Qt::Tool) << "a tool window, not in the task bar";
    EXPECT_FALSE(f.form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.form->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST(frmUpdate, VerifiedUpdaterIsStartedAndTheWindowCloses) {
    Fixture f;
    std::string program = sampleProgram(50000);
    f.serveSigned(program);
    f.show();
    EXPECT_EQ(f.form->lastOutcome(), MotorDbUpdate::Outcome::Launched);
    EXPECT_FALSE(f.form->isLoaded());
    ASSERT_EQ(f.launched, std::vector<fs::path>{f.dir.path / "mdupdate.exe"});
    EXPECT_TRUE(f.shown().empty());
    // Two sessions, one for the program and one for its signature, send these ten commands between
    // them.
    EXPECT_EQ(f.server.commands().size(), 10u);
    // The labels keep the last session's text, so this counts the 64 signature bytes and not the
    // 50000 of the program.
    EXPECT_EQ(f.form->lblStatus2->text(), "received 64 of 64");
    EXPECT_EQ(f.form->lblStatus->text(),
              QString::fromStdString("Connected to 127.0.0.1\r\ndownloading " + kSig));
}

TEST(frmUpdate, ReplyOutOfSequenceShowsTheFTPgetBoxAfterClosing) {
    Fixture f;
    f.serveSigned("program");
    // An FTP server may answer USER with 230 when it wants no password, but the update counts that
    // as a reply out of sequence.
    f.server.setReply("USER", "230 User logged in\r\n");
    f.show();
    auto boxes = f.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error! 230 User logged in");
    EXPECT_EQ(boxes[0].title, "FTPget");
    EXPECT_EQ(boxes[0].icon, dlg::Icon::Critical);
    EXPECT_EQ(boxes[0].buttons, dlg::Buttons::OK);
    // boxBeforeClosing() is false for this outcome, so the window is already gone when the box
    // appears.
    EXPECT_EQ(f.boxes->windowVisible, std::vector<bool>{false});
    EXPECT_TRUE(f.launched.empty());
}

TEST(frmUpdate, FailedVerificationShowsTheFailureBoxAndStartsNothing) {
    Fixture f;
    f.server.addFile(kRemoteFile, "program");
    // A real signature by the right key but over other bytes: it passes the key and length checks
    // and fails only in the final comparison.
    f.server.addFile(kSig, f.key.sign("another program"));
    f.show();
    auto boxes = f.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error: Failed to update motor data base");
    EXPECT_EQ(boxes[0].icon, dlg::Icon::Critical);
    EXPECT_EQ(boxes[0].title, "");
    EXPECT_EQ(f.boxes->windowVisible, std::vector<bool>{true}) << "shown before the window closes";
    EXPECT_FALSE(f.form->isLoaded());
    EXPECT_TRUE(f.launched.empty());
    // The temporary file is removed and nothing has received the final name.
    EXPECT_TRUE(f.dir.names().empty());
    EXPECT_EQ(f.form->lblStatus->text(),
              "Verification failed: the signature does not match the file");
}

TEST(frmUpdate, NoUpdateAvailable) {
    // The very first request finds no file, which gives NotAvailable: an information box after
    // closing, not an error.
    Fixture f; // nothing on the server
    f.show();
    auto boxes = f.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No Motor Database Updates Available!");
    EXPECT_EQ(boxes[0].icon, dlg::Icon::Information);
    EXPECT_EQ(boxes[0].title, "");
    EXPECT_EQ(f.boxes->windowVisible, std::vector<bool>{false});
    EXPECT_EQ(f.form->lblStatus->text(),
              QString::fromStdString(std::string("File ") + kRemoteFile + " not found"));
}

TEST(frmUpdate, TransferCutShortShowsItsBoxAndCloses) {
    Fixture f;
    // An earlier program under the final name, which the broken transfer must leave in place.
    std::ofstream(f.dir.path / "mdupdate.exe") << "old";
    TestFtpServer::File cut;
    cut.bytes = sampleProgram(100000);
    // The server drops the connection after 65536 of the 100000 bytes; both numbers return in the
    // box and in the label.
    cut.cutAfter = 65536;
    f.server.addFile(kRemoteFile, cut);
    f.show();
    auto boxes = f.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The connection to 127.0.0.1 was lost after 65536 of 100000 bytes.");
    EXPECT_EQ(boxes[0].icon, dlg::Icon::Critical);
    EXPECT_EQ(boxes[0].buttons, dlg::Buttons::OK);
    EXPECT_EQ(f.boxes->windowVisible, std::vector<bool>{true}) << "over the last byte count";
    EXPECT_EQ(f.form->lblStatus2->text(), "received 65536 of 100000");
    EXPECT_EQ(f.form->lastOutcome(), MotorDbUpdate::Outcome::ConnectionLost);
    EXPECT_FALSE(f.form->isLoaded());
    EXPECT_TRUE(f.launched.empty());
    // Only the old program remains; the partial download is deleted.
    EXPECT_EQ(f.dir.names(), std::vector<std::string>{"mdupdate.exe"});
}

TEST(frmUpdate, SocketErrorOnlyShowsItsTextUntilCancel) {
    Fixture f;
    int port;
    {
        // Takes a port and gives it up again when the block ends, so that connecting to it is
        // refused.
        TestFtpServer gone;
        port = gone.port();
    }
    UpdaterSettings s;
    s.host = "127.0.0.1";
    s.port = static_cast<std::uint16_t>(port);
    UpdaterOptions o;
    o.dataDir = f.dir.path;
    o.launcher = [&](const fs::path& p) { f.launched.push_back(p); return true; };
    // Replaces the fixture's form with one aimed at the dead port. It has no public key, since the
    // update never gets as far as verification.
    f.form = std::make_unique<frmUpdate>(s, o);
    f.boxes->window = f.form.get();
    int seen = 0;
    f.show([&] {
        // Counts only the ticks that see the error text, and clicks on the fifth. Reaching 5 shows
        // that the window stayed open for several ticks instead of closing by itself.
        if (f.form->lblStatus->text() == "Error occured: Connection refused" && ++seen == 5)
            f.form->cmdCancel->click(); // the window stayed open meanwhile
    });
    EXPECT_EQ(seen, 5);
    // Cancel does not overwrite an outcome already reached, and Stalled has no message box.
    EXPECT_EQ(f.form->lastOutcome(), MotorDbUpdate::Outcome::Stalled);
    EXPECT_FALSE(f.form->isLoaded());
    EXPECT_TRUE(f.shown().empty());
}

TEST(frmUpdate, CancelDuringTheTransfer) {
    Fixture f;
    // The transfer is announced but never delivers a byte, so it stays open until the test clicks
    // Cancel.
    f.server.setReply("RETR", "150 Opening (100 bytes)\r\n"); // and no data
    f.show([&] {
        // Earlier ticks come before the transfer begins and are skipped.
        if (!f.form->lblStatus->text().contains("downloading")) return;
        // The status lines show whole while the transfer runs.
        for (QWidget* w : std::initializer_list<QWidget*>{f.form->lblStatus, f.form->lblStatus2, f.form->cmdCancel})
            EXPECT_TRUE(tunedeck::kit::textFits(*w)) << w->objectName().toStdString();
        // With this variable set, a picture of the window in mid-transfer is saved to that folder.
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            f.form->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/update.png"));
        f.form->cmdCancel->click();
    });
    EXPECT_EQ(f.form->lastOutcome(), MotorDbUpdate::Outcome::Cancelled);
    EXPECT_FALSE(f.form->isLoaded());
    EXPECT_TRUE(f.shown().empty());
    EXPECT_TRUE(f.dir.names().empty());
    // Cancelling must also drop the connection, which the server sees within three seconds.
    EXPECT_TRUE(f.server.waitForClientClose(3000));
    // The bar's maximum comes from the "(100 bytes)" in the reply to RETR, as no data arrived.
    EXPECT_EQ(f.form->ProgressBar->maximum(), 100);
}
