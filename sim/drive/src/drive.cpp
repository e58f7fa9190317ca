#include "sim/drive.h"

#include "platform/vbrt.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <unordered_map>

namespace tunedeck::sim {

namespace {

constexpr double kTick = 0.00025;          // control period of the loops
constexpr int kTicksPerRecordUnit = 2;      // the recorder's gap is counted in 0.5 ms
constexpr double kCountsPerRev = 65536.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kCurrentLoopTau = 0.0003;  // first-order lag of the current loop
constexpr double kViscous = 2e-4;           // Nm per rad/s
constexpr double kCoulomb = 0.02;           // Nm
constexpr double kBrakeTau = 0.05;          // s, speed time constant of the disabled drive's brake
constexpr double kMaxCatchUp = 20.0;        // s integrated at most per advance()
constexpr size_t kHistoryLength = 10;
constexpr double kMaxCounts = 2147483647.0;  // positions are 32-bit counts

// Error messages of the drive (after the BEL of the serial line).
const char* const kErrUnknown = "E01 Unknown Command";
const char* const kErrRange = "E02 Value Out of Range";
const char* const kErrReadOnly = "E03 Read Only Variable";
const char* const kErrDisable = "E04 Drive Must Be Disabled";
const char* const kErrSyntax = "E05 Syntax Error";
const char* const kErrNotActive = "E06 Drive Not Active";
const char* const kErrNoRecording = "ERR 44 No Recording Available";
const char* const kErrPassword = "E07 Invalid Password";
const char* const kErrRecorder = "E08 Recorder Not Set Up";
const char* const kErrProtected = "E11 Password Protected";

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != ',') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// A whole word as a number ("12", "-3.5", "1e3"); nothing else.
std::optional<double> parseNumber(const std::string& text) {
    std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    size_t used = 0;
    const double v = tunedeck::vbrt::CNumber(t, &used);
    if (used == 0 || used != t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}


std::string intText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::llround(v)));
    return buf;
}

// A memory address: decimal, or hexadecimal after "0x" or "H".
std::optional<uint32_t> parseAddress(const std::string& w) {
    std::string t = upper(trim(w));
    int base = 10;
    if (t.rfind("0X", 0) == 0) {
        t = t.substr(2);
        base = 16;
    } else if (t.rfind("H", 0) == 0) {
        t = t.substr(1);
        base = 16;
    }
    if (t.empty() || t.size() > 10) return std::nullopt;
    for (char ch : t)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(ch)) : std::isdigit(static_cast<unsigned char>(ch))))
            return std::nullopt;
    const unsigned long long v = std::strtoull(t.c_str(), nullptr, base);
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// An access code as the drive keeps it: two capital letters and three digits.
bool accessCodeForm(const std::string& code) {
    auto cap = [&](size_t i) { return code[i] >= 'A' && code[i] <= 'Z'; };
    auto dig = [&](size_t i) { return code[i] >= '0' && code[i] <= '9'; };
    return code.size() == 5 && cap(0) && cap(1) && dig(2) && dig(3) && dig(4);
}

// The excitation variables, written only while the access code is open.
bool passwordProtected(const std::string& name) { return name == "PRBPARAM" || name == "PRBMODE"; }

std::string stripQuote(const std::string& w) {
    return (!w.empty() && w[0] == '"') ? w.substr(1) : w;
}

struct FaultDef {
    int code;
    int bit;  // bit of STATUS word 1
    const char* text;
};
const FaultDef kFaults[] = {
    {1, 0, "Drive Over Temperature"}, {2, 1, "Over Voltage"},     {4, 3, "Feedback Loss"},
    {5, 4, "Under Voltage"},          {6, 5, "Motor Over Temperature"},
    {7, 7, "Over Speed"},             {8, 8, "EEPROM Fault"},     {12, 2, "Over Current"},
    {14, 14, "Position Deviation Fault"},
};

const FaultDef* faultDef(int code) {
    for (const auto& f : kFaults)
        if (f.code == code) return &f;
    return nullptr;
}

} // namespace

char addressChar(int address) {
    if (address < 0 || address > 31) return '0';
    return address < 10 ? static_cast<char>('0' + address) : static_cast<char>('A' + address - 10);
}

int addressOf(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'V') return c - 'A' + 10;
    return -1;
}

enum class Source { Idle, Jog, Step, Torque, Move, Stopping };

// Where the excitation enters the loops (numbered as PRBPARAM's injection points ICMD, VCMD,
// VF): added to the current command, to the velocity command, or to the velocity feedback the
// loop sees.
constexpr int kNoInjection = 0;
constexpr int kAtCurrentCommand = 1;
constexpr int kAtVelocityCommand = 2;
constexpr int kAtVelocityFeedback = 3;

struct Excitation {
    int point = kNoInjection;
    double amplitude = 0;   // tenths of a percent
    int update = 1;         // record samples per step
    int length = 16;        // excite length; one period is length - 1 steps
};

// One period (2^n - 1 steps) of the maximal-length sequence for an excite length of 2^n, as
// +1 and -1: the recurrence of a primitive polynomial of degree n, started from all ones.
static std::vector<int8_t> maximalLengthSequence(int length) {
    struct Poly {
        int degree;
        std::vector<int> taps;  // the lower exponents of x^n + ... + 1
    };
    static const Poly polys[] = {
        {4, {3, 0}}, {5, {3, 0}}, {6, {5, 0}}, {7, {6, 0}}, {8, {6, 5, 4, 0}}, {9, {5, 0}}, {10, {7, 0}},
    };
    for (const auto& p : polys) {
        if (length != (1 << p.degree)) continue;
        const size_t period = static_cast<size_t>(length - 1);
        std::vector<int> bits(static_cast<size_t>(p.degree), 1);
        while (bits.size() < period) {
            const size_t t = bits.size() - static_cast<size_t>(p.degree);
            int b = 0;
            for (int e : p.taps) b ^= bits[t + static_cast<size_t>(e)];
            bits.push_back(b);
        }
        std::vector<int8_t> out;
        for (int b : bits) out.push_back(b ? 1 : -1);
        return out;
    }
    return {};
}

struct DriveModel::State {
    double t = 0;                    // model time, s
    double runBase = 1234.0 * 3600 + 56 * 60;  // elapsed-time meter at power-up, s
    uint64_t ticks = 0;
    double pending = 0;              // time not yet integrated (less than one tick)

    bool swen = false;
    uint16_t faultWord = 0;
    int lastFault = 0;
    std::deque<std::string> history;
    int saves = 0;
    int hsaves = 0;

    // Plant: rotor speed (rad/s), position (counts), current (A). The load is as heavy as
    // the motor, which the drive's own estimate LMJR (0 by default) does not know until TUNE.
    double omega = 0;
    double pos = 0;
    double current = 0;
    double loadRatio = 1.0;

    // Loops and command generator.
    Source src = Source::Idle;
    double icmd = 0;
    double vcmd = 0;           // rpm, the command generator's
    double vloop = 0;          // rpm, what the velocity loop follows (VCMD): vcmd and excitation
    double vtarget = 0;        // rpm
    double integ = 0;          // velocity loop integrator, A
    double pcmd = 0;           // counts
    double pvel = 0;           // profile speed, counts/s
    double pe = 0;             // following error the position loop last worked on
    bool positionLoop = false;
    double jogLeft = -1;       // s, -1 forever
    double stepV1 = 0, stepT1 = 0, stepV2 = 0, stepT2 = 0, stepTime = 0;
    double torqueAmps = 0;
    double moveTarget = 0;
    double moveSpeed = 0;      // counts/s
    bool homing = false;
    int homeState = 0;

    // Recorder.
    bool recConfigured = false;
    int recGap = 1;
    int recSamples = 0;
    std::vector<std::string> recNames;
    bool recArmed = false;
    bool recTriggered = false;
    bool recDone = false;
    std::string trigSource;     // IMM, RMT, CW, CCW or a variable name
    double trigLevel = 0;
    int trigPre = 0;
    int trigFlag = 0;           // state for the bit form, direction for the variable form
    bool trigHavePrev = false;
    double trigPrev = 0;
    uint64_t recPhase = 0;      // tick of arming, so samples fall on the gap grid
    std::deque<std::vector<double>> recRows;  // pre-trigger ring, then the recording
    std::vector<std::vector<double>> recording;

    // Auto-Config: on while ACONFIG is 1; it runs its phases while the drive is active.
    bool aconfigOn = false;
    int aconfigPhase = 0;
    uint16_t aconfigWord = 0;
    double aconfigTime = 0;
    std::vector<DriveModel::AutoConfigStep> aconfigScript;
    size_t aconfigStep = 0;

    std::vector<std::pair<std::string, double>> configRules;  // CONFIG refused above these
    bool unlocked = false;                  // PASSWORD with an access code
    double motionAcc = 0, motionDec = 0;    // the running motion's own profile (0: ACC, DEC)
    std::map<uint32_t, int32_t> memory;     // what MEMW and its kin read

    // Excitation (PRBMODE, PRBPARAM): the fields as last parsed, and one period of the
    // maximal-length sequence for the excite length in use.
    uint64_t prbStart = 0;                  // first control period of PRBMODE 2
    std::string prbText;
    Excitation prb;
    std::vector<int8_t> prbSequence;
};

