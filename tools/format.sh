#!/usr/bin/env bash
# Formats the project's C++ sources; with --check only reports files that differ.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp')
if ((${#files[@]} == 0)); then
    exit 0
fi
if [[ "${1:-}" == "--check" ]]; then
    clang-format --dry-run -Werror "${files[@]}"
else
    clang-format -i "${files[@]}"
fi
