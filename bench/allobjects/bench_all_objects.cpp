// Benchmark of the all-objects tab in the main window on a generated register
// (100,000 objects): a copy of the register gets duplicate objects (every
// Nth real object cloned under a new number), then the tab's "Обновить"
// (plain list) and "Показать только дубликаты" are pressed. For each: the
// time until the list shows, and the longest gap between the ticks of a
// 20 ms timer of the window meanwhile (how long the window stood still).
// Beside them, in the same run: the duplicates text read to its end against
// a plain SELECT of the same rows (the same columns and joins, the listed
// objects picked by number), and the plain text against a plain SELECT of
// data_object. --no-index drops the index over the eight compared columns.
// The copy's risk_obj is emptied (the window reads tab 3's list at start).
//
//   bench_all_objects --db REGISTER [--every N] [--runs R] [--no-index] [--shots DIR]
#include "app/MainUnit.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/Home.h"
#include "data/ResultQueries.h"
#include "grid/Grid.h"
#include "register/AllObjects.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace kt;

namespace {
QTextStream out(stdout);

// The longest pause between two ticks of a 20 ms timer.
class GapMeter {
public:
    GapMeter()
    {
        m_timer.setInterval(20);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_max = std::max(m_max, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_max = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        return std::max(m_max, now - m_last) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_max = 0;
};

// Reads a select to its end, every value of every row; milliseconds.
double readAll(const QSqlDatabase &db, const QString &sql, int *rows)
{
    QElapsedTimer t;
    t.start();
    QSqlQuery q = exec(db, sql);
    const int n = q.record().count();
    int count = 0;
    while (q.next()) {
        for (int i = 0; i < n; ++i)
            q.value(i);
        ++count;
    }
    if (rows)
        *rows = count;
    return t.nsecsElapsed() / 1e6;
}

double best(int runs, const std::function<double()> &f)
{
    double b = 1e18;
    for (int i = 0; i < runs; ++i)
        b = std::min(b, f());
    return b;
}

struct WindowStep {
    double ms = 0, gapMs = 0;
    int rows = 0;
};

WindowStep press(TForm2 &w, QAction *action, GapMeter &gaps)
{
    QSignalSpy spy(w.allObjects, &reg::AllObjects::loaded);
    QElapsedTimer t;
    gaps.start();
    t.start();
    action->trigger();
    while (spy.count() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The rows shown: the grid's first paint after the reset.
    QCoreApplication::processEvents();
    WindowStep s;
    s.ms = t.nsecsElapsed() / 1e6;
    s.gapMs = gaps.stopMs();
    s.rows = w.allObjects->All_Objects.recordCount();
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QString source, shots;
    int every = 50, runs = 3;
    bool noIndex = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--db" && i + 1 < args.size())
            source = args[++i];
        else if (args[i] == u"--every" && i + 1 < args.size())
            every = std::max(2, args[++i].toInt());
        else if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--shots" && i + 1 < args.size())
            shots = args[++i];
        else if (args[i] == u"--no-index")
            noIndex = true;
    }
    if (source.isEmpty() || !QFile::exists(source)) {
        std::fprintf(stderr, "usage: bench_all_objects --db REGISTER [--every N] [--runs R] [--no-index] [--shots DIR]\n");
        return 2;
    }

    try {
        // A home folder of its own with a copy of the register.
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("DB"));
        const QString base = QDir(home.path()).filePath(QStringLiteral("DB/Base.db"));
        {
            QSqlDatabase src = openRegister(source, QStringLiteral("bench-source"));
            exec(src, QStringLiteral("VACUUM INTO ?"), {base});
        }
        closeConnection(QStringLiteral("bench-source"));
        const QString load = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("DB/Load.db"));
        if (!QFile::copy(load, QDir(home.path()).filePath(QStringLiteral("DB/Load.db"))))
            throw DbError(QStringLiteral("no delivered staging file beside the program: ") + load);

        int clones = 0;
        qlonglong top = 0;
        {
            QSqlDatabase db = openRegister(base, QStringLiteral("bench-setup"));
            top = scalar(db, QStringLiteral("SELECT max(id_object) FROM data_object")).toLongLong();
            exec(db, QStringLiteral("INSERT INTO data_object SELECT id_object + ?, id_subject, OKVED_object, name, OKATO,"
                                    " adr_index, adr_MO, adr_street, adr_building, code_ter, vd, soc FROM data_object"
                                    " WHERE vd = 0 AND id_object % ? = 0"),
                 {top, every});
            clones = scalar(db, QStringLiteral("SELECT count(*) FROM data_object WHERE id_object > ?"), {top}).toInt();
            // The activity-type risk list of tab 3, which the window reads
            // at start, is left empty: its read is not what is measured
            // here (and takes minutes at this size).
            exec(db, QStringLiteral("DELETE FROM risk_obj"));
            if (noIndex)
                exec(db, QStringLiteral("DROP INDEX IF EXISTS data_object_duplicates"));
            else
                exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS data_object_duplicates ON data_object (id_subject,"
                                        " OKVED_object, name, adr_index, adr_MO, adr_street, adr_building, code_ter)"));
        }
        closeConnection(QStringLiteral("bench-setup"));
        home::setDir(home.path());

