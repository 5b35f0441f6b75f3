// The subject editor TForm1 and the subject commands: add (first id 1, keys
// and defaults, cancel leaves nothing), edit, delete with cascade 1,
// "Перевести в объект", the running guard; the editor driven through its widgets.
#include "data/Db.h"
#include "data/MemTable.h"
#include "dictionaries/Dict_OKVED.h"
#include "register/DateLineEdit.h"
#include "register/EditSubject.h"
#include "register/SubjectsTable.h"
#include "tests/support/BoxCloser.h"
#include "tests/support/TestHome.h"
#include "tests/register/TypeText.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QtTest>
#include <memory>

using namespace kt;

namespace {
// Answers the message boxes that appear (OK), remembering their texts.
class BoxWatcher : public QObject {
public:
    // In order of appearance, so a test can check how many boxes came up as well as what they
    // said.
    QStringList texts;
    // A modal box blocks the test function but runs an event loop of its own, so a timer can still
    // fire and answer it. The watcher must therefore exist before the command that may show a box.
    BoxWatcher()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The subject editor may be the active modal widget too; the cast leaves anything but
            // a message box alone.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        m_timer.start();
    }

private:
    // A member, so polling stops when the watcher goes out of scope at the end of the test.
    QTimer m_timer;
};

// Runs `fill` on the shown editor, then clicks Ok or Отмена.
void driveEditor(subjects::SubjectCommands &cmds, std::function<void(TForm1 &)> fill, bool ok)
{
    // The hook stays set until the next assignment, so a test that opens the editor twice calls
    // driveEditor before each command. fill and ok are copied because driveEditor has returned by
    // the time they are used.
    cmds.beforeShow = [fill, ok](TForm1 &editor) {
        // Delayed until the event loop runs, so that the widgets are driven after the editor is
        // shown and not from inside the hook. With the editor as context, the call is dropped if
        // the editor is destroyed first.
        QTimer::singleShot(0, &editor, [&editor, fill, ok] {
            if (fill)
                fill(editor);
            // A failed check inside fill returns from fill alone, so this click still happens and
            // the command is not left waiting for the editor.
            QTest::mouseClick(ok ? editor.okButton() : editor.cancelButton(), Qt::LeftButton);
        });
    };
}

// Returns the first value of the query as a number, so it serves for ids as well as counts. A null
// would read as 0, which is why the null checks call scalar directly.
int count(const QSqlDatabase &db, const QString &sql) { return scalar(db, sql).toInt(); }
} // namespace

// QtTest calls init and cleanup around each test slot and data row, so the cases start from a new
// home, list and command object. Rows inserted by SQL reach the list when it is closed and opened
// again.
class TestEditSubject : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestHome> home;
    std::unique_ptr<MemTable> table;
    std::unique_ptr<DataDriver> driver;
    std::unique_ptr<subjects::SubjectCommands> cmds;
    QSqlDatabase db, idDb;

