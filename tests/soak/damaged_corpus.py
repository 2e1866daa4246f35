#!/usr/bin/env python3
"""Damaged archives against the peers: a small tree packed by zip, 7zz, bsdtar and
Python's zipfile, each archive damaged by hand-like edits (bytes inserted before a
local header, one field of a local or central record or of the end record changed,
the directory cut off), and each damaged archive
  - updated by us (add, delete, rename, comment, attributes; each on a fresh copy):
    after an update that succeeds, every item unzip read with its true bytes
    before must still read so; after one that fails, the file must be as it was
    and no file may stay beside it;
  - repaired by us and by `zip -FF`: every item zip -FF keeps whole (as unzip
    reads its output) must be whole in our output too;
  - read by us and by unzip (an item unzip reads whole that we do not read is
    counted, not failed).
Every call of ours runs in a process of its own (soak_driver), under a time limit.
Prints the counts; exits 1 when an update broke an item, a repair lost one that
zip -FF kept, or the driver crashed or hung.

  damaged_corpus.py [--driver build/tests/soak_driver] [--work DIR] [--jobs 4]
"""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
from concurrent.futures import ThreadPoolExecutor

TIME_LIMIT = 60
UPDATES = ("add", "delete", "rename", "comment", "attr")
VICTIM = "f3.txt"  # the item deleted, renamed or changed by the updates that name one


def make_tree(root):
    """Seven files (text and binary, one in a folder, one with a non-ASCII name) and
    their true bytes, by stored name."""
    rng = random.Random(20261215)
    truth = {}
    for i in range(1, 6):
        text = "".join(f"line {j} of file {i} {rng.random()}\n" for j in range(40 * i))
        truth[f"f{i}.txt"] = text.encode()
    truth["sub/bin.dat"] = bytes(rng.getrandbits(8) for _ in range(3000))
    truth["sub/grüße.txt"] = "Grüße\n".encode() * 50
    for name, data in truth.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return truth


def python_archive(out, truth, extra_sizes=None):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for i, (name, data) in enumerate(truth.items()):
            info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
            info.compress_type = zipfile.ZIP_DEFLATED
            if extra_sizes:
                size = extra_sizes[i % len(extra_sizes)]
                info.extra = struct.pack("<HH", 0xCAFE, size - 4) + bytes(size - 4)
            z.writestr(info, data)


