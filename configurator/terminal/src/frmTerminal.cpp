#include "terminal/frmTerminal.h"

#include "terminal/dialogs.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/uiform.h"
#include "platform/atomic_file.h"
#include "platform/dialogs.h"
#include "platform/serial.h"
#include "platform/vbrt.h"
#include "screens/frmAbout.h"
#include "screens/help.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <utility>

namespace tunedeck::configurator {

namespace {

namespace dlg = tunedeck::dialogs;
constexpr int kReceiveIntervalMs = 10;
constexpr kit::Bgr kRed = kit::RGB(255, 0, 0);

QString portStatus(int port, int32_t baud) { return QStringLiteral("COM%1 @ %2 baud").arg(port).arg(baud); }
QString lineGoneStatus(int port) { return QStringLiteral("COM%1 Line Gone").arg(port); }

// Holds the program's and the kit's event-suppress flags at `value` for a scope.
class HoldSuppress {
public:
    explicit HoldSuppress(int16_t value) : g_(globals().gSuppressEvents, value), kit_(kit::gSuppressEvents(), value) {}

private:
    kit::ChangeGuard<int16_t> g_;
    kit::ChangeGuard<int16_t> kit_;
};

QString toQt(const std::string& bytes) {
    return QString::fromUtf8(vbrt::Cp1252ToUtf8(bytes));
}
std::string fromQt(const QString& s) { return vbrt::Utf8ToCp1252(s.toUtf8().toStdString()); }

// The box shows a line break (CR LF, or a lone CR or LF) as one character.
QString display(const std::string& bytes, bool afterCr) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            if (i == 0 && afterCr) continue;
            out += '\n';
        } else {
            out += c;
        }
    }
    return toQt(out);
}

} // namespace

// Writes into the box: the bytes and the widget move together.
class frmTerminal::BoxSink : public terminal::TextSink {
public:
    explicit BoxSink(frmTerminal& t) : t_(t) {}
    size_t length() const override { return t_.mText.size(); }
    char lastChar() const override { return t_.mText.back(); }
    void append(const std::string& piece) override { t_.AppendText(piece); }
    void removeLast() override {
        t_.mText.pop_back();
        QTextCursor c(t_.txtTerm->document());
        c.movePosition(QTextCursor::End);
        c.deletePreviousChar();
    }
    void dropFront(size_t count) override {
        t_.mText.erase(0, count);
        t_.renderAll();
    }
    void beep() override { dlg::beep(); }

private:
    frmTerminal& t_;
};

// The terminal's keys are the box's whenever its window has the keyboard and no list is
// open. A list's drop-down is a window of its own that takes the keyboard while it is open;
// once it has closed (a pick, Escape, a click beside it) the platform does not always give
// the keyboard back to the window the list belongs to, nor the window's focus to the box: the
// keys would go to the closed list. So the window takes the keyboard back for the box when
// the device list has closed, and a key that still comes to another control of the window
// (or to the closed list) goes to the box. The list takes no keyboard focus of its own and a
// key left with it while it is closed does not move it: an arrow among the keys typed for the
// drive would switch to another drive. The menu bar keeps the keys of its own keyboard use
// (Alt, F10 and the arrows through the menu titles).
//
// The key that closes the open list (Escape, Return on an entry) is the list's: the list acts
// on it as the key's shortcut check reaches it, and the key's press comes after, to whatever
// has the keyboard then (the box, or still the closed list). That press goes nowhere: an
// escape or a CR sent to the drive would be a key the user never typed for it.
class frmTerminal::KeyKeeper : public QObject {
public:
    explicit KeyKeeper(frmTerminal& t) : QObject(&t), t_(t) { qApp->installEventFilter(this); }

    // A widget of the device list (its drop-down included).
    bool inList(const QObject* o) const {
        for (; o; o = o->parent())
            if (o == t_.cboDevice) return true;
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride &&
            type != QEvent::Hide)
            return false;
        if (!watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (type == QEvent::Hide) {
            // After the list's own handling of its closing (and the platform's), not inside it.
            if (w->isWindow() && inList(w) && t_.isVisible()) QTimer::singleShot(0, &t_, [this] { t_.takeKeys(); });
            return false;
        }
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool listOpen = QApplication::activePopupWidget() != nullptr;
        if (type == QEvent::KeyRelease) {
            if (key == listKey_) listKey_ = 0;
            return false;
        }
        if (type == QEvent::ShortcutOverride && listOpen) {
            if (inList(w)) listKey_ = key;
            return false;
        }
        const int listKey = type == QEvent::KeyPress ? std::exchange(listKey_, 0) : 0;
        if (forwarding_ || listOpen || !t_.isVisible()) return false;
        const bool inBox = w == t_.txtTerm || t_.txtTerm->isAncestorOf(w);
        if (type == QEvent::KeyPress && key == listKey && (inBox || outsideTheBox(w))) return true;
        if (inBox || !outsideTheBox(w)) return false;
        // The shortcut check goes to the box as well as the press (the box takes its function
        // keys and paste before the menus' shortcuts); the press ends there, not passed on
        // from the control it came to.
        if (type == QEvent::KeyPress) t_.txtTerm->setFocus(Qt::OtherFocusReason);
        {
            // A key the box leaves goes on to the box's parents, as any key does, not back to it.
            kit::ChangeGuard<bool> forwarding(forwarding_, true);
            QCoreApplication::sendEvent(t_.txtTerm, event);
        }
        if (type == QEvent::KeyPress) event->accept();
        return true;
    }

    // A control of the window other than the box, or the closed list: a key that reaches it
    // is the box's.
    bool outsideTheBox(QWidget* w) const {
        if (w == t_.txtTerm || t_.txtTerm->isAncestorOf(w) || qobject_cast<QMenuBar*>(w)) return false;
        return w->window() == &t_ || inList(w);
    }

private:
    frmTerminal& t_;
    int listKey_ = 0;  // the key the open list took, until its press or release has come
    bool forwarding_ = false;
};

