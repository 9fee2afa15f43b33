#!/bin/sh
# Installs the Debian 12 packages vorn needs: with no argument (or "build")
# what configuring and building it takes, with "test" also everything the
# checks and tests of `make test` run. Idempotent and quiet when everything
# is already there.
set -eu

# Configuring needs the test framework too: CMake declares the test targets.
# git and ca-certificates are what the built vorn runs for git and https sources.
# lld-16 links vorn with its start-up functions laid out together.
BUILD_PACKAGES="
build-essential
cmake
ninja-build
pkg-config
ccache
lld-16
git
ca-certificates
libgtest-dev
libgmock-dev
nlohmann-json3-dev
libtomlplusplus-dev
libfmt-dev
libcurl4-openssl-dev
libgit2-dev
libsqlite3-dev
libssl-dev
libboost1.81-dev
libnghttp2-dev
libutf8proc-dev
"

# The include-rule and format checks, the libFuzzer targets (clang), and the
# real peers the tests start: an OCI registry, headless Chromium, sqlite3,
# curl, a JWT signer, strace (which files the programs of the bash-judged
# policy tests open), GNU time (the peak memory of a command that a test
# bounds), zip and node/npm for the pinned npm peers; valgrind for
# scripts/startup-order.py, which lists the functions a short run executes.
TEST_PACKAGES="
python3
clang-16
clang-format-16
libclang-rt-16-dev
sqlite3
curl
docker-registry
apache2-utils
time
openssl
python3-jwt
python3-cryptography
iproute2
chromium
strace
zip
valgrind
"

case "${1:-build}" in
build)
    PACKAGES="$BUILD_PACKAGES"
    ;;
test)
    PACKAGES="$BUILD_PACKAGES $TEST_PACKAGES"
    # node and npm run the test peers (scripts/install-test-peers.sh); any
    # installation of them will do, Debian's when there is none.
    command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs"
    command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"
    ;;
*)
    echo "usage: $0 [build|test]" >&2
    exit 2
    ;;
esac

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
