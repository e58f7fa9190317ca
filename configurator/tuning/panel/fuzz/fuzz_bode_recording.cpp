// A Bode run on arbitrary bytes: the scope recording it reads from line 2 on, the drive's
// replies it takes (split from the recording at NUL bytes), through the identification to
// "Bode.log" and "Test_Bode.csv"; and the PRBPARAM reply and the rate texts of the page.
// None may crash; a run either ends with a result file of as many lines as points (and, when
// the identification refused the recording, no points and a text that says why) or throws
// BodeRunError, and an accepted PRBPARAM reply writes back as a command.
#include "bode/bode_mod1.h"
#include "platform/dialogs.h"
#include "tuning/bode_run.h"
#include "tuning/bode_texts.h"

#include "fuzz_support.h"
#include "fuzz_unattended.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace tunedeck::tuning;
namespace bm = tunedeck::configurator::Bode_Mod1;
namespace dlg = tunedeck::dialogs;
namespace fuzz = tunedeck::fuzz;
namespace fs = std::filesystem;

namespace {
using fuzz::check;

using fuzz::Unattended;

struct Setup {
    Setup() {
        bm::test_hooks::UseLibraryFolder(fs::path(BODE_LIB_DIR));
        folder = fs::temp_directory_path() / ("fuzz_bode_recording." + std::to_string(::getpid())) / "Bode";
        std::atexit([] {
            std::error_code e;
            fs::remove_all(fs::temp_directory_path() / ("fuzz_bode_recording." + std::to_string(::getpid())), e);
        });
    }
    fs::path folder;
    dlg::ScopedProvider boxes{std::make_shared<Unattended>()};
};

size_t lineCount(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    // The recording, then the drive's replies in the order the run reads them.
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t nul = input.find('\0', from);
        parts.emplace_back(input.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
        if (nul == std::string_view::npos) break;
        from = nul + 1;
    }

    BodeRunInput in;
    in.recording = parts[0];
    in.hasChannelC = mode & 1;
    in.fft = mode & 2;
    size_t next = 1;
    in.read = [&](const std::string&) { return next < parts.size() ? parts[next++] : std::string(); };
    in.injectionCode = 1 + (mode >> 2) % 3;
    in.idType = (mode >> 4) % 8;
    in.derivFlag = 1;
    in.inCode = static_cast<int16_t>(1 + (mode >> 2) % 9);
    in.outCode = static_cast<int16_t>(1 + (mode >> 3) % 9);
    in.folder = setup->folder;
    try {
        const BodeRunResult r = runBode(in);
        check(r.points >= 0);
        check(lineCount(r.resultFile) == static_cast<size_t>(r.points));
        // A refused recording is said on the screen; a run with points is not refused.
        check((r.errorCode > 0) == !bodeRefusalText(r).empty());
        check(r.errorCode == 0 || r.points == 0);
    } catch (const BodeRunError&) {
    }

    for (const std::string& reply : parts) {
        if (auto fields = splitPrbParam(reply)) prbParamCommand(*fields);
        normalisedRate(reply);
        isNumericText(reply);
        BodeFeedbackClass(reply);
        bodeVarCode(reply);
        try {
            bodeFieldValue(reply);
        } catch (const BodeRunError&) {
        }
    }
    return 0;
}
