// The page texts and the record: encoding the user page (number reading, factors, single
// precision, limiting with a beep, halves to even) and decoding records and headers onto
// both pages.
#include "motor/motor_page.h"
#include "motor_test_util.h"

namespace tunedeck::configurator::motor::test {
namespace {

// Checks both directions between page texts and motor records. EncodeUserPage() writes the texts
// of a user page into an existing record, and DecodeMotor() and DecodeHeader() fill a user or
// database page from one. Tests start from the complete page of Page(), change single cells and
// compare stored integers, rewritten texts and the beeps counted by the scripted provider. The
// record passed for encoding matters, since bytes that have no field on the page survive in it.
class PageTest : public ::testing::Test {
protected:
    // Declared before scoped, because members are initialised in this order and scoped is built
    // from it.
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scoped{boxes};

    static UserPage Page(int16_t type = 0) {
        UserPage p;
        // In grid row order, starting with the model name. The gains stand as P, C, Z: 40, 70 and
        // 100, stored as 4, 7 and 10.
        p.cells = {"m1", "12.35", "3", "3000", "30", "50", "0.000196", "4.5", "8",
                   "40", "70", "100", "23", "10", "25", "15"};
        p.modelDesc = "A motor";
        p.motorType = type;
        p.fb.encRes = "2048";
        p.fb.encOff = "10";
        p.fb.encMult = "256";
        p.fb.encPitch = "32";
        p.fb.resPoles = "2";
        p.fb.phase = "-30";
        p.fb.encType = 7;
        p.fb.hall = {0, 1, 0};
        return p;
    }
};

TEST_F(PageTest, EncodesEveryField) {
    UserPage p = Page();
    // A record already full of other values, so a field that encoding missed would show its old
    // content.
    MotorRecord r = NamedRecord("PREVIOUS", 3);
    MotorRecord before = r;
    EncodeUserPage(p, r);
    EXPECT_EQ(r.ModelName, PadOrCut("M1", 25));
    EXPECT_EQ(r.Description, PadOrCut("A motor", 50));
    EXPECT_EQ(r.MIPEAK, 124);   // 123.5 in single precision, to the even neighbour
    EXPECT_EQ(r.MICONT, 30);
    EXPECT_EQ(r.MSPEED, 3000);
    EXPECT_EQ(r.MBEMF, 30);
    EXPECT_EQ(r.MBEMFCOMP, 50);
    // Rotary inertia is stored in millionths: 0.000196 x 10^6 = 196.
    EXPECT_EQ(r.MJ, 196);
    // Stored in hundredths: 4.5 x 100 = 450.
    EXPECT_EQ(r.MLMIN, 450);
    EXPECT_EQ(r.MPOLES, 8);
    EXPECT_EQ(r.MLGAINP, 4);
    EXPECT_EQ(r.MLGAINC, 7);
    EXPECT_EQ(r.MLGAINZ, 10);
    EXPECT_EQ(r.MTANGLP, 23);
    EXPECT_EQ(r.MVANGLH, 15);
    EXPECT_EQ(r.MENCTYPE, 7);
    EXPECT_EQ(r.MENCRES, 2048);
    EXPECT_EQ(r.MENCOFF, 10);
    EXPECT_EQ(r.MSININT, 256);
    EXPECT_EQ(r.MPITCH, 32);
    EXPECT_EQ((std::vector<int>{r.MHINVA, r.MHINVB, r.MHINVC}), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(r.MRESPOLES, 2);
    EXPECT_EQ(r.MPHASE, -30);
    // Spares and filler keep the bytes of the last record read.
    EXPECT_EQ(r.Spare8, before.Spare8);
    EXPECT_EQ(r.Filler, before.Filler);
    EXPECT_EQ(boxes->beeps(), 0u);
    EXPECT_EQ(p, Page()) << "plain encoding leaves the page as it was";
}

TEST_F(PageTest, RoundingLimitsAndNumberReading) {
    struct Case { int row; std::string text; int16_t type; int64_t stored; int beeps; };
    // Halves go to the even neighbour: 12.25 gives 122.5 and 122, 12.35 gives 123.5 and 124, and
    // gains of 45 and 35 both end at 4. Beyond the field's range the value is limited with one
    // beep, as 4000 x 10 = 40000 is to 32767. The compensation tells texts apart, not numbers: "0"
    // and "N/A" store 50, while "0.0" stores 0.
    const Case cases[] = {
        {kRowPeak, "12.35", 0, 124, 0},
        {kRowPeak, "12.25", 0, 122, 0},
        {kRowPeak, "1 2,5", 0, 120, 0},        // blanks ignored, a comma ends the number
        {kRowPeak, "abc", 0, 0, 0},
        {kRowPeak, "4000", 0, 32767, 1},
        {kRowPeak, "-4000", 0, -32768, 1},
        {kRowGainP, "45", 0, 4, 0},
        {kRowGainP, "35", 0, 4, 0},
        {kRowSpeed, "3000000000", 0, 2147399936, 1},
        {kRowSpeed, "-3E9", 0, -2147399936, 1},
        {kRowInertia, "0.000196", 0, 196, 0},
        {kRowInertia, "1500", kLinear, 1500, 0},
        {kRowLmin, "2.345", 0, 234, 0},
        {kRowBemfComp, "0.0", 0, 0, 0},
        {kRowBemfComp, "N/A", 0, 50, 0},
        {kRowBemfComp, "0", 0, 50, 0},
    };
    for (const auto& c : cases) {
        // Beeps add up in the provider, so the count is cleared for each case.
        boxes->reset();
        UserPage p = Page(c.type);
        p.cells[static_cast<size_t>(c.row)] = c.text;
        MotorRecord r;
        EncodeUserPage(p, r);
        // Picks the field belonging to the row; a row not named here falls through to MBEMFCOMP,
        // so a case for a further row needs its own branch.
        int64_t got = c.row == kRowPeak ? r.MIPEAK : c.row == kRowGainP ? r.MLGAINP
                    : c.row == kRowSpeed ? r.MSPEED : c.row == kRowInertia ? r.MJ
                    : c.row == kRowLmin ? r.MLMIN : r.MBEMFCOMP;
        EXPECT_EQ(got, c.stored) << c.text;
        EXPECT_EQ(boxes->beeps(), static_cast<size_t>(c.beeps)) << c.text;
    }
    UserPage p = Page();
    p.cells[kRowBemfComp] = "N/A";
    MotorRecord r;
    EncodeUserPage(p, r);
    // The replacement for "N/A" is also written into the page, even without the rewriting
    // argument.
    EXPECT_EQ(p.cells[kRowBemfComp], "50");
}

TEST_F(PageTest, UpperCaseNameWithoutTrailingBlanks) {
    UserPage p = Page();
    p.cells[kRowModel] = "user database   ";
    MotorRecord r;
    EncodeUserPage(p, r);
    EXPECT_EQ(r.ModelName, PadOrCut("USER DATABASE", 25));
    p.cells[kRowModel] = "";
    // The record still holds USER DATABASE, so this also shows that an empty name overwrites the
    // old one with blanks.
    EncodeUserPage(p, r);
    EXPECT_EQ(r.ModelName, std::string(25, ' '));
}

TEST_F(PageTest, ChangeRewritesTheCellsBeforeRounding) {
    UserPage p = Page();
    p.cells[kRowGainP] = "45";
    p.cells[kRowPeak] = "12.35";
    p.cells[kRowLmin] = "2.345";
    p.cells[kRowSpeed] = "3000000000";
    p.fb.encRes = "2048.6";
    MotorRecord r;
    // The third argument makes encoding write the values back into the page, taken before rounding
    // to the stored integer. So 2.345 shows as 2.35, although such a cell is stored as 234.
    EncodeUserPage(p, r, true);
    EXPECT_EQ(r.MLGAINP, 4);
    EXPECT_EQ(p.cells[kRowGainP], "45");          // shown before the rounding
    EXPECT_EQ(p.cells[kRowPeak], "12.4");
    EXPECT_EQ(p.cells[kRowInertia], "0.000196");
    EXPECT_EQ(p.cells[kRowLmin], "2.35");
    EXPECT_EQ(p.cells[kRowSpeed], "2147399936");   // after the limiting
    EXPECT_EQ(p.fb.encRes, "2049");
    EXPECT_EQ(p.fb.phase, "-30");
}

TEST_F(PageTest, DecodesAMotorOntoBothPages) {
    MotorRecord r;
    r.setModelName("SM-80");
    r.setDescription("Eighty");
    r.MOTORTYPE = 0;
    r.MIPEAK = 124;
    r.MICONT = 30;
    r.MSPEED = 4500;
    r.MJ = 196;
    r.MLMIN = 234;
    r.MLGAINP = 4;
    r.MLGAINZ = 10;
    // A continuous gain of 0 lies outside the 4 to 10 of the other two, so the page shows their
    // mean, 7, as 70.
    r.MLGAINC = 0;
    // Out of the range of the options; the user page falls back to option 0.
    r.MENCTYPE = 12;
    r.MSININT = 0;
    // A nonzero Hall flag is shown as 1.
    r.MHINVC = -1;
    UserPage u;
    DecodeMotor(r, u);
    EXPECT_EQ(u.cells[kRowModel], "SM-80");
    EXPECT_EQ(u.modelDesc, "Eighty");
    EXPECT_EQ(u.cells[kRowPeak], "12.4");
    EXPECT_EQ(u.cells[kRowCont], "3.0");
    EXPECT_EQ(u.cells[kRowInertia], "0.000196");
    EXPECT_EQ(u.cells[kRowLmin], "2.34");
    EXPECT_EQ(u.cells[kRowGainP], "40");
    EXPECT_EQ(u.cells[kRowGainC], "70");
    EXPECT_EQ(u.cells[kRowGainZ], "100");
    EXPECT_EQ(u.fb.encType, 0);
    // The user page shows the stored 0 as it is; the database page below turns it into 1.
    EXPECT_EQ(u.fb.encMult, "0");
    EXPECT_EQ(u.fb.hall, (std::array<int16_t, 3>{0, 0, 1}));

    DatabasePage d;
    DecodeMotor(r, d);
    // The database page has the motor type in cell 0, which moves the model and the values one
    // cell down from the user page.
    EXPECT_EQ(d.cells[0], "Rotary zero 1");
    EXPECT_EQ(d.cells[1], "SM-80");
    EXPECT_EQ(d.cells[2], "12.4");
    EXPECT_EQ(d.modelDesc, PadOrCut("Eighty", 50));
    EXPECT_EQ(d.fb.encMult, "1");   // 0 shows as 1 on the database page

    // Motor type out of range: option 0 on the user page, option 3 on the database page.
    r.MOTORTYPE = 9;
    DecodeMotor(r, u);
    DecodeMotor(r, d);
    EXPECT_EQ(u.motorType, 0);
    EXPECT_EQ(d.motorType, 3);
    EXPECT_EQ(d.cells[0], "Rotary zero 2");
    // A linear motor's mass is shown unscaled.
    r.MOTORTYPE = kLinear;
    // The same field as the rotary inertia, but without the 10^6 divisor, which would have shown
    // 0.001500.
    r.MJ = 1500;
    DecodeMotor(r, u);
    EXPECT_EQ(u.cells[kRowInertia], "1500");
}

TEST_F(PageTest, GainAtContinuousCurrentPlausibility) {
    struct Case { int16_t p, z, c; const char* shown; };
    // A stored C between P and Z is shown as it is, times 10. Otherwise the mean is shown: P 10, Z
    // 4 and C 3 give 7 and "70", and P 4 with Z 5 gives 4.5 and "45", so the mean is not cut to a
    // whole number first.
    const Case cases[] = {{4, 10, 0, "70"}, {4, 10, 12, "70"}, {4, 10, 6, "60"}, {10, 4, 3, "70"},
                          {4, 5, 0, "45"}, {5, 5, 5, "50"}};
    for (const auto& c : cases) {
        MotorRecord r;
        r.MLGAINP = c.p;
        r.MLGAINZ = c.z;
        r.MLGAINC = c.c;
        EXPECT_EQ(ShownGainC(r), c.shown) << c.p << " " << c.z << " " << c.c;
    }
}

TEST_F(PageTest, DecodesAHeader) {
    MotorRecord h;
    h.setModelName("USER DATABASE");
    h.setDescription("My motors");
    // Starts from a filled page, so the empty texts below prove that decoding a header clears it.
    UserPage u = Page(kLinear);
    DecodeHeader(h, u);
    EXPECT_EQ(u.familyDesc, "My motors");
    EXPECT_EQ(u.modelDesc, "");
    for (auto& c : u.cells) EXPECT_EQ(c, "");
    EXPECT_EQ(u.fb.encType, 0);
    EXPECT_EQ(u.fb.hall, (std::array<int16_t, 3>{0, 0, 0}));
    // Joined together, the six texts are empty only if each one is.
    EXPECT_EQ(u.fb.encRes + u.fb.encOff + u.fb.encMult + u.fb.encPitch + u.fb.resPoles + u.fb.phase, "");
    EXPECT_EQ(u.motorType, kLinear);   // left as it was
    DatabasePage d;
    d.cells[0] = "x";
    DecodeHeader(h, d);
    // The database page keeps the description padded to 50, the user page above has it trimmed.
    EXPECT_EQ(d.familyDesc, PadOrCut("My motors", 50));
    EXPECT_EQ(d.cells[0], "");
}

} // namespace
} // namespace tunedeck::configurator::motor::test
