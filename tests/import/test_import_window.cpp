// The import window through its widgets: the first showing, the saved log,
// "Очистить БД", an import run in the worker with the duplicate dialog
// answered on the window's thread, "Прервать", the run lock, and
// "Импорт данных" of the main window.
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Register.h"
#include "data/RunLock.h"
#include "import/UnitLog.h"
#include "tests/import/RegisterFixture.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace kt;

namespace {
// Takes the place of the form's message boxes: the text is recorded and the answer comes back at
// once, so no modal box can stop a test that has nobody to press its buttons.
struct Boxes {
    QStringList shown;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    // The hook keeps a pointer to this object, so a Boxes must stay where it is once wired, and
    // the form must raise no box after it is gone.
    void wire(TForm7 &f)
    {
        f.messageBox = [this](QMessageBox::Icon, const QString &text, QMessageBox::StandardButtons) {
            shown << text;
            // The answer is read when the box is raised and not when the hook is wired:
            // clearRegister wires once, then changes Cancel to Ok between two clicks.
            return answer;
        };
    }
};

// A query that gives no row reads as 0 here, since an empty QVariant converts to 0.
qint64 count(const QSqlDatabase &db, const char *sql) { return scalar(db, QString::fromUtf8(sql)).toLongLong(); }

// A source register: subjects A (registered in the working one too), B, C.
QString makeSource(const QString &dir)
{
    const QString path = dir + QStringLiteral("/other.db");
    createRegister(path, RegisterKind::Working);
    {
        // The inner block ends the life of this handle before closeConnection. Qt counts a
        // connection as in use while a QSqlDatabase copy of it exists.
        QSqlDatabase s = openRegister(path, QStringLiteral("src"));
        test::addSourceSubject(s, 1, QStringLiteral("6600000035"));
        test::addSourceSubject(s, 2, QStringLiteral("6600000042"));
        test::addSourceSubject(s, 3, QStringLiteral("6600000050"));
        for (int i = 1; i <= 3; ++i)
            test::addSourceObject(s, i, i, {i});
    }
    closeConnection(QStringLiteral("src"));
    return path;
}
} // namespace

// Where a test would need a person, it puts a function in one of the form's hooks: messageBox,
// chooseOpenFile, chooseSaveFile or execDuplicate. Runs end with runFinished from the worker's
// side, so the spies are created before the click or trigger that starts a run; a spy made
// afterwards could miss the signal of a short run.
class TestImportWindow : public QObject {
    Q_OBJECT
private slots:
    void firstShowing()
    {
        test::TestHome home;
        TForm7 f(home.basePath(), home.loadPath());
        f.show();
        // Visibility and geometry are checked below, so the window must really be on the screen
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QCOMPARE(f.windowTitle(), QStringLiteral("Импорт данных"));
        QCOMPARE(f.size(), QSize(664, 368));
        QCOMPARE(f.Memo1->toPlainText(), QStringLiteral("Log"));
        QCOMPARE(f.AdvProgress1->value(), 0);
        QCOMPARE(f.AdvProgress2->value(), 0);
        QVERIFY(f.Button1->isEnabled() && f.Button2->isEnabled());
        QVERIFY(!f.Button4->isEnabled() && !f.Button5->isEnabled() && !f.Button7->isEnabled());
        // Hidden does not mean dead: later tests start an import with Button6->click(), which
        // works on a button that is enabled but not shown.
        QVERIFY(!f.Button3->isVisible() && !f.Button6->isVisible());
        QCOMPARE(f.Button2->menu(), f.PopupMenu1);
        QCOMPARE(f.N1->text(), QStringLiteral("Книга Excel"));
        QCOMPARE(f.Button5->geometry(), QRect(475, 331, 97, 27));
        // Anchors: the log grows with the window, the right buttons follow.
        f.resize(800, 500);
        // The window grew by 136 x 132. The log keeps its margins of 12 on the right (800 - 9 -
        // 779) and 47 below (500 - 60 - 393); Button7 moves from y 331, the row Button5 stands in,
        // to 331 + 132 = 463.
        QCOMPARE(f.Memo1->geometry(), QRect(9, 60, 779, 393));
        QCOMPARE(f.Button7->geometry(), QRect(711, 463, 78, 27));
        f.resize(664, 368);
        // Pictures are taken just when the variable names a folder. The window is back at its
        // first size by then, so the picture shows the layout checked above.
        const QString shot = qEnvironmentVariable("KT_SCREENSHOT_DIR");
        if (!shot.isEmpty()) {
            f.grab().save(shot + QStringLiteral("/import_window.png"));
            f.Form19->setInn(QStringLiteral("770100000216"));
            f.Form19->grab().save(shot + QStringLiteral("/duplicate_dialog.png"));
        }
        QCOMPARE(f.Form19->windowTitle(), QStringLiteral("Ошибка"));
        QCOMPARE(f.Form19->Button1->text(), QStringLiteral("Добавить все его объекты "));
        QCOMPARE(f.Form19->Button2->text(), QStringLiteral("Заменить все его объекты "));
        QVERIFY(f.Form19->Label1->font().bold());
        // The bars go back to 0 on each showing.
        f.AdvProgress1->setValue(40);
        f.hide();
        f.show();
        QCOMPARE(f.AdvProgress1->value(), 0);
    }

