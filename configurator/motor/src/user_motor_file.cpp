/*
 * Keeps a file of fixed-size motor records, the first of them a header, and the page of texts on
 * which one record is edited. Selecting an entry reads its record into record_ and decodes it to
 * the page; Add and Change encode the page into record_ and write it to the file. Delete and Sort
 * build the new content in memory and replace the whole file. The list mirrors the names in the
 * file, so entry i stands for record i + 1, and each successful write must keep the two in step.
 * The conversion between rotary and linear motors changes the page alone.
 */
#include "motor/user_motor_file.h"

#include "motor/motor_writes.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace tunedeck::configurator::motor {

namespace dlg = tunedeck::dialogs;
namespace fs = std::filesystem;

namespace {

// Add refuses this text as a model name, so an entry that still shows the prompt is not filed.
const char* const kPickAMotor = "Pick a Motor";
const char* const kInvalidModel = "Please enter a valid Motor Model";
const char* const kPitchTitle = "Linear Motor Pole Pitch";
const char* const kConvertTitle = "Convert Motor Data";

// A feedback box that holds a value: "N/A" stands where the drive could not give one and,
// like an empty box, gives none.
bool Given(const std::string& text) {
    const std::string t = vbrt::Trim(text);
    return !t.empty() && t != "N/A";
}

const std::string& BoxText(const FeedbackTexts& fb, FeedbackBox box) {
    switch (box) {
    case FeedbackBox::ResPoles: return fb.resPoles;
    case FeedbackBox::Phase: return fb.phase;
    case FeedbackBox::EncRes: return fb.encRes;
    case FeedbackBox::EncOff: return fb.encOff;
    case FeedbackBox::EncMult: return fb.encMult;
    case FeedbackBox::EncPitch: break;
    }
    return fb.encPitch;
}

template <class F>
void call(const std::function<F>& f) {
    // A hook that nobody bound is skipped, so the editor also runs without a screen.
    if (f) f();
}

// A pole pitch typed in a box: nearest whole number, halves to even; outside the 16-bit
// range it counts as 0.
double PolePitch(const std::string& text) {
    // "32.5" gives 32, while "40000" is beyond 16 bits and gives 0, which Convert turns away
    // before it divides.
    auto p = vbrt::tryCInt(vbrt::Val(text));
    return p ? *p : 0;
}

std::string Fmt(double v, const char* pattern) { return vbrt::FormatDecimal(vbrt::CStr(v), pattern); }

} // namespace

const char* FeedbackCaption(FeedbackBox box) {
    switch (box) {
    case FeedbackBox::ResPoles: return "# Poles";
    case FeedbackBox::Phase: return "Phase";
    case FeedbackBox::EncRes: return "Resolution";
    case FeedbackBox::EncOff: return "Offset";
    case FeedbackBox::EncMult: return "Sine Enc Mult";
    case FeedbackBox::EncPitch: return "Pole Pitch";
    }
    return "";
}

// Tells whether a box has to be checked as a number: it holds a value, or another setting makes it
// needed. With "2" resolver poles and an empty phase the answer is true, so motorComplete goes on
// to check the empty phase instead of passing over it.
bool FeedbackGiven(FeedbackBox box, const FeedbackTexts& fb, int16_t motorType,
                   const std::function<bool(FeedbackBox box)>& shown) {
    // A feedback device is in use when its count is shown and is a number other than 0.
    auto inUse = [&](FeedbackBox count, const std::string& text) {
        // With no `shown` function the count box is taken as shown.
        return (!shown || shown(count)) && IsNumeric(text) && vbrt::Val(text) != 0;
    };
    bool needed = false;
    switch (box) {
    case FeedbackBox::Phase: needed = inUse(FeedbackBox::ResPoles, fb.resPoles); break;
    case FeedbackBox::EncOff: needed = inUse(FeedbackBox::EncRes, fb.encRes); break;
    // The pitch depends on the motor type and not on a count box: a linear motor needs it even
    // when the box is blank.
    case FeedbackBox::EncPitch: needed = motorType == kLinear; break;
    case FeedbackBox::ResPoles:
    case FeedbackBox::EncRes:
    case FeedbackBox::EncMult: break;
    }
    return needed || Given(BoxText(fb, box));
}

