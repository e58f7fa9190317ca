// The motor screen's user page offscreen, off-line, on a USER.QFM the tests write: the
// overlay editor (row rules with their stored texts and refusals, Enter and the arrows,
// pending edits, clicks on the caption and unit columns), the user feedback tab's rules,
// and the Stop, Save and Terminal buttons without a drive.
#include "motor/frmMotrCfg3.h"

#include "kit/tabcontrol.h"
#include "motor/motor_file.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator {
namespace {

namespace fs = std::filesystem;
namespace dlg = tunedeck::dialogs;
using motor::MotorRecord;

MotorRecord rec(std::string name, std::string desc, int16_t type = 0, int16_t peak = 0) {
    MotorRecord r;
    name.resize(25, ' ');
    desc.resize(50, ' ');
    r.ModelName = name;
    r.Description = desc;
    r.MOTORTYPE = type;
    r.MIPEAK = peak;
    r.MICONT = 20;
    r.MSPEED = 3000;
    r.MLGAINP = 4;
    r.MLGAINC = 7;
    r.MLGAINZ = 10;
    r.MVANGLH = 15;
    return r;
}

class UserPageTest : public testkit::ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        dataDir = home->path() / "data";
        fs::create_directories(dataDir);
        setenv("TUNEDECK_DATA_DIR", dataDir.c_str(), 1);
        g.gCommMode = kOffLine;
        g.gAmplifierType = 2;
        g.gFirmwareVersion = 330;
        g.gDriveFamily = 3;
        g.gCr = "\r";
        MotorConfig::checkedMotorMenuItem() = [] { return 3; };
        write(dataDir / "ALPHA.QFM", {rec("Alpha", "Alpha motors"), rec("R-1", "Rotary one", 0, 10)});
        write(motor::UserMotorFilePath(), {rec("My Motors", "My own motors"), rec("U-7", "User seven", 1, 70),
                                           rec("L-9", "Linear nine", 2, 90)});
    }
    void TearDown() override {
        MotorConfig::checkedMotorMenuItem() = nullptr;
        unsetenv("TUNEDECK_DATA_DIR");
        ScreenFixture::TearDown();
    }
    static void write(const fs::path& path, std::vector<MotorRecord> records) {
        motor::MotorFile f;
        std::string error;
        ASSERT_TRUE(f.open(path, error)) << error;
        for (size_t i = 0; i < records.size(); ++i) ASSERT_TRUE(f.writeRecord(int(i + 1), records[i], error)) << error;
    }
    std::unique_ptr<frmMotrCfg3> open(int userEntry = 1) {
        auto f = std::make_unique<frmMotrCfg3>(ctx);
        f->load();
        f->show();
        f->tbpMotor->selectPage(1);
        f->cboUser->setListIndex(userEntry);
        QApplication::processEvents();
        return f;
    }
    std::string cell(int row, int column = 1) const {
        auto* item = f->flxUMotor->item(row, column);
        return item ? item->text().toStdString() : std::string();
    }
    // A cell choice as the grid's click makes it.
    void click(int row, int column = 1) {
        f->flxUMotor->setCurrentCell(row, column);
        f->flxUMotor_Click();
    }
    // Chooses the value cell of `row` and types `text` over its whole text.
    void type(int row, const std::string& text) {
        click(row);
        f->txtEditBox->setText(QString::fromStdString(text));
    }
    // Types `text` over the whole text of a feedback box, its page brought to the front by a
    // click on its tab.
    void retype(QLineEdit* box, int page, const std::string& text) {
        if (f->tbpUMFeed->activePage() != page) QTest::mouseClick(f->tbpUMFeed->tabButton(page), Qt::LeftButton);
        ASSERT_EQ(f->tbpUMFeed->activePage(), page);
        testkit::typeOver(box, QString::fromStdString(text));
        ASSERT_EQ(box->text().toStdString(), text);
    }
    static std::string userFile() {
        std::ifstream in(motor::UserMotorFilePath(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& b : boxes()) {
            EXPECT_EQ(b.title, "TUNE DECK");
            EXPECT_EQ(b.icon, dlg::Icon::Exclamation);
            out.push_back(b.text);
        }
        return out;
    }

    fs::path dataDir;
    std::unique_ptr<frmMotrCfg3> f;
};

