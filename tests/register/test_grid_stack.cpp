// Every grid behaves alike, whatever it shows: the subjects list and the
// violations grid of the objects tab in the main window, and the law
// articles dictionary. After a title sort "next" follows the shown order and
// the record number says so; Enter in a cell editor posts the row once; Esc
// brings the loaded value back; closing the window posts a pending edit; a
// post the database refuses keeps the row in edit and shows the message.
#include "app/MainUnit.h"
#include "app/ObjectsTab.h"
#include "app/Startup.h"
#include "data/Db.h"
#include "data/Home.h"
#include "register/SubjectsColumns.h"
#include "dictionaries/Dict_Article_of_Law.h"
#include "grid/Grid.h"
#include "grid/MemTableSource.h"
#include "tests/register/TypeText.h"
#include "tests/support/BoxCloser.h"
#include "tests/support/TestHome.h"

#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QLineEdit>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

using namespace kt;

namespace {

enum Kind { Subjects, Violations, Articles };

// One grid of the program in its window, with what the cases need to know
// about it.
struct Stack {
    std::unique_ptr<test::TestHome> home;
    QSqlDatabase db;
    std::unique_ptr<TForm2> main;
    std::unique_ptr<TForm4> articles;
    QWidget *window = nullptr;
    Grid *grid = nullptr;
    MemTable *table = nullptr;
    int sortColumn = 0;   // a text column sorted by a title click
    int editColumn = 0;   // the cell the cases type into
    QString typed;        // a value the database takes
    QString refused;      // a value a trigger of the fixture refuses
    QString refusal;      // the trigger's message
    std::function<void()> next;             // the window's "next"
    std::function<QString()> position;      // the record number it shows
    std::function<QVariant()> stored;       // the edited row's value in the register
    std::function<QVariant()> rowKey;       // the key of the grid's current row
    std::shared_ptr<int> posts = std::make_shared<int>(0);

