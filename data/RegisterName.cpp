/*
 * Turns a register's name into its parts and writes those parts back out in the forms the program
 * needs. parse() decides by the scheme alone between a file path and a server URI, cuts the URI at
 * its separators before decoding percent escapes, and lets query keys override what stood earlier
 * in it. buildUri() rebuilds the text for display and settings, while apply() sets user, password
 * and database on the connection and leaves the rest to connectOptions(). The masking functions
 * work on raw text and need no parsed name, so malformed() can quote a URI that failed to parse.
 */
#include "data/RegisterName.h"

#include "data/Db.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cctype>
#include <cstring>
#include <strings.h>

namespace kt {

namespace {

// The connection keys of the PostgreSQL client library (libpq).
const QSet<QString> &clientKeys()
{
    // parse() refuses a key that is not in this set, so a misspelled parameter is reported by name
    // before a connection is tried. A key added here and given no branch of its own in parse() is
    // passed on through m_params.
    static const QSet<QString> keys = {
        QStringLiteral("host"), QStringLiteral("hostaddr"), QStringLiteral("port"), QStringLiteral("dbname"),
        QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("passfile"),
        QStringLiteral("channel_binding"), QStringLiteral("connect_timeout"), QStringLiteral("client_encoding"),
        QStringLiteral("options"), QStringLiteral("application_name"), QStringLiteral("fallback_application_name"),
        QStringLiteral("keepalives"), QStringLiteral("keepalives_idle"), QStringLiteral("keepalives_interval"),
        QStringLiteral("keepalives_count"), QStringLiteral("tcp_user_timeout"), QStringLiteral("sslmode"),
        QStringLiteral("requiressl"), QStringLiteral("sslcompression"), QStringLiteral("sslcert"),
        QStringLiteral("sslkey"), QStringLiteral("sslpassword"), QStringLiteral("sslrootcert"),
        QStringLiteral("sslcrl"), QStringLiteral("sslcrldir"), QStringLiteral("sslsni"),
        QStringLiteral("requirepeer"), QStringLiteral("ssl_min_protocol_version"),
        QStringLiteral("ssl_max_protocol_version"), QStringLiteral("gssencmode"), QStringLiteral("krbsrvname"),
        QStringLiteral("gsslib"), QStringLiteral("service"), QStringLiteral("target_session_attrs"),
        QStringLiteral("load_balance_hosts")};
    return keys;
}

// Keys whose values are secrets.
bool secretKey(const QString &key)
{
    // parse() moves "password" into m_password, so among the stored parameters only "sslpassword"
    // meets this test.
    return key == QLatin1String("password") || key == QLatin1String("sslpassword");
}

// Checked against a mode written in the name. A mode taken from PGSSLMODE is handed on as it
// stands.
const QSet<QString> &sslModes()
{
    static const QSet<QString> modes = {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                        QStringLiteral("require"), QStringLiteral("verify-ca"),
                                        QStringLiteral("verify-full")};
    return modes;
}

// Must run on pieces that are already cut apart; decoding first would turn an escaped %40 or %2F
// into a separator. A '+' stays a plus sign.
QString decode(const QString &raw) { return QUrl::fromPercentEncoding(raw.toUtf8()); }

// A value of a libpq conninfo string: quoted, backslash and quote escaped.
QString quoted(const QString &value)
{
    QString v = value;
    v.replace(u'\\', QStringLiteral("\\\\"));
    v.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + v + u'\'';
}

[[noreturn]] void malformed(const QString &text, const QString &why)
{
    // Both texts go into one arg() call on purpose. With chained calls a %2F inside the quoted URI
    // would be taken for the placeholder %2 and replaced.
    throw DbError(QStringLiteral("Неверный адрес картотеки на сервере PostgreSQL %1: %2\n"
                                 "Ожидается postgresql://пользователь@сервер:порт/база?параметр=значение")
                      .arg(maskPasswords(text), why));
}

QString schemeOf(const QString &text)
{
    for (const char *s : {"postgresql://", "postgres://"})
        if (text.startsWith(QLatin1String(s), Qt::CaseInsensitive))
            return QString::fromLatin1(s);
    return {};
}

} // namespace

bool RegisterName::isServerName(const QString &text) { return !schemeOf(text.trimmed()).isEmpty(); }

RegisterName RegisterName::parse(const QString &input)
{
    RegisterName r;
    const QString text = input.trimmed();
    r.m_scheme = schemeOf(text);
    if (r.m_scheme.isEmpty()) {
        // The path is kept untrimmed, since spaces at the ends may belong to a file name; trimming
        // served only to recognise the scheme.
        r.m_path = input;
        return r;
    }
    r.m_server = true;
    QString rest = text.mid(r.m_scheme.size());
    if (rest.contains(u'#'))
        malformed(text, QStringLiteral("знак # в адресе не допускается"));
    QString query;
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    QString authority = rest, path;
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) {
        authority = rest.left(slash);
        path = rest.mid(slash + 1);
    }
    // Tested before decoding, so a database name may still contain a slash when it is written as
    // %2F.
    if (path.contains(u'/'))
        malformed(text, QStringLiteral("после имени базы не может быть знака /"));
    r.m_database = decode(path);

