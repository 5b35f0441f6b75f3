#!/usr/bin/env python3
"""Makes the report templates (.xltx) of the register.

usage: make_templates.py OUT_DIR REFERENCE_DIR

Every template holds the headings of its report over exactly the columns the
report writes, readable column widths and the formats of its data columns;
the program writes values only, from the report's first data row. List
reports have continuation worksheets with the same headings. The output is
reproducible: fixed document times and fixed zip entry times.
"""
import csv
import datetime
import io
import os
import sys
import zipfile

from openpyxl import Workbook
from openpyxl.styles import Alignment, Border, Font, Side
from openpyxl.utils import get_column_letter

FIXED_TIME = datetime.datetime(2024, 1, 1, 0, 0, 0)
THIN = Side(style="thin", color="000000")
FRAME = Border(left=THIN, right=THIN, top=THIN, bottom=THIN)
HEAD_FONT = Font(name="Arial", size=9, bold=True)
TITLE_FONT = Font(name="Arial", size=12, bold=True)
TEXT_FONT = Font(name="Arial", size=10)
CENTER = Alignment(horizontal="center", vertical="center", wrap_text=True)

# Worksheets of the list reports beyond the first: the rows that do not fit
# a worksheet continue on the next one.
LIST_SHEETS = 8


def heading(ws, top, columns):
    """columns: list of (caption with '|' between levels, width, format).
    Writes the levels from row `top`; a caption with fewer levels than the
    deepest spans the remaining rows; equal adjacent groups merge."""
    levels = [c[0].split("|") for c in columns]
    depth = max(len(l) for l in levels)
    for j in range(depth):
        c = 0
        while c < len(columns):
            segs = levels[c]
            if len(segs) - 1 > j:
                end = c
                while (end + 1 < len(columns) and len(levels[end + 1]) - 1 > j
                       and levels[end + 1][j] == segs[j]
                       and levels[end + 1][:j] == segs[:j]):
                    end += 1
                cell = ws.cell(row=top + j, column=c + 1, value=segs[j])
                if end > c:
                    ws.merge_cells(start_row=top + j, start_column=c + 1,
                                   end_row=top + j, end_column=end + 1)
                c = end + 1
            elif len(segs) - 1 == j:
                ws.cell(row=top + j, column=c + 1, value=segs[-1])
                if depth - 1 > j:
                    ws.merge_cells(start_row=top + j, start_column=c + 1,
                                   end_row=top + depth - 1, end_column=c + 1)
                c += 1
            else:
                c += 1
    for j in range(depth):
        ws.row_dimensions[top + j].height = 30 if j < depth - 1 else 45
        for c in range(len(columns)):
            cell = ws.cell(row=top + j, column=c + 1)
            cell.font = HEAD_FONT
            cell.alignment = CENTER
            cell.border = FRAME
    for i, (_, width, fmt) in enumerate(columns, start=1):
        letter = get_column_letter(i)
        ws.column_dimensions[letter].width = width
        if fmt:
            ws.column_dimensions[letter].number_format = fmt
    ws.freeze_panes = ws.cell(row=top + depth, column=1)
    return top + depth


def title(ws, row, text, columns):
    cell = ws.cell(row=row, column=1, value=text)
    cell.font = TITLE_FONT
    cell.alignment = Alignment(horizontal="left", vertical="center")
    ws.row_dimensions[row].height = 20


def save(wb, path):
    wb.template = True
    wb.properties.creator = "Картотека"
    wb.properties.created = FIXED_TIME
    wb.properties.modified = FIXED_TIME
    wb.properties.lastModifiedBy = "Картотека"
    buf = io.BytesIO()
    wb.save(buf)
    # The same bytes on every run: entries in their order, a fixed time.
    src = zipfile.ZipFile(io.BytesIO(buf.getvalue()))
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as out:
        for info in src.infolist():
            data = src.read(info.filename)
            zi = zipfile.ZipInfo(info.filename, date_time=(2024, 1, 1, 0, 0, 0))
            zi.compress_type = zipfile.ZIP_DEFLATED
            zi.external_attr = 0o644 << 16
            out.writestr(zi, data)
    os.replace(tmp, path)


TEXT = "@"
INT = "0"
DATE = "dd.mm.yyyy"

POPULATION = [
    ("Население под воздействием|Работники", 11, INT),
    ("Население под воздействием|Потребители услуг", 11, INT),
    ("Население под воздействием|Потребители непищевой продукции", 13, INT),
    ("Население под воздействием|Потребители пищевой продукции", 13, INT),
    ("Население под воздействием|Атмосферный воздух", 11, INT),
    ("Население под воздействием|Питьевая вода", 11, INT),
    ("Население под воздействием|Почва", 10, INT),
]


