// The CSV recording reader as it stood before the in-place parser: the file read into a
// zero-filled buffer, every field through the run time's Val, the sample arrays sized from the
// announced count. Kept only so bench_scope times the two side by side in one run.
#include "scope/recording_text.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/vbrt.h"

namespace tunedeck::scope::before {
namespace vb = tunedeck::vbrt;

namespace {
// Upper-casing the line first makes the match ignore case, and the word may stand anywhere in it.
bool hasRecordingHeader(std::string_view line) {
    return vb::UCase(line).find("RECORDING") != std::string::npos;
}

// The leading numbers of "n,gap"; nullopt without a comma or when a value does not fit.
std::optional<std::pair<int32_t, int32_t>> countAndGap(std::string_view line) {
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto n = vb::tryCLng(vb::Val(line.substr(0, comma)));
    auto gap = vb::tryCLng(vb::Val(line.substr(comma + 1)));
    if (!n || !gap) return std::nullopt;
    return std::make_pair(*n, *gap);
}
}  // namespace

// Failures in the lines before the samples return p as filled so far, with its default result
// unless one was set. A bad sample row returns a fresh ParsedRecording, so half-read values never
// reach the caller. Rows beyond the announced count are not read.
ParsedRecording parseRecording(std::string_view text) {
    using R = ParsedRecording::Result;
    ParsedRecording p;
    size_t cr1 = text.find('\r');
    if (cr1 == std::string_view::npos) return p;
    if (!hasRecordingHeader(text.substr(0, cr1))) {
        p.result = R::Incompatible;
        return p;
    }
    // Each further line starts two characters after the previous CR (its LF skipped).
    auto lineAfter = [&](size_t cr, size_t& nextCr) -> std::optional<std::string_view> {
        // With the CR at 9 and its LF at 10, the next line starts at 11. The check below keeps
        // substr in range when the text ends right after a CR. A line without a closing CR counts
        // as absent, even the last one.
        size_t start = cr + 2;
        if (start > text.size()) return std::nullopt;
        nextCr = text.find('\r', start);
        if (nextCr == std::string_view::npos) return std::nullopt;
        return text.substr(start, nextCr - start);
    };
    size_t cr2 = 0, cr3 = 0;
    auto line2 = lineAfter(cr1, cr2);
    if (!line2) return p;
    auto line3 = lineAfter(cr2, cr3);
    if (!line3) return p;
    auto ng = countAndGap(*line2);
    // A negative count must stop here: cast to size_t below, it would ask for an enormous array.
    if (!ng || ng->first < 0) return p;
    p.samples = ng->first;
    p.gap = ng->second;

    size_t channels = 0;
    // The first column gets no channel, so a line with two commas has two channels.
    for (char ch : *line3) channels += ch == ',';
    if (channels == 0) {
        p.result = R::NothingToPlot;
        return p;
    }
    if (channels > static_cast<size_t>(kMaxChannels)) return p;
    std::string_view rest = line3->substr(line3->find(',') + 1);
    for (size_t i = 0; i < channels; ++i) {
        // The last name has no comma after it and takes all that is left.
        size_t comma = i + 1 < channels ? rest.find(',') : rest.size();
        std::string_view name = rest.substr(0, comma);
        // The first and last characters are dropped unseen, as the quotes around a name; under two
        // characters, size() - 2 would wrap around.
        if (name.size() < 2) return p;
        p.names.emplace_back(name.substr(1, name.size() - 2));
        if (comma < rest.size()) rest = rest.substr(comma + 1);
    }

    // Indexed by channel, then sample. A count of 0 leaves empty arrays and still ends in Ok.
    p.values.assign(channels, std::vector<float>(static_cast<size_t>(p.samples)));
    size_t cr = cr3;
    for (int32_t k = 0; k < p.samples; ++k) {
        size_t next = 0;
        auto row = lineAfter(cr, next);
        if (!row) return ParsedRecording{};
        cr = next;
        size_t comma = row->find(',');
        if (comma == std::string_view::npos) return ParsedRecording{};
        std::string_view fields = row->substr(comma + 1);
        for (size_t i = 0; i < channels; ++i) {
            std::string_view field = fields;
            // Only the fields before the last need a comma after them; a row with too few fails
            // the whole recording.
            if (i + 1 < channels) {
                size_t c = fields.find(',');
                if (c == std::string_view::npos) return ParsedRecording{};
                field = fields.substr(0, c);
                fields = fields.substr(c + 1);
            }
            auto v = vb::tryCSng(vb::Val(field));
            if (!v) return ParsedRecording{};
            p.values[i][static_cast<size_t>(k)] = *v;
        }
    }
    p.result = R::Ok;
    return p;
}

std::optional<std::string> loadCsv(const std::filesystem::path& file, std::error_code& error) {
    error.clear();
    // Cleared so that an older error is not reported for this open; ENOENT stands in when the open
    // fails without setting errno.
    errno = 0;
    // Binary mode keeps the CR LF pairs parseRecording counts on, and opening at the end lets
    // tellg give the size.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        error = std::error_code(errno ? errno : ENOENT, std::generic_category());
        return std::nullopt;
    }
    const std::streamoff size = in.tellg();
    std::string bytes;
    if (size < 0) {
        error = std::make_error_code(std::errc::io_error);
        return std::nullopt;
    }
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    // An empty file skips the read and returns an empty string, not an error.
    if (size > 0 && !in.read(bytes.data(), size)) {
        error = std::make_error_code(std::errc::io_error);
        return std::nullopt;
    }
    return bytes;
}

}  // namespace tunedeck::scope::before
