// Motor database records: encoded and decoded per second, a Sort of a full user file
// (32767 records), and the motor choice's name scan over a full family file.
#include "motor/motor_file.h"
#include "motor/motor_record.h"
#include "motor/user_motor_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

using namespace tunedeck::configurator::motor;
namespace fs = std::filesystem;

namespace {

// Builds a record whose name, peak and speed follow from i, so equal numbers give equal records.
// MIPEAK keeps only the low 16 bits: i = 100000 is stored as 100000 - 131072 = -31072, while
// MSPEED becomes 101000.
MotorRecord Sample(int i) {
    MotorRecord r;
    r.setModelName("MOTOR-" + std::to_string(i));
    r.setDescription("A motor of the benchmark");
    r.MIPEAK = static_cast<int16_t>(i);
    r.MSPEED = 1000 + i;
    r.MJ = 196;
    return r;
}

void BM_EncodeRecord(benchmark::State& state) {
    MotorRecord r = Sample(7);
    MotorRecord::Bytes b{};
    for (auto _ : state) {
        r.encode(b.data());
        // Marks the buffer as used, so the compiler cannot drop an encode whose result nobody
        // reads.
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeRecord);

void BM_DecodeRecord(benchmark::State& state) {
    // Encoded once, ahead of the loop, so that only decoding is timed.
    auto b = Sample(7).encode();
    for (auto _ : state) {
        MotorRecord r = MotorRecord::decode(b.data());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRecord);

void BM_SortFullUserFile(benchmark::State& state) {
    // The process id in the name keeps two runs at the same time out of each other's directory.
    fs::path home = fs::temp_directory_path() / ("motor-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("TUNEDECK_HOME", home.c_str(), 1);
    fs::path path = UserMotorFilePath();
    std::vector<uint8_t> unsorted;
    // The fixed seed gives the same record order on every run, so timings can be compared.
    std::mt19937 rng(42);
    for (int i = 0; i < kMaxRecords; ++i) {
        // Record 0 is fixed; the others take numbers from 0 to 999999, which may repeat.
        MotorRecord r = i == 0 ? Sample(0) : Sample(static_cast<int>(rng() % 1000000));
        auto b = r.encode();
        unsorted.insert(unsorted.end(), b.begin(), b.end());
    }
    MotorRecord buffer;
    for (auto _ : state) {
        // Each pass rewrites the file and opens a new editor off the clock, because a second Sort
        // on the same list would start from sorted records.
        state.PauseTiming();
        {
            // The inner block closes the stream, flushing its buffer, before the editor opens the
            // file.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(unsorted.data()), static_cast<std::streamsize>(unsorted.size()));
        }
        UserMotorEditor ed(buffer);
        std::string error;
        ed.open(path, error);
        state.ResumeTiming();
        ed.Sort();
        benchmark::DoNotOptimize(ed.list().size());
    }
    state.SetItemsProcessed(state.iterations() * kMaxRecords);
    fs::remove_all(home);
}
BENCHMARK(BM_SortFullUserFile)->Unit(benchmark::kMillisecond);

// A motor choice in a family file of 32767 records: one scan of every stored name (the
// header included) for the chosen model text. The chosen name occurs three times, so the
// chooser would be offered three records.
void BM_MotorChoiceInFullFamilyFile(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("motor-bench-family-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path path = dir / "FULL.QFM";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < kMaxRecords; ++i) {
            // Indexes 7, 1007 and 2007 become MOTOR-7. Every other record is numbered i + 100000,
            // from MOTOR-100000 upwards, so none of them repeats that name.
            MotorRecord r = Sample(i % 1000 == 7 && i < 3000 ? 7 : i + 100000);
            auto b = r.encode();
            out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
    }
    MotorFile file;
    std::string error;
    if (!file.openForReading(path, error)) state.SkipWithError(error.c_str());
    const int count = file.recordCount();
    MotorRecord buffer;
    size_t found = 0;
    for (auto _ : state) {
        auto matches = FindModelRecords(file, count, "MOTOR-7 ", buffer);
        found = matches.size();
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["records"] = count;
    state.counters["matches"] = static_cast<double>(found);
    // Counts records, not scans: one iteration adds the whole file's count, so the rate reads as
    // records scanned per second.
    state.SetItemsProcessed(state.iterations() * count);
    file.close();
    fs::remove_all(dir);
}
BENCHMARK(BM_MotorChoiceInFullFamilyFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
