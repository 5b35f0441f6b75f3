/*
 * Runs the four SQL commands of a data set with named parameters, and keeps an update or a delete
 * from overwriting a row that changed since it was read. For each command the parameters are
 * cleared and filled again by the hook, then the names in the text are turned into "?" and their
 * values bound by position. Writes go through execute(), which may narrow an update to the changed
 * columns; given the row as loaded, it runs verify() and the write in one transaction. The
 * statements are not parsed but scanned by small helpers that skip quoted text, and the positions
 * only match while parameterNames() and positional() recognise the same names.
 */
#include "data/DataDriver.h"

#include "data/Backend.h"
#include "data/Db.h"
#include "data/MemTable.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlRecord>

#include <atomic>

namespace kt {

// A record without a table gives an invalid value, whereas an unknown field, or one beyond the end
// of a short row, throws, so that a misspelt name is not mistaken for a null.
QVariant Record::value(const QString &field) const
{
    if (!m_table)
        return {};
    const int i = m_table->fieldIndex(field);
    if (i < 0 || i >= m_values.size())
        throw DbError(QStringLiteral("Поле %1 не найдено в наборе данных %2").arg(field, m_table->name()));
    return m_values.at(i);
}

// Asks the table's field list only, not whether this row is long enough to hold the value.
bool Record::has(const QString &field) const
{
    return m_table && m_table->fieldIndex(field) >= 0;
}

DataDriver::DataDriver(QString name) : m_name(std::move(name)) {}

// Names are kept in lower case, so ":ID" in a statement finds a value set as "id". Setting a name
// again replaces its value.
void DataDriver::setParam(const QString &name, const QVariant &value)
{
    m_params.insert(name.toLower(), value);
}

// A name that was not set gives an invalid value, just like one set to an invalid value;
// hasParam() tells the two apart.
QVariant DataDriver::param(const QString &name) const
{
    return m_params.value(name.toLower());
}

bool DataDriver::hasParam(const QString &name) const
{
    return m_params.contains(name.toLower());
}

// Gives one entry per occurrence, in text order and with repeats, because each occurrence becomes
// its own "?". For "a = :x OR b = ':y' OR c = :x" the result is x, x: the quoted one is text.
QStringList DataDriver::parameterNames(const QString &sql)
{
    QStringList names;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        // A doubled quote inside a literal closes and reopens it at once, so the scan stays in
        // step.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        // A colon counts only when a letter or an underscore follows, which leaves a time such as
        // 10:30 alone.
        if (c == u':' && i + 1 < sql.size() && (sql.at(i + 1).isLetter() || sql.at(i + 1) == u'_')) {
            qsizetype j = i + 1;
            while (j < sql.size() && (sql.at(j).isLetterOrNumber() || sql.at(j) == u'_'))
                ++j;
            names << sql.mid(i + 1, j - i - 1);
            // Stops on the last character of the name, as the loop's own step moves past it.
            i = j - 1;
        }
    }
    return names;
}

namespace {
// Replaces each ":name" outside quotes with "?".
QString positional(const QString &sql)
{
    // Follows the same tests as parameterNames(), so the n-th "?" written here belongs to the n-th
    // name there. A change to one scan has to be made in the other too. "id = :id" becomes "id =
    // ?"; quoted text is copied as it stands.
    QString out;
    out.reserve(sql.size());
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            out += c;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            out += c;
            continue;
        }
        if (c == u':' && i + 1 < sql.size() && (sql.at(i + 1).isLetter() || sql.at(i + 1) == u'_')) {
            qsizetype j = i + 1;
            while (j < sql.size() && (sql.at(j).isLetterOrNumber() || sql.at(j) == u'_'))
                ++j;
            out += u'?';
            i = j - 1;
            continue;
        }
        out += c;
    }
    return out;
}

QString commandName(DataDriver::Command c)
{
    switch (c) {
    case DataDriver::Command::Select: return QStringLiteral("select");
    case DataDriver::Command::Insert: return QStringLiteral("insert");
    case DataDriver::Command::Update: return QStringLiteral("update");
    case DataDriver::Command::Delete: return QStringLiteral("delete");
    }
    return {};
}
} // namespace

// Builds the text and the values without running anything, so no open connection is asked for
// here. setParams() has to precede bind(), which reads what the hook has set.
DataDriver::Statement DataDriver::prepare(Command command, const Record *record)
{
    const QString text = sql(command);
    if (text.trimmed().isEmpty())
        throw DbError(QStringLiteral("Набор данных %1 не поддерживает команду %2").arg(m_name, commandName(command)));
    setParams(command, record);
    Statement st;
    st.values = bind(command, text);
    st.sql = positional(text);
    return st;
}

