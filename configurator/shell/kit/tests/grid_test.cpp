// The grid control: cell texts, sizes in twips, the per-column look (also of cells set
// later), the current cell from code (no Click) and from a click (Click), MouseMove in twips.
#include "kit/grid.h"

#include "kit/forms.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tunedeck::kit {
namespace {

TEST(Grid, CellsSizesAndColumnLook) {
    Grid g;
    g.setRows(3);
    g.setCols(2);
    EXPECT_EQ(g.textMatrix(1, 1), "");
    g.setColumnLook(0, RGB(255, 0, 0), Qt::AlignRight | Qt::AlignVCenter);
    g.setTextMatrix(2, 0, QStringLiteral("Peak "));
    g.setTextMatrix(2, 1, QStringLiteral("4.5"));
    g.setTextMatrix(5, 1, QStringLiteral("outside"));  // no such row: nothing
    EXPECT_EQ(g.textMatrix(2, 0), "Peak ");
    EXPECT_EQ(g.item(2, 0)->background().color(), bgrToColor(RGB(255, 0, 0)));
    EXPECT_EQ(g.item(2, 0)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(g.item(0, 0)->background().color(), bgrToColor(RGB(255, 0, 0)));
    g.setRowHeightTwips(1, 270);
    g.setColWidthTwips(1, 1380);
    EXPECT_EQ(g.rowHeight(1), twipsToPixelsY(270, &g));
    EXPECT_EQ(g.columnWidth(1), twipsToPixelsX(1380, &g));
    EXPECT_NEAR(g.rowHeightTwips(1), 270, 15);
}

TEST(Grid, CurrentCellClickAndMouseMove) {
    Grid g;
    g.setRows(4);
    g.setCols(3);
    for (int r = 0; r < 4; ++r) g.setRowHeightTwips(r, 270);
    int clicks = 0;
    g.Click = [&] { ++clicks; };
    std::vector<int> ys;
    g.MouseMove = [&](int, int y) { ys.push_back(y); };
    g.resize(400, 200);
    g.show();
    g.setCell(2, 1);
    EXPECT_EQ(g.row(), 2);
    EXPECT_EQ(g.col(), 1);
    EXPECT_EQ(clicks, 0);
    g.setTextMatrix(3, 2, QStringLiteral("x"));
    const QRect rect = g.visualItemRect(g.item(3, 2));
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(g.row(), 3);
    EXPECT_EQ(g.col(), 2);
    QTest::mouseMove(g.viewport(), QPoint(5, twipsToPixelsY(270, &g) * 2 + 1));
    ASSERT_FALSE(ys.empty());
    EXPECT_EQ(ys.back() / 270, 2);
}

} // namespace
} // namespace tunedeck::kit
