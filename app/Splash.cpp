/*
 * Builds a borderless window with a bold title, a text line and a gauge, which the start-up code
 * moves forward through setStep while it creates the other windows in the same thread.
 */
#include "app/Splash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

TSplash::TSplash(QWidget *parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Splash"));
    auto *lay = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Картотека контрольно-надзорной деятельности"), this);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 3);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    m_label = new QLabel(this);
    m_label->setAlignment(Qt::AlignCenter);
    m_gauge = new QProgressBar(this);
    m_gauge->setRange(0, 100);
    lay->addWidget(title);
    lay->addStretch();
    lay->addWidget(m_label);
    lay->addWidget(m_gauge);
    // Fixed before the move below, which subtracts half the size: a free area of 1920 x 1040 at
    // 0,0 puts the corner at 730,440.
    setFixedSize(460, 160);
    setStyleSheet(QStringLiteral("TSplash { border: 1px solid #6b7f99; background: #eef3f9; }"));
    if (const QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TSplash::setStep(const QString &text, int gauge)
{
    m_label->setText(text);
    m_gauge->setValue(gauge);
    // Paints without waiting for the event loop; does nothing while the window is hidden.
    repaint();
}

QString TSplash::text() const { return m_label->text(); }
int TSplash::gauge() const { return m_gauge->value(); }
