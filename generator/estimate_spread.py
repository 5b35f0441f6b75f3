#!/usr/bin/env python3
"""Estimates how a register's objects spread over the classes of its scale,
by the formulas of the object risk and the decree-806 risk with the scale
coefficient 0.000001, without running the risk engine. Used to choose the
demonstration borders of data/reference/Scale.csv.

Usage: estimate_spread.py REGISTER.db
"""
import sqlite3, sys, collections
K = 1e-6
db = sqlite3.connect(sys.argv[1])
borders = [b for (n, b) in db.execute("select name, border from Scale order by name")]
def cls(R):
    for k, b in enumerate(borders, 1):
        if R > b: return k
    return len(borders)
# per class and article: H (child, grown, all), val, flags
H = {(a, c): (ch, gr, al) for a, c, ch, gr, al in db.execute('select id_article_of_law,id_ved_class,child,grown,"all" from Health_demage')}
F = {(a, c): v for a, c, v in db.execute('select id_article_of_law,id_ved_class,val from Frequencies')}
flags = {r[0]: r[1:] for r in db.execute('select id_article_of_law, work, cust_service, cust_product, cust_food, pop_air, pop_water, pop_soil from dict_article_of_law')}
sel = {r[0]: r[1:] for r in db.execute('select id_ved_class, work, service, prod, food, air, water, soil from dict_vd_pop')}
work = {r[0]: r[1:] for r in db.execute('select * from dict_work')}
PU = {r[0]: (r[1] or 0) * (r[2] or 0) for r in db.execute('select id_ved_class, P, U from dict_ved_class')}
law = {r[0]: r[1] for r in db.execute('select id_ved_class, id_type_law from dict_ved_class')}
viol = collections.defaultdict(list)
for vd, a, c in db.execute('select id_vd, id_article_of_law, id_ved_class from data_statistic_voilations'):
    viol[vd].append((a, c))
pop = collections.defaultdict(list)
for r in db.execute('select Id_Object, P_work, P_customers_service, P_customers_product, P_customers_food, "Р_air", P_water, P_soil from Data_Object_population'):
    pop[r[0]].append(r[1:])
N = collections.defaultdict(int)
for o, n in db.execute('select id_object, sum(N) from Data_Object_work group by id_object'):
    N[o] = n or 0
counts = collections.Counter(); c806 = collections.Counter(); Rs = []
subjmax = {}
lic = collections.Counter(o for (o,) in db.execute('select id_object from data_license'))
rul = collections.Counter(o for (o,) in db.execute('select id_object from data_ruling'))
for s, o, c, vd in db.execute('select o.id_subject, o.id_object, j.id_ved_class, j.id_vd from data_object o join dict_join j on j.id_object=o.id_object where o.vd=0'):
    # 806
    if law.get(c) == 1:
        prow = pop.get(o)
        M = 0
        if prow:
            if all(all(x is not None for x in r) for r in prow):
                M = sum(sum(r) for r in prow)
        R8 = PU[c] * M * K
        k = cls(R8)
        if lic[o] >= 2 or rul[o] >= 2: k = 1 if k <= 2 else k - 1
        c806[k] += 1
    if c not in sel: continue
    arts = [(a, ac) for a, ac in viol.get(vd, []) if (a, ac) in H and (a, ac) in F]
    if not arts: continue
    D = [0.0] * 7
    for a, ac in arts:
        h = (0,) + H[(a, ac)]
        for g in range(7):
            if flags[a][g]:
                D[g] += h[sel[c][g]] * F[(a, ac)]
    rows = pop.get(o) or [(0,) * 7]
    w = work.get(c)
    wt = 0
    if w and o in N:
        wt = K * N[o] * sum(w[i] * w[i + 5] for i in range(5))
    for pr in rows:
        R = sum(K * (pr[g] or 0) * D[g] for g in range(7)) + wt
        Rs.append(R)
        counts[cls(R)] += 1
        subjmax[s] = min(subjmax.get(s, 99), cls(R))
print("borders", borders)
print("object rows", sum(counts.values()), "per class", [counts[k] for k in range(1, 7)])
print("min-class per subject", [collections.Counter(subjmax.values())[k] for k in range(1, 7)])
print("806 rows", sum(c806.values()), "per class", [c806[k] for k in range(1, 7)])
Rs.sort()
for q in (0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.97, 0.99, 0.999):
    print(q, "%.3g" % Rs[int(q * len(Rs))])