        TForm2 w;
        w.show();
        w.requestTab(TForm2::TabAllObjects);
        QCoreApplication::processEvents();
        const int objects = scalar(w.ADOConnection(), QStringLiteral("SELECT count(*) FROM data_object WHERE vd = 0")).toInt();
        out << "register: " << objects << " real objects, " << clones << " of them clones (every " << every
            << "th object), index over the eight columns: " << (noIndex ? "no" : "yes") << "\n";

        GapMeter gaps;
        WindowStep plain, dup;
        plain.ms = dup.ms = 1e18;
        for (int r = 0; r < runs; ++r) {
            w.allDuplicates->setChecked(false);
            const WindowStep p = press(w, w.allRefresh, gaps);
            if (p.ms < plain.ms)
                plain = p;
            if (r == 0 && !shots.isEmpty())
                w.grab().save(QDir(shots).filePath(QStringLiteral("all_objects_plain.png")));
            const WindowStep d = press(w, w.allDuplicates, gaps);
            if (d.ms < dup.ms)
                dup = d;
            if (r == 0 && !shots.isEmpty())
                w.grab().save(QDir(shots).filePath(QStringLiteral("all_objects_duplicates.png")));
        }
        out << "window, \"Обновить\" (plain list):            " << plain.rows << " rows, " << plain.ms
            << " ms to the shown list, longest event-loop gap " << plain.gapMs << " ms\n";
        out << "window, \"Показать только дубликаты\":        " << dup.rows << " rows, " << dup.ms
            << " ms to the shown list, longest event-loop gap " << dup.gapMs << " ms\n";

        // The texts against plain selects of the same rows, on the window's
        // connection (nothing else runs now).
        QSqlDatabase db = w.ADOConnection();
        exec(db, QStringLiteral("DROP TABLE IF EXISTS bench_listed"));
        exec(db, QStringLiteral("CREATE TABLE bench_listed (id_object INTEGER PRIMARY KEY)"));
        exec(db, QStringLiteral("INSERT OR IGNORE INTO bench_listed SELECT id_object FROM (") + queries::allObjectsDuplicates()
                     + QStringLiteral(")"));
        QString sameRows = queries::allObjects();
        sameRows.replace(QStringLiteral(" WHERE data_object.vd = 0"),
                         QStringLiteral(" WHERE data_object.vd = 0 AND data_object.id_object IN (SELECT id_object FROM bench_listed)"));
        int dupRows = 0, sameCount = 0, plainRows = 0, rawRows = 0;
        const double tDup = best(runs, [&] { return readAll(db, queries::allObjectsDuplicates(), &dupRows); });
        const double tSame = best(runs, [&] { return readAll(db, sameRows, &sameCount); });
        const double tPlain = best(runs, [&] { return readAll(db, queries::allObjects(), &plainRows); });
        const double tRaw = best(runs, [&] { return readAll(db, QStringLiteral("SELECT * FROM data_object WHERE vd = 0"), &rawRows); });
        exec(db, QStringLiteral("DROP TABLE bench_listed"));
        out << "duplicates text read to the end:  " << dupRows << " rows, " << tDup << " ms\n";
        out << "plain SELECT of the same rows:     " << sameCount << " rows, " << tSame << " ms  (ratio "
            << tDup / tSame << ")\n";
        out << "  (run on the window's thread, the duplicates text alone would stop the window for " << tDup
            << " ms, the plain list for " << tPlain << " ms)\n";
        out << "plain all-objects text:            " << plainRows << " rows, " << tPlain << " ms\n";
        out << "SELECT * FROM data_object:         " << rawRows << " rows, " << tRaw << " ms  (ratio "
            << tPlain / tRaw << ")\n";
        // "Удалить" on the clones listed (one of each pair): the time until
        // the list is read again and the longest gap meanwhile.
        {
            w.allDuplicates->setChecked(false);
            press(w, w.allDuplicates, gaps);
            auto *grid = qobject_cast<Grid *>(w.allObjectsGrid);
            GridModel *m = grid->gridModel();
            const int c = m->columnOfField(QStringLiteral("id_object"));
            QItemSelection selection;
            int selected = 0;
            for (int r = 0; r < m->rowCount(); ++r)
                if (m->rawValue(r, c).toLongLong() > top) {
                    selection.select(m->index(r, 0), m->index(r, m->columnCount() - 1));
                    ++selected;
                }
            grid->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            QTimer yes;
            yes.setInterval(5);
            QObject::connect(&yes, &QTimer::timeout, [&yes, &gaps] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    yes.stop();
                    box->button(QMessageBox::Yes)->click();
                    gaps.start();  // from the answer on
                }
            });
            yes.start();
            QSignalSpy deleted(w.allObjects, &reg::AllObjects::deleted);
            const WindowStep d = press(w, w.allDelete, gaps);
            out << "window, \"Удалить\" of " << selected << " selected objects: " << (deleted.isEmpty() ? -1 : deleted.first().first().toInt())
                << " deleted, " << d.ms << " ms to the list read again (" << d.rows << " rows), longest event-loop gap "
                << d.gapMs << " ms (from the answer to the question on)\n";
        }

        QSqlQuery plan = exec(db, QStringLiteral("EXPLAIN QUERY PLAN ") + queries::allObjectsDuplicates());
        out << "plan of the duplicates text:\n";
        while (plan.next())
            out << "  " << plan.value(3).toString() << "\n";
        out.flush();
        w.close();
    } catch (const DbError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
