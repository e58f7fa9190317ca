// The user page's file operations on a real USER.QFM in a temporary home: Add, Change,
// Delete, Sort (order and backup bytes), New, Convert both ways and To User; failures
// leave the file, the list and the page as they were and name the file and the reason.
#include "comm/globals.h"
#include "motor/user_motor_file.h"
#include "motor_test_util.h"
#include "platform/vbrt.h"

#include <csignal>
#include <sys/resource.h>

namespace tunedeck::configurator::motor::test {
namespace {

using R = dlg::Result;

// Runs a UserMotorEditor on a file of its own, with scripted answers for the boxes and a log of
// the hooks it calls. Members are built in the order declared, so the temporary home exists before
// path is worked out.
class UserFileTest : public ::testing::Test {
protected:
    TempHome home;
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scoped{boxes};
    fs::path path = UserMotorFilePath();
    // The editor works on this very record, as the tests see when select() changes it. It is
    // declared before ed and so outlives it, and it keeps its bytes when reopen() builds a new
    // editor.
    MotorRecord buffer;
    std::unique_ptr<UserMotorEditor> ed;
    std::vector<std::string> events;
    // The hook reads this flag when it is called, so a test can set it after the editor is open.
    bool sharedWithDatabase = false;

    // Globals are reset before and after each test, since a test may change the drive family or
    // the communication mode. An error in the box script becomes a test failure.
    void SetUp() override {
        resetGlobals();
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
    }
    void TearDown() override { resetGlobals(); }

