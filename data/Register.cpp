/*
 * Builds a new register, as an SQLite file or inside an empty PostgreSQL database, from SQL and
 * CSV resources built into the program. createRegister picks the backend by the form of the name;
 * either way a connection of its own is opened and fillRegister runs inside one transaction.
 * fillRegister executes the split schema script and, for the working kind, loads the checked
 * reference tables and installs the history. A DbError raised on the way is held as text until the
 * connection is gone, then thrown again.
 */
#include "data/Register.h"
#include "data/ValueLimits.h"

#include "data/PrivateFiles.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/History.h"
#include "data/RegisterName.h"
#include "data/ServerRegister.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace kt {

namespace {
QString readResource(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Не найден встроенный файл %1").arg(name));
    return QString::fromUtf8(f.readAll());
}
} // namespace

// Splits the script in one pass, with two flags for being inside a string literal or a quoted
// identifier, where a semicolon or -- is plain text. The working kind on a server reads
// :/schema/base.pg.sql, any other kind on SQLite :/schema/load.sql. No other quoting is known, so
// scripts must keep semicolons out of block comments and dollar-quoted bodies.
QStringList schemaStatements(RegisterKind kind, bool server)
{
    const QString base = kind == RegisterKind::Working ? QStringLiteral("base") : QStringLiteral("load");
    const QString text = readResource(QStringLiteral(":/schema/%1%2.sql").arg(base, server ? QStringLiteral(".pg") : QString()));
    QStringList out;
    QString current;
    bool inString = false, inIdent = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!inString && !inIdent && c == u'-' && i + 1 < text.size() && text[i + 1] == u'-') {
            while (i < text.size() && text[i] != u'\n')
                ++i;
            // The line break skipped with the comment is put back, so that the words before and
            // after it stay apart.
            current += u'\n';
            continue;
        }
        // A doubled quote, as in 'it''s', switches the flag off and on again, so the scan is still
        // inside the literal afterwards.
        if (c == u'\'' && !inIdent)
            inString = !inString;
        else if (c == u'"' && !inString)
            inIdent = !inIdent;
        if (c == u';' && !inString && !inIdent) {
            if (!current.trimmed().isEmpty())
                out << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

// The first record becomes the header, the later ones rows. Rows keep the width they have in the
// text, so callers must check the column index. Quoted fields may hold commas and line breaks:
// 1,"a ""b"", c" gives the two fields 1 and a "b", c.
CsvTable parseCsv(const QString &text)
{
    CsvTable table;
    QStringList row;
    QString field;
    bool quoted = false, any = false;
    auto endRow = [&] {
        row << field;
        field.clear();
        if (table.header.isEmpty())
            table.header = row;
        else
            table.rows << row;
        row.clear();
        any = false;
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == u',') {
            row << field;
            field.clear();
            any = true;
        } else if (c == u'\n') {
            // A blank line ends a row too, one with a single empty field.
            endRow();
        } else if (c != u'\r') {
            field += c;
            any = true;
        }
    }
    // Takes a last row that has no line break after it. The flag any keeps a row whose last field
    // is empty, such as one ending in a comma, while text that ends in a line break gains no extra
    // row.
    if (any || !field.isEmpty())
        endRow();
    return table;
}

QStringList referenceTables()
{
    QStringList out;
    const QStringList files = QDir(QStringLiteral(":/reference")).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    for (const QString &f : files)
        out << QFileInfo(f).completeBaseName();
    return out;
}

CsvTable referenceTable(const QString &table)
{
    return parseCsv(readResource(QStringLiteral(":/reference/%1.csv").arg(table)));
}

// Throws at the first value refused, before fillRegister inserts a row of this table. Columns
// without a limit pass unchecked.
void checkReferenceTable(const QString &table, const CsvTable &csv)
{
    // Tables whose every value the engine needs (no empty ones).
    const bool required = table.compare(u"dict_vd_pop", Qt::CaseInsensitive) == 0;
    for (int c = 0; c < csv.header.size(); ++c) {
        const limits::Limit *l = limits::find(table, csv.header.at(c));
        if (!l)
            continue;
        for (int r = 0; r < csv.rows.size(); ++r) {
            const QString v = c < csv.rows[r].size() ? csv.rows[r][c] : QString();
            QString refusal = limits::check(*l, v).refusal;
            if (refusal.isEmpty() && required && v.trimmed().isEmpty())
                refusal = QStringLiteral("пустое значение не подходит (%1)").arg(limits::rangeText(*l));
            if (!refusal.isEmpty())
                throw DbError(QStringLiteral("Справочник %1, строка %2, поле %3 (%4): %5")
                                  .arg(table).arg(r + 2).arg(csv.header.at(c), QString::fromUtf8(l->meaning), refusal));
        }
    }
}

