#pragma once
// The question for the password of a register on a PostgreSQL server: the
// register named without its password, why the password is asked (none
// known, or the one tried was refused, with the server's words), a masked
// entry, "OK" and "Отмена". The password goes to the connection only: it is
// never written to a file, a setting or a log.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace kt {
class RegisterName;
}

namespace kt::app {

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    // `reason`: its first line the short reason, the rest the server's
    // words (see kt::PasswordProvider).
    PasswordDialog(const QString &registerText, const QString &reason, QWidget *parent = nullptr);

    QString password() const;
    QLineEdit *passwordEdit() const { return m_edit; }
    QLabel *reasonLabel() const { return m_reason; }
    QLabel *detailLabel() const { return m_detail; }
    QLabel *registerLabel() const { return m_register; }

    // Asks on the application's thread (elsewhere nobody is asked: false).
    // Returns false when the user declines.
    static bool ask(const kt::RegisterName &name, const QString &reason, QString *password, QWidget *parent = nullptr);

private:
    QLabel *m_register, *m_reason, *m_detail;
    QLineEdit *m_edit;
};

// Makes the dialog the password provider of server registers.
void installPasswordDialog();

} // namespace kt::app
