#!/usr/bin/env python3
"""Checks that every file of the archiver includes only its own layer and the ones
below it.

The layers are the list in archiver/CMakeLists.txt's comment "Layers, bottom up":
one line a layer, "#   <pattern>   <what it holds>", lowest first.  A pattern is a
folder (it takes every file below it) or a name with "*" (it takes the files
directly in archiver/ that match it); an exact file name takes that file.  The most
specific pattern wins: a file name over a name with "*" over a folder.

Usage: archiver_layers.py <source root>
Exits 1 naming every file that includes a layer above its own, or that lies in no
layer; 0 when the layering holds.
"""
import fnmatch
import pathlib
import re
import sys

# Files allowed, for now, to include above their layer.  Each entry says why; an
# entry whose file has gone is an error too, so none outlives its reason.
KNOWN_EXCEPTIONS = set()

LAYER_LINE = re.compile(r"^#   (\S+)")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s+"archiver/([^"]+)"')


def read_layers(cmake_lists):
    """The layer patterns of the comment, lowest first."""
    lines = cmake_lists.read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("# Layers, bottom up"))
    layers = []
    for line in lines[start + 1:]:
        if not line.startswith("#"):
            break
        match = LAYER_LINE.match(line)
        if match:
            layers.append(match.group(1))
    return layers


def layer_of(path, layers):
    """The index of the layer holding path (relative to archiver/), or None."""
    name_rank = None
    glob_rank = None
    folder_rank = None
    for rank, pattern in enumerate(layers):
        if "/" not in path:
            if pattern == path:
                name_rank = rank
            elif "*" in pattern and fnmatch.fnmatchcase(path, pattern):
                glob_rank = rank
        elif path.startswith(pattern.rstrip("/") + "/"):
            folder_rank = rank
    for rank in (name_rank, glob_rank, folder_rank):
        if rank is not None:
            return rank
    return None


def main():
    root = pathlib.Path(sys.argv[1])
    archiver = root / "archiver"
    layers = read_layers(archiver / "CMakeLists.txt")
    faults = []
    sources = sorted(p for p in archiver.rglob("*") if p.suffix in (".h", ".cpp"))
    present = {p.relative_to(archiver).as_posix() for p in sources}
    for gone in sorted(KNOWN_EXCEPTIONS - present):
        faults.append(f"archiver/{gone}: listed as an exception but no longer there")
    for source in sources:
        path = source.relative_to(archiver).as_posix()
        own = layer_of(path, layers)
        if own is None:
            faults.append(f"archiver/{path}: in no layer of archiver/CMakeLists.txt")
            continue
        if path in KNOWN_EXCEPTIONS:
            continue
        for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE_LINE.match(line)
            if not match:
                continue
            included = match.group(1)
            theirs = layer_of(included, layers)
            if theirs is None:
                faults.append(f"archiver/{path}:{number}: includes archiver/{included}, in no layer")
            elif theirs > own:
                faults.append(f"archiver/{path}:{number}: includes archiver/{included}, "
                              f"of layer {layers[theirs]} above its own, {layers[own]}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers of archiver/CMakeLists.txt")
        return 1
    print(f"{len(sources)} files in {len(layers)} layers: every include goes down or level")
    return 0


if __name__ == "__main__":
    sys.exit(main())
