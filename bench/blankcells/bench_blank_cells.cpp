// Benchmark of the workbook reader on a workbook of blank cells: the input
// workbook of N rows, and the same workbook whose first sheet goes on with
// rows of blank cells without references (formats applied to whole rows, as
// some programs write them) out to the last column, packed to a few
// megabytes and unpacking to gigabytes. Each reading runs in a child process
// (its peak memory its own) with the import's reader settings:
//
//   normal      the four sheets of the normal workbook read row by row;
//   blank       the blank-cell workbook, as the import reads it (refused
//               at the sheet's unpacked size);
//   blank, read through
//               the same with the unpacking check off: every blank cell
//               parsed, the columns kept bounded all the same.
//
//   bench_blank_cells [--rows N] [--blank-mb M] [--dir FOLDER]

#include "import/Staging.h"
#include "xlsx/NewWorkbook.h"
#include "xlsx/Workbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

using namespace kt;

namespace {

struct Result {
    double seconds = 0;
    long peakKb = 0;
    long long cells = 0;
    bool ok = false;
    char message[512] = {};
};

long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

Result inChild(const std::function<long long()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result r;
        const long before = maxRssKb();
        QElapsedTimer t;
        t.start();
        try {
            r.cells = fn();
            r.ok = true;
        } catch (const xlsx::Error &e) {
            std::strncpy(r.message, e.message().toUtf8().constData(), sizeof r.message - 1);
        }
        r.seconds = double(t.nsecsElapsed()) / 1e9;
        r.peakKb = maxRssKb() - before;
        if (write(fds[1], &r, sizeof r) != sizeof r)
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    Result r;
    if (read(fds[0], &r, sizeof r) != sizeof r)
        r.ok = false;
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return r;
}

// The normal input workbook: N subjects and N objects.
void writeNormal(const QString &path, int rows)
{
    xlsx::NewWorkbook book(imp::templateSheetNames());
    const QList<int> widths{15, 12, 23, 24};
    for (int i = 0; i < 4; ++i) {
        QVariantList head;
        for (int c = 1; c <= widths[i]; ++c)
            head << QStringLiteral("Графа %1").arg(c);
        book.writeBlock(i, 1, 1, {head, head});
    }
    xlsx::BlockWriter subjects = book.block(0, 3, 1);
    for (int r = 0; r < rows; ++r)
        subjects.addRow({QStringLiteral("66%1").arg(r, 8, 10, QChar(u'0')), QVariant(), QStringLiteral("1"), QStringLiteral("Субъект %1").arg(r),
                         QStringLiteral("56.10"), QStringLiteral("163000"), QStringLiteral("Архангельск"), QStringLiteral("ул. Ленина"),
                         QString::number(r % 150 + 1)});
    xlsx::BlockWriter objects = book.block(1, 3, 1);
    for (int r = 0; r < rows; ++r)
        objects.addRow({29.0, QString::number(r + 1), QStringLiteral("66%1").arg(r, 8, 10, QChar(u'0')), QStringLiteral("Объект %1").arg(r),
                        QStringLiteral("56.10"), 1.0, QVariant(), QStringLiteral("1140100000")});
    book.save(path);
}

// A streamed zip entry: a prefix, `blankBytes` of rows of blank cells, a suffix.
struct BlankStream {
    QByteArray prefix, suffix, row;
    qint64 blankBytes = 0;
    qint64 pos = 0;
    qint64 total() const { return prefix.size() + blankBytes + suffix.size(); }
};

zip_int64_t blankSource(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *s = static_cast<BlankStream *>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        char *out = static_cast<char *>(data);
        zip_uint64_t n = 0;
        while (n < len && s->pos < s->total()) {
            const qint64 p = s->pos;
            char c;
            if (p < s->prefix.size())
                c = s->prefix[p];
            else if (p < s->prefix.size() + s->blankBytes)
                c = s->row[(p - s->prefix.size()) % s->row.size()];
            else
                c = s->suffix[p - s->prefix.size() - s->blankBytes];
            out[n++] = c;
            ++s->pos;
        }
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = zip_uint64_t(s->total());
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return 0;
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                                              ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

// The normal workbook with rows of blank cells after the first sheet's data.
bool writeBlank(const QString &normal, const QString &path, qint64 blankBytes)
{
    int err = 0;
    zip_t *in = zip_open(QFile::encodeName(normal).constData(), ZIP_RDONLY, &err);
    zip_t *out = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!in || !out)
        return false;
    std::vector<QByteArray> keep;
    BlankStream stream;
    for (zip_int64_t i = 0; i < zip_get_num_entries(in, 0); ++i) {
        const QString name = QString::fromUtf8(zip_get_name(in, zip_uint64_t(i), 0));
        zip_stat_t st;
        zip_stat_index(in, zip_uint64_t(i), 0, &st);
        QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t *f = zip_fopen_index(in, zip_uint64_t(i), 0);
        zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        if (name == u"xl/worksheets/sheet1.xml") {
            const qsizetype at = bytes.indexOf("</sheetData>");
            stream.prefix = bytes.left(at);
            stream.suffix = bytes.mid(at);
            stream.row = "<row>";
            for (int c = 0; c < 16384; ++c)
                stream.row += "<c s=\"0\"/>";
            stream.row += "</row>";
            stream.blankBytes = blankBytes / stream.row.size() * stream.row.size();
            zip_source_t *src = zip_source_function(out, blankSource, &stream);
            zip_file_add(out, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE);
            continue;
        }
        keep.push_back(bytes);
        zip_source_t *src = zip_source_buffer(out, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        zip_file_add(out, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE);
    }
    const bool ok = zip_close(out) == 0;
    zip_discard(in);
    return ok;
}

// Every sheet read row by row as the import reads them; the cells kept.
long long readAll(const QString &path, const xlsx::Limits &limits)
{
    xlsx::Workbook book;
    book.open(path, limits);
    long long cells = 0;
    for (int s = 0; s < book.sheetCount(); ++s)
        book.forEachRow(s, [&](const xlsx::Row &row) {
            cells += row.cells.size();
            return true;
        });
    return cells;
}

void show(const char *what, const Result &r, const Result &base)
{
    std::printf("  %-22s %8.2f s  %9.1f MB peak  %10lld cells kept  time x%.1f  memory x%.1f  %s\n", what, r.seconds,
                double(r.peakKb) / 1024.0, r.cells, r.seconds / std::max(1e-9, base.seconds),
                double(r.peakKb) / std::max(1.0, double(base.peakKb)), r.ok ? "" : "refused");
    if (!r.ok && r.message[0])
        std::printf("      %s\n", r.message);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rows = 20000;
    qint64 blankMb = 512;
    QString dirArg;
    const QStringList a = app.arguments();
    for (int i = 1; i + 1 < a.size(); ++i) {
        if (a[i] == u"--rows")
            rows = a[i + 1].toInt();
        else if (a[i] == u"--blank-mb")
            blankMb = a[i + 1].toLongLong();
        else if (a[i] == u"--dir")
            dirArg = a[i + 1];
    }
    QTemporaryDir tmp;
    const QString dir = dirArg.isEmpty() ? tmp.path() : dirArg;
    QDir().mkpath(dir);
    const QString normal = dir + QStringLiteral("/normal.xlsx"), blank = dir + QStringLiteral("/blank.xlsx");
    writeNormal(normal, rows);
    if (!writeBlank(normal, blank, blankMb << 20)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(blank));
        return 1;
    }
    std::printf("Workbooks of %d rows: normal %.1f MB, with blank cells %.1f MB packed, %lld MB of blank cells unpacked\n", rows,
                double(QFileInfo(normal).size()) / (1 << 20), double(QFileInfo(blank).size()) / (1 << 20), blankMb);
    xlsx::Limits import;  // the import's reader: the columns the sheets use
    import.maxColumns = 32;
    xlsx::Limits through = import;
    through.maxExpansion = 1e12;
    through.expansionFloor = qint64(1) << 62;
    const Result base = inChild([&] { return readAll(normal, import); });
    show("normal", base, base);
    show("blank", inChild([&] { return readAll(blank, import); }), base);
    show("blank, read through", inChild([&] { return readAll(blank, through); }), base);
    return 0;
}
