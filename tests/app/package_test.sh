#!/usr/bin/env bash
# The Debian package, never installed here: its dependencies, its files (unpacked with dpkg-deb
# into a temporary folder) the same as `cmake --install` gives below /usr, and the unpacked
# program starts on an Xvfb and shows its window.
# Usage: package_test.sh PACKAGE_BUILD_DIR DESKTOP_ID WINDOW_CLASS
set -euo pipefail
build="$1" id="$2" class="$3"
work="$(mktemp -d)"
trap 'x11_stop; rm -rf "$work"' EXIT
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/x11.sh"
source "$here/installed.sh"

packages=("$build"/miditronkel_*.deb)
if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
    echo "FAILED: not one package in $build: ${packages[*]}" >&2
    exit 1
fi
package="${packages[0]}"

[[ $(dpkg-deb -f "$package" Package) == miditronkel ]] || x11_fail "the package is not miditronkel"
depends="$(dpkg-deb -f "$package" Depends)"
# The soundfont, and what dpkg-shlibdeps finds the program linked with.
names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')"
for dependency in timgm6mb-soundfont libc6 libqt6widgets6 libqt6gui6 libfluidsynth3 librtmidi6 \
    libjack-jackd2-0; do
    grep -qxF "$dependency" <<<"$names" ||
        x11_fail "the package does not depend on $dependency: $depends"
done

dpkg-deb -x "$package" "$work/root"
installed_check_tree "$work/root" /usr "$id" "$class"

x11_start
x11_program="$work/root/usr/bin/miditronkel"
x11_run_program --
window="$(x11_window "$class")"
title="$(x11_property "$window" _NET_WM_NAME)"
[[ $title == '"MidiTronkel"' ]] || x11_fail "the packaged program's title is $title"
x11_end_program

if ((x11_failures > 0)); then
    exit 1
fi
echo "$(basename "$package"): Depends: $depends; files as installed; the program shows its window"
