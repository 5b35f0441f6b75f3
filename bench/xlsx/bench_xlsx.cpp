// Benchmark of the spreadsheet files: a register block of 100,000 rows x 20
// columns (realistic texts, numbers and dates) written into a template by
// our writer against libxlsxwriter writing the same cells into a new file;
// reading the written file with our streaming reader against a plain unzip
// + XML parse. Each step runs in a child process, so its peak memory is its
// own (the block itself is made before the step and not counted).
//
//   bench_xlsx [--rows N] [--dir FOLDER] [--step ours|libxlsxwriter|read]
// --step runs one step in the process itself (for a profiler).

#include "xlsx/NewWorkbook.h"
#include "xlsx/TemplateWriter.h"
#include "xlsx/Workbook.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

using namespace kt::xlsx;

// Makes one block of generated rows in memory, writes it to disk through three writer set-ups and
// reads the results back with two readers, printing time, added peak memory and ratios. main
// builds the block and a heading template first, because every forked step inherits the block and
// the template writer opens the template. The writing steps must come before the reading steps,
// which open the files they left in the shared temporary folder. Each step function returns one
// number, the file size or a count of characters, which travels back through a pipe inside Result.
static const int kColumns = 20;

// The order of the values appended to a row is the column order of kHeadings, so a new column has
// to be added in both places and counted in kColumns.
static QList<QVariantList> makeBlock(int rows)
{
    // The fixed seed repeats the same random sequence in every run, so timings of different runs
    // compare the same cells.
    QRandomGenerator rnd(1);
    const QStringList forms = {"ООО", "ИП", "АО", "МУП", "ГБУЗ"};
    const QStringList words = {"Ромашка", "Здоровье", "Северный", "Уют", "Пекарня", "Молоко", "Восток", "Аптека", "Школа №",
                               "Детский сад", "Строитель", "Мясокомбинат", "Водоканал", "Торговый дом", "Фермер"};
    const QStringList towns = {"г. Уфа", "г. Стерлитамак", "с. Иглино", "г. Салават", "д. Новые Карашиды", "рп. Приютово"};
    const QStringList streets = {"ул. Ленина", "пр. Октября", "ул. Менделеева", "ул. Российская", "пер. Школьный", "ул. Мира"};
    const QStringList cats = {"микро", "малое", "среднее", "крупное"};
    QList<QVariantList> out;
    out.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QVariantList v;
        v.reserve(kColumns);
        const bool person = rnd.bounded(3) == 0;
        // Nine digits and three more make twelve; a row that is not a person is then cut to the
        // first ten.
        QString inn = QString::number(rnd.bounded(100000000, 999999999)) + QString::number(rnd.bounded(100, 999));
        if (!person)
            inn.truncate(10);
        v << inn;
        // The lengths differ by kind: 1 + 9 + 5 = 15 digits for a person, 1 + 9 + 3 = 13
        // otherwise. They stay strings, so the writers store them as text and not as numbers.
        v << (person ? QStringLiteral("3") + QString::number(rnd.bounded(100000000, 999999999)) + QString::number(rnd.bounded(10000, 99999))
                     : QStringLiteral("1") + QString::number(rnd.bounded(100000000, 999999999)) + QString::number(rnd.bounded(100, 999)));
        v << (person ? 2 : 1);
        v << QStringLiteral("%1 «%2 %3»").arg(person ? forms[1] : forms[rnd.bounded(forms.size())], words[rnd.bounded(words.size())],
                                             words[rnd.bounded(words.size())]);
        // The first part is padded to two digits: 5, 47 and 3 give "05.47.3".
        v << QStringLiteral("%1.%2.%3").arg(rnd.bounded(1, 99), 2, 10, QLatin1Char('0')).arg(rnd.bounded(10, 99)).arg(rnd.bounded(1, 9));
        v << QString::number(rnd.bounded(450000, 453999));
        v << towns[rnd.bounded(towns.size())];
        v << streets[rnd.bounded(streets.size())];
        v << QStringLiteral("д. %1, корп. %2").arg(rnd.bounded(1, 200)).arg(rnd.bounded(1, 5));
        QDate reg = QDate(1995, 1, 1).addDays(rnd.bounded(9000));
        // The same date goes in once as text and, in the next column, as a real QDate a little
        // later, so both kinds of cell are written.
        v << reg.toString(QStringLiteral("dd.MM.yyyy"));
        v << reg.addDays(rnd.bounded(300));
        // About one row in ten gets a value here; the others hold a null QVariant, which keeps its
        // place in the row so that later columns do not shift.
        v << (rnd.bounded(10) == 0 ? QVariant(reg.addDays(4000).toString(QStringLiteral("dd.MM.yyyy"))) : QVariant());
        v << cats[rnd.bounded(cats.size())];
        v << QStringLiteral("Тип %1; тип %2").arg(rnd.bounded(1, 20)).arg(rnd.bounded(1, 20));
        v << 2000 + rnd.bounded(25);
        v << rnd.bounded(1, 70);
        v << double(rnd.bounded(1, 10000000)) / 1e7;
        v << rnd.bounded(1, 7);
        // k runs from 0 to 4: 0 gives "Нет", 3 gives "Да(3)".
        int k = rnd.bounded(5);
        v << (k == 0 ? QStringLiteral("Нет") : QStringLiteral("Да(%1)").arg(k));
        v << rnd.bounded(0, 250000);
        out << v;
    }
    return out;
}

