// A day's work in the main window on a generated register with computed
// results: the status bar (the readable filter shortened visibly with its
// whole text as tool tip, panel 1 in the shown order after a start with a
// saved sort and back from the result lists, the risk run naming its pass),
// the current row kept after a report, the quick copy, planning and a find
// that matches nothing, numbers written as numbers by the quick copy, and the
// standard dialogs in Russian and whole (file dialog, message box title, the
// workers calculator's heading). With KT_SCREENSHOT_DIR set, pictures of the
// windows are left there.
//
// KT_TRY_REGISTER=FILE runs the same on a copy of that register (for example
// one of 40,000 subjects made by `kartoteka-cli gen`).
#include "app/Dialogs.h"
#include "app/Fonts.h"
#include "app/MainUnit.h"
#include "app/PlanningPage.h"
#include "app/ResultTabs.h"
#include "app/RiskRuns.h"
#include "app/StatusPanel.h"
#include "data/Db.h"
#include "grid/Grid.h"
#include "import/SbjDlg.h"
#include "import/UnitLog.h"
#include "register/Calculators.h"
#include "register/SubjectsList.h"
#include "reports/ui/ReportCommands.h"
#include "risk/ui/PowUnit.h"
#include "tests/reports/ReportFixture.h"
#include "tests/register/TypeText.h"
#include "tests/support/BoxCloser.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QtTest>

using namespace kt;

namespace {

void shot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("KT_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

// Runs `act` on the next modal window (polling while the caller's exec()
// runs).
void onModal(std::function<void(QWidget *)> act)
{
    auto *timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, tries] {
        QWidget *m = QApplication::activeModalWidget();
        if (++*tries > 3000 || (m && m->isVisible() && !qobject_cast<QMessageBox *>(m))) {
            timer->stop();
            timer->deleteLater();
            if (m)
                act(m);
        }
    });
    timer->start(10);
}

int runCli(const QStringList &args)
{
    QProcess p;
    p.start(test::binDir() + QStringLiteral("/kartoteka-cli"), args);
    p.waitForFinished(300000);
    return p.exitCode();
}

Grid *gridOf(QTableView *v) { return qobject_cast<Grid *>(v); }

// The key of a grid's current row (its dataset's fields).
QVariantList keyOf(const MemTable &t, const QStringList &fields)
{
    QVariantList key;
    for (const QString &f : fields)
        key << t.value(f);
    return key;
}

} // namespace

