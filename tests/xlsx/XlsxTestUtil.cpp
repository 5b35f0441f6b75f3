/*
 * Lets the spreadsheet tests check workbooks with outside programs and build packages by hand.
 * Python and LibreOffice run as child processes with time limits, and their failures come back as
 * an empty or null result plus an error text. The zip functions write and read raw entries through
 * libzip, so a test can make packages that no regular writer would produce. The package builder
 * supplies the entries for the zip writer, and the CSV parser turns exported text into rows for
 * comparison.
 */
#include "XlsxTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <zip.h>

namespace xlsxtest {

// Tries the system interpreters before the one on the PATH, which may belong to a virtual
// environment without the module. A candidate counts only if it really imports openpyxl, so an
// installed Python alone is not enough.
QString pythonWithOpenpyxl()
{
    QStringList candidates;
    for (const QString &p : {QStringLiteral("/usr/bin/python3"), QStringLiteral("/bin/python3")})
        if (QFileInfo(p).isExecutable())
            candidates << p;
    QString any = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!any.isEmpty())
        candidates << any;
    for (const QString &p : candidates) {
        QProcess pr;
        pr.start(p, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
        // waitForFinished also returns false when the program could not start, so that case simply
        // moves on to the next candidate.
        if (pr.waitForFinished(60000) && pr.exitStatus() == QProcess::NormalExit && pr.exitCode() == 0)
            return p;
    }
    return QString();
}

// The script is passed as text after -c, so its arguments begin at sys.argv[1]. The error pointer
// is written without a check and must not be null; it is left untouched on success.
QByteArray runPython(const QString &python, const QString &script, const QStringList &args, QString *error)
{
    QProcess pr;
    QStringList a{QStringLiteral("-c"), script};
    a << args;
    pr.start(python, a);
    // A start failure, a run over two minutes, a crash and a non-zero exit code all count as
    // failure. After a timeout the QProcess destructor kills the child.
    if (!pr.waitForFinished(120000) || pr.exitStatus() != QProcess::NormalExit || pr.exitCode() != 0) {
        *error = QString::fromUtf8(pr.readAllStandardError());
        return QByteArray();
    }
    QByteArray out = pr.readAllStandardOutput();
    // A script that prints nothing must still differ from a failed one, so a null array is turned
    // into an empty, non-null one.
    if (out.isNull())
        out = QByteArray("");
    return out;
}

QString libreOffice()
{
    for (const QString &n : {QStringLiteral("libreoffice"), QStringLiteral("soffice")}) {
        QString p = QStandardPaths::findExecutable(n);
        if (!p.isEmpty())
            return p;
    }
    return QString();
}

// Runs LibreOffice without a window and works out the name of the file it writes. The extension
// must be the one the filter produces, because it is used only to build that name.
QString convertWithLibreOffice(const QString &file, const QString &filter, const QString &ext, const QString &outDir,
                               QString *error)
{
    QString lo = libreOffice();
    if (lo.isEmpty()) {
        *error = QStringLiteral("libreoffice is not installed");
        return QString();
    }
    // A user profile inside the output folder keeps this run apart from a LibreOffice the user has
    // open and from that user's settings; with a shared profile the call could be handed to the
    // running instance.
    QDir(outDir).mkpath(QStringLiteral("profile"));
    QProcess pr;
    pr.setProcessChannelMode(QProcess::MergedChannels);
    pr.start(lo, {QStringLiteral("-env:UserInstallation=file://") + QDir(outDir).absoluteFilePath(QStringLiteral("profile")),
                  QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"), filter,
                  QStringLiteral("--outdir"), outDir, file});
    if (!pr.waitForFinished(300000) || pr.exitCode() != 0) {
        *error = QString::fromUtf8(pr.readAll());
        return QString();
    }
    // Only the last suffix is replaced: report.v2.xlsx with extension csv gives report.v2.csv.
    QString out = QDir(outDir).absoluteFilePath(QFileInfo(file).completeBaseName() + QLatin1Char('.') + ext);
    // LibreOffice can end with exit code 0 without converting anything, so the presence of the
    // file is checked as well. The channels are merged, so the error text holds whatever it
    // printed.
    if (!QFileInfo::exists(out)) {
        *error = QStringLiteral("no output: ") + QString::fromUtf8(pr.readAll());
        return QString();
    }
    return out;
}

// Entry names are not checked or normalised, so names such as ../x can be written for tests of the
// readers. Returns false if any entry is refused, for example a repeated name, since no overwrite
// flag is given.
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    int err = 0;
    QFile::remove(path);
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const auto &e : entries) {
        // The last argument 0 means libzip neither copies nor frees the bytes. They are read only
        // at zip_close, so the caller's entries must stay alive until then, which the reference
        // parameter ensures.
        zip_source_t *s = zip_source_buffer(z, e.second.constData(), zip_uint64_t(e.second.size()), 0);
        // On success the archive owns the source; on failure it still belongs to the caller and
        // has to be freed here before the archive is discarded.
        if (zip_file_add(z, e.first.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(s);
            zip_discard(z);
            return false;
        }
    }
    // The file is really written at this point, so a full disk or an unwritable folder shows up
    // only in this result.
    return zip_close(z) == 0;
}

