/*
 * Runs the start screen, on which the user sets up communications before the main window takes
 * over. The button handlers call out through the StartActions callbacks, which may change
 * globals(), and most then show a layout again to bring the labels up to date. The screen is left
 * by pbtStart_Click or by exitProgram, which record the result in outcome_. Form_Unload asks the
 * exit question itself when neither has decided, and clears gStartDialogWaiting as its last step
 * so that the waiting caller can go on.
 */
#include "screens/frmStart.h"
#include "screens/frmAbout.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/pointer.h"
#include "kit/uiform.h"
#include "platform/dialogs.h"
#include "qtdialogs/conversion.h"
#include "screens/apitest.h"
#include "screens/shell_state.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace tunedeck::configurator {

namespace {

constexpr kit::MousePointer kDefault = kit::MousePointer::Default;

// A pointer to a literal is set before any code runs, so it is ready when joinCrLf builds the
// constant strings below during start-up.
const char* const kCrLf = "\r\n";

const std::string kSerialNotice =
    "NOTICE:  IN ORDER TO OPERATE PROPERLY, THIS PROGRAM REQUIRES "
    "THAT ALL CONNECTED DRIVES MUST BE POWERED UP AND MUST BE RUNNING "
    " AT THE SAME BAUD RATE.  ";

const std::string kTableNotice =
    " NOTICE - IN ORDER FOR TUNEDECK TO OPERATE PROPERLY:\r"
    "  1.)  ALL SERCOS DRIVES MUST BE CONNECTED TO THE RING AND SET TO THE SAME BAUD RATE.\r"
    "  2.)  IF SERIAL DRIVES ARE CONNECTED, THEY MUST BE SET TO THE SAME BAUD RATE.";

// Puts the break between lines and not after the last one. An empty entry makes a blank line: "a",
// "", "b" becomes a, CR LF, CR LF, b.
std::string joinCrLf(std::initializer_list<const char*> lines) {
    std::string out;
    bool first = true;
    for (const char* l : lines) {
        if (!first) out += kCrLf;
        out += l;
        first = false;
    }
    return out;
}

const std::string kSerialInstructions =
    joinCrLf({"If you are running multiple drives, then each drive must have a "
              "different multidrop address.",
              "",
              "  o To set up communication parameters, click 'Com Setup'.",
              "  o To scan for communicating drives, click 'Scan for Drives'.",
              "  o To go to the Terminal Screen, click the 'Go to Terminal' button.",
              "  o To start the Program, click the 'Start' button.",
              "",
              "  o New users click the 'Start' button.",
              "  o If you need more time to set up your drive(s), "
              "click 'Exit' to quit TUNEDECK now.",
              "  o For more detailed help, press F1."}) +
    "\r\n\r\n";

const std::string kTableInstructions = joinCrLf(
    {"TUNEDECK operates by loading a device table (a file that describes the "
     "controllers and drives in your system) from disk.  TUNEDECK remembers the "
     "last device table you used and will try to load it.  If TUNEDECK can't "
     "find or load the last device table, you'll have to define a new one, or load "
     "an existing one.",
     "",
     "  o To set up a new device table or scan for controllers and drives, click 'Com Setup'.",
     "  o To load a new device table from disk, click 'Load Device Table'.",
     "  o To start the Program, click the 'Start' button.",
     "",
     "  o If you're a new user or are unsure what to do, click 'Start.'",
     "  o If you need to run Cadenzo to set drive addresses or other parameters, click "
     "'Cadenzo.'",
     "  o For more detailed help, click 'Com Setup' and then press F1."});

QString q(const std::string& s) { return qtdialogs::fromCp1252(s); }

// The shown text keeps the program's CR / CR LF line ends as line breaks.
QString shownText(const std::string& s) {
    std::string t;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            t += '\n';
            // Skips the LF of a CR LF pair so that the pair gives one break, not two: "a\r\nb\rc"
            // becomes three lines. An LF without a CR before it is copied as it is.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            t += s[i];
        }
    }
    return q(t);
}

bool online() { return globals().gCommMode == kOnLine; }

