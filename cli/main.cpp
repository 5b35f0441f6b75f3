// kartoteka-cli: the register's engine without windows.
#include "cli/Cli.h"

#include "data/Backend.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Home.h"
#include "data/IntegrityCheck.h"
#include "data/RegisterName.h"
#include "data/SchemaCheck.h"
#include "data/Upgrade.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
// Windows spells both calls with a leading underscore. main() uses the pair to ask whether stdout
// is a terminal, which decides how progress() draws.
#define KT_ISATTY _isatty
#define KT_FILENO _fileno
#else
#include <unistd.h>
#define KT_ISATTY isatty
#define KT_FILENO fileno
#endif

#ifndef KT_VERSION
// The value has to be a quoted string literal, because main() hands it to QStringLiteral.
#define KT_VERSION "0"
#endif

namespace kt::cli {

namespace {
// The list lives inside the function so that it is built on the first call. registerCommand() can
// therefore run during static initialisation, before main(), in whatever order the source files
// come.
QList<Command> &registry()
{
    static QList<Command> list;
    return list;
}
} // namespace

// Appends without looking for a name already taken. The constant result lets a call serve as the
// initialiser of a static variable.
bool registerCommand(Command cmd)
{
    registry().append(std::move(cmd));
    return true;
}

// Gives the live list in order of registration, not a copy. A pointer to an element, such as cmd
// in main(), holds only while nothing more is appended.
const QList<Command> &commands() { return registry(); }

namespace {
// A file the user may not read is said to be so (not "read-only", not a
// driver's message).
void refuseUnreadable(const QString &dbPath)
{
    if (kt::RegisterName::isServerName(dbPath))
        return;
    const QFileInfo fi(dbPath);
    // A missing file or a folder passes through here and is left to the opening itself; only an
    // existing regular file without the read right is refused.
    if (fi.exists() && fi.isFile() && !fi.isReadable())
        throw DbError(QStringLiteral("Нет права на чтение файла картотеки %1").arg(QDir::toNativeSeparators(fi.absoluteFilePath())));
}
} // namespace

// Opens the register on the first call and afterwards gives back the same named connection while
// it is open, so the other methods can call it freely. main() closes the connection under this
// same name.
QSqlDatabase Context::db()
{
    const QString name = QStringLiteral("ADOConnection");
    if (QSqlDatabase::contains(name)) {
        // The false keeps Qt from opening a closed connection by itself; a closed one falls
        // through to the full opening below.
        QSqlDatabase existing = QSqlDatabase::database(name, false);
        if (existing.isOpen())
            return existing;
    }
    refuseUnreadable(dbPath);
    QSqlDatabase db = openRegister(dbPath, name, RegisterKind::Working);
    tellNotices();
    return db;
}

void Context::tellNotices()
{
    for (const QString &text : kt::takeRegisterNotices())
        line(text);
}

// The way in for work that changes the register. For a file the refusals come in order: rights of
// the file, rights of its folder, opening, schema, integrity. A file that may not be written is
// thus turned away before it is opened.
QSqlDatabase Context::writableDb()
{
    // A server checks its own files and rights (a refused write names them).
    if (kt::RegisterName::isServerName(dbPath)) {
        // this-> is needed because the local variable already hides the method's name inside its
        // own initialiser.
        QSqlDatabase db = this->db();
        // No integrity check is started on this path, so finishCheck() has nothing to report for a
        // server.
        kt::checkSchema(db, command, kt::RegisterKind::Working, QStringLiteral("команда не выполнена, картотека оставлена как есть"));
        return db;
    }
    const QFileInfo fi(dbPath);
    const QString file = QDir::toNativeSeparators(fi.absoluteFilePath());
    // Asked before the write test, so that a file with neither right is reported as unreadable and
    // not as read-only.
    refuseUnreadable(dbPath);
    if (fi.exists() && fi.isFile() && !fi.isWritable())
        throw DbError(QStringLiteral("Файл картотеки %1 доступен только для чтения; команда %2 его не изменит").arg(file, command));
    if (fi.exists() && !QFileInfo(fi.absolutePath()).isWritable())
        throw DbError(QStringLiteral("Папка %1 недоступна для записи, а картотеке %2 нужны в ней служебные файлы (-wal, -shm, -lock)")
                          .arg(QDir::toNativeSeparators(fi.absolutePath()), file));
    QSqlDatabase db = this->db();
    // The tables and columns the programs use (a look at the catalogue):
    // a register that lacks any of them is refused before anything is
    // written into it.
    kt::checkSchema(db, command, kt::RegisterKind::Working, QStringLiteral("команда не выполнена, файл оставлен как есть"));
    // A quick integrity check of the file, run beside the command's work: its
    // commits wait for it, and a damaged file is never written into (the
    // command's work is undone, finishCheck() reports the damage).
    if (!check)
        check = kt::IntegrityCheck::start(db);
    // A check already over (a small file) refuses a damaged one at once.
    if (check && check->done())
        finishCheck();
    return db;
}

// Throws if the integrity check found damage; returns quietly if no check was started or it found
// nothing. It may be called more than once: writableDb() calls it early for a check already over,
// and main() calls it after the command, whether that returned or threw.
void Context::finishCheck()
{
    if (!check)
        return;
    const QStringList problems = check->problems();
    if (problems.isEmpty())
        return;
    const QString file = QDir::toNativeSeparators(QFileInfo(dbPath).absoluteFilePath());
    throw DbError(QStringLiteral("Файл картотеки %1 поврежден; команда %2 не выполнена, файл оставлен как есть\nПодробности: %3")
                      .arg(file, command, problems.join(QStringLiteral("; "))));
}

kt::RunLock Context::runLock(const QSqlDatabase &db, const QString &run)
{
    kt::RunLock lock = kt::RunLock::acquire(db, run);
    // Reached only when acquire() succeeded, so the user is told of a takeover only if this
    // process now has the lock.
    if (const auto before = lock.takenOver())
        line(QStringLiteral("Снята блокировка картотеки, оставленная завершившимся процессом: ") + before->describe());
    return lock;
}

// Throws RunLocked with the holder when a run holds the register. A server is asked through the
// connection, which db() opens if need be; a file is asked about by its path.
void Context::refuseWhileRunning()
{
    std::optional<kt::RunLockHolder> holder;
    try {
        holder = kt::RegisterName::isServerName(dbPath) ? kt::RunLock::holderOf(db()) : kt::RunLock::holderOf(dbPath);
    } catch (const kt::RunLocked &) {
        // Passed on unchanged, so that a register in use is not mistaken for the failure handled
        // next, which for a file counts as "no run".
        throw;
    } catch (const DbError &) {
        // No lock can be made beside the file (a folder that cannot be
        // written): no run can hold one either.
        if (kt::RegisterName::isServerName(dbPath))
            throw;
        return;
    }
    if (holder)
        throw kt::RunLocked(kt::RegisterName::isServerName(dbPath) ? kt::registerDisplayName(db())
                                                                   : QFileInfo(dbPath).absoluteFilePath(),
                            *holder);
}

// On a terminal one line is redrawn in place; elsewhere, as in a file or a pipe, a new line is
// written only when a further tenth is reached. inPlace, lastPercent and lastTenth carry the state
// between calls, and line() resets them.
void Context::progress(const QString &text, int percent)
{
    if (terminal) {
        // A repeated percent is skipped only while the progress line still stands; after line()
        // has printed something it is drawn again.
        if (percent == lastPercent && inPlace)
            return;
        // The carriage return goes back to the start of the line and the escape sequence clears
        // it, so that a shorter text leaves no tail of a longer one.
        out << "\r\x1b[K" << text;
        out.flush();
        inPlace = true;
        lastPercent = percent;
        return;
    }
    // A new pass over the work starts over from its first tenth.
    if (percent < lastPercent)
        lastTenth = -1;
    lastPercent = percent;
    // 37 gives tenth 3 and is printed if 2 was the last; 39 gives 3 again and stays silent; 5
    // gives 0 and is not printed. When 100 is followed by 0, lastTenth returns to -1 and the new
    // pass prints from 10 on.
    const int tenth = percent / 10;
    if (tenth <= lastTenth || tenth == 0)
        return;
    lastTenth = tenth;
    out << text << "\n";
    out.flush();
}

void Context::line(const QString &text)
{
    // Ends a progress line left in place, so that the new text does not run on from it.
    if (inPlace) {
        out << "\n";
        inPlace = false;
    }
    // Forgetting both marks lets the next progress() call show a percent or a tenth that was
    // already shown before this line.
    lastPercent = -1;
    lastTenth = -1;
    out << kt::maskPasswords(text) << "\n";
    out.flush();
}

// Takes one option out of args and puts its value in *value; without a match neither is touched.
// Only the first occurrence goes, so an option given twice leaves the second one behind for
// noMoreArguments() to refuse.
bool takeOption(QStringList &args, const QString &name, QString *value)
{
    const QString flag = QStringLiteral("--") + name;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == flag) {
            // The next argument is taken as the value even if it begins with dashes; only the end
            // of the list counts as a missing value.
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("Параметру %1 нужно значение").arg(flag));
            *value = args[i + 1];
            args.remove(i, 2);
            return true;
        }
        // The equals sign keeps --db from matching a longer name such as --dbx. A bare "--db="
        // yields an empty value and still returns true, so a caller that needs a value has to test
        // for that.
        if (args[i].startsWith(flag + u'=')) {
            *value = args[i].mid(flag.size() + 1);
            args.remove(i);
            return true;
        }
    }
    return false;
}

