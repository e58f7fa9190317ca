// Boxes of the tuning panel that hold no number, typed and clicked as a person does, against
// the simulated serial drive: nothing reaches the drive, the motor stays at rest, and a box
// names the field while its text stays selected for correcting. The same clicks with numbers
// do reach the drive, so the fixture would see a motion that slipped through.
#include "serial_screen.h"

#include <QApplication>
#include <QtTest/QTest>

namespace tunedeck::configurator::test {
namespace {

class TypedNumbersTest : public SetupMotionTest {
protected:
    // Page `p` shown as a user sees it.
    void showPage(int p) {
        screen->tbpRecord->selectPage(p);
        screen->show();
    }
    // Clears the box and types `text` key by key.
    static void type(QLineEdit* box, const QString& text) {
        QTest::keyClick(box, Qt::Key_End);
        for (qsizetype n = box->text().size(); n > 0; --n) QTest::keyClick(box, Qt::Key_Backspace);
        if (!text.isEmpty()) QTest::keyClicks(box, text);
        ASSERT_EQ(box->text(), text);
    }
    static void click(QWidget* w) {
        ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // The one box shown since the last reset says that `field` must be a number, and the
    // box keeps `typed`, selected, with the focus.
    void expectRefused(QLineEdit* box, const std::string& field, const QString& typed) {
        ASSERT_EQ(boxes().size(), 1u) << field;
        EXPECT_EQ(boxes()[0].text, field + " must be a number.");
        // The caption of the screen the panel stands in, as every refusal of a typed number.
        EXPECT_EQ(boxes()[0].title, box->window()->windowTitle().toStdString());
        EXPECT_EQ(boxes()[0].icon, dialogs::Icon::Exclamation);
        EXPECT_EQ(boxes()[0].buttons, dialogs::Buttons::OK);
        EXPECT_EQ(box->text(), typed);
        EXPECT_EQ(box->selectedText(), typed);
        EXPECT_EQ(box->window()->focusWidget(), box);
    }
    // The motor after a while: at rest, where it was, with no current.
    void expectAtRest(double position) {
        model().advance(0.5);
        EXPECT_EQ(model().velocityRpm(), 0);
        EXPECT_EQ(model().currentAmps(), 0);
        EXPECT_EQ(model().positionCounts(), position);
    }
};

// The jog time above all: empty or garbled it used to go as 0, a jog without end.
TEST_F(TypedNumbersTest, TestMotionWithABoxThatHoldsNoNumberSendsNothingAndTheMotorStays) {
    open();
    showPage(1);
    const struct {
        int type;  // 0 torque, 1 jog, 2 step
        QLineEdit* box;
        const char* typed;
        QWidget* button;
        std::string field;
    } cases[] = {
        {1, panel->txtJTime, "", panel->pbtJogPlus, "Jog Time"},
        {1, panel->txtJTime, "3x0", panel->pbtJogMinus, "Jog Time"},
        {1, panel->txtJTime, "abc", panel->pbtJogPlus, "Jog Time"},
        {1, panel->txtJog, "1,5", panel->pbtJogPlus, "Jog Speed"},
        {0, panel->txtTorque, "3x0", panel->pbtTorquePlus, "Drive Torque"},
        {0, panel->txtTorque, "", panel->pbtTorqueMinus, "Drive Torque"},
        {2, panel->txtT2, "abc", panel->pbtStep, "Time 2"},
        {2, panel->txtV1, "3x0", panel->pbtStep, "Velocity 1"},
        // The Move button beside the pages carries the chosen test motion.
        {1, panel->txtJTime, "", screen->pbtManualMove, "Jog Time"},
        {0, panel->txtTorque, "50x", screen->pbtManualMove, "Drive Torque"},
        {2, panel->txtT1, "", screen->pbtManualMove, "Time 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + " \"" + c.typed + "\" " + c.button->objectName().toStdString());
        click(&panel->optCommandType(c.type));
        const QString before = c.box->text();
        const bool latched[] = {panel->pbtJogPlus->value(), panel->pbtJogMinus->value(),
                                panel->pbtJogStop->value(), panel->pbtTorquePlus->value(),
                                panel->pbtTorqueMinus->value(), panel->pbtTorqueStop->value()};
        const double position = model().positionCounts();
        type(c.box, c.typed);
        clearCommands();
        script->reset();
        click(c.button);
        EXPECT_TRUE(commands().empty()) << commands()[0];
        expectRefused(c.box, c.field, c.typed);
        expectAtRest(position);
        const bool after[] = {panel->pbtJogPlus->value(), panel->pbtJogMinus->value(),
                              panel->pbtJogStop->value(), panel->pbtTorquePlus->value(),
                              panel->pbtTorqueMinus->value(), panel->pbtTorqueStop->value()};
        EXPECT_TRUE(std::equal(std::begin(latched), std::end(latched), std::begin(after)));
        EXPECT_EQ(panel->BuildMotionCommand(), "") << "the scope's record run sends nothing either";
        type(c.box, before);
    }
    EXPECT_EQ(screen->mSuppressEvents, 0);

    // The same jog with a time that is a number runs, and the motor turns.
    click(&panel->optCommandType(1));
    type(panel->txtJTime, "500");
    clearCommands();
    script->reset();
    click(panel->pbtJogPlus);
    EXPECT_EQ(commands(), Lines{"J 100 500"});
    EXPECT_TRUE(boxes().empty());
    model().advance(0.2);
    EXPECT_GT(model().velocityRpm(), 0);
}

// Enter in a slider's box only tidies the text and the bar: a text that is no number stays
// as typed and the bar, with the program-wide value it keeps, stays where it was.
TEST_F(TypedNumbersTest, EnterInASliderBoxLeavesATextThatIsNoNumber) {
    open();
    showPage(1);
    click(&panel->optCommandType(1));
    clearCommands();
    const struct {
        QLineEdit* box;
        kit::ScrollBar* bar;
        const char* typed;
        std::string field;
    } cases[] = {
        {panel->txtJTime, panel->hsbJTime, "3x0", "Jog Time"},
        {panel->txtJTime, panel->hsbJTime, "", "Jog Time"},
        {panel->txtJog, panel->hsbJog, "abc", "Jog Speed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + " \"" + c.typed + "\"");
        const int value = c.bar->vbValue();
        const int16_t kept[] = {g.gJogTime, g.gJogSpeed};
        type(c.box, c.typed);
        script->reset();
        QTest::keyClick(c.box, Qt::Key_Return);
        expectRefused(c.box, c.field, c.typed);
        EXPECT_EQ(c.bar->vbValue(), value);
        EXPECT_EQ(g.gJogTime, kept[0]);
        EXPECT_EQ(g.gJogSpeed, kept[1]);
    }
    // A number is still held to the bar.
    type(panel->txtJTime, "40000");
    script->reset();
    QTest::keyClick(panel->txtJTime, Qt::Key_Return);
    EXPECT_EQ(panel->txtJTime->text(), "32767");
    EXPECT_EQ(g.gJogTime, 32767);
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(commands().empty());
}

// The Change Direction button negates a number only; the counts' Enter keeps only numbers.
TEST_F(TypedNumbersTest, ChangeDirectionLeavesATextThatIsNoNumber) {
    open();
    showPage(1);
    click(&panel->optCommandType(3));
    click(&panel->optMoveType2(1));
    clearCommands();
    for (const char* typed : {"3x0", "abc", ""}) {
        SCOPED_TRACE(typed);
        type(panel->txtCounts, typed);
        script->reset();
        click(panel->pbtChangeDir);
        expectRefused(panel->txtCounts, "Distance", typed);
        script->reset();
        QTest::keyClick(panel->txtCounts, Qt::Key_Return);
        expectRefused(panel->txtCounts, "Distance", typed);
        EXPECT_EQ(g.gMoveCounts, 4096);
    }
    type(panel->txtCounts, "1000");
    script->reset();
    click(panel->pbtChangeDir);
    EXPECT_EQ(panel->txtCounts->text(), "-1000");
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(commands().empty());
}

// A filter box's Enter sends at once: a text that is no number used to become the minimum.
TEST_F(TypedNumbersTest, FilterBoxThatHoldsNoNumberSendsNothing) {
    preset("FILTMODE", "2");
    preset("LPFHZ1", "500");
    preset("LPFHZ2", "300");
    open();
    showPage(4);
    ASSERT_TRUE(panel->txtLPFHZ2->isEnabled());
    const struct {
        QLineEdit* box;
        kit::ScrollBar* bar;
        const char* variable;
        const char* typed;
        std::string field;
    } cases[] = {
        {panel->txtLPFHZ1, panel->hsbLPFHZ1, "LPFHZ1", "3x0", "First Low Pass Filter"},
        {panel->txtLPFHZ1, panel->hsbLPFHZ1, "LPFHZ1", "", "First Low Pass Filter"},
        {panel->txtLPFHZ2, panel->hsbLPFHZ2, "LPFHZ2", "abc", "Second Low Pass Filter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + " \"" + c.typed + "\"");
        const int value = c.bar->vbValue();
        const double onDrive = *model().number(c.variable);
        type(c.box, c.typed);
        clearCommands();
        script->reset();
        QTest::keyClick(c.box, Qt::Key_Return);
        EXPECT_TRUE(commands().empty()) << commands()[0];
        expectRefused(c.box, c.field, c.typed);
        EXPECT_EQ(c.bar->vbValue(), value);
        EXPECT_EQ(*model().number(c.variable), onDrive);
    }
    // A number goes as before, brought to its grid.
    type(panel->txtLPFHZ1, "539");
    clearCommands();
    script->reset();
    QTest::keyClick(panel->txtLPFHZ1, Qt::Key_Return);
    EXPECT_EQ(commands(), Lines{"LPFHZ1=520"});
    EXPECT_EQ(*model().number("LPFHZ1"), 520);
    EXPECT_TRUE(boxes().empty());
}

// A bandwidth or speed that is no number starts no tune: the drive is not even asked whether
// it is enabled, so no question comes either (an unscripted question fails the test).
TEST_F(TypedNumbersTest, AutoTuneWithABoxThatHoldsNoNumberTunesNothing) {
    open();
    showPage(5);
    const struct {
        const char *bw, *speed;
        QLineEdit* refused;
        std::string field;
    } cases[] = {
        {"3x0", "500", panel->txtTuneBW, "Tune Bandwidth"},
        {"", "500", panel->txtTuneBW, "Tune Bandwidth"},
        {"40", "abc", panel->txtTuneSpeed, "Tune Speed"},
        {"40", "", panel->txtTuneSpeed, "Tune Speed"},
    };
    for (bool enabled : {true, false}) {
        int16_t err = 0;
        CommLibrary::SendCommand(enabled ? "EN" : "DIS", err, 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.field + " \"" + (c.refused == panel->txtTuneBW ? c.bw : c.speed) + "\"");
            type(panel->txtTuneBW, c.bw);
            type(panel->txtTuneSpeed, c.speed);
            const double bw = *model().number("TUNEBW");
            clearCommands();
            script->reset();
            click(panel->pbtAutoTune);
            EXPECT_TRUE(commands().empty()) << commands()[0];
            expectRefused(c.refused, c.field, QString::fromLatin1(c.refused == panel->txtTuneBW ? c.bw : c.speed));
            EXPECT_EQ(*model().number("TUNEBW"), bw);
            EXPECT_EQ(screen->tbpRecord->activePage(), 5);
            expectAtRest(model().positionCounts());
        }
    }
    // With numbers the tune runs as before.
    int16_t err = 0;
    CommLibrary::SendCommand("EN", err, 0);
    type(panel->txtTuneBW, "40");
    type(panel->txtTuneSpeed, "500");
    clearCommands();
    script->reset();
    click(panel->pbtAutoTune);
    const Lines sent = commands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1], "TUNE 40 0 500");
    EXPECT_EQ(*model().number("TUNEBW"), 40);
    EXPECT_TRUE(boxes().empty());
}

} // namespace
} // namespace tunedeck::configurator::test
