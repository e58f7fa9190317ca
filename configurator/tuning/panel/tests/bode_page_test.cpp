// The Bode page against the simulated serial drive: the excitation set-up and its presets,
// arming and cancelling, the advanced dialog, the Bode and FFT runs on stored recordings, the
// plot window and the save. What the drive received, what the page shows, the files written.
#include "serial_screen.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bode/bode_mod1.h"
#include "kit/uiform.h"
#include "platform/vbrt.h"
#include "tuning/bode_plot.h"
#include "tuning/frmBodeAdv.h"

#include "decimal_comma.h"

#include <QLocale>
#include <QTemporaryDir>
#include <qcustomplot.h>

namespace tunedeck::configurator::test {
namespace {
namespace fs = std::filesystem;
using tuning::frmBodeAdv;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string recording(const std::string& nGap, const std::vector<std::string>& rows) {
    std::string t = "RECORDING\r\n" + nGap + "\r\n\"Time\",\"ICMD\",\"PFB\"\r\n";
    for (const auto& r : rows) t += r + "\r\n";
    return t;
}

// 1023 rows of a +-200 maximal-length sequence and a gain of `gain` on it.
std::string prbsRecording(double gain, const std::string& nGap = "1023,1") {
    std::vector<std::string> r;
    unsigned state = 0x3FF;
    for (int i = 0; i < 1023; ++i) {
        const int in = (state & 1u) ? 200 : -200;
        state = ((state << 1) | (((state >> 9) ^ (state >> 6)) & 1u)) & 0x3FF;
        r.push_back("0," + std::to_string(in) + "," + std::to_string(int(gain * in)));
    }
    return recording(nGap, r);
}

// The first `rows` rows of a recording: a transfer cut short.
std::string cutAfter(const std::string& whole, int rows) {
    size_t cut = 0;
    for (int line = 0; line < 3 + rows; ++line) cut = whole.find("\r\n", cut) + 2;
    return whole.substr(0, cut);
}

class BodePageTest : public SetupMotionTest {
protected:
    void SetUp() override {
        SetupMotionTest::SetUp();
        Bode_Mod1::test_hooks::ResetState();
        Bode_Mod1::test_hooks::UseLibraryFolder(fs::path(BODE_LIB_DIR));
        g.gSweeplotInstalled = -1;
        g.gSweeplotPath = (home->path() / "plot").string();
        g.gDriveAccessCode = "QZ742";
        g.gCsvFileName = "SAMPLE.CSV";
        g.gBodeInjectionCode = g.gBodeDerivFlag = g.gBodeIntegFlag = 0;
        g.gRecordingText.clear();
        frmBodeAdv::keptFields() = {};
        preset("PRBPARAM", "127 100 \"ICMD 1 512 0");
        preset("PRBMODE", "0");
    }
    void TearDown() override {
        Bode_Mod1::test_hooks::ResetState();
        SetupMotionTest::TearDown();
    }
    // The Bode page as the user reaches it; what that sent is forgotten.
    void openBode() {
        open();
        screen->tbpRecord->setActivePage(0);
        screen->tbpRecord->selectPage(7);
        clearCommands();
    }
    void enter(QLineEdit* box, const QString& text) {
        box->setText(text);
        int k = 13;
        if (box == panel->txtAmplitude) panel->txtAmplitude_KeyPress(k);
        else if (box == panel->recBodeExciteRatio) panel->recBodeExciteRatio_KeyPress(k);
        else if (box == panel->recBodeRate) panel->recBodeRate_KeyPress(k);
    }
    std::string text(QWidget* w) {
        if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
        if (auto* l = qobject_cast<QLineEdit*>(w)) return l->text().toStdString();
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
        return {};
    }
    std::vector<std::string> channels() {
        return {text(screen->cboChanA), text(screen->cboChanB), text(screen->cboChanC),
                text(panel->cboChanAA), text(panel->cboChanBB), text(panel->cboChanCC)};
    }
    fs::path plotDir() { return fs::path(g.gSweeplotPath); }
};

TEST_F(BodePageTest, PageOpensTheDriveAndSwitchesARunningExcitationOff) {
    const struct {
        const char *code, *driveCode;
        const char* prbmode;
        const char* prbparam;
        Lines sent;
        const char* amplitude;
        const char* box;  // the title of the one box shown, or null
    } cases[] = {
        {"QZ742", "QZ742", "2", "127 125 \"ICMD 1 512 0", {"PASSWORD QZ742", "PRBMODE", "PRBMODE=0", "PRBPARAM"},
         "12.5", "PRBMODE"},
        {"AB123", "AB123", "0", "2 30 \"VCMD 4 256 1", {"PASSWORD AB123", "PRBMODE", "PRBPARAM"}, "3", nullptr},
        // A code the drive does not know: the layer's box, and the page reads on.
        {"AB123", "QZ742", "0", "2 30 \"VCMD 4 256 1", {"PASSWORD AB123", "PRBMODE", "PRBPARAM"}, "3",
         "Get Serial Prompt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        g.gDriveAccessCode = c.code;
        preset("PASSWORD", c.driveCode);
        preset("PRBMODE", c.prbmode);
        preset("PRBPARAM", c.prbparam);
        open();
        screen->tbpRecord->setActivePage(0);
        script->reset();
        if (c.box) script->answer(dialogs::Result::OK);
        clearCommands();
        screen->tbpRecord->selectPage(7);
        EXPECT_EQ(commands(), c.sent);
        EXPECT_EQ(text(panel->txtAmplitude), c.amplitude);
        ASSERT_EQ(boxes().size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes()[0].title, c.box);
        }
        if (c.box && std::string(c.box) == "PRBMODE") {
            EXPECT_EQ(boxes()[0].text, "PRBMODE is Active.\rDisabling PRBMODE.");
        }
        screen->unload();
    }
    // Off-line the page reads and sends nothing.
    g.gCommMode = kOffLine;
    screen->load();
    clearCommands();
    screen->tbpRecord->setActivePage(0);
    screen->tbpRecord->selectPage(7);
    EXPECT_TRUE(commands().empty());
}

TEST_F(BodePageTest, LoopTypePresets) {
    const struct {
        int loop;
        Lines sent;
        std::vector<std::string> channels;  // A, B, C, In, Out, Aux
        const char *rate, *sampleTime, *amplitude;
        int bar, integ, deriv, injection;
    } cases[] = {
        {0, {"PRBPARAM 127 100 \"ICMD 1 512 0"}, {"ICMD", "PFB", "V", "ICMD", "PFB", "V"}, "0.0020", "0.0020", "10",
         4, 0, 1, 1},
        {1, {"PRBPARAM 127 30 \"VCMD 1 512 0"}, {"VCMD", "PFB", "ICMD", "VCMD", "PFB", "ICMD"}, "0.0005", "0.0005",
         "3", 1, 1, 1, 2},
        {2, {"PRBPARAM 127 100 \"ICMD 1 512 0"}, {"PRB", "ICMD", "V", "PRB", "ICMD", "V"}, "0.0005", "0.0005", "10",
         1, 1, 0, 1},
    };
    openBode();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loop);
        panel->recBodeExciteRatio->setText("7");
        panel->cboSamples2->setListIndex(0);
        screen->cboSamples->setListIndex(3);
        clearCommands();
        panel->optLoopType(c.loop).setValue(true);
        EXPECT_EQ(commands(), c.sent);
        EXPECT_EQ(channels(), c.channels);
        EXPECT_EQ(text(panel->recBodeRate), c.rate);
        EXPECT_EQ(text(screen->txtRate), c.sampleTime);
        EXPECT_EQ(screen->hsbRate->vbValue(), c.bar);
        EXPECT_EQ(text(panel->txtAmplitude), c.amplitude);
        EXPECT_EQ(text(panel->recBodeExciteRatio), "1");
        EXPECT_EQ(text(panel->cboSamples2), "512");
        EXPECT_EQ(text(screen->cboSamples), "512");
        EXPECT_EQ(text(screen->lblTotalTime), vbrt::FormatDecimal(vbrt::CStr(0.0005 * c.bar * 512), "####0.000"));
        EXPECT_EQ(panel->Integrator->value(), c.integ);
        EXPECT_EQ(panel->Derv->value(), c.deriv);
        EXPECT_EQ(g.gBodeIntegFlag, c.integ);
        EXPECT_EQ(g.gBodeDerivFlag, c.deriv);
        EXPECT_EQ(g.gBodeInjectionCode, c.injection);
        EXPECT_EQ(text(panel->pbtAdvanced), "Advanced ...");
    }
    EXPECT_TRUE(boxes().empty());

