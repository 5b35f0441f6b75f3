#pragma once
// The fixture of the objects tab tests: a register with subject 1 (objects
// 10 and 11, obj_count 2) and subject 2 (object 20), the subjects list
// positioned on subject 1, the tab's datasets opened for it, and a helper
// that answers modal windows (message boxes, pickers) as a user would.

#include "data/Db.h"
#include "data/ObjectsTabData.h"
#include "register/ObjectsPage.h"
#include "register/SubjectsTable.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

namespace kt::test {

inline void fillObjects(const QSqlDatabase &db)
{
    exec(db, QStringLiteral("INSERT INTO data_subject (id_subject, name, obj_count) VALUES (1, 's1', 2), (2, 's2', 1)"));
    exec(db, QStringLiteral("INSERT INTO data_object (id_object, id_subject, name, OKATO, code_ter, vd, soc) VALUES"
                            " (10, 1, 'Магазин', 0, 29, false, false), (11, 1, 'Склад', 1140100000, 29, false, false),"
                            " (20, 2, 'x', 0, 29, false, false)"));
}

struct ObjectsFixture {
    TestHome home;
    QSqlDatabase db;
    MemTable subjects{QStringLiteral("TableSubject")};
    DataDriver subjectsDriver{QStringLiteral("ADODataDriverEh_subject")};
    std::unique_ptr<ObjectsTabData> data;
    reg::ObjectsContext ctx;

    ObjectsFixture()
    {
        db = home.db();
        fillObjects(db);
        subjects::setupTableSubject(subjects, subjectsDriver, db);
        subjects.open();
        subjects.locate({QStringLiteral("id_subject")}, {1});
        data = std::make_unique<ObjectsTabData>(db);
        data->currentSubject = [this] { return subjects.value(QStringLiteral("id_subject")); };
        data->open();
        ctx.data = data.get();
        ctx.subjects = &subjects;
        ctx.db = db;
        ctx.idDb = home.db(QStringLiteral("ids"));
    }
    int count(const QString &sql, const QVariantList &values = {})
    {
        return scalar(db, sql, values).toInt();
    }
};

// Runs `action` on the next modal window of type W that appears (polling
// while the caller's exec() runs); `seen` reports whether it appeared.
template <class W>
void onModal(std::function<void(W *)> action, std::shared_ptr<bool> seen = std::make_shared<bool>(false))
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, action, seen, tries] {
        if (++*tries > 500) {
            timer->deleteLater();
            timer->stop();
            return;
        }
        if (auto *w = qobject_cast<W *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            *seen = true;
            action(w);
        }
    });
    timer->start();
}

// Answers the next message box with the button of the role, keeping its text.
inline std::shared_ptr<QString> answerMessage(QMessageBox::StandardButton button = QMessageBox::Ok)
{
    auto text = std::make_shared<QString>();
    onModal<QMessageBox>([text, button](QMessageBox *box) {
        *text = box->text();
        QAbstractButton *b = box->button(button);
        if (!b && !box->buttons().isEmpty())
            b = box->buttons().first();
        b->click();
    });
    return text;
}

} // namespace kt::test
