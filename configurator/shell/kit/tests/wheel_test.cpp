// The wheel over the controls that stand for a value: a form whose content scrolls (as a
// window fitted into a small screen has it) holds each kind of them, and the wheel turned
// over each, unfocused, must leave it and its handler alone and scroll the content; one the
// user clicked or tabbed to takes it.
#include "kit/controls.h"
#include "kit/updown.h"
#include "kit/wheel.h"
#include "testkit/wheel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDial>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tunedeck::kit;
using tunedeck::testkit::underPointer;
using tunedeck::testkit::wheel;

namespace {

// A form: a text box first (where the focus goes as it opens), then a scrolling content: a
// list and a text that scroll themselves, every kind of control the wheel could move, and
// room enough below them for the content to scroll; beside the content a scroll bar of its own.
struct Form {
    QDialog window;
    QLineEdit* text = new QLineEdit;
    QScrollArea* area = new QScrollArea;
    ComboBox* combo = new ComboBox;
    ComboBox* editable = new ComboBox;
    ScrollBar* bar = new ScrollBar(Qt::Horizontal);
    ScrollBar* barBeside = new ScrollBar(Qt::Vertical);
    QSlider* slider = new QSlider(Qt::Horizontal);
    QDial* dial = new QDial;
    QSpinBox* spin = new QSpinBox;
    QLineEdit* buddy = new QLineEdit;
    UpDown* upDown = new UpDown;
    ListBox* list = new ListBox;
    QPlainTextEdit* notes = new QPlainTextEdit;
    QLabel* label = new QLabel(QStringLiteral("Gain"));

    // Handler runs per control.
    std::map<QWidget*, int> runs;

    Form() {
        window.setObjectName("form");
        auto* content = new QWidget;
        auto* v = new QVBoxLayout(content);
        for (auto* c : {combo, editable}) {
            for (int i = 0; i < 8; ++i) c->addEntry(QStringLiteral("Entry %1").arg(i), i);
            c->setListIndex(3);
        }
        editable->setEditable(true);
        bar->setVbRange(0, 1000);
        bar->setVbValue(500);
        barBeside->setVbRange(0, 1000);
        barBeside->setVbValue(500);
        slider->setRange(0, 100);
        slider->setValue(50);
        dial->setRange(0, 100);
        dial->setValue(50);
        spin->setRange(0, 100);
        spin->setValue(50);
        upDown->setBuddy(buddy);
        upDown->setRange(0, 100);
        upDown->setValue(50);
        for (int i = 0; i < 40; ++i) list->addEntry(QStringLiteral("Line %1").arg(i), i);
        list->setFixedHeight(80);
        notes->setPlainText(QString("note\n").repeated(40));
        notes->setFixedHeight(80);
        notes->setTabChangesFocus(true);
        auto* spinRow = new QHBoxLayout;
        spinRow->addWidget(buddy);
        spinRow->addWidget(upDown);
        v->addWidget(list);
        v->addWidget(notes);
        v->addWidget(label);
        v->addWidget(combo);
        v->addWidget(editable);
        v->addWidget(bar);
        v->addWidget(slider);
        v->addWidget(dial);
        v->addWidget(spin);
        v->addLayout(spinRow);
        v->addSpacing(900);
        area->setWidget(content);
        area->setWidgetResizable(true);
        auto* h = new QHBoxLayout;
        h->addWidget(area);
        h->addWidget(barBeside);
        auto* outer = new QVBoxLayout(&window);
        outer->addWidget(text);
        outer->addLayout(h);
        window.resize(320, 400);

        combo->Click = [this] { ++runs[combo]; };
        editable->Click = [this] { ++runs[editable]; };
        bar->Change = [this] { ++runs[bar]; };
        barBeside->Change = [this] { ++runs[barBeside]; };
        QObject::connect(slider, &QSlider::valueChanged, [this] { ++runs[slider]; });
        QObject::connect(dial, &QDial::valueChanged, [this] { ++runs[dial]; });
        QObject::connect(spin, &QSpinBox::valueChanged, [this] { ++runs[spin]; });
        upDown->Change = [this] { ++runs[upDown]; };
    }