    // While the advanced dialog is open a choice is only a selection.
    panel->AdvancedSet();
    clearCommands();
    panel->optLoopType(1).setValue(true);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(channels(), cases[2].channels);
    EXPECT_EQ(g.gBodeInjectionCode, 1);
    panel->AdvancedReset();
    panel->optLoopType(0).setValue(true);
    EXPECT_EQ(commands(), cases[0].sent);

    // After free run ("Activated during Record" cleared) a choice selects it again, and its
    // channel presets put channel C and Aux on NONE.
    panel->optPRBMode(1).setValue(false);
    clearCommands();
    panel->optLoopType(1).setValue(true);
    EXPECT_TRUE(panel->optPRBMode(1).value());
    EXPECT_EQ(channels(), (std::vector<std::string>{"VCMD", "PFB", "NONE", "VCMD", "PFB", "NONE"}));

    // Off-line nothing is sent and only the rate is brought to the half millisecond.
    g.gCommMode = kOffLine;
    panel->recBodeRate->setText("0.00074");
    clearCommands();
    panel->optLoopType(2).setValue(true);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(text(panel->recBodeRate), "0.0005");
    EXPECT_EQ(channels()[0], "VCMD");
}

TEST_F(BodePageTest, AmplitudeExciteRatioLengthAndRate) {
    openBode();
    const char* const range = "Valid Range for Signal Amplitude: 0-100";
    const char* const noNumber = "Amplitude must be a number.";
    const struct {
        const char* text;
        bool leave;          // leaving the box rather than Enter
        Lines sent;
        const char* after;   // the text afterwards
        const char* box;     // the box shown, if any
    } amplitudes[] = {
        {"12.25", false, {"PRBPARAM", "PRBPARAM 127 122 \"ICMD 1 512 0"}, "12.25", nullptr},
        {"100", false, {"PRBPARAM", "PRBPARAM 127 1000 \"ICMD 1 512 0"}, "100", nullptr},
        {"-1", false, {}, "-1", nullptr},
        // Text that is no number is refused as in every box, and left for correcting.
        {"abc", false, {}, "abc", noNumber},
        {"1,5", false, {}, "1,5", noNumber},
        {"150", true, {}, "5", range},
        {"abc", true, {}, "5", range},
        {"50", true, {"PRBPARAM", "PRBPARAM 127 500 \"ICMD 1 512 0"}, "50", nullptr},
    };
    for (const auto& c : amplitudes) {
        SCOPED_TRACE(c.text);
        script->reset();
        if (c.box) script->answer(dialogs::Result::OK);
        clearCommands();
        if (c.leave) {
            panel->txtAmplitude->setText(c.text);
            panel->txtAmplitude_LostFocus();
        } else {
            enter(panel->txtAmplitude, c.text);
        }
        EXPECT_EQ(commands(), c.sent);
        EXPECT_EQ(text(panel->txtAmplitude), c.after);
        ASSERT_EQ(boxes().size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes()[0].text, c.box);
            EXPECT_EQ(boxes()[0].title, c.box == range ? "Bode" : panel->txtAmplitude->window()->windowTitle().toStdString());
        }
        preset("PRBPARAM", "127 100 \"ICMD 1 512 0");
    }

    // The excite ratio: a number goes as PRBUpdate; beyond 16 bits nothing, and it stays grey.
    const struct {
        const char* text;
        Lines sent;
        kit::Bgr color;
    } ratios[] = {
        {"4", {"PRBPARAM", "PRBPARAM 127 100 \"ICMD 4 512 0"}, 0},
        {"70000", {}, 0xC0C0C0},
        {"abc", {}, 0xC0C0C0},
    };
    for (const auto& c : ratios) {
        SCOPED_TRACE(c.text);
        kit::setForeColor(*panel->recBodeExciteRatio, 0xC0C0C0);
        clearCommands();
        enter(panel->recBodeExciteRatio, c.text);
        EXPECT_EQ(commands(), c.sent);
        EXPECT_EQ(kit::foreColor(*panel->recBodeExciteRatio), c.color);
    }

    // The excite length on leaving its list.
    panel->cboSamples2->setListIndex(3);
    clearCommands();
    panel->cboSamples2_LostFocus();
    EXPECT_EQ(commands(), (Lines{"PRBPARAM", "PRBPARAM 127 100 \"ICMD 4 128 0"}));

    // A PRBPARAM reply without its six fields, or a failed read, sends nothing.
    for (const char* reply : {"127 100", "\aE01 Syntax Error"}) {
        sim::SerialFaults f;
        f.replies["PRBPARAM"] = reply;
        drive->setFaults(0, f);
        script->reset();
        script->answer(dialogs::Result::OK);
        clearCommands();
        enter(panel->txtAmplitude, "20");
        EXPECT_EQ(commands(), (Lines{"PRBPARAM"})) << reply;
        drive->setFaults(0, {});
    }
    script->reset();

    // The record rate: to the half millisecond, the recorder's bar and total time after it.
    screen->cboSamples->setListIndex(1);
    const struct {
        const char *text, *rate;
        int bar;
        const char* total;
    } rates[] = {{"0.00074", "0.0005", 1, "0.256"}, {"20", "5.0000", 10000, "2560.000"}, {"0.002", "0.0020", 4, "1.024"}};
    clearCommands();
    for (const auto& c : rates) {
        enter(panel->recBodeRate, c.text);
        EXPECT_EQ(text(panel->recBodeRate), c.rate) << c.text;
        EXPECT_EQ(screen->hsbRate->vbValue(), c.bar) << c.text;
        EXPECT_EQ(text(screen->lblTotalTime), c.total) << c.text;
    }
    EXPECT_TRUE(commands().empty());

    // The Aux choice reaches channel C by name ("NONE" stands in C's list only).
    panel->cboChanCC->selectByText("ANIN");
    panel->cboChanCC_LostFocus();
    EXPECT_EQ(text(screen->cboChanC), "ANIN");
}

