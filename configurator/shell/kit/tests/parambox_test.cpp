/*
 * Follows a ParameterBox from typing through Enter to what the drive is sent and what the box then
 * shows. ScriptedDrive supplies the DriveLink and logs assignments and reads in one list, so a
 * test can check their order as well as their absence. Enter sends the text, and an error from the
 * send makes the box read the variable back. Text set from code does not count as a change, so
 * tests that skip typing call markChanged(true) when the grey state matters.
 */
#include "kit/colors.h"
#include "kit/parambox.h"
#include "platform/dialogs.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tunedeck::kit;

namespace {

// A scripted drive: records each assignment and answers as told.
struct ScriptedDrive {
    bool online = true;
    int sendErr = 0;
    int readErr = 0;
    std::string reply;
    std::vector<std::string> log;

    // The callbacks capture this, so the drive must outlive the box that holds the link. Where
    // both are locals, the drive is declared first and so destroyed last.
    DriveLink link() {
        return DriveLink{
            [this] { return online; },
            [this](const std::string& name, const std::string& value) {
                // Logged before the error is returned, so a refused assignment appears too.
                log.push_back(name + "=" + value);
                return sendErr;
            },
            [this](const std::string& name, std::string& value) {
                log.push_back("?" + name);
                // A failed read leaves the caller's value untouched.
                if (readErr == 0) value = reply;
                return readErr;
            },
            {},
            // The text variables of this drive; the communication layer knows the real ones.
            [](const std::string& name) { return name == "SINPARAM" || name == "sinparam" || name == "MOTOR" || name == "VF"; }};
    }
};

} // namespace

TEST(ParameterBox, TypingGreysAndEnterSends) {
    ScriptedDrive drive;
    ParameterBox txt("ILIM");
    txt.setLink(drive.link());
    txt.setText("100");
    EXPECT_FALSE(txt.isChanged());
    txt.show();
    txt.setFocus();
    // Typing then replaces the 100; otherwise the digits would be added to it.
    txt.selectAll();
    QTest::keyClicks(&txt, "250");
    EXPECT_EQ(txt.text(), "250");
    EXPECT_TRUE(txt.isChanged());
    EXPECT_EQ(foreColor(txt), kLightGrey);
    EXPECT_TRUE(drive.log.empty()) << "typing sends nothing";
    QTest::keyClick(&txt, Qt::Key_Return);
    EXPECT_EQ(drive.log, (std::vector<std::string>{"ILIM=250"}));
    EXPECT_FALSE(txt.isChanged());
    EXPECT_EQ(foreColor(txt), kBlack);
    EXPECT_EQ(txt.text(), "250") << "Enter is swallowed, not typed";
}

TEST(ParameterBox, CaretKeysDoNotGrey) {
    ParameterBox txt("VLIM");
    txt.setText("12");
    txt.show();
    txt.setFocus();
    QTest::keyClick(&txt, Qt::Key_Left);
    QTest::keyClick(&txt, Qt::Key_Home);
    EXPECT_FALSE(txt.isChanged());
    // Home left the caret at the start, so Backspace deletes nothing and the text stays "12". The
    // box still counts as changed: the mark follows the key, not a comparison of texts.
    QTest::keyClick(&txt, Qt::Key_Backspace);
    EXPECT_TRUE(txt.isChanged());
}

TEST(ParameterBox, RefusedValueIsReadBack) {
    // The rows cover an accepted value, a refused one read back in either form, and a refused one
    // whose read fails too. Numeric keeps the leading number in its shortest form, so " 3000.000
    // rpm" shows as 3000, and text without a number shows as 0. When the read fails, the typed
    // text stays and remains grey.
    struct Case {
        const char* typed;
        int sendErr;
        int readErr;
        const char* reply;
        ReadBack form;
        const char* shown;
        bool grey;
        std::vector<std::string> log;
    } cases[] = {
        {"5000", 0, 0, "", ReadBack::AsRead, "5000", false, {"VLIM=5000"}},
        {"5000", 2, 0, " 3000.000", ReadBack::AsRead, " 3000.000", false, {"VLIM=5000", "?VLIM"}},
        {"5000", 2, 0, " 3000.000 rpm", ReadBack::Numeric, "3000", false, {"VLIM=5000", "?VLIM"}},
        {"5000", 2, 0, "  12.50", ReadBack::Numeric, "12.5", false, {"VLIM=5000", "?VLIM"}},
        {"5000", 2, 0, "ERROR", ReadBack::Numeric, "0", false, {"VLIM=5000", "?VLIM"}},
        {"5000", 2, 3, "", ReadBack::AsRead, "5000", true, {"VLIM=5000", "?VLIM"}},
    };
    for (const auto& c : cases) {
        ScriptedDrive drive;
        drive.sendErr = c.sendErr;
        drive.readErr = c.readErr;
        drive.reply = c.reply;
        ParameterBox txt("VLIM");
        txt.setLink(drive.link());
        txt.setReadBack(c.form);
        txt.setText(c.typed);
        // Without this the box would start unchanged, and the rows expecting no grey would pass
        // whatever Enter did.
        txt.markChanged(true);
        txt.pressEnter();
        EXPECT_EQ(txt.text().toStdString(), c.shown) << c.reply;
        EXPECT_EQ(txt.isChanged(), c.grey) << c.reply;
        EXPECT_EQ(drive.log, c.log) << c.reply;
    }
}

