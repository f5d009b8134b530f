#!/usr/bin/env bash
# Installs what is missing, builds the program (release) and starts it. The program takes no
# command line, so no arguments are passed on.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMIDITRONKEL_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target miditronkel
exec "$root/build/release/app/miditronkel"
