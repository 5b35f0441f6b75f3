/*
 * Edits one object row through a copy of its values: bind fills the widgets from the table's
 * current row, and nothing goes back until Ok calls writeRow. The three "..." buttons open pickers
 * that replace the OKVED code, the district or the region code, and leave the fields alone when
 * nothing is chosen. The OKTMO code has no widget and travels in a member beside the district
 * name. The row is neither posted nor cancelled here; that is left to the caller, which must keep
 * the table on the same row while the window is open.
 */
#include "register/EditObject.h"

#include "data/Db.h"
#include "data/MemTable.h"
#include "dictionaries/Dict_OKVED.h"
#include "dictionaries/dict_ter.h"
#include "register/DistrictPicker.h"
#include "grid/ErrorBox.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Packs an edit and its narrow button into one widget, so a form row can hold both. The layout
// makes the new widget their parent.
QWidget *withButton(QWidget *parent, QLineEdit *edit, QPushButton *button)
{
    auto *w = new QWidget(parent);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(edit, 1);
    l->addWidget(button);
    button->setFixedWidth(28);
    return w;
}
QString text(const QVariant &v) { return v.isNull() ? QString() : v.toString(); }
} // namespace

namespace {
// The dictionary window the main window created at start (one per program,
// so it keeps its state between openings), or one of the editor's own.
template <class Window>
Window *sharedWindow(QWidget *editor, const QSqlDatabase &db)
{
    // Searches the whole top-level window the editor's parent belongs to, at any depth. If none is
    // found, the new window gets the editor as its parent and is destroyed with it.
    if (QWidget *owner = editor->parentWidget())
        if (auto *existing = owner->window()->findChild<Window *>())
            return existing;
    return new Window(db, editor);
}
} // namespace

