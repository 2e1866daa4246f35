#!/bin/sh
# Installs the Debian packages that building, testing and running need, when any is missing.
set -e
PACKAGES="build-essential cmake pkg-config libgtest-dev libgmock-dev zlib1g-dev libisal-dev libssl-dev \
qt6-base-dev xvfb xauth fonts-wqy-microhei \
zip unzip 7zip libarchive-tools python3 clang libclang-rt-14-dev"
missing=""
for p in $PACKAGES; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
