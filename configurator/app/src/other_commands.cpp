// The Help menu, the outside programs, the About box, the motor-database updater, saving to
// the drive, the controller-detection choice and exit.
#include "app/main_commands.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tool_screens.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "kit/guards.h"
#include "kit/placement.h"
#include "kit/pointer.h"
#include "kit/text.h"
#include "platform/dialogs.h"
#include "platform/profile.h"
#include "screens/apitest.h"
#include "screens/frmAbout.h"
#include "screens/help.h"
#include "updater/frmUpdate.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <tuple>

namespace tunedeck::configurator {

namespace {

using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;

Globals& G() { return globals(); }

// Shows a topic in the help file of the current device kind (the file is switched first
// when the axis changed kind since help was last chosen).
void showHelp(frmTuneDeck3& w, int32_t contextId) {
    TD3Routines::SelectHelpFile(reinterpret_cast<WindowHandle>(&w));
    ContextIDs::ShowHelpContext(contextId);
}

// Splits a program path at its last folder separator (either way of writing): the folder
// without the separator, and the file name. A path without one is both.
std::pair<std::string, std::string> folderAndFile(const std::string& path) {
    const auto sep = path.find_last_of("\\/");
    if (sep == std::string::npos) return {path, path};
    return {path.substr(0, sep), path.substr(sep + 1)};
}

void showAbout(frmTuneDeck3& w) {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    // The About box shows its close button (and stays) while events are suppressed.
    {
        kit::ChangeGuard<int16_t> suppress(G().gSuppressEvents);
        toolScreens().show(&w, ids::frmAbout, kNoPagePreset, [](QWidget* owner, int16_t) {
            // The splash's branding, company line included: the menu's box shows the same.
            frmAbout about(brandingFromState(), owner);
            about.showModal();
        });
    }
    kit::setMousePointer(kit::MousePointer::Default);
}

void showMotorDatabaseUpdate(frmTuneDeck3& w) {
    toolScreens().show(&w, ids::frmUpdate, kNoPagePreset, [](QWidget* owner, int16_t) {
        updater::frmUpdate update(updater::loadUpdaterSettings(updater::settingsFile()), {}, owner);
        update.showModal();
    });
}

} // namespace

void StartCadenzo(const std::function<void()>& saveSettings) {
    if (APITest::ShowWindowByTitle(kCadenzoWindowTitle)) return;
    auto& g = G();
    for (;;) {
        if (desktop().startProgram(g.gCadenzoPath)) return;
        dialogs::beep();
        const Result r = dialogs::messageBox(
            "The Cadenzo Development Studio program was not found at the \rexpected location:  " + g.gCadenzoPath +
                "\r\rClick 'OK' to manually locate the program (the program's\rdefault file name is CADENZO.EXE).\r",
            Buttons::OKCancel, Icon::Exclamation, "Error Locating Cadenzo");
        if (r != Result::OK) return;
        dialogs::FileDialogRequest request;
        request.kind = dialogs::FileDialogKind::Open;
        request.filter = "Programs|*.EXE|All Files|*.*";
        std::tie(request.initialDir, request.fileName) = folderAndFile(g.gCadenzoPath);
        const auto chosen = dialogs::fileDialog(request);
        if (!chosen.ok) return;
        g.gCadenzoPath = chosen.fileName;
        if (!g.gCadenzoPath.empty() && saveSettings) saveSettings();
    }
}

std::filesystem::path RevisionHistoryFile() {
    namespace fs = std::filesystem;
    const fs::path name = "revision-history.txt";
    if (const char* data = std::getenv("TUNEDECK_DATA_DIR"); data && *data) return fs::path(data) / name;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = (exe.parent_path() / ".." / "share" / "tunedeck" / name).lexically_normal();
        if (fs::exists(installed, ec)) return installed;
    }
    return fs::path(APP_BUILT_DATA_DIR) / name;
}

