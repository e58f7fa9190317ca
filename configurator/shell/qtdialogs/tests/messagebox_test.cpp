#include "qtdialogs/qtprovider.h"

#include "modal.h"

#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTextLayout>
#include <QMessageBox>
#include <QPushButton>

namespace tunedeck::qtdialogs {
namespace {

using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;
using test::onModal;

struct Seen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // captions, in the order the program names them
    QString defaultButton;
    bool topmost = false;
    Qt::TextFormat format = Qt::AutoText;
};

// Shows the box; when it is up, records what it shows and lets `press` answer it.
Result show(QtProvider& provider, const dialogs::MessageBoxRequest& request, Seen& seen,
            std::function<void(QMessageBox*)> press) {
    onModal<QMessageBox>([&seen, press](QMessageBox* box) {
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen.topmost = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        seen.format = box->textFormat();
        press(box);
    });
    return provider.messageBox(request);
}

std::function<void(QMessageBox*)> click(const QString& caption) {
    return [caption](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == caption) return b->click();
        ADD_FAILURE() << "no button " << caption.toStdString();
        box->close();
    };
}

std::function<void(QMessageBox*)> key(int k) {
    return [k](QMessageBox* box) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        if (box->isVisible()) {
            ADD_FAILURE() << "the key did not end the box";
            box->done(0);
        }
    };
}

QStringList sorted(QStringList l) {
    l.sort();
    return l;
}

TEST(QtDialogsMessageBox, EveryButtonOfEverySetGivesItsResult) {
    struct Set {
        Buttons buttons;
        QStringList captions;
        std::vector<Result> results;
    } sets[] = {
        {Buttons::OK, {"OK"}, {Result::OK}},
        {Buttons::OKCancel, {"OK", "Cancel"}, {Result::OK, Result::Cancel}},
        {Buttons::AbortRetryIgnore, {"&Abort", "&Retry", "&Ignore"}, {Result::Abort, Result::Retry, Result::Ignore}},
        {Buttons::YesNoCancel, {"&Yes", "&No", "Cancel"}, {Result::Yes, Result::No, Result::Cancel}},
        {Buttons::YesNo, {"&Yes", "&No"}, {Result::Yes, Result::No}},
        {Buttons::RetryCancel, {"&Retry", "Cancel"}, {Result::Retry, Result::Cancel}},
    };
    QtProvider provider;
    for (const auto& s : sets) {
        for (std::size_t i = 0; i < s.results.size(); ++i) {
            dialogs::MessageBoxRequest r;
            r.title = "Save Variables";
            r.text = "Would you like to save?";
            r.buttons = s.buttons;
            Seen seen;
            Result got = show(provider, r, seen, click(s.captions[static_cast<qsizetype>(i)]));
            SCOPED_TRACE(dialogs::buttonsName(s.buttons));
            EXPECT_EQ(got, s.results[i]) << s.captions[static_cast<qsizetype>(i)].toStdString();
            EXPECT_EQ(sorted(seen.buttons), sorted(s.captions));
            EXPECT_EQ(seen.defaultButton, s.captions[0]);
            EXPECT_EQ(seen.title, "Save Variables");
            EXPECT_EQ(seen.text, "Would you like to save?");
        }
    }
}

TEST(QtDialogsMessageBox, EscapeAndClosingGiveWhatClosingTheBoxMeans) {
    QtProvider provider;
    for (Buttons b : {Buttons::OK, Buttons::OKCancel, Buttons::AbortRetryIgnore, Buttons::YesNoCancel,
                      Buttons::YesNo, Buttons::RetryCancel}) {
        SCOPED_TRACE(dialogs::buttonsName(b));
        dialogs::MessageBoxRequest r;
        r.text = "x";
        r.buttons = b;
        Seen seen;
        EXPECT_EQ(show(provider, r, seen, key(Qt::Key_Escape)), dialogs::unattendedAnswer(b));
        EXPECT_EQ(show(provider, r, seen, [](QMessageBox* box) { box->close(); }), dialogs::unattendedAnswer(b));
    }
}

TEST(QtDialogsMessageBox, DefaultButtonIsTheOneEnterPresses) {
    struct Case {
        int defaultButton;
        QString caption;
        Result result;
    } cases[] = {
        {0, "&Yes", Result::Yes}, {1, "&No", Result::No}, {2, "Cancel", Result::Cancel},
        {3, "&Yes", Result::Yes}, {-1, "&Yes", Result::Yes},
    };
    QtProvider provider;
    for (const auto& c : cases) {
        dialogs::MessageBoxRequest r;
        r.text = "Continue?";
        r.buttons = Buttons::YesNoCancel;
        r.defaultButton = c.defaultButton;
        Seen seen;
        EXPECT_EQ(show(provider, r, seen, key(Qt::Key_Return)), c.result) << c.defaultButton;
        EXPECT_EQ(seen.defaultButton, c.caption) << c.defaultButton;
    }
}

