#!/bin/sh
# Installs the npm programs that tests run as real peers (tests/peers/package.json,
# pinned by its package-lock.json) into a folder outside the clone, keyed by the
# lock file's SHA-256, so later runs reuse it:
#   ${VORN_TEST_PEERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn-test-peers}/<sha256>/
# With a build folder as its argument, it writes that folder's path into
# <build>/test-peers.path, where the tests look for it (VORN_TEST_PEERS, when
# set, takes precedence there).
# Without node, nothing is installed and the tests that need a peer say so.
# Install scripts never run (--ignore-scripts): the harness CLIs ship their
# programs as platform packages, which the tests run directly (Codex through
# its node launcher, OpenCode and Claude Code as native binaries), so no
# postinstall step is needed.
set -eu
cd "$(dirname "$0")/.."
build_dir="${1:-}"
lock="tests/peers/package-lock.json"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "install-test-peers: node or npm is not installed; tests that run npm peers will be skipped or fail" >&2
    [ -n "$build_dir" ] && rm -f "$build_dir/test-peers.path"
    exit 0
fi

hash=$(sha256sum "$lock" | cut -d' ' -f1)
cache="${VORN_TEST_PEERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn-test-peers}"
dest="$cache/$hash"

if [ ! -f "$dest/.complete" ]; then
    mkdir -p "$cache"
    work=$(mktemp -d "$cache/.install-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    cp tests/peers/package.json "$lock" "$work/"
    echo "install-test-peers: installing into $dest"
    (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
    touch "$work/.complete"
    # Another run may have finished first; its folder is as good as ours.
    if ! mv -T "$work" "$dest" 2>/dev/null; then
        [ -f "$dest/.complete" ] || { echo "install-test-peers: could not move into $dest" >&2; exit 1; }
    fi
    trap - EXIT
    rm -rf "$work"
fi

if [ -n "$build_dir" ]; then
    mkdir -p "$build_dir"
    printf '%s\n' "$dest" >"$build_dir/test-peers.path"
fi
