/*
 * Runs the editor screen: it loads, edits, saves, prints and searches a text of drive variables
 * and commands, and exchanges that text with the drive. The text has two forms, CR LF bytes in
 * code page 1252 for files and transfers and plain lines in the box; text() and setText() convert
 * between them. Buttons and menu items lead to the same handlers, and transfers go through
 * te::EditorTransfer, which reports back through the callbacks from ui(). Form_Load fills the box
 * from ctx_.g.gEditorText and Form_Unload puts it back there. The flags mSettingControls, mRunning
 * and mClosing keep polling, transmitting and option clicks out of each other's way.
 */
#include "terminal/frmEditor.h"

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/vqapi.h"
#include "loopkit/loop_commands.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/text.h"
#include "kit/uiform.h"
#include "screens/help.h"
#include "terminal/editor_files.h"

#include <platform/dialogs.h>
#include <platform/vbrt.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QTextCursor>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace tunedeck::configurator::terminal_editor {

namespace dlg = tunedeck::dialogs;
namespace vb = tunedeck::vbrt;
namespace te = tunedeck::terminal;

namespace {
// Last argument of the CommLibrary calls: value reads here pass kNoBox, so the caller deals with a
// failure, and commands pass kShowBox.
constexpr int16_t kShowBox = 1;
constexpr int16_t kNoBox = 0;

dlg::Result ask(const std::string& text, const std::string& title, dlg::Buttons buttons,
                dlg::Icon icon) {
    dlg::MessageBoxRequest r;
    r.text = text;
    r.title = title;
    r.buttons = buttons;
    r.icon = icon;
    return dlg::messageBox(r);
}

// Use the reply only when this returns true, that is when err is still 0 after the call.
bool readValue(const char* name, std::string& reply) {
    int16_t err = 0;
    std::string n = name;
    CommLibrary::GetValue(n, reply, err, kNoBox);
    return err == 0;
}

// Returns the error number, 0 for success. The command is taken by value because SendCommand is
// handed a named string, not a literal.
int16_t sendCommand(std::string command) {
    int16_t err = 0;
    CommLibrary::SendCommand(command, err, kShowBox);
    return err;
}

// Watches the user's input while a transmit runs. The run takes no user input (the
// communication waits leave it queued, or hold it and hand it on when they end); between its
// lines the run looks here: the input waiting meanwhile is delivered, an Esc among it is taken
// as the wish to abort, and every other input (menu shortcuts too) is held until the run ends,
// so no command starts inside the run. A press on the screen's Stop button aborts the run too
// (the click itself is held like any other and stops the drive after the run). A box the run
// shows (a question, #PAUSE, an error) is not under the hold: its keys and clicks, Esc
// included, answer it.
class RunKeys : public QObject {
public:
    // Installed on the application object, the filter sees events before their targets and before
    // filters set on single objects, such as the one on txtEdit.
    explicit RunKeys(QObject* stop = nullptr) : stop_(stop) { QCoreApplication::instance()->installEventFilter(this); }
    ~RunKeys() override {
        // The filter goes first, so the held events cannot be caught a second time. They are then
        // posted in the order they arrived; release() hands each one to Qt's queue, which deletes
        // it after delivery. An event whose target was destroyed during the run is dropped.
        QCoreApplication::instance()->removeEventFilter(this);
        for (auto& [target, event] : held_)
            if (target) QCoreApplication::postEvent(target, event.release());
    }
    // True once Esc was pressed during the run.
    bool escapePressed() {
        // Delivering the waiting events runs eventFilter below, so the flag is current when it is
        // returned. It is not reset: after one Esc, later calls return true as well.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return escape_;
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // A widget or window outside the hold belongs to a box the run shows, so its keys go
            // through untouched. This test must come before the Esc test, or an Esc meant for the
            // box would abort the run.
            if ((target->isWidgetType() || target->isWindowType()) && !under_.holds(target)) return false;
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                // Only the press sets the flag, but press and release are both swallowed and
                // neither is put into held_. Replayed after the run, the Esc would reach txtEdit,
                // whose filter closes the screen on it.
                if (event->type() == QEvent::KeyPress) escape_ = true;
                return true;
            }
            [[fallthrough]];
        case QEvent::MouseButtonPress:
            if (stop_ && target == stop_) escape_ = true;
            [[fallthrough]];
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            // Input to an object that is neither widget nor window passes on. Esc does not get
            // this far; it was taken above for such objects too.
            if (!target->isWidgetType() && !target->isWindowType()) return false;
            if (!under_.holds(target)) return false;
            // Qt owns the event and it ends with this delivery, so a clone is kept. Returning true
            // stops the original here.
            held_.emplace_back(QPointer<QObject>(target), std::unique_ptr<QEvent>(event->clone()));
            return true;
        case QEvent::Shortcut:
            // A menu item's shortcut goes to its action (a box's own shortcuts to the box).
            if ((target->isWidgetType() || target->isWindowType()) && !under_.holds(target)) return false;
            // Unlike the input cases above, a target that is neither widget nor window is held
            // too, because a QAction is exactly that.
            held_.emplace_back(QPointer<QObject>(target), std::unique_ptr<QEvent>(event->clone()));
            return true;
        default:
            return false;
        }
    }