// Each row's rule: what is typed, what the cell then holds and the refusal (none: "").
TEST_F(UserPageTest, EveryRowStoresItsPatternOrRefusesWithItsMessage) {
    struct Case {
        int family;
        int motorType;
        int row;
        std::string typed;
        std::string stored;  // "" with a refusal: the cell keeps its text
        std::string refusal;
    };
    const std::string peak = "Warning: Peak Current can get only numeric values.";
    const std::string frx = "FRX Version does not support this feature";
    const std::vector<Case> cases = {
        {3, 1, 0, "ABCDEFGHIJ", "ABCDEFGHIJ", ""},
        {3, 1, 0, "ABCDEFGHIJK", "", "Warning:  motor names cannot exceed 10 characters."},
        {1, 0, 0, "123", "123", ""},
        {1, 0, 0, "AB12", "", "Warning: In FRX Version Motor Name can get only numeric values."},
        {1, 0, 0, "12345678901", "", "Warning:  motor names cannot exceed 10 characters."},
        {3, 1, 1, "12.34", "12.3", ""},
        {3, 1, 1, "abc", "", peak},
        {3, 1, 2, "3", "3.0", ""},
        {3, 1, 2, "x", "", "Warning: Cont. Current can get only numeric values."},
        {3, 1, 3, "3000.4", "3000", ""},
        {3, 1, 3, "fast", "", "Warning: Max Speed can get only numeric values."},
        {3, 1, 4, "31.6", "32", ""},
        {3, 1, 4, "-", "", "Warning: Back EMF can get only numeric values."},
        {3, 1, 5, "50", "50", ""},
        {3, 1, 5, "N/A", "", "Warning: BEMF Comp can get only numeric values."},
        {3, 1, 6, "1234.56", "1234.56", ""},
        {3, 2, 6, "1234.57", "1235", ""},
        {3, 1, 6, "heavy", "", "Warning: Rototor Inertia can get only numeric values."},
        {1, 0, 6, "5", "", frx},
        {3, 1, 7, "2.5", "2.5", ""},
        {3, 1, 7, "2.567", "2.57", ""},
        {3, 1, 7, "L", "", "Warning: Min Inductance can get only numeric values"},
        {3, 1, 8, "8", "8", ""},
        {3, 1, 8, "eight", "", "Warning: Motor Poles can get only numeric values"},
        {3, 1, 9, "45.6", "46", ""},
        {3, 1, 9, "g", "", "Warning: Again at Peak can get only numeric values"},
        {3, 1, 10, "45.6", "46", ""},
        {3, 1, 10, "g", "", "Warning: Again at Cont can get only numeric values"},
        {3, 1, 11, "45.6", "46", ""},
        {3, 1, 11, "x", "", "Warning: Again at Zero can get only numeric values"},
        {1, 0, 11, "x", "", "Warning: Again at Zero can get only numeric values"},
        {1, 0, 11, "5", "", frx},
        {3, 1, 12, "23.4", "23", ""},
        {3, 1, 12, "t", "", "Warning: Torque Adv P can get only numeric values"},
        {3, 1, 13, "t", "", "Warning: Torque Adv C can get only numeric values"},
        {3, 1, 14, "t", "", "Warning: Speed Adv at V can get only numeric values"},
        {3, 1, 15, "7.6", "8", ""},
        {3, 1, 15, "t", "", "Warning: Speed Adv 1/2 V can get only numeric values"},
    };
    f = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.typed + " family " + std::to_string(c.family));
        script->reset();
        g.gDriveFamily = static_cast<int16_t>(c.family);
        f->optUMotorType(c.motorType).setValue(true);
        ASSERT_TRUE(f->optUMotorType(c.motorType).value()) << "motor type";
        const int other = c.row == 0 ? 1 : 0;
        const std::string before = cell(c.row);
        if (!c.refusal.empty()) script->answer(dlg::Result::OK);
        type(c.row, c.typed);
        click(other);
        if (c.refusal.empty()) {
            EXPECT_TRUE(warnings().empty());
            EXPECT_EQ(cell(c.row), c.stored);
        } else {
            EXPECT_EQ(warnings(), std::vector<std::string>{c.refusal});
            EXPECT_EQ(cell(c.row), before);
            EXPECT_EQ(f->mEditRejected, 1);
        }
        // The overlay moved on and shows the new cell.
        EXPECT_EQ(f->mEditRow, other);
        EXPECT_EQ(f->txtEditBox->text().toStdString(), cell(other));
        EXPECT_TRUE(f->txtEditBox->isVisible());
    }
    // An emptied cell is stored empty, without a test.
    script->reset();
    type(3, "");
    click(4);
    EXPECT_EQ(cell(3), "");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(UserPageTest, EnterAndArrowsMoveTheOverlayAndStoreTheEdit) {
    f = open();
    const std::string row15 = cell(15);
    ASSERT_FALSE(row15.empty());
    // Keys typed into the overlay itself.
    click(1);
    f->txtEditBox->selectAll();
    QTest::keyClicks(f->txtEditBox, "9.87");
    QTest::keyClick(f->txtEditBox, Qt::Key_Return);
    EXPECT_EQ(cell(1), "9.9");
    EXPECT_EQ(f->mEditRow, 2);
    EXPECT_EQ(f->flxUMotor->currentRow(), 2);
    QTest::keyClick(f->txtEditBox, Qt::Key_Down);
    EXPECT_EQ(f->mEditRow, 3);
    f->txtEditBox->setText(QStringLiteral("1500"));
    QTest::keyClick(f->txtEditBox, Qt::Key_Up);
    EXPECT_EQ(cell(3), "1500");
    EXPECT_EQ(f->mEditRow, 2);
    // Up on row 0 does nothing, the edit stays pending.
    click(0);
    f->txtEditBox->setText(QStringLiteral("NEW-0"));
    int code = 38;
    f->txtEditBox_KeyDown(code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(f->mEditRow, 0);
    EXPECT_EQ(cell(0), "U-7");
    EXPECT_EQ(f->txtEditBox->text(), "NEW-0");
    // Enter on row 15 stores there and the overlay stays.
    click(15);
    EXPECT_EQ(cell(0), "NEW-0");
    f->txtEditBox->setText(QStringLiteral("33"));
    int enter = 13;
    f->txtEditBox_KeyPress(enter);
    EXPECT_EQ(enter, 0);
    EXPECT_EQ(cell(15), "33");
    EXPECT_EQ(f->mEditRow, 15);
    EXPECT_EQ(cell(0), "NEW-0");  // stored when row 15 was chosen
    // A refused Enter on row 15 keeps the value, also after the next cell choice.
    script->answer(dlg::Result::OK);
    f->txtEditBox->setText(QStringLiteral("abc"));
    QTest::keyClick(f->txtEditBox, Qt::Key_Enter);
    EXPECT_EQ(boxes().size(), 1u);
    click(2);
    EXPECT_EQ(cell(15), "33");
    EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(UserPageTest, PendingEditsAcrossColumnClicksEntryChoicesAndAdd) {
    f = open();
    // Clicks on the caption and unit columns change nothing; the edit stays pending.
    type(1, "5.56");
    click(4, 0);
    EXPECT_EQ(f->mEditRow, 1);
    EXPECT_TRUE(f->txtEditBox->isVisible());
    click(6, 2);
    EXPECT_EQ(cell(1), "7.0");
    EXPECT_EQ(f->txtEditBox->text(), "5.56");
    click(2);
    EXPECT_EQ(cell(1), "5.6");
    // Another entry drops the pending edit; the header shows no values, and a cell choice
    // brings none of the motor back.
    type(3, "1234");
    f->cboUser->setListIndex(0);
    EXPECT_FALSE(f->txtEditBox->isVisible());
    for (int r = 0; r < 16; ++r) EXPECT_EQ(cell(r), "") << r;
    click(5);
    EXPECT_EQ(cell(3), "");
    EXPECT_EQ(f->txtEditBox->text(), "");
    // Column 0 current when an entry is chosen: the overlay takes the value, not the
    // caption, so the next choice stores nothing and shows no box.
    f->cboUser->setListIndex(2);
    f->flxUMotor->setCurrentCell(4, 0);
    f->cboUser->setListIndex(1);
    EXPECT_EQ(f->txtEditBox->text().toStdString(), cell(4));
    click(7);
    EXPECT_TRUE(boxes().empty());
    // Add commits the pending edit first: the file holds it.
    type(0, "U-8");
    click(1);
    type(1, "8.5");
    f->pbtAdd->click();
    motor::MotorFile u;
    std::string error;
    ASSERT_TRUE(u.openForReading(motor::UserMotorFilePath(), error)) << error;
    ASSERT_EQ(u.recordCount(), 4);
    MotorRecord r;
    ASSERT_TRUE(u.readRecord(4, r));
    EXPECT_EQ(r.ModelName, std::string("U-8").append(22, ' '));
    EXPECT_EQ(r.MIPEAK, 85);
    f->unload();
}

TEST_F(UserPageTest, RowToolTipsAndAClickOnTheGrid) {
    f = open();
    f->flxUMotor_MouseMove(0);
    EXPECT_EQ(f->flxUMotor->toolTip(), "MOTOR");
    f->flxUMotor_MouseMove(frmMotrCfg3::kRowHeight * 6 + 10);
    EXPECT_EQ(f->flxUMotor->toolTip(), "MJ");  // a rotary zero 2 / induction motor: MJ
    f->flxUMotor_MouseMove(frmMotrCfg3::kRowHeight * 16);
    EXPECT_EQ(f->flxUMotor->toolTip(), "");
    // A real click on a value cell places the overlay over it.
    const QRect rect = f->flxUMotor->visualItemRect(f->flxUMotor->item(2, 1));
    QTest::mouseClick(f->flxUMotor->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(f->mEditRow, 2);
    EXPECT_TRUE(f->txtEditBox->isVisible());
    EXPECT_EQ(f->txtEditBox->toolTip(), "MICONT / 10");
    EXPECT_EQ(f->txtEditBox->geometry().top(), f->flxUMotor->frameWidth() + 2 * f->flxUMotor->rowHeight(2));
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
        f->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/frmMotrCfg3_user_editing.png"));
}

// The user Encoder page by amplifier type, firmware and family; the Halls guard.
TEST_F(UserPageTest, EncoderPageRulesAndHallsGuard) {
    struct Case {
        int amplifier;
        float firmware;
        int family;
        int sercosType;
        std::vector<int> enabled;  // of options 5..9
        bool multiplier;
        const char* resTip;
    };
    const std::vector<Case> cases = {
        {2, 309, 3, 0, {9}, false, "MENCRES (100-10,000,000 lines per revolution)"},
        {2, 310, 3, 0, {6, 9}, false, "MENCRES (100-10,000,000 lines per revolution)"},
        {2, 311, 3, 0, {6, 9}, false, "MENCRES (1-10,000,000 lines per revolution)"},
        {2, 330, 3, 0, {6, 7, 8, 9}, true, "MENCRES (1-10,000,000 lines per revolution)"},
        {2, 330, 2, 0, {6}, true, "MENCRES (1-10,000,000 lines per revolution)"},
        {2, 330, 3, 5, {6}, true, "MENCRES (1-10,000,000 lines per revolution)"},
        {1, 330, 3, 0, {}, false, "MENCRES (1-10,000,000 lines per revolution)"},
    };
    f = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.amplifier) + " " + std::to_string(c.firmware) + " " + std::to_string(c.family));
        for (int i = 0; i <= 9; ++i) f->optUEncType(i).setEnabled(true);
        g.gAmplifierType = static_cast<int16_t>(c.amplifier);
        g.gFirmwareVersion = c.firmware;
        g.gDriveFamily = static_cast<int16_t>(c.family);
        g.gSercosDriveType = static_cast<int16_t>(c.sercosType);
        f->tbpUMFeed->selectPage(0);
        f->tbpUMFeed->selectPage(1);
        std::vector<int> enabled;
        for (int i = 5; i <= 9; ++i)
            if (f->optUEncType(i).isEnabled()) enabled.push_back(i);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(f->txtUEncMult->isVisible(), c.multiplier);
        EXPECT_EQ(f->lblUEncMult->isVisible(), c.multiplier);
        EXPECT_FALSE(f->txtUEncPitch->isVisible());
        EXPECT_EQ(f->txtUEncRes->toolTip().toStdString(), c.resTip);
    }
    // The Halls page: refused without Halls in the encoder type, open with them.
    g.gAmplifierType = 2;
    f->optUEncType(2).setValue(true);
    script->answer(dlg::Result::OK);
    f->tbpUMFeed->selectPage(2);
    EXPECT_EQ(f->tbpUMFeed->activePage(), 1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Hall Tab");
    EXPECT_EQ(boxes()[0].text, "The selected encoder type does not have Halls,\rso the Hall tab cannot be selected.\r\r"
                               "If you wish to select an encoder type with\rHalls, click the Encoder tab.");
    f->optUEncType(6).setValue(true);
    f->tbpUMFeed->selectPage(2);
    EXPECT_EQ(f->tbpUMFeed->activePage(), 2);
    EXPECT_EQ(boxes().size(), 1u);
}

// A feedback box typed with no number in it: Add and Change file nothing (Change asks
// nothing), the box says which one, its page comes to the front and its text is selected
// for correcting. Corrected, the motor is filed with it.
TEST_F(UserPageTest, AddAndChangeRefuseATypedFeedbackBoxThatIsNoNumber) {
    f = open();  // U-7, a rotary motor
    struct Case {
        QLineEdit* box;
        int page;
        const char* typed;
        const char* refusal;
    };
    const Case cases[] = {
        {f->txtUPhase, 0, "3x0", "Phase must be a number."},
        {f->txtUResPoles, 0, "abc", "# Poles must be a number."},
        {f->txtUEncRes, 1, "1,5", "Resolution must be a number."},
        {f->txtUEncOff, 1, "12 34", "Offset must be a number."},
        {f->txtUEncMult, 1, "x4", "Sine Enc Mult must be a number."},
    };
    const std::string before = userFile();
    for (const Case& c : cases) {
        for (QPushButton* button : {f->pbtAdd, f->pbtChange}) {
            SCOPED_TRACE(std::string(c.typed) + " " + button->objectName().toStdString());
            script->reset();
            retype(c.box, c.page, c.typed);
            QTest::mouseClick(f->tbpUMFeed->tabButton(c.page == 0 ? 1 : 0), Qt::LeftButton);
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].text, c.refusal);
            // Titled with the screen's caption, as every refusal of a typed number is.
            EXPECT_EQ(boxes()[0].title, f->windowTitle().toStdString());
            EXPECT_EQ(boxes()[0].icon, dlg::Icon::Exclamation);
            EXPECT_EQ(f->tbpUMFeed->activePage(), c.page);
            EXPECT_EQ(c.box->text().toStdString(), c.typed);
            EXPECT_EQ(c.box->selectedText().toStdString(), c.typed);
            EXPECT_EQ(userFile(), before);
            EXPECT_EQ(f->cboUser->listCount(), 3);
        }
        retype(c.box, c.page, "0");
    }
    // An empty phase beside given resolver poles is one the motor needs.
    script->reset();
    retype(f->txtUResPoles, 0, "4");
    retype(f->txtUPhase, 0, "");
    QTest::mouseClick(f->pbtAdd, Qt::LeftButton);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Phase must be a number.");
    EXPECT_EQ(userFile(), before);
    // The corrected phase is filed.
    script->reset();
    retype(f->txtUPhase, 0, "30");
    QTest::mouseClick(f->pbtAdd, Qt::LeftButton);
    EXPECT_TRUE(boxes().empty());
    motor::MotorFile u;
    std::string error;
    ASSERT_TRUE(u.openForReading(motor::UserMotorFilePath(), error)) << error;
    ASSERT_EQ(u.recordCount(), 4);
    MotorRecord r;
    ASSERT_TRUE(u.readRecord(4, r));
    EXPECT_EQ(r.ModelName, std::string("U-7").append(22, ' '));
    EXPECT_EQ(r.MPHASE, 30);
    EXPECT_EQ(r.MRESPOLES, 4);
    f->unload();
}