namespace {

// The generation a firmware text stands for, as the configuration program numbers it: the
// three digits, and for the drives whose text ends in "A" (and every family 2 drive) the
// numbering of those releases.
int firmwareOf(const std::string& f, int family) {
    auto digit = [&](size_t i) { return i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])); };
    if (!(digit(0) && f.size() > 4 && f[1] == '.' && digit(2) && f[3] == '.' && digit(4))) return 350;
    const int n = 100 * (f[0] - '0') + 10 * (f[2] - '0') + (f[4] - '0');
    const bool lettered = f.size() > 5 && (f[5] == 'A' || f[5] == 'a');
    if (!lettered && family != 2) return n;
    switch (n) {
    case 200: return 201;
    case 201: return 210;
    case 210: return 211;
    case 211: return 310;
    case 310: return 320;
    case 320:
    case 321: return 330;
    case 340: case 341: case 342: case 343: case 344: case 345: return 340;
    default: return 350;
    }
}

} // namespace

const char* const DriveModel::kConfigError = "E10 Configuration Failed";

DriveModel::DriveModel(DriveConfig cfg) : cfg_(std::move(cfg)), s_(std::make_unique<State>()) {
    fw_ = firmwareOf(cfg_.firmware, cfg_.family);
#define X(n, k, d, lo, hi, ro, lv, mf)                                                          \
    vars_.push_back(Var{VariableInfo{n, k, static_cast<double>(lo), static_cast<double>(hi), ro}, \
                        static_cast<double>(d), "", lv, mf});
#include "variables.inc"
#undef X
    // Ranges, forms and presence that follow the drive's generation.
    const bool older = olderAmplifier();
    struct VectorDef {
        const char* name;
        int items;
        const char* text;
    };
    // The pole-placement vectors: R, D, H on the older drives, VR, VD, VH (and VF from 3.10,
    // VFI from 3.20) on the others; the first-generation drives take VF and VD as filters.
    const VectorDef vectors[] = {
        {"R", 6, "-16511,11131,-2812,0,0,13"}, {"D", 6, "3382,32,0,0,0,0"},
        {"H", 8, "1438948262,28,-1352196633,28,0,0,0,0"},
        {"VR", 6, "-16511,11131,-2812,0,0,13"}, {"VD", 6, "3382,32,0,0,0,0"},
        {"VH", 8, "1438948262,28,-1352196633,28,0,0,0,0"},
        {"VF", 7, "14262,282,-135,4,550,5580,7"}, {"VFI", 7, "1,0,0,0,0,0,0"},
    };
    for (auto& v : vars_) {
        const std::string& n = v.info.name;
        if (n == "GV" || n == "KV")
            v.info.max = older ? 32767 : (fw_ >= 330 ? 1000000000 : 65535);
        else if (n == "GVI" || n == "KVI")
            v.info.max = older ? 32767 : 65535;
        else if (n == "GPAFR2" && fw_ >= 321) {
            v.info.min = 0;
            v.info.max = 2000;
        } else if (n == "ACC" || n == "DEC") {
            if (fw_ < 310) v.info.max = 399987;
        } else if (n == "ADDR")
            v.num = cfg_.address;
        else if (n == "MENCTYPE" && cfg_.feedback == Feedback::EnDat)
            v.num = 9;
        else if (n == "MOTOR") {
            if (cfg_.family == 1) {
                v.info.kind = VarKind::Int;
                v.info.min = 0;
                v.info.max = 99999;
                v.num = 0;
            } else {
                v.rule = TextRule::Quoted;
                v.text = "VT4-210";
            }
        } else if (n == "DIR" && fw_ >= 340) {
            v.info.kind = VarKind::Text;
            v.rule = TextRule::Triple;
            v.text = "0 0 0";
        } else if (n == "SERIALNO") {
            v.rule = TextRule::Quoted;
            v.text = cfg_.serialNumber;
        } else if (n == "DIP") {
            // The switches as digits, the last switch first: the address on switches 1 to 5
            // (1 to 4 before firmware 2.00, which has eight switches).
            const int switches = fw_ >= 200 ? 10 : 8;
            std::string bits(static_cast<size_t>(switches), '0');
            for (int i = 1; i <= (fw_ >= 200 ? 5 : 4); ++i)
                if (cfg_.address & (1 << (i - 1))) bits[static_cast<size_t>(switches - i)] = '1';
            // Switch 6 the drive's rate (19200 sets it), switches 7 on the chosen bits.
            if (cfg_.baud == 19200) bits[static_cast<size_t>(switches - 6)] = '1';
            for (int i = 7; i <= switches; ++i)
                if (cfg_.dipSwitches & (1 << (i - 7))) bits[static_cast<size_t>(switches - i)] = '1';
            v.text = bits;
        } else if (n == "HALLS") {
            v.text = "101";  // the three Hall sensors A, B, C
        } else if (n == "SINPARAM") {
            v.text = "0 0 00000 0";  // the sine encoder's parameter fields
        } else if (n == "PRBPARAM") {
            v.rule = TextRule::PrbParam;
            v.text = "127 100 \"ICMD 1 512 0";
        }
        for (const auto& vec : vectors) {
            if (n != vec.name) continue;
            v.rule = TextRule::Vector;
            v.info.max = vec.items;
            v.text = vec.text;
            if (n == "VD" && cfg_.family == 1) {
                // The first-generation drives' VD is a three-element filter.
                v.info.max = 3;
                v.text = "1,0,0";
            }
            if (n.size() == 1)
                v.absent = !older;
            else if (n == "VF")
                v.absent = cfg_.family != 1 && (older || fw_ < 310);
            else if (n == "VFI")
                v.absent = older || fw_ < 320;
            else
                v.absent = older;
        }
    }
    for (size_t k = 0; k < vars_.size(); ++k) index_[vars_[k].info.name] = k;
    defaults_ = vars_;
    saved_ = vars_;
}

DriveModel::~DriveModel() = default;

DriveConfig DriveModel::config() const {
    std::lock_guard<std::mutex> g(m_);
    return cfg_;
}

int DriveModel::firmwareNumber() const { return fw_; }

bool DriveModel::olderAmplifier() const { return fw_ < 210 && cfg_.family != 1; }

DriveModel::Var* DriveModel::find(const std::string& n) {
    auto it = index_.find(n);
    if (it == index_.end() || !exists(vars_[it->second])) return nullptr;
    return &vars_[it->second];
}

const DriveModel::Var* DriveModel::find(const std::string& n) const {
    auto it = index_.find(n);
    if (it == index_.end() || !exists(vars_[it->second])) return nullptr;
    return &vars_[it->second];
}

bool DriveModel::exists(const Var& v) const { return !v.absent && fw_ >= v.minFirmware; }

std::optional<VariableInfo> DriveModel::info(const std::string& name) const {
    std::lock_guard<std::mutex> g(m_);
    const Var* v = find(upper(name));
    if (!v) return std::nullopt;
    return v->info;
}

std::vector<std::string> DriveModel::variableNames() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& v : vars_)
        if (exists(v)) out.push_back(v.info.name);
    return out;
}

// ---------------------------------------------------------------- values

bool DriveModel::activeLocked() {
    return s_->swen && s_->faultWord == 0 && value("REMOTE") != 0 && value("DIPEN") != 0;
}

double DriveModel::value(const std::string& n) {
    Var* v = find(n);
    return v ? value(*v) : 0;
}

double DriveModel::value(const Var& v) { return v.live && !v.held ? live(v.info.name) : v.num; }

double DriveModel::live(const std::string& n) {
    State& s = *s_;
    double rpm = s.omega * 60.0 / (2 * kPi);
    if (n == "V" || n == "VFB") return rpm;
    if (n == "VCMD") return s.vloop;
    if (n == "VE") return activeLocked() ? s.vloop - rpm : 0;
    if (n == "PRB") return excitation().first;
    if (n == "I") return s.current;
    if (n == "ICMD") return s.icmd;
    if (n == "IA" || n == "IC") {
        double poles = std::max(2.0, value("MPOLES"));
        double elec = s.pos / kCountsPerRev * 2 * kPi * poles / 2;
        return s.current * std::cos(n == "IA" ? elec : elec + 2 * kPi / 3);
    }
    if (n == "PFB") return std::round(s.pos);
    if (n == "PCMD") return std::round(s.positionLoop ? s.pcmd : s.pos);
    if (n == "PE") return s.positionLoop ? std::round(s.pe) : 0;
    if (n == "PRD") {
        double r = std::fmod(s.pos, kCountsPerRev);
        if (r < 0) r += kCountsPerRev;
        return std::floor(r);
    }
    if (n == "ACTIVE") return activeLocked() ? 1 : 0;
    if (n == "READY" || n == "DRIVEOK") return s.faultWord == 0 ? 1 : 0;
    if (n == "SWEN") return s.swen ? 1 : 0;
    if (n == "RELAY") {
        if (value("RELAYMODE") == 1) return activeLocked() ? 1 : 0;
        return s.faultWord == 0 ? 1 : 0;
    }
    if (n == "O1") return activeLocked() ? 1 : 0;
    if (n == "STOPPED") return (s.src == Source::Idle && std::fabs(rpm) < 1) ? 1 : 0;
    if (n == "INPOS") {
        double pe = s.positionLoop ? std::fabs(s.pe) : 0;
        return (s.src != Source::Move && pe <= value("PEINPOS")) ? 1 : 0;
    }
    if (n == "HOMESTATE") return s.homeState;
    if (n == "RECRDY") return (!s.recArmed || s.recDone) ? 1 : 0;
    if (n == "RECING") return (s.recArmed && s.recTriggered && !s.recDone) ? 1 : 0;
    if (n == "RECDONE") return s.recDone ? 1 : 0;
    return 0;
}

