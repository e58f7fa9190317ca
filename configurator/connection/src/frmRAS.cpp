/*
 * Shows the dial-up entries of a phone book, lets the user add, edit, delete and dial them, and
 * starts a controller scan once a link is up. Connecting first looks for an existing connection;
 * without one it locks the controls, starts the animation and dials. Dial events are queued to the
 * application's event loop, where the state decides how the attempt ends: connected stores the
 * handle, scans and unloads, while disconnected unlocks the controls for another try. The handle
 * is kept in the link object that dialUpLink returns, so it outlives the screen and a later one
 * can hang up with it.
 */
#include "connection/frmRAS.h"

#include "connection/frmComSet3.h"
#include "connection/ras.h"

#include "comm/globals.h"
#include "kit/forms.h"
#include "kit/pointer.h"
#include "platform/dialogs.h"
#include "platform/dialup.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPointer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPainter>

#include <algorithm>
#include <sstream>

namespace tunedeck::configurator {

namespace dlg = tunedeck::dialogs;

namespace {

// The four bytes of a dotted address ("192.168.0.2"); zeros where it does not read.
std::array<uint8_t, 4> addressBytes(const std::string& text) {
    // A part that is no number, or lies outside 0 to 255, leaves a zero in its own place and the
    // parts after it are still read. So "10.x.300.7" gives 10, 0, 0, 7.
    std::array<uint8_t, 4> out{};
    std::istringstream in(text);
    std::string part;
    for (size_t i = 0; i < 4 && std::getline(in, part, '.'); ++i) {
        try {
            const int v = std::stoi(part);
            if (v >= 0 && v <= 255) out[i] = static_cast<uint8_t>(v);
        } catch (...) {
        }
    }
    return out;
}

// One frame of the dialing animation: a dot running round a circle.
QPixmap animationFrame(int n) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::darkGray, 2));
    p.drawEllipse(4, 4, 24, 24);
    p.setBrush(Qt::darkBlue);
    p.save();
    p.translate(16, 16);
    // Each frame turns the dot 20 degrees further about the circle's centre, so 18 frames close
    // the round: frame 0 has it at the top, frame 9 (180 degrees) at the bottom, and frame 17 (340
    // degrees) stops one step short of the top.
    p.rotate(n * 20.0);
    p.drawEllipse(QPointF(0, -12), 4, 4);
    p.restore();
    return pm;
}

// The entry's serial line, as our own entry dialog edits it.
void editLine(QWidget* owner, const std::string& phoneBook, const std::string& entry) {
    QDialog d(owner);
    d.setObjectName("frmRASEntry");
    d.setWindowTitle(QString::fromStdString(entry));
    auto* form = new QFormLayout(&d);
    auto* port = new QComboBox(&d);
    for (int i = 1; i <= 100; ++i) port->addItem("COM" + QString::number(i));
    auto* rate = new QComboBox(&d);
    for (int r : {9600, 19200, 38400, 57600, 115200}) rate->addItem(QString::number(r));
    const auto line = dialup::entryLine(phoneBook, entry);
    // List index and port number differ by one: COM3 sits at index 2, and OK adds the one back. A
    // port outside 1 to 100 is shown as the nearest end of the list, and OK then stores that one.
    port->setCurrentIndex(std::clamp(line.port, 1, 100) - 1);
    rate->setCurrentText(QString::number(line.baud));
    form->addRow("Port:", port);
    form->addRow("Rate:", rate);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    // The entry's line is written only on OK; Cancel or closing the dialog leaves the phone book
    // as it was.
    if (d.exec() == QDialog::Accepted)
        dialup::setEntryLine(phoneBook, entry, {port->currentIndex() + 1, rate->currentText().toInt()});
}

} // namespace

// The one link record for the whole program, built on the first call. Callers get a reference, so
// what one screen writes the next one reads.
DialUpLink& dialUpLink() {
    static DialUpLink link;
    return link;
}