frmTerminal::frmTerminal(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, QStringLiteral("pbtFK"), pbtFK);
    kit::bindArray(*this, QStringLiteral("lblFK"), lblFK);
    kit::bindArray(*this, QStringLiteral("optSet"), optSet);
    buildMenus();
    txtTerm->installEventFilter(this);
    txtTerm->setTabChangesFocus(false);
    txtTerm->setCenterOnScroll(false);
    poll().setInterval(kReceiveIntervalMs);
    keyKeeper_ = new KeyKeeper(*this);

    cboDevice->Click = [this] { cboDevice_Click(); };
    pbtFK.Click = [this](int i) { pbtFK_Click(i); };
    for (int i = 0; i < 10; ++i)
        connect(&pbtFK(i), &QPushButton::clicked, this, [this, i] { pbtFK_Click(i); });
    optSet.Click = [this](int i) { optSet_Click(i); };
    connect(pbtStop, &QPushButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtExit, &QPushButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtSetDevice, &QPushButton::clicked, this, [this] { pbtSetDevice_Click(); });
    resize(kit::twipsToPixelsX(9720), kit::twipsToPixelsY(7320));
}

frmTerminal::~frmTerminal() = default;

void frmTerminal::buildMenus() {
    menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    layout()->setMenuBar(menuBar);
    auto menu = [this](const char* name, const char* caption) {
        QMenu* m = menuBar->addMenu(QString::fromLatin1(caption));
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };
    auto item = [this](QMenu* m, const char* name, const char* caption, std::function<void()> run,
                       QKeySequence key = {}) {
        QAction* a = m->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
        return a;
    };
    mnuFile = menu("mnuFile", "&File");
    mnuFileSave = item(mnuFile, "mnuFileSave", "&Save...", [this] { mnuFileSave_Click(); });
    mnuFilePrintSetup = item(mnuFile, "mnuFilePrintSetup", "P&rint Setup...", [this] { mnuFilePrintSetup_Click(); });
    mnuFilePrint = item(mnuFile, "mnuFilePrint", "&Print...", [this] { mnuFilePrint_Click(); });
    mnuFIleExit = item(mnuFile, "mnuFIleExit", "&Exit", [this] { pbtExit_Click(); });

    mnuEdit = menu("mnuEdit", "&Edit");
    connect(mnuEdit, &QMenu::aboutToShow, this, [this] { mnuEdit_Click(); });
    // F11 and Ctrl+V reach the box's key handlers (they would otherwise run twice).
    mnuEditLast = item(mnuEdit, "mnuEditLast", "&Last Command", [this] { RecallLastCommand(); }, QKeySequence(Qt::Key_F11));
    mnuEditCut = item(mnuEdit, "mnuEditCut", "&Cut", [this] { mnuEditCut_Click(); }, QKeySequence(Qt::CTRL | Qt::Key_X));
    mnuEditCopy = item(mnuEdit, "mnuEditCopy", "C&opy", [this] { mnuEditCopy_Click(); }, QKeySequence(Qt::CTRL | Qt::Key_C));
    mnuEditPaste = item(mnuEdit, "mnuEditPaste", "&Paste", [this] { mnuEditPaste_Click(); }, QKeySequence(Qt::CTRL | Qt::Key_V));
    mnuEditSelectAll = item(mnuEdit, "mnuEditSelectAll", "Select &All", [this] { mnuEditSelectAll_Click(); });
    mnuEditClearAll = item(mnuEdit, "mnuEditClearAll", "C&lear All", [this] { mnuEditClearAll_Click(); });
    mnuEditFind = item(mnuEdit, "mnuEditFind", "&Find...", [this] { mnuEditFind_Click(); }, QKeySequence(Qt::CTRL | Qt::Key_F));
    mnuEditFindAgain = item(mnuEdit, "mnuEditFindAgain", "Find &Again", [this] { mnuEditFindAgain_Click(); }, QKeySequence(Qt::CTRL | Qt::Key_L));
    mnuEditInsert = item(mnuEdit, "mnuEditInsert", "&Insert Line", [this] { mnuEditInsert_Click(); });

    mnuSettings = menu("mnuSettings", "&Settings");
    mnuSettingsFont = item(mnuSettings, "mnuSettingsFont", "&Font...  (Courier - 10 pt)", [this] { mnuSettingsFont_Click(); });
    mnuSettingsRight = item(mnuSettings, "mnuSettingsRight", "&Right Margin...  (80)", [this] { mnuSettingsRight_Click(); });
    mnuSettingsBack = item(mnuSettings, "mnuSettingsBack", "&Background Color...", [this] { mnuSettingsBack_Click(); });
    mnuSettingsFore = item(mnuSettings, "mnuSettingsFore", "&Text Color...", [this] { mnuSettingsFore_Click(); });
    mnuSettingsFunction = item(mnuSettings, "mnuSettingsFunction", "Function &Keys", [this] { mnuSettingsFunction_Click(); });

    mnuComm = menu("mnuComm", "&Communications");
    mnuCommScan = item(mnuComm, "mnuCommScan", "&Settings", [this] { mnuCommScan_Click(); });
    mnuScan = item(mnuComm, "mnuScan", "&Scan for Drives", [this] { mnuScan_Click(); });
    mnuCommOffLine = item(mnuComm, "mnuCommOffLine", "&Off-Line", [this] { mnuCommOffLine_Click(); }, QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuCommDemo = item(mnuComm, "mnuCommDemo", "&Demo", [this] { mnuCommDemo_Click(); });
    mnuCommOffLine->setCheckable(true);
    mnuCommDemo->setCheckable(true);

    mnuData = menu("mnuData", "&Data");
    const char* modes[4] = {"&Normal", "&Ascii", "&Hex", "&Decimal"};
    for (int i = 0; i < 4; ++i) {
        mnuDataMode[i] = item(mnuData, "", modes[i], [this, i] { mnuDataMode_Click(i); });
        mnuDataMode[i]->setObjectName(kit::arrayName(QStringLiteral("mnuDataMode"), i));
        mnuDataMode[i]->setCheckable(true);
    }
    mnuDataShowSpace = item(mnuData, "mnuDataShowSpace", "&Show Space", [this] { mnuDataShowSpace_Click(); });
    mnuDataForce = item(mnuData, "mnuDataForce", "&Force <cr><lf>", [this] { mnuDataForce_Click(); });
    mnuDataShowSpace->setCheckable(true);
    mnuDataForce->setCheckable(true);

    // The Help menu stands last, at the right end of the bar.
    mnuHelp = menu("mnuHelp", "Help");
    mnuHelpContents = item(mnuHelp, "mnuHelpContents", "&Contents", [this] { mnuHelpContents_Click(); });
    mnuHelpSearch = item(mnuHelp, "mnuHelpSearch", "&Search for Help On...", [this] { mnuHelpSearch_Click(); });
    mnuHelpThisScreen = item(mnuHelp, "mnuHelpThisScreen", "T&his Screen", [this] { mnuHelpThisScreen_Click(); });
    mnuHelpCommands = item(mnuHelp, "mnuHelpCommands", "Commands && &Variables", [this] { mnuHelpCommands_Click(); });
    mnuHelpLinear = item(mnuHelp, "mnuHelpLinear", "Linear Motor &Units Calculator", [this] { mnuHelpLinear_Click(); });
    mnuHelpChecksum = item(mnuHelp, "mnuHelpChecksum", "C&alculate Checksum", [this] { mnuHelpChecksum_Click(); });
    mnuAbout = item(mnuHelp, "mnuAbout", "&About TUNEDECK", [this] { mnuAbout_Click(); });
}

// ---- the box ----

int frmTerminal::qtPos(size_t pos) const {
    int q = 0;
    for (size_t i = 0; i < pos && i < mText.size(); ++i) {
        if (mText[i] == '\n' && i > 0 && mText[i - 1] == '\r') continue;
        ++q;
    }
    return q;
}

size_t frmTerminal::bytePos(int q) const {
    size_t i = 0;
    int seen = 0;
    while (i < mText.size() && seen < q) {
        if (mText[i] == '\r' && i + 1 < mText.size() && mText[i + 1] == '\n') ++i;
        ++i;
        ++seen;
    }
    return i;
}

void frmTerminal::renderAll() {
    txtTerm->setPlainText(display(mText, false));
    txtTerm->moveCursor(QTextCursor::End);
}

void frmTerminal::setText(const std::string& bytes) {
    mText = bytes;
    renderAll();
}

void frmTerminal::AppendText(const std::string& bytes) {
    const bool afterCr = !mText.empty() && mText.back() == '\r';
    mText += bytes;
    QTextCursor c(txtTerm->document());
    c.movePosition(QTextCursor::End);
    c.insertText(display(bytes, afterCr));
    txtTerm->setTextCursor(c);
}

size_t frmTerminal::selStart() const { return bytePos(txtTerm->textCursor().selectionStart()); }
size_t frmTerminal::selLength() const {
    const QTextCursor c = txtTerm->textCursor();
    return bytePos(c.selectionEnd()) - bytePos(c.selectionStart());
}
void frmTerminal::setSelection(size_t start, size_t length) {
    QTextCursor c(txtTerm->document());
    c.setPosition(qtPos(start));
    c.setPosition(qtPos(start + length), QTextCursor::KeepAnchor);
    txtTerm->setTextCursor(c);
}
std::string frmTerminal::selectedText() const { return mText.substr(selStart(), selLength()); }

terminal::DisplayOptions frmTerminal::displayOptions() const {
    terminal::DisplayOptions o;
    o.rightMargin = ctx_.g.gTermRightMargin;
    o.showSpace = mnuDataShowSpace->isChecked();
    o.forceCrLf = mnuDataForce->isChecked();
    return o;
}

void frmTerminal::AppendTerminalText(int16_t dataMode, const std::string& chunk) {
    BoxSink sink(*this);
    terminal::AppendTerminalText(sink, dataMode, chunk, displayOptions());
    txtTerm->verticalScrollBar()->setValue(txtTerm->verticalScrollBar()->maximum());
}

void frmTerminal::focusBox() {
    txtTerm->setFocus();
    kit::setMousePointer(kit::MousePointer::Default);
}

void frmTerminal::takeKeys() {
    if (!isVisible() || QApplication::activePopupWidget()) return;
    // A window that took the keyboard meanwhile (a box the pick brought) keeps it.
    QWidget* active = QApplication::activeWindow();
    if (active && active != this && !keyKeeper_->inList(active)) return;
    if (active != this) activateWindow();
    txtTerm->setFocus(Qt::PopupFocusReason);
}

int frmTerminal::keySet() const { return optSet(1).value() ? 2 : 1; }

// ---- life cycle ----

void frmTerminal::Form_Load() {
    auto& g = ctx_.g;
    mLoopStarted = false;
    mLoading = false;
    kit::SetFormFonts(*this);
    g.gTerminalOpen = -1;
    setWindowTitle(toQt(g.gCaptionString + " Terminal"));
    g.gTermRightMargin = 200;
    mnuSettingsRight->setText(toQt(terminal::RightMarginCaption(g.gTermRightMargin)));
    mDataMode = 0;
    for (int i = 0; i < 4; ++i) mnuDataMode[i]->setChecked(i == 0);
    mnuDataShowSpace->setChecked(true);
    mnuDataShowSpace->setEnabled(false);
    mnuDataForce->setChecked(true);
    mnuDataForce->setEnabled(false);
    lblData->setText(QStringLiteral("Data: NORMAL"));
    mTypedLine.clear();
    mLineHasText = false;
    mHistory.clear();
    mText.clear();
    txtTerm->clear();
    mnuScan->setVisible(g.gNumControllers <= 0);
    g.gTermListingTitle = g.gCaptionString;

    // The terminal's look; equal colours were made white on black when the settings loaded.
    QPalette pal = txtTerm->palette();
    const QColor fore = kit::bgrToColor(static_cast<kit::Bgr>(g.gTermForeColor));
    const QColor back = kit::bgrToColor(static_cast<kit::Bgr>(g.gTermBackColor));
    if (g.gTermForeColor != g.gTermBackColor) {
        txtTerm->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background-color: %2; }").arg(fore.name(), back.name()));
    }
    QFont f(toQt(g.gTermFontName));
    f.setStyleHint(QFont::Monospace);
    f.setPointSize(g.gTermFontSize > 0 ? static_cast<int>(g.gTermFontSize) : 10);
    f.setBold(g.gTermFontBold != 0);
    f.setItalic(g.gTermFontItalic != 0);
    txtTerm->setFont(f);
    mnuSettingsFont->setText(toQt(terminal::FontCaption(g.gTermFontName, g.gTermFontSize)));

    {
        kit::ChangeGuard<bool> loading(mLoading, true);
        optSet(0).setValue(true);
    }
    refreshFKeyCaptions(true);

    if (g.gCommMode == kOffLine) {
        lblStatus->setText(QStringLiteral("Off-Line"));
        mnuCommOffLine->setChecked(true);
    } else if (g.gCommMode == kDemo) {
        lblStatus->setText(QStringLiteral("Demo Off-Line"));
        mnuCommDemo->setChecked(true);
    } else if (g.gControllerType == kSerialDrive) {
        lblStatus->setText(portStatus(g.gComPort, g.gBaudRate));
    } else if (g.gControllerType == kVlscAxis) {
        lblStatus->setText(QStringLiteral("VLSC Cotroller"));
    }
    kit::fitTexts(*lblStatus, {portStatus(100, 19200), lineGoneStatus(100), QStringLiteral("Demo Off-Line")});
    kit::fitTexts(*lblData, {QStringLiteral("Data: DECIMAL")});

    {
        kit::ChangeGuard<bool> loading(mLoading, true);
        CommLibrary::FlushSerialInput();
        FillDeviceList();
        int index = -1;
        if (ctx_.shell.mainDeviceList.wired())
            if (kit::ComboBox* main = ctx_.shell.mainDeviceList()) index = main->listIndex();
        cboDevice->setListIndex(index);
        mLastDeviceIndex = index;
    }
    CommLibrary::ShowTerminalPrompt();
    kit::setMousePointer(kit::MousePointer::Default);
}

