/*
 * Drives a tabbed calculator for linear-motor figures. A change in an input box goes through
 * inputChanged into calc_, and showTexts then copies the calculator's texts back into the boxes
 * and labels. The flag showing_ is up while the program itself sets texts or units, so those
 * changes do not come back as user input. Form_Load fills calc_ from the global settings, and
 * Form_QueryUnload writes the inputs and the active tab back, so the next opening resumes there.
 * The last tab is a summary, filled when it is shown, whose boxes are the source for Copy.
 */
#include "motor/frmLinCvt.h"

#include "kit/forms.h"
#include "kit/pointer.h"
#include "kit/tabcontrol.h"
#include "kit/text.h"
#include "kit/uiform.h"
#include "screens/help.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tunedeck::configurator {

namespace {

using motor::LinField;

// The control of each text of the calculator, by the calculator's numbering.
constexpr const char* kFieldNames[motor::kLinFieldCount] = {
    "txtPolePitch", "txtPolesPerRev", "txtPolePitchin", "txtLinesPermm", "txtMulti", "txtLinesPerIn",
    "txtSigPeriod", "txtLinearKe", "txtVelInPerSec", "txtGs",
    "lblmmPerRev(0)", "lblmmPerRev(1)", "lblmmPerRev(2)", "lblLinesPerRev", "lblmmPerSec(0)", "lblmmPerSec(1)",
    "lblConvert", "lbllblConvert", "lblVRInPerSec(0)", "lblVRInPerSec(1)", "lblVRInPerSec(2)", "lblVRInPerSec(3)",
    "lbllblVRInPerSec(0)", "lbllblVRInPerSec(1)", "lbllblVRInPerSec(2)", "lbllblVRInPerSec(3)",
    "lbl2lblVRInPerSec(0)", "lblVoltsPerkRPM", "lblLinearKe", "lblVelInPerSec", "lblVelRevPerMin", "lblG",
    "lbllblG", "lblRPMPerSec"};

// The inputs come first in the numbering: txtGs is entry 9 of kFieldNames, so this is 10. An input
// placed after txtGs would not be connected to inputChanged.
constexpr int kInputCount = static_cast<int>(LinField::txtGs) + 1;
constexpr int kSummaryTab = 6;

// What Copy takes on tabs 0 to 5.
constexpr LinField kCopyField[6] = {LinField::lblmmPerRev0, LinField::lblLinesPerRev, LinField::lblVRInPerSec0,
                                    LinField::lblVoltsPerkRPM, LinField::lblVelRevPerMin, LinField::lblRPMPerSec};

QString qs(const std::string& s) { return kit::fromCp1252(s); }
std::string ss(const QString& s) { return kit::toCp1252(s); }

} // namespace