def risk_columns(kind):
    risk = kind != "all"
    cols = [("Субъект|Наименование субъекта", 40, None), ("Субъект|ИНН", 14, TEXT),
            ("Субъект|ОГРН", 17, TEXT), ("Субъект|Тип", 10, None)]
    if risk:
        cols.append(("Вид деятельности", 40, None))
    cols += [("Объект|Наименование объекта", 36, None), ("Объект|ОКАТО", 13, INT)]
    if risk:
        cols.append(("Объект|ОКТМО", 12, TEXT))
    cols += [("Объект|Населенный пункт", 20, None), ("Объект|Улица", 24, None),
             ("Объект|№ дома", 8, None), ("Объект|Индекс", 9, TEXT),
             ("Высокая гигиеническая значимость", 13, None)]
    if risk:
        cols.append(("Риск", 13, "0.0000000"))
    if kind == "objects":
        cols.append(("Ранг внутри класса", 9, INT))
    cols += [("Лабораторные исследования|Всего", 11, INT),
             ("Лабораторные исследования|Не соответствует нормам", 14, INT),
             ("Количество проверок за последние 3 года", 12, INT),
             ("Дата последней проверки", 12, DATE)]
    return cols + POPULATION


def list_report(path, name, caption, columns, first_row):
    wb = Workbook()
    wb.remove(wb.active)
    for k in range(1, LIST_SHEETS + 1):
        ws = wb.create_sheet("Лист%d" % k)
        top = 1
        if first_row - 1 > 2:
            title(ws, 1, caption if k == 1 else caption + " (продолжение)", columns)
            top = 2
        end = heading(ws, top, columns)
        assert end == first_row, (name, end, first_row)
    save(wb, os.path.join(path, name))


def subjects(path):
    cols = [("Наименование субъекта", 40, None), ("Юр. лицо/ИП", 8, None), ("ОКВЭД", 12, TEXT),
            ("ИНН", 14, TEXT), ("Кол-во объектов", 9, INT), ("Тип", 12, None),
            ("Высокая гигиеническая значимость", 13, None), ("Класс МР", 7, INT), ("Класс 806", 7, INT),
            ("Юридический адрес|Индекс", 9, TEXT), ("Юридический адрес|населенный пункт", 20, None),
            ("Юридический адрес|Улица", 24, None), ("Юридический адрес|№ дома", 8, TEXT),
            ("Регистрация|Дата", 12, DATE), ("Регистрация|ОГРН", 17, TEXT),
            ("Период деятельности|Дата начала", 12, DATE), ("Период деятельности|Дата прекращения", 12, DATE),
            ("Категория субъекта", 20, None)]
    assert len(cols) == 18
    list_report(path, "subjects.xltx", "Субъекты", cols, 3)


