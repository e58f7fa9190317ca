// The list box builds its drop-down only when it is needed; it must size, show and open
// exactly as a QComboBox does. Each case builds the same window twice, once with QComboBox
// and once with the kit's box, and compares what the user gets.
#include "kit/controls.h"
#include "kit/forms.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace tunedeck::kit;

namespace {

const QStringList kChannels = {"Velocity", "Position error, counts", "Current (A)", "Bus"};

bool popupBuilt(const QComboBox& c) { return c.findChild<QAbstractItemView*>() != nullptr; }

// A form with four lists as screens have them: two that fit their entries (one of them in the
// colours of a chart's series), one of the default policy, one placed without a layout.
template <class Box>
struct Form {
    QDialog form;
    Box* fit = new Box;
    Box* coloured = new Box;
    Box* plain = new Box;
    Box* loose = new Box(&form);

    Form() {
        auto* grid = new QGridLayout;
        grid->addWidget(new QLabel("Channel A"), 0, 0);
        grid->addWidget(fit, 0, 1);
        grid->addWidget(new QLabel("Channel B"), 1, 0);
        grid->addWidget(coloured, 1, 1);
        grid->addWidget(new QLabel("Samples"), 2, 0);
        grid->addWidget(plain, 2, 1);
        grid->setColumnStretch(2, 1);
        grid->setRowStretch(3, 1);
        auto* outer = new QVBoxLayout(&form);
        outer->setContentsMargins(8, 40, 8, 8);
        outer->addLayout(grid);
        loose->setGeometry(200, 5, 60, 22);
        for (Box* b : {fit, coloured, loose}) b->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        coloured->setStyleSheet("QComboBox { background-color: rgb(0,255,0); color: black; }");
    }

    void fill(const QStringList& texts) {
        for (Box* b : {fit, coloured, plain, loose}) {
            b->clear();
            b->addItems(texts);
        }
    }
    std::vector<QComboBox*> boxes() { return {fit, coloured, plain, loose}; }
};

// Compares every box of the two forms: font, hints, place and size, policy and the popup's font.
void expectSame(Form<QComboBox>& q, Form<ComboBox>& k, const char* when) {
    const auto qb = q.boxes(), kb = k.boxes();
    for (size_t i = 0; i < qb.size(); ++i) {
        SCOPED_TRACE(std::string(when) + ", box " + std::to_string(i));
        EXPECT_EQ(kb[i]->font(), qb[i]->font());
        EXPECT_EQ(kb[i]->sizeHint(), qb[i]->sizeHint());
        EXPECT_EQ(kb[i]->minimumSizeHint(), qb[i]->minimumSizeHint());
        EXPECT_EQ(kb[i]->geometry(), qb[i]->geometry());
        EXPECT_EQ(static_cast<ComboBox*>(kb[i])->sizeAdjustPolicy(), qb[i]->sizeAdjustPolicy());
        EXPECT_EQ(kb[i]->count(), qb[i]->count());
    }
}

// Runs events until the kit's boxes stand as QComboBox's (the boxes that fit their entries
// do so a moment after the last change), at most 5 s; expectSame tells what differs then.
// The boxes can stand alike for a moment before either has fitted its entries (both still at
// the size they were given): they must still stand alike once the events pending then have run.
void settle(Form<QComboBox>& q, Form<ComboBox>& k) {
    const auto same = [&] {
        const auto qb = q.boxes(), kb = k.boxes();
        for (size_t i = 0; i < qb.size(); ++i)
            if (kb[i]->geometry() != qb[i]->geometry()) return false;
        return true;
    };
    QElapsedTimer waited;
    waited.start();
    do {
        (void)QTest::qWaitFor(same, static_cast<int>(std::max<qint64>(0, 5000 - waited.elapsed())));
        QApplication::processEvents();
    } while (!same() && waited.elapsed() < 5000);
}

} // namespace