    // USER.QFM with a header and the given motors, opened in the editor.
    void open(std::vector<MotorRecord> records) {
        // Replaces what the file held, so a test can call open() again for a fresh start. An empty
        // vector leaves a file of no bytes, without even a header.
        WriteRecords(path, std::move(records));
        reopen();
    }
    void reopen() {
        // The hooks belong to the editor object, so they are set again for each new one. Those
        // that log write to events, where tests check which ran and in what order.
        ed = std::make_unique<UserMotorEditor>(buffer);
        ed->hooks.motorTypeClick = [this](int16_t i) { events.push_back("type " + std::to_string(i)); };
        ed->hooks.databaseShowsEditableFile = [this] { return sharedWithDatabase; };
        ed->hooks.closeDatabaseFile = [this] { events.push_back("close database"); };
        ed->hooks.reloadDatabasePage = [this] { events.push_back("reload database"); };
        ed->hooks.completePendingEdit = [this] { events.push_back("complete edit"); };
        ed->hooks.showUserPage = [this] { events.push_back("show user page"); };
        std::string error;
        ASSERT_TRUE(ed->open(path, error)) << error;
    }
    static MotorRecord Header() {
        MotorRecord h;
        h.setModelName("USER DATABASE");
        h.setDescription("My own motors");
        return h;
    }
    std::vector<dlg::MessageBoxRequest> shown() const { return boxes->requestsOf<dlg::MessageBoxRequest>(); }
    // Fills the grid and the model description only. The motor type, feedback texts and family
    // description stay as the last select() or the test left them.
    void fillPage(const std::string& name) {
        ed->page.cells = {name, "4.5", "1.5", "3000", "30", "50", "0.000196", "2.5", "8",
                          "40", "70", "100", "23", "10", "25", "15"};
        ed->page.modelDesc = "typed";
    }
};

TEST_F(UserFileTest, ListsTheRecordsAndShowsTheChosenOne) {
    open({Header(), NamedRecord("M1  ", 1), NamedRecord("M2", 2)});
    // List entry n is record n + 1 of the file, entry 0 being the header. Trailing blanks of a
    // name are dropped, so "M1  " is listed as "M1".
    EXPECT_EQ(ed->list(), (std::vector<std::string>{"USER DATABASE", "M1", "M2"}));
    EXPECT_EQ(ed->selected(), -1);
    ed->select(2);
    EXPECT_EQ(buffer, NamedRecord("M2", 2));
    EXPECT_EQ(ed->page.cells[kRowModel], "M2");
    EXPECT_EQ(ed->page.cells[kRowPeak], "2.0");
    // Choosing the header shows its description as the family description and leaves the model
    // cell empty.
    ed->select(0);
    EXPECT_EQ(ed->page.familyDesc, "My own motors");
    EXPECT_EQ(ed->page.cells[kRowModel], "");
}

TEST_F(UserFileTest, AddRefusesPlaceholderAndHeaderNames) {
    open({Header(), NamedRecord("M1", 1)});
    auto before = ReadAll(path);
    // Both names are refused exactly as spelled here, with one beep and one box, and neither the
    // file nor the list changes.
    for (std::string name : {"Pick a Motor", "USER DATABASE"}) {
        boxes->reset();
        fillPage(name);
        ed->Add();
        auto s = shown();
        ASSERT_EQ(s.size(), 1u) << name;
        EXPECT_EQ(s[0].text, "Please enter a valid Motor Model");
        EXPECT_EQ(s[0].title, "Add Motor Data");
        EXPECT_EQ(s[0].icon, dlg::Icon::Exclamation);
        EXPECT_EQ(boxes->beeps(), 1u);
    }
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(ed->list().size(), 2u);

    // Another case is another name: stored in upper case.
    boxes->reset();
    ed->select(1);            // the buffer now holds M1's spares
    fillPage("user database");
    // With the database page showing the same file, Add has to have that page reloaded once the
    // record is written.
    sharedWithDatabase = true;
    ed->Add();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(ed->list(), (std::vector<std::string>{"USER DATABASE", "M1", "USER DATABASE"}));
    EXPECT_EQ(ed->selected(), 2);
    EXPECT_EQ(events.back(), "reload database");
    MotorFile f;
    std::string error;
    ASSERT_TRUE(f.openForReading(path, error));
    MotorRecord r;
    // The added motor is list entry 2 and therefore record 3. Its peak current of 4.5 is stored in
    // tenths, as 45.
    ASSERT_TRUE(f.readRecord(3, r));
    EXPECT_EQ(r.MIPEAK, 45);
    EXPECT_EQ(r.Spare8, NamedRecord("M1", 1).Spare8);   // kept from the record read before
    EXPECT_EQ(r.Filler, NamedRecord("M1", 1).Filler);
    EXPECT_EQ(ed->page.cells[kRowPeak], "4.5");           // shown as read back
}

// A file without a header gives an empty list, and Add then beeps and writes nothing: the header
// record has to be there before motors can be added.
TEST_F(UserFileTest, AddToAnEmptyListWritesNothing) {
    open({});
    fillPage("M9");
    ed->Add();
    EXPECT_EQ(boxes->beeps(), 1u);
    EXPECT_TRUE(ReadAll(path).empty());
    EXPECT_TRUE(ed->list().empty());
}

TEST_F(UserFileTest, AFailedWriteIsReportedAndListAndPageStay) {
    open({Header(), NamedRecord("M1", 1)});
    ed->select(1);
    fillPage("NEW");
    ed->page.cells[kRowBemfComp] = "N/A";
    UserPage page = ed->page;
    auto before = ReadAll(path);
    // The file may not grow: the write of record 3 fails as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Records are 256 bytes, so the header and M1 fill the 512 exactly and a third record has no
    // room.
    small.rlim_cur = 512;
    setrlimit(RLIMIT_FSIZE, &small);
    ed->Add();
    // The limit holds for the whole process, so it is lifted before the checks, which may need to
    // write output of their own.
    setrlimit(RLIMIT_FSIZE, &old);
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].title, "Add Motor Data");
    EXPECT_NE(s[0].text.find(path.string()), std::string::npos) << s[0].text;
    EXPECT_NE(s[0].text.find("File too large"), std::string::npos) << s[0].text;
    EXPECT_EQ(ed->list().size(), 2u);
    EXPECT_EQ(ed->page, page);
    EXPECT_EQ(ReadAll(path), before);

    // A file that cannot be written at all (a read-only family file chosen as editable).
    if (geteuid() == 0) return;   // permissions do not hold for the superuser
    boxes->reset();
    fs::permissions(path, fs::perms::owner_read);
    // A read-only file still opens and lists; reopen() asserts that. Only the later write fails.
    reopen();
    ed->select(1);
    fillPage("NEW");
    page = ed->page;
    // Change asks before it writes, so the question is the first box and the error the second.
    boxes->answer(R::OK);
    ed->Change();
    s = shown();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].title, "Change Motor Data");
    EXPECT_NE(s[1].text.find("Permission denied"), std::string::npos) << s[1].text;
    EXPECT_EQ(ed->page, page);
    EXPECT_EQ(ed->list()[1], "M1");
    EXPECT_EQ(ReadAll(path), before);
}