// Builds a key of two bytes per character, so that a plain string comparison gives the list order.
// std::string compares bytes as unsigned, which keeps lower-case bytes above 0x7F after the ASCII
// ones of the same class.
std::string SortKey(std::string_view name) {
    // Per byte a class (0 blanks and punctuation, 1 digits, 2 letters, 3 letters beyond
    // ASCII) and the lower-case byte, so "a" and "A" compare equal and "_" precedes "0".
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int c = 0; c < 256; ++c) {
            auto lower = static_cast<unsigned char>(vbrt::LCase(std::string(1, static_cast<char>(c)))[0]);
            // A letter is known by its two cases being different bytes, so a byte above 0x7F
            // without a case pair stays in class 0.
            auto upper = static_cast<unsigned char>(vbrt::UCase(std::string(1, static_cast<char>(c)))[0]);
            int cls = 0;
            if (c >= '0' && c <= '9') cls = 1;
            else if (c < 0x80 && lower != upper) cls = 2;
            else if (c >= 0x80 && lower != upper) cls = 3;
            // The class sits in the high byte: "A" and "a" both give 0x0261, "7" gives 0x0137 and
            // "_" gives 0x005F.
            t[static_cast<size_t>(c)] = static_cast<uint16_t>(cls << 8 | lower);
        }
        return t;
    }();
    std::string key;
    key.resize(name.size() * 2);
    size_t i = 0;
    for (unsigned char c : name) {
        uint16_t v = table[c];
        // The class byte goes in first; the other way round the character would outweigh its
        // class.
        key[i++] = static_cast<char>(v >> 8);
        key[i++] = static_cast<char>(v & 0xFF);
    }
    return key;
}

UserMotorEditor::UserMotorEditor(MotorRecord& buffer) : record_(buffer) {}

bool UserMotorEditor::open(const fs::path& path, std::string& error) {
    if (!file_.open(path, error)) return false;
    // List and selection are renewed only once the file is open. The page keeps its earlier texts
    // until select is called.
    reloadList();
    selected_ = -1;
    return true;
}

void UserMotorEditor::close() {
    file_.close();
    // The empty list makes Add stop with a beep, and the selection of -1 does the same for Change
    // and Delete.
    list_.clear();
    selected_ = -1;
}

void UserMotorEditor::reloadList() {
    list_.clear();
    int n = file_.recordCount();
    MotorRecord r;
    // Records count from 1 and list entries from 0. The names lose their trailing blanks here, as
    // they do after Add and Change, so comparisons with the header name see the same form.
    for (int i = 1; i <= n; ++i) {
        file_.readName(i, r);
        list_.push_back(vbrt::RTrim(r.ModelName));
    }
}

void UserMotorEditor::changed() { call(hooks.pageChanged); }

void UserMotorEditor::setMotorType(int16_t index) {
    // The page gets the type before the hook runs, so a handler that looks at the page finds the
    // new one.
    page.motorType = index;
    if (hooks.motorTypeClick) hooks.motorTypeClick(index);
}

// Shows a list entry by reading its record from the file again, so the page follows what is stored
// and not what was last typed. An entry outside the list clears the selection and leaves the page
// as it is.
void UserMotorEditor::select(int entry) {
    if (entry < 0 || entry >= static_cast<int>(list_.size())) {
        selected_ = -1;
        return;
    }
    selected_ = entry;
    call(hooks.hideEditBox);
    // A record that cannot be read leaves the buffer as it was; it is shown as it stands.
    file_.readRecord(entry + 1, record_);
    // Entry 0 is the header and has its own decoder; the motor type is not compared for it.
    if (entry == 0) {
        DecodeHeader(record_, page);
    } else {
        int16_t before = page.motorType;
        DecodeMotor(record_, page);
        int16_t now = page.motorType;
        // DecodeMotor has already put the type on the page. The call is there for its hook, which
        // fires only when the type differs from the one shown before.
        if (now != before) setMotorType(now);
    }
    changed();
}

void UserMotorEditor::report(const std::string& title, const std::string& what, const std::string& why) {
    const std::string& cr = globals().gCr;
    dlg::messageBox(what + cr + file_.path().string() + cr + cr + why, dlg::Buttons::OK,
                    dlg::Icon::Critical, title);
}

