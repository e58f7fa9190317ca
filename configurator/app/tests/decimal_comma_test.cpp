// The program on a desktop whose locale writes a decimal comma (German, French): Qt's
// application object takes that locale into the C library at start-up, so every conversion
// that followed it would read "1.5" as 1. The real screens of the serial road, opened from the
// main window on a simulated drive, must show and send under de_DE and fr_FR exactly what they
// do under the C locale: what a box shows when the screen opens, what typing a value and Enter
// sends to the drive, and what the box shows afterwards.
#include "app/real_screens.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"
#include "openers_fixture.h"

#include "decimal_comma.h"

#include <QLineEdit>
#include <QTest>

#include <optional>

namespace tunedeck::configurator::test {
namespace {

struct Row {
    const char* command;  // the main window's opener
    const char* screen;
    const char* box;      // typed into, then Enter
    const char* typed;
    const char* sends;    // a command the drive must have run after Enter (under every locale)
    const char* opens = nullptr;  // the box's text when the screen opens
    const char* preset = nullptr;  // "NAME=VALUE": the drive's variable the screen needs
};

const Row kRows[] = {
    {"mnuConfigureCurrentLimits", "frmCurrent", "txtICONT", "1.5", "ICONT=250"},
    {"mnuConfigureCurrentLimits", "frmCurrent", "txtILIM2", "0.75", nullptr},
    {"mnuConfigureVelocityLimits", "frmVelocity", "txtNOTCHBW", "1.5", nullptr, nullptr, "FILTMODE=3"},
    {"mnuConfigurePositionLimits", "frmPosition", "txtDECSTOP2", "1.5", nullptr, nullptr, "OPMODE=8"},
    // The scope opens at its own default rate, which its recordings then use.
    {"mnuRecord", "frmPCScope2", "txtRate", "1.5", nullptr, ".001"},
};

// What one row gives under one locale.
struct Outcome {
    std::string opened;               // the box's text when the screen opened
    std::vector<std::string> sent;    // the drive's commands after Enter
    std::string after;                // the box's text afterwards
    size_t boxes = 0;                 // message boxes shown
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Outcome& c) {
    o << "opened \"" << c.opened << "\", after \"" << c.after << "\", " << c.boxes << " boxes, sent:";
    for (const auto& s : c.sent) o << " [" << s << "]";
    return o;
}

class DecimalCommaScreensTest : public OpenersTest {
protected:
    void SetUp() override {
        OpenersTest::SetUp();
        PlugToolScreens(*w, context);
        boxes->onScriptError([](const std::string&) {});
    }

    // The row on a fresh drive: the screen opened from its menu, the value typed with keys.
    Outcome run(const Row& r) {
        if (line) line->stop();
        g.Comm1.setPortOpen(false);
        prepare(kSerialDrive, kOnLine);
        startLine();
        g.gDriveFamily = 3;  // the simulated drive's family, as the scan would have found it
        g.gScopeRate = 0;    // the scope opens as for the first time, at its own default
        if (r.preset) {
            const std::string p = r.preset;
            EXPECT_EQ(line->drive(5).preset(p.substr(0, p.find('=')), p.substr(p.find('=') + 1)), "");
        }
        Outcome out;
        const bool opened = withScreenFrom(r.command, [&](kit::Screen& s) {
            ASSERT_EQ(s.objectName().toStdString(), r.screen);
            auto* box = s.findChild<QLineEdit*>(QString::fromLatin1(r.box));
            ASSERT_TRUE(box);
            showPageOf(s, *box);
            ASSERT_TRUE(box->isVisible());
            out.opened = box->text().toStdString();
            boxes->reset();
            const size_t before = line->commands(5).size();
            testkit::typeOver(box, QString::fromLatin1(r.typed));
            QTest::keyClick(box, Qt::Key_Return);
            QTRY_VERIFY(!kit::communicationWaiting());
            const auto all = line->commands(5);
            out.sent.assign(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
            // The poll's reads are no part of what Enter sent.
            std::erase_if(out.sent, [](const std::string& c) { return c.find('=') == std::string::npos && c.rfind("RECORD", 0) != 0; });
            out.after = box->text().toStdString();
            out.boxes = shown().size();
        });
        EXPECT_TRUE(opened);
        if (!opened)
            for (const auto& b : shown()) ADD_FAILURE() << "box: " << b.title << ": " << b.text;
        return out;
    }
};

TEST_F(DecimalCommaScreensTest, EveryScreenShowsAndSendsWhatItDoesUnderTheCLocale) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(std::string(r.screen) + "." + r.box + " \"" + r.typed + "\"");
        const Outcome plain = run(r);
        if (std::string(r.screen) != "frmPCScope2") EXPECT_FALSE(plain.sent.empty()) << plain;
        EXPECT_EQ(plain.boxes, 0u) << plain;
        if (r.opens) EXPECT_EQ(plain.opened, r.opens);
        if (r.sends)
            EXPECT_NE(std::find(plain.sent.begin(), plain.sent.end(), std::string(r.sends)), plain.sent.end()) << plain;
        for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
            SCOPED_TRACE(locale);
            testing::DecimalCommaLocale comma(locale);
            ASSERT_TRUE(comma.active()) << locale << " cannot be had";
            EXPECT_EQ(run(r), plain);
        }
    }
}

} // namespace
} // namespace tunedeck::configurator::test