frmLinCvt::frmLinCvt(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    setObjectName(ids::frmLinCvt.qname());

    // The form declares the pages as the tab control's children; each goes onto its page.
    for (int i = 0;; ++i) {
        // The pages are numbered from 0, and the search ends at the first missing number, so a gap
        // would leave the later pages out of the tab control.
        auto* body = findChild<QWidget*>(kit::arrayName(QStringLiteral("tbpConvertPage"), i));
        if (!body) break;
        const int page = tbpConvert->addPage(body->windowTitle());
        auto* box = new QVBoxLayout(tbpConvert->page(page));
        box->addWidget(body);
    }
    tbpConvert->setTabsPerRow(tbpConvert->pageCount());
    tbpConvert->TabPageShown = [this](int page) { tbpConvert_TabPageShown(page); };
    setPageControl(tbpConvert);
    // The units' choice shows on the last pages only; the window has its room on every page,
    // so that it keeps its size (and Close its place) as the pages change.
    QSizePolicy units = shpUnits->sizePolicy();
    units.setRetainSizeWhenHidden(true);
    shpUnits->setSizePolicy(units);

    for (int f = 0; f < motor::kLinFieldCount; ++f)
        fields_[f] = kit::formControl<QWidget>(*this, QString::fromLatin1(kFieldNames[f]));
    for (int f = 0; f < kInputCount; ++f) {
        // The cast is unchecked: it relies on the first kInputCount names of kFieldNames being
        // line edits.
        auto* box = static_cast<QLineEdit*>(fields_[f]);
        connect(box, &QLineEdit::textChanged, this, [this, f](const QString& text) {
            if (!showing_) inputChanged(static_cast<LinField>(f), text);
        });
    }
    // The order counts: mCopySource is an index into this list, and pbtCopyClip_Click copies from
    // the box it points at.
    summaryBoxes = {txtmmPerRev, txtLinesPerRev, txtVoltsPerkRPM, txtVelRevPerMin, txtRPMPerSec, txtRPMPerSec1000};
    for (auto* box : summaryBoxes) box->installEventFilter(this);

    kit::bindArray(*this, QStringLiteral("optUnits"), optUnits);
    optUnits.Click = [this](int index) { optUnits_Click(index); };
    connect(pbtCopyClip, &QPushButton::clicked, this, [this] { pbtCopyClip_Click(); });
    connect(pbtClipHelp, &QPushButton::clicked, this, [this] { pbtClipHelp_Click(); });
    connect(pbtClose, &QPushButton::clicked, this, [this] { pbtClose_Click(); });

    // Results change with the inputs and the units: room for the widest.
    for (auto* l : {lblLinearKe, lblVelInPerSec, lbllblVRInPerSec_0_, lbllblVRInPerSec_1_, lbllblVRInPerSec_2_,
                    lbllblVRInPerSec_3_})
        kit::fitTexts(*l, {QStringLiteral("in/sec"), QStringLiteral("m/sec")});
    kit::fitTexts(*lbl2lblVRInPerSec_0_, {QStringLiteral("Linear Velocity (in)"), QStringLiteral("Linear Velocity (m)")});
    kit::fitTexts(*lbllblG, {QStringLiteral("in/sec^2"), QStringLiteral("m/sec^2")});
    kit::fitTexts(*lbllblConvert, {QStringLiteral("in/mm"), QStringLiteral("m/mm")});
}

void frmLinCvt::Form_Load() {
    kit::HourglassPointer busy;
    kit::SetFormFonts(*this);
    auto& g = ctx_.g;
    calc_.load({g.gLinPolePitch, g.gLinPolesPerRev, g.gLinLinesPerMm, g.gLinMultiplier, g.gLinKe,
                g.gLinVelInPerSec, g.gLinGs});
    mCopySource = 0;
    {
        // Every opening starts in English units.
        const bool was = showing_;
        // Keeps optUnits_Click from acting on this selection; showTexts below draws the loaded
        // values once.
        showing_ = true;
        optUnits(motor::kUnitsEnglish).setValue(true);
        showing_ = was;
    }
    showTexts();
    const int tab = ctx_.g.gLinActiveTab;
    // The remembered tab may be out of range or refused by the tab control; page 0 is shown in
    // either case.
    if (tab < 0 || tab >= tbpConvert->pageCount() || !tbpConvert->setActivePage(tab)) tbpConvert->setActivePage(0);
    tbpConvert_TabPageShown(tbpConvert->activePage());
    adjustSize();
    kit::CenterForm(*this);
}

void frmLinCvt::Form_QueryUnload(int& cancel, int unloadMode) {
    (void)cancel;
    (void)unloadMode;
    // Results are not stored: they follow from these inputs when Form_Load hands them to
    // calc_.load. The units' choice is not kept either.
    const auto kept = calc_.keptInputs();
    auto& g = ctx_.g;
    g.gLinPolePitch = kept.polePitch;
    g.gLinPolesPerRev = kept.polesPerRev;
    g.gLinLinesPerMm = kept.linesPerMm;
    g.gLinMultiplier = kept.multiplier;
    g.gLinKe = kept.ke;
    g.gLinVelInPerSec = kept.velocity;
    g.gLinGs = kept.gs;
    g.gLinActiveTab = static_cast<int16_t>(tbpConvert->activePage());
}