// A record rate typed as no number moves nothing: the recorder's bar holds the gap the next
// recording sends, and "3x0" must not become 3 s nor an empty box the shortest rate.
TEST_F(BodePageTest, RecordRateThatIsNoNumberIsRefused) {
    openBode();
    screen->cboSamples->setListIndex(1);
    QLineEdit* box = panel->recBodeRate;
    auto typeAndEnter = [&](const char* typed) {
        testkit::typeOver(box, QString::fromLatin1(typed));
        QTest::keyClick(box, Qt::Key_Return);
    };
    typeAndEnter("0.002");
    ASSERT_EQ(screen->hsbRate->vbValue(), 4);
    const std::string total = text(screen->lblTotalTime);
    for (const char* typed : {"3x0", "", "abc"}) {
        SCOPED_TRACE(typed);
        script->reset();
        typeAndEnter(typed);
        const auto boxes = script->requestsOf<dialogs::MessageBoxRequest>();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Record rate(sec) must be a number.");
        EXPECT_EQ(text(box), typed) << "left for correcting";
        EXPECT_EQ(box->selectedText().toStdString(), typed);
        EXPECT_EQ(screen->hsbRate->vbValue(), 4);
        EXPECT_EQ(text(screen->lblTotalTime), total);
    }
    script->reset();
    typeAndEnter(" 1e-3 ");
    EXPECT_TRUE(script->requestsOf<dialogs::MessageBoxRequest>().empty());
    EXPECT_EQ(text(box), "0.0010");
    EXPECT_EQ(screen->hsbRate->vbValue(), 2);
    EXPECT_TRUE(commands().empty());
}

TEST_F(BodePageTest, ArmCancelAndStop) {
    preset("UNITS", "0");
    openBode();
    panel->pbtBodeRec_Click();
    panel->pbtBodeRec_Click();  // armed already: nothing more
    EXPECT_EQ(commands(), (Lines{"ACTIVE", "PRBMODE=1", "UNITS", "ACTIVE"}));
    EXPECT_EQ(screen->mBodeRecordMode, -1);
    EXPECT_EQ(screen->mBodeSavedUnits, "0");
    EXPECT_EQ(text(screen->pbtRecord), "*Record");
    EXPECT_EQ(text(screen->pbtManualMove), "*Move");
    EXPECT_EQ(kit::backColor(*panel->pbtBodeRec), 0xFFFFFFu);

    clearCommands();
    panel->Stop_Click();
    EXPECT_EQ(commands(), (Lines{"PRBMODE=0"}));
    EXPECT_EQ(screen->mBodeRecordMode, 0);
    EXPECT_EQ(text(screen->pbtRecord), "Record");
    EXPECT_EQ(kit::backColor(*panel->pbtBodeRec), 0xC0C0C0u);

    // Free running, and a UNITS read that fails: nothing kept to put back.
    panel->optPRBMode(1).setValue(false);
    sim::SerialFaults f;
    f.replies["UNITS"] = "\aE01 Syntax Error";
    drive->setFaults(0, f);
    clearCommands();
    panel->pbtBodeRec_Click();
    drive->setFaults(0, {});
    EXPECT_EQ(commands(), (Lines{"ACTIVE", "PRBMODE=2", "UNITS"}));
    EXPECT_EQ(screen->mBodeSavedUnits, "");

    // The stop button ends the arming without PRBMODE.
    clearCommands();
    screen->pbtStop->click();
    EXPECT_EQ(commands(), (Lines{"K"}));
    EXPECT_EQ(screen->mBodeRecordMode, 0);
    EXPECT_EQ(text(screen->pbtMoveRec), "Move, Record,\nand Plot");

    // A disabled drive: the box, nothing armed.
    int16_t err = 0;
    CommLibrary::SendCommand("DIS", err, 0);
    clearCommands();
    panel->pbtBodeRec_Click();
    EXPECT_EQ(commands(), (Lines{"ACTIVE"}));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Bode Error");
    EXPECT_EQ(boxes()[0].text, "Drive is Disabled.\rEnable Drive before doing Bode Analysis.");
    EXPECT_EQ(screen->mBodeRecordMode, 0);

    // Off-line neither arming nor cancelling sends.
    g.gCommMode = kOffLine;
    clearCommands();
    panel->pbtBodeRec_Click();
    panel->Stop_Click();
    EXPECT_TRUE(commands().empty());
}