// The excitation of this tick and where it enters: PRBMODE 1 while a record is armed and not
// yet done, counted from the arming, PRBMODE 2 always, counted from its switching on. Each
// step of the sequence lasts PRBUpdate record samples at the recorder's gap; the value is
// +-amplitude (tenths of a percent) of the drive's peak current for the current command, of
// VLIM for the velocity command and feedback.
std::pair<double, int> DriveModel::excitation() {
    State& s = *s_;
    const Var* param = find("PRBPARAM");
    if (!param) return {0, kNoInjection};
    if (param->text != s.prbText) {
        // type amplitude "point update length hold, as the text rule keeps it
        s.prbText = param->text;
        std::string u = param->text;
        u.erase(std::remove(u.begin(), u.end(), '"'), u.end());
        const auto w = words(u);
        Excitation e;
        if (w.size() == 6) {
            static const char* const points[] = {"ICMD", "VCMD", "VF"};
            for (int k = 0; k < 3; ++k)
                if (upper(w[2]) == points[k]) e.point = k + 1;
            e.amplitude = parseNumber(w[1]).value_or(0);
            e.update = static_cast<int>(std::clamp(parseNumber(w[3]).value_or(1), 1.0, 1e6));
            e.length = static_cast<int>(std::clamp(parseNumber(w[4]).value_or(0), 0.0, 1e6));
        }
        s.prb = e;
        s.prbSequence = maximalLengthSequence(e.length);
    }
    const double mode = value("PRBMODE");
    uint64_t start = 0;
    if (mode == 1 && s.recArmed && !s.recDone)
        start = s.recPhase;
    else if (mode == 2 && s.ticks >= s.prbStart)
        start = s.prbStart;
    else
        return {0, kNoInjection};
    if (s.prb.point == kNoInjection || s.prbSequence.empty()) return {0, kNoInjection};
    const uint64_t ticksPerStep =
        static_cast<uint64_t>(kTicksPerRecordUnit) * static_cast<uint64_t>(std::max(1, s.recGap)) *
        static_cast<uint64_t>(s.prb.update);
    const uint64_t step = (s.ticks - start) / ticksPerStep;
    const double scale = s.prb.point == kAtCurrentCommand ? value("DIPEAK") / 10.0 : value("VLIM");
    const double level = s.prb.amplitude / 1000.0 * scale;
    return {s.prbSequence[step % s.prbSequence.size()] * level, s.prb.point};
}

// A recorded value as GET prints it. UNITS 0: as the variable reads. UNITS 1: a whole number
// of the drive's internal unit, fine enough for an identification: currents in per mille of
// the drive's peak current, speeds in 0.1 rpm, positions in counts; the excitation in the unit
// of its injection point.
std::string DriveModel::recordedText(const Var& v, double x) {
    if (value("UNITS") != 1) return printValue(v, x);
    const std::string& n = v.info.name;
    bool current = n == "I" || n == "ICMD" || n == "IA" || n == "IC";
    bool speed = n == "V" || n == "VFB" || n == "VCMD" || n == "VE" || n == "VEXT";
    if (n == "PRB") {
        excitation();  // brings the parsed fields up to PRBPARAM's
        current = s_->prb.point == kAtCurrentCommand;
        speed = !current;
    }
    if (current) return intText(x / std::max(0.1, value("DIPEAK") / 10.0) * 1000.0);
    if (speed) return intText(x * 10.0);
    return intText(x);
}

std::string DriveModel::faultText(int code) const {
    const FaultDef* f = faultDef(code);
    return f ? f->text : "Unknown Fault";
}

