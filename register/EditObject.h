#pragma once
// TForm9: the object editor "Объект", bound to the current row of the
// objects list: name, OKVED (with the OKVED picker), the physical address
// with the OKATO district search, the region code (with the region picker),
// the read-only municipal district and the high-significance check box.

#include <QDialog>
#include <QSqlDatabase>

class QCheckBox;
class QLineEdit;
class QPushButton;
class TForm5;
class TForm15;

namespace kt {
class MemTable;
}

class TForm9 : public QDialog {
    Q_OBJECT
public:
    explicit TForm9(const QSqlDatabase &db, QWidget *parent = nullptr);

    // The dictionary windows of the main window (created on first use when
    // not given).
    void setPickers(TForm5 *okved, TForm15 *regions);

    // Binds the editor to the current row of the objects list (in edit or
    // insert state) and shows its values.
    void bind(kt::MemTable *objects);
    // Writes the editors into the row (a value that does not fit is refused
    // with a DbError).
    void writeRow();

    QLineEdit *nameEdit() const { return m_name; }
    QLineEdit *okvedEdit() const { return m_okved; }
    QLineEdit *okatoEdit() const { return m_okato; }
    QLineEdit *moEdit() const { return m_mo; }
    QLineEdit *streetEdit() const { return m_street; }
    QLineEdit *buildingEdit() const { return m_building; }
    QLineEdit *indexEdit() const { return m_index; }
    QLineEdit *regionEdit() const { return m_region; }
    QLineEdit *districtEdit() const { return m_district; }
    QCheckBox *socBox() const { return m_soc; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *okvedButton() const { return m_okvedButton; }
    QPushButton *okatoButton() const { return m_okatoButton; }
    QPushButton *regionButton() const { return m_regionButton; }
    QString oktmo() const { return m_oktmo; }

public slots:
    // "Ok": refused with "Не указан код региона" while the region code is
    // empty; otherwise the values go into the row and the window closes.
    void Button1Click();
    // "..." of OKVED, of OKATO (the district search) and of the region code.
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();

private:
    QSqlDatabase m_db;
    kt::MemTable *m_objects = nullptr;
    TForm5 *m_okvedPicker = nullptr;
    TForm15 *m_regionPicker = nullptr;
    QLineEdit *m_name, *m_okved, *m_okato, *m_mo, *m_street, *m_building, *m_index, *m_region, *m_district;
    QCheckBox *m_soc;
    QPushButton *m_ok, *m_cancel, *m_okvedButton, *m_okatoButton, *m_regionButton;
    QString m_oktmo;
};