TEST(ComboBoxPopup, SizesShowsAndOpensAsQComboBoxWithThePopupBuiltOnlyWhenNeeded) {
    struct Case {
        const char* name;
        std::function<void(QWidget&)> fonts;  // what the screen does to its fonts before it shows
        QStringList texts;
    };
    const Case cases[] = {
        {"form fonts, entries", [](QWidget& f) { SetFormFonts(f); }, kChannels},
        {"no font change, entries", [](QWidget&) {}, kChannels},
        {"larger form font, empty lists",
         [](QWidget& f) {
             QFont big = f.font();
             big.setPointSize(big.pointSize() + 3);
             f.setFont(big);
             SetFormFonts(f);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form<QComboBox> q;
        Form<ComboBox> k;
        for (QWidget* f : {static_cast<QWidget*>(&q.form), static_cast<QWidget*>(&k.form)}) c.fonts(*f);
        q.fill(c.texts);
        k.fill(c.texts);
        EXPECT_FALSE(popupBuilt(*k.fit)) << "measured or opened by nobody yet";
        EXPECT_FALSE(popupBuilt(*k.coloured));
        EXPECT_FALSE(popupBuilt(*k.plain));
        EXPECT_FALSE(popupBuilt(*k.loose));
        for (QDialog* f : {&q.form, &k.form}) {
            f->resize(400, 200);
            f->show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&k.form));
        settle(q, k);
        expectSame(q, k, "shown");
        EXPECT_FALSE(popupBuilt(*k.fit)) << "showing needs no popup";

        // Entries changed while the form stands: the fitting boxes follow, the others keep
        // the size of their first show.
        const QStringList longer = QStringList(c.texts) << "Following error, user units (long)";
        q.fill(longer);
        k.fill(longer);
        settle(q, k);
        expectSame(q, k, "entries changed");
        q.fit->setItemText(0, "A much longer first channel name than before");
        k.fit->setItemText(0, "A much longer first channel name than before");
        settle(q, k);
        expectSame(q, k, "entry text changed");

        // Opened: the popup, built now, has the box's font and every entry.
        for (QComboBox* b : {static_cast<QComboBox*>(q.fit), static_cast<QComboBox*>(k.fit)}) b->showPopup();
        QApplication::processEvents();
        ASSERT_TRUE(popupBuilt(*k.fit));
        QWidget* kPopup = k.fit->view()->parentWidget();
        QWidget* qPopup = q.fit->view()->parentWidget();
        EXPECT_EQ(kPopup->font(), qPopup->font());
        EXPECT_EQ(kPopup->font(), k.fit->font());
        EXPECT_TRUE(kPopup->isVisible());
        EXPECT_EQ(k.fit->view()->model()->rowCount(), k.fit->count());
        EXPECT_EQ(k.fit->view()->itemDelegate()->metaObject()->className(),
                  std::string(q.fit->view()->itemDelegate()->metaObject()->className()));
        for (QComboBox* b : {static_cast<QComboBox*>(q.fit), static_cast<QComboBox*>(k.fit)}) b->hidePopup();
        // The box in a style sheet's colours: its popup in the same style, with the same delegate.
        for (QComboBox* b : {static_cast<QComboBox*>(q.coloured), static_cast<QComboBox*>(k.coloured)}) b->showPopup();
        QApplication::processEvents();
        QWidget* kSheet = k.coloured->view()->parentWidget();
        QWidget* qSheet = q.coloured->view()->parentWidget();
        EXPECT_EQ(kSheet->font(), qSheet->font());
        EXPECT_EQ(kSheet->style()->metaObject()->className(), std::string(qSheet->style()->metaObject()->className()));
        EXPECT_EQ(k.coloured->view()->palette(), q.coloured->view()->palette());
        EXPECT_EQ(k.coloured->view()->itemDelegate()->metaObject()->className(),
                  std::string(q.coloured->view()->itemDelegate()->metaObject()->className()));
        for (QComboBox* b : {static_cast<QComboBox*>(q.coloured), static_cast<QComboBox*>(k.coloured)}) b->hidePopup();
        // Asked for from code, the popup gets the font as well.
        EXPECT_EQ(k.plain->view()->parentWidget() != nullptr, true);
        settle(q, k);
        EXPECT_EQ(k.plain->view()->parentWidget()->font(), q.plain->view()->parentWidget()->font());
        expectSame(q, k, "after the popups");
    }
}

TEST(ComboBoxPopup, EntriesWithIconsAndPlaceholderSizeAsQComboBox) {
    QPixmap dot(12, 12);
    dot.fill(Qt::red);
    QComboBox q;
    ComboBox k;
    q.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    k.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (QComboBox* b : {&q, static_cast<QComboBox*>(&k)}) {
        b->setPlaceholderText("Pick the channel to record, please");
        b->addItem("A");
    }
    EXPECT_EQ(k.sizeHint(), q.sizeHint()) << "placeholder wider than the entries";
    for (QComboBox* b : {&q, static_cast<QComboBox*>(&k)}) b->addItem(QIcon(dot), "Channel with an icon, long enough");
    EXPECT_EQ(k.sizeHint(), q.sizeHint()) << "an entry with an icon";
    EXPECT_EQ(k.minimumSizeHint(), q.minimumSizeHint());
    EXPECT_EQ(k.listCount(), 2);
}
