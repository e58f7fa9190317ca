// The applet as the Control Panel sees it, and its panel against simulated cards.
#include <cstring>

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "fixture.h"

namespace ct {
namespace {

using Applet = AppletTest;

// One message number and the value CPlApplet must return for it.
struct MessageCase {
    uint32_t message;
    CPL_LONG result;
};

TEST_F(Applet, AnswersEachMessageAndLeavesTheRecordAloneExceptAtNewInquire) {
    // The bare numbers stand for messages the applet does not handle, which get 0. CPL_NEWINQUIRE
    // and CPL_DBLCLK have tests of their own, since one fills the record and the other opens the
    // panel.
    const MessageCase cases[] = {{CPL_INIT, 1},    {CPL_GETCOUNT, 1}, {CPL_INQUIRE, 0}, {CPL_SELECT, 0},
                                 {CPL_STOP, 0},    {CPL_EXIT, 0},     {0, 0},           {9, 0},
                                 {200, 0}};
    for (const auto& c : cases) {
        CPL_NEWCPLINFO info;
        // The pattern makes a stray write visible, also one that only clears bytes. It is renewed
        // for each message, so a change is reported with the message that caused it.
        std::memset(&info, 0xAA, sizeof info);
        EXPECT_EQ(CPlApplet(0, c.message, 0, reinterpret_cast<CPL_LPARAM>(&info)), c.result) << c.message;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
        for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0xAA) << "message " << c.message << " byte " << i;
    }
}

TEST_F(Applet, NewInquireFillsTheRecord) {
    CPL_NEWCPLINFO info;
    // Filled with a pattern so that the zeros expected below must come from the applet and not
    // from fresh memory.
    std::memset(&info, 0xAA, sizeof info);
    EXPECT_EQ(CPlApplet(0, CPL_NEWINQUIRE, 0, reinterpret_cast<CPL_LPARAM>(&info)), 0);
    ASSERT_EQ(sizeof info, 244u);
    CPL_NEWCPLINFO want;
    // The comparison covers the whole record, including the bytes behind each string's end, so the
    // applet has to clear the record before it fills in the fields.
    std::memset(&want, 0, sizeof want);
    want.dwSize = 244;
    want.hIcon = 136;
    std::strcpy(want.szName, "Veltra MC");
    std::strcpy(want.szInfo, "Veltra MC Applet");
    EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0);
    EXPECT_STREQ(info.szName, "Veltra MC");
    EXPECT_STREQ(info.szInfo, "Veltra MC Applet");
    EXPECT_STREQ(info.szHelpFile, "");
}

