#include "data/Register.h"

#include "data/Db.h"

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

QStringList schemaStatements(RegisterKind kind)
{
    const QString text = readResource(kind == RegisterKind::Working ? QStringLiteral(":/schema/base.sql")
                                                                    : QStringLiteral(":/schema/load.sql"));
    QStringList out;
    QString current;
    bool inString = false, inIdent = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!inString && !inIdent && c == u'-' && i + 1 < text.size() && text[i + 1] == u'-') {
            while (i < text.size() && text[i] != u'\n')
                ++i;
            current += u'\n';
            continue;
        }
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
            endRow();
        } else if (c != u'\r') {
            field += c;
            any = true;
        }
    }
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

void createRegister(const QString &path, RegisterKind kind)
{
    const QFileInfo fi(path);
    if (fi.exists())
        throw DbError(QStringLiteral("Файл %1 уже существует; существующий файл не перезаписывается").arg(fi.absoluteFilePath()));
    if (!QDir().mkpath(fi.absolutePath()))
        throw DbError(QStringLiteral("Не удалось создать папку %1").arg(fi.absolutePath()));

    const QString name = QStringLiteral("kt-create-%1").arg(quintptr(&fi));
    bool ok = false;
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(fi.absoluteFilePath());
        try {
            if (!db.open())
                throw DbError(QStringLiteral("Не удалось создать файл %1").arg(fi.absoluteFilePath()));
            exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
            {
                Transaction tx(db);
                for (const QString &sql : schemaStatements(kind))
                    exec(db, sql);
                if (kind == RegisterKind::Working) {
                    for (const QString &table : referenceTables()) {
                        const CsvTable csv = referenceTable(table);
                        QStringList cols, marks;
                        for (const QString &h : csv.header) {
                            cols << QStringLiteral("\"%1\"").arg(h);
                            marks << QStringLiteral("?");
                        }
                        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                .arg(table, cols.join(u','), marks.join(u','));
                        QSqlQuery q(db);
                        if (!q.prepare(sql))
                            throw DbError(QStringLiteral("Справочник %1: %2").arg(table, sql));
                        for (int r = 0; r < csv.rows.size(); ++r) {
                            const QStringList &row = csv.rows[r];
                            for (int c = 0; c < csv.header.size(); ++c) {
                                const QString v = c < row.size() ? row[c] : QString();
                                q.bindValue(c, v.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(v));
                            }
                            if (!q.exec())
                                throw DbError(QStringLiteral("Справочник %1, строка %2: %3")
                                                  .arg(table).arg(r + 2).arg(q.lastError().text()));
                        }
                    }
                }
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
        QFile::remove(fi.absoluteFilePath());
        QFile::remove(fi.absoluteFilePath() + QStringLiteral("-wal"));
        QFile::remove(fi.absoluteFilePath() + QStringLiteral("-shm"));
        throw DbError(error);
    }
}

} // namespace kt
