#pragma once
// The standard dialogs of the program as its users read them: the file
// dialog's own (non-native) window with its types in Russian ("Папка",
// "Файл xlsx") and its name and date columns wide enough for their texts,
// and message boxes wide enough for their title, which the window manager
// would cut otherwise. One application-wide filter, installed once.

#include <QFileIconProvider>

class QFileDialog;
class QMessageBox;

namespace kt::app {

// The filter for every dialog shown from now on (idempotent).
void installDialogLayout();

// What installDialogLayout does to each dialog as it is shown.
void layOutFileDialog(QFileDialog *dialog);
void fitTitle(QMessageBox *box);

// The file types of the file dialog in the words of its translation.
class FileTypes : public QFileIconProvider {
public:
    QString type(const QFileInfo &info) const override;
};

} // namespace kt::app
