#pragma once
// The register's history of changes (table register_history): who changed
// which row of the subjects, objects, activity-type links and supervision
// tables, when, with which program and doing what, and the fields' values
// before and after. The entries are written by the database itself in the
// statement that changes the row (so in its transaction): on a server by the
// register's triggers, on a file by triggers every connection of the programs
// gets when it opens the register. A run writes one entry for the run and one
// per subject whose classes it changed instead of an entry per row.
//
// Each connection carries its context: the program, the user (the operating
// system's user and computer on a file; on a server the session's user and
// the computer the program runs on) and the action its changes are part of
// ("Правка" unless a writer names another one with history::Action).

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace kt::history {

// The action of changes made without a writer naming one: an editor's post.
inline const QString kEdit = QStringLiteral("Правка");

// A table whose rows the history follows and the columns that name a row
// (joined with "/" in an entry's key).
struct TrackedTable {
    QString name;
    QStringList key;
};
const std::vector<TrackedTable> &trackedTables();

// Whether the register has the history table (a register of this schema
// version has it; a staging file has none).
bool present(const QSqlDatabase &db);

// Gives a connection to a working register its context, and on a file the
// triggers that write the entries (nothing when the register has no history
// table). openRegister and the server connections call it.
void attach(const QSqlDatabase &db);

// Takes a file connection's triggers away again (a change of a followed
// table's columns through that connection needs it: the triggers name the
// columns). Nothing on a server, whose triggers name no column.
void detach(const QSqlDatabase &db);

// The history's triggers kept in the register: on a server the functions
// that write entries and a trigger per change of every followed table, on
// both the refusal of a change of an entry. Run by the creation of a
// register and by the upgrade step that adds the history (after its table).
void install(const QSqlDatabase &db);

// The grants of the history on a server: readers read it, inspectors and
// planners add entries only through the programs' changes (the triggers and
// the entry function run with the owner's rights), only the owner removes
// entries, nobody changes one. `readers` and `writers` are role names.
void grantServerRights(const QSqlDatabase &db, const QStringList &readers, const QStringList &writers);

// The action of the changes a connection makes while the object lives ("Импорт
// из файла X", "Очистка БД" ...); the previous one comes back after.
class Action {
public:
    Action(const QSqlDatabase &db, const QString &action);
    ~Action();
    Action(const Action &) = delete;
    Action &operator=(const Action &) = delete;

private:
    QSqlDatabase m_db;
    QString m_previous;
    bool m_set = false;
};

// Row entries of the connection's changes stopped while the object lives
// (a copy of a whole register, a run that records itself as a run).
class Pause {
public:
    explicit Pause(const QSqlDatabase &db);
    ~Pause();
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;

private:
    QSqlDatabase m_db;
    bool m_set = false;
};

// The insert entries of a writer of many rows (an import) written at once
// before its commit, one per row added since the object was made, instead of
// one by one as each row comes (on a server the triggers write them a
// statement at a time already). write() must come inside the writer's
// transaction, before its commit.
class InsertLog {
public:
    explicit InsertLog(const QSqlDatabase &db);
    ~InsertLog();
    void write();
    InsertLog(const InsertLog &) = delete;
    InsertLog &operator=(const InsertLog &) = delete;

private:
    QSqlDatabase m_db;
    QList<std::pair<QString, QVariant>> m_tables;  // the statement, the last rowid before
    QStringList m_restore;                         // the insert triggers taken away meanwhile
    bool m_set = false;
};

// One entry written by a program (a run, a trim, a copy): the time, user,
// program and action come from the connection's context.
struct Note {
    QString kind;       // "run", "trim", "copy", ...
    QString table;      // the table the entry is about (may be empty)
    QString key;        // the row's key (may be empty)
    QVariant subject;   // id_subject, or null
    QVariant object;    // id_object, or null
    QString fields;     // JSON object (may be empty)
};
void write(const QSqlDatabase &db, const QList<Note> &notes);

// The record of a run: created before the run's first write (the subjects'
// classes as they stand, row entries stopped, the run's name as the action),
// finish() before its commit writes the run's entry (how many subjects'
// classes changed) and one entry per such subject with its classes before
// and after. Left unfinished it writes nothing.
class RunRecord {
public:
    RunRecord(const QSqlDatabase &db, const QString &run);
    ~RunRecord();
    // Returns the number of subjects whose classes changed.
    int finish();
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;

private:
    QMap<qint64, QVariantList> classes() const;
    QSqlDatabase m_db;
    QString m_run;
    std::optional<Pause> m_pause;
    std::optional<Action> m_action;
    QMap<qint64, QVariantList> m_before;
    bool m_present = false;
    bool m_detached = false;
};

// The subject fields a run sets (its classes).
const QStringList &runFields();

// One entry as read back.
struct Entry {
    qint64 id = 0;
    QDateTime at;  // local time
    QString user, computer, program, action, kind, table, key;
    QVariant subject, object;
    // The fields: name -> (before, after), names as the register's schema
    // spells them.
    QList<std::pair<QString, std::pair<QVariant, QVariant>>> fields;
    // The fields as one line: "Наименование: «А» → «Б»; ..."
    QString changes() const;
    // What changed, in words: "Добавлена строка", "Изменена строка" ...
    QString kindText() const;
    // The table in words ("Субъект", "Объект", ...).
    QString tableText() const;
};

// The columns of a listing of entries (the window's grid, the command line,
// the workbook) and an entry's texts in them.
const QStringList &entryCaptions();
QStringList entryTexts(const Entry &e);

// A date given to the history's options: YYYY-MM-DD or dd.MM.yyyy (an
// invalid date for anything else).
QDate parseDay(const QString &text);

struct Filter {
    std::optional<qint64> subject;  // entries of a subject, its objects and their rows
    QString inn;                    // entries of the subjects with this INN (now or before)
    QDate since;                    // entries from this local day on
    QString user;                   // entries of this user
    int limit = 0;                  // newest entries only (0: all)
};

// The entries that match, newest first.
QList<Entry> entries(const QSqlDatabase &db, const Filter &filter);

// Removes the entries older than `before` (local day) and records the trim
// as an entry of its own. Only the register's owner may: the owner of the
// file, on a server the owner of the history table. Returns the number of
// entries removed. Throws DbError (nothing removed) otherwise.
qint64 trimBefore(const QSqlDatabase &db, const QDate &before);

// The caption of a field of a followed table in the windows' words (the
// field name when it has none).
QString fieldCaption(const QString &table, const QString &field);

} // namespace kt::history
