// The user page's file operations on the editable motor file (USER.QFM, or any family file
// with the switch word): the list of its records, showing the chosen entry, and Add,
// Change, Delete, Sort, New, Convert and To User. The screen binds its controls to `page`
// and to the list, and answers the hooks.
#pragma once

#include "motor/motor_file.h"
#include "motor/motor_page.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tunedeck::configurator::motor {

// The user page's feedback boxes: the Resolver page's poles and phase, the Encoder page's
// resolution, offset, sine multiplier and pole pitch.
enum class FeedbackBox { ResPoles, Phase, EncRes, EncOff, EncMult, EncPitch };

// The caption the page shows beside a feedback box ("Phase", "Pole Pitch").
const char* FeedbackCaption(FeedbackBox box);

// Whether `box` gives the motor on the page a value, which it then must hold as a number.
// A box the motor needs always does: a resolver's phase once its poles are given, an
// encoder's offset once its resolution is, a linear motor's pole pitch. Any other box does
// when it holds something; one left empty (or "N/A", where the drive could not give one)
// gives nothing: Add files it as 0, the record's "not given", and the send writes nothing
// for it, so the drive keeps its own. The page does not say whether a rotary motor has a
// resolver or an encoder, hence the rule by what is given. `shown` tells whether the screen
// shows a box (a hidden box gives no feedback in use); unset, every box is shown.
bool FeedbackGiven(FeedbackBox box, const FeedbackTexts& fb, int16_t motorType,
                   const std::function<bool(FeedbackBox box)>& shown = {});

// What the screen lends the operations. Unset hooks do nothing (or answer false), the two
// feedback hooks excepted.
struct UserFileHooks {
    // Enter in the overlay edit box: stores a pending cell edit into `page`.
    std::function<void()> completePendingEdit;
    // Hides the overlay edit box (a pending edit is dropped).
    std::function<void()> hideEditBox;
    // The user motor-type option `index` was selected (page.motorType already holds it).
    std::function<void(int16_t index)> motorTypeClick;
    // True when the database page shows the editable file itself.
    std::function<bool()> databaseShowsEditableFile;
    // Closes the database page's file (before the editable file is replaced).
    std::function<void()> closeDatabaseFile;
    // Reloads the database page (its family selection handler).
    std::function<void()> reloadDatabasePage;
    // Shows the user page (tbpMotor page 1) after To User.
    std::function<void()> showUserPage;
    // The page or the list changed (the screen refreshes its controls).
    std::function<void()> pageChanged;
    // True when the screen shows `box` for the motor on the page (a box it hides is not the
    // motor's and is not checked). Unset: every box is shown.
    std::function<bool(FeedbackBox box)> feedbackShown;
    // Whether `box` holds a number as a whole. When not, the screen says "<caption> must be
    // a number." in a box titled `title` and selects the box's text for correcting. Unset:
    // the page's text is checked and the same box shown.
    std::function<bool(FeedbackBox box, const std::string& title)> takeFeedbackNumber;
};

// Sort order of the system's sorted lists for motor names: case-insensitive, punctuation
// and blanks before digits before letters. A key per name; equal keys keep file order.
std::string SortKey(std::string_view name);

class UserMotorEditor {
public:
    // `buffer` is the screen's one record buffer, shared with the database page's reads.
    explicit UserMotorEditor(MotorRecord& buffer);

    // Opens (creating when missing) the editable file and fills the list from its names;
    // no entry is selected. False with the reason when it cannot be opened.
    bool open(const std::filesystem::path& path, std::string& error);
    void close();
    MotorFile& file() { return file_; }

    // cboUser: entry i is record i + 1; its text the record's name without trailing blanks.
    const std::vector<std::string>& list() const { return list_; }
    int selected() const { return selected_; }
    // cboUser_Click: reads the chosen record into the buffer and shows it on the page
    // (entry 0 as the header). -1 selects nothing and leaves the page.
    void select(int entry);

    UserPage page;
    UserFileHooks hooks;

    // The buttons.
    void Add();
    void Change();
    void Delete();
    void Sort();
    void NewMotor();
    void Convert();
    void ToUser(const DatabasePage& database);

private:
    // The checks before a motor is filed: every grid row the record needs holds something,
    // every feedback box in use holds a number. False (the box shown, nothing written) when
    // one does not.
    bool motorComplete(const std::string& title);
    bool feedbackNumber(FeedbackBox box, const std::string& title);
    void reloadList();
    bool replaceFile(const std::vector<uint8_t>& content, std::string& error);
    void afterWrite();
    void report(const std::string& title, const std::string& what, const std::string& why);
    void setMotorType(int16_t index);
    void changed();

    MotorRecord& record_;
    MotorFile file_;
    std::vector<std::string> list_;
    int selected_ = -1;
};

} // namespace tunedeck::configurator::motor