TEST_F(UserFileTest, ChangeOfAMotorRewritesItsCells) {
    open({Header(), NamedRecord("M1", 1), NamedRecord("M2", 2)});
    ed->select(1);
    fillPage("m1 new");
    // Gains are stored divided by ten and peak current times ten, with halves going to the even
    // number: 45 becomes 4.5 and is stored as 4, while 12.35 becomes 123.5 and is stored as 124.
    ed->page.cells[kRowGainP] = "45";
    ed->page.cells[kRowPeak] = "12.35";

    // Cancel leaves the file alone and keeps the typed text on the page.
    boxes->answer(R::Cancel);
    auto before = ReadAll(path);
    ed->Change();
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(ed->page.cells[kRowGainP], "45");

    boxes->reset();
    boxes->answer(R::OK);
    ed->Change();
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, "Are you sure you want to change this motor?");
    EXPECT_EQ(s[0].title, "Change Motor Data");
    EXPECT_EQ(s[0].buttons, dlg::Buttons::OKCancel);
    EXPECT_EQ(ed->list()[1], "M1 NEW");
    EXPECT_EQ(ed->selected(), 1);
    EXPECT_EQ(ed->page.cells[kRowGainP], "45");    // shown before the rounding ...
    EXPECT_EQ(ed->page.cells[kRowPeak], "12.4");
    // Going to another entry and back makes the editor read the record again, so the page now
    // shows what was stored and not what was typed.
    ed->select(2);
    ed->select(1);
    EXPECT_EQ(ed->page.cells[kRowGainP], "40");    // ... stored as 4
    EXPECT_EQ(ed->page.cells[kRowPeak], "12.4");

    // The header's listed name is refused for a motor.
    boxes->reset();
    // No answer is scripted here: the name is checked before the question, so the refusal is the
    // only box.
    fillPage("USER DATABASE");
    ed->Change();
    s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, "Please enter a valid Motor Model");
    EXPECT_EQ(s[0].title, "Change Motor Data");
}

TEST_F(UserFileTest, ChangeOfTheHeader) {
    MotorRecord m = NamedRecord("M1", 1);
    m.MPITCH = 77;
    open({Header(), m});
    ed->select(1);          // buffer: M1, with its pitch, spares and filler
    ed->select(0);          // buffer: the header
    // An empty name is accepted for the header. It is stored as 25 blanks and listed as an empty
    // entry.
    ed->page.cells[kRowModel] = "";
    ed->page.familyDesc = "Renamed family";
    boxes->answer(R::OK);
    ed->Change();
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    const std::string cr = "\r";
    EXPECT_EQ(s[0].text, "This will overwrite the Motor Database" + cr + "Header Record.  The Header record stores" + cr +
                             "the Family Description and the Family" + cr + "Name only.  They are entered in the Motor" + cr +
                             "Family Description and the Motor Name" + cr + "boxes respectively." + cr +
                             "Click OK to overwrite..." + cr);
    EXPECT_EQ(s[0].icon, dlg::Icon::Exclamation);
    EXPECT_EQ(ed->list()[0], "");
    // A separate MotorFile reads the record back, so the checks see the bytes on disk and not the
    // editor's buffer.
    MotorFile f;
    std::string error;
    ASSERT_TRUE(f.openForReading(path, error));
    MotorRecord h;
    ASSERT_TRUE(f.readRecord(1, h));
    EXPECT_EQ(h.ModelName, std::string(25, ' '));
    EXPECT_EQ(h.Description, PadOrCut("Renamed family", 50));
    // The header's numeric fields are written as zero; its name and description are what the page
    // supplies.
    EXPECT_EQ(h.MIPEAK, 0);
    EXPECT_EQ(h.MSPEED, 0);
    EXPECT_EQ(h.Spare8, Header().Spare8);   // the buffer's bytes: the header's, read last
}

