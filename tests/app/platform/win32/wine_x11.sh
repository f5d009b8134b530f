# Shell functions for the Windows tests under Wine: an Xvfb and a throw-away Wine prefix of the
# test's own, the window probe, and bounded waits. Sourced; the caller sets `work` to a temporary
# folder, `probe_exe` to window_probe.exe, and calls wine_x11_stop at its end.
# MIDITRONKEL_WINDOWS_SYNTH=1 (tools/windows-program.sh sets it when FluidSynth for Windows was
# built): the program has its built-in synthesizer, with the files that go with it.
synth="${MIDITRONKEL_WINDOWS_SYNTH:-0}"
# What goes with the synthesizer into the program's folder.
synth_files=(libfluidsynth-3.dll libglib-2.0-0.dll libintl-8.dll TimGM6mb.sf2
    licences/fluidsynth.txt licences/glib2.0.txt licences/timgm6mb-soundfont.txt)

wine_x11_fail() {
    echo "FAILED: $*" >&2
    wine_x11_failures=$((wine_x11_failures + 1))
}
wine_x11_failures=0

# Starts Xvfb on a free display and a fresh Wine prefix on it, without Wine's .NET and browser
# engine (never used) and its sound drivers (no sound card); Wine lists no MIDI outputs then.
wine_x11_start() {
    local numberFile="$work/display" tries=0
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$numberFile" 2>"$work/xvfb.log" &
    wine_x11_server=$!
    until [[ -s $numberFile ]]; do
        if ((++tries > 300)) || ! kill -0 "$wine_x11_server" 2>/dev/null; then
            echo "Xvfb did not start:" >&2
            cat "$work/xvfb.log" >&2
            return 1
        fi
        sleep 0.05
    done
    export DISPLAY=":$(head -n1 "$numberFile")"
    export WINEPREFIX="$work/prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv=d"
    # One wineserver for every program of the test (started before the first, which would start
    # one of its own); it ends 30 s after the last.
    mkdir -p "$WINEPREFIX"
    wineserver -p30
    wineboot -i >/dev/null 2>&1
}

wine_x11_stop() {
    if [[ -n ${WINEPREFIX-} && -d ${WINEPREFIX} ]]; then
        wineserver -k 2>/dev/null || true
    fi
    if [[ -n ${wine_x11_server-} ]]; then
        kill "$wine_x11_server" 2>/dev/null || true
        wait "$wine_x11_server" 2>/dev/null || true
        wine_x11_server=""
    fi
}

# The window probe (a static program, which needs no DLLs): wait|gone|move|close|end-session.
probe() {
    local status=0
    wine "$probe_exe" "$@" >"$work/probe.out" || status=$?
    tr -d '\r' <"$work/probe.out"
    return "$status"
}

# The program's start as a user sees it, its main window shown. Without a MIDI output (Wine
# lists none, and the built-in synthesizer is there only with its soundfont beside the program)
# it says so first in a box captioned "Midi Tronkel", closed here as a user would; with the
# synthesizer there is no such box.
wine_x11_started() {
    if ((synth)); then
        probe wait MidiTronkel >/dev/null || wine_x11_fail "no window titled \"MidiTronkel\""
        probe absent "Midi Tronkel" ||
            wine_x11_fail "a message at the start, although the built-in synthesizer is there"
    else
        probe wait "Midi Tronkel" >/dev/null || wine_x11_fail "no \"no devices\" message"
        probe close "Midi Tronkel" || true
    fi
}

# Waits until the process has ended (at most a minute); fails otherwise.
wine_x11_wait_for_end() { # pid
    local tries=0
    while kill -0 "$1" 2>/dev/null; do
        if ((++tries > 600)); then
            return 1
        fi
        sleep 0.1
    done
    wait "$1" 2>/dev/null || true
}

# A REG_DWORD as a number, or nothing when it is missing.
wine_x11_dword() { # key value
    local hex
    hex="$(wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        awk -v name="$2" '$1 == name && $2 == "REG_DWORD" { print $3 }')"
    if [[ -n $hex ]]; then
        echo $((hex))
    fi
}

# Takes a picture of the whole screen and checks that the window's part is a drawn window (many
# colours), not a blank or black rectangle. The window is mapped before Qt has painted it, so a
# blank picture is taken again until the window is drawn or ten seconds have passed.
wine_x11_picture() { # file left top right bottom
    local colours tries=0
    while :; do
        import -window root "$1"
        colours="$(convert "$1" -crop "$(($4 - $2))x$(($5 - $3))+$2+$3" -format %k info:)"
        if ((colours >= 64)); then
            return 0
        fi
        if ((++tries > 100)); then
            break
        fi
        sleep 0.1
    done
    wine_x11_fail "the window's picture has only $colours colours: not drawn?"
}
