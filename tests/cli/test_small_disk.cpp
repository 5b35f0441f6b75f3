// Registers on a small file system of their own: a disk that is full (every
// command that meets it says "Нет места на диске" naming the file and leaves
// the register as it was) and a read-only medium (an old register read as it
// is, nothing made beside it, writing refused). The file systems are mounted
// for the test (a size-limited tmpfs); where the machine does not allow it
// (not root, no mount), the program reports that it skipped, and why.
#include "tests/support/TestHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

namespace {
struct Out {
    int rc;
    QString out, err;
};
Out cli(const QStringList &args)
{
    QProcess p;
    p.start(kt::test::binDir() + QStringLiteral("/kartoteka-cli"), args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

int run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A tmpfs of `size` mounted on a folder of its own while the object lives.
class SmallDisk {
public:
    explicit SmallDisk(const QString &size)
    {
        m_ok = m_dir.isValid() && run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                                  QStringLiteral("size=") + size, QStringLiteral("tmpfs"), m_dir.path()}) == 0;
    }
    ~SmallDisk()
    {
        if (m_ok)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir.path()});
    }
    bool ok() const { return m_ok; }
    QString path(const QString &name = {}) const { return name.isEmpty() ? m_dir.path() : m_dir.filePath(name); }
    bool readOnly() { return run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_dir.path()}) == 0; }
    // Fills the disk up to `left` bytes free.
    bool fill(qint64 left)
    {
        struct statvfs st {};
        if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &st) != 0)
            return false;
        const qint64 free = qint64(st.f_bavail) * qint64(st.f_frsize);
        QFile f(m_dir.filePath(QStringLiteral("filler")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QByteArray chunk(4096, '\0');
        for (qint64 written = 0; written + chunk.size() <= free - left; written += chunk.size())
            if (f.write(chunk) != chunk.size())
                return false;
        return f.flush();
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Why the machine cannot give the test its file systems (empty: it can).
QString whyNot()
{
    if (::geteuid() != 0)
        return QStringLiteral("mounting a small file system needs root");
    SmallDisk probe(QStringLiteral("1m"));
    if (!probe.ok())
        return QStringLiteral("mount -t tmpfs is refused on this machine");
    return {};
}

void onFile(const QString &path, const QStringList &statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString &sql : statements)
            QVERIFY2(QSqlQuery(db).exec(sql), qPrintable(sql));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}
} // namespace

class TestSmallDisk : public QObject {
    Q_OBJECT
    QTemporaryDir m_work;
    QString m_register, m_book;

private slots:
    void initTestCase()
    {
        // A register with risk results, and a workbook exported from it.
        m_register = m_work.filePath(QStringLiteral("Base.db"));
        QVERIFY(QFile::copy(kt::test::binDir() + QStringLiteral("/DB/Base.db"), m_register));
        QFile(m_register).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(cli({QStringLiteral("--db"), m_register, QStringLiteral("gen"), QStringLiteral("--subjects"), QStringLiteral("300"),
                      QStringLiteral("--seed"), QStringLiteral("1")}).rc, 0);
        QCOMPARE(cli({QStringLiteral("--db"), m_register, QStringLiteral("risk")}).rc, 0);
        m_book = m_work.filePath(QStringLiteral("book.xlsx"));
        QCOMPARE(cli({QStringLiteral("--db"), m_register, QStringLiteral("export"), m_book}).rc, 0);
        onFile(m_register, {});
    }