std::string DriveModel::runTimeText() {
    long long minutes = static_cast<long long>((s_->runBase + s_->t) / 60.0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld (hr:min)", minutes / 60, minutes % 60);
    return buf;
}

std::string DriveModel::printValue(const Var& v, double x) const {
    if (v.info.kind == VarKind::Float) return tunedeck::vbrt::CFormat(x, 'f', 3);
    return intText(x);
}

std::string DriveModel::liveText(const Var& v) {
    const std::string& n = v.info.name;
    if (n == "TRUN") return runTimeText();
    if (n == "ERR") {
        if (s_->lastFault == 0) return "0 No Error";
        return std::to_string(s_->lastFault) + " " + faultText(s_->lastFault);
    }
    if (n == "IN") {
        // The input states, input 1 first.
        std::string t;
        for (const char* in : {"IN1", "IN2", "IN3", "IN4", "IN5", "IN6"}) t += value(in) != 0 ? '1' : '0';
        return t;
    }
    if (n == "ACONFIGST" && !s_->aconfigScript.empty()) {
        State& s = *s_;
        const auto& step = s.aconfigScript[std::min(s.aconfigStep, s.aconfigScript.size() - 1)];
        if (s.aconfigStep < s.aconfigScript.size()) {
            ++s.aconfigStep;
            for (const auto& [name, value] : step.sets)
                if (Var* x = find(name)) assign(*x, value, false);
        }
        return step.status;
    }
    if (n == "ACONFIGST") {
        const State& s = *s_;
        char buf[48];
        std::snprintf(buf, sizeof buf, "H%04X %d %d %d", s.aconfigWord, s.aconfigPhase, 0, 0);
        return buf;
    }
    return v.text;
}

std::string DriveModel::printVar(const Var& v) {
    if (v.info.kind == VarKind::Text) {
        std::string t = v.live ? liveText(v) : v.text;
        return v.rule == TextRule::Quoted ? "\"" + t : t;
    }
    return printValue(v, value(v));
}

namespace {

// The whole numbers of a vector text "a,b,c", "(a,b,c)" or "a b c"; nothing when it is not one.
std::optional<std::vector<long long>> vectorItems(std::string t) {
    t = trim(t);
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = t.substr(1, t.size() - 2);
    std::vector<long long> out;
    // Written with commas or, as the older drives take them, with blanks.
    const char sep = t.find(',') == std::string::npos ? ' ' : ',';
    if (sep == ' ') {
        std::string packed;
        for (char ch : t)
            if (ch != ' ' || (!packed.empty() && packed.back() != ' ')) packed.push_back(ch);
        t = trim(packed);
    }
    size_t i = 0;
    for (;;) {
        const size_t comma = t.find(sep, i);
        const std::string item = trim(t.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
        auto x = parseNumber(item);
        if (!x || *x != std::floor(*x) || std::fabs(*x) > 4294967295.0) return std::nullopt;
        out.push_back(static_cast<long long>(*x));
        if (comma == std::string::npos) break;
        i = comma + 1;
    }
    return out;
}

} // namespace

std::string DriveModel::assignText(Var& v, const std::string& raw, bool check) {
    std::string t = trim(raw);
    switch (v.rule) {
    case TextRule::Free:
    case TextRule::Quoted: {
        t = stripQuote(t);
        if (!t.empty() && t.back() == '"') t.pop_back();
        if (check && v.info.max > 0 && t.size() > static_cast<size_t>(v.info.max)) return kErrRange;
        v.text = t;
        return "";
    }
    case TextRule::Vector: {
        auto items = vectorItems(t);
        if (!items) return kErrSyntax;
        if (items->size() != static_cast<size_t>(v.info.max)) return kErrRange;
        std::string out;
        for (size_t k = 0; k < items->size(); ++k) out += (k ? "," : "") + std::to_string((*items)[k]);
        v.text = out;
        return "";
    }
    case TextRule::Triple: {
        // "1 0 0"; a single digit is the direction with the other two fields 0.
        auto w = words(t);
        if (w.size() != 1 && w.size() != 3) return kErrSyntax;
        std::string out;
        for (size_t k = 0; k < 3; ++k) {
            auto x = k < w.size() ? parseNumber(w[k]) : std::optional<double>(0);
            if (!x) return kErrSyntax;
            if (check && *x != 0 && *x != 1) return kErrRange;
            out += (k ? " " : "") + intText(*x);
        }
        v.text = out;
        return "";
    }
    case TextRule::PrbParam: {
        // type amplitude "point update length hold: six fields, the double quote (when
        // there is one) directly before the injection point and nowhere else.
        auto w = words(t);
        if (w.size() != 6) return kErrSyntax;
        if (!w[2].empty() && w[2][0] == '"') w[2].erase(0, 1);
        for (const auto& field : w)
            if (field.empty() || field.find('"') != std::string::npos) return kErrSyntax;
        static const char* const points[] = {"ICMD", "VCMD", "VF"};
        std::string point = upper(w[2]);
        if (std::find(std::begin(points), std::end(points), point) == std::end(points)) return kErrRange;
        std::vector<double> n;
        for (size_t k : {0u, 1u, 3u, 4u, 5u}) {
            auto x = parseNumber(w[k]);
            if (!x || *x != std::floor(*x)) return kErrSyntax;
            n.push_back(*x);
        }
        if (check) {
            const double type = n[0], amp = n[1], update = n[2], length = n[3], hold = n[4];
            const bool lengthOk = length == 16 || length == 32 || length == 64 || length == 128 ||
                                  length == 256 || length == 512 || length == 1024;
            if ((type != 2 && type != 127 && type != 511) || amp < 0 || amp > 1000 || update < 1 ||
                update > 1000 || !lengthOk || (hold != 0 && hold != 1))
                return kErrRange;
        } else if (std::any_of(n.begin(), n.end(), [](double x) { return std::fabs(x) > 1e9; })) {
            return kErrRange;
        }
        v.text = intText(n[0]) + " " + intText(n[1]) + " \"" + point + " " + intText(n[2]) + " " +
                 intText(n[3]) + " " + intText(n[4]);
        return "";
    }
    }
    return kErrSyntax;
}

std::string DriveModel::assign(Var& v, const std::string& text, bool check) {
    if (check && v.info.readOnly) return kErrReadOnly;
    // Switching the excitation off is never refused, whatever the access state.
    if (check && passwordProtected(v.info.name) && !s_->unlocked &&
        !(v.info.name == "PRBMODE" && parseNumber(text) == 0.0))
        return kErrProtected;
    if (v.info.kind == VarKind::Text) return assignText(v, text, check);
    auto x = parseNumber(text);
    if (!x) return kErrSyntax;
    double val = *x;
    if (v.info.kind == VarKind::Int) val = std::nearbyint(val);
    if (check && (val < v.info.min || val > v.info.max)) return kErrRange;
    if (!check && std::fabs(val) > 1e15) return kErrRange;
    if (check && v.info.name == "OPMODE" && val != v.num && activeLocked()) return kErrDisable;
    // A free-running excitation starts its sequence from the beginning with the next control
    // period, so what the loops worked with and PRB never disagree.
    if (v.info.name == "PRBMODE" && val == 2 && v.num != 2) s_->prbStart = s_->ticks + 1;
    v.num = val;
    if (v.info.name == "ACONFIG") {
        // Auto-Config starts over when it is switched on (running, phase 1, from the write on,
        // so a poll never sees it ended before it began) and stops when switched off.
        s_->aconfigOn = val != 0;
        s_->aconfigPhase = val != 0 ? 1 : 0;
        s_->aconfigWord = val != 0 ? 0x8000 : 0;
        s_->aconfigTime = 0;
        s_->aconfigStep = 0;
    }
    return "";
}

void DriveModel::scriptAutoConfig(std::vector<AutoConfigStep> steps) {
    std::lock_guard<std::mutex> g(m_);
    s_->aconfigScript = std::move(steps);
    s_->aconfigStep = 0;
}

// ---------------------------------------------------------------- status words

uint16_t DriveModel::statusWordLocked(int word) {
    State& s = *s_;
    switch (word) {
    case 0: {
        uint16_t w = 0;
        if (value("REMOTE") == 0) w |= 1;
        if (!s.swen) w |= 2;
        if (value("DIPEN") == 0) w |= 4;
        if (s.faultWord != 0) w |= 8;
        return w;
    }
    case 1:
        return s.faultWord;
    case 2: {
        uint16_t w = 0;
        if (value("CWLIM") != 0) w |= 1;
        if (value("CCWLIM") != 0) w |= 2;
        if (value("LIMDIS") != 0) w |= 4;
        return w;
    }
    case 3: {
        uint16_t w = 0;
        if (s.src == Source::Step) w |= 1;
        if (value("OPMODE") == 4) w |= 8;
        return w;
    }
    case 4:
        return 0;
    default:
        return 0;
    }
}

int DriveModel::status2Words() const { return fw_ < 320 ? 4 : (fw_ < 340 ? 5 : 6); }

uint16_t DriveModel::status2WordLocked(int word) {
    State& s = *s_;
    switch (word) {
    case 0:
        if (s.faultWord & (1u << 3))
            return cfg_.feedback == Feedback::Resolver ? 0x0001 : 0x0008;
        return 0;
    case 2:
        return (s.faultWord & (1u << 14)) ? 0x0002 : 0;
    case 3: {
        uint16_t w = 0;
        if (value("CWLIM") != 0) w |= 1;
        if (value("CCWLIM") != 0) w |= 2;
        return w;
    }
    case 5:
        return (s.faultWord & (1u << 7)) ? 0x0001 : 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- identification

std::vector<std::string> DriveModel::verLines() const {
    const std::string& fw = cfg_.firmware;
    std::vector<std::string> l;
    switch (cfg_.family) {
    case 1:
        l = {"Slim Servo Drive", "RXL Series", "Firmware " + fw, "Serial No. " + cfg_.serialNumber};
        break;
    case 2:
        l = {"NQ Servo Drive", "Firmware " + fw, "Serial No. " + cfg_.serialNumber,
             cfg_.deviceNet ? "Nano DeviceNet" : "Nano Series"};
        break;
    case 4:
        l = {"Servo Drive V4", "Firmware " + fw, "Serial No. " + cfg_.serialNumber,
             cfg_.deviceNet ? "DeviceNet Option" : "Standard Series"};
        break;
    default:
        l = {"Digital Servo Drive ", "Firmware " + fw, "Serial No. " + cfg_.serialNumber,
             cfg_.deviceNet ? "RX Series DeviceNet" : "RX Series"};
        break;
    }
    l.push_back("Address " + std::string(1, addressChar(cfg_.address)));
    l.push_back("Options: none");
    l.push_back("Boot 1.0.0");
    l.push_back("Copyright (c) all rights reserved");
    return l;
}

static const char* feedbackText(Feedback f) {
    switch (f) {
    case Feedback::Encoder: return "Encoder";
    case Feedback::SineEncoder: return "Sine Encoder";
    case Feedback::EnDat: return "EnDat Encoder";
    case Feedback::Hiperface: return "Hiperface Encoder";
    default: return "Resolver";
    }
}

// ---------------------------------------------------------------- actions

void DriveModel::disable() {
    State& s = *s_;
    s.swen = false;
    s.src = Source::Idle;
    s.homing = false;
}

void DriveModel::raiseFault(FaultCode code) {
    State& s = *s_;
    const FaultDef* f = faultDef(static_cast<int>(code));
    if (!f) return;
    if (s.faultWord & (1u << f->bit)) return;
    s.faultWord = static_cast<uint16_t>(s.faultWord | (1u << f->bit));
    s.lastFault = f->code;
    long long minutes = static_cast<long long>((s.runBase + s.t) / 60.0);
    char line[96];
    if (olderAmplifier())
        std::snprintf(line, sizeof line, "%d %s", f->code, f->text);
    else
        std::snprintf(line, sizeof line, "%3d %-26s %lld:%02lld", f->code, f->text, minutes / 60,
                      minutes % 60);
    s.history.push_back(line);
    while (s.history.size() > kHistoryLength) s.history.pop_front();
    s.src = Source::Idle;
}

Reply DriveModel::command(const std::string& line) {
    std::lock_guard<std::mutex> g(m_);
    if (transcript_) transcript_->record(transcriptPrefix_ + line);
    return run(line);
}

void DriveModel::setTranscript(std::shared_ptr<Transcript> t, std::string prefix) {
    std::lock_guard<std::mutex> g(m_);
    transcript_ = std::move(t);
    transcriptPrefix_ = std::move(prefix);
}

std::string DriveModel::execute(const std::string& line) {
    Reply r = command(line);
    if (!r.ok()) return "\a" + r.error;
    std::string out;
    for (size_t i = 0; i < r.lines.size(); ++i) {
        if (i) out += '\n';
        out += r.lines[i];
    }
    return out;
}

// One parsed command line: the upper-case command word, whether "=" followed it, the rest
// of the line and its words (split at blanks and commas).
struct Cmd {
    std::string name;
    bool hasEq = false;
    std::string args;
    std::vector<std::string> a;
    std::optional<double> num(size_t k) const {
        if (k >= a.size()) return std::nullopt;
        return parseNumber(a[k]);
    }
};

// The drive's commands. Each row is one command word and what it does; a word that is not
// here is a variable (read, or assigned with "=", a blank, or both).
struct DriveModel::Commands {
    using Fn = Reply (*)(DriveModel&, const Cmd&);
    struct Row {
        const char* name;
        Fn fn;
    };
    static const std::vector<Row>& table();
    static const std::unordered_map<std::string, Fn>& index();

    static Reply fail(const char* e) {
        Reply r;
        r.error = e;
        return r;
    }
    static Reply ok(std::vector<std::string> lines = {}) {
        Reply r;
        r.lines = std::move(lines);
        return r;
    }

    static Reply ver(DriveModel& d, const Cmd& c) {
        if (c.hasEq) return fail(kErrReadOnly);
        if (c.a.empty()) return ok(d.verLines());
        if (c.a.size() == 1 && c.a[0] == "1") return ok({feedbackText(d.cfg_.feedback)});
        if (c.a.size() == 1 && c.a[0] == "2") return ok({d.cfg_.firmware});
        return fail(kErrSyntax);
    }
    static Reply status(DriveModel& d, const Cmd& c) {
        if (c.hasEq || !c.a.empty()) return fail(kErrReadOnly);
        const bool second = c.name == "STATUS2";
        if (second && d.olderAmplifier()) return fail(kErrUnknown);
        const int n = second ? d.status2Words() : 5;
        std::string t;
        for (int w = 0; w < n; ++w) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "H%04X", second ? d.status2WordLocked(w) : d.statusWordLocked(w));
            if (w) t += ' ';
            t += buf;
        }
        return ok({t});
    }
    // The short status the idle poll reads: one leading digit and four hexadecimal digits;
    // bit 0 the drive is not enabled, bit 1 it holds a fault.
    static Reply stat(DriveModel& d, const Cmd& c) {
        if (c.hasEq || !c.a.empty()) return fail(kErrReadOnly);
        unsigned flags = 0;
        if (!d.activeLocked()) flags |= 1;
        if (d.s_->faultWord != 0) flags |= 2;
        char buf[8];
        std::snprintf(buf, sizeof buf, "0%04X", flags);
        return ok({buf});
    }
    static Reply en(DriveModel& d, const Cmd&) {
        State& s = *d.s_;
        if (s.faultWord != 0) return fail("E09 Drive Fault, Disable to Clear");
        if (!s.swen) {
            s.swen = true;
            s.integ = 0;
            s.pcmd = s.pos;
            s.src = Source::Idle;
        }
        return ok();
    }
    static Reply dis(DriveModel& d, const Cmd& c) {
        d.disable();
        if (c.name == "DIS") d.s_->faultWord = 0;
        return ok();
    }
    static Reply stop(DriveModel& d, const Cmd&) {
        State& s = *d.s_;
        if (s.src != Source::Idle && s.src != Source::Torque) {
            s.src = Source::Stopping;
            s.vtarget = 0;
            s.homing = false;
        } else {
            s.src = Source::Idle;
        }
        return ok();
    }
    static Reply save(DriveModel& d, const Cmd&) {
        d.saved_ = d.vars_;
        ++d.s_->saves;
        return ok();
    }
    static Reply hsave(DriveModel& d, const Cmd&) {
        ++d.s_->hsaves;
        return ok();
    }
    static Reply load(DriveModel& d, const Cmd& c) {
        if (d.activeLocked()) return fail(kErrDisable);
        const auto& from = c.name == "LOAD" ? d.saved_ : d.defaults_;
        for (size_t k = 0; k < d.vars_.size(); ++k)
            if (!d.vars_[k].info.readOnly) d.vars_[k] = from[k];
        return ok();
    }
    static Reply config(DriveModel& d, const Cmd&) {
        if (d.activeLocked()) return fail(kErrDisable);
        for (const auto& rule : d.s_->configRules)
            if (d.value(rule.first) > rule.second) return fail(kConfigError);
        return ok();
    }
    static Reply nothing(DriveModel&, const Cmd&) { return ok(); }
    static Reply encInit(DriveModel& d, const Cmd&) {
        if (Var* v = d.find("ENCINITST")) v->num = 2;
        return ok();
    }
    static Reply sinInit(DriveModel& d, const Cmd&) {
        if (Var* v = d.find("SININITST")) v->num = 2;
        return ok();
    }
    // The analog input offsets: the offset becomes what makes the present input read zero.
    static Reply anZero(DriveModel& d, const Cmd& c) {
        const std::string suffix = c.name.substr(6);  // "", "1" or "2"
        if (Var* off = d.find("ANOFF" + suffix)) off->num = std::clamp(-d.value("ANIN" + suffix), off->info.min, off->info.max);
        return ok();
    }
    static Reply fltHist(DriveModel& d, const Cmd&) {
        return ok({d.s_->history.begin(), d.s_->history.end()});
    }
    static Reply fltClr(DriveModel& d, const Cmd&) {
        d.s_->history.clear();
        d.s_->lastFault = 0;
        return ok();
    }
    // DUMP: the settings; LIST: every variable; MLIST: the motor's variables.
    static Reply list(DriveModel& d, const Cmd& c) {
        Reply r;
        for (const auto& v : d.vars_) {
            if (!d.exists(v)) continue;
            // The settings listing leaves out what cannot be written back without the
            // access code, so a saved listing always goes back in.
            if (c.name == "DUMP" && (v.info.readOnly || v.live || passwordProtected(v.info.name))) continue;
            if (c.name == "MLIST" && (v.info.name[0] != 'M' || v.info.name == "MSG" ||
                                      v.info.name.rfind("MIDIST", 0) == 0 ||
                                      v.info.name.rfind("MISPEED", 0) == 0 || v.info.name == "MAPOS" ||
                                      v.info.name == "MASPEED"))
                continue;
            r.lines.push_back(v.info.name + "=" + d.printVar(v));
        }
        return r;
    }
    // The DeviceNet description the drive holds (drives with the DeviceNet option only).
    static Reply eds(DriveModel& d, const Cmd&) {
        if (!d.cfg_.deviceNet) return fail(kErrUnknown);
        return ok({"[File]", "DescText = \"Servo Drive\";", "CreateDate = 01-01-2000;",
                   "Revision = 1.1;", "[Device]", "VendCode = 0;", "ProdType = 16;",
                   "ProdCode = 1;", "MajRev = " + d.cfg_.firmware.substr(0, 1) + ";",
                   "ProdName = \"Servo Drive\";"});
    }
    // The password command: with the drive's access code the excitation variables open for
    // writing, alone it closes them again. A wrong code is refused and closes them too.
    static Reply password(DriveModel& d, const Cmd& c) {
        if (c.hasEq || c.a.size() > 1) return fail(kErrSyntax);
        d.s_->unlocked = false;
        if (c.a.empty()) return ok();
        if (c.a[0] != d.cfg_.accessCode) return fail(kErrPassword);
        d.s_->unlocked = true;
        return ok();
    }
    // MEMW / MEMB / DMEMW / DMEMB <address> [value]: a word or byte of the drive's memory.
    static Reply memory(DriveModel& d, const Cmd& c) {
        if (c.a.empty() || c.a.size() > 2 || c.hasEq) return fail(kErrSyntax);
        auto address = parseAddress(c.a[0]);
        if (!address) return fail(kErrSyntax);
        const bool byte = c.name.back() == 'B';
        auto& mem = d.s_->memory;
        if (c.a.size() == 2) {
            auto x = c.num(1);
            if (!x || *x != std::floor(*x)) return fail(kErrSyntax);
            if (byte ? (*x < -128 || *x > 255) : (*x < -2147483648.0 || *x > 4294967295.0))
                return fail(kErrRange);
            mem[*address] = static_cast<int32_t>(static_cast<long long>(*x));
            return ok();
        }
        auto it = mem.find(*address);
        long long v = it == mem.end() ? 0 : it->second;
        // The drive answers in hexadecimal after an "H", the bits as stored.
        if (byte) v &= 0xFF;
        else if (c.name == "MEMW") v &= 0xFFFF;
        else v &= 0xFFFFFFFFLL;
        char hex[16];
        std::snprintf(hex, sizeof hex, "H%llX", static_cast<unsigned long long>(v));
        return ok({hex});
    }
    // The controllers' motion commands: numbers first, then "KEY=value" clauses (the value
    // may stand after a blank: "VCRUISE= 100"). Only the keys in `allowed` are taken; the
    // numbers of the clauses land in `keys`. False on any other shape.
    static bool keyed(const std::vector<std::string>& a, std::vector<double>& numbers,
                      std::map<std::string, double>& keys, std::initializer_list<const char*> allowed) {
        for (size_t k = 0; k < a.size(); ++k) {
            const size_t eq = a[k].find('=');
            if (eq == std::string::npos) {
                auto x = parseNumber(a[k]);
                if (!x || !keys.empty()) return false;
                numbers.push_back(*x);
                continue;
            }
            const std::string key = upper(a[k].substr(0, eq));
            std::string value = a[k].substr(eq + 1);
            if (value.empty() && k + 1 < a.size() && a[k + 1].find('=') == std::string::npos) value = a[++k];
            auto x = parseNumber(value);
            bool known = false;
            for (const char* name : allowed) known = known || key == name;
            if (!x || !known || keys.count(key)) return false;
            keys[key] = *x;
        }
        return true;
    }
    // ACCELERATION= and DECELERATION= of a motion command hold for that motion.
    static bool profileClauses(DriveModel& d, const std::map<std::string, double>& keys) {
        double acc = 0, dec = 0;
        if (auto it = keys.find("ACCELERATION"); it != keys.end()) acc = it->second;
        if (auto it = keys.find("DECELERATION"); it != keys.end()) dec = it->second;
        if (acc < 0 || dec < 0 || acc > 10000000 || dec > 10000000) return false;
        d.s_->motionAcc = acc;
        d.s_->motionDec = dec;
        return true;
    }
    static Reply jog(DriveModel& d, const Cmd& c) {
        // "J speed [time]" and "JOG speed [TimeJog=time] [ACCELERATION=a] [DECELERATION=d]"
        State& s = *d.s_;
        std::vector<double> n;
        std::map<std::string, double> keys;
        double tm = 0;
        if (c.name == "J") {
            if (!keyed(c.a, n, keys, {}) || n.empty() || n.size() > 2) return fail(kErrSyntax);
            if (n.size() == 2) tm = n[1];
        } else {
            if (!keyed(c.a, n, keys, {"TIMEJOG", "ACCELERATION", "DECELERATION"}) || n.size() != 1)
                return fail(kErrSyntax);
            tm = keys.count("TIMEJOG") ? keys["TIMEJOG"] : d.value("TIMEJOG");
        }
        if (std::fabs(n[0]) > d.value("VMAX") || tm < 0) return fail(kErrRange);
        if (!d.activeLocked()) return fail(kErrNotActive);
        if (!profileClauses(d, keys)) return fail(kErrRange);
        s.src = Source::Jog;
        s.positionLoop = false;
        s.vtarget = std::clamp(n[0], -d.value("VLIM"), d.value("VLIM"));
        s.jogLeft = tm > 0 ? tm / 1000.0 : -1;
        return ok();
    }
    static Reply torque(DriveModel& d, const Cmd& c) {
        auto m = c.num(0);
        if (!m || c.a.size() != 1) return fail(kErrSyntax);
        if (std::fabs(*m) > 1000) return fail(kErrRange);
        if (!d.activeLocked()) return fail(kErrNotActive);
        d.s_->src = Source::Torque;
        d.s_->torqueAmps = *m / 1000.0 * d.value("DIPEAK") / 10.0;
        return ok();
    }
    static Reply startMove(DriveModel& d, double target, double speed, bool relative, bool homing,
                           bool keepProfile = false) {
        State& s = *d.s_;
        if (!d.activeLocked()) return fail(kErrNotActive);
        if (!keepProfile) s.motionAcc = s.motionDec = 0;
        if (!s.positionLoop) {
            s.pcmd = s.pos;
            s.pvel = 0;
        }
        s.positionLoop = true;
        s.src = Source::Move;
        s.homing = homing;
        if (homing) s.homeState = 1;
        s.moveTarget = relative ? s.pcmd + target : target;
        s.moveSpeed = speed / 60.0 * kCountsPerRev;
        return ok();
    }
    static Reply move(DriveModel& d, const Cmd& c) {
        // "MI distance speed", "MA position speed"
        auto dist = c.num(0), v = c.num(1);
        if (!dist || !v || c.a.size() != 2) return fail(kErrSyntax);
        if (*v <= 0 || *v > d.value("VLIM") || std::fabs(*dist) > kMaxCounts) return fail(kErrRange);
        return startMove(d, *dist, *v, c.name == "MI", false);
    }
    static Reply moveKeyed(DriveModel& d, const Cmd& c) {
        // "MOVE target [VCRUISE=speed] [ABS=0|1] [ACCELERATION=a] [DECELERATION=d]"
        std::vector<double> n;
        std::map<std::string, double> keys;
        if (!keyed(c.a, n, keys, {"VCRUISE", "ABS", "ACCELERATION", "DECELERATION"}) || n.size() != 1)
            return fail(kErrSyntax);
        const double speed = keys.count("VCRUISE") ? keys["VCRUISE"] : d.value("VCRUISE");
        const double absolute = keys.count("ABS") ? keys["ABS"] : 0;
        if (absolute != 0 && absolute != 1) return fail(kErrSyntax);
        if (speed <= 0 || speed > d.value("VLIM") || std::fabs(n[0]) > kMaxCounts) return fail(kErrRange);
        if (!d.activeLocked()) return fail(kErrNotActive);
        if (!profileClauses(d, keys)) return fail(kErrRange);
        return startMove(d, n[0], speed, absolute == 0, false, true);
    }
    static Reply home(DriveModel& d, const Cmd& c) {
        // "MH [position]" and "HOME"
        if (c.a.size() > 1 || (c.a.size() == 1 && !c.num(0))) return fail(kErrSyntax);
        const double target = c.a.empty() ? 0 : *c.num(0);
        if (std::fabs(target) > kMaxCounts) return fail(kErrRange);
        return startMove(d, target, d.value("HOMESPD"), false, true);
    }
    static Reply step(DriveModel& d, const Cmd& c) {
        // "STEP t1 v1 [t2 v2]"; without arguments the StepDuration / StepVelocity values.
        State& s = *d.s_;
        std::vector<double> v;
        if (c.a.empty()) {
            v = {d.value("STEPDURATION1"), d.value("STEPVELOCITY1"), d.value("STEPDURATION2"),
                 d.value("STEPVELOCITY2")};
        } else {
            if (c.a.size() != 2 && c.a.size() != 4) return fail(kErrSyntax);
            for (size_t k = 0; k < c.a.size(); ++k) {
                auto x = c.num(k);
                if (!x) return fail(kErrSyntax);
                v.push_back(*x);
            }
            v.resize(4, 0);
        }
        if (v[0] < 0 || v[2] < 0 || std::fabs(v[1]) > d.value("VMAX") || std::fabs(v[3]) > d.value("VMAX"))
            return fail(kErrRange);
        if (!d.activeLocked()) return fail(kErrNotActive);
        s.motionAcc = s.motionDec = 0;
        s.src = Source::Step;
        s.positionLoop = false;
        s.stepT1 = v[0] / 1000.0;
        s.stepV1 = v[1];
        s.stepT2 = v[2] / 1000.0;
        s.stepV2 = v[3];
        s.stepTime = 0;
        return ok();
    }
    // "TUNE" or "TUNE bandwidth direction speed": the arguments become TUNEBW, TUNEROTDIR
    // and TUNEVELOCITY, each checked against its range, before the drive tunes.
    static Reply tune(DriveModel& d, const Cmd& c) {
        State& s = *d.s_;
        if (c.hasEq) return fail(kErrSyntax);
        if (!c.a.empty()) {
            if (c.a.size() != 3) return fail(kErrSyntax);
            const char* names[] = {"TUNEBW", "TUNEROTDIR", "TUNEVELOCITY"};
            for (size_t k = 0; k < 3; ++k) {
                auto x = c.num(k);
                if (!x) return fail(kErrSyntax);
                const Var* v = d.find(names[k]);
                if (!v || *x < v->info.min || *x > v->info.max) return fail(kErrRange);
            }
            if (!d.activeLocked()) return fail(kErrNotActive);
            for (size_t k = 0; k < 3; ++k) d.find(names[k])->num = std::nearbyint(*c.num(k));
        } else if (!d.activeLocked()) {
            return fail(kErrNotActive);
        }
        if (Var* v = d.find("LMJR")) v->num = std::round(s.loadRatio * 100);
        if (Var* v = d.find("BW")) v->num = std::clamp(d.value("TUNEBW"), v->info.min, v->info.max);
        if (Var* v = d.find("GV")) v->num = 1000;
        if (Var* v = d.find("GVI")) v->num = 100;
        return ok();
    }
    // "MIDISTX i [value]" / "MISPEEDX i [value]": preset i (0 to 15) read or written.
    static Reply preset(DriveModel& d, const Cmd& c) {
        if (c.a.empty() || c.a.size() > 2) return fail(kErrSyntax);
        auto i = c.num(0);
        if (!i || *i != std::floor(*i)) return fail(kErrSyntax);
        if (*i < 0 || *i > 15) return fail(kErrRange);
        const std::string base = c.name.substr(0, c.name.size() - 1);  // MIDIST or MISPEED
        Var* v = d.find(base + std::to_string(static_cast<int>(*i)));
        if (!v) return fail(kErrUnknown);
        if (c.a.size() == 1 && !c.hasEq) return ok({d.printVar(*v)});
        if (c.a.size() != 2) return fail(kErrSyntax);
        std::string e = d.assign(*v, c.a[1], true);
        if (!e.empty()) return fail(e.c_str());
        return ok();
    }
    static Reply record(DriveModel& d, const Cmd& c) {
        State& s = *d.s_;
        if (c.a.size() < 3 || c.a.size() > 5) return fail(kErrSyntax);
        auto gap = c.num(0), n = c.num(1);
        if (!gap || !n) return fail(kErrSyntax);
        if (*gap < 1 || *gap > 10000 || *n < 1 || *n > 1024) return fail(kErrRange);
        std::vector<std::string> names;
        for (size_t k = 2; k < c.a.size(); ++k) {
            std::string ch = upper(stripQuote(c.a[k]));
            const Var* v = d.find(ch);
            if (!v || v->info.kind == VarKind::Text) return fail(kErrUnknown);
            names.push_back(ch);
        }
        s.recConfigured = true;
        s.recGap = static_cast<int>(*gap);
        s.recSamples = static_cast<int>(*n);
        s.recNames = names;
        s.recArmed = s.recTriggered = s.recDone = false;
        s.recRows.clear();
        s.recording.clear();
        return ok();
    }
    static Reply recTrig(DriveModel& d, const Cmd& c) {
        State& s = *d.s_;
        if (c.a.size() != 4) return fail(kErrSyntax);
        if (!s.recConfigured) return fail(kErrRecorder);
        std::string src = upper(stripQuote(c.a[0]));
        auto level = c.num(1), pre = c.num(2), flag = c.num(3);
        if (!level || !pre || !flag) return fail(kErrSyntax);
        bool bitForm = src == "IMM" || src == "RMT" || src == "CW" || src == "CCW";
        if (!bitForm) {
            const Var* v = d.find(src);
            if (!v || v->info.kind == VarKind::Text) return fail(kErrUnknown);
        }
        if (*pre < 0 || *pre >= s.recSamples || (*flag != 0 && *flag != 1)) return fail(kErrRange);
        s.trigSource = src;
        s.trigLevel = *level;
        s.trigPre = static_cast<int>(*pre);
        s.trigFlag = static_cast<int>(*flag);
        s.trigHavePrev = false;
        s.recArmed = true;
        s.recTriggered = s.recDone = false;
        s.recRows.clear();
        s.recording.clear();
        s.recPhase = s.ticks;
        d.sampleRecorder();  // the first sample is taken at the moment of arming
        return ok();
    }
    static Reply recOff(DriveModel& d, const Cmd&) {
        State& s = *d.s_;
        s.recArmed = s.recTriggered = false;
        s.recRows.clear();
        return ok();
    }
    // The recording: a header, count and gap, the names each in double quotes, the rows.
    static Reply get(DriveModel& d, const Cmd&) {
        State& s = *d.s_;
        if (!s.recDone) return fail(kErrNoRecording);
        Reply r;
        r.lines.push_back("RECORDING");
        r.lines.push_back(std::to_string(s.recSamples) + "," + std::to_string(s.recGap));
        std::string names;
        for (size_t k = 0; k < s.recNames.size(); ++k) names += (k ? ",\"" : "\"") + s.recNames[k] + "\"";
        r.lines.push_back(names);
        for (const auto& row : s.recording) {
            std::string l;
            for (size_t k = 0; k < row.size(); ++k) {
                const Var* v = d.find(s.recNames[k]);
                l += (k ? "," : "") + d.recordedText(*v, row[k]);
            }
            r.lines.push_back(l);
        }
        return r;
    }
};

const std::vector<DriveModel::Commands::Row>& DriveModel::Commands::table() {
    static const std::vector<Row> rows = {
        {"VER", ver},         {"STATUS", status},   {"STATUS2", status},  {"STAT", stat},
        {"EN", en},           {"DIS", dis},         {"K", dis},           {"STOP", stop},
        {"SAVE", save},       {"STORE", save},      {"HSAVE", hsave},     {"LOAD", load},       {"RSTVAR", load},
        {"CONFIG", config},   {"REFRESH", nothing}, {"TESTLED", nothing}, {"ENCSTART", encInit},
        {"ENCINIT", encInit}, {"SININIT", sinInit}, {"ANZERO", anZero},   {"ANZERO1", anZero},
        {"ANZERO2", anZero},  {"FLTHIST", fltHist}, {"FLTCLR", fltClr},   {"DUMP", list},
        {"LIST", list},       {"MLIST", list},      {"EDS", eds},         {"PASSWORD", password},
        {"MEMW", memory},     {"MEMB", memory},     {"DMEMW", memory},    {"DMEMB", memory},
        {"J", jog},           {"JOG", jog},         {"T", torque},        {"MI", move},
        {"MA", move},         {"MOVE", moveKeyed},  {"MH", home},         {"HOME", home},
        {"STEP", step},       {"TUNE", tune},       {"MIDISTX", preset},  {"MISPEEDX", preset},
        {"RECORD", record},   {"RECTRIG", recTrig}, {"RECOFF", recOff},   {"GET", get},
    };
    return rows;
}

const std::unordered_map<std::string, DriveModel::Commands::Fn>& DriveModel::Commands::index() {
    static const auto map = [] {
        std::unordered_map<std::string, Fn> m;
        for (const auto& row : table()) m[row.name] = row.fn;
        return m;
    }();
    return map;
}

std::vector<std::string> DriveModel::commandNames() {
    std::vector<std::string> out;
    for (const auto& row : Commands::table()) out.push_back(row.name);
    return out;
}

bool DriveModel::isTableCommand(const std::string& rawLine) const {
    const std::string line = trim(rawLine);
    if (line.empty()) return true;
    size_t i = 0;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '=') ++i;
    const std::string name = upper(line.substr(0, i));
    if (Commands::index().count(name)) return true;
    return info(name).has_value();
}

Reply DriveModel::run(const std::string& rawLine) {
    Reply r;
    std::string line = trim(rawLine);
    if (line.empty()) return r;
    Cmd c;
    size_t i = 0;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '=') ++i;
    c.name = upper(line.substr(0, i));
    std::string rest = line.substr(i);
    {
        size_t j = rest.find_first_not_of(" \t");
        if (j != std::string::npos && rest[j] == '=') {
            c.hasEq = true;
            rest = rest.substr(j + 1);
        }
    }
    c.args = trim(rest);
    c.a = words(c.args);

    const bool bareRead = !c.hasEq && c.args.empty();
    if (bareRead && !raw_.empty()) {
        if (auto it = raw_.find(c.name); it != raw_.end()) {
            r.lines.push_back(it->second);
            return r;
        }
        if (auto all = raw_.find("*"); all != raw_.end() && find(c.name) && !Commands::index().count(c.name)) {
            r.lines.push_back(all->second);
            return r;
        }
    }

    const auto& commands = Commands::index();
    if (auto it = commands.find(c.name); it != commands.end()) return it->second(*this, c);

    // Variables.
    Var* v = find(c.name);
    if (!v) return Commands::fail(kErrUnknown);
    if (bareRead) {
        r.lines.push_back(printVar(*v));
        return r;
    }
    if (c.args.empty()) return Commands::fail(kErrSyntax);
    std::string e = assign(*v, c.args, true);
    if (!e.empty()) return Commands::fail(e.c_str());
    return r;
}