private:
    // Becomes null if the button is destroyed; the filter then no longer compares targets with it.
    QPointer<QObject> stop_;
    kit::WindowsUnderHold under_;
    bool escape_ = false;
    // Held events in order of arrival. The list owns them until the destructor posts them, and a
    // target destroyed meanwhile reads as null.
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

// The editor's bytes hold CR LF line ends; the box holds lines.
QString toBox(const std::string& bytes) {
    // "A\r\nB" becomes "A\nB", so each line end takes one position in the box where the bytes have
    // two.
    return kit::fromCp1252(vb::Replace(bytes, "\r\n", "\n"));
}
}  // namespace

// setupUi creates the controls, so it must run before anything that names one. The arrays are
// bound next, because the connections below walk pbtFile and set the Click callbacks of the two
// option arrays.
frmEditor::frmEditor(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "pbtFile", pbtFile);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    munFind->menuAction()->setVisible(false);
    fra3DProgress->setVisible(false);
    txtEdit->setFont(QFont(QStringLiteral("Arial"), 12));
    // Lets eventFilter see the box's keys before the box does, for Esc, Enter and Paste.
    txtEdit->installEventFilter(this);

    // The init capture i = i makes a plain variable of the structured binding, which a lambda
    // could not capture directly before C++20.
    for (const auto& [i, button] : pbtFile)
        connect(button, &QPushButton::clicked, this, [this, i = i] { pbtFile_Click(i); });
    // Only element 6 of pbtPalm is used, so it is looked up by its array name instead of binding a
    // whole array.
    auto* palm = kit::formControl<QPushButton>(*this, kit::arrayName(QStringLiteral("pbtPalm"), 6));
    connect(palm, &QPushButton::clicked, this, [this] { pbtPalm_Click(6); });
    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    connect(pbtEds, &QPushButton::clicked, this, [this] { pbtEds_Click(); });
    connect(pbtTerminal, &QPushButton::clicked, this, [this] { pbtTerminal_Click(); });
    connect(pbtStop, &QPushButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtExit, &QPushButton::clicked, this, [this] { pbtExit_Click(); });

    // The screen is the context object of each connection, so the connections end with it. The
    // first four items reuse the button indexes 0 to 3 and so also return the focus to the box.
    auto on = [this](QAction* a, auto f) { connect(a, &QAction::triggered, this, f); };
    on(mnuOpen, [this] { pbtFile_Click(0); });
    on(mnuSave, [this] { pbtFile_Click(1); });
    on(mnuReceive, [this] { pbtFile_Click(2); });
    on(mnuTransmit, [this] { pbtFile_Click(3); });
    on(mnuLoadEE, [this] { mnuLoadEE_Click(); });
    on(mnuSaveEE, [this] { mnuSaveEE_Click(); });
    on(mnuResetVars, [this] { mnuResetVars_Click(); });
    on(mnuPrint, [this] { mnuPrint_Click(); });
    on(mnuPrintSetup, [this] { mnuPrintSetup_Click(); });
    on(mnuExit, [this] { pbtExit_Click(); });
    on(mnuCut, [this] { mnuCut_Click(); });
    on(mnuCopy, [this] { mnuCopy_Click(); });
    on(mnuPaste, [this] { mnuPaste_Click(); });
    on(mnuClear, [this] { mnuClear_Click(); });
    // The hidden Find menu carries the same two commands as the Edit menu.
    on(mnuFind, [this] { mnuFind_Click(); });
    on(mnuFindAgain, [this] { mnuFindAgain_Click(); });
    on(munFindFind, [this] { mnuFind_Click(); });
    on(munFindAgain, [this] { mnuFindAgain_Click(); });
    on(mnuHelpScreen, [] { ContextIDs::ShowHelpContext(770); });
    on(mnuHelpContents, [] { ContextIDs::ShowHelpContext(2530); });
    on(mnuHelpCommands, [] { ContextIDs::ShowHelpContext(2550); });
    on(mnuLinCvt, [this] { mnuLinCvt_Click(); });
    on(mnuList, [this] { ReceiveCommandOutput(te::Capture::List); });
    on(mnuMList, [this] { ReceiveCommandOutput(te::Capture::MList); });
    on(mnuGet, [this] { ReceiveCommandOutput(te::Capture::Get); });
    on(mnuGetEds, [this] { pbtEds_Click(); });
    on(mnuAbout, [this] { mnuAbout_Click(); });
    // Cut and Copy are set from the selection each time the menu is about to open, so the
    // selection need not be watched in between.
    connect(mnuEditMenu, &QMenu::aboutToShow, this, [this] {
        const bool selected = txtEdit->textCursor().hasSelection();
        mnuCut->setEnabled(selected);
        mnuCopy->setEnabled(selected);
        mnuPaste->setEnabled(true);
    });
    // The box never holds more than the limit: what goes over it is cut off.
    connect(txtEdit, &QPlainTextEdit::textChanged, this, [this] {
        // The limit counts the CR LF bytes of text(), not box characters: the lines a, b and c
        // take 5 characters in the box but count as 7.
        if (static_cast<int>(text().size()) <= kLimit) return;
        setText(text().substr(0, kLimit));
    });
}

