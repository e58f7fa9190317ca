/*
 * Two dialogs of the terminal that hand their results back through the shared globals. frmFind
 * edits the search text in gFindText and reports a cancel in gFindCancelled, which it clears on
 * loading. frmFKeySet2 edits two sets of twelve function keys, showing one set at a time; it works
 * on private copies that are filled on loading and written back by OK, so a cancel needs no
 * undoing. Text is held as CP1252 bytes in the globals and converted to and from Qt strings at the
 * controls.
 */
#include "terminal/dialogs.h"

#include "comm/globals.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/uiform.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QEvent>
#include <QKeyEvent>

namespace tunedeck::configurator {

namespace {

QString toQt(const std::string& bytes) { return QString::fromUtf8(vbrt::Cp1252ToUtf8(bytes)); }
std::string fromQt(const QString& s) { return vbrt::Utf8ToCp1252(s.toUtf8().toStdString()); }

} // namespace

// ---- frmFind ----

frmFind::frmFind(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    // The controls exist from this call on, so the width, the connections and the event filter
    // have to come after it.
    setupUi(this);
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    txtFind->setMinimumWidth(kit::twipsToPixelsX(3855));
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    // Blanks count as text: the button follows every change of the box.
    connect(txtFind, &QLineEdit::textChanged, this, [this](const QString& t) { cmdOK->setEnabled(!t.isEmpty()); });
    // The filter sees Enter and Escape before the line edit does, which lets eventFilter close the
    // dialog from the keyboard.
    txtFind->installEventFilter(this);
}

void frmFind::Form_Load() {
    kit::SetFormFonts(*this);
    kit::setMousePointer(kit::MousePointer::Default);
    // Cleared at each load, so a cancel from an earlier use can't be taken for one now.
    ctx_.g.gFindCancelled = 0;
    txtFind->setText(toQt(ctx_.g.gFindText));
    // Set by hand as well, because textChanged is not emitted when the stored text equals what the
    // box already holds, such as an empty text in a new box.
    cmdOK->setEnabled(!txtFind->text().isEmpty());
}

void frmFind::Form_Activate() { txtFind->setFocus(); }

// The text is kept trimmed and in upper case: "  Vbus " is stored as "VBUS" and is shown in that
// form the next time the dialog opens.
void frmFind::store() { ctx_.g.gFindText = vbrt::UCase(vbrt::Trim(fromQt(txtFind->text()))); }

void frmFind::cmdOK_Click() {
    store();
    unload();
}

void frmFind::cmdCancel_Click() {
    // A cancelled search still remembers what was typed, for the next time the dialog opens;
    // gFindCancelled is what tells the opener not to search.
    store();
    ctx_.g.gFindCancelled = 1;
    unload();
}

bool frmFind::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtFind && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            store();
            unload();
            // True ends the key's handling here, after unload(); other events go on to the base
            // class.
            return true;
        }
        if (k->key() == Qt::Key_Escape) {
            unload();
            return true;
        }
    }
    return kit::Screen::eventFilter(watched, event);
}

// ---- frmFKeySet2 ----

const char* const frmFKeySet2::kHelpText =
    "Note: The \"|\" (vertical bar) in the Data string is equal to a <cr> (Carriage Return) or <Enter>.\r"
    "\r"
    "Example: Setting \"Fx Data\" = \"VER|\" will send the Version command (VER) and a <cr> to the drive.\r"
    "\r"
    "Example: Setting \"Fx Data\" = \"VER\" will only send the Version command (VER) to the drive.  The user "
    "must press <Enter> for it to be accepted by the drive.\r"
    "\r"
    "o Setting \"Fx Data\" = \"FINDNEW\" will execute: \"Edit-&Find...\".\r"
    "o Setting \"Fx Data\" = \"FINDAGAIN\" will execute: \"Edit-Find &Again\".\r"
    "\r"
    "o Setting \"Fx Data\" = \"LASTCMND\" will execute: Recall the Last Command from the buffer.\r"
    "o Setting \"Fx Data\" = \"LASTCMNDCR\" will execute: Recall and Execute the Last Command.\r"
    "\r"
    "o Setting \"Fx Data\" = \"SHOWNORMAL\" will execute: \"Data-&Normal\".\r"
    "o Setting \"Fx Data\" = \"SHOWASCII\" will execute: \"Data-&Ascii\".\r"
    "o Setting \"Fx Data\" = \"SHOWHEX\" will execute: \"Data-&Hex\".\r"
    "o Setting \"Fx Data\" = \"SHOWDECIMAL\" will execute: \"Data-&Decimal\".\r"
    "\r"
    "o Setting \"Fx Data\" = \"SHOWSPACE\" will execute: \"Data-&Show Space\".\r"
    "o Setting \"Fx Data\" = \"SHOWCRLF\" will execute: \"Data-&Force <cr><lf>\".\r"
    "\r"
    "     ( where \"Fx\" = F1 to F12 )\r"
    "\r";

