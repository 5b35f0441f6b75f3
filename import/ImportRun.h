#pragma once
// What the imports share with whoever runs them (the import window, the
// command line, tests): the abort flag, the duplicate rule of the run, the
// log and the two progress bars, the duplicate-subject question and the
// warning boxes. The engines call these from the thread they run in; the
// window hands them over to its own thread.

#include <QString>
#include <atomic>
#include <functional>

namespace kt::imp {

// Answers of the duplicate-subject dialog.
enum DuplicateChoice { NoChoice = 0, AddObjects = 1, ReplaceObjects = 2, SkipSubject = 3 };

struct Run {
    // Set by "Прервать" (from any thread); every loop polls it at its next row.
    std::atomic<bool> abort{false};
    // The duplicate choice of the run (the last answer) and the dialog's
    // "apply to all" check box; reset at the start of a run.
    int choice = NoChoice;
    bool applyToAll = false;

    // One log line; clearing the log.
    std::function<void(const QString &)> log;
    std::function<void()> clearLog;
    // The overall and the per-sheet bar, 0-100.
    std::function<void(int)> overall;
    std::function<void(int)> sheet;
    // The subject with this INN is already registered: returns 1, 2 or 3
    // and sets *applyToAll as the dialog's check box stands.
    std::function<int(const QString &inn, bool *applyToAll)> askDuplicate;
    // A warning box (one OK button); the run waits for it.
    std::function<void(const QString &text)> warning;
    // An error box ("Шаблон неверен"); the run waits for it.
    std::function<void(const QString &text)> error;

    // Rows the database refused this run (each one logged).
    mutable std::atomic<int> refused{0};

    bool aborted() const { return abort.load(std::memory_order_relaxed); }
    void reset()
    {
        m_lastOverall = m_lastSheet = -1;
        abort = false;
        refused = 0;
        choice = NoChoice;
        applyToAll = false;
    }
    void say(const QString &line) const { if (log) log(line); }
    // The bars are told only when their value changes.
    void setOverall(int v) const
    {
        if (overall && v != m_lastOverall) {
            m_lastOverall = v;
            overall(v);
        }
    }
    void setSheet(int v) const
    {
        if (sheet && v != m_lastSheet) {
            m_lastSheet = v;
            sheet(v);
        }
    }
    void warn(const QString &t) const { if (warning) warning(t); else say(t); }
    void fail(const QString &t) const { if (error) error(t); else say(t); }

private:
    mutable int m_lastOverall = -1, m_lastSheet = -1;
};

// A percentage for the bars: part of whole, rounded, within 0-100.
int percent(qint64 part, qint64 whole);

} // namespace kt::imp
