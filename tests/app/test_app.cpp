// The start-up and the main window through its widgets: order and splash
// texts, a missing register, a start without the staging file, the tab rules,
// the saved layout, posting on leaving the objects tab, navigation.
#include "app/Fonts.h"
#include "app/MainUnit.h"
#include "app/ImportWindow.h"
#include "app/ResultTabs.h"
#include "app/Startup.h"
#include "app/VdTabs.h"
#include "import/UnitLog.h"
#include "grid/Grid.h"
#include "grid/GridModel.h"
#include "dictionaries/Dict_OKVED.h"
#include "dictionaries/dict_ter.h"
#include "dictionaries/dict_ved_class.h"
#include "register/EditObject.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Home.h"
#include "tests/support/TestHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QMenu>
#include <QtTest>
#include <memory>

using namespace kt;

namespace {
void addSubjects(const QSqlDatabase &db)
{
    exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, INN, OGRN) VALUES (1, 'Альфа', '7701', '1027'), (2, 'Бета', '7702', '1028')"));
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc) VALUES (10, 1, 'Цех', 0, 0, 0, 0), (21, 2, 'Склад', 0, 0, 0, 0), (22, 2, 'Магазин', 0, 0, 0, 0)"));
    exec(db, QStringLiteral("INSERT INTO Data_Object_population VALUES (22, 1, 0, 0, 0, 0, 0, 0, 0)"));
}

void clickTab(TForm2 &w, int index)
{
    QTabBar *bar = w.PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}
} // namespace

