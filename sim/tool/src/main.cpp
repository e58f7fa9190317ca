// tunedeck-sim: the far ends of TuneDeck, simulated. One subcommand per kind of far end.
#include "platform/kernel.h"
#include "platform/vbrt.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "sim/controller.h"
#include "sim/serial_controller.h"
#include "sim/serial.h"
#include "sim/transcript.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tunedeck::sim;

// help() sends this text to standard output and usage() sends it to standard error after the error
// line. The ranges and defaults written here are held a second time in the option handlers and in
// the variables they fill, so a changed limit has to be changed in both places. For example, 1 to
// 32 drives stands here and in the wholeNumber call of serial().
const char* const kUsage =
    "usage: tunedeck-sim <command> [options]\n"
    "       tunedeck-sim --help\n"
    "\n"
    "commands:\n"
    "  serial [--link PATH] [--drives N] [--addresses LIST] [--family F] [--firmware V]\n"
    "         [--feedback KIND] [--pace BAUD] [--turnaround MS|MIN-MAX] [--busy N,MIN-MAX]\n"
    "         [--seed S] [--list-variables]\n"
    "      Serial drives on a pseudo-terminal, at multidrop addresses 0 to N-1 (N 1 to 32,\n"
    "      default 1). Prints the terminal's path and runs until SIGINT or SIGTERM.\n"
    "      --addresses LIST  the drives' multidrop addresses instead, in a list like 1,2\n"
    "                     (each 0 to 31, none twice); it gives the number of drives, and\n"
    "                     --drives, when given too, must name as many. Each drive answers at\n"
    "                     its address, with its address in the prompt (\"1->\"; \"-->\" at 0)\n"
    "                     and in ADDR. A drive at 0 answers the program's scan at once, which\n"
    "                     then looks no further: for two serial axes give --addresses 1,2\n"
    "                     (scripts/run: TUNEDECK_RUN_SIM_ARGS=\"--drives 2 --addresses 1,2\")\n"
    "      --list-variables  print the variables a drive of this family, firmware and\n"
    "                     feedback knows (name, range or text, read-only) and its other\n"
    "                     command words, and end; a name not listed is refused by the drive\n"
    "      --link PATH    also put a symbolic link to the terminal at PATH (removed at exit)\n"
    "      --family F     drive family 1 to 4 (default 3)\n"
    "      --firmware V   firmware text answered to VER 2: digit.digit.digit and an optional\n"
    "                     letter, like 3.5.0, 3.4.0, 1.1.5 or 2.1.0A (default 3.5.0)\n"
    "      --feedback K   resolver, encoder, sine, endat or hiperface (default resolver)\n"
    "      --pace BAUD    pace the line as a real one: each byte, either way, takes 10 bits\n"
    "                     at BAUD (300 to 115200; 0: the rate the program set), one at a time\n"
    "      --turnaround MS  each drive echoes a line's CR at once (CR LF), as every character,\n"
    "                     and sends its answer and prompt MS milliseconds (0 to 10000) after\n"
    "                     the CR (a selection's prompt too); what the program sends meanwhile\n"
    "                     waits, echoed after the prompt. MIN-MAX (like 30-300): a time drawn\n"
    "                     afresh for each answer\n"
    "      --busy N,MIN-MAX  one answer in N (2 to 1000), at random, is held MIN to MAX ms\n"
    "                     (0 to 10000) instead, as by a drive busy now and then (like\n"
    "                     --busy 20,600-1500)\n"
    "      --seed S       seeds the draws of --turnaround MIN-MAX and --busy (default 1), so\n"
    "                     a run can be had again\n"
    "      Frequency-response excitation of the serial drives (firmware 3.4.0 and later):\n"
    "        PASSWORD CODE  opens PRBPARAM and PRBMODE for writing; PASSWORD alone or a wrong\n"
    "                       code closes them (the code is QZ742 unless --set PASSWORD=CODE gives\n"
    "                       another: two capital letters and three digits). PRBMODE=0 is always\n"
    "                       taken, and the settings listing DUMP leaves both out.\n"
    "        PRBPARAM TYPE AMP \"POINT UPDATE LENGTH HOLD\n"
    "                       the excitation: TYPE 2, 127 or 511; AMP 0 to 1000 tenths of a percent\n"
    "                       (of the peak current at ICMD, of VLIM at VCMD and VF); POINT ICMD,\n"
    "                       VCMD or VF (the velocity feedback the loop sees); UPDATE 1 to 1000\n"
    "                       record samples per step; LENGTH 16, 32 ... 1024; HOLD 0 or 1 (kept\n"
    "                       only). Default 127 100 \"ICMD 1 512 0.\n"
    "        PRBMODE=1|2    1: while a record runs, from its arming; 2: always. The drive then\n"
    "                       adds a +-AMP maximal-length sequence of LENGTH - 1 steps at POINT;\n"
    "                       the live variable PRB shows it and can be recorded.\n"
    "        UNITS=1        GET prints recordings in whole internal units: currents in per\n"
    "                       mille of the peak current, speeds in 0.1 rpm, positions in counts.\n"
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
    "             [--discovery-port P] [--vlsc] [--reply-delay MS] [--unfinished-reply N]\n"
    "      Ethernet motion controllers on loopback: K controllers (1 to 32, default 1) at the\n"
    "      addresses A, A+1, ... (default 127.0.0.1), each listening on port N (default 5001;\n"
    "      0: a free port each), with SERCOS axes A1 to AN (N 0 to 16, default 4), and one\n"
    "      discovery endpoint on UDP port P (default 5002; 0: a free port) that answers for all\n"
    "      of them with their names and serials (NAME and S, numbered from 1 when K > 1;\n"
    "      default \"SIMCTL\" and \"SIM0001\"). Prints one line per controller and runs until\n"
    "      SIGINT or SIGTERM. A port that cannot be listened on ends the program with an error.\n"
    "      --vlsc         VLSC controllers: one axis each, whose drive answers plain variable\n"
    "                     names and commands\n"
    "      --reply-delay MS  every reply reaches the host MS milliseconds (0 to 60000) after\n"
    "                     its command came, as over a slow network; replies keep their order\n"
    "      --unfinished-reply N  the reply to each controller's Nth command (counted from 1)\n"
    "                     stops after its first frame and never sends its prompt\n"
    "\n"
    "SERCOS ring options of card, serialctl and controller:\n"
    "  --dadd AXIS=ADDR   the axis's drive address (0 to 31, 0: no drive; default its number)\n"
    "  --simulated AXIS   the axis is simulated (\"?AXIS.simulated\" answers 1); repeatable\n"
    "  --drive-rate R     the drives' ring rate, 2 or 4 (default 4): raising the phase from 0\n"
    "                     fails with a ring error while sercos.brat differs from it; mixed:\n"
    "                     drives at both rates, so the ring never closes\n"
    "  --phase P          the SERCOS phase the ring starts at, 0 to 4 (default 4)\n"
    "\n"
    "options of every command:\n"
    "  --transcript FILE  append each command or write the simulator receives to FILE, one\n"
    "                     line each, in order (with several drives on a serial line the\n"
    "                     address first, with several Ethernet controllers the address);\n"
    "                     a serial line's command that is no whole command of the drive's\n"
    "                     table shows as \"?? \" and the line\n"
    "  --set NAME=VALUE   start every drive with this value of a drive variable (read-only\n"
    "                     ones too, such as REMOTE or DIPEAK; the outputs O1 and RELAY then\n"
    "                     hold it); repeatable\n"
    "  --raw NAME=TEXT    every drive answers a read of NAME with TEXT as it stands, whatever\n"
    "                     the variable holds (a drive answering garbage; NAME * for every\n"
    "                     variable); repeatable\n"
    "  --idn N=VALUE      start every SERCOS axis with this value of parameter N (controllers\n"
    "                     and the card); repeatable\n"
    "  --refuse-config NAME>VALUE\n"
    "                     every drive refuses CONFIG while NAME is above VALUE; repeatable\n"
    "  -h, --help         this text\n";

