// The motor configuration screen offscreen, off-line, on family files the tests write: the
// load (labels, lists, selector), the family and motor choices (runs, the chooser, the header
// match, the LINEAR warnings, the drive-family-1 box) and the grid and feedback texts.
#include "motor/frmMotrCfg3.h"
#include "motor/register.h"

#include "kit/tabcontrol.h"
#include "kit/uiform.h"
#include "motor/motor_file.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QTest>
#include <QTableWidget>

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

// Drives the motor configuration screen as a user would and reads the results back from its
// widgets. A test describes motors with rec(), stores them with writeFamily() and calls open(),
// which loads and shows the form; from then on it sets list indexes, options and pages and
// compares grid cells, list entries and recorded boxes. Family files, the globals in g and
// menuItem are prepared before open(), because loading already reads them and selects the first
// family. Answers and modal handlers are queued before the step that raises the box or dialog.
// Each test ends with unload(), which closes the form's two motor files.
MotorRecord rec(std::string name, std::string desc, int16_t type = 0, int16_t enc = 0, int16_t peak = 0) {
    MotorRecord r;
    // resize() pads with blanks and also cuts, so the name is exactly 25 characters and the
    // description 50 whatever a test passes. Checks on stored or shown text count on this padding.
    name.resize(25, ' ');
    desc.resize(50, ' ');
    r.ModelName = name;
    r.Description = desc;
    r.MOTORTYPE = type;
    r.MENCTYPE = enc;
    r.MIPEAK = peak;
    // A stored encoder multiplier of 0, which the database page shows as 1; the A-12 check relies
    // on it.
    r.MSININT = 0;
    return r;
}

// Gives each test its own data folder under the temporary home and known globals: off-line,
// amplifier type 2, firmware 330. Tests that need other values change them after SetUp() has run.
class MotrCfgTest : public testkit::ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        dataDir = home->path() / "data";
        fs::create_directories(dataDir);
        // The screen finds its family files through this variable, so it has to be set before
        // open().
        setenv("TUNEDECK_DATA_DIR", dataDir.c_str(), 1);
        g.gCommMode = kOffLine;
        g.gAmplifierType = 2;
        g.gFirmwareVersion = 330;
        // The line separator of box texts; the drive family 1 message is compared with "\r"
        // between its lines.
        g.gCr = "\r";
        // The lambda reads menuItem at the time of the call, so a test may still change it before
        // open(). It holds the fixture's this pointer.
        MotorConfig::checkedMotorMenuItem() = [this] { return menuItem; };
    }
    void TearDown() override {
        // The hook outlives the fixture, so it is emptied here; otherwise it would keep a pointer
        // to a destroyed test object.
        MotorConfig::checkedMotorMenuItem() = nullptr;
        unsetenv("TUNEDECK_DATA_DIR");
        ScreenFixture::TearDown();
    }
    // Records are numbered from 1, so the first element becomes the family's header and the motors
    // start at record 2. An ASSERT failing in here leaves this helper but not the calling test,
    // which goes on and fails at its own checks.
    void writeFamily(const std::string& file, std::vector<MotorRecord> records) {
        motor::MotorFile f;
        std::string error;
        ASSERT_TRUE(f.open(dataDir / file, error)) << error;
        for (size_t i = 0; i < records.size(); ++i) ASSERT_TRUE(f.writeRecord(int(i + 1), records[i], error)) << error;
    }
    // load() comes before show(), so boxes raised while loading are already recorded when this
    // returns. The events are processed so that visibility checks and grabs see the shown form.
    std::unique_ptr<frmMotrCfg3> open() {
        auto f = std::make_unique<frmMotrCfg3>(ctx);
        f->load();
        f->show();
        QApplication::processEvents();
        return f;
    }
    // Keeps order and duplicates, so comparing with a vector also proves which repeated names were
    // dropped.
    static std::vector<std::string> entries(const kit::ComboBox& c) {
        std::vector<std::string> out;
        for (int i = 0; i < c.listCount(); ++i) out.push_back(c.list(i).toStdString());
        return out;
    }
    // A cell without an item reads as "", the same as an empty one; a check against "" does not
    // tell the two apart.
    static std::string cell(QTableWidget* grid, int row, int column) {
        auto* item = grid->item(row, column);
        return item ? item->text().toStdString() : std::string();
    }
    // Writes a picture when TUNEDECK_GRAB_DIR is set and does nothing otherwise. The result of
    // save() is not looked at, so a failed write does not fail the test.
    void grab(QWidget& w, const char* name) {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            w.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name) +
                          QStringLiteral(".png"));
    }

    fs::path dataDir;
    // What the menu hook reports: 3 gives the motor label "J-450-K", -1 gives a label with no
    // motor name.
    int menuItem = 3;
};

