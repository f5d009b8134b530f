#!/usr/bin/env bash
# The installer under Wine, on an Xvfb and in a Wine prefix of the test's own: a silent install
# (/S) puts the program, Qt's DLLs and plugins, MinGW's runtime and the licence into
# "C:\Program Files\MidiTronkel", a Start-menu entry and the uninstall entry in place; the
# installed program starts on its own (no build folder on its path) and shows its window; a
# silent uninstall removes all of it.
# Usage: installer_test.sh INSTALLER.exe WINDOW_PROBE.exe [PICTURE.png]
set -euo pipefail
installer="$1"
probe_exe="$2"
picture="${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'wine_x11_stop; rm -rf "$work"' EXIT
source "$here/wine_x11.sh"
wine_x11_start
unset WINEPATH

folder="$WINEPREFIX/drive_c/Program Files/MidiTronkel"
entry="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/MidiTronkel.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MidiTronkel'

wine "$installer" /S || wine_x11_fail "the silent install failed"
for file in miditronkel.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
    LICENSE.txt Uninstall.exe; do
    [[ -f "$folder/$file" ]] || wine_x11_fail "not installed: $file"
done
[[ -f $entry ]] || wine_x11_fail "no Start-menu entry"
wine reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 ||
    wine_x11_fail "no uninstall entry"

wine 'C:\Program Files\MidiTronkel\miditronkel.exe' >"$work/program.log" 2>&1 &
program=$!
probe wait "Midi Tronkel" >/dev/null || wine_x11_fail "the installed program showed no message"
probe close "Midi Tronkel" || true
rect="$(probe wait MidiTronkel)" || wine_x11_fail "the installed program showed no window"
read -r left top right bottom <<<"${rect:-0 0 0 0}"
if ((right > left)); then
    wine_x11_picture "$work/installed.png" "$left" "$top" "$right" "$bottom"
    if [[ -n $picture ]]; then
        convert "$work/installed.png" -crop "$((right - left))x$((bottom - top))+$left+$top" \
            +repage "$picture"
    fi
fi
probe close MidiTronkel || true
wine_x11_wait_for_end "$program" || wine_x11_fail "the installed program did not end"

# The uninstaller copies itself away and returns at once; its work is done when the folder goes.
wine 'C:\Program Files\MidiTronkel\Uninstall.exe' /S || wine_x11_fail "the silent uninstall failed"
tries=0
while [[ -e $folder ]] && ((tries++ < 300)); do
    sleep 0.2
done
[[ ! -e $folder ]] || wine_x11_fail "left after the uninstall: $(cd "$folder" && find . | head)"
[[ ! -e $entry ]] || wine_x11_fail "the Start-menu entry is left after the uninstall"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then
    wine_x11_fail "the uninstall entry is left after the uninstall"
fi

if ((wine_x11_failures > 0)); then
    echo "the installed program said:" >&2
    cat "$work/program.log" >&2
    exit 1
fi
echo "installer: $(du -h "$installer" | cut -f1), silent install, Start-menu entry, the installed program's window, silent uninstall"