void DataDriver::setParams(Command command, const Record *record)
{
    // Each command has its own parameters: nothing of an earlier command
    // stays behind.
    m_params.clear();
    // Values given through setParam() before a command do not survive the clearing above; what
    // bind() finds is what the hook sets. Without a hook, a statement that names a parameter is
    // refused there.
    if (m_hook)
        m_hook(*this, command, record);
}

QVariantList DataDriver::bind(Command command, const QString &text) const
{
    QVariantList values;
    for (const QString &p : parameterNames(text)) {
        // A parameter set to null is accepted; one that was not set at all is an error, so a
        // forgotten value cannot slip in as null.
        if (!hasParam(p))
            throw DbError(QStringLiteral("Не задан параметр %1 команды %2 (%3)").arg(p, commandName(command), m_name));
        values << param(p);
    }
    return values;
}

// Takes the text as an argument because execute() may have narrowed it. The text and the
// connection are checked before the hook is called.
QSqlQuery DataDriver::run(Command command, const Record *record, const QString &text)
{
    if (text.trimmed().isEmpty())
        throw DbError(QStringLiteral("Набор данных %1 не поддерживает команду %2").arg(m_name, commandName(command)));
    if (!m_db.isValid() || !m_db.isOpen())
        throw DbError(QStringLiteral("Нет соединения с базой данных (%1)").arg(m_name));
    setParams(command, record);
    return exec(m_db, positional(text), bind(command, text));
}

QSqlQuery DataDriver::select()
{
    QSqlQuery q = run(Command::Select, nullptr, sql(Command::Select));
    return q;
}

namespace {
// The position of a keyword (a whole word, outside quotes and brackets) at
// or after `from`; -1.
qsizetype findKeyword(const QString &sql, const QString &word, qsizetype from)
{
    // The scan starts with no open quote or bracket, so `from` must lie outside both. In "UPDATE t
    // SET a = (SELECT b FROM c WHERE d = 1) WHERE id = :id" the search for "where" passes over the
    // one in brackets and finds the last.
    QChar quote;
    int depth = 0;
    for (qsizetype i = from; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"' || c == u'[' || c == u'`') {
            quote = c == u'[' ? QChar(u']') : c;
            continue;
        }
        // A match counts only at depth 0 and as a whole word: neither "offset" nor "set_date" is
        // taken for "set".
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (depth == 0 && sql.mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0
                 && (i == 0 || !(sql.at(i - 1).isLetterOrNumber() || sql.at(i - 1) == u'_'))
                 && (i + word.size() >= sql.size()
                     || !(sql.at(i + word.size()).isLetterOrNumber() || sql.at(i + word.size()) == u'_')))
            return i;
    }
    return -1;
}

// The top-level comma-separated parts of a list.
QStringList splitList(const QString &list)
{
    // "a = f(x, y), b = 1" gives two parts, as the comma inside the brackets does not split. Parts
    // keep their surrounding spaces, and an empty list gives one empty part.
    QStringList parts;
    QChar quote;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"' || c == u'[' || c == u'`')
            quote = c == u'[' ? QChar(u']') : c;
        else if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (c == u',' && depth == 0) {
            parts << list.mid(start, i - start);
            start = i + 1;
        }
    }
    parts << list.mid(start);
    return parts;
}

// Takes off one surrounding pair of quotes, then what stands before the last dot: "t.Name" gives
// "Name".
QString unquoted(QString name)
{
    name = name.trimmed();
    if (name.size() >= 2 && (name.front() == u'"' || name.front() == u'[' || name.front() == u'`'))
        name = name.mid(1, name.size() - 2);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.mid(dot + 1) : name;
}
} // namespace

