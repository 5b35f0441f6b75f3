// kartoteka-cli as a command-line program: every bad argument is refused
// with status 2 and a Russian message before any file is opened; refused
// files (damaged, of another program, read-only, in a read-only folder,
// locked by another writer or by another run) give status 1 and a message
// naming the file, and the file's bytes stay as they were; --help of the
// program and of every command creates nothing.
#include "data/Connections.h"
#include "data/Db.h"
#include "data/RunLock.h"
#include "tests/support/TestHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <memory>
#include <vector>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace kt;

namespace {

// One finished call of the program: exit status and both output channels decoded as UTF-8. cli()
// fills it by position, so the order code, out, err must stay as it is.
struct Run {
    int code = -1;
    QString out, err;
};

QString cliPath() { return QDir(test::binDir()).filePath(QStringLiteral("kartoteka-cli")); }

// Runs as a user without special rights: under root, as nobody (root may
// write any file, so read-only files would not be read-only to it).
bool asRoot()
{
#ifdef Q_OS_UNIX
    // The effective user decides here, because it is the one the system checks file rights
    // against.
    return ::geteuid() == 0;
#else
    return false;
#endif
}

// A copy of the program where an unprivileged user reaches it (the build
// folder may lie in a home folder closed to others).
QString &unprivilegedCli()
{
    // A function-local static returned by reference, so initTestCase() can assign it and
    // startCli() can read it later. The path stays empty unless the tests run as root, and
    // startCli() uses it in that case only.
    static QString path;
    return path;
}

// Only starts the process and does not wait, so a test can act while the program runs, as
// genWaitsForAWriter() and passwordNeverShown() do. cli() is the form that waits for the end.
void startCli(QProcess &p, const QStringList &args, const QString &workDir = {}, bool unprivileged = false)
{
    // With no folder given the child inherits the test's own working folder. Relative names in the
    // arguments, such as out.xlsx, are resolved against whatever is set here.
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    // When the tests are not run as root the flag changes nothing, since the user's rights are
    // already limited. Under root, setpriv switches the user and group ids and drops the
    // supplementary groups, which could otherwise still grant access, and then replaces itself
    // with the program, so the exit code is the program's own.
    if (unprivileged && asRoot())
        p.start(QStringLiteral("setpriv"), QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", unprivilegedCli()} + args);
    else
        p.start(cliPath(), args);
}

Run cli(const QStringList &args, const QString &workDir = {}, bool unprivileged = false)
{
    QProcess p;
    startCli(p, args, workDir, unprivileged);
    // Waits up to two minutes. QProcess collects both channels in memory meanwhile, so a long
    // output does not block the child on a full pipe, and the reads below get the whole text after
    // the end.
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

QByteArray checksum(const QString &path)
{
    QFile f(path);
    // A file that is missing or that the test itself may not read gives an empty array. Two such
    // results compare equal, which is what lets the "missing" kind in refusedFiles() go through
    // the same before and after comparison.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Hidden entries are included so that dot files count as leftovers too, and sorting by name makes
// two listings of the same folder comparable with QCOMPARE.
QStringList listing(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

// Qt Test runs initTestCase() once, then each test slot once per row of its _data partner. The
// register built at the start is shared as a template, and tests change only copies of it in
// folders of their own, so rows do not depend on one another or on their order.
class TestCliUsage : public QObject {
    Q_OBJECT
private:
    // Must live as long as the test object, because m_register points to the file inside it.
    test::TestHome m_home;
    QString m_register;  // a small register: 3 subjects with objects
    // Holds the copy of the program for the unprivileged user. It is filled only under root and
    // removed with the test object.
    QTemporaryDir m_programDir;

    // A fresh folder holding a copy of the register (folded into one file).
    QString freshCopy(QTemporaryDir &dir)
    {
        const QString path = dir.path() + QStringLiteral("/Base.db");
        QFile::copy(m_register, path);
        // QFile::copy also takes over the source's permissions, so they are set anew here. Under
        // root the copy belongs to root, and the unprivileged user then falls under "other": it
        // may read the file but not write it, until a test changes the rights.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        return path;
    }

private slots:
    void initTestCase()
    {
        if (asRoot()) {
            // QTemporaryDir creates its folder for the owner alone. The unprivileged user needs
            // the execute right on the folder to reach the program and on the program to run it,
            // so the same set serves both.
            const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::ExeOther;
            QVERIFY(QFile::setPermissions(m_programDir.path(), open));
            // The path has to be stored first, since the copy and the permission call below take
            // their target from it.
            unprivilegedCli() = m_programDir.filePath(QStringLiteral("kartoteka-cli"));
            QVERIFY(QFile::copy(cliPath(), unprivilegedCli()));
            QVERIFY(QFile::setPermissions(unprivilegedCli(), open));
        }
        m_register = m_home.basePath();
        {
            // The inner block ends the life of this handle before closeConnection() is called, as
            // Qt wants no handle left in use when a connection goes away.
            QSqlDatabase db = m_home.db();
            // Later tests count on these rows: subjectByInn() looks for 7702 and 7703,
            // readOnlyRegistersRead() expects the count 3, and genWaitsForAWriter() expects 3 + 3
            // = 6. Changing the rows means changing those numbers.
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, OGRN, R_class_mr, soc, R_class_806) VALUES"
                                    " (1, 'Альфа', '7701', '1027', 0, 0, 0), (2, 'Бета', '7702', '1028', 0, 0, 0),"
                                    " (3, 'Гамма', '7703', '1029', 0, 0, 0)"));
            // Moves the rows from the write-ahead log into the main file. freshCopy() copies that
            // one file only, so rows still in the log would be missing from every copy.
            exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        closeConnection(QStringLiteral("test"));
    }

    // Bad arguments: status 2, the message, and nothing opened or made: the
    // register's bytes and its folder stay exactly as they were.
    void badArguments_data()
    {
        // Each row gives the arguments that follow --db and a fragment the error text must
        // contain. A fragment is enough to tell which check refused the call, so a row does not
        // pass when another check fires first.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString positive = QStringLiteral("должно быть целым положительным числом");
        const QString finite = QStringLiteral("должно быть конечным числом");
        // The value starts with a dash yet has to be taken as the value of --subject, not as an
        // option: the expected message is about the number, not about a missing value or an
        // unknown parameter.
        QTest::newRow("risk, negative subject") << QStringList{"risk", "--subject", "-5"} << positive;
        QTest::newRow("risk, subject 0") << QStringList{"risk", "--subject", "0"} << positive;
        QTest::newRow("risk, subject not a number") << QStringList{"risk", "--subject", "abc"} << positive;
        // The largest signed 32-bit number is 2147483647, so 3000000000 must be refused and not
        // wrap round to a negative code.
        QTest::newRow("risk, subject beyond 32 bits") << QStringList{"risk", "--subject", "3000000000"} << positive;
        QTest::newRow("risk, subject with a fraction") << QStringList{"risk", "--subject=1.5"} << positive;
        QTest::newRow("risk, empty subject") << QStringList{"risk", "--subject="} << positive;
        QTest::newRow("risk, subject without value") << QStringList{"risk", "--subject"} << QStringLiteral("Параметру --subject нужно значение");
        QTest::newRow("risk806, negative subject") << QStringList{"risk806", "--subject", "-1"} << positive;
        QTest::newRow("risk, kscale nan") << QStringList{"risk", "--kscale", "nan"} << finite;
        QTest::newRow("risk, kscale inf") << QStringList{"risk", "--kscale", "inf"} << finite;
        QTest::newRow("risk, kscale -inf") << QStringList{"risk", "--kscale=-inf"} << finite;
        // A double ends near 1.8e308, so 1e999 cannot be held and must be reported like inf,
        // although it is written as a proper number.
        QTest::newRow("risk, kscale overflowing") << QStringList{"risk", "--kscale", "1e999"} << finite;
        QTest::newRow("risk, kscale not a number") << QStringList{"risk", "--kscale", "abc"} << finite;
        QTest::newRow("risk, high significance yes") << QStringList{"risk", "--high-significance", "yes"} << QStringLiteral("on или off");
        QTest::newRow("risk, unknown option") << QStringList{"risk", "--bogus"} << QStringLiteral("Неизвестный параметр: --bogus");
        QTest::newRow("risk, extra argument") << QStringList{"risk", "extra"} << QStringLiteral("Лишний аргумент: extra");
        QTest::newRow("risk806, kscale") << QStringList{"risk806", "--kscale", "1"} << QStringLiteral("Неизвестный параметр: --kscale");
        QTest::newRow("gen, no count") << QStringList{"gen"} << QStringLiteral("Не указано число субъектов");
        QTest::newRow("gen, zero") << QStringList{"gen", "--subjects", "0"} << positive;
        QTest::newRow("gen, negative") << QStringList{"gen", "--subjects", "-3"} << positive;
        QTest::newRow("gen, fraction") << QStringList{"gen", "--subjects", "1.5"} << positive;
        QTest::newRow("gen, negative seed") << QStringList{"gen", "--subjects", "5", "--seed", "-1"} << QStringLiteral("неотрицательным");
        QTest::newRow("stats, extra") << QStringList{"stats", "x"} << QStringLiteral("Лишний аргумент: x");
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << QStringLiteral("Неизвестная команда: frobnicate");
        QTest::newRow("unknown program option") << QStringList{"-x"} << QStringLiteral("Неизвестный параметр: -x");
        QTest::newRow("no command") << QStringList{} << QStringLiteral("Не указана команда");
        QTest::newRow("help of an unknown command") << QStringList{"help", "nope"} << QStringLiteral("Неизвестная команда: nope");
        // A scale of 0 or below would make every risk 0 or negative.
        const QString aboveZero = QStringLiteral("должно быть больше нуля");
        QTest::newRow("risk, kscale 0") << QStringList{"risk", "--kscale", "0"} << aboveZero;
        // The expected text is "above zero" and not "finite number", so the comma has to be read
        // as a decimal sign first and the value 0 refused afterwards.
        QTest::newRow("risk, kscale 0,0") << QStringList{"risk", "--kscale", "0,0"} << aboveZero;
        QTest::newRow("risk, kscale -1") << QStringList{"risk", "--kscale", "-1"} << aboveZero;
        // Minus zero compares equal to zero in floating point, so the check for values above zero
        // has to catch it as well.
        QTest::newRow("risk, kscale -0") << QStringList{"risk", "--kscale=-0"} << aboveZero;
        QTest::newRow("risk-vd, kscale -0,5") << QStringList{"risk-vd", "--kscale", "-0,5"} << aboveZero;
        QTest::newRow("plan, capacity -1") << QStringList{"plan", "--capacity", "work=-1"} << QStringLiteral("не может быть отрицательным");
        // A plain comparison with zero would let -0 through, as -0 < 0 is false. The row demands a
        // refusal all the same, and puts a good pair in front so that the second pair has to be
        // examined too.
        QTest::newRow("plan, capacity -0") << QStringList{"plan", "--capacity", "pop=10,work=-0"} << QStringLiteral("не может быть отрицательным");
        // The comma is both the decimal sign and the separator of the pairs. The text must be
        // split into work=-2,5 and cust=3, and the message must quote the whole «-2,5»; splitting
        // at every comma would give -2 and a stray 5.
        QTest::newRow("plan, capacity -2,5") << QStringList{"plan", "--capacity", "work=-2,5,cust=3"} << QStringLiteral("«-2,5»");
        // The same double use of the comma with a good first value: work=2,5 is accepted as one
        // pair, and only food=3 is named in the message.
        QTest::newRow("plan, capacity unknown name") << QStringList{"plan", "--capacity", "work=2,5,food=3"} << QStringLiteral("«food=3»");
        QTest::newRow("report --list with more") << QStringList{"report", "--list", "x"} << QStringLiteral("Лишний аргумент: x");
        QTest::newRow("import-db, unknown code page") << QStringList{"import-db", "x.mdb", "--codepage", "CP9999"} << QStringLiteral("Неизвестная кодировка --codepage «CP9999»");
        QTest::newRow("import-db, empty code page") << QStringList{"import-db", "x.mdb", "--codepage="} << QStringLiteral("Неизвестная кодировка");
        QTest::newRow("import-db, code page with a blank") << QStringList{"import-db", "x.mdb", "--codepage", "CP1251 CP866"} << QStringLiteral("Неизвестная кодировка");
        const QString empty = QStringLiteral("Пустое имя файла");
        QTest::newRow("export, empty name") << QStringList{"export", ""} << empty;
        QTest::newRow("report, empty name") << QStringList{"report", "subjects", ""} << empty;
        QTest::newRow("import-xlsx, empty name") << QStringList{"import-xlsx", ""} << empty;
        QTest::newRow("import-xlsx, empty staging") << QStringList{"import-xlsx", "a.xlsx", "--staging="} << empty;
        // A name made of a single blank counts as empty, the same as "".
        QTest::newRow("import-db, empty name") << QStringList{"import-db", " "} << empty;
        QTest::newRow("init-db, empty name") << QStringList{"init-db", ""} << empty;
        QTest::newRow("copy-register, empty source") << QStringList{"copy-register", "", "b.db"} << empty;
        QTest::newRow("copy-register, empty target") << QStringList{"copy-register", "a.db", ""} << empty;
        QTest::newRow("export, missing folder") << QStringList{"export", "/nonexistent/folder/out.xlsx"} << QStringLiteral("Папка /nonexistent/folder не существует");
        // A relative folder is looked up from the working folder, which badArguments() sets to the
        // fresh temporary one, so nofolder is certain not to exist.
        QTest::newRow("report, missing folder") << QStringList{"report", "subjects", "nofolder/out.xlsx"} << QStringLiteral("nofolder не существует");
        QTest::newRow("risk, subject and inn") << QStringList{"risk", "--subject", "1", "--inn", "7701"} << QStringLiteral("--subject или --inn");
        QTest::newRow("risk806, inn not digits") << QStringList{"risk806", "--inn", "77-01"} << QStringLiteral("Значение --inn");
        QTest::newRow("risk-vd, empty inn") << QStringList{"risk-vd", "--inn="} << QStringLiteral("Значение --inn");
    }
    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = freshCopy(dir);
        const QByteArray before = checksum(path);
        const QStringList files = listing(dir.path());
        // The working folder is the one being listed, so a file wrongly created under a relative
        // name, such as a.db or out.xlsx, shows up in the comparison at the end.
        const Run r = cli(QStringList{"--db", path} + args, dir.path());
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Справка: kartoteka-cli")), qPrintable(r.err));
        // Errors belong on the error channel only, so that a caller who redirects the output does
        // not get a message mixed into the results.
        QVERIFY(r.out.isEmpty());
        QCOMPARE(checksum(path), before);
        QCOMPARE(listing(dir.path()), files);
    }

    // A subject named by its INN: the one subject with it is the run's
    // scope; an INN nobody has, or two subjects have, is refused naming the
    // register (and the codes to choose from), the file's bytes unchanged.
    void subjectByInn_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The message is left empty for rows with status 0, because subjectByInn() returns before
        // it looks at the text.
        QTest::newRow("risk806, one subject") << QStringList{"risk806", "--inn", "7702"} << 0 << "";
        QTest::newRow("risk806, blanks around") << QStringList{"risk806", "--inn", " 7702 "} << 0 << "";
        QTest::newRow("risk, nobody has it") << QStringList{"risk", "--inn", "5900000000"} << 1
                                             << "Субъект с ИНН 5900000000 не найден в картотеке";
        // Subject 3 has this INN from initTestCase() and subject 4 gets the same one in
        // subjectByInn(), hence the codes 3 and 4 in the message.
        QTest::newRow("risk-vd, two have it") << QStringList{"risk-vd", "--inn", "7703"} << 1 << "(коды 3, 4)";
        QTest::newRow("risk, unknown code") << QStringList{"risk", "--subject", "99"} << 1 << "Субъект с кодом 99 не найден в картотеке";
    }
    void subjectByInn()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = freshCopy(dir);
        {
            QSqlDatabase db = openRegister(path, QStringLiteral("inn"));
            exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, R_class_mr, soc, R_class_806) VALUES (4, 'Дельта', '7703', 0, 0, 0)"));
            // Folds the new row into the main file before its checksum is taken. If it stayed in
            // the write-ahead log, a later connection could move it into the file, and the bytes
            // would change without the command having written anything.
            exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        closeConnection(QStringLiteral("inn"));
        const QByteArray before = checksum(path);
        const Run r = cli(QStringList{"--db", path} + args, dir.path());
        QCOMPARE(r.code, code);
        // A run that succeeds may store its results in the register, so the unchanged bytes are
        // demanded of refused runs only.
        if (code == 0)
            return;
        QVERIFY2(r.err.contains(message) && r.err.contains(path), qPrintable(r.err));
        QCOMPARE(checksum(path), before);
    }

