#!/bin/sh
# Installs the archiver from a build folder into a fresh prefix, checks that the
# headers installed are exactly those the public headers include (nothing missing,
# nothing internal), then builds and runs a small program against the package.
#   check_installed_package.sh <build folder> <work folder> <c++ compiler> [flags]
set -e
BUILD=$1
WORK=$2
CXX=$3
FLAGS=$4
HERE=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK"
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" --component ZipArchiver >/dev/null

# The installed headers, and those the compiler opens for the public ones when the
# prefix is the only place to look.
INCLUDE=$PREFIX/include/ziparchiver
(cd "$INCLUDE" && find . -name '*.h' | sed 's|^\./||' | sort) >"$WORK/installed"
(cd "$INCLUDE" && for h in archiver/*.h; do echo "#include \"$h\""; done) >"$WORK/all_public.cpp"
(cd "$INCLUDE" && "$CXX" -std=c++20 -I. -MM "$WORK/all_public.cpp") |
  tr ' \\' '\n\n' | grep '\.h$' | sed "s|^$INCLUDE/||; s|^\./||" | sort -u >"$WORK/needed"
if ! cmp -s "$WORK/installed" "$WORK/needed"; then
  echo "installed headers (<) differ from those the public headers include (>):"
  diff "$WORK/installed" "$WORK/needed" || true
  exit 1
fi

cmake -S "$HERE/consumer" -B "$WORK/consumer" -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$FLAGS" \
  -DCMAKE_BUILD_TYPE=Release >"$WORK/configure.log" || { cat "$WORK/configure.log"; exit 1; }
cmake --build "$WORK/consumer"
"$WORK/consumer/zip_consumer" "$WORK"
