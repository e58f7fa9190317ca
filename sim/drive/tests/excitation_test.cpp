// The drive's frequency-response excitation: the access code that opens PRBPARAM and PRBMODE,
// the PRBPARAM fields, the pseudo-random binary sequence it injects, and recordings printed in
// whole internal units for an identification.
#include "sim/drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tunedeck::sim;

namespace {

const char* const kProtected = "\aE11 Password Protected";
const char* const kBadCode = "\aE07 Invalid Password";
const char* const kRange = "\aE02 Value Out of Range";
const char* const kSyntax = "\aE05 Syntax Error";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) out.push_back(f);
    return out;
}

// A finished recording as GET prints it: one column of numbers per channel, and whether
// every field was a whole number.
struct Recording {
    std::vector<std::vector<double>> columns;
    bool whole = true;
};

Recording fetch(DriveModel& d) {
    const auto l = lines(d.execute("GET"));
    Recording r;
    EXPECT_GE(l.size(), 3u);
    if (l.size() < 3) return r;
    EXPECT_EQ(l[0], "RECORDING");
    const size_t n = static_cast<size_t>(std::atoi(l[1].c_str()));
    EXPECT_EQ(l.size(), 3 + n);
    r.columns.resize(fields(l[2]).size());
    for (size_t i = 3; i < l.size(); ++i) {
        const auto f = fields(l[i]);
        EXPECT_EQ(f.size(), r.columns.size()) << l[i];
        for (size_t k = 0; k < f.size() && k < r.columns.size(); ++k) {
            r.whole = r.whole && f[k].find('.') == std::string::npos;
            r.columns[k].push_back(std::atof(f[k].c_str()));
        }
    }
    return r;
}

// Records `channels` at `gap` for `samples` samples, starting at once, and fetches it in the
// given units.
Recording record(DriveModel& d, int gap, int samples, const std::string& channels, int units = 0) {
    EXPECT_EQ(d.execute("RECORD " + std::to_string(gap) + " " + std::to_string(samples) + " " + channels), "");
    EXPECT_EQ(d.execute("RECTRIG \"IMM 0 0 0"), "");
    d.advance(samples * gap * 0.0005 + 0.01);
    EXPECT_EQ(d.execute("RECDONE"), "1");
    EXPECT_EQ(d.execute("UNITS=" + std::to_string(units)), "");
    Recording r = fetch(d);
    EXPECT_EQ(d.execute("UNITS=0"), "");
    return r;
}

void unlock(DriveModel& d) { ASSERT_EQ(d.execute("PASSWORD QZ742"), ""); }

} // namespace

// Writes of PRBPARAM and PRBMODE need the access code; reads never do, and switching the
// excitation off is always taken.
TEST(DriveAccess, PasswordOpensAndClosesTheExcitationVariables) {
    struct Step {
        const char* cmd;
        const char* reply;
        const char* readName;
        const char* readBack;
    };
    const Step steps[] = {
        {"PRBPARAM", "127 100 \"ICMD 1 512 0", "PRBMODE", "0"},
        {"PRBPARAM 2 30 \"VCMD 4 256 1", kProtected, "PRBPARAM", "127 100 \"ICMD 1 512 0"},
        {"PRBMODE=2", kProtected, "PRBMODE", "0"},
        {"PRBMODE=0", "", "PRBMODE", "0"},
        {"PASSWORD AB123", kBadCode, "", ""},
        {"PASSWORD qz742", kBadCode, "", ""},
        {"PASSWORD QZ742 1", kSyntax, "", ""},
        {"PASSWORD=QZ742", kSyntax, "", ""},
        {"PRBMODE=1", kProtected, "PRBMODE", "0"},
        {"PASSWORD QZ742", "", "", ""},
        {"PRBPARAM 2 30 \"VCMD 4 256 1", "", "PRBPARAM", "2 30 \"VCMD 4 256 1"},
        {"PRBMODE=2", "", "PRBMODE", "2"},
        {"PASSWORD", "", "", ""},
        {"PRBMODE=1", kProtected, "PRBMODE", "2"},
        {"PRBMODE 0", "", "PRBMODE", "0"},
        {"PRBPARAM 127 100 \"ICMD 1 512 0", kProtected, "PRBPARAM", "2 30 \"VCMD 4 256 1"},
        {"PASSWORD QZ742", "", "", ""},
        {"PASSWORD XY999", kBadCode, "", ""},  // a wrong code closes again
        {"PRBMODE=1", kProtected, "PRBMODE", "0"},
    };
    DriveModel d;
    for (const auto& s : steps) {
        EXPECT_EQ(d.execute(s.cmd), s.reply) << s.cmd;
        if (*s.readName) {
            EXPECT_EQ(d.execute(s.readName), s.readBack) << s.cmd;
        }
    }
    // The typed assignment is refused the same way; a chosen starting value is not.
    EXPECT_EQ(d.set("PRBMODE", "1"), std::string(kProtected + 1));
    EXPECT_EQ(d.preset("PRBPARAM", "511 50 \"VF 4 256 1"), "");
    EXPECT_EQ(d.execute("PRBPARAM"), "511 50 \"VF 4 256 1");
}

