// The dial-up link screen on the simulated dial-up backend: the phone book it shows, New,
// Edit and Delete, Connect (a live Device Explorer gets the dial-up controller), a failed
// dial, Disconnect by the kept handle and by the entry's name, and missing services.
#include "connection/frmComSet3.h"
#include "connection/frmRAS.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "platform/dialogs.h"
#include "platform/dialup.h"
#include "platform/registry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;

// The simulated dial-up backend is chosen through a registry setting, and further settings make it
// fail or be missing. A test loads the screen, points it at a phone book in its own home
// directory, and compares the screen's lists and buttons with what the backend itself reports.
class RasScreenTest : public testkit::ScreenFixture {
protected:
    std::string book;
    void SetUp() override {
        ScreenFixture::SetUp();
        setting("Backend", "simulated");
        book = (home->path() / "cell.pbk").string();
        // The handle of a dialed link is kept outside the screens and outlives them, so one left
        // by an earlier test has to be cleared here.
        dialUpLink().gRasConnection = 0;
    }
    void setting(const char* name, const std::string& value) {
        registry::Registry().setString(dialup::kSettingsKey, name, value);
    }
    // The screen on the phone book `book`, as the user points it there.
    void point(frmRAS& s) {
        // Refresh makes the screen read the book just typed in; the entries and buttons then
        // belong to that book.
        s.txtPhoneBook->setText(QString::fromStdString(book));
        s.cmdRefresh->click();
    }
    static std::vector<std::string> items(const kit::ListBox& l) {
        std::vector<std::string> out;
        for (int i = 0; i < l.listCount(); ++i) out.push_back(l.list(i).toStdString());
        return out;
    }
    // Dialing goes on through the event loop after Connect returns. A successful dial closes the
    // screen and ends the loop early, while a failed one leaves it open and uses up all 50 rounds.
    static void settle(frmRAS& s) {
        for (int i = 0; i < 50 && s.isLoaded(); ++i) QCoreApplication::processEvents();
    }
    void select(frmRAS& s, const std::string& entry) {
        // A name that is not in the list leaves the selection as it was. The click handler is
        // called directly afterwards, so the buttons are brought up to date even when the row was
        // already the selected one.
        for (int i = 0; i < s.lstEntries->listCount(); ++i)
            if (s.lstEntries->list(i).toStdString() == entry) s.lstEntries->setListIndex(i);
        s.lstEntries_Click();
    }
};

// New gives the first entry the plain name and the second the name with 1 added. The list on the
// screen and the book read through the backend are compared separately, so an entry shown but not
// stored would fail.
TEST_F(RasScreenTest, NewEditAndDeleteActOnTheShownPhoneBook) {
    frmRAS s(ctx);
    s.load();
    EXPECT_EQ(s.windowTitle(), "RAS Connection");
    EXPECT_FALSE(s.cmdConnect->isEnabled());
    EXPECT_FALSE(s.cmdDisconnect->isEnabled());
    EXPECT_FALSE(s.lblSelect->isHidden());
    EXPECT_TRUE(s.lblConnect->isHidden());
    point(s);
    s.cmdAdd->click();
    s.cmdAdd->click();
    const std::string name = "VQ NULL MODEM CONNECTION";
    EXPECT_EQ(items(*s.lstEntries), (std::vector<std::string>{name, name + "1"}));
    EXPECT_EQ(dialup::entries(book), (std::vector<std::string>{name, name + "1"}));
    EXPECT_TRUE(dialup::entries("").empty()) << "the default phone book is untouched";
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
        s.show();
        QCoreApplication::processEvents();
        s.grab().save(QString("%1/frmRAS.png").arg(dir));
    }

    std::vector<std::string> edited;
    // Takes the place of the entry editor and records what it would be given: the book's path and
    // the entry, joined by a bar.
    s.editEntry = [&](const std::string& b, const std::string& e) { edited.push_back(b + "|" + e); };
    select(s, name + "1");
    s.cmdEdit->click();
    EXPECT_EQ(edited, std::vector<std::string>{book + "|" + name + "1"});

    // Delete is asked twice with one answer queued each time. After No the book still has both
    // entries, and after Yes only the one ending in 1 remains.
    select(s, name);
    script->answer(dlg::Result::No);
    s.cmdDel->click();
    EXPECT_EQ(boxes().back().title, "Dialup");
    EXPECT_EQ(boxes().back().text, "Are You sure, You want to delete '" + name + "' Entry ?");
    EXPECT_EQ(boxes().back().icon, dlg::Icon::Critical);
    EXPECT_EQ(dialup::entries(book).size(), 2u);
    select(s, name);
    script->answer(dlg::Result::Yes);
    s.cmdDel->click();
    EXPECT_EQ(items(*s.lstEntries), (std::vector<std::string>{name + "1"}));
    s.unload();
}