// Convert computes with the pole pitch: a pitch box or a typed pitch that is no number
// converts nothing.
TEST_F(UserPageTest, ConvertRefusesAPolePitchThatIsNoNumber) {
    f = open(2);  // L-9, a linear motor
    ASSERT_TRUE(f->optUMotorType(2).value());
    const std::string speed = cell(3);
    retype(f->txtUEncPitch, 1, "3x0");
    QTest::mouseClick(f->pbtConvert, Qt::LeftButton);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Pole Pitch must be a number.");
    EXPECT_EQ(boxes()[0].title, f->windowTitle().toStdString());
    EXPECT_EQ(f->txtUEncPitch->selectedText(), "3x0");
    EXPECT_TRUE(f->optUMotorType(2).value());
    EXPECT_EQ(cell(3), speed);
    // A number converts as before.
    script->reset();
    retype(f->txtUEncPitch, 1, "30");
    QTest::mouseClick(f->pbtConvert, Qt::LeftButton);
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(f->optUMotorType(1).value() || f->optUMotorType(0).value());
    EXPECT_EQ(cell(3), "6000");

    // To linear, the pitch typed in the input box: asked again with the typed text.
    f->cboUser->setListIndex(1);  // U-7, rotary
    script->reset();
    script->answerInput("3x0").cancelInput();
    QTest::mouseClick(f->pbtConvert, Qt::LeftButton);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Pole Pitch must be a number.");
    const auto asked = script->requestsOf<dlg::InputBoxRequest>();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].defaultText, "3x0");
    EXPECT_TRUE(f->optUMotorType(1).value());
    EXPECT_EQ(cell(3), "3000");
    f->unload();
}

