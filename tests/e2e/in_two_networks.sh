#!/bin/sh
# Runs the command in a network namespace of its own joined by a veth pair to a second one, with
# nothing else up but loopback in either: two Link programs then find each other only across the
# pair, as two machines on one cable do, and Link sends nowhere else. As root plain namespaces, as
# a user inside a user namespace of its own (no sudo needed). The second namespace is held by a
# sleeping process for as long as the command runs; the command finds it in
# MIDITRONKEL_PEER_NETWORK, a path for `nsenter --net=`.
if [ -z "${MIDITRONKEL_OWN_NETWORK:-}" ]; then
    if [ "$(id -u)" = 0 ]; then
        exec unshare -n env MIDITRONKEL_OWN_NETWORK=1 "$0" "$@"
    fi
    exec unshare -r -n env MIDITRONKEL_OWN_NETWORK=1 "$0" "$@"
fi
set -eu
ip link set lo up
unshare -n sleep 3600 &
holder=$!
trap 'kill "$holder" 2>/dev/null || true' EXIT INT TERM
own="$(readlink /proc/$$/ns/net)"
tries=0
while [ "$(readlink "/proc/$holder/ns/net" 2>/dev/null || echo "$own")" = "$own" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 500 ] || { echo "in_two_networks.sh: no second namespace" >&2; exit 1; }
    sleep 0.01
done
ip link add linkhere type veth peer name linkthere netns "$holder"
ip addr add 10.203.0.1/24 dev linkhere
ip link set linkhere up
other="/proc/$holder/ns/net"
nsenter --net="$other" sh -c \
    'ip link set lo up && ip addr add 10.203.0.2/24 dev linkthere && ip link set linkthere up'
status=0
MIDITRONKEL_PEER_NETWORK="$other" "$@" || status=$?
exit "$status"
