/*
 * Runs a four-page settings screen for a motor drive: its digital and analog I/O, thermostat,
 * encoder output and travel limits. Loading the form wires and lays out the controls and fills the
 * choice lists; activating a page then reads that page's drive variables, and a second display
 * step decides what is visible and enabled. A repeating poll refreshes the live lamps in automatic
 * update mode. Code that sets a control from a reading holds a guard on mSettingControls, which
 * click handlers test before sending, so a reading is not written back as a command. Refused
 * writes are followed by putting the control back to the drive's state, and a failed read shows as
 * an empty box, a lamp without state or no selection.
 */
#include "io/frmIO.h"

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/td3_routines.h"
#include "io/io_tables.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/placement.h"
#include "kit/text.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "loops/loop_commands.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>

namespace tunedeck::configurator {

namespace {

using namespace io;

constexpr const char* kCaptionSuffix = " I/O";

// Page steps run every statement guarded: a failing one is skipped and the next runs.
void step(const std::function<void()>& statement) {
    // A return inside the statement ends only that step, so the caller goes on with whatever
    // follows the step() call. Exceptions not derived from std::exception still pass through.
    try {
        statement();
    } catch (const std::exception&) {
    }
}

// Reads with the caller's choice of error boxes; nothing when the read failed. Off-line the
// layer sends nothing and reports success with an empty text.
std::optional<std::string> readValue(const std::string& name, int16_t showErrors = 0) {
    // Success is judged by err alone, so the text may be empty or no number at all; callers that
    // need a number have to parse it themselves.
    std::string value;
    int16_t err = 0;
    CommLibrary::GetValue(std::string(name), value, err, showErrors);
    if (err != 0) return std::nullopt;
    return value;
}

// An IDN's value is a number: a reply that is no number is a failed read.
std::optional<std::string> readIdn(int32_t idn) {
    // The text is parsed here only as a check and handed back unchanged, so callers that need the
    // number convert it again.
    std::string text;
    int16_t err = 0;
    CommLibrary::GetIDNValue(idn, int16_t{7}, text, err, int16_t{0});
    if (err != 0 || !CommReplies::ParseVariableValue(text)) return std::nullopt;
    return text;
}

// Sends a controller query such as "?pemax" instead of asking for a drive variable by name. The
// reply goes through TrimAtNul before callers parse or show it.
std::optional<std::string> readController(const std::string& query) {
    std::string text;
    int16_t err = 0;
    CommLibrary::GetControllerValue(query, text, err, 0);
    if (err != 0) return std::nullopt;
    return vbrt::TrimAtNul(text);
}

// A setting read as a number with the caller's choice of error boxes. On-line a reply that
// is no number is a failed read, like the live readings; off-line the layer's empty text
// reads as 0 as it always has.
std::optional<double> readSetting(const std::string& name, int16_t showErrors = 0) {
    // Callers must keep nullopt apart from 0: for a setting such as LIMDIS a 0 selects the first
    // option, while nullopt clears the selection.
    const auto v = readValue(name, showErrors);
    if (!v) return std::nullopt;
    if (globals().gCommMode != kOnLine) return vbrt::Val(*v);
    return CommReplies::ParseVariableValue(*v);
}
// A list's item data or an index from a number: nothing when it does not fit 32 bits.
std::optional<int32_t> whole32(double v) { return vbrt::tryCLng(v); }

// Returns whether the command was taken. Callers use false as the signal to read the variable
// again or to put the old choice back, so ignoring it leaves the control on the user's pick.
bool send(const std::string& command, int16_t showErrors = 1) {
    int16_t err = 0;
    CommLibrary::SendCommand(std::string(command), err, showErrors);
    return err == 0;
}

// Texts towards the drive are code page 1252 bytes while the controls hold QString. A caption has
// to go through bytes() before it is compared with a std::string, and a std::string through q()
// before it is shown.
QString q(const std::string& s) { return kit::fromCp1252(s); }
std::string bytes(const QString& s) { return kit::toCp1252(s); }

// Lenient conversion: an empty box counts as 0. In the resolution formulas that makes a zero
// divisor, for which ResolutionText returns nothing.
double num(const std::string& s) { return vbrt::Val(s); }
// Whether a direction reply is one: numbers separated by blanks (DIR from 3.40 holds three
// digits, the first the direction). Any other reply is a failed read.
bool directionRead(const std::string& reply) {
    // Refuses an empty reply first, because the loop below would find no bad word in it and accept
    // it.
    const std::string t = vbrt::Trim(vbrt::TrimAtNul(reply));
    if (t.empty()) return false;
    // Walks the words by their start position. For "1 0 0", five characters long, from takes 0, 2,
    // 4 and then 6, which ends the loop. Two blanks in a row give an empty word, which is skipped.
    for (size_t from = 0; from <= t.size();) {
        const size_t blank = std::min(t.find(' ', from), t.size());
        const std::string word = t.substr(from, blank - from);
        if (!word.empty() && !CommReplies::ParseVariableValue(word)) return false;
        from = blank + 1;
    }
    return true;
}
// A number outside 32 bits becomes 0. It serves here to get at bit 0 of IDN 55, after readIdn has
// made sure that the reply is a number.
int32_t whole(const std::string& s) { return vbrt::tryCLng(vbrt::Val(s)).value_or(0); }

// Caption and colour change together. Callers that compare only the caption before repainting
// depend on that.
void setLabel(QLabel& label, const LabelState& state) {
    label.setText(q(state.caption));
    kit::setBackColor(label, state.color);
}

// A drive value for a box: the reply as it came when it is a number; nothing when the read
// failed or, on-line, the reply is no number.
std::optional<std::string> readShown(const std::string& name, int16_t showErrors = 0) {
    // Hands on the drive's own text, not a number written anew, so the box shows the digits as
    // they were reported. The number check is skipped off-line, where the empty text is passed on.
    auto v = readValue(name, showErrors);
    if (v && globals().gCommMode == kOnLine && !CommReplies::ParseVariableValue(*v)) return std::nullopt;
    return v;
}

// What a read gives a box: the value, or nothing at all when the read failed, so that
// neither the form's own text nor an earlier reading stands as the drive's value.
void showValue(kit::ParameterBox& box, const std::optional<std::string>& value) {
    // Clearing the changed mark belongs to showing a reading: the mark is for typed text that the
    // drive has not taken.
    box.setValueBytes(value.value_or(std::string()));
    box.markChanged(false);
}
void showValue(QLabel& label, const std::optional<std::string>& text) { label.setText(q(text.value_or(std::string()))); }
// A lamp whose state could not be read shows none.
void showNoState(QLabel& label) { setLabel(label, {"", kWhite}); }

// Selects the entry whose value equals `value` compared as numbers; false when none does.
bool selectByNumber(kit::ComboBox& list, double value) {
    // Takes the first match and leaves the selection untouched when there is none. The comparison
    // is made in double, so 2.5 matches no entry instead of being rounded to one.
    for (int i = 0; i < list.listCount(); ++i)
        if (list.itemData32(i) == value) {
            list.setListIndex(i);
            return true;
        }
    return false;
}

// Nothing is returned when no entry is selected, which is also the state a failed read leaves
// behind. Handlers then have no value to send.
std::optional<int32_t> selectedData(const kit::ComboBox& list) {
    if (list.listIndex() < 0) return std::nullopt;
    return list.itemData32(list.listIndex());
}

// Appends only, so the list must be cleared before it is filled again or its entries would double.
// The value goes in as item data, which is what the handlers send; the row position depends on
// which entries the drive is offered.
void fill(kit::ComboBox& list, const std::vector<ModeEntry>& entries) {
    for (const auto& e : entries) list.addEntry(q(e.text), e.value);
}

// A whole number in the text and nothing else (blanks around it allowed); the levels of a
// controller axis go out as 32-bit integers.
std::optional<int32_t> strictLevel(const std::string& text) {
    // Two refusals end in the same nullopt: text that is no number, and a number beyond 32 bits
    // such as 3000000000. levelEnter answers both with one message.
    const auto v = vbrt::TypedNumber(text);
    if (!v) return std::nullopt;
    return vbrt::tryCLng(*v);
}

} // namespace

// Does the wiring that holds for every drive kind: control arrays, pages, handlers and the
// variable behind each parameter box. No drive value is read here; Form_Load and the page loads do
// that.
frmIO::frmIO(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optUpdate", optUpdate);
    kit::bindArray(*this, "chkINVDIN", chkINVDIN);
    kit::bindArray(*this, "txtMISPEED", txtMISPEED);
    kit::bindArray(*this, "optThermode", optThermode);
    kit::bindArray(*this, "optTHERMTYPE", optTHERMTYPE);
    kit::bindArray(*this, "optEncOut", optEncOut);
    kit::bindArray(*this, "optEUnits", optEUnits);
    kit::bindArray(*this, "txtENCOUTO", txtENCOUTO);
    kit::bindArray(*this, "lblMENCRES", lblMENCRES);
    kit::bindArray(*this, "fraEncoderOut", fraEncoderOut);
    kit::bindArray(*this, "optLIMDIS", optLIMDIS);
    kit::bindArray(*this, "optDIR", optDIR);
    kit::bindArray(*this, "linANOUT", linANOUT);
    kit::bindArray(*this, "linJ10", linJ10);
    // Slot n - 1 holds the list of input n. The handlers and the names IN1MODE to IN6MODE use the
    // number counted from 1.
    cboINMODE = {cboIN1MODE, cboIN2MODE, cboIN3MODE, cboIN4MODE, cboIN5MODE, cboIN6MODE};

    // Both arrays follow the order of IOPage, because the tab index is later compared with
    // kDriveIO (0) to kTravelLimits (3). Moving an entry means moving it in both arrays and in the
    // enum.
    const char* captions[] = {"&Drive I/O", "&Thermostat", "&Encoder Output", "Travel &Limits"};
    QWidget* pages[] = {pageDriveIO, pageThermostat, pageEncoderOut, pageLimits};
    for (int p = 0; p < kIOPages; ++p) {
        tbpIO->addPage(QString::fromLatin1(captions[p]));
        auto* l = new QVBoxLayout(tbpIO->page(p));
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(pages[p]);
    }
    setPageControl(tbpIO);
    // Activation reads the page's values from the drive and the shown hook then arranges its
    // controls. Form_Activate and returnSequence run the same pair in the same order.
    tbpIO->TabPageActivate = [this](int& page, int& unused) { tbpIO_TabPageActivate(page, unused); };
    tbpIO->TabPageShown = [this](int page) { tbpIO_TabPageShown(page); };

    auto click = [this](QAbstractButton* b, void (frmIO::*h)()) {
        connect(b, &QAbstractButton::clicked, this, [this, h] { (this->*h)(); });
    };
    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    optUpdate.Click = [this](int i) { optUpdate_Click(i); };
    click(pbtUpdate, &frmIO::pbtUpdate_Click);
    click(pbtStop, &frmIO::pbtStop_Click);
    click(pbtTerminal, &frmIO::pbtTerminal_Click);
    click(pbtExit, &frmIO::pbtExit_Click);
    click(Config, &frmIO::Config_Click);
    click(pbtVBufHelp, &frmIO::pbtVBufHelp_Click);
    click(pbtConfigRELAY, &frmIO::pbtConfigRELAY_Click);
    click(pbtConfigANIN, &frmIO::pbtConfigANIN_Click);
    click(pbtDECSTOPDefault, &frmIO::pbtDECSTOPDefault_Click);
    for (int n = 1; n <= 6; ++n) cboINMODE[size_t(n - 1)]->Click = [this, n] { cboINMODE_Click(n); };
    chkINVDIN.Click = [this](int i) { chkINVDIN_Click(i); };
    cboO1MODE->Click = [this] { cboO1MODE_Click(); };
    cboANOUT->Click = [this] { cboANOUT_Click(); };
    optThermode.Click = [this](int i) { optThermode_Click(i); };
    optTHERMTYPE.Click = [this](int i) { optTHERMTYPE_Click(i); };
    optEncOut.Click = [this](int i) { optEncOut_Click(i); };
    optEUnits.Click = [this](int i) { optEUnits_Click(i); };
    cboIndexPos->Click = [this] { cboIndexPos_Click(); };
    cboMSINFRQ->Click = [this] { cboMSINFRQ_Click(); };
    hsbZpos->Change = [this] { hsbZpos_Change(); };
    optLIMDIS.Click = [this](int i) { optLIMDIS_Click(i); };
    optDIR.Click = [this](int i) { optDIR_Click(i); };

    // Parameter text boxes: the standard Enter handling on the drive variable they name.
    const kit::DriveLink link = ctx_.driveLink();
    auto bind = [&](kit::ParameterBox* box, const std::string& variable) {
        box->setLink(link);
        box->setVariable(variable);
    };
    for (int i = 0; i <= 3; ++i) bind(&txtMISPEED(i), "MISPEED" + std::to_string(i));
    bind(txtO1TRIG, "O1TRIG");
    bind(txtO1RST, "O1RST");
    bind(txtScale, "VSCALE");
    bind(txtANOUTVAL, "ANOUTVAL");
    bind(txtTHERMTIME, "THERMTIME");
    bind(txtDECSTOP, "DECSTOP");
    bind(txtPemax, "PEMAX");
    txtPemax->setReadBack(kit::ReadBack::Numeric);
    bind(EncMod, "ENCOUTMOD");
    bind(txtSININTOUT, "SININTOUT");
    // Both boxes stand for the one variable ENCOUTO: box 0 feeds the resolution in
    // lblEncoderENCOUT, box 1 the one in lblSineEncOutValue. Code that reads the variable back
    // therefore fills both.
    for (int i = 0; i <= 1; ++i) bind(&txtENCOUTO(i), "ENCOUTO");
    bind(txtZpos, "ZPOS");
    // These boxes need more than the plain send: a level may go out as an IDN, and the encoder
    // boxes also update a read-back value, a computed resolution or the scroll bar.
    txtO1TRIG->Enter = [this] { txtO1TRIG_Enter(); };
    txtO1RST->Enter = [this] { txtO1RST_Enter(); };
    EncMod->Enter = [this] { EncMod_Enter(); };
    txtSININTOUT->Enter = [this] { txtSININTOUT_Enter(); };
    for (int i = 0; i <= 1; ++i) txtENCOUTO(i).Enter = [this, i] { txtENCOUTO_Enter(i); };
    txtZpos->Enter = [this] { txtZpos_Enter(); };

    // Entry e holds 45 * e, so entries 0 to 7 are 0, 45, 90 and so on to 315. cboIndexPos_Click
    // sends the entry's text, which therefore has to stay a bare number.
    for (int e = 0; e <= 7; ++e) cboIndexPos->addEntry(QString::number(45 * e), 45 * e);
    // Starts with the whole 16-bit range. loadEncoderPage later sets the bounds worked out from
    // MENCRES and SININTOUT, and a bound it cannot work out keeps what stands here.
    hsbZpos->setVbRange(-32768, 32767);

    // Room for the widest texts the run-time captions take.
    kit::fitTexts(*lblO1TRIGUnits, {QStringLiteral("x 0.1% of 9999.9 amps"), QStringLiteral("x 0.1% of DIPEAK")});
    for (QLabel* l : {lblO1TRIGMin, lblO1TRIGMax, lblO1RSTMin, lblO1RSTMax})
        kit::fitTexts(*l, {QStringLiteral("-2147483647")});
    for (QWidget* w : std::initializer_list<QWidget*>{txtO1TRIG, txtO1RST})
        kit::fitTexts(*w, {QStringLiteral("Not applicable"), QStringLiteral("-2147483647")});
    kit::fitTexts(*lblSCALEUnits, {QStringLiteral("mm/sec/10V of Output"), QStringLiteral("Counts/10V of Output")});
    kit::fitTexts(*lblScaleType, {QStringLiteral("Position Scaling"), QStringLiteral("Velocity Scaling")});
    for (QLabel* l : {lblANIN, lblAnin2}) kit::fitTexts(*l, {QStringLiteral("-10.000 V")});
    // The drive's values show once read: until then their labels are empty.
    kit::startReadOutsEmpty({lblANIN, lblAnin2});
    for (QLabel* l : {lblIN1, lblIN2, lblIN3, lblO1, lblRELAY, lblREMOTE, lblJ8sys, lblTherm, lblCWLIM, lblCCWLIM})
        kit::fitTexts(*l, {QStringLiteral("OFF"), QStringLiteral("ON")});
    kit::fitTexts(*lblVBufEnabled, {QStringLiteral("DISABLED"), QStringLiteral("ENABLED")});
    kit::fitTexts(*lblDECSTOPunits, {QStringLiteral("mm/sec/msec"), QStringLiteral("RPM/(mSec)")});
    kit::fitTexts(*lblDecStopMax, {QStringLiteral("32767000")});
    kit::fitTexts(*lblDecStopMin, {QStringLiteral("1000")});
    // A quotient at 15 significant digits, the precision ResolutionText writes: 2048 / 3 gives
    // 682.666666666667.
    kit::fitTexts(*lblEncoderENCOUT, {QStringLiteral("682.666666666667")});
    kit::fitTexts(*lblSineEncOutValue, {QStringLiteral("682.666666666667")});
    // The encoder resolution and the output resolutions made of it show only what was read.
    kit::startReadOutsEmpty({&lblMENCRES(0), &lblMENCRES(1), lblEncoderENCOUT, lblSineEncOutValue});
    kit::fitTexts(fraEncoderOut(0), {QStringLiteral("Lines/Electrical Revolution")});
    kit::fitTexts(*lblFormula, {QStringLiteral("Encoder output resolution = Encoder resolution / Scale Down Factor")});
    kit::fitTexts(*txtPemax, {QStringLiteral("2147483647")});
    // The analog input's button comes and goes with the operation mode (on a VLSC axis once the
    // axis's mode is read): hidden, it leaves its place on the connector picture empty, so the
    // page keeps its size and the controls around it their places either way.
    QSizePolicy config = pbtConfigANIN->sizePolicy();
    config.setRetainSizeWhenHidden(true);
    pbtConfigANIN->setSizePolicy(config);
}

bool frmIO::onLine() const { return ctx_.g.gCommMode == kOnLine; }

// ---- life cycle ----

void frmIO::Form_Load() {
    // The state of one opening is reset before anything else: a mClosing left at 1 would make
    // pollPass return at once, and a mLoopStarted left at 1 would keep Form_Activate from loading
    // the page.
    auto& g = ctx_.g;
    kit::SetFormFonts(*this);
    mClosing = 0;
    mLoopStarted = 0;
    mSettingControls = 0;
    // Mode 1 is the automatic one, in which pollPass refreshes the page. In mode 0 the Update
    // button does it on request.
    mUpdateMode = 1;
    presetGiven_ = false;
    // -1 means that no resolution option has been shown yet, so a refused click in optEncOut has
    // nothing to go back to.
    encOutShown_ = -1;
    forgetReadOnce();
    g.gIoOpen = 1;
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    ctx_.shell.setCaption(*this, kCaptionSuffix);

    // The flag is on at -1, not at 1, so a test for 1 or for a positive value would miss it.
    fraZpos->setVisible(g.gEndatEncoder == -1);
    const bool family1 = g.gDriveFamily == 1;
    for (QWidget* w : std::initializer_list<QWidget*>{fra3DOutput, fra3DANOUT, &linANOUT(0), &linANOUT(1),
                                                      &linANOUT(2), linOutput2, linOutput3, Line4})
        w->setVisible(!family1);
    lblAnout1->setText(family1 ? QStringLiteral("AN.C") : QStringLiteral("ANOUT"));
    for (auto* list : cboINMODE) list->setEnabled(!family1);

    // Runs after the family settings above and wins over them: a family 1 drive of kind
    // kSercosDrive first gets the caption "AN.C" and then "ANOUT" here.
    switch (g.gControllerType) {
    case kSercosDrive:
        fra3DSysEnable->setVisible(true);
        pbtTerminal->setVisible(false);
        optDIR(0).setToolTip(QStringLiteral("Set Direction=-1"));
        optDIR(1).setToolTip(QStringLiteral("Set Direction=1"));
        lblAnin1p->setText(QStringLiteral("ANALOG IN+"));
        lblAnin1m->setText(QStringLiteral("ANALOG IN-"));
        lblAnout1->setText(QStringLiteral("ANOUT"));
        break;
    case kVlscAxis:
        for (QWidget* w : std::initializer_list<QWidget*>{fra3DOutput, fraVelBuffers, fra3DANOUT, &linANOUT(0),
                                                          &linANOUT(1), &linANOUT(2), linOutput3, linOutput2})
            w->setVisible(false);
        fraJ10->setVisible(true);
        fraJ8->setVisible(true);
        optDIR(0).setToolTip(QStringLiteral("Set Direction=-1"));
        optDIR(1).setToolTip(QStringLiteral("Set Direction=1"));
        fra3DSysEnable->setVisible(false);
        pbtTerminal->setVisible(true);
        // Shown only once the axis's mode is read as one that takes the analog input
        // (showDriveIOPage); until then its place stays empty.
        pbtConfigANIN->setVisible(false);
        lblAnin1p->setText(QStringLiteral("ANALOG IN1+"));
        lblAnin1m->setText(QStringLiteral("ANALOG IN1-"));
        lblAnout1->setText(QStringLiteral("ANOUT1"));
        break;
    default:
        optDIR(0).setToolTip(QStringLiteral("Set DIR=-1"));
        optDIR(1).setToolTip(QStringLiteral("Set DIR=1"));
        fra3DSysEnable->setVisible(false);
        pbtTerminal->setVisible(true);
        break;
    }
    // The level boxes hold their variables' names in the form's design: nothing of that is a
    // value; they stay empty until the levels are read.
    for (kit::ParameterBox* box : {txtO1TRIG, txtO1RST}) box->setText(QString());
    // The inversion boxes appear on a drive that has them (the Drive I/O page's layout).
    for (int i = 1; i <= 6; ++i) {
        // Hidden until layOutDriveIOPage finds firmware 3.40 or later outside family 1 on a serial
        // drive. Enabled again because UpdateIOStatus disables a box whose inversion could not be
        // read.
        chkINVDIN(i).setVisible(false);
        chkINVDIN(i).setEnabled(true);
    }
    // The Drive I/O page as it shows on this road and drive, before the screen is shown: the
    // window opens at the size it keeps (the page laid out after the show would grow it).
    layOutDriveIOPage();

    tbpIO->setActivePage(InitialIOPage(g.gAmplifierType, g.gDriveFamily));
    ConfigureIOTabs();
    LoadIOModeTables();

    {
        // Without the guard optUpdate_Click would take the option set here for a choice of the
        // user.
        kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
        optUpdate(mUpdateMode).setValue(true);
        pbtUpdate->setEnabled(mUpdateMode == 0);
        showValue(*EncMod, readShown("ENCOUTMOD"));
    }
}

// Lets an opener choose the first page. The tab control's answer is kept because it decides
// whether Form_Activate still has to load and display the page itself.
void frmIO::presetPage(int page) {
    presetGiven_ = tbpIO->presetPage(page);
}

// The body runs once per load: mLoopStarted stays 1 until Form_Load clears it, so a later
// activation neither reloads the page nor starts the polling a second time.
void frmIO::Form_Activate() {
    if (mLoopStarted) return;
    mLoopStarted = 1;
    // An opener's preset has had its activation and display at the tab control's first show.
    if (!presetGiven_) {
        int page = tbpIO->activePage();
        int unused = 0;
        if (page >= 0) step([&] { tbpIO_TabPageActivate(page, unused); });
        // The page is asked for again, because the activation may have moved to another one; the
        // display step must fit the page that is active now.
        page = tbpIO->activePage();
        if (page >= 0) step([&] { tbpIO_TabPageShown(page); });
    }
    ctx_.shell.setBusy(false);
    startPolling();
}

// One pass of the poll. Off-line it only mirrors the global enable states; on-line it refreshes
// the active page's lamps in update mode 1. The encoder page has no live values, so it falls to
// the default case.
void frmIO::pollPass() {
    if (mClosing) return;
    auto& g = ctx_.g;
    if (!onLine()) {
        // Under the guard the option changes below are ignored by optEnable_Click and
        // optSysEnable_Click; without it they would be handled as enable requests of the user.
        kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
        setPair(optEnable, g.gAxisEnable);
        setPair(optSysEnable, g.gSystemEnable);
        return;
    }
    if (mUpdateMode == 1) {
        switch (tbpIO->activePage()) {
        case kDriveIO: step([&] { UpdateIOStatus(); }); break;
        case kThermostat: step([&] { pollSwitch(*lblTherm, "THERM"); }); break;
        case kTravelLimits:
            step([&] { pollSwitch(*lblCWLIM, "CWLIM"); });
            step([&] { pollSwitch(*lblCCWLIM, "CCWLIM"); });
            break;
        default: break;
        }
    }
    // Stands outside the test of the update mode, so the enable options stay current even when the
    // displays are updated by hand.
    step([&] { TD3Routines::ReadEnableState(*this); });
}

// A reading for the repeating poll. A name the drive answers with "UNKNOWN COMMAND" is remembered
// and not asked for again, so a missing variable does not cost an exchange on each pass. Other
// errors are not remembered and the next pass tries again.
std::optional<std::string> frmIO::liveValue(const std::string& name) {
    if (refusedReads_.count(name) != 0) return std::nullopt;
    std::string value;
    int16_t err = 0;
    CommLibrary::GetValue(std::string(name), value, err, 0);
    if (err == 0) return value;
    // On a device error the value holds the drive's message, which is put in upper case so that
    // the search does not depend on its spelling. InStr counts from 1 and gives 0 when nothing is
    // found.
    if (err == kCommDeviceError && vbrt::InStr(vbrt::UCase(value), "UNKNOWN COMMAND") > 0) refusedReads_.insert(name);
    return std::nullopt;
}

// Off-line it gives nothing, unlike readSetting with its 0. A lamp fed from here then shows no
// state instead of an "OFF" that was never read.
std::optional<double> frmIO::liveNumber(const std::string& name) {
    if (!onLine()) return std::nullopt;
    const auto v = liveValue(name);
    if (!v) return std::nullopt;
    return CommReplies::ParseVariableValue(*v);
}

// Drops what was learnt about one particular drive. It is called at load and on return from
// another screen, where a different drive or firmware may answer; the refused names would
// otherwise stay unread on a drive that has them.
void frmIO::forgetReadOnce() {
    inversionKnown_.fill(false);
    refusedReads_.clear();
}

// PollSwitchState is given the caption now shown and returns nothing when it already fits, so the
// label is touched only on a change. A lamp cleared by showNoState has an empty caption, which
// differs from both states, so the next good reading brings it back.
void frmIO::pollSwitch(QLabel& label, const char* variable) {
    const auto v = readSetting(variable);
    if (!v) return showNoState(label);
    if (auto state = PollSwitchState(*v, bytes(label.text()))) setLabel(label, *state);
}

// mClosing stops pollPass before the form goes away. The busy state set here is lifted in
// Form_Unload.
void frmIO::Form_QueryUnload(int&, int) {
    ctx_.shell.setBusy(true);
    ctx_.g.gIoOpen = 0;
    mClosing = 1;
}

void frmIO::Form_Unload(int&) {
    ResetIOTabs();
    presetGiven_ = false;
    ctx_.shell.setBusy(false);
}

// ---- page set ----

void frmIO::ConfigureIOTabs() {
    auto& g = ctx_.g;
    const IOTabSet set = io::ConfigureIOTabs(g.gAmplifierType, g.gControllerType, g.gDriveFamily);
    // Pages are shown before others are hidden, so the control always has a page to move to.
    for (int p = 0; p < kIOPages; ++p)
        if (!set.hidden[size_t(p)]) tbpIO->setPageHidden(p, false);
    for (int p = 0; p < kIOPages; ++p)
        if (set.hidden[size_t(p)]) tbpIO->setPageHidden(p, true);
    tbpIO->setTabsPerRow(set.tabsPerRow);
}

// Brings all pages back into view at unload, so the next load starts from the full set and
// ConfigureIOTabs hides what its drive does not offer.
void frmIO::ResetIOTabs() {
    tbpIO->setTabsPerRow(5);
    for (int p = 0; p < tbpIO->pageCount(); ++p) tbpIO->setPageHidden(p, false);
}

// ---- page dispatch ----

void frmIO::tbpIO_TabPageActivate(int& page, int&) {
    ctx_.shell.setBusy(true);
    // The destructor lifts the busy state on each way out: the off-line return, the normal end and
    // an exception thrown by a page load.
    struct Normal {
        ScreenContext& c;
        ~Normal() { c.shell.setBusy(false); }
    } normal{ctx_};
    // Off-line there is nothing to read, but the shown hook still runs afterwards and arranges the
    // page.
    if (!onLine()) return;
    switch (page) {
    case kDriveIO: loadDriveIOPage(); break;
    case kThermostat: loadThermostatPage(); break;
    case kEncoderOutput: loadEncoderPage(); break;
    case kTravelLimits: loadLimitsPage(); break;
    default: break;
    }
}

void frmIO::tbpIO_TabPageShown(int page) {
    // The update choice is visible on the Drive I/O page only, yet it governs the whole poll: mode
    // 0 chosen there also stops the refresh of the thermostat and limit switch lamps.
    step([&] { fra3DUpdate->setVisible(page == kDriveIO); });
    switch (page) {
    case kDriveIO: showDriveIOPage(); break;
    case kThermostat: showThermostatPage(); break;
    case kEncoderOutput: showEncoderPage(); break;
    case kTravelLimits: showLimitsPage(); break;
    default: break;
    }
    // Let the window take the size its layout asks for after groups came and went, as far as
    // its screen's room allows (a window shrunk to a default share of the screen first, then
    // grown back, would flash and move its controls under the pointer).
    if (isVisible())
        kit::fitIntoArea(*this, kit::availableArea(*this));
    else
        adjustSize();
}

// ---- display update, enable pairs, stop, config, close, terminal ----

void frmIO::optUpdate_Click(int index) {
    if (mSettingControls) return;
    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
    mUpdateMode = int16_t(index);
    pbtUpdate->setEnabled(index != 1);
    pbtUpdate->setToolTip(index == 0 ? QStringLiteral("Update the Displays on This Page With Latest Values") : QString());
}

void frmIO::pbtUpdate_Click() {
    if (!onLine()) return;
    // The user asks for the latest values: the inversions too.
    inversionKnown_.fill(false);
    ctx_.shell.setBusy(true);
    if (tbpIO->activePage() == kDriveIO) step([&] { UpdateIOStatus(); });
    ctx_.shell.setBusy(false);
}

// Selects the option whose index equals the state; an index the pair does not hold changes
// nothing. Callers hold the mSettingControls guard, since this change would otherwise run the
// click handlers.
void frmIO::setPair(kit::ControlArray<kit::OptionButton>& pair, int index) {
    // A state that could not be read shows as neither option.
    if (index == TD3Routines::EnableOptionButtons::kNotRead)
        kit::selectNone(pair);
    else if (pair.contains(index))
        pair(index).setValue(true);
}

// Shows an axis enable state that comes from a reading. Because of the guard no enable command
// follows from it.
void frmIO::setOptEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
    setPair(optEnable, index);
}

