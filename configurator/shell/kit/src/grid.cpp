/*
 * A table widget that takes sizes and reports mouse positions in twips, 1440 to the inch,
 * converting through the widget's screen resolution. Items are made on demand: writes go through
 * cell(), which gives a new item its column's remembered look, while reads leave missing items
 * missing. Clicks and viewport mouse moves are passed to the Click and MouseMove callbacks when
 * those are set.
 */
#include "kit/grid.h"

#include "kit/forms.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>

#include <algorithm>

namespace tunedeck::kit {

Grid::Grid(QWidget* parent) : QTableWidget(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Without tracking, Qt reports moves only while a button is down.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->installEventFilter(this);
    connect(this, &QTableWidget::cellClicked, this, [this] {
        if (Click) Click();
    });
}

QTableWidgetItem* Grid::cell(int row, int col) {
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        if (auto look = looks_.find(col); look != looks_.end()) {
            it->setBackground(bgrToColor(look->second.back));
            it->setTextAlignment(look->second.alignment);
        }
        setItem(row, col, it);
    }
    return it;
}

QString Grid::textMatrix(int row, int col) const {
    const QTableWidgetItem* it = item(row, col);
    return it ? it->text() : QString();
}

void Grid::setTextMatrix(int row, int col, const QString& text) {
    // Out-of-range writes are dropped here, before cell() would create an item for a position the
    // table lacks.
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return;
    cell(row, col)->setText(text);
}

void Grid::setRowHeightTwips(int row, int twips) { setRowHeight(row, twipsToPixelsY(twips, this)); }

void Grid::setColWidthTwips(int col, int twips) { setColumnWidth(col, twipsToPixelsX(twips, this)); }

int Grid::rowHeightTwips(int row) const {
    // Despite its name this is the pixels in one inch, kept at 1 or more so the division holds: at
    // 96 dpi a 20-pixel row gives 20 * 1440 / 96 = 300 twips.
    const int onePixel = std::max(1, twipsToPixelsY(1440, this));
    return rowHeight(row) * 1440 / onePixel;
}

void Grid::setColumnLook(int col, Bgr backColor, Qt::Alignment alignment) {
    // Remembered so that cells created later, in rows added after this call, get the same look.
    looks_[col] = Look{backColor, alignment};
    for (int r = 0; r < rowCount(); ++r) {
        QTableWidgetItem* it = cell(r, col);
        it->setBackground(bgrToColor(backColor));
        it->setTextAlignment(alignment);
    }
}

void Grid::redraw() { viewport()->update(); }

bool Grid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport() && event->type() == QEvent::MouseMove && MouseMove) {
        const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
        const int perInchX = std::max(1, twipsToPixelsX(1440, this));
        const int perInchY = std::max(1, twipsToPixelsY(1440, this));
        const int x = p.x() * 1440 / perInchX, y = p.y() * 1440 / perInchY;
        MouseMove(x, y);
    }
    // The move still goes on to the table after the callback has seen it.
    return QTableWidget::eventFilter(watched, event);
}

} // namespace tunedeck::kit
