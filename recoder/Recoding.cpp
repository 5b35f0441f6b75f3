/*
 * Moves a register to the classifier of a reference file and recodes its subjects and objects, and
 * loads the conversion keys this needs from a CSV file. RecodeRun::run wraps execute and turns an
 * Error into the outcome Failed with its text. execute checks both databases, takes the run lock,
 * and then replaces the classifier and the codes in one transaction, so a stop or an error leaves
 * the register as it was. loadKeys is a separate entry that writes to the reference file, filling
 * one of the two key tables execute looks codes up in.
 */
#include "Recoding.h"

#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RegisterName.h"
#include "data/RunLock.h"
#include "data/ServerRegister.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringDecoder>
#include <QVariant>

#include <optional>
#include <utility>

namespace recoder {

// what() carries the text as UTF-8, while m_message keeps the QString for the window.
Error::Error(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

QString markUnknown(const QString &code)
{
    // 49 characters, not 49 UTF-16 units: a character outside the basic
    // plane is never cut in half.
    const QString trimmed = trimBlanks(code);
    // The cut counts characters but left() needs UTF-16 units, so both are tracked: a surrogate
    // pair adds 2 units for one character.
    qsizetype units = 0;
    for (int chars = 0; chars < 49 && units < trimmed.size(); ++chars)
        units += (trimmed.at(units).isHighSurrogate() && units + 1 < trimmed.size()) ? 2 : 1;
    // The mark and 49 characters make at most 50, the length an object's code may have. " 99.9 "
    // gives "!99.9"; the second trim removes a blank that the cut may have left at the end.
    return QStringLiteral("!") + trimBlanks(trimmed.left(units));
}

QString RecodeRun::alreadyRecodedText() { return QStringLiteral("Справочник ОКВЭД уже обновлен"); }
QString RecodeRun::doneText() { return QStringLiteral("Готово!"); }

namespace {

// One named connection, removed when the object goes.
class Connection {
public:
    Connection(const QString &name, const QString &path, const QString &options) : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        // A failed opening does not throw here: the callers ask isOpen() and word the message for
        // their own file.
        m_open = db.open();
        if (!m_open)
            m_error = db.lastError().text();
    }
    ~Connection()
    {
        {
            // This handle lives in an inner block because removeDatabase wants no QSqlDatabase of
            // the connection still in use. The false keeps database() from opening the connection
            // again just to close it.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Two objects with one name would both remove the same connection.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool isOpen() const { return m_open; }
    QString openError() const { return m_error; }

private:
    QString m_name;
    bool m_open = false;
    QString m_error;
};

QString connectionName(const void *owner, const char *role)
{
    // The owner's address keeps the names of objects that exist at the same time apart, and the
    // role separates the two connections of one run.
    return QStringLiteral("recoder-%1-%2").arg(QString::fromLatin1(role)).arg(quintptr(owner), 0, 16);
}

// Prepares and runs a statement with bound values; throws Error with the
// database's own text.
QSqlQuery exec(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q(db);
    // Rows can be read once, first to last, which is how all callers here read them.
    q.setForwardOnly(true);
    // A server prepares queries and row changes only (no BEGIN, COMMIT):
    // a statement without values goes to it as it is.
    if (values.isEmpty()) {
        if (!q.exec(sql))
            throw Error(q.lastError().text() + QStringLiteral("\n") + sql);
        return q;
    }
    if (!q.prepare(sql))
        throw Error(q.lastError().text() + QStringLiteral("\n") + sql);
    // Values are bound by position and must come in the order of the question marks.
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw Error(q.lastError().text() + QStringLiteral("\n") + sql);
    return q;
}

// Checks that a file exists and is an SQLite file that has the given tables;
// describes it as `what` in the messages.
void checkTables(const QSqlDatabase &db, const QString &path, const QStringList &tables, const QString &notThis)
{
    QSqlQuery q(db);
    // SQLite opens a file without reading it, so this first query is where a file of another kind
    // shows itself. Views count as tables here.
    if (!q.exec(QStringLiteral("select name from sqlite_master where type in ('table', 'view')"))) {
        // SQLITE_CORRUPT: a database file whose pages are broken, not a file
        // of another kind.
        if (q.lastError().nativeErrorCode() == QLatin1String("11"))
            throw Error(QStringLiteral("Файл %1 поврежден; файл не изменен (%2)").arg(path, q.lastError().text()));
        throw Error(notThis.arg(path) + QStringLiteral(": ") + q.lastError().text());
    }
    QStringList present;
    // SQLite ignores case in table names, so both sides are compared in lower case.
    while (q.next())
        present << q.value(0).toString().toLower();
    QStringList missing;
    for (const QString &t : tables)
        if (!present.contains(t.toLower()))
            missing << t;
    if (!missing.isEmpty())
        throw Error(notThis.arg(path) + QStringLiteral(" (нет таблиц: %1)").arg(missing.join(QStringLiteral(", "))));
}

void requireFile(const QString &path, const QString &missingText)
{
    // Must come before a connection is opened for writing, since SQLite would create a missing
    // file as an empty database. A folder is reported as missing too.
    const QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile())
        throw Error(missingText.arg(fi.absoluteFilePath()));
    if (!fi.isReadable())
        throw Error(QStringLiteral("Файл %1 недоступен для чтения").arg(fi.absoluteFilePath()));
}

QString notReferenceText() { return QStringLiteral("Файл %1 не является справочным файлом ОКВЭД"); }

// The conversion table and its old-code column of an edition; the names are
// fixed here, never taken from the input.
std::pair<QString, QString> keysTable(const QString &edition)
{
    if (edition == QLatin1String("2001"))
        return {QStringLiteral("dict_okved01"), QStringLiteral("old2001")};
    if (edition == QLatin1String("2007"))
        return {QStringLiteral("dict_okved07"), QStringLiteral("old2007")};
    // loadKeys puts the returned names straight into its SQL, so an unknown edition has to end
    // here.
    throw Error(QStringLiteral("Редакция ОКВЭД должна быть 2001 или 2007, а не «%1»").arg(edition));
}

} // namespace

RecodeRun::RecodeRun(QString target, QString reference, QObject *parent)
    : QObject(parent), m_target(std::move(target)), m_reference(std::move(reference))
{
}

RecodeRun::Outcome RecodeRun::run()
{
    m_error.clear();
    // Cleared so that the object can run again. After Stopped or Failed the counts still hold the
    // rows handled before the rollback, so they do not tell what the register contains.
    m_counts = {};
    try {
        return execute();
    } catch (const Error &e) {
        m_error = e.message();
        return Outcome::Failed;
    }
}

RecodeRun::Outcome RecodeRun::execute()
{
    // The reference file, read-only.
    requireFile(m_reference, QStringLiteral("Не найден справочный файл ОКВЭД %1"));
    // Opened read-only: the run takes the classifier and keys from this file and writes to the
    // target alone.
    Connection ref(connectionName(this, "reference"), m_reference, QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!ref.isOpen())
        throw Error(QStringLiteral("Не удалось открыть справочный файл %1: %2").arg(m_reference, ref.openError()));
    checkTables(ref.db(), m_reference, {QStringLiteral("dict_okved"), QStringLiteral("dict_okved07"), QStringLiteral("dict_okved01")},
                notReferenceText());

    // The target register: a file, or a register on a PostgreSQL server
    // (postgresql://...); other programs wait for it while the run writes,
    // and a run of another program on it refuses this one (its run lock).
    const bool server = kt::RegisterName::isServerName(m_target);
    const QString targetConnection = connectionName(this, "target");
    // The order of these declarations matters, since locals are destroyed in reverse: first the
    // rollback, then the run lock, then the handle db, and the connection itself last. Declared
    // after db, the connection would be removed while a handle still used it.
    std::optional<Connection> fileTarget;
    struct ServerClose {
        QString name;
        ~ServerClose()
        {
            // The name stays empty for a file and is set only after a server register has opened,
            // so a failed opening closes nothing here.
            if (!name.isEmpty())
                kt::closeConnection(name);
        }
    } serverClose;
    QSqlDatabase db;
    if (server) {
        try {
            db = kt::openServerRegister(kt::RegisterName::parse(m_target), targetConnection, kt::RegisterKind::Working);
        } catch (const kt::DbError &e) {
            // run() catches Error alone, so a DbError of the data layer is turned into one, here
            // and for the lock below.
            throw Error(e.message());
        }
        serverClose.name = targetConnection;
    } else {
        requireFile(m_target, QStringLiteral("Не найден файл базы данных %1"));
        // A statement waits up to 10 seconds for another program's lock before it fails.
        fileTarget.emplace(targetConnection, m_target, QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!fileTarget->isOpen())
            throw Error(QStringLiteral("Не удалось открыть файл базы данных %1: %2").arg(m_target, fileTarget->openError()));
        db = fileTarget->db();
        checkTables(db, m_target, {QStringLiteral("dict_okved"), QStringLiteral("data_subject"), QStringLiteral("data_object")},
                    QStringLiteral("Файл %1 не является файлом картотеки"));
        // A damaged register is refused before anything is written to it.
        {
            QSqlQuery check(db);
            // A sound file answers with the single row "ok". Otherwise the first row describes the
            // damage and goes into the message.
            const bool ran = check.exec(QStringLiteral("pragma quick_check")) && check.next();
            if (!ran || check.value(0).toString() != QLatin1String("ok"))
                throw Error(QStringLiteral("Файл %1 поврежден; файл не изменен (%2)")
                                .arg(m_target, ran ? check.value(0).toString() : check.lastError().text()));
        }
        // A register of a newer version is left to that version's programs.
        QSqlQuery v(db);
        // An equal or older schema number passes; a higher one is refused before the lock and the
        // transaction.
        if (v.exec(QStringLiteral("pragma user_version")) && v.next() && v.value(0).toInt() > kt::kSchemaVersion)
            throw Error(QStringLiteral("Файл %1 создан более новой версией программы (версия схемы %2, эта программа "
                                       "знает версии до %3); файл не изменен")
                            .arg(m_target).arg(v.value(0).toInt()).arg(kt::kSchemaVersion));
    }
    // An optional lets the lock be taken inside the try and still be held until the function
    // returns.
    std::optional<kt::RunLock> lock;
    try {
        lock.emplace(kt::RunLock::acquire(db, QStringLiteral("Перекодировка ОКВЭД")));
    } catch (const kt::DbError &e) {
        throw Error(e.message());
    }

    // One write transaction over the whole run: until it is committed the
    // register keeps its old classifier and codes, so an interrupted run is
    // simply made again.
    exec(db, server ? QStringLiteral("begin") : QStringLiteral("begin immediate"));
    // Undoes the whole run on each return or exception that comes before armed is cleared,
    // including a stop halfway through the objects.
    struct Rollback {
        QSqlDatabase db;
        bool armed = true;
        ~Rollback()
        {
            if (armed)
                QSqlQuery(db).exec(QStringLiteral("rollback"));
        }
    } rollback{db};

    // Step 2: the target's classifier size and the reference classifier.
    const int targetRows = [&] {
        // Has to be read before step 4 empties the table.
        QSqlQuery q = exec(db, QStringLiteral("select count(*) from dict_okved"));
        return q.next() ? q.value(0).toInt() : 0;
    }();
    QList<QVariantList> classifier;
    {
        QSqlQuery q = exec(ref.db(), QStringLiteral("select * from dict_okved"));
        // "select *" and the positional insert below rely on the same four columns in the same
        // order, so another shape is refused before anything is deleted.
        if (q.record().count() != 4)
            throw Error(QStringLiteral("В справочном файле %1 таблица dict_okved должна иметь 4 столбца (id_okved, id_parent, "
                                       "name, OKVED), а имеет %2")
                            .arg(m_reference)
                            .arg(q.record().count()));
        while (q.next())
            classifier.append({q.value(0), q.value(1), q.value(2), q.value(3)});
    }

    // Step 3: a classifier of the current size counts as recoded (unless
    // its codes are to be recoded all the same).
    const bool classifierCurrent = targetRows == classifier.size();
    if (classifierCurrent && !m_codesOfCurrent) {
        // The one change made to a register that counts as recoded: spaces around its classifier
        // codes go. It is committed at once, and no subject or object is touched.
        exec(db, QStringLiteral("update dict_okved  set  OKVED=Trim(OKVED)"));
        exec(db, QStringLiteral("commit"));
        rollback.armed = false;
        return Outcome::AlreadyRecoded;
    }
    // The codes of the current classifier, which a register with a current
    // classifier keeps as they stand.
    QSet<QString> current;
    // Stays empty when the classifier is replaced; newCode looks at classifierCurrent before it
    // asks this set.
    if (classifierCurrent)
        for (const QVariantList &row : std::as_const(classifier))
            if (!row.at(3).isNull())
                current.insert(trimBlanks(row.at(3).toString()));

    int lastPercent = -1;
    auto rowDone = [&](qsizetype recno, qsizetype count) {
        // A signal is sent only when the rounded percent changes, which spares the window a queued
        // call per row. Of 300 rows, row 1 sends 0, row 2 (0.67) sends 1, rows 3 and 4 send
        // nothing and row 5 (1.67) sends 2. The count cannot be 0, because the calls come from
        // loops over those same rows.
        const int percent = qRound(double(recno) * 100.0 / double(count));
        if (percent != lastPercent) {
            lastPercent = percent;
            emit progressChanged(percent);
        }
    };

    // Step 4: the classifier replaced row by row, by position.
    if (classifierCurrent)
        exec(db, QStringLiteral("update dict_okved  set  OKVED=Trim(OKVED)"));
    else
        exec(db, QStringLiteral("delete from dict_okved"));
    emit phaseChanged(0);
    if (!classifierCurrent) {
        QSqlQuery insert(db);
        if (!insert.prepare(QStringLiteral("insert into dict_okved values (?, ?, ?, ?)")))
            throw Error(insert.lastError().text());
        for (qsizetype i = 0; i < classifier.size(); ++i) {
            // The old classifier is already deleted at this point; the rollback on return brings
            // it back.
            if (stopRequested())
                return Outcome::Stopped;
            rowDone(i + 1, classifier.size());
            const QVariantList &row = classifier.at(i);
            // A null stays null instead of becoming an empty text.
            auto trimmedText = [](const QVariant &v) { return v.isNull() ? QVariant() : QVariant(trimBlanks(v.toString())); };
            // The parent keeps its number; a parent stored as text is trimmed.
            QVariant parent = row.at(1);
            if (!parent.isNull() && parent.typeId() == QMetaType::QString)
                parent = trimBlanks(parent.toString());
            insert.addBindValue(row.at(0));
            insert.addBindValue(parent);
            insert.addBindValue(trimmedText(row.at(2)));
            insert.addBindValue(trimmedText(row.at(3)));
            if (!insert.exec())
                throw Error(insert.lastError().text() + QStringLiteral("\ninsert into dict_okved values (?, ?, ?, ?)"));
            ++m_counts.classifierRows;
        }
    }

    // New codes: the 2007 table first, then the 2001 table, else the "!" mark.
    // A code is looked up exactly as stored; each distinct code once.
    QSqlQuery find07(ref.db()), find01(ref.db());
    find07.setForwardOnly(true);
    find01.setForwardOnly(true);
    // When an old code has several rows, the one with the lowest rowid decides, so repeated runs
    // give the same new code.
    if (!find07.prepare(QStringLiteral("select okved2 from dict_okved07 where old2007 = ? order by rowid limit 1")))
        throw Error(find07.lastError().text());
    if (!find01.prepare(QStringLiteral("select okved2 from dict_okved01 where old2001 = ? order by rowid limit 1")))
        throw Error(find01.lastError().text());
    enum Source { By2007, By2001, Marked, Kept };
    QHash<QString, std::pair<QString, Source>> known;
    // Returns nullopt when the table has no row for the code, which sends newCode on to its next
    // source. The new code is trimmed, the old one is not.
    auto lookup = [&](QSqlQuery &q, const QString &code) -> std::optional<QString> {
        q.addBindValue(code);
        if (!q.exec())
            throw Error(q.lastError().text() + QStringLiteral("\n") + q.lastQuery());
        std::optional<QString> result;
        if (q.next())
            result = trimBlanks(q.value(0).toString());
        // The same prepared query serves the next code, so its result is released first.
        q.finish();
        return result;
    };
    // The reference points into the hash and holds until the next call, which may insert and move
    // the entries. The loop in recode is done with it before it asks for another code.
    auto newCode = [&](const QString &code) -> const std::pair<QString, Source> & {
        auto it = known.constFind(code);
        if (it != known.constEnd())
            return it.value();
        std::pair<QString, Source> result;
        // Applies when the classifier was already current. Otherwise each code goes through the
        // key tables: one found in dict_okved07 never reaches dict_okved01, and "99.9" found in
        // neither becomes "!99.9".
        if (classifierCurrent && (current.contains(trimBlanks(code)) || code.startsWith(u'!')))
            result = {code, Kept};  // already current, or marked by an earlier run
        else if (auto c = lookup(find07, code))
            result = {*c, By2007};
        else if (auto c01 = lookup(find01, code))
            result = {*c01, By2001};
        else
            result = {markUnknown(code), Marked};
        return known.insert(code, result).value();
    };

    // Steps 5 and 6: subjects, then objects. The rows are read first, so that
    // the updates never disturb the reading.
    // A server gets the new codes many rows to a statement (a round trip
    // each); a file row by row.
    constexpr int kRowsPerStatement = 500;
    // Recodes one column of one table and returns false when a stop was asked for. The names are
    // pasted into the SQL, which is possible because they come from the two fixed calls below. The
    // counter is the caller's total for that table.
    auto recode = [&](int phase, const QString &table, const QString &key, const QString &column, int &counter) -> bool {
        emit phaseChanged(phase);
        QList<std::pair<QVariant, QString>> rows;
        {
            // Rows without a code are left out and stay null; an empty text is not null and is
            // treated as a code.
            QSqlQuery q = exec(db, QStringLiteral("select %1, %2 from %3 where %2 is not null").arg(key, column, table));
            while (q.next())
                rows.append({q.value(0), q.value(1).toString()});
        }
        // The old code in the condition means a row is changed only while it still holds the code
        // that was read.
        const QString update = QStringLiteral("update %1 set %2 = ? where %3 = ? and %2 = ?").arg(table, column, key);
        QSqlQuery upd(db);
        // A server gets the statement built in flush instead, so this one is prepared for a file
        // alone.
        if (!server && !upd.prepare(update))
            throw Error(upd.lastError().text() + QStringLiteral("\n") + update);
        QVariantList batch;
        int batched = 0;
        auto flush = [&] {
            // An empty values list would be invalid SQL. This happens when no row needed a change
            // or when their number is a multiple of 500.
            if (batched == 0)
                return;
            // One group of three marks per row: 1200 changed rows go out as statements of 500, 500
            // and 200 groups, the full ones with 1500 bound values. The key is cast to integer in
            // the statement because a bare parameter in a values list does not take the type of
            // the column it is compared with.
            const QStringList values(batched, QStringLiteral("(?, ?, ?)"));
            exec(db, QStringLiteral("update %1 as t set %2 = v.c from (values %4) as v(c, k, o) where t.%3 = v.k::integer and t.%2 = v.o")
                         .arg(table, column, key, values.join(u',')),
                 batch);
            batch.clear();
            batched = 0;
        };
        // Each phase starts its bar again; without the reset a first percent equal to the last one
        // sent would be swallowed.
        lastPercent = -1;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Asked before each row, so a stop takes effect after the current one. Batches already
            // sent are undone by the rollback.
            if (stopRequested())
                return false;
            rowDone(i + 1, rows.size());
            const auto &[id, code] = rows.at(i);
            const auto &[code2, source] = newCode(code);
            // A kept code needs no write and is counted apart, so it adds nothing to the counter
            // of its table.
            if (source == Kept) {
                ++m_counts.kept;
                continue;
            }
            if (server) {
                // The order must match v(c, k, o) in flush: new code, key, old code.
                batch << code2 << id << code;
                if (++batched == kRowsPerStatement)
                    flush();
            } else {
                // Same order as in the update text: new code, key, old code.
                upd.addBindValue(code2);
                upd.addBindValue(id);
                upd.addBindValue(code);
                if (!upd.exec())
                    throw Error(upd.lastError().text() + QStringLiteral("\n") + update +
                                QStringLiteral("\n(%1, «%2» → «%3»)").arg(id.toString(), code, code2));
            }
            // Counts the rows handed over for updating, not the rows the database reports as
            // changed.
            ++counter;
            (source == By2007 ? m_counts.by2007 : source == By2001 ? m_counts.by2001 : m_counts.marked)++;
        }
        // Sends the last incomplete batch, up to 499 rows, which would otherwise keep their old
        // codes. It does nothing for a file.
        flush();
        return true;
    };
    if (!recode(1, QStringLiteral("data_subject"), QStringLiteral("id_subject"), QStringLiteral("okved"), m_counts.subjects))
        return Outcome::Stopped;
    if (!recode(2, QStringLiteral("data_object"), QStringLiteral("id_object"), QStringLiteral("okved_object"), m_counts.objects))
        return Outcome::Stopped;

    // Step 7.
    exec(db, QStringLiteral("commit"));
    // Cleared only after the commit has succeeded: if the commit throws, the rollback still runs.
    rollback.armed = false;
    // The phase bar fills up only once the result is stored.
    emit phaseChanged(3);
    return Outcome::Done;
}

// --- Conversion keys from a CSV file ---------------------------------------

namespace {

// Records of a CSV text (standard quoting; LF or CR LF line ends).
QList<QStringList> parseCsv(const QString &text, int &badQuoteLine)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    // Tells a field that has begun, even as an empty pair of quotes, from one that has not. It
    // decides whether a quote opens a field and whether the end of the text leaves a last field to
    // store.
    bool fieldStarted = false;
    int line = 1;
    badQuoteLine = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (quoted) {
            if (ch == u'"') {
                // A doubled quote inside quotes stands for one: the line a,"b,""c""" gives the
                // fields a and b,"c".
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (ch == u'\n')
                    ++line;
                field += ch;
            }
            continue;
        }
        // A quote opens a quoted field only at its start; in the middle of a plain field it is an
        // ordinary character.
        if (ch == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (ch == u',') {
            record << field;
            field.clear();
            fieldStarted = false;
        } else if (ch == u'\n' || ch == u'\r') {
            // CR LF is taken as one line end; otherwise it would add an empty record after each
            // line.
            if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            record << field;
            records << record;
            record.clear();
            field.clear();
            fieldStarted = false;
            ++line;
        } else {
            field += ch;
            fieldStarted = true;
        }
    }
    // Names the line reached at the end of the text, since an open quote swallows everything after
    // it. 0 means all quotes were closed.
    if (quoted)
        badQuoteLine = line;
    // Stores a last line that has no line end. A text that ends with one leaves nothing here, so
    // no extra record appears.
    if (fieldStarted || !record.isEmpty()) {
        record << field;
        records << record;
    }
    return records;
}

} // namespace