TEST_F(BodePageTest, AdvancedDialogLoadsFromTheDrive) {
    const struct {
        const char* prbparam;
        const char *noise, *injection;
        int32_t code;
        int hold;
        Lines sent;  // by the load
    } cases[] = {
        {"511 50 \"VF 4 256 1", "DENSITY", "VF", 3, 1,
         {"PRBPARAM", "PRBPARAM", "PRBPARAM 511 50 \"VF 4 256 1", "PRBPARAM", "PRBPARAM 511 50 \"VF 4 256 1"}},
        {"2 30 \"VCMD 1 512 0", "SQUARE", "VCMD", 2, 0, {"PRBPARAM", "PRBPARAM", "PRBPARAM 2 30 \"VCMD 1 512 0"}},
        {"127 100 \"ICMD 1 1024 0", "POWER", "ICMD", 1, 0,
         {"PRBPARAM", "PRBPARAM", "PRBPARAM 127 100 \"ICMD 1 1024 0"}},
    };
    openBode();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prbparam);
        model().presetAssignment(std::string("PRBPARAM=") + c.prbparam);
        clearCommands();
        frmBodeAdv dlg(ctx, *panel, screen.get());
        dlg.load();
        EXPECT_EQ(commands(), c.sent);
        EXPECT_EQ(text(dlg.cboNoisePreference), c.noise);
        EXPECT_EQ(text(dlg.cboInjectionPoint), c.injection);
        EXPECT_EQ(g.gBodeInjectionCode, c.code);
        EXPECT_EQ(dlg.ch_hold->value(), c.hold);
        EXPECT_EQ(dlg.cbo_idtype->listIndex(), -1);  // no loop type chosen on the page
        EXPECT_EQ(screen->advancedDialogOpen, -1);
        dlg.unload();
        EXPECT_EQ(screen->advancedDialogOpen, 0);
    }

    // A reply without six fields: nothing sent back, the fields of the last reading stay.
    sim::SerialFaults f;
    f.replies["PRBPARAM"] = "127 100";
    drive->setFaults(0, f);
    clearCommands();
    {
        frmBodeAdv dlg(ctx, *panel, screen.get());
        dlg.load();
        EXPECT_EQ(commands(), (Lines{"PRBPARAM", "PRBPARAM"}));
        EXPECT_EQ(text(dlg.cboInjectionPoint), "ICMD");
        dlg.unload();
    }
    drive->setFaults(0, {});

    // Off-line: no read, injection ICMD; demo: the kept field.
    for (int16_t mode : {kOffLine, kDemo}) {
        g.gCommMode = mode;
        frmBodeAdv::keptFields() = {"2", "30", "VCMD", "1", "512", "0"};
        clearCommands();
        frmBodeAdv dlg(ctx, *panel, screen.get());
        dlg.load();
        dlg.cboNoisePreference->setListIndex(2);
        dlg.ch_hold->setValue(1);
        EXPECT_TRUE(commands().empty());
        EXPECT_EQ(text(dlg.cboInjectionPoint), mode == kOffLine ? "ICMD" : "VCMD");
        dlg.unload();
    }
    g.gCommMode = kDemo;
    frmBodeAdv::keptFields() = {};
    frmBodeAdv dlg(ctx, *panel, screen.get());
    dlg.load();
    EXPECT_EQ(text(dlg.cboInjectionPoint), "VF");
    EXPECT_EQ(dlg.cboNoisePreference->listIndex(), -1);
    dlg.unload();
}

