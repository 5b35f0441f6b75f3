#pragma once
// TForm7: the import window "Импорт данных": the workbook import and the
// import from another register file run here in a worker thread, with two
// progress bars, a log that can be saved, "Прервать", and "Очистить БД".

#include "import/ImportRun.h"
#include "import/SbjDlg.h"

#include <QDialog>
#include <QMenu>
#include <QMutex>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <functional>
#include <memory>

class TForm7 : public QDialog {
    Q_OBJECT
public:
    // workingPath: the register (DB/Base.db); stagingPath: the staging file
    // of the workbook import (DB/Load.db), opened only when a workbook is
    // imported.
    TForm7(const QString &workingPath, const QString &stagingPath, QWidget *parent = nullptr);
    ~TForm7() override;

    QProgressBar *AdvProgress1, *AdvProgress2;
    QPlainTextEdit *Memo1;
    QPushButton *Button1;  // "Очистить БД"
    QPushButton *Button2;  // "Открыть"
    QPushButton *Button4;  // "Прервать"
    QPushButton *Button5;  // "Сохранить лог"
    QPushButton *Button7;  // "Готово"
    QPushButton *Button3;  // hidden "xls"
    QPushButton *Button6;  // hidden "mbd"
    QMenu *PopupMenu1;
    QAction *N1, *N2;      // "Книга Excel", the register file item
    TForm19 *Form19;

    // The run's abort flag ("Прервать" sets it).
    std::atomic<bool> &Abort() { return m_run->abort; }
    bool running() const { return m_busy; }

    // Seams for the main window and for tests.
    // The open dialog (filter index 1: workbooks, 2: register files); empty on cancel.
    std::function<QString(int filterIndex)> chooseOpenFile;
    // The save dialog of the log; empty on cancel.
    std::function<QString()> chooseSaveFile;
    // A message box; returns the button pressed.
    std::function<QMessageBox::StandardButton(QMessageBox::Icon, const QString &, QMessageBox::StandardButtons)> messageBox;
    // Shows the duplicate dialog modally and returns its result.
    std::function<int(TForm19 *)> execDuplicate;
    // The code page of an old Access file (empty: cancel the import).
    std::function<QString()> chooseCodePage;
    // The main window's lists closed by "Очистить БД" and opened again when
    // the window closes.
    std::function<void()> closeLists;
    std::function<void()> reopenLists;
    // Called in the worker right before its engine starts (tests hold it there).
    std::function<void()> workerHook;

    // The log as saved: one line per log line, CR LF, UTF-8; ".txt" appended
    // to the name whatever it ends with. Throws kt::DbError when the file
    // cannot be written.
    void saveLog(const QString &chosenName);

public slots:
    void Button1Click();  // "Очистить БД"
    void Button3Click();  // the workbook import
    void Button4Click();  // "Прервать"
    void Button5Click();  // "Сохранить лог"
    void Button6Click();  // the import from another register file
    void Button7Click();  // "Готово"
    void N1Click();
    void N2Click();

    // Closing (Esc, the title bar): refused while a run is in progress.
    void reject() override;

signals:
    // A run (import or clearing) has ended in the window.
    void runFinished();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void setRunning(bool running);
    // Takes the register's run lock (refused with a message while another run
    // holds it) and runs `work` in a worker; `after` follows on the window's thread.
    bool startWorker(const QString &runName, std::function<void(kt::imp::Run &)> work,
                     std::function<void(const QString &error)> after);
    void layoutControls();
    void appendLog(const QString &line);
    void clearLog();
    void flushLog();

    QString m_workingPath, m_stagingPath;
    std::unique_ptr<kt::imp::Run> m_run;
    QPointer<QThread> m_thread;
    bool m_busy = false;
    int m_filterIndex = 1;
    QMutex m_pendingMutex;
    QStringList m_pending;  // log lines of the worker not shown yet
    bool m_logHasLines = true;  // the first showing's line "Log"
};