// ---------------------------------------------------------------- typed access

void DriveModel::rawReply(const std::string& name, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    const std::string key = upper(trim(name));
    if (text.empty())
        raw_.erase(key);
    else
        raw_[key] = text;
}

std::string DriveModel::rawReplyAssignment(const std::string& nameEqualsText) {
    const size_t eq = nameEqualsText.find('=');
    if (eq == std::string::npos || eq == 0) return "takes NAME=TEXT";
    rawReply(nameEqualsText.substr(0, eq), nameEqualsText.substr(eq + 1));
    return "";
}

std::optional<std::string> DriveModel::get(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    Var* v = find(upper(name));
    if (!v) return std::nullopt;
    return printVar(*v);
}

std::optional<double> DriveModel::number(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    Var* v = find(upper(name));
    if (!v || v->info.kind == VarKind::Text) return std::nullopt;
    return value(*v);
}

std::string DriveModel::set(const std::string& name, const std::string& val) {
    std::lock_guard<std::mutex> g(m_);
    return setLocked(upper(trim(name)), val);
}

std::string DriveModel::setLocked(const std::string& name, const std::string& val) {
    if (name.find_first_of(" \t") != std::string::npos || Commands::index().count(name)) {
        // A command with arguments, as the controllers pass it on. The value belongs to the
        // name's last word: after a keyword with "=" ("JOG 250 TimeJog" and 500 is
        // "JOG 250 TimeJog=500"), after a number as one more argument ("MIDISTX 4" and 100
        // is "MIDISTX 4 100"); a bare command takes no value.
        const auto w = words(name);
        std::string line = name;
        if (w.size() > 1 && parseNumber(w.back()))
            line += " " + val;
        else if (w.size() > 1)
            line += "=" + val;
        if (transcript_) transcript_->record(transcriptPrefix_ + line);
        return run(line).error;
    }
    if (transcript_) transcript_->record(transcriptPrefix_ + name + "=" + val);
    Var* v = find(name);
    if (!v) return kErrUnknown;
    return assign(*v, val, true);
}

