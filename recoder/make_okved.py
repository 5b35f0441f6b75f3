#!/usr/bin/env python3
"""The reference file of the recoding utility (okved.db).

Two steps, both deterministic (python3 standard library only):

  make_okved.py csv REFDATA_DIR [OUT_DIR]
      Writes dict_okved.csv, dict_okved01.csv and dict_okved07.csv (default:
      recoder/reference beside this script) from the public classifier files:
      okved2.csv (the current OKVED2 tree) and okved2001.csv (OKVED 2001).
      The output is committed; run it again only when those files change.

  make_okved.py db CSV_DIR OUT_FILE
      Builds the SQLite reference file from those CSV files (the build runs
      this step, so okved.db sits beside the recoder program).

  make_okved.py check REFDATA_DIR [CSV_DIR]
      Exit status 0 when the CSV files equal what the first step makes now,
      1 when they differ, 77 when REFDATA_DIR is missing.

The 2001 conversion keys are DERIVED, NOT OFFICIAL: no official transition
keys (OKVED 2001 / 2007 -> OKVED2) were available. An OKVED 2001 entry gets
a key only when an OKVED2 entry has the same name (compared without regard
to letter case, ё/е, punctuation and spacing). When several OKVED2 entries
share that name, the one at the same level of the tree (the same shape of
code) is taken; when none is at that level and they all lie on one branch
(each code the beginning of the next), the deepest is taken; otherwise the
entry gets no key. Entries without a key are left out: the recoder marks
their codes with "!". The 2007 table starts empty. A service loads its
official keys with `recoder --load-keys 2001|2007 FILE.csv`.
"""
import csv
import io
import os
import re
import sqlite3
import sys

here = os.path.dirname(os.path.abspath(__file__))
default_csv_dir = os.path.join(here, "reference")

TABLES = {
    # name: (header, SQL of the table)
    "dict_okved": (["id_okved", "id_parent", "name", "OKVED"],
                   "CREATE TABLE dict_okved (id_okved INTEGER, id_parent INTEGER, name TEXT, OKVED TEXT)"),
    "dict_okved01": (["old2001", "okved2"],
                     "CREATE TABLE dict_okved01 (old2001 TEXT, okved2 TEXT)"),
    "dict_okved07": (["old2007", "okved2"],
                     "CREATE TABLE dict_okved07 (old2007 TEXT, okved2 TEXT)"),
}
INDEXES = [
    "CREATE INDEX dict_okved01_old ON dict_okved01 (old2001)",
    "CREATE INDEX dict_okved07_old ON dict_okved07 (old2007)",
]
# Where each edition's keys come from; --load-keys replaces the row of its edition.
KEYS_SOURCE = [
    ("2001", "выведены по совпадению наименований ОКВЭД 2001 и ОКВЭД2 (не официальные переходные ключи)"),
    ("2007", "нет (официальные ключи не загружены)"),
]


def read(refdir, name):
    with open(os.path.join(refdir, name), encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def norm_name(name):
    n = name.lower().replace("ё", "е")
    n = re.sub(r"[^\w]+", " ", n)
    return " ".join(n.split())


def derive_keys(old_rows, new_rows):
    by_name = {}
    for r in new_rows:
        if r["code"]:
            by_name.setdefault(norm_name(r["name"]), []).append(r["code"])
    keys = []
    for r in old_rows:
        cands = by_name.get(norm_name(r["name"]), [])
        same_level = [c for c in cands if len(c) == len(r["code"])]
        chosen = None
        if len(cands) == 1:
            chosen = cands[0]
        elif len(same_level) == 1:
            chosen = same_level[0]
        elif cands and not same_level:
            chain = sorted(cands, key=len)
            if all(chain[i + 1].startswith(chain[i]) for i in range(len(chain) - 1)):
                chosen = chain[-1]
        if chosen:
            keys.append([r["code"], chosen])
    return keys


def make_tables(refdir):
    new_rows = read(refdir, "okved2.csv")
    old_rows = read(refdir, "okved2001.csv")
    okved = [[r["id"], r["parent_id"] or "0", r["name"], r["code"]] for r in new_rows]
    return {
        "dict_okved": okved,
        "dict_okved01": derive_keys(old_rows, new_rows),
        "dict_okved07": [],
    }


def csv_text(header, rows):
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(header)
    w.writerows(rows)
    return out.getvalue()


def cmd_csv(refdir, outdir):
    os.makedirs(outdir, exist_ok=True)
    for name, rows in make_tables(refdir).items():
        with open(os.path.join(outdir, name + ".csv"), "w", encoding="utf-8", newline="") as f:
            f.write(csv_text(TABLES[name][0], rows))
    return 0


def cmd_check(refdir, csvdir):
    if not os.path.isdir(refdir):
        print("no reference data at", refdir)
        return 77
    same = True
    for name, rows in make_tables(refdir).items():
        path = os.path.join(csvdir, name + ".csv")
        with open(path, encoding="utf-8", newline="") as f:
            if f.read() != csv_text(TABLES[name][0], rows):
                print(path, "differs from what", refdir, "gives now")
                same = False
    return 0 if same else 1


def cmd_db(csvdir, out):
    tmp = out + ".tmp"
    for p in (tmp, tmp + "-journal"):
        if os.path.exists(p):
            os.remove(p)
    con = sqlite3.connect(tmp)
    for name, (header, sql) in TABLES.items():
        con.execute(sql)
        with open(os.path.join(csvdir, name + ".csv"), encoding="utf-8", newline="") as f:
            reader = csv.reader(f)
            if next(reader) != header:
                raise SystemExit("%s.csv: the header must be %s" % (name, ",".join(header)))
            rows = []
            for row in reader:
                if len(row) != len(header):
                    raise SystemExit("%s.csv line %d: %d values, %d expected"
                                     % (name, reader.line_num, len(row), len(header)))
                if name == "dict_okved":
                    row = [int(row[0]), int(row[1]), row[2], row[3] or None]
                rows.append(row)
        con.executemany("INSERT INTO %s VALUES (%s)" % (name, ",".join("?" * len(header))), rows)
    for sql in INDEXES:
        con.execute(sql)
    con.execute("CREATE TABLE keys_source (edition TEXT, source TEXT)")
    con.executemany("INSERT INTO keys_source VALUES (?, ?)", KEYS_SOURCE)
    con.commit()
    con.close()
    os.replace(tmp, out)
    return 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "csv":
        return cmd_csv(argv[1], argv[2] if len(argv) > 2 else default_csv_dir)
    if len(argv) >= 2 and argv[0] == "check":
        return cmd_check(argv[1], argv[2] if len(argv) > 2 else default_csv_dir)
    if len(argv) == 3 and argv[0] == "db":
        return cmd_db(argv[1], argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
