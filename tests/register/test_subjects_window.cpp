// The "Субъекты" tab of the main window through its widgets: the search
// field filters half a second after the last key and panel 5 shows the
// readable filter; "Добавить" and "Редактировать" from the toolbar open the
// subject editor; "Обновить" and the commands answer "Расчет запущен!" while
// a calculation runs.
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "data/Backend.h"
#include "data/Db.h"
#include "data/Home.h"
#include "grid/Grid.h"
#include "register/EditSubject.h"
#include "register/SubjectsList.h"
#include "tests/register/TypeText.h"
#include "tests/support/TestHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace kt;
using kt::FilterEdit;
using kt::Grid;

namespace {
// Runs `act` on the next modal window that appears (a message box's text is
// remembered and the box answered).
class ModalWatcher : public QObject {
public:
    // Grows by one entry for each box found; the box is answered in the same tick, so a test can
    // take the list's size as the number of boxes shown.
    QStringList texts;
    std::function<void(TForm1 &)> onEditor;
    // A box without this button is accepted instead, so a plain message with a single OK closes as
    // well.
    QMessageBox::StandardButton answer = QMessageBox::Yes;  // to a question
    ModalWatcher()
    {
        // A command that opens a modal window does not return until the window closes. Its nested
        // event loop still delivers timer ticks, so the watcher must exist before the action is
        // triggered and answers from inside that loop.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                // The text is taken before the click, because the click ends the box.
                texts << box->text();
                if (QAbstractButton *b = box->button(answer))
                    b->click();
                else
                    box->accept();
            } else if (auto *editor = qobject_cast<TForm1 *>(w); editor && editor != m_seen) {
                // Later ticks find the same editor for as long as it stays open; marking it before
                // the callback runs makes onEditor act once per editor.
                m_seen = editor;
                if (onEditor)
                    onEditor(*editor);
            }
        });
        m_timer.start(5);
    }

private:
    QTimer m_timer;
    // With a plain pointer, a second editor created at the address of the first would look already
    // seen and would never be filled in.
    QPointer<TForm1> m_seen;  // cleared when that editor goes
};
} // namespace

// Each test gets its own home and window from init(), so subjects added or deleted by one test do
// not change the counts the next one expects.
class TestSubjectsWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestHome> home;
    // Declared after home, so that destruction in reverse order also removes the window before the
    // register it works on.
    std::unique_ptr<TForm2> w;

