#!/usr/bin/env bash
# `cmake --install` of the build tree into a temporary DESTDIR: every file in its place below the
# configured prefix and nothing else; the desktop entry and metainfo validate.
# Usage: install_test.sh BUILD_DIR PREFIX DESKTOP_ID WINDOW_CLASS
set -euo pipefail
build="$1" prefix="$2" id="$3" class="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/x11.sh"
source "$here/installed.sh"

DESTDIR="$work/root" cmake --install "$build" >"$work/install.log" ||
    { cat "$work/install.log" >&2; exit 1; }
installed_check_tree "$work/root" "$prefix" "$id" "$class"

if ((x11_failures > 0)); then
    exit 1
fi
echo "installed into DESTDIR below $prefix: $(installed_expected_files "$id" | wc -l) files, valid"
