// Documents, web pages and the windows of outside programs.
//
// Everything that reaches the desktop goes through a Desktop, so tests put in their own: the
// default one starts programs with QProcess, opens documents and addresses with
// QDesktopServices and knows the top-level windows of this program.
#pragma once

#include "screens/shell_state.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tunedeck::configurator {

class Desktop {
public:
    virtual ~Desktop() = default;
    // Starts a program detached; false when it cannot be started (missing, not executable).
    virtual bool startProgram(const std::string& path) = 0;
    // Opens a document or address with the desktop's handler; false when that failed.
    virtual bool openDocument(const std::string& documentOrAddress, int showCommand) = 0;
    // Top-level windows, front to back, starting at the program's own.
    virtual std::vector<WindowHandle> topLevelWindows() = 0;
    virtual std::string windowTitle(WindowHandle window) = 0;
    virtual void hideWindow(WindowHandle window) = 0;
    // Shows the window maximized, activated and in front.
    virtual void showWindowMaximized(WindowHandle window) = 0;
};

// The Qt desktop (QProcess, QDesktopServices, this program's top-level widgets).
std::shared_ptr<Desktop> makeQtDesktop();
// The desktop in use (the Qt one unless set); setDesktop(nullptr) goes back to it. Returns
// the previous one.
Desktop& desktop();
std::shared_ptr<Desktop> setDesktop(std::shared_ptr<Desktop> d);

namespace APITest {
// Opens the maker's web page (ShellState::makerWebPage, when set), then `document`, both
// with `showCommand`; results are not examined.
void OpenDocument(QWidget* form, const std::string& document, int32_t showCommand);
// The first top-level window whose title, lower-cased, contains `text` lower-cased.
std::optional<WindowHandle> FindWindowByTitle(const std::string& text);
std::string GetWindowTitle(WindowHandle window);
// Finds the window as above; when found hides it and shows it again maximized, true.
bool ShowWindowByTitle(const std::string& text);
} // namespace APITest

} // namespace tunedeck::configurator