def export(path, articles):
    wb = Workbook()
    wb.remove(wb.active)
    s1 = [("Субъект|ИНН", 14, TEXT), ("Субъект|ОГРН", 17, TEXT),
          ("Субъект|Форма (1 - юридическое лицо, 2 - индивидуальный предприниматель)", 14, TEXT),
          ("Субъект|Наименование", 40, None), ("Субъект|ОКВЭД", 12, TEXT),
          ("Юридический адрес|Индекс", 9, TEXT), ("Юридический адрес|Населенный пункт", 20, None),
          ("Юридический адрес|Улица", 24, None), ("Юридический адрес|№ дома", 8, TEXT),
          ("Даты|Дата государственной регистрации", 13, TEXT), ("Даты|Дата начала осуществления деятельности", 13, TEXT),
          ("Даты|Дата ликвидации", 13, TEXT), ("Дополнительно|Категория", 10, None),
          ("Дополнительно|Тип", 10, None), ("Дополнительно|Плановый год проверки", 10, INT)]
    s2 = [("Объект|Код района", 8, INT), ("Объект|№ объекта", 9, INT), ("Объект|ИНН субъекта", 14, TEXT),
          ("Объект|Наименование", 36, None), ("Объект|ОКВЭД", 12, TEXT),
          ("Вид деятельности|по СЭБ", 10, None), ("Вид деятельности|по ЗПП", 10, None),
          ("Адрес объекта|ОКАТО", 13, INT), ("Адрес объекта|Населенный пункт", 20, None),
          ("Адрес объекта|Улица", 24, None), ("Адрес объекта|№ дома", 8, None),
          ("Высокая гигиеническая значимость (1 - да)", 13, INT)]
    seb = [a for a in articles if a["id_type_law"] == "1"]
    zpp = [a for a in articles if a["id_type_law"] == "2"]
    assert len(seb) == 15 and len(zpp) == 2
    law1 = "Количество выявленных нарушений статей Федерального закона «О санитарно-эпидемиологическом благополучии населения»"
    law2 = "Количество выявленных нарушений статей Закона «О защите прав потребителей»"
    s3 = [("Объект|Код района", 8, INT), ("Объект|№ объекта", 9, INT),
          ("Проверки|Дата окончания последней плановой проверки", 13, TEXT),
          ("Проверки|Количество проверок", 10, INT)]
    s3 += [(law1 + "|" + a["short_name"], 8, INT) for a in seb]
    s3 += [(law2 + "|" + zpp[0]["short_name"], 8, INT), (law2 + "|другие статьи Закона", 9, INT)]
    s3 += [("Обследования с применением лабораторно-инструментальных методов исследования|Всего", 12, INT),
           ("Обследования с применением лабораторно-инструментальных методов исследования|Не соответствует нормам", 14, INT)]
    s4 = [("Объект|Код района", 8, INT), ("Объект|№ объекта", 9, INT),
          ("Работники|Численность (N)", 11, None), ("Работники|Часов в смену", 9, None),
          ("Работники|Смен в год", 9, None), ("Работники|Численность под воздействием", 12, INT),
          ("Потребители услуг|Мест (услуг) V", 10, None), ("Потребители услуг|Часов в смену (услугу)", 10, None),
          ("Потребители услуг|Смен в год", 9, None), ("Потребители услуг|Численность под воздействием", 12, INT),
          ("Потребители пищевой продукции|Объем производства V", 12, None),
          ("Потребители пищевой продукции|Масса M", 9, None),
          ("Потребители пищевой продукции|Численность под воздействием", 12, INT),
          ("Потребители непищевой продукции|Объем производства V", 12, None),
          ("Потребители непищевой продукции|Стоимость C", 9, None),
          ("Потребители непищевой продукции|Численность под воздействием", 12, INT),
          ("Атмосферный воздух|Класс опасности", 9, None), ("Атмосферный воздух|Размер зоны r, м", 9, None),
          ("Атмосферный воздух|Плотность населения p, чел./кв. км", 11, None),
          ("Атмосферный воздух|Численность под воздействием", 12, INT),
          ("Питьевая вода|Численность под воздействием", 12, INT),
          ("Почва|Размер зоны r, м", 9, None), ("Почва|Плотность населения p, чел./кв. км", 11, None),
          ("Почва|Численность под воздействием", 12, INT)]
    assert (len(s1), len(s2), len(s3), len(s4)) == (15, 12, 23, 24)
    for name, cols in (("Субъект", s1), ("Объект", s2), ("Надзор", s3), ("Население под воздействием", s4)):
        ws = wb.create_sheet(name)
        assert heading(ws, 1, cols) == 3
    # The import reads the layouts back by these heading cells.
    assert wb["Объект"].cell(row=2, column=9).value == "Населенный пункт"
    assert wb["Надзор"].cell(row=2, column=21).value == "другие статьи Закона"
    save(wb, os.path.join(path, "export.xltx"))


def categories(path):
    wb = Workbook()
    wb.remove(wb.active)
    s1 = [("№ п/п", 6, INT), ("Наименование юридического лица (ИП)", 40, None), ("ОГРН", 17, TEXT),
          ("ИНН", 14, TEXT), ("Адрес объекта", 40, None), ("Вид деятельности", 40, None),
          ("Показатели|P", 13, "0.000000000"), ("Показатели|U", 13, "0.000000000"),
          ("Показатели|M", 13, "0.000000000"), ("Показатели|R", 13, "0.000000000"),
          ("Вынесенные постановления (L)", 12, None), ("Лицензии (K)", 12, None),
          ("Класс (категория) риска", 11, INT), ("Наименование объекта", 36, None), ("ОКВЭД", 12, TEXT)]
    s23 = [("№ п/п", 6, INT), ("Наименование юридического лица (ИП)", 40, None), ("ОГРН", 17, TEXT),
           ("ИНН", 14, TEXT), ("Адрес места нахождения юридического лица (ИП)", 40, None),
           ("Адрес объекта", 40, None), ("Примечание", 16, None), ("Класс (категория) риска", 11, INT),
           ("Наименование объекта", 36, None), ("ОКВЭД", 12, TEXT)]
    sheets = [("Все категории", s1, 8,
               "Отнесение объектов надзора к категориям риска (постановление Правительства РФ № 806)"),
              ("Категории 1-3", s23, 8, "Объекты надзора чрезвычайно высокого, высокого и значительного риска"),
              ("Категории 4-6", s23, 7, "Объекты надзора среднего, умеренного и низкого риска")]
    for name, cols, first, caption in sheets:
        ws = wb.create_sheet(name)
        title(ws, 1, caption, cols)
        ws.cell(row=2, column=1, value="Территориальный отдел: ХХ").font = TEXT_FONT
        depth = max(len(c[0].split("|")) for c in cols)
        assert heading(ws, first - depth, cols) == first
    save(wb, os.path.join(path, "ХХ_категории риска_ЦЭ.xltx"))