class TestWindowDay : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_register;  // the generated register with its results

    struct Window {
        test::TestHome home;
        std::unique_ptr<TForm2> w;
        QStringList opened;
        test::BoxCloser closer;
    };

    // A home with a copy of the register; `profile` written before the start.
    std::unique_ptr<Window> open(const std::function<void(QSettings &)> &profile = {})
    {
        auto win = std::make_unique<Window>();
        QFile::remove(win->home.baseFile());
        if (!QFile::copy(m_register, win->home.baseFile()))
            qFatal("cannot copy the register");
        {
            QSettings s(win->home.dir() + QStringLiteral("/profile.Ini"), QSettings::IniFormat);
            s.setValue(QStringLiteral("Reports/Folder"), win->home.dir() + QStringLiteral("/Отчеты"));
            if (profile)
                profile(s);
        }
        win->w = std::make_unique<TForm2>();
        TForm2 &w = *win->w;
        w.reports->opener = [p = win.get()](const QString &path) { p->opened << path; };
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            qFatal("the window was not shown");
        if (!QTest::qWaitFor([&] {
                return w.TableSubject.isOpen() && !w.TableSubject.isLoading() && w.resultTabs->QueryRisk.isOpen()
                    && !w.resultTabs->QueryRisk.isLoading() && w.resultTabs->QueryRisk2.isOpen()
                    && !w.resultTabs->QueryRisk2.isLoading() && w.resultTabs->QueryRisk806.isOpen()
                    && !w.resultTabs->QueryRisk806.isLoading()
                    && !gridOf(w.subjectsGrid)->gridModel()->isOrdering();
            }, 120000))
            qFatal("the main window's lists did not load");
        QTest::qWait(20);
        return win;
    }

    static bool openPlanning(TForm2 &w)
    {
        if (!w.requestTab(TForm2::TabObjectRisk))
            return false;
        w.PageControlRisk->setCurrentIndex(1);
        return QTest::qWaitFor([&] {
            return w.planningPage->PlanQuery.isOpen() && !w.planningPage->PlanQuery.isLoading();
        }, 60000);
    }

    static bool runPlanning(TForm2 &w)
    {
        QSignalSpy spy(w.riskRuns, &app::RiskRuns::finished);
        onModal([](QWidget *m) {
            if (auto *f = qobject_cast<TForm18 *>(m))
                f->okButton()->click();
        });
        w.planRun->trigger();
        return QTest::qWaitFor([&] {
            return spy.count() > 0 && !w.riskRuns->busy() && w.planningPage->PlanQuery.isOpen()
                && !w.planningPage->PlanQuery.isLoading() && !w.resultTabs->QueryRisk2.isLoading()
                && !gridOf(w.objectRiskGrid)->gridModel()->isOrdering();
        }, 120000);
    }

    static bool runReport(TForm2 &w, QAction *a)
    {
        QSignalSpy spy(w.reports, &reports::ReportCommands::finished);
        a->trigger();
        return QTest::qWaitFor([&] { return spy.count() > 0 && !w.reports->busy(); }, 120000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_register = m_dir.filePath(QStringLiteral("day.db"));
        const QString given = qEnvironmentVariable("KT_TRY_REGISTER");
        if (!given.isEmpty()) {
            QVERIFY(QFile::copy(given, m_register));
            return;
        }
        QVERIFY(QFile::copy(test::binDir() + QStringLiteral("/DB/Base.db"), m_register));
        QFile(m_register).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        const QStringList db = {QStringLiteral("--db"), m_register};
        QCOMPARE(runCli(db + QStringList{"gen", "--subjects", "300", "--seed", "1"}), 0);
        for (const char *c : {"risk", "risk806", "risk-vd", "ranks", "plan"})
            QCOMPARE(runCli(db + QStringList{QString::fromLatin1(c)}), 0);
    }

    // Panel 5: a readable filter that fits is shown whole; a longer one
    // takes the room left and is shortened with "…", its whole text in the
    // tool tip.
    void readableFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("shortened");
        QTest::newRow("short") << "ООО" << false;
        QTest::newRow("long") << QStringLiteral("Общество с ограниченной ответственностью ").repeated(4) << true;
    }
    void readableFilter()
    {
        QFETCH(QString, typed);
        QFETCH(bool, shortened);
        auto win = open();
        TForm2 &w = *win->w;
        w.resize(1456, 838);
        QSignalSpy spy(w.subjectsList, &subjects::SubjectsList::readableFilterChanged);
        test::typeText(w.searchText, typed);
        QVERIFY(spy.wait(5000));
        QTest::qWait(20);
        app::StatusPanel *p = w.statusPanel(5);
        const QString whole = spy.last().first().toString();
        QVERIFY2(whole.contains(typed.toUpper().trimmed()), qPrintable(whole));
        QCOMPARE(p->text(), whole);  // the text itself stays whole
        QCOMPARE(p->isShortened(), shortened);
        // The panel got the room beside the others, not its 100 pixels.
        QVERIFY2(p->width() > 400, qPrintable(QString::number(p->width())));
        QVERIFY(p->fontMetrics().horizontalAdvance(p->shownText()) <= p->contentsRect().width());
        if (shortened) {
            QVERIFY(p->shownText().endsWith(QChar(0x2026)));
            QCOMPARE(p->toolTip(), whole);
            shot(w.statusBar(), QStringLiteral("status-long-filter"));
        } else {
            QCOMPARE(p->shownText(), whole);
        }
    }

    // Panel 1 shows the subjects list's position in its shown order.
    void subjectPanel_data()
    {
        QTest::addColumn<int>("from");  // -1: right after the start; else the tab left
        QTest::newRow("start with a saved sort") << -1;
        QTest::newRow("back from tab 3") << int(TForm2::TabVdRisk);
        QTest::newRow("back from decree 806") << int(TForm2::TabRisk806);
        QTest::newRow("back from planning") << int(TForm2::TabObjectRisk);
    }
    void subjectPanel()
    {
        QFETCH(int, from);
        auto win = open([](QSettings &s) { s.setValue(QStringLiteral("Grid.Subjects/Sort"), QStringLiteral("INN desc")); });
        TForm2 &w = *win->w;
        Grid *subjects = gridOf(w.subjectsGrid);
        const int n = subjects->gridModel()->rowCount();
        QVERIFY(n > 10);
        if (from >= 0) {
            QTableView *list = from == TForm2::TabVdRisk ? w.vdRiskGrid : from == TForm2::TabRisk806 ? w.risk806Grid : w.planGrid;
            if (from == TForm2::TabObjectRisk)
                QVERIFY(openPlanning(w));
            else
                QVERIFY(w.requestTab(from));
            QTRY_VERIFY(gridOf(list)->gridModel()->rowCount() > 5);
            gridOf(list)->setCurrentIndex(gridOf(list)->gridModel()->index(4, 1));
            // There, panel 1 is that list's.
            QCOMPARE(w.panel(1)->text(), QStringLiteral("5 из %1").arg(gridOf(list)->gridModel()->rowCount()));
            QVERIFY(w.requestTab(TForm2::TabSubjects));
        }
        // The table's current record and its row in the grid's order.
        const int shown = subjects->gridModel()->gridRow(w.TableSubject.recNo() - 1);
        QVERIFY(shown >= 0);
        if (from < 0)
            QVERIFY2(shown > 0, "the saved sort moves the first record");
        QCOMPARE(w.panel(1)->text(), QStringLiteral("%1 из %2").arg(shown + 1).arg(n));
        QCOMPARE(w.panel(2)->text(), QStringLiteral("Объект: "));
    }

    // The subject risk run: its two passes named after the progress text,
    // nothing after the end.
    void riskRunNamesItsPass()
    {
        auto win = open();
        TForm2 &w = *win->w;
        QList<QPair<QString, QString>> seen;
        bool pictured = false;
        connect(w.statusPanel(4), &app::StatusPanel::changed, this, [&](const QString &t, const QString &d) {
            seen << qMakePair(t, d);
            if (!pictured && d.startsWith(QStringLiteral("этап 2"))) {
                pictured = true;
                shot(w.statusBar(), QStringLiteral("status-run-phase"));
            }
        });
        QSignalSpy done(w.riskRuns, &app::RiskRuns::finished);
        w.actRunRisk->trigger();
        QVERIFY(QTest::qWaitFor([&] { return done.count() > 0 && !w.riskRuns->busy(); }, 120000));
        QStringList details;
        QString last;
        for (const auto &[text, detail] : seen) {
            // (a change of the detail alone repeats the text)
            if (text != std::exchange(last, text) && text.startsWith(QStringLiteral("Расчет риска: "))) {
                QVERIFY2(!detail.isEmpty(), qPrintable(text));
                if (details.isEmpty() || details.last() != detail)
                    details << detail;
            }
        }
        QCOMPARE(details, QStringList({QStringLiteral("этап 1 из 2: риск субъектов"),
                                       QStringLiteral("этап 2 из 2: риск по объектам")}));
        QCOMPARE(w.panel(4)->text(), QStringLiteral("Расчет завершен"));
        QCOMPARE(w.statusPanel(4)->detail(), QString());
        QCOMPARE(w.statusPanel(4)->width(), 120);
        // The phases of the runs that have them.
        QCOMPARE(app::phaseText(app::RiskRuns::Kind::Risk806All, 1), QStringLiteral("этап 2 из 2: категории субъектов"));
        QCOMPARE(app::phaseText(app::RiskRuns::Kind::Ranks, 0), QString());
    }

    // The place kept: the current row stays after each action.
    void placeKept_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("subjects report") << "report";
        QTest::newRow("Табл. в Excel of tab 3") << "quick copy";
        QTest::newRow("Табл. в Excel of the object risk") << "object report";
        QTest::newRow("planning") << "planning";
        QTest::newRow("find that matches nothing") << "find";
        QTest::newRow("find that matches nothing in the object risk") << "object find";
    }
    void placeKept()
    {
        QFETCH(QString, action);
        auto win = open();
        TForm2 &w = *win->w;
        QTableView *view = w.subjectsGrid;
        MemTable *table = &w.TableSubject;
        QStringList key = {QStringLiteral("id_subject")};
        QAction *act = w.actExcelTable;
        if (action == u"quick copy") {
            QVERIFY(w.requestTab(TForm2::TabVdRisk));
            view = w.vdRiskGrid;
            table = &w.resultTabs->QueryRisk;
            key = {QStringLiteral("id_subject"), QStringLiteral("name")};
            act = w.tab3Excel;
        } else if (action == u"object report" || action == u"planning" || action == u"object find") {
            QVERIFY(w.requestTab(TForm2::TabObjectRisk));
            view = w.objectRiskGrid;
            table = &w.resultTabs->QueryRisk2;
            key = {QStringLiteral("id_object"), QStringLiteral("id_ved_class")};
            act = w.riskObjExcel;
        }
        Grid *grid = gridOf(view);
        const int n = grid->gridModel()->rowCount();
        QVERIFY(n > 20);
        const int row = n / 2;
        grid->setCurrentIndex(grid->gridModel()->index(row, 1));
        const QVariantList before = keyOf(*table, key);
        QVariantList planBefore;
        if (action == u"planning") {
            QVERIFY(openPlanning(w));
            Grid *plan = gridOf(w.planGrid);
            plan->setCurrentIndex(plan->gridModel()->index(plan->gridModel()->rowCount() / 2, 1));
            planBefore = keyOf(w.planningPage->PlanQuery, {QStringLiteral("id_subject")});
            QVERIFY(runPlanning(w));
            QTRY_COMPARE(keyOf(w.planningPage->PlanQuery, {QStringLiteral("id_subject")}), planBefore);
            QCOMPARE(plan->currentSourceRow(), w.planningPage->PlanQuery.recNo() - 1);
        } else if (action.endsWith(u"find")) {
            bool answered = false;
            onModal([&answered](QWidget *m) {
                if (auto *f = qobject_cast<FindDialog *>(m)) {
                    f->textEdit()->setText(QStringLiteral("такого текста нет ни в одной строке"));
                    answered = !f->findNext();
                    QCOMPARE(f->statusLabel()->text(), QStringLiteral("Не найдено: «такого текста нет ни в одной строке»"));
                    f->reject();
                }
            });
            grid->showFindDialog();
            QVERIFY(answered);
        } else {
            QVERIFY(runReport(w, act));
            QCOMPARE(win->opened.size(), 1);
        }
        // The list's row and the grid's, in its shown order.
        QTRY_COMPARE(keyOf(*table, key), before);
        QCOMPARE(grid->currentSourceRow(), table->recNo() - 1);
        if (action != u"planning")
            QCOMPARE(grid->currentIndex().row(), row);
    }

    // The quick copy of the planning grid: remaining hours of 1,000 and more
    // (shown "1 000,0") are numbers in the workbook.
    void quickCopyWritesNumbers()
    {
        auto win = open();
        TForm2 &w = *win->w;
        exec(w.ADOConnection(), QStringLiteral("DELETE FROM Power"));
        exec(w.ADOConnection(), QStringLiteral("INSERT INTO Power VALUES (120000, 180000, 90000, 100000, 60000, 150000)"));
        QVERIFY(openPlanning(w));
        QVERIFY(runPlanning(w));
        Grid *plan = gridOf(w.planGrid);
        QVERIFY(plan->gridModel()->rowCount() > 0);
        // The cells shown with grouped thousands.
        int grouped = 0;
        for (const char *f : {"work_h", "cust_h", "pop_h", "child_h", "zpp_h", "epid_h"}) {
            const int c = plan->gridModel()->columnOfField(QString::fromLatin1(f));
            for (int r = 0; r < plan->gridModel()->rowCount(); ++r)
                if (plan->gridModel()->cellText(r, c).contains(QRegularExpression(QStringLiteral("^-?[0-9]{1,3}( [0-9]{3})+,[0-9]$"))))
                    ++grouped;
        }
        QVERIFY(grouped > 0);
        QVERIFY(runReport(w, w.planExcel));
        QCOMPARE(win->opened.size(), 1);
        const QMap<int, QVariantList> rows = test::readSheet(win->opened.first(), 0, 1, 12);
        int numbers = 0;
        for (const QVariantList &r : rows)
            for (const QVariant &v : r)
                if (v.typeId() == QMetaType::QString)
                    QVERIFY2(!v.toString().contains(QRegularExpression(QStringLiteral("^[0-9 \\x{00A0}]+,[0-9]+$"))),
                             qPrintable(v.toString()));
                else if (v.typeId() == QMetaType::Double && std::abs(v.toDouble()) >= 1000)
                    ++numbers;
        QVERIFY2(numbers >= grouped, qPrintable(QStringLiteral("%1 of %2").arg(numbers).arg(grouped)));
    }

    // The file dialog: Russian throughout, its columns wide enough.
    void fileDialog()
    {
        auto win = open();
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("Отчеты за год"));
        QFile f(dir.filePath(QStringLiteral("Входной шаблон картотеки 2026.xlsx")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        QFileDialog dlg(win->w.get());
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.setViewMode(QFileDialog::Detail);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setNameFilter(QStringLiteral("Книги Excel (*.xlsx *.xls)"));
        dlg.setDirectory(dir.path());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *tree = dlg.findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(tree);
        QTRY_COMPARE(tree->model()->rowCount(tree->rootIndex()), 2);
        QTest::qWait(50);
        const QFontMetrics fm(tree->font());
        QStringList types;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 4; ++c) {
                const QString text = tree->model()->index(r, c, tree->rootIndex()).data().toString();
                // Every cell's text fits its column (the name column beside
                // its icon).
                QVERIFY2(fm.horizontalAdvance(text) + (c == 0 ? 28 : 6) <= tree->header()->sectionSize(c),
                         qPrintable(QStringLiteral("%1: %2 in %3").arg(text).arg(fm.horizontalAdvance(text)).arg(tree->header()->sectionSize(c))));
            }
            types << tree->model()->index(r, 2, tree->rootIndex()).data().toString();
            // (Sizes and dates are in the forms of the desktop's own locale,
            // as in every program's file dialog there.)
        }
        types.sort();
        QCOMPARE(types, QStringList({QStringLiteral("Папка"), QStringLiteral("Файл xlsx")}));
        // Its own words in Russian.
        QStringList english;
        for (QLabel *l : dlg.findChildren<QLabel *>())
            if (l->isVisible() && l->text().contains(QRegularExpression(QStringLiteral("[A-Za-z]{3}"))))
                english << l->text();
        for (QPushButton *b : dlg.findChildren<QPushButton *>())
            if (b->isVisible() && b->text().contains(QRegularExpression(QStringLiteral("[A-Za-z]{3}"))))
                english << b->text();
        for (int c = 0; c < 4; ++c)
            if (tree->model()->headerData(c, Qt::Horizontal).toString().contains(QRegularExpression(QStringLiteral("[A-Za-z]{3}"))))
                english << tree->model()->headerData(c, Qt::Horizontal).toString();
        QVERIFY2(english.isEmpty(), qPrintable(english.join(u'|')));
        shot(&dlg, QStringLiteral("file-dialog"));
        dlg.reject();
    }

    // Message boxes are as wide as their title (the window manager would
    // cut it); the buttons in Russian.
    void messageBoxTitle()
    {
        app::installInterfaceTranslations();
        app::installDialogLayout();
        QMessageBox box(QMessageBox::Question, TForm2::caption(), QStringLiteral("Удалить объект?"),
                        QMessageBox::Yes | QMessageBox::No);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QFont bold = box.font();
        bold.setBold(true);
        QVERIFY2(box.width() >= QFontMetrics(bold).horizontalAdvance(TForm2::caption()) + 100, qPrintable(QString::number(box.width())));
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Да"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Нет"));
        shot(&box, QStringLiteral("message-box"));
        box.reject();
    }

    // The duplicate-subject dialog of the imports, made by the import window
    // of the main window: its label in bold.
    void duplicateDialogLabelBold()
    {
        auto win = open();
        TForm7 importWindow(win->home.basePath(), win->home.loadPath(), win->w.get());
        TForm19 &dlg = *importWindow.Form19;
        dlg.setInn(QStringLiteral("5902000001"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(QFontInfo(dlg.Label1->font()).bold());
        QVERIFY(!QFontInfo(dlg.CheckBox1->font()).bold());
        // Its text whole in the fixed size.
        QVERIFY(dlg.Label1->fontMetrics().horizontalAdvance(dlg.Label1->text()) <= dlg.Label1->width());
        shot(&dlg, QStringLiteral("duplicate-subject"));
        dlg.reject();
    }

    // The workers calculator: its heading wrapped (and as tall) before the
    // first row exists as after.
    void calculatorHeading()
    {
        auto win = open();
        reg::TForm10 calc(win->w->ADOConnection(), win->w.get());
        calc.setQuery(calc.objectQuery() + QStringLiteral("-1"));
        calc.openRows();
        calc.show();
        QVERIFY(QTest::qWaitForWindowExposed(&calc));
        QTest::qWait(20);
        QHeaderView *h = calc.grid()->horizontalHeader();
        const int empty = h->height();
        shot(&calc, QStringLiteral("calculator-empty"));
        calc.navigator()->actions().first()->trigger();  // "Вставить"
        QTest::qWait(20);
        shot(&calc, QStringLiteral("calculator-row"));
        QCOMPARE(h->height(), empty);
        QVERIFY2(empty >= 2 * calc.grid()->fontMetrics().height(), qPrintable(QString::number(empty)));
        calc.rows().cancel();
        calc.reject();
    }
};

QTEST_MAIN(TestWindowDay)
#include "test_window_day.moc"