TEST_F(MotrCfgTest, LoadOffLineShowsLabelsListsAndAnEmptyGrid) {
    // A header and four motors. A-100 comes twice in a row, then once more after B-200, which
    // separates dropping neighbours from dropping all duplicates.
    writeFamily("ALPHA.QFM", {rec("Alpha Family", "Alpha motors"), rec("A-100", "A one hundred", 0, 0, 55),
                              rec("A-100", "A one hundred, other"), rec("B-200", "B two hundred"),
                              rec("A-100", "A again")});
    // The lower-case extension must be found just like .QFM.
    writeFamily("beta.qfm", {rec("Beta Family", "Beta motors")});
    auto f = open();
    EXPECT_EQ(f->lblAmp->text(), "VE03 @160 volts (Local)");
    EXPECT_EQ(f->lblMotor->text(), "J-450-K (Local)");
    EXPECT_FALSE(f->fraFileSelect->isVisible());
    EXPECT_TRUE(f->pbtTerminal->isVisible());
    EXPECT_FALSE(f->pbtLinCvt->isVisible());
    // The family list: the header names, then the user's USER.QFM is not there yet.
    EXPECT_EQ(entries(*f->cboFamily), (std::vector<std::string>{"Alpha Family", "Beta Family"}));
    EXPECT_EQ(f->cboFamily->listIndex(), 0);
    // Nothing was chosen by the test: loading itself selected entry 0 and opened its file.
    EXPECT_EQ(f->mFamilyFile, "ALPHA.QFM");
    // The header counts as a record: 1 + 4 motors.
    EXPECT_EQ(f->mFamilyRecordCount, 5);
    // Runs of equal names once; the same name further on again.
    EXPECT_EQ(entries(*f->cboMotor), (std::vector<std::string>{"Pick your motor", "A-100", "B-200", "A-100"}));
    EXPECT_EQ(f->cboMotor->listIndex(), 0);
    // 12 characters and 38 blanks make 50: the database page shows the description with its
    // padding.
    EXPECT_EQ(f->txtFamilyDesc->text().toStdString(), std::string("Alpha motors").append(38, ' '));
    EXPECT_EQ(f->txtModelDesc->text(), "");
    // Column 0 is the label, 1 the value, 2 the unit. Labels and units are there before a motor is
    // chosen, and the value stays empty.
    EXPECT_EQ(cell(f->flxMotor, 2, 0), "Peak Current ");
    EXPECT_EQ(cell(f->flxMotor, 2, 1), "");
    EXPECT_EQ(cell(f->flxMotor, 2, 2), "amps");
    // The user grid has no motor type row, so its rows lie one above those of the database grid:
    // the model is row 0 here and row 1 there.
    EXPECT_EQ(cell(f->flxUMotor, 0, 0), "Motor Model ");
    // The editable file is USER.QFM in the user's folder, created empty: one empty entry.
    EXPECT_TRUE(fs::exists(motor::UserMotorFilePath()));
    EXPECT_EQ(f->mUserFile, "USER.QFM");
    EXPECT_EQ(f->lblMotorData->text(), "USER.QFM");
    EXPECT_EQ(entries(*f->cboUser), (std::vector<std::string>{""}));
    // Creating the missing user file is no error and raises no box.
    EXPECT_TRUE(boxes().empty());
    grab(*f, "frmMotrCfg3_database");
    f->tbpMotor->selectPage(1);
    QApplication::processEvents();
    grab(*f, "frmMotrCfg3_user");
    f->unload();
    // Unloading has to release both files while the form object still exists.
    EXPECT_FALSE(f->file1().isOpen());
    EXPECT_FALSE(f->file2().isOpen());
}

