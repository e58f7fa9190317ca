/*
 * Finds the HTML page on disk for a help file name and a topic number. folderName reduces the
 * file's path to a folder name, and resolve looks in that folder under root_, first for the
 * topic's own page and then for the index. The status in the result lets the caller tell a missing
 * folder from a missing page. Nothing is cached, so each call checks the disk again.
 */
#include "qtdialogs/helppages.h"

#include <cstdlib>
#include <system_error>

namespace tunedeck::qtdialogs {

namespace fs = std::filesystem;

HelpPages::HelpPages(fs::path root) : root_(std::move(root)) {}

// "C:\TD\Show.HLP" gives "show". Lowering ASCII letters by hand keeps the result independent of
// the locale.
std::string HelpPages::folderName(std::string_view helpFile) {
    // Help file paths come with either separator (program folder + "\" + file name).
    auto sep = helpFile.find_last_of("/\\");
    std::string_view name = sep == std::string_view::npos ? helpFile : helpFile.substr(sep + 1);
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    if (out.size() >= 4 && out.compare(out.size() - 4, 4, ".hlp") == 0) out.resize(out.size() - 4);
    for (char c : out) {
        // Dots and spaces are refused too, so ".." yields an empty name and resolve stops before
        // it builds a path.
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return {};
    }
    return out;
}

HelpPages::Page HelpPages::resolve(std::string_view helpFile, dialogs::HelpCommand command,
                                   std::uint32_t contextId) const {
    Page result;
    std::string name = folderName(helpFile);
    if (name.empty()) return result;
    result.folder = root_ / name;
    std::error_code ec;
    if (!fs::is_directory(result.folder, ec)) return result;
    result.status = Status::NoPage;
    if (command == dialogs::HelpCommand::Context) {
        fs::path topic = result.folder / ("ctx-" + std::to_string(contextId) + ".html");
        if (fs::is_regular_file(topic, ec)) {
            result.status = Status::Found;
            result.page = topic;
            return result;
        }
    }
    // A topic without its own page also lands here; QtProvider::help then adds the topic as a
    // fragment.
    fs::path index = result.folder / "index.html";
    if (fs::is_regular_file(index, ec)) {
        result.status = Status::Found;
        result.page = index;
    }
    return result;
}

fs::path HelpPages::defaultRoot() {
    if (const char* data = std::getenv("TUNEDECK_DATA_DIR"); data && *data)
        return fs::path(data) / "help";
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // An executable in /usr/bin leads to /usr/share/tunedeck/help once normalized.
        fs::path installed = exe.parent_path() / ".." / "share" / "tunedeck" / "help";
        if (fs::is_directory(installed, ec)) return installed.lexically_normal();
    }
    return fs::path(QTDIALOGS_BUILT_HELP_DIR);
}

} // namespace tunedeck::qtdialogs
