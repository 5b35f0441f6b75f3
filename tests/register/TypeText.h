#pragma once
// Typing as a user would in tests: any text into a widget, one key event per
// character (QTest's key clicks take Latin-1 only), and a value into a grid cell.
#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QString>
#include <QTableView>
#include <QWidget>
#include <QtTest>

namespace kt::test {
inline void typeText(QWidget *w, const QString &text)
{
    for (const QChar ch : text) {
        const ushort u = ch.unicode();
        if (u < 128 && ch.isPrint())
            QTest::keyClick(w, char(u));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Types a value into a cell of a grid as a user would: opens the cell's
// editor, types, and leaves it with Enter (dates are picked in the date editor).
inline void typeCell(QTableView *grid, int row, int column, const QString &text)
{
    const QModelIndex i = grid->model()->index(row, column);
    grid->setCurrentIndex(i);
    grid->edit(i);
    QWidget *editor = nullptr;
    for (QWidget *w : grid->viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w->isVisible() && (qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w))
            && w->geometry().intersects(grid->visualRect(i)))
            editor = w;
    QVERIFY2(editor, "no cell editor");
    if (auto *de = qobject_cast<QDateTimeEdit *>(editor)) {
        de->setDate(QDate::fromString(text, QStringLiteral("dd.MM.yyyy")));
    } else if (auto *sb = qobject_cast<QAbstractSpinBox *>(editor)) {
        sb->selectAll();
        typeText(sb, text);
    } else {
        auto *le = qobject_cast<QLineEdit *>(editor);
        le->selectAll();
        typeText(le, text);
    }
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the editor commits through the event loop
}
} // namespace kt::test
