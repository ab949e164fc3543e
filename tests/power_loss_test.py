#!/usr/bin/env python3
"""Power loss during an in-place run, replayed from the writes its disk received.

A file system on a loop device over logged_disk (a FUSE file that logs every write and
flush in the order it receives them) holds a file and the backup of an earlier run;
nivrel converts the file in place (-k, which shrinks it, and -a, which makes it grow) and
the file system is synced. A power loss keeps every write the disk received before its
last completed flush, and any subset of those it received since: each crash state is the
disk as it was before the run with such writes applied. On each state the file system is
checked (fsck, or the log replayed by the mount) and mounted, and the same command is run
again there. The oracle judges what the state holds (once the run has said 0, as that
run's end: the file holds its new text, flushed before the run ended) and what the run
again did. Besides, the backup name must hold the earlier run's backup or the whole old
text, nothing else (the oracle follows the file's text, not what was at its backup name
before); and the run again must end with status 0 or 1, a refusal changing nothing.

The states of each flush interval are all its subsets where it holds few writes, else
the empty and the full one, every prefix and every "all but one", and seeded random
subsets; at most NIVREL_POWER_LOSS_STATES (default 300) per case, spread over the
intervals. A write longer than 64 KiB counts as pieces of 64 KiB, each kept or lost on
its own; a tear within a piece is not modelled. A run again that refuses although the
file is whole (a mark the finished run left behind, or one of a rewrite that never
reached the file), and a new backup or a record that a run again going on leaves behind,
lose nothing and are counted; with --strict they fail.

    power_loss_test.py NIVREL ORACLE [LOGGED_DISK] [--strict]

Needs root (loop devices, FUSE and mounts), /dev/fuse, fusermount3 and losetup, and the
logged_disk helper (built where libfuse3 and pkg-config are installed); a file system
whose mkfs is missing, or that the kernel cannot mount, is skipped with the reason.
"""

import collections
import concurrent.futures
import itertools
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

# The source tree stays as it was: no bytecode cache of the modules imported from it.
sys.dont_write_bytecode = True
import limits  # noqa: E402
from file_state import read  # noqa: E402
from oracle_command import NOTED, Sequence, run_again  # noqa: E402

SKIP = 77

OLD = b"".join(b"line %d of the old text\r\n" % i for i in range(12000))
EARLIER_BACKUP = b"the backup an earlier run left\n"
PIECE = 64 << 10
# The option and what it makes of a text: -k shrinks the file, -a makes it grow.
Mode = collections.namedtuple("Mode", "option convert")
MODES = [Mode("-k", lambda t: t.replace(b"\r", b"")),
         Mode("-a", lambda t: t.replace(b"\r", b"\r\n"))]

# mkfs: its command line, to which the image's path is added; fsck likewise, or None where
# the mount replays the log; parallel: whether copies of one image can be mounted at once.
Case = collections.namedtuple("Case", "name mkfs size_mib options fsck parallel")
CASES = [
    Case("ext4", ["mkfs.ext4", "-q", "-F", "-b", "4096", "-E",
                  "lazy_itable_init=0,lazy_journal_init=0"], 64, "", ["e2fsck", "-fp"], True),
    # Copies of one image share its UUID, which xfs mounts twice only when told to.
    Case("xfs", ["mkfs.xfs", "-q", "-f"], 300, "nouuid", None, True),
    # Kernels before 6.7 take copies of one btrfs for the devices of one file system.
    Case("btrfs", ["mkfs.btrfs", "-q", "-f"], 128, "nodiscard", None,
         tuple(map(int, re.findall(r"\d+", os.uname().release)[:2])) >= (6, 7)),
]


def describe(content, mode):
    """What a file's content is, in words."""
    names = {OLD: "the old text", mode.convert(OLD): "the new text", EARLIER_BACKUP:
             "the earlier backup", None: "nothing"}
    return names.get(content, f"{len(content or b'')} other bytes")


def run(argv, **kwargs):
    return limits.run(argv, capture_output=True, **kwargs)


# The log --------------------------------------------------------------------------------

def read_log(path):
    """The log's records as (kind, offset, length, where the bytes start in the log)."""
    records = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        kind = chr(data[at])
        offset, length = struct.unpack_from("<QQ", data, at + 1)
        at += 17
        records.append((kind, offset, length, at))
        if kind in "WM":
            at += length
    return records, data


def marker(records, data, text):
    for i, (kind, _, length, at) in enumerate(records):
        if kind == "M" and data[at:at + length] == text:
            return i
    raise RuntimeError(f"no marker {text!r} in the disk's log")


def apply(image, records, data):
    """Writes the write and zero records to the image file, in order."""
    with open(image, "r+b") as f:
        for kind, offset, length, at in records:
            if kind == "W":
                f.seek(offset)
                f.write(data[at:at + length])
            elif kind == "Z":
                f.seek(offset)
                f.write(bytes(length))