TEST_F(UserFileTest, DeleteKeepsTheOtherRecordsByteForByte) {
    MotorRecord a = NamedRecord("A", 1), b = NamedRecord("B", 2), c = NamedRecord("C", 3);
    open({Header(), a, b, c});
    auto old = ReadAll(path);

    // The header cannot be deleted. The user gets a notice instead of a question, so no answer is
    // scripted.
    ed->select(0);
    ed->Delete();
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].title, "Delete Motor Data");
    EXPECT_EQ(s[0].text.substr(0, 41), "This is the Motor Database Header Record.");
    EXPECT_EQ(ReadAll(path), old);

    boxes->reset();
    ed->select(2);
    boxes->answer(R::Cancel);
    ed->Delete();
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(shown()[0].text, "Are you sure you want to Delete this Record?");
    EXPECT_EQ(shown()[0].title, "Delete Motor Record");

    sharedWithDatabase = true;
    boxes->answer(R::OK);
    ed->Delete();
    auto now = ReadAll(path);
    // The header and A take bytes 0 to 511, B takes 512 to 767 and C starts at 768. Removing B
    // must join the two outer pieces without touching a byte of them.
    std::vector<uint8_t> expected(old.begin(), old.begin() + 512);
    expected.insert(expected.end(), old.begin() + 768, old.end());
    EXPECT_EQ(now, expected);
    EXPECT_EQ(ed->list(), (std::vector<std::string>{"USER DATABASE", "A", "C"}));
    // The choice goes back to the header after a delete, so a second Delete would not hit the
    // motor that moved up.
    EXPECT_EQ(ed->selected(), 0);
    // The database page has to let go of the shared file before it is replaced, and is reloaded
    // after that; the order of the two events matters.
    EXPECT_EQ(events[events.size() - 2], "close database");
    EXPECT_EQ(events.back(), "reload database");

    // The last entry.
    ed->select(2);
    boxes->answer(R::OK);
    ed->Delete();
    // Deleting C as well leaves the header and A, two records of 256 bytes.
    EXPECT_EQ(ReadAll(path).size(), 512u);
    EXPECT_EQ(ed->list().size(), 2u);
    // The editable file is open again and takes new records.
    fillPage("D");
    ed->Add();
    EXPECT_EQ(ReadAll(path).size(), 768u);
}

TEST_F(UserFileTest, AFailedDeleteLeavesTheFile) {
    open({Header(), NamedRecord("A", 1), NamedRecord("B", 2)});
    auto old = ReadAll(path);
    ed->select(1);
    boxes->answer(R::OK);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    getrlimit(RLIMIT_FSIZE, &lim);
    rlimit small = lim;
    // The limit is smaller than one record, so writing the shortened file fails before even the
    // header is complete.
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    ed->Delete();
    setrlimit(RLIMIT_FSIZE, &lim);
    auto s = shown();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].title, "Delete Motor Record");
    EXPECT_NE(s[1].text.find(path.string()), std::string::npos);
    EXPECT_NE(s[1].text.find("File too large"), std::string::npos) << s[1].text;
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(ed->list().size(), 3u);
    // After a failed delete the folder must hold the motor file alone, with no partly written copy
    // beside it.
    for (auto& e : fs::directory_iterator(path.parent_path()))
        EXPECT_EQ(e.path().filename(), "USER.QFM") << "temporary file left";
}

TEST_F(UserFileTest, SortOrdersByNameAndKeepsTheOldFileAsBackup) {
    // A trailing piece and an old backup: the backup is the previous file exactly.
    WriteAll(BackupPath(path), {'o', 'l', 'd'});
    open({Header(), NamedRecord("b2", 1), NamedRecord("A2", 2), NamedRecord("a10", 3), NamedRecord("_X", 4),
          NamedRecord("A2", 5)});
    auto old = ReadAll(path);
    // One stray byte after the last whole record. The backup must keep it, while the sorted file
    // has whole records only, 6 * 256 bytes.
    old.push_back('t');
    WriteAll(path, old);
    reopen();
    ed->Sort();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(ReadAll(BackupPath(path)), old);
    // The header stays first. Names are compared without regard to case and character by
    // character, so "a10" comes before "A2" because 1 is below 2, and the underscore comes before
    // the letters.
    EXPECT_EQ(ed->list(), (std::vector<std::string>{"USER DATABASE", "_X", "a10", "A2", "A2", "b2"}));
    EXPECT_EQ(ed->selected(), 0);
    auto now = ReadAll(path);
    ASSERT_EQ(now.size(), 6u * 256);
    // Cuts record n, counted from 1, out of a file's bytes: n = 2 gives bytes 256 to 511.
    auto record = [&](const std::vector<uint8_t>& f, int n) {
        return std::vector<uint8_t>(f.begin() + (n - 1) * 256, f.begin() + n * 256);
    };
    EXPECT_EQ(record(now, 1), record(old, 1));
    // The file held b2, A2, a10, _X, A2 as records 2 to 6, so the sorted motors come from records
    // 5, 4, 3, 6 and 2.
    EXPECT_EQ(record(now, 2), record(old, 5));
    EXPECT_EQ(record(now, 3), record(old, 4));
    EXPECT_EQ(record(now, 4), record(old, 3));   // equal names keep their file order
    EXPECT_EQ(record(now, 5), record(old, 6));
    EXPECT_EQ(record(now, 6), record(old, 2));
}