bool UserMotorEditor::feedbackNumber(FeedbackBox box, const std::string& title) {
    // A bound screen hook decides alone, and its answer is final. The test below serves when none
    // is bound, and in both cases a false answer makes the caller stop.
    if (hooks.takeFeedbackNumber) return hooks.takeFeedbackNumber(box, title);
    if (IsNumeric(BoxText(page.fb, box))) return true;
    dlg::messageBox(std::string(FeedbackCaption(box)) + " must be a number.", dlg::Buttons::OK,
                    dlg::Icon::Exclamation, title);
    return false;
}

// Guards Add and Change before anything is encoded. It stops at the first gap it finds, rows
// before feedback boxes, so the user is told of one problem at a time.
bool UserMotorEditor::motorComplete(const std::string& title) {
    // An empty row would be filed as 0: a peak current or a pole count of zero that the
    // database page later sends to a drive.
    if (const auto row = FirstEmptyUserRow(page)) {
        dlg::beep();
        // The captions are laid out one place further on than the user rows, the same shift as
        // between the database page and the user page, hence the + 1.
        dlg::messageBox("This motor has no value for " +
                            vbrt::Trim(kRowCaptions[static_cast<size_t>(*row + 1)]) + ".",
                        dlg::Buttons::OK, dlg::Icon::Exclamation, title);
        return false;
    }
    // The feedback boxes go into the record as their numbers: a typo ("3x0", "abc") would
    // become the phase, the offset or the resolution the motor is commutated with. A box
    // the screen hides is not the motor's; one that gives no value files 0.
    auto shown = [this](FeedbackBox b) { return !hooks.feedbackShown || hooks.feedbackShown(b); };
    for (FeedbackBox b : {FeedbackBox::ResPoles, FeedbackBox::Phase, FeedbackBox::EncRes, FeedbackBox::EncOff,
                          FeedbackBox::EncMult, FeedbackBox::EncPitch}) {
        // A sine multiplier of "N/A" is passed over here: no other box makes it needed and the
        // text counts as no value.
        if (!shown(b) || !FeedbackGiven(b, page.fb, page.motorType, hooks.feedbackShown)) continue;
        if (!feedbackNumber(b, title)) return false;
    }
    return true;
}

// Lets the database page load the file again when it shows the same one. Delete and Sort call it
// on failed paths too, because the database page's file may have been closed by then and has to
// come back.
void UserMotorEditor::afterWrite() {
    if (hooks.databaseShowsEditableFile && hooks.databaseShowsEditableFile())
        call(hooks.reloadDatabasePage);
}

// Appends the page as a new record at the end of the file, then selects it.
void UserMotorEditor::Add() {
    call(hooks.completePendingEdit);
    if (list_.empty()) {
        // No header to add after: nothing is written.
        dlg::beep();
        return;
    }
    const std::string& model = page.cells[kRowModel];
    if (model == kPickAMotor || list_[0] == model) {
        dlg::beep();
        dlg::messageBox(kInvalidModel, dlg::Buttons::OK, dlg::Icon::Exclamation, "Add Motor Data");
        return;
    }
    if (!motorComplete("Add Motor Data")) return;
    // With a header and four motors the list holds 5 entries, so the new motor becomes record 6
    // and list entry 5.
    int n = static_cast<int>(list_.size()) + 1;
    // The copy is taken before encoding, so a failed write can put the page back exactly as it
    // was.
    UserPage before = page;
    EncodeUserPage(page, record_);
    std::string error;
    if (!file_.writeRecord(n, record_, error)) {
        page = before;
        report("Add Motor Data", "The motor could not be added to the motor file", error);
        changed();
        return;
    }
    // The list must grow before select, which would otherwise find n - 1 out of range and clear
    // the selection.
    list_.push_back(vbrt::RTrim(record_.ModelName));
    select(n - 1);
    afterWrite();
}