TEST_F(BodePageTest, AdvancedDialogHandlers) {
    openBode();
    panel->optLoopType(2).setValue(true);  // In PRB, Out ICMD
    preset("PRBPARAM", "127 100 \"ICMD 1 512 0");
    frmBodeAdv dlg(ctx, *panel, screen.get());
    dlg.load();
    EXPECT_EQ(text(dlg.cbo_idtype), "Open Loop");
    ASSERT_EQ(dlg.cbo_ChanFFT->listCount(), 3);
    EXPECT_EQ(dlg.cbo_ChanFFT->list(2).toStdString(), "ICMD / PRB");

    // The identification type selects the scope's option without its presets.
    clearCommands();
    dlg.cbo_idtype->setListIndex(1);
    EXPECT_TRUE(panel->optLoopType(1).value());
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(text(panel->cboChanAA), "PRB");

    // Excite length 128: the drive and the scope's list, the record length unchanged.
    const int records = screen->cboSamples->listIndex();
    dlg.cboSamples2->setListIndex(3);
    dlg.cboSamples2_LostFocus();
    EXPECT_EQ(commands(), (Lines{"PRBPARAM", "PRBPARAM 127 100 \"ICMD 1 128 0"}));
    EXPECT_EQ(text(panel->cboSamples2), "128");
    EXPECT_EQ(screen->cboSamples->listIndex(), records);

    // Record length: the recorder's count and total time.
    dlg.cboSamples3->setListIndex(0);
    dlg.cboSamples3_LostFocus();
    EXPECT_EQ(text(screen->cboSamples), "1024");
    EXPECT_EQ(text(screen->lblTotalTime), "0.512");

    // Injection, noise, hold: one field each, errors shown.
    clearCommands();
    dlg.cboInjectionPoint->setListIndex(1);
    dlg.cboNoisePreference->setListIndex(0);
    dlg.ch_hold->setValue(1);
    EXPECT_EQ(commands(), (Lines{"PRBPARAM", "PRBPARAM 127 100 \"VCMD 1 128 0", "PRBPARAM",
                                 "PRBPARAM 2 100 \"VCMD 1 128 0", "PRBPARAM", "PRBPARAM 2 100 \"VCMD 1 128 1"}));
    EXPECT_EQ(g.gBodeInjectionCode, 2);

    // The flags go to the scope's boxes and the program-wide settings.
    dlg.ch_integrator->setValue(0);
    dlg.ch_diff->setValue(1);
    EXPECT_EQ(panel->Integrator->value(), 0);
    EXPECT_EQ(g.gBodeIntegFlag, 0);
    EXPECT_EQ(panel->Derv->value(), 1);
    EXPECT_EQ(g.gBodeDerivFlag, 1);

    // The excite ratio through the scope's own handler.
    clearCommands();
    dlg.recBodeExciteRatio->setText("9");
    dlg.recBodeExciteRatio_LostFocus();
    EXPECT_EQ(text(panel->recBodeExciteRatio), "9");
    EXPECT_EQ(commands(), (Lines{"PRBPARAM", "PRBPARAM 2 100 \"VCMD 9 128 1"}));

    // Free run: arming sends PRBMODE=2; unchecked, "Activated during Record" and its presets.
    dlg.ch_freerun->setValue(1);
    EXPECT_FALSE(panel->optPRBMode(1).value());
    clearCommands();
    panel->pbtBodeRec_Click();
    EXPECT_EQ(commands()[1], "PRBMODE=2");
    panel->Stop_Click();
    dlg.ch_freerun->setValue(0);
    EXPECT_TRUE(panel->optPRBMode(1).value());
    EXPECT_EQ(text(screen->cboChanC), "NONE");
    EXPECT_EQ(text(panel->cboChanCC), "NONE");
    // "Plot FFT" runs the FFT of the chosen entry: without a recording, its failure box.
    script->reset();
    dlg.cbo_ChanFFT->setListIndex(2);
    dlg.pbt_FFT->click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Bode Plot Error");
    EXPECT_EQ(panel->fftRunCount, 0);
    dlg.unload();
    EXPECT_EQ(screen->advancedDialogOpen, 0);

    // From the page: modal, OK closes it, the button then reads "*Advanced ...".
    testkit::onModal<frmBodeAdv>([](frmBodeAdv* d) { d->cmdOK->click(); }, screen.get());
    panel->pbtAdvanced_Click();
    EXPECT_EQ(text(panel->pbtAdvanced), "*Advanced ...");
    EXPECT_EQ(screen->advancedDialogOpen, 0);
    panel->optLoopType(0).setValue(true);
    EXPECT_EQ(text(panel->pbtAdvanced), "Advanced ...");
}

TEST_F(BodePageTest, BodeRunsOnStoredRecordings) {
    preset("MOTORTYPE", "0");
    openBode();
    // No recording: the Bode run's box; the FFT run's failure box.
    panel->pbtGoBode_Click();
    panel->PlotFFT(5);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].title, "No Recorded Data Available");
    EXPECT_EQ(boxes()[0].text,
              "There is no recorded data in the drive that can be retrieved.\r\rYou must first record data before "
              "playing it back.");
    EXPECT_EQ(boxes()[1].title, "Bode Plot Error");
    EXPECT_EQ(boxes()[1].text, "No Recording to Plot.\rPlease Record, then try again.");
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(panel->bodeRunCount, 0);

    // A malformed recording: the other text.
    script->reset();
    g.gRecordingText = "RECORDING\r\nnonsense\r\n";
    panel->pbtGoBode_Click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Error Attempting Bode Plot!\rPlease review settings and try again.");

    // A recording of a gain of 3: the drive's values, both files, the plot.
    script->reset();
    panel->optLoopType(0).setValue(true);
    g.gBodeDerivFlag = 0;  // the gain itself, not its rate
    screen->cboChanC->selectByText("NONE");
    g.gRecordingText = prbsRecording(3);
    clearCommands();
    panel->pbtGoBode_Click();
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(commands(), (Lines{"MOTORTYPE", "DIPEAK", "VLIM", "MRESPOLES", "MENCRES", "MPITCH", "VER 1", "MSININT"}));
    EXPECT_EQ(panel->bodeRunCount, 1);
    const std::string log = slurp(plotDir() / "Bode.log");
    EXPECT_EQ(log.substr(0, 31), "Set_Ts: 0.0005    Error_Code: 0");
    EXPECT_NE(log.find("\r\nID_Type: 0    Error_Code: 0\r\nSet_In_Var: 2    Error_Code: 0\r\n"
                       "Set_Out_Var: 6    Error_Code: 0\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("\r\nSet_Deriv_Flag: 0    Error_Code: 0\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nErrorID: 0    Error_Code: 0\r\n"), std::string::npos);
    auto* plot = qobject_cast<tuning::frmBodePlot*>(panel->plotWindow());
    ASSERT_NE(plot, nullptr);
    EXPECT_TRUE(plot->isVisible());
    EXPECT_EQ(plot->windowTitle(), "Bode Plot 1");
    ASSERT_EQ(plot->magnitudes().size(), 400u);
    EXPECT_NEAR(plot->magnitudes()[200], 20 * std::log10(3.0), 1e-3);
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) plot->grab().save(QString(dir) + "/bode_plot.png");

    // An FFT run: MSININT before "VER 1", its own counter, the same window raised.
    clearCommands();
    panel->PlotFFT(7);
    EXPECT_EQ(commands(), (Lines{"MOTORTYPE", "DIPEAK", "VLIM", "MRESPOLES", "MENCRES", "MPITCH", "MSININT", "VER 1"}));
    EXPECT_EQ(panel->fftRunCount, 1);
    EXPECT_EQ(panel->plotWindow(), plot);
    EXPECT_EQ(plot->windowTitle(), "FFT Plot 1");

    // A failing identification: the module's box, an empty result, no new plot.
    Bode_Mod1::test_hooks::UseLibraryFolder(fs::path(BODE_NOENTRY_DIR));
    script->reset();
    panel->pbtGoBode_Click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text.rfind("Error Description ", 0), 0u);
    EXPECT_EQ(slurp(plotDir() / "Test_Bode.csv"), "");
    EXPECT_EQ(plot->windowTitle(), "FFT Plot 1");
    EXPECT_EQ(panel->bodeRunCount, 2);

    // Off-line or in demo the button does nothing at all.
    script->reset();
    for (int16_t mode : {kOffLine, kDemo}) {
        g.gCommMode = mode;
        clearCommands();
        panel->pbtGoBode_Click();
        panel->PlotFFT(5);
        EXPECT_TRUE(commands().empty());
    }
    EXPECT_TRUE(boxes().empty());
}