// A box holds a number unless its variable holds text, whatever form it is read back in: a
// typo or an empty box is not sent (a drive would be asked to judge "3x0", and behind a
// controller it would become its leading number or 0); the box says so and the text stays
// grey for correcting. A valid number is sent as typed. A box of a text variable sends what
// was typed.
TEST(ParameterBox, ABoxOfANumberSendsOnlyANumber) {
    // Message boxes are recorded by this provider instead of opening, so the test can count them
    // and read their texts.
    auto script = std::make_shared<tunedeck::dialogs::ScriptedProvider>();
    tunedeck::dialogs::ScopedProvider provider(script);
    QWidget screen;
    // The message takes its title from the window the box sits in.
    screen.setWindowTitle("Velocity Loop");
    for (ReadBack form : {ReadBack::AsRead, ReadBack::Numeric}) {
        // A comma is no decimal point here, and a space inside the number spoils it.
        for (const char* typed : {"3x0", "", "abc", "1,5", "5 5"}) {
            SCOPED_TRACE(std::string(typed) + (form == ReadBack::Numeric ? " numeric" : " as read"));
            // Forgets the previous case's message, so the count of one below belongs to this case.
            script->reset();
            ScriptedDrive drive;
            auto* txt = new ParameterBox("DECSTOP", &screen);
            txt->setLink(drive.link());
            txt->setReadBack(form);
            screen.show();
            txt->setFocus();
            txt->setText("");
            QTest::keyClicks(txt, typed);
            QTest::keyClick(txt, Qt::Key_Return);
            EXPECT_TRUE(drive.log.empty());
            // Holds for the empty case as well, where no character was typed: the refusal itself
            // marks the box.
            EXPECT_TRUE(txt->isChanged());
            EXPECT_EQ(txt->text().toStdString(), typed);
            EXPECT_EQ(txt->selectedText().toStdString(), typed) << "selected for correcting";
            const auto boxes = script->requestsOf<tunedeck::dialogs::MessageBoxRequest>();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "DECSTOP must be a number.");
            EXPECT_EQ(boxes[0].title, "Velocity Loop");
            // The parent would keep the box until the end of the test, while the drive its link
            // points into ends with this pass of the loop.
            delete txt;
        }
    }
    // Numbers may have blanks around them, an exponent or a sign. The last four variables are ones
    // the link reports as text, so even an empty string is sent.
    struct Case {
        const char* variable;
        const char* typed;
    } sent[] = {{"DECSTOP", " 2500 "}, {"VLIM", "1e3"}, {"VLIM", "-0"}, {"VLIM", "99999999"},
                {"SINPARAM", "3x0"}, {"sinparam", ""}, {"MOTOR", "\"LAB MOTOR 2"}, {"VF", "14262,282,-135,4,550,5580,7"}};
    for (const auto& c : sent) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.typed);
        script->reset();
        ScriptedDrive drive;
        ParameterBox txt(c.variable);
        txt.setLink(drive.link());
        txt.setText(c.typed);
        txt.markChanged(true);
        txt.pressEnter();
        // Compares the exact text: " 2500 " is logged as "DECSTOP= 2500 ", blanks included.
        EXPECT_EQ(drive.log, (std::vector<std::string>{std::string(c.variable) + "=" + c.typed}));
        EXPECT_FALSE(txt.isChanged());
        EXPECT_TRUE(script->requestsOf<tunedeck::dialogs::MessageBoxRequest>().empty());
    }
}

TEST(ParameterBox, OffLineSendsNothingAndTurnsBlack) {
    ScriptedDrive drive;
    drive.online = false;
    ParameterBox txt("KP");
    txt.setLink(drive.link());
    txt.setText("7");
    txt.markChanged(true);
    txt.pressEnter();
    // The empty log also rules out a read.
    EXPECT_TRUE(drive.log.empty());
    EXPECT_FALSE(txt.isChanged());
}

TEST(ParameterBox, DefaultButtonSetsTheTextAndActsAsEnter) {
    ScriptedDrive drive;
    ParameterBox txt("UVTIME");
    txt.setLink(drive.link());
    txt.setText("99");
    QPushButton pbtDefault("Default");
    QObject::connect(&pbtDefault, &QPushButton::clicked, [&] { txt.applyDefault("25"); });
    // click() emits the signal without the button being shown.
    pbtDefault.click();
    EXPECT_EQ(txt.text(), "25");
    EXPECT_EQ(drive.log, (std::vector<std::string>{"UVTIME=25"}));
}

TEST(ParameterBox, OwnEnterHandlingReplacesTheStandardOne) {
    ScriptedDrive drive;
    ParameterBox txt("GV");
    txt.setLink(drive.link());
    txt.Enter = [&] {
        txt.setText("10"); // a box that clamps before it sends
        txt.sendValue();
    };
    txt.setText("900");
    txt.applyDefault("500");
    // applyDefault puts 500 in the box and runs the handler, which overwrites it with 10. The
    // single log entry shows that the standard handling did not send as well.
    EXPECT_EQ(drive.log, (std::vector<std::string>{"GV=10"}));
}

TEST(ParameterBox, TextCrossesTheLinkAsWindows1252) {
    ScriptedDrive drive;
    // The refusal forces a read back, so one Enter tests the conversion in both directions.
    drive.sendErr = 1;
    // The literal is split because C is a hex digit and would otherwise be taken into the escape.
    drive.reply = "\xB0" "C"; // degree sign in Windows-1252
    ParameterBox txt("MOTOR"); // a text variable
    txt.setLink(drive.link());
    txt.setText(QString::fromUtf8("\xC2\xB5m")); // micro sign
    txt.pressEnter();
    // The micro sign goes out as one byte, not as the two it has in UTF-8.
    EXPECT_EQ(drive.log[0], "MOTOR=\xB5m");
    EXPECT_EQ(txt.text(), QString::fromUtf8("\xC2\xB0" "C"));
}
