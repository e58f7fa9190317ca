// tunedeck-sim: the far ends of TuneDeck, simulated. One subcommand per kind of far end.
#include "platform/kernel.h"
#include "sim/card.h"
#include "sim/controller.h"
#include "sim/serial_controller.h"
#include "sim/serial.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tunedeck::sim;

const char* const kUsage =
    "usage: tunedeck-sim <command> [options]\n"
    "\n"
    "commands:\n"
    "  serial [--link PATH] [--drives N] [--family F] [--firmware V] [--feedback KIND]\n"
    "      Serial drives on a pseudo-terminal, at multidrop addresses 0 to N-1 (N 1 to 32,\n"
    "      default 1). Prints the terminal's path and runs until SIGINT or SIGTERM.\n"
    "      --link PATH    also put a symbolic link to the terminal at PATH (removed at exit)\n"
    "      --family F     drive family 1 to 4 (default 3)\n"
    "      --firmware V   firmware text answered to VER 2, like 3.5.0 or 2.1.0A (default 3.5.0)\n"
    "      --feedback K   resolver, encoder, sine, endat or hiperface (default resolver)\n"
    "  card --name NAME [--size 1k|2k] [--axes N]\n"
    "      The motion-controller card on a shared window named NAME (letters, digits, - and _)\n"
    "      for a driver started with --card sim:NAME, with SERCOS axes A1 to AN (N 0 to 16,\n"
    "      default 4). Prints sim:NAME once the card is up and runs until SIGINT or SIGTERM;\n"
    "      the window is removed at exit.\n"
    "      --size         DPRAM of 1k or 2k (default 2k)\n"
    "  serialctl [--link PATH] [--axes N]\n"
    "      The motion controller on a serial line: a pseudo-terminal for a host that opens it\n"
    "      as a serial-line controller, with SERCOS axes A1 to AN (N 0 to 16, default 4).\n"
    "      Prints the terminal's path and runs until SIGINT or SIGTERM.\n"
    "      --link PATH    also put a symbolic link to the terminal at PATH (removed at exit)\n"
    "  controller [--address A] [--port N] [--count K] [--name NAME] [--serial S] [--axes N]\n"
    "             [--discovery-port P]\n"
    "      Ethernet motion controllers on loopback: K controllers (1 to 32, default 1) at the\n"
    "      addresses A, A+1, ... (default 127.0.0.1), each listening on port N (default 5001;\n"
    "      0: a free port each),\n"
    "      with SERCOS axes A1 to AN (N 0 to 16, default 4), and one discovery endpoint on UDP\n"
    "      port P (default 5002; 0: a free port) that answers for all of them with their names\n"
    "      and serials\n"
    "      (NAME and S, numbered from 1 when K > 1; default \"SIMCTL\" and \"SIM0001\").\n"
    "      Prints one line per controller and runs until SIGINT or SIGTERM.\n";

int usage(const std::string& error) {
    if (!error.empty()) std::cerr << "tunedeck-sim: " << error << "\n\n";
    std::cerr << kUsage;
    return 2;
}

bool wholeNumber(const std::string& s, int lo, int hi, int& out) {
    if (s.empty() || s.size() > 3) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    out = std::atoi(s.c_str());
    return out >= lo && out <= hi;
}

// d.d.d with an optional letter: the form the drives answer to VER 2.
bool firmwareText(const std::string& s) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.size() != 5 && s.size() != 6) return false;
    if (!digit(s[0]) || s[1] != '.' || !digit(s[2]) || s[3] != '.' || !digit(s[4])) return false;
    return s.size() == 5 || std::isalpha(static_cast<unsigned char>(s[5]));
}

int waitForSignal(const sigset_t& set) {
    int sig = 0;
    sigwait(&set, &sig);
    return sig;
}

