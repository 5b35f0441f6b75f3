#pragma once
// The record navigator of a grid over a dataset: a tool bar with the buttons
// asked for (first, prior, next, last, insert, delete, post, cancel,
// refresh). The moves follow the grid's shown order (after its sort and
// title filters); post commits an open cell editor first; a refusal of the
// database shows in the error box and the row stays in edit.

#include "data/MemTable.h"

#include <QList>
#include <QString>
#include <functional>

class QToolBar;
class QWidget;

namespace kt {

class Grid;

struct NavigatorButton {
    enum Kind { First, Prior, Next, Last, Insert, Delete, Post, Cancel, Refresh };
    Kind kind;
    QString hint;
};

// The actions are named navFirst, navPrior, navNext, navLast, navInsert,
// navDelete, navPost, navCancel and navRefresh.
QToolBar *makeNavigator(QWidget *parent, Grid *grid, MemTable &table, const QList<NavigatorButton> &buttons,
                        std::function<void()> refresh = {});

} // namespace kt