// Descriptions and patterns alternate, separated by bars. The Open dialog for tables asks for the
// leading blank, the Save dialog does not.
std::string fileDialogFilter(bool leadingBlank) {
    return std::string(leadingBlank ? " " : "") +
           "TUNEDECK Device Table Files (*.tbl)|*.TBL|All Files|*.*";
}

// Flags 2054 of the original's dialogs: prompt before overwrite, hide read-only, path must
// exist.
dialogs::FileDialogRequest tableDialog(dialogs::FileDialogKind kind, bool leadingBlank) {
    dialogs::FileDialogRequest r;
    r.kind = kind;
    r.filter = fileDialogFilter(leadingBlank);
    r.overwritePrompt = true;
    r.hideReadOnly = true;
    r.pathMustExist = true;
    return r;
}

// Takes whichever separator comes last, so "C:\a/b.tbl" gives 4. The result is npos when there is
// none, which callers must test before they cut the path.
std::size_t lastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

} // namespace

frmStart::frmStart(StartActions actions, QWidget* parent) : kit::Screen(parent), a_(std::move(actions)) {
    // openComPort and identifyDrive are called later without a test for null, so they must be
    // filled here. The other actions may stay empty and are tested at each call.
    if (!a_.openComPort)
        a_.openComPort = [](int16_t port, int32_t baud) { return TD3Routines::OpenComPort(port, baud); };
    if (!a_.identifyDrive) a_.identifyDrive = [] { TD3Routines::IdentifyDrive(); };

    initScreenResources();
    setupUi(this);
    // Fixed single border, no maximize button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    kit::setBackColor(*lblNotice, 0xFFFFFF);
    // Makes eventFilter see the box's events before the box itself does.
    txtNotice->installEventFilter(this);
    // The mode indicators are as wide as their longer text.
    for (QLabel* l : {lblOffline, lblDemo, lblOffline2, lblDemo2})
        kit::fitTexts(*l, {QStringLiteral("ENABLED"), QStringLiteral("Disabled")});

    connect(pbtComSet, &QPushButton::clicked, this, [this] { pbtComSet_Click(); });
    connect(pbtScan, &QPushButton::clicked, this, [this] { pbtScan_Click(); });
    connect(pbtTerm, &QPushButton::clicked, this, [this] { pbtTerm_Click(); });
    connect(pbtCadenzo, &QPushButton::clicked, this, [this] { pbtCadenzo_Click(); });
    connect(pbtLoadDevTable, &QPushButton::clicked, this, [this] { pbtLoadDevTable_Click(); });
    connect(pbtComSet2, &QPushButton::clicked, this, [this] { pbtComSet2_Click(); });
    connect(pbtExitTD, &QPushButton::clicked, this, [this] { pbtExitTD_Click(); });
    connect(pbtStart, &QPushButton::clicked, this, [this] { pbtStart_Click(); });
}

std::string frmStart::deviceTableLabel(const std::string& path) {
    if (path.empty()) return " None";
    auto sep = lastSeparator(path);
    // For "C:\tables\line1.tbl" the last separator is at 9, so the name starts at 10 and the label
    // becomes "LINE1.TBL ". A path that ends in a separator leaves an empty name and gives a
    // single blank.
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name + " ";
}

void frmStart::showModeless() {
    load();
    show();
    Form_Activate();
}

void frmStart::Form_Load() {
    // Reset at each load, because a form that ended as Closed is meant to be shown again and must
    // not keep that outcome.
    outcome_ = Outcome::None;
    kit::SetFormFonts(*this);
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    imgVQTG->setVisible(true);
    const auto& s = globals();
    // A private label shows its own logo or none: an empty file name or a failed load hides the
    // picture.
    if (s.gCompanyName != "Vantorq") {
        QPixmap logo;
        if (!s.gCompanyAboutLogo.empty() && logo.load(q(s.gCompanyAboutLogo)))
            imgVQTG->setPixmap(logo);
        else
            imgVQTG->setVisible(false);
    }
    if (s.gNumControllers != 0)
        ShowDeviceTableLayout();
    else
        ShowSerialLayout();
    kit::setMousePointer(kDefault);
}