// Replaces the keys of one edition with those of a CSV file. The file is read and checked to its
// end before the reference file is opened, so a bad line changes nothing there. New codes that the
// classifier lacks are loaded all the same and reported as warnings.
LoadedKeys loadKeys(const QString &reference, const QString &edition, const QString &csvPath)
{
    const auto [table, oldColumn] = keysTable(edition);

    requireFile(csvPath, QStringLiteral("Не найден файл ключей %1"));
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Не удалось прочитать файл ключей %1: %2").arg(csvPath, file.errorString()));
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        throw Error(QStringLiteral("Файл ключей %1 не в кодировке UTF-8").arg(csvPath));
    // A byte order mark left in place would become part of the first header name, and trimBlanks
    // would not remove it, so the header check would fail.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    int badQuote = 0;
    const QList<QStringList> records = parseCsv(text, badQuote);
    if (badQuote)
        throw Error(QStringLiteral("Файл ключей %1, строка %2: не закрыты кавычки").arg(csvPath).arg(badQuote));
    // Blanks around the two names are allowed, but the case must match: "Old" is refused.
    if (records.isEmpty() || records.first().size() != 2 || trimBlanks(records.first().at(0)) != QLatin1String("old") ||
        trimBlanks(records.first().at(1)) != QLatin1String("okved2"))
        throw Error(QStringLiteral("Файл ключей %1: первая строка должна быть заголовком old,okved2").arg(csvPath));

    struct Key {
        QString old, okved2;
        int line;
    };
    QList<Key> keys;
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList &r = records.at(i);
        // Numbers the records from 1 with the header included, so the first key, at index 1, is
        // reported as 2.
        const int line = int(i + 1);
        if (r.size() == 1 && trimBlanks(r.first()).isEmpty())
            continue; // an empty line
        if (r.size() != 2)
            throw Error(QStringLiteral("Файл ключей %1, строка %2: ожидается 2 значения (old,okved2), найдено %3")
                            .arg(csvPath)
                            .arg(line)
                            .arg(r.size()));
        if (trimBlanks(r.at(0)).isEmpty())
            throw Error(QStringLiteral("Файл ключей %1, строка %2: пустой старый код").arg(csvPath).arg(line));
        const QString code2 = trimBlanks(r.at(1));
        if (code2.isEmpty())
            throw Error(QStringLiteral("Файл ключей %1, строка %2: пустой код okved2").arg(csvPath).arg(line));
        // A new code must fit every column it is written to (codes of objects hold 50 characters).
        if (code2.size() > 50)
            throw Error(QStringLiteral("Файл ключей %1, строка %2: код okved2 длиннее 50 знаков").arg(csvPath).arg(line));
        if (r.at(0).size() > 150)
            throw Error(QStringLiteral("Файл ключей %1, строка %2: старый код длиннее 150 знаков").arg(csvPath).arg(line));
        // The old code is stored as written, blanks included, because execute looks codes up
        // exactly as the register holds them. The new code is stored trimmed.
        keys.append({r.at(0), code2, line});
    }

    requireFile(reference, QStringLiteral("Не найден справочный файл ОКВЭД %1"));
    Connection ref(connectionName(&keys, "keys"), reference, QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!ref.isOpen())
        throw Error(QStringLiteral("Не удалось открыть справочный файл %1: %2").arg(reference, ref.openError()));
    const QSqlDatabase db = ref.db();
    // Only the table of the chosen edition is required, so a file without the other one can still
    // be loaded.
    checkTables(db, reference, {QStringLiteral("dict_okved"), table}, notReferenceText());

    LoadedKeys result;
    {
        QSet<QString> current;
        QSqlQuery q = exec(db, QStringLiteral("select OKVED from dict_okved where OKVED is not null"));
        while (q.next())
            current.insert(trimBlanks(q.value(0).toString()));
        // Both sides are trimmed, so blanks around a classifier code cause no warning. A key
        // listed twice with a missing code warns twice, once for each line.
        for (const Key &k : std::as_const(keys))
            if (!current.contains(k.okved2))
                result.warnings << QStringLiteral("строка %1: кода %2 нет в справочнике ОКВЭД2 (dict_okved)").arg(k.line).arg(k.okved2);
    }

    // Stands before the try: if the transaction cannot begin, there is nothing to roll back. It
    // takes the write lock at once, so a busy file is noticed before the delete.
    exec(db, QStringLiteral("begin immediate"));
    try {
        // The load replaces the old keys and never merges with them; a CSV file with a header
        // alone leaves the table empty.
        exec(db, QStringLiteral("delete from %1").arg(table));
        QSqlQuery insert(db);
        const QString sql = QStringLiteral("insert into %1 (%2, okved2) values (?, ?)").arg(table, oldColumn);
        if (!insert.prepare(sql))
            throw Error(insert.lastError().text() + QStringLiteral("\n") + sql);
        // Inserted in file order. Duplicate old codes are not refused; the lookup in execute
        // settles which row counts.
        for (const Key &k : std::as_const(keys)) {
            insert.addBindValue(k.old);
            insert.addBindValue(k.okved2);
            if (!insert.exec())
                throw Error(insert.lastError().text() + QStringLiteral("\n") + sql);
        }
        // Where the keys of the edition come from, when the file keeps that note.
        QSqlQuery has = exec(db, QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = 'keys_source'"));
        if (has.next() && has.value(0).toInt() == 1) {
            // Ends the reading of sqlite_master before the note is written and the transaction
            // committed.
            has.finish();
            const QString source = QStringLiteral("загружены из файла %1 %2 (%3)")
                                       .arg(QFileInfo(csvPath).fileName(), QDate::currentDate().toString(Qt::ISODate))
                                       .arg(keys.size());
            // Deleting first leaves one note per edition however often its keys are loaded.
            exec(db, QStringLiteral("delete from keys_source where edition = ?"), {edition});
            exec(db, QStringLiteral("insert into keys_source (edition, source) values (?, ?)"), {edition, source});
        }
        exec(db, QStringLiteral("commit"));
    } catch (...) {
        // Covers a failed insert, note or commit alike: the former keys come back, and the caller
        // gets the first error, not one from the rollback.
        QSqlQuery(db).exec(QStringLiteral("rollback"));
        throw;
    }
    // Counts the key lines of the CSV file, duplicates included.
    result.keys = int(keys.size());
    return result;
}

} // namespace recoder