TEST_F(Applet, PanelShowsWorkingCards) {
    // The cards must be installed before the driver is opened, because opening counts them and the
    // panel reads the open driver as it is constructed.
    install(2);
    ASSERT_TRUE(OpenDriverHandle(0));
    EXPECT_EQ(globals().NumberOfAdapters, 2);
    VlmcPanelDlg panel;
    // The number after the slash is the card's index from 0, while the text counts from 1. The
    // base is hexadecimal, padded with blanks to five places, so 0 appears behind five blanks.
    const std::vector<std::string> want = {
        "Veltra MC 1 #0/0",
        "  Type: ISA #1/0",
        "  Status: READY #1/0",
        "  Version: 3, Protocol: 2 #1/0",
        "  DPRAM Base Address:     0, Size: 2048 bytes #1/0",
        "  IRQ number: 5 #1/0",
        "Veltra MC 2 #0/1",
        "  Type: ISA #1/1",
        "  Status: READY #1/1",
        "  Version: 3, Protocol: 2 #1/1",
        "  DPRAM Base Address:     0, Size: 2048 bytes #1/1",
        "  IRQ number: 5 #1/1",
    };
    EXPECT_EQ(treeLines(panel.tree1000), want);
    // The driver's own version, as the library gives it; the version line keeps its line break.
    VLMC_VERSION_INFO v{};
    int err = 0;
    // Asks the library directly, so the panel's text can be checked in either build; the NT 4
    // build is also held to fixed texts.
    ASSERT_TRUE(VqiVlmcGetVersion(&err, &v));
    // The panel shows "Debug" for 'D', so the "Release" expected below depends on this.
    ASSERT_NE(v.BuildType, 'D');
    EXPECT_EQ(panel.text1002->text().toStdString(), std::to_string(v.MajorVersion) + "." +
                                                        std::to_string(v.MinorVersion) + "." +
                                                        std::to_string(v.MinorSubVersion) + "\n");
    if (kNt4) {
        EXPECT_EQ(panel.text1002->text().toStdString(), "4.0.2\n");
    }
    EXPECT_EQ(panel.text1003->text().toStdString(), "Release");
    // The stamp may fill all 40 bytes without a terminator, so the length is bounded.
    EXPECT_EQ(panel.text1004->text().toStdString(), std::string(v.BuildTimeStamp, strnlen(v.BuildTimeStamp, 40)));
    if (kNt4) {
        EXPECT_EQ(panel.text1004->text().toStdString(), "NT4 control");
    }
    EXPECT_TRUE(panel.group1018->isEnabled());
    EXPECT_EQ(panel.group1018->title().toStdString(), "Driver Information");
    EXPECT_EQ(panel.label1019->text().toStdString(), "Version:");
    EXPECT_EQ(panel.label1020->text().toStdString(), "Build Type:");
    EXPECT_EQ(panel.label1021->text().toStdString(), "Build Timestamp:");
    EXPECT_EQ(panel.close1->text().toStdString(), "&Close");
    EXPECT_TRUE(panel.close1->isDefault());
    EXPECT_EQ(panel.about1015->text().toStdString(), "&About");
    // The button exists only in the NT 4 build and the pointer is null otherwise, so its text is
    // read only behind the same condition.
    EXPECT_EQ(panel.advanced1008 != nullptr, kNt4);
    if (kNt4) {
        EXPECT_EQ(panel.advanced1008->text().toStdString(), "Ad&vanced");
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(Applet, CardWhoseConfigurationCannotBeReadShowsTheClearedRecord) {
    install(2);
    // Set after the cards are installed and before the driver is opened. The card is still counted
    // and keeps its place in the tree, but its record stays at zeros, which read as an unknown
    // type that is not ready.
    provider->card(1).openFailure = 31; // the second card's device cannot be opened
    ASSERT_TRUE(OpenDriverHandle(0));
    VlmcPanelDlg panel;
    const std::vector<std::string> want = {
        "Veltra MC 1 #0/0",
        "  Type: ISA #1/0",
        "  Status: READY #1/0",
        "  Version: 3, Protocol: 2 #1/0",
        "  DPRAM Base Address:     0, Size: 2048 bytes #1/0",
        "  IRQ number: 5 #1/0",
        "Unknown board type #3/1",
        "  Type: Unknown #1/1",
        "  Status: NOT READY #1/1",
        "  Version: 0, Protocol: 0 #1/1",
        "  DPRAM Base Address:     0, Size: 0 bytes #1/1",
        "  IRQ number: 0 #1/1",
    };
    EXPECT_EQ(treeLines(panel.tree1000), want);
}

// A driver without cards is not an error: the tree says so in one line and the driver information
// stays enabled, unlike after a failed open.
TEST_F(Applet, DriverWithoutCards) {
    install(0);
    ASSERT_TRUE(OpenDriverHandle(0));
    VlmcPanelDlg panel;
    EXPECT_EQ(treeLines(panel.tree1000), std::vector<std::string>{"No Veltra adapters found #2/0"});
    EXPECT_TRUE(panel.group1018->isEnabled());
}

TEST_F(Applet, FailedOpenShowsTheOpensOwnError) {
    if (!kNt4) GTEST_SKIP() << "this build's open always succeeds";
    install(1);
    // The number in angle brackets in the tree's line is the error code this status is turned
    // into.
    provider->countFailure = 0xC0000010; // STATUS_INVALID_DEVICE_REQUEST -> ERROR_INVALID_FUNCTION (1)
    // Cleared so that the 1 expected in the tree cannot be left over from an earlier call.
    errno = 0;
    EXPECT_FALSE(OpenDriverHandle(0));
    VlmcPanelDlg panel;
    EXPECT_EQ(treeLines(panel.tree1000), std::vector<std::string>{"Failed to open driver <1> #2/0"});
    EXPECT_FALSE(panel.group1018->isEnabled());
    EXPECT_FALSE(panel.label1019->isEnabled());
    EXPECT_FALSE(panel.label1020->isEnabled());
    EXPECT_FALSE(panel.label1021->isEnabled());
    EXPECT_EQ(panel.text1002->text().toStdString(), "");
    // The failure is reported in the tree only, without a box.
    EXPECT_TRUE(messages().empty());
}

// The test does not open the driver itself: the double click loads the library, opens the driver,
// runs the panel and undoes the first two before it returns.
TEST_F(Applet, DoubleClickShowsThePanelModallyThenClosesAndUnloads) {
    install(1);
    std::vector<std::string> seen;
    // Has to be set up first, because CPlApplet returns only after the panel has closed. The lines
    // are copied out since the panel is gone by then.
    whenModal([&](QWidget* w) {
        auto* panel = dynamic_cast<VlmcPanelDlg*>(w);
        ASSERT_NE(panel, nullptr);
        seen = treeLines(panel->tree1000);
        EXPECT_TRUE(globals().bDriverRunning);
        // Escape ends the panel like "&Close".
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(panel, &esc);
    });
    EXPECT_EQ(CPlApplet(0, CPL_DBLCLK, 0, 0), 0);
    // Also fails when the callback never ran, and protects the access to the first line.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "Veltra MC 1 #0/0");
    EXPECT_FALSE(globals().bDriverRunning);
    EXPECT_FALSE(globals().hInterfaceDll.loaded());
    // The common controls stay marked as initialised, while the library and its function pointers
    // are released.
    EXPECT_TRUE(globals().bCommCtrlInit);
    EXPECT_EQ(globals().pfn_VqiVlmcOpen, nullptr);
}

// DoVlmcPanelDlg returns true when the panel ends by its button and false when it ends by Escape.
// One open driver serves both runs, but each run needs its own whenModal, which acts on a single
// dialog.
TEST_F(Applet, CloseEndsWithOkAndEscapeWithCancel) {
    install(0);
    ASSERT_TRUE(OpenDriverHandle(0));
    whenModal([](QWidget* w) { static_cast<VlmcPanelDlg*>(w)->close1->click(); });
    EXPECT_TRUE(DoVlmcPanelDlg(nullptr));
    whenModal([](QWidget* w) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w, &esc);
    });
    EXPECT_FALSE(DoVlmcPanelDlg(nullptr));
}

