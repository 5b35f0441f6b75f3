/*
 * Builds the modal question about a registered INN: a bold message, a check box and three buttons.
 * The caller sets the INN, runs the dialog and reads the pressed button from its result and the
 * rule from CheckBox1.
 */
#include "import/SbjDlg.h"

#include "import/Duplicates.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

TForm19::TForm19(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form19"));
    setWindowTitle(QStringLiteral("Ошибка"));
    setModal(true);
    auto *l = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setAlignment(Qt::AlignCenter);
    l->addWidget(Label1);
    CheckBox1 = new QCheckBox(QStringLiteral("Применить правило ко всем субъектам"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    l->addWidget(CheckBox1);
    auto *b = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("Добавить все его объекты "), this);
    Button2 = new QPushButton(QStringLiteral("Заменить все его объекты "), this);
    Button3 = new QPushButton(QStringLiteral("Пропустить"), this);
    int i = 1;
    for (QPushButton *btn : {Button1, Button2, Button3}) {
        btn->setObjectName(QStringLiteral("Button%1").arg(i));
        // Keeps Enter from pressing a button by default, as one of them replaces objects.
        btn->setAutoDefault(false);
        // The results 1, 2 and 3 equal AddObjects, ReplaceObjects and SkipSubject, so the button
        // order matters. Closing the dialog gives 0, which is none of them.
        const int result = i++;
        connect(btn, &QPushButton::clicked, this, [this, result] { done(result); });
        b->addWidget(btn);
    }
    l->addLayout(b);
    setInn(QString());
    // A fixed size that holds the longest INN.
    setFixedSize(sizeHint().expandedTo(QSize(470, 110)));
}

void TForm19::setInn(const QString &inn) { Label1->setText(kt::imp::duplicateText(inn)); }
