// Help as HTML pages. A help file name chooses a folder under the data folder's "help"
// folder ("VELTRA.HLP", "Veltra.HLP" and "veltra.hlp" -> help/veltra/), and a context id a page
// in it: "ctx-<id>.html" when there is one, else the folder's "index.html", which lists the
// topics. Contents and search show the index.
#pragma once

#include "platform/dialogs.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tunedeck::qtdialogs {

class HelpPages {
public:
    explicit HelpPages(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    // The folder name of a help file: the file name without its folder and without ".hlp"
    // (any letter case), lower-cased. Empty when that leaves nothing, or anything but
    // ASCII letters, digits, "_" and "-", so a name can never reach outside the help folder.
    static std::string folderName(std::string_view helpFile);

    enum class Status {
        Found,      // `page` is the page to show
        NoHelpFile, // the help file's folder is not installed (or the name is unusable)
        NoPage,     // the folder has neither the topic's page nor an index
    };
    struct Page {
        Status status = Status::NoHelpFile;
        std::filesystem::path folder; // where the pages were looked for (empty: unusable name)
        std::filesystem::path page;   // the page found
    };
    // Quit has no page of its own; callers handle it before asking (asked, it resolves as
    // Contents does).
    Page resolve(std::string_view helpFile, dialogs::HelpCommand command,
                 std::uint32_t contextId) const;

    // Where the help pages are: $TUNEDECK_DATA_DIR/help when the variable is set, else
    // <program folder>/../share/tunedeck/help when that folder exists, else the help folder of
    // the source tree this was built from.
    static std::filesystem::path defaultRoot();

private:
    std::filesystem::path root_;
};

} // namespace tunedeck::qtdialogs
