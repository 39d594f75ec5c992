#!/usr/bin/env bash
# Fails when a tracked file names a package registry's host: dependencies come from Debian or
# through the package managers' own clients, never from a registry address written into the tree.
set -euo pipefail
root=$1
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: nothing to check"; exit 0; }
pattern='(registry\.(npmjs|yarnpkg)|npmjs\.(org|com)|pypi\.(org|python)|crates\.io|rubygems\.org)'
if git -C "$root" grep -nIiE "$pattern" -- . ':!tests/scripts/no_registry_hosts.sh'; then
    echo "a package registry's host is written into the tree (above)" >&2
    exit 1
fi
