// A drive variable file (*.VLV) of arbitrary bytes, as the editor opens it: loaded from disk,
// saved again, each line read as a listing entry, exported for the PDA and turned into the
// bytes a drive backup writes. None may crash; a text file under the editor limit loads whole
// (one holding bytes no text holds is refused), and saving what was loaded gives the same
// bytes back when they already end with CR LF.
#include "comm/replies.h"
#include "motor/drive/drive_rules.h"
#include "terminal/editor_files.h"

#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz = tunedeck::fuzz;
using namespace tunedeck::terminal;
namespace replies = tunedeck::configurator::CommReplies;

namespace {
using fuzz::check;

const std::filesystem::path& scratchFile() { return fuzz::scratchFile("fuzz_variable_file", "DRIVE.VLV"); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzz::writeInput(scratchFile(), data, size);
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
