/*
 * Leads the user through the setup of a new amplifier, one screen per step, and ends with a backup
 * of the drive's configuration to disk. pbtStart_Click enables the button of the current step,
 * runs that step through pbtNew_Click and then advances mStep; a step button clicked directly
 * repeats its step without moving mStep. While the wizard is open gWizardActive is nonzero, which
 * makes the drive and operation mode screens show their guidance. Backup obtains the listing,
 * WriteBackup puts it on disk, and FinishBackup marks the end.
 */
#include "motor/drive/frmNewVL.h"

#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "kit/pointer.h"
#include "kit/text.h"
#include "kit/uiform.h"
#include "motor/drive/backup.h"
#include "motor/drive/drive_rules.h"
#include "platform/atomic_file.h"
#include "platform/dialogs.h"
#include "screens/help.h"
#include "terminal/editor_files.h"

#include <QStyle>

#include <system_error>

namespace tunedeck::configurator {

namespace {

constexpr int32_t kWizardHelp = 1880;
constexpr const char* kTitle = "New Amplifier Startup";

// The message's lines are joined with CR as everywhere in the program; the label breaks its
// lines at LF.
QString q(const std::string& text) {
    QString t = kit::fromCp1252(text);
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

} // namespace

frmNewVL::frmNewVL(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "pbtNew", pbtNew);
    // The wizard cannot be reduced to an icon.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The finish step has a picture of its own instead of a caption.
    pbtNew[6]->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    pbtNew[6]->setIconSize(QSize(32, 32));
    // The index is captured by value, so each button keeps its own step number after the loop has
    // moved on.
    for (int i = 0; i < 7; ++i)
        connect(pbtNew[static_cast<std::size_t>(i)], &QAbstractButton::clicked, this, [this, i] { pbtNew_Click(i); });
    connect(pbtStart, &QAbstractButton::clicked, this, [this] { pbtStart_Click(); });
    connect(pbtExit, &QAbstractButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtHelp, &QAbstractButton::clicked, this, [this] { pbtHelp_Click(); });
    for (QPushButton* b : {pbtStart, pbtExit, pbtHelp}) b->setAutoDefault(false);
    // The button gets both captions during a run, so it is sized for the longer one from the
    // start.
    kit::fitTexts(*pbtStart, {QStringLiteral("Finished!"), QStringLiteral("Finished")});
    lbl1->setMinimumHeight(lbl1->fontMetrics().height() * 10);
}

void frmNewVL::Form_Load() {
    auto& g = ctx_.g;
    ctx_.shell.setCaption(*this, " New Amplifier Startup");
    // Any nonzero value will do for the screens that test this flag; Form_QueryUnload sets it back
    // to 0.
    g.gWizardActive = -1;
    mStep = 0;
    // Family 1 has no step 4 button. The same family value is handed to nextWizardStep when the
    // wizard moves on.
    pbtNew[4]->setVisible(g.gDriveFamily != 1);
    chkNoShow->setValue(g.gNoStartupWizard != 0 ? 1 : 0);
    const std::string& p = g.gProductName;
    lbl1->setText(q("Welcome to the " + p + " New Amplifier Startup.\r\rYou will be guided through the steps required" +
                    " to configure the " + p + " to the motor" + " and your machine.\r\rClick 'Start' to begin.\r\r" +
                    "Click 'Exit' to go to the Main TUNEDECK" + " screen."));
    ctx_.shell.setBusy(false);
}

void frmNewVL::Form_QueryUnload(int&, int) {
    auto& g = ctx_.g;
    g.gWizardActive = 0;
    // The check box is copied into the setting only here, so a change counts from the moment the
    // wizard closes.
    g.gNoStartupWizard = chkNoShow->value() == 1 ? 1 : 0;
    ctx_.shell.setBusy(true);
}

void frmNewVL::pbtStart_Click() {
    auto& g = ctx_.g;
    // The step is held in a local because mStep advances only at the end, after the step's screen
    // and messages have been dealt with.
    const int16_t s = mStep;
    pbtNew[static_cast<std::size_t>(s)]->setEnabled(true);
    repaint();
    // Step 6 is not run from here: pbtNew_Click(6) would unload the wizard, whereas this button
    // only shows the closing message.
    if (s < 6) pbtNew_Click(s);
    switch (s) {
    case 0:
        pbtStart->setText(QStringLiteral("Next"));
        pbtStart->setToolTip(QStringLiteral("Execute the next step"));
        lbl1->setText(q("\r\r\rClick 'Next' to go to the next step or\r\rClick 'Exit' to go to the Main TUNEDECK screen."));
        break;
    case 5:
        // This comes after Backup has run, so it replaces the "Finished" that FinishBackup may
        // have set. The plain "Finished" stays when the backup was started from its own button.
        pbtStart->setText(QStringLiteral("Finished!"));
        pbtStart->setToolTip(QStringLiteral("Finished"));
        break;
    case 6:
        dialogs::messageBox("You have finished setting up this " + g.gProductName + " axis.\r\r" +
                                "You can go back to any setup screen " + " by clicking the appropriate button or\r\r" +
                                "Click 'Exit' to go to the Main TUNEDECK screen.",
                            dialogs::Buttons::OK, dialogs::Icon::Information, "Finished New " + g.gProductName + " Setup");
        break;
    default:
        break;
    }
    // Step 6 is the last one and keeps its number, so further clicks repeat the closing message.
    if (s < 6) mStep = drivecfg::nextWizardStep(s, g.gDriveFamily);
}

void frmNewVL::pbtNew_Click(int index) {
    ctx_.shell.setBusy(true);
    switch (index) {
    case 0:
        ctx_.open(this, ids::frmDriveCfg);
        break;
    case 1:
        ctx_.open(this, ids::frmMotrCfg3, 0);
        break;
    case 2:
        ctx_.open(this, ids::frmFeedback);
        break;
    case 3:
        ctx_.open(this, ids::frmOpmodeCfg);
        break;
    case 4:
        ctx_.open(this, ids::frmPCScope2, kNoPagePreset, [this] {
            // The busy state is lifted while the question waits for an answer and put back for the
            // save and for the return.
            ctx_.shell.setBusy(false);
            if (dialogs::messageBox(
                    "Click 'OK' if you want the drive to have this configuration on the next powerup.\r"
                    "(This will save all your settings to the EEPROM in the drive.)\r\r"
                    "Click 'Cancel' if you don't want the drive to use this configuration on the next powerup.",
                    dialogs::Buttons::OKCancel, dialogs::Icon::Exclamation, kTitle) == dialogs::Result::OK) {
                ctx_.shell.setBusy(true);
                TD3Routines::SaveToDrive();
            }
            ctx_.shell.setBusy(true);
        });
        break;
    case 5:
        Backup();
        break;
    case 6:
        // ctx_ is still used after this call, so unload() must not destroy the form.
        unload();
        ctx_.g.gWizardActive = 0;
        break;
    default:
        break;
    }
    ctx_.shell.setBusy(false);
}

void frmNewVL::pbtExit_Click() { unload(); }

void frmNewVL::pbtHelp_Click() { ContextIDs::ShowHelpContext(kWizardHelp); }

// ---- backup ----

void frmNewVL::Backup() {
    // Declining the backup or cancelling the file dialog counts as finishing the wizard and goes
    // to FinishBackup. A listing that could not be obtained returns without it, so the texts do
    // not announce an end that was not reached.
    auto& g = ctx_.g;
    ctx_.shell.setBusy(false);
    const auto go = dialogs::messageBox("Click 'OK' to backup your drive's configuration to disk.\r\r"
                                        "Click 'Cancel' if you don't want to backup.",
                                        dialogs::Buttons::OKCancel, dialogs::Icon::Exclamation, "Backup Drive");
    ctx_.shell.setBusy(true);
    if (go != dialogs::Result::OK) {
        FinishBackup();
        return;
    }
    const bool onLine = g.gCommMode == kOnLine;
    if (onLine && g.gControllerType == kVlscAxis) {
        std::string reply;
        int16_t err = 0;
        TD3Routines::GetControllerText("dump", reply, err, 1);
        // The controller's box has said why; a failed listing is never written as a backup.
        if (err != 0) return;
        // The shared editor text is replaced only once the whole listing has arrived. The serial
        // branch passes the same text to ReadSerialDump directly.
        g.gEditorText = reply;
    } else if (onLine && g.gControllerType == kSerialDrive) {
        const auto read = drivecfg::ReadSerialDump(g.gEditorText, [] { kit::SpinBusyCursor(); });
        // Tested on its own first: a command that was not sent is answered with a beep alone,
        // while the other failures leave the message to a box.
        if (read == drivecfg::DumpResult::NotSent) {
            dialogs::beep();
            return;
        }
        ctx_.shell.setBusy(false);
        // The line's box has said it is gone; a broken listing is never written as a backup.
        if (read == drivecfg::DumpResult::LineGone) return;
        if (read != drivecfg::DumpResult::Complete) {
            dialogs::messageBox("Error - Communications Timeout", dialogs::Buttons::OK, dialogs::Icon::Exclamation,
                                "Receive");
            return;
        }
        g.gEditorDocName = "from " + g.gProductName;
    } else if (onLine) {
        // A SERCOS drive behind the motion controller has no listing to back up here (the
        // main window never offers the wizard for one).
        dialogs::beep();
        return;
    }

    dialogs::FileDialogRequest save;
    save.kind = dialogs::FileDialogKind::Save;
    save.fileName = g.gParamFileName;
    save.filter = g.gProductName + " Files|*.VLV|All Files|*.*";
    const auto chosen = dialogs::fileDialog(save);
    // Off line the file dialog still appears, but there is no listing to write, so the chosen name
    // is ignored.
    if (!onLine || !chosen.ok) {
        FinishBackup();
        return;
    }
    // The name is kept before the write is tried, so the next dialog proposes it even if this
    // write fails.
    g.gParamFileName = chosen.fileName;
    // A failed write has already been reported by WriteBackup, and the wizard then stays as it
    // was.
    if (WriteBackup(chosen.fileName)) FinishBackup();
}

bool frmNewVL::WriteBackup(const std::string& path) {
    const auto& g = ctx_.g;
    // The new backup is written beside the chosen file and renamed over it only once it is
    // whole on the disk: a kill, a full disk or a failed rename leaves the user's previous
    // backup exactly as it was. Opening means creating that temporary file, offered again.
    files::AtomicWriter out;
    // Leaves only by a successful open or by the user giving up; each OK tries the same path
    // again.
    for (;;) {
        const std::error_code e = out.open(path);
        if (!e) break;
        if (dialogs::messageBox("Error Opening the file: " + path + "\r" + terminal::errorText(e) + "\rTry Again?",
                                dialogs::Buttons::OKCancel, dialogs::Icon::Question,
                                "Save File Disk Error") != dialogs::Result::OK)
            return false;
    }
    std::error_code e = out.write(drivecfg::backupBytes(g.gEditorText));
    // Commit runs only after a complete write, and e keeps whichever error came first, so one
    // message covers both steps.
    if (!e) e = out.commit();
    if (!e) return true;
    out.discard();
    dialogs::messageBox("Error Writing the file: " + path + "\r" + terminal::errorText(e) + "\rThe backup was not saved.",
                        dialogs::Buttons::OK, dialogs::Icon::Exclamation, "Save File Disk Error");
    return false;
}

void frmNewVL::FinishBackup() {
    const auto& g = ctx_.g;
    // Needed here as well as in pbtStart_Click: a backup started from its own button does not pass
    // through step 6, and the finish button would otherwise stay disabled.
    pbtNew[6]->setEnabled(true);
    repaint();
    pbtStart->setText(QStringLiteral("Finished"));
    lbl1->setText(q("\rYou have finished setting up this " + g.gProductName + " axis.\r\r" +
                    "You can go back to any setup screen by clicking\rthe appropriate button or\r\r" +
                    "Click 'Exit' or 'Go' to go to the Main TUNEDECK screen."));
}

} // namespace tunedeck::configurator