class TestApp : public QObject {
    Q_OBJECT
private slots:
    void startupOrderAndSplashTexts()
    {
        test::TestHome home;
        QStringList trace;
        app::StartupResult r = app::start([&](const QString &s) { trace << s; }, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        const QStringList splash = trace.filter(QStringLiteral("|"));
        QCOMPARE(splash, QStringList({"Установка соединения|0", "Загрузка: cправочник ведомственной классификации|30",
                                      "Загрузка: cтатьи|60", "Загрузка: ОКВЭД|90"}));
        QCOMPARE(splash.at(1).at(10), QChar(u'c'));  // a Latin c
        const qsizetype main = trace.indexOf(QStringLiteral("TForm2"));
        QVERIFY(main == 1);
        QVERIFY(trace.indexOf(QStringLiteral("TForm15")) < trace.indexOf(splash.at(1)));
        QCOMPARE(trace.indexOf(QStringLiteral("TForm3")), trace.indexOf(splash.at(1)) + 1);
        QCOMPARE(trace.indexOf(QStringLiteral("TForm4")), trace.indexOf(splash.at(2)) + 1);
        QCOMPARE(trace.indexOf(QStringLiteral("TForm5")), trace.indexOf(splash.at(3)) + 1);
        QCOMPARE(trace.last(), QStringLiteral("splash closed"));
        QVERIFY(w->isVisible());
        // The caption, then the open register.
        QCOMPARE(w->windowTitle(), QStringLiteral("Картотека контрольно-надзорной деятельности — ")
                                       + QDir::toNativeSeparators(home.basePath()));
        QCOMPARE(w->list.size(), 8);
        QCOMPARE(w->list.first(), QStringLiteral("NOT LIKE=не содержит"));
        QCOMPARE(w->listFields.first(), QStringLiteral("NAME=[Наименование субъекта]"));
        QCOMPARE(w->FieldList.size(), 10);
        QCOMPARE(w->lawTypes().size(), 2);
        // Tabs, the hidden tab 2, the planning page (its tab enabled, so that
        // planning can be reached), the status bar.
        QCOMPARE(w->PageControl1->count(), 7);
        QVERIFY(!w->PageControl1->tabBar()->isTabVisible(2));
        QCOMPARE(w->PageControl1->tabText(6), QStringLiteral("Все объекты"));
        QVERIFY(w->PageControlRisk->isTabEnabled(1));
        QCOMPARE(w->PageControlRisk->tabText(1), QStringLiteral("        Планирование       "));
        QCOMPARE(w->panel(0)->text(), QStringLiteral("Субъект: "));
        QCOMPARE(w->panel(2)->text(), QStringLiteral("Объект: "));
        QCOMPARE(w->panel(1)->width(), 110);
        QCOMPARE(w->panel(1)->text(), QStringLiteral("0 из 0"));
        QVERIFY(w->actAdd->isEnabled());  // the subject commands are wired
        QVERIFY(w->N_HighSignificance->isChecked());
        QCOMPARE(w->objectsTab()->PageControlLeft->currentIndex(), 1);
        QVERIFY(!w->objectsTab()->PageControlLeft->tabBar()->isTabVisible(0));
        w->grab().save(QStringLiteral("/tmp/main.png"));
        w->close();
    }

    void riskMenuReachableFromItsButton()
    {
        // The risk commands hang on the "Расчет риска" button: its drop-down
        // arrow shows the menu with "Запустить расчет" ready to use (a click
        // on the button itself runs the risk by activity types).
        test::TestHome home;
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        QToolButton *button = nullptr;
        for (QToolButton *b : w->findChildren<QToolButton *>())
            if (b->defaultAction() == w->actRisk)
                button = b;
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        QMenu *menu = button->menu() ? button->menu() : w->actRisk->menu();
        QVERIFY(menu);
        bool shown = false;
        QCOMPARE(button->popupMode(), QToolButton::MenuButtonPopup);
        QTimer::singleShot(0, menu, [&] {
            shown = menu->isVisible();
            menu->close();
        });
        button->showMenu();
        QVERIFY(shown);
        QVERIFY(menu->actions().contains(w->actRunRisk));
        QVERIFY(w->actRunRisk->isEnabled());
    }

    void objectEditorUsesTheStartupDictionaries()
    {
        // The object editor's OKVED and region pickers and the activity-type
        // picker are the dictionary windows made at start (one each, keeping
        // their state), not copies of their own.
        test::TestHome home;
        addSubjects(home.db());
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        auto *editor = w->findChild<TForm9 *>();
        QVERIFY(editor);
        for (const char *name : {"TForm5", "TForm15"}) {
            QWidget *shown = nullptr;
            QTimer::singleShot(0, w.get(), [&] {
                shown = QApplication::activeModalWidget();
                if (auto *d = qobject_cast<QDialog *>(shown))
                    d->reject();
            });
            if (QByteArray(name) == "TForm5")
                editor->SpeedButton1Click();
            else
                editor->SpeedButton3Click();
            QCOMPARE(shown, app::startWindow(r, QString::fromLatin1(name)));
        }
        QCOMPARE(w->findChildren<TForm3 *>().size(), 1);
        QCOMPARE(w->findChildren<TForm5 *>().size(), 1);
        QCOMPARE(w->findChildren<TForm15 *>().size(), 1);
    }

    void missingRegisterEndsTheStart()
    {
        test::TestHome home;
        QVERIFY(QFile::remove(home.basePath()));
        QStringList trace;
        app::StartupResult r = app::start([&](const QString &s) { trace << s; }, false);
        QVERIFY(!r.mainWindow);
        QVERIFY(r.error.contains(QStringLiteral("Base.db")));
        QVERIFY(!trace.contains(QStringLiteral("TForm2")));
        for (QWidget *tl : QApplication::topLevelWidgets())
            QVERIFY(!tl->isVisible());
        QVERIFY(!QFile::exists(kt::home::profileIni()));
        QVERIFY(!QFile::exists(home.basePath()));
    }

    // A register that lacks a column the windows use ends the start with a
    // message naming it; the file is left byte for byte as it was.
    void incompleteRegisterEndsTheStart()
    {
        KT_FILES_ONLY();
        test::TestHome home;
        {
            QSqlDatabase db = home.db();
            exec(db, QStringLiteral("DROP VIEW Query2"));
            exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        kt::closeConnection(QStringLiteral("test"));
        QFile f(home.basePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        app::StartupResult r = app::start({}, false);
        QVERIFY(!r.mainWindow);
        QVERIFY2(r.error.contains(QStringLiteral("представление Query2")) && r.error.contains(home.basePath()), qPrintable(r.error));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // A register of an older schema is upgraded at the start, and the window
    // says so once, naming the copy kept; the next start says nothing.
    void upgradeNoticeShownOnce()
    {
        KT_FILES_ONLY();
        test::TestHome home;
        {
            QSqlDatabase db = home.db();
            exec(db, QStringLiteral("DROP INDEX data_object_duplicates"));
            exec(db, QStringLiteral("PRAGMA user_version = 1"));
        }
        kt::closeConnection(QStringLiteral("test"));
        for (int start = 0; start < 2; ++start) {
            QStringList trace;
            app::StartupResult r = app::start([&](const QString &s) { trace << s; }, false);
            QVERIFY2(r.mainWindow, qPrintable(r.error));
            std::unique_ptr<TForm2> w(r.mainWindow);
            const QStringList notices = trace.filter(QStringLiteral("notice|"));
            auto *box = w->findChild<QMessageBox *>(QStringLiteral("registerNotice"));
            if (start == 0) {
                QCOMPARE(notices.size(), 1);
                QVERIFY2(notices.first().contains(home.basePath() + QStringLiteral(".v1.bak")), qPrintable(notices.first()));
                QVERIFY(box && box->isVisible() && !box->isModal());
                QVERIFY(box->text().contains(QStringLiteral("обновлена до версии")));
            } else {
                QVERIFY(notices.isEmpty());
                QVERIFY(!box);
            }
        }
    }

    // "Очистить БД" closes every list that showed the cleared rows, the
    // activity-type list among them.
    void clearingClosesTheLists()
    {
        test::TestHome home;
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        QVERIFY(w->vdTabs);
        w->vdTabs->QueryRisk1.open();
        QVERIFY(QTest::qWaitFor([&] { return w->vdTabs->QueryRisk1.isOpen(); }, 20000));
        // Every box answered with its OK button ("Все данные будут удалены",
        // then "Готово").
        QStringList boxes;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && box->isVisible()) {
                boxes << box->text();
                if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                    ok->click();
            }
        });
        answer.start();
        bool cleared = false;
        QTimer::singleShot(0, w.get(), [&] {
            auto *form = w->findChild<TForm7 *>();
            QVERIFY(form);
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            cleared = QTest::qWaitFor([&] { return !form->running() && boxes.contains(QStringLiteral("Готово")); }, 30000);
            form->reject();
        });
        app::openImportWindow(w.get());
        QVERIFY2(cleared, qPrintable(boxes.join(u'|')));
        QVERIFY(!w->vdTabs->QueryRisk1.isOpen());
        QVERIFY(!w->resultTabs->QueryRisk.isOpen());
        QVERIFY(!w->resultTabs->QueryRisk2.isOpen());
    }

    void tabRules()
    {
        test::TestHome home;
        QStringList messages;
        {
            TForm2 w;
            QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
            w.onMessage = [&](const QString &m) { messages << m; };
            w.show();
            clickTab(w, 1);  // empty list: refused silently
            QCOMPARE(w.PageControl1->currentIndex(), 0);
            clickTab(w, 3);
            QCOMPARE(w.PageControl1->currentIndex(), 3);
            QVERIFY(messages.isEmpty());
        }
        addSubjects(home.db());
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        w.onMessage = [&](const QString &m) { messages << m; };
        w.show();
        QVERIFY(w.goToSubjectObject(2, 22));
        QCOMPARE(w.PageControl1->currentIndex(), 1);
        QCOMPARE(w.objects()->Mem_objects.recordCount(), 2);
        QCOMPARE(w.objects()->Mem_objects.value(QStringLiteral("id_object")).toInt(), 22);
        QCOMPARE(w.objectsTab()->subjectName->text(), QStringLiteral("Бета"));
        QCOMPARE(w.panel(3)->text(), QStringLiteral("2 из 2"));
        // The object list has rows: the population page's editors are open, its
        // reference values read-only and in their places.
        kt::reg::PopulationPage *population = w.objectsTab()->populationPage();
        QVERIFY(population->editor(kt::reg::PopulationPage::Work)->isEnabled());
        QCOMPARE(population->editor(kt::reg::PopulationPage::ProductRef)->text(), QStringLiteral("246000"));
        QCOMPARE(population->editor(kt::reg::PopulationPage::FoodRef)->text(), QStringLiteral("9125000"));
        QVERIFY(population->editor(kt::reg::PopulationPage::FoodRef)->isReadOnly());
        QVERIFY(!w.goToSubjectObject(99, 1));
        // Leaving the tab posts the pending population edit.
        w.objects()->Table_population.setValue(QStringLiteral("P_work"), 77);
        clickTab(w, 0);
        QCOMPARE(w.PageControl1->currentIndex(), 0);
        QCOMPARE(scalar(w.ADOConnection(), QStringLiteral("select P_work from Data_Object_population where Id_Object = 22")).toInt(), 77);
        // While a calculation runs, every tab refuses with the message.
        w.IsRunning = true;
        for (int tab : {1, 3, 6}) {
            QTimer::singleShot(0, [] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                    box->accept();
            });
            clickTab(w, tab);
            QCOMPARE(w.PageControl1->currentIndex(), 0);
        }
        QCOMPARE(messages, QStringList({"Расчет запущен!", "Расчет запущен!", "Расчет запущен!"}));
    }

