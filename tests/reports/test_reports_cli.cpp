// kartoteka-cli export and report as a user runs them: the list of reports,
// the filter, reference files of two reports, the written workbooks opened
// by LibreOffice (converted to CSV) with the same cells as the project's
// reader gives, and a run stopped by a signal that leaves no file.
#include "reports/Reports.h"
#include "tests/reports/ReportFixture.h"
#include "tests/support/TestHome.h"
#include "xlsx/NumberFormat.h"

#include <QDir>
#include <QProcess>
#include <QtTest>
#include <csignal>

using namespace kt;

namespace {
// Exit code and both output streams of a finished run. The members are filled by position where
// cli() returns, so their order here matters.
struct Run {
    int code;
    QString out, err;
};
// Runs kartoteka-cli to its end and hands back all it printed. The home and register options go
// before the caller's own arguments, so args begins with the command, or with a --db of its own.
Run cli(const test::TestHome &home, const QStringList &args)
{
    QProcess p;
    // The home's register (a file, or the server's on the server back end).
    QStringList all{QStringLiteral("--home"), home.dir()};
    // A caller that names its register itself, as progressByTenths does for gen, keeps its own
    // --db, so the option isn't given twice.
    if (!args.contains(QStringLiteral("--db")))
        all << QStringLiteral("--db") << home.basePath();
    p.start(test::binDir() + QStringLiteral("/kartoteka-cli"), all + args);
    p.waitForFinished(300000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// A cell as a line of a reference file.
QString cellText(const QVariant &v)
{
    // An empty cell becomes an empty text rather than being left out, so the cells after it keep
    // their place between the tabs.
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::Double: return xlsx::generalNumber(v.toDouble(), u'.');
    case QMetaType::QDate: return v.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: return v.toDateTime().toString(Qt::ISODate);
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    default: {
        // The backslash has to be doubled first: done last, it would also double the ones put in
        // for line breaks and tabs. The text a\b followed by a line break gives a\\b\n, which
        // stays on one line and within one tab field.
        QString s = v.toString();
        return s.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n")).replace(u'\t', QStringLiteral("\\t"));
    }
    }
}

// Every sheet's rows from `first` as "sheet:row<TAB>cells..." lines.
QStringList dump(const QString &path, int first)
{
    xlsx::Workbook wb;
    wb.open(path);
    QStringList lines;
    for (int s = 0; s < wb.sheetCount(); ++s) {
        wb.forEachRow(s, [&](const xlsx::Row &r) {
            // Rows above the first wanted one are passed over, and returning true goes on to the
            // next row.
            if (r.index < first)
                return true;
            QStringList cells;
            // Columns count from 1 and run to the row's own last one, so a cell added or lost at
            // the end of a row changes its line.
            for (int c = 1; c <= r.lastColumn(); ++c)
                cells << cellText(r.at(c).value);
            // Sheets are counted from 0 but printed from 1, so row 3 of the first sheet starts
            // with "1:3". The cells are joined on after both arg() calls, since a percent sign
            // followed by a digit in a cell would otherwise be taken for a placeholder.
            lines << QStringLiteral("%1:%2\t").arg(s + 1).arg(r.index) + cells.join(u'\t');
            return true;
        });
    }
    return lines;
}

// A fixed little register (the same every run) for the reference files.
void fixedRegister(test::RegisterFixture &f)
{
    // The three subjects go from full to sparse: the first has all six extra values, the second
    // has gaps among them, the third has none. The reference files and the filter tests both count
    // on these rows, so a change here needs the reference files written again.
    f.subject(1, QStringLiteral("0701000001"), QStringLiteral("ООО «Альфа»"), 1,
              {QStringLiteral("г. Пермь"), QStringLiteral("ул. Ленина"), QStringLiteral("1"),
               QStringLiteral("1025900000001"), QStringLiteral("2009-02-03"), QStringLiteral("2009-02-09")});
    f.subject(2, QStringLiteral("590000000002"), QStringLiteral("ИП Петров"), 2,
              {QStringLiteral("Кунгур"), QVariant(), QVariant(), QStringLiteral("304590000000002")});
    // The line break inside the name puts a multi-line text through the reports.
    f.subject(3, QStringLiteral("5900000003"), QStringLiteral("МУП\r\n«Водоканал»"), 1);
    f.object(10, 1, QStringLiteral("Столовая"), 0, 1, {1140100000, 29, QStringLiteral("Пермь"),
                                                      QStringLiteral("ул. Мира"), QStringLiteral("5")});
    // This object belongs to subject 2, the one filter() finds through the subject's name.
    f.object(11, 2, QStringLiteral("Магазин"), 0, 0, {QVariant(), 29, QStringLiteral("Кунгур")});
    f.link(100, 10, 1, 1);
    f.link(101, 10, 2, 1);
    f.link(102, 11, 1201, 2);
    f.risk806(1, 10, 1, 3, 0, 2, 0.000495135);
    f.risk806(1, 10, 2, 5, 3, 0, 0.1234567891);
    // A null as the last value, beside the two long fractions above, covers the empty cell as well
    // as number formatting.
    f.risk806(2, 11, 1, 4, 1, 1, QVariant());
    exec(f.db, QStringLiteral("UPDATE data_subject SET obj_count = 1, R_class_mr = 3, R_class_806 = 3, category = '2',"
                              " id_type = 'МУП' WHERE id_subject = 3"));
}

// Has two modes. With KT_WRITE_REFERENCE set, even to an empty value, it overwrites the reference
// file in the source tree and compares nothing; otherwise it compares line by line. A failed check
// returns from this helper only: the test is marked as failed, but its next steps still run.
void compareWithReference(const QStringList &lines, const QString &name)
{
    const QString ref = test::sourceDir() + QStringLiteral("/tests/reports/reference/") + name;
    if (qEnvironmentVariableIsSet("KT_WRITE_REFERENCE")) {
        QFile f(ref);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((lines.join(u'\n') + u'\n').toUtf8());
        return;
    }
    QFile f(ref);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(ref));
    // Skipping empty parts drops the one after the final line break written above. No real line is
    // lost, since each line of dump() begins with its sheet and row numbers.
    const QStringList expected = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, expected);
}