TEST_F(Applet, AboutBox) {
    install(0);
    ASSERT_TRUE(OpenDriverHandle(0));
    VlmcPanelDlg panel;
    // Filled by the callback while the box is open. They stay empty if no box appears, and the
    // comparisons below then fail.
    std::string caption, line;
    whenModal([&](QWidget* w) {
        auto* about = dynamic_cast<AboutDlg*>(w);
        ASSERT_NE(about, nullptr);
        caption = about->windowTitle().toStdString();
        line = about->nameLine->text().toStdString();
        EXPECT_EQ(about->ok1->text().toStdString(), "OK");
        about->ok1->click();
    });
    panel.about1015->click();
    EXPECT_EQ(caption, "About Veltra MC Driver");
    EXPECT_EQ(line, kNt4 ? "Veltra MC DPRAM Driver for Windows NT 4.0" : "Veltra MC DPRAM Driver for Windows 2000");
}

// The panel's lines for card records the simulated cards do not produce: the library's two
// read exports answered from a table.
namespace stub {
// The applet calls the stubs through plain function pointers, which cannot carry state, so a test
// sets these variables before it constructs a panel.
VLMC_ADAPTER_CONFIG config;
char buildType = 'C';
VLMC_BOOL version(int* err, VLMC_VERSION_INFO* v) {
    *err = 0;
    v->MajorVersion = 1;
    v->MinorVersion = 2;
    v->MinorSubVersion = 3;
    v->BuildType = buildType;
    std::memset(v->BuildTimeStamp, 'x', sizeof v->BuildTimeStamp); // all 40 used, no terminator
    return 1;
}
// Ignores the card index: whichever card is asked for, the current record is the answer.
VLMC_BOOL adapter(int, int* err, VLMC_ADAPTER_CONFIG* c) {
    *err = 0;
    *c = config;
    return 1;
}
} // namespace stub

