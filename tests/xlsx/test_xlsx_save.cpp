// Saving a workbook: numbers written as a spreadsheet writes them (whole
// numbers in digits, read back as whole numbers by openpyxl and by our
// reader), and what saves killed earlier left in the folder cleaned at the
// next save (only files older than the program and not locked by a save).

#include "XlsxTestUtil.h"
#include "xlsx/Deflate.h"
#include "xlsx/NewWorkbook.h"
#include "xlsx/TemplateWriter.h"
#include "xlsx/Workbook.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

using namespace kt::xlsx;

namespace {

// Column A of the first sheet: [type name, repr] per row.
const char *kValues = R"PY(
import sys, json, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps([[type(r[0].value).__name__, repr(r[0].value)] for r in ws.iter_rows(min_col=1, max_col=1)]))
)PY";

// The <v> texts of the sheet's cells in order.
QStringList storedTexts(const QString &file)
{
    const QByteArray xml = xlsxtest::readZipEntry(file, QStringLiteral("xl/worksheets/sheet1.xml"));
    QStringList out;
    static const QRegularExpression v(QStringLiteral("<v>([^<]*)</v>"));
    for (auto it = v.globalMatch(QString::fromUtf8(xml)); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

void makeFile(const QString &path, const QDateTime &modified)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("PK");
    QVERIFY(f.flush());
    QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

class TestXlsxSave : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    // A worksheet compressed in pieces on several workers inflates to the
    // same bytes, with the CRC and sizes the archive's header takes: empty,
    // below, at and past a piece, many pieces, with a repeat across the
    // pieces' border (the dictionary) and incompressible bytes.
    void parallelDeflate_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("pattern");
        QTest::addColumn<int>("writes");
        const qint64 piece = detail::ParallelDeflate::kPiece;
        QTest::newRow("empty") << qint64(0) << 0 << 1;
        QTest::newRow("small") << qint64(1000) << 0 << 1;
        QTest::newRow("one piece") << piece << 0 << 1;
        QTest::newRow("a piece and a byte") << piece + 1 << 0 << 3;
        QTest::newRow("many pieces, repeating") << 9 * piece + 12345 << 0 << 97;
        QTest::newRow("many pieces, random") << 5 * piece + 7 << 1 << 13;
    }
    void parallelDeflate()
    {
        QFETCH(qint64, size);
        QFETCH(int, pattern);
        QFETCH(int, writes);
        QByteArray data(size, Qt::Uninitialized);
        quint32 x = 12345;
        for (qint64 i = 0; i < size; ++i) {
            x = x * 1103515245u + 12345u;
            data[i] = pattern == 0 ? "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Столовая</t></is></c></row>"[i % 61]
                                   : char(x >> 24);
        }
        std::FILE *f = std::tmpfile();
        QVERIFY(f);
        detail::ParallelDeflate d(f, QStringLiteral("test"), 6, 4);
        for (int k = 0; k < writes; ++k) {
            const qint64 from = size * k / writes, to = size * (k + 1) / writes;
            QByteArray part = data.mid(from, to - from);
            d.add(part);
            QVERIFY(part.isEmpty());
        }
        d.finish();
        QCOMPARE(d.size(), size);
        QCOMPARE(d.crc(), quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()))));
        QByteArray packed(d.compressedSize(), Qt::Uninitialized);
        std::rewind(f);
        QCOMPARE(qint64(std::fread(packed.data(), 1, size_t(packed.size()), f)), d.compressedSize());
        std::fclose(f);
        if (pattern == 0 && size > 100000)
            QVERIFY(d.compressedSize() < size / 20);
        z_stream z = {};
        QCOMPARE(inflateInit2(&z, -15), Z_OK);
        QByteArray back(size + 16, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(packed.data());
        z.avail_in = uInt(packed.size());
        z.next_out = reinterpret_cast<Bytef *>(back.data());
        z.avail_out = uInt(back.size());
        QCOMPARE(inflate(&z, Z_FINISH), Z_STREAM_END);
        QCOMPARE(qint64(z.total_out), size);
        QCOMPARE(z.avail_in, 0u);  // one stream, nothing after its end
        inflateEnd(&z);
        back.truncate(size);
        QVERIFY(back == data);
    }

    void numbers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("whole");  // read back as a whole number
        QTest::newRow("a billion and more") << QVariant(1125000000.0) << "1125000000" << true;
        QTest::newRow("a million") << QVariant(1000000.0) << "1000000" << true;
        QTest::newRow("whole 64-bit") << QVariant(qint64(1125000000)) << "1125000000" << true;
        QTest::newRow("INN as a number") << QVariant(123456789012.0) << "123456789012" << true;
        QTest::newRow("negative") << QVariant(-42000.0) << "-42000" << true;
        QTest::newRow("zero") << QVariant(0.0) << "0" << true;
        QTest::newRow("negative zero") << QVariant(-0.0) << "0" << true;
        QTest::newRow("2^53") << QVariant(9007199254740992.0) << "9007199254740992" << true;
        QTest::newRow("fraction") << QVariant(1234.5) << "1234.5" << false;
        QTest::newRow("tenth") << QVariant(0.1) << "0.1" << false;
        QTest::newRow("seventeen digits") << QVariant(0.30000000000000004) << "0.30000000000000004" << false;
        QTest::newRow("small") << QVariant(1.5e-7) << "1.5e-07" << false;
        QTest::newRow("beyond 2^53") << QVariant(1e20) << "1e+20" << false;
    }
    void numbers()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, stored);
        QFETCH(bool, whole);
        const QString file = tmp.filePath(QStringLiteral("numbers-%1.xlsx").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        NewWorkbook w;
        w.writeBlock(0, 1, 1, {{value}, {QStringLiteral("конец")}});
        w.save(file);
        QCOMPARE(storedTexts(file).value(0), stored);

        // Our reader: the same number.
        Workbook book;
        book.open(file);
        const double expected = value.toDouble();
        QCOMPARE(book.sheet(0).value(1, 1).toDouble(), expected);

        // openpyxl: a whole number is an int, the others a float of the
        // same value.
        const QString python = xlsxtest::pythonWithOpenpyxl();
        if (python.isEmpty())
            QSKIP("python3-openpyxl is not installed (scripts/setup installs it)");
        QString err;
        const QByteArray out = xlsxtest::runPython(python, QString::fromUtf8(kValues), {file}, &err);
        QVERIFY2(!out.isNull(), qPrintable(err));
        const QJsonArray cell = QJsonDocument::fromJson(out).array().at(0).toArray();
        QCOMPARE(cell.at(0).toString(), whole ? QStringLiteral("int") : QStringLiteral("float"));
        QCOMPARE(cell.at(1).toString().toDouble(), expected);
    }

    void leftoversOfKilledSaves()
    {
        QTemporaryDir dir;
        const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
        const QDateTime fresh = QDateTime::currentDateTimeUtc().addSecs(5);
        // Left by saves killed before this program started: removed.
        const QStringList gone = {".kt-book-a1B2c3.xlsx", ".kt-book-a1B2c3.xlsx.Zq9x0Y", ".kt-sheet-x9Y8z7.xml"};
        // Kept: a save still running (its workbook locked, with the archive
        // library's copy), files newer than this program, the user's files.
        const QStringList kept = {".kt-book-LoCkEd.xlsx", ".kt-book-LoCkEd.xlsx.q1w2e3", "report.xlsx", ".kt-bookmarks.xlsx",
                                  "kt-book-abcdef.xlsx"};
        for (const QString &n : gone + kept)
            makeFile(dir.filePath(n), old);
        makeFile(dir.filePath(QStringLiteral(".kt-book-n3w3r1.xlsx")), fresh);
        const int lockFd = ::open(QFile::encodeName(dir.filePath(QStringLiteral(".kt-book-LoCkEd.xlsx"))).constData(), O_RDONLY);
        QVERIFY(lockFd >= 0);
        QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);

        NewWorkbook w;
        w.writeBlock(0, 1, 1, {{1.0}});
        w.save(dir.filePath(QStringLiteral("new.xlsx")));
        ::close(lockFd);

        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QStringList expected = kept + QStringList{QStringLiteral(".kt-book-n3w3r1.xlsx"), QStringLiteral("new.xlsx")};
        expected.sort();
        QCOMPARE(left, expected);

        // Unlocked now, the running save's files go at the next save; the
        // saved workbooks stay.
        w.save(dir.filePath(QStringLiteral("new2.xlsx")));
        left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(!left.contains(QStringLiteral(".kt-book-LoCkEd.xlsx")));
        QVERIFY(!left.contains(QStringLiteral(".kt-book-LoCkEd.xlsx.q1w2e3")));
        QVERIFY(left.contains(QStringLiteral("new.xlsx")) && left.contains(QStringLiteral("new2.xlsx")));
    }
};

QTEST_GUILESS_MAIN(TestXlsxSave)
#include "test_xlsx_save.moc"
