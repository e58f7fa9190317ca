// The I/O screen offscreen against a simulated serial drive on a pseudo-terminal (the lines
// the drive received are compared), and off-line / in demo mode where nothing may reach the
// line. With TUNEDECK_GRAB_DIR set each page and layout is saved as a picture.
#include "io/frmIO.h"
#include "testkit/testkit.h"

#include "feedback/frmDirInput.h"
#include "feedback/register.h"

#include "testkit/serial_line.h"
#include "kit/colors.h"
#include "kit/uiform.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/idle.h"
#include "comm/td3_routines.h"
#include "io/io_tables.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "context/screen_registry.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

constexpr const char* kRefused = "\aE02 Value Out of Range";

class IOTest : public testkit::SerialLineFixture {
protected:
    struct IO : frmIO {
        using frmIO::frmIO;
        using frmIO::Form_Activate;
        using frmIO::pollPass;
    };
    std::unique_ptr<IO> s;
    sim::SerialFaults faults;

    void TearDown() override {
        s.reset();
        SerialLineFixture::TearDown();
    }

    // A serial drive on COM1, on-line, at `firmware` ("3.5.0") with chosen starting values.
    void onLine(const std::string& firmware, std::vector<std::pair<std::string, std::string>> presets = {},
                int family = 3) {
        onSerialLine(serialDrive(firmware, family), presets);
        g.gDriveFamily = int16_t(family);
        g.gAmplifierType = 2;
        float fw = 0;
        TD3Routines::GetFirmwareVersion(fw);
        g.gFirmwareVersion = fw;
        clearLine();
    }
    // The drive refuses this command line; a refused assignment shows the layer's box, which
    // the script answers.
    void refuse(const std::string& commandLine) {
        faults.replies[commandLine] = kRefused;
        line->setFaults(0, faults);
        if (commandLine.find('=') != std::string::npos) script->answer(dlg::Result::OK);
    }