// Ends an option reading: 0 to go on, else the exit code.
struct Verdict {
    // Kept apart from the code because --help ends the program with code 0: a caller that looked
    // at the code alone would go on to run the command after printing the help. A default Verdict
    // means that all options were taken.
    bool done = false;
    // Meaningful only while done is true: 0 after help, 2 after a usage error.
    int code = 0;
};

// Its result, 2, is the exit code for a wrong command line, while fail() gives 1 for something
// that went wrong with acceptable arguments. An empty error prints the help text alone.
int usage(const std::string& error) {
    if (!error.empty()) std::cerr << "tunedeck-sim: " << error << "\n\n";
    std::cerr << kUsage;
    return 2;
}

// Returns 0 because asking for help is a success, and writes to standard output so that the text
// can be piped.
int help() {
    std::cout << kUsage;
    return 0;
}

// A whole decimal number within lo..hi, nothing else.
bool wholeNumber(const std::string& s, long lo, long hi, int& out) {
    // Ten characters are enough for 2147483647, the largest upper limit a caller passes. Leading
    // zeros count towards the length, so 00000000001 is refused although its value is 1.
    if (s.empty() || s.size() > 10) return false;
    // Signs, blanks and hex prefixes end here, before strtol, which would itself take a leading
    // blank or sign. Negative numbers are therefore refused whatever lo is.
    for (char c : s)
        if (c < '0' || c > '9') return false;
    // strtol reports an overflow only through errno and does not clear it on success, so an older
    // error would otherwise be read as a failure of this number.
    errno = 0;
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (errno != 0 || v < lo || v > hi) return false;
    // The output is written only on success, so a refused text leaves the caller's default in
    // place. The cast loses nothing as long as the caller's lo and hi fit an int.
    out = static_cast<int>(v);
    return true;
}

// A time in milliseconds, "MS" or a range "MIN-MAX", each 0 to 10000.
bool msRange(const std::string& s, int& least, int& most) {
    // The first dash splits the text: 30-300 gives least 30 and most 300. A leading dash, as in
    // -5, leaves an empty first half, which wholeNumber refuses.
    const size_t dash = s.find('-');
    if (dash == std::string::npos) {
        if (!wholeNumber(s, 0, 10000, least)) return false;
        // A single time becomes a range of no width, so later code needs no separate case: 50
        // gives 50 and 50.
        most = least;
        return true;
    }
    // A reversed range such as 300-30 is refused by the last test. By then both outputs have been
    // written, so a caller must not use them after false.
    return wholeNumber(s.substr(0, dash), 0, 10000, least) && wholeNumber(s.substr(dash + 1), 0, 10000, most) &&
           least <= most;
}

