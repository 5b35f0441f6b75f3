#pragma once
// The name of a register: a file path (an SQLite register, the default) or a
// PostgreSQL connection URI in the standard client form
//
//   postgresql://[user[:password]@][host][:port][,host2[:port2]...][/database][?key=value&...]
//
// (also "postgres://"), where the query keys are the client library's own
// (host=DIR for a local socket folder, port, sslmode, connect_timeout,
// application_name, passfile, ...). A password is best not written in the name
// at all: the client library reads PGPASSWORD and the user's ~/.pgpass itself
// when none is given, and the window asks for one. A password that a name does
// carry is never shown, stored or logged: display() masks it, storable() drops
// it, and maskPasswords() masks it in any message text.

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace kt {

class RegisterName {
public:
    // Parses a register name; a name that starts with postgresql:// or
    // postgres:// is a server's URI, anything else a file path. Throws
    // DbError for a malformed URI (the message never shows its password).
    static RegisterName parse(const QString &text);
    // Whether a text names a register on a server (by its scheme alone).
    static bool isServerName(const QString &text);

    bool isServer() const { return m_server; }
    // A file register: its path as given.
    QString filePath() const { return m_path; }

    // A server register: the parts of the URI, percent-decoded.
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    bool hasPassword() const { return m_hasPassword; }
    QString database() const { return m_database; }
    QStringList hosts() const { return m_hosts; }  // empty: the client's default (local socket)
    QStringList ports() const { return m_ports; }  // empty or one per host (empty text: default)
    // The other query parameters, in the order given.
    QList<QPair<QString, QString>> parameters() const { return m_params; }
    QString parameter(const QString &key) const;
    // The TLS mode: the one given, else PGSSLMODE of the environment, else
    // "prefer" (TLS whenever the server offers it).
    QString sslMode() const;

    void setPassword(const QString &password);
    void setDatabase(const QString &database) { m_database = database; }

    // The name for messages, window titles and status bars: a server's URI
    // with its password masked ("***"), a file's path.
    QString display() const;
    // The name to keep in settings: the URI without any password.
    QString storable() const;

    // Seconds a connection waits for a server that does not answer, when
    // neither the name (connect_timeout) nor PGCONNECT_TIMEOUT says.
    static constexpr int kDefaultConnectTimeout = 15;

    // The connection options of Qt's QPSQL driver (key='value' pairs
    // separated by ';'): the hosts and ports, the TLS mode, the connect
    // timeout and the other parameters. User, password and database are set on the connection
    // itself (apply()).
    QString connectOptions() const;
    // Sets a QPSQL connection up for this register (before open()).
    void apply(QSqlDatabase &db) const;

private:
    bool m_server = false;
    QString m_path;
    QString m_scheme;
    QString m_user, m_password, m_database;
    bool m_hasPassword = false;
    QStringList m_hosts, m_ports;
    QList<QPair<QString, QString>> m_params;
};

// Masks the password of every PostgreSQL URI ("user:***@"), every password
// query parameter ("password=***") and every conninfo "password=..." in a text,
// so that a message can be shown or written to a log.
QString maskPasswords(const QString &text);

// The program's arguments as given, after the password of every server URI
// among them (its "user:password@" part or a password= parameter) has been
// overwritten with '*' in the process's own argument memory, where every
// local user can read it (/proc/PID/cmdline, ps). Called first thing in
// main(), before the arguments are handed to Qt.
QStringList hideArgumentPasswords(int argc, char **argv);

} // namespace kt