// Matches the whole argument only, so "--name=value" is not taken for a flag and stays in args.
bool takeFlag(QStringList &args, const QString &name)
{
    const QString flag = QStringLiteral("--") + name;
    const qsizetype i = args.indexOf(flag);
    if (i < 0)
        return false;
    args.remove(i);
    return true;
}

// Belongs after takeOption() and takeFlag() have removed what the command knows, since whatever is
// left is an error. Only the first leftover is named.
void noMoreArguments(const QStringList &args)
{
    if (args.isEmpty())
        return;
    if (args.first().startsWith(u'-'))
        throw UsageError(QStringLiteral("Неизвестный параметр: %1").arg(args.first()));
    throw UsageError(QStringLiteral("Лишний аргумент: %1").arg(args.first()));
}

// The name is trimmed for the test only and returned as typed, because blanks at its ends can
// belong to a real file name.
QString fileArgument(const QString &what, const QString &value)
{
    if (value.trimmed().isEmpty())
        throw UsageError(QStringLiteral("Пустое имя файла %1").arg(what));
    return value;
}

int positiveId(const QString &option, const QString &value)
{
    bool ok = false;
    // Read as 64 bits, so that 2147483648 parses and is refused by the range test, which also
    // makes the cast to int exact. The last comparison refuses blanks around the number.
    const qlonglong v = value.trimmed().toLongLong(&ok);
    if (!ok || v < 1 || v > 2147483647 || value.trimmed() != value)
        throw UsageError(QStringLiteral("Значение %1 должно быть целым положительным числом (от 1 до 2147483647), а не «%2»").arg(option, value));
    return int(v);
}

