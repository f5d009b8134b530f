#!/usr/bin/env bash
# Formats the project's C++ sources; with --check only reports files that differ.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# The files git knows (and new ones it does not ignore); without git, or outside a git checkout,
# every source file outside the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp')
else
    mapfile -t files < <(find . \( -path './build*' -o -path './.git' -o -path './out' \) -prune -o \
        -type f \( -name '*.h' -o -name '*.cpp' \) -print | sort)
fi
if ((${#files[@]} == 0)); then
    exit 0
fi
if [[ "${1:-}" == "--check" ]]; then
    clang-format --dry-run -Werror "${files[@]}"
else
    clang-format -i "${files[@]}"
fi
