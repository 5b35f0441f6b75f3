/*
 * Creates report workbooks from templates or from scratch, fills them with rows, saves them and
 * opens the result for the user. attachExcel() reads the report folder and open command from the
 * settings, openTemplate() wraps a template in a Workbook, writeBlock() or SheetBlocks puts rows
 * into it, and showExcel() picks a free file name, saves and launches the viewer. Errors of the
 * xlsx layer are turned into ReportError on the way, and a save stopped by the user into
 * Cancelled. Sheet numbers count from 1 here and from 0 in the xlsx writer.
 */
#include "reports/ExcelTemplate.h"

#include "data/Home.h"
#include "xlsx/NewWorkbook.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace kt::reports {

// The base class gets the message as UTF-8 for what(), while m_message keeps the QString for
// display.
ReportError::ReportError(const QString &message, Kind kind)
    : std::runtime_error(message.toStdString()), m_message(message), m_kind(kind)
{
}

void Progress::step(qint64 done, qint64 total) const
{
    // Called ahead of the early return, so a step with no callback or an unknown total still goes
    // through the check.
    check();
    if ((!status && !percent) || total <= 0)
        return;
    // Capped at 100 in case done runs past total: 50 of 200 gives 25, 210 of 200 gives 100. Only a
    // changed percentage is reported, so a long loop does not flood the callback.
    const int pct = int(qMin<qint64>(100, done * 100 / total));
    if (pct != m_last) {
        m_last = pct;
        const QString t = title + QStringLiteral(": ") + QString::number(pct) + u'%';
        if (percent)
            percent(t, pct);
        else
            status(t);
    }
}

QString defaultReportsFolder()
{
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QDir::homePath();
    return QDir(docs).filePath(QStringLiteral("Картотека"));
}

namespace {
bool runOpenCommand(const QString &command, const QString &path)
{
    // splitCommand() honours quotes, so a program path with spaces can be configured. The file
    // path is appended afterwards as an argument of its own and is not split.
    QStringList parts = QProcess::splitCommand(command);
    if (parts.isEmpty())
        return false;
    const QString program = parts.takeFirst();
    parts << path;
    return QProcess::startDetached(program, parts);
}
} // namespace

Excel attachExcel()
{
    Excel e;
    QSettings s(home::profileIni(), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Reports"));
    e.reportsFolder = s.value(QStringLiteral("Folder")).toString();
    if (e.reportsFolder.trimmed().isEmpty())
        e.reportsFolder = defaultReportsFolder();
    e.openCommand = s.value(QStringLiteral("OpenCommand")).toString();
    s.endGroup();
    const QString command = e.openCommand;
    // The command is captured by value, so the function does not depend on the Excel object it is
    // stored in and survives a copy or move of it.
    e.open = [command](const QString &path) {
        if (!command.trimmed().isEmpty())
            return runOpenCommand(command, path);
#if defined(Q_OS_WIN)
        // start is built into cmd and is not a program, so it has to be run through cmd /c.
        return QProcess::startDetached(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("start"), QString(), path});
#elif defined(Q_OS_MACOS)
        return QProcess::startDetached(QStringLiteral("open"), {path});
#else
        return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
#endif
    };
    return e;
}

// Exactly one of m_writer and m_new is set, depending on the constructor; sheetCount() and save()
// choose their path by testing m_writer.
Workbook::Workbook(std::unique_ptr<xlsx::TemplateWriter> writer, QString templateName)
    : m_writer(std::move(writer)), m_templateName(std::move(templateName))
{
}

Workbook::Workbook(std::unique_ptr<xlsx::NewWorkbook> book, QString name)
    : m_new(std::move(book)), m_templateName(std::move(name))
{
}

Workbook::~Workbook() = default;

int Workbook::sheetCount() const { return m_writer ? m_writer->sheetCount() : m_new->sheetCount(); }

void Workbook::save(const QString &path, const Progress &p)
{
    const QFileInfo fi(path);
    if (!QDir().mkpath(fi.absolutePath()))
        throw ReportError(QStringLiteral("Не удалось создать папку ") + QDir::toNativeSeparators(fi.absolutePath()));
    if (m_writer) {
        // The writing of a big workbook takes a while: its progress, and the
        // flag stops it.
        const Progress *progress = &p;
        int last = -1;
        // The handler holds a pointer to p and a reference to the local last, so it must be
        // removed before this method returns; both the normal end and the xlsx::Error path do
        // that. done is a fraction: 0.42 is reported as 42%. Returning false, once the abort flag
        // is set, tells the writer to stop.
        m_writer->setProgressHandler([progress, &last](double done) {
            const int pct = int(done * 100);
            if ((progress->status || progress->percent) && pct != last) {
                last = pct;
                const QString t = progress->title + QStringLiteral(": запись файла ") + QString::number(pct) + u'%';
                if (progress->percent)
                    progress->percent(t, pct);
                else
                    progress->status(t);
            }
            return !(progress->abort && progress->abort->load(std::memory_order_relaxed));
        });
    }
    try {
        if (m_writer)
            m_writer->save(fi.absoluteFilePath());
        else
            m_new->save(fi.absoluteFilePath());
        // A report is the user's document: readable as any file they make.
        QFile::setPermissions(fi.absoluteFilePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                         | QFile::ReadOther);
    } catch (const xlsx::Error &e) {
        if (m_writer)
            m_writer->setProgressHandler(nullptr);
        // A stopped save also arrives as xlsx::Error; cancelled() tells it from a real failure, so
        // the user's own stop is not reported as an error.
        if (m_writer && m_writer->cancelled())
            throw Cancelled();
        throw ReportError(e.message());
    }
    if (m_writer)
        m_writer->setProgressHandler(nullptr);
}