    void objectsTabHoldsOneSetOfPages()
    {
        // Each page of the objects tab exists once, in its page control, and
        // the main tabs alone are 165 px wide.
        test::TestHome home;
        addSubjects(home.db());
        TForm2 w;
        w.show();
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QVERIFY(w.goToSubjectObject(2, 22));
        app::ObjectsTab *tab = w.objectsTab();
        const QList<QWidget *> pages = {tab->activityTypePage(), tab->objectsPage(), tab->violationsPage(),
                                        tab->inspectionsPage(), tab->populationPage()};
        const QStringList names = {"ActivityTypePage", "ObjectsPage", "ViolationsPage", "InspectionsPage", "PopulationPage"};
        for (int i = 0; i < pages.size(); ++i) {
            QCOMPARE(tab->findChildren<QWidget *>(names.at(i)).size(), 1);
            QCOMPARE(pages.at(i)->objectName(), names.at(i));
        }
        QCOMPARE(tab->PageControlLeft->indexOf(tab->objectsPage()), 1);
        QCOMPARE(tab->PageControlRight->indexOf(tab->populationPage()), 2);
        QCOMPARE(tab->findChildren<QTableView *>(QStringLiteral("DBGridEh_objects")).size(), 1);
        QCOMPARE(tab->findChildren<QTableView *>(QStringLiteral("DBGridEh_links")).size(), 1);
        // every grid of the tab belongs to one of its pages
        for (QTableView *grid : tab->findChildren<QTableView *>()) {
            bool inPage = false;
            for (QWidget *p = grid->parentWidget(); p && !inPage; p = p->parentWidget())
                inPage = pages.contains(p);
            QVERIFY2(inPage, qPrintable(grid->objectName()));
        }
        QCOMPARE(tab->objectsGrid, tab->objectsPage()->grid());
        QCOMPARE(tab->objectsGrid->model()->rowCount(), 2);
        // 165 x 23 and the frame of the tab
        QCOMPARE(w.PageControl1->tabBar()->tabRect(0).width(), 165 + 3);
        QCOMPARE(w.PageControl1->tabBar()->tabRect(5).width(), 165 + 3);
        QCOMPARE(w.PageControl1->tabBar()->tabRect(0).height(), 23 + 2);
        QTabBar *right = tab->PageControlRight->tabBar();
        QVERIFY(right->tabRect(0).width() > right->fontMetrics().horizontalAdvance(right->tabText(0)));
        QVERIFY(right->tabRect(1).width() < right->tabRect(0).width());
    }

