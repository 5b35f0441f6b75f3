#!/usr/bin/env bash
# An installed recoder finds its delivered reference file (PREFIX/share/kartoteka/okved.db)
# and recodes a register with it.
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/recoder" ] || fail "not installed: bin/recoder"
[ -f "$prefix/share/kartoteka/okved.db" ] || fail "not installed: share/kartoteka/okved.db"
cmp -s "$prefix/share/kartoteka/okved.db" "$build/bin/okved.db" || fail "the installed okved.db differs from the build's"

# A new register holds the current classifier already.
cp "$build/bin/DB/Base.db" "$tmp/new.db"
out="$("$prefix/bin/recoder" --target "$tmp/new.db")" || fail "recoder failed on a new register: $out"
[ "$out" = "Справочник ОКВЭД уже обновлен" ] || fail "unexpected answer on a new register: $out"

# A register with an older classifier and an OKVED 2001 code.
cp "$build/bin/DB/Base.db" "$tmp/old.db"
sqlite3 "$tmp/old.db" "delete from dict_okved where id_okved > 100;
  insert into data_subject (id_subject, INN, name, OKVED) values (1, '2901000001', 'Табачная ферма', '01.11.4');
  insert into data_subject (id_subject, INN, name, OKVED) values (2, '2901000002', 'Магазин', '52.48.39');"
out="$("$prefix/bin/recoder" --target "$tmp/old.db")" || fail "recoder failed: $out"
echo "$out" | grep -qx "Готово!" || fail "no Готово!: $out"
[ "$(sqlite3 "$tmp/old.db" "select group_concat(OKVED, ' ') from (select OKVED from data_subject order by id_subject)")" = "01.15 !52.48.39" ] \
  || fail "codes not recoded: $(sqlite3 "$tmp/old.db" "select OKVED from data_subject")"
[ "$(sqlite3 "$tmp/old.db" "select count(*) from dict_okved")" = "2950" ] || fail "classifier not replaced"
echo "1 passed, 0 failed"
