/*
 * Measures and paints a status bar label that holds a text and a detail. The setters return early
 * when nothing changes; otherwise they store the values, run fit() and then emit changed(), so a
 * listener finds the width and tool tip already settled. shownText() works out the shortened text
 * from the current width, and both the tool tip and the painting rely on it, so they agree on what
 * is cut.
 */
#include "app/StatusPanel.h"

#include <QPainter>
#include <QStyle>

namespace kt::app {

namespace {
const int kGap = 6;  // between the text and its detail
}

StatusPanel::StatusPanel(int width, bool stretches, QWidget *parent)
    : QLabel(parent), m_width(width), m_stretches(stretches)
{
    if (stretches)
        setMinimumWidth(width);
    else
        setFixedWidth(width);
    setFrameShape(QFrame::StyledPanel);
}

void StatusPanel::setPanelText(const QString &text)
{
    if (text == this->text())
        return;
    setText(text);
    fit();
    emit changed(text, m_detail);
}

void StatusPanel::setTextAndDetail(const QString &text, const QString &detail)
{
    if (text == this->text() && detail == m_detail)
        return;
    setText(text);
    m_detail = detail;
    fit();
    emit changed(text, m_detail);
}

void StatusPanel::setDetail(const QString &detail)
{
    if (detail == m_detail)
        return;
    m_detail = detail;
    fit();
    emit changed(text(), m_detail);
}

int StatusPanel::detailWidth() const
{
    // The gap is counted only when there is a detail, so a panel without one loses no room.
    return m_detail.isEmpty() ? 0 : kGap + fontMetrics().horizontalAdvance(m_detail);
}

void StatusPanel::fit()
{
    if (!m_stretches) {
        // A panel of its own width widens for a text (and a detail) that
        // would not fit, and goes back to its width afterwards.
        const int margins = contentsMargins().left() + contentsMargins().right() + 2 * margin() + 4;
        // With m_width 100, a text of 120 pixels, a detail of 40 and margins of 8, the width
        // becomes 120 + 46 + 8 = 174; once the text is short again, max() brings back 100.
        setFixedWidth(std::max(m_width, fontMetrics().horizontalAdvance(text()) + detailWidth() + margins));
    }
    // The whole text in the tool tip while it is shortened.
    const QString tip = isShortened() ? text() : QString();
    // Worked out after the width is set, because isShortened() measures the present contents
    // rectangle.
    setToolTip(m_detail.isEmpty() ? tip : (tip.isEmpty() ? m_detail : tip + u'\n' + m_detail));
    update();
}

QString StatusPanel::shownText() const
{
    // The detail keeps its full width and the text gives way; a negative room is raised to 0.
    const int room = contentsRect().width() - 2 * margin() - detailWidth();
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
}

void StatusPanel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // For a fixed panel this asks for the same width again, so the resizing does not repeat
    // itself.
    fit();
}

void StatusPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    drawFrame(&p);
    const QRect r = contentsRect().adjusted(margin(), 0, -margin(), 0);
    const QString shown = shownText();
    const int textWidth = fontMetrics().horizontalAdvance(shown);
    // The alignment of the text alone (the detail follows it).
    QRect textRect = r.adjusted(0, 0, -detailWidth(), 0);
    style()->drawItemText(&p, textRect, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    if (!m_detail.isEmpty()) {
        int x = textRect.left() + textWidth + kGap;
        // The detail starts where the drawn text ends: a text of 80 centred in 200 covers 60 to
        // 140, so the detail begins at 146.
        if (alignment() & Qt::AlignHCenter)
            x = textRect.left() + (textRect.width() + textWidth) / 2 + kGap;
        else if (alignment() & Qt::AlignRight)
            x = textRect.right() - 0 + kGap;
        QColor c = palette().color(foregroundRole());
        c.setAlpha(150);
        p.setPen(c);
        p.drawText(QRect(x, r.top(), r.right() - x + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, m_detail);
    }
}

} // namespace kt::app
