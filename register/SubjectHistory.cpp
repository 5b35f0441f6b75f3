/*
 * Shows one subject's change entries as a read-only grid in a modal dialog. showSubjectHistory
 * takes the id, name and INN from the current row of the subjects table and runs the dialog, whose
 * constructor sets up columns and widgets and loads the entries last, because reload needs the
 * grid and the count label. Each reload turns the entries into text rows and reopens the dialog's
 * own table with them.
 */
#include "register/SubjectHistory.h"

#include "data/Db.h"
#include "data/History.h"
#include "grid/ErrorBox.h"
#include "grid/Grid.h"
#include "grid/GridColumn.h"
#include "grid/GridModel.h"
#include "grid/MemTableSource.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The fields of the list, one per column of the listing.
const char *const kFields[] = {"at", "user_name", "computer", "program", "action", "kind", "table_name", "row_key", "id_subject", "fields"};
// Matched by index to kFields and to the captions of entryCaptions; the constructor loops over the
// captions, so there must be no more than ten of them.
const int kWidths[] = {135, 90, 80, 90, 220, 140, 150, 70, 60, 520};
} // namespace

// One hook shared by all dialogs, empty until a caller assigns it through the returned reference.
std::function<void(kt::Grid *, kt::MemTable *)> &TSubjectHistory::quickCopy()
{
    static std::function<void(kt::Grid *, kt::MemTable *)> hook;
    return hook;
}

TSubjectHistory::TSubjectHistory(QSqlDatabase db, qint64 subject, const QString &title, QWidget *parent)
    : QDialog(parent), m_db(std::move(db)), m_subject(subject), m_table(QStringLiteral("SubjectHistory"))
{
    setObjectName(QStringLiteral("SubjectHistory"));
    setWindowTitle(QStringLiteral("История изменений — %1").arg(title));
    resize(1180, 520);
    QList<kt::GridColumn> columns;
    const QStringList &captions = kt::history::entryCaptions();
    for (int i = 0; i < captions.size(); ++i) {
        m_table.declareField(QString::fromLatin1(kFields[i]), kt::Field::Text);
        columns << kt::readOnlyColumn(kFields[i], captions.at(i), kt::Field::Text, kWidths[i]);
    }
    m_grid = new kt::Grid(this);
    m_grid->setObjectName(QStringLiteral("HistoryGrid"));
    m_grid->setColumns(columns);
    m_source = new kt::MemTableSource(m_table, m_grid);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->horizontalHeader()->setStretchLastSection(true);

    m_count = new QLabel(this);
    m_copy = new QPushButton(QStringLiteral("Табл. в Excel"), this);
    m_copy->setObjectName(QStringLiteral("CopyButton"));
    // Tested once here, so the hook must be set before the dialog is built for the button to show.
    m_copy->setVisible(bool(quickCopy()));
    m_close = new QPushButton(QStringLiteral("Закрыть"), this);
    m_close->setObjectName(QStringLiteral("CloseButton"));
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (quickCopy())
            quickCopy()(m_grid, &m_table);
    });
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 4, 6, 6);
    buttons->addWidget(m_count, 1);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_close);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_grid, 1);
    lay->addLayout(buttons);
    reload();
}

void TSubjectHistory::reload()
{
    kt::MemTable::Rows rows;
    for (const char *f : kFields)
        rows.fields.append({QString::fromLatin1(f), kt::Field::Text, 0});
    try {
        // A subject's entries come by its index: a short read.
        kt::history::Filter filter;
        filter.subject = m_subject;
        for (const kt::history::Entry &e : kt::history::entries(m_db, filter)) {
            QVariantList row;
            for (const QString &t : kt::history::entryTexts(e))
                row << t;
            rows.rows << row;
        }
    } catch (const kt::DbError &e) {
        // A query that throws does so before the loop adds a row, so the table still opens, empty,
        // with a count of 0.
        kt::showError(this, e.message());
    }
    // Counted before the move below, after which rows can no longer be relied on.
    const int n = int(rows.rows.size());
    m_table.open(std::move(rows));
    m_grid->gridModel()->sourceReset();
    m_count->setText(QStringLiteral("Записей: %1").arg(n));
}

namespace kt::subjects {
void showSubjectHistory(MemTable &table, const QSqlDatabase &db, QWidget *parent)
{
    if (!table.isOpen() || table.recNo() == 0)
        return;
    const QVariant id = table.value(QStringLiteral("id_subject"));
    if (id.isNull())
        return;
    const QString name = table.value(QStringLiteral("name")).toString();
    const QString inn = table.value(QStringLiteral("INN")).toString();
    // Name "A" with INN "123" gives "A (ИНН 123)"; the two-argument arg fills both places in one
    // pass, so a "%2" inside a name stays as it is.
    TSubjectHistory dialog(db, id.toLongLong(), inn.isEmpty() ? name : QStringLiteral("%1 (ИНН %2)").arg(name, inn), parent);
    dialog.exec();
}
} // namespace kt::subjects