void frmTerminal::Form_Activate() {
    if (mLoopStarted) return;
    mLoopStarted = true;
    txtTerm->setFocus();
    startPolling();
}

void frmTerminal::pollPass() {
    auto& g = ctx_.g;
    if (g.gControllerType == kSerialDrive) mHelpTopic = 50;
    else if (g.gControllerType == kVlscAxis) mHelpTopic = 27110;
    if (g.gCommMode != kOnLine || g.gControllerType != kSerialDrive || !g.Comm1.portOpen()) return forgetLineLoss();
    if (!lineThere()) return;
    const std::string received = CommLibrary::TakeSerialInput();
    if (!received.empty()) AppendTerminalText(mDataMode, received);
}

void frmTerminal::Form_QueryUnload(int& cancel, int) {
    (void)cancel;
    auto& g = ctx_.g;
    kit::HourglassPointer busy;
    if (ctx_.shell.setOffLineChecked.wired()) ctx_.shell.setOffLineChecked(g.gCommMode == kOffLine);
    if (ctx_.shell.mainDeviceList.wired()) {
        if (kit::ComboBox* main = ctx_.shell.mainDeviceList()) {
            HoldSuppress suppress(-1);
            main->setListIndex(cboDevice->listIndex());
        }
    }
    g.gTerminalOpen = 0;
}

