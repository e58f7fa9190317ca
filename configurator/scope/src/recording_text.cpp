#include "scope/recording_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/vbrt.h"

namespace tunedeck::scope {
namespace vb = tunedeck::vbrt;

namespace {
constexpr std::string_view kCrLf = "\r\n";

bool hasRecordingHeader(std::string_view line) {
    return vb::UCase(line).find("RECORDING") != std::string::npos;
}

// Fresh memory is mapped in page by page as it is first written, and where a page fault is
// dear (in a virtual machine one can cost tens of microseconds) a recording's arrays of tens
// of megabytes spend most of their load there. Room for `count` elements in the empty `c` (a
// string or vector), with transparent huge pages asked for on the whole 2 MB blocks inside it
// before anything is written there: one fault then maps a block. Only the buffer's own blocks
// are advised (its partial first and last blocks stay in small pages). A hint only: where huge
// pages are off, or the memory is already mapped in, nothing changes.
template <class Container>
void reserveLarge(Container& c, size_t count) {
    constexpr uintptr_t kBlock = uintptr_t{2} << 20;
    c.reserve(count);
    const uintptr_t at = reinterpret_cast<uintptr_t>(c.data());
    const uintptr_t from = (at + kBlock - 1) & ~(kBlock - 1);
    const uintptr_t to = (at + count * sizeof(typename Container::value_type)) & ~(kBlock - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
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

std::string serialTimeForm(float seconds) { return vb::StrSingle(seconds); }

std::string sercosNumberForm(double value) { return vb::CStr(value); }

// ---------------------------------------------------------------------------------------

std::string gatheredText(const std::vector<std::string>& lines) {
    std::string t;
    for (const auto& l : lines) {
        t += l;
        t += kCrLf;
    }
    return t;
}

SerialRebuild rebuildSerialRecording(const std::vector<std::string>& lines) {
    SerialRebuild r;
    r.text = gatheredText(lines);
    if (lines.empty()) return r;
    if (!hasRecordingHeader(lines[0])) {
        r.result = SerialRebuild::Result::Incompatible;
        return r;
    }
    if (lines.size() < 3) return r;
    auto ng = countAndGap(lines[1]);
    if (!ng) return r;
    auto [n, gap] = *ng;
    r.samples = n;
    const size_t available = lines.size() - 3;
    if (n > 0 && static_cast<size_t>(n) > available) {
        r.result = SerialRebuild::Result::TooFewRows;
        return r;
    }
    std::string t;
    t.reserve(r.text.size() + static_cast<size_t>(std::max(n, 0)) * 12 + 16);
    t += lines[0];
    t += kCrLf;
    t += lines[1];
    t += kCrLf;
    t += "\"Time\",";
    t += lines[2];
    t += kCrLf;
    for (int32_t k = 1; k <= n; ++k) {
        t += serialTimeForm(static_cast<float>((k - 1) * static_cast<double>(gap) / 2000));
        t += ',';
        t += lines[static_cast<size_t>(k) + 2];
        t += kCrLf;
    }
    r.text = std::move(t);
    r.result = SerialRebuild::Result::Ok;
    return r;
}

// ---------------------------------------------------------------------------------------

std::vector<double> parseSercosBlock(std::string_view blockText) {
    std::vector<double> v;
    size_t from = 0;
    for (size_t blank = blockText.find(' '); blank != std::string_view::npos;
         blank = blockText.find(' ', from)) {
        v.push_back(vb::Val(blockText.substr(from, blank - from)));
        from = blank + 1;
    }
    return v;
}

std::string sercosHeader(std::string_view samplesText, std::string_view gapText,
                         const std::vector<std::string>& names) {
    std::string t = "VELTRA Recording";
    t += kCrLf;
    t += samplesText;
    t += ',';
    t += sercosNumberForm(vb::Val(gapText) / 500);
    t += kCrLf;
    t += "\"Time\"";
    for (const auto& n : names) t += ",\"" + n + "\"";
    t += kCrLf;
    return t;
}

std::optional<std::string> sercosRecordingText(std::string_view samplesText,
                                               std::string_view gapText,
                                               const std::vector<SercosChannel>& channels) {
    std::vector<std::string> names;
    for (const auto& c : channels) names.push_back(c.name);
    if (names.empty()) names.push_back("");
    std::string t = sercosHeader(samplesText, gapText, names);
    if (channels.empty()) return t;
    const size_t count = channels[0].values.size();
    for (const auto& c : channels)
        if (c.values.size() != count) return std::nullopt;
    const double gapMicroseconds = vb::Val(gapText);
    t.reserve(t.size() + count * channels.size() * 12);
    for (size_t k = 1; k <= count; ++k) {
        t += ' ';
        t += sercosNumberForm(gapMicroseconds * static_cast<double>(k - 1) / 1000000);
        for (const auto& c : channels) {
            t += ',';
            t += sercosNumberForm(c.values[k - 1]);
        }
        t += kCrLf;
    }
    return t;
}

// ---------------------------------------------------------------------------------------

namespace {
// The common field, a plain decimal number with perhaps blanks before it, read in place from
// `at` up to the first character that is not part of it, rounded as Val rounds (to the
// nearest double). Returns where it stopped; `ok` is false when what was there is not such a
// number as far as it went (no digit, more than 15 significant digits or 22 decimals): the
// field then goes to the full reader.
inline const char* plainNumber(const char* at, const char* end, double& value, bool& ok) {
    while (at < end && *at == ' ') ++at;
    // Up to 15 digits and 22 decimals: the digits are an exact integer and the power of ten
    // an exact double, so one division gives the nearest double, as a full reader would.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* q = at;
    const bool negative = q < end && *q == '-';
    if (negative) ++q;
    std::uint64_t digits = 0;
    int significant = 0, decimals = 0;
    bool point = false, any = false;
    for (; q < end; ++q) {
        const unsigned d = static_cast<unsigned char>(*q) - unsigned{'0'};
        if (d < 10) {
            any = true;
            decimals += point;
            significant += (digits | d) != 0;  // leading zeros are not significant
            digits = digits * 10 + d;
        } else if (*q == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    ok = any && significant <= 15 && decimals <= 22;
    if (ok) {
        // A whole number is its digits: no division to wait for.
        const double v = decimals ? static_cast<double>(digits) / kPow10[decimals]
                                  : static_cast<double>(digits);
        value = (negative ? -v : v) + 0.0;  // -0 reads 0
    }
    return q;
}
}  // namespace

double fieldValue(std::string_view field) {
    // Anything but a plain number (a "+", an exponent, "&H", blanks or other characters inside
    // or after, a value beyond the double range) goes to Val itself.
    const char* at = field.data();
    const char* end = at + field.size();
    double plain = 0;
    bool ok = false;
    if (plainNumber(at, end, plain, ok) == end && ok) return plain;
    while (at < end && *at == ' ') ++at;
    // Longer numbers and exponents: std::from_chars reads the same grammar, nearest double.
    if (at < end && (*at == '-' || *at == '.' || (*at >= '0' && *at <= '9'))) {
        double v = 0;
        const auto [stop, ec] = std::from_chars(at, end, v, std::chars_format::general);
        if (ec == std::errc() && stop == end && std::isfinite(v)) return v + 0.0;
    }
    return vb::Val(field);
}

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
    if (!ng || ng->first < 0) return p;
    p.samples = ng->first;
    p.gap = ng->second;

    size_t channels = 0;
    for (char ch : *line3) channels += ch == ',';
    if (channels == 0) {
        p.result = R::NothingToPlot;
        return p;
    }
    if (channels > static_cast<size_t>(kMaxChannels)) return p;
    std::string_view rest = line3->substr(line3->find(',') + 1);
    for (size_t i = 0; i < channels; ++i) {
        size_t comma = i + 1 < channels ? rest.find(',') : rest.size();
        std::string_view name = rest.substr(0, comma);
        if (name.size() < 2) return p;
        p.names.emplace_back(name.substr(1, name.size() - 2));
        if (comma < rest.size()) rest = rest.substr(comma + 1);
    }

    // The arrays are sized once and written in place, never from the announced count alone:
    // a row takes at least its commas and CR, so a short file cannot ask for more than it
    // holds. A recording that ends before its announced rows is refused, so an accepted one
    // fills them exactly.
    const size_t firstRow = std::min(text.size(), cr3 + 2);
    const size_t mostRows = (text.size() - firstRow) / (channels + 1) + 1;
    const size_t rows = std::min(static_cast<size_t>(p.samples), mostRows);
    p.values.resize(channels);
    float* out[kMaxChannels] = {};
    for (size_t i = 0; i < channels; ++i) {
        reserveLarge(p.values[i], rows);
        p.values[i].resize(rows);
        out[i] = p.values[i].data();
    }
    // One pass over each row: the time field skipped, each value read where it stands; a
    // field that is not a plain number is cut out as the layout has it (up to the next comma,
    // the last one up to the row's CR) and read by fieldValue.
    const char* const base = text.data();
    const char* const end = base + text.size();
    size_t cr = cr3;
    for (size_t k = 0; k < static_cast<size_t>(p.samples); ++k) {
        if (k == rows) return ParsedRecording{};  // more rows announced than the text can hold
        const size_t start = cr + 2;
        if (start > text.size()) return ParsedRecording{};
        const char* q = base + start;
        while (q < end && *q != ',' && *q != '\r') ++q;
        if (q == end || *q == '\r') return ParsedRecording{};  // no CR, or no comma in the row
        ++q;
        for (size_t i = 0; i < channels; ++i) {
            const bool last = i + 1 == channels;
            const char delimiter = last ? '\r' : ',';
            const char* fieldStart = q;
            double d = 0;
            bool ok = false;
            q = plainNumber(q, end, d, ok);
            if (!ok || q == end || *q != delimiter) {
                // The field's extent as the layout has it; a row that ends before it is no row.
                const char* stop = fieldStart;
                while (stop < end && *stop != '\r' && (last || *stop != ',')) ++stop;
                if (stop == end || (!last && *stop == '\r')) return ParsedRecording{};
                d = fieldValue(std::string_view(fieldStart, static_cast<size_t>(stop - fieldStart)));
                q = stop;
            }
            ++q;  // past the comma, or the CR
            if (std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())) {
                out[i][k] = static_cast<float>(d);
                continue;
            }
            auto v = vb::tryCSng(d);  // the edge of the single range
            if (!v) return ParsedRecording{};
            out[i][k] = *v;
        }
        cr = static_cast<size_t>(q - base) - 1;
    }
    p.result = R::Ok;
    return p;
}

// ---------------------------------------------------------------------------------------

std::error_code saveCsv(const std::filesystem::path& file, std::string_view text) {
    return files::writeAtomic(file, text);
}

std::error_code saveCsv(const std::filesystem::path& file, std::string_view text, files::WriteStep& failed) {
    return files::writeAtomic(file, text, failed);
}

std::optional<std::string> loadCsv(const std::filesystem::path& file, std::error_code& error) {
    error.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    // Read through a small buffer that stays in the cache and appended: the text is written
    // once, not zero-filled first and then overwritten. The size is only a hint; reading goes
    // on to the end of the file.
    std::string bytes;
    if (S_ISREG(st.st_mode) && st.st_size > 0) reserveLarge(bytes, static_cast<size_t>(st.st_size));
    constexpr size_t kChunk = 256 * 1024;
    auto chunk = std::make_unique<char[]>(kChunk);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.get(), kChunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(chunk.get(), static_cast<size_t>(got));
    }
    return bytes;
}

}  // namespace tunedeck::scope
