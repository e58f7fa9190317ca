// The Device Explorer's adding of devices and its controller and SERCOS ring scans, over the
// real device API library with two simulated cards in the test's own process. Each card's
// controller keeps the transcript of what it received; the tests compare them.
// Before any Qt header: the shared section's names include Qt's "slots" keyword.
#include "testkit/card_road.h"

#include "connection/frmComSet3.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/vqapi.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/card.h"
#include "sim/controller_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

// Counts the devices the API has open, by walking an iterator until it yields 0. The expected
// number depends on the test: 0 once a temporary controller is gone, 1 while a live handle stays,
// 7 after OK has built the device table.
int deviceCount() {
    int n = 0;
    VQITERATOR it = VQCreateDeviceIterator(0, 0);
    while (VQGetNextDevice(it)) ++n;
    VQDestroyDeviceIterator(it);
    return n;
}

// One simulated card's controller: what it was set up with, and every command it received
// as the bytes came (blanks kept).
struct Card {
    // Handed to each command set that ring() builds for this card, so the record carries on when
    // the controller behind it is replaced.
    std::shared_ptr<sim::Transcript> transcript = std::make_shared<sim::Transcript>();
    std::shared_ptr<sim::ControllerCommands> controller;
    // Guards raw, which the responder from ring() appends to while a command is handled. Code that
    // reads or clears raw has to take it too.
    std::mutex m;
    // Differs from the transcript in its blanks: a command that arrives as "sercos.brat=2" with
    // four trailing blanks appears there without them.
    Lines raw;
    Lines sent() const { return transcript->lines(); }
    // Empties both records, so the next expectation covers just what follows. The controller's own
    // state, such as its phase and drive addresses, is left as it is.
    void clear() {
        transcript->clear();
        std::lock_guard<std::mutex> l(m);
        raw.clear();
    }
};

class ComSet3ScanTest : public testkit::ScreenFixture {
protected:
    // Declared ahead of scopedClock, as api is ahead of scopedApi, because each scoped object is
    // built from the one before it and must be destroyed first.
    clock::VirtualClock vclock{true, std::chrono::milliseconds(400)};
    clock::ScopedClock scopedClock{vclock};
    VqApi api = testkit::realVqApi();
    ScopedVqApi scopedApi{api};
    testkit::CardRoad road;
    // Index 0 is card 1 and index 1 is card 2. The responders hold references to these objects,
    // and TearDown closes the road while they still exist.
    Card cards[2];
    std::unique_ptr<frmComSet3> s;

    // The road must be open before ring(), which reaches the simulated cards through
    // road.provider. The globals are set before a test opens its screen.
    void SetUp() override {
        ScreenFixture::SetUp();
        ASSERT_EQ(road.open(home->path(), "comset3-scan", 2), 0u);
        g.gCommMode = kOnLine;
        g.gComBaudRates.fill(9600);
        g.gDeviceTableFile.clear();
        g.gLastController = 0;
        g.gControllerType = kSerialDrive;
        // Later numbers rest on these sizes: three axes on card 1 and two on card 2 give the five
        // SERCOS axes and, with both controllers, the seven devices expected after OK.
        ring(0, [](sim::ControllerSetup& c) { c.axes = 3; });
        ring(1, [](sim::ControllerSetup& c) { c.axes = 2; });
    }
    // The screen is destroyed first, while the device API and the cards it may use are still
    // there.
    void TearDown() override {
        s.reset();
        road.close();
        ScreenFixture::TearDown();
    }
    // Card `index`'s controller, set up by `setup`; the device API starts afresh.
    template <class F>
    void ring(int index, F setup) {
        // Starts from a default setup on each call, so nothing from an earlier ring() on the same
        // card carries over.
        sim::ControllerSetup c;
        setup(c);
        Card& card = cards[index];
        // Assigned after setup(c) has run, so the card's own transcript is used whatever the
        // caller's function did.
        c.transcript = card.transcript;
        card.controller = std::make_shared<sim::ControllerCommands>(c);
        auto respond = sim::card::controllerResponder(card.controller);
        // Notes each command as it came and then passes it on to the command set for the answer.
        // The card is captured by reference and the responder by value, since respond is a local
        // of this function.
        road.provider->card(index).sim.setResponder([&card, respond](const std::string& command) {
            {
                // Held for the append alone; the inner block ends before respond() runs, so the
                // command set does not work under this lock.
                std::lock_guard<std::mutex> l(card.m);
                card.raw.push_back(command);
            }
            return respond(command);
        });
        // The restart ends handles created earlier, so a test must create its controllers after
        // ring() and not before. A failed assertion here leaves ring() but not the test that
        // called it.
        VQTerminate();
        ASSERT_EQ(VQInitialize(), 0u);
    }
    // On a second call the new screen is constructed while the old one still exists; the
    // assignment then destroys the old one, and load() runs last.
    frmComSet3& open() {
        s = std::make_unique<frmComSet3>(ctx);
        s->load();
        return *s;
    }
    kit::TreeNode* node(const QString& key) { return s->tvwDevTable->node(key); }
    // Puts a node straight into the tree, past the screen's menu commands, so no question is
    // asked. A test that needs the controller counted calls CountDevices() afterwards.
    kit::TreeNode* addNode(const QString& parent, const QString& key, const QString& text, const QString& tag) {
        auto* n = s->tvwDevTable->add(parent, key, text, "mcicon3");
        n->setTag(tag);
        return n;
    }
    // The list of boxes grows through the whole test. Callers note its size before an action and
    // pass it as `from`, which leaves the titles that action added.
    std::vector<std::string> titles(size_t from = 0) const {
        std::vector<std::string> t;
        auto b = boxes();
        for (size_t i = from; i < b.size(); ++i) t.push_back(b[i].title);
        return t;
    }
    std::vector<std::string> children(kit::TreeNode* n) const {
        std::vector<std::string> out;
        for (auto* c : n->children()) out.push_back(c->key().toStdString() + "|" + c->text().toStdString() + "|" +
                                                   c->tag().toStdString());
        return out;
    }
};