// Indexed by column number up to kColumns - 1, so the list must have at least kColumns entries.
static const QStringList kHeadings = {"ИНН", "ОГРН", "Форма", "Наименование", "ОКВЭД", "Индекс", "Населенный пункт",
                                      "Улица", "Дом", "Дата регистрации", "Дата начала", "Дата ликвидации", "Категория",
                                      "Типы", "Год", "Код района", "Риск", "Класс", "Проверки", "Население"};

// Sent between processes as raw bytes, so it must hold plain values only: a QString or a pointer
// would mean nothing in the parent. check is the file size for a writer and the number of
// characters for a reader.
struct Result {
    double seconds = 0;
    long peakKb = 0;
    long long check = 0;
    bool ok = false;
};

// ru_maxrss is a high-water mark, in kilobytes on Linux, and does not fall when memory is freed. A
// difference of two calls therefore shows only growth beyond the earlier peak.
static long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Runs fn in a child process that has the block; returns its time and the
// peak memory it added.
static Result inChild(const std::function<long long()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // Text still in the buffer would be copied into the child by fork, so it is written out first.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result r;
        // Taken before the step, so that the inherited block counts as the starting level and is
        // subtracted below.
        long before = maxRssKb();
        QElapsedTimer t;
        t.start();
        try {
            r.check = fn();
            // Reached only when fn returns; after an Error ok stays false, while the time and
            // memory are still sent.
            r.ok = true;
        } catch (const Error &e) {
            fprintf(stderr, "%s\n", e.what());
        }
        r.seconds = t.nsecsElapsed() / 1e9;
        r.peakKb = maxRssKb() - before;
        if (write(fds[1], &r, sizeof r) != sizeof r)
            _exit(2);
        // The child has to end here. Returning would let it go on through main, run the later
        // steps too and delete the temporary folder the parent still uses.
        _exit(0);
    }
    // Must precede the read: with the parent's own write end open, a child that died without
    // writing would leave read waiting for ever. Closed, the pipe reports its end, the read comes
    // up short and ok becomes false.
    close(fds[1]);
    Result r;
    if (read(fds[0], &r, sizeof r) != sizeof r)
        r.ok = false;
    close(fds[0]);
    int st = 0;
    // Collects the finished child, so that no zombie is left and the next step starts after this
    // one has ended. The outcome is judged by the bytes read, not by st.
    waitpid(pid, &st, 0);
    return r;
}

static long long writeOurs(const QString &tpl, const QString &out, const QList<QVariantList> &block)
{
    TemplateWriter w;
    w.open(tpl);
    // Sheet 0, row 3, column 1: the template's headings take rows 1 and 2, so the data starts
    // right below them.
    BlockWriter b = w.block(0, 3, 1);
    for (const QVariantList &row : block)
        b.addRow(row);
    w.save(out);
    return QFileInfo(out).size();
}