// Overwrites the selected record with the page. The header and a motor take different ways to fill
// record_ and then share the write, the failure report and the list update.
void UserMotorEditor::Change() {
    call(hooks.completePendingEdit);
    if (selected_ < 0) {
        dlg::beep();
        return;
    }
    const std::string& cr = globals().gCr;
    const std::string& model = page.cells[kRowModel];
    UserPage before = page;
    int n = selected_ + 1;
    if (selected_ == 0) {
        dlg::beep();
        std::string text = std::string("This will overwrite the Motor Database") + cr +
                           "Header Record.  The Header record stores" + cr +
                           "the Family Description and the Family" + cr +
                           "Name only.  They are entered in the Motor" + cr +
                           "Family Description and the Motor Name" + cr + "boxes respectively." + cr +
                           "Click OK to overwrite..." + cr;
        if (dlg::messageBox(text, dlg::Buttons::OKCancel, dlg::Icon::Exclamation, "Change Motor Data") !=
            dlg::Result::OK)
            return;
        MotorRecord& r = record_;
        r.setModelName(vbrt::RTrim(vbrt::UCase(model)));
        r.setDescription(page.familyDesc);
        // A header carries only its name and description, so the numbers are set to 0 one by one
        // whatever record_ held before. A numeric field added to the record needs its zero here as
        // well.
        r.MOTORTYPE = r.MIPEAK = r.MICONT = 0;
        r.MSPEED = 0;
        r.MBEMF = r.MBEMFCOMP = 0;
        r.MJ = r.MLMIN = 0;
        r.MPOLES = r.MENCTYPE = 0;
        r.MENCRES = r.MENCOFF = r.MSININT = 0;
        r.MHINVA = r.MHINVB = r.MHINVC = r.Spare1 = r.MRESPOLES = r.MPHASE = 0;
        r.Spare2 = r.Spare3 = r.Spare4 = r.MLGAINP = r.MLGAINZ = r.MLGAINC = 0;
        r.MTANGLP = r.MTANGLC = r.MVANGLF = r.MVANGLH = 0;
        r.RecordEnd = {'\r', '\n'};
    } else {
        if (list_[0] == model) {
            dlg::beep();
            dlg::messageBox(kInvalidModel, dlg::Buttons::OK, dlg::Icon::Exclamation, "Change Motor Data");
            return;
        }
        // Completeness is checked before the question, so the user is not asked to confirm a motor
        // that would then be refused.
        if (!motorComplete("Change Motor Data")) return;
        if (dlg::messageBox("Are you sure you want to change this motor?", dlg::Buttons::OKCancel,
                            dlg::Icon::Exclamation, "Change Motor Data") != dlg::Result::OK)
            return;
        EncodeUserPage(page, record_, true);
    }
    std::string error;
    if (!file_.writeRecord(n, record_, error)) {
        page = before;
        report("Change Motor Data", "The motor could not be changed in the motor file", error);
        changed();
        return;
    }
    // The list takes the new name only after the write succeeded; on failure it still matches the
    // old record.
    list_[static_cast<size_t>(selected_)] = vbrt::RTrim(record_.ModelName);
    changed();
    afterWrite();
}

// Swaps the content of the open file for new bytes and opens it again. A database page on the same
// file is closed first but not reloaded here, so the caller has to finish with afterWrite on
// success and on failure.
bool UserMotorEditor::replaceFile(const std::vector<uint8_t>& content, std::string& error) {
    bool shared = hooks.databaseShowsEditableFile && hooks.databaseShowsEditableFile();
    if (shared) call(hooks.closeDatabaseFile);
    fs::path path = file_.path();
    bool ok = ReplaceFileContent(path, content, error);
    // Reopened whatever happened: after a failure it is the old file, unchanged.
    std::string openError;
    // The open stands left of && so that it runs even when the replacement failed. Its error is
    // passed on only if the replacement worked; otherwise the first error is the one to report.
    if (!file_.open(path, openError) && ok) {
        error = openError;
        ok = false;
    }
    return ok;
}