double finiteNumber(const QString &option, const QString &value)
{
    bool ok = false;
    // A decimal comma is accepted: "0,5" is read as 0.5. Thousands separators are not: "1,234.5"
    // becomes "1.234.5" and is refused. The replacement works on a copy, so the message quotes the
    // value as typed.
    const double v = QString(value).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw UsageError(QStringLiteral("Значение %1 должно быть конечным числом, а не «%2»").arg(option, value));
    return v;
}

double positiveNumber(const QString &option, const QString &value)
{
    const double v = finiteNumber(option, value);
    if (!(v > 0))
        throw UsageError(QStringLiteral("Значение %1 должно быть больше нуля, а не «%2»").arg(option, value));
    return v;
}

double nonNegativeNumber(const QString &option, const QString &value)
{
    const double v = finiteNumber(option, value);
    // signbit also catches "-0", which compares equal to zero and would pass the first test.
    if (v < 0 || std::signbit(v))
        throw UsageError(QStringLiteral("Значение %1 не может быть отрицательным: «%2»").arg(option, value));
    return v;
}

QString subjectHelp()
{
    return QStringLiteral(
    "  --subject КОД  только субъект с этим внутренним кодом (id_subject, целое положительное число)\n"
    "  --inn ИНН      только субъект с этим ИНН (вместо --subject; если у нескольких субъектов один ИНН,\n"
    "                 будут названы их коды, чтобы указать нужный через --subject)\n"
    "                 Без --subject и --inn — все субъекты.\n");
}