std::string DriveModel::preset(const std::string& name, const std::string& val) {
    std::lock_guard<std::mutex> g(m_);
    if (upper(trim(name)) == "PASSWORD") {
        // The drive's access code, the one setting that is not a variable.
        const std::string code = trim(val);
        if (!accessCodeForm(code)) return kErrRange;
        cfg_.accessCode = code;
        return "";
    }
    Var* v = find(upper(trim(name)));
    if (!v) return kErrUnknown;
    // Of the values the model computes only the outputs can be chosen: they then hold the
    // value, as force() does.
    const bool output = v->info.name == "O1" || v->info.name == "RELAY";
    if (v->live && !output) return kErrReadOnly;
    std::string e = assign(*v, val, false);
    if (e.empty() && v->live) v->held = true;
    if (e.empty()) {
        // A chosen starting value is also what the drive starts from after LOAD and RSTVAR.
        const size_t k = static_cast<size_t>(v - vars_.data());
        defaults_[k] = *v;
        saved_[k] = *v;
    }
    return e;
}

std::string DriveModel::presetAssignment(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || trim(text.substr(0, eq)).empty()) return kErrSyntax;
    return preset(text.substr(0, eq), text.substr(eq + 1));
}

void DriveModel::refuseConfigAbove(const std::string& name, double limit) {
    std::lock_guard<std::mutex> g(m_);
    s_->configRules.emplace_back(upper(trim(name)), limit);
}