// The bytes as they go to files and to the drive. They are converted anew from the whole box on
// each call, so keep the result when it is needed more than once.
std::string frmEditor::text() const {
    return vb::Replace(kit::toCp1252(txtEdit->toPlainText()), "\n", "\r\n");
}

void frmEditor::setText(const std::string& bytes) {
    // Whatever exceeds kLimit is dropped without a message; callers that want to tell the user
    // must check the size themselves. setPlainText also discards the undo history.
    const std::string cut = bytes.size() > static_cast<std::size_t>(kLimit) ? bytes.substr(0, kLimit) : bytes;
    txtEdit->setPlainText(toBox(cut));
}

// A file chosen in a dialog moves the program's current folder, where the scripts' files lie.
void frmEditor::rememberFolder(const std::string& fileName) {
    const std::string folder = std::filesystem::path(fileName).parent_path().string();
    // A name without a folder part gives an empty path, and the folder remembered before then
    // stays.
    if (!folder.empty()) ctx_.g.gLastFileFolder = folder;
}

bool frmEditor::online() const { return ctx_.g.gCommMode == kOnLine; }

bool frmEditor::suppressed() const {
    // True while an option change comes from the program and not from the user. The click handlers
    // test this first, so showing a state read from the drive does not send it back as a command.
    return mSettingControls != 0 || ctx_.g.gSuppressEvents != 0 || kit::eventsSuppressed();
}

void frmEditor::setCaption() { ctx_.shell.setCaption(*this, " Editor: " + ctx_.g.gEditorDocName); }

void frmEditor::showPanelsForDevice() {
    // The two controls exclude each other: a SERCOS drive gets the system enable panel, any other
    // controller type the Terminal button. Run this again whenever gControllerType may have
    // changed.
    fra3DSysEnable->setVisible(ctx_.g.gControllerType == kSercosDrive);
    pbtTerminal->setVisible(ctx_.g.gControllerType != kSercosDrive);
}

// ---------------------------------------------------------------------------------------
// Life cycle

void frmEditor::Form_Load() {
    // The flags are cleared before anything else, so a screen loaded again starts polling on its
    // first activation and is not taken for one that is closing.
    mActivated = 0;
    mClosing = 0;
    mSettingControls = 0;
    kit::SetFormFonts(*this);
    txtEdit->setFont(QFont(QStringLiteral("Arial"), 12));
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    setCaption();
    showPanelsForDevice();
    const bool eds = ctx_.g.gDeviceNetOption != 0 && online();
    pbtEds->setVisible(eds);
    mnuGetEds->setVisible(eds);
    fra3DProgress->setVisible(false);
    setText(ctx_.g.gEditorText);
    ctx_.shell.setBusy(false);
}

void frmEditor::Form_Activate() {
    // Activation comes again whenever the screen regains the focus; only the first one after
    // Form_Load starts the polling.
    if (mActivated) return;
    mActivated = 1;
    startPolling();
}

void frmEditor::pollPass() {
    // While a transmit runs, mRunning keeps the poll's reads from mixing with the lines being
    // sent. Once closing has begun, nothing is read any more.
    if (mClosing || mRunning || isClosing()) return;
    if (!online()) {
        // Offline the options show the stored state. The guard makes the clicks this raises count
        // as the program's own, so no handler acts on them.
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
        return;
    }
    TD3Routines::ReadEnableState(*this);
}

