#pragma once
// The program's one error box, used by every window: the text of the
// database layer (or of the program) in a box titled "Ошибка". The refusal of
// a change while a run holds the register ("Расчет запущен!") is a notice,
// not an error, and shows as information under the window's title.

#include <QString>
#include <functional>

class QWidget;

namespace kt {

// A modal box; returns when the user closed it. `title` replaces "Ошибка"
// where a window titles its boxes with the program's name.
void showError(QWidget *parent, const QString &text, const QString &title = {});
// The same box, window-modal, returning at once (for refusals met inside a
// cell editor or a view's signal, where a nested event loop must not run).
void announceError(QWidget *parent, const QString &text);

// Runs an action, showing a database error (or any other exception's text)
// in the error box; returns whether it succeeded.
bool guarded(QWidget *parent, const std::function<void()> &action);

// Every text the error box shows is also handed here when set (the main
// window's message log, tests).
void setErrorObserver(std::function<void(const QString &)> observer);

} // namespace kt
