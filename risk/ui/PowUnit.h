#pragma once
// TForm18: the capacity window "Мощность службы (часов в год)": the yearly
// hours of the six supervision directions (table Power), the capacities the
// planning spends, and the way to the inspection norms ("Нормативы").

#include <QDialog>
#include <QSqlDatabase>
#include <QVariant>

#include <array>
#include <functional>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class TForm3;

class TForm18 : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDirections = 6;
    // The captions of the six directions, in the order of table Power.
    static const std::array<QString, kDirections> &captions();

    // Opens table Power (its first row) on `db`.
    explicit TForm18(QSqlDatabase db, QWidget *parent = nullptr);

    // The six fields' values (hours, one decimal).
    std::array<double, kDirections> capacities() const;
    QDoubleSpinBox *field(int i) const { return m_fields[std::size_t(i)]; }
    QLabel *label(int i) const { return m_labels[std::size_t(i)]; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *normsButton() const { return m_norms; }

    // The classification window that "Нормативы" opens (by default the one
    // among the main window's children).
    std::function<TForm3 *()> normsWindow;

    // Re-reads table Power into the fields.
    void reload();
    // Writes the fields the user changed since the last read or write; false
    // with the database's error shown when it refuses (the edit stays).
    bool post();

public slots:
    // "Нормативы": the classification with its norms, modal, editable.
    void NormsClick();

protected:
    void done(int result) override;

private:
    QSqlDatabase m_db;
    std::array<QLabel *, kDirections> m_labels{};
    std::array<QDoubleSpinBox *, kDirections> m_fields{};
    std::array<QVariant, kDirections> m_stored;  // the values as read or last written
    QPushButton *m_ok = nullptr, *m_cancel = nullptr, *m_norms = nullptr;
};
