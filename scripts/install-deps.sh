#!/bin/sh
# Installs the Debian 12 packages that building and testing vorn need.
# Idempotent and quiet when everything is already there.
set -eu

PACKAGES="
build-essential
cmake
ninja-build
pkg-config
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
sqlite3
libssl-dev
libboost1.81-dev
libnghttp2-dev
curl
libutf8proc-dev
python3
clang-16
clang-format-16
ccache
libclang-rt-16-dev
docker-registry
apache2-utils
openssl
python3-jwt
python3-cryptography
iproute2
chromium
"

# node and npm run the test peers (scripts/install-test-peers.sh); any
# installation of them will do, Debian's when there is none.
command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs"
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"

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