private slots:
    // Builds from the bottom up: the databases, then the list set up on its driver and opened,
    // then the commands that work on that list.
    void init()
    {
        home = std::make_unique<test::TestHome>();
        db = home->db(QStringLiteral("main"));
        idDb = home->db(QStringLiteral("ids"));
        table = std::make_unique<MemTable>();
        driver = std::make_unique<DataDriver>(QStringLiteral("subjects"));
        subjects::setupTableSubject(*table, *driver, db);
        table->open();
        cmds = std::make_unique<subjects::SubjectCommands>(*table, db, idDb, nullptr);
    }
    void cleanup()
    {
        // Taken down in the reverse order, so that the commands go before the list they refer to,
        // and the list before its driver.
        cmds.reset();
        table.reset();
        driver.reset();
        // A QSqlDatabase copy counts as a use of its connection, so the handles are let go before
        // the home they came from.
        db = {};
        idDb = {};
        home.reset();
    }

    // Fills the editor by keyboard, then compares the stored row, the list and the next id.
    void addFirstSubjectThroughTheEditor()
    {
        driveEditor(*cmds, [](TForm1 &e) {
            QCOMPARE(e.windowTitle(), QStringLiteral("Добавить субъект"));
            // A subject that is still being added has no button for turning it into an object;
            // editPostsOrCancels expects the button when editing.
            QVERIFY(e.toObjectButton()->isHidden());
            test::typeText(e.nameEdit(), QStringLiteral("ООО «Ромашка»"));
            test::typeText(e.innEdit(), QStringLiteral("2901000010"));
            e.categoryBox()->setFocus();
            // The box starts with nothing chosen, so the first Down picks the first entry and the
            // second Down the second.
            QTest::keyClick(e.categoryBox(), Qt::Key_Down);  // микропредприятие
            QTest::keyClick(e.categoryBox(), Qt::Key_Down);  // малое предприятие
            QTest::keyClick(e.formBox(), Qt::Key_Down);
            QTest::keyClick(e.formBox(), Qt::Key_Down);      // ИП
            // Typed without separators, day first: 01022020 is 1 February and is stored as
            // 2020-02-01.
            test::typeText(e.beginDateEdit(), QStringLiteral("01022020"));
            test::typeText(e.cityEdit(), QStringLiteral("Архангельск"));
        }, true);
        QVERIFY(cmds->addSubject());
        QSqlQuery q = exec(db, QStringLiteral("select id_subject, name, INN, category, id_form_of_activity, date_begin, "
                                              "adr_MO, obj_count, R_class_mr, OGRN, soc from data_subject"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toString(), QStringLiteral("ООО «Ромашка»"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("2901000010"));
        // The category is stored as the entry's place counted from 1, and as text: the second
        // entry gives "2".
        QCOMPARE(q.value(3).toString(), QStringLiteral("2"));
        QCOMPARE(q.value(4).toInt(), 2);
        QCOMPARE(q.value(5).toString(), QStringLiteral("2020-02-01"));
        QCOMPARE(q.value(6).toString(), QStringLiteral("Архангельск"));
        QCOMPARE(q.value(7).toInt(), 0);
        QCOMPARE(q.value(8).toInt(), 0);
        // A field nobody typed in is stored as null, not as an empty string.
        QVERIFY(q.value(9).isNull());
        QVERIFY(q.value(10).isNull());
        QVERIFY(!q.next());
        // The list shows the new subject with 0 objects and class 0.
        QCOMPARE(table->recordCount(), 1);
        QCOMPARE(table->value(QStringLiteral("obj_count1")).toInt(), 0);
        QCOMPARE(table->value(QStringLiteral("R_class_mr")).toInt(), 0);
        QVERIFY(!table->isEditing());

        // The next one gets max + 1.
        exec(db, QStringLiteral("insert into data_subject (id_subject, name) values (41, 'x')"));
        driveEditor(*cmds, [](TForm1 &e) { test::typeText(e.nameEdit(), QStringLiteral("Второй")); }, true);
        QVERIFY(cmds->addSubject());
        // The row with id 41 was inserted past the open list, and the new id still follows it: 41
        // + 1 = 42, not the free 2.
        QCOMPARE(count(db, QStringLiteral("select id_subject from data_subject where name = 'Второй'")), 42);
    }

    // The marks beside "ИНН" and "ОГРН": shown while the check digits or
    // the length do not fit the subject's kind; the numbers are stored as
    // typed all the same.
    void identifierMarks_data()
    {
        QTest::addColumn<int>("form");  // index of "Юр. лицо/ИП"
        QTest::addColumn<QString>("inn");
        QTest::addColumn<QString>("ogrn");
        QTest::addColumn<QString>("innTip");
        QTest::addColumn<QString>("ogrnTip");
        // The tooltips of both marks end with this remark, and they are compared in full.
        const QString kept = QStringLiteral(" (номер сохраняется как есть)");
        // A company has a 10-digit ИНН and a 13-digit ОГРН, an entrepreneur 12 and 15 digits.
        QTest::newRow("company, sound numbers") << 0 << "7707083893" << "1027700132195" << "" << "";
        QTest::newRow("entrepreneur, sound numbers") << 1 << "500100732259" << "304500116000157" << "" << "";
        // The weighted sum of the first nine digits of 7707083893 is 267, and 267 mod 11 = 3, so
        // the last digit must be 3; here it is 4.
        QTest::newRow("wrong INN check digit") << 0 << "7707083894" << "1027700132195"
                                               << QStringLiteral("ИНН 7707083894: неверное контрольное число") + kept << "";
        // The first 14 digits leave 7 when divided by 13, so the number must end in 7; here it
        // ends in 6.
        QTest::newRow("wrong OGRNIP check digit") << 1 << "500100732259" << "304500116000156" << ""
                                                  << QStringLiteral("ОГРНИП 304500116000156: неверное контрольное число") + kept;
        // The same number is sound for the entrepreneur above, so what is wrong here is its length
        // for this kind of subject. The empty ОГРН shows that a number left out gets no mark.
        QTest::newRow("a person's INN for a company") << 0 << "500100732259" << ""
                                                      << QStringLiteral("ИНН 500100732259: 12 цифр у юридического лица (нужно 10)") + kept << "";
    }
    void identifierMarks()
    {
        QFETCH(int, form);
        QFETCH(QString, inn);
        QFETCH(QString, ogrn);
        QFETCH(QString, innTip);
        QFETCH(QString, ogrnTip);
        // Capturing by reference works because addSubject runs the lambda before this function
        // returns.
        driveEditor(*cmds, [&](TForm1 &e) {
            QVERIFY(!e.innMark()->isVisibleTo(&e));
            e.formBox()->setFocus();
            // One press more than the index, since the first Down moves from no choice to entry 0:
            // form 1 takes two presses.
            for (int i = 0; i <= form; ++i)
                QTest::keyClick(e.formBox(), Qt::Key_Down);
            test::typeText(e.nameEdit(), QStringLiteral("Субъект"));
            test::typeText(e.innEdit(), inn);
            test::typeText(e.ogrnEdit(), ogrn);
            QCOMPARE(e.innMark()->isVisibleTo(&e), !innTip.isEmpty());
            QCOMPARE(e.innMark()->toolTip(), innTip);
            QCOMPARE(e.ogrnMark()->isVisibleTo(&e), !ogrnTip.isEmpty());
            QCOMPARE(e.ogrnMark()->toolTip(), ogrnTip);
        }, true);
        QVERIFY(cmds->addSubject());
        // An ОГРН that was not typed is null in the table; coalesce makes it comparable with the
        // empty test value.
        QSqlQuery q = exec(db, QStringLiteral("select INN, coalesce(OGRN, '') from data_subject"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), inn);
        QCOMPARE(q.value(1).toString(), ogrn);
    }

    // The command must undo its unfinished row: nothing in the database, nothing in the list, and
    // the list no longer in editing.
    void cancelLeavesNoRow()
    {
        driveEditor(*cmds, [](TForm1 &e) { test::typeText(e.nameEdit(), QStringLiteral("Черновик")); }, false);
        QVERIFY(!cmds->addSubject());
        QCOMPARE(count(db, QStringLiteral("select count(*) from data_subject")), 0);
        QCOMPARE(table->recordCount(), 0);
        QVERIFY(!table->isEditing());
    }

    void invalidDateKeepsTheEditorOpen()
    {
        BoxWatcher boxes;
        // Set by hand instead of through driveEditor, because this test has to click Ok twice in
        // the same editor.
        cmds->beforeShow = [](TForm1 &editor) {
            QTimer::singleShot(0, &editor, [&editor] {
                test::typeText(editor.nameEdit(), QStringLiteral("С датой"));
                test::typeText(editor.registrationDateEdit(), QStringLiteral("31022020"));
                // The click returns after the warning is closed, which the watcher's timer does
                // from within the box's own event loop.
                QTest::mouseClick(editor.okButton(), Qt::LeftButton);
                // The warning was answered; the editor is still open.
                QTimer::singleShot(50, &editor, [&editor] {
                    QVERIFY(editor.isVisible());
                    // An empty date is accepted and stored as null, so the second Ok closes the
                    // editor.
                    editor.registrationDateEdit()->clear();
                    QTest::mouseClick(editor.okButton(), Qt::LeftButton);
                });
            });
        };
        QVERIFY(cmds->addSubject());
        // Exactly one box: the first Ok warned about 31 February, the second had nothing to
        // report.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts.first().contains(QStringLiteral("31.02.2020")));
        QVERIFY(scalar(db, QStringLiteral("select date_registration from data_subject")).isNull());
    }

    void editPostsOrCancels()
    {
        // Inserted directly, so the list has to be reopened before the editor can find the
        // subject.
        exec(db, QStringLiteral("insert into data_subject (id_subject, name, category, id_form_of_activity) values (7, 'Старое', '3', 1)"));
        table->close();
        table->open();
        driveEditor(*cmds, [](TForm1 &e) {
            QCOMPARE(e.windowTitle(), QStringLiteral("Редактировать субъект"));
            QVERIFY(!e.toObjectButton()->isHidden());
            QCOMPARE(e.id_subject, 7);
            QCOMPARE(e.nameEdit()->text(), QStringLiteral("Старое"));
            // The stored '3' is shown as the third category, and form 1 as the first entry of its
            // box.
            QCOMPARE(e.categoryBox()->currentText(), QStringLiteral("среднее предприятие"));
            QCOMPARE(e.formBox()->currentText(), QStringLiteral("Юридическое лицо"));
            // Without the selection the new name would be typed into the old one instead of
            // replacing it.
            e.nameEdit()->selectAll();
            test::typeText(e.nameEdit(), QStringLiteral("Новое"));
        }, false);
        QVERIFY(!cmds->editSubject());
        QCOMPARE(scalar(db, QStringLiteral("select name from data_subject")).toString(), QStringLiteral("Старое"));
        // Cancelling must also restore the list's own copy of the row, not just leave the table
        // untouched.
        QCOMPARE(table->value(QStringLiteral("name")).toString(), QStringLiteral("Старое"));

        driveEditor(*cmds, [](TForm1 &e) {
            e.nameEdit()->selectAll();
            test::typeText(e.nameEdit(), QStringLiteral("Новое"));
        }, true);
        QVERIFY(cmds->editSubject());
        QCOMPARE(scalar(db, QStringLiteral("select name from data_subject")).toString(), QStringLiteral("Новое"));
        // The category was not touched in the editor, so this checks that loading and saving bring
        // the same code back.
        QCOMPARE(scalar(db, QStringLiteral("select category from data_subject")).toString(), QStringLiteral("3"));
    }

    void deleteRemovesEverythingTheSubjectOwns()
    {
        exec(db, QStringLiteral("insert into data_subject (id_subject, name) values (1, 'a'), (2, 'b')"));
        // Objects 10 and 11 belong to subject 1 and object 12 to subject 2; object 11 is the
        // pseudo-object, with vd set.
        for (int o : {10, 11, 12})
            exec(db, QStringLiteral("insert into data_object (id_object, id_subject, vd) values (?, ?, ?)"), {o, o == 12 ? 2 : 1, o == 11});
        for (int o : {10, 11, 12}) {
            // The three objects get the same dependent rows, so that afterwards those of 10 and 11
            // can be seen gone and those of 12 kept.
            exec(db, QStringLiteral("insert into dict_join values (5, ?, 1, ?)"), {o, o + 100});
            exec(db, QStringLiteral("insert into data_statistic_voilations values (?, 1, 5, 1, 2, false, ?)"), {o, o + 100});
            exec(db, QStringLiteral("insert into Data_Object_population values (?, 1, 2, 3, 4, 5, 6, 7, 0)"), {o});
        }
        table->close();
        table->open();
        QVERIFY(table->locate({QStringLiteral("id_subject")}, {1}));
        // Counted from data_object, since the inserted subject has no obj_count. The pseudo-object
        // is included here, which makes 2, while the question below speaks of 1.
        QCOMPARE(table->value(QStringLiteral("obj_count1")).toInt(), 2);
        exec(db, QStringLiteral("update data_subject set INN = '5902000001' where id_subject = 1"));
        table->close();
        table->open();
        // Reopening may leave the list on another row, and the delete command works on the current
        // one.
        QVERIFY(table->locate({QStringLiteral("id_subject")}, {1}));
        // Created after the list is positioned, so that the signals counted are those of the two
        // delete calls.
        QSignalSpy moved(cmds.get(), &subjects::SubjectCommands::positionChanged);
        // The question names the subject and its objects (the pseudo-object
        // not counted); "No" deletes nothing.
        auto asked = test::answerNextBox(QMessageBox::No);
        QVERIFY(!cmds->deleteSubject());
        QCOMPARE(*asked, QStringLiteral("Удалить субъект «a» (ИНН 5902000001)?\n\n"
                                        "Вместе с ним будут удалены его объекты (1) и все их данные."));
        QCOMPARE(count(db, QStringLiteral("select count(*) from data_subject")), 2);
        QCOMPARE(count(db, QStringLiteral("select count(*) from data_object")), 3);
        // After "No" the list still stands on the same subject, so the second call asks about it
        // again.
        QCOMPARE(table->value(QStringLiteral("id_subject")).toInt(), 1);
        asked = test::answerNextBox(QMessageBox::Yes);
        QVERIFY(cmds->deleteSubject());
        QVERIFY(!asked->isEmpty());
        // One signal for two calls: the refused deletion moved nothing.
        QCOMPARE(moved.count(), 1);
        QCOMPARE(count(db, QStringLiteral("select count(*) from data_subject")), 1);
        QCOMPARE(count(db, QStringLiteral("select count(*) from data_object where id_subject = 1")), 0);
        for (const char *t : {"dict_join", "data_statistic_voilations", "Data_Object_population"}) {
            QCOMPARE(count(db, QStringLiteral("select count(*) from %1 where id_object in (10, 11)").arg(QLatin1String(t))), 0);
            QCOMPARE(count(db, QStringLiteral("select count(*) from %1 where id_object = 12").arg(QLatin1String(t))), 1);
        }
        // The list drops the deleted row without being reopened and moves to the remaining
        // subject.
        QCOMPARE(table->recordCount(), 1);
        QCOMPARE(table->value(QStringLiteral("id_subject")).toInt(), 2);
    }

    void toObject_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("apostrophe") << QStringLiteral("ООО \"Д'Арк\"");
        QTest::newRow("spaces trimmed") << QStringLiteral("  ИП Иванов  ");
    }
    void toObject()
    {
        QFETCH(QString, name);
        // 60 characters long, to go past the 50 that the object keeps. The cut falls inside the
        // sixth code and leaves "47.1" at the end.
        const QString okved = QStringLiteral("56.10.1, 56.10.21, 56.10.22, 56.10.23, 56.29, 47.11.1, 47.25");
        exec(db, QStringLiteral("insert into data_subject (id_subject, name, OKVED, adr_MO, adr_index, adr_street, adr_building) "
                                "values (3, ?, ?, 'Котлас', '165300', 'ул. Ленина', '5а')"), {name, okved});
        // An object of another subject takes id 8, so the new one is expected under 8 + 1 = 9.
        exec(db, QStringLiteral("insert into data_object (id_object, id_subject, vd) values (8, 9, false)"));
        table->close();
        table->open();
        BoxWatcher boxes;
        // The editor is closed with "Отмена", yet the object must exist afterwards: the button
        // writes it at once, apart from the subject's own edit.
        driveEditor(*cmds, [](TForm1 &e) {
            QTest::mouseClick(e.toObjectButton(), Qt::LeftButton);
            QVERIFY(e.isVisible());
        }, false);
        cmds->editSubject();
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Готово")});
        QSqlQuery q = exec(db, QStringLiteral("select id_subject, name, OKVED_object, adr_index, adr_street, adr_building, "
                                              "vd, soc, adr_MO, OKATO, code_ter from data_object where id_object = 9"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 3);
        // The outer spaces are cut off, and the apostrophe in the other row has to get through the
        // insert unchanged.
        QCOMPARE(q.value(1).toString(), name.trimmed());
        QCOMPARE(q.value(2).toString(), okved.left(50));
        QCOMPARE(q.value(3).toString(), QStringLiteral("165300"));
        QCOMPARE(q.value(4).toString(), QStringLiteral("ул. Ленина"));
        QCOMPARE(q.value(5).toString(), QStringLiteral("5а"));
        QCOMPARE(q.value(6).toInt(), 0);
        QCOMPARE(q.value(7).toInt(), 0);
        // These stay null even though the subject has a town, 'Котлас': adr_MO is not carried
        // over.
        QVERIFY(q.value(8).isNull() && q.value(9).isNull() && q.value(10).isNull());
        // obj_count is not changed by the command.
        QVERIFY(scalar(db, QStringLiteral("select obj_count from data_subject")).isNull());
    }

    void toObjectFailureShowsTheError()
    {
        exec(db, QStringLiteral("insert into data_subject (id_subject, name) values (3, 'x')"));
        table->close();
        table->open();
        // Moving the table away makes the insert fail. It is done after the list is opened,
        // because the list's object count depends on this table.
        exec(db, QStringLiteral("alter table data_object rename to data_object_away"));
        BoxWatcher boxes;
        driveEditor(*cmds, [](TForm1 &e) { QTest::mouseClick(e.toObjectButton(), Qt::LeftButton); }, false);
        cmds->editSubject();
        // Put back before the checks, since the last one reads data_object again.
        exec(db, QStringLiteral("alter table data_object_away rename to data_object"));
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().contains(QStringLiteral("data_object")), qPrintable(boxes.texts.first()));
        QCOMPARE(count(db, QStringLiteral("select count(*) from data_object")), 0);
    }

    void runningCalculationRefusesEveryCommand()
    {
        exec(db, QStringLiteral("insert into data_subject (id_subject, name) values (1, 'a')"));
        table->close();
        table->open();
        // Stands in for a calculation in progress, which the commands ask about before doing
        // anything.
        cmds->isRunning = [] { return true; };
        bool shown = false;
        cmds->beforeShow = [&shown](TForm1 &) { shown = true; };
        BoxWatcher boxes;
        QVERIFY(!cmds->addSubject());
        QVERIFY(!cmds->editSubject());
        QVERIFY(!cmds->deleteSubject());
        QVERIFY(!shown);
        // Three commands, three identical boxes: deletion was refused before its own question
        // could appear.
        QCOMPARE(boxes.texts, QStringList(3, QStringLiteral("Расчет запущен!")));
        QCOMPARE(count(db, QStringLiteral("select count(*) from data_subject")), 1);
    }

    void okvedButtonWritesTheChosenCode()
    {
        TForm5 okved(db);
        // Held as a plain pointer, so the picker is a local that outlives the addSubject call
        // below.
        cmds->okvedPicker = &okved;
        QString located;
        driveEditor(*cmds, [&okved](TForm1 &e) {
            test::typeText(e.nameEdit(), QStringLiteral("С кодом"));
            QVERIFY(e.okvedButton()->isEnabled());
            // Scheduled before the click, because the click does not return until the picker is
            // closed. The timer then runs in the picker's event loop, finds the code and accepts
            // it.
            QTimer::singleShot(0, &okved, [&okved] {
                okved.locate(QStringLiteral("56.10"));
                okved.accept();
            });
            QTest::mouseClick(e.okvedButton(), Qt::LeftButton);
            QCOMPARE(e.okvedEdit()->text(), QStringLiteral("56.10"));
        }, true);
        QVERIFY(cmds->addSubject());
        QCOMPARE(scalar(db, QStringLiteral("select OKVED from data_subject")).toString(), QStringLiteral("56.10"));
    }

    // With the list closed, adding returns false before any editor is created or shown.
    void closedListDoesNothing()
    {
        table->close();
        bool shown = false;
        cmds->beforeShow = [&shown](TForm1 &) { shown = true; };
        QVERIFY(!cmds->addSubject());
        QVERIFY(!shown);
    }
};

QTEST_MAIN(TestEditSubject)
#include "test_editsubject.moc"