// ---------------------------------------------------------------------------------------
// Adding devices

TEST_F(ComSet3ScanTest, CommPortsControllersAndRunningNumbers) {
    open();
    // The counters are static and outlive the screen, so they are reset for the keys to start at 1
    // whichever tests ran before. The reference is needed: a copy would leave the real counters
    // alone.
    auto& numbers = frmComSet3::runningNumbers();
    numbers = {};
    s->mnuDevicesAddCommPort_Click(2);
    // The port is already in the tree, so the second call shows a note and adds no second node.
    s->mnuDevicesAddCommPort_Click(2);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "COM Port Already Exists in Device Explorer");
    EXPECT_EQ(boxes()[0].text, "Note:  the Device Explorer already contains an entry for COM2");
    EXPECT_EQ(boxes()[0].icon, dlg::Icon::Information);
    ASSERT_NE(node("COM2"), nullptr);
    EXPECT_EQ(node("COM2")->tag(), "COM2");
    EXPECT_EQ(node("COM2")->image(), "comicon");
    EXPECT_TRUE(s->treeChanged());

    // Two cards: the first two controllers come without a question, the third asks.
    s->mnuDevicesAddController_Click();
    s->mnuDevicesAddController_Click();
    EXPECT_EQ(boxes().size(), 1u);
    // Answers the question about the third controller, which is then not added: the label below
    // still shows 2.
    script->answer(dlg::Result::No);
    s->mnuDevicesAddController_Click();
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "Too Many Controllers");
    EXPECT_EQ(boxes()[1].text,
              "Note:  your system only contains 2 controller(s).\r\rAdding a controller to the Device Explorer would "
              "exceed that number.\rTherefore, unpredictable behaviors may result when you try to communicate\rwith "
              "the new controller.\r\rWould you like to add the new controller anyway?");
    EXPECT_EQ(s->lblControllerCount->text(), " 2");
    ASSERT_NE(node("MC1"), nullptr);
    EXPECT_EQ(node("MC1")->text(), "VELTRA  1");
    EXPECT_EQ(node("MC1")->tag(), "3340");
    EXPECT_EQ(node("MC1")->image(), "mcicon3");

    // Removed and added again: the number goes on.
    s->tvwDevTable->setSelectedNode(node("MC2"));
    script->answer(dlg::Result::Yes);
    s->mnuDevicesRemoveDevice_Click();
    script->answer(dlg::Result::Yes);
    cards[0].clear();
    s->mnuDevicesAddController_Click();
    EXPECT_EQ(node("MC2"), nullptr);
    // MC2 is not used again after its removal, and the attempt refused with No took no number, or
    // this would be MC4. The label counts nodes instead, so MC1 and MC3 make 2.
    ASSERT_NE(node("MC3"), nullptr);
    EXPECT_EQ(node("MC3")->text(), "VELTRA  3");
    EXPECT_EQ(s->lblControllerCount->text(), " 2");
    EXPECT_TRUE(cards[0].sent().empty()) << "adding sends nothing";
}

TEST_F(ComSet3ScanTest, SerialDriveAnswers) {
    open();
    frmComSet3::runningNumbers() = {};
    // The tree holds no COM port yet, which gives a different error from the one below, where
    // ports exist but none is selected.
    s->mnuDevicesAddSerialDrive_Click();
    EXPECT_EQ(boxes().back().text,
              "Error:  you must first add a COM Port to the Device Explorer before you can add a serial axis.");
    s->mnuDevicesAddCommPort_Click(3);
    s->mnuDevicesAddCommPort_Click(4);
    s->tvwDevTable->setSelectedNode(nullptr);
    s->mnuDevicesAddSerialDrive_Click();
    EXPECT_EQ(boxes().back().text, "Error:  you must first select a COM port in order to add\ra serial axis.  If a COM "
                                   "port doesn't exist in the Device\rExplorer, it must be added.");
    EXPECT_EQ(boxes().back().title, "Cannot add an axis here");

    struct Case {
        const char* port;
        // Box answers and typed text share one list in the order they are needed. "OK" and
        // "Cancel" are taken as box answers, and any other string is typed into the input box.
        std::vector<std::string> answers; // input, then box answers "OK"/"Cancel"
        std::vector<std::string> boxTexts;
        // A null pointer means the attempt must leave the port's children as they were.
        const char* added; // text of the new node, or nullptr
    };
    const std::string range = "You must enter a drive address between 0 and 31.";
    // The cases share one tree and run in order. The first puts address 5 on COM3, so the fourth
    // is refused as a duplicate, while 5 is still free on COM4. "05" is accepted and becomes Axis
    // 5, but "007" is refused. An empty entry ends the attempt without a box.
    const Case cases[] = {
        {"COM3", {"05"}, {}, "Axis 5"},
        {"COM3", {"0"}, {}, "Axis 0"},
        {"COM3", {"32", "OK", "007", "Cancel"}, {range, range}, nullptr},
        // An address with a typo is no address: "7x" is not taken as 7, nor a blank as 0.
        {"COM3", {"7x", "OK", " ", "Cancel"}, {range, range}, nullptr},
        {"COM3", {"5", "OK", ""}, {"Error:  you entered a drive address of 5, and that drive address is already used "
                                   "for this Com port."},
         nullptr},
        {"COM4", {"5"}, {}, "Axis 5"},
        {"COM3", {""}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.answers.front());
        // The whole conversation is queued before the menu command, because that call goes through
        // all its boxes before it returns.
        for (const auto& a : c.answers) {
            if (a == "OK") script->answer(dlg::Result::OK);
            else if (a == "Cancel") script->answer(dlg::Result::Cancel);
            else script->answerInput(a);
        }
        auto* port = node(c.port);
        const int before = port->childCount();
        // Boxes from earlier cases stay in the list, so just those from this index on belong to
        // this case.
        const size_t shown = boxes().size();
        s->tvwDevTable->setSelectedNode(port);
        s->mnuDevicesAddSerialDrive_Click();
        std::vector<std::string> texts;
        for (size_t i = shown; i < boxes().size(); ++i) texts.push_back(boxes()[i].text);
        EXPECT_EQ(texts, c.boxTexts);
        EXPECT_EQ(port->childCount(), before + (c.added ? 1 : 0));
        if (c.added) {
            auto* n = port->childNode(port->childCount() - 1);
            EXPECT_EQ(n->text(), c.added);
            // The tag ends in the port's digit: character 3 of "COM3" is '3', which gives "1113".
            // This works for port names with a single digit.
            EXPECT_EQ(n->tag(), QString("111") + c.port[3]);
            EXPECT_EQ(n->image(), "vlicon");
        }
    }
    EXPECT_NE(node("SerialDrive1"), nullptr);
    // One running number serves all ports, and attempts that added nothing took none: Axis 5 and
    // Axis 0 on COM3 are 1 and 2, Axis 5 on COM4 is 3.
    EXPECT_NE(node("SerialDrive3"), nullptr);
    EXPECT_EQ(s->lblSerialAxisCount->text(), " 3");
    // Every input box asked the same.
    auto inputs = script->requestsOf<dlg::InputBoxRequest>();
    ASSERT_FALSE(inputs.empty());
    EXPECT_EQ(inputs[0].title, "Enter the Drive Address");
    EXPECT_EQ(inputs[0].prompt,
              "Enter the address of the drive you're adding to the Device Explorer.  The address must be a number "
              "between 0 and 31, and it must match the address specified by the DIP switches  on top of the drive.");
}

