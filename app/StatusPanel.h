#pragma once
// A panel of the main window's status bar: its text (text() is always the
// whole of it) and an optional detail drawn after the text in a lighter
// colour (the phase of a running calculation). A panel of a fixed width
// widens to hold both; the stretching one (the readable filter) shortens its
// text with "…" when the room left is too narrow, the whole text then in its
// tool tip.

#include <QLabel>

namespace kt::app {

class StatusPanel : public QLabel {
    Q_OBJECT
public:
    // width: the panel's width (its least width when it stretches).
    StatusPanel(int width, bool stretches, QWidget *parent = nullptr);

    void setPanelText(const QString &text);
    void setDetail(const QString &detail);
    void setTextAndDetail(const QString &text, const QString &detail);
    QString detail() const { return m_detail; }
    // The text as drawn now (shortened when it does not fit).
    QString shownText() const;
    bool isShortened() const { return shownText() != text(); }

signals:
    // The text or the detail changed.
    void changed(const QString &text, const QString &detail);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();
    int detailWidth() const;
    int m_width;
    bool m_stretches;
    QString m_detail;
};

} // namespace kt::app