// The details are given without the indentation and the image and item numbers, which the loop
// adds.
struct RecordCase {
    VLMC_ADAPTER_CONFIG config;
    std::vector<std::string> details;
};

TEST_F(Applet, CardRecordsAreWordedByBusStatusAndResources) {
    // The fields are bus type, status, base, size, IRQ, serial number, version and protocol. The
    // serial number appears only for type 14, padded to eight digits, so 1234 becomes 00001234. A
    // status of -1 reads as READY just like 1, and a base longer than five digits is shown in
    // full.
    const RecordCase cases[] = {
        {{1, 1, 0xD0000, 2048, 5, 77, 3, 2},
         {"Type: ISA", "Status: READY", "Version: 3, Protocol: 2", "DPRAM Base Address: D0000, Size: 2048 bytes",
          "IRQ number: 5"}},
        {{14, 1, 0xDF800, 1024, 11, 1234, 4, 1},
         {"Type: PNPISA", "Status: READY", "Serial Number: 00001234", "Version: 4, Protocol: 1",
          "DPRAM Base Address: DF800, Size: 1024 bytes", "IRQ number: 11"}},
        {{2, 0, 0xC800, 2048, 10, 5, 0, 0},
         {"Type: EISA", "Status: NOT READY", "Version: 0, Protocol: 0", "DPRAM Base Address:  C800, Size: 2048 bytes",
          "IRQ number: 10"}},
        {{5, -1, 0xFEBF0000, 4096, 16, 9, 255, 7},
         {"Type: PCI", "Status: READY", "Version: 255, Protocol: 7",
          "DPRAM Base Address: FEBF0000, Size: 4096 bytes", "IRQ number: 16"}},
        {{3, 1, 0, 0, 0, 0, 0, 0},
         {"Type: Unknown", "Status: READY", "Version: 0, Protocol: 0", "DPRAM Base Address:     0, Size: 0 bytes",
          "IRQ number: 0"}},
    };
    // Filling in the globals by hand takes the place of OpenDriverHandle: with the running flag, a
    // count of one card and the two pointers the panel needs no library.
    Globals& g = globals();
    g.pfn_VqiVlmcGetVersion = &stub::version;
    g.pfn_VqiVlmcGetAdapterConfig = &stub::adapter;
    g.bDriverRunning = true;
    g.NumberOfAdapters = 1;
    for (const auto& c : cases) {
        stub::config = c.config;
        VlmcPanelDlg panel;
        auto lines = treeLines(panel.tree1000);
        // One line for the card comes on top of its details. The test stops here on a mismatch,
        // because the loop below indexes the lines by the number of details.
        ASSERT_EQ(lines.size(), c.details.size() + 1) << c.details[0];
        EXPECT_EQ(lines[0], "Veltra MC 1 #0/0");
        for (size_t i = 0; i < c.details.size(); ++i) EXPECT_EQ(lines[i + 1], "  " + c.details[i] + " #1/0");
    }
    // Of these build types only 'D' reads as "Debug"; 'C' and 'F' both read as "Release".
    for (auto [type, text] : {std::pair{'D', "Debug"}, std::pair{'C', "Release"}, std::pair{'F', "Release"}}) {
        stub::buildType = type;
        VlmcPanelDlg panel;
        EXPECT_EQ(panel.text1002->text().toStdString(), "1.2.3\n");
        EXPECT_EQ(panel.text1003->text().toStdString(), text);
        EXPECT_EQ(panel.text1004->text().toStdString(), std::string(40, 'x'));
    }
    // Clears the stub pointers and the running flag before TearDown calls CloseDriverHandle, since
    // no driver was opened here.
    g = Globals{};
}

} // namespace
} // namespace ct
