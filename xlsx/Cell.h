#pragma once
// One cell as a reader gives it: its value and the text a spreadsheet shows.

#include <QString>
#include <QVariant>

namespace kt::xlsx {

struct Cell {
    // Formula: a formula whose result the file does not hold (a workbook
    // written by a program that leaves the calculation to the spreadsheet);
    // its value is empty and its text is the formula.
    enum Type { Empty, Text, Number, Boolean, Date, Error, Formula };
    Type type = Empty;
    // Empty: invalid QVariant. Text: QString. Number: double. Boolean: bool.
    // Date: QDate (a whole day), QDateTime (a day and a time) or QTime (a
    // format that shows only a time). Error: QString with the code ("#N/A").
    QVariant value;
    // What the cell shows under its number format ("01.02.2020" for a date
    // under dd.mm.yyyy, "123456789012" for a 12-digit number under General,
    // "1,50" under 0.00 with the Russian decimal comma). Empty for Empty.
    QString text;
    // The number format code of the cell ("General", "dd.mm.yyyy", "@" ...).
    QString format;

    bool isEmpty() const { return type == Empty; }
};

// A rectangle of cells, rows and columns counted from 1. An empty range has
// lastRow == 0.
struct Range {
    int firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
    bool isEmpty() const { return lastRow == 0; }
    int rowCount() const { return isEmpty() ? 0 : lastRow - firstRow + 1; }
    int columnCount() const { return isEmpty() ? 0 : lastColumn - firstColumn + 1; }
};

// "A" for 1, "Z" for 26, "AA" for 27 ...
QString columnName(int column);
// "B3" for (3, 2).
QString cellName(int row, int column);
// Parses "B3" into row 3, column 2; false when it is no cell reference.
bool parseCellName(QStringView ref, int *row, int *column);

} // namespace kt::xlsx