void frmEditor::setOptEnable(int16_t index) {
    // Without the guard, selecting the option would run optEnable_Click as if the user had chosen
    // it.
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optEnable, index);
}

void frmEditor::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optSysEnable, index);
}

void frmEditor::Form_QueryUnload(int&, int) {
    ctx_.shell.setBusy(true);
    // Stops pollPass from now on; Form_Unload then stores the text and ends the busy state set
    // here.
    mClosing = 1;
}

void frmEditor::Form_Unload(int&) {
    // Kept for the next Form_Load, so edits that were not saved to a file survive closing the
    // screen.
    ctx_.g.gEditorText = text();
    ctx_.shell.setBusy(false);
}

bool frmEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtEdit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // Esc closes the screen. During a transmit it does not get here, since RunKeys takes
            // it at the application first.
            unload();
            return true;
        }
        // Within the last 1000 bytes below the limit, each Enter brings the warning. The key is
        // not consumed: after the box is closed the new line is still inserted.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            static_cast<int>(text().size()) > kLimit - 1000)
            WarnFileTooLarge();
        if (key->matches(QKeySequence::Paste)) {
            // The keyboard paste takes the menu's path so that its size check applies. Returning
            // true keeps the box from pasting a second time.
            mnuPaste_Click();
            return true;
        }
    }
    return kit::Screen::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Size messages

void frmEditor::WarnFileTooLarge() {
    const std::string length = vb::Str(static_cast<double>(text().size()));
    std::string t = "WARNING:  THIS FILE IS BECOMING TOO LARGE\r\rDue to limitations in the Windows "
                    "operating system, TUNEDECK\ris not able to edit files that are larger than" +
                    vb::Str(kLimit) +
                    " kb\rin size.  This file is approaching that limit.\r\rA file can be reduced in "
                    "size without changing its\rfunctionality by reducing the size and number "
                    "of\rcomments and spaces.\r\rThis file is currently" +
                    length + " bytes in size.";
    // setText keeps at most kLimit bytes, so a text this close to the limit may be the rest of a
    // longer one.
    if (static_cast<int>(text().size()) >= kLimit - 1) t += "\r\rSome of this file may have been truncated.";
    ask(t, "File Too Large", dlg::Buttons::OK, dlg::Icon::None);
}

// Only gives the message. Callers show it before they have changed the box or written a file,
// which is what its last sentence promises.
void frmEditor::ReportFileTooLarge() {
    ask("ERROR:  THIS FILE IS TOO LARGE TO LOAD\r\rDue to limitations in the Windows operating "
        "system, TUNEDECK\ris not able to load files that are larger than" +
            vb::Str(kLimit) +
            " kb\rin size.  Please use a text editor, such as Windows\rNotepad, to edit this file "
            "and reduce it in size before\rtrying to load it.\r\rA file can be reduced in size "
            "without changing its\rfunctionality by reducing the size and number of\rcomments and "
            "spaces.\r\rThe load operation will now be terminated without\roverwriting the editor "
            "space.",
        "File Too Large", dlg::Buttons::OK, dlg::Icon::None);
}

// ---------------------------------------------------------------------------------------
// File buttons

void frmEditor::pbtFile_Click(int index) {
    // The index is the button's place in the pbtFile array; the menu items for open, save, receive
    // and transmit pass 0 to 3. An unknown index only returns the focus to the box.
    switch (index) {
    case 0: loadFile(); break;
    case 1: saveFile(); break;
    case 2: receive(); break;
    case 3: transmit(); break;
    case 4: clearEditor(); break;
    case 5: mnuPrint_Click(); break;
    case 6: mnuPrintSetup_Click(); break;
    case 7: TD3Routines::SaveToDrive(); break;
    default: break;
    }
    txtEdit->setFocus();
}

void frmEditor::loadFile() {
    auto& g = ctx_.g;
    dlg::FileDialogRequest r;
    r.kind = dlg::FileDialogKind::Open;
    r.fileName = g.gParamFileName;
    r.filter = g.gProductName + " Files|*.VLV|All Files|*.*";
    const auto chosen = dlg::fileDialog(r);
    if (!chosen.ok) return;
    rememberFolder(chosen.fileName);
    // Only a read error goes round again, and only if the user answers OK. A file that is too
    // large or no text ends the load at once with box, names and caption unchanged.
    for (;;) {
        const te::LoadResult l = te::loadVariableFile(chosen.fileName);
        if (l.outcome == te::LoadOutcome::TooLarge) {
            ReportFileTooLarge();
            return;
        }
        if (l.outcome == te::LoadOutcome::NotText) {
            ask(te::notTextMessage(chosen.fileName), "Open File", dlg::Buttons::OK, dlg::Icon::Exclamation);
            return;
        }
        if (l.outcome == te::LoadOutcome::Loaded) {
            // The names change only once the file was read.
            g.gParamFileName = chosen.fileName;
            g.gEditorDocName = chosen.fileName;
            setCaption();
            g.gEditorText = l.text;
            setText(g.gEditorText);
            return;
        }
        if (ask("Error opening the file: " + chosen.fileName + "\r" + te::errorText(l.error) + "\rTry Again?",
                "Open File", dlg::Buttons::OKCancel, dlg::Icon::Question) != dlg::Result::OK)
            return;
    }
}