void DriveModel::clearConfigRules() {
    std::lock_guard<std::mutex> g(m_);
    s_->configRules.clear();
}

void DriveModel::setMemory(uint32_t address, int32_t value) {
    std::lock_guard<std::mutex> g(m_);
    s_->memory[address] = value;
}

void DriveModel::force(const std::string& name, double val) {
    std::lock_guard<std::mutex> g(m_);
    Var* v = find(upper(name));
    if (!v) return;
    if (v->live) {
        if (v->info.name != "O1" && v->info.name != "RELAY") return;
        v->held = true;
    }
    v->num = val;
}

bool DriveModel::active() {
    std::lock_guard<std::mutex> g(m_);
    return activeLocked();
}

void DriveModel::setRemoteEnable(bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (Var* v = find("REMOTE")) v->num = on ? 1 : 0;
}

void DriveModel::injectFault(FaultCode code) {
    std::lock_guard<std::mutex> g(m_);
    raiseFault(code);
}

std::vector<std::string> DriveModel::faultHistory() {
    std::lock_guard<std::mutex> g(m_);
    return {s_->history.begin(), s_->history.end()};
}

uint16_t DriveModel::statusWord(int word) {
    std::lock_guard<std::mutex> g(m_);
    return statusWordLocked(word);
}

int DriveModel::saveCount() {
    std::lock_guard<std::mutex> g(m_);
    return s_->saves;
}

int DriveModel::hsaveCount() {
    std::lock_guard<std::mutex> g(m_);
    return s_->hsaves;
}

double DriveModel::velocityRpm() {
    std::lock_guard<std::mutex> g(m_);
    return live("V");
}

double DriveModel::positionCounts() {
    std::lock_guard<std::mutex> g(m_);
    return s_->pos;
}

double DriveModel::currentAmps() {
    std::lock_guard<std::mutex> g(m_);
    return s_->current;
}

double DriveModel::elapsedSeconds() {
    std::lock_guard<std::mutex> g(m_);
    return s_->t;
}

// ---------------------------------------------------------------- motor and loops

void DriveModel::advance(double seconds) {
    if (!(seconds > 0)) return;
    std::lock_guard<std::mutex> g(m_);
    State& s = *s_;
    double skipped = 0;
    if (seconds > kMaxCatchUp) {
        // A long idle gap: only the last part is integrated; the clock still moves on.
        skipped = seconds - kMaxCatchUp;
        seconds = kMaxCatchUp;
        s.pos += s.omega / (2 * kPi) * kCountsPerRev * skipped;
        if (s.positionLoop) s.pcmd += s.omega / (2 * kPi) * kCountsPerRev * skipped;
        s.t += skipped;
    }
    s.pending += seconds;
    while (s.pending >= kTick) {
        s.pending -= kTick;
        tick();
    }
}

// The motor's inertia in kg m^2 from MJ, which a rotary motor gives in 1e-6 kg m^2 and a
// linear motor (MOTORTYPE 2) as its mass in grams: the mass moving one pole pitch MPITCH (mm)
// per electrical turn weighs as an inertia of m (pitch / 2 pi)^2.
double DriveModel::motorInertia() {
    const double mj = value("MJ");
    double j = mj * 1e-6;
    if (value("MOTORTYPE") == 2) {
        const double pitch = (value("MPITCH") > 0 ? value("MPITCH") : 32.0) / 1000.0;
        j = mj / 1000.0 * (pitch / (2 * kPi)) * (pitch / (2 * kPi));
    }
    return std::max(1e-9, j);
}