    // The first '@' ends the user part and the first ':' within it ends the user name. A later ':'
    // therefore belongs to the password, while a second '@' is refused because the split would be
    // ambiguous.
    if (const qsizetype at = authority.indexOf(u'@'); at >= 0) {
        const QString userspec = authority.left(at);
        authority = authority.mid(at + 1);
        if (const qsizetype colon = userspec.indexOf(u':'); colon >= 0) {
            r.m_user = decode(userspec.left(colon));
            r.m_password = decode(userspec.mid(colon + 1));
            r.m_hasPassword = true;
        } else {
            r.m_user = decode(userspec);
        }
        if (authority.contains(u'@'))
            malformed(text, QStringLiteral("знак @ в имени пользователя или пароле записывается как %40"));
    }

    // host[:port][,host[:port]...]; an IPv6 address stands in brackets.
    if (!authority.isEmpty()) {
        // Hosts and ports are appended in pairs, so equal indexes belong together. Empty entries
        // are kept: ":5433" gives an empty host with port 5433.
        for (const QString &spec : authority.split(u',')) {
            QString host, port;
            if (spec.startsWith(u'[')) {
                const qsizetype close = spec.indexOf(u']');
                if (close < 0)
                    malformed(text, QStringLiteral("нет закрывающей скобки ] в адресе IPv6"));
                // For [::1]:5433 the bracket closes at index 4, the host is ::1, the remainder is
                // :5433 and the port is 5433. The brackets are not stored; buildUri() puts them
                // back.
                host = spec.mid(1, close - 1);
                const QString after = spec.mid(close + 1);
                if (!after.isEmpty() && !after.startsWith(u':'))
                    malformed(text, QStringLiteral("после адреса IPv6 ожидается :порт"));
                port = after.mid(1);
            } else if (const qsizetype colon = spec.indexOf(u':'); colon >= 0) {
                host = decode(spec.left(colon));
                port = spec.mid(colon + 1);
            } else {
                host = decode(spec);
            }
            r.m_hosts << host;
            r.m_ports << port;
        }
    }

    if (!query.isEmpty()) {
        for (const QString &pair : query.split(u'&')) {
            // Only the first '=' separates, so a value may contain more of them. A pair without
            // '=' or without a key is refused, which includes the empty pair left by a trailing
            // '&'.
            const qsizetype eq = pair.indexOf(u'=');
            if (eq <= 0)
                malformed(text, QStringLiteral("параметр «%1» записывается как имя=значение").arg(maskPasswords(pair)));
            const QString key = decode(pair.left(eq));
            const QString value = decode(pair.mid(eq + 1));
            if (!clientKeys().contains(key))
                malformed(text, QStringLiteral("неизвестный параметр подключения «%1»").arg(key));
            // Keys with a field of their own replace what the authority or path gave. Ports
            // already read stay only if their count equals the new host count; otherwise each host
            // gets an empty port, meaning the default.
            if (key == QLatin1String("host")) {
                r.m_hosts = value.split(u',');
                if (r.m_ports.size() != r.m_hosts.size())
                    r.m_ports = QStringList(r.m_hosts.size(), QString());
            } else if (key == QLatin1String("port")) {
                r.m_ports = value.split(u',');
            } else if (key == QLatin1String("dbname")) {
                r.m_database = value;
            } else if (key == QLatin1String("user")) {
                r.m_user = value;
            } else if (key == QLatin1String("password")) {
                r.m_password = value;
                r.m_hasPassword = true;
            } else {
                // The remaining parameters keep their order and their decoded values; quoting is
                // left to connectOptions() and encoding to buildUri().
                r.m_params.append({key, value});
            }
        }
    }