// A drive answering garbage to the run's numeric reads: each is a failed read, logged empty and
// taken as 0, as the run takes any failed read; the run is not stopped by a value made from a
// reply, and nothing made from one reaches the log. The "VER 1" text is taken as it stands.
TEST_F(BodePageTest, GarbledDriveValuesAreFailedReads) {
    preset("MOTORTYPE", "1");
    openBode();
    panel->optLoopType(0).setValue(true);
    screen->cboChanC->selectByText("NONE");
    g.gRecordingText = prbsRecording(3);
    const struct {
        const char* variable;
        const char* label;
    } reads[] = {{"MOTORTYPE", "MotorType: "}, {"DIPEAK", "DIPeak: "},       {"VLIM", "VLIM: "},
                 {"MRESPOLES", "MRESPOLES: "}, {"MENCRES", "MENCRES: "},     {"MPITCH", "MPITCH: "},
                 {"MSININT", "MSININT: "}};
    for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
        SCOPED_TRACE(garbage);
        for (const auto& r : reads) model().rawReply(r.variable, garbage);
        script->reset();
        panel->pbtGoBode_Click();
        for (const auto& b : boxes()) EXPECT_EQ(b.text.find("Error Attempting Bode Plot!"), std::string::npos);
        const std::string log = slurp(plotDir() / "Bode.log");
        for (const auto& r : reads)
            EXPECT_NE(log.find("\r\n" + std::string(r.label) + "    Error_Code: "), std::string::npos) << r.label;
        EXPECT_EQ(log.find(garbage), std::string::npos);
    }
    for (const auto& r : reads) model().rawReply(r.variable, "");
    panel->pbtGoBode_Click();
    EXPECT_NE(slurp(plotDir() / "Bode.log").find("\r\nMotorType: 1    Error_Code: "), std::string::npos);
}

// A recording that ends before the count its line 2 announces (a transfer cut short): the
// missing rows are still handed over as (0, 0) pairs and logged, but the identification
// refuses them as it refuses other unusable recordings: its error code in the log, an empty
// result, no plot, and a box that says what is wrong with the recording.
TEST_F(BodePageTest, ARecordingCutShortGivesAnErrorCodeAndNoPlot) {
    openBode();
    panel->optLoopType(0).setValue(true);
    g.gBodeDerivFlag = 0;
    screen->cboChanC->selectByText("NONE");
    const std::string whole = prbsRecording(3);
    // Line 1, line 2, the names, then 300 of the 1023 rows.
    g.gRecordingText = cutAfter(whole, 300);
    panel->pbtGoBode_Click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Bode Plot Error");
    EXPECT_EQ(boxes()[0].text, "The recording ends early: it holds 300 of the 1023 samples its line 2 announces "
                               "(ErrorID 5).\rPlease Record, then try again.");
    const std::string log = slurp(plotDir() / "Bode.log");
    size_t pairs = 0;
    for (size_t at = log.find("Var1, Var2: "); at != std::string::npos; at = log.find("Var1, Var2: ", at + 1))
        ++pairs;
    EXPECT_EQ(pairs, 1023u);
    EXPECT_NE(log.find("\r\nVar1, Var2: 0,0    Error_Code: 0\r\nMotorType: "), std::string::npos);
    EXPECT_NE(log.find("\r\nErrorID: 5    Error_Code: 5\r\n"), std::string::npos);
    EXPECT_EQ(slurp(plotDir() / "Test_Bode.csv"), "");
    EXPECT_EQ(panel->plotWindow(), nullptr);
    EXPECT_EQ(panel->bodeRunCount, 1);

    // The whole recording plots.
    script->reset();
    g.gRecordingText = whole;
    panel->pbtGoBode_Click();
    EXPECT_TRUE(boxes().empty());
    EXPECT_NE(slurp(plotDir() / "Bode.log").find("\r\nErrorID: 0    Error_Code: 0\r\n"), std::string::npos);
    ASSERT_NE(panel->plotWindow(), nullptr);
    EXPECT_TRUE(panel->plotWindow()->isVisible());
}

