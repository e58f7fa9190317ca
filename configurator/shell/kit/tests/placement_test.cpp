// Where the program's windows come up: a centred form centred at the size it has once
// shown, a window kept on its screen when it grows, a form larger than its room opened
// within it with its content scrollable, wrapped texts never cut, and the frame of a screen
// (a dialog with a close box, no minimise or maximise box).
#include "kit/forms.h"
#include "kit/placement.h"
#include "kit/screen.h"
#include "kit/uiform.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>
#include <gtest/gtest.h>

using namespace tunedeck::kit;

namespace {

QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Installed once for the whole test program, as the program does.
void ensurePlacement() {
    static bool installed = false;
    if (!installed) installWindowPlacement(*QApplication::instance());
    installed = true;
}

} // namespace

TEST(WindowPlacement, ScreensHaveACloseBoxAndNoMinimiseOrMaximiseBox) {
    Screen screen;
    const Qt::WindowFlags f = screen.windowFlags();
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(f & Qt::WindowTitleHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(screen.isModal());
}

TEST(WindowPlacement, CentredFormIsCentredAtTheSizeItIsShownWith) {
    ensurePlacement();
    QWidget form(nullptr, Qt::Dialog);
    form.resize(200, 100);
    CenterForm(form);
    // The layout needs more room than the designer size: the form grows when shown.
    auto* box = new QVBoxLayout(&form);
    auto* body = new QWidget;
    body->setMinimumSize(area().width() / 2, area().height() / 2);
    box->addWidget(body);
    form.show();
    const QRect a = area();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QRect g = form.frameGeometry();
        return g.width() >= a.width() / 2 && std::abs(g.center().x() - a.center().x()) <= 1 &&
               std::abs(g.center().y() - a.center().y()) <= 1;
    })) << "at " << form.frameGeometry().x() << "," << form.frameGeometry().y() << " size "
        << form.frameGeometry().width() << "x" << form.frameGeometry().height();
}

TEST(WindowPlacement, WindowThatGrowsPastTheScreenIsMovedBackInside) {
    ensurePlacement();
    const QRect a = area();
    QWidget w(nullptr, Qt::Dialog);
    w.resize(a.width() / 4, a.height() / 4);
    w.move(a.right() - a.width() / 4 - 10, a.bottom() - a.height() / 4 - 10);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // A page that needs more room: the window widens past the right and bottom edges.
    w.resize(a.width() / 2, a.height() / 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.contains(w.frameGeometry()); }))
        << "at " << w.frameGeometry().x() << "," << w.frameGeometry().y();
    // A window larger than the screen keeps its top left corner on it.
    w.resize(a.width() + 100, a.height() + 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry().topLeft() == a.topLeft(); }));
}

// A page that needs less room than the one before (groups hidden) leaves a window on the
// screen as it is, also when the program asks for its form's size again; one that needs more
// makes it grow.
TEST(WindowPlacement, AWindowOnTheScreenIsNotMadeSmallerByTheProgram) {
    ensurePlacement();
    QDialog w;
    auto* layout = new QVBoxLayout(&w);
    auto* group = new QWidget;
    group->setFixedSize(300, 200);
    auto* more = new QWidget;
    more->setFixedSize(300, 150);
    more->hide();
    layout->addWidget(group);
    layout->addWidget(more);
    layout->addWidget(new QPushButton(QStringLiteral("Close")));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
    const QSize shown = w.size();
    group->hide();
    fitIntoArea(w, area());
    QApplication::processEvents();
    EXPECT_EQ(w.size(), shown) << "a page with less in it";
    group->show();
    more->show();
    fitIntoArea(w, area());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.height() >= shown.height() + 150; })) << "a page with more in it";
}

