// The password of a server register asked on the terminal (not echoed) when
// neither the URI, PGPASSWORD nor ~/.pgpass gives one; without a terminal
// nobody is asked and the refusal says where a password comes from.
#include "data/ServerRegister.h"

#include <cstdio>
#include <string>

#ifndef Q_OS_WIN
#include <termios.h>
#include <unistd.h>
#endif

namespace {

bool askOnTerminal(const kt::RegisterName &name, const QString &reason, QString *password)
{
#ifdef Q_OS_WIN
    Q_UNUSED(name);
    Q_UNUSED(reason);
    Q_UNUSED(password);
    return false;
#else
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
        return false;
    // The server's words (after the first line of the reason) stand above
    // the prompt.
    const QString detail = reason.section(u'\n', 1);
    const QByteArray prompt = ((detail.isEmpty() ? QString() : detail + u'\n')
                               + QStringLiteral("%1. Пароль для %2: ").arg(reason.section(u'\n', 0, 0), name.display()))
                                  .toLocal8Bit();
    std::fputs(prompt.constData(), stderr);
    std::fflush(stderr);
    termios old{};
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line += char(c);
    if (tty)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
    if (c == EOF && line.empty())
        return false;
    *password = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    return true;
#endif
}

const bool registered = (kt::setPasswordProvider(askOnTerminal), true);

} // namespace
