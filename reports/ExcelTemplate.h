#pragma once
// The template mechanism of every report: attach to the spreadsheet side
// (where filled workbooks go and how they are opened), open a template from
// the templates folder, write value blocks into its worksheets (continuing on
// the next worksheet when a block is full), and show the result: the filled
// workbook is written as a new .xlsx into the reports folder under the
// template's name with a time stamp and opened with the desktop's spreadsheet
// program. The template file never changes; a workbook file appears whole or
// not at all.
//
// Settings (profile.Ini, group [Reports]): Folder (default: "Картотека" in
// the user's documents), OpenCommand (a program to open the workbook with;
// empty: the desktop's own choice for .xlsx files).

#include "xlsx/TemplateWriter.h"

namespace kt::xlsx {
class NewWorkbook;
}

#include <QList>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kt::reports {

// A failure the user sees in a message box (the fixed texts: "Не найден
// файл export.xltx", "Шаблон не может содержать более ... строк").
class ReportError : public std::runtime_error {
public:
    enum Kind { Error, Warning };
    explicit ReportError(const QString &message, Kind kind = Error);
    const QString &message() const { return m_message; }
    Kind kind() const { return m_kind; }

private:
    QString m_message;
    Kind m_kind;
};

// A run stopped by its cancel button (nothing is written then).
class Cancelled : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// Progress and cancel of a long export or report: status texts
// ("Экспорт: 40%") and an abort flag polled between rows.
struct Progress {
    std::function<void(const QString &)> status;
    // When set, the percentage steps go here instead of `status` (the text
    // and its percentage), so that a caller can thin them out; other texts
    // still go to `status`.
    std::function<void(const QString &text, int percent)> percent;
    const std::atomic<bool> *abort = nullptr;
    QString title = QStringLiteral("Отчет");

    // Throws Cancelled when the flag is set.
    void check() const
    {
        if (abort && abort->load(std::memory_order_relaxed))
            throw Cancelled();
    }
    // Reports done/total as a percentage when it changed, and checks the
    // flag (call as often as you like).
    void step(qint64 done, qint64 total) const;
    void text(const QString &t) const
    {
        if (status)
            status(t);
    }

private:
    mutable int m_last = -1;
};

// The spreadsheet side: the reports folder and how a workbook is opened.
struct Excel {
    QString reportsFolder;
    QString openCommand;
    // Opens a written workbook; by default the open command, else the
    // desktop's opener (xdg-open). False when nothing could be started.
    std::function<bool(const QString &path)> open;
};

// Reads the settings; never fails (a folder that cannot be made is
// reported when the workbook is written).
Excel attachExcel();
// The default reports folder ("Картотека" in the user's documents).
QString defaultReportsFolder();

// A workbook being filled from a template.
class Workbook {
public:
    Workbook(std::unique_ptr<xlsx::TemplateWriter> writer, QString templateName);
    // A workbook made without a template (the quick copy).
    Workbook(std::unique_ptr<xlsx::NewWorkbook> book, QString name);
    ~Workbook();
    // The template's writer (a workbook made without one has none).
    xlsx::TemplateWriter &writer() { return *m_writer; }
    const QString &templateName() const { return m_templateName; }
    int sheetCount() const;
    // Writes the .xlsx to path, whole or not at all; throws ReportError, or
    // Cancelled when the progress's flag stops the writing (no file then).
    void save(const QString &path, const Progress &p = {});

private:
    std::unique_ptr<xlsx::TemplateWriter> m_writer;
    std::unique_ptr<xlsx::NewWorkbook> m_new;
    QString m_templateName;
};

// The template's path in the templates folder.
QString templatePath(const QString &fileName);
// Opens a template; "Не найден файл " + fileName (ReportError) when it is
// missing or cannot be read.
std::unique_ptr<Workbook> openTemplate(const Excel &excel, const QString &fileName);
// Writes a block of rows into worksheet `sheet` (from 1) from row firstRow,
// column 1. An invalid value clears its cell.
void writeBlock(Workbook &book, int sheet, int firstRow, const QList<QVariantList> &block);
// Writes the workbook into the reports folder as
// "<template name>_<yyyy-MM-dd_HH-mm-ss>.xlsx" and opens it; returns the
// path. Throws ReportError when the file cannot be written.
QString showExcel(const Excel &excel, Workbook &book, const Progress &p = {});

// Blocks over several worksheets: rows 1..N go to worksheet 1 from the first
// data row, rows N+1..2N to worksheet 2, and so on; past the template's last
// worksheet, worksheets made like it (headings included) are added. Rows are
// handed on one at a time (the writer keeps them compactly), so no block is
// held twice.
class SheetBlocks {
public:
    SheetBlocks(Workbook &book, int firstRow, int rowsPerSheet, int firstSheet = 1);
    ~SheetBlocks();
    // The next row; throws ReportError when a value does not fit its cell.
    void add(const QVariantList &row);
    int rowsWritten() const { return m_total; }
    int sheetsUsed() const { return m_sheet; }

private:
    Workbook &m_book;
    int m_firstRow, m_perSheet, m_sheet, m_templateSheets, m_inSheet = 0, m_total = 0;
    std::unique_ptr<xlsx::BlockWriter> m_block;
};

} // namespace kt::reports
