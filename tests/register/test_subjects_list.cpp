// The subjects list: TableSubject's rows and object counts, the quick search
// through the search field (half a second after the last key), the title
// filters combined with it, the readable text, rejected filters and
// "Обновить".
#include "data/Db.h"
#include "dictionaries/Dict_OKVED.h"
#include "grid/Grid.h"
#include "register/EditSubject.h"
#include "register/SubjectsGrid.h"
#include "register/SubjectsList.h"
#include "tests/register/TypeText.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <memory>

using namespace kt;
using namespace kt::subjects;
using kt::FilterEdit;
using kt::Grid;

namespace {
// Makes a title filter of one LIKE condition; the relation and the second condition keep their
// defaults. The pattern goes in as given, so the caller supplies the percent signs: "29%" means
// "starts with 29", "2024" has no wildcard at all.
ColumnFilter like(const QString &pattern)
{
    ColumnFilter f;
    f.first = {kt::CfLike, {pattern}};
    return f;
}

// Answers message boxes with `answer`, remembering their texts.
struct Answerer {
    // One entry for each box answered, in the order shown, so a test can check both the wording
    // and that no further box came up.
    QStringList texts;
    // Set this before the action that opens the box. A box without this button is accepted
    // instead, so a wrong choice here does not leave the test hanging.
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    QTimer timer;
    Answerer()
    {
        // A modal box runs its own event loop inside the call under test, so the test's next line
        // is not reached until the box closes. The timer keeps ticking in that inner loop and
        // answers from there.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                if (QAbstractButton *b = box->button(answer))
                    b->click();
                else
                    box->accept();
            }
        });
        timer.start(5);
    }
};

// Reads the names in table order through the current filter: recordCount() counts only the rows
// that pass, and valueAt() takes a row number from zero, whereas recNo() starts at one.
QStringList shownNames(MemTable &t)
{
    QStringList names;
    const int f = t.fieldIndex(QStringLiteral("name"));
    for (int r = 0; r < t.recordCount(); ++r)
        names << t.valueAt(r, f).toString();
    return names;
}
} // namespace

// Each test gets a new register with four subjects and four objects and a page opened on it. Most
// steps drive the widgets as a user would and then compare three things: the rows left in
// TableSubject, the filter texts, and what a direct query finds in the database. Tests may
// therefore change data freely, but their expected counts depend on the rows written in init().
class TestSubjectsList : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestHome> home;
    // Declared after the home, so that it is also destroyed before it if cleanup() does not run.
    std::unique_ptr<SubjectsPage> page;
    // Belongs to the page; valid only between init() and cleanup().
    SubjectsList *list = nullptr;
    QSqlDatabase db;

    // Types into the search field and waits for the timer's filter.
    void search(const QString &text)
    {
        // The spy is set up before the field is touched, so the signal cannot slip by before the
        // wait begins.
        QSignalSpy applied(list, &SubjectsList::readableFilterChanged);
        list->searchEdit()->clear();
        list->searchEdit()->setFocus();
        test::typeText(list->searchEdit(), text);
        // A failed check here returns from search() only. The test is marked as failed, but the
        // calling function goes on with its next line.
        QVERIFY(applied.wait(3000));
    }

