#!/bin/sh
# Builds everything, with warnings as errors, and runs every test.  With --sanitize
# the build uses AddressSanitizer and UndefinedBehaviorSanitizer in a folder of its own.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
BUILD=build
FLAGS="-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DZA_WARNINGS_AS_ERRORS=ON"
if [ "$1" = "--sanitize" ]; then
  BUILD=build-asan
  FLAGS="-DCMAKE_BUILD_TYPE=Debug -DZA_SANITIZE=ON -DZA_WARNINGS_AS_ERRORS=ON"
fi
cmake -S . -B "$BUILD" $FLAGS
cmake --build "$BUILD" -j"$(nproc)"
# The window tests run on Qt's offscreen platform: no display is needed.  The peer
# tests start Debian's own python3, not a version manager's slower shim.
PATH=/usr/bin:$PATH QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