// The access code is a setting of the drive; the settings listing leaves out what it guards,
// so a listing always goes back in without it.
TEST(DriveAccess, TheAccessCodeIsASetting) {
    struct Case {
        const char* code;
        const char* error;
    };
    const Case cases[] = {
        {"AB123", ""}, {" XY999 ", ""}, {"ab123", "E02 Value Out of Range"},
        {"AB1234", "E02 Value Out of Range"}, {"A1234", "E02 Value Out of Range"}, {"", "E02 Value Out of Range"},
    };
    DriveModel d;
    for (const auto& c : cases) EXPECT_EQ(d.preset("PASSWORD", c.code), c.error) << c.code;
    EXPECT_EQ(d.execute("PASSWORD QZ742"), kBadCode);
    EXPECT_EQ(d.execute("PASSWORD AB123"), kBadCode);
    EXPECT_EQ(d.presetAssignment("PASSWORD=KL555"), "");
    EXPECT_EQ(d.execute("PASSWORD XY999"), kBadCode);
    EXPECT_EQ(d.execute("PASSWORD KL555"), "");
    EXPECT_EQ(d.execute("PRBMODE=1"), "");

    const auto dump = lines(d.execute("DUMP"));
    const auto list = lines(d.execute("LIST"));
    for (const char* n : {"PRBPARAM=", "PRBMODE="}) {
        auto starts = [&](const std::string& l) { return l.rfind(n, 0) == 0; };
        EXPECT_EQ(std::count_if(dump.begin(), dump.end(), starts), 0) << n;
        EXPECT_EQ(std::count_if(list.begin(), list.end(), starts), 1) << n;
    }
    DriveModel locked;
    for (const auto& l : dump) EXPECT_EQ(locked.execute(l), "") << l;
}

// PRBPARAM: type amplitude "point update length hold, each field checked; a refusal keeps the
// last value taken.
TEST(DriveExcitation, PrbparamFieldsAreCheckedOneByOne) {
    struct Case {
        const char* value;
        const char* reply;
        const char* readBack;  // after this write
    };
    const Case cases[] = {
        {"2 0 \"VF 1000 16 1", "", "2 0 \"VF 1000 16 1"},
        {"511 1000 \"vcmd 1 1024 0", "", "511 1000 \"VCMD 1 1024 0"},
        {"  127   50  \"ICMD  2  64  0 ", "", "127 50 \"ICMD 2 64 0"},
        {"127 100 ICMD 1 512 0", "", "127 100 \"ICMD 1 512 0"},
        {"3 100 \"ICMD 1 512 0", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 1001 \"ICMD 1 512 0", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 -1 \"ICMD 1 512 0", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"IA 1 512 0", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"ICMD 0 512 0", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"ICMD 1001 512 0", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"ICMD 1 500 0", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"ICMD 1 2048 0", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"ICMD 1 8 0", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"ICMD 1 512 2", kRange, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"ICMD 1 512", kSyntax, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"ICMD 1 512 0 0", kSyntax, "127 100 \"ICMD 1 512 0"},
        {"127 1.5 \"ICMD 1 512 0", kSyntax, "127 100 \"ICMD 1 512 0"},
        {"127 x \"ICMD 1 512 0", kSyntax, "127 100 \"ICMD 1 512 0"},
        {"\"127 100 ICMD 1 512 0", kSyntax, "127 100 \"ICMD 1 512 0"},
        {"127 100 \"ICMD\" 1 512 0", kSyntax, "127 100 \"ICMD 1 512 0"},
        {"=2 30 \"VCMD 4 256 1", "", "2 30 \"VCMD 4 256 1"},
        {"=", kSyntax, "2 30 \"VCMD 4 256 1"},
    };
    DriveModel d;
    unlock(d);
    for (const auto& c : cases) {
        const std::string cmd = std::string("PRBPARAM") + (c.value[0] == '=' ? "" : " ") + c.value;
        EXPECT_EQ(d.execute(cmd), c.reply) << cmd;
        EXPECT_EQ(d.execute("PRBPARAM"), c.readBack) << cmd;
    }
}

