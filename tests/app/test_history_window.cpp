// A subject's history in the window: after an import, two edits by two users
// and two runs, "История изменений" lists the subject's entries newest first
// in the common grid (its classes after each run, its own fields, its
// objects' rows); the subject card and the subjects list's menu open it.
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "data/Home.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/History.h"
#include "data/RegisterName.h"
#include "grid/Grid.h"
#include "import/DbImport.h"
#include "register/SubjectHistory.h"
#include "risk/RiskEngine.h"
#include "tests/import/RegisterFixture.h"
#include "tests/support/PgTest.h"
#include "tests/support/TestHome.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kt;

namespace {
// The second user: on a server another login, on a file another system
// user's context (as that user's program on another computer sets it).
QSqlDatabase secondUser(test::TestHome &home, const QSqlDatabase &db)
{
    if (isPostgres(db)) {
        exec(db, QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'petrova') THEN "
                                "CREATE ROLE petrova LOGIN PASSWORD 'petrova-test'; END IF; END $$"));
        exec(db, QStringLiteral("GRANT ALL ON ALL TABLES IN SCHEMA public TO petrova"));
        QString uri = home.basePath();
        uri.replace(QRegularExpression(QStringLiteral("^postgresql://[^@/]*@")), QStringLiteral("postgresql://petrova:petrova-test@"));
        return openRegister(uri, QStringLiteral("petrova"));
    }
    QSqlDatabase other = openRegister(home.basePath(), QStringLiteral("petrova"));
    exec(other, QStringLiteral("UPDATE kt_history_context SET user_name = 'petrova', computer = 'kab-214'"));
    return other;
}
} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { home::setRegisterOverride(QString()); }
    void subjectHistoryAfterImportEditsAndRuns()
    {
        test::TestHome home;
        QSqlDatabase db = home.db();
        // The import: a register file with the subject and two objects.
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("region.db"));
        createRegister(source, RegisterKind::Working);
        {
            QSqlDatabase s = openRegister(source, QStringLiteral("source"));
            test::addSourceSubject(s, 1, QStringLiteral("5902000001"), QStringLiteral("ООО «Ромашка»"));
            test::addSourceObject(s, 1, 1, {1});
            test::addSourceObject(s, 1, 2, {2});
            test::addSourceSubject(s, 2, QStringLiteral("5902000002"), QStringLiteral("ИП Лютиков"));
            test::addSourceObject(s, 2, 3, {3});
            exec(s, QStringLiteral("UPDATE data_subject SET r_class_mr = 0, r_class_806 = 0, soc = FALSE"));
        }
        closeConnection(QStringLiteral("source"));
        imp::Run run;
        QCOMPARE(imp::importRegister(source, db, run), imp::DbImportOutcome::Completed);
        const qint64 subject = scalar(db, QStringLiteral("SELECT id_subject FROM data_subject WHERE inn = '5902000001'")).toLongLong();
        const qint64 object = scalar(db, QStringLiteral("SELECT min(id_object) FROM data_object WHERE id_subject = ?"), {subject}).toLongLong();
        // Two edits by two users.
        exec(db, QStringLiteral("UPDATE data_subject SET name = 'ООО «Ромашка-Плюс»' WHERE id_subject = ?"), {subject});
        {
            QSqlDatabase other = secondUser(home, db);
            exec(other, QStringLiteral("UPDATE data_object SET adr_street = 'ул. Сибирская' WHERE id_object = ?"), {object});
        }
        closeConnection(QStringLiteral("petrova"));
        // Two runs, after an earlier run's classes (not recorded here).
        {
            const history::Pause earlier(db);
            exec(db, QStringLiteral("UPDATE data_subject SET r_class_mr = 5, r_class_806 = 1"));
        }
        risk::Options o;
        risk::subjectRiskAll(db, o);
        risk::risk806All(db, o);

        TSubjectHistory window(db, subject, QStringLiteral("ООО «Ромашка-Плюс» (ИНН 5902000001)"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAbstractItemModel *m = window.grid()->model();
        const int rows = m->rowCount();
        const QString shot = qEnvironmentVariable("KT_SCREENSHOT");
        if (!shot.isEmpty())
            window.grab().save(shot);
        // The subject's row and its two objects' rows (17 each), the two
        // edits, and the runs that changed its classes.
        // Its classes after each of the two runs, the two edits, and the
        // subject's and its objects' rows the import added.
        QVERIFY2(rows > 4 + 2 * 10, qPrintable(QString::number(rows)));
        QCOMPARE(window.countLabel()->text(), QStringLiteral("Записей: %1").arg(rows));
        auto cell = [&](int row, int column) { return m->index(row, column).data().toString(); };
        // Newest first: the 806 run, then "Запустить расчет", then the edits.
        QCOMPARE(cell(0, 4), QStringLiteral("Запустить расчет 806"));
        QCOMPARE(cell(0, 5), QStringLiteral("Классы после расчета"));
        QVERIFY(cell(0, 9).startsWith(QStringLiteral("Класс 806: ")));
        int edits = 0, users = 0;
        QSet<QString> who;
        for (int r = 0; r < rows; ++r) {
            if (cell(r, 4) == history::kEdit) {
                ++edits;
                who.insert(cell(r, 1));
            }
            if (cell(r, 4).startsWith(QStringLiteral("Импорт из файла ")))
                ++users;
        }
        QCOMPARE(edits, 2);
        QCOMPARE(who.size(), 2);
        QVERIFY(who.contains(QStringLiteral("petrova")));
        QCOMPARE(users, rows - 4);
        QCOMPARE(cell(1, 4), QStringLiteral("Запустить расчет"));
        QVERIFY(cell(1, 9).startsWith(QStringLiteral("Класс МР: «5» → ")));
        QCOMPARE(cell(rows - 1, 5), QStringLiteral("Добавлена запись"));
    }

    // The subjects list's menu item and the subject card's button.
    void openedFromTheListAndTheCard()
    {
        test::TestHome home;
        test::addSourceSubject(home.db(), 1, QStringLiteral("5902000001"), QStringLiteral("ООО «Ромашка»"));
        closeConnection(QStringLiteral("test"));
        if (test::onServer())
            home::setRegisterOverride(home.basePath());
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        QTRY_VERIFY(w->TableSubject.isOpen());
        QVERIFY(w->subjectsMenu->actions().contains(w->actHistory));
        QTRY_COMPARE(w->TableSubject.recordCount(), 1);
        w->TableSubject.first();
        QCOMPARE(w->TableSubject.recNo(), 1);
        bool shown = false;
        std::function<void()> look = [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *h = qobject_cast<TSubjectHistory *>(top); h && h->isVisible()) {
                    shown = h->grid()->model()->rowCount() == 1 && h->windowTitle().contains(QStringLiteral("5902000001"));
                    if (!shown)
                        qWarning() << "history window" << h->grid()->model()->rowCount() << h->windowTitle();
                    h->accept();
                    return;
                }
            QTimer::singleShot(50, look);
        };
        QTimer::singleShot(0, look);
        w->actHistory->trigger();
        QVERIFY(shown);
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"