// Removes the selected motor by writing back the records that remain. The header is refused, since
// record 1 must stay a header for the rest of the editor.
void UserMotorEditor::Delete() {
    const std::string& cr = globals().gCr;
    if (selected_ < 0) {
        dlg::beep();
        return;
    }
    if (selected_ == 0) {
        dlg::beep();
        std::string text = std::string("This is the Motor Database Header Record.") + cr +
                           "The Header record stores the Family " + cr +
                           "Description and the Family Name only." + cr +
                           "They are entered in the Motor Family" + cr +
                           "Description and the Motor Name boxes" + cr +
                           "respectively.  It can't be Deleted.";
        dlg::messageBox(text, dlg::Buttons::OK, dlg::Icon::Exclamation, "Delete Motor Data");
        return;
    }
    if (dlg::messageBox("Are you sure you want to Delete this Record?", dlg::Buttons::OKCancel,
                        dlg::Icon::Exclamation, "Delete Motor Record") != dlg::Result::OK)
        return;
    std::vector<uint8_t> content;
    content.reserve(list_.size() * kRecordSize);
    MotorRecord::Bytes b;
    // Deleting entry 2 of 5 copies records 1, 2, 4 and 5. The file is not touched until they are
    // all in memory, so a record that cannot be read stops the work with nothing lost.
    for (int i = 0; i < static_cast<int>(list_.size()); ++i) {
        if (i == selected_) continue;
        if (!file_.readBytes(i + 1, b)) {
            report("Delete Motor Record", "The motor file could not be read; nothing was deleted",
                   "Record " + std::to_string(i + 1) + " is missing.");
            return;
        }
        content.insert(content.end(), b.begin(), b.end());
    }
    std::string error;
    if (!replaceFile(content, error)) {
        report("Delete Motor Record", "The motor file could not be rewritten; nothing was deleted", error);
        afterWrite();
        return;
    }
    // Erasing moves the later entries down by one, just as their records moved in the file. The
    // selection then goes to the header, which is still there.
    list_.erase(list_.begin() + selected_);
    select(0);
    afterWrite();
}

// Orders the motors by name behind the header. The old content is read once and serves for the
// keys, the backup and the copied records, so the three agree.
void UserMotorEditor::Sort() {
    // A file that could not be opened (or was refused) is not rewritten.
    if (!file_.isOpen()) {
        dlg::beep();
        return;
    }
    bool shared = hooks.databaseShowsEditableFile && hooks.databaseShowsEditableFile();
    // From here on each way out calls afterWrite, which gives the database page its file back.
    if (shared) call(hooks.closeDatabaseFile);
    fs::path path = file_.path();
    std::string error;
    std::vector<uint8_t> previous;
    if (!ReadFileContent(path, previous, error)) {
        report("Sort Motor Data", "The motor file could not be read; it was not sorted", error);
        afterWrite();
        return;
    }
    // Whole records are counted, up to kMaxRecords. A partial record at the end does not go into
    // the sorted file but does go into the backup.
    int count = static_cast<int>(std::min<size_t>(previous.size() / kRecordSize, kMaxRecords));
    // Slot 0 is the header; the motors follow ordered by their full 25-character names.
    std::vector<std::pair<std::string, int>> keys;
    // For an empty file count - 1 would be -1, which turns into a huge size when passed to
    // reserve.
    keys.reserve(count > 0 ? count - 1 : 0);
    for (int n = 2; n <= count; ++n) {
        // Record n starts at (n - 1) * kRecordSize, and the name is its first field. It has a
        // fixed width, so the view is given a length and does not look for a terminator.
        const char* name = reinterpret_cast<const char*>(previous.data()) + static_cast<size_t>(n - 1) * kRecordSize;
        keys.emplace_back(SortKey(std::string_view(name, kModelNameWidth)), n);
    }
    // Names that differ only in case have equal keys; the stable sort leaves them in their order
    // in the file.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint8_t> sorted;
    sorted.reserve(static_cast<size_t>(count) * kRecordSize);
    auto put = [&](int n) {
        auto from = previous.begin() + static_cast<std::ptrdiff_t>(n - 1) * kRecordSize;
        sorted.insert(sorted.end(), from, from + kRecordSize);
    };
    if (count >= 1) put(1);
    for (const auto& k : keys) put(k.second);

    // The backup is the previous file byte for byte, in place before the file changes.
    if (!ReplaceFileContent(BackupPath(path), previous, error)) {
        report("Sort Motor Data", "The backup " + BackupPath(path).filename().string() +
                                      " could not be written; the motor file was not sorted",
               error);
        afterWrite();
        return;
    }
    if (!replaceFile(sorted, error)) {
        report("Sort Motor Data", "The motor file could not be rewritten; it was not sorted", error);
        afterWrite();
        return;
    }
    // The names have moved, so the list is read again from the file that replaceFile reopened.
    reloadList();
    select(0);
    afterWrite();
}