TEST_F(RasScreenTest, ConnectGivesALiveDeviceExplorerTheDialUpController) {
    // The explorer has to be loaded before the dial, because a connection hands its controller to
    // an explorer that is open at that moment.
    frmComSet3 explorer(ctx);
    explorer.load();
    frmRAS s(ctx);
    s.load();
    point(s);
    s.cmdAdd->click();
    select(s, "VQ NULL MODEM CONNECTION");
    EXPECT_TRUE(s.cmdConnect->isEnabled());
    EXPECT_FALSE(s.lblConnect->isHidden());
    s.cmdConnect->click();
    // The click returns while the dial is still under way, so the connecting state can be checked
    // before settle() lets the events run.
    EXPECT_TRUE(s.animating());
    EXPECT_FALSE(s.cmdConnect->isEnabled());
    EXPECT_FALSE(s.lblConnecting->isHidden());
    settle(s);
    EXPECT_FALSE(s.isLoaded()) << "the screen closes once connected";
    // The form is a local object, so its lists can still be read after the screen has closed. Rows
    // run from state 0 to state 8192.
    EXPECT_EQ(items(*s.lstConnectState).back(), "8192 Connected");
    EXPECT_EQ(items(*s.lstConnectState).front(), "0 Open port");
    EXPECT_NE(dialUpLink().gRasConnection, 0u);
    auto* node = explorer.tvwDevTable->node("ScannedMCDialer");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text().toStdString(), "VELTRA   IP:" + g.gSerialLinkIP);
    EXPECT_EQ(boxes().back().title, "Controller Scan Complete");

    // Already connected: no dialing, the controller again, the screen closes.
    explorer.tvwDevTable->remove(node);
    // The node was removed just above, so finding it again at the end proves that the second
    // Connect added it anew. The empty state list proves that this happened without dialing.
    frmRAS again(ctx);
    again.load();
    point(again);
    select(again, "VQ NULL MODEM CONNECTION");
    EXPECT_TRUE(again.cmdDisconnect->isEnabled());
    again.cmdConnect->click();
    EXPECT_FALSE(again.isLoaded());
    EXPECT_TRUE(again.lstConnectState->listCount() == 0);
    EXPECT_NE(explorer.tvwDevTable->node("ScannedMCDialer"), nullptr);
    explorer.unload();
}

TEST_F(RasScreenTest, AFailedDialLeavesTheScreenForAnotherTry) {
    // The simulated dial passes states 0, 1 and 2 and then fails with the no-answer code. That
    // gives three state rows, the disconnected row and the error, five in all, with the last one,
    // index 4, selected.
    setting("Fail", std::to_string(dialup::kNoAnswer));
    setting("Fail State", "2");
    frmRAS s(ctx);
    s.load();
    point(s);
    s.cmdAdd->click();
    select(s, "VQ NULL MODEM CONNECTION");
    s.cmdConnect->click();
    settle(s);
    EXPECT_TRUE(s.isLoaded());
    EXPECT_EQ(items(*s.lstConnectState),
              (std::vector<std::string>{"0 Open port", "1 Port opened", "2 Connect device", "8193 Disconnected",
                                        "Error: " + dialup::dialUpErrorText(dialup::kNoAnswer)}));
    EXPECT_EQ(s.lstConnectState->listIndex(), 4);
    EXPECT_TRUE(s.cmdConnect->isEnabled());
    EXPECT_TRUE(s.lstEntries->isEnabled());
    EXPECT_FALSE(s.lblConnect->isHidden());
    EXPECT_TRUE(s.lblConnecting->isHidden());
    EXPECT_FALSE(s.animating());
    EXPECT_EQ(dialUpLink().gRasConnection, 0u);
    EXPECT_TRUE(dialup::connections().empty());
    s.unload();
}

// Covers the two ways Disconnect finds its link. With no kept handle it goes by the name of the
// selected entry; with one it uses the handle, even from another screen than the one that dialed.
TEST_F(RasScreenTest, DisconnectByTheKeptHandleOrByName) {
    frmRAS s(ctx);
    s.load();
    point(s);
    s.cmdAdd->click();
    s.cmdAdd->click();
    // A link dialed elsewhere (another run of the program): found by the entry's name.
    dialup::dial(book, "VQ NULL MODEM CONNECTION1", {});
    ASSERT_EQ(dialup::connections().size(), 1u);
    select(s, "VQ NULL MODEM CONNECTION1");
    EXPECT_TRUE(s.cmdDisconnect->isEnabled());
    s.cmdDisconnect->click();
    EXPECT_TRUE(dialup::connections().empty());
    EXPECT_FALSE(s.cmdDisconnect->isEnabled());
    EXPECT_FALSE(s.lblConnect->isHidden());

    // Dialed here: the kept handle goes, whatever entry is selected.
    select(s, "VQ NULL MODEM CONNECTION");
    s.cmdConnect->click();
    settle(s);
    // Remembered for the last check: Disconnect ends the link but leaves this value in place, so a
    // handle other than 0 does not prove that a link is up.
    const uint32_t kept = dialUpLink().gRasConnection;
    ASSERT_NE(kept, 0u);
    frmRAS other(ctx);
    other.load();
    point(other);
    select(other, "VQ NULL MODEM CONNECTION");
    ASSERT_TRUE(other.cmdDisconnect->isEnabled());
    other.cmdDisconnect->click();
    EXPECT_TRUE(dialup::connections().empty());
    EXPECT_EQ(dialUpLink().gRasConnection, kept) << "Disconnect keeps the handle";
    other.unload();
}

TEST_F(RasScreenTest, MissingServicesCloseTheScreenAndTheProgramGoesOn) {
    setting("Available", "0");
    frmRAS s(ctx);
    // The screen closes by itself after the message, so this modal call returns without anything
    // having to press a button.
    s.showModal();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Mabry RAS Dialer Sample");
    EXPECT_EQ(boxes()[0].text, "RAS Services are not available.  This program will not function without them.");
    EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
    EXPECT_FALSE(s.isLoaded());
}

} // namespace
} // namespace tunedeck::configurator::test