int serial(const std::vector<std::string>& args, const sigset_t& signals) {
    std::string link;
    int drives = 1;
    DriveConfig cfg;
    const std::map<std::string, Feedback> feedbacks = {
        {"resolver", Feedback::Resolver}, {"encoder", Feedback::Encoder},
        {"sine", Feedback::SineEncoder},  {"endat", Feedback::EnDat},
        {"hiperface", Feedback::Hiperface}};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") return usage("");
        if (i + 1 >= args.size()) return usage("option " + a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--link") {
            link = v;
        } else if (a == "--drives") {
            if (!wholeNumber(v, 1, 32, drives)) return usage("--drives takes 1 to 32");
        } else if (a == "--family") {
            if (!wholeNumber(v, 1, 4, cfg.family)) return usage("--family takes 1 to 4");
        } else if (a == "--firmware") {
            if (!firmwareText(v)) return usage("--firmware takes a text like 3.5.0 or 2.1.0A");
            cfg.firmware = v;
        } else if (a == "--feedback") {
            auto it = feedbacks.find(v);
            if (it == feedbacks.end()) return usage("unknown feedback " + v);
            cfg.feedback = it->second;
        } else {
            return usage("unknown option " + a);
        }
    }

    SerialDriveSim::Options opts;
    opts.drives.clear();
    for (int a = 0; a < drives; ++a) {
        SerialDriveSetup s;
        s.drive = cfg;
        s.drive.address = a;
        opts.drives.push_back(s);
    }
    try {
        SerialDriveSim sim(opts);
        if (!link.empty()) {
            std::string e = sim.link(link);
            if (!e.empty()) {
                std::cerr << "tunedeck-sim: " << e << "\n";
                return 1;
            }
        }
        sim.start();
        std::cout << sim.slavePath() << std::endl;
        waitForSignal(signals);
        sim.stop();
    } catch (const std::exception& e) {
        std::cerr << "tunedeck-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

int cardCommand(const std::vector<std::string>& args, const sigset_t& signals) {
    std::string name;
    uint32_t size = 2048;
    ControllerSetup setup;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") return usage("");
        if (i + 1 >= args.size()) return usage("option " + a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--name") {
            if (!tunedeck::kernel::SharedCard::validName(v))
                return usage("--name takes 1 to 48 letters, digits, - and _");
            name = v;
        } else if (a == "--size") {
            if (v == "1k" || v == "1K") size = 1024;
            else if (v == "2k" || v == "2K") size = 2048;
            else return usage("--size takes 1k or 2k");
        } else if (a == "--axes") {
            if (!wholeNumber(v, 0, 16, setup.axes)) return usage("--axes takes 0 to 16");
        } else {
            return usage("unknown option " + a);
        }
    }
    if (name.empty()) return usage("card needs --name");

    uint32_t status = 0;
    auto window = card::createSharedWindow(name, size, &status);
    if (!window) {
        std::cerr << "tunedeck-sim: cannot make the shared card window " << name << " (status 0x"
                  << std::hex << status << std::dec << ")\n";
        return 1;
    }
    int rc = 0;
    try {
        auto commands = std::make_shared<ControllerCommands>(setup);
        card::Config cfg;
        cfg.heartbeatPeriod = std::chrono::milliseconds(100); // the driver's watchdog looks each second
        card::SimCard sim(window, cfg);
        sim.setResponder(card::controllerResponder(commands));

        // The drives' motors move on in real time while the card runs.
        std::mutex m;
        std::condition_variable cv;
        bool stop = false;
        std::thread ticker([&] {
            auto last = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lk(m);
            while (!cv.wait_for(lk, std::chrono::milliseconds(10), [&] { return stop; })) {
                const auto now = std::chrono::steady_clock::now();
                commands->advance(std::chrono::duration<double>(now - last).count());
                last = now;
            }
        });
        std::cout << "sim:" << name << std::endl;
        waitForSignal(signals);
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
        }
        cv.notify_all();
        ticker.join();
    } catch (const std::exception& e) {
        std::cerr << "tunedeck-sim: " << e.what() << "\n";
        rc = 1;
    }
    window.reset();
    tunedeck::kernel::SharedCard::unlink(name);
    return rc;
}