void ShowRevisionHistory(QWidget* owner) {
    // The text is read whole first, so a file that is there but cannot be read gives the
    // box rather than an empty window.
    std::string bytes;
    bool read = false;
    const auto file = RevisionHistoryFile();
    std::error_code ec;
    if (std::ifstream in(file, std::ios::binary); in && std::filesystem::is_regular_file(file, ec)) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        read = !in.bad();
    }
    if (!read) {
        dialogs::beep();
        const auto& g = G();
        dialogs::messageBox("Unable to launch Windows NotePad." + g.gCrLf + g.gCrLf, Buttons::OKCancel,
                            Icon::Exclamation, "Error Locating Windows NotePad");
        return;
    }
    // One window, kept with its owner: choosing the command again brings it up with the
    // text read again.
    auto* window = owner ? owner->findChild<QWidget*>(QStringLiteral("frmRevisionHistory")) : nullptr;
    QPlainTextEdit* text = nullptr;
    if (window) {
        text = window->findChild<QPlainTextEdit*>(QStringLiteral("txtRevisions"));
    } else {
        window = new QWidget(owner, Qt::Window);
        window->setObjectName(QStringLiteral("frmRevisionHistory"));
        window->setWindowTitle(QStringLiteral("TUNEDECK Revision History"));
        if (!owner) window->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window);
        text = new QPlainTextEdit(window);
        text->setObjectName(QStringLiteral("txtRevisions"));
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        layout->addWidget(text);
        // Centred on the screen, as the program's forms are.
        kit::markCentred(*window);
    }
    const QString content = kit::fromCp1252(bytes);
    text->setPlainText(content);
    if (!window->isVisible()) {
        // Wide enough for the text's longest line (with the frame, margins and the vertical
        // scroll bar), so nothing is hidden sideways; as high as 36 lines.
        const QFontMetrics metrics(text->font());
        int widest = 0;
        for (const QString& line : content.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const QMargins margins = window->layout()->contentsMargins();
        const int chrome = 2 * text->frameWidth() + 2 * static_cast<int>(text->document()->documentMargin()) +
                           text->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
        window->resize(widest + chrome + metrics.horizontalAdvance(QLatin1Char('x')), metrics.lineSpacing() * 36);
    }
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

std::string UpdatePageAddress() {
    const std::string page =
        profile::readString(TD3Routines::SettingsFile(), TD3Routines::kSettingsSection, kUpdatePageKey);
    return page.empty() ? std::string(kDefaultUpdatePage) : page;
}

void frmTuneDeck3::mnuStartup_Click() {
    auto& g = G();
    // The check mark always stands for gNetworkDetection = 0 (the load sets it so, and only
    // this handler changes either), so the setting tells what the mark was before the click
    // whether or not the menu has already toggled it.
    if (g.gNetworkDetection == 0) {
        g.gNetworkDetection = g.gDetectNetwork == 1 ? int16_t{1} : int16_t{2};
    } else {
        // Checking the item again only asks again at the next start.
        g.gNetworkDetection = 0;
    }
    mnuStartup->setChecked(g.gNetworkDetection == 0);
}

void registerOtherCommands(frmTuneDeck3& w) {
    auto cadenzo = [&w] { StartCadenzo([&w] { TD3Routines::SaveSettingsOrSay(w.mnuOptionsMotor, "Save Settings"); }); };
    w.addCommand(QStringLiteral("mnuProgram"), cadenzo);
    w.addCommand(QStringLiteral("StartCadenzo"), cadenzo);
    w.addCommand(QStringLiteral("mnuHelpTDRev"), [&w] { ShowRevisionHistory(&w); });
    w.addCommand(QStringLiteral("mnuUpdate"), [&w] { APITest::OpenDocument(&w, UpdatePageAddress(), 1); });

    struct Topic {
        const char* command;
        int32_t contextId;
    };
    const Topic topics[] = {
        {"mnuHelpContents", HelpTopics::kContents},
        {"mnuScreen", HelpTopics::kThisScreen},
        {"mnuCmnds", HelpTopics::kCommandsAndVariables},
        {"mnuFirmware", HelpTopics::kFirmwareVersions},
        {"mnuSetup", HelpTopics::kSettingUpADrive},
    };
    for (const Topic& t : topics)
        w.addCommand(QString::fromLatin1(t.command), [&w, id = t.contextId] { showHelp(w, id); });
    w.addCommand(QStringLiteral("mnuSearch"), [&w] {
        showHelp(w, HelpTopics::kThisScreen);
        ContextIDs::ShowHelpSearch();
    });
    w.addCommand(QStringLiteral("mnuPhone"), [&w] {
        if (G().gCompanyName == "Vantorq")
            showHelp(w, HelpTopics::kTechnicalSupport);
        else
            dialogs::messageBox("Help is currently not available for this topic.", Buttons::OK, Icon::None, "");
    });

    w.addCommand(QStringLiteral("mnuAbout"), [&w] { showAbout(w); });
    w.addCommand(QStringLiteral("mnuMdbupdate"), [&w] { showMotorDatabaseUpdate(w); });
    w.addCommand(QStringLiteral("mnuSave"), [] {
        if (dialogs::messageBox("Would you like to save all variables so they will be used on the next powerup?",
                                Buttons::OKCancel, Icon::Question, "Save Variables") == Result::OK)
            TD3Routines::SaveToDrive();
    });
    w.addCommand(QStringLiteral("SavetoEEPROM"), [] { TD3Routines::SaveToDrive(); });
    w.addCommand(QStringLiteral("mnuStartup"), [&w] { w.mnuStartup_Click(); });
    // The close query asks first and may keep the program running.
    w.addCommand(QStringLiteral("mnuExit"), [&w] { w.close(); });
    w.addCommand(QStringLiteral("pbtExit"), [&w] { w.close(); });
}

} // namespace tunedeck::configurator