TEST_F(MotrCfgTest, DemoLabelsAndNoFamilyFiles) {
    g.gCommMode = kDemo;
    // No menu item is checked, so the motor label is left with the mode alone.
    menuItem = -1;
    auto f = open();
    EXPECT_EQ(f->lblAmp->text(), "VE03 @160 volts (Demo)");
    EXPECT_EQ(f->lblMotor->text(), " (Demo)");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Motor Database Files");
    EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
    // rfind() from position 0 can match at the start alone, so a result of 0 means the text begins
    // with this sentence.
    EXPECT_EQ(boxes()[0].text.rfind("Error -- TUNEDECK could not find any Motor Family Database files (*.QFM).", 0), 0u);
    // With no families both lists still hold one entry, an empty one.
    EXPECT_EQ(entries(*f->cboFamily), (std::vector<std::string>{""}));
    EXPECT_EQ(entries(*f->cboMotor), (std::vector<std::string>{""}));
    EXPECT_FALSE(f->file1().isOpen());
    f->unload();
}

TEST_F(MotrCfgTest, MotorChoiceWithChooserAndHeaderMatch) {
    // The header's name contains "A-1" on purpose. A-12 is type 2 with encoder type 1, B-2 is type
    // 1, so moving between them changes layout, units and pages.
    writeFamily("ALPHA.QFM", {rec("Alpha A-1 Family", "Alpha motors"), rec("A-1", "A one", 0, 6, 55),
                              rec("A-12", "A twelve", 2, 1, 120), rec("B-2", "B two", 1, 0, 30)});
    auto f = open();
    // "A-1" is in the header, in A-1 and in A-12: three choices by description; Cancel.
    testkit::onModalOnceUp<frmMultMtr>([](frmMultMtr* m) {
        ASSERT_EQ(m->lstMultMtr->count(), 3);
        EXPECT_EQ(m->lstMultMtr->item(0)->text().trimmed(), "Alpha motors");
        EXPECT_EQ(m->lstMultMtr->item(2)->text().trimmed(), "A twelve");
        EXPECT_EQ(m->lstMultMtr->currentRow(), 0);
        m->pbtCancel->click();
    });
    // The chooser runs inside this call, which is why its handler is registered first.
    f->cboMotor->setListIndex(1);
    EXPECT_EQ(cell(f->flxMotor, 1, 1), "");  // nothing changed
    // Again, taking A-12 (linear, encoder option 1).
    f->cboMotor->setListIndex(0);
    // Row 2 is A-12, although the list entry chosen is A-1: the record picked in the chooser
    // decides what is loaded.
    testkit::onModalOnceUp<frmMultMtr>([](frmMultMtr* m) {
        m->lstMultMtr->setCurrentRow(2);
        m->pbtOK->click();
    });
    f->cboMotor->setListIndex(1);
    EXPECT_EQ(cell(f->flxMotor, 0, 1), "Linear");
    EXPECT_EQ(cell(f->flxMotor, 1, 1), "A-12");
    // Peak current is stored in tenths: 120 / 10 = 12.0.
    EXPECT_EQ(cell(f->flxMotor, 2, 1), "12.0");
    EXPECT_EQ(cell(f->flxMotor, 4, 2), "mm/sec");
    EXPECT_EQ(cell(f->flxMotor, 7, 0), "Mass ");
    EXPECT_TRUE(f->optMotorType(2).value());
    EXPECT_TRUE(f->optEncType(1).value());
    EXPECT_EQ(f->txtEncMult->text(), "1");  // a stored multiplier of 0
    // A linear motor has no use for page 0 here; hiding it leaves two of the three pages, and the
    // tabs per row follow.
    EXPECT_TRUE(f->tbpMFeed->pageHidden(0));
    EXPECT_EQ(f->tbpMFeed->tabsPerRow(), 2);
    EXPECT_EQ(f->mGridRows[7].RowVarText, "MJ");
    // B-2: one match, no chooser; rotary units back.
    EXPECT_EQ(entries(*f->cboMotor), (std::vector<std::string>{"Pick your motor", "A-1", "A-12", "B-2"}));
    // Entry 0 is the prompt, so B-2, the third motor, is index 3.
    f->cboMotor->setListIndex(3);
    EXPECT_EQ(cell(f->flxMotor, 0, 1), "Induction");
    EXPECT_EQ(cell(f->flxMotor, 4, 2), "rpm");
    EXPECT_EQ(cell(f->flxMotor, 7, 0), "Rotor Inertia ");
    EXPECT_FALSE(f->tbpMFeed->pageHidden(0));
    EXPECT_EQ(f->txtModelDesc->text().trimmed(), "B two");
    // Row tool tips from the pointer's height; below the rows none.
    f->flxMotor_MouseMove(2 * frmMotrCfg3::kRowHeight + 10);
    // The pointer is 10 below the top of row 2, the peak current row. The tip names the field and
    // its divisor.
    EXPECT_EQ(f->flxMotor->toolTip(), "MIPEAK / 10");
    f->flxMotor_MouseMove(40 * frmMotrCfg3::kRowHeight);
    EXPECT_EQ(f->flxMotor->toolTip(), "");
    // The Halls page is refused while the encoder type has none (option 1 of A-12 earlier:
    // choose it again without the chooser by selecting option 1 directly).
    f->optEncType(1).setValue(true);
    f->tbpMFeed->selectPage(1);
    EXPECT_FALSE(f->tbpMFeed->selectPage(2));
    // Stops the test if no box came, since back() on an empty list is undefined.
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().title, "Hall Tab");
    f->unload();
}