// ---- device list and status ----

void frmTerminal::FillDeviceList() {
    cboDevice->clearList();
    if (!ctx_.shell.mainDeviceList.wired()) return;
    kit::ComboBox* main = ctx_.shell.mainDeviceList();
    if (!main) return;
    // Both lists sort alike, so the index names the same axis in either.
    std::vector<std::pair<QString, int32_t>> entries;
    for (int i = main->listCount() - 1; i >= 0; --i) entries.emplace_back(main->list(i), main->itemData32(i));
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    for (const auto& [text, data] : entries) cboDevice->addEntry(text, data);
}

void frmTerminal::ShowCommStatus() {
    auto& g = ctx_.g;
    if (g.gCommMode == kOffLine) {
        lblStatus->setText(QStringLiteral("Off-Line"));
        mnuCommOffLine->setChecked(true);
        mnuCommDemo->setChecked(false);
    } else if (g.gCommMode == kDemo) {
        lblStatus->setText(QStringLiteral("Demo Off-Line"));
        mnuCommOffLine->setChecked(false);
        mnuCommDemo->setChecked(true);
    } else {
        lblStatus->setText(mLineLost ? lineGoneStatus(g.gComPort) : portStatus(g.gComPort, g.gBaudRate));
        mnuCommOffLine->setChecked(false);
        mnuCommDemo->setChecked(false);
    }
    // A line that is gone stands out as the main window's communication errors do.
    if (mLineLost) {
        kit::setBackColor(*lblStatus, kRed);
    } else if (lblStatus->autoFillBackground()) {
        lblStatus->setPalette(QPalette());
        lblStatus->setAutoFillBackground(false);
    }
}

// ---- the serial line going and coming back ----

bool frmTerminal::lineThere() {
    noticeLineLoss();
    // The port control opens the device again at its next use once it is back (its tries
    // spaced out while it is not, up to every 2 s): this look is that use.
    if (ctx_.g.Comm1.lineDown()) {
        if (!mLossSaid) sayLineGone();
        return false;
    }
    if (mLineLost) lineBack();
    return true;
}

void frmTerminal::noticeLineLoss() {
    if (mLineLost) return;
    // Seen before the port control opens the device again: a device that came back by the
    // time of this look was still gone for a while, and what it missed matters all the same.
    const serial::Port& port = std::as_const(ctx_.g.Comm1).port();
    if (port.isOpen() && !port.hungUp()) return;
    mLineLost = true;
    ShowCommStatus();
}

