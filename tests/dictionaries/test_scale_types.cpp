// The scale window and the subject types list on a temporary register.

#include "data/Db.h"
#include "grid/Grid.h"
#include "risk/RiskEngine.h"
#include "risk/ui/Scale.h"
#include "risk/ui/TypeList.h"
#include "tests/dictionaries/ModalHelper.h"
#include "tests/support/TestHome.h"

#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QtTest>

using kt::test::answerMessageBox;
using kt::test::whenBox;

namespace {

// Drives the scale window and the types list through their real editors, buttons and message
// boxes, then reads the tables back with SQL to see what was stored. Each test builds its own
// temporary home, and most empty the table first so that row positions and ids are known. Boxes
// and modal windows block the code that opens them, so a helper or timer that answers them is
// armed before the action. The shared helpers turn rows into "name=border" texts and type into
// grid cells as a user would.
QStringList scaleRows(const QSqlDatabase &db, const QString &sql)
{
    QStringList out;
    QSqlQuery q = kt::exec(db, sql);
    while (q.next())
        out << q.value(0).toString() + QLatin1Char('=') + QString::number(q.value(1).toDouble());
    return out;
}

// Types the text into the cell's editor and leaves with the key.
void typeIntoCell(QTableView *grid, const QModelIndex &i, const QString &text, Qt::Key leave = Qt::Key_Return)
{
    grid->setCurrentIndex(i);
    // Moving to the cell may already have opened its editor; edit() is called only when none is
    // there.
    if (!grid->indexWidget(i))
        grid->edit(i);
    QLineEdit *ed = qobject_cast<QLineEdit *>(grid->indexWidget(i));
    // A failed check returns from this helper only; the calling test goes on to its next line.
    QVERIFY(ed);
    // Selecting the old content first makes the typed text replace it instead of being added to
    // it.
    ed->selectAll();
    kt::test::typeText(ed, text);
    QTest::keyClick(ed, leave);
    QCoreApplication::processEvents();  // the editor commits through a queued call
}

// Fills the next input box and confirms it.
std::shared_ptr<kt::test::SeenBox> answerInput(const QString &text)
{
    // Call this before the action that opens the dialog; the returned record's seen flag tells
    // whether the dialog really came up.
    return whenBox<QInputDialog>([text](QInputDialog *d) {
        d->setTextValue(text);
        d->accept();
    });
}

} // namespace

class TestScaleTypes : public QObject {
    Q_OBJECT

private slots:
    void scaleFields();
    void scaleEditing();
    void scaleDuplicateRows();
    void scaleExecuteBelowHost();

    void typesAdd();
    void typesDelete();
    void typesPicker_data();
    void typesPicker();
    void typesClickElsewhere();
};

// Checks the coefficient field and the three limits of a fresh window, then how the field's text
// is read as a number.
void TestScaleTypes::scaleFields()
{
    kt::test::TestHome home;
    TForm6 f(home.db());
    f.show();
    QCOMPARE(f.KScaleText(), QStringLiteral("0,0000010"));
    QCOMPARE(f.KScale(), std::optional<double>(0.000001));
    QCOMPARE(f.limit1(), 0.1);
    QCOMPARE(f.limit2(), 0.01);
    QCOMPARE(f.limit3(), 0.0001);
    // The limits lie outside what the user sees.
    auto *limits = f.findChild<QWidget *>(QStringLiteral("LegacyLimits"));
    QVERIFY(limits);
    // The limits widget exists as a child but sits outside the window's rectangle, so a layout
    // change that moves it into view fails here.
    QVERIFY(!f.rect().intersects(limits->geometry()));

    // Typed with a point or with a comma; no number gives no value.
    f.kScaleEdit()->setText(QStringLiteral("0.5"));
    QCOMPARE(f.KScale(), std::optional<double>(0.5));
    // The blank is taken as a thousands separator and the comma as the decimal mark, giving
    // 1000.25.
    f.kScaleEdit()->setText(QStringLiteral("1 000,25"));
    QCOMPARE(f.KScale(), std::optional<double>(1000.25));
    f.kScaleEdit()->setText(QStringLiteral("abc"));
    QVERIFY(!f.KScale());
    // The two readers differ on text that is no number: KScale returns an empty optional,
    // KScaleValue throws DbError.
    QVERIFY_THROWS_EXCEPTION(kt::DbError, f.KScaleValue());
    f.kScaleEdit()->setText(QString());
    QVERIFY(!f.KScale());
    // A new window (a new program start) begins at the default again.
    TForm6 g(home.db());
    QCOMPARE(g.KScale(), std::optional<double>(0.000001));
}