TEST_F(UserFileTest, SortOfAHeaderOnlyOrEmptyFile) {
    open({Header()});
    auto old = ReadAll(path);
    // With nothing to reorder the file stays the same, but the backup is still written.
    ed->Sort();
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(ReadAll(BackupPath(path)), old);
    open({});
    ed->Sort();
    EXPECT_TRUE(ReadAll(path).empty());
    EXPECT_TRUE(ed->list().empty());
    EXPECT_TRUE(shown().empty());
}

TEST_F(UserFileTest, AFailedSortLeavesTheFileAndNamesTheReason) {
    open({Header(), NamedRecord("B", 1), NamedRecord("A", 2)});
    auto old = ReadAll(path);
    // The backup name is taken by a folder: the backup cannot be written.
    fs::create_directories(BackupPath(path) / "inside");
    ed->Sort();
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].title, "Sort Motor Data");
    EXPECT_EQ(s[0].icon, dlg::Icon::Critical);
    EXPECT_NE(s[0].text.find("USER.BAK"), std::string::npos) << s[0].text;
    // The message has to name the motor file as well as the backup, and neither the file nor the
    // list may change.
    EXPECT_NE(s[0].text.find(path.string()), std::string::npos) << s[0].text;
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(ed->list(), (std::vector<std::string>{"USER DATABASE", "B", "A"}));
}

TEST_F(UserFileTest, NewFillsTheDefaults) {
    open({Header(), NamedRecord("M1", 1)});
    ed->select(1);
    // Set to linear so that the return to type 0 below can be seen.
    ed->page.motorType = kLinear;
    boxes->answer(R::No);
    ed->NewMotor();
    EXPECT_EQ(ed->page.cells[kRowModel], "M1");
    boxes->reset();
    boxes->answer(R::Yes);
    ed->NewMotor();
    auto s = shown();
    EXPECT_EQ(s[0].text, "This will clear out the data for the current motor entry and create a new blank motor entry.  "
                         "Are you sure you want to do this?");
    EXPECT_EQ(s[0].title, "Create New Entry");
    EXPECT_EQ(s[0].buttons, dlg::Buttons::YesNo);
    EXPECT_EQ(s[0].icon, dlg::Icon::None);
    // New empties the motor's own data but fills in the back EMF compensation, the three gains and
    // the four angles with starting values.
    const std::array<std::string, kUserRows> expected = {"", "", "", "", "", "50", "", "", "", "40", "70", "100",
                                                          "23", "10", "25", "15"};
    EXPECT_EQ(ed->page.cells, expected);
    EXPECT_EQ(ed->page.motorType, 0);
    EXPECT_EQ(events.back(), "type 0");
    EXPECT_EQ(ed->page.fb, FeedbackTexts{});
    // The list choice stays on M1 although the page is now blank.
    EXPECT_EQ(ed->selected(), 1);
}

TEST_F(UserFileTest, ConvertBothWays) {
    open({Header()});
    auto& p = ed->page;
    p.motorType = kLinear;
    // The pitch ties the two forms together: speed 1000 * 60 / 32 = 1875, and resolution 1024 * 32
    // = 32768. From linear it is taken from the page without asking.
    p.fb.encPitch = "32";
    p.fb.encRes = "1024";
    p.cells[kRowSpeed] = "1000";
    p.cells[kRowBemf] = "50";
    p.cells[kRowInertia] = "1000";
    ed->Convert();
    EXPECT_EQ(p.motorType, 0);
    EXPECT_EQ(p.cells[kRowSpeed], "1875");
    EXPECT_EQ(p.cells[kRowBemf], "19");
    EXPECT_EQ(p.fb.encRes, "32768");
    EXPECT_EQ(p.cells[kRowInertia], "0.000196");
    EXPECT_EQ(p.fb.encPitch, "32");
    EXPECT_TRUE(shown().empty());

    // To linear the pitch is asked for in an input box, which offers the one on the page.
    boxes->answerInput("32");
    ed->Convert();
    auto in = boxes->requestsOf<dlg::InputBoxRequest>();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].title, "Linear Motor Pole Pitch");
    EXPECT_EQ(in[0].prompt, "Enter the value of MPITCH, the Pole Pitch of the linear motor, "
                            "expressed in millimeters per 360 electrical degrees:");
    EXPECT_EQ(in[0].defaultText, "32");
    EXPECT_EQ(p.motorType, kLinear);
    EXPECT_EQ(events.back(), "type 2");
    EXPECT_EQ(p.cells[kRowSpeed], "1000");
    EXPECT_EQ(p.cells[kRowBemf], "50");
    EXPECT_EQ(p.fb.encRes, "1024");
    // The way back is not exact: the inertia was shortened to 0.000196 on the way out, so 998
    // returns in place of 1000.
    EXPECT_EQ(p.cells[kRowInertia], "998");
}

