#pragma once
// The run lock of a register: one long run at a time on a register file,
// whichever program starts it. Every run that writes results or many rows
// (the risk runs, ranks, planning, imports, merges, clearing) holds one from
// before its first write until it ends, however it ends.
//
// A register kept in an SQLite file is locked through a file beside it,
// "<register>-lock", locked by the operating system (flock on Unix,
// LockFileEx on Windows) and holding the holder's description (program,
// computer, process, since when, which run). The system frees the lock of a
// process that ends in any way (a crash, kill -9): the file it leaves behind
// is taken over by the next run, which tells that it did (takenOver()).
//
// The class hides how the lock is kept, so that a register on a database
// server can be locked the same way: there a session of its own takes an
// advisory lock of the server keyed by the register, and the holder's
// description is kept in a row of register_run_lock beside it; the server
// frees the lock when the session ends, so a holder that died holds nothing
// (its row is taken over by the next run, which tells that it did).

#include "data/Db.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>

namespace kt {

// Who holds a run lock.
struct RunLockHolder {
    QString program;   // the program's name (kartoteka, kartoteka-cli, ...)
    QString host;      // the computer's name
    qint64 pid = 0;    // the process
    QDateTime since;   // when it took the lock
    QString run;       // which run, as the user named it ("Запустить расчет")

    bool isEmpty() const { return program.isEmpty() && pid == 0; }
    // One line for messages: "программа P (run) на компьютере H, процесс N,
    // с DD.MM.YYYY HH:MM:SS" (local time).
    QString describe() const;
};

// A run refused because another run holds the register's lock. message() is
// "Расчет уже запущен!" with the register (its file, or a server register's
// name with the password masked) and its holder on the lines after it.
class RunLocked : public DbError {
public:
    RunLocked(const QString &file, const RunLockHolder &holder);
    const RunLockHolder &holder() const { return m_holder; }
    QString file() const { return m_file; }

private:
    QString m_file;
    RunLockHolder m_holder;
};

class RunLock {
public:
    // A lock not held.
    RunLock();
    RunLock(RunLock &&other) noexcept;
    RunLock &operator=(RunLock &&other) noexcept;
    // Frees the lock.
    ~RunLock();

    // Takes the run lock of the register `path` (or of the database of `db`)
    // for the run `run`, without waiting. When another run holds it, gives a
    // lock not held and fills *holder. Throws DbError naming the file when no
    // lock can be made at all (a folder that cannot be written, for one).
    static RunLock tryAcquire(const QString &path, const QString &run, RunLockHolder *holder = nullptr);
    static RunLock tryAcquire(const QSqlDatabase &db, const QString &run, RunLockHolder *holder = nullptr);
    // As tryAcquire; a lock held by another run throws RunLocked.
    static RunLock acquire(const QString &path, const QString &run);
    static RunLock acquire(const QSqlDatabase &db, const QString &run);

    // Who holds the lock of the register `path` now; empty when nobody does.
    static std::optional<RunLockHolder> holderOf(const QString &path);
    // The same for the register of `db` (a file, or a server register: there
    // asked of the server's locks, taking nothing and writing nothing).
    static std::optional<RunLockHolder> holderOf(const QSqlDatabase &db);

    // The name of the lock file of a register file.
    static QString lockFileOf(const QString &path);

    bool held() const;
    explicit operator bool() const { return held(); }
    // Frees the lock now (the destructor does it otherwise).
    void release();
    // The holder whose lock was left behind by a process that ended without
    // freeing it, when this lock took it over.
    std::optional<RunLockHolder> takenOver() const;

    struct Impl;

private:
    explicit RunLock(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kt
