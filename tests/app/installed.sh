# Checks an installed tree: exactly the program's files below the prefix, the icons at their sizes,
# a desktop entry and metainfo that validate and say what the desktop needs. Sourced; the caller
# sets `work` and counts failures through x11_fail (x11.sh).

# The files below the prefix, sorted.
installed_expected_files() { # desktop-id
    local id="$1"
    {
        echo "bin/miditronkel"
        echo "share/applications/$id.desktop"
        echo "share/doc/miditronkel/LICENSE"
        echo "share/metainfo/$id.metainfo.xml"
        echo "share/icons/hicolor/scalable/apps/$id.svg"
        for size in 16 22 24 32 48 64 128 256; do
            echo "share/icons/hicolor/${size}x${size}/apps/$id.png"
        done
    } | LC_ALL=C sort
}

installed_check_tree() { # root prefix desktop-id window-class
    local root="$1" prefix="$2" id="$3" class="$4"
    local base="$root$prefix"
    local found expected
    found="$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
    expected="$(installed_expected_files "$id" | sed "s|^|${prefix#/}/|")"
    if [[ $found != "$expected" ]]; then
        x11_fail "the installed files differ from the expected ones (< found, > expected):"
        diff <(echo "$found") <(echo "$expected") >&2 || true
    fi

    [[ -x $base/bin/miditronkel ]] || x11_fail "bin/miditronkel is not executable"
    file -b "$base/bin/miditronkel" | grep -q '^ELF' || x11_fail "bin/miditronkel is no program"
    for size in 16 22 24 32 48 64 128 256; do
        local png="$base/share/icons/hicolor/${size}x${size}/apps/$id.png"
        file -b "$png" | grep -q "^PNG image data, $size x $size," ||
            x11_fail "the ${size}x${size} icon is: $(file -b "$png")"
    done
    file -b "$base/share/icons/hicolor/scalable/apps/$id.svg" | grep -q '^SVG' ||
        x11_fail "the scalable icon is no SVG"
    grep -q 'GNU GENERAL PUBLIC LICENSE' "$base/share/doc/miditronkel/LICENSE" &&
        grep -q 'Version 3, 29 June 2007' "$base/share/doc/miditronkel/LICENSE" ||
        x11_fail "LICENSE is not the GNU GPL version 3"

    local desktop="$base/share/applications/$id.desktop"
    desktop-file-validate "$desktop" >&2 || x11_fail "desktop-file-validate refused $desktop"
    local line
    for line in "Name=MidiTronkel" "Exec=miditronkel" "Icon=$id" "Type=Application" \
        "Categories=AudioVideo;Audio;Midi;Sequencer;" "StartupWMClass=$class"; do
        grep -qxF "$line" "$desktop" || x11_fail "the desktop entry lacks the line $line"
    done

    local metainfo="$base/share/metainfo/$id.metainfo.xml"
    appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
        x11_fail "appstreamcli refused $metainfo: $(cat "$work/appstream.log")"
    for line in "<id>$id</id>" "<metadata_license>CC0-1.0</metadata_license>" \
        "<project_license>GPL-3.0-or-later</project_license>" \
        "<launchable type=\"desktop-id\">$id.desktop</launchable>" "<binary>miditronkel</binary>" \
        "<description>"; do
        grep -qF "$line" "$metainfo" || x11_fail "the metainfo lacks $line"
    done
    if grep -q '<screenshot' "$metainfo"; then
        x11_fail "the metainfo has screenshots, which need a public address"
    fi
}
