#!/usr/bin/env bash
# Builds the program for 64-bit Windows against Qt for Windows (made by tools/windows-qt.sh) in
# build/windows-qt, with its installer build/windows-qt/MidiTronkel-1.0-setup.exe and the portable
# zip beside it (MidiTronkel-1.0-windows-x64.zip), and tests all three under Wine
# (tests/app/platform/win32/), the program in a Link session with LinkHut too. About 3 minutes
# from a fresh build folder on 2 cores, and 2 minutes of tests.
# Usage: tools/windows-program.sh [--no-tests] [--pictures FOLDER]
#   --no-tests          only build the program, the installer and the zip
#   --pictures FOLDER   keep the window's pictures there: windows.png as built, windows-installed.png
#                       as installed
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tests=1
pictures=""
while (($#)); do
    case "$1" in
    --no-tests) tests=0; shift ;;
    --pictures) pictures="$(cd "$2" && pwd)"; shift 2 ;;
    *) echo "usage: $0 [--no-tests] [--pictures FOLDER]" >&2; exit 2 ;;
    esac
done
if ! qt="$("$root/tools/windows-qt.sh" --installed)"; then
    echo "No Qt for Windows yet: tools/windows-qt.sh --jobs \"\$(nproc)\" makes it (about 20 minutes on 2 cores)" >&2
    exit 1
fi

# The built-in synthesizer comes with the program where FluidSynth for Windows was built
# (tools/windows-fluidsynth.sh); the tests then expect it and its files.
export MIDITRONKEL_WINDOWS_SYNTH=0
if "$root/tools/windows-fluidsynth.sh" --installed >/dev/null; then
    MIDITRONKEL_WINDOWS_SYNTH=1
fi
build="$root/build/windows-qt"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DMIDITRONKEL_BENCH=OFF -DMIDITRONKEL_WERROR=ON >/dev/null
cmake --build "$build" --parallel 2 --target miditronkel
cmake --build "$build" --parallel 2 --target installer
if ((!tests)); then
    exit 0
fi
cmake --build "$build" --parallel 2 --target windows_program_tests window_probe shell_probe
tests_dir="$root/tests/app/platform/win32"
"$tests_dir/window_test.sh" "$build" ${pictures:+"$pictures/windows.png"}
"$tests_dir/installer_test.sh" "$build/MidiTronkel-1.0-setup.exe" \
    "$build/tests/app/platform/win32/window_probe.exe" \
    ${pictures:+"$pictures/windows-installed.png"}
"$tests_dir/portable_test.sh" "$build/MidiTronkel-1.0-windows-x64.zip" \
    "$build/tests/app/platform/win32/window_probe.exe"
"$tests_dir/link_test.sh" "$build"
