// A scope recording of arbitrary bytes: a CSV file opened for the plot (or a Bode run), the
// lines of a serial drive's GET reply rebuilt into a recording, and a SERCOS block's values
// and the recording made of them. None may crash, allocate beyond what the input can hold or
// stall; an accepted recording has the sample count and channels it announces.
#include "scope/recording_text.h"

#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz = tunedeck::fuzz;
using namespace tunedeck::scope;

namespace {
using fuzz::check;

const std::filesystem::path& scratchFile() { return fuzz::scratchFile("fuzz_scope_recording", "Plot.csv"); }

// The text's lines as a serial fetch gathers them: split at LF, the CR before it dropped.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t lf = text.find('\n', from);
        std::string_view line = text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos) break;
        from = lf + 1;
    }
    return lines;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    fuzz::writeInput(scratchFile(), data, size);
    std::error_code error;
    const auto loaded = loadCsv(scratchFile(), error);
    check(loaded.has_value() && *loaded == text);

    const ParsedRecording p = parseRecording(text);
    if (p.result == ParsedRecording::Result::Ok) {
        check(p.samples >= 0);
        check(!p.names.empty() && p.names.size() <= static_cast<size_t>(kMaxChannels));
        check(p.values.size() == p.names.size());
        for (const auto& channel : p.values) check(channel.size() == static_cast<size_t>(p.samples));
        // Every sample row takes at least two bytes of the file.
        check(static_cast<size_t>(p.samples) <= size);
    }

    const std::vector<std::string> lines = linesOf(text);
    const SerialRebuild rebuilt = rebuildSerialRecording(lines);
    if (rebuilt.result == SerialRebuild::Result::Ok) {
        // A negative count rebuilds the header alone (the plot then refuses it).
        check(rebuilt.samples <= 0 || static_cast<size_t>(rebuilt.samples) <= lines.size());
        parseRecording(rebuilt.text);
    }
    gatheredText(lines);

    // The first line a SERCOS block of channel A, the rest channel B's.
    const size_t lf = text.find('\n');
    const std::string_view blockA = text.substr(0, lf);
    const std::string_view blockB = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    std::vector<SercosChannel> channels{{"PCMD", parseSercosBlock(blockA)}, {"PFB", parseSercosBlock(blockB)}};
    for (const auto& c : channels) check(c.values.size() <= size);
    const std::string count = std::to_string(channels[0].values.size());
    if (auto made = sercosRecordingText(count, "500", channels)) {
        const ParsedRecording again = parseRecording(*made);
        if (again.result == ParsedRecording::Result::Ok)
            check(again.samples == static_cast<int32_t>(channels[0].values.size()));
    }
    return 0;
}