void frmEditor::saveFile() {
    auto& g = ctx_.g;
    // Taken before the dialog opens; this same text is what gets written below.
    g.gEditorText = text();
    dlg::FileDialogRequest r;
    r.kind = dlg::FileDialogKind::Save;
    r.fileName = g.gParamFileName;
    r.filter = g.gProductName + " Files|*.VLV|EDS Files|*.EDS|All Files|*.*";
    // Counts the filters above from 1: 1 is the product's VLV files, 2 the EDS files. receive()
    // sets 1 and pbtEds_Click sets 2, so the dialog offers the type that fits the text last
    // fetched.
    r.filterIndex = cmDialogFilter;
    r.overwritePrompt = true;
    r.hideReadOnly = true;
    r.pathMustExist = true;
    const auto chosen = dlg::fileDialog(r);
    if (!chosen.ok) return;
    rememberFolder(chosen.fileName);
    if (chosen.filterIndex > 0) cmDialogFilter = chosen.filterIndex;
    g.gParamFileName = te::rememberedName(chosen.fileName);
    g.gEditorDocName = chosen.fileName;
    setCaption();
    // Built once before the loop, so each retry writes the same bytes.
    const std::string bytes = te::variableFileBytes(g.gEditorText);
    for (;;) {
        // writeWhole fills this with the step that failed, and the question below names that step
        // together with the file.
        files::WriteStep failed{};
        const std::error_code e = te::writeWhole(chosen.fileName, bytes, failed);
        if (!e) return;
        if (ask(files::failedStepText(failed) + chosen.fileName + "\r" + te::errorText(e) + "\rTry Again?",
                "Save File Disk Error", dlg::Buttons::OKCancel, dlg::Icon::Question) != dlg::Result::OK)
            return;
    }
}

// Gives the transfer code its access to the screen as callbacks. They capture this, so the
// returned object must not outlive the screen. escapePressed is left unset here; transmit adds it.
te::EditorUi frmEditor::ui() {
    te::EditorUi u;
    u.setBusy = [this](bool b) { ctx_.shell.setBusy(b); };
    u.spinBusy = [] { kit::SpinBusyCursor(); };
    u.focusEditor = [this] { txtEdit->setFocus(); };
    u.showProgress = [this](bool s) {
        fra3DProgress->setVisible(s);
        // repaint draws at once, where update would wait for the event loop, which a running
        // transfer may not reach for a while.
        if (s) fra3DProgress->repaint();
    };
    u.setProgress = [this](double f, const std::string& label) {
        // The fraction is limited to 0 to 1 before scaling: with a maximum of 100, 0.25 gives 25
        // and 1.3 gives 100.
        shpTotal->setValue(static_cast<int>(std::clamp(f, 0.0, 1.0) * shpTotal->maximum()));
        lblProgress->setText(QString::fromStdString(label));
    };
    return u;
}

void frmEditor::receive() {
    if (!online()) return;
    cmDialogFilter = 1;
    te::EditorTransfer t(ctx_.g, ui());
    // An empty result leaves the text, the document name and the caption as they were.
    if (auto got = t.receive()) {
        setText(got->text);
        ctx_.g.gEditorDocName = "from " + ctx_.g.gProductName;
        setCaption();
    }
}

void frmEditor::ReceiveCommandOutput(te::Capture what) {
    if (!online()) return;
    te::EditorTransfer t(ctx_.g, ui());
    // As in receive(), the box is replaced only when the capture returned something.
    if (auto got = t.capture(what)) {
        setText(got->text);
        ctx_.g.gEditorDocName = "from Amplifier";
        setCaption();
    }
}

void frmEditor::pbtEds_Click() {
    ReceiveCommandOutput(te::Capture::Eds);
    // Makes the next save offer the EDS filter.
    cmDialogFilter = 2;
}