    void countPosts()
    {
        auto before = table->afterPost;
        auto n = posts;
        table->afterPost = [before, n](MemTable &t) {
            ++*n;
            if (before)
                before(t);
        };
    }
};

QToolButton *navButton(QToolBar *bar, const char *name)
{
    for (QAction *a : bar->actions())
        if (a->objectName() == QLatin1String(name))
            return qobject_cast<QToolButton *>(bar->widgetForAction(a));
    return nullptr;
}

void fillRegister(const QSqlDatabase &db)
{
    exec(db, QStringLiteral("insert into data_subject (id_subject, name, INN, obj_count) values "
                            "(1, 'Бета', '2901000001', 1), (2, 'Альфа', '2901000002', 0), (3, 'Гамма', '2901000003', 0)"));
    exec(db, QStringLiteral("insert into data_object (id_object, id_subject, name, code_ter, vd, soc) values "
                            "(10, 2, 'Магазин', 29, 0, 0)"));
    exec(db, QStringLiteral("insert into dict_join (id_ved_class, id_object, id_type_law, id_vd) values (1, 10, 1, 100)"));
    exec(db, QStringLiteral("insert into data_statistic_voilations (id_object, id_article_of_law, id_ved_class, id_type_law, "
                            "number_of_voilations, chk, id_vd) select 10, id_article_of_law, 1, 1, 0, 0, 100 "
                            "from dict_article_of_law where id_type_law = 1"));
    // What the database refuses, as a constraint would.
    exec(db, QStringLiteral("create trigger refuse_subject before update on data_subject when new.name = 'Запрет' "
                            "begin select raise(abort, 'Наименование запрещено'); end"));
    exec(db, QStringLiteral("create trigger refuse_count before update on data_statistic_voilations "
                            "when new.number_of_voilations = 999 begin select raise(abort, 'Нарушений слишком много'); end"));
    exec(db, QStringLiteral("create trigger refuse_article before insert on dict_article_of_law when new.short_name = 'Запрет' "
                            "begin select raise(abort, 'Статья запрещена'); end"));
}

std::unique_ptr<Stack> makeStack(int kind)
{
    auto s = std::make_unique<Stack>();
    s->home = std::make_unique<test::TestHome>();
    s->db = s->home->db(QStringLiteral("check"));
    fillRegister(s->db);
    Stack *p = s.get();
    if (kind == Articles) {
        s->articles = std::make_unique<TForm4>(s->db);
        TForm4 *f = s->articles.get();
        f->show();
        s->window = f;
        s->grid = f->grid();
        s->table = &f->rows();
        s->sortColumn = TForm4::ColShort;
        s->editColumn = TForm4::ColShort;
        s->typed = QStringLiteral("ст. 100");
        s->refused = QStringLiteral("Запрет");
        s->refusal = QStringLiteral("Статья запрещена");
        s->next = [f] { f->grid()->moveCurrent(Grid::Next); };
        s->position = [f] { return f->findChild<QStatusBar *>()->currentMessage(); };
        // the dictionary edits only a new row: the cases start one
        s->stored = [p] {
            return scalar(p->db, QStringLiteral("select short_name from dict_article_of_law where short_name like 'ст. 100%'"));
        };
        s->rowKey = [p] { return p->table->value(QStringLiteral("short_name")); };
    } else {
        app::StartupResult r = app::start({}, false);
        if (!r.mainWindow)
            return nullptr;
        s->main.reset(r.mainWindow);
        TForm2 *w = s->main.get();
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            return nullptr;
        s->window = w;
        if (!QTest::qWaitFor([w] { return w->TableSubject.isOpen(); }, 10000))
            return nullptr;
        if (kind == Subjects) {
            s->grid = static_cast<Grid *>(w->subjectsGrid);
            s->table = &w->TableSubject;
            s->sortColumn = s->grid->gridModel()->columnOfField(QStringLiteral("name"));
            s->editColumn = s->sortColumn;
            s->typed = QStringLiteral("Дельта");
            s->refused = QStringLiteral("Запрет");
            s->refusal = QStringLiteral("Наименование запрещено");
            s->next = [w] { w->subjectsNavigator->button(2)->click(); };
            s->position = [w] { return w->panel(1)->text(); };
            s->rowKey = [p] { return p->table->value(QStringLiteral("id_subject")); };
        } else {
            w->TableSubject.locate({QStringLiteral("id_subject")}, {2});
            if (!w->requestTab(TForm2::TabObjects))
                return nullptr;
            reg::ViolationsPage *page = w->objectsTab()->violationsPage();
            s->grid = page->grid();
            s->table = &w->objects()->Table_statistic_voilations;
            if (s->table->recordCount() < 2)
                return nullptr;
            s->sortColumn = 0;
            s->editColumn = 1;
            s->typed = QStringLiteral("7");
            s->refused = QStringLiteral("999");
            s->refusal = QStringLiteral("Нарушений слишком много");
            QToolBar *nav = page->navigator();
            s->next = [nav] { navButton(nav, "navNext")->click(); };
            s->position = [p] { return p->grid->positionText(); };
            s->rowKey = [p] { return p->table->value(QStringLiteral("id_article_of_law")); };
        }
        const QString sql = kind == Subjects
                                ? QStringLiteral("select name from data_subject where id_subject = ?")
                                : QStringLiteral("select number_of_voilations from data_statistic_voilations "
                                                 "where id_vd = 100 and id_article_of_law = ?");
        s->stored = [p, sql] { return scalar(p->db, sql, {p->rowKey()}); };
    }
    s->countPosts();
    return s;
}

// The row the cases edit: the grid's current row (a new one in the
// dictionary, which edits only the rows it adds).
int editRow(Stack &s)
{
    if (s.articles)
        s.articles->insertRow();
    return s.grid->currentIndex().row();
}

// Opens the cell's editor and types; the editor stays open.
QLineEdit *typeInto(Stack &s, int row, const QString &text)
{
    const QModelIndex i = s.grid->model()->index(row, s.editColumn);
    s.grid->setCurrentIndex(i);
    s.grid->setFocus();
    s.grid->edit(i);
    QLineEdit *editor = nullptr;
    for (QLineEdit *e : s.grid->viewport()->findChildren<QLineEdit *>())
        if (e->isVisible())
            editor = e;
    if (editor) {
        editor->selectAll();
        test::typeText(editor, text);
    }
    return editor;
}

} // namespace