TEST_F(MotrCfgTest, LinearWarningsOnlyOnTheDatabasePage) {
    writeFamily("LINEAR.QFM", {rec("Linear", "Linear motors")});
    writeFamily("LINEAR2.QFM", {rec("Linear 2", "Linear motors 2")});
    // The amplifier type, the index in the family list and the number of warnings expected for
    // that pair.
    struct Case {
        int16_t amp;
        int family;
        size_t boxes;
    };
    // Amplifier type 2 warns for LINEAR.QFM (index 0) and type 1 for LINEAR2.QFM (index 1); the
    // crossed pairs are silent. So 2/0 gives one box and 1/0 none.
    for (const Case& c : {Case{2, 0, 1}, Case{1, 0, 0}, Case{1, 1, 1}, Case{2, 1, 0}}) {
        SCOPED_TRACE(std::to_string(c.amp) + "/" + std::to_string(c.family));
        script->reset();
        g.gAmplifierType = c.amp;
        auto f = open();
        // Loading selects the first family by itself and can raise the warning then. Dropping what
        // was recorded leaves the explicit choice below to be counted.
        script->reset();
        // Clearing the selection first makes the next line a real change even for index 0, which
        // loading has already selected.
        f->cboFamily->setListIndex(-1);
        f->cboFamily->setListIndex(c.family);
        EXPECT_EQ(boxes().size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes()[0].icon, dlg::Icon::Exclamation);
            EXPECT_EQ(boxes()[0].text.rfind("Warning!  Your servoamplifier", 0), 0u);
        }
        // Never while the user page is in front.
        f->tbpMotor->selectPage(1);
        script->reset();
        f->cboFamily->setListIndex(-1);
        f->cboFamily->setListIndex(c.family);
        EXPECT_TRUE(boxes().empty());
        f->unload();
    }
}