void DriveModel::tick() {
    State& s = *s_;
    const double dt = kTick;
    s.t += dt;
    ++s.ticks;
    bool on = activeLocked();
    double vlim = value("VLIM");
    double acc = std::max(1.0, s.motionAcc > 0 ? s.motionAcc : value("ACC"));
    double dec = std::max(1.0, s.motionDec > 0 ? s.motionDec : value("DEC"));
    double rpm = s.omega * 60.0 / (2 * kPi);
    const auto [exc, point] = excitation();

    auto slew = [&](double target, double rate) {
        double d = target - s.vcmd;
        double stepMax = rate * dt;
        s.vcmd += std::clamp(d, -stepMax, stepMax);
    };

    if (!on) {
        s.src = Source::Idle;
        s.icmd = 0;
        s.vcmd = 0;
        s.vloop = 0;
        s.vtarget = 0;
        s.integ = 0;
        s.pcmd = s.pos;
        s.pvel = 0;
        s.pe = 0;
        s.positionLoop = false;
    } else {
        bool usePosition = s.positionLoop || value("OPMODE") == 8;
        switch (s.src) {
        case Source::Jog:
            if (s.jogLeft >= 0) {
                s.jogLeft -= dt;
                if (s.jogLeft <= 0) {
                    s.vtarget = 0;
                    s.src = Source::Stopping;
                }
            }
            slew(s.vtarget, std::fabs(s.vtarget) >= std::fabs(s.vcmd) ? acc : dec);
            usePosition = false;
            break;
        case Source::Step:
            s.stepTime += dt;
            if (s.stepTime < s.stepT1)
                s.vcmd = s.stepV1;
            else if (s.stepTime < s.stepT1 + s.stepT2)
                s.vcmd = s.stepV2;
            else {
                s.vcmd = 0;
                s.src = Source::Idle;
            }
            usePosition = false;
            break;
        case Source::Stopping:
            if (s.positionLoop) {
                // Bring the profile to rest where it can stop.
                double stepMax = std::max(1.0, value("DECSTOP")) / 60.0 * kCountsPerRev * dt;
                s.pvel = s.pvel > 0 ? std::max(0.0, s.pvel - stepMax) : std::min(0.0, s.pvel + stepMax);
                s.pcmd += s.pvel * dt;
                if (s.pvel == 0) s.src = Source::Idle;
            } else {
                slew(0, std::max(1.0, value("DECSTOP")));
                if (s.vcmd == 0) s.src = Source::Idle;
            }
            break;
        case Source::Move: {
            double remaining = s.moveTarget - s.pcmd;
            double dir = remaining >= 0 ? 1 : -1;
            double accC = acc / 60.0 * kCountsPerRev;
            double decC = dec / 60.0 * kCountsPerRev;
            double v = s.pvel * dir;  // speed toward the target
            if (v < 0)
                v = std::min(0.0, v + decC * dt);
            else if (remaining * dir > v * v / (2 * decC))
                v = std::min(s.moveSpeed, v + accC * dt);
            else
                v = std::max(0.0, v - decC * dt);
            s.pvel = dir * v;
            double next = s.pcmd + s.pvel * dt;
            if ((s.moveTarget - next) * dir <= 0 || (std::fabs(remaining) < 1 && v < decC * dt)) {
                s.pcmd = s.moveTarget;
                s.pvel = 0;
                s.src = Source::Idle;
                if (s.homing) {
                    s.homing = false;
                    s.homeState = 2;
                }
            } else {
                s.pcmd = next;
            }
            break;
        }
        default:
            break;
        }
        if (usePosition) {
            if (!s.positionLoop) {
                s.positionLoop = true;
                s.pcmd = s.pos;
                s.pvel = 0;
            }
            double pe = s.pcmd - s.pos;
            s.pe = pe;
            double kp = value("GP") / 100.0;  // 1/s
            double ff = value("GPVFR") / 1000.0 * s.pvel;
            s.vcmd = (kp * pe + ff) / kCountsPerRev * 60.0;
            if (std::fabs(pe) > value("PEMAX")) raiseFault(FaultCode::PositionDeviation);
        } else if (s.src == Source::Idle && value("OPMODE") == 1) {
            s.vcmd = value("ANIN") / 1000.0 * value("VSCALE");
        } else if (s.src == Source::Idle) {
            s.vcmd = 0;
        }
        s.vcmd = std::clamp(s.vcmd, -vlim, vlim);
        s.vloop = std::clamp(s.vcmd + (point == kAtVelocityCommand ? exc : 0), -vlim, vlim);
        const double feedback = rpm + (point == kAtVelocityFeedback ? exc : 0);

        double ilim = value("ILIM") / 1000.0 * value("DIPEAK") / 10.0;
        if (s.src == Source::Torque) {
            s.icmd = std::clamp(s.torqueAmps, -ilim, ilim);
            s.integ = 0;
        } else {
            double kt = std::max(1e-6, value("MKT"));
            double jm = motorInertia();
            double jest = jm * (1 + value("LMJR") / 100.0);
            double wbw = 2 * kPi * std::max(1.0, value("BW"));
            double kpv = jest * wbw / kt * value("GV") / 1000.0;  // A per rad/s
            double kiv = kpv * wbw / 4.0 * value("GVI") / 100.0;  // A per rad
            double err = (s.vloop - feedback) * 2 * kPi / 60.0;
            double u = kpv * err + s.integ;
            if (std::fabs(u) < ilim || u * err < 0) s.integ += kiv * err * dt;
            s.icmd = std::clamp(kpv * err + s.integ, -ilim, ilim);
        }
        if (point == kAtCurrentCommand) s.icmd = std::clamp(s.icmd + exc, -ilim, ilim);
    }

    // Plant: current loop lag, torque, inertia, friction.
    s.current += (s.icmd - s.current) * (1 - std::exp(-dt / kCurrentLoopTau));
    double kt = std::max(1e-6, value("MKT"));
    double jtot = motorInertia() * (1 + s.loadRatio);
    double torque = kt * s.current - kViscous * s.omega;
    // A disabled drive brakes its motor by shorting the windings: a braking torque that grows
    // with the speed, so the motor comes to rest within a fraction of a second whatever its load.
    if (!on) torque -= jtot * s.omega / kBrakeTau;
    if (s.omega != 0)
        torque -= kCoulomb * (s.omega > 0 ? 1 : -1);
    else if (std::fabs(torque) <= kCoulomb)
        torque = 0;
    else
        torque -= kCoulomb * (torque > 0 ? 1 : -1);
    double next = s.omega + torque / jtot * dt;
    if (s.omega != 0 && next * s.omega < 0 && std::fabs(kt * s.current) <= kCoulomb) next = 0;
    s.omega = next;
    s.pos += s.omega / (2 * kPi) * kCountsPerRev * dt;

    if (std::fabs(s.omega * 60.0 / (2 * kPi)) > value("VOSPD")) raiseFault(FaultCode::OverSpeed);

    // Auto-Config: each phase takes a quarter of a second of an active drive and passes;
    // a resolver drive ends after phase 6, an encoder drive after phase 8. At the end the
    // drive switches ACONFIG off.
    if (s.aconfigOn && on) {
        static const uint16_t passBits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80, 0x200};
        const int last = cfg_.feedback == Feedback::Resolver ? 6 : 8;
        s.aconfigTime += dt;
        if (s.aconfigTime >= 0.25) {
            s.aconfigTime = 0;
            s.aconfigWord = static_cast<uint16_t>(s.aconfigWord | passBits[s.aconfigPhase - 1]);
            if (s.aconfigPhase >= last) {
                s.aconfigWord = static_cast<uint16_t>(s.aconfigWord & ~0x8000);
                s.aconfigOn = false;
                if (Var* v = find("ACONFIG")) v->num = 0;
            } else {
                ++s.aconfigPhase;
            }
        }
    }

    if (s.recArmed && !s.recDone &&
        (s.ticks - s.recPhase) % static_cast<uint64_t>(kTicksPerRecordUnit * s.recGap) == 0)
        sampleRecorder();
}

void DriveModel::sampleRecorder() {
    State& s = *s_;
    std::vector<double> row;
    for (const auto& n : s.recNames) row.push_back(value(n));
    if (!s.recTriggered) {
        s.recRows.push_back(row);
        while (static_cast<int>(s.recRows.size()) > s.trigPre + 1) s.recRows.pop_front();
        // The trigger is looked at once the pre-trigger part is full.
        bool fire = false;
        if (static_cast<int>(s.recRows.size()) == s.trigPre + 1) {
            const std::string& src = s.trigSource;
            if (src == "IMM")
                fire = true;
            else if (src == "RMT")
                fire = (value("REMOTE") != 0) == (s.trigFlag != 0);
            else if (src == "CW")
                fire = (value("CWLIM") != 0) == (s.trigFlag != 0);
            else if (src == "CCW")
                fire = (value("CCWLIM") != 0) == (s.trigFlag != 0);
            else if (src == "IN1" || src == "IN2" || src == "IN3" || src == "O1")
                fire = (value(src) != 0) == (s.trigFlag != 0);  // bit form: the state
            else {
                double x = value(src);
                if (s.trigHavePrev)
                    fire = s.trigFlag ? (s.trigPrev <= s.trigLevel && x > s.trigLevel)
                                      : (s.trigPrev >= s.trigLevel && x < s.trigLevel);
                s.trigPrev = x;
                s.trigHavePrev = true;
            }
        } else if (s.trigSource != "IMM" && s.trigSource != "RMT" && s.trigSource != "CW" &&
                   s.trigSource != "CCW") {
            s.trigPrev = value(s.trigSource);
            s.trigHavePrev = true;
        }
        if (fire) {
            s.recTriggered = true;
            s.recording.assign(s.recRows.begin(), s.recRows.end());
            s.recRows.clear();
        }
    } else {
        s.recording.push_back(row);
    }
    if (s.recTriggered && static_cast<int>(s.recording.size()) >= s.recSamples) {
        s.recording.resize(s.recSamples);
        s.recDone = true;
    }
}

} // namespace tunedeck::sim