// The drives' multidrop addresses from a list like "1,2": each a whole number 0 to 31, none
// twice. The error text, or empty.
std::string addressList(const std::string& text, std::vector<int>& out) {
    // Starting from empty means that a repeated --addresses replaces the earlier list and does not
    // add to it. Each error path empties the list again, so a partly read list is never left
    // behind.
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int a = 0;
        // The limit is far above 31 on purpose: a text that is no number gets the general message
        // here, while a number such as 40 passes and gets the range message below.
        if (!wholeNumber(item, 0, 999999999, a)) {
            out.clear();
            return "--addresses takes addresses 0 to 31 apart by commas, like 1,2" +
                   (item.empty() ? std::string() : " (not " + item + ")");
        }
        if (a > 31) {
            out.clear();
            return "--addresses: " + item + " is out of 0 to 31";
        }
        // Compares numbers and not texts, so 1,01 counts as the same address given twice.
        if (std::find(out.begin(), out.end(), a) != out.end()) {
            out.clear();
            return "--addresses: " + std::to_string(a) + " is given twice";
        }
        out.push_back(a);
        // The end is tested only after an item was taken, so 1,2 yields two items, while 1,2, goes
        // round once more with an empty item and is refused.
        if (comma == std::string::npos) return "";
        start = comma + 1;
    }
}

// d.d.d with an optional letter: the form the drives answer to VER 2.
bool firmwareText(const std::string& s) {
    // A plain range test that does not depend on the locale.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.size() != 5 && s.size() != 6) return false;
    if (!digit(s[0]) || s[1] != '.' || !digit(s[2]) || s[3] != '.' || !digit(s[4])) return false;
    // Five characters are complete as they are, and a sixth must be a letter: 3.5.0 and 2.1.0A
    // pass, 3.5.01 does not. The cast is needed because isalpha is undefined for negative char
    // values.
    return s.size() == 5 || std::isalpha(static_cast<unsigned char>(s[5]));
}

// What every command takes besides its own options.
struct Common {
    // Empty means that no file is written. readOptions refuses an empty name, so the two cases
    // cannot be confused.
    std::string transcript;
    // Kept as raw text in the order given, because the drive model parses and checks the
    // assignment when apply() hands it over.
    std::vector<std::string> sets;                       // NAME=VALUE
    std::vector<std::string> raws;                       // NAME=TEXT
    // The variable's name and its limit, already split and converted by readOptions.
    std::vector<std::pair<std::string, double>> refusals;  // CONFIG refused above
    // The parameter number is checked while the options are read, but the value stays text until
    // prepareAxes hands it to the command set.
    std::vector<std::pair<int, std::string>> idns;         // SERCOS parameter presets
    // Null until open() has run, so open() has to come before anything that copies this pointer
    // into a setup or an options structure.
    std::shared_ptr<Transcript> log;

    // Opens the transcript file; the error text, or empty.
    std::string open() {
        // The log exists even when no file was asked for, so the simulators can be handed one
        // without a null test.
        log = std::make_shared<Transcript>();
        if (transcript.empty()) return "";
        return log->writeTo(transcript);
    }
    // Gives a drive its starting values and rules; the error text, or empty.
    std::string apply(DriveModel& d) const {
        // Runs through the presets in command-line order and stops at the first refusal, so a
        // drive may be left partly prepared. The callers end the command on an error, so such a
        // drive is never run.
        for (const auto& s : sets) {
            const std::string e = d.presetAssignment(s);
            if (!e.empty()) return "--set " + s + ": " + e;
        }
        for (const auto& s : raws) {
            const std::string e = d.rawReplyAssignment(s);
            if (!e.empty()) return "--raw " + s + ": " + e;
        }
        for (const auto& r : refusals) d.refuseConfigAbove(r.first, r.second);
        return "";
    }
};

// The values lie above the character codes that the commands use for their own options, so one
// switch or if chain can tell them apart. The ring options start at 2000 for the same reason.
enum CommonOption { kTranscript = 1000, kSet, kRefuseConfig, kIdn, kRaw };

// The SERCOS ring options of the three controller commands.
enum RingOption { kDadd = 2000, kSimulated, kDriveRate, kPhase };
// Takes the list by copy and returns it longer, without the terminating zero entry: readOptions
// still adds the common options and then closes the list.
std::vector<option> withRingOptions(std::vector<option> longs) {
    longs.push_back({"dadd", required_argument, nullptr, kDadd});
    longs.push_back({"simulated", required_argument, nullptr, kSimulated});
    longs.push_back({"drive-rate", required_argument, nullptr, kDriveRate});
    longs.push_back({"phase", required_argument, nullptr, kPhase});
    return longs;
}
// The error text of a ring option, empty when taken; nothing when `c` is no ring option.
std::optional<std::string> ringOption(int c, const std::string& v, ControllerSetup& setup) {
    // Three outcomes have to be told apart: no value means that the code belongs to somebody else,
    // an empty text means taken, and any other text is an error. Testing only for an empty text
    // would mix up the first two.
    switch (c) {
    case kDadd: return applyRingOption(setup, "dadd", v);
    case kSimulated: return applyRingOption(setup, "simulated", v);
    case kDriveRate: return applyRingOption(setup, "drive-rate", v);
    case kPhase: return applyRingOption(setup, "phase", v);
    }
    return std::nullopt;
}