    void show() {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    int vertical() const { return area->verticalScrollBar()->value(); }
};

// What each control shows as its value.
QString valueOf(QWidget* w) {
    if (auto* c = qobject_cast<QComboBox*>(w)) return QString::number(c->currentIndex()) + c->currentText();
    if (auto* s = qobject_cast<QAbstractSlider*>(w)) return QString::number(s->value());
    if (auto* s = qobject_cast<QSpinBox*>(w)) return QString::number(s->value());
    if (auto* u = qobject_cast<UpDown*>(w)) return QString::number(u->value()) + u->buddy()->text();
    return {};
}

class WheelTest : public ::testing::Test {
protected:
    std::unique_ptr<Form> form = std::make_unique<Form>();
};

// No control of the form takes the focus from the wheel.
TEST_F(WheelTest, NoFocusPolicyTakesTheWheel) {
    form->show();
    for (QWidget* w : form->window.findChildren<QWidget*>())
        EXPECT_NE(w->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus) << w->metaObject()->className();
    // A click still gives the list its focus.
    EXPECT_EQ(form->combo->focusPolicy(), Qt::StrongFocus);
}

// Over each control that stands for a value, with the focus where the window put it as it
// opened: the content scrolls down three notches and up three, the control keeps its value,
// its handler never runs and the focus stays where it was.
TEST_F(WheelTest, OverAnUnfocusedControlTheContentScrolls) {
    form->show();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(focus, form->text);
    const std::vector<QWidget*> inside = {form->combo, form->editable, form->bar,   form->slider,
                                          form->dial,  form->spin,     form->upDown, form->label};
    for (QWidget* c : inside) {
        SCOPED_TRACE(c->metaObject()->className());
        form->area->verticalScrollBar()->setValue(0);
        form->area->ensureWidgetVisible(c, 0, 0);
        const int top = form->vertical();
        const QString before = valueOf(c);
        // The pointer stays where it is; the content moves under it.
        QWidget* view = form->area->viewport();
        const QPoint pointer = c->mapTo(view, c->rect().center());
        for (int notch = 0; notch < 3; ++notch) {
            const int was = form->vertical();
            wheel(*view, -1, pointer);
            EXPECT_GT(form->vertical(), was) << "notch " << notch;
        }
        for (int notch = 0; notch < 3; ++notch) wheel(*view, 1, pointer);
        EXPECT_EQ(form->vertical(), top);
        EXPECT_EQ(valueOf(c), before);
        EXPECT_EQ(form->runs[c], 0);
        EXPECT_EQ(QApplication::focusWidget(), focus);
    }
    // Each of the others was under the pointer at some notch on its way: none moved either.
    for (auto& [w, runs] : form->runs) EXPECT_EQ(runs, 0) << w->metaObject()->className();
}

// The pointer right over each control (so the control itself is the first to get the wheel):
// it is passed on all the same.
TEST_F(WheelTest, TheControlUnderThePointerPassesTheWheelOn) {
    form->show();
    for (QWidget* c : std::initializer_list<QWidget*>{form->combo, form->editable, form->bar, form->slider, form->dial,
                                                      form->spin, form->upDown}) {
        SCOPED_TRACE(c->metaObject()->className());
        form->area->verticalScrollBar()->setValue(0);
        form->area->ensureWidgetVisible(c, 0, 0);
        QWidget* under = underPointer(*c);
        ASSERT_TRUE(under == c || c->isAncestorOf(under));
        const int was = form->vertical();
        const QString before = valueOf(c);
        wheel(*c, -1);
        EXPECT_GT(form->vertical(), was);
        EXPECT_EQ(valueOf(c), before);
        EXPECT_EQ(form->runs[c], 0);
    }
}

// A scroll bar of its own beside the content: the wheel over it moves nothing (nothing scrolls
// beneath it). The list and the text scroll themselves, and the content once they are at
// their end.
TEST_F(WheelTest, AValueBarBesideTheContentAndListsThatScrollThemselves) {
    form->show();
    const int content = form->vertical();
    wheel(*form->barBeside, -3);
    EXPECT_EQ(form->barBeside->vbValue(), 500);
    EXPECT_EQ(form->runs[form->barBeside], 0);
    EXPECT_EQ(form->vertical(), content);

    for (QAbstractScrollArea* own : std::initializer_list<QAbstractScrollArea*>{form->list, form->notes}) {
        SCOPED_TRACE(own->metaObject()->className());
        form->area->verticalScrollBar()->setValue(0);
        form->area->ensureWidgetVisible(own, 0, 0);
        own->verticalScrollBar()->setValue(0);
        const int outer = form->vertical();
        wheel(*own->viewport(), -1);
        EXPECT_GT(own->verticalScrollBar()->value(), 0);
        EXPECT_EQ(form->vertical(), outer);
        own->verticalScrollBar()->setValue(own->verticalScrollBar()->maximum());
        wheel(*own->viewport(), -1);
        EXPECT_GT(form->vertical(), outer);
    }
    EXPECT_EQ(form->list->currentRow(), -1);
}

// The user's choice: a list clicked (its drop-down opened and closed again with Escape), or
// reached with Tab, takes the wheel, one entry a notch, and runs its handler each time.
TEST_F(WheelTest, AListTheUserGaveTheFocusTakesTheWheel) {
    form->show();
    {
        SCOPED_TRACE("clicked");
        QTest::mouseClick(form->combo, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->combo->view()->isVisible(); }));
        QTest::keyClick(form->combo->view(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->combo->view()->isVisible(); }));
        ASSERT_TRUE(form->combo->hasFocus());
        EXPECT_TRUE(takesWheel(*form->combo));
        const int content = form->vertical();
        wheel(*form->combo, -2);
        EXPECT_EQ(form->combo->currentIndex(), 5);
        EXPECT_EQ(form->runs[form->combo], 2);
        EXPECT_EQ(form->vertical(), content);
    }
    {
        SCOPED_TRACE("Tab");
        form->text->setFocus(Qt::OtherFocusReason);
        // Through the list and the text above it.
        for (int i = 0; i < 6 && !form->combo->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(form->combo->hasFocus());
        wheel(*form->combo, 1);
        EXPECT_EQ(form->combo->currentIndex(), 4);
        EXPECT_EQ(form->runs[form->combo], 3);
    }
}

