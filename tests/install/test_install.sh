#!/usr/bin/env bash
# An installation into a temporary prefix: the programs start from there with
# a fresh user home, the user's register is made in the user's data folder
# from the delivered one, the window program starts from its desktop entry's
# command, and the user's files are kept on the next start.
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kartoteka bin/kartoteka-cli share/kartoteka/DB/Base.db share/kartoteka/DB/Load.db \
         share/kartoteka/schema/base.sql share/kartoteka/schema/load.sql share/kartoteka/reference/dict_okved.csv \
         share/applications/kartoteka.desktop share/icons/hicolor/scalable/apps/kartoteka.svg; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for extra in "$@"; do
  [ "$extra" = "$build" ] && continue
  [ -e "$prefix/$extra" ] || fail "not installed: $extra"
done

# A fresh user: no data or configuration folder yet.
export HOME="$tmp/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME KARTOTEKA_HOME
export XDG_RUNTIME_DIR="$tmp/run"; mkdir -p -m 700 "$XDG_RUNTIME_DIR"
data="$HOME/.local/share/kartoteka"

# The help makes nothing, not even the user's folders.
"$prefix/bin/kartoteka-cli" --help >/dev/null || fail "kartoteka-cli --help failed"
"$prefix/bin/kartoteka-cli" stats --help >/dev/null || fail "kartoteka-cli stats --help failed"
[ ! -e "$data" ] || fail "the help made the user's data folder"

out="$("$prefix/bin/kartoteka-cli" stats)" || fail "kartoteka-cli stats failed"
echo "$out" | grep -q "$data/DB/Base.db" || fail "stats did not name the user's register: $out"
[ -f "$data/DB/Base.db" ] && [ -f "$data/DB/Load.db" ] || fail "the user's register was not made"
cmp -s "$data/DB/Base.db" "$prefix/share/kartoteka/DB/Base.db" || fail "the user's register differs from the delivered one"
[ -w "$data/DB/Base.db" ] || fail "the user's register is not writable"

# The user's register is the user's own: a change stays across starts, and
# the delivered file never changes.
delivered_sum="$(md5sum < "$prefix/share/kartoteka/DB/Base.db")"
"$prefix/bin/kartoteka-cli" gen --subjects 3 --seed 2 >/dev/null || fail "gen into the user's register failed"
"$prefix/bin/kartoteka-cli" stats | grep -qP '^data_subject\t3$' || fail "the user's register lost its rows"
[ "$(md5sum < "$prefix/share/kartoteka/DB/Base.db")" = "$delivered_sum" ] || fail "the delivered register changed"

# The reports of an installed copy: its templates from PREFIX/share.
[ -f "$prefix/share/kartoteka/templates/export.xltx" ] || fail "the report templates are not installed"
"$prefix/bin/kartoteka-cli" export "$tmp/export.xlsx" >/dev/null || fail "the export of an installed copy failed"
"$prefix/bin/kartoteka-cli" report subjects "$tmp/subjects.xlsx" >/dev/null || fail "a report of an installed copy failed"
[ -s "$tmp/export.xlsx" ] && [ -s "$tmp/subjects.xlsx" ] || fail "the export or the report wrote no file"

# The desktop entry's command, under the offscreen platform.
exec_line="$(sed -n 's/^Exec=//p' "$prefix/share/applications/kartoteka.desktop" | head -n 1)"
[ -n "$exec_line" ] || fail "no Exec line"
cmd="${exec_line%% *}"
[ "$cmd" = "kartoteka" ] || fail "unexpected command in the desktop entry: $exec_line"
out="$(PATH="$prefix/bin:$PATH" QT_QPA_PLATFORM=offscreen timeout 120 $exec_line --exit-after-start 2>"$tmp/err")" \
  || { cat "$tmp/err" >&2; fail "kartoteka did not start from its desktop entry"; }
echo "$out" | grep -q "$data/DB/Base.db" || fail "the window program opened another register: $out"
[ -f "$HOME/.config/kartoteka/profile.Ini" ] || fail "profile.Ini is not in the user's configuration folder"
"$prefix/bin/kartoteka-cli" stats | grep -qP '^data_subject\t3$' || fail "the window program replaced the user's register"