TEST_F(ComSet3ScanTest, SercosDriveNamesAndAddressesThroughTheNodesOwnCard) {
    open();
    frmComSet3::runningNumbers() = {};
    // The second card's node from a card scan: the temporary controller goes to card 2.
    s->mnuScanControllers_Click();
    auto* second = node("ScannedMCDPRAM2");
    ASSERT_NE(second, nullptr);
    s->tvwDevTable->setSelectedNode(second);
    EXPECT_EQ(s->txtAxisList->toPlainText(), "A1,A2");
    // Selecting the node already asked for its axes. Both cards are cleared so that the check on
    // card 1 at the end covers the adding alone.
    cards[0].clear();
    cards[1].clear();

    struct Case {
        // As in the serial test, "OK", "Cancel", "Yes" and "No" answer boxes and any other string
        // is typed text.
        std::vector<std::string> answers; // input texts and box answers
        std::vector<std::string> boxTitles;
        Lines sent;       // to card 2, after "?system.numberaxes"
        const char* added; // the new node's text
    };
    const std::string invalidName = "Invalid Axis Name", invalidAddress = "Invalid Drive Address";
    const std::string correct = "Is This the Correct Drive Address?";
    // The order matters here too: the first case adds a1, which makes the same name taken in the
    // second. A refused name is not looked up, so that case sends no address query. The new node
    // keeps the name as typed, "a1" and not "A1". The last case writes the new address to the
    // controller after 5 is accepted.
    const Case cases[] = {
        // a1 matches A1 in any case; the controller says 1: Yes keeps it.
        {{"a1", "Yes"}, {correct}, {"?a1.dadd"}, "a1"},
        // A3 is not listed; a1 is taken (any case).
        {{"A3", "OK", "a1", "Cancel"}, {invalidName, invalidName}, {}, nullptr},
        // Cancel at the address question adds nothing.
        {{"A2", "Cancel"}, {correct}, {"?A2.dadd"}, nullptr},
        // No: the address entry refuses 0, 32, 007 and "5x" (no address 5), then takes 5.
        {{"A2", "No", "0", "OK", "32", "OK", "007", "OK", "5x", "OK", "5"},
         {correct, invalidAddress, invalidAddress, invalidAddress, invalidAddress},
         {"?A2.dadd", "A2.dadd= 5"},
         "A2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.front());
        for (const auto& a : c.answers) {
            if (a == "OK") script->answer(dlg::Result::OK);
            else if (a == "Cancel") script->answer(dlg::Result::Cancel);
            else if (a == "Yes") script->answer(dlg::Result::Yes);
            else if (a == "No") script->answer(dlg::Result::No);
            else script->answerInput(a);
        }
        cards[1].clear();
        const size_t shown = boxes().size();
        const int before = second->childCount();
        s->mnuDevicesAddSercosDrive_Click();
        EXPECT_EQ(titles(shown), c.boxTitles);
        // Each attempt begins by asking how many axes the controller allows, even one that ends
        // without a new drive. The limit box at the end of the test quotes that number.
        Lines expected{"?system.numberaxes"};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(cards[1].sent(), expected);
        EXPECT_EQ(second->childCount(), before + (c.added ? 1 : 0));
        if (c.added) EXPECT_EQ(second->childNode(second->childCount() - 1)->text(), c.added);
        EXPECT_EQ(deviceCount(), 0) << "the temporary controller is gone";
    }
    EXPECT_TRUE(cards[0].sent().empty()) << "card 1 never stands in for card 2";
    // The address write took effect in the simulated controller: A2 had address 2 when the
    // question was asked and has 5 now.
    EXPECT_EQ(cards[1].controller->axisProperty("A2", "dadd"), "5");
    const auto all = boxes();
    // Searches from the end, so it finds the question from the last case, where A2 still had its
    // first address.
    auto question = std::find_if(all.rbegin(), all.rend(), [&](auto& b) { return b.title == correct; });
    EXPECT_EQ(question->text,
              "This axis has an address of 2 assigned to it in the VELTRA MC.  Is this correct?  Click Yes if this is "
              "correct, No if you would like to change the address, or Cancel if you don't want to add this axis to "
              "the controller.");
    ASSERT_NE(node("SercosDrive1"), nullptr);
    EXPECT_EQ(node("SercosDrive1")->tag(), "1230");
    // The refused and the cancelled attempts used up no running number, so A2 is the second drive.
    EXPECT_EQ(node("SercosDrive2")->text(), "A2");
    EXPECT_EQ(s->lblSercosAxisCount->text(), " 2");

    // Two axes under a controller that allows two: the limit box, nothing asked.
    const size_t shown = boxes().size();
    // The second card's node is still selected and now has two children, a1 and A2, which equals
    // the number its controller allows.
    s->mnuDevicesAddSercosDrive_Click();
    ASSERT_EQ(titles(shown), (std::vector<std::string>{"Cannot add an axis here"}));
    EXPECT_EQ(boxes().back().text, "Error:  there are already  2 axes defined under this controller, and it is "
                                   "limited to  2 axes, so you can't add another axis.");
    EXPECT_TRUE(script->requestsOf<dlg::InputBoxRequest>().size() >= 1);
}

// ---------------------------------------------------------------------------------------
// Card scan

TEST_F(ComSet3ScanTest, CardScanAsksEachCardAndReplacesOnlyCardControllers) {
    open();
    // No controller in the tree: no warning.
    s->mnuScanControllers_Click();
    ASSERT_EQ(titles(), (std::vector<std::string>{"Controller Scan Complete"}));
    EXPECT_EQ(boxes()[0].text,
              "TUNEDECK has finished scanning for VELTRA MC Controllers.\r\r2 VELTRA MC Controllers were found.");
    // One version query per card is all the scan sends; the axes are not asked for here.
    EXPECT_EQ(cards[0].sent(), Lines{"?VER"});
    EXPECT_EQ(cards[1].sent(), Lines{"?VER"});
    for (int i : {1, 2}) {
        auto* n = node("ScannedMCDPRAM" + QString::number(i));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->text(), QString("VELTRA   %1 DPRAM").arg(i));
        EXPECT_EQ(n->tag(), "3340");
        EXPECT_EQ(n->image(), "mcicon3");
    }
    EXPECT_EQ(s->lblControllerCount->text(), " 2");
    // The scan opened a controller on each card to ask it and left none behind.
    EXPECT_EQ(deviceCount(), 0);

    // With controllers: the warning; No keeps everything.
    addNode("", "MC7", "VELTRA  7", "3340");
    addNode("MC7", "SercosDrive7", "A1", "1230");
    addNode("", "ScannedMCTCPIP1", "VELTRA   1 SN:S1", "3350");
    // addNode() does not update the counts by itself, so they are brought up to date before the
    // scan looks at them.
    s->CountDevices();
    // With No the scan stops before it deletes anything, so MC7 is still there below.
    script->answer(dlg::Result::No);
    s->mnuScanControllers_Click();
    EXPECT_EQ(boxes().back().title, "Scan for Controllers?");
    EXPECT_EQ(boxes().back().text, "Warning:  scanning for controllers will delete any controllers\rthat are currently "
                                   "defined in the Device Explorer.\r\rAre you sure you want to scan for controllers?");
    EXPECT_NE(node("MC7"), nullptr);
    script->answer(dlg::Result::Yes);
    s->mnuScanControllers_Click();
    EXPECT_EQ(node("MC7"), nullptr);
    // The drive goes along with its controller's node.
    EXPECT_EQ(node("SercosDrive7"), nullptr);
    EXPECT_NE(node("ScannedMCTCPIP1"), nullptr) << "Ethernet controllers stay";
    // The two cards were found again and replaced their earlier nodes; the Ethernet node makes the
    // third.
    EXPECT_EQ(s->lblControllerCount->text(), " 3");
    EXPECT_EQ(s->lblSercosAxisCount->text(), " 0");
}

