#pragma once
// TForm4: the law articles dictionary "Статьи": a flat list of the articles
// with their supervision directions, maintained through a navigator; a modal
// picker of an article. Created anew for each opening.

#include "data/MemTable.h"

#include <QDialog>
#include <QSqlDatabase>
#include <optional>

class QAction;
class QStatusBar;
namespace kt {
class Grid;
class MemTableSource;
}

class TForm4 : public QDialog {
    Q_OBJECT
public:
    enum Column {
        ColShort = 0, ColFull, ColType, ColCustFood, ColCustService, ColCustProduct, ColWork, ColPopAir,
        ColPopSoil, ColPopWater, ColumnCount
    };

    // Opens the articles of `db` (the main connection).
    explicit TForm4(QSqlDatabase db, QWidget *parent = nullptr);

    // Opens a window, makes `currentId` current, shows it modally and gives the
    // chosen article's key on OK.
    static std::optional<int> pick(QSqlDatabase db, QWidget *parent, std::optional<int> currentId = std::nullopt);

    bool setCurrentArticle(int id_article_of_law);
    // Key of the current (posted) article.
    std::optional<int> currentArticleId() const;
    int articleCount() const;
    bool inserting() const;
    kt::Grid *grid() const { return m_grid; }
    kt::MemTable &rows() { return m_rows; }
    // Closing posts a new row first (a refused one keeps the window open).
    void done(int result) override;

public slots:
    void insertRow();
    bool postRow();
    void cancelRow();
    void deleteRow();
    void refresh();

private slots:
    void gridDoubleClicked(const QModelIndex &index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void load();
    void updateActions();

    QSqlDatabase m_db;
    kt::MemTable m_rows{QStringLiteral("articles")};
    kt::Grid *m_grid = nullptr;
    kt::MemTableSource *m_source = nullptr;
    QStatusBar *m_status = nullptr;
    QAction *m_insert = nullptr, *m_delete = nullptr, *m_post = nullptr, *m_cancel = nullptr, *m_refresh = nullptr;
};
