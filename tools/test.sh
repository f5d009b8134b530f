#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and with the address and
# undefined-behaviour sanitizers, and runs every test through ctest. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/deps.sh"

echo "== install and run steps against stand-ins (apt-get, dpkg-query, sudo; cmake, the program)"
"$root/tests/tools/deps_test.sh"
"$root/tests/tools/run_test.sh"

echo "== format check"
"$root/tools/format.sh" --check

echo "== core layers build without Qt"
cmake -S "$root" -B "$root/build/core" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DMIDITRONKEL_UI=OFF -DMIDITRONKEL_TESTS=OFF -DMIDITRONKEL_WERROR=ON >/dev/null
cmake --build "$root/build/core"

echo "== test build (sanitizers, warnings as errors)"
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DMIDITRONKEL_SANITIZE=ON -DMIDITRONKEL_WERROR=ON >/dev/null
cmake --build "$root/build/test"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$root/build/test"
ctest --output-on-failure --timeout 300 "$@"