private slots:
    // The register is filled before the application starts, so the window already finds three
    // subjects when it first reads its list.
    void init()
    {
        home = std::make_unique<test::TestHome>();
        {
            QSqlDatabase db = home->db(QStringLiteral("fill"));
            // The rows are chosen for the filters below: "аль" occurs in the name of subject 1
            // alone, "2901" in the INN of subjects 1 and 2, and subject 2 alone has no OGRN.
            // Booleans are bound through boolValue(), which takes the connection into account.
            exec(db, QStringLiteral("insert into data_subject (id_subject, name, INN, OGRN, category, id_form_of_activity, "
                                    "R_class_mr, soc, adr_MO, date_registration) values "
                                    "(1, 'ООО \"Альфа\"', '2901000001', '1022900000001', '2', 1, 3, ?, 'Архангельск', '2015-03-04'), "
                                    "(2, 'ИП Бетин А. А.', '290100000002', NULL, '1', 2, 5, ?, 'Котлас', NULL), "
                                    "(3, 'МУП \"Гамма-сервис\"', '2902000003', '1022900000003', '5', 1, 1, ?, 'Онега', '2001-11-30')"),
                 {boolValue(db, true), boolValue(db, false), boolValue(db, false)});
            // Subject 1 owns objects 1 and 2, subject 3 owns object 3 and subject 2 owns none, so
            // deleting subject 1 must leave exactly one object.
            exec(db, QStringLiteral("insert into data_object (id_object, id_subject, vd) values (1, 1, ?), (2, 1, ?), (3, 3, ?)"),
                 {boolValue(db, false), boolValue(db, false), boolValue(db, true)});
        }
        // The window opens the home's working register (on the server back
        // end a database of the test server, as --db names it).
        if (test::onServer())
            home::setRegisterOverride(home->basePath());
        app::StartupResult r = app::start({}, false);
        // On a failed start this returns with w still empty, and Qt Test then skips the test
        // function, so the tests can use w without checking it.
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        w.reset(r.mainWindow);
    }
    void cleanup()
    {
        // The order matters: the window goes while its register still exists, then the override is
        // dropped so that it does not name a removed home, and the home goes last.
        w.reset();
        home::setRegisterOverride(QString());
        home.reset();
    }

    void searchFieldFiltersAndPanel5ShowsIt()
    {
        QVERIFY(w->subjectsList);
        QCOMPARE(w->panel(1)->text(), QStringLiteral("1 из 3"));
        QCOMPARE(w->FieldList.first(), QStringLiteral("name"));
        // Created before typing so that no signal is missed; every wait() below then waits for a
        // further emission, which marks the delayed filter as applied.
        QSignalSpy applied(w->subjectsList, &subjects::SubjectsList::readableFilterChanged);
        w->searchText->setFocus();
        // Mixed case on purpose: the panel shows the text in upper case, and it still matches
        // "Альфа".
        test::typeText(w->searchText, QStringLiteral("аЛь"));
        QCOMPARE(w->TableSubject.recordCount(), 3);  // not yet: the timer runs
        QVERIFY(applied.wait(3000));
        QCOMPARE(w->TableSubject.recordCount(), 1);
        QCOMPARE(w->panel(5)->text(), QStringLiteral(" [Наименование субъекта] содержит '%АЛЬ%'"));
        QCOMPARE(w->panel(1)->text(), QStringLiteral("1 из 1"));
        w->searchText->clear();
        // Clearing the field goes through the same delay as typing, so the full list is back only
        // after another signal.
        QVERIFY(applied.wait(3000));
        QCOMPARE(w->TableSubject.recordCount(), 3);
        QCOMPARE(w->panel(5)->text(), QString());
        // A look at the tab with a search in force.
        w->searchField->setCurrentIndex(w->searchField->findText(QStringLiteral("ИНН")));
        test::typeText(w->searchText, QStringLiteral("2901"));
        QVERIFY(applied.wait(3000));
        // Subjects 1 and 2 match; the INN of subject 3 begins with 2902.
        QCOMPARE(w->TableSubject.recordCount(), 2);
        w->grab().save(QStringLiteral("/tmp/subjects_tab.png"));
    }

    void titleFilterTypedIntoTheFilterRow()
    {
        auto *grid = qobject_cast<Grid *>(w->subjectsGrid);
        QVERIFY(grid);
        FilterEdit *edit = grid->gridHeader()->filterEdit(grid->gridModel()->columnOfField(QStringLiteral("OGRN")));
        QVERIFY(edit && edit->isVisible());
        edit->setFocus();
        test::typeText(edit, QStringLiteral("пусто"));
        // Return applies the filter at once, unlike the search field, so the checks follow without
        // a wait. The word "пусто" becomes a test for NULL, which leaves subject 2.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(w->TableSubject.recordCount(), 1);
        QCOMPARE(w->TableSubject.value(QStringLiteral("id_subject")).toInt(), 2);
        QCOMPARE(w->panel(5)->text(), QStringLiteral("[Регистрация|ОГРН] =NULL"));
        QCOMPARE(w->panel(1)->text(), QStringLiteral("1 из 1"));
        // "Обновить" keeps the title filter; the rows are read off the
        // window's thread, the grid showing its loading state meanwhile.
        w->actRefresh->trigger();
        // Checked straight after the trigger, before the event loop runs again and can deliver the
        // end of the load.
        QVERIFY(w->TableSubject.isLoading() && grid->isLoading());
        QTRY_VERIFY(w->TableSubject.isOpen() && !w->TableSubject.isLoading());
        QVERIFY(!grid->isLoading());
        QCOMPARE(w->TableSubject.recordCount(), 1);
        // Clearing the filter text shows every subject again.
        edit->clear();
        // The emptied text takes effect with Return, just as the typed one did.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(w->TableSubject.recordCount(), 3);
        // Sorting by a title click.
        w->grab().save(QStringLiteral("/tmp/subjects_tab_grid.png"));
    }

    void toolbarAddAndEdit()
    {
        ModalWatcher modal;
        modal.onEditor = [](TForm1 &e) {
            test::typeText(e.nameEdit(), QStringLiteral("АО «Северный лес»"));
            test::typeText(e.innEdit(), QStringLiteral("2903000004"));
            e.grab().save(QStringLiteral("/tmp/editsubject_add.png"));
            QTest::mouseClick(e.okButton(), Qt::LeftButton);
        };
        // Returns after the callback has filled in the editor and pressed OK, so the database can
        // be checked on the next lines.
        w->actAdd->trigger();
        QCOMPARE(modal.texts, QStringList());
        QSqlDatabase db = w->ADOConnection();
        // The new subject gets the number after the highest one present, 3 + 1 = 4, and the list
        // then stands on it.
        QCOMPARE(scalar(db, QStringLiteral("select id_subject from data_subject where INN = '2903000004'")).toInt(), 4);
        QCOMPARE(w->panel(1)->text(), QStringLiteral("4 из 4"));
        QCOMPARE(w->TableSubject.value(QStringLiteral("obj_count1")).toInt(), 0);

        // Adding left the list on subject 4; "Редактировать" works on the current record, so the
        // list has to go back to subject 1 first.
        QVERIFY(w->TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        modal.onEditor = [](TForm1 &e) {
            QCOMPARE(e.nameEdit()->text(), QStringLiteral("ООО \"Альфа\""));
            e.grab().save(QStringLiteral("/tmp/editsubject_edit.png"));
            // Selecting the old city makes the typed one replace it instead of being added to it.
            e.cityEdit()->selectAll();
            test::typeText(e.cityEdit(), QStringLiteral("Северодвинск"));
            QTest::mouseClick(e.okButton(), Qt::LeftButton);
        };
        w->actEdit->trigger();
        QCOMPARE(scalar(db, QStringLiteral("select adr_MO from data_subject where id_subject = 1")).toString(),
                 QStringLiteral("Северодвинск"));
    }

    void deleteAndRefreshFromTheToolbar()
    {
        QSqlDatabase db = w->ADOConnection();
        QVERIFY(w->TableSubject.locate({QStringLiteral("id_subject")}, {1}));
        const int objects = scalar(db, QStringLiteral("select count(*) from data_object")).toInt();
        {
            // The question first: "No" keeps the subject and its objects.
            ModalWatcher modal;
            // This watcher lives in its own block: two alive at once would both poll, and either
            // could answer the second question.
            modal.answer = QMessageBox::No;
            w->actDelete->trigger();
            QCOMPARE(modal.texts.size(), 1);
            QVERIFY2(modal.texts.first().startsWith(QStringLiteral("Удалить субъект «")), qPrintable(modal.texts.first()));
            QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_subject")).toInt(), 3);
            QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_object")).toInt(), objects);
            QCOMPARE(w->TableSubject.value(QStringLiteral("id_subject")).toInt(), 1);
        }
        ModalWatcher modal;
        // The new watcher answers Yes by default. Subject 1 goes together with its objects 1 and
        // 2, leaving 2 subjects and 3 - 2 = 1 object.
        w->actDelete->trigger();
        QCOMPARE(modal.texts.size(), 1);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_subject")).toInt(), 2);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_object")).toInt(), 1);
        QCOMPARE(w->panel(1)->text(), QStringLiteral("1 из 2"));
        // Written past the list, so the row can show up there only if "Обновить" really reads the
        // table again: subjects 2, 3 and 9.
        exec(db, QStringLiteral("insert into data_subject (id_subject, name) values (9, 'Новый')"));
        // Moves off the first record, so that the last check proves the refresh returns to the
        // same subject by its id and not to the top.
        QVERIFY(w->TableSubject.locate({QStringLiteral("id_subject")}, {3}));
        w->actRefresh->trigger();
        QTRY_VERIFY(w->TableSubject.isOpen() && !w->TableSubject.isLoading());
        QCOMPARE(w->TableSubject.recordCount(), 3);
        QCOMPARE(w->TableSubject.value(QStringLiteral("id_subject")).toInt(), 3);
    }

    void runningCalculationAnswers()
    {
        w->IsRunning = true;
        ModalWatcher modal;
        bool editor = false;
        // Should an editor open in spite of the running calculation, it is closed at once so that
        // trigger() returns, and the flag makes the test fail.
        modal.onEditor = [&editor](TForm1 &e) {
            editor = true;
            e.reject();
        };
        for (QAction *a : {w->actAdd, w->actEdit, w->actDelete, w->actRefresh})
            a->trigger();
        // One refusal for each of the four commands, with no other box among them; a delete
        // question would add its own text here.
        QCOMPARE(modal.texts, QStringList(4, QStringLiteral("Расчет запущен!")));
        QVERIFY(!editor);
        QCOMPARE(scalar(w->ADOConnection(), QStringLiteral("select count(*) from data_subject")).toInt(), 3);
        w->IsRunning = false;
    }
};

QTEST_MAIN(TestSubjectsWindow)
#include "test_subjects_window.moc"