void frmEditor::transmit() {
    // The order of these locals matters, as they are destroyed in reverse. The transfer and its
    // callbacks go before keys, to which one callback holds a reference. Then keys posts the held
    // input, and mRunning is restored last; posted events wait for the event loop, so they are
    // handled after the run has ended.
    kit::ChangeGuard<int16_t> running(mRunning);
    RunKeys keys(pbtStop);
    te::EditorUi u = ui();
    u.escapePressed = [&keys] { return keys.escapePressed(); };
    te::EditorTransfer t(ctx_.g, u, currentFolder(ctx_.g));
    t.transmit(text());
}

void frmEditor::clearEditor() {
    if (ask("Do you want to clear the Editor?", "Clear Editor", dlg::Buttons::YesNo, dlg::Icon::Question) ==
        dlg::Result::Yes)
        txtEdit->clear();
}

// Turns a variable file into a CDI file without passing it through the box. Both names are asked
// for first, so cancelling either dialog leaves everything unchanged.
void frmEditor::pbtPalm_Click(int) {
    auto& g = ctx_.g;
    dlg::FileDialogRequest src;
    src.kind = dlg::FileDialogKind::Open;
    src.fileName = g.gParamFileName;
    src.filter = g.gProductName + " Files|*.VLV|All Files|*.*";
    const auto source = dlg::fileDialog(src);
    if (!source.ok) return;
    dlg::FileDialogRequest dst;
    dst.kind = dlg::FileDialogKind::Save;
    dst.fileName = te::cdiTargetName(source.fileName);
    dst.filter = g.gProductName + " Files|*.CDI|All Files|*.*";
    dst.overwritePrompt = true;
    dst.hideReadOnly = true;
    dst.pathMustExist = true;
    const auto target = dlg::fileDialog(dst);
    if (!target.ok) return;
    // The folder of the target is remembered, not that of the source.
    rememberFolder(target.fileName);
    g.gParamFileName = source.fileName;
    g.gEditorDocName = source.fileName;
    setCaption();
    // Each round reads the source again, also after a failed write, so a retry exports the file as
    // it is then on disk.
    for (;;) {
        const te::LoadResult l = te::loadVariableFile(source.fileName);
        if (l.outcome == te::LoadOutcome::TooLarge) {
            // Refused before anything is written.
            ReportFileTooLarge();
            break;
        }
        if (l.outcome == te::LoadOutcome::NotText) {
            ask(te::notTextMessage(source.fileName), "Open File", dlg::Buttons::OK, dlg::Icon::Exclamation);
            break;
        }
        if (l.outcome == te::LoadOutcome::Loaded) {
            // The target that cannot be written is named, not the source that was read.
            files::WriteStep failed{};
            const std::error_code e = te::writeWhole(target.fileName, te::cdiExport(l.text), failed);
            if (!e) break;
            if (ask(files::failedStepText(failed) + target.fileName + "\r" + te::errorText(e) + "\rTry Again?",
                    "Save File Disk Error", dlg::Buttons::OKCancel, dlg::Icon::Question) != dlg::Result::OK)
                break;
            continue;
        }
        if (ask("Error opening the file: " + source.fileName + "\r" + te::errorText(l.error) + "\rTry Again?",
                "Open File", dlg::Buttons::OKCancel, dlg::Icon::Question) != dlg::Result::OK)
            break;
    }
    // The box keeps what the user typed.
    txtEdit->setFocus();
}

// ---------------------------------------------------------------------------------------
// Edit menu

void frmEditor::mnuCut_Click() {
    QTextCursor c = txtEdit->textCursor();
    if (!c.hasSelection()) return;
    QApplication::clipboard()->clear();
    // Qt marks line breaks in selectedText with U+2029. They become plain line feeds here so that
    // other programs receive ordinary lines.
    QApplication::clipboard()->setText(c.selectedText().replace(QChar(0x2029), QLatin1Char('\n')));
    // The cursor is a copy, but the removal changes the shared document, and the box's own cursor
    // follows.
    c.removeSelectedText();
}

void frmEditor::mnuCopy_Click() {
    QTextCursor c = txtEdit->textCursor();
    if (!c.hasSelection()) return;
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(c.selectedText().replace(QChar(0x2029), QLatin1Char('\n')));
}

