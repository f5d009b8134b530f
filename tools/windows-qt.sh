#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows (Core, Gui, Widgets and Test) from Debian's own qtbase source
# with Debian's MinGW-w64 compilers and the host's Qt tools, and installs it into
#     ${XDG_CACHE_HOME:-$HOME/.cache}/miditronkel/qt-6.4.2-mingw64
# Debian packages no Qt for Windows; the source is the one its Linux Qt is built from, so the
# Windows program is built against the same Qt version as the Linux one.
#
# About 1060 build steps, some 34 minutes of CPU: 4 minutes with 14 jobs, about 20 minutes on 2
# quiet cores, longer beside other builds; 80 MB installed. The source and the build folder beside
# it take about 2 GB and are kept, so that a run that was stopped continues where it was. An
# installed Qt of the right version and configuration is left alone. Run it at low priority beside
# other work:
#     nice -n 19 ionice -c3 tools/windows-qt.sh --jobs "$(nproc)"
# Runs as root or as any user (it writes only below the cache folder; apt-get runs unprivileged
# on lists of its own there).
# Options: --jobs N (default 2), --remove-build (delete the source and build folders afterwards),
# --installed (build nothing: print the folder and succeed when Qt is installed there, else fail).
set -euo pipefail

qt_version=6.4.2
jobs=2
remove_build=0
only_ask=0
while (($#)); do
    case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --remove-build) remove_build=1; shift ;;
    --installed) only_ask=1; shift ;;
    *) echo "usage: $0 [--jobs N] [--remove-build] [--installed]" >&2; exit 2 ;;
    esac
done

cache="${XDG_CACHE_HOME:-$HOME/.cache}/miditronkel"
prefix="$cache/qt-$qt_version-mingw64"
work="$cache/qt-$qt_version-mingw64-build"
stamp="$prefix/miditronkel-qt.stamp"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
start=$SECONDS
# shellcheck source=tools/windows-apt.sh
source "$here/windows-apt.sh"

step() { echo "== windows-qt [$(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s] $*"; }

# Everything that decides what gets built; a change here makes the stamp stale and the next run
# configures and builds again (in the same build folder, so only what changed is rebuilt).
configure_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DFEATURE_opengl=OFF
    -DINPUT_opengl=no
    -DFEATURE_dbus=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_network=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_icu=OFF
    -DFEATURE_glib=OFF
    -DFEATURE_vulkan=OFF
    -DFEATURE_jpeg=OFF
    # Debian's source drops the tablet library the Windows tablet events need.
    -DFEATURE_tabletevent=OFF
    # Without Direct2D the Windows platform plugin does not link: it checks only for DirectWrite 3
    # before it uses the DirectWrite font database, which is built with Direct2D.
    -DFEATURE_direct2d=ON
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_doubleconversion=OFF
)
wanted_stamp="qtbase $qt_version x86_64-w64-mingw32-posix $(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-16)"

if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted_stamp" ]]; then
    if ((only_ask)); then
        echo "$prefix"
    else
        echo "Qt $qt_version for Windows is already installed in $prefix"
    fi
    exit 0
elif ((only_ask)); then
    exit 1
fi

for tool in x86_64-w64-mingw32-g++-posix cmake ninja apt-get dpkg-source; do
    command -v "$tool" >/dev/null || { echo "windows-qt: $tool is missing (tools/deps.sh installs it)" >&2; exit 1; }
done
if ! grep -qs "PACKAGE_VERSION \"$qt_version\"" /usr/lib/x86_64-linux-gnu/cmake/Qt6/Qt6ConfigVersion*.cmake; then
    echo "windows-qt: the host's Qt tools must be Qt $qt_version (package qt6-base-dev)" >&2
    exit 1
fi
mkdir -p "$work"

# --- The source, through an apt configuration of our own in the work folder (tools/windows-apt.sh).
src_done="$work/source.done"
if [[ ! -f "$src_done" ]]; then
    step "fetching the qtbase source (apt-get source qt6-base)"
    rm -rf "$work/src"
    mkdir -p "$work/src"
    windows_apt_lists windows-qt "$work/apt"
    (cd "$work/src" && apt-get "${apt_options[@]}" -qq source --download-only "qt6-base")
    dsc="$(ls "$work/src"/qt6-base_"$qt_version"*.dsc 2>/dev/null | head -n1 || true)"
    if [[ -z "$dsc" ]]; then
        echo "windows-qt: the Debian source is not qt6-base $qt_version: $(ls "$work/src")" >&2
        exit 1
    fi
    step "unpacking $(basename "$dsc") and applying Debian's patches"
    # dpkg-source applies the patches of debian/patches/series to the upstream tarball.
    (cd "$work/src" && dpkg-source -x "$(basename "$dsc")" qtbase >/dev/null)
    touch "$src_done"
fi

# --- The toolchain: Debian's MinGW-w64 with the posix thread model (std::thread, std::mutex).
# It lives beside the installed Qt, because Qt's own qt.toolchain.cmake, which programs use to
# build against this Qt, loads it from where it was at configure time.
toolchain="$prefix/mingw-w64-x86_64-posix.cmake"
mkdir -p "$prefix"
cat >"$toolchain" <<'EOF'
# Debian's MinGW-w64 for 64-bit Windows, posix thread model; loaded by this Qt's qt.toolchain.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

build="$work/build"
if [[ ! -f "$build/build.ninja" || ! -f "$build/configure.stamp" ||
    "$(cat "$build/configure.stamp")" != "$wanted_stamp" ]]; then
    step "configuring (about a minute)"
    cmake -S "$work/src/qtbase" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        "${configure_options[@]}" >"$work/configure.log" 2>&1 || {
        tail -n 40 "$work/configure.log" >&2
        echo "windows-qt: configure failed; the whole log: $work/configure.log" >&2
        exit 1
    }
    echo "$wanted_stamp" >"$build/configure.stamp"
fi

total="$(ninja -C "$build" -n 2>/dev/null | grep -c '^\[' || true)"
step "building: $total steps left with $jobs jobs (all of them: 4 minutes with 14 jobs, about 20 on 2 quiet cores)"
# ninja prints one line per step as [done/total]; only every 25th and the last are shown.
NINJA_STATUS="[%f/%t %e s] " ninja -C "$build" -j "$jobs" |
    awk '/^\[/ { n++; if (n % 25 == 0) { print; fflush() } last = $0; next } { print; fflush() } END { if (last != "") print last }'

step "installing into $prefix"
cmake --install "$build" >"$work/install.log"
echo "$wanted_stamp" >"$stamp"
step "done: $(du -sh "$prefix" | cut -f1) in $prefix"
if ((remove_build)); then
    rm -rf "$work"
fi