def make_bases(tree, out, truth):
    """The undamaged archives, by maker."""
    top = sorted(os.listdir(tree))
    quiet = dict(cwd=tree, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bases = {}

    def base(name):
        bases[name] = os.path.join(out, name + ".zip")
        return bases[name]

    subprocess.run(["zip", "-qrX", base("zip")] + top, **quiet)
    subprocess.run(["zip", "-qrX0", base("zip-stored")] + top, **quiet)
    with open(base("zip-streamed"), "wb") as f:
        subprocess.run(["zip", "-qrX", "-"] + top, cwd=tree, check=True, stdout=f)
    subprocess.run(["7zz", "a", "-tzip", "-bd", base("7zz")] + top, **quiet)
    subprocess.run(["bsdtar", "--format", "zip", "-cf", base("bsdtar")] + top, **quiet)
    python_archive(base("python"), truth)
    python_archive(base("python-extras"), truth, [16, 900, 1000, 4000, 20000, 40000, 60000])
    return bases


class Layout:
    """Where the records of an undamaged archive lie."""

    def __init__(self, data):
        self.eocd = data.rfind(b"PK\x05\x06")
        (_, _, _, _, self.count, self.cd_size, self.cd_offset, _) = struct.unpack_from("<4sHHHHIIH", data, self.eocd)
        self.central = []  # offsets of the central records
        self.local = []  # offsets of the local headers, in directory order
        pos = self.cd_offset
        for _ in range(self.count):
            self.central.append(pos)
            nlen, xlen, clen = struct.unpack_from("<HHH", data, pos + 28)
            self.local.append(struct.unpack_from("<I", data, pos + 42)[0])
            pos += 46 + nlen + xlen + clen


def put(data, offset, fmt, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value & (0xFFFFFFFF if fmt == "<I" else 0xFFFF))
    return bytes(out)


def get(data, offset, fmt):
    return struct.unpack_from(fmt, data, offset)[0]


def mutants(data):
    """(name, damaged bytes) for one undamaged archive."""
    lay = Layout(data)
    n = lay.count
    items = sorted({1, n // 2, n - 1})
    by_local = sorted(lay.local)
    for k in sorted({1, len(by_local) // 2, len(by_local) - 1}):
        at = by_local[k]
        for size in (3, 16):
            yield f"insert{size}-before-local{k}", data[:at] + b"\xA5" * size + data[at:]
    yield "insert3-before-directory", data[: lay.cd_offset] + b"xyz" + data[lay.cd_offset:]
    for i in items:
        c, h = lay.central[i], lay.local[i]
        csize = get(data, c + 20, "<I")
        yield f"central{i}-csize+40", put(data, c + 20, "<I", csize + 40)
        yield f"central{i}-csize-1", put(data, c + 20, "<I", csize - 1)
        yield f"central{i}-usize+1", put(data, c + 24, "<I", get(data, c + 24, "<I") + 1)
        yield f"central{i}-offset-ffffffff", put(data, c + 42, "<I", 0xFFFFFFFF)
        yield f"central{i}-offset+1", put(data, c + 42, "<I", get(data, c + 42, "<I") + 1)
        yield f"central{i}-offset-0", put(data, c + 42, "<I", 0)
        yield f"central{i}-extra+4", put(data, c + 30, "<H", get(data, c + 30, "<H") + 4)
        yield f"central{i}-flag-descriptor", put(data, c + 8, "<H", get(data, c + 8, "<H") | 0x8)
        yield f"central{i}-flag-encrypted", put(data, c + 8, "<H", get(data, c + 8, "<H") | 0x1)
        yield f"central{i}-disk-1", put(data, c + 34, "<H", 1)
        yield f"central{i}-attr-folder", put(data, c + 38, "<I", get(data, c + 38, "<I") | 0x10)
        yield f"local{i}-csize-100000", put(data, h + 18, "<I", 100000)
        ff = put(put(data, h + 18, "<I", 0xFFFFFFFF), h + 22, "<I", 0xFFFFFFFF)
        yield f"local{i}-sizes-ffffffff", ff
        yield f"local{i}-extra+4", put(data, h + 28, "<H", get(data, h + 28, "<H") + 4)
        yield f"local{i}-extra-0", put(data, h + 28, "<H", 0)
        yield f"local{i}-flag-descriptor", put(data, h + 6, "<H", get(data, h + 6, "<H") ^ 0x8)
        yield f"local{i}-flag-utf8", put(data, h + 6, "<H", get(data, h + 6, "<H") ^ 0x800)
        yield f"local{i}-name+1", put(data, h + 26, "<H", get(data, h + 26, "<H") + 1)
        yield f"local{i}-signature", put(data, h, "<I", 0x04034B51)
    e = lay.eocd
    yield "end-count-1", put(put(data, e + 8, "<H", n - 1), e + 10, "<H", n - 1)
    yield "end-count+1", put(put(data, e + 8, "<H", n + 1), e + 10, "<H", n + 1)
    yield "end-count-0", put(put(data, e + 8, "<H", 0), e + 10, "<H", 0)
    yield "end-total-differs", put(data, e + 10, "<H", n + 2)
    yield "end-size+1", put(data, e + 12, "<I", lay.cd_size + 1)
    yield "end-size-1", put(data, e + 12, "<I", lay.cd_size - 1)
    yield "end-offset-ffffffff", put(data, e + 16, "<I", 0xFFFFFFFF)
    yield "end-offset-1234", put(data, e + 16, "<I", 0x1234)
    yield "end-offset+3", put(data, e + 16, "<I", lay.cd_offset + 3)
    yield "end-offset-3", put(data, e + 16, "<I", lay.cd_offset - 3)
    yield "end-comment-past-end", put(data, e + 20, "<H", 100)
    yield "end-disk-1", put(data, e + 4, "<H", 1)
    yield "directory-cut-off", data[: lay.cd_offset]
    yield "directory-cut-in-half", data[: lay.cd_offset + lay.cd_size // 2]
    yield "end-record-cut-off", data[:e]
    yield "last-item-cut", data[: by_local[-1] + 40]


def run(args, **kw):
    try:
        return subprocess.run(args, capture_output=True, timeout=TIME_LIMIT, **kw)
    except subprocess.TimeoutExpired:
        return None


def unzip_reads(archive, truth, scratch):
    """The names unzip extracts with their true bytes."""
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    run(["unzip", "-qq", "-o", "-P", "wrong", archive, "-d", scratch], stdin=subprocess.DEVNULL)
    whole = set()
    for name, data in truth.items():
        path = os.path.join(scratch, name)
        if os.path.isfile(path) and open(path, "rb").read() == data:
            whole.add(name)
    return whole


def fnv(data):
    h = 1469598103934665603
    for c in data:
        h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


class Tally:
    def __init__(self):
        self.counts = {}
        self.examples = {}

    def add(self, key, example=None, amount=1):
        self.counts[key] = self.counts.get(key, 0) + amount
        if example and amount:
            self.examples.setdefault(key, []).append(example)

    def merge(self, other):
        for k, v in other.counts.items():
            self.counts[k] = self.counts.get(k, 0) + v
        for k, v in other.examples.items():
            self.examples.setdefault(k, []).extend(v)


class Case:
    """One damaged archive and everything done with it."""

    def __init__(self, driver, work, maker, damage, data, truth):
        self.driver, self.data, self.truth = driver, data, truth
        self.name = f"{maker}-{damage}"
        self.damage = re.sub(r"^(insert\d+-before-local|central|local)\d+", r"\1", damage)  # without the item's number
        self.dir = os.path.join(work, self.name)
        os.makedirs(self.dir, exist_ok=True)
        self.archive = os.path.join(self.dir, "damaged.zip")
        with open(self.archive, "wb") as f:
            f.write(data)
        self.tally = Tally()

    def ours(self, *args):
        """The driver's output lines, or None after a crash or hang (counted)."""
        r = run([self.driver] + list(args), stdin=subprocess.DEVNULL)
        if r is None:
            self.tally.add("(c) hangs", f"{self.name}: {args[0]}")
            return None
        if r.returncode < 0:
            self.tally.add("(c) crashes", f"{self.name}: {args[0]} signal {-r.returncode}")
            return None
        return r.stdout.decode(errors="replace").splitlines()

    def ours_reads(self, archive):
        lines = self.ours("dump", archive) or []
        good = {fnv(d): n for n, d in self.truth.items()}
        whole = set()
        for line in lines:
            parts = line.split()
            if parts[0] == "item" and parts[3] == "ok" and len(parts) == 6:
                name = bytes.fromhex(parts[1]).decode(errors="replace") if parts[1] != "-" else ""
                if good.get(parts[5]) == name:
                    whole.add(name)
        return whole

    def run(self):
        scratch = os.path.join(self.dir, "x")
        peer_before = unzip_reads(self.archive, self.truth, scratch)
        ours_before = self.ours_reads(self.archive)
        self.tally.add("archives", amount=1)
        self.tally.add("items unzip reads", amount=len(peer_before))
        missed = peer_before - ours_before
        self.tally.add("items unzip reads and we do not", f"{self.name}: {sorted(missed)}", len(missed))
        for kind in UPDATES:
            self.update(kind, peer_before, scratch)
        self.repair(scratch)
        shutil.rmtree(self.dir, ignore_errors=True)
        faults = {k.split(")")[0] + ")" for k, v in self.tally.counts.items() if k.startswith("(") and v}
        for fault in faults:
            self.tally.add(f"{fault} archives by damage: {self.damage}")
        return self.tally

    def update(self, kind, peer_before, scratch):
        copy = os.path.join(self.dir, "updated.zip")
        shutil.copyfile(self.archive, copy)
        out = self.ours("update", copy, kind, VICTIM)
        if out is None:
            return
        label = f"{self.name} {kind}"
        strays = sorted(set(os.listdir(self.dir)) - {"damaged.zip", "updated.zip", "x"})
        self.tally.add("stray files after an update", f"{label}: {strays}", len(strays))
        if not out or out[0] != "ok":
            self.tally.add("updates refused")
            if open(copy, "rb").read() != self.data:
                self.tally.add("(a') failed updates that changed the file", f"{label}: {out[:1]}")
            return
        self.tally.add("updates that succeeded")
        after = unzip_reads(copy, self.rename_truth(kind), scratch)
        expected = {self.renamed(kind, n) for n in peer_before if not (kind == "delete" and n == VICTIM)}
        broken = sorted(expected - after)
        if broken:
            self.tally.add("(a) updates that made items unzip read unreadable", f"{label}: {broken}")
            self.tally.add("(a) items made unreadable by those updates", amount=len(broken))

    @staticmethod
    def renamed(kind, name):
        return name + ".renamed" if kind == "rename" and name == VICTIM else name

    def rename_truth(self, kind):
        return {self.renamed(kind, n): d for n, d in self.truth.items()}

    def repair(self, scratch):
        ff = os.path.join(self.dir, "ff.zip")
        r = run(["zip", "-FF", self.archive, "--out", ff], input=b"y\n" * 20)
        ff_keeps = unzip_reads(ff, self.truth, scratch) if r is not None and os.path.exists(ff) else set()
        ours = os.path.join(self.dir, "ours.zip")
        out = self.ours("repair", self.archive, ours)
        if out is None:
            return
        we_keep = unzip_reads(ours, self.truth, scratch) if os.path.exists(ours) else set()
        lost = sorted(ff_keeps - we_keep)
        self.tally.add("items zip -FF keeps", amount=len(ff_keeps))
        self.tally.add("items our repair keeps", amount=len(we_keep))
        if lost:
            self.tally.add("(b) repairs that lost items zip -FF keeps", f"{self.name}: {lost} ({out[:1]})")
            self.tally.add("(b) items lost that zip -FF keeps", amount=len(lost))
        if os.path.exists(ours) and run(["unzip", "-tqq", ours]).returncode not in (0,):
            self.tally.add("repaired archives unzip -t rejects", self.name)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--driver", default=os.path.join(here, "..", "..", "build", "tests", "soak_driver"))
    parser.add_argument("--work", default=None, help="scratch folder (a new one under /dev/shm or TMPDIR)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--examples", type=int, default=3, help="examples shown per count")
    parser.add_argument("--save", default=None, help="only write the damaged archives into this folder (to replay them elsewhere)")
    args = parser.parse_args()
    driver = os.path.abspath(args.driver)
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = args.work or tempfile.mkdtemp(prefix="za-damaged-", dir=base)
    os.makedirs(work, exist_ok=True)
    try:
        tree = os.path.join(work, "tree")
        truth = make_tree(tree)
        bases = make_bases(tree, work, truth)
        cases = []
        for maker, path in bases.items():
            data = open(path, "rb").read()
            for name, damaged in mutants(data):
                if args.save:
                    os.makedirs(args.save, exist_ok=True)
                    with open(os.path.join(args.save, f"{maker}-{name}.zip"), "wb") as f:
                        f.write(damaged)
                cases.append(Case(driver, os.path.join(work, "cases"), maker, name, damaged, truth))
        if args.save:
            print(f"{len(cases)} damaged archives written into {args.save}")
            return 0
        total = Tally()
        with ThreadPoolExecutor(args.jobs) as pool:
            for tally in pool.map(Case.run, cases):
                total.merge(tally)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    print(f"damaged archives: {len(cases)} from {len(bases)} makers ({', '.join(bases)})")
    for key in sorted(total.counts):
        print(f"  {key}: {total.counts[key]}")
        for example in total.examples.get(key, [])[: args.examples]:
            print(f"      e.g. {example}")
    bad = [k for k in total.counts if k.startswith(("(a)", "(a')", "(b)", "(c)")) and total.counts[k]]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
