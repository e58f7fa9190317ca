#include "sim/controller_commands.h"

#include "platform/clock.h"
#include "platform/vbrt.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tunedeck::sim {

using Texts = ControllerCommands::Texts;

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool sameWord(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

// True when `s` begins with `word` in any case; the rest goes to `rest`.
bool startsWith(const std::string& s, const std::string& word, std::string& rest) {
    if (s.size() < word.size() || upper(s.substr(0, word.size())) != upper(word)) return false;
    rest = s.substr(word.size());
    return true;
}

// A keyword followed by a blank (or the end).
bool keyword(const std::string& s, const std::string& word, std::string& rest) {
    if (!startsWith(s, word, rest)) return false;
    if (!rest.empty() && !std::isspace(static_cast<unsigned char>(rest[0]))) return false;
    rest = trim(rest);
    return true;
}

bool variableName(const std::string& n) {
    if (n.empty()) return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
    return true;
}

// A whole decimal number (sign allowed), nothing else.
std::optional<long> wholeNumber(const std::string& text) {
    const std::string s = trim(text);
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == s.c_str()) return std::nullopt;
    return v;
}

// A whole number as the controller's expressions give it: numbers (decimal, or hexadecimal
// after "0x") and controller variables joined by "+" and "-" ("p+239" once "p=0x8000" ran).
std::optional<long> expressionValue(const std::string& text, const std::map<std::string, std::string>& vars,
                                    int depth = 0) {
    const std::string s = trim(text);
    if (s.empty() || depth > 4) return std::nullopt;
    long total = 0;
    size_t i = 0;
    int sign = 1;
    bool term = false;
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (!term && (c == '+' || c == '-')) {
            if (c == '-') sign = -sign;
            ++i;
        } else if (term && (c == '+' || c == '-')) {
            term = false;
            sign = c == '-' ? -1 : 1;
            ++i;
        } else if (term) {
            return std::nullopt;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            const bool hex = c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X');
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(s.c_str() + i + (hex ? 2 : 0), &end, hex ? 16 : 10);
            if (errno != 0 || end == s.c_str() + i + (hex ? 2 : 0)) return std::nullopt;
            total += sign * v;
            i = static_cast<size_t>(end - s.c_str());
            term = true;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t e = i;
            while (e < s.size() && (std::isalnum(static_cast<unsigned char>(s[e])) || s[e] == '_' || s[e] == '.')) ++e;
            const auto it = vars.find(upper(s.substr(i, e - i)));
            if (it == vars.end()) return std::nullopt;
            const auto v = expressionValue(it->second, vars, depth + 1);
            if (!v) return std::nullopt;
            total += sign * *v;
            i = e;
            term = true;
        } else {
            return std::nullopt;
        }
    }
    if (!term) return std::nullopt;
    return total;
}

