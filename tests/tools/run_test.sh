#!/usr/bin/env bash
# Runs tools/run.sh with stand-ins for the install step, cmake and the program, and checks that it
# installs, configures a release build, builds the program and starts it with no arguments, even
# when it is given some (the program takes no command line).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/bin" "$work/build/release/app"
cp "$root/tools/run.sh" "$work/tools/"
log="$work/log"
cat >"$work/tools/deps.sh" <<STUB
#!/bin/sh
echo "deps.sh" >>"$log"
STUB
cat >"$work/bin/cmake" <<STUB
#!/bin/sh
echo "cmake \$*" >>"$log"
STUB
cat >"$work/build/release/app/miditronkel" <<STUB
#!/bin/sh
echo "miditronkel with \$# arguments: \$*" >>"$log"
STUB
chmod 755 "$work/tools/deps.sh" "$work/bin/cmake" "$work/build/release/app/miditronkel"

PATH="$work/bin:$PATH" "$work/tools/run.sh" -platform offscreen -reverse
expected="deps.sh
cmake -S $work -B $work/build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIDITRONKEL_TESTS=OFF
cmake --build $work/build/release --target miditronkel
miditronkel with 0 arguments: "
if [[ "$(cat "$log")" != "$expected" ]]; then
    echo "FAILED: run.sh called" >&2
    sed 's/^/    /' "$log" >&2
    echo "  expected" >&2
    sed 's/^/    /' <<<"$expected" >&2
    exit 1
fi
echo "run.sh: installs, builds and starts the program without arguments"
