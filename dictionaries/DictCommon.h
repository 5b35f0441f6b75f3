#pragma once
// Pieces shared by the dictionary windows: number
// texts, the filtered tree model with its node icons, and the search panel
// ("Найти:", the box with its minus button, "Свернуть все", "Развернуть все").

#include <QIcon>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariant>
#include <optional>

class QLineEdit;
class QTreeView;
class QToolBar;
class QWidget;

namespace kt::dict {

// "# ##0.0000000" style: digits grouped by thousands, `decimals` places,
// the Russian decimal comma.
QString formatNumber(double value, int decimals);
// A number typed by the user: decimal comma or point, group blanks allowed.
// Empty text gives an empty optional with *ok = true; a text that is no number
// gives *ok = false.
std::optional<double> parseNumber(const QString &text, bool *ok);

// Roles of the first column of the dictionary trees.
enum Role { KeyRole = Qt::UserRole + 1, ParentRole, LawRole, WorkRole, CustRole, PopRole, CodeRole };

// The tree of a dictionary under a filter. A row is shown when it matches or
// when one of its descendants does, so every match stays reachable; the
// ancestors shown only for their matching descendants are greyed.
class TreeFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum class Kind { None, Contains, CodeEquals };
    explicit TreeFilterModel(QObject *parent = nullptr);

    // Contains: `text` occurs (case ignored, literally) in one of `columns`.
    void setContains(const QString &text, QList<int> columns);
    // CodeEquals: the text of `column` trimmed equals `code` (case ignored).
    void setCodeEquals(const QString &code, int column);
    void clearFilter();
    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }

    // Whether a source row matches the filter itself (not only through a
    // descendant). Always true without a filter.
    bool rowMatches(int sourceRow, const QModelIndex &sourceParent) const;
    // The first row in tree order that matches itself (invalid when none).
    QModelIndex firstMatch() const;

    QVariant data(const QModelIndex &index, int role) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    Kind m_kind = Kind::None;
    QString m_text;
    QList<int> m_columns;
};

// Draws the name column's node icon: an open branch, a closed branch or a leaf.
class NodeIconDelegate : public QStyledItemDelegate {
public:
    NodeIconDelegate(QTreeView *view);
protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
private:
    QTreeView *m_view;
    QIcon m_open, m_closed, m_leaf;
};

// The top panel of a dictionary tree: "Найти:", the search box with its minus
// button, a toolbar with "Свернуть все" and "Развернуть все".
struct SearchPanel {
    QWidget *panel = nullptr;
    QLineEdit *box = nullptr;
    QToolBar *toolbar = nullptr;
};
SearchPanel makeSearchPanel(QWidget *parent, QTreeView *tree);

// Shows the filtered rows: with repainting stopped, expand every shown row
// that has children, from the last to the first.
void expandShown(QTreeView *tree);

} // namespace kt::dict