def pieces(record):
    """A write or zeroed range as pieces of at most PIECE bytes, since a disk may keep
    part of a long write and lose the rest."""
    kind, offset, length, at = record
    return [(kind, offset + i, min(PIECE, length - i), at + i) for i in range(0, length, PIECE)]


def flush_intervals(records):
    """The writes of records between one flush and the next, as lists of pieces, the last
    one after the last flush."""
    intervals, current = [], []
    for record in records:
        if record[0] == "F":
            intervals.append(current)
            current = []
        elif record[0] in "WZ":
            current.extend(pieces(record))
    intervals.append(current)
    return intervals


def subsets(n, rng):
    """Index sets of the writes of an interval of n writes that a power loss keeps."""
    if n <= 6:
        return [c for k in range(n + 1) for c in itertools.combinations(range(n), k)]
    chosen = {(), tuple(range(n))}
    chosen.update(tuple(range(k)) for k in range(1, n))
    chosen.update(tuple(i for i in range(n) if i != j) for j in range(n))
    for _ in range(2 * n):
        chosen.add(tuple(i for i in range(n) if rng.random() < 0.5))
    return sorted(chosen, key=lambda s: (len(s), s))


def crash_states(intervals, budget, seed):
    """(interval index, kept write indices) for each state, at most budget of them:
    those of every interval taken in turn, so that every interval keeps some."""
    rng = random.Random(seed)
    per_interval = []
    for i, writes in enumerate(intervals):
        # The full set of one interval is the empty set of the next: kept once.
        options = [s for s in subsets(len(writes), rng)
                   if i == len(intervals) - 1 or len(s) < len(writes)]
        # The empty and the full set first, the rest in a seeded order.
        ends = [s for s in options if len(s) in (0, len(writes))]
        rest = [s for s in options if s not in ends]
        rng.shuffle(rest)
        per_interval.append([(i, s) for s in ends + rest])
    states = []
    for layer in itertools.zip_longest(*per_interval):
        states.extend(s for s in layer if s is not None)
    return states[:budget]


# One case: the logged run ---------------------------------------------------------------

MOUNTING = threading.Lock()


def mount(device, at, options):
    argv = ["mount"] + (["-o", options] if options else []) + [device, at]
    return run(argv)


def unmount(argv):
    """Runs argv (umount or fusermount3 -u) to unmount a file system. A child that another
    worker thread has just forked holds a copy of every descriptor this process has open,
    a file of that mount among them, until it execs, and a loop device may be let go a
    moment after its file system: an unmount in that moment is refused as busy (which was
    seen to leave a state mounted, with its loop device, and to leave the FUSE server
    running, waited for forever), so it is tried again. One that stays busy is an error."""
    for _ in range(100):
        done = run(argv)
        if done.returncode == 0:
            return
    raise RuntimeError(f"{' '.join(argv)} failed: {done.stderr.decode().strip()}")


def wait_for_mount(at, server):
    """Waits until the FUSE server has mounted itself at at; False when it ended."""
    for _ in range(60 * 100):
        if os.path.ismount(at):
            return True
        if server.poll() is not None:
            return False
        time.sleep(0.01)
    return False


def make_base(case, root):
    """The image with the file and an earlier backup, made without logging."""
    name, mkfs, size, options = case.name, case.mkfs, case.size_mib, case.options
    base = os.path.join(root, name + "-base.img")
    with open(base, "wb") as f:
        f.truncate(size << 20)
    made = run(mkfs + [base])
    if made.returncode != 0:
        return None, f"{mkfs[0]} failed: {made.stderr.decode().strip()}"
    at = os.path.join(root, "setup")
    os.makedirs(at, exist_ok=True)
    mounted = mount(base, at, ",".join(filter(None, ["loop", options])))
    if mounted.returncode != 0:
        return None, f"cannot mount {name} here: {mounted.stderr.decode().strip()}"
    try:
        os.mkdir(os.path.join(at, "d"))
        os.mkdir(os.path.join(at, "tmp"))
        with open(os.path.join(at, "d", "f.txt"), "wb") as f:
            f.write(OLD)
        with open(os.path.join(at, "d", "f.bak"), "wb") as f:
            f.write(EARLIER_BACKUP)
        try:
            os.setxattr(os.path.join(at, "d", "f.bak"), "user.probe", b"1")
            os.removexattr(os.path.join(at, "d", "f.bak"), "user.probe")
        except OSError as e:
            return None, f"{name} takes no user extended attributes here: {e}"
    finally:
        unmount(["umount", at])
    return base, None


