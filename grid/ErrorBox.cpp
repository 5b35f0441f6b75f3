/*
 * Builds message boxes from a text, in a blocking and a non-blocking form. Both go through
 * makeBox(), which picks title and icon, folds the database's details away and hands the full text
 * to the observer before the box appears. guarded() turns the exceptions of an action into the
 * blocking form.
 */
#include "grid/ErrorBox.h"

#include "data/Db.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace kt {

namespace {

std::function<void(const QString &)> &observer()
{
    // Created on first use, so the observer can be set or read at any point of the program's
    // start-up.
    static std::function<void(const QString &)> o;
    return o;
}

QMessageBox *makeBox(QWidget *parent, const QString &text, const QString &ownTitle = {})
{
    if (!parent)
        parent = QApplication::activeWindow();
    const bool notice = text == QLatin1String("Расчет запущен!");
    const QString title = !ownTitle.isEmpty()     ? ownTitle
                          : notice && parent ? parent->window()->windowTitle()
                                             : QStringLiteral("Ошибка");
    // The database's own words (after "Подробности:") are shown on request
    // under the button "Подробности", below the program's sentence.
    const qsizetype at = text.indexOf(QStringLiteral("\nПодробности: "));
    const QString shown = at < 0 ? text : text.left(at);
    auto *box = new QMessageBox(notice ? QMessageBox::Information : QMessageBox::Critical, title, shown,
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("errorBox"));
    // at + 1 skips the leading line break, so the details begin with their own heading.
    if (at >= 0)
        box->setDetailedText(text.mid(at + 1));
    if (observer())
        observer()(text);
    return box;
}

} // namespace

void showError(QWidget *parent, const QString &text, const QString &title)
{
    QMessageBox *box = makeBox(parent, text, title);
    box->exec();
    delete box;
}

void announceError(QWidget *parent, const QString &text)
{
    QMessageBox *box = makeBox(parent, text);
    // open() returns while the box is still shown, so the box has to delete itself on closing.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool guarded(QWidget *parent, const std::function<void()> &action)
{
    try {
        action();
        return true;
    } catch (const DbError &e) {
        showError(parent, e.message());
    } catch (const std::exception &e) {
        showError(parent, QString::fromUtf8(e.what()));
    }
    return false;
}

void setErrorObserver(std::function<void(const QString &)> o) { observer() = std::move(o); }

} // namespace kt
