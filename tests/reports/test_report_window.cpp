// The report buttons of the main window: each report runs off the window's
// thread and writes its workbook into the reports folder, which is then
// opened; the subjects report reads the list as filtered and shown and
// leaves it on its last record; the guards ("Расчет запущен!"); a cancelled
// export writes no file; the quick copy of tab 3; a list not built yet says
// so.
#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "grid/Grid.h"
#include "register/AllObjects.h"
#include "reports/ui/ReportCommands.h"
#include "tests/reports/ReportFixture.h"
#include "tests/support/TestHome.h"
#include "tests/support/BoxCloser.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace kt;

namespace {
using kt::test::BoxCloser;
// The smallest register that feeds the reports under test: subjects 1 and 3 share form 1, so a
// filter on it drops subject 2, and the single object 10 has one activity link and one decree-806
// row.
void fixture(test::RegisterFixture &f)
{
    f.subject(1, QStringLiteral("0701000001"), QStringLiteral("ООО «Альфа»"), 1, {QStringLiteral("Пермь")});
    f.subject(2, QStringLiteral("590000000002"), QStringLiteral("ИП Петров"), 2, {QStringLiteral("Кунгур")});
    f.subject(3, QStringLiteral("5900000003"), QStringLiteral("ООО «Гамма»"), 1);
    f.object(10, 1, QStringLiteral("Столовая"), 0, 1, {1140100000, 29});
    f.link(100, 10, 1, 1);
    f.risk806(1, 10, 1, 3, 0, 2, 0.5);
}

// A complete main window over its own temporary home. The order of steps matters: rows and
// settings are written first, then the window is made, then its lists are awaited. The home is
// declared before the window and so is destroyed after it. If loading takes over 20 seconds the
// run is aborted, since a constructor cannot fail a single test cleanly.
struct Window {
    test::TestHome home;
    QString folder;
    std::unique_ptr<TForm2> w;
    QStringList messages, opened;
    Window()
    {
        test::RegisterFixture f{home.db()};
        fixture(f);
        folder = home.dir() + QStringLiteral("/Отчеты");
        QSettings s(home.dir() + QStringLiteral("/profile.Ini"), QSettings::IniFormat);
        s.setValue(QStringLiteral("Reports/Folder"), folder);
        // Writes the settings to disk at once; this object lives until the constructor ends, and
        // the window is created before that.
        s.sync();
        w = std::make_unique<TForm2>();
        // The lists load off the window's thread.
        if (!QTest::qWaitFor([this] {
                return w->TableSubject.isOpen() && w->resultTabs->QueryRisk.isOpen() && w->resultTabs->QueryRisk2.isOpen()
                    && w->resultTabs->QueryRisk806.isOpen();
            }, 20000))
            qFatal("the main window's lists did not load");
        // Messages and opened paths are collected in lists for the tests to compare. Both
        // callbacks hold this, so a Window has to stay where it was built.
        w->onMessage = [this](const QString &t) { messages << t; };
        w->reports->opener = [this](const QString &path) { opened << path; };
    }
    // Also empty when the folder does not exist yet, so it can be asked before any report has run.
    QStringList files() const { return QDir(folder).entryList(QDir::Files); }
    // Triggers a report and waits up to a minute for its end. The spy is made before the trigger
    // so that a quick finish is not missed. True means only that the command ended: a cancelled or
    // empty report also ends, so callers check the opened files separately.
    bool run(QAction *action)
    {
        QSignalSpy spy(w->reports, &reports::ReportCommands::finished);
        action->trigger();
        return QTest::qWaitFor([&] { return spy.count() > 0 && !w->reports->busy(); }, 60000);
    }
};
} // namespace

