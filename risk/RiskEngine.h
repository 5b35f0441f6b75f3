#pragma once
// The risk engine: risk by objects, subject risk and the decree-806 category,
// on a database connection alone (no windows). Every run exists twice: the
// reference form issues the register's statements row by row, the production
// form reads its inputs set-wise, computes in memory and writes in bulk inside
// transactions; both leave the register in the same state, also after an
// error (rows and subject updates written before it stay). Every run holds
// the register's run lock (data/RunLock.h) and is one transaction from its
// first write to its last: killed, it leaves the register as before it;
// stopped by an error or an abort, it commits what it wrote, then reports.
//
// A window runs these functions in a worker thread on a connection of its
// own (kt::cloneForThread), shows the texts of `status` in status panel 4
// (the callback is called in the worker thread: pass the text on with a
// queued signal) and may set `abort`. Errors come as kt::DbError with the
// text for the standard error box; a refused start as AlreadyRunning.

#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>

namespace kt {
class RunLock;
}

namespace kt::risk {

inline const QString kAlreadyRunning = QStringLiteral("Расчет уже запущен!");
inline const QString kRunning = QStringLiteral("Расчет запущен!");
inline const QString kFinished = QStringLiteral("Расчет завершен");
inline const QString kProgressPrefix = QStringLiteral("Расчет риска: ");
inline const QString kHighSignificance = QStringLiteral("Высокая гигиеническая значимость");
// The scale coefficient every program start begins with.
inline constexpr double kDefaultKScale = 0.000001;

enum class Implementation { Production, Reference };

// The class scale: the borders of table Scale in the order of its labels
// (text order: "10" sorts between "1" and "2"); class k has border k-1.
std::vector<double> loadScale(const QSqlDatabase &db);

// The smallest class k (1..N) whose border R exceeds; N when R exceeds none
// (equality does not exceed); 0 for an empty scale. The borders need not be
// sorted.
int ClassByScale(const std::vector<double> &borders, double R);

// "Расчет риска: " + position*100/count rounded to the nearest (halves to
// even) + "%".
QString progressText(qint64 position, qint64 count);

// The running flag of the main window (IsRunning): the guarded commands
// refuse to start while it is set.
class RunFlag {
public:
    bool tryStart() { bool expected = false; return m_running.compare_exchange_strong(expected, true); }
    void finish() { m_running.store(false); }
    bool isRunning() const { return m_running.load(); }

private:
    std::atomic<bool> m_running{false};
};

// A second calculation while one runs.
class AlreadyRunning : public std::runtime_error {
public:
    explicit AlreadyRunning(const QString &text = kAlreadyRunning) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString message() const { return m_text; }

private:
    QString m_text;
};

struct Options {
    Implementation implementation = Implementation::Production;
    // The scale coefficient KScale, read afresh for every multiplication; it
    // may throw kt::DbError (a field that holds no number), which ends the run.
    std::function<double()> kscale = [] { return kDefaultKScale; };
    // The menu item "Высокая гигиеническая значимость".
    bool highSignificance = true;
    // Status panel 4: progress texts and "Расчет завершен" (consecutive
    // repeats are not sent again).
    std::function<void(const QString &)> status;
    // Set by the window to stop a run; checked where the window would process
    // its pending messages. The writes made before stay.
    const std::atomic<bool> *abort = nullptr;
    // IsRunning of the window; the guarded commands hold it while they run and
    // throw AlreadyRunning when it is already set. Null: no guard.
    RunFlag *running = nullptr;
    // The register's run lock when the caller holds it already (the window
    // takes it on its own thread before its worker starts). Null: the run
    // takes it itself and, while another run of any program holds it, is
    // refused with kt::RunLocked ("Расчет уже запущен!" naming the holder).
    const RunLock *runLock = nullptr;
};

// The error text of a scale-coefficient field that holds no number.
QString kscaleConversionError(const QString &text);

enum class Status { Completed, Aborted };

struct Result {
    Status status = Status::Completed;
    // Whether a class was handed over (the subject had activity rows), and
    // the subject class that the single-subject subject risk hands to the
    // single-subject risk by objects (kept by the window for the hidden item).
    bool handed = false;
    int handedClass = 0;
};

// Risk by objects, all subjects (Risk_objectsClick; no guard, no end text).
Result objectRiskAll(const QSqlDatabase &db, const Options &options);
// Risk by objects of one subject with the subject class handed over (N10Click).
Result objectRiskSubject(const QSqlDatabase &db, int subject, int subjectClass, const Options &options);

// "Запустить расчет": subject risk of all subjects, then risk by objects
// (Risk_SubjectClick).
Result subjectRiskAll(const QSqlDatabase &db, const Options &options);
// "Пересчитать риск": subject risk of one subject, then its risk by objects
// (N9Click).
Result subjectRiskSubject(const QSqlDatabase &db, int subject, const Options &options);

// "Запустить расчет 806" (Risk_Subject_806Click).
Result risk806All(const QSqlDatabase &db, const Options &options);
// "Пересчитать риск 806" (N8061Click).
Result risk806Subject(const QSqlDatabase &db, int subject, const Options &options);

} // namespace kt::risk
