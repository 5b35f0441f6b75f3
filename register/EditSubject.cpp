/*
 * Edits one subject in a dialog and provides the commands that add, change and delete subjects in
 * the list. The dialog keeps no copy of the data: its editors write each change straight into the
 * table's pending row. A command therefore first puts the row into append or edit state, then
 * calls loadFromRow, shows the dialog, and posts the row on Ok or cancels it otherwise. Database
 * errors are caught and shown both in the editors and in the commands.
 */
#include "register/EditSubject.h"
#include "register/SubjectHistory.h"

#include "grid/ErrorBox.h"

#include "data/RegisterRows.h"
#include "data/Db.h"
#include "data/MaxId.h"
#include "data/MemTable.h"
#include "dictionaries/Dict_OKVED.h"
#include "register/DateLineEdit.h"
#include "register/SubjectsTable.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using kt::DateLineEdit;
using kt::DbError;
using kt::MemTable;

namespace {
const QString kTitle = QStringLiteral("Картотека контрольно-надзорной деятельности");

QLabel *label(const QString &text, QWidget *buddy)
{
    auto *l = new QLabel(text);
    l->setBuddy(buddy);
    return l;
}
} // namespace

// The load at the end shows whatever row is current at construction. The commands call loadFromRow
// again once the row is in append or edit state, because id_subject and the row to edit are
// settled only then.
TForm1::TForm1(MemTable &table, QSqlDatabase db, QSqlDatabase idDb, TForm5 *okved, QWidget *parent)
    : QDialog(parent), m_table(table), m_db(db), m_idDb(idDb), m_okvedPicker(okved)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Редактировать субъект"));

    m_name = bindText(QStringLiteral("name"), 255);
    m_inn = bindText(QStringLiteral("INN"), 50);
    m_okved = bindText(QStringLiteral("OKVED"), 150);
    m_city = bindText(QStringLiteral("adr_MO"), 150);
    m_street = bindText(QStringLiteral("adr_street"), 150);
    m_building = bindText(QStringLiteral("adr_building"), 150);
    m_index = bindText(QStringLiteral("adr_index"), 150);
    m_ogrn = bindText(QStringLiteral("OGRN"), 50);
    m_dateReg = bindDate(QStringLiteral("date_registration"));
    m_dateBegin = bindDate(QStringLiteral("date_begin"));
    m_dateEnd = bindDate(QStringLiteral("date_end"));

    m_category = new QComboBox;
    const QStringList categories = {
        QStringLiteral("микропредприятие"),    QStringLiteral("малое предприятие"),
        QStringLiteral("среднее предприятие"), QStringLiteral("крупное предприятие"),
        QStringLiteral("бюджетное"),           QStringLiteral("прочие"),
    };
    // The stored code is the position in the list plus one, as text: "бюджетное" is fifth and is
    // stored as "5". Inserting or moving an entry would change the meaning of codes already saved.
    // The form of activity below uses whole numbers instead.
    for (int i = 0; i < categories.size(); ++i)
        m_category->addItem(categories.at(i), QString::number(i + 1));
    m_form = new QComboBox;
    m_form->addItem(QStringLiteral("Юридическое лицо"), 1);
    m_form->addItem(QStringLiteral("Индивидуальный предприниматель"), 2);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so these two
    // handlers need no m_loading check.
    connect(m_category, &QComboBox::activated, this, [this](int i) {
        store(QStringLiteral("category"), m_category->itemData(i));
    });
    connect(m_form, &QComboBox::activated, this, [this](int i) {
        store(QStringLiteral("id_form_of_activity"), m_form->itemData(i));
    });

    m_okvedButton = new QPushButton(QStringLiteral("..."));
    m_okvedButton->setFixedWidth(28);
    m_okvedButton->setEnabled(m_okvedPicker != nullptr);
    connect(m_okvedButton, &QPushButton::clicked, this, &TForm1::OkvedButtonClick);

    auto *top = new QGridLayout;
    top->addWidget(label(QStringLiteral("Наименование"), m_name), 0, 0);
    top->addWidget(m_name, 0, 1, 1, 4);
    top->addWidget(label(QStringLiteral("Категория"), m_category), 1, 0);
    top->addWidget(m_category, 1, 1);
    top->addWidget(label(QStringLiteral("Юр. лицо/ИП"), m_form), 1, 2);
    top->addWidget(m_form, 1, 3, 1, 2);
    top->addWidget(label(QStringLiteral("ИНН"), m_inn), 2, 0);
    top->addWidget(m_inn, 2, 1);
    top->addWidget(label(QStringLiteral("ОКВЭД"), m_okved), 2, 2);
    top->addWidget(m_okved, 2, 3);
    top->addWidget(m_okvedButton, 2, 4);
    top->setColumnStretch(1, 1);
    top->setColumnStretch(3, 1);

    auto *address = new QGroupBox(QStringLiteral("Юридический адрес"));
    auto *al = new QGridLayout(address);
    al->addWidget(label(QStringLiteral("Город"), m_city), 0, 0);
    al->addWidget(m_city, 0, 1);
    al->addWidget(label(QStringLiteral("Улица"), m_street), 0, 2);
    al->addWidget(m_street, 0, 3);
    al->addWidget(label(QStringLiteral("Дом (строение)"), m_building), 1, 0);
    al->addWidget(m_building, 1, 1);
    al->addWidget(label(QStringLiteral("Индекс"), m_index), 1, 2);
    al->addWidget(m_index, 1, 3);
    al->setColumnStretch(1, 1);
    al->setColumnStretch(3, 2);

    auto *registration = new QGroupBox(QStringLiteral("Регистрация"));
    auto *rl = new QGridLayout(registration);
    rl->addWidget(label(QStringLiteral("Дата"), m_dateReg), 0, 0);
    rl->addWidget(m_dateReg, 0, 1);
    rl->addWidget(label(QStringLiteral("ОГРН"), m_ogrn), 1, 0);
    rl->addWidget(m_ogrn, 1, 1);

    auto *period = new QGroupBox(QStringLiteral("Период деятельности"));
    auto *pl = new QGridLayout(period);
    pl->addWidget(label(QStringLiteral("Дата начала"), m_dateBegin), 0, 0);
    pl->addWidget(m_dateBegin, 0, 1);
    pl->addWidget(label(QStringLiteral("Дата прекращения"), m_dateEnd), 1, 0);
    pl->addWidget(m_dateEnd, 1, 1);

    auto *dates = new QHBoxLayout;
    dates->addWidget(registration, 1);
    dates->addWidget(period, 1);

    m_toObject = new QPushButton(QStringLiteral("Перевести в объект"));
    m_ok = new QPushButton(QStringLiteral("Ok"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Отмена"));
    connect(m_toObject, &QPushButton::clicked, this, &TForm1::ToObjectButtonClick);
    connect(m_ok, &QPushButton::clicked, this, &TForm1::OkButtonClick);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The subject's history of changes (a subject being added has none).
    m_history = new QPushButton(QStringLiteral("История изменений"));
    m_history->setObjectName(QStringLiteral("HistoryButton"));
    // Otherwise the button would act as the default while it has the focus, and Enter would open
    // the history instead of pressing Ok.
    m_history->setAutoDefault(false);
    connect(m_history, &QPushButton::clicked, this, [this] {
        // id_subject is read at the click, since it is set after the dialog is built. The history
        // gets the name as it now stands in the editor, saved or not.
        if (id_subject == 0)
            return;
        TSubjectHistory history(m_db, id_subject, m_name->text(), this);
        history.exec();
    });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_toObject);
    buttons->addWidget(m_history);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(address);
    layout->addLayout(dates);
    layout->addStretch(1);
    layout->addLayout(buttons);

    loadFromRow();
    resize(620, sizeHint().height());
    setFixedSize(size());
}