// A window on the screen fitted into less room than it has (a desktop whose free area is
// smaller): where its form still fits there, it takes the room without a scroll area; where
// its form asks for more, its content scrolls within the room.
TEST(WindowPlacement, AWindowOnTheScreenInLessRoomScrollsOnlyWhereItsFormNeedsIt) {
    ensurePlacement();
    QDialog w;
    auto* layout = new QVBoxLayout(&w);
    auto* group = new QWidget;
    group->setFixedSize(300, 200);
    auto* more = new QWidget;
    more->setFixedSize(300, 150);
    layout->addWidget(group);
    layout->addWidget(more);
    layout->addWidget(new QPushButton(QStringLiteral("Close")));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
    const QSize shown = w.size();
    const QMargins frame(w.geometry().left() - w.frameGeometry().left(), w.geometry().top() - w.frameGeometry().top(),
                         w.frameGeometry().right() - w.geometry().right(),
                         w.frameGeometry().bottom() - w.geometry().bottom());
    // Room for the window less 100 px of its height, the frame around it.
    const QRect less(0, 0, shown.width() + frame.left() + frame.right() + 50,
                     shown.height() - 100 + frame.top() + frame.bottom());
    struct Case {
        const char* what;
        bool moreShown;
        bool scrolls;
    };
    for (const Case& c : {Case{"its form fits the room", false, false}, Case{"its form needs more", true, true}}) {
        SCOPED_TRACE(c.what);
        more->setVisible(c.moreShown);
        layout->activate();
        fitIntoArea(w, less);
        EXPECT_EQ(fittingScrollArea(w) != nullptr, c.scrolls);
        EXPECT_LE(w.height(), shown.height() - 100);
    }
}

namespace {

// A form as the screens have them: a body of a given size, a wrapped note under it, and a
// bottom row with Stop and Close; one control placed by code outside the layout.
struct Form {
    QDialog dialog;
    QWidget* body = new QWidget;
    QLabel* note = new QLabel(QStringLiteral(
        "If the bus voltage selected above is incorrect, enter or select a new bus voltage and click "
        "the Set button."));
    QPushButton* stop = new QPushButton(QStringLiteral("Stop"));
    QPushButton* close = new QPushButton(QStringLiteral("Close"));
    QLabel* placedByCode = nullptr;

    explicit Form(QSize bodySize) {
        dialog.setObjectName(QStringLiteral("frmForm"));
        auto* grid = new QGridLayout(&dialog);
        body->setObjectName(QStringLiteral("fraBody"));
        body->setMinimumSize(bodySize);
        note->setObjectName(QStringLiteral("lblNote"));
        note->setWordWrap(true);
        stop->setObjectName(QStringLiteral("pbtStop"));
        close->setObjectName(QStringLiteral("pbtExit(0)"));
        grid->addWidget(body, 0, 0, 1, 2);
        grid->addWidget(note, 1, 0, 1, 2);
        grid->addWidget(stop, 2, 0);
        grid->addWidget(close, 2, 1);
        placedByCode = new QLabel(QStringLiteral("x"), &dialog);
        placedByCode->setObjectName(QStringLiteral("shpMark"));
        placedByCode->move(3, 4);
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    }
};

// Fully shown: not cut by the window or by the part of its content scrolled away.
bool fullyShown(const QWidget& w) {
    return w.isVisible() && w.visibleRegion().boundingRect() == w.rect();
}

} // namespace