// Reads the options of one command with getopt_long: `own` handles the command's options
// (returns an error text, empty when taken). Returns done with the exit code for --help or a
// bad argument.
template <typename Own>
Verdict readOptions(const std::vector<std::string>& args, std::vector<option> longs, Common& common,
                    Own own) {
    // The common options are added here, so each command gets them with the same codes. Codes
    // below 1000 that are not dealt with in the loop go to `own`.
    longs.push_back({"transcript", required_argument, nullptr, kTranscript});
    longs.push_back({"set", required_argument, nullptr, kSet});
    longs.push_back({"refuse-config", required_argument, nullptr, kRefuseConfig});
    longs.push_back({"idn", required_argument, nullptr, kIdn});
    longs.push_back({"raw", required_argument, nullptr, kRaw});
    longs.push_back({"help", no_argument, nullptr, 'h'});
    // getopt_long finds the end of the list by this entry of zeros, so nothing may be added after
    // it.
    longs.push_back({nullptr, 0, nullptr, 0});
    // getopt_long wants pointers to writable characters, and args is const. The copy owns the
    // texts that argv points into, so it must neither change nor go away during the scan.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    static char name[] = "tunedeck-sim";
    // The scan begins at the second entry, so the program's name fills the first. Without it the
    // first real option would be skipped.
    argv.push_back(name);
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 0;  // a fresh scan
    // Silences the library's own messages, because the errors are reported through usage() below.
    opterr = 0;
    // The closing null pointer is not counted. One option with its value gives argc 3: the name,
    // the option and the value.
    const int argc = static_cast<int>(argv.size()) - 1;
    for (;;) {
        int index = -1;
        // The plus sign stops the scan at the first word that is no option, and the colon makes a
        // missing value come back as ':' and not as '?'. Only h is a short option; the letters in
        // the commands' tables are internal codes, so -l is reported as unknown. No command may
        // use h, ':' or '?' as a code, since these are handled before `own` is called.
        const int c = getopt_long(argc, argv.data(), "+:h", longs.data(), &index);
        if (c == -1) break;
        // optind already points past the word just read, so the word before it is the one to show.
        // With --link as the last word, optind is 2 of argc 2 and the message names --link.
        const std::string shown = optind - 1 < argc && optind >= 1 ? argv[optind - 1] : "";
        if (c == 'h') return {true, help()};
        if (c == ':') return {true, usage("option " + shown + " needs a value")};
        if (c == '?') return {true, usage("unknown option " + shown)};
        // optarg is null for options without a value, such as --list-variables, and a string must
        // not be built from a null pointer.
        const std::string v = optarg ? optarg : "";
        std::string e;
        if (c == kTranscript) {
            if (v.empty()) e = "--transcript takes a file name";
            common.transcript = v;
        } else if (c == kSet) {
            const size_t eq = v.find('=');
            // Only the shape is checked here: there must be a name before the equals sign. An
            // empty value passes, and the drive model decides about it in apply().
            if (eq == std::string::npos || eq == 0) e = "--set takes NAME=VALUE";
            common.sets.push_back(v);
        } else if (c == kRaw) {
            const size_t eq = v.find('=');
            // Unlike --set, an empty text after the equals sign is refused as well.
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) e = "--raw takes NAME=TEXT";
            common.raws.push_back(v);
        } else if (c == kRefuseConfig) {
            const size_t gt = v.find('>');
            size_t used = 0;
            const std::string number = gt == std::string::npos ? "" : v.substr(gt + 1);
            // `used` receives how many characters were read as a number. Comparing it with the
            // whole length refuses trailing text, so DIPEAK>5x is an error although it begins with
            // a number.
            const double limit = tunedeck::vbrt::CNumber(number, &used);
            if (gt == std::string::npos || gt == 0 || number.empty() || used != number.size())
                e = "--refuse-config takes NAME>VALUE";
            else
                common.refusals.emplace_back(v.substr(0, gt), limit);
        } else if (c == kIdn) {
            const size_t eq = v.find('=');
            char* end = nullptr;
            const std::string number = eq == std::string::npos ? "" : v.substr(0, eq);
            // The end pointer must stand at the closing zero, so 12x=5 is refused. A number too
            // large for long is clamped by strtol and then fails the test against 65535.
            const long idn = std::strtol(number.c_str(), &end, 10);
            if (number.empty() || *end != '\0' || idn < 1 || idn > 65535)
                e = "--idn takes N=VALUE, N from 1 to 65535";
            else
                common.idns.emplace_back(int(idn), v.substr(eq + 1));
        } else {
            e = own(c, v);
        }
        // The first error ends the reading. A bad entry may already be in `common` by then, which
        // does no harm because the caller returns at once with the verdict's code.
        if (!e.empty()) return {true, usage(e)};
    }
    // Because the scan stops at the first plain word, everything from there on is left over. In
    // "serial foo --drives 2" the word foo is reported and --drives is never read.
    if (optind < argc) return {true, usage(std::string("unexpected argument ") + argv[optind])};
    return {};
}

// Works only while the signals in the set are blocked in every thread, which main() arranges
// before any thread starts. Otherwise the default action could end the process before the cleanup
// after this call.
int waitForSignal(const sigset_t& set) {
    int sig = 0;
    sigwait(&set, &sig);
    return sig;
}

// A controller records every command it receives into the tool's transcript, each line
// after `prefix` (which names the controller when there are several).
std::shared_ptr<Transcript> controllerTranscript(const Common& common, const std::string& prefix) {
    // Without a prefix the shared log is used directly, with no forwarding step in between.
    if (prefix.empty()) return common.log;
    auto own = std::make_shared<Transcript>(1);
    own->setListener([log = common.log, prefix](const std::string& line) { log->record(prefix + line); });
    return own;
}

// The drives of a controller start from the chosen values.
std::string prepareAxes(ControllerCommands& commands, const Common& common) {
    for (const auto& axis : commands.axes()) {
        DriveModel* d = commands.drive(axis);
        // An axis for which the command set has no drive is passed over, so the drive presets
        // apply only where a drive exists.
        if (!d) continue;
        const std::string e = common.apply(*d);
        if (!e.empty()) return e;
    }
    // The parameters are handed to the command set once each and not axis by axis as the drive
    // values are. This loop also runs when there are no axes.
    for (const auto& [idn, value] : common.idns) {
        const std::string e = commands.presetIdn(idn, value);
        if (!e.empty()) return "--idn " + std::to_string(idn) + "=" + value + ": " + e;
    }
    return "";
}