TEST_F(UserFileTest, ConvertRefusesAPolePitchThatIsNoNumberOrZero) {
    open({Header()});
    auto& p = ed->page;
    p.motorType = kLinear;
    p.cells[kRowSpeed] = "1000";
    // From linear: a pitch box that is no number is refused as such, a zero one as zero;
    // nothing is converted either way.
    for (const char* pitch : {"abc", "3x0", "", "1,5"}) {
        SCOPED_TRACE(pitch);
        boxes->reset();
        p.fb.encPitch = pitch;
        ed->Convert();
        auto s = shown();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].text, "Pole Pitch must be a number.");
        EXPECT_EQ(s[0].title, "Linear Motor Pole Pitch");
        EXPECT_EQ(s[0].icon, dlg::Icon::Exclamation);
        EXPECT_EQ(p.cells[kRowSpeed], "1000");
        EXPECT_EQ(p.motorType, kLinear);
    }
    boxes->reset();
    p.fb.encPitch = "0";
    ed->Convert();
    auto s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].title, "Invalid Pole Pitch Value of Zero");
    EXPECT_EQ(s[0].icon, dlg::Icon::Critical);
    EXPECT_EQ(s[0].text, "You have entered a zero value for Pole Pitch.  This is not a valid value.  Please enter "
                         "a new value for Pole Pitch on the Encoder tab and try again. ");
    EXPECT_EQ(p.cells[kRowSpeed], "1000");
    EXPECT_EQ(p.motorType, kLinear);
    // A resolution that is no number is not converted either.
    boxes->reset();
    // The pitch is good here, so the refusal is due to the resolution alone. It comes before any
    // cell changes: the speed is still 1000.
    p.fb.encPitch = "32";
    p.fb.encRes = "1024x";
    ed->Convert();
    s = shown();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, "Resolution must be a number.");
    EXPECT_EQ(s[0].title, "Convert Motor Data");
    EXPECT_EQ(p.fb.encRes, "1024x");
    EXPECT_EQ(p.cells[kRowSpeed], "1000");
    EXPECT_EQ(p.motorType, kLinear);

    // To linear: "3x0" is no number (asked again with it to correct), "0" and "0.3" (shown
    // as 0) are refused, OK asks again, Cancel ends.
    boxes->reset();
    p.motorType = 0;
    p.fb.encPitch = "";
    p.fb.encRes = "1024";
    // The answers are used in order. The refusal of "3x0" needs none; each zero brings a box whose
    // OK asks for the pitch again and whose Cancel gives up.
    boxes->answerInput("3x0").answerInput("0").answer(R::OK).answerInput("0.3").answer(R::Cancel);
    ed->Convert();
    s = shown();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].text, "Pole Pitch must be a number.");
    EXPECT_EQ(s[0].title, "Linear Motor Pole Pitch");
    EXPECT_EQ(s[0].icon, dlg::Icon::Exclamation);
    EXPECT_EQ(s[1].title, "Non-valid Value for MPITCH");
    EXPECT_EQ(s[1].text, "You have entered a value of 0 for MPITCH, which is not allowed.  Please enter a valid non-zero value.");
    EXPECT_EQ(s[1].icon, dlg::Icon::Information);
    auto in = boxes->requestsOf<dlg::InputBoxRequest>();
    ASSERT_EQ(in.size(), 3u);
    // With an empty pitch box 32 is offered. A text that was no number is offered again for
    // correction, but after a zero the offer is back to 32.
    EXPECT_EQ(in[0].defaultText, "32");
    EXPECT_EQ(in[1].defaultText, "3x0");
    EXPECT_EQ(in[2].defaultText, "32");
    EXPECT_EQ(p.motorType, 0);
    EXPECT_EQ(p.cells[kRowSpeed], "1000");
    EXPECT_EQ(p.fb.encRes, "1024");
    // An empty answer ends without change.
    boxes->reset();
    boxes->cancelInput();
    ed->Convert();
    EXPECT_EQ(p.motorType, 0);
}