def logged_run(case, mode, root, base, logged_disk, nivrel, env):
    """Runs the command on a copy of base through the logged disk. Returns the log's
    path and all the run printed, or raises with what went wrong."""
    name, options = case.name, case.options
    work = os.path.join(root, name + "-work.img")
    shutil.copyfile(base, work)
    log = os.path.join(root, name + ".log")
    fuse_at, fs_at = os.path.join(root, "fuse"), os.path.join(root, "fs")
    os.makedirs(fuse_at, exist_ok=True)
    os.makedirs(fs_at, exist_ok=True)
    server = subprocess.Popen([logged_disk, work, log, fuse_at], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, start_new_session=True)
    device = None
    try:
        if not wait_for_mount(fuse_at, server):
            # Its standard error is whole only once it has ended.
            _, err = limits.stop(server)
            raise RuntimeError("logged_disk did not mount: " + err.decode())
        attached = run(["losetup", "-f", "--show", os.path.join(fuse_at, "disk")])
        if attached.returncode != 0:
            raise RuntimeError("losetup failed: " + attached.stderr.decode())
        device = attached.stdout.decode().strip()
        mounted = mount(device, fs_at, options)
        if mounted.returncode != 0:
            raise RuntimeError(f"cannot mount {name}: " + mounted.stderr.decode())
        try:
            run(["sync", "-f", fs_at], check=True)
            mark(fuse_at, b"start")
            proc = run([nivrel, mode.option, "f.txt"], cwd=os.path.join(fs_at, "d"),
                       env=dict(env, TMP=os.path.join(fs_at, "tmp")))
            mark(fuse_at, b"end")
            run(["sync", "-f", fs_at], check=True)
            mark(fuse_at, b"synced")
            if proc.returncode != 0 or \
                    read(os.path.join(fs_at, "d", "f.txt")) != mode.convert(OLD):
                raise RuntimeError(f"the logged run failed: status {proc.returncode}, "
                                   f"{proc.stderr!r}")
        finally:
            unmount(["umount", fs_at])
    finally:
        if device:
            run(["losetup", "-d", device])
        unmount(["fusermount3", "-u", fuse_at])
        limits.wait(server, "logged_disk, once unmounted")
        os.unlink(work)
    return log, proc.stdout + proc.stderr


def mark(fuse_at, text):
    with open(os.path.join(fuse_at, "mark"), "wb") as f:
        f.write(text)


# One case: the crash states -------------------------------------------------------------

def check_mounted(at, mode, finished, programs, env, scratch):
    """Checks the mounted crash state (finished: what the run printed, where the power
    loss came after it said 0, else None), runs the command again and checks again.
    programs: nivrel and the oracle; scratch: an empty directory of this state's own.
    Returns (problem or None, notes)."""
    nivrel, oracle = programs
    d = os.path.join(at, "d")
    sequence = Sequence(oracle, mode.option, OLD, scratch)
    problems = sequence.after_crash(d) if finished is None else \
        sequence.after_run(d, 0, finished, OLD)
    backup = read(os.path.join(d, "f.bak"))
    if backup not in (EARLIER_BACKUP, OLD):
        problems.append(f"the backup name holds {describe(backup, mode)}")
    if problems:
        return "after the power loss: " + "; ".join(problems), set()
    os.makedirs(os.path.join(at, "tmp"), exist_ok=True)
    problems, notes = run_again(sequence, [nivrel, mode.option, "f.txt"], d,
                                dict(env, TMP=os.path.join(at, "tmp")), (OLD, mode.convert(OLD)))
    return "; ".join(problems) or None, notes


def check_state(case, mode, prefix, writes, kept, finished, root, slot, programs, env, data):
    """Builds, checks and removes one crash state (finished: what the run printed, where
    the power loss came after it said 0, else None). Returns (problem or None, notes)."""
    options, fsck = case.options, case.fsck
    image = os.path.join(root, f"state-{slot}.img")
    at = os.path.join(root, f"state-{slot}")
    scratch = os.path.join(root, f"oracle-{slot}")
    os.makedirs(at, exist_ok=True)
    os.makedirs(scratch, exist_ok=True)
    run(["cp", "--sparse=always", prefix, image], check=True)
    try:
        apply(image, [writes[i] for i in kept], data)
        if fsck:
            checked = run(fsck + [image])
            if checked.returncode >= 4:
                return f"fsck found the file system damaged: {checked.stdout!r}", set()
        # One mount at a time: a btrfs copy mounted while another is still being looked
        # for by its file system's id could be taken for it.
        with MOUNTING:
            mounted = mount(image, at, ",".join(filter(None, ["loop", options])))
        if mounted.returncode != 0:
            return f"cannot mount: {mounted.stderr.decode().strip()}", set()
        try:
            return check_mounted(at, mode, finished, programs, env, scratch)
        finally:
            unmount(["umount", at])
    finally:
        os.unlink(image)
        shutil.rmtree(scratch, ignore_errors=True)