// A form that asks for more room than the screen's free area (a laptop's panel at 150 or
// 200 %) opens within it; its content scrolls so that every control can be reached, and
// every control keeps its name and its window. A form that fits is left exactly as it is.
TEST(WindowPlacement, FormLargerThanItsRoomOpensWithinItWithItsContentScrollable) {
    ensurePlacement();
    const QRect a = area();
    struct Case {
        const char* what;
        QSize body;
        bool scrolls;
    } cases[] = {
        {"fits", {a.width() / 3, a.height() / 3}, false},
        {"too high", {a.width() / 3, a.height() + 200}, true},
        {"too wide", {a.width() + 200, a.height() / 3}, true},
        {"too high and too wide", {a.width() + 300, a.height() + 300}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form form(c.body);
        const QSize asked = form.dialog.sizeHint();
        form.dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.dialog));
        ASSERT_TRUE(QTest::qWaitFor([&] { return a.contains(form.dialog.frameGeometry()); }))
            << form.dialog.frameGeometry().width() << "x" << form.dialog.frameGeometry().height();
        QScrollArea* scroll = fittingScrollArea(form.dialog);
        EXPECT_EQ(scroll != nullptr, c.scrolls);
        if (!c.scrolls) {
            EXPECT_EQ(form.dialog.size(), asked);
            EXPECT_EQ(form.close->parentWidget(), &form.dialog);
        } else {
            // As large as the room allows.
            EXPECT_TRUE(form.dialog.frameGeometry().height() == a.height() ||
                        form.dialog.frameGeometry().width() == a.width());
        }
        // Found by name in their window, as before.
        EXPECT_EQ(form.dialog.findChild<QPushButton*>(QStringLiteral("pbtStop")), form.stop);
        EXPECT_EQ(formControl<QPushButton>(form.dialog, arrayName(QStringLiteral("pbtExit"), 0)), form.close);
        EXPECT_EQ(form.dialog.findChild<QLabel*>(QStringLiteral("shpMark")), form.placedByCode);
        EXPECT_EQ(form.close->window(), &form.dialog);
        EXPECT_EQ(form.placedByCode->pos(), QPoint(3, 4));
        for (QPushButton* b : {form.stop, form.close}) {
            scrollIntoView(*b);
            EXPECT_TRUE(QTest::qWaitFor([&] { return fullyShown(*b); })) << b->objectName().toStdString();
        }
        EXPECT_TRUE(textFits(*form.note));
        // Reached, it works: a click closes the form.
        QTest::mouseClick(form.close, Qt::LeftButton);
        EXPECT_FALSE(form.dialog.isVisible());
    }
}

// The fit with the free area given (a test's laptop screen): the same window fitted into
// rooms of a 1280x720 and a 960x540 screen opens within each.
TEST(WindowPlacement, FitIntoAGivenAreaKeepsTheFrameInsideIt) {
    ensurePlacement();
    for (const QRect room : {QRect(0, 0, 1280, 720), QRect(0, 32, 960, 508)}) {
        SCOPED_TRACE(room.width());
        Form form({1000, 700});
        form.dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.dialog));
        fitIntoArea(form.dialog, room);
        EXPECT_LE(form.dialog.frameGeometry().width(), room.width());
        EXPECT_LE(form.dialog.frameGeometry().height(), room.height());
        EXPECT_NE(fittingScrollArea(form.dialog), nullptr);
        scrollIntoView(*form.close);
        EXPECT_TRUE(QTest::qWaitFor([&] { return fullyShown(*form.close); }));
    }
}

// A wrapped note has the height its width needs: when the form opens (Qt would open it at
// two thirds of the screen, down to a minimum taken at a wider width) and when the user
// makes the window as small as it goes.
TEST(WindowPlacement, AWrappedTextIsNeverCut) {
    ensurePlacement();
    const QRect a = area();
    // A body that asks for most of the screen's height and gives it back down to a little.
    struct Body : QWidget {
        QSize hint, least;
        QSize sizeHint() const override { return hint; }
        QSize minimumSizeHint() const override { return least; }
    };
    Form form({0, 0});
    auto* body = new Body;
    body->hint = {a.width() / 4, a.height() * 3 / 4};
    body->least = {a.width() / 4, 20};
    static_cast<QGridLayout*>(form.dialog.layout())->replaceWidget(form.body, body);
    delete form.body;
    form.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.dialog));
    // It opens at the size its form asks for, which the screen has room for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return body->height() >= body->hint.height(); })) << body->height();
    EXPECT_TRUE(textFits(*form.note)) << form.note->height() << " of " << form.note->heightForWidth(form.note->width());
    // The user makes it as small as it goes.
    form.dialog.resize(1, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.dialog.height() < body->hint.height(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return textFits(*form.note); }))
        << form.note->height() << " of " << form.note->heightForWidth(form.note->width());
    EXPECT_EQ(fittingScrollArea(form.dialog), nullptr);
}

