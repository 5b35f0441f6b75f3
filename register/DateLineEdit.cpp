/*
 * Keeps a masked line edit that holds a date or nothing, colours unfinished or impossible input
 * red and reports acceptable input as the user types.
 */
#include "register/DateLineEdit.h"

namespace kt {

namespace {
const QString kFormat = QStringLiteral("dd.MM.yyyy");
}

DateLineEdit::DateLineEdit(QWidget *parent) : QLineEdit(parent)
{
    setInputMask(QStringLiteral("00.00.0000;_"));
    setToolTip(QStringLiteral("Дата в виде дд.мм.гггг; пустое поле — без даты"));
    connect(this, &QLineEdit::textEdited, this, [this] {
        // 31.02.2024 fills the mask but is no date, so it turns red and emits nothing.
        setStyleSheet(isAcceptable() ? QString() : QStringLiteral("color: #b00000"));
        if (isAcceptable())
            emit dateEdited(date());
    });
}

void DateLineEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Queued, because a mouse click places the cursor after the focus event.
    if (isEmptyText())
        QMetaObject::invokeMethod(this, [this] { setCursorPosition(0); }, Qt::QueuedConnection);
}

bool DateLineEdit::isEmptyText() const
{
    QString t = text();
    // The mask's dots stay in text() even when no digit is typed.
    t.remove(QLatin1Char('.'));
    return t.trimmed().isEmpty();
}

QDate DateLineEdit::date() const
{
    return QDate::fromString(text(), kFormat);
}

void DateLineEdit::setDate(const QDate &date)
{
    setText(date.isValid() ? date.toString(kFormat) : QString());
    // setText() does not emit textEdited, so an old red colour must be cleared here.
    setStyleSheet(QString());
    // Typing into an empty editor starts at the first digit.
    if (!date.isValid())
        setCursorPosition(0);
}

bool DateLineEdit::isAcceptable() const
{
    return isEmptyText() || date().isValid();
}

} // namespace kt
