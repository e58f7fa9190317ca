/*
 * Puts up the small start-up forms: a splash that doubles as the About box, a wait notice and a
 * yes/no question on network detection. The splash form reads gSuppressEvents once it is up:
 * nonzero leaves it standing with its button, zero makes it unload after splashMs_, by timer in
 * showModeless and by a blocking wait in Form_Activate. Its branding is copied in beforehand and
 * takes effect in Form_Load. The question form leaves its answer in globals(), where
 * AskNetworkDetection reads it after the modal loop.
 */
#include "screens/frmAbout.h"

#include "comm/globals.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "qtdialogs/conversion.h"
#include "screens/shell_state.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

// The resources of a static library are registered by name before first use.
static void initScreenResourcesOnce() { Q_INIT_RESOURCE(screens); }

namespace tunedeck::configurator {

void initScreenResources() {
    // The static's initializer runs the registration on the first call only; the comma expression
    // then gives true.
    static const bool done = (initScreenResourcesOnce(), true);
    (void)done;
}

namespace {
QString q(const std::string& s) { return qtdialogs::fromCp1252(s); }

// Gives false for an empty name as well as for an unreadable file, and in both cases leaves the
// label's present picture alone.
bool loadPicture(QLabel* target, const std::string& file) {
    QPixmap p;
    if (file.empty() || !p.load(q(file))) return false;
    target->setPixmap(p);
    return true;
}
} // namespace

AboutBranding brandingFromState() {
    const auto& g = globals();
    // The values go to the fields by position, so this order must follow the struct's. All five
    // are strings, and a swapped pair would still compile.
    return AboutBranding{g.gCompanyName, g.gCompanyLetter, g.gAboutLogo, g.gCompanyAboutLogo,
                         shellState().companyLine};
}

// ---- frmAbout ----------------------------------------------------------------------------

frmAbout::frmAbout(AboutBranding branding, QWidget* parent)
    : kit::Screen(parent), branding_(std::move(branding)) {
    initScreenResources();
    setupUi(this);
    kit::restoreArrayNames(*this);
    // lblCompany holds null pointers until this call, so the colour loop below, which dereferences
    // both, must stay after it.
    kit::bindArray(*this, QStringLiteral("lblCompany"), lblCompany);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    kit::setBackColor(*this, 0x000000);
    for (QLabel* l : {lblVersion, lblDate, lblCompany[0], lblCompany[1]})
        kit::setForeColor(*l, 0xFFFFFF);
    connect(pbtAbout, &QPushButton::clicked, this, [this] { pbtAbout_Click(); });
    // A splash: it shows while it waits, it reads nothing.
    setShownAfterFirstReads(false);
}

void frmAbout::showModeless() {
    load();
    show();
    if (globals().gSuppressEvents != 0) {
        // Form_Load hides the button, so it can be switched on only after load().
        pbtAbout->setVisible(true);
        return;
    }
    // As a modeless splash the caller goes on at once; the splash goes by itself.
    repaint();
    // With the form as context object the timer's call is dropped when the form is destroyed
    // first; isLoaded() covers a form that still exists but has already been unloaded.
    QTimer::singleShot(splashMs_, this, [this] {
        if (isLoaded()) unload();
    });
}

void frmAbout::Form_Load() {
    {
        // The block ends the guard's life before the pointer is set to Default below, so nothing
        // the guard does at its end can undo that setting.
        kit::HourglassPointer busy;
        kit::SetStandardFormSize(*this);
        kit::CenterForm(*this);
        imgTuneDeck->setVisible(true);
        imgTDGeneric->setVisible(false);
        imgVQTG->setVisible(true);
        pbtAbout->setVisible(false);

        auto& s = globals();
        // An empty letter gives "4.5.2", and a letter "X" gives "X4.5.2". The text is stored in
        // globals() as well as shown on the label.
        s.gVersionText = branding_.companyLetter + kProgramVersion;
        lblCompany[0]->setText(q(branding_.companyLine));
        lblCompany[1]->setText(q(branding_.companyLine));
        lblVersion->setText(q("Version " + s.gVersionText));
        lblDate->setText(kProgramDate);

        if (branding_.companyName != "Vantorq") {
            // Both loads are tried; either failing shows the generic logo alone.
            bool product = loadPicture(imgTuneDeck, branding_.aboutLogo);
            bool company = loadPicture(imgVQTG, branding_.companyAboutLogo);
            if (!product || !company) {
                imgTuneDeck->setVisible(false);
                imgVQTG->setVisible(false);
                imgTDGeneric->setVisible(true);
            }
            lblCompany[0]->setVisible(false);
            lblCompany[1]->setVisible(true);
        } else {
            lblCompany[0]->setVisible(true);
            lblCompany[1]->setVisible(false);
        }
    }
    kit::setMousePointer(kit::MousePointer::Default);
    kit::SetFormFonts(*this);
}

void frmAbout::Form_Activate() {
    if (globals().gSuppressEvents != 0) {
        pbtAbout->setVisible(true);
        return;
    }
    // Paints the form before this handler settles into the wait. The condition passed to the wait
    // is constantly false, so with the usual 1500 ms it is the deadline that ends it.
    repaint();
    // Elapsed time on the monotonic clock: the wait is the same across midnight.
    kit::waitWithoutInput([] { return false; },
                          clock::Deadline(clock::current(), std::chrono::milliseconds(splashMs_)),
                          std::chrono::milliseconds(10));
    unload();
}

// Leaves the cancel argument untouched, so this form does not refuse to close.
void frmAbout::Form_QueryUnload(int&, int) {
    // Whoever showed the box puts the normal pointer back.
    kit::setMousePointer(kit::MousePointer::Hourglass);
}

void frmAbout::pbtAbout_Click() { unload(); }

// ---- frmWait -----------------------------------------------------------------------------

frmWait::frmWait(QWidget* parent) : kit::Screen(parent) {
    initScreenResources();
    setupUi(this);
}

void frmWait::showModeless() {
    load();
    show();
    // frmWait has no Form_Activate of its own, so this runs the base class's.
    Form_Activate();
}

void frmWait::Form_Load() {
    kit::SetFormFonts(*this);
    kit::CenterForm(*this);
}

// ---- frmNetContr -------------------------------------------------------------------------

frmNetContr::frmNetContr(QWidget* parent) : kit::Screen(parent) {
    setupUi(this);
    // No minimize or maximize button; a dialog has no task-bar entry.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    connect(cmdYes, &QPushButton::clicked, this, [this] { cmdYes_Click(); });
    connect(cmdNo, &QPushButton::clicked, this, [this] { cmdNo_Click(); });
}

void frmNetContr::Form_Load() {
    kit::CenterForm(*this);
    lblInfo->setText("Do you want TuneDECK to detect VLMC and \n"
                     "VLSC controllers connected to the network or\n"
                     "serial ports ?");
    kit::SetFormFonts(*this);
}

// gDetectNetwork takes the answer. Only with chkAsk ticked does gNetworkDetection change too, to 1
// here and to 2 in cmdNo_Click.
void frmNetContr::cmdYes_Click() {
    globals().gDetectNetwork = 1;
    if (chkAsk->isChecked()) globals().gNetworkDetection = 1;
    unload();
}

void frmNetContr::cmdNo_Click() {
    globals().gDetectNetwork = 0;
    if (chkAsk->isChecked()) globals().gNetworkDetection = 2;
    unload();
}

bool AskNetworkDetection(QWidget* parent) {
    frmNetContr form(parent);
    form.showModal();
    const auto& s = globals();
    // Either variable being 1 is enough: after No with chkAsk clear, gDetectNetwork is 0, but a
    // gNetworkDetection that was already 1 still gives true. Closing the form without a button
    // writes neither, so the earlier values decide.
    return s.gDetectNetwork == 1 || s.gNetworkDetection == 1;
}

} // namespace tunedeck::configurator
