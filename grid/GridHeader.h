#pragma once
// The grid's column header: heading levels from the "|" captions (adjacent
// columns with the same segment at a level share one group cell, a column
// with fewer levels spans the remaining rows) and, under them, the title
// filter row with one editor per column.

#include "grid/GridColumn.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTimer>

namespace kt {

class GridModel;

// One cell of the heading: a group cell spanning columns, or a column's
// leaf cell spanning the remaining rows.
struct HeadingCell {
    int row = 0;        // heading row, 0 the topmost
    int rowSpan = 1;
    int firstVisual = 0;  // visual positions among the shown columns
    int colSpan = 1;
    int logical = -1;   // the column of a leaf cell; -1 for a group cell
    QString text;
};

// Lays out the heading of captions given in display order: the cells of
// every row, in the order the columns produce them.
QList<HeadingCell> headingCells(const QStringList &captions, int *rowCount = nullptr);

// The editor of one column's title filter.
class FilterEdit : public QLineEdit {
    Q_OBJECT
public:
    FilterEdit(int column, QWidget *parent);
    int column() const { return m_column; }
    void setInvalid(const QString &error);  // empty = valid
    bool invalid() const { return m_invalid; }

signals:
    void dropDownRequested(int column);

private:
    int m_column;
    bool m_invalid = false;
};

class GridHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit GridHeader(QWidget *parent = nullptr);

    void setGridModel(GridModel *model);
    void setFilterRowVisible(bool on);
    bool filterRowVisible() const { return m_filterRow; }
    FilterEdit *filterEdit(int column) const
    {
        ensureEditors();
        return m_edits.value(column);
    }
    int headingRowCount() const { return m_levels; }
    int levelHeight() const;
    // The height of the heading rows: a column's caption too long for its
    // width is wrapped into up to four lines, and the bottom row grows when
    // the rows it spans cannot hold them.
    int headingHeight() const { return m_levels * levelHeight() + m_wrapExtra; }
    // Typing pause before a filter text is applied (milliseconds).
    void setFilterDelay(int ms) { m_delayMs = ms; }
    // True when the last press fell on a column's leaf cell (sort clicks).
    bool pressOnLeaf() const { return m_pressOnLeaf; }

    QSize sizeHint() const override;
    // Re-reads the captions and places the editors.
    void relayout();
    // While deferred, resized sections do not re-wrap the captions or move
    // the editors (many widths set at once); relayout() afterwards.
    void setLayoutDeferred(bool on) { m_deferred = on; }
    // Applies the text of a column's editor at once.
    void applyFilterText(int column);
    void clearFilters();

signals:
    void headerContextMenu(const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void updateGeometries() override;
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void placeEditors();
    // Recomputes m_wrapExtra; true when it changed.
    bool updateWrap();
    // The lines of a leaf caption at the given text width (1 when it cannot
    // be wrapped into four lines without cutting a word).
    int captionLines(const QString &text, int width) const;
    int leafRoom(int logical) const;
    void rebuildEditors();
    void buildEditors();
    void ensureEditors() const;
    int editHeight() const;
    void showValueList(int column);
    void textEdited(int column);

    GridModel *m_model = nullptr;
    QList<FilterEdit *> m_edits;
    QList<QTimer *> m_timers;
    bool m_filterRow = true;
    bool m_deferred = false;
    bool m_editorsBuilt = false;
    mutable int m_editHeight = -1;
    mutable QFont m_editFont;
    int m_levels = 1;
    int m_wrapExtra = 0;
    int m_delayMs = 700;
    bool m_pressOnLeaf = true;
};

} // namespace kt