// Focus the program gave (from code, or to the first control as the window opened) is no
// user's choice: the list passes the wheel on. Nor is a user's choice kept past the window's
// closing.
TEST_F(WheelTest, FocusTheProgramGaveIsNoChoice) {
    form->combo->setFocus();
    form->show();
    ASSERT_TRUE(form->combo->hasFocus());
    EXPECT_FALSE(takesWheel(*form->combo));
    wheel(*form->combo, -1);
    EXPECT_EQ(form->combo->currentIndex(), 3);

    QTest::mouseClick(form->combo, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->combo->view()->isVisible(); }));
    QTest::keyClick(form->combo->view(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->combo->view()->isVisible(); }));
    EXPECT_TRUE(takesWheel(*form->combo));
    // Moved away by code and back.
    form->text->setFocus();
    form->combo->setFocus();
    EXPECT_FALSE(takesWheel(*form->combo));

    QTest::mouseClick(form->combo, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->combo->view()->isVisible(); }));
    QTest::keyClick(form->combo->view(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->combo->view()->isVisible(); }));
    ASSERT_TRUE(takesWheel(*form->combo));
    form->window.hide();
    form->show();
    EXPECT_FALSE(takesWheel(*form->combo));
    wheel(*form->combo, -1);
    EXPECT_EQ(form->combo->currentIndex(), 3);
    EXPECT_EQ(form->runs[form->combo], 0);
}

// A click on an editable list's text gives the focus to that text: the list takes the wheel.
TEST_F(WheelTest, AnEditableListClickedInItsText) {
    form->show();
    form->area->ensureWidgetVisible(form->editable, 0, 0);
    QTest::mouseClick(form->editable->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(form->editable->hasFocus());
    wheel(*form->editable->lineEdit(), -1);
    EXPECT_EQ(form->editable->currentIndex(), 4);
    EXPECT_EQ(form->runs[form->editable], 1);
}

// A policy that takes the wheel, set after the control was first shown, is kept from the
// wheel before the wheel reaches it.
TEST_F(WheelTest, APolicySetLaterIsKeptFromTheWheel) {
    form->show();
    form->combo->setFocusPolicy(Qt::WheelFocus);
    QWidget* focus = QApplication::focusWidget();
    wheel(*form->combo, -1);
    EXPECT_EQ(QApplication::focusWidget(), focus);
    EXPECT_EQ(form->combo->currentIndex(), 3);
    EXPECT_EQ(form->combo->focusPolicy(), Qt::StrongFocus);
}

} // namespace

namespace {

// A scroll bar of its own takes no focus from a click (no scroll bar of the toolkit does): its
// arrows and its track move it, the wheel never does. A slider clicked takes the focus and the
// wheel then.
TEST_F(WheelTest, AClickedBarStaysUnfocusedAClickedSliderTakesTheWheel) {
    form->show();
    QTest::mouseClick(form->bar, Qt::LeftButton, {}, QPoint(form->bar->width() - 5, form->bar->height() / 2));
    EXPECT_FALSE(form->bar->hasFocus());
    const int value = form->bar->vbValue();
    EXPECT_NE(value, 500) << "the click on its arrow moved it";
    wheel(*form->bar, 1);
    EXPECT_EQ(form->bar->vbValue(), value);

    form->area->ensureWidgetVisible(form->slider, 0, 0);
    QTest::mouseClick(form->slider, Qt::LeftButton, {}, QPoint(2, form->slider->height() / 2));
    ASSERT_TRUE(form->slider->hasFocus());
    const int at = form->slider->value();
    const int content = form->vertical();
    wheel(*form->slider, 1);
    EXPECT_NE(form->slider->value(), at);
    EXPECT_EQ(form->vertical(), content);
}

} // namespace

namespace {

// A display that takes every wheel and keeps the mouse's input from its parents, as a plot
// does.
class Plot : public QWidget {
public:
    Plot() {
        setAttribute(Qt::WA_NoMousePropagation);
        setMinimumHeight(60);
    }
    int wheels = 0;

protected:
    void wheelEvent(QWheelEvent* e) override {
        ++wheels;
        e->accept();
    }
};

// Marked to pass the wheel on, it gets none and the content under it scrolls.
TEST(WheelDisplay, APlotThatPassesTheWheelOnLetsTheContentScroll) {
    QScrollArea area;
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    auto* plot = new Plot;
    v->addWidget(plot);
    v->addSpacing(900);
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.resize(300, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    wheel(*plot, -1);
    EXPECT_EQ(plot->wheels, 1);
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
    passWheelOn(*plot);
    wheel(*plot, -1);
    EXPECT_EQ(plot->wheels, 1);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
}

} // namespace
