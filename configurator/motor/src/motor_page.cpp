/*
 * Converts motor records to the texts shown on two kinds of page, and the user page's texts back
 * to a record. Decoding formats the 16 motor values once in MotorCells, and both DecodeMotor
 * overloads place them, the database page one row lower because its first row is the motor type.
 * Encoding takes each text through EncodeOne, which scales, limits and rounds it and can write the
 * limited value back to the page. The factors and the linear-motor exception must agree in both
 * directions, or a motor would change when loaded and stored again.
 */
#include "motor/motor_page.h"

#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <cfloat>
#include <cmath>

namespace tunedeck::configurator::motor {

// Indexed by motor type, so the order must follow the type numbers.
const std::array<const char*, 4> kMotorTypeCaptions{"Rotary zero 1", "Induction", "Linear",
                                                    "Rotary zero 2"};

// Row 0 is the motor type, which the user page keeps outside its cells; the caption of user row i
// is therefore at i + 1.
const std::array<const char*, kDatabaseRows> kRowCaptions{
    "Motor Type ", "Motor Model ", "Peak Current ", "Cont. Current ", "Max Speed ", "Back EMF ",
    "BEMF Comp% ", "Rotor Inertia ", "Min Inductance ", "Motor Poles ", "AGain at Peak I ",
    "AGain at Cont I ", "AGain at Zero I ", "Torque Adv P ", "Torque Adv C ", "Speed Adv at V ",
    "Speed Adv 1/2 V "};

namespace {

// The number in a text as a single-precision value: the product with the factor rounded to
// single precision (values beyond its range stay at its largest value, which the limiting
// then catches).
float SingleProduct(double number, double factor, bool divide) {
    double d = divide ? number / factor : number * factor;
    // NaN compares false with 0 and so becomes the positive limit; negative infinity becomes the
    // negative one.
    if (!std::isfinite(d) || d > FLT_MAX) return d < 0 ? -FLT_MAX : FLT_MAX;
    if (d < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(d);
}

// Limits with a beep and gives the shown-unit value (single precision) and the stored
// whole number.
template <class T>
T Limit(float& v) {
    // The width of the stored type picks the limit. v is changed in place, so the caller can show
    // the limited value.
    bool changed = sizeof(T) == 2 ? vbrt::ClampToInteger(v) : vbrt::ClampToLong(v);
    if (changed) dialogs::beep();
    // Rounding affects the result but not v: a gain typed as 25 gives v = 2.5 and stores 2, the
    // even neighbour.
    return static_cast<T>(vbrt::RoundHalfEven(v));
}

// Describes one text to encode. The text is held by pointer because EncodeOne may replace it, so
// it must outlive the call.
struct Numeric {
    std::string* text;      // cell or box
    double factor;
    bool divide;            // shown / factor (gains)
    const char* pattern;    // pattern of the rewritten text
};

// Undoes the scaling of SingleProduct, again in single precision, hence the reversed use of
// divide.
std::string Shown(float stored, double factor, bool divide, const char* pattern) {
    float shown = divide ? stored * static_cast<float>(factor) : stored / static_cast<float>(factor);
    return vbrt::Format(static_cast<double>(shown), pattern);
}

// Example for a peak current of "12.34" with factor 10: v is 123.4, 123 is stored, and the
// rewritten text is "12.3". With rewrite false the text stays as typed, though limiting still
// beeps.
template <class T>
T EncodeOne(const Numeric& n, bool rewrite) {
    float v = SingleProduct(vbrt::Val(*n.text), n.factor, n.divide);
    T stored = Limit<T>(v);
    if (rewrite) *n.text = Shown(v, n.factor, n.divide, n.pattern);
    return stored;
}

std::string Plain(double v) { return vbrt::Format(v, ""); }

std::string Scaled(double v, double divisor, const char* pattern) {
    return vbrt::Format(v / divisor, pattern);
}

template <class Page>
void DecodeFeedback(const MotorRecord& r, Page& page) {
    // A type outside 1 to 9 is shown as 0.
    page.fb.encType = (r.MENCTYPE >= 1 && r.MENCTYPE <= 9) ? r.MENCTYPE : 0;
    page.fb.encRes = Plain(r.MENCRES);
    page.fb.encOff = Plain(r.MENCOFF);
    page.fb.encMult = Plain(r.MSININT);
    page.fb.encPitch = Plain(r.MPITCH);
    page.fb.hall = {int16_t(r.MHINVA != 0), int16_t(r.MHINVB != 0), int16_t(r.MHINVC != 0)};
    page.fb.resPoles = Plain(r.MRESPOLES);
    page.fb.phase = Plain(r.MPHASE);
}

// The 16 value texts of a motor, in user-row order.
std::array<std::string, kUserRows> MotorCells(const MotorRecord& r) {
    std::array<std::string, kUserRows> c;
    c[kRowModel] = vbrt::RTrim(r.ModelName);
    c[kRowPeak] = Scaled(r.MIPEAK, 10, "###0.0");
    c[kRowCont] = Scaled(r.MICONT, 10, "###0.0");
    c[kRowSpeed] = Plain(r.MSPEED);
    c[kRowBemf] = Plain(r.MBEMF);
    c[kRowBemfComp] = Plain(r.MBEMFCOMP);
    // Linear motors hold this value unscaled, others in millionths; EncodeUserPage makes the same
    // distinction.
    c[kRowInertia] = r.MOTORTYPE == kLinear ? Plain(r.MJ) : Scaled(r.MJ, 1000000, "#####0.0#####");
    c[kRowLmin] = Scaled(r.MLMIN, 100, "##0.0#");
    c[kRowPoles] = Plain(r.MPOLES);
    c[kRowGainP] = vbrt::Format(r.MLGAINP * 10.0, "###0");
    c[kRowGainC] = ShownGainC(r);
    c[kRowGainZ] = vbrt::Format(r.MLGAINZ * 10.0, "###0");
    c[kRowTAdvP] = Plain(r.MTANGLP);
    c[kRowTAdvC] = Plain(r.MTANGLC);
    c[kRowVAdvF] = Plain(r.MVANGLF);
    c[kRowVAdvH] = Plain(r.MVANGLH);
    return c;
}

template <class Page>
void ClearFeedback(Page& page) {
    page.fb.encType = 0;
    page.fb.hall = {0, 0, 0};
    page.fb.encRes.clear();
    page.fb.encOff.clear();
    page.fb.encMult.clear();
    page.fb.encPitch.clear();
    page.fb.resPoles.clear();
    page.fb.phase.clear();
}

} // namespace

// A middle gain of 0, or one outside the range spanned by the other two, is replaced by their
// midpoint. With P = 10, Z = 20 and C = 0 the result is 15, shown as "150". P and Z may be in
// either order. The record is left alone, but encoding a page that shows this text stores the
// midpoint.
std::string ShownGainC(const MotorRecord& r) {
    float lo = std::min(r.MLGAINP, r.MLGAINZ);
    float hi = std::max(r.MLGAINP, r.MLGAINZ);
    float c = r.MLGAINC;
    if (r.MLGAINC == 0 || c < lo || c > hi) c = lo + (hi - lo) / 2.0f;
    return vbrt::Format(static_cast<double>(c) * 10.0, "#####0");
}

// Fields without a counterpart on the page, such as the spares, keep what r already held, so the
// caller decides their content by the record it passes in.
void EncodeUserPage(UserPage& page, MotorRecord& r, bool rewrite) {
    auto& c = page.cells;
    r.setModelName(vbrt::RTrim(vbrt::UCase(c[kRowModel])));
    r.setDescription(page.modelDesc);
    r.MOTORTYPE = page.motorType;
    // This replaces the cell even when rewrite is false, and must come before the cell is encoded
    // below.
    if (c[kRowBemfComp] == "N/A" || c[kRowBemfComp] == "0") c[kRowBemfComp] = "50";
    const bool linear = page.motorType == kLinear;
    const char* whole = "#####0";

    r.MIPEAK = EncodeOne<int16_t>({&c[kRowPeak], 10, false, "#####0.0"}, rewrite);
    r.MICONT = EncodeOne<int16_t>({&c[kRowCont], 10, false, "#####0.0"}, rewrite);
    r.MSPEED = EncodeOne<int32_t>({&c[kRowSpeed], 1, false, whole}, rewrite);
    r.MBEMF = EncodeOne<int16_t>({&c[kRowBemf], 1, false, whole}, rewrite);
    r.MBEMFCOMP = EncodeOne<int16_t>({&c[kRowBemfComp], 1, false, whole}, rewrite);
    r.MJ = linear ? EncodeOne<int32_t>({&c[kRowInertia], 1, false, whole}, rewrite)
                  : EncodeOne<int32_t>({&c[kRowInertia], 1000000, false, "#####0.0######"}, rewrite);
    r.MLMIN = EncodeOne<int32_t>({&c[kRowLmin], 100, false, "#####0.0#"}, rewrite);
    r.MPOLES = EncodeOne<int16_t>({&c[kRowPoles], 1, false, whole}, rewrite);
    // Gains are shown at ten times the stored number, so these three divide where the currents
    // above multiply.
    r.MLGAINP = EncodeOne<int16_t>({&c[kRowGainP], 10, true, whole}, rewrite);
    r.MLGAINC = EncodeOne<int16_t>({&c[kRowGainC], 10, true, whole}, rewrite);
    r.MLGAINZ = EncodeOne<int16_t>({&c[kRowGainZ], 10, true, whole}, rewrite);
    r.MTANGLP = EncodeOne<int16_t>({&c[kRowTAdvP], 1, false, whole}, rewrite);
    r.MTANGLC = EncodeOne<int16_t>({&c[kRowTAdvC], 1, false, whole}, rewrite);
    r.MVANGLF = EncodeOne<int16_t>({&c[kRowVAdvF], 1, false, whole}, rewrite);
    r.MVANGLH = EncodeOne<int16_t>({&c[kRowVAdvH], 1, false, whole}, rewrite);

    auto& fb = page.fb;
    r.MENCTYPE = fb.encType;
    r.MENCRES = EncodeOne<int32_t>({&fb.encRes, 1, false, whole}, rewrite);
    r.MENCOFF = EncodeOne<int32_t>({&fb.encOff, 1, false, whole}, rewrite);
    r.MSININT = EncodeOne<int32_t>({&fb.encMult, 1, false, whole}, rewrite);
    r.MPITCH = EncodeOne<int32_t>({&fb.encPitch, 1, false, whole}, rewrite);
    // Reduces any nonzero flag to 1, as decoding does.
    r.MHINVA = fb.hall[0] == 0 ? 0 : 1;
    r.MHINVB = fb.hall[1] == 0 ? 0 : 1;
    r.MHINVC = fb.hall[2] == 0 ? 0 : 1;
    r.MRESPOLES = EncodeOne<int16_t>({&fb.resPoles, 1, false, whole}, rewrite);
    r.MPHASE = EncodeOne<int16_t>({&fb.phase, 1, false, whole}, rewrite);
    r.RecordEnd = {'\r', '\n'};
}

void DecodeMotor(const MotorRecord& r, UserPage& page) {
    page.motorType = (r.MOTORTYPE >= 0 && r.MOTORTYPE <= 3) ? r.MOTORTYPE : 0;
    page.modelDesc = vbrt::RTrim(r.Description);
    page.cells = MotorCells(r);
    DecodeFeedback(r, page);
}

// An unknown type becomes 3 here but 0 on the user page; either way it stays a valid index for the
// captions. The description keeps its padding, unlike on the user page.
void DecodeMotor(const MotorRecord& r, DatabasePage& page) {
    page.motorType = (r.MOTORTYPE >= 0 && r.MOTORTYPE <= 2) ? r.MOTORTYPE : 3;
    page.modelDesc = r.Description;
    auto c = MotorCells(r);
    page.cells[0] = kMotorTypeCaptions[static_cast<size_t>(page.motorType)];
    for (int i = 0; i < kUserRows; ++i) page.cells[static_cast<size_t>(i + 1)] = c[static_cast<size_t>(i)];
    DecodeFeedback(r, page);
    // Must follow DecodeFeedback, which would overwrite it with "0".
    if (r.MSININT == 0) page.fb.encMult = "1";
}

// For a record whose description names a family instead of a motor: the values are emptied, not
// set to zero, and the page's motor type is left as it was.
void DecodeHeader(const MotorRecord& r, UserPage& page) {
    page.familyDesc = vbrt::RTrim(r.Description);
    page.modelDesc.clear();
    for (auto& c : page.cells) c.clear();
    ClearFeedback(page);
}

void DecodeHeader(const MotorRecord& r, DatabasePage& page) {
    page.familyDesc = r.Description;
    page.modelDesc.clear();
    for (auto& c : page.cells) c.clear();
    ClearFeedback(page);
}

} // namespace tunedeck::configurator::motor