// A decimal number, nothing else.
std::optional<double> numberOf(const std::string& text) {
    const std::string s = trim(text);
    if (s.empty()) return std::nullopt;
    size_t used = 0;
    const double v = tunedeck::vbrt::CNumber(s, &used);
    if (used == 0 || used != s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string numberText(double v, int digits = 15) {
    const std::string s = std::fabs(v) < 1e15 && v == std::round(v) ? tunedeck::vbrt::CFormat(v, 'f', 0)
                                                                     : tunedeck::vbrt::CFormat(v, 'g', digits);
    return s == "-0" ? "0" : s;
}

ControllerText error(ControllerError e) { return {'E', ControllerCommands::errorText(e)}; }

// A drive's refusal "E02 Value Out of Range" as the controller reports it.
ControllerText driveError(const std::string& e) {
    if (e.size() > 4 && e[0] == 'E' && std::isdigit(static_cast<unsigned char>(e[1])) &&
        std::isdigit(static_cast<unsigned char>(e[2])) && e[3] == ' ')
        return {'E', "Error " + std::to_string(std::atoi(e.substr(1, 2).c_str())) + ": " + e.substr(4)};
    return {'E', "Error " + std::to_string(static_cast<int>(ControllerError::UnknownCommand)) + ": " + e};
}

// "Key=value" at the front of `s` (key in any case): the value runs to the next blank (or to
// the end when `toEnd`); `s` keeps what follows.
bool field(std::string& s, const std::string& key, bool toEnd, std::string& value) {
    std::string rest;
    if (!startsWith(s, key + "=", rest)) return false;
    if (toEnd) {
        value = trim(rest);
        s.clear();
        return true;
    }
    const size_t end = rest.find_first_of(" \t");
    value = rest.substr(0, end);
    s = end == std::string::npos ? std::string() : trim(rest.substr(end));
    return !value.empty();
}

// The arguments of "(a, b, c)": the texts between the commas, trimmed.
std::optional<std::vector<std::string>> arguments(const std::string& text, size_t count) {
    const std::string s = trim(text);
    if (s.size() < 2 || s.front() != '(' || s.back() != ')') return std::nullopt;
    std::vector<std::string> out;
    size_t from = 1;
    for (;;) {
        const size_t comma = s.find(',', from);
        const size_t end = comma == std::string::npos ? s.size() - 1 : comma;
        out.push_back(trim(s.substr(from, end - from)));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (out.size() != count) return std::nullopt;
    return out;
}

// ---- units: a SERCOS drive keeps some variables in other units than a serial drive ----
// The factor from the serial value to the SERCOS one: fixed, or a ratio of two current
// ratings as the controller gives them in IDNs 110, 109 and 111 (0.001 A), taken in single
// precision as the host program takes it.
struct UnitRow {
    const char* name;
    double fixed;
    const char* numerator;
    const char* denominator;
};
const UnitRow kUnits[] = {
    {"I", 0, "DIPEAK", "MIPEAK"},    {"ILIM", 0, "DIPEAK", "MICONT"},  {"MIPEAK", 100, nullptr, nullptr},
    {"DIPEAK", 100, nullptr, nullptr}, {"MICONT", 100, nullptr, nullptr}, {"DICONT", 100, nullptr, nullptr},
    {"MSPEED", 10000, nullptr, nullptr}, {"ICONT", 0, "DIPEAK", "MICONT"}, {"MENCRES", 4, nullptr, nullptr},
    {"RDRES", 1, nullptr, nullptr},  {"XENCRES", 4, nullptr, nullptr}, {"DEC", -1, nullptr, nullptr},
    {"IFRIC", 0, "DIPEAK", "MICONT"}, {"IGRAV", 0, "DIPEAK", "MICONT"}, {"ENCOUT", 4, nullptr, nullptr},
    {"ILIM2", 0, "DIPEAK", "MICONT"}, {"DECSTOP", 1000, nullptr, nullptr},
};

// A current rating in the controller's units (0.001 A): the drive's 0.1 A value times 100.
long ratingMilliamps(DriveModel& d, const char* name) {
    return std::lround(d.number(name).value_or(0) * 100);
}

double unitFactor(DriveModel& d, const std::string& name) {
    const std::string up = upper(name);
    for (const auto& row : kUnits) {
        if (up != row.name) continue;
        if (row.fixed != 0) return row.fixed;
        const long a = ratingMilliamps(d, row.numerator), b = ratingMilliamps(d, row.denominator);
        return b == 0 ? 0.0 : static_cast<double>(static_cast<float>(static_cast<double>(a) / static_cast<double>(b)));
    }
    return 0;
}

// The serial value's text in SERCOS units. The host divides by the factor and keeps the
// whole part, so an inexact product is written a hair above the serial value's multiple.
std::string toSercos(DriveModel& d, const std::string& name, const std::string& text) {
    const double f = unitFactor(d, name);
    const auto v = numberOf(text);
    if (f == 0 || !v) return text;
    const double exact = *v * f;
    if (*v != std::round(*v) || (std::fabs(exact) < 1e15 && exact == std::round(exact))) return numberText(exact);
    return numberText((*v + 1e-6) * f);
}

// What a controller reports for a drive variable of another form: the DIP switches as one
// number (switch 1 = bit 0) instead of the drive's digits, the address times 257 (the
// address in both bytes of a word).
std::string controllerForm(const std::string& name, const std::string& text) {
    const std::string up = upper(name);
    if (up == "DIP") {
        long bits = 0;
        for (char c : text)
            if (c == '0' || c == '1') bits = bits * 2 + (c == '1');
        return std::to_string(bits);
    }
    if (up == "ADDR") {
        if (const auto v = wholeNumber(text)) return std::to_string(*v * 257);
    }
    return text;
}

// A SERCOS value's text in serial units; a whole-number variable is rounded to the nearest.
std::string fromSercos(DriveModel& d, const std::string& name, const std::string& text) {
    const double f = unitFactor(d, name);
    const auto v = numberOf(text);
    if (f == 0 || !v) return text;
    const double serial = *v / f;
    const auto info = d.info(name);
    if (info && info->kind == VarKind::Int) return numberText(std::round(serial));
    return numberText(serial, 10);
}

// ---- axis properties ----
enum class PropKind {
    Stored,   // kept by the controller
    ReadOnly, // kept, not writable
    Enable,   // kept; a write enables or disables the drive
    Active,   // the drive's enable state, read only
    Drive,    // a drive variable, read only
};
struct PropRow {
    const char* name;
    const char* alias;
    const char* initial;
    PropKind kind;
    const char* variable;
};
const PropRow kProperties[] = {
    {"enable", nullptr, "0", PropKind::Enable, nullptr},
    {"en", nullptr, "0", PropKind::Active, nullptr},
    {"driveon", nullptr, "1", PropKind::Stored, nullptr},
    {"driveenable", nullptr, "1", PropKind::Stored, nullptr},
    {"haltrestart", nullptr, "1", PropKind::Stored, nullptr},
    {"dadd", nullptr, "", PropKind::Stored, nullptr},
    {"simulated", nullptr, "0", PropKind::Stored, nullptr},
    {"motiontype", nullptr, "0", PropKind::Stored, nullptr},
    {"followingmode", nullptr, "0", PropKind::Stored, nullptr},
    {"slave", nullptr, "0", PropKind::Stored, nullptr},
    {"mastersource", nullptr, "0", PropKind::Stored, nullptr},
    {"pmin", nullptr, "-1000000000", PropKind::Stored, nullptr},
    {"pmax", nullptr, "1000000000", PropKind::Stored, nullptr},
    {"pminen", nullptr, "0", PropKind::Stored, nullptr},
    {"pmaxen", nullptr, "0", PropKind::Stored, nullptr},
    {"pemax", nullptr, "1000", PropKind::Stored, nullptr},
    {"acceleration", "acc", "10000", PropKind::Stored, nullptr},
    {"deceleration", "dec", "10000", PropKind::Stored, nullptr},
    {"amax", nullptr, "100000", PropKind::Stored, nullptr},
    {"decelmax", "dmax", "100000", PropKind::Stored, nullptr},
    {"jerk", nullptr, "0", PropKind::Stored, nullptr},
    {"jerkmax", "jmax", "0", PropKind::Stored, nullptr},
    {"smooth", nullptr, "0", PropKind::Stored, nullptr},
    {"afac", nullptr, "1", PropKind::Stored, nullptr},
    {"vfac", nullptr, "1", PropKind::Stored, nullptr},
    {"pfac", nullptr, "1", PropKind::Stored, nullptr},
    {"vord", "velocityoverride", "100", PropKind::Stored, nullptr},
    {"vmax", nullptr, "6000", PropKind::Stored, nullptr},
    {"vospd", nullptr, "6600", PropKind::Stored, nullptr},
    {"vcruise", nullptr, "1000", PropKind::Stored, nullptr},
    {"vlim", nullptr, "6000", PropKind::Stored, nullptr},
    {"pesettle", nullptr, "100", PropKind::Stored, nullptr},
    {"timesettle", nullptr, "0", PropKind::Stored, nullptr},
    {"timesettlemax", nullptr, "1000", PropKind::Stored, nullptr},
    {"gearratio", nullptr, "1", PropKind::Stored, nullptr},
    {"pfb", nullptr, "0", PropKind::Drive, "PFB"},
    {"pcmd", nullptr, "0", PropKind::Drive, "PCMD"},
    {"pe", nullptr, "0", PropKind::Drive, "PE"},
    {"vel", nullptr, "0", PropKind::Drive, "V"},
};

const PropRow* property(const std::string& name) {
    const std::string l = lower(trim(name));
    for (const auto& row : kProperties)
        if (l == row.name || (row.alias && l == row.alias)) return &row;
    return nullptr;
}

// ---- system values: name, start value, read only ----
struct SystemRow {
    const char* name;
    const char* initial;
    bool readOnly;
};
const SystemRow kSystem[] = {
    {"SYSTEM.ENABLE", "1", false},       {"SYSTEM.MOTION", "1", false},
    {"SYSTEM.CLOCK", "0", false},        {"SYSTEM.VELOCITYOVERRIDE", "100", false},
    {"SERCOS.PHASE", "4", false},
    {"SERCOS.BAUDRATE", "4", false},     {"SERCOS.BRAT", "4", false},
    {"SERCOS.CTIM", "1000", false},      {"SERCOS.SCAN", "32", false},
    {"SYS.CONMODE", "0", false},         {"SYS.NAME", "SIMCTL", false},
    {"SYS.PRINTMODE", "0", false},       {"SYS.SERIALNUMBER", "SIM0001", true},
    {"VERSION", "Firmware= 3.20 SIM", true},
    {"SYS.DIN.1", "1", true},
};

// A system value's other name: the short one reads and writes the long one.
std::string systemName(const std::string& upperName) {
    return upperName == "SYSTEM.VORD" ? "SYSTEM.VELOCITYOVERRIDE" : upperName;
}

bool readOnlySystemValue(const std::string& upperName) {
    if (upperName == "VER" || upperName == "AXISLIST" || upperName == "SYSTEM.NUMBERAXES" ||
        upperName == "SERCOS.NUMBERAXES")
        return true;
    for (const auto& row : kSystem)
        if (upperName == row.name) return row.readOnly;
    return false;
}

// ---- IDNs ----
// A parameter of the drive: a drive variable (in SERCOS units: times `scale`), or kept by the
// controller. The ones not listed exist too, kept, starting at 0.
struct IdnRow {
    int idn;
    const char* name;
    const char* variable; // nullptr: kept
    double scale;
    bool text;
    const char* initial;
};
const IdnRow kIdns[] = {
    {2, "SERCOS cycle time", nullptr, 0, false, "0"},
    {11, "Class 1 diagnostic", nullptr, 0, false, "0"},
    {12, "Class 2 diagnostic", nullptr, 0, false, "0"},
    {13, "Class 3 diagnostic", nullptr, 0, false, "0"},
    {14, "Interface status", nullptr, 0, false, "0"},
    {30, "Manufacturer version", nullptr, 0, true, ""},
    {91, "Bipolar velocity limit", "VMAX", 1, false, "0"},
    {95, "Diagnostic message", nullptr, 0, true, ""},
    {109, "Motor peak current", "MIPEAK", 100, false, "0"},
    {110, "Amplifier peak current", "DIPEAK", 100, false, "0"},
    {111, "Motor continuous stall current", "MICONT", 100, false, "0"},
    {112, "Amplifier rated current", "DICONT", 100, false, "0"},
    {129, "Manufacturer class 1 diagnostic", nullptr, 0, false, "0"},
    {141, "Motor type", nullptr, 0, true, "SIM MOTOR"},
    {181, "Manufacturer class 2 diagnostic", nullptr, 0, false, "0"},
    {182, "Manufacturer class 3 diagnostic", nullptr, 0, false, "0"},
    {32805, "Motor encoder type", "MENCTYPE", 1, false, "0"},
    {32813, "Index zero", "IZERO", 1, false, "0"},
    {32835, "Feedback type", nullptr, 0, false, "0"},
    {32840, "Foldback mode", "FOLDMODE", 1, false, "0"},
    {32841, "Foldback time", "FOLDTIME", 1, false, "0"},
    // The step test's values are the drive's own, range-checked as the drive checks them.
    {32948, "Step velocity 1", "STEPVELOCITY1", 1, false, "100"},
    {32949, "Step duration 1", "STEPDURATION1", 1, false, "500"},
    {32950, "Step velocity 2", "STEPVELOCITY2", 1, false, "-100"},
    {32951, "Step duration 2", "STEPDURATION2", 1, false, "500"},
    // The auto-tune's values: bandwidth, direction and speed.
    {32953, "Tune bandwidth", "TUNEBW", 1, false, "50"},
    {32954, "Tune direction", "TUNEROTDIR", 1, false, "0"},
    {32955, "Tune velocity", "TUNEVELOCITY", 1, false, "1000"},
    {32999, "Motor foldback disable", "MFOLDDIS", 1, false, "0"},
    {33000, "Motor foldback delay", "MFOLDD", 1, false, "0"},
    {33001, "Motor foldback recovery", "MFOLDR", 1, false, "0"},
    {33002, "Motor foldback time constant", "MFOLDT", 1, false, "0"},
    // The feedback set-up: the drive's own variables.
    {32803, "Hall inversion mask", "MHINV", 1, false, "0"},
    {32812, "Motor feedback direction", "MFBDIR", 1, false, "0"},
    {32823, "Position feedback offset", "PFBOFF", 1, false, "0"},
    {32825, "Zero mode", "ZERO", 1, false, "0"},
    {32827, "Encoder start current", "IENCSTART", 1, false, "0"},
    {32994, "Sine initialisation status", "SININITST", 1, false, "0"},
    {32995, "Sine encoder parameters", "SINPARAM", 1, true, ""},
    {33004, "Encoder initialisation mode", "INITMODE", 1, false, "0"},
    {33014, "Absolute position mode", "ABSPOSMOD", 1, false, "0"},
    // The drive's fault history and run time as texts (the first product IDNs after 32768).
    {33007, "Fault history", nullptr, 0, true, ""},
    {33008, "Run time", nullptr, 0, true, ""},
    {32916, "Digital output trigger level", "O1TRIG", 1, false, "0"},
    {32917, "Digital output reset level", "O1RST", 1, false, "0"},
};

// The position polarity parameter: bit 0 is the drive's travel direction (DIR), bit 4 its
// position limit function (PLIM not 0); the other bits are kept as written.
constexpr int kPolarityIdn = 55;
constexpr long kPolarityDirBit = 0x1, kPolarityLimitBit = 0x10;
// The bipolar torque limit: its maximum is the application peak IMAX, in SERCOS current units
// (relative to the motor's continuous current).
constexpr int kTorqueLimitIdn = 92;

// The bipolar velocity limit: its maximum is the drive's maximum speed VMAX.
constexpr int kVelocityLimitIdn = 91;

const IdnRow* idnRow(int idn) {
    for (const auto& row : kIdns)
        if (row.idn == idn) return &row;
    return nullptr;
}

} // namespace

// ---- the axis ----
struct ControllerCommands::Axis {
    std::string name;
    int address = 0;
    std::unique_ptr<DriveModel> drive;
    bool stopped = false;
    std::map<std::string, std::string> properties; // by the property's table name
    std::map<int, std::string> idns;              // kept parameters (operation data)
    struct Procedure {
        int state = procedure_state::Idle;
        int pollsLeft = 0;
        ProcedureEnd end = ProcedureEnd::Done;
    };
    std::map<int, Procedure> procedures;
};

namespace {

using Axis = ControllerCommands::Axis;

// ---- procedures: what the drive does when one starts, ends or is cancelled ----
struct ProcedureRow {
    int idn;
    const char* name;
    std::function<std::string(Axis&)> start;  // error text of the drive, empty when taken
    std::function<void(Axis&)> done;
    std::function<void(Axis&)> cancel;
};

std::string idnText(Axis& a, int idn) {
    auto it = a.idns.find(idn);
    return it == a.idns.end() ? "0" : it->second;
}

// ---- the drive's recorder behind IDNs 32957 to 32969 ----
// Channels and triggers by the index the scope writes; the channel list's "01" is output O1.
const char* const kRecChannels[] = {"IA",  "IC",  "V",     "PRD", "ICMD", "VCMD",    "I",
                                    "ANIN", "IN1", "IN2",  "IN3", "INPOS", "PE",     "PEXT",
                                    "VEXT", "STOPPED", "O1", "PCMD", "PFB"};
const char* const kRecTriggers[] = {"PRD", "IA", "IC", "V", "ICMD", "VCMD", "IMM", "PCMD", "PFB"};

long idnNumber(Axis& a, int idn) { return std::lround(tunedeck::vbrt::CNumber(idnText(a, idn))); }

std::string armRecorder(Axis& a) {
    std::string record = "RECORD " + std::to_string(std::max(1L, idnNumber(a, 32957) / 500)) + " " +
                         std::to_string(idnNumber(a, 32958));
    for (int idn : {32959, 32960, 32961}) {
        long c = idnNumber(a, idn);
        if (c >= 0 && c < 19) record += std::string(" \"") + kRecChannels[c];
    }
    Reply r = a.drive->command(record);
    if (!r.ok()) return r.error;
    long t = idnNumber(a, 32962);
    std::string trig = t >= 0 && t < 9 ? kRecTriggers[t] : "IMM";
    r = a.drive->command("RECTRIG \"" + trig + " " + (trig == "IMM" ? "0" : idnText(a, 32963)) + " " +
                         idnText(a, 32965) + " " + (idnNumber(a, 32964) ? "1" : "0"));
    return r.error;
}

// The recording's value rows and channel count, from the drive's GET.
std::vector<std::vector<std::string>> recordedRows(Axis& a, size_t& channels) {
    std::vector<std::vector<std::string>> rows;
    Reply r = a.drive->command("GET");
    channels = 0;
    if (!r.ok() || r.lines.size() < 3) return rows;
    channels = static_cast<size_t>(std::count(r.lines[2].begin(), r.lines[2].end(), ',') + 1);
    for (size_t k = 3; k < r.lines.size(); ++k) {
        std::vector<std::string> f;
        std::string cell;
        for (char ch : r.lines[k] + ",") {
            if (ch == ',') {
                f.push_back(cell);
                cell.clear();
            } else {
                cell += ch;
            }
        }
        rows.push_back(f);
    }
    return rows;
}

// 32967: bit 0..2 channels held, &H40 armed, &H80 recording. 32969: 48 values of the channel
// and place that 32968 names (channel A at 0, B at 4096, C at 8192), each followed by a blank.
std::string recorderParameter(Axis& a, int idn) {
    size_t channels = 0;
    if (idn == 32967) {
        if (a.drive->number("RECDONE").value_or(0) != 0) {
            recordedRows(a, channels);
            return std::to_string((1 << std::min<size_t>(channels, 3)) - 1);
        }
        if (a.drive->number("RECING").value_or(0) != 0) return "128";
        return a.drive->number("RECRDY").value_or(1) == 0 ? "64" : "0";
    }
    auto rows = recordedRows(a, channels);
    const long index = idnNumber(a, 32968);
    const size_t channel = static_cast<size_t>(index / 4096), first = static_cast<size_t>(index % 4096);
    std::string block;
    for (size_t k = first; k < rows.size() && k < first + 48 && channel < channels; ++k)
        block += rows[k][channel] + " ";
    return block;
}

// ---- the diagnostic words from the drive's state ----
// The drive's present fault (its last fault while DRIVEOK reads 0): the bit of the class 1
// word (IDN 11) and of the manufacturer's class 1 word (IDN 129) it sets; every fault also
// sets bit 15 of the class 1 word.
struct FaultBitRow {
    FaultCode code;
    int c1d;   // -1: none
    int mc1d;  // -1: none
};
const FaultBitRow kFaultBits[] = {
    {FaultCode::DriveOverTemperature, 1, -1}, {FaultCode::OverVoltage, 8, -1},
    {FaultCode::FeedbackLoss, 5, -1},         {FaultCode::UnderVoltage, 9, -1},
    {FaultCode::MotorOverTemperature, 2, -1}, {FaultCode::OverSpeed, -1, 9},
    {FaultCode::EepromFault, -1, 0},          {FaultCode::OverCurrent, 7, -1},
    {FaultCode::PositionDeviation, 11, -1},
};

long diagnosticBits(Axis& a, int idn, const std::map<std::string, std::string>& vars) {
    DriveModel& d = *a.drive;
    auto on = [&d](const char* name) { return d.number(name).value_or(0) != 0; };
    const bool faulted = d.number("DRIVEOK").value_or(1) == 0;
    const long fault = faulted ? std::atol(d.get("ERR").value_or("0").c_str()) : 0;
    auto faultBit = [fault](bool manufacturer) {
        for (const auto& row : kFaultBits)
            if (static_cast<long>(row.code) == fault) {
                const int bit = manufacturer ? row.mc1d : row.c1d;
                return bit < 0 ? 0L : 1L << bit;
            }
        return 0L;
    };
    // Hardware limit switches, and switches that are disabled.
    const long mc2d = (on("CWLIM") ? 0x1 : 0) | (on("CCWLIM") ? 0x2 : 0) | (on("LIMDIS") ? 0xC : 0);
    switch (idn) {
    case 11: return faulted ? (faultBit(false) | 0x8000) : 0;
    case 12: return mc2d != 0 ? 0x8000 : 0;
    case 13: {
        long bits = std::fabs(d.number("V").value_or(0)) < 1 ? 0x2 : 0;
        if (on("INPOS")) bits |= 0x40;
        return bits;
    }
    case 14: {
        // The communication phase of the ring.
        const auto it = vars.find("SERCOS.PHASE");
        return it == vars.end() ? 0 : std::atol(it->second.c_str()) & 0x7;
    }
    case 129: return faultBit(true);
    case 181: return mc2d;
    default: return 0;
    }
}

const std::vector<ProcedureRow>& procedures() {
    static const std::vector<ProcedureRow> rows = {
        {99, "Reset class 1 diagnostic", nullptr,
         [](Axis& a) {
             a.drive->command("DIS");
             a.idns[11] = "0";
             a.idns[129] = "0";
         },
         nullptr},
        {264, "Backup working memory", nullptr, [](Axis& a) { a.drive->command("SAVE"); }, nullptr},
        // The two-speed test motion of IDNs 32948 to 32951 (the drive's step values).
        {32952, "Step motion",
         [](Axis& a) {
             Reply r = a.drive->command("STEP");
             return r.error;
         },
         nullptr, [](Axis& a) { a.drive->command("STOP"); }},
        // The drive tunes with the values of IDNs 32953 to 32955 when the procedure ends.
        {32956, "Auto-tune", nullptr, [](Axis& a) { a.drive->command("TUNE"); }, nullptr},
        // The encoder start, the marker search and the sine encoder's initialisation.
        {32828, "Encoder start", [](Axis& a) { return a.drive->command("ENCSTART").error; }, nullptr, nullptr},
        {32830, "Encoder initialisation", [](Axis& a) { return a.drive->command("ENCINIT").error; }, nullptr,
         nullptr},
        {32993, "Sine encoder initialisation", [](Axis& a) { return a.drive->command("SININIT").error; }, nullptr,
         nullptr},
        // The drive's recorder, set up by IDNs 32957 to 32965.
        {32966, "Recorder", [](Axis& a) { return armRecorder(a); }, nullptr,
         [](Axis& a) { a.drive->command("RECOFF"); }},
        // The drive's fault history is emptied as the procedure starts.
        {33009, "Clear fault history", [](Axis& a) { return a.drive->command("FLTCLR").error; }, nullptr, nullptr},
        // The advanced pole-placement compensator takes new vectors.
        {32873, "Pole-placement refresh", [](Axis& a) { return a.drive->command("REFRESH").error; }, nullptr,
         nullptr},
    };
    return rows;
}

const ProcedureRow* procedureRow(int idn) {
    for (const auto& row : procedures())
        if (row.idn == idn) return &row;
    return nullptr;
}

// ---- motion commands: the controller's forms as the drive's own ----
// "JOG <speed> [TimeJog=t] [ACCELERATION=a] [DECELERATION=d]", "MOVE <pos> VCRUISE=<v> ABS=0|1
// [...]", "HOME", "step" (VLSC: the step values kept as controller variables). Blanks after
// "=" are allowed. Gives the drive's command, or an empty text for a syntax error;
// acceleration and deceleration clauses go to `profile`.
struct Motion {
    std::string driveCommand;
    std::map<std::string, std::string> profile;
};

std::vector<std::string> motionWords(const std::string& args) {
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        joined += args[i];
        if (args[i] == '=')
            while (i + 1 < args.size() && std::isspace(static_cast<unsigned char>(args[i + 1]))) ++i;
    }
    std::vector<std::string> words;
    std::string w;
    for (char c : joined) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) words.push_back(w);
    return words;
}

// Splits "KEY=value" clauses into `clauses` (upper-case keys); false on anything else.
bool clauses(const std::vector<std::string>& words, size_t from, std::map<std::string, std::string>& out) {
    for (size_t i = from; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == words[i].size()) return false;
        if (!numberOf(words[i].substr(eq + 1))) return false;
        out[upper(words[i].substr(0, eq))] = words[i].substr(eq + 1);
    }
    return true;
}