// ---------------------------------------------------------------------------------------
// SERCOS ring scans

struct RingCase {
    const char* name;
    // Runs after the test has set three axes, so a case states just what differs from a plain ring
    // with three drives.
    std::function<void(sim::ControllerSetup&)> setup;
    std::vector<dlg::Result> answers;
    // The full transcript of card 1 for the scan, compared in order; a command too many fails as
    // well as one missing.
    Lines sent;
    Lines raw;                       // commands whose blanks matter (empty: not looked at)
    std::vector<std::string> titles; // boxes of the scan
    // Left empty where no drive is expected. The checks on the first drive's key and on the
    // success text are then passed over.
    std::vector<std::string> found;  // texts of the drives found
};

TEST_F(ComSet3ScanTest, RingScansOfACardController) {
    // Each axis is asked for its address first and then whether it is simulated. Cases that get as
    // far as the drives end with this block.
    const Lines queries{"?A1.dadd", "?A1.simulated", "?A2.dadd", "?A2.simulated", "?A3.dadd", "?A3.simulated"};
    // Takes the head by value and returns it with the tail appended, so calls can be nested to
    // build a sequence without changing the shared lists.
    auto with = [](Lines head, const Lines& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The start-up steps: two values are each read and then written, and then phase 1 is
    // requested.
    const Lines startup{"?sercos.scan", "sercos.scan=32", "?sercos.ctim", "sercos.ctim=4000", "sercos.phase=1"};
    const std::string question = "Scan for SERCOS Drives?", reset = "Clear Drive Addresses in the VELTRA MC Controller?";
    // The phase the scan reads decides its path. At phase 4 it asks about clearing addresses: No
    // goes straight to the queries; Yes sets phase 0, runs the start-up and returns to phase 4. At
    // phase 0 that question is left out and the start-up runs at once. If the ring does not close,
    // the rate is read, changed to 2 and phase 1 tried again. Success there puts phase 0 back and
    // goes on to the queries; a second failure ends the scan with an error box.
    const std::vector<RingCase> cases = {
        {"phase 4, No: queries only", [](auto&) {}, {dlg::Result::Yes, dlg::Result::No},
         with({"?ver", "?sercos.phase", "?axislist"}, queries), {}, {question, reset, "Sercos Drives Detected"},
         {"A1", "A2", "A3"}},
        {"phase 4, Yes: reset, start-up, restore", [](auto&) {}, {dlg::Result::Yes, dlg::Result::Yes},
         with(with(with({"?ver", "?sercos.phase", "?axislist", "sercos.phase=0"}, startup), {"sercos.phase=4"}), queries),
         {}, {question, reset, "Sercos Drives Detected"}, {"A1", "A2", "A3"}},
        {"phase 0, drives at 2: the other rate", [](auto& c) { c.phase = 0, c.driveRate = 2; }, {dlg::Result::Yes},
         with(with(with({"?ver", "?sercos.phase", "?axislist"}, startup),
                   {"?sercos.brat", "sercos.brat=2", "sercos.phase=1", "sercos.phase=0"}),
              queries),
         {"sercos.brat=2    "}, {question, "Sercos Drives Detected"}, {"A1", "A2", "A3"}},
        {"no rate closes the ring", [](auto& c) { c.phase = 0, c.driveRate = 0; }, {dlg::Result::Yes},
         with(with({"?ver", "?sercos.phase", "?axislist"}, startup),
              {"?sercos.brat", "sercos.brat=2", "sercos.phase=1"}),
         {}, {question, "Can't Communicate with Selected Controller"}, {}},
        {"address 0 and simulated axes are skipped",
         [](auto& c) {
             // Address 0 rules the axis out at once, so the expected commands have no
             // "?A2.simulated".
             c.addresses["A2"] = 0;
             // A3 is ruled out later, by the answer to its second query, so both of its queries
             // are sent. The name matches although it is written in lower case here.
             c.simulated = {"a3"};
         },
         {dlg::Result::Yes, dlg::Result::No}, with({"?ver", "?sercos.phase", "?axislist"}, {"?A1.dadd", "?A1.simulated", "?A2.dadd", "?A3.dadd", "?A3.simulated"}),
         {}, {question, reset, "Sercos Drives Detected"}, {"A1"}},
        {"no drive", [](auto& c) { c.axes = 0; }, {dlg::Result::Yes, dlg::Result::No},
         {"?ver", "?sercos.phase", "?axislist", "?.dadd"}, {}, {question, reset, "No Drives Detected"}, {}},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a fresh controller for each case, so a phase written by the scan before does not
        // carry over. It comes before open() because it restarts the device API.
        ring(0, [&](sim::ControllerSetup& setup) {
            setup.axes = 3;
            c.setup(setup);
        });
        open();
        // A controller the user added: the scan opens its own on card 1 (the DPRAM button).
        auto* mc = addNode("", "MC1", "VELTRA  1", "3340");
        // A drive from before, which shows that the scan clears the controller's old children. It
        // must be gone in each case, also where no drive is found or the ring fails to close.
        addNode("MC1", "SercosDrive1", "OLD", "1230");
        s->tvwDevTable->setSelectedNode(mc);
        // Done after the selection, which may send queries of its own, so the transcript begins
        // with the scan.
        cards[0].clear();
        for (auto a : c.answers) script->answer(a);
        const size_t shown = boxes().size();
        s->pbtScanSercos->click();
        EXPECT_EQ(titles(shown), c.titles);
        if (!c.sent.empty()) EXPECT_EQ(cards[0].sent(), c.sent);
        // Looks for the command anywhere in the raw list, because the order was checked above and
        // just the blanks matter here.
        for (const auto& r : c.raw) {
            std::lock_guard<std::mutex> l(cards[0].m);
            EXPECT_NE(std::find(cards[0].raw.begin(), cards[0].raw.end(), r), cards[0].raw.end()) << r;
        }
        std::vector<std::string> found;
        for (auto* n : mc->children()) {
            found.push_back(n->text().toStdString());
            // The tag given to drives found through the DPRAM page's button, pbtScanSercos.
            EXPECT_EQ(n->tag(), "1240");
            EXPECT_EQ(n->image(), "vlicon");
        }
        EXPECT_EQ(found, c.found);
        if (!found.empty()) {
            // The key joins the parent's text, "VELTRA  1", to "ScannedSercosDrive" and a number
            // that starts at 1 for the controller.
            EXPECT_EQ(mc->childNode(0)->key(), "VELTRA  1ScannedSercosDrive1");
            EXPECT_EQ(boxes().back().text, "The scan for Sercos drives was successful.   " +
                                               std::to_string(found.size()) + " drives were detected.");
            EXPECT_EQ(boxes().back().icon, dlg::Icon::Exclamation);
        }
        EXPECT_TRUE(s->treeChanged());
        // SetUp put kSerialDrive here, so the scan itself must have changed it, also in the cases
        // that found nothing.
        EXPECT_EQ(g.gControllerType, kSercosDrive);
        EXPECT_EQ(g.gLastController, 0u) << "the scan's own controller is gone";
        EXPECT_EQ(deviceCount(), 0);
        EXPECT_EQ(s->lblSercosAxisCount->text(), " " + QString::number(found.size()));
        if (c.titles.back() == "Can't Communicate with Selected Controller") {
            EXPECT_EQ(boxes().back().text, "Error 109: Sercos ring not closed\r\rCheck that all drives at the same "
                                           "baud rate (pin 6 at DIP switch)");
            EXPECT_EQ(boxes().back().icon, dlg::Icon::Critical);
            EXPECT_EQ(cards[0].controller->variable("sercos.phase"), "0") << "the phase is not restored";
        }
        // Destroyed before the next case, whose ring() call shuts the device API down.
        s.reset();
    }
}

TEST_F(ComSet3ScanTest, VlscNodeIsScannedWithoutQuestionsThroughItsLiveHandle) {
    // The same phase and rate as the card case in which no rate closes the ring. Here the failure
    // must stay without a box.
    ring(1, [](sim::ControllerSetup& c) {
        c.vlsc = true;
        c.phase = 0;
        c.driveRate = 0;
    });
    // Created after ring(), which would have ended the handle, and before open(), so that the
    // screen finds a live device when it loads.
    const VQHANDLE sc = VQCreateController(VQ_PRODUCT_CONTROLLER, "VELTRA SC 2", VQ_COMM_CARD, 2, "");
    ASSERT_NE(sc, 0u);
    open();
    // The node of a live device has the decimal handle followed by "x" as its key.
    auto* n = node(QString::number(sc) + "x");
    ASSERT_NE(n, nullptr);
    s->tvwDevTable->setSelectedNode(n);
    cards[1].clear();
    // A ring that does not close: no box for an "SC" node.
    s->mnuScanSercosDrives_Click();
    EXPECT_TRUE(boxes().empty()) << boxes().front().title;
    EXPECT_EQ(g.gLastController, sc) << "a live handle stays";
    EXPECT_EQ(g.gControllerType, kVlscAxis);

    // Left at its default phase, the ring can now be scanned. The restart ends sc, so a new
    // controller and a new screen are needed before the node can be looked up again.
    ring(1, [](sim::ControllerSetup& c) { c.vlsc = true; });
    const VQHANDLE sc2 = VQCreateController(VQ_PRODUCT_CONTROLLER, "VELTRA SC 2", VQ_COMM_CARD, 2, "");
    open();
    n = node(QString::number(sc2) + "x");
    s->tvwDevTable->setSelectedNode(n);
    cards[1].clear();
    s->mnuScanSercosDrives_Click();
    ASSERT_EQ(titles(), (std::vector<std::string>{"Successful Connection"}));
    EXPECT_EQ(boxes().back().text, "You have been successfully connected to VELTRA SC controller");
    // One axis is asked for, as this setup leaves the number of axes at its default.
    EXPECT_EQ(cards[1].sent(), (Lines{"?ver", "?sercos.phase", "?axislist", "?A1.dadd", "?A1.simulated"}));
    ASSERT_EQ(n->childCount(), 1);
    EXPECT_EQ(n->childNode(0)->tag(), "1200") << "no Connect button pressed yet";
    // The one device left is sc2 itself: the scan used that handle and opened no second controller
    // that stayed.
    EXPECT_EQ(deviceCount(), 1);
    EXPECT_TRUE(cards[0].sent().empty());
}

TEST_F(ComSet3ScanTest, ARingScanWithNoControllerSendsNothing) {
    open();
    auto* mc = addNode("", "MC1", "VELTRA  1", "3340");
    addNode("MC1", "SercosDrive1", "A1", "1230");
    // An Ethernet controller's tag on a node that no scan made, so the screen has no scanned entry
    // for it.
    auto* eth = addNode("", "ETH", "Ethernet controller", "3350");
    struct Case {
        kit::TreeNode* node;
        int button; // 0 the menu (no kind yet), 1 the Ethernet page's Connect
    };
    for (Case c : {Case{mc, 0}, Case{eth, 1}}) {
        SCOPED_TRACE(c.node->text().toStdString());
        s->tvwDevTable->setSelectedNode(c.node);
        cards[0].clear();
        cards[1].clear();
        // Answers the opening question. No second answer is needed, because the attempt ends
        // before the one about drive addresses.
        script->answer(dlg::Result::Yes);
        const size_t shown = boxes().size();
        if (c.button) s->PicBtn1->click();
        else s->mnuScanSercosDrives->trigger();
        EXPECT_EQ(titles(shown),
                  (std::vector<std::string>{"Scan for SERCOS Drives?", "Can't Communicate with Selected Controller"}));
        EXPECT_EQ(boxes().back().text, "No controller could be opened for \"" + c.node->text().toStdString() +
                                           "\".\r\rSelect a controller and press the Connect Controller button of "
                                           "its page.");
        EXPECT_EQ(g.gLastController, 0u);
        EXPECT_TRUE(cards[0].sent().empty());
        EXPECT_TRUE(cards[1].sent().empty());
    }
    // Unlike a scan that reached its controller and then failed, this one leaves the old drive in
    // the tree.
    EXPECT_EQ(mc->childCount(), 1) << "the drives stay";

    // Nothing or no controller selected.
    s->tvwDevTable->setSelectedNode(mc->childNode(0));
    s->mnuScanSercosDrives_Click();
    EXPECT_EQ(boxes().back().title, "A Controller is Not Selected");
    EXPECT_EQ(boxes().back().text, "Error:  you must first select a controller in order to scan\rfor Sercos drives.  "
                                   "Please select a controller and try again.");
}

TEST_F(ComSet3ScanTest, ScannedCardsStandForTheirCardsAtOk) {
    open();
    s->mnuScanControllers_Click();
    // The cards differ in size, so the counts of 3 and 2 show that each scan went to its own
    // node's card and not to card 1 both times.
    for (int i : {1, 2}) {
        auto* n = node("ScannedMCDPRAM" + QString::number(i));
        s->tvwDevTable->setSelectedNode(n);
        // Yes starts the ring scan and No leaves the drive addresses as they are.
        script->answer(dlg::Result::Yes).answer(dlg::Result::No);
        s->pbtScanSercos->click();
        EXPECT_EQ(n->childCount(), i == 1 ? 3 : 2);
    }
    // Saves a picture of the screen when the variable names a directory. Whatever the selection
    // sends to a card is cleared below, so the checks come out the same with or without it.
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
        s->show();
        s->tvwDevTable->setSelectedNode(node("ScannedMCDPRAM2"));
        // Lets Qt handle the pending show and paint events before the picture is taken.
        QCoreApplication::processEvents();
        s->grab().save(QString("%1/frmComSet3_ring.png").arg(dir));
    }
    cards[0].clear();
    cards[1].clear();
    // This button is the screen's OK: it checks the cards, creates the devices from the tree and
    // unloads the screen.
    s->pbtExit->click();
    EXPECT_FALSE(s->isLoaded());
    // OK's check asked each card for its own axes.
    EXPECT_EQ(cards[0].sent(), Lines{"?axislist"});
    EXPECT_EQ(cards[1].sent(), Lines{"?axislist"});
    // Two controllers, the three axes of card 1 and the two of card 2.
    EXPECT_EQ(deviceCount(), 7);
    EXPECT_EQ(g.gTableSercosAxes, 5);
    std::vector<int> ids;
    VQITERATOR it = VQCreateDeviceIterator(0, 0);
    // Keeps each handle, as its class and controller number are needed here. Of the seven devices
    // two pass the class test, and their numbers are those of the two cards.
    for (VQHANDLE h = VQGetNextDevice(it); h; h = VQGetNextDevice(it))
        if (VQGetDeviceProductClass(h) == 3) ids.push_back(VQGetControllerID(h));
    VQDestroyDeviceIterator(it);
    // Sorted so that the check does not depend on the order in which the iterator hands out
    // devices.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 2}));
}

