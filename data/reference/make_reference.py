#!/usr/bin/env python3
"""Builds the register's real reference tables from the public classifier
files (OKVED2 tree, region codes, OKATO districts with their OKTMO codes).

Usage: make_reference.py REFDATA_DIR
Writes dict_okved.csv, dict_ter.csv and dict_okato.csv beside this script,
with the column names of the register's tables as headers. The output is
committed; run again only when the classifier files change.
"""
import csv
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))


def read(refdir, name):
    with open(os.path.join(refdir, name), encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def write(name, header, rows):
    with open(os.path.join(here, name), "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)


def okved(refdir):
    rows = []
    for r in read(refdir, "okved2.csv"):
        rows.append([r["id"], r["parent_id"] or "0", r["name"], r["code"]])
    write("dict_okved.csv", ["id_okved", "id_parent", "name", "OKVED"], rows)


def regions(refdir):
    rows = []
    for i, r in enumerate(read(refdir, "regions.csv"), start=1):
        rows.append([i, r["name"], int(r["code"])])
    write("dict_ter.csv", ["id_ter", "name", "code"], rows)


def norm(name):
    n = name.lower().replace("ё", "е")
    n = re.sub(r"[\"«»()]", " ", n)
    return n


def okato(refdir):
    # OKTMO districts by region, for matching by name.
    oktmo_by_region = {}
    for r in read(refdir, "oktmo_2019_districts.csv"):
        if r["level"] == "district":
            oktmo_by_region.setdefault(r["region_prefix"], []).append((norm(r["name"]), r["oktmo"]))
    region_oktmo = {}
    for r in read(refdir, "regions.csv"):
        if r["okato_prefix"]:
            region_oktmo[r["okato"][:10]] = r["oktmo"]
    rows = []
    seen = set()
    for r in read(refdir, "okato_districts.csv"):
        code = int(r["okato11"][:10])
        if code in seen:
            continue
        seen.add(code)
        oktmo = ""
        if r["level"] == "region":
            oktmo = region_oktmo.get(r["okato11"][:10], "")
        elif r["level"] == "district":
            words = re.findall(r"[а-яa-z0-9-]+", norm(r["name"]))
            if words:
                key = words[0]
                cands = [c for n, c in oktmo_by_region.get(r["region_prefix"], [])
                         if re.search(r"(^|[ -])" + re.escape(key) + r"([ -]|$)", n)
                         or n.startswith(key[:-2] if len(key) > 5 else key)]
                if len(cands) == 1:
                    oktmo = cands[0]
        rows.append([code, r["name"][:100], oktmo])
    write("dict_okato.csv", ["dist_code", "dist_name", "OKTMO"], rows)


if __name__ == "__main__":
    refdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../../shared/refdata")
    okved(refdir)
    regions(refdir)
    okato(refdir)