    // Opens the screen as the program does (load, the opener's preset, show, first
    // activation), runs `whileOpen`, then closes it with its Close button. The test runs the
    // poll passes itself.
    void open(int16_t page, const std::function<void()>& whileOpen) {
        s = std::make_unique<IO>(ctx);
        testkit::showAsOpened(*s, page);
        whileOpen();
        if (s->isLoaded()) s->pbtExit->click();
        EXPECT_FALSE(s->isLoaded());
        EXPECT_EQ(g.gIoOpen, 0);
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
    static bool has(const Lines& l, const std::string& x) { return std::find(l.begin(), l.end(), x) != l.end(); }
    static std::string text(const QWidget* w) {
        if (auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
        if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text().toStdString();
        return {};
    }
    static uint32_t back(const QWidget& w) { return kit::backColor(w); }
    static bool shown(const QWidget* w) { return !w->isHidden(); }
    std::vector<std::string> entries(const kit::ComboBox& list) {
        std::vector<std::string> t;
        for (int i = 0; i < list.listCount(); ++i) t.push_back(list.list(i).toStdString());
        return t;
    }
};

TEST_F(IOTest, DriveIOPageLoadsInOrderAndThePollShowsTheConnector) {
    onLine("3.5.0", {{"ANOUT", "1"}, {"ISCALE", "750"}, {"ANOUTVAL", "-12"}, {"IN1MODE", "7"},
                     {"IN2MODE", "14"}, {"IN3MODE", "15"}, {"IN4MODE", "30"}, {"O1MODE", "2"},
                     {"DIPEAK", "120"}, {"O1TRIG", "400"}, {"MISPEED3", "2500"}, {"ANIN", "1234"},
                     {"ININV4", "1"}});
    g.gOpmode = 1;
    line->drive(0).force("IN2", 1);
    line->drive(0).force("IN3", 1);
    line->drive(0).force("RELAY", 2);
    open(-1, [&] {
        EXPECT_EQ(s->tbpIO->activePage(), 0);
        const Lines load = {"ENCOUTMOD", "ANOUT", "ISCALE", "ANOUTVAL", "MISPEED0", "MISPEED1",
                            "MISPEED2", "MISPEED3", "IN1MODE", "IN2MODE", "IN3MODE", "IN4MODE",
                            "IN5MODE", "IN6MODE", "O1MODE", "DIPEAK", "O1TRIG"};
        EXPECT_EQ(lines(), load);
        EXPECT_EQ(s->cboANOUT->listIndex(), 1);
        EXPECT_EQ(s->txtScale->toolTip(), "ISCALE");
        EXPECT_EQ(text(s->lblScaleType), "Current Scaling");
        EXPECT_EQ(text(s->txtScale), "750");
        EXPECT_EQ(text(s->txtANOUTVAL), "-12");
        EXPECT_EQ(text(&s->txtMISPEED(3)), "2500");
        EXPECT_EQ(s->cboIN1MODE->itemData32(s->cboIN1MODE->listIndex()), 7);
        EXPECT_EQ(s->cboIN3MODE->itemData32(s->cboIN3MODE->listIndex()), 15);
        // Mode 30 is not offered at 3.50: the list keeps its preset (none).
        EXPECT_EQ(s->cboIN4MODE->listIndex(), -1);
        EXPECT_EQ(s->cboIN1MODE->listCount(), 23);
        EXPECT_EQ(s->cboO1MODE->itemData32(s->cboO1MODE->listIndex()), 2);
        EXPECT_EQ(text(s->lblO1TRIGUnits), "x 0.1% of 12.0 amps");
        EXPECT_EQ(text(s->txtO1TRIG), "400");
        EXPECT_EQ(text(s->txtO1RST), "Not applicable");
        EXPECT_FALSE(s->txtO1RST->isEnabled());
        EXPECT_TRUE(shown(s->fraVelBuffers));
        EXPECT_TRUE(shown(&s->chkINVDIN(6)));
        EXPECT_FALSE(shown(s->fraJ10));
        EXPECT_FALSE(shown(s->fra3DSysEnable));
        EXPECT_TRUE(shown(s->fra3DUpdate));

        clearLine();
        s->pollPass();
        const Lines pass = lines();
        const Lines want = {"IN", "ININV1", "ININV2", "ININV3", "ININV4", "ININV5", "ININV6",
                            "O1", "RELAY", "REMOTE", "ANIN", "sys.din.1"};
        ASSERT_GE(pass.size(), want.size());
        EXPECT_EQ(Lines(pass.begin(), pass.begin() + long(want.size())), want);
        // The inputs of a serial drive show as the controller axes' do.
        EXPECT_EQ(text(s->lblIN1), "OFF");
        EXPECT_EQ(back(*s->lblIN1), io::kYellow);
        EXPECT_EQ(text(s->lblIN2), "On");
        EXPECT_EQ(back(*s->lblIN2), io::kLightGrey);
        EXPECT_EQ(s->chkINVDIN(4).value(), 1);
        EXPECT_EQ(text(s->lblO1), "OFF");
        EXPECT_EQ(text(s->lblRELAY), "OFF");  // only 1 counts as on
        EXPECT_EQ(text(s->lblREMOTE), "On");
        EXPECT_EQ(text(s->lblANIN), "1.234 V");
        EXPECT_EQ(text(s->lblJ8sys), "");  // the serial drive refuses sys.din.1: no state
        // IN1 trigger, IN2 MSB 1, IN3 LSB 1: buffer 3.
        EXPECT_EQ(text(s->lblVBufEnabled), "ENABLED");
        EXPECT_EQ(back(s->txtMISPEED(3)), io::kYellow);
        EXPECT_EQ(back(s->txtMISPEED(0)), io::kWhite);
        for (QWidget* w : std::initializer_list<QWidget*>{s->lblO1TRIGUnits, s->txtO1TRIG, s->txtO1RST,
                                                          s->lblSCALEUnits, s->lblANIN, s->lblVBufEnabled})
            EXPECT_TRUE(kit::textFits(*w)) << w->objectName().toStdString();
        grab("io_drive_serial");

        // IN3 to another function: the buffers are off and every box white.
        clearLine();
        s->cboIN3MODE->selectByData(1);
        EXPECT_EQ(lines(), Lines{"IN3MODE=1"});
        s->pollPass();
        EXPECT_EQ(text(s->lblVBufEnabled), "DISABLED");
        EXPECT_EQ(back(*s->lblVBufEnabled), io::kLightGrey);
        EXPECT_EQ(back(s->txtMISPEED(3)), io::kWhite);

        // Manual: the poll reads no live values; Update reads them once.
        s->optUpdate(0).click();
        EXPECT_TRUE(s->pbtUpdate->isEnabled());
        EXPECT_EQ(s->pbtUpdate->toolTip(), "Update the Displays on This Page With Latest Values");
        clearLine();
        s->pollPass();
        EXPECT_FALSE(has(lines(), "IN"));
        s->pbtUpdate->click();
        EXPECT_TRUE(has(lines(), "IN"));
    });
}

// A drive that answers every read with garbage: no label shows a value made up from it, nor
// the last good reading: a failed read leaves the label without a value or state, and the
// inversion boxes are disabled as a failed read disables them.
TEST_F(IOTest, GarbledRepliesAreFailedReadsNotValues) {
    for (const char* garbage : {"abc", "99999999999999999999", "12x", "1e999"}) {
        SCOPED_TRACE(garbage);
        onLine("3.5.0", {{"ANIN", "1234"}, {"ININV4", "1"}});
        line->drive(0).force("RELAY", 1);
        line->drive(0).force("IN1", 1);
        open(-1, [&] {
            s->pollPass();
            ASSERT_EQ(text(s->lblANIN), "1.234 V");
            ASSERT_EQ(text(s->lblRELAY), "On");
            ASSERT_EQ(text(s->lblREMOTE), "On");
            ASSERT_EQ(s->chkINVDIN(4).value(), 1);
            const std::string in1 = text(s->lblIN1);
            ASSERT_NE(in1, "Off");
            line->drive(0).rawReply("*", garbage);
            line->drive(0).rawReply("IN", garbage);
            clearLine();
            s->pollPass();
            EXPECT_TRUE(has(lines(), "ANIN"));
            EXPECT_EQ(text(s->lblANIN), "");
            for (QLabel* l : {s->lblRELAY, s->lblREMOTE, s->lblO1}) {
                EXPECT_EQ(text(l), "") << l->objectName().toStdString();
                EXPECT_EQ(back(*l), io::kWhite) << l->objectName().toStdString();
            }
            // Digits alone are the inputs' states; anything else is none.
            const bool digits = std::string(garbage).find_first_not_of("0123456789") == std::string::npos;
            EXPECT_EQ(text(s->lblIN1), digits ? in1 : "");
            // The inversions are read once while the screen is open: the garbage does not
            // reach the box, which keeps the value read.
            EXPECT_EQ(s->chkINVDIN(4).value(), 1);
            EXPECT_TRUE(s->chkINVDIN(4).isEnabled());
            // A reading no analog input gives is refused as well; a good one shows again.
            line->drive(0).rawReply("*", "");
            line->drive(0).rawReply("IN", "");
            line->drive(0).rawReply("ANIN", "-250");
            s->pollPass();
            EXPECT_EQ(text(s->lblANIN), "-0.250 V");
            EXPECT_EQ(text(s->lblRELAY), "On");
            line->drive(0).rawReply("ANIN", "2000000");
            s->pollPass();
            EXPECT_EQ(text(s->lblANIN), "");
            line->drive(0).rawReply("ANIN", "");
        });
        // Garbage when the inversions are read: the boxes are disabled as a failed read
        // disables them.
        open(-1, [&] {
            line->drive(0).rawReply("*", garbage);
            s->pollPass();
            line->drive(0).rawReply("*", "");
            EXPECT_FALSE(s->chkINVDIN(4).isEnabled());
        });
    }
}

// The page's boxes after reads that failed: a drive deaf in the middle of the screen's first
// command, one that answers everything with garbage, and one whose scaling alone is garbled.
// A box whose read failed shows no value; no box ever shows its form's design text ("2048",
// "0.000", "ENCOUTMOD") or the garbage as the drive's value (the drive holds 3000).
TEST_F(IOTest, ABoxWhoseReadFailedShowsNoValue) {
    struct Box {
        const char* name;
        const char* design;
        const char* drive;
    };
    const Box boxes[] = {{"txtScale", "2048", "3000"},     {"txtANOUTVAL", "0", "7"},
                         {"txtO1TRIG", "O1TRIG", "400"},   {"lblANIN", "0.000", "1.234 V"},
                         {"EncMod", "ENCOUTMOD", "4"}};
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::vector<std::string> failed;  // the boxes whose read fails
    };
    const Case cases[] = {
        {"deaf",
         [&] {
             faults.deafAt = 3;
             faults.deafFor = std::chrono::seconds(2);
             line->setFaults(0, faults);
         },
         {"EncMod"}},
        {"garbage", [&] { line->drive(0).rawReply("*", "abc"); },
         {"txtScale", "txtANOUTVAL", "txtO1TRIG", "lblANIN", "EncMod"}},
        {"scaling garbled", [&] { line->drive(0).rawReply("VSCALE", "3OOO"); }, {"txtScale"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        faults = {};
        onLine("3.5.0", {{"ANOUT", "0"}, {"VSCALE", "3000"}, {"ANOUTVAL", "7"}, {"O1MODE", "2"}, {"DIPEAK", "120"},
                         {"O1TRIG", "400"}, {"ANIN", "1234"}, {"ENCOUTMOD", "4"}});
        c.fault();
        open(-1, [&] {
            s->pollPass();
            for (const Box& b : boxes) {
                const auto* box = s->findChild<QWidget*>(QString::fromLatin1(b.name));
                ASSERT_NE(box, nullptr) << b.name;
                const bool failed = std::find(c.failed.begin(), c.failed.end(), b.name) != c.failed.end();
                if (failed)
                    EXPECT_EQ(text(box), "") << b.name;
                else
                    EXPECT_TRUE(text(box).empty() || text(box) == b.drive) << b.name << ": " << text(box);
                EXPECT_NE(text(box), b.design) << b.name;
            }
        });
    }
}

TEST_F(IOTest, InputFunctionsInversionsBuffersAndTheirRefusals) {
    onLine("3.5.0", {{"IN2MODE", "1"}});
    g.gOpmode = 1;
    open(0, [&] {
        clearLine();
        // Mode 7 on IN1 goes without a word; on IN2 the warning follows the accepted send.
        s->cboIN1MODE->selectByData(7);
        EXPECT_TRUE(boxes().empty());
        s->cboIN2MODE->selectByData(7);
        EXPECT_EQ(lines(), (Lines{"IN1MODE=7", "IN2MODE=7"}));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, g.gCaptionString);
        EXPECT_EQ(boxes()[0].text,
                  "In order to utilize this function, the drive must be in Analog\rVelocity mode, and you "
                  "must set the other two Digital\rInput Function selections to \"MIDIST/MISPEED Selection "
                  "\rMSB and LSB\"and use those two inputs to select buffered \rspeeds and/or distances for "
                  "triggering.");

        // A refused pick shows the layer's box and the drive's entry again, without a second send.
        refuse("IN5MODE=10");
        clearLine();
        s->cboIN5MODE->selectByData(10);
        EXPECT_EQ(lines(), (Lines{"IN5MODE=10", "IN5MODE"}));
        EXPECT_EQ(s->cboIN5MODE->itemData32(s->cboIN5MODE->listIndex()), 0);
        EXPECT_EQ(boxes().size(), 2u);

        clearLine();
        s->chkINVDIN(5).click();
        s->chkINVDIN(5).click();
        EXPECT_EQ(lines(), (Lines{"ININV5=1", "ININV5=0"}));

        // A buffer box sends its text as typed.
        clearLine();
        s->txtMISPEED(0).setText("1500");
        s->txtMISPEED(0).pressEnter();
        EXPECT_EQ(lines(), Lines{"MISPEED0=1500"});
        EXPECT_FALSE(s->txtMISPEED(0).isChanged());

        // The help box in every mode, sending nothing.
        clearLine();
        s->pbtVBufHelp->click();
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(boxes().back().title, "Velocity Buffer Jog Description");
        EXPECT_EQ(boxes().back().text.rfind("VELOCITY BUFFER FUNCTION\r(This function is available if", 0), 0u);
        EXPECT_NE(boxes().back().text.find("\r\rDIRECTIONS:\r"), std::string::npos);
    });
    // A drive that does not report IN4MODE gets that list disabled; IN1 to IN3 stay enabled.
    refuse("IN4MODE");
    open(0, [&] {
        EXPECT_FALSE(s->cboIN4MODE->isEnabled());
        EXPECT_TRUE(s->cboIN3MODE->isEnabled());
        EXPECT_TRUE(s->cboIN5MODE->isEnabled());
    });
}

TEST_F(IOTest, OutputFunctionLevelsAndAnalogOutput) {
    onLine("3.4.0", {{"O1MODE", "9"}, {"O1TRIG", "-5"}, {"O1RST", "77"}, {"ANOUT", "0"}, {"VSCALE", "3000"}});
    g.gOpmode = 3;
    open(0, [&] {
        EXPECT_EQ(text(s->lblO1TRIGUnits), "counts");
        EXPECT_EQ(text(s->lblO1RSTMin), "-2147483647");
        EXPECT_EQ(text(s->txtO1TRIG), "-5");
        EXPECT_EQ(text(s->txtO1RST), "77");
        EXPECT_FALSE(shown(s->fraVelBuffers));
        EXPECT_EQ(s->cboO1MODE->listCount(), 13);

        // An accepted output function reads O1 and writes the label its own way.
        line->drive(0).force("O1", 1);
        clearLine();
        s->cboO1MODE->selectByData(4);
        const Lines l = lines();
        ASSERT_GE(l.size(), 4u);
        EXPECT_EQ(Lines(l.begin(), l.begin() + 4), (Lines{"O1MODE=4", "O1", "O1RST", "O1TRIG"}));
        EXPECT_EQ(text(s->lblO1), "ON");
        EXPECT_EQ(back(*s->lblO1), io::kYellow);
        EXPECT_EQ(text(s->lblO1TRIGUnits), "RPM");
        EXPECT_EQ(text(s->lblO1RSTMax), "15000");

        // Refused: the drive's entry again, sent once.
        refuse("O1MODE=2");
        clearLine();
        s->cboO1MODE->selectByData(2);
        const Lines r = lines();
        EXPECT_EQ(std::count(r.begin(), r.end(), "O1MODE=2"), 1);
        EXPECT_EQ(s->cboO1MODE->itemData32(s->cboO1MODE->listIndex()), 4);

        // Level boxes: Enter sends the text as typed.
        clearLine();
        s->txtO1TRIG->setText("123");
        s->txtO1TRIG->pressEnter();
        EXPECT_EQ(lines(), Lines{"O1TRIG=123"});

        // Analog output: the source names the scaling variable the box writes.
        clearLine();
        s->cboANOUT->selectByData(10);
        EXPECT_EQ(s->txtScale->toolTip(), "PSCALE");
        EXPECT_EQ(text(s->lblSCALEUnits), "Counts/10V of Output");
        s->txtScale->setText("1");
        s->txtScale->pressEnter();
        EXPECT_EQ(lines(), (Lines{"ANOUT=10", "PSCALE", "PSCALE=1"}));
        refuse("ANOUT=3");
        clearLine();
        s->cboANOUT->selectByData(3);
        EXPECT_EQ(lines(), (Lines{"ANOUT=3", "ANOUT", "PSCALE"}));
        EXPECT_EQ(s->cboANOUT->itemData32(s->cboANOUT->listIndex()), 10);
        grab("io_drive_serial_340");
    });
}

TEST_F(IOTest, SubScreensReturnWithTheFirmwareTheyLeave) {
    onLine("3.5.0");
    g.gOpmode = 3;
    struct Case {
        std::function<void(IO&)> press;
        testkit::Opening opening;
    } cases[] = {
        {[](IO& io) { io.pbtConfigRELAY->click(); }, {"frmStatus", 2}},
        {[](IO& io) { io.pbtConfigANIN->click(); }, {"frmCmdInput", 0}},
        {[](IO& io) { io.pbtTerminal->click(); }, {"frmTerminal", kNoPagePreset}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opening.screen.toStdString());
        faults.replies.clear();
        line->setFaults(0, faults);
        recorder.clear();
        g.gFirmwareVersion = 350;
        open(0, [&] {
            EXPECT_EQ(s->cboO1MODE->listCount(), 13);
            // The drive reports 3.30 after the sub-screen: the lists are rebuilt for it and the
            // page read again.
            registry.plug(c.opening.screen, [&](QWidget*, int16_t) {
                faults.replies["VER 2"] = "3.3.0";
                line->setFaults(0, faults);
                clearLine();
            });
            c.press(*s);
            registry.plug(c.opening.screen, {});
            EXPECT_EQ(openings().back(), c.opening);
            EXPECT_EQ(g.gFirmwareVersion, 330);
            EXPECT_EQ(s->cboO1MODE->listCount(), 12);
            EXPECT_EQ(s->cboIN1MODE->listCount(), 18);
            EXPECT_TRUE(has(lines(), "IN1MODE"));
            EXPECT_TRUE(s->isLoaded());
        });
    }
    // Opened from the command-input screen, the analog-input button goes back to it.
    g.gCmdInputOpen = 1;
    recorder.clear();
    open(0, [&] {
        s->pbtConfigANIN->click();
        EXPECT_FALSE(s->isLoaded());
    });
    EXPECT_TRUE(openings().empty());
    g.gCmdInputOpen = 0;
}

TEST_F(IOTest, ThermostatPageByFirmwareAndRefusal) {
    struct Case {
        const char* fw;
        bool option3, option4, frames;
        Lines load;
    } cases[] = {
        {"3.1.0", true, true, true, {"THERMODE", "THERM", "THERMTIME", "THERMTYPE"}},
        {"3.0.0", true, false, false, {"THERMODE", "THERM"}},
        {"1.1.0", false, true, true, {"THERMODE", "THERM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fw);
        onLine(c.fw, {{"THERMODE", "4"}, {"THERMTYPE", "1"}, {"THERMTIME", "45"}});
        line->drive(0).force("THERM", 1);
        open(1, [&] {
            EXPECT_EQ(s->tbpIO->activePage(), 1);
            const Lines l = lines();
            EXPECT_EQ(Lines(l.begin() + 1, l.end()), c.load);  // after the load's ENCOUTMOD
            EXPECT_EQ(shown(&s->optThermode(3)), c.option3);
            EXPECT_EQ(shown(&s->optThermode(4)), c.option4);
            EXPECT_EQ(shown(s->fraTHERMTYPE), c.frames);
            EXPECT_TRUE(s->optThermode(4).value());
            EXPECT_EQ(text(s->lblTherm), "On");
            EXPECT_EQ(back(*s->lblTherm), io::kYellow);
            EXPECT_FALSE(shown(s->fra3DUpdate));
            s->pollPass();
            EXPECT_EQ(text(s->lblTherm), "ON");
            if (c.load.size() == 4) {
                EXPECT_TRUE(s->optTHERMTYPE(1).value());
                EXPECT_EQ(text(s->txtTHERMTIME), "45");
                grab("io_thermostat_310");
            }
            // A refused mode shows the drive's again without a second send.
            refuse("THERMODE=2");
            clearLine();
            s->optThermode(2).click();
            EXPECT_EQ(lines(), (Lines{"THERMODE=2", "THERMODE"}));
            EXPECT_TRUE(s->optThermode(4).value());
            // A failed read-back leaves no value, which counts as 0: "Disable Drive", not the
            // option shown before; a garbled or out-of-range reply shows it too.
            struct ReadBack {
                const char* reply;  // nullptr: the read is refused
                int option;
            } readBacks[] = {{nullptr, 0}, {"3", 3}, {"abc", 0}, {"5", 5}, {"99999999999999999999", 0},
                             {"5", 5}, {"6", 0}, {"4", 4}};
            for (const auto& r : readBacks) {
                SCOPED_TRACE(r.reply ? r.reply : "refused");
                faults.replies.clear();
                if (r.reply) faults.replies["THERMODE"] = r.reply;
                refuse("THERMODE=2");
                if (!r.reply) refuse("THERMODE");
                clearLine();
                s->optThermode(2).click();
                EXPECT_EQ(lines(), (Lines{"THERMODE=2", "THERMODE"}));
                for (int i = 0; i <= 5; ++i) EXPECT_EQ(s->optThermode(i).value(), i == r.option) << i;
            }
            faults.replies.clear();
            line->setFaults(0, faults);
        });
        s.reset();
        g.Comm1.setPortOpen(false);
        line->stop();
    }
}

TEST_F(IOTest, TravelLimitsAndDirection) {
    onLine("3.4.0", {{"LIMDIS", "0"}, {"DECSTOP", "700"}, {"DIR", "1 0 0"}});
    line->drive(0).force("CWLIM", 1);
    open(3, [&] {
        EXPECT_EQ(lines(), (Lines{"ENCOUTMOD", "LIMDIS", "DIR", "CWLIM", "CCWLIM", "DECSTOP", "DIR"}));
        EXPECT_TRUE(s->optLIMDIS(0).value());
        EXPECT_TRUE(s->optDIR(1).value());
        EXPECT_EQ(text(s->lblCWLIM), "ON");
        EXPECT_EQ(back(*s->lblCWLIM), io::kYellow);
        EXPECT_EQ(text(s->lblCCWLIM), "Off");
        EXPECT_EQ(text(s->txtDECSTOP), "700");
        EXPECT_EQ(text(s->lblDECSTOPunits), "RPM/msec");
        EXPECT_EQ(text(s->lblDecStopMax), "32767");
        EXPECT_FALSE(shown(s->fraPemax));
        EXPECT_EQ(s->optDIR(0).toolTip(), "Set DIR=-1");
        grab("io_limits_serial");

        clearLine();
        s->optDIR(0).click();
        s->pbtDECSTOPDefault->click();
        EXPECT_EQ(lines(), (Lines{"DIR=0 0 0", "DECSTOP=5000"}));
        refuse("LIMDIS=1");
        clearLine();
        s->optLIMDIS(1).click();
        EXPECT_EQ(lines(), Lines{"LIMDIS=1"});
        EXPECT_TRUE(s->optLIMDIS(0).value());
        line->drive(0).force("CWLIM", 0);
        s->pollPass();
        EXPECT_EQ(text(s->lblCWLIM), "Off");
        EXPECT_EQ(back(*s->lblCWLIM), io::kLightGrey);
    });
    // An invalid direction clears both options and asks through the direction dialog.
    ASSERT_EQ(line->drive(0).preset("DIR", "1 1 0"), "");
    open(3, [&] {
        EXPECT_FALSE(s->optDIR(0).value());
        EXPECT_FALSE(s->optDIR(1).value());
        ASSERT_FALSE(openings().empty());
        EXPECT_EQ(openings().back(), (testkit::Opening{"frmDirInput", kNoPagePreset}));
    });
    // The dialog's choice lands on this screen's pair without a send of its own; the dialog
    // sends it once.
    feedback::registerScreens(registry, ctx);
    clearLine();
    testkit::onModal<frmDirInput>([](frmDirInput* d) {
        d->optDIR(0).click();
        d->cmdOK->click();
    });
    open(3, [&] {
        EXPECT_TRUE(s->optDIR(0).value());
        EXPECT_FALSE(s->optDIR(1).value());
        const Lines l = lines();
        EXPECT_EQ(std::count(l.begin(), l.end(), "DIR=0 0 0"), 1) << ::testing::PrintToString(l);
        EXPECT_EQ(line->drive(0).get("DIR"), std::optional<std::string>("0 0 0"));
        grab("io_limits_after_direction_dialog");
    });
    registry.plug(ids::frmDirInput, {});
}

// A drive answering garbage on the limits and encoder pages: the direction and the ZPOS bar
// stay as the good reads left them, the limit lamps and the ZPOS box show no state or value,
// as after failed reads; no direction dialog is asked for and nothing is sent from such a
// reply.
// An encoder resolution the drive answers with no number: neither it nor an output
// resolution made of it ever shows a number, from the screen's construction on, after the
// page's load, the poll passes and a scale-down factor typed and sent.
TEST_F(IOTest, ResolutionsNeverShowANumberNobodyRead) {
    struct Case {
        const char* what;
        int16_t feedbackType;
        const char* firmware;
    };
    for (const Case& c : {Case{"encoder", 1, "3.3.0"}, Case{"sine encoder", 2, "3.5.0"}}) {
        SCOPED_TRACE(c.what);
        onLine(c.firmware, {{"ENCOUTO", "4"}, {"SININTOUT", "2"}, {"MSINFRQ", "0"}});
        line->drive(0).rawReply("MENCRES", "abc");
        g.gFeedbackType = c.feedbackType;
        g.gEndatEncoder = 0;
        s = std::make_unique<IO>(ctx);
        const std::vector<QLabel*> watched{&s->lblMENCRES(0), &s->lblMENCRES(1), s->lblEncoderENCOUT,
                                           s->lblSineEncOutValue};
        std::vector<std::string> seen;
        auto look = [&] {
            for (QLabel* l : watched)
                if (!l->text().isEmpty()) seen.push_back(l->objectName().toStdString() + ": " + l->text().toStdString());
        };
        look();
        testkit::showAsOpened(*s, 2);
        look();
        ASSERT_EQ(s->tbpIO->activePage(), 2);
        EXPECT_TRUE(has(lines(), "MENCRES"));
        EXPECT_EQ(text(&s->txtENCOUTO(0)), "4");  // the factor was read
        for (int pass = 0; pass < 3; ++pass) {
            s->pollPass();
            look();
        }
        kit::ParameterBox& factor = s->txtENCOUTO(c.feedbackType == 1 ? 0 : 1);
        QTest::keyClick(&factor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&factor, QStringLiteral("2"));
        QTest::keyClick(&factor, Qt::Key_Return);
        EXPECT_TRUE(has(lines(), "ENCOUTO=2"));
        look();
        EXPECT_EQ(seen, std::vector<std::string>{});
        s->pbtExit->click();
        s.reset();
        g.Comm1.setPortOpen(false);
        line->stop();
    }
}

TEST_F(IOTest, GarbledLimitAndEncoderRepliesAreFailedReads) {
    onLine("3.5.0", {{"DIR", "1 0 0"}, {"MENCRES", "2048"}, {"SININTOUT", "2"}, {"ZPOS", "10"}, {"MENCTYPE", "7"}});
    line->drive(0).force("CWLIM", 1);
    g.gFeedbackType = 2;
    g.gEndatEncoder = -1;
    open(3, [&] {
        auto shown = [&] {
            return std::vector<std::string>{s->optDIR(1).value() ? "DIR 1" : "DIR ?", text(s->lblCWLIM),
                                            text(s->lblCCWLIM)};
        };
        const auto limits = shown();
        ASSERT_EQ(limits, (std::vector<std::string>{"DIR 1", "ON", "Off"}));
        ASSERT_TRUE(s->tbpIO->selectPage(2));
        ASSERT_EQ(text(s->txtZpos), "10");
        const int bar = s->hsbZpos->vbValue();
        const int low = s->hsbZpos->vbMin();
        const char* const read[] = {"DIR", "CWLIM", "CCWLIM", "ZPOS", "MENCRES", "SININTOUT"};
        for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
            SCOPED_TRACE(garbage);
            for (const char* v : read) line->drive(0).rawReply(v, garbage);
            clearLine();
            ASSERT_TRUE(s->tbpIO->selectPage(3));
            s->pollPass();
            EXPECT_EQ(shown(), (std::vector<std::string>{"DIR 1", "", ""}));
            ASSERT_TRUE(s->tbpIO->selectPage(2));
            EXPECT_EQ(text(s->txtZpos), "");
            EXPECT_EQ(s->hsbZpos->vbValue(), bar);
            EXPECT_EQ(s->hsbZpos->vbMin(), low);
            for (const std::string& l : lines()) EXPECT_EQ(l.find('='), std::string::npos) << l;
            for (const char* v : read) line->drive(0).rawReply(v, "");
        }
        EXPECT_TRUE(openings().empty());
    });
}

TEST_F(IOTest, OlderAndFamilyOneDrives) {
    // Before 3.40 the direction has no triple and no check.
    onLine("3.3.0", {{"DIR", "0"}});
    open(3, [&] {
        EXPECT_TRUE(s->optDIR(0).value());
        clearLine();
        s->optDIR(1).click();
        EXPECT_EQ(lines(), Lines{"DIR=1"});
        EXPECT_TRUE(openings().empty());
    });
    s.reset();
    g.Comm1.setPortOpen(false);
    line->stop();
    // Family 1: thermostat hidden, lists disabled, "AN.C"; an invalid DIR opens no dialog.
    onLine("3.5.0", {{"DIR", "1 1 0"}}, 1);
    open(3, [&] {
        EXPECT_TRUE(s->tbpIO->pageHidden(1));
        EXPECT_EQ(s->tbpIO->tabsPerRow(), 3);
        EXPECT_FALSE(s->cboIN1MODE->isEnabled());
        EXPECT_EQ(text(s->lblAnout1), "AN.C");
        EXPECT_FALSE(s->optDIR(0).value());
        EXPECT_FALSE(s->optDIR(1).value());
        EXPECT_TRUE(openings().empty());
        EXPECT_FALSE(shown(s->fra3DDIR));
        EXPECT_FALSE(shown(s->fra3DDECSTOP));
        grab("io_limits_family1");
        s->tbpIO->selectPage(0);
        EXPECT_FALSE(shown(s->fra3DOutput));
        EXPECT_FALSE(shown(s->Line11));
        EXPECT_FALSE(shown(s->fraVelBuffers));
        grab("io_drive_family1");
    });
    // Amplifier type 1: page 0 hidden, the thermostat page current.
    g.gAmplifierType = 1;
    g.gDriveFamily = 3;
    open(-1, [&] {
        EXPECT_TRUE(s->tbpIO->pageHidden(0));
        EXPECT_FALSE(s->tbpIO->pageHidden(1));
        EXPECT_EQ(s->tbpIO->activePage(), 1);
    });
    // The diagram's encoder-output button presets page 2 over the page the load chose.
    open(2, [&] { EXPECT_EQ(s->tbpIO->activePage(), 2); });
}

TEST_F(IOTest, EncoderOutputPages) {
    // Resolver at 3.40: marker offset, ENCOUTMOD, the disable question before a resolution.
    onLine("3.4.0", {{"ENCOUT", "8192"}, {"ENCOUTMOD", "2"}, {"INDEXPOS", "90"}});
    g.gFeedbackType = 0;
    open(2, [&] {
        EXPECT_EQ(lines(), (Lines{"ENCOUTMOD", "ENCOUT", "ENCOUTMOD", "INDEXPOS"}));
        EXPECT_TRUE(s->optEncOut(10).value());
        EXPECT_EQ(text(s->EncMod), "2");
        EXPECT_EQ(s->cboIndexPos->listIndex(), 2);
        EXPECT_TRUE(shown(s->fraIndexPos));
        EXPECT_TRUE(shown(&s->fraEncoderOut(0)));
        EXPECT_FALSE(shown(&s->fraEncoderOut(1)));
        // The typical waveform is drawn, with room for its three traces.
        auto* wave = s->findChild<QWidget*>("picWaveform");
        ASSERT_NE(wave, nullptr);
        EXPECT_TRUE(shown(wave));
        EXPECT_GE(wave->height(), wave->minimumSizeHint().height());
        grab("io_encoder_resolver");
        s->optEUnits(0).click();
        EXPECT_EQ(s->optEncOut(4).text(), "512");
        EXPECT_EQ(s->optEncOut(11).text(), "65536");
        EXPECT_EQ(s->fraEncoderOut(0).title(), "Counts/Revolution");
        clearLine();
        s->optEncOut(4).click();
        EXPECT_TRUE(has(lines(), "ENCOUT=128"));
        // Refused with a failing read-back: the resolution of before the click, not "1024".
        refuse("ENCOUT=256");
        refuse("ENCOUT");
        s->optEncOut(5).click();
        EXPECT_TRUE(s->optEncOut(4).value());
        EXPECT_FALSE(s->optEncOut(7).value());
        faults.replies.clear();
        line->setFaults(0, faults);
        clearLine();
        s->cboIndexPos->setListIndex(7);
        s->EncMod->setText("1");
        s->EncMod->pressEnter();
        EXPECT_EQ(lines(), (Lines{"INDEXPOS=315", "ENCOUTMOD=1", "ENCOUTMOD"}));
        clearLine();
        s->Config->click();
        EXPECT_EQ(lines(), Lines{"CONFIG"});
    });
}

TEST_F(IOTest, EncoderAndSineEncoderResolutions) {
    onLine("3.3.0", {{"MENCRES", "2048"}, {"ENCOUTO", "4"}});
    g.gFeedbackType = 1;
    open(2, [&] {
        EXPECT_EQ(text(s->lblEncoderENCOUT), "512");
        EXPECT_TRUE(shown(&s->fraEncoderOut(1)));
        EXPECT_FALSE(s->optEUnits(0).isEnabled());
        s->txtENCOUTO(0).setText("3");
        s->txtENCOUTO(0).pressEnter();
        EXPECT_EQ(text(s->lblEncoderENCOUT), "682.666666666667");
        // A divisor of 0 leaves the resolution as it was.
        refuse("ENCOUTO=0");
        s->txtENCOUTO(0).setText("0");
        s->txtENCOUTO(0).pressEnter();
        EXPECT_EQ(text(s->lblEncoderENCOUT), "682.666666666667");
        grab("io_encoder_encoder");
    });
    s.reset();
    g.Comm1.setPortOpen(false);
    line->stop();
    onLine("3.5.0", {{"MENCRES", "2048"}, {"SININTOUT", "2"}, {"ENCOUTO", "1"}, {"ZPOS", "10"},
                     {"MSINFRQ", "0"}, {"MENCTYPE", "7"}});
    g.gFeedbackType = 2;
    g.gEndatEncoder = -1;
    open(2, [&] {
        EXPECT_EQ(s->hsbZpos->vbMin(), -8192);
        EXPECT_EQ(s->hsbZpos->vbMax(), 8191);
        EXPECT_EQ(s->txtZpos->toolTip(), "ZPOS(-8192 to 8191)");
        EXPECT_EQ(text(s->txtZpos), "10");
        EXPECT_EQ(text(s->lblSineEncOutValue), "4096");
        EXPECT_EQ(s->cboMSINFRQ->listIndex(), 0);
        EXPECT_TRUE(shown(s->fraZpos));
        grab("io_encoder_sine");
        clearLine();
        const size_t before = boxes().size();
        s->txtZpos->setText("9000");
        s->txtZpos->pressEnter();
        EXPECT_EQ(lines(), (Lines{"ZPOS=8191", "MENCTYPE"}));
        ASSERT_EQ(boxes().size(), before + 1);
        EXPECT_EQ(boxes().back().text,
                  "Warning: MENCTYPE does not equal 9 \rCurrent ZPOS settings will not effect on drive work");
        EXPECT_EQ(text(s->txtZpos), "8191");
        EXPECT_EQ(s->hsbZpos->vbValue(), 8191);
    });
    // A burst-overflow value the list does not offer is set to the fault above 2.5 MHz.
    ASSERT_EQ(line->drive(0).preset("MSINFRQ", "2"), "");
    clearLine();
    open(2, [&] {
        EXPECT_EQ(s->cboMSINFRQ->listIndex(), 1);
        EXPECT_TRUE(has(lines(), "MSINFRQ=1"));
        EXPECT_EQ(line->drive(0).number("MSINFRQ"), 1);
    });
}

// A Z-POS typed with no number in it sends nothing and moves no bar: the box says so and
// keeps the text selected; on-line and off-line alike. A number is clamped to the bar and sent.
TEST_F(IOTest, ATypedZposThatIsNoNumberIsNotSent) {
    onLine("3.5.0", {{"MENCRES", "2048"}, {"SININTOUT", "2"}, {"ENCOUTO", "1"}, {"ZPOS", "10"},
                     {"MSINFRQ", "0"}, {"MENCTYPE", "9"}});
    g.gFeedbackType = 2;
    g.gEndatEncoder = -1;
    auto typeAndEnter = [&](const std::string& text) {
        testkit::typeOver(s->txtZpos, QString::fromStdString(text));
        QTest::keyClick(s->txtZpos, Qt::Key_Return);
    };
    open(2, [&] {
        ASSERT_TRUE(shown(s->fraZpos));
        ASSERT_EQ(s->hsbZpos->vbValue(), 10);
        for (int16_t mode : {kOnLine, kOffLine}) {
            g.gCommMode = mode;
            for (const char* typed : {"3x0", "", "abc", "1,5", "-"}) {
                SCOPED_TRACE(std::string(typed) + (mode == kOnLine ? " on-line" : " off-line"));
                clearLine();
                const size_t before = boxes().size();
                typeAndEnter(typed);
                EXPECT_TRUE(lines().empty());
                ASSERT_EQ(boxes().size(), before + 1);
                EXPECT_EQ(boxes().back().text, "Z-POS must be a number.");
                EXPECT_EQ(boxes().back().title, s->windowTitle().toStdString());
                EXPECT_EQ(boxes().back().icon, dlg::Icon::Exclamation);
                EXPECT_EQ(text(s->txtZpos), typed);
                EXPECT_EQ(s->txtZpos->selectedText().toStdString(), typed);
                EXPECT_TRUE(s->txtZpos->isChanged());
                EXPECT_EQ(s->hsbZpos->vbValue(), 10);
            }
        }
        g.gCommMode = kOnLine;
        EXPECT_EQ(line->drive(0).number("ZPOS"), 10);
        // A number goes as before, clamped to the bar.
        clearLine();
        const size_t before = boxes().size();
        typeAndEnter(" -20 ");
        EXPECT_EQ(lines(), (Lines{"ZPOS=-20", "MENCTYPE"}));
        EXPECT_EQ(boxes().size(), before);
        EXPECT_EQ(s->hsbZpos->vbValue(), -20);
        EXPECT_EQ(line->drive(0).number("ZPOS"), -20);
        clearLine();
        typeAndEnter("1e6");
        EXPECT_EQ(lines(), (Lines{"ZPOS=8191", "MENCTYPE"}));
        EXPECT_EQ(text(s->txtZpos), "8191");
    });
}

TEST_F(IOTest, OffLineAndDemoSendNothing) {
    onLine("3.5.0");
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        g.gAxisEnable = 1;
        g.gSystemEnable = 0;
        g.gOpmode = 1;
        g.gFeedbackType = 0;
        clearLine();
        for (int16_t page : {int16_t(0), int16_t(1), int16_t(2), int16_t(3)}) {
            open(page, [&] {
                s->pollPass();
                EXPECT_TRUE(s->optEnable(1).value());
                EXPECT_EQ(text(s->EncMod), "");
                s->cboIN2MODE->selectByData(7);
                s->cboO1MODE->selectByData(4);
                s->cboANOUT->selectByData(1);
                s->chkINVDIN(2).click();
                s->optThermode(2).click();
                s->optEncOut(4).click();
                s->optLIMDIS(1).click();
                s->optDIR(1).click();
                s->txtO1RST->setText("5");
                s->txtO1RST->pressEnter();
                s->Config->click();
                s->pbtUpdate->click();
                s->pbtStop->click();
                EXPECT_EQ(g.gAxisEnable, 0);
                s->pollPass();
                EXPECT_TRUE(s->optEnable(0).value());
                s->optEnable(1).click();
                EXPECT_TRUE(s->optEnable(1).value());
                EXPECT_EQ(g.gAxisEnable, 1);
            });
        }
        // Output function 4 off-line: the speed texts and ranges.
        open(0, [&] {
            s->cboO1MODE->selectByData(4);
            EXPECT_EQ(text(s->txtO1TRIG), "9000");
            EXPECT_EQ(text(s->txtO1RST), "7500");
            EXPECT_EQ(text(s->lblO1TRIGUnits), "RPM");
            // Off-line a source relabels the scaling and empties its box.
            s->cboANOUT->selectByData(1);
            EXPECT_EQ(text(s->txtScale), "");
            EXPECT_EQ(s->txtScale->toolTip(), "ISCALE");
            EXPECT_EQ(s->cboIN1MODE->listIndex(), 1);
            EXPECT_EQ(s->cboIN4MODE->listIndex(), -1);
        });
        EXPECT_TRUE(boxes().empty());
        EXPECT_EQ(g.gAxisEnable, 1);
    }
    EXPECT_TRUE(lines().empty());
}


// What cannot change while the screen is open is read once: the input inversions as the page
// is first polled and again after the screen writes one; a variable the drive refuses as an
// unknown command (a serial drive has no sys.din.1) is asked once. The screen shows the same.
TEST_F(IOTest, InversionsAndRefusedReadsAreReadOnceWhileOpen) {
    onLine("3.5.0", {{"ININV4", "1"}});
    open(0, [&] {
        clearLine();
        for (int pass = 0; pass < 4; ++pass) s->pollPass();
        Lines l = lines();
        for (int n = 1; n <= 6; ++n)
            EXPECT_EQ(std::count(l.begin(), l.end(), "ININV" + std::to_string(n)), 1) << n;
        EXPECT_EQ(std::count(l.begin(), l.end(), "sys.din.1"), 1);
        // The live values are read every pass.
        EXPECT_EQ(std::count(l.begin(), l.end(), "IN"), 4);
        EXPECT_EQ(std::count(l.begin(), l.end(), "O1"), 4);
        EXPECT_EQ(std::count(l.begin(), l.end(), "ACTIVE"), 4);
        EXPECT_EQ(s->chkINVDIN(4).value(), 1);
        EXPECT_EQ(text(s->lblJ8sys), "");

        // The screen writes inversion 2: the next pass reads it again, and only it.
        clearLine();
        QTest::mouseClick(&s->chkINVDIN(2), Qt::LeftButton);
        EXPECT_EQ(lines(), Lines{"ININV2=1"});
        s->pollPass();
        s->pollPass();
        l = lines();
        EXPECT_EQ(std::count(l.begin(), l.end(), "ININV2"), 1);
        EXPECT_EQ(std::count(l.begin(), l.end(), "ININV1") + std::count(l.begin(), l.end(), "ININV3"), 0);
        EXPECT_EQ(std::count(l.begin(), l.end(), "sys.din.1"), 0);
        EXPECT_EQ(s->chkINVDIN(2).value(), 1);
    });
    // Opened again, the screen reads them again.
    open(0, [&] {
        clearLine();
        s->pollPass();
        const Lines l = lines();
        EXPECT_EQ(std::count(l.begin(), l.end(), "ININV1"), 1);
        EXPECT_EQ(std::count(l.begin(), l.end(), "sys.din.1"), 1);
    });
}

// The I/O screen's own poll on a line paced at 9600 baud. A pass is IN, O1, RELAY, REMOTE,
// ANIN and ACTIVE once the values read once are known.
class IOPollLineTest : public IOTest {
protected:
    void onPacedLine(clock::Duration turnaround = clock::Duration::zero()) {
        auto o = serialDrive("3.5.0");
        o.paceLine = true;
        o.paceBaud = 9600;
        o.turnaround = turnaround;
        onSerialLine(o);
        knownSerialDrive();
        clearLine();
    }
    // Opens the screen with its poll loop running as the program runs it.
    void openPolling(const std::function<void()>& whileOpen) {
        open(0, [&] {
            s->poll().start();
            whileOpen();
        });
    }
    // Runs events until the loop has begun `n` more passes.
    bool passes(int n) {
        const int until = s->poll().passes() + n;
        return testkit::eventually([&] { return s->poll().passes() >= until; });
    }
    // The lines the drive ran since `from`, with their moments.
    std::vector<sim::SerialDriveSim::TimedLine> timedSince(size_t from) {
        line->settle();
        auto t = line->timedLines();
        return {t.begin() + long(std::min(from, t.size())), t.end()};
    }
};

// The pause follows the pass: on a drive that takes 50 ms to answer each line (a pass of
// about 400 ms), the next pass's first command comes no earlier than 500 ms after the last
// reply of the pass before. A pass's own commands follow each other at once.
TEST_F(IOPollLineTest, ThePausesFollowThePass) {
    onPacedLine(std::chrono::milliseconds(50));
    openPolling([&] {
        ASSERT_TRUE(passes(2));  // the values read once are known
        const size_t from = line->timedLines().size();
        ASSERT_TRUE(passes(3));
        s->poll().stop();
        const auto t = timedSince(from);
        int pauses = 0;
        for (const auto& l : t) {
            const auto quiet = l.start - l.heardBefore;
            if (l.line == "IN") {
                ++pauses;
                // Millisecond timers: a pause is never a whole millisecond short.
                EXPECT_GE(quiet, std::chrono::milliseconds(499)) << "before a pass";
            } else {
                EXPECT_LT(quiet, std::chrono::milliseconds(300)) << "before " << l.line;
            }
        }
        EXPECT_GE(pauses, 2);
    });
}

// A Stop clicked while a pass runs goes onto the line as soon as the command that was on it
// has its answer: K whole and alone, between two of the pass's commands; the pass then
// starts over. Closing the screen in the middle of a pass ends it there.
TEST_F(IOPollLineTest, StopGoesBetweenTwoCommandsOfAPassAndClosingEndsIt) {
    onPacedLine();
    openPolling([&] {
        ASSERT_TRUE(passes(2));
        // Clicks are delivered by a timer inside the pass's communication waits, as the
        // window system's input arrives there, once the pass's second command is on the line.
        auto clickInPass = [&](QAbstractButton* button, size_t& linesAtClick) {
            bool clicked = false;
            const int pass = s->poll().passes();
            QTimer t;
            t.setInterval(1);
            QObject::connect(&t, &QTimer::timeout, [&] {
                if (clicked || s->poll().passes() == pass) return;
                const auto lines = line->log()->lines();
                if (lines.empty() || lines.back() != "IN") return;
                linesAtClick = lines.size();
                clicked = true;
                QTest::mouseClick(button, Qt::LeftButton);
            });
            t.start();
            return testkit::eventually([&] { return clicked; });
        };
        clearLine();
        size_t atClick = 0;
        const int cutBefore = s->poll().passesCut();
        ASSERT_TRUE(clickInPass(s->pbtStop, atClick));
        ASSERT_TRUE(testkit::eventually([&] { return line->log()->contains("K"); }));
        ASSERT_TRUE(passes(1));
        ASSERT_TRUE(testkit::eventually([&] {
            const Lines l = line->log()->lines();
            return std::count(l.begin(), l.end(), "ACTIVE") >= 1;
        }));
        Lines l = lines();
        const auto k = std::find(l.begin(), l.end(), "K");
        ASSERT_NE(k, l.end());
        // At the click IN had been run: its answer, or the next command already, was on the
        // line. K follows that command and nothing more of the pass.
        EXPECT_LE(size_t(k - l.begin()), atClick + 1) << testing::PrintToString(l);
        // The pass gave way and starts over after it: IN is read again next.
        ASSERT_NE(k + 1, l.end());
        EXPECT_EQ(*(k + 1), "IN");
        EXPECT_EQ(s->poll().passesCut(), cutBefore + 1);
        // Only whole commands reached the drive (sys.din.1, which it has not, apart).
        for (const auto& stray : line->strayLines()) EXPECT_EQ(stray, "sys.din.1");
        EXPECT_TRUE(lineRefusals().empty());

        // Close in the middle of a pass: nothing of the pass follows.
        clearLine();
        ASSERT_TRUE(clickInPass(s->pbtExit, atClick));
        ASSERT_TRUE(testkit::eventually([&] { return !s->isLoaded(); }));
        EXPECT_FALSE(s->poll().isActive());
        l = lines();
        // The click came while the pass's second command was on the line (or between them).
        EXPECT_LE(l.size(), atClick + 1) << testing::PrintToString(l);
        EXPECT_TRUE(std::find(l.begin(), l.end(), "ACTIVE") == l.end()) << testing::PrintToString(l);
        EXPECT_EQ(s->poll().passesCut(), cutBefore + 2);
        EXPECT_TRUE(lineRefusals().empty());
    });
}

// On a line whose every exchange takes long (a drive behind a device server), a Stop or a
// Close clicked while the screen reads its first page (its activation's reads, no poll pass)
// acts after the exchange in flight, not after all of the page's reads: K goes onto the line
// next and the page's reads go on after it; Close ends the screen and its remaining reads,
// nothing more of them reaching the drive, and its poll never starts.
TEST_F(IOPollLineTest, StopAndCloseActBetweenTwoReadsOfThePageShownAtOpening) {
    onPacedLine(std::chrono::milliseconds(150));
    for (const char* button : {"pbtStop", "pbtExit"}) {
        SCOPED_TRACE(button);
        const bool stop = std::string(button) == "pbtStop";
        clearLine();
        s = std::make_unique<IO>(ctx);
        size_t atClick = 0;
        bool clicked = false;
        // The click comes as the window system's input comes: inside an exchange's wait,
        // once the page's reads are under way.
        QTimer t;
        t.setInterval(1);
        QObject::connect(&t, &QTimer::timeout, [&] {
            if (clicked || !s->isVisible() || !kit::communicationWaiting()) return;
            const auto l = line->log()->lines();
            if (l.size() < 3) return;
            atClick = l.size();
            clicked = true;
            QTest::mouseClick(s->findChild<QAbstractButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        });
        t.start();
        // After a Stop the page's reads end as they would; the screen is closed once it polls.
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (s->isLoaded() && s->poll().isActive() && !kit::communicationWaiting()) s->pbtExit->click();
        });
        if (stop) closer.start();
        const auto from = std::chrono::steady_clock::now();
        configurator::showScreen(*s, kNoPagePreset);
        const auto took = std::chrono::steady_clock::now() - from;
        EXPECT_TRUE(clicked);
        EXPECT_FALSE(s->isLoaded());
        const Lines l = lines();
        if (stop) {
            const auto k = std::find(l.begin(), l.end(), "K");
            ASSERT_NE(k, l.end()) << testing::PrintToString(l);
            // The command on the line at the click ran first, K right after it.
            EXPECT_LE(size_t(k - l.begin()), atClick + 1) << testing::PrintToString(l);
            // The page's reads went on after it.
            EXPECT_GT(l.end() - k, 3) << testing::PrintToString(l);
        } else {
            // Only the command that was on the line at the click, or none.
            EXPECT_LE(l.size(), atClick + 1) << testing::PrintToString(l);
            EXPECT_EQ(s->poll().passes(), 0);
            EXPECT_LT(took, std::chrono::seconds(5));
        }
        EXPECT_EQ(g.gIoOpen, 0);
        for (const auto& stray : line->strayLines()) EXPECT_EQ(stray, "sys.din.1");
    }
    EXPECT_TRUE(boxes().empty()) << boxes().front().title;
    EXPECT_TRUE(lineRefusals().empty());
    // The program's next exchange goes out as usual.
    int16_t err = 0;
    std::string value;
    CommLibrary::GetValue("VBUS", value, err, 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(value, line->drive(0).execute("VBUS"));
}

// A drive that answers each line late (behind a serial device server or a radio link, or
// busy writing its memory) on a line paced at 9600 baud: each page of the screen, clicked in
// turn while the poll runs, shows what it shows on a drive that answers at once, with no
// box, and the program never puts a byte onto the line before the drive's prompt for the
// line before. In real time: a clock that jumps over the drive's turnaround would also jump
// over the program's waits for it, and hide a wait that gives up too soon.
class IOLateAnswersTest : public IOPollLineTest, public ::testing::WithParamInterface<int> {
protected:
    // Runs events until the loop has begun `n` more passes: a pass on the slowest drive takes
    // many seconds.
    bool slowPasses(int n) {
        const int until = s->poll().passes() + n;
        return testkit::eventually([&] { return s->poll().passes() >= until; }, std::chrono::seconds(120));
    }

    // What each page shows once its poll has turned twice: its text boxes, labels and lists
    // by name.
    using Shown = std::vector<std::pair<std::string, std::string>>;
    std::vector<Shown> pagesOn(clock::Duration turnaround) {
        onPacedLine(turnaround);
        // As the program starts with the drive: its identification, which ends with a flush.
        TD3Routines::IdentifyDrive();
        EXPECT_EQ(g.gDriveFamily, 3);
        clearLine();
        std::vector<Shown> pages;
        openPolling([&] {
            ASSERT_TRUE(slowPasses(1));
            for (int page = 0; page < s->tbpIO->pageCount(); ++page) {
                if (s->tbpIO->pageHidden(page)) continue;
                SCOPED_TRACE(s->tbpIO->pageCaption(page).toStdString());
                QTest::mouseClick(s->tbpIO->tabButton(page), Qt::LeftButton);
                ASSERT_TRUE(slowPasses(2));
                EXPECT_EQ(s->tbpIO->activePage(), page);
                Shown shown;
                QWidget* w = s->tbpIO->page(page);
                for (auto* e : w->findChildren<QLineEdit*>())
                    shown.emplace_back(e->objectName().toStdString(), e->text().toStdString());
                for (auto* l : w->findChildren<QLabel*>())
                    if (!l->objectName().isEmpty()) shown.emplace_back(l->objectName().toStdString(), l->text().toStdString());
                for (auto* c : w->findChildren<kit::ComboBox*>())
                    shown.emplace_back(c->objectName().toStdString(), std::to_string(c->listIndex()));
                std::sort(shown.begin(), shown.end());
                pages.push_back(shown);
            }
            s->poll().stop();
        });
        return pages;
    }
};

TEST_P(IOLateAnswersTest, EveryPageShowsWhatItShowsOnADriveThatAnswersAtOnce) {
    const auto atOnce = pagesOn(clock::Duration::zero());
    ASSERT_FALSE(HasFailure());
    const auto late = pagesOn(std::chrono::milliseconds(GetParam()));
    ASSERT_EQ(late.size(), atOnce.size());
    for (size_t i = 0; i < late.size(); ++i) EXPECT_EQ(late[i], atOnce[i]) << "page " << i;
    EXPECT_TRUE(boxes().empty()) << boxes().front().title << ": " << boxes().front().text;
    EXPECT_EQ(line->hostBytesBeforePrompt(), 0u);
    for (const auto& stray : line->strayLines()) EXPECT_EQ(stray, "sys.din.1");
}

INSTANTIATE_TEST_SUITE_P(Turnarounds, IOLateAnswersTest, ::testing::Values(0, 90, 110, 150, 190, 500),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

} // namespace
} // namespace tunedeck::configurator::test