// ---------------------------------------------------------------------------------------
// The Ethernet scan's lists. The Ethernet control server keeps 128 controllers; this client
// stands in for a server whose table holds more, and one whose table cannot be read.
struct LargeTableClient : vqapi::UnconnectedEthernetClient {
    // One more than the caller's lists hold, so the limit is reached; the test sets it to 1 later.
    int16_t count = 130;
    // When false, the number of controllers can still be read but the call for their details
    // fails.
    bool readable = true;
    uint32_t refreshDevices() override { return 0; }
    uint32_t getNumDevices(int16_t& n) override {
        n = count;
        return 0;
    }
    uint32_t getDeviceInformation(char (*names)[20], char (*addresses)[20], char (*serials)[10], int16_t* dips,
                                  int32_t n) override {
        // A failed check here is reported but does not stop the function, so the loop still fills
        // as many entries as it was asked for.
        EXPECT_LE(n, 129) << "the caller's lists hold 129 entries";
        // Returns before it writes to the lists, so the caller is left with whatever it had put in
        // them.
        if (!readable) return 0x810000 | 7;
        for (int32_t i = 0; i < n; ++i) {
            std::snprintf(names[i], 20, "Cell%d", i + 1);
            // Splits the entry's number over the last two parts of the address: number 11 gives 0
            // and 11, and from 256 on the third part would rise to 1.
            std::snprintf(addresses[i], 20, "10.0.%d.%d", (i + 1) / 256, (i + 1) % 256);
            std::snprintf(serials[i], 10, "X%d", i + 1);
            dips[i] = static_cast<int16_t>(i);
        }
        return 0;
    }
};

