/*
 * Carries values between QVariant and raw SQLite statements, for code that takes the sqlite3
 * handle out of a Qt connection and works with it directly. One direction binds a variant to a
 * parameter, the other reads a result column and tells its Qt type. Parameters count from 1 and
 * columns from 0, as in SQLite itself.
 */
#include "data/SqliteValues.h"

#include <QDateTime>
#include <QSqlDriver>

#include <sqlite3.h>

namespace kt::sqlitevalues {

// The connection keeps ownership: the pointer must not be closed by the caller and is good only
// while the connection is open. Null means a closed connection or another driver.
sqlite3 *handle(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant h = db.driver()->handle();
    // The type name is checked before the cast below, which would otherwise read another driver's
    // handle as an SQLite pointer.
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(h.constData());
}

namespace {
int text(sqlite3_stmt *stmt, int at, const QString &s)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, because the callers pass temporaries. The
    // length is in bytes: "abc" gives 6.
    return sqlite3_bind_text16(stmt, at, s.utf16(), int(s.size() * sizeof(QChar)), SQLITE_TRANSIENT);
}
} // namespace

// Returns SQLite's result code. Strings and byte arrays are bound without a copy, so `v` must stay
// alive and unchanged until the statement has run or the parameter is bound again.
int bind(sqlite3_stmt *stmt, int at, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return sqlite3_bind_null(stmt, at);
    switch (v.typeId()) {
    case QMetaType::QString: {
        const auto *s = static_cast<const QString *>(v.constData());
        // In Qt 6 a variant holding a null string is not itself null, hence this second test. An
        // empty string that is not null is bound as empty text.
        if (s->isNull())
            return sqlite3_bind_null(stmt, at);
        return sqlite3_bind_text16(stmt, at, s->utf16(), int(s->size() * sizeof(QChar)), SQLITE_STATIC);
    }
    case QMetaType::QByteArray: {
        const auto *b = static_cast<const QByteArray *>(v.constData());
        if (b->isNull())
            return sqlite3_bind_null(stmt, at);
        return sqlite3_bind_blob(stmt, at, b->constData(), int(b->size()), SQLITE_STATIC);
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        return sqlite3_bind_int(stmt, at, v.toInt());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(stmt, at, v.toLongLong());
    case QMetaType::ULongLong:
        return sqlite3_bind_int64(stmt, at, sqlite3_int64(v.toULongLong()));
    case QMetaType::Double:
        return sqlite3_bind_double(stmt, at, v.toDouble());
    case QMetaType::QDateTime:
        // Stored as text such as 2024-03-05T14:07:09.250.
        return text(stmt, at, v.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QTime:
        return text(stmt, at, v.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    default:
        return text(stmt, at, v.toString());
    }
}

QVariant column(sqlite3_stmt *stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
    case SQLITE_NULL:
        // NULL comes back as a null string, a valid variant with a type, rather than as an invalid
        // one.
        return QVariant(QMetaType::fromType<QString>());
    case SQLITE_BLOB:
        // The bytes are copied, since SQLite's buffer lasts only until the statement moves on.
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)), sqlite3_column_bytes(stmt, i));
    default: {
        // The file keeps its texts in UTF-8: decoded here at once rather than
        // by SQLite into UTF-16 first.
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
        return QString::fromUtf8(t, sqlite3_column_bytes(stmt, i));
    }
    }
}

// The declared type decides first: numeric(10,2) gives Double, varchar(20) gives QString. An
// expression such as count(*) has no declared type and is judged by its value in the current row.
QMetaType::Type columnType(sqlite3_stmt *stmt, int i, bool hasRow)
{
    const char *declared = sqlite3_column_decltype(stmt, i);
    if (declared && *declared) {
        const QString t = QString::fromUtf8(declared).toLower();
        if (t == u"integer" || t == u"int")
            return QMetaType::Int;
        if (t == u"double" || t == u"float" || t == u"real" || t.startsWith(u"numeric"))
            return QMetaType::Double;
        if (t == u"blob")
            return QMetaType::QByteArray;
        if (t == u"boolean" || t == u"bool")
            return QMetaType::Bool;
        return QMetaType::QString;
    }
    // Without a row there is no value to ask about; -1 matches no case and gives UnknownType.
    switch (hasRow ? sqlite3_column_type(stmt, i) : -1) {
    case SQLITE_INTEGER: return QMetaType::Int;
    case SQLITE_FLOAT: return QMetaType::Double;
    case SQLITE_BLOB: return QMetaType::QByteArray;
    case SQLITE_TEXT: return QMetaType::QString;
    default: return QMetaType::UnknownType;
    }
}

} // namespace kt::sqlitevalues