// LibreOffice's CSV of every worksheet ("file-Sheet.csv"), rows as lists.
QMap<QString, QList<QStringList>> libreOfficeCsv(const QString &path, const QString &outDir)
{
    QProcess p;
    // The directory must exist before the call; libreOfficeReadsThem() creates it.
    p.setWorkingDirectory(outDir);
    // its own profile, so that no user's office settings take part
    p.start(QStringLiteral("libreoffice"),
            {QStringLiteral("-env:UserInstallation=file://") + outDir + QStringLiteral("/lo-profile"),
             QStringLiteral("--headless"), QStringLiteral("--convert-to"),
             QStringLiteral("csv:Text - txt - csv (StarCalc):9,34,76,1,,1033,false,true,false,false,false,-1"),
             QStringLiteral("--outdir"), outDir, path});
    p.waitForFinished(180000);
    QMap<QString, QList<QStringList>> out;
    // The dash belongs to the prefix: for export.xlsx it is "export-", so "export-Объект.csv"
    // gives the key "Объект" below.
    const QString base = QFileInfo(path).completeBaseName() + u'-';
    for (const QFileInfo &fi : QDir(outDir).entryInfoList({QStringLiteral("*.csv")})) {
        // Both workbooks of the test are converted into one directory, so the files of the other
        // one are passed over here.
        if (!fi.fileName().startsWith(base))
            continue;
        QFile f(fi.filePath());
        f.open(QIODevice::ReadOnly);
        QList<QStringList> rows;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            QStringList cells;
            for (QString c : line.split(u'\t')) {
                // Undoes the CSV quoting: the outer quotes go and each doubled quote inside
                // becomes a single one. The size check keeps a cell of one lone quote from
                // counting as both the opening and the closing one.
                if (c.size() >= 2 && c.startsWith(u'"') && c.endsWith(u'"'))
                    c = c.mid(1, c.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
                cells << c;
            }
            rows << cells;
        }
        out[fi.completeBaseName().mid(base.size())] = rows;
    }
    return out;
}

// The cell as LibreOffice writes it in CSV with raw values (en-US).
QString officeText(const QVariant &v)
{
    // The counterpart of cellText() for the CSV side. Dates are month first, so 2009-02-03 becomes
    // 02/03/2009, and texts aren't escaped because libreOfficeCsv() has already taken their
    // quoting off.
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::Double)
        return xlsx::generalNumber(v.toDouble(), u'.');
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("MM/dd/yyyy"));
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    return v.toString();
}

