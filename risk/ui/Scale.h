#pragma once
// TForm6: the scale window "Шкала": the class scale (table Scale: class label
// and lower border) edited in place, the scale coefficient KScale that every
// risk calculation multiplies its components by, and the fixed class limits
// of the activity-type calculation. A drop-down below its button.

#include <QDialog>
#include <QSqlDatabase>
#include <QVariant>
#include <optional>

class QAction;
class QDoubleSpinBox;
class QLineEdit;
class QModelIndex;

namespace kt {
class Grid;
class MemoryRowSource;
}

class TForm6 : public QDialog {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColBorder = 1 };

    explicit TForm6(QSqlDatabase db, QWidget *parent = nullptr);

    // Places the window below the host control and shows it modally.
    int Execute(QWidget *HostControl);

    // The coefficient as typed ("Коэффициент масштаба"), and its value (none
    // when the text is empty or no number).
    QString KScaleText() const;
    std::optional<double> KScale() const;
    // The value for a risk run: a text that is empty or no number is a
    // conversion error (kt::DbError) that ends the run.
    double KScaleValue() const;

    // The three class limits of the activity-type calculation.
    double limit1() const;
    double limit2() const;
    double limit3() const;

    kt::Grid *grid() const { return m_grid; }
    QLineEdit *kScaleEdit() const { return m_kscale; }
    int rowCount() const;
    bool inserting() const { return m_pendingRow >= 0; }

    // Writes an edited cell of a row (a source row; used by the cell editor).
    bool postCell(int row, int column, const QVariant &value);
    // The stored value of a cell of a source row.
    QVariant cellValue(int row, int column) const;

public slots:
    void insertRow();
    bool postRow();
    void deleteRow();
    void refresh();

private slots:
    void currentRowChanged(const QModelIndex &current, const QModelIndex &previous);
    void kScaleEdited();

private:
    void load();
    QVariantList rowValues(int row) const;
    void removeSourceRow(int row);

    QSqlDatabase m_db;
    kt::MemoryRowSource *m_rows = nullptr;
    // Per source row the values as stored (empty for the row being inserted).
    QList<QVariantList> m_stored;
    kt::Grid *m_grid = nullptr;
    QLineEdit *m_kscale = nullptr;
    QDoubleSpinBox *m_limit[3] = {nullptr, nullptr, nullptr};
    QAction *m_insert = nullptr, *m_delete = nullptr, *m_post = nullptr, *m_refresh = nullptr;
    int m_pendingRow = -1;
};
