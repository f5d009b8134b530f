#!/usr/bin/env bash
# The installer under Wine, on an Xvfb and in a Wine prefix of the test's own: a silent install
# (/S) puts the program, Qt's DLLs and plugins, MinGW's runtime and the licence into the folder, a
# Start-menu entry and the uninstall entry in place. Installing again replaces what is there: once
# into another folder (the first one is gone), once into the same folder; after each there is one
# program, one Start-menu entry and one entry in the list of programs. The installed program
# starts on its own (no build folder on its path) and shows its window; a silent uninstall then
# removes all of it and nothing of the user's settings.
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

drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/MidiTronkel"
other_folder="$drive/Older Place/MidiTronkel"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MidiTronkel'
settings_key='HKCU\Software\Ferrowick\MidiTronkel\1.0\Settings'

# The user's settings from an earlier run, which no installer or uninstaller is to touch.
wine reg add "$settings_key" /v FormLeft /t REG_DWORD /d 140 /f >/dev/null
wine reg add "$settings_key" /v FormTop /t REG_DWORD /d 100 /f >/dev/null

# Everything of the program in the prefix: files and folders by name, and the list of programs in
# both registry views.
start_menu_entries() { find "$drive" -iname '*miditronkel*.lnk' | sort; }
program_entries() {
    local view
    for view in 'HKLM\Software' 'HKLM\Software\Wow6432Node'; do
        wine reg query "$view\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null |
            tr -d '\r' | awk '$1 == "DisplayName" && $3 == "MidiTronkel"'
    done
}
install_location() {
    wine reg query "$uninstall_key" /v InstallLocation 2>/dev/null | tr -d '\r' |
        awk '$1 == "InstallLocation" { sub(/^.*REG_SZ[ \t]+/, ""); print }'
}

# Installs silently (into FOLDER where given: /D= comes last, unquoted) and checks that one
# complete program is installed there, with one Start-menu entry and one entry in the list.
install() { # what [WINDOWS_FOLDER]
    local what="$1" target="$folder" file
    if [[ -n ${2-} ]]; then
        # Wine would quote an argument with spaces, and the installer takes /D= only unquoted:
        # through the command interpreter, which passes the line on as it is.
        wine cmd /c "$(winepath -w "$installer") /S /D=$2" ||
            wine_x11_fail "$what: the silent install failed"
        target="$drive/$(sed 's/^C:\\//; s/\\/\//g' <<<"$2")"
    else
        wine "$installer" /S || wine_x11_fail "$what: the silent install failed"
    fi
    for file in miditronkel.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
        styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
        LICENSE.txt Uninstall.exe $( ((synth)) && echo "${synth_files[@]}"); do
        [[ -f "$target/$file" ]] || wine_x11_fail "$what: not installed: $file"
    done
    [[ "$(start_menu_entries | wc -l)" == 1 ]] ||
        wine_x11_fail "$what: Start-menu entries: $(start_menu_entries | tr '\n' ' ')"
    [[ "$(program_entries | wc -l)" == 1 ]] ||
        wine_x11_fail "$what: entries in the list of programs: $(program_entries | wc -l)"
}

install "the first install" 'C:\Older Place\MidiTronkel'
[[ "$(install_location)" == 'C:\Older Place\MidiTronkel' ]] ||
    wine_x11_fail "the first install's location: $(install_location)"
# A file of the user's own in the program's folder is not the uninstaller's to remove.
echo "my notes" >"$other_folder/notes.txt"

install "installed over it into another folder" 'C:\Program Files\MidiTronkel'
[[ "$(install_location)" == 'C:\Program Files\MidiTronkel' ]] ||
    wine_x11_fail "the location after the install into another folder: $(install_location)"
left="$(cd "$other_folder" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')"
[[ $left == "./notes.txt " ]] || wine_x11_fail "left in the first folder: $left"

install "installed over it into the same folder"
[[ "$(install_location)" == 'C:\Program Files\MidiTronkel' ]] ||
    wine_x11_fail "the location after the install into the same folder: $(install_location)"

wine 'C:\Program Files\MidiTronkel\miditronkel.exe' >"$work/program.log" 2>&1 &
program=$!
wine_x11_started
rect="$(probe wait MidiTronkel)" || wine_x11_fail "the installed program showed no window"
read -r left top right bottom <<<"${rect:-0 0 0 0}"
[[ "$left $top" == "140 100" ]] ||
    wine_x11_fail "the installed program's window is at $left $top, not where the user left it"
if ((right > left)); then
    wine_x11_picture "$work/installed.png" "$left" "$top" "$right" "$bottom"
    if [[ -n $picture ]]; then
        convert "$work/installed.png" -crop "$((right - left))x$((bottom - top))+$left+$top" \
            +repage "$picture"
    fi
fi
probe move MidiTronkel 250 170 || wine_x11_fail "could not move the installed program's window"
probe close MidiTronkel || true
wine_x11_wait_for_end "$program" || wine_x11_fail "the installed program did not end"

# The uninstaller copies itself away and returns at once; its work is done when the folder goes.
wine 'C:\Program Files\MidiTronkel\Uninstall.exe' /S || wine_x11_fail "the silent uninstall failed"
tries=0
while [[ -e $folder ]] && ((tries++ < 300)); do
    sleep 0.2
done
[[ ! -e $folder ]] || wine_x11_fail "left after the uninstall: $(cd "$folder" && find . | head)"
[[ -z "$(start_menu_entries)" ]] ||
    wine_x11_fail "Start-menu entries left after the uninstall: $(start_menu_entries)"
[[ -z "$(program_entries)" ]] || wine_x11_fail "the list of programs still has the program"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then
    wine_x11_fail "the uninstall entry is left after the uninstall"
fi
if wine reg query 'HKLM\Software\Ferrowick' >/dev/null 2>&1; then
    wine_x11_fail "the machine's registry keeps a key of the program's"
fi
# Nothing named after the program is left anywhere on the drive but the user's own file.
named="$(find "$drive" -iname '*miditronkel*' -not -path "$other_folder" | sort)"
[[ -z $named ]] || wine_x11_fail "left after the uninstall: $named"
stored="$(wine_x11_dword "$settings_key" FormLeft) $(wine_x11_dword "$settings_key" FormTop)"
[[ $stored == "250 170" ]] || wine_x11_fail "the user's settings after the uninstall: $stored"

if ((wine_x11_failures > 0)); then
    echo "the installed program said:" >&2
    cat "$work/program.log" >&2
    exit 1
fi
echo "installer: $(du -h "$installer" | cut -f1), silent install, installed over into another folder and into the same one (one program, one Start-menu entry, one entry in the list of programs), the installed program's window where the user left it, silent uninstall leaving nothing but the user's settings and files"