void frmTerminal::sayLineGone() {
    auto& g = ctx_.g;
    mLossSaid = true;
    const serial::Port& port = std::as_const(g.Comm1).port();
    std::string name = port.describe();
    if (name.empty()) name = "COM" + std::to_string(g.Comm1.commPort());
    std::string text = "The line is gone: the serial port " + name + " hung up or failed, so nothing reaches the drive.";
    // The cause, as far as the device shows it: a device node no longer there (an adapter
    // unplugged), or one that is there and failed.
    if (const std::string& device = port.path(); !device.empty()) {
        std::error_code ec;
        (void)std::filesystem::status(device, ec);
        text += "\r" + device + ": " + (ec ? ec.message() : std::string("the device hung up or failed"));
    }
    text += "\r\rCheck the cable and the drive's power. The Terminal takes the port up again by itself once it "
            "is back; what is typed until then is not sent.";
    dlg::MessageBoxRequest r;
    r.text = text;
    r.title = "Serial Line Gone";
    r.icon = dlg::Icon::Exclamation;
    dlg::messageBox(r);
}

void frmTerminal::lineBack() {
    mLineLost = false;
    mLossSaid = false;
    ShowCommStatus();
    // Characters typed before the loss may wait in the drive's line: the next CR would run
    // them, half a command, as the whole. They are erased before anything else goes out, as
    // the program erases a line left half-typed before a command of its own; the drive's
    // fresh prompt then shows the terminal is back.
    CommLibrary::ShowTerminalPrompt();
    mTypedLine.clear();
    mLineHasText = false;
}

void frmTerminal::forgetLineLoss() {
    if (!mLineLost) return;
    mLineLost = false;
    mLossSaid = false;
    ShowCommStatus();
}

bool frmTerminal::typingHeld() {
    auto& g = ctx_.g;
    if (g.gCommMode != kOnLine || g.gControllerType != kSerialDrive || !g.Comm1.portOpen()) return false;
    noticeLineLoss();
    if (!mLineLost) return false;
    // Kept for later it would reach the drive ahead of the erase of the half line; sent now it
    // reaches nothing.
    dlg::beep();
    return true;
}

// ---- buttons ----

void frmTerminal::pbtStop_Click() {
    auto& g = ctx_.g;
    if (g.gCommMode == kOnLine) {
        if (g.gControllerType != kSerialDrive) {
            int16_t err = 0;
            CommLibrary::SendCommand("stop " + g.gCurrentAxisName, err, 1);
            CommLibrary::SendCommand("proceed " + g.gCurrentAxisName, err, 1);
        } else {
            TD3Routines::SerialOutput("K\r");
        }
    }
    g.gAxisEnable = 0;
    g.gSystemEnable = 0;
    txtTerm->setFocus();
}

void frmTerminal::pbtExit_Click() { unload(); }

void frmTerminal::pbtFK_Click(int index) {
    ExecuteFunctionKey(terminal::MapFunctionButton(index, keySet()));
    txtTerm->setFocus();
}

void frmTerminal::optSet_Click(int) { refreshFKeyCaptions(false); }

void frmTerminal::refreshFKeyCaptions(bool tooltips) {
    auto& g = ctx_.g;
    const int s = keySet() == 2 ? 1 : 0;
    for (int b = 1; b <= 10; ++b) {
        const size_t e = static_cast<size_t>(b + 12 * s);
        if (g.gFKeyText[e].empty() || g.gFKeyLabel[e].empty()) g.gFKeyLabel[e] = "F" + std::to_string(b);
        pbtFK(b - 1).setText(toQt(g.gFKeyLabel[e]));
        if (tooltips) pbtFK(b - 1).setToolTip(toQt(g.gFKeyLabel[e]));
    }
}

// ---- keys ----

std::string frmTerminal::clipboardText() const {
    std::string t = fromQt(QApplication::clipboard()->text());
    // A copied line ends with CR only.
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.pop_back();
    else if (!t.empty() && t.back() == '\n') t.back() = '\r';
    return t;
}

void frmTerminal::sendTyped(const std::string& text) { TD3Routines::TerminalSend(text); }

void frmTerminal::txtTerm_KeyPress(int& keyAscii) {
    if (typingHeld()) {
        keyAscii = 0;
        return;
    }
    // The program erases what was typed and not sent before it sends a line of its own (the
    // Stop key, a device switch): the line typed so far is then gone from the drive too.
    auto& g = ctx_.g;
    if (g.gCommMode == kOnLine && g.gControllerType == kSerialDrive && CommLibrary::TypedOnLine() == 0) {
        mTypedLine.clear();
        mLineHasText = false;
    }
    switch (keyAscii) {
    case 8:
        if (mTypedLine.empty()) {
            mLineHasText = false;
            AppendText(">");
            dlg::beep();
        } else {
            mTypedLine.pop_back();
        }
        break;
    case 13: enterKey(); break;
    case 22: {
        const std::string clip = clipboardText();
        mTypedLine += clip;
        sendTyped(clip);
        break;
    }
    case 27:
        mHistory.recallIndex = mHistory.newest;
        mHistory.recallAtEnd = false;
        if (!mTypedLine.empty()) {
            sendTyped(terminal::eraseTyped(mTypedLine) + "\r");
            mTypedLine.clear();
            mLineHasText = false;
        }
        break;
    default:
        if (keyAscii >= 32) {
            if (mLineHasText) mTypedLine += static_cast<char>(keyAscii);
            else mTypedLine = std::string(1, static_cast<char>(keyAscii));
            mLineHasText = true;
        }
        break;
    }
    // Ctrl+V pastes once: the clipboard text was sent above in place of the key.
    if (keyAscii != 22) sendTyped(std::string(1, static_cast<char>(keyAscii)));
    keyAscii = 0;
}

void frmTerminal::enterKey() {
    auto& g = ctx_.g;
    if (mLineHasText) {
        mHistory.store(mTypedLine);
        mHistory.recallNewest();
    }
    const bool vlscOnLine = g.gCommMode == kOnLine && g.gControllerType == kVlscAxis;
    if (vlscOnLine && !mTypedLine.empty()) {
        const auto file = terminal::ParseFileCommand(mTypedLine);
        if (file.word != terminal::FileWord::None) vlscFileCommand(mTypedLine, file);
        else vlscCommand(mTypedLine);
    } else if (vlscOnLine) {
        const size_t gt = mText.rfind('>');
        // Without any ">" in the box there is no command to take.
        if (gt != std::string::npos) {
            const std::string cmd = mText.substr(gt + 1);
            if (!cmd.empty()) vlscCommand(cmd);
        }
    }
    mHistory.recallAtEnd = false;
    mTypedLine.clear();
    mLineHasText = false;
}