class TestReportWindow : public QObject {
    Q_OBJECT
private slots:
    void subjectsReportReadsTheShownList()
    {
        // Declared ahead of the window so that it is in place while the window is built and until
        // it is gone.
        BoxCloser closer;
        Window win;
        TForm2 &w = *win.w;
        QVERIFY(w.actExcel->isEnabled() && w.actExport->isEnabled() && w.r806Categories->isEnabled());
        // The list filtered to two subjects and sorted by INN, descending.
        w.TableSubject.setFilter(QStringLiteral("[id_form_of_activity] = 1"));
        w.TableSubject.setFiltered(true);
        auto *grid = qobject_cast<Grid *>(w.subjectsGrid);
        QVERIFY(grid);
        // Only the grid is sorted, not the table, so the report must follow the shown order to
        // pass. Descending by text puts 5900000003 before 0701000001.
        grid->gridModel()->sort(grid->gridModel()->columnOfField(QStringLiteral("INN")), Qt::DescendingOrder);
        // Starts on the first shown record; otherwise the later check that the list ends on its
        // last one could pass without the report moving it.
        grid->setCurrentSourceRow(grid->gridModel()->sourceRow(0));
        QVERIFY(win.run(w.actExcelTable));
        QCOMPARE(win.opened.size(), 1);
        const QString file = win.opened.first();
        QVERIFY(QFileInfo(file).fileName().startsWith(QStringLiteral("subjects_")));
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(win.folder).absoluteFilePath());
        // Reads four columns from row 3 on, where the records start, so the size of the map is the
        // number of subjects written.
        const QMap<int, QVariantList> rows = test::readSheet(file, 0, 3, 4);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.value(3).at(3).toString(), QStringLiteral("5900000003"));
        // Compared as text: the leading zero of the INN has to survive in the workbook.
        QCOMPARE(rows.value(4).at(3).toString(), QStringLiteral("0701000001"));
        QCOMPARE(rows.value(4).at(1).toString(), QStringLiteral("ЮЛ"));
        // the list stands on its last record (in its shown order)
        QCOMPARE(grid->currentIndex().row(), 1);
        QCOMPARE(w.TableSubject.value(QStringLiteral("INN")).toString(), QStringLiteral("0701000001"));
        QVERIFY(w.reports->statusLabel()->text().contains(file));
        // Pictures of the buttons for a person to look at (KT_SCREENSHOT_DIR).
        const QString shots = qEnvironmentVariable("KT_SCREENSHOT_DIR");
        // Skipped unless the variable is set; in ordinary runs this window is never shown.
        if (!shots.isEmpty()) {
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.grab().save(shots + QStringLiteral("/reports-subjects.png"));
            w.PageControl1->setCurrentIndex(TForm2::TabRisk806);
            QTest::qWait(50);
            w.grab().save(shots + QStringLiteral("/reports-806.png"));
            w.PageControl1->setCurrentIndex(TForm2::TabSubjects);
        }
    }

    void guards()
    {
        BoxCloser closer;
        Window win;
        TForm2 &w = *win.w;
        // Stands in for a running calculation without starting one.
        w.IsRunning = true;
        w.actExcel->trigger();
        w.actExcelProsecutors->trigger();
        // Compared without waiting, so both refusals have to come at once, one message for each
        // command.
        QCOMPARE(win.messages, (QStringList{QStringLiteral("Расчет запущен!"), QStringLiteral("Расчет запущен!")}));
        QVERIFY(!w.reports->busy());
        // the object-risk and decree-806 reports have no such guard
        QVERIFY(win.run(w.r806Excel));
        w.IsRunning = false;
        QCOMPARE(win.opened.size(), 1);
        QVERIFY(QFileInfo(win.opened.first()).fileName().startsWith(QStringLiteral("RiskObjects806_")));
        // the all-objects report over its list as shown
        w.allRefresh->trigger();
        // The refresh works in the background, so the list has to be open and no longer busy
        // before it is exported.
        QVERIFY(QTest::qWaitFor([&] { return w.allObjects->All_Objects.isOpen() && !w.allObjects->busy(); }, 20000));
        QVERIFY(win.run(w.allExcel));
        QCOMPARE(win.opened.size(), 2);
        QVERIFY(QFileInfo(win.opened.last()).fileName().startsWith(QStringLiteral("All_Objects_")));
        const QMap<int, QVariantList> all = test::readSheet(win.opened.last(), 0, 4, 5);
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().at(4).toString(), QStringLiteral("Столовая"));
    }

    void cancelledExportWritesNothing()
    {
        BoxCloser closer;
        Window win;
        TForm2 &w = *win.w;
        QSemaphore hold;
        w.reports->workerHook = [&hold] { hold.acquire(); };
        QSignalSpy spy(w.reports, &reports::ReportCommands::finished);
        w.actExport->trigger();
        QVERIFY(w.reports->busy());
        QVERIFY(w.reports->cancelButton()->isVisible() || !w.isVisible());
        // a second command while one runs is refused
        w.actExcel->trigger();
        QCOMPARE(win.messages, QStringList{QStringLiteral("Отчет уже формируется!")});
        QTest::mouseClick(w.reports->cancelButton(), Qt::LeftButton);
        hold.release();
        QVERIFY(QTest::qWaitFor([&] { return spy.count() > 0; }, 60000));
        QCOMPARE(spy.first().at(0).toBool(), false);
        QVERIFY(win.opened.isEmpty());
        QVERIFY(win.files().isEmpty());
        QCOMPARE(w.reports->statusLabel()->text(), QStringLiteral("Прервано: файл не записан"));
        // the same export without a cancel writes its workbook
        w.reports->workerHook = nullptr;
        QVERIFY(win.run(w.actExport));
        QCOMPARE(win.files().size(), 1);
        QVERIFY(win.files().first().startsWith(QStringLiteral("export_")));
        QCOMPARE(win.messages, QStringList{QStringLiteral("Отчет уже формируется!")});  // all of it in the workbook
        // What the workbook has no place for is said once it is written.
        exec(win.home.db(), QStringLiteral("INSERT INTO data_ruling VALUES (10, '2023-01-01', '1/1', 'штраф', 0)"));
        QVERIFY(win.run(w.actExport));
        QCOMPARE(win.messages.size(), 2);
        QCOMPARE(win.messages.last(), QStringLiteral("Не вошло в книгу (в ее листах для этого нет места):\n  постановления: 1"));
    }

    void categoriesAndPlan()
    {
        BoxCloser closer;
        Window win;
        TForm2 &w = *win.w;
        QVERIFY(win.run(w.r806Categories));
        QVERIFY(win.run(w.actExcelProsecutors));
        QCOMPARE(win.opened.size(), 2);
        // The prosecutors' plan ran second, so its file is at index 1; the categories report is at
        // 0.
        const QMap<int, QVariantList> plan = test::readSheet(win.opened.at(1), 0, 38, 8);
        QCOMPARE(plan.size(), 3);
        // without decree-806 results the categories report shows nothing
        exec(win.home.db(), QStringLiteral("DELETE FROM risk_806"));
        // run() still returns true here, since the command finishes; the unchanged count of opened
        // files and the empty message list show that it ended silently.
        QVERIFY(win.run(w.r806Categories));
        QCOMPARE(win.opened.size(), 2);
        QVERIFY(win.messages.isEmpty());
    }

    void quickCopyOfTab3()
    {
        BoxCloser closer;
        Window win;
        TForm2 &w = *win.w;
        Grid *grid = w.resultTabs->vdRiskGrid();
        QVERIFY(win.run(w.tab3Excel));
        QCOMPARE(win.opened.size(), 1);
        // Read through openpyxl rather than the project's reader, because the merged ranges are
        // needed as well as the cells.
        const test::PyCells py = test::openpyxlCells(win.opened.first(), 0, 1, 2);
        QVERIFY2(py.ok, qPrintable(py.error));
        // The top heading row holds only the part of a caption before its first bar; the lower
        // levels go into the rows beneath.
        QCOMPARE(py.rows.at(0).at(0), grid->visibleCaptions().first().split(u'|').first());
        QVERIFY(!py.merged.isEmpty());  // "Население под воздействием" over its columns
        // The same command also fills the clipboard. The clipboard owns this object, so the
        // pointer is used at once and not kept.
        const QMimeData *mime = QApplication::clipboard()->mimeData();
        QVERIFY(mime && mime->hasHtml());
        QVERIFY(mime->html().startsWith(QStringLiteral("<table border=1><tr>")));
        // The copy must leave no rows selected in the grid behind it.
        QVERIFY(grid->selectionModel()->selectedRows().isEmpty());
        QVERIFY(w.tab2Excel->isEnabled() && w.planExcel->isEnabled());
    }
};

QTEST_MAIN(TestReportWindow)
#include "test_report_window.moc"