// The controls must exist before the arrays are bound to them, and optSet must be bound before its
// Click handler is set.
frmFKeySet2::frmFKeySet2(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, QStringLiteral("txtFKey"), txtFKey);
    kit::bindArray(*this, QStringLiteral("txtFKeyDef"), txtFKeyDef);
    kit::bindArray(*this, QStringLiteral("optSet"), optSet);
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) &
                   ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    optSet.Click = [this](int i) { optSet_Click(i); };
    connect(cmdHelp, &QPushButton::clicked, this, [this] { cmdHelp_Click(); });
    connect(cmdFKeyCancel, &QPushButton::clicked, this, [this] { cmdFKeyCancel_Click(); });
    connect(cmdFKeyOK, &QPushButton::clicked, this, [this] { cmdFKeyOK_Click(); });
}

void frmFKeySet2::Form_Load() {
    kit::SetFormFonts(*this);
    // Both sets are copied, not just the one shown, because the user can move between them before
    // pressing OK.
    workText_ = ctx_.g.gFKeyText;
    workLabel_ = ctx_.g.gFKeyLabel;
    {
        // Selecting the option button can raise optSet_Click, which would store the still unfilled
        // rows over the copies. The guard makes that handler return, and its value is put back at
        // the end of the block.
        kit::ChangeGuard<bool> loading(loading_, true);
        optSet(initialSet_ == 2 ? 1 : 0).setValue(true);
    }
    shownSet_ = initialSet_ == 2 ? 2 : 1;
    showRows(shownSet_);
    // Rows 11 and 12 always offer the recall keys.
    txtFKey[10]->setText(QStringLiteral("LASTCMND"));
    txtFKeyDef[10]->setText(QStringLiteral("N/A"));
    txtFKey[11]->setText(QStringLiteral("LASTCMNDCR"));
    txtFKeyDef[11]->setText(QStringLiteral("N/A"));
    kit::setMousePointer(kit::MousePointer::Default);
}

// Row i of set 1 is element i and row i of set 2 is element 12 + i, so row 3 of set 2 is element
// 15 and the last one used is 24. Element 0 is not touched, which is why both arrays need at least
// 25 elements.
void frmFKeySet2::storeRows(int set) {
    const int s = set == 2 ? 1 : 0;
    for (int i = 1; i <= 12; ++i) {
        const size_t e = static_cast<size_t>(12 * s + i);
        workText_[e] = fromQt(txtFKey[static_cast<size_t>(i - 1)]->text());
        workLabel_[e] = fromQt(txtFKeyDef[static_cast<size_t>(i - 1)]->text());
        // A key with no data or no label gets its plain name as caption. The number is the row,
        // not the element: element 15 becomes "F3".
        if (workText_[e].empty() || workLabel_[e].empty()) workLabel_[e] = "F" + std::to_string(i);
    }
}

// The reverse of storeRows, with the same numbering. It overwrites what the boxes hold, so edits
// must have been stored before it is called.
void frmFKeySet2::showRows(int set) {
    const int s = set == 2 ? 1 : 0;
    for (int i = 1; i <= 12; ++i) {
        const size_t e = static_cast<size_t>(12 * s + i);
        txtFKey[static_cast<size_t>(i - 1)]->setText(toQt(workText_[e]));
        txtFKeyDef[static_cast<size_t>(i - 1)]->setText(toQt(workLabel_[e]));
    }
}

void frmFKeySet2::optSet_Click(int index) {
    if (loading_) return;
    const int chosen = index + 1;
    if (chosen == shownSet_) return;
    // The visible rows go back to the set they belong to before shownSet_ changes; the other order
    // would write one set's edits over the other.
    storeRows(shownSet_);
    shownSet_ = chosen;
    showRows(shownSet_);
}

void frmFKeySet2::cmdFKeyOK_Click() {
    // Edits in the visible rows are not in the copies yet. The hidden set was stored when the user
    // switched away from it, so this one call completes both.
    storeRows(shownSet_);
    ctx_.g.gFKeyText = workText_;
    ctx_.g.gFKeyLabel = workLabel_;
    unload();
}

// The edits are in the boxes and the private copies, so closing without a write leaves the globals
// as they were.
void frmFKeySet2::cmdFKeyCancel_Click() { unload(); }

void frmFKeySet2::cmdHelp_Click() {
    dialogs::MessageBoxRequest r;
    r.title = "Function Key Definition Help";
    r.text = kHelpText;
    r.icon = dialogs::Icon::Information;
    dialogs::messageBox(r);
}

void ShowFKeySet2(ScreenContext& context, QWidget* owner, int keySet) {
    frmFKeySet2 d(context, owner);
    // Has to precede showScreen, because Form_Load reads the initial set to choose the option
    // button and the rows.
    d.setInitialSet(keySet);
    showScreen(d, kNoPagePreset);
}

} // namespace tunedeck::configurator
