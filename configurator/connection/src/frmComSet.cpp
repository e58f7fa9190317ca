/*
 * Runs the communications setup screen, where the user picks a port, a baud rate and an online,
 * offline or demo mode beside a picture of the drive's DIP switches. Form_Load fills the controls
 * from the shared globals, picks the picture by firmware version and, with a port open online,
 * asks the drive for its switches and address. The choices go back to the globals through apply(),
 * which Apply and OK share and which opens or closes the port. mDriveDipBaud holds the rate last
 * read from the drive, so a differing choice can bring up a reminder.
 */
#include "connection/frmComSet.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/uiform.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <string>

namespace tunedeck::configurator {

namespace dlg = tunedeck::dialogs;

namespace {

constexpr kit::Bgr kBlack = 0x000000;
// The caption of the side a switch is not set to: dimmed against the black of the set side,
// yet dark enough to read on the form (white there could not be read).
constexpr kit::Bgr kUnsetCaption = 0x404040;

// The layouts' figures (twips; the bracket's font in points).
constexpr frmComSet::Geometry kEight{1980, 1035, 42, 3360, 1380};
constexpr frmComSet::Geometry kTen{2475, 1275, 54.75, 3480, 1500};

// A character's value as a number: a non-digit reads as 0.
int digitValue(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

} // namespace

frmComSet::frmComSet(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optCom", optCom);
    kit::bindArray(*this, "optBaud", optBaud);
    // Indexes 1 to 10 are the switch numbers that setSwitch and setLayout take; switch i stands in
    // row i - 1 of the switch body.
    for (int i = 1; i <= 10; ++i) {
        shpOff[i] = kit::formControl<QFrame>(*this, kit::arrayName("shpOff", i));
        shpOn[i] = kit::formControl<QFrame>(*this, kit::arrayName("shpOn", i));
        lblOff[i] = kit::formControl<QLabel>(*this, kit::arrayName("lblOff", i));
        lblOn[i] = kit::formControl<QLabel>(*this, kit::arrayName("lblOn", i));
        // The levers: a dark block in the left (0) or right (1) half of the switch body.
        for (QFrame* lever : {shpOff[i], shpOn[i]}) {
            kit::setBackColor(*lever, 0x404040);
            lever->setAutoFillBackground(true);
        }
    }
    // As designed: every switch at 0.
    for (int i = 1; i <= 10; ++i) setSwitch(i, false);
    // setSwitch(6, false) has just stored 9600 here. Zero stands for "nothing read from the drive
    // yet" and keeps optBaud_Click from comparing against a rate that was merely drawn.
    mDriveDipBaud = 0;
    kit::setBackColor(*shp1, 0xE0E0E0);
    shp1->setAutoFillBackground(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setCancelButton(cmdApply);

    optBaud.Click = [this](int i) { optBaud_Click(i); };
    ComPortCombo1->Click = [this] { ComPortCombo1_Click(); };
    connect(cmdApply, &QPushButton::clicked, this, [this] { cmdApply_Click(); });
    connect(cmdComOK, &QPushButton::clicked, this, [this] { cmdComOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(pbtUpdate, &QPushButton::clicked, this, [this] { pbtUpdate_Click(); });
}

// ---------------------------------------------------------------------------------------
// Load and unload

void frmComSet::Form_Load() {
    auto& g = ctx_.g;
    kit::SetFormFonts(*this);
    kit::CenterForm(*this);
    kit::SetFormCaption(*this, " Communications Setup", g.gCaptionString, g.gCommMode);
    // Cleared before the rate option is set below, so that a Click raised by it finds no drive
    // rate to disagree with.
    mDriveDipBaud = 0;
    // cmdCancel_Click sets this to 1, so after closing it tells a cancelled screen from an
    // accepted one.
    g.gComSetCancelled = 0;

    ComPortCombo1->clearList();
    // Entry i stands for COM(i + 1), which is why a port is read back as listIndex() + 1: entry 11
    // is COM12.
    for (int i = 0; i < 100; ++i) ComPortCombo1->addEntry("COM" + QString::number(i + 1), i);
    // A stored port outside 1 to 100 has no entry and falls back to COM1.
    ComPortCombo1->setListIndex(g.gComPort >= 1 && g.gComPort <= 100 ? g.gComPort - 1 : 0);
    mChosenPort = ComPortCombo1->listIndex() + 1;

    // UpdateDipSwitches uses the same limit of 200 to choose how many digits to read; the two must
    // agree or the reply lands on the wrong switches.
    if (g.gFirmwareVersion >= 200)
        SetTenSwitchLayout();
    else
        SetEightSwitchLayout();

    // The screen knows two rates: a stored rate other than 19200 is shown, and held, as 9600.
    optBaud(g.gBaudRate == 19200 ? 1 : 0).setValue(true);
    mChosenBaud = g.gBaudRate == 19200 ? 19200 : 9600;
    // Option 4 is offline, 5 is demo and 0 is online. apply() reads them back the same way, taking
    // demo as what is left.
    if (g.gCommMode == kOffLine) {
        optCom(4).setValue(true);
    } else if (g.gCommMode == kDemo) {
        optCom(5).setValue(true);
    } else {
        optCom(0).setValue(true);
        mChosenPort = ComPortCombo1->listIndex() + 1;
    }

    if (g.Comm1.portOpen() && g.gCommMode == kOnLine) {
        // A bare carriage return makes the drive send its prompt. The switches are read once that
        // prompt is seen; on a timeout the address shows "?" and the picture stays at 0.
        TD3Routines::SerialOutput("\r");
        int16_t address = 0, timedOut = 0;
        CommLibrary::FindSerialPrompt(address, timedOut, 0);
        if (timedOut)
            lblAddr->setText("?");
        else
            UpdateDipSwitches();
    } else {
        lblAddr->setText("?");
    }
    kit::setMousePointer(kit::MousePointer::Default);
}

void frmComSet::Form_QueryUnload(int&, int) {
    auto& g = ctx_.g;
    // Online mode does not outlast this screen without an open port; it drops to offline as the
    // screen closes.
    if (!g.Comm1.portOpen() && g.gCommMode == kOnLine) g.gCommMode = kOffLine;
    kit::setMousePointer(kit::MousePointer::Hourglass);
}

// ---------------------------------------------------------------------------------------
// The switch picture

void frmComSet::setLayout(bool ten) {
    mGeometry = ten ? kTen : kEight;
    for (int i : {9, 10}) {
        lblOff[i]->setVisible(ten);
        lblOn[i]->setVisible(ten);
        shpOff[i]->setVisible(ten);
        // Switches 9 and 10 start at 0 in the larger layout and have both levers hidden in the
        // smaller one, which is how switchShown tells that they are absent.
        shpOn[i]->setVisible(false);
    }
    lblOff[5]->setText(ten ? "Address 4" : "Reserved");
    lblOn[5]->setText("Must be set to 0");
    lblOn[5]->setVisible(!ten);
    shp1->setFixedHeight(kit::twipsToPixelsY(mGeometry.bodyHeight, this));
    // Each switch's captions stand level with its levers: the body's height shared by the
    // switches shown.
    const int count = ten ? 10 : 8;
    // Whole-pixel division: a body of 85 pixels with 8 switches gives rows of 10, and the 5 left
    // over belong to no row.
    const int row = kit::twipsToPixelsY(mGeometry.bodyHeight, this) / count;
    if (auto* inner = qobject_cast<QGridLayout*>(shp1->layout())) {
        inner->setContentsMargins(6, 0, 6, 0);
        inner->setVerticalSpacing(0);
        // Both halves keep their width whichever lever shows.
        inner->setColumnMinimumWidth(0, 34);
        inner->setColumnMinimumWidth(1, 34);
        // All ten rows are set in both layouts, so the last two collapse to 0 when only eight
        // switches are shown.
        for (int i = 1; i <= 10; ++i) {
            inner->setRowMinimumHeight(i - 1, i <= count ? row : 0);
            inner->setRowStretch(i - 1, 0);
        }
    }
    for (int i = 1; i <= 10; ++i) {
        lblOff[i]->setFixedHeight(row);
        lblOn[i]->setFixedHeight(row);
        // The lever leaves 8 pixels of its row free but keeps at least 4: a row of 20 gives 12, a
        // row of 10 gives 4.
        shpOff[i]->setFixedSize(28, std::max(4, row - 8));
        shpOn[i]->setFixedSize(28, std::max(4, row - 8));
    }
    if (auto* outer = qobject_cast<QGridLayout*>(fra3DDIP->layout())) outer->setVerticalSpacing(0);
    QFont f = lblBracket->font();
    f.setPointSizeF(mGeometry.bracketFontSize);
    lblBracket->setFont(f);
    lblBracket->setFixedHeight(kit::twipsToPixelsY(mGeometry.bracketHeight, this));
    // The bracket joins the address switches: 1 to 4, or 1 to 5 with ten switches.
    if (auto* grid = qobject_cast<QGridLayout*>(fra3DDIP->layout())) {
        // Switch i stands in row i + 2 of this grid. The row spans differ between the layouts, so
        // the widgets are taken out and put back with the new span.
        grid->removeWidget(lblBracket);
        grid->addWidget(lblBracket, 3, 3, ten ? 5 : 4, 1, Qt::AlignLeft | Qt::AlignVCenter);
        grid->removeWidget(shp1);
        grid->addWidget(shp1, 3, 1, ten ? 10 : 8, 2);
        grid->removeWidget(lblOn[5]);
        // With ten switches the bracket reaches down to row 7 of this column, so the caption has
        // no place there and stays out of the grid.
        if (!ten) grid->addWidget(lblOn[5], 7, 3);
    }
    // The address and the Update button stand at their tops in the frame.
    addrTopGap->setFixedHeight(kit::twipsToPixelsY(mGeometry.addrTop, this) - lblADDREquals->sizeHint().height());
    updateTopGap->setFixedHeight(kit::twipsToPixelsY(mGeometry.updateTop - mGeometry.addrTop, this) -
                                 lblAddr->sizeHint().height());
}

void frmComSet::SetEightSwitchLayout() { setLayout(false); }

void frmComSet::SetTenSwitchLayout() { setLayout(true); }

// One lever of the pair is shown and the other hidden; switchOn reads the state back from that.
// Captions are recoloured from switch 6 on.
void frmComSet::setSwitch(int i, bool on) {
    shpOn[i]->setVisible(on);
    shpOff[i]->setVisible(!on);
    if (i > 5) {
        kit::setForeColor(*lblOff[i], on ? kUnsetCaption : kBlack);
        kit::setForeColor(*lblOn[i], on ? kBlack : kUnsetCaption);
    }
    // Moving switch 6 also records a drive rate. Code that moves it for display must save and
    // restore mDriveDipBaud, as optBaud_Click does.
    if (i == 6) mDriveDipBaud = on ? 19200 : 9600;
}

// isHidden() looks at the lever's own flag, so this also works before the screen is shown, when
// isVisible() would be false.
bool frmComSet::switchOn(int i) const { return !shpOn[i]->isHidden(); }

bool frmComSet::switchShown(int i) const { return !shpOn[i]->isHidden() || !shpOff[i]->isHidden(); }

void frmComSet::showDipSwitches(int count) {
    auto& g = ctx_.g;
    if (g.gCommMode != kOnLine) return;
    std::string reply;
    int16_t err = 0;
    CommLibrary::GetValue("DIP", reply, err, 0);
    if (err == 0) {
        // The first 12 characters without their commas; switch i is the digit at N + 1 - i,
        // and a switch without a digit reads 0.
        std::string digits;
        for (char c : reply.substr(0, 12))
            if (c != ',') digits += c;
        // With 8 switches, "0010,0001" becomes "00100001": switch 1 takes the last digit, 1, and
        // switch 6 takes index 2, also 1, so the drive rate becomes 19200.
        for (int i = 1; i <= count; ++i) {
            const size_t at = static_cast<size_t>(count - i); // position N + 1 - i, from 0
            setSwitch(i, at < digits.size() && digitValue(digits[at]) != 0);
        }
    }
    std::string address;
    err = 0;
    CommLibrary::GetValue("ADDR", address, err, 0);
    // Without an answer the address label keeps its former text.
    if (err != 0) return;
    QString text = QString::fromLatin1(address.c_str());
    // Addresses 10 to 31 have their character ("12 (C)"); no other number has one.
    const double v = vbrt::Val(address);
    // Adding 55 maps 10 to 65, "A", and 31 to 86, "V".
    if (v > 9 && v <= 31) text += " (" + QString(QChar(static_cast<int>(v) + 55)) + ")";
    lblAddr->setText(text);
}

void frmComSet::ShowDipSwitches8() { showDipSwitches(8); }

void frmComSet::ShowDipSwitches10() { showDipSwitches(10); }

void frmComSet::UpdateDipSwitches() {
    auto& g = ctx_.g;
    if (g.gCommMode != kOnLine) return;
    if (g.Comm1.portOpen()) {
        int16_t err = 0;
        // An empty command tests the link first; if it fails, the picture is left alone.
        CommLibrary::SendCommand("", err, 0);
        if (err != 0) return;
        if (g.gFirmwareVersion >= 200)
            ShowDipSwitches10();
        else
            ShowDipSwitches8();
        return;
    }
    const std::string cr = "\r";
    const std::string product = g.gProductName;
    dlg::messageBox("Sorry -- TUNEDECK can't update the Communications Flags and the DIP switch display because "
                    "communications have not been established." + cr + cr +
                        "o First connect a cable between the " + product + " and the PC." + cr + cr +
                        "o Next activate logic power to the " + product + "." + cr + cr +
                        "o Then select a valid Com Port and Baud Rate in this screen (Make sure the selected Baud "
                        "Rate agrees with the DIP switch setting on the top of the " + product + ")." + cr + cr +
                        " Finally click on 'OK' to activate communications.",
                    dlg::Buttons::OK, dlg::Icon::Exclamation, "Communications Setup");
}

// ---------------------------------------------------------------------------------------
// Choices

void frmComSet::optBaud_Click(int index) {
    const int32_t chosen = index == 1 ? 19200 : 9600;
    // Switch 6 shows the rate chosen; the drive's own switch stays as last read.
    const int32_t drive = mDriveDipBaud;
    setSwitch(6, index == 1);
    mDriveDipBaud = drive;
    // Zero means no reading. A drive read at 9600 with 19200 chosen brings up the box; equal rates
    // do not.
    if (drive != 0 && drive != chosen) {
        const std::string product = ctx_.g.gProductName;
        dlg::messageBox("To make the " + product + " work at " + std::to_string(chosen) + " you\r need to switch the "
                        "DIP switch on top of\r the drive to the indicated position and\r then cycle power.",
                        dlg::Buttons::OK, dlg::Icon::Exclamation, "Change DIP Baud Rate");
    }
}

// Returns false when OpenComPort gives 6; gComPort and gBaudRate then keep their values and OK
// leaves the screen open.
bool frmComSet::apply() {
    auto& g = ctx_.g;
    const bool online = optCom(0).value(), offline = optCom(4).value();
    if (online)
        mChosenPort = ComPortCombo1->listIndex() + 1;
    else if (offline)
        g.gCommMode = kOffLine;
    else
        g.gCommMode = kDemo;
    mChosenBaud = optBaud(1).value() ? 19200 : 9600;

    const bool open = g.Comm1.portOpen();
    // The port is touched when its state does not suit the mode or when rate or port differ.
    // Offline with a closed port, a new rate is merely stored.
    if ((online && !open) || (!online && open) || g.gBaudRate != mChosenBaud || g.gComPort != mChosenPort) {
        if (online) {
            if (TD3Routines::OpenComPort(static_cast<int16_t>(mChosenPort), mChosenBaud) == 6) return false;
            g.gComPort = static_cast<int16_t>(mChosenPort);
        } else if (open) {
            g.Comm1.setPortOpen(false);
        }
    }
    g.gBaudRate = mChosenBaud;
    return true;
}

void frmComSet::cmdApply_Click() { apply(); }

void frmComSet::cmdComOK_Click() {
    if (apply()) unload();
}

void frmComSet::cmdCancel_Click() {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    // Cancel raises the flag but does not undo what Apply has already put into effect.
    ctx_.g.gComSetCancelled = 1;
    unload();
}

} // namespace tunedeck::configurator
