// A simulated card in a process of its own, on the shared window NAME that the driver takes
// with --card sim:NAME. It says "ready" on its standard output once the card is up, then
// takes one instruction per line on its standard input and answers each with "ok" (or
// "bad <line>"):
//   crc N | lose N | dup N | nulln N | rep N | badlen N LENGTH   the next N messages damaged
//   stuck 0|1 | silent 0|1 | heartbeat 0|1 | nak 0|1            lasting faults on or off
//   async TYPE TEXT                                             a card message of its own
//   file NAME BYTES                                             a card file of BYTES bytes
//   idle                                                        waits until the card is idle
//   quit (or the end of the input)                              ends the card
// Usage: vlmc_test_card --name NAME [--size 1k|2k] [--heartbeat-ms N]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/kernel.h"
#include "sim/card.h"

using namespace tunedeck;

int main(int argc, char** argv) {
    std::string name;
    uint32_t size = 2048;
    long heartbeatMs = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--name" && i + 1 < argc)
            name = argv[++i];
        else if (a == "--size" && i + 1 < argc)
            size = std::string(argv[++i]) == "1k" ? 1024 : 2048;
        else if (a == "--heartbeat-ms" && i + 1 < argc)
            heartbeatMs = std::atol(argv[++i]);
        else
            return 2;
    }
    if (!kernel::SharedCard::validName(name)) return 2;
    uint32_t status = 0;
    auto window = sim::card::createSharedWindow(name, size, &status);
    if (!window) {
        std::cout << "no window " << status << std::endl;
        return 1;
    }
    int rc = 0;
    {
        sim::card::Config cfg;
        cfg.heartbeatPeriod = std::chrono::milliseconds(heartbeatMs);
        sim::card::SimCard card(window, cfg);
        card.setResponder(sim::card::defaultResponder());
        std::cout << "ready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string what;
            in >> what;
            long n = 0;
            bool ok = true;
            if (what == "quit") break;
            if (what == "crc" && in >> n)
                card.corruptCrc(static_cast<int>(n));
            else if (what == "lose" && in >> n)
                card.loseMessages(static_cast<int>(n));
            else if (what == "dup" && in >> n)
                card.duplicateMessages(static_cast<int>(n));
            else if (what == "nulln" && in >> n)
                card.nullNStorm(static_cast<int>(n));
            else if (what == "rep" && in >> n)
                card.forceNullRep(static_cast<int>(n));
            else if (what == "badlen" && in >> n) {
                long length = 0;
                ok = static_cast<bool>(in >> length);
                if (ok) card.badLength(static_cast<int>(n), static_cast<uint16_t>(length));
            } else if (what == "stuck" && in >> n)
                card.stuckHandshake(n != 0);
            else if (what == "silent" && in >> n)
                card.silent(n != 0);
            else if (what == "heartbeat" && in >> n)
                card.stopHeartbeat(n == 0);
            else if (what == "nak" && in >> n)
                card.nakCommands(n != 0);
            else if (what == "async") {
                std::string type, text;
                in >> type;
                std::getline(in >> std::ws, text);
                ok = type.size() == 1;
                if (ok) card.sendAsync(type[0], text);
            } else if (what == "file") {
                std::string file;
                ok = static_cast<bool>(in >> file >> n) && n >= 0 && n < (1 << 20);
                if (ok) {
                    std::vector<uint8_t> bytes(static_cast<size_t>(n));
                    for (size_t i = 0; i < bytes.size(); ++i)
                        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
                    card.setFile(file, std::move(bytes));
                }
            } else if (what == "idle")
                ok = card.waitIdle(std::chrono::milliseconds(3000));
            else
                ok = false;
            std::cout << (ok ? "ok" : "bad " + line) << std::endl;
        }
    }
    window.reset();
    kernel::SharedCard::unlink(name);
    return rc;
}
