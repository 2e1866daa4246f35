#!/bin/sh
# Builds the seed corpus of the fuzzer: small archives written by the peer tools
# (Info-ZIP zip, 7-Zip, bsdtar, Python), stored, deflated, Zip64, streamed with
# data descriptors, encrypted and prefixed, plus the kept findings.
# Usage: make_seeds.sh <corpus folder>
set -e
out=$(realpath -m "${1:?corpus folder}")
here=$(dirname "$(realpath "$0")")
mkdir -p "$out"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
cd "$src"
mkdir -p sub/deeper empty
printf 'hello\n' > a.txt
printf 'deep\n' > sub/deeper/c.txt
: > zero.bin
head -c 3000 /dev/zero | tr '\0' 'a' > run.txt
printf 'x' > 'Grüße.txt'

zip -qrX "$out/zip.zip" .
zip -qrX0 "$out/zip-stored.zip" .
zip -qrX -fz "$out/zip64.zip" .
zip -qrX - . > "$out/zip-streamed.zip"
zip -qrX -P secret "$out/zip-encrypted.zip" a.txt run.txt
7zz a -tzip -bd -bso0 -bsp0 "$out/7z.zip" . >/dev/null
7zz a -tzip -mem=AES256 -psecret -bd -bso0 -bsp0 "$out/7z-aes.zip" a.txt >/dev/null
bsdtar --format zip -cf "$out/bsdtar.zip" .
bsdtar --format zip --options zip:compression=store -cf "$out/bsdtar-stored.zip" .
python3 - "$out/python.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("p.txt", "python " * 50)
    z.writestr("dir/", "")
    z.writestr(zipfile.ZipInfo("stored.txt"), "stored")
    z.comment = b"archive comment"
EOF
(printf 'stub'; cat "$out/zip.zip") > "$out/prefixed.zip"
if [ -d "$here/../data/fuzz" ]; then cp "$here/../data/fuzz/"* "$out/" 2>/dev/null || true; fi