TEST(QtDialogsMessageBox, IconsTitlesAndTopmost) {
    struct Case {
        Icon icon;
        QMessageBox::Icon shown;
    } cases[] = {
        {Icon::None, QMessageBox::NoIcon},          {Icon::Critical, QMessageBox::Critical},
        {Icon::Question, QMessageBox::Question},    {Icon::Exclamation, QMessageBox::Warning},
        {Icon::Information, QMessageBox::Information},
    };
    QtProvider provider;
    for (const auto& c : cases) {
        dialogs::MessageBoxRequest r;
        r.text = "x";
        r.icon = c.icon;
        Seen seen;
        EXPECT_EQ(show(provider, r, seen, click("OK")), Result::OK);
        EXPECT_EQ(seen.icon, c.shown) << dialogs::iconName(c.icon);
        EXPECT_EQ(seen.title, "TUNEDECK"); // no title: the program's
        EXPECT_FALSE(seen.topmost);
    }
    QtProvider titled("Vltdw32");
    dialogs::MessageBoxRequest r;
    r.text = "x";
    r.topmost = true;
    Seen seen;
    show(titled, r, seen, click("OK"));
    EXPECT_EQ(seen.title, "Vltdw32");
    EXPECT_TRUE(seen.topmost);
}

TEST(QtDialogsMessageBox, TextsAreWindows1252PlainTextWithTheirLineBreaks) {
    QtProvider provider;
    dialogs::MessageBoxRequest r;
    r.title = "Temperatur \xB0" "C";
    r.text = "Motor temperature 85\xB0" "C\r\nLimit <b>80</b> & more\rEnd";
    Seen seen;
    show(provider, r, seen, click("OK"));
    EXPECT_EQ(seen.title, QString::fromUtf8("Temperatur \u00B0C"));
    EXPECT_EQ(seen.text, QString::fromUtf8("Motor temperature 85\u00B0C\nLimit <b>80</b> & more\nEnd"));
    EXPECT_EQ(seen.format, Qt::PlainText);
}

// The lines a box's text label lays its text on at the width it has on the screen: each of
// the text's own lines, wrapped at words where the label is narrower than it.
int laidOutLines(const QLabel& label) {
    const int width = label.contentsRect().width() - 2 * label.margin();
    int lines = 0;
    for (const QString& paragraph : label.text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, label.font());
        QTextOption o;
        o.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(o);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

TEST(QtDialogsMessageBox, ALineTheTextBreaksItselfIsNotBrokenAgain) {
    std::string tooWide;
    for (int i = 0; i < 60; ++i) tooWide += "word" + std::to_string(i) + " ";
    struct Case {
        std::string text;
        int lines; // laid out; 0: more than its own, the box no wider than the screen
    } cases[] = {
        {"Warning:  scanning for controllers will delete any controllers\r"
         "that are currently defined in the Device Explorer.\r\r"
         "Are you sure you want to scan for controllers?",
         4},
        {"Do you want to reset all drive addresses in the MC Controller before scanning?\r\r"
         "If you answer Yes , then TUNEDECK will set SERCOS phase to zero\r"
         "and scan for new drives.  As it detects drives, it will assign\r"
         "axis names to detected drives in the order in which they appear in the Axis\r"
         "Names list (the first detected drive will be assigned the first name in the\r"
         "Axis Names list, and so on).\r\r"
         "If you answer No, then TUNEDECK will use the axis address information\r"
         "stored in the VELTRA MC to assign axis names as drives are detected.",
         10},
        {"The drive did not answer.", 1},
        {"** Error #1 - Data Echo Time Out **\r\nThe Data being sent was: \"GPD=100\"", 2},
        {tooWide + "\rend", 0},
    };
    QtProvider provider;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int lines = -1, boxWidth = 0, screenWidth = 0;
        onModal<QMessageBox>([&](QMessageBox* box) {
            if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) lines = laidOutLines(*label);
            boxWidth = box->frameGeometry().width();
            screenWidth = box->screen()->availableGeometry().width();
            click("&Yes")(box);
        });
        dialogs::MessageBoxRequest r;
        r.text = c.text;
        r.buttons = Buttons::YesNo;
        r.icon = Icon::Question;
        r.title = "Clear Drive Addresses in the VELTRA MC Controller?";
        EXPECT_EQ(provider.messageBox(r), Result::Yes);
        const int own = static_cast<int>(QString::fromStdString(c.text).count(QLatin1Char('\r'))) + 1;
        if (c.lines > 0) {
            EXPECT_EQ(own, c.lines);
            EXPECT_EQ(lines, own);
        } else {
            EXPECT_GT(lines, own);
        }
        EXPECT_LE(boxWidth, screenWidth);
    }
}

TEST(QtDialogsMessageBox, ThroughTheServiceOnTheUiThread) {
    auto provider = std::make_shared<QtProvider>();
    dialogs::ScopedProvider scoped(provider);
    Seen seen;
    onModal<QMessageBox>([&](QMessageBox* box) {
        seen.text = box->text();
        click("&No")(box);
    });
    EXPECT_EQ(dialogs::messageBox("Bring the ring to phase 4?", Buttons::YesNo, Icon::Question), Result::No);
    EXPECT_EQ(seen.text, "Bring the ring to phase 4?");
}

TEST(QtDialogsMessageBox, ABoxFromInsideABoxStacksOnIt) {
    QtProvider provider;
    Result inner = Result::OK;
    onModal<QMessageBox>([&](QMessageBox* outer) {
        onModal<QMessageBox>([](QMessageBox* box) { click("Cancel")(box); }, outer);
        dialogs::MessageBoxRequest r;
        r.text = "inner";
        r.buttons = Buttons::RetryCancel;
        inner = provider.messageBox(r);
        click("OK")(outer);
    });
    dialogs::MessageBoxRequest r;
    r.text = "outer";
    r.buttons = Buttons::OKCancel;
    EXPECT_EQ(provider.messageBox(r), Result::OK);
    EXPECT_EQ(inner, Result::Cancel);
}

} // namespace
} // namespace tunedeck::qtdialogs