frmRAS::frmRAS(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // The frames are painted once here, so a timer tick only has to swap pixmaps.
    for (int i = 0; i < 18; ++i) mFrames[static_cast<size_t>(i)] = animationFrame(i);
    Picture1->setFixedSize(40, 40);
    Timer1.setInterval(1);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
    lstEntries->Click = [this] { lstEntries_Click(); };
    connect(lstEntries, &QListWidget::itemDoubleClicked, this, [this] { lstEntries_DblClick(); });
    connect(cmdAdd, &QPushButton::clicked, this, [this] { cmdAdd_Click(); });
    connect(cmdEdit, &QPushButton::clicked, this, [this] { cmdEdit_Click(); });
    connect(cmdDel, &QPushButton::clicked, this, [this] { cmdDel_Click(); });
    connect(cmdRefresh, &QPushButton::clicked, this, [this] { cmdRefresh_Click(); });
    connect(cmdConnect, &QPushButton::clicked, this, [this] { cmdConnect_Click(); });
    connect(cmdDisconnect, &QPushButton::clicked, this, [this] { cmdDisconnect_Click(); });
    connect(pbtExit, &QPushButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtCancel, &QPushButton::clicked, this, [this] { pbtCancel_Click(); });
    // The editor is held as a replaceable function; cmdEdit_Click calls whatever is set here and
    // skips the edit if it is empty.
    editEntry = [this](const std::string& book, const std::string& entry) { editLine(this, book, entry); };
}

void frmRAS::EnableControl(QWidget& c) {
    if (!c.isEnabled()) c.setEnabled(true);
}
void frmRAS::DisableControl(QWidget& c) {
    if (c.isEnabled()) c.setEnabled(false);
}
void frmRAS::ShowControl(QWidget& c) {
    if (c.isHidden()) c.setVisible(true);
}
void frmRAS::HideControl(QWidget& c) {
    if (!c.isHidden()) c.setVisible(false);
}