    // The suffix is added to whatever name was chosen, even one that has it already: "report.txt"
    // is saved as "report.txt.txt".
    void saveLog_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("report") << "report" << "report.txt";
        QTest::newRow("report.txt") << "report.txt" << "report.txt.txt";
    }
    void saveLog()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        test::TestHome home;
        TForm7 f(home.basePath(), home.loadPath());
        QTemporaryDir dir;
        f.Memo1->setPlainText(QStringLiteral("Log\nОщибка: строка\n\nГотово!"));
        // The button is disabled until a run has ended, and a click on a disabled button does
        // nothing. No run takes place here, so the test enables it by hand.
        f.Button5->setEnabled(true);
        f.chooseSaveFile = [&] { return dir.filePath(name); };
        QTest::mouseClick(f.Button5, Qt::LeftButton);
        QFile saved(dir.filePath(file));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The whole file is compared byte by byte: UTF-8 without a byte order mark, CRLF after
        // each line, the blank line kept, and a CRLF after the last line too although the memo's
        // text ends without one.
        QCOMPARE(saved.readAll(), QStringLiteral("Log\r\nОщибка: строка\r\n\r\nГотово!\r\n").toUtf8());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{file});
        // A file that cannot be written: the error, the log stays.
        Boxes boxes;
        boxes.wire(f);
        // The parent folders do not exist, so the file cannot be opened for writing.
        f.chooseSaveFile = [&] { return dir.filePath(QStringLiteral("no/such/folder/log")); };
        QTest::mouseClick(f.Button5, Qt::LeftButton);
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY(f.Memo1->toPlainText().endsWith(QStringLiteral("Готово!")));
    }

    void clearRegister()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        test::addSourceSubject(w, 1, QStringLiteral("6600000035"));
        test::addSourceObject(w, 1, 1, {1});
        // The same row goes into both risk tables, so the different outcome below depends on the
        // table alone.
        exec(w, QStringLiteral("insert into risk_each_obj (id_subject, id_object, id_ved_class, R) values (1, 1, 5, 0.5)"));
        exec(w, QStringLiteral("insert into risk_806 (id_subject, id_object, id_ved_class, R) values (1, 1, 5, 0.5)"));
        const qint64 classes = count(w, "select count(*) from dict_ved_class");
        TForm7 f(home.basePath(), home.loadPath());
        Boxes boxes;
        boxes.wire(f);
        int closed = 0;
        f.closeLists = [&closed] { ++closed; };
        QSignalSpy finished(&f, &TForm7::runFinished);

        // Refusing the question must leave the register as it is: no run ends and the object is
        // still counted.
        boxes.answer = QMessageBox::Cancel;
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Все данные будут удалены")});
        QCOMPARE(finished.size(), 0);
        QCOMPARE(count(w, "select count(*) from data_object"), 1);

        boxes.answer = QMessageBox::Ok;
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        QVERIFY(finished.wait(10000));
        // The second click asks the question again before the run, so the list now holds more than
        // the result; the last entry is the one that reports the end.
        QCOMPARE(boxes.shown.last(), QStringLiteral("Готово"));
        // One call over both clicks: the refused attempt did not close the lists, the accepted one
        // did so once.
        QCOMPARE(closed, 1);
        QCOMPARE(f.Memo1->toPlainText(), QString());
        for (const QString &t : test::registerTables() + QStringList{QStringLiteral("Risk_each_obj"), QStringLiteral("Risk_obj"),
                                                                      QStringLiteral("Risk_vd")})
            QCOMPARE(scalar(w, QStringLiteral("select count(*) from %1").arg(t)).toLongLong(), 0);
        QCOMPARE(count(w, "select count(*) from risk_806"), 1);  // decree-806 results stay
        QCOMPARE(count(w, "select count(*) from dict_ved_class"), classes);
        // "Очистить БД" does not enable "Готово".
        QVERIFY(!f.Button7->isEnabled() && !f.Button5->isEnabled());
        QVERIFY(f.Button1->isEnabled() && !f.Button4->isEnabled());
    }

    // The import from another register in the worker: the window stays
    // responsive, the duplicate dialog is shown on the window's thread and
    // its answer reaches the run, the log lines arrive, "Готово" follows.
    void importInWorker()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        // The same INN as subject A of the source, registered here without an object. That makes A
        // the one duplicate of the first run.
        test::addSourceSubject(w, 1, QStringLiteral("6600000035"));
        QTemporaryDir dir;
        const QString source = makeSource(dir.path());
        TForm7 f(home.basePath(), home.loadPath());
        f.show();
        Boxes boxes;
        boxes.wire(f);
        // Another index gets an empty name, as if the choice had been cancelled, so the run starts
        // only if N2 asks with index 2.
        f.chooseOpenFile = [&](int index) { return index == 2 ? source : QString(); };
        QThread *dialogThread = nullptr;
        QString label;
        // Runs in place of the dialog while the worker waits for the answer. The thread and the
        // label are kept in locals and compared after the run. The box is ticked on purpose: the
        // second run must find it cleared.
        f.execDuplicate = [&](TForm19 *dlg) {
            dialogThread = QThread::currentThread();
            label = dlg->Label1->text();
            dlg->CheckBox1->setChecked(true);
            return int(kt::imp::SkipSubject);
        };
        // Written by the window's thread and read by the worker, hence atomic. The worker is held
        // until it turns true; without that a quick import could be over before the checks of the
        // running state.
        std::atomic<bool> release{false};
        f.workerHook = [&release] {
            while (!release)
                QThread::msleep(5);
        };
        QSignalSpy finished(&f, &TForm7::runFinished);
        f.N2->trigger();
        // While the worker runs: only "Прервать" is enabled, the window answers.
        QVERIFY(f.running());
        QVERIFY(f.Button4->isEnabled());
        QVERIFY(!f.Button1->isEnabled() && !f.Button2->isEnabled() && !f.Button5->isEnabled() && !f.Button7->isEnabled());
        // Events are processed for a while with the worker still held, which a window blocked by
        // the run could not do.
        QTest::qWait(50);
        f.reject();  // closing is refused during a run
        QVERIFY(f.isVisible());
        release = true;
        QVERIFY(finished.wait(10000));
        QCOMPARE(dialogThread, qApp->thread());
        QCOMPARE(label, QStringLiteral("Субъект c ИНН 6600000035 уже существует"));
        QCOMPARE(f.Memo1->toPlainText(), QStringLiteral("\nГотово!"));
        // The registered A plus B and C of the source. Skipping A also skips its object, so two
        // objects come in.
        QCOMPARE(count(w, "select count(*) from data_subject"), 3);
        QCOMPARE(count(w, "select count(*) from data_object"), 2);  // A skipped
        QVERIFY(f.Button7->isEnabled() && f.Button5->isEnabled() && f.Button1->isEnabled() && !f.Button4->isEnabled());
        QCOMPARE(f.AdvProgress1->value(), 100);
        QVERIFY(boxes.shown.isEmpty());
        // The next run starts with the check box cleared.
        QSignalSpy again(&f, &TForm7::runFinished);
        f.workerHook = {};
        // Starts as true, so the check at the end also fails if the second run never asks. By then
        // A, B and C are all registered, and the question does come up.
        bool tickedAtStart = true;
        f.execDuplicate = [&](TForm19 *dlg) {
            tickedAtStart = dlg->CheckBox1->isChecked();
            return int(kt::imp::SkipSubject);
        };
        f.N2->trigger();
        QVERIFY(again.wait(10000));
        QVERIFY(!tickedAtStart);
    }

    // "Прервать" reaches the worker: the run ends at its next record.
    void abortReachesWorker()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        // This is subject B of the source. A is merged without a question, then B raises the
        // dialog in which the run is stopped.
        test::addSourceSubject(w, 1, QStringLiteral("6600000042"));
        QTemporaryDir dir;
        const QString source = makeSource(dir.path());
        TForm7 f(home.basePath(), home.loadPath());
        Boxes boxes;
        boxes.wire(f);
        f.chooseOpenFile = [&](int) { return source; };
        f.execDuplicate = [&](TForm19 *) {
            QTest::mouseClick(f.Button4, Qt::LeftButton);  // "Прервать" while the dialog is up
            return int(kt::imp::AddObjects);
        };
        QSignalSpy finished(&f, &TForm7::runFinished);
        f.Button6->click();
        QVERIFY(finished.wait(10000));
        QCOMPARE(count(w, "select count(*) from data_subject"), 2);  // B and A; C not reached
        // The one object is A's. B's is not added although the answer was to add it, because the
        // stop was already set when the answer came back.
        QCOMPARE(count(w, "select count(*) from data_object"), 1);
        QVERIFY(f.Memo1->toPlainText().endsWith(QStringLiteral("Готово!")));
    }

    // Another run holds the register: the import is refused, nothing changes.
    void runLockRefuses()
    {
        test::TestHome home;
        QSqlDatabase w = home.db();
        QTemporaryDir dir;
        const QString source = makeSource(dir.path());
        // Kept in a variable to the end of the test, so the lock covers both attempts below.
        const RunLock other = RunLock::acquire(home.db(), QStringLiteral("Запустить расчет"));
        TForm7 f(home.basePath(), home.loadPath());
        Boxes boxes;
        boxes.wire(f);
        f.chooseOpenFile = [&](int) { return source; };
        f.Button6->click();
        QVERIFY(!f.running());
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY(boxes.shown.first().startsWith(QStringLiteral("Расчет уже запущен!")));
        QCOMPARE(count(w, "select count(*) from data_subject"), 0);
        boxes.shown.clear();
        // The recorded boxes answer Ok, so a confirmation would be accepted; it is the lock, not a
        // cancelled question, that prevents the run.
        QTest::mouseClick(f.Button1, Qt::LeftButton);  // "Очистить БД" too
        QVERIFY(!f.running());
    }

    // "Импорт данных" while a risk run holds the main window.
    void mainWindowGuard()
    {
        test::TestHome home;
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        // The test takes over the window. It is declared after the home and so is destroyed before
        // it.
        std::unique_ptr<TForm2> m(r.mainWindow);
        QStringList messages;
        m->onMessage = [&messages](const QString &t) { messages << t; };
        m->IsRunning = true;
        // If trigger() raised a real message box, it would wait for a person; this timer fires
        // inside the box's own event loop and accepts it. With no box, it fires in the next event
        // loop and finds nothing to close.
        QTimer::singleShot(0, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w))
                    box->accept();
        });
        // The action stays enabled during a risk run: the refusal is made when it is triggered,
        // with a message.
        QVERIFY(m->actImport->isEnabled());
        m->actImport->trigger();
        QCOMPARE(messages, QStringList{QStringLiteral("Расчет запущен!")});
        QVERIFY(!m->findChild<TForm7 *>());
        // Not running: the window opens modally over the main window.
        m->IsRunning = false;
        bool shown = false;
        // The trigger below does not return until the modal window closes, so the look at the
        // window and its closing must be scheduled beforehand. Button7 is disabled before an
        // import has run, so it is enabled first to be able to close the window.
        QTimer::singleShot(50, [&shown, &m] {
            if (auto *f = m->findChild<TForm7 *>()) {
                shown = f->isVisible() && f->isModal();
                f->Button7->setEnabled(true);
                f->Button7->click();
            }
        });
        m->actImport->trigger();
        QVERIFY(shown);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestImportWindow)
#include "test_import_window.moc"
