// The motor configuration screen frmMotrCfg3: a motor picked from the motor database family
// files (database page) or kept in the user's editable motor file (user page), its
// parameters in a grid and its feedback device on a feedback tab; the chooser frmMultMtr for
// records sharing a model name; and the module MotorConfig with the screen's two labels.
//
// The chosen family file is held open as file #1 and the editable file as file #2 from the
// screen's load to its unload; closing the screen closes those two only.
#pragma once

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/grid.h"
#include "kit/screen.h"
#include "motor/motor_file.h"
#include "motor/motor_page.h"
#include "motor/motor_record.h"
#include "motor/motor_send.h"
#include "motor/motor_writes.h"
#include "motor/user_motor_file.h"

#include "ui_frmMotrCfg3.h"
#include "ui_frmMultMtr.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tunedeck::configurator {

// A row of the motor grids: caption (column 0), the drive variable with its scaling (column 1
// until a motor is shown, and the row's tool tip), a spare, the unit (column 2).
struct MotorGridRow {
    std::string RowCaption;
    std::string RowVarText;
    std::string RowSpare;
    std::string RowUnit;
};

class frmMultMtr : public QDialog, public Ui::frmMultMtr {
    Q_OBJECT
public:
    explicit frmMultMtr(QWidget* parent = nullptr);
    void pbtOK_Click();
    void pbtCancel_Click();
    // The chosen entry after the dialog returned; -1 when cancelled.
    int listIndex() const { return lstMultMtr->currentRow(); }
};

class frmMotrCfg3 : public kit::Screen, public Ui::frmMotrCfg3 {
    Q_OBJECT
public:
    explicit frmMotrCfg3(ScreenContext& context, QWidget* parent = nullptr);
    ~frmMotrCfg3() override;

    // Grid sizes in twips.
    static constexpr int kColumnWidth = 1380;
    static constexpr int kRowHeight = 270;
    static constexpr int kMotorGridHeight = 4600;
    static constexpr int kUserGridHeight = 4330;

    kit::ControlArray<kit::OptionButton> optMotorType, optUMotorType;
    kit::ControlArray<kit::OptionButton> optEncType, optUEncType;
    kit::ControlArray<kit::OptionButton> optHallA, optHallB, optHallC;
    kit::ControlArray<kit::OptionButton> optUHallA, optUHallB, optUHallC;

    // Screen state.
    motor::MotorRecord mMotorRecord;
    std::array<MotorGridRow, 17> mGridRows;
    std::string mFamilyFile;
    int16_t mFamilyRecordCount = 0;
    std::string mUserFile;
    int16_t mReceiving = 0;
    int16_t mCommErr = 0;
    int16_t mEditRow = 0;
    // 1 once ShowEditWarning refused the edit under validation; 0 before each validation.
    float mEditRejected = 0;

    // Routines.
    void FormatMotorGrid();
    void LoadGridRowCaptions();
    void LoadGridUnits();
    void LoadGridVarNames(int16_t motorType);
    void SetFeedbackTabs(int16_t motorType);

    // The user grid's overlay editor: tests and reformats the overlay's text for `row`;
    // a refusal goes through ShowEditWarning.
    void ValidateGridEdit(int16_t& row);
    // The edit warning box (title "TUNE DECK"); marks the edit under validation refused and
    // empties the overlay.
    void ShowEditWarning(const std::string& message);

    // Handlers.
    void cboFamily_Click();
    void cboMotor_Click();
    void cboUser_Click();
    void filMotorData_Click();
    void flxMotor_MouseMove(int yTwips);
    void flxUMotor_Click();
    void flxUMotor_MouseMove(int yTwips);
    // The overlay's keys: character 13 (Enter) by key-press, codes 38 and 40 (arrows) by
    // key-down; a handled key comes back as 0.
    void txtEditBox_KeyPress(int& keyAscii);
    void txtEditBox_KeyDown(int& keyCode);
    void tbpUMFeed_TabPageShown(int page);
    void tbpUMFeed_TabPageActivate(int& page, int& unused);
    void tbpMFeed_TabPageShown(int page);
    void tbpMFeed_TabPageActivate(int& page, int& unused);
    void tbpMotor_TabActivate(int page);
    void optUMotorType_Click(int index);
    // The MENCRES tool tip of an encoder resolution box, by motor kind and firmware.
    void setEncResToolTip(QLineEdit& box, bool linear);
    void pbtExit_Click();
    void pbtStop_Click();
    void pbtSave_Click();
    void pbtTerminal_Click();
    void pbtLinCvt_Click();
    void pbtSendDrive_Click();
    void pbtSendUser_Click();
    void pbtAdd_Click();
    void pbtChange_Click();
    void pbtDelete_Click();
    void pbtSort_Click();
    void pbtNewMotor_Click();
    void pbtConvert_Click();
    void pbtToUser_Click();
    void pbtReceiveDrive_Click();
    void pbtReceiveUser_Click();
    void ReadMotorFromDrive();

    // The family files in list order (entry k of cboFamily stands for file k).
    const std::vector<std::filesystem::path>& familyFiles() const { return familyPaths_; }
    const motor::MotorFile& file1() const { return file1_; }
    const motor::MotorFile& file2() { return editor_.file(); }
    motor::UserMotorEditor& editor() { return editor_; }
    // The database page as shown (the last motor chosen, the options and pole pitch as set).
    motor::DatabasePage databasePage() const;
    // The user page's controls into the editor's page.
    void readUserPage();

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adoptPages(kit::TabControl& tabs, const QString& pageName);
    void setCell(kit::Grid& grid, int row, int column, const std::string& text);
    void showDatabasePage(const motor::DatabasePage& page);
    void showUserPage(const motor::UserPage& page);
    void setMotorGridHeights();
    // Stores the overlay's pending edit into row mEditRow when it passes validation.
    void storePendingEdit();
    // The overlay shows the grid's current row's value (mEditRow follows), so a later cell
    // choice stores nothing stale.
    void syncEditBox();
    int currentUserRow() const;
    void placeEditBox(int row);
    std::array<QLineEdit*, 8> userBoxes() const {
        return {txtUResPoles, txtUPhase, txtUEncRes, txtUEncOff, txtUEncMult, txtUEncPitch, txtUModelDesc, txtUFamilyDesc};
    }
    int selectedMotorType() const;
    void fillUserList();
    void openUserFile(const std::filesystem::path& path);
    void refreshUser();
    motor::MotorScreenLink& screenLink();
    motor::SendHooks sendHooks();

    ScreenContext& ctx_;
    motor::MotorFile file1_;
    motor::UserMotorEditor editor_{mMotorRecord};
    motor::DatabasePage dbPage_;
    motor::MotorScreenLink link_;
    bool refreshing_ = false;
    std::vector<std::filesystem::path> familyPaths_;
    std::filesystem::path userPath_;
    bool loading_ = false;
};

namespace MotorConfig {
// The text of the screen's lblAmp: the drive type on-line, the fixed texts off-line and in demo.
void ShowDriveType(frmMotrCfg3& screen);
// The text of lblMotor and the current page of both feedback tabs.
void ShowPresentMotor(frmMotrCfg3& screen);
// The unit captions of the database and the user grid (rotary or linear).
void SetMotorGridUnits(frmMotrCfg3& screen);
void SetUserGridUnits(frmMotrCfg3& screen);

// The main window's motor-type menu, as the present-motor label reads it off-line: the
// first checked item among 0 to 7 (-1: none). The shell sets it.
std::function<int()>& checkedMotorMenuItem();
} // namespace MotorConfig

} // namespace tunedeck::configurator
