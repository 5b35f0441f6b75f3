/*
 * Runs the long jobs on the register (import of a workbook, import of another register, clearing)
 * from a dialog that stays responsive and shows their log and progress. A button handler gathers
 * the file and other answers on the window's thread, then hands startWorker a job and a completion
 * function. startWorker takes the run lock, wires the callbacks of m_run to the window and starts
 * a thread, which opens database connections of its own. Callbacks and completion travel back
 * through the window's event loop, so widgets are touched on the window's thread only. Log lines
 * cross over in m_pending under its mutex, m_busy keeps a second run out, and m_run->abort is how
 * the window asks a run to stop.
 */
#include "import/UnitLog.h"

#include "data/Connections.h"
#include "data/Register.h"
#include "data/Db.h"
#include "data/RegisterName.h"
#include "data/RunLock.h"
#include "import/Clear.h"
#include "import/DbImport.h"
#include "import/SourceDb.h"
#ifdef KT_HAVE_XLSX
#include "import/Staging.h"
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QStyle>
#include <QMutexLocker>
#include <QTextBlock>
#include <QTextCursor>

using namespace kt;

namespace {
// Both filter strings serve twice, in the filter list and in selectNameFilter, which preselects an
// entry only when the text matches exactly.
const QString kWorkbookFilter = QStringLiteral("Книга Excel (*.xls *.xlsx)");
const QString kRegisterFilter = QStringLiteral("Файл картотеки или база данных Access (*.db *.mdb)");
// The fixed coordinates in layoutControls are measured at this size; there the offsets dw and dh
// are zero.
constexpr int kDesignWidth = 664, kDesignHeight = 368;
} // namespace