// The excitation as the live PRB records it: +-amplitude in the injection point's unit, each
// step held PRBUpdate samples, one period of length - 1 steps of a maximal-length sequence.
TEST(DriveExcitation, SequenceIsMaximalLengthAndHeldPerUpdate) {
    struct Case {
        const char* param;
        int gap;
        int samples;
        int units;
        double level;  // as GET prints it
    };
    const Case cases[] = {
        {"127 100 \"ICMD 3 16 0", 2, 64, 0, 0.6},     // 10 % of the 6 A peak current
        {"127 100 \"ICMD 1 1024 0", 1, 1024, 1, 100},  // per mille of the peak current
        {"2 30 \"VCMD 2 64 0", 1, 256, 0, 180},       // 3 % of VLIM, rpm
        {"511 30 \"VCMD 4 256 0", 3, 1024, 1, 1800},  // 0.1 rpm
        {"127 5 \"VF 5 32 1", 4, 256, 0, 30},
        {"127 250 \"ICMD 2 512 0", 1, 1024, 1, 250},
        {"127 100 \"ICMD 1 128 0", 2, 200, 0, 0.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        DriveModel d;
        unlock(d);
        ASSERT_EQ(d.execute(std::string("PRBPARAM ") + c.param), "");
        ASSERT_EQ(d.execute("PRBMODE=1"), "");
        std::istringstream f(c.param);
        int type = 0, amp = 0, update = 0, length = 0;
        std::string point;
        f >> type >> amp >> point >> update >> length;
        const Recording r = record(d, c.gap, c.samples, "\"PRB", c.units);
        ASSERT_EQ(r.columns.size(), 1u);
        const auto& prb = r.columns[0];
        ASSERT_EQ(prb.size(), static_cast<size_t>(c.samples));
        EXPECT_EQ(r.whole, c.units == 1);
        std::vector<int> steps;
        for (size_t i = 0; i < prb.size(); ++i) {
            ASSERT_NEAR(std::fabs(prb[i]), c.level, 1e-9) << i;
            const size_t first = i / static_cast<size_t>(update) * static_cast<size_t>(update);
            ASSERT_EQ(prb[i], prb[first]) << "sample " << i << " changes within its step";
            if (i == first) steps.push_back(prb[i] > 0 ? 1 : 0);
        }
        const size_t period = static_cast<size_t>(length - 1);
        int n = 0;
        while ((1 << n) < length) ++n;
        for (size_t k = period; k < steps.size(); ++k) ASSERT_EQ(steps[k], steps[k - period]) << k;
        if (steps.size() >= period) {
            // Maximal length: every n-bit window of one period (read round) is a different
            // non-zero pattern, and the period holds one more 1 than 0.
            std::set<unsigned> windows;
            int ones = 0;
            for (size_t k = 0; k < period; ++k) {
                unsigned w = 0;
                for (int j = 0; j < n; ++j) w = (w << 1) | static_cast<unsigned>(steps[(k + static_cast<size_t>(j)) % period]);
                windows.insert(w);
                ones += steps[k];
            }
            EXPECT_EQ(windows.size(), period);
            EXPECT_EQ(windows.count(0u), 0u);
            EXPECT_EQ(ones, length / 2);
        }
    }
}

// PRBMODE 1 excites only while a record is armed and not done; 2 always; 0 never. Read
// between records, PRB is the value of the moment.
TEST(DriveExcitation, ModeOneOnlyDuringARecordModeTwoAlways) {
    DriveModel d;
    unlock(d);
    ASSERT_EQ(d.execute("EN"), "");
    // Off: nothing moves, nothing is recorded.
    Recording r = record(d, 1, 64, "\"PRB \"ICMD");
    for (const auto& col : r.columns)
        for (double x : col) ASSERT_EQ(x, 0);
    ASSERT_EQ(d.execute("PRBMODE=1"), "");
    for (int k = 0; k < 5; ++k) {
        d.advance(0.01);
        EXPECT_EQ(d.execute("PRB"), "0.000");
        EXPECT_EQ(d.execute("V"), "0.000");
    }
    r = record(d, 1, 64, "\"PRB \"V");
    for (double x : r.columns[0]) ASSERT_NEAR(std::fabs(x), 0.6, 1e-9);
    EXPECT_NE(std::count(r.columns[1].begin(), r.columns[1].end(), 0.0), 64);  // the motor moved
    EXPECT_EQ(d.execute("PRB"), "0.000");
    // A record cancelled before its end takes the excitation with it.
    ASSERT_EQ(d.execute("RECORD 1 1024 \"PRB"), "");
    ASSERT_EQ(d.execute("RECTRIG \"IMM 0 0 0"), "");
    d.advance(0.01);
    EXPECT_EQ(std::fabs(std::atof(d.execute("PRB").c_str())), 0.6);
    ASSERT_EQ(d.execute("RECOFF"), "");
    EXPECT_EQ(d.execute("PRB"), "0.000");

    // Free running: without any record, both signs come and go.
    ASSERT_EQ(d.execute("PRBMODE=2"), "");
    std::set<std::string> seen;
    for (int k = 0; k < 40; ++k) {
        d.advance(0.0037);
        seen.insert(d.execute("PRB"));
    }
    EXPECT_EQ(seen, (std::set<std::string>{"0.600", "-0.600"}));
    r = record(d, 1, 64, "\"PRB");
    for (double x : r.columns[0]) ASSERT_NEAR(std::fabs(x), 0.6, 1e-9);
    d.advance(0.01);
    EXPECT_TRUE(seen.count(d.execute("PRB")));
    ASSERT_EQ(d.execute("PRBMODE=0"), "");
    EXPECT_EQ(d.execute("PRB"), "0.000");
}

// Each injection point reaches its own loop: the current command directly, the velocity
// command as VCMD shows it, the velocity feedback as the loop sees it (so the loop answers
// against it).
TEST(DriveExcitation, InjectionPointsReachTheirLoops) {
    struct Case {
        const char* point;
        bool vcmdIsPrb;   // VCMD carries the excitation itself
        int icmdSign;     // sign of the current command's correlation with the excitation
    };
    const Case cases[] = {{"ICMD", false, 1}, {"VCMD", true, 1}, {"VF", false, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        DriveModel d;
        unlock(d);
        ASSERT_EQ(d.execute(std::string("PRBPARAM 127 20 \"") + c.point + " 1 256 0"), "");
        ASSERT_EQ(d.execute("EN"), "");
        ASSERT_EQ(d.execute("PRBMODE=2"), "");
        const Recording r = record(d, 1, 256, "\"PRB \"VCMD \"ICMD");
        ASSERT_EQ(r.columns.size(), 3u);
        double corr = 0;
        for (size_t i = 0; i < r.columns[0].size(); ++i) {
            const double prb = r.columns[0][i], vcmd = r.columns[1][i], icmd = r.columns[2][i];
            ASSERT_EQ(vcmd, c.vcmdIsPrb ? prb : 0) << i;
            corr += prb * icmd;
        }
        EXPECT_EQ(corr > 0 ? 1 : -1, c.icmdSign) << corr;
    }
}

// UNITS 1 prints the same recording in whole internal units (per mille of the peak current,
// 0.1 rpm, counts); UNITS 0 keeps the readable form.
TEST(DriveRecorder, UnitsChooseHowARecordingIsPrinted) {
    DriveModel d;
    ASSERT_EQ(d.execute("EN"), "");
    ASSERT_EQ(d.execute("J 300"), "");
    ASSERT_EQ(d.execute("RECORD 2 128 \"V \"ICMD \"PFB"), "");
    ASSERT_EQ(d.execute("RECTRIG \"IMM 0 0 0"), "");
    d.advance(0.2);
    ASSERT_EQ(d.execute("RECDONE"), "1");
    const Recording plain = fetch(d);
    ASSERT_EQ(d.execute("UNITS=1"), "");
    const Recording internal = fetch(d);
    ASSERT_EQ(d.execute("UNITS=0"), "");
    EXPECT_FALSE(plain.whole);
    EXPECT_TRUE(internal.whole);
    ASSERT_EQ(plain.columns.size(), 3u);
    ASSERT_EQ(internal.columns.size(), 3u);
    const double scale[] = {10.0, 1000.0 / 6.0, 1.0};  // V, ICMD, PFB
    for (size_t k = 0; k < 3; ++k) {
        for (size_t i = 0; i < 128; ++i)
            ASSERT_NEAR(internal.columns[k][i], plain.columns[k][i] * scale[k], 1.0) << k << " " << i;
    }
    EXPECT_GT(internal.columns[0].back(), 2000);  // on its way to 300 rpm
    EXPECT_EQ(fetch(d).columns, plain.columns);  // back in the readable form
}

// A Plant run as the Bode page takes it: current-command excitation during a record of ICMD,
// PFB and V every 2 ms, fetched with UNITS 1. Velocity over current is the motor and load's
// inertia: about -20 dB per decade through the mid band, at the level its inertia gives.
TEST(DriveExcitation, PlantRecordingFitsAnInertia) {
    DriveModel d;
    for (const char* cmd : {"PASSWORD QZ742", "PRBPARAM 127 100 \"ICMD 1 512 0", "EN", "PRBMODE=1",
                            "RECORD 4 512 \"ICMD \"PFB \"V", "RECTRIG \"IMM 0 0 0"})
        ASSERT_EQ(d.execute(cmd), "") << cmd;
    d.advance(512 * 0.002 + 0.01);
    ASSERT_EQ(d.execute("RECDONE"), "1");
    ASSERT_EQ(d.execute("UNITS=1"), "");
    const Recording r = fetch(d);
    ASSERT_EQ(r.columns.size(), 3u);
    EXPECT_TRUE(r.whole);
    const auto& i = r.columns[0];
    const auto& pfb = r.columns[1];
    const auto& v = r.columns[2];
    const double ts = 0.002;
    // The page's own output is the position, differentiated ("Diff. Output"): counts per
    // sample in 0.1 rpm.
    std::vector<double> dp(pfb.size(), 0);
    for (size_t t = 1; t < pfb.size(); ++t) dp[t] = (pfb[t] - pfb[t - 1]) / 65536.0 / ts * 60 * 10;

    // The level at 10 Hz of an inertia: Kt / (J 2 pi f), J the motor's 2e-4 kg m^2 and as much
    // again of load, in 0.1 rpm per per mille of the 6 A peak current.
    const double expected = 20 * std::log10(0.5 * 0.006 / (4e-4 * 2 * M_PI * 10) * 60 / (2 * M_PI) * 10);
    const std::vector<double>* outputs[] = {&v, &dp};
    for (const auto* out : outputs) {
        SCOPED_TRACE(out == &v ? "V" : "PFB differentiated");
        // The response over one period of the excitation (511 samples): output over current at
        // each frequency of the period, between where the velocity loop holds the motor
        // (below) and where the 2 ms samples blur the current command (above).
        const size_t n = 511, first = i.size() - n;
        std::vector<double> logF, dB;
        for (size_t k = 1; k < n / 2; ++k) {
            const double f = k / (n * ts);
            if (f < 10 || f > 100) continue;
            std::complex<double> oi, ii;
            for (size_t t = 0; t < n; ++t) {
                const std::complex<double> w = std::polar(1.0, -2 * M_PI * static_cast<double>(k * t) / n);
                oi += (*out)[first + t] * w;
                ii += i[first + t] * w;
            }
            logF.push_back(std::log10(f));
            dB.push_back(20 * std::log10(std::abs(oi / ii)));
        }
        ASSERT_GT(logF.size(), 80u);
        // Least-squares line through dB over log10(f).
        double mx = 0, my = 0;
        for (size_t k = 0; k < logF.size(); ++k) {
            mx += logF[k];
            my += dB[k];
        }
        mx /= logF.size();
        my /= dB.size();
        double sxy = 0, sxx = 0;
        for (size_t k = 0; k < logF.size(); ++k) {
            sxy += (logF[k] - mx) * (dB[k] - my);
            sxx += (logF[k] - mx) * (logF[k] - mx);
        }
        const double slope = sxy / sxx;
        EXPECT_NEAR(slope, -20, 3) << "dB per decade";
        EXPECT_NEAR(my + slope * (1 - mx), expected, 2) << "dB at 10 Hz";
    }
}
