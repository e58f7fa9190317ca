// The motor screen's send and Stop buttons against the simulated serial drive and the
// simulated controller: what each button reads from the page (the chosen motor, a pending
// cell edit, the visible feedback boxes), the screens it opens and the Stop per road.
#include "comm_fixture.h"
#include "testkit/testkit.h"
#include "motor/frmMotrCfg3.h"

#include "context/screen_context.h"
#include "context/screen_registry.h"
#include "kit/tabcontrol.h"
#include "motor/motor_file.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

namespace tunedeck::configurator::test {
namespace {

namespace fs = std::filesystem;
using R = dlg::Result;

motor::MotorRecord rec(std::string name, std::string desc, int16_t peak) {
    motor::MotorRecord r;
    name.resize(25, ' ');
    desc.resize(50, ' ');
    r.ModelName = name;
    r.Description = desc;
    r.MIPEAK = peak;
    r.MICONT = 20;
    r.MSPEED = 3000;
    r.MRESPOLES = 2;
    r.MENCRES = 1024;
    r.MPOLES = 8;
    r.MBEMF = 30;
    r.MJ = 196;
    r.MLMIN = 250;
    r.MLGAINP = 4;
    r.MLGAINC = 7;
    r.MLGAINZ = 10;
    return r;
}

struct Opened {
    std::string screen;
    int16_t page;
    bool operator==(const Opened&) const = default;
};

// The screen with its context; openings are recorded, nothing is shown.
struct ScreenUnderTest {
    ScreenRegistry registry;
    ScreenContext ctx{registry};
    std::vector<Opened> opened;
    std::unique_ptr<frmMotrCfg3> screen;

    ScreenUnderTest() {
        ctx.shell.openScreen = [this](QWidget*, ScreenId id, int16_t page) {
            opened.push_back({id.name, page});
            return true;
        };
        ctx.shell.setCaption = [](QWidget&, const std::string&) {};
    }
    void load() {
        screen = std::make_unique<frmMotrCfg3>(ctx);
        screen->load();
    }
};

class ScreenSendTest : public SimDriveTest {
protected:
    fs::path home;
    std::unique_ptr<ScreenUnderTest> s;

