#pragma once
// Answers the next modal box of a given kind that opens (a message box, an
// input box) by running a function on it; remembers what it saw.

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

namespace kt::test {

struct SeenBox {
    bool seen = false;
    QString title;
    QString text;
};

template <class Box>
std::shared_ptr<SeenBox> whenBox(std::function<void(Box *)> answer)
{
    auto seen = std::make_shared<SeenBox>();
    auto *timer = new QTimer;
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, answer, tries] {
        Box *box = qobject_cast<Box *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            // Waits up to 60 s: on a loaded machine the box of a failed read
            // may come later than the few seconds it takes alone, and a box
            // nobody answers would hold the test until its time-out.
            if (++*tries > 6000)
                timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        seen->seen = true;
        seen->title = box->windowTitle();
        if (auto *mb = qobject_cast<QMessageBox *>(box))
            seen->text = mb->text();
        answer(box);
    });
    timer->start();
    return seen;
}

// Presses a standard button of the next message box.
inline std::shared_ptr<SeenBox> answerMessageBox(QMessageBox::StandardButton button)
{
    return whenBox<QMessageBox>([button](QMessageBox *box) {
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->reject();
    });
}

// Types any text (Cyrillic too) into a widget, one key event per character.
inline void typeText(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

} // namespace kt::test