TForm7::TForm7(const QString &workingPath, const QString &stagingPath, QWidget *parent)
    : QDialog(parent), m_workingPath(workingPath), m_stagingPath(stagingPath), m_run(std::make_unique<imp::Run>())
{
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(QStringLiteral("Импорт данных"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    // The dialog is still hidden here, so Qt holds the resize event back until it is shown. Sent
    // at once, it would reach layoutControls before the widgets exist.
    resize(kDesignWidth, kDesignHeight);

    AdvProgress1 = new QProgressBar(this);
    AdvProgress2 = new QProgressBar(this);
    // Progress reported by a run is shown on a scale of 0 to 100; QProgressBar ignores a value
    // outside its range.
    for (QProgressBar *b : {AdvProgress1, AdvProgress2}) {
        b->setRange(0, 100);
        b->setValue(0);
    }
    AdvProgress1->setObjectName(QStringLiteral("AdvProgress1"));
    AdvProgress2->setObjectName(QStringLiteral("AdvProgress2"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(QStringLiteral("Log"));

    auto button = [this](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        // Without this, Enter in the dialog could press one of the buttons, since QDialog makes
        // its push buttons auto-default.
        b->setAutoDefault(false);
        return b;
    };
    Button1 = button(QStringLiteral("Button1"), QStringLiteral("Очистить БД"));
    Button2 = button(QStringLiteral("Button2"), QStringLiteral("Открыть"));
    Button4 = button(QStringLiteral("Button4"), QStringLiteral("Прервать"));
    Button5 = button(QStringLiteral("Button5"), QStringLiteral("Сохранить лог"));
    Button7 = button(QStringLiteral("Button7"), QStringLiteral("Готово"));
    Button3 = button(QStringLiteral("Button3"), QStringLiteral("xls"));
    Button6 = button(QStringLiteral("Button6"), QStringLiteral("mbd"));
    // These two stay hidden and get no place in layoutControls; their click handlers are reached
    // through the menu actions N1 and N2.
    Button3->setVisible(false);
    Button6->setVisible(false);
    Button4->setEnabled(false);
    Button5->setEnabled(false);
    Button7->setEnabled(false);

    // "Открыть" drops its menu down at its lower left corner.
    PopupMenu1 = new QMenu(this);
    N1 = PopupMenu1->addAction(QStringLiteral("Книга Excel"));
    N2 = PopupMenu1->addAction(QStringLiteral("Файл картотеки или база данных Access"));
    // With a menu set, pressing the button opens the menu, so Button2 needs no clicked connection.
    Button2->setMenu(PopupMenu1);

    Form19 = new TForm19(this);

    connect(Button1, &QPushButton::clicked, this, &TForm7::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &TForm7::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm7::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm7::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm7::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm7::Button7Click);
    connect(N1, &QAction::triggered, this, &TForm7::N1Click);
    connect(N2, &QAction::triggered, this, &TForm7::N2Click);

    // The dialogs are held as callable members and the handlers reach them only through these. An
    // empty string means the user cancelled, and callers then stop without starting anything.
    chooseOpenFile = [this](int index) {
        QFileDialog dlg(this);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setNameFilters({kWorkbookFilter, kRegisterFilter});
        dlg.selectNameFilter(index == 2 ? kRegisterFilter : kWorkbookFilter);
        return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first() : QString();
    };
    chooseSaveFile = [this] {
        QFileDialog dlg(this);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setNameFilter(QStringLiteral("Текстовый файл (*.txt)"));
        return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first() : QString();
    };
    messageBox = [this](QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons) {
        QMessageBox box(icon, windowTitle(), text, buttons, this);
        return QMessageBox::StandardButton(box.exec());
    };
    execDuplicate = [](TForm19 *dlg) { return dlg->exec(); };
    chooseCodePage = [this] {
        bool ok = false;
        const QString cp = QInputDialog::getItem(this, windowTitle(), QStringLiteral("Кодовая страница текстов файла:"),
                                                 {QStringLiteral("CP1251"), QStringLiteral("CP866"), QStringLiteral("KOI8-R"),
                                                  QStringLiteral("CP1252")},
                                                 0, false, &ok);
        return ok ? cp : QString();
    };
    layoutControls();
}

TForm7::~TForm7()
{
    // The worker's code captures this and works on m_run, so the members must outlive the thread:
    // ask it to stop, then wait until it has ended.
    if (m_thread) {
        m_run->abort = true;
        m_thread->wait();
    }
}

void TForm7::layoutControls()
{
    // Places of the design size, with the anchors of each control.
    const int w = width(), h = height();
    // Growth over the design size: dw is added to a width or a left edge, dh to a height or a top
    // edge. At 764 x 468 both are 100, so the memo becomes 743 x 361 and Button7 moves from (575,
    // 331) to (675, 431).
    const int dw = w - kDesignWidth, dh = h - kDesignHeight;
    AdvProgress1->setGeometry(9, 10, 643 + dw, 19);
    AdvProgress2->setGeometry(9, 35, 643 + dw, 20);
    Memo1->setGeometry(9, 60, 643 + dw, 261 + dh);
    Button1->setGeometry(9, 330 + dh, 89, 27);
    Button2->setGeometry(100, 331 + dh, 89, 27);
    Button4->setGeometry(191, 331 + dh, 89, 27);
    Button5->setGeometry(475 + dw, 331 + dh, 97, 27);
    Button7->setGeometry(575 + dw, 331 + dh, 78, 27);
}

void TForm7::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    layoutControls();
}

void TForm7::showEvent(QShowEvent *e)
{
    AdvProgress1->setValue(0);
    AdvProgress2->setValue(0);
    QDialog::showEvent(e);
}

void TForm7::closeEvent(QCloseEvent *e)
{
    // A visible dialog's QDialog::closeEvent calls reject(), so closing by the title bar also runs
    // reopenLists there. Escape reaches reject() without passing here, which is why both places
    // test m_busy.
    if (m_busy) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TForm7::reject()
{
    // A run in progress keeps the window (only "Прервать" stops it).
    if (m_busy)
        return;
    if (reopenLists)
        reopenLists();
    QDialog::reject();
}

void TForm7::Button7Click()
{
    if (m_busy)
        return;
    if (reopenLists)
        reopenLists();
    accept();
}

void TForm7::appendLog(const QString &line)
{
    // One log line, an empty one too (the memo itself would fold an empty
    // first line into the empty document).
    if (Memo1->document()->isEmpty() && !m_logHasLines) {
        Memo1->setPlainText(line);
    } else {
        QTextCursor c(Memo1->document());
        c.movePosition(QTextCursor::End);
        c.insertBlock();
        c.insertText(line);
    }
    // Tells a memo holding one empty line from a memo holding none, as the document looks empty in
    // both cases. After a clear, "" and then "A" give two lines; without the flag "A" would
    // replace the empty one.
    m_logHasLines = true;
    Memo1->moveCursor(QTextCursor::End);
}

void TForm7::flushLog()
{
    // The lines are swapped out under the mutex and appended after it is released, so a worker
    // that is logging never waits for the memo to redraw.
    QStringList lines;
    {
        QMutexLocker lock(&m_pendingMutex);
        lines.swap(m_pending);
    }
    for (const QString &l : lines)
        appendLog(l);
}

void TForm7::clearLog()
{
    Memo1->clear();
    m_logHasLines = false;
}

// Called on the window's thread at both ends of a run. Button5 and Button7 start disabled, and the
// call with false is what first enables them, whether the run succeeded or failed.
void TForm7::setRunning(bool running)
{
    m_busy = running;
    for (QPushButton *b : {Button1, Button2, Button3, Button5, Button6, Button7})
        b->setEnabled(!running);
    Button4->setEnabled(running);
}

// Returns false, after showing the reason, when the lock is held elsewhere or cannot be taken;
// work and after are then never called. On true the run has only begun: after is called later on
// the window's thread, with an empty text for success or the message of the exception that ended
// work.
bool TForm7::startWorker(const QString &runName, std::function<void(imp::Run &)> work,
                         std::function<void(const QString &)> after)
{
    // One long run at a time on the register, whichever program runs it.
    auto lock = std::make_shared<RunLock>();
    // A server register is locked through an open connection, a file register through its path.
    // The server name may carry a password, so it is masked before it appears in the message.
    const bool server = RegisterName::isServerName(m_workingPath);
    try {
        RunLockHolder holder;
        if (server) {
            // A server register's lock is a session of its own, taken (and
            // given back when the run ends) on this thread.
            const QString name = QStringLiteral("import-lock-%1").arg(quintptr(this));
            {
                // The inner block ends the life of this handle before closeConnection runs; Qt
                // complains when a connection is removed while a copy of it is still in use.
                const QSqlDatabase db = openRegister(m_workingPath, name);
                *lock = RunLock::tryAcquire(db, runName, &holder);
            }
            closeConnection(name);
        } else {
            *lock = RunLock::tryAcquire(m_workingPath, runName, &holder);
        }
        if (!lock->held()) {
            messageBox(QMessageBox::Information,
                       RunLocked(server ? maskPasswords(m_workingPath) : m_workingPath, holder).message(), QMessageBox::Ok);
            return false;
        }
    } catch (const DbError &e) {
        messageBox(QMessageBox::Critical, e.message(), QMessageBox::Ok);
        return false;
    }
    imp::Run &run = *m_run;
    // Everything the run reports reaches the window through its event loop;
    // the dialogs wait for their answer.
    // Log lines are gathered and shown together, so that a run with many
    // messages does not flood the window with one event per line.
    run.log = [this](const QString &line) {
        bool first = false;
        {
            QMutexLocker lock(&m_pendingMutex);
            // Only the line that finds the list empty posts a flush; later ones join the batch
            // already announced. If 500 lines arrive before the window gets to its events, one
            // event shows them all. The test and the append share one lock, or a line could be
            // left without a flush.
            first = m_pending.isEmpty();
            m_pending << line;
        }
        if (first)
            QMetaObject::invokeMethod(this, [this] { flushLog(); }, Qt::QueuedConnection);
    };
    run.clearLog = [this] {
        QMetaObject::invokeMethod(this, [this] { flushLog(); clearLog(); }, Qt::QueuedConnection);
    };
    run.overall = [this](int v) { QMetaObject::invokeMethod(AdvProgress1, [this, v] { AdvProgress1->setValue(v); }, Qt::QueuedConnection); };
    run.sheet = [this](int v) { QMetaObject::invokeMethod(AdvProgress2, [this, v] { AdvProgress2->setValue(v); }, Qt::QueuedConnection); };
    run.askDuplicate = [this](const QString &inn, bool *all) {
        int result = 0;
        bool checked = false;
        // The blocking connection holds the worker until the dialog is answered, which is what
        // makes it valid to fill its local variables by reference. It must be called from the
        // worker: on the window's own thread it would deadlock.
        QMetaObject::invokeMethod(this, [this, inn, &result, &checked] {
            Form19->setInn(inn);
            result = execDuplicate(Form19);
            checked = Form19->CheckBox1->isChecked();
        }, Qt::BlockingQueuedConnection);
        *all = checked;
        return result;
    };
    run.warning = [this](const QString &text) {
        // Blocking as well, so the run goes on only after the user has closed the message.
        QMetaObject::invokeMethod(this, [this, text] { messageBox(QMessageBox::Warning, text, QMessageBox::Ok); },
                                  Qt::BlockingQueuedConnection);
    };
    run.error = [this](const QString &text) {
        QMetaObject::invokeMethod(this, [this, text] { messageBox(QMessageBox::Critical, text, QMessageBox::Ok); },
                                  Qt::BlockingQueuedConnection);
    };
    // Copied here so that the worker does not read the member while the window may change it.
    const std::function<void()> hook = workerHook;
    // Set before the thread exists, so no click can start a second run in between.
    setRunning(true);
    m_thread = QThread::create([this, work, after, hook, lock] {
        if (hook)
            hook();
        QString error;
        // An exception must not leave the thread function, as that would end the program; it is
        // turned into text for the completion function instead.
        try {
            work(*m_run);
        } catch (const DbError &e) {
            error = e.message();
        } catch (const imp::SourceError &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        // Queued behind the events the worker posted earlier. The lock is released first, so a
        // message box left open by after does not block other programs. Buttons are reset before
        // after, which lets Button1Click override their state, and runFinished comes last, once
        // after has returned.
        QMetaObject::invokeMethod(this, [this, after, error, lock] {
            lock->release();
            flushLog();
            setRunning(false);
            after(error);
            emit runFinished();
        }, Qt::QueuedConnection);
    });
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
    return true;
}

namespace {
// The connections of a worker, closed when it ends.
struct WorkerDb {
    // Names, not handles, so that the destructor holds no copy of a connection it closes. An empty
    // name means that kind was not opened. There is one name per kind, so open may be called once
    // for each.
    QString working, staging;
    QSqlDatabase open(const QString &path, const QString &purpose, RegisterKind kind)
    {
        // The thread id keeps names of different threads apart; a Qt connection may be used only
        // in the thread that created it. The name is stored before opening, so the destructor also
        // handles it when openRegister throws.
        const QString name = QStringLiteral("import-%1-%2").arg(purpose).arg(quintptr(QThread::currentThreadId()));
        (kind == RegisterKind::Working ? working : staging) = name;
        return openRegister(path, name, kind);
    }
    ~WorkerDb()
    {
        if (!working.isEmpty())
            closeConnection(working);
        if (!staging.isEmpty())
            closeConnection(staging);
    }
};
} // namespace

void TForm7::N1Click()
{
    m_filterIndex = 1;
    Button3Click();
}

void TForm7::N2Click()
{
    m_filterIndex = 2;
    Button6Click();
}

void TForm7::Button3Click()
{
    if (m_busy)
        return;
    const QString path = chooseOpenFile(1);
    if (path.isEmpty())
        return;
    // The duplicate dialog is shared by all runs; a tick left from an earlier import would
    // otherwise be reported as the answer for all in this one.
    Form19->CheckBox1->setChecked(false);
#ifdef KT_HAVE_XLSX
    // Local copies are captured by value, so the job reads no path members from the worker thread.
    const QString working = m_workingPath, staging = m_stagingPath;
    startWorker(QStringLiteral("Импорт книги Excel"), [path, working, staging](imp::Run &run) {
        // Must be declared before the handles w and s: locals are destroyed in reverse order, so
        // both handles are gone when WorkerDb closes the connections.
        WorkerDb dbs;
        QSqlDatabase w = dbs.open(working, QStringLiteral("w"), RegisterKind::Working);
        // The register's own staging file, made under its run lock when it
        // is not there yet.
        ensureStagingFile(staging);
        QSqlDatabase s = dbs.open(staging, QStringLiteral("s"), RegisterKind::Staging);
        // Staging comes before working. Both have the same type, so swapped arguments would still
        // compile.
        imp::importWorkbook(path, s, w, run);
    }, [this](const QString &error) {
        if (!error.isEmpty())
            messageBox(QMessageBox::Critical, error, QMessageBox::Ok);
    });
#else
    messageBox(QMessageBox::Critical, QStringLiteral("Чтение книг Excel недоступно в этой сборке"), QMessageBox::Ok);
#endif
}

void TForm7::Button6Click()
{
    if (m_busy)
        return;
    clearLog();
    Form19->CheckBox1->setChecked(false);
    const QString path = chooseOpenFile(2);
    if (path.isEmpty())
        return;
    QString codePage;
    // Asked before the run because it needs a dialog on this thread. Other files go on with an
    // empty code page, while an empty answer here means cancelled and ends the import.
    if (imp::fileKind(path) == imp::FileKind::Access && imp::accessNeedsCodePage(path)) {
        codePage = chooseCodePage();
        if (codePage.isEmpty())
            return;
    }
    const QString working = m_workingPath;
    startWorker(QStringLiteral("Импорт из другой картотеки"), [path, working, codePage](imp::Run &run) {
        WorkerDb dbs;
        QSqlDatabase w = dbs.open(working, QStringLiteral("w"), RegisterKind::Working);
        imp::importRegister(path, w, run, codePage);
    }, [this](const QString &error) {
        if (!error.isEmpty())
            messageBox(QMessageBox::Critical, error, QMessageBox::Ok);
    });
}

// Only raises the flag. The window stays busy until the job itself returns and the completion
// event arrives.
void TForm7::Button4Click() { m_run->abort = true; }

void TForm7::Button1Click()
{
    if (m_busy)
        return;
    if (messageBox(QMessageBox::Warning, QStringLiteral("Все данные будут удалены"), QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    // Remembered because setRunning(false) enables both buttons at the end of every run. In a
    // fresh window both are false here, and the completion function sets them back to false.
    const bool saveEnabled = Button5->isEnabled(), doneEnabled = Button7->isEnabled();
    const QString working = m_workingPath;
    const bool started = startWorker(QStringLiteral("Очистить БД"), [working](imp::Run &) {
        WorkerDb dbs;
        imp::clearRegister(dbs.open(working, QStringLiteral("w"), RegisterKind::Working));
    }, [this, saveEnabled, doneEnabled](const QString &error) {
        // Clearing enables neither "Готово" nor "Сохранить лог".
        Button5->setEnabled(saveEnabled);
        Button7->setEnabled(doneEnabled);
        if (!error.isEmpty()) {
            messageBox(QMessageBox::Critical, error, QMessageBox::Ok);
            return;
        }
        // Reached only when clearing succeeded; after an error the lists stay open and the log is
        // kept.
        if (closeLists)
            closeLists();
        QCoreApplication::processEvents();
        clearLog();
        messageBox(QMessageBox::Information, QStringLiteral("Готово"), QMessageBox::Ok);
    });
    // Has to follow startWorker, whose setRunning(true) has just enabled the button. The
    // completion event cannot overtake this line, since it waits for the event loop.
    if (started)
        Button4->setEnabled(false);  // the clearing is not interrupted
}

void TForm7::saveLog(const QString &chosenName)
{
    const QString name = chosenName + QStringLiteral(".txt");
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // save leaves an existing log as it was.
    QSaveFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        throw DbError(QStringLiteral("Не удалось записать файл %1: %2").arg(name, f.errorString()));
    QString text = Memo1->toPlainText();
    // The memo separates lines by \n alone. "a\nb" is written as "a\r\nb\r\n", with the last line
    // ended too, while an empty memo gives an empty file.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    if (!text.isEmpty())
        text += QStringLiteral("\r\n");
    f.write(text.toUtf8());
    // A failed write is remembered by QSaveFile and makes commit return false, so this one test
    // covers the write above as well.
    if (!f.commit())
        throw DbError(QStringLiteral("Не удалось записать файл %1: %2").arg(name, f.errorString()));
}

void TForm7::Button5Click()
{
    const QString name = chooseSaveFile();
    if (name.isEmpty())
        return;
    // saveLog reports failure only by throwing, and an exception must not escape from a slot into
    // Qt's event loop.
    try {
        saveLog(name);
    } catch (const DbError &e) {
        messageBox(QMessageBox::Critical, e.message(), QMessageBox::Ok);
    }
}