using MotionParser = std::optional<Motion> (*)(const std::vector<std::string>&);

std::optional<Motion> profileOf(std::map<std::string, std::string>& c, Motion m) {
    for (const char* key : {"ACCELERATION", "DECELERATION"}) {
        auto it = c.find(key);
        if (it == c.end()) continue;
        m.profile[lower(key)] = it->second;
        c.erase(it);
    }
    if (!c.empty()) return std::nullopt; // a clause this command does not take
    return m;
}

std::optional<Motion> jogMotion(const std::vector<std::string>& w) {
    std::map<std::string, std::string> c;
    if (w.size() < 2 || !numberOf(w[1]) || !clauses(w, 2, c)) return std::nullopt;
    Motion m;
    m.driveCommand = "J " + w[1];
    if (auto t = c.find("TIMEJOG"); t != c.end()) {
        m.driveCommand += " " + t->second;
        c.erase(t);
    }
    return profileOf(c, m);
}

std::optional<Motion> moveMotion(const std::vector<std::string>& w) {
    std::map<std::string, std::string> c;
    if (w.size() < 2 || !numberOf(w[1]) || !clauses(w, 2, c)) return std::nullopt;
    auto v = c.find("VCRUISE");
    if (v == c.end()) return std::nullopt;
    std::string kind = "MI";
    if (auto abs = c.find("ABS"); abs != c.end()) {
        if (abs->second != "0" && abs->second != "1") return std::nullopt;
        if (abs->second == "1") kind = "MA";
        c.erase(abs);
    }
    Motion m;
    m.driveCommand = kind + " " + w[1] + " " + v->second;
    m.profile["vcruise"] = v->second;
    c.erase(v);
    return profileOf(c, m);
}