// The main window's content (its central widget) scrolls the same way.
TEST(WindowPlacement, MainWindowLargerThanItsRoomScrollsItsCentralWidget) {
    ensurePlacement();
    const QRect a = area();
    QMainWindow main;
    auto* central = new QWidget;
    central->setObjectName(QStringLiteral("picBody"));
    central->setMinimumSize(a.width() / 2, a.height() + 100);
    auto* button = new QPushButton(QStringLiteral("Close"), central);
    button->setObjectName(QStringLiteral("pbtExit"));
    button->move(10, a.height() + 50);
    main.setCentralWidget(central);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.contains(main.frameGeometry()); }));
    ASSERT_NE(fittingScrollArea(main), nullptr);
    EXPECT_EQ(main.findChild<QPushButton*>(QStringLiteral("pbtExit")), button);
    EXPECT_EQ(button->window(), &main);
    scrollIntoView(*button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fullyShown(*button); }));
}

namespace {

// A screen's form as laid out top to bottom: a body, and along the bottom the row of its
// commands (Stop, Terminal, Close), held by a layout or by a widget of their own.
struct ColumnForm {
    QDialog dialog;
    QWidget* body = new QWidget;
    QPushButton* last = new QPushButton(QStringLiteral("Apply"));
    QPushButton* stop = new QPushButton(QStringLiteral("Stop"));
    QPushButton* terminal = new QPushButton(QStringLiteral("Terminal"));
    QPushButton* close = new QPushButton(QStringLiteral("Close"));

    ColumnForm(QSize bodySize, bool rowIsWidget) {
        dialog.setObjectName(QStringLiteral("frmColumn"));
        auto* column = new QVBoxLayout(&dialog);
        body->setObjectName(QStringLiteral("fraBody"));
        body->setMinimumSize(bodySize);
        last->setObjectName(QStringLiteral("pbtApply"));
        stop->setObjectName(QStringLiteral("pbtStop"));
        terminal->setObjectName(QStringLiteral("pbtTerminal"));
        close->setObjectName(QStringLiteral("pbtExit"));
        column->addWidget(body);
        column->addWidget(last);
        QHBoxLayout* row = nullptr;
        if (rowIsWidget) {
            auto* holder = new QWidget;
            holder->setObjectName(QStringLiteral("wirBottom"));
            row = new QHBoxLayout(holder);
            column->addWidget(holder);
        } else {
            row = new QHBoxLayout;
            column->addLayout(row);
        }
        row->addWidget(stop);
        row->addWidget(terminal);
        row->addStretch();
        row->addWidget(close);
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    }
};

// In view as the window opened: inside the window, and not in a part scrolled away.
bool inViewUnscrolled(const QWidget& w) {
    if (!w.isVisible() || w.visibleRegion().boundingRect() != w.rect()) return false;
    const QScrollArea* scroll = fittingScrollArea(*w.window());
    return !scroll || !scroll->widget()->isAncestorOf(&w) || scroll->viewport()->rect().contains(
                                                                 QRect(w.mapTo(scroll->viewport(), QPoint(0, 0)), w.size()));
}

} // namespace