// Writes the text into the row at every change, including one made by code; that is how a code
// from the OKVED picker reaches the row. The field name is captured by value because the handler
// outlives this call.
QLineEdit *TForm1::bindText(const QString &field, int maxLength)
{
    auto *e = new QLineEdit;
    e->setMaxLength(maxLength);
    connect(e, &QLineEdit::textChanged, this, [this, field](const QString &text) {
        if (!m_loading)
            store(field, text);
    });
    return e;
}

// A cleared date is stored as null. While the text is only part of a date no signal comes, so the
// row keeps its former value; OkButtonClick stops the dialog from closing in that state.
DateLineEdit *TForm1::bindDate(const QString &field)
{
    auto *e = new DateLineEdit;
    e->setMaximumWidth(110);
    connect(e, &DateLineEdit::dateEdited, this, [this, field](const QDate &d) {
        if (!m_loading)
            store(field, d.isValid() ? QVariant(d) : QVariant());
    });
    return e;
}

// Called from signal handlers, and Qt does not support exceptions leaving them, so a refused value
// is reported here and goes no further.
void TForm1::store(const QString &field, const QVariant &value)
{
    try {
        m_table.setValue(field, value);
    } catch (const DbError &e) {
        kt::showError(this, e.message(), kTitle);
    }
}

