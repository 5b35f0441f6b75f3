#pragma once
// Accepts every message box that opens while it lives (window tests whose
// runs end with a message box) and keeps their texts.

#include <QApplication>
#include <QMessageBox>
#include <QAbstractButton>
#include <QObject>
#include <QTimer>
#include <memory>

namespace kt::test {

class BoxCloser {
public:
    BoxCloser()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [texts = m_texts] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && box->isVisible()) {
                texts->append(box->text());
                box->accept();
            }
        });
        m_timer.start();
    }

    QStringList texts() const { return *m_texts; }

private:
    std::shared_ptr<QStringList> m_texts = std::make_shared<QStringList>();
    QTimer m_timer;
};

// Answers the next message box that opens with `button` (polling up to 10 s
// while the caller's exec() runs) and gives its text; "" while none came.
inline std::shared_ptr<QString> answerNextBox(QMessageBox::StandardButton button)
{
    auto text = std::make_shared<QString>();
    auto *timer = new QTimer;
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, text, button, tries] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (++*tries > 1000 || (box && box->isVisible())) {
            timer->stop();
            timer->deleteLater();
            if (box && box->button(button)) {
                *text = box->text();
                box->button(button)->click();
            }
        }
    });
    timer->start();
    return text;
}

} // namespace kt::test