static long long writeLibxlsxwriter(const QString &out, const QList<QVariantList> &block, bool constantMemory,
                                    const QString &tmpdir)
{
    lxw_workbook_options opt{};
    opt.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    // opt.tmpdir only points into these bytes, so they need a named variable that lives on; a
    // temporary would leave the pointer dangling.
    QByteArray td = QFile::encodeName(tmpdir);
    opt.tmpdir = td.data();
    lxw_workbook *wb = workbook_new_opt(QFile::encodeName(out).constData(), &opt);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Субъект");
    lxw_format *head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_text_wrap(head);
    format_set_border(head, LXW_BORDER_THIN);
    lxw_format *date = workbook_add_format(wb);
    format_set_num_format(date, "dd.mm.yyyy");
    for (int c = 0; c < kColumns; ++c) {
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), 16, nullptr);
        worksheet_write_string(ws, 1, lxw_col_t(c), kHeadings[c].toUtf8().constData(), head);
    }
    worksheet_merge_range(ws, 0, 0, 0, kColumns - 1, "Реестр субъектов", head);
    // libxlsxwriter counts rows from 0, so 2 is the third row, the same place where writeOurs
    // starts.
    lxw_row_t r = 2;
    for (const QVariantList &row : block) {
        for (int c = 0; c < row.size(); ++c) {
            const QVariant &v = row.at(c);
            switch (v.typeId()) {
            case QMetaType::QString:
                worksheet_write_string(ws, r, lxw_col_t(c), v.toString().toUtf8().constData(), nullptr);
                break;
            case QMetaType::QDate:
                // A spreadsheet date is a day number; only the format makes it show as a date.
                worksheet_write_number(ws, r, lxw_col_t(c), dateToSerial(v.toDate()), date);
                break;
            // A null value writes no cell, but c still moves on, so the next value keeps its
            // column.
            case QMetaType::UnknownType:
                break;
            default:
                worksheet_write_number(ws, r, lxw_col_t(c), v.toDouble(), nullptr);
                break;
            }
        }
        ++r;
    }
    // The file is put together in this call, so it belongs to the measured time, and the size can
    // be taken only afterwards.
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw Error(out, QStringLiteral("libxlsxwriter failed"));
    return QFileInfo(out).size();
}

static long long readOurs(const QString &file)
{
    Workbook wb;
    wb.open(file);
    long long n = 0;
    wb.forEachRow(0, [&](const Row &row) {
        // Adding up the lengths makes the step touch each cell's text and gives a figure to print.
        for (const Cell &c : row.cells)
            n += c.text.size();
        return true;
    });
    return n;
}