// When a form's content scrolls, the row of commands along its bottom stays in view below the
// part that scrolls, wherever that part is scrolled to: a drive's Stop never needs a scroll.
// The row's controls keep their window, names and order of focus; a form that fits, or one
// with no such row, is laid out as before.
TEST(WindowPlacement, TheBottomRowOfCommandsStaysInViewWhileTheRestScrolls) {
    ensurePlacement();
    const QRect a = area();
    struct Case {
        const char* what;
        QSize body;
        bool rowIsWidget;
        bool scrolls;
    } cases[] = {
        {"fits", {a.width() / 3, a.height() / 3}, false, false},
        {"too high, a row of a layout", {a.width() / 3, a.height() + 200}, false, true},
        {"too high, a row of a widget", {a.width() / 3, a.height() + 200}, true, true},
        {"too high and too wide", {a.width() + 300, a.height() + 300}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColumnForm form(c.body, c.rowIsWidget);
        std::vector<QWidget*> focusBefore;
        for (QWidget* f = form.body->nextInFocusChain(); f != form.body && focusBefore.size() < 20;
             f = f->nextInFocusChain())
            focusBefore.push_back(f);
        form.dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.dialog));
        ASSERT_TRUE(QTest::qWaitFor([&] { return a.contains(form.dialog.frameGeometry()); }));
        QScrollArea* scroll = fittingScrollArea(form.dialog);
        ASSERT_EQ(scroll != nullptr, c.scrolls);
        for (QPushButton* b : {form.stop, form.terminal, form.close}) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return inViewUnscrolled(*b); })) << b->objectName().toStdString();
            EXPECT_EQ(b->window(), &form.dialog);
            EXPECT_EQ(form.dialog.findChild<QPushButton*>(b->objectName()), b);
        }
        std::vector<QWidget*> focusAfter;
        for (QWidget* f = form.body->nextInFocusChain(); f != form.body && focusAfter.size() < 20;
             f = f->nextInFocusChain())
            if (std::find(focusBefore.begin(), focusBefore.end(), f) != focusBefore.end()) focusAfter.push_back(f);
        EXPECT_EQ(focusAfter, focusBefore);
        if (scroll) {
            // The rest scrolls; the row stays where it is.
            EXPECT_FALSE(scroll->widget()->isAncestorOf(form.stop));
            EXPECT_TRUE(scroll->widget()->isAncestorOf(form.last));
            const QPoint stopAt = form.stop->mapTo(&form.dialog, QPoint(0, 0));
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            // (All of its height: in the case too wide it is wider than the view.)
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return form.last->visibleRegion().boundingRect().height() == form.last->height(); }));
            EXPECT_EQ(form.stop->mapTo(&form.dialog, QPoint(0, 0)), stopAt);
            // Below the content, not over it.
            EXPECT_GE(form.stop->mapTo(&form.dialog, QPoint(0, 0)).y(),
                      scroll->mapTo(&form.dialog, QPoint(0, scroll->height())).y());
        } else {
            EXPECT_EQ(form.stop->parentWidget() == &form.dialog, !c.rowIsWidget);
        }
        QTest::mouseClick(form.close, Qt::LeftButton);
        EXPECT_FALSE(form.dialog.isVisible());
    }
}

