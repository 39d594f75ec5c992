#!/usr/bin/env bash
# Fails when git tracks a file that a run or a build writes (Python byte code, Dear ImGui's default
# layout file) or one that .gitignore ignores.
set -euo pipefail
root=$1
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: nothing to check"; exit 0; }
status=0
if git -C "$root" ls-files | grep -E '(^|/)(__pycache__/|[^/]*\.pyc$|imgui\.ini$)'; then
    echo "generated files are tracked (above)" >&2
    status=1
fi
if git -C "$root" ls-files --cached --ignored --exclude-standard | grep .; then
    echo "tracked files that .gitignore ignores (above)" >&2
    status=1
fi
exit $status