std::optional<Motion> homeMotion(const std::vector<std::string>& w) {
    if (w.size() != 1) return std::nullopt;
    return Motion{"MH", {}};
}

struct MotionRow {
    const char* word;
    MotionParser parse;
};
const MotionRow kMotions[] = {
    {"JOG", jogMotion},
    {"MOVE", moveMotion},
    {"HOME", homeMotion},
};

const MotionRow* motionRow(const std::string& word) {
    for (const auto& row : kMotions)
        if (sameWord(word, row.word)) return &row;
    return nullptr;
}

// Names a VLSC controller answers for its drive under names of its own.
struct VlscAlias {
    const char* name;
    const char* variable;
};
const VlscAlias kVlscAliases[] = {
    {"OPMODE", "OPMODE"},
    {"ENCINITSTATUS", "ENCINITST"},
};

std::string vlscVariable(const std::string& name) {
    const std::string up = upper(name);
    for (const auto& a : kVlscAliases)
        if (up == a.name) return a.variable;
    return up;
}

} // namespace

// ---------------------------------------------------------------------------------------

std::string ControllerCommands::errorText(ControllerError e) {
    struct Row {
        ControllerError e;
        const char* text;
    };
    static const Row rows[] = {
        {ControllerError::UnknownCommand, "Unknown command"},
        {ControllerError::UnknownVariable, "Unknown variable"},
        {ControllerError::UnknownAxis, "Unknown axis"},
        {ControllerError::ReadOnly, "Read only variable"},
        {ControllerError::Syntax, "Syntax error"},
        {ControllerError::UnknownIdn, "Unknown IDN"},
        {ControllerError::ProcedureRefused, "Procedure command refused"},
        {ControllerError::InvalidValue, "Invalid value"},
        {ControllerError::RingNotClosed, "Sercos ring not closed"},
    };
    const char* text = "Unknown command";
    for (const auto& r : rows)
        if (r.e == e) text = r.text;
    return "Error " + std::to_string(static_cast<int>(e)) + ": " + text;
}