    // Each command on a register whose disk is full: "Нет места на диске"
    // naming the file it was writing, status 1, the register byte for byte
    // as it was, no workbook left.
    void fullDisk_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("file");  // what the message names
        QTest::newRow("ranks") << QStringList{"ranks"} << "Base.db";
        QTest::newRow("plan") << QStringList{"plan"} << "Base.db";
        QTest::newRow("risk") << QStringList{"risk"} << "Base.db";
        QTest::newRow("import-db") << QStringList{"import-db", "SOURCE", "--on-duplicate", "add"} << "Base.db";
        QTest::newRow("import-xlsx") << QStringList{"import-xlsx", "BOOK", "--on-duplicate", "add"} << "Load.db";
        QTest::newRow("clear") << QStringList{"clear", "--yes"} << "Base.db";
        QTest::newRow("export") << QStringList{"export", "OUT"} << "out.xlsx";
    }
    void fullDisk()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, file);
        SmallDisk disk(QStringLiteral("8m"));
        QVERIFY(disk.ok());
        const QString db = disk.path(QStringLiteral("Base.db"));
        QVERIFY(QFile::copy(m_register, db));
        QVERIFY(QFile::copy(kt::test::binDir() + QStringLiteral("/DB/Load.db"), disk.path(QStringLiteral("Load.db"))));
        const QString out = disk.path(QStringLiteral("out.xlsx"));
        for (QString &a : command)
            a = a == u"SOURCE" ? m_register : a == u"BOOK" ? m_book : a == u"OUT" ? out : a;
        QVERIFY(disk.fill(100 * 1024));
        const QByteArray before = digest(db);
        const Out r = cli(QStringList{QStringLiteral("--db"), db} + command);
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Нет места на диске")), qPrintable(r.err));
        QVERIFY2(r.err.contains(disk.path(file)) || (file == u"out.xlsx" && r.err.contains(out)), qPrintable(r.err));
        // One line of the failure, not a line per refused row.
        QVERIFY2(r.out.count(QStringLiteral("Ощибка")) == 0, qPrintable(r.out.left(2000)));
        QCOMPARE(digest(db), before);
        QVERIFY(!QFileInfo::exists(out));
    }

    // An old register on a read-only medium: read as it is (a line says it
    // was not upgraded), nothing made beside it, every writing command
    // refused saying why.
    void oldRegisterOnReadOnlyMedium()
    {
        SmallDisk disk(QStringLiteral("8m"));
        QVERIFY(disk.ok());
        const QString db = disk.path(QStringLiteral("Base.db"));
        QVERIFY(QFile::copy(m_register, db));
        onFile(db, {QStringLiteral("DROP INDEX data_object_duplicates"), QStringLiteral("PRAGMA user_version = 1")});
        QVERIFY(disk.readOnly());
        const QStringList before = QDir(disk.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const QByteArray sum = digest(db);
        Out r = cli({QStringLiteral("--db"), db, QStringLiteral("stats")});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("без обновления")) && r.out.contains(QStringLiteral("data_subject\t300")), qPrintable(r.out));
        r = cli({QStringLiteral("--db"), db, QStringLiteral("export"), m_work.filePath(QStringLiteral("ro.xlsx"))});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        for (const QStringList &writing : {QStringList{"clear", "--yes"}, QStringList{"risk"}, QStringList{"import-db", m_register}}) {
            r = cli(QStringList{QStringLiteral("--db"), db} + writing);
            QCOMPARE(r.rc, 1);
            QVERIFY2(r.err.contains(QStringLiteral("только для чтения")) || r.err.contains(QStringLiteral("недоступна для записи")),
                     qPrintable(r.err));
        }
        QCOMPARE(QDir(disk.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        QCOMPARE(digest(db), sum);
        // A source on the read-only medium is read by import-db.
        const QString target = m_work.filePath(QStringLiteral("target.db"));
        QVERIFY(QFile::copy(kt::test::binDir() + QStringLiteral("/DB/Base.db"), target));
        QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        r = cli({QStringLiteral("--db"), target, QStringLiteral("import-db"), db});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("Субъектов добавлено: 300")), qPrintable(r.out));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString reason = whyNot();
    if (!reason.isEmpty()) {
        std::printf("SKIP: %s\n", qPrintable(reason));
        return 77;
    }
    TestSmallDisk t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_small_disk.moc"