// What Add and Change take from the feedback boxes: a box the motor uses must hold a number
// as a whole; an empty box (or "N/A") is the record's 0 where the motor need not use it. A
// refused motor writes nothing (Change asks nothing either); an empty grid row is refused
// the same way.
TEST_F(UserFileTest, AddAndChangeFileOnlyNumbersFromTheFeedbackBoxes) {
    struct Case {
        const char* what;
        int16_t type;
        FeedbackTexts fb;
        const char* refused;  // the box's text; "" when the motor is filed
        // A row of the grid to blank out before filing; -1 leaves all of them filled.
        int emptyRow = -1;
    };
    auto fb = [](const char* poles, const char* phase, const char* res, const char* off, const char* mult,
                 const char* pitch) {
        FeedbackTexts t;
        t.resPoles = poles, t.phase = phase, t.encRes = res, t.encOff = off, t.encMult = mult, t.encPitch = pitch;
        return t;
    };
    // Using one box can make another required: poles above zero need a phase, a resolution needs
    // an offset, and a linear motor needs a pitch. Poles of "0" ask for no phase, as the encoder
    // case shows.
    const Case cases[] = {
        {"phase typo", 0, fb("2", "3x0", "", "", "", ""), "Phase must be a number."},
        {"phase word", 0, fb("", "abc", "", "", "", ""), "Phase must be a number."},
        {"poles comma", 0, fb("1,5", "0", "", "", "", ""), "# Poles must be a number."},
        {"resolution typo", 0, fb("", "", "2048x", "0", "", ""), "Resolution must be a number."},
        {"offset typo", 0, fb("", "", "2048", "12-", "", ""), "Offset must be a number."},
        {"multiplier typo", 0, fb("", "", "", "", "x", ""), "Sine Enc Mult must be a number."},
        {"resolver without phase", 0, fb("2", "", "", "", "", ""), "Phase must be a number."},
        {"resolver phase not read", 0, fb("2", "N/A", "", "", "", ""), "Phase must be a number."},
        {"encoder without offset", 0, fb("", "", "2048", " ", "", ""), "Offset must be a number."},
        {"linear without pitch", kLinear, fb("2", "0", "1000", "0", "", ""), "Pole Pitch must be a number."},
        {"linear pitch typo", kLinear, fb("2", "0", "1000", "0", "", "3x0"), "Pole Pitch must be a number."},
        {"empty peak current", 0, fb("", "", "", "", "", ""), "This motor has no value for Peak Current.", kRowPeak},
        {"empty poles row", 0, fb("", "", "", "", "", ""), "This motor has no value for Motor Poles.", kRowPoles},
        {"nothing given", 0, fb("", "", "", "", "", ""), ""},
        {"not read", 0, fb("N/A", "N/A", "N/A", "N/A", "N/A", "N/A"), ""},
        {"resolver", 0, fb("4", "-30", "", "", "", ""), ""},
        {"encoder", 0, fb("0", "", "2048", "0", "1", ""), ""},
        {"blanks and exponent", 0, fb(" 2 ", "1E1", "", "", "", ""), ""},
        {"linear", kLinear, fb("2", "0", "1000", "5", "", "32"), ""},
    };
    for (const Case& c : cases) {
        for (bool change : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (change ? " (change)" : " (add)"));
            // The file is written anew for each run, so a motor filed by one case is not there for
            // the next.
            open({Header(), NamedRecord("M1", 1)});
            ed->select(1);
            fillPage("NEW");
            ed->page.motorType = c.type;
            ed->page.fb = c.fb;
            if (c.emptyRow >= 0) ed->page.cells[static_cast<size_t>(c.emptyRow)] = "";
            boxes->reset();
            const auto before = ReadAll(path);
            // Only a Change that is accepted gets as far as its question. For a refused one no
            // answer is scripted, and the refusal must be the only box.
            if (*c.refused == 0 && change) boxes->answer(R::OK);
            change ? ed->Change() : ed->Add();
            auto s = shown();
            if (*c.refused != 0) {
                ASSERT_EQ(s.size(), 1u);
                EXPECT_EQ(s[0].text, c.refused);
                EXPECT_EQ(s[0].title, change ? "Change Motor Data" : "Add Motor Data");
                EXPECT_EQ(s[0].icon, dlg::Icon::Exclamation);
                EXPECT_EQ(ReadAll(path), before);
                EXPECT_EQ(ed->list(), (std::vector<std::string>{"USER DATABASE", "M1"}));
                continue;
            }
            EXPECT_EQ(s.size(), change ? 1u : 0u);
            MotorFile f;
            std::string error;
            ASSERT_TRUE(f.openForReading(path, error));
            // Add appends the motor as record 3, while Change writes over record 2 and leaves the
            // count at 2.
            ASSERT_EQ(f.recordCount(), change ? 2 : 3);
            MotorRecord r;
            ASSERT_TRUE(f.readRecord(change ? 2 : 3, r));
            EXPECT_EQ(r.ModelName, PadOrCut("NEW", 25));
            // Val reads an empty text or "N/A" as 0, "-30" as -30 and "1E1" as 10, so one
            // comparison serves all the filed cases.
            EXPECT_EQ(r.MPHASE, static_cast<int16_t>(vbrt::Val(c.fb.phase)));
            EXPECT_EQ(r.MRESPOLES, static_cast<int16_t>(vbrt::Val(c.fb.resPoles)));
            EXPECT_EQ(r.MENCRES, static_cast<int32_t>(vbrt::Val(c.fb.encRes)));
            EXPECT_EQ(r.MENCOFF, static_cast<int32_t>(vbrt::Val(c.fb.encOff)));
            EXPECT_EQ(r.MPITCH, static_cast<int32_t>(vbrt::Val(c.fb.encPitch)));
        }
    }
}

