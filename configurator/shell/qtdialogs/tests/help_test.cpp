#include "qtdialogs/helppages.h"
#include "qtdialogs/helpwindow.h"
#include "qtdialogs/qtprovider.h"

#include "modal.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tunedeck::qtdialogs {
namespace {

namespace fs = std::filesystem;
using dialogs::HelpCommand;
using test::onModal;

// The context ids the program's screens and menus ask for.
constexpr std::uint32_t kContextIds[] = {10,    50,    770,   1880,  2530,  2550,
                                         5260,  24690, 26370, 26400, 26870, 26880,
                                         27030, 27050, 27070, 27080, 27110};
// The help files the program switches between.
const char* const kHelpFiles[] = {"VELTRA.HLP", "Veltra.HLP", "FLRX.HLP", "SERCOS.HLP", "VLSC.HLP"};

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "<html></html>\n";
}

// help/veltra with an index and one topic page, help/sercos with a topic page but no index,
// help/vlsc empty.
struct HelpTree {
    QTemporaryDir tmp;
    fs::path root;
    HelpTree() : root(fs::path(tmp.path().toStdString()) / "help") {
        touch(root / "veltra" / "index.html");
        touch(root / "veltra" / "ctx-2550.html");
        touch(root / "sercos" / "ctx-27070.html");
        fs::create_directories(root / "vlsc");
    }
};

TEST(QtDialogsHelp, HelpFileNamesChooseFolders) {
    struct Case {
        const char* file;
        const char* folder;
    } cases[] = {
        {"VELTRA.HLP", "veltra"},
        {"Veltra.HLP", "veltra"},
        {"veltra.hlp", "veltra"},
        {"C:\\Program Files\\TuneDeck\\SERCOS.HLP", "sercos"},
        {"/opt/tunedeck/VLSC.HLP", "vlsc"},
        {"FLRX", "flrx"},
        {"My_Help-2.HLP", "my_help-2"},
        {"..", ""},
        {"../../etc/passwd", "passwd"}, // only ever a folder inside the help folder
        {"..\\x.HLP", "x"},
        {"a b.HLP", ""},
        {".HLP", ""},
        {"", ""},
        {"Grad\xB0.HLP", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HelpPages::folderName(c.file), c.folder) << c.file;
}

TEST(QtDialogsHelp, ContextIdsMapToTopicPagesElseTheIndex) {
    HelpTree tree;
    HelpPages pages(tree.root);
    using S = HelpPages::Status;
    struct Case {
        const char* file;
        HelpCommand command;
        std::uint32_t id;
        S status;
        const char* page; // relative to the root
    } cases[] = {
        {"VELTRA.HLP", HelpCommand::Context, 2550, S::Found, "veltra/ctx-2550.html"},
        {"Veltra.HLP", HelpCommand::Context, 2550, S::Found, "veltra/ctx-2550.html"},
        {"veltra.hlp", HelpCommand::Context, 10, S::Found, "veltra/index.html"},
        {"VELTRA.HLP", HelpCommand::Contents, 2550, S::Found, "veltra/index.html"},
        {"VELTRA.HLP", HelpCommand::Search, 0, S::Found, "veltra/index.html"},
        {"VELTRA.HLP", HelpCommand::Context, 4294967295u, S::Found, "veltra/index.html"},
        {"SERCOS.HLP", HelpCommand::Context, 27070, S::Found, "sercos/ctx-27070.html"},
        {"SERCOS.HLP", HelpCommand::Context, 27080, S::NoPage, ""},
        {"SERCOS.HLP", HelpCommand::Contents, 0, S::NoPage, ""},
        {"VLSC.HLP", HelpCommand::Context, 26880, S::NoPage, ""},
        {"FLRX.HLP", HelpCommand::Context, 10, S::NoHelpFile, ""},
        {"..", HelpCommand::Contents, 0, S::NoHelpFile, ""},
    };
    for (const auto& c : cases) {
        auto page = pages.resolve(c.file, c.command, c.id);
        EXPECT_EQ(page.status, c.status) << c.file << " " << c.id;
        EXPECT_EQ(page.page, *c.page ? tree.root / c.page : fs::path()) << c.file << " " << c.id;
    }
}

TEST(QtDialogsHelp, ProviderOpensThePageThroughTheOpener) {
    HelpTree tree;
    QtProvider provider;
    provider.setHelpRoot(tree.root);
    std::vector<QUrl> opened;
    provider.setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(provider.help({"C:\\TuneDeck\\Veltra.HLP", HelpCommand::Context, 2550, {}}));
    EXPECT_TRUE(provider.help({"VELTRA.HLP", HelpCommand::Search, 0, "enable"}));
    EXPECT_TRUE(provider.help({"VELTRA.HLP", HelpCommand::Quit, 0, {}})); // nothing to close
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString((tree.root / "veltra/ctx-2550.html").string())));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString((tree.root / "veltra/index.html").string())));
    EXPECT_TRUE(opened[0].isLocalFile());
}