// Measures the text that is already in txtNotice, so both layout methods set the text before they
// call this.
void frmStart::fitNotice() {
    // The box is as wide as the form less its margins, frame, the document's margins and
    // room for a scroll bar; at that width the wrapped text needs this many lines.
    const QMargins m = layout()->contentsMargins();
    const int margin = static_cast<int>(txtNotice->document()->documentMargin());
    // A form 600 wide with layout margins of 10, a frame of 1, a document margin of 4 and a scroll
    // bar of 16 gives 600 - 20 - 2 - 8 - 16 = 554. The floor of 100 keeps a very narrow form from
    // giving a zero or negative width.
    const int width = std::max(100, this->width() - m.left() - m.right() - 2 * txtNotice->frameWidth() -
                                        2 * margin - style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // The height of 100000 is just a generous bound; the rectangle that comes back has the height
    // the wrapped text needs.
    const QRect text = txtNotice->fontMetrics().boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap,
                                                             txtNotice->toPlainText());
    // Margin and frame count twice, for top and bottom. The extra line is slack, since the box
    // wraps by its own document layout and not by this measurement.
    txtNotice->setMinimumHeight(text.height() + 2 * margin + 2 * txtNotice->frameWidth() +
                                txtNotice->fontMetrics().lineSpacing());
}

void frmStart::Form_Activate() { kit::setMousePointer(kDefault); }

// gCommMode holds one mode at a time, so at most one of the two labels reads ENABLED, and both
// read Disabled when on-line.
void frmStart::showModeIndicators(QLabel* offline, QLabel* demo) {
    auto mark = [](QLabel* l, bool on) {
        l->setText(on ? "ENABLED" : "Disabled");
        l->setAutoFillBackground(true);
        kit::setBackColor(*l, on ? 0x00FFFF : 0xC0C0C0);
    };
    mark(offline, globals().gCommMode == kOffLine);
    mark(demo, globals().gCommMode == kDemo);
}

// Serves as the first display and as the refresh after a dialog: port, baud rate and mode are read
// anew from globals() at each call.
void frmStart::ShowSerialLayout() {
    serialLayout_ = true;
    lblNotice->setAlignment(Qt::AlignCenter);
    lblNotice->setText(shownText(kSerialNotice));
    fraSercosComm->setVisible(false);
    fraSerialComm->setVisible(true);
    txtNotice->setPlainText(shownText(kSerialInstructions));
    fitNotice();
    const auto& s = globals();
    lblComPort->setText(QString::number(s.gComPort));
    lblBaudRate->setText(QString::number(s.gBaudRate));
    showModeIndicators(lblOffline, lblDemo);
}

void frmStart::ShowDeviceTableLayout() {
    serialLayout_ = false;
    lblNotice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblNotice->setText(shownText(kTableNotice));
    fraSercosComm->setVisible(true);
    fraSerialComm->setVisible(false);
    txtNotice->setPlainText(shownText(kTableInstructions));
    fitNotice();
    auto& s = globals();
    if (s.gDevicesDefined != 0) {
        // Runs before the three counts are read, so that whatever it stores in globals() is what
        // the labels show.
        if (a_.countApiDevices) a_.countApiDevices();
        lblNumControllers->setText(" " + QString::number(s.gTableControllers));
        lblNumSercosAxes->setText(" " + QString::number(s.gTableSercosAxes));
        lblNumSerialAxes->setText(" " + QString::number(s.gTableSerialAxes));
        lblDevTableFileName->setText(q(deviceTableLabel(s.gDeviceTableFile)));
    } else {
        lblNumControllers->setText(" 0");
        lblNumSercosAxes->setText(" 0");
        lblNumSerialAxes->setText(" 0");
        lblDevTableFileName->setText(" None");
    }
    showModeIndicators(lblOffline2, lblDemo2);
}