// A box the screen hides is not the motor's: its text is not checked.
TEST_F(UserFileTest, HiddenFeedbackBoxesAreNotChecked) {
    open({Header()});
    std::vector<FeedbackBox> asked;
    // The multiplier "x" and the linear motor's empty pitch would both be refused if their boxes
    // were shown.
    ed->hooks.feedbackShown = [](FeedbackBox b) { return b != FeedbackBox::EncMult && b != FeedbackBox::EncPitch; };
    // When set, this hook is asked about each box to be checked, and true lets the motor through.
    // The title tells which operation is asking.
    ed->hooks.takeFeedbackNumber = [&](FeedbackBox b, const std::string& title) {
        EXPECT_EQ(title, "Add Motor Data");
        asked.push_back(b);
        return true;
    };
    fillPage("NEW");
    ed->page.motorType = kLinear;
    ed->page.fb.encMult = "x";
    ed->page.fb.encPitch = "";
    ed->page.fb.phase = "7";
    ed->page.fb.encRes = "100";
    ed->page.fb.encOff = "1";
    ed->Add();
    EXPECT_TRUE(shown().empty());
    // The pole box is shown but empty and not required, so it is not asked about; the two hidden
    // boxes are not either.
    EXPECT_EQ(asked, (std::vector<FeedbackBox>{FeedbackBox::Phase, FeedbackBox::EncRes, FeedbackBox::EncOff}));
    EXPECT_EQ(ed->list().size(), 2u);
}

TEST_F(UserFileTest, ToUserCopiesTheDatabasePage) {
    open({Header()});
    DatabasePage d;
    d.cells = {"Linear", "LM-1", "12.0", "4.0", "2000", "50", "50", "1500", "6.5", "2", "40", "70", "100",
               "23", "10", "25", "15"};
    d.motorType = kLinear;
    d.modelDesc = PadOrCut("Linear one", 50);
    d.fb.encType = 7;
    d.fb.encRes = "1000";
    d.fb.encOff = "5";
    d.fb.encMult = "1";
    d.fb.encPitch = "32";
    d.fb.resPoles = "2";
    d.fb.phase = "0";
    d.fb.hall = {1, 0, 1};
    ed->ToUser(d);
    // The kind in the first database cell has no place on the user page, so the other cells move
    // up by one row.
    for (int r = 0; r < kUserRows; ++r) EXPECT_EQ(ed->page.cells[r], d.cells[r + 1]);
    EXPECT_EQ(ed->page.motorType, kLinear);
    EXPECT_EQ(ed->page.modelDesc, d.modelDesc);
    FeedbackTexts fb = d.fb;
    EXPECT_EQ(ed->page.fb, fb);
    EXPECT_EQ(events, (std::vector<std::string>{"type 2", "show user page"}));
    // To User fills the page only. The file still holds just the header until the motor is added.
    EXPECT_TRUE(ReadAll(path).size() == 256);

    // Drive family 1 off-line: no MENCTYPE, which reads as 0: only "A/B/Halls" of 1 to 8.
    globals().gDriveFamily = 1;
    globals().gCommMode = kOffLine;
    ed->ToUser(d);
    // Entries 0 and 9 stay enabled as well. The chosen type is carried over as 7 even though that
    // entry is now disabled.
    std::array<bool, 10> enabled{true, false, false, false, false, false, true, false, false, true};
    EXPECT_EQ(ed->page.fb.encEnabled, enabled);
    EXPECT_EQ(ed->page.fb.encType, 7);
}

} // namespace
} // namespace tunedeck::configurator::motor::test
