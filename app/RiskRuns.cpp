#include "app/RiskRuns.h"

#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "data/Backend.h"
#include "data/RegisterRows.h"
#include "data/Connections.h"
#include "data/Db.h"
#include "data/RunLock.h"
#include "register/SubjectsList.h"
#include "data/MemTable.h"

#include <algorithm>

#include "risk/ui/Scale.h"

#include <QSqlDatabase>
#include <QThread>

#include <memory>
#include <optional>

namespace kt::app {

namespace {
bool guarded(RiskRuns::Kind k)
{
    using K = RiskRuns::Kind;
    return k != K::ObjectsAll && k != K::ObjectsOne && k != K::VdAll && k != K::VdOne && k != K::Plan;
}

QString runName(RiskRuns::Kind k)
{
    switch (k) {
    case RiskRuns::Kind::SubjectsAll: return QStringLiteral("Запустить расчет");
    case RiskRuns::Kind::SubjectOne: return QStringLiteral("Пересчитать риск");
    case RiskRuns::Kind::Risk806All: return QStringLiteral("Запустить расчет 806");
    case RiskRuns::Kind::Risk806One: return QStringLiteral("Пересчитать риск 806");
    case RiskRuns::Kind::ObjectsAll: return QStringLiteral("По объектам");
    case RiskRuns::Kind::ObjectsOne: return QStringLiteral("Пересчитать риск(по объектам)");
    case RiskRuns::Kind::VdAll: return QStringLiteral("Расчет риска");
    case RiskRuns::Kind::VdOne: return QStringLiteral("Пересчитать риск(по видам деятельности)");
    case RiskRuns::Kind::Ranks: return QStringLiteral("Расчет рангов");
    case RiskRuns::Kind::Plan: return QStringLiteral("Планирование");
    }
    return {};
}

bool singleSubject(RiskRuns::Kind k)
{
    return k == RiskRuns::Kind::SubjectOne || k == RiskRuns::Kind::Risk806One || k == RiskRuns::Kind::ObjectsOne
           || k == RiskRuns::Kind::VdOne;
}
} // namespace

RiskRuns::RiskRuns(TForm2 *window) : QObject(window), m_window(window) {}

RiskRuns::~RiskRuns()
{
    if (m_thread) {
        m_abort = true;
        m_thread->wait();
    }
}

double RiskRuns::readKScale() const
{
    if (kscale)
        return kscale();
    if (const auto *scale = m_window->findChild<TForm6 *>())
        return scale->KScaleValue();
    return risk::kDefaultKScale;
}

bool RiskRuns::start(Kind kind)
{
    // One run at a time: the guarded commands answer while IsRunning is set;
    // a hidden item is refused too while a worker is busy, since two writers
    // would mix their rows.
    if (m_window->IsRunning || m_busy) {
        m_window->showMessage(kind == Kind::Ranks ? risk::kRanksAlreadyRunning : risk::kAlreadyRunning);
        return false;
    }
    int subject = 0;
    if (singleSubject(kind)) {
        MemTable &t = m_window->TableSubject;
        if (!t.isOpen() || t.isEmpty() || t.value(QStringLiteral("id_subject")).isNull())
            return false;
        try {
            t.postIfEditing();
        } catch (const DbError &e) {
            m_window->showError(e.message());
            return false;
        }
        subject = t.value(QStringLiteral("id_subject")).toInt();
    }
    if (guarded(kind)) {
        // Pending edits are posted before the register becomes browse-only.
        try {
            m_window->TableSubject.postIfEditing();
            for (MemTable *t : m_window->objects()->all())
                t->postIfEditing();
        } catch (const DbError &e) {
            m_window->showError(e.message());
            return false;
        }
    }
    // A run of another program on the same register holds its run lock.
    // (On a server the lock is an advisory lock of a session of its own.)
    QString path;
    auto lock = std::make_shared<RunLock>();
    try {
        const QSqlDatabase main = m_window->ADOConnection();
        path = kt::registerAddress(main);
        RunLockHolder holder;
        *lock = RunLock::tryAcquire(main, runName(kind), &holder);
        if (!lock->held()) {
            m_window->showMessage(RunLocked(kt::isPostgres(main) ? m_window->registerText() : path, holder).message());
            return false;
        }
    } catch (const DbError &e) {
        m_window->showError(e.message());
        return false;
    }
    if (guarded(kind)) {
        m_window->IsRunning = true;
    }

    // The options are read here, on the window's thread: the high
    // significance tick and the scale coefficient. A coefficient that is no
    // number ends the run with its error where the run first multiplies by
    // it, after the statements the run executes before.
    risk::Options options;
    options.implementation = implementation;
    options.highSignificance = m_window->N_HighSignificance->isChecked();
    std::optional<double> k;
    QString kError;
    try {
        k = readKScale();
    } catch (const DbError &e) {
        kError = e.message();
    }
    options.kscale = [k, kError]() -> double {
        if (!k)
            throw DbError(kError);
        return *k;
    };
    options.status = [this](const QString &text) {
        QMetaObject::invokeMethod(this, [this, text] { status(text); }, Qt::QueuedConnection);
    };
    m_abort = false;
    options.abort = &m_abort;
    m_kind = kind;
    m_phase = 0;
    m_lastPercent = -1;

    risk::Limits lim;
    if (limits) {
        lim = limits();
    } else {
        if (const auto *scale = m_window->findChild<TForm6 *>())
            lim = {scale->limit1(), scale->limit2(), scale->limit3()};
    }
    const risk::PlanOptions plan = planOptions;

    const int handed = m_lastHanded;
    const std::function<void()> hook = workerHook;
    m_busy = true;
    m_thread = QThread::create([this, kind, subject, handed, options, path, hook, lock, lim, plan] {
        Outcome out{kind, subject, {}, {}, false};
        const QString name = QStringLiteral("risk-run-%1").arg(quintptr(QThread::currentThreadId()));
        if (hook)
            hook();
        try {
            QSqlDatabase db = kt::openRegister(path, name);
            risk::Options o = options;
            o.runLock = lock.get();
            o.status = [&out, &options](const QString &text) {
                // The closing text is written by the window after its own
                // steps (re-opened lists, refreshed subjects).
                if (text == risk::kFinished)
                    out.finishedText = true;
                else
                    options.status(text);
            };
            switch (kind) {
            case Kind::SubjectsAll: out.result = risk::subjectRiskAll(db, o); break;
            case Kind::SubjectOne: out.result = risk::subjectRiskSubject(db, subject, o); break;
            case Kind::Risk806All: out.result = risk::risk806All(db, o); break;
            case Kind::Risk806One: out.result = risk::risk806Subject(db, subject, o); break;
            case Kind::ObjectsAll: out.result = risk::objectRiskAll(db, o); break;
            case Kind::ObjectsOne: out.result = risk::objectRiskSubject(db, subject, handed, o); break;
            case Kind::VdAll: out.result = risk::activityRiskAll(db, o, lim); break;
            case Kind::VdOne: out.result = risk::activityRiskSubject(db, subject, o, lim); break;
            case Kind::Ranks: out.result = risk::ranks(db, o); break;
            case Kind::Plan: out.result = risk::plan(db, plan, o); break;
            }
        } catch (const DbError &e) {
            out.error = e.message();
        } catch (const std::exception &e) {
            out.error = QString::fromUtf8(e.what());
        }
        kt::closeConnection(name);
        // A server's lock is held by a session of the window's thread: let
        // go there.
        QMetaObject::invokeMethod(this, [this, out, lock] {
            lock->release();
            done(out);
        }, Qt::QueuedConnection);
    });
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
    return true;
}

QStringList runPhases(RiskRuns::Kind kind)
{
    switch (kind) {
    case RiskRuns::Kind::SubjectsAll:
    case RiskRuns::Kind::SubjectOne:
        return {QStringLiteral("риск субъектов"), QStringLiteral("риск по объектам")};
    case RiskRuns::Kind::Risk806All:
        return {QStringLiteral("категории объектов"), QStringLiteral("категории субъектов")};
    default:
        return {};
    }
}

QString phaseText(RiskRuns::Kind kind, int phase)
{
    const QStringList phases = runPhases(kind);
    if (phases.size() < 2)
        return {};
    const int p = std::clamp(phase, 0, int(phases.size()) - 1);
    return QStringLiteral("этап %1 из %2: %3").arg(p + 1).arg(phases.size()).arg(phases.at(p));
}

void RiskRuns::status(const QString &text)
{
    // A percentage lower than the last one begins the run's next pass;
    // panel 4 names the pass after the progress text.
    if (text.startsWith(risk::kProgressPrefix)) {
        bool ok = false;
        const int percent = text.mid(risk::kProgressPrefix.size()).chopped(1).toInt(&ok);
        if (ok) {
            if (percent < m_lastPercent)
                ++m_phase;
            m_lastPercent = percent;
        }
        m_window->statusPanel(4)->setTextAndDetail(text, phaseText(m_kind, m_phase));
    } else {
        m_window->statusPanel(4)->setTextAndDetail(text, QString());
    }
}

void RiskRuns::updateSubjectRecord(int subject, const QStringList &fields)
{
    // The subjects grid shows the subject's new values at once: its record
    // takes the values the run wrote (nothing is written back); the user's
    // current row stays.
    MemTable &t = m_window->TableSubject;
    if (!t.isOpen() || t.isEditing())
        return;
    try {
        QSqlQuery q = kt::rows::subjectFields(m_window->ADOConnection(), fields, subject);
        if (!q.next())
            return;
        QVariantList values;
        for (int i = 0; i < fields.size(); ++i)
            values << q.value(i);
        const QVariant current = t.isEmpty() ? QVariant() : t.value(QStringLiteral("id_subject"));
        if (!t.locate({QStringLiteral("id_subject")}, {subject}))
            return;
        t.assignStored(fields, values);
        if (!current.isNull() && current.toInt() != subject)
            t.locate({QStringLiteral("id_subject")}, {current});
    } catch (const DbError &e) {
        m_window->showError(e.message());
    }
}

void RiskRuns::done(const Outcome &out)
{
    const bool ok = out.error.isEmpty();
    const bool completed = ok && out.result.status == risk::Status::Completed;
    m_window->statusPanel(4)->setDetail(QString());
    ResultTabs *tabs = m_window->resultTabs;
    // The lists the run re-reads load off the window's thread; the run ends
    // ("Расчет завершен", IsRunning released, finished) when they are in.
    QList<MemTable *> reread;
    switch (out.kind) {
    case Kind::SubjectsAll:
        if (completed) {
            tabs->reopenQueryRisk();
            tabs->reopenQueryRisk2();
            reread << &tabs->QueryRisk << &tabs->QueryRisk2;
            // The subjects list re-reads itself (its refresh refuses while
            // the run holds the window).
            m_window->IsRunning = false;
            m_window->subjectsList->refresh();
            reread << &m_window->TableSubject;
        }
        break;
    case Kind::SubjectOne:
    case Kind::ObjectsOne:
        if (out.result.handed && out.kind == Kind::SubjectOne)
            m_lastHanded = out.result.handedClass;
        updateSubjectRecord(out.subject, {QStringLiteral("R_class_mr"), QStringLiteral("soc")});
        break;
    case Kind::Risk806All:
        if (completed) {
            tabs->reopenQueryRisk806();
            reread << &tabs->QueryRisk806;
        }
        break;
    case Kind::Risk806One:
        updateSubjectRecord(out.subject, {QStringLiteral("R_class_806")});
        // Whatever the last step did: the list re-opens and the run ends.
        tabs->reopenQueryRisk806();
        reread << &tabs->QueryRisk806;
        break;
    case Kind::ObjectsAll:
        if (completed) {
            tabs->reopenQueryRisk2();
            reread << &tabs->QueryRisk2;
        }
        break;
    case Kind::VdOne:
        updateSubjectRecord(out.subject, {QStringLiteral("R_class_mr"), QStringLiteral("soc")});
        break;
    case Kind::VdAll:
        // Every subject's class was cleared first: the list shows what the
        // run left also when it stopped.
        m_window->subjectsList->refresh();
        reread << &m_window->TableSubject;
        emit activityRiskDone(completed);
        break;
    case Kind::Ranks:
        if (completed) {
            tabs->reopenQueryRisk();
            tabs->reopenQueryRisk2();
            reread << &tabs->QueryRisk << &tabs->QueryRisk2;
        }
        break;
    case Kind::Plan:
        emit planDone(completed);
        break;
    }
    const bool finishedText = out.finishedText;
    const Kind kind = out.kind;
    const QString error = out.error;
    ResultTabs::whenLoaded(reread, [this, ok, finishedText, kind, error] {
        m_busy = false;
        if (finishedText)
            m_window->setPanelText(4, risk::kFinished);
        if (guarded(kind))
            m_window->IsRunning = false;
        if (!ok)
            m_window->showError(error);
        emit finished(ok);
    });
}

} // namespace kt::app