    // init-db with a name that looks like an option creates nothing.
    void initDbRefusesOptions_data()
    {
        // These rows hold the complete command line, since initDbRefusesOptions() puts no --db in
        // front of them.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("no file") << QStringList{"init-db"} << 2;
        QTest::newRow("an option for a file") << QStringList{"init-db", "-x"} << 2;
        QTest::newRow("two files") << QStringList{"init-db", "a.db", "b.db"} << 2;
        QTest::newRow("--db without a file") << QStringList{"--db"} << 2;
    }
    void initDbRefusesOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QTemporaryDir dir;
        const Run r = cli(args, dir.path());
        QCOMPARE(r.code, code);
        QVERIFY(!r.err.isEmpty());
        // The folder starts empty, so the comparison covers any name at all: a file called -x as
        // well as a.db or b.db.
        QCOMPARE(listing(dir.path()), QStringList());
    }

    // The help of the program and of every command it lists, and the
    // version: status 0, the usage on the output, no file made anywhere
    // (the default register of the home folder included).
    void helpCreatesNothing()
    {
        // Two separate folders: one catches files made in the working folder, the other those made
        // in the home folder given by --home.
        QTemporaryDir dir, home;
        const Run all = cli({"--home", home.path(), "--help"}, dir.path());
        QCOMPARE(all.code, 0);
        QVERIFY(all.out.startsWith(QStringLiteral("Использование: kartoteka-cli")));
        QVERIFY(all.out.contains(QStringLiteral("Коды завершения:")));
        QStringList names;
        // Cuts the command list out of the help: the text after the heading, up to the first blank
        // line.
        const QString list = all.out.section(QStringLiteral("Команды:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        // A line indented by exactly two spaces starts a command and its first word is the name;
        // deeper indents are continuation lines and are skipped. A command added to the help is
        // therefore tested without a change here.
        for (const QString &line : list.split(u'\n'))
            if (line.startsWith(QStringLiteral("  ")) && !line.startsWith(QStringLiteral("   ")))
                names << line.trimmed().section(u' ', 0, 0);
        // Guards the parsing above. If the layout of the help changed, the list could come out
        // empty and the loop below would check almost nothing and still pass.
        QVERIFY2(names.contains(QStringLiteral("init-db")) && names.contains(QStringLiteral("risk")) && names.contains(QStringLiteral("gen")),
                 qPrintable(names.join(u',')));
        // Three calls for the program itself, then five for each command. Those with new.db name a
        // register that does not exist, before or after the command, and asking for help must not
        // create it.
        QList<QStringList> calls{{"-h"}, {"help"}, {"--version"}};
        for (const QString &n : std::as_const(names)) {
            calls << QStringList{n, "--help"} << QStringList{n, "-h"} << QStringList{"help", n};
            calls << QStringList{"--db", "new.db", n, "--help"} << QStringList{n, "--help", "new.db"};
        }
        for (const QStringList &call : std::as_const(calls)) {
            const Run r = cli(QStringList{"--home", home.path()} + call, dir.path());
            QVERIFY2(r.code == 0, qPrintable(call.join(u' ') + u'\n' + r.err));
            if (call.first() == QLatin1String("--version"))
                QVERIFY2(QRegularExpression(QStringLiteral("^kartoteka-cli \\d+\\.\\d+")).match(r.out).hasMatch(), qPrintable(r.out));
            else
                QVERIFY2(r.out.startsWith(QStringLiteral("Использование: kartoteka-cli")), qPrintable(call.join(u' ') + u'\n' + r.out));
            // The word before --help is the command, and the help must mention it. In --db new.db
            // risk --help the index of --help is 3, so word 2, "risk", is looked for with a space
            // in front. Calls with -h or the help command are not checked this way.
            if (call.contains(QStringLiteral("--help")) && call.first() != QLatin1String("--help") && call.size() >= 2
                && call[call.indexOf(QStringLiteral("--help")) - 1] != QLatin1String("help"))
                QVERIFY2(r.out.contains(u' ' + call[call.indexOf(QStringLiteral("--help")) - 1]), qPrintable(r.out));
            QVERIFY2(listing(dir.path()).isEmpty(), qPrintable(call.join(u' ') + QStringLiteral(": ") + listing(dir.path()).join(u',')));
            QVERIFY2(listing(home.path()).isEmpty(), qPrintable(call.join(u' ')));
        }
    }

    // Refused files: status 1, a message naming the file, the file's bytes
    // unchanged.
    void refusedFiles_data()
    {
        // The kind is a key that refusedFiles() turns into a file, its rights and its locks. A new
        // kind needs a branch there; one without a branch just gets an ordinary copy, which is how
        // "register" works.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        for (const char *cmd : {"gen", "risk", "risk806"}) {
            const QStringList args = QString::fromLatin1(cmd) == QLatin1String("gen") ? QStringList{"gen", "--subjects", "2"}
                                                                                      : QStringList{QString::fromLatin1(cmd)};
            const QByteArray c(cmd);
            QTest::newRow(c + ", damaged pages") << "damaged" << args << QStringLiteral("поврежден");
            QTest::newRow(c + ", another program's database") << "foreign" << args << QStringLiteral("не является файлом картотеки");
            QTest::newRow(c + ", a text file") << "text" << args << QStringLiteral("не является файлом картотеки");
            QTest::newRow(c + ", read-only file") << "readonly-file" << args << QStringLiteral("доступен только для чтения");
            // Here the file may be written but not read, so the message has to speak of the right
            // to read.
            QTest::newRow(c + ", no right to read") << "unreadable" << args << QStringLiteral("Нет права на чтение файла картотеки");
            QTest::newRow(c + ", read-only folder") << "readonly-folder" << args << QStringLiteral("недоступна для записи");
            QTest::newRow(c + ", another run holds it") << "runlocked" << args << QStringLiteral("Расчет уже запущен!");
        }
        for (const char *cmd : {"stats", "clear"}) {
            const QStringList args = QString::fromLatin1(cmd) == QLatin1String("clear") ? QStringList{"clear", "--yes"} : QStringList{"stats"};
            // With neither right present, the missing right to read must be the reason given.
            // refusedFiles() also checks that the words about "read-only" do not appear.
            QTest::newRow(QByteArray(cmd) + ", no right to read, none to write")
                << "unreadable-readonly" << args << QStringLiteral("Нет права на чтение файла картотеки");
        }
        QTest::newRow("report, no right to read") << "unreadable" << QStringList{"report", "subjects", "out.xlsx"}
                                                  << QStringLiteral("Нет права на чтение файла картотеки");
        // The commands that write many rows refuse the same files before they
        // read anything into them.
        const QList<QStringList> writers = {{"clear", "--yes"}, {"import-db", m_register}, {"import-xlsx", "/nonexistent/book.xlsx"}};
        // The sources show the order of the checks: book.xlsx does not exist, yet the expected
        // message is about the register, so the register must be checked before the source is
        // opened.
        for (const QStringList &args : writers) {
            const QByteArray c = args.first().toUtf8();
            QTest::newRow(c + ", damaged pages") << "damaged" << args << QStringLiteral("поврежден");
            QTest::newRow(c + ", another program's database") << "foreign" << args << QStringLiteral("не является файлом картотеки");
            QTest::newRow(c + ", read-only file") << "readonly-file" << args << QStringLiteral("доступен только для чтения");
            QTest::newRow(c + ", read-only folder") << "readonly-folder" << args << QStringLiteral("недоступна для записи");
            QTest::newRow(c + ", another run holds it") << "runlocked" << args << QStringLiteral("Расчет уже запущен!");
        }
        // The commands that read results refuse while a run rewrites them.
        const QList<QStringList> readers = {{"report", "objectrisk", "out.xlsx"}, {"report", "plan", "out.xlsx"},
                                            {"export", "out.xlsx"}};
        for (const QStringList &args : readers)
            QTest::newRow(args.mid(0, 2).join(u' ').toUtf8() + ", another run holds it")
                << "runlocked" << args << QStringLiteral("Расчет уже запущен!");
        QTest::newRow("risk, missing file") << "missing" << QStringList{"risk"} << QStringLiteral("Не найден файл");
        // This is the largest signed 32-bit number, so it passes the argument check with status 2
        // and has to be stopped by the estimate of the space needed, with status 1.
        QTest::newRow("gen, too many for the disk") << "register" << QStringList{"gen", "--subjects", "2147483647"}
                                                   << QStringLiteral("нужно около");
        QTest::newRow("gen, locked by another writer") << "writelocked" << QStringList{"gen", "--subjects", "2"}
                                                      << QStringLiteral("занят другой программой");
    }
    void refusedFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QString path = dir.path() + QStringLiteral("/Base.db");
        bool unprivileged = false;
        // Declared outside the branches so that the lock is held until the function ends. Inside
        // the branch it would be released before the program starts.
        std::optional<RunLock> lock;
        if (kind == QLatin1String("text")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Это не картотека, а заметки.\n");
        } else if (kind == QLatin1String("foreign")) {
            {
                // The inner block destroys the handle before removeDatabase() below; Qt warns
                // about a connection still in use otherwise, and the name could not be cleanly
                // used again for the next row.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                exec(db, QStringLiteral("CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL)"));
                exec(db, QStringLiteral("INSERT INTO invoices VALUES (1, 10.5)"));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
        } else if (kind != QLatin1String("missing")) {
            // Kinds other than text, foreign and missing start from a good copy and are spoiled
            // afterwards. For "missing" the path stays a name with no file behind it.
            path = freshCopy(dir);
        }
        if (kind == QLatin1String("damaged")) {
            // Garbage over the pages of a table in the middle of the file.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 page = 4096, pages = f.size() / page;
            // With more than 20 pages the middle lies well away from the first page, which holds
            // the file header and the start of the schema. The file must still be recognised as a
            // register and fail as damaged, not as a foreign file.
            QVERIFY(pages > 20);
            // Overwrites three whole pages, counted from 0. With 40 pages these are 20, 21 and 22,
            // starting at byte 20 * 4096 = 81920.
            for (qint64 p = pages / 2; p < pages / 2 + 3; ++p) {
                f.seek(p * page);
                f.write(QByteArray(int(page), '\x5a'));
            }
        } else if (kind == QLatin1String("readonly-file")) {
            unprivileged = true;
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
            // Qt's permission flags use one hexadecimal digit each for owner, user, group and
            // other, so 0x7777 opens the folder to everybody. The rights of the file are then the
            // only obstacle left.
            QFile::setPermissions(dir.path(), QFile::Permissions(0x7777));
        } else if (kind == QLatin1String("unreadable") || kind == QLatin1String("unreadable-readonly")) {
            unprivileged = true;
            QFile::setPermissions(path, kind == QLatin1String("unreadable") ? QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther
                                                                             : QFile::Permissions());
            QFile::setPermissions(dir.path(), QFile::Permissions(0x7777));
        } else if (kind == QLatin1String("readonly-folder")) {
            unprivileged = true;
            // The reverse of the read-only file: everybody may write the file, but nobody but root
            // may add entries to its folder. SQLite needs to create its journal or log beside the
            // database, so the folder alone is enough to prevent writing.
            QFile::setPermissions(path, QFile::Permissions(0x6666));
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                  | QFile::ReadOther | QFile::ExeOther);
        } else if (kind == QLatin1String("runlocked")) {
            // The test process itself is the holder. The label given here and the process number
            // of the test are looked for in the message at the end.
            lock = RunLock::acquire(path, QStringLiteral("Импорт"));
        }
        // A default handle is invalid, and isValid() further down uses that to tell whether there
        // is a writer to clean up.
        QSqlDatabase writer;
        if (kind == QLatin1String("writelocked")) {
            writer = openRegister(path, QStringLiteral("writer"));
            // IMMEDIATE takes SQLite's write lock at once and not at the first change. The UPDATE
            // sets each name to itself and is rolled back later, so the data stays the same.
            exec(writer, QStringLiteral("BEGIN IMMEDIATE"));
            exec(writer, QStringLiteral("UPDATE data_subject SET name = name"));
        }
        const QByteArray before = checksum(path);
        const Run r = cli(QStringList{"--db", path} + args, dir.path(), unprivileged);
        // Cleaned up before the first check, because a failing QCOMPARE returns from the function
        // and would leave the connection open under a name that other tests use. The handle is
        // emptied first so that none is in use when the connection is closed.
        if (writer.isValid()) {
            exec(writer, QStringLiteral("ROLLBACK"));
            writer = QSqlDatabase();
            closeConnection(QStringLiteral("writer"));
        }
        // Gives the owner full rights to the folder again so that QTemporaryDir can delete its
        // contents. It stands before the checks for the same reason: a failed one returns at once.
        QFile::setPermissions(dir.path(), QFile::Permissions(0x7700));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        if (kind.startsWith(QLatin1String("unreadable")))
            QVERIFY2(!r.err.contains(QStringLiteral("только для чтения")), qPrintable(r.err));
        // Either name will do, since a refusal caused by the folder may name the folder and not
        // the file in it.
        QVERIFY2(r.err.contains(QDir::toNativeSeparators(path)) || r.err.contains(dir.path()), qPrintable(r.err));
        QVERIFY(!r.out.contains(QStringLiteral("Расчет завершен")));
        QCOMPARE(checksum(path), before);
        if (kind == QLatin1String("runlocked")) {
            // The report and export rows give out.xlsx as a relative name, and the working folder
            // is dir, so this is where a wrongly started output would appear.
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.xlsx"))));
            QVERIFY2(r.err.contains(QStringLiteral("(Импорт)")), qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("процесс %1").arg(QCoreApplication::applicationPid())), qPrintable(r.err));
        }
    }

    // A register that cannot be written is read as it is: nothing is made
    // beside it, its bytes stay, an old one is not upgraded (and says so).
    void readOnlyRegistersRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("old");
        // Two kinds with two schema ages give four rows.
        for (const char *kind : {"readonly-file", "readonly-folder"})
            for (const bool old : {false, true})
                QTest::addRow("%s%s", kind, old ? ", older schema" : "") << QString::fromLatin1(kind) << old;
    }
    void readOnlyRegistersRead()
    {
        QFETCH(QString, kind);
        QFETCH(bool, old);
        QTemporaryDir dir;
        const QString path = freshCopy(dir);
        if (old) {
            QSqlDatabase db = openRegister(path, QStringLiteral("old"));
            // Makes the register look older: an index is dropped and the stored schema version set
            // back to 1. The checkpoint then folds both changes into the main file, so its bytes
            // are settled before the checksum.
            exec(db, QStringLiteral("DROP INDEX data_object_duplicates"));
            exec(db, QStringLiteral("PRAGMA user_version = 1"));
            exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            db = QSqlDatabase();
            closeConnection(QStringLiteral("old"));
        }
        // The file is read-only in both kinds, and only the folder differs. Where the folder is
        // open to all, the program could create files beside the register, so the comparison of
        // the listings has something to catch.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (kind == QLatin1String("readonly-folder"))
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                  | QFile::ReadOther | QFile::ExeOther);
        else
            QFile::setPermissions(dir.path(), QFile::Permissions(0x7777));
        const QStringList before = listing(dir.path());
        const QByteArray sum = checksum(path);
        const Run r = cli({"--db", path, "stats"}, dir.path(), true);
        QFile::setPermissions(dir.path(), QFile::Permissions(0x7700));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("data_subject\t3")), qPrintable(r.out));
        QCOMPARE(listing(dir.path()), before);
        QCOMPARE(checksum(path), sum);
        // Compared with the flag and not just tested, so the note must appear for an older schema
        // and must be absent for a current one.
        QCOMPARE(r.out.contains(QStringLiteral("без обновления")), old);
        // A command that writes refuses it, saying why.
        const Run w = cli({"--db", path, "clear", "--yes"}, dir.path(), true);
        QCOMPARE(w.code, 1);
        QCOMPARE(checksum(path), sum);
    }

    // A damage the command's own work never reads (a risk table's pages)
    // is found by the check beside it: the work is done but not committed.
    void damageBesideTheWorkIsNotCommitted_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("gen") << QStringList{"gen", "--subjects", "200", "--seed", "3"};
        QTest::newRow("clear") << QStringList{"clear", "--yes"};
    }
    void damageBesideTheWorkIsNotCommitted()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        const QString path = freshCopy(dir);
        int subjects = 0;
        qint64 root = 0, pageSize = 0;
        {
            QSqlDatabase db = openRegister(path, QStringLiteral("damage"));
            // The damage is written straight into the main file by page number, so the pages there
            // have to be current first, with nothing left in the log that would be read in their
            // place.
            exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            subjects = scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt();
            root = scalar(db, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'Frequencies'")).toLongLong();
            pageSize = scalar(db, QStringLiteral("PRAGMA page_size")).toLongLong();
        }
        closeConnection(QStringLiteral("damage"));
        // SQLite counts pages from 1, and page 1 holds the header and schema. The check also stops
        // the test when the table was not found, as the number would then be 0.
        QVERIFY(subjects > 0 && root > 1);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Page numbers start at 1 and file positions at 0, hence the minus one: for root page
            // 5 and pages of 4096 bytes the write starts at 16384.
            f.seek((root - 1) * pageSize);
            f.write(QByteArray(int(pageSize), '\x5a'));
        }
        const QByteArray before = checksum(path);
        const Run r = cli(QStringList{"--db", path} + args, dir.path());
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("поврежден; команда %1 не выполнена").arg(args.first())), qPrintable(r.err));
        // The message must name the very page overwritten above, which shows that this damage was
        // found and not some other fault.
        QVERIFY2(r.err.contains(QStringLiteral("Page %1").arg(root)), qPrintable(r.err));
        QCOMPARE(checksum(path), before);
        {
            QSqlDatabase db = openRegister(path, QStringLiteral("after"));
            // The checksum covers the main file only, and a commit could still sit in the
            // write-ahead log. Counting through a connection sees the log too: gen would have
            // raised the number and clear would have brought it to 0.
            QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), subjects);
        }
        closeConnection(QStringLiteral("after"));
    }

    // gen waits out another writer that finishes within the wait.
    void genWaitsForAWriter()
    {
        QTemporaryDir dir;
        const QString path = freshCopy(dir);
        QSqlDatabase writer = openRegister(path, QStringLiteral("writer"));
        // The write lock is held from here to the COMMIT below, so gen cannot begin its own write
        // before then.
        exec(writer, QStringLiteral("BEGIN IMMEDIATE"));
        exec(writer, QStringLiteral("UPDATE data_subject SET name = 'Альфа-2' WHERE id_subject = 1"));
        QProcess p;
        startCli(p, {"--db", path, "gen", "--subjects", "3", "--seed", "2"});
        // gen has checked the file and taken the run lock: its next step is
        // the write the other writer holds up.
        QVERIFY(p.waitForStarted());
        // Waits until the run lock carries gen's process number. An ended process also stops the
        // wait, so an early failure shows at once in the state check below and not after a minute.
        // qWaitFor() keeps handling events, which QProcess needs to update its state.
        QVERIFY(QTest::qWaitFor([&] {
            const auto holder = RunLock::holderOf(path);
            return (holder && holder->pid == p.processId()) || p.state() != QProcess::Running;
        }, 60000));
        QCOMPARE(p.state(), QProcess::Running);
        exec(writer, QStringLiteral("COMMIT"));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // The 3 subjects of the copy plus 3 generated make 6, and the changed name below shows
        // that the other writer's commit was kept.
        QCOMPARE(scalar(writer, QStringLiteral("SELECT count(*) FROM data_subject")).toInt(), 6);
        QCOMPARE(scalar(writer, QStringLiteral("SELECT name FROM data_subject WHERE id_subject = 1")).toString(), QStringLiteral("Альфа-2"));
        writer = QSqlDatabase();
        closeConnection(QStringLiteral("writer"));
    }

    // Progress on a file: a line per tenth, then the result.