TEST_F(MotrCfgTest, DriveFamilyOneBoxAndItsCancel) {
    // R-1 meets both conditions of drive family 1, type 0 and encoder type 0; L-2 breaks both, so
    // its box must list two reasons.
    writeFamily("ALPHA.QFM", {rec("Alpha", "Alpha motors"), rec("R-1", "Rotary", 0, 0, 10),
                              rec("L-2", "Linear", 2, 3, 20)});
    g.gDriveFamily = 1;
    auto f = open();
    f->cboMotor->setListIndex(1);  // rotary, MENCTYPE 0: no box
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(cell(f->flxMotor, 1, 1), "R-1");
    // The answer is queued first because the box is asked and answered inside setListIndex().
    script->answer(dlg::Result::Cancel);
    f->cboMotor->setListIndex(2);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "VELTRA TUNE DECK");
    EXPECT_EQ(boxes()[0].buttons, dlg::Buttons::OKCancel);
    EXPECT_EQ(boxes()[0].text,
              "WARNING !!!  FRX does not support this Motor Configuration.\r"
              "The following parameters are Incorrect:\r"
              "MotorType=2. FRX Supports only Rotary Motors\r"
              "MENCTYPE=3. FRX Supports only MENCTYPE=0\r"
              "Do you want to load this Motor Configuration anyway ?");
    // Cancel goes back to the prompt entry and empties the grid, so R-1, shown before, is gone too
    // rather than restored.
    EXPECT_EQ(f->cboMotor->listIndex(), 0);
    EXPECT_EQ(cell(f->flxMotor, 1, 1), "");
    script->answer(dlg::Result::OK);
    f->cboMotor->setListIndex(2);
    EXPECT_EQ(cell(f->flxMotor, 1, 1), "L-2");
    EXPECT_TRUE(f->tbpMFeed->pageHidden(0));
    // Page 2 is hidden here as well as page 0, which leaves one page and one tab per row.
    EXPECT_TRUE(f->tbpMFeed->pageHidden(2));
    EXPECT_EQ(f->tbpMFeed->tabsPerRow(), 1);
    f->unload();
}

TEST_F(MotrCfgTest, UserFileShownAndToUserThenAddThroughTheButtons) {
    writeFamily("ALPHA.QFM", {rec("Alpha", "Alpha motors"), rec("R-1", "Rotary one", 0, 0, 10)});
    {
        // The block ends this object's life before the screen opens the same file.
        motor::MotorFile u;
        std::string error;
        ASSERT_TRUE(u.open(motor::UserMotorFilePath(), error)) << error;
        auto h = rec("My Motors", "My own motors");
        auto m = rec("U-7", "User seven", 1, 0, 70);
        ASSERT_TRUE(u.writeRecord(1, h, error));
        ASSERT_TRUE(u.writeRecord(2, m, error));
    }
    auto f = open();
    // This list starts with the header's name instead of a prompt, so entry i is record i + 1.
    EXPECT_EQ(entries(*f->cboUser), (std::vector<std::string>{"My Motors", "U-7"}));
    // USER.QFM is one of the listed files: chosen as such, its entry 0 shows.
    EXPECT_EQ(f->cboUser->listIndex(), 0);
    EXPECT_EQ(entries(*f->cboFamily), (std::vector<std::string>{"Alpha", "My Motors"}));
    f->cboUser->setListIndex(1);
    EXPECT_EQ(cell(f->flxUMotor, 0, 1), "U-7");
    // 70 / 10 = 7.0, in row 1 because the user grid has no type row.
    EXPECT_EQ(cell(f->flxUMotor, 1, 1), "7.0");
    EXPECT_TRUE(f->optUMotorType(1).value());
    // The user page shows descriptions without the padding blanks, unlike the database page.
    EXPECT_EQ(f->txtUFamilyDesc->text(), "My own motors");
    f->cboUser->setListIndex(0);
    // Entry 0 is the header, which has no motor values, so choosing it clears U-7 from the grid.
    EXPECT_EQ(cell(f->flxUMotor, 0, 1), "");
    f->cboMotor->setListIndex(1);
    f->pbtToUser->click();
    EXPECT_EQ(f->tbpMotor->activePage(), 1);
    EXPECT_EQ(cell(f->flxUMotor, 0, 1), "R-1");
    // Add writes the page as a new last record, here record 3, behind the header and U-7.
    f->pbtAdd->click();
    EXPECT_EQ(entries(*f->cboUser), (std::vector<std::string>{"My Motors", "U-7", "R-1"}));
    motor::MotorFile u;
    std::string error;
    // Read back while the form is still open, so the record must be on disk by the time Add
    // returns and not first at unload().
    ASSERT_TRUE(u.openForReading(motor::UserMotorFilePath(), error));
    ASSERT_EQ(u.recordCount(), 3);
    MotorRecord r;
    ASSERT_TRUE(u.readRecord(3, r));
    EXPECT_EQ(r.ModelName, std::string("R-1").append(22, ' '));
    EXPECT_EQ(r.MIPEAK, 10);
    grab(*f, "frmMotrCfg3_user_filled");
    f->unload();
}