// Cuts a fixed-size, zero-padded name at its first NUL. Without a NUL, find gives npos and the
// whole string comes back.
std::string frmRAS::ByteToString(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// Read from the text field on every call, so an edit there changes the book used by the next
// operation, even before the list has been reloaded. That is why the field is locked while
// dialing.
std::string frmRAS::phoneBook() const { return txtPhoneBook->text().toStdString(); }

void frmRAS::Form_Load() {
    kit::setMousePointer(kit::MousePointer::Default);
    kit::SetFormFonts(*this);
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    HideControl(*Picture6);
    mFrame = 2;
    Picture1->setPixmap(mFrames[2]);
    setWindowIcon(QIcon(mFrames[2]));
    for (QWidget* l : {static_cast<QWidget*>(lblConnect), static_cast<QWidget*>(lblConnecting),
                       static_cast<QWidget*>(lblDisconnect), static_cast<QWidget*>(lblSelect)})
        l->setVisible(false);
    DisableControl(*cmdConnect);
    DisableControl(*cmdDisconnect);
    if (!dialup::available()) {
        // Without dial-up networking this screen can do nothing; the program goes on.
        dlg::messageBox("RAS Services are not available.  This program will not function without them.",
                        dlg::Buttons::OK, dlg::Icon::Critical, "Mabry RAS Dialer Sample");
        // The unload waits for the event loop, so that the screen is not taken down inside its own
        // load. It may have been closed by then, hence the isLoaded test, and with this as the
        // context the call is dropped if the screen is destroyed.
        QTimer::singleShot(0, this, [this] {
            if (isLoaded()) unload();
        });
        return;
    }
    // This replaces the centred position set above with one 720 twips, half an inch, from the left
    // and top.
    move(kit::twipsToPixelsX(720, this), kit::twipsToPixelsY(720, this));
    LoadEntries();
}

void frmRAS::LoadEntries() {
    // The list is read anew from the phone book, not patched, so after a failed write or delete it
    // still shows what the book holds.
    lstEntries->clearList();
    for (const auto& name : dialup::entries(phoneBook())) lstEntries->addEntry(QString::fromStdString(name));
    ShowControl(*lblSelect);
}

void frmRAS::lstEntries_Click() {
    if (lstEntries->listIndex() < 0) {
        DisableControl(*cmdConnect);
        HideControl(*lblConnect);
        ShowControl(*lblSelect);
        return;
    }
    mCurrentEntry = lstEntries->list(lstEntries->listIndex()).toStdString();
    // Connect stays enabled for an entry that is already connected: pressing it then does not dial
    // but goes straight to the scan.
    if (dialup::connectionOf(phoneBook(), mCurrentEntry)) {
        EnableControl(*cmdDisconnect);
        EnableControl(*cmdConnect);
    } else {
        DisableControl(*cmdDisconnect);
        EnableControl(*cmdConnect);
        ShowControl(*lblConnect);
        HideControl(*lblDisconnect);
        HideControl(*lblSelect);
    }
}

void frmRAS::cmdRefresh_Click() {
    LoadEntries();
    lstEntries_Click();
    // These lines must follow lstEntries_Click, which may have enabled the buttons for a selected
    // entry. After a refresh both stay off until an entry is clicked.
    HideControl(*lblConnect);
    ShowControl(*lblSelect);
    DisableControl(*cmdConnect);
    DisableControl(*cmdDisconnect);
}

void frmRAS::cmdAdd_Click() {
    std::vector<std::string> names;
    for (int i = 0; i < lstEntries->listCount(); ++i) names.push_back(lstEntries->list(i).toStdString());
    const std::string name = RAS::NewEntryName(names);
    RAS::RasEntryDescription e;
    e.dwfOptions = RAS::RASEO_UseSpecificIpAddress;
    e.ipaddr = addressBytes(dialUpLink().gSerialLinkHostIP);
    e.ipaddrDns = addressBytes(dialUpLink().gSerialLinkHostIP);
    e.dwFrameSize = static_cast<uint32_t>(std::stoul("1006"));
    e.dwfNetProtocols = RAS::RASNP_Ip;
    e.dwFramingProtocol = RAS::RASFP_Slip;
    e.szDeviceName = "MC-Host Slip connection";
    // The phone book the list shows, so the new entry appears in it.
    const int32_t rc = RAS::WriteRasEntry(name, e, phoneBook());
    if (rc != 0) dlg::messageBox(RAS::GetRasErrorText(static_cast<uint32_t>(rc)), dlg::Buttons::OK, dlg::Icon::None, "");
    LoadEntries();
}

void frmRAS::cmdEdit_Click() {
    if (lstEntries->listIndex() >= 0 && editEntry)
        editEntry(phoneBook(), lstEntries->list(lstEntries->listIndex()).toStdString());
    LoadEntries();
}

void frmRAS::cmdDel_Click() {
    if (lstEntries->listIndex() >= 0) {
        const std::string name = lstEntries->list(lstEntries->listIndex()).toStdString();
        if (dlg::messageBox("Are You sure, You want to delete '" + name + "' Entry ?", dlg::Buttons::YesNo,
                            dlg::Icon::Critical, "Dialup") == dlg::Result::Yes)
            dialup::deleteEntry(phoneBook(), name);
    }
    LoadEntries();
}

void frmRAS::runScan() {
    // Does nothing when the frmComSet3 screen is not open, so connecting also works without it.
    if (auto* explorer = kit::findOpenScreen<frmComSet3>(ids::frmComSet3.qname())) explorer->mnuScanControllers3();
}

void frmRAS::cmdConnect_Click() {
    mCurrentEntry = lstEntries->listIndex() >= 0 ? lstEntries->list(lstEntries->listIndex()).toStdString() : "";
    // An entry already connected needs no dialing. Its handle is not stored in the shared link
    // here, so a later disconnect may have to find the connection by its entry name.
    if (dialup::connectionOf(phoneBook(), mCurrentEntry)) {
        ShowControl(*lblRefresh);
        HideControl(*lblConnecting);
        ShowControl(*lblDisconnect);
        mAnimating = 0;
        Timer1.stop();
        HideControl(*Picture6);
        runScan();
        unload();
        return;
    }
    // From here until mRas1_Done reports an outcome the entry, the phone book and the Connect
    // button are locked, so no second dial can be started from the screen.
    mAnimating = 1;
    Timer1.start();
    ShowControl(*Picture6);
    lstConnectState->clearList();
    DisableControl(*cmdConnect);
    DisableControl(*cmdRefresh);
    DisableControl(*txtPhoneBook);
    DisableControl(*lstEntries);
    HideControl(*lblRefresh);
    HideControl(*lblConnect);
    ShowControl(*lblConnecting);
    // Lets the locked controls and the new labels repaint before the dial starts. User input is
    // held back, so a click cannot get in between.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    dialup::DialEvents events;
    QPointer<frmRAS> self(this);
    // Queues the work on the application object, not on the screen, because the screen may be gone
    // when its turn comes. The check is made at that moment, inside the queued call. The two
    // handlers below hold a bare this, so they must be run only through post.
    events.post = [self](std::function<void()> f) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, f] {
                if (self && self->isLoaded()) f();
            },
            Qt::QueuedConnection);
    };
    events.stateChanged = [this](uint32_t n, uint32_t o) { mRas1_StateChanged(n, o); };
    events.done = [this](uint32_t e, uint32_t s, uint32_t h) { mRas1_Done(e, s, h); };
    // A dial that fails at once is reported as disconnected with handle 0, so it takes the same
    // path as a later failure. Without this the controls would stay locked and the animation would
    // go on.
    if (const uint32_t rc = dialup::dial(phoneBook(), mCurrentEntry, events); rc != 0)
        mRas1_Done(rc, dialup::kDisconnected, 0);
}