// The baseline: the sheet entry unzipped and parsed, every value's text
// taken, nothing else (no styles, no shared strings, no cell kinds).
static long long readPlain(const QString &file)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &err);
    if (!z)
        throw Error(file, QStringLiteral("not a zip"));
    zip_file_t *f = zip_fopen(z, "xl/worksheets/sheet1.xml", 0);
    if (!f)
        throw Error(file, QStringLiteral("no sheet"));
    QXmlStreamReader x;
    long long n = 0;
    char buf[1 << 16];
    for (;;) {
        zip_int64_t got = zip_fread(f, buf, sizeof buf);
        // fromRawData wraps buf without copying; buf is filled again only after the inner loop has
        // stopped on this chunk.
        if (got > 0)
            x.addData(QByteArray::fromRawData(buf, qsizetype(got)));
        while (!x.atEnd()) {
            auto t = x.readNext();
            // In sheet XML a number, or the index of a shared string, stands in v, and an inline
            // string in t. An index is counted by its digits, so this total need not match that of
            // readOurs.
            if (t == QXmlStreamReader::StartElement && (x.name() == QLatin1String("v") || x.name() == QLatin1String("t")))
                n += x.readElementText().size();
            // Here this error means that the chunk is used up, not that the file is bad; the outer
            // loop adds the next chunk and parsing resumes.
            if (x.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                break;
        }
        if (got <= 0)
            break;
    }
    zip_fclose(f);
    // Closes the archive without writing anything back, as it was only read.
    zip_discard(z);
    return n;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rows = 100000;
    QString dirArg, step;
    const QStringList args = app.arguments();
    // An option that needs a value is skipped when it stands last, and its default stays.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dirArg = args[++i];
        else if (args[i] == QLatin1String("--step") && i + 1 < args.size())
            step = args[++i];
    }
    // The X's are replaced by random characters, so parallel runs do not share a folder. It is
    // removed with its files when main returns.
    QTemporaryDir tmp(dirArg.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_xlsx-XXXXXX") : dirArg + QStringLiteral("/bench_xlsx-XXXXXX"));
    const QString dir = tmp.path();

    QElapsedTimer gen;
    gen.start();
    const QList<QVariantList> block = makeBlock(rows);
    printf("block: %d rows x %d columns made in %.2f s\n", rows, kColumns, gen.nsecsElapsed() / 1e9);

    // the template: two heading rows over the twenty columns
    const QString tpl = dir + QStringLiteral("/register.xltx");
    {
        NewWorkbook t({QStringLiteral("Субъект"), QStringLiteral("Объект")});
        // Row, column, rows, columns and text: the title spans all twenty columns of row 1, and
        // the loop puts one heading per column into row 2.
        QList<HeadingCell> h{{1, 1, 1, kColumns, QStringLiteral("Реестр субъектов")}};
        for (int c = 0; c < kColumns; ++c) {
            h.append({2, c + 1, 1, 1, kHeadings[c]});
            t.setColumnWidth(0, c + 1, 16);
        }
        t.writeHeading(0, h);
        t.save(tpl);
    }

    const QString ours = dir + QStringLiteral("/ours.xlsx");
    const QString lxw = dir + QStringLiteral("/libxlsxwriter.xlsx");
    const QString lxwc = dir + QStringLiteral("/libxlsxwriter_cm.xlsx");
    if (!step.isEmpty()) {
        QElapsedTimer t;
        t.start();
        if (step == QLatin1String("ours"))
            writeOurs(tpl, ours, block);
        else if (step == QLatin1String("libxlsxwriter"))
            writeLibxlsxwriter(lxw, block, false, dir);
        else if (step == QLatin1String("read")) {
            // Reading needs a file, so one is written first; the restart keeps that writing out of
            // the printed time.
            writeOurs(tpl, ours, block);
            t.restart();
            readOurs(ours);
        }
        printf("step %s: %.2f s\n", qPrintable(step), t.nsecsElapsed() / 1e9);
        return 0;
    }
    Result a = inChild([&] { return writeOurs(tpl, ours, block); });
    Result b = inChild([&] { return writeLibxlsxwriter(lxw, block, false, dir); });
    Result c = inChild([&] { return writeLibxlsxwriter(lxwc, block, true, dir); });
    // Stops before the ratios and the readers, which need the writers' times and files.
    if (!a.ok || !b.ok || !c.ok) {
        fprintf(stderr, "a writer failed\n");
        return 1;
    }
    printf("\nwrite %d x %d cells\n", rows, kColumns);
    printf("  %-40s %8.2f s  peak +%7.1f MB  file %6.1f MB\n", "template writer (ours)", a.seconds, a.peakKb / 1024.0, a.check / 1048576.0);
    printf("  %-40s %8.2f s  peak +%7.1f MB  file %6.1f MB\n", "libxlsxwriter (default)", b.seconds, b.peakKb / 1024.0, b.check / 1048576.0);
    printf("  %-40s %8.2f s  peak +%7.1f MB  file %6.1f MB\n", "libxlsxwriter (constant_memory)", c.seconds, c.peakKb / 1024.0,
           c.check / 1048576.0);
    printf("  ratio ours / libxlsxwriter default: %.2f, / constant_memory: %.2f (goal: within 2)\n", a.seconds / b.seconds,
           a.seconds / c.seconds);

    Result r1 = inChild([&] { return readOurs(ours); });
    Result r2 = inChild([&] { return readPlain(ours); });
    Result r3 = inChild([&] { return readOurs(lxw); });
    // The two heading rows are in the sheet as well: 100000 rows of data make 100002.
    printf("\nread the written sheet (%d rows)\n", rows + 2);
    printf("  %-40s %8.2f s  peak +%7.1f MB  (%lld characters shown)\n", "streaming reader (ours)", r1.seconds, r1.peakKb / 1024.0, r1.check);
    printf("  %-40s %8.2f s  peak +%7.1f MB  (%lld characters stored)\n", "plain unzip + XML parse", r2.seconds, r2.peakKb / 1024.0, r2.check);
    printf("  %-40s %8.2f s  peak +%7.1f MB\n", "streaming reader, libxlsxwriter's file", r3.seconds, r3.peakKb / 1024.0);
    printf("  ratio ours / plain parse: %.2f\n", r1.seconds / r2.seconds);
    return 0;
}
