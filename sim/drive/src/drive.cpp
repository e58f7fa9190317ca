#include "sim/drive.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace tunedeck::sim {

namespace {

constexpr double kTick = 0.00025;          // control period of the loops
constexpr int kTicksPerRecordUnit = 2;      // the recorder's gap is counted in 0.5 ms
constexpr double kCountsPerRev = 65536.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kCurrentLoopTau = 0.0003;  // first-order lag of the current loop
constexpr double kViscous = 2e-4;           // Nm per rad/s
constexpr double kCoulomb = 0.02;           // Nm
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
const char* const kErrNoRecording = "E07 No Recording Available";
const char* const kErrRecorder = "E08 Recorder Not Set Up";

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
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string intText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::llround(v)));
    return buf;
}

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
    double vcmd = 0;           // rpm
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
};

DriveModel::DriveModel(DriveConfig cfg) : cfg_(std::move(cfg)), s_(std::make_unique<State>()) {
    {
        const std::string& f = cfg_.firmware;
        if (f.size() >= 5 && std::isdigit(static_cast<unsigned char>(f[0])) && f[1] == '.' &&
            std::isdigit(static_cast<unsigned char>(f[2])) && f[3] == '.' &&
            std::isdigit(static_cast<unsigned char>(f[4])))
            fw_ = 100 * (f[0] - '0') + 10 * (f[2] - '0') + (f[4] - '0');
        else
            fw_ = 350;
    }
#define X(n, k, d, lo, hi, ro, lv, mf)                                                          \
    vars_.push_back(Var{VariableInfo{n, k, static_cast<double>(lo), static_cast<double>(hi), ro}, \
                        static_cast<double>(d), "", lv, mf});
#include "variables.inc"
#undef X
    // Ranges that follow the drive's generation.
    bool older = olderAmplifier();
    for (auto& v : vars_) {
        const std::string& n = v.info.name;
        if (n == "GV" || n == "KV")
            v.info.max = older ? 32767 : (fw_ >= 330 ? 1000000000 : 65535);
        else if (n == "GVI" || n == "KVI")
            v.info.max = older ? 32767 : 65535;
        else if (n == "GPAFR2" && fw_ >= 321) {
            v.info.min = 0;
            v.info.max = 2000;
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
                v.text = "VT4-210";
            }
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

bool DriveModel::exists(const Var& v) const { return fw_ >= v.minFirmware; }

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

double DriveModel::value(const Var& v) { return v.live ? live(v.info.name) : v.num; }

double DriveModel::live(const std::string& n) {
    State& s = *s_;
    double rpm = s.omega * 60.0 / (2 * kPi);
    if (n == "V") return rpm;
    if (n == "VCMD") return s.vcmd;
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
    if (v.info.kind == VarKind::Float) return fmt("%.3f", x);
    return intText(x);
}

std::string DriveModel::printVar(const Var& v) {
    const std::string& n = v.info.name;
    if (n == "TRUN") return runTimeText();
    if (n == "ERR") {
        if (s_->lastFault == 0) return "0 No Error";
        return std::to_string(s_->lastFault) + " " + faultText(s_->lastFault);
    }
    if (v.info.kind == VarKind::Text) return "\"" + v.text;
    return printValue(v, value(v));
}

std::string DriveModel::assign(Var& v, const std::string& text, bool check) {
    if (check && v.info.readOnly) return kErrReadOnly;
    if (v.info.kind == VarKind::Text) {
        std::string t = stripQuote(trim(text));
        if (!t.empty() && t.back() == '"') t.pop_back();
        if (check && t.size() > static_cast<size_t>(v.info.max)) return kErrRange;
        v.text = t;
        return "";
    }
    auto x = parseNumber(text);
    if (!x) return kErrSyntax;
    double val = *x;
    if (v.info.kind == VarKind::Int) val = std::nearbyint(val);
    if (check && (val < v.info.min || val > v.info.max)) return kErrRange;
    if (check && v.info.name == "OPMODE" && val != v.num && activeLocked()) return kErrDisable;
    v.num = val;
    return "";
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

Reply DriveModel::run(const std::string& rawLine) {
    State& s = *s_;
    Reply r;
    std::string line = trim(rawLine);
    if (line.empty()) return r;
    size_t i = 0;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '=') ++i;
    std::string name = upper(line.substr(0, i));
    std::string rest = line.substr(i);
    bool hasEq = false;
    {
        size_t j = rest.find_first_not_of(" \t");
        if (j != std::string::npos && rest[j] == '=') {
            hasEq = true;
            rest = rest.substr(j + 1);
        }
    }
    std::string args = trim(rest);
    std::vector<std::string> a = words(args);
    auto fail = [&](const char* e) {
        r.error = e;
        return r;
    };
    auto num = [&](size_t k) -> std::optional<double> {
        if (k >= a.size()) return std::nullopt;
        return parseNumber(a[k]);
    };

    if (name == "VER") {
        if (hasEq) return fail(kErrReadOnly);
        if (a.empty()) {
            r.lines = verLines();
        } else if (a.size() == 1 && a[0] == "1") {
            r.lines = {feedbackText(cfg_.feedback)};
        } else if (a.size() == 1 && a[0] == "2") {
            r.lines = {cfg_.firmware};
        } else {
            return fail(kErrSyntax);
        }
        return r;
    }
    if (name == "STATUS" || name == "STATUS2") {
        if (hasEq || !a.empty()) return fail(kErrReadOnly);
        bool second = name == "STATUS2";
        if (second && olderAmplifier()) return fail(kErrUnknown);
        int n = second ? status2Words() : 5;
        std::string t;
        for (int w = 0; w < n; ++w) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "H%04X",
                          second ? status2WordLocked(w) : statusWordLocked(w));
            if (w) t += ' ';
            t += buf;
        }
        r.lines = {t};
        return r;
    }
    // The short status the idle poll reads: one leading digit and four hexadecimal digits;
    // bit 0 the drive is not enabled, bit 1 it holds a fault.
    if (name == "STAT") {
        if (hasEq || !a.empty()) return fail(kErrReadOnly);
        unsigned flags = 0;
        if (!activeLocked()) flags |= 1;
        if (s.faultWord != 0) flags |= 2;
        char buf[8];
        std::snprintf(buf, sizeof buf, "0%04X", flags);
        r.lines = {buf};
        return r;
    }
    if (name == "EN") {
        if (s.faultWord != 0) return fail("E09 Drive Fault, Disable to Clear");
        if (!s.swen) {
            s.swen = true;
            s.integ = 0;
            s.pcmd = s.pos;
            s.src = Source::Idle;
        }
        return r;
    }
    if (name == "DIS" || name == "K") {
        disable();
        if (name == "DIS") s.faultWord = 0;
        return r;
    }
    if (name == "STOP") {
        if (s.src != Source::Idle && s.src != Source::Torque) {
            s.src = Source::Stopping;
            s.vtarget = 0;
            s.homing = false;
        } else {
            s.src = Source::Idle;
        }
        return r;
    }
    if (name == "SAVE") {
        saved_ = vars_;
        ++s.saves;
        return r;
    }
    if (name == "HSAVE") {
        ++s.hsaves;
        return r;
    }
    if (name == "LOAD" || name == "RSTVAR") {
        if (activeLocked()) return fail(kErrDisable);
        const auto& from = name == "LOAD" ? saved_ : defaults_;
        for (size_t k = 0; k < vars_.size(); ++k)
            if (!vars_[k].info.readOnly) vars_[k] = from[k];
        return r;
    }
    if (name == "CONFIG") {
        if (activeLocked()) return fail(kErrDisable);
        return r;
    }
    if (name == "TESTLED") return r;
    if (name == "ENCSTART" || name == "ENCINIT") {
        if (Var* v = find("ENCINITST")) v->num = 2;
        return r;
    }
    if (name == "SININIT") {
        if (Var* v = find("SININITST")) v->num = 2;
        return r;
    }
    if (name == "FLTHIST") {
        r.lines.assign(s.history.begin(), s.history.end());
        return r;
    }
    if (name == "FLTCLR") {
        s.history.clear();
        s.lastFault = 0;
        return r;
    }
    if (name == "DUMP" || name == "LIST") {
        bool all = name == "LIST";
        for (const auto& v : vars_) {
            if (!exists(v)) continue;
            if (!all && (v.info.readOnly || v.live)) continue;
            r.lines.push_back(v.info.name + "=" + printVar(v));
        }
        return r;
    }
    if (name == "J") {
        auto sp = num(0);
        auto tm = a.size() > 1 ? num(1) : std::optional<double>(0);
        if (!sp || !tm || a.size() > 2) return fail(kErrSyntax);
        if (std::fabs(*sp) > value("VMAX") || *tm < 0) return fail(kErrRange);
        if (!activeLocked()) return fail(kErrNotActive);
        s.src = Source::Jog;
        s.positionLoop = false;
        s.vtarget = std::clamp(*sp, -value("VLIM"), value("VLIM"));
        s.jogLeft = *tm > 0 ? *tm / 1000.0 : -1;
        return r;
    }
    if (name == "T") {
        auto m = num(0);
        if (!m || a.size() != 1) return fail(kErrSyntax);
        if (std::fabs(*m) > 1000) return fail(kErrRange);
        if (!activeLocked()) return fail(kErrNotActive);
        s.src = Source::Torque;
        s.torqueAmps = *m / 1000.0 * value("DIPEAK") / 100.0;
        return r;
    }
    if (name == "MI" || name == "MA" || name == "MH") {
        double target = 0, speed = value("HOMESPD");
        if (name == "MH") {
            if (a.size() > 1 || (a.size() == 1 && !num(0))) return fail(kErrSyntax);
            target = a.empty() ? 0 : *num(0);
            if (std::fabs(target) > kMaxCounts) return fail(kErrRange);
        } else {
            auto d = num(0), v = num(1);
            if (!d || !v || a.size() != 2) return fail(kErrSyntax);
            if (*v <= 0 || *v > value("VLIM") || std::fabs(*d) > kMaxCounts) return fail(kErrRange);
            speed = *v;
            target = *d;
        }
        if (!activeLocked()) return fail(kErrNotActive);
        if (!s.positionLoop) {
            s.pcmd = s.pos;
            s.pvel = 0;
        }
        s.positionLoop = true;
        s.src = Source::Move;
        s.homing = name == "MH";
        if (s.homing) s.homeState = 1;
        s.moveTarget = name == "MI" ? s.pcmd + target : target;
        s.moveSpeed = speed / 60.0 * kCountsPerRev;
        return r;
    }
    if (name == "STEP") {
        if (a.size() != 2 && a.size() != 4) return fail(kErrSyntax);
        std::vector<double> v;
        for (size_t k = 0; k < a.size(); ++k) {
            auto x = num(k);
            if (!x) return fail(kErrSyntax);
            v.push_back(*x);
        }
        v.resize(4, 0);
        if (v[0] < 0 || v[2] < 0 || std::fabs(v[1]) > value("VMAX") ||
            std::fabs(v[3]) > value("VMAX"))
            return fail(kErrRange);
        if (!activeLocked()) return fail(kErrNotActive);
        s.src = Source::Step;
        s.positionLoop = false;
        s.stepT1 = v[0] / 1000.0;
        s.stepV1 = v[1];
        s.stepT2 = v[2] / 1000.0;
        s.stepV2 = v[3];
        s.stepTime = 0;
        return r;
    }
    if (name == "TUNE") {
        if (!activeLocked()) return fail(kErrNotActive);
        if (Var* v = find("LMJR")) v->num = std::round(s.loadRatio * 100);
        if (Var* v = find("BW")) v->num = value("TUNEBW");
        if (Var* v = find("GV")) v->num = 1000;
        if (Var* v = find("GVI")) v->num = 100;
        return r;
    }
    if (name == "RECORD") {
        if (a.size() < 3 || a.size() > 5) return fail(kErrSyntax);
        auto gap = num(0), n = num(1);
        if (!gap || !n) return fail(kErrSyntax);
        if (*gap < 1 || *gap > 10000 || *n < 1 || *n > 1024) return fail(kErrRange);
        std::vector<std::string> names;
        for (size_t k = 2; k < a.size(); ++k) {
            std::string ch = upper(stripQuote(a[k]));
            const Var* v = find(ch);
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
        return r;
    }
    if (name == "RECTRIG") {
        if (a.size() != 4) return fail(kErrSyntax);
        if (!s.recConfigured) return fail(kErrRecorder);
        std::string src = upper(stripQuote(a[0]));
        auto level = num(1), pre = num(2), flag = num(3);
        if (!level || !pre || !flag) return fail(kErrSyntax);
        bool bitForm = src == "IMM" || src == "RMT" || src == "CW" || src == "CCW";
        if (!bitForm) {
            const Var* v = find(src);
            if (!v || v->info.kind == VarKind::Text) return fail(kErrUnknown);
        }
        if (*pre < 0 || *pre >= s.recSamples || (*flag != 0 && *flag != 1))
            return fail(kErrRange);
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
        sampleRecorder();  // the first sample is taken at the moment of arming
        return r;
    }
    if (name == "RECOFF") {
        s.recArmed = s.recTriggered = false;
        s.recRows.clear();
        return r;
    }
    if (name == "GET") {
        if (!s.recDone) return fail(kErrNoRecording);
        r.lines.push_back("RECORDING");
        r.lines.push_back(std::to_string(s.recSamples) + "," + std::to_string(s.recGap));
        std::string names;
        for (size_t k = 0; k < s.recNames.size(); ++k) names += (k ? "," : "") + s.recNames[k];
        r.lines.push_back(names);
        for (const auto& row : s.recording) {
            std::string l;
            for (size_t k = 0; k < row.size(); ++k) {
                const Var* v = find(s.recNames[k]);
                l += (k ? "," : "") + printValue(*v, row[k]);
            }
            r.lines.push_back(l);
        }
        return r;
    }

    // Variables.
    Var* v = find(name);
    if (!v) return fail(kErrUnknown);
    if (!hasEq && args.empty()) {
        r.lines.push_back(printVar(*v));
        return r;
    }
    if (args.empty()) return fail(kErrSyntax);
    std::string e = assign(*v, args, true);
    if (!e.empty()) return fail(e.c_str());
    return r;
}

// ---------------------------------------------------------------- typed access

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
    if (transcript_) transcript_->record(transcriptPrefix_ + name + "=" + val);
    Var* v = find(upper(name));
    if (!v) return kErrUnknown;
    return assign(*v, val, true);
}