QByteArray readZipEntry(const QString &path, const QString &name)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return QByteArray();
    QByteArray out;
    zip_file_t *f = zip_fopen(z, name.toUtf8().constData(), 0);
    if (f) {
        // Once the entry is found the result is no longer null, so an entry without content can be
        // told from a missing one.
        out = QByteArray("");
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0)
            out.append(buf, qsizetype(n));
        zip_fclose(f);
    }
    // Nothing was changed, so the archive is dropped without any attempt to write it back.
    zip_discard(z);
    return out;
}

// The three arguments are pasted in as raw XML without escaping or checking, so tests can pass
// broken markup on purpose. The content types always come first in the list, and callers that
// change them rely on index 0.
QList<QPair<QString, QByteArray>> minimalPackage(const QByteArray &sheetData, const QByteArray &sharedStrings,
                                                 const QByteArray &styles)
{
    QList<QPair<QString, QByteArray>> e;
    QByteArray ct = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                    "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    QByteArray rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    // An optional part must be named in three places: the content types, the workbook
    // relationships and the entry itself, added further down. Both texts stay unclosed until every
    // part is listed.
    if (!sharedStrings.isEmpty()) {
        ct += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
        rels += "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    }
    if (!styles.isEmpty()) {
        ct += "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
        rels += "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";
    }
    ct += "</Types>";
    rels += "</Relationships>";
    e << qMakePair(QStringLiteral("[Content_Types].xml"), ct);
    e << qMakePair(QStringLiteral("_rels/.rels"),
                   QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"));
    e << qMakePair(QStringLiteral("xl/workbook.xml"),
                   QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                              "<sheet name=\"Лист\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"));
    e << qMakePair(QStringLiteral("xl/_rels/workbook.xml.rels"), rels);
    e << qMakePair(QStringLiteral("xl/worksheets/sheet1.xml"),
                   QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>")
                       + sheetData + "</sheetData></worksheet>");
    if (!sharedStrings.isEmpty())
        e << qMakePair(QStringLiteral("xl/sharedStrings.xml"),
                       QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">")
                           + sharedStrings + "</sst>");
    if (!styles.isEmpty())
        e << qMakePair(QStringLiteral("xl/styles.xml"),
                       QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">")
                           + styles + "</styleSheet>");
    return e;
}

// Goes through the text once, with one flag for being inside quotes. Inside them commas and line
// breaks belong to the field: a,"b,""c""" gives the two fields a and b,"c".
QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    // The second flag says that the current row has begun, even if its field is still empty.
    bool quoted = false, any = false;
    for (int i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                // A doubled quote stands for one quote character; the second is skipped so that it
                // does not end the quoted part.
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == u',') {
            row << field;
            field.clear();
            any = true;
        } else if (c == u'\n' || c == u'\r') {
            // CR LF counts as one line end, so it does not add an empty row. A blank line does
            // give a row, holding one empty field.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            row << field;
            rows << row;
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // Keeps a last row without a line end: "a," yields a and an empty field. After a final line
    // break nothing has begun, so no extra row appears.
    if (any || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

} // namespace xlsxtest
