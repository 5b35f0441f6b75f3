#pragma once
// The district search of the object editor: a modal picker over the OKATO
// districts (dict_okato), searched by name or code, that takes and gives back
// the three values of a district (OKATO code as text, OKTMO, district name).
// An empty first value coming back means that nothing was chosen.

#include <QDialog>
#include <QSqlDatabase>
#include <QString>
#include <functional>

#include <QList>
#include <QVariantList>

class QLabel;
class QLineEdit;
class QTableView;
namespace kt {
class Grid;
class MemoryRowSource;
}

namespace kt::reg {

// The service's home region: where the search starts for an object without
// a district. A setting of profile.Ini ([District] Home), "1100000000" when
// not set.
QString homeDistrict();

class DistrictPicker : public QDialog {
    Q_OBJECT
public:
    explicit DistrictPicker(const QSqlDatabase &db, QWidget *parent = nullptr);
    ~DistrictPicker() override;

    // Shows the districts with the given one current (when it exists).
    void start(const QString &okato, const QString &oktmo, const QString &name);
    // The current row's three values (empty when no row is shown).
    QString currentOkato() const;
    QString currentOktmo() const;
    QString currentName() const;
    // Makes the district with that code current; false when it is not shown.
    bool locate(const QString &okato);

    QLineEdit *searchBox() const { return m_search; }
    kt::Grid *grid() const { return m_grid; }

    // The district search: in the three values of the object, out the chosen
    // district's values, or an empty first value when the user chose nothing.
    static void district_search(const QSqlDatabase &db, QString &okato, QString &oktmo, QString &name,
                                QWidget *parent = nullptr);
    // Tests and callers may replace the interactive choice (for example to
    // run without a window); it receives the picker after start().
    static inline std::function<int(DistrictPicker &)> runner;

private:
    void load();
    void applySearch(const QString &text);

    QString cell(int column) const;

    QSqlDatabase m_db;
    QList<QVariantList> m_all;  // every district; the grid shows those found
    kt::MemoryRowSource *m_rows = nullptr;
    kt::Grid *m_grid = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_count = nullptr;
};

} // namespace kt::reg