// A window opened within its room whose content later asks for more (a page shows groups its
// form had hidden, with no size asked from code) grows the way its content grew, as far as the
// room allows; the other way, and where it is larger already, it keeps the size it has, the
// one the user gave it included.
TEST(WindowPlacement, AFittedWindowGrowsWithItsContent) {
    ensurePlacement();
    const QRect a = area();
    const int high = a.height() + 200;
    struct Case {
        const char* what;
        QSize body, user, grown;  // user: the size the user drags the window to first, if any
    } cases[] = {
        {"wider", {a.width() / 4, high}, {}, {a.width() / 2, high}},
        {"wider than the room", {a.width() / 4, high}, {}, {a.width() + 100, high}},
        {"wider after the user made it lower", {a.width() / 4, high}, {a.width() / 4, a.height() / 2}, {a.width() / 2, high}},
        {"wider, the user made it wider still", {a.width() / 4, high}, {a.width() * 3 / 4, a.height() / 2}, {a.width() / 2, high}},
        {"higher after the user made it lower", {a.width() + 100, a.height() / 4}, {a.width() / 2, a.height() / 3}, {a.width() + 100, a.height() / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form form(c.body);
        form.dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.dialog));
        ASSERT_TRUE(QTest::qWaitFor([&] { return a.contains(form.dialog.frameGeometry()); }));
        QScrollArea* scroll = fittingScrollArea(form.dialog);
        ASSERT_NE(scroll, nullptr);
        if (c.user.isValid()) {
            // Through the window system, as a drag of the frame comes.
            form.dialog.windowHandle()->resize(c.user);
            ASSERT_TRUE(QTest::qWaitFor([&] { return form.dialog.size() == c.user; })) << form.dialog.width() << "x"
                                                                                         << form.dialog.height();
        }
        // What the window has before its content grows, once the show or the drag has run
        // its course.
        QCoreApplication::processEvents();
        const QSize before = form.dialog.size();
        form.body->setMinimumSize(c.grown);
        const bool across = c.grown.width() > c.body.width();
        const bool down = c.grown.height() > c.body.height();
        // Grown that way to what the content needs, or to the whole room when that is less;
        // the size it had the other way.
        const auto took = [](bool way, int size, int was, int content, int frame, int room) {
            if (!way) return size == was;
            if (content > room) return frame == room;
            return size >= std::max(was, content);
        };
        const auto grown = [&] {
            const QSize content = scroll->widget()->sizeHint();
            const QSize frame = form.dialog.frameGeometry().size();
            return took(across, form.dialog.width(), before.width(), content.width(), frame.width(), a.width()) &&
                   took(down, form.dialog.height(), before.height(), content.height(), frame.height(), a.height()) &&
                   a.contains(form.dialog.frameGeometry()) &&
                   (!across || c.grown.width() >= a.width() || !scroll->horizontalScrollBar()->isVisible());
        };
        const auto seen = [&] {
            return "window " + std::to_string(form.dialog.width()) + "x" + std::to_string(form.dialog.height()) +
                   " from " + std::to_string(before.width()) + "x" + std::to_string(before.height()) + ", content " +
                   std::to_string(scroll->widget()->sizeHint().width()) + "x" +
                   std::to_string(scroll->widget()->sizeHint().height());
        };
        EXPECT_TRUE(QTest::qWaitFor(grown)) << seen();
        // And stays so once what the resize set going has run.
        QCoreApplication::processEvents();
        EXPECT_TRUE(grown()) << seen();
    }
}

namespace {

// A screen's form as laid out left to right: a body, and on the right the column of its
// commands: a group of record controls with push buttons (the scope's Stop of a manual move
// among them), a group of choices, and the column's own Stop and Close.
struct RightColumnForm {
    QDialog dialog;
    QWidget* body = new QWidget;
    QGroupBox* record = new QGroupBox(QStringLiteral("Record"));
    QPushButton* manualStop = new QPushButton(QStringLiteral("Stop"));
    QGroupBox* choices = new QGroupBox(QStringLiteral("Axis"));
    QRadioButton* enable = new QRadioButton(QStringLiteral("Enable"));
    QPushButton* stop = new QPushButton(QStringLiteral("Stop"));
    QPushButton* close = new QPushButton(QStringLiteral("Close"));

    RightColumnForm(QSize bodySize, int recordHeight) {
        dialog.setObjectName(QStringLiteral("frmRight"));
        auto* across = new QHBoxLayout(&dialog);
        body->setObjectName(QStringLiteral("fraBody"));
        body->setMinimumSize(bodySize);
        across->addWidget(body);
        auto* column = new QVBoxLayout;
        record->setObjectName(QStringLiteral("fraControl"));
        auto* inRecord = new QVBoxLayout(record);
        auto* play = new QPushButton(QStringLiteral("Play"));
        play->setMinimumHeight(recordHeight);
        inRecord->addWidget(play);
        manualStop->setObjectName(QStringLiteral("pbtManualStop"));
        inRecord->addWidget(manualStop);
        choices->setObjectName(QStringLiteral("fraAxis"));
        auto* inChoices = new QVBoxLayout(choices);
        enable->setObjectName(QStringLiteral("optEnable"));
        inChoices->addWidget(enable);
        inChoices->addWidget(new QRadioButton(QStringLiteral("Disable")));
        stop->setObjectName(QStringLiteral("pbtStop"));
        close->setObjectName(QStringLiteral("pbtExit"));
        column->addWidget(record);
        column->addWidget(choices);
        column->addWidget(stop);
        column->addStretch();
        column->addWidget(close);
        across->addLayout(column);
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    }
};

} // namespace