bool frmStart::eventFilter(QObject* watched, QEvent* event) {
    // txtNotice_KeyDown / txtNotice_KeyPress: every key is discarded, so the instructions
    // cannot be edited.
    if (watched == txtNotice && (event->type() == QEvent::KeyPress ||
                                 event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        int keyCode = key->key();
        txtNotice_KeyDown(keyCode, static_cast<int>(key->modifiers()));
        // A key that produces no text, such as an arrow key, counts as character 0.
        int keyAscii = key->text().isEmpty() ? 0 : key->text().at(0).unicode();
        txtNotice_KeyPress(keyAscii);
        // The event is swallowed only when both handlers have zeroed their argument, which the two
        // below do for every key. A handler that left a value standing would let the key through
        // to the base class.
        if (keyCode == 0 && keyAscii == 0) return true;
    }
    // The presses were swallowed, so the releases are too, and the box gets no release without its
    // press.
    if (watched == txtNotice && event->type() == QEvent::KeyRelease) return true;
    return kit::Screen::eventFilter(watched, event);
}

void frmStart::txtNotice_KeyDown(int& keyCode, int shift) {
    (void)shift;
    keyCode = 0;
}

void frmStart::txtNotice_KeyPress(int& keyAscii) { keyAscii = 0; }

void frmStart::redraw() { repaint(); }

void frmStart::closeComPortIfOpen() {
    auto& port = globals().Comm1;
    if (port.portOpen()) port.setPortOpen(false);
}

void frmStart::pbtComSet_Click() {
    kit::HourglassPointer busy;
    // The answer is not used: the settings dialog opens whether or not the port could be opened.
    if (online()) a_.openComPort(globals().gComPort, globals().gBaudRate);
    if (a_.showComSet) a_.showComSet();
    ShowSerialLayout();
}

void frmStart::pbtComSet2_Click() {
    kit::HourglassPointer busy;
    if (a_.showComSet3) a_.showComSet3();
    ShowDeviceTableLayout();
}

void frmStart::pbtScan_Click() {
    // Tested before the hourglass is set, so the message does not appear under a busy pointer.
    if (globals().gCommMode != kOnLine) {
        dialogs::messageBox("Off-Line or Demo mode active\rSelect Com Setup to enable a Com Port.",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Scan for Drives");
        return;
    }
    kit::HourglassPointer busy;
    if (a_.showScanDrv) a_.showScanDrv();
    ShowSerialLayout();
}

void frmStart::pbtTerm_Click() {
    kit::HourglassPointer busy;
    auto& s = globals();
    if (online()) {
        // An open port is closed first, so that it is opened afresh with the current port number
        // and baud rate.
        closeComPortIfOpen();
        int16_t answer = a_.openComPort(s.gComPort, s.gBaudRate);
        // 0 means opened and goes on below. 6 is Yes to changing the settings; the dialog may have
        // changed the mode, so the terminal follows only if the program is still on-line. 7 is No
        // and gives up.
        if (answer == 6) {
            if (a_.showComSet) a_.showComSet();
            if (!online()) return;
        } else if (answer == 7) {
            return;
        }
    }
    // Address 0 leads to a scan before the terminal is shown. The mode is tested again because the
    // settings dialog may have changed it.
    if (online() && s.gSerialAddress == 0) {
        if (a_.showScanDrv) a_.showScanDrv();
        redraw();
    }
    // When communication has not become active by now, the program drops to off-line mode and
    // closes the port, so the terminal still opens but without a live port.
    if (s.gComActive == 0 && online()) {
        globals().gCommMode = kOffLine;
        closeComPortIfOpen();
    }
    a_.identifyDrive();
    if (a_.showTerminal) a_.showTerminal();
    ShowSerialLayout();
}

void frmStart::pbtLoadDevTable_Click() {
    auto chosen = dialogs::fileDialog(tableDialog(dialogs::FileDialogKind::Open, true));
    if (!chosen.ok) {
        ShowDeviceTableLayout();
        return;
    }
    const std::string path = chosen.fileName;
    auto& s = globals();
    for (;;) {
        // Terminate and initialize come before every read, retries included, so each attempt
        // starts from a freshly initialized device API.
        if (a_.vqTerminate) a_.vqTerminate();
        if (a_.vqInitialize) a_.vqInitialize();
        // A missing action counts as a failed read. gDeviceTableFile changes only on success;
        // after a failure it keeps the earlier name, but gDevicesDefined is 0 and the layout shows
        // " None".
        if (a_.vqReadDeviceFile && a_.vqReadDeviceFile(path)) {
            s.gDeviceTableFile = path;
            s.gDevicesDefined = 1;
            break;
        }
        // The device API holds no devices now, whatever the answer.
        s.gDevicesDefined = 0;
        std::string err = a_.lastErrorDescription ? a_.lastErrorDescription() : std::string();
        auto r = dialogs::messageBox("Error opening the file: " + path + "\r" + err + "\rTry Again?",
                                     dialogs::Buttons::OKCancel, dialogs::Icon::Question,
                                     "Open File");
        if (r != dialogs::Result::OK) break;
    }
    ShowDeviceTableLayout();
}

void frmStart::pbtCadenzo_Click() {
    if (APITest::ShowWindowByTitle("Cadenzo Development studio")) return;
    auto& s = globals();
    // Each pass tries the present gCadenzoPath. The loop ends when the program starts or the user
    // cancels either dialog; a newly chosen path is tried on the next pass.
    for (;;) {
        if (desktop().startProgram(s.gCadenzoPath)) return;
        dialogs::beep();
        auto r = dialogs::messageBox(
            "The Cadenzo Development Studio program was not found at the \rexpected location:  " +
                s.gCadenzoPath +
                "\r\rClick 'OK' to manually locate the program (the program's\rdefault file name "
                "is CADENZO.EXE).\r",
            dialogs::Buttons::OKCancel, dialogs::Icon::Exclamation, "Error Locating Cadenzo");
        if (r != dialogs::Result::OK) return;
        dialogs::FileDialogRequest req;
        req.kind = dialogs::FileDialogKind::Open;
        req.filter = "Programs|*.EXE|All Files|*.*";
        // Splits the old path to preset the dialog: "C:\Cadenzo\CADENZO.EXE" has its last
        // separator at 10, which gives the folder "C:\Cadenzo" and the name "CADENZO.EXE". Without
        // a separator the whole text serves as both.
        auto sep = lastSeparator(s.gCadenzoPath);
        if (sep == std::string::npos) {
            req.initialDir = s.gCadenzoPath;
            req.fileName = s.gCadenzoPath;
        } else {
            req.initialDir = s.gCadenzoPath.substr(0, sep);
            req.fileName = s.gCadenzoPath.substr(sep + 1);
        }
        auto chosen = dialogs::fileDialog(req);
        if (!chosen.ok) return;
        s.gCadenzoPath = chosen.fileName;
        // The choice is saved before it is known to start; an empty one is not saved.
        if (!s.gCadenzoPath.empty() && a_.saveSettings) a_.saveSettings();
    }
}

// The user can back out with No, with Cancel at the save question or with Cancel after a failed
// write. All three return false before the shutdown steps, so a declined exit leaves the device
// API running and outcome_ unchanged.
bool frmStart::exitProgram() {
    auto r = dialogs::messageBox("Are you sure you want to Exit TUNEDECK?", dialogs::Buttons::YesNo,
                                 dialogs::Icon::Question, "TUNEDECK Exit");
    if (r != dialogs::Result::Yes) return false;
    auto& s = globals();
    // A table with a known file is written back without a question, and the result does not hold
    // up the exit. The question comes only for devices without a file, and only when there are
    // controllers.
    if (s.gDevicesDefined != 0 && !s.gDeviceTableFile.empty()) {
        if (a_.vqWriteDeviceFile) a_.vqWriteDeviceFile(s.gDeviceTableFile);
    } else if (s.gDevicesDefined != 0 && s.gNumControllers != 0) {
        auto save = dialogs::messageBox("Save Communications and Device Configuration?",
                                        dialogs::Buttons::YesNoCancel, dialogs::Icon::Question,
                                        "Save Configuration?");
        if (save == dialogs::Result::Cancel) return false;
        if (save == dialogs::Result::Yes) {
            auto chosen = dialogs::fileDialog(tableDialog(dialogs::FileDialogKind::Save, false));
            // Cancelling the file dialog skips the save and goes on with the exit, unlike Cancel
            // at the question before it.
            if (chosen.ok) {
                const std::string path = chosen.fileName;
                for (;;) {
                    if (a_.vqWriteDeviceFile && a_.vqWriteDeviceFile(path)) {
                        // Taken over only after a successful write, and before saveSettings runs
                        // below.
                        s.gDeviceTableFile = path;
                        break;
                    }
                    std::string err =
                        a_.lastErrorDescription ? a_.lastErrorDescription() : std::string();
                    std::string operation = a_.lastWriteOperation ? a_.lastWriteOperation() : std::string();
                    if (operation.empty()) operation = "Opening";
                    auto again = dialogs::messageBox(
                        "Error " + operation + " the file: " + path + "\r" + err + "\rTry Again?",
                        dialogs::Buttons::OKCancel, dialogs::Icon::Question,
                        "Save File Disk Error");
                    if (again != dialogs::Result::OK) return false;
                }
            }
        }
    }
    if (a_.saveSettings) a_.saveSettings();
    // Messages are stopped before the device API is terminated, so that none is handled while it
    // shuts down.
    if (a_.stopAsyncMessages) a_.stopAsyncMessages();
    if (a_.vqTerminate) a_.vqTerminate();
    // Set before endProgram, because Form_Unload tests it and would otherwise ask the exit
    // question a second time.
    outcome_ = Outcome::Exit;
    if (a_.endProgram) a_.endProgram();
    return true;
}

// While Form_Unload is running the screen is already going, so inUnload_ keeps unload() from being
// started again inside it.
void frmStart::pbtExitTD_Click() {
    // The program ends here: the screen goes without asking again.
    if (exitProgram() && !inUnload_) unload();
}

void frmStart::pbtStart_Click() {
    kit::HourglassPointer busy;
    redraw();
    auto& s = globals();
    // Without devices there are three cases. With controllers and on-line, the user is sent to the
    // device setup and this screen stays; with controllers but off-line or in demo mode, the start
    // goes ahead; without controllers, the serial steps below come first.
    if (s.gDevicesDefined == 0) {
        if (s.gNumControllers != 0) {
            if (online()) {
                dialogs::messageBox("TUNEDECK can't start because you have not set up the\r"
                                    "device table for communications.  TUNEDECK will\r"
                                    "now take you to the Communications Setup screen, where\r"
                                    "you can set up your system.",
                                    dialogs::Buttons::OK, dialogs::Icon::None,
                                    "No Devices Defined");
                if (a_.showComSet3) a_.showComSet3();
                return;
            }
        } else {
            // On-line with address 0, the scan runs first. If gComActive is 0 after it, the mode
            // becomes off-line and the port is closed, yet the program still starts.
            if (online() && s.gSerialAddress == 0) {
                if (a_.showScanDrv) a_.showScanDrv();
            }
            redraw();
            if (s.gComActive == 0 && online()) {
                globals().gCommMode = kOffLine;
                closeComPortIfOpen();
            }
        }
    } else if (a_.fillDeviceCombo) {
        a_.fillDeviceCombo();
    }
    // This and outcome_ must be set before unload(): Form_Unload reads gStartPressed, and a 0
    // there would bring up the exit question.
    s.gStartPressed = 1;
    outcome_ = Outcome::Start;
    unload();
}

void frmStart::Form_Unload(int& cancel) {
    (void)cancel;
    inUnload_ = true;
    // True when the screen is closed without Start and no exit has been confirmed yet, as with the
    // close box.
    if (globals().gStartPressed == 0 && outcome_ != Outcome::Exit) {
        // A confirmed exit has set outcome_ to Exit inside exitProgram, so only the refusal is
        // recorded here. The unload itself is not cancelled; Closed tells the caller to show the
        // screen again.
        if (!exitProgram()) outcome_ = Outcome::Closed;
    }
    inUnload_ = false;
    // Cleared last and on every path, after outcome_ is settled, because the main window waits for
    // this 0 and then looks at the outcome.
    globals().gStartDialogWaiting = 0;
}

} // namespace tunedeck::configurator
