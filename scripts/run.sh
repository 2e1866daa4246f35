#!/bin/sh
# Builds the folder cleanup tool and starts it.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2
cmake --build build -j"$(nproc)" --target bakcleaner
exec ./build/app/bakcleaner "$@"