TForm9::TForm9(const QSqlDatabase &db, QWidget *parent) : QDialog(parent), m_db(db)
{
    setWindowTitle(QStringLiteral("Объект"));
    setObjectName(QStringLiteral("Form9"));
    auto edit = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    m_name = edit("name");
    m_okved = edit("OKVED_object");
    m_okato = edit("OKATO");
    m_mo = edit("adr_MO");
    m_street = edit("adr_street");
    m_building = edit("adr_building");
    m_index = edit("adr_index");
    m_region = edit("code_ter");
    m_district = edit("dist_name");
    // The name is set only together with the OKATO and OKTMO codes by the district search; typing
    // over it would separate it from them.
    m_district->setReadOnly(true);
    m_soc = new QCheckBox(QStringLiteral("Высокая гигиеническая значимость"), this);
    m_soc->setObjectName(QStringLiteral("Soc"));
    m_okvedButton = new QPushButton(QStringLiteral("..."), this);
    m_okvedButton->setObjectName(QStringLiteral("SpeedButton1"));
    m_okatoButton = new QPushButton(QStringLiteral("..."), this);
    m_okatoButton->setObjectName(QStringLiteral("SpeedButton2"));
    m_regionButton = new QPushButton(QStringLiteral("..."), this);
    m_regionButton->setObjectName(QStringLiteral("SpeedButton3"));
    connect(m_okvedButton, &QPushButton::clicked, this, &TForm9::SpeedButton1Click);
    connect(m_okatoButton, &QPushButton::clicked, this, &TForm9::SpeedButton2Click);
    connect(m_regionButton, &QPushButton::clicked, this, &TForm9::SpeedButton3Click);

    auto *top = new QFormLayout;
    top->addRow(QStringLiteral("Наименование объекта"), m_name);
    top->addRow(QStringLiteral("ОКВЭД"), withButton(this, m_okved, m_okvedButton));

    auto *group = new QGroupBox(QStringLiteral(" Физический адрес "), this);
    auto *addr = new QFormLayout(group);
    addr->addRow(QStringLiteral("ОКАТО"), withButton(group, m_okato, m_okatoButton));
    addr->addRow(QStringLiteral("Населенный пункт"), m_mo);
    addr->addRow(QStringLiteral("Улица"), m_street);
    addr->addRow(QStringLiteral("Дом(строение)"), m_building);
    addr->addRow(QStringLiteral("Индекс"), m_index);
    addr->addRow(QStringLiteral("Код региона"), withButton(group, m_region, m_regionButton));
    addr->addRow(QStringLiteral("Муниципальное образование"), m_district);

    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_ok->setObjectName(QStringLiteral("Button1"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_cancel->setObjectName(QStringLiteral("Button2"));
    connect(m_ok, &QPushButton::clicked, this, &TForm9::Button1Click);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto *lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(group);
    lay->addWidget(m_soc);
    lay->addLayout(buttons);
    resize(560, 0);
}

// Passing null is allowed: the button handlers then find or create the window on first use.
void TForm9::setPickers(TForm5 *okved, TForm15 *regions)
{
    m_okvedPicker = okved;
    m_regionPicker = regions;
}

// Keeps the pointer for writeRow and does not own the table. It must not be null, since its values
// are read at once.
void TForm9::bind(kt::MemTable *objects)
{
    m_objects = objects;
    auto v = [&](const char *f) { return text(objects->value(QString::fromLatin1(f))); };
    m_name->setText(v("name"));
    m_okved->setText(v("OKVED_object"));
    m_okato->setText(v("OKATO"));
    m_mo->setText(v("adr_MO"));
    m_street->setText(v("adr_street"));
    m_building->setText(v("adr_building"));
    m_index->setText(v("adr_index"));
    m_region->setText(v("code_ter"));
    m_district->setText(v("dist_name"));
    // Held in a member only, so that writeRow can put it back unchanged if no new district is
    // picked.
    m_oktmo = v("oktmo");
    m_soc->setChecked(objects->value(QStringLiteral("soc")).toBool());
    m_name->setFocus();
}

// Sends every edited value to the bound row, or does nothing if bind was never called. A refused
// value throws part way through, with the earlier fields already set.
void TForm9::writeRow()
{
    if (!m_objects)
        return;
    // Empty text is stored as null, not as an empty string. OKATO and the region code are trimmed
    // before this, so blanks alone in them also become null.
    auto put = [&](const char *f, const QString &t) {
        m_objects->setValue(QString::fromLatin1(f), t.isEmpty() ? QVariant() : QVariant(t));
    };
    put("name", m_name->text());
    put("OKVED_object", m_okved->text());
    put("OKATO", m_okato->text().trimmed());
    put("adr_MO", m_mo->text());
    put("adr_street", m_street->text());
    put("adr_building", m_building->text());
    put("adr_index", m_index->text());
    put("code_ter", m_region->text().trimmed());
    put("dist_name", m_district->text());
    put("oktmo", m_oktmo);
    // Always writes true or false: a null in the row shows as unchecked and comes back as false.
    m_objects->setValue(QStringLiteral("soc"), m_soc->isChecked());
}

// The region code is the only field required, and blanks alone count as empty.
void TForm9::Button1Click()
{
    if (m_region->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Внимание"), QStringLiteral("Не указан код региона"));
        return;
    }
    // The window closes only if every value was taken. After a refusal it stays open with the
    // typed text, so the user can correct it.
    if (kt::guarded(this, [this] { writeRow(); }))
        accept();
}

// Opens the picker at the code already entered. Cancelling, or accepting with no current code,
// keeps the old text.
void TForm9::SpeedButton1Click()
{
    if (!m_okvedPicker)
        m_okvedPicker = sharedWindow<TForm5>(this, m_db);
    m_okvedPicker->locate(m_okved->text());
    if (m_okvedPicker->exec() == QDialog::Accepted && !m_okvedPicker->currentCode().isEmpty())
        m_okved->setText(m_okvedPicker->currentCode());
}

void TForm9::SpeedButton2Click()
{
    // The search starts from the object's district, or from the home region
    // when the object has none.
    const QString current = m_okato->text().trimmed();
    QString okato, oktmo, name;
    // A code of "0" counts as no district, just like an empty field, and the search then starts
    // from the home district with no OKTMO or name.
    if (!current.isEmpty() && current != QLatin1String("0")) {
        okato = current;
        oktmo = m_oktmo;
        name = m_district->text();
    } else {
        okato = kt::reg::homeDistrict();
    }
    // The three strings serve both as the starting point and as the result; an empty OKATO
    // afterwards means there is nothing to take over.
    kt::reg::DistrictPicker::district_search(m_db, okato, oktmo, name, this);
    if (okato.isEmpty())
        return;
    bool ok = false;
    // District codes take ten digits and more (every region from 22 on lies
    // above the 32-bit range).
    const qlonglong code = okato.trimmed().toLongLong(&ok);
    // Returns before any field is touched, so a code that is not a number leaves the previous
    // district whole.
    if (!ok) {
        kt::showError(this, QStringLiteral("\"%1\" не является целым числом").arg(okato));
        return;
    }
    // The text is rebuilt from the number, so surrounding blanks and leading zeros disappear. The
    // code, OKTMO and name are replaced together to keep them describing one district.
    m_okato->setText(QString::number(code));
    m_oktmo = oktmo;
    m_district->setText(name);
}

// Works like the OKVED button, except that the region text is trimmed before the search.
void TForm9::SpeedButton3Click()
{
    if (!m_regionPicker)
        m_regionPicker = sharedWindow<TForm15>(this, m_db);
    m_regionPicker->locateCode(m_region->text().trimmed());
    if (m_regionPicker->exec() == QDialog::Accepted && !m_regionPicker->currentCode().isEmpty())
        m_region->setText(m_regionPicker->currentCode());
}