// For failures other than a wrong command line, such as a port in use or a file that cannot be
// opened. The help text is left out so that the reason stays visible.
int fail(const std::string& error) {
    std::cerr << "tunedeck-sim: " << error << "\n";
    return 1;
}

// The variables a drive of `cfg` knows, one a line: name, range (or "text"), read-only; then
// its command words besides the variables, several a line.
void listVariables(const DriveConfig& cfg) {
    // A model is built only to be asked for its variables. It gets no presets, so --set and --raw
    // do not show in the listing.
    DriveModel drive(cfg);
    auto number = [](double v) { return tunedeck::vbrt::CFormat(v, 'g', 10); };
    std::cout << "variables (firmware " << cfg.firmware << ", family " << cfg.family << "):\n";
    for (const std::string& name : drive.variableNames()) {
        const auto info = drive.info(name);
        if (!info) continue;
        std::string line = "  " + name;
        // Pads to column 14 but keeps at least one blank: "  REMOTE" grows from 8 to 14
        // characters, while a name of 15 letters makes 17 and grows to 18.
        line.resize(std::max<size_t>(line.size() + 1, 14), ' ');
        line += info->kind == VarKind::Text ? "text" : number(info->min) + " to " + number(info->max);
        if (info->kind == VarKind::Float) line += " (decimal)";
        if (info->readOnly) line += ", read-only";
        std::cout << line << "\n";
    }
    std::cout << "commands:\n";
    std::string line = " ";
    for (const std::string& name : DriveModel::commandNames()) {
        // The extra 1 is the blank put before each name. The test comes before the name is added,
        // so a line is printed while it still fits within 78 columns.
        if (line.size() + 1 + name.size() > 78) {
            std::cout << line << "\n";
            line = " ";
        }
        line += " " + name;
    }
    // A fresh line holds one blank, so a length of 1 means that no name is waiting and no empty
    // line is printed.
    if (line.size() > 1) std::cout << line << "\n";
}

