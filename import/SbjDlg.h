#pragma once
// TForm19: the duplicate-subject dialog of the imports: a subject with this
// INN is already registered; add its objects, replace the registered
// subject's objects, or skip it, optionally for every later duplicate of the
// run.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

class TForm19 : public QDialog {
    Q_OBJECT
public:
    explicit TForm19(QWidget *parent = nullptr);

    QLabel *Label1;
    QCheckBox *CheckBox1;
    QPushButton *Button1, *Button2, *Button3;

    // "Субъект c ИНН " + inn + " уже существует".
    void setInn(const QString &inn);
};
