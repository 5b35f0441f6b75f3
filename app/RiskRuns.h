#pragma once
// The risk runs of the main window: "Запустить расчет", "Запустить расчет
// 806", the subjects menu's "Пересчитать риск", "Пересчитать риск 806", the
// hidden items "По объектам" and "Пересчитать риск(по объектам)", the risk
// by activity types ("Расчет риска" and its hidden items), "Расчет рангов"
// and the planning. A run holds IsRunning (the hidden items, the
// activity-type runs and the planning do not; no two runs ever overlap),
// works in a worker thread on a
// connection of its own to the same register file, reports its progress to
// status panel 4 through queued calls, and afterwards re-opens the result
// lists and refreshes the subjects list as the run requires. The window stays
// responsive meanwhile.

#include "risk/RiskEngine.h"
#include "risk/RiskVd.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>

class QThread;
class TForm2;

namespace kt::app {

class RiskRuns : public QObject {
    Q_OBJECT
public:
    enum class Kind { SubjectsAll, SubjectOne, Risk806All, Risk806One, ObjectsAll, ObjectsOne, VdAll, VdOne, Ranks, Plan };

    explicit RiskRuns(TForm2 *window);
    ~RiskRuns() override;

    // Starts a run (the guarded ones answer "Расчет уже запущен!" while one
    // runs). Returns whether a worker was started.
    bool start(Kind kind);

    // Whether a worker is busy.
    bool busy() const { return m_busy; }
    // The subject class the last single-subject "Пересчитать риск" handed to
    // its risk by objects; the hidden "Пересчитать риск(по объектам)" uses it.
    int lastHandedClass() const { return m_lastHanded; }

    // The engine form the runs use (the production one unless told).
    risk::Implementation implementation = risk::Implementation::Production;
    // The scale coefficient as the run reads it on its start; by default the
    // scale window's KScaleValue (kt::DbError for a text that is no number).
    std::function<double()> kscale;
    // Called in the worker thread right before the engine starts (tests hold
    // a run there to act while it runs).
    std::function<void()> workerHook;
    // The class limits of the activity-type runs; by default the scale
    // window's three fixed fields.
    std::function<risk::Limits()> limits;
    // What the next Kind::Plan plans with (the capacity window's fields and
    // the current year).
    risk::PlanOptions planOptions;

signals:
    // The run ended and the window's steps after it are done.
    void finished(bool ok);
    // The activity-type run for all subjects and the planning ended (their
    // lists and pages follow; `completed`: neither stopped nor failed).
    void activityRiskDone(bool completed);
    void planDone(bool completed);

private:
    struct Outcome {
        Kind kind;
        int subject = 0;
        risk::Result result;
        QString error;
        bool finishedText = false;
    };
    double readKScale() const;
    void status(const QString &text);
    void done(const Outcome &outcome);
    void updateSubjectRecord(int subject, const QStringList &fields);

    TForm2 *m_window;
    QPointer<QThread> m_thread;
    std::atomic<bool> m_abort{false};
    bool m_busy = false;
    int m_lastHanded = 0;
    // The run's passes: each begins its percentage anew.
    Kind m_kind = Kind::SubjectsAll;
    int m_phase = 0;
    int m_lastPercent = -1;
};

// The passes of a run in their order ("риск субъектов", "риск по объектам"
// for the subject risk); empty for a run of one pass.
QStringList runPhases(RiskRuns::Kind kind);
// What panel 4 adds after the progress text of pass `phase` (0-based):
// "этап 2 из 2: риск по объектам"; "" for a run of one pass.
QString phaseText(RiskRuns::Kind kind, int phase);

} // namespace kt::app