int serial(const std::vector<std::string>& args, const sigset_t& signals) {
    std::string link;
    int drives = 1;
    // Needed because the default of 1 cannot be told from a given --drives 1, and only a given
    // number is compared with the address list.
    bool drivesGiven = false;
    std::vector<int> addresses;  // empty: 0 to drives - 1
    int pace = 0;
    // Tells --pace 0, which asks for pacing at the rate the program set, from no --pace at all.
    // The rate alone is 0 in both cases.
    bool paced = false;
    bool list = false;
    int turnaround = 0, turnaroundMost = 0;
    // Zero cannot be given as N, since the option takes 2 to 1000, so a zero here means that
    // --busy was not used.
    int busyEvery = 0, busyLeast = 0, busyMost = 0;
    int seed = 1;
    DriveConfig cfg;
    Common common;
    const std::map<std::string, Feedback> feedbacks = {
        {"resolver", Feedback::Resolver}, {"encoder", Feedback::Encoder},
        {"sine", Feedback::SineEncoder},  {"endat", Feedback::EnDat},
        {"hiperface", Feedback::Hiperface}};
    const Verdict v = readOptions(
        args,
        {{"link", required_argument, nullptr, 'l'},
         {"drives", required_argument, nullptr, 'd'},
         {"addresses", required_argument, nullptr, 'a'},
         {"family", required_argument, nullptr, 'f'},
         {"firmware", required_argument, nullptr, 'w'},
         {"feedback", required_argument, nullptr, 'b'},
         {"pace", required_argument, nullptr, 'p'},
         {"turnaround", required_argument, nullptr, 't'},
         {"busy", required_argument, nullptr, 'B'},
         {"seed", required_argument, nullptr, 'S'},
         {"list-variables", no_argument, nullptr, 'L'}},
        common, [&](int c, const std::string& v) -> std::string {
            switch (c) {
            case 'L': list = true; return "";
            case 'l': link = v; return "";
            case 'd':
                drivesGiven = true;
                return wholeNumber(v, 1, 32, drives) ? "" : "--drives takes 1 to 32";
            case 'a': return addressList(v, addresses);
            case 'f': return wholeNumber(v, 1, 4, cfg.family) ? "" : "--family takes 1 to 4";
            case 'w':
                if (!firmwareText(v)) return "--firmware takes a text like 3.5.0 or 2.1.0A";
                cfg.firmware = v;
                return "";
            case 'p':
                // Two tests, because the allowed values have a gap: 0 is taken, 1 to 299 are
                // refused, and 300 to 115200 are taken.
                if (!wholeNumber(v, 0, 115200, pace) || (pace != 0 && pace < 300))
                    return "--pace takes 0 or a rate from 300 to 115200";
                paced = true;
                return "";
            case 't':
                return msRange(v, turnaround, turnaroundMost)
                           ? ""
                           : "--turnaround takes 0 to 10000 (milliseconds), or a range like 30-300";
            case 'B': {
                const size_t comma = v.find(',');
                // The first comma splits the text: 20,600-1500 gives one answer in 20 and 600 to
                // 1500 ms. As msRange reads the second part, 20,600 is also taken and sets both
                // limits to 600.
                if (comma == std::string::npos || !wholeNumber(v.substr(0, comma), 2, 1000, busyEvery) ||
                    !msRange(v.substr(comma + 1), busyLeast, busyMost))
                    return "--busy takes one answer in N (2 to 1000) and a time or range in milliseconds, like 20,600-1500";
                return "";
            }
            case 'S':
                return wholeNumber(v, 0, 2147483647, seed) ? "" : "--seed takes a whole number";
            case 'b': {
                auto it = feedbacks.find(v);
                if (it == feedbacks.end()) return "unknown feedback " + v;
                cfg.feedback = it->second;
                return "";
            }
            }
            return "unknown option";
        });
    if (v.done) return v.code;
    // readOptions accepts --idn for every command, so the serial command has to turn it down
    // itself.
    if (!common.idns.empty()) return usage("--idn needs SERCOS axes: a serial drive has no parameters");
    // Done after all options are read, so the order of --drives and --addresses does not matter.
    // --drives 2 with --addresses 1,2 agrees; --drives 3 with the same list is an error.
    if (!addresses.empty() && drivesGiven && static_cast<int>(addresses.size()) != drives)
        return usage("--addresses gives " + std::to_string(addresses.size()) + " address" +
                     (addresses.size() == 1 ? "" : "es") + " for --drives " + std::to_string(drives));
    // From here on only the address list counts. --drives 3 without a list becomes 0, 1 and 2.
    if (addresses.empty())
        for (int a = 0; a < drives; ++a) addresses.push_back(a);
    // Comes before the transcript is opened, so a mere listing touches no file and creates no
    // terminal.
    if (list) {
        listVariables(cfg);
        return 0;
    }
    if (const std::string e = common.open(); !e.empty()) return fail(e);

    SerialDriveSim::Options opts;
    // Empties whatever list the options start with, so the drives are exactly those added in the
    // loop below, one per address.
    opts.drives.clear();
    opts.log = common.log;
    opts.markStrays = true;
    opts.paceLine = paced;
    opts.paceBaud = pace;
    opts.turnaround = std::chrono::milliseconds(turnaround);
    opts.turnaroundMost = std::chrono::milliseconds(turnaroundMost);
    opts.busyEvery = busyEvery;
    opts.busyLeast = std::chrono::milliseconds(busyLeast);
    opts.busyMost = std::chrono::milliseconds(busyMost);
    opts.seed = static_cast<uint64_t>(seed);
    for (int a : addresses) {
        SerialDriveSetup s;
        // Every drive gets the same family, firmware and feedback; only the address differs.
        s.drive = cfg;
        s.drive.address = a;
        opts.drives.push_back(s);
    }
    try {
        // Inside the try block because problems in setting up the terminal may come as exceptions,
        // which become exit code 1.
        SerialDriveSim sim(opts);
        // The presets go in after the drives exist and before start(), so the host cannot meet a
        // drive that still lacks its chosen values. A refused preset counts as a wrong command
        // line and gives exit code 2.
        for (int a : sim.addresses())
            if (const std::string e = common.apply(sim.drive(a)); !e.empty()) return usage(e);
        if (!link.empty()) {
            std::string e = sim.link(link);
            if (!e.empty()) return fail(e);
        }
        sim.start();
        // endl flushes the line, so a script that reads the path through a pipe gets it at once.
        // It is printed after the link is made and the simulator started, and can therefore serve
        // as the sign that both are ready.
        std::cout << sim.slavePath() << std::endl;
        waitForSignal(signals);
        sim.stop();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

int cardCommand(const std::vector<std::string>& args, const sigset_t& signals) {
    std::string name;
    uint32_t size = 2048;
    ControllerSetup setup;
    Common common;
    const Verdict v = readOptions(
        args,
        withRingOptions({{"name", required_argument, nullptr, 'n'},
                         {"size", required_argument, nullptr, 's'},
                         {"axes", required_argument, nullptr, 'a'}}),
        common, [&](int c, const std::string& v) -> std::string {
            // Ring options are tried first. A returned text, even an empty one, ends the handling
            // here, and only a missing value lets the command's own switch look at the code.
            if (auto e = ringOption(c, v, setup)) return *e;
            switch (c) {
            case 'n':
                if (!tunedeck::kernel::SharedCard::validName(v))
                    return "--name takes 1 to 48 letters, digits, - and _";
                name = v;
                return "";
            case 's':
                if (v == "1k" || v == "1K") size = 1024;
                else if (v == "2k" || v == "2K") size = 2048;
                else return "--size takes 1k or 2k";
                return "";
            case 'a': return wholeNumber(v, 0, 16, setup.axes) ? "" : "--axes takes 0 to 16";
            }
            return "unknown option";
        });
    if (v.done) return v.code;
    // Only --name has no default. A name that was given has passed validName, so an empty one here
    // means that the option was missing.
    if (name.empty()) return usage("card needs --name");
    if (const std::string e = common.open(); !e.empty()) return fail(e);

    setup.transcript = common.log;
    auto commands = std::make_shared<ControllerCommands>(setup);
    // Done before the window is created, so a bad preset returns without leaving a shared window
    // behind.
    if (const std::string e = prepareAxes(*commands, common); !e.empty()) return usage(e);

    uint32_t status = 0;
    auto window = card::createSharedWindow(name, size, &status);
    if (!window) {
        std::cerr << "tunedeck-sim: cannot make the shared card window " << name << " (status 0x"
                  << std::hex << status << std::dec << ")\n";
        return 1;
    }
    // Once the window exists the function must not return early: errors set this code and fall
    // through to the removal at the end.
    int rc = 0;
    try {
        card::Config cfg;
        cfg.heartbeatPeriod = std::chrono::milliseconds(100); // the driver's watchdog looks each second
        card::SimCard sim(window, cfg);
        sim.setResponder(card::controllerResponder(commands));

        // The drives' motors move on in real time while the card runs.
        std::mutex m;
        std::condition_variable cv;
        bool stop = false;
        // The thread refers to local variables declared before it, so it has to be joined before
        // this block is left.
        std::thread ticker([&] {
            auto last = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lk(m);
            // wait_for returns the value of the condition, so the loop body runs on each timeout
            // of 10 ms and the loop ends as soon as stop is true.
            while (!cv.wait_for(lk, std::chrono::milliseconds(10), [&] { return stop; })) {
                const auto now = std::chrono::steady_clock::now();
                // Advances by the time really measured and not by a fixed 10 ms. If the thread
                // wakes after 13 ms the motors move on by 0.013 s, so late wake-ups do not add up
                // to an error.
                commands->advance(std::chrono::duration<double>(now - last).count());
                last = now;
            }
        });
        std::cout << "sim:" << name << std::endl;
        waitForSignal(signals);
        {
            std::lock_guard<std::mutex> g(m);
            // Set under the mutex that the thread holds while it tests the flag, so the two never
            // access it at the same time.
            stop = true;
        }
        cv.notify_all();
        // Destroying a thread that is still joinable would end the program, and the thread uses m,
        // cv and stop until it returns.
        ticker.join();
    } catch (const std::exception& e) {
        std::cerr << "tunedeck-sim: " << e.what() << "\n";
        rc = 1;
    }
    // The simulated card is already gone with the try block, so this gives up the function's own
    // hold on the window before its name is removed. Both steps also run after an exception.
    window.reset();
    tunedeck::kernel::SharedCard::unlink(name);
    return rc;
}

// Moves the drives' motors on in real time until stopped.
class ModelTicker {
public:
    // The lambda keeps its own shared pointer, so the command set stays alive as long as the
    // thread. The thread starts inside the constructor and needs no separate start call.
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
    // Sets the flag under the lock, wakes the thread and waits for it. An early return or an
    // exception in the commands therefore stops the ticker without further code.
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
    // Must stay the last member. Members are initialised in the order of their declaration, and
    // the thread uses the mutex, the condition variable and the flag as soon as it starts.
    std::thread thread_;
};

int serialController(const std::vector<std::string>& args, const sigset_t& signals) {
    std::string link;
    ControllerSetup setup;
    Common common;
    const Verdict v = readOptions(
        args,
        withRingOptions({{"link", required_argument, nullptr, 'l'}, {"axes", required_argument, nullptr, 'a'}}),
        common, [&](int c, const std::string& v) -> std::string {
            if (auto e = ringOption(c, v, setup)) return *e;
            switch (c) {
            case 'l': link = v; return "";
            case 'a': return wholeNumber(v, 0, 16, setup.axes) ? "" : "--axes takes 0 to 16";
            }
            return "unknown option";
        });
    if (v.done) return v.code;
    if (const std::string e = common.open(); !e.empty()) return fail(e);
    try {
        setup.transcript = common.log;
        auto commands = std::make_shared<ControllerCommands>(setup);
        // Runs before the terminal exists and before the ticker starts, so the presets are in
        // place when time begins to move.
        if (const std::string e = prepareAxes(*commands, common); !e.empty()) return usage(e);
        SimSerialController sim;
        sim.setResponder(commandSetResponder(commands, sim.sharedFirmware()));
        if (!link.empty()) {
            const std::string e = sim.link(link);
            if (!e.empty()) return fail(e);
        }
        // Declared after the simulator and the command set, so it is destroyed first on every way
        // out of the block and its thread has ended before they are released.
        ModelTicker ticker(commands);
        sim.start();
        std::cout << sim.slavePath() << std::endl;
        waitForSignal(signals);
        sim.stop();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

// The loopback address `first` advanced by `n` in its last byte, or nothing past .254.
std::string nthAddress(const std::string& first, int n) {
    // An empty result stands for both a text that is no IPv4 address and a step too far, so
    // callers can test for the two separately by asking for n = 0 first.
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
    // A reply number of 0 means that no reply is cut short; the option itself takes only 1 and up,
    // so 0 cannot be asked for.
    int port = 5001, count = 1, discoveryPort = 5002, replyDelay = 0, unfinishedReply = 0;
    ControllerSetup setup;
    // The controller's own version text, as the host's detection of this kind expects it.
    setup.version = "VELTRA SC Ethernet 3.1.4";
    Common common;
    const Verdict v = readOptions(
        args,
        withRingOptions({{"address", required_argument, nullptr, 'A'},
         {"port", required_argument, nullptr, 'p'},
         {"count", required_argument, nullptr, 'c'},
         {"name", required_argument, nullptr, 'n'},
         {"serial", required_argument, nullptr, 's'},
         {"axes", required_argument, nullptr, 'a'},
         {"discovery-port", required_argument, nullptr, 'D'},
         {"vlsc", no_argument, nullptr, 'V'},
         {"reply-delay", required_argument, nullptr, 'R'},
         {"unfinished-reply", required_argument, nullptr, 'U'}}),
        common, [&](int c, const std::string& v) -> std::string {
            if (auto e = ringOption(c, v, setup)) return *e;
            switch (c) {
            case 'V':
                setup.vlsc = true;
                // Changes together with the vlsc flag, so the version text and the kind of
                // controller always agree.
                setup.version = "VELTRA VLSC Ethernet 3.1.4";
                return "";
            case 'A': address = v; return "";
            case 'p': return wholeNumber(v, 0, 65535, port) ? "" : "--port takes 0 to 65535";
            case 'c': return wholeNumber(v, 1, 32, count) ? "" : "--count takes 1 to 32";
            case 'n':
                if (v.empty() || v.size() > 10) return "--name takes 1 to 10 characters";
                name = v;
                return "";
            case 's':
                if (v.empty() || v.size() > 12) return "--serial takes 1 to 12 characters";
                serial = v;
                return "";
            case 'a': return wholeNumber(v, 0, 16, setup.axes) ? "" : "--axes takes 0 to 16";
            case 'D':
                return wholeNumber(v, 0, 65535, discoveryPort) ? "" : "--discovery-port takes 0 to 65535";
            case 'R': return wholeNumber(v, 0, 60000, replyDelay) ? "" : "--reply-delay takes 0 to 60000";
            case 'U':
                return wholeNumber(v, 1, 1000000, unfinishedReply) ? "" : "--unfinished-reply takes 1 to 1000000";
            }
            return "unknown option";
        });
    if (v.done) return v.code;
    if (nthAddress(address, 0).empty()) return usage("--address takes an IPv4 address");
    // Testing the last address is enough, since the ones before it are smaller. Every later
    // nthAddress call therefore gives a real address.
    if (nthAddress(address, count - 1).empty()) return usage("--count runs past the address range");
    if (const std::string e = common.open(); !e.empty()) return fail(e);
    try {
        // The drives first: a bad --set is a usage error before anything listens.
        std::vector<std::shared_ptr<ControllerCommands>> sets;
        for (int n = 0; n < count; ++n) {
            // Each answers "?sys.name" and "?sys.serialnumber" as its discovery reply says.
            ControllerSetup own = setup;
            // Numbered from 1 and only when there are several: with the defaults and two
            // controllers the names are SIMCTL1 and SIMCTL2, the serials SIM0001-1 and SIM0001-2.
            // A single controller keeps the name and serial as given.
            own.name = count > 1 ? name + std::to_string(n + 1) : name;
            own.serialNumber = count > 1 ? serial + "-" + std::to_string(n + 1) : serial;
            // With several controllers each transcript line names its controller too.
            own.transcript = controllerTranscript(common, count > 1 ? nthAddress(address, n) + " " : "");
            auto commands = std::make_shared<ControllerCommands>(own);
            if (const std::string e = prepareAxes(*commands, common); !e.empty()) return usage(e);
            sets.push_back(commands);
        }
        // Together with the tickers below, this owns what is running. When the function returns
        // early because a port is taken, the vectors stop and release the controllers made so far.
        std::vector<std::unique_ptr<SimController>> controllers;
        std::vector<std::unique_ptr<ModelTicker>> tickers;
        SimRbootp discovery("127.0.0.1", static_cast<uint16_t>(discoveryPort));
        // A port of 0 after construction means that nothing is listening. Otherwise port() gives
        // the port really in use, which matters when a free one was asked for.
        if (discovery.port() == 0)
            return fail("cannot listen for discovery on UDP 127.0.0.1:" + std::to_string(discoveryPort) +
                        " (is the port in use?)");
        std::vector<std::string> lines;
        for (int n = 0; n < count; ++n) {
            const std::string at = nthAddress(address, n);
            // Position n ties together the address, the command set and the controller, so both
            // loops have to count in the same order.
            const auto& commands = sets[static_cast<size_t>(n)];
            auto c = std::make_unique<SimController>(at, static_cast<uint16_t>(port));
            // The same sign of failure as for discovery. With --port 0 each controller reports a
            // free port of its own, so 0 here still means failure.
            if (c->port() == 0)
                return fail("cannot listen on TCP " + at + ":" + std::to_string(port) + " (is the port in use?)");
            c->setResponder(commandSetResponder(commands, c->sharedFirmware()));
            c->setFaults({.replyDelay = std::chrono::milliseconds(replyDelay),
                          .unfinishedReply = static_cast<size_t>(unfinishedReply)});
            tickers.push_back(std::make_unique<ModelTicker>(commands));
            SimRbootpDevice device;
            // Read back from the command set and not rebuilt from the options, so discovery and a
            // direct query of the controller cannot drift apart.
            device.name = *commands->variable("sys.name");
            device.serial = *commands->variable("sys.serialnumber");
            device.address = at;
            device.keepsAddress = true;
            discovery.addDevice(device);
            // Takes the port from the controller and not from the option, because with --port 0
            // only the controller knows which one it got.
            lines.push_back(device.name + " " + device.serial + " " + at + ":" + std::to_string(c->port()));
            // Has to come last in the loop: after the move c is empty, and the line above still
            // needs its port.
            controllers.push_back(std::move(c));
        }
        // Printed once every controller listens, so a reader never meets a half-started set.
        for (const auto& l : lines) std::cout << l << "\n";
        // Also the last line of the listing, and its endl flushes all the lines before it, so a
        // script can read up to this one and then connect.
        std::cout << "discovery 127.0.0.1:" << discovery.port() << std::endl;
        waitForSignal(signals);
    } catch (const std::exception& e) {
        return fail(e.what());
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
    // Has to stay ahead of every call that may start a thread. A thread started before it would
    // have the signals unblocked, and SIGINT could then end the process there without the links
    // and windows being removed.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (argc < 2) return usage("a command is needed");
    std::string cmd = argv[1];
    // Leaves out the program's name and the command word. readOptions puts a name of its own in
    // front again for getopt_long.
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "serial") return serial(args, signals);
    if (cmd == "card") return cardCommand(args, signals);
    if (cmd == "serialctl") return serialController(args, signals);
    if (cmd == "controller") return ethernetController(args, signals);
    // Handled here because readOptions, which knows --help for the single commands, is not reached
    // without a command word.
    if (cmd == "-h" || cmd == "--help" || cmd == "help") return help();
    return usage("unknown command " + cmd);
}
