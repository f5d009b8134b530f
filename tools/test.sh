#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and with the address and
# undefined-behaviour sanitizers, and runs every test through ctest; then builds the Qt-free core
# for Windows with MinGW and runs its tests under Wine; last the whole program for Windows and its
# installer under Wine, building Qt for Windows first when the cache has none. Exits non-zero on
# any failure. Each part's time is printed after it and all of them at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The CPU time of the programs run so far (user and system, whole seconds) into cpu_now: beside
# the wall time it tells how long a part takes on a machine with fewer cores. `times` counts this
# shell's own children only where it runs itself, not in a pipe or a $( ).
times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT
cpu_now=0
read_cpu() {
    times >"$times_file"
    cpu_now="$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
                              printf "%d", t }' "$times_file")"
}
span() { # label, wall seconds, CPU seconds
    printf '%-15s %3d min %2d s  (CPU %3d min %2d s)' "$1" $(($2 / 60)) $(($2 % 60)) $(($3 / 60)) $(($3 % 60))
}
times=()
part_start=$SECONDS
part_cpu=0
part_done() { # name of the part that just ended
    read_cpu
    local line
    line="$(span "$1" $((SECONDS - part_start)) $((cpu_now - part_cpu)))"
    times+=("$line")
    echo "== $line"
    part_start=$SECONDS
    part_cpu=$cpu_now
}

"$root/tools/deps.sh"
part_done packages

echo "== install, run and Windows apt steps against stand-ins (apt-get, dpkg-query, sudo; cmake, the program)"
"$root/tests/tools/deps_test.sh"
"$root/tests/tools/run_test.sh"
"$root/tests/tools/windows_apt_test.sh"

echo "== links and pictures of the README and docs/"
"$root/tests/tools/doc_links_test.sh"

echo "== format check"
"$root/tools/format.sh" --check
part_done "script tests"

echo "== core layers build without Qt"
cmake -S "$root" -B "$root/build/core" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DMIDITRONKEL_UI=OFF -DMIDITRONKEL_TESTS=OFF -DMIDITRONKEL_WERROR=ON >/dev/null
cmake --build "$root/build/core"

echo "== test build (sanitizers, warnings as errors)"
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DMIDITRONKEL_SANITIZE=ON -DMIDITRONKEL_WERROR=ON >/dev/null
cmake --build "$root/build/test"
part_done builds

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Here a test that cannot run (no JACK server, a tool or file missing) fails with its reason
# instead of being skipped (tests/support/RequireAll.h), also under Wine below.
export MIDITRONKEL_REQUIRE_ALL=1

# ctest counts a skipped test as passed; here it is a failure, whatever skipped it.
ctest_all_run() { # build folder, ctest arguments...
    local folder="$1" log
    shift
    log="$(mktemp)"
    local status=0
    (cd "$folder" && ctest --output-on-failure --timeout 300 "$@") | tee "$log" || status=$?
    if grep -q "The following tests did not run" "$log"; then
        echo "tools/test.sh: the tests listed above did not run, which counts as a failure" >&2
        status=1
    fi
    rm -f "$log"
    return "$status"
}
ctest_all_run "$root/build/test" "$@"
part_done "Linux tests"

echo "== FluidSynth for Windows from Debian's sources (built once into the cache)"
"$root/tools/windows-fluidsynth.sh" --jobs "$(nproc)"
part_done "FluidSynth for Windows"

echo "== Windows build of the core (MinGW, warnings as errors) and its tests under Wine"
# No build type: no optimisation and no debug information, which would only make the statically
# linked test programs slower to link.
cmake -S "$root" -B "$root/build/windows" -G Ninja -DCMAKE_BUILD_TYPE= \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DMIDITRONKEL_UI=OFF -DMIDITRONKEL_BENCH=OFF -DMIDITRONKEL_WERROR=ON >/dev/null
cmake --build "$root/build/windows"

# A prefix of the run's own, so that no test sees or changes a user's Wine setup, without
# Wine's .NET and browser engine (never used) and its sound drivers (no sound card).
export WINEPREFIX="$(mktemp -d)"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv=d"
trap 'wineserver -k || true; rm -rf "$WINEPREFIX" "$times_file"' EXIT
# A wineserver started by a test would hold ctest's output pipes open, and ctest would wait for
# it after the last test: one started here serves every test and ends 30 s after the last.
wineserver -p30
wine cmd /c exit >/dev/null 2>&1
# Whatever asks this prefix for the browser gets the tests' probe program, never a real browser.
probe="$(winepath -w "$root/build/windows/tests/system/shell_probe.exe")"
wine reg add 'HKCR\http\shell\open\command' /ve /d "\"$probe\" \"%1\"" /f >/dev/null
ctest_all_run "$root/build/windows" -j2 "$@"
part_done "Windows core"

if ! "$root/tools/windows-qt.sh" --installed >/dev/null; then
    echo "== Qt for Windows, once into the cache (a few minutes on many cores, about 20 on 2)"
    "$root/tools/windows-qt.sh" --jobs "$(nproc)"
fi
part_done "Qt for Windows"

echo "== the Windows program and its installer under Wine"
"$root/tools/windows-program.sh"
part_done "Windows program"

echo "== every part took:"
printf '   %s\n' "${times[@]}"
read_cpu
echo "   $(span all "$SECONDS" "$cpu_now")"