void frmLinCvt::inputChanged(LinField field, const QString& text) {
    calc_.set(field, ss(text));
    showTexts();
}

void frmLinCvt::showTexts() {
    // The former value is put back at the end instead of false, so a call made while showing_ is
    // already up does not end the caller's protection.
    const bool was = showing_;
    showing_ = true;
    for (int f = 0; f < motor::kLinFieldCount; ++f) {
        const QString t = qs(calc_.text(static_cast<LinField>(f)));
        if (auto* box = qobject_cast<QLineEdit*>(fields_[f])) {
            // Setting a line edit's text moves its cursor to the end. The box being typed in
            // normally holds the same text already, so skipping it leaves the cursor where the
            // user is working.
            if (box->text() != t) box->setText(t);
        } else if (auto* label = qobject_cast<QLabel*>(fields_[f])) {
            if (label->text() != t) label->setText(t);
        }
    }
    showing_ = was;
}

void frmLinCvt::optUnits_Click(int index) {
    if (showing_) return;
    calc_.optUnits_Click(index);
    showTexts();
}

void frmLinCvt::tbpConvert_TabPageShown(int page) {
    shpUnits->setVisible(page >= 2);
    if (page != kSummaryTab) return;
    // The summary boxes are copies taken at this moment, not bound to the labels. The last one has
    // no label of its own and is asked from the calculator.
    txtmmPerRev->setText(lblmmPerRev_0_->text());
    txtLinesPerRev->setText(lblLinesPerRev->text());
    txtVoltsPerkRPM->setText(lblVoltsPerkRPM->text());
    txtVelRevPerMin->setText(lblVelRevPerMin->text());
    txtRPMPerSec->setText(lblRPMPerSec->text());
    txtRPMPerSec1000->setText(qs(calc_.decStop()));
    // Taking the focus makes eventFilter set mCopySource to 0, so Copy starts with the first box.
    txtmmPerRev->setFocus();
}

void frmLinCvt::pbtCopyClip_Click() {
    const int tab = tbpConvert->activePage();
    QString text;
    if (tab >= 0 && tab < kSummaryTab) {
        text = qs(calc_.text(kCopyField[tab]));
    } else if (tab == kSummaryTab) {
        // Clicking Copy can move the focus to the button, so the box to copy is remembered in
        // mCopySource and not looked up from the focus.
        auto* box = summaryBoxes[static_cast<size_t>(mCopySource)];
        text = box->text();
        box->setFocus();
    } else {
        return;
    }
    QGuiApplication::clipboard()->setText(text);
}

void frmLinCvt::pbtClipHelp_Click() { ContextIDs::ShowHelpContext(kHelpContext); }

void frmLinCvt::pbtClose_Click() { unload(); }

bool frmLinCvt::eventFilter(QObject* watched, QEvent* event) {
    for (size_t i = 0; i < summaryBoxes.size(); ++i) {
        auto* box = summaryBoxes[i];
        if (watched != box) continue;
        if (event->type() == QEvent::FocusIn) {
            mCopySource = static_cast<int16_t>(i);
            // Selecting is put off until the event loop runs again, because the mouse press that
            // gave the focus would clear a selection made now. With the box as context, the call
            // is dropped if the box is destroyed first.
            QTimer::singleShot(0, box, [box] { box->selectAll(); });
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                focusNextChild();
                return true;
            }
            // Only copying: the boxes are read-only, and every other key is swallowed.
            if (key->matches(QKeySequence::Copy)) return false;
            return true;
        }
        break;
    }
    return kit::Screen::eventFilter(watched, event);
}

} // namespace tunedeck::configurator
