#include "screens/frmAbout.h"

#include "comm/globals.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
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

namespace tunedeck::configurator {

namespace {
QString q(const std::string& s) { return qtdialogs::fromCp1252(s); }

QLabel* image(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QLabel* centred(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

bool loadPicture(QLabel* target, const std::string& file) {
    QPixmap p;
    if (file.empty() || !p.load(q(file))) return false;
    target->setPixmap(p);
    return true;
}
} // namespace

AboutBranding brandingFromState() {
    const auto& g = globals();
    return AboutBranding{g.gCompanyName, g.gCompanyLetter, g.gAboutLogo, g.gCompanyAboutLogo,
                         shellState().companyLine};
}

// ---- frmAbout ----------------------------------------------------------------------------

frmAbout::frmAbout(AboutBranding branding, QWidget* parent)
    : kit::Screen(parent), branding_(std::move(branding)) {
    setObjectName("frmAbout");
    setWindowTitle("About TUNEDECK");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    setAutoFillBackground(true);
    kit::setBackColor(*this, 0x000000);

    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    Image1 = image(this, "Image1");
    Image1->setScaledContents(true);
    Image1->setMinimumSize(240, 240);
    left->addWidget(Image1, 1);
    lblCompany[1] = centred(this, "lblCompany1");
    left->addWidget(lblCompany[1]);
    top->addLayout(left, 1);

    fraImages = new QFrame(this);
    fraImages->setObjectName("fraImages");
    auto* right = new QVBoxLayout(fraImages);
    imgVQTG = image(fraImages, "imgVQTG");
    imgTDGeneric = image(fraImages, "imgTDGeneric");
    imgTuneDeck = image(fraImages, "imgTuneDeck");
    lblVersion = centred(fraImages, "lblVersion");
    lblDate = centred(fraImages, "lblDate");
    lblCompany[0] = centred(fraImages, "lblCompany0");
    pbtAbout = new QPushButton("OK", fraImages);
    pbtAbout->setObjectName("pbtAbout");
    pbtAbout->setAutoDefault(false);
    pbtAbout->setVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*>{imgVQTG, imgTDGeneric, imgTuneDeck,
                                                      lblVersion, lblDate, lblCompany[0]})
        right->addWidget(w, 0, Qt::AlignHCenter); // images centred in the frame
    right->addWidget(pbtAbout, 0, Qt::AlignHCenter);
    for (QLabel* l : {lblVersion, lblDate, lblCompany[0], lblCompany[1]})
        kit::setForeColor(*l, 0xFFFFFF);
    top->addWidget(fraImages);

    connect(pbtAbout, &QPushButton::clicked, this, [this] { pbtAbout_Click(); });
}

void frmAbout::showModeless() {
    load();
    show();
    if (globals().gSuppressEvents != 0) {
        pbtAbout->setVisible(true);
        return;
    }
    // As a modeless splash the caller goes on at once; the splash goes by itself.
    repaint();
    QTimer::singleShot(splashMs_, this, [this] {
        if (isLoaded()) unload();
    });
}

void frmAbout::Form_Load() {
    {
        kit::HourglassPointer busy;
        kit::SetStandardFormSize(*this);
        kit::CenterForm(*this);
        imgTuneDeck->setVisible(true);
        imgTDGeneric->setVisible(false);
        imgVQTG->setVisible(true);
        pbtAbout->setVisible(false);

        auto& s = globals();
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
    repaint();
    // Elapsed time on the monotonic clock: the wait is the same across midnight.
    kit::waitWithoutInput([] { return false; },
                          clock::Deadline(clock::current(), std::chrono::milliseconds(splashMs_)),
                          std::chrono::milliseconds(10));
    unload();
}

void frmAbout::Form_QueryUnload(int&, int) {
    // Whoever showed the box puts the normal pointer back.
    kit::setMousePointer(kit::MousePointer::Hourglass);
}

void frmAbout::pbtAbout_Click() { unload(); }

// ---- frmWait -----------------------------------------------------------------------------

frmWait::frmWait(QWidget* parent) : kit::Screen(parent) {
    setObjectName("frmWait");
    setWindowTitle("Please Wait");
    auto* l = new QHBoxLayout(this);
    imgIcon = new QLabel(this);
    imgIcon->setObjectName("imgIcon");
    imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    lblWait = new QLabel("Initializing TUNEDECK... Please Wait", this);
    lblWait->setObjectName("lblWait");
    l->addWidget(imgIcon);
    l->addWidget(lblWait, 1);
}

void frmWait::showModeless() {
    load();
    show();
    Form_Activate();
}

void frmWait::Form_Load() {
    kit::SetFormFonts(*this);
    kit::CenterForm(*this);
}

// ---- frmNetContr -------------------------------------------------------------------------

frmNetContr::frmNetContr(QWidget* parent) : kit::Screen(parent) {
    setObjectName("frmNetContr");
    setWindowTitle("Controllers detection");
    // No minimize or maximize button; a dialog has no task-bar entry.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* top = new QVBoxLayout(this);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName("lblInfo");
    top->addWidget(lblInfo);
    chkAsk = new QCheckBox("Don't ask me again ", this);
    chkAsk->setObjectName("chkAsk");
    top->addWidget(chkAsk);
    auto* buttons = new QHBoxLayout;
    cmdYes = new QPushButton("&Yes", this);
    cmdYes->setObjectName("cmdYes");
    cmdNo = new QPushButton("&No", this);
    cmdNo->setObjectName("cmdNo");
    buttons->addWidget(cmdYes);
    buttons->addWidget(cmdNo);
    top->addLayout(buttons);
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
    return s.gDetectNetwork == 1 || s.gNetworkDetection == 1;
}

} // namespace tunedeck::configurator
