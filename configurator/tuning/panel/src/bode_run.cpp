#include "tuning/bode_run.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <system_error>

#include "bode/bode_mod1.h"
#include "platform/atomic_file.h"
#include "platform/vbrt.h"

namespace tunedeck::tuning {
namespace vb = tunedeck::vbrt;
namespace BM = configurator::Bode_Mod1;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The leading decimal number of a text (sign, digits, one ".", an optional exponent) and the
// count of characters it took; 0 taken when there is none.
double leadingNumber(std::string_view t, size_t& used) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    const size_t start = i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    if (digits == 0) {
        used = 0;
        return 0;
    }
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        if (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
            i = j;
        }
    }
    used = i;
    return vbrt::CNumber(t.substr(start, i - start));
}

int16_t to16(int32_t v, const char* what) {
    if (v < INT16_MIN || v > INT16_MAX) throw BodeRunError(std::string(what) + " does not fit 16 bits");
    return static_cast<int16_t>(v);
}

// n or gap of line 2: a whole text that is a number, to 16 bits.
int16_t headerNumber(std::string_view t) {
    size_t a = 0, b = t.size();
    while (a < b && isBlank(t[a])) ++a;
    while (b > a && isBlank(t[b - 1])) --b;
    const std::string_view s = t.substr(a, b - a);
    size_t used = 0;
    const double v = leadingNumber(s, used);
    if (used == 0 || used != s.size()) throw BodeRunError("line 2 of the recording is not \"n,gap\"");
    const auto n = vb::tryCInt(v);
    if (!n) throw BodeRunError("line 2 of the recording holds a number too large");
    return *n;
}