// A USER.QFM of other bytes is refused with its reason: none of it is listed, and neither
// the screen nor its buttons change it.
TEST_F(MotrCfgTest, AUserFileThatIsNoMotorFileIsRefusedAndLeftAsItIs) {
    writeFamily("ALPHA.QFM", {rec("Alpha", "Alpha motors"), rec("R-1", "Rotary one", 0, 0, 10)});
    // Filled below by a generator with a fixed start value, so the bytes are the same on each run.
    // The unsigned arithmetic wraps, and bits 16 to 23 are taken because the low bits of such a
    // generator repeat quickly.
    std::string noise(40 * 256, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    const fs::path user = motor::UserMotorFilePath();
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // they are read back.
    std::ofstream(user, std::ios::binary) << noise;
    auto onDisk = [&] {
        std::ifstream in(user, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_EQ(onDisk(), noise);

    auto f = open();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Motor Database Files");
    EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
    const std::string text = boxes()[0].text;
    // The message starts with the full path. The record number after it is left out of the
    // comparison.
    EXPECT_EQ(text.rfind(user.string() + ": it is not a motor database file: record ", 0), 0u) << text;
    EXPECT_NE(text.find("the file is left as it is"), std::string::npos) << text;
    EXPECT_EQ(entries(*f->cboUser), (std::vector<std::string>{""}));
    // The refused file keeps its place in the family list, as an empty entry.
    EXPECT_EQ(entries(*f->cboFamily), (std::vector<std::string>{"Alpha", ""})) << "no header of it is shown either";

    // A motor copied to the user page is not added to it, and Sort does not rewrite it.
    f->cboMotor->setListIndex(1);
    QTest::mouseClick(f->pbtToUser, Qt::LeftButton);
    ASSERT_EQ(f->tbpMotor->activePage(), 1);
    QTest::mouseClick(f->pbtAdd, Qt::LeftButton);
    QTest::mouseClick(f->pbtSort, Qt::LeftButton);
    // Two refused clicks, Add and Sort, give two beeps; the box count stays at the one from
    // loading.
    EXPECT_EQ(script->beeps(), 2u);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(entries(*f->cboUser), (std::vector<std::string>{""}));
    f->unload();
    EXPECT_EQ(onDisk(), noise);
    // A backup would mean that a rewrite had been started, so there must be none.
    EXPECT_FALSE(fs::exists(motor::BackupPath(user)));
}

TEST_F(MotrCfgTest, UserMotorTypeLayoutAndEncoderPageByFirmware) {
    writeFamily("ALPHA.QFM", {rec("Alpha", "Alpha motors")});
    g.gFirmwareVersion = 310;
    auto f = open();
    f->optUMotorType(2).setValue(true);
    EXPECT_TRUE(f->tbpUMFeed->pageHidden(0));
    EXPECT_EQ(f->tbpUMFeed->tabsPerRow(), 2);
    EXPECT_EQ(f->txtUResPoles->text(), "2");
    EXPECT_EQ(f->pbtConvert->text(), "Convert From\nLinear to Rotary");
    // Row 3 here is the speed, row 4 in the database grid.
    EXPECT_EQ(cell(f->flxUMotor, 3, 2), "mm/sec");
    EXPECT_EQ(cell(f->flxUMotor, 6, 0), "Mass ");
    EXPECT_EQ(f->txtUEncRes->toolTip(), "MENCRES (100-10,000,000 lines per mm)");
    // Index 0 takes the rotary layout back as index 1 does.
    f->optUMotorType(0).setValue(true);
    EXPECT_FALSE(f->tbpUMFeed->pageHidden(0));
    EXPECT_EQ(f->tbpUMFeed->tabsPerRow(), 3);
    EXPECT_FALSE(f->txtUEncPitch->isVisible());
    EXPECT_EQ(f->pbtConvert->text(), "Convert From\nRotary to Linear");
    EXPECT_EQ(cell(f->flxUMotor, 3, 2), "rpm");
    // mGridRows is indexed by the database grid's rows: 7 is inertia, which the user grid shows in
    // row 6. The rotary text carries the 10^6 scale that the linear "MJ" lacks.
    EXPECT_EQ(f->mGridRows[7].RowVarText, "MJ / (10^6)");
    // The database Encoder page at 3.10: option 6 on, 7 and 8 off, no sine multiplier.
    f->tbpMFeed->selectPage(1);
    EXPECT_TRUE(f->optEncType(6).isEnabled());
    EXPECT_FALSE(f->optEncType(7).isEnabled());
    EXPECT_FALSE(f->optEncType(5).isEnabled());
    EXPECT_FALSE(f->txtEncMult->isVisible());
    EXPECT_EQ(f->txtEncRes->toolTip(), "MENCRES (100-10,000,000 lines per revolution)");
    // Family 2: the user Linear option disabled, a click on it does nothing more.
    g.gDriveFamily = 2;
    // The drive family was changed after loading, so the option has to look at it when it is
    // clicked.
    f->optUMotorType(2).setValue(true);
    EXPECT_FALSE(f->optUMotorType(2).isEnabled());
    // Page 0 still shows: the refused click left the rotary layout in place.
    EXPECT_FALSE(f->tbpUMFeed->pageHidden(0));
    f->unload();
}

TEST_F(MotrCfgTest, OpenedByItsIdAndOpensTheCalculator) {
    writeFamily("ALPHA.QFM", {rec("Alpha", "Alpha motors")});
    // With this amplifier type and the wizard flag the calculator's button shows; in the load
    // test, on the fixture's settings, it is hidden.
    g.gAmplifierType = 1;
    g.gWizardActive = -1;
    motor::registerScreens(registry, ctx);
    EXPECT_TRUE(registry.plugged(ids::frmMotrCfg3));
    auto f = open();
    EXPECT_TRUE(f->pbtLinCvt->isVisible());
    registry.reset();  // the calculator's opening is only recorded
    // The empty fallback takes the request without creating a window, so the recorded opening is
    // what gets checked.
    registry.setFallback([](QWidget*, const QString&, int16_t) {});
    f->pbtLinCvt->click();
    ASSERT_FALSE(openings().empty());
    EXPECT_EQ(openings().back().screen, "frmLinCvt");
    f->unload();
}

} // namespace
} // namespace tunedeck::configurator
