// A database motor sent to the simulated serial drive at 9600 baud, the drive pacing the line
// as a real one (10 bits a byte, one byte at a time either way). Reports the drive round
// trips of one send, the bytes on the line and the line-rate limit of the same exchange,
// (bytes sent + bytes received) x 10 bits at 9600 baud, so the program's own cost shows as
// the gap between the measured time and that limit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "motor/motor_send.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

using namespace tunedeck;
using namespace tunedeck::configurator;

namespace {

constexpr int kCom = 30;
constexpr double kBaud = 9600;

motor::SendRequest Request() {
    motor::SendRequest r;
    r.source = motor::SendSource::Database;
    r.database.cells = {"Rotary zero 1", "QX7", "4.5", "1.5", "3000", "30", "50", "0.000196", "2.5", "8",
                        "40", "70", "100", "23", "10", "25", "15"};
    r.database.fb.encRes = "2048";
    r.database.fb.encOff = "0";
    r.database.fb.resPoles = "2";
    r.database.fb.phase = "0";
    r.familyFile = "ALPHA.QFM";
    return r;
}

void BM_DatabaseSendSerial9600(benchmark::State& state) {
    sim::SerialDriveSim::Options opts;
    opts.paceLine = true;
    sim::SerialDriveSim drive(opts);
    drive.start();
    ::setenv(("TUNEDECK_COM" + std::to_string(kCom)).c_str(), drive.slavePath().c_str(), 1);
    auto boxes = std::make_shared<dialogs::ScriptedProvider>();
    dialogs::ScopedProvider scoped(boxes);
    Globals& g = globals();
    g.gControllerType = kSerialDrive;
    g.gCommMode = kOnLine;
    if (TD3Routines::OpenComPort(int16_t{kCom}, 9600) != 0) {
        state.SkipWithError("cannot open the simulated drive's line");
        return;
    }
    TD3Routines::IdentifyDrive();
    motor::MotorScreenLink screen;
    motor::SendHooks hooks;
    double commands = 0, sent = 0, received = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        drive.clearTranscript();
        boxes->reset();
        boxes->answer(dialogs::Result::No);  // the save offer
        auto request = Request();
        state.ResumeTiming();
        motor::SendMotorToDrive(request, screen, hooks);
        state.PauseTiming();
        if (screen.mCommErr != 0 || !boxes->errors().empty()) ++failures;
        commands += static_cast<double>(drive.commands(0).size());
        sent += static_cast<double>(drive.received(0).size());
        received += static_cast<double>(drive.sent(0).size());
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["round_trips"] = commands / n;
    state.counters["bytes_sent"] = sent / n;
    state.counters["bytes_received"] = received / n;
    state.counters["line_limit_ms"] = (sent + received) / n * 10.0 / kBaud * 1000.0;
    state.counters["failures"] = static_cast<double>(failures);
    g.Comm1.setPortOpen(false);
    drive.stop();
}

} // namespace

BENCHMARK(BM_DatabaseSendSerial9600)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
