/*
 * Lets the user edit six yearly hour figures and saves them as the window closes. reload() fills
 * the fields and remembers the values read in m_stored; post() compares the fields with m_stored
 * to find what was edited. done() puts post() in front of closing, by OK and by Cancel alike, and
 * a refused write keeps the window open. Labels, fields and stored values share one index from 0
 * to 5.
 */
#include "risk/ui/PowUnit.h"

#include "data/Db.h"
#include "data/RiskSettings.h"
#include "dictionaries/dict_ved_class.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

const std::array<QString, TForm18::kDirections> &TForm18::captions()
{
    static const std::array<QString, kDirections> c = {
        QStringLiteral("Гигиена труда (радиационная гигиена) (Работники)"), QStringLiteral("Гигиена питания, (потребители продукции)"),
        QStringLiteral("Коммунальная гигиена (население)"), QStringLiteral("Гигиена детей и подростков"),
        QStringLiteral("Защита прав потребителей"), QStringLiteral("Эпидемиология")};
    return c;
}

TForm18::TForm18(QSqlDatabase db, QWidget *parent) : QDialog(parent), m_db(std::move(db))
{
    setObjectName(QStringLiteral("Form18"));
    setWindowTitle(QStringLiteral("Мощность службы (часов в год)"));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    for (int i = 0; i < kDirections; ++i) {
        auto *label = new QLabel(captions()[std::size_t(i)], this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *field = new QDoubleSpinBox(this);
        field->setObjectName(QStringLiteral("DBEdit%1").arg(i + 1));
        // One decimal is all a field can hold: setValue(1234.56) leaves 1234.6 in it, which is why
        // post() compares shown texts rather than numbers.
        field->setDecimals(1);
        field->setRange(0, 99999999.9);
        field->setButtonSymbols(QAbstractSpinBox::NoButtons);
        field->setAlignment(Qt::AlignRight);
        field->setMinimumWidth(110);
        field->setGroupSeparatorShown(true);
        field->setLocale(QLocale(QLocale::Russian, QLocale::Russia));  // "12 000,0"
        label->setBuddy(field);
        grid->addWidget(label, i, 0);
        grid->addWidget(field, i, 1);
        m_labels[std::size_t(i)] = label;
        m_fields[std::size_t(i)] = field;
    }
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_norms = new QPushButton(QStringLiteral("Нормативы"), this);
    m_ok->setDefault(true);
    // Both accept() and reject() end in done(), so the two buttons differ in the dialog's result
    // and not in what is saved.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_norms, &QPushButton::clicked, this, &TForm18::NormsClick);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_norms);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(grid);
    lay->addSpacing(8);
    lay->addLayout(buttons);
    lay->setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog

    // The lookup runs at the click, so a classification window created after this one is still
    // found. With no parent it gives null and the button does nothing.
    normsWindow = [this]() -> TForm3 * { return parentWidget() ? parentWidget()->findChild<TForm3 *>() : nullptr; };
    // The fields must exist by now, since reload() writes into them.
    reload();
}

void TForm18::reload()
{
    // Cleared first, so that after a failed read or a missing row the fields show 0 and not the
    // earlier numbers.
    m_stored.fill(QVariant());
    try {
        if (const auto row = kt::risksettings::powerRow(m_db))
            m_stored = *row;
    } catch (const kt::DbError &e) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), e.message());
    }
    // Null is shown as 0 but stays null in m_stored, which lets post() tell an empty value from a
    // stored zero.
    for (int i = 0; i < kDirections; ++i)
        m_fields[std::size_t(i)]->setValue(m_stored[std::size_t(i)].isNull() ? 0.0 : m_stored[std::size_t(i)].toDouble());
}

std::array<double, TForm18::kDirections> TForm18::capacities() const
{
    std::array<double, kDirections> c{};
    for (int i = 0; i < kDirections; ++i)
        c[std::size_t(i)] = m_fields[std::size_t(i)]->value();
    return c;
}

bool TForm18::post()
{
    // A field counts as changed when its shown value differs from the
    // stored one (a stored value with more decimals than shown is kept).
    std::array<bool, kDirections> changed{};
    bool any = false;
    for (int i = 0; i < kDirections; ++i) {
        QDoubleSpinBox *f = m_fields[std::size_t(i)];
        const QVariant &stored = m_stored[std::size_t(i)];
        // A stored 1234.56 and its field value 1234.6 give the same text, so the field counts as
        // unchanged until the user enters something else.
        const bool same = !stored.isNull() && f->textFromValue(stored.toDouble()) == f->textFromValue(f->value());
        // A null shown as 0 and left at 0 is no change, so merely opening and closing the window
        // does not ask for zeros to be written.
        changed[std::size_t(i)] = !(same || (stored.isNull() && f->value() == 0.0));
        any = any || changed[std::size_t(i)];
    }
    if (!any)
        return true;
    try {
        kt::risksettings::writePower(m_db, capacities(), changed);
    } catch (const kt::DbError &e) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), e.message());
        return false;
    }
    // The fields become the new basis for comparison, untouched ones included: a null is now
    // remembered as 0 and 1234.56 as 1234.6, and both still compare as unchanged.
    for (int i = 0; i < kDirections; ++i)
        m_stored[std::size_t(i)] = m_fields[std::size_t(i)]->value();
    return true;
}

void TForm18::done(int result)
{
    // The pending edit is saved however the window closes.
    for (QDoubleSpinBox *f : m_fields)
        f->interpretText();
    // The typed text has been turned into values above, as post() reads value(). On a refusal the
    // base done() is not reached, so the window stays open with its edits.
    if (!post())
        return;
    QDialog::done(result);
}

void TForm18::NormsClick()
{
    TForm3 *norms = normsWindow ? normsWindow() : nullptr;
    if (!norms)
        return;
    // The mode is set beforehand because exec() returns only after that window closes.
    norms->setMode(TForm3::Mode::Norms);
    norms->exec();
}