// Blanks the page and fills in starting values; neither file nor selection changes. Add then files
// the entry as a new motor, while Change would still overwrite the selected record.
void UserMotorEditor::NewMotor() {
    std::string text = "This will clear out the data for the current motor entry and create "
                       "a new blank motor entry.  Are you sure you want to do this?";
    if (dlg::messageBox(text, dlg::Buttons::YesNo, dlg::Icon::None, "Create New Entry") != dlg::Result::Yes)
        return;
    call(hooks.hideEditBox);
    for (auto& c : page.cells) c.clear();
    page.modelDesc.clear();
    setMotorType(0);
    auto& fb = page.fb;
    fb.resPoles.clear();
    fb.phase.clear();
    fb.encType = 0;
    fb.encRes.clear();
    fb.encOff.clear();
    fb.encPitch.clear();
    fb.encMult.clear();
    fb.hall = {0, 0, 0};
    // The starting values must follow the clearing above. Gains are kept at ten times what the
    // drive gets: Send divides by 10, so "40" goes out as MLGAINP=4.
    page.cells[kRowGainP] = "40";
    page.cells[kRowGainC] = "70";
    page.cells[kRowGainZ] = "100";
    page.cells[kRowTAdvP] = "23";
    page.cells[kRowTAdvC] = "10";
    page.cells[kRowVAdvF] = "25";
    page.cells[kRowVAdvH] = "15";
    page.cells[kRowBemfComp] = "50";
    changed();
}

// Converts the page from linear to rotary, or from any other type to linear, with the pole pitch
// linking the two. Nothing is filed until Add or Change. The results are rounded for the boxes, so
// converting there and back may not return the same figures.
void UserMotorEditor::Convert() {
    call(hooks.hideEditBox);
    auto& c = page.cells;
    auto& fb = page.fb;
    // The pole pitch and the resolution are computed with: a text that is no number is
    // refused rather than converted as the number it starts with (or as 0).
    if (Given(fb.encRes) && !feedbackNumber(FeedbackBox::EncRes, kConvertTitle)) return;
    if (page.motorType == kLinear) {
        if (!feedbackNumber(FeedbackBox::EncPitch, kPitchTitle)) return;
        double p = PolePitch(fb.encPitch);
        if (p == 0) {
            dlg::messageBox("You have entered a zero value for Pole Pitch.  This is "
                            "not a valid value.  Please enter a new value for "
                            "Pole Pitch on the Encoder tab and try again. ",
                            dlg::Buttons::OK, dlg::Icon::Critical, "Invalid Pole Pitch Value of Zero");
            return;
        }
        // The type changes only after the pitch has been accepted, so a refusal leaves the page as
        // it was.
        setMotorType(0);
        // With a pitch of 32, a resolution of 1000 becomes 32000, a speed of 1600 becomes 1600 *
        // 60 / 32 = 3000, and a back EMF of 50 becomes 50 * 32 * 0.707 / 60 = 18.85, shown as 19.
        fb.encRes = Fmt(vbrt::Val(fb.encRes) * p, "#######0");
        c[kRowSpeed] = Fmt(vbrt::Val(c[kRowSpeed]) * 60 / p, "#####0");
        c[kRowBemf] = Fmt(vbrt::Val(c[kRowBemf]) * p * 0.707 / 60, "#####0");
        // At a pitch of 32 the factor is about 0.19635, so 2000 becomes 392.7 and, divided by a
        // million, shows as 0.000393. Send multiplies the inertia by that million again for a
        // motor that is not linear.
        float k = static_cast<float>(2 * 3.14159 / p);
        float mass = static_cast<float>(vbrt::Val(c[kRowInertia]) * static_cast<double>(k));
        c[kRowInertia] = Fmt(static_cast<double>(mass) / 1000000, "#####0.0#####");
        changed();
        return;
    }
    const std::string preset = vbrt::Val(fb.encPitch) == 0 ? std::string("32") : fb.encPitch;
    std::string offered = preset;
    for (;;) {
        std::string answer = dlg::inputBox("Enter the value of MPITCH, the Pole Pitch of the linear motor, "
                                           "expressed in millimeters per 360 electrical degrees:",
                                           kPitchTitle, offered);
        // Each round goes back to the preset; only an answer that is no number is offered again
        // for correction.
        offered = preset;
        if (answer.empty()) return;
        // A typed pitch that is no number is asked again, with the text to correct.
        if (!IsNumeric(answer)) {
            dlg::messageBox(std::string(FeedbackCaption(FeedbackBox::EncPitch)) + " must be a number.",
                            dlg::Buttons::OK, dlg::Icon::Exclamation, kPitchTitle);
            offered = answer;
            continue;
        }
        double p = vbrt::Val(answer);
        // A pitch that the box shows as 0 (0.3 gives "0") would divide by zero below: it is
        // refused like 0 itself.
        std::string box = Fmt(p, "######0");
        if (p == 0 || vbrt::Val(box) == 0) {
            if (dlg::messageBox("You have entered a value of 0 for MPITCH, which is not allowed.  "
                                "Please enter a valid non-zero value.",
                                dlg::Buttons::OKCancel, dlg::Icon::Information,
                                "Non-valid Value for MPITCH") == dlg::Result::OK)
                continue;
            return;
        }
        setMotorType(kLinear);
        fb.encPitch = box;
        // The pitch is read back from the box so the figures agree with what is shown: an answer
        // of 32.4 is stored and used as 32.
        p = vbrt::Val(fb.encPitch);
        fb.encRes = Fmt(vbrt::Val(fb.encRes) / p, "#######0");
        c[kRowSpeed] = Fmt(vbrt::Val(c[kRowSpeed]) * p / 60, "#####0");
        // The inverse of the other branch: at a pitch of 32, 19 gives 1140 / 22.624 = 50.39, shown
        // as 50.
        c[kRowBemf] = Fmt(vbrt::Val(c[kRowBemf]) * 60 / (p * 0.707), "#####0");
        // The million goes in before the pitch factor: 0.000393 becomes 393, and 393 * 5.093 is
        // shown as 2002. Send passes a linear motor's value on without this factor.
        c[kRowInertia] = vbrt::FormatDecimal(vbrt::CStr(vbrt::Val(c[kRowInertia]) * 1000000), "");
        float k = static_cast<float>(p / (2 * 3.14159));
        c[kRowInertia] = Fmt(vbrt::Val(c[kRowInertia]) * static_cast<double>(k), "######0");
        changed();
        return;
    }
}

