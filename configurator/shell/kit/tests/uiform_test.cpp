// Forms from .ui files: control-array names given back after uic, arrays gathered by index,
// a missing control reported by name; and texts measured against the controls that show them.
#include "kit/uiform.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tunedeck::kit {
namespace {

// A form as setupUi leaves it: members of arrays under the names uic made of them.
struct UicForm {
    QWidget form;
    UicForm() {
        form.setObjectName(QStringLiteral("frmSample"));
        auto* l = new QVBoxLayout(&form);
        for (const char* n : {"optMode_0_", "optMode_2_", "txtValue_0_", "txtValue_1_", "cmdOK", "lbl_3_name"}) {
            QWidget* w = QString::fromLatin1(n).startsWith(QLatin1String("opt")) ? static_cast<QWidget*>(new OptionButton(&form))
                                                                                  : new QLineEdit(&form);
            w->setObjectName(QString::fromLatin1(n));
            l->addWidget(w);
        }
        auto* item = new QAction(&form);
        item->setObjectName(QStringLiteral("mnuRecent_12_"));
        form.addAction(item);
    }
};

TEST(UiForm, ArrayNamesComeBackAndArraysGatherByIndex) {
    UicForm f;
    restoreArrayNames(f.form);
    QStringList names;
    for (QObject* o : f.form.findChildren<QObject*>())
        if (!o->objectName().isEmpty() && o != f.form.layout()) names << o->objectName();
    names.sort();
    EXPECT_EQ(names, (QStringList{"cmdOK", "lbl_3_name", "mnuRecent(12)", "optMode(0)", "optMode(2)",
                                  "txtValue(0)", "txtValue(1)"}));

    ControlArray<OptionButton> optMode;
    int clicked = -1;
    optMode.Click = [&](int index) { clicked = index; };
    bindArray(f.form, QStringLiteral("optMode"), optMode);
    EXPECT_EQ(optMode.indexes(), (std::vector<int>{0, 2}));  // gaps kept
    optMode(2).setValue(true);
    EXPECT_EQ(clicked, 2);  // the array's handler, with the member's index

    std::array<QLineEdit*, 2> txtValue{};
    bindArray(f.form, QStringLiteral("txtValue"), txtValue);
    EXPECT_EQ(txtValue[1]->objectName(), "txtValue(1)");
    EXPECT_EQ(formControl<QAction>(f.form, arrayName(QStringLiteral("mnuRecent"), 12))->objectName(), "mnuRecent(12)");

    // What the form lacks is a fault of the form, named.
    std::array<QLineEdit*, 3> tooMany{};
    EXPECT_THROW(bindArray(f.form, QStringLiteral("txtValue"), tooMany), std::logic_error);
    ControlArray<OptionButton> none;
    EXPECT_THROW(bindArray(f.form, QStringLiteral("optNone"), none), std::logic_error);
    try {
        formControl<QPushButton>(f.form, QStringLiteral("cmdOK"));  // there, but of another kind
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("frmSample has no control cmdOK"), std::string::npos) << e.what();
    }
}

TEST(UiForm, TextsFitTheirControlsInTheirOwnFont) {
    QWidget form;
    auto* row = new QHBoxLayout(&form);
    auto* box = new QLineEdit(&form);
    auto* label = new QLabel(&form);
    auto* button = new QPushButton(&form);
    for (QWidget* w : std::initializer_list<QWidget*>{box, label, button}) row->addWidget(w);
    row->addStretch(1);
    QFont big = form.font();
    big.setPointSize(big.pointSize() * 2);
    const QString longest = QStringLiteral("No Software (S/W) Enable");
    struct Case {
        QWidget* control;
        QString text;
    } cases[] = {{box, longest}, {label, longest}, {button, QStringLiteral(" Command\n Generator")}};
    for (const QFont& font : {form.font(), big}) {
        for (const auto& c : cases) {
            c.control->setFont(font);
            c.control->setMinimumSize(0, 0);
            c.control->setFixedWidth(20);
            if (auto* e = qobject_cast<QLineEdit*>(c.control)) e->setText(c.text);
            if (auto* l = qobject_cast<QLabel*>(c.control)) l->setText(c.text);
            if (auto* b = qobject_cast<QPushButton*>(c.control)) b->setText(c.text);
        }
        form.show();
        form.adjustSize();
        QApplication::processEvents();
        for (const auto& c : cases) EXPECT_FALSE(textFits(*c.control)) << c.text.toStdString();
        // Room for the longest text the control will show, whatever the font.
        for (const auto& c : cases) {
            c.control->setMinimumWidth(0);
            c.control->setMaximumWidth(QWIDGETSIZE_MAX);
            fitTexts(*c.control, {QStringLiteral("Off"), c.text});
        }
        form.adjustSize();
        QApplication::processEvents();
        for (const auto& c : cases) EXPECT_TRUE(textFits(*c.control)) << c.text.toStdString();
        EXPECT_GE(widthForText(*box, longest), QFontMetrics(font).horizontalAdvance(longest));
    }
}

// Widths are remembered per font and text; a font measured again after its family was
// substituted, or in another size, is measured anew.
TEST(TextFit, WidthsFollowTheFontAndItsSubstitution) {
    QLabel label;
    QFont font(QStringLiteral("TuneDeck Test Face"), 9);
    label.setFont(font);
    const QString text = QStringLiteral("Reduce Plot WWWW");
    const int before = widthForText(label, text);
    EXPECT_EQ(before, QFontMetrics(font).horizontalAdvance(text));
    QFont::insertSubstitution(QStringLiteral("TuneDeck Test Face"), QStringLiteral("Monospace"));
    EXPECT_EQ(widthForText(label, text), QFontMetrics(font).horizontalAdvance(text));
    font.setPointSize(20);
    label.setFont(font);
    EXPECT_EQ(widthForText(label, text), QFontMetrics(font).horizontalAdvance(text));
    EXPECT_GT(widthForText(label, text), before);
    QFont::removeSubstitutions(QStringLiteral("TuneDeck Test Face"));
}

} // namespace
} // namespace tunedeck::kit
