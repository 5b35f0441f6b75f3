#!/usr/bin/env bash
# The Debian package: built by CPack from the build folder, it holds the
# programs, the delivered files and the desktop entries under /usr, and
# declares the libraries and run-time plugins the programs need.
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$tmp"/*.deb | head -n 1)"
[ -f "$deb" ] || fail "no package"
dpkg-deb -c "$deb" | awk '{print $NF}' > "$tmp/contents"
for f in ./usr/bin/kartoteka ./usr/bin/kartoteka-cli ./usr/share/kartoteka/DB/Base.db ./usr/share/kartoteka/DB/Load.db \
         ./usr/share/kartoteka/schema/load.sql ./usr/share/applications/kartoteka.desktop \
         ./usr/share/icons/hicolor/scalable/apps/kartoteka.svg; do
  grep -qx -- "$f" "$tmp/contents" || fail "not in the package: $f"
done
shift
for extra in "$@"; do
  grep -qx -- "./usr/$extra" "$tmp/contents" || fail "not in the package: $extra"
done
[ "$(dpkg-deb -f "$deb" Package)" = "kartoteka" ] || fail "package name"
deps="$(dpkg-deb -f "$deb" Depends)"
for d in libqt6widgets6 libqt6sql6 libqt6sql6-sqlite qt6-qpa-plugins libsqlite3-0 fonts-dejavu-core; do
  echo "$deps" | grep -qE "(^|, )$d( |,|$)" || fail "dependency $d not declared: $deps"
done
echo "1 passed, 0 failed"
