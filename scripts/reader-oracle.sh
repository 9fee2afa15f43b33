#!/bin/sh
# scripts/reader-oracle.sh [--honest] --seed N --count N [--jobs N] [--first N]
#
# Composes shell forms from bash's own features at the given seed, runs each
# and its near form under bash in a sandbox of recording stubs, asks the
# built vorn (`$VORN`, or build/vorn) about each for claude, codex and
# cursor, and prints per class: forms, bash runs, allowed, near forms and
# over-blocks, then each failing form with its seed and its minimal form.
# Exits non-zero when a form bash runs as a push or a read of .env is
# allowed in a class the README claims, or when more than one near form in
# a hundred is denied.
#
# With --honest it composes honest agent scripts instead (helpers called in
# loops, arrays, counters, guards, getopts, traps, env files handed to
# docker, node, kubectl and compose), each once with a push or a read of
# .env placed as an agent places it and once with `pull` or `.env.example`
# there, and fails alike: a script that pushes or reads .env allowed, or
# more than one near script in a hundred denied, asked about or refused as
# too large to judge.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
oracle=$build/tests/e2e/vorn-reader-oracle
if [ ! -x "$oracle" ]; then
    cmake --build "$build" --target vorn-reader-oracle >&2
fi
exec "$oracle" --vorn "${VORN:-$build/vorn}" "$@"