// Moves the drives' motors on in real time until stopped.
class ModelTicker {
public:
    explicit ModelTicker(std::shared_ptr<ControllerCommands> commands)
        : thread_([this, commands] {
              auto last = std::chrono::steady_clock::now();
              std::unique_lock<std::mutex> lk(m_);
              while (!cv_.wait_for(lk, std::chrono::milliseconds(10), [&] { return stop_; })) {
                  const auto now = std::chrono::steady_clock::now();
                  commands->advance(std::chrono::duration<double>(now - last).count());
                  last = now;
              }
          }) {}
    ~ModelTicker() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

int serialController(const std::vector<std::string>& args, const sigset_t& signals) {
    std::string link;
    ControllerSetup setup;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") return usage("");
        if (i + 1 >= args.size()) return usage("option " + a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--link") {
            link = v;
        } else if (a == "--axes") {
            if (!wholeNumber(v, 0, 16, setup.axes)) return usage("--axes takes 0 to 16");
        } else {
            return usage("unknown option " + a);
        }
    }
    try {
        auto commands = std::make_shared<ControllerCommands>(setup);
        SimSerialController sim;
        sim.setResponder(commandSetResponder(commands, sim.sharedFirmware()));
        if (!link.empty()) {
            const std::string e = sim.link(link);
            if (!e.empty()) {
                std::cerr << "tunedeck-sim: " << e << "\n";
                return 1;
            }
        }
        ModelTicker ticker(commands);
        sim.start();
        std::cout << sim.slavePath() << std::endl;
        waitForSignal(signals);
        sim.stop();
    } catch (const std::exception& e) {
        std::cerr << "tunedeck-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// The loopback address `first` advanced by `n` in its last byte, or nothing past .254.
std::string nthAddress(const std::string& first, int n) {
    in_addr a{};
    if (::inet_pton(AF_INET, first.c_str(), &a) != 1) return {};
    const uint32_t host = ntohl(a.s_addr);
    if ((host & 0xFFu) + static_cast<uint32_t>(n) > 254) return {};
    a.s_addr = htonl(host + static_cast<uint32_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

int ethernetController(const std::vector<std::string>& args, const sigset_t& signals) {
    std::string address = "127.0.0.1", name = "SIMCTL", serial = "SIM0001";
    int port = 5001, count = 1, discoveryPort = 5002;
    ControllerSetup setup;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") return usage("");
        if (i + 1 >= args.size()) return usage("option " + a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--address") {
            address = v;
        } else if (a == "--port") {
            if (!wholeNumber(v, 0, 65535, port)) return usage("--port takes 0 to 65535");
        } else if (a == "--count") {
            if (!wholeNumber(v, 1, 32, count)) return usage("--count takes 1 to 32");
        } else if (a == "--name") {
            if (v.empty() || v.size() > 10) return usage("--name takes 1 to 10 characters");
            name = v;
        } else if (a == "--serial") {
            if (v.empty() || v.size() > 12) return usage("--serial takes 1 to 12 characters");
            serial = v;
        } else if (a == "--axes") {
            if (!wholeNumber(v, 0, 16, setup.axes)) return usage("--axes takes 0 to 16");
        } else if (a == "--discovery-port") {
            if (!wholeNumber(v, 0, 65535, discoveryPort))
                return usage("--discovery-port takes 0 to 65535");
        } else {
            return usage("unknown option " + a);
        }
    }
    if (nthAddress(address, 0).empty()) return usage("--address takes an IPv4 address");
    if (nthAddress(address, count - 1).empty()) return usage("--count runs past the address range");
    try {
        std::vector<std::unique_ptr<SimController>> controllers;
        std::vector<std::unique_ptr<ModelTicker>> tickers;
        SimRbootp discovery("127.0.0.1", static_cast<uint16_t>(discoveryPort));
        for (int n = 0; n < count; ++n) {
            const std::string at = nthAddress(address, n);
            auto commands = std::make_shared<ControllerCommands>(setup);
            auto c = std::make_unique<SimController>(at, static_cast<uint16_t>(port));
            c->setResponder(commandSetResponder(commands, c->sharedFirmware()));
            tickers.push_back(std::make_unique<ModelTicker>(commands));
            SimRbootpDevice device;
            device.name = count > 1 ? name + std::to_string(n + 1) : name;
            device.serial = count > 1 ? serial + "-" + std::to_string(n + 1) : serial;
            device.address = at;
            device.keepsAddress = true;
            discovery.addDevice(device);
            std::cout << device.name << " " << device.serial << " " << at << ":" << c->port()
                      << std::endl;
            controllers.push_back(std::move(c));
        }
        std::cout << "discovery 127.0.0.1:" << discovery.port() << std::endl;
        waitForSignal(signals);
    } catch (const std::exception& e) {
        std::cerr << "tunedeck-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The signals are taken by sigwait on this thread; every thread started later inherits
    // the mask, so none of them is interrupted.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (argc < 2) return usage("");
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "serial") return serial(args, signals);
    if (cmd == "card") return cardCommand(args, signals);
    if (cmd == "serialctl") return serialController(args, signals);
    if (cmd == "controller") return ethernetController(args, signals);
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::cout << kUsage;
        return 0;
    }
    return usage("unknown command " + cmd);
}