TEST_F(ComSet3ScanTest, EthernetScanListsAtMostItsListsAndSurvivesAFailedRead) {
    // The test keeps its own pointer, so it can change what the client reports between the two
    // scans.
    auto client = std::make_shared<LargeTableClient>();
    vqapi::setEthernetClient(client);
    open();
    s->ScanEthernetControllers();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "TUNEDECK has finished scanning for VELTRA Controllers.\r\r130 VELTRA Controllers were "
                               "found.\rOnly the first 129 were listed.");
    // The message reports all 130, but the tree gets one node for each entry the lists can hold.
    EXPECT_EQ(s->tvwDevTable->nodeCount(), 129);
    ASSERT_NE(node("ScannedMCTCPIP129"), nullptr);
    EXPECT_EQ(node("ScannedMCTCPIP129")->text(), "VELTRA   129 SN:X129");
    EXPECT_EQ(node("ScannedMCTCPIP130"), nullptr);
    EXPECT_EQ(s->lblControllerCount->text(), " 129");
    // "VELTRA   11 ..." is entry 10.
    s->tvwDevTable->setSelectedNode(node("ScannedMCTCPIP11"));
    // The whole number has to be read from the node's text; taking just its first digit would lead
    // to Cell1.
    EXPECT_EQ(s->lblDriveAddress->text(), "10.0.0.11 ");
    EXPECT_EQ(s->lblCommPort->text(), "Cell11 ");

    // The table cannot be read: a box, and nodes from the lists as they are (blanks).
    client->count = 1;
    client->readable = false;
    // The 129 controllers from the first scan are counted now, so the second one asks first.
    script->answer(dlg::Result::Yes);
    s->ScanEthernetControllers();
    // The failed read shows its box, which has no title, and the scan still goes on to its closing
    // message.
    ASSERT_EQ(titles(1), (std::vector<std::string>{"Scan for Controllers?", "", "Controller Scan Complete"}));
    EXPECT_EQ(boxes()[2].text, "VQTCPGetDeviceInformation Failed");
    EXPECT_EQ(boxes()[3].text, "TUNEDECK has finished scanning for VELTRA Controllers.\r\r1 VELTRA Controller was found.");
    EXPECT_EQ(s->tvwDevTable->nodeCount(), 1);
    // The node is made because the count said 1. Its serial number is the ten blanks the list held
    // before the failed read.
    EXPECT_EQ(node("ScannedMCTCPIP1")->text(), "VELTRA   1 SN:" + QString(10, ' '));
}

