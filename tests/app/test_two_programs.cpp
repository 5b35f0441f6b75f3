// Two programs on one register (a file, or a server register on the _pg
// run): the window's work after another program posted changes. A run
// computes from the register as it stands and finishes; a post refused
// because the other program changed the row keeps what the user typed (the
// subject editor stays open with it, the grid keeps the row in edit), and
// after the row is read again ("Ok" once more, "Обновить") the user's
// changes are written on purpose over the other's, the other's changes to
// the other fields kept. (A change of other fields of the row, or of other
// rows, never refuses a post: only the fields a post writes are compared.)
#include "app/MainUnit.h"
#include "app/RiskRuns.h"
#include "app/Startup.h"
#include "data/Connections.h"
#include "data/CopyRegister.h"
#include "data/Db.h"
#include "data/Home.h"
#include "register/EditSubject.h"
#include "register/SubjectsList.h"
#include "tests/support/RiskRunFixture.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace kt;
using namespace kt::test;

namespace {

struct RegisterOption {
    explicit RegisterOption(const QString &name) { home::setRegisterOverride(name); }
    ~RegisterOption() { home::setRegisterOverride(QString()); }
};

// Closes every message box that opens while it lives and keeps its text.
class BoxRecorder {
public:
    BoxRecorder()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        m_timer.start();
    }
    QStringList texts;

private:
    QTimer m_timer;
};

QString stored(const QSqlDatabase &db, const QString &field, int subject)
{
    return scalar(db, QStringLiteral("SELECT %1 FROM data_subject WHERE id_subject = ?").arg(field), {subject}).toString();
}

} // namespace

