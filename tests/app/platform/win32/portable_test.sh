#!/usr/bin/env bash
# The portable zip under Wine, on an Xvfb and in a Wine prefix of the test's own: it holds the
# folder the installer lays out (the program, Qt's DLLs and plugins, MinGW's runtime, the licence)
# and a read-me, and no uninstaller. Unpacked into a folder whose path has spaces and letters
# beyond ASCII, the program starts from there with nothing installed (no DLLs on its path, no
# Program Files folder, no uninstall entry), shows its window at the position stored in the
# user's registry, where the installed program keeps it, and writes its new position there when
# its window closes.
# Usage: portable_test.sh ZIP WINDOW_PROBE.exe
set -euo pipefail
zip="$1"
probe_exe="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'wine_x11_stop; rm -rf "$work"' EXIT
source "$here/wine_x11.sh"
# Wine reads the command line and file names in the locale's character set.
export LC_ALL=C.UTF-8
wine_x11_start
unset WINEPATH

files=(miditronkel.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll
    styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll
    LICENSE.txt README.txt)
((synth)) && files+=("${synth_files[@]}")
listing="$(unzip -Z1 "$zip")"
for file in "${files[@]}"; do
    grep -qxF "MidiTronkel/$file" <<<"$listing" || wine_x11_fail "not in the zip: MidiTronkel/$file"
done
if grep -qv '^MidiTronkel/' <<<"$listing"; then
    wine_x11_fail "the zip has more than its one folder: $(grep -v '^MidiTronkel/' <<<"$listing" | head -n3)"
fi
grep -qi 'uninstall' <<<"$listing" && wine_x11_fail "the zip holds an uninstaller"
grep -q $'\r$' <(unzip -p "$zip" MidiTronkel/README.txt) ||
    wine_x11_fail "the read-me does not have Windows' line ends"

place='Mes programmes/Tronkel Ærø ü'
mkdir -p "$WINEPREFIX/drive_c/$place"
unzip -q "$zip" -d "$WINEPREFIX/drive_c/$place"
program_exe="C:\\${place//\//\\}\\MidiTronkel\\miditronkel.exe"

key='HKCU\Software\Ferrowick\MidiTronkel\1.0\Settings'
wine reg add "$key" /v FormLeft /t REG_DWORD /d 150 /f >/dev/null
wine reg add "$key" /v FormTop /t REG_DWORD /d 120 /f >/dev/null
wine "$program_exe" >"$work/program.log" 2>&1 &
program=$!
wine_x11_started
rect="$(probe wait MidiTronkel)" || wine_x11_fail "the unpacked program showed no window"
read -r left top right bottom <<<"${rect:-0 0 0 0}"
[[ "$left $top" == "150 120" ]] || wine_x11_fail "the window is at $left $top, not at 150 120"
if ((right > left)); then
    wine_x11_picture "$work/window.png" "$left" "$top" "$right" "$bottom"
fi
probe move MidiTronkel 270 190 || wine_x11_fail "could not move the window"
probe close MidiTronkel || wine_x11_fail "could not close the window"
wine_x11_wait_for_end "$program" || wine_x11_fail "the unpacked program did not end"
stored="$(wine_x11_dword "$key" FormLeft) $(wine_x11_dword "$key" FormTop)"
[[ $stored == "270 190" ]] || wine_x11_fail "stored position after the close: $stored"

[[ ! -e "$WINEPREFIX/drive_c/Program Files/MidiTronkel" ]] ||
    wine_x11_fail "something was installed into Program Files"
if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MidiTronkel' \
    >/dev/null 2>&1; then
    wine_x11_fail "an uninstall entry appeared"
fi

if ((wine_x11_failures > 0)); then
    echo "the unpacked program said:" >&2
    cat "$work/program.log" >&2
    exit 1
fi
echo "portable zip: $(du -h "$zip" | cut -f1), unpacked into \"C:\\${place//\//\\}\", started, window at the stored position, its new position kept"
