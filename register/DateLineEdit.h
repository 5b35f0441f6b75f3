#pragma once
// A date editor that may also be empty: the text dd.MM.yyyy, or nothing.

#include <QDate>
#include <QLineEdit>

namespace kt {

class DateLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DateLineEdit(QWidget *parent = nullptr);

    // An invalid QDate when the editor is empty (or holds no date).
    QDate date() const;
    void setDate(const QDate &date);
    bool isEmptyText() const;
    // Empty, or a complete valid date.
    bool isAcceptable() const;

protected:
    void focusInEvent(QFocusEvent *event) override;

signals:
    // The text became a valid date or empty (an invalid QDate).
    void dateEdited(const QDate &date);
};

} // namespace kt