ControllerCommands::ControllerCommands(ControllerSetup setup)
    : setup_(std::move(setup)),
      transcript_(setup_.transcript ? setup_.transcript : std::make_shared<Transcript>()) {
    int n = setup_.axes < 0 ? 0 : setup_.axes > 16 ? 16 : setup_.axes;
    if (setup_.vlsc) {
        n = 1;
        if (upper(setup_.version).find("VLSC") == std::string::npos) setup_.version = "VLSC " + setup_.version;
    }
    std::string list;
    for (int i = 1; i <= n; ++i) {
        DriveConfig cfg = setup_.drive;
        cfg.address = i;
        auto a = std::make_unique<Axis>();
        a->name = "A" + std::to_string(i);
        a->address = i;
        a->drive = std::make_unique<DriveModel>(cfg);
        for (const auto& p : kProperties) a->properties[p.name] = p.initial;
        a->properties["dadd"] = std::to_string(i);
        for (const auto& row : kIdns) a->idns[row.idn] = row.initial;
        // Amplifier firmware, drive kind, then the SERCOS interface's firmware.
        a->idns[30] = cfg.firmware + (cfg.family == 2 ? " NANO" : " DIGITAL") + " 2.0.0";
        const bool sine = cfg.feedback == Feedback::SineEncoder || cfg.feedback == Feedback::EnDat ||
                          cfg.feedback == Feedback::Hiperface;
        a->idns[32835] = std::to_string(sine ? 0x4000 : cfg.feedback == Feedback::Encoder ? 0x2000 : 0);
        list += (i > 1 ? "," : "") + a->name;
        axes_.push_back(std::move(a));
    }
    variables_["VER"] = setup_.version;
    variables_["AXISLIST"] = list;
    variables_["SYSTEM.NUMBERAXES"] = std::to_string(n);
    variables_["SERCOS.NUMBERAXES"] = std::to_string(n);
    for (const auto& row : kSystem) variables_[row.name] = row.initial;
    // A VLSC's version names its own firmware, then on a line of its own its drive's.
    if (setup_.vlsc) variables_["VERSION"] = "Firmware=3.20, SIM\nAMP: " + setup_.drive.firmware;
    variables_["SYS.NAME"] = setup_.name;
    variables_["SYS.SERIALNUMBER"] = setup_.serialNumber;
    for (const auto& [axis, address] : setup_.addresses)
        if (Axis* a = findAxis(axis)) a->properties["dadd"] = std::to_string(address);
    for (const auto& axis : setup_.simulated)
        if (Axis* a = findAxis(axis)) a->properties["simulated"] = "1";
    variables_["SERCOS.PHASE"] = std::to_string(setup_.phase < 0 ? 0 : setup_.phase > 4 ? 4 : setup_.phase);
    clockSetAt_ = clock::current().now();
}

std::string applyRingOption(ControllerSetup& setup, const std::string& option, const std::string& value) {
    auto number = [](const std::string& s, int lo, int hi, int& out) {
        if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        const int v = std::stoi(s);
        if (v < lo || v > hi) return false;
        out = v;
        return true;
    };
    if (option == "dadd") {
        const size_t eq = value.find('=');
        int address = 0;
        if (eq == std::string::npos || eq == 0 || !number(value.substr(eq + 1), 0, 31, address))
            return "--dadd takes AXIS=ADDRESS (0 to 31)";
        setup.addresses[value.substr(0, eq)] = address;
        return "";
    }
    if (option == "simulated") {
        if (value.empty()) return "--simulated takes an axis name";
        setup.simulated.push_back(value);
        return "";
    }
    if (option == "drive-rate") {
        if (value == "mixed") {
            setup.driveRate = 0;
            return "";
        }
        int rate = 0;
        if (!number(value, 2, 4, rate) || rate == 3) return "--drive-rate takes 2, 4 or mixed";
        setup.driveRate = rate;
        return "";
    }
    if (option == "phase") return number(value, 0, 4, setup.phase) ? "" : "--phase takes 0 to 4";
    return "unknown ring option " + option;
}

ControllerCommands::~ControllerCommands() = default;

ControllerCommands::Axis* ControllerCommands::findAxis(const std::string& name) {
    const std::string up = upper(trim(name));
    for (auto& a : axes_)
        if (a->name == up) return a.get();
    return nullptr;
}

// The axis whose drive answers at SERCOS address `dadd`.
ControllerCommands::Axis* ControllerCommands::axisAt(const std::string& dadd) {
    const auto n = wholeNumber(dadd);
    if (!n) return nullptr;
    for (auto& a : axes_)
        if (wholeNumber(a->properties["dadd"]) == n) return a.get();
    return nullptr;
}

DriveModel* ControllerCommands::drive(const std::string& axis) {
    std::lock_guard<std::mutex> g(m_);
    Axis* a = findAxis(axis);
    return a ? a->drive.get() : nullptr;
}

std::vector<std::string> ControllerCommands::axes() const {
    std::vector<std::string> names;
    for (const auto& a : axes_) names.push_back(a->name);
    return names;
}

// The controller's clock: milliseconds since it started, or since it was set, on the
// program's clock (a test's virtual one).
std::string ControllerCommands::clockValue() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::current().now() - clockSetAt_);
    return numberText(clockBase_ + static_cast<double>(std::max<long long>(0, elapsed.count())));
}

