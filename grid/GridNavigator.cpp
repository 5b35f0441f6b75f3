/*
 * Builds a toolbar whose buttons drive a grid and the table behind it. The buttons come out in the
 * order of the given list: moves go to the grid, editing buttons to the table, and refresh to the
 * caller's callback. Table changes that may fail run through guarded(), with the grid as its first
 * argument. Only the move buttons are switched on and off as the current row or the row order
 * changes.
 */
#include "grid/GridNavigator.h"

#include "grid/ErrorBox.h"
#include "grid/Grid.h"

#include <QAction>
#include <QStyle>
#include <QToolBar>

namespace kt {

QToolBar *makeNavigator(QWidget *parent, Grid *grid, MemTable &table, const QList<NavigatorButton> &buttons,
                        std::function<void()> refresh)
{
    auto *bar = new QToolBar(parent);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The click handlers keep this pointer by value, so the table must outlive the buttons' use.
    MemTable *t = &table;
    QStyle *st = bar->style();
    QList<QPair<NavigatorButton::Kind, QAction *>> moves;
    for (const NavigatorButton &b : buttons) {
        QAction *a = nullptr;
        // Captures by reference, so it may run only within this loop pass; the click handler
        // inside copies grid and m because it outlives the pass.
        auto move = [&](QStyle::StandardPixmap icon, Grid::Move m, const char *name) {
            a = bar->addAction(st->standardIcon(icon), b.hint, grid, [grid, m] { grid->moveCurrent(m); });
            a->setObjectName(QString::fromLatin1(name));
            moves.append({b.kind, a});
        };
        switch (b.kind) {
        case NavigatorButton::First: move(QStyle::SP_MediaSkipBackward, Grid::First, "navFirst"); break;
        case NavigatorButton::Prior: move(QStyle::SP_ArrowUp, Grid::Prior, "navPrior"); break;
        case NavigatorButton::Next: move(QStyle::SP_ArrowDown, Grid::Next, "navNext"); break;
        case NavigatorButton::Last: move(QStyle::SP_MediaSkipForward, Grid::Last, "navLast"); break;
        case NavigatorButton::Insert:
            a = bar->addAction(st->standardIcon(QStyle::SP_FileDialogNewFolder), b.hint, grid, [grid, t] {
                // The open editor is committed first, so that its value goes to the row being
                // left, not the appended one.
                grid->commitEditor();
                guarded(grid, [&] { t->append(); });
                grid->setFocus();
            });
            a->setObjectName(QStringLiteral("navInsert"));
            break;
        case NavigatorButton::Delete:
            a = bar->addAction(st->standardIcon(QStyle::SP_TrashIcon), b.hint, grid, [grid, t] {
                if (!t->isOpen())
                    return;
                // Tested before isEmpty(), so a row still being inserted is cancelled rather than
                // removed, whatever the table reports about being empty.
                if (t->state() == MemTable::State::Insert) {
                    t->cancel();
                    return;
                }
                if (t->isEmpty())
                    return;
                guarded(grid, [&] { t->remove(); });
            });
            a->setObjectName(QStringLiteral("navDelete"));
            break;
        case NavigatorButton::Post:
            a = bar->addAction(st->standardIcon(QStyle::SP_DialogApplyButton), b.hint, grid, [grid, t] {
                grid->commitEditor();
                if (t->isOpen())
                    guarded(grid, [&] { t->postIfEditing(); });
            });
            a->setObjectName(QStringLiteral("navPost"));
            break;
        case NavigatorButton::Cancel:
            a = bar->addAction(st->standardIcon(QStyle::SP_DialogCancelButton), b.hint, grid, [grid, t] {
                grid->cancelEdit();
                if (t->isOpen())
                    t->cancel();
            });
            a->setObjectName(QStringLiteral("navCancel"));
            break;
        case NavigatorButton::Refresh:
            // The callback is copied into the handler; with an empty one the button still appears
            // but does nothing.
            a = bar->addAction(st->standardIcon(QStyle::SP_BrowserReload), b.hint, grid, [grid, refresh] {
                if (refresh)
                    guarded(grid, refresh);
            });
            a->setObjectName(QStringLiteral("navRefresh"));
            break;
        }
        a->setToolTip(b.hint);
        a->setStatusTip(b.hint);
    }
    if (!moves.isEmpty()) {
        // The moves are enabled where they lead somewhere in the shown order.
        auto update = [grid, moves] {
            const int n = grid->gridModel()->rowCount();
            const int r = grid->currentIndex().isValid() ? grid->currentIndex().row() : -1;
            for (const auto &[kind, a] : moves) {
                const bool back = kind == NavigatorButton::First || kind == NavigatorButton::Prior;
                // With 5 rows and row 4 current, Next and Last go off; with a single current row
                // all moves do. Without a current row r is -1, which matches neither end, so all
                // stay on unless the grid is empty.
                a->setEnabled(n > 0 && (back ? r != 0 : r != n - 1));
            }
        };
        // The bar is the context object, so these connections end with it and its actions.
        QObject::connect(grid, &Grid::currentSourceRowChanged, bar, update);
        QObject::connect(grid->gridModel(), &QAbstractItemModel::modelReset, bar, update);
        QObject::connect(grid->gridModel(), &QAbstractItemModel::layoutChanged, bar, update);
        // Sets the initial state, since the signals report only later changes.
        update();
    }
    return bar;
}

} // namespace kt