class TestGridStack : public QObject {
    Q_OBJECT
private slots:
    void cases_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("subjects list") << int(Subjects);
        QTest::newRow("objects tab: violations") << int(Violations);
        QTest::newRow("dictionary: law articles") << int(Articles);
    }

    void sortDescendingThenNext_data() { cases_data(); }
    void sortDescendingThenNext()
    {
        QFETCH(int, kind);
        std::unique_ptr<Stack> s = makeStack(kind);
        QVERIFY(s);
        GridModel *m = s->grid->gridModel();
        // two clicks on the title: descending
        QHeaderView *h = s->grid->horizontalHeader();
        const QPoint title(h->sectionViewportPosition(s->sortColumn) + 5, 5);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, title);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(m->sortColumn(), s->sortColumn);
        QCOMPARE(m->sortOrder(), Qt::DescendingOrder);
        const int n = m->rowCount();
        QVERIFY(n >= 3);
        QStringList shown;
        for (int r = 0; r < n; ++r)
            shown << m->cellText(r, s->sortColumn);
        QStringList sorted = shown;
        std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return foldText(b) < foldText(a); });
        QCOMPARE(shown, sorted);
        s->grid->setCurrentIndex(m->index(0, 0));
        QCOMPARE(s->table->recNo() - 1, m->sourceRow(0));
        QCOMPARE(s->position(), QStringLiteral("1 из %1").arg(n));
        // "next" goes to the second shown row, the dataset with it
        s->next();
        QCOMPARE(s->grid->currentIndex().row(), 1);
        QCOMPARE(s->table->recNo() - 1, m->sourceRow(1));
        QCOMPARE(s->position(), QStringLiteral("2 из %1").arg(n));
        QCOMPARE(m->cellText(1, s->sortColumn), shown.at(1));
        // and the other way: the dataset moved in code moves the grid
        s->table->setRecNo(m->sourceRow(2) + 1);
        QCOMPARE(s->grid->currentIndex().row(), 2);
        QCOMPARE(s->position(), QStringLiteral("3 из %1").arg(n));
    }

    void enterPostsOnce_data() { cases_data(); }
    void enterPostsOnce()
    {
        QFETCH(int, kind);
        std::unique_ptr<Stack> s = makeStack(kind);
        QVERIFY(s);
        const int row = editRow(*s);
        QLineEdit *editor = typeInto(*s, row, s->typed);
        QVERIFY(editor);
        QCOMPARE(*s->posts, 0);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(*s->posts, 1);
        QVERIFY(!s->table->isEditing());
        QCOMPARE(s->stored().toString(), s->typed);
        // leaving the posted row posts nothing more
        s->grid->setCurrentIndex(s->grid->model()->index(0, 0));
        QCOMPARE(*s->posts, 1);
    }

    void escapeRestores_data() { cases_data(); }
    void escapeRestores()
    {
        QFETCH(int, kind);
        std::unique_ptr<Stack> s = makeStack(kind);
        QVERIFY(s);
        const int rows = s->grid->model()->rowCount();
        const int row = editRow(*s);
        const QString loaded = s->grid->gridModel()->cellText(row, s->editColumn);
        const QVariant before = s->stored();
        QLineEdit *editor = typeInto(*s, row, s->typed);
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(!s->table->isEditing());
        QCOMPARE(*s->posts, 0);
        QCOMPARE(s->stored(), before);
        if (s->articles)
            QCOMPARE(s->grid->model()->rowCount(), rows);  // the new row goes
        else
            QCOMPARE(s->grid->gridModel()->cellText(row, s->editColumn), loaded);
        // a value committed into the row (Tab), then Esc in the grid
        if (!s->articles) {
            s->grid->gridModel()->setData(s->grid->model()->index(row, s->editColumn), s->typed);
            QVERIFY(s->table->isEditing());
            QTest::keyClick(s->grid, Qt::Key_Escape);
            QVERIFY(!s->table->isEditing());
            QCOMPARE(s->grid->gridModel()->cellText(row, s->editColumn), loaded);
            QCOMPARE(*s->posts, 0);
        }
    }

    void closingTheWindowPosts_data() { cases_data(); }
    void closingTheWindowPosts()
    {
        QFETCH(int, kind);
        std::unique_ptr<Stack> s = makeStack(kind);
        QVERIFY(s);
        const int row = editRow(*s);
        QVERIFY(typeInto(*s, row, s->typed));
        // the editor is still open when the window closes
        QVERIFY(s->window->close());
        QCOMPARE(*s->posts, 1);
        QCOMPARE(s->stored().toString(), s->typed);
    }

    void refusedPostKeepsTheRow_data() { cases_data(); }
    void refusedPostKeepsTheRow()
    {
        QFETCH(int, kind);
        std::unique_ptr<Stack> s = makeStack(kind);
        QVERIFY(s);
        test::BoxCloser closer;
        const int row = editRow(*s);
        const QVariant before = s->stored();
        QLineEdit *editor = typeInto(*s, row, s->refused);
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!closer.texts().isEmpty());
        QVERIFY2(closer.texts().first().contains(s->refusal), qPrintable(closer.texts().join(u'|')));
        QCOMPARE(*s->posts, 0);
        // the row stays in edit with what was typed, the register as it was
        QVERIFY(s->table->isEditing());
        QCOMPARE(s->grid->gridModel()->cellText(row, s->editColumn), s->refused);
        QCOMPARE(s->stored(), before);
        // leaving the row is refused the same way: the grid stays on it
        const int other = row == 0 ? 1 : 0;
        s->grid->setCurrentIndex(s->grid->model()->index(other, 0));
        QTRY_COMPARE(closer.texts().size(), 2);
        QTRY_COMPARE(s->grid->currentIndex().row(), row);
        QVERIFY(s->table->isEditing());
        QCOMPARE(*s->posts, 0);
        // a value the database takes then posts
        editor = typeInto(*s, row, s->typed);
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(*s->posts, 1);
        QCOMPARE(s->stored().toString(), s->typed);
    }

    // A layout saved by an older version (the subjects grid's heading as a
    // blob, the objects grid's widths and hidden columns by position) is
    // read once; closing writes each grid's readable group and drops them.
    void olderLayoutKeysReadOnce()
    {
        test::TestHome home;
        fillRegister(home.db(QStringLiteral("fill")));
        QByteArray blob;
        {
            Grid old;
            old.setColumns(subjects::listColumns());
            old.setColumnHidden(old.gridModel()->columnOfField(QStringLiteral("OKVED")), true);
            old.setColumnWidth(0, 333);
            blob = old.horizontalHeader()->saveState();
        }
        {
            QSettings ini(home::profileIni(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Form2/subjectsGrid/Header"), blob);
            ini.setValue(QStringLiteral("Form2/subjectsGrid/RowHeight"), 21);
            ini.setValue(QStringLiteral("Form2/objectsGrid/Widths"), QStringLiteral("44,255,90,90,90,90,90,90,90,90,90,90"));
            ini.setValue(QStringLiteral("Form2/objectsGrid/Hidden"), QStringLiteral("0,0,1,0,1,1,1,0,0,0,1,0"));
        }
        {
            app::StartupResult r = app::start({}, false);
            QVERIFY2(r.mainWindow, qPrintable(r.error));
            std::unique_ptr<TForm2> w(r.mainWindow);
            auto *subjectsGrid = static_cast<Grid *>(w->subjectsGrid);
            auto *objectsGrid = static_cast<Grid *>(w->objectsTab()->objectsGrid);
            QVERIFY(subjectsGrid->isColumnHidden(subjectsGrid->gridModel()->columnOfField(QStringLiteral("OKVED"))));
            QCOMPARE(subjectsGrid->columnWidth(0), 333);
            QCOMPARE(subjectsGrid->rowHeight(), 21);
            QCOMPARE(objectsGrid->columnWidth(1), 255);
            QVERIFY(objectsGrid->isColumnHidden(objectsGrid->gridModel()->columnOfField(QStringLiteral("OKVED_object"))));
            QVERIFY(!objectsGrid->isColumnHidden(objectsGrid->gridModel()->columnOfField(QStringLiteral("code_ter"))));
            subjectsGrid->gridModel()->sort(subjectsGrid->gridModel()->columnOfField(QStringLiteral("INN")), Qt::DescendingOrder);
            QVERIFY(w->close());
        }
        QSettings ini(home::profileIni(), QSettings::IniFormat);
        QVERIFY(!ini.contains(QStringLiteral("Form2/subjectsGrid/Header")));
        QVERIFY(!ini.contains(QStringLiteral("Form2/objectsGrid/Widths")));
        QVERIFY(ini.value(QStringLiteral("Grid.Subjects/Hidden")).toString().split(u',').contains(QStringLiteral("OKVED")));
        QVERIFY(ini.value(QStringLiteral("Grid.Subjects/Widths")).toString().startsWith(QStringLiteral("name:333")));
        QCOMPARE(ini.value(QStringLiteral("Grid.Subjects/Sort")).toString(), QStringLiteral("INN desc"));
        QVERIFY(ini.value(QStringLiteral("Grid.Objects/Widths")).toString().contains(QStringLiteral("name:255")));
        // and the next start reads the new keys
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        auto *subjectsGrid = static_cast<Grid *>(w->subjectsGrid);
        QCOMPARE(subjectsGrid->columnWidth(0), 333);
        QCOMPARE(subjectsGrid->gridModel()->sortOrder(), Qt::DescendingOrder);
        QCOMPARE(subjectsGrid->gridModel()->column(subjectsGrid->gridModel()->sortColumn()).field, QStringLiteral("INN"));
    }
};

QTEST_MAIN(TestGridStack)
#include "test_grid_stack.moc"