void frmEditor::mnuPaste_Click() {
    std::string clip = kit::toCp1252(QApplication::clipboard()->text());
    // Collapsing to LF first keeps existing CR LF pairs intact: "a\r\nb\nc" becomes "a\r\nb\r\nc".
    // A direct replacement would turn the first pair into "\r\r\n" and spoil the count.
    clip = vb::Replace(vb::Replace(clip, "\r\n", "\n"), "\n", "\r\n");
    // Checked before inserting, because otherwise the textChanged handler would silently cut the
    // end of the file to make room.
    if (clip.size() + text().size() > static_cast<std::size_t>(kLimit)) {
        ask("The Paste operation cannot be completed because the resulting data \rwould be too large "
            "to fit in the text editor.",
            "Data too large to fit in editor", dlg::Buttons::OK, dlg::Icon::Exclamation);
        return;
    }
    txtEdit->textCursor().insertText(toBox(clip));
    if (static_cast<int>(text().size()) > kLimit - 1000) WarnFileTooLarge();
}

void frmEditor::mnuClear_Click() { clearEditor(); }

std::string frmEditor::selectedBytes() const {
    // Same form as text(): U+2029 becomes LF, then CR LF, so a printed selection is handled like
    // the whole text.
    QString sel = txtEdit->textCursor().selectedText();
    sel.replace(QChar(0x2029), QLatin1Char('\n'));
    return vb::Replace(kit::toCp1252(sel), "\n", "\r\n");
}

// ---------------------------------------------------------------------------------------
// Find

// Searches the text from `start` (a box position) on, comparing characters exactly: the
// dialog hands the text over upper-cased, so only upper-case occurrences are found.
bool frmEditor::findFrom(int start, const char* title) {
    const QString needle = kit::fromCp1252(ctx_.g.gFindText);
    // The box's plain text is searched, not text(): its line ends take one position, so an index
    // found here is a cursor position as it stands.
    const QString hay = txtEdit->toPlainText();
    // Find Again passes the selection start plus 1, which can lie past the end: with the cursor
    // after 10 characters the start is 11, and the search counts as not found.
    const int at = start <= hay.size() ? static_cast<int>(hay.indexOf(needle, start, Qt::CaseSensitive)) : -1;
    if (at >= 0) {
        QTextCursor c = txtEdit->textCursor();
        // The first call sets the anchor and the second extends the selection over the match. The
        // next Find Again starts from this selection.
        c.setPosition(at);
        c.setPosition(at + static_cast<int>(needle.size()), QTextCursor::KeepAnchor);
        txtEdit->setTextCursor(c);
        return true;
    }
    // mnuFind_Click has set the hourglass, which must not stay while the message is open.
    kit::setMousePointer(kit::MousePointer::Default);
    dlg::beep();
    ask("\"" + ctx_.g.gFindText + "\" was not found.", title, dlg::Buttons::OK, dlg::Icon::Exclamation);
    return false;
}

void frmEditor::mnuFind_Click() {
    auto& g = ctx_.g;
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ctx_.open(this, ids::frmFind, kNoPagePreset, [&] {
        // Starts at the beginning of the selection, so a match already selected is found again.
        // Find Again adds 1 to move on: for "AA" in "AAAA", a match at 0 is followed by the one at
        // 1.
        if (g.gFindCancelled == 0 && !g.gFindText.empty()) findFrom(txtEdit->textCursor().selectionStart(), "Find Text");
        kit::setMousePointer(kit::MousePointer::Default);
        txtEdit->setFocus();
    });
}

void frmEditor::mnuFindAgain_Click() {
    if (ctx_.g.gFindText.empty()) return;
    findFrom(txtEdit->textCursor().selectionStart() + 1, "Find Text Again");
}

// ---------------------------------------------------------------------------------------
// Printing

void frmEditor::mnuPrint_Click() {
    const std::string whole = text();
    if (whole.empty()) {
        ask("The editor is empty.  There is nothing to print.", "Editor Print", dlg::Buttons::OK,
            dlg::Icon::Exclamation);
        return;
    }
    dlg::PrintDialogRequest r;
    r.kind = dlg::PrintDialogKind::Print;
    r.noPageNums = true;
    // Without a selection the dialog's selection choice is turned off; the test below checks this
    // flag again before it prints only the selected part.
    r.noSelection = !txtEdit->textCursor().hasSelection();
    const auto chosen = dlg::printDialog(r);
    if (chosen.ok) {
        const std::string printed = chosen.selection && !r.noSelection ? selectedBytes() : whole;
        // A printer failure ends the command quietly, as a Cancel does.
        ctx_.shell.printLines(te::editorPrintLines(printed));
        kit::setMousePointer(kit::MousePointer::Default);
    }
    txtEdit->setFocus();
}

void frmEditor::mnuPrintSetup_Click() {
    dlg::PrintDialogRequest r;
    r.kind = dlg::PrintDialogKind::PrintSetup;
    dlg::printDialog(r);
}

