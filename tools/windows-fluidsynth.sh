#!/usr/bin/env bash
# Builds FluidSynth for 64-bit Windows, with what it needs, from Debian's own sources with
# Debian's MinGW-w64 compilers, and installs it into
#     ${XDG_CACHE_HOME:-$HOME/.cache}/miditronkel/fluidsynth-2.3.1-mingw64
# as DLLs with their import libraries, headers and pkg-config files, and each source's copyright
# file in share/licences. Debian builds none of them
# for Windows; the sources are the ones its Linux packages are built from (Debian's patches
# applied), so the Windows program plays through the same FluidSynth as the Linux one:
#     zlib, libffi, pcre2, gettext's libintl (glib needs all four), glib, fluidsynth
# FluidSynth with its Windows audio drivers (WASAPI, DirectSound, waveOut) and its file driver;
# without JACK, PulseAudio, ALSA, SDL, libsndfile, readline, OpenMP, D-Bus and LADSPA.
#
# About 2 minutes with 6 jobs (most of it gettext's and glib's configure steps), 21 MB installed;
# the sources and build folders beside the result (about 330 MB) are kept, so that a run that was
# stopped continues with the first library not yet installed. An installed build of the same
# recipe is left alone.
# Options: --jobs N (default 2), --remove-build (delete the sources and build folders afterwards),
# --installed (build nothing: print the folder and succeed when it is installed there, else fail).
set -euo pipefail

fluidsynth_version=2.3.1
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
prefix="$cache/fluidsynth-$fluidsynth_version-mingw64"
work="$cache/fluidsynth-$fluidsynth_version-mingw64-build"
stamp="$prefix/miditronkel-fluidsynth.stamp"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
start=$SECONDS
host=x86_64-w64-mingw32
# shellcheck source=tools/windows-apt.sh
source "$here/windows-apt.sh"

step() { echo "== windows-fluidsynth [$(((SECONDS - start) / 60)) min] $*"; }

# The recipe: this script from its build part on (how the sources are fetched decides nothing of
# what is built). A change to it makes the stamp stale, and the next run builds every library
# again (each in its build folder, so only what changed is rebuilt).
recipe="$(sed -n '/^# --- How each build system is pointed/,$p' "$here/windows-fluidsynth.sh")"
wanted_stamp="fluidsynth $fluidsynth_version $host-posix $(sha256sum <<<"$recipe" | cut -c1-16)"
# Stamps of earlier versions of this script, which hashed the whole of it, whose builds are this
# recipe's: what differs is only how they fetched the sources.
same_builds=("fluidsynth $fluidsynth_version $host-posix 183aee4138a77d82")
built_here() { # stamp
    local known
    for known in "$wanted_stamp" "${same_builds[@]}"; do
        [[ $1 == "$known" ]] && return 0
    done
    return 1
}
if [[ -f "$stamp" ]] && built_here "$(cat "$stamp")"; then
    if ((only_ask)); then
        echo "$prefix"
    else
        echo "FluidSynth $fluidsynth_version for Windows is already installed in $prefix"
    fi
    exit 0
elif ((only_ask)); then
    exit 1
fi

