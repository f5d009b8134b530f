#!/usr/bin/env bash
# Checks that every link and picture in the README and in docs/ points at something that is there:
# a file or folder of the tree, and for a link with #anchor a heading of that page (as GitHub
# names headings). Web addresses are not followed. Also checks itself on a page with a broken link
# of each kind, so that a check that found nothing cannot pass for one that found no fault.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

check() { # folder, pages relative to it...
    /usr/bin/python3 - "$@" <<'PY'
import os, re, sys

root, pages = sys.argv[1], sys.argv[2:]
link = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
fence = re.compile(r"^(```|~~~)")


def anchors(path):
    names, counts, inside = set(), {}, False
    for line in open(path, encoding="utf-8"):
        if fence.match(line):
            inside = not inside
        if inside or not line.startswith("#"):
            continue
        text = line.lstrip("#").strip().lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        n = counts.get(slug, 0)
        counts[slug] = n + 1
        names.add(slug if n == 0 else f"{slug}-{n}")
    return names


faults = []
for page in pages:
    path = os.path.join(root, page)
    inside = False
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if fence.match(line):
            inside = not inside
        if inside or line.startswith("    "):
            continue
        for target in link.findall(re.sub(r"`[^`]*`", "", line)):
            if re.match(r"[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(resolved):
                faults.append(f"{page}:{number}: {target}: no such file")
            elif anchor and (not resolved.endswith(".md") or anchor not in anchors(resolved)):
                faults.append(f"{page}:{number}: {target}: no such heading")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs"
printf '# Page\n\n## A heading, with words\n' >"$work/docs/page.md"
printf '%s\n' '[ok](docs/page.md#a-heading-with-words) [web](https://example.org/x)' \
    '`[code](nowhere.md)`' >"$work/good.md"
check "$work" good.md
for broken in '[gone](docs/gone.md)' '![gone](docs/gone.png)' '[gone](docs/page.md#gone)' \
    '[gone](#nowhere)'; do
    printf '# Broken\n\n%s\n' "$broken" >"$work/broken.md"
    if check "$work" broken.md 2>/dev/null; then
        echo "doc_links_test.sh: the check missed $broken" >&2
        exit 1
    fi
done

cd "$root"
check "$root" README.md docs/*.md
echo "README.md and docs/*.md: every link and picture found"
