#!/usr/bin/env python3
"""Writers, readers and in-place repairs on one archive at once, some writers killed.

An archive of --items self-checking items (soak_driver make) is changed for
--seconds by --writers writer processes (each adds, renames and deletes items of its
own, logging every change before it starts and its outcome after), one more that
renames the first item back and forth (every such commit rewrites nearly the whole
archive), --readers readers (listing, testing and extracting in turn) and
--repairers processes repairing the archive in place in a loop.  Every
--kill-every seconds or so a random writer is killed with SIGKILL and a new one
started.  At the end the writers still running are killed too, one archiver opens
the archive for writing (rolling back what a killed writer left), and the run
counts:
  - changes a writer was told succeeded that the final archive does not show,
    and changes reported as failed that it shows (a killed writer's last change
    may show or not);
  - reads that were short (items missing) or saw damage (an exception other than
    "busy", or an item whose data were not whole);
  - files left beside the archive, before and after that open;
  - whether unzip -t and 7zz t accept the final archive.
Exits 1 when anything was lost, read short or damaged, left behind or rejected.

  concurrency.py [--driver build/tests/soak_driver] [--seconds 60] [--work DIR]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BASE_FIRST = "base/00000.txt"
BASE_FLIPPED = "base/00000-b.txt"


def fnv(data):
    h = 1469598103934665603
    for c in data:
        h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def content_fnv(token):
    """The hash of the data soak_driver writes for token."""
    line = token.encode() + b"\n"
    return fnv(line * (1 + int(fnv(token.encode()), 16) % 64))


def unhex(text):
    return "" if text == "-" else bytes.fromhex(text).decode(errors="replace")


class Run:
    def __init__(self, args):
        self.args = args
        self.driver = os.path.abspath(args.driver)
        self.work = args.work
        self.folder = os.path.join(self.work, "archive")
        self.archive = os.path.join(self.folder, "soak.zip")
        self.logs = os.path.join(self.work, "logs")
        # A run's checks replay its own logs only: a log a run before left would be
        # read as this run's changes.
        for d in (self.folder, self.logs):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
        self.writers = {}  # id -> process
        self.writer_logs = {}  # id -> log path
        self.kills = 0
        self.next_id = 0
        self.rng = random.Random(args.seed)

    def start_writer(self, flipper=False):
        wid = "flip" if flipper else str(self.next_id)
        if not flipper:
            self.next_id += 1
        log = os.path.join(self.logs, f"writer-{wid}.log")
        cmd = ["flipper", self.archive, BASE_FIRST, BASE_FLIPPED, "1000000", log] if flipper else \
            ["writer", self.archive, wid, "1000000", log]
        self.writers[wid] = subprocess.Popen([self.driver] + cmd, stdout=subprocess.DEVNULL)
        self.writer_logs[wid] = log

    def go(self):
        a = self.args
        subprocess.run([self.driver, "make", self.archive, str(a.items)], check=True)
        others = []
        for i in range(a.readers):
            scratch = os.path.join(self.work, f"scratch-{i}")
            log = os.path.join(self.logs, f"reader-{i}.log")
            others.append(subprocess.Popen([self.driver, "reader", self.archive, str(a.seconds), scratch, log,
                                            str(a.items)]))
        for i in range(a.repairers):
            log = os.path.join(self.logs, f"repairer-{i}.log")
            others.append(subprocess.Popen([self.driver, "repairer", self.archive, str(a.seconds), log]))
        self.start_writer(flipper=True)
        for _ in range(a.writers):
            self.start_writer()
        end = time.monotonic() + a.seconds
        while True:
            pause = self.rng.uniform(0.2, 1.8) * a.kill_every
            if time.monotonic() + pause >= end:
                break
            time.sleep(pause)
            victim = self.rng.choice(sorted(self.writers))
            self.writers[victim].kill()
            self.writers[victim].wait()
            del self.writers[victim]
            self.kills += 1
            self.start_writer(flipper=victim == "flip")
        time.sleep(max(0.0, end - time.monotonic()))
        for p in self.writers.values():
            p.kill()
            p.wait()
        for p in others:
            p.wait(timeout=a.seconds + 120)

    def strays(self):
        return sorted(set(os.listdir(self.folder)) - {os.path.basename(self.archive)})

    def final_items(self):
        lines = subprocess.run([self.driver, "dump", self.archive], capture_output=True).stdout.decode(errors="replace").splitlines()
        items, problems = {}, []
        if not lines or lines[0] != "open ok damage=0 rebuilt=0":
            problems.append(f"final open: {lines[:1]}")
        for line in lines[1:]:
            parts = line.split()
            name = unhex(parts[1])
            if parts[2] != "1":
                problems.append(f"{name} held {parts[2]} times")
            items[name] = parts[5] if parts[3] == "ok" else "unreadable"
        return items, problems


def writer_log(path):
    """[(change words, outcome)] with outcome "OK", "busy ...", "fail ..." or None (killed)."""
    changes = []
    for line in open(path, encoding="utf-8", errors="replace").read().splitlines():
        if line.startswith("B "):
            changes.append([line[2:].split(), None])
        elif changes and changes[-1][1] is None:
            changes[-1][1] = line
    return changes


class Verdict:
    def __init__(self):
        self.counts = {}
        self.examples = {}

    def add(self, key, example=None, amount=1):
        self.counts[key] = self.counts.get(key, 0) + amount
        if example is not None and amount:
            self.examples.setdefault(key, []).append(example)


def check_writer(changes, items, verdict):
    """Replays one writer's changes against the final items."""
    tokens = {}  # name -> token, as the writer was told
    told_gone = set()  # names a change the writer was told succeeded took away
    refused = []  # (change, names it would have made)
    pending = None
    for words, outcome in changes:
        kind = words[0]
        if outcome is None:
            pending = words
            continue
        ok = outcome == "OK"
        verdict.add("writer changes told succeeded" if ok else
                    ("writer changes refused busy" if outcome.startswith("busy") else "writer changes failed"))
        if not ok:
            if not outcome.startswith("busy"):
                verdict.add(f"  writer failure: {' '.join(outcome.split()[:2])}", outcome)
            refused.append(words)
            continue
        if kind == "add":
            name = unhex(words[1])
            tokens[name] = unhex(words[2])
            told_gone.discard(name)
        elif kind == "ren":
            old, new = unhex(words[1]), unhex(words[2])
            if old in tokens:
                tokens[new] = tokens.pop(old)
            told_gone.add(old)
            told_gone.discard(new)
        elif kind == "del":
            name = unhex(words[1])
            tokens.pop(name, None)
            told_gone.add(name)
    uncertain = set()
    if pending is not None:
        verdict.add("writer changes cut by a kill")
        uncertain = {unhex(w) for w in pending[1:3 if pending[0] != "add" else 2]}
    for name, token in tokens.items():
        if name in uncertain:
            continue
        if name not in items:
            verdict.add("LOST: changes told succeeded, item missing", name)
        elif items[name] != content_fnv(token):
            verdict.add("LOST: changes told succeeded, item's data wrong", name)
    for name in told_gone - uncertain - set(tokens):
        if name in items:
            verdict.add("LOST: deletes/renames told succeeded, old name back", name)
    for words in refused:
        made = unhex(words[1]) if words[0] == "add" else unhex(words[2]) if words[0] == "ren" else None
        if made and made not in tokens and made not in uncertain and made in items:
            verdict.add("PHANTOM: changes reported failed that took effect", " ".join(words))
    return set(tokens) | told_gone | uncertain | {unhex(w[1]) for w in refused} | \
        {unhex(w[2]) for w in refused if w[0] == "ren"}


