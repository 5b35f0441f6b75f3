#pragma once
// The quick integrity check of a register file run beside a writing command:
// PRAGMA quick_check on a read connection of its own, in a thread of its own,
// while the command works on its connection. Every commit of that connection
// waits for the check and is undone when the check found damage, so nothing
// is ever written into a damaged file, and a healthy file's check costs no
// time of the command's own.

#include <QSqlDatabase>
#include <QStringList>

#include <memory>

namespace kt {

class IntegrityCheck {
public:
    // Starts the check of the file `db` is open on and gates `db`'s commits
    // on it. Nothing for a connection that is not to a SQLite file (a server
    // checks its own files); DbError when the file cannot be opened to read.
    static std::unique_ptr<IntegrityCheck> start(const QSqlDatabase &db);
    // Waits for the check and releases the connection's commits.
    ~IntegrityCheck();
    IntegrityCheck(const IntegrityCheck &) = delete;
    IntegrityCheck &operator=(const IntegrityCheck &) = delete;

    // Waits for the check: its problems, the first few of them (empty when
    // the file passed).
    QStringList problems();
    // Whether the check has finished (problems() then answers at once).
    bool done() const;
    // Whether a commit of the connection has been undone for the damage.
    bool refusedCommit() const;

    struct State;

private:
    explicit IntegrityCheck(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

} // namespace kt