// ---------------------------------------------------------------------------------------
// The dial-up controller

TEST_F(ComSet3ScanTest, DialUpControllerReplacesTheEthernetNodes) {
    open();
    addNode("", "ScannedMCTCPIP1", "VELTRA   1 SN:S1", "3350");
    addNode("", "COM1", "COM1", "COM1");
    int opened = 0;
    // Takes the place of the link screen and runs when the button would open it. It captures
    // `opened` by reference, so the counter must outlive the last click.
    registry.plug(ids::frmRAS, [&](QWidget*, int16_t) {
        ++opened;
        EXPECT_EQ(node("ScannedMCTCPIP1"), nullptr) << "the Ethernet nodes went before the link screen opens";
        // The link is up: the link screen enters the controller.
        s->mnuScanControllers3();
    });
    // A tree with any node asks first (no controller counted here).
    script->answer(dlg::Result::No);
    s->PicBtn3->click();
    // No stops the command before the link screen is reached.
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(boxes().back().text, "Warning:  scanning for controllers connected with serial will delete any "
                                   "controllers\rthat are currently defined in the Device Explorer.\r\rAre you sure "
                                   "you want to scan for controllers?");
    script->answer(dlg::Result::Yes);
    s->PicBtn3->click();
    EXPECT_EQ(opened, 1);
    auto* dialer = node("ScannedMCDialer");
    ASSERT_NE(dialer, nullptr);
    EXPECT_EQ(dialer->text(), "VELTRA   IP:192.168.0.1");
    EXPECT_EQ(dialer->tag(), "3350");
    EXPECT_EQ(dialer->image(), "contricon");
    EXPECT_EQ(boxes().back().title, "Controller Scan Complete");
    EXPECT_EQ(boxes().back().text, "TUNEDECK has finished scanning for VELTRA Controllers.\r\r");
    // The dial-up node alone is counted: it replaced the Ethernet one, and the COM1 node is not a
    // controller.
    EXPECT_EQ(s->lblControllerCount->text(), " 1");
    s->tvwDevTable->setSelectedNode(dialer);
    // The dial-up node has the same tag as an Ethernet controller, so the communication type shown
    // cannot come from the tag alone.
    EXPECT_EQ(s->lblCommType->text(), " SLIP");
}

