#pragma once
// The start-up splash: a borderless window centred on the desktop with one
// text line and a progress gauge.

#include <QWidget>

class QLabel;
class QProgressBar;

class TSplash : public QWidget {
    Q_OBJECT
public:
    explicit TSplash(QWidget *parent = nullptr);
    // Sets the text and the gauge and repaints at once.
    void setStep(const QString &text, int gauge);
    QString text() const;
    int gauge() const;

private:
    QLabel *m_label;
    QProgressBar *m_gauge;
};
