/*
 * Lets the user choose a register file and recodes it in a worker thread while two bars show the
 * phase and its rows. openDatabaseClick creates the run and its thread, and runFinished, back on
 * the window's thread, deletes both and reports the outcome. A non-null m_thread marks a run in
 * progress. Closing during a run is put off: closeEvent asks the run to stop, and runFinished
 * closes the window afterwards.
 */
#include "RecoderWindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>

namespace recoder {

namespace {
class TypeNames : public QFileIconProvider {
public:
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QFileDialog::tr("Folder");
        return info.suffix().isEmpty() ? QFileDialog::tr("File") : QFileDialog::tr("%1 File").arg(info.suffix());
    }
};
} // namespace

RecoderWindow::RecoderWindow(QString reference, QWidget *parent)
    : QWidget(parent), m_reference(std::move(reference))
{
    setWindowTitle(caption());
    setFixedSize(421, 117);

    m_phase = new QProgressBar(this);
    m_phase->setObjectName(QStringLiteral("phaseBar"));
    // The values are those of RecodeRun::phaseChanged: 0 classifier, 1 subjects, 2 objects, 3
    // after the commit.
    m_phase->setRange(0, 3);
    m_phase->setValue(0);
    m_phase->setTextVisible(false);
    m_phase->setGeometry(8, 12, 405, 20);

    m_rows = new QProgressBar(this);
    m_rows->setObjectName(QStringLiteral("rowBar"));
    m_rows->setRange(0, 100);
    m_rows->setValue(0);
    m_rows->setTextVisible(false);
    m_rows->setGeometry(8, 42, 405, 20);

    m_open = new QPushButton(QStringLiteral("Открыть БД"), this);
    m_open->setObjectName(QStringLiteral("openButton"));
    m_open->setGeometry(8, 78, 120, 28);
    connect(m_open, &QPushButton::clicked, this, &RecoderWindow::openDatabaseClick);

    m_close = new QPushButton(QStringLiteral("Закрыть"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setGeometry(293, 78, 120, 28);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);

    m_chooser = [](QWidget *owner) {
        QFileDialog dlg(owner, QStringLiteral("Открыть БД"), QString(), QStringLiteral("Картотека (*.db);;Все файлы (*)"));
        dlg.setFileMode(QFileDialog::ExistingFile);
        // The types of the dialog's own window in the words of its Russian
        // translation (Qt asks another context for them, which it lacks).
        static TypeNames types;
        // The dialog does not own the provider; being static, it outlives every dialog that uses
        // it.
        dlg.setIconProvider(&types);
        if (dlg.width() < 760)
            dlg.resize(760, std::max(dlg.height(), 480));
        return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first() : QString();
    };
}

RecoderWindow::~RecoderWindow()
{
    // The program never ends with a run still working; this is the last guard.
    if (m_thread) {
        // The worker writes m_outcome and uses m_run, a child of this window, so it must have
        // ended before members and children are destroyed.
        m_run->stop();
        m_thread->wait();
    }
}

void RecoderWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can be shown more than once; it is centred the first time and later keeps the place
    // the user gave it.
    if (m_centred)
        return;
    m_centred = true;
    if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

void RecoderWindow::showMessage(int icon, const QString &text)
{
    // The icon arrives as an int, so the header needs no QMessageBox.
    QMessageBox box(QMessageBox::Icon(icon), caption(), text, QMessageBox::Ok, this);
    box.exec();
}

void RecoderWindow::openDatabaseClick()
{
    // One run at a time: a press while a run works is ignored.
    if (m_thread || m_closeRequested)
        return;
    const QString path = m_chooser(this);
    // A cancelled choice ends the program's window with the same "Готово!" as a finished run.
    if (path.isEmpty()) {
        showMessage(QMessageBox::Question, RecodeRun::doneText());
        close();
        return;
    }
    m_run = new RecodeRun(path, m_reference, this);
    // The run emits from the worker while the bars live in the window's thread, so Qt queues these
    // calls and the bars are touched in their own thread.
    connect(m_run, &RecodeRun::phaseChanged, m_phase, &QProgressBar::setValue);
    connect(m_run, &RecodeRun::progressChanged, m_rows, &QProgressBar::setValue);
    RecodeRun *run = m_run;
    m_thread = QThread::create([this, run] { m_outcome = run->run(); });
    // Connected before start(), so that even a run that fails at once is noticed.
    connect(m_thread, &QThread::finished, this, &RecoderWindow::runFinished);
    m_thread->start();
}

void RecoderWindow::runFinished()
{
    // finished() is emitted while the thread is still winding down; the wait makes deleting it
    // valid and m_outcome ready to read.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // Copied out because the run that holds the text is deleted next.
    const QString error = m_run->error();
    delete m_run;
    m_run = nullptr;

    // m_thread is already null here, so the close() calls below are accepted by closeEvent.
    switch (m_outcome) {
    case RecodeRun::Outcome::Done:
        showMessage(QMessageBox::Question, RecodeRun::doneText());
        close();
        break;
    case RecodeRun::Outcome::AlreadyRecoded:
        showMessage(QMessageBox::NoIcon, RecodeRun::alreadyRecodedText());
        close();
        break;
    case RecodeRun::Outcome::Stopped:
        close();
        break;
    case RecodeRun::Outcome::Failed:
        // Nothing was written; the window stays for another file unless closing was asked for.
        QMessageBox::critical(this, caption(), error);
        if (m_closeRequested)
            close();
        break;
    }
}

void RecoderWindow::closeEvent(QCloseEvent *event)
{
    if (m_thread) {
        // The run stops after its current row and the window closes then.
        m_closeRequested = true;
        m_run->stop();
        // Without this the window would go while the worker still runs; runFinished closes it
        // later.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace recoder