    void identifiersShownWholeInEveryGrid()
    {
        // Every list of the main window that shows an INN or an OGRN gives it
        // the room of its longest form (12 digits of an entrepreneur's INN,
        // 15 of an OGRNIP) in the grid's own font.
        test::TestHome home;
        addSubjects(home.db());
        TForm2 w;
        w.show();
        QTRY_VERIFY(w.TableSubject.isOpen());
        int checked = 0;
        for (Grid *grid : w.findChildren<Grid *>()) {
            const QList<GridColumn> &columns = grid->gridModel()->columns();
            for (int c = 0; c < columns.size(); ++c) {
                const QString field = columns.at(c).field.toLower();
                const int digits = field == u"inn" ? 12 : field == u"ogrn" ? 15 : 0;
                if (!digits)
                    continue;
                const int text = grid->fontMetrics().horizontalAdvance(QString(digits, u'0'));
                QVERIFY2(grid->columnWidth(c) > text,
                         qPrintable(QStringLiteral("%1.%2: %3 px for %4 px of digits")
                                        .arg(grid->objectName(), field).arg(grid->columnWidth(c)).arg(text)));
                ++checked;
            }
        }
        QVERIFY(checked >= 5);  // the subjects list and the result tabs
    }

    void layoutSurvivesTwoStarts()
    {
        test::TestHome home;
        {
            TForm2 w;
            QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
            w.show();
            QHeaderView *h = w.subjectsGrid->horizontalHeader();
            h->moveSection(4, 0);  // "ИНН" first
            w.subjectsGrid->setColumnWidth(4, 123);
            w.subjectsGrid->setColumnHidden(7, true);
            w.objectsTab()->objectsGrid->setColumnWidth(1, 321);
            w.N_HighSignificance->setChecked(false);
            w.setGeometry(40, 50, 1000, 700);
            w.close();
        }
        QVERIFY(QFile::exists(kt::home::profileIni()));
        TForm2 w;
        QTRY_VERIFY(w.TableSubject.isOpen());  // the subjects load off the window's thread
        QHeaderView *h = w.subjectsGrid->horizontalHeader();
        QCOMPARE(h->logicalIndex(0), 4);
        QCOMPARE(w.subjectsGrid->columnWidth(4), 123);
        QVERIFY(w.subjectsGrid->isColumnHidden(7));
        QCOMPARE(w.objectsTab()->objectsGrid->columnWidth(1), 321);
        QVERIFY(w.objectsTab()->objectsGrid->isColumnHidden(4));
        QVERIFY(!w.N_HighSignificance->isChecked());
        QCOMPARE(w.geometry().size(), QSize(1000, 700));
        QCOMPARE(w.listFields.first(), QStringLiteral("INN=[ИНН]"));  // the lists follow the column order
    }

