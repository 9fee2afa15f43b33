#!/bin/sh
# Fails when a tracked C++ file differs from what clang-format makes of it
# (`make format` rewrites them), or when clang-format-16 is not installed.
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format-16 >/dev/null 2>&1; then
    echo "clang-format-16 is missing: install it with 'scripts/install-deps.sh test'" >&2
    exit 1
fi
if ! git ls-files '*.cpp' '*.h' | xargs clang-format-16 --dry-run --Werror 2>/tmp/vorn-format.$$; then
    head -40 /tmp/vorn-format.$$
    rm -f /tmp/vorn-format.$$
    echo "formatting differs from .clang-format: run 'make format'"
    exit 1
fi
rm -f /tmp/vorn-format.$$