void DriveModel::force(const std::string& name, double val) {
    std::lock_guard<std::mutex> g(m_);
    Var* v = find(upper(name));
    if (v && !v->live) v->num = val;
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

void DriveModel::tick() {
    State& s = *s_;
    const double dt = kTick;
    s.t += dt;
    ++s.ticks;
    bool on = activeLocked();
    double vlim = value("VLIM");
    double acc = std::max(1.0, value("ACC"));
    double dec = std::max(1.0, value("DEC"));
    double rpm = s.omega * 60.0 / (2 * kPi);

    auto slew = [&](double target, double rate) {
        double d = target - s.vcmd;
        double stepMax = rate * dt;
        s.vcmd += std::clamp(d, -stepMax, stepMax);
    };

    if (!on) {
        s.src = Source::Idle;
        s.icmd = 0;
        s.vcmd = 0;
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

        double ilim = value("ILIM");
        if (s.src == Source::Torque) {
            s.icmd = std::clamp(s.torqueAmps, -ilim, ilim);
            s.integ = 0;
        } else {
            double kt = std::max(1e-6, value("MKT"));
            double jm = std::max(1e-9, value("MJ") * 1e-4);
            double jest = jm * (1 + value("LMJR") / 100.0);
            double wbw = 2 * kPi * std::max(1.0, value("BW"));
            double kpv = jest * wbw / kt * value("GV") / 1000.0;  // A per rad/s
            double kiv = kpv * wbw / 4.0 * value("GVI") / 100.0;  // A per rad
            double err = (s.vcmd - rpm) * 2 * kPi / 60.0;
            double u = kpv * err + s.integ;
            if (std::fabs(u) < ilim || u * err < 0) s.integ += kiv * err * dt;
            s.icmd = std::clamp(kpv * err + s.integ, -ilim, ilim);
        }
    }

    // Plant: current loop lag, torque, inertia, friction.
    s.current += (s.icmd - s.current) * (1 - std::exp(-dt / kCurrentLoopTau));
    double kt = std::max(1e-6, value("MKT"));
    double jtot = std::max(1e-9, value("MJ") * 1e-4) * (1 + s.loadRatio);
    double torque = kt * s.current - kViscous * s.omega;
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
