#!/usr/bin/env bash
# The apt set-up that tools/windows-qt.sh and tools/windows-fluidsynth.sh share
# (tools/windows-apt.sh), against a stand-in for apt-get first on PATH that writes down how it was
# called, and system source lists of the test's own (MIDITRONKEL_APT_ETC): which source lists it
# makes from debian.sources and sources.list, where apt keeps its files, and that it stops with a
# message where no mirror is named. Then both scripts on a cache folder of the test's own as far
# as fetching their first source, which the stand-in refuses, so that nothing is built; and their
# --installed answers. The shared cache is not touched.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$STUB_LOG"
for word in "$@"; do
    if [ "$word" = source ]; then
        echo "E: the stand-in fetches no source" >&2
        exit 100
    fi
done
STUB
chmod 755 "$work/bin/apt-get"
export PATH="$work/bin:$PATH" STUB_LOG="$work/apt.log"
me="$(id -un)"

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
expect_file() { # what file expected-content
    if [[ "$(cat "$2" 2>/dev/null)" != "$3" ]]; then
        fail "$1: $2 holds [$(cat "$2" 2>/dev/null || echo "no such file")], expected [$3]"
    fi
}

debian_sources='Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main'
debian_sources_src="${debian_sources//Types: deb/Types: deb-src}"
sources_list='# the installer'"'"'s list
deb http://deb.debian.org/debian bookworm main
  deb http://deb.debian.org/debian bookworm-updates main contrib
# deb http://deb.debian.org/debian bookworm-backports main
deb-src http://deb.debian.org/debian bookworm main'
sources_list_src='deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main contrib'

# The helper on its own: each case a system of source lists and what the folder then holds.
# case name, the system's debian.sources (- for none), its sources.list (- for none), expected
# debian.sources (- for none), expected sources.list, whether it succeeds.
helper_case() {
    local name="$1" system_parts="$2" system_list="$3" want_parts="$4" want_list="$5" succeeds="$6"
    local etc="$work/$name/etc" folder="$work/$name/apt"
    mkdir -p "$etc/sources.list.d" "$folder/state/lists"
    [[ $system_parts == - ]] || printf '%s\n' "$system_parts" >"$etc/sources.list.d/debian.sources"
    [[ $system_list == - ]] || printf '%s\n' "$system_list" >"$etc/sources.list"
    echo stale >"$folder/state/lists/old"
    : >"$STUB_LOG"
    local status=0
    MIDITRONKEL_APT_ETC="$etc" bash -euo pipefail -c \
        'source "$1"; windows_apt_lists a-build "$2"; printf "%s\n" "${apt_options[@]}" >"$3"' \
        - "$root/tools/windows-apt.sh" "$folder" "$work/$name/options" \
        2>"$work/$name/err" || status=$?
    if [[ $succeeds == yes ]]; then
        ((status == 0)) || fail "$name: failed: $(cat "$work/$name/err")"
        if [[ $want_parts == - ]]; then
            [[ ! -e $folder/sources.list.d/debian.sources ]] || fail "$name: a debian.sources was made"
        else
            expect_file "$name" "$folder/sources.list.d/debian.sources" "$want_parts"
        fi
        expect_file "$name" "$folder/sources.list" "$want_list"
        [[ ! -e $folder/state/lists/old ]] || fail "$name: the folder was not made afresh"
        [[ -d $folder/state/lists/partial && -d $folder/cache/archives/partial ]] ||
            fail "$name: apt's own folders are missing"
        local options="-o Dir::Etc::sourcelist=$folder/sources.list"
        options+=" -o Dir::Etc::sourceparts=$folder/sources.list.d"
        options+=" -o Dir::State=$folder/state -o Dir::Cache=$folder/cache"
        options+=" -o APT::Sandbox::User=$me"
        expect_file "$name: apt-get" "$STUB_LOG" "apt-get $options -qq update"
        expect_file "$name: the options left for the caller" "$work/$name/options" \
            "$(printf '%s\n' ${options})"
    else
        ((status != 0)) || fail "$name: succeeded without a mirror"
        grep -q "^a-build: no Debian mirror in $etc/sources.list.d/debian.sources or $etc/sources.list" \
            "$work/$name/err" || fail "$name: the message was [$(cat "$work/$name/err")]"
        [[ ! -s $STUB_LOG ]] || fail "$name: apt-get was called: $(cat "$STUB_LOG")"
    fi
}
helper_case parts-only "$debian_sources" - "$debian_sources_src" "" yes
helper_case list-only - "$sources_list" - "$sources_list_src" yes
helper_case both "$debian_sources" "$sources_list" "$debian_sources_src" "$sources_list_src" yes
helper_case neither - - - "" no
helper_case only-comments - "# deb http://deb.debian.org/debian bookworm main" - "" no