TEST_F(UserPageTest, StopSaveAndTerminalOffLine) {
    f = open();
    g.gAxisEnable = 1;
    g.gSystemEnable = 1;
    f->pbtStop->click();
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);
    // While the receive sets Hall options Stop does nothing.
    g.gAxisEnable = 1;
    f->mReceiving = -1;
    f->pbtStop->click();
    EXPECT_EQ(g.gAxisEnable, 1);
    f->mReceiving = 0;
    f->pbtSave->click();
    // The terminal, then the screen rebuilt for what it may have changed.
    g.gAmplifierType = 1;
    f->pbtTerminal->click();
    ASSERT_FALSE(openings().empty());
    EXPECT_EQ(openings().back().screen, "frmTerminal");
    EXPECT_TRUE(f->pbtLinCvt->isVisible());
    EXPECT_EQ(f->lblAmp->text(), "VE03 @160 volts (Local)");
    EXPECT_EQ(f->lblMotor->text(), "J-450-K (Local)");
    EXPECT_TRUE(boxes().empty());
    f->unload();
}

// An empty user file leaves the user list one empty entry: the list keeps the room of its twin
// on the database page, wide enough to read a motor's name and to aim at.
TEST_F(UserPageTest, AnEmptyUserFileLeavesTheUserListAsWideAsTheDatabaseList) {
    fs::remove(motor::UserMotorFilePath());
    f = std::make_unique<frmMotrCfg3>(ctx);
    f->load();
    f->show();
    QApplication::processEvents();
    ASSERT_EQ(f->cboUser->listCount(), 1);
    ASSERT_EQ(f->cboUser->list(0), "");
    QTest::mouseClick(f->tbpMotor->tabButton(0), Qt::LeftButton);
    ASSERT_TRUE(testkit::eventually([&] { return f->cboMotor->isVisible() && f->cboMotor->width() > 0; }));
    const int twin = f->cboMotor->width();
    QTest::mouseClick(f->tbpMotor->tabButton(1), Qt::LeftButton);
    ASSERT_TRUE(testkit::eventually([&] { return f->cboUser->isVisible(); }));
    // The list settles its size a moment after its entries change.
    testkit::eventually([&] { return f->cboUser->width() >= twin; }, std::chrono::seconds(2));
    EXPECT_GE(f->cboUser->width(), twin) << "database list " << twin;
    EXPECT_GE(f->cboUser->width(), f->cboUser->fontMetrics().horizontalAdvance(QStringLiteral("xxxxxx")));
    f->unload();
}

} // namespace
} // namespace tunedeck::configurator