void frmTerminal::vlscCommand(const std::string& line) {
    std::string answer;
    int16_t err = 0;
    TD3Routines::GetControllerText(line, answer, err, 5);
    // The layer hands back the controller's whole message; the box shows it without the
    // controller's location tail.
    if (err != 0) {
        const auto at = answer.find(", Task:");
        if (at != std::string::npos) answer.erase(at);
    }
    vbrt::LfToCrLf(answer);
    if (!answer.empty()) AppendText("\r\n" + answer);
}

void frmTerminal::vlscFileCommand(const std::string& line, const terminal::TerminalFileCommand& file) {
    std::string path = file.dialog ? std::string() : terminal::LocalFilePath(currentFolder(ctx_.g), file.name);
    std::string cmd = line;
    std::string error;
    bool ok = false;
    {
        kit::HourglassPointer busy;
        if (file.word == terminal::FileWord::Retrieve) ok = TD3Routines::GetFileFromController(cmd, path, error);
        else ok = TD3Routines::PutFileToController(cmd, path, error);
    }
    // A cancelled file dialog ends without a word.
    if (!ok && !error.empty()) AppendText("\r\n" + error);
}

bool frmTerminal::txtTerm_KeyDown(int key, Qt::KeyboardModifiers shift) {
    const auto mods = shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool isF = key >= Qt::Key_F1 && key <= Qt::Key_F12;
    const int fkey = isF ? key - Qt::Key_F1 + 1 : 0;
    if (mods == Qt::NoModifier) {
        if (isF) {
            ExecuteFunctionKey(terminal::MapFunctionKey(fkey, false, keySet()));
            return true;
        }
        // Cursor and editing keys do nothing in the box; character keys go on to KeyPress.
        switch (key) {
        case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
        case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Delete: case Qt::Key_PageUp:
        case Qt::Key_PageDown: case Qt::Key_Insert:
            return true;
        default: return false;
        }
    }
    if (mods == Qt::ShiftModifier) {
        if (key == Qt::Key_Insert) {
            if (typingHeld()) return true;
            const std::string clip = clipboardText();
            mTypedLine += clip + (clip.empty() || clip.back() != '\r' ? "" : "\n");
            sendTyped(clip);
            return true;
        }
        return false;
    }
    if (mods == Qt::ControlModifier) {
        if (isF) {
            ExecuteFunctionKey(terminal::MapFunctionKey(fkey, true, keySet()));
            return true;
        }
        if (key == Qt::Key_Insert) {
            QApplication::clipboard()->setText(toQt(selectedText()));
            return true;
        }
        return false;
    }
    if (mods == Qt::AltModifier && key == Qt::Key_X) {
        unload();
        return true;
    }
    return false;
}

bool frmTerminal::eventFilter(QObject* watched, QEvent* event) {
    if (watched != txtTerm) return kit::Screen::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(event);
        const auto mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        // F-keys and Ctrl+V belong to the box (F11 runs key 11, Ctrl+V pastes once).
        if ((mods == Qt::NoModifier && k->key() >= Qt::Key_F1 && k->key() <= Qt::Key_F12) ||
            (mods == Qt::ControlModifier && k->key() == Qt::Key_V)) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(event);
    if (txtTerm_KeyDown(k->key(), k->modifiers())) return true;
    int code = -1;
    const auto mods = k->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (mods == Qt::ControlModifier && k->key() >= Qt::Key_A && k->key() <= Qt::Key_Z) {
        code = k->key() - Qt::Key_A + 1;
    } else if (mods == Qt::NoModifier || mods == Qt::ControlModifier) {
        switch (k->key()) {
        case Qt::Key_Return: case Qt::Key_Enter: code = 13; break;
        case Qt::Key_Backspace: code = 8; break;
        case Qt::Key_Escape: code = 27; break;
        case Qt::Key_Tab: code = 9; break;
        default: {
            const std::string t = fromQt(k->text());
            if (t.size() == 1) code = static_cast<unsigned char>(t[0]);
        }
        }
    }
    if (code < 0) return mods != Qt::AltModifier;  // the box never inserts by itself
    if (code == 22) {
        if (typingHeld()) return true;
        mnuEditPaste_Click();
        const std::string clip = clipboardText();
        mTypedLine += clip;
        return true;
    }
    txtTerm_KeyPress(code);
    return true;
}

void frmTerminal::mnuEditPaste_Click() {
    if (typingHeld()) return;
    sendTyped(clipboardText());
}

void frmTerminal::RecallLastCommand() {
    if (typingHeld()) return;
    if (auto out = mHistory.recall(mTypedLine, mLineHasText); out && !out->empty()) sendTyped(*out);
}

void frmTerminal::RepeatLastCommand() {
    if (typingHeld()) return;
    if (auto out = mHistory.repeat(mTypedLine, mLineHasText)) sendTyped(*out);
}