void frmRAS::mRas1_StateChanged(uint32_t newState, uint32_t) {
    lstConnectState->addEntry(QString::number(newState) + " " + QString::fromStdString(dialup::stateText(newState)));
    lstConnectState->setListIndex(lstConnectState->listCount() - 1);
}

void frmRAS::mRas1_Done(uint32_t errorCode, uint32_t state, uint32_t handle) {
    // The error only adds a line to the list; the state alone decides what happens to the
    // controls. A state that is neither connected nor disconnected leaves the dialing display
    // running.
    if (errorCode != 0) {
        lstConnectState->addEntry("Error: " + QString::fromStdString(RAS::GetRasErrorText(errorCode)));
        lstConnectState->setListIndex(lstConnectState->listCount() - 1);
    }
    if (state == dialup::kConnected) {
        EnableControl(*cmdRefresh);
        EnableControl(*txtPhoneBook);
        EnableControl(*cmdDisconnect);
        ShowControl(*lblRefresh);
        HideControl(*lblConnecting);
        ShowControl(*lblDisconnect);
        mAnimating = 0;
        Timer1.stop();
        HideControl(*Picture6);
        // Stored before the scan and the unload, as the screen's own members are of no use to a
        // later screen that has to hang up.
        dialUpLink().gRasConnection = handle;
        runScan();
        unload();
    } else if (state == dialup::kDisconnected) {
        // Gives back the four controls that cmdConnect_Click locked, so the user can choose again
        // and retry.
        EnableControl(*cmdRefresh);
        EnableControl(*txtPhoneBook);
        EnableControl(*cmdConnect);
        EnableControl(*lstEntries);
        ShowControl(*lblRefresh);
        HideControl(*lblConnecting);
        ShowControl(*lblConnect);
        mAnimating = 0;
        Timer1.stop();
        HideControl(*Picture6);
    }
}

void frmRAS::cmdDisconnect_Click() {
    kit::setMousePointer(kit::MousePointer::Hourglass);
    const auto& link = dialUpLink();
    // A stored handle wins over the selection: that connection is hung up whichever entry is
    // marked in the list.
    if (link.gRasConnection != 0) {
        dialup::hangUp(link.gRasConnection);
    } else {
        const QString selected = lstEntries->listIndex() >= 0 ? lstEntries->list(lstEntries->listIndex()).trimmed() : "";
        // Without a stored handle, every open connection bearing the selected name is hung up.
        // Both names are trimmed, and the connection's is first cut at its NUL, so padding does
        // not spoil the match.
        for (const auto& c : dialup::connections())
            if (QString::fromStdString(ByteToString(c.entry)).trimmed() == selected) dialup::hangUp(c.handle);
    }
    EnableControl(*lstEntries);
    DisableControl(*cmdDisconnect);
    EnableControl(*cmdConnect);
    HideControl(*lblDisconnect);
    ShowControl(*lblConnect);
    kit::setMousePointer(kit::MousePointer::Default);
}

void frmRAS::Timer1_Timer() {
    if (mAnimating == 1) AnimateIcon();
}

void frmRAS::AnimateIcon() {
    // Runs 0 to 17 and wraps, which keeps the index inside the 18 frames; from the starting frame
    // 2 it goes 3, 4 and on to 17, then 0.
    mFrame = static_cast<int16_t>(mFrame >= 17 ? 0 : mFrame + 1);
    Picture1->setPixmap(mFrames[static_cast<size_t>(mFrame)]);
    setWindowIcon(QIcon(mFrames[static_cast<size_t>(mFrame)]));
}

} // namespace tunedeck::configurator
