// The main window's "Шкала" and "Типы" buttons open the scale window and the
// types list below themselves, on the delivered register.

#include "app/MainUnit.h"
#include "app/Startup.h"
#include "data/Db.h"
#include "risk/ui/Scale.h"
#include "risk/ui/TypeList.h"
#include "tests/support/TestHome.h"

#include <QPushButton>
#include <QToolBar>
#include <QtTest>

// Clicks two toolbar buttons of a fully started main window and checks the windows they open
// against the database. A timer armed before each click reads the opened window while it is on
// screen and then rejects it, so the click can finish without a user. The captured values are
// compared only afterwards, outside the callback.
class TestMainWiring : public QObject {
    Q_OBJECT
private slots:
    void buttons();
};

static QWidget *buttonOf(TForm2 *m, QAction *a)
{
    // widgetForAction gives null for a toolbar that lacks the action, so the search goes on to the
    // next one.
    for (QToolBar *tb : m->findChildren<QToolBar *>())
        if (QWidget *w = tb->widgetForAction(a))
            return w;
    return nullptr;
}

void TestMainWiring::buttons()
{
    kt::test::TestHome home;
    kt::app::StartupResult r = kt::app::start({}, false);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    std::unique_ptr<TForm2> m(r.mainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(m.get()));
    auto *scale = qobject_cast<TForm6 *>(kt::app::startWindow(r, QStringLiteral("TForm6")));
    auto *types = qobject_cast<TsysList *>(kt::app::startWindow(r, QStringLiteral("TsysList")));
    QVERIFY(scale && types);
    const QSqlDatabase db = m->ADOConnection();

    QWidget *scaleButton = buttonOf(m.get(), m->actScale);
    QVERIFY(scaleButton && m->actScale->isEnabled());
    // -1 marks that the callback has not run; even an empty table reports 0, so waiting for rows
    // >= 0 cannot hang on it.
    int rows = -1;
    QRect geo;
    QTimer::singleShot(100, scale, [&] {
        rows = scale->rowCount();
        geo = scale->frameGeometry();
        scale->reject();
    });
    QTest::mouseClick(scaleButton, Qt::LeftButton);
    QTRY_VERIFY(rows >= 0);
    QCOMPARE(rows, kt::scalar(db, QStringLiteral("select count(*) from Scale")).toInt());
    QVERIFY(rows > 0);  // the delivered scale
    // One pixel below the button: a button at global y 100 and 24 high puts the frame at 125.
    QCOMPARE(geo.top(), scaleButton->mapToGlobal(QPoint(0, 0)).y() + scaleButton->height() + 1);

    QWidget *typesButton = buttonOf(m.get(), m->actTypes);
    QVERIFY(typesButton && m->actTypes->isEnabled());
    int count = -1;
    bool maintenance = false;
    QTimer::singleShot(100, types, [&] {
        count = types->count();
        maintenance = types->addButton()->isVisible() && !types->okButton()->isVisible();
        types->reject();
    });
    QTest::mouseClick(typesButton, Qt::LeftButton);
    QTRY_VERIFY(count >= 0);
    QCOMPARE(count, kt::scalar(db, QStringLiteral("select count(*) from dict_type")).toInt());
    QVERIFY(count > 0);
    QVERIFY(maintenance);
}

QTEST_MAIN(TestMainWiring)
#include "test_main_wiring.moc"
