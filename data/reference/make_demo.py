#!/usr/bin/env python3
"""Builds the demonstration reference tables of the register: the
departmental classification of activity types with its norms, direction
codes, tree paths and decree-806 factors, the health-damage coefficients and
violation frequencies per article and activity type, the health-damage
selectors, the work-conditions risks, the class scale, the service capacity
and the subject types.

No public source gives these coefficients (see README.md): the values are a
plausible demonstration set, not official figures. The script is
deterministic; its output is committed. Run it again only to change the set.

Usage: make_demo.py
"""
import csv
import os
import random

here = os.path.dirname(os.path.abspath(__file__))


def write(name, header, rows):
    with open(os.path.join(here, name), "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)


# Supervision directions: work = occupational hygiene, cust = food hygiene and
# consumers, pop = communal hygiene (residents), child = hygiene of children
# and adolescents, zpp = consumer rights, epid = epidemiological supervision.
# Codes: 2 = the direction leads the inspection, 1 = takes part, 0 = none.
DIRS = ("work", "cust", "pop", "child", "zpp", "epid")

# Top-level groups: key, name, law, direction codes, norm (hours per
# inspection), decree-806 factors P (probability of a violation) and U
# (severity of its consequences), and the articles of particular weight.
GROUPS = [
    (1, "Производство пищевых продуктов и напитков", 1, (1, 2, 0, 0, 0, 1), 40, 0.45, 5.0, {1, 2, 10, 14}),
    (2, "Общественное питание", 1, (1, 2, 0, 0, 0, 1), 24, 0.50, 4.0, {2, 3, 10, 14}),
    (3, "Торговля пищевыми продуктами", 1, (1, 2, 0, 0, 0, 1), 16, 0.40, 3.0, {2, 10}),
    (4, "Торговля непродовольственными товарами", 1, (1, 2, 0, 0, 0, 0), 12, 0.25, 1.5, {1, 10, 15}),
    (5, "Образовательные организации и организации отдыха детей", 1, (1, 1, 0, 2, 0, 1), 32, 0.55, 6.0, {3, 5, 12, 13, 14}),
    (6, "Медицинская деятельность", 1, (1, 1, 0, 0, 0, 2), 40, 0.50, 6.0, {5, 10, 12, 14}),
    (7, "Водоснабжение и водоотведение", 1, (1, 0, 2, 0, 0, 1), 32, 0.45, 7.0, {4, 5, 8}),
    (8, "Промышленное производство", 1, (2, 0, 1, 0, 0, 0), 48, 0.40, 4.0, {6, 7, 8, 11, 12}),
    (9, "Транспорт", 1, (2, 1, 1, 0, 0, 1), 32, 0.35, 3.5, {6, 10, 11, 12}),
    (10, "Бытовые и коммунальные услуги", 1, (1, 2, 1, 0, 0, 1), 16, 0.30, 2.5, {9, 10, 14}),
    (11, "Физкультурно-оздоровительные и спортивные сооружения", 1, (1, 2, 0, 1, 0, 1), 16, 0.30, 3.0, {5, 10, 14}),
    (12, "Деятельность в сфере защиты прав потребителей", 2, (0, 0, 0, 0, 2, 0), 12, 0.30, 1.0, {16}),
]

# Activity types: key, parent, name, and overrides (direction codes, norm,
# P, U) where a type differs from its group.
TYPES = [
    (101, 1, "Производство мяса и мясной продукции", {"U": 6.0}),
    (102, 1, "Переработка и консервирование рыбы, ракообразных и моллюсков", {"U": 6.0}),
    (103, 1, "Производство молока и молочной продукции", {"U": 6.5, "P": 0.5}),
    (104, 1, "Производство хлеба и хлебобулочных изделий", {"U": 4.0}),
    (105, 1, "Производство кондитерских изделий", {"U": 4.5}),
    (106, 1, "Производство безалкогольных напитков и бутилированной воды", {"U": 5.0}),
    (201, 2, "Рестораны, кафе, бары", {}),
    (202, 2, "Столовые и буфеты при предприятиях и учреждениях", {}),
    (203, 2, "Предприятия быстрого обслуживания", {"P": 0.55}),
    (204, 2, "Поставка готовой пищи (кейтеринг)", {"U": 5.0, "norm": 32}),
    (301, 3, "Торговля пищевыми продуктами в специализированных магазинах", {}),
    (302, 3, "Торговля пищевыми продуктами в неспециализированных магазинах", {"norm": 24}),
    (303, 3, "Торговля на рынках и в нестационарных торговых объектах", {"P": 0.55}),
    (401, 4, "Торговля парфюмерно-косметическими товарами и средствами гигиены", {}),
    (402, 4, "Торговля детскими товарами и игрушками", {"dirs": (1, 2, 0, 1, 0, 0), "U": 2.5}),
    (403, 4, "Торговля товарами бытовой химии", {"U": 2.0}),
    (501, 5, "Дошкольные образовательные организации", {"U": 7.0}),
    (502, 5, "Общеобразовательные организации", {}),
    (50201, 502, "Общеобразовательные организации с круглосуточным пребыванием детей (школы-интернаты)", {"U": 7.0, "norm": 40}),
    (503, 5, "Организации дополнительного образования детей", {"U": 4.0, "norm": 16}),
    (504, 5, "Организации отдыха детей и их оздоровления", {"U": 7.5, "P": 0.6}),
    (505, 5, "Профессиональные образовательные организации", {"dirs": (1, 1, 0, 2, 0, 0), "U": 4.0}),
    (601, 6, "Больничные организации (стационары)", {"norm": 56}),
    (60101, 601, "Инфекционные больницы и отделения", {"U": 8.0, "norm": 56}),
    (60102, 601, "Родильные дома и перинатальные центры", {"U": 8.0, "norm": 56}),
    (602, 6, "Амбулаторно-поликлинические организации", {"U": 4.5, "norm": 24}),
    (603, 6, "Стоматологические организации", {"U": 4.0, "norm": 16}),
    (604, 6, "Санаторно-курортные организации", {"dirs": (1, 2, 0, 0, 0, 1), "U": 4.0}),
    (701, 7, "Централизованное питьевое водоснабжение", {"U": 8.0}),
    (702, 7, "Нецентрализованное водоснабжение (колодцы, скважины, каптажи)", {"U": 5.0, "norm": 16}),
    (703, 7, "Водоотведение и очистка сточных вод", {"U": 5.0}),
    (801, 8, "Лесозаготовки и деревообработка", {}),
    (802, 8, "Производство целлюлозы, бумаги и картона", {"U": 5.5, "norm": 64}),
    (803, 8, "Добыча полезных ископаемых", {"U": 5.0, "norm": 56}),
    (804, 8, "Судостроение, судоремонт и металлообработка", {"U": 4.5}),
    (805, 8, "Производство электроэнергии, тепла и пара", {"U": 4.0}),
    (806, 8, "Производство строительных материалов", {"U": 4.0}),
    (901, 9, "Железнодорожный транспорт", {}),
    (902, 9, "Автомобильный пассажирский транспорт", {"norm": 24}),
    (903, 9, "Водный транспорт, морские и речные порты", {"U": 4.0}),
    (904, 9, "Воздушный транспорт, аэропорты", {"U": 4.0}),
    (1001, 10, "Парикмахерские и салоны красоты", {}),
    (1002, 10, "Бани, сауны, душевые", {"U": 3.0}),
    (1003, 10, "Прачечные и химчистки", {"U": 2.0}),
    (1004, 10, "Гостиницы и общежития", {"U": 3.0, "norm": 24}),
    (1005, 10, "Управление жилищным фондом", {"dirs": (0, 0, 2, 0, 0, 1), "U": 2.0}),
    (1006, 10, "Сбор, транспортирование и обезвреживание отходов", {"dirs": (1, 0, 2, 0, 0, 1), "U": 4.5, "norm": 32}),
    (1101, 11, "Плавательные бассейны, аквапарки", {"U": 4.0}),
    (1102, 11, "Фитнес-центры и спортивные залы", {}),
    (1201, 12, "Розничная продажа товаров", {}),
    (1202, 12, "Оказание услуг общественного питания", {}),
    (1203, 12, "Оказание бытовых услуг", {}),
    (1204, 12, "Оказание жилищно-коммунальных услуг", {"norm": 16}),
    (1205, 12, "Оказание услуг по перевозке пассажиров", {}),
    (1206, 12, "Оказание туристских и гостиничных услуг", {}),
    (1207, 12, "Оказание услуг связи", {}),
    (1208, 12, "Оказание финансовых услуг", {"norm": 16}),
]

# The 17 articles of dict_article_of_law: 1-15 under law 1, 16-17 under law 2.
SEB_ARTICLES = range(1, 16)
ZPP_ARTICLES = range(16, 18)


def build():
    rnd = random.Random(806)
    groups = {g[0]: g for g in GROUPS}
    classes = []  # (id, parent, name, law, dirs, norm, P, U, group id)
    for g in GROUPS:
        key, name, law, dirs, norm, p, u, _ = g
        classes.append((key, 0, name, law, dirs, norm, p, u, key))
    parent_of = {}
    for key, parent, name, ov in TYPES:
        top = parent
        while top not in groups:
            top = parent_of[top]
        g = groups[top]
        parent_of[key] = parent
        classes.append((key, parent, name, g[2], ov.get("dirs", g[3]), ov.get("norm", g[4]),
                        ov.get("P", g[5]), ov.get("U", g[6]), top))

    # Tree paths: the keys from the top level down, each followed by a point.
    by_id = {c[0]: c for c in classes}

    def path(key):
        c = by_id[key]
        return (path(c[1]) if c[1] else "") + f"{key}."

    rows = []
    for c in classes:
        key, parent, name, law, dirs, norm, p, u, _ = c
        # U is kept in the script on a 0-10 severity grade; the table holds it
        # as a share (grade / 50), so that P x U x M x 0.000001 falls into the
        # same class scale as the methodological risk.
        rows.append([key, parent, name, law, *dirs, f"{norm:.1f}", path(key), f"{p:.2f}", f"{u / 50:.3f}"])
    write("dict_ved_class.csv",
          ["id_ved_class", "parent", "name", "id_type_law", *DIRS, "norm", "path", "P", "U"], rows)

    # Health damage (severity of harm, 0..1, for children, adults and everyone)
    # and frequency of harm for each article of the type's own law.
    damage, freq = [], []
    for c in classes:
        key, _, _, law, dirs, _, _, _, top = c
        heavy = groups[top][7]
        children = dirs[3] > 0
        for a in (SEB_ARTICLES if law == 1 else ZPP_ARTICLES):
            weight = 3.0 if a in heavy else 1.0
            grown = min(0.9, weight * rnd.uniform(0.02, 0.08))
            child = min(0.95, grown * (rnd.uniform(1.3, 1.8) if children else rnd.uniform(1.1, 1.4)))
            everyone = (grown * 3 + child) / 4
            damage.append([a, key, f"{child:.4f}", f"{grown:.4f}", f"{everyone:.4f}"])
            freq.append([a, key, f"{min(0.9, weight * rnd.uniform(0.03, 0.12)):.4f}"])
    write("Health_demage.csv", ["id_article_of_law", "id_ved_class", "child", "grown", "all"], damage)
    write("Frequencies.csv", ["id_article_of_law", "id_ved_class", "val"], freq)

    # Health-damage selectors per exposed group: 1 = children, 2 = adults,
    # 3 = everyone. Workers are adults; consumers of the children's
    # organisations and goods are children.
    sel = []
    for c in classes:
        key, _, _, _, dirs, _, _, _, top = c
        child_cust = top == 5 or key == 402
        sel.append([key, 2, 1 if child_cust else 3, 1 if child_cust else 3, 1 if key == 402 else 3, 3, 3, 3])
    write("dict_vd_pop.csv", ["id_ved_class", "work", "service", "food", "prod", "air", "water", "soil"], sel)

    # Work-conditions risk: R1..R5 the risk of occupational harm in the five
    # classes of working conditions (optimal, acceptable, harmful 3.1, 3.2,
    # 3.3 and above), q1..q5 the shares of workers in them (summing to 1).
    work = []
    for c in classes:
        key, _, _, _, dirs, _, _, _, top = c
        harsh = {8: 3.0, 9: 2.0, 7: 1.5}.get(top, 1.0)
        r = [0.0, 0.002, 0.01 * harsh, 0.03 * harsh, 0.08 * harsh]
        q3 = min(0.5, 0.05 * harsh * rnd.uniform(0.8, 1.2))
        q4 = q3 / 3
        q5 = q3 / 10 if harsh > 1 else 0.0
        q1 = round(rnd.uniform(0.2, 0.4), 3)
        q3, q4, q5 = round(q3, 3), round(q4, 3), round(q5, 3)
        q2 = round(1 - q1 - q3 - q4 - q5, 3)
        work.append([key, *(f"{x:g}" for x in r), f"{q1:g}", f"{q2:g}", f"{q3:g}", f"{q4:g}", f"{q5:g}"])
    write("dict_work.csv", ["id_ved_class", "R1", "R2", "R3", "R4", "R5", "q1", "q2", "q3", "q4", "q5"], work)


def scale():
    # The six categories of decree 806, most dangerous first; a class holds
    # the risks above its lower border. The label sorts in class order.
    names = ["чрезвычайно высокий риск", "высокий риск", "значительный риск",
             "средний риск", "умеренный риск", "низкий риск"]
    borders = ["0.01", "0.003", "0.001", "0.0003", "0.0001", "0"]
    write("Scale.csv", ["name", "border"], [[f"{i} - {n}", b] for i, (n, b) in enumerate(zip(names, borders), 1)])


def power():
    write("Power.csv", list(DIRS), [["12000.0", "18000.0", "9000.0", "10000.0", "6000.0", "15000.0"]])


def types():
    names = ["Государственное учреждение", "Муниципальное учреждение", "Социально значимый объект",
             "Субъект малого предпринимательства", "Сезонный объект"]
    write("dict_type.csv", ["id_type", "name"], [[i, n] for i, n in enumerate(names, 1)])


if __name__ == "__main__":
    build()
    scale()
    power()
    types()
