#pragma once
// Whether a register holds every table, view and column the programs use:
// the layout of this program's schema script (base.sql, or load.sql for a
// staging file), compared by name with what the register has. A cheap look
// at the catalogue, no row is read. A register that lacks any of them is
// refused before anything is written into it, naming what is missing (a
// command would otherwise stop half-way, or write empty columns).

#include "data/Connections.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace kt {

// What the register of `db` lacks, one text each: "таблица Risk_vd",
// "столбец data_subject.OKVED", "представление Query2". Empty when it has
// everything. Names are compared as the back end keeps them (a server folds
// unquoted names to lower case).
QStringList missingSchema(const QSqlDatabase &db, RegisterKind kind = RegisterKind::Working);

// Throws DbError when missingSchema() is not empty: "Картотека NAME не
// подходит для команды WHAT: нет ..." naming the register and what it lacks,
// followed by `outcome` (what became of the command and the register).
void checkSchema(const QSqlDatabase &db, const QString &what, RegisterKind kind = RegisterKind::Working,
                 const QString &outcome = QStringLiteral("картотека оставлена как есть"));

// What a quick integrity check of a register file finds wrong (PRAGMA
// quick_check: every page and index read), at most `limit` texts; empty for
// a sound file and for a server register (the server keeps its own).
QStringList integrityProblems(const QSqlDatabase &db, int limit = 5);

// A register that data are read from into another one (import-db,
// copy-register), checked whole before anything is written: the tables,
// views and columns of checkSchema, and a file's integrity. Throws DbError
// naming the source and that nothing was written; `what` is the command.
void checkSource(const QSqlDatabase &db, const QString &what);

} // namespace kt
