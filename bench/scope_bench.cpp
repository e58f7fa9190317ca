// The PC scope with a large recording: the chart's redraw of a 1 M-point, three-channel
// recording (goal: 25 redraws a second or more, offscreen), and a CSV recording loaded, read,
// parsed and put into the chart's series (goal: 150 MB/s or more). BM_ScopeCsvLoad_Before times
// the reader as it stood before the in-place parser (bench/baseline/scope_csv_before.cpp) on
// the same file in the same run.
#include <benchmark/benchmark.h>

#include "comm/globals.h"
#include "context/screen_context.h"
#include "kit/boundary.h"
#include "scope/frmPCScope2.h"
#include "scope/recording_text.h"

#include <qcustomplot.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tunedeck;
using namespace tunedeck::configurator;

namespace tunedeck::scope::before {
ParsedRecording parseRecording(std::string_view text);
std::optional<std::string> loadCsv(const std::filesystem::path& file, std::error_code& error);
}  // namespace tunedeck::scope::before

namespace {

// A SERCOS-style recording of `n` samples of three channels: a step response and a ripple.
std::string recording(long n) {
    std::string t = "VELTRA Recording\r\n" + std::to_string(n) + ",1\r\n\"Time\",\"VCMD\",\"V\",\"I\"\r\n";
    t.reserve(static_cast<size_t>(n) * 32);
    for (long k = 0; k < n; ++k) {
        const double x = static_cast<double>(k % 4096);
        t += ' ';
        t += scope::sercosNumberForm(static_cast<double>(k) * 0.0005);
        t += ',' + std::to_string(k % 4096 < 2048 ? 1000 : -1000);
        t += ',' + std::to_string(static_cast<long>(1000 * (1 - std::exp(-x / 300))));
        t += ',' + std::to_string(static_cast<long>(200 * std::sin(x / 50))) + "\r\n";
    }
    return t;
}

void BM_ScopeReplotMillionPoints(benchmark::State& state) {
    Globals& g = globals();
    g.gCommMode = kOffLine;
    g.gRecordingText = recording(1000000);
    ScreenRegistry registry;
    ScreenContext ctx{registry};
    frmPCScope2 screen(ctx);
    screen.load();
    screen.show();
    screen.PlotRecording();
    for (auto _ : state) screen.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    state.counters["replots_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
    screen.unload();
    g.gRecordingText.clear();
}
BENCHMARK(BM_ScopeReplotMillionPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

template <auto Load, auto Parse>
void csvLoad(benchmark::State& state) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("scope-bench-" + std::to_string(::getpid()) + ".csv");
    const std::string text = recording(state.range(0));
    scope::saveCsv(file, text);
    for (auto _ : state) {
        std::error_code ec;
        auto bytes = Load(file, ec);
        auto parsed = Parse(*bytes);
        if (parsed.result != scope::ParsedRecording::Result::Ok) state.SkipWithError("not read");
        std::vector<std::vector<double>> series;
        for (auto& v : parsed.values) series.emplace_back(v.begin(), v.end());
        benchmark::DoNotOptimize(series.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    std::filesystem::remove(file);
}

void BM_ScopeCsvLoad(benchmark::State& state) { csvLoad<&scope::loadCsv, &scope::parseRecording>(state); }
void BM_ScopeCsvLoad_Before(benchmark::State& state) {
    csvLoad<&scope::before::loadCsv, &scope::before::parseRecording>(state);
}
BENCHMARK(BM_ScopeCsvLoad_Before)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScopeCsvLoad)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    char tmpl[] = "/tmp/scope-bench-XXXXXX";
    if (const char* home = ::mkdtemp(tmpl)) ::setenv("TUNEDECK_HOME", home, 1);
    kit::Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