// Takes both options out of args and checks only their form; whether such a subject exists is
// asked by resolve(), which needs an open register.
SubjectChoice SubjectChoice::take(QStringList &args)
{
    SubjectChoice c;
    QString value;
    const bool byId = takeOption(args, QStringLiteral("subject"), &value);
    if (byId)
        c.id = positiveId(QStringLiteral("--subject"), value);
    if (takeOption(args, QStringLiteral("inn"), &value)) {
        if (byId)
            throw UsageError(QStringLiteral("Укажите субъект одним способом: --subject или --inn"));
        c.inn = value.trimmed();
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,50}$"));
        // The pattern refuses an empty value too, so a given --inn cannot end up looking like an
        // absent one in resolve().
        if (!digits.match(c.inn).hasMatch())
            throw UsageError(QStringLiteral("Значение --inn должно состоять из цифр, а не «%1»").arg(value));
    }
    return c;
}

// Gives the code of the chosen subject, or -1 when none was chosen. A choice that matches nothing
// throws and never falls back to -1, which would widen the work to all subjects.
int SubjectChoice::resolve(const Context &ctx, const QSqlDatabase &db) const
{
    if (id >= 0) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT count(*) FROM data_subject WHERE id_subject = ?"));
        q.addBindValue(id);
        if (!q.exec() || !q.next())
            throw DbError(q.lastError().text());
        if (q.value(0).toLongLong() == 0)
            throw DbError(QStringLiteral("Субъект с кодом %1 не найден в картотеке %2").arg(id).arg(ctx.shownDb()));
        return id;
    }
    if (inn.isEmpty())
        return -1;
    QSqlQuery q(db);
    // take() trims the typed value and the query trims the stored one, so padding in the register
    // does not hide a match. Several rows may come back; they are all collected to be named in the
    // refusal.
    q.prepare(QStringLiteral("SELECT id_subject FROM data_subject WHERE trim(INN) = ? ORDER BY id_subject"));
    q.addBindValue(inn);
    if (!q.exec())
        throw DbError(q.lastError().text());
    QStringList ids;
    while (q.next())
        ids << q.value(0).toString();
    if (ids.isEmpty())
        throw DbError(QStringLiteral("Субъект с ИНН %1 не найден в картотеке %2").arg(inn, ctx.shownDb()));
    if (ids.size() > 1)
        throw DbError(QStringLiteral("ИНН %1 у нескольких субъектов картотеки %2 (коды %3): укажите нужный через --subject")
                          .arg(inn, ctx.shownDb(), ids.join(QStringLiteral(", "))));
    return ids.first().toInt();
}

// For messages: a server URI can carry a password, while dbPath itself stays whole for the
// opening.
QString Context::shownDb() const { return kt::maskPasswords(dbPath); }

} // namespace kt::cli

using namespace kt::cli;

