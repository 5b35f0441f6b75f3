#pragma once
// The command registry of kartoteka-cli. A command file defines a function
// and registers it with KT_CLI_COMMAND; main() takes the common options
// (--db, --home), answers --help and --version, and dispatches.
//
// A command checks all its arguments first (UsageError for a bad one, exit
// status 2) and only then opens the register: ctx.db() for reading,
// ctx.writableDb() before it writes (a read-only or damaged file is refused
// there and left as it is). Exit status: 0 done, 1 refused or failed, 2 bad
// usage.

#include "data/IntegrityCheck.h"
#include "data/RunLock.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>
#include <stdexcept>

namespace kt::cli {

// A wrong command line: main() prints the text and where the help is, and
// ends with status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

struct Context {
    QString dbPath;          // --db FILE, or the home folder's DB/Base.db
    QTextStream &out;
    QTextStream &err;
    // The command being run (for messages).
    QString command;
    // The register's name for messages (a password masked).
    QString shownDb() const;

    // Opens the register named by dbPath (once); throws DbError naming the
    // file when it is missing, damaged, locked or not a register.
    QSqlDatabase db();
    // As db(), for a command that writes: the file and its folder must be
    // writable (otherwise DbError naming the file, and the file is not
    // touched), and the file must pass a quick integrity check. The check
    // runs beside the command's work; the connection's commits wait for it,
    // and on a damaged file they are undone, so the file is never written.
    QSqlDatabase writableDb();
    // Prints what opening registers had to tell (an upgrade with the copy it
    // kept, an old register read as it is), each once; db() calls it.
    void tellNotices();
    // Waits for the integrity check writableDb() started: DbError naming the
    // file and its damage when the file failed it (the command then wrote
    // nothing). Called by main() after the command, however it ended.
    void finishCheck();
    std::unique_ptr<kt::IntegrityCheck> check{};

    // The register's run lock for the run `run` (a command that writes
    // results or many rows holds it to its end): refused with kt::RunLocked
    // ("Расчет уже запущен!" naming the holder) while another run of any
    // program holds it; a lock left by a process that ended is taken over,
    // and the output says so.
    kt::RunLock runLock(const QSqlDatabase &db, const QString &run);
    // For a command that reads results (reports, the export): refused with
    // kt::RunLocked while another run of any program holds the register's
    // run lock, since the results are being rewritten; nothing is made then.
    void refuseWhileRunning();

    // Progress of a long step, `percent` of it done: on a terminal one line
    // rewritten in place, otherwise a line whenever another tenth is done.
    void progress(const QString &text, int percent);
    // A line of output after progress lines (ends a line rewritten in place).
    void line(const QString &text);

    bool terminal = false;
    int lastTenth = -1;
    int lastPercent = -1;
    bool inPlace = false;
};

using Handler = std::function<int(Context &, QStringList args)>;

struct Command {
    QString name;
    // One line: the arguments, three spaces, what the command does.
    QString usage;
    Handler run;
    // Works on a register (--db FILE, or DB/Base.db of the home folder).
    bool needsDb = true;
    // The text of "kartoteka-cli COMMAND --help" after its usage line: the
    // options one by one. Empty: the usage line alone.
    QString help = {};
    // Help made when it is asked for (from lists built at run time), after
    // `help`.
    std::function<QString()> moreHelp = {};
};

bool registerCommand(Command cmd);
const QList<Command> &commands();

// Takes "--name VALUE" or "--name=VALUE" out of args; returns whether found.
// "--name" without a value is a UsageError.
bool takeOption(QStringList &args, const QString &name, QString *value);
// Takes a flag "--name" out of args.
bool takeFlag(QStringList &args, const QString &name);
// UsageError for the first argument left over.
void noMoreArguments(const QStringList &args);
// A file name given on the command line: an empty one is a UsageError
// saying what the file is for (`what`: "книги Excel", ...).
QString fileArgument(const QString &what, const QString &value);

// Values of options; a value that does not fit is a UsageError naming the
// option. An identifier is a whole number from 1 to 2147483647.
int positiveId(const QString &option, const QString &value);
// A finite number ("0,00001" and "1e-5" too; nan and inf are refused).
double finiteNumber(const QString &option, const QString &value);
// A finite number above 0 (0, -0 and negatives are refused).
double positiveNumber(const QString &option, const QString &value);
// A finite number of 0 or more (negatives and -0 are refused).
double nonNegativeNumber(const QString &option, const QString &value);

// The subject a command is limited to: "--subject CODE" (the internal
// number) or "--inn INN" (the one subject of that INN); neither: every
// subject. Read with the other arguments (UsageError for a bad value, or
// both given); resolved once the register is open.
struct SubjectChoice {
    int id = -1;
    QString inn;
    bool given() const { return id >= 0 || !inn.isEmpty(); }
    static SubjectChoice take(QStringList &args);
    // The subject's code, or -1 for every subject; refused (DbError naming
    // the register) when no subject or more than one has it.
    int resolve(const Context &ctx, const QSqlDatabase &db) const;
};
// The help lines of --subject and --inn.
QString subjectHelp();

} // namespace kt::cli

#define KT_CLI_CONCAT2(a, b) a##b
#define KT_CLI_CONCAT(a, b) KT_CLI_CONCAT2(a, b)
#define KT_CLI_COMMAND(...) \
    static const bool KT_CLI_CONCAT(kt_cli_registered_, __LINE__) = ::kt::cli::registerCommand(::kt::cli::Command{__VA_ARGS__})