// When a form laid out left to right scrolls, the column of commands on its right stays in
// view beside the part that scrolls, wherever that part is scrolled to; its controls keep
// their window and names. A column higher than the room keeps its buttons and the group with
// push buttons in view; its group of choices goes to the end of the content and scrolls.
TEST(WindowPlacement, TheRightHandColumnOfCommandsStaysInViewWhileTheRestScrolls) {
    ensurePlacement();
    const QRect a = area();
    struct Case {
        const char* what;
        QSize body;
        int recordHeight;
        bool scrolls, choicesScroll;
    } cases[] = {
        {"fits", {a.width() / 3, a.height() / 3}, 20, false, false},
        {"too wide", {a.width() + 200, a.height() / 3}, 20, true, false},
        {"too wide and too high", {a.width() + 200, a.height() + 200}, 20, true, false},
        {"too wide, the column higher than the room", {a.width() + 200, a.height() / 3}, a.height() * 3 / 4, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RightColumnForm form(c.body, c.recordHeight);
        form.dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.dialog));
        ASSERT_TRUE(QTest::qWaitFor([&] { return a.contains(form.dialog.frameGeometry()); }))
            << form.dialog.frameGeometry().width() << "x" << form.dialog.frameGeometry().height();
        QScrollArea* scroll = fittingScrollArea(form.dialog);
        ASSERT_EQ(scroll != nullptr, c.scrolls);
        for (QPushButton* b : {form.manualStop, form.stop, form.close}) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return inViewUnscrolled(*b); })) << b->objectName().toStdString();
            EXPECT_EQ(b->window(), &form.dialog);
            EXPECT_EQ(form.dialog.findChild<QPushButton*>(b->objectName()), b);
        }
        EXPECT_EQ(form.dialog.findChild<QRadioButton*>(QStringLiteral("optEnable")), form.enable);
        if (scroll) {
            EXPECT_FALSE(scroll->widget()->isAncestorOf(form.stop));
            EXPECT_FALSE(scroll->widget()->isAncestorOf(form.manualStop));
            EXPECT_EQ(scroll->widget()->isAncestorOf(form.enable), c.choicesScroll);
            const QPoint stopAt = form.stop->mapTo(&form.dialog, QPoint(0, 0));
            for (QScrollBar* bar : {scroll->horizontalScrollBar(), scroll->verticalScrollBar()})
                bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
            EXPECT_EQ(form.stop->mapTo(&form.dialog, QPoint(0, 0)), stopAt);
            for (QPushButton* b : {form.manualStop, form.stop, form.close})
                EXPECT_TRUE(fullyShown(*b)) << b->objectName().toStdString();
            // Beside the content, not over it.
            EXPECT_GE(form.stop->mapTo(&form.dialog, QPoint(0, 0)).x(),
                      scroll->mapTo(&form.dialog, QPoint(scroll->width(), 0)).x());
        }
        QTest::mouseClick(form.close, Qt::LeftButton);
        EXPECT_FALSE(form.dialog.isVisible());
    }
}