namespace {

QList<Command> sorted()
{
    // A copy is sorted, so the registry keeps its order and pointers into it stay good.
    QList<Command> list = commands();
    std::sort(list.begin(), list.end(), [](const Command &a, const Command &b) { return a.name < b.name; });
    return list;
}

// "ARGS   what it does" -> ARGS and the description.
QPair<QString, QString> splitUsage(const QString &usage)
{
    // Only the first run of three blanks divides the text. A usage that begins with the blanks
    // gives empty arguments and a description; one without them is all arguments.
    const qsizetype at = usage.indexOf(QStringLiteral("   "));
    if (at < 0)
        return {usage.trimmed(), QString()};
    return {usage.left(at).trimmed(), usage.mid(at).trimmed()};
}

// These codes have to agree with main(), which sets 2 for a UsageError and 1 for other exceptions.
// A command's own return value is passed on as it is.
const char *kExitCodes =
    "Коды завершения:\n"
    "  0  выполнено\n"
    "  1  отказано или не удалось (файл не найден, занят другой программой, поврежден,\n"
    "     доступен только для чтения или закрыт для чтения; расчет уже запущен; ошибка базы данных)\n"
    "  2  неверный вызов (неизвестная команда или параметр, неверное значение)\n";

// The stream is a parameter because the same text goes to stdout when asked for and to stderr when
// the program is called without arguments.
void usage(QTextStream &out)
{
    out << "Использование: kartoteka-cli [--home ПАПКА] [--db ФАЙЛ] КОМАНДА [ПАРАМЕТРЫ]\n"
           "               kartoteka-cli КОМАНДА --help\n"
           "               kartoteka-cli --help | --version\n\n"
           "Картотека контрольно-надзорной деятельности без окон.\n\n"
           "Общие параметры:\n"
           "  --db ФАЙЛ      картотека, с которой работать: файл или postgresql://пользователь@сервер/база\n"
           "                 (по умолчанию ключ Register раздела [Database] файла profile.Ini, иначе DB/Base.db\n"
           "                 домашней папки, у установленной копии ~/.local/share/kartoteka/DB/Base.db).\n"
           "                 Пароль не пишите в адрес: его берут из переменной PGPASSWORD или файла\n"
           "                 ~/.pgpass, иначе он запрашивается на терминале\n"
           "  --home ПАПКА   домашняя папка (DB/, templates/, profile.Ini); по умолчанию KARTOTEKA_HOME,\n"
           "                 иначе у установленной копии ~/.local/share/kartoteka (profile.Ini —\n"
           "                 в ~/.config/kartoteka), у собранной — папка программы\n"
           "  -h, --help     эта справка; после команды — справка по команде\n"
           "  --version      версия программы\n\n"
           "Команды:\n";
    for (const Command &c : sorted()) {
        const auto [args, what] = splitUsage(c.usage);
        out << "  " << c.name << (args.isEmpty() ? QString() : u' ' + args) << "\n";
        if (!what.isEmpty())
            out << "      " << what << "\n";
    }
    out << "\n" << kExitCodes;
}

void commandHelp(QTextStream &out, const Command &c)
{
    const auto [args, what] = splitUsage(c.usage);
    out << "Использование: kartoteka-cli " << (c.needsDb ? "[--home ПАПКА] [--db ФАЙЛ] " : "") << c.name
        << (args.isEmpty() ? QString() : u' ' + args) << "\n";
    if (!what.isEmpty())
        out << "\n" << what << "\n";
    if (!c.help.isEmpty() || c.moreHelp)
    {
        // The fixed text and the text made on demand are joined, and whitespace at the end is cut
        // so that one line break closes the block however the texts end.
        QString help = c.help + (c.moreHelp ? c.moreHelp() : QString());
        while (!help.isEmpty() && help.back().isSpace())
            help.chop(1);
        out << "\n" << help << "\n";
    }
    if (c.needsDb)
        out << "\n  --db ФАЙЛ      картотека: файл или postgresql://пользователь@сервер/база (по умолчанию ключ\n"
               "                 Register раздела [Database] файла profile.Ini, иначе DB/Base.db домашней папки:\n"
               "                 у установленной копии ~/.local/share/kartoteka/DB/Base.db, у собранной —\n"
               "                 DB/Base.db рядом с программой; --home ПАПКА или KARTOTEKA_HOME — другая папка).\n"
               "                 Пароль — из PGPASSWORD или ~/.pgpass, иначе он запрашивается на терминале\n";
    out << "\n" << kExitCodes;
}

bool isHelp(const QString &a)
{
    return a == QLatin1String("--help") || a == QLatin1String("-h");
}

} // namespace

