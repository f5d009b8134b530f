#!/bin/sh
# Runs the command in a network namespace of its own with only loopback up, where Link may send:
# as root a plain one, as a user one inside a user namespace of its own (no sudo needed).
if [ -z "${MIDITRONKEL_OWN_NETWORK:-}" ]; then
    if [ "$(id -u)" = 0 ]; then
        exec unshare -n env MIDITRONKEL_OWN_NETWORK=1 "$0" "$@"
    fi
    exec unshare -r -n env MIDITRONKEL_OWN_NETWORK=1 "$0" "$@"
fi
ip link set lo up || exit 1
exec "$@"