    // Runs after the query, so ports from either place are checked. An empty port is accepted and
    // stands for the default.
    for (QString &port : r.m_ports) {
        bool ok = true;
        const int n = port.isEmpty() ? 0 : port.toInt(&ok);
        if (!ok || n < 0 || n > 65535)
            malformed(text, QStringLiteral("порт «%1» должен быть числом от 1 до 65535").arg(port));
    }
    // A single port beside several hosts passes, because libpq applies one port to all hosts. Two
    // ports for three hosts are refused, as no pairing could be told.
    if (r.m_hosts.size() > 1 && r.m_ports.size() > 1 && r.m_ports.size() != r.m_hosts.size())
        malformed(text, QStringLiteral("портов указано %1, а серверов %2").arg(r.m_ports.size()).arg(r.m_hosts.size()));
    const QString mode = r.parameter(QStringLiteral("sslmode"));
    if (!mode.isEmpty() && !sslModes().contains(mode))
        malformed(text, QStringLiteral("неизвестный режим sslmode «%1» (disable, allow, prefer, require, verify-ca, verify-full)").arg(mode));
    // Qt's driver separates its options by ';'.
    auto plain = [&](const QString &what, const QString &v) {
        if (v.contains(u';'))
            malformed(text, QStringLiteral("знак ; в значении %1 не поддерживается").arg(what));
    };
    for (const auto &[k, v] : std::as_const(r.m_params))
        plain(k, secretKey(k) ? QString() : v);
    for (const QString &h : std::as_const(r.m_hosts))
        plain(QStringLiteral("host"), h);
    return r;
}

QString RegisterName::parameter(const QString &key) const
{
    // The first match wins. An empty result can mean that the key is absent or that its value is
    // empty; callers here treat both alike.
    for (const auto &[k, v] : m_params)
        if (k == key)
            return v;
    return {};
}

QString RegisterName::sslMode() const
{
    const QString given = parameter(QStringLiteral("sslmode"));
    if (!given.isEmpty())
        return given;
    const QString env = qEnvironmentVariable("PGSSLMODE");
    return env.isEmpty() ? QStringLiteral("prefer") : env;
}

void RegisterName::setPassword(const QString &password)
{
    // An empty password clears the flag. This differs from parse(), where "user:@host" counts as
    // having a password although it is empty.
    m_password = password;
    m_hasPassword = !password.isEmpty();
}

namespace {
// Characters in keep stay readable instead of being escaped, such as the slashes and commas of a
// host list.
QString encodePart(const QString &v, const QByteArray &keep = {})
{
    return QString::fromUtf8(QUrl::toPercentEncoding(v, keep));
}
} // namespace

// Builds the URI behind display() (mode 1) and storable() (mode 0). The user information is
// written when there is a user, or when there is a password to mask, so a name with a password but
// no user shows as ":***@".
static QString buildUri(const RegisterName &r, const QString &scheme, int passwordMode /*0 drop, 1 mask*/)
{
    QString s = scheme;
    if (!r.user().isEmpty() || (r.hasPassword() && passwordMode == 1)) {
        s += encodePart(r.user());
        if (r.hasPassword() && passwordMode == 1)
            s += QStringLiteral(":***");
        s += u'@';
    }
    // Socket folders go to the query (host=DIR), as the standard form writes them.
    QStringList hostspecs, socketHosts;
    // One socket folder, or one name starting with '@', sends the whole host list to the query,
    // because a '/' in the authority would end it on the next parse.
    bool sockets = false;
    for (const QString &h : r.hosts())
        if (h.startsWith(u'/') || h.startsWith(u'@'))
            sockets = true;
    if (!sockets) {
        for (int i = 0; i < r.hosts().size(); ++i) {
            const QString &h = r.hosts()[i];
            // A colon in a host marks an IPv6 address, which needs its brackets back so that the
            // port can be told from it.
            QString spec = h.contains(u':') ? u'[' + h + u']' : encodePart(h);
            const QString port = i < r.ports().size() ? r.ports()[i] : QString();
            if (!port.isEmpty())
                spec += u':' + port;
            hostspecs << spec;
        }
        s += hostspecs.join(u',');
    }
    s += u'/' + encodePart(r.database());
    QStringList query;
    if (sockets) {
        query << QStringLiteral("host=") + encodePart(r.hosts().join(u','), "/,");
        if (std::any_of(r.ports().cbegin(), r.ports().cend(), [](const QString &p) { return !p.isEmpty(); }))
            query << QStringLiteral("port=") + r.ports().join(u',');
    }
    // A secret parameter appears as key=*** in the display form and is left out entirely of the
    // form kept in settings.
    for (const auto &[k, v] : r.parameters()) {
        if (secretKey(k)) {
            if (passwordMode == 1)
                query << k + QStringLiteral("=***");
            continue;
        }
        query << encodePart(k) + u'=' + encodePart(v, "/,:");
    }
    if (!query.isEmpty())
        s += u'?' + query.join(u'&');
    return s;
}

QString RegisterName::display() const
{
    return m_server ? buildUri(*this, m_scheme.toLower(), 1) : m_path;
}

QString RegisterName::storable() const
{
    return m_server ? buildUri(*this, m_scheme.toLower(), 0) : m_path;
}