    void startWithoutTheStagingFile()
    {
        test::TestHome home;
        addSubjects(home.db());
        const QString load = home.loadPath();
        QVERIFY(QFile::rename(load, load + QStringLiteral(".away")));
        {
            app::StartupResult r = app::start({}, false);
            QVERIFY2(r.mainWindow, qPrintable(r.error));
            std::unique_ptr<TForm2> w(r.mainWindow);
            QTRY_VERIFY(w->TableSubject.isOpen());
            QCOMPARE(w->TableSubject.recordCount(), 2);
            // The import's first use reports the missing file by its name.
            try {
                w->ADOConnection2();
                QFAIL("the staging file was opened although it is missing");
            } catch (const DbError &e) {
                QVERIFY2(e.message().contains(QStringLiteral("Load.db")), qPrintable(e.message()));
            }
            // Once the file is there the next use opens it.
            QVERIFY(QFile::rename(load + QStringLiteral(".away"), load));
            QVERIFY(w->ADOConnection2().isOpen());
            QVERIFY(exec(w->ADOConnection2(), QStringLiteral("SELECT count(*) FROM data_subject")).next());
        }
        closeConnection(kStagingConnection);
    }

    // The interface font and Qt's own texts: the metric-compatible Tahoma,
    // and the standard buttons and file dialogs in Russian.
    void interfaceFontAndQtTexts()
    {
        QCOMPARE(kt::app::installInterfaceFonts(), QStringLiteral("Tahoma"));
        QVERIFY(kt::app::installInterfaceTranslations());
        QMessageBox box(QMessageBox::Question, QStringLiteral("Внимание!"), QStringLiteral("Удалить запись?"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Да"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Нет"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(u'&'), QStringLiteral("Отмена"));
    }
};

QTEST_MAIN(TestApp)
#include "test_app.moc"