// Each run starts from its own recording: after a good run, a recording the identification
// refuses on its own is refused just the same (nothing of the good run, its sample time or its
// result, is taken over), and the screen says what is wrong with it. The runs are started with
// the page's "Plot Bode" and the advanced dialog's "Plot FFT", clicked.
TEST_F(BodePageTest, ARunAfterAGoodOneIsDecidedByItsOwnRecordingAndSaysWhy) {
    const std::string again = "\rPlease Record, then try again.";
    const std::string gapZero = "The recording's sample gap 0 gives no sample time of .0005 to 5 sec (ErrorID 4)." + again;
    std::vector<std::string> still(1023, "0,50,150");
    const struct Case {
        const char* name;
        bool fft;
        std::string recording;
        std::string box;  // "" : the module's own box
        const char* logged;
    } cases[] = {
        {"sample gap 0", false, prbsRecording(3, "1023,0"), gapZero, "Set_Ts: 0    Error_Code: 1\r\n"},
        {"sample gap 0, FFT", true, prbsRecording(3, "1023,0"), gapZero, "Set_Ts: 0    Error_Code: 1\r\n"},
        {"cut short, FFT", true, cutAfter(prbsRecording(3), 300),
         "The recording ends early: it holds 300 of the 1023 samples its line 2 announces (ErrorID 5)." + again,
         "ErrorID: 5    Error_Code: 5\r\n"},
        {"no excitation", false, recording("1023,1", still),
         "The recording's In channel never changes: no excitation was recorded (ErrorID 2)." + again,
         "ErrorID: 2    Error_Code: 2\r\n"},
        {"identification not found", false, prbsRecording(3), "", "ErrorID: -1    Error_Code: -1\r\n"},
    };
    openBode();
    panel->optLoopType(0).setValue(true);
    g.gBodeDerivFlag = 0;
    screen->cboChanC->selectByText("NONE");
    screen->show();
    frmBodeAdv dlg(ctx, *panel, screen.get());
    dlg.load();
    dlg.cbo_ChanFFT->setListIndex(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bode_Mod1::test_hooks::UseLibraryFolder(fs::path(BODE_LIB_DIR));
        script->reset();
        g.gRecordingText = prbsRecording(3);
        QTest::mouseClick(c.fft ? static_cast<QWidget*>(dlg.pbt_FFT) : panel->pbtGoBode, Qt::LeftButton);
        ASSERT_TRUE(boxes().empty()) << boxes()[0].text;
        auto* plot = qobject_cast<tuning::frmBodePlot*>(panel->plotWindow());
        ASSERT_NE(plot, nullptr);
        const std::string title = plot->windowTitle().toStdString();
        ASSERT_FALSE(plot->magnitudes().empty());

        if (c.box.empty()) Bode_Mod1::test_hooks::UseLibraryFolder(fs::path(BODE_NOENTRY_DIR));
        g.gRecordingText = c.recording;
        QTest::mouseClick(c.fft ? static_cast<QWidget*>(dlg.pbt_FFT) : panel->pbtGoBode, Qt::LeftButton);
        ASSERT_EQ(boxes().size(), 1u);
        if (c.box.empty()) {
            EXPECT_EQ(boxes()[0].text.rfind("Error Description ", 0), 0u);
        } else {
            EXPECT_EQ(boxes()[0].title, "Bode Plot Error");
            EXPECT_EQ(boxes()[0].icon, dialogs::Icon::Exclamation);
            EXPECT_EQ(boxes()[0].text, c.box);
        }
        EXPECT_NE(slurp(plotDir() / "Bode.log").find(c.logged), std::string::npos) << c.logged;
        EXPECT_TRUE(slurp(plotDir() / "Test_Bode.csv").empty()) << "no result of the refused run";
        EXPECT_EQ(plot->windowTitle().toStdString(), title) << "no plot of the refused run";
    }
    dlg.unload();
}

TEST_F(BodePageTest, SaveWritesThreeCopies) {
    openBode();
    g.gRecordingText = recording("1,1", {"0,1,2"});
    const fs::path dir = home->path() / "my.runs";
    fs::create_directories(dir);

    // Before any run: the recording alone, silently.
    script->answerFile((dir / "m1.csv").string());
    panel->pbtSaveAs_Click();
    EXPECT_TRUE(boxes().empty());
    EXPECT_FALSE(fs::exists(dir / "m1.csv"));
    EXPECT_FALSE(fs::exists(dir / "m1.log"));
    EXPECT_EQ(slurp(dir / "m1Plot.csv"), g.gRecordingText);
    EXPECT_EQ(g.gCsvFileName, (dir / "m1.csv").string());
    EXPECT_NE(screen->windowTitle().toStdString().find(" PC Scope: " + (dir / "m1.csv").string()), std::string::npos);

    // After a run: the result, its log, the recording; the dialog starts from the last name.
    g.gRecordingText = prbsRecording(2);
    panel->pbtGoBode_Click();
    script->reset();
    script->answerFile((dir / "m2").string());
    panel->pbtSaveAs_Click();
    const auto requests = script->requestsOf<dialogs::FileDialogRequest>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fileName, (dir / "m1.csv").string());
    EXPECT_EQ(requests[0].filter, "Scope Files|*.CSV|All Files|*.*");
    EXPECT_EQ(slurp(dir / "m2"), slurp(plotDir() / "Test_Bode.csv"));
    EXPECT_EQ(slurp(dir / "m2.log"), slurp(plotDir() / "Bode.log"));
    EXPECT_EQ(slurp(dir / "m2Plot.csv"), g.gRecordingText);
    EXPECT_TRUE(boxes().empty());

    // A target that cannot be written: the box; the other two are still written.
    fs::create_directories(dir / "m3.csv");
    script->reset();
    script->answerFile((dir / "m3.csv").string());
    script->answer(dialogs::Result::OK);
    panel->pbtSaveAs_Click();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "File Error");
    EXPECT_NE(boxes()[0].text.find("\rUnable to Write to file"), std::string::npos);
    EXPECT_EQ(slurp(dir / "m3.log"), slurp(plotDir() / "Bode.log"));
    EXPECT_EQ(slurp(dir / "m3Plot.csv"), g.gRecordingText);

    // Cancel: nothing.
    script->reset();
    script->cancelFile();
    panel->pbtSaveAs_Click();
    EXPECT_EQ(g.gCsvFileName, (dir / "m3.csv").string());
    EXPECT_TRUE(boxes().empty());
}

