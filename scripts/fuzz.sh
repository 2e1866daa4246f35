#!/bin/sh
# Builds the fuzzer (open, extract, repair and merge) with clang and runs it for a
# while (seconds, 60 by default) on a corpus seeded with the peer tools' archives.  A finding fails
# the run; copy it into tests/data/fuzz/ so that the regression test replays it.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
SECONDS_TO_RUN=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZA_FUZZ=ON -DZA_BUILD_APP=OFF -DZA_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$(nproc)" --target fuzz_open_extract
rm -rf build-fuzz/corpus
PATH=/usr/bin:$PATH sh tests/fuzz/make_seeds.sh build-fuzz/corpus
build-fuzz/tests/fuzz_open_extract -max_total_time="$SECONDS_TO_RUN" -timeout=20 \
  -rss_limit_mb=4096 -artifact_prefix=build-fuzz/ build-fuzz/corpus