// ---------------------------------------------------------------------------------------
// EEPROM, reset, help items

void frmEditor::mnuLoadEE_Click() {
    if (ask("Is it OK to load variables from EEPROM to RAM?", "Load Variables", dlg::Buttons::OKCancel,
            dlg::Icon::Question) != dlg::Result::OK)
        return;
    if (!online()) return;
    // After a failed LOAD the serial input is flushed, so that leftovers are not taken for the
    // reply to the next command.
    if (sendCommand("LOAD") != 0) CommLibrary::FlushSerialInput();
}

void frmEditor::mnuSaveEE_Click() {
    if (ask("Would you like to save all variables so they will be used on the next powerup?", "Save Variables",
            dlg::Buttons::OKCancel, dlg::Icon::Question) == dlg::Result::OK)
        TD3Routines::SaveToDrive();
}

void frmEditor::mnuResetVars_Click() {
    if (ask("Are you sure that you want to Reset the System Variables?", "Reset Variables", dlg::Buttons::OKCancel,
            dlg::Icon::Exclamation) != dlg::Result::OK ||
        !online())
        return;
    // The limit check below runs whether or not this command succeeded; it relies only on values
    // read afterwards.
    sendCommand("RSTVAR");
    // A reply that is no number fails its read like any other: the check is skipped.
    std::string cw, ccw, limdis;
    if (!readValue("CWLIM", cw) || !readValue("CCWLIM", ccw)) return;
    const auto cwOn = CommReplies::ParseVariableValue(cw), ccwOn = CommReplies::ParseVariableValue(ccw);
    if (!cwOn || !ccwOn) return;
    // Both rounding to 0 means no limit switch is tripped. Halves go to the even number, so 0.5
    // counts as 0 and 1.5 as 2.
    if (vb::RoundHalfEven(*cwOn) == 0 && vb::RoundHalfEven(*ccwOn) == 0) return;
    // Asks only if LIMDIS reads as exactly 0. An unreadable value gives an empty optional, which
    // also differs from 0.0, so it ends here like a 1 does.
    if (!readValue("LIMDIS", limdis) || CommReplies::ParseVariableValue(limdis) != 0.0) return;
    const auto r = ask("TUNEDECK has detected a tripped Travel Limit switch.\r\rMotion will not be allowed until "
                       "either the Travel Limits switches are cleared or the Travel Limits are disabled "
                       "(LIMDIS=1).\r\rDo you want to DISABLE the Travel Limits?",
                       "Travel Limits", dlg::Buttons::YesNoCancel, dlg::Icon::Exclamation);
    // Cancel sends nothing, while No sends the 0 explicitly.
    if (r == dlg::Result::Yes) sendCommand("LIMDIS=1");
    else if (r == dlg::Result::No) sendCommand("LIMDIS=0");
}

void frmEditor::mnuAbout_Click() {
    ctx_.shell.setBusy(true);
    {
        // The inner block ends the event suppression before the busy state is cleared.
        kit::ChangeGuard<int16_t> suppress(ctx_.g.gSuppressEvents, 1);
        ctx_.open(this, ids::frmAbout);
    }
    ctx_.shell.setBusy(false);
}

void frmEditor::mnuLinCvt_Click() {
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmLinCvt, kNoPagePreset, [&] {
        // Cleared in the callback given to open, not after the call, so the busy state lasts until
        // open runs it.
        ctx_.shell.setBusy(false);
    });
}

// ---------------------------------------------------------------------------------------
// Enable panel, Stop, Terminal, Exit

void frmEditor::optEnable_Click(int index) {
    if (suppressed()) return;
    // A false result leaves the option buttons as they are. After a true one the choice is shown
    // under the guard, so the selection does not run this handler's work again.
    if (!loops::AxisEnableClicked(static_cast<int16_t>(index))) return;
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optEnable, index);
}

void frmEditor::optSysEnable_Click(int index) {
    // Same course as optEnable_Click, for the system enable options.
    if (suppressed()) return;
    if (!loops::SystemEnableClicked(static_cast<int16_t>(index))) return;
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optSysEnable, index);
}

void frmEditor::pbtStop_Click() { loops::StopClicked(); }

void frmEditor::pbtTerminal_Click() {
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        // The drive is identified again before the panels and the caption are renewed, because
        // both are drawn from the shared state in ctx_.g.
        TD3Routines::IdentifyDrive();
        showPanelsForDevice();
        setCaption();
        ctx_.shell.setBusy(false);
    });
}

void frmEditor::pbtExit_Click() { unload(); }

} // namespace tunedeck::configurator::terminal_editor
