#!/usr/bin/env bash
# Builds the Debian package from a release build of the program alone (no tests, no benchmark),
# in a build folder of its own: what a user does to install it.
# Usage: build_package.sh SOURCE_DIR BUILD_DIR [COMPILER_LAUNCHER]
set -euo pipefail
source="$1" build="$2" launcher="${3-}"
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIDITRONKEL_TESTS=OFF \
    -DMIDITRONKEL_BENCH=OFF ${launcher:+"-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher"} >/dev/null
cmake --build "$build"
rm -f "$build"/miditronkel_*.deb
(cd "$build" && cpack -G DEB)
