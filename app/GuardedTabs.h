#pragma once
// A page control whose page changes ask first: a click, a key or a call of
// requestPage() changes the page only when the guard allows it (Ctrl+Tab and
// its kin included). Pages can be
// hidden (their tab not shown) or disabled.

#include <QTabBar>
#include <QTabWidget>
#include <functional>

namespace kt::app {

class GuardedTabBar : public QTabBar {
    Q_OBJECT
public:
    using QTabBar::QTabBar;
    std::function<bool(int target)> canChange;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    bool allowed(int target) const;
};

class GuardedTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit GuardedTabWidget(QWidget *parent = nullptr);
    GuardedTabBar *guardedBar() const { return m_bar; }
    void setGuard(std::function<bool(int target)> guard) { m_bar->canChange = std::move(guard); }
    // Changes the page through the guard; returns whether the page is now
    // `index`.
    bool requestPage(int index);

    // The next shown and enabled page after (step 1) or before (step -1)
    // the current one, wrapping around; -1 when there is none.
    int neighbourPage(int step) const;

protected:
    // Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDown and Ctrl+PgUp go through the
    // guard (hidden and disabled pages are skipped).
    void keyPressEvent(QKeyEvent *event) override;

private:
    GuardedTabBar *m_bar;
};

} // namespace kt::app