def plan(path):
    cols = [("№ п/п", 6, INT),
            ("Наименование юридического лица (фамилия, имя, отчество индивидуального предпринимателя), "
             "деятельность которого подлежит проверке", 40, None),
            ("Адреса|место нахождения юридического лица", 30, None),
            ("Адреса|место жительства индивидуального предпринимателя", 30, None),
            ("Адреса|места фактического осуществления деятельности", 30, None),
            ("Адреса|места нахождения объектов", 50, None),
            ("Основной государственный регистрационный номер (ОГРН)", 17, TEXT),
            ("Идентификационный номер налогоплательщика (ИНН)", 14, TEXT),
            ("Цель проведения проверки", 24, None),
            ("Основание проведения проверки|дата государственной регистрации", 13, DATE),
            ("Основание проведения проверки|дата окончания последней проверки", 13, DATE),
            ("Основание проведения проверки|дата начала осуществления предпринимательской деятельности", 13, DATE)]
    assert len(cols) == 12
    wb = Workbook()
    wb.remove(wb.active)
    for k in range(1, LIST_SHEETS + 1):
        ws = wb.create_sheet("Лист%d" % k)
        if k == 1:
            ws.cell(row=2, column=10, value="УТВЕРЖДАЮ").font = HEAD_FONT
            ws.cell(row=3, column=10, value="______________________________").font = TEXT_FONT
            ws.cell(row=4, column=10, value="(фамилия, инициалы и подпись руководителя)").font = TEXT_FONT
            ws.cell(row=6, column=10, value="от ______________ 20__ г.").font = TEXT_FONT
            ws.cell(row=8, column=10, value="М.П.").font = TEXT_FONT
            t = ws.cell(row=12, column=1, value="ПЛАН")
            t.font = TITLE_FONT
            ws.merge_cells(start_row=12, start_column=1, end_row=12, end_column=12)
            t.alignment = CENTER
            t = ws.cell(row=13, column=1,
                        value="проведения плановых проверок юридических лиц и индивидуальных предпринимателей "
                              "на 20__ год")
            t.font = TITLE_FONT
            t.alignment = CENTER
            ws.merge_cells(start_row=13, start_column=1, end_row=13, end_column=12)
            ws.cell(row=15, column=1, value="Наименование органа государственного контроля (надзора): "
                                            "Управление Роспотребнадзора").font = TEXT_FONT
        else:
            title(ws, 1, "План проведения плановых проверок (продолжение)", cols)
        end = heading(ws, 35, cols)
        # row 37: the column numbers of the form
        for c in range(1, 13):
            cell = ws.cell(row=end, column=c, value=str(c))
            cell.font = HEAD_FONT
            cell.alignment = CENTER
            cell.border = FRAME
        ws.freeze_panes = ws.cell(row=end + 1, column=1)
        assert end + 1 == 38
    save(wb, os.path.join(path, "plan.xltx"))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, ref = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(ref, "dict_article_of_law.csv"), encoding="utf-8") as f:
        articles = sorted(csv.DictReader(f), key=lambda a: int(a["id_article_of_law"]))
    export(out, articles)
    list_report(out, "RiskObjects.xltx", "Риск по объектам", risk_columns("objects"), 4)
    list_report(out, "RiskObjects806.xltx", "Риск по 806", risk_columns("806"), 4)
    list_report(out, "All_Objects.xltx", "Все объекты", risk_columns("all"), 4)
    assert len(risk_columns("objects")) == 26 and len(risk_columns("806")) == 25 and len(risk_columns("all")) == 22
    categories(out)
    subjects(out)
    plan(out)


if __name__ == "__main__":
    main()