def run_case(case, mode, root, logged_disk, programs, env, budget, workers):
    """Returns (states checked, failures, notes counter, writes, flushes), or a reason
    to skip as a string."""
    name = case.name
    if not shutil.which(case.mkfs[0]):
        return f"{case.mkfs[0]} is not installed"
    base, why = make_base(case, root)
    if why:
        return why
    log, printed = logged_run(case, mode, root, base, logged_disk, programs[0], env)
    records, data = read_log(log)
    start, synced = marker(records, data, b"start"), marker(records, data, b"synced")
    window = records[start + 1:synced]
    intervals = flush_intervals(window)
    # From the interval in which the run said 0 on, its new text must be on the disk.
    end = marker(records, data, b"end")
    finished_from = sum(1 for r in records[start + 1:end] if r[0] == "F")
    states = crash_states(intervals, budget, seed=len(window))
    # Each interval's prefix image: the disk as the flush before it left it.
    needed = {i for i, _ in states}
    prefixes = {}
    current = os.path.join(root, name + "-current.img")
    shutil.copyfile(base, current)
    apply(current, records[:start], data)
    for i, writes in enumerate(intervals):
        if i in needed:
            prefixes[i] = os.path.join(root, f"{name}-prefix-{i}.img")
            run(["cp", "--sparse=always", current, prefixes[i]], check=True)
        apply(current, writes, data)
    os.unlink(current)
    failures, notes = [], dict.fromkeys(NOTED, 0)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers if case.parallel else 1) as pool:
        jobs = {pool.submit(check_state, case, mode, prefixes[i], intervals[i], kept,
                            printed if i >= finished_from else None, root, slot, programs,
                            env, data): (i, kept)
                for slot, (i, kept) in enumerate(states)}
        for job, (i, kept) in jobs.items():
            problem, seen = job.result()
            for n in seen:
                notes[n] += 1
            if problem:
                failures.append(f"{name}, {mode.option}, flush interval {i} of {len(intervals)}, "
                                f"{len(kept)} of its {len(intervals[i])} writes kept: "
                                f"{problem}")
    for p in prefixes.values():
        os.unlink(p)
    os.unlink(base)
    writes = sum(len(w) for w in intervals)
    return len(states), failures, notes, writes, len(intervals) - 1


def why_skipped(args):
    """Why the test cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root for loop devices, FUSE and mounts"
    if len(args) < 3:
        return "logged_disk was not built (it needs libfuse3-dev and pkg-config)"
    for tool in ("losetup", "fusermount3"):
        if not shutil.which(tool):
            return f"{tool} is not installed"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse here"
    return None


def one_case(case, mode, logged_disk, programs, strict):
    """Runs and reports one file system with one mode. Returns its failures, or None
    when it was skipped."""
    budget = int(os.environ.get("NIVREL_POWER_LOSS_STATES", "300"))
    workers = min(4, os.cpu_count() or 1)
    env = {k: v for k, v in os.environ.items() if k not in ("TMPDIR", "NIVREL_TEST_PIPELINE")}
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    root = tempfile.mkdtemp(prefix=f"nivrel-power-loss-{case.name}.")
    started = time.monotonic()
    try:
        result = run_case(case, mode, root, logged_disk, programs, env, budget, workers)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if isinstance(result, str):
        print(f"{case.name}: skipped: {result}")
        return None
    states, failures, notes, writes, flushes = result
    print(f"{case.name}, nivrel {mode.option}: {writes} writes (pieces of at most 64 KiB) and "
          f"{flushes} flushes from the run to the sync after it; {states} crash states "
          f"checked in {time.monotonic() - started:.1f} s, {len(failures)} failed; run again, "
          + "; ".join(f"it {NOTED[n]} in {notes[n]}" for n in NOTED))
    if strict:
        failures += [f"{case.name}, {mode.option}: run again, it {NOTED[n]} in {notes[n]} "
                     "states" for n in NOTED if notes[n]]
    return failures


def main():
    # The images (xfs's is 300 MiB) are written by this script, by mkfs and cp, and by
    # logged_disk.
    limits.limit_file_size(1 << 30)
    args = [a for a in sys.argv[1:] if a != "--strict"]
    why = why_skipped(args)
    if why:
        print("skipped: " + why)
        return SKIP
    programs = os.path.abspath(args[0]), os.path.abspath(args[1])
    logged_disk = os.path.abspath(args[2])
    failures, ran = [], 0
    for case in CASES:
        for mode in MODES:
            found = one_case(case, mode, logged_disk, programs, "--strict" in sys.argv[1:])
            if found is None:
                break
            ran += 1
            failures += found
    for f in failures:
        print(f)
    if ran == 0:
        print("skipped: no file system could be tested")
        return SKIP
    print(f"{ran} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