// Follows one table through typing, reading by the risk calculation, a refused value, an abandoned
// row and a deletion. The steps build on each other, so their order and the row positions matter.
void TestScaleTypes::scaleEditing()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    kt::exec(db, QStringLiteral("delete from Scale"));
    TForm6 f(db);
    f.show();
    // Ten classes typed in: label and border per row.
    for (int k = 1; k <= 10; ++k) {
        f.insertRow();
        // The new row is the last one, so its index is the row count less one.
        const int r = f.rowCount() - 1;
        typeIntoCell(f.grid(), f.grid()->model()->index(r, TForm6::ColName), QString::number(k), Qt::Key_Tab);
        // QString::number keeps six significant digits, so 1/3 is typed as 0,333333; the later
        // check for "3=0.333333" relies on that.
        typeIntoCell(f.grid(), f.grid()->model()->index(r, TForm6::ColBorder), QString::number(1.0 / k).replace('.', ','));
    }
    QCOMPARE(kt::scalar(db, QStringLiteral("select count(*) from Scale")).toInt(), 10);
    // The calculations' order: labels as text, so 10 is class 2.
    const QStringList ordered = scaleRows(db, QStringLiteral("select * from Scale order by name"));
    QCOMPARE(ordered.value(0), QStringLiteral("1=1"));
    QCOMPARE(ordered.value(1), QStringLiteral("10=0.1"));
    QCOMPARE(ordered.value(2), QStringLiteral("2=0.5"));
    const std::vector<double> borders = kt::risk::loadScale(db);
    QCOMPARE(borders.size(), size_t(10));
    // In text order the borders run 1, 0.1, 0.5 and so on. 0.15 is below 1 but above 0.1, the
    // second border, hence class 2. Ordered by number, the first border below it would be 1/7,
    // about 0.143, giving class 7.
    QCOMPARE(kt::risk::ClassByScale(borders, 0.15), 2);  // above the border of label 10
    // The window shows table order, the border with seven decimals.
    QCOMPARE(f.grid()->model()->index(9, TForm6::ColName).data().toString(), QStringLiteral("10"));
    // Row 1 holds label 2 with border 1/2, shown as 0,5000000.
    const QModelIndex b = f.grid()->model()->index(1, TForm6::ColBorder);
    QCOMPARE(static_cast<QStyledItemDelegate *>(f.grid()->itemDelegate())->displayText(b.data(), QLocale()), QStringLiteral("0,5000000"));
    QVERIFY(f.grid()->model()->index(0, TForm6::ColName).data(Qt::FontRole).value<QFont>().bold());

    // A border that is no number: a message, nothing written.
    auto box = answerMessageBox(QMessageBox::Ok);
    typeIntoCell(f.grid(), f.grid()->model()->index(2, TForm6::ColBorder), QStringLiteral("треть"));
    QTRY_VERIFY(box->seen);
    // Label 3 still has the border typed in the loop, so the refused text did not reach the table.
    QCOMPARE(scaleRows(db, QStringLiteral("select name, border from Scale where name = '3'")), QStringList{"3=0.333333"});

    // A new row left untouched disappears; delete asks first.
    f.insertRow();
    QCOMPARE(f.rowCount(), 11);
    // Leaving the new row is what drops it. The current cell also ends on row 0, label 1, which is
    // the row deleteRow then removes.
    f.grid()->setCurrentIndex(f.grid()->model()->index(0, 0));
    QTRY_COMPARE(f.rowCount(), 10);
    auto ok = answerMessageBox(QMessageBox::Ok);
    f.deleteRow();
    QVERIFY(ok->seen);
    QCOMPARE(ok->text, QStringLiteral("Удалить запись?"));
    QCOMPARE(kt::scalar(db, QStringLiteral("select count(*) from Scale where name = '1'")).toInt(), 0);
    QCOMPARE(f.rowCount(), 9);
}

// Edits and deletes rows that SQL values alone cannot tell apart, and one row made only of NULLs.
void TestScaleTypes::scaleDuplicateRows()
{
    // The scale has no key: of two equal rows an edit changes one.
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    kt::exec(db, QStringLiteral("delete from Scale"));
    for (int i = 0; i < 2; ++i)
        kt::exec(db, QStringLiteral("insert into Scale (name, border) values ('2', 0.5)"));
    kt::exec(db, QStringLiteral("insert into Scale (name, border) values (null, null)"));
    TForm6 f(db);
    f.show();
    typeIntoCell(f.grid(), f.grid()->model()->index(1, TForm6::ColBorder), QStringLiteral("0,25"));
    // Row 1 went from 0.5 to 0.25 while its twin kept 0.5; an update matched by name and border
    // would have changed both.
    QCOMPARE(scaleRows(db, QStringLiteral("select name, border from Scale order by border")),
             QStringList({"=0", "2=0.25", "2=0.5"}));
    // The row to find has NULL in both columns, and a plain "= NULL" condition in SQL matches no
    // row, so the edit must reach it some other way.
    typeIntoCell(f.grid(), f.grid()->model()->index(2, TForm6::ColName), QStringLiteral("5"));
    QCOMPARE(scaleRows(db, QStringLiteral("select name, border from Scale where name = '5'")), QStringList{"5=0"});
    auto ok = answerMessageBox(QMessageBox::Ok);
    f.grid()->setCurrentIndex(f.grid()->model()->index(0, 0));
    f.deleteRow();
    // Row 0 is the twin that kept 0.5; the edited 0.25 row and the relabelled one stay.
    QCOMPARE(scaleRows(db, QStringLiteral("select name, border from Scale order by border")),
             QStringList({"5=0", "2=0.25"}));
}