QString RegisterName::connectOptions() const
{
    QStringList opts;
    if (!m_hosts.isEmpty())
        opts << QStringLiteral("host=") + quoted(m_hosts.join(u','));
    // Ports are given only if at least one is set; the joined list keeps its empty entries so that
    // positions still match the hosts.
    if (std::any_of(m_ports.cbegin(), m_ports.cend(), [](const QString &p) { return !p.isEmpty(); }))
        opts << QStringLiteral("port=") + quoted(m_ports.join(u','));
    bool hasSsl = false, hasAppName = false, hasTimeout = false;
    for (const auto &[k, v] : m_params) {
        if (k == QLatin1String("sslmode"))
            hasSsl = true;
        if (k == QLatin1String("connect_timeout"))
            hasTimeout = true;
        if (k == QLatin1String("application_name") || k == QLatin1String("fallback_application_name"))
            hasAppName = true;
        opts << k + u'=' + quoted(v);
    }
    // The mode is written out even when the name has none, so the connection uses the same mode
    // that sslMode() reports to callers.
    if (!hasSsl)
        opts << QStringLiteral("sslmode=") + quoted(sslMode());
    // A server that does not answer is given up after a while instead of
    // holding the program for ever (the client library waits without end).
    if (!hasTimeout && qEnvironmentVariableIsEmpty("PGCONNECT_TIMEOUT"))
        opts << QStringLiteral("connect_timeout='%1'").arg(kDefaultConnectTimeout);
    // The fallback key gives way to PGAPPNAME, which application_name would override.
    if (!hasAppName && QCoreApplication::instance())
        opts << QStringLiteral("fallback_application_name=") + quoted(QCoreApplication::applicationName());
    return opts.join(u';');
}

void RegisterName::apply(QSqlDatabase &db) const
{
    db.setDatabaseName(m_database);
    db.setUserName(m_user);
    db.setPassword(m_password);
    // Host and port are cleared because connectOptions() already carries them. It can hold several
    // hosts, which the single host and port properties of the connection cannot express.
    db.setHostName(QString());
    db.setPort(-1);
    db.setConnectOptions(connectOptions());
}

QString maskPasswords(const QString &text)
{
    static const QRegularExpression uri(QStringLiteral("(postgres(?:ql)?://[^:/@\\s?#]*:)[^\\s/?#]*@"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression param(QStringLiteral("([?&](?:ssl)?password=)[^&\\s]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Matches a quoted value with its escapes or a bare word up to the next space. The lookbehind
    // leaves out query parameters, which the previous pattern handles up to the next '&'; matching
    // them here would also swallow the parameters that follow.
    static const QRegularExpression conninfo(QStringLiteral("(\\b(?<![?&])(?:ssl)?password\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'|[^\\s']\\S*)"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString s = text;
    s.replace(uri, QStringLiteral("\\1***@"));
    s.replace(param, QStringLiteral("\\1***"));
    s.replace(conninfo, QStringLiteral("\\1***"));
    return s;
}

namespace {

// The bytes [from, to) of a C string as '*'.
void blank(char *a, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        a[i] = '*';
}

void hidePasswordsIn(char *a)
{
    const size_t n = std::strlen(a);
    for (size_t at = 0; at + 3 <= n; ++at) {
        if (std::strncmp(a + at, "://", 3) != 0)
            continue;
        // The authority runs to the first '/', '?' or '#' (or the end); its
        // user information to the last '@' in it.
        const size_t start = at + 3;
        size_t end = start;
        while (end < n && a[end] != '/' && a[end] != '?' && a[end] != '#')
            ++end;
        // atSign equal to end means that no '@' was found, and nothing is blanked then.
        size_t atSign = end;
        for (size_t i = start; i < end; ++i)
            if (a[i] == '@')
                atSign = i;
        if (atSign < end)
            if (const void *colon = std::memchr(a + start, ':', atSign - start))
                blank(a, size_t(static_cast<const char *>(colon) - a) + 1, atSign);
    }
    // password=... of a query or of a conninfo text.
    for (size_t at = 0; at + 9 <= n; ++at) {
        if (strncasecmp(a + at, "password=", 9) != 0 || (at > 0 && (std::isalnum((unsigned char)a[at - 1]) || a[at - 1] == '_')))
            continue;
        size_t end = at + 9;
        while (end < n && a[end] != '&' && a[end] != ' ' && a[end] != ';' && a[end] != '#')
            ++end;
        blank(a, at + 9, end);
    }
}

} // namespace

QStringList hideArgumentPasswords(int argc, char **argv)
{
    QStringList given;
    for (int i = 0; i < argc; ++i) {
        // The copy is taken before the bytes are overwritten; the program needs the real password
        // from it to connect. The program's own name, argument 0, is left alone.
        given << QString::fromLocal8Bit(argv[i]);
        if (i > 0)
            hidePasswordsIn(argv[i]);
    }
    return given;
}

} // namespace kt