// The rows of the recording after line 3, one at a time.
class Rows {
public:
    Rows(std::string_view text, size_t pos) : t_(text), pos_(pos) {}
    // The next row's fields (split at commas) and whether a line break ended it; empty when
    // the text holds no more rows.
    bool next(std::vector<std::string_view>& fields, bool& terminated) {
        fields.clear();
        if (pos_ >= t_.size()) return false;
        size_t eol = t_.find('\n', pos_);
        terminated = eol != std::string_view::npos;
        std::string_view line = t_.substr(pos_, (terminated ? eol : t_.size()) - pos_);
        pos_ = terminated ? eol + 1 : t_.size();
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t from = 0;
        for (;;) {
            const size_t comma = line.find(',', from);
            fields.push_back(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        return true;
    }

private:
    std::string_view t_;
    size_t pos_;
};

// A file of the run replaced whole: written beside its name and renamed over it by close(), so
// a kill or a full disk leaves the previous file as it was, never a partial one. A run that
// stops at an error puts the log written so far in place (it tells how far the run got); the
// result file of such a run is dropped and the previous one stays.
class TextFile {
public:
    TextFile(const std::filesystem::path& p, bool keepWhenStopped) : path_(p), keep_(keepWhenStopped) {
        if (out_.open(p)) throw BodeRunError("cannot create " + p.string());
    }
    ~TextFile() {
        if (keep_ && out_.isOpen()) (void)out_.commit();
    }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    void write(const std::string& s) {
        if (out_.write(s)) throw BodeRunError("cannot write " + path_.string());
    }
    void close() {
        if (out_.commit()) throw BodeRunError("cannot write " + path_.string());
    }

private:
    std::filesystem::path path_;
    bool keep_;
    files::AtomicWriter out_;
};

std::string shortest(double v) {
    if (!std::isfinite(v)) v = 0;
    if (v == 0) v = 0;  // no "-0"
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

} // namespace

int32_t bodeFieldValue(std::string_view field) {
    size_t used = 0;
    const double v = leadingNumber(field, used);
    const auto n = vb::tryCLng(v);
    if (!n) throw BodeRunError("a recorded value does not fit 32 bits");
    return *n;
}

int16_t BodeFeedbackClass(std::string_view ver1Reply) {
    const std::string u = vb::UCase(ver1Reply);
    if (u == "RESOLVER") return 0;
    if (u == "ENCODER") return 1;
    for (const char* k : {"SINE", "ENDAT", "HIPERFACE"})
        if (u.find(k) != std::string::npos) return 2;
    return 0;
}

int16_t bodeVarCode(std::string_view channel) {
    static constexpr std::string_view names[] = {"PRB", "ICMD", "V", "VCMD", "PRD", "PFB", "PE", "PCMD"};
    for (size_t i = 0; i < std::size(names); ++i)
        if (channel == names[i]) return static_cast<int16_t>(i + 1);
    return 9;
}

std::string bodeLogLine(std::string_view label, std::string_view value, int16_t code) {
    return std::string(label) + std::string(value) + "    Error_Code: " + std::to_string(code) + "\r\n";
}

std::string bodeResultLine(double frequency, double magnitude, double phase) {
    return shortest(frequency) + "," + shortest(magnitude) + "," + shortest(phase) + "\r\n";
}

BodeRunResult runBode(const BodeRunInput& in) {
    const std::string_view t = in.recording;
    // Lines 1 to 3: the header, "n,gap", the names.
    const size_t eol1 = t.find('\n');
    if (eol1 == std::string_view::npos) throw BodeRunError("the recording has no line 2");
    const size_t eol2 = t.find('\n', eol1 + 1);
    const std::string_view line2 = t.substr(eol1 + 1, (eol2 == std::string_view::npos ? t.size() : eol2) - eol1 - 1);
    const size_t comma = line2.find(',');
    if (comma == std::string_view::npos) throw BodeRunError("line 2 of the recording is not \"n,gap\"");
    const int16_t n = headerNumber(line2.substr(0, comma));
    const int16_t gap = headerNumber(line2.substr(comma + 1));
    size_t rowsFrom = t.size();
    if (eol2 != std::string_view::npos) {
        const size_t eol3 = t.find('\n', eol2 + 1);
        if (eol3 != std::string_view::npos) rowsFrom = eol3 + 1;
    }

    // Nothing of an earlier run takes part in this one: a value the module refuses below
    // leaves its start-up value, never the last run's.
    BM::Clear_Inputs();
    BodeRunResult result;
    result.samples = n;
    result.gap = gap;

    std::error_code ec;
    std::filesystem::create_directories(in.folder, ec);
    TextFile log(in.folder / kBodeLogName, true);
    auto put = [&](std::string_view label, std::string_view value, int16_t code) {
        log.write(bodeLogLine(label, value, code));
    };

    const double ts = gap * 0.0005;
    const int16_t tsCode = BM::Set_Ts(ts);
    result.sampleTimeRefused = tsCode != 0;
    put("Set_Ts: ", vb::CStr(ts), tsCode);
    BM::Reset_Data();
    Rows rows(t, rowsFrom);
    std::vector<std::string_view> f;
    for (int i = 0; i < n; ++i) {
        int32_t a = 0, b = 0;
        bool terminated = false;
        if (rows.next(f, terminated)) {
            ++result.rowsHeld;
            // A field counts when a comma or the row's line break ends it.
            auto ended = [&](size_t k) { return k + 1 < f.size() || (k + 1 == f.size() && terminated); };
            if (f.size() > 1 && ended(1)) a = bodeFieldValue(f[1]);
            if (in.hasChannelC) {
                if (f.size() > 2 && ended(2)) b = bodeFieldValue(f[2]);
            } else if (f.size() > 2 && (terminated || f.size() > 3)) {
                // Up to the line end: a channel C the lists do not know is read past.
                b = bodeFieldValue(f[2]);
            }
        }
        put("Var1, Var2: ", std::to_string(a) + "," + std::to_string(b), BM::Add_Data_Pair(a, b));
    }

    // The drive's values; a failed read is an empty text, read as 0.
    const char* order[] = {"MOTORTYPE", "DIPEAK", "VLIM", "MRESPOLES", "MENCRES", "MPITCH", "VER 1", "MSININT"};
    if (in.fft) std::swap(order[6], order[7]);
    std::map<std::string, std::string> reply;
    for (const char* name : order) reply[name] = in.read ? in.read(name) : std::string();
    const int16_t feedback = BodeFeedbackClass(reply["VER 1"]);
    auto v16 = [&](const char* name) { return to16(bodeFieldValue(reply[name]), name); };
    put("MotorType: ", reply["MOTORTYPE"], BM::Set_MotorType(v16("MOTORTYPE")));
    put("Units: ", "1", BM::Set_Units(1));
    put("DIPeak: ", reply["DIPEAK"], BM::Set_DIPeak(v16("DIPEAK")));
    put("VLIM: ", reply["VLIM"], BM::Set_VLIM(v16("VLIM")));
    put("VER 1: ", std::to_string(feedback), BM::Set_Feedback(feedback));
    put("MRESPOLES: ", reply["MRESPOLES"], BM::Set_MRESPOLES(v16("MRESPOLES")));
    put("MENCRES: ", reply["MENCRES"], BM::Set_MENCRES(bodeFieldValue(reply["MENCRES"])));
    const int16_t injection = to16(in.injectionCode, "the injection code");
    put("PRBPARAM3: ", std::to_string(injection), BM::Set_PRBPARAM3(injection));
    put("MPITCH: ", reply["MPITCH"], BM::Set_MPITCH(v16("MPITCH")));
    put("MSININT: ", reply["MSININT"], BM::Set_MSININT(v16("MSININT")));

    const int16_t idType = to16(in.idType, "the identification type");
    const int16_t deriv = to16(in.derivFlag, "the derivative flag");
    const int16_t integ = to16(in.integFlag, "the integrator flag");
    put("ID_Type: ", std::to_string(idType), BM::Set_ID_Type(idType));
    put("Set_In_Var: ", std::to_string(in.inCode), BM::Set_In_Var(in.inCode));
    put("Set_Out_Var: ", std::to_string(in.outCode), BM::Set_Out_Var(in.outCode));
    put("Set_Ka: ", "10", BM::Set_Ka(10));
    put("Set_Kb: ", "12", BM::Set_Kb(12));
    put("Set_Deriv_Flag: ", std::to_string(deriv), BM::Set_Deriv_Flag(deriv));
    put("Set_Integ_Flag: ", std::to_string(integ), BM::Set_Integ_Flag(integ));
    put("Set_Units_Type: ", "2", BM::Set_Units_Type(2));

    BM::Run_Identification();

    result.resultFile = in.folder / kBodeResultName;
    TextFile csv(result.resultFile, false);
    int16_t code = 0;
    try {
        BM::Get_Error_Code(code);
    } catch (const std::exception&) {
        throw BodeRunError("the identification's error code does not fit 16 bits");
    }
    // An identification that failed or reported an error leaves no points of its own: the
    // file stays empty rather than showing an earlier run's response.
    const int16_t points = code == 0 ? BM::Get_Num_Points() : int16_t{0};
    for (int16_t i = 1; i <= points; ++i)
        csv.write(bodeResultLine(BM::Get_Result1(i), BM::Get_Result2(i), BM::Get_Result3(i)));
    csv.close();
    put("ErrorID: ", std::to_string(code), code);
    log.close();
    result.points = points > 0 ? points : int16_t{0};
    result.errorCode = code;
    return result;
}

std::string bodeRefusalText(const BodeRunResult& r) {
    if (r.errorCode <= 0) return {};
    const std::string id = " (ErrorID " + std::to_string(r.errorCode) + ").";
    const std::string again = "\rPlease Record, then try again.";
    // The sample time is the one input of the recording the module checks itself; refused, it
    // is what the identification stumbled on, whatever its code.
    if (r.sampleTimeRefused)
        return "The recording's sample gap " + std::to_string(r.gap) + " gives no sample time of .0005 to 5 sec" + id +
               again;
    switch (r.errorCode) {
    case 1: {
        const int handed = std::clamp<int>(r.samples, 0, BM::kMaxPairs);
        return "The recording holds too few samples (" + std::to_string(handed) + ") for the analysis" + id + again;
    }
    case 2:
        return "The recording's In channel never changes: no excitation was recorded" + id + again;
    case 3:
        return "The recording's In channel does not excite the response enough to identify it" + id + again;
    case 5:
        if (r.rowsHeld < r.samples)
            return "The recording ends early: it holds " + std::to_string(r.rowsHeld) + " of the " +
                   std::to_string(r.samples) + " samples its line 2 announces" + id + again;
        return "The recording ends early: its last samples are 0 in both channels" + id + again;
    case 4:
        return "The analysis cannot take the recording with these settings" + id +
               "\rPlease review settings and try again.";
    default:
        return "The analysis refused the recording" + id + "\rPlease review settings and try again.";
    }
}

BodeSaveNames bodeSaveNames(const std::string& chosen) {
    BodeSaveNames names;
    names.result = chosen;
    // The cut is made in the file name only: a "." in a folder leaves the names whole.
    const size_t slash = chosen.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = chosen.find('.', nameStart);
    if (dot == std::string::npos) {
        names.log = chosen + ".log";
        names.recording = chosen + "Plot.csv";
    } else {
        names.log = chosen.substr(0, dot + 1) + "log";
        names.recording = chosen.substr(0, dot) + "Plot.csv";
    }
    return names;
}

} // namespace tunedeck::tuning
