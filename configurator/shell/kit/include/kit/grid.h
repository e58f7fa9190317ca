// The original's grid control: rows and columns of cell texts, each row's height and each
// column's width in twips, a background colour and an alignment per column, a current row
// and column, and the Click and MouseMove events (pointer position in twips). Cells are not
// edited in place: a screen that edits lays its own box over a cell.
//
// As with the kit's other controls, code that changes the current cell runs nothing; a
// user's click on a cell makes it current and then runs Click.
#pragma once

#include "kit/colors.h"

#include <QTableWidget>

#include <functional>
#include <map>

namespace tunedeck::kit {

class Grid : public QTableWidget {
    Q_OBJECT
public:
    explicit Grid(QWidget* parent = nullptr);

    int rows() const { return rowCount(); }
    int cols() const { return columnCount(); }
    void setRows(int n) { setRowCount(n); }
    void setCols(int n) { setColumnCount(n); }

    // TextMatrix(row, col); a cell never set reads "".
    QString textMatrix(int row, int col) const;
    void setTextMatrix(int row, int col, const QString& text);

    // RowHeight / ColWidth in twips (pixels at the widget's resolution underneath).
    void setRowHeightTwips(int row, int twips);
    void setColWidthTwips(int col, int twips);
    int rowHeightTwips(int row) const;

    // The colour (BGR) and alignment of every cell of a column, present and future.
    void setColumnLook(int col, Bgr backColor, Qt::Alignment alignment);

    // Row / Col: the current cell; setting it from code runs nothing.
    int row() const { return currentRow(); }
    int col() const { return currentColumn(); }
    void setCell(int row, int col) { setCurrentCell(row, col); }

    // The whole grid painted again.
    void redraw();

    // Handlers: Click after a user's click made a cell current; MouseMove with the
    // pointer's position over the cells in twips.
    std::function<void()> Click;
    std::function<void(int xTwips, int yTwips)> MouseMove;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableWidgetItem* cell(int row, int col);
    struct Look {
        Bgr back;
        Qt::Alignment alignment;
    };
    std::map<int, Look> looks_;
};

} // namespace tunedeck::kit
