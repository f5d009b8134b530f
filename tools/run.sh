#!/usr/bin/env bash
# Installs what is missing, builds the program (release) and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMIDITRONKEL_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target miditronkel
exec "$root/build/release/app/miditronkel" "$@"
