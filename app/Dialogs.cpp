/*
 * Adjusts Qt's file dialogs and message boxes at the moment they are shown. An event filter on the
 * application object sees the Show events and hands the widget to the layout function for its
 * class. That function marks the dialog with a dynamic property, so a dialog shown a second time
 * is left as the user arranged it. File dialogs get a provider for type names, a minimum size and
 * measured column widths; message boxes get an invisible spacer that forces the width of their
 * title.
 */
#include "app/Dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTreeView>

namespace kt::app {

namespace {

class DialogFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *file = qobject_cast<QFileDialog *>(watched))
                layOutFileDialog(file);
            else if (auto *box = qobject_cast<QMessageBox *>(watched))
                fitTitle(box);
        }
        // The event is watched, not consumed, so the dialog still handles its own Show.
        return false;
    }
};

} // namespace

void installDialogLayout()
{
    static DialogFilter *filter = nullptr;
    // Without an application object the pointer stays null, so a later call can still install the
    // filter.
    if (filter || !qApp)
        return;
    filter = new DialogFilter(qApp);
    qApp->installEventFilter(filter);
}

QString FileTypes::type(const QFileInfo &info) const
{
    // Qt names the types in a context its Russian translation lacks; the
    // file dialog's own context has the same words.
    if (info.isRoot())
        return QFileDialog::tr("Drive");
    // A root is a directory too, so it has to be tested before this line.
    if (info.isDir())
        return QFileDialog::tr("Folder");
    // exists() follows the link, so this catches a link whose target is gone.
    if (info.isSymLink() && !info.exists())
        return QFileDialog::tr("File");
    // Just the part after the last dot counts: "a.tar.gz" gives "gz".
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QFileDialog::tr("File") : QFileDialog::tr("%1 File").arg(suffix);
}

void layOutFileDialog(QFileDialog *dialog)
{
    if (dialog->property("ktLaidOut").toBool())
        return;
    dialog->setProperty("ktLaidOut", true);
    // The dialog does not take ownership of the provider, so one static object serves all dialogs
    // and outlives them.
    static FileTypes types;
    dialog->setIconProvider(&types);
    if (dialog->width() < 860 || dialog->height() < 520)
        dialog->resize(std::max(dialog->width(), 860), std::max(dialog->height(), 520));
    // The detail view: the name column takes what the others leave, the
    // date column holds a whole date and time.
    if (auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *h = tree->header();
        const QFontMetrics fm(tree->font());
        const QString sample = QLocale().toString(QDateTime(QDate(2026, 12, 30), QTime(22, 22)), QLocale::ShortFormat);
        const int pad = 3 * fm.horizontalAdvance(u'0');
        if (h->count() >= 4) {
            h->resizeSection(1, std::max(h->sectionSize(1), fm.horizontalAdvance(QStringLiteral("999,9 КиБ")) + pad));
            h->resizeSection(2, std::max(h->sectionSize(2), fm.horizontalAdvance(QFileDialog::tr("%1 File").arg(QStringLiteral("xlsx"))) + pad));
            h->resizeSection(3, std::max(h->sectionSize(3), fm.horizontalAdvance(sample) + pad));
            // With a viewport of 800 and columns of 100, 90 and 130 the name column gets 480; in a
            // narrow view the minimum of 30 letters wins and the view scrolls.
            const int rest = tree->viewport()->width() - h->sectionSize(1) - h->sectionSize(2) - h->sectionSize(3);
            h->resizeSection(0, std::max({h->sectionSize(0), rest, 30 * fm.horizontalAdvance(u'x')}));
        }
    }
}

void fitTitle(QMessageBox *box)
{
    if (box->property("ktTitleFitted").toBool())
        return;
    box->setProperty("ktTitleFitted", true);
    // The title bar's text in the bold face window managers use, with room
    // for the window's icon and its buttons.
    QFont f = box->font();
    f.setBold(true);
    const int need = QFontMetrics(f).horizontalAdvance(box->windowTitle()) + 160;
    // The spacer has no height and spans the columns of a new last row, so it adds width alone; a
    // title 300 wide asks for 460.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace kt::app
