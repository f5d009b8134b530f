#!/usr/bin/env bash
# The Windows program in an Ableton Link session under Wine: in process (windows_program_tests), it
# turns "Ableton Link" on and sees LinkHut, a real Link peer, as "Link: 1 peer". Link only ever in
# network namespaces of the test's own (tests/e2e/in_two_networks.sh): the program, with its Xvfb
# and throw-away Wine prefix, in one; LinkHut, on a JACK dummy server of its own (it needs one), in
# the other; a veth pair between them and nothing else up.
# Usage: link_test.sh BUILD_FOLDER
set -euo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ -z ${MIDITRONKEL_PEER_NETWORK:-} ]]; then
    exec "$here/../../../e2e/in_two_networks.sh" "$0" "$@"
fi
work="$(mktemp -d)"
probe_exe="$build/tests/app/platform/win32/window_probe.exe"
run="$build/wine-run.sh"
jack=""
hut=""
finish() {
    wine_x11_stop
    exec 3>&- || true
    [[ -n $hut ]] && { kill "$hut" 2>/dev/null || true; wait "$hut" 2>/dev/null || true; }
    [[ -n $jack ]] && { kill "$jack" 2>/dev/null || true; wait "$jack" 2>/dev/null || true; }
    rm -rf "$work"
}
trap finish EXIT
source "$here/wine_x11.sh"

# LinkHut in the other namespace, its keys through a pipe: "a" turns Link on.
other=(nsenter --net="$MIDITRONKEL_PEER_NETWORK")
export JACK_DEFAULT_SERVER="miditronkel-wine-link-$$"
"${other[@]}" jackd -r -p 64 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 \
    >"$work/jackd.log" 2>&1 &
jack=$!
tries=0
until jack_lsp >/dev/null 2>&1; do
    if ((++tries > 200)) || ! kill -0 "$jack" 2>/dev/null; then
        echo "FAILED: no JACK server for LinkHut" >&2
        cat "$work/jackd.log" >&2
        exit 1
    fi
    sleep 0.05
done
mkfifo "$work/hut.in"
"${other[@]}" LinkHut <"$work/hut.in" >"$work/hut.log" 2>&1 &
hut=$!
exec 3>"$work/hut.in"
echo a >&3

wine_x11_start
echo "-- in process: the program sees LinkHut"
status=0
MIDITRONKEL_LINK_PEER=LinkHut WINEQT_QPA_PLATFORM=windows "$run" \
    "$build/tests/app/platform/win32/windows_program_tests.exe" \
    --gtest_filter=WindowsProgram.TurnsLinkOnAndSeesALinkHutPeer || status=$?
if ((status != 0)); then
    echo "FAILED: the Windows program in a Link session with LinkHut; LinkHut said last:" >&2
    tail -c 400 "$work/hut.log" >&2
    exit 1
fi
echo "Windows program: Ableton Link on, LinkHut seen as its peer"
