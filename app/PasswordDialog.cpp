/*
 * Asks the user for a register's password in a modal dialog and hands the answer to the database
 * layer. installPasswordDialog registers a callback there; when the callback runs, it goes through
 * ask, which builds a dialog, waits for it and copies the password out on acceptance. The dialog
 * lives on the stack of ask, so each question starts with an empty entry.
 */
#include "app/PasswordDialog.h"

#include "data/RegisterName.h"
#include "data/ServerRegister.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

namespace kt::app {

// Expects `reason` as lines parted by line feeds and splits it over two labels, the first line
// plain and the rest in red.
PasswordDialog::PasswordDialog(const QString &registerText, const QString &reason, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PasswordDialog"));
    setWindowTitle(QStringLiteral("Подключение к картотеке"));
    setModal(true);
    // Above the splash of the start.
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto *lay = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    head->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->addWidget(new QLabel(QStringLiteral("Картотека на сервере PostgreSQL:"), this));
    m_register = new QLabel(registerText, this);
    m_register->setObjectName(QStringLiteral("registerLabel"));
    m_register->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_register->setWordWrap(true);
    QFont bold = m_register->font();
    bold.setBold(true);
    m_register->setFont(bold);
    texts->addWidget(m_register);
    // For "Refused\nline A\nline B" this label gets "Refused", and the detail label below gets
    // "line A\nline B".
    m_reason = new QLabel(reason.section(u'\n', 0, 0), this);
    m_reason->setObjectName(QStringLiteral("reasonLabel"));
    texts->addWidget(m_reason);
    m_detail = new QLabel(reason.section(u'\n', 1), this);
    m_detail->setObjectName(QStringLiteral("detailLabel"));
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setStyleSheet(QStringLiteral("color: #a00000;"));
    // A one-line reason leaves the detail empty, and the hidden label then takes no room in the
    // layout.
    m_detail->setVisible(!m_detail->text().isEmpty());
    texts->addWidget(m_detail);
    head->addLayout(texts, 1);
    lay->addLayout(head);

    auto *form = new QFormLayout;
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("passwordEdit"));
    m_edit->setEchoMode(QLineEdit::Password);
    // Tells input methods, such as on-screen keyboards, not to predict, capitalise or remember
    // what is typed; the echo mode masks only the display.
    m_edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase
                                | Qt::ImhSensitiveData);
    m_edit->setMinimumWidth(260);
    form->addRow(QStringLiteral("Пароль:"), m_edit);
    lay->addLayout(form);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Only the captions change: the buttons keep their standard roles, so accepted and rejected
    // still fire for them.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Подключиться"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
    m_edit->setFocus();
    setMinimumWidth(440);
}

QString PasswordDialog::password() const { return m_edit->text(); }

// Blocks until the dialog is closed. `password` must point to a string; it is written only when
// true is returned and keeps its old value otherwise.
bool PasswordDialog::ask(const kt::RegisterName &name, const QString &reason, QString *password, QWidget *parent)
{
    // Widgets may be used only on the application's thread, so a call from a worker thread, or
    // before the application object exists, gets the same false as a cancelled dialog.
    if (!QApplication::instance() || QThread::currentThread() != QApplication::instance()->thread())
        return false;
    PasswordDialog d(name.storable(), reason, parent ? parent : QApplication::activeWindow());
    if (d.exec() != QDialog::Accepted)
        return false;
    *password = d.password();
    return true;
}

// The callback captures nothing, so it depends on no window's lifetime. It passes no parent, which
// makes ask use the active window, if there is one.
void installPasswordDialog()
{
    kt::setPasswordProvider([](const kt::RegisterName &name, const QString &reason, QString *password) {
        return PasswordDialog::ask(name, reason, password);
    });
}

} // namespace kt::app
