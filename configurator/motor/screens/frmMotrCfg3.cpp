/*
 * Runs the motor configuration screen, which has a page for motors from the family files and a
 * page for an editable user motor. The database page flows from cboFamily to cboMotor, whose
 * record is decoded into a page structure and shown. The user page goes the other way as well:
 * readUserPage gathers the controls into editor_.page, an operation works on it, and refreshUser
 * shows the result. Cell edits pass through one overlay box and are checked before they reach the
 * grid. Sending hands a page and a set of hooks to SendMotorToDrive, and receiving fills the user
 * page from the drive by silent reads.
 */
#include "motor/frmMotrCfg3.h"

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/tabcontrol.h"
#include "kit/text.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace tunedeck::configurator {

namespace {

namespace dlg = tunedeck::dialogs;

QString q(const std::string& cp1252) { return kit::fromCp1252(cp1252); }
std::string cp(const QString& text) { return kit::toCp1252(text); }

constexpr const char* kRowVarTexts[17] = {
    "MOTORTYPE", "MOTOR", "MIPEAK / 10", "MICONT / 10", "MSPEED", "MBEMF", "MBEMFCOMP", "MJ / (10^6)",
    "MLMIN / 100", "MPOLES", "MLGAINP * 10", "MLGAINC * 10", "MLGAINZ * 10", "MTANGLP", "MTANGLC",
    "MVANGLF", "MVANGLH"};
constexpr const char* kRowUnits[17] = {
    "", "", "amps", "amps", "rpm", "Vrms/1000 rpm", "percent", "kg-m^2", "millihenries", "mag.poles",
    "percent", "percent", "percent", "elec. degrees", "elec. degrees", "elec. degrees", "elec. degrees"};

constexpr const char* kMotorMenuTexts[8] = {"Other", "P-310-C", "NT-620-C", "J-450-K",
                                            "W-7QL-D", "T-00518-D", "G-B-22-040", "Y-B-04-050"};

// The database grid has the motor type as its row 0; the user grid leaves that row out and is one
// shorter. Code that goes from a user row to mGridRows must therefore add 1.
constexpr int kDbRows = 17;
constexpr int kUserRows = 16;
constexpr int16_t kLinear = 2;

const char* const kNoFamilyText =
    "Error -- TUNEDECK could not find any Motor Family Database files (*.QFM).  Make sure all of "
    "the *.QFM database files are in the main TUNEDECK directory -- (";
const char* const kLinearWarning =
    "Warning!  Your servoamplifier may not be compatible with this database and may produce incorrect "
    "results.  Select the LINEAR2 Motor Family instead, in order to access the correct linear motor "
    "information for your servoamp.";
const char* const kLinear2Warning =
    "Warning!  Your servoamplifier is not compatible with this database and will produce incorrect "
    "results.  Select the LINEAR Motor Family instead, in order to access correct linear motor "
    "information for your servoamp.";

std::string upper(std::string s) { return vbrt::UCase(s); }

// An index without an option button is ignored, so a record with an unexpected type or encoder
// number leaves the present choice standing.
void setOption(kit::ControlArray<kit::OptionButton>& options, int index) {
    if (options.contains(index)) options(index).setValue(true);
}

// Gives -1 when no option is chosen. Callers either test for that or raise it to 0 before storing
// it in a page.
int selectedIn(const kit::ControlArray<kit::OptionButton>& options) {
    for (const auto& [i, o] : options)
        if (o && o->value()) return i;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------
// frmMultMtr

frmMultMtr::frmMultMtr(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    kit::SetFormFonts(*this);
    connect(pbtOK, &QPushButton::clicked, this, [this] { pbtOK_Click(); });
    connect(pbtCancel, &QPushButton::clicked, this, [this] { pbtCancel_Click(); });
}

// Both buttons only hide the dialog: cboMotor_Click still reads the chosen row from it after exec
// returns.
void frmMultMtr::pbtOK_Click() { hide(); }

void frmMultMtr::pbtCancel_Click() {
    // With no current row the caller sees a negative index and takes it as no choice.
    lstMultMtr->setCurrentRow(-1);
    hide();
}

// ---------------------------------------------------------------------------------------
// frmMotrCfg3

frmMotrCfg3::frmMotrCfg3(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    setObjectName(ids::frmMotrCfg3.qname());
    adoptPages(*tbpMotor, QStringLiteral("tbpMotorPage"));
    adoptPages(*tbpMFeed, QStringLiteral("tbpMFeedPage"));
    adoptPages(*tbpUMFeed, QStringLiteral("tbpUMFeedPage"));
    tbpMotor->setTabsPerRow(2);
    tbpMFeed->setTabsPerRow(3);
    tbpUMFeed->setTabsPerRow(3);
    setPageControl(tbpMotor);

    kit::bindArray(*this, QStringLiteral("optMotorType"), optMotorType);
    kit::bindArray(*this, QStringLiteral("optUMotorType"), optUMotorType);
    kit::bindArray(*this, QStringLiteral("optEncType"), optEncType);
    kit::bindArray(*this, QStringLiteral("optUEncType"), optUEncType);
    kit::bindArray(*this, QStringLiteral("optHallA"), optHallA);
    kit::bindArray(*this, QStringLiteral("optHallB"), optHallB);
    kit::bindArray(*this, QStringLiteral("optHallC"), optHallC);
    kit::bindArray(*this, QStringLiteral("optUHallA"), optUHallA);
    kit::bindArray(*this, QStringLiteral("optUHallB"), optUHallB);
    kit::bindArray(*this, QStringLiteral("optUHallC"), optUHallC);

    optUMotorType.Click = [this](int index) { optUMotorType_Click(index); };
    cboFamily->Click = [this] { cboFamily_Click(); };
    cboMotor->Click = [this] { cboMotor_Click(); };
    cboUser->Click = [this] { cboUser_Click(); };
    connect(filMotorData, &QListWidget::itemClicked, this, [this] { filMotorData_Click(); });
    tbpMFeed->TabPageShown = [this](int page) { tbpMFeed_TabPageShown(page); };
    tbpMFeed->TabPageActivate = [this](int& page, int& unused) { tbpMFeed_TabPageActivate(page, unused); };
    tbpMotor->TabPageActivate = [this](int& page, int&) { tbpMotor_TabActivate(page); };
    tbpUMFeed->TabPageShown = [this](int page) { tbpUMFeed_TabPageShown(page); };
    tbpUMFeed->TabPageActivate = [this](int& page, int& unused) { tbpUMFeed_TabPageActivate(page, unused); };
    flxUMotor->Click = [this] { flxUMotor_Click(); };
    flxMotor->MouseMove = [this](int, int y) { flxMotor_MouseMove(y); };
    flxUMotor->MouseMove = [this](int, int y) { flxUMotor_MouseMove(y); };
    connect(pbtExit, &QPushButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtStop, &QPushButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtSave, &QPushButton::clicked, this, [this] { pbtSave_Click(); });
    connect(pbtTerminal, &QPushButton::clicked, this, [this] { pbtTerminal_Click(); });
    connect(pbtLinCvt, &QPushButton::clicked, this, [this] { pbtLinCvt_Click(); });
    connect(pbtSendDrive, &QPushButton::clicked, this, [this] { pbtSendDrive_Click(); });
    connect(pbtSendUser, &QPushButton::clicked, this, [this] { pbtSendUser_Click(); });
    connect(pbtAdd, &QPushButton::clicked, this, [this] { pbtAdd_Click(); });
    connect(pbtChange, &QPushButton::clicked, this, [this] { pbtChange_Click(); });
    connect(pbtDelete, &QPushButton::clicked, this, [this] { pbtDelete_Click(); });
    connect(pbtSort, &QPushButton::clicked, this, [this] { pbtSort_Click(); });
    connect(pbtNewMotor, &QPushButton::clicked, this, [this] { pbtNewMotor_Click(); });
    connect(pbtConvert, &QPushButton::clicked, this, [this] { pbtConvert_Click(); });
    connect(pbtToUser, &QPushButton::clicked, this, [this] { pbtToUser_Click(); });
    connect(pbtReceiveDrive, &QPushButton::clicked, this, [this] { pbtReceiveDrive_Click(); });
    connect(pbtReceiveUser, &QPushButton::clicked, this, [this] { pbtReceiveUser_Click(); });
    editor_.hooks.hideEditBox = [this] { txtEditBox->hide(); };
    // The editor works on its page structure, not on the controls, so a cell edit has to reach the
    // grid first and the grid the page. Key 13 stores the overlay's text just as Enter does, and
    // it also moves the overlay one row down when it is not on the last row.
    editor_.hooks.completePendingEdit = [this] {
        int key = 13;
        txtEditBox_KeyPress(key);
        readUserPage();
    };
    editor_.hooks.motorTypeClick = [this](int16_t index) { setOption(optUMotorType, index); };
    // The two paths are compared as files, not as texts, so different spellings of one path count
    // as the same file. The error code form is used because a missing file would otherwise throw;
    // it then simply answers false.
    editor_.hooks.databaseShowsEditableFile = [this] {
        const int i = cboFamily->listIndex();
        std::error_code ec;
        return i >= 0 && i < static_cast<int>(familyPaths_.size()) &&
               std::filesystem::equivalent(familyPaths_[static_cast<size_t>(i)], editor_.file().path(), ec);
    };
    editor_.hooks.closeDatabaseFile = [this] { file1_.close(); };
    editor_.hooks.reloadDatabasePage = [this] { cboFamily_Click(); };
    editor_.hooks.showUserPage = [this] { tbpMotor->selectPage(1); };
    // The feedback boxes Add, Change and Convert take: a box counts when the screen shows it
    // (the Resolver page is hidden for a linear motor); one that holds no number is refused
    // with its own caption, its page brought to the front and its text selected.
    struct UserFeedbackBox {
        QLineEdit* box;
        QLabel* caption;
        int page;
    };
    // Ties each feedback box to its caption and to its page in tbpUMFeed, 0 for the resolver and 1
    // for the encoder. EncPitch leaves the switch and is served by the last return, so every path
    // gives a value.
    auto feedbackBox = [this](motor::FeedbackBox b) {
        switch (b) {
        case motor::FeedbackBox::ResPoles: return UserFeedbackBox{txtUResPoles, Label11, 0};
        case motor::FeedbackBox::Phase: return UserFeedbackBox{txtUPhase, Label12, 0};
        case motor::FeedbackBox::EncRes: return UserFeedbackBox{txtUEncRes, Label13, 1};
        case motor::FeedbackBox::EncOff: return UserFeedbackBox{txtUEncOff, Label14, 1};
        case motor::FeedbackBox::EncMult: return UserFeedbackBox{txtUEncMult, lblUEncMult, 1};
        case motor::FeedbackBox::EncPitch: break;
        }
        return UserFeedbackBox{txtUEncPitch, lblUEncPitch, 1};
    };
    editor_.hooks.feedbackShown = [this, feedbackBox](motor::FeedbackBox b) {
        // isHidden tells whether the box itself was hidden. isVisible would be false for a box on
        // a tab that is merely not in front, and its number would then go unchecked.
        const UserFeedbackBox f = feedbackBox(b);
        return !f.box->isHidden() && !tbpUMFeed->pageHidden(f.page);
    };
    // The refusal is the kit's, as on every screen: titled with this screen's caption.
    editor_.hooks.takeFeedbackNumber = [this, feedbackBox](motor::FeedbackBox b, const std::string&) {
        const UserFeedbackBox f = feedbackBox(b);
        // A good number is accepted without touching the tabs. Otherwise the box's page comes to
        // the front before takeTypedNumber refuses it, so that the selected text can be seen.
        if (kit::typedNumber(cp(f.box->text()))) return true;
        if (tbpUMFeed->activePage() != f.page) tbpUMFeed->setActivePage(f.page);
        return kit::takeTypedNumber(*f.box, *f.caption).has_value();
    };

    // The lists take only the arrows and Enter; the database page's feedback boxes are for
    // display (the pole pitch excepted).
    for (QObject* o : {static_cast<QObject*>(cboFamily), static_cast<QObject*>(cboMotor),
                       static_cast<QObject*>(txtEncRes), static_cast<QObject*>(txtEncOff),
                       static_cast<QObject*>(txtEncMult), static_cast<QObject*>(txtResPoles),
                       static_cast<QObject*>(txtPhase)})
        o->installEventFilter(this);
    cboUser->installEventFilter(this);
    // The user page's feedback and description boxes: Enter moves on as Tab does.
    for (QLineEdit* box : userBoxes()) box->installEventFilter(this);
    // The overlay editor lies over the user grid, outside the layout, placed per cell.
    if (auto* layout = txtEditBox->parentWidget() ? txtEditBox->parentWidget()->layout() : nullptr)
        layout->removeWidget(txtEditBox);
    // As a child of the grid the overlay is positioned in the grid's own coordinates, which
    // placeEditBox relies on.
    txtEditBox->setParent(flxUMotor);
    txtEditBox->hide();
    txtEditBox->installEventFilter(this);

    // Without scroll bars the rows are meant to stay at their places; placeEditBox and the mouse
    // handlers work out rows from a height alone, with no scroll offset.
    for (kit::Grid* grid : {flxMotor, flxUMotor}) {
        grid->setCols(3);
        grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    flxMotor->setRows(kDbRows);
    flxUMotor->setRows(kUserRows);
    cboFamily->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cboMotor->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cboUser->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    kit::fitTexts(*lblAmp, {QStringLiteral("VE03 @160 volts (Local)"), QStringLiteral("VE03 @160 volts (Demo)"),
                            QStringLiteral("VR00 @325 volts")});
    kit::fitTexts(*lblMotor, {QStringLiteral("Y-B-04-050 (Local)"), QStringLiteral("XXXXXXXXXXXXXXXXXXXXXXXXX")});
}

frmMotrCfg3::~frmMotrCfg3() = default;

// Moves the form's numbered page bodies onto the tab control, taking each tab's caption from the
// body's window title. The search stops at the first missing number, so the numbering must start
// at 0 and have no gaps.
void frmMotrCfg3::adoptPages(kit::TabControl& tabs, const QString& pageName) {
    for (int i = 0;; ++i) {
        auto* body = findChild<QWidget*>(kit::arrayName(pageName, i));
        if (!body) break;
        const int page = tabs.addPage(body->windowTitle());
        auto* box = new QVBoxLayout(tabs.page(page));
        box->setContentsMargins(4, 4, 4, 4);
        box->addWidget(body);
    }
}

void frmMotrCfg3::setCell(kit::Grid& grid, int row, int column, const std::string& text) {
    grid.setTextMatrix(row, column, q(text));
}

// Sets the screen up in a fixed order: the family paths are found before the lists that are
// indexed by them, and the row texts are loaded before the grids that show them. Choosing the
// first family then fills the database page through its handlers, and opening the user file fills
// the user page.
void frmMotrCfg3::Form_Load() {
    // 1.
    mEditRow = 0;
    mReceiving = 0;
    for (auto& r : mGridRows) r = {};
    mMotorRecord = {};
    // 2.
    kit::SetFormFonts(*this);
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    ctx_.shell.setCaption(*this, " Motor Configuration");
    // 3. The family files: the installed ones and the user's, one list.
    setMotorGridHeights();
    // One index serves three places: familyPaths_[k], row k of filMotorData and entry k of
    // cboFamily stand for the same file. Sorting or filtering one of them alone would open the
    // wrong file.
    familyPaths_ = motor::FamilyFiles();
    filMotorData->clear();
    for (const auto& p : familyPaths_) filMotorData->addItem(QString::fromStdString(p.filename().string()));
    // 4.
    LoadGridRowCaptions();
    LoadGridUnits();
    LoadGridVarNames(0);
    // Needs the captions, units and variable names loaded above, since it writes them into the
    // cells. The value column shows the variable names until a motor or header is put on the page.
    FormatMotorGrid();
    MotorConfig::ShowDriveType(*this);
    MotorConfig::ShowPresentMotor(*this);
    // 5.
    pbtLinCvt->setVisible(ctx_.g.gAmplifierType == 1);
    pbtTerminal->setVisible(ctx_.g.gControllerType != 1);
    // 6. Entry k of the family list stands for file k.
    cboFamily->clearList();
    // Each file is opened just long enough to read its header name. A file that cannot be read
    // still gets an entry, because leaving it out would shift the later entries against
    // familyPaths_.
    for (const auto& p : familyPaths_) {
        motor::MotorFile f;
        std::string error;
        motor::MotorRecord header;
        if (f.openForReading(p, error)) f.readRecord(1, header);
        cboFamily->addEntry(q(vbrt::RTrim(header.ModelName)));
    }
    if (familyPaths_.empty()) {
        dlg::messageBox(std::string(kNoFamilyText) + motor::InstalledDataDir().string() + ").", dlg::Buttons::OK,
                        dlg::Icon::Critical, "Motor Database Files");
        // A blank entry, so that the list has an entry 0 to select below. cboFamily_Click finds no
        // path for it and stops early.
        cboFamily->addEntry(QString());
    }
    // 7.
    cboFamily->setListIndex(0);
    // 8. The editable-file selector only with the switch word.
    fraFileSelect->setVisible(ctx_.g.gCommandLine.find(ctx_.g.gOrbeltWord) != std::string::npos);
    // 9.
    mUserFile = "USER.QFM";
    lblMotorData->setText(q(mUserFile));
    userPath_ = motor::UserMotorFilePath();
    // Both the name and the full path must match. A file called USER.QFM in another directory is
    // therefore listed as a family but not taken here as the user's editable file.
    int found = -1;
    for (int i = 0; i < filMotorData->count(); ++i)
        if (upper(cp(filMotorData->item(i)->text())) == mUserFile && familyPaths_[static_cast<size_t>(i)] == userPath_)
            found = i;
    if (found >= 0) {
        filMotorData->setCurrentRow(found);
        filMotorData_Click();
    } else {
        openUserFile(userPath_);
        // The guard keeps the cleared choice from being handled as a click; the selection made
        // after it is lowered is the one that reaches cboUser_Click.
        refreshing_ = true;
        cboUser->setListIndex(-1);
        refreshing_ = false;
        // Entry 0 is the file's header and entry 1 its first motor. The motor is preferred, and
        // the header is taken when the file holds nothing else.
        cboUser->setListIndex(cboUser->listCount() >= 2 ? 1 : 0);
    }
    // 10.
    kit::setMousePointer(kit::MousePointer::Default);
    // 11.
    if (int i = selectedIn(optMotorType); i >= 0) SetFeedbackTabs(static_cast<int16_t>(i));
    // Called directly, because the option is already chosen and the layout, the Convert caption
    // and the units still have to be set for it.
    if (int i = selectedIn(optUMotorType); i >= 0) optUMotorType_Click(i);
}

// Makes the given file the editable one and shows its descriptions with no motor chosen. The
// former file is closed first. When opening fails, the user is told and the code goes on, so the
// page and the list are refreshed in that case too.
void frmMotrCfg3::openUserFile(const std::filesystem::path& path) {
    editor_.close();
    std::string error;
    // A file that cannot be opened, or is no motor file, is neither listed nor written.
    if (!editor_.open(path, error))
        dlg::messageBox(path.string() + ": " + error + "." + ctx_.g.gCr + ctx_.g.gCr +
                            "None of its records is listed, and the file is left as it is.",
                        dlg::Buttons::OK, dlg::Icon::Critical, "Motor Database Files");
    // The two descriptions: the header's and the first motor's.
    motor::MotorRecord r;
    // Emptied first, so that a failed read leaves no text from the file opened before. Record 1 is
    // the header and record 2 the first motor.
    editor_.page.familyDesc.clear();
    editor_.page.modelDesc.clear();
    if (editor_.file().readRecord(1, r)) editor_.page.familyDesc = vbrt::RTrim(r.Description);
    if (editor_.file().readRecord(2, r)) editor_.page.modelDesc = vbrt::RTrim(r.Description);
    fillUserList();
    showUserPage(editor_.page);
}

void frmMotrCfg3::fillUserList() {
    // Filling and selecting would otherwise run cboUser_Click for each change and read records in
    // the middle of the refresh. The former value is restored, so a caller that already raised the
    // flag keeps it.
    const bool was = refreshing_;
    refreshing_ = true;
    cboUser->clearList();
    for (const auto& name : editor_.list()) cboUser->addEntry(q(name));
    // A blank entry stands in for an empty file. It has no record behind it, and cboUser_Click
    // drops it because its index is not below the size of the editor's list.
    if (cboUser->listCount() == 0) cboUser->addEntry(QString());
    if (editor_.selected() >= 0) cboUser->setListIndex(editor_.selected());
    refreshing_ = was;
}

// Brings the controls in line with the editor after an operation: the list first, then the page.
// It is the counterpart of readUserPage, and changes made to editor_.page are not seen on the
// screen until this or showUserPage runs.
void frmMotrCfg3::refreshUser() {
    fillUserList();
    showUserPage(editor_.page);
    // A pending edit of the motor shown before is dropped with it.
    syncEditBox();
}

// Makes the clicked file the editable one and selects its entry 0, the header. The row is checked
// against familyPaths_ because the two share their index.
void frmMotrCfg3::filMotorData_Click() {
    const int row = filMotorData->currentRow();
    if (row < 0 || row >= static_cast<int>(familyPaths_.size())) return;
    userPath_ = familyPaths_[static_cast<size_t>(row)];
    mUserFile = upper(userPath_.filename().string());
    lblMotorData->setText(q(mUserFile));
    openUserFile(userPath_);
    refreshing_ = true;
    cboUser->setListIndex(-1);
    refreshing_ = false;
    cboUser->setListIndex(0);
}

void frmMotrCfg3::cboUser_Click() {
    if (refreshing_) return;
    const int index = cboUser->listIndex();
    if (index < 0 || index >= static_cast<int>(editor_.list().size())) return;
    // The controls are read back first, so whatever the selection leaves alone on the page still
    // agrees with the screen when refreshUser writes it out again.
    readUserPage();
    editor_.select(index);
    refreshUser();
}

// Falls back to row 0 when the grid has no current row, so the result can always be used as an
// index into the user grid.
int frmMotrCfg3::currentUserRow() const {
    const int row = flxUMotor->currentRow();
    return row >= 0 && row < kUserRows ? row : 0;
}

void frmMotrCfg3::syncEditBox() {
    // The value column of the current row: a caption or unit in the overlay would later
    // be taken for an edit of the value.
    mEditRow = static_cast<int16_t>(currentUserRow());
    // With the overlay equal to the cell, storePendingEdit finds nothing to store. This is what
    // drops an old edit after the grid has been refilled.
    txtEditBox->setText(flxUMotor->textMatrix(mEditRow, 1));
}

// Checks the overlay's text and files it in the cell at mEditRow, the row the overlay was opened
// for, which need not be the grid's current row. A refused text leaves the cell with its former
// value, and mEditRejected tells the caller about it.
void frmMotrCfg3::storePendingEdit() {
    const QString cell = flxUMotor->textMatrix(mEditRow, 1);
    // Equal texts mean that nothing was edited. The literal is the overlay's own control name,
    // which must not be taken for a typed value.
    if (txtEditBox->text() == cell || txtEditBox->text() == QStringLiteral("txtEditBox")) return;
    mEditRejected = 0;
    int16_t row = mEditRow;
    ValidateGridEdit(row);
    // The overlay is read again here because ValidateGridEdit may have rewritten it in the row's
    // number format.
    if (mEditRejected == 0) setCell(*flxUMotor, mEditRow, 1, cp(txtEditBox->text()));
}

// Lays the overlay over the value cell. The top is the row number times one height, which holds
// because FormatMotorGrid gives the rows one height: with a frame of 1 and rows of 20 pixels, row
// 3 starts at 1 + 60 = 61.
void frmMotrCfg3::placeEditBox(int row) {
    const int frame = flxUMotor->frameWidth();
    const int height = flxUMotor->rowHeight(row);
    txtEditBox->setGeometry(frame + flxUMotor->columnWidth(0), frame + height * row,
                            flxUMotor->columnWidth(1) + kit::twipsToPixelsX(15, this), height);
}

// Opens the overlay on the current value cell. The text still in the overlay is stored before
// mEditRow moves on; the other way round it would be checked by the new row's rules and land in
// the new cell. Clicks in the caption or unit column are ignored.
void frmMotrCfg3::flxUMotor_Click() {
    // 1.
    if (flxUMotor->currentColumn() != 1) return;
    // 2.
    storePendingEdit();
    // 3.
    mEditRow = static_cast<int16_t>(currentUserRow());
    // 4.
    txtEditBox->hide();
    placeEditBox(mEditRow);
    // The user grid lacks the motor type row, hence + 1: user row 1, the peak current, takes entry
    // 2, "MIPEAK / 10".
    txtEditBox->setToolTip(q(mGridRows[static_cast<size_t>(mEditRow + 1)].RowVarText));
    txtEditBox->setText(flxUMotor->textMatrix(mEditRow, 1));
    // 5.
    txtEditBox->show();
    txtEditBox->raise();
    txtEditBox->selectAll();
    txtEditBox->setFocus();
}

// Handles Enter, given as 13, and sets the key to 0 to say that it was used up. On every row but
// the last it moves down and lets flxUMotor_Click store the edit while opening the next cell. The
// last row has no successor, so there the edit is stored in place.
void frmMotrCfg3::txtEditBox_KeyPress(int& keyAscii) {
    if (keyAscii != 13) return;
    keyAscii = 0;
    const int row = currentUserRow();
    if (row < kUserRows - 1) {
        // Column 1 is chosen on purpose, since flxUMotor_Click does nothing for another column and
        // the edit would not be stored.
        flxUMotor->setCurrentCell(row + 1, 1);
        flxUMotor_Click();
        return;
    }
    storePendingEdit();
    // The overlay stays on the last row: after a refusal it shows the cell again, so the
    // emptied overlay is not stored over the value at the next cell choice.
    if (mEditRejected != 0) syncEditBox();
}

// Takes the arrow keys by their codes, 40 for Down and 38 for Up. Down is treated as Enter. Up
// stores the edit by opening the row above; on row 0 it is used up without any effect, and the
// edit stays pending.
void frmMotrCfg3::txtEditBox_KeyDown(int& keyCode) {
    if (keyCode == 40) {
        int enter = 13;
        txtEditBox_KeyPress(enter);
        keyCode = 0;
    } else if (keyCode == 38) {
        keyCode = 0;
        if (mEditRow != 0) {
            flxUMotor->setCurrentCell(currentUserRow() - 1, 1);
            flxUMotor_Click();
        }
    }
}

// Tells the user and marks the edit as refused. storePendingEdit reads that mark and leaves the
// cell as it was, so emptying the overlay here does not empty the cell. The send sequence shows
// its warnings through this method too, by way of screenLink.
void frmMotrCfg3::ShowEditWarning(const std::string& message) {
    dlg::messageBox(message, dlg::Buttons::OK, dlg::Icon::Exclamation, "TUNE DECK");
    mEditRejected = 1;
    txtEditBox->setText(QString());
}

// Checks the overlay's text by the rule of the user grid row and rewrites it in that row's format.
// It never touches the grid: a good text is left in the overlay for storePendingEdit to file, and
// a bad one goes through ShowEditWarning.
void frmMotrCfg3::ValidateGridEdit(int16_t& row) {
    const std::string text = cp(txtEditBox->text());
    // 1. An empty text empties the cell.
    if (text.empty()) return;
    const bool family1 = ctx_.g.gDriveFamily == 1;
    const bool numeric = motor::IsNumeric(text);
    // Formatting also limits the digits kept: "12.34" typed as peak current under "####0.0"
    // becomes 12.3, and that shown text is what is filed.
    auto shown = [&](const char* pattern) { txtEditBox->setText(q(vbrt::FormatDecimal(text, pattern))); };
    auto number = [&](const char* pattern, const char* refusal) {
        if (numeric) shown(pattern);
        else ShowEditWarning(refusal);
    };
    // The current-loop gains are stored in tenths: the shown value is a whole number.
    auto gain = [&](const char* refusal) {
        if (!numeric) {
            ShowEditWarning(refusal);
            return;
        }
        // Dividing and multiplying by 10 leaves the value as it was; the pattern is what makes it
        // whole. A typed 7.4 becomes 0.74, then 7.4 again, and is shown as 7.
        const double v = vbrt::Val(text) / 10.0 * 10.0;
        txtEditBox->setText(q(vbrt::FormatDecimal(vbrt::CStr(v), "###0")));
    };
    // 2.
    switch (row) {
    case 0:
        if (text.size() > 10) ShowEditWarning("Warning:  motor names cannot exceed 10 characters.");
        else if (family1 && !numeric) ShowEditWarning("Warning: In FRX Version Motor Name can get only numeric values.");
        break;
    case 1: number("####0.0", "Warning: Peak Current can get only numeric values."); break;
    case 2: number("###0.0", "Warning: Cont. Current can get only numeric values."); break;
    case 3: number("#####0", "Warning: Max Speed can get only numeric values."); break;
    case 4: number("#####0", "Warning: Back EMF can get only numeric values."); break;
    case 5: number("#####0", "Warning: BEMF Comp can get only numeric values."); break;
    case 6:
        // For a linear motor this row is a mass in whole grams. For the others it is an inertia in
        // kg-m^2 with up to six decimals, fine enough for one step of the drive's MJ, which counts
        // millionths: 0.000123 is sent and read as 123.
        if (family1) ShowEditWarning("FRX Version does not support this feature");
        else number(optUMotorType(kLinear).value() ? "######0" : "####0.0#####",
                    "Warning: Rototor Inertia can get only numeric values.");
        break;
    case 7: number("###0.0#", "Warning: Min Inductance can get only numeric values"); break;
    case 8: number("#####0", "Warning: Motor Poles can get only numeric values"); break;
    case 9: gain("Warning: Again at Peak can get only numeric values"); break;
    case 10: gain("Warning: Again at Cont can get only numeric values"); break;
    case 11:
        // The number test comes first, so by the time gain is called the text is known to be
        // numeric and its empty refusal text is not shown.
        if (!numeric) ShowEditWarning("Warning: Again at Zero can get only numeric values");
        else if (family1) ShowEditWarning("FRX Version does not support this feature");
        else gain("");
        break;
    case 12: number("#####0", "Warning: Torque Adv P can get only numeric values"); break;
    case 13: number("#####0", "Warning: Torque Adv C can get only numeric values"); break;
    case 14: number("#####0", "Warning: Speed Adv at V can get only numeric values"); break;
    case 15: number("#####0", "Warning: Speed Adv 1/2 V can get only numeric values"); break;
    default: break;
    }
    // 3.
    kit::setForeColor(*txtEditBox, kit::kBlack);
}

void frmMotrCfg3::flxUMotor_MouseMove(int yTwips) {
    // Turns the mouse height into a row; with rows of 240 twips, 500 gives row 2, whose text is
    // entry 3 of mGridRows. The lower bound of 1 prevents a division by zero for a row without
    // height.
    const int row = yTwips / std::max(1, flxUMotor->rowHeightTwips(0));
    const QString tip = row >= 0 && row < kUserRows ? q(mGridRows[static_cast<size_t>(row + 1)].RowVarText) : QString();
    // The tip is replaced only when the row changes, since this runs for every mouse movement.
    if (flxUMotor->toolTip() != tip) flxUMotor->setToolTip(tip);
}

// Decides whether the Hall page, number 2, may come to the front. The encoder options 0, 5 and 6
// have Halls; with another choice, or none, the user is told and page is set to -1, which refuses
// the change.
void frmMotrCfg3::tbpUMFeed_TabPageActivate(int& page, int&) {
    if (page != 2) return;
    if (optUEncType(0).value() || optUEncType(5).value() || optUEncType(6).value()) return;
    const std::string cr = ctx_.g.gCr;
    dlg::messageBox("The selected encoder type does not have Halls," + cr + "so the Hall tab cannot be selected." + cr +
                        cr + "If you wish to select an encoder type with" + cr + "Halls, click the Encoder tab.",
                    dlg::Buttons::OK, dlg::Icon::Exclamation, "Hall Tab");
    page = -1;
}

// Fits the encoder page to the connected drive: which encoder options can be chosen and which
// boxes are shown. The steps build on each other. The amplifier type and firmware give the basis,
// drive family 1 narrows it by what the drive reports, and the last step takes options 7 to 9 away
// whatever came before. Changing the order would let an earlier rule undo a later one.
void frmMotrCfg3::tbpUMFeed_TabPageShown(int page) {
    if (page != 1) return;
    auto& g = ctx_.g;
    auto enable = [this](int i, bool on) {
        // Numbers without a button are skipped, so the loops may run over the whole range 0 to 9.
        if (optUEncType.contains(i)) optUEncType(i).setEnabled(on);
    };
    const bool linear = optUMotorType(kLinear).value();
    // 1.
    if (g.gAmplifierType == 1) {
        for (int i = 5; i <= 9; ++i) enable(i, false);
        txtUEncMult->setVisible(false);
        lblUEncMult->setVisible(false);
        txtUEncPitch->setVisible(false);
        lblUEncPitch->setVisible(false);
    } else {
        enable(5, false);
        // The firmware number is the version times 100. With 320, option 6 is offered while
        // options 7 and 8 and the sine multiplier stay away; from 330 on they are offered as well.
        const bool sine = g.gFirmwareVersion >= 330;
        enable(6, g.gFirmwareVersion >= 310);
        enable(7, sine);
        enable(8, sine);
        txtUEncMult->setVisible(sine);
        lblUEncMult->setVisible(sine);
        txtUEncPitch->setVisible(linear);
        lblUEncPitch->setVisible(linear);
    }
    // 2.
    setEncResToolTip(*txtUEncRes, linear);
    // 3.
    if (g.gDriveFamily == 1) {
        // Drive family 1 is asked which encoder type it has. A 5 leaves option 5 as the sole
        // choice; another answer leaves options 0 and 6, as that loop starts at 1. When the read
        // fails, the options stay as set above.
        std::string value;
        CommLibrary::GetValue("MENCTYPE", value, mCommErr, int16_t{0});
        if (mCommErr == 0) {
            if (vbrt::Val(value) == 5) {
                for (int i = 0; i <= 9; ++i) enable(i, false);
                enable(5, true);
            } else {
                for (int i = 1; i <= 9; ++i) enable(i, false);
                enable(6, true);
            }
        }
        txtUEncMult->setVisible(false);
        lblUEncMult->setVisible(false);
    }
    // 4.
    if (g.gDriveFamily == 2 || g.gSercosDriveType == 5)
        for (int i = 7; i <= 9; ++i) enable(i, false);
}

// Copies the controls into editor_.page, the structure that the file operations and the send work
// on. It must run before each of them, or they would act on what was shown last and miss what has
// been typed since. Text still in the overlay is not included; that has to be stored in the grid
// first.
void frmMotrCfg3::readUserPage() {
    auto& page = editor_.page;
    for (int r = 0; r < kUserRows; ++r) {
        page.cells[static_cast<size_t>(r)] = cp(flxUMotor->textMatrix(r, 1));
    }
    page.familyDesc = cp(txtUFamilyDesc->text());
    page.modelDesc = cp(txtUModelDesc->text());
    // No chosen option is filed as 0, because the page has no value for "none".
    page.motorType = static_cast<int16_t>(std::max(0, selectedIn(optUMotorType)));
    page.fb.encType = static_cast<int16_t>(std::max(0, selectedIn(optUEncType)));
    page.fb.encRes = cp(txtUEncRes->text());
    page.fb.encOff = cp(txtUEncOff->text());
    page.fb.encMult = cp(txtUEncMult->text());
    page.fb.encPitch = cp(txtUEncPitch->text());
    page.fb.hall = {static_cast<int16_t>(std::max(0, selectedIn(optUHallA))),
                    static_cast<int16_t>(std::max(0, selectedIn(optUHallB))),
                    static_cast<int16_t>(std::max(0, selectedIn(optUHallC)))};
    page.fb.resPoles = cp(txtUResPoles->text());
    page.fb.phase = cp(txtUPhase->text());
}

motor::DatabasePage frmMotrCfg3::databasePage() const {
    // Starts from the page shown last, so the display-only texts keep the values decoded from the
    // record. What the user can still change, such as the options and the pole pitch, is then
    // taken from the controls.
    motor::DatabasePage page = dbPage_;
    page.motorType = static_cast<int16_t>(std::max(0, selectedIn(optMotorType)));
    page.fb.encType = static_cast<int16_t>(std::max(0, selectedIn(optEncType)));
    page.fb.encPitch = cp(txtEncPitch->text());
    page.fb.hall = {static_cast<int16_t>(std::max(0, selectedIn(optHallA))),
                    static_cast<int16_t>(std::max(0, selectedIn(optHallB))),
                    static_cast<int16_t>(std::max(0, selectedIn(optHallC)))};
    page.familyDesc = cp(txtFamilyDesc->text());
    page.modelDesc = cp(txtModelDesc->text());
    return page;
}

void frmMotrCfg3::showUserPage(const motor::UserPage& page) {
    for (int r = 0; r < kUserRows; ++r) setCell(*flxUMotor, r, 1, page.cells[static_cast<size_t>(r)]);
    txtUFamilyDesc->setText(q(page.familyDesc));
    txtUModelDesc->setText(q(page.modelDesc));
    // The motor type goes first. Choosing the linear option runs optUMotorType_Click, which puts 2
    // and 0 into the resolver boxes; the page's own texts are written further down and so win.
    setOption(optUMotorType, page.motorType);
    setOption(optUEncType, page.fb.encType);
    // A box whose text stays keeps its selection: a refused number stays selected to correct.
    auto show = [](QLineEdit* box, const std::string& text) {
        if (box->text() != q(text)) box->setText(q(text));
    };
    show(txtUEncRes, page.fb.encRes);
    show(txtUEncOff, page.fb.encOff);
    show(txtUEncMult, page.fb.encMult);
    show(txtUEncPitch, page.fb.encPitch);
    setOption(optUHallA, page.fb.hall[0]);
    setOption(optUHallB, page.fb.hall[1]);
    setOption(optUHallC, page.fb.hall[2]);
    show(txtUResPoles, page.fb.resPoles);
    show(txtUPhase, page.fb.phase);
    MotorConfig::SetUserGridUnits(*this);
}

// Prepares the link that the send sequence works with. mCommErr is copied in here and must be
// copied back by the caller afterwards, as both send buttons do; otherwise the screen would keep
// the outcome from before the send.
motor::MotorScreenLink& frmMotrCfg3::screenLink() {
    link_.mCommErr = mCommErr;
    link_.setMotorLabel = [this](const std::string& name) { lblMotor->setText(q(name)); };
    link_.showEditWarning = [this](const std::string& message) { ShowEditWarning(message); };
    return link_;
}

motor::SendHooks frmMotrCfg3::sendHooks() {
    motor::SendHooks h;
    // Stores a pending cell edit through the Enter handling and reads the page anew. The request
    // filled in by pbtSendUser_Click was gathered before this and lacks such an edit.
    h.commitUserPage = [this] {
        int key = 13;
        txtEditBox_KeyPress(key);
        readUserPage();
        return editor_.page;
    };
    h.showBusVoltage = [this] { ctx_.open(this, ids::frmVBusInput); };
    h.showDriveType = [this] { MotorConfig::ShowDriveType(*this); };
    h.showFeedbackEncoderPage = [this] { ctx_.open(this, ids::frmFeedback, 1); };
    h.defaultPointer = [] { kit::setMousePointer(kit::MousePointer::Default); };
    // The send leaves out the feedback boxes Add files as "not given", by the same boxes.
    h.feedbackShown = editor_.hooks.feedbackShown;
    return h;
}

void frmMotrCfg3::pbtSendDrive_Click() {
    motor::SendRequest request;
    request.source = motor::SendSource::Database;
    request.database = databasePage();
    // Entry 0 of the list is "Pick your motor", or a blank in an empty list, and not a motor.
    request.motorChosen = cboMotor->listIndex() != 0;
    request.familyFile = mFamilyFile;
    request.recordMotorType = mMotorRecord.MOTORTYPE;
    // The boxes' own visibility: the Encoder page need not be the one in front.
    request.polePitchVisible = !txtEncPitch->isHidden();
    request.sineMultiplierVisible = !txtEncMult->isHidden();
    auto& link = screenLink();
    motor::SendMotorToDrive(request, link, sendHooks());
    // The link holds its own copy of the error variable, so the outcome of the send is brought
    // back into the screen's.
    mCommErr = link.mCommErr;
}

// Sends the motor on the user page. The page is read without the overlay's text, which the
// commitUserPage hook adds when the sequence asks for it. Whether the pitch and multiplier boxes
// count goes by their own hidden state, as for the database page.
void frmMotrCfg3::pbtSendUser_Click() {
    motor::SendRequest request;
    request.source = motor::SendSource::User;
    readUserPage();
    request.user = editor_.page;
    request.polePitchVisible = !txtUEncPitch->isHidden();
    request.sineMultiplierVisible = !txtUEncMult->isHidden();
    auto& link = screenLink();
    motor::SendMotorToDrive(request, link, sendHooks());
    mCommErr = link.mCommErr;
}

// The file buttons share one pattern: the controls are read into the page, the editor works on it,
// and the result is shown. Without the first step the editor would work on old texts, and without
// the last its changes to the list and the page would not appear.
void frmMotrCfg3::pbtAdd_Click() { readUserPage(); editor_.Add(); refreshUser(); }
void frmMotrCfg3::pbtChange_Click() { readUserPage(); editor_.Change(); refreshUser(); }
void frmMotrCfg3::pbtDelete_Click() { readUserPage(); editor_.Delete(); refreshUser(); }
void frmMotrCfg3::pbtSort_Click() { readUserPage(); editor_.Sort(); refreshUser(); }
void frmMotrCfg3::pbtNewMotor_Click() { readUserPage(); editor_.NewMotor(); refreshUser(); }
void frmMotrCfg3::pbtConvert_Click() { readUserPage(); editor_.Convert(); refreshUser(); }
// The source is the database page, taken with the choices the user has made there, while the user
// page is the target.
void frmMotrCfg3::pbtToUser_Click() { readUserPage(); editor_.ToUser(databasePage()); refreshUser(); }

// Shows a decoded page and keeps it in dbPage_, from which databasePage later starts. The motor
// type option and the family description are not set here; cboMotor_Click sees to them.
void frmMotrCfg3::showDatabasePage(const motor::DatabasePage& page) {
    dbPage_ = page;
    for (int r = 0; r < kDbRows; ++r) setCell(*flxMotor, r, 1, page.cells[static_cast<size_t>(r)]);
    txtModelDesc->setText(q(page.modelDesc));
    setOption(optEncType, page.fb.encType);
    txtEncRes->setText(q(page.fb.encRes));
    txtEncOff->setText(q(page.fb.encOff));
    txtEncMult->setText(q(page.fb.encMult));
    txtEncPitch->setText(q(page.fb.encPitch));
    setOption(optHallA, page.fb.hall[0]);
    setOption(optHallB, page.fb.hall[1]);
    setOption(optHallC, page.fb.hall[2]);
    txtResPoles->setText(q(page.fb.resPoles));
    txtPhase->setText(q(page.fb.phase));
}

void frmMotrCfg3::setMotorGridHeights() {
    // Display scale 2 gets 100 twips more height; both grids are given the same addition.
    const int extra = ctx_.g.gDisplayScale == 2 ? 100 : 0;
    flxMotor->setFixedHeight(kit::twipsToPixelsY(kMotorGridHeight + extra, this));
    flxUMotor->setFixedHeight(kit::twipsToPixelsY(kUserGridHeight + extra, this));
}

void frmMotrCfg3::LoadGridRowCaptions() {
    for (int i = 0; i < kDbRows; ++i) mGridRows[static_cast<size_t>(i)].RowCaption = motor::kRowCaptions[static_cast<size_t>(i)];
}

void frmMotrCfg3::LoadGridUnits() {
    // Starts at 2, as the motor type and the name have no unit.
    for (int i = 2; i < kDbRows; ++i) mGridRows[static_cast<size_t>(i)].RowUnit = kRowUnits[i];
}

// Reloads the variable texts for a motor type. A rotary motor, type 0, shows its inertia as MJ
// divided by 10^6, while for another type entry 7 is plain MJ. The full reload comes first so that
// going back to type 0 restores the scaled text.
void frmMotrCfg3::LoadGridVarNames(int16_t motorType) {
    for (int i = 0; i < kDbRows; ++i) mGridRows[static_cast<size_t>(i)].RowVarText = kRowVarTexts[i];
    if (motorType != 0) mGridRows[7].RowVarText = "MJ";
}

void frmMotrCfg3::FormatMotorGrid() {
    const kit::Bgr light = kit::colorToBgr(palette().color(QPalette::Light));
    const kit::Bgr face = kit::colorToBgr(palette().color(QPalette::Button));
    const kit::Bgr window = kit::colorToBgr(palette().color(QPalette::Base));
    // Serves both grids. firstEntry is the mGridRows entry of the grid's first row: 0 for the
    // database grid and 1 for the user grid, which starts with the motor name.
    auto format = [&](kit::Grid& grid, int rows, int firstEntry, kit::Bgr valueColour) {
        for (int c = 0; c < 3; ++c) grid.setColWidthTwips(c, kColumnWidth);
        for (int r = 0; r < rows; ++r) grid.setRowHeightTwips(r, kRowHeight);
        grid.setColumnLook(0, light, Qt::AlignRight | Qt::AlignVCenter);
        grid.setColumnLook(1, valueColour, Qt::AlignLeft | Qt::AlignVCenter);
        grid.setColumnLook(2, light, Qt::AlignLeft | Qt::AlignVCenter);
        for (int r = 0; r < rows; ++r) {
            const auto& row = mGridRows[static_cast<size_t>(r + firstEntry)];
            setCell(grid, r, 0, row.RowCaption);
            setCell(grid, r, 1, row.RowVarText);
            setCell(grid, r, 2, row.RowUnit);
        }
        // The twips widths, or more where a caption or unit needs it in this font.
        int width = 2 * grid.frameWidth();
        for (int c = 0; c < 3; ++c) {
            int need = 0;
            for (int r = 0; r < rows; ++r)
                need = std::max(need, grid.fontMetrics().horizontalAdvance(grid.textMatrix(r, c)) + 8);
            // The grid's width is fixed once here, but SetMotorGridUnits and SetUserGridUnits
            // later put this longer unit in for linear motors. Room is kept for it now, so that it
            // is not cut off then.
            if (c == 2) need = std::max(need, grid.fontMetrics().horizontalAdvance(QStringLiteral("Vpeak/m/sec, L-L")) + 8);
            grid.setColumnWidth(c, std::max(grid.columnWidth(c), need));
            width += grid.columnWidth(c);
        }
        grid.setFixedWidth(width);
    };
    format(*flxMotor, kDbRows, 0, face);
    format(*flxUMotor, kUserRows, 1, window);
}

// Opens the chosen family file and lists its motors. Entry 0 stands for the header and the others
// for names, not for record numbers, which is why cboMotor_Click has to search for the record. At
// the end entry 0 is shown, so a change of family leaves no motor of the former family on the
// page.
void frmMotrCfg3::cboFamily_Click() {
    // 1.
    const int index = cboFamily->listIndex();
    std::filesystem::path path;
    if (index >= 0 && index < static_cast<int>(familyPaths_.size())) path = familyPaths_[static_cast<size_t>(index)];
    mFamilyFile = upper(path.filename().string());
    // 2.
    if (mFamilyFile.empty()) {
        cboMotor->addEntry(QString());
        return;
    }
    // 3.
    if (tbpMotor->activePage() == 0) {
        // The dot matters: "LINEAR." matches LINEAR.QFM but not LINEAR2.QFM, which the second test
        // catches. The warnings are limited to the database page being in front, so they do not
        // appear while the user page is being worked on.
        if (mFamilyFile.rfind("LINEAR.", 0) == 0 && ctx_.g.gAmplifierType != 1)
            dlg::messageBox(kLinearWarning, dlg::Buttons::OK, dlg::Icon::Exclamation);
        else if (mFamilyFile.rfind("LINEAR2", 0) == 0 && ctx_.g.gAmplifierType != 2)
            dlg::messageBox(kLinear2Warning, dlg::Buttons::OK, dlg::Icon::Exclamation);
    }
    // 4.
    file1_.close();
    cboMotor->clearList();
    std::string error;
    if (!file1_.openForReading(path, error))
        dlg::messageBox(path.string() + ": " + error, dlg::Buttons::OK, dlg::Icon::Critical);
    mFamilyRecordCount = file1_.recordCount();
    // 5.
    if (mFamilyRecordCount >= 1) {
        file1_.readRecord(1, mMotorRecord);
        cboMotor->addEntry(QStringLiteral("Pick your motor"));
        txtFamilyDesc->setText(q(mMotorRecord.Description));
    }
    if (mFamilyRecordCount >= 2) {
        file1_.readRecord(2, mMotorRecord);
        cboMotor->addEntry(q(vbrt::RTrim(mMotorRecord.ModelName)));
        txtModelDesc->setText(q(mMotorRecord.Description));
    }
    // Only neighbouring repeats are merged: names A, A, B, A are listed as A, B, A. The merged
    // records are not lost, because choosing the name finds every match and offers them by
    // description.
    std::string previous = mMotorRecord.ModelName;
    for (int n = 3; n <= mFamilyRecordCount; ++n) {
        file1_.readName(n, mMotorRecord);
        if (mMotorRecord.ModelName != previous) cboMotor->addEntry(q(vbrt::RTrim(mMotorRecord.ModelName)));
        previous = mMotorRecord.ModelName;
    }
    // 6.
    if (cboMotor->listCount() == 0) cboMotor->addEntry(QString());
    // The list may already stand on entry 0, and selecting it again would then be no change, so
    // the handler is called directly.
    if (cboMotor->listIndex() == 0) cboMotor_Click();
    else cboMotor->setListIndex(0);
}

// Shows the chosen entry on the database page. Entry 0 shows the header. For a name the matching
// records are searched, the user picks one if there are several, and that record is decoded and
// shown. While mReceiving is not 0, or with no family file open, nothing happens.
void frmMotrCfg3::cboMotor_Click() {
    // 1.
    if (mReceiving != 0) return;
    const int index = cboMotor->listIndex();
    if (index < 0 || !file1_.isOpen()) return;
    if (index == 0) {
        // 2.
        if (!file1_.readRecord(1, mMotorRecord)) return;
        motor::DatabasePage page;
        motor::DecodeHeader(mMotorRecord, page);
        txtFamilyDesc->setText(q(page.familyDesc));
        showDatabasePage(page);
    } else {
        // 3.-4. Every stored name, the header's too, that holds the model text.
        const std::string model = cp(cboMotor->list(index));
        // The search is handed mMotorRecord as its buffer, so that need not hold the wanted motor
        // afterwards; the chosen record is read again below.
        const std::vector<int> matches = motor::FindModelRecords(file1_, mFamilyRecordCount, model, mMotorRecord);
        if (matches.empty()) return;
        // 5.
        int chosen = matches.front();
        if (matches.size() > 1) {
            frmMultMtr chooser(this);
            // Row k of the chooser stands for matches[k], so each match must add exactly one row,
            // in this order.
            for (int n : matches) {
                motor::MotorRecord r;
                file1_.readRecord(n, r);
                chooser.lstMultMtr->addItem(q(r.Description));
            }
            chooser.lstMultMtr->setCurrentRow(0);
            kit::CenterForm(chooser);
            chooser.exec();
            const int pick = chooser.listIndex();
            // Without a choice the page stays as it was shown.
            if (pick < 0) return;
            chosen = matches[static_cast<size_t>(pick)];
        }
        // 6.
        file1_.readRecord(chosen, mMotorRecord);
        // 7.
        if (ctx_.g.gDriveFamily == 1 && (mMotorRecord.MOTORTYPE != 0 || mMotorRecord.MENCTYPE != 0)) {
            const std::string cr = ctx_.g.gCr;
            std::string text = "WARNING !!!  FRX does not support this Motor Configuration." + cr +
                               "The following parameters are Incorrect:" + cr;
            if (mMotorRecord.MOTORTYPE != 0)
                text += "MotorType=" + std::to_string(mMotorRecord.MOTORTYPE) + ". FRX Supports only Rotary Motors" + cr;
            if (mMotorRecord.MENCTYPE != 0)
                text += "MENCTYPE=" + std::to_string(mMotorRecord.MENCTYPE) + ". FRX Supports only MENCTYPE=0" + cr;
            text += "Do you want to load this Motor Configuration anyway ?";
            if (dlg::messageBox(text, dlg::Buttons::OKCancel, dlg::Icon::Exclamation, "VELTRA TUNE DECK") ==
                dlg::Result::Cancel) {
                // Declining goes back to entry 0, whose own handling then puts the header on the
                // page in place of the refused motor.
                cboMotor->setListIndex(0);
                return;
            }
        }
        // 8.-9.
        motor::DatabasePage page;
        motor::DecodeMotor(mMotorRecord, page);
        // The option must be set before SetFeedbackTabs, which ends in SetMotorGridUnits, and that
        // reads the option to choose between linear and rotary units.
        setOption(optMotorType, page.motorType);
        const int16_t t = mMotorRecord.MOTORTYPE;
        // A type outside 0 to 2 takes the rotary layout. SetFeedbackTabs has no branch for type 3
        // with drive family 1, so passing 0 makes sure that the pages are set up there as well.
        SetFeedbackTabs(t >= 0 && t <= 2 ? t : 0);
        showDatabasePage(page);
        MotorConfig::SetMotorGridUnits(*this);
    }
    // 10.
    tbpMFeed_TabPageShown(tbpMFeed->activePage());
}

int frmMotrCfg3::selectedMotorType() const { return selectedIn(optMotorType); }

// Arranges the database page's feedback tabs for a motor type. A linear motor has no resolver
// page, and with drive family 1 it has no Hall page either. The variable names and units follow at
// the end, since they depend on the type too. For the user page this work is done by
// optUMotorType_Click.
void frmMotrCfg3::SetFeedbackTabs(int16_t motorType) {
    const bool family1 = ctx_.g.gDriveFamily == 1;
    if (!family1) {
        if (motorType == 0 || motorType == 1 || motorType == 3) {
            tbpMFeed->setTabStop(false);
            tbpMFeed->setTabsPerRow(3);
            tbpMFeed->setPageHidden(0, false);
            tbpMFeed->setTabsPerRow(3);
            lblEncPitch->setVisible(false);
            txtEncPitch->setVisible(false);
        } else if (motorType == kLinear) {
            tbpMFeed->setTabStop(false);
            tbpMFeed->setTabsPerRow(3);
            // The row length is 3 while a page is hidden or shown again and is then matched to the
            // pages that remain, here two.
            tbpMFeed->setPageHidden(0, true);
            tbpMFeed->setTabsPerRow(2);
            if (ctx_.g.gAmplifierType != 1) {
                lblEncPitch->setVisible(true);
                txtEncPitch->setVisible(true);
            }
        }
    } else if (motorType == 0 || motorType == 1) {
        tbpMFeed->setTabStop(false);
        tbpMFeed->setTabsPerRow(3);
        tbpMFeed->setPageHidden(0, false);
        tbpMFeed->setTabsPerRow(3);
    } else if (motorType == kLinear) {
        tbpMFeed->setTabStop(false);
        tbpMFeed->setPageHidden(0, true);
        tbpMFeed->setPageHidden(2, true);
        tbpMFeed->setPageHidden(1, false);
        // The encoder page is the one left for a linear motor with drive family 1, so a row holds
        // a single tab.
        tbpMFeed->setTabsPerRow(1);
    }
    LoadGridVarNames(motorType);
    MotorConfig::SetMotorGridUnits(*this);
}

// Does for the database page what tbpUMFeed_TabPageShown does for the user page, with the same
// thresholds and the same order of steps. A change in one usually belongs in the other too, or the
// two pages will offer different encoder options for the same drive.
void frmMotrCfg3::tbpMFeed_TabPageShown(int page) {
    if (page != 1) return;
    auto& g = ctx_.g;
    auto enable = [this](int i, bool on) {
        if (optEncType.contains(i)) optEncType(i).setEnabled(on);
    };
    // 1.
    if (g.gAmplifierType == 1) {
        for (int i = 5; i <= 9; ++i) enable(i, false);
        txtEncMult->setVisible(false);
        lblEncMult->setVisible(false);
        txtEncPitch->setVisible(false);
        lblEncPitch->setVisible(false);
    } else {
        // Option 5 is off for the general case; the drive family 1 step below can switch it on
        // again when the drive reports it.
        enable(5, false);
        const bool sine = g.gFirmwareVersion >= 330;
        enable(6, g.gFirmwareVersion >= 310);
        enable(7, sine);
        enable(8, sine);
        txtEncMult->setVisible(sine);
        lblEncMult->setVisible(sine);
        const bool linear = optMotorType(kLinear).value();
        txtEncPitch->setVisible(linear);
        lblEncPitch->setVisible(linear);
    }
    // 2.
    setEncResToolTip(*txtEncRes, optMotorType(kLinear).value());
    // 3.
    if (g.gDriveFamily == 1) {
        std::string value;
        CommLibrary::GetValue("MENCTYPE", value, mCommErr, int16_t{0});
        if (mCommErr == 0) {
            if (vbrt::Val(value) == 5) {
                for (int i = 0; i <= 9; ++i) enable(i, false);
                enable(5, true);
            } else {
                for (int i = 1; i <= 9; ++i) enable(i, false);
                enable(6, true);
            }
        }
        txtEncMult->setVisible(false);
        lblEncMult->setVisible(false);
    }
    // 4.
    if (g.gDriveFamily == 2 || g.gSercosDriveType == 5)
        for (int i = 7; i <= 9; ++i) enable(i, false);
}

void frmMotrCfg3::setEncResToolTip(QLineEdit& box, bool linear) {
    // Version 3.10 itself gets the "100-" texts.
    const bool above310 = ctx_.g.gFirmwareVersion > 310;
    // The unit of the resolution changes with the motor: lines per pitch or per mm for a linear
    // one, lines per revolution otherwise. Newer firmware also shows a lower limit of 1 in place
    // of 100.
    if (linear)
        box.setToolTip(above310 ? QStringLiteral("MENCRES (1-10,000,000 lines per pitch)")
                                : QStringLiteral("MENCRES (100-10,000,000 lines per mm)"));
    else
        box.setToolTip(above310 ? QStringLiteral("MENCRES (1-10,000,000 lines per revolution)")
                                : QStringLiteral("MENCRES (100-10,000,000 lines per revolution)"));
}

// Lays out the user page for a motor type: feedback tabs, pole pitch box, Convert button, variable
// names and units. It also runs when showUserPage or a receive selects the option, so it must not
// rely on a click by the user.
void frmMotrCfg3::optUMotorType_Click(int index) {
    auto& g = ctx_.g;
    // 1.
    if (g.gDriveFamily == 1 || g.gDriveFamily == 2 || g.gSercosDriveType == 5) {
        // These drives do not take linear motors. The option is greyed, and if it was chosen from
        // a record all the same, the layout is left as it is.
        optUMotorType(kLinear).setEnabled(false);
        if (index == kLinear) return;
    }
    // 2. Index 0 takes the rotary layout as index 1 does: a linear motor shown before must
    // not leave its layout behind.
    if (index == 0 || index == 1 || index == 3) {
        lblUEncPitch->setVisible(false);
        txtUEncPitch->setVisible(false);
        tbpUMFeed->setTabsPerRow(3);
        tbpUMFeed->setPageHidden(0, false);
        tbpUMFeed->setTabsPerRow(3);
        tbpUMFeed->setTabStop(false);
        pbtConvert->setText(QStringLiteral("Convert From\nRotary to Linear"));
        pbtConvert->setToolTip(QStringLiteral("Convert Displayed Data From Rotary Units to Linear Units"));
        // Type 3 with drive family 1 asks the drive for its encoder type straight away: a 5 leaves
        // option 5 of the options 0 to 8, another answer leaves 0 and 6. Option 9 is not touched
        // by these loops.
        if (index == 3 && g.gDriveFamily == 1) {
            std::string value;
            CommLibrary::GetValue("MENCTYPE", value, mCommErr, int16_t{0});
            if (mCommErr == 0) {
                auto enable = [this](int i, bool on) {
                    if (optUEncType.contains(i)) optUEncType(i).setEnabled(on);
                };
                if (vbrt::Val(value) == 5) {
                    for (int i = 0; i <= 8; ++i) enable(i, false);
                    enable(5, true);
                } else {
                    for (int i = 1; i <= 8; ++i) enable(i, false);
                    enable(6, true);
                }
            }
        }
    } else if (index == kLinear) {
        // 3.
        if (g.gAmplifierType != 1) {
            lblUEncPitch->setVisible(true);
            txtUEncPitch->setVisible(true);
        }
        tbpUMFeed->setTabsPerRow(3);
        tbpUMFeed->setPageHidden(0, true);
        tbpUMFeed->setTabsPerRow(2);
        tbpUMFeed->setTabStop(false);
        // The resolver page is hidden for a linear motor, so its boxes get fixed numbers and keep
        // nothing from a rotary motor shown before.
        txtUResPoles->setText(QStringLiteral("2"));
        txtUPhase->setText(QStringLiteral("0"));
        pbtConvert->setText(QStringLiteral("Convert From\nLinear to Rotary"));
        pbtConvert->setToolTip(QStringLiteral("Convert Displayed Data From Linear Units to Rotary Units"));
    }
    // 4.
    LoadGridVarNames(static_cast<int16_t>(index));
    // Must follow LoadGridVarNames and the choice of the option, as the captions and units are
    // taken from both.
    MotorConfig::SetUserGridUnits(*this);
}

// ---- reading the motor from the drive ----

namespace {

// One silent read: the reply, or nullopt when it failed.
std::optional<std::string> readValue(const char* name, int16_t& err) {
    std::string value;
    CommLibrary::GetValue(name, value, err, int16_t{0});
    if (err != 0) return std::nullopt;
    return value;
}

// One silent read of a number: the reply, or nullopt when it failed or is no number (a reply
// such as "abc" or "12abc" shows as a failed read, never as a value made from it).
std::optional<std::string> readNumberText(const char* name, int16_t& err) {
    auto v = readValue(name, err);
    // The check looks at the reply up to a NUL character; what is handed back is the reply as it
    // was received.
    if (v && !CommReplies::ParseVariableValue(vbrt::TrimAtNul(*v))) v.reset();
    return v;
}

std::string orNA(const std::optional<std::string>& v) { return v ? *v : std::string("N/A"); }

// Turns a drive number into the shown one: "125" with divisor 10 and "###0.0" gives 12.5. A failed
// read gives "N/A" and not 0, so that a missing value is not taken for a real one.
std::string scaled(const std::optional<std::string>& v, double divisor, const char* pattern) {
    if (!v) return "N/A";
    return vbrt::Format(vbrt::Val(*v) / divisor, pattern);
}

// For the gains, which the drive holds as a tenth of the shown percentage: a reply of 2.5 is shown
// as 25.
std::string timesTen(const std::optional<std::string>& v, const char* pattern) {
    if (!v) return "N/A";
    return vbrt::Format(vbrt::Val(*v) * 10.0, pattern);
}

} // namespace

// Received values belong on the user page, so that page is brought to the front and the other
// button's handler does the reading. The repaint draws it before the serial reads hold up the
// window.
void frmMotrCfg3::pbtReceiveDrive_Click() {
    tbpMotor->setActivePage(1);
    tbpMotor->repaint();
    pbtReceiveUser_Click();
}

// Reads the whole motor from the drive into the user page. The motor type comes first because the
// layout and the scaling of the inertia depend on it. Each value that cannot be read shows "N/A"
// or selects option 0, so one failed read does not stop the rest. Nothing is written to the motor
// file.
void frmMotrCfg3::pbtReceiveUser_Click() {
    auto& g = ctx_.g;
    // 1.-2.
    txtEditBox->hide();
    if (g.gCommMode != kOnLine) {
        dlg::beep();
        return;
    }
    // 3.
    kit::setMousePointer(kit::MousePointer::Hourglass);
    // Clears out what is still waiting on the line, so an old reply is not taken for the answer to
    // the first read.
    CommLibrary::FlushSerialInput();
    kit::setMousePointer(kit::MousePointer::Default);
    // 4. A motor type outside 0 to 3 selects option 0, as a failed read does.
    auto type = readNumberText("MOTORTYPE", mCommErr);
    // Stays 0 unless the reply is a whole number in range: "2" selects option 2, while "2.5" and
    // "7" leave option 0.
    int typeIndex = 0;
    if (type) {
        const double v = vbrt::Val(*type);
        if (v == std::floor(v) && v >= 0 && v <= 3) typeIndex = static_cast<int>(v);
    }
    // An option that is already chosen raises no click, so its handler is called to set the
    // layout. For a linear motor it writes 2 and 0 into the resolver boxes, which is why MRESPOLES
    // and MPHASE are read after it.
    if (optUMotorType(typeIndex).value()) optUMotorType_Click(typeIndex);
    else optUMotorType(typeIndex).setValue(true);
    // 5.
    ReadMotorFromDrive();
    // The grid has been refilled, so the overlay takes over the new cell text. An old text left in
    // it would count as an edit and be stored over the received value.
    syncEditBox();
    // 6.
    txtUResPoles->setText(q(orNA(readNumberText("MRESPOLES", mCommErr))));
    txtUPhase->setText(q(orNA(readNumberText("MPHASE", mCommErr))));
    // 7. Only a whole 0 to 9 names an encoder option.
    auto enc = readNumberText("MENCTYPE", mCommErr);
    int encIndex = 0;
    if (enc) {
        const double v = vbrt::Val(*enc);
        if (v == std::floor(v) && v >= 0 && v <= 9) encIndex = static_cast<int>(v);
    }
    optUEncType(encIndex).setValue(true);
    // 8.
    txtUEncRes->setText(q(orNA(readNumberText("MENCRES", mCommErr))));
    txtUEncOff->setText(q(orNA(readNumberText("MENCOFF", mCommErr))));
    // 9. A controller axis is not asked for the sine multiplier: its box says so.
    const bool controller = g.gControllerType == 1 || g.gControllerType == 2;
    if (g.gAmplifierType != 1) {
        if (!controller) txtUEncMult->setText(q(orNA(readNumberText("MSININT", mCommErr))));
        else txtUEncMult->setText(QStringLiteral("N/A"));
        txtUEncPitch->setText(q(orNA(readNumberText("MPITCH", mCommErr))));
    }
    // 10.
    if (controller) {
        // On a controller the three Hall inversions come as one number: bit 0 is Hall A, bit 1
        // Hall B and bit 2 Hall C. An answer of 5 is 101 in binary, so A and C are inverted and B
        // is not.
        std::string answer;
        TD3Routines::GetControllerText("?MHINV", answer, mCommErr, int16_t{0});
        // A mask outside 16 bits leaves the options as a failed read does.
        const auto n = mCommErr == 0 ? CommReplies::ParseVariableValue(vbrt::TrimAtNul(answer)) : std::nullopt;
        auto b = n ? vbrt::tryCInt(*n) : std::nullopt;
        if (b) {
            // While the guard is in force, cboMotor_Click and pbtStop_Click return at once, so
            // neither acts on the way.
            kit::ChangeGuard<int16_t> receiving(mReceiving, int16_t{-1});
            optUHallC((*b >> 2) & 1).setValue(true);
            optUHallB((*b >> 1) & 1).setValue(true);
            optUHallA(*b & 1).setValue(true);
        }
    } else {
        // A drive without a controller has one variable per Hall. A failed read selects option 0,
        // the same as a reply of 0.
        auto hall = [this](const char* name, kit::ControlArray<kit::OptionButton>& pair) {
            auto v = readNumberText(name, mCommErr);
            pair(v && vbrt::Val(*v) != 0 ? 1 : 0).setValue(true);
        };
        hall("MHINVA", optUHallA);
        hall("MHINVB", optUHallB);
        hall("MHINVC", optUHallC);
    }
    // 11.
    kit::setMousePointer(kit::MousePointer::Default);
}

// Reads the name and the grid values into a local array and writes the grid once at the end. The
// linear option has to be set by the caller beforehand, since it decides how MJ is shown. Because
// each read reuses mCommErr, it holds the outcome of the last one afterwards.
void frmMotrCfg3::ReadMotorFromDrive() {
    auto& g = ctx_.g;
    // 1.
    if (g.gCommMode != kOnLine) {
        dlg::beep();
        return;
    }
    if (motor::hooks().spinBusyCursor) motor::hooks().spinBusyCursor();
    const bool family1 = g.gDriveFamily == 1;
    // 2.
    std::string name;
    if (g.gControllerType == 1 || g.gControllerType == 2) {
        std::string text;
        TD3Routines::GetSercosMotorName(mCommErr, text);
        // The first character of the reply is not part of the shown name: "YABC" shows as ABC. The
        // min keeps substr within range when the reply is empty.
        name = mCommErr != 0 ? "N/A" : text.substr(std::min<size_t>(1, text.size()));
    } else {
        auto v = readValue("MOTOR", mCommErr);
        // Drive family 1 is the exception: its reply is shown whole, without dropping the first
        // character.
        name = !v ? "N/A" : family1 ? *v : v->substr(std::min<size_t>(1, v->size()));
    }
    std::array<std::string, kUserRows> rows;
    rows[0] = name;
    lblMotor->setText(q(name));
    txtUModelDesc->setText(QStringLiteral("<none>"));
    // 3.
    const bool linear = optUMotorType(kLinear).value();
    rows[1] = scaled(readNumberText("MIPEAK", mCommErr), 10, "###0.0");
    rows[2] = scaled(readNumberText("MICONT", mCommErr), 10, "###0.0");
    rows[3] = scaled(readNumberText("MSPEED", mCommErr), 1, "");
    if (family1) {
        // MKT in volts per 1000 rpm; a value beyond 16 bits shows as a failed read.
        auto v = readNumberText("MKT", mCommErr);
        // Example: an MKT of 1654 divided by 16.53979 is just over 100 and shows as 100.
        auto k = v ? vbrt::tryCInt(vbrt::Val(*v) / 16.53979) : std::nullopt;
        rows[4] = k ? std::to_string(*k) : "N/A";
        rows[6] = "N/A";
    } else {
        rows[4] = orNA(readNumberText("MBEMF", mCommErr));
        auto mj = readNumberText("MJ", mCommErr);
        // A linear motor's MJ is shown as it comes, in grams. Otherwise it counts millionths of a
        // kg-m^2, so 123 shows as 0.000123.
        rows[6] = !mj ? "N/A" : linear ? *mj : vbrt::Format(vbrt::Val(*mj) / 1000000.0, "#####0.0#####");
    }
    rows[7] = scaled(readNumberText("MLMIN", mCommErr), 100, "##0.0#");
    rows[8] = orNA(readNumberText("MPOLES", mCommErr));
    rows[9] = timesTen(readNumberText("MLGAINP", mCommErr), "###0");
    rows[11] = timesTen(readNumberText("MLGAINZ", mCommErr), "###0");
    rows[12] = orNA(readNumberText("MTANGLP", mCommErr));
    rows[13] = orNA(readNumberText("MTANGLC", mCommErr));
    rows[14] = orNA(readNumberText("MVANGLF", mCommErr));
    rows[15] = orNA(readNumberText("MVANGLH", mCommErr));
    rows[10] = timesTen(readNumberText("MLGAINC", mCommErr), "####0");
    // 4. By the exact firmware version.
    const int version = static_cast<int>(std::lround(g.gFirmwareVersion));
    // The version is held as a float, so it counts as exact when it lies within a thousandth of a
    // whole number. The name of the compensation variable depends on exactly 200 or 201; for
    // another version of this amplifier type the row shows "N/A".
    const bool exact = std::fabs(g.gFirmwareVersion - static_cast<float>(version)) < 1e-3f;
    if (g.gAmplifierType == 1) {
        if (exact && version == 200) {
            rows[5] = orNA(readNumberText("BEMFCOMP", mCommErr));
        } else if (exact && version == 201) {
            auto ver = readValue("VER 2", mCommErr);
            // Version 201 exists with two variable names. A version reply that ends in V means
            // BEMFCOMP, another ending or a failed read means MBEMFCOMP. The cast keeps toupper
            // defined for characters above 127.
            const bool v = ver && !ver->empty() && std::toupper(static_cast<unsigned char>(ver->back())) == 'V';
            rows[5] = orNA(readNumberText(v ? "BEMFCOMP" : "MBEMFCOMP", mCommErr));
        } else {
            rows[5] = "N/A";
        }
    } else {
        rows[5] = orNA(readNumberText("MBEMFCOMP", mCommErr));
    }
    for (int r = 0; r < kUserRows; ++r) setCell(*flxUMotor, r, 1, rows[static_cast<size_t>(r)]);
    // 5.
    kit::setMousePointer(kit::MousePointer::Default);
}

// Guards the database page's Hall tab by the same rule as tbpUMFeed_TabPageActivate, but looks at
// the database page's encoder options.
void frmMotrCfg3::tbpMFeed_TabPageActivate(int& page, int&) {
    if (page != 2) return;
    if (optEncType(0).value() || optEncType(5).value() || optEncType(6).value()) return;
    const std::string cr = ctx_.g.gCr;
    dlg::messageBox("The selected encoder type does not have Halls," + cr + "so the Hall tab cannot be selected." + cr +
                        cr + "If you wish to select an encoder type with" + cr + "Halls, click the Encoder tab.",
                    dlg::Buttons::OK, dlg::Icon::Exclamation, "Hall Tab");
    page = -1;
}

// mGridRows is shared by both grids, and its inertia text depends on the motor type. Changing page
// therefore reloads it for the motor type on the page that comes up; otherwise the tool tips would
// still describe the other page's motor.
void frmMotrCfg3::tbpMotor_TabActivate(int page) {
    if (page == 0) LoadGridVarNames(optMotorType(0).value() ? 0 : 1);
    else if (page == 1) LoadGridVarNames(optUMotorType(0).value() ? 0 : 1);
    if (ctx_.g.gDriveFamily == 1) {
        optUMotorType(kLinear).setEnabled(false);
        txtUEncMult->setVisible(false);
        lblUEncMult->setVisible(false);
    }
}

void frmMotrCfg3::flxMotor_MouseMove(int yTwips) {
    // The database grid starts with the motor type, so its row number is the mGridRows entry as it
    // stands, without the + 1 of the user grid.
    const int row = yTwips / std::max(1, flxMotor->rowHeightTwips(0));
    const QString tip = row >= 0 && row < kDbRows ? q(mGridRows[static_cast<size_t>(row)].RowVarText) : QString();
    if (flxMotor->toolTip() != tip) flxMotor->setToolTip(tip);
}

void frmMotrCfg3::Form_Activate() {
    // The instructions belong to the start-up wizard and are not shown when the screen is opened
    // on its own.
    if (ctx_.g.gWizardActive == 0) return;
    const std::string cr = ctx_.g.gCr;
    dlg::messageBox("Motor Configuration Settings:" + cr + cr +
                        "Use this screen to verify that the proper motor parameters are" + cr +
                        "stored in the drive.  Click the From Drive button to download" + cr +
                        "motor parameters from the drive for viewing.  If the parameters" + cr +
                        "are not stored in the drive, or they need to be changed, call" + cr +
                        "up Windows help for this screen by pressing F1.  Directions" + cr +
                        "for using this screen to access the Motor Database and to transmit" + cr +
                        "motor parameters to the drive are contained in the help file." + cr + cr +
                        "When you're done on this screen, click 'Close' and the New Amplifier" + cr +
                        "Startup routine will continue.",
                    dlg::Buttons::OK, dlg::Icon::None, "New Amplifier Setup");
}

void frmMotrCfg3::Form_QueryUnload(int&, int) {
    // The screen's own two files only: other screens' files stay open.
    file1_.close();
    editor_.close();
    kit::setMousePointer(kit::MousePointer::Hourglass);
}

void frmMotrCfg3::pbtExit_Click() { unload(); }

// Sends the disable for the current axis and then clears the program's two enable flags. With a
// SERCOS drive or a VLSC axis, that is a stop, a proceed and the axis's own disable on its
// controller; other drives get the single command "K". The flags are cleared off-line too,
// whatever the commands returned.
void frmMotrCfg3::pbtStop_Click() {
    if (mReceiving != 0) return;
    auto& g = ctx_.g;
    if (g.gCommMode == kOnLine) {
        if (g.gControllerType == kSercosDrive || g.gControllerType == kVlscAxis) {
            CommLibrary::SendCommand("stop " + g.gCurrentAxisName, mCommErr, int16_t{1});
            CommLibrary::SendCommand("proceed " + g.gCurrentAxisName, mCommErr, int16_t{1});
            // The axis's own disable, on its controller; the result is not looked at.
            const VqApi& api = vqApi();
            // The library's functions are reached through pointers that may be empty, so all three
            // are checked before the first call.
            if (api.VQGetAxisController && api.VQGetDeviceName && api.VQExecuteCmd) {
                char name[100] = {};
                api.VQGetDeviceName(g.gCurrentDevice, name, sizeof name);
                // Makes sure the name ends within the buffer, even if the library filled it to the
                // last byte, before it is turned into a string.
                name[sizeof name - 1] = '\0';
                const std::string command = std::string(name) + ".enable=0";
                (void)api.VQExecuteCmd(api.VQGetAxisController(g.gCurrentDevice), command.c_str());
            }
        } else {
            CommLibrary::SendCommand("K", mCommErr, int16_t{1});
        }
    }
    g.gAxisEnable = 0;
    g.gSystemEnable = 0;
}

void frmMotrCfg3::pbtSave_Click() { TD3Routines::SaveToDrive(); }

void frmMotrCfg3::pbtTerminal_Click() {
    auto& g = ctx_.g;
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        // The terminal may have changed the drive or its set-up: the screen is rebuilt for it.
        kit::setMousePointer(kit::MousePointer::Hourglass);
        // Has to come first: the visibility, warnings and layouts below are chosen from the global
        // drive data, which must describe the drive as it is now.
        TD3Routines::IdentifyDrive();
        pbtLinCvt->setVisible(g.gAmplifierType == 1);
        pbtTerminal->setVisible(g.gControllerType != 1);
        if (tbpMotor->activePage() == 0) {
            if (mFamilyFile.rfind("LINEAR.", 0) == 0 && g.gAmplifierType != 1)
                dlg::messageBox("Warning!  Your servoamplifier may not be compatible with the LINEAR database "
                                "and may produce incorrect results.  Select the LINEAR2 Motor Family instead, "
                                "in order to access the correct linear motor information for your servoamp.",
                                dlg::Buttons::OK, dlg::Icon::Exclamation);
            else if (mFamilyFile.rfind("LINEAR2", 0) == 0 && g.gAmplifierType != 2)
                dlg::messageBox("Warning!  Your servoamplifier is not compatible with the LINEAR2 database "
                                "and will produce incorrect results.  Select the LINEAR Motor Family instead, "
                                "in order to access correct linear motor information for your servoamp.",
                                dlg::Buttons::OK, dlg::Icon::Exclamation);
        }
        MotorConfig::ShowDriveType(*this);
        MotorConfig::ShowPresentMotor(*this);
        // Applies the layout again for the chosen type on each page. The options have not changed,
        // so no click would do it. The TabPageShown calls come afterwards, because they refine the
        // visibility of boxes that these layouts switch on or off.
        for (int i = 0; i <= 3; ++i) {
            if (optMotorType(i).value()) SetFeedbackTabs(static_cast<int16_t>(i));
            if (optUMotorType(i).value()) optUMotorType_Click(i);
        }
        tbpMFeed_TabPageShown(tbpMFeed->activePage());
        tbpUMFeed_TabPageShown(tbpUMFeed->activePage());
        ctx_.shell.setCaption(*this, " Motor Configuration");
        kit::setMousePointer(kit::MousePointer::Default);
    });
}

void frmMotrCfg3::pbtLinCvt_Click() {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ctx_.open(this, ids::frmLinCvt, kNoPagePreset, [&] {
        kit::setMousePointer(kit::MousePointer::Default);
    });
}

// Sorts the keys for the controls registered in the constructor. The overlay passes Enter and the
// arrows to its handlers, the user page's boxes use Enter to move on, the lists let through a few
// keys, and the display-only boxes let through Tab and Backtab. Returning true swallows a key.
bool frmMotrCfg3::eventFilter(QObject* watched, QEvent* event) {
    const auto boxes = userBoxes();
    const bool userBox = std::find(boxes.begin(), boxes.end(), watched) != boxes.end();
    if (userBox && event->type() == QEvent::FocusOut && watched != txtUFamilyDesc) {
        kit::setForeColor(*static_cast<QWidget*>(watched), kit::kBlack);
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (watched == txtEditBox) {
            // Translates the Qt keys into the codes that the two handlers expect; another key
            // gives 0 and goes on to the edit box as normal typing.
            int code = enter ? 13 : key == Qt::Key_Down ? 40 : key == Qt::Key_Up ? 38 : 0;
            if (code == 13) txtEditBox_KeyPress(code);
            else if (code != 0) txtEditBox_KeyDown(code);
            // The handlers set the code to 0 when they have used the key, and the key is then
            // swallowed. Testing for 0 alone would not do, because ordinary characters also have
            // code 0 and must reach the box.
            return code == 0 && (enter || key == Qt::Key_Down || key == Qt::Key_Up);
        }
        if (userBox) {
            if (!enter) return false;
            focusNextChild();
            return true;
        }
        if (watched == cboFamily || watched == cboMotor || watched == cboUser)
            return !(key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter);
        return key != Qt::Key_Tab && key != Qt::Key_Backtab;  // display-only boxes
    }
    return kit::Screen::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// MotorConfig

namespace MotorConfig {

// Hands out a reference to a single stored function, so the program can set it and
// ShowPresentMotor can call it. While it is empty, no menu item counts as checked.
std::function<int()>& checkedMotorMenuItem() {
    static std::function<int()> hook;
    return hook;
}

// Puts together the label of the connected drive from its feedback type, continuous current and
// bus voltage. Off-line and demo mode have no drive to ask and show fixed texts.
void ShowDriveType(frmMotrCfg3& s) {
    auto& g = globals();
    if (g.gCommMode == kOffLine) {
        s.lblAmp->setText(QStringLiteral("VE03 @160 volts (Local)"));
        return;
    }
    if (g.gCommMode == kDemo) {
        s.lblAmp->setText(QStringLiteral("VE03 @160 volts (Demo)"));
        return;
    }
    if (g.gCommMode != kOnLine) return;
    const char* letter = g.gFeedbackType == 0 ? "R" : g.gFeedbackType == 1 ? "E" : g.gFeedbackType == 2 ? "B" : "?";
    std::string dicont, vbus;
    int16_t err = 0;
    CommLibrary::GetValue("DICONT", dicont, err, int16_t{0});
    // A reply that is no number shows as a failed read's empty text does.
    if (err != 0 || !CommReplies::ParseVariableValue(dicont)) dicont.clear();
    CommLibrary::GetValue("VBUS", vbus, err, int16_t{0});
    if (err != 0 || !CommReplies::ParseVariableValue(vbus)) vbus.clear();
    // DICONT counts tenths of an ampere, and two digits are shown: with feedback type 1, a DICONT
    // of 60 and a VBUS of 320, the label reads "VE06 @320 volts". An emptied reply counts as 0 and
    // gives "00".
    const std::string amps = vbrt::Format(vbrt::Val(dicont) / 10.0, "00");
    s.lblAmp->setText(q(std::string("V") + letter + amps + " @" + vbus + " volts"));
}

// Shows the name of the motor in the drive and, when on-line, brings the matching feedback page to
// the front on both motor pages. In off-line and demo mode the name comes from the checked menu
// item instead.
void ShowPresentMotor(frmMotrCfg3& s) {
    auto& g = globals();
    if (g.gCommMode == kOffLine || g.gCommMode == kDemo) {
        const int item = checkedMotorMenuItem() ? checkedMotorMenuItem()() : -1;
        if (item >= 0 && item <= 7) s.lblMotor->setText(QString::fromLatin1(kMotorMenuTexts[item]));
        // The suffix is added to whatever the label holds by now: the menu item's name if there
        // was one in range, otherwise the text it had before.
        s.lblMotor->setText(s.lblMotor->text() +
                            (g.gCommMode == kOffLine ? QStringLiteral(" (Local)") : QStringLiteral(" (Demo)")));
        return;
    }
    if (g.gCommMode != kOnLine) return;
    std::string reply;
    int16_t err = 0;
    if (g.gControllerType == 1 || g.gControllerType == 2)
        TD3Routines::GetSercosMotorName(err, reply);
    else
        CommLibrary::GetValue("MOTOR", reply, err, int16_t{0});
    if (err != 0) s.lblMotor->setText(QStringLiteral("N/A"));
    else if (reply.size() < 2) s.lblMotor->setText(QStringLiteral("<None>"));
    else s.lblMotor->setText(q(reply.substr(1)));
    // Feedback type 0 is shown on the resolver page and every other type on the encoder page.
    const int page = g.gFeedbackType != 0 ? 1 : 0;
    s.tbpMFeed->setActivePage(page);
    s.tbpUMFeed->setActivePage(page);
}

// Switches the texts that differ between linear and rotary motors. The rotary ones come from
// mGridRows and the linear ones are fixed here, so the table itself stays rotary and the grid can
// be switched back at any time.
void SetMotorGridUnits(frmMotrCfg3& s) {
    const bool linear = s.optMotorType(kLinear).value();
    auto set = [&](int row, int column, const char* linearText, const std::string& rotary) {
        s.flxMotor->setTextMatrix(row, column, linear ? QString::fromLatin1(linearText) : q(rotary));
    };
    set(4, 2, "mm/sec", s.mGridRows[4].RowUnit);
    set(5, 2, "Vpeak/m/sec, L-L", s.mGridRows[5].RowUnit);
    set(7, 0, "Mass ", s.mGridRows[7].RowCaption);
    set(7, 2, "grams", s.mGridRows[7].RowUnit);
    s.setEncResToolTip(*s.txtEncRes, linear);
}

void SetUserGridUnits(frmMotrCfg3& s) {
    const bool linear = s.optUMotorType(kLinear).value();
    // Takes mGridRows entry numbers, like its counterpart for the database grid, and subtracts 1
    // for the user grid's row: entry 7, the inertia or mass, is row 6.
    auto set = [&](int entry, int column, const char* linearText, const std::string& rotary) {
        s.flxUMotor->setTextMatrix(entry - 1, column, linear ? QString::fromLatin1(linearText) : q(rotary));
    };
    set(4, 2, "mm/sec", s.mGridRows[4].RowUnit);
    set(5, 2, "Vpeak/m/sec, L-L", s.mGridRows[5].RowUnit);
    set(7, 0, "Mass ", s.mGridRows[7].RowCaption);
    set(7, 2, "grams", s.mGridRows[7].RowUnit);
    s.setEncResToolTip(*s.txtUEncRes, linear);
    s.flxUMotor->redraw();
}

} // namespace MotorConfig

} // namespace tunedeck::configurator
