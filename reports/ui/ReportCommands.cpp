/*
 * Builds the workbooks of the window's commands one at a time in a worker thread, with progress
 * and results posted back to the window's thread. Every command ends in start(), which takes a job
 * and lets done() finish the run: label, opening of the file, message, callback and signal. Grid
 * data is copied before the worker begins, so the job works on its own snapshot and never on the
 * grid. m_busy, changed in start() and done() only, keeps runs from overlapping; m_abort is the
 * one flag both threads touch.
 */
#include "reports/ui/ReportCommands.h"

#include "data/Connections.h"
#include "data/Db.h"
#include "grid/Grid.h"
#include "reports/Export.h"
#include "reports/QuickCopy.h"
#include "reports/Reports.h"
#include "reports/ui/GridRows.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>
#include <QUrl>

namespace kt::reports {

// Without a window no label or button is made, so later code tests m_label before using either;
// the two are created together.
ReportCommands::ReportCommands(ReportWindow window, QObject *parent) : QObject(parent), m_w(std::move(window))
{
    if (m_w.window) {
        m_label = new QLabel(m_w.window);
        m_label->setObjectName(QStringLiteral("reportProgress"));
        m_label->setMinimumWidth(200);
        m_cancel = new QToolButton(m_w.window);
        m_cancel->setObjectName(QStringLiteral("reportCancel"));
        m_cancel->setText(QStringLiteral("Прервать"));
        m_cancel->setToolButtonStyle(Qt::ToolButtonTextOnly);
        m_w.window->statusBar()->addPermanentWidget(m_label);
        m_w.window->statusBar()->addPermanentWidget(m_cancel);
        m_label->hide();
        m_cancel->hide();
        connect(m_cancel, &QToolButton::clicked, this, &ReportCommands::cancel);
    }
    // The settings are read at each opening, so a changed command takes effect at once; a blank
    // one falls back to the desktop's program.
    opener = [](const QString &path) {
        const Excel excel = attachExcel();
        if (!excel.openCommand.trimmed().isEmpty())
            excel.open(path);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
}

// The worker reads m_abort through a pointer and posts to this object, so it must have ended
// before the members go.
ReportCommands::~ReportCommands()
{
    if (m_thread) {
        m_abort = true;
        m_thread->wait();
    }
}

// Refuses a second run before touching any state, so the callback and label of the running one
// stay as they are.
bool ReportCommands::start(const QString &title, Job job, std::function<void(bool)> after)
{
    if (m_busy) {
        if (m_w.info)
            m_w.info(QStringLiteral("Отчет уже формируется!"));
        return false;
    }
    m_busy = true;
    // Clears a cancel left from the previous run, or one given while idle, which would otherwise
    // stop this job at once.
    m_abort = false;
    m_after = std::move(after);
    if (m_label) {
        m_label->setText(title + QStringLiteral("…"));
        m_label->show();
        m_cancel->show();
        m_cancel->setEnabled(true);
    }
    // The path and the hook are fetched here, on the caller's thread, and captured by value; the
    // worker does not call into the window's functions.
    const QString path = m_w.registerPath ? m_w.registerPath() : QString();
    const std::function<void()> hook = workerHook;
    Progress p;
    p.title = title;
    p.abort = &m_abort;
    // The job calls this in the worker, while widgets belong to the window's thread, hence the
    // queued call. With m_busy false the text is dropped, so it cannot replace the final one.
    p.status = [this](const QString &text) {
        QMetaObject::invokeMethod(this, [this, text] {
            if (m_label && m_busy)
                m_label->setText(text);
        }, Qt::QueuedConnection);
    };
    m_thread = QThread::create([this, job, p, path, hook] {
        QString error, file;
        int kind = ReportError::Error;
        bool cancelled = false, written = false;
        // Qt's connection names are global to the process; the thread id keeps this one apart from
        // the window's own.
        const QString name = QStringLiteral("report-%1").arg(quintptr(QThread::currentThreadId()));
        if (hook)
            hook();
        try {
            // db is local to the try block so that its handle is gone when closeConnection() runs
            // below; Qt wants no copy in use when a connection is removed. With no path the job
            // gets an invalid connection.
            QSqlDatabase db = path.isEmpty() ? QSqlDatabase() : openRegister(path, name);
            std::unique_ptr<Workbook> book = job(db, p);
            p.check();
            if (book) {
                file = showExcel([] {
                    Excel e = attachExcel();
                    // The worker only writes the file; done() opens it through opener on the
                    // window's thread.
                    e.open = nullptr;  // opened by the window
                    return e;
                }(), *book, p);
                written = true;
            }
        } catch (const Cancelled &) {
            cancelled = true;
        } catch (const ReportError &e) {
            error = e.message();
            kind = e.kind();
        } catch (const DbError &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        closeConnection(name);
        // Posted after the job's own status texts, with the results copied, since the worker's
        // locals end with it.
        QMetaObject::invokeMethod(this, [this, written, file, error, kind, cancelled] {
            done(written, file, error, kind, cancelled);
        }, Qt::QueuedConnection);
    });
    // Once the thread object is deleted, the QPointer m_thread turns null and the destructor has
    // nothing to wait for.
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
    return true;
}

void ReportCommands::done(bool written, const QString &path, const QString &error, int kind, bool cancelled)
{
    m_busy = false;
    m_lastFile = written ? path : QString();
    if (m_label) {
        m_cancel->hide();
        // A run that failed or had nothing to show gives an empty text, which hides the label in
        // the next step.
        m_label->setText(cancelled ? QStringLiteral("Прервано: файл не записан")
                                   : written ? QStringLiteral("Записан файл ") + path : QString());
        m_label->setVisible(!m_label->text().isEmpty());
        m_label->setToolTip(path);
    }
    if (written && opener)
        opener(path);
    if (!error.isEmpty()) {
        // A warning with no warning handler set falls through to the error handler instead of
        // being lost.
        if (kind == ReportError::Warning && m_w.warning)
            m_w.warning(error);
        else if (m_w.error)
            m_w.error(error);
    }
    if (m_after)
        m_after(written);
    m_after = nullptr;
    emit finished(written, path);
}

void ReportCommands::leaveOnLastRecord(Grid *grid)
{
    // The list stands on its last record afterwards, as after a walk.
    if (!grid)
        return;
    // Counts shown rows, which filters and sorting set apart from the dataset's: with 5 shown,
    // index 4 is mapped by sourceRow() to its record. An empty grid is left alone.
    const int n = grid->gridModel()->rowCount();
    if (n > 0)
        grid->setCurrentSourceRow(grid->gridModel()->sourceRow(n - 1));
}

// Checks run from missing list to busy window to closed list, and only the last is silent.
void ReportCommands::listReport(int idValue, Grid *grid, MemTable *table, const QString &listName)
{
    const ReportId id = ReportId(idValue);
    if (!table || !grid) {
        if (m_w.info)
            m_w.info(QStringLiteral("Список «%1» пока недоступен").arg(listName));
        return;
    }
    if ((id == ReportId::Subjects || id == ReportId::Plan) && m_w.isRunning && m_w.isRunning()) {
        if (m_w.info)
            m_w.info(QStringLiteral("Расчет запущен!"));
        return;
    }
    if (!table->isOpen())
        return;  // a closed list: nothing at all
    // Taken before the worker starts and before the current record moves below.
    const ListRows rows = gridRows(grid, *table);
    const ReportInfo info = reportInfo(id);
    // Only the plan also reads the database; the other lists are written from the snapshot alone.
    start(info.title, [rows, info, id](const QSqlDatabase &db, const Progress &p) {
        std::unique_ptr<Workbook> book = openTemplate(attachExcel(), info.templateFile);
        if (id == ReportId::Plan)
            writePlan(db, rows, *book, p);
        else
            writeListReport(id, rows, *book, p);
        return book;
    });
    leaveOnLastRecord(grid);
}

void ReportCommands::subjectsReport()
{
    listReport(int(ReportId::Subjects), m_w.subjectsGrid, m_w.subjects, QStringLiteral("Субъекты"));
}

void ReportCommands::planReport()
{
    listReport(int(ReportId::Plan), m_w.subjectsGrid, m_w.subjects, QStringLiteral("Субъекты"));
}

void ReportCommands::objectRiskReport()
{
    listReport(int(ReportId::ObjectRisk), m_w.objectRiskGrid, m_w.objectRisk, QStringLiteral("Риск по объектам"));
}

void ReportCommands::risk806Report()
{
    listReport(int(ReportId::Risk806), m_w.risk806Grid, m_w.risk806, QStringLiteral("Риск по 806"));
}

void ReportCommands::allObjectsReport()
{
    listReport(int(ReportId::AllObjects), m_w.allObjectsGrid, m_w.allObjects, QStringLiteral("Все объекты"));
}

void ReportCommands::categoriesReport()
{
    // A null workbook makes the worker skip the writing, so done() gets neither a file nor an
    // error.
    start(reportInfo(ReportId::Categories).title, [](const QSqlDatabase &db, const Progress &p) {
        std::unique_ptr<Workbook> book = openTemplate(attachExcel(), reportInfo(ReportId::Categories).templateFile);
        // No decree-806 results: nothing is written or shown.
        if (!writeCategories(db, *book, p))
            return std::unique_ptr<Workbook>();
        return book;
    });
}

void ReportCommands::fullExport()
{
    // What the workbook's layout has no place for is said once it is written.
    auto left = std::make_shared<ExportLeftOut>();
    // This method returns before the job runs, so both closures share ownership of the list: the
    // worker fills it, and the callback reads it after the job has ended.
    start(QStringLiteral("Экспорт"), [left](const QSqlDatabase &db, const Progress &p) {
        return reports::fullExport(db, attachExcel(), p, exportRowLimit(), left.get());
    }, [this, left](bool written) {
        if (written && !left->empty() && m_w.info)
            m_w.info(left->lines().join(u'\n'));
    });
}

void ReportCommands::quickCopy(Grid *grid, MemTable *table, bool markedRows, const QString &listName)
{
    if (!table || !grid) {
        if (m_w.info)
            m_w.info(QStringLiteral("Список «%1» пока недоступен").arg(listName));
        return;
    }
    if (!table->isOpen())
        return;
    const GridCopy copy = gridCopy(grid, *table, markedRows);
    if (copy.captions.isEmpty())
        return;
    // Filled by the worker and reused for the clipboard, so the texts are made once.
    auto texts = std::make_shared<QList<QStringList>>();
    start(QStringLiteral("Табл. в Excel"),
          [copy, texts](const QSqlDatabase &, const Progress &p) {
              *texts = copy.texts();
              // Making the texts takes no Progress, so a cancel given meanwhile is noticed here.
              p.check();
              return quickCopyWorkbook(copy.captions, *texts, copy.widths, p);
          },
          [copy, texts](bool written) {
              // A cancelled or failed run leaves the clipboard as it was.
              if (!written)
                  return;
              // The same table on the clipboard: as HTML (the heading's merged
              // cells and the rows) and as text (the rows under the last
              // heading level).
              QString html = headingText(copy.captions);
              // Drops the closing tag, 8 characters, so that the rows join the heading's table; it
              // is put back after the last row. headingText() must therefore end with exactly that
              // tag.
              html.chop(int(QStringLiteral("</table>").size()));
              QStringList leaves;
              // Levels of a caption are parted by a bar: "A|B" gives "B", and a caption without
              // one stays whole.
              for (const QString &c : copy.captions)
                  leaves << c.split(u'|').last();
              for (const QStringList &r : *texts) {
                  html += QStringLiteral("<tr>");
                  for (const QString &t : r)
                      html += QStringLiteral("<td>") + t.toHtmlEscaped() + QStringLiteral("</td>");
                  html += QStringLiteral("</tr>");
              }
              html += QStringLiteral("</table>");
              auto *mime = new QMimeData;
              mime->setHtml(html);
              mime->setText(rowText(QList<QStringList>{leaves} + *texts));
              // The clipboard takes ownership of mime, so it is not deleted here.
              QApplication::clipboard()->setMimeData(mime);
          });
}

} // namespace kt::reports
