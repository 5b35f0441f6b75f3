/*
 * Puts a yes-or-no callback in front of the page changes a user can make. The bar asks it for
 * clicks and its own navigation keys, while the widget turns the Ctrl page keys into
 * neighbourPage() followed by requestPage(). Both read the same canChange, held by the bar, and an
 * empty one permits the change. A direct setCurrentIndex() does not ask, so code that must respect
 * the guard calls requestPage().
 */
#include "app/GuardedTabs.h"

#include <QKeyEvent>
#include <QShortcut>
#include <QMouseEvent>
#include <QWheelEvent>

namespace kt::app {

bool GuardedTabBar::allowed(int target) const
{
    // The callback may do work of its own, such as posting edits, so it is not asked when the page
    // would not change.
    if (target < 0 || target == currentIndex())
        return true;
    return !canChange || canChange(target);
}

void GuardedTabBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const int target = tabAt(event->position().toPoint());
        // A refused press is swallowed here, because the base handler is what would select the
        // tab.
        if (target >= 0 && isTabEnabled(target) && !allowed(target)) {
            event->accept();
            return;
        }
    }
    QTabBar::mousePressEvent(event);
}

void GuardedTabBar::keyPressEvent(QKeyEvent *event)
{
    // Keyboard page changes go through requestPage of the owner.
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right || event->key() == Qt::Key_Home
        || event->key() == Qt::Key_End) {
        int target = currentIndex();
        const int step = (event->key() == Qt::Key_Left || event->key() == Qt::Key_Home) ? -1 : 1;
        do {
            target += step;
        } while (target >= 0 && target < count() && (!isTabVisible(target) || !isTabEnabled(target)));
        if (target >= 0 && target < count() && allowed(target))
            setCurrentIndex(target);
        event->accept();
        return;
    }
    QTabBar::keyPressEvent(event);
}

void GuardedTabBar::wheelEvent(QWheelEvent *event)
{
    event->ignore();  // no page change by the wheel
}

GuardedTabWidget::GuardedTabWidget(QWidget *parent) : QTabWidget(parent), m_bar(new GuardedTabBar(this))
{
    setTabBar(m_bar);
    // The page keys work wherever the focus is inside the pages (a grid
    // would take Ctrl+Tab for its own cursor), always through the guard.
    const struct {
        QKeySequence keys;
        int step;
    } keys[] = {{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
                {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
    for (const auto &k : keys) {
        auto *shortcut = new QShortcut(k.keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        const int step = k.step;
        connect(shortcut, &QShortcut::activated, this, [this, step] {
            const int target = neighbourPage(step);
            if (target >= 0)
                requestPage(target);
        });
    }
}

bool GuardedTabWidget::requestPage(int index)
{
    if (index == currentIndex())
        return true;
    if (m_bar->canChange && !m_bar->canChange(index))
        return false;
    setCurrentIndex(index);
    // Read back, since QTabWidget ignores an index out of range and the answer must tell which
    // page is really current.
    return currentIndex() == index;
}

int GuardedTabWidget::neighbourPage(int step) const
{
    const int n = count();
    for (int i = 1; i < n; ++i) {
        // Adding n keeps the remainder from being negative: with n = 7, current page 0 and step
        // -1, i = 1 gives (-1 % 7 + 7) % 7 = 6. i stops before n, so the current page is not
        // offered as its own neighbour.
        const int target = ((currentIndex() + step * i) % n + n) % n;
        if (isTabVisible(target) && isTabEnabled(target))
            return target;
    }
    return -1;
}

void GuardedTabWidget::keyPressEvent(QKeyEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    int step = 0;
    if (ctrl && event->key() == Qt::Key_Tab)
        step = (event->modifiers() & Qt::ShiftModifier) ? -1 : 1;
    else if (ctrl && event->key() == Qt::Key_Backtab)
        step = -1;
    else if (ctrl && event->key() == Qt::Key_PageDown)
        step = 1;
    else if (ctrl && event->key() == Qt::Key_PageUp)
        step = -1;
    if (step == 0) {
        QTabWidget::keyPressEvent(event);
        return;
    }
    const int target = neighbourPage(step);
    if (target >= 0)
        requestPage(target);
    event->accept();
}

} // namespace kt::app
