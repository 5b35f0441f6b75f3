// The three programs as command-line citizens: --help, --version and a
// refused command line answer in Russian without a display (no DISPLAY, no
// WAYLAND_DISPLAY, no Qt platform named), with status 0 for the help and the
// version and 2 with a usage line for an unknown option or a stray argument;
// nothing is made in the home folder. The desktop entries name the window
// classes the programs give their windows.
#include "tests/support/TestHome.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    int code = -1;
    bool crashed = false;
    QString out, err;
};

Run runWithoutDisplay(const QString &program, const QStringList &args, const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KARTOTEKA_HOME"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home);
    p.start(QDir(kt::test::binDir()).filePath(program), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitCode(), p.exitStatus() == QProcess::CrashExit, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class TestProgramsCli : public QObject {
    Q_OBJECT
private slots:
    void withoutDisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");   // a text the output holds ("" nothing on it)
        QTest::addColumn<QString>("err");   // a text the errors hold ("" nothing on them)
        const QString usageLine = QStringLiteral("Использование: ");
        for (const QString program : {QStringLiteral("kartoteka"), QStringLiteral("kartoteka-cli"), QStringLiteral("recoder")}) {
            const QByteArray p = program.toUtf8();
            QTest::newRow(p + " --help") << program << QStringList{"--help"} << 0 << usageLine << "";
            QTest::newRow(p + " -h") << program << QStringList{"-h"} << 0 << usageLine << "";
            QTest::newRow(p + " --version") << program << QStringList{"--version"} << 0 << program + QStringLiteral(" 0.") << "";
            QTest::newRow(p + " unknown option") << program << QStringList{"--bogus"} << 2 << ""
                                                 << QStringLiteral("--bogus");
            QTest::newRow(p + " unknown short option") << program << QStringList{"-q"} << 2 << "" << QStringLiteral("-q");
        }
        QTest::newRow("kartoteka stray argument") << "kartoteka" << QStringList{"Base.db"} << 2 << "" << "лишний аргумент: Base.db";
        QTest::newRow("kartoteka --db without a value") << "kartoteka" << QStringList{"--db"} << 2 << "" << "после --db";
        QTest::newRow("kartoteka --home without a value") << "kartoteka" << QStringList{"--home="} << 2 << "" << "--home";
        QTest::newRow("kartoteka help after other options")
            << "kartoteka" << QStringList{"--db", "x.db", "--help"} << 0 << "--exit-after-start" << "";
        QTest::newRow("recoder stray argument") << "recoder" << QStringList{"keys.csv"} << 2 << "" << "Лишние параметры: keys.csv";
        QTest::newRow("recoder --target without a value") << "recoder" << QStringList{"--target"} << 2 << "" << "после --target";
        QTest::newRow("kartoteka-cli stray argument") << "kartoteka-cli" << QStringList{"stats", "x"} << 2 << ""
                                                      << "Лишний аргумент: x";
    }
    void withoutDisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir home;
        const Run r = runWithoutDisplay(program, args, home.path());
        QVERIFY2(!r.crashed, qPrintable(r.err));
        QCOMPARE(r.code, code);
        if (out.isEmpty())
            QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        else
            QVERIFY2(r.out.contains(out), qPrintable(r.out));
        if (err.isEmpty()) {
            QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        } else {
            QVERIFY2(r.err.contains(err), qPrintable(r.err));
            // A refusal says where the help is, with the usage line.
            QVERIFY2(r.err.contains(QStringLiteral("Справка: ") + program + QStringLiteral(" ")), qPrintable(r.err));
            if (program != QLatin1String("kartoteka-cli"))
                QVERIFY2(r.err.contains(QStringLiteral("Использование: ") + program), qPrintable(r.err));
        }
        // Russian: the help and the refusals carry no English text of Qt's.
        for (const char *english : {"Usage:", "Options:", "Displays", "Unknown option", "Missing value", "could not connect"})
            QVERIFY2(!(r.out + r.err).contains(QLatin1String(english)), qPrintable(r.out + r.err));
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // The desktop entries name the window class of the program's windows
    // (its application name, which Qt gives the windows on X11) and the icon
    // installed beside them.
    void desktopEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("icon");
        QTest::newRow("kartoteka") << "kartoteka.desktop" << "kartoteka" << "kartoteka";
        QTest::newRow("recoder") << "kartoteka-recoder.desktop" << "recoder" << "kartoteka-recoder";
    }
    void desktopEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, windowClass);
        QFETCH(QString, icon);
        const QString dir = kt::test::sourceDir() + QStringLiteral("/packaging/");
        QSettings s(dir + entry, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(s.value(QStringLiteral("StartupWMClass")).toString(), windowClass);
        QCOMPARE(s.value(QStringLiteral("Icon")).toString(), icon);
        QVERIFY(QFileInfo::exists(dir + icon + QStringLiteral(".svg")));
    }
};

QTEST_GUILESS_MAIN(TestProgramsCli)
#include "test_programs_cli.moc"
