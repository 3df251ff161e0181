#!/usr/bin/env bash
# `make install` and `make uninstall` into a temporary prefix: the program, a
# desktop entry that desktop-file-validate accepts and whose Exec names the
# installed program, and the icon in the hicolor theme; uninstalling removes
# exactly those and leaves everything else under the prefix.
#   install_test.sh <build dir> <source dir>
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d /tmp/kestrova-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A file of the user's under the prefix, which uninstalling must keep.
mkdir -p "$prefix/share/applications"
echo keep > "$prefix/share/applications/other.desktop"

cmake --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/kestrova.desktop
[ -x "$prefix/bin/kestrova" ] || fail "no executable in bin/"
[ -f "$prefix/share/icons/hicolor/scalable/apps/kestrova.svg" ] || fail "no icon in the hicolor theme"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qx "Exec=\"$prefix/bin/kestrova\"" "$entry" || fail "Exec does not name the installed program: $(grep ^Exec "$entry")"
grep -qx "Exec=\"$prefix/bin/kestrova\" --toggle" "$entry" || fail "no launcher action"
grep -qx "Icon=kestrova" "$entry" || fail "the entry does not name the icon"
grep -qF "$entry" "$build/install_manifest.txt" || fail "the entry is not in the install manifest"
# The installed program is the built one and runs (no window: it fails
# cleanly with its own message).
cmp -s "$build/kestrova" "$prefix/bin/kestrova" || fail "bin/kestrova differs from the build"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$prefix" "$prefix/bin/kestrova" --toggle 2>&1) && fail "--toggle with nothing running succeeded"
grep -q "Could not toggle the launcher" <<<"$out" || fail "unexpected --toggle output: $out"

cmake -DPREFIX="$prefix" -P "$src/cmake/uninstall.cmake" >/dev/null
for f in bin/kestrova share/applications/kestrova.desktop share/icons/hicolor/scalable/apps/kestrova.svg; do
  [ ! -e "$prefix/$f" ] || fail "$f is still there after uninstalling"
done
[ "$(cat "$prefix/share/applications/other.desktop")" = keep ] || fail "uninstalling touched another file"
echo "install test passed"