// Walks the rows that the project's reader finds from firstRow on and looks up each one in the
// CSV. Here sheetIndex counts from 0 while firstRow counts from 1, and both must mean the same
// sheet as the name in `sheet`.
void compareWithOffice(const QString &path, const QString &sheet, int sheetIndex, int firstRow, int columns,
                       const QMap<QString, QList<QStringList>> &csv)
{
    QVERIFY2(csv.contains(sheet), qPrintable(QStringList(csv.keys()).join(u',')));
    const QList<QStringList> &office = csv.value(sheet);
    const QMap<int, QVariantList> ours = test::readSheet(path, sheetIndex, firstRow, columns);
    // Without this check an empty sheet would pass, as the loop would compare nothing.
    QVERIFY(!ours.isEmpty());
    for (auto it = ours.begin(); it != ours.end(); ++it) {
        QVERIFY(it.key() - 1 < office.size());
        const QStringList &row = office.at(it.key() - 1);
        // value() gives an empty text past the end of a short CSV line, which equals what
        // officeText() gives for an empty cell.
        for (int c = 0; c < columns; ++c)
            QCOMPARE(row.value(c), officeText(it.value().at(c)));
    }
}
} // namespace

// Each test builds its own TestHome and register, so none depends on what another has left behind.
class TestReportsCli : public QObject {
    Q_OBJECT
private slots:
    void listsTheReports()
    {
        test::TestHome home;
        const Run r = cli(home, {QStringLiteral("report"), QStringLiteral("--list")});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), reports::reportCatalog().size());
        for (int i = 0; i < lines.size(); ++i) {
            const reports::ReportInfo &info = reports::reportCatalog().at(i);
            QCOMPARE(lines.at(i), info.command + u' ' + info.title);
            // The first space on a line parts the command from the title, which works only while
            // no command contains a space.
            QVERIFY(!info.command.contains(u' '));
        }
        const Run bad = cli(home, {QStringLiteral("report"), QStringLiteral("nosuch"), home.dir() + "/x.xlsx"});
        // An unknown report gives code 2, unlike a rejected filter, which gives 1 in filter().
        QCOMPARE(bad.code, 2);
        QVERIFY(bad.err.contains(QStringLiteral("nosuch")));
    }

    // Two reports against reference files kept beside the tests.
    void referenceFiles()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        fixedRegister(f);
        const QString subjects = home.dir() + QStringLiteral("/subjects.xlsx");
        Run r = cli(home, {QStringLiteral("report"), QStringLiteral("subjects"), subjects});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The comparison starts at row 3 here and at row 7 for the categories; what stands above
        // isn't checked.
        compareWithReference(dump(subjects, 3), QStringLiteral("subjects.txt"));
        const QString categories = home.dir() + QStringLiteral("/categories.xlsx");
        r = cli(home, {QStringLiteral("report"), QStringLiteral("categories"), categories});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        compareWithReference(dump(categories, 7), QStringLiteral("categories.txt"));
    }

    // The filter language narrows a list report; a text it rejects is an
    // error and no file is written.
    void filter()
    {
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        fixedRegister(f);
        const QString out = home.dir() + QStringLiteral("/filtered.xlsx");
        // The stored name is «Альфа» with a capital, so the lower-case pattern also checks that
        // LIKE ignores case in Cyrillic. Subject 3 has the same form of activity, so the name
        // condition is needed to leave one row.
        Run r = cli(home, {QStringLiteral("report"), QStringLiteral("subjects"), out, QStringLiteral("--filter"),
                           QStringLiteral("[id_form_of_activity] = 1 AND [name] LIKE '%альфа%'")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QMap<int, QVariantList> rows = test::readSheet(out, 0, 3, 4);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(3).toString(), QStringLiteral("0701000001"));
        // the all-objects report over its list, narrowed the same way
        const QString all = home.dir() + QStringLiteral("/all.xlsx");
        r = cli(home, {QStringLiteral("report"), QStringLiteral("allobjects"), all, QStringLiteral("--filter"),
                       QStringLiteral("[subj_name] LIKE '%Петров%'")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QMap<int, QVariantList> objects = test::readSheet(all, 0, 4, 5);
        QCOMPARE(objects.size(), 1);
        QCOMPARE(objects.first().at(4).toString(), QStringLiteral("Магазин"));
        const QString bad = home.dir() + QStringLiteral("/bad.xlsx");
        r = cli(home, {QStringLiteral("report"), QStringLiteral("objectrisk"), bad, QStringLiteral("--filter"),
                       QStringLiteral("[nosuchfield] = 1")});
        QCOMPARE(r.code, 1);
        QVERIFY(!r.err.isEmpty());
        QVERIFY(!QFileInfo::exists(bad));
    }

    // A filter names a field by its column name or by the title of its grid
    // column (whole, or its last line where no other column has it), and
    // takes a decimal comma: the same rows either way.
    void filterByCaption_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("byName");
        QTest::addColumn<QString>("byCaption");
        // The first row to read differs by report: 3 for subjects, 4 for all objects.
        QTest::addColumn<int>("firstRow");
        QTest::newRow("subjects") << "subjects" << "[id_form_of_activity] = 1 AND [name] LIKE '%альфа%'"
                                  << "[Юр. лицо/ИП] = 1 AND [наименование СУБЪЕКТА] LIKE '%альфа%'" << 3;
        QTest::newRow("subjects, decimal comma") << "subjects" << "[obj_count1] >= 0.5" << "[Кол-во объектов] >= 0,5" << 3;
        QTest::newRow("subjects, heading path") << "subjects" << "[OGRN] IS NOT NULL" << "[Регистрация|ОГРН] IS NOT NULL" << 3;
        QTest::newRow("subjects, last line") << "subjects" << "[adr_index] IS NULL" << "[Индекс] IS NULL" << 3;
        QTest::newRow("all objects") << "allobjects" << "[subj_name] LIKE '%Петров%'" << "[Наименование субъекта] LIKE '%Петров%'" << 4;
    }
    void filterByCaption()
    {
        QFETCH(QString, report);
        QFETCH(QString, byName);
        QFETCH(QString, byCaption);
        QFETCH(int, firstRow);
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        fixedRegister(f);
        QList<QMap<int, QVariantList>> got;
        for (const QString &filter : {byName, byCaption}) {
            // The number of results so far names the file: r0.xlsx for the column name, r1.xlsx
            // for the caption.
            const QString out = home.dir() + QStringLiteral("/r%1.xlsx").arg(got.size());
            const Run r = cli(home, {QStringLiteral("report"), report, out, QStringLiteral("--filter"), filter});
            QVERIFY2(r.code == 0, qPrintable(filter + u'\n' + r.err));
            got << test::readSheet(out, 0, firstRow, 5);
        }
        // Two filters that both match nothing would also compare equal, so at least one row is
        // required.
        QVERIFY(!got.first().isEmpty());
        QCOMPARE(got.last(), got.first());
    }

    // One export and one report opened by LibreOffice: the same cells.
    void libreOfficeReadsThem()
    {
        // A missing LibreOffice fails the test instead of skipping it, so the check can't drop out
        // unnoticed.
        if (QStandardPaths::findExecutable(QStringLiteral("libreoffice")).isEmpty())
            QFAIL("libreoffice is not installed (scripts/setup installs libreoffice-calc-nogui)");
        test::TestHome home;
        test::RegisterFixture f{home.db()};
        fixedRegister(f);
        const QString exportFile = home.dir() + QStringLiteral("/export.xlsx");
        Run r = cli(home, {QStringLiteral("export"), exportFile});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // This holds the categories report, whatever the file name says. The name only has to
        // differ from export.xlsx, because it becomes the prefix of the CSV files.
        const QString report = home.dir() + QStringLiteral("/risk806.xlsx");
        r = cli(home, {QStringLiteral("report"), QStringLiteral("categories"), report});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QString dir = home.dir() + QStringLiteral("/csv");
        QDir().mkpath(dir);
        const auto exportCsv = libreOfficeCsv(exportFile, dir);
        compareWithOffice(exportFile, QStringLiteral("Субъект"), 0, 3, 15, exportCsv);
        compareWithOffice(exportFile, QStringLiteral("Объект"), 1, 3, 12, exportCsv);
        compareWithOffice(exportFile, QStringLiteral("Надзор"), 2, 1, 23, exportCsv);
        const auto reportCsv = libreOfficeCsv(report, dir);
        compareWithOffice(report, QStringLiteral("Все категории"), 0, 8, 15, reportCsv);
    }

    // Progress into a file or a pipe, as the risk runs give it: a line per
    // tenth of each pass (never a line per percent), then the result.
    void progressByTenths()
    {
        test::TestHome home;
        QVERIFY(cli(home, {QStringLiteral("--db"), home.basePath(), QStringLiteral("gen"), QStringLiteral("--subjects"),
                           QStringLiteral("400"), QStringLiteral("--seed"), QStringLiteral("4")})
                    .code == 0);
        const QList<QStringList> calls = {{QStringLiteral("export"), home.dir() + QStringLiteral("/e.xlsx")},
                                          {QStringLiteral("report"), QStringLiteral("allobjects"),
                                           home.dir() + QStringLiteral("/a.xlsx")}};
        for (const QStringList &call : calls) {
            const Run r = cli(home, call);
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
            if (call.first() == u"export") {
                // The export ends with what the workbook has no place for.
                QVERIFY2(lines.contains(QStringLiteral("Не вошло в книгу (в ее листах для этого нет места):")), qPrintable(r.out));
                // Takes the closing list off the end, its indented lines and then its heading, so
                // that the line naming the written file is last, as it is for a report.
                while (!lines.isEmpty() && (lines.last().startsWith(QStringLiteral("  ")) || lines.last().startsWith(QStringLiteral("Не вошло"))))
                    lines.removeLast();
            }
            QVERIFY(lines.last().startsWith(QStringLiteral("Записан файл ")));
            // Lines of each pass: "Title: pass 40%" grouped by what precedes the figure.
            QMap<QString, QStringList> passes;
            // The first group is lazy so that the figure stays whole: a greedy one would leave
            // only "0" of "40" for the second group.
            static const QRegularExpression percent(QStringLiteral("^(.*?)(\\d+)%$"));
            for (const QString &l : lines) {
                const QRegularExpressionMatch m = percent.match(l);
                if (m.hasMatch()) {
                    passes[m.captured(1)] << m.captured(2);
                    QVERIFY2(m.captured(2).toInt() >= 10, qPrintable(l));
                }
            }
            QVERIFY2(!passes.isEmpty(), qPrintable(r.out));
            for (auto it = passes.cbegin(); it != passes.cend(); ++it) {
                // Steps of ten from 10 to 100 make ten lines at most. A pass may print fewer, but
                // its last line must say 100.
                QVERIFY2(it.value().size() <= 10, qPrintable(call.first() + u' ' + it.key() + it.value().join(u',')));
                QCOMPARE(it.value().last(), QStringLiteral("100"));
            }
        }
    }

    // Export of a generated register, stopped by SIGINT: no file.
    void interruptedLeavesNoFile()
    {
        test::TestHome home;
        QVERIFY(cli(home, {QStringLiteral("--db"), home.basePath(), QStringLiteral("gen"), QStringLiteral("--subjects"),
                           QStringLiteral("3000"), QStringLiteral("--seed"), QStringLiteral("2")})
                    .code == 0);
        const QString out = home.dir() + QStringLiteral("/stopped.xlsx");
        QProcess p;
        // Started directly because cli() returns only after the program has ended, and the signal
        // has to reach it while it runs.
        p.start(test::binDir() + QStringLiteral("/kartoteka-cli"),
                {QStringLiteral("--home"), home.dir(), QStringLiteral("export"), out});
        QVERIFY(p.waitForStarted());
        // Stop it once its progress shows.
        QByteArray seen;
        // Output comes in pieces that may cut the word in two, so it is gathered before each
        // search. The loop also ends if the program exits or stays silent for a minute.
        while (!seen.contains("Экспорт") && p.state() == QProcess::Running && p.waitForReadyRead(60000))
            seen += p.readAllStandardOutput();
        QVERIFY2(seen.contains("Экспорт"), seen.constData());
        ::kill(pid_t(p.processId()), SIGINT);
        p.waitForFinished(60000);
        // The export may finish before the signal arrives; its file is then rightly there and
        // nothing can be checked.
        if (p.exitCode() == 0)
            QSKIP("the export ended before the signal came");
        // 130 is 128 plus 2, the number of SIGINT, by the shell convention.
        QCOMPARE(p.exitCode(), 130);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("Прервано")));
        QVERIFY(!QFileInfo::exists(out));
        // The pattern also catches a partly written file under a longer name that begins the same
        // way.
        const QStringList left = QDir(home.dir()).entryList({QStringLiteral("stopped*")});
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u',')));
    }
};

QTEST_GUILESS_MAIN(TestReportsCli)
#include "test_reports_cli.moc"
