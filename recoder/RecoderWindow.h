#pragma once
// The window of the recoding utility, "Перекодировка ОКВЭД": two progress bars (phase, rows of the phase),
// "Открыть БД" choosing a register file and recoding it, "Закрыть".

#include "Recoding.h"

#include <QWidget>
#include <functional>

class QProgressBar;
class QPushButton;
class QThread;

namespace recoder {

class RecoderWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecoderWindow(QString reference, QWidget *parent = nullptr);
    ~RecoderWindow() override;

    static QString caption() { return QStringLiteral("Перекодировка ОКВЭД"); }

    // Chooses the register file to recode; an empty text means cancelled.
    // The file dialog unless replaced.
    using FileChooser = std::function<QString(QWidget *parent)>;
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

    bool isRunning() const { return m_thread != nullptr; }
    QProgressBar *phaseBar() const { return m_phase; }
    QProgressBar *rowBar() const { return m_rows; }
    QPushButton *openButton() const { return m_open; }
    QPushButton *closeButton() const { return m_close; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void openDatabaseClick();
    void runFinished();

private:
    void showMessage(int icon, const QString &text);

    QString m_reference;
    FileChooser m_chooser;
    QProgressBar *m_phase;
    QProgressBar *m_rows;
    QPushButton *m_open;
    QPushButton *m_close;
    QThread *m_thread = nullptr;
    RecodeRun *m_run = nullptr;
    RecodeRun::Outcome m_outcome = RecodeRun::Outcome::Failed;
    bool m_closeRequested = false;
    bool m_centred = false;
};

} // namespace recoder