// Keeps only the assignments that concern a changed field. With b changed, "UPDATE t SET a = :a, b
// = :b WHERE id = :id" becomes "UPDATE t SET b = :b WHERE id = :id". A text without SET comes back
// as it is, while an empty result means that nothing is left to write.
QString DataDriver::narrowUpdate(const QString &text, const QStringList &changed)
{
    const qsizetype set = findKeyword(text, QStringLiteral("set"), 0);
    if (set < 0)
        return text;
    const qsizetype listStart = set + 3;
    qsizetype where = findKeyword(text, QStringLiteral("where"), listStart);
    if (where < 0)
        where = text.size();
    auto isChanged = [&changed](const QString &name) {
        for (const QString &c : changed)
            if (c.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    QStringList kept;
    for (const QString &part : splitList(text.mid(listStart, where - listStart))) {
        // The first "=" parts the column from its expression; a piece without one is not kept.
        const qsizetype eq = part.indexOf(u'=');
        bool keep = eq > 0 && isChanged(unquoted(part.left(eq)));
        // A column may be computed from another field: "total = :price * 2" has to be written when
        // price changed, even if total is not in the list.
        if (!keep && eq > 0)
            for (const QString &p : parameterNames(part.mid(eq + 1)))
                keep = keep || isChanged(p);
        if (keep)
            kept << part.trimmed();
    }
    if (kept.isEmpty())
        return {};
    return text.left(listStart) + u' ' + kept.join(QStringLiteral(", ")) + u' ' + text.mid(where);
}

QString rowChangedText()
{
    return QStringLiteral("Запись изменена другим пользователем после того, как была прочитана; "
                          "обновите список и повторите изменение");
}

QString rowRemovedText()
{
    return QStringLiteral("Запись удалена другим пользователем после того, как была прочитана; "
                          "обновите список");
}

QString rowBusyText()
{
    return QStringLiteral("Запись сейчас изменяет другой пользователь (или идет расчет); повторите изменение позже");
}

namespace {
// One value for the whole process, 10000 ms until set otherwise. It is atomic because threads may
// read and set it at the same time, and as a local static it is ready at its first use.
std::atomic<int> &lockWaitMs()
{
    static std::atomic<int> ms{10000};
    return ms;
}
} // namespace

void DataDriver::setLockWait(int milliseconds) { lockWaitMs() = milliseconds; }
int DataDriver::lockWait() { return lockWaitMs(); }

// Works out from the statement's text which table, columns and WHERE clause to read again. An
// empty table or column list in the result tells verify() that there is nothing to compare.
DataDriver::Compared DataDriver::compared(Command command, const QString &text, const Record &loaded)
{
    Compared c;
    const qsizetype where = findKeyword(text, QStringLiteral("where"), 0);
    if (where < 0)
        return c;  // a statement on the whole table: no row to compare
    // Keeps its named parameters, so verify() can bind them to the same key values as the write
    // itself.
    c.where = text.mid(where);
    // "column = :parameter" gives the parameter (else an empty text).
    auto assignments = [](const QString &statement, QString *table, QStringList *params) {
        QStringList columns;
        const qsizetype update = findKeyword(statement, QStringLiteral("update"), 0);
        const qsizetype set = findKeyword(statement, QStringLiteral("set"), 0);
        if (update < 0 || set < 0)
            return columns;
        *table = statement.mid(update + 6, set - update - 6).trimmed();
        qsizetype end = findKeyword(statement, QStringLiteral("where"), set + 3);
        if (end < 0)
            end = statement.size();
        for (const QString &part : splitList(statement.mid(set + 3, end - set - 3))) {
            const qsizetype eq = part.indexOf(u'=');
            // Skipped pieces add to neither list, which keeps columns and parameters in step.
            if (eq <= 0)
                continue;
            columns << part.left(eq).trimmed();
            // A parameter is noted only when it is the whole value: "a = :a" gives a, but "a = a +
            // :n" gives an empty text, since :n alone is not what the column will hold.
            const QString value = part.mid(eq + 1).trimmed();
            const QStringList named = parameterNames(value);
            *params << (named.size() == 1 && value == u':' + named.first() ? named.first() : QString());
        }
        return columns;
    };
    // Fills three parallel lists, taking each field once and only if the loaded row has it. When
    // no parameters are passed, params.value(i) gives an empty text.
    auto keep = [&](const QStringList &columns, const QStringList &params) {
        for (int i = 0; i < columns.size(); ++i) {
            const QString field = unquoted(columns.at(i));
            if (loaded.has(field) && !c.fields.contains(field, Qt::CaseInsensitive)) {
                c.columns << columns.at(i);
                c.fields << field;
                c.params << params.value(i);
            }
        }
    };
    // From execute() the text may already be narrowed, so only the columns about to be written are
    // compared, and another user's change to a different column is no conflict.
    if (command == Command::Update) {
        QStringList params;
        const QStringList columns = assignments(text, &c.table, &params);
        keep(columns, params);
        return c;
    }
    // A delete: the table after "from".
    const qsizetype from = findKeyword(text, QStringLiteral("from"), 0);
    if (from < 0 || from > where)
        return c;
    c.table = text.mid(from + 4, where - from - 4).trimmed();
    // A delete borrows the column list of the data set's own update, provided both name the same
    // table. A change in a column outside that list then does not stop the delete.
    if (supports(Command::Update)) {
        QString updated;
        QStringList params;
        const QStringList columns = assignments(sql(Command::Update), &updated, &params);
        if (unquoted(updated).compare(unquoted(c.table), Qt::CaseInsensitive) == 0) {
            keep(columns, params);
            return c;
        }
    }
    // No update of the same table: every column of the table the row holds.
    auto it = m_tableColumns.find(c.table);
    // The query returns no rows, only the column names, and the answer is kept under the table's
    // text so that later deletes need not ask again.
    if (it == m_tableColumns.end()) {
        QStringList names;
        QSqlQuery q = exec(m_db, QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(c.table));
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i)
            names << sqlName(m_db, rec.fieldName(i));
        it = m_tableColumns.insert(c.table, names);
    }
    // With no parameters known, only the values as read can be compared.
    keep(*it, QStringList());
    return c;
}

namespace {
// A stored value as the table keeps it (a value the field's type refuses,
// which the table could not have loaded, as it is).
QVariant asLoaded(const QVariant &raw, const Field &field)
{
    try {
        return MemTable::convertValue(raw, field);
    } catch (const DbError &) {
        return raw;
    }
}
} // namespace

// Reads the row again through the WHERE clause of the command and throws ConflictError if it no
// longer matches what was loaded. On a server the row lock lasts only as long as the surrounding
// transaction, so the caller must have one open for the check to cover the write.
void DataDriver::verify(Command command, const QString &text, const Record &record, const Record &loaded)
{
    const Compared c = compared(command, text, loaded);
    if (c.table.isEmpty() || c.columns.isEmpty())
        return;
    const MemTable *table = loaded.table();
    // What the register holds for the row as it was read: its values as
    // read, or (a row this table inserted) as its update would write them,
    // with the hook's conversions (a null number is stored as 0).
    QVariantList expected, written;
    bool hooked = false;
    try {
        // The update's parameters are asked for even when deleting, because the names noted in
        // compared() come from the update statement. If the hook refuses the loaded row, only the
        // values as read are compared.
        setParams(Command::Update, &loaded);
        hooked = true;
    } catch (const DbError &) {
    }
    for (int i = 0; i < c.fields.size(); ++i) {
        const Field &f = table->fields().at(table->fieldIndex(c.fields.at(i)));
        const QString &p = c.params.at(i);
        expected << loaded.value(c.fields.at(i));
        // Without a parameter of its own, a column's second accepted value is the same as the
        // first, which keeps both lists as long as c.fields.
        written << (hooked && !p.isEmpty() && hasParam(p) ? asLoaded(param(p), f) : expected.last());
    }
    // The hook has just filled the parameters from the loaded row; they are set again from the
    // record being written, for the WHERE clause here and for the write that execute() binds
    // afterwards.
    setParams(command, &record);
    QString check = QStringLiteral("SELECT %1 FROM %2 %3").arg(c.columns.join(QStringLiteral(", ")), c.table, c.where);
    const bool server = isPostgres(m_db);
    // The last argument of set_config, true, limits the timeout to the current transaction, so it
    // does not linger on the connection.
    if (server) {
        check += QStringLiteral(" FOR UPDATE");  // held until the write
        // A row another writer holds (its edit, a run's transaction) is
        // waited for as long as a file's lock would be, then refused.
        exec(m_db, QStringLiteral("SELECT set_config('lock_timeout', ?, true)"),
             {QStringLiteral("%1ms").arg(lockWait())});
    }
    // Every row is read before anything else runs on the connection.
    QList<QVariantList> rows;
    {
        // A query of its own rather than exec(), because the driver's error code is needed below
        // to tell a busy row from other failures.
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        const QString sql = positional(check);
        const QVariantList values = bind(command, check);
        bool ok = q.prepare(sql);
        for (int i = 0; ok && i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!ok || !q.exec()) {
            // 55P03 is PostgreSQL's lock_not_available, raised when lock_timeout runs out.
            if (server && q.lastError().nativeErrorCode() == QLatin1String("55P03"))
                throw ConflictError(rowBusyText());
            throw DbError(statementFailure(m_db, q.lastError(), sql));
        }
        while (q.next()) {
            QVariantList values;
            for (int i = 0; i < c.columns.size(); ++i)
                values << q.value(i);
            rows << values;
        }
    }
    if (rows.isEmpty()) {
        // An update has lost its row, and the user must be told that the edit went nowhere.
        if (command == Command::Update)
            throw ConflictError(rowRemovedText());
        return;  // already gone: what the delete wanted
    }
    // The row as it was read must still be there (a statement whose key
    // matches several rows writes them all; one of them must be the row).
    for (const QVariantList &values : std::as_const(rows)) {
        bool same = true;
        for (int i = 0; i < c.fields.size() && same; ++i) {
            const int f = table->fieldIndex(c.fields.at(i));
            const QVariant stored = asLoaded(values.at(i), table->fields().at(f));
            // Either form is accepted for each column. If a field was loaded as null but its
            // update writes 0, a stored 0 differs from the null yet equals the written value, so
            // the row still counts as unchanged.
            same = MemTable::equalValues(stored, expected.at(i)) || MemTable::equalValues(stored, written.at(i));
        }
        if (same)
            return;
    }
    throw ConflictError(rowChangedText());
}

// The check of execute() without the write. It takes the full statement, so an update is compared
// on each column it sets that the row holds, not just on the changed ones. It opens no transaction
// itself.
void DataDriver::verifyLoaded(Command command, const Record &record, const Record &loaded)
{
    if (command != Command::Update && command != Command::Delete)
        return;
    if (!m_db.isValid() || !m_db.isOpen())
        throw DbError(QStringLiteral("Нет соединения с базой данных (%1)").arg(m_name));
    const QString text = sql(command);
    if (text.trimmed().isEmpty() || !loaded.table())
        return;
    verify(command, text, record, loaded);
}

void DataDriver::execute(Command command, const Record &record, const QStringList *changed, const Record *loaded)
{
    if (command == Command::Select)
        throw DbError(QStringLiteral("Команда select не изменяет данные (%1)").arg(m_name));
    QString text = sql(command);
    // A null `changed` means that the update is written in full.
    if (command == Command::Update && changed && !text.trimmed().isEmpty()) {
        text = narrowUpdate(text, *changed);
        if (text.isEmpty())
            return;  // nothing changed: nothing to write
    }
    // An insert has no earlier row to compare, and without a loaded row the write goes unchecked.
    // An empty text comes this way too, so that run() reports the unsupported command.
    if (!loaded || !loaded->table() || command == Command::Insert || text.trimmed().isEmpty()) {
        run(command, &record, text);
        return;
    }
    if (!m_db.isValid() || !m_db.isOpen())
        throw DbError(QStringLiteral("Нет соединения с базой данных (%1)").arg(m_name));
    // The check and the write share one transaction; an exception from either leaves before the
    // commit.
    RunTransaction tx(m_db);
    tx.begin();
    verify(command, text, record, *loaded);
    exec(m_db, positional(text), bind(command, text));
    tx.commit();
}

// Null becomes 0. Text with a fraction fails the integer conversion, is then read as a double and
// cut toward zero: "12.7" gives 12. Text that is no number throws.
QVariant paramInt(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return 0;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (ok)
        return n;
    const double d = v.toDouble(&ok);
    if (ok)
        return qlonglong(d);
    throw DbError(QStringLiteral("Значение «%1» не является целым числом").arg(v.toString()));
}

// Null becomes 0.0. Text is read with a decimal point whatever the locale: "1.5" is accepted,
// "1,5" throws.
QVariant paramFloat(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return 0.0;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        throw DbError(QStringLiteral("Значение «%1» не является числом").arg(v.toString()));
    return d;
}

QVariant paramBool(const QVariant &v)
{
    // A bound Boolean: SQLite stores it as 0/1, a server as BOOLEAN.
    if (v.isNull() || !v.isValid())
        return false;
    // Qt takes text as true unless it is empty, "0" or "false".
    return v.toBool();
}

// Unlike the three functions above, this one does not replace a missing value with a zero: an
// invalid value is bound as a text null. Dates go through toDbDate(), and a date with a time loses
// the time.
QVariant paramValue(const QVariant &v)
{
    if (!v.isValid())
        return QVariant(QMetaType(QMetaType::QString));
    switch (v.typeId()) {
    case QMetaType::QDate: return toDbDate(v.toDate());
    case QMetaType::QDateTime: return toDbDate(v.toDateTime().date());
    case QMetaType::Bool: return v.toBool();
    default: return v;
    }
}

} // namespace kt