// Opens the window modally against a button at a known place and checks where its frame lands.
void TestScaleTypes::scaleExecuteBelowHost()
{
    kt::test::TestHome home;
    QWidget main;
    main.setGeometry(100, 100, 400, 300);
    auto *button = new QPushButton(QStringLiteral("Шкала"), &main);
    button->setGeometry(20, 30, 80, 24);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    TForm6 f(home.db());
    QRect seen;
    // Execute returns only after the window closes, so the position is taken and the window
    // rejected from this timer.
    QTimer::singleShot(50, &f, [&] {
        seen = f.frameGeometry();
        f.reject();
    });
    QCOMPARE(f.Execute(button), int(QDialog::Rejected));
    const QPoint hostTopLeft = button->mapToGlobal(QPoint(0, 0));
    QCOMPARE(seen.left(), hostTopLeft.x());
    QCOMPARE(seen.top(), hostTopLeft.y() + button->height() + 1);
}

// Adds types through the input box one after another. The counts at the end depend on the earlier
// additions having taken ids 1 and 2.
void TestScaleTypes::typesAdd()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    kt::exec(db, QStringLiteral("delete from dict_type"));
    TsysList t(db);
    QCOMPARE(t.count(), 0);
    t.show();

    // The first type of an empty table gets id 1; the name goes in as typed.
    auto in = answerInput(QStringLiteral("ООО 'Рога'; drop table dict_type"));
    t.addType();
    QVERIFY(in->seen);
    QCOMPARE(in->title, QStringLiteral("Добавить"));
    // The name is looked up through a bound parameter, so its quotes and the SQL words inside it
    // are compared as plain text.
    QCOMPARE(kt::scalar(db, QStringLiteral("select id_type from dict_type where name = ?"),
                        {QStringLiteral("ООО 'Рога'; drop table dict_type")}).toInt(), 1);
    QCOMPARE(t.count(), 1);  // reloaded
    // An empty name is a type with an empty name (not NULL), id max + 1.
    in = answerInput(QString());
    t.addType();
    QVERIFY(in->seen);
    QCOMPARE(kt::scalar(db, QStringLiteral("select count(*) from dict_type where id_type = 2 and name = ''")).toInt(), 1);
    // Cancelled: nothing.
    auto cancel = whenBox<QInputDialog>([](QInputDialog *d) { d->reject(); });
    t.addType();
    QVERIFY(cancel->seen);
    // Longer than the column: a clear message, nothing inserted.
    in = answerInput(QString(51, QChar(u'Я')));
    auto warn = answerMessageBox(QMessageBox::Ok);
    t.addType();
    QTRY_VERIFY(warn->seen);
    // Still the two rows added first; neither the cancelled box nor the long name left one.
    QCOMPARE(kt::scalar(db, QStringLiteral("select count(*) from dict_type")).toInt(), 2);
    QCOMPARE(t.count(), 2);
    QVERIFY(t.isVisible());  // the boxes did not close the list
}