TEST(QtDialogsHelp, MissingHelpGivesAClearBoxAndNoPageIsOpened) {
    HelpTree tree;
    QtProvider provider;
    provider.setHelpRoot(tree.root);
    int opens = 0;
    provider.setUrlOpener([&](const QUrl&) { return ++opens, true; });
    struct Case {
        dialogs::HelpRequest request;
        QString says;
    } cases[] = {
        {{"FLRX.HLP", HelpCommand::Context, 10, {}}, "the help file \"FLRX.HLP\" is not installed"},
        {{"..", HelpCommand::Contents, 0, {}}, "the help file \"..\" is not installed"},
        {{"SERCOS.HLP", HelpCommand::Context, 27080, {}}, "for topic 27080 of the help file \"SERCOS.HLP\""},
        {{"VLSC.HLP", HelpCommand::Contents, 0, {}}, "for the contents of the help file \"VLSC.HLP\""},
    };
    for (const auto& c : cases) {
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        onModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            box->accept();
        });
        EXPECT_FALSE(provider.help(c.request));
        EXPECT_TRUE(text.startsWith("Help is not available")) << text.toStdString();
        EXPECT_TRUE(text.contains(c.says)) << text.toStdString();
        EXPECT_EQ(title, "TUNEDECK");
        EXPECT_EQ(icon, QMessageBox::Warning);
    }
    EXPECT_EQ(opens, 0);
}

TEST(QtDialogsHelp, AFailedOpenIsReported) {
    HelpTree tree;
    QtProvider provider;
    provider.setHelpRoot(tree.root);
    provider.setUrlOpener([](const QUrl&) { return false; });
    QString text;
    onModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        box->accept();
    });
    EXPECT_FALSE(provider.help({"VELTRA.HLP", HelpCommand::Context, 10, {}}));
    EXPECT_EQ(text, "The help page could not be opened:\n" +
                        QString::fromStdString((tree.root / "veltra/index.html").string()));
}

struct EnvGuard {
    std::string saved;
    bool had;
    EnvGuard() {
        const char* v = std::getenv("TUNEDECK_DATA_DIR");
        had = v != nullptr;
        if (had) saved = v;
    }
    ~EnvGuard() {
        if (had) ::setenv("TUNEDECK_DATA_DIR", saved.c_str(), 1);
        else ::unsetenv("TUNEDECK_DATA_DIR");
    }
};

TEST(QtDialogsHelp, DataFolderLookup) {
    EnvGuard guard;
    ::setenv("TUNEDECK_DATA_DIR", "/srv/td", 1);
    EXPECT_EQ(HelpPages::defaultRoot(), fs::path("/srv/td/help"));
    EXPECT_EQ(QtProvider().helpPages().root(), fs::path("/srv/td/help"));
    // The test program has no share/tunedeck beside it, so the pages made in the build tree
    // are used.
    ::unsetenv("TUNEDECK_DATA_DIR");
    EXPECT_EQ(HelpPages::defaultRoot(), fs::path(QTDIALOGS_BUILT_HELP_DIR));
    ::setenv("TUNEDECK_DATA_DIR", "", 1);
    EXPECT_EQ(HelpPages::defaultRoot(), fs::path(QTDIALOGS_BUILT_HELP_DIR));
}