class TestTwoPrograms : public QObject {
    Q_OBJECT
private slots:
    void twoPrograms_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a run after the other's post") << "run";
        QTest::newRow("a run after the other changed the row in edit") << "run over edit";
        QTest::newRow("the editor refused, then Ok again") << "editor";
        QTest::newRow("the grid refused, then Обновить and post again") << "grid";
    }
    void twoPrograms()
    {
        QFETCH(QString, kind);
        TestHome home;
        QSqlDatabase other = home.db();  // the other program's connection
        if (onServer()) {
            // The fixture is written in a file register's form: copied over.
            const QString file = QStringLiteral("fixture-file");
            {
                QSqlDatabase f = openRegister(home.baseFile(), file);
                riskRunFixture(f);
                copyRegister(f, other);
            }
            closeConnection(file);
        } else {
            riskRunFixture(other);
        }
        RegisterOption option(home.basePath());
        BoxRecorder boxes;
        app::StartupResult r = app::start({}, false);
        QVERIFY2(r.mainWindow, qPrintable(r.error));
        std::unique_ptr<TForm2> w(r.mainWindow);
        QTRY_VERIFY(w->TableSubject.isOpen() && !w->TableSubject.isLoading());
        QVERIFY(w->TableSubject.locate({QStringLiteral("id_subject")}, {1}));

        if (kind.startsWith(QLatin1String("run"))) {
            if (kind == QLatin1String("run over edit")) {
                // The user types into the row the other program then changes:
                // the run's posting of pending edits is refused, the run does
                // not start, and the edit stays.
                w->TableSubject.edit();
                w->TableSubject.setValue(QStringLiteral("adr_MO"), QStringLiteral("Пермь"));
                exec(other, QStringLiteral("UPDATE data_subject SET name = 'Альфа и Ко', adr_MO = 'Кунгур' WHERE id_subject = 1"));
                w->actRunRisk->trigger();
                QVERIFY(!w->IsRunning);
                QCOMPARE(boxes.texts.size(), 1);
                QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Запись изменена другим пользователем")), qPrintable(boxes.texts.first()));
                QVERIFY(w->TableSubject.isEditing());
                QCOMPARE(w->TableSubject.value(QStringLiteral("adr_MO")).toString(), QStringLiteral("Пермь"));
                boxes.texts.clear();
                w->subjectsList->refresh();
                QTRY_VERIFY(!w->TableSubject.isLoading());
                QVERIFY(w->TableSubject.isEditing());
                w->TableSubject.post();
            }
            // Another subject's row changed after the window read the list.
            exec(other, QStringLiteral("UPDATE data_subject SET name = 'Бета и Ко', adr_MO = 'Кунгур' WHERE id_subject = 2"));
            QSignalSpy spy(w->riskRuns, &app::RiskRuns::finished);
            w->actRunRisk->trigger();
            QVERIFY(QTest::qWaitFor([&] { return spy.count() >= 1 && !w->riskRuns->busy(); }, 30000));
            QVERIFY2(spy.first().first().toBool(), qPrintable(boxes.texts.join(u'\n')));
            QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'\n')));
            QVERIFY(scalar(other, QStringLiteral("SELECT count(*) FROM risk_each_obj")).toInt() > 0);
            QCOMPARE(stored(other, QStringLiteral("name"), 2), QStringLiteral("Бета и Ко"));
            if (kind == QLatin1String("run over edit")) {
                QCOMPARE(stored(other, QStringLiteral("name"), 1), QStringLiteral("Альфа и Ко"));
                QCOMPARE(stored(other, QStringLiteral("adr_MO"), 1), QStringLiteral("Пермь"));
            }
            return;
        }

        if (kind == QLatin1String("editor")) {
            // The other program changes the subject while the editor is open.
            int okPressed = 0;
            bool stayedOpen = false;
            QString typedAfterRefusal;
            QTimer driver;
            driver.setInterval(20);
            connect(&driver, &QTimer::timeout, [&] {
                auto *editor = qobject_cast<TForm1 *>(QApplication::activeModalWidget());
                if (!editor)
                    return;
                auto *ok = editor->findChild<QPushButton *>(QStringLiteral("OkButton"));
                if (!ok) {
                    for (QPushButton *b : editor->findChildren<QPushButton *>())
                        if (b->text() == QLatin1String("Ok") || b->text() == QLatin1String("OK"))
                            ok = b;
                }
                QVERIFY(ok);
                if (okPressed == 0) {
                    editor->nameEdit()->setText(QStringLiteral("Альфа (окно)"));
                    emit editor->nameEdit()->textEdited(editor->nameEdit()->text());
                    exec(other, QStringLiteral("UPDATE data_subject SET name = 'Альфа и Ко', adr_MO = 'Кунгур' WHERE id_subject = 1"));
                } else {
                    stayedOpen = true;
                    typedAfterRefusal = editor->nameEdit()->text();
                }
                ++okPressed;
                ok->click();
            });
            driver.start();
            QVERIFY(w->subjectCommands->editSubject());
            driver.stop();
            QCOMPARE(okPressed, 2);
            QVERIFY(stayedOpen);
            QCOMPARE(typedAfterRefusal, QStringLiteral("Альфа (окно)"));
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Запись изменена другим пользователем")), qPrintable(boxes.texts.first()));
        } else {
            // The grid's post of the row is refused; "Обновить" reads the list
            // again and keeps the typed value in the row's edit; the post
            // then goes.
            w->TableSubject.edit();
            w->TableSubject.setValue(QStringLiteral("name"), QStringLiteral("Альфа (окно)"));
            exec(other, QStringLiteral("UPDATE data_subject SET name = 'Альфа и Ко', adr_MO = 'Кунгур' WHERE id_subject = 1"));
            bool refused = false;
            try {
                w->TableSubject.post();
            } catch (const DbError &e) {
                refused = e.message().startsWith(QStringLiteral("Запись изменена другим пользователем"));
            }
            QVERIFY(refused);
            QVERIFY(w->TableSubject.isEditing());
            w->actRefresh->trigger();
            QTRY_VERIFY(!w->TableSubject.isLoading());
            QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'\n')));
            QVERIFY(w->TableSubject.isEditing());
            QCOMPARE(w->TableSubject.value(QStringLiteral("id_subject")).toInt(), 1);
            QCOMPARE(w->TableSubject.value(QStringLiteral("name")).toString(), QStringLiteral("Альфа (окно)"));
            QCOMPARE(w->TableSubject.value(QStringLiteral("adr_MO")).toString(), QStringLiteral("Кунгур"));
            w->TableSubject.post();
        }
        // The user was told of the other's change to the field he typed into
        // and wrote his value over it on purpose; the other's change to
        // another field stays.
        QCOMPARE(stored(other, QStringLiteral("name"), 1), QStringLiteral("Альфа (окно)"));
        QCOMPARE(stored(other, QStringLiteral("adr_MO"), 1), QStringLiteral("Кунгур"));
        QVERIFY(!w->TableSubject.isEditing());
    }
};

QTEST_MAIN(TestTwoPrograms)
#include "test_two_programs.moc"
