# The apt set-up of the scripts that build for Windows from Debian's source packages
# (tools/windows-qt.sh, tools/windows-fluidsynth.sh): a configuration of their own in a folder of
# theirs, whose source lists are the system's Debian sources as source-package sources, with the
# lists and downloads kept in that folder, so that the system's apt set-up is untouched and no
# root is needed. Sourced; MIDITRONKEL_APT_ETC names another folder to read the system's sources
# from (its tests do), /etc/apt when unset.

# Sets apt_options to the apt-get options of the configuration in folder.
windows_apt_options() { # folder
    local folder="$1"
    apt_options=(
        -o "Dir::Etc::sourcelist=$folder/sources.list"
        -o "Dir::Etc::sourceparts=$folder/sources.list.d"
        -o "Dir::State=$folder/state"
        -o "Dir::Cache=$folder/cache"
        # apt-get hands its downloads to the _apt user, who may not write into a folder of root's
        # (or of another user's); the lists and files here are ours, so it keeps them itself.
        -o "APT::Sandbox::User=$(id -un)"
    )
}

# Makes the configuration in folder afresh from the system's sources, sets apt_options to it and
# reads its lists (apt-get update). Fails, saying so as `who`, where the system names no mirror.
windows_apt_lists() { # who folder
    local who="$1" folder="$2" etc="${MIDITRONKEL_APT_ETC:-/etc/apt}"
    rm -rf "$folder"
    mkdir -p "$folder/sources.list.d" "$folder/state/lists/partial" "$folder/cache/archives/partial"
    # Debian 12's images name the mirrors in debian.sources, its installer in sources.list: each
    # of their binary sources becomes a source-package source.
    if [[ -f $etc/sources.list.d/debian.sources ]]; then
        sed 's/^Types:.*/Types: deb-src/' "$etc/sources.list.d/debian.sources" \
            >"$folder/sources.list.d/debian.sources"
    fi
    if [[ -f $etc/sources.list ]]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$etc/sources.list" >"$folder/sources.list"
    else
        : >"$folder/sources.list"
    fi
    if [[ ! -s $folder/sources.list && ! -f $folder/sources.list.d/debian.sources ]]; then
        echo "$who: no Debian mirror in $etc/sources.list.d/debian.sources or $etc/sources.list" \
            "to fetch the sources from" >&2
        return 1
    fi
    windows_apt_options "$folder"
    apt-get "${apt_options[@]}" -qq update
}
