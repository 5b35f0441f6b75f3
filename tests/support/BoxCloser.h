#pragma once
// Accepts every message box that opens while it lives (window tests whose
// runs end with a message box).

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

namespace kt::test {

class BoxCloser {
public:
    BoxCloser()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->accept();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

} // namespace kt::test
