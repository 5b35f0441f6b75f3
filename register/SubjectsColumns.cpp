/*
 * Builds the subjects grid's column descriptions once and answers questions about them. The table
 * takes shape on the first call of listColumns, which measures the identifier columns through
 * identifierWidth; listColumnOf then searches that same table. isSearchField works from a separate
 * list of names, so a change to the text columns has to be made in both places.
 */
#include "register/SubjectsColumns.h"

#include <QFontMetrics>
#include <QGuiApplication>

namespace kt::subjects {

using kt::GridColumn;

const QList<GridColumn> &listColumns()
{
    // The list is built on the first call and kept for the rest of the run. Widths measured in it
    // do not follow a later font change, and a first call made before the QGuiApplication exists
    // keeps the fallback widths.
    static const QList<GridColumn> columns = [] {
        auto col = [](const char *field, const QString &caption, Field::Type type, int width, bool readOnly = false) {
            GridColumn c(QString::fromLatin1(field), caption, type, width);
            c.readOnly = readOnly;
            if (type == Field::Date)
                c.format = QStringLiteral("dd.MM.yyyy");
            return c;
        };
        const auto T = Field::Text, I = Field::Integer, D = Field::Date;
        QList<GridColumn> cols;
        cols << col("name", QStringLiteral("Наименование субъекта"), T, 260);
        GridColumn form = col("id_form_of_activity", QStringLiteral("Юр. лицо/ИП"), I, 70);
        // Keys and items pair up by position: a stored 1 is shown as "ЮЛ" and 2 as "ИП". Both
        // lists must keep the same length and order.
        form.keys = {1, 2};
        form.items = {QStringLiteral("ЮЛ"), QStringLiteral("ИП")};
        cols << form;
        GridColumn cat = col("category", QStringLiteral("Категория субъекта"), T, 140);
        // The keys are strings here, unlike the integers of the previous pick list, because this
        // column is declared as text.
        cat.keys = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                    QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")};
        cat.items = {QStringLiteral("микропредприятие"),    QStringLiteral("малое предприятие"),
                     QStringLiteral("среднее предприятие"), QStringLiteral("крупное предприятие"),
                     QStringLiteral("бюджетное"),           QStringLiteral("прочие")};
        cols << cat;
        cols << col("OKVED", QStringLiteral("ОКВЭД"), T, 110);
        cols << col("INN", QStringLiteral("ИНН"), T, identifierWidth(12, 100));
        cols << col("obj_count1", QStringLiteral("Кол-во объектов"), I, 70, true);
        cols << col("id_type", QStringLiteral("Тип"), T, 120);
        cols << col("R_class_mr", QStringLiteral("Класс МР"), I, 60);
        cols << col("R_class_806", QStringLiteral("Класс 806"), I, 60);
        cols << col("year", QStringLiteral("Плановый год проверки"), I, 80);
        GridColumn soc = col("soc", QStringLiteral("Высокая гигиеническая значимость"), Field::Boolean, 90, true);
        soc.checkBox = true;
        cols << soc;
        // The four address columns repeat the same words before the "|", letter for letter, and
        // stand next to each other, so they belong to one group heading.
        cols << col("adr_index", QStringLiteral("Юридический адрес|Индекс"), T, 60);
        cols << col("adr_MO", QStringLiteral("Юридический адрес|населенный пункт"), T, 120);
        cols << col("adr_street", QStringLiteral("Юридический адрес|Улица"), T, 150);
        cols << col("adr_building", QStringLiteral("Юридический адрес|№ дома"), T, 60);
        cols << col("date_registration", QStringLiteral("Регистрация|Дата"), D, 80);
        cols << col("OGRN", QStringLiteral("Регистрация|ОГРН"), T, identifierWidth(15, 110));
        cols << col("date_begin", QStringLiteral("Период деятельности|Дата начала"), D, 80);
        cols << col("date_end", QStringLiteral("Период деятельности|Дата прекращения"), D, 80);
        return cols;
    }();
    return columns;
}

int identifierWidth(int digits, int width)
{
    // The cast gives null both without an application object and with a plain QCoreApplication;
    // QFontMetrics needs the GUI one.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return width;  // no fonts without the windows
    // the digits and the cell's margins
    const QFontMetrics fm(QGuiApplication::font());
    // With digits 8 pixels wide, 12 of them take 96 + 14 = 110, which beats a given width of 100;
    // at 7 pixels the sum is 98 and 100 stays.
    return qMax(width, fm.horizontalAdvance(QString(digits, u'0')) + 14);
}

// The index is the position in the initial order, not the place on screen after the user has moved
// columns.
int listColumnOf(const QString &field)
{
    const QList<GridColumn> &cols = listColumns();
    for (int i = 0; i < cols.size(); ++i)
        if (cols.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool isSearchField(const QString &field)
{
    // These are the columns declared as Field::Text in listColumns, "category" among them although
    // it shows a pick list.
    static const QStringList textFields = {
        QStringLiteral("name"),    QStringLiteral("category"),   QStringLiteral("OKVED"),
        QStringLiteral("INN"),     QStringLiteral("id_type"),    QStringLiteral("adr_index"),
        QStringLiteral("adr_MO"),  QStringLiteral("adr_street"), QStringLiteral("adr_building"),
        QStringLiteral("OGRN"),
    };
    return textFields.contains(field, Qt::CaseInsensitive);
}

} // namespace kt::subjects