private slots:
    // Runs before each test function and before each row of a data-driven one, so no row sees
    // another's changes.
    void init()
    {
        home = std::make_unique<test::TestHome>();
        db = home->db(QStringLiteral("main"));
        // The rows are picked for the edge cases: "Ромашка" and "ромашка" differ in case, OGRN is
        // NULL in one row and an empty string in another, one year is NULL, one INN does not begin
        // with 29, and one name holds an unclosed bracket.
        exec(db, QStringLiteral(
                     "insert into data_subject (id_subject, name, INN, category, OGRN, year) values "
                     "(1, 'ООО \"Ромашка\"', '2901000001', '1', '1022900000001', 2024), "
                     "(2, 'ромашка-2', '2902000002', '2', NULL, 2025), "
                     "(3, 'ИП Лютиков', '7701000003', '1', '', NULL), "
                     "(4, 'ЗАО [Альфа', '2903000004', '6', '1022900000004', 2024)"));
        // Subject 1 has objects with both values of vd, and its expected count is 3, so the count
        // must not depend on that flag.
        exec(db, QStringLiteral("insert into data_object (id_object, id_subject, vd) values (1, 1, false), (2, 1, false), (3, 1, true), (4, 3, false)"));
        page = std::make_unique<SubjectsPage>(db);
        list = page->list();
        page->resize(1200, 500);
        page->show();
        // The tests read the table right after init(), so open() has to have loaded the rows by
        // the time it returns.
        page->open();
    }
    void cleanup()
    {
        // The order matters: the page works on db and goes first, then this handle to the
        // connection is dropped, and the home that supplied the connection goes last.
        page.reset();
        list = nullptr;
        db = {};
        home.reset();
    }

    void rowsAndObjectCounts()
    {
        MemTable &t = list->TableSubject();
        QCOMPARE(t.recordCount(), 4);
        QCOMPARE(t.fieldCount(), 21);
        // Filtering is on even though no condition is set yet. It goes off only when a filter is
        // rejected, which rejectedFilterShowsEveryRow() checks.
        QVERIFY(t.filtered());
        // Keyed by subject so that the comparison does not depend on row order. Subjects 2 and 4
        // have no objects and must still be present, with 0.
        QHash<int, int> counts;
        for (int r = 0; r < t.recordCount(); ++r)
            counts[t.valueAt(r, t.fieldIndex(QStringLiteral("id_subject"))).toInt()] =
                t.valueAt(r, t.fieldIndex(QStringLiteral("obj_count1"))).toInt();
        QCOMPARE(counts, (QHash<int, int>{{1, 3}, {2, 0}, {3, 1}, {4, 0}}));
        // Grid: 19 columns, the captions in order, row height 16.
        QCOMPARE(list->model()->columnCount(), 19);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Наименование субъекта"));
        QCOMPARE(list->model()->headerData(16, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Регистрация|ОГРН"));
        QCOMPARE(list->grid()->verticalHeader()->defaultSectionSize(), 16);
        // Pick lists show their words.
        QCOMPARE(list->model()->index(0, 1).data().toString(), QString());
        // The stored category of this row is '1'; only the display turns it into the word.
        // Searching works on the stored key, as the "category word is not stored" row below shows.
        QCOMPARE(list->model()->index(0, 2).data().toString(), QStringLiteral("микропредприятие"));
    }

    void searchLists()
    {
        // The field names and the entries of the search box go in step: index 0 is "name" here and
        // "Наименование субъекта" there. Adding to one without the other would search the wrong
        // column.
        QCOMPARE(list->FieldList(), (QStringList{"name", "category", "OKVED", "INN", "id_type", "adr_index", "adr_MO",
                                                 "adr_street", "adr_building", "OGRN"}));
        QCOMPARE(list->searchFieldBox()->count(), 10);
        QCOMPARE(list->searchFieldBox()->currentIndex(), 0);
        QCOMPARE(list->searchFieldBox()->currentText(), QStringLiteral("Наименование субъекта"));
        QCOMPARE(list->searchFieldBox()->maxVisibleItems(), 20);
        // This list covers the 19 grid columns, not just the ten searchable ones, and its
        // positions match theirs: entry 16 carries the same caption as header 16. An entry has the
        // form field=[caption].
        QCOMPARE(list->listFields().size(), 19);
        QCOMPARE(list->listFields().at(16), QStringLiteral("OGRN=[Регистрация|ОГРН]"));
        QCOMPARE(list->list().first(), QStringLiteral("NOT LIKE=не содержит"));
        QCOMPARE(list->list().last(), QStringLiteral("OR=ИЛИ"));
    }

    void typingFiltersHalfASecondAfterTheLastKey()
    {
        QSignalSpy applied(list, &SubjectsList::readableFilterChanged);
        QSignalSpy moved(list, &SubjectsList::positionChanged);
        list->searchEdit()->setFocus();
        // Mixed case on purpose: the match ignores case, and the readable text shows the pattern
        // in capitals.
        test::typeText(list->searchEdit(), QStringLiteral("РоМ"));
        // Nothing is filtered while typing; the timer waits half a second.
        QCOMPARE(list->TableSubject().recordCount(), 4);
        QVERIFY(list->searchTimer()->isActive());
        QCOMPARE(list->searchTimer()->interval(), 500);
        QVERIFY(applied.wait(3000));
        // Three keys give one signal, since the filter is applied once for the whole text and not
        // once per key.
        QCOMPARE(applied.count(), 1);
        QVERIFY(!list->searchTimer()->isActive());
        QCOMPARE(shownNames(list->TableSubject()), (QStringList{"ООО \"Ромашка\"", "ромашка-2"}));
        QCOMPARE(list->readableText(), QStringLiteral(" [Наименование субъекта] содержит '%РОМ%'"));
        // Two rows are left and the first of them is current; the signal carries the finished
        // position text.
        QCOMPARE(moved.last().first().toString(), QStringLiteral("1 из 2"));
    }

    void searchAndTitleFilters()
    {
        // A title filter takes effect at once, without the timer. Subject 3, whose INN begins with
        // 7701, drops out and three rows stay.
        list->setTitleFilter(QStringLiteral("INN"), like(QStringLiteral("29%")));
        QCOMPARE(list->TableSubject().recordCount(), 3);
        search(QStringLiteral("ром"));
        // Title filters come first and the search last. The search part begins with a space of its
        // own, hence the two spaces after AND. This text keeps the letters as typed, while the
        // readable one has them in capitals.
        QCOMPARE(list->filterText(), QStringLiteral("[INN] LIKE '29%' AND  [name] LIKE '%ром%'"));
        QCOMPARE(shownNames(list->TableSubject()), (QStringList{"ООО \"Ромашка\"", "ромашка-2"}));
        QCOMPARE(list->readableText(), QStringLiteral("[ИНН] содержит '29%' И  [Наименование субъекта] содержит '%РОМ%'"));
        // Clearing the search leaves the title filter in force.
        QSignalSpy applied(list, &SubjectsList::readableFilterChanged);
        // Clearing the field goes through the same timer as typing, so the effect has to be waited
        // for.
        list->searchEdit()->clear();
        QVERIFY(applied.wait(3000));
        QCOMPARE(list->filterText(), QStringLiteral("[INN] LIKE '29%'"));
        QCOMPARE(list->TableSubject().recordCount(), 3);
        list->clearTitleFilters();
        QCOMPARE(list->TableSubject().recordCount(), 4);
    }

    void searchOtherColumns_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rows");
        // Subjects 1 and 3 have category '1'.
        QTest::newRow("category key") << "Категория субъекта" << "1" << 2;
        QTest::newRow("category word is not stored") << "Категория субъекта" << "микро" << 0;
        QTest::newRow("INN part") << "ИНН" << "770" << 1;
        // An opening bracket could start a set of characters in a LIKE pattern. Without its
        // closing bracket it has to count as an ordinary character, so "[а" finds "ЗАО [Альфа".
        QTest::newRow("open bracket without close") << "Наименование субъекта" << "[а" << 1;
        // The apostrophe would end the quoted pattern early if it were passed on as it is. No name
        // contains it, so the right answer is zero rows from a filter that is still accepted.
        QTest::newRow("apostrophe") << "Наименование субъекта" << "д'а" << 0;
    }
    void searchOtherColumns()
    {
        QFETCH(QString, column);
        QFETCH(QString, text);
        QFETCH(int, rows);
        list->searchFieldBox()->setCurrentIndex(list->searchFieldBox()->findText(column));
        search(text);
        // Checked before the count because a rejected filter shows all four rows; the filter text
        // is printed to explain a failure.
        QVERIFY2(!list->filterRejected(), qPrintable(list->filterText()));
        QCOMPARE(list->TableSubject().recordCount(), rows);
    }

    void openBracketKeepsTheRestInTheReadableText()
    {
        search(QStringLiteral("[а"));
        QCOMPARE(list->readableText(), QStringLiteral(" [Наименование субъекта] содержит '%[А%'"));
    }

    void isEmptyTitleFilter()
    {
        ColumnFilter empty;
        // This operator needs no value, so only op is set.
        empty.first.op = kt::CfIsEmpty;
        list->setTitleFilter(QStringLiteral("OGRN"), empty);
        QCOMPARE(list->filterText(), QStringLiteral("[OGRN] =NULL"));
        // Subject 2 has NULL and subject 3 an empty string; both count as empty although the
        // filter text says =NULL.
        QCOMPARE(shownNames(list->TableSubject()), (QStringList{"ромашка-2", "ИП Лютиков"}));
        QCOMPARE(list->readableText(), QStringLiteral("[Регистрация|ОГРН] =NULL"));
    }

    void orTitleFilterInParentheses()
    {
        ColumnFilter f;
        f.first = {kt::CfEq, {2025}};
        f.relation = kt::CfOr;
        // The empty list is deliberate: the "is empty" condition compares with nothing.
        f.second = {kt::CfIsEmpty, {}};
        list->setTitleFilter(QStringLiteral("year"), f);
        list->setTitleFilter(QStringLiteral("category"), like(QStringLiteral("%1%")));
        // Year was set first, yet category stands first, so the order of the parts does not follow
        // the order of the calls. The parentheses have to be checked in the text, because these
        // rows would give the same result without them.
        QCOMPARE(list->filterText(), QStringLiteral("[category] LIKE '%1%' AND ([year] = '2025' OR [year]=NULL)"));
        // Year 2025 or empty leaves subjects 2 and 3; a category containing 1 leaves 1 and 3. Only
        // subject 3 meets both.
        QCOMPARE(shownNames(list->TableSubject()), (QStringList{"ИП Лютиков"}));
    }

    void rejectedFilterShowsEveryRow()
    {
        ColumnFilter f;
        // Text that is not a number compared with the numeric year: the table cannot evaluate
        // this, which is what gets the filter rejected.
        f.first = {kt::CfGt, {QStringLiteral("не число")}};
        list->setTitleFilter(QStringLiteral("year"), f);
        QVERIFY(list->filterRejected());
        QVERIFY(!list->TableSubject().filtered());
        QCOMPARE(list->TableSubject().recordCount(), 4);
        // The readable text is still built from the rejected filter, so the user sees which
        // condition was meant.
        QCOMPARE(list->readableText(), QStringLiteral("[Плановый год проверки] > 'НЕ ЧИСЛО'"));
        // The next good filter switches filtering on again.
        list->setTitleFilter(QStringLiteral("year"), like(QStringLiteral("2024")));
        QVERIFY(!list->filterRejected());
        QCOMPARE(list->TableSubject().recordCount(), 2);
    }

    void refreshKeepsRowAndTitleFilters()
    {
        list->setTitleFilter(QStringLiteral("INN"), like(QStringLiteral("29%")));
        search(QStringLiteral("ром"));
        const QString readable = list->readableText();
        // Makes subject 2 current. It is the second row under the filter, and refresh() has to
        // find it again by its key.
        QVERIFY(list->TableSubject().locate({QStringLiteral("id_subject")}, {2}));
        // The new subject's INN begins with 29, so it passes the title filter but not the search;
        // it shows up only if the search is left out after the refresh.
        exec(db, QStringLiteral("insert into data_subject (id_subject, name, INN) values (5, 'Новый', '2905')"));
        exec(db, QStringLiteral("insert into data_object (id_object, id_subject, vd) values (9, 2, false)"));
        QSignalSpy moved(list, &SubjectsList::positionChanged);
        list->refresh();
        MemTable &t = list->TableSubject();
        QCOMPARE(t.value(QStringLiteral("id_subject")).toInt(), 2);
        // The count was 0 before the insert above, so 1 proves that the counts are read again
        // along with the rows.
        QCOMPARE(t.value(QStringLiteral("obj_count1")).toInt(), 1);
        // Title filter only: the search text stays in its field but is not applied.
        QCOMPARE(list->filterText(), QStringLiteral("[INN] LIKE '29%'"));
        // Subjects 1, 2, 4 and the new 5 match the INN filter; with the search still applied there
        // would be two.
        QCOMPARE(t.recordCount(), 4);
        QCOMPARE(list->searchEdit()->text(), QStringLiteral("ром"));
        QCOMPARE(list->readableText(), readable);
        QCOMPARE(moved.last().first().toString(), QStringLiteral("2 из 4"));
    }

    void refreshRefusedWhileRunning()
    {
        // The list asks this callback whether a calculation is running, so the test needs no real
        // one.
        list->isRunning = [] { return true; };
        exec(db, QStringLiteral("insert into data_subject (id_subject, name) values (5, 'Новый')"));
        QStringList texts;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&texts] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        // Must be started before refresh(), which does not return until its message box is closed.
        closer.start(5);
        list->refresh();
        QCOMPARE(texts, QStringList{QStringLiteral("Расчет запущен!")});
        // Still four although the database now has five subjects: the refusal comes before
        // anything is read.
        QCOMPARE(list->TableSubject().recordCount(), 4);
    }

    void enterPostsAndDoubleClickAsksForObjects()
    {
        MemTable &t = list->TableSubject();
        QVERIFY(t.locate({QStringLiteral("id_subject")}, {3}));
        // recNo() counts from one and the model from zero. The two orders agree here because the
        // grid is not sorted; a sorted grid needs gridRow(), as in okvedButtonInTheCell(). Column
        // 4 is INN.
        const QModelIndex cell = list->model()->index(t.recNo() - 1, 4);
        QVERIFY(list->model()->setData(cell, QStringLiteral("1234567890"), Qt::EditRole));
        QVERIFY(t.isEditing());
        list->grid()->setFocus();
        QTest::keyClick(list->grid(), Qt::Key_Return);
        QVERIFY(!t.isEditing());
        // Asked of the database directly, because the table would show the typed value whether or
        // not it had been written.
        QCOMPARE(scalar(db, QStringLiteral("select INN from data_subject where id_subject = 3")).toString(),
                 QStringLiteral("1234567890"));

        QSignalSpy objects(page.get(), &SubjectsPage::objectsRequested);
        const QRect r = list->grid()->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->grid()->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(list->grid()->viewport(), Qt::LeftButton, {}, r.center());
        // The click and the double click together make exactly one request.
        QCOMPARE(objects.count(), 1);
    }

    void changedMeanwhileIsRefusedInTheGrid()
    {
        // Another program changes subject 3's INN after the list read it:
        // this one's typed INN is refused with the message, the row stays in
        // edit and nothing is written; after Esc and "Обновить" the other's
        // value shows and the change goes through.
        QSqlDatabase other = home->db(QStringLiteral("other"));
        // Goes through a second connection, so the list's table learns nothing of the change and
        // still holds the INN it read earlier.
        exec(other, QStringLiteral("update data_subject set INN = '7701999999' where id_subject = 3"));
        MemTable &t = list->TableSubject();
        QVERIFY(t.locate({QStringLiteral("id_subject")}, {3}));
        const QModelIndex cell = list->model()->index(t.recNo() - 1, 4);
        QVERIFY(list->model()->setData(cell, QStringLiteral("1234567890"), Qt::EditRole));
        Answerer boxes;
        list->grid()->setFocus();
        QTest::keyClick(list->grid(), Qt::Key_Return);
        // Polls until the text has been noted. The exact comparison also makes sure that the
        // refusal is shown once.
        QTRY_COMPARE(boxes.texts, QStringList{rowChangedText()});
        QVERIFY(t.isEditing());
        QCOMPARE(scalar(db, QStringLiteral("select INN from data_subject where id_subject = 3")).toString(),
                 QStringLiteral("7701999999"));
        // Leaves the edit state and drops the typed INN, so that the refresh starts from a row
        // that is not being edited.
        t.cancel();
        list->refresh();
        QVERIFY(t.locate({QStringLiteral("id_subject")}, {3}));
        QCOMPARE(t.value(QStringLiteral("INN")).toString(), QStringLiteral("7701999999"));
        // The index is worked out anew, as the rows were read again by the refresh and the old one
        // may no longer fit.
        QVERIFY(list->model()->setData(list->model()->index(t.recNo() - 1, 4), QStringLiteral("1234567890"), Qt::EditRole));
        QTest::keyClick(list->grid(), Qt::Key_Return);
        QVERIFY(!t.isEditing());
        QCOMPARE(scalar(other, QStringLiteral("select INN from data_subject where id_subject = 3")).toString(),
                 QStringLiteral("1234567890"));
        // Still the one box from the first attempt: the second post matched the value just read
        // and went through without a message.
        QCOMPARE(boxes.texts.size(), 1);
    }

    void filterRowTyped_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("readable");
        QTest::addColumn<int>("rows");
        // Bare text means different things by column: for INN it becomes "contains", while 2025
        // typed for the year below becomes "equals".
        QTest::newRow("contains") << "INN" << "29" << "[INN] LIKE '%29%'" << "[ИНН] содержит '%29%'" << 3;
        QTest::newRow("is empty") << "OGRN" << "пусто" << "[OGRN] =NULL" << "[Регистрация|ОГРН] =NULL" << 2;
        // Subject 2 has year 2025 and subject 3 has none. The word "or" joins the two conditions
        // and puts parentheses round them, so a search added with AND applies to both.
        QTest::newRow("or") << "year" << "2025 or пусто" << "([year] = '2025' OR [year]=NULL)"
                            << "([Плановый год проверки] = '2025' ИЛИ [Плановый год проверки]=NULL)" << 2;
        // The user types the word shown in the grid, and the filter has to carry the stored key
        // '1'. This differs from the search field, where the word finds nothing.
        QTest::newRow("pick list key") << "category" << "= микропредприятие" << "[category] = '1'"
                                       << "[Категория субъекта] = '1'" << 2;
    }
    void filterRowTyped()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, readable);
        QFETCH(int, rows);
        auto *grid = qobject_cast<Grid *>(list->grid());
        QVERIFY(grid);
        // Looked up by field name, so the test does not depend on the order of the columns.
        FilterEdit *edit = grid->gridHeader()->filterEdit(grid->gridModel()->columnOfField(field));
        QVERIFY(edit && edit->isVisible());
        QSignalSpy applied(list, &SubjectsList::readableFilterChanged);
        edit->setFocus();
        test::typeText(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        // Enter in the filter row applies the filter before keyClick() returns, and just once;
        // there is no half-second wait as in the search field.
        QCOMPARE(applied.count(), 1);
        QCOMPARE(list->filterText(), filter);
        QCOMPARE(list->readableText(), readable);
        QCOMPARE(list->TableSubject().recordCount(), rows);
        // The grid has its own model over the table, so its row count is checked separately from
        // the table's.
        QCOMPARE(grid->gridModel()->rowCount(), rows);
        // With a search the title filter stays and both hold.
        search(QStringLiteral("ром"));
        QVERIFY(list->filterText().startsWith(filter + QStringLiteral(" AND  [name] LIKE")));
        grid->grab().save(QStringLiteral("/tmp/subjects_grid_%1.png").arg(field));
    }

    void sortingByATitleKeepsTheCurrentSubject()
    {
        auto *grid = qobject_cast<Grid *>(list->grid());
        QVERIFY(grid);
        MemTable &t = list->TableSubject();
        QVERIFY(t.locate({QStringLiteral("id_subject")}, {3}));
        // Sorts the grid's view only. The table keeps its order and its current record, so from
        // here on grid rows and table rows no longer match.
        grid->gridModel()->sort(0, Qt::AscendingOrder);
        QCOMPARE(grid->gridModel()->cellText(0, 0), QStringLiteral("ЗАО [Альфа"));
        QCOMPARE(t.value(QStringLiteral("id_subject")).toInt(), 3);
        // currentSourceRow() is the row in the table's order, counted from zero, not the place in
        // the sorted grid.
        QCOMPARE(grid->currentSourceRow(), t.recNo() - 1);
        // Clicking another row makes it the current subject.
        const QRect r = grid->visualRect(grid->model()->index(0, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
        // The top row of the sorted grid is subject 4, the last one in the table. Taking the grid
        // row as a table row would have given subject 1.
        QCOMPARE(t.value(QStringLiteral("id_subject")).toInt(), 4);
    }

    void okvedPicker_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("cancel") << false;
    }
    void okvedPicker()
    {
        QFETCH(bool, ok);
        TForm5 okved(db);
        list->okvedPicker = &okved;
        MemTable &t = list->TableSubject();
        QVERIFY(t.locate({QStringLiteral("id_subject")}, {2}));
        // pickOkved() blocks while the dialog is open, so the choice is queued beforehand and runs
        // once the dialog's event loop starts.
        QTimer::singleShot(0, &okved, [&okved, ok] {
            okved.locate(QStringLiteral("47.11"));
            if (ok)
                okved.accept();
            else
                okved.reject();
        });
        list->pickOkved();
        if (ok) {
            // The row is in edit state with the code, not yet written.
            QVERIFY(t.isEditing());
            QCOMPARE(t.value(QStringLiteral("OKVED")).toString(), QStringLiteral("47.11"));
            QVERIFY(scalar(db, QStringLiteral("select OKVED from data_subject where id_subject = 2")).isNull());
            t.post();
            QCOMPARE(scalar(db, QStringLiteral("select OKVED from data_subject where id_subject = 2")).toString(),
                     QStringLiteral("47.11"));
        } else {
            QVERIFY(!t.isEditing());
            // Cancelling must not put the row into edit state either, or a later post would write
            // a row nobody changed.
            QVERIFY(t.value(QStringLiteral("OKVED")).isNull());
        }
    }

    void okvedButtonInTheCell()
    {
        TForm5 okved(db);
        list->okvedPicker = &okved;
        MemTable &t = list->TableSubject();
        QVERIFY(t.locate({QStringLiteral("id_subject")}, {4}));
        auto *grid = qobject_cast<Grid *>(list->grid());
        const int col = grid->gridModel()->columnOfField(QStringLiteral("OKVED"));
        // gridRow() turns the table's row into the grid's, which stays right when the grid is
        // sorted.
        const QModelIndex cell = grid->model()->index(grid->gridModel()->gridRow(t.recNo() - 1), col);
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        // The button exists only while the cell editor is open, so it is looked up after edit()
        // and by its object name.
        auto *pick = grid->viewport()->findChild<QToolButton *>(QStringLiteral("pick"));
        QVERIFY(pick);
        QTimer::singleShot(0, &okved, [&okved] {
            okved.locate(QStringLiteral("56.10"));
            okved.accept();
        });
        QTest::mouseClick(pick, Qt::LeftButton);
        QVERIFY(t.isEditing());
        QCOMPARE(t.value(QStringLiteral("OKVED")).toString(), QStringLiteral("56.10"));
        // The editor is removed through a deferred delete, which waits for the event loop. Sending
        // those events now lets the next check see that the button is really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!grid->viewport()->findChild<QToolButton *>(QStringLiteral("pick")));
        QCOMPARE(cell.data().toString(), QStringLiteral("56.10"));
        // Enter posts the row.
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Return);
        QVERIFY(!t.isEditing());
        QCOMPARE(scalar(db, QStringLiteral("select OKVED from data_subject where id_subject = 4")).toString(),
                 QStringLiteral("56.10"));
    }

    void typesPickerPosts_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("cancel") << false;
    }
    void typesPickerPosts()
    {
        QFETCH(bool, ok);
        QString shownWith;
        // The string goes both ways: it comes in with the row's current types and goes out with
        // the chosen ones. The return value says whether the choice counts.
        list->typesPicker = [&shownWith, ok](QWidget *, QString &types) {
            shownWith = types;
            if (ok)
                types = QStringLiteral("Общепит,Торговля,");
            return ok;
        };
        // Written straight to the database, so the refresh is needed before the table knows the
        // value that the picker should start with.
        exec(db, QStringLiteral("update data_subject set id_type = 'Общепит,' where id_subject = 3"));
        list->refresh();
        MemTable &t = list->TableSubject();
        QVERIFY(t.locate({QStringLiteral("id_subject")}, {3}));
        list->pickTypes();
        QCOMPARE(shownWith, QStringLiteral("Общепит,"));
        // Unlike the OKVED picker, which leaves the row in edit state, this one posts by itself.
        QVERIFY(!t.isEditing());
        QCOMPARE(scalar(db, QStringLiteral("select id_type from data_subject where id_subject = 3")).toString(),
                 ok ? QStringLiteral("Общепит,Торговля,") : QStringLiteral("Общепит,"));
    }

    void ctrlDeleteAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void ctrlDeleteAsksFirst()
    {
        QFETCH(bool, yes);
        Answerer boxes;
        // Chosen before the key press, because the question is asked and answered inside
        // keyClick().
        boxes.answer = yes ? QMessageBox::Yes : QMessageBox::No;
        QVERIFY(list->TableSubject().locate({QStringLiteral("id_subject")}, {1}));
        list->grid()->setFocus();
        QTest::keyClick(list->grid(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Удалить запись?")});
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_subject")).toInt(), yes ? 3 : 4);
        // A "yes" takes the subject's three objects along with it; a "no" leaves both tables as
        // they were.
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_object where id_subject = 1")).toInt(), yes ? 0 : 3);
        QCOMPARE(list->TableSubject().recordCount(), yes ? 3 : 4);
    }

    void deletingARowRunsTheCascade()
    {
        MemTable &t = list->TableSubject();
        QVERIFY(t.locate({QStringLiteral("id_subject")}, {1}));
        // Called on the table directly, so no question is asked: the confirmation belongs to
        // Ctrl+Delete in the grid, while the objects go with the subject either way.
        t.remove();
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_object where id_subject = 1")).toInt(), 0);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from data_subject")).toInt(), 3);
    }
};

// Starts the application object that the widgets need and runs the test slots. The include after
// it brings in the meta-object code, necessary because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestSubjectsList)
#include "test_subjects_list.moc"