// Copies a database motor to the user page for editing. The selection stays as it was, and nothing
// is written to the file.
void UserMotorEditor::ToUser(const DatabasePage& db) {
    call(hooks.hideEditBox);
    // Database rows sit one place further on, so user row 0 comes from database row 1.
    for (int r = 0; r < kUserRows; ++r) page.cells[static_cast<size_t>(r)] = db.cells[static_cast<size_t>(r + 1)];
    // A type outside 0 to 3 is not taken over; the page keeps the one it has.
    if (db.motorType >= 0 && db.motorType <= 3) setMotorType(db.motorType);
    auto& fb = page.fb;
    if (globals().gDriveFamily == 1) {
        std::string value;
        int16_t err = 0;
        CommLibrary::GetValue("MENCTYPE", value, err, 0);
        // If the drive gives no answer, the encoder options stay enabled or disabled as they were.
        if (err == 0) {
            if (vbrt::Val(value) == 5) {
                for (int i = 0; i <= 8; ++i) fb.encEnabled[static_cast<size_t>(i)] = false;
                fb.encEnabled[5] = true;
            } else {
                // Starts at 1, so option 0 keeps its state here, whereas type 5 above turns it off
                // as well.
                for (int i = 1; i <= 8; ++i) fb.encEnabled[static_cast<size_t>(i)] = false;
                fb.encEnabled[6] = true;
            }
        }
    }
    page.modelDesc = db.modelDesc;
    // The feedback fields are copied one by one; assigning the whole structure would overwrite the
    // enabled options set above.
    fb.resPoles = db.fb.resPoles;
    fb.phase = db.fb.phase;
    fb.encType = db.fb.encType;
    fb.encRes = db.fb.encRes;
    fb.encOff = db.fb.encOff;
    fb.encMult = db.fb.encMult;
    fb.encPitch = db.fb.encPitch;
    fb.hall = db.fb.hall;
    changed();
    call(hooks.showUserPage);
}

} // namespace tunedeck::configurator::motor
