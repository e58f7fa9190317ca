// Command lines of any shape must get an answer or a refusal, never a crash: each line is
// sent once as it stands and once behind a known command word, so the arguments of the real
// commands get exercised too.
#include "sim/drive.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every command word of the drive's table, and the variables with their own text forms.
    static const std::vector<std::string> kWords = [] {
        std::vector<std::string> w;
        for (const auto& c : tunedeck::sim::DriveModel::commandNames()) w.push_back(c + " ");
        for (const char* v : {"OPMODE ", "MOTOR=", "ILIM=", "BW ", "DIR=", "VR=", "VFI=(", "PRBPARAM ",
                              "PRBPARAM=", "HALLS=", "PMIN=", "MIDISTX 4 ", "JOG 250 TimeJog="})
            w.push_back(v);
        return w;
    }();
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
            const std::string& word = kWords[k % kWords.size()];
            d.command(word + line.substr(1));
            // The typed entries the controllers and the tool use take the same text.
            d.set(word, line.substr(1));
            d.presetAssignment(line);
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