    void SetUp() override {
        SimDriveTest::SetUp();
        home = fs::temp_directory_path() / ("screen-send-test-" + std::to_string(::getpid()));
        fs::create_directories(home / "data");
        setenv("TUNEDECK_HOME", home.c_str(), 1);
        setenv("TUNEDECK_DATA_DIR", (home / "data").c_str(), 1);
        write(home / "data" / "ALPHA.QFM", {rec("Alpha", "Alpha motors", 0), rec("R-1", "Rotary one", 45)});
        write(motor::UserMotorFilePath(), {rec("Mine", "My motors", 0), rec("U-7", "User seven", 70)});
    }
    void TearDown() override {
        s.reset();
        SimDriveTest::TearDown();
        unsetenv("TUNEDECK_DATA_DIR");
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    static void write(const fs::path& path, std::vector<motor::MotorRecord> records) {
        motor::MotorFile f;
        std::string error;
        ASSERT_TRUE(f.open(path, error)) << error;
        for (size_t i = 0; i < records.size(); ++i) ASSERT_TRUE(f.writeRecord(int(i + 1), records[i], error)) << error;
    }
    void startDrive(sim::DriveConfig cfg = {}) {
        start(cfg);
        TD3Routines::IdentifyDrive();
        g.gCr = "\r";
        s = std::make_unique<ScreenUnderTest>();
        s->load();
        drive->clearTranscript();
    }
    frmMotrCfg3& f() { return *s->screen; }
    bool has(const std::string& command) {
        auto c = commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }
};

TEST_F(ScreenSendTest, DatabaseButtonSendsTheChosenMotorAndOpensItsDialogs) {
    sim::DriveConfig cfg;
    cfg.feedback = sim::Feedback::Encoder;
    startDrive(cfg);
    // "Pick your motor": the no-motor box, nothing sent.
    f().pbtSendDrive->click();
    EXPECT_EQ(shown().back().title, "Send Motor Data");
    EXPECT_TRUE(commands().empty());
    f().cboMotor->setListIndex(1);
    boxes->answer(R::OK).answer(R::No);  // encoder offer, save offer
    f().pbtSendDrive->click();
    EXPECT_TRUE(has("MOTOR=\"R-1"));
    EXPECT_TRUE(has("MIPEAK=45"));
    EXPECT_EQ(f().lblMotor->text(), "R-1");
    EXPECT_EQ(s->opened, (std::vector<Opened>{{"frmVBusInput", kNoPagePreset}, {"frmFeedback", 1}}));
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
        f().show();
        f().tbpMFeed->selectPage(1);
        QApplication::processEvents();
        f().grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/frmMotrCfg3_database_online.png"));
    }
}

TEST_F(ScreenSendTest, UserButtonCommitsThePendingEditFirst) {
    startDrive();
    f().tbpMotor->selectPage(1);
    f().cboUser->setListIndex(1);
    f().flxUMotor->setCurrentCell(1, 1);
    f().flxUMotor_Click();
    f().txtEditBox->setText(QStringLiteral("12.34"));
    boxes->answer(R::No);
    f().pbtSendUser->click();
    EXPECT_TRUE(has("MOTOR=\"U-7"));
    EXPECT_TRUE(has("MIPEAK=123"));
    // The feedback boxes count by their own visibility, whichever feedback page is in
    // front: the multiplier (shown from firmware 3.30) is sent from the Resolver page too.
    EXPECT_EQ(f().tbpUMFeed->activePage(), 0);
    EXPECT_TRUE(has("MSININT=" + f().txtUEncMult->text().toStdString()));
    EXPECT_EQ(f().flxUMotor->item(1, 1)->text(), "12.3");
    EXPECT_TRUE(s->opened.empty());
}

// A user motor with a value left empty (a cell cleared, or one never filled) is never sent:
// the empty cell would go out as 0 (a peak current of zero) or as a bare "NAME=", and the
// drive would be left holding half of the new motor over its own. The box names the row;
// not a command reaches the drive, not even the disable.
TEST_F(ScreenSendTest, UserButtonWithAValueLeftEmptySendsNothingAndNamesTheRow) {
    startDrive();
    f().show();
    f().tbpMotor->selectPage(1);
    f().cboUser->setListIndex(1);
    struct Case {
        int row;  // user-grid row; the grid shows it one row lower
        const char* caption;
        bool pending;  // still in the edit box when the button is pressed
    };
    for (const Case& c : {Case{motor::kRowPeak, "Peak Current", true}, Case{motor::kRowSpeed, "Max Speed", false},
                          Case{motor::kRowVAdvH, "Speed Adv 1/2 V", true}}) {
        SCOPED_TRACE(c.caption);
        f().cboUser->setListIndex(0);  // the motor chosen afresh: every cell filled
        f().cboUser->setListIndex(1);
        f().flxUMotor->setCurrentCell(c.row, 1);
        f().flxUMotor_Click();
        f().txtEditBox->selectAll();
        QTest::keyClick(f().txtEditBox, Qt::Key_Delete);
        if (!c.pending) QTest::keyClick(f().txtEditBox, Qt::Key_Return);
        drive->clearTranscript();
        const size_t before = shown().size();
        QTest::mouseClick(f().pbtSendUser, Qt::LeftButton);
        ASSERT_EQ(shown().size(), before + 1);
        EXPECT_EQ(shown().back().title, "Send Motor Data");
        EXPECT_EQ(shown().back().text,
                  std::string("This motor has no value for ") + c.caption + ".\rDownload operation aborted.");
        EXPECT_TRUE(commands().empty()) << ::testing::PrintToString(commands());
    }
    // Filled again, the motor goes.
    f().cboUser->setListIndex(0);
    f().cboUser->setListIndex(1);
    boxes->answer(R::No);
    QTest::mouseClick(f().pbtSendUser, Qt::LeftButton);
    EXPECT_TRUE(has("MOTOR=\"U-7"));
    EXPECT_TRUE(has("MIPEAK=70"));
}

// The feedback boxes go out after the motor's own variables: one that is no number (a typo,
// a box left empty) stops the send before anything reaches the drive.
TEST_F(ScreenSendTest, UserButtonWithAFeedbackBoxThatIsNoNumberSendsNothing) {
    startDrive();
    f().show();
    f().tbpMotor->selectPage(1);
    struct Case {
        QLineEdit* box;
        const char* typed;
        const char* caption;
    };
    for (const Case& c : {Case{f().txtUPhase, "3x0", "Phase"}, Case{f().txtUEncOff, "", "Offset"},
                          Case{f().txtUResPoles, "abc", "# Poles"}}) {
        SCOPED_TRACE(c.caption);
        f().cboUser->setListIndex(0);  // the motor chosen afresh: every box filled
        f().cboUser->setListIndex(1);
        c.box->selectAll();
        QTest::keyClick(c.box, Qt::Key_Delete);
        QTest::keyClicks(c.box, QString::fromLatin1(c.typed));
        drive->clearTranscript();
        const size_t before = shown().size();
        QTest::mouseClick(f().pbtSendUser, Qt::LeftButton);
        ASSERT_EQ(shown().size(), before + 1);
        EXPECT_EQ(shown().back().title, "Send Motor Data");
        EXPECT_EQ(shown().back().text, std::string(c.caption) + " must be a number.\rDownload operation aborted.");
        EXPECT_TRUE(commands().empty()) << ::testing::PrintToString(commands());
    }
}

// A new motor as a user makes one on the user page: New (its question answered Yes), then a
// click on the first value cell and every row of the grid typed, each with Enter. New leaves
// the resolver's and the encoder's boxes empty.
const std::array<const char*, motor::kUserRows> kTypedRows = {
    "NEW-1", "600", "200", "3000", "30", "50", "0.000196", "2.5", "8", "40", "70", "100", "23", "10", "25", "15"};

void makeNewMotor(frmMotrCfg3& f, dlg::ScriptedProvider& boxes) {
    f.show();
    f.tbpMotor->selectPage(1);
    boxes.answer(R::Yes);
    QTest::mouseClick(f.pbtNewMotor, Qt::LeftButton);
    ASSERT_EQ(boxes.requestsOf<dlg::MessageBoxRequest>().back().title, "Create New Entry");
    for (QLineEdit* box : {f.txtUResPoles, f.txtUPhase, f.txtUEncRes, f.txtUEncOff, f.txtUEncMult})
        ASSERT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
    const QRect first = f.flxUMotor->visualItemRect(f.flxUMotor->item(0, 1));
    QTest::mouseClick(f.flxUMotor->viewport(), Qt::LeftButton, {}, first.center());
    ASSERT_EQ(f.mEditRow, 0);
    for (const char* value : kTypedRows) {
        QTest::keyClick(f.txtEditBox, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f.txtEditBox, QString::fromLatin1(value));
        QTest::keyClick(f.txtEditBox, Qt::Key_Return);
    }
    for (int row = 0; row < motor::kUserRows; ++row)
        ASSERT_FALSE(f.flxUMotor->item(row, 1)->text().trimmed().isEmpty()) << "row " << row;
}

// Types `text` over a feedback box, its page brought to the front by a click on its tab.
void retype(frmMotrCfg3& f, QLineEdit* box, const char* text) {
    const bool resolverPage = box == f.txtUResPoles || box == f.txtUPhase;
    QTest::mouseClick(f.tbpUMFeed->tabButton(resolverPage ? 0 : 1), Qt::LeftButton);
    testkit::typeOver(box, QString::fromLatin1(text));
}

// A new motor with its resolver boxes left empty goes to a drive with an encoder, as Add
// files it: its own variables and gains are sent, an empty box the motor does not use is
// not (the drive keeps its own), and a given encoder is written. A box the motor uses left
// empty, or any box holding text that is no number, still stops the send before anything
// reaches the drive.
TEST_F(ScreenSendTest, NewMotorWithEmptyResolverBoxesIsSentAsAddFilesIt) {
    sim::DriveConfig cfg;
    cfg.feedback = sim::Feedback::Encoder;
    startDrive(cfg);
    const auto polesBefore = model().number("MRESPOLES");
    const auto phaseBefore = model().number("MPHASE");
    struct Case {
        const char* what;
        std::vector<std::pair<QLineEdit*, const char*>> typed;
        const char* refusal;                 // "" when the motor is sent
        std::vector<std::string> feedback;   // the feedback variables written
    };
    const Case cases[] = {
        {"every feedback box empty", {}, "", {}},
        {"an encoder given", {{f().txtUEncRes, "2048"}, {f().txtUEncOff, "12"}}, "", {"MENCRES=2048", "MENCOFF=12"}},
        {"poles typed as a word", {{f().txtUResPoles, "abc"}}, "# Poles must be a number.", {}},
        {"an unused offset that is no number", {{f().txtUEncOff, "1x"}}, "Offset must be a number.", {}},
        {"an encoder without its offset", {{f().txtUEncRes, "2048"}}, "Offset must be a number.", {}},
        {"a resolver without its phase", {{f().txtUResPoles, "2"}}, "Phase must be a number.", {}},
        {"a resolution that is no number", {{f().txtUEncRes, "abc"}}, "Resolution must be a number.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes->reset();
        makeNewMotor(f(), *boxes);
        for (const auto& [box, text] : c.typed) retype(f(), box, text);
        drive->clearTranscript();
        boxes->reset();
        if (*c.refusal == 0) boxes->answer(R::Cancel).answer(R::No);  // the encoder offer, the save offer
        QTest::mouseClick(f().pbtSendUser, Qt::LeftButton);
        EXPECT_EQ(boxes->pendingAnswers(), 0u);
        if (*c.refusal != 0) {
            ASSERT_EQ(shown().size(), 1u);
            EXPECT_EQ(shown()[0].title, "Send Motor Data");
            EXPECT_EQ(shown()[0].text, std::string(c.refusal) + "\rDownload operation aborted.");
            EXPECT_TRUE(commands().empty()) << ::testing::PrintToString(commands());
            continue;
        }
        for (const auto& b : shown())
            EXPECT_TRUE(b.title == "Motor Config" || b.title == "Initialize the Encoder?") << b.title << ": " << b.text;
        for (const char* sent : {"MOTOR=\"NEW-1", "MIPEAK=6000", "MICONT=2000", "MPOLES=8", "MLGAINP=4", "MLGAINC=7",
                                 "MLGAINZ=10", "MVANGLH=15", "CONFIG"})
            EXPECT_TRUE(has(sent)) << sent;
        std::vector<std::string> feedback;
        for (const auto& line : commands())
            for (const char* name : {"MRESPOLES", "MPHASE", "MENCRES", "MENCOFF", "MSININT", "MPITCH"})
                if (line.rfind(std::string(name) + "=", 0) == 0) feedback.push_back(line);
        EXPECT_EQ(feedback, c.feedback);
        EXPECT_EQ(model().number("MRESPOLES"), polesBefore) << "the drive keeps its own";
        EXPECT_EQ(model().number("MPHASE"), phaseBefore);
        EXPECT_EQ(f().mCommErr, 0);
    }
}

// The load's drive round trips: three reads on-line, none off-line.
TEST_F(ScreenSendTest, LoadReadsThreeValuesOnLineAndNoneOffLine) {
    startDrive();
    for (int16_t mode : {kOnLine, kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        drive->clearTranscript();
        ScreenUnderTest other;
        other.load();
        if (mode == kOnLine) EXPECT_EQ(commands(), (std::vector<std::string>{"DICONT", "VBUS", "MOTOR"}));
        else EXPECT_TRUE(commands().empty());
        other.screen->unload();
    }
}

TEST_F(ScreenSendTest, StopOnTheSerialDriveAndInDemo) {
    startDrive();
    g.gAxisEnable = 1;
    g.gSystemEnable = 1;
    f().pbtStop->click();
    EXPECT_EQ(commands(), std::vector<std::string>{"K"});
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);
    drive->clearTranscript();
    g.gCommMode = kDemo;
    g.gAxisEnable = 1;
    f().pbtStop->click();
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(g.gAxisEnable, 0);
}

// Every motor of the sample family, sent from the database page to a drive whose feedback
// fits it: the drive accepts every command of the send (no error reply, no error box). A
// resolver motor has no encoder resolution to give (its record holds 0, which the drive
// refuses): the drive keeps its own; an encoder motor's resolution is written.
TEST_F(ScreenSendTest, EverySampleMotorIsAcceptedByADriveOfItsFeedback) {
    fs::copy_file(MOTOR_SAMPLE_QFM, home / "data" / "SAMPLE.QFM", fs::copy_options::overwrite_existing);
    struct Case {
        const char* model;
        sim::Feedback feedback;
        const char* resolution;  // the MENCRES command expected, or none
    };
    const Case cases[] = {
        {"SM-40-200", sim::Feedback::Resolver, nullptr},
        {"SM-60-400", sim::Feedback::Encoder, "MENCRES=2048"},
        {"SM-80-750", sim::Feedback::SineEncoder, "MENCRES=1024"},
        {"IM-90-1K", sim::Feedback::Encoder, "MENCRES=2048"},
        {"LM-150", sim::Feedback::Encoder, "MENCRES=1000"},
    };
    // The command lines the drive answered with an error message (its BEL).
    auto refused = [this] {
        std::vector<std::string> out;
        std::string typing, last;
        for (const auto& e : drive->transcript()) {
            if (e.fromHost) {
                for (char c : e.bytes) {
                    if (c == '\r') {
                        last = typing;
                        typing.clear();
                    } else {
                        typing += c;
                    }
                }
            } else if (e.bytes.find('\a') != std::string::npos && !last.empty()) {
                out.push_back(last);
                last.clear();
            }
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        sim::DriveConfig cfg;
        cfg.feedback = c.feedback;
        // The drive before gives its port back first.
        s.reset();
        g.Comm1.setPortOpen(false);
        com.reset();
        startDrive(cfg);
        boxes->reset();
        std::vector<std::string> scriptErrors;
        boxes->onScriptError([&](const std::string& e) { scriptErrors.push_back(e); });
        const int family = f().cboFamily->findText(QStringLiteral("SAMPLE"));
        ASSERT_GE(family, 0);
        f().cboFamily->setListIndex(family);
        const int motor = f().cboMotor->findText(QString::fromLatin1(c.model));
        ASSERT_GT(motor, 0);
        f().cboMotor->setListIndex(motor);
        drive->clearTranscript();
        // The encoder offer (a drive that reports an encoder) is declined, then the save offer.
        if (c.feedback == sim::Feedback::Encoder) boxes->answer(R::Cancel);
        boxes->answer(R::No);
        f().pbtSendDrive->click();
        EXPECT_TRUE(has("MOTOR=\"" + std::string(c.model))) << "the motor was sent";
        EXPECT_TRUE(has("CONFIG"));
        EXPECT_EQ(refused(), std::vector<std::string>{});
        EXPECT_EQ(scriptErrors, std::vector<std::string>{});
        for (const auto& b : shown())
            EXPECT_TRUE(b.title == "Motor Config" || b.title == "Initialize the Encoder?") << b.title << ": " << b.text;
        auto c1 = commands();
        const auto resolution = std::find_if(c1.begin(), c1.end(), [](const std::string& l) { return l.rfind("MENCRES=", 0) == 0; });
        if (c.resolution) {
            EXPECT_TRUE(has(c.resolution));
        } else {
            EXPECT_EQ(resolution, c1.end()) << *resolution;
            EXPECT_TRUE(has("MRESPOLES=2"));
            EXPECT_EQ(model().number("MENCRES").value_or(-1), 1024) << "the drive keeps its own resolution";
        }
        EXPECT_EQ(f().mCommErr, 0);
    }
}

class ControllerStopTest : public CommTest {};

// The stop and proceed commands go the layer's way for the axis kind (on a SERCOS drive
// through the drive-variable access of the product table), the axis disable to the
// controller.
TEST_F(ControllerStopTest, StopProceedAndTheAxisDisable) {
    struct Case {
        int16_t type;
        std::vector<std::string> commands;
        std::vector<std::string> variables;
    };
    const std::vector<Case> cases = {
        {kSercosDrive, {"A1.enable=0"}, {"stop A1", "proceed A1"}},
        {kVlscAxis, {"stop A1", "proceed A1", "A1.enable=0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        onSercosAxis(c.type);
        g.gCurrentAxisName = "A1";
        ScreenUnderTest s;
        s.load();
        sim.commands.clear();
        sim.variableWrites.clear();
        g.gSystemEnable = 1;
        s.screen->pbtStop->click();
        EXPECT_EQ(sim.commands, c.commands);
        std::vector<std::string> variables;
        for (const auto& [name, value] : sim.variableWrites) variables.push_back(name);
        EXPECT_EQ(variables, c.variables);
        EXPECT_EQ(g.gSystemEnable, 0);
    }
}

// Drive family 1: the Encoder pages offer what the drive's MENCTYPE allows, read each
// time the page is shown; option 0 keeps the state the last showing left.
TEST_F(ScreenSendTest, FamilyOneEncoderPagesFollowTheDrivesEncoderType) {
    sim::DriveConfig cfg;
    cfg.family = 1;
    startDrive(cfg);
    ASSERT_EQ(g.gDriveFamily, 1);
    auto enabled = [](kit::ControlArray<kit::OptionButton>& options) {
        std::vector<int> out;
        for (int i = 0; i <= 9; ++i)
            if (options(i).isEnabled()) out.push_back(i);
        return out;
    };
    struct Page {
        kit::TabControl* tabs;
        kit::ControlArray<kit::OptionButton>* options;
        QLineEdit* multiplier;
    };
    f().show();
    for (Page p : {Page{f().tbpMFeed, &f().optEncType, f().txtEncMult},
                   Page{f().tbpUMFeed, &f().optUEncType, f().txtUEncMult}}) {
        if (p.tabs == f().tbpUMFeed) f().tbpMotor->selectPage(1);
        ASSERT_EQ(model().preset("MENCTYPE", "5"), "");
        p.tabs->selectPage(0);
        p.tabs->selectPage(1);
        EXPECT_EQ(enabled(*p.options), std::vector<int>{5});
        EXPECT_FALSE(p.multiplier->isVisible());
        ASSERT_EQ(model().preset("MENCTYPE", "0"), "");
        p.tabs->selectPage(0);
        p.tabs->selectPage(1);
        EXPECT_EQ(enabled(*p.options), std::vector<int>{6});
    }
}

// The same new motor from the user page to a VLSC axis: the motor's variables, gains and
// current limit go; no resolver or encoder variable, the axis keeps its own.
class ControllerScreenSendTest : public CommTest {};

TEST_F(ControllerScreenSendTest, NewMotorWithEmptyResolverBoxesGoesToAVlscAxis) {
    onSercosAxis(kVlscAxis);
    g.gCr = "\r";
    g.gDriveFamily = 3;
    g.gAmplifierType = 2;
    g.gFirmwareVersion = 350;
    g.gCurrentAxisName = "A1";
    sim.values["A1.en"] = "0";
    sim.values["vmax"] = "3001";
    sim.values["MIPEAK"] = "6000";
    sim.values["DIPEAK"] = "4000";
    sim.values["MICONT"] = "2000";
    sim.values["feedback"] = "0";
    sim.values["sys.conmode"] = "1";
    sim.driveVariables = {{"CWLIM", "0"}, {"CCWLIM", "0"}, {"LIMDIS", "1"}, {"MENCTYPE", "0"}};
    ScreenUnderTest s;
    s.load();
    makeNewMotor(*s.screen, *boxes);
    sim.commands.clear();
    sim.variableWrites.clear();
    boxes->reset();
    boxes->answer(R::No);  // the save offer
    QTest::mouseClick(s.screen->pbtSendUser, Qt::LeftButton);
    EXPECT_EQ(boxes->pendingAnswers(), 0u);
    ASSERT_EQ(shown().size(), 1u) << shown()[0].text;
    EXPECT_EQ(shown()[0].title, "Motor Config");
    auto sent = [this](const std::string& command) {
        return std::find(sim.commands.begin(), sim.commands.end(), command) != sim.commands.end();
    };
    for (const char* c : {"MIPEAK=6000", "MICONT=2000", "MPOLES=8", "MLGAINP=4", "MLGAINC=7", "MLGAINZ=10",
                          "ILIM=1000", "VLIM=3001"})
        EXPECT_TRUE(sent(c)) << c << " in " << ::testing::PrintToString(sim.commands);
    for (const auto& c : sim.commands)
        for (const char* name : {"MRESPOLES", "MPHASE", "MENCRES", "MENCOFF", "MSININT", "MPITCH"})
            EXPECT_NE(c.rfind(std::string(name) + "=", 0), 0u) << c;
    for (const auto& [name, value] : sim.variableWrites)
        EXPECT_TRUE(name != "MRESPOLES" && name != "MPHASE" && name != "MENCOFF") << name << "=" << value;
    EXPECT_EQ(s.screen->mCommErr, 0);
    s.screen->unload();
}

// Reading the motor from a SERCOS drive and a VLSC axis: the name from IDN 141, the Hall
// options from the controller's mask, the multiplier box "N/A"; a mask beyond 16 bits
// leaves the Hall options as they were.
class ControllerReceiveTest : public CommTest {};

TEST_F(ControllerReceiveTest, NameHallMaskAndMultiplierPerRoad) {
    struct Case {
        int16_t type;
        const char* mask;
        std::array<int, 3> hall;  // A, B, C after the read
    };
    const std::vector<Case> cases = {
        {kSercosDrive, "5", {1, 0, 1}},
        {kVlscAxis, "6", {0, 1, 1}},
        {kVlscAxis, "70000", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.mask);
        onSercosAxis(c.type);
        g.gAmplifierType = 2;
        g.gDriveFamily = 3;
        sim.idns[141] = "SX-40";
        sim.values["MHINV"] = c.mask;
        for (auto* vars : {&sim.driveVariables, &sim.values}) {
            (*vars)["MOTORTYPE"] = "1";
            (*vars)["MENCTYPE"] = "6";
        }
        // The SERCOS drive keeps its ratings in its own unit, 100 times the drive's.
        sim.driveVariables["MIPEAK"] = "4500";
        sim.values["MIPEAK"] = "45";
        ScreenUnderTest s;
        s.load();
        s.screen->pbtReceiveUser->click();
        auto& f = *s.screen;
        EXPECT_EQ(f.flxUMotor->item(0, 1)->text(), "SX-40");
        EXPECT_EQ(f.lblMotor->text(), "SX-40");
        EXPECT_EQ(f.flxUMotor->item(1, 1)->text(), "4.5");
        EXPECT_TRUE(f.optUMotorType(1).value());
        EXPECT_TRUE(f.optUEncType(6).value());
        EXPECT_EQ(f.txtUEncMult->text(), "N/A");
        EXPECT_TRUE(f.optUHallA(c.hall[0]).value());
        EXPECT_TRUE(f.optUHallB(c.hall[1]).value());
        EXPECT_TRUE(f.optUHallC(c.hall[2]).value());
        for (const auto& [name, value] : sim.variableWrites) ADD_FAILURE() << "written: " << name;
    }
}

} // namespace
} // namespace tunedeck::configurator::test