// Callers hold a transaction open around this, so the schema and the rows are committed together.
// The schema runs first because the inserts need its tables.
void fillRegister(const QSqlDatabase &db, RegisterKind kind)
{
    for (const QString &sql : schemaStatements(kind, isPostgres(db)))
        exec(db, sql);
    if (kind == RegisterKind::Working) {
        for (const QString &table : referenceTables()) {
            const CsvTable csv = referenceTable(table);
            checkReferenceTable(table, csv);
            QStringList cols, marks;
            for (const QString &h : csv.header) {
                cols << sqlName(db, h);
                marks << QStringLiteral("?");
            }
            // Several rows to a statement (a round trip each on a server).
            const int perStatement = std::max(1, 2000 / int(std::max<qsizetype>(1, csv.header.size())));
            const QString row = u'(' + marks.join(u',') + u')';
            // With 7 columns perStatement is 2000 / 7 = 285, so 600 rows go in as 285, 285 and 30,
            // with at most 1995 bound values each.
            for (int first = 0; first < csv.rows.size(); first += perStatement) {
                const int count = std::min<int>(perStatement, int(csv.rows.size()) - first);
                QStringList rows(count, row);
                QVariantList values;
                for (int r = first; r < first + count; ++r) {
                    const QStringList &line = csv.rows[r];
                    for (int c = 0; c < csv.header.size(); ++c) {
                        const QString v = c < line.size() ? line[c] : QString();
                        // An empty cell is stored as NULL, and so is one missing from a short row.
                        values << (v.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(v));
                    }
                }
                try {
                    exec(db, QStringLiteral("INSERT INTO %1 (%2) VALUES %3").arg(table, cols.join(u','), rows.join(u',')), values);
                } catch (const DbError &e) {
                    throw DbError(QStringLiteral("Справочник %1, строки %2-%3: %4")
                                      .arg(table).arg(first + 2).arg(first + count + 1).arg(e.message().section(u'\n', 0, 0)));
                }
            }
        }
    }
    if (kind == RegisterKind::Working)
        history::install(db);
    // UPDATE adds no row, so the server schema script must have put one into register_version.
    // SQLite keeps its version in user_version, set by createRegister.
    if (isPostgres(db))
        exec(db, QStringLiteral("UPDATE register_version SET version = ?"), {kSchemaVersion});
}

namespace {
void createServerRegister(const RegisterName &target, RegisterKind kind)
{
    const QString name = QStringLiteral("kt-create-%1").arg(quintptr(&target));
    QString error;
    {
        QSqlDatabase db = connectServer(target, name);
        try {
            Transaction tx(db);
            // One creation at a time; a database that holds anything is
            // refused (checked inside the transaction, so two creations
            // started together cannot both pass it).
            exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('kartoteka: init-db'))"));
            // current_schema() is NULL when search_path names no existing schema, and new tables
            // would then have nowhere to go.
            if (scalar(db, QStringLiteral("SELECT current_schema()")).isNull())
                throw DbError(QStringLiteral("База %1: нет схемы для таблиц (search_path пуст или схемы нет)").arg(target.display()));
            const QStringList existing = serverRelations(db);
            if (!existing.isEmpty())
                throw DbError(QStringLiteral("База %1 не пуста (в ней есть таблицы: %2); новая картотека создается "
                                             "только в пустой базе, база оставлена как есть")
                                  .arg(target.display(), existing.join(QStringLiteral(", "))));
            fillRegister(db, kind);
            tx.commit();
        } catch (const DbError &e) {
            error = e.message();
        }
        db.close();
    }
    closeConnection(name);
    if (!error.isEmpty())
        throw DbError(error);
}
} // namespace

void createRegister(const QString &path, RegisterKind kind)
{
    if (RegisterName::isServerName(path)) {
        createServerRegister(RegisterName::parse(path), kind);
        return;
    }
    const QFileInfo fi(path);
    if (fi.exists())
        throw DbError(QStringLiteral("Файл %1 уже существует; существующий файл не перезаписывается").arg(fi.absoluteFilePath()));
    // The file holds personal data: its owner's alone (a folder made for it
    // too), unless it is put into a folder that exists.
    if (!makePrivateFolder(fi.absolutePath()))
        throw DbError(QStringLiteral("Не удалось создать папку %1").arg(fi.absolutePath()));
    // Made before SQLite opens it, so the rights are already narrow; SQLite takes an empty file
    // for a new database and gives the -wal and -shm files the same rights.
    if (!makePrivateFile(fi.absoluteFilePath()))
        throw DbError(QStringLiteral("Не удалось создать файл %1").arg(fi.absoluteFilePath()));

    const QString name = QStringLiteral("kt-create-%1").arg(quintptr(&fi));
    bool ok = false;
    QString error;
    {
        // The block ends the life of db before removeDatabase, which Qt requires to come after the
        // last copy of the connection is gone.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(fi.absoluteFilePath());
        try {
            if (!db.open())
                throw DbError(QStringLiteral("Не удалось создать файл %1").arg(fi.absoluteFilePath()));
            // Must stay outside the transaction, since SQLite cannot switch to WAL within one.
            exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
            {
                Transaction tx(db);
                fillRegister(db, kind);
                exec(db, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
                tx.commit();
            }
            ok = true;
        } catch (const DbError &e) {
            error = e.message();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!ok) {
        // A file left half made would have the next attempt refused as already existing.
        QFile::remove(fi.absoluteFilePath());
        QFile::remove(fi.absoluteFilePath() + QStringLiteral("-wal"));
        QFile::remove(fi.absoluteFilePath() + QStringLiteral("-shm"));
        throw DbError(error);
    }
}

// An existing file is accepted without being opened. A new one gets the schema alone, with no
// reference rows or history.
void ensureStagingFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        createRegister(path, RegisterKind::Staging);
}

} // namespace kt
