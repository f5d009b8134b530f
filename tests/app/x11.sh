# Shell functions for the tests that look at the program as the X window system sees it: an Xvfb
# of the test's own, the program started on it with a fresh configuration folder, its window
# found by class. Sourced; the caller sets `work` to a temporary folder it removes.

x11_fail() {
    echo "FAILED: $*" >&2
    x11_failures=$((x11_failures + 1))
}
x11_failures=0

# Starts Xvfb on a free display and exports DISPLAY.
x11_start() {
    local numberFile="$work/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$numberFile" 2>"$work/xvfb.log" &
    x11_server=$!
    local tries=0
    until [[ -s $numberFile ]]; do
        if ((++tries > 300)) || ! kill -0 "$x11_server" 2>/dev/null; then
            echo "Xvfb did not start:" >&2
            cat "$work/xvfb.log" >&2
            return 1
        fi
        sleep 0.05
    done
    export DISPLAY=":$(head -n1 "$numberFile")"
}

x11_stop() {
    if [[ -n ${x11_server-} ]]; then
        kill "$x11_server" 2>/dev/null || true
        wait "$x11_server" 2>/dev/null || true
        x11_server=""
    fi
}

# Starts the program (x11_program) with the given arguments and environment settings
# (NAME=value before a `--`), a configuration folder of its own and no JACK server reached.
# Sets x11_pid.
x11_run_program() { # [NAME=value...] -- [arguments...]
    local -a settings=()
    while (($# > 0)) && [[ $1 != -- ]]; do
        settings+=("$1")
        shift
    done
    shift
    local config runtime
    config="$(mktemp -d "$work/config.XXXXXX")"
    runtime="$(mktemp -d "$work/runtime.XXXXXX")"
    chmod 700 "$runtime"
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE \
        XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$runtime" \
        JACK_DEFAULT_SERVER=miditronkel-no-such-server JACK_NO_START_SERVER=1 \
        "${settings[@]}" "$x11_program" "$@" >"$work/program.log" 2>&1 &
    x11_pid=$!
}

# Waits for the program's visible window of the given class; prints its id.
x11_window() { # class
    local tries=0 found=""
    while ((tries++ < 300)); do
        found="$(xdotool search --onlyvisible --class "^$1\$" 2>/dev/null | head -n1 || true)"
        if [[ -n $found ]]; then
            echo "$found"
            return 0
        fi
        if ! kill -0 "$x11_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "no visible window of class $1; the program said:" >&2
    cat "$work/program.log" >&2
    return 1
}

# Waits until the program handles SIGTERM: its start-up is under way.
x11_wait_until_started() {
    local tries=0 caught=0
    while ((tries++ < 300)) && kill -0 "$x11_pid" 2>/dev/null; do
        caught="$(sed -n 's/^SigCgt:\s*//p' "/proc/$x11_pid/status" 2>/dev/null || echo 0)"
        if (((0x${caught:-0} >> 14) & 1)); then
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# Waits until the program has loaded its Qt platform plugin; prints the platform's name (xcb,
# offscreen, ...). Fails when the program ended first.
x11_platform_plugin() {
    local tries=0 plugin=""
    while ((tries++ < 300)) && kill -0 "$x11_pid" 2>/dev/null; do
        plugin="$(grep -o '/platforms/libq[a-z]*\.so' "/proc/$x11_pid/maps" 2>/dev/null |
            head -n1 || true)"
        if [[ -n $plugin ]]; then
            plugin="${plugin#/platforms/libq}"
            echo "${plugin%.so}"
            return 0
        fi
        sleep 0.05
    done
    echo "the program ended before it loaded a platform plugin; it said:" >&2
    cat "$work/program.log" >&2
    return 1
}

# Ends the program with a terminating signal, as a desktop does at logout; it must end in order.
x11_end_program() {
    x11_wait_until_started || true
    kill -TERM "$x11_pid" 2>/dev/null || true
    local status=0
    wait "$x11_pid" || status=$?
    if ((status != 0)); then
        x11_fail "the program ended with status $status on SIGTERM"
        cat "$work/program.log" >&2
    fi
}

# Saves a picture of the window once it has finished painting: two pictures in a row alike.
x11_picture() { # window file
    local tries=0
    import -window "$1" "$2.previous.png"
    while ((tries++ < 50)); do
        sleep 0.2
        import -window "$1" "$2"
        if [[ "$(compare -metric AE "$2.previous.png" "$2" null: 2>&1 || true)" == 0 ]]; then
            return 0
        fi
        mv "$2" "$2.previous.png"
    done
    echo "the window kept changing" >&2
    return 1
}

# The value of a window property as xprop prints it after the '='.
x11_property() { # window name
    xprop -id "$1" -notype "$2" | sed -n "s/^$2 = //p"
}
