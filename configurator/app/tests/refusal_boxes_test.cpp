// One form for every box that refuses a typed value that is no number: the real screens of
// the serial road, opened from the main window on a simulated drive, each given "3x0" in one
// of its boxes by key events. The box is titled with the screen's caption and names the label
// the user sees beside the text box (a frame around it, a label in its row, or the button it
// stands by, with what the value is in brackets).
#include "app/real_screens.h"
#include "kit/screen.h"
#include "kit/tabcontrol.h"
#include "openers_fixture.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace tunedeck::configurator::test {
namespace {

struct Refusal {
    const char* command;  // the main window's opener
    const char* screen;
    const char* box;      // the text box typed into; Enter commits it
    const char* label;    // the caption widget beside the box
    const char* named;    // what the box says the field is ("": the label's caption)
    const char* button = nullptr;  // pressed instead of Enter
    const char* panel = nullptr;   // a panel the label heads, with the box inside it
};

const Refusal kRefusals[] = {
    {"pbtCmdGen", "frmCmdGen", "txtJTime", "fraJTime", "Jog Time"},
    {"pbtCmdGen", "frmCmdGen", "txtV1", "fraV1", "Speed 1", "pbtStep"},
    {"mnuConfigureCurrentLimits", "frmCurrent", "txtICONT", "fraICONT", "Application Continuous"},
    {"mnuConfigureVelocityLimits", "frmVelocity", "txtVLIM", "fra3DVLIM", "User Velocity Limit"},
    {"mnuStatus", "frmStatus", "txtISTOP", "fra3DISTOP", "Current Level"},
    {"mnuRecord", "frmPCScope2", "txtRate", "lblRate", "Sample Rate"},
    {"mnuRecord", "frmPCScope2", "txtMax", "pbtUp", "Up (Y-axis maximum)"},
    {"mnuRecord", "frmPCScope2", "txtMin", "pbtDown", "Down (Y-axis minimum)"},
    {"mnuMonitor", "frmMonitor2", "txtMaxBar", "lblTitle3", "", nullptr, "meterPanel"},
};

QString captionOf(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* f = qobject_cast<const QGroupBox*>(w)) return f->title();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    return {};
}

// The caption widget stands beside the box: a frame around it, a widget of the same row, or
// a caption just over it.
bool beside(const QWidget* label, const QWidget* box) {
    if (label->isAncestorOf(box)) return true;
    const QRect l(label->mapToGlobal(QPoint(0, 0)), label->size());
    const QRect b(box->mapToGlobal(QPoint(0, 0)), box->size());
    if (l.top() < b.bottom() && b.top() < l.bottom()) return true;  // in its row
    // Or over it: just above, reaching over some of its width.
    const bool over = l.left() < b.right() && b.left() < l.right();
    return over && l.bottom() <= b.top() && b.top() - l.bottom() <= 2 * l.height();
}

class RefusalBoxesTest : public OpenersTest {
protected:
    void SetUp() override {
        OpenersTest::SetUp();
        PlugToolScreens(*w, context);
        boxes->onScriptError([](const std::string&) {});
    }
};

TEST_F(RefusalBoxesTest, EveryScreenTitlesItsRefusalAndNamesTheLabelBesideTheBox) {
    prepare(kSerialDrive, kOnLine);
    startLine();
    ASSERT_EQ(line->drive(5).preset("OPMODE", "0"), "");
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(std::string(r.screen) + "." + r.box);
        bool checked = false;
        const bool opened = withScreenFrom(r.command, [&](kit::Screen& screen) {
            kit::Screen* s = &screen;
            ASSERT_EQ(s->objectName().toStdString(), r.screen);
            auto* box = s->findChild<QLineEdit*>(QString::fromLatin1(r.box));
            auto* label = s->findChild<QWidget*>(QString::fromLatin1(r.label));
            ASSERT_TRUE(box && label);
            showPageOf(*s, *box);
            ASSERT_TRUE(box->isVisible());
            ASSERT_TRUE(label->isVisible());
            if (r.panel) {
                // The meter's title heads the panel the box stands in.
                auto* panel = s->findChild<QWidget*>(QString::fromLatin1(r.panel));
                ASSERT_TRUE(panel && panel->isAncestorOf(box) && panel->isAncestorOf(label));
                EXPECT_LT(label->mapTo(panel, QPoint(0, 0)).y(), box->mapTo(panel, QPoint(0, 0)).y());
            } else {
                EXPECT_TRUE(beside(label, box)) << r.label;
            }
            // What the screen shows besides the box: a refused value changes none of it.
            auto shownTexts = [&] {
                std::vector<std::pair<QString, QString>> texts;
                for (auto* l : s->findChildren<QLabel*>()) texts.emplace_back(l->objectName(), l->text());
                for (auto* e : s->findChildren<QLineEdit*>())
                    if (e != box) texts.emplace_back(e->objectName(), e->text());
                return texts;
            };
            boxes->reset();
            box->setFocus();
            testkit::typeOver(box, QStringLiteral("3x0"));
            const auto before = shownTexts();
            if (r.button)
                QTest::mouseClick(s->findChild<QAbstractButton*>(QString::fromLatin1(r.button)), Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Return);
            const auto refusals = shown();
            ASSERT_EQ(refusals.size(), 1u);
            std::string named = r.named;
            if (named.empty()) named = captionOf(label).toStdString() + " maximum";
            EXPECT_EQ(refusals[0].text, named + " must be a number.");
            EXPECT_EQ(refusals[0].title, s->windowTitle().toStdString());
            EXPECT_EQ(refusals[0].icon, dlg::Icon::Exclamation);
            // The name is the caption shown beside the box (without its unit in brackets).
            EXPECT_EQ(named.rfind(captionOf(label).remove(QLatin1Char('&')).section(QStringLiteral(" ("), 0, 0)
                                      .trimmed().toStdString(), 0),
                      0u);
            EXPECT_EQ(box->text(), "3x0") << "left for correcting";
            if (std::string(r.screen) != "frmCmdGen") {
                // (The command generator's poll may light its lamps meanwhile.)
                const auto after = shownTexts();
                EXPECT_EQ(after.size(), before.size());
                for (size_t i = 0; i < std::min(after.size(), before.size()); ++i)
                    EXPECT_EQ(after[i].second.toStdString(), before[i].second.toStdString())
                        << after[i].first.toStdString();
            }
            checked = true;
        });
        EXPECT_TRUE(opened);
        EXPECT_TRUE(checked);
    }
}

} // namespace
} // namespace tunedeck::configurator::test