#ifdef Q_OS_LINUX
    // A password typed into a server address is never shown: not in the
    // process's arguments that every local user can read (/proc/PID/cmdline)
    // while it runs, nor in any message of any command. The "server" is a
    // socket that takes the connection and never answers, so that every
    // command waits for it (connect_timeout) and then fails.
    void passwordNeverShown()
    {
        QTemporaryDir dir;
        // A PostgreSQL client given a folder as host looks for a socket of this name in it, with
        // the port number at the end; 5432 is the default port, so the address needs none.
        const QString socketPath = dir.filePath(QStringLiteral(".s.PGSQL.5432"));
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(socketPath);
        // The path must fit the fixed array of the address with room for a closing zero byte. That
        // byte comes from the structure being zeroed when it is declared.
        QVERIFY(size_t(encoded.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        // Nobody calls accept(). The kernel itself completes connections up to the length of the
        // queue, so clients connect and then wait for an answer. The 2 addresses with 14 commands
        // make 28 runs, which fit into 64.
        QVERIFY(::listen(listener, 64) == 0);
        const QString secret = QStringLiteral("Sekr3tPw42");
        const QString socketDir = QString::fromUtf8(QUrl::toPercentEncoding(dir.path()));
        // The password is given in both places an address can carry it, after the user name and as
        // a parameter. The two values go into one arg() call on purpose: the encoded folder
        // contains sequences such as %2F, which a second, chained arg() would take for a place
        // marker.
        const QStringList uris = {
            QStringLiteral("postgresql://ivan:%1@/region?host=%2&connect_timeout=2").arg(secret, socketDir),
            QStringLiteral("postgresql://ivan@/region?host=%2&password=%1&connect_timeout=2").arg(secret, socketDir),
        };
        const QList<QStringList> commands = {
            {"stats"}, {"risk"}, {"risk", "--subject", "999"}, {"risk806", "--subject", "999"}, {"risk-vd", "--subject", "999"},
            {"risk-vd", "--inn", "7701"}, {"ranks"}, {"plan"}, {"export", dir.filePath("out.xlsx")},
            {"report", "subjects", dir.filePath("out.xlsx")}, {"clear", "--yes"}, {"gen", "--subjects", "1"},
            {"import-xlsx", dir.filePath("none.xlsx")}, {"copy-register", "--bogus"},
        };
        // QProcess can be neither copied nor moved, so the vector holds pointers. All runs are
        // started together, and their waiting times overlap and do not add up.
        std::vector<std::unique_ptr<QProcess>> runs;
        QStringList names;
        for (const QString &uri : uris)
            for (const QStringList &c : commands) {
                auto p = std::make_unique<QProcess>();
                startCli(*p, QStringList{QStringLiteral("--db"), uri} + c, dir.path());
                names << c.join(u' ') + QStringLiteral(" on ") + uri.left(30);
                runs.push_back(std::move(p));
            }
        // While they wait for the server, nobody else sees the password.
        int blanked = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            QVERIFY2(runs[i]->waitForStarted(), qPrintable(names[int(i)]));
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(runs[i]->processId()));
            QByteArray seen;
            // Each process gets up to five seconds to blank its arguments. The file is opened anew
            // on each turn to see its present contents.
            QDeadlineTimer until(5000);
            // The arguments are blanked first thing in main(): wait until
            // the program got that far (its path is in place by then).
            do {
                if (!cmdline.open(QIODevice::ReadOnly))
                    break;
                seen = cmdline.readAll();
                cmdline.close();
                // (An ended process shows no arguments.)
                if (seen.isEmpty() || (seen.contains("kartoteka-cli") && seen.contains("*****")))
                    break;
                QThread::msleep(10);
            } while (!until.hasExpired());
            QVERIFY2(!seen.contains(secret.toUtf8()), seen.constData());
            // Looks for as many asterisks as the password has characters. An empty reading from an
            // ended process would pass the check above without proving anything, so only real
            // sightings are counted.
            blanked += seen.contains(QByteArray(secret.size(), '*')) ? 1 : 0;
        }
        // (They were read while they ran, not after they ended.)
        QVERIFY2(blanked > int(runs.size()) / 2, qPrintable(QString::number(blanked)));
        for (size_t i = 0; i < runs.size(); ++i) {
            QVERIFY2(runs[i]->waitForFinished(60000), qPrintable(names[int(i)]));
            const QString out = QString::fromUtf8(runs[i]->readAllStandardOutput() + runs[i]->readAllStandardError());
            // Any status but 0 will do, because the list mixes commands that fail on the server
            // with one that fails on its arguments.
            QVERIFY2(runs[i]->exitCode() != 0, qPrintable(names[int(i)] + u'\n' + out));
            QVERIFY2(!out.isEmpty(), qPrintable(names[int(i)]));
            QVERIFY2(!out.contains(secret), qPrintable(names[int(i)] + u'\n' + out));
        }
        ::close(listener);
    }
#endif

    void progressByTenths()
    {
        QTemporaryDir dir;
        const QString path = freshCopy(dir);
        const Run r = cli({"--db", path, "gen", "--subjects", "40"});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QStringList progress;
        for (const QString &l : lines)
            if (l.startsWith(QStringLiteral("Создано субъектов:")))
                progress << l;
        // A tenth of 40 is 4, so the lines must run 4, 8 and so on to 40, ten in all.
        QCOMPARE(progress.size(), 10);
        QCOMPARE(progress.first(), QStringLiteral("Создано субъектов: 4 из 40 (10%)"));
        QCOMPARE(progress.last(), QStringLiteral("Создано субъектов: 40 из 40 (100%)"));
        // The output goes to a pipe here, where a line rewritten in place with carriage returns
        // would be unreadable.
        QVERIFY(!r.out.contains(u'\r'));
        // The comparison respects case, so the progress lines with their small letter cannot
        // satisfy it; the closing result line must be there.
        QVERIFY(r.out.contains(QStringLiteral("Субъектов: 40")));
    }
};

// Creates a QCoreApplication without a window system, so the tests run where there is no display.
// The include below brings in the code moc generates, needed because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliUsage)
#include "test_cli_usage.moc"
