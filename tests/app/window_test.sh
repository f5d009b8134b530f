#!/usr/bin/env bash
# The program as the X window system and a desktop see it, started as a user starts it, on an Xvfb
# of the test's own: the title, class and icon of its window; Qt's own command-line options and a
# Wayland session in the environment change nothing.
# Usage: window_test.sh PROGRAM WINDOW_CLASS
set -euo pipefail
x11_program="$1"
class="$2"
work="$(mktemp -d)"
trap 'x11_stop; rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/x11.sh"
x11_start

# Plain start: the title the window system gets, the class, the icon, the size.
x11_run_program --
window="$(x11_window "$class")"
title="$(x11_property "$window" _NET_WM_NAME)"
[[ $title == '"MidiTronkel"' ]] || x11_fail "_NET_WM_NAME is $title, not \"MidiTronkel\""
wmName="$(x11_property "$window" WM_NAME)"
[[ $wmName == '"MidiTronkel"' ]] || x11_fail "WM_NAME is $wmName, not \"MidiTronkel\""
wmClass="$(x11_property "$window" WM_CLASS)"
[[ $wmClass == "\"$(basename "$x11_program")\", \"$class\"" ]] ||
    x11_fail "WM_CLASS is $wmClass"
icons="$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u |
    tr '\n' ' ')"
for size in 16 32 48; do
    [[ $icons == *"Icon ($size x $size)"* ]] || x11_fail "no $size pixel window icon: $icons"
done
geometry="$(xwininfo -id "$window" | sed -n 's/^ *\(Width\|Height\|Map State\): //p' |
    tr '\n' ' ')"
[[ $geometry == "1000 260 IsViewable " ]] || x11_fail "window width, height, state: $geometry"
x11_picture "$window" "$work/plain.png"
x11_end_program

# Qt's options on the command line change nothing: not the platform (offscreen would show no
# window here), the title, the geometry, the layout direction or the style.
printf 'QWidget { background: red; }\n' >"$work/red.qss"
x11_run_program -- -platform offscreen -qwindowtitle Other -qwindowgeometry 300x100+5+5 \
    -reverse -stylesheet "$work/red.qss" -style fusion -name other
window="$(x11_window "$class")" || x11_fail "with Qt's options the window did not show on X11"
if [[ -n ${window-} ]]; then
    title="$(x11_property "$window" _NET_WM_NAME)"
    [[ $title == '"MidiTronkel"' ]] || x11_fail "with -qwindowtitle the title is $title"
    x11_picture "$window" "$work/options.png"
    differing="$(compare -metric AE "$work/plain.png" "$work/options.png" null: 2>&1 || true)"
    [[ $differing == 0 ]] ||
        x11_fail "with Qt's options $differing pixels differ from the plain start"
fi
x11_end_program

# In a Wayland session that also offers X11 (XWayland) the program takes X11, where it can keep
# its window's position; a platform the user chose stays chosen.
x11_run_program WAYLAND_DISPLAY=wayland-miditronkel-test XDG_SESSION_TYPE=wayland --
x11_window "$class" >/dev/null || x11_fail "in a Wayland session the window did not show on X11"
x11_end_program
x11_run_program WAYLAND_DISPLAY=wayland-miditronkel-test QT_QPA_PLATFORM=offscreen --
# The platform shows in the plugin the program loaded when it made its QApplication, before any
# window: the X11 one (libqxcb) is the only way onto this display.
platform="$(x11_platform_plugin)" || x11_fail "with QT_QPA_PLATFORM=offscreen the program did not start"
[[ ${platform-} == offscreen ]] ||
    x11_fail "QT_QPA_PLATFORM=offscreen was not kept: the program took ${platform:-no} platform"
x11_end_program

if ((x11_failures > 0)); then
    exit 1
fi
echo "window: title \"MidiTronkel\", class $class, icons ${icons% }, Qt's options ignored"
