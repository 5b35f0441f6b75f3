#include "data/DataDriver.h"

#include "data/Db.h"
#include "data/MemTable.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>

namespace kt {

QVariant Record::value(const QString &field) const
{
    if (!m_table)
        return {};
    const int i = m_table->fieldIndex(field);
    if (i < 0 || i >= m_values.size())
        throw DbError(QStringLiteral("Поле %1 не найдено в наборе данных %2").arg(field, m_table->name()));
    return m_values.at(i);
}

bool Record::has(const QString &field) const
{
    return m_table && m_table->fieldIndex(field) >= 0;
}

DataDriver::DataDriver(QString name) : m_name(std::move(name)) {}

void DataDriver::setParam(const QString &name, const QVariant &value)
{
    m_params.insert(name.toLower(), value);
}

QVariant DataDriver::param(const QString &name) const
{
    return m_params.value(name.toLower());
}

bool DataDriver::hasParam(const QString &name) const
{
    return m_params.contains(name.toLower());
}

QStringList DataDriver::parameterNames(const QString &sql)
{
    QStringList names;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        if (c == u':' && i + 1 < sql.size() && (sql.at(i + 1).isLetter() || sql.at(i + 1) == u'_')) {
            qsizetype j = i + 1;
            while (j < sql.size() && (sql.at(j).isLetterOrNumber() || sql.at(j) == u'_'))
                ++j;
            names << sql.mid(i + 1, j - i - 1);
            i = j - 1;
        }
    }
    return names;
}

namespace {
// Replaces each ":name" outside quotes with "?".
QString positional(const QString &sql)
{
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

DataDriver::Statement DataDriver::prepare(Command command, const Record *record)
{
    const QString text = sql(command);
    if (text.trimmed().isEmpty())
        throw DbError(QStringLiteral("Набор данных %1 не поддерживает команду %2").arg(m_name, commandName(command)));
    // Each command has its own parameters: nothing of an earlier command
    // stays behind.
    m_params.clear();
    if (m_hook)
        m_hook(*this, command, record);
    Statement st;
    for (const QString &p : parameterNames(text)) {
        if (!hasParam(p))
            throw DbError(QStringLiteral("Не задан параметр %1 команды %2 (%3)").arg(p, commandName(command), m_name));
        st.values << param(p);
    }
    st.sql = positional(text);
    return st;
}

QSqlQuery DataDriver::run(Command command, const Record *record, const QString &text)
{
    if (text.trimmed().isEmpty())
        throw DbError(QStringLiteral("Набор данных %1 не поддерживает команду %2").arg(m_name, commandName(command)));
    if (!m_db.isValid() || !m_db.isOpen())
        throw DbError(QStringLiteral("Нет соединения с базой данных (%1)").arg(m_name));
    m_params.clear();
    if (m_hook)
        m_hook(*this, command, record);
    QVariantList values;
    for (const QString &p : parameterNames(text)) {
        if (!hasParam(p))
            throw DbError(QStringLiteral("Не задан параметр %1 команды %2 (%3)").arg(p, commandName(command), m_name));
        values << param(p);
    }
    return exec(m_db, positional(text), values);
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

QString unquoted(QString name)
{
    name = name.trimmed();
    if (name.size() >= 2 && (name.front() == u'"' || name.front() == u'[' || name.front() == u'`'))
        name = name.mid(1, name.size() - 2);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.mid(dot + 1) : name;
}
} // namespace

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
        const qsizetype eq = part.indexOf(u'=');
        bool keep = eq > 0 && isChanged(unquoted(part.left(eq)));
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

void DataDriver::execute(Command command, const Record &record, const QStringList *changed)
{
    if (command == Command::Select)
        throw DbError(QStringLiteral("Команда select не изменяет данные (%1)").arg(m_name));
    QString text = sql(command);
    if (command == Command::Update && changed && !text.trimmed().isEmpty()) {
        text = narrowUpdate(text, *changed);
        if (text.isEmpty())
            return;  // nothing changed: nothing to write
    }
    run(command, &record, text);
}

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
    if (v.isNull() || !v.isValid())
        return 0;
    return v.toBool() ? 1 : 0;
}

QVariant paramValue(const QVariant &v)
{
    if (!v.isValid())
        return QVariant(QMetaType(QMetaType::QString));
    switch (v.typeId()) {
    case QMetaType::QDate: return toDbDate(v.toDate());
    case QMetaType::QDateTime: return toDbDate(v.toDateTime().date());
    case QMetaType::Bool: return v.toBool() ? 1 : 0;
    default: return v;
    }
}

} // namespace kt
