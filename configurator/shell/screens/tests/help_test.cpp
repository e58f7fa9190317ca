/*
 * Checks the choice of help file, the path built for it and the requests sent to the help viewer,
 * then the window search and document opening of APITest. The fixture's script records dialog
 * requests and its desk records desktop calls, so the tests compare what was asked for and in
 * which order. Path tests set programFolder before InitHelp, because the path is worked out there
 * and then stored. The last test uses the Qt desktop instead of the recording one.
 */
#include "screens/apitest.h"
#include "screens/help.h"
#include "test_support.h"

#include <QCoreApplication>

namespace tunedeck::configurator::testing {
namespace {

using HelpTest = ScreensTest;

TEST_F(HelpTest, HelpFileByDeviceKind) {
    struct Case { int16_t type; int16_t family; const char* file; };
    // The kVlscAxis rows give the same file for both families, while kSerialDrive changes with it:
    // 1 gives FLRX.HLP, and 0, 2 and 4 share Veltra.HLP. Type 5 matches neither check and ends at
    // SERCOS.HLP.
    const Case cases[] = {
        {kVlscAxis, 1, "VLSC.HLP"},   {kVlscAxis, 0, "VLSC.HLP"},
        {kSercosDrive, 1, "SERCOS.HLP"}, {5, 0, "SERCOS.HLP"},
        {kSerialDrive, 1, "FLRX.HLP"}, {kSerialDrive, 2, "Veltra.HLP"},
        {kSerialDrive, 0, "Veltra.HLP"}, {kSerialDrive, 4, "Veltra.HLP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TD3Routines::HelpFileFor(c.type, c.family), c.file)
            << "type " << c.type << " family " << c.family;
}

TEST_F(HelpTest, InitHelpJoinsFolderAndFile) {
    const std::string app = QCoreApplication::applicationDirPath().toStdString();
    // The four ways a folder can come in: without a separator, so one is added; with outer spaces,
    // which are cut before the end is looked at; with a final backslash, which is kept and gets no
    // slash after it; and empty, which falls back to the application's folder.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/td", "/opt/td/VELTRA.HLP"}, {" /opt/td/ ", "/opt/td/VELTRA.HLP"},
        {"C:\\TD\\", "C:\\TD\\VELTRA.HLP"}, {"", app + "/VELTRA.HLP"}};
    for (const auto& [folder, path] : cases) {
        shellState().programFolder = folder;
        ContextIDs::InitHelp(42);
        EXPECT_EQ(shellState().helpFilePath, path) << folder;
        EXPECT_EQ(globals().gHelpOwnerWnd, 42u);
    }
}

TEST_F(HelpTest, SelectHelpFileReinitialisesOnlyOnChange) {
    shellState().programFolder = "/opt/td";
    ContextIDs::InitHelp(7);
    // A plain serial drive: "Veltra.HLP" differs from the default "VELTRA.HLP" in case.
    globals().gControllerType = kSerialDrive;
    globals().gDriveFamily = 2;
    TD3Routines::SelectHelpFile(9);
    // The first call has already stored "Veltra.HLP", so this one finds no change and returns
    // early. That is why just one request is expected.
    TD3Routines::SelectHelpFile(9);
    auto help = script->requestsOf<dialogs::HelpRequest>();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].command, dialogs::HelpCommand::Quit);
    // The request still names the old file, since it is sent before the path is rebuilt.
    EXPECT_EQ(help[0].file, "/opt/td/VELTRA.HLP");
    EXPECT_EQ(globals().gHelpFile, "Veltra.HLP");
    EXPECT_EQ(shellState().helpFilePath, "/opt/td/Veltra.HLP");
    EXPECT_EQ(globals().gHelpOwnerWnd, 9u);

    globals().gControllerType = kVlscAxis;
    TD3Routines::SelectHelpFile(9);
    ContextIDs::ShowHelpContext(1234);
    ContextIDs::ShowHelpSearch();
    help = script->requestsOf<dialogs::HelpRequest>();
    // The list keeps growing: the first Quit, then a Quit for the change to VLSC.HLP, the context
    // request and the search.
    ASSERT_EQ(help.size(), 4u);
    EXPECT_EQ(help[1].command, dialogs::HelpCommand::Quit);
    EXPECT_EQ(help[1].file, "/opt/td/Veltra.HLP");
    EXPECT_EQ(help[2].command, dialogs::HelpCommand::Context);
    EXPECT_EQ(help[2].file, "/opt/td/VLSC.HLP");
    EXPECT_EQ(help[2].contextId, 1234u);
    EXPECT_EQ(help[3].command, dialogs::HelpCommand::Search);
    EXPECT_EQ(help[3].key, "");
}

TEST_F(HelpTest, TitleSearchIgnoresCaseAndFindsPart) {
    // Both titles are searched for a part of the text, whatever its case; only window 2 contains
    // it.
    desk->windows = {{1, "TUNEDECK"}, {2, "Cadenzo Development Studio - project1"}};
    auto w = APITest::FindWindowByTitle("cadenzo development STUDIO");
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(*w, 2u);
    EXPECT_EQ(APITest::GetWindowTitle(2), "Cadenzo Development Studio - project1");
    EXPECT_TRUE(APITest::ShowWindowByTitle("Cadenzo Development studio"));
    // The order matters: the window is hidden first and then maximised.
    EXPECT_EQ(desk->calls, (std::vector<std::string>{"hide 2", "max 2"}));
}

TEST_F(HelpTest, TitleSearchWithoutMatchTouchesNothing) {
    desk->windows = {{1, "TUNEDECK"}, {3, "Terminal"}};
    EXPECT_FALSE(APITest::FindWindowByTitle("Cadenzo").has_value());
    EXPECT_FALSE(APITest::ShowWindowByTitle("Cadenzo"));
    // A failed search must not hide or maximise some other window.
    EXPECT_TRUE(desk->calls.empty());
}

TEST_F(HelpTest, OpenDocumentOpensMakerPageFirst) {
    // With a maker page set, one call opens two addresses, the maker page and then the requested
    // one, both with the same show value of 1.
    shellState().makerWebPage = "https://www.example.com/";
    APITest::OpenDocument(nullptr, "https://www.example.com/downloads", 1);
    EXPECT_EQ(desk->opened, (std::vector<std::string>{"https://www.example.com/|1",
                                                      "https://www.example.com/downloads|1"}));
}

TEST_F(HelpTest, QtDesktopRefusesMissingProgramWithoutCrash) {
    // Uses the real desktop, so a program that cannot be started has to come back as false,
    // including an empty name.
    auto qt = makeQtDesktop();
    EXPECT_FALSE(qt->startProgram(""));
    EXPECT_FALSE(qt->startProgram("/nonexistent/folder/CADENZO.EXE"));
    EXPECT_FALSE(qt->startProgram("C:\\CADENZO\\CADENZO.EXE"));
}

} // namespace
} // namespace tunedeck::configurator::testing