// A main window whose central widget lays its form out top to bottom keeps the form's bottom
// row in view below the part that scrolls. A row wider than the window can be (a grid of one
// row: groups of Enable/Disable choices, a device list, then Hold, STOP and Exit) keeps its
// buttons in view; its other items go to the end of the content and scroll with it.
TEST(WindowPlacement, AMainWindowsBottomRowStaysInViewAndKeepsItsButtonsWhenWiderThanTheWindow) {
    ensurePlacement();
    const QRect a = area();
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "a row wider than the room" : "a row that fits");
        QMainWindow main;
        auto* central = new QWidget;
        central->setObjectName(QStringLiteral("mainBody"));
        auto* body = new QVBoxLayout(central);
        auto* diagram = new QWidget;
        diagram->setObjectName(QStringLiteral("fraSystem"));
        diagram->setMinimumSize(a.width() / 2, a.height() + 100);
        body->addWidget(diagram);
        auto* row = new QGridLayout;
        std::vector<QGroupBox*> groups;
        for (int i = 0; i < 3; ++i) {
            auto* group = new QGroupBox(QStringLiteral("Group %1").arg(i));
            group->setObjectName(QStringLiteral("fraGroup%1").arg(i));
            auto* inGroup = new QHBoxLayout(group);
            inGroup->addWidget(new QRadioButton(QStringLiteral("Enable")));
            inGroup->addWidget(new QRadioButton(QStringLiteral("Disable")));
            // Wide: two of them must leave the row for it to fit.
            group->setMinimumWidth(wide ? a.width() / 2 : 40);
            row->addWidget(group, 0, i);
            groups.push_back(group);
        }
        auto* stop = new QPushButton(QStringLiteral("STOP"));
        stop->setObjectName(QStringLiteral("pbtStop"));
        auto* exit = new QPushButton(QStringLiteral("Exit"));
        exit->setObjectName(QStringLiteral("pbtExit"));
        row->addWidget(stop, 0, 3);
        row->addWidget(exit, 0, 4);
        body->addLayout(row);
        main.setCentralWidget(central);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        ASSERT_TRUE(QTest::qWaitFor([&] { return a.contains(main.frameGeometry()); }))
            << main.frameGeometry().width() << "x" << main.frameGeometry().height();
        QScrollArea* scroll = fittingScrollArea(main);
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(main.centralWidget(), central);
        for (QPushButton* b : {stop, exit}) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return inViewUnscrolled(*b); })) << b->objectName().toStdString();
            EXPECT_FALSE(scroll->widget()->isAncestorOf(b));
            EXPECT_EQ(main.findChild<QPushButton*>(b->objectName()), b);
        }
        for (QGroupBox* group : groups) {
            EXPECT_EQ(scroll->widget()->isAncestorOf(group), wide && group != groups.back()) << group->objectName().toStdString();
            EXPECT_EQ(main.findChild<QGroupBox*>(group->objectName()), group);
        }
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        for (QPushButton* b : {stop, exit}) EXPECT_TRUE(fullyShown(*b)) << b->objectName().toStdString();
    }
}

// A bottom row a little too long for the room: only as many of its groups go into the
// scrolling content as the row needs to fit, and the window is fitted with them in it at
// once, so it keeps the size it is shown at.
TEST(WindowPlacement, ABottomRowGivesUpOnlyTheGroupsItMustAndTheWindowIsShownAtItsSizeWithThem) {
    ensurePlacement();
    const QRect a = area();
    QMainWindow main;
    auto* central = new QWidget;
    auto* body = new QVBoxLayout(central);
    auto* diagram = new QWidget;
    diagram->setMinimumSize(a.width() / 2, a.height() + 100);
    body->addWidget(diagram);
    auto* row = new QGridLayout;
    std::vector<QGroupBox*> groups;
    for (int i = 0; i < 4; ++i) {
        auto* group = new QGroupBox(QStringLiteral("Group %1").arg(i));
        group->setObjectName(QStringLiteral("fraGroup%1").arg(i));
        auto* inGroup = new QHBoxLayout(group);
        inGroup->addWidget(new QRadioButton(QStringLiteral("Enable")));
        group->setMinimumWidth(a.width() / 4);
        row->addWidget(group, 0, i);
        groups.push_back(group);
    }
    for (const char* name : {"pbtStop", "pbtExit"}) {
        auto* b = new QPushButton(QString::fromLatin1(name).mid(3));
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedWidth(40);
        row->addWidget(b, 0, row->columnCount());
    }
    body->addLayout(row);
    main.setCentralWidget(central);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QSize shown = main.size();
    QScrollArea* scroll = fittingScrollArea(main);
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->widget()->isAncestorOf(groups[0]));
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(scroll->widget()->isAncestorOf(groups[i])) << i;
    EXPECT_FALSE(groups[0]->isHidden());
    // What is posted after the show (the layouts' requests, the content's growth) is all
    // handled: the window has the size it was shown at.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(main.size(), shown);
}
