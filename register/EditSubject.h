#pragma once
// TForm1: the subject editor "Добавить субъект" / "Редактировать субъект", a
// fixed-size dialog whose editors are bound to the current row of the
// subjects dataset; and the three subject commands of the "Субъекты" tab
// (add, edit, delete) that open it.

#include <QDialog>
#include <QObject>
#include <QSqlDatabase>
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class TForm5;

namespace kt {
class MemTable;
class DateLineEdit;
}

class TForm1 : public QDialog {
    Q_OBJECT
public:
    // `table` is the subjects dataset, in insert or edit state while the
    // editor is shown; `db` the working connection (objects are written
    // through it), `idDb` the identifier connection of MaxId; `okved` the
    // OKVED picker (the "..." button is disabled without it).
    TForm1(kt::MemTable &table, QSqlDatabase db, QSqlDatabase idDb, TForm5 *okved, QWidget *parent = nullptr);

    // The subject being edited (set by "Редактировать").
    int id_subject = 0;

    // Re-reads the editors from the current row.
    void loadFromRow();
    // The first date editor holding a text that is no date (nullptr if none).
    kt::DateLineEdit *invalidDate() const;

    QLineEdit *nameEdit() const { return m_name; }
    QComboBox *categoryBox() const { return m_category; }
    QComboBox *formBox() const { return m_form; }
    QLineEdit *innEdit() const { return m_inn; }
    QLineEdit *okvedEdit() const { return m_okved; }
    QPushButton *okvedButton() const { return m_okvedButton; }
    QLineEdit *cityEdit() const { return m_city; }
    QLineEdit *streetEdit() const { return m_street; }
    QLineEdit *buildingEdit() const { return m_building; }
    QLineEdit *indexEdit() const { return m_index; }
    kt::DateLineEdit *registrationDateEdit() const { return m_dateReg; }
    QLineEdit *ogrnEdit() const { return m_ogrn; }
    kt::DateLineEdit *beginDateEdit() const { return m_dateBegin; }
    kt::DateLineEdit *endDateEdit() const { return m_dateEnd; }
    QPushButton *toObjectButton() const { return m_toObject; }
    QPushButton *historyButton() const { return m_history; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    // "..." beside "ОКВЭД": the picker positioned on the field's code.
    void OkvedButtonClick();
    // "Перевести в объект": a new object of the subject from the editor's texts.
    void ToObjectButtonClick();
    // "Ok": refuses a date that is no date, else closes with the result.
    void OkButtonClick();

private:
    QLineEdit *bindText(const QString &field, int maxLength);
    kt::DateLineEdit *bindDate(const QString &field);
    void store(const QString &field, const QVariant &value);

    kt::MemTable &m_table;
    QSqlDatabase m_db, m_idDb;
    TForm5 *m_okvedPicker;
    bool m_loading = false;
    QLineEdit *m_name, *m_inn, *m_okved, *m_city, *m_street, *m_building, *m_index, *m_ogrn;
    QComboBox *m_category, *m_form;
    kt::DateLineEdit *m_dateReg, *m_dateBegin, *m_dateEnd;
    QPushButton *m_okvedButton, *m_toObject, *m_ok, *m_cancel;
    QPushButton *m_history = nullptr;
};

namespace kt::subjects {

// Add, edit and delete of subjects, each guarded by the running flag ("Расчет
// запущен!") and doing nothing while the list is closed.
class SubjectCommands : public QObject {
    Q_OBJECT
public:
    SubjectCommands(MemTable &table, QSqlDatabase db, QSqlDatabase idDb, QWidget *window, QObject *parent = nullptr);

    std::function<bool()> isRunning;  // the main window's IsRunning
    TForm5 *okvedPicker = nullptr;
    // Called with the editor before it is shown (tests fill it in here).
    std::function<void(TForm1 &)> beforeShow;

    // Return whether a row was written or deleted.
    bool addSubject();
    bool editSubject();
    bool deleteSubject();

signals:
    // The position in the list changed (status panel 1).
    void positionChanged();

private:
    bool guard();
    MemTable &m_table;
    QSqlDatabase m_db, m_idDb;
    QWidget *m_window;
};

// The "Расчет запущен!" answer while a calculation runs.
void showRunning(QWidget *parent);

} // namespace kt::subjects
