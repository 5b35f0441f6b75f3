#pragma once
// Accepts every message box that opens while it lives (window tests whose
// runs end with a message box) and keeps their texts.

#include <QApplication>
#include <QMessageBox>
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

} // namespace kt::test