# Both scripts, on a cache of the test's own, as far as their first source: the lists read into
# the script's own apt folder, then the source asked for through the same options.
etc="$work/system"
mkdir -p "$etc/sources.list.d"
printf '%s\n' "$debian_sources" >"$etc/sources.list.d/debian.sources"
script_case() { # script, its work folder below the cache, the first source it fetches
    local script="$1" folder="$2" package="$3" cache="$work/cache-$1"
    local apt="$cache/miditronkel/$folder/apt"
    : >"$STUB_LOG"
    if XDG_CACHE_HOME="$cache" "$root/tools/$script" --installed >/dev/null 2>&1; then
        fail "$script --installed on an empty cache"
    fi
    [[ ! -s $STUB_LOG ]] || fail "$script --installed called apt-get"
    local status=0
    XDG_CACHE_HOME="$cache" MIDITRONKEL_APT_ETC="$etc" "$root/tools/$script" \
        >"$work/$script.out" 2>&1 || status=$?
    ((status != 0)) || fail "$script went past the refused source"
    grep -q "the stand-in fetches no source" "$work/$script.out" ||
        fail "$script stopped elsewhere: $(tail -n 5 "$work/$script.out")"
    expect_file "$script" "$apt/sources.list.d/debian.sources" "$debian_sources_src"
    local options="-o Dir::Etc::sourcelist=$apt/sources.list"
    options+=" -o Dir::Etc::sourceparts=$apt/sources.list.d"
    options+=" -o Dir::State=$apt/state -o Dir::Cache=$apt/cache -o APT::Sandbox::User=$me"
    expect_file "$script: apt-get" "$STUB_LOG" "apt-get $options -qq update
apt-get $options -qq source --download-only $package"
}
script_case windows-qt.sh qt-6.4.2-mingw64-build qt6-base
script_case windows-fluidsynth.sh fluidsynth-2.3.1-mingw64-build zlib

# --installed answers from the stamp: FluidSynth's earlier recipe, which hashed the whole script,
# counts as this one (the same build); another does not.
installed_case() { # stamp, whether it counts
    local cache="$work/cache-stamp"
    local prefix="$cache/miditronkel/fluidsynth-2.3.1-mingw64"
    mkdir -p "$prefix"
    echo "$1" >"$prefix/miditronkel-fluidsynth.stamp"
    local answer status=0
    answer="$(XDG_CACHE_HOME="$cache" "$root/tools/windows-fluidsynth.sh" --installed)" || status=$?
    if [[ $2 == yes ]]; then
        [[ $status -eq 0 && $answer == "$prefix" ]] || fail "stamp [$1]: answered $status [$answer]"
    else
        ((status != 0)) || fail "stamp [$1] counted as installed"
    fi
}
installed_case "fluidsynth 2.3.1 x86_64-w64-mingw32-posix 183aee4138a77d82" yes
installed_case "fluidsynth 2.3.1 x86_64-w64-mingw32-posix 0123456789abcdef" no

if ((failures > 0)); then
    exit 1
fi
echo "windows apt set-up: all cases passed"