# The user's files are his alone (they hold personal data): 0600 in 0700
# folders, the copy kept before an upgrade too.
mode() { stat -c %a "$1"; }
for f in "$data" "$data/DB" "$HOME/.config/kartoteka"; do
  [ "$(mode "$f")" = 700 ] || fail "$f is not the user's alone: $(mode "$f")"
done
for f in "$data/DB/Base.db" "$data/DB/Load.db" "$HOME/.config/kartoteka/profile.Ini"; do
  [ "$(mode "$f")" = 600 ] || fail "$f is not the user's alone: $(mode "$f")"
done
python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("PRAGMA user_version = 2"); c.commit()' "$data/DB/Base.db"
"$prefix/bin/kartoteka-cli" stats >/dev/null || fail "the upgrade of the user's register failed"
[ "$(mode "$data/DB/Base.db.v2.bak")" = 600 ] || fail "the copy kept before the upgrade is readable by others: $(mode "$data/DB/Base.db.v2.bak")"
# A register made in new folders: those folders and the file are private; one
# put into a shared folder on purpose keeps the rights it was given.
"$prefix/bin/kartoteka-cli" init-db "$tmp/made/deeper/R.db" >/dev/null
[ "$(mode "$tmp/made")" = 700 ] && [ "$(mode "$tmp/made/deeper")" = 700 ] && [ "$(mode "$tmp/made/deeper/R.db")" = 600 ] \
  || fail "a new register's folders or file are readable by others"
mkdir -m 2775 "$tmp/shared"
"$prefix/bin/kartoteka-cli" init-db "$tmp/shared/Region.db" >/dev/null
[ "$(mode "$tmp/shared")" = 2775 ] || fail "the shared folder's rights were changed"
chmod 660 "$tmp/shared/Region.db"
"$prefix/bin/kartoteka-cli" --db "$tmp/shared/Region.db" gen --subjects 2 --seed 1 >/dev/null || fail "gen into the shared register failed"
[ "$(mode "$tmp/shared/Region.db")" = 660 ] || fail "the shared register lost the rights it was given"

# A system-wide setting names the register for every user; the user's own
# profile.Ini names another over it; the install prefix's setting is read
# after the desktop's folders.
mkdir -p "$tmp/xdg/kartoteka" "$prefix/etc/xdg/kartoteka"
printf '[Database]\nRegister=%s\n' "$tmp/shared/Region.db" > "$tmp/xdg/kartoteka/profile.Ini"
XDG_CONFIG_DIRS="$tmp/xdg" "$prefix/bin/kartoteka-cli" stats | grep -q "^Файл: $tmp/shared/Region.db$" \
  || fail "the system-wide setting was not read"
cp "$tmp/shared/Region.db" "$prefix/shared.db"
printf '[Database]\nRegister=../../../shared.db\n' > "$prefix/etc/xdg/kartoteka/profile.Ini"
XDG_CONFIG_DIRS="$tmp/nothing" "$prefix/bin/kartoteka-cli" stats | grep -q "^Файл: $prefix/shared.db$" \
  || fail "the install prefix's system-wide setting was not read"
XDG_CONFIG_DIRS="$tmp/xdg" "$prefix/bin/kartoteka-cli" stats | grep -q "^Файл: $tmp/shared/Region.db$" \
  || fail "the desktop's system-wide setting was not read before the prefix's"
printf '[Database]\nRegister=%s\n' "$data/DB/Base.db" >> "$HOME/.config/kartoteka/profile.Ini"
XDG_CONFIG_DIRS="$tmp/xdg" "$prefix/bin/kartoteka-cli" stats | grep -q "^Файл: $data/DB/Base.db$" \
  || fail "the user's own setting did not override the system-wide one"
rm -f "$prefix/etc/xdg/kartoteka/profile.Ini" "$prefix/shared.db"

# --home still overrides the user's folders.
own="$tmp/own"
mkdir -p "$own/DB"
"$prefix/bin/kartoteka-cli" init-db "$own/DB/Base.db" >/dev/null
"$prefix/bin/kartoteka-cli" --home "$own" stats | grep -q "$own/DB/Base.db" || fail "--home was not used"
echo "1 passed, 0 failed"
