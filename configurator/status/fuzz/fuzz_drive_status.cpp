// A drive's status replies under arbitrary bytes: the STATUS / STATUS2 words and their list,
// the signal lamps, every SERCOS diagnostic table and the fault-history lines. The input is
// split at NUL bytes into the replies. None may crash; a fault line keeps every character of
// the drive's line, and a diagnostic sets live bits only.
#include "status/drive_status.h"
#include "status/sercos_diag.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tunedeck::status;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t nul = text.find('\0', from);
        parts.push_back(text.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
        if (nul == std::string_view::npos) return parts;
        from = nul + 1;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto parts = split(input);
    const std::string_view status = parts[0];
    const std::string_view status2 = parts.size() > 1 ? parts[1] : std::string_view();

    for (int k = 0; k < 6; ++k) statusWord(status, k);
    lampFor(status);
    const auto commMode = static_cast<int16_t>(mode % 3);
    const auto amplifierType = static_cast<int16_t>((mode >> 2) % 4);
    const std::vector<std::string> previous{"kept"};
    const StatusDecode d = decodeDriveStatus(commMode, amplifierType, status, status2, previous);
    check(d.flushAndBeep >= 0 && d.flushAndBeep <= 2);

    for (const DiagTable& table : diagnosticTables()) {
        const DiagDecode diag = decodeDiagnostic(table, status);
        for (int bit = 0; bit < 16; ++bit)
            if (diag.state[bit].has_value()) check(table.isLive(bit));
    }

    long n = 1;
    for (std::string_view line : parts) {
        const std::string prepared = prepareFaultLine(line, amplifierType);
        check(prepared.size() >= line.size());
        numberedFaultLine(n++, line, amplifierType);
    }
    faultHistoryHead(status, status2);
    return 0;
}