void frmTerminal::ExecuteFunctionKey(int key) {
    auto& g = ctx_.g;
    if (key < 1 || key > 24) return;
    std::string d = g.gFKeyText[static_cast<size_t>(key)];
    if (d.empty()) d = terminal::BuiltInKeyDefault(key);
    if (d.empty()) {
        dlg::beep();
        return;
    }
    if (d == "LASTCMND") return RecallLastCommand();
    if (d == "LASTCMNDCR") return RepeatLastCommand();
    if (d == "FINDNEW") return mnuEditFind_Click();
    if (d == "FINDAGAIN") return mnuEditFindAgain_Click();
    if (d == "SHOWNORMAL") return mnuDataMode_Click(0);
    if (d == "SHOWASCII") return mnuDataMode_Click(1);
    if (d == "SHOWHEX") return mnuDataMode_Click(2);
    if (d == "SHOWDECIMAL") return mnuDataMode_Click(3);
    if (d == "SHOWSPACE") return mnuDataShowSpace_Click();
    if (d == "SHOWCRLF") {
        mnuDataForce->setChecked(!mnuDataForce->isChecked());
        return;
    }
    if (typingHeld()) return;
    const auto copies = terminal::TranslateFunctionKey(d);
    if (copies.hasCr()) {
        if (g.gControllerType == kVlscAxis) {
            sendTyped(copies.history);
            mTypedLine = copies.history;
            mLineHasText = true;
            int cr = 13;
            txtTerm_KeyPress(cr);
        } else {
            sendTyped(copies.send);
        }
        mHistory.store(copies.history);
        mHistory.recallNewest();
        mHistory.recallAtEnd = false;
        mTypedLine.clear();
        mLineHasText = false;
    } else {
        sendTyped(copies.send);
        mTypedLine = copies.history;
        mLineHasText = true;
    }
}

// ---- Edit ----

void frmTerminal::mnuEdit_Click() {
    const bool any = txtTerm->textCursor().hasSelection();
    mnuEditCopy->setEnabled(any);
    mnuEditCut->setEnabled(any);
}

void frmTerminal::mnuEditCut_Click() {
    const size_t s = selStart(), l = selLength();
    if (l == 0) return focusBox();
    QApplication::clipboard()->setText(toQt(mText.substr(s, l)));
    mText.erase(s, l);
    renderAll();
    setSelection(s, 0);
    focusBox();
}

void frmTerminal::mnuEditCopy_Click() {
    if (selLength() > 0) QApplication::clipboard()->setText(toQt(selectedText()));
    focusBox();
}

void frmTerminal::mnuEditSelectAll_Click() {
    setSelection(0, mText.size());
    focusBox();
}

void frmTerminal::mnuEditClearAll_Click() {
    setText("");
    focusBox();
}

void frmTerminal::mnuEditInsert_Click() {
    AppendText("\r\n\r\n");
    focusBox();
}

bool frmTerminal::findFrom(size_t start, const char* title) {
    auto& g = ctx_.g;
    // Characters compare exactly: the dialog hands the text over upper-cased, so only
    // upper-case occurrences are found.
    const std::string& hay = mText;
    const std::string& needle = g.gFindText;
    const size_t at = start <= hay.size() ? hay.find(needle, start) : std::string::npos;
    if (at != std::string::npos) {
        setSelection(at, needle.size());
        return true;
    }
    dlg::beep();
    kit::setMousePointer(kit::MousePointer::Default);
    dlg::MessageBoxRequest r;
    r.title = title;
    r.text = "\"" + g.gFindText + "\" was not found.";
    r.icon = dlg::Icon::Exclamation;
    dlg::messageBox(r);
    return false;
}

void frmTerminal::mnuEditFind_Click() {
    auto& g = ctx_.g;
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ctx_.open(this, ids::frmFind, kNoPagePreset, [&] {
        kit::setMousePointer(kit::MousePointer::Default);
        if (g.gFindCancelled == 0 && !g.gFindText.empty()) findFrom(0, "Find Text");
        txtTerm->setFocus();
    });
}

void frmTerminal::mnuEditFindAgain_Click() {
    if (ctx_.g.gFindText.empty()) return;
    findFrom(selStart() + 1, "Find Text Again");
    txtTerm->setFocus();
}

// ---- Data ----

void frmTerminal::mnuDataMode_Click(int index) {
    static const char* labels[4] = {"Data: NORMAL", "Data: ASCII", "Data: HEX", "Data: DECIMAL"};
    if (index < 0 || index > 3) return;
    if (index == 0) {
        mnuDataForce->setChecked(true);
        mnuDataForce->setEnabled(false);
        mnuDataShowSpace->setChecked(true);
    } else {
        if (mnuDataMode[0]->isChecked()) mnuDataForce->setChecked(false);
        mnuDataForce->setEnabled(true);
    }
    mnuDataShowSpace->setEnabled(false);
    lblData->setText(QString::fromLatin1(labels[index]));
    for (auto* a : mnuDataMode) a->setChecked(false);
    mnuDataMode[static_cast<size_t>(index)]->setChecked(true);
    mDataMode = static_cast<int16_t>(index);
    txtTerm->setFocus();
}

void frmTerminal::mnuDataForce_Click() { txtTerm->setFocus(); }  // the action toggles its own mark
void frmTerminal::mnuDataShowSpace_Click() { txtTerm->setFocus(); }

// ---- tools ----

void frmTerminal::mnuHelpChecksum_Click() {
    auto& g = ctx_.g;
    dlg::InputBoxRequest r;
    r.prompt = "Enter the string to Checksum: ";
    r.title = "Calculate a Checksum";
    const auto answer = dlg::inputBox(r);
    if (answer.empty()) {
        CommLibrary::ShowTerminalPrompt();
        return focusBox();
    }
    const auto c = terminal::MakeChecksummedCommand(answer);
    AppendText(c.report(g.gProductName));
    if (g.gCommMode != kOnLine) CommLibrary::ShowTerminalPrompt();
    else AppendText("-->");
    clock::current().sleepFor(std::chrono::milliseconds(100));
    if (g.gCommMode == kOnLine && typingHeld()) return focusBox();
    mTypedLine = c.command();
    mLineHasText = true;
    if (g.gCommMode != kOnLine) AppendText(c.command());
    else TD3Routines::SerialOutput(c.command());
    focusBox();
}

void frmTerminal::mnuFileSave_Click() {
    auto& g = ctx_.g;
    dlg::FileDialogRequest r;
    r.kind = dlg::FileDialogKind::Save;
    r.filter = "Text (*.txt)|*.txt|All (*.*)|*.*";
    r.defaultExt = "Txt";
    const auto res = dlg::fileDialog(r);
    if (!res.ok) return focusBox();
    g.gLastFileFolder = std::filesystem::path(res.fileName).parent_path().string();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const auto listing = terminal::MakeTerminalListing(g.gTermListingTitle, local);
    // Written beside the target under a name of this writer's own, flushed to the disk and
    // moved over it only when complete: the old file stays whole whatever happens.
    files::WriteStep failed{};
    const std::error_code ec = files::writeAtomic(res.fileName, listing.fileText(mText), failed);
    if (ec) {
        dlg::MessageBoxRequest m;
        m.text = "The listing could not be saved to " + res.fileName + "." + g.gCr + files::failedStepText(failed) +
                 res.fileName + g.gCr + ec.message();
        m.icon = dlg::Icon::Exclamation;
        dlg::messageBox(m);
    }
    focusBox();
}