void TForm1::loadFromRow()
{
    m_history->setEnabled(id_subject != 0);
    // While this is set the editors do not write back. Without it, filling them would store values
    // the user never touched, and a null text could become an empty one.
    m_loading = true;
    auto text = [this](const char *f) { return m_table.value(QString::fromLatin1(f)).toString(); };
    m_name->setText(text("name"));
    m_inn->setText(text("INN"));
    m_okved->setText(text("OKVED"));
    m_city->setText(text("adr_MO"));
    m_street->setText(text("adr_street"));
    m_building->setText(text("adr_building"));
    m_index->setText(text("adr_index"));
    m_ogrn->setText(text("OGRN"));
    m_dateReg->setDate(m_table.value(QStringLiteral("date_registration")).toDate());
    m_dateBegin->setDate(m_table.value(QStringLiteral("date_begin")).toDate());
    m_dateEnd->setDate(m_table.value(QStringLiteral("date_end")).toDate());
    // Spaces around the code are ignored, so "3 " still selects the third entry. An empty or
    // unknown category gives index -1, which leaves the box with nothing chosen; a null form of
    // activity does the same below.
    m_category->setCurrentIndex(m_category->findData(text("category").trimmed()));
    const QVariant form = m_table.value(QStringLiteral("id_form_of_activity"));
    m_form->setCurrentIndex(form.isNull() ? -1 : m_form->findData(form.toInt()));
    m_loading = false;
}

// Returns the first date editor, in the order registration, beginning, end, whose text is neither
// empty nor a full date, or null when all three pass.
DateLineEdit *TForm1::invalidDate() const
{
    for (DateLineEdit *e : {m_dateReg, m_dateBegin, m_dateEnd})
        if (!e->isAcceptable())
            return e;
    return nullptr;
}

// Opens the picker at the present code. Setting the text also stores it in the row through
// bindText; an empty code leaves the field as it was.
void TForm1::OkvedButtonClick()
{
    if (!m_okvedPicker)
        return;
    m_okvedPicker->locate(m_okved->text());
    if (m_okvedPicker->exec() == QDialog::Accepted) {
        const QString code = m_okvedPicker->currentCode();
        if (!code.isEmpty())
            m_okved->setText(code);
    }
}

// Creates an object for this subject from the texts now in the editors, even if they are not yet
// posted to the subject. It is written at the click, and Cancel does not undo it. Its OKVED takes
// at most 50 characters, while the editor allows 150, so a text of 80 is passed on as its first
// 50.
void TForm1::ToObjectButtonClick()
{
    try {
        const int idObject = kt::nextObjectId(m_idDb);
        kt::rows::insertObject(m_db, id_subject, idObject, m_name->text().trimmed(), m_okved->text().left(50),
                               m_index->text(), m_street->text(), m_building->text());
        QMessageBox::information(this, kTitle, QStringLiteral("Готово"));
    } catch (const DbError &e) {
        kt::showError(this, e.message(), kTitle);
    }
}

