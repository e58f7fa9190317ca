// The amplifier and motor labels, the motor families and the window caption.
#include "app/labels.h"
#include "comm/td3_routines.h"
#include "kit/forms.h"
#include "platform/clock.h"
#include "layout_fixture.h"
#include "sim/serial.h"

#include <chrono>
#include <thread>

namespace tunedeck::configurator::test {
namespace {

using namespace TD3Routines;

// The match is on the model's first characters with case and dash counting: N-100 gives 1 but
// NT-620-C gives 2, while NT without its dash and p-310-c in lower case both give 0. Family 0 is
// the answer for whatever matches no beginning, the empty string included. A leading quote also
// spoils the match, so it has to be stripped from a drive's name first.
TEST(MotorFamilies, FamilyByTheModelsBeginning) {
    const struct {
        const char* model;
        int family;
    } cases[] = {
        {"P-310-C", 1}, {"N-100", 1},   {"OP-3", 1},   {"NT-620-C", 2}, {"J-450-K", 3}, {"W-7QL-D", 4},
        {"T-00518-D", 5}, {"QC-4", 6},  {"G-X-22-040", 6}, {"QL-12", 7}, {"Y-X-04-050", 7}, {"F123", 8},
        {"F072B", 8},   {"p-310-c", 0}, {"Other", 0},  {"", 0},         {"NT", 0},      {"\"P-1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(MotorFamilyOf(c.model), c.family) << c.model;
    // Each family's example model belongs to its own family.
    for (int i = 0; i < kMotorFamilyCount; ++i) EXPECT_EQ(MotorFamilyOf(MotorFamilies()[i].exampleModel), i);
}

// One quote at the very start is dropped and nothing else: a quote further in stays, and a name
// that is just the quote becomes empty.
TEST(MotorFamilies, LabelFromTheDrivesName) {
    EXPECT_EQ(MotorLabelFromName("\"P-310-C"), "P-310-C");
    EXPECT_EQ(MotorLabelFromName("P-31\"0"), "P-31\"0");
    EXPECT_EQ(MotorLabelFromName("\""), "");
    EXPECT_EQ(MotorLabelFromName(""), "");
}

TEST(AmplifierLabel, TextsByBrandingKindFamilyAndFeedback) {
    // For controller type 0 the family picks the letter, with 2 and 3 sharing R; the rows of types
    // 1 and 2 give V, even for families 1 and 3, which have other letters under type 0.
    const struct {
        int16_t controllerType, family;
        const char* letter;
    } letters[] = {{0, 0, "Q"}, {0, 1, "S"}, {0, 4, "V"}, {0, 2, "R"}, {0, 3, "R"}, {1, 0, "V"}, {2, 1, "V"}, {1, 3, "V"}};
    for (const auto& c : letters) EXPECT_EQ(AmplifierModelLetter(c.controllerType, c.family), c.letter);
    EXPECT_EQ(FeedbackLetter(0), "R");
    EXPECT_EQ(FeedbackLetter(1), "E");
    EXPECT_EQ(FeedbackLetter(2), "B");
    EXPECT_EQ(FeedbackLetter(-1), "?");
    // The current comes as text in tenths of an ampere and is shown in whole amperes with at least
    // two digits: 30 becomes 03, 1200 becomes 120. The voltage text is pasted in unchanged, so the
    // blank in " 80" survives.
    EXPECT_EQ(AmplifierLabelOnLine("V", "E", "30", "320"), "VE03@320 volts");
    EXPECT_EQ(AmplifierLabelOnLine("V", "", "60", "565"), "V06@565 volts");
    EXPECT_EQ(AmplifierLabelOnLine("R", "R", "125", "325"), "RR13@325 volts");   // 12.5 rounds up
    EXPECT_EQ(AmplifierLabelOnLine("Q", "B", "1200", " 80"), "QB120@ 80 volts");
    EXPECT_EQ(AmplifierLabelOnLine("V", "E", "?", ""), "VE00@ volts");          // no number
    // Off-line the ratings are the fixed 03 and 160. The exact spelling Vantorq gives VE and
    // ignores the letter passed in; another name, even one differing only in case, shows the
    // passed letter alone.
    EXPECT_EQ(AmplifierLabelOffLine("Vantorq", "X"), "VE03@160 volts");
    EXPECT_EQ(AmplifierLabelOffLine("vantorq", "X"), "X03@160 volts");
    EXPECT_EQ(AmplifierLabelOffLine("Acme", "V"), "V03@160 volts");
}

class LabelTest : public LayoutTest {};

TEST_F(LabelTest, OffLineAndDemoLabelsAndCaption) {
    const struct {
        int16_t mode;
        const char* company;
        const char* amp;
        const char* caption;
    } cases[] = {
        {kOffLine, "Vantorq", "VE03@160 volts", "VELTRA TUNEDECK  (Off-Line)"},
        {kDemo, "Vantorq", "VE03@160 volts", "VELTRA TUNEDECK  (Demo mode)"},
        {kOffLine, "Acme", "K03@160 volts", "ACME TUNER  (Off-Line)"},
        {kDemo, "Acme", "K03@160 volts", "ACME TUNER  (Demo mode)"},
    };
    for (const auto& c : cases) {
        g.gCommMode = c.mode;
        g.gCompanyName = c.company;
        // K differs from the V that the Vantorq rows show, so a label built from the stored model
        // would be noticed there.
        g.gAmplifierModel = "K";
        g.gCaptionString = std::string(c.company) == "Vantorq" ? "VELTRA TUNEDECK" : "ACME TUNER";
        w->RebuildDisplay(false);
        EXPECT_EQ(w->lblAmp->text(), c.amp);
        EXPECT_EQ(caption(), c.caption);
        EXPECT_EQ(g.gAmplifierModel, "K");  // written only on-line
    }
    // Any other mode leaves label and caption alone.
    g.gCommMode = 7;
    // A marker text no mode produces; the caption expected below is the one left by the loop's
    // last case.
    w->lblAmp->setText(QStringLiteral("kept"));
    w->RebuildDisplay(false);
    EXPECT_EQ(w->lblAmp->text(), "kept");
    EXPECT_EQ(caption(), "ACME TUNER  (Demo mode)");
    EXPECT_EQ(w->lblAmp->toolTip(), "Amplifer Model Number");
    EXPECT_EQ(w->lblMotor->toolTip(), "Motor Model Number");
    EXPECT_EQ(w->imgMotor->toolTip(), "Click to Set Motor Variables");
}

TEST_F(LabelTest, OffLineMotorLabelFromTheMarkedFamily) {
    g.gCommMode = kOffLine;
    for (int i = 0; i < kMotorFamilyCount; ++i) {
        // Starts each round with a single mark, since the mark is what selects the family when
        // off-line.
        w->mnuOptionsMotor.fill(false);
        w->mnuOptionsMotor[i] = true;
        w->UpdateMotorLabel();
        EXPECT_EQ(w->lblMotor->text().toStdString(), MotorFamilies()[i].exampleModel);
        EXPECT_EQ(pictureName(*w->imgMotor).toStdString(), MotorFamilies()[i].picture);
        // The flags and the menu's check marks are separate state and must agree: just the chosen
        // family is set in both.
        for (int j = 0; j < kMotorFamilyCount; ++j) {
            EXPECT_EQ(w->mnuOptionsMotor[j], i == j);
            EXPECT_EQ(w->mnuOptionsMotorItems[j]->isChecked(), i == j);
        }
    }
    // No mark: the label's own text decides the family.
    w->mnuOptionsMotor.fill(false);
    w->lblMotor->setText(QStringLiteral("QL-12"));
    w->UpdateMotorLabel();
    EXPECT_EQ(w->lblMotor->text(), "QL-12");
    EXPECT_EQ(pictureName(*w->imgMotor), "imgLinearQL");
    EXPECT_TRUE(w->mnuOptionsMotor[7]);
    EXPECT_TRUE(w->mnuOptionsMotorItems[7]->isChecked());
    // Another mode: the label stays, the family still follows it.
    g.gCommMode = 9;
    // Mark 3 contradicts the label on purpose. QL-12 belongs to family 7, so the update has to
    // move the mark rather than rewrite the label.
    w->mnuOptionsMotor.fill(false);
    w->mnuOptionsMotor[3] = true;
    w->UpdateMotorLabel();
    EXPECT_EQ(w->lblMotor->text(), "QL-12");
    EXPECT_TRUE(w->mnuOptionsMotor[7]);
    EXPECT_FALSE(w->mnuOptionsMotor[3]);
    // Every family has a picture of its own.
    std::vector<QImage> pictures;
    for (const auto& f : MotorFamilies()) {
        const QImage img = motorFamilyPicture(QString::fromLatin1(f.picture)).toImage();
        EXPECT_FALSE(img.isNull()) << f.picture;
        // Compared as images, because QPixmap has no equality operator; each picture is checked
        // against the ones collected before it.
        for (const auto& other : pictures) EXPECT_NE(img, other) << f.picture;
        pictures.push_back(img);
    }
}

// A drive on a simulated line, reached on-line.
class OnLineLabelTest : public LabelTest {
protected:
    // Declared before scopedClock, which is built from it; members are destroyed in reverse order,
    // so the clock outlives its user.
    clock::VirtualClock vclock{true, std::chrono::milliseconds(150)};
    clock::ScopedClock scopedClock{vclock};
    std::unique_ptr<sim::SerialDriveSim> line;
    // The order matters: the simulator is started before its path is put in TUNEDECK_COM1, and the
    // variable is set before the port is opened. On-line mode is set last, once the port is known
    // to be open.
    void startDrive(sim::SerialDriveSetup setup) {
        // Waits jump only while the simulated drive has nothing in hand, never on a real-time pause.
        vclock.setJumpWhenIdle(true);
        sim::SerialDriveSim::Options o;
        o.drives = {setup};
        line = std::make_unique<sim::SerialDriveSim>(o);
        line->start();
        setenv("TUNEDECK_COM1", line->slavePath().c_str(), 1);
        ASSERT_EQ(TD3Routines::OpenComPort(1, 9600), 0);
        g.gCommMode = kOnLine;
        g.gSerialAddress = 0;
    }
    // Undoes startDrive in reverse: the port is closed while the line still runs, then the line
    // stops and the variable goes, so no later test finds it. The line is null when a test never
    // started a drive.
    void TearDown() override {
        g.Comm1.setPortOpen(false);
        if (line) line->stop();
        unsetenv("TUNEDECK_COM1");
        LabelTest::TearDown();
    }
};

TEST_F(OnLineLabelTest, AmplifierAndMotorLabelsReadFromTheDrive) {
    sim::SerialDriveSetup s;
    s.drive.family = 3;
    startDrive(s);
    // Family 4 gives the letter V and feedback type 1 the letter E. The simulated drive itself is
    // of family 3, which would give R, so the label follows these globals.
    g.gDriveFamily = 4;
    g.gFeedbackType = 1;
    g.gAmplifierModel = "X";
    w->UpdateAmplifierLabel();
    // DICONT 30 (0.1 A) and VBUS 325 from the simulated drive.
    EXPECT_EQ(w->lblAmp->text(), "VE03@325 volts");
    EXPECT_EQ(g.gAmplifierModel, "V");
    // With another company name the stored model K is shown without a feedback letter and is left
    // as it was, whereas the Vantorq call above replaced X with V.
    g.gCompanyName = "Acme";
    g.gAmplifierModel = "K";
    w->UpdateAmplifierLabel();
    EXPECT_EQ(w->lblAmp->text(), "K03@325 volts");
    EXPECT_EQ(g.gAmplifierModel, "K");
    w->mnuOptionsMotor.fill(false);
    // A wrong mark on purpose: on-line the name read from the drive decides, and VT4-210 matches
    // no listed beginning, so the mark moves to family 0.
    w->mnuOptionsMotor[5] = true;
    w->UpdateMotorLabel();
    EXPECT_EQ(w->lblMotor->text(), "VT4-210");
    EXPECT_TRUE(w->mnuOptionsMotor[0]);
    EXPECT_FALSE(w->mnuOptionsMotor[5]);
    EXPECT_EQ(pictureName(*w->imgMotor), "imgRotary");
    // A failed read keeps the label and its family.
    w->lblMotor->setText(QStringLiteral("J-1"));
    sim::SerialFaults silent;
    silent.silence = true;
    line->setFaults(-1, silent);
    boxes->onScriptError([](const std::string&) {});
    w->UpdateMotorLabel();
    EXPECT_EQ(w->lblMotor->text(), "J-1");
    // The previous read left the mark on family 0, so finding it on 3 shows that the family was
    // worked out again from the J-1 label although the read failed.
    EXPECT_TRUE(w->mnuOptionsMotor[3]);
}

} // namespace
} // namespace tunedeck::configurator::test
