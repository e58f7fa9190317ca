// Command lines of any shape must get an answer or a refusal, never a crash: each line is
// sent once as it stands and once behind a known command word, so the arguments of the real
// commands get exercised too.
#include "sim/drive.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kWords[] = {
        "J ",      "T ",       "MI ",      "MA ",     "MH ",    "STEP ",   "RECORD ", "RECTRIG ",
        "GET",     "RECOFF",   "VER ",     "STATUS",  "DUMP",   "OPMODE ", "MOTOR=",  "ILIM=",
        "BW ",     "FLTHIST",  "EN",       "DIS",     "STOP",   "TUNE",    "LOAD",    "RSTVAR"};
    // One drive for all inputs (building one costs more than running an input); each input
    // starts from its defaults.
    static tunedeck::sim::DriveModel d;
    d.command("DIS");
    d.command("RSTVAR");
    d.command("FLTCLR");
    d.command("EN");
    d.command("RECORD 1 16 \"V \"PFB");
    d.command("RECTRIG \"V 10 4 1");
    std::string line;
    auto run = [&] {
        d.command(line);
        if (!line.empty()) {
            unsigned char k = static_cast<unsigned char>(line[0]);
            d.command(kWords[k % (sizeof kWords / sizeof kWords[0])] + line.substr(1));
        }
        d.advance(0.002);
        line.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\r' || c == '\n')
            run();
        else
            line += c;
    }
    run();
    return 0;
}