int main(int argc, char **argv)
{
    // A password typed into --db is taken out of what other users see of
    // the process at once; the program goes on with the arguments as given.
    QStringList args = kt::hideArgumentPasswords(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KT_VERSION));
    QTextStream out(stdout), err(stderr);
    args.removeFirst();
    // The help and the version first: they never open or create a file.
    if (args.isEmpty()) {
        usage(err);
        return 2;
    }
    // Declared outside the try, so that the UsageError handler can point to the command's own help
    // once the command is known.
    const Command *cmd = nullptr;
    int rc = 1;
    try {
        // The common options, wherever they stand.
        QString db;
        // Taken out before the command's name is looked for, so that an option standing ahead of
        // the command is not mistaken for it.
        const bool dbGiven = takeOption(args, QStringLiteral("db"), &db);
        if (dbGiven && db.isEmpty())
            throw UsageError(QStringLiteral("Параметру --db нужно имя файла"));
        QString home;
        if (takeOption(args, QStringLiteral("home"), &home)) {
            if (home.isEmpty())
                throw UsageError(QStringLiteral("Параметру --home нужно имя папки"));
            // Has to come before prepareUserFiles() and registerName() below, which work with the
            // home folder.
            kt::home::setDir(home);
        }
        if (args.isEmpty())
            throw UsageError(QStringLiteral("Не указана команда"));
        const QString first = args.first();
        if (isHelp(first) || first == QLatin1String("help")) {
            args.removeFirst();
            // "help NAME" describes one command, while "--help NAME" gives the general help and
            // ignores the name.
            if (!args.isEmpty() && first == QLatin1String("help")) {
                for (const Command &c : commands())
                    if (c.name == args.first()) {
                        commandHelp(out, c);
                        return 0;
                    }
                throw UsageError(QStringLiteral("Неизвестная команда: %1").arg(args.first()));
            }
            usage(out);
            return 0;
        }
        if (first == QLatin1String("--version") || first == QLatin1String("-V")) {
            out << "kartoteka-cli " << KT_VERSION << "\n";
            return 0;
        }
        if (first.startsWith(u'-'))
            throw UsageError(QStringLiteral("Неизвестный параметр: %1").arg(first));
        const QString name = args.takeFirst();
        for (const Command &c : commands())
            if (c.name == name)
                cmd = &c;
        if (!cmd)
            throw UsageError(QStringLiteral("Неизвестная команда: %1").arg(name));
        // A request for help anywhere after the command's name wins over running it, and is
        // answered before any register is prepared or opened.
        if (std::any_of(args.cbegin(), args.cend(), isHelp)) {
            commandHelp(out, *cmd);
            return 0;
        }
        // An installed copy makes the user's register from the delivered one
        // on the first start of either program (never for the help, and not
        // when --home or --db names other files).
        if (!dbGiven)
            if (const QString prepared = kt::home::prepareUserFiles(); !prepared.isEmpty())
                throw kt::DbError(prepared);
        // A register on a server is named by its URI, a file by its path;
        // without --db, the home's register (profile.Ini's setting or
        // DB/Base.db).
        const QString dbName = !dbGiven ? kt::home::registerName()
                               : kt::RegisterName::isServerName(db) ? db.trimmed() : QFileInfo(db).absoluteFilePath();
        Context ctx{dbName, out, err, cmd->name};
        ctx.terminal = KT_ISATTY(KT_FILENO(stdout)) != 0;
        try {
            rc = cmd->run(ctx, args);
        } catch (...) {
            if (ctx.inPlace)
                out << "\n";
            // A damaged file is what to report, whatever the work ran into.
            ctx.finishCheck();
            throw;
        }
        // Needed after a normal return as well: damage found by then becomes an error with exit
        // code 1, whatever the command returned.
        ctx.finishCheck();
        if (ctx.inPlace)
            out << "\n";
    } catch (const UsageError &e) {
        // Flushed first, so that the command's output stands before the error when both streams
        // reach the same screen.
        out.flush();
        err << kt::maskPasswords(e.message()) << "\n";
        if (cmd)
            err << "Справка: kartoteka-cli " << cmd->name << " --help\n";
        else
            err << "Справка: kartoteka-cli --help\n";
        rc = 2;
    } catch (const kt::DbError &e) {
        out.flush();
        err << kt::maskPasswords(e.message()) << "\n";
        rc = 1;
    } catch (const std::exception &e) {
        out.flush();
        err << kt::maskPasswords(QString::fromUtf8(e.what())) << "\n";
        rc = 1;
    }
    out.flush();
    err.flush();
    // The early returns above come before any connection is opened, so closing is needed only
    // here, after ctx has been destroyed.
    kt::closeConnection(QStringLiteral("ADOConnection"));
    return rc;
}