// ---------------------------------------------------------------------------------------
// Scan All

TEST_F(ComSet3ScanTest, ScanAllRunsTheScansInOrder) {
    // No serial port of this machine is touched: COM1 to COM4 lead nowhere.
    for (int n = 1; n <= 4; ++n)
        setenv(("TUNEDECK_COM" + std::to_string(n)).c_str(), (home->path() / ("none" + std::to_string(n))).c_str(), 1);
    // The port variables are set before the screen exists, and they name files in the test's own
    // home directory.
    open();
    addNode("", "MC1", "VELTRA  1", "3340");
    s->CountDevices();
    // With No the command returns at once and MC1 stays in the tree.
    script->answer(dlg::Result::No);
    s->mnuScanAllDevices_Click();
    EXPECT_NE(node("MC1"), nullptr);
    script->answer(dlg::Result::Yes);
    const size_t shown = boxes().size();
    s->mnuScanAllDevices->trigger();
    // The one Yes covers the whole run. The tree is cleared first, so the card scan has nothing to
    // warn about, and the ring scan finds no controller selected. Then each of the four ports is
    // tried and fails with a box of its own; a failure does not stop the scans after it.
    EXPECT_EQ(titles(shown), (std::vector<std::string>{"Scan for All Devices?", "Controller Scan Complete",
                                                       "A Controller is Not Selected", "Can't Open COM Port",
                                                       "Can't Open COM Port", "Can't Open COM Port",
                                                       "Can't Open COM Port"}));
    EXPECT_EQ(boxes()[shown].text, "This will clear out the Device Explorer display and will scan your system\rfor all "
                                   "controllers and servoamplifiers.  You may wish to save\rthe current configuration "
                                   "before continuing.\r\rScan for all devices?");
    EXPECT_EQ(node("MC1"), nullptr);
    EXPECT_NE(node("ScannedMCDPRAM2"), nullptr);
    // The two cards are all that is left: MC1 was cleared, and a port that cannot be opened adds
    // no node.
    EXPECT_EQ(s->tvwDevTable->nodeCount(), 2);
    EXPECT_EQ(s->lblControllerCount->text(), " 2");
    // The environment belongs to the whole process, so the variables are removed before other
    // tests run in it.
    for (int n = 1; n <= 4; ++n) unsetenv(("TUNEDECK_COM" + std::to_string(n)).c_str());
}

} // namespace
} // namespace tunedeck::configurator::test
