/*
 * Sends the screens' desktop actions (starting a program, opening a document, finding and raising
 * a window) through one replaceable Desktop object. The APITest functions hold the search and
 * ordering logic and reach the desktop through desktop(), which builds the Qt implementation on
 * demand unless setDesktop has put in another. Handles of the Qt implementation are widget
 * addresses, so it can find and show only this program's own top-level widgets.
 */
#include "screens/apitest.h"

#include "qtdialogs/conversion.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cctype>

namespace tunedeck::configurator {

namespace {

class QtDesktop : public Desktop {
public:
    bool startProgram(const std::string& path) override {
        if (path.empty()) return false;
        // The path is one program, never a command line: no shell, no arguments taken from it.
        QString program = qtdialogs::fromCp1252(path);
        QFileInfo info(program);
        if (!info.isFile() || !info.isExecutable()) return false;
        // The absolute path matters: a bare file name would make QProcess search PATH, and could
        // start another file than the one just tested.
        return QProcess::startDetached(info.absoluteFilePath(), {});
    }
    bool openDocument(const std::string& documentOrAddress, int) override {
        QString text = qtdialogs::fromCp1252(documentOrAddress);
        QUrl url = QUrl::fromUserInput(text);
        if (!url.isValid()) return false;
        return QDesktopServices::openUrl(url);
    }
    std::vector<WindowHandle> topLevelWindows() override {
        std::vector<WindowHandle> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            out.push_back(reinterpret_cast<WindowHandle>(w));
        return out;
    }
    // Compares the handle with the present top-level widgets instead of casting it back, so the
    // handle of a destroyed widget is not dereferenced. With no match the callers do nothing or
    // give an empty title.
    QWidget* widget(WindowHandle h) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (reinterpret_cast<WindowHandle>(w) == h) return w;
        return nullptr;
    }
    std::string windowTitle(WindowHandle h) override {
        QWidget* w = widget(h);
        return w ? qtdialogs::toCp1252(w->windowTitle()) : std::string();
    }
    void hideWindow(WindowHandle h) override {
        if (QWidget* w = widget(h)) w->hide();
    }
    void showWindowMaximized(WindowHandle h) override {
        if (QWidget* w = widget(h)) {
            w->showMaximized();
            w->raise();
            w->activateWindow();
        }
    }
};

std::shared_ptr<Desktop>& current() {
    static std::shared_ptr<Desktop> d;
    return d;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::shared_ptr<Desktop> makeQtDesktop() { return std::make_shared<QtDesktop>(); }

Desktop& desktop() {
    // An empty slot stands for the Qt desktop, so after setDesktop(nullptr) the next call here
    // makes a new one.
    if (!current()) current() = makeQtDesktop();
    return *current();
}

std::shared_ptr<Desktop> setDesktop(std::shared_ptr<Desktop> d) {
    auto previous = current();
    current() = std::move(d);
    return previous;
}

namespace APITest {

void OpenDocument(QWidget*, const std::string& document, int32_t showCommand) {
    const auto& page = shellState().makerWebPage;
    if (!page.empty()) desktop().openDocument(page, showCommand);
    desktop().openDocument(document, showCommand);
}

std::optional<WindowHandle> FindWindowByTitle(const std::string& text) {
    const std::string wanted = lower(text);
    // The desktop's order decides between several matches. An empty text matches the first window,
    // because find of an empty string gives 0.
    for (WindowHandle w : desktop().topLevelWindows())
        if (lower(GetWindowTitle(w)).find(wanted) != std::string::npos) return w;
    return std::nullopt;
}

std::string GetWindowTitle(WindowHandle window) { return desktop().windowTitle(window); }

bool ShowWindowByTitle(const std::string& text) {
    auto w = FindWindowByTitle(text);
    if (!w) return false;
    desktop().hideWindow(*w);
    desktop().showWindowMaximized(*w);
    return true;
}

} // namespace APITest

} // namespace tunedeck::configurator