// Checks the dates and closes; posting is left to the command that opened the dialog.
void TForm1::OkButtonClick()
{
    if (DateLineEdit *bad = invalidDate()) {
        QMessageBox::warning(this, kTitle,
                             QStringLiteral("«%1» — не дата. Введите дату в виде дд.мм.гггг или очистите поле.")
                                 .arg(bad->text()));
        bad->setFocus();
        return;
    }
    accept();
}

namespace kt::subjects {

void showRunning(QWidget *parent)
{
    QMessageBox::warning(parent, kTitle, QStringLiteral("Расчет запущен!"));
}

SubjectCommands::SubjectCommands(MemTable &table, QSqlDatabase db, QSqlDatabase idDb, QWidget *window, QObject *parent)
    : QObject(parent), m_table(table), m_db(db), m_idDb(idDb), m_window(window)
{
}

// Every command starts here. A running calculation is reported to the user, while a closed table
// refuses the command without a message. With no isRunning callback set, only the table is
// checked.
bool SubjectCommands::guard()
{
    if (isRunning && isRunning()) {
        showRunning(m_window);
        return false;
    }
    return m_table.isOpen();
}

bool SubjectCommands::addSubject()
{
    if (!guard())
        return false;
    bool written = false;
    try {
        // A row already being edited is saved before append starts a new one.
        m_table.postIfEditing();
        TForm1 editor(m_table, m_db, m_idDb, okvedPicker, m_window);
        editor.setWindowTitle(QStringLiteral("Добавить субъект"));
        editor.toObjectButton()->hide();
        m_table.append();
        editor.loadFromRow();
        if (beforeShow)
            beforeShow(editor);
        if (editor.exec() == QDialog::Accepted) {
            // The keys are filled only after Ok, so a cancelled addition asks for none, and before
            // the post, so the row is saved with them.
            fillNewSubjectKeys(m_table, m_idDb);
            m_table.post();
            written = true;
        } else {
            m_table.cancel();
        }
    } catch (const DbError &e) {
        kt::showError(m_window, e.message(), kTitle);
    }
    // Sent after a cancel or an error too, because append may already have moved the current row.
    emit positionChanged();
    return written;
}

bool SubjectCommands::editSubject()
{
    if (!guard() || m_table.isEmpty())
        return false;
    bool written = false;
    try {
        TForm1 editor(m_table, m_db, m_idDb, okvedPicker, m_window);
        editor.setWindowTitle(QStringLiteral("Редактировать субъект"));
        // Must come before loadFromRow, which enables the history button only for a subject with a
        // nonzero id.
        editor.id_subject = m_table.value(QStringLiteral("id_subject")).toInt();
        editor.toObjectButton()->show();
        m_table.edit();
        editor.loadFromRow();
        if (beforeShow)
            beforeShow(editor);
        if (editor.exec() == QDialog::Accepted) {
            m_table.post();
            written = true;
        } else {
            // The editors have already changed the pending row, so closing the dialog without Ok
            // must drop those changes here.
            m_table.cancel();
        }
    } catch (const DbError &e) {
        kt::showError(m_window, e.message(), kTitle);
    }
    return written;
}

// Asks no question of its own, so a caller that wants a confirmation must get it first. Returns
// true only when the removal raised no database error; the position signal is sent either way.
bool SubjectCommands::deleteSubject()
{
    if (!guard() || m_table.isEmpty())
        return false;
    bool done = false;
    try {
        m_table.remove();
        done = true;
    } catch (const DbError &e) {
        kt::showError(m_window, e.message(), kTitle);
    }
    emit positionChanged();
    return done;
}

} // namespace kt::subjects