std::optional<std::string> ControllerCommands::variable(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    const std::string up = systemName(upper(name));
    if (up == "SYSTEM.CLOCK") return clockValue();
    auto it = variables_.find(up);
    if (it == variables_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ControllerCommands::axisProperty(const std::string& axis, const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    Axis* a = findAxis(axis);
    if (!a) return std::nullopt;
    Texts t = propertyRead(*a, name);
    if (t.size() != 1 || t[0].type != 'D') return std::nullopt;
    return t[0].text;
}

bool ControllerCommands::stopped(const std::string& axis) {
    std::lock_guard<std::mutex> g(m_);
    Axis* a = findAxis(axis);
    return a && a->stopped;
}

void ControllerCommands::scriptProcedure(int idn, ProcedureScript script) {
    std::lock_guard<std::mutex> g(m_);
    scripts_[idn] = script;
}

int ControllerCommands::procedureState(const std::string& axis, int idn) {
    std::lock_guard<std::mutex> g(m_);
    Axis* a = findAxis(axis);
    if (!a) return procedure_state::Idle;
    auto it = a->procedures.find(idn);
    return it == a->procedures.end() ? procedure_state::Idle : it->second.state;
}

std::vector<std::string> ControllerCommands::received() const { return transcript_->lines(); }

void ControllerCommands::advance(double seconds) {
    for (auto& a : axes_) a->drive->advance(seconds);
}

// ---------------------------------------------------------------------------------------
// Drive variables in SERCOS units

// "(A1,NAME)"
Texts ControllerCommands::driveVariable(const std::string& args) {
    auto a = arguments(args, 2);
    if (!a || !variableName((*a)[1])) return {error(ControllerError::Syntax)};
    Axis* axis = findAxis((*a)[0]);
    if (!axis) return {error(ControllerError::UnknownAxis)};
    const std::string& name = (*a)[1];
    auto value = axis->drive->get(name);
    if (!value) return {error(ControllerError::UnknownVariable)};
    return {{'D', toSercos(*axis->drive, name, controllerForm(name, *value))}};
}

// "Axis=A1 Name=NAME Value=v" (the value is the rest of the line)
Texts ControllerCommands::writeDriveVariable(const std::string& args) {
    std::string s = args, axis, name, value;
    if (!field(s, "Axis", false, axis) || !field(s, "Name", false, name) ||
        !field(s, "Value", true, value) || !variableName(name))
        return {error(ControllerError::Syntax)};
    Axis* a = findAxis(axis);
    if (!a) return {error(ControllerError::UnknownAxis)};
    if (!a->drive->info(name)) return {error(ControllerError::UnknownVariable)};
    const std::string e = a->drive->set(name, fromSercos(*a->drive, name, value));
    if (!e.empty()) return {driveError(e)};
    return {};
}

// "Axis=A1 Command=JOG 250 TimeJog=500" (the command is the rest of the line)
Texts ControllerCommands::driveCommand(const std::string& args) {
    std::string s = args, axis, command;
    if (!field(s, "Axis", false, axis) || !field(s, "Command", true, command) || command.empty())
        return {error(ControllerError::Syntax)};
    Axis* a = findAxis(axis);
    if (!a) return {error(ControllerError::UnknownAxis)};
    return runOnDrive(*a, command);
}

// A drive command, the controller's motion forms turned into the drive's own.
Texts ControllerCommands::runOnDrive(Axis& a, const std::string& command) {
    std::string text = trim(command);
    const auto words = motionWords(text);
    if (words.empty()) return {error(ControllerError::Syntax)};
    if (const MotionRow* row = motionRow(words[0])) {
        auto motion = row->parse(words);
        if (!motion) return {error(ControllerError::Syntax)};
        for (const auto& [prop, value] : motion->profile) a.properties[prop] = value;
        text = motion->driveCommand;
    } else if (setup_.vlsc && sameWord(words[0], "step") && words.size() == 1) {
        auto value = [this](const char* name) {
            auto it = variables_.find(name);
            return it == variables_.end() ? std::string("0") : it->second;
        };
        text = "STEP " + value("STEPDURATION1") + " " + value("STEPVELOCITY1") + " " + value("STEPDURATION2") +
               " " + value("STEPVELOCITY2");
    }
    Reply r = a.drive->command(text);
    if (!r.ok()) return {driveError(r.error)};
    if (r.lines.empty()) return {};
    std::string out;
    for (size_t i = 0; i < r.lines.size(); ++i) out += (i ? "\n" : "") + r.lines[i];
    return {{'D', out}};
}

// ---------------------------------------------------------------------------------------
// IDNs

std::optional<std::string> ControllerCommands::idnValue(Axis& a, int idn, int element, bool text) {
    const IdnRow* row = idnRow(idn);
    const ProcedureRow* proc = procedureRow(idn);
    std::optional<VariableInfo> info;
    if (row && row->variable) info = a.drive->info(row->variable);
    switch (element) {
    case 1: return std::to_string(idn);
    case 2: return row ? row->name : proc ? proc->name : "IDN " + std::to_string(idn);
    case 3: return "0";
    case 4: return "";
    case 5: return info ? numberText(info->min * row->scale) : "-2147483648";
    case 6:
        if (idn == kTorqueLimitIdn) {
            const double cont = a.drive->number("MICONT").value_or(0);
            if (cont == 0) return "0";
            return numberText(std::floor(a.drive->number("IMAX").value_or(0) *
                                         a.drive->number("DIPEAK").value_or(0) / cont));
        }
        // The velocity limit goes as far as the drive's own maximum speed.
        if (idn == kVelocityLimitIdn) return a.drive->get("VMAX").value_or("0");
        return info ? numberText(info->max * row->scale) : "2147483647";
    case 7: break;
    default: return std::nullopt;
    }
    if (idn == 32967 || idn == 32969) return recorderParameter(a, idn);
    if (proc) {
        auto it = a.procedures.find(idn);
        return std::to_string(it == a.procedures.end() ? procedure_state::Idle : it->second.state);
    }
    if (info) {
        auto v = a.drive->get(row->variable);
        if (!v) return std::nullopt;
        if (row->scale == 1 || text) return *v;
        auto n = numberOf(*v);
        return n ? numberText(std::round(*n * row->scale)) : *v;
    }
    if (idn == kPolarityIdn) {
        long bits = static_cast<long>(wholeNumber(idnText(a, idn)).value_or(0));
        bits &= ~(kPolarityDirBit | kPolarityLimitBit);
        const auto dir = a.drive->get("DIR");
        if (dir && !dir->empty() && (*dir)[0] == '1') bits |= kPolarityDirBit;
        if (a.drive->number("PLIM").value_or(0) != 0) bits |= kPolarityLimitBit;
        return std::to_string(bits);
    }
    std::string value = idnText(a, idn);
    // The diagnostics: what was kept (a preset), with the bits of the drive's present state.
    if (const long bits = diagnosticBits(a, idn, variables_); bits != 0)
        value = std::to_string(static_cast<long>(wholeNumber(value).value_or(0)) | bits);
    // Texts and times of the drive.
    switch (idn) {
    case 2: return variables_.count("SERCOS.CTIM") ? variables_["SERCOS.CTIM"] : value;
    case 95: return a.drive->get("ERR").value_or(value);
    case 33007: {
        Reply r = a.drive->command("FLTHIST");
        std::string out;
        for (size_t i = 0; i < r.lines.size(); ++i) out += (i ? "\n" : "") + r.lines[i];
        return out;
    }
    case 33008: return a.drive->get("TRUN").value_or(value);
    default: return value;
    }
}

// The error of a write (empty when taken).
std::string ControllerCommands::idnWrite(Axis& a, int idn, const std::string& value, bool text) {
    const IdnRow* row = idnRow(idn);
    if (row && row->variable && a.drive->info(row->variable)) {
        std::string v = value;
        if (!text) {
            auto n = numberOf(value);
            if (!n) return errorText(ControllerError::InvalidValue);
            if (row->scale != 1) v = numberText(std::round(*n / row->scale));
        }
        const std::string e = a.drive->set(row->variable, v);
        return e.empty() ? e : driveError(e).text;
    }
    if (!text && !numberOf(value)) return errorText(ControllerError::InvalidValue);
    if (idn == kPolarityIdn) {
        const auto bits = wholeNumber(value);
        if (!bits || *bits < 0 || *bits > 0xFFFF) return errorText(ControllerError::InvalidValue);
        std::string e = a.drive->set("DIR", (*bits & kPolarityDirBit) ? "1" : "0");
        if (e.empty()) e = a.drive->set("PLIM", (*bits & kPolarityLimitBit) ? "1" : "0");
        if (!e.empty()) return driveError(e).text;
    }
    a.idns[idn] = value;
    return {};
}

std::string ControllerCommands::presetIdn(int idn, const std::string& value) {
    std::lock_guard<std::mutex> g(m_);
    if (idn < 1 || idn > 65535) return errorText(ControllerError::UnknownIdn);
    if (procedureRow(idn)) return errorText(ControllerError::ReadOnly);
    const IdnRow* row = idnRow(idn);
    const bool text = row ? row->text : !numberOf(value);
    for (auto& a : axes_) {
        const std::string e = idnWrite(*a, idn, value, text);
        if (!e.empty()) return e;
    }
    return {};
}

// "(d,idn,el)"
Texts ControllerCommands::idnRead(const std::string& args, bool text) {
    auto a = arguments(args, 3);
    if (!a) return {error(ControllerError::Syntax)};
    const auto idn = expressionValue((*a)[1], variables_), element = wholeNumber((*a)[2]);
    if (!idn || !element) return {error(ControllerError::Syntax)};
    Axis* axis = axisAt((*a)[0]);
    if (!axis) return {error(ControllerError::UnknownAxis)};
    if (*idn < 1 || *idn > 65535) return {error(ControllerError::UnknownIdn)};
    auto value = idnValue(*axis, static_cast<int>(*idn), static_cast<int>(*element), text);
    if (!value) return {error(ControllerError::Syntax)};
    return {{'D', *value}};
}

// "(d,idn)": the procedure's state; 0 for a parameter that is no procedure.
Texts ControllerCommands::idnState(const std::string& args) {
    auto a = arguments(args, 2);
    if (!a) return {error(ControllerError::Syntax)};
    const auto idn = wholeNumber((*a)[1]);
    if (!idn) return {error(ControllerError::Syntax)};
    Axis* axis = axisAt((*a)[0]);
    if (!axis) return {error(ControllerError::UnknownAxis)};
    if (*idn < 1 || *idn > 65535) return {error(ControllerError::UnknownIdn)};
    if (stateQueriesFail_) return {error(ControllerError::UnknownCommand)};
    auto it = axis->procedures.find(static_cast<int>(*idn));
    if (it == axis->procedures.end()) return {{'D', std::to_string(procedure_state::Idle)}};
    Axis::Procedure& p = it->second;
    if (p.state == procedure_state::Busy && p.end != ProcedureEnd::Never) {
        if (p.pollsLeft > 0) {
            --p.pollsLeft;
        } else if (p.end == ProcedureEnd::Error) {
            p.state = procedure_state::Failed;
        } else {
            p.state = procedure_state::Done;
            if (const ProcedureRow* row = procedureRow(static_cast<int>(*idn)); row && row->done) row->done(*axis);
        }
    }
    return {{'D', std::to_string(p.state)}};
}

// Writes 3 (start), 1 (pause) or 0 (cancel) to a procedure.
Texts ControllerCommands::procedureWrite(Axis& a, int idn, const std::string& value) {
    const auto v = wholeNumber(value);
    if (!v || (*v != 0 && *v != 1 && *v != 3)) return {error(ControllerError::InvalidValue)};
    const ProcedureRow* row = procedureRow(idn);
    Axis::Procedure& p = a.procedures[idn];
    if (*v == 0) {
        if (p.state == procedure_state::Busy || p.state == procedure_state::Paused)
            if (row && row->cancel) row->cancel(a);
        p = {};
        return {};
    }
    if (*v == 1) {
        if (p.state == procedure_state::Busy) p.state = procedure_state::Paused;
        return {};
    }
    if (p.state == procedure_state::Paused) {
        p.state = procedure_state::Busy;
        return {};
    }
    const ProcedureScript script = scripts_.count(idn) ? scripts_[idn] : ProcedureScript{};
    if (script.refuseStart) return {error(ControllerError::ProcedureRefused)};
    if (row && row->start) {
        const std::string e = row->start(a);
        if (!e.empty()) {
            p.state = procedure_state::Failed;
            return {};
        }
    }
    p.state = procedure_state::Busy;
    p.pollsLeft = script.busyPolls;
    p.end = script.end;
    return {};
}

// "Drive=d IDN=n Value=v" (or "String=text", the rest of the line), keys in any case, an
// optional "Element=7" before the value.
Texts ControllerCommands::writeIdn(const std::string& args, bool text) {
    std::string s = args, dadd, idnText_, element, value;
    if (!field(s, "Drive", false, dadd) || !field(s, "IDN", false, idnText_))
        return {error(ControllerError::Syntax)};
    if (field(s, "Element", false, element) && element != "7") return {error(ControllerError::ReadOnly)};
    if (!field(s, text ? "String" : "Value", true, value) || (!text && value.empty()))
        return {error(ControllerError::Syntax)};
    const auto idn = expressionValue(idnText_, variables_);
    if (!idn) return {error(ControllerError::Syntax)};
    Axis* a = axisAt(dadd);
    if (!a) return {error(ControllerError::UnknownAxis)};
    if (*idn < 1 || *idn > 65535) return {error(ControllerError::UnknownIdn)};
    const int n = static_cast<int>(*idn);
    if (!text && procedureRow(n)) return procedureWrite(*a, n, value);
    // A string in double quotes: the quotes delimit it and are not part of it, as in an
    // assignment to a variable.
    if (text && value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const std::string e = idnWrite(*a, n, value, text);
    if (!e.empty()) return {{'E', e}};
    return {};
}

// ---------------------------------------------------------------------------------------
// Axis properties

Texts ControllerCommands::propertyRead(Axis& a, const std::string& prop) {
    const PropRow* row = property(prop);
    if (!row) return {error(ControllerError::UnknownVariable)};
    switch (row->kind) {
    case PropKind::Active: return {{'D', a.drive->active() ? "1" : "0"}};
    case PropKind::Drive: {
        auto v = a.drive->get(row->variable);
        return {{'D', v.value_or("0")}};
    }
    default: return {{'D', a.properties[row->name]}};
    }
}

Texts ControllerCommands::propertyWrite(Axis& a, const std::string& prop, const std::string& value) {
    const PropRow* row = property(prop);
    if (!row) return {error(ControllerError::UnknownVariable)};
    if (row->kind == PropKind::Active && numberOf(value) && *numberOf(value) == 0) {
        // "en" follows the drive's state; writing 0 disables it (what a host sends before a
        // change that needs the drive off), it cannot enable it.
        Reply r = a.drive->command("DIS");
        if (!r.ok()) return {driveError(r.error)};
        return {};
    }
    if (row->kind == PropKind::Active || row->kind == PropKind::Drive || row->kind == PropKind::ReadOnly)
        return {error(ControllerError::ReadOnly)};
    if (!numberOf(value)) return {error(ControllerError::InvalidValue)};
    if (row->kind == PropKind::Enable) {
        Reply r = a.drive->command(*numberOf(value) != 0 ? "EN" : "DIS");
        if (!r.ok()) return {driveError(r.error)};
    }
    a.properties[row->name] = trim(value);
    return {};
}

// ---------------------------------------------------------------------------------------
// Controller level

Texts ControllerCommands::axisStop(const std::string& args, bool stop) {
    Axis* a = findAxis(args);
    if (!a) return {error(ControllerError::UnknownAxis)};
    a->stopped = stop;
    if (stop) a->drive->command("STOP");
    return {};
}

// "<axis>.<property>" names the axis's property; the axis, or nullptr.
static ControllerCommands::Axis* splitAxis(std::vector<std::unique_ptr<Axis>>& axes, const std::string& name,
                                           std::string& prop) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return nullptr;
    const std::string head = upper(name.substr(0, dot));
    for (auto& a : axes)
        if (a->name == head) {
            prop = name.substr(dot + 1);
            return a.get();
        }
    return nullptr;
}

Texts ControllerCommands::query(const std::string& name) {
    if (!variableName(name)) return {error(ControllerError::Syntax)};
    std::string prop;
    if (Axis* a = splitAxis(axes_, name, prop)) return propertyRead(*a, prop);
    const std::string up = systemName(upper(name));
    if (up == "SYSTEM.CLOCK") return {{'D', clockValue()}};
    if (auto it = variables_.find(up); it != variables_.end()) return {{'D', it->second}};
    if (setup_.vlsc && !axes_.empty()) {
        DriveModel& d = *axes_[0]->drive;
        // The error history is the drive's fault history, a line each.
        if (up == "ERRORHISTORY") {
            Reply r = d.command("FLTHIST");
            std::string out;
            for (size_t i = 0; i < r.lines.size(); ++i) out += (i ? "\n" : "") + r.lines[i];
            return {{'D', out}};
        }
        if (auto v = d.get(vlscVariable(name))) return {{'D', controllerForm(name, *v)}};
    }
    return {error(ControllerError::UnknownVariable)};
}

Texts ControllerCommands::assign(const std::string& rawName, const std::string& rawValue) {
    const std::string name = trim(rawName);
    std::string value = trim(rawValue);
    if (!variableName(name)) return {error(ControllerError::Syntax)};
    std::string prop;
    if (Axis* a = splitAxis(axes_, name, prop)) return propertyWrite(*a, prop, value);
    const std::string up = systemName(upper(name));
    if (readOnlySystemValue(up)) return {error(ControllerError::ReadOnly)};
    if (up == "SYSTEM.CLOCK") {
        const auto ms = numberOf(value);
        if (!ms || *ms < 0) return {error(ControllerError::InvalidValue)};
        clockBase_ = std::floor(*ms);
        clockSetAt_ = clock::current().now();
        return {};
    }
    if (up == "SERCOS.PHASE") {
        const auto phase = wholeNumber(value);
        if (!phase || *phase < 0 || *phase > 4) return {error(ControllerError::InvalidValue)};
        // The ring closes only when the master talks at the rate the drives are set to.
        if (*phase >= 1 && wholeNumber(variables_["SERCOS.PHASE"]).value_or(0) == 0 &&
            wholeNumber(variables_["SERCOS.BRAT"]).value_or(0) != setup_.driveRate)
            return {error(ControllerError::RingNotClosed)};
    }
    if (up == "SERCOS.BRAT" || up == "SERCOS.BAUDRATE") {
        const auto rate = wholeNumber(value);
        if (!rate || (*rate != 2 && *rate != 4)) return {error(ControllerError::InvalidValue)};
        variables_["SERCOS.BRAT"] = variables_["SERCOS.BAUDRATE"] = std::to_string(*rate);
        return {};
    }
    if (setup_.vlsc && !axes_.empty() && !variables_.count(up)) {
        Axis& a = *axes_[0];
        if (up == "ENABLE") return propertyWrite(a, "enable", value);
        const std::string variable = vlscVariable(name);
        if (a.drive->info(variable)) {
            const std::string e = a.drive->set(variable, value);
            if (!e.empty()) return {driveError(e)};
            return {};
        }
    }
    // A string value comes in one pair of double quotes; the variable holds the text.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    variables_[up] = value;
    return {};
}

// A command word of a VLSC controller goes to its drive ("STORE" is the drive's save).
Texts ControllerCommands::bareWord(const std::string& command) {
    if (!setup_.vlsc || axes_.empty()) return {error(ControllerError::UnknownCommand)};
    const auto words = motionWords(command);
    if (!words.empty() && sameWord(words[0], "STORE") && words.size() == 1) return runOnDrive(*axes_[0], "SAVE");
    if (!words.empty() && sameWord(words[0], "ErrorHistoryClear") && words.size() == 1)
        return runOnDrive(*axes_[0], "FLTCLR");
    return runOnDrive(*axes_[0], command);
}

Texts ControllerCommands::dispatch(const std::string& cmd) {
    // The commands with a form of their own, in a table: the first word (or prefix up to
    // "(") and what answers it.
    struct Row {
        const char* word;
        bool prefix; // "?IDNValue(" takes its arguments right after the word
        std::function<Texts(ControllerCommands&, const std::string&)> run;
    };
    static const Row rows[] = {
        {"?DriveVariable", true, [](ControllerCommands& c, const std::string& a) { return c.driveVariable(a); }},
        {"?IDNValue", true, [](ControllerCommands& c, const std::string& a) { return c.idnRead(a, false); }},
        {"?IDNString", true, [](ControllerCommands& c, const std::string& a) { return c.idnRead(a, true); }},
        {"?idnstate", true, [](ControllerCommands& c, const std::string& a) { return c.idnState(a); }},
        {"WriteDriveVariable", false,
         [](ControllerCommands& c, const std::string& a) { return c.writeDriveVariable(a); }},
        {"DriveCommand", false, [](ControllerCommands& c, const std::string& a) { return c.driveCommand(a); }},
        {"WriteIDNValue", false, [](ControllerCommands& c, const std::string& a) { return c.writeIdn(a, false); }},
        {"WriteIDNString", false, [](ControllerCommands& c, const std::string& a) { return c.writeIdn(a, true); }},
        // The short forms of the controller's program language: "?istr(d,p+239,7)" reads an
        // element as text, "wival drive=d idn=p+241 value=3" writes a value.
        {"?istr", true, [](ControllerCommands& c, const std::string& a) { return c.idnRead(a, true); }},
        {"wival", false, [](ControllerCommands& c, const std::string& a) { return c.writeIdn(a, false); }},
        // "DUMP": the settings the controller keeps for its axes, one "A1.name=value" line
        // each (CR LF); a VLSC controller's is its drive's own DUMP.
        {"DUMP", false,
         [](ControllerCommands& c, const std::string& a) -> Texts {
             if (!trim(a).empty()) return {error(ControllerError::Syntax)};
             if (c.setup_.vlsc && !c.axes_.empty()) return c.runOnDrive(*c.axes_[0], "DUMP");
             std::string out;
             for (const auto& axis : c.axes_)
                 for (const auto& row : kProperties)
                     if (row.kind == PropKind::Stored || row.kind == PropKind::Enable)
                         out += axis->name + "." + row.name + "=" + axis->properties[row.name] + "\r\n";
             return {{'D', out}};
         }},
        // "common shared p as long" declares a controller variable (0 until assigned).
        {"common", false,
         [](ControllerCommands& c, const std::string& a) -> Texts {
             std::vector<std::string> w = motionWords(a);
             if (!w.empty() && sameWord(w[0], "shared")) w.erase(w.begin());
             if (w.size() != 3 || !sameWord(w[1], "as") || !variableName(w[0]) || w[0].find('.') != std::string::npos)
                 return {error(ControllerError::Syntax)};
             c.variables_.try_emplace(upper(w[0]), "0");
             return {};
         }},
        {"stop", false, [](ControllerCommands& c, const std::string& a) { return c.axisStop(a, true); }},
        {"proceed", false, [](ControllerCommands& c, const std::string& a) { return c.axisStop(a, false); }},
    };
    for (const auto& row : rows) {
        std::string rest;
        if (row.prefix) {
            if (startsWith(cmd, row.word, rest) && !trim(rest).empty() && trim(rest)[0] == '(')
                return row.run(*this, rest);
        } else if (keyword(cmd, row.word, rest)) {
            // "stop" alone is a VLSC drive's command; "stop A1" the controller's.
            if (rest.empty() && (sameWord(row.word, "stop") || sameWord(row.word, "proceed"))) break;
            return row.run(*this, rest);
        }
    }
    if (cmd[0] == '?') return query(trim(cmd.substr(1)));
    if (auto eq = cmd.find('='); eq != std::string::npos) {
        const std::string name = trim(cmd.substr(0, eq));
        // "NAME=v" and "A1.prop=v"; on a VLSC a motion command with clauses is a command word.
        if (variableName(name)) return assign(name, cmd.substr(eq + 1));
        if (!setup_.vlsc) return {error(ControllerError::Syntax)};
    }
    return bareWord(cmd);
}

std::vector<ControllerText> ControllerCommands::execute(const std::string& raw) {
    const std::string cmd = trim(raw);
    if (cmd.empty()) return {};
    std::lock_guard<std::mutex> g(m_);
    transcript_->record(cmd);
    return dispatch(cmd);
}

} // namespace tunedeck::sim
