// A drive variable file (*.VLV) of arbitrary bytes, as the editor opens it: loaded from disk,
// saved again, each line read as a listing entry, exported for the PDA and turned into the
// bytes a drive backup writes. None may crash; a text file under the editor limit loads whole
// (one holding bytes no text holds is refused), and saving what was loaded gives the same
// bytes back when they already end with CR LF.
#include "comm/replies.h"
#include "motor/drive/drive_rules.h"
#include "terminal/editor_files.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace tunedeck::terminal;
namespace replies = tunedeck::configurator::CommReplies;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

// A file of its own for the run, removed at exit (kept on the heap, so it outlives the
// exit handlers).
const std::filesystem::path& scratchFile() {
    static const std::filesystem::path* file = [] {
        auto* dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                              ("fuzz_variable_file." + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir);
        static const std::filesystem::path* folder = dir;
        std::atexit([] { std::error_code e; std::filesystem::remove_all(*folder, e); });
        return new std::filesystem::path(*dir / "DRIVE.VLV");
    }();
    return *file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const LoadResult loaded = loadVariableFile(scratchFile());
    if (bytes.size() > kEditorLimit) {
        check(loaded.outcome == LoadOutcome::TooLarge);
    } else if (!isText(bytes)) {
        // Bytes no text file holds: refused, and nothing of them reaches the editor.
        check(loaded.outcome == LoadOutcome::NotText);
        check(loaded.text.empty());
    } else {
        check(loaded.outcome == LoadOutcome::Loaded);
        check(loaded.text == bytes);
    }
    const std::string saved = variableFileBytes(loaded.text);
    if (loaded.text.ends_with("\r\n")) check(saved == loaded.text);
    check(saved.ends_with("\r\n"));

    LineScanner lines(loaded.text);
    while (auto line = lines.next()) {
        if (auto entry = replies::ParseListingLine(*line)) check(!entry->name.empty());
    }
    cdiExport(loaded.text);
    tunedeck::configurator::drivecfg::backupBytes(loaded.text);
    const Limited limited = limitToEditor(bytes);
    check(limited.text.size() <= kEditorLimit);
    check(limited.cut == (bytes.size() > kEditorLimit));
    return 0;
}