def check_flipper(changes, items, verdict):
    ok = [w for w, outcome in changes if outcome == "OK"]
    for words, outcome in changes:
        verdict.add("flips told succeeded" if outcome == "OK" else "flips cut by a kill" if outcome is None
                    else "flips not made")
    where = unhex(ok[-1][2]) if ok else BASE_FIRST
    cut = changes and changes[-1][1] is None
    allowed = {where, unhex(changes[-1][0][2])} if cut else {where}
    present = {BASE_FIRST, BASE_FLIPPED} & set(items)
    if len(present) != 1 or not present <= allowed:
        verdict.add("LOST: flipped item not where the flips left it", f"{sorted(present)} expected {sorted(allowed)}")


def count_reads(logs, verdict):
    for path in logs:
        for line in open(path, encoding="utf-8", errors="replace").read().splitlines():
            kind, outcome = line.split(" ", 1)
            head = outcome.split(" ", 1)[0]
            verdict.add(f"reads {head}")
            if head in ("short", "bad", "fail"):
                verdict.add(f"READ {head}: {kind}", outcome[:160])


def count_repairs(logs, verdict):
    for path in logs:
        for line in open(path, encoding="utf-8", errors="replace").read().splitlines():
            words = line.split()
            if words[0] == "ok":
                verdict.add("repairs done")
                if words[3] != "0":
                    verdict.add("REPAIRS that lost items", line)
            else:
                verdict.add(f"repairs refused: {words[0]} {words[1]}", line[:160])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--driver", default=os.path.join(here, "..", "..", "build", "tests", "soak_driver"))
    p.add_argument("--work", default=None, help="scratch folder (a new one under TMPDIR)")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--items", type=int, default=3000)
    p.add_argument("--writers", type=int, default=4)
    p.add_argument("--readers", type=int, default=3)
    p.add_argument("--repairers", type=int, default=1)
    p.add_argument("--kill-every", type=float, default=2.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--examples", type=int, default=3)
    args = p.parse_args()
    keep = args.work is not None
    args.work = args.work or tempfile.mkdtemp(prefix="za-concurrency-")
    run = Run(args)
    verdict = Verdict()
    try:
        run.go()
        verdict.add("writers killed at random", amount=run.kills)
        strays_before = run.strays()
        verdict.add("files beside the archive when all stopped", " ".join(strays_before), len(strays_before))
        settle = subprocess.run([run.driver, "update", run.archive, "open"], capture_output=True)
        verdict.add(f"final open for writing: {settle.stdout.decode().strip()[:120]}")
        strays = run.strays()
        verdict.add("STRAY files beside the archive after that open", " ".join(strays), len(strays))
        items, problems = run.final_items()
        for problem in problems:
            verdict.add("FINAL archive problem", problem)
        for wid, log in run.writer_logs.items():
            if wid == "flip":
                check_flipper(writer_log(log), items, verdict)
            else:
                check_writer(writer_log(log), items, verdict)
        base = [n for n in items if n.startswith("base/")]
        verdict.add("LOST: base items missing or wrong", amount=args.items - len(base) + sum(
            1 for n in base if n not in (BASE_FIRST, BASE_FLIPPED) and
            items[n] != content_fnv(f"base {n} " + "x" * 40)))
        count_reads([os.path.join(run.logs, f) for f in os.listdir(run.logs) if f.startswith("reader-")], verdict)
        count_repairs([os.path.join(run.logs, f) for f in os.listdir(run.logs) if f.startswith("repairer-")], verdict)
        verdict.add("final items", amount=len(items))
        unzip = subprocess.run(["unzip", "-tqq", run.archive], capture_output=True).returncode
        seven = subprocess.run(["7zz", "t", run.archive], capture_output=True).returncode
        verdict.add(f"final archive: unzip -t exit {unzip}, 7zz t exit {seven}")
        if unzip != 0 or seven != 0:
            verdict.add("FINAL archive rejected by a peer")
    finally:
        if not keep:
            shutil.rmtree(args.work, ignore_errors=True)
    print(f"concurrency run: {args.seconds:g} s, {args.items} base items, {args.writers} writers + 1 renaming "
          f"the first item, {args.readers} readers, {args.repairers} in-place repairers")
    for key in sorted(verdict.counts):
        print(f"  {key}: {verdict.counts[key]}")
        for example in verdict.examples.get(key, [])[: args.examples]:
            if example:
                print(f"      e.g. {example}")
    # A count whose name starts with a capital word is a fault.
    return 1 if any(v and k.split()[0].isupper() for k, v in verdict.counts.items()) else 0


if __name__ == "__main__":
    sys.exit(main())