void frmTerminal::mnuFilePrint_Click() {
    auto& g = ctx_.g;
    const bool any = selLength() > 0;
    dlg::PrintDialogRequest r;
    r.kind = dlg::PrintDialogKind::Print;
    r.noPageNums = true;
    r.noSelection = !any;
    const auto res = dlg::printDialog(r);
    if (!res.ok) return focusBox();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const auto listing = terminal::MakeTerminalListing(g.gTermListingTitle, local);
    const std::string text = res.selection ? selectedText() : mText;
    std::vector<std::string> printed = {"", "", "", listing.title, listing.date, ""};
    for (const auto& line : terminal::TerminalListing::printLines(text)) printed.push_back("     " + line);
    printed.push_back("");
    const bool ok = ctx_.shell.printLines(printed);
    kit::setMousePointer(kit::MousePointer::Default);
    if (!ok) {
        dlg::MessageBoxRequest m;
        m.text = "The listing could not be printed.";
        m.icon = dlg::Icon::Exclamation;
        dlg::messageBox(m);
    }
    txtTerm->setFocus();
}

void frmTerminal::mnuFilePrintSetup_Click() {
    dlg::PrintDialogRequest r;
    r.kind = dlg::PrintDialogKind::PrintSetup;
    dlg::printDialog(r);
    focusBox();
}

void frmTerminal::mnuSettingsFont_Click() {
    auto& g = ctx_.g;
    dlg::FontDialogRequest r;
    const QFont f = txtTerm->font();
    r.preset = {fromQt(f.family()), static_cast<double>(f.pointSizeF()), f.bold(), f.italic()};
    const auto chosen = dlg::fontDialog(r);
    if (!chosen) return focusBox();
    QFont nf(toQt(chosen->name));
    nf.setPointSizeF(chosen->size > 0 ? chosen->size : 10);
    nf.setBold(chosen->bold);
    nf.setItalic(chosen->italic);
    txtTerm->setFont(nf);
    g.gTermFontName = chosen->name;
    g.gTermFontSize = static_cast<int32_t>(vbrt::RoundHalfEven(chosen->size));
    g.gTermFontBold = chosen->bold ? -1 : 0;
    g.gTermFontItalic = chosen->italic ? -1 : 0;
    mnuSettingsFont->setText(toQt(terminal::FontCaption(g.gTermFontName, g.gTermFontSize)));
    focusBox();
}

void frmTerminal::mnuSettingsRight_Click() {
    auto& g = ctx_.g;
    dlg::InputBoxRequest r;
    r.prompt = "Input the Right Column:";
    r.title = "Right Column Adjust";
    r.defaultText = " " + std::to_string(g.gTermRightMargin);
    g.gTermRightMargin = terminal::RightMarginAnswer(std::optional<std::string>(dlg::inputBox(r)));
    mnuSettingsRight->setText(toQt(terminal::RightMarginCaption(g.gTermRightMargin)));
    focusBox();
}

void frmTerminal::mnuSettingsBack_Click() {
    auto& g = ctx_.g;
    dlg::ColorDialogRequest r;
    r.preset = static_cast<dlg::Color>(g.gTermBackColor);
    if (const auto c = dlg::colorDialog(r)) {
        g.gTermBackColor = static_cast<int32_t>(*c);
        txtTerm->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background-color: %2; }")
                                   .arg(kit::bgrToColor(static_cast<kit::Bgr>(g.gTermForeColor)).name(),
                                        kit::bgrToColor(static_cast<kit::Bgr>(g.gTermBackColor)).name()));
    }
    focusBox();
}

void frmTerminal::mnuSettingsFore_Click() {
    auto& g = ctx_.g;
    dlg::ColorDialogRequest r;
    r.preset = static_cast<dlg::Color>(g.gTermForeColor);
    if (const auto c = dlg::colorDialog(r)) {
        g.gTermForeColor = static_cast<int32_t>(*c);
        txtTerm->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background-color: %2; }")
                                   .arg(kit::bgrToColor(static_cast<kit::Bgr>(g.gTermForeColor)).name(),
                                        kit::bgrToColor(static_cast<kit::Bgr>(g.gTermBackColor)).name()));
    }
    focusBox();
}

void frmTerminal::mnuSettingsFunction_Click() {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ShowFKeySet2(ctx_, this, keySet());
    refreshFKeyCaptions(false);
    focusBox();
}

void frmTerminal::mnuHelpContents_Click() { ContextIDs::ShowHelpContext(2530); txtTerm->setFocus(); }
void frmTerminal::mnuHelpCommands_Click() { ContextIDs::ShowHelpContext(2550); txtTerm->setFocus(); }
void frmTerminal::mnuHelpThisScreen_Click() { ContextIDs::ShowHelpContext(mHelpTopic); txtTerm->setFocus(); }
void frmTerminal::mnuHelpSearch_Click() {
    ContextIDs::ShowHelpContext(mHelpTopic);
    ContextIDs::ShowHelpSearch();
    txtTerm->setFocus();
}
void frmTerminal::mnuHelpLinear_Click() {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ctx_.open(this, ids::frmLinCvt, kNoPagePreset, [&] {
        focusBox();
    });
}

void frmTerminal::mnuAbout_Click() {
    {
        HoldSuppress suppress(1);
        ctx_.screens.show(this, ids::frmAbout, kNoPagePreset, [](QWidget* owner, int16_t) {
            frmAbout about(brandingFromState(), owner);
            about.showModal();
        });
    }
    txtTerm->setFocus();
}

} // namespace tunedeck::configurator
