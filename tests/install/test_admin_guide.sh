#!/usr/bin/env bash
# The administrator's guide of README.md followed literally on a fresh server:
# its command blocks are read from the README and run in their order, those
# marked "on the database server, as postgres" on the server's socket, the
# others as a user of a workstation over TCP with TLS checked
# (sslmode=verify-full) and passwords; its pg_hba.conf lines are the only ones
# that let anyone in over TCP. Only the server's name (db.example.org:5432) and
# the service network (10.20.0.0/16) are replaced, and the passwords the
# prompts ask for are typed. Then what the guide promises is checked: the
# levels, the server's order, the backups, a user without a level and a
# client without the authority's certificate refused, the changed password.
set -euo pipefail
build="$(readlink -f "$1")"
source_dir="$(readlink -f "$2")"
readme="$source_dir/README.md"
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v setsid >/dev/null || { echo "setsid is missing"; exit 77; }

tmp="$(mktemp -d)"
server_dir=""
cleanup() {
  [ -n "$server_dir" ] && "$source_dir/scripts/pg-test-server" stop "$server_dir" >/dev/null 2>&1 || true
  [ -n "${KEEP_GUIDE_TMP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT

eval "$("$source_dir/scripts/pg-test-server" start)" || { echo "no PostgreSQL server could be started"; exit 77; }
server_dir="$KARTOTEKA_TEST_PG_DIR"
port="$(cat "$server_dir/port")"
[ -f "$server_dir/data/server.crt" ] || { echo "the test server has no certificate (openssl missing)"; exit 77; }
hba="$server_dir/data/pg_hba.conf"
# Only the guide's lines let anyone in over TCP: the server's own host lines go.
sed -i '/^host/d' "$hba"

export PATH="$build/bin:$(dirname "$(readlink -f "$(command -v pg_ctl 2>/dev/null || ls /usr/lib/postgresql/*/bin/pg_ctl | tail -n 1)")"):$PATH"
export HOME="$tmp/home"
mkdir -p "$HOME" "$tmp/work"
cd "$tmp/work"
cp "$server_dir/data/server.crt" region-ca.crt
password="guide-$RANDOM-$RANDOM"
new_password="changed-$RANDOM-$RANDOM"
# The users' passwords on the workstation (the guide's ~/.pgpass form).
printf 'localhost:%s:region59:*:%s\n' "$port" "$password" > "$HOME/.pgpass"
chmod 600 "$HOME/.pgpass"

# The guide's blocks: "```sh" or "```conf" up to "```", between the guide's
# heading and the next one.
python3 - "$readme" "$tmp/blocks" <<'EOF'
import os, re, sys
text = open(sys.argv[1], encoding='utf-8').read()
start = text.index("## Administrator's guide")
end = text.index("\n## ", start + 10)
os.makedirs(sys.argv[2])
n = 0
for m in re.finditer(r"^```(sh|conf)\n(.*?)^```$", text[start:end], re.S | re.M):
    n += 1
    open(os.path.join(sys.argv[2], "%02d.%s" % (n, m.group(1))), "w", encoding="utf-8").write(m.group(2))
print(n, "blocks", file=sys.stderr)
EOF

server_env=(env PGHOST="$server_dir" PGPORT="$port" PGUSER=postgres)
workstation_env=(env -u PGHOST -u PGPORT -u PGUSER -u PGPASSWORD)
variables=""   # the workstation's shell variables set so far (REGISTER=...)
outputs="$tmp/outputs"
: > "$outputs"
ran=0
for block in "$tmp"/blocks/*; do
  body="$(sed -e "s/db\.example\.org:5432/localhost:$port/g" -e 's#10\.20\.0\.0/16#127.0.0.1/32#g' "$block")"
  case "$block" in
    *.conf) printf '%s\n' "$body" >> "$hba"; continue ;;
  esac
  where="$(printf '%s\n' "$body" | head -n 1)"
  while IFS= read -r line; do
    case "$line" in ''|'#'*) continue ;; esac
    if [[ "$line" =~ ^[A-Za-z_]+= ]]; then
      variables+="$line"$'\n'
      continue
    fi
    # A prompt for a new password gets it twice.
    typed=""
    case "$line" in
      *--pwprompt*) typed="$password"$'\n'"$password"$'\n' ;;
      *'\password'*) typed="$new_password"$'\n'"$new_password"$'\n' ;;
    esac
    if [[ "$where" == *"on the database server"* ]]; then
      run=("${server_env[@]}")
    else
      run=("${workstation_env[@]}")
    fi
    echo "\$ $line" >> "$outputs"
    printf '%s' "$typed" | setsid -w "${run[@]}" bash -c "set -euo pipefail; $variables$line" >> "$outputs" 2>&1 \
      || { cat "$outputs" >&2; fail "the guide's command failed: $line"; }
    ran=$((ran + 1))
  done <<< "$body"
done
[ "$ran" -ge 14 ] || fail "only $ran commands were found in the guide"

uri() { echo "postgresql://$1@localhost:$port/region59?sslmode=verify-full"; }
ws() { "${workstation_env[@]}" "$@"; }
# The levels the owner gave.
grep -q "Пользователь ivanova .*роль инспектора (inspector)" "$outputs" || { cat "$outputs" >&2; fail "ivanova is no inspector"; }
ws kartoteka-cli --db "$(uri petrov)" rights | grep "роль планировщика (planner)" >/dev/null || fail "petrov is no planner"
ws kartoteka-cli --db "$(uri sidorova)" rights | grep "роль читателя (reader)" >/dev/null || fail "sidorova is no reader"
# The planner runs, the reader may not.
ws kartoteka-cli --db "$(uri petrov)" risk >/dev/null || fail "the planner's run failed"
if ws kartoteka-cli --db "$(uri sidorova)" risk >/dev/null 2>"$tmp/err"; then fail "the reader ran the risk"; fi
grep -q "нужна роль планировщика картотеки" "$tmp/err" || { cat "$tmp/err" >&2; fail "the reader's refusal names no role"; }
# The server's order of the guide.
[ "$(grep -A4 'ORDER BY w' "$outputs" | tail -n 4 | tr '\n' ' ')" = "арбуз ёлка Ель Яблоко " ] \
  || { cat "$outputs" >&2; fail "the server does not sort in the guide's order"; }
# The backups.
[ -s region59.dump ] || fail "pg_dump wrote nothing"
pg_restore --list region59.dump | grep "TABLE DATA public data_subject" >/dev/null || fail "the dump holds no register"
ws kartoteka-cli --db region59-copy.db stats | grep -P '^dict_okato\t[1-9]' >/dev/null || fail "the copy into a file is no register"
# Only the guide's pg_hba lines let in: a login of the server without a level
# is refused over TCP; a client without the authority's certificate is too.
"${server_env[@]}" createuser outsider
if ws psql "$(uri outsider)" -c 'SELECT 1' >/dev/null 2>"$tmp/err"; then fail "a user without a level got in"; fi
grep -q "no pg_hba.conf entry" "$tmp/err" || { cat "$tmp/err" >&2; fail "the outsider was refused for another reason"; }
if HOME="$tmp/elsewhere" ws kartoteka-cli --db "$(uri sidorova)" rights >/dev/null 2>"$tmp/err"; then
  fail "the server was trusted without the authority's certificate"
fi
grep -q "root certificate" "$tmp/err" || { cat "$tmp/err" >&2; fail "the refusal without a certificate names no certificate"; }
# The changed password: the new one logs in, the old one no longer.
ws env PGPASSWORD="$new_password" kartoteka-cli --db "$(uri ivanova)" rights >/dev/null || fail "the new password does not log in"
if ws kartoteka-cli --db "$(uri ivanova)" rights >/dev/null 2>&1; then fail "the old password still logs in"; fi
echo "1 passed, 0 failed ($ran commands of the guide)"
