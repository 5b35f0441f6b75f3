#pragma once
// Input workbooks made by the tests: the four worksheets with their heading
// rows (wide enough for the template check) and the data rows a test gives,
// written as a real .xlsx by the spreadsheet writer.

#include "data/Connections.h"
#include "import/Staging.h"
#include "tests/support/TestHome.h"
#include "xlsx/NewWorkbook.h"

#include <QList>
#include <QMap>
#include <QVariantList>

namespace kt::test {

class InputBook {
public:
    // s: the objects sheet has the settlement column; t: the supervision
    // sheet has the column of the other articles of the law.
    explicit InputBook(bool s = true, bool t = true) : m_s(s), m_t(t) {}

    QStringList names = imp::templateSheetNames();
    QList<int> widths = {15, 12, 22, 24};

    // A data row (from row 3) of sheet 0..3: values from column 1.
    void row(int sheet, int rowNumber, const QVariantList &values) { m_rows[sheet][rowNumber] = values; }
    // A value at one cell, the rest of the row empty.
    void cell(int sheet, int rowNumber, int column, const QVariant &v)
    {
        QVariantList &r = m_rows[sheet][rowNumber];
        while (r.size() < column)
            r << QVariant();
        r[column - 1] = v;
    }

    void save(const QString &path) const
    {
        xlsx::NewWorkbook book(names);
        for (int i = 0; i < names.size(); ++i) {
            QVariantList head1, head2;
            for (int c = 1; c <= widths.value(i, 1); ++c) {
                head1 << QStringLiteral("Графа %1").arg(c);
                head2 << QStringLiteral("%1").arg(c);
            }
            if (i == 1 && m_s)
                head2[8] = QStringLiteral("Населенный пункт");
            if (i == 1 && !m_s)
                head2[8] = QStringLiteral("Улица");
            if (i == 2 && m_t && head2.size() >= 21)
                head2[20] = QStringLiteral("другие статьи Закона");
            book.writeBlock(i, 1, 1, {head1, head2});
            const auto rows = m_rows.value(i);
            for (auto it = rows.begin(); it != rows.end(); ++it)
                book.writeBlock(i, it.key(), 1, {it.value()});
        }
        book.save(path);
    }

private:
    bool m_s, m_t;
    QMap<int, QMap<int, QVariantList>> m_rows;
};

// Imports a saved workbook into the home's register through the home's
// staging file (a failure thrown as DbError, the staging connection closed).
inline imp::WorkbookOutcome importInto(TestHome &home, const QString &path, imp::Run &run)
{
    QSqlDatabase staging = openRegister(home.loadPath(), QStringLiteral("staging"), RegisterKind::Staging);
    struct Close {
        QSqlDatabase &db;
        ~Close()
        {
            db = QSqlDatabase();
            closeConnection(QStringLiteral("staging"));
        }
    } close{staging};
    return imp::importWorkbook(path, staging, home.db(), run);
}

} // namespace kt::test
