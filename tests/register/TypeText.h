#pragma once
// Typing any text into a widget, one key event per character (QTest's key
// clicks take Latin-1 only).
#include <QString>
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
} // namespace kt::test
