#!/usr/bin/env bash
# The Windows program under Wine, on an Xvfb and in a Wine prefix of the test's own:
# - in process (windows_program_tests): Wine's MIDI outputs (none), registry and shell;
# - the built program as a user starts it: the window titled "MidiTronkel" (with the built-in
#   synthesizer listed and no message; without it the "no devices" message first) at the
#   position stored in HKEY_CURRENT_USER, drawn; moved and closed, it writes
#   its new position there; asked whether the session may end, it says yes and keeps its position.
# Usage: window_test.sh BUILD_FOLDER [PICTURE.png]   (PICTURE: where to keep the window's picture)
set -euo pipefail
build="$1"
picture="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
probe_exe="$build/tests/app/platform/win32/window_probe.exe"
run="$build/wine-run.sh"
trap 'wine_x11_stop; rm -rf "$work"' EXIT
source "$here/wine_x11.sh"
wine_x11_start

echo "-- in process: windows_program_tests"
# All but the Link session's test, which link_test.sh runs where Link may send.
WINEQT_QPA_PLATFORM=windows "$run" "$build/tests/app/platform/win32/windows_program_tests.exe" \
    --gtest_filter=-WindowsProgram.TurnsLinkOnAndSeesALinkHutPeer ||
    wine_x11_fail "windows_program_tests"

key='HKCU\Software\Ferrowick\MidiTronkel\1.0\Settings'
start_program() {
    WINEQT_QPA_PLATFORM=windows "$run" "$build/app/miditronkel.exe" >>"$work/program.log" 2>&1 &
    program=$!
    wine_x11_started
}

if ((synth)) && [[ ! -f "$build/app/TimGM6mb.sf2" ]]; then
    wine_x11_fail "no soundfont beside the built program"
fi
echo "-- the program: stored position, title, picture, the position kept on close"
wine reg add "$key" /v FormLeft /t REG_DWORD /d 140 /f >/dev/null
wine reg add "$key" /v FormTop /t REG_DWORD /d 100 /f >/dev/null
start_program
rect="$(probe wait MidiTronkel)" || wine_x11_fail "no window titled \"MidiTronkel\""
read -r left top right bottom <<<"${rect:-0 0 0 0}"
[[ "$left $top" == "140 100" ]] || wine_x11_fail "the window is at $left $top, not at 140 100"
[[ "$((right - left)) $((bottom - top))" == "1000 260" ]] ||
    wine_x11_fail "the window is $((right - left)) x $((bottom - top)), not 1000 x 260"
wine_x11_picture "$work/window.png" "$left" "$top" "$right" "$bottom"
if [[ -n $picture ]]; then
    convert "$work/window.png" -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
        "$picture"
fi
probe move MidiTronkel 260 180 || wine_x11_fail "could not move the window"
probe close MidiTronkel || wine_x11_fail "could not close the window"
wine_x11_wait_for_end "$program" || wine_x11_fail "the program did not end after its window closed"
stored="$(wine_x11_dword "$key" FormLeft) $(wine_x11_dword "$key" FormTop)"
[[ $stored == "260 180" ]] || wine_x11_fail "stored position after the close: $stored"

echo "-- the program: the session ending"
start_program
probe wait MidiTronkel >/dev/null || wine_x11_fail "no window titled \"MidiTronkel\""
probe move MidiTronkel 330 210 || wine_x11_fail "could not move the window"
probe end-session MidiTronkel >/dev/null || wine_x11_fail "the program held the session back"
wine_x11_wait_for_end "$program" || wine_x11_fail "the program did not end with the session"
stored="$(wine_x11_dword "$key" FormLeft) $(wine_x11_dword "$key" FormTop)"
[[ $stored == "330 210" ]] || wine_x11_fail "stored position after the session's end: $stored"

if ((wine_x11_failures > 0)); then
    echo "the program said:" >&2
    cat "$work/program.log" >&2
    exit 1
fi
echo "Windows window: title, stored position, picture and the position kept at close and logoff"
