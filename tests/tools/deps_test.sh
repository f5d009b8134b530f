#!/usr/bin/env bash
# Runs tools/deps.sh against stand-ins for dpkg-query, apt-get and sudo that come first on PATH and
# write down how they were called, once as root and once as an unprivileged user, and checks the
# exact commands. The real packages list is used, with one package reported missing.
# As root the unprivileged case runs under a throw-away uid (setpriv); as a user the root case
# runs in a user namespace that maps the user to root (unshare), or, where the system allows no
# such namespace (a chroot, some containers), with a stand-in for id that answers uid 0.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/tools" "$work/bin"
cp "$root/tools/deps.sh" "$root/tools/packages.txt" "$work/tools/"
mapfile -t wanted < <(grep -v '^\s*#' "$root/tools/packages.txt" | sed '/^\s*$/d')
missing="${wanted[2]}"

cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
echo "dpkg-query $*" >>"$STUB_LOG.queries"
eval "package=\${$#}"
if [ "$package" = "$STUB_MISSING" ]; then
    echo "dpkg-query: no packages found matching $package" >&2
    exit 1
fi
printf 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get as uid $(id -u), DEBIAN_FRONTEND=${DEBIAN_FRONTEND-unset}: $*" >>"$STUB_LOG"
[ "${STUB_APT_FAILS-}" != "$1" ]
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo $*" >>"$STUB_LOG"
exec "$@"
STUB
mkdir "$work/uid0"
cat >"$work/uid0/id" <<'STUB'
#!/bin/sh
if [ "$*" = "-u" ]; then echo 0; else exec /usr/bin/id "$@"; fi
STUB
chmod 755 "$work/bin/"* "$work/uid0/id"
as_root_path="$work/bin:/usr/bin:/bin"
if [[ $(id -u) -ne 0 ]] && ! unshare --map-root-user true 2>/dev/null; then
    as_root_path="$work/uid0:$as_root_path"
fi

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# Runs deps.sh in a clean environment as the given kind of user; the log goes to $work/<name>.
run_deps() { # kind name [VAR=value...]
    local kind="$1" name="$2"
    shift 2
    local log="$work/$name"
    : >"$log"
    : >"$log.queries"
    chmod 666 "$log" "$log.queries"
    local path="$work/bin:/usr/bin:/bin"
    local -a as=()
    if [[ $kind == root && $(id -u) -ne 0 ]]; then
        path="$as_root_path"
        if [[ $path == "$work/bin:"* ]]; then
            as=(unshare --map-root-user)
        fi
    elif [[ $kind == user && $(id -u) -eq 0 ]]; then
        as=(setpriv "--reuid=$user_id" "--regid=$user_id" --clear-groups)
    fi
    "${as[@]}" env -i "PATH=$path" "HOME=$work" "STUB_LOG=$log" "STUB_MISSING=$missing" "$@" \
        bash "$work/tools/deps.sh" >"$log.out" 2>&1
}

expect_log() { # name expected-lines...
    local name="$1"
    shift
    local expected=""
    if (($# > 0)); then
        expected="$(printf '%s\n' "$@")"
    fi
    if [[ "$(cat "$work/$name")" != "$expected" ]]; then
        fail "$name: the commands called were"
        sed 's/^/    /' "$work/$name" >&2
        echo "  expected" >&2
        printf '    %s\n' "$@" >&2
    fi
}

# A uid no account has, for the unprivileged case when this test runs as root.
user_id=""
if [[ $(id -u) -eq 0 ]]; then
    user_id=64101
    while getent passwd "$user_id" >/dev/null; do
        user_id=$((user_id + 1))
    done
else
    user_id="$(id -u)"
fi

# As root: apt-get itself, non-interactive, for the one missing package only.
if ! run_deps root as-root; then
    fail "as root: deps.sh failed:"
    cat "$work/as-root.out" >&2
fi
expect_log as-root \
    "apt-get as uid 0, DEBIAN_FRONTEND=noninteractive: update -qq" \
    "apt-get as uid 0, DEBIAN_FRONTEND=noninteractive: install -y -qq --no-install-recommends $missing"
queries="$(wc -l <"$work/as-root.queries")"
if ((queries != ${#wanted[@]})); then
    fail "as root: ${queries} packages queried, the list has ${#wanted[@]}"
fi
if ! grep -qx "dpkg-query -W -f=\${Status} ${wanted[0]}" "$work/as-root.queries"; then
    fail "as root: the first package was not queried by its status"
fi

# As a user: every apt-get goes through sudo, the environment variable set under sudo.
if ! run_deps user as-user; then
    fail "as user $user_id: deps.sh failed:"
    cat "$work/as-user.out" >&2
fi
expect_log as-user \
    "sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq" \
    "apt-get as uid $user_id, DEBIAN_FRONTEND=noninteractive: update -qq" \
    "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing" \
    "apt-get as uid $user_id, DEBIAN_FRONTEND=noninteractive: install -y -qq --no-install-recommends $missing"

# Nothing missing: nothing called, for either kind of user.
for kind in root user; do
    if ! run_deps "$kind" "complete-$kind" STUB_MISSING=; then
        fail "nothing missing, as $kind: deps.sh failed"
    fi
    expect_log "complete-$kind"
done

# A failing update stops it before the install, with a failing exit status.
if run_deps root update-fails STUB_APT_FAILS=update; then
    fail "a failing apt-get update was not reported"
fi
expect_log update-fails "apt-get as uid 0, DEBIAN_FRONTEND=noninteractive: update -qq"

if ((failures > 0)); then
    exit 1
fi
echo "deps.sh: as root and as uid $user_id, the exact commands were called"
