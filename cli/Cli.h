#pragma once
// The command registry of kartoteka-cli. A command file defines a function
// and registers it with KT_CLI_COMMAND; main() parses the common options
// (--db, --home) and dispatches.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

namespace kt::cli {

struct Context {
    QString dbPath;          // --db FILE, or the home folder's DB/Base.db
    QTextStream &out;
    QTextStream &err;
    // Opens the register named by dbPath (once); throws DbError naming the
    // file when it is missing or not a register.
    QSqlDatabase db();
};

using Handler = std::function<int(Context &, QStringList args)>;

struct Command {
    QString name;
    QString usage;   // one line: arguments and what the command does
    Handler run;
    bool needsDb = true;
};

bool registerCommand(Command cmd);
const QList<Command> &commands();

// Takes "--name VALUE" or "--name=VALUE" out of args; returns whether found.
bool takeOption(QStringList &args, const QString &name, QString *value);
// Takes a flag "--name" out of args.
bool takeFlag(QStringList &args, const QString &name);

} // namespace kt::cli

#define KT_CLI_CONCAT2(a, b) a##b
#define KT_CLI_CONCAT(a, b) KT_CLI_CONCAT2(a, b)
#define KT_CLI_COMMAND(...) \
    static const bool KT_CLI_CONCAT(kt_cli_registered_, __LINE__) = ::kt::cli::registerCommand(::kt::cli::Command{__VA_ARGS__})