void frmIO::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
    setPair(optSysEnable, index);
}

void frmIO::optEnable_Click(int index) {
    if (mSettingControls || ctx_.g.gSuppressEvents) return;
    // On true the clicked option is set once more, under the guard so that this handler does not
    // run again for its own change.
    if (loops::AxisEnableClicked(int16_t(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
        setPair(optEnable, index);
    }
    // In manual update mode no poll will show the effect of the change, so the displays are read
    // once here.
    if (onLine() && mUpdateMode == 0 && tbpIO->activePage() == kDriveIO) step([&] { UpdateIOStatus(); });
}

void frmIO::optSysEnable_Click(int index) {
    if (mSettingControls || ctx_.g.gSuppressEvents) return;
    if (loops::SystemEnableClicked(int16_t(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
        setPair(optSysEnable, index);
    }
}

// The stop goes out before anything is read, so the display refresh cannot delay it. That refresh
// follows only in manual mode, where no poll would do it.
void frmIO::pbtStop_Click() {
    loops::StopClicked();
    if (onLine() && mUpdateMode == 0 && tbpIO->activePage() == kDriveIO) step([&] { UpdateIOStatus(); });
}

void frmIO::Config_Click() {
    if (onLine()) send("CONFIG");
}

// The flag is set before unload, so a polling pass that comes in between does nothing.
void frmIO::pbtExit_Click() {
    mClosing = 1;
    unload();
}

float frmIO::firmwareSnapshot() {
    float version = 0;
    TD3Routines::GetFirmwareVersion(version);
    return version;
}

// Opens another screen and prepares the way back: one callback notes the firmware version and
// names the page to open on, the other hands that version to returnSequence. Both capture this
// call's locals by reference, so ctx_.open must not return before the return callback has run.
void frmIO::openAndReturn(ScreenId screen, int16_t page) {
    float snapshot = 0;
    ctx_.open(
        this, screen,
        [&] {
            snapshot = firmwareSnapshot();
            return page;
        },
        [&] { returnSequence(snapshot); });
}

void frmIO::pbtTerminal_Click() {
    ctx_.shell.setBusy(true);
    openAndReturn(ids::frmTerminal, kNoPagePreset);
}

// Brings the screen up to date after another one was open, during which the drive or its mode may
// have changed. Identification comes first, because the firmware comparison, the page set and the
// page load all work from the global drive data.
void frmIO::returnSequence(float snapshot) {
    auto& g = ctx_.g;
    forgetReadOnce();
    ctx_.shell.setBusy(true);
    step([&] { TD3Routines::IdentifyDrive(); });
    if (onLine()) step([&] { TD3Routines::GetOpMode(); });
    // The lists are rebuilt only when the firmware differs from the one noted at opening, because
    // a rebuild throws the selections away. It has to come before the page load below, which
    // selects the drive's modes in them.
    if (g.gFirmwareVersion != snapshot) step([&] { LoadIOModeTables(); });
    fra3DSysEnable->setVisible(g.gControllerType == kSercosDrive);
    pbtTerminal->setVisible(g.gControllerType != kSercosDrive);
    ConfigureIOTabs();
    int page = tbpIO->activePage();
    int unused = 0;
    if (page >= 0) step([&] { tbpIO_TabPageActivate(page, unused); });
    page = tbpIO->activePage();
    if (page >= 0) step([&] { tbpIO_TabPageShown(page); });
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    ctx_.shell.setBusy(false);
}

// ---- mode lists ----

void frmIO::LoadIOModeTables() {
    // Rebuilds the choice lists for the present controller kind and firmware. What is preset here
    // is a placeholder, replaced when the Drive I/O page has read the modes.
    auto& g = ctx_.g;
    for (auto* list : cboINMODE) list->clearList();
    cboO1MODE->clearList();
    cboANOUT->clearList();
    cboMSINFRQ->clearList();
    const auto inputs = InputFunctionEntries(g.gControllerType, g.gFirmwareVersion);
    for (auto* list : cboINMODE) fill(*list, inputs);
    {
        kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
        // Inputs 1 to 3 start on entries 1, 2 and 3 until the drive's modes are read.
        for (int n = 1; n <= 3; ++n) cboINMODE[size_t(n - 1)]->setListIndex(n);
    }
    {
        // Without the guard the preset would run cboO1MODE_Click, which on-line sends the entry to
        // the drive as its new output function.
        kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
        fill(*cboO1MODE, OutputModeList(g.gFirmwareVersion));
        cboO1MODE->setListIndex(0);
    }
    {
        kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
        fill(*cboANOUT, AnalogOutputModeList(g.gFirmwareVersion));
        cboANOUT->setListIndex(0);
    }
    {
        kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
        // No entry is preset here; loadEncoderPage selects one after reading MSINFRQ.
        fill(*cboMSINFRQ, BurstOverflowModeList());
    }
}

void frmIO::ReadIOModes() {
    // The guard spans the whole method, so none of the selections below is sent back as a new
    // mode. The off-line return keeps the entries preset by LoadIOModeTables.
    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
    if (!onLine()) return;
    for (int n = 1; n <= 6; ++n) {
        kit::ComboBox& list = *cboINMODE[size_t(n - 1)];
        step([&] {
            // Each input is read in a step of its own. A number outside 32 bits is treated like a
            // failed read, because item data could not match it.
            const auto v = readSetting("IN" + std::to_string(n) + "MODE");
            const auto mode = v ? whole32(*v) : std::nullopt;
            if (!mode) {
                // The preset entry is no reading of the drive's: none is shown.
                list.setListIndex(-1);
                // Only the lists of inputs 4 to 6 are disabled after a failed read; those of
                // inputs 1 to 3 stay open for a choice. Form_Load sets the enabled state afresh.
                if (n >= 4) list.setEnabled(false);
                return;
            }
            list.selectByData(*mode);
        });
    }
    // The output function is the drive variable O1MODE on every road: on controller axes the
    // parameter the reset level uses cannot hold it too.
    step([&] {
        const auto v = readSetting("O1MODE");
        // A function not read is none: the preset entry does not stand for the drive's.
        if (v)
            selectByNumber(*cboO1MODE, *v);
        else
            cboO1MODE->setListIndex(-1);
    });
}

// ---- digital inputs ----

void frmIO::cboINMODE_Click(int n) {
    // Writes the picked function as IN<n>MODE, for example IN2MODE, and on a refusal selects the
    // mode the drive reports.
    if (mSettingControls) return;
    kit::ComboBox& list = *cboINMODE[size_t(n - 1)];
    const auto picked = selectedData(list);
    if (onLine() && picked) {
        const std::string name = "IN" + std::to_string(n) + "MODE";
        if (!send(name + "=" + std::to_string(*picked))) {
            const auto v = readSetting(name);
            if (const auto mode = v ? whole32(*v) : std::nullopt) {
                // Selecting the drive's mode would run this handler again and send it, so the
                // guard is needed here although the handler itself was started by the user.
                kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
                list.selectByData(*mode);
            }
        } else {
            // The yellow mark of a selected buffer may not hold for the new function. All four
            // boxes go white, and the next UpdateIOStatus marks one again if the inputs still
            // select it.
            for (int i = 0; i <= 3; ++i) kit::setBackColor(txtMISPEED(i), kWhite);
            // Input 1 takes function 7 without this message; it appears for inputs 2 to 6.
            if (n >= 2 && *picked == 7) {
                const auto& g = ctx_.g;
                dialogs::messageBox(
                    "In order to utilize this function, the drive must be in Analog" + g.gCr +
                        "Velocity mode, and you must set the other two Digital" + g.gCr +
                        "Input Function selections to " + g.gQuote + "MIDIST/MISPEED Selection " + g.gCr +
                        "MSB and LSB" + g.gQuote + "and use those two inputs to select buffered " + g.gCr +
                        "speeds and/or distances for triggering.",
                    dialogs::Buttons::OK, dialogs::Icon::None, g.gCaptionString);
            }
        }
    }
    step([&] { tbpIO_TabPageShown(kDriveIO); });
}

void frmIO::chkINVDIN_Click(int index) {
    if (!onLine()) return;
    // Setting a box from the drive's value sends nothing back.
    if (mSettingControls) return;
    // The state after the click is what goes out: box 3 ticked sends ININV3=1, cleared it sends
    // ININV3=0.
    const bool sent = send("ININV" + std::to_string(index) + (chkINVDIN(index).value() ? "=1" : "=0"));
    // Read again by the next pass, whether the drive took it or not.
    if (index >= 1 && index <= 6) inversionKnown_[size_t(index)] = false;
    if (!sent) step([&] { tbpIO_TabPageShown(kDriveIO); });
}

void frmIO::pbtVBufHelp_Click() {
    const std::string& cr = ctx_.g.gCr;
    const char* lines[] = {
        "VELOCITY BUFFER FUNCTION",
        "(This function is available if the drive is in Analog Velocity mode,",
        "and the drive firmware is version 3.3.0 or later.)",
        "",
        "When the drive is in analog opmode, you can use the digital I/O to",
        "trigger a jog at a preset, or buffered, velocity.",
        "",
        "DIRECTIONS:",
        "1.) For one of the Digital Input functions, select Trigger MI or Jog.",
        "2.) For a second Digital Input function, select, MIDIST/MISPEED Selection LSB.",
        "3.) For the third Digital Input function, select, MIDIST/MISPEED Selection MSB.",
        "4.) Select a velocity buffer value by setting the values of the digital inputs",
        "    that are configured as MIDIST/MISPEED selection bits.  The selected velocity",
        "    buffer value will be highlighted in yellow.",
        "5.) Trigger a jog at the selected velocity buffer value by setting the digital",
        "    input configured to trigger the jog to a logic 1.",
    };
    std::string text;
    // The separator goes before each line except the first, so the text neither starts nor ends
    // with an empty line.
    for (size_t i = 0; i < std::size(lines); ++i) text += (i ? cr : std::string()) + lines[i];
    dialogs::messageBox(text, dialogs::Buttons::OK, dialogs::Icon::None, "Velocity Buffer Jog Description");
}

// ---- digital output and relay ----

void frmIO::SetOutputLevelFields() {
    // Works from the function selected in cboO1MODE, not from a fresh reading. On a page load
    // ReadIOModes therefore has to run first, or units and ranges would belong to the preset
    // entry.
    auto& g = ctx_.g;
    const auto mode = selectedData(*cboO1MODE);
    if (!mode) {
        // Without the output function no level was read: the boxes show none.
        if (onLine())
            for (kit::ParameterBox* box : {txtO1RST, txtO1TRIG}) showValue(*box, std::nullopt);
        return;
    }
    const bool linear = g.gMotorType == 2;
    // One row ties a level box to its labels, its drive variable and the IDN that holds the same
    // level on controller axes, so both levels go through the same steps.
    struct Field {
        LevelKind kind;
        bool trigger;
        kit::ParameterBox* box;
        QLabel *units, *min, *max;
        const char* variable;
        int32_t idn;
    };
    // The pairs O1RST with 32917 and O1TRIG with 32916 must agree with txtO1RST_Enter and
    // txtO1TRIG_Enter; otherwise a level would be read from one place and written to another.
    const Field fields[] = {
        {ResetLevelKind(*mode), false, txtO1RST, lblO1RSTUnits, lblO1RSTMin, lblO1RSTMax, "O1RST", 32917},
        {TriggerLevelKind(*mode), true, txtO1TRIG, lblO1TRIGUnits, lblO1TRIGMin, lblO1TRIGMax, "O1TRIG", 32916},
    };
    for (const Field& f : fields) {
        step([&] {
            std::optional<std::string> dipeak;
            // The peak is needed for a current level only, where the units are expressed in it, so
            // other kinds cost no extra read.
            if (f.kind == LevelKind::Current && onLine()) dipeak = readValue("DIPEAK");
            // A peak that is no number is a failed read: the units name DIPEAK.
            if (dipeak && !CommReplies::ParseVariableValue(*dipeak)) dipeak.reset();
            const LevelField look = LevelFieldFor(f.kind, f.trigger, linear, dipeak);
            f.units->setText(q(look.units));
            f.min->setText(q(look.min));
            f.max->setText(q(look.max));
            if (look.rangeShown) {
                f.min->setVisible(*look.rangeShown);
                f.max->setVisible(*look.rangeShown);
            }
            // A level that does not apply is not read: the box gets its fixed text and is
            // disabled. The return ends only this field's step, and the other field is still
            // handled.
            if (f.kind == LevelKind::NotApplicable) {
                f.box->setValueBytes(look.offLineText);
                f.box->markChanged(false);
                f.box->setEnabled(false);
                return;
            }
            if (!onLine()) {
                f.box->setValueBytes(look.offLineText);
                f.box->markChanged(false);
            } else {
                // A serial drive gives the level by variable name, controller axes by IDN.
                // levelEnter writes along the same two ways.
                showValue(*f.box, g.gControllerType == kSerialDrive ? readShown(f.variable) : readIdn(f.idn));
            }
            // Needed because an earlier output function may have made this field not applicable
            // and disabled it.
            f.box->setEnabled(true);
        });
    }
}

// SwitchState writes "ON" where the live display writes "On" for the same lamp. The comparison
// tells the two apart, so a later live pass replaces one by the other.
void frmIO::setOutputLabel(double o1) {
    const LabelState state = SwitchState(o1, "ON");
    if (bytes(lblO1->text()) != state.caption) setLabel(*lblO1, state);
}

// Writes the picked output function. If the drive takes it, O1 is read at once, as the output may
// switch under its new function; if not, the drive's own function is selected again.
void frmIO::cboO1MODE_Click() {
    if (mSettingControls) return;
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    const auto picked = selectedData(*cboO1MODE);
    if (onLine() && picked) {
        step([&] {
            // Controller axes write the output function as the drive variable too; the write
            // shows no box there.
            const int16_t show = g.gControllerType == kSerialDrive ? 1 : 0;
            if (!send("O1MODE=" + std::to_string(*picked), show)) {
                if (auto v = readSetting("O1MODE")) {
                    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
                    selectByNumber(*cboO1MODE, *v);
                }
            } else if (auto o1 = readSetting("O1")) {
                setOutputLabel(*o1);
            }
        });
    }
    step([&] { tbpIO_TabPageShown(kDriveIO); });
    // Runs after the write attempt, so that units, ranges and levels belong to the function now
    // selected, whether that is the user's pick or the one put back.
    step([&] { SetOutputLevelFields(); });
    ctx_.shell.setBusy(false);
}

void frmIO::cboO1MODE_Change() {
    // The list offers its entries only (no typing), so this runs when code asks for it.
    if (mUpdateMode != 0) return;
    step([&] { SetOutputLevelFields(); });
    if (onLine())
        if (auto o1 = readSetting("O1")) setOutputLabel(*o1);
}

// Enter handling shared by both level boxes. Serial drives, and every kind off-line, use the box's
// standard sending by name; an on-line controller axis writes the IDN as a 32-bit integer, which
// is why the typed text is checked first.
void frmIO::levelEnter(kit::ParameterBox& box, const char* name, int32_t idn) {
    auto& g = ctx_.g;
    if (!onLine() || g.gControllerType == kSerialDrive) {
        box.sendValue();
        return;
    }
    const auto level = strictLevel(box.valueBytes());
    if (!level) {
        // Nothing goes to the drive: the text stays grey, as typed and not taken.
        dialogs::messageBox("The level must be a whole number between -2147483648 and 2147483647.",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation, g.gCaptionString);
        box.markChanged(true);
        return;
    }
    int16_t err = 0;
    CommLibrary::SetIDNValue(idn, int16_t{7}, *level, err, int16_t{1});
    if (err != 0) {
        // After a refused write the drive's level is read and shown, and clearing err makes the
        // box count as settled. Only when the read fails too does the typed text stay, marked as
        // changed.
        if (auto v = readIdn(idn)) {
            box.setValueBytes(*v);
            err = 0;
        }
    }
    box.markChanged(err != 0);
    (void)name;
}

void frmIO::txtO1TRIG_Enter() { levelEnter(*txtO1TRIG, "O1TRIG", 32916); }
void frmIO::txtO1RST_Enter() { levelEnter(*txtO1RST, "O1RST", 32917); }

// Each controller kind has its own status screen, and the page number belongs to that screen, so
// the two have to be changed together. The busy state set here is lifted by returnSequence.
void frmIO::pbtConfigRELAY_Click() {
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    if (g.gControllerType == kSercosDrive)
        openAndReturn(ids::frmSercosStatus, 3);
    else if (g.gControllerType == kVlscAxis)
        openAndReturn(ids::frmVLSCSercosStatus, 1);
    else
        openAndReturn(ids::frmStatus, 2);
}

// ---- analog input and output ----

void frmIO::SetScaling() {
    // The scale box stands for different drive variables depending on the source of the analog
    // output. The variable is switched before the value is read, so a later Enter writes to the
    // variable whose value is on show.
    const auto source = selectedData(*cboANOUT);
    if (!source) return;
    const Scaling s = ScalingFor(*source, ctx_.g.gMotorType == 2);
    scaleVariable_ = s.variable;
    txtScale->setToolTip(q(s.variable));
    txtScale->setVariable(s.variable);
    lblScaleType->setText(q(s.type));
    lblSCALEUnits->setText(q(s.units));
    showValue(*txtScale, readShown(s.variable));
}

void frmIO::cboANOUT_Click() {
    if (mSettingControls) return;
    if (onLine()) {
        step([&] {
            if (auto picked = selectedData(*cboANOUT); picked && !send("ANOUT=" + std::to_string(*picked))) {
                const auto v = readSetting("ANOUT");
                if (const auto source = v ? whole32(*v) : std::nullopt) {
                    // Keeps the selection put back after a refusal from running this handler
                    // again.
                    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
                    cboANOUT->selectByData(*source);
                }
            }
        });
    }
    // Done after both outcomes, because a refusal may have moved the selection back and the
    // scaling has to fit the entry that is selected now.
    step([&] { SetScaling(); });
}

void frmIO::pbtConfigANIN_Click() {
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    if (g.gCmdInputOpen) {
        // The command-input screen opened this one: go back to it instead of stacking another.
        unload();
        ctx_.shell.setBusy(false);
        return;
    }
    openAndReturn(ids::frmCmdInput, 0);
    ctx_.shell.setBusy(false);
}

// ---- page 0: load, layout, live display ----

void frmIO::loadDriveIOPage() {
    // Order matters twice here: ANOUT is selected before SetScaling, and ReadIOModes runs before
    // SetOutputLevelFields, because the second of each pair takes its source from the list the
    // first has set.
    auto& g = ctx_.g;
    step([&] {
        // Leaves this step only; the buffer speeds, the input and output functions and the levels
        // below are still read.
        if (g.gAmplifierType == 1) return;
        const auto anout = readSetting("ANOUT");
        if (!anout) {
            // Without the output's source neither its scaling nor its value was read.
            showValue(*txtScale, std::nullopt);
            showValue(*txtANOUTVAL, std::nullopt);
            return;
        }
        // Without the guard the selection would run cboANOUT_Click, and the value just read would
        // be sent back to the drive.
        kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
        step([&] { selectByNumber(*cboANOUT, *anout); });
        step([&] { SetScaling(); });
        step([&] { showValue(*txtANOUTVAL, readShown("ANOUTVAL", 1)); });
    });
    step([&] {
        // Versions are held times 100, so 330 is firmware 3.30. layOutDriveIOPage shows the buffer
        // frame under the same three conditions; the two have to stay alike, or visible boxes
        // would go unread.
        if (g.gFirmwareVersion >= 330 && g.gControllerType == kSerialDrive && g.gOpmode == 1)
            for (int i = 0; i <= 3; ++i)
                showValue(txtMISPEED(i), readShown("MISPEED" + std::to_string(i)));
    });
    step([&] { ReadIOModes(); });
    step([&] { SetOutputLevelFields(); });
}

// The VLSC axis is handled here and not in the layout, because GetOpMode has to be asked, while
// Form_Load needs a layout that works from the global drive data alone.
void frmIO::showDriveIOPage() {
    layOutDriveIOPage();
    if (ctx_.g.gControllerType == kVlscAxis)
        step([&] { pbtConfigANIN->setVisible(TD3Routines::GetOpMode() == 6); });
}

// Sets visibility and enabling from the global drive data and reads nothing. The steps build on
// each other: the family 1 part comes last and hides the velocity buffers even if the conditions
// above it have shown them.
void frmIO::layOutDriveIOPage() {
    auto& g = ctx_.g;
    const bool family1 = g.gDriveFamily == 1;
    step([&] {
        const bool vlsc = g.gControllerType == kVlscAxis;
        fraJ10->setVisible(vlsc);
        fraJ8->setVisible(vlsc);
        for (int i = 0; i <= 4; ++i) linJ10(i).setVisible(vlsc);
        lblAnin2->setVisible(vlsc);
        lblJ8sys->setVisible(vlsc);
        if (vlsc) {
            // On a VLSC axis the output function can be seen but not changed.
            cboO1MODE->setEnabled(false);
            fra3DANOUT->setVisible(false);
            for (int i = 0; i <= 2; ++i) linANOUT(i).setVisible(false);
            fra3DOutput->setVisible(true);
        } else if (g.gControllerType == kSercosDrive) {
            cboO1MODE->setEnabled(true);
            fra3DANOUT->setVisible(false);
            for (int i = 0; i <= 2; ++i) linANOUT(i).setVisible(false);
            fra3DOutput->setVisible(true);
        } else {
            if (!family1) {
                fra3DANOUT->setVisible(true);
                for (int i = 0; i <= 2; ++i) linANOUT(i).setVisible(true);
                cboO1MODE->setEnabled(true);
            }
            // Only this branch touches the inversion boxes. For the other controller kinds they
            // keep the hidden state given by Form_Load.
            const bool inversions = g.gFirmwareVersion >= 340 && !family1;
            for (int i = 1; i <= 6; ++i) chkINVDIN(i).setVisible(inversions);
        }
    });
    step([&] {
        const bool buffers = g.gFirmwareVersion >= 330 && g.gControllerType == kSerialDrive && g.gOpmode == 1;
        if (!family1) {
            // Outside family 1 the lines change places with the buffer frame: linOutput1 shows
            // without it, linOutput2 and linOutput3 with it.
            linOutput1->setVisible(!buffers);
            if (buffers) {
                linOutput2->setVisible(true);
                linOutput3->setVisible(true);
            }
        }
        if (!buffers) {
            linOutput2->setVisible(false);
            linOutput3->setVisible(false);
        }
        fraVelBuffers->setVisible(buffers);
    });
    step([&] {
        if (g.gControllerType != kVlscAxis) {
            // Modes 0, 2 and 8 hide the button of the analog input. A VLSC axis is left out, since
            // showDriveIOPage decides there after reading the mode.
            const int16_t m = g.gOpmode;
            pbtConfigANIN->setVisible(!(m == 0 || m == 2 || m == 8));
        }
    });
    if (family1) {
        // The connector picture of the family: no velocity buffers, six lines fewer.
        fraVelBuffers->setVisible(false);
        for (QWidget* line : std::initializer_list<QWidget*>{Line11, Line12, Line13, Line14, Line7, Line8})
            line->setVisible(false);
    }
}

// One live refresh of the Drive I/O page, used by the poll, the Update button and, in manual mode,
// after an enable or stop. Each reading has its own step, so a failure affects its own display and
// the rest goes on.
void frmIO::UpdateIOStatus() {
    auto& g = ctx_.g;
    // Carries the serial drive's "IN" reply from part 1 to the buffer selection in part 3. It
    // stays empty on controller axes and after a reply that was refused.
    std::string states;
    // 1. Inputs.
    if (g.gControllerType == kSercosDrive || g.gControllerType == kVlscAxis) {
        QLabel* labels[] = {lblIN1, lblIN2, lblIN3};
        for (int n = 1; n <= 3; ++n)
            step([&] {
                // Controller axes are asked for each input by its own variable, IN1 to IN3,
                // whereas a serial drive reports the inputs together in one reply.
                if (auto v = liveNumber("IN" + std::to_string(n)))
                    setLabel(*labels[n - 1], LiveInputState(*v));
                else
                    showNoState(*labels[n - 1]);
            });
    } else {
        step([&] {
            // A reply that is not the inputs' digits is a failed read: the labels show no state.
            QLabel* lamps[] = {lblIN1, lblIN2, lblIN3};
            // Only digits pass. The first three characters are the inputs' states, so "101" shows
            // inputs 1 and 3 as "On" and input 2 as "OFF".
            if (auto v = liveValue("IN"); !v || v->empty() || v->find_first_not_of("0123456789") != std::string::npos) {
                for (QLabel* lamp : lamps) showNoState(*lamp);
            } else {
                // If the reply has fewer than three digits, InputStateOf gives nothing for the
                // missing inputs and their lamps stay as they were.
                states = *v;
                // The serial drive's inputs show as the controller axes' do.
                for (int n = 1; n <= 3; ++n)
                    if (auto s = InputStateOf(states, n)) {
                        const LabelState st = LiveInputState(*s);
                        if (bytes(lamps[n - 1]->text()) != st.caption) setLabel(*lamps[n - 1], st);
                    }
            }
        });
        if (g.gFirmwareVersion >= 340) {
            // The numbers run from 1 to 6 as in ININV1 to ININV6 and index inversionKnown_
            // directly, so that array needs at least seven slots; slot 0 goes unused.
            for (int n = 1; n <= 6; ++n)
                step([&] {
                    // Read once: the box keeps what was read until this screen writes it.
                    if (inversionKnown_[size_t(n)]) return;
                    kit::CheckBox& box = chkINVDIN(n);
                    const auto v = liveNumber("ININV" + std::to_string(n));
                    if (!v) {
                        // The tick of such a box would not be the drive's, so it cannot be
                        // clicked. The flag stays false, so a later pass may ask again unless the
                        // drive does not know the name.
                        box.setEnabled(false);
                        return;
                    }
                    // Setting the box would otherwise run chkINVDIN_Click, which would send the
                    // value back and clear the flag set below.
                    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
                    box.setValue(*v != 0 ? 1 : 0);
                    inversionKnown_[size_t(n)] = true;
                });
        }
    }
    // 2. Output.
    step([&] {
        if (auto v = liveNumber("O1")) {
            const LabelState st = LiveInputState(*v);
            if (bytes(lblO1->text()) != st.caption) setLabel(*lblO1, st);
        } else {
            showNoState(*lblO1);
        }
    });
    // 3. Velocity buffers.
    step([&] {
        // Velocity buffers matter in opmode 1 only; in other modes the frame is hidden and its
        // label and colours are left alone.
        if (g.gOpmode != 1) return;
        std::array<std::optional<int32_t>, 3> modes;
        // The functions come from the lists as they stand, not from the drive, so they are as
        // recent as the last ReadIOModes or the user's last pick.
        for (int n = 0; n < 3; ++n) modes[size_t(n)] = selectedData(*cboINMODE[size_t(n)]);
        const VelocityBuffers vb = SelectVelocityBuffer(modes, g.gControllerType == kSerialDrive ? states : "");
        if (vb.enabled) {
            if (lblVBufEnabled->text() == QLatin1String("DISABLED")) setLabel(*lblVBufEnabled, {"ENABLED", kWhite});
            // Nothing is repainted while the selected box is already yellow. On a change all four
            // go white first, which takes the mark off the buffer selected before.
            if (vb.selected >= 0 && kit::backColor(txtMISPEED(vb.selected)) != kYellow) {
                for (int i = 0; i <= 3; ++i) kit::setBackColor(txtMISPEED(i), kWhite);
                kit::setBackColor(txtMISPEED(vb.selected), kYellow);
            }
        } else if (lblVBufEnabled->text() == QLatin1String("ENABLED")) {
            setLabel(*lblVBufEnabled, {"DISABLED", kLightGrey});
            for (int i = 0; i <= 3; ++i) kit::setBackColor(txtMISPEED(i), kWhite);
        }
    });
    // 4., 5. Relay and remote enable.
    auto relayLike = [&](QLabel& label, const char* variable) {
        // Exactly 1 counts as "On" for these signals. A failed read shows no state instead of
        // "OFF", which would look like a real reading.
        step([&] {
            if (auto v = liveNumber(variable)) {
                const LabelState st = LiveRelayState(*v);
                if (bytes(label.text()) != st.caption) setLabel(label, st);
            } else {
                showNoState(label);
            }
        });
    };
    relayLike(*lblRELAY, "RELAY");
    relayLike(*lblREMOTE, "REMOTE");
    // 6., 7. Analog inputs.
    step([&] {
        // A VLSC axis is asked by controller query, the other kinds by variable. The reply is in
        // millivolts, so 1234 shows as "1.234 V"; a failed read and a reply that AnalogInputText
        // rejects both leave the label empty.
        const auto v = g.gControllerType == kVlscAxis ? readController("?anin1") : liveValue("ANIN");
        showValue(*lblANIN, v ? AnalogInputText(*v) : std::nullopt);
    });
    if (g.gControllerType == kVlscAxis)
        step([&] {
            const auto v = readController("?anin2");
            showValue(*lblAnin2, v ? AnalogInputText(*v) : std::nullopt);
        });
    // 8. System input.
    relayLike(*lblJ8sys, "sys.din.1");
}

// ---- page 1: thermostat ----

void frmIO::loadThermostatPage() {
    auto& g = ctx_.g;
    step([&] {
        // A failed read clears the options here, since 0 is a mode of its own, "Disable Drive",
        // and would claim something the drive did not say.
        kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
        if (auto v = readSetting("THERMODE"))
            optThermode(ThermodeOption(*v)).setValue(true);
        else
            kit::selectNone(optThermode);
    });
    step([&] {
        if (auto v = readSetting("THERM"))
            setLabel(*lblTherm, SwitchState(*v, "On"));
        else
            showNoState(*lblTherm);
    });
    // Firmware before 3.10 is not asked for THERMTIME and THERMTYPE. showThermostatPage uses the
    // same limit to show their frames.
    if (g.gFirmwareVersion < 310) return;
    step([&] { showValue(*txtTHERMTIME, readShown("THERMTIME")); });
    step([&] {
        kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
        if (auto v = readSetting("THERMTYPE"))
            optTHERMTYPE(*v != 0 ? 1 : 0).setValue(true);
        else
            kit::selectNone(optTHERMTYPE);
    });
}

void frmIO::showThermostatPage() {
    // Three bands of firmware: from 3.10 options 3 to 5 and both frames show; from 1.20 up to
    // that, option 3 alone of these; below 1.20 option 3 is hidden. Version 3.05 is held as 305
    // and falls into the middle band.
    const double fw = ctx_.g.gFirmwareVersion;
    if (fw >= 310) {
        optThermode(3).setVisible(true);
        optThermode(4).setVisible(true);
        optThermode(5).setVisible(true);
        fraTHERMTYPE->setVisible(true);
        fraTHERMTIME->setVisible(true);
    } else if (fw >= 120) {
        optThermode(3).setVisible(true);
        optThermode(4).setVisible(false);
        optThermode(5).setVisible(false);
        fraTHERMTYPE->setVisible(false);
        fraTHERMTIME->setVisible(false);
    } else {
        optThermode(3).setVisible(false);
    }
}

void frmIO::optThermode_Click(int index) {
    if (mSettingControls || !onLine()) return;
    if (send("THERMODE=" + std::to_string(index))) return;
    // A refused mode shows the drive's. A failed read leaves no value, which counts as 0, and
    // so does a reply that is no mode: the safe "Disable Drive" is shown rather than a mode
    // the drive did not report.
    const int back = ThermodeOption(readSetting("THERMODE").value_or(0));
    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
    optThermode(back).setValue(true);
}

void frmIO::optTHERMTYPE_Click(int index) {
    if (mSettingControls || !onLine()) return;
    if (send("THERMTYPE=" + std::to_string(index))) return;
    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
    // With two options the drive's state after a refusal is taken to be the other one, without
    // reading it: a refused 1 selects 0 again.
    optTHERMTYPE(index == 0 ? 1 : 0).setValue(true);
}

// ---- page 2: encoder-equivalent output ----

void frmIO::selectEncOut(double value) {
    kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
    // The index is remembered so that optEncOut_Click can return to it when a change is refused
    // and the drive cannot be read. A value outside the list gives index 7, so an option is
    // selected even then.
    encOutShown_ = EncOutIndex(value);
    optEncOut(encOutShown_).setValue(true);
}

void frmIO::recomputeResolutions(bool encoderToo) {
    // Without an encoder resolution read there is no output resolution to show.
    if (!mencres_) {
        if (encoderToo) lblEncoderENCOUT->clear();
        lblSineEncOutValue->clear();
        return;
    }
    if (encoderToo)
        if (auto t = ResolutionText(num(*mencres_), num(txtENCOUTO(0).valueBytes())))
            lblEncoderENCOUT->setText(q(*t));
    // An empty or zero ENCOUTO is a zero divisor, for which ResolutionText returns nothing, and
    // the label is then not set.
    if (auto t = ResolutionText(num(*mencres_), num(txtENCOUTO(1).valueBytes()), num(txtSININTOUT->valueBytes())))
        lblSineEncOutValue->setText(q(*t));
}

// The feedback type decides what is read: type 1 takes MENCRES and, by firmware, ENCOUTO; type 2
// adds SININTOUT, MSINFRQ and perhaps the zero position; type 0 takes ENCOUT, ENCOUTMOD and
// INDEXPOS. Type 0 on family 1 is read like type 2.
void frmIO::loadEncoderPage() {
    auto& g = ctx_.g;
    const bool family1 = g.gDriveFamily == 1;
    auto setMencres = [&](const std::optional<std::string>& v) {
        // Kept beyond this load because an Enter in a scale box recomputes from it later. A failed
        // read stores nothing, which makes recomputeResolutions clear its labels.
        mencres_ = v;
        showValue(lblMENCRES(0), v);
        showValue(lblMENCRES(1), v);
    };
    auto setEncouto = [&](const std::optional<std::string>& v) {
        for (int i = 0; i <= 1; ++i) showValue(txtENCOUTO(i), v);
    };
    if (g.gFeedbackType == 1) {
        step([&] {
            setMencres(readShown("MENCRES", 1));
        });
        step([&] {
            // From firmware 3.30, outside family 1, the output is the encoder resolution divided
            // by ENCOUTO. Otherwise both are the same and MENCRES is shown as the result.
            if (g.gFirmwareVersion >= 330 && !family1) {
                setEncouto(readShown("ENCOUTO", 1));
                recomputeResolutions(true);
            } else {
                lblEncoderENCOUT->setText(q(mencres_.value_or(std::string())));
            }
        });
    } else if (g.gFeedbackType == 2 || (g.gFeedbackType == 0 && family1)) {
        step([&] { fraZpos->setVisible(g.gEndatEncoder == -1); });
        if (g.gEndatEncoder == -1) {
            step([&] {
                // The bounds come before ZPOS, so that the bar already has its range when it takes
                // the position. The tool tip is written last because it prints the final bounds.
                const auto m = readValue("MENCRES");
                const auto s = readValue("SININTOUT");
                // A failed reading, or one that is no number, gives no bounds: the bar keeps the
                // ones it had.
                if (m && s && CommReplies::ParseVariableValue(*m) && CommReplies::ParseVariableValue(*s)) {
                    const ZposBounds b = ZposBoundsFor(*m, *s);
                    if (b.lower) hsbZpos->setVbMin(*b.lower);
                    if (b.upper) hsbZpos->setVbMax(*b.upper);
                }
            });
            step([&] {
                // A reply that is no number is a failed read: the box shows no value, the bar
                // stays.
                const auto v = readValue("ZPOS");
                const auto n = v ? CommReplies::ParseVariableValue(*v) : std::nullopt;
                // The box is filled before the bar moves. hsbZpos_Change compares the two and
                // returns when they are equal, so showing a reading does not write ZPOS to the
                // drive.
                txtZpos->setText(n ? q(*v).trimmed() : QString());
                txtZpos->markChanged(false);
                if (n) hsbZpos->setVbValue(std::lround(vbrt::RoundHalfEven(*n)));
            });
            step([&] {
                txtZpos->setToolTip(QStringLiteral("ZPOS(%1 to %2)").arg(hsbZpos->vbMin()).arg(hsbZpos->vbMax()));
            });
        }
        step([&] {
            setMencres(readShown("MENCRES", 1));
        });
        step([&] {
            showValue(*txtSININTOUT, readShown("SININTOUT", 1));
        });
        step([&] {
            setEncouto(readShown("ENCOUTO", 1));
        });
        // Runs after the three readings above, since it takes SININTOUT and ENCOUTO from their
        // boxes. False leaves out lblEncoderENCOUT, which belongs to the other layout.
        step([&] { recomputeResolutions(false); });
        step([&] {
            const auto v = readSetting("MSINFRQ");
            if (!v) {
                kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
                cboMSINFRQ->setListIndex(-1);
                return;
            }
            const double f = *v;
            if (f == 0 || f == 1) {
                // The values 0 and 1 are also the list positions, and the guard keeps the
                // selection from being sent. The branch below has no guard on purpose: its
                // selection has to reach cboMSINFRQ_Click, which writes it to the drive.
                kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
                cboMSINFRQ->setListIndex(int(f));
            } else {
                // A value the list does not offer is set to the fault above 2.5 MHz.
                cboMSINFRQ->setListIndex(1);
            }
        });
    } else if (g.gFeedbackType == 0) {
        step([&] {
            if (auto v = readSetting("ENCOUT", 1)) {
                selectEncOut(*v);
            } else {
                kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
                kit::selectNone(optEncOut);
                encOutShown_ = -1;
            }
        });
        step([&] {
            showValue(*EncMod, readShown("ENCOUTMOD"));
        });
        step([&] {
            // INDEXPOS is not asked for before firmware 3.40, the limit showEncoderPage also uses
            // for its frame. A failed read later in this step selects no entry, while a value that
            // is no listed angle selects entry 0.
            if (g.gFirmwareVersion < 340) return;
            const auto v = readSetting("INDEXPOS", 1);
            kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
            cboIndexPos->setListIndex(v ? IndexPosEntry(*v) : -1);
        });
    }
}

void frmIO::showEncoderPage() {
    auto& g = ctx_.g;
    // Maps the feedback type to one of three frames: 0 and 1 have their own, anything else uses
    // frame 2. The frames are all hidden before one is shown, so a changed type does not leave two
    // in view.
    const int cls = g.gFeedbackType == 0 || g.gFeedbackType == 1 ? g.gFeedbackType : 2;
    for (int i = 0; i <= 2; ++i) fraEncoderOut(i).setVisible(false);
    fraEncoderOut(cls).setVisible(true);
    if (cls == 1) {
        optEUnits(0).setEnabled(false);
        optEUnits(1).setValue(true);
        fraIndexPos->setVisible(false);
        const bool scaleDown = g.gFirmwareVersion >= 330;
        for (QWidget* w : std::initializer_list<QWidget*>{lblScaleDown, &txtENCOUTO(0), lblEqualsSign, lblEncoderENCOUT})
            w->setVisible(scaleDown);
        lblFormula->setText(scaleDown ? QStringLiteral("Encoder output resolution = Encoder resolution / Scale Down Factor")
                                      : QStringLiteral("Encoder output resolution = Encoder feedback resolution"));
    } else if (cls == 2) {
        optEUnits(0).setEnabled(false);
        optEUnits(1).setValue(true);
        fraIndexPos->setVisible(false);
    } else {
        optEUnits(0).setEnabled(true);
        // Selecting the lines option runs optEUnits_Click, which writes the captions of the
        // resolution options. Counts can be chosen in this frame only; for the other two that
        // option is disabled.
        optEUnits(1).setValue(true);
        fraIndexPos->setVisible(g.gFirmwareVersion >= 340 && g.gAmplifierType == 2);
        // Options 10 and 11 are the two highest resolutions, 8192 and 16384 lines, and need
        // firmware 3.10 and amplifier type 2.
        const bool high = g.gFirmwareVersion >= 310 && g.gAmplifierType == 2;
        optEncOut(10).setVisible(high);
        optEncOut(11).setVisible(high);
    }
    if (g.gDriveFamily == 1) txtENCOUTO(0).setEnabled(false);
}

void frmIO::optEncOut_Click(int index) {
    if (mSettingControls || !onLine()) return;
    int16_t err = 0;
    // The drive has to be out of operation before its resolution changes. If DisableIfActive
    // reports an error, ENCOUT is not sent and the option goes back below.
    CommLibrary::DisableIfActive(int16_t{0}, err, int16_t{1});
    // The command takes lines whichever unit the captions show: index 7 sends ENCOUT=1024 even
    // while it reads 4096 counts.
    if (err == 0 && send("ENCOUT=" + std::to_string(EncOutLines(index)))) {
        encOutShown_ = index;
        return;
    }
    // Declined or refused: the drive's resolution again; when that cannot be read, the one
    // shown before the click, never a resolution the drive did not report.
    const auto v = readSetting("ENCOUT");
    const int back = v ? EncOutIndex(*v) : encOutShown_;
    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
    if (optEncOut.contains(back)) {
        optEncOut(back).setValue(true);
        encOutShown_ = back;
    } else {
        // Reached when the drive gave no value and none was shown before: back is -1, which no
        // option has, so the clicked option is simply cleared.
        optEncOut(index).setValue(false);
    }
}

// Changes captions only and sends nothing. Counts are four times the lines, so option 4 reads 128
// or 512 and option 11 reads 16384 or 65536.
void frmIO::optEUnits_Click(int index) {
    const bool lines = index == 1;
    for (int i = 4; i <= 11; ++i)
        optEncOut(i).setText(QString::number(lines ? EncOutLines(i) : EncOutCounts(i)));
    fraEncoderOut(0).setTitle(lines ? QStringLiteral("Lines/Revolution") : QStringLiteral("Counts/Revolution"));
}

void frmIO::EncMod_Enter() {
    if (!onLine()) {
        EncMod->markChanged(false);
        return;
    }
    // On false nothing is sent and the box is left as takeTyped leaves it.
    if (!EncMod->takeTyped()) return;
    if (!send("ENCOUTMOD=" + EncMod->valueBytes())) {
        EncMod->markChanged(true);
        return;
    }
    // The value is read back so that the box shows what the drive holds, which need not be the
    // text typed. If that read fails, text and mark stay as they are.
    if (auto v = readValue("ENCOUTMOD")) {
        EncMod->setValueBytes(*v);
        EncMod->markChanged(false);
    }
}

void frmIO::cboIndexPos_Click() {
    if (mSettingControls || !onLine() || cboIndexPos->listIndex() < 0) return;
    send("INDEXPOS=" + bytes(cboIndexPos->list(cboIndexPos->listIndex())));
}

void frmIO::txtENCOUTO_Enter(int index) {
    kit::ParameterBox& box = txtENCOUTO(index);
    if (onLine() && !box.takeTyped()) return;
    if (onLine() && !send("ENCOUTO=" + box.valueBytes())) {
        // After a refusal both boxes take the drive's value, as they stand for one variable. If
        // that cannot be read, the typed text stays marked as changed and no resolution is
        // computed from it.
        const auto v = readValue("ENCOUTO");
        if (!v) {
            box.markChanged(true);
            return;
        }
        for (int i = 0; i <= 1; ++i) txtENCOUTO(i).setValueBytes(*v);
    }
    box.markChanged(false);
    recomputeResolutions(true);
}

void frmIO::txtSININTOUT_Enter() {
    txtSININTOUT->sendValue();
    // A box still marked as changed holds a factor the drive has not taken, so it must not enter
    // the resolution.
    if (!txtSININTOUT->isChanged()) recomputeResolutions(false);
}

void frmIO::cboMSINFRQ_Click() {
    if (mSettingControls || !onLine()) return;
    const auto picked = selectedData(*cboMSINFRQ);
    if (!picked || send("MSINFRQ=" + std::to_string(*picked))) return;
    const auto v = readSetting("MSINFRQ");
    if (!v) return;
    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
    // Anything but 0 shows as entry 1, in line with the way loadEncoderPage treats a value outside
    // the list.
    cboMSINFRQ->setListIndex(*v != 0 ? 1 : 0);
}

void frmIO::txtZpos_Enter() {
    // A text that is no number moves neither the encoder's zero offset nor the bar: it stays
    // in the box, selected, to be corrected.
    const auto typed = kit::takeTypedNumber(*txtZpos, *fraZpos);
    if (!typed) return;
    // The bounds are put in order first, because std::clamp requires its lower limit not to exceed
    // the upper one. With bounds of -100 and 100 a typed 250 becomes 100.
    const double lo = std::min(hsbZpos->vbMin(), hsbZpos->vbMax());
    const double hi = std::max(hsbZpos->vbMin(), hsbZpos->vbMax());
    const double value = std::clamp(*typed, lo, hi);
    setZpos(value, true);
}

// Sends a zero position and shows it in box and bar. A refused value is still shown in both, but
// its box is marked as changed; off-line it counts as taken.
void frmIO::setZpos(double value, bool) {
    auto& g = ctx_.g;
    bool black = true;
    if (onLine()) {
        if (!send("ZPOS=" + vbrt::FormatDecimal(vbrt::CStr(value), "####0"))) {
            black = false;
        } else {
            const auto t = readValue("MENCTYPE");
            // Checked only after ZPOS was accepted. A MENCTYPE that cannot be read brings the
            // message too, since it does not confirm the value 9.
            if (!t || num(*t) != 9)
                dialogs::messageBox("Warning: MENCTYPE does not equal 9 " + g.gCr +
                                        "Current ZPOS settings will not effect on drive work",
                                    dialogs::Buttons::OK, dialogs::Icon::Information, g.gCaptionString);
        }
    }
    // The box is set before the bar: moving the bar runs hsbZpos_Change, which finds the same
    // whole number in the box and returns instead of sending ZPOS a second time.
    txtZpos->setValueBytes(vbrt::CStr(value));
    txtZpos->markChanged(!black);
    hsbZpos->setVbValue(std::lround(vbrt::RoundHalfEven(value)));
}

void frmIO::hsbZpos_Change() {
    // A difference means that the user moved the bar. Its value is then put into the box and takes
    // the same way as a typed one, through the range limit, the command and the MENCTYPE check.
    if (num(txtZpos->valueBytes()) == hsbZpos->vbValue()) return;
    txtZpos->setText(QString::number(hsbZpos->vbValue()));
    txtZpos_Enter();
}

// ---- page 3: travel limits and direction ----

void frmIO::loadLimitsPage() {
    auto& g = ctx_.g;
    step([&] {
        kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
        if (auto v = readSetting("LIMDIS"))
            optLIMDIS(*v != 0 ? 1 : 0).setValue(true);
        else
            kit::selectNone(optLIMDIS);
    });
    step([&] {
        if (g.gControllerType == kVlscAxis) {
            const auto pemax = readController("?pemax");
            const auto n = pemax ? CommReplies::ParseVariableValue(*pemax) : std::nullopt;
            kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
            // The number is written anew through CStr, so a reply such as "1000.0" shows as
            // "1000".
            showValue(*txtPemax, n ? std::optional<std::string>(vbrt::CStr(*n)) : std::nullopt);
            if (auto v = readValue("DIRECTION"); v && directionRead(*v)) {
                kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
                optDIR(DirOptionFromDirection(*v)).setValue(true);
            }
        } else if (g.gControllerType == kSercosDrive) {
            // A failed read is no direction: the options stay as they were.
            if (auto v = readIdn(55)) {
                kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
                // The direction is bit 0 of IDN 55 and the other bits are ignored: a value of 3
                // selects option 1, a value of 2 option 0.
                optDIR((whole(*v) & 1) ? 1 : 0).setValue(true);
            }
        } else if (auto v = readValue("DIR"); v && directionRead(*v)) {
            kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
            optDIR(DirOptionFromDir(*v)).setValue(true);
        }
    });
    step([&] {
        if (auto v = readSetting("CWLIM"))
            setLabel(*lblCWLIM, SwitchState(*v, "ON"));
        else
            showNoState(*lblCWLIM);
    });
    step([&] {
        if (auto v = readSetting("CCWLIM"))
            setLabel(*lblCCWLIM, SwitchState(*v, "ON"));
        else
            showNoState(*lblCCWLIM);
    });
    step([&] { showValue(*txtDECSTOP, readShown("DECSTOP")); });
}

void frmIO::showLimitsPage() {
    auto& g = ctx_.g;
    step([&] {
        // The range labels and the default button of DECSTOP are shown for motors that are not
        // linear, where the unit is RPM/msec.
        const bool linear = g.gMotorType == 2;
        lblDECSTOPunits->setText(linear ? QStringLiteral("mm/sec/msec") : QStringLiteral("RPM/msec"));
        lblDecStopMin->setVisible(!linear);
        lblDecStopMax->setVisible(!linear);
        pbtDECSTOPDefault->setVisible(!linear);
    });
    step([&] {
        if (g.gControllerType != kSerialDrive || g.gFirmwareVersion < 340 || !onLine()) return;
        // A reply that is not numbers is a failed read, not an invalid direction to ask about.
        const auto v = readValue("DIR");
        if (!v || !directionRead(*v)) return;
        // Held to the end of the step, so clearing the options below sends no direction to the
        // drive.
        kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
        // "1 1 0" passes directionRead, as it is made of numbers, but is not one of the two valid
        // triples. It gets this far and leaves neither direction selected.
        if (DirTripleValid(*v)) return;
        optDIR(0).setValue(false);
        optDIR(1).setValue(false);
        // The direction dialog selects the sense here and writes it to the drive itself.
        if (g.gDriveFamily != 1) ctx_.open(this, ids::frmDirInput);
    });
    step([&] {
        // The family counts only for the default kind, where family 1 has neither the direction
        // nor the DECSTOP frame. The other two kinds show both whatever the family.
        const bool family1 = g.gDriveFamily == 1;
        switch (g.gControllerType) {
        case kSercosDrive:
            fraPemax->setVisible(false);
            fra3DDIR->setVisible(true);
            fra3DDECSTOP->setVisible(true);
            break;
        case kVlscAxis:
            fraPemax->setVisible(true);
            fra3DDIR->setVisible(true);
            fra3DDECSTOP->setVisible(true);
            break;
        default:
            fraPemax->setVisible(false);
            fra3DDIR->setVisible(!family1);
            fra3DDECSTOP->setVisible(!family1);
            break;
        }
    });
    step([&] {
        // Controller axes show the limits of DECSTOP a thousand times as large: 1000 to 32767000
        // against 1 to 32767.
        const bool controller = g.gControllerType != kSerialDrive;
        lblDecStopMin->setText(controller ? QStringLiteral("1000") : QStringLiteral("1"));
        lblDecStopMax->setText(controller ? QStringLiteral("32767000") : QStringLiteral("32767"));
    });
}

void frmIO::optLIMDIS_Click(int index) {
    if (mSettingControls || !onLine()) return;
    if (send("LIMDIS=" + std::to_string(index))) return;
    kit::ChangeGuard<int16_t> setting(mSettingControls, 1);
    // As with THERMTYPE, the other option is taken for the drive's state after a refusal, without
    // a read.
    optLIMDIS(index == 0 ? 1 : 0).setValue(true);
}

// Writes the direction in the way each controller kind takes it: a changed bit in IDN 55, a
// DIRECTION command on a VLSC axis or a DIR command on a serial drive, whose form depends on the
// firmware.
void frmIO::optDIR_Click(int index) {
    if (mSettingControls || !onLine()) return;
    auto& g = ctx_.g;
    if (g.gControllerType == kSercosDrive) {
        // A reply that is no number, or none of 32 bits, writes nothing.
        const auto current = readIdn(55);
        const auto bits = current ? vbrt::tryCLng(vbrt::Val(*current)) : std::nullopt;
        // The present value must be known because the other bits have to survive: from 6, option 1
        // writes 7; from 7, option 0 writes 7 & 65534, which is 6.
        if (!bits) return;
        int16_t err = 0;
        CommLibrary::SetIDNValue(int32_t{55}, int16_t{7}, Idn55Value(*bits, index), err, int16_t{1});
        if (err == 0) return;
        // The write was refused, so the option follows the bit the drive still holds. If that
        // cannot be read either, the options stay as clicked.
        const auto again = readIdn(55);
        if (!again) return;
        kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
        optDIR((whole(*again) & 1) ? 1 : 0).setValue(true);
        return;
    }
    const std::string command =
        g.gControllerType == kVlscAxis ? DirectionAssignment(index) : DirAssignment(index, g.gFirmwareVersion);
    if (send(command)) return;
    kit::ChangeGuard<int16_t> setting(mSettingControls, -1);
    // Neither command is read back after a refusal; with two options the other one is taken as the
    // direction still in force.
    optDIR(index == 0 ? 1 : 0).setValue(true);
}

// Lets the direction dialog show its choice here; an index without an option is ignored. It takes
// no guard itself, so whether optDIR_Click sends a command depends on the guard showLimitsPage
// holds while it opens the dialog.
void frmIO::selectTravelDirection(int16_t index) {
    if (optDIR.contains(index)) optDIR(index).setValue(true);
}

// The button is hidden for linear motors, so the 5000 applies to the RPM/msec unit.
void frmIO::pbtDECSTOPDefault_Click() { txtDECSTOP->applyDefault(QStringLiteral("5000")); }

} // namespace tunedeck::configurator