// Goes through the question with nothing ticked, with "No" and with "Yes", on three types with ids
// 1 to 3.
void TestScaleTypes::typesDelete()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    kt::exec(db, QStringLiteral("delete from dict_type"));
    for (int i = 1; i <= 3; ++i)
        kt::exec(db, QStringLiteral("insert into dict_type (id_type, name) values (?, ?)"), {i, QStringLiteral("Тип %1").arg(i)});
    TsysList t(db);
    t.show();
    // Nothing ticked: the question, no deletion.
    auto q = answerMessageBox(QMessageBox::Yes);
    t.deleteTicked();
    QVERIFY(q->seen);
    QCOMPARE(q->title, QStringLiteral("Внимание!"));
    QCOMPARE(q->text, QStringLiteral("Вы подтверждаете удаление?"));
    QCOMPARE(kt::scalar(db, QStringLiteral("select count(*) from dict_type")).toInt(), 3);
    // A click on the name ticks (and bolds) it; "No" keeps it.
    const QModelIndex name3 = t.grid()->model()->index(2, TsysList::ColName);
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the grid
    // itself.
    QTest::mouseClick(t.grid()->viewport(), Qt::LeftButton, {}, t.grid()->visualRect(name3).center());
    QVERIFY(t.isTicked(2));
    QVERIFY(static_cast<TsysListNameDelegate *>(t.grid()->itemDelegateForColumn(TsysList::ColName))->fontOf(name3).bold());
    // Row 2 is already ticked by the click, so rows 0 and 2, ids 1 and 3, are now marked.
    t.setTicked(0, true);
    auto no = answerMessageBox(QMessageBox::No);
    t.deleteTicked();
    QVERIFY(no->seen);
    QCOMPARE(kt::scalar(db, QStringLiteral("select count(*) from dict_type")).toInt(), 3);
    // No new ticks are set: the refusal must have kept both for this second call to delete them.
    auto yes = answerMessageBox(QMessageBox::Yes);
    t.deleteTicked();
    QVERIFY(yes->seen);
    QCOMPARE(kt::scalar(db, QStringLiteral("select group_concat(id_type) from dict_type")).toString(), QStringLiteral("2"));
    QCOMPARE(t.count(), 1);
    // Row 0 was ticked before, but after the reload it shows type 2, so an old tick must not carry
    // over by position.
    QVERIFY(!t.isTicked(0));
}

// An item counts only if a comma follows it, and it ticks the first matching name, ignoring case:
// "ИП," ticks "ип Иванов" and leaves "ИП Петров" alone. In "ООО,ИП" the second item has no comma
// and is dropped.
void TestScaleTypes::typesPicker_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("ticked");
    QTest::newRow("ИП, any case, first only") << "ИП," << "ип Иванов,";
    QTest::newRow("two items") << "ооо,ИП Петров," << "ООО Ромашка,ИП Петров,";
    QTest::newRow("text after the last comma ignored") << "ООО,ИП" << "ООО Ромашка,";
    QTest::newRow("no comma") << "ИП" << "";
    QTest::newRow("unknown item") << "ЗАО," << "";
    QTest::newRow("empty items") << ",," << "";
}

// Runs one data row through the modal picker and reads the ticks while the window is still open.
void TestScaleTypes::typesPicker()
{
    QFETCH(QString, list);
    QFETCH(QString, ticked);
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    kt::exec(db, QStringLiteral("delete from dict_type"));
    const QStringList names{"ООО Ромашка", "ип Иванов", "ИП Петров"};
    // The insertion order decides which name is the first match, so "ип Иванов" has to come before
    // "ИП Петров".
    for (int i = 0; i < names.size(); ++i)
        kt::exec(db, QStringLiteral("insert into dict_type (id_type, name) values (?, ?)"), {i + 1, names[i]});
    QWidget main;
    auto *host = new QPushButton(QStringLiteral("Тип"), &main);
    main.show();
    TsysList t(db);
    t.setTicked(2, true);  // left over from an earlier use: Execute unticks first
    QString seen;
    bool okShown = false;
    QTimer::singleShot(50, &t, [&] {
        seen = t.checkedList();
        okShown = t.okButton()->isVisible() && !t.addButton()->isVisible();
        t.okButton()->click();
    });
    QCOMPARE(t.Execute(host, list), int(QDialog::Accepted));
    QCOMPARE(seen, ticked);
    QVERIFY(okShown);
}

// Opens the list for maintenance and checks that activating another window closes it as rejected.
void TestScaleTypes::typesClickElsewhere()
{
    kt::test::TestHome home;
    QSqlDatabase db = home.db();
    QWidget main;
    main.setGeometry(50, 50, 500, 400);
    auto *host = new QPushButton(QStringLiteral("Типы"), &main);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    TsysList t(db);
    bool maintenance = false;
    QTimer::singleShot(100, &t, [&] {
        maintenance = t.addButton()->isVisible() && t.deleteButton()->isVisible() && !t.okButton()->isVisible();
        // The user clicks the main window.
        main.activateWindow();
        // activateWindow only asks the window system; this call also switches the active window
        // inside Qt, so the test does not depend on the platform granting the request.
        QApplication::setActiveWindow(&main);
    });
    // 99 differs from Rejected, so a list that stays open fails the comparison below instead of
    // blocking the run.
    QTimer::singleShot(3000, &t, [&] { t.done(99); });  // only if it failed to close
    QCOMPARE(t.Edit(host), int(QDialog::Rejected));
    QVERIFY(maintenance);
    // After Edit the buttons are back in their picker state. The list itself is hidden by now, so
    // isVisible would be false for both; isVisibleTo asks about the button relative to its window.
    QVERIFY(t.okButton()->isVisibleTo(&t));
    QVERIFY(!t.addButton()->isVisibleTo(&t));
}

QTEST_MAIN(TestScaleTypes)
#include "test_scale_types.moc"
