#!/bin/sh
# Makes the fuzzer's seed corpus (the peer tools' archives and the kept findings)
# and replays it through an ordinary build's replay program.  Exits 77 (skipped)
# when a peer tool that the seeds need is missing.
# Usage: replay_seeds.sh <fuzz_replay program> <scratch folder>
set -e
for tool in zip 7zz bsdtar python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool missing"; exit 77; }
done
here=$(dirname "$(realpath "$0")")
rm -rf "$2"
sh "$here/make_seeds.sh" "$2"
"$1" "$2"