// The whole measurement on the simulated drive: the Plant preset, Arm / Excite, a record with
// the excitation on, the Bode run. Position differentiated over current is the motor and
// load's inertia: about -20 dB per decade through the mid band.
TEST_F(BodePageTest, PlantMeasurementFallsTwentyDecibelsPerDecade) {
    QTimer motor;  // the drive's model runs on while the screen waits for the record
    motor.setInterval(5);
    QObject::connect(&motor, &QTimer::timeout, [this] { model().advance(0.01); });
    openBode();
    panel->optLoopType(0).setValue(true);
    panel->pbtBodeRec_Click();
    EXPECT_EQ(screen->mBodeRecordMode, -1);
    clearCommands();
    motor.start();
    screen->pbtRecord_Click();
    motor.stop();
    const Lines c = commands();
    EXPECT_NE(std::find(c.begin(), c.end(), "RECORD 4 512 \"ICMD \"PFB \"V"), c.end());
    EXPECT_EQ(c.back(), "PRBMODE=0");
    EXPECT_EQ(screen->mBodeRecordMode, 0);
    ASSERT_FALSE(g.gRecordingText.empty());

    panel->pbtGoBode_Click();
    EXPECT_TRUE(boxes().empty());
    auto* plot = qobject_cast<tuning::frmBodePlot*>(panel->plotWindow());
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->windowTitle(), "Bode Plot 1");
    // A line through dB over log10(f) from 10 to 100 Hz.
    std::vector<double> x, y;
    for (size_t k = 0; k < plot->frequencies().size(); ++k) {
        const double f = plot->frequencies()[k];
        if (f < 10 || f > 100) continue;
        x.push_back(std::log10(f));
        y.push_back(plot->magnitudes()[k]);
    }
    ASSERT_GT(x.size(), 50u);
    double mx = 0, my = 0;
    for (size_t k = 0; k < x.size(); ++k) mx += x[k], my += y[k];
    mx /= double(x.size());
    my /= double(y.size());
    double sxy = 0, sxx = 0;
    for (size_t k = 0; k < x.size(); ++k) sxy += (x[k] - mx) * (y[k] - my), sxx += (x[k] - mx) * (x[k] - mx);
    EXPECT_NEAR(sxy / sxx, -20, 4) << "dB per decade";
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) plot->grab().save(QString(dir) + "/bode_plant.png");
    // Escape, pressed on the chart, closes the window.
    ASSERT_TRUE(plot->isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(plot->chart, &escape);
    EXPECT_FALSE(plot->isVisible());
}

TEST_F(BodePageTest, PictureOfThePageAndTheDialog) {
    openBode();
    screen->show();
    for (QLabel* l : screen->tbpRecord->page(7)->findChildren<QLabel*>()) {
        if (l->isVisibleTo(screen.get())) {
            EXPECT_TRUE(kit::textFits(*l)) << l->objectName().toStdString();
        }
    }
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) screen->grab().save(QString(dir) + "/bode_page.png");
    frmBodeAdv dlg(ctx, *panel, screen.get());
    dlg.load();
    dlg.show();
    for (QLabel* l : dlg.findChildren<QLabel*>()) {
        if (l->isVisibleTo(&dlg)) {
            EXPECT_TRUE(kit::textFits(*l)) << l->objectName().toStdString();
        }
    }
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) dlg.grab().save(QString(dir) + "/bode_advanced.png");
    dlg.unload();
}

// The plot on a desktop whose locale writes a decimal comma: its result file is read and its
// scales are written as under the C locale. The suite runs this test a second time with a
// German desktop's environment (LANG, LC_ALL; TUNEDECK_TEST_DESKTOP_LOCALE says so), where Qt
// itself takes the desktop's locale at start-up; the ordinary run has the C library switched.
TEST(BodePlotDesktopLocale, ReadsItsFileAndWritesItsScalesWithAPoint) {
    if (const char* desktop = std::getenv("TUNEDECK_TEST_DESKTOP_LOCALE")) {
        ASSERT_EQ(QLocale::system().decimalPoint(), QStringLiteral(",")) << desktop;
        ASSERT_EQ(tunedeck::testing::cDecimalPoint(), ',') << "the C library did not take " << desktop;
    }
    tunedeck::testing::DecimalCommaLocale comma;
    ASSERT_TRUE(comma.active());
    QTemporaryDir dir;
    const std::string file = (std::filesystem::path(dir.path().toStdString()) / "Test_Bode.csv").string();
    std::ofstream(file, std::ios::binary) << "10,-3.5,45.25\r\n100.5, -6.02,-90\r\n1e3,2.5e-1,0\r\n0,1,1\r\n";
    tuning::frmBodePlot plot(nullptr);
    plot.plotFile(QStringLiteral("Bode Plot 1"), file);
    plot.show();
    plot.chart->replot();
    EXPECT_EQ(plot.frequencies(), (std::vector<double>{10, 100.5, 1000}));
    EXPECT_EQ(plot.magnitudes(), (std::vector<double>{-3.5, -6.02, 0.25}));
    EXPECT_EQ(plot.phases(), (std::vector<double>{45.25, -90, 0}));
    for (QCPAxisRect* rect : plot.chart->axisRects()) {
        // A value scale with fractions: its labels must carry a point.
        rect->axis(QCPAxis::atLeft)->setRange(0, 1);
    }
    plot.chart->replot();
    int labels = 0, fractions = 0;
    for (QCPAxisRect* rect : plot.chart->axisRects())
        for (QCPAxis* axis : rect->axes())
            for (const QString& label : axis->tickVectorLabels()) {
                ++labels;
                EXPECT_FALSE(label.contains(QLatin1Char(','))) << label.toStdString();
                if (label.contains(QLatin1Char('.'))) ++fractions;
            }
    EXPECT_GT(labels, 0);
    EXPECT_GT(fractions, 0);
}

} // namespace
} // namespace tunedeck::configurator::test