QString templatePath(const QString &fileName)
{
    return QDir(home::templatesDir()).filePath(fileName);
}

namespace {
// A template that cannot be read, with the folder where it was looked for.
QString missingTemplate(const QString &fileName)
{
    return QStringLiteral("Не найден файл %1 (шаблоны ищутся в папке %2)")
        .arg(fileName, QDir::toNativeSeparators(QDir(home::templatesDir()).absolutePath()));
}
} // namespace

std::unique_ptr<Workbook> openTemplate(const Excel &, const QString &fileName)
{
    auto writer = std::make_unique<xlsx::TemplateWriter>();
    try {
        const QString path = templatePath(fileName);
        // This ReportError is not an xlsx::Error, so it passes the catch below unchanged; details
        // are added only when the file exists but cannot be opened.
        if (!QFileInfo(path).isFile())
            throw ReportError(missingTemplate(fileName));
        writer->open(path);
    } catch (const xlsx::Error &e) {
        throw ReportError(missingTemplate(fileName) + QStringLiteral("\nПодробности: ") + e.message());
    }
    return std::make_unique<Workbook>(std::move(writer), fileName);
}

// sheet counts from 1. An empty block returns before the sheet check, so it does not fail even for
// a sheet the template lacks.
void writeBlock(Workbook &book, int sheet, int firstRow, const QList<QVariantList> &block)
{
    if (block.isEmpty())
        return;
    if (sheet < 1 || sheet > book.sheetCount())
        throw ReportError(QStringLiteral("В шаблоне %1 нет листа %2").arg(book.templateName()).arg(sheet));
    try {
        book.writer().writeBlock(sheet - 1, firstRow, 1, block);
    } catch (const xlsx::Error &e) {
        throw ReportError(e.message());
    }
}

QString showExcel(const Excel &excel, Workbook &book, const Progress &p)
{
    const QString base = QFileInfo(book.templateName()).completeBaseName();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QDir dir(excel.reportsFolder);
    QString path = dir.filePath(base + u'_' + stamp + QStringLiteral(".xlsx"));
    // The stamp is exact only to the second, so a second report within it gets "_2", the next
    // "_3", and no existing file is overwritten.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(base + u'_' + stamp + u'_' + QString::number(n) + QStringLiteral(".xlsx"));
    book.save(path, p);
    if (excel.open)
        excel.open(path);
    // The path is returned whatever the opener answers, as the file is saved by then.
    return path;
}

// Keeps a reference to the book, which must therefore outlive this object. The template's sheet
// count is remembered now, before add() appends any sheets.
SheetBlocks::SheetBlocks(Workbook &book, int firstRow, int rowsPerSheet, int firstSheet)
    : m_book(book), m_firstRow(firstRow), m_perSheet(rowsPerSheet), m_sheet(firstSheet), m_templateSheets(book.sheetCount())
{
}

SheetBlocks::~SheetBlocks() = default;

void SheetBlocks::add(const QVariantList &row)
{
    // With 1000 rows per sheet, row 1001 closes the current block and starts again at m_firstRow
    // on the next sheet.
    if (m_inSheet == m_perSheet) {
        m_block.reset();
        ++m_sheet;
        m_inSheet = 0;
    }
    try {
        // The block is opened only when a row needs it, so a row count that exactly fills a sheet
        // does not leave an extra empty one behind.
        if (!m_block) {
            // Rows beyond the template's worksheets go on worksheets added
            // like its last one (headings included).
            while (m_sheet > m_book.sheetCount())
                m_book.writer().addSheetLike(m_templateSheets - 1);
            m_block = std::make_unique<xlsx::BlockWriter>(m_book.writer().block(m_sheet - 1, m_firstRow, 1));
        }
        m_block->addRow(row);
    } catch (const xlsx::Error &e) {
        throw ReportError(e.message());
    }
    // Counted only after the write has succeeded, so a row that throws is not included.
    ++m_inSheet;
    ++m_total;
}

} // namespace kt::reports
