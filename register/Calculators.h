#pragma once
// The four population calculators of an object: group rows of workers
// (TForm10), service consumers (TForm11), residents near air polluters
// (TForm13) and near soil polluters (TForm14). Each is a modal window with a
// navigator, a grid of the rows and "Ok" / "Отмена"; the caller sets the
// query and the owner of the rows, shows it, and on OK reads the population
// value from the rows.

#include "data/DataDriver.h"
#include "data/MemTable.h"
#include "grid/Grid.h"

#include <QDialog>
#include <QSqlDatabase>
#include <QVariant>

class QPushButton;
class QTableView;
class QToolBar;

namespace kt::reg {

class CalcWindow : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Workers, Service, Air, Soil };

    Kind kind() const { return m_kind; }
    // The rows' table and the two queries of Part of the population page:
    // by object (id_vd = 0) and by activity-type link.
    QString tableName() const { return m_tableName; }
    QString objectQuery() const;
    QString linkQuery() const;

    // Closes the rows and sets the query text (a key is appended as digits).
    void setQuery(const QString &sql);
    QString query() const { return m_query; }
    // The owner written into every saved row: id_object and id_vd.
    void setOwner(const QVariant &idObject, const QVariant &idVd);
    // Opens the rows of the query.
    void openRows();

    // p_summ of a visible row, the sum over all rows, and the population
    // value: workers and service consumers the sum, air and soil the sum
    // divided by 1,000,000 rounded up.
    double rowValue(int row) const;
    double sum() const;
    qint64 populationValue() const;

    kt::MemTable &rows() { return m_rows; }
    kt::Grid *grid() const { return m_grid; }
    QToolBar *navigator() const { return m_navigator; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    kt::GridModel *model() const { return m_grid->gridModel(); }

public slots:
    // "Ok": saves a pending row and closes with OK (stays open when the
    // database refuses the row).
    void Button1Click();
    // "Отмена": drops a pending row and closes.
    void Button2Click();

protected:
    CalcWindow(Kind kind, const QSqlDatabase &db, QWidget *parent);

private:
    void checkRow();
    kt::Field::Type typeOf(const QString &field) const;

    Kind m_kind;
    QSqlDatabase m_db;
    QString m_tableName;
    QString m_query;
    QVariant m_idObject, m_idVd;
    kt::MemTable m_rows;
    kt::DataDriver m_driver;
    QStringList m_columns;  // the stored columns the grid edits
    kt::Grid *m_grid = nullptr;
    QToolBar *m_navigator = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};

// TForm10: "Cведения о работающем населении".
class TForm10 : public CalcWindow {
    Q_OBJECT
public:
    explicit TForm10(const QSqlDatabase &db, QWidget *parent = nullptr) : CalcWindow(Kind::Workers, db, parent) {}
};

// TForm11: "Потребители услуг ".
class TForm11 : public CalcWindow {
    Q_OBJECT
public:
    explicit TForm11(const QSqlDatabase &db, QWidget *parent = nullptr) : CalcWindow(Kind::Service, db, parent) {}
};

// TForm13: residents in the zone of air pollution.
class TForm13 : public CalcWindow {
    Q_OBJECT
public:
    explicit TForm13(const QSqlDatabase &db, QWidget *parent = nullptr) : CalcWindow(Kind::Air, db, parent) {}
};

// TForm14: residents in the zone of soil pollution.
class TForm14 : public CalcWindow {
    Q_OBJECT
public:
    explicit TForm14(const QSqlDatabase &db, QWidget *parent = nullptr) : CalcWindow(Kind::Soil, db, parent) {}
};

} // namespace kt::reg