TEST(QtDialogsHelp, ShippedPagesCoverEveryHelpFileAndListEveryTopic) {
    HelpPages pages{fs::path(QTDIALOGS_BUILT_HELP_DIR)};
    for (const char* file : kHelpFiles) {
        auto page = pages.resolve(file, HelpCommand::Contents, 0);
        ASSERT_EQ(page.status, HelpPages::Status::Found) << pages.root() << " " << file;
        std::ifstream in(page.page);
        std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(html.find("<title>TUNEDECK Help - "), std::string::npos) << page.page;
        // Every field of the template was filled in from the families' table.
        EXPECT_EQ(html.find('@'), std::string::npos) << page.page;
        for (std::uint32_t id : kContextIds) {
            EXPECT_NE(html.find("id=\"ctx-" + std::to_string(id) + "\""), std::string::npos)
                << page.page << " lacks topic " << id;
            EXPECT_EQ(pages.resolve(file, HelpCommand::Context, id).status, HelpPages::Status::Found);
        }
    }
}

// Records the web addresses the desktop is asked to open.
class WebRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

void write(const fs::path& p, const std::string& html) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << html;
}

// Clicks the first link of the page whose address starts with `prefix`.
bool clickLink(QTextBrowser& browser, const QString& prefix) {
    for (QTextBlock b = browser.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isAnchor() || !f.charFormat().anchorHref().startsWith(prefix)) continue;
            QTextCursor c(browser.document());
            c.setPosition(f.position() + 1);
            const QPoint at = browser.cursorRect(c).center() - QPoint(2, 0);
            QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, at);
            return true;
        }
    return false;
}

TEST(QtDialogsHelp, PagesShowInTheProgramsOwnHelpWindow) {
    QTemporaryDir tmp;
    const fs::path root = fs::path(tmp.path().toStdString()) / "help";
    write(root / "veltra" / "index.html",
          "<html><head><title>TUNEDECK Help - VELTRA drives</title></head><body>"
          "<p id=\"ctx-10\">The main window</p><p><a href=\"ctx-2550.html\">Commands</a></p>"
          "<p><a href=\"https://example.org/support\">Support on the web</a></p></body></html>");
    write(root / "veltra" / "ctx-2550.html",
          "<html><head><title>Commands and variables</title></head><body><p>Commands</p></body></html>");
    QtProvider provider;
    provider.setHelpRoot(root);
    WebRecorder web;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &web, "open");

    ASSERT_TRUE(provider.help({"VELTRA.HLP", HelpCommand::Context, 2550, {}}));
    HelpWindow* window = provider.helpWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->page(), QUrl::fromLocalFile(QString::fromStdString((root / "veltra/ctx-2550.html").string())));
    EXPECT_EQ(window->windowTitle(), "Commands and variables");
    EXPECT_TRUE(window->txtPage->toPlainText().contains("Commands"));

    // A topic without a page of its own shows at its entry of the index; the same window.
    ASSERT_TRUE(provider.help({"VELTRA.HLP", HelpCommand::Context, 10, {}}));
    EXPECT_EQ(provider.helpWindow(), window);
    EXPECT_EQ(window->page().fragment(), "ctx-10");
    EXPECT_EQ(window->windowTitle(), "TUNEDECK Help - VELTRA drives");
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
        window->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/help.png"));

    // Links between pages stay in the window; a web page goes to the desktop.
    ASSERT_TRUE(clickLink(*window->txtPage, QStringLiteral("ctx-2550")));
    EXPECT_EQ(window->page().fileName(), "ctx-2550.html");
    window->cmdBack->click();
    EXPECT_EQ(window->page().fileName(), "index.html");
    ASSERT_TRUE(clickLink(*window->txtPage, QStringLiteral("https:")));
    ASSERT_EQ(web.opened.size(), 1u);
    EXPECT_EQ(web.opened[0], QUrl("https://example.org/support"));
    EXPECT_EQ(window->page().fileName(), "index.html");
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    // Quit closes the window this program opened.
    EXPECT_TRUE(provider.help({"VELTRA.HLP", HelpCommand::Quit, 0, {}}));
    EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace tunedeck::qtdialogs

#include "help_test.moc"
