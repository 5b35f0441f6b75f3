#pragma once
// The start-up sequence: the profile.Ini store, the splash with its gauge,
// the main window, the other windows in their fixed order (the three big
// dictionaries last, at 30, 60 and 90), then the splash closes.

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class TForm2;

namespace kt::app {

struct StartupResult {
    TForm2 *mainWindow = nullptr;  // null when the start ended with an error
    QString error;                 // the database layer's text
    bool cancelled = false;        // the user declined the server's password question
    QList<QWidget *> windows;      // the windows created at start, in order
};

// Runs the sequence. `trace` (optional) hears each step: the splash texts
// with their gauge ("text|gauge") and the names of created windows. With
// showErrors the error ends the start in a message box (not when the user
// declined the password question of a server register: that ends the start
// quietly). The register is home::registerName(); a server register's
// password, when neither its name, PGPASSWORD nor ~/.pgpass gives one, is
// asked in a dialog (PasswordDialog), again while it is refused.
StartupResult start(const std::function<void(const QString &)> &trace = {}, bool showErrors = true);

// Windows created at start, by class name (for the windows of later work).
QWidget *startWindow(const StartupResult &r, const QString &className);

} // namespace kt::app