for tool in $host-gcc-posix $host-g++-posix cmake ninja meson pkg-config make apt-get \
    dpkg-source; do
    command -v "$tool" >/dev/null || { echo "windows-fluidsynth: $tool is missing (tools/deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$work" "$prefix"
# A build of an earlier recipe is built again from its libraries' stamps on.
if [[ -f "$work/recipe" ]] && ! built_here "$(cat "$work/recipe")"; then
    rm -f "$work"/*.installed
fi
echo "$wanted_stamp" >"$work/recipe"

# --- The sources, through an apt configuration of our own in the work folder (tools/windows-apt.sh).
windows_apt_options "$work/apt"
if [[ ! -f "$work/lists.done" ]]; then
    step "reading Debian's source lists"
    windows_apt_lists windows-fluidsynth "$work/apt"
    touch "$work/lists.done"
fi

# Fetches and unpacks a Debian source package (its patches applied) into $work/src/NAME once;
# prints the folder.
source_of() { # debian source package
    local package="$1" folder="$work/src/$1"
    if [[ ! -f "$folder.done" ]]; then
        step "fetching the source of $package (apt-get source $package)" >&2
        rm -rf "$folder" "$work/src/$package.download"
        mkdir -p "$work/src/$package.download"
        (cd "$work/src/$package.download" &&
            apt-get "${apt_options[@]}" -qq source --download-only "$package" >/dev/null)
        local dsc
        dsc="$(ls "$work/src/$package.download"/*.dsc | head -n1)"
        # dpkg-source applies the patches of debian/patches/series to the upstream tarball.
        (cd "$work/src/$package.download" &&
            dpkg-source -x "$(basename "$dsc")" "$folder" >/dev/null)
        touch "$folder.done"
    fi
    echo "$folder"
}

# --- How each build system is pointed at MinGW and at what is installed so far.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""
export PKG_CONFIG_SYSROOT_DIR=""
toolchain="$work/mingw-w64-x86_64-posix.cmake"
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cross="$work/mingw-w64-x86_64-posix.meson"
cat >"$cross" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'

[built-in options]
c_args = ['-I$prefix/include']
c_link_args = ['-L$prefix/lib']
cpp_args = ['-I$prefix/include']
cpp_link_args = ['-L$prefix/lib']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
autotools_env=(CC="$host-gcc-posix" CXX="$host-g++-posix" CPPFLAGS="-I$prefix/include"
    LDFLAGS="-L$prefix/lib")

# Runs a build step with its output in a log, the log's end shown when it fails.
logged() { # log command...
    local log="$1"
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "windows-fluidsynth: failed: $*; the whole log: $log" >&2
        exit 1
    fi
}

# Each library once: built and installed, then marked, so that a stopped run goes on from there.
build_library() { # name
    local name="$1"
    if [[ -f "$work/$name.installed" ]]; then
        return 0
    fi
    step "building $name"
    "build_$name"
    touch "$work/$name.installed"
}

# zlib as a static library inside the one DLL that uses it (glib's gio): Debian's source drops
# zlib's win32 folder (the DLL's version resource and its makefile), so only the library is built.
build_zlib() {
    local src build="$work/build/zlib"
    src="$(source_of zlib)"
    logged "$work/zlib.log" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix"
    logged "$work/zlib-build.log" ninja -C "$build" -j "$jobs" zlibstatic
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
    cp -f "$src/zlib.h" "$build/zconf.h" "$prefix/include/"
    cp -f "$build/libzlibstatic.a" "$prefix/lib/libz.a"
    local version
    version="$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")"
    cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_libffi() {
    local src build="$work/build/libffi"
    src="$(source_of libffi)"
    mkdir -p "$build"
    (cd "$build" && logged "$work/libffi.log" "$src/configure" --host="$host" \
        --prefix="$prefix" --enable-shared --disable-static --disable-docs \
        --disable-multi-os-directory "${autotools_env[@]}")
    logged "$work/libffi-build.log" make -C "$build" -j "$jobs" install
}

build_pcre2() {
    local src build="$work/build/pcre2"
    src="$(source_of pcre2)"
    mkdir -p "$build"
    (cd "$build" && logged "$work/pcre2.log" "$src/configure" --host="$host" \
        --prefix="$prefix" --enable-shared --disable-static --disable-pcre2grep-libz \
        --disable-pcre2grep-libbz2 --disable-pcre2test-libreadline "${autotools_env[@]}")
    logged "$work/pcre2-build.log" make -C "$build" -j "$jobs" install
}

# glib needs a libintl: gettext's own (its runtime part only), without iconv (glib converts text
# itself on Windows).
build_intl() {
    local src build="$work/build/intl"
    src="$(source_of gettext)"
    # Debian's patches touch autotools inputs, and make would run automake, which is not needed
    # (nor installed) for them: the inputs dated back, the generated files stay as shipped.
    find "$src" \( -name configure.ac -o -name Makefile.am -o -name '*.m4' \) \
        -not -name aclocal.m4 -exec touch -d 2000-01-01 {} +
    rm -rf "$build"
    mkdir -p "$build"
    (cd "$build" && logged "$work/intl.log" "$src/gettext-runtime/configure" --host="$host" \
        --prefix="$prefix" --enable-shared --disable-static --disable-java --disable-csharp \
        --disable-libasprintf --disable-openmp --disable-curses --with-included-gettext \
        --without-libiconv-prefix \
        am_cv_func_iconv=no "${autotools_env[@]}")
    logged "$work/intl-build.log" make -C "$build/intl" -j "$jobs" install
}

build_glib() {
    local src build="$work/build/glib"
    src="$(source_of glib2.0)"
    if [[ ! -f "$build/build.ninja" ]]; then
        rm -rf "$build"
        # No downloads: every dependency is one built here, or in glib's own tree (gvdb).
        logged "$work/glib.log" meson setup "$build" "$src" --cross-file "$cross" \
            --prefix="$prefix" --libdir=lib --buildtype=release --wrap-mode=nodownload \
            -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false -Dgtk_doc=false \
            -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dsysprof=disabled \
            -Dlibelf=disabled -Ddtrace=false -Dsystemtap=false
    fi
    logged "$work/glib-build.log" meson install -C "$build"
}

build_fluidsynth() {
    local src build="$work/build/fluidsynth"
    src="$(source_of fluidsynth)"
    logged "$work/fluidsynth.log" cmake -S "$src" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
        -Denable-dsound=ON -Denable-wasapi=ON -Denable-waveout=ON -Denable-winmidi=ON \
        -Denable-aufile=ON -Denable-jack=OFF -Denable-pulseaudio=OFF -Denable-pipewire=OFF \
        -Denable-sdl2=OFF -Denable-libsndfile=OFF -Denable-readline=OFF -Denable-openmp=OFF \
        -Denable-dbus=OFF -Denable-ladspa=OFF -Denable-libinstpatch=OFF -Denable-portaudio=OFF \
        -Denable-midishare=OFF -Denable-oss=OFF -Denable-network=OFF -Denable-ipv6=OFF
    logged "$work/fluidsynth-build.log" ninja -C "$build" -j "$jobs" install
}

for library in zlib libffi pcre2 intl glib fluidsynth; do
    build_library "$library"
done

# What goes beside the program comes with its terms: Debian's copyright file of each source.
mkdir -p "$prefix/share/licences"
for package in zlib libffi pcre2 gettext glib2.0 fluidsynth; do
    cp -f "$work/src/$package/debian/copyright" "$prefix/share/licences/$package.txt"
done

echo "$wanted_stamp" >"$stamp"
step "done: $(du -sh "$prefix" | cut -f1) in $prefix ($(cd "$prefix/bin" && ls *.dll | tr '\n' ' '))"
if ((remove_build)); then
    rm -rf "$work"
fi
